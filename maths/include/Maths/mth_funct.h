// The optimisable cost function of the system and its minimisers. A derived class holds the data of
// its problem and implements Evaluate (the cost of the current parameter vector); the base holds that
// vector, the cost, the work arrays and the settings, and supplies the minimisers: line search and
// Powell's direction sets, Levenberg-Marquardt, BFGS quasi-Newton, steepest descent, simulated
// annealing and the simplex of Nelder and Mead. Every minimiser works on the object's own parameter
// vector and leaves its optimum there, with its cost in `value`.
//
// Rules every caller and derived class relies on:
// - Evaluate computes the cost of `parameters` (it may normalise them in place), stores it in `value`
//   and sets `defined` to true.
// - SetParameters copies a vector only while `defined` is true, so a start vector handed to a
//   minimiser before the first evaluation is ignored unless SetDefined(true) was called.
// - A minimiser reports success only when its final cost is strictly lower than its starting cost.
// - A cost that is not a finite number (NaN where the cost is undefined, an infinity) ranks above
//   every finite cost in every comparison: no minimiser moves to such a point when it has a better
//   one, and a line search never accepts a point whose cost is not below the cost at its start.
// - Every loop is bounded: a line search that finds no bracket (a cost unbounded below) ends the
//   minimiser with false, the best point found kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class MTH_MATRIX;

// Settings of one simulated-annealing run; the object keeps its own copy.
struct SIMULATED_ANNEALING_PARAM {
    double temperatureFactor = 0.9;    // the temperature is multiplied by it after each stage
    int maxTransitionsPerStage = 250;  // a stage ends after this many transitions
    int maxStagesWithoutGain = 250;    // the run ends after this many stages without a lower cost
    int maxSuccessiveRejections = 50;  // a stage ends after this many consecutive rejected moves
    int maxStages = 2000;              // the run ends after this many stages (progress steps)
    double initialTemperature = 2000.0;
    double finalTemperature = -2000.0;  // the run ends when the temperature is at or below it
    double scale = 2.0;                 // multiplied by scaleFactor after each stage
    double scaleFactor = 1.5;
    int spareCount = 0;       // kept for the derived classes, not read by Maths
    double spareValue = 0.0;  // kept for the derived classes, not read by Maths
};

class MTH_FUNCT {
  public:
    // No parameters, no arrays.
    MTH_FUNCT();
    // n parameters; the parameter vector and work arrays are created (zeros), `defined` false.
    explicit MTH_FUNCT(int n);
    MTH_FUNCT(const MTH_FUNCT&) = delete;
    MTH_FUNCT& operator=(const MTH_FUNCT&) = delete;

    // Hooks of simulated annealing: called once before the run reads the initial temperature; one
    // random move of the parameters (or of the state Evaluate reads); the undoing of the last move.
    // The base versions change nothing.
    virtual void InitialiseSimAnn();
    virtual bool SimAnnComputeTransition();
    virtual bool SimAnnComputeInverseTransition();
    virtual ~MTH_FUNCT();
    // The cost of `parameters` into `value`; sets `defined`.
    virtual void Evaluate() = 0;

    // The parameter vector itself (not a copy), nbParams values.
    double* GetParameters() { return parameters.data(); }
    const double* GetParameters() const { return parameters.data(); }
    double* GetParam() { return parameters.data(); }
    int GetNbParams() const { return nbParams; }
    double GetValue() const { return value; }
    bool GetDefined() const { return defined; }
    void SetDefined(const bool d) { defined = d; }
    void SetValue(const double v) { value = v; }
    void SetGradientStep(const double h) { gradientStep = h; }
    void SetSimplexSize(const double s) { simplexSize = s; }
    void SetConstant_for_Steepes_Optimization(const double c) { steepestConstant = c; }
    void SetBrentTolerance(const double t) { brentTolerance = t; }
    const double* GetGradient() const { return gradient.data(); }
    // Row-major nbParams x nbParams.
    const double* GetHessian() const { return hessian.data(); }
    const SIMULATED_ANNEALING_PARAM& GetSimAnnParam() const { return annealingSettings; }

    // ---- evaluation helpers, line search, Powell ----

    // Copies nbParams values of p into `parameters` while `defined` is true; otherwise (or for a
    // null p) does nothing.
    void SetParameters(const double* p);
    // Cost at p; `parameters` and `value` (and the derived state) describe the current parameters
    // again afterwards. Costs two evaluations.
    double EvaluateAtPoint(const double* p);
    // Cost at lineOrigin + x lineDirection; `parameters` and `value` describe the current point
    // again afterwards (for a cost of the parameters alone its other state is left at the trial,
    // and LinMin's closing evaluation brings it back).
    double F1dim(double x);
    // Brackets a minimum along the current line (ax, bx, cx with fb below fa and fc). False when no
    // bracket was found within a bounded number of extrapolations; the bracket then holds the last
    // points tried. The cost at the first abscissa ax is kept as the line's starting cost.
    bool Mnbrak();
    // Brent's method inside the bracket (at most 200 rounds, relative tolerance brentTolerance);
    // the abscissa of the minimum goes to xmin.
    void Brent();
    // Line minimisation from p along xi: p moves to the line minimum and xi becomes the displacement
    // made; `parameters` is evaluated at the end. p stays (xi becomes 0) when no point below the
    // cost at p was found, or when xi holds a value that is not a finite number (result true). When
    // no bracket is found, p moves to the lowest point tried and the result is false.
    bool LinMin(double* p, double* xi);
    // Powell's direction-set method. start is copied through SetParameters (null: the current
    // parameters); maxIter passes over all directions at most; ftol relative tolerance on the decrease
    // of one pass; *iterations receives the passes completed. True when the final cost is strictly
    // lower than the starting cost. progress shows "Optimization in progress".
    bool ComputeOptimumPowell(const double* start, short maxIter, double ftol, short* iterations,
                              bool progress);
    // Text dump of the parameters and the cost. False when the file cannot be written.
    [[nodiscard]] bool SaveParameters(const std::string& path) const;

