// MTH_FUNCT: finite-difference gradient and Hessian, Levenberg-Marquardt, BFGS quasi-Newton and the
// adaptive-step steepest descent.
#include <Maths/mth_funct.h>
#include <Maths/mth_matrix.h>
#include <StdForms/std_dialogs.h>
#include <StdForms/std_wait_bar.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>

#include "mth_cost_order.h"

namespace {

// A Levenberg-Marquardt run whose damping factor has grown by 10 this many times more than it
// shrank has long stopped moving; the limit keeps a cost with a flat direction from looping forever.
constexpr int MARLEV_MAX_PASSES = 500;
constexpr int BFGS_MAX_ITERATIONS = 1000;

// Passes each distinct message on once while it is installed: the damped Hessian of a cost with a
// flat direction is singular at every pass, and one warning per run says all there is to say.
class MessagesOncePerRun : public StdMessageTakingHandler {
  public:
    int MessageDialog(const std::string& text, TMsgDlgType kind, const std::string& caption) override {
        if (!shown_.insert(text).second) return mrOk;
        return Next().MessageDialog(text, kind, caption);
    }

  private:
    std::set<std::string> shown_;
};

double Norm(const std::vector<double>& v) {
    double s = 0.0;
    for (double x : v) s += x * x;
    return std::sqrt(s);
}

}  // namespace

void MTH_FUNCT::EnsureDifferencePoints() {
    const size_t count = static_cast<size_t>(nbParams);
    if (pointMinus.size() != count) pointMinus.assign(count, 0.0);
    if (pointPlus.size() != count) pointPlus.assign(count, 0.0);
    if (pointPlusMinus.size() != count) pointPlusMinus.assign(count, 0.0);
    if (pointMinusPlus.size() != count) pointMinusPlus.assign(count, 0.0);
}

void MTH_FUNCT::ComputeGradient() {
    EnsureDifferencePoints();
    const double h = gradientStep;
    for (int i = 0; i < nbParams; ++i) {
        pointMinus = parameters;
        pointPlus = parameters;
        pointMinus[i] -= h;
        pointPlus[i] += h;
        const double fPlus = EvaluateAtPoint(pointPlus.data());
        const double fMinus = EvaluateAtPoint(pointMinus.data());
        gradient[i] = (fPlus - fMinus) / (2.0 * h);
    }
}

void MTH_FUNCT::ComputeHessian() {
    EnsureDifferencePoints();
    const double h = gradientStep;
    const size_t n = static_cast<size_t>(nbParams);
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = i; j < n; ++j) {
            pointMinus = parameters;
            pointPlus = parameters;
            pointPlusMinus = parameters;
            pointMinusPlus = parameters;
            if (j == i) {
                pointMinus[i] -= h;
                pointPlus[i] += h;
                const double fPlus = EvaluateAtPoint(pointPlus.data());
                const double fMinus = EvaluateAtPoint(pointMinus.data());
                const double fHere = EvaluateAtPoint(parameters.data());
                hessian[i * n + i] = (fPlus + fMinus - 2.0 * fHere) / (h * h);
            } else {
                pointMinus[i] -= h;
                pointMinus[j] -= h;
                pointPlus[i] += h;
                pointPlus[j] += h;
                pointPlusMinus[i] += h;
                pointPlusMinus[j] -= h;
                pointMinusPlus[i] -= h;
                pointMinusPlus[j] += h;
                const double fpp = EvaluateAtPoint(pointPlus.data());
                const double fpm = EvaluateAtPoint(pointPlusMinus.data());
                const double fmp = EvaluateAtPoint(pointMinusPlus.data());
                const double fmm = EvaluateAtPoint(pointMinus.data());
                hessian[i * n + j] = ((fpp - fpm) - (fmp - fmm)) / (4.0 * h * h);
            }
        }
    }
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j) hessian[j * n + i] = hessian[i * n + j];
}

