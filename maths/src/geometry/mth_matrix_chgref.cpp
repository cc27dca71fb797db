// Rigid change of reference frame: construction, parameters, angles, application and product.
#include <Maths/mth_matrix_chgref.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Degrees to radians with the factor 1/180 held in extended precision.
double DegToRad(double d) {
    return static_cast<double>(d * 3.141592653589793 * (1.0L / 180.0L));
}

// asin of a value that rounding (or a scaled matrix) may push just outside [-1, 1].
double SafeAsin(double v) {
    return std::asin(std::clamp(v, -1.0, 1.0));
}

}  // namespace

// The computed flag stays false despite the identity in storage, so ChangeRef refuses to work
// until one of the compute methods has run.
MTH_MATRIX_CHGREF::MTH_MATRIX_CHGREF()
    : MTH_MATRIX(4, 4, MTH_TYPE_DOUBLE),
      rotation{0, 0, 0},
      translation{0, 0, 0},
      quaternion{0, 0, 0, 0},
      computed(false),
      nbPoints(0),
      ref1(nullptr),
      ref2(nullptr),
      cost(0) {
    // The storage holds a neutral transform until it is computed, never stale memory.
    SetIdentity();
}

// Only stores the parameters, the angles being in degrees about z, y and x; ComputeFromRotTrans
// must follow to fill the matrix.
MTH_MATRIX_CHGREF::MTH_MATRIX_CHGREF(const double* rot, const double* trans) : MTH_MATRIX_CHGREF() {
    if (rot != nullptr) std::copy(rot, rot + 3, rotation);
    if (trans != nullptr) std::copy(trans, trans + 3, translation);
}

// Keeps the pointers and not the points, so both arrays must hold n points and outlive their use
// here.
MTH_MATRIX_CHGREF::MTH_MATRIX_CHGREF(int n, MTH_3D_DOUBLE* set1, MTH_3D_DOUBLE* set2) : MTH_MATRIX_CHGREF() {
    nbPoints = n;
    ref1 = set1;
    ref2 = set2;
}

// Reads seven values, the quaternion with its scalar part first and then the translation;
// ComputeFromQuaternion must follow.
MTH_MATRIX_CHGREF::MTH_MATRIX_CHGREF(const double* v) : MTH_MATRIX_CHGREF() {
    if (v == nullptr) return;
    std::copy(v, v + 4, quaternion);
    std::copy(v + 4, v + 7, translation);
}

// The axes become the columns, so the point (1, 0, 0) maps to origin + a1. They are taken as
// given, without normalising, and the rotation and quaternion fields stay at zero.
MTH_MATRIX_CHGREF::MTH_MATRIX_CHGREF(MTH_3D_VECT_DOUBLE a1, MTH_3D_VECT_DOUBLE a2, MTH_3D_VECT_DOUBLE a3,
                                     MTH_3D_DOUBLE origin)
    : MTH_MATRIX_CHGREF() {
    const MTH_3D_VECT_DOUBLE* axes[3] = {&a1, &a2, &a3};
    for (int c = 0; c < 3; ++c) {
        Set(0, c, axes[c]->GetX());
        Set(1, c, axes[c]->GetY());
        Set(2, c, axes[c]->GetZ());
        Set(3, c, 0.0);
    }
    Set(0, 3, origin.GetX());
    Set(1, 3, origin.GetY());
    Set(2, 3, origin.GetZ());
    Set(3, 3, 1.0);
    translation[0] = origin.GetX();
    translation[1] = origin.GetY();
    translation[2] = origin.GetZ();
    computed = true;
}

void MTH_MATRIX_CHGREF::GetQuaternion(double* q) const {
    if (q != nullptr) std::copy(quaternion, quaternion + 4, q);
}

void MTH_MATRIX_CHGREF::GetRotation(double* r) const {
    if (r != nullptr) std::copy(rotation, rotation + 3, r);
}

void MTH_MATRIX_CHGREF::GetTranslation(double* t) const {
    if (t != nullptr) std::copy(translation, translation + 3, t);
}

void MTH_MATRIX_CHGREF::SetRotation(const double* r) {
    if (r != nullptr) std::copy(r, r + 3, rotation);
    // The matrix still holds the previous transform, so it is marked unusable until
    // ComputeFromRotTrans runs again.
    computed = false;
}

void MTH_MATRIX_CHGREF::SetTranslation(const double* t) {
    if (t != nullptr) std::copy(t, t + 3, translation);
    computed = false;
}

// Builds Rz * Ry * Rx from degrees, so the turn about x acts first. With az = 90 and the others 0,
// (1, 0, 0) goes to (0, 1, 0).
void FormRotationMatrix(double az, double ay, double ax, MTH_MATRIX_CHGREF* m) {
    if (m == nullptr) return;
    const double rz = DegToRad(az), ry = DegToRad(ay), rx = DegToRad(ax);
    const double cz = std::cos(rz), sz = std::sin(rz);
    const double cy = std::cos(ry), sy = std::sin(ry);
    const double cx = std::cos(rx), sx = std::sin(rx);
    m->Set(0, 0, cy * cz);
    m->Set(0, 1, sx * sy * cz - cx * sz);
    m->Set(0, 2, cx * sy * cz + sx * sz);
    m->Set(0, 3, 0.0);
    m->Set(1, 0, cy * sz);
    m->Set(1, 1, sx * sy * sz + cx * cz);
    m->Set(1, 2, cx * sy * sz - sx * cz);
    m->Set(1, 3, 0.0);
    m->Set(2, 0, -sy);
    m->Set(2, 1, sx * cy);
    m->Set(2, 2, cx * cy);
    m->Set(2, 3, 0.0);
    m->Set(3, 0, 0.0);
    m->Set(3, 1, 0.0);
    m->Set(3, 2, 0.0);
    m->Set(3, 3, 1.0);
}

