// MTH_MATRIX singular value decomposition (Golub-Reinsch), rank and pseudo-inverse.

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "mth_matrix_eigen_internal.h"

namespace {

constexpr double kTiny = 1e-50;
constexpr int kMaxIterations = 50;
constexpr double kAcceptance = 1e-10;

double Guard(double v) {
    return std::fabs(v) < kTiny ? kTiny : v;
}

double Hypot(double a, double b) {
    const double aa = std::fabs(a);
    const double ab = std::fabs(b);
    if (aa > ab) {
        const double r = ab / aa;
        return aa * std::sqrt(1.0 + r * r);
    }
    if (ab == 0.0) return 0.0;
    const double r = aa / ab;
    return ab * std::sqrt(1.0 + r * r);
}

// Column-major work matrices: column c of an r-row matrix starts at c * r, so the column operations
// that dominate the algorithm walk memory contiguously.
struct ColMajor {
    std::vector<double> d;
    size_t rows = 0;
    double& operator()(size_t r, size_t c) { return d[c * rows + r]; }
    double operator()(size_t r, size_t c) const { return d[c * rows + r]; }
    double* col(size_t c) { return &d[c * rows]; }
};

// Rotates columns p and q: (p, q) <- (p c + q s, q c - p s).
void Rotate(double* p, double* q, size_t n, double c, double s) {
    for (size_t j = 0; j < n; ++j) {
        const double y = p[j];
        const double z = q[j];
        p[j] = y * c + z * s;
        q[j] = z * c - y * s;
    }
}

// Applies the rotations (c[t], s[t]) to the column pairs (first + t, first + t + 1), t = 0 .. count-1
// in that order, to rows 0 .. rows-1 of the column-major matrix d (column c at d + c * rows). Each
// element gets the same operations as with one Rotate call per pair, but rows are taken in short
// chunks that run through the whole sequence, the shared column carried from one pair to the next.
void RotateSequence(double* d, size_t rows, size_t first, const std::vector<double>& c,
                    const std::vector<double>& s, size_t count) {
    constexpr size_t kChunk = 16;
    for (size_t r0 = 0; r0 < rows; r0 += kChunk) {
        const size_t len = std::min(kChunk, rows - r0);
        double carry[kChunk];
        const double* p0 = d + first * rows + r0;
        for (size_t j = 0; j < len; ++j) carry[j] = p0[j];
        for (size_t t = 0; t < count; ++t) {
            double* p = d + (first + t) * rows + r0;
            double* q = p + rows;
            const double ct = c[t], st = s[t];
            for (size_t j = 0; j < len; ++j) {
                const double y = carry[j];
                const double z = q[j];
                p[j] = y * ct + z * st;
                carry[j] = z * ct - y * st;
            }
        }
        double* last = d + (first + count) * rows + r0;
        for (size_t j = 0; j < len; ++j) last[j] = carry[j];
    }
}

// The decomposition of a (m x n, m >= n, column-major) in place: a becomes U, w the singular values
// (unsorted), v (n x n, column-major) V. original(r, c) gives A's element for the acceptance test.
// Returns false when the iteration did not converge and the current state was not acceptable.
template <typename Original>
bool GolubReinsch(ColMajor& a, size_t m, size_t n, std::vector<double>& w, ColMajor& v, Original original) {
    std::vector<double> rv1(n, 0.0);
    w.assign(n, 0.0);
    v.rows = n;
    v.d.assign(n * n, 0.0);
    std::vector<double> s_row(m), cv, sv, cu, su;
    double g = 0.0, scale = 0.0, anorm = 0.0;
    size_t l = 0;

    // Householder reduction to bidiagonal form.
    for (size_t i = 0; i < n; ++i) {
        l = i + 1;
        rv1[i] = scale * g;
        g = scale = 0.0;
        double s = 0.0;
        if (i < m) {
            double* ci = a.col(i);
            for (size_t k = i; k < m; ++k) scale += std::fabs(ci[k]);
            if (scale > kTiny) {
                for (size_t k = i; k < m; ++k) {
                    ci[k] /= scale;
                    s += ci[k] * ci[k];
                }
                const double f = ci[i];
                g = f > 0.0 ? -std::sqrt(s) : std::sqrt(s);
                const double h = Guard(f * g - s);
                ci[i] = f - g;
                for (size_t j = l; j < n; ++j) {
                    double* cj = a.col(j);
                    double sum = 0.0;
                    for (size_t k = i; k < m; ++k) sum += ci[k] * cj[k];
                    const double ff = sum / h;
                    for (size_t k = i; k < m; ++k) cj[k] += ff * ci[k];
                }
                for (size_t k = i; k < m; ++k) ci[k] *= scale;
            }
        }
        w[i] = scale * g;
        g = scale = 0.0;
        s = 0.0;
        if (i < m && i != n - 1) {
            for (size_t k = l; k < n; ++k) scale += std::fabs(a(i, k));
            if (scale > kTiny) {
                for (size_t k = l; k < n; ++k) {
                    a(i, k) /= scale;
                    s += a(i, k) * a(i, k);
                }
                const double f = a(i, l);
                g = f > 0.0 ? -std::sqrt(s) : std::sqrt(s);
                const double h = Guard(f * g - s);
                a(i, l) = f - g;
                for (size_t k = l; k < n; ++k) rv1[k] = a(i, k) / h;
                // Rows l .. m-1 take the reflection; their dot products with row i are gathered
                // column by column so the walk stays contiguous.
                std::fill(s_row.begin() + static_cast<std::ptrdiff_t>(l), s_row.end(), 0.0);
                for (size_t k = l; k < n; ++k) {
                    const double aik = a(i, k);
                    const double* ck = a.col(k);
                    for (size_t j = l; j < m; ++j) s_row[j] += ck[j] * aik;
                }
                for (size_t k = l; k < n; ++k) {
                    const double r = rv1[k];
                    double* ck = a.col(k);
                    for (size_t j = l; j < m; ++j) ck[j] += s_row[j] * r;
                }
                for (size_t k = l; k < n; ++k) a(i, k) *= scale;
            }
        }
        anorm = std::max(anorm, std::fabs(w[i]) + std::fabs(rv1[i]));
    }

    // Accumulation of the right-hand transformations.
    for (size_t ii = n; ii-- > 0;) {
        const size_t i = ii;
        if (i < n - 1) {
            if (std::fabs(g) > kTiny) {
                const double ail = Guard(a(i, l));
                for (size_t j = l; j < n; ++j) v(j, i) = (a(i, j) / ail) / g;
                const double* vi = v.col(i);
                for (size_t j = l; j < n; ++j) {
                    double* vj = v.col(j);
                    double sum = 0.0;
                    for (size_t k = l; k < n; ++k) sum += a(i, k) * vj[k];
                    for (size_t k = l; k < n; ++k) vj[k] += sum * vi[k];
                }
            }
            for (size_t j = l; j < n; ++j) v(i, j) = v(j, i) = 0.0;
        }
        v(i, i) = 1.0;
        g = rv1[i];
        l = i;
    }

    // Accumulation of the left-hand transformations.
    for (size_t ii = std::min(m, n); ii-- > 0;) {
        const size_t i = ii;
        l = i + 1;
        g = w[i];
        for (size_t j = l; j < n; ++j) a(i, j) = 0.0;
        double* ci = a.col(i);
        if (std::fabs(g) > kTiny) {
            g = 1.0 / g;
            for (size_t j = l; j < n; ++j) {
                double* cj = a.col(j);
                double sum = 0.0;
                for (size_t k = l; k < m; ++k) sum += ci[k] * cj[k];
                const double f = (sum / Guard(ci[i])) * g;
                for (size_t k = i; k < m; ++k) cj[k] += f * ci[k];
            }
            for (size_t j = i; j < m; ++j) ci[j] *= g;
        } else {
            for (size_t j = i; j < m; ++j) ci[j] = 0.0;
        }
        ci[i] += 1.0;
    }

    // Diagonalisation of the bidiagonal form.
    for (size_t kk = n; kk-- > 0;) {
        const size_t k = kk;
        for (int its = 1;; ++its) {
            bool cancel = true;
            size_t ll = k;
            for (;; --ll) {
                // rv1[0] is 0, so the search stops at 0 at the latest (also when anorm is not finite).
                if (ll == 0 || std::fabs(rv1[ll]) + anorm == anorm) {
                    cancel = false;
                    break;
                }
                if (std::fabs(w[ll - 1]) + anorm == anorm) break;
            }
            l = ll;
            if (cancel) {
                const size_t nm = l - 1;
                double c = 0.0, s = 1.0;
                for (size_t i = l; i <= k; ++i) {
                    const double f = s * rv1[i];
                    rv1[i] = c * rv1[i];
                    if (std::fabs(f) + anorm == anorm) break;
                    const double wold = w[i];
                    const double h = Guard(Hypot(f, wold));
                    w[i] = h;
                    c = wold / h;
                    s = -f / h;
                    Rotate(a.col(nm), a.col(i), m, c, s);
                }
            }
            const double z0 = w[k];
            if (l == k) {
                if (z0 < 0.0) {
                    w[k] = -z0;
                    double* vk = v.col(k);
                    for (size_t j = 0; j < n; ++j) vk[j] = -vk[j];
                }
                break;
            }
            if (its == kMaxIterations) {
                // Accept the current state only when it reproduces A with orthonormal factors.
                std::vector<double> row(n);
                double e1 = 0.0;
                for (size_t r = 0; r < m; ++r) {
                    for (size_t j = 0; j < n; ++j) row[j] = a(r, j) * w[j];
                    for (size_t c = 0; c < n; ++c) {
                        double sum = 0.0;
                        for (size_t j = 0; j < n; ++j) sum += row[j] * v(c, j);
                        const double d = sum - original(r, c);
                        e1 += d * d;
                    }
                }
                if (!(e1 < kAcceptance)) return false;
                double e2 = 0.0;
                for (size_t i = 0; i < n; ++i)
                    for (size_t j = 0; j < n; ++j) {
                        double sum = 0.0;
                        for (size_t r = 0; r < m; ++r) sum += a(r, i) * a(r, j);
                        const double d = sum - (i == j ? 1.0 : 0.0);
                        e2 += d * d;
                    }
                if (!(e2 < kAcceptance)) return false;
                double e3 = 0.0;
                for (size_t i = 0; i < n; ++i)
                    for (size_t j = 0; j < n; ++j) {
                        double sum = 0.0;
                        for (size_t c = 0; c < n; ++c) sum += v(i, c) * v(j, c);
                        const double d = sum - (i == j ? 1.0 : 0.0);
                        e3 += d * d;
                    }
                if (!(e3 < kAcceptance)) return false;
                return true;
            }
            // Implicit-shift QR step.
            double x = Guard(w[l]);
            const size_t nm = k - 1;
            double y = Guard(w[nm]);
            double g1 = rv1[nm];
            double h = Guard(rv1[k]);
            double f = Guard(((y - z0) * (y + z0) + (g1 - h) * (g1 + h)) / (2.0 * h * y));
            g1 = Guard(Hypot(f, 1.0));
            const double signedG = f > 0.0 ? std::fabs(g1) : -std::fabs(g1);
            f = ((x - z0) * (x + z0) + h * ((y / (f + signedG)) - h)) / x;
            double c = 1.0, s = 1.0;
            // The rotations of U and V do not feed back into the step: they are gathered and
            // applied afterwards, chunk by chunk of rows.
            const size_t count = nm + 1 - l;
            cv.resize(count);
            sv.resize(count);
            cu.resize(count);
            su.resize(count);
            for (size_t j = l; j <= nm; ++j) {
                const size_t i = j + 1;
                double gg = rv1[i];
                double yy = w[i];
                double hh = s * gg;
                gg = c * gg;
                double z = Guard(Hypot(f, hh));
                rv1[j] = z;
                c = f / z;
                s = hh / z;
                f = x * c + gg * s;
                gg = gg * c - x * s;
                hh = yy * s;
                yy *= c;
                cv[j - l] = c;
                sv[j - l] = s;
                z = Hypot(f, hh);
                w[j] = z;
                if (std::fabs(z) > kTiny) {
                    c = f / z;
                    s = hh / z;
                }
                f = c * gg + s * yy;
                x = c * yy - s * gg;
                cu[j - l] = c;
                su[j - l] = s;
            }
            RotateSequence(v.d.data(), n, l, cv, sv, count);
            RotateSequence(a.d.data(), m, l, cu, su, count);
            rv1[l] = 0.0;
            rv1[k] = f;
            w[k] = x;
        }
    }
    return true;
}

MTH_MATRIX Filled(const ColMajor& src, size_t rows, size_t cols, const std::vector<size_t>& order, int type) {
    MTH_MATRIX out(static_cast<int>(rows), static_cast<int>(cols), type);
    if (!out.IsAllocated()) return out;
    for (size_t r = 0; r < rows; ++r)
        for (size_t c = 0; c < cols; ++c) out.Set(static_cast<int>(r), static_cast<int>(c), src(r, order[c]));
    return out;
}

}  // namespace

