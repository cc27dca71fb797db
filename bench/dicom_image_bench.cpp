// Hot paths of the image model, each beside a plain loop doing the same work on the same data:
// - Get3DCoord over every pixel of a 512 x 512 CT beside a loop applying the same affine map to
//   local copies of the geometry, vectorised by the compiler and kept scalar (also counts heap
//   allocations inside the timed loop: none allowed);
// - ComputeDistFrom3DPointToImage, called for every voxel of a grid through a nearest-image search
//   over a series of 64 slices, beside the same search with a precomputed plane (n . p - c);
// - the copy of a 512 x 512 image without objects beside copying its pixel buffer;
// - the import of blank 16384 x 16384 JPEG files as cjpeg writes them (grey and colour 4:2:0;
//   baseline, optimised tables, progressive, arithmetic) as grey and colour images, beside libjpeg
//   decoding the same file as djpeg does (each row into one buffer) and into a fresh block of the
//   matrix's size, a word a pixel (the decode and one write of its gigabyte), all in thread CPU
//   time: the figure to watch is ours against that second one.
// Every line reports both times and the ratio ours / plain.
#include <Dicom/dcm_image_list.h>
#include <Dicom/dcm_struct.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <vector>

#include "bench_allocation_count.h"
#include "bench_compare.h"
#include "jpeg_files.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned int kSize = 512;

// An oblique CT slice of 512 x 512 pixels.
std::unique_ptr<DCM_STRUCT> Slice(double z) {
    auto image = std::make_unique<DCM_STRUCT>(kSize, kSize, nullptr);
    DCM_HEADER* h = image->GetHeaderAddress();
    Dcm_CopyText(h->modality, "CT");
    h->colPixelSize = 0.7;
    h->rowPixelSize = 0.8;
    const double position[3] = {-180.0, -170.0, z};
    const MTH_3D_VECT_DOUBLE row(0.998, 0.0, 0.0632), column(0.0, 1.0, 0.0);
    image->SetImagePosition(position);
    image->SetRowDirection(&row);
    image->SetColumnDirection(&column);
    for (unsigned int y = 0; y < kSize; ++y)
        for (unsigned int x = 0; x < kSize; ++x)
            image->Data->SetValue(x, y, static_cast<int32_t>((x * 7 + y) % 4000));
    return image;
}

// The affine map of the plain loops: every pixel's position from local copies of the geometry.
struct Affine {
    double px, py, pz, rx, ry, rz, cx, cy, cz, sx, sy;
    explicit Affine(const DCM_HEADER& h)
        : px(h.ct.imagePosition[0]),
          py(h.ct.imagePosition[1]),
          pz(h.ct.imagePosition[2]),
          rx(h.ct.rowDirection[0]),
          ry(h.ct.rowDirection[1]),
          rz(h.ct.rowDirection[2]),
          cx(h.ct.columnDirection[0]),
          cy(h.ct.columnDirection[1]),
          cz(h.ct.columnDirection[2]),
          sx(h.colPixelSize),
          sy(h.rowPixelSize) {}
};

inline void MapPixels(const Affine& a, MTH_3D_DOUBLE* o) {
    for (unsigned int y = 0; y < kSize; ++y) {
        for (unsigned int x = 0; x < kSize; ++x, ++o) {
            const double u = x * a.sx, v = y * a.sy;
            o->x = u * a.rx + a.px + v * a.cx;
            o->y = u * a.ry + a.py + v * a.cy;
            o->z = u * a.rz + a.pz + v * a.cz;
        }
    }
}

// The same loop kept scalar, one pixel at a time as a per-pixel call must go.
__attribute__((noinline, optimize("no-tree-vectorize"))) void MapPixelsScalar(const Affine& a,
                                                                              MTH_3D_DOUBLE* o) {
    MapPixels(a, o);
}

