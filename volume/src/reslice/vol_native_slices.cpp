// Native slices: one slice of the volume as an ordinary image, and the list of the first slices.
#include <Dicom/dcm_modality.h>

#include <algorithm>

#include "io/vol_dicom_blocks.h"
#include "vol_reslice_frame.h"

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
    // Slice k at its place (the corner of its first pixel, as the image model keeps it), with the
    // volume's spacing, directions, plane and slice thickness, numbered from 1.
    const double dz = header->voxelSize.z;
    const MTH_3D_VECT_DOUBLE& a3 = header->axes[2];
    const MTH_3D_DOUBLE p(header->upperLeft.x + k * dz * a3.x, header->upperLeft.y + k * dz * a3.y,
                          header->upperLeft.z + k * dz * a3.z);
    const size_t count = size_t{x} * y;
    const int16_t* slice = data->GetIDataAddress() + static_cast<size_t>(k) * count;
    std::copy(slice, slice + count, image->Data->GetIDataAddress());
    static_cast<void>(image->StandardFillingImageHeader(
        p, header->axes[0], header->axes[1], header->voxelSize.x, header->voxelSize.y,
        Vol_SliceThicknessOf(*header), header->plan, text, k + 1, "", "", "", "", -1));
    // One of a stack of slices one spacing apart.
    if (modality == 2) image->GetHeaderAddress()->mr.spacingBetweenSlices = dz;
    // The voxels are stored values: the slice maps them as its volume does.
    Vol_CarryVolumeIdentity(*this, *image, true);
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
        const bool supported =
            modality == 1 || modality == 2 || modality == 3 || modality == 4 || modality == 7;
        if (!image && supported && static_cast<unsigned int>(k) < data->GetZSize()) return nullptr;
        list->push_back(std::move(image));
        if (bar) bar->Step("This take a few moment please");
    }
    return list;
}
