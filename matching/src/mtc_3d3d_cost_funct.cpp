/*
 * Gives an optimiser the cost of a trial transform between two volumes: it moves the floating
 * volume, compares it with the reference and returns a value where lower is better. Criteria 20,
 * 23 and 24 are measured by VPG_STATISTIC2, criterion 21 by the joint histogram built here. That
 * histogram needs ComputeHistogramme1 and ComputeHistogramme2 first, then PrepareJointHistogramme,
 * and repeating either of the first two withdraws the preparation. The moved copy, the
 * transformation and the histograms are reused from one evaluation to the next, so one object
 * cannot serve two evaluations at once.
 */
#include <Matching/mtc_3d3d_cost_funct.h>
#include <Volume/vol_struct.h>
#include <Voxelmill/vpg_statistic2.h>
#include <Voxelmill/vpg_transformation.h>

#include <algorithm>
#include <cmath>

#include "mtc_parameters.h"
#include "mtc_value_tables.h"

namespace {

// A cost no real match comes near, so a minimiser turns away from a trial that failed. Evaluate
// leaves the defined flag alone in that case, and the next trial is still computed.
constexpr double kFailed = 1e32;
// Joint histograms beyond this many cells are refused rather than allocated.
constexpr size_t kMaxCells = size_t{1} << 28;

bool Usable(const VOL_STRUCT* v) {
    return v != nullptr && v->GetHeaderAddress() != nullptr && v->data != nullptr &&
           v->data->GetIDataAddress() != nullptr;
}

// (int)(c + 0.5), truncated toward zero, when that index lies in [0, size).
inline bool ToIndex(double c, int size, int& index) {
    // On an axis of 10 voxels, 9.4 gives 9 and 9.5 is refused. At the low end truncation toward
    // zero makes -1.4 (t = -0.9) index 0, while -1.5 is refused. A NaN fails the comparison and is
    // never cast.
    const double t = c + 0.5;
    if (!(t > -1.0 && t < size)) return false;
    index = static_cast<int>(t);
    return true;
}

}  // namespace

MTC_3D3D_COST_FUNCT::MTC_3D3D_COST_FUNCT(VOL_STRUCT* ref, VOL_STRUCT* flot, int nbParams, short criterion,
                                         bool interpolated)
    : MTC_3D3D_COST_FUNCT(ref, flot, nbParams, criterion, interpolated, 1, 1, 1, 0, false) {}

MTC_3D3D_COST_FUNCT::MTC_3D3D_COST_FUNCT(VOL_STRUCT* ref, VOL_STRUCT* flot, int nbParams, short criterion,
                                         bool interpolated, int stepX, int stepY, int stepZ, int fourth)
    : MTC_3D3D_COST_FUNCT(ref, flot, nbParams, criterion, interpolated, stepX, stepY, stepZ, fourth, false) {}

MTC_3D3D_COST_FUNCT::MTC_3D3D_COST_FUNCT(VOL_STRUCT* ref, VOL_STRUCT* flot, int nbParams, short criterion,
                                         bool interpolated, int stepX, int stepY, int stepZ, int fourth,
                                         bool lowByte)
    : MTH_FUNCT(std::max(nbParams, 0)),
      InRef(ref),
      InFlot(flot),
      Criterion(criterion),
      InterpolateHisto(interpolated),
      StepX(std::max(stepX, 1)),
      StepY(std::max(stepY, 1)),
      StepZ(std::max(stepZ, 1)),
      Fourth(fourth),
      LowByte(lowByte) {
    // The cost depends on the parameters alone: the line searches reuse the costs they hold.
    costOfParametersAlone = true;
    // Must come before Build, which only ever clears the flag; set afterwards, it would hide a
    // failed build.
    SetDefined(true);
    Build();
}

MTC_3D3D_COST_FUNCT::~MTC_3D3D_COST_FUNCT() = default;

