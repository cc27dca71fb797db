// Eigenvalues by unshifted QR iteration, eigenvectors by inverse iteration, orthogonal projections,
// trace and the power method.
#include <algorithm>
#include <cmath>
#include <limits>

#include "mth_matrix_eigen_internal.h"

namespace {

constexpr int kQrIterations = 10000;
constexpr int kInverseIterations = 50;
constexpr int kPowerIterations = 100000;

// The right singular vector of the smallest singular value of the square matrix b, scaled so that
// its largest element in magnitude is +1 or -1.
bool NullDirection(const MTH_MATRIX& b, std::vector<double>& vector) {
    MTH_MATRIX u, w, v;
    if (!b.SVD(u, w, v) || v.GetNbRows() != b.GetNbCols() || w.GetNbRows() < 1) return false;
    int smallest = 0;
    for (int i = 1; i < w.GetNbRows(); ++i)
        if (w.Get(i, i) < w.Get(smallest, smallest)) smallest = i;
    double m = 0;
    for (int i = 0; i < v.GetNbRows(); ++i) m = std::max(m, std::fabs(v.Get(i, smallest)));
    if (!(m > 0) || !std::isfinite(m)) return false;
    vector.resize(static_cast<size_t>(v.GetNbRows()));
    for (int i = 0; i < v.GetNbRows(); ++i) vector[static_cast<size_t>(i)] = v.Get(i, smallest) / m;
    return true;
}

}  // namespace

bool MTH_MATRIX::EigenValues(double tol, std::vector<double>& values) const {
    values.clear();
    if (!allocated) return false;
    MTH_MATRIX q, r;
    if (!QR(q, r)) return false;
    MTH_MATRIX current = r * q;
    if (!current.allocated) return false;

    for (int c = 0;;) {
        if (!current.QR(q, r)) return false;
        MTH_MATRIX next = r * q;
        if (!next.allocated) return false;
        bool moved = false;
        for (int i = 0; i < nbRows; ++i) {
            const double after = next.Get(i, i);
            // A diagonal gone to NaN or infinity will never settle into eigenvalues.
            if (!std::isfinite(after)) return false;
            if (std::fabs(current.Get(i, i) - after) >= tol) moved = true;
        }
        // A still diagonal is not enough: +-lambda pairs and complex pairs keep the diagonal fixed
        // while the iterate cycles. The eigenvalues are on the diagonal only once the lower
        // triangle has died out (to tol, or to rounding level against the iterate's norm).
        if (!moved) {
            const double norm = next.ComputeFrobeniusNorm();
            const double negligible = std::max(tol, 8.0 * std::numeric_limits<double>::epsilon() * norm);
            for (int i = 1; i < nbRows && !moved; ++i)
                for (int j = 0; j < i && !moved; ++j)
                    if (!(std::fabs(next.Get(i, j)) <= negligible)) moved = true;
        }
        if (!moved) {
            values.resize(static_cast<size_t>(nbRows));
            for (int i = 0; i < nbRows; ++i) values[static_cast<size_t>(i)] = next.Get(i, i);
            return true;
        }
        if (++c > kQrIterations) return false;
        current = std::move(next);
    }
}

bool MTH_MATRIX::SearchOneEigenVector(double lambda, std::vector<double>& vector) const {
    vector.clear();
    if (!allocated) {
        statusError = MTH_STATUS_EIGENVECTOR;
        return false;
    }
    const int n = nbCols;
    MTH_MATRIX x(n, 1, type);
    MTH_MATRIX b(*this);
    if (!x.allocated || !b.allocated) {
        statusError = MTH_STATUS_EIGENVECTOR;
        return false;
    }
    for (int i = 0; i < n; ++i) x.Set(i, 0, 1.0);
    for (int i = 0; i < nbRows && i < nbCols; ++i) b.Set(i, i, Get(i, i) - lambda);

    const MTH_MATRIX p = b.PseudoInverse();
    if (!p.allocated) {
        if (p.statusError == MTH_STATUS_NOT_INVERTIBLE) {
            mth_eigen::Inform("Matrice non inversible");
            statusError = MTH_STATUS_EIGENVECTOR;
        } else {
            statusError = MTH_STATUS_TYPE;
        }
        return false;
    }
    if (p.statusError == MTH_STATUS_SINGULAR_DROPPED) {
        mth_eigen::Inform("Risque d'instabilité de la solution");
        // lambda is an eigenvalue to working precision, and the dropped direction of A - lambda I is
        // exactly the eigenvector wanted: inverse iteration with the pseudo-inverse would annihilate it
        // and settle on another eigenvector (or on zero). Take the null direction itself.
        if (NullDirection(b, vector)) return true;
    }

    for (int it = 0; it < kInverseIterations; ++it) {
        const MTH_MATRIX y = p * x;
        if (!y.allocated) {
            statusError = MTH_STATUS_EIGENVECTOR;
            return false;
        }
        double m = 0;
        for (int i = 0; i < y.nbRows; ++i) {
            const double a = std::fabs(y.Get(i, 0));
            if (a > m) m = a;
        }
        // A zero (or overflowing) iterate has no direction: no eigenvector to report.
        if (!(m > 0) || !std::isfinite(m)) {
            statusError = MTH_STATUS_EIGENVECTOR;
            return false;
        }
        for (int i = 0; i < y.nbRows; ++i) x.Set(i, 0, y.Get(i, 0) / m);
    }

    vector.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) vector[static_cast<size_t>(i)] = x.Get(i, 0);
    return true;
}

