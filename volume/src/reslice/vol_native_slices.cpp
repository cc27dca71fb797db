// Native slices: one slice of the volume as an ordinary image, and the list of the first slices.
#include "vol_reslice_frame.h"

#include <Dicom/dcm_modality.h>

#include <algorithm>

namespace {

// Copies the position and directions into one modality block's fields.
template <typename Block>
void PlaceIn(Block& b, const MTH_3D_DOUBLE& p, const MTH_3D_VECT_DOUBLE& row, const MTH_3D_VECT_DOUBLE& column,
             double thickness) {
    b.imagePosition[0] = p.x, b.imagePosition[1] = p.y, b.imagePosition[2] = p.z;
    b.rowDirection[0] = row.x, b.rowDirection[1] = row.y, b.rowDirection[2] = row.z;
    b.columnDirection[0] = column.x, b.columnDirection[1] = column.y, b.columnDirection[2] = column.z;
    b.sliceThickness = thickness;
}

}  // namespace

std::unique_ptr<DCM_STRUCT> VOL_STRUCT::GetImageAtPosition(const int k) const {
    if (!header || !data || data->GetIDataAddress() == nullptr) return nullptr;
    const unsigned int x = data->GetXSize(), y = data->GetYSize();
    // Beyond the slices there is nothing to read.
    if (k < 0 || static_cast<unsigned int>(k) >= data->GetZSize() || x == 0 || y == 0) return nullptr;
    if (x > VOL_RESLICE_MAX_SIDE || y > VOL_RESLICE_MAX_SIDE) {
        VOL_RESLICE_FRAME::RefuseSize();
        return nullptr;
    }
    const char* text = nullptr;
    switch (modality) {
        case 1: text = "CT"; break;
        case 2: text = "MR"; break;
        case 3: text = "NM"; break;
        case 4: text = "US"; break;
        case 7: text = "PT"; break;
        default: return nullptr;
    }
    auto image = VOL_RESLICE_FRAME::NewImage(x, y);
    if (!image) return nullptr;
    DCM_HEADER& h = *image->GetHeaderAddress();
    h.colPixelSize = header->voxelSize.x;
    h.rowPixelSize = header->voxelSize.y;
    const double dz = header->voxelSize.z;
    const MTH_3D_VECT_DOUBLE& a3 = header->axes[2];
    const MTH_3D_DOUBLE p(header->upperLeft.x + k * dz * a3.x, header->upperLeft.y + k * dz * a3.y,
                          header->upperLeft.z + k * dz * a3.z);
    const MTH_3D_VECT_DOUBLE& row = header->axes[0];
    const MTH_3D_VECT_DOUBLE& column = header->axes[1];
    Dcm_CopyText(h.modality, text);
    switch (modality) {
        case 1: PlaceIn(h.ct, p, row, column, dz); break;
        case 2: PlaceIn(h.mr, p, row, column, dz); break;
        case 3: PlaceIn(h.nm, p, row, column, dz); break;
        case 4: PlaceIn(h.us, p, row, column, dz); break;
        default: PlaceIn(h.pt, p, row, column, dz); break;
    }
    const size_t count = size_t{x} * y;
    const int16_t* slice = data->GetIDataAddress() + static_cast<size_t>(k) * count;
    std::copy(slice, slice + count, image->Data->GetIDataAddress());
    image->Data->SetMin();
    image->Data->SetMax();
    return image;
}

std::unique_ptr<VOL_IMAGE_LIST> VOL_STRUCT::GetImagesList(const short count, const bool progress) {
    if (!header || !data || data->GetIDataAddress() == nullptr) return nullptr;
    if (count == -1 && data->GetZSize() > VOL_RESLICE_MAX_SIDE) {
        VOL_RESLICE_FRAME::RefuseSize();
        return nullptr;
    }
    const int n = count == -1 ? static_cast<int>(data->GetZSize()) : count;
    auto list = std::make_unique<VOL_IMAGE_LIST>();
    std::unique_ptr<TSTD_WAIT_BAR> bar;
    if (progress) {
        bar = std::make_unique<TSTD_WAIT_BAR>();
        bar->SetTitle("Creating images list to display ...");
        bar->SetProgressBarVisible(true);
        bar->SetNbOfSteps(std::max(n, 0) + 1);
        bar->Step("This take a few moment please");
    }
    const std::string text = Vol_HeaderText(header->modalityText);
    modality = Dcm_GetModalityNumber(text.c_str());
    for (int k = 0; k < n; ++k) {
        auto image = GetImageAtPosition(k);
        // A slice that exists in a modality with geometry but still came back null could not be
        // allocated: the call ends.
        const bool supported = modality == 1 || modality == 2 || modality == 3 || modality == 4 || modality == 7;
        if (!image && supported && static_cast<unsigned int>(k) < data->GetZSize()) return nullptr;
        list->push_back(std::move(image));
        if (bar) bar->Step("This take a few moment please");
    }
    return list;
}
