// Refinement of a stack of membership slices along the slice axis.
#include <StdForms/std_wait_bar.h>
#include <Volume/vol_fuzzy.h>
#include <Volume/vol_struct.h>

#include <cmath>
#include <new>
#include <vector>

#include "reslice/vol_reslice_frame.h"

namespace {

// Gaussian width and plateau half-width (mm) of the modality at thickness t; false when refused.
bool ModalityParameters(int modality, float t, float& sigma, float& h) {
    // Each formula is a straight line in t. For thin slices the half-width can come out negative:
    // modality 2 at t = 3 gives 0.5 * (1.4805 - 1.5854) = -0.05, which the Resampler constructor
    // raises to 0. An unlisted modality leaves sigma and h untouched, so callers must test the
    // result first.
    const double td = t;
    switch (modality) {
        case 2:
        case 7:
            sigma = static_cast<float>(0.1081 * td + 1.3731);
            h = static_cast<float>(0.5 * (0.4935 * td - 1.5854));
            return true;
        case 1:
            // The two fits switch at different thicknesses: at t = 4.5 the width still uses its
            // first line while the half-width already uses its second.
            sigma = static_cast<float>(td <= 5.0 ? 0.2799 * td + 0.7727 : 0.0502 * td + 1.9623);
            h = static_cast<float>(td <= 4.0 ? 0.5 * (-0.2185 * td + 0.8739) : 0.5 * (0.3877 * td - 1.7473));
            return true;
        case 3:
            sigma = static_cast<float>(0.1714 * td + 1.1317);
            h = static_cast<float>(0.5 * (0.8514 * td - 3.0227));
            return true;
        default: return false;
    }
}

// The weights of one output slice: they depend only on the sub-slice and the slice number.
struct SliceWeights {
    double own = 1.0;
    double previous = 0.0;  // weight of slice k - 1 (0: not used)
    double next = 0.0;      // weight of slice k + 1 (0: not used)
    bool usesPrevious = false;
    bool usesNext = false;
    float attenuation = 1.0f;
};

// Turns each of Z input slices into f sub-slices. Construction converts the millimetre parameters
// to sub-slice units once, Weights gives the blend for one output slice, and Slice applies it to a
// whole plane. Output slices do not depend on each other.
class Resampler {
  public:
    Resampler(int Z, int f, float sigma, float h, float t) : Z(Z), f(f) {
        const float step = t / static_cast<float>(f);
        // From here on lengths count in sub-slices. With modality 2, t = 10 and f = 10 the step is
        // 1 mm, s is 2.454, and h = 1.675 is floored to a plateau w of 1.
        s = sigma / step;
        if (h < 0.0f) h = 0.0f;
        w = static_cast<int>(std::floor(h / step));
    }

    SliceWeights Weights(int k, int i) const {
        SliceWeights sw;
        const int N = Z * f;
        const int j = k * f + i;
        // d is the signed offset from the centre of input slice k: -1.5, -0.5, 0.5, 1.5 for f = 4.
        // Only an odd f has a sub-slice at d = 0. That includes f = 1, where both neighbours are
        // still blended in, so the result is not a copy.
        const float c = static_cast<float>(f - 1) * 0.5f;
        const float d = static_cast<float>(i) - c;
        const double a = 1.0, b = 0.5;
        // u is 0 at the middle of the stack and 1 at its first slice, so the attenuation goes from
        // 1 down to 1.368 / 2 = 0.684. The last slice stops short of that: N = 20 and j = 19 give
        // u = 0.9 and 0.718.
        const double u = std::fabs(j - N * 0.5) / (N * b);
        sw.attenuation = static_cast<float>((1.0 + std::exp(-a)) / (1.0 + std::exp(a * u - 1.0)));
        if (d < 0.0f) {
            sw.own = -d <= static_cast<float>(w) ? 1.0 : G(-d + w);
            // The previous slice's centre is f + d sub-slices away, less the plateau. With
            // modality 2, t = 4 and f = 4, w is 0 and s is 1.806; i = 0 then gives G(2.5) = 0.383
            // against 0.708 for the own slice, shares of 0.351 and 0.649.
            sw.previous = G(f - w + d);
            sw.usesPrevious = true;
        } else if (d > 0.0f) {
            sw.own = d <= static_cast<float>(w) ? 1.0 : G(d + w);
            sw.next = G(f - w - d);
            sw.usesNext = true;
        } else {
            sw.own = 1.0;
            sw.previous = sw.next = G(f - w);
            sw.usesPrevious = sw.usesNext = true;
        }
        return sw;
    }

