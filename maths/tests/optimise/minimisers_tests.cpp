// Minimisers of MTH_FUNCT beyond Powell: finite differences, Levenberg-Marquardt, BFGS, steepest
// descent, simulated annealing and Nelder-Mead.
#include <Maths/mth_funct.h>
#include <Maths/mth_matrix.h>
#include <Maths/mth_random.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "funct_test_costs.h"

namespace {

// Pairs a two-parameter cost with a start and the minimum expected from there, so that one loop
// can run a minimiser over several shapes. The arrays hold two entries, which is why the loops
// build a LambdaCost of size 2 around f.
struct Landscape {
    const char* name;
    double (*f)(const double*);
    double start[2];
    double minimum[2];
};

const Landscape kLandscapes[] = {
    {"bowl", Bowl, {4, 3}, {1, -2}},
    {"rosenbrock", Rosenbrock, {-1.2, 1}, {1, 1}},
};

// A constant clock makes whatever the random generators derive from the time the same on each run.
long FixedClock() {
    return 123456;
}

// Progress steps of the annealing, one per stage.
long StageSteps(const StdRecordingDialogHandler::WaitBar& bar) {
    // std::count compares whole entries, so an action counts as a step when it is exactly two
    // spaces; other recorded actions of the bar are passed over.
    return std::count(bar.actions.begin(), bar.actions.end(), "  ");
}

// Restores the random generators and their clock after a test that seeds them.
class RandomGuard {
  public:
    // Mth_SetRandomClock hands back the clock it replaces, which the destructor needs later. The
    // reset follows the swap, so the generators start afresh with the fixed clock already in
    // place.
    RandomGuard() : previous(Mth_SetRandomClock(FixedClock)) { Mth_ResetRandomGenerators(); }
    ~RandomGuard() {
        // The clock goes back before the reset, so that generators starting again after the test
        // do so under the former clock and not the fixed one.
        Mth_SetRandomClock(previous);
        Mth_ResetRandomGenerators();
    }

  private:
    Mth_RandomClock previous;
};

}  // namespace

// Neither a gradient step nor a defined state is set here: both derivatives must work from the
// parameters alone.
TEST(MinimisersTest, FiniteDifferencesOnFreshObject) {
    LambdaCost linear(2, [](const double* p) { return p[0] * p[0] + 3 * p[1]; });
    linear.GetParameters()[0] = 1;
    linear.GetParameters()[1] = 1;
    linear.ComputeGradient();
    // The exact comparison pins down a symmetric difference. For p0 squared at 1 with a step of
    // 0.25, (1.5625 - 0.5625) / 0.5 is exactly 2, whereas a one-sided difference would give
    // (1.5625 - 1) / 0.25 = 2.25.
    EXPECT_EQ(linear.GetGradient()[0], 2.0);
    EXPECT_EQ(linear.GetGradient()[1], 3.0);

    // The mixed difference of p0 * p1 over steps h and k is exactly h * k wherever it is taken, so
    // the off-diagonal entries come out as 1 and the diagonal as 0. The four entries also show
    // that the Hessian is a flat 2 x 2 array.
    LambdaCost product(2, [](const double* p) { return p[0] * p[1]; });
    product.GetParameters()[0] = 0.5;
    product.GetParameters()[1] = -2;
    product.ComputeHessian();
    const double* H = product.GetHessian();
    EXPECT_EQ(H[0], 0.0);
    EXPECT_EQ(H[1], 1.0);
    EXPECT_EQ(H[2], 1.0);
    EXPECT_EQ(H[3], 0.0);
}

TEST(MinimisersTest, BfgsReachesTheMinimum) {
    // The recorder outlives the loop, so the wait bars of both runs pile up in it and can be
    // counted at the end.
    StdRecordingDialogHandler recorder;
    for (const Landscape& l : kLandscapes) {
        SCOPED_TRACE(l.name);
        LambdaCost cost(2, l.f);
        cost.SetDefined(true);
        cost.SetGradientStep(1e-5);
        short iterations = 0;
        EXPECT_TRUE(cost.ComputeOptimumQNBFGS(l.start, 1e-12, &iterations));
        EXPECT_NEAR(cost.GetParameters()[0], l.minimum[0], 1e-3);
        EXPECT_NEAR(cost.GetParameters()[1], l.minimum[1], 1e-3);
        // The stored value must belong to the stored parameters, and not to some trial point
        // evaluated after the best one was found.
        EXPECT_DOUBLE_EQ(cost.GetValue(), l.f(cost.GetParameters()));
        EXPECT_GT(iterations, 0);
        EXPECT_LT(iterations, 1000);
    }
    // Two landscapes give two runs, hence two bars. The check is an ASSERT because the next lines
    // index the list.
    ASSERT_EQ(recorder.waitBars.size(), 2u);
    EXPECT_EQ(recorder.waitBars[0]->title, "Optimization in progress");
    EXPECT_FALSE(recorder.waitBars[0]->alive);
}

