// Thin-plate spline of MTC_3D_3D: the control-point matrix, the evaluation, the residual cost of
// the registered points and the rigid point transform of the class.
#include <Matching/mtc_3d_3d.h>
#include <StdForms/std_dialogs.h>

#include <cmath>

#include "mtc_tps_detail.h"

namespace mtc_tps {

MTH_MATRIX ControlMatrix(const MTH_3D_FLOAT* points, int count, const float g[3]) {
    MTH_MATRIX m(count, 4, MTH_TYPE_FLOAT);
    float* d = m.GetFDataAddress();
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

bool Evaluate(const MTH_3D_FLOAT* points, int count, MTH_3D_FLOAT* out, const MTH_MATRIX& control,
              const float g[3], const MTH_MATRIX& c, const MTH_MATRIX& d) {
    const int n = control.GetNbRows();
    if (count <= 0 || points == nullptr || out == nullptr) return false;
    if (!control.IsAllocated() || control.GetType() != MTH_TYPE_FLOAT || control.GetNbCols() != 4)
        return false;
    if (!c.IsAllocated() || c.GetNbRows() != n || c.GetNbCols() != 4) return false;
    if (!d.IsAllocated() || d.GetNbRows() != 4 || d.GetNbCols() != 4) return false;
    // Coefficients loaded from elsewhere may be doubles: the products run in float.
    const MTH_MATRIX cf = c.GetType() == MTH_TYPE_FLOAT ? MTH_MATRIX() : ToFloat(c);
    const MTH_MATRIX df = d.GetType() == MTH_TYPE_FLOAT ? MTH_MATRIX() : ToFloat(d);
    const MTH_MATRIX& C = c.GetType() == MTH_TYPE_FLOAT ? c : cf;
    const MTH_MATRIX& D = d.GetType() == MTH_TYPE_FLOAT ? d : df;

    MTH_MATRIX P = ControlMatrix(points, count, g);
    MTH_MATRIX K(count, n, MTH_TYPE_FLOAT);
    MTH_MATRIX A(count, 4, MTH_TYPE_FLOAT), B(count, 4, MTH_TYPE_FLOAT);
    if (!P.IsAllocated() || !K.IsAllocated() || !A.IsAllocated() || !B.IsAllocated()) return false;
    const float* p = P.GetFDataAddress();
    const float* l = control.GetFDataAddress();
    float* k = K.GetFDataAddress();
    for (int i = 0; i < count; ++i)
        for (int j = 0; j < n; ++j)
            k[static_cast<size_t>(i) * n + j] =
                Kernel(p + static_cast<size_t>(i) * 4, l + static_cast<size_t>(j) * 4);
    if (n == 0) {
        B.SetZero();
    } else if (!MultipliMatrix(K, C, B)) {
        return false;
    }
    if (!MultipliMatrix(P, D, A)) return false;
    const float* a = A.GetFDataAddress();
    const float* b = B.GetFDataAddress();
    for (int i = 0; i < count; ++i) {
        const size_t r = static_cast<size_t>(i) * 4;
        out[i] = MTH_3D_FLOAT(a[r + 1] + b[r + 1], a[r + 2] + b[r + 2], a[r + 3] + b[r + 3]);
    }
    return true;
}

MTH_MATRIX ToFloat(const MTH_MATRIX& m) {
    MTH_MATRIX f(m.GetNbRows(), m.GetNbCols(), MTH_TYPE_FLOAT);
    if (!f.IsAllocated()) return f;
    for (int i = 0; i < m.GetNbRows(); ++i)
        for (int j = 0; j < m.GetNbCols(); ++j) f.Set(i, j, m.Get(i, j));
    return f;
}

}  // namespace mtc_tps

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
    PrepareForInterpolation();
}

void MTC_3D_3D::InterpolyTPS(const MTH_3D_FLOAT* points, int count, MTH_3D_FLOAT* out) {
    if (GravityTranslation == nullptr || InterpolationMatrix == nullptr || C_ICP == nullptr ||
        D_ICP == nullptr)
        return;
    GravityShift[0] = GravityTranslation->x;
    GravityShift[1] = GravityTranslation->y;
    GravityShift[2] = GravityTranslation->z;
    mtc_tps::Evaluate(points, count, out, *InterpolationMatrix, GravityShift, *C_ICP, *D_ICP);
}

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
