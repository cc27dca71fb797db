// Eigen-decomposition of a real symmetric matrix: Householder reduction to tridiagonal form, then
// implicit QL iteration with Wilkinson shifts. The one symmetric solver of Maths (correlated noise,
// the ordinary eigenproblem of symmetric input).

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "mth_matrix_eigen_internal.h"

namespace {

size_t At(int r, int c, int n) {
    return static_cast<size_t>(r) * static_cast<size_t>(n) + static_cast<size_t>(c);
}

// a (n x n symmetric, row-major, full storage) = Q T Q^T with T tridiagonal: d its diagonal, e its
// subdiagonal (e[i] = T(i+1, i), e[n-1] = 0); q receives Q row-major. a is overwritten.
void Tridiagonalise(std::vector<double>& a, int n, std::vector<double>& d, std::vector<double>& e,
                    std::vector<double>& q) {
    d.assign(static_cast<size_t>(n), 0.0);
    e.assign(static_cast<size_t>(n), 0.0);
    std::vector<double> v(static_cast<size_t>(n)), p(static_cast<size_t>(n)),
        betas(static_cast<size_t>(n), 0.0);
    // The reflector of step k is kept in row k of a, beyond the diagonal (v[k+1] = 1 implied there).
    for (int k = 0; k + 2 < n; ++k) {
        const int m = n - k - 1;
        double* row = &a[At(k, k + 1, n)];  // = column k below the diagonal
        double sigma = 0.0;
        for (int i = 1; i < m; ++i) sigma += row[i] * row[i];
        const double x = row[0];
        double beta = 0.0;
        if (sigma == 0.0) {
            e[static_cast<size_t>(k)] = x;
            for (int i = 0; i < m; ++i) row[i] = 0.0;
        } else {
            const double mu = std::sqrt(x * x + sigma);
            const double w = x <= 0.0 ? x - mu : -sigma / (x + mu);
            beta = 2.0 * w * w / (sigma + w * w);
            e[static_cast<size_t>(k)] = mu;  // H x = mu e1
            v[0] = 1.0;
            for (int i = 1; i < m; ++i) v[static_cast<size_t>(i)] = row[i] / w;
            // p = beta A22 v, then w = p - (beta/2)(p^T v) v, A22 -= v w^T + w v^T.
            double pv = 0.0;
            for (int i = 0; i < m; ++i) {
                const double* ai = &a[At(k + 1 + i, k + 1, n)];
                double s = 0.0;
                for (int j = 0; j < m; ++j) s += ai[j] * v[static_cast<size_t>(j)];
                p[static_cast<size_t>(i)] = beta * s;
                pv += p[static_cast<size_t>(i)] * v[static_cast<size_t>(i)];
            }
            const double alpha = 0.5 * beta * pv;
            for (int i = 0; i < m; ++i) p[static_cast<size_t>(i)] -= alpha * v[static_cast<size_t>(i)];
            for (int i = 0; i < m; ++i) {
                double* ai = &a[At(k + 1 + i, k + 1, n)];
                const double vi = v[static_cast<size_t>(i)], wi = p[static_cast<size_t>(i)];
                for (int j = 0; j < m; ++j)
                    ai[j] -= vi * p[static_cast<size_t>(j)] + wi * v[static_cast<size_t>(j)];
            }
            for (int i = 0; i < m; ++i) row[i] = v[static_cast<size_t>(i)];
        }
        betas[static_cast<size_t>(k)] = beta;
        d[static_cast<size_t>(k)] = a[At(k, k, n)];
    }
    if (n >= 2) {
        d[static_cast<size_t>(n - 2)] = a[At(n - 2, n - 2, n)];
        e[static_cast<size_t>(n - 2)] = a[At(n - 1, n - 2, n)];
    }
    if (n >= 1) d[static_cast<size_t>(n - 1)] = a[At(n - 1, n - 1, n)];
    // Q = H_0 H_1 ... H_{n-3}, accumulated backwards so each step touches only its trailing block.
    q.assign(static_cast<size_t>(n) * static_cast<size_t>(n), 0.0);
    for (int i = 0; i < n; ++i) q[At(i, i, n)] = 1.0;
    for (int k = n - 3; k >= 0; --k) {
        const double beta = betas[static_cast<size_t>(k)];
        if (beta == 0.0) continue;
        const int m = n - k - 1;
        const double* vk = &a[At(k, k + 1, n)];
        // rows k+1 .. n-1 of q, columns k+1 .. n-1: q -= beta v (v^T q).
        std::fill(p.begin(), p.begin() + m, 0.0);
        for (int i = 0; i < m; ++i) {
            const double* qi = &q[At(k + 1 + i, k + 1, n)];
            const double vi = vk[i];
            for (int j = 0; j < m; ++j) p[static_cast<size_t>(j)] += vi * qi[j];
        }
        for (int i = 0; i < m; ++i) {
            double* qi = &q[At(k + 1 + i, k + 1, n)];
            const double f = beta * vk[i];
            for (int j = 0; j < m; ++j) qi[j] -= f * p[static_cast<size_t>(j)];
        }
    }
}

}  // namespace

