// MTH_MATRIX LU decomposition, linear systems, inverse and determinant.
#include <Maths/mth_matrix.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

namespace {

constexpr double kZeroPivot = 1e-19;        // stands in for an exactly zero pivot
constexpr double kFactorTolerance = 1e-10;  // diagonal product, solver given a factor
constexpr double kDetZero = 1e-9;
constexpr int kBlock = 48;  // panel width and column block: keeps the rows worked on in cache

size_t Idx(int r, int c, int n) {
    return static_cast<size_t>(r) * static_cast<size_t>(n) + static_cast<size_t>(c);
}

// y[c] -= coef[k] * (base + k * stride)[c] for k = k0 .. k1-1 in that order, c = c0 .. c1-1. Four
// rows are taken per pass, each subtraction still rounded in turn, so the result is that of the
// plain loop; y is loaded and stored once per four rows.
inline void SubtractRows(double* y, const double* coef, const double* base, size_t stride, int k0, int k1,
                         int c0, int c1) {
    int k = k0;
    for (; k + 4 <= k1; k += 4) {
        const double a0 = coef[k], a1 = coef[k + 1], a2 = coef[k + 2], a3 = coef[k + 3];
        const double* r0 = base + static_cast<size_t>(k) * stride;
        const double* r1 = r0 + stride;
        const double* r2 = r1 + stride;
        const double* r3 = r2 + stride;
        for (int c = c0; c < c1; ++c) y[c] = y[c] - a0 * r0[c] - a1 * r1[c] - a2 * r2[c] - a3 * r3[c];
    }
    for (; k < k1; ++k) {
        const double a = coef[k];
        const double* r = base + static_cast<size_t>(k) * stride;
        for (int c = c0; c < c1; ++c) y[c] -= a * r[c];
    }
}

// The elements of a matrix as doubles, row-major.
std::vector<double> ToDouble(const MTH_MATRIX& m) {
    const size_t n = static_cast<size_t>(m.GetNbRows()) * static_cast<size_t>(m.GetNbCols());
    if (m.GetType() == MTH_TYPE_DOUBLE)
        return std::vector<double>(m.GetEDataAddress(), m.GetEDataAddress() + n);
    std::vector<double> d(n);
    const float* f = m.GetFDataAddress();
    for (size_t i = 0; i < n; ++i) d[i] = static_cast<double>(f[i]);
    return d;
}

void FromDouble(const std::vector<double>& d, MTH_MATRIX& m) {
    if (m.GetType() == MTH_TYPE_DOUBLE) {
        std::copy(d.begin(), d.end(), m.GetEDataAddress());
    } else {
        float* f = m.GetFDataAddress();
        for (size_t i = 0; i < d.size(); ++i) f[i] = static_cast<float>(d[i]);
    }
}

struct Factorisation {
    int status = MTH_STATUS_OK;
    bool permStarted = false;      // perm was handed out
    bool negligiblePivot = false;  // some pivot is zero or rounding noise against its row
    int exchanges = 0;
};

// Crout's factorisation with implicit scaled partial pivoting, done in place on a (n x n, row-major).
// It is organised by panels: the panel's columns are factorised, the rows of U beside the panel are
// finished, and the trailing block is updated row by row. Every element still receives its updates
// a(i, c) -= a(i, k) a(k, c) in the order k = 0, 1, ..., exactly as the column-by-column method
// computes them, so the pivots and the factor are the same; only the memory traffic differs.
Factorisation Factorise(std::vector<double>& a, int n, std::vector<int>& perm, double epsilon) {
    Factorisation f;
    std::vector<double> scale(static_cast<size_t>(n));
    perm.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) perm[static_cast<size_t>(i)] = i;
    f.permStarted = true;
    for (int i = 0; i < n; ++i) {
        double big = 0.0;
        const double* row = &a[Idx(i, 0, n)];
        for (int j = 0; j < n; ++j) big = std::max(big, std::fabs(row[j]));
        if (big == 0.0) {
            f.status = MTH_STATUS_ZERO_ROW;
            return f;
        }
        scale[static_cast<size_t>(i)] = 1.0 / big;
    }
    const double negligible = epsilon * n;
    for (int j0 = 0; j0 < n; j0 += kBlock) {
        const int j1 = std::min(n, j0 + kBlock);
        // Panel: columns j0 .. j1-1 of rows j0 .. n-1.
        for (int j = j0; j < j1; ++j) {
            double big = 0.0;
            int imax = j;
            for (int i = j; i < n; ++i) {
                const double candidate = scale[static_cast<size_t>(i)] * std::fabs(a[Idx(i, j, n)]);
                if (candidate >= big) {
                    big = candidate;
                    imax = i;
                }
            }
            const double pivotScale = scale[static_cast<size_t>(imax)];
            if (imax != j) {
                std::swap_ranges(
                    a.begin() + static_cast<std::ptrdiff_t>(Idx(imax, 0, n)),
                    a.begin() + static_cast<std::ptrdiff_t>(Idx(imax, 0, n) + static_cast<size_t>(n)),
                    a.begin() + static_cast<std::ptrdiff_t>(Idx(j, 0, n)));
                scale[static_cast<size_t>(imax)] = scale[static_cast<size_t>(j)];
                std::swap(perm[static_cast<size_t>(j)], perm[static_cast<size_t>(imax)]);
                ++f.exchanges;
            }
            double& pivot = a[Idx(j, j, n)];
            if (pivot == 0.0) pivot = kZeroPivot;
            if (!(std::fabs(pivot) * pivotScale > negligible)) f.negligiblePivot = true;
            const double dum = 1.0 / pivot;
            const double* rj = &a[Idx(j, 0, n)];
            for (int i = j + 1; i < n; ++i) {
                double* ri = &a[Idx(i, 0, n)];
                ri[j] *= dum;
                const double l = ri[j];
                for (int c = j + 1; c < j1; ++c) ri[c] -= l * rj[c];
            }
        }
        if (j1 == n) break;
        // Rows of U beside the panel: forward substitution with the panel's unit lower triangle.
        for (int r = j0 + 1; r < j1; ++r) {
            double* rr = &a[Idx(r, 0, n)];
            SubtractRows(rr, rr, a.data(), static_cast<size_t>(n), j0, r, j1, n);
        }
        // Trailing block.
        for (int i = j1; i < n; ++i) {
            double* ri = &a[Idx(i, 0, n)];
            SubtractRows(ri, ri, a.data(), static_cast<size_t>(n), j0, j1, j1, n);
        }
    }
    return f;
}

