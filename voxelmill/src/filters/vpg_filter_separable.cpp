// Millimetre-space convolution, the separable convolution with 1D kernels and the convolution of a
// real array of VPG_FILTER_PROCESSING, and the 1D kernel record.
#include <StdForms/std_wait_bar.h>
#include <Voxelmill/vpg_filter.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <optional>

// Convolves voxel volumes with small kernels in three ways: with taps spaced in millimetres, with
// one 1D kernel per axis, and on a plain array of doubles. The Gaussian method builds its weights
// and hands them to the millimetre method. The separable method runs x, y and z stages in that
// order, through WorkBuffer1 and WorkBuffer2 into the output volume, and the array method leaves
// its result in WorkBuffer1, so a later call overwrites an earlier result. In all three, values at
// or above the no-value mark stay as they are, and as neighbours they are left out of the sum and
// the norm.
double VPG_FILTER_1D::GetDataFilterValue(int index) const {
    if (DataFilter == nullptr && DatadFilter == nullptr) return 0.0;
    if (index < 0 || index >= Size) {
        Vpg_Message(VPG_TEXTS::OutsideFilter);
        return 0.0;
    }
    return DatadFilter != nullptr ? DatadFilter[index] : static_cast<double>(DataFilter[index]);
}

// Returns 0.0 on every path, so the result tells nothing about success. The double array takes the
// value as it is, while the integer array truncates toward zero and saturates: 2.9 is stored as 2,
// -2.9 as -2 and 3e9 as 2147483647. A NaN or an infinity leaves the integer weight unchanged.
double VPG_FILTER_1D::SetDataFilterValue(int index, double value) {
    if (DataFilter == nullptr && DatadFilter == nullptr) return 0.0;
    if (index < 0 || index >= Size) {
        Vpg_Message(VPG_TEXTS::OutsideFilter);
        return 0.0;
    }
    if (DatadFilter != nullptr)
        DatadFilter[index] = value;
    else if (std::isfinite(value))
        DataFilter[index] =
            static_cast<int>(std::max(-2147483648.0, std::min(2147483647.0, std::trunc(value))));
    return 0.0;
}

