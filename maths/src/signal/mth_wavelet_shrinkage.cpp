// MTH_WAVELET_DENOISING: likelihood and prior ratio tables, shrink factors, denoising of one band.
#include <Maths/mth_wavelet.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace {

// Bins of the ratio histograms are 4 wide; fewer usable bins than this give no estimate.
constexpr int kBinWidth = 4;
// Five centres need M / 4 + 1 >= 5, so a band whose largest magnitude is 15 or less gets no table.
constexpr int kMinUsableBins = 5;
// Largest band magnitude for which tables are built: beyond it the tables (one entry per integer
// value) would be huge, and such a band is not a normalised image's.
constexpr double kMaxTableBound = 1e7;

// M = the smallest integer not below the band's largest magnitude; false when not finite or too large.
bool TableBound(const MTH_MATRIX& band, int& M) {
    double largest = 0.0;
    const int rows = band.GetNbRows();
    const int cols = band.GetNbCols();
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const double v = std::fabs(band.Get(r, c));
            // Tested before the comparison, which a NaN would fail and so pass unnoticed.
            if (!std::isfinite(v)) return false;
            if (v > largest) largest = v;
        }
    const double m = std::ceil(largest);
    // Checked before the cast, so the conversion to int stays defined.
    if (m > kMaxTableBound) return false;
    M = static_cast<int>(m);
    return true;
}

// Swaps the two classes. With entries of exactly 0.0 and 1.0 the difference is exact, which
// matters because the collecting methods compare with 1.0.
MTH_MATRIX Complement(const MTH_MATRIX& mask) {
    MTH_MATRIX out(mask.GetNbRows(), mask.GetNbCols(), MTH_TYPE_DOUBLE);
    if (!out.IsAllocated()) return out;
    for (int r = 0; r < mask.GetNbRows(); ++r)
        for (int c = 0; c < mask.GetNbCols(); ++c) out.Set(r, c, 1.0 - mask.Get(r, c));
    return out;
}

// The ratio table of the two classes' values F1 (signal) and F0 (noise) for magnitudes 0 .. M.
std::vector<double> RatioTable(const std::vector<double>& F1, const std::vector<double>& F0, int M,
                               bool discardFirstBin, bool& success) {
    // success turns true once the table is complete; the returns before that leave it false with
    // an empty table.
    success = false;
    std::vector<double> table;
    try {
        // M = 18 gives 18 / 4 + 1 = 5 centres, 0 to 16; the last bin is open above and takes the
        // values up to 18 as well.
        const int nb = M / kBinWidth + 1;
        std::vector<int> centres(static_cast<size_t>(nb));
        for (int i = 0; i < nb; ++i) centres[static_cast<size_t>(i)] = kBinWidth * i;
        std::vector<int> h1 = MTH_WAVELET_DENOISING::Histogramme(F1, centres);
        std::vector<int> h0 = MTH_WAVELET_DENOISING::Histogramme(F0, centres);
        // The bin is cleared before the sums are taken, so dropped values do not weigh on the
        // densities of the other bins.
        if (discardFirstBin) {
            h1[0] = 0;
            h0[0] = 0;
        }
        double sum1 = 0.0, sum0 = 0.0;
        for (int v : h1) sum1 += v;
        for (int v : h0) sum0 += v;
        // A class without any value has no density.
        if (sum1 <= 0.0 || sum0 <= 0.0) return table;

        std::vector<int> u;
        std::vector<double> y;
        for (size_t i = 0; i < static_cast<size_t>(nb); ++i) {
            const double p1 = h1[i] / (kBinWidth * sum1);
            const double p0 = h0[i] / (kBinWidth * sum0);
            // A bin that is empty in either class would put log(0) into the fit. u and y stay
            // parallel, and u stays ascending.
            if (p1 != 0.0 && p0 != 0.0) {
                u.push_back(centres[i]);
                y.push_back(std::log(p1) - std::log(p0));
            }
        }
        const int K = static_cast<int>(u.size());
        if (K < kMinUsableBins) return table;
        // Split where the log ratio first becomes >= 0; a band where noise is more likely in every
        // usable bin has no split and no estimate.
        int j = 0;
        while (j < K && !(y[static_cast<size_t>(j)] >= 0.0)) ++j;
        if (j == K) return table;
        // The second line starts one bin before the split and leaves out the last third of the
        // bins. With K = 9 and j = 3, s is 2 and e is 6: the first line uses bins 0 to 3, the
        // second bins 2 to 5. If the split comes so late that e <= s, as with K = 6 and j = 5, the
        // second line runs to the last bin.
        const int s = j >= 2 ? j - 1 : 0;
        int e = static_cast<int>(std::lround(2.0 * K / 3.0));
        if (e <= s) e = K;

        table.resize(static_cast<size_t>(M) + 1);
        // One line serves all bins when there is no noise-dominated start, or when the second line
        // would have a single point: K = 6 and j = 4 give s = 3 and e = 4.
        if (j == 0 || e - s < 2) {
            const std::vector<double> line = MTH_WAVELET_DENOISING::PolynomeFitting(u, y, 1);
            if (line.size() != 2) {
                table.clear();
                return table;
            }
            // The line was fitted to log ratios, so exp turns it back into a ratio. It may
            // overflow to infinity, which AdaptEnergy handles.
            for (int m = 0; m <= M; ++m) table[static_cast<size_t>(m)] = std::exp(line[0] * m + line[1]);
        } else {
            const std::vector<double> line1 =
                MTH_WAVELET_DENOISING::PolynomeFitting(std::vector<int>(u.begin(), u.begin() + j + 1),
                                                       std::vector<double>(y.begin(), y.begin() + j + 1), 1);
            const std::vector<double> line2 =
                MTH_WAVELET_DENOISING::PolynomeFitting(std::vector<int>(u.begin() + s, u.begin() + e),
                                                       std::vector<double>(y.begin() + s, y.begin() + e), 1);
            if (line1.size() != 2 || line2.size() != 2) {
                table.clear();
                return table;
            }
            // T is a magnitude, not a bin index: with centres 0, 4, 8, 12 and j = 3, entries 0 to
            // 12 follow the first line and those from 13 the second.
            const int T = u[static_cast<size_t>(j)];
            for (int m = 0; m <= M; ++m)
                table[static_cast<size_t>(m)] =
                    m <= T ? std::exp(line1[0] * m + line1[1]) : std::exp(line2[0] * m + line2[1]);
        }
        success = true;
    } catch (const std::bad_alloc&) {
        table.clear();
        success = false;
    }
    return table;
}