bool mth_eigen::SymmetricEigen(const double* input, int n, std::vector<double>& values,
                               std::vector<double>& vectors) {
    values.clear();
    vectors.clear();
    if (n < 0) return false;
    const size_t count = static_cast<size_t>(n) * static_cast<size_t>(n);
    for (size_t i = 0; i < count; ++i)
        if (!std::isfinite(input[i])) return false;
    std::vector<double> a(input, input + count), d, e, q;
    Tridiagonalise(a, n, d, e, q);
    // The rotations act on the eigenvectors as rows: w = Q^T, row k of w is eigenvector k at the end.
    std::vector<double>& w = a;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) w[At(j, i, n)] = q[At(i, j, n)];

    constexpr int kMaxSweeps = 60;
    for (int l = 0; l < n; ++l) {
        int iter = 0;
        int m;
        do {
            for (m = l; m < n - 1; ++m) {
                const double dd =
                    std::fabs(d[static_cast<size_t>(m)]) + std::fabs(d[static_cast<size_t>(m + 1)]);
                if (std::fabs(e[static_cast<size_t>(m)]) <= DBL_EPSILON * dd) break;
            }
            if (m == l) break;
            if (++iter > kMaxSweeps) return false;
            double g = (d[static_cast<size_t>(l + 1)] - d[static_cast<size_t>(l)]) /
                       (2.0 * e[static_cast<size_t>(l)]);
            double r = std::hypot(g, 1.0);
            g = d[static_cast<size_t>(m)] - d[static_cast<size_t>(l)] +
                e[static_cast<size_t>(l)] / (g + (g >= 0.0 ? std::fabs(r) : -std::fabs(r)));
            double s = 1.0, c = 1.0, p = 0.0;
            int i;
            bool early = false;
            for (i = m - 1; i >= l; --i) {
                double f = s * e[static_cast<size_t>(i)];
                const double b = c * e[static_cast<size_t>(i)];
                r = std::hypot(f, g);
                e[static_cast<size_t>(i + 1)] = r;
                if (r == 0.0) {
                    d[static_cast<size_t>(i + 1)] -= p;
                    e[static_cast<size_t>(m)] = 0.0;
                    early = true;
                    break;
                }
                s = f / r;
                c = g / r;
                g = d[static_cast<size_t>(i + 1)] - p;
                r = (d[static_cast<size_t>(i)] - g) * s + 2.0 * c * b;
                p = s * r;
                d[static_cast<size_t>(i + 1)] = g + p;
                g = c * r - b;
                double* wi = &w[At(i, 0, n)];
                double* wj = &w[At(i + 1, 0, n)];
                for (int k = 0; k < n; ++k) {
                    f = wj[k];
                    wj[k] = s * wi[k] + c * f;
                    wi[k] = c * wi[k] - s * f;
                }
            }
            if (early) continue;
            d[static_cast<size_t>(l)] -= p;
            e[static_cast<size_t>(l)] = g;
            e[static_cast<size_t>(m)] = 0.0;
        } while (m != l);
    }
    values = d;
    vectors.resize(count);
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < n; ++k) vectors[At(i, k, n)] = w[At(k, i, n)];
    return true;
}
