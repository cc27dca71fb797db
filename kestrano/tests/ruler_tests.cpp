// "Measure" on images as their files give them: the ruler reads in the unit it measures, and its
// ends lie on the image.
#include <Dicom/dcm_struct.h>
#include <Panelwerk/viewer2d.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "kestrano_fixture.h"

using namespace kestrano_testing;
namespace kt = kestrano::testing;

namespace {

// A CT image of size x size pixels, with or without its Pixel Spacing (0.5 mm).
std::string WriteRulerImage(const kt::TempDir& dir, const std::string& name, int size, bool spacing) {
    kt::DicomFixture ct = kt::CtFixture();
    ct.rows = ct.columns = static_cast<uint16_t>(size);
    ct.pixels.clear();
    for (int r = 0; r < size; ++r)
        for (int c = 0; c < size; ++c) ct.pixels.push_back(100 + 200 * (c + r) / (2 * size));  // a soft ramp
    if (!spacing)
        ct.values.erase(std::remove_if(ct.values.begin(), ct.values.end(),
                                       [](const auto& v) { return v.first == "0028,0030"; }),
                        ct.values.end());
    const std::string path = dir.File(name);
    kt::WriteDicom(path, ct);
    return path;
}

TEST(Ruler, ReadsInItsUnitAndLiesOnTheImage) {
    struct Case {
        const char* name;
        int size;
        bool spacing;
        const char* label;
        std::vector<float> ends;  // x1, y1, x2, y2
    };
    const Case cases[] = {
        {"ruler_without_spacing", 128, false, "   60.00 px", {34, 64, 94, 64}},
        {"ruler_with_spacing", 128, true, "   30.00 mm", {34, 64, 94, 64}},
        // Narrower than the ruler: shortened to lie on the image, 30 pixels of 0.5 mm.
        {"ruler_on_32_pixels", 32, true, "   15.00 mm", {1, 16, 31, 16}},
        {"ruler_on_3_pixels", 3, false, "   2.00 px", {0, 1, 2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowTest test{DeliveredSettings()};
        kt::TempDir dir;
        std::unique_ptr<TfrmViewer> w = test.NewWindow();
        w->OpenFiles({QString::fromStdString(WriteRulerImage(dir, "image.dcm", c.size, c.spacing))});
        ASSERT_NE(w->Viewer2D1->CurrentImage, nullptr);
        EXPECT_EQ(w->Viewer2D1->CurrentImage->HasPixelSpacing(), c.spacing);
        w->MeasureExecute();
        MTH_2D_FLOAT start, end;
        ASSERT_TRUE(w->Viewer2D1->GetDistanceStartingPoint(start));
        ASSERT_TRUE(w->Viewer2D1->GetDistanceEndingPoint(end));
        EXPECT_EQ(std::vector<float>({start.x, start.y, end.x, end.y}), c.ends);
        for (float x : {start.x, end.x}) {
            EXPECT_GE(x, 0.0f);
            EXPECT_LT(x, static_cast<float>(c.size));
        }
        ASSERT_NE(w->Viewer2D1->TextObject, nullptr);
        EXPECT_EQ(w->Viewer2D1->TextObject->GetName(), c.label);
        w->resize(1300, 900);
        SaveScreen(c.name, *w);
        EXPECT_TRUE(test.dialogs.messages.empty()) << test.dialogs.messages.front().text;
    }
}

}  // namespace