// Differs from the base only by the low-byte flag, which is passed on to the value tables and
// makes the joint histogram leave out samples that fall outside the reference.
MTC_3D3D_COST_FUNCT_CHAR::MTC_3D3D_COST_FUNCT_CHAR(VOL_STRUCT* ref, VOL_STRUCT* flot, int nbParams,
                                                   short criterion, bool interpolated, int stepX, int stepY,
                                                   int stepZ, int fourth)
    : MTC_3D3D_COST_FUNCT(ref, flot, nbParams, criterion, interpolated, stepX, stepY, stepZ, fourth, true) {}

void MTC_3D3D_COST_FUNCT::Build() {
    auto fail = [this] {
        // Nothing half-built is kept: an evaluation then needs all three.
        Transformation.reset();
        Statistic.reset();
        TransformedFlot.reset();
        SetDefined(false);
    };
    if (!Usable(InRef) || !Usable(InFlot)) return fail();
    auto copy = std::make_unique<VOL_STRUCT>(InFlot);
    if (!Usable(copy.get())) return fail();
    copy->data->SetMin();
    copy->data->SetMax();
    TransformedFlot = std::move(copy);
    // A new copy does not count as filled, so the first rigid move still transfers the voxels
    // once.
    MovedHoldsFlotVoxels = false;
    // Reinitialise also comes through here and keeps the existing transformation, while the
    // statistic below is made anew each time.
    if (!Transformation) {
        Transformation = std::make_unique<VPG_TRANSFORMATION>(InFlot);
        Transformation->SetDataChange(true);
        LastTool = 8;
    }
    Transformation->SetVolIn(InFlot);
    Transformation->SetVolOut(TransformedFlot.get());
    Statistic = std::make_unique<VPG_STATISTIC2>(InRef, InFlot);
    Statistic->SetInterpolated(InterpolateHisto);
    if (!InfoMut) InfoMut = std::make_unique<VPG_MUTUAL_INFO>();
}

void MTC_3D3D_COST_FUNCT::SetDataChange(bool b) {
    // Remembered as well as passed on, because Evaluate overrides the setting for single moves and
    // restores it from this field.
    CopyVoxels = b;
    if (Transformation) Transformation->SetDataChange(b);
}

void MTC_3D3D_COST_FUNCT::SetParamPrec(const double* precisions) {
    if (precisions == nullptr) {
        UseParamPrec = false;
        ParamPrec = nullptr;
        LastParameters.clear();
        costOfParametersAlone = true;
        return;
    }
    UseParamPrec = true;
    // The array is kept by pointer, not copied: it must hold one value per parameter and stay
    // alive until another call replaces it.
    ParamPrec = precisions;
    // The quantisation stops at the first parameter that differs from the last evaluated ones:
    // the cost then depends on that point too, and every trial must be followed by the current
    // point again.
    costOfParametersAlone = false;
    LastParameters.assign(static_cast<size_t>(nbParams), 0.0);
}

bool MTC_3D3D_COST_FUNCT::ComputeHistogramme1() {
    // The joint histogram is sized from the bin counts that this changes, so the old preparation
    // cannot stand, even if building the table fails.
    PreparedTables = false;
    return Mtc_BuildValueTable(InRef, LowByte, RefLut, RefLutSize, NbRefBins, RefMin);
}

bool MTC_3D3D_COST_FUNCT::ComputeHistogramme2() {
    PreparedTables = false;
    return Mtc_BuildValueTable(InFlot, LowByte, FlotLut, FlotLutSize, NbFlotBins, FlotMin);
}

