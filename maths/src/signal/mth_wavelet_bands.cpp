// MTH_WAVELET_DENOISING: classification mask, magnitudes and neighbourhood activities of a band,
// histograms on fixed centres and the least-squares polynomial fit.
#include <Maths/mth_wavelet.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <new>

namespace {

// v truncated toward zero to a 32-bit int, saturated (NaN gives 0).
double TruncatedToInt(double v) {
    // NaN must be caught first: it fails both comparisons below and would reach the cast, which is
    // undefined for it.
    if (std::isnan(v)) return 0.0;
    if (v >= static_cast<double>(INT_MAX)) return static_cast<double>(INT_MAX);
    if (v <= static_cast<double>(INT_MIN)) return static_cast<double>(INT_MIN);
    // Truncation goes toward zero, so 2.9 gives 2 and -2.9 gives -2.
    return static_cast<double>(static_cast<int>(v));
}

bool Covers(const MTH_MATRIX& m, int rows, int cols) {
    return m.IsAllocated() && m.GetNbRows() >= rows && m.GetNbCols() >= cols;
}

}  // namespace

bool MTH_WAVELET_DENOISING::InitMask(const MTH_MATRIX& product, MTH_MATRIX& mask, int rows, int cols,
                                     double threshold, bool truncate) {
    if (rows < 0 || cols < 0 || !Covers(product, rows, cols)) return false;
    // The mask is written straight into its element array: it must be a double matrix of exactly
    // cols columns.
    if (!mask.IsAllocated() || mask.GetType() != MTH_TYPE_DOUBLE || mask.GetNbCols() != cols ||
        mask.GetNbRows() < rows)
        return false;
    // Rows of mask beyond the requested count keep their earlier values.
    double* out = mask.GetEDataAddress();
    const size_t C = static_cast<size_t>(cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const double i = truncate ? TruncatedToInt(product.Get(r, c)) : product.Get(r, c);
            out[static_cast<size_t>(r) * C + static_cast<size_t>(c)] = std::fabs(i) >= threshold ? 1.0 : 0.0;
        }
    return true;
}

// Collects the magnitudes of one class in row order. An empty list means either a failure or a
// class without samples; RatioTable gives no estimate in both cases.
std::vector<double> MTH_WAVELET_DENOISING::MagSectorRow(const MTH_MATRIX& mask, const MTH_MATRIX& band) {
    std::vector<double> list;
    if (!band.IsAllocated()) return list;
    const int rows = band.GetNbRows();
    const int cols = band.GetNbCols();
    if (!Covers(mask, rows, cols)) return list;
    try {
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                if (mask.Get(r, c) == 1.0) list.push_back(std::fabs(band.Get(r, c)));
    } catch (const std::bad_alloc&) {
        // A partial list would distort the histogram built from it, so none is returned.
        list.clear();
    }
    return list;
}

// For each marked sample, takes the root of the mean energy of its window, with the parent's
// sample in place of the centre. With h = 1, a band of 2 everywhere and a parent of 7, S is 36, z
// is (36 - 4 + 49) / 9 = 9 and the activity is 3.
std::vector<double> MTH_WAVELET_DENOISING::NeighbEn_sector(const MTH_MATRIX& mask, const MTH_MATRIX& band,
                                                           const MTH_MATRIX& parent, int h, int rows,
                                                           int cols) {
    std::vector<double> list;
    if (h < 0 || rows < 0 || cols < 0) return list;
    if (!Covers(band, rows, cols) || !Covers(mask, rows, cols) || !Covers(parent, rows, cols)) return list;
    const double N = static_cast<double>(2 * static_cast<long long>(h) + 1) *
                     static_cast<double>(2 * static_cast<long long>(h) + 1);
    try {
        // Samples closer than h to a border are skipped, as their window would leave the band.
        // AdaptEnergy clips the window there instead.
        for (int r = h; r < rows - h; ++r)
            for (int c = h; c < cols - h; ++c) {
                if (mask.Get(r, c) != 1.0) continue;
                double S = 0.0;
                for (int i = r - h; i <= r + h; ++i)
                    for (int j = c - h; j <= c + h; ++j) {
                        const double v = band.Get(i, j);
                        S += v * v;
                    }
                const double b = band.Get(r, c);
                const double p = parent.Get(r, c);
                double z = (S - b * b + p * p) / N;
                // The window minus its centre cannot be negative; rounding may say otherwise.
                if (z < 0.0) z = 0.0;
                list.push_back(std::pow(z, 0.5));
            }
    } catch (const std::bad_alloc&) {
        list.clear();
    }
    return list;
}

