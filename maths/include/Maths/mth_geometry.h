// Plane, line and slice-orientation geometry in patient space: projections of a point on a plane or
// a line, the signed distance to a plane, the least-squares plane through points, the closest points
// of two lines, and the description of an MRI slice's orientation from its normal.
#pragma once

#include <Maths/mth_point.h>
#include <Maths/mth_vector.h>

// Orientation of an MRI slice: the anatomical plane it is closest to and how far it is tilted.
// Orientation codes 1..6 shared by Mth_3D_CalculParamCoupePerp and Mth_3D_Trans_Cod_IRM:
//   1 AXI tilted towards SAG (third COR)   4 SAG tilted towards COR
//   2 SAG tilted towards AXI (third COR)   5 AXI tilted towards COR
//   3 COR tilted towards SAG (third AXI)   6 COR tilted towards AXI
struct Orient_Coupe_Irm {
    short orientationType;  // 0 pure plane, 1 single oblique, 2 double oblique
    char plane1[4];         // main plane: "SAG", "AXI" or "COR"
    char plane2[4];         // plane the slice is tilted towards, or " "
    char plane3[4];         // third plane of a double obliquity, or " "
    short angle1;           // first obliquity, whole degrees
    short angle2;           // second obliquity, whole degrees
    double shiftMean;       // midpoint coordinate along the main plane's axis
};

// Orthogonal projection of q on the plane through plane[0..2]. Returns 0, or -1 when the three
// points do not span a plane (result untouched).
int Mth_3D_PointProjectionOnPlan(const MTH_3D_DOUBLE* plane, MTH_3D_DOUBLE q, MTH_3D_DOUBLE* result);

// Signed distance between pts[3] and q, positive when pts[3] - q points along the normal
// (pts[1] - pts[0]) x (pts[2] - pts[0]).
double Mth_3D_PointDiffToNormal(const MTH_3D_DOUBLE* pts, MTH_3D_DOUBLE q);

// Projection of q on the line through seg[0] and seg[1]: result = seg[0] + t (seg[1] - seg[0]),
// t not clamped to the segment. Returns 0, or -1 when the two points coincide (*t = 0).
int Mth_3D_PointProjectionOnSegment(const MTH_3D_DOUBLE* seg, const MTH_3D_DOUBLE* q, MTH_3D_DOUBLE* result,
                                    double* t);

// Least-squares plane a x + b y + c z + 1 = 0 through n points: coeffs = (a, b, c, 1). Returns 1 when
// the plane was computed, 0 for fewer than 3 points or when the least-squares system has no solution.
int Mth_3D_CalculCoeffPlan(const MTH_3D_DOUBLE* pts, short n, double* coeffs);

// Closest points of line A (through a[0], a[1]) and line B (through b[0], b[1]): s[0] = a[0] + mu[0] dA
// on A, s[1] = b[0] + mu[1] dB on B. Returns 0, or -1 for a degenerate or parallel pair.
short Mth_3D_ShortSegmentBetweenLines(const double a[2][3], const double b[2][3], double s[2][3], double* mu);

// Midpoint p of the shortest segment between two lines; returns its length (0 when the lines meet), or
// -1.0 for a degenerate or parallel pair (p untouched).
double Mth_3D_LinesIntersection(const double a[2][3], const double b[2][3], double* p);

// Orientation codes and obliquity angles (degrees) of a slice from its normal.
void Mth_3D_CalculParamCoupePerp(const MTH_3D_VECT_DOUBLE* normal, short* code1, short* code2, double* angle1,
                                 double* angle2);
// The same for the normal (-n.z, 0, -n.x).
void Mth_3D_CalculParamCoupeVert(const MTH_3D_VECT_DOUBLE* normal, short* code1, short* code2, double* angle1,
                                 double* angle2);
// The same for the normal (-n.y, n.x, 0).
void Mth_3D_CalculParamCoupeObliq(const MTH_3D_VECT_DOUBLE* normal, short* code1, short* code2,
                                  double* angle1, double* angle2);

// Fills the orientation record from two orientation codes and two angles in degrees.
void Mth_3D_Trans_Cod_IRM(short code1, short code2, double angle1, double angle2, Orient_Coupe_Irm* o);

// shiftMean = the coordinate of (a + b) / 2 along the axis of o's main plane (x for "SAG", y for "COR",
// z for "AXI"); another main plane leaves it unchanged.
void Mth_3D_CalculShiftmean(MTH_3D_DOUBLE a, MTH_3D_DOUBLE b, Orient_Coupe_Irm* o);
