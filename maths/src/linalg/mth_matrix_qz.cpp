// Real QZ decomposition (Moler-Stewart: QR of B, Hessenberg-triangular reduction by Givens rotations,
// Francis double-shift QZ steps) and its complex form with upper triangular S and T.

#include <algorithm>
#include <cmath>
#include <limits>

#include "mth_matrix_eigen_internal.h"

using mth_eigen::Abs2;
using mth_eigen::Conj;
using mth_eigen::House;
using mth_eigen::Mul;
using mth_eigen::ReflectCols;
using mth_eigen::ReflectRows;
using mth_eigen::View;
using mth_eigen::ViewOf;

namespace {

// QZ steps allowed for one bottom position of the active block, and the period of the exceptional
// shifts that break the cycles of pencils such as (cyclic permutation, I).
int QzStepCap(int n) {
    return 30 * std::max(10, n);
}
constexpr int kExceptionalPeriod = 10;

// Plane rotation (c, s) from the pair (a, b) that zeroes the second element of (a, b) under
// x' = c x - s y, y' = s x + c y. Float matrices apply coefficients rounded to single precision.
template <typename T>
void Givens(double a, double b, double& c, double& s) {
    if (b == 0.0) {
        c = 1.0;
        s = 0.0;
    } else if (std::fabs(b) > std::fabs(a)) {
        const double t = -a / b;
        s = 1.0 / std::sqrt(1.0 + t * t);
        c = s * t;
    } else {
        const double t = -b / a;
        c = 1.0 / std::sqrt(1.0 + t * t);
        s = c * t;
    }
    c = static_cast<T>(c);
    s = static_cast<T>(s);
}

// Rotation of rows i-1, i (columns c0 .. c1) and of columns i-1, i (rows r0 .. r1).
template <typename T>
void RotRows(View<T> M, int i, double c, double s, int c0, int c1) {
    for (int j = c0; j <= c1; ++j) {
        const double x = M(i - 1, j), y = M(i, j);
        M(i - 1, j) = static_cast<T>(c * x - s * y);
        M(i, j) = static_cast<T>(s * x + c * y);
    }
}
template <typename T>
void RotCols(View<T> M, int i, double c, double s, int r0, int r1) {
    for (int r = r0; r <= r1; ++r) {
        const double x = M(r, i - 1), y = M(r, i);
        M(r, i - 1) = static_cast<T>(c * x - s * y);
        M(r, i) = static_cast<T>(s * x + c * y);
    }
}

template <typename T>
struct Pencil {
    View<T> S, T_, Z, Q;
    int n;
};

template <typename T>
void HessenbergTriangular(Pencil<T>& p) {
    const int n = p.n;
    for (int j = 0; j + 2 < n; ++j)
        for (int i = n - 1; i >= j + 2; --i) {
            double c, s;
            Givens<T>(p.S(i - 1, j), p.S(i, j), c, s);
            RotRows(p.S, i, c, s, j, n - 1);
            RotRows(p.T_, i, c, s, i - 1, n - 1);
            RotCols(p.Q, i, c, s, 0, n - 1);
            Givens<T>(-p.T_(i, i), p.T_(i, i - 1), c, s);
            RotCols(p.T_, i, c, s, 0, i);
            RotCols(p.S, i, c, s, 0, n - 1);
            RotCols(p.Z, i, c, s, 0, n - 1);
        }
}

// The active block l .. h has a numerically singular T: an infinite eigenvalue. The negligible
// diagonal element of T is set to zero and chased to the bottom by rotations that keep S Hessenberg
// and T triangular, and a last rotation from the right zeroes S(h, h-1): the block splits at its
// bottom and Q^T A Z = S, Q^T B Z = T still hold. false when no diagonal element is negligible.
// `negligible` is the level below which a diagonal element of T counts as zero.
template <typename T>
bool ChaseZeroDiagonal(Pencil<T>& p, int l, int h, double negligible) {
    const int n = p.n;
    int k = l;
    for (int i = l + 1; i <= h; ++i)
        if (std::fabs(p.T_(i, i)) < std::fabs(p.T_(k, k))) k = i;
    if (!(std::fabs(p.T_(k, k)) <= negligible)) return false;
    p.T_(k, k) = 0;
    double c, s;
    for (int j = k; j < h; ++j) {
        // Rows j, j+1 zero T(j+1, j+1); the fill this leaves at S(j+1, j-1) goes by columns j-1, j.
        Givens<T>(p.T_(j, j + 1), p.T_(j + 1, j + 1), c, s);
        RotRows(p.T_, j + 1, c, s, j, n - 1);
        RotRows(p.S, j + 1, c, s, std::max(j - 1, 0), n - 1);
        RotCols(p.Q, j + 1, c, s, 0, n - 1);
        p.T_(j + 1, j + 1) = 0;
        if (j > l) {
            Givens<T>(-p.S(j + 1, j), p.S(j + 1, j - 1), c, s);
            RotCols(p.S, j, c, s, 0, h);
            RotCols(p.T_, j, c, s, 0, h);
            RotCols(p.Z, j, c, s, 0, n - 1);
            p.S(j + 1, j - 1) = 0;
        }
    }
    // T(h, h) is now zero: columns h-1, h zero S(h, h-1).
    Givens<T>(-p.S(h, h), p.S(h, h - 1), c, s);
    RotCols(p.S, h, c, s, 0, h);
    RotCols(p.T_, h, c, s, 0, h);
    RotCols(p.Z, h, c, s, 0, n - 1);
    p.S(h, h - 1) = 0;
    return true;
}

// Inverse of the upper triangular k x k block of T at (r0, r0), row-major into inv. The shift needs
// only the leading 2 x 2 and the trailing 3 x 3 of the active block's inverse, and the inverse of a
// triangular matrix has the inverses of its leading and trailing blocks there.
template <typename T>
void TriangularInverse(View<T> Tt, int r0, int k, double* inv) {
    for (int c = 0; c < k; ++c)
        for (int r = k - 1; r >= 0; --r) {
            double acc = r == c ? 1.0 : 0.0;
            for (int j = r + 1; j <= c; ++j) acc -= Tt(r0 + r, r0 + j) * inv[j * k + c];
            inv[r * k + c] = r > c ? 0.0 : acc / Tt(r0 + r, r0 + r);
        }
}

// QZ steps until S is quasi-triangular with blocks of order 1 or 2. Returns 0 on success, 1 when a
// bottom position needs more steps than the cap or T's diagonal holds a value that is not a number.
template <typename T>
int QzIterate(Pencil<T>& p, double tol) {
    const int n = p.n;
    View<T> S = p.S, Tt = p.T_;
    // The orthogonal steps keep T's Frobenius norm: one level for "numerically zero" on its diagonal.
    double norm = 0.0;
    for (int i = 0; i < n; ++i)
        for (int j = i; j < n; ++j) norm += static_cast<double>(Tt(i, j)) * Tt(i, j);
    const double negligible = n * std::numeric_limits<T>::epsilon() * std::sqrt(norm);
    int lastH = -1, steps = 0;
    for (;;) {
        for (int i = n - 1; i >= 1; --i)
            if (std::fabs(S(i, i - 1)) <= tol * (std::fabs(S(i - 1, i - 1)) + std::fabs(S(i, i))))
                S(i, i - 1) = 0;

        int h = n - 1;
        while (h > 0) {
            if (S(h, h - 1) == 0)
                h -= 1;
            else if (h == 1)
                h = 0;
            else if (S(h - 1, h - 2) == 0)
                h -= 2;
            else
                break;
        }
        if (h <= 0) return 0;
        int l = h;
        while (l > 0 && S(l, l - 1) != 0) --l;
        const int m = h - l + 1;

        if (h != lastH) {
            lastH = h;
            steps = 0;
        }
        if (++steps > QzStepCap(n)) return 1;

        // A diagonal element of T at rounding level is an infinite eigenvalue: deflate it first.
        bool singular = false;
        for (int i = l; i <= h && !singular; ++i) singular = !(std::fabs(Tt(i, i)) > negligible);
        if (singular) {
            if (ChaseZeroDiagonal(p, l, h, negligible)) continue;
            return 1;  // not a number on the diagonal: the iteration cannot converge
        }
        // Elements of M = S_block T_block^-1 that the shift needs: rows l .. l+2 against the leading
        // 2 x 2 of the inverse, rows h-1 .. h against its trailing 3 x 3 (S is Hessenberg and the
        // inverse upper triangular, so no other element enters). O(1) per step.
        double lead[4], trail[9];
        TriangularInverse(Tt, l, 2, lead);
        TriangularInverse(Tt, h - 2, 3, trail);
        auto mel = [&](int row, int col) {
            double acc = 0.0;
            for (int k = std::max(row - l - 1, 0); k <= col; ++k) {
                const double inv = col <= 1 ? lead[k * 2 + col] : trail[(k - (m - 3)) * 3 + (col - (m - 3))];
                acc += S(row, l + k) * inv;
            }
            return acc;
        };
        const double m11 = mel(l, 0), m12 = mel(l, 1), m21 = mel(l + 1, 0), m22 = mel(l + 1, 1);
        const double m32 = mel(l + 2, 1);
        // Shifts: the eigenvalues of the trailing 2 x 2 block [f11 f12; f21 f22] of M, or an
        // exceptional pair. x = m12 m21 + m11^2 - (f11 + f22) m11 + (f11 f22 - f12 f21) and
        // y = (m11 + m22 - f11 - f22) m21 are formed from the differences m11 - f11, m11 - f22, which
        // keeps their digits when the shifts are close to m11.
        double f11, f12, f21, f22;
        if (steps % kExceptionalPeriod == 0) {
            // Exceptional shift, alternately from the top and from the bottom of the block.
            const bool top = (steps / kExceptionalPeriod) % 2 == 1;
            const double ss = top ? std::fabs(m21) + std::fabs(m32)
                                  : std::fabs(mel(h, m - 2)) + std::fabs(mel(h - 1, m - 3));
            f11 = f22 = 0.75 * ss + (top ? m11 : mel(h, m - 1));
            f12 = -0.4375 * ss;
            f21 = ss;
        } else {
            f11 = mel(h - 1, m - 2);
            f12 = mel(h - 1, m - 1);
            f21 = mel(h, m - 2);
            f22 = mel(h, m - 1);
        }
        const double m11a = m11 - f11, m11d = m11 - f22;
        double x = m11a * m11d - f12 * f21 + m12 * m21;
        double y = (m11a + (m22 - f22)) * m21;
        double z = m21 * m32;

        double u[3], beta;
        for (int k = 0; k <= m - 3; ++k) {
            const int r = l + k;
            const double g[3] = {x, y, z};
            House(g, 3, 0, u, beta);
            ReflectRows(S, r, 3, u, beta, l + std::max(k - 1, 0), n - 1);
            ReflectRows(Tt, r, 3, u, beta, r, n - 1);
            ReflectCols(p.Q, r, 3, u, beta, 0, n - 1);

            const double g2[3] = {Tt(r + 2, r), Tt(r + 2, r + 1), Tt(r + 2, r + 2)};
            House(g2, 3, 2, u, beta);
            ReflectCols(S, r, 3, u, beta, 0, h);
            ReflectCols(Tt, r, 3, u, beta, 0, h);
            ReflectCols(p.Z, r, 3, u, beta, 0, n - 1);

            const double g3[2] = {Tt(r + 1, r), Tt(r + 1, r + 1)};
            House(g3, 2, 1, u, beta);
            ReflectCols(S, r, 2, u, beta, 0, h);
            ReflectCols(Tt, r, 2, u, beta, 0, h);
            ReflectCols(p.Z, r, 2, u, beta, 0, n - 1);

            x = S(r + 1, r);
            y = S(r + 2, r);
            if (k < m - 3) z = S(r + 3, r);
        }
        const double g4[2] = {x, y};
        House(g4, 2, 0, u, beta);
        ReflectRows(S, h - 1, 2, u, beta, h - 2, n - 1);
        ReflectRows(Tt, h - 1, 2, u, beta, h - 1, n - 1);
        ReflectCols(p.Q, h - 1, 2, u, beta, 0, n - 1);
        const double g5[2] = {Tt(h, h - 1), Tt(h, h)};
        House(g5, 2, 1, u, beta);
        ReflectCols(S, h - 1, 2, u, beta, 0, h);
        ReflectCols(Tt, h - 1, 2, u, beta, 0, h);
        ReflectCols(p.Z, h - 1, 2, u, beta, 0, n - 1);
    }
}

template <typename T>
int RunQz(MTH_MATRIX& S, MTH_MATRIX& Tm, MTH_MATRIX& Z, MTH_MATRIX& Q, double tol) {
    Pencil<T> p{ViewOf<T>(S), ViewOf<T>(Tm), ViewOf<T>(Z), ViewOf<T>(Q), S.GetNbRows()};
    HessenbergTriangular(p);
    return QzIterate(p, tol);
}

}  // namespace

