// The curve type of Maths: an ordered sequence of (x, y) points in single precision, with point
// editing and access, measures (extremes, means, deviations, medians, correlation, width at half
// maximum, sums under the curve, chi-square), and the curves built from it (finite-difference
// derivatives, sliding mean, regression line, least-squares smoothing spline, natural cubic spline).
//
// Points are addressed by their 0-based position and stay in the order they were added; nothing
// keeps them sorted by x. Operations that use intervals or spacings assume increasing x and never
// sort, with one exception:
// NOTE: GetYMediane REORDERS THE CURVE'S OWN POINTS by decreasing y, and they stay in that order;
// callers rely on it. GetXMediane works on a copy.
//
// Float results accumulate their sums in single precision. Positions outside 0 .. count - 1
// (negative ones included) give false, 0.0 or (0, 0) and change nothing.
#pragma once

#include <Maths/mth_point.h>

#include <memory>
#include <vector>

class MTH_XY_PLOT {
  public:
    // ==== points and measures ====

    MTH_XY_PLOT() = default;
    // Copies other's points, in other's order; no spline result waits, both limits are 0.
    MTH_XY_PLOT(const MTH_XY_PLOT& other);
    MTH_XY_PLOT& operator=(const MTH_XY_PLOT& other);
    MTH_XY_PLOT(MTH_XY_PLOT&&) noexcept = default;
    MTH_XY_PLOT& operator=(MTH_XY_PLOT&&) noexcept = default;
    ~MTH_XY_PLOT() = default;

    // Appends a copy of p / the point (x, y). False only when memory runs out.
    bool AddPoint(const MTH_2D_FLOAT& p);
    bool AddPoint(float x, float y);
    // Inserts before the point at index (appends when index = count); false and nothing changed
    // when index is outside 0 .. count.
    bool AddPoint(int index, float x, float y);
    bool AddPoint(int index, const MTH_2D_FLOAT& p);
    // Removes the point at index (later points move down); false when there is none.
    bool DeletePoint(int index);
    // Removes every point.
    bool ClearData();

    int GetNumberOfPoints() const;
    // p = point index; false with p = (0, 0) when there is none.
    bool GetPoint(int index, MTH_2D_FLOAT& p) const;
    // Coordinate of point index; 0.0 when there is none.
    float GetPointX(int index) const;
    float GetPointY(int index) const;
    // Where the last width at half maximum begins and ends (0 before the first GetFWHM).
    double GetFWHMLower_limit() const { return fwhmLowerLimit; }
    double GetFWHMUpper_limit() const { return fwhmUpperLimit; }

    // Largest / smallest y (first occurrence wins); 0.0 for an empty curve.
    double GetYMax() const;
    double GetYMin() const;
    // Position of the first largest y; 0 for an empty curve. GetXMax returns the same position.
    int GetYMaxIndex() const;
    int GetXMax() const;
    // Mean and population standard deviation of the x or y values (0.0 for an empty curve), and
    // their ratio deviation / mean (not finite when the mean is 0).
    double GetXMean() const;
    double GetYMean() const;
    double GetXStandardDeviation() const;
    double GetYStandardDeviation() const;
    double GetXVariationCoef() const;
    double GetYVariationCoef() const;
    // Median of the x values (mean of the two middle ones for an even count), on a sorted copy;
    // 0 for an empty curve.
    float GetXMediane() const;
    // Median of the y values. NOTE: sorts the curve's own points by decreasing y (stable, NaN last)
    // and leaves them in that order.
    float GetYMediane();
    // Spearman's rank correlation rs of the (x, y) pairs; 0.0 with fewer than two points.
    double GetXYCorrelation() const;

    // Width at half height between a peak height a and a base height b. h = (a + b) / 2 truncated
    // to an integer; lo = first position with y > h, hi = first position from lo on with y < h.
    // A crossing narrower than 5 positions (and not exactly 1) is retried with the peak lowered to
    // y[hi]; a retry that finds nothing keeps the crossing it came from. Returns x[hi] - x[lo] and
    // sets the two limits to x[lo] and x[hi]. Failure gives 0.0 with both limits 0: an empty curve,
    // no y above h or none below it after lo, or retries that do not settle within a bounded depth
    // (a threshold that keeps coming back).
    double GetFWHM(double a, double b);

    // (S1 + S2) / 2 with S1 the sum of every y and S2 the sum of the y from position 1 on.
    float GetSimpleIntegral() const;
    // (S1 + S2) / 2 with S1 = sum of y[i] for i = first .. while i <= last and S2 = sum of y[i + 1]
    // for i = first .. while i < last; positions outside the curve count 0.
    float GetSimpleIntegral(int first, float last) const;
    // Trapezoidal integral of y over x, on a copy of the points ordered by increasing x; 0.0 with
    // fewer than two points.
    float GetIntegral() const;
    // Sum over the points with |y| > 0.001 of (x - y)^2 / y.
    float GetChi2() const;
    // Sum over the positions both curves have, where |e| > 0.001, of (y - e)^2 / e, e from expected.
    float GetChi2(const MTH_XY_PLOT& expected) const;
    // Sum (not divided by a count) over the common positions with |e| > 0.001 of (y - e)^2.
    float GetMeanSquared(const MTH_XY_PLOT& other) const;