// Spreads the kernel over a box of ex by ey by ez millimetres, whatever the voxel size, and
// samples the input at each tap. Returns 1 when the output was written and 0 when a check refused
// the call, before any voxel is changed.
int VPG_FILTER_PROCESSING::ApplyFilterInMillimeters(VPG_FILTER* k, double ex, double ey, double ez,
                                                    bool progress) {
    if (!KernelAndVolumesUsable(k)) return 0;
    const long kx = k->GetSizeX(), ky = k->GetSizeY(), kz = k->GetSizeZ();
    const double vx = VolIn->GetXVoxelSize(), vy = VolIn->GetYVoxelSize(), vz = VolIn->GetZVoxelSize();
    if (vx != VolOut->GetXVoxelSize() || vy != VolOut->GetYVoxelSize() || vz != VolOut->GetZVoxelSize()) {
        Vpg_Message("Taille des voxels du volume de sortie invalide");
        return 0;
    }
    // The weights are read straight from the double array below, so a kernel holding only integer
    // weights is refused here.
    if (k->GetDatadFilter() == nullptr) {
        Vpg_Message("Type de données du filtre invalide");
        return 0;
    }
    if (!Vpg_MaskFits(VolIn, Voi)) return 0;
    // Distance between two taps, counted in voxels. With ex = 6, kx = 3 and vx = 0.5 the taps are
    // 2 mm apart, so tx = 4 and the taps lie at x - 4, x and x + 4.
    const double tx = (ex / kx) / vx, ty = (ey / ky) / vy, tz = (ez / kz) / vz;
    // A spacing that is not a number (a voxel size of 0) would sample nowhere.
    if (!std::isfinite(tx) || !std::isfinite(ty) || !std::isfinite(tz)) return 0;

    const long taps = kx * ky * kz;
    std::vector<double> w(static_cast<size_t>(taps));
    // Signed sum of the weights, rounded to single precision after each addition. The order of the
    // taps and the float type both affect the last digits of the result.
    float kernelNorm = 0.0f;
    for (long m = 0; m < taps; ++m) {
        w[m] = k->GetDatadFilter()[m];
        kernelNorm = static_cast<float>(kernelNorm + w[m]);
    }
    // Writing into the input itself: sample a copy.
    std::unique_ptr<VOL_DATA> copy;
    // Without the copy, later voxels would sample neighbours that this loop has already replaced
    // by filtered values.
    if (VolIn == VolOut) copy = std::make_unique<VOL_DATA>(*VolIn->data);
    const VOL_DATA& src = copy ? *copy : *VolIn->data;
    const long X = src.GetXSize(), Y = src.GetYSize(), Z = src.GetZSize();
    const long hx = kx / 2, hy = ky / 2, hz = kz / 2;
    const int16_t* mask = Voi != nullptr ? Voi->data->GetIDataAddress() : nullptr;
    int16_t* out = VolOut->data->GetIDataAddress();

    std::optional<TSTD_WAIT_BAR> bar;
    if (progress) {
        bar.emplace();
        bar->SetTitle("Filtering");
        bar->SetNbOfSteps(static_cast<int>(Z));
    }
    // The range starts inverted so that the first value met sets both ends, as long as it lies
    // within these limits.
    double lo = 32760.0, hi = -32760.0;
    // With a mask, the outer hy rows and hx columns of each slice are not visited: the output
    // keeps what it held there and these voxels do not enter the minimum and maximum. Without a
    // mask the whole slice is visited. Slices have no margin in z in either case.
    const long y0 = mask != nullptr ? hy : 0, y1 = mask != nullptr ? Y - hy : Y;
    const long x0 = mask != nullptr ? hx : 0, x1 = mask != nullptr ? X - hx : X;
    for (long z = 0; z < Z; ++z) {
        for (long y = y0; y < y1; ++y)
            for (long x = x0; x < x1; ++x) {
                const size_t i = (static_cast<size_t>(z) * Y + y) * X + x;
                const int v = src.GetIDataAddress()[i];
                // A centre without a value or outside the mask is copied unfiltered, and still
                // counts in the minimum and maximum.
                if (v >= VOL_NO_VALUE || (mask != nullptr && mask[i] != VPG_OBJECT)) {
                    out[i] = static_cast<int16_t>(v);
                    lo = std::min<double>(lo, v);
                    hi = std::max<double>(hi, v);
                    continue;
                }
                float norm = kernelNorm;
                double sum = 0.0;
                long m = 0;
                for (long dz = -hz; dz <= hz; ++dz)
                    for (long dy = -hy; dy <= hy; ++dy)
                        for (long dx = -hx; dx <= hx; ++dx, ++m) {
                            const double s = src.GetValue8Neighbors(static_cast<float>(x + dx * tx),
                                                                    static_cast<float>(y + dy * ty),
                                                                    static_cast<float>(z + dz * tz));
                            // The sample loses its fraction before it is weighted, so 12.7 counts
                            // as 12 and -12.7 as -12. A tap without a value takes its weight out
                            // of the norm instead: with 27 weights of 1 and 3 such taps, the sum
                            // of the other 24 is divided by 24.
                            const double u = std::trunc(s);
                            if (u < VOL_NO_VALUE)
                                sum += u * w[m];
                            else
                                norm = static_cast<float>(norm - w[m]);
                        }
                // Dividing by the magnitude keeps the sign of the sum. A norm near zero, as with a
                // kernel whose weights cancel out, becomes 1 and the sum is stored undivided.
                if (norm < 0) norm = -norm;
                if (norm < 0.001) norm = 1.0f;
                const float q = static_cast<float>(sum / norm);
                const int16_t stored = Vol_ValueToVoxel(static_cast<double>(q));
                out[i] = stored;
                lo = std::min<double>(lo, stored);
                hi = std::max<double>(hi, stored);
            }
        if (bar) bar->Step("  ");
    }
    VolOut->data->SetMin(static_cast<int>(lo));
    VolOut->data->SetMax(static_cast<int>(hi));
    return 1;
}

