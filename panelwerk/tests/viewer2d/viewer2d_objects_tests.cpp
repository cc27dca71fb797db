// The 2D viewer's drawn objects: how it draws one (outline by line type, dash patterns, control
// point glyphs compared with their bitmaps, read back from what it rendered), the object menus,
// creation and the handlers on the picked object.
#include <Dicom/dcm_struct.h>
#include <Dicom/obj_object.h>
#include <GL/gl.h>
#include <Panelwerk/viewer2d.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QImage>
#include <QMenu>
#include <QTest>
#include <cmath>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "validators.h"
#include "viewer_fixtures.h"

using namespace panelwerk_testing;

namespace {

// A black 20 x 20 image on a 200 x 200 viewer: image point (x, y) is at mouse (10 x, 10 y).
struct Canvas {
    // The ground is all black, so any red or green read back later was drawn by the object.
    // Members are destroyed in reverse order of declaration, so the viewer goes while the image it
    // was given still exists; keep the image first.
    std::unique_ptr<DCM_STRUCT> image = MakeImage(20, 20, [](int, int) { return 0; });
    std::unique_ptr<TViewer2D> viewer = ShownViewer(200);
    // Set by the constructor and handed to image->Objects there. A test may change its fields
    // between two renders, but none deletes it.
    OBJ_OBJECT* object = nullptr;

