// Continuous (Bartels-Stewart on the complex Schur form) and discrete (bilinear transform) Lyapunov
// equation solvers.

#include <cmath>

#include "mth_matrix_eigen_internal.h"

using mth_eigen::Abs;
using mth_eigen::Add;
using mth_eigen::Conj;
using mth_eigen::Div;
using mth_eigen::Mul;
using mth_eigen::Sub;

// Solves A X + X A^T = -Q, A being this matrix: both coefficients become upper triangular, W is
// solved entry by entry and then transformed back to X. With the 1 x 1 values A = -1 and Q = 2 the
// triangular equation is -W - W = -2, so X = 1.
MTH_MATRIX MTH_MATRIX::ContinuousLyapunovEquationSolver(const MTH_MATRIX& Q) const {
    if (!allocated || !Q.IsAllocated()) return MTH_MATRIX();
    if (type != Q.GetType()) {
        mth_eigen::Inform("Incohérence des types");
        return MTH_MATRIX();
    }
    if (nbRows != nbCols || Q.GetNbRows() != nbRows || Q.GetNbCols() != nbCols) {
        mth_eigen::Inform("Incohérence des tailles");
        return MTH_MATRIX();
    }
    const int n = nbRows;
    if (n == 0) return MTH_MATRIX();

    MTH_MATRIX U, T;
    if (!Schur(U, T)) return MTH_MATRIX();
    MTH_COMPLEX_ARRAY Uc, Tc;
    if (!T.ConvertRealToComplexSchur(U, Uc, Tc)) return MTH_MATRIX();
    U = MTH_MATRIX();
    T = MTH_MATRIX();

    // B = J Tc^H J (upper triangular), V = Uc J, with J the exchange matrix.
    const size_t N = static_cast<size_t>(n);
    MTH_COMPLEX_ARRAY B(N), V(N);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // Tc^H is lower triangular; reversing its rows and columns makes it upper triangular
            // again, so the solve can run from the left column on. B(i, i) is the conjugate of
            // Tc(n-1-i, n-1-i).
            B(i, j) = Conj(Tc(n - 1 - j, n - 1 - i));
            V(i, j) = Uc(i, n - 1 - j);
        }

    // The solution is unique when no lambda_j + conj(lambda_k) vanishes, relatively.
    bool singular = false;
    for (int i = 0; i < n && !singular; ++i)
        for (int j = 0; j < n && !singular; ++j) {
            const double s = Abs(B(i, i)) + Abs(Tc(j, j));
            // The relative limit is 1e-7. Eigenvalues -1 and -2 give sums -2, -3 and -4 and pass;
            // 1 and -1, or the pair i and -i, give a zero sum and are refused. s == 0 needs its
            // own test because 0 > 0 is false.
            if (s == 0.0 || 1000.0 * 1e-10 * s > Abs(Add(Tc(j, j), B(i, i)))) singular = true;
        }
    if (singular) {
        mth_eigen::Inform("Il n'existe pas de solutions ou celle-ci n'est pas unique");
        return MTH_MATRIX();
    }

    // C = -Uc^H Q V.
    MTH_COMPLEX_ARRAY C(N);
    std::vector<MTH_COMPLEX> w(N);
    for (int c = 0; c < n; ++c) {
        for (int k = 0; k < n; ++k) {
            MTH_COMPLEX acc;
            for (int l = 0; l < n; ++l) acc = Add(acc, mth_eigen::Scale(V(l, c), Q.Get(k, l)));
            w[k] = acc;
        }
        for (int r = 0; r < n; ++r) {
            MTH_COMPLEX acc;
            for (int k = 0; k < n; ++k) acc = Add(acc, Mul(Conj(Uc(k, r)), w[k]));
            C(r, c) = MTH_COMPLEX(-acc.re, -acc.im);
        }
    }

    // Tc W + W B = C, both triangular: columns left to right, rows bottom up.
    MTH_COMPLEX_ARRAY W(N);
    // W(r, c) needs the entries to its left in row r and those below it in column c, so this loop
    // order must stay. The divisor cannot be zero: the test above covered each pair of diagonal
    // entries.
    for (int c = 0; c < n; ++c)
        for (int r = n - 1; r >= 0; --r) {
            MTH_COMPLEX acc = C(r, c);
            for (int k = 0; k < c; ++k) acc = Sub(acc, Mul(W(r, k), B(k, c)));
            for (int k = r + 1; k < n; ++k) acc = Sub(acc, Mul(Tc(r, k), W(k, c)));
            W(r, c) = Div(acc, Add(Tc(r, r), B(c, c)));
        }

    // X = Uc W V^H; only its real part is kept.
    std::vector<double> X(N * N);
    for (int c = 0; c < n; ++c) {
        for (int r = 0; r < n; ++r) {
            MTH_COMPLEX acc;
            for (int k = 0; k < n; ++k) acc = Add(acc, Mul(W(r, k), Conj(V(c, k))));
            w[r] = acc;
        }
        for (int r = 0; r < n; ++r) {
            MTH_COMPLEX acc;
            for (int k = 0; k < n; ++k) acc = Add(acc, Mul(Uc(r, k), w[k]));
            X[static_cast<size_t>(r) * N + c] = acc.re;
        }
    }

    const double symTol = type == MTH_TYPE_DOUBLE ? 1e-12 : static_cast<double>(1e-8f);
    bool symmetric = true;
    for (int r = 0; r < n && symmetric; ++r)
        for (int c = 0; c < n && symmetric; ++c)
            if (std::fabs(Q.Get(r, c) - Q.Get(c, r)) >= symTol) symmetric = false;

    MTH_MATRIX R(n, n, type);
    if (!R.IsAllocated()) return R;
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            const double x = X[static_cast<size_t>(r) * N + c];
            // When Q is symmetric within symTol, so is the exact X, and averaging mirrored entries
            // removes the rounding difference between them.
            R.Set(r, c, symmetric ? (x + X[static_cast<size_t>(c) * N + r]) * 0.5 : x);
        }
    return R;
}

