#include <Maths/mth_fft.h>

#include <algorithm>
#include <memory>
#include <cmath>
#include <cstddef>
#include <new>
#include <utility>
#include <vector>

#include "mth_moments.h"

namespace {

constexpr double kPi = 3.14159265358979323846264338327950288;

// cos and sin of pi j / h for every stage of half-length h = 1, 2, 4 .. n/2 and j < h, stored at
// [h + j] so each stage reads its factors contiguously. Every factor is within a few ulps of the
// exact value whatever n: the largest stage is formed as the product of a coarse and a fine table
// of directly computed sines and cosines, and each smaller stage takes every other factor of the
// next one.
class Twiddles {
  public:
    explicit Twiddles(int m) {
        const size_t n = size_t(1) << m;
        if (n < 2) return;
        cos_.assign(n, 0.0);
        sin_.assign(n, 0.0);
        const size_t half = n / 2;
        const size_t fine = size_t(1) << ((m - 1) / 2);
        const size_t coarse = half / fine;
        std::vector<double> fc(fine), fs(fine), cc(coarse), cs(coarse);
        // 2 j / n is exact, so each angle carries only the rounding of pi.
        const double step = 2.0 / static_cast<double>(n);
        for (size_t j = 0; j < fine; ++j) {
            fc[j] = std::cos(kPi * (step * static_cast<double>(j)));
            fs[j] = std::sin(kPi * (step * static_cast<double>(j)));
        }
        for (size_t a = 0; a < coarse; ++a) {
            const double angle = kPi * (step * static_cast<double>(a * fine));
            cc[a] = std::cos(angle);
            cs[a] = std::sin(angle);
        }
        double* c = cos_.data() + half;
        double* s = sin_.data() + half;
        for (size_t a = 0; a < coarse; ++a)
            for (size_t b = 0; b < fine; ++b) {
                c[a * fine + b] = cc[a] * fc[b] - cs[a] * fs[b];
                s[a * fine + b] = cs[a] * fc[b] + cc[a] * fs[b];
            }
        for (size_t h = half / 2; h >= 1; h /= 2)
            for (size_t j = 0; j < h; ++j) {
                cos_[h + j] = cos_[2 * h + 2 * j];
                sin_[h + j] = sin_[2 * h + 2 * j];
            }
    }
    const double* Cos(size_t h) const { return cos_.data() + h; }
    const double* Sin(size_t h) const { return sin_.data() + h; }

