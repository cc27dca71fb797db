// Real Schur form by Hessenberg reduction and Francis double-shift QR steps, and its complex form.

#include <algorithm>
#include <cmath>
#include <limits>

#include "mth_matrix_eigen_internal.h"

using mth_eigen::Abs;
using mth_eigen::Abs2;
using mth_eigen::House;
using mth_eigen::ReflectCols;
using mth_eigen::ReflectRows;
using mth_eigen::View;
using mth_eigen::ViewOf;

namespace {

// Francis steps allowed for one bottom position of the active block before giving up (the bound
// LAPACK uses), and the period of the exceptional shifts that break cycles such as the one of a
// cyclic permutation matrix.
int SchurStepCap(int n) {
    return 30 * std::max(10, n);
}
constexpr int kExceptionalPeriod = 10;

// Rows l, p (columns l .. n-1) and columns l, p (rows 0 .. p) of H, and columns l, p of U, by the
// plane rotation (cs, sn): the similarity G H G^T with G = [cs -sn; sn cs].
template <typename T>
void RotatePair(View<T> H, View<T> U, int l, int p, double cs, double sn) {
    const int n = H.n;
    for (int j = l; j < n; ++j) {
        const double a = H(l, j), b = H(p, j);
        H(l, j) = static_cast<T>(cs * a - sn * b);
        H(p, j) = static_cast<T>(cs * b + sn * a);
    }
    for (int i = 0; i <= p; ++i) {
        const double a = H(i, l), b = H(i, p);
        H(i, l) = static_cast<T>(cs * a - sn * b);
        H(i, p) = static_cast<T>(cs * b + sn * a);
    }
    for (int i = 0; i < n; ++i) {
        const double a = U(i, l), b = U(i, p);
        U(i, l) = static_cast<T>(cs * a - sn * b);
        U(i, p) = static_cast<T>(cs * b + sn * a);
    }
}

// Discriminant (a - d)^2 + 4 b c of the 2 x 2 block at rows p-1, p.
template <typename T>
double BlockDisc(View<T> H, int p) {
    const double a = H(p - 1, p - 1), b = H(p - 1, p), c = H(p, p - 1), d = H(p, p);
    return 4.0 * b * c + d * d + a * a - 2.0 * a * d;
}

// Rotation that makes H(p, l) zero for a 2 x 2 block with real eigenvalues: tan(theta) is the root
// ((a - d) + sqrt(disc)) / (2 b), taken in its cancellation-free form when a < d, and a quarter turn
// when b is 0 and a >= d (the limit of that root).
template <typename T>
void SplitRealBlock(View<T> H, View<T> U, int l, int p) {
    const double a = H(l, l), b = H(l, p), c = H(p, l), d = H(p, p);
    const double r = std::sqrt(std::max(0.0, 4.0 * b * c + d * d + a * a - 2.0 * a * d));
    double theta;
    if (a - d < 0.0)
        theta = std::atan(-2.0 * c / ((a - d) - r));
    else if (b == 0.0)
        theta = 2.0 * std::atan(1.0);
    else
        theta = std::atan(((a - d) + r) / (2.0 * b));
    RotatePair(H, U, l, p, std::cos(theta), std::sin(theta));
}

// Householder reduction of H to upper Hessenberg form, accumulated in U.
template <typename T>
void Hessenberg(View<T> H, View<T> U) {
    const int n = H.n;
    std::vector<double> v;
    for (int k = 0; k + 2 < n; ++k) {
        const int m = n - k - 1;
        v.assign(static_cast<size_t>(m), 0.0);
        double s = 0.0;
        for (int i = 0; i < m; ++i) {
            v[i] = H(k + 1 + i, k);
            s += v[i] * v[i];
        }
        const double x0 = v[0], rs = std::sqrt(s);
        double h;
        if (x0 < 0.0) {
            v[0] = x0 - rs;
            h = 2.0 * s - 2.0 * x0 * rs;
        } else {
            v[0] = x0 + rs;
            h = 2.0 * s + 2.0 * x0 * rs;
        }
        const double beta = h == 0.0 ? 0.0 : 2.0 / h;
        ReflectRows(H, k + 1, m, v.data(), beta, k, n - 1);
        ReflectCols(H, k + 1, m, v.data(), beta, 0, n - 1);
        ReflectCols(U, k + 1, m, v.data(), beta, 0, n - 1);
    }
}

// One Francis double-shift step on rows and columns l .. p whose shifts are the eigenvalues of the
// 2 x 2 matrix [a b; c d], applied to the full rows and columns of H and to U. The first column of
// (H - s1 I)(H - s2 I) is x = H00^2 + H01 H10 - (a + d) H00 + (a d - b c), y = H10 (H00 + H11 - a - d),
// z = H10 H21, formed from the differences H00 - a, H00 - d: the expanded sum loses every digit
// when the shifts are close to H00 (clustered eigenvalues), and the steps then never converge.
template <typename T>
void FrancisStep(View<T> H, View<T> U, int l, int p, double a, double b, double c, double d) {
    const int n = H.n;
    const double h00a = H(l, l) - a, h00d = H(l, l) - d;
    double x = h00a * h00d - b * c + H(l, l + 1) * H(l + 1, l);
    double y = H(l + 1, l) * (h00a + (H(l + 1, l + 1) - d));
    double z = H(l + 1, l) * H(l + 2, l + 1);
    double v[3], beta;
    for (int k = -1; k <= (p - l) - 3; ++k) {
        const double g[3] = {x, y, z};
        House(g, 3, 0, v, beta);
        const int r = l + k + 1;
        ReflectRows(H, r, 3, v, beta, l + std::max(k, 0), n - 1);
        ReflectCols(H, r, 3, v, beta, 0, l + std::min(k + 4, p - l));
        ReflectCols(U, r, 3, v, beta, 0, n - 1);
        x = H(l + k + 2, l + k + 1);
        y = H(l + k + 3, l + k + 1);
        if (k < (p - l) - 3) z = H(l + k + 4, l + k + 1);
    }
    // Closing reflector of (x, y).
    const double g[2] = {x, y};
    House(g, 2, 0, v, beta);
    ReflectRows(H, p - 1, 2, v, beta, p - 2, n - 1);
    ReflectCols(H, p - 1, 2, v, beta, 0, p);
    ReflectCols(U, p - 1, 2, v, beta, 0, n - 1);
}

// QR iteration to quasi-triangular form, then the standardisation of the complex 2 x 2 blocks.
// false when a bottom position needs more steps than the cap.
template <typename T>
bool SchurIterate(View<T> H, View<T> U, double eps) {
    const int n = H.n;
    // Deflation is relative to the neighbouring diagonal, or to the matrix norm (which similarity
    // keeps) where that diagonal is zero; below `tiny` a subdiagonal element is zero in any case.
    double norm = 0.0;
    for (int i = 0; i < n; ++i)
        for (int j = std::max(i - 1, 0); j < n; ++j) norm += static_cast<double>(H(i, j)) * H(i, j);
    norm = std::sqrt(norm);
    const double tiny = std::numeric_limits<T>::min() * (n / eps);
    int lastP = -1, steps = 0;
    for (;;) {
        for (int i = n - 1; i >= 1; --i) {
            double tst = std::fabs(H(i - 1, i - 1)) + std::fabs(H(i, i));
            if (tst == 0.0) tst = norm;
            const double sub = std::fabs(H(i, i - 1));
            if (sub <= eps * tst || sub <= tiny) H(i, i - 1) = 0;
        }

        // Bottom of the active block: skip deflated rows and isolated complex pairs; the top two
        // rows count as isolated (there is nothing to their left).
        int p = n - 1;
        while (p > 0) {
            if (H(p, p - 1) == 0) {
                --p;
                continue;
            }
            if ((p == 1 || H(p - 1, p - 2) == 0) && BlockDisc(H, p) < 0.0) {
                p -= 2;
                continue;
            }
            break;
        }
        if (p <= 0) break;

        int l = p;
        while (l > 0 && H(l, l - 1) != 0) --l;

        if (p != lastP) {
            lastP = p;
            steps = 0;
        }
        if (++steps > SchurStepCap(n)) return false;

        if (p - l == 1) {
            SplitRealBlock(H, U, l, p);
            continue;
        }
        if (steps % kExceptionalPeriod == 0) {
            // Exceptional shift, alternately from the top and from the bottom of the block.
            const bool top = (steps / kExceptionalPeriod) % 2 == 1;
            const double ss = top ? std::fabs(H(l + 1, l)) + std::fabs(H(l + 2, l + 1))
                                  : std::fabs(H(p, p - 1)) + std::fabs(H(p - 1, p - 2));
            const double h11 = 0.75 * ss + (top ? H(l, l) : H(p, p));
            FrancisStep(H, U, l, p, h11, -0.4375 * ss, ss, h11);
        } else {
            FrancisStep(H, U, l, p, H(p - 1, p - 1), H(p - 1, p), H(p, p - 1), H(p, p));
        }
    }

    // Each remaining 2 x 2 block gets equal diagonal elements.
    for (int i = n - 1; i >= 1; --i) {
        if (H(i, i - 1) == 0) continue;
        const double a = H(i - 1, i - 1), b = H(i - 1, i), c = H(i, i - 1), d = H(i, i);
        double cs, sn;
        if (-c == b) {
            if (a == d) {
                cs = 1.0;
                sn = 0.0;
            } else {
                cs = sn = std::sqrt(0.5);
            }
        } else {
            const double theta = 0.5 * std::atan((a - d) / (b + c));
            cs = std::cos(theta);
            sn = std::sin(theta);
        }
        RotatePair(H, U, i - 1, i, cs, sn);
    }
    return true;
}

}  // namespace