void MTH_MATRIX_CHGREF::ComputeFromRotTrans() {
    FormRotationMatrix(rotation[0], rotation[1], rotation[2], this);
    // Has to come after FormRotationMatrix, which zeroes the translation column.
    for (int r = 0; r < 3; ++r) Set(r, 3, translation[r]);
    computed = true;
}

// Expects a unit quaternion, since the entries grow with its squared length: (2, 0, 0, 0) would
// give 4 on the diagonal instead of 1. ComputeFromSetsByQuaternion divides by the norm before
// calling this.
void MTH_MATRIX_CHGREF::ComputeFromQuaternion() {
    const double w = quaternion[0], x = quaternion[1], y = quaternion[2], z = quaternion[3];
    Set(0, 0, w * w + x * x - y * y - z * z);
    Set(0, 1, 2 * (x * y - w * z));
    Set(0, 2, 2 * (x * z + w * y));
    Set(1, 0, 2 * (x * y + w * z));
    Set(1, 1, w * w - x * x + y * y - z * z);
    Set(1, 2, 2 * (y * z - w * x));
    Set(2, 0, 2 * (x * z - w * y));
    Set(2, 1, 2 * (y * z + w * x));
    Set(2, 2, w * w - x * x - y * y + z * z);
    for (int r = 0; r < 3; ++r) Set(r, 3, translation[r]);
    Set(3, 0, 0.0);
    Set(3, 1, 0.0);
    Set(3, 2, 0.0);
    Set(3, 3, 1.0);
    ExtractAngles();
    computed = true;
}

void MTH_MATRIX_CHGREF::ExtractAngles() {
    // Entry (2, 0) holds minus the sine of the y angle, as laid out by FormRotationMatrix. Entries
    // (1, 0) and (2, 1) hold the sines of the z and x angles times its cosine, hence the division
    // by k below. The results are in radians.
    rotation[1] = -SafeAsin(Get(2, 0));
    const double k = std::cos(rotation[1]);
    if (k == 0) {
        rotation[2] = 0;
        rotation[0] = 0;
    } else {
        rotation[2] = SafeAsin(Get(1, 0) / k);
        rotation[0] = SafeAsin(Get(2, 1) / k);
    }
}

// Returns false and leaves out untouched until the matrix has been computed.
bool MTH_MATRIX_CHGREF::ChangeRef(MTH_3D_DOUBLE p, MTH_3D_DOUBLE* out) const {
    if (!computed || out == nullptr) return false;
    double v[3];
    for (int r = 0; r < 3; ++r)
        v[r] = Get(r, 0) * p.GetX() + Get(r, 1) * p.GetY() + Get(r, 2) * p.GetZ() + Get(r, 3);
    out->SetX(v[0]);
    out->SetY(v[1]);
    out->SetZ(v[2]);
    return true;
}

// Carries the ref1 points through the transform and stores their mean distance to the ref2
// partners: distances of 1 and 3 give a cost of 2. If keep is set, out needs room for nbPoints
// points.
void MTH_MATRIX_CHGREF::ChangeRefCost(bool keep, MTH_3D_DOUBLE* out) {
    // No pairs means no mean distance: the previous cost stays rather than 0/0.
    if (!computed || nbPoints <= 0 || ref1 == nullptr || ref2 == nullptr) return;
    std::vector<MTH_3D_DOUBLE> moved(static_cast<size_t>(nbPoints));
    double sum = 0;
    for (size_t i = 0; i < moved.size(); ++i) {
        static_cast<void>(ChangeRef(ref1[i], &moved[i]));  // computed, checked above
        sum += ref2[i].Distance(moved[i]);
    }
    // Copying only after the loop lets out be one of the two input arrays without disturbing the
    // distances.
    if (keep && out != nullptr) std::copy(moved.begin(), moved.end(), out);
    cost = sum / nbPoints;
}

// The product applies other first and then this transform. Only the matrix entries are filled; the
// parameters and the computed flag keep their defaults, so ChangeRef returns false on the result
// as it stands.
MTH_MATRIX_CHGREF MTH_MATRIX_CHGREF::operator*(const MTH_MATRIX_CHGREF& other) const {
    MTH_MATRIX_CHGREF result;
    if (!allocated || !other.allocated) {
        // A failed product holds no storage: nothing unfilled can be read from it.
        result.Desallocate();
        result.statusError = MTH_STATUS_ALLOCATION;
        return result;
    }
    if (!result.allocated) return result;
    // Read through Get so that float transforms (axis-and-angle) multiply too; accumulated in double.
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            double s = 0;
            for (int k = 0; k < nbCols; ++k) s += Get(r, k) * other.Get(k, c);
            result.Set(r, c, s);
        }
    }
    return result;
}