    // ==== derived curves, regression and splines ====

    // Central differences d[i] = (y[i+1] - y[i-1]) / (x[i+1] - x[i-1]) in float, d = 0 at both ends,
    // the largest float where the x step is within 1e-5 of 0. NULL with the message "La fonction
    // GetFirstDerivative nécessite plus de 3 points!" for fewer than 3 points.
    [[nodiscard]] std::unique_ptr<MTH_XY_PLOT> GetFirstDerivative() const;
    [[nodiscard]] std::unique_ptr<MTH_XY_PLOT> GetFirstDerivative_NoSort() const;
    // The first derivative of the first derivative; NULL for fewer than 3 points.
    [[nodiscard]] std::unique_ptr<MTH_XY_PLOT> GetSecondDerivative() const;
    [[nodiscard]] std::unique_ptr<MTH_XY_PLOT> GetSecondDerivative_NoSort() const;
    // sqrt of the float sum of the squared first derivative; 0.0 (after the message) for fewer
    // than 3 points.
    double GetFirstDerivativeNorm() const;

    // Each y replaced by the float mean of the y at positions i - width/2 .. i + width/2 inside the
    // curve (0 when that window is empty); x unchanged.
    [[nodiscard]] std::unique_ptr<MTH_XY_PLOT> GetSlidingMean(int width) const;

    // Least-squares line y = slope x + intercept (both rounded to float). False with both 0 for an
    // empty curve and when the slope is undefined (fewer than two distinct x).
    [[nodiscard]] bool GetLinearRegressionParameters(float& slope, float& intercept) const;
    // The points (x[i], slope x[i] + intercept): an empty curve for an empty curve, NULL when the
    // slope is undefined.
    [[nodiscard]] std::unique_ptr<MTH_XY_PLOT> GetLinearRegression() const;

    // Least-squares smoothing spline on nbKnots equally spaced knots from the first point's x to the
    // last point's x, resampled at nbOut equally spaced abscissae and kept until GetDotSplineXY. A
    // kept result is dropped first. Refuses nbKnots >= count, count < 4 or nbKnots < 2 with "Nombre
    // de points de lissage sup. que de points de la fonction d'entrée"; false without a message when
    // the x are not strictly increasing or the fit fails (see DotSmoothFunction).
    [[nodiscard]] bool DotSpline(int nbKnots, int nbOut);
    // The kept resampled values as a new curve (empty when none waits); the kept values are dropped.
    [[nodiscard]] std::unique_ptr<MTH_XY_PLOT> GetDotSplineXY();
    // Least-squares cubic spline with natural ends on the knots kn[0 .. nbKnots-1] (increasing,
    // nbKnots >= 2) through the n data (x[i], y[i]): s[k] its values and m[k] its second derivatives
    // at the knots (arrays of nbKnots). Gauss-Newton steps from zero until every correction is at
    // most 1e-4 of its parameter or the residual stops decreasing. False (s and m not meaningful)
    // for bad sizes, a singular system, non-finite values or no convergence within 100 steps.
    [[nodiscard]] static bool DotSmoothFunction(int n, const double* x, const double* y, int nbKnots,
                                                const double* knots, double* s, double* m);
    // Value at t of the cubic spline with knots kn (increasing), values s and second derivatives m,
    // extended linearly beyond the end knots. A single knot gives s[0]; none gives 0.0.
    static double DotSplinePoint(int nbKnots, const double* knots, const double* s, const double* m,
                                 double t);

    // Natural interpolating cubic spline through the points, sampled at nbOut equally spaced
    // abscissae from the first x to the last (one output: the first x). NULL for fewer than 2 points,
    // x not strictly increasing, or a failed solve.
    [[nodiscard]] std::unique_ptr<MTH_XY_PLOT> GetCubicSpline(int nbOut) const;

  private:
    // Width at half height of GetFWHM at recursion depth `depth`; `exhausted` is set when the
    // retries go deeper than the bound.
    double FWHMAt(double a, double b, int depth, bool& exhausted);

    // The points, owned by value, in their order.
    std::vector<MTH_2D_FLOAT> points;
    // Abscissae and ordinates of the last DotSpline result; empty when none waits.
    std::vector<double> splineX;
    std::vector<double> splineY;
    double fwhmLowerLimit = 0.0;
    double fwhmUpperLimit = 0.0;
};