    // ---- gradient-based minimisers ----

    // Central differences of step gradientStep at `parameters`.
    void ComputeGradient();
    // Central second differences at `parameters`, symmetric.
    void ComputeHessian();
    // Levenberg-Marquardt from every parameter equal to 0.1; *iterations receives the passes made.
    // False when the cost did not fall below that of the start, or when the pass limit was reached.
    // A singular or ill-conditioned damped Hessian is reported once per run, not once per pass.
    bool ComputeOptimumMarLev(short* iterations);
    // Copies nbParams values of start into `parameters` (whatever `defined` is) and returns false.
    bool ComputeOptimumLM(const double* start, const double* second);
    // BFGS quasi-Newton with line searches (at most 1000 iterations); start through SetParameters
    // (null: the current parameters); *iterations receives the number of the last iteration begun.
    bool ComputeOptimumQNBFGS(const double* start, double ftol, short* iterations);
    // Steepest descent with an adaptive step from start (null: false, nothing done); *iterations
    // receives the descent steps made after the warm-up. True when the final cost is strictly lower
    // than the cost at the start. `parameters` holds the last point tried when its cost is below the
    // start's; otherwise the lowest point met (the start when nothing was lower), and false.
    bool Compute_Optimum_Steepes(const double* start, double ftol, int maxIter, int* iterations);

    // ---- simulated annealing, Nelder-Mead ----

    // Copies every field of settings into the object's own record (null: nothing).
    void SetSimAnnParam(const SIMULATED_ANNEALING_PARAM* settings);
    // Metropolis test: true when exp(-delta / temperature) is above a uniform draw of stream 0 of
    // the Maths generators (seeded by the caller with Mth_InitRandom1).
    bool SimulatedAnnealingProba(double temperature, double delta);
    // Simulated annealing with the hooks of the derived class; stream 0 is re-seeded from the
    // random clock. start (required) goes through SetParameters; maxIter and ftol are not used.
    // *iterations receives the number of transitions made. True when the best cost is strictly
    // lower than the starting cost; `parameters` then holds the best point accepted.
    bool ComputeOptimumSimmulatedAnnealing(const SIMULATED_ANNEALING_PARAM* settings, const double* start,
                                           short maxIter, double ftol, int64_t* iterations);
    // Rows 1 .. n of the (n + 1) x n simplex become a regular simplex of edge simplexSize around
    // row 0.
    void InitiateMatrixForNelderMead(MTH_MATRIX* simplex);
    // Nelder-Mead from the vertex start (null: false, nothing done). True when the spread of the
    // vertex costs fell below ftol, false when maxIter iterations were reached; `parameters` holds
    // the best vertex and `value` its cost in both cases.
    bool ComputeOptimum_Nelder_Mead(const double* start, double ftol, int maxIter, int* iterations);

  protected:
    // The cost at p of a cost of the parameters alone: `parameters`, `value` and `defined` are put
    // back by copy, the rest of the state is left at p.
    double TrialCost(const double* p);
    // Mnbrak with the cost at ax already known.
    bool Mnbrak(double costAtA);
    // Brent's method with the cost at bx already known.
    void Brent(double costAtMiddle);
    // LinMin; costIsCurrent says that `value` is the cost of `parameters` as they stand, which a
    // line from the current point then takes as its starting cost.
    bool LinMin(double* p, double* xi, bool costIsCurrent);
    // The finite-difference points, created on first use.
    void EnsureDifferencePoints();
    // The deformable models' start of annealing: with both random generators reseeded, 100 random
    // moves (each evaluated, then undone) from a state of cost `reference`; the initial temperature
    // becomes the one at which the largest cost change is accepted with probability 0.7.
    void InitialTemperatureFromMoves(double reference);

    std::vector<double> lineOrigin;
    std::vector<double> lineDirection;
    std::vector<double> savedParameters;
    std::vector<double> trialPoint;
    std::vector<double> pointMinus;
    std::vector<double> pointPlus;
    std::vector<double> pointPlusMinus;
    std::vector<double> pointMinusPlus;
    // Powell's directions (row-major, one per column), the pass's start, its extrapolated point
    // and the direction being searched.
    std::vector<double> powellDirections;
    std::vector<double> powellStart;
    std::vector<double> powellExtrapolated;
    std::vector<double> powellDirection;
    double brentTolerance = 0.01;
    double bx = 0.0;
    double xmin = 0.0;
    double fb = 0.0;
    double fc = 0.0;
    double fa = 0.0;
    double cx = 0.0;
    double ax = 0.0;
    double lineStartCost = 0.0;  // cost at ax when Mnbrak began
    double lineMinCost = 0.0;    // cost at xmin after Brent (+infinity when not finite)
    double value = 0.0;
    int nbParams = 0;
    std::vector<double> parameters;
    double simplexSize = 1.0;
    double steepestConstant = 1.0;
    bool defined = false;
    std::vector<double> gradient;
    std::vector<double> hessian;
    double gradientStep = 1.0;
    SIMULATED_ANNEALING_PARAM annealingSettings;
    // Set by a derived class whose Evaluate depends on `parameters` alone and changes nothing but
    // `value`, `defined` and its own outputs. The line search then puts the current point back by
    // copying its parameters and cost instead of evaluating there again after every trial, and
    // reuses the costs it already has (the current point's, the bracket's at bx); Powell does the
    // same with its extrapolated point. Half the evaluations, the same steps.
    bool costOfParametersAlone = false;
};
