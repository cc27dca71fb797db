// The frame of VPG_STATISTIC1: construction, dispatch, the mean grey level, the co-occurrence
// matrix and its Haralick parameters.
#include <Maths/mth_texture.h>
#include <StdForms/std_wait_bar.h>
#include <Voxelmill/vpg_statistic1.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

VPG_STATISTIC1::VPG_STATISTIC1(VOL_STRUCT* volIn) {
    SetVolIn(volIn);
    SetDefaultParameters();
    // Marks the box size as not set, which FractalDimensionByDBCMethod answers with a message.
    // SetDefaultParameters touches neither this field nor CoocuMat, so the constructor sets both.
    FDSizeBox = -1;
    CoocuMat.reset();
}

VPG_STATISTIC1::VPG_STATISTIC1(VOL_STRUCT* volIn, VOL_STRUCT* voi) {
    SetVolIn(volIn);
    SetVoi(voi);
    SetDefaultParameters();
    FDSizeBox = -1;
    CoocuMat.reset();
}

VPG_STATISTIC1::~VPG_STATISTIC1() = default;

// Selects the mean grey level and drops the local results. The co-occurrence matrix, the box size
// and FDHolderSpectrale survive a later call.
void VPG_STATISTIC1::SetDefaultParameters() {
    SetTools(1);
    Falpha.reset();
    Holder.reset();
    StatLoc.reset();
    StatLocCount = 0;
    Gradient.reset();
}

// Code 304 reads the matrix that code 303 leaves in CoocuMat, so 303 has to run first. An unknown
// code returns false without computing anything.
bool VPG_STATISTIC1::Apply() {
    switch (Tools) {
        case 1: return AverageGL();
        case 2: return FractalDimensionByDBCMethod();
        case 3: return HolderSpectral();
        case 4: return MultiFractalDimension();
        case 303: return ComputeOfCooccurrenceMatrix3D();
        case 304: return ApplyHaralickParameter();
        case 305: return ComputeOfHolderLocalCoeff();
        case 306: return ComputeOfLocalMultifractalSpectrum();
        case 307: return GradientMagnitude();
        case 308: return DirectionalGradient();
        case 309: return AverageLocal();
        case 310: return StddevLocal();
        case 311: return SkewnessLocal();
        case 312: return KurtosisLocal();
        default: return false;
    }
}

bool VPG_STATISTIC1::AverageGL() {
    if (!Vpg_HasVoxels(VolIn)) {
        Vpg_Message(VPG_TEXTS::NoInput);
        return false;
    }
    if (!Vpg_MaskFits(VolIn, Voi)) return false;
    const VOL_DATA& d = *VolIn->data;
    const size_t X = d.GetXSize(), Y = d.GetYSize(), Z = d.GetZSize();
    const int16_t* v = d.GetIDataAddress();
    const int16_t* mask = Voi != nullptr ? Voi->data->GetIDataAddress() : nullptr;
    TSTD_WAIT_BAR bar;
    bar.SetTitle("Niveau de gris moyen");
    bar.SetProgressBarVisible(true);
    bar.SetNbOfSteps(static_cast<int>(Z));
    double sum = 0.0;
    size_t count = 0;
    const size_t slice = X * Y;
    for (size_t k = 0; k < Z; ++k) {
        bar.Step("  ");
        for (size_t i = k * slice; i < (k + 1) * slice; ++i) {
            // No-value marks are skipped before the mask is consulted, so they enter neither the
            // sum nor the count, even inside the mask.
            if (Vol_IsNoValue(v[i])) continue;
            if (mask != nullptr && mask[i] != VPG_OBJECT) continue;
            sum += v[i];
            ++count;
        }
    }
    double mean = count > 0 ? sum / static_cast<double>(count) : -1.0;
    // Stored values become real ones through the precision, taken whole; a precision under 1
    // would divide by zero and leaves the mean as it is.
    const double p = std::trunc(static_cast<double>(d.GetPrecision()));
    // Example: a precision of 100.7 is cut to 100, and a stored mean of 1250 becomes 12.5.
    if (std::isfinite(p) && p != 1.0 && p != 0.0) mean /= p;
    SetResult(mean);
    return true;
}

// ---- co-occurrence ----

int VPG_STATISTIC1::Test_ndg3D(VOL_STRUCT* volume, int row, int column, int slice, int dx, int dy,
                               int dz) const {
    // Returns the level of the voxel displaced by (dx, dy, dz), or -1 when it lies outside. A
    // stored level of -1 looks the same to the caller.
    if (!Vpg_HasVoxels(volume)) return -1;
    const VOL_DATA& d = *volume->data;
    // The sums are formed in 64 bits so that a large displacement cannot overflow before the
    // bounds test.
    const int64_t x = int64_t{column} + dx, y = int64_t{row} + dy, z = int64_t{slice} + dz;
    if (x < 0 || y < 0 || z < 0 || x >= d.GetXSize() || y >= d.GetYSize() || z >= d.GetZSize()) return -1;
    return d
        .GetIDataAddress()[static_cast<size_t>(x) +
                           d.GetXSize() * (static_cast<size_t>(y) + d.GetYSize() * static_cast<size_t>(z))];
}

