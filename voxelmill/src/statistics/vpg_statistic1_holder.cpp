// Local Hölder coefficients (code 305) and the local multifractal spectrum (code 306) of
// VPG_STATISTIC1.
#include <Maths/mth_fft.h>
#include <StdForms/std_wait_bar.h>
#include <Voxelmill/vpg_statistic1.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

namespace {

const char* const kNoInput = "Erreur, pas de volume d'entrée!";

// The z / x voxel size ratio of the input's header; 0 when it cannot scale a window.
double ZRatio(const VOL_STRUCT* v) {
    // A zero x size gives an infinite or undefined quotient, which the last line turns into 0;
    // ComputeOfAlphaLocal and NormalisedForHolder take 0 as a reason to refuse. Voxels of 2.0
    // along z and 0.5 along x give 4.
    if (v == nullptr || v->GetHeaderAddress() == nullptr) return 0.0;
    const double r = v->GetZVoxelSize() / v->GetXVoxelSize();
    return std::isfinite(r) && r > 0.0 ? r : 0.0;
}

}  // namespace

// For each voxel, measures windows of growing odd width and returns the absolute slope of the
// logarithm of the measure against the logarithm of the width. HolderMesure picks the measure: 1
// the maximum, 2 the sum, 3 the minimum. Voxels outside the mask keep the 0 the array starts with.
std::unique_ptr<double[]> VPG_STATISTIC1::ComputeOfAlphaLocal(const double* data, int X, int Y, int Z,
                                                              VOL_STRUCT* voi) {
    const double ratio = ZRatio(VolIn);
    // A box size of at least 3 guarantees the widths 1 and 3, the two points a slope needs.
    if (data == nullptr || X < 1 || Y < 1 || Z < 1 || FDSizeBox < 3 || HolderMesure < 1 || HolderMesure > 3 ||
        ratio == 0.0)
        return nullptr;
    const size_t count = static_cast<size_t>(X) * Y * Z;
    if (voi != nullptr && (!Vpg_HasVoxels(voi) || voi->data->GetNbOfVoxels() != count)) return nullptr;
    const int16_t* mask = voi != nullptr ? voi->data->GetIDataAddress() : nullptr;
    auto alpha = std::make_unique<double[]>(count);
    // The widths and their half-extents, the same for every voxel.
    std::vector<int> half, halfZ;
    std::vector<double> logWidth;
    for (int r = 1; r <= FDSizeBox; r += 2) {
        half.push_back(r / 2);
        // The z extent shrinks as the voxels get taller, and it also depends on the mask: width 5
        // at ratio 2 gives 1 slice to each side with a mask and 2 without.
        const double hz = voi != nullptr ? std::floor(r / (2.0 * ratio)) : std::floor(r / ratio);
        // Capped at Z before the conversion, because a very small ratio can give a quotient too
        // large for an int.
        halfZ.push_back(static_cast<int>(std::min(hz, static_cast<double>(Z))));
        logWidth.push_back(std::log(static_cast<double>(r)));
    }
    const size_t widths = half.size();
    std::vector<double> logMeasure(widths);
    TSTD_WAIT_BAR bar;
    bar.SetTitle("Calcul des coeff. de Hölder pour chaque voxel");
    bar.SetProgressBarVisible(true);
    bar.SetNbOfSteps(Z);
    const size_t sy = static_cast<size_t>(X), sz = static_cast<size_t>(X) * Y;
    size_t i = 0;
    for (int z = 0; z < Z; ++z) {
        bar.Step("  ");
        for (int y = 0; y < Y; ++y)
            for (int x = 0; x < X; ++x, ++i) {
                if (mask != nullptr && mask[i] != VPG_OBJECT) continue;
                bool zero = false;
                for (size_t k = 0; k < widths && !zero; ++k) {
                    const int h = half[k], hz = halfZ[k];
                    // The window is cut off at the volume's faces: for x = 1, h = 3 and X = 10 it
                    // runs from 0 to 4. Taking the smaller distance first also keeps the sums from
                    // overflowing.
                    const int x0 = x - std::min(x, h), x1 = x + std::min(h, X - 1 - x);
                    const int y0 = y - std::min(y, h), y1 = y + std::min(h, Y - 1 - y);
                    const int z0 = z - std::min(z, hz), z1 = z + std::min(hz, Z - 1 - z);
                    // The minimum needs a start above the data, which lie at or below 1 once
                    // divided by their maximum. The maximum and the sum start at 0, so a window
                    // without positive values ends in the zero case below.
                    double measure = HolderMesure == 3 ? 10000.0 : 0.0;
                    for (int c = z0; c <= z1; ++c)
                        for (int b = y0; b <= y1; ++b) {
                            const double* row = data + c * sz + b * sy;
                            if (HolderMesure == 1)
                                for (int a = x0; a <= x1; ++a) measure = std::max(measure, row[a]);
                            else if (HolderMesure == 2)
                                for (int a = x0; a <= x1; ++a) measure += row[a];
                            else
                                for (int a = x0; a <= x1; ++a) measure = std::min(measure, row[a]);
                        }
                    // A measure of 0 or less has no logarithm: the coefficient is 0.
                    if (measure <= 0.0)
                        zero = true;
                    else
                        logMeasure[k] = std::log(measure);
                }
                alpha[i] =
                    zero ? 0.0
                         : std::fabs(Mth_Pente(logWidth.data(), logMeasure.data(), static_cast<int>(widths)));
            }
    }
    return alpha;
}