// Solves with a factor f (n x n) and a permutation into x (n x m, row-major, caller's storage): x
// gets the rows of b in perm's order, then forward substitution with the unit lower triangle and
// back substitution with U. Rows are worked on whole, in column blocks, so every inner loop is
// contiguous. With b NULL the right-hand side is the identity (m = n): row k of the forward result
// is then zero beyond column perm-position of k's own one, which the forward pass skips (the skipped
// terms are exact zeros); `row` is n doubles of scratch for that case.
void Substitute(const double* f, int n, const std::vector<int>& perm, const double* b, int m, double* x,
                std::vector<double>& row) {
    const size_t stride = static_cast<size_t>(m);
    if (b != nullptr) {
        for (int i = 0; i < n; ++i) {
            const double* src = b + Idx(perm[static_cast<size_t>(i)], 0, m);
            std::copy(src, src + m, x + Idx(i, 0, m));
        }
        for (int i = 1; i < n; ++i) SubtractRows(x + Idx(i, 0, m), f + Idx(i, 0, n), x, stride, 0, i, 0, m);
    } else {
        // Forward pass on the identity in the factor's row order: L Y' = I with Y' lower triangular;
        // column c of Y' is column perm[c] of the forward result. Y' is built in x, each row read
        // only up to its diagonal, so nothing beyond needs clearing.
        for (int i = 0; i < n; ++i) {
            double* yi = x + Idx(i, 0, m);
            std::fill(yi, yi + i, 0.0);
            yi[i] = 1.0;
            // Row k of Y' is zero beyond column k, so row i only needs columns 0 .. i-1 of each.
            const double* fi = f + Idx(i, 0, n);
            int k = 0;
            for (; k + 4 <= i; k += 4) {
                const double a0 = fi[k], a1 = fi[k + 1], a2 = fi[k + 2], a3 = fi[k + 3];
                const double* r0 = x + Idx(k, 0, m);
                const double* r1 = r0 + stride;
                const double* r2 = r1 + stride;
                const double* r3 = r2 + stride;
                // Columns beyond a row's own diagonal hold zeros: the same values result.
                for (int c = 0; c < k + 1; ++c)
                    yi[c] = yi[c] - a0 * r0[c] - a1 * r1[c] - a2 * r2[c] - a3 * r3[c];
                for (int c = k + 1; c < k + 2; ++c) yi[c] = yi[c] - a1 * r1[c] - a2 * r2[c] - a3 * r3[c];
                for (int c = k + 2; c < k + 3; ++c) yi[c] = yi[c] - a2 * r2[c] - a3 * r3[c];
                for (int c = k + 3; c < k + 4; ++c) yi[c] = yi[c] - a3 * r3[c];
            }
            for (; k < i; ++k) {
                const double a = fi[k];
                const double* r = x + Idx(k, 0, m);
                for (int c = 0; c <= k; ++c) yi[c] -= a * r[c];
            }
        }
        // Columns back to the identity's order, row by row in place.
        row.resize(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            double* xi = x + Idx(i, 0, m);
            std::copy(xi, xi + i + 1, row.begin());
            std::fill(xi, xi + m, 0.0);
            for (int c = 0; c <= i; ++c) xi[perm[static_cast<size_t>(c)]] = row[static_cast<size_t>(c)];
        }
    }
    const int block = 256;
    for (int c0 = 0; c0 < m; c0 += block) {
        const int c1 = std::min(m, c0 + block);
        for (int i = n - 1; i >= 0; --i) {
            double* xi = x + Idx(i, 0, m);
            const double* fi = f + Idx(i, 0, n);
            SubtractRows(xi, fi, x, stride, i + 1, n, c0, c1);
            const double d = fi[i];
            for (int c = c0; c < c1; ++c) xi[c] /= d;
        }
    }
}

