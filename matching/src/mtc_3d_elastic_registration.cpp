/*
 * Deforms a floating volume so that it matches a reference, moving voxels along x, y and z by
 * displacements that are weighted sums of basis functions. Apply measures the starting value,
 * builds the basis and grey-value tables, then runs a Powell search over the weights. Evaluate is
 * the cost of that search: it reads the current parameters, rebuilds DeformedFlot from InFlot and
 * stores the criterion in value and defined. The tables must therefore exist before the search
 * starts. DeformedFlot is shared by all trials and holds the result at the end.
 */
#include <Matching/mtc_3d_elastic_registration.h>
#include <StdForms/std_dialogs.h>
#include <Volume/vol_struct.h>
#include <Voxelmill/vpg_statistic2.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "mtc_value_tables.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// Joint histograms beyond this many cells are refused rather than allocated.
constexpr size_t kMaxCells = size_t{1} << 28;

bool Usable(const VOL_STRUCT* v) {
    return v != nullptr && v->GetHeaderAddress() != nullptr && v->data != nullptr &&
           v->data->GetIDataAddress() != nullptr;
}

bool SameCounts(const VOL_STRUCT& a, const VOL_STRUCT& b) {
    return a.data->GetXSize() == b.data->GetXSize() && a.data->GetYSize() == b.data->GetYSize() &&
           a.data->GetZSize() == b.data->GetZSize();
}

// (int)t truncated toward zero when it lies in [0, size).
inline bool Truncated(double t, int size, int& index) {
    // The lower bound is -1 because truncation goes toward zero: with size 10, -0.5 gives 0, 9.9
    // gives 9 and 10.0 is refused. Testing before the cast also keeps out NaN and values too large
    // for an int.
    if (!(t > -1.0 && t < size)) return false;
    index = static_cast<int>(t);
    return true;
}

// The displacement of every position along one axis: sum over l of c[l] basis(i, l).
void Displacements(const MTH_MATRIX* basis, const double* c, int count, int n, std::vector<double>& out) {
    out.assign(static_cast<size_t>(n), 0.0);
    // With no basis or no coefficients the axis keeps zero displacements, so its positions stay
    // where they are.
    if (basis == nullptr || count <= 0) return;
    const int cols = basis->GetNbCols();
    for (int i = 0; i < n; ++i) {
        double s = 0.0;
        for (int l = 0; l < count && l < cols; ++l) s += c[l] * basis->Get(i, l);
        out[static_cast<size_t>(i)] = s;
    }
}

// The source index of position i moved by u: (int)(i + u + 0.5) truncated toward zero, or -1 when
// it falls outside [0, size).
int Source(int i, double u, int size) {
    int s;
    // Adding 0.5 rounds to the nearest voxel. Position 4 moved by 1.3 gives 5.8 and so 5; position
    // 0 moved by -1.2 gives -0.7 and so 0, while a move of -1.6 gives -1.1 and so -1.
    return Truncated(i + u + 0.5, size, s) ? s : -1;
}

}  // namespace

// A negative nbParams gives an empty parameter set, while the basis counts are stored as passed
// and checked later by CountsValid.
MTC_3D_ELASTIC_REGISTRATION::MTC_3D_ELASTIC_REGISTRATION(VOL_STRUCT* ref, VOL_STRUCT* flot, int nbParams,
                                                         short criterion, double spareValue, short spareCode,
                                                         int nbBasisX, int nbBasisY, int nbBasisZ)
    : MTH_FUNCT(std::max(nbParams, 0)),
      InRef(ref),
      InFlot(flot),
      Criterion(criterion),
      SpareValue(spareValue),
      SpareCode(spareCode),
      NbBasisX(nbBasisX),
      NbBasisY(nbBasisY),
      NbBasisZ(nbBasisZ),
      Coefficients(static_cast<size_t>(std::max(nbParams, 0)), 0.0) {
    // Without a usable floating volume DeformedFlot and Statistic stay null, and Apply then
    // returns null.
    if (!Usable(flot)) return;
    DeformedFlot = std::make_unique<VOL_STRUCT>(flot);
    if (!Usable(DeformedFlot.get())) {
        DeformedFlot.reset();
        return;
    }
    DeformedFlot->data->SetMin();
    DeformedFlot->data->SetMax();
    Statistic = std::make_unique<VPG_STATISTIC2>(ref, flot);
}