TEST(MinimisersTest, LevenbergMarquardtReachesTheMinimumFromItsOwnStart) {
    StdRecordingDialogHandler recorder;
    for (const Landscape& l : kLandscapes) {
        SCOPED_TRACE(l.name);
        LambdaCost cost(2, l.f);
        cost.SetGradientStep(1e-4);
        cost.GetParameters()[0] = 50;  // ignored: the run starts from 0.1 everywhere
        short iterations = 0;
        EXPECT_TRUE(cost.ComputeOptimumMarLev(&iterations));
        EXPECT_NEAR(cost.GetParameters()[0], l.minimum[0], 1e-3);
        EXPECT_NEAR(cost.GetParameters()[1], l.minimum[1], 1e-3);
        EXPECT_DOUBLE_EQ(cost.GetValue(), l.f(cost.GetParameters()));
        EXPECT_GT(iterations, 0);

        // The coordinates are copied out because the second run writes into the same parameter
        // storage.
        const double first[2] = {cost.GetParameters()[0], cost.GetParameters()[1]};
        EXPECT_TRUE(cost.ComputeOptimumMarLev(&iterations));
        // Exact equality is fair here: the run ignores the parameters left by the first one, so
        // with a deterministic cost it repeats the same arithmetic to the last bit.
        EXPECT_EQ(cost.GetParameters()[0], first[0]);
        EXPECT_EQ(cost.GetParameters()[1], first[1]);
    }
    ASSERT_FALSE(recorder.waitBars.empty());
    EXPECT_EQ(recorder.waitBars[0]->title, "Optimisation d'une fonction par Levenberg-Marquatd");
}

TEST(MinimisersTest, LevenbergMarquardtStopsAtItsPassLimitWithFailure) {
    StdRecordingDialogHandler recorder;
    // A noisy cost: every evaluation differs, so no trial ever settles within 1e-10.
    int draws = 0;
    // The counter is captured by reference and goes up at each evaluation, while the parameters
    // are ignored. The costs run 2.84, 2.91, 2.14 and so on, staying between 1 and 3, so they are
    // finite but never settle.
    LambdaCost cost(2, [&draws](const double*) { return 2 + std::sin(++draws); });
    short iterations = 0;
    EXPECT_FALSE(cost.ComputeOptimumMarLev(&iterations));
    EXPECT_EQ(iterations, 500);
}

TEST(MinimisersTest, LevenbergMarquardtWarnsOncePerRunOfASingularHessian) {
    StdRecordingDialogHandler recorder;
    // No dependence on the second parameter: the Hessian is singular at every pass.
    LambdaCost cost(2, [](const double* p) { return std::pow(std::fabs(p[0] - 1), 1.5); });
    short iterations = 0;
    EXPECT_TRUE(cost.ComputeOptimumMarLev(&iterations));
    // More than one pass is needed for the next check to mean anything: with a single pass, one
    // warning would not prove that repeats are held back.
    EXPECT_GT(iterations, 1);
    EXPECT_EQ(std::count_if(recorder.messages.begin(), recorder.messages.end(),
                            [](const auto& m) { return m.text == "Risque d'instabilité de la solution"; }),
              1);
    // Emptying the recorder lets the second run be counted by itself. The size check that follows
    // also rules out messages with any other text.
    recorder.Clear();
    cost.ComputeOptimumMarLev(&iterations);  // a new run warns again
    EXPECT_EQ(recorder.messages.size(), 1u);
}

