#include "vol_reslice_frame.h"

#include <Standard/std_datetime.h>
#include <StdForms/std_dialogs.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "io/vol_dicom_blocks.h"

namespace {

const char* const kNotTomographic = "Attention : il ne s'agit pas d'un volume tomographique";
const char* const kTooLarge =
    "Attention : la reconstruction dépasse 32767 lignes, colonnes ou images et ne peut être faite";

// The positions a loop visits: from 0 up while <= L, or from L down while >= 0, the step added to
// (or taken from) a single-precision accumulator. Stops after `limit` positions; false then.
bool Positions(float extent, float step, bool down, size_t limit, std::vector<float>* out) {
    out->clear();
    if (down) {
        for (float p = extent; p >= 0.0f; p -= step) {
            if (out->size() == limit) return false;
            out->push_back(p);
        }
    } else {
        for (float p = 0.0f; p <= extent; p += step) {
            if (out->size() == limit) return false;
            out->push_back(p);
        }
    }
    return true;
}

int Clamp(int v, int high) {
    return v < 0 ? 0 : (v > high ? high : v);
}

const VolResliceGeometry kGeometry[] = {
    // through, rows (top to bottom), columns (left to right): {axis, down, fromEnd}
    {{1, true, false}, {0, false, false}, {2, true, true}},     // axial from sagittal
    {{1, true, false}, {2, false, false}, {0, true, false}},    // axial from other
    {{1, false, false}, {2, true, true}, {0, false, false}},    // coronal from axial
    {{0, false, false}, {1, false, false}, {2, true, true}},    // coronal from other
    {{0, false, false}, {2, true, true}, {1, false, false}},    // sagittal from axial
    {{0, false, false}, {1, false, false}, {2, false, false}},  // sagittal from other
};

}  // namespace

int Vol_RoundHalfAway(float q) {
    if (std::isnan(q)) return 0;
    const float r = q >= 0.0f ? q + 0.5f : q - 0.5f;
    if (r >= 2147483520.0f) return INT_MAX;  // the largest float below 2^31
    if (r <= -2147483648.0f) return INT_MIN;
    return static_cast<int>(r);
}

int16_t Vol_TimeOfDayNumber() {
    const long digits = std::strtol(Std_GetCurrentTime().ToCString("").c_str(), nullptr, 10);
    int16_t n = static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned long>(digits) & 0xFFFFu));
    if (n < 0 && n != INT16_MIN) n = static_cast<int16_t>(-n);
    return n;
}

VolResliceBlock Vol_ResliceBlock(int plan, int volumePlan) {
    if (plan == volumePlan) return VolResliceBlock::Native;
    switch (plan) {
        case 1: return volumePlan == 2 ? VolResliceBlock::AxialFromSagittal : VolResliceBlock::AxialFromOther;
        case 3:
            return volumePlan == 1 ? VolResliceBlock::CoronalFromAxial : VolResliceBlock::CoronalFromOther;
        case 2:
            return volumePlan == 1 ? VolResliceBlock::SagittalFromAxial : VolResliceBlock::SagittalFromOther;
        default: return VolResliceBlock::None;
    }
}

const VolResliceGeometry* Vol_ResliceGeometry(VolResliceBlock block) {
    switch (block) {
        case VolResliceBlock::AxialFromSagittal: return &kGeometry[0];
        case VolResliceBlock::AxialFromOther: return &kGeometry[1];
        case VolResliceBlock::CoronalFromAxial: return &kGeometry[2];
        case VolResliceBlock::CoronalFromOther: return &kGeometry[3];
        case VolResliceBlock::SagittalFromAxial: return &kGeometry[4];
        case VolResliceBlock::SagittalFromOther: return &kGeometry[5];
        default: return nullptr;
    }
}

bool VOL_RESLICE_FRAME::Open(const VOL_STRUCT& v, bool stepped, bool refuseFlat) {
    volume = &v;
    header = v.header.get();
    data = v.data.get();
    if (header == nullptr || data == nullptr || data->GetIDataAddress() == nullptr ||
        data->GetNbOfVoxels() == 0)
        return false;
    voxels = data->GetIDataAddress();
    size[0] = data->GetXSize();
    size[1] = data->GetYSize();
    size[2] = data->GetZSize();
    voxel[0] = static_cast<float>(header->voxelSize.x);
    voxel[1] = static_cast<float>(header->voxelSize.y);
    voxel[2] = static_cast<float>(header->voxelSize.z);
    for (int a = 0; a < 3; ++a) extent[a] = static_cast<float>(size[a] - 1) * voxel[a];
    stride[0] = 1;
    stride[1] = static_cast<ptrdiff_t>(size[0]);
    stride[2] = static_cast<ptrdiff_t>(size[0]) * static_cast<ptrdiff_t>(size[1]);
    bool flat = refuseFlat && !(std::fabs(extent[2]) >= 1e-5);  // NaN is flat too
    // A zero, negative or endless step would leave the sampling loops without progress.
    if (stepped)
        for (float s : voxel) flat = flat || !(s > 0.0f) || !std::isfinite(s);
    if (flat) {
        Std_MessageDialog(kNotTomographic, mtWarning, "Information");
        return false;
    }
    return true;
}

