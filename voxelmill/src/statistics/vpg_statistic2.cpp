/*
 * Compares two volumes and reduces them to a single number, with the measure chosen by the code in
 * Tools. The overlap measures share one path: PrepareOverlap checks the pair, ForEachOverlapPair
 * feeds voxels of equal index to a counting lambda, and a ratio of the counts goes to SetResult.
 * They return false without setting a result when the volumes do not fit or the divisor would be
 * zero. The constructor records the sizes that the similarity measures later compare with the
 * actual volumes.
 */
#include <Voxelmill/vpg_statistic2.h>

#include <cstddef>
#include <cstdint>

namespace {

// Takes the size getter as a member pointer so one null check serves all three axes; a missing
// volume has size 0.
int SizeOf(const VOL_STRUCT* v, unsigned int (VOL_DATA::*size)() const) {
    return v != nullptr && v->data != nullptr ? static_cast<int>((v->data.get()->*size)()) : 0;
}

}  // namespace

// The sizes are a snapshot: InputsFit refuses the similarity measures if a volume's dimensions no
// longer match them.
VPG_STATISTIC2::VPG_STATISTIC2(VOL_STRUCT* volIn, VOL_STRUCT* inSecond) {
    SetVolIn(volIn);
    SetInSecond(inSecond);
    SetDefaultParameters();
    SizeX1 = SizeOf(volIn, &VOL_DATA::GetXSize);
    SizeY1 = SizeOf(volIn, &VOL_DATA::GetYSize);
    SizeZ1 = SizeOf(volIn, &VOL_DATA::GetZSize);
    SizeX2 = SizeOf(inSecond, &VOL_DATA::GetXSize);
    SizeY2 = SizeOf(inSecond, &VOL_DATA::GetYSize);
    SizeZ2 = SizeOf(inSecond, &VOL_DATA::GetZSize);
}

VPG_STATISTIC2::VPG_STATISTIC2(VOL_STRUCT* volIn, VOL_STRUCT* inSecond, VOL_STRUCT* voi)
    : VPG_STATISTIC2(volIn, inSecond) {
    SetVoi(voi);
}

VPG_STATISTIC2::~VPG_STATISTIC2() = default;

// Each count is cleared with its buffer, as the pair decides whether the next computation
// allocates again.
void VPG_STATISTIC2::Reinitialise() {
    InfoMut.reset();
    JointHisto.reset();
    Histo1.reset();
    Histo2.reset();
    JointHistoCells = 0;
    Histo1Bins = 0;
    Histo2Bins = 0;
}

bool VPG_STATISTIC2::Apply() {
    switch (Tools) {
        case 2: return ComputeLeastSquared();
        case 21: return ComputeMutualInformation();
        case 22: return ComputeCorrelationRatio();
        case 30: return ComputeCorrelationRatioWithoutSpatialInformations();
        case 300: return ComputeDiceCoefficient();
        case 301: return ComputeOverlayRatio();
        case 302: return ComputeVolProperlyContoured();
        case 316: return ComputeErrors();
        case 319: return ComputeVolumeDifferenceRatio();
        default: return false;
    }
}

// ---- overlap measures ----

bool VPG_STATISTIC2::PrepareOverlap() {
    if (VolIn == nullptr || InSecond == nullptr || VolIn->data == nullptr || InSecond->data == nullptr)
        return false;
    // Refreshed even if the sizes then differ. The overlap counts do not use the extremes, but
    // PrepareJointHisto takes its bin ranges from them.
    VolIn->data->SetMax();
    VolIn->data->SetMin();
    InSecond->data->SetMax();
    InSecond->data->SetMin();
    return Vpg_SameSizes(VolIn, InSecond);
}

// Calls count(a, b) for the voxels of equal index, in storage order (z, then y, then x).
template <typename Count>
void VPG_STATISTIC2::ForEachOverlapPair(Count&& count) const {
    const int16_t* a = VolIn->data->GetIDataAddress();
    const int16_t* b = InSecond->data->GetIDataAddress();
    // The first volume's count bounds both arrays, so PrepareOverlap must have succeeded before
    // this runs.
    const size_t n = VolIn->data->GetNbOfVoxels();
    for (size_t i = 0; i < n; ++i) count(a[i], b[i]);
}

// Twice the shared object voxels over the sum of both object counts: 4 and 6 voxels with 3 shared
// give 0.6.
bool VPG_STATISTIC2::ComputeDiceCoefficient() {
    if (!PrepareOverlap()) return false;
    size_t both = 0, first = 0, second = 0;
    ForEachOverlapPair([&](int16_t a, int16_t b) {
        const bool inA = a == VPG_OBJECT;
        const bool inB = b == VPG_OBJECT;
        first += inA;
        second += inB;
        both += inA && inB;
    });
    const double denominator = static_cast<double>(first) + static_cast<double>(second);
    if (denominator == 0.0) return false;
    SetResult(2.0 * static_cast<double>(both) / denominator);
    return true;
}

// Shared object voxels over those in either volume: 4 and 6 with 3 shared give 3 / 7.
bool VPG_STATISTIC2::ComputeOverlayRatio() {
    if (!PrepareOverlap()) return false;
    size_t both = 0, either = 0;
    ForEachOverlapPair([&](int16_t a, int16_t b) {
        const bool inA = a == VPG_OBJECT;
        const bool inB = b == VPG_OBJECT;
        both += inA && inB;
        either += inA || inB;
    });
    if (either == 0) return false;
    SetResult(static_cast<double>(both) / static_cast<double>(either));
    return true;
}

// Share of the first volume's object that the second covers, so swapping the volumes changes the
// result.
bool VPG_STATISTIC2::ComputeVolProperlyContoured() {
    if (!PrepareOverlap()) return false;
    size_t first = 0, covered = 0;
    ForEachOverlapPair([&](int16_t a, int16_t b) {
        if (a != VPG_OBJECT) return;
        ++first;
        covered += b == VPG_OBJECT;
    });
    if (first == 0) return false;
    SetResult(static_cast<double>(covered) / static_cast<double>(first));
    return true;
}

// Compares raw values rather than object membership, and divides by the second volume's non-zero
// voxels. The ratio can exceed 1: 7 differing voxels against 2 non-zero ones give 3.5.
bool VPG_STATISTIC2::ComputeErrors() {
    if (!PrepareOverlap()) return false;
    size_t differing = 0, second = 0;
    ForEachOverlapPair([&](int16_t a, int16_t b) {
        differing += a != b;
        second += b != 0;
    });
    if (second == 0) return false;
    SetResult(static_cast<double>(differing) / static_cast<double>(second));
    return true;
}

bool VPG_STATISTIC2::ComputeVolumeDifferenceRatio() {
    if (!PrepareOverlap()) return false;
    size_t first = 0, second = 0;
    ForEachOverlapPair([&](int16_t a, int16_t b) {
        first += a != 0;
        second += b != 0;
    });
    if (first == 0) return false;
    // Signed: counts of 4 and 3 give -0.25. Converting before subtracting keeps the unsigned
    // counts from wrapping.
    SetResult((static_cast<double>(second) - static_cast<double>(first)) / static_cast<double>(first));
    return true;
}