    // One output slice: own, previous and next are the input slices (null for a neighbour that
    // does not exist, which adds nothing to the sum but its full weight to the divisor).
    template <typename In, typename Read, typename Write>
    static void Slice(const SliceWeights& sw, const In* own, const In* previous, const In* next, size_t n,
                      Read read, Write write) {
        const double wc = sw.own;
        const double wp = sw.usesPrevious ? sw.previous : 0.0;
        const double wn = sw.usesNext ? sw.next : 0.0;
        const double weight = wc + wp + wn;
        const double A = sw.attenuation;
        // Null now covers both a neighbour the weights do not use and one past the end of the
        // stack. Only the second kind has left its weight in the divisor.
        const In* p = sw.usesPrevious ? previous : nullptr;
        const In* q = sw.usesNext ? next : nullptr;
        auto value = [&](double sum) {
            const float v = static_cast<float>(A * (sum / weight));
            return v > 1.0f ? 1.0f : v;
        };
        // The choice of neighbours holds for the whole plane, so it is made once, outside the
        // voxel loops.
        if (p != nullptr && q != nullptr) {
            for (size_t i = 0; i < n; ++i)
                write(i, own[i], value(wc * read(own[i]) + wp * read(p[i]) + wn * read(q[i])));
        } else if (p != nullptr) {
            for (size_t i = 0; i < n; ++i) write(i, own[i], value(wc * read(own[i]) + wp * read(p[i])));
        } else if (q != nullptr) {
            for (size_t i = 0; i < n; ++i) write(i, own[i], value(wc * read(own[i]) + wn * read(q[i])));
        } else {
            for (size_t i = 0; i < n; ++i) write(i, own[i], value(wc * read(own[i])));
        }
    }

  private:
    // Needs no normalising factor, because Slice divides by the sum of the weights.
    double G(double x) const { return std::exp(-(x * x) / (2.0 * static_cast<double>(s) * s)); }

    int Z, f;
    float s = 1.0f;
    int w = 0;
};

void ReportModality() {
    Std_MessageDialog("unmanaged modality : ResampleFuzzyVolume", mtInformation, "Information");
}

std::unique_ptr<TSTD_WAIT_BAR> SamplingBar(int steps) {
    auto bar = std::make_unique<TSTD_WAIT_BAR>();
    bar->SetTitle("Volume sampling ...");
    bar->SetNbOfSteps(steps);
    return bar;
}

}  // namespace

std::unique_ptr<float[]> Vol_ResampleFuzzyVolume(const float* in, int X, int Y, int Z, float t, int f,
                                                 int modality, int& slices) {
    if (f < 2) f = 1;
    // Set before the checks, so it is filled in even when null is returned; only the pointer tells
    // success.
    slices = Z * f;
    if (in == nullptr || X < 1 || Y < 1 || Z < 2 || !(t > 0.0f)) return nullptr;
    float sigma = 0.0f, h = 0.0f;
    if (!ModalityParameters(modality, t, sigma, h)) {
        ReportModality();
        return nullptr;
    }
    const size_t plane = static_cast<size_t>(X) * Y;
    std::unique_ptr<float[]> out(new (std::nothrow) float[plane * Z * f]);
    if (!out) return nullptr;
    const Resampler resampler(Z, f, sigma, h, t);
    auto bar = SamplingBar(Z * f);
    float* o = out.get();
    for (int k = 0; k < Z; ++k) {
        const float* own = in + plane * k;
        const float* previous = k > 0 ? own - plane : nullptr;
        const float* next = k + 1 < Z ? own + plane : nullptr;
        for (int i = 0; i < f; ++i) {
            bar->Step("");
            const SliceWeights sw = resampler.Weights(k, i);
            Resampler::Slice(
                sw, own, previous, next, plane, [](float m) { return static_cast<double>(m); },
                [o](size_t p, float, float v) { o[p] = v; });
            o += plane;
        }
    }
    return out;
}

