// Generalised (A x = lambda B x) and ordinary real eigenvalue problems through the QZ forms.

#include <algorithm>
#include <cmath>
#include <limits>

#include "mth_matrix_eigen_internal.h"

using mth_eigen::Abs;
using mth_eigen::Abs2;
using mth_eigen::Div;
using mth_eigen::Inform;
using mth_eigen::Mul;
using mth_eigen::Sub;

namespace {

// Eigenvalues and eigenvectors of the pencil from its complex generalised Schur form (Sc, Tc upper
// triangular, Zc), as GeneralizedEigen describes. Sc and Tc are released on the way.
bool FromComplexForm(MTH_COMPLEX_ARRAY& Sc, MTH_COMPLEX_ARRAY& Tc, const MTH_COMPLEX_ARRAY& Zc, int type,
                     bool allowInfinite, MTH_COMPLEX_ARRAY& values, MTH_COMPLEX_ARRAY& vectors,
                     std::vector<bool>* infinite) {
    auto fail = [&] {
        values.Clear();
        vectors.Clear();
        return false;
    };
    const int n = static_cast<int>(Sc.Order());
    const size_t N = Sc.Order();

    // A diagonal element of T at rounding level against T means B is singular: the eigenvalue is
    // infinite (or undefined when S's element vanishes too), not the huge quotient rounding gives.
    double normT = 0.0, normS = 0.0;
    for (size_t i = 0; i < N * N; ++i) {
        normT += Abs2(Tc.Data()[i]);
        normS += Abs2(Sc.Data()[i]);
    }
    normT = std::sqrt(normT);
    normS = std::sqrt(normS);
    const double eps = type == MTH_TYPE_FLOAT ? std::numeric_limits<float>::epsilon()
                                              : std::numeric_limits<double>::epsilon();
    const double negligible = n * eps * normT;

    MTH_COMPLEX_ARRAY vals(N);
    std::vector<bool> inf(N, false);
    for (int j = 0; j < n; ++j) {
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

    // (Sc - lambda_j Tc) x = 0 by back substitution, x(j) = 1; column j of X is zero below row j.
    // A divisor below rounding level against the pencil (a repeated eigenvalue: lambda_i = lambda_j)
    // is raised to that level, as inverse-iteration codes do: the solution then has a large
    // component along the other eigenvector and stays in the eigenspace, instead of no solution.
    MTH_COMPLEX_ARRAY X(N);
    for (int j = 0; j < n; ++j) {
        if (inf[j]) continue;
        const MTH_COMPLEX lambda = vals(j, j);
        const double small =
            std::max(std::numeric_limits<double>::epsilon() * std::max(normS, Abs(lambda) * normT),
                     std::numeric_limits<double>::min());
        for (int i = j; i >= 0; --i) {
            MTH_COMPLEX s1, s2;
            for (int k = j; k >= i + 1; --k) {
                s1 = mth_eigen::Add(s1, Mul(Sc(i, k), X(k, j)));
                s2 = mth_eigen::Add(s2, Mul(Mul(lambda, Tc(i, k)), X(k, j)));
            }
            MTH_COMPLEX d = Sub(Sc(i, i), Mul(lambda, Tc(i, i)));
            const MTH_COMPLEX r = Sub(s2, s1);
            if (r.re == 0.0 && r.im == 0.0) {
                X(i, j) = MTH_COMPLEX(Abs2(d) < 1e-10 ? 1.0 : 0.0, 0.0);
            } else {
                if (!(Abs(d) >= small)) d = MTH_COMPLEX(small, 0.0);
                X(i, j) = Div(r, d);
            }
        }
    }
    Sc.Clear();
    Tc.Clear();

    // vectors = Zc X, each element summed over k in increasing order (X is upper triangular).
    MTH_COMPLEX_ARRAY vecs(N);
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < n; ++k) {
            const MTH_COMPLEX z = Zc(i, k);
            for (int j = k; j < n; ++j) vecs(i, j) = mth_eigen::Add(vecs(i, j), Mul(z, X(k, j)));
        }
    values = std::move(vals);
    vectors = std::move(vecs);
    if (infinite) *infinite = std::move(inf);
    return true;
}

bool IsSymmetric(const MTH_MATRIX& a) {
    const int n = a.GetNbRows();
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (!(a.Get(i, j) == a.Get(j, i))) return false;
    return true;
}

}  // namespace

bool mth_eigen::GeneralizedEigen(const MTH_MATRIX& A, const MTH_MATRIX& B, bool allowInfinite,
                                 MTH_COMPLEX_ARRAY& values, MTH_COMPLEX_ARRAY& vectors,
                                 std::vector<bool>* infinite) {
    MTH_COMPLEX_ARRAY Sc, Tc, Zc, Qc;
    {
        MTH_MATRIX S, T, Z, Q;
        if (!A.RealQZDecomposition(B, S, T, Z, Q) || !S.ConvertRealToComplexQZ(T, Z, Q, Sc, Tc, Zc, Qc)) {
            values.Clear();
            vectors.Clear();
            return false;
        }
    }
    Qc.Clear();
    return FromComplexForm(Sc, Tc, Zc, A.GetType(), allowInfinite, values, vectors, infinite);
}

bool MTH_MATRIX::RealGeneralizedEigenvalueProblem(const MTH_MATRIX& B, MTH_COMPLEX_ARRAY& values,
                                                  MTH_COMPLEX_ARRAY& vectors) const {
    return mth_eigen::GeneralizedEigen(*this, B, false, values, vectors, nullptr);
}

bool MTH_MATRIX::RealEigenvalueProblem(MTH_COMPLEX_ARRAY& values, MTH_COMPLEX_ARRAY& vectors) const {
    if (!mth_eigen::IsSquare(*this)) return false;
    if (type != MTH_TYPE_DOUBLE && type != MTH_TYPE_FLOAT) return false;
    const int n = nbRows;
    const size_t N = static_cast<size_t>(n);
    // Symmetric input: real eigenvalues and orthonormal eigenvectors from the symmetric solver, so a
    // repeated eigenvalue gets an orthonormal basis of its eigenspace.
    if (IsSymmetric(*this)) {
        std::vector<double> a(N * N), w, v;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) a[static_cast<size_t>(i) * N + static_cast<size_t>(j)] = Get(i, j);
        if (mth_eigen::SymmetricEigen(a.data(), n, w, v)) {
            MTH_COMPLEX_ARRAY vals(N), vecs(N);
            for (size_t i = 0; i < N; ++i) {
                vals(i, i) = MTH_COMPLEX(w[i], 0.0);
                for (size_t j = 0; j < N; ++j) vecs(i, j) = MTH_COMPLEX(v[i * N + j], 0.0);
            }
            values = std::move(vals);
            vectors = std::move(vecs);
            return true;
        }
    }
    // Otherwise the real Schur form A = U T U^T is the generalised form of (A, I) with Q = Z = U.
    MTH_MATRIX I(n, n, type), U, T;
    MTH_COMPLEX_ARRAY Sc, Tc, Zc, Qc;
    if (!I.IsAllocated() || !Schur(U, T)) {
        values.Clear();
        vectors.Clear();
        return false;
    }
    I.SetIdentity();
    if (!T.ConvertRealToComplexQZ(I, U, U, Sc, Tc, Zc, Qc)) {
        values.Clear();
        vectors.Clear();
        return false;
    }
    Qc.Clear();
    return FromComplexForm(Sc, Tc, Zc, type, false, values, vectors, nullptr);
}
