// Plane, line and slice-orientation geometry.
#include <Maths/mth_geometry.h>
#include <Maths/mth_matrix.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

// Works out plane and line geometry on 3D points and turns a slice normal into the plane names and
// whole-degree angles of an MRI orientation. The helpers in the unnamed namespace do the vector
// arithmetic and the angle classification. For a slice, a normal goes through one of the
// Mth_3D_CalculParamCoupe functions, which yields two codes and two angles. Mth_3D_Trans_Cod_IRM
// turns these into an Orient_Coupe_Irm, and Mth_3D_CalculShiftmean then reads the plane name
// stored there, so it has to run last. The projection, fitting and line functions stand alone and
// report failure through their return value.
struct V3 {
    double x, y, z;
};

V3 Of(const MTH_3D_DOUBLE& p) {
    return {p.GetX(), p.GetY(), p.GetZ()};
}
V3 Sub(const V3& a, const V3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
double Dot(const V3& a, const V3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
V3 Cross(const V3& a, const V3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

V3 Row(const double r[3]) {
    return {r[0], r[1], r[2]};
}

constexpr double kPi = 3.14159265358979323846;

// Angle in degrees of a direction (g, h) of a coordinate plane, in [-180, 180]; the quadrant rules
// are applied in turn, a later one overriding, so the boundaries land where the slice codes expect.
double PlaneAngle(double g, double h) {
    const double gc = std::clamp(g, -1.0, 1.0);  // rounding must not push acos out of its domain
    double theta = 0.0;
    if (g >= 0 && h >= 0) theta = std::acos(gc) * 180.0 / kPi;
    if (g <= 0 && h >= 0) theta = 180.0 - std::acos(-gc) * 180.0 / kPi;
    if (g >= 0 && h <= 0) theta = -std::acos(gc) * 180.0 / kPi;
    // The direction (-1, 0) meets two rules, the second giving 180 and this one -180, so -180 is
    // what stands.
    if (g <= 0 && h <= 0) theta = std::acos(-gc) * 180.0 / kPi - 180.0;
    return theta;
}

// The angle folded into [0, 180).
double FoldAngle(double theta) {
    double phi = theta;
    // Adds a quarter turn and reduces to half a turn, so opposite directions agree: 45 and -135
    // both give 135. The tests read theta and not phi, so one rule's result cannot set off the
    // next.
    if (theta >= 0 && theta <= 90) phi = theta + 90;
    if (theta > 90 && theta <= 180) phi = theta - 90;
    if (theta >= -90 && theta <= 0) phi = theta + 90;
    if (theta >= -180 && theta < -90) phi = theta + 270;
    if (phi == 180) phi = 0;
    return phi;
}

// Direction cosines of (a, b) in a coordinate plane, (1, 0) for the null direction.
void Cosines(double a, double b, double* g, double* h) {
    const double n = std::sqrt(a * a + b * b);
    // The null direction has no length to divide by; (1, 0) gives it angle 0, which FoldAngle
    // turns into 90.
    if (a == 0 && b == 0) {
        *g = 1.0;
        *h = 0.0;
    } else {
        *g = a / n;
        *h = b / n;
    }
}

// Nearest whole number, halves away from zero, held in a short (saturating, NaN gives 0).
short Nearest(double x) {
    // Adding half and truncating rounds both signs alike: 2.5 gives 3 and -2.5 gives -3. The clamp
    // further down must precede the cast, since converting an out-of-range double to short is
    // undefined.
    double r = x >= 0 ? std::trunc(x + 0.5) : std::trunc(x - 0.5);
    if (std::isnan(r)) return 0;
    r = std::clamp(r, static_cast<double>(SHRT_MIN), static_cast<double>(SHRT_MAX));
    return static_cast<short>(r);
}

// The main plane, the plane it tilts towards, and the remaining one, which only a double oblique
// needs; codes 4 to 6 leave it blank.
struct CodePlanes {
    const char* main;
    const char* tilt;
    const char* third;
};

// Planes of orientation codes 1..6.
const CodePlanes kCodes[6] = {{"AXI", "SAG", "COR"}, {"SAG", "AXI", "COR"}, {"COR", "SAG", "AXI"},
                              {"SAG", "COR", " "},   {"AXI", "COR", " "},   {"COR", "AXI", " "}};

void SetCode(char dst[4], const char* text) {
    // Clearing all four bytes first keeps the copied text, cut to three characters, terminated.
    std::memset(dst, 0, 4);
    std::memcpy(dst, text, std::min<size_t>(std::strlen(text), 3));
}

void CalculParamWith(double x, double y, double z, short* code1, short* code2, double* angle1,
                     double* angle2) {
    // The three coordinate planes are (x, z), (x, y) and (z, y), in that order, and the index i
    // below refers to them throughout.
    double g[3], h[3];
    Cosines(x, z, &g[0], &h[0]);
    Cosines(x, y, &g[1], &h[1]);
    Cosines(z, y, &g[2], &h[2]);
    double phi[3];
    for (int i = 0; i < 3; ++i) phi[i] = FoldAngle(PlaneAngle(g[i], h[i]));

    // Classification: codes and signed obliquities per coordinate plane.
    static const short kLow[3] = {1, 3, 6};
    static const short kMid[3] = {2, 4, 5};
    short k[3];
    double alpha[3];
    for (int i = 0; i < 3; ++i) {
        const double p = phi[i];
        // An angle below 45 or from 135 up means the plane's second coordinate dominates, and the
        // middle band means the first does. Alpha is the signed distance to the nearest axis,
        // within 45 degrees: in plane 0 an angle of 150 gives code 1 and alpha 30.
        if (p < 45) {
            k[i] = kLow[i];
            alpha[i] = (i == 1) ? p : -p;
        } else if (p < 135) {
            k[i] = kMid[i];
            alpha[i] = (i == 1) ? 90 - p : p - 90;
        } else {
            k[i] = kLow[i];
            alpha[i] = (i == 1) ? p - 180 : 180 - p;
        }
    }

    short c1 = 0, c2 = 0;
    double a1 = 0.0, a2 = 0.0;
    // Each pair of codes singles out the dominant component of the normal: z for 1 and 5, x for 2
    // and 4, y for 3 and 6.
    if (k[0] == 1 && k[2] == 5) {
        c1 = 1, c2 = 5, a1 = alpha[0], a2 = alpha[2];
    }
    if (k[0] == 2 && k[1] == 4) {
        c1 = 2, c2 = 4, a1 = alpha[0], a2 = alpha[1];
    }
    if (k[1] == 3 && k[2] == 6) {
        c1 = 3, c2 = 6, a1 = alpha[1], a2 = alpha[2];
    }
    // With two obliquities at zero the slice is tilted in one plane only, so that plane supplies
    // the code and the single angle. For the normal (0, 0.5, 0.866) this replaces code 1 by code 5
    // with an angle of about 30.
    if (alpha[0] == 0 && alpha[1] == 0) {
        c1 = k[2], a1 = alpha[2], a2 = 0;
    }
    if (alpha[0] == 0 && alpha[2] == 0) {
        c1 = k[1], a1 = alpha[1], a2 = 0;
    }
    if (alpha[1] == 0 && alpha[2] == 0) {
        c1 = k[0], a1 = alpha[0], a2 = 0;
    }
    // For a normal along an axis the three tests above all fire and leave k[0], which is 2 for the
    // y axis, so the folded angles decide again and give 6. A null normal folds to 90 three times
    // and gets code 2, like the x axis.
    if (alpha[0] == 0 && alpha[1] == 0 && alpha[2] == 0) {
        if (phi[0] == 90 && phi[1] == 90 && phi[2] == 90) c1 = 2;
        if (phi[0] == 90 && phi[1] == 0 && phi[2] == 0) c1 = 6;
        if (phi[0] == 0 && phi[1] == 90 && phi[2] == 90) c1 = 1;
    }
    *code1 = c1;
    *code2 = c2;
    *angle1 = a1;
    *angle2 = a2;
}

}  // namespace

// Solves the normal equations for the foot p0 + s u + t v, where u and v are the plane's two edges
// from its first point. Returns -1 and leaves the result alone if the three points are collinear.
int Mth_3D_PointProjectionOnPlan(const MTH_3D_DOUBLE* plane, MTH_3D_DOUBLE q, MTH_3D_DOUBLE* result) {
    const V3 p0 = Of(plane[0]);
    const V3 u = Sub(Of(plane[1]), p0);
    const V3 v = Sub(Of(plane[2]), p0);
    const V3 w = Sub(Of(q), p0);
    const double a = -Dot(u, u);
    const double b = -Dot(u, v);
    const double c = Dot(u, w);
    const double d = -Dot(v, v);
    const double e = Dot(v, w);
    const double det = b * b - a * d;
    if (det == 0) return -1;
    // With u = (2, 0, 0), v = (0, 1, 0) and w = (1, 3, 5), det is -4, t is 3 and s is 0.5, so the
    // foot lies at (1, 3, 0) from p0.
    const double t = (a * e - b * c) / det;
    if (a == 0) return -1;
    const double s = -(t * b + c) / a;
    result->Set3DCoord(p0.x + s * u.x + t * v.x, p0.y + s * u.y + t * v.y, p0.z + s * u.z + t * v.z);
    return 0;
}

// Takes four points: the first three fix the normal and its sense, the fourth is measured against
// q. The result is the full distance between those two points, not its component along the normal,
// which only supplies the sign. A collinear triple gives a null normal and hence a positive sign.
double Mth_3D_PointDiffToNormal(const MTH_3D_DOUBLE* pts, MTH_3D_DOUBLE q) {
    const V3 p0 = Of(pts[0]);
    V3 n = Cross(Sub(Of(pts[1]), p0), Sub(Of(pts[2]), p0));
    const double len = std::sqrt(Dot(n, n));
    if (len != 0) n = {n.x / len, n.y / len, n.z / len};
    const V3 d = Sub(Of(pts[3]), Of(q));
    const double dist = std::sqrt(Dot(d, d));
    return Dot(d, n) < 0 ? -dist : dist;
}

int Mth_3D_PointProjectionOnSegment(const MTH_3D_DOUBLE* seg, const MTH_3D_DOUBLE* q, MTH_3D_DOUBLE* result,
                                    double* t) {
    *t = 0;
    const V3 s0 = Of(seg[0]);
    const V3 w = Sub(Of(seg[1]), s0);
    const double len2 = Dot(w, w);
    if (len2 == 0) return -1;
    // The parameter is not limited to [0, 1], so the foot may fall beyond the ends: for (0, 0, 0)
    // to (2, 0, 0) and the point (3, 1, 0) it is 1.5.
    const double k = Dot(Sub(Of(*q), s0), w) / len2;
    result->Set3DCoord(s0.x + k * w.x, s0.y + k * w.y, s0.z + k * w.z);
    *t = k;
    return 0;
}

// Fits c0 x + c1 y + c2 z = -1 by least squares, so the constant term is fixed at 1 and the plane
// z = 2 comes out as (0, 0, -0.5, 1). Returns 1 on success and 0 on failure, unlike the
// projections above, and writes coeffs only on success.
int Mth_3D_CalculCoeffPlan(const MTH_3D_DOUBLE* pts, short n, double* coeffs) {
    if (pts == nullptr || coeffs == nullptr || n < 3) return 0;
    MTH_MATRIX a(n, 3, 0);
    MTH_MATRIX b(n, 1, 0);
    if (!a.IsAllocated() || !b.IsAllocated()) return 0;
    for (int i = 0; i < n; ++i) {
        a.Set(i, 0, pts[i].GetX());
        a.Set(i, 1, pts[i].GetY());
        a.Set(i, 2, pts[i].GetZ());
        b.Set(i, 0, -1.0);
    }
    const MTH_MATRIX x = a.SolveLinearSystemBySVD(b);
    if (!x.IsAllocated() || x.GetNbRows() != 3 || x.GetNbCols() != 1) return 0;
    const double c0 = x.Get(0, 0), c1 = x.Get(1, 0), c2 = x.Get(2, 0);
    // A singular system (points all at the origin, or a failed solve) leaves 0 x + 0 y + 0 z + 1 = 0,
    // which is no plane: report failure rather than hand it out.
    if (!std::isfinite(c0) || !std::isfinite(c1) || !std::isfinite(c2)) return 0;
    if (c0 == 0 && c1 == 0 && c2 == 0) return 0;
    coeffs[0] = c0;
    coeffs[1] = c1;
    coeffs[2] = c2;
    coeffs[3] = 1.0;
    return 1;
}

// Finds the points where the two infinite lines come closest, with mu as their positions along a
// and b; neither is limited to [0, 1]. Returns -1 before writing anything if the lines are
// parallel or one has no length.
short Mth_3D_ShortSegmentBetweenLines(const double a[2][3], const double b[2][3], double s[2][3],
                                      double* mu) {
    const V3 a0 = Row(a[0]);
    const V3 b0 = Row(b[0]);
    const V3 dA = Sub(Row(a[1]), a0);
    const V3 dB = Sub(Row(b[1]), b0);
    const V3 w = Sub(b0, a0);
    const double d1 = Dot(dA, w);
    const double d2 = Dot(dA, dB);
    const double d3 = Dot(dA, dA);
    if (d3 == 0) return -1;
    const double den = Dot(dB, dB) - d2 * d2 / d3;
    if (den == 0) return -1;
    // For a along x from the origin to (1, 0, 0) and b from (2, -1, 3) to (2, 1, 3), mu[1] is 0.5
    // and mu[0] is 2, giving (2, 0, 0) and (2, 0, 3). mu[1] has to come first because mu[0] is
    // computed from it.
    mu[1] = (d2 * d1 / d3 - Dot(dB, w)) / den;
    mu[0] = (d2 * mu[1] + d1) / d3;
    s[0][0] = a0.x + mu[0] * dA.x;
    s[0][1] = a0.y + mu[0] * dA.y;
    s[0][2] = a0.z + mu[0] * dA.z;
    s[1][0] = b0.x + mu[1] * dB.x;
    s[1][1] = b0.y + mu[1] * dB.y;
    s[1][2] = b0.z + mu[1] * dB.z;
    return 0;
}

double Mth_3D_LinesIntersection(const double a[2][3], const double b[2][3], double* p) {
    double s[2][3];
    double mu[2];
    // A real gap cannot be negative, so -1 marks parallel lines, and p is then left unset.
    if (Mth_3D_ShortSegmentBetweenLines(a, b, s, mu) != 0) return -1.0;
    for (int i = 0; i < 3; ++i) p[i] = (s[0][i] + s[1][i]) / 2;
    const V3 gap = Sub(Row(s[0]), Row(s[1]));
    return std::sqrt(Dot(gap, gap));
}

void Mth_3D_CalculParamCoupePerp(const MTH_3D_VECT_DOUBLE* normal, short* code1, short* code2, double* angle1,
                                 double* angle2) {
    CalculParamWith(normal->GetX(), normal->GetY(), normal->GetZ(), code1, code2, angle1, angle2);
}

void Mth_3D_CalculParamCoupeVert(const MTH_3D_VECT_DOUBLE* normal, short* code1, short* code2, double* angle1,
                                 double* angle2) {
    const MTH_3D_VECT_DOUBLE turned(-normal->GetZ(), 0.0, -normal->GetX());
    Mth_3D_CalculParamCoupePerp(&turned, code1, code2, angle1, angle2);
}

void Mth_3D_CalculParamCoupeObliq(const MTH_3D_VECT_DOUBLE* normal, short* code1, short* code2,
                                  double* angle1, double* angle2) {
    // A quarter turn about z of the normal's x and y part, with z dropped: the normal (1, 0, 0)
    // becomes (0, 1, 0) and gets code 6.
    const MTH_3D_VECT_DOUBLE turned(-normal->GetY(), normal->GetX(), 0.0);
    Mth_3D_CalculParamCoupePerp(&turned, code1, code2, angle1, angle2);
}

void Mth_3D_Trans_Cod_IRM(short code1, short code2, double angle1, double angle2, Orient_Coupe_Irm* o) {
    // Rounding comes before the tests, so an obliquity under half a degree counts as none.
    const short n1 = Nearest(angle1);
    const short n2 = Nearest(angle2);
    // With no first angle the second code and angle describe the slice: codes 1 and 5 with angles
    // 0.3 and 20 give AXI towards COR at 20. A code outside 1 to 6 leaves plane1, plane2 and
    // angle1 as they were.
    if (n1 == 0) {
        o->orientationType = 1;
        o->angle2 = 0;
        SetCode(o->plane3, " ");
        if (code2 >= 1 && code2 <= 6) {
            SetCode(o->plane1, kCodes[code2 - 1].main);
            SetCode(o->plane2, kCodes[code2 - 1].tilt);
            o->angle1 = n2;
        }
    }
    if (n2 == 0) {
        o->orientationType = 1;
        o->angle2 = 0;
        SetCode(o->plane3, " ");
        if (code1 >= 1 && code1 <= 6) {
            SetCode(o->plane1, kCodes[code1 - 1].main);
            SetCode(o->plane2, kCodes[code1 - 1].tilt);
            o->angle1 = n1;
        }
    }
    if (n1 != 0 && n2 != 0) {
        o->orientationType = 2;
        if (code1 >= 1 && code1 <= 3) {
            SetCode(o->plane1, kCodes[code1 - 1].main);
            SetCode(o->plane2, kCodes[code1 - 1].tilt);
            SetCode(o->plane3, kCodes[code1 - 1].third);
            o->angle1 = n1;
            o->angle2 = n2;
        }
    }
    // Has to follow the single-angle blocks, which have both run in this case and filled in a tilt
    // plane that is blanked here.
    if (n1 == 0 && n2 == 0) {
        o->orientationType = 0;
        o->angle1 = 0;
        o->angle2 = 0;
        SetCode(o->plane2, " ");
        SetCode(o->plane3, " ");
        if (code1 == 2 || code1 == 4) SetCode(o->plane1, "SAG");
        if (code1 == 1 || code1 == 5) SetCode(o->plane1, "AXI");
        if (code1 == 3 || code1 == 6) SetCode(o->plane1, "COR");
    }
}

void Mth_3D_CalculShiftmean(MTH_3D_DOUBLE a, MTH_3D_DOUBLE b, Orient_Coupe_Irm* o) {
    const double mx = (a.GetX() + b.GetX()) / 2;
    const double my = (a.GetY() + b.GetY()) / 2;
    const double mz = (a.GetZ() + b.GetZ()) / 2;
    // The shift is the midpoint's coordinate across the main plane. Comparing four characters
    // includes the terminator, so only the exact name matches; any other leaves shiftMean
    // unchanged.
    if (std::strncmp(o->plane1, "SAG", 4) == 0) o->shiftMean = mx;
    if (std::strncmp(o->plane1, "COR", 4) == 0) o->shiftMean = my;
    if (std::strncmp(o->plane1, "AXI", 4) == 0) o->shiftMean = mz;
}
