// MTH_XY_PLOT: point editing and access, and the measures of a curve.
#include <Maths/mth_stat_tests.h>
#include <Maths/mth_statistics.h>
#include <Maths/mth_xy_plot.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>

namespace {

// Retries of GetFWHM halve the distance between the threshold and the base each time, so a
// legitimate chain is short; a deeper one is a threshold that keeps coming back.
constexpr int kMaxFWHMDepth = 64;

// Descending order with NaN last: a strict weak ordering, so the sort is always well defined.
bool Descending(float a, float b) {
    // Two NaN values come out as equivalent, because the test on a returns false before b is
    // looked at; swapping the two tests would make each of them precede the other.
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a > b;
}

// Expects v already sorted, in either direction. An even count averages the two middle values: 9,
// 5, 3, 1 gives (3 + 5) * 0.5 = 4. NaN values sorted to the end still count in n and so shift the
// middle.
float MedianOfSorted(const std::vector<float>& v) {
    const size_t n = v.size();
    if (n == 0) return 0.0f;
    if (n % 2 == 0) return (v[n / 2] + v[n / 2 - 1]) * 0.5f;
    return v[n / 2];
}

}  // namespace

// Copies the points alone: the spline samples start empty and the half-width limits are not
// carried over.
MTH_XY_PLOT::MTH_XY_PLOT(const MTH_XY_PLOT& other) : points(other.points) {}

// Results computed from the old points are dropped, since they would not describe the new ones.
// The self-assignment test keeps a = a from discarding its own spline samples.
MTH_XY_PLOT& MTH_XY_PLOT::operator=(const MTH_XY_PLOT& other) {
    if (this != &other) {
        points = other.points;
        splineX.clear();
        splineY.clear();
        fwhmLowerLimit = 0.0;
        fwhmUpperLimit = 0.0;
    }
    return *this;
}

bool MTH_XY_PLOT::AddPoint(const MTH_2D_FLOAT& p) {
    return AddPoint(GetNumberOfPoints(), p);
}

bool MTH_XY_PLOT::AddPoint(float x, float y) {
    return AddPoint(GetNumberOfPoints(), MTH_2D_FLOAT(x, y));
}

bool MTH_XY_PLOT::AddPoint(int index, float x, float y) {
    return AddPoint(index, MTH_2D_FLOAT(x, y));
}

// The other overloads end up here. An index equal to the size appends, a smaller one shifts the
// later points up by one, and anything else is refused. Running out of memory is reported as false
// instead of an exception.
bool MTH_XY_PLOT::AddPoint(int index, const MTH_2D_FLOAT& p) {
    if (index < 0 || static_cast<size_t>(index) > points.size()) return false;
    try {
        points.insert(points.begin() + index, p);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

bool MTH_XY_PLOT::DeletePoint(int index) {
    if (index < 0 || static_cast<size_t>(index) >= points.size()) return false;
    points.erase(points.begin() + index);
    return true;
}

bool MTH_XY_PLOT::ClearData() {
    points.clear();
    return true;
}

int MTH_XY_PLOT::GetNumberOfPoints() const {
    return static_cast<int>(points.size());
}

// p is assigned on failure too, so a caller must use the return value to tell a missing point from
// a real (0, 0).
bool MTH_XY_PLOT::GetPoint(int index, MTH_2D_FLOAT& p) const {
    if (index < 0 || static_cast<size_t>(index) >= points.size()) {
        p = MTH_2D_FLOAT(0.0f, 0.0f);
        return false;
    }
    p = points[static_cast<size_t>(index)];
    return true;
}

float MTH_XY_PLOT::GetPointX(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= points.size()) return 0.0f;
    return points[static_cast<size_t>(index)].x;
}

float MTH_XY_PLOT::GetPointY(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= points.size()) return 0.0f;
    return points[static_cast<size_t>(index)].y;
}

// Goes through GetYMaxIndex, so the value and the index always describe the same point.
double MTH_XY_PLOT::GetYMax() const {
    if (points.empty()) return 0.0;
    return points[static_cast<size_t>(GetYMaxIndex())].y;
}

double MTH_XY_PLOT::GetYMin() const {
    if (points.empty()) return 0.0;
    float best = points[0].y;
    for (const MTH_2D_FLOAT& p : points)
        if (p.y < best) best = p.y;
    return best;
}

// The strict comparison keeps the first of equal maxima: ordinates 2, 7, 7 give index 1. An empty
// curve also gives 0, which is then not a valid index.
int MTH_XY_PLOT::GetYMaxIndex() const {
    if (points.empty()) return 0;
    size_t best = 0;
    for (size_t i = 1; i < points.size(); ++i)
        if (points[i].y > points[best].y) best = i;
    return static_cast<int>(best);
}

