// Operations of the 3D vector classes.
#include <Maths/mth_vector.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

double LengthD(double x, double y, double z) {
    return std::sqrt(x * x + y * y + z * z);
}

// Float vectors: squares and sum in float arithmetic, the root taken in double.
float LengthF(float x, float y, float z) {
    // The sum is rounded to float before the root, so the result can differ from LengthD on the
    // same values.
    const float s = x * x + y * y + z * z;
    return static_cast<float>(std::sqrt(static_cast<double>(s)));
}

// Integer vectors: truncated root of the sum of squares (formed in 64 bits so that it cannot
// overflow; equal to the 32-bit sum for every in-range vector).
int LengthI(int x, int y, int z) {
    // Each first factor is widened before multiplying; otherwise the product would be formed in
    // int and could overflow.
    const int64_t s = static_cast<int64_t>(x) * x + static_cast<int64_t>(y) * y + static_cast<int64_t>(z) * z;
    const double r = std::sqrt(static_cast<double>(s));
    // The root can exceed int: (2000000000, 2000000000, 0) has a length near 2.83e9 and returns
    // the int maximum. Below that the fraction is dropped, so (1, 1, 1) gives 1.
    if (r >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    return static_cast<int>(r);
}

// Integer differences and cross-product terms wrap as 32-bit integers would, without the
// undefined behaviour of signed overflow.
int Wrap(int64_t v) {
    // Keeps the low 32 bits, so 2147483648 becomes -2147483648.
    return static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

}  // namespace

// ---- MTH_3D_VECT_DOUBLE ----

MTH_3D_VECT_DOUBLE::MTH_3D_VECT_DOUBLE(double nx, double ny, double nz) {
    // norm is stored, not computed on demand, so it must be taken after the coordinates are set.
    Set3DCoord(nx, ny, nz);
    norm = LengthD(x, y, z);
}

MTH_3D_VECT_DOUBLE::MTH_3D_VECT_DOUBLE(const MTH_3D_DOUBLE& p) : MTH_3D_VECT_DOUBLE(p.x, p.y, p.z) {}

// The vector runs from a to b: a = (1, 2, 3) and b = (4, 6, 3) give (3, 4, 0) with norm 5.
MTH_3D_VECT_DOUBLE::MTH_3D_VECT_DOUBLE(const MTH_3D_DOUBLE& a, const MTH_3D_DOUBLE& b)
    : MTH_3D_VECT_DOUBLE(b.x - a.x, b.y - a.y, b.z - a.z) {}

MTH_3D_VECT_DOUBLE MTH_3D_VECT_DOUBLE::operator*(double k) const {
    // The braces call the three-value constructor, so the norm of the result is recomputed and
    // stays non-negative when k is negative.
    return {k * x, k * y, k * z};
}

MTH_3D_VECT_DOUBLE MTH_3D_VECT_DOUBLE::operator*(float k) const {
    const double kd = static_cast<double>(k);
    return {kd * x, kd * y, kd * z};
}

double MTH_3D_VECT_DOUBLE::operator*(const MTH_3D_VECT_DOUBLE& v) const {
    return x * v.x + y * v.y + z * v.z;
}

// Cross product: (1, 0, 0) ^ (0, 1, 0) is (0, 0, 1), and swapping the operands flips the sign. In
// C++ ^ binds more loosely than +, - and ==, so mixed expressions need parentheses.
MTH_3D_VECT_DOUBLE MTH_3D_VECT_DOUBLE::operator^(const MTH_3D_VECT_DOUBLE& v) const {
    return {y * v.z - z * v.y, z * v.x - x * v.z, x * v.y - y * v.x};
}

MTH_3D_VECT_DOUBLE MTH_3D_VECT_DOUBLE::operator-(const MTH_3D_VECT_DOUBLE& v) const {
    return {x - v.x, y - v.y, z - v.z};
}

// Measures the length again instead of relying on the stored norm. A zero vector skips the
// division, which would turn its components into NaN.
void MTH_3D_VECT_DOUBLE::Normalise() {
    norm = LengthD(x, y, z);
    if (norm != 0.0) {
        x /= norm;
        y /= norm;
        z /= norm;
    }
    norm = 1.0;
}

// ---- MTH_3D_VECT_FLOAT ----

MTH_3D_VECT_FLOAT::MTH_3D_VECT_FLOAT(float nx, float ny, float nz) {
    Set3DCoord(nx, ny, nz);
    norm = LengthF(x, y, z);
}

MTH_3D_VECT_FLOAT::MTH_3D_VECT_FLOAT(const MTH_3D_FLOAT& p) : MTH_3D_VECT_FLOAT(p.x, p.y, p.z) {}

MTH_3D_VECT_FLOAT::MTH_3D_VECT_FLOAT(const MTH_3D_FLOAT& a, const MTH_3D_FLOAT& b)
    : MTH_3D_VECT_FLOAT(b.x - a.x, b.y - a.y, b.z - a.z) {}

double MTH_3D_VECT_FLOAT::operator*(const MTH_3D_VECT_FLOAT& v) const {
    // Widening first makes each product exact, since two 24-bit significands fit in a double's 53
    // bits.
    return static_cast<double>(x) * v.x + static_cast<double>(y) * v.y + static_cast<double>(z) * v.z;
}

MTH_3D_VECT_FLOAT MTH_3D_VECT_FLOAT::operator^(const MTH_3D_VECT_FLOAT& v) const {
    return {y * v.z - z * v.y, z * v.x - x * v.z, x * v.y - y * v.x};
}

void MTH_3D_VECT_FLOAT::Normalise() {
    norm = LengthF(x, y, z);
    if (norm != 0.0f) {
        x /= norm;
        y /= norm;
        z /= norm;
    }
    norm = 1.0f;
}

// ---- MTH_3D_VECT_INTEGER ----

MTH_3D_VECT_INTEGER::MTH_3D_VECT_INTEGER(int nx, int ny, int nz) {
    Set3DCoord(nx, ny, nz);
    norm = LengthI(x, y, z);
}

MTH_3D_VECT_INTEGER::MTH_3D_VECT_INTEGER(const MTH_3D_INTEGER& p) : MTH_3D_VECT_INTEGER(p.x, p.y, p.z) {}

// Subtracts in 64 bits and then wraps: 2000000000 - (-2000000000) is 4000000000, stored as
// -294967296.
MTH_3D_VECT_INTEGER::MTH_3D_VECT_INTEGER(const MTH_3D_INTEGER& a, const MTH_3D_INTEGER& b)
    : MTH_3D_VECT_INTEGER(Wrap(static_cast<int64_t>(b.x) - a.x), Wrap(static_cast<int64_t>(b.y) - a.y),
                          Wrap(static_cast<int64_t>(b.z) - a.z)) {}

double MTH_3D_VECT_INTEGER::operator*(const MTH_3D_VECT_INTEGER& v) const {
    // Products formed in 64 bits: exact where 32-bit products would overflow.
    return static_cast<double>(static_cast<int64_t>(x) * v.x) +
           static_cast<double>(static_cast<int64_t>(y) * v.y) +
           static_cast<double>(static_cast<int64_t>(z) * v.z);
}

MTH_3D_VECT_INTEGER MTH_3D_VECT_INTEGER::operator^(const MTH_3D_VECT_INTEGER& v) const {
    // The 64-bit copies make every product below 64-bit, so only the final Wrap reduces the result
    // to int.
    const int64_t X = x, Y = y, Z = z;
    return {Wrap(Y * v.z - Z * v.y), Wrap(Z * v.x - X * v.z), Wrap(X * v.y - Y * v.x)};
}

void MTH_3D_VECT_INTEGER::Normalise() {
    norm = LengthI(x, y, z);
    // Guards an integer division by zero. The divisions truncate: (0, 0, 7) becomes (0, 0, 1),
    // while (3, 4, 0) has length 5 and becomes (0, 0, 0).
    if (norm != 0) {
        x /= norm;
        y /= norm;
        z /= norm;
    }
    norm = 1;
}