// Samples a 3D Gaussian at nx by ny by nz points and applies it over the same box in millimetres.
// The sizes must be odd, so that there is a centre tap, and at most 32767, because the kernel
// takes them as short.
int VPG_FILTER_PROCESSING::Vpg_GaussSmoothInMillimeters(double ex, double ey, double ez, double sigma, int nx,
                                                        int ny, int nz, bool progress) {
    for (int n : {nx, ny, nz})
        if (n < 1 || n % 2 == 0 || n > 32767) {
            Vpg_Message(VPG_TEXTS::FilterSize);
            return 0;
        }
    std::vector<double> weights;
    try {
        weights.resize(static_cast<size_t>(nx) * ny * nz);
    } catch (const std::bad_alloc&) {
        Vpg_Message("Allocation impossible de filt_gauss");
        return 0;
    }
    // The same spacing as the taps get in ApplyFilterInMillimeters; the two must agree for sigma
    // to be in millimetres. With ex = 6 and nx = 3 the step is 2 and the centre is at 2, which
    // gives weights for -2, 0 and 2 mm.
    const double sx = ex / nx, sy = ey / ny, sz = ez / nz;
    const double cx = (nx / 2) * sx, cy = (ny / 2) * sy, cz = (nz / 2) * sz;
    // The factor is the height of a 3D normal density. It scales the sum and the norm alike and so
    // cancels in the quotient, except where the norm falls below 0.001 and is replaced by 1.
    const double a = std::sqrt(2.0 * 3.141592653589793) * sigma;
    const double factor = 1.0 / (a * a * a);
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                const double d2 = (k * sz - cz) * (k * sz - cz) + (j * sy - cy) * (j * sy - cy) +
                                  (i * sx - cx) * (i * sx - cx);
                // The x index runs fastest, in step with the tap counter m of the convolution
                // loop.
                weights[i + static_cast<size_t>(nx) * (j + static_cast<size_t>(ny) * k)] =
                    std::exp(-d2 / (sigma * 2.0 * sigma)) * factor;
            }
    VPG_FILTER kernel(weights.data(), static_cast<short>(nx), static_cast<short>(ny), static_cast<short>(nz));
    return ApplyFilterInMillimeters(&kernel, ex, ey, ez, progress);
}

