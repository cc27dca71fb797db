// The registration base: what every registration of the library holds (the parameter vector and
// its settings) and the two ways of running it.
//
// The parameter vector. Parameters and InitialParameters describe the transform of the floating
// data, by NbParameters, in this order (the cost functions, the iconic methods, ICP and the
// exported functions all use it):
//
//   index      3 values   6 values         9 values          12 values
//   0          shear 1    translation x    translation x     translation x
//   1          shear 2    translation y    translation y     translation y
//   2          shear 3    rotation about z rotation about z  rotation about z
//   3          -          rotation about x rotation about x  rotation about x
//   4          -          rotation about y rotation about y  rotation about y
//   5          -          translation z    translation z     translation z
//   6, 7, 8    -          -                scale x, y, z     scale x, y, z
//   9, 10, 11  -          -                -                 shear 1, 2, 3
//
// Translations in mm, angles in degrees, scales as factors (1 keeps an axis), shears as the skew
// coefficients of VPG_TRANSFORMATION. Index 2 is the rotation about z, not the translation z.
// Thirteen values (iconic methods and their cost only) add shear 4 at index 12.
//
// Rotation: R = Rz(rz) Ry(ry) Rx(rx), the x rotation acting first, about the patient origin; the
// angles of a rotation matrix m are ry = -asin(m20), rz = atan2(m10, m00), rx = atan2(m21, m22)
// (Mtc_RotationFromAngles and Mtc_AnglesFromRotation below are the one place that does it).
#pragma once

#include <vector>

class MTC_MATCHING {
  public:
    // Nothing set: every field 0, no parameter arrays.
    MTC_MATCHING() = default;
    // Stores the settings, NbIterations 0; InitialParameters gets nbParameters values copied from
    // initialParameters (zeros when it is null), Parameters nbParameters zeros. A negative count
    // counts as 0.
    MTC_MATCHING(short nbParameters, short registrationType, short criterion, short resolution,
                 short iterationMax, double precision, const double* initialParameters);
    MTC_MATCHING(const MTC_MATCHING&) = delete;
    MTC_MATCHING& operator=(const MTC_MATCHING&) = delete;
    virtual ~MTC_MATCHING() = default;

    [[nodiscard]] virtual bool Apply() = 0;
    // The four integers go to the iconic methods (sampling steps x, y, z of the floating volume and
    // a fourth value, non-zero for the quasi-Newton minimiser).
    [[nodiscard]] virtual bool Apply(int stepX, int stepY, int stepZ, int fourth) = 0;

    // The result array itself, NbParameters values, owned by the registration (null only after the
    // default constructor).
    double* GetParameters() { return Parameters.empty() ? nullptr : Parameters.data(); }
    const double* GetParameters() const { return Parameters.empty() ? nullptr : Parameters.data(); }
    const double* GetInitialParameters() const {
        return InitialParameters.empty() ? nullptr : InitialParameters.data();
    }
    short GetNbParameters() const { return NbParameters; }
    short GetRegistrationType() const { return RegistrationType; }
    short GetCriterion() const { return Criterion; }
    short GetResolution() const { return Resolution; }
    short GetIterationMax() const { return IterationMax; }
    short GetNbIterations() const { return NbIterations; }
    double GetPrecision() const { return Precision; }

  protected:
    short NbParameters = 0;
    short RegistrationType = 0;  // 0 iconic, 1 geometric, 2 functional, 3 optical flow (2D)
    short Criterion = 0;         // geometric: 4 ICP, 5 ICP with splines; iconic: 20, 21, 23, 24
    short Resolution = 0;        // 40 the volumes themselves; 41, 42, 43 resampled copies
    short IterationMax = 0;
    short NbIterations = 0;
    double Precision = 0.0;
    std::vector<double> InitialParameters;
    std::vector<double> Parameters;
};

// r (row-major 3 x 3) = Rz(rz) Ry(ry) Rx(rx), angles in degrees.
void Mtc_RotationFromAngles(double rz, double ry, double rx, double r[3][3]);
// r = the rotation of a 6, 9, 12 or 13 value vector (indices 2, 4, 3); the identity for others.
void Mtc_RotationFromParameters(const double* parameters, int nbParameters, double r[3][3]);
// The angles (degrees) that rebuild r through Mtc_RotationFromAngles. Where cos ry is 0 the
// rotation about x is taken as 0 and the one about z carries the rest.
void Mtc_AnglesFromRotation(const double r[3][3], double& rz, double& ry, double& rx);