bool MTH_MATRIX::SVD(MTH_MATRIX& u, MTH_MATRIX& w, MTH_MATRIX& v) const {
    if (!allocated) {
        u = MTH_MATRIX();
        w = MTH_MATRIX();
        v = MTH_MATRIX();
        return false;
    }
    // A wide matrix is decomposed through its transpose, the two orthogonal factors exchanging roles.
    const bool wide = nbRows < nbCols;
    const size_t m = static_cast<size_t>(wide ? nbCols : nbRows);
    const size_t n = static_cast<size_t>(wide ? nbRows : nbCols);
    auto element = [this, wide](size_t r, size_t c) {
        return wide ? Get(static_cast<int>(c), static_cast<int>(r))
                    : Get(static_cast<int>(r), static_cast<int>(c));
    };
    // The matrix is scaled by a power of two that brings its largest element near 1 (exact, so an
    // ordinary matrix gives the same digits): the guards against division by zero and the
    // acceptance test are then relative to the matrix, and a matrix scaled by 1e-200 or 1e+200 keeps
    // its singular values instead of losing them to the guards or to overflow.
    double largest = 0.0;
    for (size_t r = 0; r < m; ++r)
        for (size_t c = 0; c < n; ++c) largest = std::max(largest, std::fabs(element(r, c)));
    int exponent = 0;
    if (largest > 0.0 && std::isfinite(largest)) std::frexp(largest, &exponent);
    ColMajor a;
    a.rows = m;
    a.d.resize(m * n);
    for (size_t r = 0; r < m; ++r)
        for (size_t c = 0; c < n; ++c) a(r, c) = std::ldexp(element(r, c), -exponent);
    std::vector<double> sv;
    ColMajor vv;
    // The acceptance test reads A from this matrix itself: no copy is kept for it.
    if (!GolubReinsch(a, m, n, sv, vv,
                      [&](size_t r, size_t c) { return std::ldexp(element(r, c), -exponent); })) {
        u = Failure(MTH_STATUS_SVD_NO_CONVERGENCE);
        w = Failure(MTH_STATUS_SVD_NO_CONVERGENCE);
        v = Failure(MTH_STATUS_SVD_NO_CONVERGENCE);
        mth_eigen::Inform("Pas de convergence après 50 itérations");
        return false;
    }
    for (double& x : sv) x = std::ldexp(x, exponent);
    // Decreasing order by exchanges (equal values are never exchanged); the exchanges are played on
    // an index first so each column is moved once.
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t{0});
    for (size_t p = 0; p + 1 < n; ++p)
        for (size_t q = p + 1; q < n; ++q)
            if (sv[order[p]] < sv[order[q]]) std::swap(order[p], order[q]);
    MTH_MATRIX left = Filled(a, m, n, order, type);
    MTH_MATRIX right = Filled(vv, n, n, order, type);
    MTH_MATRIX diag(static_cast<int>(n), static_cast<int>(n), type);
    if (!left.allocated || !right.allocated || !diag.allocated) {
        u = Failure(MTH_STATUS_ALLOCATION);
        w = Failure(MTH_STATUS_ALLOCATION);
        v = Failure(MTH_STATUS_ALLOCATION);
        return false;
    }
    diag.SetZero();
    for (size_t i = 0; i < n; ++i) diag.Set(static_cast<int>(i), static_cast<int>(i), sv[order[i]]);
    w = std::move(diag);
    if (wide) {
        u = std::move(right);
        v = std::move(left);
    } else {
        u = std::move(left);
        v = std::move(right);
    }
    return true;
}

