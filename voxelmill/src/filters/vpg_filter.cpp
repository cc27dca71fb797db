/*
 * Filters a voxel volume with a weight kernel and dispatches the other volume filters by tool
 * code. The kernel setters wrap weights in a VPG_FILTER; Apply then reads Tools and, for a
 * convolution, passes a kernel to ApplyFilter, which reads VolIn and writes VolOut. Gauss builds
 * its own kernel for the call and leaves the stored one alone. The volumes, the optional mask Voi
 * and the tool's parameters are members shared by the methods, so they must be set before Apply is
 * called.
 */
#include <StdForms/std_wait_bar.h>
#include <Voxelmill/vpg_filter.h>

#include <cmath>
#include <cstring>
#include <new>

#include "vpg_filter_internal.h"

namespace {

using vpg_internal::Reflect;

// The 3 x 3 x 3 catalogue: weights by the class of the offset (centre, face neighbour, edge
// neighbour, corner), or, for the derivative kernels, sign x the offset along one axis.
struct DefinedKernel {
    // The number SetDefinedFilter looks up; the numbering has gaps, so a number can be without an
    // entry.
    short n;
    int centre, face, edge, corner;
    int axis;  // 0, 1, 2 for a derivative along x, y, z; -1 otherwise
    // Read only when axis >= 0: +1 gives the weights -1, 0, +1 along that axis, -1 the mirrored
    // kernel.
    int sign;
};
// The weight sum decides how ApplyFilter scales a result. Number 1 sums to 2 + 26 = 28 and so
// averages; number 4 sums to 32 - 12 - 12 - 8 = 0, for which ApplyFilter divides by 1 instead.
constexpr DefinedKernel kDefinedKernels[] = {
    {0, 1, 1, 1, 1, -1, 0},
    {1, 2, 1, 1, 1, -1, 0},
    {2, 4, 2, 1, 1, -1, 0},
    {3, 6, -1, 0, 0, -1, 0},
    {4, 32, -2, -1, -1, -1, 0},
    {5, 13, -2, 0, 0, -1, 0},
    {6, 0, 0, 0, 0, 0, 1},
    {7, 0, 0, 0, 0, 0, -1},
    {8, 0, 0, 0, 0, 1, 1},
    {9, 0, 0, 0, 0, 1, -1},
    {10, 0, 0, 0, 0, 2, 1},
    {11, 0, 0, 0, 0, 2, -1},
    {12, -27, 1, 1, 1, -1, 0},
    {13, 0, 1, 0, 0, -1, 0},
    {14, 1, 1, 1, 0, -1, 0},
    {15, 0, 1, 1, 1, -1, 0},
    // The skeleton's chamfer masks (the default pass and the thinning's map): 3-4-5 steps.
    {16, 0, 3, 4, 5, -1, 0},
    {21, 0, 3, 4, 5, -1, 0},
};

}  // namespace

// Run by the filters that do not go through ApplyFilter, before they write anything to the output.
bool VPG_FILTER_PROCESSING::OutputFits() {
    if (!Vpg_SameSizes(VolIn, VolOut)) {
        Vpg_Message(VPG_TEXTS::OutputSize);
        return false;
    }
    return Vpg_MaskFits(VolIn, Voi);
}

// Weights are held as int or as double, and the double array wins when both are set. A kernel
// without weights yields 0 silently; an index outside the array yields 0 with a message.
double VPG_FILTER::GetDataFilterValue(int index) const {
    if (DataFilter == nullptr && DatadFilter == nullptr) return 0.0;
    const long size = long{SizeX} * SizeY * SizeZ;
    if (index < 0 || index >= size) {
        Vpg_Message(VPG_TEXTS::OutsideFilter);
        return 0.0;
    }
    return DatadFilter != nullptr ? DatadFilter[index] : static_cast<double>(DataFilter[index]);
}

void VPG_FILTER_VIRTUAL::SetFilter(int* data, short sx, short sy, short sz) {
    Filter = std::make_unique<VPG_FILTER>(data, sx, sy, sz);
}

void VPG_FILTER_VIRTUAL::SetFilter(VPG_FILTER* k) {
    if (k == nullptr) {
        Filter = std::make_unique<VPG_FILTER>(0);
        return;
    }
    Filter = std::make_unique<VPG_FILTER>(k->GetDataFilter(), k->GetSizeX(), k->GetSizeY(), k->GetSizeZ());
}

