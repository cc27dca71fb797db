/*
 * Grows connected regions from one seed or a list of seeds, taking in neighbours whose grey level
 * lies in a range. Apply first turns Connectedness into a walk over the offset table, then either
 * fills with the range already set or lets VarianceControlVolumeGrowing derive one around the
 * seed. Two fills share Work, a copy of the input that receives the marks, and Visited: one
 * spreads breadth first from all seeds together, the other depth first, seed after seed. VolOut is
 * written only once the growth has ended, and the methods return 1 on success and 0 on failure.
 */
#include <Voxelmill/vpg_histogram_processing.h>
#include <Voxelmill/vpg_region.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <new>

namespace {

constexpr const char* kStackOverflow = "Débordement de la pile";

// The in-plane ring from (-1, 0, 0) turning through (0, 1, 0), then the voxel below and its ring,
// then the voxel above and its ring.
constexpr int kRing[8][2] = {{-1, 0}, {-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}};

struct Voxel {
    int x, y, z;
};

}  // namespace

// Builds the 26 neighbour offsets: 0 to 7 in the plane, 8 to 16 below, 17 to 25 above.
// SelectOffsets picks neighbours by position, so the order matters.
VPG_REGION::VPG_REGION(VOL_STRUCT* volume) {
    VolIn = volume;
    if (Vpg_HasVoxels(volume)) {
        XSize = static_cast<int>(volume->data->GetXSize());
        YSize = static_cast<int>(volume->data->GetYSize());
        ZSize = static_cast<int>(volume->data->GetZSize());
        Work = std::make_unique<VOL_STRUCT>(volume);
    }
    for (int i = 0; i < 8; ++i) {
        OffsetX[i] = kRing[i][0], OffsetY[i] = kRing[i][1], OffsetZ[i] = 0;
        OffsetX[9 + i] = kRing[i][0], OffsetY[9 + i] = kRing[i][1], OffsetZ[9 + i] = -1;
        OffsetX[18 + i] = kRing[i][0], OffsetY[18 + i] = kRing[i][1], OffsetZ[18 + i] = 1;
    }
    OffsetX[8] = 0, OffsetY[8] = 0, OffsetZ[8] = -1;
    OffsetX[17] = 0, OffsetY[17] = 0, OffsetZ[17] = 1;
}

VPG_REGION::~VPG_REGION() = default;

void VPG_REGION::SetSeeds(const std::vector<MTH_3D_INTEGER>& seeds) {
    MinGL = MaxGL = 0;
    XSeed = YSeed = ZSeed = 0;
    Seeds = seeds;
}

// Clears the single seed and its range, so set those afterwards. A null array counts as n = 0 and
// empties both lists.
void VPG_REGION::SetMinsMaxs(const int* minima, const int* maxima, int n) {
    MinGL = MaxGL = 0;
    XSeed = YSeed = ZSeed = 0;
    n = minima != nullptr && maxima != nullptr ? std::max(n, 0) : 0;
    Mins.assign(minima, minima + n);
    Maxs.assign(maxima, maxima + n);
    NbPerSeed = n;
}

void VPG_REGION::SetColors(const int* colours, int n) {
    Color = VPG_OBJECT;
    n = colours != nullptr ? std::max(n, 0) : 0;
    Colors.assign(colours, colours + n);
    NbPerSeed = n;
}

// Code 13 walks the 13 even entries of the offset table, 14 the 13 odd ones and 15 all 26. Another
// code returns false, and Apply then stops before any growth.
bool VPG_REGION::SelectOffsets() {
    switch (Connectedness) {
        case 13: FirstOffset = 0, OffsetStep = 2; return true;
        case 14: FirstOffset = 1, OffsetStep = 2; return true;
        case 15: FirstOffset = 0, OffsetStep = 1; return true;
        default: return false;
    }
}

