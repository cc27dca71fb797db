// DICOM export of a volume: one multi-frame file, or one single-frame file per slice, written by
// the image model's own writer.
#include <Dicom/dcm_command.h>
#include <Dicom/dcm_element_table.h>
#include <Dicom/dcm_modality.h>
#include <Dicom/dcm_struct.h>
#include <QuorDcmtk/quordcmtk.h>
#include <StdForms/std_dialogs.h>
#include <StdForms/std_wait_bar.h>
#include <Volume/vol_struct.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>
#include <vector>

#include "vol_dicom_blocks.h"

namespace {

// The MR scanning details a volume keeps of its source, in the order of VOL_DICOM_SOURCE::mrScanning.
struct MrDetail {
    uint16_t group, element;
    short vr;
};
constexpr MrDetail kMrScanning[] = {
    {0x0018, 0x0020, DCM_VR_CS}, {0x0018, 0x0021, DCM_VR_CS}, {0x0018, 0x0022, DCM_VR_CS},
    {0x0018, 0x0023, DCM_VR_CS}, {0x0018, 0x0080, DCM_VR_DS}, {0x0018, 0x0081, DCM_VR_DS},
    {0x0018, 0x0082, DCM_VR_DS}, {0x0018, 0x0091, DCM_VR_IS}, {0x0018, 0x1060, DCM_VR_DS},
};
constexpr size_t kScanningSequence = 0, kSequenceVariant = 1, kRepetitionTime = 4, kInversionTime = 6;

// The derivation description of a multi-frame export whose voxels were shifted up, followed by the
// shift.
constexpr const char* kShiftedStorage = "Stored values = volume voxels + ";

}  // namespace

VOL_DICOM_SOURCE Vol_DicomSourceOf(const DCM_STRUCT& image, int modality) {
    VOL_DICOM_SOURCE s;
    const DCM_HEADER* h = image.GetHeaderAddress();
    if (h == nullptr) return s;
    auto text = [](const char* field, size_t n) { return std::string(field, ::strnlen(field, n)); };
    if (h->bitField & 0x10000000) s.studyInstanceUid = text(h->studyInstanceUid, sizeof h->studyInstanceUid);
    if (h->bitField & 0x40) s.patientName = text(h->patientName, sizeof h->patientName);
    if (h->bitField & 0x80) s.patientId = text(h->patientId, sizeof h->patientId);
    if (h->bitField & 0x8) s.manufacturer = text(h->manufacturer, sizeof h->manufacturer);
    if (h->bitFieldDateTime & 0x20) s.studyDate = text(h->studyDate, sizeof h->studyDate);
    if (h->bitFieldDateTime & 0x2) s.studyTime = text(h->studyTime, sizeof h->studyTime);
    {
        DCM_HEADER copy = *h;
        VolDicomBlock b;
        if (Vol_DicomBlock(copy, modality, b) && (*b.mask & b.thicknessBit) && std::isfinite(*b.thickness) &&
            *b.thickness > 0.0)
            s.sliceThickness = *b.thickness;
    }
    std::error_code ec;
    if (image.IsDicom() && std::filesystem::is_regular_file(image.GetName(), ec)) {
        std::vector<quordcmtk::Tag> tags = {{0x0020, 0x0052}, {0x0020, 0x0010}, {0x0008, 0x0050},
                                            {0x0008, 0x0090}, {0x0008, 0x1030}, {0x0008, 0x0020},
                                            {0x0008, 0x0030}, {0x0018, 0x0060}, {0x0018, 0x5100},
                                            {0x0018, 0x0015}, {0x0020, 0x1040}, {0x0020, 0x0012}};
        const size_t mrFirst = tags.size();
        if (modality == 2)
            for (const MrDetail& m : kMrScanning) tags.push_back({m.group, m.element});
        std::vector<std::string> values;
        if (quordcmtk::ReadValues(image.GetName(), tags, values) && values.size() == tags.size()) {
            // A missing frame of reference reads as nothing, never as a UID.
            if (Dcm_IsValidUid(values[0])) s.frameOfReferenceUid = values[0];
            s.studyValues = true;
            s.studyId = values[1], s.accessionNumber = values[2], s.referringPhysician = values[3];
            s.studyDescription = values[4], s.studyDateValue = values[5], s.studyTimeValue = values[6];
            s.kvp = values[7], s.patientPosition = values[8], s.bodyPart = values[9];
            s.positionReference = values[10], s.acquisitionNumber = values[11];
            if (modality == 2) s.mrScanning.assign(values.begin() + mrFirst, values.end());
        }
    }
    auto pair = [&s](bool hasIntercept, double intercept, bool hasSlope, double slope) {
        s.rescale = hasIntercept || hasSlope;
        s.rescaleIntercept = hasIntercept ? intercept : 0.0;
        s.rescaleSlope = hasSlope && slope != 0.0 ? slope : 1.0;
    };
    switch (modality) {
        case 1:
            pair(h->ct.bitField & 0x1000, h->ct.rescaleIntercept, h->ct.bitField & 0x2000,
                 h->ct.rescaleSlope);
            break;
        case 2:
            pair(h->mr.bitField & 0x2000000, h->mr.rescaleIntercept, h->mr.bitField & 0x2000000,
                 h->mr.rescaleSlope);
            break;
        case 7:
            pair(h->pt.bitField & 0x100000, h->pt.rescaleIntercept, h->pt.bitField & 0x200000,
                 h->pt.rescaleSlope);
            break;
        case 0:
            pair(h->cr.bitField & 0x100, h->cr.rescaleIntercept, h->cr.bitField & 0x200, h->cr.rescaleSlope);
            break;
        default: break;
    }
    return s;
}

