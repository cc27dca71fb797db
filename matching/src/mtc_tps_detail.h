// Internal pieces of the thin-plate spline shared by the evaluation, the ICP+TPS estimate and the
// exported resampling functions.
#pragma once

#include <Maths/mth_matrix.h>
#include <Maths/mth_point.h>

#include <string>

namespace mtc_tps {

// count x 4 float matrix, row j = (1, points[j] - g).
MTH_MATRIX ControlMatrix(const MTH_3D_FLOAT* points, int count, const float g[3]);
// -|a - b| over four float columns, each squared difference rounded to float.
float Kernel(const float* a, const float* b);
// out[i] = columns 1..3 of h(p_i) d + sum_j Kernel(h(p_i), control_j) c_j, h(p) = (1, p - g). False,
// nothing written, for a missing input or output, count <= 0, or sizes that do not fit (control
// n x 4 float, c n x 4, d 4 x 4).
bool Evaluate(const MTH_3D_FLOAT* points, int count, MTH_3D_FLOAT* out, const MTH_MATRIX& control,
              const float g[3], const MTH_MATRIX& c, const MTH_MATRIX& d);
// A float copy of m.
MTH_MATRIX ToFloat(const MTH_MATRIX& m);
// A coordinate of the diagnostic and translation lines: rounded to 10 significant digits, then in
// fixed notation with exactly 10 decimals ("." whatever the locale); scientific when the integer
// part needs more than 10 digits.
std::string NumberText(double v);

}  // namespace mtc_tps