// Costs that are not a number past x = 0.5: no minimiser may end there, or claim success without
// a finite cost below the start's.
TEST(MinimisersTest, CostsThatAreNotANumberAreNeverAccepted) {
    StdRecordingDialogHandler recorder;
    // Comparisons with NaN are false, so an acceptance test written as "not worse than" would let
    // such a cost through. These cases catch that.
    const double nan = std::nan("");
    // The bowl's centre (2, 0) lies behind the wall, so every downhill direction pulls towards the
    // undefined region. The start (0.2, 0.3) costs 3.24 + 0.09 = 3.33, and the infimum on the
    // defined side is 2.25 at (0.5, 0).
    auto wall = [nan](const double* p) { return p[0] > 0.5 ? nan : (p[0] - 2) * (p[0] - 2) + p[1] * p[1]; };
    // Defined only at the start itself: nothing can be improved.
    auto island = [nan](const double* p) { return p[0] == 0.2 && p[1] == 0.3 ? 1.0 : nan; };
    // One minimiser on one cost. The run member hides the different signatures and counter types
    // behind a single call; improves is both the expected return value and whether the parameters
    // may leave the start.
    struct Case {
        const char* name;
        std::function<double(const double*)> f;
        std::function<bool(LambdaCost&, const double*)> run;
        bool improves;
    };
    auto powell = [](LambdaCost& c, const double* s) {
        short it = 0;
        return c.ComputeOptimumPowell(s, 100, 1e-6, &it, false);
    };
    auto bfgs = [](LambdaCost& c, const double* s) {
        short it = 0;
        return c.ComputeOptimumQNBFGS(s, 1e-8, &it);
    };
    auto steepest = [](LambdaCost& c, const double* s) {
        int it = 0;
        return c.Compute_Optimum_Steepes(s, 1e-8, 200, &it);
    };
    // Nelder-Mead's result says whether the vertex costs converged.
    auto simplex = [](LambdaCost& c, const double* s) {
        int it = 0;
        // With this size the vertices reach at most 0.2 + 0.1 x 0.966 = 0.297 along the first
        // axis, so the whole starting simplex lies on the defined side of the wall. On the island
        // the added vertices cost NaN.
        c.SetSimplexSize(0.1);
        return c.ComputeOptimum_Nelder_Mead(s, 1e-8, 500, &it);
    };
    const Case cases[] = {
        {"Powell", wall, powell, true},        {"BFGS", wall, bfgs, true},
        {"steepest", wall, steepest, true},    {"Powell, island", island, powell, false},
        {"BFGS, island", island, bfgs, false}, {"steepest, island", island, steepest, false},
        {"Nelder-Mead", wall, simplex, true},  {"Nelder-Mead, island", island, simplex, false},
    };
    for (const Case& c : cases) {
        // Each case gets its own object, so settings and results of one minimiser cannot reach the
        // next.
        LambdaCost cost(2, c.f);
        cost.SetDefined(true);
        cost.SetGradientStep(1e-3);
        cost.SetConstant_for_Steepes_Optimization(0.1);
        const double start[2] = {0.2, 0.3};
        const double startCost = c.f(start);
        const bool result = c.run(cost, start);
        const double* p = cost.GetParameters();
        EXPECT_TRUE(std::isfinite(cost.GetValue())) << c.name;
        // This would fail on NaN as well, since NaN differs from itself. The direct call to c.f
        // checks that value and parameters were stored together.
        EXPECT_EQ(cost.GetValue(), c.f(p)) << c.name;
        EXPECT_LE(cost.GetValue(), startCost) << c.name;
        EXPECT_EQ(result, c.improves) << c.name;
        if (c.improves) {
            EXPECT_LE(p[0], 0.5) << c.name;
            EXPECT_LT(cost.GetValue(), startCost) << c.name;
        } else {
            // The island is defined at these exact doubles, so the start has to come back
            // unchanged, not merely close.
            EXPECT_EQ(p[0], start[0]) << c.name;
            EXPECT_EQ(p[1], start[1]) << c.name;
        }
    }
    // Levenberg-Marquardt starts from (0.1, 0.1) and never steps past the wall.
    LambdaCost lm(2, wall);
    lm.SetGradientStep(1e-3);
    short iterations = 0;
    EXPECT_TRUE(lm.ComputeOptimumMarLev(&iterations));
    EXPECT_LE(lm.GetParameters()[0], 0.5);
    EXPECT_TRUE(std::isfinite(lm.GetValue()));
}

TEST(MinimisersTest, ComputeOptimumLMCopiesTheStartAndFails) {
    LambdaCost cost(2, Bowl);
    const double start[2] = {3, 4};
    // A false result here does not mean that the parameters were left alone: they hold the start
    // afterwards. A null iteration counter is accepted on this path.
    EXPECT_FALSE(cost.ComputeOptimumLM(start, nullptr));
    EXPECT_EQ(cost.GetParameters()[0], 3.0);
    EXPECT_EQ(cost.GetParameters()[1], 4.0);
}

