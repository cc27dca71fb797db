/*
 * Processes 16-bit volumes: adds a constant, subtracts one volume from another, binarises at a
 * given or computed threshold, cuts by a mask and extracts a box. Each constructor stores its
 * volumes and a default tool code; the output has to be set before Apply, which picks the
 * operation from the code and returns 1 on success and 0 otherwise. Sizes are compared before the
 * raw voxel pointers are used, because the voxelwise loops index input, output and mask with one
 * shared i. Otsu binarisation also leaves its histogram sums in the object, and sig reads them
 * afterwards.
 */
#include <Maths/mth_statistics.h>
#include <StdForms/std_wait_bar.h>
#include <Voxelmill/vpg_voi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

// ---- VPG_ARITHMETIC1 ----

VPG_ARITHMETIC1::VPG_ARITHMETIC1(VOL_STRUCT* vol) {
    SetVolIn(vol);
    SetDefaultParameters();
}

VPG_ARITHMETIC1::VPG_ARITHMETIC1(VOL_STRUCT* vol, VOL_STRUCT* voi) {
    SetVolIn(vol);
    SetVoi(voi);
    SetDefaultParameters();
}

void VPG_ARITHMETIC1::SetDefaultParameters() {
    Tools = 1;
    Para = 200;
}

// Another tool code gives the same 0 as a failed addition, so a caller cannot tell the two apart
// from the result.
int VPG_ARITHMETIC1::Apply() {
    return Tools == 1 ? AddConstant(Para) : 0;
}

int VPG_ARITHMETIC1::AddConstant(int k) {
    if (!Vpg_HasVoxels(VolIn)) {
        Vpg_Message(VPG_TEXTS::NoInput);
        return 0;
    }
    if (VolOut == nullptr) {
        Vpg_Message(VPG_TEXTS::NoOutput);
        return 0;
    }
    if (!Vpg_SameSizes(VolIn, VolOut)) {
        Vpg_Message(VPG_TEXTS::OutputSize);
        return 0;
    }
    // Has to come before the mask pointer is taken: a non-null Voi is dereferenced below without a
    // further test.
    if (!Vpg_MaskFits(VolIn, Voi)) return 0;
    const VOL_DATA& d = *VolIn->data;
    const size_t slice = size_t{d.GetXSize()} * d.GetYSize();
    const int16_t* in = d.GetIDataAddress();
    int16_t* out = VolOut->data->GetIDataAddress();
    const int16_t* mask = Voi != nullptr ? Voi->data->GetIDataAddress() : nullptr;
    TSTD_WAIT_BAR bar;
    bar.SetTitle("Addition constante");
    bar.SetNbOfSteps(static_cast<int>(d.GetZSize()));
    for (size_t z = 0; z < d.GetZSize(); ++z) {
        bar.Step("  ");
        for (size_t i = z * slice; i < (z + 1) * slice; ++i) {
            // Summed in 64 bits so that a k near the int limits cannot overflow.
            const int64_t sum = int64_t{in[i]} + k;
            const bool selected = mask == nullptr || mask[i] == VPG_OBJECT;
            // A sum above the largest value is dropped, not clipped, so it cannot turn into a mark
            // such as VPG_OBJECT. With k = 200, 32560 becomes 32760, while 32561 would give 32761
            // and stays 32561.
            out[i] = sum <= VOL_MAX_VALUE && selected ? Vol_ValueToVoxel(sum) : in[i];
        }
    }
    return 1;
}

// ---- VPG_ARITHMETIC2 ----

VPG_ARITHMETIC2::VPG_ARITHMETIC2(VOL_STRUCT* vol, VOL_STRUCT* second) {
    SetVolIn(vol);
    SetInSecond(second);
    SetDefaultParameters();
}

VPG_ARITHMETIC2::VPG_ARITHMETIC2(VOL_STRUCT* vol, VOL_STRUCT* second, VOL_STRUCT* voi) {
    SetVolIn(vol);
    SetInSecond(second);
    SetVoi(voi);
    SetDefaultParameters();
}

void VPG_ARITHMETIC2::SetDefaultParameters() {
    Tools = 3;
    Mode = 0;
}

int VPG_ARITHMETIC2::Apply() {
    return Tools == 3 ? MakeDifferenceVolumes() : 0;
}

