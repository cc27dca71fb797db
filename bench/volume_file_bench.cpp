// The volume's files and block means on a 512 x 512 x 300 int16 volume (a CT series), each beside
// a peer doing the same work on the same data:
// - VOL_STRUCT::Save beside one fwrite of the finished file's bytes (both flushed to the disk with
//   fsync, as a safe save must), and VOL_STRUCT::Load beside one fread of the same file into a new
//   buffer of its size (a load makes a new voxel store too; ratio) and into a buffer already mapped
//   (the bare read; ratio2);
// - ExportToRawData and the int32 import ImportFromRawData beside fwrite / fread of the same bytes
//   (the import fills the existing store; ratio beside a read into a new buffer, ratio2 beside a
//   read into a buffer already mapped);
// - ChangeResolution (2, 2) beside ITK's BinShrinkImageFilter with factors (2, 2, 1), one thread,
//   a new filter and output per run as ours makes a new volume (skipped when ITK is not installed).
// Files go to the system's temporary folder. Every comparison reports both times and the ratio
// ours / peer, and the process's peak memory against the volume's voxels.
#include <Volume/vol_struct.h>
#include <benchmark/benchmark.h>

#include "bench_compare.h"
#include "bench_peer_headers.h"
#include "bench_volume.h"

#ifdef KESTRANO_HAVE_ITK
KESTRANO_PEER_HEADERS_BEGIN
#include <itkBinShrinkImageFilter.h>
KESTRANO_PEER_HEADERS_END

#include "bench_itk.h"
#endif

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace kestrano::bench;

std::string Temp(const std::string& name) {
    return TempPath(name).string();
}

// A CT-like volume: air around a body of soft tissue with bone, and a little noise.
VOL_STRUCT& Ct() {
    static const std::unique_ptr<VOL_STRUCT> volume = [] {
        auto v = std::make_unique<VOL_STRUCT>(kX, kY, kZ);
        std::mt19937 random(7);
        FillCtBody(v->data->GetIDataAddress(), kX, kY, kZ, random);
        v->data->SetMinMax();
        v->GetHeaderAddress()->plan = 1;
        v->GetHeaderAddress()->voxelSize.Set3DCoord(0.7, 0.7, 1.0);
        return v;
    }();
    return *volume;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::vector<uint8_t> bytes(std::filesystem::file_size(path));
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f || std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
    std::fclose(f);
    return bytes;
}

void PlainWrite(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fflush(f) != 0 ||
        ::fsync(::fileno(f)) != 0)
        std::abort();
    std::fclose(f);
}

// A plain loader: a new buffer of the file's size, one fread.
void PlainRead(const std::string& path, size_t size) {
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size]);
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f || std::fread(bytes.get(), 1, size, f) != size) std::abort();
    std::fclose(f);
    benchmark::DoNotOptimize(bytes.get());
}

// The bare read: one fread into a buffer whose pages are already mapped.
void PlainReadInto(const std::string& path, std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f || std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
    std::fclose(f);
    benchmark::DoNotOptimize(bytes.data());
}

// ratio = ours / peer; with a second peer also ratio2 = ours / peer2. Times per run.
template <typename Ours, typename Peer, typename Peer2 = NoPeer>
void Compare(benchmark::State& state, Ours ours, Peer peer, Peer2 peer2 = NoPeer{}) {
    const Times t = Interleave(state, ours, peer, peer2);
    const double runs = static_cast<double>(t.runs);
    ReportPair(state, t.ours, t.peer, runs, 1e3, "ours_ms", "peer_ms");
    if constexpr (!std::is_same_v<Peer2, NoPeer>) {
        state.counters["peer2_ms"] = 1e3 * t.peer2 / runs;
        state.counters["ratio2"] = t.ours / t.peer2;
    }
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_per_voxel_byte"] =
        static_cast<double>(usage.ru_maxrss) * 1024.0 / static_cast<double>(kVoxels * sizeof(int16_t));
}

void BM_Save(benchmark::State& state) {
    const VOL_STRUCT& v = Ct();
    const std::string ours = Temp("ours.3dv"), peer = Temp("peer.3dv");
    if (!v.Save(ours.c_str())) std::abort();
    const std::vector<uint8_t> bytes = ReadAll(ours);
    Compare(
        state, [&] { benchmark::DoNotOptimize(v.Save(ours.c_str())); }, [&] { PlainWrite(peer, bytes); });
    state.counters["file_mb"] = bytes.size() / 1e6;
    std::filesystem::remove(ours);
    std::filesystem::remove(peer);
}