bool MTH_MATRIX::RealQZDecomposition(const MTH_MATRIX& B, MTH_MATRIX& S, MTH_MATRIX& T, MTH_MATRIX& Z,
                                     MTH_MATRIX& Q) const {
    if (!allocated) return false;
    if (nbRows != nbCols) {
        mth_eigen::Inform("A pas carrée!");
        return false;
    }
    if (!B.IsAllocated() || B.GetNbRows() != B.GetNbCols()) {
        mth_eigen::Inform("B pas carrée!");
        return false;
    }
    if (B.GetNbRows() != nbRows) {
        mth_eigen::Inform("A et B pas de même taille!");
        return false;
    }
    if (B.GetType() != type) {
        mth_eigen::Inform("A et B pas de même type!");
        return false;
    }
    auto emptyAll = [&] {
        S = MTH_MATRIX();
        T = MTH_MATRIX();
        Z = MTH_MATRIX();
        Q = MTH_MATRIX();
    };

    MTH_MATRIX Q0, R0;
    if (!B.QR(Q0, R0) || !Q0.IsAllocated() || !R0.IsAllocated()) {
        emptyAll();
        return false;
    }
    MTH_MATRIX s = Q0.Transpose() * *this;
    MTH_MATRIX z(nbRows, nbRows, type);
    if (!s.IsAllocated() || !z.IsAllocated()) {
        emptyAll();
        return false;
    }
    z.SetIdentity();
    S = std::move(s);
    T = std::move(R0);
    Z = std::move(z);
    Q = std::move(Q0);

    int outcome;
    if (type == MTH_TYPE_DOUBLE)
        outcome = RunQz<double>(S, T, Z, Q, 1e-15);
    else if (type == MTH_TYPE_FLOAT)
        outcome = RunQz<float>(S, T, Z, Q, static_cast<double>(1e-8f));
    else
        outcome = 2;
    if (outcome != 0) {
        if (outcome == 1) mth_eigen::Inform("Pas de convergence de la décomposition QZ");
        emptyAll();
        return false;
    }
    return true;
}

