// Helpers of the Session tests: CT slices written with DCMTK, styled objects and whole-file reads.
#pragma once

#include <Dicom/dcm_struct.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"

namespace kestrano::testing {

// An 8 x 8 CT slice at height z (mm); the other fixture values as CtFixture gives them.
inline void WriteSlice(const std::string& path, double z) {
    DicomFixture f = CtFixture();
    f.rows = 8;
    f.columns = 8;
    for (auto& [tag, value] : f.values)
        if (tag == "0020,0032") value = "-100\\-100\\" + std::to_string(z);
    WriteDicom(path, f);
}

// A columns x rows image of one value, its pixel sizes marked as given; the caller owns it.
inline DCM_STRUCT* NewImage(int columns, int rows, int value) {
    auto* image = new DCM_STRUCT(static_cast<unsigned>(columns), static_cast<unsigned>(rows), nullptr);
    image->SetBitField(0x4000 | 0x8000, true);
    std::fill_n(image->Data->GetIDataAddress(), image->Data->GetSize(), value);
    image->Data->SetMinMax();
    return image;
}

// An object whose every style field derives from seed, with the given points, added to the image.
inline OBJ_OBJECT* AddObject(DCM_STRUCT* image, const std::string& name, int seed,
                             const std::vector<std::pair<float, float>>& points) {
    auto* o = new OBJ_OBJECT();
    o->SetIma(image);
    o->SetName(name);
    o->SetSensitivity(2.5f + static_cast<float>(seed));
    o->visible = seed % 2 == 0;
    o->control = static_cast<short>(5 + seed);
    o->lineType = static_cast<short>(seed % 5);
    o->lineWidth = 1.5f + static_cast<float>(seed);
    o->lineStyle = static_cast<short>(3 - seed);
    o->SetLineColor(static_cast<unsigned char>(255 - seed), 0, static_cast<unsigned char>(seed), 179);
    o->SetElementColor(255, 255, static_cast<unsigned char>(10 * seed), 200);
    o->elementSize = seed + 1;
    o->elementType = static_cast<short>(seed);
    for (const auto& [x, y] : points) o->Add(new OBJ_ELEMENT(x, y));
    image->Objects->Add(o);
    return o;
}

// Every style field and point of two objects agree.
inline bool SameObject(OBJ_OBJECT* a, OBJ_OBJECT* b) {
    if (a->name != b->name || a->GetSensitivity() != b->GetSensitivity() || a->visible != b->visible ||
        a->control != b->control || a->lineType != b->lineType || a->lineWidth != b->lineWidth ||
        a->lineStyle != b->lineStyle || a->GetLineColor() != b->GetLineColor() ||
        a->GetElementColor() != b->GetElementColor() || a->elementSize != b->elementSize ||
        a->elementType != b->elementType || a->GetCount() != b->GetCount())
        return false;
    for (int32_t i = 0; i < a->GetCount(); ++i)
        if (a->GetAt(i)->x != b->GetAt(i)->x || a->GetAt(i)->y != b->GetAt(i)->y) return false;
    return true;
}

// Names of an image's objects in list order.
inline std::vector<std::string> ObjectNames(DCM_STRUCT* image) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < image->Objects->GetCount(); ++i) names.push_back(image->Objects->GetAt(i)->name);
    return names;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace kestrano::testing
