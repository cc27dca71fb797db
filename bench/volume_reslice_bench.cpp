// Image lists cut from a 512 x 512 x 300 axial int16 volume (voxels 0.7 x 0.7 x 2.5 mm), each
// beside a well-known peer on the same data:
// - the resampled sagittal list (nearest voxel, through step vz, no display: 144 images of
//   1071 x 1071) beside ITK's ResampleImageFilter with a nearest-neighbour interpolator onto the
//   same output grid (one thread, as ours); skipped without ITK. Also reported: the share of
//   pixels on which the two agree (single-precision accumulated positions against ITK's double
//   index arithmetic differ only at near-ties), and our peak heap use against the output pixels
//   plus one image;
// - the voxel-per-pixel sagittal list (512 images of 300 x 512, headers and displays included)
//   beside a plain strided copy loop into the same number of int32 buffers; since the list must
//   also make each image, its header and its display, the time of that making alone (blank
//   images given the same header and display) is reported too, and the ratio of the copy alone.
// Every comparison reports both times and the ratio ours / peer.
#include <Dicom/dcm_struct.h>
#include <Volume/vol_struct.h>
#include <benchmark/benchmark.h>

#include "bench_peer_headers.h"
#ifdef KESTRANO_HAVE_ITK
KESTRANO_PEER_HEADERS_BEGIN
#include <itkMultiThreaderBase.h>
#include <itkNearestNeighborInterpolateImageFunction.h>
#include <itkResampleImageFilter.h>
KESTRANO_PEER_HEADERS_END

#include "bench_itk.h"
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include "bench_compare.h"
// Heap bytes in use and their high-water mark, so a call can show its peak.
#include "bench_heap_peak.h"
#include "bench_volume.h"