namespace {

// A computed stage value: the quotient (never a NaN: the norm is at least 0.001) truncated toward
// zero, saturated like a voxel so that it never turns into a no-value mark for the next stage.
inline int32_t StageValue(double q) {
    // The clamp comes before the cast because converting a double outside the integer range is
    // undefined. The cast then drops the fraction, so -3.7 gives -3.
    return static_cast<int32_t>(std::max(-32768.0, std::min(static_cast<double>(VOL_MAX_VALUE), q)));
}

// The kernel of one axis, filled once by ApplyFilter and then only read. The field half is the
// number of taps on each side of the centre. Runs without marks divide by norm, while voxels
// redone one by one start from rawNorm and take weights off it before the 0.001 limit is applied.
struct Stage1D {
    std::vector<double> w;
    std::vector<float> wf;  // the weights as floats when every sum is exact in single precision
    bool exactInFloat = false;
    long half = 0;
    double norm = 1.0;  // the full norm, already made positive and at least 0.001
    double rawNorm = 0.0;
};

// a[x] = sum over t of w[t] p_t[x], taps added in order, for kernels of S weights (the sum held
// in a register across the taps).
template <long S, typename Src>
void AccumulateFixed(const Src* first, size_t step, const double* w, double* a, long len) {
    // One pointer per tap, each into a row shifted by step. In the y stage of a volume 100 wide,
    // step is 100 and the three pointers of a 3-tap kernel walk three neighbouring rows side by
    // side.
    const Src* p[S];
    for (long t = 0; t < S; ++t) p[t] = first + t * static_cast<long>(step);
    for (long x = 0; x < len; ++x) {
        double sum = 0.0;
        for (long t = 0; t < S; ++t) sum += static_cast<double>(p[t][x]) * w[t];
        a[x] = sum;
    }
}

// The same in single precision, for integer weights whose sums stay exact there (every partial
// sum is an integer below 2^24).
template <long S, typename Src>
void AccumulateFixedFloat(const Src* first, size_t step, const float* w, double* a, long len) {
    const Src* p[S];
    for (long t = 0; t < S; ++t) p[t] = first + t * static_cast<long>(step);
    for (long x = 0; x < len; ++x) {
        float sum = 0.0f;
        for (long t = 0; t < S; ++t) sum += static_cast<float>(p[t][x]) * w[t];
        a[x] = sum;
    }
}

// Stores a run's values from its sums a: the quotient for computed voxels, the centre value for
// centres without value or outside the mask; runs reaching values without value are redone voxel
// by voxel with their norm.
template <typename Src, typename Dst, typename Store>
void Finish(const Src* src, Dst* dst, const int16_t* mask, size_t base, long len, size_t step,
            const Stage1D& k, bool marks, const double* a, Store store) {
    const long S = static_cast<long>(k.w.size());
    // With no marks and no mask every voxel shares the full norm, so the sums are divided without
    // testing each centre.
    if (!marks && mask == nullptr) {
        Dst* d = dst + base;
        const double norm = k.norm;
        for (long x = 0; x < len; ++x) d[x] = store(a[x] / norm);
        return;
    }
    // The marks flag covers the whole source; this narrows it to the rows the run reads. A run
    // that meets no mark keeps its precomputed sums even when the volume has marks elsewhere.
    bool marked = false;
    if (marks)
        for (long t = 0; t < S && !marked; ++t) {
            const Src* p = src + base + (t - k.half) * static_cast<long>(step);
            for (long x = 0; x < len; ++x) marked |= p[x] >= VOL_NO_VALUE;
        }
    for (long x = 0; x < len; ++x) {
        const size_t i = base + x;
        const auto c = src[i];
        // Centres copied here carry their marks into the next stage, which must then recognise
        // them again. The cap at 32767 keeps the value within a voxel when the destination is
        // 16-bit.
        if (c >= VOL_NO_VALUE || (mask != nullptr && mask[i] != VPG_OBJECT)) {
            dst[i] = static_cast<Dst>(c >= 32767 ? 32767 : c);
            continue;
        }
        double norm = k.norm;
        double sum = a[x];
        // The sums in a include the marks as if they were values, so they are dropped and rebuilt.
        // With weights 1 2 1 and a marked left neighbour, a centre of 20 and a right neighbour of
        // 30 give 70 over a norm of 4 - 1 = 3, stored as 23.
        if (marked) {
            double n = k.rawNorm;
            sum = 0.0;
            for (long t = 0; t < S; ++t) {
                const auto u = src[i + (t - k.half) * static_cast<long>(step)];
                if (u < VOL_NO_VALUE)
                    sum += static_cast<double>(u) * k.w[t];
                else
                    n -= k.w[t];
            }
            if (n < 0) n = -n;
            if (n < 0.001) n = 1.0;
            norm = n;
        }
        dst[i] = store(sum / norm);
    }
}

// The single-precision sums stored at once as quotients, for runs without marks or mask.
template <long S, typename Src, typename Dst, typename Store>
void AccumulateStoreFloat(const Src* first, size_t step, const float* w, Dst* d, long len, double norm,
                          Store store) {
    const Src* p[S];
    for (long t = 0; t < S; ++t) p[t] = first + t * static_cast<long>(step);
    for (long x = 0; x < len; ++x) {
        float sum = 0.0f;
        for (long t = 0; t < S; ++t) sum += static_cast<float>(p[t][x]) * w[t];
        d[x] = store(static_cast<double>(sum) / norm);
    }
}

// One stage along an axis of stride `step`: for each run of `len` contiguous elements starting at
// src + base (positions the stage computes), dst takes the filtered value or, for a centre without
// value or outside the mask, the centre value. Neighbours are at +- (t - half) step. `marks` tells
// whether the stage's source holds any value without value at all.
template <typename Src, typename Dst, typename Store>
void StageRun(const Src* src, Dst* dst, const int16_t* mask, size_t base, long len, size_t step,
              const Stage1D& k, bool marks, std::vector<double>& acc, Store store) {
    const long S = static_cast<long>(k.w.size());
    double* a = acc.data();
    // Address of the first tap. The caller must leave half * step elements on either side of the
    // run, since nothing here checks the bounds.
    const Src* first = src + base - k.half * static_cast<long>(step);
    // The shortest route: sums and quotients in one pass, without the buffer a.
    if (k.exactInFloat && !marks && mask == nullptr) {
        switch (S) {
            case 3: return AccumulateStoreFloat<3>(first, step, k.wf.data(), dst + base, len, k.norm, store);
            case 5: return AccumulateStoreFloat<5>(first, step, k.wf.data(), dst + base, len, k.norm, store);
            case 7: return AccumulateStoreFloat<7>(first, step, k.wf.data(), dst + base, len, k.norm, store);
            default: break;
        }
    }
    // Inexact kernels switch on 0 and drop to the double-precision code below, as do exact kernels
    // of a size other than 3, 5 or 7.
    switch (k.exactInFloat ? S : 0) {
        case 3:
            AccumulateFixedFloat<3>(first, step, k.wf.data(), a, len);
            return Finish(src, dst, mask, base, len, step, k, marks, a, store);
        case 5:
            AccumulateFixedFloat<5>(first, step, k.wf.data(), a, len);
            return Finish(src, dst, mask, base, len, step, k, marks, a, store);
        case 7:
            AccumulateFixedFloat<7>(first, step, k.wf.data(), a, len);
            return Finish(src, dst, mask, base, len, step, k, marks, a, store);
        default: break;
    }
    switch (S) {
        case 3: AccumulateFixed<3>(first, step, k.w.data(), a, len); break;
        case 5: AccumulateFixed<5>(first, step, k.w.data(), a, len); break;
        case 7: AccumulateFixed<7>(first, step, k.w.data(), a, len); break;
        default:
            // The buffer is reused from run to run and must be cleared before adding to it. Taps
            // are added in the same order as in the fixed-size versions.
            std::fill(a, a + len, 0.0);
            for (long t = 0; t < S; ++t) {
                const Src* p = first + t * static_cast<long>(step);
                const double wt = k.w[t];
                for (long x = 0; x < len; ++x) a[x] += static_cast<double>(p[x]) * wt;
            }
    }
    Finish(src, dst, mask, base, len, step, k, marks, a, store);
}

// A single flag for the whole source, which lets StageRun skip its tests for marks.
template <typename T>
bool HasMarks(const T* p, size_t n) {
    bool any = false;
    for (size_t i = 0; i < n; ++i) any |= p[i] >= VOL_NO_VALUE;
    return any;
}

}  // namespace

