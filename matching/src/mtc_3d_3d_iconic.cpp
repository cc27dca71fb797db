// The iconic methods of MTC_3D_3D: a global transformation of the floating volume found by
// minimising MTC_3D3D_COST_FUNCT, from the centre-aligned start (plain methods) or from the
// caller's start or the floating volume moved onto the reference centre (functional methods).
#include <Matching/mtc_3d3d_cost_funct.h>
#include <Matching/mtc_3d_3d.h>
#include <Volume/vol_struct.h>
#include <Voxelmill/vpg_statistic2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace {

MTH_3D_DOUBLE Centre(const VOL_STRUCT& v) {
    const VOL_HEADER& h = *v.GetHeaderAddress();
    MTH_3D_DOUBLE c;
    c.Set3DCoord(h.upperLeft.x + (h.lowerRight.x - h.upperLeft.x) * 0.5,
                 h.upperLeft.y + (h.lowerRight.y - h.upperLeft.y) * 0.5,
                 h.upperLeft.z + (h.lowerRight.z - h.upperLeft.z) * 0.5);
    return c;
}

// Moves both corners of a header by d, and back again when it goes out of scope, so that the
// caller's volume gets its geometry back on every path.
class CornerShift {
  public:
    CornerShift(VOL_HEADER* h, const MTH_3D_DOUBLE& d) : header(h), shift(d) { Move(1.0); }
    ~CornerShift() { Move(-1.0); }
    CornerShift(const CornerShift&) = delete;
    CornerShift& operator=(const CornerShift&) = delete;

  private:
    void Move(double sign) {
        for (MTH_3D_DOUBLE* p : {&header->upperLeft, &header->lowerRight})
            p->Set3DCoord(p->x + sign * shift.x, p->y + sign * shift.y, p->z + sign * shift.z);
    }
    VOL_HEADER* header;
    MTH_3D_DOUBLE shift;
};

// The volumes a method works on: the inputs themselves or copies it owns.
struct WorkingVolumes {
    std::unique_ptr<VOL_STRUCT> ownedRef, ownedFlot;
    VOL_STRUCT* ref = nullptr;
    VOL_STRUCT* flot = nullptr;
};

// Brings two volumes of different sampling along x to comparable counts: the one with more voxels
// along x is reduced in plane by the integer ratio of the counts.
bool ReduceLarger(WorkingVolumes& w) {
    const unsigned rx = w.ref->data->GetXSize(), fx = w.flot->data->GetXSize();
    if (rx == fx || rx == 0 || fx == 0) return true;
    const bool refLarger = rx > fx;
    const unsigned f = refLarger ? rx / fx : fx / rx;
    if (f > 32767) return false;
    VOL_STRUCT* src = refLarger ? w.ref : w.flot;
    auto reduced = src->ChangeResolution(static_cast<short>(f), static_cast<short>(f));
    if (!reduced || reduced->data == nullptr || reduced->data->GetIDataAddress() == nullptr) return false;
    if (refLarger) {
        w.ownedRef = std::move(reduced);
        w.ref = w.ownedRef.get();
    } else {
        w.ownedFlot = std::move(reduced);
        w.flot = w.ownedFlot.get();
    }
    return true;
}

// The working copies of the resolution code: in-plane reduction, then fewer grey levels.
bool ApplyResolution(WorkingVolumes& w, short resolution, bool functional) {
    if (resolution == 40) return true;
    struct Setting {
        short factor;
        int levels;
    };
    static constexpr Setting plain[3] = {{1, 64}, {2, 64}, {4, 32}};
    static constexpr Setting func[3] = {{1, 128}, {1, 32}, {2, 32}};
    const Setting s = (functional ? func : plain)[resolution - 41];
    auto ref = w.ref->ChangeResolution(s.factor, s.factor);
    auto flot = w.flot->ChangeResolution(s.factor, s.factor);
    if (!ref || !flot || ref->data == nullptr || flot->data == nullptr ||
        ref->data->GetIDataAddress() == nullptr || flot->data->GetIDataAddress() == nullptr)
        return false;
    // A volume whose maximum is below the level count keeps its values (the reduction refuses it).
    static_cast<void>(ref->AdapteDynamic(s.levels));
    static_cast<void>(flot->AdapteDynamic(s.levels));
    w.ownedRef = std::move(ref);
    w.ownedFlot = std::move(flot);
    w.ref = w.ownedRef.get();
    w.flot = w.ownedFlot.get();
    return true;
}

}  // namespace

