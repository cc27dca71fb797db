// Arithmetic of MTH_COMPLEX.
#include <Maths/mth_complex.h>

#include <cmath>

namespace {
constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;
}  // namespace

MTH_COMPLEX MTH_COMPLEX::operator+(const MTH_COMPLEX& w) const {
    return {re + w.re, im + w.im};
}

MTH_COMPLEX MTH_COMPLEX::operator-(const MTH_COMPLEX& w) const {
    return {re - w.re, im - w.im};
}

MTH_COMPLEX MTH_COMPLEX::operator*(const MTH_COMPLEX& w) const {
    return {re * w.re - im * w.im, re * w.im + im * w.re};
}

MTH_COMPLEX MTH_COMPLEX::operator/(const MTH_COMPLEX& w) const {
    const double den = w.re * w.re + w.im * w.im;
    return {(re * w.re + im * w.im) / den, (im * w.re - re * w.im) / den};
}

MTH_COMPLEX MTH_COMPLEX::operator*(double k) const {
    return {k * re, k * im};
}

double MTH_COMPLEX::module() const {
    return std::sqrt(re * re + im * im);
}

double MTH_COMPLEX::phase() const {
    if (re == 0.0) {
        if (im < 0.0) return -kHalfPi;
        if (im > 0.0) return kHalfPi;
        return 0.0;
    }
    // On the real axis the sign of a zero imaginary part does not matter: negative reals are at pi.
    if (im == 0.0) return re > 0.0 ? 0.0 : kPi;
    // Two-argument arc tangent: a negative real part puts the angle in the second or third quadrant.
    return std::atan2(im, re);
}

MTH_COMPLEX MTH_COMPLEX::sqrt_complex() const {
    if (re <= 0.0 && im == 0.0) return {0.0, std::sqrt(std::fabs(re))};
    const double m = std::hypot(re, im);
    if (re >= 0.0) {
        const double t = std::sqrt((m + re) * 0.5);
        return {t, im / (2.0 * t)};
    }
    // Negative real part: (m + re) cancels, so the imaginary part is formed first from (m - re).
    const double s = std::sqrt((m - re) * 0.5);
    const double t = std::fabs(im) / (2.0 * s);
    return {t, im < 0.0 ? -s : s};
}

MTH_COMPLEX MTH_COMPLEX::sqr_complex() const {
    return {re * re - im * im, 2.0 * re * im};
}
