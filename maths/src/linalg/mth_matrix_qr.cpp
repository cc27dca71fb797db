// MTH_MATRIX Householder reflector and QR decomposition.
#include <Maths/mth_matrix.h>

#include <cmath>
#include <vector>

// Builds H = I - 2 x x^T / (x^T x) with the column x itself as the mirror's normal, so H x = -x.
// For x = (1, 1), s = 2 and H is [[0, -1], [-1, 0]].
MTH_MATRIX MTH_MATRIX::Householder() const {
    if (!allocated) return Failure(MTH_STATUS_ALLOCATION);
    if (nbCols != 1) return Failure(MTH_STATUS_SIZE);
    double s = 0.0;
    for (int i = 0; i < nbRows; ++i) {
        const double x = Get(i, 0);
        s += x * x;
    }
    // The limit is on the squared length: a vector shorter than 0.01 gives the identity, which
    // also keeps 2 / s away from a zero divisor.
    if (std::fabs(s) < 1e-4) {
        MTH_MATRIX identity(nbRows, nbRows, type);
        if (identity.allocated) identity.SetIdentity();
        return identity;
    }
    MTH_MATRIX identity(nbRows, nbRows, type);
    if (!identity.allocated) return identity;
    identity.SetIdentity();
    const MTH_MATRIX outer = *this * Transpose();
    if (!outer.allocated) return Failure(MTH_STATUS_ALLOCATION);
    const MTH_MATRIX scaled = outer * (2.0 / s);
    if (!scaled.allocated) return Failure(MTH_STATUS_ALLOCATION);
    MTH_MATRIX h = identity - scaled;
    if (!h.allocated) return Failure(MTH_STATUS_ALLOCATION);
    return h;
}

// Factors this m x n matrix as Q R, Q being m x m orthogonal and R m x n. Both outputs are
// replaced before the elements are read, so neither may be this matrix.
bool MTH_MATRIX::QR(MTH_MATRIX& q, MTH_MATRIX& r) const {
    if (!allocated) {
        q = MTH_MATRIX();
        r = MTH_MATRIX();
        return false;
    }
    const int m = nbRows;
    const int n = nbCols;
    q = MTH_MATRIX(m, m, type);
    r = MTH_MATRIX(m, n, type);
    if (!q.allocated || !r.allocated) {
        q = Failure(MTH_STATUS_ALLOCATION);
        r = Failure(MTH_STATUS_ALLOCATION);
        return false;
    }
    // Q and R are worked on in double whatever the element type; each is rounded once when stored.
    const size_t mm = static_cast<size_t>(m);
    const size_t nn = static_cast<size_t>(n);
    std::vector<double> Q(mm * mm, 0.0);
    for (size_t i = 0; i < mm; ++i) Q[i * mm + i] = 1.0;
    std::vector<double> R(mm * nn);
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j) R[static_cast<size_t>(i) * nn + static_cast<size_t>(j)] = Get(i, j);
    std::vector<double> x(mm);
    std::vector<double> t(nn);
    const int steps = m < n ? m : n;
    for (int j = 0; j < steps; ++j) {
        const size_t L = mm - static_cast<size_t>(j);
        const size_t jj = static_cast<size_t>(j);
        double sigma = 0.0;
        for (size_t i = 0; i < L; ++i) {
            x[i] = R[(jj + i) * nn + jj];
            sigma += x[i] * x[i];
        }
        const double a = x[0];
        const double rr = std::sqrt(sigma);
        double s;
        // The sign of rr follows a, so the two add without cancellation, and s equals x^T x after
        // the change to x[0]. For the column (3, 4), rr = 5, x = (8, 4), s = 80 and beta = 0.025,
        // which maps the column to (-5, 0).
        if (a >= 0.0) {
            x[0] = a + rr;
            s = 2.0 * a * rr + 2.0 * sigma;
        } else {
            x[0] = a - rr;
            s = 2.0 * sigma - 2.0 * a * rr;
        }
        // A column that is already zero gives s = 0; beta = 0 then turns both updates into no-ops
        // instead of dividing by zero.
        const double beta = s == 0.0 ? 0.0 : 2.0 / s;
        // Q = Q (I - beta x x^T) on columns j .. m-1.
        for (size_t p = 0; p < mm; ++p) {
            // Reflectors are applied to Q from the right and to R from the left; since each is its
            // own inverse, the product Q R stays equal to the input.
            double* qp = &Q[p * mm + jj];
            double sum = 0.0;
            for (size_t i = 0; i < L; ++i) sum += qp[i] * x[i];
            const double tp = beta * sum;
            for (size_t i = 0; i < L; ++i) qp[i] -= tp * x[i];
        }
        // R = (I - beta x x^T) R on rows j .. m-1, walked row by row.
        std::fill(t.begin(), t.end(), 0.0);
        // t = beta x^T R must be complete before any row changes, because the subtraction below
        // overwrites the rows it is summed from.
        for (size_t i = 0; i < L; ++i) {
            const double* ri = &R[(jj + i) * nn];
            const double xi = x[i];
            for (size_t c = 0; c < nn; ++c) t[c] += xi * ri[c];
        }
        for (size_t c = 0; c < nn; ++c) t[c] *= beta;
        for (size_t i = 0; i < L; ++i) {
            double* ri = &R[(jj + i) * nn];
            const double xi = x[i];
            for (size_t c = 0; c < nn; ++c) ri[c] -= t[c] * xi;
        }
    }
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j) q.Set(i, j, Q[static_cast<size_t>(i) * mm + static_cast<size_t>(j)]);
    // Entries below the diagonal are stored as computed, so they can hold rounding residue rather
    // than exact zeros.
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j) r.Set(i, j, R[static_cast<size_t>(i) * nn + static_cast<size_t>(j)]);
    return true;
}
