// Discrete-time algebraic Riccati equation by the generalised eigenvectors of a symplectic pencil.

#include <algorithm>
#include <cmath>
#include <utility>

#include "mth_matrix_eigen_internal.h"

using mth_eigen::Abs;
using mth_eigen::Div;
using mth_eigen::Mul;
using mth_eigen::Sub;

namespace {

// Element (i, j) of the transpose of m.
double Tr(const MTH_MATRIX& m, int i, int j) {
    // Get returns a double whatever the element type, so callers in BuildPencil cast back to T
    // before multiplying.
    return m.Get(j, i);
}

// The pencil H = [A^T - C^T Ri P^T, 0; -P Ri P^T, I], E = [I, -C^T Ri C; 0, A - P Ri C], with every
// product formed as sums of products in the element type (float matrices round as they go).
template <typename T>
void BuildPencil(const MTH_MATRIX& A, const MTH_MATRIX& P, const MTH_MATRIX& C, const MTH_MATRIX& Ri,
                 MTH_MATRIX& H, MTH_MATRIX& E) {
    // H and E must already be allocated as 2n x 2n. A is n x n, P is n x m, C is m x n and Ri is m
    // x m.
    const int n = A.GetNbRows(), m = C.GetNbRows();
    // Ri P^T and Ri C, m x n.
    std::vector<T> riPt(static_cast<size_t>(m) * n), riC(static_cast<size_t>(m) * n);
    // Forming these two products first leaves a single sum over m for each element of the four
    // blocks below, instead of a double one.
    for (int k = 0; k < m; ++k)
        for (int j = 0; j < n; ++j) {
            T a = 0, b = 0;
            for (int l = 0; l < m; ++l) {
                const T ri = static_cast<T>(Ri.Get(k, l));
                a = static_cast<T>(a + static_cast<T>(ri * static_cast<T>(P.Get(j, l))));
                b = static_cast<T>(b + static_cast<T>(ri * static_cast<T>(C.Get(l, j))));
            }
            riPt[static_cast<size_t>(k) * n + j] = a;
            riC[static_cast<size_t>(k) * n + j] = b;
        }
    // Only the nonzero blocks are written below, so the upper right block of H and the lower left
    // block of E rely on this clearing.
    H.SetZero();
    E.SetZero();
    for (int i = 0; i < n; ++i) {
        H.Set(n + i, n + i, 1.0);
        E.Set(i, i, 1.0);
        for (int j = 0; j < n; ++j) {
            T ctRiPt = 0, pRiPt = 0, ctRiC = 0, pRiC = 0;
            for (int k = 0; k < m; ++k) {
                const T ct = static_cast<T>(Tr(C, i, k)), p = static_cast<T>(P.Get(i, k));
                const T rp = riPt[static_cast<size_t>(k) * n + j], rc = riC[static_cast<size_t>(k) * n + j];
                ctRiPt = static_cast<T>(ctRiPt + static_cast<T>(ct * rp));
                pRiPt = static_cast<T>(pRiPt + static_cast<T>(p * rp));
                ctRiC = static_cast<T>(ctRiC + static_cast<T>(ct * rc));
                pRiC = static_cast<T>(pRiC + static_cast<T>(p * rc));
            }
            H.Set(i, j, static_cast<double>(static_cast<T>(static_cast<T>(Tr(A, i, j)) - ctRiPt)));
            H.Set(n + i, j, static_cast<double>(-pRiPt));
            E.Set(i, n + j, static_cast<double>(-ctRiC));
            E.Set(n + i, n + j, static_cast<double>(static_cast<T>(static_cast<T>(A.Get(i, j)) - pRiC)));
        }
    }
}

}  // namespace