// The result is the index of the highest point, not its abscissa; GetPointX turns it into one.
int MTH_XY_PLOT::GetXMax() const {
    return GetYMaxIndex();
}

namespace {

// Keeps point order, so entry i of the x vector and entry i of the y vector belong to the same
// point; GetXYCorrelation depends on that pairing.
std::vector<double> Coordinates(const std::vector<MTH_2D_FLOAT>& points, bool wantX) {
    std::vector<double> v;
    v.reserve(points.size());
    for (const MTH_2D_FLOAT& p : points) v.push_back(wantX ? p.x : p.y);
    return v;
}

}  // namespace

double MTH_XY_PLOT::GetXMean() const {
    return Mth_Mean(Coordinates(points, true));
}

double MTH_XY_PLOT::GetYMean() const {
    return Mth_Mean(Coordinates(points, false));
}

double MTH_XY_PLOT::GetXStandardDeviation() const {
    return Mth_StdDeviation(Coordinates(points, true));
}

double MTH_XY_PLOT::GetYStandardDeviation() const {
    return Mth_StdDeviation(Coordinates(points, false));
}

double MTH_XY_PLOT::GetXVariationCoef() const {
    return GetXStandardDeviation() / GetXMean();
}

double MTH_XY_PLOT::GetYVariationCoef() const {
    return GetYStandardDeviation() / GetYMean();
}

// Sorts a copy of the abscissae, so the curve keeps its order, unlike in GetYMediane.
float MTH_XY_PLOT::GetXMediane() const {
    std::vector<float> xs;
    xs.reserve(points.size());
    for (const MTH_2D_FLOAT& p : points) xs.push_back(p.x);
    std::stable_sort(xs.begin(), xs.end(), Descending);
    return MedianOfSorted(xs);
}

// Sorts the points themselves, which is why the method is not const: afterwards the curve runs by
// descending y. Indices held by a caller then refer to other points, and methods that follow point
// order, such as GetFWHM, see the new order.
float MTH_XY_PLOT::GetYMediane() {
    std::stable_sort(points.begin(), points.end(),
                     [](const MTH_2D_FLOAT& a, const MTH_2D_FLOAT& b) { return Descending(a.y, b.y); });
    std::vector<float> ys;
    ys.reserve(points.size());
    for (const MTH_2D_FLOAT& p : points) ys.push_back(p.y);
    return MedianOfSorted(ys);
}

// Returns the rank correlation and discards the other outputs. Below two points the formula would
// divide by n^3 - n = 0. If the called function gives up early it writes nothing, and rs keeps its
// initial 0.
double MTH_XY_PLOT::GetXYCorrelation() const {
    const int n = GetNumberOfPoints();
    if (n < 2) return 0.0;
    const std::vector<double> x = Coordinates(points, true);
    const std::vector<double> y = Coordinates(points, false);
    double d = 0.0, zd = 0.0, probd = 0.0, rs = 0.0, probrs = 0.0;
    Mth_CorrelationRatioOfSpearman(x.data(), y.data(), n, &d, &zd, &probd, &rs, &probrs);
    return rs;
}

// The flag separates a chain of retries that ran too deep from an ordinary width of 0; in both
// cases the limits must not keep values from an earlier call.
double MTH_XY_PLOT::GetFWHM(double a, double b) {
    fwhmLowerLimit = 0.0;
    fwhmUpperLimit = 0.0;
    bool exhausted = false;
    const double width = FWHMAt(a, b, 0, exhausted);
    if (exhausted) {
        fwhmLowerLimit = 0.0;
        fwhmUpperLimit = 0.0;
        return 0.0;
    }
    return width;
}

// Finds the first point above the threshold h, then the first later point below it, and returns
// their distance in x. A run of 2 to 4 points is retried with a lower threshold. With a = 10, b =
// 0 and ordinates 0, 6, 9, 4, 3, 2, 1 at unit steps, h = 5 gives a span of 2; the retry from 4
// uses h = 2 and gives a span and width of 5.
double MTH_XY_PLOT::FWHMAt(double a, double b, int depth, bool& exhausted) {
    if (depth > kMaxFWHMDepth) {
        exhausted = true;
        return 0.0;
    }
    const double mid = (a + b) * 0.5;
    // A threshold outside the int range (or NaN) cannot be crossed by a curve of floats in a
    // meaningful way: no width.
    if (!(std::fabs(mid) < 2147483647.0)) return 0.0;
    // Truncates toward zero, so 7.5 becomes 7. The range test has to come first, since converting
    // a double outside the int range is undefined.
    const double h = static_cast<double>(static_cast<int>(mid));
    const size_t n = points.size();
    // Both scans negate the comparison, so a NaN ordinate neither opens nor closes the run.
    size_t lo = 0;
    while (lo < n && !(points[lo].y > h)) ++lo;
    if (lo == n) return 0.0;
    size_t hi = lo;
    while (hi < n && !(points[hi].y < h)) ++hi;
    if (hi == n) return 0.0;

    double result = 0.0;
    const size_t span = hi - lo;
    if (span < 5 && span != 1) {
        result = FWHMAt(points[hi].y, b, depth + 1, exhausted);
        if (exhausted) return 0.0;
    }
    // A retry that found no width leaves the limits alone, so this level supplies its own. A
    // non-zero result keeps the limits written by the deeper level.
    if (result == 0.0) {
        fwhmLowerLimit = points[lo].x;
        fwhmUpperLimit = points[hi].x;
        result = static_cast<double>(points[hi].x) - static_cast<double>(points[lo].x);
    }
    return result;
}