// Number 101 is a 5 x 5 x 3 kernel, the others are 3 x 3 x 3 and come from the catalogue. Filter
// is built on the storage of DefinedWeights, so do not resize that vector while the kernel is in
// use.
void VPG_FILTER_VIRTUAL::SetDefinedFilter(short n) {
    // The previous kernel may point at the weights about to be replaced: drop it first.
    Filter.reset();
    if (n == 101) {
        static constexpr int a[5] = {1, 2, 3, 2, 1};
        static constexpr int b[3] = {1, 2, 1};
        DefinedWeights.assign(75, 1);
        // A product of three one-dimensional profiles: 3 x 3 x 2 = 18 at the centre, 1 at the
        // corners, 9 x 9 x 4 = 324 in all.
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 5; ++j)
                for (int i = 0; i < 5; ++i) DefinedWeights[i + 5 * (j + 5 * k)] = a[i] * a[j] * b[k];
        Filter = std::make_unique<VPG_FILTER>(DefinedWeights.data(), 5, 5, 3);
        return;
    }
    DefinedWeights.assign(27, 1);
    const DefinedKernel* def = nullptr;
    for (const DefinedKernel& d : kDefinedKernels)
        if (d.n == n) def = &d;
    if (def == nullptr) {
        // An unknown number gets a kernel of depth 0. KernelAndVolumesUsable refuses it with the
        // size message, so the error appears when the filter is applied, not here.
        Filter = std::make_unique<VPG_FILTER>(DefinedWeights.data(), 3, 3, 0);
        return;
    }
    for (int dz = -1; dz <= 1; ++dz)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int d[3] = {dx, dy, dz};
                // The count of non-zero offsets is the class: (0, 0, 0) is the centre, (1, 0, 0) a
                // face, (1, 0, -1) an edge and (1, 1, 1) a corner.
                const int nonZero = (dx != 0) + (dy != 0) + (dz != 0);
                int w;
                if (def->axis >= 0)
                    w = def->sign * d[def->axis];
                else
                    w = nonZero == 0   ? def->centre
                        : nonZero == 1 ? def->face
                        : nonZero == 2 ? def->edge
                                       : def->corner;
                // x runs fastest, then y, then z, the order in which ApplyFilter reads the
                // weights: offset (1, 0, -1) lands at 2 + 3 * (1 + 3 * 0) = 5.
                DefinedWeights[(dx + 1) + 3 * ((dy + 1) + 3 * (dz + 1))] = w;
            }
    Filter = std::make_unique<VPG_FILTER>(DefinedWeights.data(), 3, 3, 3);
}

VPG_FILTER_PROCESSING::VPG_FILTER_PROCESSING(VOL_STRUCT* vol) {
    SetVolIn(vol);
    SetDefaultParameters();
}

VPG_FILTER_PROCESSING::VPG_FILTER_PROCESSING(VOL_STRUCT* vol, VOL_STRUCT* voi) {
    SetVolIn(vol);
    SetVoi(voi);
    SetDefaultParameters();
}

// Tool 6 makes a new object run the plain convolution until another tool is set.
void VPG_FILTER_PROCESSING::SetDefaultParameters() {
    Tools = 6;
    GetDefinedFilter(12);
    BinaryBrainSegmentationFlag = false;
}

// Returns 0 for an unknown tool as well as for a filter that failed, so the caller cannot tell the
// two apart by the result.
int VPG_FILTER_PROCESSING::Apply() {
    switch (Tools) {
        case 6: return ApplyFilter(Filter.get(), 0, 0);
        case 12: return PepperAndSaltFilter(1);
        case 30: return DericheSmooth() ? 1 : 0;
        case 31: return DericheDerivative() ? 1 : 0;
        case 32: return Gauss() ? 1 : 0;
        case 33: return (VolIn != nullptr && VolIn->IsFuzzy() ? FuzzyAdaptative() : Nagao()) ? 1 : 0;
        case 34: return BrainSegmentation() ? 1 : 0;
        case 36: return GaborWavelet() ? 1 : 0;
        case 37: return EnhancedVolume();
        default: return 0;
    }
}

// Odd sizes give the kernel a centre tap with size / 2 neighbours on both sides. Missing volumes
// or a missing kernel are refused silently, wrong sizes with a message.
bool VPG_FILTER_PROCESSING::KernelAndVolumesUsable(VPG_FILTER* k) {
    if (VolIn == nullptr || VolOut == nullptr || k == nullptr) return false;
    if (!Vpg_HasVoxels(VolIn) || !Vpg_HasVoxels(VolOut)) return false;
    for (long s : {k->GetSizeX(), k->GetSizeY(), k->GetSizeZ()})
        if (s <= 0 || s % 2 == 0) {
            Vpg_Message(VPG_TEXTS::FilterSize);
            return false;
        }
    if (!Vpg_SameSizes(VolIn, VolOut)) {
        Vpg_Message(VPG_TEXTS::OutputSize);
        return false;
    }
    return true;
}