// X = U2 U1^-1, where the columns of [U1; U2] are the eigenvectors of H v = lambda E v for the n
// eigenvalues of smallest modulus. With n = m = 1, A = 0.5, P = C = 1 and R = 4, the pencil is H =
// [0.25, 0; -0.25, 1], E = [1, -0.25; 0, 0.25]; its eigenvalues are 0.268 and 3.732, and the first
// one's vector (1, 0.268) gives X = 0.268.
bool MTH_MATRIX::RiccatiEquationSolver(const MTH_MATRIX& P, const MTH_MATRIX& C, const MTH_MATRIX& R,
                                       MTH_MATRIX& X, bool& stable) const {
    // X is reset before the inputs are read, so it must be a different object from this matrix, P,
    // C and R.
    X = MTH_MATRIX();
    stable = false;
    if (!allocated || !P.IsAllocated() || !C.IsAllocated() || !R.IsAllocated()) return false;
    if (nbRows != nbCols) return false;
    const int n = nbRows, m = C.GetNbRows();
    if (P.GetNbRows() != n || P.GetNbCols() != m || R.GetNbRows() != m || R.GetNbCols() != m ||
        C.GetNbCols() != n) {
        mth_eigen::Inform("Incohérence des tailles");
        return false;
    }
    if (P.GetType() != type || C.GetType() != type || R.GetType() != type) {
        mth_eigen::Inform("Incohérence des types");
        return false;
    }

    MTH_COMPLEX_ARRAY values, vectors;
    std::vector<bool> infinite;
    {
        MTH_MATRIX Ri = R.Inverse();
        // A singular R is still accepted when its pseudo-inverse can be formed.
        if (!Ri.IsAllocated()) Ri = R.PseudoInverse();
        if (!Ri.IsAllocated()) return false;
        MTH_MATRIX H(2 * n, 2 * n, type), E(2 * n, 2 * n, type);
        if (!H.IsAllocated() || !E.IsAllocated()) return false;
        if (type == MTH_TYPE_DOUBLE)
            BuildPencil<double>(*this, P, C, Ri, H, E);
        else
            BuildPencil<float>(*this, P, C, Ri, H, E);
        // Infinite eigenvalues (A - P Ri C singular) are allowed: they sort last and are not used.
        if (!mth_eigen::GeneralizedEigen(H, E, true, values, vectors, &infinite)) return false;
    }

    const int n2 = 2 * n;
    std::vector<double> mod(static_cast<size_t>(n2));
    for (int k = 0; k < n2; ++k) mod[k] = Abs(values(k, k));
    values.Clear();

    // An eigenvalue on the unit circle, within 1e-9, clears the flag but does not stop the
    // computation. The flag can also be true when a later step returns false, so the return value
    // has to be read first.
    stable = true;
    for (int k = 0; k < n2; ++k)
        if (std::fabs(mod[k] - 1.0) <= 1e-9) stable = false;

    // Ascending order of modulus, each eigenvector column moving with its modulus: the first n
    // columns then belong to the n smallest.
    for (int i = 0; i < n2 - 1; ++i)
        for (int j = i + 1; j < n2; ++j)
            if (mod[j] < mod[i]) {
                std::swap(mod[i], mod[j]);
                for (int r = 0; r < n2; ++r) std::swap(vectors(r, i), vectors(r, j));
            }

    const size_t N = static_cast<size_t>(n);
    MTH_COMPLEX_ARRAY a(N), U2(N);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            a(i, j) = vectors(i, j);
            U2(i, j) = vectors(n + i, j);
        }
    vectors.Clear();

    // Crout LU of U1 with implicit row scaling and row pivoting, in complex arithmetic.
    std::vector<double> scale(N);
    // A zero row makes U1 singular and would also make its scale factor infinite.
    for (int i = 0; i < n; ++i) {
        double big = 0.0;
        for (int j = 0; j < n; ++j) big = std::max(big, Abs(a(i, j)));
        if (big == 0.0) return false;
        scale[i] = 1.0 / big;
    }
    std::vector<int> perm(N);
    for (int i = 0; i < n; ++i) perm[i] = i;
    for (int j = 0; j < n; ++j) {
        // Elements above the diagonal belong to U and need no division; L has an implied unit
        // diagonal and shares the storage of a.
        for (int i = 0; i < j; ++i) {
            MTH_COMPLEX sum = a(i, j);
            for (int k = 0; k < i; ++k) sum = Sub(sum, Mul(a(i, k), a(k, j)));
            a(i, j) = sum;
        }
        double big = 0.0;
        int imax = j;
        for (int i = j; i < n; ++i) {
            MTH_COMPLEX sum = a(i, j);
            for (int k = 0; k < j; ++k) sum = Sub(sum, Mul(a(i, k), a(k, j)));
            a(i, j) = sum;
            const double candidate = scale[i] * Abs(sum);
            // Pivots are compared relative to the largest element of their original row, so a row
            // of large numbers is not preferred for its size alone.
            if (candidate >= big) {
                big = candidate;
                imax = i;
            }
        }
        if (imax != j) {
            for (int k = 0; k < n; ++k) std::swap(a(imax, k), a(j, k));
            // Row j is finished after this step, so only the row moved down to imax still needs
            // its scale.
            scale[imax] = scale[j];
            std::swap(perm[j], perm[imax]);
        }
        // Keeps the divisions by this pivot defined; the determinant test after the factorisation
        // judges the result.
        if (Abs(a(j, j)) == 0.0) a(j, j) = MTH_COMPLEX(1e-19, 1e-19);
        if (j < n - 1)
            for (int i = j + 1; i < n; ++i) a(i, j) = Div(a(i, j), a(j, j));
    }

    // The product of the pivot moduli is |det U1|, because L has a unit diagonal and row exchanges
    // change only the sign.
    double det = 1.0;
    for (int i = 0; i < n; ++i) det *= Abs(a(i, i));
    if (det < 1e-19) {
        mth_eigen::Inform("Pas inversible: dans RiccatiEquationSolver");
        return false;
    }

    // U1^-1: solve L U Inv = Pm, Pm(i, j) = 1 when perm[i] = j.
    MTH_COMPLEX_ARRAY inv(N);
    for (int c = 0; c < n; ++c) {
        // Forward substitution from the permuted unit column: with perm = (1, 0), column c = 0
        // starts as (0, 1).
        for (int i = 0; i < n; ++i) {
            MTH_COMPLEX sum(perm[i] == c ? 1.0 : 0.0, 0.0);
            for (int k = 0; k < i; ++k) sum = Sub(sum, Mul(a(i, k), inv(k, c)));
            inv(i, c) = sum;
        }
        // Back substitution in place, from the bottom up, since row i needs the final values of
        // the rows below it.
        for (int i = n - 1; i >= 0; --i) {
            MTH_COMPLEX sum = inv(i, c);
            for (int k = i + 1; k < n; ++k) sum = Sub(sum, Mul(a(i, k), inv(k, c)));
            inv(i, c) = Div(sum, a(i, i));
        }
    }

    MTH_MATRIX x(n, n, type);
    if (!x.IsAllocated()) return false;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // Scaling or reordering the chosen eigenvectors cancels between U2 and U1^-1, so X
            // does not depend on their normalisation. Only the real part is kept.
            double re = 0.0;
            for (int k = 0; k < n; ++k) re += Mul(U2(i, k), inv(k, j)).re;
            x.Set(i, j, re);
        }
    X = std::move(x);
    return true;
}