int VPG_REGION::Apply() {
    if (!Vpg_HasVoxels(VolIn) || VolOut == nullptr) return 0;
    XSize = static_cast<int>(VolIn->data->GetXSize());
    YSize = static_cast<int>(VolIn->data->GetYSize());
    ZSize = static_cast<int>(VolIn->data->GetZSize());
    if (!SelectOffsets()) return 0;
    if (Tools == 0) return VarianceControlVolumeGrowing();
    if (Tools == 1) {
        SeedValue = VolIn->data->GetValue(XSeed, YSeed, ZSeed);
        return FillRangeInVolume();
    }
    return 0;
}

bool VPG_REGION::Ready() const {
    return Vpg_SameSizes(VolIn, VolOut);
}

// With a seed list, both fills index the ranges by seed number, so every list must have the same
// length.
bool VPG_REGION::PerSeedFits() const {
    if (Seeds.empty()) return true;
    return Mins.size() == Seeds.size() && Maxs.size() == Seeds.size() && Colors.size() == Seeds.size();
}

// All seeds are queued before growth starts, so their regions advance together in layers. A voxel
// two seeds could claim goes to the front that reaches it first, and takes that seed's colour.
int VPG_REGION::FillRangeInVolume() {
    if (!Ready() || !PerSeedFits()) return 0;
    const long X = VolIn->data->GetXSize(), Y = VolIn->data->GetYSize(), Z = VolIn->data->GetZSize();
    const size_t N = VolIn->data->GetNbOfVoxels();
    // First in, first out; the queue holds the growing front only, not every grown voxel.
    std::deque<Voxel> queue;
    std::deque<int> owner;  // seed index of each queued voxel, with a seed list
    try {
        if (!Vpg_SameSizes(VolIn, Work.get())) Work = std::make_unique<VOL_STRUCT>(VolIn);
        Visited.assign(N, 0);
    } catch (const std::bad_alloc&) {
        Vpg_Message(VPG_TEXTS::NoMemory);
        return 0;
    }
    const int16_t* in = VolIn->data->GetIDataAddress();
    int16_t* work = Work->data->GetIDataAddress();
    std::memcpy(work, in, N * sizeof(int16_t));
    Color = VPG_OBJECT;
    const bool list = !Seeds.empty();
    // With one seed the range is fixed: voxels outside it are marked reached from the start, so
    // the growth reads only the mark.
    if (!list)
        for (size_t i = 0; i < N; ++i) Visited[i] = in[i] < MinGL || in[i] > MaxGL;
    const size_t nbSeeds = list ? Seeds.size() : 1;
    for (size_t s = 0; s < nbSeeds; ++s) {
        const Voxel p = list ? Voxel{Seeds[s].x, Seeds[s].y, Seeds[s].z} : Voxel{XSeed, YSeed, ZSeed};
        if (p.x < 0 || p.x >= X || p.y < 0 || p.y >= Y || p.z < 0 || p.z >= Z) continue;
        const size_t idx = p.x + X * (p.y + size_t(Y) * p.z);
        int value = SeedValue;
        if (list) {
            value = in[idx];
            MinGL = Mins[s], MaxGL = Maxs[s], Color = Colors[s];
        }
        // A single seed is judged by SeedValue, which may be a local mean, so its own voxel can
        // lie outside the range and already be marked; hence Visited is consulted only for a list.
        // There, a repeated position stays with the earlier seed.
        if (value < MinGL || value > MaxGL || (list && Visited[idx])) continue;
        Visited[idx] = 1;
        work[idx] = Vol_ToVoxel(Color);
        queue.push_back(p);
        if (list) owner.push_back(static_cast<int>(s));
    }

    long linear[26];
    // Index steps for the offsets: with X = 100 and Y = 50, the offset (-1, 1, -1) becomes -1 +
    // 100 * (1 - 50) = -4901.
    for (int n = 0; n < 26; ++n) linear[n] = OffsetX[n] + X * (OffsetY[n] + Y * OffsetZ[n]);
    int low = MinGL, high = MaxGL;
    int16_t colour = Vol_ToVoxel(Color);
    while (!queue.empty()) {
        const Voxel p = queue.front();
        queue.pop_front();
        int s = 0;
        if (list) {
            s = owner.front();
            owner.pop_front();
            low = Mins[s], high = Maxs[s], colour = Vol_ToVoxel(Colors[s]);
        }
        const size_t idx = p.x + X * (p.y + size_t(Y) * p.z);
        // Offsets move at most one voxel per axis, so interior voxels can skip the bounds test; at
        // a border, a linear step could land in another row or slice.
        const bool interior = p.x > 0 && p.x < X - 1 && p.y > 0 && p.y < Y - 1 && p.z > 0 && p.z < Z - 1;
        for (int n = FirstOffset; n < 26; n += OffsetStep) {
            if (!interior) {
                const long nx = p.x + OffsetX[n], ny = p.y + OffsetY[n], nz = p.z + OffsetZ[n];
                if (nx < 0 || nx >= X || ny < 0 || ny >= Y || nz < 0 || nz >= Z) continue;
            }
            const size_t q = idx + linear[n];
            if (Visited[q] || (list && (in[q] < low || in[q] > high))) continue;
            // Marked when queued rather than when taken out, so a voxel enters the queue once.
            Visited[q] = 1;
            work[q] = colour;
            queue.push_back(Voxel{p.x + OffsetX[n], p.y + OffsetY[n], p.z + OffsetZ[n]});
            if (list) owner.push_back(s);
        }
    }
    if (list) MinGL = low, MaxGL = high;

    int16_t* out = VolOut->data->GetIDataAddress();
    for (size_t i = 0; i < N; ++i) out[i] = work[i] >= VPG_OBJECT ? work[i] : int16_t{0};
    return 1;
}

