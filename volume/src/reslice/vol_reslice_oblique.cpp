// Oblique reslicing: a volume resampled point by point onto an arbitrary plane given as an image
// geometry, and onto the plane, grid and size of a reference image (fusion of a second volume).
#include <Dicom/dcm_header.h>
#include <StdForms/std_dialogs.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "vol_reslice_frame.h"

namespace {

const char* const kNotTomographic = "Attention : il ne s'agit pas d'un volume tomographique";

template <typename Block>
void Place(Block& b, const MTH_3D_DOUBLE& p, const MTH_3D_VECT_DOUBLE& row,
           const MTH_3D_VECT_DOUBLE& column) {
    b.imagePosition[0] = p.x, b.imagePosition[1] = p.y, b.imagePosition[2] = p.z;
    b.rowDirection[0] = row.x, b.rowDirection[1] = row.y, b.rowDirection[2] = row.z;
    b.columnDirection[0] = column.x, b.columnDirection[1] = column.y, b.columnDirection[2] = column.z;
}

template <typename Block>
void Geometry(const Block& b, MTH_3D_DOUBLE* position, MTH_3D_VECT_DOUBLE* row, MTH_3D_VECT_DOUBLE* column) {
    *position = MTH_3D_DOUBLE(b.imagePosition[0], b.imagePosition[1], b.imagePosition[2]);
    // Norms computed, the directions left as the header holds them.
    *row = MTH_3D_VECT_DOUBLE(b.rowDirection[0], b.rowDirection[1], b.rowDirection[2]);
    *column = MTH_3D_VECT_DOUBLE(b.columnDirection[0], b.columnDirection[1], b.columnDirection[2]);
}

}  // namespace

void VOL_STRUCT::CalculateDicomImage(MTH_3D_DOUBLE position, MTH_3D_VECT_DOUBLE rowDirection,
                                     MTH_3D_VECT_DOUBLE columnDirection, DCM_STRUCT* image,
                                     bool interpolate) const {
    if (image == nullptr || image->GetHeaderAddress() == nullptr || !image->Data) return;
    if (!data || data->GetIDataAddress() == nullptr || !header) {
        image->UpdateDirectionsAndPlan();
        return;
    }
    const unsigned int columns = image->Data->GetNbOfCols(), rows = image->Data->GetNbOfRows();
    const unsigned int sx = data->GetXSize(), sy = data->GetYSize(), sz = data->GetZSize();
    const double vx = header->voxelSize.x, vy = header->voxelSize.y, vz = header->voxelSize.z;
    if (std::fabs(vz) < 1e-5) {
        Std_MessageDialog(kNotTomographic, mtWarning, "Information");
        return;
    }
    DCM_HEADER& h = *image->GetHeaderAddress();
    switch (modality) {
        case 1: Place(h.ct, position, rowDirection, columnDirection); break;
        case 2: Place(h.mr, position, rowDirection, columnDirection); break;
        case 3: Place(h.nm, position, rowDirection, columnDirection); break;
        case 7: Place(h.pt, position, rowDirection, columnDirection); break;
        default: break;
    }
    int32_t* pixels = image->Data->GetIDataAddress();
    const int16_t* voxels = data->GetIDataAddress();
    const size_t strideY = sx, strideZ = size_t{sx} * sy;
    const double size[3] = {double(sx), double(sy), double(sz)};
    const float sizeF[3] = {float(sx), float(sy), float(sz)};
    const double voxel[3] = {vx, vy, vz};
    // The patient point of a pixel is affine along its row: the row's first and last points come
    // from Get3DPoint and are taken into the volume, the points between are spaced evenly.
    MTH_3D_DOUBLE first, last;
    for (unsigned int r = 0; r < rows; ++r) {
        GetCoordinatesFromImageToVolume(image->Get3DPoint(0, r), &first);
        GetCoordinatesFromImageToVolume(image->Get3DPoint(columns - 1, r), &last);
        // Voxel units: position of column 0 and step per column along each axis.
        double at[3] = {first.x, first.y, first.z}, step[3] = {last.x, last.y, last.z};
        for (int a = 0; a < 3; ++a) {
            step[a] = columns > 1 ? (step[a] - at[a]) / (columns - 1) / voxel[a] : 0.0;
            at[a] /= voxel[a];
        }
        int32_t* row = pixels + size_t{r} * columns;
        if (!interpolate) {
            for (unsigned int c = 0; c < columns; ++c) {
                // floor(q + 0.5) inside [0, size) per axis: the test on q + 0.5 itself decides, and
                // NaN is outside.
                const double gx = at[0] + c * step[0] + 0.5, gy = at[1] + c * step[1] + 0.5,
                             gz = at[2] + c * step[2] + 0.5;
                const bool inside =
                    gx >= 0.0 && gx < size[0] && gy >= 0.0 && gy < size[1] && gz >= 0.0 && gz < size[2];
                // Truncated through a signed 64-bit integer (the values lie in [0, size)): the same
                // index as an unsigned conversion, without its slow form on x86-64.
                const auto index = [](double g) { return static_cast<size_t>(static_cast<int64_t>(g)); };
                row[c] = inside ? voxels[index(gx) + index(gy) * strideY + index(gz) * strideZ] : 0;
            }
        } else {
            for (unsigned int c = 0; c < columns; ++c) {
                const float fx = static_cast<float>(at[0] + c * step[0]),
                            fy = static_cast<float>(at[1] + c * step[1]),
                            fz = static_cast<float>(at[2] + c * step[2]);
                const bool inside =
                    fx >= 0.0f && fx < sizeF[0] && fy >= 0.0f && fy < sizeF[1] && fz >= 0.0f && fz < sizeF[2];
                row[c] = inside ? static_cast<int32_t>(std::trunc(data->GetValue(fx, fy, fz))) : 0;
            }
        }
    }
    image->UpdateDirectionsAndPlan();
}