bool MTC_3D3D_COST_FUNCT::PrepareJointHistogramme() {
    PreparedTables = false;
    if (!Usable(InRef) || !Usable(InFlot) || !Usable(TransformedFlot.get()) || RefLut.empty() ||
        FlotLut.empty())
        return false;
    const VOL_DATA& f = *InFlot->data;
    const VOL_DATA& t = *TransformedFlot->data;
    if (f.GetXSize() != t.GetXSize() || f.GetYSize() != t.GetYSize() || f.GetZSize() != t.GetZSize())
        return false;
    // Multiplied as size_t so that large bin counts cannot overflow an int. The limit of 2^28
    // cells still admits 16384 by 16384 bins.
    const size_t cells = static_cast<size_t>(NbRefBins) * static_cast<size_t>(NbFlotBins);
    if (cells > kMaxCells) return false;
    JointHisto.assign(cells, 0);
    const VOL_DATA& r = *InRef->data;
    RefSizeX = static_cast<int>(r.GetXSize());
    RefSizeY = static_cast<int>(r.GetYSize());
    RefSizeZ = static_cast<int>(r.GetZSize());
    FlotSizeX = static_cast<int>(t.GetXSize());
    FlotSizeY = static_cast<int>(t.GetYSize());
    FlotSizeZ = static_cast<int>(t.GetZSize());
    RefHeader = InRef->GetHeaderAddress();
    const MTH_3D_VECT_DOUBLE* a = RefHeader->axes;
    // Stored transposed: RefAxisX holds the x components of the three axes, RefAxisY the y and
    // RefAxisZ the z. The sampling loop can then project an offset onto all three axes by
    // combining these vectors component by component.
    RefAxisX.Set3DCoord(a[0].x, a[1].x, a[2].x);
    RefAxisY.Set3DCoord(a[0].y, a[1].y, a[2].y);
    RefAxisZ.Set3DCoord(a[0].z, a[1].z, a[2].z);
    RefCorner = RefHeader->upperLeft;
    RefVoxelSizeX = RefHeader->voxelSize.x;
    RefVoxelSizeY = RefHeader->voxelSize.y;
    RefVoxelSizeZ = RefHeader->voxelSize.z;
    RefData = r.GetIDataAddress();
    FlotData = f.GetIDataAddress();
    RefMarginal.assign(static_cast<size_t>(NbRefBins), 0);
    FlotMarginal.assign(static_cast<size_t>(NbFlotBins), 0);
    PreparedTables = true;
    return true;
}

bool MTC_3D3D_COST_FUNCT::Prepared() const {
    // Comparing addresses detects a voxel array replaced since the preparation, but not values
    // edited in place or a changed reference header. After such a change the tables must be
    // computed and prepared again.
    return PreparedTables && Usable(InRef) && Usable(InFlot) && RefData == InRef->data->GetIDataAddress() &&
           FlotData == InFlot->data->GetIDataAddress() && InfoMut != nullptr;
}

