// MTH_FUNCT: the start-vector rule, evaluation helpers, line search, Powell and the parameter dump.
#include <Maths/mth_funct.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "funct_test_costs.h"
#include "optimise_test_files.h"

TEST(FunctTest, StartVectorIsTakenOnlyOnceTheCostIsDefined) {
    StdRecordingDialogHandler recorder;
    LambdaCost cost(2, Bowl);
    const double start[2] = {5, 7};
    EXPECT_FALSE(cost.GetDefined());
    cost.SetParameters(start);
    // The parameters still hold their initial zeros, as nothing has defined the cost yet.
    EXPECT_EQ(cost.GetParameters()[0], 0.0);

    // Powell with no pass evaluates the start point once: the ignored start leaves it at (0, 0).
    short iterations = -1;
    // With no pass allowed the run cannot converge and returns false, yet it still sets the
    // iteration count and leaves a valid cost: Bowl(0, 0) = 1 + 8 = 9.
    EXPECT_FALSE(cost.ComputeOptimumPowell(start, 0, 1e-6, &iterations, false));
    EXPECT_EQ(iterations, 0);
    EXPECT_EQ(cost.evaluations, 1);
    EXPECT_EQ(cost.GetParameters()[0], 0.0);
    EXPECT_DOUBLE_EQ(cost.GetValue(), Bowl(cost.GetParameters()));

    // Evaluated once, the cost is defined and takes the next start.
    EXPECT_FALSE(cost.ComputeOptimumPowell(start, 0, 1e-6, &iterations, false));
    EXPECT_EQ(cost.GetParameters()[0], 5.0);
    EXPECT_EQ(cost.GetParameters()[1], 7.0);
    // Bowl(5, 7) = 16 + 162 = 178, so the value belongs to the new start and not to the point of
    // the first run.
    EXPECT_DOUBLE_EQ(cost.GetValue(), Bowl(start));
}

TEST(FunctTest, EvaluateAtPointRestoresParametersAndValue) {
    LambdaCost cost(2, Bowl);
    // Raises the flag by hand, as SetParameters would otherwise ignore the point.
    cost.SetDefined(true);
    const double here[2] = {3, 4};
    cost.SetParameters(here);
    cost.Evaluate();
    cost.evaluations = 0;
    const double there[2] = {1, -2};
    EXPECT_EQ(cost.EvaluateAtPoint(there), 0.0);
    // One evaluation at the requested point and a second back at the old one, which restores the
    // value, Bowl(3, 4) = 4 + 72 = 76, along with anything else Evaluate sets.
    EXPECT_EQ(cost.evaluations, 2);
    EXPECT_EQ(cost.GetParameters()[0], 3.0);
    EXPECT_EQ(cost.GetParameters()[1], 4.0);
    EXPECT_EQ(cost.GetValue(), Bowl(here));
}

TEST(FunctTest, LineMinimisationMovesToTheLineMinimumAndReturnsTheDisplacement) {
    LambdaCost cost(2, Bowl);
    // Tighter than the 1e-6 the position is checked to below.
    cost.SetBrentTolerance(1e-8);
    double* p = cost.GetParameters();
    p[0] = -3;
    p[1] = -2;
    double xi[2] = {1, 0};
    // p is the cost's own parameter array, so the search moves the cost itself. On return xi no
    // longer holds the direction but the step made: from -3 to 1 is 4.
    ASSERT_TRUE(cost.LinMin(p, xi));
    EXPECT_NEAR(p[0], 1.0, 1e-6);
    // Exact, because the direction has no component along this parameter.
    EXPECT_EQ(p[1], -2.0);
    EXPECT_NEAR(xi[0], 4.0, 1e-6);
    EXPECT_EQ(xi[1], 0.0);
    EXPECT_DOUBLE_EQ(cost.GetValue(), Bowl(p));

    // Along no direction at all nothing moves.
    double none[2] = {0, 0};
    const double before[2] = {p[0], p[1]};
    ASSERT_TRUE(cost.LinMin(p, none));
    EXPECT_EQ(p[0], before[0]);
    EXPECT_EQ(p[1], before[1]);
}

TEST(FunctTest, UnboundedCostEndsTheLineSearchAndPowellWithFailure) {
    StdRecordingDialogHandler recorder;
    // Falls forever along x: no bracket exists.
    LambdaCost cost(2, [](const double* p) { return -p[0] + p[1] * p[1]; });
    double* p = cost.GetParameters();
    double xi[2] = {1, 0};
    EXPECT_FALSE(cost.LinMin(p, xi));
    EXPECT_GT(p[0], 0.0);  // the lowest point tried is kept
    // Bounds the work, so that a bracketing search that keeps running downhill is caught.
    EXPECT_LT(cost.evaluations, 2000);

    short iterations = 0;
    cost.evaluations = 0;
    EXPECT_FALSE(cost.ComputeOptimumPowell(nullptr, 100, 1e-6, &iterations, false));
    EXPECT_LT(cost.evaluations, 2000);
    // Even after a failure the stored value belongs to the stored parameters, so a caller can
    // still use the point reached.
    EXPECT_DOUBLE_EQ(cost.GetValue(), -cost.GetParameters()[0] + std::pow(cost.GetParameters()[1], 2));
}

