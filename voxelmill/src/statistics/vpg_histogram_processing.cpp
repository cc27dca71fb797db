/*
 * Builds a grey-level histogram of a volume, optionally inside a mask, and derives from it the
 * most frequent levels, a smoothed curve, groups of modes and an equalised copy of the volume.
 * Constructing with a volume counts its voxels into 64-bit totals, picks the most frequent levels
 * from those exact totals and keeps float bins in Histo, where bin index and grey level coincide.
 * Smoothing rewrites Histo in place, so a later mode search sees the smoothed bins. Equalisation
 * holds a histogram of its own, built at construction, and turns its cumulative counts into output
 * voxels when applied.
 */
#include <Maths/mth_xy_plot.h>
#include <Voxelmill/vpg_histogram_processing.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

namespace {

constexpr int kLevels = 32761;  // levels 0 .. 32760 have bins

// Calls f(level) for every counted voxel, in storage order.
template <typename F>
void ForEachCounted(const int16_t* in, const int16_t* mask, size_t n, F f) {
    // The single unsigned comparison checks both bounds: a negative level such as -5 turns into a
    // value above four billion and fails it, so f can use the level as an index.
    if (mask == nullptr) {
        for (size_t i = 0; i < n; ++i)
            if (static_cast<unsigned>(in[i]) < unsigned{kLevels}) f(in[i]);
    } else {
        for (size_t i = 0; i < n; ++i)
            if (mask[i] == VPG_OBJECT && static_cast<unsigned>(in[i]) < unsigned{kLevels}) f(in[i]);
    }
}

// Counts of the counted voxels per level. Without a mask every 16-bit pattern is counted in one
// of two tables indexed by the raw value, without any test, and only levels 0 .. 32760 are kept;
// two tables let runs of equal neighbouring values (the usual case in images) increment different
// counters. 32-bit partial counts are folded into the totals before they could wrap.
void CountLevels(const int16_t* in, const int16_t* mask, size_t n, std::vector<uint64_t>& counts) {
    if (mask != nullptr) {
        ForEachCounted(in, mask, n, [&](int g) { ++counts[g]; });
        return;
    }
    std::vector<uint32_t> part(2 * 65536, 0);
    uint32_t* const c0 = part.data();
    uint32_t* const c1 = part.data() + 65536;
    // A block of 2^30 voxels gives each table at most 2^29 increments, so even an image of one
    // constant level stays far below the 32-bit limit.
    constexpr size_t kBlock = size_t{1} << 30;
    // Read as unsigned, negative levels land in entries 32768 to 65535 instead of indexing before
    // the table; the folding loop stops at kLevels and so drops them.
    const uint16_t* raw = reinterpret_cast<const uint16_t*>(in);
    for (size_t start = 0; start < n; start += kBlock) {
        const size_t end = std::min(n, start + kBlock);
        size_t i = start;
        for (; i + 2 <= end; i += 2) {
            ++c0[raw[i]];
            ++c1[raw[i + 1]];
        }
        // The block size is even, so a single voxel can be left over only in the last block.
        if (i < end) ++c0[raw[i]];
        for (int g = 0; g < kLevels; ++g) counts[g] += uint64_t{c0[g]} + c1[g];
        std::fill(part.begin(), part.end(), 0u);
    }
}

// Of the levels from `first` on whose count is the largest, the one whose count reached that
// value first in storage order; `fallback` when every count is 0.
int FirstToReachLargest(const std::vector<uint64_t>& counts, int first, int fallback, const int16_t* in,
                        const int16_t* mask, size_t n) {
    uint64_t best = 0;
    int candidates = 0, only = fallback;
    for (int g = first; g < kLevels; ++g) {
        // A new maximum clears the tie count; the next line then counts this same level as its
        // first candidate.
        if (counts[g] > best) best = counts[g], candidates = 0;
        if (counts[g] == best && best > 0) ++candidates, only = g;
    }
    if (best == 0) return fallback;
    if (candidates == 1) return only;
    // Ties: replay the count of the tied levels until one reaches the largest count.
    std::vector<uint64_t> running(kLevels, 0);
    int winner = fallback;
    bool found = false;
    // Example: levels 2 and 5 both occur three times, stored as 5 2 5 2 2 5. Level 2 reaches 3 at
    // the fifth voxel and wins, although 5 appeared first. Once a winner is found, the remaining
    // calls return at once, since the traversal cannot be stopped.
    ForEachCounted(in, mask, n, [&](int g) {
        if (found || g < first || counts[g] != best) return;
        if (++running[g] == best) winner = g, found = true;
    });
    return winner;
}

}  // namespace

VPG_HISTOGRAM_PROCESSING::VPG_HISTOGRAM_PROCESSING() {
    SetDefaultParameters();
}

VPG_HISTOGRAM_PROCESSING::VPG_HISTOGRAM_PROCESSING(VOL_STRUCT* volume) {
    VolIn = volume;
    // The defaults go first so that the cursors and modes written by Build are the ones that
    // remain.
    SetDefaultParameters();
    Build(volume, nullptr);
}

