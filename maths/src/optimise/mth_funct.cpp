// MTH_FUNCT: construction, evaluation helpers, line search (bracketing and Brent's method), Powell's
// direction-set minimiser and the parameter dump.
#include <Maths/mth_funct.h>
#include <Maths/mth_random.h>
#include <StdForms/std_wait_bar.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "mth_cost_order.h"
#include "mth_funct_text.h"

namespace {

constexpr double GOLD = 1.618034;
constexpr double GLIMIT = 100.0;
constexpr double TINY = 1e-08;
constexpr double CGOLD = 0.381966;
constexpr double ZEPS = 1e-05;
constexpr int BRENT_ROUNDS = 200;
// A genuine bracket needs a handful of extrapolations; this many means the cost keeps falling
// (unbounded below) or the abscissae have run off to infinity.
constexpr int MNBRAK_ROUNDS = 100;

double SignOf(double a, double b) {
    return b > 0 ? std::fabs(a) : -std::fabs(a);
}

// "##0.0": at least one integer digit, one decimal, no sign on a value that rounds to zero.
std::string ProgressNumber(double v) {
    std::string s = mth_funct_text::FormatFixed(v, 1);
    if (s == "-0.0") s = "0.0";
    return s;
}

}  // namespace

MTH_FUNCT::MTH_FUNCT() = default;

MTH_FUNCT::MTH_FUNCT(int n) : nbParams(std::max(n, 0)) {
    const size_t count = static_cast<size_t>(nbParams);
    lineOrigin.assign(count, 0.0);
    lineDirection.assign(count, 0.0);
    savedParameters.assign(count, 0.0);
    trialPoint.assign(count, 0.0);
    parameters.assign(count, 0.0);
    gradient.assign(count, 0.0);
    hessian.assign(count * count, 0.0);
}

MTH_FUNCT::~MTH_FUNCT() {
    defined = false;
}

void MTH_FUNCT::InitialiseSimAnn() {}

void MTH_FUNCT::InitialTemperatureFromMoves(const double reference) {
    Mth_InitRandom3(0);
    Mth_InitRandom1(1);
    double largestChange = -1.0;
    for (int i = 0; i < 100; ++i) {
        SimAnnComputeTransition();
        Evaluate();
        largestChange = std::max(largestChange, std::fabs(value - reference));
        SimAnnComputeInverseTransition();
    }
    annealingSettings.initialTemperature = -largestChange / std::log(0.7);
}

bool MTH_FUNCT::SimAnnComputeTransition() {
    return true;
}

bool MTH_FUNCT::SimAnnComputeInverseTransition() {
    return true;
}

void MTH_FUNCT::SetParameters(const double* p) {
    if (!defined || p == nullptr) return;
    std::copy(p, p + nbParams, parameters.begin());
}

double MTH_FUNCT::EvaluateAtPoint(const double* p) {
    savedParameters = parameters;
    std::copy(p, p + nbParams, parameters.begin());
    Evaluate();
    const double result = value;
    parameters = savedParameters;
    Evaluate();
    return result;
}

double MTH_FUNCT::TrialCost(const double* p) {
    // A handful of parameters copy faster element by element than through a library call.
    const double current = value;
    const bool wasDefined = defined;
    for (int j = 0; j < nbParams; ++j) {
        savedParameters[j] = parameters[j];
        parameters[j] = p[j];
    }
    Evaluate();
    const double result = value;
    for (int j = 0; j < nbParams; ++j) parameters[j] = savedParameters[j];
    value = current;
    defined = wasDefined;
    return result;
}

double MTH_FUNCT::F1dim(double x) {
    for (int j = 0; j < nbParams; ++j) trialPoint[j] = x * lineDirection[j] + lineOrigin[j];
    // Evaluating the current point again would give back the cost it already has.
    return costOfParametersAlone ? TrialCost(trialPoint.data()) : EvaluateAtPoint(trialPoint.data());
}

bool MTH_FUNCT::Mnbrak() {
    return Mnbrak(F1dim(ax));
}