bool MTH_MATRIX::Schur(MTH_MATRIX& U, MTH_MATRIX& T) const {
    if (!allocated) {
        U = MTH_MATRIX();
        T = MTH_MATRIX();
        return false;
    }
    if (nbRows != nbCols) {
        mth_eigen::Inform("A pas carrée!");
        U = MTH_MATRIX();
        T = MTH_MATRIX();
        return false;
    }
    if (type != MTH_TYPE_DOUBLE && type != MTH_TYPE_FLOAT) {
        U = Failure(MTH_STATUS_ALLOCATION);
        T = Failure(MTH_STATUS_ALLOCATION);
        return false;
    }
    const int n = nbRows;
    MTH_MATRIX u(n, n, type);
    if (!u.IsAllocated()) {
        U = std::move(u);
        return false;
    }
    u.SetIdentity();
    MTH_MATRIX h(*this);
    if (!h.IsAllocated()) {
        U = MTH_MATRIX();
        return false;
    }

    // The iteration runs on A scaled by a power of two that brings its largest element near 1
    // (exact): squares of elements of a 1e-150-scaled matrix would underflow and stall the steps.
    double largest = 0.0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) largest = std::max(largest, std::fabs(Get(i, j)));
    int exponent = 0;
    if (largest > 0.0 && std::isfinite(largest)) std::frexp(largest, &exponent);
    auto rescale = [&](int e) {
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) h.Set(i, j, std::ldexp(h.Get(i, j), e));
    };
    if (exponent != 0) rescale(-exponent);
    bool ok;
    if (type == MTH_TYPE_DOUBLE) {
        Hessenberg(ViewOf<double>(h), ViewOf<double>(u));
        ok = SchurIterate(ViewOf<double>(h), ViewOf<double>(u), std::numeric_limits<double>::epsilon());
    } else {
        Hessenberg(ViewOf<float>(h), ViewOf<float>(u));
        ok = SchurIterate(ViewOf<float>(h), ViewOf<float>(u), static_cast<double>(1e-8f));
    }
    if (!ok) {
        mth_eigen::Inform("Pas de convergence de la décomposition de Schur");
        U = MTH_MATRIX();
        T = MTH_MATRIX();
        return false;
    }
    if (exponent != 0) rescale(exponent);
    U = std::move(u);
    T = std::move(h);
    return true;
}

