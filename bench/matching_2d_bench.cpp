// The 2D registration on a 512 x 512 16-bit pair (values 0 - 4095, the floating image shifted by
// 2 pixels):
// - one pass of MTC_2D_2D::RegisterByOpticalFlow (a whole run divided by its passes, counted on the
//   progress window; set-up included) beside one iteration of ITK's DemonsRegistrationFilter with
//   a field smoothing of standard deviation 1.2 (about the width of our 7 x 7 kernel), one work
//   unit;
// - one MTC_2D2D_COST_FUNCT::Evaluate (criterion 21, a shift and a turn) beside ITK's
//   MattesMutualInformationImageToImageMetricv4::GetValue with an Euler2DTransform (50 bins).
// Reports both CPU times and their ratio.
#include <Dicom/dcm_struct.h>
#include <Matching/mtc_2d_2d.h>
#include <StdForms/std_recording_handler.h>
#include <benchmark/benchmark.h>

#include "bench_compare.h"
#include "bench_peer_headers.h"

#ifdef KESTRANO_HAVE_ITK
KESTRANO_PEER_HEADERS_BEGIN
#include <itkDemonsRegistrationFilter.h>
#include <itkEuler2DTransform.h>
#include <itkLinearInterpolateImageFunction.h>
#include <itkMattesMutualInformationImageToImageMetricv4.h>
#include <itkMultiThreaderBase.h>
KESTRANO_PEER_HEADERS_END
#endif

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