bool MTH_FUNCT::ComputeOptimumMarLev(short* iterations) {
    short localIterations = 0;
    if (iterations == nullptr) iterations = &localIterations;
    const int n = nbParams;
    const size_t count = static_cast<size_t>(n);
    MTH_MATRIX b(n, 1, MTH_TYPE_DOUBLE);
    MTH_MATRIX A(n, n, MTH_TYPE_DOUBLE);
    std::vector<double> trial(count), damped(count * count), step(count);
    EnsureDifferencePoints();

    const MessagesOncePerRun messages;
    std::fill(parameters.begin(), parameters.end(), 0.1);
    *iterations = 0;
    double lambda = 0.001;
    Evaluate();
    double f = value;
    const double f0 = f;
    ComputeGradient();
    ComputeHessian();

    auto bar = std::make_unique<TSTD_WAIT_BAR>();
    bar->SetTitle("Optimisation d'une fonction par Levenberg-Marquatd");
    bar->SetNbOfSteps(20);

    int passes = 0;
    double d = 0.0;
    do {
        damped = hessian;
        for (size_t i = 0; i < count; ++i) damped[i * count + i] *= (1.0 + lambda);
        b.SetVector(gradient.data(), n);
        A.SetVector(damped.data(), n * n);
        const MTH_MATRIX solution = A.SolveLinearSystemBySVD(b);
        for (int i = 0; i < n; ++i) step[i] = solution.Get(i, 0);
        for (size_t i = 0; i < count; ++i) trial[i] = parameters[i] - step[i];
        const double ft = EvaluateAtPoint(trial.data());
        // A trial whose cost is not a finite number is a failed trial like any worse one: the
        // damping grows and the run goes on.
        d = std::isfinite(ft) && std::isfinite(f) ? std::fabs(ft - f) : HUGE_VAL;
        if (mth_cost::Below(ft, f)) {
            lambda *= 0.1;
            SetParameters(trial.data());
            ComputeGradient();
            ComputeHessian();
            f = ft;
        } else {
            lambda *= 10.0;
        }
        *iterations += 1;
        ++passes;
        bar->Step("  ");
    } while (d > 1e-10 && passes < MARLEV_MAX_PASSES);
    bar.reset();
    if (d > 1e-10) return false;
    return mth_cost::Below(value, f0);
}

bool MTH_FUNCT::ComputeOptimumLM(const double* start, const double* /*second*/) {
    if (start != nullptr) std::copy(start, start + nbParams, parameters.begin());
    return false;
}

bool MTH_FUNCT::ComputeOptimumQNBFGS(const double* start, double ftol, short* iterations) {
    short localIterations = 0;
    if (iterations == nullptr) iterations = &localIterations;
    const size_t n = static_cast<size_t>(nbParams);
    std::vector<double> xi(n), dg(n), hdg(n), HI(n * n, 0.0);
    EnsureDifferencePoints();

    auto bar = std::make_unique<TSTD_WAIT_BAR>();
    bar->SetTitle("Optimization in progress");
    bar->SetNbOfSteps(BFGS_MAX_ITERATIONS);
    bar->Step("Optimization in progress");

    if (start != nullptr) SetParameters(start);
    Evaluate();
    double fp = value;
    const double f0 = value;
    ComputeGradient();
    for (size_t i = 0; i < n; ++i) {
        HI[i * n + i] = 1.0;
        xi[i] = -gradient[i];
    }

    bool lineSearchFailed = false;
    for (int its = 1; its <= BFGS_MAX_ITERATIONS; ++its) {
        *iterations = static_cast<short>(its);
        if (!LinMin(parameters.data(), xi.data())) {
            lineSearchFailed = true;
            break;
        }
        if (50.0 * std::fabs(value - fp) <= ftol * (std::fabs(value) + std::fabs(fp) + 1e-10)) {
            bar->Step("  ");
            break;
        }
        fp = value;
        dg = gradient;
        Evaluate();
        ComputeGradient();
        for (size_t i = 0; i < n; ++i) dg[i] = gradient[i] - dg[i];
        double fac = 0.0, fae = 0.0;
        for (size_t i = 0; i < n; ++i) {
            double s = 0.0;
            for (size_t j = 0; j < n; ++j) s += HI[i * n + j] * dg[j];
            hdg[i] = s;
        }
        for (size_t i = 0; i < n; ++i) {
            fac += dg[i] * xi[i];
            fae += dg[i] * hdg[i];
        }
        // No change of gradient along the step (or none at all) leaves nothing to learn: the update
        // would divide by zero, so the estimate is kept as it is.
        if (std::isfinite(1.0 / fac) && std::isfinite(1.0 / fae)) {
            for (size_t i = 0; i < n; ++i) dg[i] = xi[i] / fac - hdg[i] / fae;
            for (size_t i = 0; i < n; ++i)
                for (size_t j = 0; j < n; ++j)
                    HI[i * n + j] += xi[i] * xi[j] / fac - hdg[i] * hdg[j] / fae + fae * dg[i] * dg[j];
        }
        for (size_t i = 0; i < n; ++i) {
            double s = 0.0;
            for (size_t j = 0; j < n; ++j) s += HI[i * n + j] * gradient[j];
            xi[i] = -s;
        }
        bar->Step("  ");
    }
    bar.reset();
    return !lineSearchFailed && mth_cost::Below(value, f0);
}

