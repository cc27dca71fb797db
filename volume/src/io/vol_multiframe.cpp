// A volume from one multi-frame DICOM file: frame k becomes slice k.
#include <Dicom/dcm_number.h>
#include <Dicom/dcm_struct.h>
#include <QuorDcmtk/quordcmtk.h>
#include <StdForms/std_dialogs.h>
#include <Volume/vol_struct.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "vol_dicom_blocks.h"
#include "vol_image_values.h"

namespace {

// The modality row of the file's modality text: its code, and whether its block carries the geometry.
int RowModality(const char* text, int imageCode, bool& geometry) {
    static const struct {
        const char* letters;
        int code;
        bool geometry;
    } rows[] = {{"MR", 2, true}, {"CT", 1, true},  {"NM", 3, true}, {"US", 4, true},
                {"PT", 7, true}, {"XA", 6, false}, {"CR", 0, false}};
    for (const auto& r : rows)
        if (std::strncmp(text, r.letters, 2) == 0) {
            geometry = r.geometry;
            return r.code;
        }
    // Another modality: no geometry, the image's own code.
    geometry = false;
    return imageCode;
}

// How much higher a multi-frame export of ours stored the voxels (its class holds unsigned pixels
// only, and its derivation description names the shift): 0 for any other file. The rescale pair
// of the file takes the shift back; the pair of the volume exported is put back into `source`.
int StoredShift(const std::string& file, const DCM_HEADER& h, VOL_DICOM_SOURCE& source) {
    if (h.pixelRepresentation != 0) return 0;
    std::vector<std::string> values;
    if (!quordcmtk::ReadValues(file, {{0x0008, 0x2111}, {0x0028, 0x1052}, {0x0028, 0x1053}}, values) ||
        values.size() != 3)
        return 0;
    int shift = 0;
    if (!Vol_ShiftedStorageOf(values[0], shift)) return 0;
    if (source.rescale) {
        // The file's own texts: the header keeps the CT and PET pairs in single precision.
        const double intercept = Dcm_TextToDouble(values[1].c_str()),
                     slope = Dcm_TextToDouble(values[2].c_str());
        if (!values[2].empty() && std::isfinite(slope) && slope != 0.0) source.rescaleSlope = slope;
        if (!values[1].empty() && std::isfinite(intercept)) source.rescaleIntercept = intercept;
        source.rescaleIntercept += shift * source.rescaleSlope;
    }
    return shift;
}

// The file's Spacing Between Slices; 0 when absent or not a finite number.
double SliceSpacing(const std::string& file) {
    std::vector<std::string> values;
    if (!quordcmtk::ReadValues(file, {{0x0018, 0x0088}}, values) || values.size() != 1 || values[0].empty())
        return 0.0;
    const double spacing = Dcm_TextToDouble(values[0].c_str());
    return std::isfinite(spacing) ? spacing : 0.0;
}

}  // namespace

VOL_STRUCT::VOL_STRUCT(const std::string& file, const char* progress) {
    MultiFrame = true;
    const bool show = progress != nullptr && std::strcmp(progress, "1") == 0;
    DCM_STRUCT image(file.c_str(), false, show);
    DCM_HEADER* ih = image.GetHeaderAddress();
    if (!image.IsOk() || ih == nullptr || !image.isData() || !image.Data) return;
    if (!ih->multiFrame) return;
    DCM_HEADER h = *ih;

    // Files of two frames or more hold them in the frame block; one frame stays in the matrix.
    std::vector<const int32_t*> frames;
    unsigned int columns = image.Data->GetNbOfCols(), rows = image.Data->GetNbOfRows();
    if (h.nbOfFrames >= 2) {
        const DCM_FRAME* block = image.Data->GetFrameBlock();
        if (block == nullptr || block->GetNrOfFrames() < static_cast<unsigned int>(h.nbOfFrames)) return;
        columns = block->GetCols();
        rows = block->GetRows();
        for (int f = 0; f < h.nbOfFrames; ++f)
            frames.push_back(block->GetFrames(static_cast<unsigned int>(f)));
    } else {
        frames.push_back(image.Data->GetIDataAddress());
    }
    for (const int32_t* f : frames)
        if (f == nullptr) return;

    handle = ++globalhandle;
    header = std::make_unique<VOL_HEADER>();
    try {
        data = std::make_unique<VOL_DATA>(columns, rows, static_cast<unsigned int>(frames.size()));
    } catch (const std::bad_alloc&) {
        header.reset();
        surface = std::make_unique<VOL_DISP>();
        return;
    }
    surface = std::make_unique<VOL_DISP>();
    VOL_HEADER& vh = *header;

    vh.voxelSize.Set3DCoord(h.colPixelSize, h.rowPixelSize, 0.0);
    bool geometry = false;
    modality = RowModality(h.modality, image.GetModalityNumber(), geometry);
    VolDicomBlock b;
    if (geometry && Vol_DicomBlock(h, modality, b)) {
        // US and PT rows keep plan 0; US has no thickness.
        vh.plan = (modality == 1 || modality == 2 || modality == 3) ? *b.plan : 0;
        if (modality != 4) vh.voxelSize.z = *b.thickness;
        vh.axes[0] = MTH_3D_VECT_DOUBLE(b.row[0], b.row[1], b.row[2]);
        vh.axes[1] = MTH_3D_VECT_DOUBLE(b.column[0], b.column[1], b.column[2]);
        vh.upperLeft.Set3DCoord(b.position[0], b.position[1], b.position[2]);
    } else {
        vh.plan = 0;
        vh.axes[0] = MTH_3D_VECT_DOUBLE(1.0, 0.0, 0.0);
        vh.axes[1] = MTH_3D_VECT_DOUBLE(0.0, 1.0, 0.0);
        vh.upperLeft.Set3DCoord(0.0, 0.0, 0.0);
    }
    // The header keeps no position of the other frames: they advance along the image's normal
    // (row x column), one Spacing Between Slices apart (else one thickness); a negative spacing, as
    // some systems write it, stacks them against the normal. lowerRight is the far corner of that
    // block.
    vh.axes[2] = vh.axes[0] ^ vh.axes[1];
    const double spacing = geometry ? SliceSpacing(file) : 0.0;
    if (spacing != 0.0) {
        vh.voxelSize.z = std::fabs(spacing);
        if (spacing < 0.0) vh.axes[2] = MTH_3D_VECT_DOUBLE(-vh.axes[2].x, -vh.axes[2].y, -vh.axes[2].z);
    }
    const VOL_DATA& d = *data;
    GetCoordinatesFromVolumeToImage(
        MTH_3D_DOUBLE(d.GetXSize() * vh.voxelSize.x, d.GetYSize() * vh.voxelSize.y,
                      d.GetZSize() * vh.voxelSize.z),
        &vh.lowerRight);
    vh.seriesNumber = h.seriesNumber;
    Vol_HeaderFromImage(vh, image, modality, true);
    const int shift = StoredShift(file, h, vh.dicom);

    int16_t* out = data->GetIDataAddress();
    const size_t frameSize = static_cast<size_t>(columns) * rows;
    VolNarrowing narrow;
    for (const int32_t* f : frames)
        for (size_t i = 0; i < frameSize; ++i)
            *out++ = narrow(f[i] >= INT32_MIN + shift ? f[i] - shift : INT32_MIN);
    data->SetMinMax();
    Vol_ReportNarrowing(file, narrow.narrowed);
}