int VPG_ARITHMETIC2::MakeDifferenceVolumes() {
    if (!Vpg_HasVoxels(VolIn) || !Vpg_HasVoxels(InSecond)) return 0;
    if (VolOut == nullptr) {
        Vpg_Message(VPG_TEXTS::NoOutput);
        return 0;
    }
    // The second input is read with the first one's indices, so unequal sizes would run past its
    // voxels.
    if (!Vpg_SameSizes(VolIn, InSecond)) {
        Vpg_Message(VPG_TEXTS::InputSizes);
        return 0;
    }
    if (!Vpg_SameSizes(VolIn, VolOut)) {
        Vpg_Message(VPG_TEXTS::OutputSize);
        return 0;
    }
    if (!Vpg_MaskFits(VolIn, Voi)) return 0;
    const VOL_DATA& d = *VolIn->data;
    const size_t slice = size_t{d.GetXSize()} * d.GetYSize();
    const int16_t* a = d.GetIDataAddress();
    const int16_t* b = InSecond->data->GetIDataAddress();
    int16_t* out = VolOut->data->GetIDataAddress();
    const int16_t* mask = Voi != nullptr ? Voi->data->GetIDataAddress() : nullptr;
    TSTD_WAIT_BAR bar;
    bar.SetTitle("Différence de 2 volumes");
    bar.SetNbOfSteps(static_cast<int>(d.GetZSize()));
    for (size_t z = 0; z < d.GetZSize(); ++z) {
        bar.Step("  ");
        for (size_t i = z * slice; i < (z + 1) * slice; ++i) {
            const bool selected = mask == nullptr || mask[i] == VPG_OBJECT;
            // The subtraction is done in int, since 30000 - (-10000) = 40000 does not fit 16 bits;
            // Vol_ValueToVoxel then brings it back into range. If either voxel is a mark, the
            // larger one is written: 32761 against 100 gives 32761.
            if (a[i] < VOL_NO_VALUE && b[i] < VOL_NO_VALUE && selected)
                out[i] = Vol_ValueToVoxel(int{a[i]} - int{b[i]});
            else
                out[i] = std::max(a[i], b[i]);
        }
    }
    return 1;
}

// ---- VPG_GENERIC_PROCESSING ----

VPG_GENERIC_PROCESSING::VPG_GENERIC_PROCESSING(VOL_STRUCT* vol) {
    SetVolIn(vol);
    SetDefaultParameters();
}

VPG_GENERIC_PROCESSING::VPG_GENERIC_PROCESSING(VOL_STRUCT* vol, VOL_STRUCT* voi) {
    SetVolIn(vol);
    SetVoi(voi);
    SetDefaultParameters();
}

void VPG_GENERIC_PROCESSING::SetDefaultParameters() {
    Seuil = 0;
    Tools = 5;
    BinaryType = -1;
}

int VPG_GENERIC_PROCESSING::Apply() {
    switch (Tools) {
        case 5: return MakeBinary(Seuil, BinaryType);
        case 19: return IntersectInVoi();
        case 31: return BinariseByOtsu();
        default: return 0;
    }
}

