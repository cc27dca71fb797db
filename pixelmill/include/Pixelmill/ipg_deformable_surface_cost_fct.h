// Fitting of a 2D statistical shape model by simulated annealing: the cost function searches the
// mode weights b so that the shape "pattern + modes x b" lies where the energy of the deformable
// contour is highest (it minimises the negated energy). It works on its own copy of the snake, so
// fitting never moves the caller's contour.
//
// Use: build it on a snake that holds a model (the shape-model constructor of
// IPG_DEFORMABLE_SURFACE), fill GetPatternContour with the mean shape (nbPts points, pixels), set
// the snake's centre (SetCenter) when Centering is on, call Apply and read GetContour.
// The random draws come from the Maths generators (bit stream 0, uniform stream 1), seeded from the
// random clock, which tests replace with Mth_SetRandomClock.
#pragma once

#include <Maths/mth_funct.h>
#include <Pixelmill/ipg_deformable_surface.h>

#include <memory>
#include <vector>

class IPG_DEFORMABLE_SURFACE_COST_FCT : public MTH_FUNCT {
  public:
    // n weights (the model's nbVP); Snake = a copy of snake made by assignment (contour, image,
    // gradient magnitude, parameters, model, centre); PatternContour an empty contour with the
    // copy's drawing style; DisplacementFactor 1.3; Centering true.
    IPG_DEFORMABLE_SURFACE_COST_FCT(const IPG_DEFORMABLE_SURFACE* snake, int n);
    ~IPG_DEFORMABLE_SURFACE_COST_FCT() override;

    // Seeds bit stream 0 and uniform stream 1, then probes 100 random transitions (each undone) and
    // sets the initial temperature to -largest change / ln 0.7.
    void InitialiseSimAnn() override;
    // Saves the weights, draws new ones (GenerateVectorDeplacement) and builds their shape.
    bool SimAnnComputeTransition() override;
    // Puts the saved weights back and rebuilds their shape.
    bool SimAnnComputeInverseTransition() override;
    // value = -energy of the snake's contour.
    void Evaluate() override;

    // The fit: annealing (cooling 0.9, 500 transitions a stage, 500 stages without gain, 50
    // rejections in a row, 5000 stages, step 2.0 x 1.5) from the weights EigenValues; the best shape
    // is left in the snake's contour. False without a model of n modes, a snake contour of nbPts
    // points and a pattern contour of nbPts points (nothing moved).
    [[nodiscard]] bool Apply();
    // out[i] = +-factor x r x sigma[i]: the sign from bit stream 0 (1 gives -), r uniform in [0, 1)
    // from stream 1.
    void GenerateVectorDeplacement(short n, const double* sigma, double factor, double* out);
    // Builds the shape of the weights into the snake's contour: the pattern plus the eigenvectors x
    // weights (x divided by the column pixel size, y by the row pixel size when both exceed 0.01),
    // then, with Centering, moved so that its gravity centre is the snake's centre. False when the
    // model, the snake contour or the pattern does not match nbPts points and n modes.
    [[nodiscard]] bool CreateNewSolution(const double* weights);

    // The snake's contour (the fitted shape).
    OBJ_OBJECT* GetContour() const { return Snake != nullptr ? Snake->GetContour() : nullptr; }
    OBJ_OBJECT* GetPatternContour() const { return PatternContour.get(); }
    IPG_DEFORMABLE_SURFACE* GetSnake() const { return Snake.get(); }
    bool GetCentering() const { return Centering; }
    void SetCentering(const bool on) { Centering = on; }
    double GetInitialValue() const { return InitialValue; }

  private:
    // The model, snake contour and pattern agree on nbPts points and nbParams modes.
    bool Consistent() const;

    std::unique_ptr<IPG_DEFORMABLE_SURFACE> Snake;
    std::unique_ptr<OBJ_OBJECT> PatternContour;
    double DisplacementFactor = 1.3;
    double InitialValue = 0.0;
    DCM_STRUCT* Image = nullptr;
    bool Centering = true;
    std::vector<double> SavedParameters;
};