MTH_MATRIX MTH_MATRIX::SearchEigenValuesAndVectors(double tol, std::vector<double>& values) const {
    values.clear();
    if (!allocated) return Failure(MTH_STATUS_ALLOCATION);
    if (nbRows != nbCols) return Failure(MTH_STATUS_SIZE);
    const int n = nbRows;
    MTH_MATRIX e(n, n, type);
    if (!e.allocated) return Failure(MTH_STATUS_EIGENVECTOR);
    if (!EigenValues(tol, values)) return Failure(MTH_STATUS_EIGENVECTOR);
    std::vector<double> vec;
    for (int j = 0; j < n; ++j) {
        if (!SearchOneEigenVector(values[static_cast<size_t>(j)], vec)) {
            values.clear();
            return Failure(MTH_STATUS_EIGENVECTOR);
        }
        for (int i = 0; i < n; ++i) e.Set(i, j, vec[static_cast<size_t>(i)]);
    }
    return e;
}

MTH_MATRIX MTH_MATRIX::Projection() const {
    if (!allocated) return Failure(MTH_STATUS_ALLOCATION);
    MTH_MATRIX t = Transpose();
    if (!t.allocated) return t;
    MTH_MATRIX m = *this * t;
    if (!m.allocated) return m;
    MTH_MATRIX g = m.PseudoInverse();
    if (!g.allocated) return g;
    MTH_MATRIX s = t * g;
    if (!s.allocated) return s;
    return s * *this;
}

MTH_MATRIX MTH_MATRIX::OrthogonalProjection() const {
    MTH_MATRIX p = Projection();
    if (!p.allocated) return p;
    const size_t count = static_cast<size_t>(p.nbRows) * static_cast<size_t>(p.nbCols);
    if (p.type == MTH_TYPE_DOUBLE) {
        for (size_t i = 0; i < count; ++i) p.eData[i] = -p.eData[i];
    } else {
        for (size_t i = 0; i < count; ++i) p.fData[i] = -p.fData[i];
    }
    for (int i = 0; i < p.nbRows && i < p.nbCols; ++i) {
        const size_t d = static_cast<size_t>(i) * static_cast<size_t>(p.nbCols) + static_cast<size_t>(i);
        if (p.type == MTH_TYPE_DOUBLE)
            p.eData[d] += 1.0;
        else
            p.fData[d] += 1.0f;
    }
    return p;
}

double MTH_MATRIX::GetTrace() const {
    double trace = 0;
    for (int i = 0; i < nbCols; ++i) trace += Get(i, i);
    return trace;
}

bool MTH_MATRIX::PowerMethod(double tolerance, double* eigenvalue) const {
    if (eigenvalue == nullptr) return false;
    *eigenvalue = 0;
    if (!allocated || nbRows != nbCols || nbRows == 0 || (type != MTH_TYPE_DOUBLE && type != MTH_TYPE_FLOAT))
        return false;
    const size_t n = static_cast<size_t>(nbRows);
    std::vector<double> x(n, 1.0), y(n);

    auto multiply = [&]() {
        for (size_t i = 0; i < n; ++i) {
            double s = 0;
            if (type == MTH_TYPE_DOUBLE) {
                const double* row = eData + i * n;
                for (size_t j = 0; j < n; ++j) s += row[j] * x[j];
            } else {
                const float* row = fData + i * n;
                for (size_t j = 0; j < n; ++j) s += static_cast<double>(row[j]) * x[j];
            }
            y[i] = s;
        }
    };

    double err = 2 * tolerance;
    int k = 0;
    while (err > tolerance && k < kPowerIterations) {
        multiply();
        double s = 0;
        for (size_t i = 0; i < n; ++i) s += y[i] * y[i];
        s = std::sqrt(s);
        // A x = 0 (or an overflow) leaves no direction to follow.
        if (!(s > 0) || !std::isfinite(s)) return false;
        err = 0;
        for (size_t i = 0; i < n; ++i) {
            const double d = x[i] - y[i] / s;
            err += d * d;
        }
        err = std::sqrt(err);
        for (size_t i = 0; i < n; ++i) x[i] = y[i] / s;
        ++k;
    }
    if (k >= kPowerIterations) return false;

    multiply();
    double num = 0, den = 0;
    for (size_t i = 0; i < n; ++i) {
        num += y[i] * x[i];
        den += x[i] * x[i];
    }
    *eigenvalue = num / den;
    return true;
}
