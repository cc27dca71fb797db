/*
 * Splits a volume into object (+1) and background (-1) by weighing grey-level Gaussians against
 * agreement with neighbouring labels. The constructor checks the volumes and the mode table, then
 * copies the starting labels into VolOut, which serves as both working state and result. Apply
 * runs one of two sweep loops: a sweep takes block sums of the current labels from AllSumV and
 * decides the voxels into a separate array before copying it back. GibbsSampling draws from the
 * neighbour term alone, while OptimiseByICM also weighs the input through ObjectFactor and
 * BackgroundFactor.
 */
#include <Maths/mth_random.h>
#include <StdForms/std_wait_bar.h>
#include <Voxelmill/vpg_markov_segmentation.h>

#include <cmath>
#include <memory>
#include <new>

namespace {

// The block's range along an axis of size S at coordinate c (its upper end may lie outside when
// S is 1).
inline void BlockRange(long c, long S, long& lo, long& hi) {
    if (c == 0) {
        lo = 0;
        hi = 1;
    } else if (c == S - 1) {
        lo = S - 2;
        hi = S - 1;
    } else {
        lo = c - 1;
        hi = c + 1;
    }
}

// Squared distance in sigmas: v = 130 against mean 100 and sigma 15 gives 4. The division relies
// on the constructor accepting only finite sigmas above zero.
inline double Distance(double v, double mean, double sigma) {
    const double d = (v - mean) / sigma;
    return d * d;
}

long gSeed = 0;
long SeedClock() {
    return gSeed;
}

}  // namespace

// The modes come as n triples, with the mean at 3j + 1 and sigma at 3j + 2. An early return skips
// Valid = true, so CanRun then refuses to run.
VPG_MARKOV_SEGMENTATION::VPG_MARKOV_SEGMENTATION(VOL_STRUCT* input, VOL_STRUCT* output, short* labels,
                                                 double* modes, int n) {
    VolIn = input;
    VolOut = output;
    NbModes = n;
    Modes = modes;
    InitialLabels = labels;
    Mth_InitRandom1(0);
    if (!Vpg_SameSizes(input, output) || labels == nullptr || modes == nullptr || n < 1) return;
    for (int j = 0; j < n; ++j)
        if (!(modes[3 * j + 2] > 0.0) || !std::isfinite(modes[3 * j + 2]) || !std::isfinite(modes[3 * j + 1]))
            return;
    Mean0 = modes[1];
    Sigma0 = modes[2];
    MeanL = modes[3 * (n - 1) + 1];
    SigmaL = modes[3 * (n - 1) + 2];
    X = input->data->GetXSize();
    Y = input->data->GetYSize();
    Z = input->data->GetZSize();
    N = input->data->GetNbOfVoxels();
    double sum = 0.0;
    for (long dz = -2; dz <= 2; ++dz)
        for (long dy = -2; dy <= 2; ++dy)
            for (long dx = -2; dx <= 2; ++dx) sum += Input(X / 2 + dx, Y / 2 + dy, Z / 2 + dz);
    // 0.008 is 1/125 for the 5 x 5 x 5 cube; positions outside a small volume add 0 but still
    // count in the divisor.
    CentralMean = sum * 0.008;
    double best = 0.0;
    for (int j = 0; j < n; ++j) {
        const double d = Distance(CentralMean, modes[3 * j + 1], modes[3 * j + 2]);
        // The nearest mode is judged in its own sigmas: for a central mean of 100, a mode at 90
        // with sigma 5 scores 4 and loses to one at 130 with sigma 20, which scores 2.25. A tie
        // goes to the later mode.
        if (j == 0 || d <= best) {
            best = d;
            ObjectMean = modes[3 * j + 1];
            ObjectSigma = modes[3 * j + 2];
        }
    }
    if (n == 4) {
        Mean1 = modes[4];
        Sigma1 = modes[5];
        Mean2 = modes[7];
        Sigma2 = modes[8];
    }
    Valid = true;
    std::copy(labels, labels + N, VolOut->data->GetIDataAddress());
}

bool VPG_MARKOV_SEGMENTATION::CanRun() const {
    return Valid && Vpg_SameSizes(VolIn, VolOut) && VolIn->data->GetNbOfVoxels() == N;
}

void VPG_MARKOV_SEGMENTATION::SetInitialLabel(short* labels) {
    InitialLabels = labels;
    if (labels != nullptr && CanRun()) std::copy(labels, labels + N, VolOut->data->GetIDataAddress());
}

// SeedClock replaces the generator's clock just for the initialisation, then the previous clock
// returns. The constructor initialises the generator too, so call this after construction.
void VPG_MARKOV_SEGMENTATION::SetRandomSeed(long seed) {
    gSeed = seed;
    const Mth_RandomClock previous = Mth_SetRandomClock(SeedClock);
    Mth_InitRandom1(0);
    Mth_SetRandomClock(previous);
}