bool MTH_FUNCT::Mnbrak(const double costAtA) {
    using mth_cost::Rank;
    fa = costAtA;
    lineStartCost = fa;
    fb = F1dim(bx);
    if (Rank(fb) > Rank(fa)) {
        std::swap(ax, bx);
        std::swap(fa, fb);
    }
    cx = bx + GOLD * (bx - ax);
    fc = F1dim(cx);
    int rounds = 0;
    while (Rank(fb) > Rank(fc)) {
        if (++rounds > MNBRAK_ROUNDS || !std::isfinite(cx)) return false;
        const double r = (bx - ax) * (fb - fc);
        const double q = (bx - cx) * (fb - fa);
        const double d = SignOf(std::max(std::fabs(q - r), TINY), q - r);
        double u = bx - ((bx - cx) * q - (bx - ax) * r) / (2.0 * d);
        const double ulim = bx + GLIMIT * (cx - bx);
        double fu;
        // A cost that is not a number makes u NaN: every test below fails and the golden step is taken.
        if ((bx - u) * (u - cx) > 0.0) {
            fu = F1dim(u);
            if (Rank(fu) < Rank(fc)) {
                ax = bx;
                bx = u;
                fa = fb;
                fb = fu;
                return true;
            }
            if (Rank(fu) > Rank(fb)) {
                cx = u;
                fc = fu;
                return true;
            }
            u = cx + GOLD * (cx - bx);
            fu = F1dim(u);
        } else if ((cx - u) * (u - ulim) > 0.0) {
            fu = F1dim(u);
            if (Rank(fu) < Rank(fc)) {
                bx = cx;
                cx = u;
                u = cx + GOLD * (cx - bx);
                fb = fc;
                fc = fu;
                fu = F1dim(u);
            }
        } else if ((u - ulim) * (ulim - cx) >= 0.0) {
            u = ulim;
            fu = F1dim(u);
        } else {
            u = cx + GOLD * (cx - bx);
            fu = F1dim(u);
        }
        ax = bx;
        bx = cx;
        cx = u;
        fa = fb;
        fb = fc;
        fc = fu;
    }
    return true;
}

void MTH_FUNCT::Brent() {
    Brent(F1dim(bx));
}

void MTH_FUNCT::Brent(const double costAtMiddle) {
    using mth_cost::Rank;
    double a = std::min(ax, cx);
    double b = std::max(ax, cx);
    double x = bx, w = bx, v = bx;
    // Costs are kept ranked: one that is not a finite number counts as +infinity.
    double fx = Rank(costAtMiddle);
    double fw = fx, fv = fx;
    double d = 0.0, e = 0.0;
    for (int round = 1; round <= BRENT_ROUNDS; ++round) {
        const double xm = 0.5 * (a + b);
        const double tol1 = brentTolerance * std::fabs(x) + ZEPS;
        const double tol2 = 2.0 * tol1;
        if (std::fabs(x - xm) <= tol2 - 0.5 * (b - a)) {
            xmin = x;
            lineMinCost = fx;
            return;
        }
        bool golden = true;
        // No parabola through an infinite cost: the golden step instead.
        if (std::fabs(e) > tol1 && std::isfinite(fx) && std::isfinite(fw) && std::isfinite(fv)) {
            const double r = (x - w) * (fx - fv);
            double q = (x - v) * (fx - fw);
            double p = (x - v) * q - (x - w) * r;
            q = 2.0 * (q - r);
            if (q > 0.0) p = -p;
            q = std::fabs(q);
            const double etemp = e;
            e = d;
            if (!(std::fabs(p) >= std::fabs(0.5 * q * etemp) || p <= q * (a - x) || p >= q * (b - x))) {
                golden = false;
                d = p / q;
                const double u = x + d;
                if (u - a < tol2 || b - u < tol2) d = SignOf(tol1, xm - x);
            }
        }
        if (golden) {
            e = (x >= xm) ? a - x : b - x;
            d = CGOLD * e;
        }
        const double u = (std::fabs(d) >= tol1) ? x + d : x + SignOf(tol1, d);
        const double fu = Rank(F1dim(u));
        if (fu <= fx) {
            if (u >= x)
                a = x;
            else
                b = x;
            v = w;
            w = x;
            x = u;
            fv = fw;
            fw = fx;
            fx = fu;
        } else {
            if (u < x)
                a = u;
            else
                b = u;
            if (fu <= fw || w == x) {
                v = w;
                w = u;
                fv = fw;
                fw = fu;
            } else if (fu <= fv || v == x || v == w) {
                v = u;
                fv = fu;
            }
        }
    }
    xmin = x;
    lineMinCost = fx;
}

bool MTH_FUNCT::LinMin(double* p, double* xi) {
    return LinMin(p, xi, false);
}

bool MTH_FUNCT::LinMin(double* p, double* xi, const bool costIsCurrent) {
    std::copy(p, p + nbParams, lineOrigin.begin());
    std::copy(xi, xi + nbParams, lineDirection.begin());
    // A direction that is not a number leads nowhere: stay.
    if (!std::all_of(xi, xi + nbParams, [](double v) { return std::isfinite(v); })) {
        std::fill(xi, xi + nbParams, 0.0);
        Evaluate();
        return true;
    }
    ax = 0.0;
    bx = 1.0;
    cx = 2.0;
    // From the current point the line starts at the current cost, provided the trial point at 0
    // is the current point to the bit (0 x a direction can flip the sign of a zero).
    bool fromCurrent = costIsCurrent && costOfParametersAlone && p == parameters.data();
    for (int j = 0; fromCurrent && j < nbParams; ++j) {
        const double t = ax * lineDirection[j] + lineOrigin[j];
        fromCurrent = t == parameters[j] && std::signbit(t) == std::signbit(parameters[j]);
    }
    const bool bracketed = fromCurrent ? Mnbrak(value) : Mnbrak();
    double best = 0.0;
    if (bracketed) {
        // Mnbrak leaves fb as the cost at bx; a cost of the parameters alone gives it again.
        Brent(costOfParametersAlone ? fb : F1dim(bx));
        best = lineMinCost;
    } else {
        // No minimum along the line within reach: the lowest point tried.
        xmin = 0.0;
        best = lineStartCost;
        const double xs[3] = {ax, bx, cx};
        const double fs[3] = {fa, fb, fc};
        for (int k = 0; k < 3; ++k) {
            if (std::isfinite(xs[k]) && mth_cost::Below(fs[k], best)) {
                best = fs[k];
                xmin = xs[k];
            }
        }
    }
    // Never a point whose cost is not below the cost at the start.
    if (!mth_cost::Below(best, lineStartCost)) xmin = 0.0;
    for (int j = 0; j < nbParams; ++j) {
        xi[j] *= xmin;
        p[j] += xi[j];
    }
    Evaluate();
    return bracketed;
}

