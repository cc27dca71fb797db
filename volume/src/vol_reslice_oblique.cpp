// Oblique reslicing: a volume resampled point by point onto an arbitrary plane given as an image
// geometry, and onto the plane, grid and size of a reference image (fusion of a second volume).
#include "vol_reslice_frame.h"

#include <Dicom/dcm_header.h>
#include <StdForms/std_dialogs.h>

#include <cmath>
#include <cstring>

namespace {

// Samples a volume along an arbitrary plane and delivers the result as one image. The plane, grid
// and thickness can be read from a reference image's header; they then go through the same path as
// a plane given directly: sizes and directions are checked, a blank image is made, its header is
// filled, and the pixels are sampled. The header must hold the plane before sampling starts,
// because the image itself is asked where each pixel lies. That point is converted to volume
// coordinates and divided by the voxel size to find the voxel.
const char* const kNotTomographic = "Attention : il ne s'agit pas d'un volume tomographique";

// A template because the modality blocks of the header are distinct types that share these three
// arrays. The directions are written as given, so the caller must already have made them unit
// vectors.
template <typename Block>
void Place(Block& b, const MTH_3D_DOUBLE& p, const MTH_3D_VECT_DOUBLE& row, const MTH_3D_VECT_DOUBLE& column) {
    b.imagePosition[0] = p.x, b.imagePosition[1] = p.y, b.imagePosition[2] = p.z;
    b.rowDirection[0] = row.x, b.rowDirection[1] = row.y, b.rowDirection[2] = row.z;
    b.columnDirection[0] = column.x, b.columnDirection[1] = column.y, b.columnDirection[2] = column.z;
}

// The index of the voxel nearest to position q (voxel units) on an axis of `size` voxels, or -1
// outside: floor(q + 0.5), so that both borders keep half a voxel. NaN is outside.
inline long long NearestIndex(double q, unsigned int size) {
    // With size 4, q = -0.5 gives 0 and q = 3.49 gives 3, while q = 3.5 gives 4 and so -1. The
    // range is tested on the double, before the cast, since converting a huge or infinite value to
    // an integer is undefined.
    const double i = std::floor(q + 0.5);
    return i >= 0.0 && i < static_cast<double>(size) ? static_cast<long long>(i) : -1;
}

// The reverse of Place. The norms matter to MultiPlanRegenerate, which divides by them and refuses
// a vector whose norm is 0.
template <typename Block>
void Geometry(const Block& b, MTH_3D_DOUBLE* position, MTH_3D_VECT_DOUBLE* row, MTH_3D_VECT_DOUBLE* column) {
    *position = MTH_3D_DOUBLE(b.imagePosition[0], b.imagePosition[1], b.imagePosition[2]);
    // Norms computed, the directions left as the header holds them.
    *row = MTH_3D_VECT_DOUBLE(b.rowDirection[0], b.rowDirection[1], b.rowDirection[2]);
    *column = MTH_3D_VECT_DOUBLE(b.columnDirection[0], b.columnDirection[1], b.columnDirection[2]);
}

}  // namespace

// Fills an image that already has its header and pixel buffer; the buffer's own columns and rows
// set the grid. Without a volume the pixels and the header position are left alone.
void VOL_STRUCT::CalculateDicomImage(MTH_3D_DOUBLE position, MTH_3D_VECT_DOUBLE rowDirection,
                                     MTH_3D_VECT_DOUBLE columnDirection, DCM_STRUCT* image, bool interpolate) const {
    if (image == nullptr || image->GetHeaderAddress() == nullptr || !image->Data) return;
    if (!data || data->GetIDataAddress() == nullptr || !header) {
        image->UpdateDirectionsAndPlan();
        return;
    }
    const unsigned int columns = image->Data->GetNbOfCols(), rows = image->Data->GetNbOfRows();
    const unsigned int sx = data->GetXSize(), sy = data->GetYSize(), sz = data->GetZSize();
    const double vx = header->voxelSize.x, vy = header->voxelSize.y, vz = header->voxelSize.z;
    // The depth divides q.z below, so a series without one is refused here, before the header or a
    // pixel is touched. The sizes vx and vy are divisors too; MultiPlanRegenerate rejects zeros
    // there before it calls.
    if (std::fabs(vz) < 1e-5) {
        Std_MessageDialog(kNotTomographic, mtWarning, "Information");
        return;
    }
    DCM_HEADER& h = *image->GetHeaderAddress();
    // The volume's modality, not the image's, picks the block to write. Other numbers leave the
    // geometry that the image came with.
    switch (modality) {
        case 1: Place(h.ct, position, rowDirection, columnDirection); break;
        case 2: Place(h.mr, position, rowDirection, columnDirection); break;
        case 3: Place(h.nm, position, rowDirection, columnDirection); break;
        case 7: Place(h.pt, position, rowDirection, columnDirection); break;
        default: break;
    }
    int32_t* pixels = image->Data->GetIDataAddress();
    const int16_t* voxels = data->GetIDataAddress();
    // Voxel (i, j, k) lies at i + j * sx + k * sx * sy: with sx = 4 and sy = 3, voxel (1, 2, 1) is
    // at 1 + 8 + 12 = 21. The product is widened to size_t first so that a large volume does not
    // wrap at 32 bits.
    const size_t strideY = sx, strideZ = size_t{sx} * sy;
    // Where the header's modality has no geometry the point stays where it was: (0, 0, 0).
    MTH_3D_DOUBLE p(0.0, 0.0, 0.0), q;
    for (unsigned int r = 0; r < rows; ++r) {
        int32_t* row = pixels + size_t{r} * columns;
        for (unsigned int c = 0; c < columns; ++c) {
            image->Get3DCoord(c, r, &p);
            // q is in the units of voxelSize, measured along the volume's axes; dividing by the
            // voxel size turns it into a fractional voxel index.
            GetCoordinatesFromImageToVolume(p, &q);
            int32_t value = 0;
            if (!interpolate) {
                const long long i = NearestIndex(q.x / vx, sx), j = NearestIndex(q.y / vy, sy),
                                k = NearestIndex(q.z / vz, sz);
                if (i >= 0 && j >= 0 && k >= 0) value = voxels[size_t(i) + size_t(j) * strideY + size_t(k) * strideZ];
            } else {
                // The limits differ from the nearest-voxel branch: here an index must lie in [0,
                // size). With 4 voxels, -0.3 is outside here but rounds to voxel 0 there, and 3.7
                // is accepted here but rounds to 4, outside, there. In both branches a point
                // outside gives 0.
                const float fx = static_cast<float>(q.x / vx), fy = static_cast<float>(q.y / vy),
                            fz = static_cast<float>(q.z / vz);
                if (fx >= 0.0f && fx < static_cast<float>(sx) && fy >= 0.0f && fy < static_cast<float>(sy) &&
                    fz >= 0.0f && fz < static_cast<float>(sz))
                    value = static_cast<int32_t>(std::trunc(data->GetValue(fx, fy, fz)));
            }
            row[c] = value;
        }
    }
    image->UpdateDirectionsAndPlan();
}

