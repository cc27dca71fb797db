// The cost functions of Maths, each a fitting problem for the minimisers of MTH_FUNCT: a catenary
// through points, a sum of Gaussian densities or a shifted Rayleigh curve fitted to a histogram, the
// six-parameter rigid transform between two paired point sets, and a Gaussian peak on a baseline
// fitted to a profile (with its text files).
//
// Whether a start vector handed to a minimiser is taken right after construction follows the
// `defined` flag of MTH_FUNCT: the catenary cost accepts one at once, the others only after
// SetDefined(true) or a first evaluation. A cost without points evaluates to 0.
#pragma once

#include <Maths/mth_funct.h>
#include <Maths/mth_matrix_chgref.h>
#include <Maths/mth_point.h>

#include <string>
#include <vector>

// a cosh(x / a) + c through points; parameters (a, c). Cost: mean squared residual.
class MTH_FUNCT_FIND_CHAINETTE : public MTH_FUNCT {
  public:
    // Copies n abscissae and values; the model starts at zeros; `defined` is set.
    MTH_FUNCT_FIND_CHAINETTE(int n, const double* x, const double* y);
    ~MTH_FUNCT_FIND_CHAINETTE() override;
    void Evaluate() override;

    int GetNbPoints() const { return nbPoints; }
    // Model of the last evaluation, nbPoints values.
    const double* GetModelValues() const { return modelValues.data(); }

  protected:
    std::vector<double> xValues;
    std::vector<double> yValues;
    std::vector<double> modelValues;
    int nbPoints = 0;
};

// Sum of Gaussian densities fitted to a histogram (the bin index is the abscissa); parameters
// (weight, mean, standard deviation) per Gaussian. Cost: root of the summed squared residuals.
class MTH_FUNCT_AJUST_GAUSS_COST : public MTH_FUNCT {
  public:
    // The histogram is the caller's: it must outlive every evaluation and is not released here.
    MTH_FUNCT_AJUST_GAUSS_COST(const double* histogram, int nbBins, int nbGaussians);
    ~MTH_FUNCT_AJUST_GAUSS_COST() override;
    void Evaluate() override;

  protected:
    const double* histogram;  // borrowed
    int nbBins;
};

// Shifted Rayleigh curve (b - x0) A / sigma^2 exp(-(b - x0)^2 / (2 sigma^2)) fitted to a histogram;
// parameters (A, x0, sigma). Every evaluation replaces x0 in the parameters by |x0|; bins below the
// rounded shift count with a zero model. Cost: root of the summed squared residuals.
class MTH_FUNCT_AJUST_RAYLEIGH_COST : public MTH_FUNCT {
  public:
    // The histogram is the caller's: it must outlive every evaluation and is not released here.
    MTH_FUNCT_AJUST_RAYLEIGH_COST(const double* histogram, int nbBins);
    ~MTH_FUNCT_AJUST_RAYLEIGH_COST() override;
    void Evaluate() override;

  protected:
    const double* histogram;  // borrowed
    int nbBins;
};

// Rigid transform carrying ref1 onto ref2; parameters: three angles in degrees (about z, y, x, as
// MTH_MATRIX_CHGREF::SetRotation reads them) and three translation components. Cost: mean distance
// between the moved ref1 points and their ref2 pairs.
class MTH_FUNCT_CHGREF_PARAM : public MTH_FUNCT {
  public:
    // The six start values are copied (null: zeros) and `defined` is left false. The point sets are
    // borrowed: they must outlive the object.
    MTH_FUNCT_CHGREF_PARAM(const double* start, int n, MTH_3D_DOUBLE* ref1, MTH_3D_DOUBLE* ref2);
    ~MTH_FUNCT_CHGREF_PARAM() override;
    void Evaluate() override;

  protected:
    MTH_3D_DOUBLE* ref1;  // borrowed
    MTH_3D_DOUBLE* ref2;  // borrowed
    int nbPoints;
    MTH_MATRIX_CHGREF transform;
};

// Gaussian peak b0 + a exp(-(x - m)^2 / (2 w^2)) fitted to a profile; parameters (b0, a, m, w).
// Cost: mean squared residual.
class MTH_FUNCT_PROFILE_COST : public MTH_FUNCT {
  public:
    // No points.
    MTH_FUNCT_PROFILE_COST();
    // Copies n abscissae and values; the model starts at zeros.
    MTH_FUNCT_PROFILE_COST(int n, const double* x, const double* y);
    // Reads the profile file (see LoadProfile).
    explicit MTH_FUNCT_PROFILE_COST(const std::string& path);
    ~MTH_FUNCT_PROFILE_COST() override;
    void Evaluate() override;

    // Replaces the profile by the file's: one point per line, "x,y" or "x,y,model" as SaveProfile
    // writes it (numbers with "."). Blank lines are skipped; reading stops at the first line that
    // holds no such point, keeping the points before it. False, with no points left, when the file
    // cannot be opened.
    [[nodiscard]] bool LoadProfile(const std::string& path);
    // One line "x,y,model" per point, three decimals each. False when the file cannot be written.
    [[nodiscard]] bool SaveProfile(const std::string& path) const;

    int GetNbPoints() const { return nbPoints; }
    const double* GetXValues() const { return xValues.data(); }
    const double* GetYValues() const { return yValues.data(); }
    const double* GetModelValues() const { return modelValues.data(); }

  protected:
    std::vector<double> xValues;
    std::vector<double> yValues;
    std::vector<double> modelValues;
    int nbPoints = 0;
};