int VPG_GENERIC_PROCESSING::MakeBinary(int s, short t) {
    if (!Vpg_HasVoxels(VolIn) || VolOut == nullptr) return 0;
    if (!Vpg_SameSizes(VolIn, VolOut)) {
        Vpg_Message(VPG_TEXTS::OutputSize);
        return 0;
    }
    if (!Vpg_MaskFits(VolIn, Voi)) return 0;
    const size_t n = VolIn->data->GetNbOfVoxels();
    const int16_t* in = VolIn->data->GetIDataAddress();
    int16_t* out = VolOut->data->GetIDataAddress();
    const int16_t* mask = Voi != nullptr ? Voi->data->GetIDataAddress() : nullptr;
    // Multiplying both sides by t lets one comparison serve both directions. With t = -1 and s =
    // 100, voxel 80 passes (-80 >= -100) and 120 does not (-120 < -100). With t = 0 each selected
    // voxel passes. The product of an int and a short can exceed 32 bits, hence int64_t.
    const int64_t ts = int64_t{t} * s;
    int lo = VOL_MAX_VALUE, hi = -VOL_MAX_VALUE;
    for (size_t i = 0; i < n; ++i) {
        int v;
        if (mask == nullptr || mask[i] == VPG_OBJECT)
            v = int64_t{t} * in[i] >= ts ? VPG_OBJECT : 0;
        else
            v = in[i];
        out[i] = static_cast<int16_t>(v);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    VolOut->data->SetMin(lo);
    VolOut->data->SetMax(hi);
    return 1;
}

int VPG_GENERIC_PROCESSING::IntersectInVoi() {
    if (!Vpg_HasVoxels(VolIn) || VolOut == nullptr || Voi == nullptr) {
        Vpg_Message(VPG_TEXTS::NoIntersection);
        return 0;
    }
    if (!Vpg_SameSizes(VolIn, Voi) || !Vpg_SameSizes(VolIn, VolOut)) return 0;
    const size_t n = VolIn->data->GetNbOfVoxels();
    const int16_t* in = VolIn->data->GetIDataAddress();
    const int16_t* mask = Voi->data->GetIDataAddress();
    int16_t* out = VolOut->data->GetIDataAddress();
    int lo = VOL_MAX_VALUE, hi = -VOL_MAX_VALUE;
    for (size_t i = 0; i < n; ++i) {
        // Marks inside the mask become 0 too, so the result holds values only.
        const int v = mask[i] == VPG_OBJECT && in[i] < VOL_NO_VALUE ? in[i] : 0;
        out[i] = static_cast<int16_t>(v);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    VolOut->data->SetMin(lo);
    VolOut->data->SetMax(hi);
    return 1;
}

// k counts bins from the minimum of the volume last histogrammed, after any rescaling, so it is
// not a grey value. Before the first BinariseByOtsu the sums are empty and the result is 0.
double VPG_GENERIC_PROCESSING::sig(int k) const {
    if (k < 0 || static_cast<size_t>(k) >= cumulCount.size() || cumulCount.empty()) return 0.0;
    if (voxelCount <= 0.0) return 0.0;
    return Mth_OtsuVariance(cumulCount[k], cumulMoment[k], muT, voxelCount);
}

int VPG_GENERIC_PROCESSING::BinariseByOtsu() {
    if (!Vpg_HasVoxels(VolIn) || VolIn->GetHeaderAddress() == nullptr || VolOut == nullptr) return 0;
    if (!Vpg_SameSizes(VolIn, VolOut)) {
        Vpg_Message(VPG_TEXTS::OutputSize);
        return 0;
    }
    // Rescaling works on a copy: the caller's volume stays as it was.
    VOL_DATA work(*VolIn->data);
    work.SetMinMax();
    if (work.GetMax() > 256) {
        const double lo = work.GetMin(), range = double(work.GetMax()) - work.GetMin();
        int16_t* p = work.GetIDataAddress();
        // Maps the minimum to 0 and the maximum to 255, which keeps the histogram small. With
        // values from -1000 to 3000, 1000 gives 2000 / 4000 * 255 = 127.5, floored to 127.
        for (size_t i = 0; i < work.GetNbOfVoxels(); ++i)
            if (p[i] < VOL_NO_VALUE) p[i] = Vol_ValueToVoxel(std::floor((p[i] - lo) / range * 255.0));
        work.SetMinMax();
    }
    const int lo = work.GetMin(), hi = work.GetMax();
    // One bin per grey value, bin 0 standing for lo: with lo = -5, the value 0 falls in bin 5.
    const size_t bins = static_cast<size_t>(hi - lo + 1);
    std::vector<double> histo;
    // Allocating here lets a lack of memory return 0 before the output is touched; the sums of the
    // previous run then stay in place for sig.
    try {
        histo.assign(bins, 0.0);
        cumulCount.reserve(bins);
        cumulMoment.reserve(bins);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    const int16_t* p = work.GetIDataAddress();
    const size_t n = work.GetNbOfVoxels();
    for (size_t i = 0; i < n; ++i) {
        int v = p[i];
        // With lo = 10 the substitute 0 lies below the range and fills no bin, yet voxelCount
        // still includes the voxel.
        if (v < lo || v > hi) v = 0;  // counts as the value 0, or not at all
        if (v >= lo && v <= hi) histo[static_cast<size_t>(v - lo)] += 1.0;
    }
    voxelCount = double(n);
    const size_t best = Mth_OtsuThreshold(histo, voxelCount, &cumulCount, &cumulMoment);
    // The last cumulative moment over the voxel count is the mean bin index. Counts 1, 0, 3 give a
    // moment of 6 and a mean of 6 / 4 = 1.5.
    muT = cumulMoment.empty() ? 0.0 : cumulMoment.back() / voxelCount;
    // Turns the bin index back into a grey value of the working copy, which is why the comparison
    // below reads p and not the input.
    const int threshold = lo + static_cast<int>(best);
    int16_t* out = VolOut->data->GetIDataAddress();
    // The upper class is written as -1, not VPG_OBJECT, so this output selects nothing when used
    // as a mask here.
    for (size_t i = 0; i < n; ++i) out[i] = p[i] <= threshold ? 0 : -1;
    VolOut->data->SetMinMax();
    return 1;
}

// ---- VPG_VOI ----

VPG_VOI::VPG_VOI(VOL_STRUCT* vol) {
    SetVolIn(vol);
    if (Vpg_HasVoxels(vol)) {
        InXSize = static_cast<short>(vol->data->GetXSize());
        InYSize = static_cast<short>(vol->data->GetYSize());
        InZSize = static_cast<short>(vol->data->GetZSize());
    }
    SetDefaultParameters();
}

void VPG_VOI::SetDefaultParameters() {
    Tools = 1000;
}

int VPG_VOI::Apply() {
    if (Tools == 1000) return MakeVoi();
    Vpg_Message(VPG_TEXTS::NoTool);
    return 0;
}

int VPG_VOI::MakeVoi() {
    if (VolOut == nullptr) {
        Vpg_Message(VPG_TEXTS::NoOutputVoi);
        return 0;
    }
    if (!Vpg_HasVoxels(VolIn) || !Vpg_HasVoxels(VolOut)) return 0;
    const MTH_3D_INTEGER& a = TLCorner;
    const MTH_3D_INTEGER& b = LRCorner;
    const VOL_DATA& o = *VolOut->data;
    // Both corners belong to the box, hence the + 1: x from 10 to 19 needs an output 10 wide.
    // Reversed corners such as 9 to 5 give -3, which matches no size. The 64-bit arithmetic keeps
    // extreme corners from overflowing.
    if (int64_t{b.x} - a.x + 1 != int64_t{o.GetXSize()} || int64_t{b.y} - a.y + 1 != int64_t{o.GetYSize()} ||
        int64_t{b.z} - a.z + 1 != int64_t{o.GetZSize()}) {
        Vpg_Message(VPG_TEXTS::OutputSize);
        return 0;
    }
    // For type 1001 the copy overwrites this fill completely, because the box and the output have
    // equal sizes; OutValueColor remains visible only for the other types.
    VolOut->data->Init(OutValueColor);
    if (ROIType == 1001) {
        const VOL_DATA& in = *VolIn->data;
        int16_t* out = VolOut->data->GetIDataAddress();
        // Advances with x fastest, then y, then z, the voxel order of the output.
        size_t i = 0;
        for (int64_t z = a.z; z <= b.z; ++z)
            for (int64_t y = a.y; y <= b.y; ++y)
                for (int64_t x = a.x; x <= b.x; ++x, ++i) {
                    // Negative coordinates have to be caught before the cast, where -1 would
                    // become a huge size_t; the upper side is left to GetValue.
                    const bool inside = x >= 0 && y >= 0 && z >= 0;
                    out[i] = inside ? in.GetValue(size_t(x), size_t(y), size_t(z)) : int16_t{0};
                }
    } else if (ROIType == 3 || ROIType == 1002 || ROIType == 1003) {
        // Only a message: the output keeps its fill, still gets its header and the result is 1.
        Vpg_Message(VPG_TEXTS::VoiNotHandled);
    } else {
        Vpg_Message(VPG_TEXTS::NoRoiType);
    }
    const VOL_HEADER* h = VolIn->GetHeaderAddress();
    // Has to precede the corner assignments, which replace the corners taken over from the input's
    // header.
    VolOut->SetHeader(h);
    if (h != nullptr && VolOut->GetHeaderAddress() != nullptr) {
        const MTH_3D_DOUBLE vs = h->voxelSize;
        MTH_3D_DOUBLE ul, lr;
        // Voxel indices become distances by the voxel size (index 10 at 0.5 gives 5.0) before the
        // input's frame maps them. The lower right corner is the position of voxel b itself, not
        // of the one after it.
        VolIn->GetCoordinatesFromVolumeToImage(MTH_3D_DOUBLE(a.x * vs.x, a.y * vs.y, a.z * vs.z), &ul);
        VolIn->GetCoordinatesFromVolumeToImage(MTH_3D_DOUBLE(b.x * vs.x, b.y * vs.y, b.z * vs.z), &lr);
        VolOut->GetHeaderAddress()->upperLeft = ul;
        VolOut->GetHeaderAddress()->lowerRight = lr;
    }
    VolOut->data->SetMinMax();
    return 1;
}