VPG_HISTOGRAM_PROCESSING::VPG_HISTOGRAM_PROCESSING(VOL_STRUCT* volume, VOL_STRUCT* voi) {
    VolIn = volume;
    Voi = voi;
    SetDefaultParameters();
    Build(volume, voi);
}

VPG_HISTOGRAM_PROCESSING::~VPG_HISTOGRAM_PROCESSING() = default;

// Returns without any report when the volume has no voxels, the mask does not fit or the bins
// cannot be allocated, so readers have to test Histo before using the bins.
void VPG_HISTOGRAM_PROCESSING::Build(VOL_STRUCT* volume, VOL_STRUCT* voi) {
    if (!Vpg_HasVoxels(volume) || !Vpg_MaskFits(volume, voi)) return;
    const int16_t* in = volume->data->GetIDataAddress();
    const int16_t* mask = voi != nullptr ? voi->data->GetIDataAddress() : nullptr;
    const size_t n = volume->data->GetNbOfVoxels();
    std::vector<uint64_t> counts(kLevels, 0);
    CountLevels(in, mask, n, counts);

    // These starting values survive when no voxel is counted: the minimum becomes 32760, the
    // maximum 0, and the histogram has one empty bin.
    int low = 32760, high = 0;
    for (int g = 0; g < kLevels; ++g)
        if (counts[g] != 0) {
            low = std::min(low, g);
            high = g;
        }
    // Changes the caller's volume: with a mask, its stored extremes become those of the masked
    // voxels. GetHistoValueFromGreyLevel later tests against them.
    volume->data->SetMin(low);
    volume->data->SetMax(high);

    // Bins start at level 0, not at the lowest level found: levels 100 to 200 give 201 bins, the
    // first 100 of them empty.
    NbOfValues = high + 1;
    Histo.reset(new (std::nothrow) float[NbOfValues]);
    if (!Histo) return;
    for (int g = 0; g < NbOfValues; ++g) Histo[g] = static_cast<float>(counts[g]);
    LowCursor = 0;
    HighCursor = NbOfValues - 1;
    MaxIndice = FirstToReachLargest(counts, 0, 0, in, mask, n);
    // The search starts at level 1, so a dominant level 0 cannot win here as it can for MaxIndice.
    ObjectMode = FirstToReachLargest(counts, 1, 1, in, mask, n);
    CurrentMaxIndice = MaxIndice;
}

bool VPG_HISTOGRAM_PROCESSING::Apply() {
    switch (Tools) {
        case 11: return RayleighDistributionAdjustment();
        case 23: return SumGaussDistributionAdjustment();
        case 24: return KeepGreyMatterGauss();
        default: return false;
    }
}

// Returns -1 for a level outside the volume's current extremes or outside the bins. Both are
// tested because the extremes belong to the volume and can change after the histogram was built. A
// smoothed bin loses its fraction: 2.7 gives 2.
int VPG_HISTOGRAM_PROCESSING::GetHistoValueFromGreyLevel(int g) const {
    if (!Histo || !Vpg_HasVoxels(VolIn)) return -1;
    if (g < VolIn->data->GetMin() || g > VolIn->data->GetMax() || g < 0 || g >= NbOfValues) return -1;
    return static_cast<int>(Histo[g]);
}

bool VPG_HISTOGRAM_PROCESSING::ApplySlidingWindow(int w) {
    if (!Histo || NbOfValues <= 0) return false;
    MTH_XY_PLOT curve;
    for (int g = 0; g < NbOfValues; ++g)
        if (!curve.AddPoint(static_cast<float>(g), Histo[g])) return false;
    // Histo is overwritten only once the smoothed curve is known to have one point per bin, so a
    // failure leaves the bins as they were. MaxIndice and ObjectMode keep their values from the
    // unsmoothed counts.
    const std::unique_ptr<MTH_XY_PLOT> smooth = curve.GetSlidingMean(w);
    if (!smooth || smooth->GetNumberOfPoints() != NbOfValues) return false;
    for (int g = 0; g < NbOfValues; ++g) Histo[g] = smooth->GetPointY(g);
    return true;
}

