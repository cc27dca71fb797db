#include <Maths/mth_cyclic_pentadiagonal.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

namespace {

// A x for the cyclic matrix of (d, o, e).
std::vector<double> Apply(const std::vector<double>& x, double d, double o, double e) {
    const size_t n = x.size();
    std::vector<double> y(n);
    for (size_t i = 0; i < n; ++i)
        y[i] = e * x[(i + n - 2) % n] + o * x[(i + n - 1) % n] + d * x[i] + o * x[(i + 1) % n] +
               e * x[(i + 2) % n];
    return y;
}

}  // namespace

// Each solve is checked by its residual: A x must give back the right-hand side.
TEST(MthCyclicPentadiagonal, SolvesWhatItFactorises) {
    struct Case {
        const char* name;
        size_t n;
        double d, o, e;
    };
    const Case cases[] = {
        {"snake 2, 1.2, 1.2", 60, 2 * 2.0 + 6 * 1.2 + 1.2, -2.0 - 4 * 1.2, 1.2},
        {"smallest size", 5, 11.0, -3.0, 0.5},
        {"stiff: roots near the unit circle", 2000, 2 * 50.0 + 6 * 10.0 + 0.01, -50.0 - 40.0, 10.0},
        {"complex roots", 31, 4.0, 0.5, 1.5},
        {"tridiagonal (e 0)", 40, 3.0, -1.0, 0.0},
        {"diagonal", 9, -2.5, 0.0, 0.0},
        {"negative definite", 33, -(2 * 1.0 + 6 * 0.5 + 0.3), 1.0 + 2.0, -0.5},
        {"indefinite, regular", 17, 0.3, 1.0, 0.2},
    };
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> u(-100.0, 100.0);
    for (const Case& c : cases) {
        MTH_CYCLIC_PENTADIAGONAL solver;
        ASSERT_TRUE(solver.Factorise(c.n, c.d, c.o, c.e)) << c.name;
        std::vector<double> b(c.n);
        for (double& v : b) v = u(gen);
        std::vector<double> x = b;
        solver.Solve(x.data());
        const std::vector<double> back = Apply(x, c.d, c.o, c.e);
        double worst = 0.0;
        for (size_t i = 0; i < c.n; ++i) worst = std::max(worst, std::fabs(back[i] - b[i]));
        EXPECT_LT(worst, 1e-8) << c.name;
        // The same factor serves any number of solves.
        std::vector<double> y = b;
        solver.Solve(y.data());
        EXPECT_EQ(x, y) << c.name;
    }
}

TEST(MthCyclicPentadiagonal, RefusesSingularAndSmallMatrices) {
    MTH_CYCLIC_PENTADIAGONAL solver;
    // No step weight: constant vectors are in the kernel.
    EXPECT_FALSE(solver.Factorise(100, 2 * 2.0 + 6 * 1.2, -2.0 - 4 * 1.2, 1.2));
    // Eigenvalue 0 at t = pi for an even size only.
    EXPECT_FALSE(solver.Factorise(10, 2.0, 1.0, 0.0));
    EXPECT_TRUE(solver.Factorise(11, 2.0, 1.0, 0.0));
    // Coefficients rounded to single precision are judged at that precision.
    const float d = 2 * 2.0f + 6 * 1.2f, o = -2.0f - 4 * 1.2f, e = 1.2f;
    EXPECT_TRUE(solver.Factorise(100, d, o, e));
    EXPECT_FALSE(solver.Factorise(100, d, o, e, FLT_EPSILON));
    EXPECT_FALSE(solver.Factorise(4, 10.0, -1.0, 0.5));
    EXPECT_FALSE(solver.Factorise(20, NAN, -1.0, 0.5));
    EXPECT_FALSE(solver.IsFactorised());
    std::vector<double> b(20, 1.0);
    solver.Solve(b.data());  // no factor: untouched
    EXPECT_EQ(b, std::vector<double>(20, 1.0));
}