bool MTH_FUNCT::ComputeOptimumPowell(const double* start, short maxIter, double ftol, short* iterations,
                                     bool progress) {
    short localIterations = 0;
    if (iterations == nullptr) iterations = &localIterations;
    const int n = nbParams;
    const size_t count = static_cast<size_t>(n);
    // Directions are the columns of the row-major table. The work arrays are the object's, so
    // that a caller running fit after fit allocates them once.
    std::vector<double>& table = powellDirections;
    table.assign(count * count, 0.0);
    for (int i = 0; i < n; ++i) table[static_cast<size_t>(i) * count + i] = 1.0;
    std::vector<double>& pt = powellStart;
    std::vector<double>& ptt = powellExtrapolated;
    std::vector<double>& xit = powellDirection;
    ptt.assign(count, 0.0);
    xit.assign(count, 0.0);

    if (start != nullptr) SetParameters(start);
    Evaluate();
    const double f0 = value;
    pt = parameters;

    std::unique_ptr<TSTD_WAIT_BAR> bar;
    if (progress) {
        bar = std::make_unique<TSTD_WAIT_BAR>();
        bar->SetTitle("Optimization in progress");
        bar->SetNbOfSteps(static_cast<int>(maxIter) * n);
        bar->Step("Optimization in progress");
    }

    bool lineSearchFailed = false;
    // The extrapolated trial of a cost of the parameters alone leaves its other state (model
    // values) there: a run that ends on it evaluates the result once more.
    bool trialLeftLast = false;
    *iterations = 0;
    while (*iterations < maxIter && !lineSearchFailed) {
        const double fp = value;
        double del = 0.0;
        int ibig = 0;
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) xit[j] = table[static_cast<size_t>(j) * count + i];
            const double fptt = value;
            if (!LinMin(parameters.data(), xit.data(), true)) lineSearchFailed = true;
            trialLeftLast = false;
            // The decrease made along this direction (none when the start cost was not finite).
            const double decrease = std::isfinite(fptt) ? std::fabs(fptt - value) : 0.0;
            if (decrease > del) {
                del = decrease;
                ibig = i;
            }
            if (bar) {
                std::string text;
                for (int j = 0; j < n; ++j) text += ProgressNumber(parameters[j]) + "\t";
                bar->Step(text);
            }
            if (lineSearchFailed) break;
        }
        if (lineSearchFailed) break;
        if (2.0 * std::fabs(fp - value) <= ftol * (std::fabs(fp) + std::fabs(value)) + 1e-06) break;
        for (int j = 0; j < n; ++j) {
            ptt[j] = 2.0 * parameters[j] - pt[j];
            xit[j] = parameters[j] - pt[j];
            pt[j] = parameters[j];
        }
        const double fptt = costOfParametersAlone ? TrialCost(ptt.data()) : EvaluateAtPoint(ptt.data());
        trialLeftLast = costOfParametersAlone;
        if (mth_cost::Below(fptt, fp) && std::isfinite(fp)) {
            const double t = 2.0 * (fp - 2.0 * value + fptt) * (fp - value - del) * (fp - value - del) -
                             del * (fp - fptt) * (fp - fptt);
            if (t < 0.0) {
                trialLeftLast = false;
                if (!LinMin(parameters.data(), xit.data(), true)) lineSearchFailed = true;
                for (int j = 0; j < n; ++j) table[static_cast<size_t>(j) * count + ibig] = xit[j];
            }
        }
        *iterations += 1;
    }
    if (trialLeftLast) Evaluate();
    bar.reset();
    return !lineSearchFailed && mth_cost::Below(value, f0);
}

bool MTH_FUNCT::SaveParameters(const std::string& path) const {
    std::string text = "-------------PARAMETRES--------------\n";
    for (int i = 0; i < nbParams; ++i)
        text += "param[" + std::to_string(i) + "] : " + mth_funct_text::FormatFixed(parameters[i], 3) + "\n";
    text += "------------------COUT---------------\n";
    text += mth_funct_text::FormatFixed(value, 3) + "\n";
    return mth_funct_text::WriteWholeFile(path, text);
}