// Each result is the weighted sum over the neighbourhood divided by the sum of the weights that
// took part. The kernel is not mirrored: the weight at offset +1 multiplies the voxel at +1. The
// mask limits which voxels are recomputed, not which neighbours are read. The unnamed last
// argument has no effect.
int VPG_FILTER_PROCESSING::ApplyFilter(VPG_FILTER* k, short border, short) {
    if (!KernelAndVolumesUsable(k)) return 0;
    const long kx = k->GetSizeX(), ky = k->GetSizeY(), kz = k->GetSizeZ();
    if (!Vpg_MaskFits(VolIn, Voi)) return 0;

    const long X = VolIn->data->GetXSize(), Y = VolIn->data->GetYSize(), Z = VolIn->data->GetZSize();
    const long hx = kx / 2, hy = ky / 2, hz = kz / 2;
    const long taps = kx * ky * kz;
    std::vector<double> w(static_cast<size_t>(taps));
    float kernelNorm = 0.0f;
    for (long m = 0; m < taps; ++m) {
        w[m] = k->GetDataFilterValue(static_cast<int>(m));
        kernelNorm = static_cast<float>(kernelNorm + w[m]);
    }

    // Writing into the input itself: read from a copy.
    std::vector<int16_t> inputCopy;
    const int16_t* in = VolIn->data->GetIDataAddress();
    if (VolIn == VolOut) {
        inputCopy.assign(in, in + VolIn->data->GetNbOfVoxels());
        in = inputCopy.data();
    }
    // Reflection lets the loops below compute the outer layers too, so the mode does not change
    // the voxel values that end up in the output.
    switch (border) {
        case 0: break;  // every voxel is rewritten below
        case 1: *VolOut = *VolIn; break;
        case 2: Vpg_Message(VPG_TEXTS::BorderZero); break;
        default: break;
    }
    // Fetched after the switch, because the volume assignment of mode 1 may replace the buffer.
    int16_t* out = VolOut->data->GetIDataAddress();
    const int16_t* mask = Voi != nullptr ? Voi->data->GetIDataAddress() : nullptr;

    // A negative sum is made positive so that the division keeps the sign of the response: kernel
    // 12 sums to -27 + 26 = -1 and is divided by 1. A sum near 0, as with the derivative kernels,
    // would blow up the quotient and is replaced by 1.
    auto finishNorm = [](float norm) {
        if (norm < 0) norm = -norm;
        if (norm < 0.001) norm = 1.0f;
        return norm;
    };
    const float fullNorm = finishNorm(kernelNorm);

    TSTD_WAIT_BAR bar;
    bar.SetTitle("Filter");
    bar.SetNbOfSteps(static_cast<int>(Z));

    // Per output row: the kernel's rows of input, reflected in y and z and padded by reflection in
    // x, as doubles; then either one pass per tap over the whole row (no voxel without value among
    // them) or a voxel-by-voxel pass that removes those voxels' weights from the norm.
    const long padded = X + 2 * hx;
    const long rowTaps = ky * kz;
    std::vector<double> rows(static_cast<size_t>(rowTaps * padded));
    std::vector<double> acc(static_cast<size_t>(X));
    std::vector<long> xReflect(static_cast<size_t>(padded));
    // With X = 5 and hx = 1 the padded row has 7 cells, which read x = 1, 0, 1, 2, 3, 4, 3.
    for (long i = 0; i < padded; ++i) xReflect[i] = Reflect(i - hx, X);
    int runMin = VOL_MAX_VALUE, runMax = -VOL_MAX_VALUE;

    for (long z = 0; z < Z; ++z) {
        bar.Step("  ");
        for (long y = 0; y < Y; ++y) {
            bool marked = false;
            for (long tz = 0; tz < kz; ++tz) {
                const long zz = Reflect(z + tz - hz, Z);
                for (long ty = 0; ty < ky; ++ty) {
                    const long yy = Reflect(y + ty - hy, Y);
                    const int16_t* src = in + (zz * Y + yy) * X;
                    // Row tz * ky + ty follows the order of the weights, so kernel row t always
                    // meets padded row t.
                    double* dst = rows.data() + (tz * ky + ty) * padded;
                    for (long i = 0; i < padded; ++i) {
                        const int16_t u = src[xReflect[i]];
                        // One voxel without value in the rows read sends the whole output row
                        // through the slower pass.
                        marked |= u >= VOL_NO_VALUE;
                        dst[i] = u;
                    }
                }
            }
            const long base = (z * Y + y) * X;
            if (!marked) {
                std::fill(acc.begin(), acc.end(), 0.0);
                for (long t = 0; t < rowTaps; ++t) {
                    const double* row = rows.data() + t * padded;
                    for (long dx = 0; dx < kx; ++dx) {
                        const double wt = w[t * kx + dx];
                        if (wt == 0.0) continue;  // adds nothing, exactly
                        // The shift by dx lines the row up with the output: for dx = hx, p[x] is
                        // the voxel at x itself.
                        const double* p = row + dx;
                        double* a = acc.data();
                        for (long x = 0; x < X; ++x) a[x] += p[x] * wt;
                    }
                }
            }
            for (long x = 0; x < X; ++x) {
                const int v = in[base + x];
                int stored;
                if (v >= VOL_NO_VALUE || (mask != nullptr && mask[base + x] != VPG_OBJECT)) {
                    stored = v;
                } else if (!marked) {
                    stored = Vol_ValueToVoxel(static_cast<double>(static_cast<float>(acc[x] / fullNorm)));
                } else {
                    // Starts from the raw sum, since the sign and near-zero handling must follow
                    // the subtraction. With 27 weights of 1 and two neighbours without value, the
                    // sum is divided by 25. A voxel whose own neighbourhood is complete loses
                    // nothing here and is divided by the full norm.
                    float norm = kernelNorm;
                    double sum = 0.0;
                    for (long t = 0; t < rowTaps; ++t) {
                        const double* p = rows.data() + t * padded + x;
                        const double* wt = w.data() + t * kx;
                        for (long dx = 0; dx < kx; ++dx) {
                            if (p[dx] < VOL_NO_VALUE)
                                sum += p[dx] * wt[dx];
                            else
                                norm = static_cast<float>(norm - wt[dx]);
                        }
                    }
                    stored =
                        Vol_ValueToVoxel(static_cast<double>(static_cast<float>(sum / finishNorm(norm))));
                }
                out[base + x] = static_cast<int16_t>(stored);
                if (stored < runMin) runMin = stored;
                if (stored > runMax) runMax = stored;
            }
        }
    }
    VolOut->data->SetMin(runMin);
    VolOut->data->SetMax(runMax);
    return 1;
}

