// The edge-preserving filters (3D Nagao, fuzzy adaptive), the Gabor filter and the local contrast
// enhancement of VPG_FILTER_PROCESSING.
#include <StdForms/std_wait_bar.h>
#include <Voxelmill/vpg_filter.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <new>

#include "vpg_filter_internal.h"

namespace {

using vpg_internal::Reflect;

// A sub-window: the offsets of its cells set to 1.
struct SubWindow {
    // Only the first count entries are valid. Each window built below has eight cells, one of
    // which is always the offset (0, 0, 0).
    std::array<int, 3> cells[27];
    int count = 0;
};

// The sixteen sub-windows in visiting order: the lower and the upper mask, then both rotated one
// place along the ring of each of their planes, eight times.
const std::array<SubWindow, 16>& SubWindows() {
    static const std::array<SubWindow, 16> windows = [] {
        std::array<SubWindow, 16> result;
        int lower[27] = {}, upper[27] = {};
        auto cell = [](int dx, int dy, int dz) { return (dx + 1) + 3 * (dy + 1) + 9 * (dz + 1); };
        // A 2 x 2 block in each of two neighbouring planes; upper is the same block moved up by
        // one plane.
        for (int dz : {-1, 0})
            for (auto [dx, dy] : {std::pair{0, -1}, std::pair{1, -1}, std::pair{0, 0}, std::pair{1, 0}})
                lower[cell(dx, dy, dz)] = 1;
        for (int dz : {0, 1})
            for (auto [dx, dy] : {std::pair{0, -1}, std::pair{1, -1}, std::pair{0, 0}, std::pair{1, 0}})
                upper[cell(dx, dy, dz)] = 1;
        static constexpr int ringX[8] = {-1, 0, 1, 1, 1, 0, -1, -1}, ringY[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
        // Moves the eight outer cells of a plane one place along the ring and leaves the middle
        // cell alone. The block covers ring places 1, 2 and 3; one turn moves it to 0, 1 and 2, a
        // row of three beside the middle, and the next turn gives a 2 x 2 block again. After eight
        // turns the mask is back where it began.
        auto rotate = [&](int* m, int dz) {
            // Saved because the first assignment in the loop overwrites this cell, while the last
            // ring place still needs it.
            const int first = m[cell(ringX[0], ringY[0], dz)];
            for (int r = 0; r < 7; ++r)
                m[cell(ringX[r], ringY[r], dz)] = m[cell(ringX[r + 1], ringY[r + 1], dz)];
            m[cell(ringX[7], ringY[7], dz)] = first;
        };
        auto take = [&](const int* m, SubWindow& w) {
            for (int dz = -1; dz <= 1; ++dz)
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        if (m[cell(dx, dy, dz)] != 0) w.cells[w.count++] = {dx, dy, dz};
        };
        for (int round = 0; round < 8; ++round) {
            take(lower, result[2 * round]);
            take(upper, result[2 * round + 1]);
            rotate(lower, -1);
            rotate(lower, 0);
            rotate(upper, 0);
            rotate(upper, 1);
        }
        return result;
    }();
    return windows;
}

}  // namespace

// Replaces each voxel by the mean of the sub-window with the smallest variance. Near an edge, a
// window lying on one side of it varies least, so the mean does not mix the two sides. Voxels
// without value and voxels outside the mask are not filtered and stay 0.
bool VPG_FILTER_PROCESSING::Nagao() {
    if (!Vpg_HasVoxels(VolIn) || !Vpg_HasVoxels(VolOut)) return false;
    if (!OutputFits()) return false;
    const long X = VolIn->data->GetXSize(), Y = VolIn->data->GetYSize(), Z = VolIn->data->GetZSize();
    std::vector<int16_t> inputCopy;
    const int16_t* in = VolIn->data->GetIDataAddress();
    if (VolIn == VolOut) {
        inputCopy.assign(in, in + VolIn->data->GetNbOfVoxels());
        in = inputCopy.data();
    }
    const int16_t* mask = Voi != nullptr ? Voi->data->GetIDataAddress() : nullptr;
    int16_t* out = VolOut->data->GetIDataAddress();
    // Must follow the copy above: when input and output are the same volume, this clears the
    // input's voxels.
    VolOut->data->Init(0);
    const auto& windows = SubWindows();
    TSTD_WAIT_BAR bar;
    bar.SetTitle("Filtrage de Nagao 3D");
    bar.SetNbOfSteps(static_cast<int>(Z));
    int lo = 0, hi = 0;  // the 0s of the voxels left unfiltered count too
    bool any = false;
    for (long z = 0; z < Z; ++z) {
        for (long y = 0; y < Y; ++y)
            for (long x = 0; x < X; ++x) {
                const size_t i = (static_cast<size_t>(z) * Y + y) * X + x;
                if (in[i] >= VOL_NO_VALUE || (mask != nullptr && mask[i] != VPG_OBJECT)) {
                    any = true;
                    continue;
                }
                float bestVariance = 0.0f, bestMean = 0.0f;
                bool first = true;
                for (const SubWindow& w : windows) {
                    float sum = 0.0f, squares = 0.0f, count = 0.0f;
                    for (int c = 0; c < w.count; ++c) {
                        // Offsets past a face are folded back inside: at x = 0 the offset -1 reads
                        // voxel 1.
                        const long xx = Reflect(x + w.cells[c][0], X), yy = Reflect(y + w.cells[c][1], Y),
                                   zz = Reflect(z + w.cells[c][2], Z);
                        const int u = in[(static_cast<size_t>(zz) * Y + yy) * X + xx];
                        // Neighbours without value drop out of sum and count alike. The count
                        // cannot reach 0, because the voxel itself is in each window and was
                        // checked above.
                        if (u >= VOL_NO_VALUE) continue;
                        sum += static_cast<float>(u);
                        squares += static_cast<float>(u) * static_cast<float>(u);
                        count += 1.0f;
                    }
                    const float mean = sum / count;
                    // Mean of the squares minus square of the mean: seven cells of 10 and one of
                    // 18 give 1024 / 8 - 11 * 11 = 7.
                    const float variance = squares / count - mean * mean;
                    // first accepts the opening window whatever its variance; after that only a
                    // strictly smaller one replaces it.
                    if (first || variance < bestVariance) {
                        bestVariance = variance;
                        bestMean = mean;
                        first = false;
                    }
                }
                // Rounds halves away from zero: 11.5 becomes 12 and -11.5 becomes -12.
                const double rounded =
                    bestMean >= 0 ? std::trunc(bestMean + 0.5) : std::trunc(bestMean - 0.5);
                const int16_t v = Vol_ValueToVoxel(rounded);
                out[i] = v;
                if (!any) {
                    lo = hi = v;
                    any = true;
                } else {
                    lo = std::min<int>(lo, v);
                    hi = std::max<int>(hi, v);
                }
            }
        bar.Step("");
    }
    VolOut->data->SetMin(lo);
    VolOut->data->SetMax(hi);
    return true;
}

// Gives 0 as soon as one argument is 0 and stays below 1 for non-negative ones. The result depends
// on the order of merging when more than two values are combined, so the visiting order of the
// cells is part of the result.
float VPG_FILTER_PROCESSING::MergeOperator(float a, float b) const {
    const float p = a * b;
    return p / (p + 1.0f);
}

// Picks the sub-window whose smallest membership is largest and stores the merged membership of
// its cells. The outermost layer is not computed and keeps the 0 from Init.
bool VPG_FILTER_PROCESSING::FuzzyAdaptative() {
    if (!Vpg_HasVoxels(VolIn) || !Vpg_HasVoxels(VolOut)) return false;
    if (!OutputFits()) return false;
    const long X = VolIn->data->GetXSize(), Y = VolIn->data->GetYSize(), Z = VolIn->data->GetZSize();
    std::vector<int16_t> inputCopy;
    const int16_t* in = VolIn->data->GetIDataAddress();
    if (VolIn == VolOut) {
        inputCopy.assign(in, in + VolIn->data->GetNbOfVoxels());
        in = inputCopy.data();
    }
    // Read before the output's precision is set to 10000: with one volume for both, the later
    // value would distort every membership.
    const double precision = VolIn->data->GetPrecision();
    const int16_t* mask = Voi != nullptr ? Voi->data->GetIDataAddress() : nullptr;
    VolOut->data->Init(0);
    VolOut->data->SetPrecision(10000.0f);
    VolOut->data->SetMaxReal(1.0f);
    VolOut->data->SetMinReal(0.0f);
    const auto& windows = SubWindows();
    TSTD_WAIT_BAR bar;
    bar.SetTitle("Filtrage Adaptatif flou");
    bar.SetNbOfSteps(static_cast<int>(Z - 1));
    auto membership = [&](int v) { return static_cast<float>(v / precision); };
    // Staying one voxel away from the faces keeps all neighbour indices inside, so no reflection
    // is needed here.
    for (long z = 1; z < Z - 1; ++z) {
        for (long y = 1; y < Y - 1; ++y)
            for (long x = 1; x < X - 1; ++x) {
                const size_t i = (static_cast<size_t>(z) * Y + y) * X + x;
                const int v = in[i];
                const float f = membership(v);
                const bool filtered = mask == nullptr
                                          ? v < VOL_NO_VALUE && f > 0.0001f && f <= 1.0f
                                          : v < VOL_NO_VALUE && mask[i] == VPG_OBJECT && f > 0.0001f;
                if (!filtered) {
                    // Unlike in Nagao, an inner voxel that is not filtered is marked as having no
                    // value instead of being set to 0.
                    VolOut->data->SetValue(size_t(x), size_t(y), size_t(z), int{VOL_NO_VALUE});
                    continue;
                }
                float bestLow = 0.0f, bestAgg = 0.0f;
                bool first = true;
                for (const SubWindow& w : windows) {
                    // Both start from the voxel itself, which is why the offset (0, 0, 0) is
                    // skipped in the loop. With all eight memberships at 1, agg goes 1, 1/2, 1/3
                    // and so on down to 1/8.
                    float low = f, agg = f;
                    for (int c = 0; c < w.count; ++c) {
                        const auto& d = w.cells[c];
                        if (d[0] == 0 && d[1] == 0 && d[2] == 0) continue;
                        const size_t n = (static_cast<size_t>(z + d[2]) * Y + (y + d[1])) * X + (x + d[0]);
                        // Neighbours outside the mask are left out entirely, whereas one inside it
                        // without value counts as membership 0.
                        if (mask != nullptr && mask[n] != VPG_OBJECT) continue;
                        const int u = in[n];
                        if (u >= VOL_NO_VALUE) {
                            low = std::min(low, 0.0f);
                            // From here on agg stays 0 for this window, since each further product
                            // contains it.
                            agg = MergeOperator(0.0f, agg);
                        } else {
                            const float m = membership(u);
                            if (m > 0.0001f && m <= 1.0f) {
                                low = std::min(low, m);
                                agg = MergeOperator(m, agg);
                            }
                        }
                    }
                    // A strict comparison, so the earliest of several equal windows supplies the
                    // result.
                    if (first || low > bestLow) {
                        bestLow = low;
                        bestAgg = agg;
                        first = false;
                    }
                }
                VolOut->data->SetValueReal(size_t(x), size_t(y), size_t(z), bestAgg);
            }
        bar.Step("");
    }
    return true;
}

// Builds a cosine wave under a Gaussian envelope, turned by GaborAngle in the x-y plane, and hands
// it to ApplyFilter, which also divides by the weight sum.
bool VPG_FILTER_PROCESSING::GaborWavelet() {
    const double sigmas[3] = {GaborSigmaX, GaborSigmaY, GaborSigmaZ};
    // The envelope divides by the deviations: none may be 0, negative or not a number.
    for (double s : sigmas)
        if (!(s > 0.0) || !(s < 16384.0)) return false;
    // The kernel reaches one deviation to each side, rounded down: 2.5 gives 2 and thus 5 taps,
    // 0.5 gives a single tap. The size 2 * h + 1 is odd, as ApplyFilter requires.
    const long hx = static_cast<long>(std::floor(GaborSigmaX)),
               hy = static_cast<long>(std::floor(GaborSigmaY)),
               hz = static_cast<long>(std::floor(GaborSigmaZ));
    const long sx = 2 * hx + 1, sy = 2 * hy + 1, sz = 2 * hz + 1;
    std::vector<double> weights;
    try {
        weights.resize(static_cast<size_t>(sx) * sy * sz);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const double c = std::cos(GaborAngle), s = std::sin(GaborAngle);
    const double twoPi = 2.0 * 3.141592653589793;
    for (long k = -hz; k <= hz; ++k)
        for (long j = -hy; j <= hy; ++j)
            for (long i = -hx; i <= hx; ++i) {
                // xr is the offset along the wave, yr the one across it. The angle is in radians:
                // at pi / 2 the offset i = 0, j = 1 gives xr = 1.
                const double xr = c * i + s * j, yr = c * j - s * i;
                const double a = xr / GaborSigmaX, b = yr / GaborSigmaY, t = k / GaborSigmaZ;
                // The frequency counts cycles per voxel: at 0.25 the cosine is 1 at xr = 0 and -1
                // at xr = 2. The centre weight is always 1.
                weights[(i + hx) + sx * ((j + hy) + sy * (k + hz))] =
                    std::exp(-0.5 * (a * a + b * b + t * t)) * std::cos(twoPi * GaborFrequency * xr);
            }
    VPG_FILTER kernel(weights.data(), static_cast<short>(sx), static_cast<short>(sy), static_cast<short>(sz));
    return ApplyFilter(&kernel, 1, 0) != 0;
}

// Maps a local contrast to a new one for EnhancedVolume. Results may exceed 1, as in ln(10 * 1 +
// 1) = 2.4 for function 2 with a = 10, and the caller caps them. An unknown function gives
// contrast 0, which turns the voxel into its local mean.
double VPG_FILTER_PROCESSING::ApplyFunction3D(double c) const {
    const double a = EnhanceParameter1, b = EnhanceParameter2;
    switch (EnhanceFunction) {
        case 1: return 1.0 - std::exp(-a * c);
        case 2: return std::log(a * c + 1.0);
        case 3: return std::tanh(a * c);
        case 4: return std::pow(c, b / a);
        // An exponent b / a below 1 raises contrasts between 0 and 1: with 0.5, a contrast of 0.25
        // becomes 0.5.
        default: return 0.0;
    }
}

// Averages the in-plane diagonal neighbours in the voxel's slice and the slices above and below,
// rounded down. That makes 12 values inside the volume and 2 at a corner of a larger one. Returns
// null for a null array, a size below 1 or failed allocation; the caller owns the result.
std::unique_ptr<int[]> VPG_FILTER_PROCESSING::MidGreyOfVolume(const int* values, int sx, int sy,
                                                              int sz) const {
    if (values == nullptr || sx <= 0 || sy <= 0 || sz <= 0) return nullptr;
    std::unique_ptr<int[]> mid(new (std::nothrow) int[static_cast<size_t>(sx) * sy * sz]);
    if (!mid) return nullptr;
    for (long z = 0; z < sz; ++z)
        for (long y = 0; y < sy; ++y)
            for (long x = 0; x < sx; ++x) {
                int64_t sum = 0;
                int count = 0;
                for (long dz = -1; dz <= 1; ++dz) {
                    if (z + dz < 0 || z + dz >= sz) continue;
                    for (long dy : {-1L, 1L})
                        for (long dx : {-1L, 1L}) {
                            if (y + dy < 0 || y + dy >= sy || x + dx < 0 || x + dx >= sx) continue;
                            sum += values[(static_cast<size_t>(z + dz) * sy + (y + dy)) * sx + (x + dx)];
                            ++count;
                        }
                }
                const size_t i = (static_cast<size_t>(z) * sy + y) * sx + x;
                // Without a diagonal neighbour (a volume one voxel wide) the voxel is its own mid-grey.
                mid[i] =
                    count == 0 ? values[i] : static_cast<int>(std::floor(static_cast<double>(sum) / count));
            }
    return mid;
}

namespace {

// Sums over the window [c - w, c + w] cut at the faces, along one axis of the volume, in place.
void ClippedBoxSum(std::vector<int64_t>& a, long X, long Y, long Z, int axis, long w) {
    const long n = axis == 0 ? X : axis == 1 ? Y : Z;
    const size_t step = axis == 0 ? 1 : axis == 1 ? static_cast<size_t>(X) : static_cast<size_t>(X) * Y;
    std::vector<int64_t> prefix(static_cast<size_t>(n) + 1);
    const long lines = X * Y * Z / n;
    for (long l = 0; l < lines; ++l) {
        size_t base;
        if (axis == 0)
            base = static_cast<size_t>(l) * X;
        else if (axis == 1)
            base = static_cast<size_t>(l / X) * X * Y + l % X;
        else
            base = static_cast<size_t>(l);
        prefix[0] = 0;
        // The prefix covers the whole line before any cell is overwritten, which is what allows
        // working in place.
        for (long i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + a[base + i * step];
        for (long i = 0; i < n; ++i) {
            const long from = std::max(0L, i - w), to = std::min(n - 1, i + w);
            a[base + i * step] = prefix[to + 1] - prefix[from];
        }
    }
}

}  // namespace

// Raises or lowers each voxel's contrast against a local mean E in which voxels that differ from
// their mid-grey weigh more. The input is copied to values first, so the output may be the same
// volume.
int VPG_FILTER_PROCESSING::EnhancedVolume() {
    if (VolOut == nullptr) {
        Vpg_Message("image de sortie non allouée");
        return 0;
    }
    if (!Vpg_HasVoxels(VolIn) || !Vpg_HasVoxels(VolOut)) return 0;
    if (!OutputFits()) return 0;
    const long X = VolIn->data->GetXSize(), Y = VolIn->data->GetYSize(), Z = VolIn->data->GetZSize();
    const size_t N = VolIn->data->GetNbOfVoxels();
    // A negative half-width counts as 0, a window of just the voxel.
    const long w = std::max(0, EnhanceHalfWidth);
    std::vector<int> values;
    std::vector<int64_t> s1, s2;
    try {
        values.assign(VolIn->data->GetIDataAddress(), VolIn->data->GetIDataAddress() + N);
        s1.resize(N);
        s2.resize(N);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    std::unique_ptr<int[]> mid = MidGreyOfVolume(values.data(), int(X), int(Y), int(Z));
    if (!mid) return 0;
    for (size_t i = 0; i < N; ++i) {
        const int64_t d = std::abs(static_cast<int64_t>(values[i]) - mid[i]);
        // s1 collects value times weight and s2 the weight alone; after the box sums, their
        // quotient is the weighted mean.
        s1[i] = values[i] * d;
        s2[i] = d;
    }
    for (int axis = 0; axis < 3; ++axis) {
        ClippedBoxSum(s1, X, Y, Z, axis, w);
        ClippedBoxSum(s2, X, Y, Z, axis, w);
    }
    int16_t* out = VolOut->data->GetIDataAddress();
    TSTD_WAIT_BAR bar;
    bar.SetTitle("Réhaussement du contraste");
    bar.SetNbOfSteps(static_cast<int>(Z));
    const size_t plane = static_cast<size_t>(X) * Y;
    for (long z = 0; z < Z; ++z) {
        bar.Step("  ");
        for (size_t i = z * plane; i < (z + 1) * plane; ++i) {
            const int v = values[i];
            // A weight sum of 0 would make the division below impossible, so such voxels are
            // copied, and so are zeros.
            if (s2[i] == 0 || v == 0) {
                out[i] = static_cast<int16_t>(v);
                continue;
            }
            const double E = static_cast<double>(s1[i]) / static_cast<double>(s2[i]);
            // For non-negative values this lies between 0 and 1: v = 110 and E = 90 give 20 / 200
            // = 0.1.
            const double C = v > E ? (v - E) / (v + E) : (E - v) / (v + E);
            double Cp = ApplyFunction3D(C);
            // Above 1 the factor 1 - Cp would turn negative and flip the sign of the result.
            if (Cp > 1.0) Cp = 1.0;
            // Solves the contrast formula for v with Cp in place of C. If 0.1 is mapped to 0.2, v
            // = 110 over E = 90 becomes 90 * 1.2 / 0.8 = 135, while v = 90 under E = 110 becomes
            // 110 * 0.8 / 1.2 = 73.3, stored as 74.
            const double r = v > E ? E * (1.0 + Cp) / (1.0 - Cp) : E * (1.0 - Cp) / (1.0 + Cp);
            // Also catches the infinite quotient that Cp = 1 produces for a voxel above a positive
            // E.
            out[i] = r >= 255.0 ? int16_t{255} : Vol_ValueToVoxel(std::ceil(r));
        }
    }
    return 1;
}