  private:
    std::vector<double> cos_, sin_;
};

// Bit-reversed position of every index below 2^m.
std::vector<size_t> BitReversal(int m) {
    const size_t n = size_t(1) << m;
    std::vector<size_t> rev(n, 0);
    for (size_t i = 1; i < n; ++i) rev[i] = (rev[i >> 1] >> 1) | ((i & 1) << (m > 0 ? m - 1 : 0));
    return rev;
}

// One decimation-in-time stage of half-length h over len values in bit-reversed order. sign is -1
// for the negative exponent, +1 for the positive one.
void LineStage(double* re, double* im, size_t len, size_t h, const Twiddles& tw, double sign) {
    const double* wc = tw.Cos(h);
    const double* ws = tw.Sin(h);
    for (size_t i0 = 0; i0 < len; i0 += 2 * h) {
        double* ar = re + i0;
        double* ai = im + i0;
        double* br = ar + h;
        double* bi = ai + h;
        for (size_t j = 0; j < h; ++j) {
            const double u1 = wc[j];
            const double u2 = sign * ws[j];
            const double t1 = u1 * br[j] - u2 * bi[j];
            const double t2 = u1 * bi[j] + u2 * br[j];
            br[j] = ar[j] - t1;
            bi[j] = ai[j] - t2;
            ar[j] += t1;
            ai[j] += t2;
        }
    }
}

// All stages of one line of n = 2^m values in bit-reversed order. The stages whose butterflies stay
// inside blocks of kBlock values run block by block while the block is in cache; the order of the
// butterflies changes, not their arithmetic.
void LineButterflies(double* re, double* im, size_t n, const Twiddles& tw, double sign) {
    constexpr size_t kBlock = 2048;
    const size_t block = std::min(n, kBlock);
    for (size_t b0 = 0; b0 < n; b0 += block)
        for (size_t h = 1; 2 * h <= block; h *= 2) LineStage(re + b0, im + b0, block, h, tw, sign);
    for (size_t h = block; h < n; h *= 2) LineStage(re, im, n, h, tw, sign);
}

// The same stages on W lines at once: value i of line b is at [i W + b], so each butterfly works on
// W adjacent values with one twiddle factor.
template <size_t W>
void BatchButterflies(double* re, double* im, size_t n, const Twiddles& tw, double sign) {
    for (size_t h = 1; h < n; h *= 2) {
        const double* wc = tw.Cos(h);
        const double* ws = tw.Sin(h);
        for (size_t i0 = 0; i0 < n; i0 += 2 * h) {
            for (size_t j = 0; j < h; ++j) {
                const double u1 = wc[j];
                const double u2 = sign * ws[j];
                double* ar = re + (i0 + j) * W;
                double* ai = im + (i0 + j) * W;
                double* br = ar + h * W;
                double* bi = ai + h * W;
                for (size_t b = 0; b < W; ++b) {
                    const double t1 = u1 * br[b] - u2 * bi[b];
                    const double t2 = u1 * bi[b] + u2 * br[b];
                    br[b] = ar[b] - t1;
                    bi[b] = ai[b] - t2;
                    ar[b] += t1;
                    ai[b] += t2;
                }
            }
        }
    }
}

// Transforms along the first index, W columns at a time: each block of columns is gathered into
// bit-reversed order, transformed, and written back (scaled by `scale`).
template <size_t W>
void TransformColumns(MTH_COMPLEX** c, size_t n1, size_t n2, const Twiddles& tw, const std::vector<size_t>& rev,
                      double sign, double scale, double* re, double* im) {
    for (size_t j0 = 0; j0 < n2; j0 += W) {
        for (size_t i = 0; i < n1; ++i) {
            const MTH_COMPLEX* src = c[i] + j0;
            double* dr = re + rev[i] * W;
            double* di = im + rev[i] * W;
            for (size_t b = 0; b < W; ++b) {
                dr[b] = src[b].re;
                di[b] = src[b].im;
            }
        }
        BatchButterflies<W>(re, im, n1, tw, sign);
        for (size_t i = 0; i < n1; ++i) {
            MTH_COMPLEX* dst = c[i] + j0;
            const double* sr = re + i * W;
            const double* si = im + i * W;
            for (size_t b = 0; b < W; ++b) {
                dst[b].re = sr[b] * scale;
                dst[b].im = si[b] * scale;
            }
        }
    }
}

// Transforms along the second index, W rows at a time.
template <size_t W>
void TransformRows(MTH_COMPLEX** c, size_t n1, size_t n2, const Twiddles& tw, const std::vector<size_t>& rev,
                   double sign, double scale, double* re, double* im) {
    for (size_t i0 = 0; i0 < n1; i0 += W) {
        for (size_t b = 0; b < W; ++b) {
            const MTH_COMPLEX* src = c[i0 + b];
            for (size_t j = 0; j < n2; ++j) {
                re[rev[j] * W + b] = src[j].re;
                im[rev[j] * W + b] = src[j].im;
            }
        }
        BatchButterflies<W>(re, im, n2, tw, sign);
        for (size_t b = 0; b < W; ++b) {
            MTH_COMPLEX* dst = c[i0 + b];
            for (size_t j = 0; j < n2; ++j) {
                dst[j].re = re[j * W + b] * scale;
                dst[j].im = im[j * W + b] * scale;
            }
        }
    }
}

// Lines per batch: 8 where the other size allows, fewer for narrow arrays.
constexpr size_t kBatch = 8;

void Columns(size_t width, MTH_COMPLEX** c, size_t n1, size_t n2, const Twiddles& tw,
             const std::vector<size_t>& rev, double sign, double scale, double* re, double* im) {
    switch (width) {
        case 8: TransformColumns<8>(c, n1, n2, tw, rev, sign, scale, re, im); break;
        case 4: TransformColumns<4>(c, n1, n2, tw, rev, sign, scale, re, im); break;
        case 2: TransformColumns<2>(c, n1, n2, tw, rev, sign, scale, re, im); break;
        default: TransformColumns<1>(c, n1, n2, tw, rev, sign, scale, re, im); break;
    }
}

void Rows(size_t width, MTH_COMPLEX** c, size_t n1, size_t n2, const Twiddles& tw, const std::vector<size_t>& rev,
          double sign, double scale, double* re, double* im) {
    switch (width) {
        case 8: TransformRows<8>(c, n1, n2, tw, rev, sign, scale, re, im); break;
        case 4: TransformRows<4>(c, n1, n2, tw, rev, sign, scale, re, im); break;
        case 2: TransformRows<2>(c, n1, n2, tw, rev, sign, scale, re, im); break;
        default: TransformRows<1>(c, n1, n2, tw, rev, sign, scale, re, im); break;
    }
}

}  // namespace