namespace {

// Squared relative size of a subdiagonal element of S above which its 2 x 2 block is split:
// (1e-15)^2, the double-precision deflation tolerance of the QZ iteration.
constexpr double kBlockSplit = 1e-30;

constexpr double kQuarterTurnCos = 0.0;
constexpr double kQuarterTurnSin = 1.0;

struct Rotation {
    double cosTheta = 1.0, sinTheta = 0.0;
    MTH_COMPLEX w{1.0, 0.0};  // cos(phi) + i sin(phi)
};

Rotation MakeRotation(double phi, bool phiQuarter, double theta, int thetaKind) {
    // thetaKind: 0 an angle, 1 a quarter turn, 2 zero.
    Rotation rot;
    if (phiQuarter)
        rot.w = MTH_COMPLEX(kQuarterTurnCos, kQuarterTurnSin);
    else
        rot.w = MTH_COMPLEX(std::cos(phi), std::sin(phi));
    if (thetaKind == 1) {
        rot.cosTheta = kQuarterTurnCos;
        rot.sinTheta = kQuarterTurnSin;
    } else if (thetaKind == 2) {
        rot.cosTheta = 1.0;
        rot.sinTheta = 0.0;
    } else {
        rot.cosTheta = std::cos(theta);
        rot.sinTheta = std::sin(theta);
    }
    return rot;
}

// The two angle tables below work on a pair scaled to unit length: the rotation that zeroes one
// element of a pair does not depend on the pair's size, and the tolerance then means the same for a
// block of covariances in m^2 as for one in mm^2.
void Normalise(MTH_COMPLEX& a, MTH_COMPLEX& b) {
    const double norm = std::sqrt(Abs2(a) + Abs2(b));
    if (norm > 0.0 && std::isfinite(norm)) {
        a = mth_eigen::Scale(a, 1.0 / norm);
        b = mth_eigen::Scale(b, 1.0 / norm);
    }
}

// Right rotation from the row (u, v) of E = S_b - lambda T_b: it zeroes that row's first element,
// tan(theta) conj(w) = u / v.
Rotation RightRotation(MTH_COMPLEX u, MTH_COMPLEX v) {
    Normalise(u, v);
    const double tol = 1e-12;
    const double ur = u.re, ui = u.im, vr = v.re, vi = v.im;
    const double dot = ur * vr + ui * vi, cross = ur * vi - ui * vr;
    if (std::fabs(dot) > tol) {
        const double phi = std::atan(cross / dot);
        const double g = vr * std::cos(phi) + vi * std::sin(phi);
        if (std::fabs(g) > tol) return MakeRotation(phi, false, std::atan(ur / g), 0);
        return MakeRotation(phi, false, 0.0, 1);
    }
    if (std::fabs(cross) > tol) {
        if (std::fabs(ui) <= tol) return MakeRotation(0.0, true, std::atan(ur / vi), 0);
        const double q = ur * vr / ui;
        if (std::fabs(q) > tol) return MakeRotation(0.0, true, std::atan(-ur / q), 0);
        // u imaginary and v real: -ur / q reduces to -ui / vr, which stays defined when ur is 0
        // (a quarter turn here would leave u' = i v instead of 0).
        return MakeRotation(0.0, true, std::atan(-ui / vr), 0);
    }
    if (std::fabs(vi) > tol) return MakeRotation(0.0, true, std::atan(ur / vi), 0);
    // Here u or v vanishes: turn a quarter only when v does, u is already zero otherwise.
    if (std::fabs(vr) > tol) return MakeRotation(0.0, true, 0.0, 2);
    return MakeRotation(0.0, true, 0.0, 1);
}

// Left rotation from the first column (g1, g2) of the S or T block: it zeroes g2,
// tan(theta) conj(w) = -g2 / g1.
Rotation LeftRotation(MTH_COMPLEX g1, MTH_COMPLEX g2) {
    Normalise(g1, g2);
    const double tol = 1e-12;
    const double xr = g1.re, xi = g1.im, yr = g2.re, yi = g2.im;
    const double dot = xr * yr + xi * yi, cross = xi * yr - xr * yi;
    if (std::fabs(dot) > tol) {
        const double phi = std::atan(cross / dot);
        const double g = xr * std::cos(phi) + xi * std::sin(phi);
        if (std::fabs(g) > tol) return MakeRotation(phi, false, std::atan(-yr / g), 0);
        return MakeRotation(phi, false, 0.0, 1);
    }
    if (std::fabs(cross) > tol) {
        if (std::fabs(yi) <= tol) return MakeRotation(0.0, true, std::atan(-yr / xi), 0);
        if (std::fabs(yr) > tol) return MakeRotation(0.0, true, std::atan(yr / (xr * yr / yi)), 0);
        // g2 imaginary and g1 real: yr / (xr yr / yi) reduces to yi / xr, defined when yr is 0.
        return MakeRotation(0.0, true, std::atan(yi / xr), 0);
    }
    if (std::fabs(yr) > tol) return MakeRotation(0.0, true, 0.0, 1);
    if (std::fabs(xi) > tol) return MakeRotation(0.0, true, 0.0, 2);
    // Here g1 or g2 vanishes: turn a quarter only when g1 does, g2 is already zero otherwise.
    if (std::fabs(xr) > tol) return MakeRotation(0.0, true, 0.0, 2);
    return MakeRotation(0.0, true, 0.0, 1);
}

// Columns i-1, i of M (every row): x' = c x - s conj(w) y, y' = c y + s w x.
void ApplyRight(MTH_COMPLEX_ARRAY& M, int i, const Rotation& rot) {
    const int n = static_cast<int>(M.Order());
    const MTH_COMPLEX sw = mth_eigen::Scale(rot.w, rot.sinTheta), scw = Conj(sw);
    for (int r = 0; r < n; ++r) {
        const MTH_COMPLEX x = M(r, i - 1), y = M(r, i);
        M(r, i - 1) = mth_eigen::Sub(mth_eigen::Scale(x, rot.cosTheta), Mul(scw, y));
        M(r, i) = mth_eigen::Add(mth_eigen::Scale(y, rot.cosTheta), Mul(sw, x));
    }
}

// Rows i-1, i of M (every column): x' = c x - s w y, y' = c y + s conj(w) x.
void ApplyLeft(MTH_COMPLEX_ARRAY& M, int i, const Rotation& rot) {
    const int n = static_cast<int>(M.Order());
    const MTH_COMPLEX sw = mth_eigen::Scale(rot.w, rot.sinTheta), scw = Conj(sw);
    for (int c = 0; c < n; ++c) {
        const MTH_COMPLEX x = M(i - 1, c), y = M(i, c);
        M(i - 1, c) = mth_eigen::Sub(mth_eigen::Scale(x, rot.cosTheta), Mul(sw, y));
        M(i, c) = mth_eigen::Add(mth_eigen::Scale(y, rot.cosTheta), Mul(scw, x));
    }
}

// A block whose pencil has an infinite eigenvalue (a zero diagonal element of T, or one so small
// that the eigenvalue overflows). All entries are still real here, so real rotations split it: from
// the right, one that brings T's null vector to the first column; from the left, one that zeroes
// S(i, i-1). The infinite eigenvalue ends at (i-1, i-1) with T(i-1, i-1) zero.
void SplitInfiniteBlock(MTH_COMPLEX_ARRAY& S, MTH_COMPLEX_ARRAY& T, MTH_COMPLEX_ARRAY& Z,
                        MTH_COMPLEX_ARRAY& Q, int i) {
    const double t11 = T(i - 1, i - 1).re, t12 = T(i - 1, i).re, t22 = T(i, i).re;
    Rotation right;
    if (std::fabs(t22) < std::fabs(t11)) {
        // x' = c t11 - s t12 = 0.
        const double r = std::hypot(t11, t12);
        if (r > 0.0) {
            right.cosTheta = t12 / r;
            right.sinTheta = t11 / r;
        }
    }
    ApplyRight(S, i, right);
    ApplyRight(T, i, right);
    ApplyRight(Z, i, right);
    T(i - 1, i - 1) = MTH_COMPLEX();

    // y' = c g2 + s g1 = 0.
    const double g1 = S(i - 1, i - 1).re, g2 = S(i, i - 1).re;
    const double r = std::hypot(g1, g2);
    Rotation left;
    if (r > 0.0) {
        left.cosTheta = g1 / r;
        left.sinTheta = -g2 / r;
    }
    ApplyLeft(S, i, left);
    ApplyLeft(T, i, left);
    ApplyRight(Q, i, left);
}

}  // namespace