int MTH_MATRIX::Rank() const {
    if (!allocated) return 0;
    MTH_MATRIX u, w, v;
    if (!SVD(u, w, v)) return 0;
    const int k = w.GetNbRows();
    double wmax = 0.0;
    for (int i = 0; i < k; ++i) wmax = std::max(wmax, w.Get(i, i));
    const double threshold = wmax * (type == MTH_TYPE_FLOAT ? 1e-16 : 1e-15) * nbCols;
    int rank = 0;
    for (int i = 0; i < k; ++i)
        if (std::fabs(w.Get(i, i)) > threshold) ++rank;
    return rank;
}

MTH_MATRIX MTH_MATRIX::PseudoInverse() const {
    MTH_MATRIX u, w, v;
    int discarded = 0;
    return PseudoInverse(u, w, v, discarded);
}

MTH_MATRIX MTH_MATRIX::SolveLinearSystemBySVD(const MTH_MATRIX& b) const {
    if (!allocated || !b.allocated) return Failure(MTH_STATUS_ALLOCATION);
    if (nbRows != b.nbRows) return Failure(MTH_STATUS_SIZE);
    const MTH_MATRIX pinv = PseudoInverse();
    if (!pinv.allocated) {
        if (pinv.statusError == MTH_STATUS_NOT_INVERTIBLE) mth_eigen::Inform("Matrice non inversible");
        return Failure(MTH_STATUS_NOT_INVERTIBLE);
    }
    if (pinv.statusError == MTH_STATUS_SINGULAR_DROPPED)
        mth_eigen::Inform("Risque d'instabilité de la solution");
    return pinv * b;
}