// Divides the levels by their maximum, so that 50 under a maximum of 200 becomes 0.25. It also
// checks the settings used by the later steps, so QuantiseHolder can divide by NbIntervalOfAlpha
// without a test of its own.
std::unique_ptr<double[]> VPG_STATISTIC1::NormalisedForHolder(VOL_STRUCT* voi) {
    if (!Vpg_HasVoxels(VolIn)) {
        Vpg_Message(kNoInput);
        return nullptr;
    }
    if (FDSizeBox < 3 || HolderMesure < 1 || HolderMesure > 3 || NbIntervalOfAlpha < 1 ||
        ZRatio(VolIn) == 0.0 || !Vpg_MaskFits(VolIn, voi))
        return nullptr;
    const VOL_DATA& d = *VolIn->data;
    const size_t count = d.GetNbOfVoxels();
    const int16_t* v = d.GetIDataAddress();
    const int16_t* mask = voi != nullptr ? voi->data->GetIDataAddress() : nullptr;
    double maximum = d.GetMax();
    if (mask != nullptr) {
        // If the mask selects no voxel this start value remains, and the test below refuses the
        // input.
        maximum = -1000.0;
        for (size_t i = 0; i < count; ++i)
            if (mask[i] == VPG_OBJECT) maximum = std::max(maximum, static_cast<double>(v[i]));
    }
    // A maximum of 0 or less cannot normalise.
    if (!(maximum > 0.0)) return nullptr;
    auto data = std::make_unique<double[]>(count);
    // Voxels outside the mask become 0. Near the mask's border they add nothing to a sum, but they
    // pull a minimum down to 0 and thereby the coefficient as well.
    for (size_t i = 0; i < count; ++i)
        data[i] = mask == nullptr || mask[i] == VPG_OBJECT ? v[i] / maximum : 0.0;
    return data;
}