// Groups the bins into n cells, joins adjacent mode cells into runs and returns three floats per
// run: amplitude, mean level and standard deviation. Null means refusal or failed allocation; a
// non-null result with count 0 means that no mode was found.
std::unique_ptr<float[]> VPG_HISTOGRAM_PROCESSING::NbOfModes(unsigned int n, int* count) const {
    if (count != nullptr) *count = 0;
    if (!Histo || NbOfValues <= 0 || n == 0) return nullptr;
    const size_t N = static_cast<size_t>(NbOfValues);
    // Cell width rounded up: 10 bins in 4 cells give width 3, so bins has 12 entries and the last
    // two stay 0.
    const size_t w = N % n == 0 ? N / n : N / n + 1;
    std::vector<long long> bins;
    std::vector<VPG_CELL> cells;
    try {
        bins.assign(w * n, 0);
        cells.resize(n);
    } catch (const std::bad_alloc&) {
        Vpg_Message("Erreur dans le calcul de convexité!");
        return nullptr;
    }
    for (size_t i = 0; i < N; ++i) bins[i] = static_cast<long long>(Histo[i]);
    auto sum = [&](size_t from, size_t to) {  // bins from .. to - 1
        long long s = 0;
        for (size_t i = from; i < to; ++i) s += bins[i];
        return s;
    };
    for (size_t c = 0; c < n; ++c) cells[c].Count = static_cast<float>(sum(c * w, (c + 1) * w));
    // The first and last cell lack a neighbour on one side and are not tested. A cell is a mode
    // when it exceeds the average of itself and both neighbours: for 10, 30, 20 the average is 20,
    // so the 30 qualifies, while equal counts do not.
    for (size_t c = 1; c + 1 < n; ++c) {
        cells[c].NeighbourhoodCount = static_cast<float>(sum((c - 1) * w, (c + 2) * w));
        cells[c].IsMode = cells[c].Count > cells[c].NeighbourhoodCount / 3.0f;
    }
    int ends = 0;
    // Runs are counted where they end, which fixes the size of the result; the loop below stops
    // after that many, so a run still open at cell n - 2 is not reported.
    for (size_t c = 1; c + 1 < n; ++c) ends += !cells[c].IsMode && cells[c - 1].IsMode;

    std::unique_ptr<float[]> result(new (std::nothrow) float[3 * size_t(ends)]);
    if (!result) {
        Vpg_Message("Erreur dans le calcul de convexité!");
        return nullptr;
    }
    int m = 0;
    for (size_t c = 1; c + 1 < n && m < ends;) {
        if (!(cells[c].IsMode && !cells[c - 1].IsMode)) {
            ++c;
            continue;
        }
        size_t last = c;
        while (last + 1 < n - 1 && cells[last + 1].IsMode) ++last;
        long long s0 = 0;
        double s1 = 0.0;
        for (size_t i = c * w; i < (last + 1) * w; ++i) {
            s0 += bins[i];
            s1 += double(LowCursor + long(i)) * double(bins[i]);
        }
        const double mean = s0 > 0 ? s1 / double(s0) : 0.0;
        double s2 = 0.0;
        for (size_t i = c * w; i < (last + 1) * w; ++i) {
            const double d = double(LowCursor + long(i)) - mean;
            s2 += double(bins[i]) * d * d;
        }
        const double sigma = s0 > 0 ? std::sqrt(s2 / double(s0)) : 0.0;
        const double peak = GetHistoValue(static_cast<int>(mean));
        // The area under a Gaussian with this height and width: a peak of 100 and a sigma of 2
        // give about 501.
        result[3 * m] = static_cast<float>(std::sqrt(2.0 * M_PI) * sigma * peak);
        result[3 * m + 1] = static_cast<float>(mean);
        result[3 * m + 2] = static_cast<float>(sigma);
        ++m;
        c = last + 1;
    }
    if (count != nullptr) *count = ends;
    return result;
}

VPG_HISTO_EQUALIZATION::VPG_HISTO_EQUALIZATION(VOL_STRUCT* in, VOL_STRUCT* out)
    : Histogram(std::make_unique<VPG_HISTOGRAM_PROCESSING>(in)) {
    VolIn = in;
    VolOut = out;
}

VPG_HISTO_EQUALIZATION::~VPG_HISTO_EQUALIZATION() = default;

bool VPG_HISTO_EQUALIZATION::Apply() {
    return Tools == 1002 && Equalize();
}

// Each output voxel depends only on its own input voxel and on the table F, which is complete
// before the first write, so both volumes may be the same one.
bool VPG_HISTO_EQUALIZATION::Equalize() {
    if (!Histogram || !Histogram->GetHistoAddress() || !Vpg_SameSizes(VolIn, VolOut)) return false;
    const int N = Histogram->GetNbOfValues();
    if (N <= 0) return false;
    const float V = static_cast<float>(VolIn->data->GetNbOfVoxels());
    std::vector<float> F(N);
    float cumulative = 0.0f;
    for (int g = 0; g < N; ++g) {
        cumulative += Histogram->GetHistoValue(g);
        F[g] = cumulative / V;
    }
    const int low = Histogram->GetLowCursor(), high = Histogram->GetHighCursor();
    const int16_t* in = VolIn->data->GetIDataAddress();
    int16_t* out = VolOut->data->GetIDataAddress();
    const size_t n = VolIn->data->GetNbOfVoxels();
    for (size_t i = 0; i < n; ++i) {
        const int v = in[i];
        if (Vol_IsNoValue(v)) {
            out[i] = in[i];
            continue;
        }
        // Levels below the cursor use the first bin and levels above the last bin use the last, so
        // F is never read out of range.
        const int bin = std::clamp(v - low, 0, N - 1);
        // Stretches the cumulative fraction over the cursor range: with cursors 0 and 200, a
        // fraction of 0.25 becomes 50.
        out[i] = Vol_ValueToVoxel(F[bin] * static_cast<float>(high - low) + static_cast<float>(low));
    }
    return true;
}