bool MTC_3D3D_COST_FUNCT::ComputeJointHistogramme(VOL_STRUCT* moved, double* result) {
    if (!Prepared() || !Usable(moved) || result == nullptr) return false;
    const VOL_DATA& md = *moved->data;
    // Loops and strides use the sizes stored at preparation, so a volume of another size would be
    // read out of step or past its end.
    if (static_cast<int>(md.GetXSize()) != FlotSizeX || static_cast<int>(md.GetYSize()) != FlotSizeY ||
        static_cast<int>(md.GetZSize()) != FlotSizeZ)
        return false;
    const VOL_HEADER& h = *moved->GetHeaderAddress();
    const MTH_3D_DOUBLE C = h.upperLeft;
    const MTH_3D_VECT_DOUBLE A1 = h.axes[0], A2 = h.axes[1], A3 = h.axes[2];
    const double sx = h.voxelSize.x, sy = h.voxelSize.y, sz = h.voxelSize.z;
    // The tools that shear move the voxels themselves: their values are read from the moved copy.
    const short* flot = (LastTool == 26 || LastTool == 27) && moved == TransformedFlot.get()
                            ? md.GetIDataAddress()
                            : InFlot->data->GetIDataAddress();
    FlotData = InFlot->data->GetIDataAddress();
    std::fill(RefMarginal.begin(), RefMarginal.end(), 0);
    std::fill(FlotMarginal.begin(), FlotMarginal.end(), 0);
    double total = 0.0;
    const size_t refXY = static_cast<size_t>(RefSizeX) * static_cast<size_t>(RefSizeY);
    const size_t flotXY = static_cast<size_t>(FlotSizeX) * static_cast<size_t>(FlotSizeY);
    const VOL_DATA& refData = *InRef->data;
    // Steps thin out the samples: 2, 2, 2 visits about one floating voxel in eight. The position
    // of each row's start is computed once, and only the x part is added per voxel.
    for (int k = 0; k < FlotSizeZ; k += StepZ) {
        for (int j = 0; j < FlotSizeY; j += StepY) {
            const double bx = C.x + (k * sz) * A3.x + (j * sy) * A2.x;
            const double by = C.y + (k * sz) * A3.y + (j * sy) * A2.y;
            const double bz = C.z + (k * sz) * A3.z + (j * sy) * A2.z;
            const short* row = flot + static_cast<size_t>(k) * flotXY + static_cast<size_t>(j) * FlotSizeX;
            for (int i = 0; i < FlotSizeX; i += StepX) {
                // The table is indexed by the value less the volume's minimum and gives a bin; a
                // negative entry means that the value takes no part.
                const int fv = Value(row[i]) - FlotMin;
                if (fv < 0 || fv >= FlotLutSize) continue;
                const int f = FlotLut[static_cast<size_t>(fv)];
                if (f < 0) continue;
                // The sample's offset from the reference corner, projected below onto the
                // reference axes and divided by the voxel size, is its position in reference
                // voxels. This inverts the reference frame only while its axes are perpendicular
                // unit vectors.
                const double dx = bx + (i * sx) * A1.x - RefCorner.x;
                const double dy = by + (i * sx) * A1.y - RefCorner.y;
                const double dz = bz + (i * sx) * A1.z - RefCorner.z;
                const double u = (RefAxisX.x * dx + RefAxisY.x * dy + RefAxisZ.x * dz) / RefVoxelSizeX;
                const double v = (RefAxisX.y * dx + RefAxisY.y * dy + RefAxisZ.y * dz) / RefVoxelSizeY;
                const double w = (RefAxisX.z * dx + RefAxisY.z * dy + RefAxisZ.z * dz) / RefVoxelSizeZ;
                int iu, iv, iw, r;
                if (ToIndex(u, RefSizeX, iu) && ToIndex(v, RefSizeY, iv) && ToIndex(w, RefSizeZ, iw)) {
                    int rv;
                    if (InterpolateHisto) {
                        const double m = refData.Value8Neighbors(static_cast<float>(u), static_cast<float>(v),
                                                                 static_cast<float>(w));
                        // The interpolated value is rounded back to an integer, 41.6 to 42,
                        // because the table is indexed by whole values.
                        rv = static_cast<int>(m + 0.5);
                    } else {
                        rv = Value(RefData[static_cast<size_t>(iu) + static_cast<size_t>(iv) * RefSizeX +
                                           static_cast<size_t>(iw) * refXY]);
                    }
                    rv -= RefMin;
                    if (rv < 0 || rv >= RefLutSize) continue;
                    r = RefLut[static_cast<size_t>(rv)];
                    if (r < 0) continue;
                } else {
                    // A sample outside the reference counts in reference bin 0, so the total does
                    // not shrink as the volumes move apart. The low-byte variant drops it instead.
                    if (LowByte || NbRefBins == 0) continue;
                    r = 0;
                }
                // One row of reference bins per floating bin: with 64 reference bins, f = 2 and r
                // = 5 land in cell 133. The four counters advance together, so both marginals and
                // the cells each sum to total.
                ++JointHisto[static_cast<size_t>(f) * NbRefBins + r];
                ++RefMarginal[static_cast<size_t>(r)];
                ++FlotMarginal[static_cast<size_t>(f)];
                total += 1.0;
            }
        }
    }
    Mtc_MutualInformation(JointHisto.data(), NbRefBins, NbFlotBins, RefMarginal.data(), FlotMarginal.data(),
                          total, *InfoMut);
    *result = Normalised ? InfoMut->NormalisedMutualInformation : InfoMut->MutualInformation;
    // Cleared on the way out, since the next call adds to these cells without resetting them; the
    // marginals are cleared on entry instead.
    std::fill(JointHisto.begin(), JointHisto.end(), 0);
    return true;
}

