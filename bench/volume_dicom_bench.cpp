// Volumes and DICOM, each beside a peer doing the same work on the same data:
// - the series constructor on 300 CT files of 512 x 512 signed 16-bit pixels (written once with
//   DCMTK into the system's temporary folder) beside DCMTK alone loading every file and copying its
//   pixels into one volume buffer; the peak heap of the constructor is reported against the volume
//   plus one image;
// - ExportToDicomFiles of that volume beside DCMTK writing the same data sets (same elements,
//   Explicit VR Little Endian), file by file into another folder;
// - the fuzzy fusion of two 256 x 256 x 100 membership volumes, the second shifted, beside two ITK
//   ResampleImageFilter runs (linear interpolation, one thread) onto the same grid (skipped when
//   ITK is not installed).
// Every comparison reports both times and the ratio ours / peer.
// The series loads allocate and free a few megabytes per image on both sides: with glibc's default
// heap trimming each image touches fresh pages, and on machines where page faults are dear that
// dominates both sides. Run it also with the heap kept, e.g.
//   GLIBC_TUNABLES=glibc.malloc.trim_threshold=268435456:glibc.malloc.mmap_threshold=33554432
// to compare the work itself.
#include <Volume/vol_struct.h>
#include <benchmark/benchmark.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>

#include "bench_peer_headers.h"
#ifdef KESTRANO_HAVE_ITK
KESTRANO_PEER_HEADERS_BEGIN
#include <itkLinearInterpolateImageFunction.h>
#include <itkMultiThreaderBase.h>
#include <itkResampleImageFilter.h>
KESTRANO_PEER_HEADERS_END

#include "bench_itk.h"
#endif

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_compare.h"
// Live and peak heap bytes of operator new (DCMTK's and the image model's buffers; the voxel store
// is counted apart, it comes from malloc).
#include "bench_heap_peak.h"
#include "bench_volume.h"