MTC_3D_ELASTIC_REGISTRATION::~MTC_3D_ELASTIC_REGISTRATION() = default;

// Only the pointers change. DeformedFlot keeps the size it got in the constructor, which is why
// Apply and Evaluate compare its voxel counts with those of InFlot.
void MTC_3D_ELASTIC_REGISTRATION::SetVolumes(VOL_STRUCT* ref, VOL_STRUCT* flot) {
    InRef = ref;
    InFlot = flot;
}

// The parameters hold the x coefficients, then y, then z, so the three counts must add up to
// nbParams, as 3 + 3 + 2 does for 8. Evaluate relies on this when it offsets into the array.
bool MTC_3D_ELASTIC_REGISTRATION::CountsValid() const {
    return NbBasisX >= 0 && NbBasisY >= 0 && NbBasisZ >= 0 &&
           static_cast<long>(NbBasisX) + NbBasisY + NbBasisZ == nbParams;
}

void MTC_3D_ELASTIC_REGISTRATION::DCTFunction(int n, MTH_MATRIX* basis, int k) {
    // BuildBasisTables passes null on purpose after a failed allocation, just to show this
    // message.
    if (basis == nullptr) {
        Std_MessageDialog("erreur d'allocation", mtInformation, "Information");
        return;
    }
    if (n <= 0) return;
    // Column 0 is constant, so its coefficient shifts the whole axis. For n = 64 the constant is 8
    // / 8 = 1, and a coefficient of 2 moves each position by 2 voxels.
    const double c0 = 8.0 / std::sqrt(static_cast<double>(n));
    // The other columns have their own amplitude, for example 8 * sqrt(2 / 32) = 2 for n = 32.
    const double cj = 8.0 * std::sqrt(2.0 / n);
    for (int i = 0; i < n; ++i) {
        if (k > 0) basis->Set(i, 0, c0);
        for (int j = 1; j < k; ++j) basis->Set(i, j, cj * std::sin(kPi * (2.0 * i + 1.0) * j / (2.0 * n)));
    }
}

// Fills the table that turns a grey value, less the volume's minimum, into a bin number: the
// reference table for 0, otherwise the floating one. A null vol stands for InFlot.
bool MTC_3D_ELASTIC_REGISTRATION::ComputeHistogramme(int which, VOL_STRUCT* vol) {
    // Values outside the volume's range (no-value marks) get no bin and are counted nowhere.
    if (which == 0) return Mtc_BuildValueTable(InRef, false, RefLut, RefLutSize, NbRefBins, RefMin);
    return Mtc_BuildValueTable(vol != nullptr ? vol : InFlot, false, FlotLut, FlotLutSize, NbFlotBins,
                               FlotMin);
}

bool MTC_3D_ELASTIC_REGISTRATION::PrepareJointHistogramme() {
    if (RefLut.empty() || FlotLut.empty()) return false;
    // Widening before the multiplication keeps the product from overflowing an int. 16384 by 16384
    // bins is exactly the limit and still accepted.
    const size_t cells = static_cast<size_t>(NbRefBins) * static_cast<size_t>(NbFlotBins);
    if (cells > kMaxCells) return false;
    JointHisto.assign(cells, 0);
    return true;
}

