#include <Maths/mth_fft.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "statistics/mth_moments.h"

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
        // The quarter turn exactly, so the first stages multiply by nothing but 1 and i.
        if (half >= 2) {
            c[half / 2] = 0.0;
            s[half / 2] = 1.0;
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

// Decimation-in-time stages over len values in bit-reversed order, W interleaved lines at a time:
// value i of line b is at [i W + b], so each butterfly works on W adjacent values with one twiddle
// factor (W = 1 for a single line, whose butterflies then run along j). sign is -1 for the negative
// exponent, +1 for the positive one.

// One stage of half-length h.
template <size_t W>
void RadixTwoStage(double* re, double* im, size_t len, size_t h, const Twiddles& tw, double sign) {
    const double* wc = tw.Cos(h);
    const double* ws = tw.Sin(h);
    for (size_t i0 = 0; i0 < len; i0 += 2 * h) {
        double* ar = re + i0 * W;
        double* ai = im + i0 * W;
        double* br = ar + h * W;
        double* bi = ai + h * W;
        for (size_t j = 0; j < h; ++j) {
            const double u1 = wc[j];
            const double u2 = sign * ws[j];
            for (size_t b = j * W; b < (j + 1) * W; ++b) {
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

// The stages of half-lengths h and 2h in one sweep over the data: each group of four values goes
// through both stages while in registers. The arithmetic is that of the two stages one after the
// other, operation for operation.
template <size_t W>
void FusedStages(double* re, double* im, size_t len, size_t h, const Twiddles& tw, double sign) {
    const double* c1 = tw.Cos(h);
    const double* s1 = tw.Sin(h);
    const double* c2 = tw.Cos(2 * h);
    const double* s2 = tw.Sin(2 * h);
    for (size_t i0 = 0; i0 < len; i0 += 4 * h) {
        double* r0 = re + i0 * W;
        double* i0p = im + i0 * W;
        for (size_t j = 0; j < h; ++j) {
            const double w1r = c1[j], w1i = sign * s1[j];
            const double w2r = c2[j], w2i = sign * s2[j];
            const double w3r = c2[j + h], w3i = sign * s2[j + h];
            for (size_t b = j * W; b < (j + 1) * W; ++b) {
                const size_t q1 = b + h * W, q2 = b + 2 * h * W, q3 = b + 3 * h * W;
                const double a0r = r0[b], a0i = i0p[b];
                const double a1r = r0[q1], a1i = i0p[q1];
                const double a2r = r0[q2], a2i = i0p[q2];
                const double a3r = r0[q3], a3i = i0p[q3];
                // Stage h: (a0, a1) and (a2, a3).
                const double t1r = w1r * a1r - w1i * a1i, t1i = w1r * a1i + w1i * a1r;
                const double t3r = w1r * a3r - w1i * a3i, t3i = w1r * a3i + w1i * a3r;
                const double b0r = a0r + t1r, b0i = a0i + t1i;
                const double b1r = a0r - t1r, b1i = a0i - t1i;
                const double b2r = a2r + t3r, b2i = a2i + t3i;
                const double b3r = a2r - t3r, b3i = a2i - t3i;
                // Stage 2h: (b0, b2) and (b1, b3).
                const double u2r = w2r * b2r - w2i * b2i, u2i = w2r * b2i + w2i * b2r;
                const double u3r = w3r * b3r - w3i * b3i, u3i = w3r * b3i + w3i * b3r;
                r0[b] = b0r + u2r;
                i0p[b] = b0i + u2i;
                r0[q2] = b0r - u2r;
                i0p[q2] = b0i - u2i;
                r0[q1] = b1r + u3r;
                i0p[q1] = b1i + u3i;
                r0[q3] = b1r - u3r;
                i0p[q3] = b1i - u3i;
            }
        }
    }
}

// The first two stages (half-lengths 1 and 2) on one group of four values a0 .. a3: the factors are
// 1, 1 and the quarter turn sign i, so additions only. The results go to r[k stride], i[k stride].
inline void FirstTwoOfFour(double a0r, double a0i, double a1r, double a1i, double a2r, double a2i, double a3r,
                           double a3i, double sign, double* r, double* i, size_t stride) {
    const double b0r = a0r + a1r, b0i = a0i + a1i;
    const double b1r = a0r - a1r, b1i = a0i - a1i;
    const double b2r = a2r + a3r, b2i = a2i + a3i;
    const double b3r = a2r - a3r, b3i = a2i - a3i;
    const double u3r = -sign * b3i, u3i = sign * b3r;
    r[0] = b0r + b2r;
    i[0] = b0i + b2i;
    r[2 * stride] = b0r - b2r;
    i[2 * stride] = b0i - b2i;
    r[stride] = b1r + u3r;
    i[stride] = b1i + u3i;
    r[3 * stride] = b1r - u3r;
    i[3 * stride] = b1i - u3i;
}

template <size_t W>
void FirstTwoStages(double* re, double* im, size_t len, double sign) {
    for (size_t i0 = 0; i0 < len; i0 += 4) {
        double* r = re + i0 * W;
        double* i = im + i0 * W;
        for (size_t b = 0; b < W; ++b)
            FirstTwoOfFour(r[b], i[b], r[b + W], i[b + W], r[b + 2 * W], i[b + 2 * W], r[b + 3 * W],
                           i[b + 3 * W], sign, r + b, i + b, W);
    }
}

// The stages of half-lengths hBegin, 2 hBegin, ... below hEnd, two at a time where they pair up.
template <size_t W>
void Stages(double* re, double* im, size_t len, size_t hBegin, size_t hEnd, const Twiddles& tw, double sign) {
    size_t h = hBegin;
    if (h == 1 && 4 <= hEnd) {
        FirstTwoStages<W>(re, im, len, sign);
        h = 4;
    }
    while (h < hEnd) {
        if (2 * h < hEnd) {
            FusedStages<W>(re, im, len, h, tw, sign);
            h *= 4;
        } else {
            RadixTwoStage<W>(re, im, len, h, tw, sign);
            h *= 2;
        }
    }
}

// All stages of one line of n = 2^m values in bit-reversed order. The stages whose butterflies stay
// inside blocks of kBlock values run block by block while the block is in cache; the order of the
// butterflies changes, not their arithmetic.
void LineButterflies(double* re, double* im, size_t n, const Twiddles& tw, double sign) {
    constexpr size_t kBlock = 2048;
    const size_t block = std::min(n, kBlock);
    for (size_t b0 = 0; b0 < n; b0 += block) Stages<1>(re + b0, im + b0, block, 1, block, tw, sign);
    Stages<1>(re, im, n, block, n, tw, sign);
}

// Asks for the cache lines of count values starting at v (a hint; nothing where the compiler has no
// prefetch instruction).
inline void Prefetch(const MTH_COMPLEX* v, size_t count) {
#if defined(__GNUC__)
    const char* first = reinterpret_cast<const char*>(v);
    const char* last = reinterpret_cast<const char*>(v + count) - 1;
    for (const char* a = first; a <= last; a += 64) __builtin_prefetch(a);
    __builtin_prefetch(last);
#else
    (void)v;
    (void)count;
#endif
}

// Gathers W lines of n values into bit-reversed order in the work buffer (value i of line b from
// at(i, b)), running the first two stages on each group of four on the way; the remaining stages
// follow on the buffer. ahead(i) is told which source values will be read soon.
template <size_t W, typename At, typename Ahead>
void GatherAndTransform(size_t n, const std::vector<size_t>& rev, const Twiddles& tw, double sign, double* re,
                        double* im, At at, Ahead ahead) {
    if (n < 4) {
        for (size_t i = 0; i < n; ++i)
            for (size_t b = 0; b < W; ++b) {
                const MTH_COMPLEX& v = at(rev[i], b);
                re[i * W + b] = v.re;
                im[i * W + b] = v.im;
            }
        Stages<W>(re, im, n, 1, n, tw, sign);
        return;
    }
    constexpr size_t kAhead = 16;  // values read ahead, in gathering order
    for (size_t p = 0; p < n; p += 4) {
        if (p + kAhead + 4 <= n)
            for (size_t k = 0; k < 4; ++k) ahead(rev[p + kAhead + k]);
        const size_t s0 = rev[p], s1 = rev[p + 1], s2 = rev[p + 2], s3 = rev[p + 3];
        double* r0 = re + p * W;
        double* i0p = im + p * W;
        for (size_t b = 0; b < W; ++b) {
            const MTH_COMPLEX& a0 = at(s0, b);
            const MTH_COMPLEX& a1 = at(s1, b);
            const MTH_COMPLEX& a2 = at(s2, b);
            const MTH_COMPLEX& a3 = at(s3, b);
            FirstTwoOfFour(a0.re, a0.im, a1.re, a1.im, a2.re, a2.im, a3.re, a3.im, sign, r0 + b, i0p + b, W);
        }
    }
    Stages<W>(re, im, n, 4, n, tw, sign);
}

// Transforms along the first index, W columns at a time: each block of columns is gathered,
// transformed, and written back (scaled by `scale`).
template <size_t W>
void TransformColumns(MTH_COMPLEX** c, size_t n1, size_t n2, const Twiddles& tw,
                      const std::vector<size_t>& rev, double sign, double scale, double* re, double* im) {
    for (size_t j0 = 0; j0 < n2; j0 += W) {
        // The rows are visited in bit-reversed order, which no hardware prefetcher follows: each
        // row's segment is asked for a few rows ahead.
        GatherAndTransform<W>(
            n1, rev, tw, sign, re, im,
            [c, j0](size_t i, size_t b) -> const MTH_COMPLEX& { return c[i][j0 + b]; },
            [c, j0](size_t i) { Prefetch(c[i] + j0, W); });
        for (size_t i = 0; i < n1; ++i) {
            if (i + 8 < n1) Prefetch(c[i + 8] + j0, W);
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
        MTH_COMPLEX* const* line = c + i0;
        GatherAndTransform<W>(
            n2, rev, tw, sign, re, im,
            [line](size_t j, size_t b) -> const MTH_COMPLEX& { return line[b][j]; }, [](size_t) {});
        for (size_t j = 0; j < n2; ++j)
            for (size_t b = 0; b < W; ++b) {
                line[b][j].re = re[j * W + b] * scale;
                line[b][j].im = im[j * W + b] * scale;
            }
    }
}

// Lines per batch: 8 where the other size allows, fewer for narrow arrays.
constexpr size_t kBatch = 8;

// The batches' butterflies are plain lane-wise arithmetic: on x86-64 an AVX2 build of each pass
// (everything it calls inlined into it) is made as well and chosen at load time. AVX2 brings no
// fused multiply-add, so both builds round every operation alike: the same values either way.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define MTH_FFT_PASS __attribute__((target_clones("avx2", "default"), flatten))
#else
#define MTH_FFT_PASS
#endif

MTH_FFT_PASS void Columns(size_t width, MTH_COMPLEX** c, size_t n1, size_t n2, const Twiddles& tw,
                          const std::vector<size_t>& rev, double sign, double scale, double* re, double* im) {
    switch (width) {
        case 8: TransformColumns<8>(c, n1, n2, tw, rev, sign, scale, re, im); break;
        case 4: TransformColumns<4>(c, n1, n2, tw, rev, sign, scale, re, im); break;
        case 2: TransformColumns<2>(c, n1, n2, tw, rev, sign, scale, re, im); break;
        default: TransformColumns<1>(c, n1, n2, tw, rev, sign, scale, re, im); break;
    }
}

MTH_FFT_PASS void Rows(size_t width, MTH_COMPLEX** c, size_t n1, size_t n2, const Twiddles& tw,
                       const std::vector<size_t>& rev, double sign, double scale, double* re, double* im) {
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
        const double scale =
            direction == -1 ? 1.0 / (static_cast<double>(rows) * static_cast<double>(cols)) : 1.0;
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
    const mth_moments::Centred<S> c = mth_moments::CentredSums<S>(
        count, [x](size_t i) { return x[i]; }, [y](size_t i) { return y[i]; });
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