TEST(MinimisersTest, SteepestDescent) {
    LambdaCost cost(2, Bowl);
    cost.SetDefined(true);
    // The value -1 is one that no run reports, so finding it again shows that the refusal of a
    // null start leaves the counter alone.
    int iterations = -1;
    EXPECT_FALSE(cost.Compute_Optimum_Steepes(nullptr, 1e-6, 10, &iterations));
    EXPECT_EQ(iterations, -1);

    // One descent step after a warm-up that climbs: nothing below the start was met, so the run
    // fails and leaves the start.
    const double start[2] = {4, 3};
    EXPECT_FALSE(cost.Compute_Optimum_Steepes(start, 0.0, 1, &iterations));
    EXPECT_EQ(iterations, 1);
    EXPECT_EQ(cost.GetParameters()[0], 4.0);
    EXPECT_EQ(cost.GetValue(), Bowl(start));

    // The larger constant and the 5000 iterations give the same object room to descend, and the
    // earlier failed run must not hinder it.
    cost.SetConstant_for_Steepes_Optimization(0.5);
    EXPECT_TRUE(cost.Compute_Optimum_Steepes(start, 1e-12, 5000, &iterations));
    EXPECT_NEAR(cost.GetValue(), 0.0, 1e-4);
}

TEST(MinimisersTest, SteepestDescentHandlesMoreThanTwoParameters) {
    // Five parameters: the direction and history hold one entry per parameter.
    auto f = [](const double* p) {
        double s = 0;
        // Parameter i has its minimum at i and weight i + 1, so the curvatures differ. From all
        // ones the terms are 1 + 0 + 3 + 16 + 45 = 65, far above the 0.001 demanded below.
        for (int i = 0; i < 5; ++i) s += (i + 1) * (p[i] - i) * (p[i] - i);
        return s;
    };
    LambdaCost cost(5, f);
    cost.SetDefined(true);
    cost.SetConstant_for_Steepes_Optimization(0.2);
    const double start[5] = {1, 1, 1, 1, 1};
    const double startCost = f(start);
    int iterations = 0;
    EXPECT_TRUE(cost.Compute_Optimum_Steepes(start, 1e-12, 20000, &iterations));
    EXPECT_LT(cost.GetValue(), 1e-3);
    EXPECT_LT(cost.GetValue(), startCost);
}

TEST(MinimisersTest, NelderMeadRegularSimplex) {
    LambdaCost cost(2, Bowl);
    // Each row is a vertex and each column a coordinate. Row 0 is the start point, here the
    // origin, from which the other rows are built.
    MTH_MATRIX simplex(3, 2, MTH_TYPE_DOUBLE);
    simplex.SetZero();
    cost.InitiateMatrixForNelderMead(&simplex);
    // For two parameters and edge length 1 the offsets are (sqrt(3) + 1) / (2 sqrt(2)) = 0.9659 on
    // a vertex's own axis and (sqrt(3) - 1) / (2 sqrt(2)) = 0.2588 on the other one.
    EXPECT_NEAR(simplex.Get(1, 0), 0.9659258, 1e-6);
    EXPECT_NEAR(simplex.Get(1, 1), 0.2588190, 1e-6);
    EXPECT_NEAR(simplex.Get(2, 0), 0.2588190, 1e-6);
    EXPECT_NEAR(simplex.Get(2, 1), 0.9659258, 1e-6);
    auto distance = [&](int a, int b) {
        return std::hypot(simplex.Get(a, 0) - simplex.Get(b, 0), simplex.Get(a, 1) - simplex.Get(b, 1));
    };
    EXPECT_NEAR(distance(0, 1), 1.0, 1e-12);
    EXPECT_NEAR(distance(0, 2), 1.0, 1e-12);
    EXPECT_NEAR(distance(1, 2), 1.0, 1e-12);
}

TEST(MinimisersTest, NelderMeadReachesTheMinimum) {
    for (const Landscape& l : kLandscapes) {
        SCOPED_TRACE(l.name);
        LambdaCost cost(2, l.f);
        cost.SetDefined(true);
        int iterations = 0;
        EXPECT_TRUE(cost.ComputeOptimum_Nelder_Mead(l.start, 1e-14, 10000, &iterations));
        EXPECT_NEAR(cost.GetParameters()[0], l.minimum[0], 1e-3);
        EXPECT_NEAR(cost.GetParameters()[1], l.minimum[1], 1e-3);
        EXPECT_EQ(cost.GetValue(), l.f(cost.GetParameters()));
        // Staying under the cap shows that the run ended by its tolerance and not by running out
        // of iterations.
        EXPECT_LT(iterations, 10000);
    }
}

