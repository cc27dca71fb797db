// MTH_MATRIX_CHGREF: the rigid transform carrying one point set onto its paired set, by unit
// quaternions over all pairs or from three well-spread pairs refined by Powell minimisation.
#include <Maths/mth_eigen_results.h>
#include <Maths/mth_funct_cost.h>
#include <Maths/mth_matrix_chgref.h>
#include <Maths/mth_random.h>
#include <Maths/mth_statistics.h>
#include <Maths/mth_vector.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

// Random triples tried before a nearly collinear pair of sets is given up.
constexpr int MAX_TRIPLE_DRAWS = 1000;
// The angle at the first point of a triple must lie between 14.48 and 165.52 degrees in both sets.
constexpr double MIN_SPREAD = 0.25;

constexpr double RAD_TO_DEG = 180.0 / 3.141592653589793;

MTH_3D_VECT_DOUBLE UnitVector(const MTH_3D_DOUBLE& from, const MTH_3D_DOUBLE& to) {
    MTH_3D_VECT_DOUBLE v(from, to);
    v.Normalise();
    return v;
}

// |u x v| for the unit vectors from point i0 to i1 and to i2.
double Spread(const MTH_3D_DOUBLE* set, int i0, int i1, int i2) {
    const MTH_3D_VECT_DOUBLE u = UnitVector(set[i0], set[i1]);
    const MTH_3D_VECT_DOUBLE v = UnitVector(set[i0], set[i2]);
    const MTH_3D_VECT_DOUBLE c = u ^ v;
    return std::sqrt(c.GetX() * c.GetX() + c.GetY() * c.GetY() + c.GetZ() * c.GetZ());
}

double Length(const MTH_3D_VECT_DOUBLE& v) {
    return std::sqrt(v * v);
}

// Orthonormal frame (n, u, w) of a triangle as the columns of a 4x4 float matrix. n is the
// triangle's normal oriented by its winding, so that both triangles of a rigid pair get frames that
// correspond; false for a degenerate triangle.
bool TriangleFrame(const MTH_3D_DOUBLE* p, MTH_MATRIX& frame) {
    MTH_3D_VECT_DOUBLE u(p[0], p[2]);
    MTH_3D_VECT_DOUBLE n = MTH_3D_VECT_DOUBLE(p[0], p[1]) ^ u;
    MTH_3D_VECT_DOUBLE w = n ^ u;
    const double ln = Length(n), lu = Length(u), lw = Length(w);
    if (!(ln > 0) || !(lu > 0) || !(lw > 0) || !std::isfinite(ln * lu * lw)) return false;
    const MTH_3D_VECT_DOUBLE axes[3] = {n * (1.0 / ln), u * (1.0 / lu), w * (1.0 / lw)};
    frame = MTH_MATRIX(4, 4, MTH_TYPE_FLOAT);
    if (!frame.IsAllocated()) return false;
    frame.SetZero();
    for (int c = 0; c < 3; ++c) {
        frame.Set(0, c, axes[c].GetX());
        frame.Set(1, c, axes[c].GetY());
        frame.Set(2, c, axes[c].GetZ());
    }
    frame.Set(3, 3, 1.0);
    return true;
}

}  // namespace