template <typename Ours, typename Plain>
void Compare(benchmark::State& state, Ours ours, Plain plain, double callsPerRun) {
    double oursSeconds = 0.0, plainSeconds = 0.0;
    int64_t runs = 0;
    for (auto _ : state) {
        // Interleaved, so that both see the same cache state.
        auto t0 = Clock::now();
        ours();
        auto t1 = Clock::now();
        plain();
        auto t2 = Clock::now();
        oursSeconds += std::chrono::duration<double>(t1 - t0).count();
        plainSeconds += std::chrono::duration<double>(t2 - t1).count();
        ++runs;
    }
    const double calls = callsPerRun * static_cast<double>(runs);
    state.counters["ours_ns_per_call"] = 1e9 * oursSeconds / calls;
    state.counters["plain_ns_per_call"] = 1e9 * plainSeconds / calls;
    state.counters["ratio"] = oursSeconds / plainSeconds;
}

void BM_Get3DCoord(benchmark::State& state) {
    const auto image = Slice(30.0);
    std::vector<MTH_3D_DOUBLE> out(kSize * kSize);
    int64_t allocations = 0;
    auto ours = [&] {
        const int64_t before = g_allocations.load();
        MTH_3D_DOUBLE* o = out.data();
        for (unsigned int y = 0; y < kSize; ++y)
            for (unsigned int x = 0; x < kSize; ++x)
                static_cast<void>(image->Get3DCoord(x, y, o++));  // a CT slice: every pixel maps
        allocations += g_allocations.load() - before;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    };
    const Affine affine(*image->GetHeaderAddress());
    auto plain = [&] {
        MapPixels(affine, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    };
    // The scalar loop, timed apart: the compiler vectorises the plain loop across pixels, which a
    // per-pixel call that reads the header each time cannot match.
    double scalarSeconds = 0.0;
    for (int i = 0; i < 200; ++i) {
        const auto t0 = Clock::now();
        MapPixelsScalar(affine, out.data());
        benchmark::ClobberMemory();
        scalarSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    const double scalarNs = 1e9 * scalarSeconds / (200.0 * kSize * kSize);
    Compare(state, ours, plain, static_cast<double>(kSize) * kSize);
    state.counters["allocations"] = static_cast<double>(allocations);
    state.counters["scalar_ns_per_call"] = scalarNs;
    state.counters["ratio_to_scalar"] = state.counters["ours_ns_per_call"] / scalarNs;
}

struct Series {
    std::vector<std::unique_ptr<DCM_STRUCT>> slices;
    Series() {
        for (int i = 0; i < 64; ++i) slices.push_back(Slice(-40.0 + 2.5 * i));
    }
};

const Series& Slices() {
    static Series series;
    return series;
}

void BM_DistanceToImage(benchmark::State& state) {
    const Series& series = Slices();
    // A 16 x 16 x 16 grid of voxels across the series.
    std::vector<MTH_3D_DOUBLE> voxels;
    for (int k = 0; k < 16; ++k)
        for (int j = 0; j < 16; ++j)
            for (int i = 0; i < 16; ++i)
                voxels.emplace_back(-150.0 + 20.0 * i, -150.0 + 20.0 * j, -45.0 + 10.5 * k);
    int64_t checksum = 0;
    auto ours = [&] {
        for (const MTH_3D_DOUBLE& p : voxels) {
            double best = 5000.0;
            int nearest = -1;
            for (size_t s = 0; s < series.slices.size(); ++s) {
                double d;
                if (series.slices[s]->ComputeDistFrom3DPointToImage(p, &d) && std::fabs(d) < best) {
                    best = std::fabs(d);
                    nearest = static_cast<int>(s);
                }
            }
            checksum += nearest;
        }
    };
    // The same search with each slice's unit normal and offset computed once.
    struct Plane {
        double nx, ny, nz, c;
    };
    std::vector<Plane> planes;
    for (const auto& slice : series.slices) {
        const MTH_3D_VECT_DOUBLE n = slice->GetRowDirection() ^ slice->GetColumnDirection();
        const MTH_3D_DOUBLE o = slice->GetImagePosition();
        const double len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        planes.push_back({n.x / len, n.y / len, n.z / len, (n.x * o.x + n.y * o.y + n.z * o.z) / len});
    }
    auto plain = [&] {
        for (const MTH_3D_DOUBLE& p : voxels) {
            double best = 5000.0;
            int nearest = -1;
            for (size_t s = 0; s < planes.size(); ++s) {
                const Plane& q = planes[s];
                const double d = std::fabs(q.nx * p.x + q.ny * p.y + q.nz * p.z - q.c);
                if (d < best) {
                    best = d;
                    nearest = static_cast<int>(s);
                }
            }
            checksum -= nearest;
        }
    };
    Compare(state, ours, plain, static_cast<double>(voxels.size() * series.slices.size()));
    benchmark::DoNotOptimize(checksum);
    state.counters["same_choices"] = checksum == 0 ? 1 : 0;
}

void BM_ImageCopy(benchmark::State& state) {
    const auto source = Slice(0.0);
    auto ours = [&] {
        DCM_STRUCT copy(*source, false);
        benchmark::DoNotOptimize(copy.Data->GetIDataAddress());
    };
    auto plain = [&] {
        const size_t n = source->Data->GetSize();
        std::unique_ptr<int32_t[]> pixels(new int32_t[n]);
        std::memcpy(pixels.get(), source->Data->GetIDataAddress(), n * sizeof(int32_t));
        benchmark::DoNotOptimize(pixels.get());
    };
    Compare(state, ours, plain, 1.0);
}

// Blank 16384 x 16384 pictures: range(0) components, range(1) the coding (JpegCoding), range(2)
// imported as colour (1) or grey (0).
void BM_PictureImport(benchmark::State& state) {
    using kestrano::testing::JpegCoding;
    constexpr unsigned int kLarge = 16384;
    const int components = static_cast<int>(state.range(0));
    const std::vector<uint8_t> bytes = kestrano::testing::CodedJpeg(
        kLarge, kLarge, components, static_cast<JpegCoding>(state.range(1)), false);
    const std::filesystem::path path = kestrano::bench::TempPath("picture_import.jpg");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const bool colour = state.range(2) != 0;
    bool made = true, decoded = true;
    const kestrano::bench::Times t = kestrano::bench::Interleave<kestrano::bench::ThreadCpuClock>(
        state,
        [&] {
            const std::unique_ptr<DCM_STRUCT> image = Dcm_ImgToDicom(path.string(), colour);
            made = made && image != nullptr;
        },
        [&] { decoded = kestrano::testing::LibjpegDecode(bytes, components, nullptr) && decoded; },
        [&] {
            const std::unique_ptr<uint8_t[]> matrix(new uint8_t[size_t{kLarge} * kLarge * 4]);
            decoded = kestrano::testing::LibjpegDecode(bytes, 4, matrix.get()) && decoded;
            benchmark::DoNotOptimize(matrix.get());
        });
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (!made || !decoded) state.SkipWithError("the picture was not imported or not decoded");
    kestrano::bench::ReportPair(state, t.ours, t.peer, static_cast<double>(t.runs), 1.0, "ours_s", "djpeg_s");
    state.counters["djpeg_matrix_s"] = t.peer2 / static_cast<double>(t.runs);
}

void PictureImportCases(benchmark::internal::Benchmark* b) {
    using kestrano::testing::JpegCoding;
    for (const int components : {1, 3})
        for (const JpegCoding coding : {JpegCoding::kBaseline, JpegCoding::kOptimized,
                                        JpegCoding::kProgressive, JpegCoding::kArithmetic})
            for (const int colour : {0, 1}) b->Args({components, static_cast<int64_t>(coding), colour});
}

BENCHMARK(BM_Get3DCoord)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DistanceToImage)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ImageCopy)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PictureImport)->Apply(PictureImportCases)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
