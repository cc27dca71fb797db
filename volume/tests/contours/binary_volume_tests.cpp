// The binary volume of named contour objects: union, exact names, range, wait bar, refusals.
#include <StdForms/std_recording_handler.h>
#include <Volume/vol_data.h>
#include <Volume/vol_header.h>
#include <Volume/vol_struct.h>
#include <Volume/vol_ultrasound.h>
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "contour_test_util.h"

namespace {

using Rect = std::pair<std::pair<float, float>, std::pair<float, float>>;  // (x0, y0), (x1, y1)

// One rectangle to draw as a named contour. The same list feeds Slices, which draws it, and
// Inside, which predicts the voxels. The slice must be below the image count, since it indexes the
// images directly, and the first corner must not exceed the second, or Inside finds no pixel.
struct Drawn {
    int slice;
    std::string name;
    Rect rect;
};

// Axial CT slices of 10 x 8 pixels, one per mm.
std::vector<std::unique_ptr<DCM_STRUCT>> Slices(int count, const std::vector<Drawn>& drawn) {
    std::vector<std::unique_ptr<DCM_STRUCT>> images;
    for (int k = 0; k < count; ++k) {
        SliceGeometry g;
        // Slice k lies at z = k, so slices are 1 mm apart and the index equals the position.
        g.position[2] = k;
        images.push_back(MakeSlice("CT", 10, 8, g, [](int c, int r) { return c + r; }));
    }
    // Runs after all images exist, so the objects may name slices in any order.
    for (const Drawn& d : drawn) {
        const auto [a, b] = d.rect;
        // The corners go round the rectangle; another order could make the outline cross itself.
        AddPolygon(images[static_cast<size_t>(d.slice)].get(), d.name,
                   {{a.first, a.second}, {b.first, a.second}, {b.first, b.second}, {a.first, b.second}});
    }
    return images;
}

// The voxels expected inside: every pixel of the axis-aligned rectangles (edges included) of the
// objects named "roi", worked out by hand from the integer corners.
std::set<std::tuple<int, int, int>> Inside(const std::vector<Drawn>& drawn) {
    // A set, so a pixel covered by two rectangles counts once, which gives the union.
    std::set<std::tuple<int, int, int>> out;
    for (const Drawn& d : drawn) {
        if (d.name != "roi") continue;
        // Both ends are included: a side from 2 to 5 covers 4 pixels.
        for (int y = static_cast<int>(d.rect.first.second); y <= static_cast<int>(d.rect.second.second); ++y)
            for (int x = static_cast<int>(d.rect.first.first); x <= static_cast<int>(d.rect.second.first);
                 ++x)
                out.insert({x, y, d.slice});
    }
    return out;
}

}  // namespace