// Grows the seeds one after another, so an earlier seed takes all it can reach before the next
// starts. The result is 0 or 1 whatever the seed colours, though PerSeedFits still requires a
// colour list of matching length.
int VPG_REGION::FillRangeInVolumeRecursive() {
    if (!Ready() || !PerSeedFits()) return 0;
    const size_t N = VolIn->data->GetNbOfVoxels();
    try {
        if (!Vpg_SameSizes(VolIn, Work.get())) Work = std::make_unique<VOL_STRUCT>(VolIn);
        Visited.assign(N, 0);
    } catch (const std::bad_alloc&) {
        Vpg_Message(VPG_TEXTS::NoMemory);
        return 0;
    }
    const int16_t* in = VolIn->data->GetIDataAddress();
    int16_t* work = Work->data->GetIDataAddress();
    std::memcpy(work, in, N * sizeof(int16_t));
    StackExhausted = false;
    if (Seeds.empty()) {
        if (SeedValue >= MinGL && SeedValue <= MaxGL) VolumeRangeIteration(XSeed, YSeed, ZSeed);
    } else {
        for (size_t s = 0; s < Seeds.size() && !StackExhausted; ++s) {
            MinGL = Mins[s], MaxGL = Maxs[s];
            const int value = VolIn->data->GetValue(Seeds[s].x, Seeds[s].y, Seeds[s].z);
            if (value >= MinGL && value <= MaxGL) VolumeRangeIteration(Seeds[s].x, Seeds[s].y, Seeds[s].z);
        }
    }
    if (StackExhausted) return 0;
    int16_t* out = VolOut->data->GetIDataAddress();
    for (size_t i = 0; i < N; ++i) out[i] = work[i] == VPG_OBJECT ? 1 : 0;
    return 1;
}

