// How the 2D viewer draws a drawn object: outline by line type, dash patterns, and the control
// point glyphs compared with their bitmaps, read back from what the viewer rendered.
#include <Dicom/dcm_struct.h>
#include <Dicom/obj_object.h>
#include <Panelwerk/viewer2d.h>
#include <gtest/gtest.h>

#include <QImage>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "viewer_fixtures.h"

using namespace panelwerk_testing;

namespace {

// A black 20 x 20 image on a 200 x 200 viewer: image point (x, y) is at mouse (10 x, 10 y).
struct Canvas {
    std::unique_ptr<DCM_STRUCT> image = MakeImage(20, 20, [](int, int) { return 0; });
    std::unique_ptr<TViewer2D> viewer = ShownViewer(200);
    OBJ_OBJECT* object = nullptr;

    Canvas(short lineType, short lineStyle, short elementType, int elementSize,
           const std::vector<std::pair<float, float>>& points) {
        if (!image->Objects) {
            image->Objects = std::make_unique<OBJ_OBJECTS_LIST>();
            image->Objects->SetIma(image.get());
        }
        object = new OBJ_OBJECT(image.get());
        object->lineType = lineType;
        object->lineStyle = lineStyle;
        object->elementType = elementType;
        object->elementSize = elementSize;
        object->SetLineColor(255, 0, 0, 255);
        object->SetElementColor(0, 255, 0, 255);
        for (const auto& p : points) object->Add(new OBJ_ELEMENT(p.first, p.second));
        image->Objects->Add(object);
        viewer->SetImage(image.get());
    }
};

bool Red(const QImage& picture, int x, int y) {
    const Rgb p = PixelAt(picture, x, y);
    return p.r > 120 && p.g < 80;
}

// Red pixels in a band of rows around y, columns x0..x1.
int RedInRow(const QImage& picture, int y, int x0, int x1) {
    int n = 0;
    for (int x = x0; x < x1; ++x) {
        bool hit = false;
        for (int dy = -1; dy <= 1; ++dy) hit = hit || Red(picture, x, y + dy);
        n += hit ? 1 : 0;
    }
    return n;
}

int RedIn(const QImage& picture, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) n += Red(picture, x, y) ? 1 : 0;
    return n;
}

const std::vector<std::pair<float, float>> kSquare = {{5, 5}, {15, 5}, {15, 15}, {5, 15}};

}  // namespace

TEST(Viewer2DObjects, EachLineTypeDrawsItsOutline) {
    struct Case {
        short lineType;
        bool top, right, left;  // edges of the square drawn: top 1-2, right 2-3, left 4-1
    };
    const Case cases[] = {
        {0, true, true, true},    // closed polygon
        {2, true, true, false},   // open polyline: no closing edge
        {4, true, false, false},  // segments 1-2 and 3-4
        {5, false, false, false}, // text only
        {9, false, false, false}, // unknown: no outline
    };
    for (const Case& c : cases) {
        Canvas canvas(c.lineType, 3, -1, 1, kSquare);
        const QImage picture = Render(*canvas.viewer);
        EXPECT_EQ(RedInRow(picture, 50, 70, 130) > 50, c.top) << "line type " << c.lineType;
        EXPECT_EQ(Red(picture, 150, 100) || Red(picture, 149, 100) || Red(picture, 151, 100), c.right)
            << "line type " << c.lineType;
        EXPECT_EQ(Red(picture, 50, 100) || Red(picture, 49, 100) || Red(picture, 51, 100), c.left)
            << "line type " << c.lineType;
        if (c.lineType == 0) SaveScreen("viewer2d_object_polygon", *canvas.viewer);
    }
    // Splines through the square's corners bulge out of it mid-edge (the closed one to rows 37.5
    // and 162.5, column 37.5); the open one has no closing edge on the left.
    struct Spline {
        short lineType;
        bool left;
    };
    for (const Spline& c : {Spline{1, true}, Spline{3, false}}) {
        Canvas canvas(c.lineType, 3, -1, 1, kSquare);
        const QImage picture = Render(*canvas.viewer);
        EXPECT_GT(RedIn(picture, 80, 34, 120, 48), 20) << "line type " << c.lineType;
        EXPECT_GT(RedIn(picture, 80, 152, 120, 167), 20) << "line type " << c.lineType;
        EXPECT_EQ(RedIn(picture, 34, 80, 41, 120) > 20, c.left) << "line type " << c.lineType;
        EXPECT_EQ(RedIn(picture, 45, 80, 140, 120), 0) << "line type " << c.lineType;  // nothing inside
        if (c.lineType == 1) SaveScreen("viewer2d_object_closed_spline", *canvas.viewer);
    }
    // A spline of one point draws only its glyph.
    Canvas lone(1, 3, 1, 2, {{10, 10}});
    const QImage picture = Render(*lone.viewer);
    EXPECT_EQ(RedInRow(picture, 100, 0, 200), 0);
    EXPECT_GT(PixelAt(picture, 100, 100).g, 120);
}

