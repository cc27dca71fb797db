/*
 * Checks the one- and two-dimensional Fourier transforms, the split of an integer into a power of
 * two, and the slope of a set of points. Results are held against known answers, direct sums and,
 * where it is available, FFTW. Direction 1 uses the negative exponent without scaling, -1 undoes
 * it including the division by the number of points, and 2 uses the positive exponent without
 * scaling. The transforms overwrite their arguments, so each test keeps the input apart and
 * compares afterwards. Signals come from fixed seeds, and several tolerances grow with the
 * transform size.
 */
#include <Maths/mth_fft.h>
#include <gtest/gtest.h>
#ifdef KESTRANO_HAVE_FFTW
#include <fftw3.h>
#endif

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace {

using cplx = std::complex<double>;

// Direct evaluation of sum_t x[t] e^(sign 2 pi i t k / n).
std::vector<cplx> NaiveDft(const std::vector<cplx>& x, int sign) {
    const size_t n = x.size();
    std::vector<cplx> out(n);
    for (size_t k = 0; k < n; ++k) {
        cplx sum = 0;
        // Taking t * k modulo n keeps the angle within one turn, where sine and cosine lose no
        // accuracy to a large argument. The value is unchanged because the exponential has period
        // n: for n = 8, t = 3 and k = 5, 15 becomes 7.
        for (size_t t = 0; t < n; ++t)
            sum += x[t] * std::polar(1.0, sign * 2.0 * M_PI * double((t * k) % n) / n);
        out[k] = sum;
    }
    return out;
}

std::vector<cplx> RandomSignal(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> d(-1, 1);
    std::vector<cplx> x(n);
    // The order in which the two arguments are drawn is unspecified in C++, so real and imaginary
    // parts may swap between compilers. That does no harm as long as tests compare against this
    // same vector and not against stored numbers.
    for (cplx& v : x) v = cplx(d(gen), d(gen));
    return x;
}

}  // namespace

TEST(MthFft, PowerOfTwoTest) {
    struct Case {
        int n, m, twopm;
        bool result;
    };
    // The outputs are the exponent and value of the largest power of two not above n, so 12 gives
    // 3 and 8. Inputs below 2 give 0 and 1 with a false result, 1 included. The last rows sit at
    // the top of the int range, where doubling once more past 2^30 would overflow.
    const Case cases[] = {{1, 0, 1, false},
                          {0, 0, 1, false},
                          {-4, 0, 1, false},
                          {2, 1, 2, true},
                          {3, 1, 2, false},
                          {8, 3, 8, true},
                          {12, 3, 8, false},
                          {1 << 30, 30, 1 << 30, true},
                          {2147483647, 30, 1 << 30, false}};
    for (const Case& c : cases) {
        // The starting values of -1 show that both outputs are written even when the result is
        // false.
        int m = -1, twopm = -1;
        EXPECT_EQ(Mth_Powerof2(c.n, &m, &twopm), c.result) << c.n;
        EXPECT_EQ(m, c.m) << c.n;
        EXPECT_EQ(twopm, c.twopm) << c.n;
    }
}

TEST(MthFft, SmallKnownTransforms) {
    // A unit impulse at index 0 contributes e^0 = 1 to each frequency, so the whole real part
    // becomes 1.
    double re[4] = {1, 0, 0, 0}, im[4] = {0, 0, 0, 0};
    ASSERT_TRUE(Mth_FFT(1, 2, re, im));
    for (int k = 0; k < 4; ++k) {
        EXPECT_DOUBLE_EQ(re[k], 1.0);
        EXPECT_DOUBLE_EQ(im[k], 0.0);
    }
    double re2[4] = {0, 1, 0, 0}, im2[4] = {0, 0, 0, 0};
    ASSERT_TRUE(Mth_FFT(1, 2, re2, im2));  // e^(-2 pi i k / 4)
    const double expRe[4] = {1, 0, -1, 0}, expIm[4] = {0, -1, 0, 1};
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(re2[k], expRe[k], 1e-15);
        EXPECT_NEAR(im2[k], expIm[k], 1e-15);
    }
    // The arrays still hold the forward result, so the inverse must bring the impulse back to
    // index 1 with height 1, which includes the division by 4.
    ASSERT_TRUE(Mth_FFT(-1, 2, re2, im2));
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(re2[k], k == 1 ? 1.0 : 0.0, 1e-15);
        EXPECT_NEAR(im2[k], 0.0, 1e-15);
    }
    EXPECT_FALSE(Mth_FFT(1, -1, re, im));
    // The arrays hold four values, so an exponent of 31 has to be refused before any element is
    // touched; 2^31 does not fit an int either.
    EXPECT_FALSE(Mth_FFT(1, 31, re, im));
}