std::unique_ptr<DCM_STRUCT> VOL_STRUCT::MultiPlanRegenerate(MTH_3D_DOUBLE position,
                                                            MTH_3D_VECT_DOUBLE rowDirection,
                                                            MTH_3D_VECT_DOUBLE columnDirection, int columns,
                                                            int rows, double pixelWidth, double pixelHeight,
                                                            double sliceThickness, int imageNumber,
                                                            bool interpolate) const {
    if (!header || !data || data->GetIDataAddress() == nullptr) return nullptr;
    // Refused before anything is made: an image the header cannot describe, voxel sizes the
    // sampling divides by, directions that cannot be made unit vectors.
    if (columns < 1 || rows < 1 || columns > static_cast<int>(VOL_RESLICE_MAX_SIDE) ||
        rows > static_cast<int>(VOL_RESLICE_MAX_SIDE))
        return nullptr;
    if (header->voxelSize.x == 0.0 || header->voxelSize.y == 0.0) return nullptr;
    if (rowDirection.norm == 0.0 || columnDirection.norm == 0.0) return nullptr;
    auto image =
        VOL_RESLICE_FRAME::NewImage(static_cast<unsigned int>(columns), static_cast<unsigned int>(rows));
    if (!image) return nullptr;
    // Divided by the norm each vector carries.
    const MTH_3D_VECT_DOUBLE row(rowDirection.x / rowDirection.norm, rowDirection.y / rowDirection.norm,
                                 rowDirection.z / rowDirection.norm);
    const MTH_3D_VECT_DOUBLE column(columnDirection.x / columnDirection.norm,
                                    columnDirection.y / columnDirection.norm,
                                    columnDirection.z / columnDirection.norm);
    // A modality without geometry keeps the generic part: the slice is still an image of the volume.
    static_cast<void>(image->StandardFillingImageHeader(
        position, row, column, pixelWidth, pixelHeight, sliceThickness, 1,
        Vol_HeaderText(header->modalityText).c_str(), imageNumber, "", "", "", "", -1));
    CalculateDicomImage(position, row, column, image.get(), interpolate);
    // The blank image's range was recorded by the header filling; take the sampled one.
    image->Data->SetMinMax();
    image->SetMinMaxImage(image->Data->GetMin(), image->Data->GetMax());
    image->UpdateImageHeader(Vol_HeaderText(header->patientName), Vol_HeaderText(header->patientId),
                             Vol_HeaderText(header->patientSex), Vol_HeaderText(header->patientBirthDate),
                             Vol_TimeOfDayNumber());
    Vol_CarryVolumeIdentity(*this, *image, true);
    return image;
}

std::unique_ptr<DCM_STRUCT> VOL_STRUCT::ReconstructFromImage(const DCM_STRUCT* reference, int index) const {
    if (reference == nullptr || reference->GetHeaderAddress() == nullptr) return nullptr;
    const DCM_HEADER h = reference->GetHeader();
    MTH_3D_DOUBLE position;
    MTH_3D_VECT_DOUBLE row, column;
    double thickness = 0.0;
    const char m0 = h.modality[0], m1 = h.modality[1];
    if (m0 == 'M' && m1 == 'R') {
        Geometry(h.mr, &position, &row, &column), thickness = h.mr.sliceThickness;
    } else if (m0 == 'C' && m1 == 'T') {
        Geometry(h.ct, &position, &row, &column), thickness = h.ct.sliceThickness;
    } else if (m0 == 'N' && m1 == 'M') {
        Geometry(h.nm, &position, &row, &column), thickness = h.nm.sliceThickness;
    } else if (m0 == 'P' && m1 == 'T') {
        Geometry(h.pt, &position, &row, &column), thickness = h.pt.sliceThickness;
    } else if (m0 == 'U' && m1 == 'S') {
        Geometry(h.us, &position, &row, &column), thickness = 1.0;
    } else {
        return nullptr;  // no geometry to resample onto
    }
    auto image =
        MultiPlanRegenerate(position, row, column, h.nbOfCols, h.nbOfRows, reference->GetColPixelSize(),
                            reference->GetRowPixelSize(), thickness, index, true);
    if (!image) return nullptr;
    image->Data->SetMinMax();
    return image;
}