void Vol_HeaderFromImage(VOL_HEADER& vh, const DCM_STRUCT& image, int modality, bool storedValues) {
    const DCM_HEADER* h = image.GetHeaderAddress();
    if (h == nullptr) return;
    auto text = [](const char* field, size_t n) { return std::string(field, ::strnlen(field, n)); };
    // The image's date and time; an image without them is dated by its study.
    const bool dated = h->acquisitionDate[0] != '\0';
    Vol_SetHeaderText(vh.acquisitionDate, dated ? text(h->acquisitionDate, sizeof h->acquisitionDate)
                                                : text(h->studyDate, sizeof h->studyDate));
    Vol_SetHeaderText(vh.acquisitionTime, dated ? text(h->acquisitionTime, sizeof h->acquisitionTime)
                                                : text(h->studyTime, sizeof h->studyTime));
    Vol_SetHeaderText(vh.modalityText, text(h->modality, sizeof h->modality));
    Vol_SetHeaderText(vh.manufacturer, text(h->manufacturer, sizeof h->manufacturer));
    Vol_SetHeaderText(vh.institution, text(h->institution, sizeof h->institution));
    Vol_SetHeaderText(vh.patientName, text(h->patientName, sizeof h->patientName));
    Vol_SetHeaderText(vh.patientId, text(h->patientId, sizeof h->patientId));
    Vol_SetHeaderText(vh.patientBirthDate, text(h->patientBirthDate, sizeof h->patientBirthDate));
    Vol_SetHeaderText(vh.patientSex, text(h->patientSex, sizeof h->patientSex));
    vh.dicom = Vol_DicomSourceOf(image, modality);
    if (!storedValues) {
        vh.dicom.rescale = false;
        vh.dicom.rescaleIntercept = 0.0;
        vh.dicom.rescaleSlope = 1.0;
    }
}

const VOL_DICOM_SOURCE& Vol_ImageIdentity(const VOL_STRUCT& v) {
    // The header is the volume's own (copies copy it): the UIDs made here stay with it.
    VOL_DICOM_SOURCE& s = v.header->dicom;
    if (!Dcm_IsValidUid(s.studyInstanceUid)) s.studyInstanceUid = Dcm_NewUid();
    if (!Dcm_IsValidUid(s.frameOfReferenceUid)) s.frameOfReferenceUid = Dcm_NewUid();
    return s;
}

