// Helpers of the tests of contoured-structure volumes: positioned in-memory images and contours.
#pragma once

#include <Dicom/dcm_data.h>
#include <Dicom/dcm_struct.h>
#include <Dicom/obj_object.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct SliceGeometry {
    double position[3] = {0, 0, 0};
    double row[3] = {1, 0, 0};     // direction of increasing column
    double column[3] = {0, 1, 0};  // direction of increasing row
    double rowPixelSize = 1.0;     // distance between rows
    double colPixelSize = 1.0;     // distance between columns
    double thickness = 1.0;
};

// An in-memory image of the modality ("CT", "MR", "PT", "NM", "US") with the geometry in its
// block, pixels from value(column, row), and identification texts.
inline std::unique_ptr<DCM_STRUCT> MakeSlice(const char* modality, int columns, int rows,
                                             const SliceGeometry& g,
                                             const std::function<int(int, int)>& value = {}) {
    auto image =
        std::make_unique<DCM_STRUCT>(static_cast<unsigned>(columns), static_cast<unsigned>(rows), nullptr);
    DCM_HEADER& h = *image->GetHeaderAddress();
    std::snprintf(h.modality, sizeof h.modality, "%s", modality);
    std::snprintf(h.studyDate, sizeof h.studyDate, "2026.12.14");
    std::snprintf(h.studyTime, sizeof h.studyTime, "10:11:12:00");
    std::snprintf(h.patientName, sizeof h.patientName, "PHANTOM^DISC");
    std::snprintf(h.patientId, sizeof h.patientId, "P79");
    h.rowPixelSize = g.rowPixelSize;
    h.colPixelSize = g.colPixelSize;
    double* p = nullptr;
    double* r = nullptr;
    double* c = nullptr;
    const std::string m = modality;
    if (m == "CT") {
        p = h.ct.imagePosition, r = h.ct.rowDirection, c = h.ct.columnDirection;
        h.ct.sliceThickness = g.thickness;
        h.ct.plan = 1;
    } else if (m == "MR") {
        p = h.mr.imagePosition, r = h.mr.rowDirection, c = h.mr.columnDirection;
        h.mr.sliceThickness = g.thickness;
        h.mr.plan = 1;
    } else if (m == "PT") {
        p = h.pt.imagePosition, r = h.pt.rowDirection, c = h.pt.columnDirection;
        h.pt.sliceThickness = g.thickness;
        h.pt.plan = 1;
    } else if (m == "NM") {
        p = h.nm.imagePosition, r = h.nm.rowDirection, c = h.nm.columnDirection;
        h.nm.sliceThickness = g.thickness;
        h.nm.plan = 1;
    } else {
        p = h.us.imagePosition, r = h.us.rowDirection, c = h.us.columnDirection;
        h.us.sliceThickness = g.thickness;
    }
    for (int i = 0; i < 3; ++i) p[i] = g.position[i], r[i] = g.row[i], c[i] = g.column[i];
    if (value)
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x)
                image->Data->SetValue(static_cast<unsigned>(x), static_cast<unsigned>(y),
                                      int32_t{value(x, y)});
    image->Data->SetMin();
    image->Data->SetMax();
    return image;
}

// A closed polygon named `name` through the points (column, row), added to the image's objects.
inline OBJ_OBJECT* AddPolygon(DCM_STRUCT* image, const std::string& name,
                              const std::vector<std::pair<float, float>>& points) {
    auto* object = new OBJ_OBJECT(image);
    object->SetName(name);
    object->SetLineType(0);
    for (const auto& p : points) object->Add(new OBJ_ELEMENT(p.first, p.second));
    image->Objects->Add(object);
    return object;
}

// A polygon of n vertices on the circle of centre (cx, cy) and the radius.
inline OBJ_OBJECT* AddDisc(DCM_STRUCT* image, const std::string& name, float cx, float cy, float radius,
                           int n = 48) {
    std::vector<std::pair<float, float>> points;
    for (int k = 0; k < n; ++k) {
        const double a = 2.0 * M_PI * k / n;
        points.emplace_back(static_cast<float>(cx + radius * std::cos(a)),
                            static_cast<float>(cy + radius * std::sin(a)));
    }
    return AddPolygon(image, name, points);
}

inline std::vector<DCM_STRUCT*> Raw(const std::vector<std::unique_ptr<DCM_STRUCT>>& images) {
    std::vector<DCM_STRUCT*> out;
    for (const auto& i : images) out.push_back(i.get());
    return out;
}

#ifndef EXPECT_POINT
#define EXPECT_POINT(p, ex, ey, ez)     \
    do {                                \
        EXPECT_NEAR((p).x, (ex), 1e-9); \
        EXPECT_NEAR((p).y, (ey), 1e-9); \
        EXPECT_NEAR((p).z, (ez), 1e-9); \
    } while (0)
#endif
