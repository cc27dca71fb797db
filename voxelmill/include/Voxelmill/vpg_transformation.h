// Geometric transformations of a volume: translation and shearing in index space, rotation of a
// two-valued volume about one axis, and the motions of the volume's frame in patient space (rigid,
// affine with resampling, general affine) and the zoom about the output's centre.
//
// Units: angles in degrees (rotation about one axis: radians), translations in voxels for codes 8
// and 36 and in mm for codes 20, 25, 26. R is Rz . Ry . Rx about the patient origin. rnd rounds
// half away from zero. Every operation writes only VolOut and its header; false, with nothing
// written, when a volume or its voxels are missing.
#pragma once

#include <Voxelmill/vpg_processing.h>

class VPG_TRANSFORMATION : public VPG_ONE_INPUT_ONE_OUTPUT {
  public:
    explicit VPG_TRANSFORMATION(VOL_STRUCT* vol);
    VPG_TRANSFORMATION(VOL_STRUCT* vol, VOL_STRUCT* voi);

    // Code 8; angles, translations and Skew1..Skew3 0; scales 1. DataChange, Skew4, the general
    // affine parameters and the rotation centre and angle are kept.
    void SetDefaultParameters();
    // 8 Translation(enX, enY, enZ), 20 AffineTransformation, 25 RigideTransformation,
    // 26 AffineExTransformation, 27 Shearing, 36 Aff_Trans_ZoomTransformation, 106 / 107 / 108
    // Rotation(RotationAngle, 1 / 2 / 3). Other codes false.
    [[nodiscard]] bool Apply();

    void SetAngleX(const double v) { AngleX = v; }
    void SetAngleY(const double v) { AngleY = v; }
    void SetAngleZ(const double v) { AngleZ = v; }
    void SetenX(const double v) { enX = v; }
    void SetenY(const double v) { enY = v; }
    void SetenZ(const double v) { enZ = v; }
    void SetScalX(const double v) { ScalX = v; }
    void SetScalY(const double v) { ScalY = v; }
    void SetScalZ(const double v) { ScalZ = v; }
    void SetSkew1(const double v) { Skew1 = v; }
    void SetSkew2(const double v) { Skew2 = v; }
    void SetSkew3(const double v) { Skew3 = v; }
    void SetSkew4(const double v) { Skew4 = v; }
    double GetAngleX() const { return AngleX; }
    double GetAngleY() const { return AngleY; }
    double GetAngleZ() const { return AngleZ; }
    double GetenX() const { return enX; }
    double GetenY() const { return enY; }
    double GetenZ() const { return enZ; }
    double GetScalX() const { return ScalX; }
    double GetScalY() const { return ScalY; }
    double GetScalZ() const { return ScalZ; }
    double GetSkew1() const { return Skew1; }
    double GetSkew2() const { return Skew2; }
    double GetSkew3() const { return Skew3; }
    double GetSkew4() const { return Skew4; }
    // Copies 12 doubles and sets the fields from them in the registration's parameter order:
    // enX, enY, AngleZ, AngleX, AngleY, enZ, ScalX, ScalY, ScalZ, Skew1, Skew2, Skew3.
    void SetAffineExParameters(const double* p);
    void SetDataChange(const bool b) { DataChange = b; }
    // Centre (voxel coordinates) and angle (radians) of the rotation about one axis.
    void SetRotationCentre(const double x, const double y, const double z) {
        RotationCentre[0] = x;
        RotationCentre[1] = y;
        RotationCentre[2] = z;
    }
    void SetRotationAngle(const double a) { RotationAngle = a; }

    // Output voxel (x, y, z) = input voxel (x, y, z) - rnd(t), 0 where that lies outside. Progress
    // "Translation". "Taille du volume de sortie invalide" for an output of other sizes; false for
    // a translation that is not a number. Header and cached range unchanged.
    [[nodiscard]] bool Translation(double tx, double ty, double tz);
    // Two-valued rotation about axis 1 (x), 2 (y) or 3 (z): 32761 where the rotated source is
    // inside (indices 1 .. size - 1) and non-zero, 0 where it is outside, unchanged where it is
    // inside and 0. Progress "Rotation". Header and cached range unchanged.
    [[nodiscard]] bool Rotation(double angle, int axis);
    // Header copied and moved by R and (enX, enY, enZ); voxels copied when DataChange. False for
    // an output of other sizes.
    [[nodiscard]] bool RigideTransformation();
    // Frame moved by the affine matrix (R with scaled diagonal, translation), voxel sizes scaled,
    // voxels resampled (nearest by truncation) from the input through its inverse; the output may
    // have other sizes. False when the matrix does not invert (a scale of 0).
    [[nodiscard]] bool AffineTransformation();
    // Frame moved by R, voxel sizes scaled, corners translated; then the voxels are sheared by
    // Skew1 .. Skew3 as Shearing does (voxels per voxel), or copied when the three are 0. False
    // for an output of other sizes.
    [[nodiscard]] bool AffineExTransformation();
    // Output (x, y, z) = input (rnd(x + Skew1 y + Skew2 z), rnd(y + Skew3 z), z), source clamped
    // to 0 .. size; where the rounded source reaches the size the input voxel stays. False for an
    // output of other sizes.
    [[nodiscard]] bool Shearing();
    // Scales about the output's centre and translates (voxels), truncating; corners translated
    // (mm). False when a scale is 0.
    [[nodiscard]] bool Aff_Trans_ZoomTransformation();

  private:
    // Shearing's voxel rule from in's voxels into out's (in may be out); out's range recomputed.
    void ShearVoxels(const VOL_STRUCT* in, VOL_STRUCT* out) const;

    double AngleX = 0, AngleY = 0, AngleZ = 0;
    double enX = 0, enY = 0, enZ = 0;
    double ScalX = 1, ScalY = 1, ScalZ = 1;
    bool DataChange = true;
    double Skew1 = 0, Skew2 = 0, Skew3 = 0, Skew4 = 0;
    double AffineExParameters[12] = {};
    double RotationCentre[3] = {};
    double RotationAngle = 0;
};