    Canvas(short lineType, short lineStyle, short elementType, int elementSize,
           const std::vector<std::pair<float, float>>& points) {
        // The image may come without an object list, so one is made and tied to it with SetIma
        // before anything is added.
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

// Thresholds instead of pure (255, 0, 0) let a line pixel blended with the black ground still
// count: half coverage gives about 127, above 120. The cap on green keeps white and the green
// control points out.
bool Red(const QImage& picture, int x, int y) {
    const Rgb p = PixelAt(picture, x, y);
    return p.r > 120 && p.g < 80;
}

// Red pixels in a band of rows around y, columns x0..x1.
int RedInRow(const QImage& picture, int y, int x0, int x1) {
    // A column adds at most one, however many of its three rows are red, so the result lies
    // between 0 and x1 - x0 and reads as a length. A line rounded to row y - 1 or y + 1 counts in
    // full.
    int n = 0;
    for (int x = x0; x < x1; ++x) {
        bool hit = false;
        for (int dy = -1; dy <= 1; ++dy) hit = hit || Red(picture, x, y + dy);
        n += hit ? 1 : 0;
    }
    return n;
}

// Each red pixel counts, several per column where a line is thick or slanted, so callers compare
// the result with a loose floor or with zero. Column x1 and row y1 are excluded.
int RedIn(const QImage& picture, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) n += Red(picture, x, y) ? 1 : 0;
    return n;
}

}  // namespace

// The square spans mouse 50 to 150 both ways, and its edges are sampled around their middles, away
// from the corners where two meet, so each is judged on its own. Line style 3 is the unbroken one;
// a gap in a dash pattern cannot pass for a missing edge.
TEST(Viewer2DObjects, EachLineTypeDrawsItsOutline) {
    struct Case {
        short lineType;
        bool top, right, left;  // edges of the square drawn: top 1-2, right 2-3, left 4-1
    };
    const Case cases[] = {
        {0, true, true, true},     // closed polygon
        {2, true, true, false},    // open polyline: no closing edge
        {4, true, false, false},   // segments 1-2 and 3-4
        {5, false, false, false},  // text only
        {9, false, false, false},  // unknown: no outline
    };
    for (const Case& c : cases) {
        Canvas canvas(c.lineType, 3, -1, 1, kSquare);
        const QImage picture = Render(*canvas.viewer);
        // Columns 70 to 129 give at most 60 hits, so more than 50 demands a nearly whole edge. The
        // vertical edges at columns 50 and 150 lie outside the range and add nothing when the top
        // is absent.
        EXPECT_EQ(RedInRow(picture, 50, 70, 130) > 50, c.top) << "line type " << c.lineType;
        // Row 100 is halfway down the edge at column 150; columns 149 and 151 absorb a rounding by
        // one pixel. For type 4 the second segment runs along the bottom, so this spot must stay
        // black.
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
        // Rows 34 to 47 hold the peak of the bulge but stop short of the straight edge at row 50,
        // so a spline drawn as a plain polygon would leave the band empty and fail. Rows 152 to
        // 166 do the same below row 150.
        EXPECT_GT(RedIn(picture, 80, 34, 120, 48), 20) << "line type " << c.lineType;
        EXPECT_GT(RedIn(picture, 80, 152, 120, 167), 20) << "line type " << c.lineType;
        EXPECT_EQ(RedIn(picture, 34, 80, 41, 120) > 20, c.left) << "line type " << c.lineType;
        // The region takes in column 50, where a straight closing edge would run, and ends before
        // the right edge at 150. It catches a left side drawn straight as well as stray strokes in
        // the middle.
        EXPECT_EQ(RedIn(picture, 45, 80, 140, 120), 0) << "line type " << c.lineType;  // nothing inside
        if (c.lineType == 1) SaveScreen("viewer2d_object_closed_spline", *canvas.viewer);
    }
    // A spline of one point draws only its glyph.
    Canvas lone(1, 3, 1, 2, {{10, 10}});
    const QImage picture = Render(*lone.viewer);
    // The band crosses the full width at rows 99 to 101, through the point itself. The green glyph
    // does not count, because Red wants green below 80.
    EXPECT_EQ(RedInRow(picture, 100, 0, 200), 0);
    EXPECT_GT(PixelAt(picture, 100, 100).g, 120);
}

// The line runs from mouse column 10 to 190 and is measured over columns 20 to 179, clear of both
// ends. Those 160 columns hold ten repeats of a 16-pixel pattern, so the share does not depend on
// where in the pattern the range starts. Styles 0 to 3 should light about 20, 80, 70 and 160
// columns.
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

// Two canvases share one view: the first draws its control points through the viewer, the second
// has no points and lets its paint handler draw the same glyphs with glBitmap. Line type 9 adds no
// outline to either, so the two sets of green pixels must be identical, position included.
TEST(Viewer2DObjects, GlyphsLightThePixelsGlBitmapLightsAndNoneOutsideTheView) {
    // Points on and off pixel centres, on the image's edge, and one just left of the view whose
    // glyph would reach into it (glBitmap draws none there); zoomed and panned.
    const std::vector<std::pair<float, float>> points = {{10.03f, 9.97f}, {3.25f, 4.75f}, {7.5f, 12.05f},
                                                         {0.0f, 19.99f},  {16.96f, 2.5f}, {2.37f, 8.0f}};
    // The whole picture is scanned, not just the surroundings of the points, so a glyph that
    // should have been dropped at the border shows up as extra members of the set.
    auto green = [](const QImage& picture) {
        std::set<std::pair<int, int>> lit;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                if (PixelAt(picture, x, y).g > 120) lit.insert({x, y});
        return lit;
    };
    for (int size = 0; size < 4; ++size) {
        SCOPED_TRACE("size " + std::to_string(size));
        Canvas drawn(9, 3, 2, size, points);
        Canvas reference(9, 3, 2, size, {});
        for (TViewer2D* v : {drawn.viewer.get(), reference.viewer.get()}) {
            // Both viewers need identical values, or the sets would differ for reasons unrelated
            // to the glyphs. The uneven zoom and pan put points at fractions of a pixel, where
            // both ways of drawing have to round alike.
            v->Zoom = 1.37f;
            v->PanX = 0.0123f;
            v->PanY = -0.031f;
        }
        int w = 0, h = 0;
        // The call fills w and h. The handler below captures them, the bits and the points by
        // reference, so the reference viewer has to be rendered within the same pass of the loop.
        const std::vector<unsigned char>& bits = TViewer2D::GlyphBitmap(2, size, w, h);
        reference.viewer->QOR_OnPaint = [&](TViewer2D* v) {
            glPushMatrix();
            // A vertex goes through the scale first and the translation second, so the pan is not
            // magnified. With the two calls swapped, a pan of 0.0123 would act as about 0.0169 and
            // the reference would shift.
            glTranslatef(v->PanX, v->PanY, 0);
            glScalef(v->Zoom, v->Zoom, 1);
            // OpenGL stores the current colour along with the raster position, so the colour has
            // to be set before glRasterPos3f; changed between that call and glBitmap, it would not
            // reach the glyph.
            glColor4f(0, 1, 0, 1);
            // Glyph rows are padded to whole bytes only. Under OpenGL's default alignment of 4, a
            // glyph 6 pixels wide would be read at four bytes a row instead of one.
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            for (const auto& p : points) {
                float vx = 0, vy = 0;
                v->GetViewer2DFromImageCoordinates(p.first, p.second, vx, vy);
                // A point outside the view volume makes the raster position invalid, and glBitmap
                // then draws nothing, not even the part that would reach into the view. The
                // viewer's own drawing has to match that.
                glRasterPos3f(vx, vy, 0);
                // The origin w / 2, h / 2 puts the glyph's middle on the raster position. The two
                // zeros leave that position where it is, since the next point sets its own.
                glBitmap(w, h, w / 2.0f, h / 2.0f, 0, 0, bits.data());
            }
            glPopMatrix();
        };
        const std::set<std::pair<int, int>> want = green(Render(*reference.viewer));
        // Guards the equality below: two pictures without a single glyph would also compare equal.
        ASSERT_GT(want.size(), 4u);
        EXPECT_EQ(green(Render(*drawn.viewer)), want);
    }
}

// A rendered glyph is checked in two steps: its shape against the bits of its bitmap, freed of
// position, then its position against the point. A wrong drawing and a misplaced one thus fail
// differently.
TEST(Viewer2DObjects, EveryGlyphAtEverySizeEqualsItsBitmap) {
    // One viewer draws every case in turn (a window per case costs most of the test's time); each
    // case differs from the one before, so a drawing left over from it fails the comparison.
    Canvas canvas(9, 3, 0, 0, {{10.03f, 9.97f}});
    // The largest triangle has no reference bitmap of its own.
    for (int glyph = 0; glyph < 5; ++glyph) {
        // Code 7 follows 3, or 2 for the triangle, and not 1, whose drawing it shares. Right after
        // 1 it would show the same pixels, and a stale picture would pass unnoticed.
        for (int size : {0, 1, 2, 3, 7}) {
            if (glyph == 4 && size == 3) continue;
            SCOPED_TRACE("glyph " + std::to_string(glyph) + " size " + std::to_string(size));
            // The object is changed in place, so the next Render has to pick up the new fields
            // without another SetImage.
            canvas.object->elementType = static_cast<short>(glyph);
            canvas.object->elementSize = size;
            const QImage picture = Render(*canvas.viewer);
            std::set<std::pair<int, int>> seen;
            // The window reaches 30 pixels to each side of the point. A glyph has to fit inside
            // it, or the pixels cut off would fail the shape comparison.
            for (int y = 70; y < 130; ++y)
                for (int x = 70; x < 130; ++x)
                    if (PixelAt(picture, x, y).g > 120) seen.insert({x, y});
            int w = 0, h = 0;
            const std::vector<unsigned char>& bits = TViewer2D::GlyphBitmap(glyph, size, w, h);
            // A row takes whole bytes: width 6 gives a stride of 1, width 9 a stride of 2. The
            // highest bit is the leftmost pixel, so column 10 is tested in the row's second byte
            // with 0x80 >> 2, that is 0x20.
            const int stride = (w + 7) / 8;
            std::set<std::pair<int, int>> want;
            for (int row = 0; row < h; ++row)
                for (int col = 0; col < w; ++col)
                    if (bits[static_cast<size_t>(row * stride + col / 8)] & (0x80 >> (col % 8)))
                        want.insert({col, h - 1 - row});  // bitmap rows run bottom-up
            // With no lit pixel, the bounds computed further down would keep their starting values
            // and the centre figures would mean nothing.
            ASSERT_FALSE(seen.empty());
            // Same shape once both are moved to their top-left lit pixel.
            auto normalise = [](const std::set<std::pair<int, int>>& s) {
                // Both start above any pixel coordinate. The minima are taken separately, so the
                // new origin is the corner of the bounding box and need not be lit itself: {(100,
                // 98), (99, 99)} becomes {(1, 0), (0, 1)}.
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
            // A pixel at column x covers x to x + 1, hence the + 1: lit columns 97 to 102 have
            // their middle at 100. The tolerance leaves room for the point really lying at (100.3,
            // 99.7) and for glyphs of odd width.
            EXPECT_NEAR((minX + maxX + 1) / 2.0, 100.0, 1.5);
            EXPECT_NEAR((minY + maxY + 1) / 2.0, 100.0, 1.5);
        }
    }
    // Code 7 draws as code 1.
    int w1 = 0, h1 = 0, w7 = 0, h7 = 0;
    // Addresses are compared, so both codes must return the very same stored bitmap, not an equal
    // copy. Each call has its own width and height, so the order in which the two are evaluated
    // does not matter.
    EXPECT_EQ(&TViewer2D::GlyphBitmap(4, 1, w1, h1), &TViewer2D::GlyphBitmap(4, 7, w7, h7));
    EXPECT_EQ(w7, 6);
    Canvas all(9, 3, 3, 3, {{4, 4}, {10, 10}, {16, 16}});
    SaveScreen("viewer2d_object_glyphs", *all.viewer);
    // Every glyph (rows: cross, point, circle, square, triangle) at size codes 0 to 3 (columns).
    Canvas table(9, 3, 0, 0, {{3, 2}});
    for (int glyph = 0; glyph < 5; ++glyph) {
        for (int size = 0; size < 4; ++size) {
            // The table's constructor has already placed this one, at (3, 2).
            if (glyph == 0 && size == 0) continue;
            auto* object = new OBJ_OBJECT(table.image.get());
            object->lineType = 9;
            object->elementType = static_cast<short>(glyph);
            object->elementSize = size;
            object->SetElementColor(0, 255, 0, 255);
            // Steps of 4.5 across and 4 down keep the table inside the 20 x 20 image: the last
            // entry, size 3 of glyph 4, lands at (16.5, 18).
            object->Add(new OBJ_ELEMENT(3.0f + 4.5f * static_cast<float>(size),
                                        2.0f + 4.0f * static_cast<float>(glyph)));
            table.image->Objects->Add(object);
        }
    }
    SaveScreen("viewer2d_object_every_glyph", *table.viewer);
}

namespace {

// Only the menu's own actions are searched, so an entry of a submenu needs a second call on that
// submenu. The caption must match exactly; a missing one gives nullptr, and callers use the result
// directly.
QAction* Item(const QMenu* menu, const QString& caption) {
    for (QAction* a : menu->actions())
        if (a->text() == caption) return a;
    return nullptr;
}

// A viewer with the object menus, showing a 20 x 20 image of value 7 with a list of objects.
struct Tools {
    // A constant image makes the measures exact whichever pixels a region covers: mean 7,
    // deviation 0.
    std::unique_ptr<DCM_STRUCT> image = MakeImage(20, 20, [](int, int) { return 7; });
    std::unique_ptr<TViewer2D> viewer;
    int deleted = 0;

    Tools() {
        viewer = std::make_unique<TViewer2D>();
        viewer->SetActivateObjectMenu(true);
        viewer->resize(200, 200);
        viewer->SetImage(image.get());
        // The handler captures this, so a Tools object has to stay where it was built; the tests
        // make it a local variable and do not move it.
        viewer->QOR_OnDeleteObject = [this](TViewer2D*) { ++deleted; };
    }
    // The tests pass 1 for an object the delete handlers must leave alone and 5 for one they may
    // delete. IsElement is called for its effect on the selection and its result is ignored; with
    // several objects on the same spot, the first one hit is picked.
    OBJ_OBJECT* Add(short control) {
        if (!image->Objects) {
            image->Objects = std::make_unique<OBJ_OBJECTS_LIST>();
            image->Objects->SetIma(image.get());
        }
        auto* object = new OBJ_OBJECT(image.get());
        object->control = control;
        object->lineType = 0;
        for (const auto& p : kSquare) object->Add(new OBJ_ELEMENT(p.first, p.second));
        image->Objects->Add(object);
        image->Objects->IsElement(5, 5);  // picks it, and its point (5, 5)
        return object;
    }
};

}  // namespace

// Menus can be read and their actions triggered while the viewer is still hidden; only the
// screenshots at the end show it. Captions are compared as whole lists, so order and separators
// count too.
TEST(Viewer2DObjectTools, MenusHoldTheirItemsInOrder) {
    Tools t;
    ASSERT_NE(t.viewer->ObjectMenu, nullptr);
    EXPECT_EQ(Captions(t.viewer->ObjectMenu),
              QStringList({"Delete Object", "Move Object", "-", "Delete element", "Add element", "-",
                           "Object parameters", "Compute Object area", "Compute object's pixels mean value",
                           "Compute object's pixels standard deviation"}));
    EXPECT_EQ(Captions(t.viewer->ObjectsItem->menu()),
              QStringList({"Create Object", "-", "Default parameters", "Visible"}));
    EXPECT_TRUE(t.viewer->ObjectsItem->isEnabled());
    ASSERT_NE(t.viewer->CreationMenu, nullptr);
    EXPECT_EQ(Captions(t.viewer->CreationMenu), QStringList({"Exit creation mode", "-", "Image menu"}));
    EXPECT_EQ(Captions(Item(t.viewer->CreationMenu, "Image menu")->menu()),
              QStringList({"Scroll", "Dynamic LUT", "Recenter", "Reset", "-", "Interpolation", "LUT",
                           "Dynamic", "-", "Information"}));
    // Scroll and dynamic stay in step between the two menus.
    t.viewer->DynamicItem->trigger();
    QMenu* imageMenu = Item(t.viewer->CreationMenu, "Image menu")->menu();
    EXPECT_TRUE(Item(imageMenu, "Dynamic LUT")->isChecked());
    EXPECT_FALSE(Item(imageMenu, "Scroll")->isChecked());
    Item(imageMenu, "Scroll")->trigger();
    EXPECT_TRUE(t.viewer->ScrollItem->isChecked());
    EXPECT_FALSE(t.viewer->DynamicItem->isChecked());

    t.viewer->show();
    // popup returns at once, unlike exec, which would block until a choice is made. The menu stays
    // open for the screenshot and is hidden before the next one opens.
    t.viewer->ObjectMenu->popup(t.viewer->mapToGlobal(QPoint(20, 20)));
    SaveScreen("viewer2d_object_menu", *t.viewer);
    t.viewer->ObjectMenu->hide();
    t.viewer->StartCreationMode();
    t.viewer->CreationMenu->popup(t.viewer->mapToGlobal(QPoint(20, 20)));
    SaveScreen("viewer2d_creation_menu", *t.viewer);
    t.viewer->CreationMenu->hide();
}

// Starting creation needs no mouse input: the new object is in the list and current at once. Of
// the four model fields set here, only sensitivity is not taken over: it is 1, not the model's 6.
TEST(Viewer2DObjectTools, CreationCopiesTheModelsStyleButNotItsSensitivity) {
    Tools t;
    ASSERT_NE(t.viewer->ModelObject, nullptr);
    t.viewer->ModelObject->lineType = 3;
    t.viewer->ModelObject->elementType = 2;
    t.viewer->ModelObject->SetName("Lesion");
    t.viewer->ModelObject->sensitivity = 6;
    t.viewer->StartCreationMode();
    OBJ_OBJECT* made = t.viewer->CurrentObject;
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(t.image->Objects->GetCount(), 1);
    EXPECT_EQ(made->lineType, 3);
    EXPECT_EQ(made->elementType, 2);
    EXPECT_EQ(made->GetName(), "Lesion");
    EXPECT_FLOAT_EQ(made->sensitivity, 1.0f);
    EXPECT_EQ(t.viewer->MouseMode, 1);
    EXPECT_EQ(t.viewer->GetPopupMenu(), t.viewer->CreationMenu);
    Item(t.viewer->CreationMenu, "Exit creation mode")->trigger();
    EXPECT_EQ(t.viewer->MouseMode, 0);
    EXPECT_EQ(t.viewer->GetPopupMenu(), t.viewer->ImageMenu);

    // The external form needs the object menus switched on; mode 12 only when asked.
    t.viewer->ExternalStartCreationMode(t.viewer->ModelObject, 12);
    EXPECT_EQ(t.viewer->MouseMode, 12);
    // Only the flag is cleared, and stopping brings the mode back from 12 to 0. The next external
    // start must then be refused, which shows as a mode still at 0.
    t.viewer->QOR_ActivateObjectMenu = false;
    t.viewer->StopCreationMode();
    t.viewer->ExternalStartCreationMode(t.viewer->ModelObject);
    EXPECT_EQ(t.viewer->MouseMode, 0);
    // One object comes from StartCreationMode and one from the call with mode 12; the refused call
    // adds none.
    EXPECT_EQ(t.image->Objects->GetCount(), 2);
}

TEST(Viewer2DObjectTools, DeleteHandlersRespectTheLevelAndFireOnlyOnRemoval) {
    {
        Tools t;
        OBJ_OBJECT* reserved = t.Add(1);
        Item(t.viewer->ObjectMenu, "Delete Object")->trigger();
        Item(t.viewer->ObjectMenu, "Delete element")->trigger();
        EXPECT_EQ(t.image->Objects->GetCount(), 1);
        EXPECT_EQ(reserved->GetCount(), 4);
        EXPECT_EQ(t.deleted, 0);
    }
    {
        Tools t;
        OBJ_OBJECT* object = t.Add(5);
        // No mouse press happens here, so the object and the point to delete are set on the viewer
        // by hand.
        t.viewer->SelectedObject = object;
        t.viewer->SelectedElement = object->GetAt(0);
        Item(t.viewer->ObjectMenu, "Delete element")->trigger();
        EXPECT_EQ(object->GetCount(), 3);
        // A deleted point must not stay selected, or a later handler would work on one the object
        // no longer holds.
        EXPECT_EQ(t.viewer->SelectedElement, nullptr);
        Item(t.viewer->ObjectMenu, "Delete Object")->trigger();
        EXPECT_EQ(t.image->Objects->GetCount(), 0);
        EXPECT_EQ(t.viewer->SelectedObject, nullptr);
        // Two removals but one notification: deleting a point does not raise QOR_OnDeleteObject.
        EXPECT_EQ(t.deleted, 1);
        // Nothing picked any more: the handlers do nothing.
        Item(t.viewer->ObjectMenu, "Delete Object")->trigger();
        Item(t.viewer->ObjectMenu, "Compute Object area")->trigger();
        EXPECT_EQ(t.deleted, 1);
    }
}

// The recorder is declared first, so the handlers' message boxes land in dialogs.messages. Hiding
// ignores the level: the object with control 1 disappears as well, although the delete handlers
// leave such an object alone.
TEST(Viewer2DObjectTools, VisibleHidesEveryObjectAndMeasuresGoToMessages) {
    StdRecordingDialogHandler dialogs;
    Tools t;
    OBJ_OBJECT* reserved = t.Add(1);
    OBJ_OBJECT* own = t.Add(5);
    t.viewer->VisibleItem->trigger();
    EXPECT_FALSE(reserved->GetVisible());
    EXPECT_FALSE(own->GetVisible());
    t.viewer->VisibleItem->trigger();
    EXPECT_TRUE(reserved->GetVisible());
    EXPECT_TRUE(own->GetVisible());

    // The picked object is the first one hit (the reserved one): a 10 x 10 pixel square.
    Item(t.viewer->ObjectMenu, "Compute Object area")->trigger();
    Item(t.viewer->ObjectMenu, "Compute object's pixels mean value")->trigger();
    Item(t.viewer->ObjectMenu, "Compute object's pixels standard deviation")->trigger();
    ASSERT_EQ(dialogs.messages.size(), 3u);
    // rfind with position 0 can match only at the start, which makes it a "starts with" test. The
    // area's number is not checked, only its label and unit.
    EXPECT_EQ(dialogs.messages[0].text.rfind("Object's area equals : ", 0), 0u);
    // The superscript takes two bytes in UTF-8, so "mm²" is four bytes long, as is "px²" below.
    EXPECT_EQ(dialogs.messages[0].text.substr(dialogs.messages[0].text.size() - 4), "mm²");
    EXPECT_EQ(dialogs.messages[1].text, "Object's pixels mean value equals : 7");
    EXPECT_EQ(dialogs.messages[2].text, "Object's pixels standard deviation equals : 0");
    EXPECT_EQ(dialogs.messages[0].caption, "Information");

    // An image whose file gave no Pixel Spacing measures its areas in pixels.
    dialogs.Clear();
    t.image->GetHeaderAddress()->rowPixelSize = t.image->GetHeaderAddress()->colPixelSize = 1.0;
    t.image->SetBitFieldImageRepresentation(kDcmPixelSizeAssumed, true);
    Item(t.viewer->ObjectMenu, "Compute Object area")->trigger();
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text.rfind("Object's area equals : ", 0), 0u);
    EXPECT_EQ(dialogs.messages[0].text.substr(dialogs.messages[0].text.size() - 4), "px²");
}

// Mouse (52, 52) is image point (5.2, 5.2), just inside the corner at (5, 5), so the press hits
// the object. It switches the mode and the pop-up menu together, and the release has to undo both.
TEST(Viewer2DObjectTools, ARightPressOnAnObjectShowsTheObjectMenuUntilRelease) {
    Tools t;
    t.Add(5);
    t.viewer->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(t.viewer.get()));
    QTest::mousePress(t.viewer.get(), Qt::RightButton, Qt::NoModifier, QPoint(52, 52));
    EXPECT_EQ(t.viewer->MouseMode, 6);
    EXPECT_EQ(t.viewer->GetPopupMenu(), t.viewer->ObjectMenu);
    // A context menu request is an event separate from the press, so it is sent explicitly. It
    // carries the position twice, in the viewer's coordinates and in the screen's.
    QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(52, 52), t.viewer->mapToGlobal(QPoint(52, 52)));
    QApplication::sendEvent(t.viewer.get(), &e);
    EXPECT_TRUE(t.viewer->ObjectMenu->isVisible());
    t.viewer->ObjectMenu->hide();
    QTest::mouseRelease(t.viewer.get(), Qt::RightButton, Qt::NoModifier, QPoint(52, 52));
    EXPECT_EQ(t.viewer->MouseMode, 0);
    EXPECT_EQ(t.viewer->GetPopupMenu(), t.viewer->ImageMenu);
    // "Move Object" and "Add element" show no menu until their release.
    Item(t.viewer->ObjectMenu, "Move Object")->trigger();
    EXPECT_EQ(t.viewer->MouseMode, 2);
    EXPECT_EQ(t.viewer->GetPopupMenu(), nullptr);
}

