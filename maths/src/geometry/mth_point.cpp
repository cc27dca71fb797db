// Distances of the point classes.
#include <Maths/mth_point.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// Integer distances: the sum of squares is formed in 64 bits so that far-apart positions cannot
// overflow; within the range of pixel and voxel positions this is the 32-bit sum.
int TruncatedRoot(int64_t sumOfSquares) {
    const double r = std::sqrt(static_cast<double>(sumOfSquares));
    if (r >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    return static_cast<int>(r);
}

int64_t Sq(int a, int b) {
    const int64_t d = static_cast<int64_t>(b) - static_cast<int64_t>(a);
    return d * d;
}

// Float distances: differences and squares in float, sum and root in double.
double FloatSquare(float a, float b) {
    const float d = b - a;
    const float s = d * d;
    return static_cast<double>(s);
}

}  // namespace

double MTH_3D_DOUBLE::Distance(MTH_3D_DOUBLE p) const {
    const double dx = p.x - x;
    const double dy = p.y - y;
    const double dz = p.z - z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

double MTH_3D_DOUBLE::Distance_hyp(MTH_3D_DOUBLE p, double d1, double d2) const {
    const double r = Distance(p) - (d1 - d2);
    if (r >= 0.0 || std::isnan(r)) return r;
    return 0.0;
}

double MTH_3D_FLOAT::Distance(MTH_3D_FLOAT p) const {
    return std::sqrt(FloatSquare(x, p.x) + FloatSquare(y, p.y) + FloatSquare(z, p.z));
}

int MTH_3D_INTEGER::Distance(MTH_3D_INTEGER p) const {
    return TruncatedRoot(Sq(x, p.x) + Sq(y, p.y) + Sq(z, p.z));
}

double MTH_2D_DOUBLE::Distance(MTH_2D_DOUBLE p) const {
    const double dx = p.x - x;
    const double dy = p.y - y;
    return std::sqrt(dx * dx + dy * dy);
}

double MTH_2D_FLOAT::Distance(MTH_2D_FLOAT p) const {
    return std::sqrt(FloatSquare(x, p.x) + FloatSquare(y, p.y));
}

int MTH_2D_INTEGER::Distance(MTH_2D_INTEGER p) const {
    return TruncatedRoot(Sq(x, p.x) + Sq(y, p.y));
}