bool MTH_MATRIX::ConvertRealToComplexQZ(const MTH_MATRIX& T, const MTH_MATRIX& Z, const MTH_MATRIX& Q,
                                        MTH_COMPLEX_ARRAY& Sc, MTH_COMPLEX_ARRAY& Tc, MTH_COMPLEX_ARRAY& Zc,
                                        MTH_COMPLEX_ARRAY& Qc) const {
    if (!mth_eigen::IsSquare(*this)) return false;
    // The three others are read element by element: they must match S's order.
    for (const MTH_MATRIX* m : {&T, &Z, &Q})
        if (!mth_eigen::IsSquare(*m) || m->GetNbRows() != nbRows) return false;
    if (type != MTH_TYPE_DOUBLE && type != MTH_TYPE_FLOAT) {
        Sc.Clear();
        Tc.Clear();
        Zc.Clear();
        Qc.Clear();
        return false;
    }
    MTH_COMPLEX_ARRAY S, Tb, Zb, Qb;
    mth_eigen::CopyToComplex(*this, S);
    mth_eigen::CopyToComplex(T, Tb);
    mth_eigen::CopyToComplex(Z, Zb);
    mth_eigen::CopyToComplex(Q, Qb);

    const int n = nbRows;
    for (int i = n - 1; i >= 1; --i) {
        // Every block the QZ iteration left with a subdiagonal element above its own deflation level
        // is split: a threshold of 1e-6 in magnitude left real pairs such as S(i, i-1) = 2.5e-8
        // unsplit, and their eigenvalues wrong in the eighth digit.
        if (!(Abs2(S(i, i - 1)) > kBlockSplit * (Abs2(S(i - 1, i - 1)) + Abs2(S(i, i))))) continue;
        const double s11 = S(i - 1, i - 1).re, s12 = S(i - 1, i).re, s21 = S(i, i - 1).re, s22 = S(i, i).re;
        const double t11 = Tb(i - 1, i - 1).re, t12 = Tb(i - 1, i).re, t22 = Tb(i, i).re;

        MTH_COMPLEX lambda;
        bool finite = t11 != 0.0 && t22 != 0.0;
        if (finite) {
            const double m = s11 / t11;
            const double p = s12 - t12 * m;
            const double q = s22 - t22 * m;
            const double e = (q / t22 - s21 * t12 / (t22 * t11)) * 0.5;
            const double f = s21 * p / (t22 * t11);
            const double disc = e * e + f;
            const double sgn = e >= 0.0 ? 1.0 : -1.0;
            if (disc < 0.0)
                lambda = MTH_COMPLEX(m + e, sgn * std::sqrt(std::fabs(disc)));
            else
                lambda = MTH_COMPLEX(m + e + sgn * std::sqrt(disc), 0.0);
            finite = std::isfinite(lambda.re) && std::isfinite(lambda.im);
        }
        if (!finite) {
            SplitInfiniteBlock(S, Tb, Zb, Qb, i);
            continue;
        }

        // E = S_b - lambda T_b.
        MTH_COMPLEX E[2][2];
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c)
                E[r][c] = mth_eigen::Sub(S(i - 1 + r, i - 1 + c), Mul(lambda, Tb(i - 1 + r, i - 1 + c)));
        const double row1 = Abs2(E[0][0]) + Abs2(E[0][1]), row2 = Abs2(E[1][0]) + Abs2(E[1][1]);
        const int row = row1 > row2 ? 0 : 1;
        const Rotation right = RightRotation(E[row][0], E[row][1]);
        ApplyRight(S, i, right);
        ApplyRight(Tb, i, right);
        ApplyRight(Zb, i, right);

        double sumS = 0.0, sumT = 0.0;
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c) {
                sumS += Abs2(S(i - 1 + r, i - 1 + c));
                sumT += Abs2(Mul(lambda, Tb(i - 1 + r, i - 1 + c)));
            }
        const MTH_COMPLEX_ARRAY& col = sumS <= sumT ? S : Tb;
        const Rotation left = LeftRotation(col(i - 1, i - 1), col(i, i - 1));
        ApplyLeft(S, i, left);
        ApplyLeft(Tb, i, left);
        ApplyRight(Qb, i, left);
    }
    Sc = std::move(S);
    Tc = std::move(Tb);
    Zc = std::move(Zb);
    Qc = std::move(Qb);
    return true;
}
