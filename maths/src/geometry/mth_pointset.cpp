// Point-set distances and helpers.
#include <Maths/mth_matrix_chgref.h>
#include <Maths/mth_pointset.h>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Reads set[0] before the loop, so n must be at least 1; the public functions ensure this with
// Usable. The scan keeps the smallest distance seen.
double ToSet(const MTH_3D_DOUBLE& p, const MTH_3D_DOUBLE* set, size_t n) {
    double best = p.Distance(set[0]);
    for (size_t i = 1; i < n; ++i) {
        const double d = p.Distance(set[i]);
        if (d < best) best = d;
    }
    return best;
}

// Takes, for each point of a, the distance to its nearest point of b and keeps the largest, at the
// cost of na * nb distances. The result depends on direction: on one axis, a = {0} and b = {0, 10}
// give 0 from a to b but 10 from b to a.
double Directed(const MTH_3D_DOUBLE* a, size_t na, const MTH_3D_DOUBLE* b, size_t nb) {
    double worst = ToSet(a[0], b, nb);
    for (size_t i = 1; i < na; ++i) {
        const double d = ToSet(a[i], b, nb);
        if (d > worst) worst = d;
    }
    return worst;
}

// The signed count is tested here because the callers then cast it to size_t, where a negative n
// would become a huge length.
bool Usable(const MTH_3D_DOUBLE* set, int n) {
    return set != nullptr && n > 0;
}
bool Usable(const std::vector<MTH_3D_DOUBLE>* set) {
    return set != nullptr && !set->empty();
}

// Scaled difference truncated toward zero, saturated to the int range (NaN compares equal).
int Scaled(double d) {
    // The factor 1000 lets differences below 1 survive truncation: 0.0025 gives 2, while 0.0004
    // gives 0 and counts as equal.
    const double v = std::trunc(d * 1000.0);
    if (std::isnan(v)) return 0;
    // Clamping comes before the cast because converting a double outside the int range is
    // undefined behaviour.
    return static_cast<int>(std::clamp(v, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

// The cast is unchecked, so the arrays being sorted must hold MTH_3D_DOUBLE elements themselves,
// not pointers to them.
const MTH_3D_DOUBLE& P(const void* p) {
    return *static_cast<const MTH_3D_DOUBLE*>(p);
}

}  // namespace

// A null or empty set yields MTH_NO_DISTANCE, which callers must test for before using the result
// as a length.
double Mth_PointToSetDistance(MTH_3D_DOUBLE p, const MTH_3D_DOUBLE* set, int n) {
    if (!Usable(set, n)) return MTH_NO_DISTANCE;
    return ToSet(p, set, static_cast<size_t>(n));
}

double Mth_PointToSetDistance(MTH_3D_DOUBLE p, const std::vector<MTH_3D_DOUBLE>* set) {
    if (!Usable(set)) return MTH_NO_DISTANCE;
    return ToSet(p, set->data(), set->size());
}

double Mth_DirectedHausdorffDistance(const MTH_3D_DOUBLE* a, const MTH_3D_DOUBLE* b, int na, int nb) {
    if (!Usable(a, na) || !Usable(b, nb)) return MTH_NO_DISTANCE;
    return Directed(a, static_cast<size_t>(na), b, static_cast<size_t>(nb));
}

double Mth_DirectedHausdorffDistance(const std::vector<MTH_3D_DOUBLE>* a,
                                     const std::vector<MTH_3D_DOUBLE>* b) {
    if (!Usable(a) || !Usable(b)) return MTH_NO_DISTANCE;
    return Directed(a->data(), a->size(), b->data(), b->size());
}

double Mth_Hausdorff_Distance(const MTH_3D_DOUBLE* a, const MTH_3D_DOUBLE* b, int na, int nb) {
    if (!Usable(a, na) || !Usable(b, nb)) return MTH_NO_DISTANCE;
    // Both directions are needed, since either set may have a point far from the other; the larger
    // one makes the result symmetric in a and b.
    const double ab = Directed(a, static_cast<size_t>(na), b, static_cast<size_t>(nb));
    const double ba = Directed(b, static_cast<size_t>(nb), a, static_cast<size_t>(na));
    return std::max(ab, ba);
}

double Mth_Hausdorff_Distance(const std::vector<MTH_3D_DOUBLE>* a, const std::vector<MTH_3D_DOUBLE>* b) {
    if (!Usable(a) || !Usable(b)) return MTH_NO_DISTANCE;
    const double ab = Directed(a->data(), a->size(), b->data(), b->size());
    const double ba = Directed(b->data(), b->size(), a->data(), a->size());
    return std::max(ab, ba);
}

std::vector<MTH_3D_DOUBLE> Mth_ApplyTransformationToSet(const MTH_3D_DOUBLE* set, int n,
                                                        const double* rotation, const double* translation) {
    std::vector<MTH_3D_DOUBLE> moved;
    // An empty result stands for unusable arguments as well as for a transform that failed.
    if (set == nullptr || n <= 0 || rotation == nullptr || translation == nullptr) return moved;
    MTH_MATRIX_CHGREF transform(rotation, translation);
    if (!transform.IsAllocated()) return moved;
    transform.ComputeFromRotTrans();
    // Sized up front so that each &moved[i] is an existing element to write to. One failed point
    // discards the whole result, so no partly moved set is returned.
    moved.resize(static_cast<size_t>(n));
    for (size_t i = 0; i < moved.size(); ++i)
        if (!transform.ChangeRef(set[i], &moved[i])) return {};
    return moved;
}

// Comparator in the form qsort expects: negative, zero or positive. An x of 2.5 against 2.0 gives
// 500, placing a after b.
int Mth_SortXCroissant(const void* a, const void* b) {
    return Scaled(P(a).GetX() - P(b).GetX());
}
int Mth_SortYCroissant(const void* a, const void* b) {
    return Scaled(P(a).GetY() - P(b).GetY());
}
int Mth_SortZCroissant(const void* a, const void* b) {
    return Scaled(P(a).GetZ() - P(b).GetZ());
}
int Mth_SortDist(const void* a, const void* b) {
    return Scaled(P(a).Distance(P(b)));
}