// The mean and the standard deviation shown for a region of a CR image whose file holds a rescale
// (slope 0.684, intercept 200) are both on the rescaled values pydicom reads.
TEST(Viewer2DObjectTools, MeanAndDeviationOfARegionAreOnOneScale) {
    using namespace kestrano::testing;
    const std::string path = PydicomFile("dicomdirtests/77654033/CR1/6154");
    // Missing sample files or a missing Python fail the test instead of skipping it, so the
    // comparison cannot drop out unnoticed.
    ASSERT_FALSE(path.empty()) << "python3-pydicom's sample files are missing";
    ASSERT_TRUE(HavePython());
    StdRecordingDialogHandler dialogs;
    DCM_STRUCT image(path.c_str(), false, false);
    ASSERT_TRUE(image.IsOk());
    auto viewer = std::make_unique<TViewer2D>();
    viewer->SetActivateObjectMenu(true);
    viewer->resize(200, 200);
    viewer->SetImage(&image);
    if (!image.Objects) {
        image.Objects = std::make_unique<OBJ_OBJECTS_LIST>();
        image.Objects->SetIma(&image);
    }
    auto* object = new OBJ_OBJECT(&image);
    object->lineType = 0;
    // None of the region's sides is parallel to an axis, so its mask has stepped edges. The
    // shoelace formula gives an area of 86.5, well above the 50 pixels demanded below.
    for (const auto& [x, y] : std::vector<std::pair<float, float>>{{2, 2}, {13, 4}, {11, 13}, {3, 11}})
        object->Add(new OBJ_ELEMENT(x, y));
    image.Objects->Add(object);
    image.Objects->IsElement(2, 2);  // picks it
    Item(viewer->ObjectMenu, "Compute object's pixels mean value")->trigger();
    Item(viewer->ObjectMenu, "Compute object's pixels standard deviation")->trigger();
    ASSERT_EQ(dialogs.messages.size(), 2u);
    const std::string meanPrefix = "Object's pixels mean value equals : ";
    const std::string deviationPrefix = "Object's pixels standard deviation equals : ";
    ASSERT_EQ(dialogs.messages[0].text.rfind(meanPrefix, 0), 0u);
    ASSERT_EQ(dialogs.messages[1].text.rfind(deviationPrefix, 0), 0u);
    const double mean = std::stod(dialogs.messages[0].text.substr(meanPrefix.size()));
    const double deviation = std::stod(dialogs.messages[1].text.substr(deviationPrefix.size()));

    // pydicom's rescaled pixels over the object's mask.
    std::unique_ptr<DCM_STRUCT> mask = object->GetBinaryImage();
    ASSERT_TRUE(mask && mask->Data);
    // Builds the inside of a Python list, such as "(2,2),(3,2),"; Python accepts the trailing
    // comma. The script then indexes its arrays row first, as [y][x].
    std::string points;
    for (unsigned int y = 0; y < mask->Data->GetNbOfRows(); ++y)
        for (unsigned int x = 0; x < mask->Data->GetNbOfCols(); ++x)
            if (mask->Data->GetValue(x, y) != 0)
                points += "(" + std::to_string(x) + "," + std::to_string(y) + "),";
    TempDir dir;
    bool ok = false;
    // repr prints floats with enough digits to read them back exactly, which a tolerance of 1e-9
    // needs. statistics.stdev divides by n - 1, so the viewer has to show the sample deviation:
    // over some 86 pixels, dividing by n would be off by about 0.6 percent.
    const std::string out = RunPythonScript(
        "import pydicom, statistics\n"
        "from pydicom.pixel_data_handlers.util import apply_modality_lut\n"
        "d = pydicom.dcmread('" +
            path +
            "')\n"
            "a = apply_modality_lut(d.pixel_array, d)\n"
            "v = [float(a[y][x]) for (x, y) in [" +
            points +
            "]]\n"
            "print(len(v), repr(statistics.mean(v)), repr(statistics.stdev(v)), "
            "repr(statistics.mean(float(d.pixel_array[y][x]) for (x, y) in [" +
            points + "])))\n",
        dir.path().string(), &ok);
    ASSERT_TRUE(ok) << out;
    std::istringstream values(out);
    size_t count = 0;
    double expectedMean = 0, expectedDeviation = 0, storedMean = 0;
    ASSERT_TRUE(values >> count >> expectedMean >> expectedDeviation >> storedMean) << out;
    EXPECT_GT(count, 50u);
    EXPECT_NEAR(mean, expectedMean, 1e-9 * std::fabs(expectedMean));
    EXPECT_NEAR(deviation, expectedDeviation, 1e-9 * expectedDeviation);
    // The function under the menu keeps the stored values' mean.
    EXPECT_NEAR(object->GetValMoy(), storedMean, 1e-9 * std::fabs(storedMean));
    // Makes sure the two scales differ on this region. A stored value s becomes 0.684 s + 200,
    // which equals s only near 633; with a mean around there, the check on the mean could not tell
    // the scales apart.
    EXPECT_GT(std::fabs(mean - storedMean), 1.0);
}