TEST(MinimisersTest, NelderMeadLimitsAndTies) {
    LambdaCost cost(2, Bowl);
    cost.SetDefined(true);
    int iterations = -1;
    EXPECT_FALSE(cost.ComputeOptimum_Nelder_Mead(nullptr, 1e-6, 10, &iterations));
    EXPECT_EQ(iterations, -1);

    // No iteration allowed: the best start vertex is handed back.
    const double start[2] = {4, 3};
    EXPECT_FALSE(cost.ComputeOptimum_Nelder_Mead(start, 1e-6, 0, &iterations));
    EXPECT_EQ(iterations, 0);
    MTH_MATRIX simplex(3, 2, MTH_TYPE_DOUBLE);
    // Rebuilds the simplex the minimiser starts from: row 0 takes the start, and the zeros are
    // filled in by the next call.
    simplex.SetVector(std::vector<double>{4, 3, 0, 0, 0, 0}.data(), 6);
    cost.InitiateMatrixForNelderMead(&simplex);
    // The strict comparison keeps the lower index on equal costs. Row v begins at element 2 * v of
    // the row-by-row storage.
    int best = 0;
    for (int v = 1; v < 3; ++v)
        if (Bowl(simplex.GetEDataAddress() + 2 * v) < Bowl(simplex.GetEDataAddress() + 2 * best)) best = v;
    EXPECT_EQ(cost.GetParameters()[0], simplex.Get(best, 0));
    EXPECT_EQ(cost.GetParameters()[1], simplex.Get(best, 1));

    // Equal lowest costs on vertices 1 and 2 (mirror images about x = y): vertex 1 wins.
    LambdaCost symmetric(2, [](const double* p) { return std::fabs(p[0] - p[1]) < 0.5 ? 5.0 : 1.0; });
    symmetric.SetDefined(true);
    // Size 2 doubles the unit offsets to (1.9319, 0.5176) and its mirror image. Their coordinates
    // differ by 1.414, so both cost 1 while the origin costs 5.
    symmetric.SetSimplexSize(2.0);
    const double origin[2] = {0, 0};
    EXPECT_FALSE(symmetric.ComputeOptimum_Nelder_Mead(origin, 1e-6, 0, &iterations));
    EXPECT_NEAR(symmetric.GetParameters()[0], 1.9318517, 1e-6);
    EXPECT_NEAR(symmetric.GetParameters()[1], 0.5176381, 1e-6);
}

TEST(MinimisersTest, NelderMeadHandlesMoreThanTwentyOneParameters) {
    constexpr int n = 25;
    LambdaCost cost(n, [](const double* p) {
        double s = 0;
        for (int i = 0; i < n; ++i) s += (p[i] - 1) * (p[i] - 1);
        return s;
    });
    cost.SetDefined(true);
    std::vector<double> start(n, 0.0);
    int iterations = 0;
    // The return value is left unchecked, because convergence is not promised in 25 dimensions;
    // the cost must merely fall from 25 at the start to below 2.5.
    cost.ComputeOptimum_Nelder_Mead(start.data(), 1e-10, 20000, &iterations);
    EXPECT_LT(cost.GetValue(), 0.1 * n);
}

TEST(MinimisersTest, MetropolisTest) {
    RandomGuard guard;
    ASSERT_TRUE(Mth_InitRandom1(0));
    LambdaCost cost(1, [](const double*) { return 0.0; });
    for (int i = 0; i < 100; ++i) {
        // The first argument is the temperature and the second the change in cost. No change and a
        // gain must pass at each draw, while a rise of 1e6 at temperature 10 has the probability
        // exp(-100000), which underflows to 0.
        EXPECT_TRUE(cost.SimulatedAnnealingProba(10.0, 0.0));
        EXPECT_TRUE(cost.SimulatedAnnealingProba(10.0, -3.0));
        EXPECT_FALSE(cost.SimulatedAnnealingProba(10.0, 1e6));
    }
    // exp(-1) ~ 0.37: about a third of uniform draws lie below it.
    int accepted = 0;
    for (int i = 0; i < 2000; ++i) accepted += cost.SimulatedAnnealingProba(1.0, 1.0) ? 1 : 0;
    // The standard deviation of this share is sqrt(0.37 x 0.63 / 2000), about 0.011, so a margin
    // of 0.05 allows more than four of them.
    EXPECT_NEAR(accepted / 2000.0, std::exp(-1.0), 0.05);
}