TEST(MthFft, MatchesNaiveDftAndInverts) {
    // Exponent 0 is a transform of a single point, which must pass through unchanged. The largest,
    // 10, keeps the quadratic cost of the direct sum at about a million terms.
    for (int m : {0, 1, 3, 6, 10}) {
        const size_t n = size_t(1) << m;
        const std::vector<cplx> x = RandomSignal(n, 100 + m);
        // direction 1: negative exponent, unscaled; 2: positive exponent, unscaled.
        for (int direction : {1, 2}) {
            const std::vector<cplx> expected = NaiveDft(x, direction == 1 ? -1 : 1);
            std::vector<double> re(n), im(n);
            for (size_t i = 0; i < n; ++i) {
                re[i] = x[i].real();
                im[i] = x[i].imag();
            }
            ASSERT_TRUE(Mth_FFT(direction, m, re.data(), im.data()));
            for (size_t k = 0; k < n; ++k) {
                ASSERT_NEAR(re[k], expected[k].real(), 1e-11 * n) << m << " " << k;
                ASSERT_NEAR(im[k], expected[k].imag(), 1e-11 * n) << m << " " << k;
            }
            // Direction -1 is the inverse of direction 1, so the round trip is skipped after
            // direction 2. It relies on re and im still holding the forward transform.
            if (direction != 1) continue;
            ASSERT_TRUE(Mth_FFT(-1, m, re.data(), im.data()));
            for (size_t i = 0; i < n; ++i) {
                // Rounding grows with the number of butterfly stages, hence m + 1; the added 1
                // keeps the tolerance above zero for a single point.
                ASSERT_NEAR(re[i], x[i].real(), 1e-13 * (m + 1));
                ASSERT_NEAR(im[i], x[i].imag(), 1e-13 * (m + 1));
            }
        }
    }
}

#ifdef KESTRANO_HAVE_FFTW
// Relative L2 distance to FFTW's transform of the same signal, forward and back: within a few
// eps log2(n) up to 2^20 points (a twiddle recurrence drifts to 1e-6 there).
TEST(MthFft, PrecisionBesideFftwUpToAMillionPoints) {
    struct Case {
        int m;
    };
    const Case cases[] = {{10}, {12}, {14}, {16}, {18}, {20}};
    for (const Case& c : cases) {
        const size_t n = size_t(1) << c.m;
        const std::vector<cplx> x = RandomSignal(n, 300 + c.m);
        // Memory from fftw_alloc_complex carries the alignment FFTW prefers and must be released
        // with fftw_free.
        fftw_complex* in = fftw_alloc_complex(n);
        fftw_complex* out = fftw_alloc_complex(n);
        // Planning comes before the input is filled, because planning flags other than
        // FFTW_ESTIMATE overwrite the arrays. FFTW_FORWARD uses the negative exponent, the same as
        // direction 1.
        fftw_plan plan = fftw_plan_dft_1d(static_cast<int>(n), in, out, FFTW_FORWARD, FFTW_ESTIMATE);
        std::vector<double> re(n), im(n);
        for (size_t i = 0; i < n; ++i) {
            in[i][0] = re[i] = x[i].real();
            in[i][1] = im[i] = x[i].imag();
        }
        fftw_execute(plan);
        ASSERT_TRUE(Mth_FFT(1, c.m, re.data(), im.data()));
        double diff = 0, norm = 0;
        for (size_t k = 0; k < n; ++k) {
            // std::norm is the squared magnitude, so the two sums give a relative L2 distance once
            // the root of their quotient is taken.
            diff += std::norm(cplx(re[k] - out[k][0], im[k] - out[k][1]));
            norm += std::norm(cplx(out[k][0], out[k][1]));
        }
        // The last factor is the double epsilon. For m = 20 the bound is 40 eps, about 8.9e-15.
        const double bound = 2.0 * c.m * 2.220446049250313e-16;
        EXPECT_LT(std::sqrt(diff / norm), bound) << "2^" << c.m;
        ASSERT_TRUE(Mth_FFT(-1, c.m, re.data(), im.data()));
        diff = norm = 0;
        for (size_t i = 0; i < n; ++i) {
            diff += std::norm(cplx(re[i], im[i]) - x[i]);
            norm += std::norm(x[i]);
        }
        EXPECT_LT(std::sqrt(diff / norm), bound) << "2^" << c.m << " round trip";
        fftw_destroy_plan(plan);
        fftw_free(in);
        fftw_free(out);
    }
}
#endif