// Takes each voxel of vol to its position in space, projects that onto the reference axes and
// counts the pair of bins found there. JointHisto must be all zero on entry; the returns with
// false come before any counting, and the end of the method clears it again.
bool MTC_3D_ELASTIC_REGISTRATION::ComputeJointHistogramme(VOL_STRUCT* vol, double* mi) {
    if (mi == nullptr || !Usable(vol) || !Usable(InRef) || RefLut.empty() || FlotLut.empty()) return false;
    // The floating table may have changed its bin count since the last call.
    if (JointHisto.size() != static_cast<size_t>(NbRefBins) * static_cast<size_t>(NbFlotBins) &&
        !PrepareJointHistogramme())
        return false;
    const VOL_HEADER& h = *vol->GetHeaderAddress();
    const VOL_HEADER& rh = *InRef->GetHeaderAddress();
    const VOL_DATA& vd = *vol->data;
    const VOL_DATA& rd = *InRef->data;
    const int X = static_cast<int>(vd.GetXSize()), Y = static_cast<int>(vd.GetYSize()),
              Z = static_cast<int>(vd.GetZSize());
    const int RX = static_cast<int>(rd.GetXSize()), RY = static_cast<int>(rd.GetYSize()),
              RZ = static_cast<int>(rd.GetZSize());
    const MTH_3D_VECT_DOUBLE &A1 = h.axes[0], &A2 = h.axes[1], &A3 = h.axes[2];
    const MTH_3D_VECT_DOUBLE &R1 = rh.axes[0], &R2 = rh.axes[1], &R3 = rh.axes[2];
    const double sx = h.voxelSize.x, sy = h.voxelSize.y, sz = h.voxelSize.z;
    const double rx = rh.voxelSize.x, ry = rh.voxelSize.y, rz = rh.voxelSize.z;
    // The voxel sizes are divisors below; written this way the test also refuses NaN.
    if (!(rx > 0 && ry > 0 && rz > 0)) return false;
    const short* fv = vd.GetIDataAddress();
    const short* rv = rd.GetIDataAddress();
    std::vector<int> refMarginal(static_cast<size_t>(NbRefBins), 0),
        flotMarginal(static_cast<size_t>(NbFlotBins), 0);
    double total = 0.0;
    size_t index = 0;
    for (int k = 0; k < Z; ++k)
        for (int j = 0; j < Y; ++j)
            for (int i = 0; i < X; ++i, ++index) {
                const int fe = fv[index] - FlotMin;
                // A value outside the table, or one whose entry is negative, has no bin. Such a
                // voxel is left out of the marginals and the total as well, so these stay
                // consistent with the joint counts.
                if (fe < 0 || fe >= FlotLutSize) continue;
                const int f = FlotLut[static_cast<size_t>(fe)];
                if (f < 0) continue;
                const double dx =
                    h.upperLeft.x + k * sz * A3.x + j * sy * A2.x + i * sx * A1.x - rh.upperLeft.x;
                const double dy =
                    h.upperLeft.y + k * sz * A3.y + j * sy * A2.y + i * sx * A1.y - rh.upperLeft.y;
                const double dz =
                    h.upperLeft.z + k * sz * A3.z + j * sy * A2.z + i * sx * A1.z - rh.upperLeft.z;
                // r starts at 0, so a floating voxel that lands outside the reference is still
                // counted, paired with reference bin 0.
                int u, v, w, r = 0;
                if (Truncated((dx * R1.x + dy * R1.y + dz * R1.z) / rx, RX, u) &&
                    Truncated((dx * R2.x + dy * R2.y + dz * R2.z) / ry, RY, v) &&
                    Truncated((dx * R3.x + dy * R3.y + dz * R3.z) / rz, RZ, w)) {
                    const int re = rv[static_cast<size_t>(u) + static_cast<size_t>(v) * RX +
                                      static_cast<size_t>(w) * RX * RY] -
                                   RefMin;
                    // Inside the reference, a value without a bin drops the pair altogether
                    // instead of falling back to bin 0.
                    if (re < 0 || re >= RefLutSize) continue;
                    r = RefLut[static_cast<size_t>(re)];
                    if (r < 0) continue;
                } else if (NbRefBins == 0) {
                    // Without reference bins there is no bin 0 to count in, and the writes below
                    // would run past empty arrays.
                    continue;
                }
                // The reference bin varies fastest: with 64 reference bins, r = 3 and f = 2 give
                // cell 3 + 2 * 64 = 131.
                ++JointHisto[static_cast<size_t>(r) + static_cast<size_t>(f) * NbRefBins];
                ++refMarginal[static_cast<size_t>(r)];
                ++flotMarginal[static_cast<size_t>(f)];
                total += 1.0;
            }
    VPG_MUTUAL_INFO info;
    Mtc_MutualInformation(JointHisto.data(), NbRefBins, NbFlotBins, refMarginal.data(), flotMarginal.data(),
                          total, info);
    *mi = info.MutualInformation;
    // Leaves the histogram empty for the next call, which does not clear it when the size is
    // unchanged.
    std::fill(JointHisto.begin(), JointHisto.end(), 0);
    return true;
}

