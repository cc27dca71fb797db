// Complex numbers: arithmetic, modulus, argument and square root.
#include <Maths/mth_complex.h>
#include <gtest/gtest.h>

#include <cmath>

namespace {
constexpr double kPi = 3.141592653589793;

// The tolerance is absolute. Doubles between 8 and 16 lie about 1.8e-15 apart, so an expected 12
// has to be met exactly.
void ExpectComplex(const MTH_COMPLEX& z, double re, double im) {
    EXPECT_NEAR(z.re, re, 1e-15) << "re of " << z.re << "+" << z.im << "i";
    EXPECT_NEAR(z.im, im, 1e-15) << "im of " << z.re << "+" << z.im << "i";
}
}  // namespace

TEST(Complex, Arithmetic) {
    const MTH_COMPLEX a(1, 2), b(3, -1);
    ExpectComplex(a + b, 4, 1);
    ExpectComplex(a - b, -2, 3);
    ExpectComplex(a * b, 5, 5);
    // (1 + 2i)(1 - i) / 2 = (3 + i) / 2.
    ExpectComplex(a / MTH_COMPLEX(1, 1), 1.5, 0.5);
    ExpectComplex(a * 2.5, 2.5, 5);
    ExpectComplex(MTH_COMPLEX(2, 3).sqr_complex(), -5, 12);
    // Operands are unchanged.
    EXPECT_EQ(a.getReal(), 1.0);
    EXPECT_EQ(a.getImag(), 2.0);
    MTH_COMPLEX c;
    EXPECT_EQ(c.re, 0.0);
    c.setReal(7);
    c.setImag(-8);
    ExpectComplex(c, 7, -8);
    // Division by zero isn't trapped; the parts may come out infinite or NaN, and isfinite rejects
    // both.
    const MTH_COMPLEX byZero = a / MTH_COMPLEX(0, 0);
    EXPECT_FALSE(std::isfinite(byZero.re));
    EXPECT_FALSE(std::isfinite(byZero.im));
}

TEST(Complex, ModuleAndPhase) {
    EXPECT_DOUBLE_EQ(MTH_COMPLEX(3, 4).module(), 5.0);
    struct Case {
        double re, im, phase;
    };
    // The phase lies in (-pi, pi]. A negative real with imaginary part -0.0 must give +pi, where a
    // bare atan2 would return -pi; zero itself gives 0.
    const Case cases[] = {
        {0, -2, -kPi / 2},
        {0, 2, kPi / 2},
        {0, 0, 0},
        {3, 0, 0},
        {1, 1, kPi / 4},
        {-1, 0, kPi},
        {-2, -0.0, kPi},
        {-1, 1, 3 * kPi / 4},
        {-1, -1, -3 * kPi / 4},
        {1, -1, -kPi / 4},
        {1, std::sqrt(3.0), kPi / 3},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(MTH_COMPLEX(c.re, c.im).phase(), c.phase, 1e-15) << c.re << "+" << c.im << "i";
}

TEST(Complex, PrincipalSquareRoot) {
    struct Case {
        double re, im, rootRe, rootIm;
    };
    // The root kept has a real part of at least 0, and its imaginary part takes the sign of the
    // input's: (1 - 2i)^2 = -3 - 4i.
    const Case cases[] = {{-4, 0, 0, 2},  {0, 0, 0, 0},  {4, 0, 2, 0},    {3, 4, 2, 1},
                          {3, -4, 2, -1}, {-3, 4, 1, 2}, {-3, -4, 1, -2}, {0, 2, 1, 1}};
    for (const Case& c : cases) {
        const MTH_COMPLEX r = MTH_COMPLEX(c.re, c.im).sqrt_complex();
        EXPECT_NEAR(r.re, c.rootRe, 1e-15) << c.re << "+" << c.im << "i";
        EXPECT_NEAR(r.im, c.rootIm, 1e-15) << c.re << "+" << c.im << "i";
    }
    // A negative real axis approached from a tiny imaginary part keeps a finite root.
    const MTH_COMPLEX near = MTH_COMPLEX(-4, 1e-20).sqrt_complex();
    // The modulus rounds to exactly 4, so modulus plus real part cancels to 0 and must not end up
    // as a divisor.
    EXPECT_NEAR(near.re, 0.0, 1e-15);
    EXPECT_NEAR(near.im, 2.0, 1e-15);
    // The root squared gives the number back.
    const MTH_COMPLEX z(-0.7, 2.3);
    const MTH_COMPLEX back = z.sqrt_complex().sqr_complex();
    ExpectComplex(back, -0.7, 2.3);
}
