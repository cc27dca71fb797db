// MTH_FUNCT: simulated annealing driven by the hooks of the derived class, and the simplex method of
// Nelder and Mead.
#include <Maths/mth_funct.h>
#include <Maths/mth_matrix.h>
#include <Maths/mth_random.h>
#include <StdForms/std_wait_bar.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "mth_cost_order.h"

namespace {

// The uniform stream shared with the rest of Maths; tests fix its seed through Mth_SetRandomClock.
constexpr short ANNEALING_STREAM = 0;

}  // namespace

// Takes a copy, so the cooling of scale during a run never touches the caller's settings; null
// keeps those already held.
void MTH_FUNCT::SetSimAnnParam(const SIMULATED_ANNEALING_PARAM* settings) {
    if (settings != nullptr) annealingSettings = *settings;
}

// Metropolis rule: an uphill change passes with probability exp(-delta / temperature), so a delta
// of 1 at temperature 2 passes about 61 times in 100.
bool MTH_FUNCT::SimulatedAnnealingProba(double temperature, double delta) {
    return std::exp(-delta / temperature) > Mth_Random1(ANNEALING_STREAM);
}

// Each stage tries moves at a fixed temperature, then cools. The best parameters are kept apart
// from the walk, which may end on a worse point.
bool MTH_FUNCT::ComputeOptimumSimmulatedAnnealing(const SIMULATED_ANNEALING_PARAM* settings,
                                                  const double* start, short /*maxIter*/, double /*ftol*/,
                                                  int64_t* iterations) {
    if (settings == nullptr || start == nullptr) return false;
    int64_t localIterations = 0;
    if (iterations == nullptr) iterations = &localIterations;
    SetSimAnnParam(settings);
    SetParameters(start);
    // Comes after the settings are copied and before initialTemperature is read, so an override
    // can still set that temperature, for instance through InitialTemperatureFromMoves.
    InitialiseSimAnn();
    if (!Mth_InitRandom1(ANNEALING_STREAM)) return false;

    Evaluate();
    const double E0 = value;
    std::vector<double> best = parameters;
    double T = annealingSettings.initialTemperature;
    int stagesWithoutGain = 0;
    int64_t transitions = 0;
    int stages = 0;

    auto bar = std::make_unique<TSTD_WAIT_BAR>();
    bar->SetTitle("Minimise par Recuit simulé");
    bar->SetNbOfSteps(annealingSettings.maxStages);

    double Ecur = E0;
    double bestSoFar = E0;
    double stageBest = E0;
    for (;;) {
        stageBest = bestSoFar;
        int rejections = 0;
        int stageTransitions = 0;
        // Limits read as "at least", so a zero or negative setting ends the stage instead of never.
        do {
            SimAnnComputeTransition();
            Evaluate();
            const double E = value;
            const double dE = E - Ecur;
            if (!(dE <= 0.0)) {  // a cost that is not a number is uphill too
                const double u = Mth_Random1(ANNEALING_STREAM);
                if (std::exp(-dE / T) > u) {
                    Ecur = E;
                    rejections = 0;
                } else {
                    rejections += 1;
                    // Ecur still holds the cost of the point returned to, so nothing is evaluated
                    // again; this relies on the inverse hook undoing the last move exactly.
                    SimAnnComputeInverseTransition();
                }
            } else {
                Ecur = E;
                rejections = 0;
                if (E <= stageBest) {
                    stageBest = E;
                    best = parameters;
                }
            }
            stageTransitions += 1;
            transitions += 1;
        } while (rejections < annealingSettings.maxSuccessiveRejections &&
                 stageTransitions < annealingSettings.maxTransitionsPerStage);

        // Only a strict drop counts as a gain; a tie may have replaced best but still moves the
        // run towards maxStagesWithoutGain.
        if (stageBest < bestSoFar) {
            bestSoFar = stageBest;
            stagesWithoutGain = 0;
        } else {
            stagesWithoutGain += 1;
        }
        annealingSettings.scale *= annealingSettings.scaleFactor;
        T *= annealingSettings.temperatureFactor;
        stages += 1;
        bar->Step("  ");
        // From 100 with a factor of 0.5 and a final temperature of 10, T goes 50, 25, 12.5, 6.25,
        // so the fourth stage is the last unless another limit comes first.
        if (stages >= annealingSettings.maxStages || T <= annealingSettings.finalTemperature ||
            stagesWithoutGain >= annealingSettings.maxStagesWithoutGain)
            break;
    }
    bar.reset();
    parameters = best;
    value = stageBest;
    *iterations = transitions;
    return mth_cost::Below(value, E0);
}

// Row 0 must already hold the base vertex. Row i adds p to coordinate i - 1 and q to the others,
// which gives a regular simplex of edge simplexSize: for n = 2 and size 1, p is about 0.966 and q
// about 0.259, and p * p + q * q = 1.
void MTH_FUNCT::InitiateMatrixForNelderMead(MTH_MATRIX* simplex) {
    if (simplex == nullptr || !simplex->IsAllocated()) return;
    const int n = simplex->GetNbCols();
    if (n < 1) return;
    const double s = simplexSize;
    const double scale = s / (n * std::sqrt(2.0));
    const double p = scale * (std::sqrt(n + 1.0) + n - 1);
    const double q = scale * (std::sqrt(n + 1.0) - 1);
    const int vertices = std::min(n, simplex->GetNbRows() - 1);
    for (int i = 1; i <= vertices; ++i)
        for (int j = 0; j < n; ++j) simplex->Set(i, j, simplex->Get(0, j) + (j == i - 1 ? p : q));
}