TEST(MinimisersTest, AnnealingWithoutMovesStopsAfterTheStagesWithoutGain) {
    RandomGuard guard;
    StdRecordingDialogHandler recorder;
    LambdaCost cost(2, Bowl);
    cost.SetDefined(true);
    SIMULATED_ANNEALING_PARAM settings;
    settings.maxTransitionsPerStage = 1000;
    // This limit ends the run: without a gain the 80 stages are used up long before the 5000 of
    // maxStages.
    settings.maxStagesWithoutGain = 80;
    settings.maxStages = 5000;
    const double start[2] = {3, 3};
    int64_t transitions = 0;
    EXPECT_FALSE(cost.ComputeOptimumSimmulatedAnnealing(&settings, start, 100, 1e-4, &transitions));
    // 80 000 transitions: more than a 16-bit count holds.
    EXPECT_EQ(transitions, 80 * 1000);
    EXPECT_EQ(cost.GetParameters()[0], 3.0);
    EXPECT_EQ(cost.GetValue(), Bowl(start));
    // The caller's settings stay as they were; the scale grows in the object's own copy, by a
    // factor of 1.5 for each of the 80 stages. The tolerance is scaled too, since the result is
    // around 2.4e14.
    EXPECT_EQ(settings.scale, 2.0);
    EXPECT_NEAR(cost.GetSimAnnParam().scale, 2.0 * std::pow(1.5, 80), 1e-6 * std::pow(1.5, 80));
    ASSERT_EQ(recorder.waitBars.size(), 1u);
    EXPECT_EQ(recorder.waitBars[0]->title, "Minimise par Recuit simulé");
    EXPECT_EQ(StageSteps(*recorder.waitBars[0]), 80);
    EXPECT_FALSE(recorder.waitBars[0]->alive);

    // A single stage gives a single progress step; a zero stage limit ends after one stage too.
    for (int maxStages : {1, 0}) {
        recorder.Clear();
        settings.maxStages = maxStages;
        cost.ComputeOptimumSimmulatedAnnealing(&settings, start, 100, 1e-4, &transitions);
        EXPECT_EQ(transitions, 1000);
        ASSERT_EQ(recorder.waitBars.size(), 1u);
        EXPECT_EQ(StageSteps(*recorder.waitBars[0]), 1);
    }
}

namespace {

// Random unit steps of one coordinate, undone on rejection.
class WalkingBowl : public MTH_FUNCT {
  public:
    WalkingBowl() : MTH_FUNCT(2) {}
    // The base class reads the outcome from these two members, so an evaluation must set the cost
    // and also mark it as defined.
    void Evaluate() override {
        value = Bowl(parameters.data());
        defined = true;
    }
    bool SimAnnComputeTransition() override {
        axis = Mth_Random1(0) < 0.5 ? 0 : 1;
        // A draw of 0.9 gives a step of 0.2 and a draw of 0.1 gives -0.2. The step is kept along
        // with the axis so that a rejected move can be taken back.
        step = (Mth_Random1(0) - 0.5) * 0.5;
        parameters[axis] += step;
        return true;
    }
    bool SimAnnComputeInverseTransition() override {
        // Just the latest move is remembered, so this may run at most once after each transition.
        // Calling it twice would push the point to the other side of where it came from.
        parameters[axis] -= step;
        return true;
    }

  private:
    int axis = 0;
    double step = 0;
};

}  // namespace

TEST(MinimisersTest, AnnealingWithMovesFindsALowerCost) {
    RandomGuard guard;
    StdRecordingDialogHandler recorder;
    WalkingBowl cost;
    cost.SetDefined(true);
    SIMULATED_ANNEALING_PARAM settings;
    settings.initialTemperature = 1.0;
    // Cooling by 0.8 brings the temperature from 1 to about 0.0115 after 20 stages, so uphill
    // moves become rare and the walk settles.
    settings.temperatureFactor = 0.8;
    settings.maxTransitionsPerStage = 200;
    settings.maxStagesWithoutGain = 20;
    settings.maxStages = 200;
    const double start[2] = {4, 3};
    int64_t transitions = 0;
    EXPECT_TRUE(cost.ComputeOptimumSimmulatedAnnealing(&settings, start, 100, 1e-4, &transitions));
    // The walk goes on after its best point, so this checks that the parameters handed back are
    // the ones the reported cost was computed from.
    EXPECT_EQ(cost.GetValue(), Bowl(cost.GetParameters()));
    EXPECT_LT(cost.GetValue(), 0.05);
    EXPECT_GT(transitions, 0);
}
