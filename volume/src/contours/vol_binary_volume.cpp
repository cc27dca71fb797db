// The binary volume of the contour objects of one name drawn on a list of images.
#include <Dicom/dcm_data.h>
#include <Dicom/dcm_struct.h>
#include <Dicom/obj_object.h>
#include <StdForms/std_wait_bar.h>
#include <Volume/vol_data.h>
#include <Volume/vol_struct.h>
#include <Volume/vol_ultrasound.h>

#include "vol_contours_common.h"

namespace {

constexpr int32_t kInside = 0x1000001;  // the binary images' mark of a pixel inside an object

}  // namespace

std::unique_ptr<VOL_STRUCT> Vol_GetBinaryVolume(const std::vector<DCM_STRUCT*>* images,
                                                const std::string& name, int modality) {
    if (images == nullptr) return nullptr;
    auto volume = std::make_unique<VOL_STRUCT>(images, modality, 1, false);
    if (!volume->header || !volume->data || volume->data->GetIDataAddress() == nullptr) return nullptr;
    VOL_DATA& data = *volume->data;
    data.Init(0);
    volume->SetFuzzy(true);
    data.SetPrecision(10000.0f);
    const unsigned X = data.GetXSize(), Y = data.GetYSize(), Z = data.GetZSize();

    TSTD_WAIT_BAR bar;
    bar.SetTitle("Binarization of image lists ...");
    bar.SetNbOfSteps(static_cast<int>(images->size()));
    for (size_t k = 0; k < images->size(); ++k) {
        for (OBJ_OBJECT* object : Vol_NamedObjects((*images)[k], name)) {
            std::unique_ptr<DCM_STRUCT> mask = object->GetBinaryImage();
            if (!mask || !mask->Data || k >= Z) continue;
            // Each mask is read with its own size: an image of another size never reads past it.
            const unsigned columns = mask->Data->GetNbOfCols(), rows = mask->Data->GetNbOfRows();
            for (unsigned y = 0; y < Y && y < rows; ++y)
                for (unsigned x = 0; x < X && x < columns; ++x)
                    if (mask->Data->GetValue(x, y) == kInside)
                        data.SetValueReal(size_t{x}, size_t{y}, k, 1.0f);
        }
        bar.Step("");
    }
    data.SetMinReal(0.0f);
    data.SetMaxReal(1.0f);
    return volume;
}