bool MTH_MATRIX_CHGREF::ComputeFromSetsByQuaternion() {
    if (ref1 == nullptr || ref2 == nullptr || nbPoints <= 0 || !allocated) return false;
    const size_t n = static_cast<size_t>(nbPoints);
    std::array<std::vector<double>, 3> c1, c2;
    for (int d = 0; d < 3; ++d) {
        c1[d].resize(n);
        c2[d].resize(n);
    }
    for (size_t k = 0; k < n; ++k) {
        c1[0][k] = ref1[k].GetX();
        c1[1][k] = ref1[k].GetY();
        c1[2][k] = ref1[k].GetZ();
        c2[0][k] = ref2[k].GetX();
        c2[1][k] = ref2[k].GetY();
        c2[2][k] = ref2[k].GetZ();
    }
    double* a[3] = {c1[0].data(), c1[1].data(), c1[2].data()};
    double* b[3] = {c2[0].data(), c2[1].data(), c2[2].data()};

    const MTH_MATRIX M = Mth_CovarianceMatrix(a, b, nbPoints, static_cast<short>(3));
    if (!M.IsAllocated()) return false;
    auto m = [&M](int r, int c) { return M.Get(r, c); };
    const double t = M.GetTrace();
    // clang-format off
    const double sym[16] = {
        t,                 m(1, 2) - m(2, 1), m(2, 0) - m(0, 2), m(0, 1) - m(1, 0),
        m(1, 2) - m(2, 1), 2 * m(0, 0) - t,   m(0, 1) + m(1, 0), m(0, 2) + m(2, 0),
        m(2, 0) - m(0, 2), m(0, 1) + m(1, 0), 2 * m(1, 1) - t,   m(1, 2) + m(2, 1),
        m(0, 1) - m(1, 0), m(0, 2) + m(2, 0), m(1, 2) + m(2, 1), 2 * m(2, 2) - t,
    };
    // clang-format on
    MTH_MATRIX N(4, 4, MTH_TYPE_DOUBLE);
    if (!N.IsAllocated()) return false;
    N.SetVector(sym, 16);
    MTH_COMPLEX_ARRAY values, vectors;
    if (!N.RealEigenvalueProblem(values, vectors) || values.Order() != 4 || vectors.Order() != 4)
        return false;

    size_t j = 0;
    for (size_t k = 1; k < 4; ++k)
        if (values(k, k).re > values(j, j).re) j = k;

    double q[4];
    bool real = true;
    for (size_t i = 0; i < 4; ++i) {
        q[i] = vectors(i, j).re;
        if (vectors(i, j).im != 0.0) real = false;
    }
    if (!real) {
        // The routine may hand the eigenvector back times a complex factor; turning it by the phase
        // of its largest component brings it onto the real axis (its real parts alone could vanish).
        size_t big = 0;
        for (size_t i = 1; i < 4; ++i)
            if (vectors(i, j).module() > vectors(big, j).module()) big = i;
        const MTH_COMPLEX pivot = vectors(big, j);
        const double mod = pivot.module();
        if (!(mod > 0)) return false;
        const MTH_COMPLEX turn(pivot.re / mod, -pivot.im / mod);
        for (size_t i = 0; i < 4; ++i) q[i] = (vectors(i, j) * turn).re;
    }
    if (q[0] < 0)
        for (double& v : q) v = -v;
    const double norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (!(norm > 0) || !std::isfinite(norm)) return false;

    for (int i = 0; i < 4; ++i) quaternion[i] = q[i] / norm;
    ComputeFromQuaternion();
    double m1[3], m2[3];
    Mth_MeanVector(a, nbPoints, static_cast<short>(3), m1);
    Mth_MeanVector(b, nbPoints, static_cast<short>(3), m2);
    for (int r = 0; r < 3; ++r)
        translation[r] = m2[r] - (Get(r, 0) * m1[0] + Get(r, 1) * m1[1] + Get(r, 2) * m1[2]);
    ExtractAngles();
    for (int r = 0; r < 3; ++r) Set(r, 3, translation[r]);
    computed = true;
    return true;
}

