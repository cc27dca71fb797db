// Rotation quaternions of the rigid transform: axis and angle, products, normalisation and the
// OpenGL matrix. Single-precision roundings are those the 3D viewer's trackball was tuned with.
#include <Maths/mth_matrix_chgref.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr long double kPiL = 3.14159265358979323846264338327950288L;

}  // namespace

MTH_MATRIX_CHGREF::MTH_MATRIX_CHGREF(const float* axis, float angle) : MTH_MATRIX_CHGREF() {
    Allocate(4, 4, MTH_TYPE_FLOAT);
    SetIdentity();
    FromAxisAngle(axis, angle, quaternion);
    Normalize();
}

void MTH_MATRIX_CHGREF::FromAxisAngle(const float* axis, float angle, double* q) {
    if (axis == nullptr || q == nullptr) return;
    const long double h = static_cast<double>(angle) * 3.141592653589793 * (1.0L / 180.0L) * 0.5L;
    const float c = static_cast<float>(std::cos(h));
    const float s = static_cast<float>(std::sin(h));
    q[0] = c;
    q[1] = axis[0] * s;
    q[2] = axis[1] * s;
    q[3] = axis[2] * s;
}

void MTH_MATRIX_CHGREF::Normalize() {
    const double n = std::sqrt(quaternion[0] * quaternion[0] + quaternion[1] * quaternion[1] +
                               quaternion[2] * quaternion[2] + quaternion[3] * quaternion[3]);
    // The zero quaternion has no direction to keep; dividing would only spread NaN.
    if (!(n > 0) || !std::isfinite(n)) return;
    for (double& v : quaternion) v /= n;
}

void MTH_MATRIX_CHGREF::MultQuaternion(const double* a, const double* b) {
    if (a == nullptr || b == nullptr) return;
    // All four from the operands' values before any store: a or b may be `quaternion`.
    const double w = a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3];
    const double x = a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2];
    const double y = a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1];
    const double z = a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0];
    quaternion[0] = w;
    quaternion[1] = x;
    quaternion[2] = y;
    quaternion[3] = z;
}

void MTH_MATRIX_CHGREF::MultQuaternion(const float* axis, float angle) {
    double r[4] = {1, 0, 0, 0};
    FromAxisAngle(axis, angle, r);
    MultQuaternion(r, quaternion);
}

void MTH_MATRIX_CHGREF::ToAxisAngle(float* axis, float& angle) const {
    const double w = quaternion[0], x = quaternion[1], y = quaternion[2], z = quaternion[3];
    // Rounding can leave |w| just above 1 even after Normalize.
    const float radians = static_cast<float>(2 * std::acos(std::clamp(w, -1.0, 1.0)));
    angle = static_cast<float>(180.0 * static_cast<double>(radians) * (1.0L / kPiL));
    const double len = std::sqrt(x * x + y * y + z * z);
    if (len == 0) {
        angle = 0;
        if (axis != nullptr) {
            axis[0] = 0;
            axis[1] = 1;
            axis[2] = 0;
        }
    } else if (axis != nullptr) {
        axis[0] = static_cast<float>(x / len);
        axis[1] = static_cast<float>(y / len);
        axis[2] = static_cast<float>(z / len);
    }
}

void MTH_MATRIX_CHGREF::glMatrixComputeFromQuaternion(float* m) {
    ComputeFromQuaternion();
    if (m == nullptr) return;
    for (int i = 0; i < 16; ++i) m[i] = static_cast<float>(Get(i % 4, i / 4));
}