std::unique_ptr<DCM_STRUCT> VOL_STRUCT::MultiPlanRegenerate(MTH_3D_DOUBLE position, MTH_3D_VECT_DOUBLE rowDirection,
                                                            MTH_3D_VECT_DOUBLE columnDirection, int columns, int rows,
                                                            double pixelWidth, double pixelHeight,
                                                            double sliceThickness, int imageNumber,
                                                            bool interpolate) const {
    // CalculateDicomImage would return quietly without a volume and leave a blank image; null lets
    // the caller tell the difference.
    if (!header || !data || data->GetIDataAddress() == nullptr) return nullptr;
    // Refused before anything is made: an image the header cannot describe, voxel sizes the
    // sampling divides by, directions that cannot be made unit vectors.
    if (columns < 1 || rows < 1 || columns > static_cast<int>(VOL_RESLICE_MAX_SIDE) ||
        rows > static_cast<int>(VOL_RESLICE_MAX_SIDE))
        return nullptr;
    // A depth near zero is not refused here: CalculateDicomImage shows its warning, and the image
    // still comes back, unsampled.
    if (header->voxelSize.x == 0.0 || header->voxelSize.y == 0.0) return nullptr;
    if (rowDirection.norm == 0.0 || columnDirection.norm == 0.0) return nullptr;
    auto image = VOL_RESLICE_FRAME::NewImage(static_cast<unsigned int>(columns), static_cast<unsigned int>(rows));
    if (!image) return nullptr;
    // Divided by the norm each vector carries.
    const MTH_3D_VECT_DOUBLE row(rowDirection.x / rowDirection.norm, rowDirection.y / rowDirection.norm,
                                 rowDirection.z / rowDirection.norm);
    // Lengths alone are corrected, (0, 3, 4) with norm 5 becoming (0, 0.6, 0.8); the angle between
    // row and column stays as given.
    const MTH_3D_VECT_DOUBLE column(columnDirection.x / columnDirection.norm, columnDirection.y / columnDirection.norm,
                                    columnDirection.z / columnDirection.norm);
    // Has to come before the sampling, which relies on the geometry held by the image.
    image->StandardFillingImageHeader(position, row, column, pixelWidth, pixelHeight, sliceThickness, 1,
                                      Vol_HeaderText(header->modalityText).c_str(), imageNumber, "", "", "", "", -1);
    CalculateDicomImage(position, row, column, image.get(), interpolate);
    // The blank image's range was recorded by the header filling; take the sampled one.
    image->Data->SetMin();
    image->Data->SetMax();
    image->SetMinMaxImage(image->Data->GetMin(), image->Data->GetMax());
    // Identity comes from the volume, so in a fusion the result carries the patient data of the
    // resampled volume, not of the reference.
    image->UpdateImageHeader(Vol_HeaderText(header->patientName), Vol_HeaderText(header->patientId),
                             Vol_HeaderText(header->patientSex), Vol_HeaderText(header->patientBirthDate),
                             Vol_TimeOfDayNumber());
    return image;
}

// The result matches the reference pixel for pixel in grid and plane, with interpolated values.
// The reference is only read, and index becomes the image number. Null means no usable geometry or
// a refusal by MultiPlanRegenerate.
std::unique_ptr<DCM_STRUCT> VOL_STRUCT::ReconstructFromImage(const DCM_STRUCT* reference, int index) const {
    if (reference == nullptr || reference->GetHeaderAddress() == nullptr) return nullptr;
    const DCM_HEADER h = reference->GetHeader();
    MTH_3D_DOUBLE position;
    MTH_3D_VECT_DOUBLE row, column;
    double thickness = 0.0;
    // Two letters decide, whatever follows them in the field. They describe the reference; the new
    // header takes its modality from the volume.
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
        // No thickness is read from the ultrasound block; 1.0 is passed on instead.
        Geometry(h.us, &position, &row, &column), thickness = 1.0;
    } else {
        return nullptr;  // no geometry to resample onto
    }
    auto image = MultiPlanRegenerate(position, row, column, h.nbOfCols, h.nbOfRows, reference->GetColPixelSize(),
                                     reference->GetRowPixelSize(), thickness, index, true);
    if (!image) return nullptr;
    image->Data->SetMin();
    image->Data->SetMax();
    return image;
}