namespace {

using namespace kestrano::bench;
namespace fs = std::filesystem;

// The elements of CT slice k as a DCMTK data set, its pixels taken from `pixels`.
void FillSlice(DcmDataset& d, unsigned int k, const Sint16* pixels) {
    char position[64];
    std::snprintf(position, sizeof position, "-180\\-180\\%u", k);
    d.putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
    d.putAndInsertString(DCM_Modality, "CT");
    d.putAndInsertString(DCM_PatientName, "Bench^Series");
    d.putAndInsertString(DCM_PatientID, "B-300");
    d.putAndInsertString(DCM_SeriesNumber, "3");
    d.putAndInsertString(DCM_SliceThickness, "1");
    d.putAndInsertString(DCM_ImagePositionPatient, position);
    d.putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
    d.putAndInsertString(DCM_PixelSpacing, "0.7\\0.7");
    d.putAndInsertUint16(DCM_Rows, kY);
    d.putAndInsertUint16(DCM_Columns, kX);
    d.putAndInsertUint16(DCM_SamplesPerPixel, 1);
    d.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    d.putAndInsertUint16(DCM_BitsAllocated, 16);
    d.putAndInsertUint16(DCM_BitsStored, 16);
    d.putAndInsertUint16(DCM_HighBit, 15);
    d.putAndInsertUint16(DCM_PixelRepresentation, 1);
    d.putAndInsertUint16Array(DCM_PixelData, reinterpret_cast<const Uint16*>(pixels), kX * kY);
}

// Removes a folder of generated files when the program ends.
struct TempFolder {
    fs::path path;
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

const std::vector<std::string>& SeriesFiles() {
    static const TempFolder owner{TempPath("series")};
    static const std::vector<std::string> files = [] {
        const fs::path folder = owner.path;
        fs::create_directories(folder);
        std::vector<std::string> list;
        std::vector<Sint16> pixels(size_t{kX} * kY);
        std::mt19937 random(11);
        char uid[100];
        for (unsigned int k = 0; k < kZ; ++k) {
            DcmFileFormat file;
            DcmDataset& d = *file.getDataset();
            FillCtBody(pixels.data(), kX, kY, 1, random);
            FillSlice(d, k, pixels.data());
            d.putAndInsertString(DCM_SOPInstanceUID,
                                 dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
            char name[32];
            std::snprintf(name, sizeof name, "%05u.dcm", k + 1);
            list.push_back((folder / name).string());
            if (file.saveFile(list.back().c_str(), EXS_LittleEndianExplicit).bad()) std::abort();
        }
        // Files changed within the last two seconds are parsed again on every call of the toolkit
        // wrapper (their times cannot tell them from a rewrite); a series opened from disk is older.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        return list;
    }();
    return files;
}

// DCMTK alone: every file loaded and its pixels copied into one new volume buffer.
void DcmtkLoad(const std::vector<std::string>& files) {
    std::unique_ptr<Sint16[]> volume(new Sint16[size_t{kX} * kY * files.size()]);
    Sint16* out = volume.get();
    for (const std::string& f : files) {
        DcmFileFormat file;
        if (file.loadFile(f.c_str()).bad()) std::abort();
        const Uint16* pixels = nullptr;
        unsigned long count = 0;
        if (file.getDataset()->findAndGetUint16Array(DCM_PixelData, pixels, &count).bad() || count != kX * kY)
            std::abort();
        std::memcpy(out, pixels, count * sizeof(Sint16));
        out += count;
    }
    benchmark::DoNotOptimize(volume.get());
}

template <typename Ours, typename Peer>
void Compare(benchmark::State& state, Ours ours, Peer peer) {
    ComparePerRun(state, ours, peer, 1e3, "ours_ms", "peer_ms");
}

void BM_SeriesFromFiles(benchmark::State& state) {
    const std::vector<std::string>& files = SeriesFiles();
    DcmtkLoad(files);  // both start from a warm page cache
    double peakMb = 0.0;
    Compare(
        state,
        [&] {
            const int64_t before = StartHeapPeak();
            VOL_STRUCT v(files, 1, 1, false);
            if (!v.data || v.data->GetZSize() != kZ) {
                state.SkipWithError("the series did not load");
                return;
            }
            peakMb = static_cast<double>(HeapPeakSince(before)) / 1e6 + v.data->GetNbOfVoxels() * 2 / 1e6;
        },
        [&] { DcmtkLoad(files); });
    state.counters["peak_heap_mb"] = peakMb;
    state.counters["volume_mb"] = double{kX} * kY * kZ * 2 / 1e6;
    // One image as the image model holds it: 32-bit pixels, plus the file's 16-bit pixel data.
    state.counters["one_image_mb"] = double{kX} * kY * (4 + 2) / 1e6;
}
BENCHMARK(BM_SeriesFromFiles)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ExportToDicomFiles(benchmark::State& state) {
    static const VOL_STRUCT volume(SeriesFiles(), 1, 1, false);
    const fs::path ours = TempPath("export_ours"), peer = TempPath("export_peer");
    fs::create_directories(ours);
    fs::create_directories(peer);
    // The peer's data sets are built from the volume as ours are, then written.
    const int16_t* voxels = volume.data->GetIDataAddress();
    Compare(
        state,
        [&] {
            if (!volume.ExportToDicomFiles(ours.string())) std::abort();
        },
        [&] {
            char uid[100];
            for (unsigned int k = 0; k < kZ; ++k) {
                DcmFileFormat file;
                DcmDataset& d = *file.getDataset();
                FillSlice(d, k, voxels + size_t{kX} * kY * k);
                d.putAndInsertString(DCM_SOPInstanceUID,
                                     dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
                char name[32];
                std::snprintf(name, sizeof name, "%05u.dcm", k + 1);
                if (file.saveFile((peer / name).c_str(), EXS_LittleEndianExplicit).bad()) std::abort();
            }
        });
    fs::remove_all(ours);
    fs::remove_all(peer);
}
BENCHMARK(BM_ExportToDicomFiles)->Unit(benchmark::kMillisecond)->Iterations(3);

constexpr unsigned int kFx = 256, kFy = 256, kFz = 100;

// A fuzzy membership volume (0 .. 10000): a soft ball at `centre` (mm), 1 mm voxels at `origin`.
[[maybe_unused]] std::unique_ptr<VOL_STRUCT> Membership(double ox, double oy, double oz, double cx, double cy,
                                                        double cz) {
    auto v = std::make_unique<VOL_STRUCT>(kFx, kFy, kFz);
    VOL_HEADER& h = *v->header;
    h.fuzzy = true;
    h.plan = 1;
    SetAxialGrid(h, 1.0, 1.0, 1.0);
    h.upperLeft.Set3DCoord(ox, oy, oz);
    int16_t* p = v->data->GetIDataAddress();
    for (unsigned int k = 0; k < kFz; ++k)
        for (unsigned int j = 0; j < kFy; ++j)
            for (unsigned int i = 0; i < kFx; ++i) {
                const double r =
                    std::sqrt(std::pow(ox + i - cx, 2) + std::pow(oy + j - cy, 2) + std::pow(oz + k - cz, 2));
                *p++ = static_cast<int16_t>(10000.0 / (1.0 + std::exp((r - 60.0) / 4.0)));
            }
    v->data->SetPrecision(10000.0f);
    v->data->SetMinMax();
    return v;
}

void BM_FuzzyFusion(benchmark::State& state) {
#ifdef KESTRANO_HAVE_ITK
    itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(1);
    itk::MultiThreaderBase::SetGlobalMaximumNumberOfThreads(1);
    const std::unique_ptr<VOL_STRUCT> a = Membership(0, 0, 0, 128, 128, 50);
    const std::unique_ptr<VOL_STRUCT> b = Membership(5.3, -3.1, 2.2, 140, 120, 55);
    const std::vector<VOL_STRUCT*> list = {a.get(), b.get()};
    using Image = ItkVolume;
    // The voxels at the volume's origin.
    auto Placed = [](const VOL_STRUCT& v) {
        Image::Pointer image = ToItk(*v.data);
        image->SetOrigin(
            Image::PointType{{v.header->upperLeft.x, v.header->upperLeft.y, v.header->upperLeft.z}});
        return image;
    };
    const Image::Pointer ia = Placed(*a), ib = Placed(*b);
    VOL_STRUCT grid(&list, 0);
    if (!grid.data) std::abort();
    Compare(
        state,
        [&] {
            VOL_STRUCT f(&list, 0);
            benchmark::DoNotOptimize(f.data.get());
        },
        [&] {
            for (const Image::Pointer& input : {ia, ib}) {
                using Resample = itk::ResampleImageFilter<Image, Image>;
                Resample::Pointer r = Resample::New();
                r->SetInput(input);
                r->SetInterpolator(itk::LinearInterpolateImageFunction<Image, double>::New());
                r->SetSize({grid.data->GetXSize(), grid.data->GetYSize(), grid.data->GetZSize()});
                const Image::PointType origin{
                    {grid.header->upperLeft.x, grid.header->upperLeft.y, grid.header->upperLeft.z}};
                r->SetOutputOrigin(origin);
                r->SetNumberOfWorkUnits(1);
                r->Update();
                benchmark::DoNotOptimize(r->GetOutput()->GetBufferPointer());
            }
        });
    state.counters["fused_voxels_M"] = grid.data->GetNbOfVoxels() / 1e6;
#else
    state.SkipWithError("ITK is not installed (libinsighttoolkit5-dev): no peer to compare with");
    for (auto _ : state) {
    }
#endif
}
BENCHMARK(BM_FuzzyFusion)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