bool MTH_FUNCT::Compute_Optimum_Steepes(const double* start, double ftol, int maxIter, int* iterations) {
    using mth_cost::Below;
    using mth_cost::Rank;
    if (start == nullptr || nbParams < 1) return false;
    int localIterations = 0;
    if (iterations == nullptr) iterations = &localIterations;
    const size_t n = static_cast<size_t>(nbParams);
    SetParameters(start);
    Evaluate();
    const double startCost = value;
    // The lowest point met, the fallback when the run ends on a cost that is not a finite number.
    std::vector<double> best = parameters;
    double bestCost = startCost;
    auto remember = [&](double cost) {
        if (Below(cost, bestCost)) {
            best = parameters;
            bestCost = cost;
        }
    };
    // The run ends on the last point tried, unless its cost is not a finite number or not below the
    // start: then on the lowest point met (the start itself when nothing was better).
    auto finish = [&]() {
        if (!Below(value, startCost)) {
            parameters = best;
            Evaluate();
        }
        return Below(value, startCost);
    };
    *iterations = 0;
    double s = steepestConstant;
    std::vector<double> g(n, -1.0 / std::sqrt(static_cast<double>(n)));
    std::vector<double> history(n, 0.0);
    std::vector<double> kept(n);

    // Warm-up: one move per parameter, keeping the cost before each move.
    double c = 0.0;
    for (size_t pass = 0; pass < n; ++pass) {
        Evaluate();
        history[pass] = value;
        const double N = Norm(g);
        kept = parameters;
        for (size_t i = 0; i < n; ++i) parameters[i] -= s * g[i] / N;
        Evaluate();
        c = value;
        remember(c);
    }
    // The two latest accepted costs; a single parameter has only one.
    double c0 = n >= 2 ? history[n - 2] : history[0];
    double c1 = history[n - 1];

    for (;;) {
        if (std::isfinite(c) && std::isfinite(c1) && std::isfinite(c0) && std::fabs(c1 - c0) >= 1e-15 &&
            (c - c1) / (c1 - c0) > 0)
            s *= 1.2;
        if (Rank(c) > Rank(c1)) s *= 0.5;
        if (Below(c, c1)) {
            c0 = c1;
            c1 = c;
        } else {
            parameters = kept;
        }
        Evaluate();
        c = value;
        const double N0 = Norm(g);
        for (size_t i = 0; i < n; ++i) {
            double hi = -g[i] * s / (2.0 * N0);
            if (hi == 0.0) hi = 1e-12;
            const double former = parameters[i];
            parameters[i] += hi;
            Evaluate();
            g[i] = (value - c) / hi;
            if (g[i] == 0.0) g[i] = -1e-05;
            parameters[i] = former;
        }
        const double N = Norm(g);
        // A difference that is not a finite number gives no direction to descend.
        if (N == 0.0 || !std::isfinite(N)) {
            Evaluate();
            return finish();
        }
        kept = parameters;
        for (size_t i = 0; i < n; ++i) parameters[i] -= s * g[i] / N;
        Evaluate();
        c = value;
        remember(c);
        *iterations += 1;
        if (*iterations >= maxIter) return finish();
        if (std::fabs(c - c1) / (std::fabs(c) + std::fabs(c1) + 1e-10) < ftol) return finish();
    }
}
