// Sampled curves: editing, measures, width at half maximum, derived curves, regression and splines.
#include <Maths/mth_xy_plot.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>
#ifdef KESTRANO_HAVE_EIGEN
#include <Eigen/Sparse>
#include <Eigen/SparseLU>
#endif

#include <cfloat>
#include <cmath>
#include <vector>

namespace {

// Pairs x[i] with y[i] and appends in the order given, so tests can build unsorted curves and
// repeated x values on purpose. The loop runs over x.size(), so y must hold at least as many
// values.
MTH_XY_PLOT Curve(const std::vector<float>& x, const std::vector<float>& y) {
    MTH_XY_PLOT c;
    for (size_t i = 0; i < x.size(); ++i) c.AddPoint(x[i], y[i]);
    return c;
}

// y at x = 0, 1, 2, ...
MTH_XY_PLOT CurveOfY(const std::vector<float>& y) {
    std::vector<float> x(y.size());
    for (size_t i = 0; i < y.size(); ++i) x[i] = static_cast<float>(i);
    return Curve(x, y);
}

// Copies the y values out in stored order, so a test can compare a whole curve, order included,
// with one exact float comparison.
std::vector<float> Ys(const MTH_XY_PLOT& c) {
    std::vector<float> y;
    for (int i = 0; i < c.GetNumberOfPoints(); ++i) y.push_back(c.GetPointY(i));
    return y;
}

std::vector<float> Xs(const MTH_XY_PLOT& c) {
    std::vector<float> x;
    for (int i = 0; i < c.GetNumberOfPoints(); ++i) x.push_back(c.GetPointX(i));
    return x;
}

TEST(XyPlot, EditingKeepsOrderAndRefusesPositionsOutside) {
    MTH_XY_PLOT c = Curve({1, 2, 3}, {10, 20, 30});
    EXPECT_TRUE(c.AddPoint(0, 0.0f, 0.0f));
    EXPECT_TRUE(c.AddPoint(4, MTH_2D_FLOAT(4.0f, 40.0f)));  // index = count appends
    // The curve now holds 5 points, so index 5 would still append; 6 would leave a gap and is
    // refused.
    EXPECT_FALSE(c.AddPoint(6, 9.0f, 9.0f));
    EXPECT_FALSE(c.AddPoint(-1, 9.0f, 9.0f));
    EXPECT_EQ(Xs(c), (std::vector<float>{0, 1, 2, 3, 4}));

    EXPECT_TRUE(c.DeletePoint(2));
    // The deletion above left 4 points, so index 4 is one past the end. Insertion accepts index =
    // count, deletion does not.
    EXPECT_FALSE(c.DeletePoint(4));
    EXPECT_FALSE(c.DeletePoint(-1));
    EXPECT_EQ(Ys(c), (std::vector<float>{0, 10, 30, 40}));

    // Starts at a non-zero value so that the next check proves a failed GetPoint overwrites its
    // output with (0, 0) instead of leaving it alone.
    MTH_2D_FLOAT p(7.0f, 7.0f);
    EXPECT_FALSE(c.GetPoint(5, p));
    EXPECT_EQ(p, MTH_2D_FLOAT(0.0f, 0.0f));
    EXPECT_FALSE(c.GetPoint(-1, p));
    EXPECT_TRUE(c.GetPoint(1, p));
    EXPECT_EQ(p, MTH_2D_FLOAT(1.0f, 10.0f));
    // These getters have no status to return: a position outside reads as 0, which a caller cannot
    // tell from a stored 0 without checking the count.
    EXPECT_EQ(c.GetPointY(5), 0.0f);
    EXPECT_EQ(c.GetPointX(-3), 0.0f);

    // A copy owns its points: editing it leaves the original alone.
    MTH_XY_PLOT copy(c);
    copy.ClearData();
    EXPECT_EQ(copy.GetNumberOfPoints(), 0);
    EXPECT_EQ(c.GetNumberOfPoints(), 4);
}

TEST(XyPlot, ExtremesMeansAndDeviations) {
    MTH_XY_PLOT c = Curve({1, 2, 3, 4}, {5, 9, 9, 1});
    EXPECT_EQ(c.GetYMax(), 9.0);
    EXPECT_EQ(c.GetYMin(), 1.0);
    EXPECT_EQ(c.GetYMaxIndex(), 1);  // first of equal maxima
    // The expected 1 is neither the largest x (4) nor the x of the first maximum (2); it equals
    // the index returned above.
    EXPECT_EQ(c.GetXMax(), 1);
    EXPECT_DOUBLE_EQ(c.GetXMean(), 2.5);
    // The squared deviations 2.25 + 0.25 + 0.25 + 2.25 add up to 5, and 5 / 4 = 1.25: the divisor
    // is n, not n - 1.
    EXPECT_DOUBLE_EQ(c.GetXStandardDeviation(), std::sqrt(1.25));
    EXPECT_DOUBLE_EQ(c.GetXVariationCoef(), std::sqrt(1.25) / 2.5);
    EXPECT_DOUBLE_EQ(c.GetYMean(), 6.0);

    // With no points these measures return 0 instead of failing, so callers that must tell an
    // empty curve from a flat zero one have to look at the point count.
    MTH_XY_PLOT empty;
    EXPECT_EQ(empty.GetYMax(), 0.0);
    EXPECT_EQ(empty.GetYMin(), 0.0);
    EXPECT_EQ(empty.GetYMaxIndex(), 0);
    EXPECT_EQ(empty.GetXMediane(), 0.0f);
    EXPECT_EQ(empty.GetYMediane(), 0.0f);
}

TEST(XyPlot, YMedianReordersTheCurveXMedianDoesNot) {
    MTH_XY_PLOT c = Curve({10, 20, 30}, {1, 3, 2});
    EXPECT_EQ(c.GetYMediane(), 2.0f);
    // The call leaves the points sorted by falling y, so x is no longer ascending here. Code that
    // relies on the x order must not run after GetYMediane on the same curve.
    EXPECT_EQ(Ys(c), (std::vector<float>{3, 2, 1}));
    EXPECT_EQ(Xs(c), (std::vector<float>{20, 30, 10}));  // points move whole

    MTH_XY_PLOT d = Curve({1, 2, 3, 4}, {4, 3, 2, 1});
    // With an even count the median is the mean of the two middle values, (2 + 3) / 2.
    EXPECT_EQ(d.GetXMediane(), 2.5f);
    EXPECT_EQ(Xs(d), (std::vector<float>{1, 2, 3, 4}));
}

TEST(XyPlot, CorrelationIsSpearmans) {
    EXPECT_DOUBLE_EQ(Curve({1, 2, 3, 4, 5}, {2, 4, 6, 8, 10}).GetXYCorrelation(), 1.0);
    // Reversed ranks differ by 4, 2, 0, 2 and 4, whose squares add up to 40: 1 - 6 * 40 / (5 * 24)
    // = -1. For a single point the denominator n(n² - 1) is 0, and the expected result is 0.
    EXPECT_DOUBLE_EQ(Curve({1, 2, 3, 4, 5}, {5, 4, 3, 2, 1}).GetXYCorrelation(), -1.0);
    EXPECT_EQ(Curve({1}, {1}).GetXYCorrelation(), 0.0);
}

TEST(XyPlot, FwhmOfAPeak) {
    MTH_XY_PLOT c = CurveOfY({0, 2, 8, 10, 9, 8, 7, 6, 2, 0});
    // The threshold is h = (10 + 0) / 2 = 5. The limits are sample positions without
    // interpolation: 2 holds the first y above h and 8 the first y below it afterwards, so the
    // width is 8 - 2 = 6. This width is accepted as it is; a retry from the 2 at position 8 would
    // give h = 1 and limits 1 and 9.
    EXPECT_DOUBLE_EQ(c.GetFWHM(10, 0), 6.0);
    EXPECT_DOUBLE_EQ(c.GetFWHMLower_limit(), 2.0);
    EXPECT_DOUBLE_EQ(c.GetFWHMUpper_limit(), 8.0);
}

TEST(XyPlot, FwhmRetriesANarrowCrossingWithALowerPeak) {
    // A two-sample spike crosses h = 5 over positions 1 .. 3; the retry at h = (2 + 0) / 2 = 1 finds
    // the wide base from 1 to 10.
    MTH_XY_PLOT c = CurveOfY({0, 10, 10, 2, 3, 3, 3, 3, 3, 3, 0});
    // The retry takes the sample at the upper limit, here y = 2 at position 3, as the new peak and
    // keeps the second argument as the base.
    EXPECT_DOUBLE_EQ(c.GetFWHM(10, 0), 9.0);
    EXPECT_DOUBLE_EQ(c.GetFWHMLower_limit(), 1.0);
    EXPECT_DOUBLE_EQ(c.GetFWHMUpper_limit(), 10.0);

    // A retry that finds no crossing keeps the narrow one: h = 5 over 1 .. 3, then h = 2 finds
    // nothing below it after position 1.
    MTH_XY_PLOT d = CurveOfY({0, 10, 10, 4, 4, 4});
    EXPECT_DOUBLE_EQ(d.GetFWHM(10, 0), 2.0);
    EXPECT_DOUBLE_EQ(d.GetFWHMLower_limit(), 1.0);
    EXPECT_DOUBLE_EQ(d.GetFWHMUpper_limit(), 3.0);
}

TEST(XyPlot, FwhmFailsWithoutCrossingOrWhenTheThresholdKeepsComingBack) {
    // (5 + 5.2) / 2 -> h = 5, crossing 1 .. 3; the retry (4.9 + 5.2) / 2 gives h = 5 again, forever.
    MTH_XY_PLOT cycling = CurveOfY({0, 6, 6, 4.9f, 0});
    cycling.GetFWHM(10, 0);  // leaves limits set, so the failure below must clear them
    // The mid values 5.1 and 5.05 both become the whole number 5, which is why lowering the peak
    // does not move the threshold. The search has to notice the repeat to end, and it reports 0
    // with both limits cleared.
    EXPECT_EQ(cycling.GetFWHM(5, 5.2), 0.0);
    EXPECT_EQ(cycling.GetFWHMLower_limit(), 0.0);
    EXPECT_EQ(cycling.GetFWHMUpper_limit(), 0.0);

    EXPECT_EQ(CurveOfY({1, 2, 1}).GetFWHM(10, 0), 0.0);     // nothing above h
    EXPECT_EQ(CurveOfY({0, 9, 9, 9}).GetFWHM(10, 0), 0.0);  // nothing below h after the rise
    EXPECT_EQ(MTH_XY_PLOT().GetFWHM(10, 0), 0.0);
}

// The two integrals differ. The expected GetSimpleIntegral values fit a sum over positions in
// which the first counts half and the later ones count in full: 0.5 + 1 + 1 = 2.5, where
// trapezoids would give 2. GetIntegral uses the x values and must not depend on point order; taken
// in the shuffled order, signed trapezoids would add up to -3.5 instead of 8.
TEST(XyPlot, SumsUnderTheCurve) {
    MTH_XY_PLOT c = CurveOfY({1, 1, 1});
    EXPECT_EQ(c.GetSimpleIntegral(), 2.5f);
    EXPECT_EQ(c.GetSimpleIntegral(0, 2.0f), 2.5f);
    // Positions outside the curve count 0, however far the range goes.
    EXPECT_EQ(c.GetSimpleIntegral(0, 1e30f), 2.5f);
    EXPECT_EQ(c.GetSimpleIntegral(1, 1.0f), 0.5f);
    EXPECT_EQ(c.GetSimpleIntegral(7, 9.0f), 0.0f);

    // Trapezoids over x, whatever the order of the points: y = x on [0, 4] with points shuffled.
    EXPECT_FLOAT_EQ(Curve({4, 0, 2, 1, 3}, {4, 0, 2, 1, 3}).GetIntegral(), 8.0f);
    EXPECT_EQ(CurveOfY({5}).GetIntegral(), 0.0f);
}

TEST(XyPlot, ChiSquareAndSquaredDifferences) {
    // (x - y)^2 / y over the points with |y| > 0.001.
    EXPECT_FLOAT_EQ(Curve({3, 5, 9}, {1, 0.0005f, 3}).GetChi2(), 4.0f + 12.0f);

    MTH_XY_PLOT observed = CurveOfY({2, 7, 4, 100});
    // The divisor is the expected value: (2 - 1)² / 1 + (4 - 2)² / 2 = 3. The second pair would
    // add about 49000 if it were not skipped, and the observed 100 has no partner.
    MTH_XY_PLOT expected = CurveOfY({1, 0.001f, 2});  // shorter; the second is skipped
    EXPECT_FLOAT_EQ(observed.GetChi2(expected), 1.0f + 2.0f);
    // Despite the name this is a plain sum of squared differences, 1 + 4, not divided by the
    // number of points. The second pair is left out here too.
    EXPECT_FLOAT_EQ(observed.GetMeanSquared(expected), 1.0f + 4.0f);
    EXPECT_EQ(observed.GetChi2(observed), 0.0f);
}

TEST(XyPlot, FirstAndSecondDerivatives) {
    MTH_XY_PLOT line = Curve({0, 1, 2, 3}, {0, 2, 4, 6});
    const auto d = line.GetFirstDerivative();
    ASSERT_TRUE(d);
    EXPECT_EQ(Xs(*d), Xs(line));
    // Inner points take the slope between their two neighbours, (4 - 0) / (2 - 0) = 2 at x = 1.
    // The end points have only one neighbour and are set to 0, so the norm below is sqrt(0 + 4 + 4
    // + 0).
    EXPECT_EQ(Ys(*d), (std::vector<float>{0, 2, 2, 0}));
    EXPECT_FLOAT_EQ(static_cast<float>(line.GetFirstDerivativeNorm()), std::sqrt(8.0f));

    const auto d2 = CurveOfY({0, 1, 4, 9, 16, 25}).GetSecondDerivative();
    ASSERT_TRUE(d2);
    // This is the first derivative applied twice. The first pass gives 0, 2, 4, 6, 8, 0, and its
    // zero at the end enters the second pass: (0 - 6) / 2 = -3 next to the last point, although
    // the data is a parabola with second derivative 2.
    EXPECT_EQ(Ys(*d2), (std::vector<float>{0, 2, 2, 2, -3, 0}));

    // Neighbours at the same x: the largest float stands for the infinite slope.
    const auto steep = Curve({0, 1, 1, 1}, {0, 1, 2, 3}).GetFirstDerivative_NoSort();
    ASSERT_TRUE(steep);
    // Point 2 lies between points 1 and 3, both at x = 1, so its slope would be (3 - 1) / 0.
    EXPECT_EQ(steep->GetPointY(2), FLT_MAX);
}

TEST(XyPlot, DerivativesNeedThreePoints) {
    // Declared before the derivative calls because messages[0] is expected to come from the first
    // of them, GetFirstDerivative.
    StdRecordingDialogHandler recorder;
    MTH_XY_PLOT two = CurveOfY({1, 2});
    EXPECT_FALSE(two.GetFirstDerivative());
    EXPECT_FALSE(two.GetSecondDerivative_NoSort());
    EXPECT_EQ(two.GetFirstDerivativeNorm(), 0.0);
    ASSERT_FALSE(recorder.messages.empty());
    EXPECT_EQ(recorder.messages[0].text, "La fonction GetFirstDerivative nécessite plus de 3 points!");
    EXPECT_EQ(recorder.messages[0].kind, mtError);
    EXPECT_EQ(recorder.messages[0].caption, "Information");
}

TEST(XyPlot, SlidingMean) {
    const MTH_XY_PLOT c = Curve({10, 11, 12, 13, 14}, {1, 2, 3, 4, 5});
    // The window reaches width / 2 points to each side in whole-number division, so 3 and 2 both
    // reach 1 while 1 and 0 leave the curve unchanged. At the ends the window is cut and the sum
    // is divided by the points really in it: for width 5 the first value is (1 + 2 + 3) / 3 = 2
    // and the second (1 + 2 + 3 + 4) / 4 = 2.5.
    const struct {
        int width;
        std::vector<float> y;
    } cases[] = {
        {3, {1.5f, 2, 3, 4, 4.5f}}, {2, {1.5f, 2, 3, 4, 4.5f}},  // half width 1 as well
        {1, {1, 2, 3, 4, 5}},       {0, {1, 2, 3, 4, 5}},       {5, {2, 2.5f, 3, 3.5f, 4}},
    };
    for (const auto& k : cases) {
        const auto s = c.GetSlidingMean(k.width);
        ASSERT_TRUE(s);
        EXPECT_EQ(Ys(*s), k.y) << "width " << k.width;
        EXPECT_EQ(Xs(*s), Xs(c));
    }
}

TEST(XyPlot, LinearRegression) {
    MTH_XY_PLOT c = Curve({0, 1, 2}, {1, 3, 5});
    float slope = 0, intercept = 0;
    EXPECT_TRUE(c.GetLinearRegressionParameters(slope, intercept));
    EXPECT_FLOAT_EQ(slope, 2.0f);
    EXPECT_FLOAT_EQ(intercept, 1.0f);
    const auto line = c.GetLinearRegression();
    ASSERT_TRUE(line);
    EXPECT_EQ(Ys(*line), (std::vector<float>{1, 3, 5}));

    // Set to 7 so that the checks show a failed call writes 0 to both outputs.
    slope = intercept = 7;
    EXPECT_FALSE(MTH_XY_PLOT().GetLinearRegressionParameters(slope, intercept));
    EXPECT_EQ(slope, 0.0f);
    EXPECT_EQ(intercept, 0.0f);
    const auto none = MTH_XY_PLOT().GetLinearRegression();
    // An empty curve yields an empty result, not a null one, even though the parameter call
    // returns false. The vertical case below does yield null, so callers need to handle both.
    ASSERT_TRUE(none);
    EXPECT_EQ(none->GetNumberOfPoints(), 0);

    // One distinct x: no slope, rather than NaN reported as a line.
    MTH_XY_PLOT vertical = Curve({2, 2, 2}, {1, 2, 3});
    // The denominator n * sum(x²) - sum(x)² is 3 * 12 - 36 = 0.
    EXPECT_FALSE(vertical.GetLinearRegressionParameters(slope, intercept));
    EXPECT_FALSE(vertical.GetLinearRegression());
}

TEST(XyPlot, DotSplinePointInterpolatesKnotsAndExtendsLinearly) {
    const double kn[] = {0, 1, 3, 4};
    const double s[] = {1, 2, 0, 5};
    // Second derivatives at the knots. The non-zero inner values make the pieces truly cubic, so
    // the end slopes differ from the chords: at x = 0 the slope is 1 - (-3) / 6 = 1.5, which puts
    // the value at -1 at -0.5 and at -2 at -2.
    const double m[] = {0, -3, 4, 0};
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(MTH_XY_PLOT::DotSplinePoint(4, kn, s, m, kn[k]), s[k], 1e-12);
    // Beyond the ends the value follows the end slope of the cubic.
    const double a = MTH_XY_PLOT::DotSplinePoint(4, kn, s, m, -1.0);
    const double b = MTH_XY_PLOT::DotSplinePoint(4, kn, s, m, -2.0);
    EXPECT_NEAR(s[0] - a, a - b, 1e-12);
    const double eps = 1e-6;
    const double inside = MTH_XY_PLOT::DotSplinePoint(4, kn, s, m, eps);
    // A difference quotient just inside the first interval must match the drop over one unit
    // outside, so the extension joins without a kink. The tolerance is wider because the quotient
    // is only an approximation.
    EXPECT_NEAR((inside - s[0]) / eps, s[0] - a, 1e-4);
    const double c = MTH_XY_PLOT::DotSplinePoint(4, kn, s, m, 5.0);
    const double d = MTH_XY_PLOT::DotSplinePoint(4, kn, s, m, 6.0);
    EXPECT_NEAR(c - s[3], d - c, 1e-12);
}

TEST(XyPlot, DotSmoothFunctionRecoversASplineAndStopsOnExactZeroParameters) {
    const double kn[] = {0, 2, 4, 6, 8};
    std::vector<double> x;
    for (int i = 0; i <= 80; ++i) x.push_back(i * 0.1);
    const int n = static_cast<int>(x.size());

    // A spline on these knots (the fit of a smooth curve), sampled: fitting the samples gives it back.
    double s[5], m[5];
    std::vector<double> smooth;
    // This function is not itself a spline on the five knots. The first fit only serves to produce
    // one; its samples then leave no residual, so the second fit has a known exact answer.
    for (double xi : x) smooth.push_back(std::sin(xi) + 0.1 * xi);
    ASSERT_TRUE(MTH_XY_PLOT::DotSmoothFunction(n, x.data(), smooth.data(), 5, kn, s, m));
    EXPECT_EQ(m[0], 0.0);  // natural ends
    EXPECT_EQ(m[4], 0.0);
    std::vector<double> y;
    for (double xi : x) y.push_back(MTH_XY_PLOT::DotSplinePoint(5, kn, s, m, xi));
    double s2[5], m2[5];
    ASSERT_TRUE(MTH_XY_PLOT::DotSmoothFunction(n, x.data(), y.data(), 5, kn, s2, m2));
    for (int k = 0; k < 5; ++k) {
        EXPECT_NEAR(s2[k], s[k], 1e-9);
        EXPECT_NEAR(m2[k], m[k], 1e-9);
    }

    // Linear data: every second derivative is exactly 0 at the optimum, where a purely relative
    // stopping test never holds. The fit must still end, and succeed.
    std::vector<double> line;
    for (double xi : x) line.push_back(3.0 * xi + 1.0);
    ASSERT_TRUE(MTH_XY_PLOT::DotSmoothFunction(n, x.data(), line.data(), 5, kn, s2, m2));
    for (int k = 0; k < 5; ++k) {
        EXPECT_NEAR(s2[k], 3.0 * kn[k] + 1.0, 1e-9);
        // The target is 0, so only an absolute tolerance makes sense here.
        EXPECT_NEAR(m2[k], 0.0, 1e-9);
    }

    // Knots of zero spacing: no finite fit, reported as a failure.
    const double flat[] = {0, 0, 0};
    EXPECT_FALSE(MTH_XY_PLOT::DotSmoothFunction(n, x.data(), line.data(), 3, flat, s2, m2));
    // One knot gives no interval to fit, so this is refused as well.
    EXPECT_FALSE(MTH_XY_PLOT::DotSmoothFunction(n, x.data(), line.data(), 1, kn, s2, m2));
}

TEST(XyPlot, DotSplineResamplesAndHandsTheResultOverOnce) {
    MTH_XY_PLOT c;
    for (int i = 0; i < 21; ++i) c.AddPoint(static_cast<float>(i), 0.5f * i - 2.0f);
    ASSERT_TRUE(c.DotSpline(5, 11));
    const auto r = c.GetDotSplineXY();
    ASSERT_TRUE(r);
    ASSERT_EQ(r->GetNumberOfPoints(), 11);
    for (int k = 0; k < 11; ++k) {
        // Eleven points spread evenly over x = 0 to 20 are 20 / 10 = 2 apart.
        EXPECT_FLOAT_EQ(r->GetPointX(k), 2.0f * k);
        EXPECT_NEAR(r->GetPointY(k), 0.5f * 2.0f * k - 2.0f, 1e-4);
    }
    // The first call took the result away. A second one returns an empty curve, not null, so a
    // caller that needs the result twice must keep the first.
    const auto again = c.GetDotSplineXY();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->GetNumberOfPoints(), 0);
}