bool VPG_MARKOV_SEGMENTATION::Apply() {
    switch (Tools) {
        case 1000: return GibbsSampling();
        case 1001: return OptimiseByICM();
        default: return false;
    }
}

// Outside the volume the label is 0, which belongs to neither class and leaves a block sum
// unchanged.
int16_t VPG_MARKOV_SEGMENTATION::Label(long x, long y, long z) const {
    if (x < 0 || y < 0 || z < 0 || x >= X || y >= Y || z >= Z) return 0;
    return VolOut->data->GetIDataAddress()[(static_cast<size_t>(z) * Y + y) * X + x];
}

double VPG_MARKOV_SEGMENTATION::Input(long x, long y, long z) const {
    if (x < 0 || y < 0 || z < 0 || x >= X || y >= Y || z >= Z) return 0.0;
    return VolIn->data->GetIDataAddress()[(static_cast<size_t>(z) * Y + y) * X + x];
}

// Integer division sets the limits: Z = 101 and Y = 100 select z from 51 upwards and y up to 66.
bool VPG_MARKOV_SEGMENTATION::Region(long y, long z) const {
    return z > Z / 2 && y <= 2 * Y / 3;
}

// Weight of the neighbour term, fading towards both ends of the stack. With PriorScale 1 and a
// tall volume, slice 0 ends at 0, slice 1 at about 0.12, slice 4 at about 0.86 and the last slice
// at about 0.39.
double VPG_MARKOV_SEGMENTATION::Beta(int z) const {
    const double a = z / 2.0, b = (z - Z - 1) / 2.0;
    const double beta = PriorScale * (1.0 - std::exp(-0.5 * a * a) - std::exp(-0.5 * b * b));
    return beta < 0.0 ? 0.0 : beta;
}

// Truncated mean label of the block, centre voxel included, times 28. With labels of +1 and -1 it
// differs from 0 only when the block is unanimous: 26 of one and 1 of the other sum to 25, and 25
// / 27 truncates to 0.
int VPG_MARKOV_SEGMENTATION::SumV(int x, int y, int z) const {
    if (!CanRun()) return 0;
    long xl, xh, yl, yh, zl, zh;
    BlockRange(x, X, xl, xh);
    BlockRange(y, Y, yl, yh);
    BlockRange(z, Z, zl, zh);
    long sum = 0;
    for (long k = zl; k <= zh; ++k)
        for (long j = yl; j <= yh; ++j)
            for (long i = xl; i <= xh; ++i) sum += Label(i, j, k);
    const long count = (xh - xl + 1) * (yh - yl + 1) * (zh - zl + 1);
    return static_cast<int>(28 * (sum / count));
}

// Unnormalised Gaussian weight of the grey level as object. Outside Region the last mode takes
// over when it is nearer than the object mode. With four modes, mode 1 alone decides that test,
// and the nearer of modes 1 and 2 is used otherwise.
double VPG_MARKOV_SEGMENTATION::ObjectFactor(long x, long y, long z) const {
    const double v = Input(x, y, z);
    const double dL = Distance(v, MeanL, SigmaL);
    if (NbModes == 4) {
        const double d1 = Distance(v, Mean1, Sigma1), d2 = Distance(v, Mean2, Sigma2);
        if (Region(y, z) || d1 <= dL)
            return d1 <= d2 ? std::exp(-DataWeightObject * d1) / Sigma1
                            : std::exp(-DataWeightObject * d2) / Sigma2;
        return std::exp(-DataWeightLast * dL) / SigmaL;
    }
    const double dO = Distance(v, ObjectMean, ObjectSigma);
    if (Region(y, z) || dO <= dL) return std::exp(-DataWeightObject * dO) / ObjectSigma;
    return std::exp(-DataWeightLast * dL) / SigmaL;
}

// The last mode replaces mode 0 only inside Region and only when strictly nearer, the reverse of
// its role in ObjectFactor.
double VPG_MARKOV_SEGMENTATION::BackgroundFactor(long x, long y, long z) const {
    const double v = Input(x, y, z);
    const double d0 = Distance(v, Mean0, Sigma0), dL = Distance(v, MeanL, SigmaL);
    if (Region(y, z) && d0 > dL) return std::exp(-DataWeightLast * dL) / SigmaL;
    return std::exp(-DataWeight0 * d0) / Sigma0;
}