// Counts values by nearest centre. The centres must ascend, because the search below relies on
// sorted limits.
std::vector<int> MTH_WAVELET_DENOISING::Histogramme(const std::vector<double>& values,
                                                    const std::vector<int>& centres) {
    const size_t nb = centres.size();
    std::vector<int> counts(nb, 0);
    if (nb == 0) return counts;
    constexpr double kEps = 1e-13;
    if (nb == 1) {
        double smallest = std::numeric_limits<double>::infinity();
        for (double v : values)
            if (v < smallest) smallest = v;
        // With one centre, values at the lower of the centre and the smallest value are left out:
        // centre 0 with values 0, 3 and 5 counts 2.
        const double limit = std::min(static_cast<double>(centres[0]), smallest) + kEps;
        for (double v : values)
            if (v > limit) ++counts[0];
        return counts;
    }
    std::vector<double> upper(nb - 1);  // upper[k] = midpoint between centre k and k + 1, plus eps
    for (size_t k = 1; k < nb; ++k) {
        const double lo = centres[k - 1];
        const double hi = centres[k];
        // Centres 0, 4, 8 give limits just above 2 and 6, so 2.0 falls in bin 0, 2.5 in bin 1 and
        // 7 in bin 2.
        upper[k - 1] = lo + (hi - lo) * 0.5 + kEps;
    }
    for (double v : values) {
        if (!(v > -1e9)) continue;  // NaN and values at or below -1e9 fall in no bin
        // First bin whose upper limit holds v; the last bin is open above.
        const size_t k = static_cast<size_t>(std::lower_bound(upper.begin(), upper.end(), v) - upper.begin());
        ++counts[k];
    }
    return counts;
}

// Returns the coefficients from the highest power down, or an empty vector on failure. Degree 1
// through (0, 1), (4, 3), (8, 5) gives 0.5 and 1.
std::vector<double> MTH_WAVELET_DENOISING::PolynomeFitting(const std::vector<int>& x,
                                                           const std::vector<double>& y, int degree) {
    std::vector<double> p;
    if (degree < 0 || x.size() != y.size() || x.size() > static_cast<size_t>(INT_MAX)) return p;
    const int n = static_cast<int>(x.size());
    const int d1 = degree + 1;
    if (degree == INT_MAX || n < d1) return p;
    MTH_MATRIX V(n, d1, MTH_TYPE_DOUBLE);
    MTH_MATRIX Y(n, 1, MTH_TYPE_DOUBLE);
    if (!V.IsAllocated() || !Y.IsAllocated()) return p;
    for (int i = 0; i < n; ++i) {
        // Columns are filled from right to left, each being x times its right neighbour: x = 4
        // with degree 2 gives the row 16, 4, 1.
        V.Set(i, degree, 1.0);
        for (int j = degree - 1; j >= 0; --j)
            V.Set(i, j, static_cast<double>(x[static_cast<size_t>(i)]) * V.Get(i, j + 1));
        Y.Set(i, 0, y[static_cast<size_t>(i)]);
    }
    MTH_MATRIX Q, R;
    if (!V.QR(Q, R)) return p;
    // The fit needs just the first d1 columns of Q and the square top block of R, which can be
    // inverted.
    const MTH_MATRIX Qk = d1 != n ? Q.GetExtract(0, 0, n, d1) : Q;
    const MTH_MATRIX Rk = d1 != n ? R.GetExtract(0, 0, d1, d1) : R;
    if (!Qk.IsAllocated() || !Rk.IsAllocated()) return p;
    // Solves R p = Q^T y, which is the least-squares solution without forming V^T V.
    const MTH_MATRIX b = Qk.Transpose() * Y;
    const MTH_MATRIX Ri = Rk.Inverse();
    // If all x are equal, a line has no unique solution and R is singular, so the inverse is
    // checked before use.
    if (!b.IsAllocated() || !Ri.IsAllocated() || Ri.GetStatusError() != MTH_STATUS_OK) return p;
    const MTH_MATRIX coef = Ri * b;
    if (!coef.IsAllocated() || coef.GetNbRows() != d1) return p;
    p.resize(static_cast<size_t>(d1));
    for (int j = 0; j < d1; ++j) p[static_cast<size_t>(j)] = coef.Get(j, 0);
    return p;
}