// The abscissae play no part: the result is the sum of the ordinates less half the first one. For
// 2, 4, 6 it is (12 + 10) * 0.5 = 11.
float MTH_XY_PLOT::GetSimpleIntegral() const {
    float s1 = 0.0f;
    float s2 = 0.0f;
    for (size_t i = 0; i < points.size(); ++i) {
        s1 += points[i].y;
        if (i >= 1) s2 += points[i].y;
    }
    return (s1 + s2) * 0.5f;
}

float MTH_XY_PLOT::GetSimpleIntegral(int first, float last) const {
    // Positions outside the curve add nothing, so only the positions inside it are visited: a huge
    // or infinite `last` costs no more than the curve's length.
    const long long n = static_cast<long long>(points.size());
    float s1 = 0.0f;
    float s2 = 0.0f;
    for (long long i = std::max<long long>(first, 0); i < n; ++i) {
        if (!(static_cast<float>(i) <= last)) break;
        s1 += points[static_cast<size_t>(i)].y;
    }
    // Starts at -1 because position i contributes the ordinate at i + 1: a negative first
    // therefore brings in point 0 here as well.
    for (long long i = std::max<long long>(first, -1); i + 1 < n; ++i) {
        if (!(static_cast<float>(i) < last)) break;
        if (i + 1 >= 0) s2 += points[static_cast<size_t>(i + 1)].y;
    }
    return (s1 + s2) * 0.5f;
}

// Trapezoids over a copy sorted by x, so the points may be in any order. Swapping the arguments of
// Descending makes the order ascending. Points (2, 4) and (0, 0) give (0 + 4) * 2 * 0.5 = 4.
float MTH_XY_PLOT::GetIntegral() const {
    if (points.size() < 2) return 0.0f;
    std::vector<MTH_2D_FLOAT> sorted(points);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const MTH_2D_FLOAT& a, const MTH_2D_FLOAT& b) { return Descending(b.x, a.x); });
    float sum = 0.0f;
    for (size_t i = 0; i + 1 < sorted.size(); ++i)
        sum += (sorted[i].y + sorted[i + 1].y) * (sorted[i + 1].x - sorted[i].x) * 0.5f;
    return sum;
}

// Compares the two coordinates of each point, x as the observed value and y as the expected one:
// (3, 2) adds 1 / 2 = 0.5. Expected values within 0.001 of zero are skipped, as dividing by them
// would swamp the sum.
float MTH_XY_PLOT::GetChi2() const {
    float sum = 0.0f;
    for (const MTH_2D_FLOAT& p : points) {
        if (std::fabs(p.y) > 0.001f) {
            const float d = p.x - p.y;
            sum += d * d / p.y;
        }
    }
    return sum;
}

// Pairs the curves by index, without comparing abscissae, and ignores the tail of the longer one.
float MTH_XY_PLOT::GetChi2(const MTH_XY_PLOT& expected) const {
    const size_t n = std::min(points.size(), expected.points.size());
    float sum = 0.0f;
    for (size_t i = 0; i < n; ++i) {
        const float e = expected.points[i].y;
        if (std::fabs(e) > 0.001f) {
            const float d = points[i].y - e;
            sum += d * d / e;
        }
    }
    return sum;
}

// Returns the plain sum of squared differences, not divided by the number of pairs. The threshold
// leaves out the same pairs as GetChi2.
float MTH_XY_PLOT::GetMeanSquared(const MTH_XY_PLOT& other) const {
    const size_t n = std::min(points.size(), other.points.size());
    float sum = 0.0f;
    for (size_t i = 0; i < n; ++i) {
        const float e = other.points[i].y;
        if (std::fabs(e) > 0.001f) {
            const float d = points[i].y - e;
            sum += d * d;
        }
    }
    return sum;
}