// Replaces every coefficient by the lower edge of its interval, stores the result in Holder and
// returns the edges. Needs an input volume and at least one selected voxel, both ensured by
// NormalisedForHolder.
std::vector<double> VPG_STATISTIC1::QuantiseHolder(const double* alpha, VOL_STRUCT* voi,
                                                   std::vector<int>* interval) {
    const size_t count = VolIn->data->GetNbOfVoxels();
    const int16_t* mask = voi != nullptr ? voi->data->GetIDataAddress() : nullptr;
    double hi = -10000.0, lo = 100000.0;
    for (size_t i = 0; i < count; ++i) {
        if (mask != nullptr && mask[i] != VPG_OBJECT) continue;
        hi = std::max(hi, alpha[i]);
        lo = std::min(lo, alpha[i]);
    }
    const int nb = NbIntervalOfAlpha;
    // Example: coefficients from 0 to 3 in 3 intervals give the edges 0, 1 and 2. A coefficient of
    // 1.4 becomes 1, and 3 itself falls into the last interval and becomes 2.
    const double step = (hi - lo) / nb;
    std::vector<double> edges(nb);
    for (int k = 0; k < nb; ++k) edges[k] = k * step + lo;
    std::shared_ptr<double[]> holder(new double[count]());
    // Voxels outside the mask are skipped below and keep the last interval as their number, while
    // their entry in holder stays 0.
    if (interval != nullptr) interval->assign(count, nb - 1);
    for (size_t i = 0; i < count; ++i) {
        if (mask != nullptr && mask[i] != VPG_OBJECT) continue;
        // The first interval [edge, edge + step) holding alpha; only the neighbours of its
        // computed place can, and the one on the upper bound falls into the last.
        int found = nb - 1;
        // When all coefficients are equal the step is 0 and every edge has the same value, so the
        // last interval serves and the division is avoided.
        if (step > 0.0) {
            const double guess = std::floor((alpha[i] - lo) / step);
            const int k0 = static_cast<int>(std::clamp(guess, 0.0, static_cast<double>(nb - 1)));
            // Rounding in the division can put the guess one interval off near an edge, so the
            // neighbours are tested against the edges themselves.
            for (int k = std::max(0, k0 - 1); k <= std::min(nb - 1, k0 + 1); ++k)
                if (edges[k] <= alpha[i] && alpha[i] < edges[k] + step) {
                    found = k;
                    break;
                }
        }
        // The edge is copied unchanged because ComputeOfFLocal finds a voxel's interval by exact
        // equality; recomputing the value here could break that match.
        holder[i] = edges[found];
        if (interval != nullptr) (*interval)[i] = found;
    }
    Holder = std::move(holder);
    return edges;
}

bool VPG_STATISTIC1::ComputeOfHolderLocalCoeff() {
    // Cleared first, so that a failure does not leave the coefficients of an earlier run.
    Holder.reset();
    const std::unique_ptr<double[]> data = NormalisedForHolder(Voi);
    if (!data) return false;
    const VOL_DATA& d = *VolIn->data;
    const std::unique_ptr<double[]> alpha =
        ComputeOfAlphaLocal(data.get(), static_cast<int>(d.GetXSize()), static_cast<int>(d.GetYSize()),
                            static_cast<int>(d.GetZSize()), Voi);
    if (!alpha) return false;
    QuantiseHolder(alpha.get(), Voi, nullptr);
    return true;
}

// Gives every voxel the box-counting slope of the interval its coefficient belongs to. The whole
// volume is used: null is passed for the mask at each step, whatever Voi holds.
bool VPG_STATISTIC1::ComputeOfLocalMultifractalSpectrum() {
    Falpha.reset();
    Holder.reset();
    const std::unique_ptr<double[]> data = NormalisedForHolder(nullptr);
    if (!data) return false;
    const VOL_DATA& d = *VolIn->data;
    const int X = static_cast<int>(d.GetXSize()), Y = static_cast<int>(d.GetYSize()),
              Z = static_cast<int>(d.GetZSize());
    const std::unique_ptr<double[]> alpha = ComputeOfAlphaLocal(data.get(), X, Y, Z, nullptr);
    if (!alpha) return false;
    std::vector<int> interval;
    const std::vector<double> edges = QuantiseHolder(alpha.get(), nullptr, &interval);
    const int nb = NbIntervalOfAlpha;
    const double sizes[6] = {2, 4, 8, 16, 32, 64};
    // Reads Holder, so it has to follow QuantiseHolder. If it fails, Holder stays filled while
    // Falpha stays empty.
    const MTH_MATRIX counts = ComputeOfFLocal(Holder.get(), edges.data(), X, Y, Z, sizes, 6, nb);
    if (!counts.IsAllocated()) return false;
    std::vector<double> logInverse(6);
    // With the negated logarithm of the size as abscissa, counts that fall as boxes grow give a
    // positive slope: 400 boxes of size 2 and 100 of size 4 give log 4 / log 2 = 2.
    for (int j = 0; j < 6; ++j) logInverse[j] = -std::log(sizes[j]);
    std::vector<double> f(nb), logCount(6);
    for (int k = 0; k < nb; ++k) {
        for (int j = 0; j < 6; ++j) {
            const double c = counts.Get(j, k);
            // An empty count has no logarithm and is entered as 0, the same as a count of one box.
            logCount[j] = c > 0.0 ? std::log(c) : 0.0;
        }
        f[k] = Mth_Pente(logInverse, logCount);
    }
    const size_t count = d.GetNbOfVoxels();
    std::shared_ptr<double[]> spectrum(new double[count]);
    for (size_t i = 0; i < count; ++i) spectrum[i] = f[interval[i]];
    Falpha = std::move(spectrum);
    return true;
}