TEST(Viewer2DObjects, DashPatternsLightTheirShareOfTheLine) {
    struct Case {
        short style;
        double share;  // lit bits of the 16-bit pattern
    };
    for (const Case& c : {Case{0, 2 / 16.0}, Case{1, 8 / 16.0}, Case{2, 7 / 16.0}, Case{3, 1.0}}) {
        Canvas canvas(2, c.style, -1, 1, {{1, 5}, {19, 5}});
        const QImage picture = Render(*canvas.viewer);
        const double lit = RedInRow(picture, 50, 20, 180) / 160.0;
        EXPECT_NEAR(lit, c.share, 0.07) << "style " << c.style;
        if (c.style == 2) SaveScreen("viewer2d_object_dash_dot", *canvas.viewer);
    }
}

TEST(Viewer2DObjects, EveryGlyphAtEverySizeEqualsItsBitmap) {
    // The largest triangle has no reference bitmap of its own.
    for (int glyph = 0; glyph < 5; ++glyph) {
        for (int size : {0, 1, 2, 3, 7}) {
            if (glyph == 4 && size == 3) continue;
            SCOPED_TRACE("glyph " + std::to_string(glyph) + " size " + std::to_string(size));
            Canvas canvas(9, 3, static_cast<short>(glyph), size, {{10.03f, 9.97f}});
            const QImage picture = Render(*canvas.viewer);
            std::set<std::pair<int, int>> seen;
            for (int y = 70; y < 130; ++y)
                for (int x = 70; x < 130; ++x)
                    if (PixelAt(picture, x, y).g > 120) seen.insert({x, y});
            int w = 0, h = 0;
            const std::vector<unsigned char>& bits = TViewer2D::GlyphBitmap(glyph, size, w, h);
            const int stride = (w + 7) / 8;
            std::set<std::pair<int, int>> want;
            for (int row = 0; row < h; ++row)
                for (int col = 0; col < w; ++col)
                    if (bits[static_cast<size_t>(row * stride + col / 8)] & (0x80 >> (col % 8)))
                        want.insert({col, h - 1 - row});  // bitmap rows run bottom-up
            ASSERT_FALSE(seen.empty());
            // Same shape once both are moved to their top-left lit pixel.
            auto normalise = [](const std::set<std::pair<int, int>>& s) {
                int x0 = 1 << 20, y0 = 1 << 20;
                for (const auto& p : s) x0 = std::min(x0, p.first), y0 = std::min(y0, p.second);
                std::set<std::pair<int, int>> out;
                for (const auto& p : s) out.insert({p.first - x0, p.second - y0});
                return out;
            };
            EXPECT_EQ(normalise(seen), normalise(want));
            // Centred: the bitmap's middle lies on the point (100, 100) within a pixel.
            int minX = 1000, maxX = -1, minY = 1000, maxY = -1;
            for (const auto& p : seen) {
                minX = std::min(minX, p.first), maxX = std::max(maxX, p.first);
                minY = std::min(minY, p.second), maxY = std::max(maxY, p.second);
            }
            EXPECT_NEAR((minX + maxX + 1) / 2.0, 100.0, 1.5);
            EXPECT_NEAR((minY + maxY + 1) / 2.0, 100.0, 1.5);
        }
    }
    // Code 7 draws as code 1.
    int w1 = 0, h1 = 0, w7 = 0, h7 = 0;
    EXPECT_EQ(&TViewer2D::GlyphBitmap(4, 1, w1, h1), &TViewer2D::GlyphBitmap(4, 7, w7, h7));
    EXPECT_EQ(w7, 6);
    Canvas all(9, 3, 3, 3, {{4, 4}, {10, 10}, {16, 16}});
    SaveScreen("viewer2d_object_glyphs", *all.viewer);
}
