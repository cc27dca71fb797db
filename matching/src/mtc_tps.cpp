// Thin-plate spline of MTC_3D_3D: the control-point matrix, the evaluation, the residual cost of
// the registered points and the rigid point transform of the class.
#include <Matching/mtc_3d_3d.h>
#include <StdForms/std_dialogs.h>

#include <algorithm>
#include <cmath>

#include "mtc_tps_detail.h"

namespace mtc_tps {

// Row j is the homogeneous centred point (1, x - g0, y - g1, z - g2): (5, 2, 0) with g = (1, 2, 3)
// gives (1, 4, 0, -3). The fit and the evaluation must use the same g, or the coefficients no
// longer match the rows.
MTH_MATRIX ControlMatrix(const MTH_3D_FLOAT* points, int count, const float g[3]) {
    MTH_MATRIX m(count, 4, MTH_TYPE_FLOAT);
    float* d = m.GetFDataAddress();
    // The unallocated matrix is handed back as it is; callers detect the lack of memory with
    // IsAllocated.
    if (d == nullptr) return m;
    for (int j = 0; j < count; ++j) {
        float* row = d + static_cast<size_t>(j) * 4;
        row[0] = 1.0f;
        row[1] = points[j].x - g[0];
        row[2] = points[j].y - g[1];
        row[3] = points[j].z - g[2];
    }
    return m;
}

// The kernel is the negated distance: (1, 0, 0, 0) and (1, 3, 4, 0) give -5. The fit builds its
// matrix with this same function, so a change of sign or scale here invalidates coefficients
// already estimated.
float Kernel(const float* a, const float* b) {
    // Each squared difference rounded to float, as the control points are floats; the first
    // columns are both 1 and add nothing.
    double sum = 0.0;
    for (int k = 0; k < 4; ++k) {
        const float d = a[k] - b[k];
        sum += static_cast<double>(d * d);
    }
    return static_cast<float>(-std::sqrt(sum));
}

// Each result is h * d plus the sum over the control points of Kernel(h, control j) times row j of
// c, h being the centred homogeneous point. Shapes are checked first, because the loops below
// index raw memory: c needs one row per control point. On false, out is untouched.
bool Evaluate(const MTH_3D_FLOAT* points, int count, MTH_3D_FLOAT* out, const MTH_MATRIX& control,
              const float g[3], const MTH_MATRIX& c, const MTH_MATRIX& d) {
    const int n = control.GetNbRows();
    if (count <= 0 || points == nullptr || out == nullptr) return false;
    if (!control.IsAllocated() || control.GetType() != MTH_TYPE_FLOAT || control.GetNbCols() != 4)
        return false;
    if (!c.IsAllocated() || c.GetNbRows() != n || c.GetNbCols() != 4) return false;
    if (!d.IsAllocated() || d.GetNbRows() != 4 || d.GetNbCols() != 4) return false;
    // Coefficients loaded from elsewhere may be doubles: the spline's coefficients are floats.
    const MTH_MATRIX cf = c.GetType() == MTH_TYPE_FLOAT ? MTH_MATRIX() : ToFloat(c);
    const MTH_MATRIX df = d.GetType() == MTH_TYPE_FLOAT ? MTH_MATRIX() : ToFloat(d);
    const MTH_MATRIX& C = c.GetType() == MTH_TYPE_FLOAT ? c : cf;
    const MTH_MATRIX& D = d.GetType() == MTH_TYPE_FLOAT ? d : df;
    if (!C.IsAllocated() || !D.IsAllocated()) return false;

    // Both products row by row, each sum in double in the order of the control points and
    // rounded to float once: the kernel row is never stored, so a long row of points costs no
    // count x n temporary.
    const float* l = control.GetFDataAddress();
    const float* cw = C.GetFDataAddress();
    const float* dw = D.GetFDataAddress();
    // Points go in blocks whose sums run side by side (each still in control-point order), so
    // the square roots of a block do not wait on one another.
    constexpr int kBlock = 8;
    for (int first = 0; first < count; first += kBlock) {
        // The last block may be short: 20 points go as 8, 8 and 4.
        const int size = std::min(kBlock, count - first);
        float h[kBlock][4];
        double affine[kBlock][3] = {}, kernel[kBlock][3] = {};
        for (int b = 0; b < size; ++b) {
            const MTH_3D_FLOAT& p = points[first + b];
            h[b][0] = 1.0f;
            h[b][1] = p.x - g[0];
            h[b][2] = p.y - g[1];
            h[b][3] = p.z - g[2];
            // Column 0 of the coefficients would only yield the homogeneous coordinate, so the
            // three outputs take columns 1 to 3. The index c hides the matrix parameter c here;
            // the data is reached through dw.
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 3; ++c)
                    affine[b][c] += static_cast<double>(h[b][r]) * static_cast<double>(dw[r * 4 + 1 + c]);
        }
        for (int j = 0; j < n; ++j) {
            const float* lj = l + static_cast<size_t>(j) * 4;
            const float* cj = cw + static_cast<size_t>(j) * 4;
            const double c1 = cj[1], c2 = cj[2], c3 = cj[3];
            for (int b = 0; b < size; ++b) {
                const double kv = static_cast<double>(Kernel(h[b], lj));
                kernel[b][0] += kv * c1;
                kernel[b][1] += kv * c2;
                kernel[b][2] += kv * c3;
            }
        }
        // The affine and kernel sums are rounded to float separately and then added, so adding
        // them in double first could change the last digit. The block's points were copied into h
        // beforehand, so out may be the same array as points.
        for (int b = 0; b < size; ++b)
            out[first + b] =
                MTH_3D_FLOAT(static_cast<float>(affine[b][0]) + static_cast<float>(kernel[b][0]),
                             static_cast<float>(affine[b][1]) + static_cast<float>(kernel[b][1]),
                             static_cast<float>(affine[b][2]) + static_cast<float>(kernel[b][2]));
    }
    return true;
}