void MTC_3D3D_COST_FUNCT::Reinitialise() {
    RefLut.clear();
    FlotLut.clear();
    RefLutSize = FlotLutSize = NbRefBins = NbFlotBins = 0;
    JointHisto.clear();
    RefMarginal.clear();
    FlotMarginal.clear();
    // The value tables are gone, so criterion 21 fails until both are computed and the joint
    // histogram is prepared again.
    PreparedTables = false;
    if (Statistic) Statistic->Reinitialise();
    TransformedFlot.reset();
    // Saved because Build may clear the flag; after a good rebuild the object gets back the state
    // it had before the call.
    const bool defined = GetDefined();
    Build();
    // Build clears the flag on failure; it never sets it here.
    if (!Usable(TransformedFlot.get()) || !Usable(InRef)) {
        SetDefined(false);
    } else {
        SetDefined(defined);
    }
}

void MTC_3D3D_COST_FUNCT::Evaluate() {
    if (!GetDefined() || !Transformation || !Statistic || !TransformedFlot) {
        value = kFailed;
        return;
    }
    // Points at the live parameters, so the rounding below changes the trial point that the
    // optimiser reads back.
    double* p = parameters.data();
    const int n = nbParams;
    if (UseParamPrec && ParamPrec != nullptr) {
        bool differs = false;
        for (int i = 0; i < n; ++i) {
            // With a precision of 0.5, 1.7 becomes 1.5 and -1.7 becomes -1.5, as truncation goes
            // toward zero. A zero, negative or non-finite precision leaves its parameter as it is.
            const double prec = ParamPrec[i];
            if (prec > 0 && std::isfinite(prec)) {
                const double q = std::trunc(p[i] / prec) * prec;
                if (std::isfinite(q)) p[i] = q;
            }
            if (p[i] != LastParameters[static_cast<size_t>(i)]) {
                differs = true;
                break;
            }
        }
        if (!differs) return;
    }
    VPG_TRANSFORMATION& t = *Transformation;
    switch (n) {
        case 3:
        case 6:
        case 9:
        case 12: LastTool = Mtc_SetTransformationParameters(t, p, n); break;
        case 13:
            if (LowByte) break;
            // The first twelve values go through the affine setter and the thirteenth is shear 4.
            // Tool 27 also tells the joint histogram to read voxels from the moved copy, as a
            // shear changes them and not just the header.
            t.SetAffineExParameters(p);
            t.SetSkew4(p[12]);
            LastTool = 27;
            break;
        default: break;
    }
    t.SetTools(LastTool);
    ++TransformationCount;
    // A rigid move changes the header only: once the moved copy holds the floating voxels (and
    // their range) no later rigid move copies them again.
    const bool rigid = LastTool == 25;
    t.SetDataChange(CopyVoxels && !(rigid && MovedHoldsFlotVoxels));
    const bool applied = t.Apply();
    t.SetDataChange(CopyVoxels);
    // The first rigid move with copying on sets this, and later rigid moves keep it. A move with
    // another tool, or a failed one, clears it, so the next rigid move restores the floating
    // voxels before they are measured.
    MovedHoldsFlotVoxels = applied && rigid && (CopyVoxels || MovedHoldsFlotVoxels);
    if (!applied) {
        value = kFailed;
        return;
    }
    double result = 0.0;
    switch (Criterion) {
        case 20:
        case 23:
        case 24:
            // Both volumes are set again for each measure: Build paired the reference with the
            // unmoved floating volume, and it is the moved copy that must be compared.
            Statistic->SetVolIn(InRef);
            Statistic->SetInSecond(TransformedFlot.get());
            Statistic->SetTools(Criterion == 20 ? 22 : Criterion == 23 ? 2 : 21);
            if (!Statistic->Apply()) {
                value = kFailed;
                return;
            }
            result = Statistic->GetResult();
            // Criterion 23 is already smallest at the best match; the other two grow with it and
            // are negated.
            value = Criterion == 23 ? result : -result;
            break;
        case 21:
            // Fails, and costs 1e32, while the value tables are not prepared.
            if (!ComputeJointHistogramme(TransformedFlot.get(), &result)) {
                value = kFailed;
                return;
            }
            value = -result;
            break;
        default: value = kFailed; return;
    }
    if (UseParamPrec && ParamPrec != nullptr) std::copy(p, p + n, LastParameters.begin());
}