// Runs each case through Vol_GetBinaryVolume and compares the whole grid, voxel by voxel, with the
// prediction.
TEST(BinaryVolume, ObjectsOfTheNameBecomeOnesOnTheSeriesGrid) {
    struct Case {
        const char* what;
        int slices;
        std::vector<Drawn> drawn;
        size_t inside;  // voxels at 10000, counted by hand
    };
    // In the overlap case, 2..5 squared is 16 pixels, 4..7 by 4..6 is 12, and the shared 4..5
    // squared is 4, leaving 24. In the name case only 6..8 by 2..3 counts, so 6.
    const Case cases[] = {
        {"no objects anywhere: zeros", 3, {}, 0},
        {"overlapping objects of the name: their union",
         3,
         {{1, "roi", {{2, 2}, {5, 5}}}, {1, "roi", {{4, 4}, {7, 6}}}},
         16 + 12 - 4},
        {"names differing by case or a trailing blank do not match",
         2,
         {{0, "ROI", {{1, 1}, {4, 4}}}, {1, "roi ", {{1, 1}, {4, 4}}}, {1, "roi", {{6, 2}, {8, 3}}}},
         6},
        {"one image: one slice", 1, {{0, "roi", {{0, 0}, {9, 7}}}}, 80},
        {"objects on several slices", 3, {{0, "roi", {{0, 0}, {1, 1}}}, {2, "roi", {{8, 6}, {9, 7}}}}, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new recorder per case, so the counts of bars and messages start at zero.
        StdRecordingDialogHandler dialogs;
        auto images = Slices(c.slices, c.drawn);
        const std::vector<DCM_STRUCT*> list = Raw(images);
        std::unique_ptr<VOL_STRUCT> v = Vol_GetBinaryVolume(&list, "roi", 1);
        // ASSERT, because the lines below dereference all three.
        ASSERT_TRUE(v && v->data && v->header);
        const VOL_DATA& d = *v->data;
        ASSERT_EQ(d.GetXSize(), 10u);
        ASSERT_EQ(d.GetYSize(), 8u);
        ASSERT_EQ(d.GetZSize(), static_cast<unsigned>(c.slices));
        EXPECT_TRUE(v->IsFuzzy());
        EXPECT_FLOAT_EQ(d.GetPrecision(), 10000.0f);
        // The range is that of the scale, not of the voxels present: the case without objects
        // still expects a maximum of 10000, and the one filling all 80 pixels still expects a
        // minimum of 0.
        EXPECT_EQ(d.GetMin(), 0);
        EXPECT_EQ(d.GetMax(), 10000);
        const auto expected = Inside(c.drawn);
        // Checks the prediction itself against the hand count, so an error in Inside cannot pass
        // unnoticed.
        ASSERT_EQ(expected.size(), c.inside);
        size_t ones = 0;
        for (unsigned z = 0; z < d.GetZSize(); ++z)
            for (unsigned y = 0; y < d.GetYSize(); ++y)
                for (unsigned x = 0; x < d.GetXSize(); ++x) {
                    const int value = d.GetValue(x, y, z);
                    const bool in =
                        expected.count({static_cast<int>(x), static_cast<int>(y), static_cast<int>(z)}) > 0;
                    EXPECT_EQ(value, in ? 10000 : 0) << x << "," << y << "," << z;
                    ones += value == 10000 ? 1 : 0;
                }
        EXPECT_EQ(ones, c.inside);
        // One wait bar of its own (the series constructor shows none), one step per image.
        ASSERT_EQ(dialogs.waitBars.size(), 1u);
        EXPECT_EQ(dialogs.waitBars[0]->title, "Binarization of image lists ...");
        // The bar counts 5 units per image, so 3 slices give 15, and the position must reach that
        // end.
        EXPECT_EQ(dialogs.waitBars[0]->maximum, 5 * c.slices);
        EXPECT_EQ(dialogs.waitBars[0]->position, 5 * c.slices);
        // Nothing of its own; a single image is the series constructor's "not a volume" case.
        ASSERT_EQ(dialogs.messages.size(), c.slices == 1 ? 1u : 0u);
        if (c.slices == 1) {
            EXPECT_TRUE(dialogs.HasMessage("Cette série ne constitue pas un volume"));
        }
        // The images and their objects are only read.
        size_t objects = 0;
        for (const auto& image : images) objects += static_cast<size_t>(image->Objects->GetCount());
        EXPECT_EQ(objects, c.drawn.size());
    }
}

// Refusals come back as null. The silent ones are checked first because the recorder is shared and
// keeps its messages.
TEST(BinaryVolume, NullListAndRefusedSeriesGiveNull) {
    StdRecordingDialogHandler dialogs;
    EXPECT_EQ(Vol_GetBinaryVolume(nullptr, "roi", 1), nullptr);
    const std::vector<DCM_STRUCT*> empty;
    EXPECT_EQ(Vol_GetBinaryVolume(&empty, "roi", 1), nullptr);
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_TRUE(dialogs.waitBars.empty());

    auto images = Slices(2, {{0, "roi", {{1, 1}, {3, 3}}}});
    const std::vector<DCM_STRUCT*> list = Raw(images);
    // The images are usable, but modality 5 has no geometry table, so the series builder reports
    // it and drops the header and data.
    EXPECT_EQ(Vol_GetBinaryVolume(&list, "roi", 5), nullptr);
    EXPECT_TRUE(dialogs.HasMessage("Modalité inexistante..."));
    // The refusal comes before any wait bar is opened.
    EXPECT_TRUE(dialogs.waitBars.empty());
}