bool MTH_MATRIX_CHGREF::Initialise(const MTH_3D_DOUBLE* p1, const MTH_3D_DOUBLE* p2) {
    if (p1 == nullptr || p2 == nullptr || !allocated) return false;
    MTH_MATRIX A, B;
    if (!TriangleFrame(p1, A) || !TriangleFrame(p2, B)) return false;
    const MTH_MATRIX inverseA = A.Inverse();
    if (!inverseA.IsAllocated()) return false;
    const MTH_MATRIX R = B * inverseA;
    if (!R.IsAllocated()) return false;

    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) Set(r, c, R.Get(r, c));
        Set(r, 3, 0.0);
    }
    Set(3, 0, 0.0);
    Set(3, 1, 0.0);
    Set(3, 2, 0.0);
    Set(3, 3, 1.0);
    long double sum[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        const double p[3] = {p1[i].GetX(), p1[i].GetY(), p1[i].GetZ()};
        const double q[3] = {p2[i].GetX(), p2[i].GetY(), p2[i].GetZ()};
        for (int r = 0; r < 3; ++r) sum[r] += q[r] - (Get(r, 0) * p[0] + Get(r, 1) * p[1] + Get(r, 2) * p[2]);
    }
    for (int r = 0; r < 3; ++r) Set(r, 3, static_cast<double>(sum[r] * (1.0L / 3.0L)));
    // The matrix no longer matches the parameters; only an estimate marks it usable.
    computed = false;
    return true;
}

bool MTH_MATRIX_CHGREF::Optimise() {
    if (ref1 == nullptr || ref2 == nullptr || nbPoints <= 0 || !allocated) return false;
    // Start from the rigid transform in the matrix: angles in degrees as SetRotation reads them
    // (about z, y, x; the whole circle for z and x), then the translation column.
    double start[6];
    start[1] = -std::asin(std::clamp(Get(2, 0), -1.0, 1.0)) * RAD_TO_DEG;
    start[0] = std::atan2(Get(1, 0), Get(0, 0)) * RAD_TO_DEG;
    start[2] = std::atan2(Get(2, 1), Get(2, 2)) * RAD_TO_DEG;
    for (int r = 0; r < 3; ++r) start[3 + r] = Get(r, 3);

    MTH_FUNCT_CHGREF_PARAM cost(start, nbPoints, ref1, ref2);
    cost.Evaluate();
    const double startCost = cost.GetValue();
    short iterations = 0;
    // A start that is already the optimum (exact pairs) cannot be lowered: it stands as the result.
    // Only a refinement that ends above it, or not a number, fails.
    if (!cost.ComputeOptimumPowell(nullptr, 100, 1e-5, &iterations, true) && !(cost.GetValue() <= startCost))
        return false;

    const double* p = cost.GetParameters();
    FormRotationMatrix(p[0], p[1], p[2], this);
    for (int r = 0; r < 3; ++r) Set(r, 3, p[3 + r]);
    return true;
}

bool MTH_MATRIX_CHGREF::ComputeByGeometricMethod() {
    if (ref1 == nullptr || ref2 == nullptr || nbPoints < 3) return false;
    short idx[3] = {0, 1, 2};
    if (nbPoints > 3) {
        // The draw works on short indices: a larger set is sampled among its first 32767 pairs.
        const short range = static_cast<short>(std::min(nbPoints, 32767));
        bool accepted = false;
        for (int draw = 0; draw < MAX_TRIPLE_DRAWS && !accepted; ++draw) {
            if (!Mth_Random_SelectAleat(3, range, idx)) return false;
            const double s1 = Spread(ref1, idx[0], idx[1], idx[2]);
            const double s2 = Spread(ref2, idx[0], idx[1], idx[2]);
            accepted = s1 >= MIN_SPREAD && s2 >= MIN_SPREAD;
        }
        if (!accepted) return false;
    }
    const MTH_3D_DOUBLE p1[3] = {ref1[idx[0]], ref1[idx[1]], ref1[idx[2]]};
    const MTH_3D_DOUBLE p2[3] = {ref2[idx[0]], ref2[idx[1]], ref2[idx[2]]};
    if (!Initialise(p1, p2)) return false;
    if (!Optimise()) return false;
    ExtractAngles();
    for (int r = 0; r < 3; ++r) translation[r] = Get(r, 3);
    computed = true;
    return true;
}
