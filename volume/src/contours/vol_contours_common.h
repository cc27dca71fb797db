// Helpers shared by the volumes built from contoured images and contoured ultrasound frames.
#pragma once

#include <Dicom/dcm_header.h>
#include <Dicom/dcm_struct.h>
#include <Dicom/obj_object.h>
#include <Maths/mth_point.h>
#include <Pixelmill/ipg_roi.h>
#include <Volume/vol_header.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "io/vol_dicom_blocks.h"

// The objects of the image whose name is exactly `name`, in list order.
inline std::vector<OBJ_OBJECT*> Vol_NamedObjects(DCM_STRUCT* image, const std::string& name) {
    std::vector<OBJ_OBJECT*> out;
    if (image == nullptr || !image->Objects) return out;
    OBJ_OBJECTS_LIST& list = *image->Objects;
    for (int32_t i = 0; i < list.GetCount(); ++i) {
        OBJ_OBJECT* o = list.GetAt(i);
        if (o != nullptr && o->GetName() == name) out.push_back(o);
    }
    return out;
}

// Every object of the image, in list order.
inline std::vector<OBJ_OBJECT*> Vol_AllObjects(DCM_STRUCT* image) {
    std::vector<OBJ_OBJECT*> out;
    if (image == nullptr || !image->Objects) return out;
    OBJ_OBJECTS_LIST& list = *image->Objects;
    for (int32_t i = 0; i < list.GetCount(); ++i)
        if (list.GetAt(i) != nullptr) out.push_back(list.GetAt(i));
    return out;
}

// A pixel box (inclusive) around contour points.
struct VolPixelBox {
    long long minX = INT_MAX, minY = INT_MAX, maxX = 0, maxY = 0;
    bool any = false;
};

// Half away from zero, for the control points (columns and rows as floats).
inline long long Vol_RoundPoint(float v) {
    if (!std::isfinite(v)) return 0;
    const double r = v >= 0.0f ? static_cast<double>(v) + 0.5 : static_cast<double>(v) - 0.5;
    return static_cast<long long>(std::clamp(r, -1e15, 1e15));
}

// Widens the box to hold every point of the named objects of the image with 10-pixel margins.
inline void Vol_AddContoursToBox(DCM_STRUCT* image, const std::string& name, VolPixelBox& box) {
    for (OBJ_OBJECT* o : Vol_NamedObjects(image, name)) {
        for (int32_t i = 0; i < o->GetCount(); ++i) {
            const OBJ_ELEMENT* e = o->GetAt(i);
            if (e == nullptr) continue;
            const long long x = Vol_RoundPoint(e->x);
            const long long y = Vol_RoundPoint(e->y);
            box.maxX = std::max(box.maxX, x + 10);
            box.minX = std::min(box.minX, x - 10);
            box.maxY = std::max(box.maxY, y + 10);
            box.minY = std::min(box.minY, y - 10);
            box.any = true;
        }
    }
}

// Clamps the box to an image of columns x rows; false when nothing of it is left.
inline bool Vol_ClampBox(VolPixelBox& box, int columns, int rows) {
    if (!box.any) return false;
    if (box.minX < 0) box.minX = 0;
    if (box.minY < 0) box.minY = 0;
    if (box.maxX >= columns - 1) box.maxX = columns - 1;
    if (box.maxY >= rows - 1) box.maxY = rows - 1;
    return box.minX <= box.maxX && box.minY <= box.maxY;
}

// Images cut to a pixel box: Cut writes the box of an image of `first`'s size into crop (W x H,
// `first`'s geometry). The region tool keeps the corners' addresses, so the object stays in place.
class VolBoxCrop {
  public:
    VolBoxCrop(const VolPixelBox& box, DCM_STRUCT* first)
        : W(static_cast<int>(box.maxX - box.minX + 1)),
          H(static_cast<int>(box.maxY - box.minY + 1)),
          crop(static_cast<unsigned>(W), static_cast<unsigned>(H), first),
          tl(static_cast<int>(box.minX), static_cast<int>(box.minY)),
          lr(static_cast<int>(box.maxX), static_cast<int>(box.maxY)),
          roi(first, nullptr) {
        roi.SetTools(1000);
        roi.SetTLCorner(&tl);
        roi.SetLRCorner(&lr);
        roi.SetResize(true);
        roi.SetImaOut(&crop);
    }
    VolBoxCrop(const VolBoxCrop&) = delete;
    VolBoxCrop& operator=(const VolBoxCrop&) = delete;

    bool Cut(DCM_STRUCT* image) {
        roi.SetImaIn(image);
        return roi.Apply();
    }

    const int W, H;
    DCM_STRUCT crop;

  private:
    MTH_2D_INTEGER tl, lr;
    IPG_ROI roi;
};
