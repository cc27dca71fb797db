// Rigid change of reference frame: a 4x4 homogeneous matrix mapping points of a first frame onto a
// second one, kept with the parameters it was built from (three angles and a translation, or a
// rotation quaternion and a translation) and with two borrowed paired point sets from which it can be
// estimated.
//
// Angles: ComputeFromRotTrans reads `rotation` in degrees as (about z, about y, about x); ExtractAngles
// writes it back in radians in the reverse order (about x, about y, about z). Quaternions are
// (w, x, y, z), w the scalar part.
#pragma once

#include <Maths/mth_matrix.h>
#include <Maths/mth_point.h>
#include <Maths/mth_vector.h>

class MTH_MATRIX_CHGREF : public MTH_MATRIX {
  public:
    // 4x4 double matrix, parameters zero, no point sets, not computed.
    MTH_MATRIX_CHGREF();
    // Three angles in degrees and a translation (three values each); the matrix is filled by
    // ComputeFromRotTrans.
    MTH_MATRIX_CHGREF(const double* rot, const double* trans);
    // n paired points: set1 is carried onto set2. The sets are borrowed, not copied.
    MTH_MATRIX_CHGREF(int n, MTH_3D_DOUBLE* set1, MTH_3D_DOUBLE* set2);
    // Seven values: quaternion (w, x, y, z) then translation; the matrix is filled by
    // ComputeFromQuaternion.
    explicit MTH_MATRIX_CHGREF(const double* v);
    // Rotation by angle degrees about axis, in a 4x4 float matrix; the normalised quaternion is kept
    // and the matrix is filled by ComputeFromQuaternion or glMatrixComputeFromQuaternion.
    MTH_MATRIX_CHGREF(const float* axis, float angle);
    // Columns a1, a2, a3 and origin stored as they are (no normalisation); computed at once.
    MTH_MATRIX_CHGREF(MTH_3D_VECT_DOUBLE a1, MTH_3D_VECT_DOUBLE a2, MTH_3D_VECT_DOUBLE a3,
                      MTH_3D_DOUBLE origin);

    double GetCost() const { return cost; }
    // Callers that fill the matrix themselves, or that take a product, mark it usable here.
    void SetComputed(bool value) { computed = value; }
    void SetDimension(int n) { nbPoints = n; }
    int GetDimension() const { return nbPoints; }
    void GetQuaternion(double* q) const;
    void GetRotation(double* r) const;
    void GetTranslation(double* t) const;
    void SetRotation(const double* r);
    void SetTranslation(const double* t);
    void SetRef1(MTH_3D_DOUBLE* set) {
        ref1 = set;
        computed = false;
    }
    void SetRef2(MTH_3D_DOUBLE* set) {
        ref2 = set;
        computed = false;
    }
    MTH_3D_DOUBLE* GetRef1() const { return ref1; }
    MTH_3D_DOUBLE* GetRef2() const { return ref2; }

    // Matrix from `rotation` (degrees) and `translation`; computed.
    void ComputeFromRotTrans();
    // Matrix from `quaternion` as stored (a non-unit quaternion scales it) and `translation`, then
    // ExtractAngles; computed.
    void ComputeFromQuaternion();
    // `rotation` = (about x, about y, about z) in radians from the 3x3 part.
    void ExtractAngles();
    // *out = this transform applied to p; false (nothing written) while not computed.
    [[nodiscard]] bool ChangeRef(MTH_3D_DOUBLE p, MTH_3D_DOUBLE* out) const;
    // Applies the transform to every point of ref1 and keeps in `cost` the mean distance to the
    // paired points of ref2; with keep, also copies the moved points into out (nbPoints points).
    // Without a usable transform, sets or points, `cost` is left as it was.
    void ChangeRefCost(bool keep, MTH_3D_DOUBLE* out);
    // this x other, in double storage, not computed (parameters not derived). Status 1 when an
    // operand has no storage.
    MTH_MATRIX_CHGREF operator*(const MTH_MATRIX_CHGREF& other) const;

    // ---- rotation quaternions ----

    // Quaternion of the rotation by angle degrees about axis (used unchanged), at single precision.
    static void FromAxisAngle(const float* axis, float angle, double* q);
    // Scales `quaternion` to norm 1; the zero quaternion is left as it is.
    void Normalize();
    // `quaternion` = a x b (Hamilton product); a or b may be `quaternion` itself.
    void MultQuaternion(const double* a, const double* b);
    // `quaternion` = r x `quaternion`, r the rotation by angle degrees about axis: it acts after the
    // current rotation.
    void MultQuaternion(const float* axis, float angle);
    // Axis (unit) and angle in degrees, in [0, 360], of `quaternion`; (0, 1, 0) and 0 for no rotation.
    void ToAxisAngle(float* axis, float& angle) const;
    // ComputeFromQuaternion, then the matrix into m[0..15] in OpenGL's column order (translation in
    // m[12..14]).
    void glMatrixComputeFromQuaternion(float* m);

    // ---- paired-point fit ----
    // Each estimate carries ref1 onto ref2 (nbPoints pairs) and, on success, fills the matrix,
    // `rotation` (radians, as ExtractAngles) and `translation`, and marks the transform computed.

    // Closed-form least-squares fit over all pairs by unit quaternions (w >= 0). False, with the
    // object unchanged, without sets or pairs, or when the 4x4 eigenproblem fails.
    [[nodiscard]] bool ComputeFromSetsByQuaternion();
    // Three well-spread pairs give a first transform (Initialise), refined over all pairs by Powell
    // (Optimise); `quaternion` is untouched. False with fewer than three pairs, when no well-spread
    // triple is found within a bounded number of random draws, or when a step fails.
    [[nodiscard]] bool ComputeByGeometricMethod();
    // The transform carrying the three points p1[0..2] onto p2[0..2], from an orthonormal frame on
    // each triangle; the matrix is filled but stays not computed. False (object unchanged) for a
    // degenerate triangle.
    [[nodiscard]] bool Initialise(const MTH_3D_DOUBLE* p1, const MTH_3D_DOUBLE* p2);
    // Refines the rigid transform held in the matrix by Powell minimisation of the mean pair
    // distance and writes the optimum (an exact rotation) back into the matrix; a start that cannot
    // be lowered is kept. False (matrix unchanged) without pairs or when the refinement ends higher.
    bool Optimise();
    // ---- end of paired-point fit ----

  protected:
    double rotation[3];
    double translation[3];
    double quaternion[4];
    bool computed;
    int nbPoints;
    MTH_3D_DOUBLE* ref1;  // borrowed
    MTH_3D_DOUBLE* ref2;  // borrowed
    double cost;
};

// Fills m with the pure rotation Rz(az) Ry(ay) Rx(ax), angles in degrees (the x rotation acts first).
void FormRotationMatrix(double az, double ay, double ax, MTH_MATRIX_CHGREF* m);