TEST(XyPlot, DotSplineRefusesTooManyKnotsAndUnorderedData) {
    StdRecordingDialogHandler recorder;
    MTH_XY_PLOT four = CurveOfY({1, 2, 3, 4});
    EXPECT_FALSE(four.DotSpline(4, 10));
    EXPECT_TRUE(
        recorder.HasMessage("Nombre de points de lissage sup. que de points de la fonction d'entrée"));
    // Two knots for three points are refused too, so having fewer knots than points is not enough.
    EXPECT_FALSE(CurveOfY({1, 2, 3}).DotSpline(2, 10));

    // Cleared so that the emptiness check below covers only the next call: unordered x is refused
    // without a message, unlike too many knots.
    recorder.messages.clear();
    MTH_XY_PLOT unordered = Curve({0, 2, 1, 3, 4, 5}, {0, 1, 2, 3, 4, 5});
    EXPECT_FALSE(unordered.DotSpline(3, 10));
    EXPECT_TRUE(recorder.messages.empty());
    EXPECT_EQ(unordered.GetDotSplineXY()->GetNumberOfPoints(), 0);
}

TEST(XyPlot, CubicSplineReproducesLinearDataAndInterpolates) {
    MTH_XY_PLOT line = Curve({0, 1, 3, 4, 7}, {1, 3, 7, 9, 15});  // y = 2x + 1, uneven spacing
    const auto s = line.GetCubicSpline(15);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->GetNumberOfPoints(), 15);
    for (int k = 0; k < 15; ++k) {
        // The range 0 to 7 is cut into 14 equal steps of 0.5, independent of the uneven spacing of
        // the input points.
        EXPECT_FLOAT_EQ(s->GetPointX(k), 0.5f * k);
        EXPECT_NEAR(s->GetPointY(k), 2.0f * s->GetPointX(k) + 1.0f, 1e-5) << k;
    }

    // Natural spline through (0, 0), (1, 1), (2, 0): M1 = -3, value 0.6875 at 0.5 and 1.5.
    const auto hat = CurveOfY({0, 1, 0}).GetCubicSpline(5);
    ASSERT_TRUE(hat);
    // The single inner equation is (1 + 1) / 3 * M1 = -1 - 1, so M1 = -3. At 0.5 the value is -3 *
    // 0.125 / 6 + 0.5 * (1 + 3 / 6) = -0.0625 + 0.75 = 0.6875.
    const std::vector<float> expected{0, 0.6875f, 1, 0.6875f, 0};
    for (int k = 0; k < 5; ++k) EXPECT_NEAR(hat->GetPointY(k), expected[static_cast<size_t>(k)], 1e-6);

    EXPECT_FALSE(CurveOfY({1}).GetCubicSpline(5));
    // The x values must already ascend: the spline rejects unordered points, whereas GetIntegral
    // accepts them.
    EXPECT_FALSE(Curve({0, 2, 1}, {0, 1, 2}).GetCubicSpline(5));
}

}  // namespace