// Replaces the worst vertex by reflection, expansion or contraction, and shrinks the simplex
// towards the best one when these fail. True means the costs agree within ftol; false means
// maxIter ran out or the simplex could not be set up.
bool MTH_FUNCT::ComputeOptimum_Nelder_Mead(const double* start, double ftol, int maxIter, int* iterations) {
    if (start == nullptr || nbParams < 1) return false;
    int localIterations = 0;
    if (iterations == nullptr) iterations = &localIterations;
    const int n = nbParams;
    const size_t count = static_cast<size_t>(n);
    SetParameters(start);
    Evaluate();

    MTH_MATRIX S(n + 1, n, MTH_TYPE_DOUBLE);
    if (!S.IsAllocated()) return false;
    for (int j = 0; j < n; ++j) S.Set(0, j, start[j]);
    InitiateMatrixForNelderMead(&S);

    auto row = [&](int i) { return S.GetEDataAddress() + static_cast<size_t>(i) * count; };
    std::vector<double> f(count + 1), c(count), r(count), e(count), k(count);
    // The vertex costs are kept ranked: one that is not a finite number counts as +infinity, so
    // such a vertex is always the worst.
    using mth_cost::Rank;
    for (int v = 0; v <= n; ++v) {
        SetParameters(row(v));
        f[v] = Rank(EvaluateAtPoint(row(v)));
    }

    auto finish = [&](int ilo) {
        std::copy(row(ilo), row(ilo) + n, parameters.begin());
        // f holds ranked costs, so an infinite entry may stand for NaN; evaluating again puts the
        // function's own result in value.
        if (std::isfinite(f[ilo]))
            value = f[ilo];
        else
            Evaluate();
    };

    *iterations = 0;
    for (;;) {
        int ilo = 0, ihi, inhi;
        if (f[0] > f[1]) {
            ihi = 0;
            inhi = 1;
        } else {
            ihi = 1;
            inhi = 0;
        }
        // The test i != ihi keeps the worst vertex from also becoming the second worst: costs 3,
        // 1, 2 give ihi = 0 and inhi = 2.
        for (int i = 0; i <= n; ++i) {
            if (f[i] < f[ilo]) ilo = i;
            if (f[i] > f[ihi]) {
                inhi = ihi;
                ihi = i;
            } else if (f[i] > f[inhi] && i != ihi) {
                inhi = i;
            }
        }
        // The 1e-10 avoids 0 / 0 when both costs are zero. An infinite worst cost makes rtol NaN,
        // which fails the test below, so the search goes on.
        const double rtol =
            2.0 * std::fabs(f[ihi] - f[ilo]) / (std::fabs(f[ihi]) + std::fabs(f[ilo]) + 1e-10);
        if (rtol < ftol) {
            finish(ilo);
            return true;
        }
        if (*iterations >= maxIter) {
            finish(ilo);
            return false;
        }
        *iterations += 1;

        for (int j = 0; j < n; ++j) {
            double sum = 0.0;
            for (int i = 0; i <= n; ++i)
                if (i != ihi) sum += row(i)[j];
            c[j] = sum / n;
        }
        for (int j = 0; j < n; ++j) r[j] = 2.0 * c[j] - row(ihi)[j];
        SetParameters(r.data());
        Evaluate();
        const double fr = Rank(value);
        if (fr <= f[ilo]) {
            for (int j = 0; j < n; ++j) e[j] = 2.0 * r[j] - c[j];
            parameters = e;
            Evaluate();
            const double fe = Rank(value);
            if (fe < f[ilo]) {
                std::copy(e.begin(), e.end(), row(ihi));
                f[ihi] = fe;
            } else {
                std::copy(r.begin(), r.end(), row(ihi));
                f[ihi] = fr;
            }
        } else if (fr < f[inhi]) {
            std::copy(r.begin(), r.end(), row(ihi));
            f[ihi] = fr;
        } else {
            // Taking a better reflection first decides the side of the contraction: with the worst
            // at 8, the centroid at 4 and the reflection at 0, k is 2 if the reflection beat the
            // worst and 6 otherwise.
            if (fr < f[ihi]) {
                std::copy(r.begin(), r.end(), row(ihi));
                f[ihi] = fr;
            }
            for (int j = 0; j < n; ++j) k[j] = 0.5 * row(ihi)[j] + 0.5 * c[j];
            parameters = k;
            Evaluate();
            const double fk = Rank(value);
            if (fk < f[ihi]) {
                std::copy(k.begin(), k.end(), row(ihi));
                f[ihi] = fk;
            } else {
                // Vertex ilo stays put and keeps its cost; the others move halfway towards it and
                // need new costs.
                for (int i = 0; i <= n; ++i) {
                    if (i == ilo) continue;
                    for (int j = 0; j < n; ++j) row(i)[j] = 0.5 * (row(i)[j] + row(ilo)[j]);
                    std::copy(row(i), row(i) + n, parameters.begin());
                    Evaluate();
                    f[i] = Rank(value);
                }
            }
        }
    }
}
