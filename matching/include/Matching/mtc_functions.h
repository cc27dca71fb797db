// The exported free functions of Matching: point pairing and the registrations of volumes by
// points with thin-plate splines.
//
// Conventions: point arrays and volumes are the caller's and are never changed or kept; every
// returned volume is new and belongs to the caller; a null result means nothing was computed.
#pragma once

#include <Maths/mth_point.h>

#include <vector>

// Pairs each point of `second` with a point of `first`: second[i] is carried by the difference of
// the two centroids (single precision) onto the first cloud, then compared with first[0] and
// first[i .. firstCount - 1] (that scan order is kept for ordered contours); the nearest (ties: the
// earlier) is result[i], in the first cloud's coordinates. secondCount points; empty when either
// list is null or empty.
std::vector<MTH_3D_FLOAT> Mtc_Appariate(const MTH_3D_FLOAT* first, int firstCount, const MTH_3D_FLOAT* second,
                                        int secondCount);