namespace {

// Images under their source's study keep its values (a study is one set of values under its UID):
// the export's images are made in memory, and the writer would write their own.
void KeepStudyValues(const VOL_DICOM_SOURCE& source, DCM_STRUCT::SaveForm& form) {
    if (!source.studyValues) return;
    const DCM_STRUCT::SaveForm::Element values[] = {{0x0008, 0x0020, DCM_VR_DA, source.studyDateValue},
                                                    {0x0008, 0x0030, DCM_VR_TM, source.studyTimeValue},
                                                    {0x0008, 0x0050, DCM_VR_SH, source.accessionNumber},
                                                    {0x0008, 0x0090, DCM_VR_PN, source.referringPhysician},
                                                    {0x0020, 0x0010, DCM_VR_SH, source.studyId}};
    form.replaced.insert(form.replaced.end(), std::begin(values), std::end(values));
    // Type 3: only with a value.
    if (!source.studyDescription.empty())
        form.replaced.push_back({0x0008, 0x1030, DCM_VR_LO, source.studyDescription});
}

// The acquisition values the source series held, which the images made in memory do not.
void KeepSeriesValues(const VOL_DICOM_SOURCE& source, DCM_STRUCT::SaveForm& form) {
    const DCM_STRUCT::SaveForm::Element values[] = {{0x0018, 0x0060, DCM_VR_DS, source.kvp},
                                                    {0x0018, 0x5100, DCM_VR_CS, source.patientPosition},
                                                    {0x0018, 0x0015, DCM_VR_CS, source.bodyPart},
                                                    {0x0020, 0x1040, DCM_VR_LO, source.positionReference},
                                                    {0x0020, 0x0012, DCM_VR_IS, source.acquisitionNumber}};
    for (const DCM_STRUCT::SaveForm::Element& v : values)
        if (!v.value.empty()) form.replaced.push_back(v);
}

}  // namespace

void Vol_PutRescale(DCM_HEADER& h, int modality, const VOL_DICOM_SOURCE& source) {
    if (!source.rescale) return;
    switch (modality) {
        case 1:
            h.ct.rescaleIntercept = static_cast<float>(source.rescaleIntercept);
            h.ct.rescaleSlope = static_cast<float>(source.rescaleSlope);
            h.ct.bitField |= 0x1000 | 0x2000;
            break;
        case 2:
            h.mr.rescaleIntercept = source.rescaleIntercept;
            h.mr.rescaleSlope = source.rescaleSlope;
            h.mr.bitField |= 0x2000000;
            break;
        case 7:
            h.pt.rescaleIntercept = static_cast<float>(source.rescaleIntercept);
            h.pt.rescaleSlope = static_cast<float>(source.rescaleSlope);
            h.pt.bitField |= 0x100000 | 0x200000;
            break;
        case 0:
            h.cr.rescaleIntercept = source.rescaleIntercept;
            h.cr.rescaleSlope = source.rescaleSlope;
            h.cr.bitField |= 0x100 | 0x200;
            break;
        default: break;
    }
}

double Vol_SliceThicknessOf(const VOL_HEADER& h) {
    return h.dicom.sliceThickness > 0.0 ? h.dicom.sliceThickness : h.voxelSize.z;
}

std::string Vol_ShiftedStorageText(int shift) {
    return kShiftedStorage + std::to_string(shift);
}

