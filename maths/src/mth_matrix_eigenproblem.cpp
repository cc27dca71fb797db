// Generalised (A x = lambda B x) and ordinary real eigenvalue problems through the QZ forms.

#include <cmath>
#include <limits>

#include "mth_matrix_eigen_internal.h"

using mth_eigen::Abs;
using mth_eigen::Abs2;
using mth_eigen::Div;
using mth_eigen::Mul;
using mth_eigen::Sub;

// Reduces the pair to complex triangular forms Sc and Tc, reads eigenvalues as ratios of their
// diagonals, solves for eigenvectors of the triangular pair and maps them back through Zc. Both
// member functions below end here, the ordinary problem passing an identity as B. Outputs are
// filled only at the end; a failure here clears values and vectors but leaves infinite as it was.
bool mth_eigen::GeneralizedEigen(const MTH_MATRIX& A, const MTH_MATRIX& B, bool allowInfinite,
                                 MTH_COMPLEX_ARRAY& values, MTH_COMPLEX_ARRAY& vectors,
                                 std::vector<bool>* infinite) {
    auto fail = [&] {
        values.Clear();
        vectors.Clear();
        return false;
    };
    MTH_COMPLEX_ARRAY Sc, Tc, Zc, Qc;
    {
        MTH_MATRIX S, T, Z, Q;
        if (!A.RealQZDecomposition(B, S, T, Z, Q)) return fail();
        if (!S.ConvertRealToComplexQZ(T, Z, Q, Sc, Tc, Zc, Qc)) return fail();
    }
    // Right eigenvectors need only Zc, so Qc is released before the work arrays are allocated.
    Qc.Clear();
    const int n = static_cast<int>(Sc.Order());
    const size_t N = Sc.Order();

    // A diagonal element of T at rounding level against T means B is singular: the eigenvalue is
    // infinite (or undefined when S's element vanishes too), not the huge quotient rounding gives.
    double norm = 0.0;
    for (size_t i = 0; i < N * N; ++i) norm += Abs2(Tc.Data()[i]);
    const double eps = A.GetType() == MTH_TYPE_FLOAT ? std::numeric_limits<float>::epsilon()
                                                     : std::numeric_limits<double>::epsilon();
    // Scaled by the Frobenius norm of Tc: for doubles with n = 2 and Tc = diag(3, 4) the limit is
    // 2 * 2.2e-16 * 5, about 2.2e-15.
    const double negligible = n * eps * std::sqrt(norm);

    MTH_COMPLEX_ARRAY vals(N);
    std::vector<bool> inf(N, false);
    for (int j = 0; j < n; ++j) {
        // Negated so that a NaN modulus counts as zero, as does an all-zero Tc, where the limit
        // itself is 0.
        const bool zero = !(Abs(Tc(j, j)) > negligible);
        const MTH_COMPLEX q = zero ? MTH_COMPLEX() : Div(Sc(j, j), Tc(j, j));
        if (zero || !std::isfinite(q.re) || !std::isfinite(q.im)) {
            if (!allowInfinite) {
                Inform("Valeur propre infinie: B singulière!");
                return fail();
            }
            inf[j] = true;
            vals(j, j) = MTH_COMPLEX(std::numeric_limits<double>::infinity(), 0.0);
        } else {
            vals(j, j) = q;
        }
    }

    // (Sc - lambda_j Tc) x = 0 by back substitution, x(j) = 1.
    MTH_COMPLEX_ARRAY X(N);
    for (int j = 0; j < n; ++j) {
        if (inf[j]) continue;
        const MTH_COMPLEX lambda = vals(j, j);
        for (int i = j; i >= 0; --i) {
            MTH_COMPLEX s1, s2;
            for (int k = n - 1; k >= i + 1; --k) {
                s1 = mth_eigen::Add(s1, Mul(Sc(i, k), X(k, j)));
                s2 = mth_eigen::Add(s2, Mul(Mul(lambda, Tc(i, k)), X(k, j)));
            }
            const MTH_COMPLEX d = Sub(Sc(i, i), Mul(lambda, Tc(i, i)));
            const MTH_COMPLEX r = Sub(s2, s1);
            if (r.re == 0.0 && r.im == 0.0) {
                X(i, j) = MTH_COMPLEX(Abs2(d) < 1e-10 ? 1.0 : 0.0, 0.0);
            } else if (Abs2(d) == 0.0) {
                // A zero pivot with a nonzero right side, as for S = [[1, 1], [0, 1]] with T = I,
                // fails the whole call even when allowInfinite is true.
                Inform("Pas de solution!");
                return fail();
            } else {
                X(i, j) = Div(r, d);
            }
        }
    }
    Sc.Clear();
    Tc.Clear();

    MTH_COMPLEX_ARRAY vecs(N);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            MTH_COMPLEX acc;
            for (int k = 0; k < n; ++k) acc = mth_eigen::Add(acc, Mul(Zc(i, k), X(k, j)));
            vecs(i, j) = acc;
        }
    values = std::move(vals);
    vectors = std::move(vecs);
    if (infinite) *infinite = std::move(inf);
    return true;
}

bool MTH_MATRIX::RealGeneralizedEigenvalueProblem(const MTH_MATRIX& B, MTH_COMPLEX_ARRAY& values,
                                                  MTH_COMPLEX_ARRAY& vectors) const {
    return mth_eigen::GeneralizedEigen(*this, B, false, values, vectors, nullptr);
}

bool MTH_MATRIX::RealEigenvalueProblem(MTH_COMPLEX_ARRAY& values, MTH_COMPLEX_ARRAY& vectors) const {
    // This return leaves values and vectors as the caller passed them.
    if (!mth_eigen::IsSquare(*this)) return false;
    MTH_MATRIX I(nbRows, nbCols, type);
    if (!I.IsAllocated()) return false;
    I.SetIdentity();
    return RealGeneralizedEigenvalueProblem(I, values, vectors);
}