bool Mth_FFT(int direction, int m, double* re, double* im) {
    if (m < 0 || m > 30 || !re || !im) return false;
    const size_t n = size_t(1) << m;
    std::unique_ptr<Twiddles> tw;
    try {
        tw = std::make_unique<Twiddles>(m);
    } catch (const std::bad_alloc&) {
        return false;
    }
    {
        // Bit reversal.
        size_t j = 0;
        for (size_t i = 0; i + 1 < n; ++i) {
            if (i < j) {
                std::swap(re[i], re[j]);
                std::swap(im[i], im[j]);
            }
            size_t k = n >> 1;
            while (k <= j) {
                j -= k;
                k >>= 1;
            }
            j += k;
        }
    }
    LineButterflies(re, im, n, *tw, direction == 1 ? -1.0 : 1.0);
    if (direction == -1) {
        const double scale = 1.0 / static_cast<double>(n);
        for (size_t i = 0; i < n; ++i) {
            re[i] *= scale;
            im[i] *= scale;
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
    const size_t rows = static_cast<size_t>(n1), cols = static_cast<size_t>(n2);
    const size_t columnWidth = std::min(cols, kBatch), rowWidth = std::min(rows, kBatch);
    try {
        const Twiddles tw1(m1);
        const Twiddles tw2(m2);
        const std::vector<size_t> rev1 = BitReversal(m1), rev2 = BitReversal(m2);
        const size_t size = std::max(rows * columnWidth, cols * rowWidth);
        std::vector<double> re(size), im(size);
        const double sign = direction == 1 ? -1.0 : 1.0;
        // The inverse divides by n1 n2 once, on the way out of the second pass; both are powers of
        // two, so the result is the same as dividing each line by its length.
        const double scale = direction == -1 ? 1.0 / (static_cast<double>(rows) * static_cast<double>(cols)) : 1.0;
        Columns(columnWidth, c, rows, cols, tw1, rev1, sign, 1.0, re.data(), im.data());
        Rows(rowWidth, c, rows, cols, tw2, rev2, sign, scale, re.data(), im.data());
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

namespace {

// Least-squares slope from centred sums, kept in precision S.
template <typename T, typename S>
S Slope(const T* x, const T* y, int n) {
    const size_t count = n > 0 ? static_cast<size_t>(n) : 0;
    const mth_moments::Centred<S> c =
        mth_moments::CentredSums<S>(count, [x](size_t i) { return x[i]; }, [y](size_t i) { return y[i]; });
    return c.sxy / c.sxx;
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
