// Centred sums of one or two samples, the one home of every variance, covariance, correlation and
// slope of Maths. Sums of raw powers (n Sxx - Sx^2) cancel catastrophically once the mean is large
// beside the spread (a deviation of 1e-3 around 1e9 comes out as 0.5); the two-pass form centres
// on the mean first and adds the correction term sum(d)^2 / n, which removes the error that a
// rounded mean leaves. The sums are kept in the precision S the caller names (double, or float for
// the single-precision slope); nothing depends on long double.
#pragma once

#include <cstddef>

namespace mth_moments {

template <typename S>
struct Centred {
    S meanX = 0, meanY = 0;
    S sxx = 0, syy = 0, sxy = 0;  // sums of (x - meanX)^2, (y - meanY)^2, (x - meanX)(y - meanY)
};

// Values are read as at(i) for i < n; at returns something convertible to S.
template <typename S, typename X>
Centred<S> CentredSums(size_t n, X x) {
    Centred<S> c;
    if (n == 0) return c;
    S sum = 0;
    for (size_t i = 0; i < n; ++i) sum += static_cast<S>(x(i));
    c.meanX = sum / static_cast<S>(n);
    S sd = 0, sdd = 0;
    for (size_t i = 0; i < n; ++i) {
        const S d = static_cast<S>(x(i)) - c.meanX;
        sd += d;
        sdd += d * d;
    }
    c.sxx = sdd - sd * sd / static_cast<S>(n);
    if (c.sxx < 0) c.sxx = 0;
    return c;
}

template <typename S, typename X, typename Y>
Centred<S> CentredSums(size_t n, X x, Y y) {
    Centred<S> c;
    if (n == 0) return c;
    S sumX = 0, sumY = 0;
    for (size_t i = 0; i < n; ++i) {
        sumX += static_cast<S>(x(i));
        sumY += static_cast<S>(y(i));
    }
    c.meanX = sumX / static_cast<S>(n);
    c.meanY = sumY / static_cast<S>(n);
    S dx = 0, dy = 0, dxx = 0, dyy = 0, dxy = 0;
    for (size_t i = 0; i < n; ++i) {
        const S a = static_cast<S>(x(i)) - c.meanX;
        const S b = static_cast<S>(y(i)) - c.meanY;
        dx += a;
        dy += b;
        dxx += a * a;
        dyy += b * b;
        dxy += a * b;
    }
    const S en = static_cast<S>(n);
    c.sxx = dxx - dx * dx / en;
    c.syy = dyy - dy * dy / en;
    c.sxy = dxy - dx * dy / en;
    if (c.sxx < 0) c.sxx = 0;
    if (c.syy < 0) c.syy = 0;
    return c;
}

}  // namespace mth_moments