bool MTC_3D_3D::ComputeByIconiqueMethod() {
    return RunIconic(false, false, false, 1, 1, 1, 0);
}

bool MTC_3D_3D::ComputeByIconiqueMethod(int stepX, int stepY, int stepZ, int fourth) {
    return RunIconic(false, true, false, stepX, stepY, stepZ, fourth);
}

bool MTC_3D_3D::ComputeByIconiqueMethodForFunctional() {
    return RunIconic(true, false, false, 1, 1, 1, 0);
}

bool MTC_3D_3D::ComputeByIconiqueMethodForFunctional(int stepX, int stepY, int stepZ, int fourth) {
    return RunIconic(true, true, false, stepX, stepY, stepZ, fourth);
}

bool MTC_3D_3D::ComputeByIconiqueMethod_char(int stepX, int stepY, int stepZ, int fourth) {
    return RunIconic(false, true, true, stepX, stepY, stepZ, fourth);
}

bool MTC_3D_3D::RunIconic(bool functional, bool stepped, bool lowByte, int stepX, int stepY, int stepZ,
                          int fourth) {
    if (!functional) {
        // The cost's own mutual information reads nearest voxels only.
        if (InterpolateHisto && Criterion == 21) return false;
        if (NbParameters != 3 && NbParameters != 6 && NbParameters != 9 && NbParameters != 12) return false;
        if (NbParameters == 3 || NbParameters == 9) Resolution = 40;
    } else if (NbParameters < 1 || NbParameters > 13) {
        return false;
    }
    if (Resolution < 40 || Resolution > 43) return false;
    if (InRef == nullptr || InFlot == nullptr || InRef->GetHeaderAddress() == nullptr ||
        InFlot->GetHeaderAddress() == nullptr || InRef->data == nullptr || InFlot->data == nullptr ||
        InRef->data->GetIDataAddress() == nullptr || InFlot->data->GetIDataAddress() == nullptr)
        return false;
    if (static_cast<int>(Parameters.size()) < NbParameters) return false;

    const MTH_3D_DOUBLE cr = Centre(*InRef), cf = Centre(*InFlot);
    MTH_3D_DOUBLE d;
    d.Set3DCoord(cr.x - cf.x, cr.y - cf.y, cr.z - cf.z);

    std::array<double, 13> start{};
    bool initialSet = false;
    std::unique_ptr<CornerShift> shift;
    if (!functional) {
        static constexpr double base[12] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0};
        std::copy(std::begin(base), std::end(base), start.begin());
        if (NbParameters != 3) {
            start[0] = d.x;
            start[1] = d.y;
            start[5] = d.z;
        }
    } else {
        const int n = std::min<int>({NbParameters, 6, static_cast<int>(InitialParameters.size())});
        for (int i = 0; i < n; ++i)
            if (InitialParameters[static_cast<size_t>(i)] != 0.0) initialSet = true;
        if (initialSet) {
            const size_t m = std::min(InitialParameters.size(), static_cast<size_t>(NbParameters));
            std::copy(InitialParameters.begin(), InitialParameters.begin() + static_cast<long>(m),
                      start.begin());
        } else {
            shift = std::make_unique<CornerShift>(InFlot->GetHeaderAddress(), d);
            start = {0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0};
        }
    }

    WorkingVolumes w;
    w.ref = InRef;
    w.flot = InFlot;
    if ((functional || NbParameters == 6) && !ReduceLarger(w)) return false;
    if (!ApplyResolution(w, Resolution, functional)) return false;

    double initial = 0.0;
    {
        int tool = 2;
        switch (Criterion) {
            case 20: tool = 22; break;
            case 21: tool = functional ? 2 : 21; break;
            case 23: tool = 2; break;
            case 24: tool = 21; break;
            default:
                if (!functional) return false;
        }
        VPG_STATISTIC2 check(w.ref, w.flot);
        check.SetInterpolated(InterpolateHisto);
        check.SetTools(tool);
        if (!check.Apply()) return false;
        initial = Criterion == 23 ? check.GetResult() : -check.GetResult();
    }

    std::unique_ptr<MTC_3D3D_COST_FUNCT> cost;
    if (lowByte)
        cost = std::make_unique<MTC_3D3D_COST_FUNCT_CHAR>(w.ref, w.flot, NbParameters, Criterion,
                                                          InterpolateHisto, stepX, stepY, stepZ, fourth);
    else if (stepped)
        cost = std::make_unique<MTC_3D3D_COST_FUNCT>(w.ref, w.flot, NbParameters, Criterion, InterpolateHisto,
                                                     stepX, stepY, stepZ, fourth);
    else
        cost =
            std::make_unique<MTC_3D3D_COST_FUNCT>(w.ref, w.flot, NbParameters, Criterion, InterpolateHisto);
    // The functional methods need the tables only for the cost's own histogram.
    if (!functional || Criterion == 21) {
        if (!cost->ComputeHistogramme1() || !cost->ComputeHistogramme2() || !cost->PrepareJointHistogramme())
            return false;
    }
    cost->SetValue(initial);
    cost->SetDefined(true);

    short iterations = 0;
    bool ok;
    if (functional) {
        if (w.flot->GetModality() == 3) {
            cost->ComputeOptimumQNBFGS(start.data(), Precision, &iterations);
            std::copy(cost->GetParameters(), cost->GetParameters() + NbParameters, start.begin());
        }
        ok = cost->ComputeOptimumPowell(start.data(), IterationMax, Precision, &iterations, true);
    } else if (stepped && fourth != 0) {
        ok = cost->ComputeOptimumQNBFGS(start.data(), Precision, &iterations);
    } else {
        ok = cost->ComputeOptimumPowell(start.data(), IterationMax, Precision, &iterations, true);
    }
    if (!ok) return false;

    const double* optimum = cost->GetParameters();
    if (functional && !initialSet) {
        std::copy(optimum, optimum + NbParameters, start.begin());
        // The floating volume was moved by d before the search: T(x + d) = R x + (t + R d).
        double r[3][3];
        Mtc_RotationFromAngles(start[2], start[4], start[3], r);
        start[0] += r[0][0] * d.x + r[0][1] * d.y + r[0][2] * d.z;
        start[1] += r[1][0] * d.x + r[1][1] * d.y + r[1][2] * d.z;
        start[5] += r[2][0] * d.x + r[2][1] * d.y + r[2][2] * d.z;
        std::copy(start.begin(), start.begin() + NbParameters, Parameters.begin());
    } else {
        std::copy(optimum, optimum + NbParameters, Parameters.begin());
    }
    return true;
}

bool MTC_3D_3D::ComputeInverseParameters(double* inverse) const {
    if (inverse == nullptr || Parameters.size() < 6) return false;
    const double* p = Parameters.data();
    double r[3][3];
    Mtc_RotationFromAngles(p[2], p[4], p[3], r);
    const double t[3] = {p[0], p[1], p[5]};
    // The inverse of x -> R x + t is x -> R^T x - R^T t.
    double ri[3][3], ti[3];
    for (int i = 0; i < 3; ++i) {
        ti[i] = 0.0;
        for (int j = 0; j < 3; ++j) {
            ri[i][j] = r[j][i];
            ti[i] -= r[j][i] * t[j];
        }
    }
    double rz, ry, rx;
    Mtc_AnglesFromRotation(ri, rz, ry, rx);
    inverse[0] = ti[0];
    inverse[1] = ti[1];
    inverse[2] = rz;
    inverse[3] = rx;
    inverse[4] = ry;
    inverse[5] = ti[2];
    return true;
}
