#include <Maths/mth_fft.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

bool Mth_FFT(int direction, int m, double* re, double* im) {
    if (m < 0 || m > 30 || !re || !im) return false;
    const long n = 1L << m;

    // Bit reversal.
    long j = 0;
    for (long i = 0; i < n - 1; ++i) {
        if (i < j) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
        long k = n >> 1;
        while (k <= j) {
            j -= k;
            k >>= 1;
        }
        j += k;
    }

    // Butterflies; the twiddle factor of each stage follows a rotation recurrence.
    double c1 = -1.0, c2 = 0.0;
    long l2 = 1;
    for (int stage = 0; stage < m; ++stage) {
        const long l1 = l2;
        l2 <<= 1;
        double u1 = 1.0, u2 = 0.0;
        for (long jj = 0; jj < l1; ++jj) {
            for (long i = jj; i < n; i += l2) {
                const long i1 = i + l1;
                const double t1 = u1 * re[i1] - u2 * im[i1];
                const double t2 = u1 * im[i1] + u2 * re[i1];
                re[i1] = re[i] - t1;
                im[i1] = im[i] - t2;
                re[i] += t1;
                im[i] += t2;
            }
            const double z = u1 * c1 - u2 * c2;
            u2 = u1 * c2 + u2 * c1;
            u1 = z;
        }
        c2 = std::sqrt((1.0 - c1) / 2.0);
        if (direction == 1) c2 = -c2;
        c1 = std::sqrt((1.0 + c1) / 2.0);
    }

    if (direction == -1) {
        const double dn = static_cast<double>(n);
        for (long i = 0; i < n; ++i) {
            re[i] /= dn;
            im[i] /= dn;
        }
    }
    return true;
}

bool Mth_Powerof2(int n, int* m, int* twopm) {
    int e = 0, p = 1;
    bool result = false;
    if (n >= 2) {
        e = 1;
        p = 2;
        while (p <= n / 2) {
            ++e;
            p *= 2;
        }
        result = p == n;
    }
    if (m) *m = e;
    if (twopm) *twopm = p;
    return result;
}

bool Mth_FFT2D(MTH_COMPLEX** c, int n1, int n2, int direction) {
    int m1 = 0, m2 = 0, p = 0;
    // Both sizes first: a half-transformed array would be worse than none.
    if (!c || !Mth_Powerof2(n1, &m1, &p) || !Mth_Powerof2(n2, &m2, &p)) return false;
    for (int i = 0; i < n1; ++i)
        if (!c[i]) return false;
    std::vector<double> re, im;
    try {
        re.resize(std::max(n1, n2));
        im.resize(std::max(n1, n2));
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int j = 0; j < n2; ++j) {
        for (int i = 0; i < n1; ++i) {
            re[i] = c[i][j].re;
            im[i] = c[i][j].im;
        }
        Mth_FFT(direction, m1, re.data(), im.data());
        for (int i = 0; i < n1; ++i) {
            c[i][j].setReal(re[i]);
            c[i][j].setImag(im[i]);
        }
    }
    for (int i = 0; i < n1; ++i) {
        MTH_COMPLEX* row = c[i];
        for (int j = 0; j < n2; ++j) {
            re[j] = row[j].re;
            im[j] = row[j].im;
        }
        Mth_FFT(direction, m2, re.data(), im.data());
        for (int j = 0; j < n2; ++j) {
            row[j].setReal(re[j]);
            row[j].setImag(im[j]);
        }
    }
    return true;
}

namespace {

template <typename T, typename S>
S Slope(const T* x, const T* y, int n) {
    S sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int i = 0; i < n; ++i) {
        const S xi = static_cast<S>(x[i]);
        const S yi = static_cast<S>(y[i]);
        sx += xi;
        sy += yi;
        sxx += xi * xi;
        sxy += xi * yi;
    }
    const S en = static_cast<S>(n);
    return (en * sxy - sx * sy) / (en * sxx - sx * sx);
}

}  // namespace

double Mth_Pente(const double* x, const double* y, int n) {
    if (!x || !y) return 0.0;
    return Slope<double, double>(x, y, n);
}

double Mth_Pente(const std::vector<double>& x, const std::vector<double>& y) {
    // Only the pairs both vectors hold: a shorter x must not be read past its end.
    const size_t n = std::min(x.size(), y.size());
    return Slope<double, double>(x.data(), y.data(), static_cast<int>(n));
}

double Mth_Pente(const int* x, const int* y, int n) {
    if (!x || !y) return 0.0;
    return Slope<int, double>(x, y, n);
}

float Mth_Pente(const float* x, const float* y, int n) {
    if (!x || !y) return 0.0f;
    return Slope<float, float>(x, y, n);
}