// Solves X = A X A^T + Q by passing an equivalent continuous equation to the solver above. For A =
// 0.5 and Q = 3, Ac = -1/3 and Qc = 8/3, so -2/3 X = -8/3 and X = 4, which equals 0.25 * 4 + 3.
MTH_MATRIX MTH_MATRIX::DiscreteLyapunovEquationSolver(const MTH_MATRIX& Q) const {
    if (!allocated || !Q.IsAllocated()) return MTH_MATRIX();
    if (type != Q.GetType()) {
        mth_eigen::Inform("Incohérence des types");
        return MTH_MATRIX();
    }
    if (nbRows != Q.GetNbRows() || nbCols != Q.GetNbCols()) {
        mth_eigen::Inform("Incohérence des tailles");
        return MTH_MATRIX();
    }
    if (nbRows != nbCols) return MTH_MATRIX();

    MTH_MATRIX I(nbRows, nbCols, type);
    if (!I.IsAllocated()) return MTH_MATRIX();
    I.SetIdentity();

    // Ac = (A + I)^-1 (A - I), Qc = 0.5 (I - Ac) Q (I - Ac)^T.
    MTH_MATRIX Ac;
    {
        MTH_MATRIX inv = (*this + I).Inverse();
        if (!inv.IsAllocated()) return MTH_MATRIX();
        Ac = inv * (*this - I);
    }
    if (!Ac.IsAllocated()) return MTH_MATRIX();
    MTH_MATRIX IAc = I - Ac;
    if (!IAc.IsAllocated()) return MTH_MATRIX();
    MTH_MATRIX Qc = ((IAc * Q) * IAc.Transpose()) * 0.5;
    if (!Qc.IsAllocated()) return MTH_MATRIX();
    return Ac.ContinuousLyapunovEquationSolver(Qc);
}