// Returns a matrix with one row per box size and one column per interval; each entry is the number
// of boxes that hold at least one voxel equal to that interval's edge. Unusable arguments or a
// failed allocation give a matrix that is not allocated, which the caller tests.
MTH_MATRIX VPG_STATISTIC1::ComputeOfFLocal(const double* holder, const double* edges, int X, int Y, int Z,
                                           const double* sizes, int nbSizes, int nbIntervals) {
    if (holder == nullptr || edges == nullptr || sizes == nullptr || nbSizes < 1 || nbIntervals < 1 ||
        X < 1 || Y < 1 || Z < 1)
        return MTH_MATRIX();
    MTH_MATRIX counts(nbSizes, nbIntervals, 0);
    if (!counts.IsAllocated()) return counts;
    counts.SetZero();
    const double ratio = ZRatio(VolIn);
    // Rounded half away from zero; a ratio under 0.5 would leave boxes without a z extent.
    const int rz = std::max(1, static_cast<int>(ratio >= 0 ? ratio + 0.5 : ratio - 0.5));
    // The intervals whose edge equals a value: edges sorted with their numbers, so that every
    // voxel finds them by a search rather than by a scan of the box per interval.
    std::vector<int> order(nbIntervals);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [edges](int a, int b) { return edges[a] < edges[b]; });
    std::vector<double> sorted(nbIntervals);
    for (int k = 0; k < nbIntervals; ++k) sorted[k] = edges[order[k]];
    // Holds the number of the last box counted for each interval. Box numbers start at 0 and run
    // on across the sizes, so -1 means none yet and nothing has to be cleared between boxes.
    std::vector<int64_t> seen(nbIntervals, -1);
    double* c = counts.GetEDataAddress();
    TSTD_WAIT_BAR bar;
    bar.SetTitle("Calcul du spectre multifractal");
    bar.SetProgressBarVisible(true);
    bar.SetNbOfSteps(nbSizes);
    int64_t box = 0;
    const size_t sy = static_cast<size_t>(X), sz = static_cast<size_t>(X) * Y;
    for (int j = 0; j < nbSizes; ++j) {
        bar.Step("  ");
        // A size below 1 has no box.
        if (!(sizes[j] >= 1.0) || sizes[j] > 1e9) continue;
        const int s = static_cast<int>(sizes[j]);
        const int szExtent = s / rz;
        // Along x and y only whole boxes are visited: X = 10 with size 4 gives the origins 0 and
        // 4, and columns 8 and 9 belong to no box. A size larger than X or Y leaves its row at 0.
        for (int z0 = 0; z0 < Z - szExtent; z0 += s)
            for (int y0 = 0; y0 < Y - s + 1; y0 += s)
                for (int x0 = 0; x0 < X - s + 1; x0 += s, ++box) {
                    const int z1 = std::min(z0 + szExtent, Z - 1), y1 = std::min(y0 + s - 1, Y - 1),
                              x1 = std::min(x0 + s - 1, X - 1);
                    for (int z = z0; z <= z1; ++z)
                        for (int y = y0; y <= y1; ++y) {
                            const double* row = holder + z * sz + y * sy;
                            for (int x = x0; x <= x1; ++x) {
                                // Several edges can be equal, as when all coefficients were the
                                // same; the voxel then counts for each of those intervals. A value
                                // equal to no edge gives an empty range.
                                const auto range = std::equal_range(sorted.begin(), sorted.end(), row[x]);
                                for (auto it = range.first; it != range.second; ++it) {
                                    const int k = order[static_cast<size_t>(it - sorted.begin())];
                                    // A box counts once per interval, however many of its voxels
                                    // match.
                                    if (seen[k] == box) continue;
                                    seen[k] = box;
                                    c[static_cast<size_t>(j) * nbIntervals + k] += 1.0;
                                }
                            }
                        }
                }
    }
    return counts;
}