TEST(FunctTest, PowellReachesTheMinimumOfABowlAndOfRosenbrock) {
    struct Case {
        const char* name;
        double (*f)(const double*);
        double start[2];
        double minimum[2];
        double tolerance;
    };
    const Case cases[] = {
        {"bowl", Bowl, {4, 3}, {1, -2}, 1e-3},
        {"rosenbrock", Rosenbrock, {-1.2, 1}, {1, 1}, 1e-3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LambdaCost cost(2, c.f);
        // Without this the first run would ignore c.start and begin at (0, 0).
        cost.SetDefined(true);
        short iterations = 0;
        EXPECT_TRUE(cost.ComputeOptimumPowell(c.start, 1000, 1e-10, &iterations, false));
        EXPECT_NEAR(cost.GetParameters()[0], c.minimum[0], c.tolerance);
        EXPECT_NEAR(cost.GetParameters()[1], c.minimum[1], c.tolerance);
        EXPECT_DOUBLE_EQ(cost.GetValue(), c.f(cost.GetParameters()));
        EXPECT_GT(iterations, 0);
        // Stopping below the limit shows that the run ended by converging and not by running out
        // of passes.
        EXPECT_LT(iterations, 1000);
    }
}

// The same function declared a cost of its parameters alone; it keeps the point it last evaluated
// as its own state, as a model would keep its values.
class PureCost : public LambdaCost {
  public:
    PureCost(int n, Function f) : LambdaCost(n, std::move(f)), lastPoint(static_cast<size_t>(n), 0.0) {
        // Declares that the value depends on nothing but the parameters, which lets the minimiser
        // reuse a value it already knows instead of evaluating the point again.
        costOfParametersAlone = true;
    }
    void Evaluate() override {
        // Records every evaluated point, so the test can tell whether the last evaluation was at
        // the final result or at some discarded trial.
        lastPoint.assign(parameters.begin(), parameters.end());
        LambdaCost::Evaluate();
    }
    std::vector<double> lastPoint;
};

TEST(FunctTest, ACostOfItsParametersAloneTakesTheSameStepsWithFewerEvaluations) {
    struct Case {
        const char* name;
        double (*f)(const double*);
        double start[2];
        short maxIter;
    };
    const auto unbounded = [](const double* p) { return -p[0] + p[1] * p[1]; };
    // Tells a negative zero from a positive one: the line's trial at 0 is then not the start.
    const auto signedZero = [](const double* p) {
        // At (-0.0, 2) the cost is 1 + 9 + 4 = 14, but at (+0.0, 2) it is 13. Adding a zero step
        // to -0.0 gives +0.0, so a minimiser that took the two points as equal and reused the
        // start's value would go wrong here.
        return (std::signbit(p[0]) ? 1.0 : 0.0) + (p[0] - 3) * (p[0] - 3) + p[1] * p[1];
    };
    // The pass limits of 1 and 2 stop the runs early, so the two costs are compared in the middle
    // of the descent as well as at convergence.
    const Case cases[] = {
        {"bowl", Bowl, {4, 3}, 1000},
        // The pass ends on the extrapolated point, which is no better: the run stops there.
        {"bowl, one pass", Bowl, {4, 3}, 1},
        {"rosenbrock", Rosenbrock, {-1.2, 1}, 1000},
        {"rosenbrock, one pass", Rosenbrock, {-1.2, 1}, 1},
        {"rosenbrock, two passes", Rosenbrock, {-1.2, 1}, 2},
        {"unbounded", unbounded, {0, 1}, 100},
        {"a negative zero start", signedZero, {-0.0, 2}, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LambdaCost plain(2, c.f);
        PureCost pure(2, c.f);
        plain.SetDefined(true);
        pure.SetDefined(true);
        short plainIterations = 0, pureIterations = 0;
        const bool plainResult =
            plain.ComputeOptimumPowell(c.start, c.maxIter, 1e-10, &plainIterations, false);
        const bool pureResult = pure.ComputeOptimumPowell(c.start, c.maxIter, 1e-10, &pureIterations, false);
        // The results are compared with each other and not with true, since the unbounded case and
        // the short runs may fail. Both costs must then fail alike.
        EXPECT_EQ(pureResult, plainResult);
        EXPECT_EQ(pureIterations, plainIterations);
        // Exact equality: both runs must go through the same steps, and a reused value may not
        // change a single bit.
        EXPECT_EQ(pure.GetParameters()[0], plain.GetParameters()[0]);
        EXPECT_EQ(pure.GetParameters()[1], plain.GetParameters()[1]);
        EXPECT_EQ(pure.GetValue(), plain.GetValue());
        // Reuse has to save more than 40 % of the evaluations in every case, not just a few.
        EXPECT_LT(pure.evaluations, plain.evaluations * 0.6);
        // Its own state describes the result, not the last trial.
        EXPECT_EQ(pure.lastPoint[0], pure.GetParameters()[0]);
        EXPECT_EQ(pure.lastPoint[1], pure.GetParameters()[1]);

        // A line search from a point never evaluated (its cost stale) starts from the true cost.
        double plainPoint[2] = {c.start[0], c.start[1]}, purePoint[2] = {c.start[0], c.start[1]};
        // Written straight into the parameters, without an evaluation, so the stored value still
        // belongs to the previous result.
        std::copy(plainPoint, plainPoint + 2, plain.GetParameters());
        std::copy(purePoint, purePoint + 2, pure.GetParameters());
        // Far below any real cost near the start: a search that trusted it as the value there
        // would find no trial better and would not move as it should.
        plain.SetValue(-1e300);
        pure.SetValue(-1e300);
        double plainDirection[2] = {1, 0.5}, pureDirection[2] = {1, 0.5};
        EXPECT_EQ(pure.LinMin(pure.GetParameters(), pureDirection),
                  plain.LinMin(plain.GetParameters(), plainDirection));
        EXPECT_EQ(pure.GetParameters()[0], plain.GetParameters()[0]);
        EXPECT_EQ(pure.GetParameters()[1], plain.GetParameters()[1]);
        EXPECT_EQ(pure.GetValue(), plain.GetValue());
        EXPECT_EQ(pure.lastPoint[0], pure.GetParameters()[0]);
    }
}

TEST(FunctTest, PowellStartedAtTheMinimumFailsWithoutCountingAPass) {
    LambdaCost cost(2, Bowl);
    cost.SetDefined(true);
    const double minimum[2] = {1, -2};
    short iterations = -1;
    // No pass can improve on the minimum, so the run returns false although the point is the best
    // there is. Callers cannot read false as a bad result; the count goes from -1 to 0 to show
    // that no pass was made.
    EXPECT_FALSE(cost.ComputeOptimumPowell(minimum, 100, 1e-6, &iterations, false));
    EXPECT_EQ(iterations, 0);
    EXPECT_EQ(cost.GetValue(), 0.0);
}

TEST(FunctTest, PowellShowsItsProgressWindow) {
    StdRecordingDialogHandler recorder;
    LambdaCost cost(2, Bowl);
    cost.SetDefined(true);
    const double start[2] = {4, 3};
    short iterations = 0;
    ASSERT_TRUE(cost.ComputeOptimumPowell(start, 50, 1e-6, &iterations, true));
    // Asserted, as the next line takes the first window.
    ASSERT_EQ(recorder.waitBars.size(), 1u);
    const auto& bar = *recorder.waitBars[0];
    EXPECT_EQ(bar.title, "Optimization in progress");
    // The window is already closed when the minimiser returns.
    EXPECT_FALSE(bar.alive);
    EXPECT_NE(std::find(bar.actions.begin(), bar.actions.end(), "Optimization in progress"),
              bar.actions.end());
    // One step per line search: every parameter with one decimal, each followed by a tab.
    EXPECT_EQ(bar.actions.back(), "1.0\t-2.0\t");
}

TEST(FunctTest, SaveParametersWritesTheDumpByteForByte) {
    LambdaCost cost(3, [](const double*) { return 0.25; });
    double* p = cost.GetParameters();
    p[0] = 1;
    p[1] = 2.5;
    p[2] = -3;
    // The dump ends with the current value, so the cost is evaluated first; the constant 0.25
    // appears there as 0.250.
    cost.Evaluate();
    const auto path = TempPath("funct_params.txt");
    ASSERT_TRUE(cost.SaveParameters(path.string()));
    EXPECT_EQ(ReadFile(path),
              "-------------PARAMETRES--------------\n"
              "param[0] : 1.000\n"
              "param[1] : 2.500\n"
              "param[2] : -3.000\n"
              "------------------COUT---------------\n"
              "0.250\n");
    std::filesystem::remove(path);

    EXPECT_FALSE(cost.SaveParameters((TempPath("funct_missing_folder") / "params.txt").string()));
}