bool MTH_MATRIX::ConvertRealToComplexSchur(const MTH_MATRIX& U, MTH_COMPLEX_ARRAY& Uc,
                                           MTH_COMPLEX_ARRAY& Tc) const {
    // Both are read through Get, each with its own element type; sizes are checked so that no
    // element outside either matrix is read.
    if (!allocated || !U.IsAllocated()) return false;
    if (nbRows != nbCols || U.GetNbRows() != U.GetNbCols() || U.GetNbCols() != nbCols) return false;
    if (type != MTH_TYPE_DOUBLE && type != MTH_TYPE_FLOAT) {
        Uc.Clear();
        Tc.Clear();
        return false;
    }
    const int n = nbCols;
    MTH_COMPLEX_ARRAY tc, uc;
    mth_eigen::CopyToComplex(*this, tc);
    mth_eigen::CopyToComplex(U, uc);

    using mth_eigen::Conj;
    using mth_eigen::Mul;
    for (int m = n - 1; m >= 1; --m) {
        // Blocks left by the iteration have subdiagonals far above rounding level; a deflated one
        // is zero.
        constexpr double eps = std::numeric_limits<double>::epsilon();
        if (!(Abs(tc(m, m - 1)) > eps * (Abs(tc(m - 1, m - 1)) + Abs(tc(m, m))))) continue;
        const double a = tc(m - 1, m - 1).re, b = tc(m - 1, m).re, c = tc(m, m - 1).re, d = tc(m, m).re;
        const double disc = a * a - 2.0 * a * d + d * d + 4.0 * b * c;
        MTH_COMPLEX mu;
        if (disc < 0.0)
            mu = MTH_COMPLEX((a + d) * 0.5 - d, std::sqrt(std::fabs(disc)) * 0.5);
        else
            mu = MTH_COMPLEX((std::sqrt(disc) + a + d) * 0.5 - d, 0.0);
        const double r = std::sqrt(Abs2(mu) + c * c);
        const MTH_COMPLEX cs(mu.re / r, mu.im / r);
        const double sn = c / r;
        // G = [conj(cs) sn; -sn cs]: rows by G, columns by G^H = [cs -sn; sn conj(cs)].
        const MTH_COMPLEX ccs = Conj(cs);
        for (int j = m - 1; j < n; ++j) {
            const MTH_COMPLEX x = tc(m - 1, j), y = tc(m, j);
            tc(m - 1, j) = mth_eigen::Add(Mul(ccs, x), mth_eigen::Scale(y, sn));
            tc(m, j) = mth_eigen::Sub(Mul(cs, y), mth_eigen::Scale(x, sn));
        }
        auto rotateColumns = [&](MTH_COMPLEX_ARRAY& w, int lastRow) {
            for (int i = 0; i <= lastRow; ++i) {
                const MTH_COMPLEX x = w(i, m - 1), y = w(i, m);
                w(i, m - 1) = mth_eigen::Add(Mul(x, cs), mth_eigen::Scale(y, sn));
                w(i, m) = mth_eigen::Sub(Mul(y, ccs), mth_eigen::Scale(x, sn));
            }
        };
        rotateColumns(tc, m);
        rotateColumns(uc, n - 1);
        tc(m, m - 1) = MTH_COMPLEX();
    }
    Uc = std::move(uc);
    Tc = std::move(tc);
    return true;
}

void mth_eigen::House(const double* g, int k, int keep, double* u, double& beta) {
    double sigma = 0.0;
    for (int i = 0; i < k; ++i)
        if (i != keep) sigma += g[i] * g[i];
    const double x = g[keep];
    if (sigma == 0.0) {
        for (int i = 0; i < k; ++i) u[i] = g[i];
        beta = 0.0;
        return;
    }
    const double mu = std::sqrt(x * x + sigma);
    const double d = x <= 0.0 ? x - mu : -sigma / (x + mu);
    beta = 2.0 * d * d / (sigma + d * d);
    for (int i = 0; i < k; ++i) u[i] = i == keep ? 1.0 : g[i] / d;
}

void mth_eigen::CopyToComplex(const MTH_MATRIX& m, MTH_COMPLEX_ARRAY& out) {
    const int n = m.GetNbRows();
    out = MTH_COMPLEX_ARRAY(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) out(i, j) = MTH_COMPLEX(m.Get(i, j), 0.0);
}