// Label 1 averages prior times object factor over the whole block, with the beta of the centre
// slice throughout. Other labels use the voxel alone, with the sign of the prior reversed.
double VPG_MARKOV_SEGMENTATION::SumNG(int x, int y, int z, int label) const {
    if (!CanRun()) return 0.0;
    const double beta = Beta(z);
    if (label != 1) return std::exp(-beta * SumV(x, y, z)) * BackgroundFactor(x, y, z);
    long xl, xh, yl, yh, zl, zh;
    BlockRange(x, X, xl, xh);
    BlockRange(y, Y, yl, yh);
    BlockRange(z, Z, zl, zh);
    double sum = 0.0;
    for (long k = zl; k <= zh; ++k)
        for (long j = yl; j <= yh; ++j)
            for (long i = xl; i <= xh; ++i)
                sum += std::exp(beta * SumV(int(i), int(j), int(k))) * ObjectFactor(i, j, k);
    return sum / static_cast<double>((xh - xl + 1) * (yh - yl + 1) * (zh - zl + 1));
}

int VPG_MARKOV_SEGMENTATION::GibbsRandom(double p) const {
    const int k = static_cast<int>(1000.0 * p);
    const double r = Mth_Random1(0);
    return static_cast<int>(1000.0 * r) < k ? 1 : -1;
}

void VPG_MARKOV_SEGMENTATION::AllSumV(int32_t* a) const {
    // Block sums of the labels axis by axis (the block is a product of per-axis ranges), then 28
    // times the truncated means.
    const int16_t* L = VolOut->data->GetIDataAddress();
    // Holds the unsummed values of one line, because a is overwritten while later positions still
    // need their old neighbours.
    std::vector<int32_t> line;
    for (size_t i = 0; i < N; ++i) a[i] = L[i];
    const long sizes[3] = {X, Y, Z};
    const size_t steps[3] = {1, static_cast<size_t>(X), static_cast<size_t>(X) * Y};
    for (int axis = 0; axis < 3; ++axis) {
        const long n = sizes[axis];
        const size_t step = steps[axis];
        line.resize(static_cast<size_t>(n));
        const long lines = static_cast<long>(N) / n;
        for (long l = 0; l < lines; ++l) {
            size_t base;
            if (axis == 0)
                base = static_cast<size_t>(l) * X;
            else if (axis == 1)
                base = static_cast<size_t>(l / X) * X * Y + l % X;
            else
                base = static_cast<size_t>(l);
            for (long i = 0; i < n; ++i) line[i] = a[base + i * step];
            for (long i = 0; i < n; ++i) {
                long lo, hi;
                BlockRange(i, n, lo, hi);
                int32_t s = 0;
                // On an axis of size 1 the block ends outside; leaving that position out equals
                // the 0 Label returns there.
                for (long j = lo; j <= std::min(hi, n - 1); ++j) s += line[j];
                a[base + i * step] = s;
            }
        }
    }
    for (long z = 0; z < Z; ++z) {
        long zl, zh;
        BlockRange(z, Z, zl, zh);
        for (long y = 0; y < Y; ++y) {
            long yl, yh;
            BlockRange(y, Y, yl, yh);
            for (long x = 0; x < X; ++x) {
                long xl, xh;
                BlockRange(x, X, xl, xh);
                const size_t i = (static_cast<size_t>(z) * Y + y) * X + x;
                // Outside positions stay in the count, as in SumV. The division waits for all
                // three axes, since truncating earlier would change the result.
                const int32_t count = static_cast<int32_t>((xh - xl + 1) * (yh - yl + 1) * (zh - zl + 1));
                a[i] = 28 * (a[i] / count);
            }
        }
    }
}

bool VPG_MARKOV_SEGMENTATION::GibbsSampling() {
    if (!CanRun()) return false;
    // Every element of the work arrays is written before it is read.
    std::unique_ptr<int16_t[]> work(new (std::nothrow) int16_t[N]);
    std::unique_ptr<int32_t[]> V(new (std::nothrow) int32_t[N]);
    if (!work || !V) return false;
    NbrOfIterations = 0;
    TSTD_WAIT_BAR bar;
    bar.SetTitle("Echantillonnage..");
    int16_t* L = VolOut->data->GetIDataAddress();
    while (NbrOfIterations < MaxSweeps) {
        ++NbrOfIterations;
        AllSumV(V.get());
        size_t changed = 0;
        for (size_t i = 0; i < N; ++i) {
            // A sum of 0 makes both exponentials 1 and the draw even; with a positive BetaGibbs,
            // 28 favours +1 and -28 favours -1.
            const double e = std::exp(BetaGibbs * V[i]), f = std::exp(-BetaGibbs * V[i]);
            work[i] = static_cast<int16_t>(GibbsRandom(e / (e + f)));
            changed += work[i] != L[i];
        }
        // The test comes before the copy, so the draws of the sweep that meets it are dropped.
        if (static_cast<double>(changed) <= StopFraction * static_cast<double>(N)) break;
        std::copy(work.get(), work.get() + N, L);
        bar.Step("  ");
    }
    return true;
}

