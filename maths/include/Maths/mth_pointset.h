// Point-set distances and helpers over sets of 3D points: Hausdorff distances, the nearest-point
// distance from a point to a set, a rigid transform applied to a set, and list comparators that order
// points by one coordinate.
#pragma once

#include <Maths/mth_point.h>

#include <vector>

// Failure value of the distances: a missing or empty set has no distance.
constexpr double MTH_NO_DISTANCE = -1.0;

// Smallest distance from p to a point of the set; MTH_NO_DISTANCE for an empty or missing set.
double Mth_PointToSetDistance(MTH_3D_DOUBLE p, const MTH_3D_DOUBLE* set, int n);
double Mth_PointToSetDistance(MTH_3D_DOUBLE p, const std::vector<MTH_3D_DOUBLE>* set);

// Largest, over the points of a, of their distance to the set b; MTH_NO_DISTANCE when either set is
// empty or missing.
double Mth_DirectedHausdorffDistance(const MTH_3D_DOUBLE* a, const MTH_3D_DOUBLE* b, int na, int nb);
double Mth_DirectedHausdorffDistance(const std::vector<MTH_3D_DOUBLE>* a,
                                     const std::vector<MTH_3D_DOUBLE>* b);

// The larger of the two directed distances; MTH_NO_DISTANCE when either set is empty or missing.
// Costs na x nb point distances.
double Mth_Hausdorff_Distance(const MTH_3D_DOUBLE* a, const MTH_3D_DOUBLE* b, int na, int nb);
double Mth_Hausdorff_Distance(const std::vector<MTH_3D_DOUBLE>* a, const std::vector<MTH_3D_DOUBLE>* b);

// The n points of set moved by the rigid transform of three angles (degrees, about z, y then x as
// FormRotationMatrix reads them) and a translation. The input is not changed; an empty result for a
// missing set or arguments.
std::vector<MTH_3D_DOUBLE> Mth_ApplyTransformationToSet(const MTH_3D_DOUBLE* set, int n,
                                                        const double* rotation, const double* translation);

// List comparators over two MTH_3D_DOUBLE*: (a - b) of one coordinate scaled by 1000 and truncated,
// so coordinates closer than 0.001 compare equal. That tolerance makes the order non-transitive; sort
// with it only through a stable merge (not std::sort, which needs a strict weak order). Results
// saturate at the int range.
int Mth_SortXCroissant(const void* a, const void* b);
int Mth_SortYCroissant(const void* a, const void* b);
int Mth_SortZCroissant(const void* a, const void* b);

// Distance between the two points scaled by 1000 and truncated; never negative, so it orders nothing.
int Mth_SortDist(const void* a, const void* b);