void BM_Load(benchmark::State& state) {
    const std::string path = Temp("load.3dv");
    if (!Ct().Save(path.c_str())) std::abort();
    const size_t size = std::filesystem::file_size(path);
    std::vector<uint8_t> touched(size);
    VOL_STRUCT target;
    Compare(
        state, [&] { benchmark::DoNotOptimize(target.Load(path.c_str())); }, [&] { PlainRead(path, size); },
        [&] { PlainReadInto(path, touched); });
    if (std::memcmp(target.data->GetIDataAddress(), Ct().data->GetIDataAddress(), kVoxels * 2) != 0)
        std::abort();
    std::filesystem::remove(path);
}

void BM_RawExport(benchmark::State& state) {
    const VOL_STRUCT& v = Ct();
    const std::string base = Temp("raw"), peer = Temp("peer.raw");
    const std::string file = base + "_SX512_SY512_SZ300_int_format.raw";
    if (!v.ExportToRawData(base.c_str())) std::abort();
    const std::vector<uint8_t> bytes = ReadAll(file);
    Compare(
        state, [&] { benchmark::DoNotOptimize(v.ExportToRawData(base.c_str())); },
        [&] { PlainWrite(peer, bytes); });
    std::filesystem::remove(file);
    std::filesystem::remove(peer);
}

void BM_RawImport(benchmark::State& state) {
    const std::string base = Temp("rawin");
    const std::string file = base + "_SX512_SY512_SZ300_int_format.raw";
    if (!Ct().ExportToRawData(base.c_str())) std::abort();
    const size_t size = std::filesystem::file_size(file);
    std::vector<uint8_t> touched(size);
    VOL_STRUCT target(kX, kY, kZ);
    Compare(
        state, [&] { benchmark::DoNotOptimize(target.ImportFromRawData(file.c_str(), kX, kY, kZ, 0, "")); },
        [&] { PlainRead(file, size); }, [&] { PlainReadInto(file, touched); });
    if (std::memcmp(target.data->GetIDataAddress(), Ct().data->GetIDataAddress(), kVoxels * 2) != 0)
        std::abort();
    std::filesystem::remove(file);
}

void BM_ChangeResolution(benchmark::State& state) {
#ifdef KESTRANO_HAVE_ITK
    const ItkVolume::Pointer image = ToItk(*Ct().data);
    using Shrink = itk::BinShrinkImageFilter<ItkVolume, ItkVolume>;
    Shrink::ShrinkFactorsType factors;
    factors[0] = 2;
    factors[1] = 2;
    factors[2] = 1;
    // Each run makes a new filter, hence a new output image, as ChangeResolution makes a new volume.
    auto newShrink = [&] {
        auto f = Shrink::New();
        f->SetInput(image);
        f->SetShrinkFactors(factors);
        f->SetNumberOfWorkUnits(1);  // ours runs on one thread
        return f;
    };
    Shrink::Pointer shrink = newShrink();
    std::unique_ptr<VOL_STRUCT> result;
    Compare(
        state,
        [&] {
            result.reset();
            result = Ct().ChangeResolution(2, 2);
        },
        [&] {
            shrink = newShrink();
            shrink->Update();
            benchmark::DoNotOptimize(shrink->GetOutput()->GetBufferPointer());
        });
    // Same block means apart from rounding (ITK rounds, ours truncates toward zero).
    const int16_t* a = result->data->GetIDataAddress();
    const int16_t* b = shrink->GetOutput()->GetBufferPointer();
    int64_t differ = 0;
    for (size_t i = 0; i < result->data->GetNbOfVoxels(); ++i) differ += std::abs(a[i] - b[i]) > 1;
    state.counters["voxels_differing_by_more_than_1"] = static_cast<double>(differ);
#else
    state.SkipWithError("ITK is not installed (libinsighttoolkit5-dev): no peer to compare with");
    for (auto _ : state) {
    }
#endif
}

BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RawExport)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RawImport)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ChangeResolution)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