// A null kernel leaves its stage without computed voxels, so the border rule fills the whole
// stage: border 1 passes the values through, 0 and 2 turn everything to zero, and other values
// fill it with VPG_OBJECT. Returns 1 on success and 0 after a failed check or allocation, with the
// output untouched.
int VPG_FILTER_PROCESSING::ApplyFilter(VPG_FILTER_1D* fx, VPG_FILTER_1D* fy, VPG_FILTER_1D* fz, short border,
                                       short, bool progress) {
    if (VolIn == nullptr || VolOut == nullptr) return 0;
    if (!Vpg_HasVoxels(VolIn) || !Vpg_HasVoxels(VolOut)) return 0;
    Stage1D stages[3];
    VPG_FILTER_1D* kernels[3] = {fx, fy, fz};
    static const char* const kSizeText[3] = {
        "Taille du filtre en x invalide", "Taille du filtre en y invalide", "Taille du filtre en z invalide"};
    static const char* const kNormText[3] = {"Norme du filtre en x =0", "Norme du filtre en y =0",
                                             "Norme du filtre en z =0"};
    for (int a = 0; a < 3; ++a) {
        VPG_FILTER_1D* f = kernels[a];
        if (f == nullptr) continue;
        const short size = f->GetSize();
        if (size < 1 || size % 2 == 0) {
            Vpg_Message(kSizeText[a]);
            return 0;
        }
        // The norm adds magnitudes, so -1 0 1 has norm 2 and is accepted; only a kernel made
        // entirely of zeros is refused.
        double n = 0.0;
        stages[a].w.resize(size);
        for (int i = 0; i < size; ++i) {
            stages[a].w[i] = f->GetDataFilterValue(i);
            n += std::fabs(stages[a].w[i]);
        }
        if (n == 0.0) {
            Vpg_Message(kNormText[a]);
            return 0;
        }
        stages[a].half = size / 2;
        // Voxels reach at most 32768 in magnitude, and 512 * 32768 is 2^24, up to which a float
        // holds every integer. Whole weights within this limit therefore give the same sums in
        // float as in double.
        stages[a].exactInFloat = n <= 512.0;
        for (double x : stages[a].w) stages[a].exactInFloat = stages[a].exactInFloat && x == std::trunc(x);
        stages[a].wf.assign(stages[a].w.begin(), stages[a].w.end());
        stages[a].rawNorm = n;
        stages[a].norm = n < 0.001 ? 1.0 : n;
    }
    if (!OutputFits()) return 0;

    const long X = VolIn->data->GetXSize(), Y = VolIn->data->GetYSize(), Z = VolIn->data->GetZSize();
    const size_t N = VolIn->data->GetNbOfVoxels();
    // Every element is written below: the work volumes only need the input's size.
    try {
        // The buffers outlive the call and are reallocated only when the voxel count changes.
        // After a failed allocation both are emptied, so their sizes do not suggest usable
        // contents.
        if (WorkBuffer1.size() != N) WorkBuffer1.assign(N, 0);
        if (WorkBuffer2.size() != N) WorkBuffer2.assign(N, 0);
    } catch (const std::bad_alloc&) {
        WorkBuffer1.clear();
        WorkBuffer2.clear();
        Vpg_Message(VPG_TEXTS::NoMemory);
        return 0;
    }
    const int16_t* in = VolIn->data->GetIDataAddress();
    // The output is first written in the z stage, when the input has already been read for the
    // last time, so no copy is needed when both share their voxels.
    int16_t* out = VolOut->data->GetIDataAddress();
    const int16_t* mask = Voi != nullptr ? Voi->data->GetIDataAddress() : nullptr;
    std::optional<TSTD_WAIT_BAR> bar;
    if (progress) {
        bar.emplace();
        bar->SetTitle("Filtrage");
        // Z steps each for the x and y stages, and X for the z stage, which are all made after it
        // ends.
        bar->SetNbOfSteps(static_cast<int>(2 * Z + X));
    }
    const size_t plane = static_cast<size_t>(X) * Y;
    // The border filling of a stage: every position the stage does not compute (those within a
    // half-size of its faces, or all of them without a kernel) takes the rule's value.
    auto prefill = [&](auto* dst, const auto* src, int axis, bool computed) {
        // Border 2 fills with zeros like border 0 but also shows a message, once for each of the
        // three stages.
        if (border == 2) Vpg_Message(VPG_TEXTS::BorderZero);
        auto fill = [&](size_t from, size_t count) {
            for (size_t i = from; i < from + count; ++i) {
                switch (border) {
                    case 1: dst[i] = Vol_ToVoxel(static_cast<int32_t>(src[i])); break;
                    case 0:
                    case 2: dst[i] = 0; break;
                    default: dst[i] = VPG_OBJECT; break;
                }
            }
        };
        if (!computed) {
            fill(0, N);
            return;
        }
        // On an axis shorter than the kernel the two margins meet and cover everything: with X = 4
        // and h = 2, x < 2 or x >= 2 holds for every x. Each position is then either filled here
        // or computed by StageRun.
        const long h = stages[axis].half;
        if (axis == 0) {
            for (size_t row = 0; row < N; row += static_cast<size_t>(X))
                for (long x = 0; x < X; ++x)
                    if (x < h || x >= X - h) fill(row + x, 1);
        } else if (axis == 1) {
            for (long z = 0; z < Z; ++z)
                for (long y = 0; y < Y; ++y)
                    if (y < h || y >= Y - h)
                        fill(z * plane + static_cast<size_t>(y) * X, static_cast<size_t>(X));
        } else {
            for (long z = 0; z < Z; ++z)
                if (z < h || z >= Z - h) fill(z * plane, plane);
        }
    };
    // Runs lie along x in all three stages, so one run needs at most X sums.
    std::vector<double> acc(static_cast<size_t>(std::max({X, Y, Z})));
    auto toStage = [](double q) { return StageValue(q); };
    auto toVoxel = [](double q) { return static_cast<int16_t>(StageValue(q)); };
    // Computed stage values never reach 32761: a stage's source holds marks only when the input
    // does or a filling of 32761 put them there.
    bool marks = HasMarks(in, N);
    const bool marksFill = border != 0 && border != 1 && border != 2;

    // x into WorkBuffer1.
    int32_t* w1 = WorkBuffer1.data();
    prefill(w1, in, 0, fx != nullptr);
    for (long z = 0; z < Z; ++z) {
        // Without this test a row shorter than the kernel would give a run of zero or negative
        // length. The y and z loops need no such test, as their bounds leave them empty.
        if (fx != nullptr && X >= 2 * stages[0].half + 1)
            for (long y = 0; y < Y; ++y)
                StageRun(in, w1, mask, z * plane + static_cast<size_t>(y) * X + stages[0].half,
                         X - 2 * stages[0].half, 1, stages[0], marks, acc, toStage);
        if (bar) bar->Step("  ");
    }
    // The flag is only ever raised, because marks in the input are copied from stage to stage. A
    // VPG_OBJECT filling adds marks that the next stage must leave out.
    marks = marks || marksFill;
    // y into WorkBuffer2.
    int32_t* w2 = WorkBuffer2.data();
    prefill(w2, w1, 1, fy != nullptr);
    for (long z = 0; z < Z; ++z) {
        // A run is a full row and its taps are the rows above and below, hence the step of X. The
        // z stage does the same with a step of one plane: with X = 100 and Y = 50, neighbours are
        // 5000 elements apart.
        if (fy != nullptr)
            for (long y = stages[1].half; y < Y - stages[1].half; ++y)
                StageRun(static_cast<const int32_t*>(w1), w2, mask, z * plane + static_cast<size_t>(y) * X, X,
                         static_cast<size_t>(X), stages[1], marks, acc, toStage);
        if (bar) bar->Step("  ");
    }
    marks = marks || marksFill;
    // z into the output.
    prefill(out, w2, 2, fz != nullptr);
    if (fz != nullptr)
        for (long z = stages[2].half; z < Z - stages[2].half; ++z)
            for (long y = 0; y < Y; ++y)
                StageRun(static_cast<const int32_t*>(w2), out, mask, z * plane + static_cast<size_t>(y) * X,
                         X, plane, stages[2], marks, acc, toVoxel);
    if (bar)
        for (long x = 0; x < X; ++x) bar->Step("  ");
    // The stages do not track the range, so it is taken from the finished voxels.
    VolOut->data->SetMinMax();
    return 1;
}