// Counts how often two levels occur at the displacement (Dx, Dy, Dz), then divides by the number
// of entries made, so that the matrix holds frequencies that sum to 1 within rounding. Returns
// false when no pair could be counted.
bool VPG_STATISTIC1::ComputeOfCooccurrenceMatrix3D() {
    if (!Vpg_HasVoxels(VolIn)) {
        Vpg_Message(" Pas de volume d'entrée! ");
        return false;
    }
    const VOL_DATA& d = *VolIn->data;
    const int X = static_cast<int>(d.GetXSize()), Y = static_cast<int>(d.GetYSize()),
              Z = static_cast<int>(d.GetZSize());
    const int16_t* v = d.GetIDataAddress();
    const size_t count = d.GetNbOfVoxels();
    // The side follows the largest value; a no-value mark is no level and would ask for a matrix
    // of 32762 x 32762.
    int largest = 0;
    for (size_t i = 0; i < count; ++i)
        if (!Vol_IsNoValue(v[i])) largest = std::max<int>(largest, v[i]);
    const int N = largest + 1;
    // A matrix of the right size is reused, so anyone sharing the pointer sees its contents
    // change. A new one replaces the old only after its allocation succeeded.
    if (!CoocuMat || CoocuMat->GetNbRows() != N || CoocuMat->GetNbCols() != N || CoocuMat->GetType() != 0 ||
        !CoocuMat->IsAllocated()) {
        auto m = std::make_shared<MTH_MATRIX>(N, N, 0);
        if (!m->IsAllocated()) return false;
        CoocuMat = std::move(m);
    }
    // A reused matrix still holds the previous frequencies, which would otherwise be added to the
    // new counts.
    CoocuMat->SetZero();
    double* P = CoocuMat->GetEDataAddress();
    const size_t n = static_cast<size_t>(N);
    // The displaced voxel is inside for x in [x0, x1) along each axis.
    auto range = [](int size, int shift, int& lo, int& hi) {
        // For size 10, shift 3 gives [0, 7) and shift -3 gives [3, 10). A shift of 12 or -12 gives
        // an empty range, so the loops below need no bounds test per voxel.
        lo = static_cast<int>(std::clamp<int64_t>(-int64_t{shift}, 0, size));
        hi = static_cast<int>(std::clamp<int64_t>(int64_t{size} - shift, 0, size));
    };
    int x0, x1, y0, y1, z0, z1;
    range(X, Dx, x0, x1);
    range(Y, Dy, y0, y1);
    range(Z, Dz, z0, z1);
    // The displacement as one step in storage: with X = Y = 10, a shift of (1, 0, 1) is 101
    // voxels. It may be negative, hence the signed type.
    const ptrdiff_t offset =
        static_cast<ptrdiff_t>(Dx) + static_cast<ptrdiff_t>(X) * (Dy + static_cast<ptrdiff_t>(Y) * Dz);
    // Counts are whole numbers in doubles: exact up to 2^53 pairs.
    double total = 0.0;
    for (int z = z0; z < z1; ++z)
        for (int y = y0; y < y1; ++y) {
            const size_t row = static_cast<size_t>(X) * (static_cast<size_t>(y) + static_cast<size_t>(Y) * z);
            for (int x = x0; x < x1; ++x) {
                const int a = v[row + x];
                const int b = v[static_cast<ptrdiff_t>(row + x) + offset];
                // Negative levels address no entry; no-value marks are no level.
                if (a < 0 || b < 0 || Vol_IsNoValue(a) || Vol_IsNoValue(b)) continue;
                // Each pair is entered in both orders, which makes the matrix symmetric. A pair of
                // equal levels adds 2 to one diagonal entry, matching the 2 added to the total.
                P[a * n + b] += 1.0;
                P[b * n + a] += 1.0;
                total += 2.0;
            }
        }
    // No pair was counted, as with a displacement larger than the volume, and the division below
    // would be 0 / 0.
    if (total == 0.0) return false;
    // The quotients are formed in single precision, as the matrices of this measure always were;
    // the counts themselves are exact, also past the 2^24 where single-precision counting stops.
    const float t = static_cast<float>(total);
    const size_t cells = n * n;
    for (size_t i = 0; i < cells; ++i)
        if (P[i] != 0.0) P[i] = static_cast<float>(P[i]) / t;
    return true;
}

// Evaluates the measure picked by ChoiceParam on the current matrix. A choice outside 1 to 14
// leaves HaralickParam unchanged and still returns true.
bool VPG_STATISTIC1::ApplyHaralickParameter() {
    if (!CoocuMat) {
        Vpg_Message("La matrice d'entrée est NULL!");
        return false;
    }
    const MTH_MATRIX* p = CoocuMat.get();
    switch (ChoiceParam) {
        case 1: HaralickParam = Mth_Mean(p); break;
        case 2: HaralickParam = Mth_Contrast(p); break;
        case 3: HaralickParam = Mth_Homogeneity(p); break;
        case 4: HaralickParam = Mth_Energy(p); break;
        case 5: HaralickParam = Mth_Correlation(p); break;
        case 6: HaralickParam = Mth_Variance(p); break;
        case 7: HaralickParam = Mth_Entropy(p); break;
        case 8: HaralickParam = Mth_MeanSum(p); break;
        case 9: HaralickParam = Mth_VarSum(p); break;
        case 10: HaralickParam = Mth_EntSum(p); break;
        case 11: HaralickParam = Mth_VarDifferences(p); break;
        case 12: HaralickParam = Mth_EntDifferences(p); break;
        case 13: HaralickParam = Mth_CorrelationInfo1(p); break;
        case 14: HaralickParam = Mth_CorrelationInfo2(p); break;
        default: break;
    }
    return true;
}