TEST(MthFft, TwoDimensionalTransform) {
    // Shapes that exercise every batch width of both passes (8, 4, 2 and 1 lines at a time).
    struct Case {
        int n1, n2;
    };
    const Case cases[] = {{8, 16}, {2, 32}, {32, 4}, {4, 2}, {64, 128}};
    for (const Case& sc : cases) {
        const int n1 = sc.n1, n2 = sc.n2;
        // The signal is stored row by row, with element (i, j) at i * n2 + j; the reference
        // transform below uses the same indexing.
        const std::vector<cplx> flat = RandomSignal(size_t(n1) * n2, 5 + n1);
        std::vector<std::vector<MTH_COMPLEX>> rows(n1, std::vector<MTH_COMPLEX>(n2));
        // The transform takes an array of row pointers. They point into rows, so those vectors
        // must not be resized while c is in use.
        std::vector<MTH_COMPLEX*> c(n1);
        for (int i = 0; i < n1; ++i) {
            c[i] = rows[i].data();
            for (int j = 0; j < n2; ++j)
                rows[i][j] = MTH_COMPLEX(flat[i * n2 + j].real(), flat[i * n2 + j].imag());
        }
        // Separable direct DFT: every column, then every row.
        std::vector<cplx> expected(flat);
        for (int j = 0; j < n2; ++j) {
            std::vector<cplx> col(n1);
            for (int i = 0; i < n1; ++i) col[i] = expected[i * n2 + j];
            col = NaiveDft(col, -1);
            for (int i = 0; i < n1; ++i) expected[i * n2 + j] = col[i];
        }
        // The rows are transformed from the column results, not from the input; the two passes
        // together make up the double sum.
        for (int i = 0; i < n1; ++i) {
            std::vector<cplx> row(expected.begin() + i * n2, expected.begin() + (i + 1) * n2);
            row = NaiveDft(row, -1);
            std::copy(row.begin(), row.end(), expected.begin() + i * n2);
        }
        ASSERT_TRUE(Mth_FFT2D(c.data(), n1, n2, 1));
        for (int i = 0; i < n1; ++i)
            for (int j = 0; j < n2; ++j) {
                ASSERT_NEAR(c[i][j].re, expected[i * n2 + j].real(), 1e-11)
                    << n1 << "x" << n2 << " " << i << "," << j;
                ASSERT_NEAR(c[i][j].im, expected[i * n2 + j].imag(), 1e-11)
                    << n1 << "x" << n2 << " " << i << "," << j;
            }
        ASSERT_TRUE(Mth_FFT2D(c.data(), n1, n2, -1));
        for (int i = 0; i < n1; ++i)
            for (int j = 0; j < n2; ++j) {
                EXPECT_NEAR(c[i][j].re, flat[i * n2 + j].real(), 1e-14) << n1 << "x" << n2;
                EXPECT_NEAR(c[i][j].im, flat[i * n2 + j].imag(), 1e-14) << n1 << "x" << n2;
            }
    }

    // A unit impulse: 1 everywhere forward, 1/16 everywhere inverse.
    for (int direction : {1, -1}) {
        std::vector<MTH_COMPLEX> cells(16);
        cells[0] = MTH_COMPLEX(1, 0);
        // Four row pointers into one block of 16 cells. Walking the block afterwards therefore
        // visits the whole matrix.
        MTH_COMPLEX* r4[4] = {&cells[0], &cells[4], &cells[8], &cells[12]};
        ASSERT_TRUE(Mth_FFT2D(r4, 4, 4, direction));
        for (const MTH_COMPLEX& v : cells) {
            EXPECT_DOUBLE_EQ(v.re, direction == 1 ? 1.0 : 1.0 / 16);
            EXPECT_DOUBLE_EQ(v.im, 0.0);
        }
    }
}

TEST(MthFft, TwoDimensionalRefusesBadSizesUntouched) {
    std::vector<MTH_COMPLEX> cells(24);
    cells[0] = MTH_COMPLEX(1, 0);
    MTH_COMPLEX* r[4] = {&cells[0], &cells[6], &cells[12], &cells[18]};
    EXPECT_FALSE(Mth_FFT2D(r, 4, 6, 1));  // the second size is checked before anything moves
    // There are just four row pointers here while six rows are announced, so the refusal must come
    // before the fifth pointer is read.
    EXPECT_FALSE(Mth_FFT2D(r, 6, 4, 1));
    EXPECT_EQ(cells[0].re, 1.0);
    for (size_t i = 1; i < cells.size(); ++i) EXPECT_EQ(cells[i].re, 0.0);
    EXPECT_FALSE(Mth_FFT2D(nullptr, 4, 4, 1));
}

TEST(MthFft, Slopes) {
    const double x[3] = {0, 1, 2}, y[3] = {1, 3, 5};
    // The points lie exactly on y = 2x + 1. About the means 1 and 3, the products sum to 4 and the
    // squares to 2, which gives the slope 2.
    EXPECT_DOUBLE_EQ(Mth_Pente(x, y, 3), 2.0);
    const int xi[4] = {1, 2, 3, 4}, yi[4] = {10, 7, 4, 1};
    // The integer overload must return a double and keep the sign: y falls by 9 while x rises by
    // 3.
    EXPECT_DOUBLE_EQ(Mth_Pente(xi, yi, 4), -3.0);
    const float xf[3] = {0, 1, 2}, yf[3] = {1, 3, 5};
    EXPECT_FLOAT_EQ(Mth_Pente(xf, yf, 3), 2.0f);
    EXPECT_DOUBLE_EQ(Mth_Pente(std::vector<double>{0, 1, 2}, std::vector<double>{1, 3, 5}), 2.0);
    // Vectors of different lengths: only the common pairs are used.
    EXPECT_DOUBLE_EQ(Mth_Pente(std::vector<double>{0, 1}, std::vector<double>{1, 3, 100}), 2.0);
}
