/*
 * Keeps the settings of a registration and converts rotations between angles in degrees and 3x3
 * matrices. The matrix is Rz * Ry * Rx applied to column vectors, and Mtc_AnglesFromRotation
 * undoes exactly that product, so the two must change together.
 */
#include <Matching/mtc_matching.h>

#include <algorithm>
#include <cmath>

MTC_MATCHING::MTC_MATCHING(short nbParameters, short registrationType, short criterion, short resolution,
                           short iterationMax, double precision, const double* initialParameters)
    : NbParameters(nbParameters),
      RegistrationType(registrationType),
      Criterion(criterion),
      Resolution(resolution),
      IterationMax(iterationMax),
      NbIterations(0),
      Precision(precision) {
    // A negative count gives empty vectors; cast directly it would become a huge size.
    const size_t n = nbParameters > 0 ? static_cast<size_t>(nbParameters) : 0;
    InitialParameters.assign(n, 0.0);
    if (initialParameters != nullptr)
        std::copy(initialParameters, initialParameters + n, InitialParameters.begin());
    Parameters.assign(n, 0.0);
}

namespace {
constexpr double kDegree = 3.14159265358979323846 / 180.0;
}

// With rz = 90 and the others 0, r[1][0] is 1 and r[0][1] is -1: the x axis turns onto y.
void Mtc_RotationFromAngles(double rz, double ry, double rx, double r[3][3]) {
    const double cz = std::cos(rz * kDegree), sz = std::sin(rz * kDegree);
    const double cy = std::cos(ry * kDegree), sy = std::sin(ry * kDegree);
    const double cx = std::cos(rx * kDegree), sx = std::sin(rx * kDegree);
    r[0][0] = cy * cz;
    r[0][1] = sx * sy * cz - cx * sz;
    r[0][2] = cx * sy * cz + sx * sz;
    r[1][0] = cy * sz;
    r[1][1] = sx * sy * sz + cx * cz;
    r[1][2] = cx * sy * sz - sx * cz;
    r[2][0] = -sy;
    r[2][1] = sx * cy;
    r[2][2] = cx * cy;
}

void Mtc_RotationFromParameters(const double* parameters, int nbParameters, double r[3][3]) {
    if (parameters != nullptr &&
        (nbParameters == 6 || nbParameters == 9 || nbParameters == 12 || nbParameters == 13)) {
        // Slots 2, 3 and 4 hold rz, rx and ry, hence the order 2, 4, 3.
        Mtc_RotationFromAngles(parameters[2], parameters[4], parameters[3], r);
        return;
    }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i][j] = i == j ? 1.0 : 0.0;
}

void Mtc_AnglesFromRotation(const double r[3][3], double& rz, double& ry, double& rx) {
    // Rounding can leave the cell just beyond 1, where asin gives NaN.
    const double m20 = std::clamp(r[2][0], -1.0, 1.0);
    ry = -std::asin(m20);
    if (std::fabs(m20) < 1.0 - 1e-12) {
        rz = std::atan2(r[1][0], r[0][0]);
        rx = std::atan2(r[2][1], r[2][2]);
    } else {
        // Gimbal lock: only rz -/+ rx is defined; rx = 0 leaves it all to rz.
        rx = 0.0;
        // At ry = 90 these cells give the sine and cosine of rz - rx: angles 30, 90, 10 come back
        // as 20, 90, 0.
        rz = std::atan2(-r[0][1], r[1][1]);
    }
    rz /= kDegree;
    ry /= kDegree;
    rx /= kDegree;
}