namespace {

using namespace kestrano::bench;

// An axial CT-like volume: air around a body of soft tissue with bone and a little noise.
VOL_STRUCT& Ct() {
    static const std::unique_ptr<VOL_STRUCT> volume = [] {
        auto v = std::make_unique<VOL_STRUCT>(kX, kY, kZ);
        VOL_HEADER* h = v->GetHeaderAddress();
        h->plan = 1;
        SetAxialGrid(*h, 0.7, 0.7, 2.5);
        Vol_SetHeaderText(h->modalityText, "CT");
        std::mt19937 random(7);
        FillCtBody(v->data->GetIDataAddress(), kX, kY, kZ, random, 50);
        v->data->SetMinMax();
        v->SetModality(1);
        return v;
    }();
    return *volume;
}

template <typename Ours, typename Peer>
void Compare(benchmark::State& state, Ours ours, Peer peer) {
    ComparePerRun(state, ours, peer, 1e3, "ours_ms", "peer_ms");
}

void BM_SagittalList(benchmark::State& state) {
#ifdef KESTRANO_HAVE_ITK
    itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(1);
    const VOL_STRUCT& volume = Ct();
    using Input = ItkVolume;
    using Output = itk::Image<int32_t, 3>;
    const Input::Pointer image = ToItk(*volume.data);
    image->SetSpacing(itk::Vector<double, 3>(std::array<double, 3>{0.7, 0.7, 2.5}.data()));

    // The same grid as ours: columns along +y from 0, rows along -z from the top, slices along +x,
    // steps of 0.7 mm in the image and 2.5 mm between images (all single precision widened).
    const float s = 0.7f, t = 2.5f, lz = static_cast<float>(kZ - 1) * 2.5f;
    const unsigned int side = 1071, count = 144;
    auto resample = [&] {
        auto f = itk::ResampleImageFilter<Input, Output>::New();
        f->SetInput(image);
        f->SetInterpolator(itk::NearestNeighborInterpolateImageFunction<Input, double>::New());
        f->SetSize({{side, side, count}});
        f->SetOutputSpacing(itk::Vector<double, 3>(std::array<double, 3>{s, s, t}.data()));
        f->SetOutputOrigin(itk::Point<double, 3>(std::array<double, 3>{0.0, 0.0, lz}.data()));
        Output::DirectionType d;
        d.Fill(0.0);
        d(0, 2) = 1.0;   // slices along +x
        d(1, 0) = 1.0;   // columns along +y
        d(2, 1) = -1.0;  // rows along -z
        f->SetOutputDirection(d);
        f->SetDefaultPixelValue(0);
        f->SetNumberOfWorkUnits(1);
        f->Update();
        return Output::Pointer(f->GetOutput());
    };

    // Agreement and peak memory, once, outside the timing.
    double agree = 0.0, peakRatio = 0.0;
    {
        const int64_t before = StartHeapPeak();
        auto list = volume.GetImagesListFromFastMPR(2, false, true, false, false);
        const double peak = static_cast<double>(HeapPeakSince(before));
        const double image = 4.0 * side * side;
        peakRatio = peak / (image * count + image);
        const Output::Pointer peer = resample();
        const int32_t* q = peer->GetBufferPointer();
        size_t same = 0, all = 0;
        for (size_t n = 0; n < list->size(); ++n) {
            const int32_t* p = (*list)[n]->Data->GetIDataAddress();
            for (size_t i = 0; i < size_t{side} * side; ++i, ++all) same += p[i] == q[n * side * side + i];
        }
        agree = static_cast<double>(same) / static_cast<double>(all);
        state.counters["images"] = static_cast<double>(list->size());
        state.counters["side"] = (*list)[0]->Data->GetNbOfCols();
    }
    auto ours = [&] {
        auto list = volume.GetImagesListFromFastMPR(2, false, true, false, false);
        benchmark::DoNotOptimize(list->back()->Data->GetIDataAddress());
    };
    auto peer = [&] {
        const Output::Pointer out = resample();
        benchmark::DoNotOptimize(out->GetBufferPointer());
    };
    Compare(state, ours, peer);
    state.counters["agreement"] = agree;
    state.counters["peak_over_output_plus_one_image"] = peakRatio;
#else
    state.SkipWithError("ITK is not installed (libinsighttoolkit5-dev): no peer to compare with");
    for (auto _ : state) {
    }
#endif
}

void BM_VoxelList(benchmark::State& state) {
    const VOL_STRUCT& volume = Ct();
    const int16_t* v = volume.data->GetIDataAddress();
    // Sagittal from axial: image n, pixel (c, r) = voxel (n, r, Z - 1 - c); Z x Y pixels each.
    const ptrdiff_t xy = ptrdiff_t{kX} * kY;
    size_t same = 1;
    auto ours = [&] {
        auto list = volume.GetImagesListFromFastMPR(2);
        benchmark::DoNotOptimize(list->back()->Data->GetIDataAddress());
        same = same && list->size() == kX &&
               (*list)[7]->Data->GetIDataAddress()[kZ * 3 + 5] == v[7 + 3 * kX + (kZ - 1 - 5) * xy];
    };
    auto peer = [&] {
        std::vector<std::unique_ptr<int32_t[]>> images(kX);
        for (unsigned int n = 0; n < kX; ++n) {
            images[n] = std::make_unique<int32_t[]>(size_t{kZ} * kY);
            int32_t* out = images[n].get();
            for (unsigned int r = 0; r < kY; ++r) {
                const int16_t* source = v + n + ptrdiff_t{r} * kX + (kZ - 1) * xy;
                for (unsigned int c = 0; c < kZ; ++c) *out++ = source[-ptrdiff_t{c} * xy];
            }
        }
        benchmark::DoNotOptimize(images.back().get());
    };
    Compare(state, ours, peer);
    state.counters["same_pixels"] = static_cast<double>(same);

    // What the list adds to the copy for every image, whatever the copy: a blank image (pixels
    // zeroed), its synthetic header and its display (range scans, grey table, RGBA buffer), all
    // kept until the end as the list keeps them.
    double imageSeconds = 0.0;
    for (int run = 0; run < 3; ++run) {
        std::vector<std::unique_ptr<DCM_STRUCT>> images;
        const auto t0 = Clock::now();
        for (unsigned int n = 0; n < kX; ++n) {
            auto image = std::make_unique<DCM_STRUCT>(kZ, kY, nullptr);
            static_cast<void>(image->StandardFillingImageHeader(
                MTH_3D_DOUBLE(), MTH_3D_VECT_DOUBLE(0, 0, -1), MTH_3D_VECT_DOUBLE(0, 1, 0), 2.5, 0.7, 0.7, 2,
                "CT", int(n), "", "", "", "", -1));  // CT: refused never
            image->Build_Display();
            images.push_back(std::move(image));
        }
        images.clear();
        imageSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    const double imageMs = 1e3 * imageSeconds / 3.0;
    state.counters["image_making_ms"] = imageMs;
    // The copy alone: our call less the making of its images, against the plain loop.
    state.counters["ratio_copy"] = (state.counters["ours_ms"] - imageMs) / state.counters["peer_ms"];
}

BENCHMARK(BM_SagittalList)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VoxelList)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