bool VOL_RESLICE_FRAME::RefuseSize() {
    Std_MessageDialog(kTooLarge, mtWarning, "Information");
    return false;
}

bool VOL_RESLICE_FRAME::IsUltrasound() const {
    return header->modalityText[0] == 'U' && header->modalityText[1] == 'S';
}

bool VOL_RESLICE_FRAME::Layout(VolResliceBlock block, bool stepFromZ, VolResliceLayout* out) const {
    const VolResliceGeometry* g = Vol_ResliceGeometry(block);
    if (g == nullptr) return false;
    out->geometry = g;
    // The in-plane pair is (x or y, z): s = min(a, b), E = max(Na va, Nb vb), in that order.
    const int a = g->rows.axis == 2 ? g->columns.axis : g->rows.axis;
    const float va = voxel[a], vb = voxel[2];
    out->s = va < vb ? va : vb;
    const float ea = static_cast<float>(size[a]) * va, eb = static_cast<float>(size[2]) * vb;
    const float e = ea > eb ? ea : eb;
    const int n = Vol_RoundHalfAway(e / out->s);
    if (n < 1 || n > static_cast<int>(VOL_RESLICE_MAX_SIDE)) return RefuseSize();
    out->n = n;
    out->t = stepFromZ ? voxel[2] : voxel[g->through.axis];
    // Each in-plane loop visits at most about n positions (its extent is below E); the limits
    // only bound the loops.
    const size_t inPlaneLimit = 2 * static_cast<size_t>(n) + 2;
    if (!Positions(extent[g->through.axis], out->t, g->through.down, VOL_RESLICE_MAX_SIDE, &out->through) ||
        !Positions(extent[g->rows.axis], out->s, g->rows.down, inPlaneLimit, &out->rows) ||
        !Positions(extent[g->columns.axis], out->s, g->columns.down, inPlaneLimit, &out->columns))
        return RefuseSize();

    auto voxelIndex = [&](const std::vector<float>& positions, int axis, std::vector<int>* index) {
        index->resize(positions.size());
        const int last = static_cast<int>(size[axis]) - 1;
        // The loop bounds keep every index within the volume; the clamp only guards.
        for (size_t i = 0; i < positions.size(); ++i)
            (*index)[i] = Clamp(Vol_RoundHalfAway(positions[i] / voxel[axis]), last);
    };
    auto pixelIndex = [&](const std::vector<float>& positions, const VolResliceLoop& loop,
                          std::vector<int>* index) {
        index->resize(positions.size());
        const float l = extent[loop.axis];
        for (size_t i = 0; i < positions.size(); ++i) {
            const float p = loop.fromEnd ? l - positions[i] : positions[i];
            (*index)[i] = Clamp(Vol_RoundHalfAway(p / out->s), n - 1);
        }
    };
    voxelIndex(out->through, g->through.axis, &out->throughVoxel);
    voxelIndex(out->rows, g->rows.axis, &out->rowVoxel);
    voxelIndex(out->columns, g->columns.axis, &out->columnVoxel);
    pixelIndex(out->rows, g->rows, &out->rowPixel);
    pixelIndex(out->columns, g->columns, &out->columnPixel);
    return true;
}

std::unique_ptr<DCM_STRUCT> VOL_RESLICE_FRAME::NewImage(unsigned int columns, unsigned int rows) {
    auto image = std::make_unique<DCM_STRUCT>(columns, rows, nullptr);
    if (!image->IsOk() || !image->Data || image->Data->GetIDataAddress() == nullptr ||
        image->GetHeaderAddress() == nullptr)
        return nullptr;
    return image;
}

void VOL_RESLICE_FRAME::FillHeader(DCM_STRUCT& image, const MTH_3D_DOUBLE& volumePoint,
                                   const MTH_3D_VECT_DOUBLE& rowDirection,
                                   const MTH_3D_VECT_DOUBLE& columnDirection, double width, double height,
                                   double thickness, int plan, int imageNumber) const {
    MTH_3D_DOUBLE position;
    volume->GetCoordinatesFromVolumeToImage(volumePoint, &position);
    char modality[5] = {};
    std::memcpy(modality, header->modalityText, ::strnlen(header->modalityText, 4));
    // A modality without geometry keeps the generic part: the slice is still an image of the volume.
    static_cast<void>(image.StandardFillingImageHeader(position, rowDirection, columnDirection, width, height,
                                                       thickness, plan, modality, imageNumber, "", "", "", "",
                                                       -1));
}

MTH_3D_VECT_DOUBLE VOL_RESLICE_FRAME::Direction(const VolResliceLoop& loop) const {
    const MTH_3D_VECT_DOUBLE& a = header->axes[loop.axis];
    const double sign = loop.fromEnd ? -1.0 : 1.0;
    return MTH_3D_VECT_DOUBLE(sign * a.x, sign * a.y, sign * a.z);
}