// Works from parameters alone and leaves its results in DeformedFlot, value and defined. Unusable
// volumes, wrong counts or missing basis tables return early with value and defined as they were;
// a measure that fails sets defined to false.
void MTC_3D_ELASTIC_REGISTRATION::Evaluate() {
    if (!Usable(InFlot) || !Usable(DeformedFlot.get()) || !SameCounts(*InFlot, *DeformedFlot) ||
        !CountsValid())
        return;
    if ((NbBasisX > 0 && !BasisX) || (NbBasisY > 0 && !BasisY) || (NbBasisZ > 0 && !BasisZ)) return;
    const int X = static_cast<int>(InFlot->data->GetXSize()), Y = static_cast<int>(InFlot->data->GetYSize()),
              Z = static_cast<int>(InFlot->data->GetZSize());
    const double* c = parameters.data();
    std::vector<double> ux, uy, uz;
    // Each displacement depends only on the position along its own axis, so three short arrays
    // serve the whole volume.
    Displacements(BasisX.get(), c, NbBasisX, X, ux);
    Displacements(BasisY.get(), c + NbBasisX, NbBasisY, Y, uy);
    Displacements(BasisZ.get(), c + NbBasisX + NbBasisY, NbBasisZ, Z, uz);
    // Column sources cut into runs: a smooth displacement moves long runs of columns by the same
    // amount, so each row is copied run by run. A run whose source lies outside keeps the row's
    // own values (fromOwnRow).
    struct Run {
        int first, count, source;
        bool fromOwnRow;
    };
    std::vector<Run> runs;
    for (int i = 0; i < X; ++i) {
        int s = Source(i, ux[static_cast<size_t>(i)], X);
        const bool own = s < 0;
        if (own) s = i;
        if (!runs.empty()) {
            Run& last = runs.back();
            // A run grows only while its sources are consecutive and come from the same kind of
            // row. With X = 6 and a displacement of 1 throughout, columns 0 to 4 form one run from
            // source 1, and column 5, whose source 6 is outside, forms a second run from itself.
            if (last.fromOwnRow == own && last.source + last.count == s) {
                ++last.count;
                continue;
            }
        }
        runs.push_back({i, 1, s, own});
    }
    // Each trial starts again from the voxels of InFlot, not from the previous deformation.
    const short* in = InFlot->data->GetIDataAddress();
    short* out = DeformedFlot->data->GetIDataAddress();
    const size_t XY = static_cast<size_t>(X) * static_cast<size_t>(Y);
    for (int k = 0; k < Z; ++k) {
        const int sk = Source(k, uz[static_cast<size_t>(k)], Z);
        for (int j = 0; j < Y; ++j) {
            const int sj = Source(j, uy[static_cast<size_t>(j)], Y);
            const size_t row = static_cast<size_t>(k) * XY + static_cast<size_t>(j) * X;
            // An outside source in y or z affects the whole row, so the column runs are not needed
            // for it.
            if (sk < 0 || sj < 0) {
                // The source lies outside: the voxels keep their own values.
                std::memcpy(out + row, in + row, static_cast<size_t>(X) * sizeof(short));
                continue;
            }
            const short* src = in + static_cast<size_t>(sk) * XY + static_cast<size_t>(sj) * X;
            short* dst = out + row;
            for (const Run& r : runs) {
                // For an own-row run, source is the column itself, so adding it to the start of
                // the undeformed row gives the voxel's original place.
                const short* from = (r.fromOwnRow ? in + row : src) + r.source;
                if (r.count == 1)
                    dst[r.first] = *from;
                else
                    std::memmove(dst + r.first, from, static_cast<size_t>(r.count) * sizeof(short));
            }
        }
    }
    switch (Criterion) {
        case 20:
        case 23:
        case 24: {
            if (!Statistic) {
                defined = false;
                return;
            }
            // Apply points Statistic at InFlot to measure the start, so the deformed volume has to
            // be set again before it is measured here.
            Statistic->SetVolIn(InRef);
            Statistic->SetInSecond(DeformedFlot.get());
            Statistic->SetTools(Criterion == 20 ? 22 : Criterion == 23 ? 2 : 21);
            if (!Statistic->Apply()) {
                defined = false;
                return;
            }
            // The search minimises. Criterion 23 is used as it stands, while 20 and 24 are negated
            // so that a larger result gives a lower cost.
            value = Criterion == 23 ? Statistic->GetResult() : -Statistic->GetResult();
            defined = true;
            return;
        }
        case 21: {
            double mi = 0.0;
            // The deformed volume can hold a different range of values, so its table is rebuilt on
            // each trial. The reference does not change and keeps the table made in Apply.
            if (!ComputeHistogramme(1, DeformedFlot.get()) ||
                !ComputeJointHistogramme(DeformedFlot.get(), &mi)) {
                defined = false;
                return;
            }
            // Negated for the minimiser and scaled: a mutual information of 0.8 gives -800.
            value = -1000.0 * mi;
            defined = true;
            return;
        }
        // Apply refuses other criteria before the search, so this leaves value and defined alone.
        default: return;
    }
}

