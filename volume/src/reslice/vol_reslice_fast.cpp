// Fast orthogonal reslicing into image lists: the volume's own slices, or the two other planes
// resampled onto squares in the reslice frame.
#include <algorithm>
#include <cmath>

#include "io/vol_dicom_blocks.h"
#include "vol_reslice_frame.h"

namespace {

// The volume's own slices, stored voxels copied as they are (negative ones included, as in every
// other plane); ultrasound X x Y, otherwise max(X, Y) squared with the remainder 0.
std::unique_ptr<VOL_IMAGE_LIST> NativeSlices(const VOL_RESLICE_FRAME& f, int plan, bool buildDisplay,
                                             bool showWaitBar) {
    const unsigned int x = f.size[0], y = f.size[1], z = f.size[2];
    const bool us = f.IsUltrasound();
    const unsigned int columns = us ? x : std::max(x, y), rows = us ? y : std::max(x, y);
    if (columns > VOL_RESLICE_MAX_SIDE || rows > VOL_RESLICE_MAX_SIDE || z > VOL_RESLICE_MAX_SIDE) {
        VOL_RESLICE_FRAME::RefuseSize();
        return nullptr;
    }
    auto list = std::make_unique<VOL_IMAGE_LIST>();
    list->reserve(z);
    // Shown but never stepped: the bar stays empty while the slices are copied.
    const auto bar = showWaitBar ? VOL_RESLICE_FRAME::OpenWaitBar("Reconstruction MPR") : nullptr;
    const MTH_3D_VECT_DOUBLE rowDirection(f.header->axes[0].x, f.header->axes[0].y, f.header->axes[0].z);
    const MTH_3D_VECT_DOUBLE columnDirection(f.header->axes[1].x, f.header->axes[1].y, f.header->axes[1].z);
    for (unsigned int k = 0; k < z; ++k) {
        auto image = VOL_RESLICE_FRAME::NewImage(columns, rows);
        if (!image) return nullptr;
        int32_t* pixels = image->Data->GetIDataAddress();
        const int16_t* slice = f.voxels + static_cast<size_t>(k) * static_cast<size_t>(f.stride[2]);
        for (unsigned int j = 0; j < y; ++j)
            std::copy(slice + size_t{j} * x, slice + size_t{j} * x + x, pixels + size_t{j} * columns);
        // Pixel (c, r) is voxel (c, r, k): its column spacing is vx and its row spacing vy. The
        // slice is the source's, of the source's thickness, by which its place was taken.
        f.FillHeader(*image, MTH_3D_DOUBLE(0.0, 0.0, k * f.header->voxelSize.z), rowDirection,
                     columnDirection, f.voxel[0], f.voxel[1], Vol_SliceThicknessOf(*f.header), plan,
                     static_cast<int>(k));
        if (buildDisplay) image->Build_Display();
        list->push_back(std::move(image));
    }
    f.FinalPatch(*list);
    return list;
}

}  // namespace

std::unique_ptr<VOL_IMAGE_LIST> VOL_STRUCT::GetImagesListFromFastMPR(int plan, bool interpolate,
                                                                     bool stepFromZ) const {
    return GetImagesListFromFastMPR(plan, interpolate, stepFromZ, true, true);
}

std::unique_ptr<VOL_IMAGE_LIST> VOL_STRUCT::GetImagesListFromFastMPR(int plan, bool interpolate,
                                                                     bool stepFromZ, bool buildDisplay,
                                                                     bool showWaitBar) const {
    VOL_RESLICE_FRAME f;
    if (!f.Open(*this, true)) return nullptr;
    const VolResliceBlock block = Vol_ResliceBlock(plan, f.header->plan);
    if (block == VolResliceBlock::None) return nullptr;
    if (block == VolResliceBlock::Native) return NativeSlices(f, plan, buildDisplay, showWaitBar);

    VolResliceLayout lay;
    if (!f.Layout(block, stepFromZ, &lay)) return nullptr;
    const VolResliceGeometry& g = *lay.geometry;
    const int n = lay.n;
    const size_t nRows = lay.rows.size(), nColumns = lay.columns.size();

    // Nearest samples: voxel offsets of every row and column position, set once for the call.
    std::vector<ptrdiff_t> rowOffset(nRows), columnOffset(nColumns);
    for (size_t r = 0; r < nRows; ++r) rowOffset[r] = lay.rowVoxel[r] * f.stride[g.rows.axis];
    for (size_t c = 0; c < nColumns; ++c) columnOffset[c] = lay.columnVoxel[c] * f.stride[g.columns.axis];

    const MTH_3D_VECT_DOUBLE rowDirection = f.Direction(g.columns);
    const MTH_3D_VECT_DOUBLE columnDirection = f.Direction(g.rows);

    auto list = std::make_unique<VOL_IMAGE_LIST>();
    list->reserve(lay.through.size());
    const auto bar = showWaitBar ? VOL_RESLICE_FRAME::OpenWaitBar("Reconstruction MPR") : nullptr;
    if (bar) bar->SetNbOfSteps(static_cast<int>(f.extent[g.through.axis] / lay.t));

    for (size_t i = 0; i < lay.through.size(); ++i) {
        if (bar) bar->Step("");
        const float through = lay.through[i];
        const int throughVoxel = lay.throughVoxel[i];
        auto image = VOL_RESLICE_FRAME::NewImage(static_cast<unsigned int>(n), static_cast<unsigned int>(n));
        if (!image) return nullptr;
        int32_t* pixels = image->Data->GetIDataAddress();
        if (!interpolate) {
            const int16_t* plane = f.voxels + throughVoxel * f.stride[g.through.axis];
            const int* columnPixel = lay.columnPixel.data();
            const ptrdiff_t* columnAt = columnOffset.data();
            for (size_t r = 0; r < nRows; ++r) {
                int32_t* row = pixels + static_cast<size_t>(lay.rowPixel[r]) * static_cast<size_t>(n);
                const int16_t* source = plane + rowOffset[r];
                for (size_t c = 0; c < nColumns; ++c) row[columnPixel[c]] = source[columnAt[c]];
            }
        } else {
            float p[3];
            p[g.through.axis] = through;
            for (size_t r = 0; r < nRows; ++r) {
                int32_t* row = pixels + static_cast<size_t>(lay.rowPixel[r]) * static_cast<size_t>(n);
                p[g.rows.axis] = lay.rows[r];
                for (size_t c = 0; c < nColumns; ++c) {
                    p[g.columns.axis] = lay.columns[c];
                    const double v =
                        f.data->GetValue(p[0] / f.voxel[0], p[1] / f.voxel[1], p[2] / f.voxel[2]);
                    row[lay.columnPixel[c]] = static_cast<int32_t>(std::trunc(v));
                }
            }
        }
        f.FillHeader(*image, f.Origin(g, through), rowDirection, columnDirection, lay.s, lay.s, lay.t, plan,
                     throughVoxel);
        if (buildDisplay) image->Build_Display();
        list->push_back(std::move(image));
    }
    f.FinalPatch(*list);
    return list;
}