#ifdef KESTRANO_HAVE_EIGEN
// 1000 unevenly spaced points: the second derivatives from Eigen's general sparse LU (pivoting, no
// use of the tridiagonal shape) give the reference values at 1999 abscissae (knots and points
// between them).
TEST(XyPlot, CubicSplineOfAThousandPointsMatchesAGeneralLuSolution) {
    constexpr int n = 1000;
    std::vector<float> xf(n), yf(n);
    for (int i = 0; i < n; ++i) {
        // The sine term changes a step by less than 0.5, so the spacing is uneven but x still
        // ascends, as the spline requires.
        xf[i] = static_cast<float>(i + 0.4 * std::sin(1.3 * i));
        yf[i] = static_cast<float>(std::cos(0.05 * i) + 0.1 * std::sin(0.7 * i));
    }
    // Built from the rounded floats, not from the formulas again, so the reference solves for
    // exactly the points the curve holds.
    const std::vector<double> x(xf.begin(), xf.end()), y(yf.begin(), yf.end());
    // The natural ends fix the first and last second derivative at 0, leaving n - 2 unknowns.
    const int size = n - 2;
    std::vector<Eigen::Triplet<double>> cells;
    Eigen::VectorXd b(size);
    for (int i = 0; i < size; ++i) {
        const double h0 = x[i + 1] - x[i], h1 = x[i + 2] - x[i + 1];
        // Row i states that the slope is continuous at point i + 1. Its coupling to the next row
        // is h1 / 6 on both sides of the diagonal because h1 here is h0 of row i + 1.
        cells.emplace_back(i, i, (h0 + h1) / 3.0);
        if (i + 1 < size) {
            cells.emplace_back(i, i + 1, h1 / 6.0);
            cells.emplace_back(i + 1, i, h1 / 6.0);
        }
        b(i) = (y[i + 2] - y[i + 1]) / h1 - (y[i + 1] - y[i]) / h0;
    }
    Eigen::SparseMatrix<double> A(size, size);
    A.setFromTriplets(cells.begin(), cells.end());
    Eigen::SparseLU<Eigen::SparseMatrix<double>> lu(A);
    ASSERT_EQ(lu.info(), Eigen::Success);
    const Eigen::VectorXd inner = lu.solve(b);
    std::vector<double> M(n, 0.0);
    // Unknown i belongs to point i + 1; M[0] and M[n - 1] keep their initial 0.
    for (int i = 0; i < size; ++i) M[i + 1] = inner(i);

    constexpr int nOut = 2 * n - 1;
    const auto s = Curve(xf, yf).GetCubicSpline(nOut);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->GetNumberOfPoints(), nOut);
    // Carried across iterations: u only grows, so the search never has to go back. It stops at n -
    // 2, which keeps the last abscissa in the last interval.
    int interval = 0;
    for (int k = 0; k < nOut; ++k) {
        const double u = k * (x[n - 1] - x[0]) / (nOut - 1) + x[0];
        while (interval + 2 < n && u > x[interval + 1]) ++interval;
        const int i = interval;
        const double h = x[i + 1] - x[i], a = x[i + 1] - u, c = u - x[i];
        const double expected = M[i] * a * a * a / (6 * h) + M[i + 1] * c * c * c / (6 * h) +
                                c * (y[i + 1] / h - M[i + 1] * h / 6) + a * (y[i] / h - M[i] * h / 6);
        // The curve returns floats, so the tolerance leaves room for single-precision rounding of
        // values around 1.
        ASSERT_NEAR(s->GetPointY(k), expected, 2e-6) << k;
    }
}
#endif
