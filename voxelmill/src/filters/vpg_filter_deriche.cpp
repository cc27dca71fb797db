// The majority filter, Deriche's recursive smoothing and derivative, and the brain segmentation
// chain of VPG_FILTER_PROCESSING.
#include <StdForms/std_dialogs.h>
#include <StdForms/std_wait_bar.h>
#include <Voxelmill/vpg_classification_processing.h>
#include <Voxelmill/vpg_connexity_processing.h>
#include <Voxelmill/vpg_filter.h>
#include <Voxelmill/vpg_histogram_processing.h>
#include <Voxelmill/vpg_morpho_processing.h>

#include <cmath>
#include <memory>
#include <new>
#include <vector>

// Sets a voxel to VPG_OBJECT when non-zero voxels are the majority in the box around it, else to
// 0. Filter supplies only the box size; its weights are not read. The box must lie wholly inside
// the volume, so the outer layers, half a box thick, are left to the border mode.
int VPG_FILTER_PROCESSING::PepperAndSaltFilter(short border) {
    if (VolIn == nullptr || VolOut == nullptr || Filter == nullptr) return 0;
    const long kx = Filter->GetSizeX(), ky = Filter->GetSizeY(), kz = Filter->GetSizeZ();
    for (long s : {kx, ky, kz})
        if (s <= 0 || s % 2 == 0) {
            Vpg_Message(VPG_TEXTS::FilterSize);
            return 0;
        }
    if (!OutputFits()) return 0;
    const long X = VolIn->data->GetXSize(), Y = VolIn->data->GetYSize(), Z = VolIn->data->GetZSize();
    const long hx = kx / 2, hy = ky / 2, hz = kz / 2;
    // The smallest majority of an odd box: 27 cells give 13.5 + 0.5 = 14, so a voxel becomes
    // object with at most 13 zeros.
    const long t = static_cast<long>(kx * ky * kz * 0.5 + 0.5);
    const size_t N = VolIn->data->GetNbOfVoxels();

    // Box counts of the input's zeros, axis by axis (read before the output is filled, so the
    // output may be the input).
    std::vector<int32_t> count;
    std::vector<int16_t> inputCopy;
    try {
        count.assign(N, 0);
        if (VolIn == VolOut)
            inputCopy.assign(VolIn->data->GetIDataAddress(), VolIn->data->GetIDataAddress() + N);
    } catch (const std::bad_alloc&) {
        Vpg_Message(VPG_TEXTS::NoMemory);
        return 0;
    }
    const int16_t* in = VolIn == VolOut ? inputCopy.data() : VolIn->data->GetIDataAddress();
    {
        std::vector<int32_t> line;
        // Replaces each count by the sum over 2 * half + 1 cells along one axis. Run along x, y
        // and z in turn, it turns the 0/1 marks into the number of zeros in the whole box, with
        // far fewer additions than visiting each box cell by cell.
        auto boxAlong = [&](long n, long stride, long half, long lines, auto lineStart) {
            line.resize(static_cast<size_t>(n));
            for (long l = 0; l < lines; ++l) {
                const size_t base = lineStart(l);
                // The line is copied out first because the sums overwrite count while later cells
                // still need the old values.
                for (long i = 0; i < n; ++i) line[i] = count[base + i * stride];
                for (long i = 0; i < n; ++i) {
                    int32_t sum = 0;
                    // Cells whose window leaves the volume get 0. That value is never used, since
                    // the output loop skips those positions.
                    if (i - half >= 0 && i + half < n)
                        for (long d = -half; d <= half; ++d) sum += line[i + d];
                    count[base + i * stride] = sum;
                }
            }
        };
        for (size_t i = 0; i < N; ++i) count[i] = in[i] == 0;
        boxAlong(X, 1, hx, Y * Z, [&](long l) { return static_cast<size_t>(l) * X; });
        // Line l along y starts at x = l % X in slice l / X: with X = 4 and Y = 3, l = 5 is x = 1
        // in slice 1 and starts at 12 + 1 = 13.
        boxAlong(Y, X, hy, X * Z, [&](long l) { return static_cast<size_t>(l / X) * X * Y + l % X; });
        boxAlong(Z, X * Y, hz, X * Y, [&](long l) { return static_cast<size_t>(l); });
    }

    int16_t* out = VolOut->data->GetIDataAddress();
    // Fills the whole output first; the main loop then overwrites the inner voxels, so the chosen
    // value survives only in the outer layers.
    switch (border) {
        case 0: std::fill(out, out + N, 0); break;
        case 1: std::copy(in, in + N, out); break;
        case 2:
            std::fill(out, out + N, 0);
            Vpg_Message(VPG_TEXTS::BorderZero);
            break;
        default: std::fill(out, out + N, VPG_OBJECT); break;
    }
    const int16_t* mask = Voi != nullptr ? Voi->data->GetIDataAddress() : nullptr;
    TSTD_WAIT_BAR bar;
    bar.SetTitle("Filtering Pepper And Salt");
    bar.SetNbOfSteps(static_cast<int>(Z));
    int lo = VOL_MAX_VALUE, hi = -VOL_MAX_VALUE;
    for (long z = hz; z < Z - hz; ++z) {
        bar.Step("  ");
        for (long y = hy; y < Y - hy; ++y)
            for (long x = hx; x < X - hx; ++x) {
                const size_t i = (static_cast<size_t>(z) * Y + y) * X + x;
                int v;
                if (mask == nullptr || mask[i] == VPG_OBJECT) {
                    v = count[i] < t ? VPG_OBJECT : 0;
                } else {
                    // Outside the mask the input value is kept, although such voxels still count
                    // as neighbours of those inside.
                    v = in[i];
                }
                out[i] = static_cast<int16_t>(v);
                if (v != VPG_OBJECT || (mask != nullptr && mask[i] != VPG_OBJECT)) {
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
            }
    }
    if (mask == nullptr) {
        VolOut->data->SetMin(0);
        VolOut->data->SetMax(1);
    } else {
        VolOut->data->SetMin(lo);
        VolOut->data->SetMax(hi);
    }
    return 1;
}

namespace {

// The larger this value, the weaker the smoothing. Here e = exp(-3.7) is about 0.0247, so the
// weights fall off steeply with distance.
constexpr double kDericheAlpha = 3.7;

// The coefficients of one recursive pass pair: causal y1[n] = c0 x[n] + c1 x[n-1] + b1 y1[n-1] +
// b2 y1[n-2], anti-causal y2[n] = c2 x[n+1] + c3 x[n+2] + b1 y2[n+1] + b2 y2[n+2], with the
// start terms of the system (x[0] twice at the start, x[N-1] twice at the end).
struct DericheCoefficients {
    double c0, c1, c2, c3, b1, b2;
};

// Both variants share the feedback terms 2e and -e * e. In the derivative the two passes have
// opposite signs: they cancel on a constant line and add up on a slope, where a rise of 1 per
// voxel gives 2 (1 + e) / (1 - e), about 2.10. The result is positive for rising values.
DericheCoefficients Coefficients(bool derivative) {
    const double a = kDericheAlpha, e = std::exp(-a);
    if (derivative) {
        const double kd = -(1.0 - e) * (1.0 - e) / e;
        return {0.0, kd * e, -kd * e, 0.0, 2.0 * e, -e * e};
    }
    // k scales the summed response to 1, so a constant line keeps its value away from the ends.
    // With this alpha k is about 0.80, the share of the voxel itself.
    const double k = (1.0 - e) * (1.0 - e) / (1.0 + 2.0 * a * e - e * e);
    return {k, k * (a - 1.0) * e, k * (a + 1.0) * e, -k * e * e, 2.0 * e, -e * e};
}

// Filters B lines side by side: element (n, b) of a line batch lies at base + n stride + b.
// y1 and y2 hold n B doubles.
void FilterBatch(const int16_t* in, int16_t* out, long n, size_t stride, long B, const DericheCoefficients& c,
                 std::vector<double>& y1, std::vector<double>& y2) {
    auto X = [&](long i, long b) { return static_cast<double>(in[i * stride + b]); };
    double* p1 = y1.data();
    double* p2 = y2.data();
    for (long b = 0; b < B; ++b) p1[b] = c.c0 * X(0, b) + c.c1 * X(0, b);
    // The second sample has only one predecessor, so the b2 term is missing; the general
    // recurrence can start at index 2. The anti-causal pass treats its last two samples the same
    // way.
    if (n >= 2)
        for (long b = 0; b < B; ++b) p1[B + b] = c.c0 * X(0, b) + c.c1 * X(0, b) + c.b1 * p1[b];
    for (long i = 2; i < n; ++i) {
        const int16_t* xi = in + i * stride;
        const int16_t* xm = in + (i - 1) * stride;
        double* r = p1 + i * B;
        for (long b = 0; b < B; ++b)
            r[b] = c.c0 * xi[b] + c.c1 * xm[b] + c.b1 * r[b - B] + c.b2 * r[b - 2 * B];
    }
    const long last = n - 1;
    for (long b = 0; b < B; ++b) p2[last * B + b] = c.c2 * X(last, b) + c.c3 * X(last, b);
    if (n >= 2)
        for (long b = 0; b < B; ++b)
            p2[(last - 1) * B + b] = c.c2 * X(last, b) + c.c3 * X(last, b) + c.b1 * p2[last * B + b];
    // i is signed, so for lines shorter than three voxels the loop does not run at all.
    for (long i = n - 3; i >= 0; --i) {
        const int16_t* x1 = in + (i + 1) * stride;
        const int16_t* x2 = in + (i + 2) * stride;
        double* r = p2 + i * B;
        for (long b = 0; b < B; ++b)
            r[b] = c.c2 * x1[b] + c.c3 * x2[b] + c.b1 * r[b + B] + c.b2 * r[b + 2 * B];
    }
    // The two passes are kept as doubles and rounded to a voxel only once, after they are added.
    for (long i = 0; i < n; ++i) {
        int16_t* o = out + i * stride;
        const double* r1 = p1 + i * B;
        const double* r2 = p2 + i * B;
        for (long b = 0; b < B; ++b) o[b] = Vol_ValueToVoxel(r1[b] + r2[b]);
    }
}

}  // namespace

// Filters VolIn into VolOut along one axis. The work vectors are sized once per axis and reused
// for each batch. An allocation failure is thrown to the caller, before any voxel is written.
void VPG_FILTER_PROCESSING::DericheLines(int axis, bool derivative) {
    const long X = VolIn->data->GetXSize(), Y = VolIn->data->GetYSize(), Z = VolIn->data->GetZSize();
    const int16_t* in = VolIn->data->GetIDataAddress();
    int16_t* out = VolOut->data->GetIDataAddress();
    const DericheCoefficients c = Coefficients(derivative);
    std::vector<double> y1, y2;
    // Lines along y and z run side by side over x, so every pass reads whole rows.
    if (axis == 0) {
        y1.resize(X);
        y2.resize(X);
        for (long l = 0; l < Y * Z; ++l) FilterBatch(in + l * X, out + l * X, X, 1, 1, c, y1, y2);
    } else if (axis == 1) {
        y1.resize(static_cast<size_t>(X) * Y);
        y2.resize(static_cast<size_t>(X) * Y);
        // One batch per slice: X lines of Y voxels, with neighbouring samples X apart.
        for (long z = 0; z < Z; ++z) {
            const size_t base = static_cast<size_t>(z) * X * Y;
            FilterBatch(in + base, out + base, Y, X, X, c, y1, y2);
        }
    } else if (axis == 2) {
        y1.resize(static_cast<size_t>(X) * Z);
        y2.resize(static_cast<size_t>(X) * Z);
        // One batch per y: X lines of Z voxels, with neighbouring samples a whole slice of X * Y
        // apart.
        for (long y = 0; y < Y; ++y) {
            const size_t base = static_cast<size_t>(y) * X;
            FilterBatch(in + base, out + base, Z, static_cast<size_t>(X) * Y, X, c, y1, y2);
        }
    }
}

bool VPG_FILTER_PROCESSING::DericheSmooth() {
    if (!Vpg_HasVoxels(VolIn) || !Vpg_HasVoxels(VolOut)) return false;
    if (!OutputFits()) return false;
    try {
        DericheLines(DericheDirection, false);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The range is refreshed only after the lines are written, since it describes the new voxels.
    VolOut->data->SetMin();
    VolOut->data->SetMax();
    return true;
}

// Smooths along the two other axes, then differentiates along d. The data go from the caller's
// input to the caller's output, on to a temporary volume, and back to the output. DericheSmooth
// works on the members, so VolIn and VolOut are redirected between steps and must point at the
// caller's volumes again on every return.
bool VPG_FILTER_PROCESSING::DericheDerivative() {
    const short d = DericheDirection;
    if (d < 0 || d > 2) return false;
    if (!Vpg_HasVoxels(VolIn) || !Vpg_HasVoxels(VolOut)) return false;
    if (!OutputFits()) return false;
    // The two axes other than d: for d = 1 the smoothing runs along x, then along z.
    static constexpr short kFirst[3] = {1, 0, 0}, kSecond[3] = {2, 2, 1};

    VOL_STRUCT* const callerIn = VolIn;
    VOL_STRUCT* const callerOut = VolOut;
    std::unique_ptr<VOL_STRUCT> temporary;
    TSTD_WAIT_BAR bar;
    bar.SetTitle("Calculation in progress ...");
    bar.SetNbOfSteps(3);
    // Restores the pointers before temporary is destroyed, otherwise the members would be left
    // pointing at a freed volume. The caller's output may already hold a smoothed intermediate.
    auto fail = [&] {
        Std_MessageDialog("Application error of smoothing", mtError, "Error");
        VolIn = callerIn;
        VolOut = callerOut;
        return false;
    };
    DericheDirection = kFirst[d];
    if (!DericheSmooth()) return fail();
    bar.Step("  ");
    try {
        // Built from the output volume, so it has the dimensions that OutputFits asks for in the
        // second smoothing.
        temporary = std::make_unique<VOL_STRUCT>(callerOut);
    } catch (const std::bad_alloc&) {
        return fail();
    }
    VolIn = callerOut;
    VolOut = temporary.get();
    DericheDirection = kSecond[d];
    if (!DericheSmooth()) return fail();
    bar.Step("  ");
    VolIn = temporary.get();
    VolOut = callerOut;
    try {
        // Called directly, so its allocation failure has to be caught here; VolOut is already the
        // caller's volume by then.
        DericheLines(d, true);
    } catch (const std::bad_alloc&) {
        VolIn = callerIn;
        return false;
    }
    bar.Step("  ");
    VolIn = callerIn;
    VolOut = callerOut;
    VolOut->data->SetMin();
    VolOut->data->SetMax();
    return true;
}

// Threshold, clean-up, classification and histogram fit in sequence, where any failing step ends
// the chain with false. A and B take turns as input and output of the steps, so inserting or
// removing one shifts which of them holds the current result. VolOut is handed over only in the
// last step, so an earlier failure leaves it as it was.
bool VPG_FILTER_PROCESSING::BrainSegmentation() {
    if (!Vpg_HasVoxels(VolIn) || !Vpg_HasVoxels(VolOut)) return false;
    if (!OutputFits()) return false;
    std::unique_ptr<VOL_STRUCT> A, B, C;
    try {
        A = std::make_unique<VOL_STRUCT>(VolIn);
        B = std::make_unique<VOL_STRUCT>(VolIn);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // 1. Threshold.
    {
        const int16_t* in = VolIn->data->GetIDataAddress();
        int16_t* a = A->data->GetIDataAddress();
        const size_t N = VolIn->data->GetNbOfVoxels();
        // The limit itself is background: 40 becomes 0, 41 becomes VPG_OBJECT.
        for (size_t i = 0; i < N; ++i) a[i] = in[i] > 40 ? VPG_OBJECT : 0;
    }
    // 2. Majority filter over 3 x 3 x 3.
    {
        VPG_FILTER_PROCESSING majority(A.get());
        majority.SetVolOut(B.get());
        majority.SetTools(12);
        // Only the 3 x 3 x 3 size matters, as the majority filter ignores the weights. Apply runs
        // it with border mode 1, so the outermost layer keeps its thresholded values.
        majority.GetDefinedFilter(0);
        if (majority.Apply() == 0) return false;
    }
    // Without slices, tools 16 and 17 run one after the other on the same object, and the second
    // is skipped when the first fails. With slices, tool 18 does the step alone.
    auto components = [](VOL_STRUCT* in, int value, VOL_STRUCT* out, int maxComponents, bool slices) {
        VPG_CONNEXITY_PROCESSING c(in, value);
        c.SetVolOut(out);
        c.SetNbCompMax(maxComponents);
        if (slices) {
            c.SetTools(18);
            return c.Apply() != 0;
        }
        c.SetTools(16);
        if (c.Apply() == 0) return false;
        c.SetTools(17);
        return c.Apply() != 0;
    };
    auto morphology = [](VOL_STRUCT* in, VOL_STRUCT* out, short border, int code, short size) {
        VPG_MORPHO_PROCESSING m(in);
        m.SetVolOut(out);
        m.SetBord(border);
        m.SetTools(code);
        if (!m.SetStructuringSphericElement(size)) return false;
        return m.Apply() != 0;
    };
    // 3. Largest background component fills the holes.
    if (!components(B.get(), 0, A.get(), 10000, false)) return false;
    // 4. The three-class fit within it; the middle class.
    {
        VPG_CLASSIFICATION_PROCESSING classes(VolIn, A.get());
        classes.SetVolOut(B.get());
        // Start values of the fit, one column per class; the proportions add up to 1.
        const double proportions[3] = {0.15, 0.8, 0.05}, means[3] = {40, 145, 195},
                     deviations[3] = {10, 10, 10};
        if (!classes.Init(3, proportions, means, deviations)) return false;
        classes.SetTools(13);
        if (!classes.Apply()) return false;
        if (!classes.CentralClassThreshold(2.4, 2.0)) return false;
    }
    // 5 .. 10. Erosion, largest object, slice-wise fill, opening-closing, largest object.
    if (!morphology(B.get(), A.get(), 0, 14, 7)) return false;
    if (!components(A.get(), VPG_OBJECT, B.get(), 15000, false)) return false;
    if (!components(B.get(), 0, A.get(), 5000, true)) return false;
    if (!morphology(A.get(), B.get(), 1, 14, 5)) return false;
    if (!morphology(B.get(), A.get(), 1, 15, 11)) return false;
    if (!components(A.get(), VPG_OBJECT, B.get(), 10000, false)) return false;
    // 11. The masked grey values, or the mask itself.
    try {
        C = std::make_unique<VOL_STRUCT>(B.get());
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!BinaryBrainSegmentationFlag) {
        const int16_t* in = VolIn->data->GetIDataAddress();
        const int16_t* b = B->data->GetIDataAddress();
        int16_t* c = C->data->GetIDataAddress();
        const size_t N = VolIn->data->GetNbOfVoxels();
        // Grey values survive only inside the object; everything else becomes 0.
        for (size_t i = 0; i < N; ++i) c[i] = b[i] == VPG_OBJECT ? in[i] : 0;
    }
    // C has just been rewritten, so its range is refreshed before the histogram is built from it.
    C->data->SetMin();
    C->data->SetMax();
    // 12. Grey matter by a three-Gaussian histogram fit.
    VPG_HISTOGRAM_PROCESSING histogram(C.get());
    const double root2pi = std::sqrt(2.0 * 3.141592653589793);
    // Three groups of three start values. In the first, the histogram height at 45 is multiplied
    // by sqrt(2 pi) * 10, which is the area under a Gaussian of that height with deviation 10: a
    // height of 100 gives about 2507.
    double gauss[9] = {histogram.GetHistoValue(45) * root2pi * 10,  45,  10,
                       histogram.GetHistoValue(140) * root2pi * 30, 140, 10,
                       histogram.GetHistoValue(195) * root2pi * 30, 195, 10};
    histogram.SetParamInitGauss(gauss, 3);
    histogram.SetTools(24);
    histogram.SetVolOut(VolOut);
    return histogram.Apply();
}