bool SameSize(const MTH_MATRIX& a, const MTH_MATRIX& b) {
    return a.IsAllocated() && b.IsAllocated() && a.GetNbRows() == b.GetNbRows() &&
           a.GetNbCols() == b.GetNbCols();
}

}  // namespace

// Entry m estimates how much more likely magnitude m is among the marked samples than among the
// others.
std::vector<double> MTH_WAVELET_DENOISING::ApproxLikelihoodRatio(const MTH_MATRIX& mask,
                                                                 const MTH_MATRIX& band, bool& success) {
    success = false;
    int M = 0;
    if (!SameSize(mask, band) || !TableBound(band, M)) return {};
    const MTH_MATRIX noise = Complement(mask);
    if (!noise.IsAllocated()) return {};
    return RatioTable(MagSectorRow(mask, band), MagSectorRow(noise, band), M, false, success);
}

// Same estimate for the neighbourhood activity instead of the magnitude. The table still ends at
// the band's own M, though a strong parent can push activities beyond it; these are counted in the
// last bin.
std::vector<double> MTH_WAVELET_DENOISING::ApproxPriorRatio(const MTH_MATRIX& mask, const MTH_MATRIX& band,
                                                            const MTH_MATRIX& parent, int windowSize,
                                                            bool& success) {
    success = false;
    int M = 0;
    if (windowSize < 1 || !SameSize(mask, band) || !SameSize(parent, band) || !TableBound(band, M)) return {};
    const MTH_MATRIX noise = Complement(mask);
    if (!noise.IsAllocated()) return {};
    // An even size acts like the next smaller odd one: 5 gives h = 2, while 4 gives h = 1, a 3 x 3
    // window.
    const int h = (windowSize - 1) / 2;
    const int rows = band.GetNbRows();
    const int cols = band.GetNbCols();
    return RatioTable(NeighbEn_sector(mask, band, parent, h, rows, cols),
                      NeighbEn_sector(noise, band, parent, h, rows, cols), M, true, success);
}

// Computes one factor from 0 to 1 per sample, the share xq / (xq + 1) of signal odds xq. An xi
// entry of 2, a prior of 0.25 and an eta entry of 6 give xq = 3 and a factor of 0.75. shrink is
// replaced on success alone.
bool MTH_WAVELET_DENOISING::AdaptEnergy(const MTH_MATRIX& band, const MTH_MATRIX& parent,
                                        std::vector<double>& shrink, const std::vector<double>& xi,
                                        const std::vector<double>& eta, double priorRatio, int windowSize) {
    if (xi.empty() || eta.empty() || windowSize < 1 || !SameSize(band, parent)) return false;
    const int R = band.GetNbRows();
    const int C = band.GetNbCols();
    const int h = (windowSize - 1) / 2;
    std::vector<double> out;
    try {
        out.resize(static_cast<size_t>(R) * static_cast<size_t>(C));
    } catch (const std::bad_alloc&) {
        return false;
    }
    const double lastXi = static_cast<double>(xi.size() - 1);
    const double lastEta = static_cast<double>(eta.size() - 1);
    for (int r0 = 0; r0 < R; ++r0) {
        // The window is clipped at the borders: with R = 8 and h = 2, row 0 uses rows 0 to 2 and
        // row 7 uses rows 5 to 7.
        const int rFirst = r0 - std::min(r0, h);
        const int rLast = r0 >= R - h ? R - 1 : r0 + h;
        for (int c0 = 0; c0 < C; ++c0) {
            const int cFirst = c0 - std::min(c0, h);
            const int cLast = c0 >= C - h ? C - 1 : c0 + h;
            const double b = band.Get(r0, c0);
            const double magnitude = std::fabs(b);
            // A magnitude of 7.9 reads entry 7; magnitudes past the end of the table share its
            // last entry.
            const size_t m = magnitude < lastXi ? static_cast<size_t>(magnitude) : xi.size() - 1;
            const double x = xi[m];

            double S = 0.0;
            for (int i = rFirst; i <= rLast; ++i)
                for (int j = cFirst; j <= cLast; ++j) {
                    const double v = band.Get(i, j);
                    S += v * v;
                }
            // Counts the samples really in the window, 9 rather than 25 in a corner with h = 2, so
            // activities are not lowered at the borders.
            const double n =
                static_cast<double>(rLast - rFirst + 1) * static_cast<double>(cLast - cFirst + 1);
            const double p = parent.Get(r0, c0);
            double z = (S - b * b + p * p) / n;
            if (z < 0.0) z = 0.0;  // rounding only: the window without its centre is not negative
            const double activity = std::pow(z, 0.5);
            const size_t e = activity < lastEta ? static_cast<size_t>(activity) : eta.size() - 1;
            const double q = priorRatio * eta[e];
            const double xq = x * q;
            double f;
            // Infinity needs its own case because inf / (inf + 1) is NaN. A NaN product, such as 0
            // times infinity, removes the sample.
            if (std::isinf(xq))
                f = 1.0;  // overwhelming evidence of signal
            else if (std::isnan(xq))
                f = 0.0;
            else
                f = xq / (xq + 1.0);
            out[static_cast<size_t>(r0) * static_cast<size_t>(C) + static_cast<size_t>(c0)] = f;
        }
    }
    shrink = std::move(out);
    return true;
}

