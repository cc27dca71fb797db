// MTH_XY_PLOT: derivatives, sliding mean, regression line, smoothing and interpolating splines.
#include <Maths/mth_fft.h>
#include <Maths/mth_matrix.h>
#include <Maths/mth_xy_plot.h>
#include <StdForms/std_dialogs.h>

#include <cfloat>
#include <cmath>
#include <new>
#include <stdexcept>

namespace {

// Steps of the smoothing spline fit. The problem is linear in its parameters, so one step reaches
// the optimum and the following ones only polish rounding; a fit still moving after this many
// steps is not converging.
constexpr int kMaxSmoothingSteps = 100;

// The negated test rejects NaN as well as equal neighbours, both of which would spoil the
// divisions by interval widths in the splines.
bool StrictlyIncreasing(const std::vector<double>& x) {
    for (size_t i = 1; i < x.size(); ++i)
        if (!(x[i] > x[i - 1])) return false;
    return true;
}

// lo, hi = lo + 1 with kn[lo] < t <= kn[hi] (values beyond the ends fall in the end intervals).
void Bracket(int nbKnots, const double* kn, double t, int& lo, int& hi) {
    // Bisection that needs at least two knots. A t equal to an inner knot goes to the interval on
    // its left: with knots 0, 1, 2, 3 and t = 1 the result is lo = 0, hi = 1. The derivative
    // weights in DotSmoothFunction use the same bracket.
    lo = 0;
    hi = nbKnots - 1;
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        if (kn[mid] < t)
            lo = mid;
        else
            hi = mid;
    }
}

// The cubic of interval [kn[lo], kn[hi]] at t.
double IntervalValue(const double* kn, const double* s, const double* m, int lo, int hi, double t) {
    // Linear interpolation between the two knot values, less a curvature term that vanishes at
    // both ends because a * b is 0 there. With h = 1, both values 0 and both second derivatives 1,
    // the middle gives -0.25 * 3 / 6 = -0.125.
    const double a = t - kn[lo];
    const double b = kn[hi] - t;
    const double h = kn[hi] - kn[lo];
    return (s[lo] * b + s[hi] * a - a * b * ((b + h) * m[lo] + (a + h) * m[hi]) / 6.0) / h;
}

// Knot values from the value p0 and slope p1 at the first knot and the second derivatives m.
void RebuildValues(int nbKnots, const double* kn, double p0, double p1, const double* m, double* s) {
    s[0] = p0;
    // g is the slope at the left knot of the current interval. The second derivative is linear
    // between knots, so integrating it once updates g and twice updates s. With h = 1, g = 0 and m
    // going from 0 to 6, s rises by 1 and g becomes 3, as for x^3. s[k] has to be computed before
    // g moves on.
    double g = p1;
    for (int k = 1; k < nbKnots; ++k) {
        const double h = kn[k] - kn[k - 1];
        s[k] = s[k - 1] + g * h + (2.0 * m[k - 1] + m[k]) * h * h / 6.0;
        g += (m[k - 1] + m[k]) * h / 2.0;
    }
}

// Gauss-Jordan elimination with row exchanges on the K x K system a c = r (a and r destroyed).
bool SolveGaussJordan(int K, std::vector<double>& a, std::vector<double>& r, std::vector<double>& c) {
    const size_t k = static_cast<size_t>(K);
    for (size_t col = 0; col < k; ++col) {
        size_t pivot = col;
        double big = std::fabs(a[col * k + col]);
        for (size_t row = col + 1; row < k; ++row) {
            const double v = std::fabs(a[row * k + col]);
            if (v > big) {
                big = v;
                pivot = row;
            }
        }
        // No usable pivot means the system is singular. The negated comparison also catches a NaN,
        // which would otherwise spread through the whole solution.
        if (!(big > 0.0) || !std::isfinite(big)) return false;
        if (pivot != col) {
            for (size_t j = 0; j < k; ++j) std::swap(a[pivot * k + j], a[col * k + j]);
            std::swap(r[pivot], r[col]);
        }
        const double inv = 1.0 / a[col * k + col];
        for (size_t j = 0; j < k; ++j) a[col * k + j] *= inv;
        r[col] *= inv;
        // Clears the column above the pivot as well as below it, so no back substitution is needed
        // and r ends up holding the solution.
        for (size_t row = 0; row < k; ++row) {
            if (row == col) continue;
            const double f = a[row * k + col];
            if (f == 0.0) continue;
            for (size_t j = 0; j < k; ++j) a[row * k + j] -= f * a[col * k + j];
            r[row] -= f * r[col];
        }
    }
    c = r;
    return true;
}