namespace {

using namespace kestrano::bench;

constexpr int kN = 512;

// Value at column c is the unshifted pattern's at c - shift, so with shift 2 a feature at column
// 256 turns up at column 258. The noise comes from the seed and does not move with the pattern.
// Marked maybe_unused because only the ITK branches call it.
[[maybe_unused]] std::unique_ptr<DCM_STRUCT> Phantom(double shift, unsigned seed) {
    auto im = std::make_unique<DCM_STRUCT>(kN, kN, nullptr);
    DCM_HEADER* h = im->GetHeaderAddress();
    h->bitsAllocated = 16;
    h->bitsStored = 12;
    h->photometricInterpretation = 1;
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> noise(-20, 20);
    int32_t* p = im->Data->GetIDataAddress();
    for (int r = 0; r < kN; ++r)
        for (int c = 0; c < kN; ++c) {
            const double x = c - shift;
            double g = 1800 + 1000 * std::sin(x / 23.0) * std::cos(r / 31.0);
            const double e = std::pow((x - 256) / 120.0, 2) + std::pow((r - 240) / 90.0, 2);
            // The ellipse adds 1500 at its centre and falls to 600 just inside its rim, which
            // leaves a visible edge there. The sum can reach 1800 + 1000 + 1500 + 20 = 4320, hence
            // the clamp to the 12-bit maximum 4095 below.
            if (e < 1) g += 1500 - 900 * e;
            *p++ = static_cast<int32_t>(std::clamp(g + noise(gen), 0.0, 4095.0));
        }
    // The pixels were written through a raw pointer, so the extremes are set only once the whole
    // image is filled.
    im->Data->SetMinMax();
    return im;
}

#ifdef KESTRANO_HAVE_ITK
using FloatImage = itk::Image<float, 2>;

// The float copy is exact, as the values stay within 4095. Spacing and origin keep ITK's defaults
// (1 and 0), so ITK's physical units are pixels here.
FloatImage::Pointer ToFloat(const DCM_STRUCT& im) {
    auto image = FloatImage::New();
    FloatImage::RegionType region;
    region.SetSize({{kN, kN}});
    image->SetRegions(region);
    image->Allocate();
    std::copy(im.Data->GetIDataAddress(), im.Data->GetIDataAddress() + kN * kN, image->GetBufferPointer());
    return image;
}
#endif

void BM_OpticalFlowPass(benchmark::State& state) {
#ifdef KESTRANO_HAVE_ITK
    itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(1);
    // Static, so the pair is built once even if the library enters this function again. Different
    // seeds keep the noise of the two images independent; only the pattern is common to them.
    static auto ref = Phantom(0, 5);
    static auto flot = Phantom(2, 9);
    StdRecordingDialogHandler dialogs;
    // The registration is handed the raw addresses of these buffers, so they are declared before
    // it and outlive it.
    std::vector<double> fx(kN * kN), fy(kN * kN);
    MTC_2D_2D ours(ref.get(), flot.get(), 3, 21, 1, 100, 0.01, nullptr);
    ours.SetDeplacement_X(fx.data());
    ours.SetDeplacement_Y(fy.data());

    using Field = itk::Image<itk::Vector<float, 2>, 2>;
    using Demons = itk::DemonsRegistrationFilter<FloatImage, FloatImage, Field>;
    auto fixedItk = ToFloat(*ref);
    auto movingItk = ToFloat(*flot);
    auto demons = Demons::New();
    demons->SetFixedImage(fixedItk);
    demons->SetMovingImage(movingItk);
    demons->SetNumberOfIterations(1);
    demons->SetStandardDeviations(1.2);
    demons->SetNumberOfWorkUnits(1);
    double passes = 0.0;
    bool registered = true;
    const Times t = Interleave<ThreadCpuClock>(
        state,
        [&] {
            // Cleared before each run so that waitBars[0] is the bar of this run and not of an
            // earlier one.
            dialogs.Clear();
            // The call stands left of && so that an earlier failure cannot short-circuit it and
            // leave a run without work.
            registered = ours.RegisterByOpticalFlow() && registered;
            // Takes a pass to advance the bar by maximum / 50, in integers and at least 1: with
            // maximum 1000 and position 200 the step is 20, which makes 10 passes. A run that
            // shows no bar counts as one pass.
            passes += static_cast<double>(dialogs.waitBars.empty()
                                              ? 1
                                              : dialogs.waitBars[0]->position /
                                                    std::max(1, dialogs.waitBars[0]->maximum / 50));
        },
        [&] {
            // Without this the ITK pipeline would find its inputs unchanged and Update would do
            // nothing after the first run.
            demons->Modified();
            demons->Update();
        });
    if (!registered) state.SkipWithError("the optical flow registration failed");
    // Our time per pass beside the peer's per iteration.
    state.counters["ours_pass_s"] = t.ours / passes;
    state.counters["peer_iteration_s"] = t.peer / static_cast<double>(t.runs);
    state.counters["passes_per_run"] = passes / static_cast<double>(t.runs);
    // Above 1 means that one of our passes costs more than one Demons iteration.
    state.counters["ratio"] = (t.ours / passes) / (t.peer / static_cast<double>(t.runs));
#else
    state.SkipWithError("ITK not installed");
#endif
}

void BM_MutualInformationEvaluate(benchmark::State& state) {
#ifdef KESTRANO_HAVE_ITK
    itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(1);
    static auto ref = Phantom(0, 5);
    static auto flot = Phantom(2, 9);
    MTC_2D2D_COST_FUNCT ours(ref.get(), flot.get(), 3, 21);
    // Points at the parameters held by the cost function itself; what the timed part writes
    // through it is what Evaluate reads.
    double* p = ours.GetParameters();

    auto transform = itk::Euler2DTransform<double>::New();
    transform->SetAngle(0.05);
    itk::Euler2DTransform<double>::OutputVectorType shift;
    shift[0] = 2.0, shift[1] = -1.0;
    transform->SetTranslation(shift);
    using Metric = itk::MattesMutualInformationImageToImageMetricv4<FloatImage, FloatImage>;
    auto metric = Metric::New();
    metric->SetFixedImage(ToFloat(*ref));
    metric->SetMovingImage(ToFloat(*flot));
    metric->SetMovingTransform(transform);
    metric->SetMovingInterpolator(itk::LinearInterpolateImageFunction<FloatImage, double>::New());
    metric->SetNumberOfHistogramBins(50);
    metric->SetUseFixedImageGradientFilter(false);
    metric->SetUseMovingImageGradientFilter(false);
    metric->SetMaximumNumberOfWorkUnits(1);
    // Must follow the setters above and precede the first GetValue; being outside the timed part,
    // its set-up is not counted.
    metric->Initialize();
    double peerValue = 0.0;
    CompareCpu(
        state,
        [&] {
            p[0] = 2.0, p[1] = -1.0, p[2] = 0.0005;
            ours.Evaluate();
        },
        [&] { peerValue = metric->GetValue(); });
    // Our cost is the negated information, so the sign is turned back here. ITK's v4 metric also
    // returns a negated value, and peer_value keeps that sign.
    state.counters["ours_mi"] = -ours.GetValue();
    state.counters["peer_value"] = peerValue;
#else
    state.SkipWithError("ITK not installed");
#endif
}

}  // namespace

BENCHMARK(BM_OpticalFlowPass)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MutualInformationEvaluate)->Unit(benchmark::kMillisecond)->Iterations(10);
