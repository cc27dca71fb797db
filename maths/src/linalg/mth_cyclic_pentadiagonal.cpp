#include <Maths/mth_cyclic_pentadiagonal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

// With the cyclic shift S, (S x)_i = x_{i+1}, the matrix is A = e S^-2 + o S^-1 + d + o S + e S^2,
// so S^2 A = q(S) with q(z) = e z^4 + o z^3 + d z^2 + o z + e (S A = o z^2 + d z + o when e = 0).
// q is palindromic: with w = z + 1/z its roots come from a quadratic in w, then one in z.
bool MTH_CYCLIC_PENTADIAGONAL::Factorise(size_t n, double d, double o, double e, double epsilon) {
    n_ = 0;
    roots_.clear();
    if (n < 5 || !std::isfinite(d) || !std::isfinite(o) || !std::isfinite(e)) return false;
    double lo = HUGE_VAL;
    double hi = 0.0;
    for (size_t k = 0; k < n; ++k) {
        const double t = 2.0 * M_PI * static_cast<double>(k) / static_cast<double>(n);
        const double l = std::fabs(d + 2.0 * o * std::cos(t) + 2.0 * e * std::cos(2.0 * t));
        lo = std::min(lo, l);
        hi = std::max(hi, l);
    }
    if (!(lo > static_cast<double>(n) * epsilon * hi)) return false;

    using C = std::complex<double>;
    auto zRoots = [this](C w) {
        const C s = std::sqrt(w * w - 4.0);
        roots_.push_back((w + s) * 0.5);
        roots_.push_back((w - s) * 0.5);
    };
    if (e != 0.0) {
        const C s = std::sqrt(C(o * o - 4.0 * e * (d - 2.0 * e)));
        zRoots((-o + s) / (2.0 * e));
        zRoots((-o - s) / (2.0 * e));
        scale_ = e;
        shift_ = 2;
    } else if (o != 0.0) {
        zRoots(C(-d / o));
        scale_ = o;
        shift_ = 1;
    } else {
        scale_ = d;
        shift_ = 0;
    }
    n_ = n;
    work_.assign(n, C());
    tmp_.assign(n, C());
    return true;
}

void MTH_CYCLIC_PENTADIAGONAL::SolveFactor(std::complex<double> c) const {
    using C = std::complex<double>;
    const size_t n = n_;
    std::vector<C>& y = tmp_;
    std::vector<C>& x = work_;
    y = x;
    if (std::abs(c) <= 1.0) {
        // x_{i+1} = c x_i + y_i, closed by x_0 = sum_k c^k y_{n-1-k} / (1 - c^n).
        C sum = 0.0;
        C p = 1.0;
        for (size_t k = 0; k < n; ++k) {
            sum += p * y[n - 1 - k];
            p *= c;
        }
        x[0] = sum / (1.0 - p);
        for (size_t i = 0; i + 1 < n; ++i) x[i + 1] = c * x[i] + y[i];
    } else {
        // x_i = r (x_{i+1} - y_i) with r = 1/c, closed by
        // x_{n-1} = -sum_k r^{k+1} y_{(n-1+k) mod n} / (1 - r^n).
        const C r = 1.0 / c;
        C sum = 0.0;
        C p = r;
        for (size_t k = 0; k < n; ++k) {
            sum += p * y[(n - 1 + k) % n];
            p *= r;
        }
        x[n - 1] = -sum / (1.0 - p / r);
        for (size_t i = n - 1; i-- > 0;) x[i] = r * (x[i + 1] - y[i]);
    }
}

void MTH_CYCLIC_PENTADIAGONAL::Solve(double* b) const {
    if (n_ == 0 || b == nullptr) return;
    const size_t n = n_;
    // S^shift A x = q(S) x = scale prod (S - c) x, so prod (S - c) x = (S^shift b) / scale.
    for (size_t i = 0; i < n; ++i) work_[i] = b[(i + static_cast<size_t>(shift_)) % n] / scale_;
    for (const std::complex<double>& c : roots_) SolveFactor(c);
    for (size_t i = 0; i < n; ++i) b[i] = work_[i].real();
}