// The array is only read; the result is left in the first nx * ny * nz elements of WorkBuffer1, x
// fastest, as truncated integers. Refused arguments return without a message and leave the buffer
// as it was, so its contents alone do not show that the filter ran.
void VPG_FILTER_PROCESSING::ApplyFilterDouble(VPG_FILTER* k, double* data, int nx, int ny, int nz) {
    if (k == nullptr || data == nullptr) return;
    const long kx = k->GetSizeX(), ky = k->GetSizeY(), kz = k->GetSizeZ();
    for (long s : {kx, ky, kz})
        if (s <= 0 || s % 2 == 0) return;
    // The weights are read as integers: a kernel without them has nothing to apply.
    if (k->GetDataFilter() == nullptr) return;
    if (nx <= 0 || ny <= 0 || nz <= 0) return;
    const size_t n = static_cast<size_t>(nx) * ny * nz;
    // A buffer left by an earlier call, including one of ApplyFilter, is reused if it is large
    // enough. A smaller one is not enlarged, and the call then returns without computing.
    if (WorkBuffer1.empty()) {
        try {
            WorkBuffer1.assign(n, 0);
        } catch (const std::bad_alloc&) {
            return;
        }
    } else if (n > WorkBuffer1.size()) {
        return;
    }
    // Positions within half a kernel of a face are not computed below and keep this zero.
    std::fill(WorkBuffer1.begin(), WorkBuffer1.begin() + static_cast<long>(n), 0);
    const int* iw = k->GetDataFilter();
    float kernelNorm = 0.0f;
    for (long m = 0; m < kx * ky * kz; ++m)
        kernelNorm = static_cast<float>(kernelNorm + k->GetDataFilterValue(int(m)));
    if (kernelNorm < 0.001) kernelNorm = 1.0f;
    // A NaN becomes 0 and values outside the 32-bit range saturate, since a direct cast of either
    // would be undefined.
    auto toInt32 = [](double v) -> int32_t {
        if (std::isnan(v)) return 0;
        return static_cast<int32_t>(std::max(-2147483648.0, std::min(2147483647.0, std::trunc(v))));
    };
    const long hx = kx / 2, hy = ky / 2, hz = kz / 2;
    for (long z = hz; z < nz - hz; ++z)
        for (long y = hy; y < ny - hy; ++y)
            for (long x = hx; x < nx - hx; ++x) {
                const size_t i = (static_cast<size_t>(z) * ny + y) * nx + x;
                const double d = data[i];
                // The test is on the double itself, so 32760.5 already counts as a mark and is
                // stored as 32760.
                if (d > 32760.0) {
                    WorkBuffer1[i] = toInt32(d);
                    continue;
                }
                float norm = kernelNorm;
                float sum = 0.0f;
                long m = 0;
                for (long dz = -hz; dz <= hz; ++dz)
                    for (long dy = -hy; dy <= hy; ++dy)
                        for (long dx = -hx; dx <= hx; ++dx, ++m) {
                            const double e =
                                data[(static_cast<size_t>(z + dz) * ny + (y + dy)) * nx + (x + dx)];
                            // The sum is rounded to float after each tap, so changing the loop
                            // order could change the stored integer.
                            if (e > 32760.0)
                                norm = static_cast<float>(norm - iw[m]);
                            else
                                sum = static_cast<float>(sum + e * iw[m]);
                        }
                if (norm < 0) norm = -norm;
                if (norm < 0.001) norm = 1.0f;
                WorkBuffer1[i] = toInt32(static_cast<double>(sum / norm));
            }
}