// Runs Substitute into the storage of a new n x m matrix of the given type: directly for doubles,
// through one double work array for floats.
MTH_MATRIX SubstituteInto(const double* f, int n, const std::vector<int>& perm, const double* b, int m,
                          int type) {
    MTH_MATRIX r(n, m, type);
    if (!r.IsAllocated()) return r;
    std::vector<double> row;
    if (type == MTH_TYPE_DOUBLE) {
        Substitute(f, n, perm, b, m, r.GetEDataAddress(), row);
    } else {
        std::vector<double> x(static_cast<size_t>(n) * static_cast<size_t>(m));
        Substitute(f, n, perm, b, m, x.data(), row);
        FromDouble(x, r);
    }
    return r;
}

bool IsPermutation(const std::vector<int>& perm, int n) {
    if (perm.size() != static_cast<size_t>(n)) return false;
    std::vector<char> seen(static_cast<size_t>(n), 0);
    for (int p : perm) {
        if (p < 0 || p >= n || seen[static_cast<size_t>(p)]) return false;
        seen[static_cast<size_t>(p)] = 1;
    }
    return true;
}

double DiagonalProduct(const std::vector<double>& f, int n) {
    double p = 1.0;
    for (int i = 0; i < n; ++i) p *= f[Idx(i, i, n)];
    return p;
}

double Epsilon(int type) {
    return type == MTH_TYPE_FLOAT ? FLT_EPSILON : DBL_EPSILON;
}

}  // namespace

MTH_MATRIX MTH_MATRIX::LU(std::vector<int>& perm) const {
    if (!allocated) return Failure(MTH_STATUS_ALLOCATION);
    if (nbRows != nbCols) return Failure(MTH_STATUS_SIZE);
    const int n = nbRows;
    std::vector<double> a = ToDouble(*this);
    const Factorisation f = Factorise(a, n, perm, Epsilon(type));
    if (f.status != MTH_STATUS_OK) return Failure(f.status);
    MTH_MATRIX r(n, n, type);
    if (!r.allocated) return r;
    FromDouble(a, r);
    return r;
}