MTH_MATRIX ToFloat(const MTH_MATRIX& m) {
    MTH_MATRIX f(m.GetNbRows(), m.GetNbCols(), MTH_TYPE_FLOAT);
    // Evaluate tests the result again, so a failed allocation ends there as false.
    if (!f.IsAllocated()) return f;
    for (int i = 0; i < m.GetNbRows(); ++i)
        for (int j = 0; j < m.GetNbCols(); ++j) f.Set(i, j, m.Get(i, j));
    return f;
}

}  // namespace mtc_tps

// Brings GravityShift and the cached control matrix into line with GravityTranslation and the
// floating points. It has to run again after either changes, since InterpolyTPS evaluates against
// the cached matrix.
void MTC_3D_3D::PrepareForInterpolation() {
    if (GravityTranslation == nullptr || ListeFlot_F == nullptr || NbFlot < 0) return;
    GravityShift[0] = GravityTranslation->x;
    GravityShift[1] = GravityTranslation->y;
    GravityShift[2] = GravityTranslation->z;
    InterpolationMatrix =
        std::make_unique<MTH_MATRIX>(mtc_tps::ControlMatrix(ListeFlot_F, NbFlot, GravityShift));
}

void MTC_3D_3D::SetGravityTranslation(MTH_3D_FLOAT t) {
    if (GravityTranslation == nullptr)
        GravityTranslation = std::make_unique<MTH_3D_FLOAT>(t);
    else
        *GravityTranslation = t;
    // The cached rows contain the old shift, so they are rebuilt at once.
    PrepareForInterpolation();
}

// Evaluates the current spline at any points, not only the floating ones. If a part of the spline
// is missing it returns silently and out keeps its content.
void MTC_3D_3D::InterpolyTPS(const MTH_3D_FLOAT* points, int count, MTH_3D_FLOAT* out) {
    if (GravityTranslation == nullptr || InterpolationMatrix == nullptr || C_ICP == nullptr ||
        D_ICP == nullptr)
        return;
    GravityShift[0] = GravityTranslation->x;
    GravityShift[1] = GravityTranslation->y;
    GravityShift[2] = GravityTranslation->z;
    mtc_tps::Evaluate(points, count, out, *InterpolationMatrix, GravityShift, *C_ICP, *D_ICP);
}

// Same evaluation with a control matrix supplied by the caller. It must have as many rows as C_ICP
// and be centred with the current GravityTranslation; the row count is checked, the centring is
// not.
void MTC_3D_3D::InterpolyTPS2(const MTH_3D_FLOAT* points, int count, MTH_3D_FLOAT* out,
                              const MTH_MATRIX* control) {
    if (ListeFlot_F == nullptr || points == nullptr) {
        Std_MessageDialog("Les listes de points sont vides ", mtInformation, "Information");
        return;
    }
    if (GravityTranslation == nullptr || control == nullptr || C_ICP == nullptr || D_ICP == nullptr) return;
    GravityShift[0] = GravityTranslation->x;
    GravityShift[1] = GravityTranslation->y;
    GravityShift[2] = GravityTranslation->z;
    mtc_tps::Evaluate(points, count, out, *control, GravityShift, *C_ICP, *D_ICP);
}

// The cost is the mean distance from each registered point to its nearest reference point:
// distances 1, 2 and 3 give 2. ListeRecale must hold NbFlot points, which is why
// ApplyTPS_ICP_Registration calls this after filling it. An early return keeps the former cost.
void MTC_3D_3D::ComputeCost() {
    if (ListeRecale == nullptr || ListeRef_F == nullptr || NbRef <= 0 || NbFlot <= 0) return;
    double sum = 0.0;
    for (int i = 0; i < NbFlot; ++i) {
        MTH_3D_FLOAT q;
        ClosestPointNOTAffectedPoint(ListeRecale[i], &q);
        sum += ListeRecale[i].Distance(q);
    }
    GeomtriqueRegistrationCost = sum / NbFlot;
}

// Rotates by Rz * Ry * Rx, then translates. Angles are in degrees with rz, rx, ry in slots 2, 3,
// 4, and the translation sits in slots 0, 1 and 5, so params needs at least six values. With
// params[0] = 10, params[2] = 90 and the rest 0, (1, 0, 0) becomes (10, 1, 0).
void MTC_3D_3D::ChangePoint(MTH_3D_DOUBLE p, const double* params, MTH_3D_DOUBLE* out) const {
    if (params == nullptr || out == nullptr) return;
    const double k = std::acos(-1.0) / 180.0;
    const double ca = std::cos(params[3] * k), sa = std::sin(params[3] * k);
    const double cb = std::cos(params[4] * k), sb = std::sin(params[4] * k);
    const double cc = std::cos(params[2] * k), sc = std::sin(params[2] * k);
    const double x = p.x, y = p.y, z = p.z;
    out->Set3DCoord(x * cc * cb + y * (cc * sb * sa - sc * ca) + z * (sc * sa + cc * sb * ca) + params[0],
                    x * sc * cb + y * (cc * ca + sc * sb * sa) + z * (sc * sb * ca - cc * sa) + params[1],
                    -x * sb + y * cb * sa + z * cb * ca + params[5]);
}