// Works on stored voxels, into an output already allocated with the same X and Y and exactly Z * f
// slices. Every refusal comes before the first write to output.
bool Vol_ResampleFuzzyVolume(const VOL_STRUCT* input, int f, VOL_STRUCT* output) {
    if (f < 2) f = 1;
    if (input == nullptr || output == nullptr || !input->header || !input->data || !output->header ||
        !output->data || !input->IsFuzzy())
        return false;
    const VOL_DATA& din = *input->data;
    const int16_t* vin = din.GetIDataAddress();
    const int X = static_cast<int>(din.GetXSize());
    const int Y = static_cast<int>(din.GetYSize());
    const int Z = static_cast<int>(din.GetZSize());
    const float t = static_cast<float>(input->GetZVoxelSize());
    VOL_DATA& dout = *output->data;
    if (vin == nullptr || dout.GetIDataAddress() == nullptr || X < 1 || Y < 1 || Z < 2 || !(t > 0.0f) ||
        static_cast<long long>(dout.GetZSize()) != static_cast<long long>(Z) * f ||
        static_cast<int>(dout.GetXSize()) != X || static_cast<int>(dout.GetYSize()) != Y)
        return false;
    float sigma = 0.0f, h = 0.0f;
    if (!ModalityParameters(input->GetModality(), t, sigma, h)) {
        ReportModality();
        return false;
    }
    const Resampler resampler(Z, f, sigma, h, t);
    auto bar = SamplingBar(Z * f);
    const float p = din.GetPrecision();
    dout.SetPrecision(p);
    int16_t* o = dout.GetIDataAddress();
    const size_t plane = static_cast<size_t>(X) * Y;
    // A neighbour without value reads as membership 0.
    auto membership = [p](int16_t v) { return Vol_IsNoValue(v) ? 0.0 : static_cast<double>(v) / p; };
    for (int k = 0; k < Z; ++k) {
        const int16_t* own = vin + plane * k;
        const int16_t* previous = k > 0 ? own - plane : nullptr;
        const int16_t* next = k + 1 < Z ? own + plane : nullptr;
        for (int i = 0; i < f; ++i) {
            bar->Step("");
            const SliceWeights sw = resampler.Weights(k, i);
            Resampler::Slice(
                sw, own, previous, next, plane, membership, [o, p](size_t q, int16_t stored, float v) {
                    // A voxel without value stays so in all f sub-slices, whatever its neighbours
                    // hold. Other results return to stored units: 0.4439 at precision 10000
                    // becomes 4439.
                    o[q] = Vol_IsNoValue(stored) ? VOL_NO_VALUE : Vol_ToVoxel(Vol_RoundHalfAway(v * p));
                });
            o += plane;
        }
    }

    const VOL_HEADER& hi = *input->header;
    output->SetHeader(&hi);
    VOL_HEADER& ho = *output->header;
    ho.fuzzy = true;
    // f slices of this thickness cover one input slice, so the stack keeps its extent.
    ho.voxelSize.z = hi.voxelSize.z / f;
    // Memberships, not the source's stored values: its rescale pair maps none of them.
    ho.dicom.rescale = false;
    ho.dicom.rescaleIntercept = 0.0;
    ho.dicom.rescaleSlope = 1.0;
    dout.SetPrecision(10000.0f);
    dout.SetMinReal(0.0f);
    dout.SetMaxReal(1.0f);
    output->SetModality(input->GetModality());
    output->SetComment("");
    output->SetName("Resampled_Volume");
    return true;
}