MTH_MATRIX MTH_MATRIX::SolveLinearSystemByLU(const MTH_MATRIX& b, const std::vector<int>& perm) const {
    if (!allocated || !b.allocated) return Failure(MTH_STATUS_ALLOCATION);
    if (type != b.type) return Failure(MTH_STATUS_TYPE);
    if (nbRows != nbCols || nbRows != b.nbRows || !IsPermutation(perm, nbRows))
        return Failure(MTH_STATUS_SIZE);
    const int n = nbRows;
    const std::vector<double> f = ToDouble(*this);
    if (std::fabs(DiagonalProduct(f, n)) < kFactorTolerance) return Failure(MTH_STATUS_SINGULAR);
    if (b.type == MTH_TYPE_DOUBLE) return SubstituteInto(f.data(), n, perm, b.eData, b.nbCols, type);
    const std::vector<double> bd = ToDouble(b);
    return SubstituteInto(f.data(), n, perm, bd.data(), b.nbCols, type);
}

MTH_MATRIX MTH_MATRIX::SolveLinearSystemByLU(const MTH_MATRIX& b) const {
    if (!allocated || !b.allocated) return Failure(MTH_STATUS_ALLOCATION);
    if (type != b.type) return Failure(MTH_STATUS_TYPE);
    if (nbRows != nbCols || nbRows != b.nbRows) return Failure(MTH_STATUS_SIZE);
    if (b.type == MTH_TYPE_DOUBLE) return FactoriseAndSolve(b.eData, b.nbCols);
    const std::vector<double> bd = ToDouble(b);
    return FactoriseAndSolve(bd.data(), b.nbCols);
}

MTH_MATRIX MTH_MATRIX::Inverse() const {
    if (!allocated || nbRows != nbCols) return Failure(MTH_STATUS_ALLOCATION);
    // A X = I, the identity's structure being used rather than stored.
    return FactoriseAndSolve(nullptr, nbRows);
}

MTH_MATRIX MTH_MATRIX::FactoriseAndSolve(const double* b, int m) const {
    const int n = nbRows;
    std::vector<double> a = ToDouble(*this);
    std::vector<int> perm;
    const Factorisation f = Factorise(a, n, perm, Epsilon(type));
    if (f.status != MTH_STATUS_OK) return Failure(MTH_STATUS_LU_FAILED);
    // For a float matrix the factor is held as floats before it is used.
    if (type == MTH_TYPE_FLOAT)
        for (double& v : a) v = static_cast<double>(static_cast<float>(v));
    // A pivot that is zero, or rounding noise against its row, means the matrix is singular: its
    // "inverse" would be rounding noise scaled by 1e19, reported as singular instead. The test is
    // relative to the rows only: a well-conditioned matrix of small elements (1e-8 I) is regular,
    // however small the product of its pivots.
    if (f.negligiblePivot) return Failure(MTH_STATUS_SINGULAR);
    return SubstituteInto(a.data(), n, perm, b, m, type);
}

double MTH_MATRIX::Det() const {
    if (!allocated || nbRows != nbCols) {
        statusError = MTH_STATUS_DET;
        return 0.0;
    }
    const int n = nbRows;
    std::vector<double> a = ToDouble(*this);
    std::vector<int> perm;
    const Factorisation f = Factorise(a, n, perm, Epsilon(type));
    if (f.status == MTH_STATUS_ZERO_ROW) return 0.0;
    if (f.status != MTH_STATUS_OK) {
        statusError = MTH_STATUS_DET;
        return 0.0;
    }
    double d = 1.0;
    for (int i = 0; i < n; ++i) {
        const double p = a[Idx(i, i, n)];
        d *= type == MTH_TYPE_FLOAT ? static_cast<double>(static_cast<float>(p)) : p;
    }
    // Each row exchange changes the determinant's sign.
    if (f.exchanges % 2 != 0) d = -d;
    if (std::fabs(d) < kDetZero) d = 0.0;
    return d;
}