// Denoises one detail band in one of three ways: set to zero, copied unchanged, or scaled by the
// factors of AdaptEnergy. result and mask are replaced at the very end, after the last read of
// band and parent, and stay untouched when false is returned.
bool MTH_WAVELET_DENOISING::RemoveNoiseAdaptative(const MTH_MATRIX& band, const MTH_MATRIX& parent,
                                                  double sigma, MTH_MATRIX& result, MTH_MATRIX& mask) const {
    if (!SameSize(band, parent) || band.GetType() != MTH_TYPE_DOUBLE || parent.GetType() != MTH_TYPE_DOUBLE)
        return false;
    const int R = band.GetNbRows();
    const int C = band.GetNbCols();
    MTH_MATRIX product(R, C, MTH_TYPE_DOUBLE);
    MTH_MATRIX newMask(R, C, MTH_TYPE_DOUBLE);
    MTH_MATRIX out(R, C, MTH_TYPE_DOUBLE);
    if (!product.IsAllocated() || !newMask.IsAllocated() || !out.IsAllocated()) return false;
    for (int r = 0; r < R; ++r)
        for (int c = 0; c < C; ++c) product.Set(r, c, band.Get(r, c) * parent.Get(r, c));

    // The threshold is squared because it is compared with a product of two coefficients. If
    // thrFactor * sigma is 3, the product must reach 9: a band value of 2 with a parent of 5
    // counts as signal.
    const double t = (thrFactor * sigma) * (thrFactor * sigma);
    if (!InitMask(product, newMask, R, C, t, truncatedProduct)) return false;

    const double N = static_cast<double>(R) * static_cast<double>(C);
    double Ns = 0.0;
    double mu = 0.0;
    for (int r = 0; r < R; ++r)
        for (int c = 0; c < C; ++c) {
            const double m = newMask.Get(r, c);
            // The mask holds 0 or 1, so its sum is the number of signal samples. mu becomes the
            // largest magnitude in the noise class.
            Ns += m;
            if (m == 0.0) mu = std::max(mu, std::fabs(band.Get(r, c)));
        }
    // 16 marked samples out of 64 give 16 / 48 = 0.33. The value 100 avoids a division by zero
    // when all are marked; mu is then 0, so the band is copied and the value goes no further.
    const double prior = N > Ns ? Ns / (N - Ns) : 100.0;

    // In a 64 x 64 band a single marked sample already gives 1 / 4095 = 0.00024, so there just an
    // empty mask clears the band.
    if (prior < 0.0001) {
        out.SetZero();
    } else if (mu < 1.0) {
        out = band;
    } else {
        bool likelihoodOk = false, priorOk = false;
        const std::vector<double> xi = ApproxLikelihoodRatio(newMask, band, likelihoodOk);
        const std::vector<double> eta = ApproxPriorRatio(newMask, band, parent, windowSize, priorOk);
        std::vector<double> factors;
        if (likelihoodOk && priorOk && AdaptEnergy(band, parent, factors, xi, eta, prior, windowSize)) {
            for (int r = 0; r < R; ++r)
                for (int c = 0; c < C; ++c)
                    out.Set(r, c,
                            band.Get(r, c) * factors[static_cast<size_t>(r) * static_cast<size_t>(C) +
                                                     static_cast<size_t>(c)]);
        } else {
            // Without both tables the band passes unchanged. The prior table loses its first bin
            // and so needs six centres, which takes a largest magnitude above 19.
            out = band;
        }
    }
    result = std::move(out);
    mask = std::move(newMask);
    return true;
}