bool VPG_FILTER_PROCESSING::Gauss() {
    // The negated comparison also refuses a sigma that is not a number.
    if (!(GaussSigma > 0.0) || !std::isfinite(GaussSigma)) return false;
    const int sizes[3] = {GaussSizeX, GaussSizeY, GaussSizeZ};
    // VPG_FILTER takes its sizes as short, so a larger one would be cut by the casts below.
    for (int s : sizes)
        if (s > 32767) return false;
    for (int s : sizes)
        if (s <= 0 || s % 2 == 0) {
            // Refused by the convolution's own check, with its message.
            VPG_FILTER refused(static_cast<double*>(nullptr), static_cast<short>(GaussSizeX),
                               static_cast<short>(GaussSizeY), static_cast<short>(GaussSizeZ));
            return ApplyFilter(&refused, 0, 0) != 0;
        }
    std::vector<double> weights;
    try {
        weights.resize(size_t{static_cast<size_t>(GaussSizeX)} * GaussSizeY * GaussSizeZ);
    } catch (const std::bad_alloc&) {
        Vpg_Message(VPG_TEXTS::NoMemory);
        return false;
    }
    // The truncated half is the centre tap: size 5 gives 2, so the offsets run from -2 to 2.
    const int cx = static_cast<int>(GaussSizeX * 0.5), cy = static_cast<int>(GaussSizeY * 0.5),
              cz = static_cast<int>(GaussSizeZ * 0.5);
    const double a = std::sqrt(2.0 * 3.141592653589793) * GaussSigma;
    // The peak of a three-dimensional Gaussian: for sigma 1 it is 1 / 2.5066^3, about 0.0635.
    const double factor = 1.0 / (a * a * a);
    const double twoSigma2 = 2.0 * GaussSigma * GaussSigma;
    for (int k = 0; k < GaussSizeZ; ++k)
        for (int j = 0; j < GaussSizeY; ++j)
            for (int i = 0; i < GaussSizeX; ++i) {
                const double d2 =
                    double((i - cx) * (i - cx)) + double((j - cy) * (j - cy)) + double((k - cz) * (k - cz));
                weights[i + size_t{static_cast<size_t>(GaussSizeX)} *
                                (j + size_t{static_cast<size_t>(GaussSizeY)} * k)] =
                    std::exp(-d2 / twoSigma2) * factor;
            }
    // The kernel is given the address of weights, which is declared earlier and therefore outlives
    // it.
    VPG_FILTER kernel(weights.data(), static_cast<short>(GaussSizeX), static_cast<short>(GaussSizeY),
                      static_cast<short>(GaussSizeZ));
    return ApplyFilter(&kernel, 0, 0) != 0;
}