bool VPG_MARKOV_SEGMENTATION::OptimiseByICM() {
    if (!CanRun()) return false;
    // The block sums once per sweep. The object score's input-only factor is kept for the three
    // slices a block spans (slot k % 3 for slice k), the background's computed where it is used:
    // whole-volume arrays of them would take 16 bytes a voxel. Every element of the work arrays is
    // written before it is read.
    const size_t plane = static_cast<size_t>(X) * Y;
    std::unique_ptr<double[]> G(new (std::nothrow) double[3 * plane]);
    std::unique_ptr<int16_t[]> work(new (std::nothrow) int16_t[N]);
    std::unique_ptr<int32_t[]> V(new (std::nothrow) int32_t[N]);
    std::unique_ptr<uint8_t[]> cls(new (std::nothrow) uint8_t[N]);
    if (!G || !work || !V || !cls) return false;
    auto slice = [&](long k) {
        double* g = G.get() + (k % 3) * plane;
        for (long y = 0; y < Y; ++y)
            for (long x = 0; x < X; ++x) g[static_cast<size_t>(y) * X + x] = ObjectFactor(x, y, k);
    };
    NbrOfIterations = 0;
    TSTD_WAIT_BAR bar;
    bar.SetTitle("Maximise par ICM ...");
    bar.SetNbOfSteps(15);
    int16_t* L = VolOut->data->GetIDataAddress();
    while (NbrOfIterations < MaxSweeps) {
        ++NbrOfIterations;
        AllSumV(V.get());
        // The prior of a neighbour takes one of three values for labels +-1: its factor is read
        // from a table of the centre slice's exponentials (3 marks another value).
        for (size_t i = 0; i < N; ++i) cls[i] = V[i] == -28 ? 0 : V[i] == 0 ? 1 : V[i] == 28 ? 2 : 3;
        size_t changed = 0;
        long ready = -1;  // the last slice whose factors are in G
        for (long z = 0; z < Z; ++z) {
            // Brings in the slices up to z + 1. At z = 5, slice 6 goes into slot 0 over slice 3,
            // which no later block of this sweep reads.
            for (; ready < std::min(z + 1, Z - 1); ++ready) slice(ready + 1);
            const double beta = Beta(int(z));
            const double table[3] = {std::exp(beta * -28), std::exp(beta * 0), std::exp(beta * 28)};
            auto factor = [&](size_t n) { return cls[n] < 3 ? table[cls[n]] : std::exp(beta * V[n]); };
            long zl, zh;
            BlockRange(z, Z, zl, zh);
            for (long y = 0; y < Y; ++y) {
                long yl, yh;
                BlockRange(y, Y, yl, yh);
                // A block leaves the volume only along an axis of size 1; V and G have no entries
                // there, so the slower branch takes over.
                const bool inner = zh < Z && yh < Y;
                for (long x = 0; x < X; ++x) {
                    long xl, xh;
                    BlockRange(x, X, xl, xh);
                    const size_t i = (static_cast<size_t>(z) * Y + y) * X + x;
                    double sum = 0.0;
                    if (inner && xh < X) {
                        for (long k = zl; k <= zh; ++k)
                            for (long j = yl; j <= yh; ++j) {
                                const size_t row = (static_cast<size_t>(k) * Y + j) * X;
                                const double* g = G.get() + (k % 3) * plane + static_cast<size_t>(j) * X;
                                for (long m = xl; m <= xh; ++m) sum += factor(row + m) * g[m];
                            }
                    } else {
                        for (long k = zl; k <= zh; ++k)
                            for (long j = yl; j <= yh; ++j)
                                for (long m = xl; m <= xh; ++m) {
                                    if (k >= Z || j >= Y || m >= X) {
                                        sum += std::exp(beta * SumV(int(m), int(j), int(k))) *
                                               ObjectFactor(m, j, k);
                                    } else {
                                        const size_t n = (static_cast<size_t>(k) * Y + j) * X + m;
                                        sum +=
                                            factor(n) * G[(k % 3) * plane + static_cast<size_t>(j) * X + m];
                                    }
                                }
                    }
                    const double plus =
                        sum / static_cast<double>((xh - xl + 1) * (yh - yl + 1) * (zh - zl + 1));
                    const double minus = std::exp(-beta * V[i]) * BackgroundFactor(x, y, z);
                    // A tie gives -1, and so does the NaN of 0 / 0 when both scores underflow,
                    // because the comparison is then false.
                    work[i] = plus / (plus + minus) > 0.5 ? 1 : -1;
                    changed += work[i] != L[i];
                }
            }
        }
        // Must wait for the whole sweep, since the change count and SumV read the old labels
        // through VolOut. The stop test follows the copy, so the last sweep is kept, unlike in
        // GibbsSampling.
        std::copy(work.get(), work.get() + N, L);
        bar.Step("  ");
        if (static_cast<double>(changed) <= StopFraction * static_cast<double>(N)) break;
    }
    return true;
}
