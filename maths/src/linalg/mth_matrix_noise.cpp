// Correlated Gaussian noise and the pseudo-inverse that hands back its SVD factors.
#include <Maths/mth_random.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "mth_matrix_eigen_internal.h"

using mth_eigen::Inform;

namespace {

// The initialisation and the draws must name the same generator, hence one constant for both.
constexpr short kNoiseGenerator = 1;

// Colours standard deviates: result(i, s) = mean(i) + sum_j M(i, j) z_j, with T the arithmetic type.
template <typename T>
void Draw(const MTH_MATRIX& mean, const std::vector<double>& root, int n, int count, MTH_MATRIX& result) {
    // The root is computed in double and rounded to T once here, so a float matrix has its sums
    // accumulated in float.
    std::vector<T> m(root.begin(), root.end());
    std::vector<double> z(n);
    for (int s = 0; s < count; ++s) {
        // All n deviates of a sample are drawn before any component is formed: sharing one z is
        // what correlates the components. The generator is consumed sample by sample, so swapping
        // the loops would change the output for a given sequence.
        for (int j = 0; j < n; ++j) z[j] = Mth_NormalRandomGenerator(kNoiseGenerator);
        for (int i = 0; i < n; ++i) {
            T sum = static_cast<T>(mean.Get(i, 0));
            for (int j = 0; j < n; ++j) sum += m[static_cast<size_t>(i) * n + j] * static_cast<T>(z[j]);
            result.Set(i, s, static_cast<double>(sum));
        }
    }
}

}  // namespace

// This matrix is the n x 1 mean, and each column of the n x count result is one sample. The result
// is emptied first, so it must not be the same object as the mean or the covariance.
bool MTH_MATRIX::WhiteNoiseGenerator(const MTH_MATRIX& covariance, int count, MTH_MATRIX& result) const {
    result = MTH_MATRIX();
    if (!allocated || !covariance.allocated || type != covariance.type) return false;
    const int n = nbRows;
    if (nbCols != 1 || covariance.nbRows != covariance.nbCols || covariance.nbRows != n) {
        Inform("this n'est pas un vecteur moyen!");
        return false;
    }
    if (type != MTH_TYPE_DOUBLE && type != MTH_TYPE_FLOAT) return false;
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            // The comparison is exact, with no tolerance; written as a negated equality it also
            // refuses a NaN off the diagonal.
            if (!(covariance.Get(i, j) == covariance.Get(j, i))) {
                Inform("Covariance non symétrique!");
                return false;
            }
        }
    }

    std::vector<double> c, values, vectors, root;
    try {
        c.resize(static_cast<size_t>(n) * n);
        root.assign(static_cast<size_t>(n) * n, 0.0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) c[static_cast<size_t>(i) * n + j] = covariance.Get(i, j);
    if (!mth_eigen::SymmetricEigen(c.data(), n, values, vectors)) {
        Inform("Covariance non symétrique!");
        return false;
    }
    // Eigenvalues of a semi-definite matrix may come out a few rounding errors off zero: those are
    // zeros (a singular covariance keeps its exact linear relations); anything clearly negative is
    // not a covariance.
    double largest = 0.0;
    for (double v : values) largest = std::max(largest, std::fabs(v));
    // With a largest eigenvalue of 4 and n = 2 the limit is 8e-12: -3e-12 becomes zero, -1e-6 is
    // refused. A zero covariance gives a limit of 0 and a zero root, so each sample equals the
    // mean.
    const double zero = largest * 1e-12 * std::max(n, 1);
    for (double& v : values) {
        if (v < -zero) {
            Inform("Covariance non définie positive!");
            return false;
        }
        if (v <= zero) v = 0.0;
    }

    // Symmetric square root M = V diag(sqrt(lambda)) V^T.
    for (int k = 0; k < n; ++k) {
        const double d = std::sqrt(values[k]);
        if (d == 0.0) continue;
        for (int i = 0; i < n; ++i) {
            // Column k of vectors is the eigenvector of values[k]. Adding sqrt(lambda) v v^T for
            // each k gives a symmetric M with M M^T equal to the covariance: for diag(4, 9), M is
            // diag(2, 3).
            const double vik = vectors[static_cast<size_t>(i) * n + k] * d;
            for (int j = 0; j < n; ++j)
                root[static_cast<size_t>(i) * n + j] += vik * vectors[static_cast<size_t>(j) * n + k];
        }
    }

    Mth_InitNormalRandom(kNoiseGenerator);
    MTH_MATRIX drawn(n, count, type);
    if (!drawn.allocated) return false;
    if (type == MTH_TYPE_DOUBLE)
        Draw<double>(*this, root, n, count, drawn);
    else
        Draw<float>(*this, root, n, count, drawn);
    result = std::move(drawn);
    return true;
}

// Forms V W^+ U^T and leaves the factors with the caller; discarded receives the number of
// singular values treated as zero.
MTH_MATRIX MTH_MATRIX::PseudoInverse(MTH_MATRIX& U, MTH_MATRIX& W, MTH_MATRIX& V, int& discarded) const {
    // Each failure path goes through here, so the caller never keeps factors from a call that
    // failed.
    auto fail = [&](int status) {
        U = MTH_MATRIX();
        W = MTH_MATRIX();
        V = MTH_MATRIX();
        discarded = 0;
        return Failure(status);
    };
    if (!allocated) return fail(MTH_STATUS_NOT_INVERTIBLE);
    if (!SVD(U, W, V) || !U.allocated || !W.allocated || !V.allocated) return fail(MTH_STATUS_NOT_INVERTIBLE);

    // The limit is relative to W(0, 0), which relies on the SVD putting the largest singular value
    // first.
    const double tol = W.Get(0, 0) * 1e-15 * std::max(nbRows, nbCols);
    MTH_MATRIX winv(W.nbRows, W.nbCols, type);
    if (!winv.allocated) return fail(MTH_STATUS_NOT_INVERTIBLE);
    winv.SetIdentity();
    int count = 0;
    for (int i = 0; i < std::min(W.nbRows, W.nbCols); ++i) {
        const double w = W.Get(i, i);
        // The comparison includes equality so that a zero matrix, whose limit is 0, never reaches
        // 1 / w. For a 2 x 2 W = diag(5, 0) the limit is 1e-14, the inverse diagonal is (0.2, 0)
        // and count is 1.
        if (std::fabs(w) <= tol) {
            winv.Set(i, i, 0.0);
            ++count;
        } else {
            winv.Set(i, i, 1.0 / w);
        }
    }
    const MTH_MATRIX vw = V * winv;
    const MTH_MATRIX ut = U.Transpose();
    if (!vw.allocated || !ut.allocated) return fail(MTH_STATUS_NOT_INVERTIBLE);
    MTH_MATRIX result = vw * ut;
    if (!result.allocated) {
        fail(MTH_STATUS_ALLOCATION);
        result.statusError = MTH_STATUS_ALLOCATION;
        return result;
    }
    discarded = count;
    // Dropped values are reported through the status only; the matrix returned is still allocated
    // and usable.
    result.statusError = count > 0 ? MTH_STATUS_SINGULAR_DROPPED : MTH_STATUS_OK;
    return result;
}