MTH_3D_DOUBLE VOL_RESLICE_FRAME::Origin(const VolResliceGeometry& g, float p) const {
    double point[3] = {0.0, 0.0, 0.0};
    point[g.through.axis] = p;
    if (g.rows.fromEnd) point[g.rows.axis] = extent[g.rows.axis];
    if (g.columns.fromEnd) point[g.columns.axis] = extent[g.columns.axis];
    MTH_3D_DOUBLE out;
    out.x = point[0];
    out.y = point[1];
    out.z = point[2];
    return out;
}

void VOL_RESLICE_FRAME::FinalPatch(VOL_IMAGE_LIST& images, bool storedValues) const {
    const std::string name = Vol_HeaderText(header->patientName);
    const std::string id = Vol_HeaderText(header->patientId);
    const std::string sex = Vol_HeaderText(header->patientSex);
    const std::string birth = Vol_HeaderText(header->patientBirthDate);
    for (auto& image : images)
        if (image) {
            image->UpdateImageHeader(name, id, sex, birth, Vol_TimeOfDayNumber());
            Vol_CarryVolumeIdentity(*volume, *image, storedValues);
        }
}

void Vol_CarryVolumeIdentity(const VOL_STRUCT& volume, DCM_STRUCT& image, bool storedValues) {
    DCM_HEADER* ih = image.GetHeaderAddress();
    if (!volume.header || ih == nullptr) return;
    DCM_HEADER& h = *ih;
    const VOL_HEADER& vh = *volume.header;
    const VOL_DICOM_SOURCE& source = Vol_ImageIdentity(volume);
    // A text with its bit when it has a value; an unknown one is left out, never made up.
    const auto put = [&h](auto& field, const std::string& text, uint32_t bit) {
        Dcm_CopyText(field, text);
        if (text.empty())
            Dcm_FieldUnInit(&h.bitField, bit);
        else
            Dcm_FieldInit(&h.bitField, bit);
    };
    put(h.patientName, source.patientName.empty() ? Vol_HeaderText(vh.patientName) : source.patientName,
        0x40);
    put(h.patientId, source.patientId.empty() ? Vol_HeaderText(vh.patientId) : source.patientId, 0x80);
    put(h.patientBirthDate, Vol_HeaderText(vh.patientBirthDate), 0x100);
    put(h.patientSex, Vol_HeaderText(vh.patientSex), 0x200);
    // The volume's acquisition and equipment where it knows them; the image's own otherwise.
    const auto keep = [&put](auto& field, const std::string& text, uint32_t bit) {
        if (!text.empty()) put(field, text, bit);
    };
    keep(h.acquisitionDate, Vol_HeaderText(vh.acquisitionDate), 0x1);
    keep(h.acquisitionTime, Vol_HeaderText(vh.acquisitionTime), 0x2);
    keep(h.manufacturer, Vol_HeaderText(vh.manufacturer), 0x8);
    keep(h.institution, Vol_HeaderText(vh.institution), 0x10);
    // The study and frame of reference the volume lies in.
    Dcm_CopyText(h.studyInstanceUid, source.studyInstanceUid);
    Dcm_FieldInit(&h.bitField, 0x10000000);
    if (!source.studyDate.empty()) {
        Dcm_CopyText(h.studyDate, source.studyDate);
        Dcm_FieldInit(&h.bitFieldDateTime, 0x20);
    }
    if (!source.studyTime.empty()) {
        Dcm_CopyText(h.studyTime, source.studyTime);
        Dcm_FieldInit(&h.bitFieldDateTime, 0x2);
    }
    Dcm_CopyText(h.frameOfReferenceUid, source.frameOfReferenceUid);
    if (storedValues) Vol_PutRescale(h, image.GetModalityNumber(), source);
    // The volume's places are those of the images it was read from, which keep the outer corner of
    // their first pixel. An image of their spacing, directions and thickness is placed as one of
    // them, and is written back as they are: at its pixel's centre.
    VolDicomBlock b;
    if (!Vol_DicomBlock(h, image.GetModalityNumber(), b)) return;
    const double row[3] = {vh.axes[0].x, vh.axes[0].y, vh.axes[0].z};
    const double column[3] = {vh.axes[1].x, vh.axes[1].y, vh.axes[1].z};
    double own[3], theirs[3];
    DCM_STRUCT::GetFileCornerShift(row, column, vh.voxelSize.x, vh.voxelSize.y, Vol_SliceThicknessOf(vh),
                                   theirs);
    DCM_STRUCT::GetFileCornerShift(b.row, b.column, h.colPixelSize, h.rowPixelSize, *b.thickness, own);
    for (int k = 0; k < 3; ++k)
        if (std::fabs(own[k] - theirs[k]) > 1e-6) return;
    image.GetFileContext().Set_Preamble_Found();
}

std::unique_ptr<TSTD_WAIT_BAR> VOL_RESLICE_FRAME::OpenWaitBar(const std::string& title) {
    auto bar = std::make_unique<TSTD_WAIT_BAR>();
    bar->SetTitle(title);
    bar->SetAction("");
    return bar;
}