bool Vol_ShiftedStorageOf(const std::string& text, int& shift) {
    const size_t prefix = std::strlen(kShiftedStorage);
    std::string digits = text.size() > prefix ? text.substr(prefix) : std::string();
    while (!digits.empty() && digits.back() == ' ') digits.pop_back();
    if (text.compare(0, prefix, kShiftedStorage) != 0 || digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    shift = std::stoi(digits);
    return shift >= 1 && shift <= 32768;
}

namespace {

// Multi-frame Grayscale Word Secondary Capture Image Storage, Secondary Capture Image Storage.
constexpr const char* kMultiFrameWordCapture = "1.2.840.10008.5.1.4.1.1.7.3";
constexpr const char* kSingleFrameCapture = "1.2.840.10008.5.1.4.1.1.7";
constexpr const char* kMrImage = "1.2.840.10008.5.1.4.1.1.4";

// The slices advance against the normal of their rows and columns (row x column).
bool Backwards(const VOL_HEADER& h) {
    const MTH_3D_VECT_DOUBLE& r = h.axes[0];
    const MTH_3D_VECT_DOUBLE& c = h.axes[1];
    const MTH_3D_VECT_DOUBLE& s = h.axes[2];
    const double along =
        (r.y * c.z - r.z * c.y) * s.x + (r.z * c.x - r.x * c.z) * s.y + (r.x * c.y - r.y * c.x) * s.z;
    return along < 0.0;
}

bool Exportable(int code) {
    return code == 0 || code == 1 || code == 2 || code == 3 || code == 4 || code == 6 || code == 7;
}

// The smallest and largest voxels, 0 included.
void VoxelRange(const VOL_DATA& d, int& lo, int& hi) {
    const int16_t* v = d.GetIDataAddress();
    const size_t n = d.GetNbOfVoxels();
    lo = 0, hi = 0;
    for (size_t i = 0; i < n; ++i) {
        lo = v[i] < lo ? v[i] : lo;
        hi = v[i] > hi ? v[i] : hi;
    }
}

// Every voxel fits 12 stored bits (unsigned 0 .. 4095, or signed -2048 .. 2047 when one is negative).
bool FitsTwelveBits(const VOL_DATA& d) {
    int lo, hi;
    VoxelRange(d, lo, hi);
    return lo < 0 ? (lo >= -2048 && hi <= 2047) : hi <= 4095;
}

// The modality text written: the volume's own when it names the volume's code, else the code's,
// so that the writer files the geometry in the block it was put in.
std::string ModalityText(const VOL_HEADER& vh, int code) {
    const std::string own = Vol_HeaderText(vh.modalityText);
    std::string text;
    if (Dcm_GetModalityNumber(own.c_str()) == code || !Dcm_ModalityNumberToString(code, text)) return own;
    return text;
}

// A blank image of the volume's slice size; null when it cannot be made.
std::unique_ptr<DCM_STRUCT> BlankImage(const VOL_DATA& d) {
    std::unique_ptr<DCM_STRUCT> image;
    try {
        image = std::make_unique<DCM_STRUCT>(d.GetXSize(), d.GetYSize(), nullptr);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (!image->IsOk() || image->GetHeaderAddress() == nullptr || !image->Data ||
        image->Data->GetIDataAddress() == nullptr)
        return nullptr;
    return image;
}

// The image's header carries the volume's identification and geometry (slice position
// `position`, instance `number`), the study, frame of reference and rescale pair of its source, and
// the export's own series; every other field unmarked.
void FillHeader(DCM_STRUCT& image, const VOL_STRUCT& v, bool multiFrame, unsigned int frames,
                const MTH_3D_DOUBLE& position, bool twelveBits, const std::string& series, int number) {
    const VOL_HEADER& vh = *v.header;
    const VOL_DATA& d = *v.data;
    DCM_STRUCT::InitHeader(image.GetHeaderAddress());
    DCM_HEADER* h = image.GetHeaderAddress();

    h->nbOfRows = static_cast<int16_t>(d.GetYSize());
    h->nbOfCols = static_cast<int16_t>(d.GetXSize());
    Dcm_CopyText(h->acquisitionDate, Vol_HeaderText(vh.acquisitionDate));
    Dcm_CopyText(h->acquisitionTime, Vol_HeaderText(vh.acquisitionTime));
    Dcm_CopyText(h->modality, ModalityText(vh, v.modality));
    Dcm_CopyText(h->manufacturer, Vol_HeaderText(vh.manufacturer));
    Dcm_CopyText(h->institution, Vol_HeaderText(vh.institution));
    Dcm_CopyText(h->patientName, Vol_HeaderText(vh.patientName));
    Dcm_CopyText(h->patientId, Vol_HeaderText(vh.patientId));
    Dcm_CopyText(h->patientBirthDate, Vol_HeaderText(vh.patientBirthDate));
    Dcm_CopyText(h->patientSex, Vol_HeaderText(vh.patientSex));
    h->rowPixelSize = vh.voxelSize.y;
    h->colPixelSize = vh.voxelSize.x;
    h->seriesNumber = vh.seriesNumber;
    h->bitField |= 0x1000 | 0x2000 | 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x40 | 0x80 | 0x100 | 0x200 | 0x4000 |
                   0x8000 | 0x10000;
    // The identity values whole, as the source images had them.
    const VOL_DICOM_SOURCE& source = Vol_ImageIdentity(v);
    if (!source.patientName.empty()) Dcm_CopyText(h->patientName, source.patientName);
    if (!source.patientId.empty()) Dcm_CopyText(h->patientId, source.patientId);
    if (!source.manufacturer.empty()) Dcm_CopyText(h->manufacturer, source.manufacturer);
    // Under the volume's study and frame of reference, in a series of this export's own.
    Dcm_CopyText(h->studyInstanceUid, source.studyInstanceUid);
    h->bitField |= 0x10000000;
    Dcm_CopyText(h->frameOfReferenceUid, source.frameOfReferenceUid);
    Dcm_CopyText(h->seriesInstanceUidCopy, series);
    Dcm_CopyText(h->seriesInstanceUid, series);
    h->bitField |= 0x4000000;
    h->imageNumber = static_cast<int16_t>(number);
    h->bitField |= 0x40000;
    h->bitsAllocated = 16;
    h->bitsStored = twelveBits ? 12 : 16;
    h->highBit = static_cast<int16_t>(h->bitsStored - 1);
    h->samplesPerPixel = 1;
    h->multiFrame = multiFrame;
    h->nbOfFrames = static_cast<int16_t>(frames);
    h->bitFieldImageRepresentation |= 0x10 | 0x20 | 0x40 | 0x4 | 0x1 | 0x2;

    VolDicomBlock b;
    if (Vol_DicomBlock(*h, v.modality, b)) {
        b.row[0] = vh.axes[0].x;
        b.row[1] = vh.axes[0].y;
        b.row[2] = vh.axes[0].z;
        b.column[0] = vh.axes[1].x;
        b.column[1] = vh.axes[1].y;
        b.column[2] = vh.axes[1].z;
        // The image model keeps the outer corner of the first pixel and reads Image Position
        // (Patient) of a file with a meta header as the pixel's centre, half a pixel along the row and the
        // column and half a slice (its thickness) back along their normal: the centre is written
        // with the thickness the corner was taken with, so that the file reads back at the volume's
        // own place and the slices sit at their source's centres.
        const double thickness = Vol_SliceThicknessOf(vh);
        const double corner[3] = {position.x, position.y, position.z};
        double shift[3];
        DCM_STRUCT::GetFileCornerShift(b.row, b.column, vh.voxelSize.x, vh.voxelSize.y, thickness, shift);
        for (int i = 0; i < 3; ++i) b.position[i] = corner[i] - shift[i];
        *b.thickness = thickness;
        *b.mask |= b.positionBit | b.rowBit | b.columnBit | b.thicknessBit;
        if (b.plan != nullptr) {
            *b.plan = static_cast<int16_t>(vh.plan);
            *b.mask |= b.planBit;
        }
        if (v.modality == 2) {
            h->mr.spacingBetweenSlices = vh.voxelSize.z;
            h->mr.bitField |= 0x4000;
        }
    }
    // The voxels are the source's stored values: its rescale pair still maps them to real units.
    Vol_PutRescale(*h, v.modality, source);
}

// The storage class and the elements the header cannot hold, so that the file meets its class:
// an MR image carries its source's scanning details, and is written as a secondary capture when
// there are none (a volume made in memory: Scanning Sequence and Sequence Variant must have a
// value); a multi-frame secondary capture carries a rescale pair (the source's, else the
// identity) and its type. Its pixels must be unsigned: voxels stored from the smallest up
// (form.sampleBase below 0) get the intercept that takes the shift back, and a derivation
// description that tells the volume reader by how much they were shifted.
void CompleteForClass(DCM_STRUCT& image, const VOL_STRUCT& v, bool multiFrame, DCM_STRUCT::SaveForm& form) {
    const VOL_DICOM_SOURCE& source = v.header->dicom;
    if (multiFrame) {
        image.SetStorageClassUid(kMultiFrameWordCapture);
        // The header holds the first frame's place only: the others lie one spacing apart along
        // the normal of the rows and columns (the frames are written in that order).
        DCM_HEADER& h = *image.GetHeaderAddress();
        VolDicomBlock b;
        if (Vol_DicomBlock(h, v.modality, b))
            form.replaced.push_back(
                {0x0018, 0x0088, DCM_VR_DS, Dcm_RealToFieldText(v.header->voxelSize.z, 16)});
        const bool pairWritten =
            source.rescale && (v.modality == 0 || v.modality == 1 || v.modality == 2 || v.modality == 7);
        if (form.sampleBase < 0) {
            // A slope that maps nothing would lose the shift: the identity's then.
            const double slope =
                pairWritten && std::isfinite(source.rescaleSlope) && source.rescaleSlope != 0.0
                    ? source.rescaleSlope
                    : 1.0;
            const double intercept = (pairWritten ? source.rescaleIntercept : 0.0) + form.sampleBase * slope;
            form.replaced.push_back({0x0028, 0x1052, DCM_VR_DS, Dcm_RealToFieldText(intercept, 16)});
            form.replaced.push_back({0x0028, 0x1053, DCM_VR_DS, Dcm_RealToFieldText(slope, 16)});
            form.replaced.push_back({0x0008, 0x2111, DCM_VR_ST, Vol_ShiftedStorageText(-form.sampleBase)});
        } else if (!pairWritten) {
            form.replaced.push_back({0x0028, 0x1052, DCM_VR_DS, "0"});
            form.replaced.push_back({0x0028, 0x1053, DCM_VR_DS, "1"});
        }
        // The frames are voxels: no text is burned into them (the writer states this only from a
        // source file).
        form.replaced.push_back({0x0028, 0x0301, DCM_VR_CS, "NO"});
        // CT values are Hounsfield units, which the writer says itself; any other unit is unspecified.
        if (v.modality != 1) form.replaced.push_back({0x0028, 0x1054, DCM_VR_LO, "US"});
        return;
    }
    if (v.modality != 2) return;
    const std::vector<std::string>& mr = source.mrScanning;
    if (mr.size() != std::size(kMrScanning) || mr[kScanningSequence].empty() ||
        mr[kSequenceVariant].empty()) {
        image.SetStorageClassUid(kSingleFrameCapture);
        return;
    }
    // The details are written beside the header, which does not hold them: the class is named here.
    image.SetStorageClassUid(kMrImage);
    const bool inversion = ("\\" + mr[kScanningSequence] + "\\").find("\\IR\\") != std::string::npos;
    for (size_t i = 0; i < mr.size(); ++i) {
        // Repetition Time, and Inversion Time of an inversion recovery, are written empty when the
        // source lacks them; the rest only with a value (the writer writes the Type 2 ones empty).
        const bool wanted = i == kRepetitionTime || (i == kInversionTime && inversion);
        if (!mr[i].empty() || wanted)
            form.replaced.push_back({kMrScanning[i].group, kMrScanning[i].element, kMrScanning[i].vr, mr[i]});
    }
}

bool Ready(const VOL_STRUCT& v) {
    return v.header && v.data && v.data->GetIDataAddress() != nullptr && v.data->GetXSize() > 0 &&
           v.data->GetYSize() > 0 && v.data->GetXSize() <= 65535 && v.data->GetYSize() <= 65535;
}

}  // namespace

bool VOL_STRUCT::ExportMultiFrameFile(const std::string& folder, const std::string& fileName) const {
    if (!Exportable(modality)) {
        Std_MessageDialog("Modalité non répertoriée", mtInformation, "Information");
        return false;
    }
    if (!Ready(*this) || data->GetZSize() == 0 || data->GetZSize() > 32767) return false;
    const VOL_DATA& d = *data;
    const unsigned int Z = d.GetZSize();
    std::unique_ptr<DCM_STRUCT> image = BlankImage(d);
    if (!image) return false;
    // Negative voxels are stored from the smallest up: the class holds unsigned pixels only.
    int lo, hi;
    VoxelRange(d, lo, hi);
    // A multi-frame file's frames advance along the normal of their rows and columns (no value
    // says otherwise: a negative spacing is not one): slices that go the other way are written from
    // the last, the first frame at its place.
    const bool backwards = Backwards(*header);
    const int16_t* samples = d.GetIDataAddress();
    std::vector<int16_t> reversed;
    MTH_3D_DOUBLE first = header->upperLeft;
    if (backwards && Z > 1) {
        const size_t frameSize = static_cast<size_t>(d.GetXSize()) * d.GetYSize();
        try {
            reversed.resize(frameSize * Z);
        } catch (const std::bad_alloc&) {
            Std_MessageDialog(" Allocation mémoire impossible", mtInformation, "Information");
            return false;
        }
        for (unsigned int k = 0; k < Z; ++k)
            std::copy(samples + frameSize * (Z - 1 - k), samples + frameSize * (Z - k),
                      reversed.data() + frameSize * k);
        samples = reversed.data();
        GetCoordinatesFromVolumeToImage(MTH_3D_DOUBLE(0.0, 0.0, (Z - 1) * header->voxelSize.z), &first);
    }
    FillHeader(*image, *this, true, Z, first, hi - lo <= 4095, Dcm_NewUid(), 1);
    // A multi-frame image IOD: the single-frame storage classes have no frames. The frames are
    // written straight from the voxels.
    DCM_STRUCT::SaveForm form;
    form.sampleBase = lo;
    CompleteForClass(*image, *this, true, form);
    KeepStudyValues(header->dicom, form);
    KeepSeriesValues(header->dicom, form);
    form.samples = samples;
    return image->Save(folder, fileName, form);
}

bool VOL_STRUCT::ExportToDicomFiles(const std::string& folder) const {
    if (!Ready(*this) || data->GetZSize() == 0) return false;
    if (!Exportable(modality)) {
        Std_MessageDialog("Modalité non répertoriée", mtInformation, "Information");
        return false;
    }
    const VOL_DATA& d = *data;
    const unsigned int X = d.GetXSize(), Y = d.GetYSize(), Z = d.GetZSize();
    const bool twelveBits = FitsTwelveBits(d);
    TSTD_WAIT_BAR bar;
    bar.SetTitle("Saving to dicom files ...");
    bar.SetNbOfSteps(static_cast<int>(Z));
    bar.SetProgressBarVisible(true);
    bar.Step("");
    std::vector<std::string> written;
    // One image serves every slice: its header is filled again and its pixels replaced.
    std::unique_ptr<DCM_STRUCT> image = BlankImage(d);
    bool ok = image != nullptr;
    const std::string series = Dcm_NewUid();  // one series per export
    const size_t frameSize = static_cast<size_t>(X) * Y;
    for (unsigned int k = 0; k < Z && ok; ++k) {
        bar.Step("");
        char number[16];
        std::snprintf(number, sizeof number, "%05u.dcm", k + 1);
        const std::string path = (std::filesystem::path(folder) / number).string();
        // Each slice at its own depth, so that the series reads back as this volume.
        MTH_3D_DOUBLE position;
        GetCoordinatesFromVolumeToImage(MTH_3D_DOUBLE(0.0, 0.0, k * header->voxelSize.z), &position);
        FillHeader(*image, *this, false, 1, position, twelveBits, series, static_cast<int>(k + 1));
        // The slice is written straight from the voxels.
        DCM_STRUCT::SaveForm form;
        CompleteForClass(*image, *this, false, form);
        KeepStudyValues(header->dicom, form);
        KeepSeriesValues(header->dicom, form);
        form.samples = d.GetIDataAddress() + frameSize * k;
        ok = image->Save(path, form);
        if (ok) written.push_back(path);
    }
    if (!ok) {
        std::error_code ec;
        for (const std::string& p : written) std::filesystem::remove(p, ec);
    }
    return ok;
}