// Turns a failed allocation into a null pointer, which the methods below pass on as their own
// failure result.
std::unique_ptr<MTH_XY_PLOT> NewCurve() {
    try {
        return std::make_unique<MTH_XY_PLOT>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

// Central differences over the two neighbours, in point order. The first and last points have one
// neighbour only and get 0. For (0, 0), (1, 1), (2, 4) the middle derivative is (4 - 0) / 2 = 2.
// The result has the same number of points and the same abscissae as the input.
std::unique_ptr<MTH_XY_PLOT> MTH_XY_PLOT::GetFirstDerivative() const {
    const size_t n = points.size();
    if (n < 3) {
        Std_MessageDialog("La fonction GetFirstDerivative nécessite plus de 3 points!", mtError,
                          "Information");
        return nullptr;
    }
    std::unique_ptr<MTH_XY_PLOT> out = NewCurve();
    if (!out) return nullptr;
    for (size_t i = 0; i < n; ++i) {
        float d = 0.0f;
        if (i > 0 && i + 1 < n) {
            const float dx = points[i + 1].x - points[i - 1].x;
            // The absolute value lets curves with decreasing x through. When the neighbours nearly
            // share an abscissa, FLT_MAX marks a vertical slope, whatever the sign of the rise.
            if (std::fabs(dx) > 1e-5f)
                d = (points[i + 1].y - points[i - 1].y) / dx;
            else
                d = FLT_MAX;
        }
        if (!out->AddPoint(points[i].x, d)) return nullptr;
    }
    return out;
}

// Same computation as GetFirstDerivative, which does not sort either.
std::unique_ptr<MTH_XY_PLOT> MTH_XY_PLOT::GetFirstDerivative_NoSort() const {
    return GetFirstDerivative();
}

// Differentiates twice, so the second pass also takes in the zeros that the first one puts at the
// ends. The end values of the result are 0 again.
std::unique_ptr<MTH_XY_PLOT> MTH_XY_PLOT::GetSecondDerivative() const {
    const std::unique_ptr<MTH_XY_PLOT> first = GetFirstDerivative();
    if (!first) return nullptr;
    return first->GetFirstDerivative();
}

std::unique_ptr<MTH_XY_PLOT> MTH_XY_PLOT::GetSecondDerivative_NoSort() const {
    const std::unique_ptr<MTH_XY_PLOT> first = GetFirstDerivative_NoSort();
    if (!first) return nullptr;
    return first->GetFirstDerivative_NoSort();
}

// Root of the sum of squared derivatives, with no weighting by point spacing. Fewer than three
// points give 0, after the message from GetFirstDerivative.
double MTH_XY_PLOT::GetFirstDerivativeNorm() const {
    const std::unique_ptr<MTH_XY_PLOT> first = GetFirstDerivative();
    if (!first) return 0.0;
    float sum = 0.0f;
    for (const MTH_2D_FLOAT& p : first->points) sum += p.y * p.y;
    return std::sqrt(static_cast<double>(sum));
}

// The window holds width / 2 points on each side plus the point itself, so widths 4 and 5 both
// average five points. Near the ends it is cut to the curve and divided by the points really
// summed. A width of -2 or less leaves the window empty and gives 0.
std::unique_ptr<MTH_XY_PLOT> MTH_XY_PLOT::GetSlidingMean(int width) const {
    std::unique_ptr<MTH_XY_PLOT> out = NewCurve();
    if (!out) return nullptr;
    const long long n = static_cast<long long>(points.size());
    const long long half = width / 2;
    for (long long i = 0; i < n; ++i) {
        float sum = 0.0f;
        int count = 0;
        const long long from = std::max<long long>(i - half, 0);
        const long long to = std::min<long long>(i + half, n - 1);
        for (long long j = from; j <= to; ++j) {
            sum += points[static_cast<size_t>(j)].y;
            ++count;
        }
        const float y = count > 0 ? sum / static_cast<float>(count) : 0.0f;
        if (!out->AddPoint(points[static_cast<size_t>(i)].x, y)) return nullptr;
    }
    return out;
}

// Both outputs are zeroed first, so a false return leaves a slope and intercept of 0.
bool MTH_XY_PLOT::GetLinearRegressionParameters(float& slope, float& intercept) const {
    slope = 0.0f;
    intercept = 0.0f;
    const int n = GetNumberOfPoints();
    if (n == 0) return false;
    std::vector<double> x(points.size()), y(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        x[i] = points[i].x;
        y[i] = points[i].y;
    }
    const double a = Mth_Pente(x.data(), y.data(), n);
    // Fewer than two distinct x leave the slope undefined (0 / 0 or a division by 0).
    if (!std::isfinite(a)) return false;
    double sum = 0.0;
    // Derivative of the squared error with respect to the intercept, taken at intercept 0;
    // dividing it by -2n gives mean(y) - a * mean(x). For (0, 1) and (2, 5) with a = 2 the sum is
    // -4 and the intercept -4 / -4 = 1.
    for (size_t i = 0; i < points.size(); ++i) sum += -2.0 * y[i] + 2.0 * a * x[i];
    slope = static_cast<float>(a);
    intercept = static_cast<float>(sum / (-2.0 * n));
    return true;
}

std::unique_ptr<MTH_XY_PLOT> MTH_XY_PLOT::GetLinearRegression() const {
    float slope = 0.0f, intercept = 0.0f;
    // An empty curve is not an error here: the parameters fail, but the result is an empty curve,
    // not null.
    if (!GetLinearRegressionParameters(slope, intercept) && !points.empty()) return nullptr;
    std::unique_ptr<MTH_XY_PLOT> out = NewCurve();
    if (!out) return nullptr;
    for (const MTH_2D_FLOAT& p : points)
        if (!out->AddPoint(p.x, slope * p.x + intercept)) return nullptr;
    return out;
}

// Evaluates a spline given by its knots, knot values s and second derivatives m. Beyond the end
// knots it continues in a straight line with the end slope. Those slopes leave out m[0] and m[K -
// 1], so they are right for natural ends, where both are 0; both callers in DotSpline provide
// that.
double MTH_XY_PLOT::DotSplinePoint(int nbKnots, const double* kn, const double* s, const double* m,
                                   double t) {
    if (nbKnots <= 0 || !kn || !s || !m) return 0.0;
    if (nbKnots == 1) return s[0];
    const int K = nbKnots;
    if (t <= kn[0]) {
        const double h = kn[1] - kn[0];
        return s[0] + (t - kn[0]) * ((s[1] - s[0]) / h - h * m[1] / 6.0);
    }
    if (t >= kn[K - 1]) {
        const double h = kn[K - 1] - kn[K - 2];
        return s[K - 1] + (t - kn[K - 1]) * ((s[K - 1] - s[K - 2]) / h + h * m[K - 2] / 6.0);
    }
    int lo = 0, hi = 0;
    Bracket(K, kn, t, lo, hi);
    return IntervalValue(kn, s, m, lo, hi, t);
}

// Least-squares fit of a natural cubic spline. Its K unknowns are the value p0 and slope p1 at the
// first knot and the K - 2 inner second derivatives; m[0] and m[K - 1] stay 0. Each step computes
// the residuals, builds the normal equations from the weights w and adds the solved correction. On
// success s and m can go to DotSplinePoint; on failure their contents must not be used.
bool MTH_XY_PLOT::DotSmoothFunction(int n, const double* x, const double* y, int nbKnots, const double* kn,
                                    double* s, double* m) {
    if (n <= 0 || nbKnots < 2 || !x || !y || !kn || !s || !m) return false;
    const int K = nbKnots;
    const size_t k = static_cast<size_t>(K);
    std::vector<double> A, r, c, w;
    try {
        A.resize(k * k);
        r.resize(k);
        c.resize(k);
        w.resize(k);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    for (int j = 0; j < K; ++j) {
        s[j] = 0.0;
        m[j] = 0.0;
    }
    double p0 = 0.0, p1 = 0.0;
    double previousSse = 0.0;
    bool converged = false;

    for (int step = 0; step < kMaxSmoothingSteps && !converged; ++step) {
        // Residuals are taken against the current parameters, so the knot values have to be
        // refreshed before each pass.
        RebuildValues(K, kn, p0, p1, m, s);
        std::fill(A.begin(), A.end(), 0.0);
        std::fill(r.begin(), r.end(), 0.0);
        double sse = 0.0;
        for (int i = 0; i < n; ++i) {
            const double xi = x[i];
            int lo = 0, hi = 0;
            Bracket(K, kn, xi, lo, hi);
            const double e = y[i] - IntervalValue(kn, s, m, lo, hi, xi);
            sse += e * e;
            const double t = xi - kn[lo];
            const double h = kn[hi] - kn[lo];
            // w[j] is how much the fitted value at xi changes per unit of parameter j: 1 for p0,
            // the distance from the first knot for p1.
            w[0] = 1.0;
            w[1] = xi - kn[0];
            // Parameter j is the second derivative at knot j - 1, whose influence is a hat from
            // knot j - 2 to knot j. The four cases are a hat not yet reached, its rising side, its
            // falling side and a hat fully passed. The last is the hat's area times the distance
            // from its centroid: knots 0, 1, 2 and xi = 3 give (3 - 1) * 2 / 2 = 2.
            for (int j = 2; j < K; ++j) {
                if (j > hi + 1) {
                    w[static_cast<size_t>(j)] = 0.0;
                } else if (j == hi + 1) {
                    w[static_cast<size_t>(j)] = t * t * t / (6.0 * h);
                } else if (j == hi) {
                    // kn[lo - 1] exists because j is at least 2 here, which makes lo at least 1.
                    const double q = xi - kn[lo - 1];
                    w[static_cast<size_t>(j)] = (q * q + q * t + t * t) / 6.0 - t * t * t / (6.0 * h);
                } else {
                    w[static_cast<size_t>(j)] =
                        (xi - (kn[j - 2] + kn[j - 1] + kn[j]) / 3.0) * (kn[j] - kn[j - 2]) / 2.0;
                }
            }
            // Adds this point to the normal equations: A collects the products of weights and r
            // the weights times the residual.
            for (size_t a = 0; a < k; ++a) {
                r[a] += w[a] * e;
                for (size_t b = 0; b < k; ++b) A[a * k + b] += w[a] * w[b];
            }
        }
        if (!std::isfinite(sse)) return false;
        // The residual no longer decreases: the last step only moved rounding (this is what stops
        // a fit whose optimal parameter is exactly 0, where the relative test below never holds).
        if (step > 0 && previousSse - sse <= 1e-12 * previousSse) {
            converged = true;
            break;
        }
        previousSse = sse;
        // Fails when the data do not determine all the parameters, which can happen with fewer
        // than K distinct abscissae.
        if (!SolveGaussJordan(K, A, r, c)) return false;
        for (size_t j = 0; j < k; ++j)
            if (!std::isfinite(c[j])) return false;
        p0 += c[0];
        p1 += c[1];
        for (int j = 2; j < K; ++j) m[j - 1] += c[static_cast<size_t>(j)];
        // Converged when each correction is at most 1e-4 of the parameter it has just updated; one
        // larger correction is enough to ask for another step.
        converged = std::fabs(c[0]) <= std::fabs(p0 * 1e-4) && std::fabs(c[1]) <= std::fabs(p1 * 1e-4);
        for (int j = 2; j < K && converged; ++j)
            converged = std::fabs(c[static_cast<size_t>(j)]) <= std::fabs(m[j - 1] * 1e-4);
    }
    if (!converged) return false;
    // The last correction changed p0, p1 and m after s was computed, so s is rebuilt to match
    // them.
    RebuildValues(K, kn, p0, p1, m, s);
    for (int j = 0; j < K; ++j)
        if (!std::isfinite(s[j]) || !std::isfinite(m[j])) return false;
    return true;
}

// Fits a smoothing spline on nbKnots even knots, evaluates it at the data abscissae, and
// differentiates those values twice to get second derivatives. A second spline, with the data
// abscissae as knots, is then sampled at nbOut even positions. The samples wait in splineX and
// splineY for GetDotSplineXY. Old samples are cleared first, so a failed call leaves none.
bool MTH_XY_PLOT::DotSpline(int nbKnots, int nbOut) {
    splineX.clear();
    splineY.clear();
    const int n = GetNumberOfPoints();
    // Smoothing needs fewer knots than points, at least two knots and at least four points.
    if (nbKnots >= n || n < 4 || nbKnots < 2) {
        Std_MessageDialog("Nombre de points de lissage sup. que de points de la fonction d'entrée", mtError,
                          "Information");
        return false;
    }
    try {
        const size_t nn = static_cast<size_t>(n);
        std::vector<double> X(nn), Y(nn);
        for (size_t i = 0; i < nn; ++i) {
            X[i] = points[i].x;
            Y[i] = points[i].y;
        }
        // The data abscissae serve as knots of the resampling below: they must increase.
        if (!StrictlyIncreasing(X)) return false;
        const double xmin = X[0];
        const double xmax = X[nn - 1];
        const size_t K = static_cast<size_t>(nbKnots);
        std::vector<double> knots(K), s(K), m(K);
        for (size_t j = 0; j < K; ++j)
            knots[j] = static_cast<double>(j) * (xmax - xmin) / static_cast<double>(nbKnots - 1) + xmin;
        // Sets the end knots exactly, so rounding in the spacing formula cannot leave the first or
        // last data point outside the knots.
        knots[0] = xmin;
        knots[K - 1] = xmax;
        if (!DotSmoothFunction(n, X.data(), Y.data(), nbKnots, knots.data(), s.data(), m.data()))
            return false;

        MTH_XY_PLOT fitted;
        std::vector<double> F(nn);
        for (size_t i = 0; i < nn; ++i) {
            F[i] = DotSplinePoint(nbKnots, knots.data(), s.data(), m.data(), X[i]);
            fitted.AddPoint(static_cast<float>(X[i]), static_cast<float>(F[i]));
        }
        const std::unique_ptr<MTH_XY_PLOT> second = fitted.GetSecondDerivative_NoSort();
        if (!second) return false;
        std::vector<double> D(nn);
        for (size_t i = 0; i < nn; ++i) D[i] = second->points[i].y;

        const size_t count = nbOut > 0 ? static_cast<size_t>(nbOut) : 0;
        std::vector<double> u(count), v(count);
        for (size_t k = 0; k < count; ++k) {
            // A single sample would divide by count - 1 = 0, so it is placed at xmin. Otherwise
            // both ends are included: 5 samples over 0 to 10 fall at 0, 2.5, 5, 7.5 and 10.
            u[k] = count == 1
                       ? xmin
                       : static_cast<double>(k) * (xmax - xmin) / static_cast<double>(count - 1) + xmin;
            v[k] = DotSplinePoint(n, X.data(), F.data(), D.data(), u[k]);
        }
        // The members are filled once both vectors are complete, so they keep equal lengths.
        splineX = std::move(u);
        splineY = std::move(v);
    } catch (const std::bad_alloc&) {
        splineX.clear();
        splineY.clear();
        return false;
    }
    return true;
}

// Hands the samples over once: they are cleared even when the curve could not be built, so a
// second call without a new DotSpline returns an empty curve.
std::unique_ptr<MTH_XY_PLOT> MTH_XY_PLOT::GetDotSplineXY() {
    std::unique_ptr<MTH_XY_PLOT> out = NewCurve();
    if (out) {
        for (size_t k = 0; k < splineX.size() && k < splineY.size(); ++k)
            if (!out->AddPoint(static_cast<float>(splineX[k]), static_cast<float>(splineY[k]))) {
                out.reset();
                break;
            }
    }
    splineX.clear();
    splineY.clear();
    return out;
}

namespace {

// d^3 as the interpolation formula has always computed it: sign(d) exp(3 ln |d|).
double Cube(double d) {
    // Keeps the logarithm away from 0. The result can differ from d * d * d in the last digits, so
    // replacing the formula may shift spline values slightly.
    if (d == 0.0) return 0.0;
    const double c = std::exp(3.0 * std::log(std::fabs(d)));
    return d < 0.0 ? -c : c;
}

}  // namespace

// Natural cubic spline through every point, unlike the smoothing in DotSpline, sampled at nbOut
// even abscissae. The x values must be strictly increasing, otherwise the result is null; an nbOut
// of 0 or less gives an empty curve.
std::unique_ptr<MTH_XY_PLOT> MTH_XY_PLOT::GetCubicSpline(int nbOut) const {
    const size_t n = points.size();
    if (n < 2) return nullptr;
    try {
        std::vector<double> x(n), y(n);
        for (size_t i = 0; i < n; ++i) {
            x[i] = points[i].x;
            y[i] = points[i].y;
        }
        if (!StrictlyIncreasing(x)) return nullptr;
        std::vector<double> h(n - 1), slope(n - 1);
        for (size_t i = 0; i + 1 < n; ++i) {
            h[i] = x[i + 1] - x[i];
            slope[i] = (y[i + 1] - y[i]) / h[i];
        }
        // Natural ends; the interior second derivatives M[1] .. M[n-2] solve the symmetric
        // tridiagonal system (h[i] + h[i+1]) / 3 on the diagonal, h[i+1] / 6 beside it, right-hand
        // side slope[i+1] - slope[i]. Strictly increasing x make it diagonally dominant, so the
        // Thomas elimination needs no pivoting and costs O(n).
        std::vector<double> M(n, 0.0);
        // Two points have no inner unknown, so M stays 0 and the curve is a straight line. For x =
        // 0, 1, 2 and y = 0, 1, 0 the one equation has pivot 2/3 and right-hand side -2, so M[1] =
        // -3 and the value at 0.5 is 0.6875.
        if (n >= 3) {
            const size_t size = n - 2;
            std::vector<double> upper(size), rhs(size);
            double previousUpper = 0.0, previousRhs = 0.0;
            for (size_t i = 0; i < size; ++i) {
                const double lower = i > 0 ? h[i] / 6.0 : 0.0;
                // Forward sweep: each row removes its lower neighbour using the previous reduced
                // row. The first row has no such neighbour, hence lower = 0.
                const double pivot = (h[i] + h[i + 1]) / 3.0 - lower * previousUpper;
                upper[i] = i + 1 < size ? (h[i + 1] / 6.0) / pivot : 0.0;
                rhs[i] = (slope[i + 1] - slope[i] - lower * previousRhs) / pivot;
                previousUpper = upper[i];
                previousRhs = rhs[i];
            }
            M[size] = rhs[size - 1];
            // Back substitution from the second-last unknown down to the first. Unknown i is
            // stored in M[i + 1] because M[0] is the natural end. Testing before decrementing
            // stops the unsigned index at 0.
            for (size_t i = size - 1; i-- > 0;) M[i + 1] = rhs[i] - upper[i] * M[i + 2];
            for (size_t i = 1; i + 1 < n; ++i)
                if (!std::isfinite(M[i])) return nullptr;
        }

        std::unique_ptr<MTH_XY_PLOT> out = NewCurve();
        if (!out) return nullptr;
        const size_t count = nbOut > 0 ? static_cast<size_t>(nbOut) : 0;
        size_t interval = 0;
        for (size_t k = 0; k < count; ++k) {
            const double u =
                count == 1
                    ? x[0]
                    : static_cast<double>(k) * (x[n - 1] - x[0]) / static_cast<double>(count - 1) + x[0];
            // The intervals are visited in order; an abscissa that rounding puts just past the last
            // x is evaluated on the last interval.
            while (interval + 2 < n && u > x[interval + 1]) ++interval;
            const size_t i = interval;
            const double hi = h[i];
            // The cubic terms carry the curvature from each end, and the linear terms are
            // corrected so that the value is y[i] at x[i] and y[i + 1] at x[i + 1].
            const double value = M[i] * Cube(x[i + 1] - u) / (6.0 * hi) +
                                 M[i + 1] * Cube(u - x[i]) / (6.0 * hi) +
                                 (u - x[i]) * (y[i + 1] / hi - M[i + 1] * hi / 6.0) +
                                 (x[i + 1] - u) * (y[i] / hi - M[i] * hi / 6.0);
            if (!out->AddPoint(static_cast<float>(u), static_cast<float>(value))) return nullptr;
        }
        return out;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