// The start voxel is marked without a range test, which the caller does first. Work must already
// hold the input, and SelectOffsets must have set the walk.
void VPG_REGION::VolumeRangeIteration(int x, int y, int z) {
    if (!Vpg_HasVoxels(VolIn) || !Vpg_SameSizes(VolIn, Work.get())) return;
    const long X = VolIn->data->GetXSize(), Y = VolIn->data->GetYSize(), Z = VolIn->data->GetZSize();
    if (x < 0 || x >= X || y < 0 || y >= Y || z < 0 || z >= Z) return;
    const size_t N = VolIn->data->GetNbOfVoxels();
    int16_t* work = Work->data->GetIDataAddress();
    try {
        if (Visited.size() != N) Visited.assign(N, 0);
        // Depth first on an explicit stack: the depth of a region is bounded only by memory.
        std::vector<Voxel> stack;
        auto visit = [&](const Voxel& p) {
            const size_t idx = p.x + X * (p.y + size_t(Y) * p.z);
            Visited[idx] = 1;
            work[idx] = VPG_OBJECT;
            stack.push_back(p);
        };
        long linear[26];
        for (int n = 0; n < 26; ++n) linear[n] = OffsetX[n] + X * (OffsetY[n] + Y * OffsetZ[n]);
        visit(Voxel{x, y, z});
        while (!stack.empty()) {
            const Voxel p = stack.back();
            stack.pop_back();
            const size_t idx = p.x + X * (p.y + size_t(Y) * p.z);
            const bool interior = p.x > 0 && p.x < X - 1 && p.y > 0 && p.y < Y - 1 && p.z > 0 && p.z < Z - 1;
            for (int n = FirstOffset; n < 26; n += OffsetStep) {
                if (!interior) {
                    const long nx = p.x + OffsetX[n], ny = p.y + OffsetY[n], nz = p.z + OffsetZ[n];
                    if (nx < 0 || nx >= X || ny < 0 || ny >= Y || nz < 0 || nz >= Z) continue;
                }
                const size_t q = idx + linear[n];
                // Work still holds the input value of an unvisited voxel; Visited is tested first
                // because reached voxels hold VPG_OBJECT instead.
                if (Visited[q] || work[q] < MinGL || work[q] > MaxGL) continue;
                visit(Voxel{p.x + OffsetX[n], p.y + OffsetY[n], p.z + OffsetZ[n]});
            }
        }
    } catch (const std::bad_alloc&) {
        // Tells FillRangeInVolumeRecursive to return 0 before it writes VolOut.
        StackExhausted = true;
        Vpg_Message(kStackOverflow);
    }
}

// Derives SeedValue, Tolerance and the range from positive voxels in a 14 x 14 x 4 window around
// the seed, then fills. A window without any returns 0.
int VPG_REGION::VarianceControlVolumeGrowing() {
    if (!Ready()) return 0;
    const VOL_DATA& data = *VolIn->data;
    VPG_HISTOGRAM_PROCESSING histogram(VolIn);
    const int16_t* in = data.GetIDataAddress();
    const size_t N = data.GetNbOfVoxels();
    int minPos = 1000000;
    for (size_t i = 0; i < N; ++i)
        if (in[i] > 0 && in[i] < minPos) minPos = in[i];

    double sum = 0.0, sumSquares = 0.0;
    long count = 0;
    for (int z = ZSeed - 2; z <= ZSeed + 1; ++z)
        for (int y = YSeed - 7; y <= YSeed + 6; ++y)
            for (int x = XSeed - 7; x <= XSeed + 6; ++x) {
                if (x < 0 || y < 0 || z < 0 || x >= XSize || y >= YSize || z >= ZSize) continue;
                const int v = data.GetValue(x, y, z);
                if (v <= 0) continue;
                sum += v;
                sumSquares += double(v) * v;
                ++count;
            }
    if (count == 0) return 0;
    const double mean = sum / count;
    // Mean of squares minus squared mean: values 90 and 110 give 10100 - 10000 = 100, so 10.
    // Rounding can push the difference below zero, hence the clamp.
    Tolerance = static_cast<float>(std::sqrt(std::max(0.0, sumSquares / count - mean * mean)));
    SeedValue = static_cast<int>(mean);

    const int maximum = data.GetMax();
    int g = minPos;
    while (g < maximum && histogram.GetHistoValueFromGreyLevel(g) == 0) ++g;
    if (g >= maximum) return 0;
    // g is the half-width of the range: SeedValue 100 and g 20 give 80 to 120, clipped to the
    // smallest positive level and the maximum.
    MinGL = std::max(minPos, SeedValue - g);
    MaxGL = std::min(maximum, SeedValue + g);
    // With a seed list, both fills replace this range by the per-seed ones, so it serves the
    // single seed only.
    return RecursiveMode ? FillRangeInVolumeRecursive() : FillRangeInVolume();
}