bool MTC_3D_ELASTIC_REGISTRATION::BuildBasisTables(int X, int Y, int Z) {
    auto table = [this](int n, int count) -> std::unique_ptr<MTH_MATRIX> {
        // Null is the normal result for an axis without coefficients; the final test of the method
        // reports failure only where a count is positive and the table is missing.
        if (count <= 0 || n <= 0) return nullptr;
        auto m = std::make_unique<MTH_MATRIX>(n, count, 0);
        if (m->GetStatusError() != 0 || m->GetEDataAddress() == nullptr) {
            DCTFunction(n, nullptr, count);
            return nullptr;
        }
        m->SetZero();
        DCTFunction(n, m.get(), count);
        return m;
    };
    BasisX = table(X, NbBasisX);
    BasisY = table(Y, NbBasisY);
    BasisZ = table(Z, NbBasisZ);
    return !((NbBasisX > 0 && !BasisX) || (NbBasisY > 0 && !BasisY) || (NbBasisZ > 0 && !BasisZ));
}

// Returns DeformedFlot, which this object goes on owning: the pointer must not be deleted, and a
// later Evaluate overwrites the voxels. Null means that a check, a table or the search failed.
VOL_STRUCT* MTC_3D_ELASTIC_REGISTRATION::Apply() {
    if (!Usable(InRef) || !Usable(InFlot) || !Usable(DeformedFlot.get()) || !Statistic) return nullptr;
    if (!CountsValid() || !SameCounts(*InFlot, *DeformedFlot)) return nullptr;
    // Any other criterion measures nothing: no coefficients could improve on the start.
    if (Criterion != 20 && Criterion != 21 && Criterion != 23 && Criterion != 24) return nullptr;
    const int X = static_cast<int>(InFlot->data->GetXSize()), Y = static_cast<int>(InFlot->data->GetYSize()),
              Z = static_cast<int>(InFlot->data->GetZSize());
    // All-zero coefficients mean no displacement, so a measure taken on InFlot itself is the value
    // at this starting point.
    std::vector<double> start(static_cast<size_t>(nbParams), 0.0);

    double initial = 0.0;
    if (Criterion == 20 || Criterion == 21 || Criterion == 23) {
        Statistic->SetVolIn(InRef);
        Statistic->SetInSecond(InFlot);
        Statistic->SetTools(Criterion == 20 ? 22 : Criterion == 21 ? 21 : 2);
        if (!Statistic->Apply()) {
            if (Criterion == 23) defined = false;
            return nullptr;
        }
        initial = Criterion == 23 ? Statistic->GetResult() : -Statistic->GetResult();
        if (Criterion == 23) {
            value = initial;
            defined = true;
        }
    }

    if (!BuildBasisTables(X, Y, Z)) return nullptr;

    // The joint histogram comes last because its size is the product of the two bin counts. These
    // tables are built for every accepted criterion, and a failure here ends the call even if the
    // criterion does not read them.
    if (!ComputeHistogramme(0, nullptr) || !ComputeHistogramme(1, nullptr) || !PrepareJointHistogramme())
        return nullptr;

    // Hands the search the value of its starting point as already known.
    SetValue(initial);
    SetDefined(true);
    short iterations = 0;
    // The search gets at most 100 iterations and a precision of 0.01.
    const bool ok = ComputeOptimumPowell(start.data(), 100, 0.01, &iterations, true);
    if (ok) {
        std::copy(parameters.begin(), parameters.end(), Coefficients.begin());
    } else if (Criterion == 20 && std::fabs(initial) >= 0.95) {
        // Under criterion 20 a failed search is accepted if the start already matched well: an
        // initial value of -0.97 yields the undeformed volume, -0.90 yields null.
        std::fill(Coefficients.begin(), Coefficients.end(), 0.0);
    } else {
        return nullptr;
    }
    // The minimiser's last trial need not be its optimum: deform by the coefficients returned.
    std::copy(Coefficients.begin(), Coefficients.end(), parameters.begin());
    // After the zero fallback each voxel is its own source, so this call restores the input voxels
    // over whatever the last trial left.
    Evaluate();
    return DeformedFlot.get();
}
