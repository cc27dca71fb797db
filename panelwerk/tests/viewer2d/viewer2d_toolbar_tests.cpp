// The viewer toolbar (binding per form, frames and button sizes, hints, enabling, the buttons'
// actions, glyphs, the synthetic click) and the series viewer (sizes, track bar, owned images).
#include <Dicom/dcm_struct.h>
#include <Panelwerk/dynamic.h>
#include <Panelwerk/serieviewer2d.h>
#include <Panelwerk/viewer2d.h>
#include <Panelwerk/viewer2d_toolbar.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <memory>
#include <string>
#include <vector>

#include "viewer_fixtures.h"

using namespace panelwerk_testing;

namespace {

// A viewer of a class derived from TViewer2D: not one the toolbars look for.
class DerivedViewer : public TViewer2D {};

// The order is that of the default hints, and the last entry is the fourth button along the bar;
// the hint test relies on the indices.
std::vector<QToolButton*> Buttons(TViewer2DToolbar& bar) {
    return {bar.btnZoomIn, bar.btnZoomOut, bar.btnLut, bar.btnDyn};
}

// The caller owns the result. Tests that pass it to the series viewer release it first, because
// that component deletes its images.
std::unique_ptr<DCM_STRUCT> Flat(int value) {
    return MakeImage(8, 8, [value](int, int) { return value; });
}

}  // namespace

// A toolbar binds while it is constructed, taking the next viewer of its parent form, so the
// viewers and their names have to be in place before the first toolbar is made.
TEST(Viewer2DToolbar, ToolbarsBindToTheViewersOfTheirOwnFormInOrderAndOneBeyondStaysUnbound) {
    QWidget form;
    auto* first = new TViewer2D(&form);
    first->setObjectName("Viewer2D1");
    // Sits between the two plain viewers, so a search that accepted derived classes would hand it
    // to the second toolbar and put a third name in the list.
    auto* derived = new DerivedViewer;
    derived->setParent(&form);
    derived->setObjectName("Derived");
    auto* second = new TViewer2D(&form);
    second->setObjectName("Viewer2D2");
    auto* a = new TViewer2DToolbar(&form);
    auto* b = new TViewer2DToolbar(&form);
    auto* c = new TViewer2DToolbar(&form);
    EXPECT_EQ(a->GetListe(), (std::vector<std::string>{"Viewer2D1", "Viewer2D2"}));
    EXPECT_EQ(a->getViewer2D(), first);
    EXPECT_EQ(a->getViewerAssociated(), "Viewer2D1");
    EXPECT_EQ(b->getViewer2D(), second);
    EXPECT_EQ(b->getViewerAssociated(), "Viewer2D2");
    EXPECT_EQ(c->getViewer2D(), nullptr);
    EXPECT_EQ(c->getViewerAssociated(), "");
    c->btnZoomIn->click();  // unbound: nothing

    // Another form starts again from its own first viewer; with a single viewer every toolbar binds to it.
    QWidget other;
    auto* only = new TViewer2D(&other);
    only->setObjectName("Only");
    auto* d = new TViewer2DToolbar(&other);
    auto* e = new TViewer2DToolbar(&other);
    EXPECT_EQ(d->getViewer2D(), only);
    EXPECT_EQ(e->getViewer2D(), only);
    // Only the reported name changes. No viewer is called "Renamed", yet the toolbar keeps the one
    // it has, so the binding is not looked up again by name.
    e->setViewerName("Renamed");
    EXPECT_EQ(e->getViewerAssociated(), "Renamed");
    EXPECT_EQ(e->getViewer2D(), only);

    QWidget empty;
    // A local widget may have a local parent as long as it is declared after it: it is destroyed
    // first and leaves the parent's child list, so the parent does not delete it a second time.
    TViewer2DToolbar lonely(&empty);
    EXPECT_EQ(lonely.getViewer2D(), nullptr);
    EXPECT_TRUE(lonely.GetListe().empty());

    // A viewer that goes before its toolbar leaves it unbound, not dangling.
    delete only;
    EXPECT_EQ(d->getViewer2D(), nullptr);
    d->btnZoomIn->click();
}

// The frame is four cells of 56 or 46 pixels long, 224 or 184. The buttons are one pixel smaller
// and follow each other without a gap, so the fourth starts at 3 x 55 = 165 or 3 x 45 = 135.
TEST(Viewer2DToolbar, FramesAndButtonSizesFollowOrientationAndSize) {
    struct Case {
        OrientationType orientation;
        SizeButtonType2 size;
        QSize frame;
        int button;
        QPoint lastButton;  // where the fourth button lands
    };
    const Case cases[] = {
        {Vertical, Default, {56, 224}, 55, {0, 165}},
        {Horizontal, Default, {224, 56}, 55, {165, 0}},
        {Vertical, Small2, {46, 184}, 45, {0, 135}},
        {Horizontal, Small2, {184, 46}, 45, {135, 0}},
    };
    for (const Case& c : cases) {
        TViewer2DToolbar bar;
        EXPECT_EQ(bar.size(), QSize(56, 224));
        // The size is set before the orientation, so the second setter has to keep what the first
        // one chose; falling back to the default size would fail the frame check.
        bar.setButtonSize(c.size);
        bar.setToolbarOrientation(c.orientation);
        EXPECT_EQ(bar.size(), c.frame);
        EXPECT_EQ(bar.getSizeButtons(), c.size);
        EXPECT_EQ(bar.getToolbarOrientation(), c.orientation);
        for (QToolButton* button : Buttons(bar)) EXPECT_EQ(button->size(), QSize(c.button, c.button));
        EXPECT_EQ(bar.btnDyn->pos(), c.lastButton);
        EXPECT_EQ(bar.btnLut->iconSize(), c.size == Small2 ? QSize(16, 16) : QSize(32, 32));
    }
}

TEST(Viewer2DToolbar, HintsAndEnablingTouchOnlyTheButtons) {
    TViewer2DToolbar bar;
    const QStringList defaults = {"Zoom In", "Zoom Out", "Modify LUT", "Modify Dynamic"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Buttons(bar)[static_cast<size_t>(i)]->toolTip(), defaults[i]);
    // Emptying the hints first makes the entry "0" visible in its effect: the second button ends
    // with an empty hint, not with the text 0.
    for (QToolButton* button : Buttons(bar)) button->setToolTip(QString());
    bar.setButtonsHelp({"A", "0", "C", "D"});
    EXPECT_EQ(bar.btnZoomIn->toolTip(), "A");
    EXPECT_EQ(bar.btnZoomOut->toolTip(), "");
    EXPECT_EQ(bar.btnDyn->toolTip(), "D");

    // A child that is not one of the buttons. Disabling the bar disables it through its parent,
    // but Qt sets WA_ForceDisabled only on widgets disabled by a call of their own, so the
    // attribute separates the two cases where isEnabled would be false for both.
    auto* label = new QLabel("x", &bar);
    bar.setComponentEnabled(false);
    EXPECT_FALSE(bar.getComponentEnabled());
    EXPECT_FALSE(bar.isEnabled());
    for (QToolButton* button : Buttons(bar)) EXPECT_TRUE(button->testAttribute(Qt::WA_ForceDisabled));
    EXPECT_FALSE(label->testAttribute(Qt::WA_ForceDisabled));
    bar.setComponentEnabled(true);
    for (QToolButton* button : Buttons(bar)) EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(label->isEnabled());
}

TEST(Viewer2DToolbar, ButtonsActOnTheBoundViewerOnlyWhenItShowsAnImage) {
    QWidget form;
    auto* viewer = new TViewer2D(&form);
    TViewer2DToolbar bar(&form);
    ASSERT_EQ(bar.getViewer2D(), viewer);
    bar.btnZoomIn->click();
    EXPECT_FLOAT_EQ(viewer->Zoom, 1.0f);  // no image
    bar.btnDyn->click();                  // no image: no pop-up
    EXPECT_FALSE(viewer->ForcedWindow);

    auto image = MakeImage(8, 8, [](int c, int) { return 10 * c; });
    viewer->SetImage(image.get());
    bar.btnZoomIn->click();
    EXPECT_FLOAT_EQ(viewer->Zoom, 1.2f);
    bar.btnZoomIn->click();
    bar.btnZoomOut->click();
    // From 1.2, a step in followed by a step out comes back to 1.2, so the two steps are inverses.
    EXPECT_FLOAT_EQ(viewer->Zoom, 1.2f);

    // The click on btnDyn runs a modal pop-up and does not return before it closes, so the answer
    // is queued beforehand and fires inside the pop-up's own event loop. A failing ASSERT_NE
    // leaves only the lambda, not the test.
    QTimer::singleShot(100, [] {
        auto* popup = qobject_cast<TPopupDynamic*>(QApplication::activeModalWidget());
        ASSERT_NE(popup, nullptr);
        popup->ImageDyn()->ChangeDyn(10, 30);
        popup->accept();
    });
    bar.btnDyn->click();
    EXPECT_TRUE(viewer->ForcedWindow);
    EXPECT_EQ(viewer->ForcedWindowBegin, 10);
    EXPECT_EQ(viewer->ForcedWindowEnd, 30);
}

// A picture holds two squares side by side, the normal glyph on the left and the disabled one
// shifted right by side. Pixels are compared in pairs, x with x + side, so both glyphs must have
// the same outline.
TEST(Viewer2DToolbar, GlyphPicturesHoldANormalAndAGreyDisabledGlyph) {
    for (SizeButtonType2 size : {Default, Small2}) {
        const int side = size == Small2 ? 16 : 32;
        for (int tag = 0; tag < 4; ++tag) {
            const QImage glyphs = TViewer2DToolbar::ButtonGlyphs(tag, size).toImage();
            ASSERT_EQ(glyphs.size(), QSize(2 * side, side)) << tag;
            EXPECT_EQ(qAlpha(glyphs.pixel(0, 0)), 0) << "transparent background " << tag;
            int inked = 0, coloured = 0;
            for (int y = 0; y < side; ++y) {
                for (int x = 0; x < side; ++x) {
                    const QRgb normal = glyphs.pixel(x, y), disabled = glyphs.pixel(x + side, y);
                    EXPECT_EQ(qAlpha(normal), qAlpha(disabled));
                    // The colour of a fully transparent pixel says nothing. The alphas have just
                    // been compared, so looking at one of the pair is enough.
                    if (qAlpha(disabled) == 0) continue;
                    ++inked;
                    EXPECT_TRUE(qRed(disabled) == qGreen(disabled) && qGreen(disabled) == qBlue(disabled));
                    if (qRed(normal) != qGreen(normal) || qGreen(normal) != qBlue(normal)) ++coloured;
                }
            }
            // More than an eighth of the square must be inked, over 128 of 1024 pixels at side 32
            // and over 32 of 256 at side 16, which rules out a nearly empty glyph.
            EXPECT_GT(inked, side * side / 8) << tag;
            EXPECT_GT(coloured, 0) << tag;
        }
    }
    // Tags run from 0 to 3; the first value past them gives a null pixmap.
    EXPECT_TRUE(TViewer2DToolbar::ButtonGlyphs(4, Default).isNull());
}

TEST(Viewer2DToolbar, SetCursorPositionDeliversAPressAndReleaseToTheWidgetThere) {
    auto image = Flat(50);
    auto viewer = ShownViewer(120);
    viewer->SetImage(image.get());
    struct Seen {
        TMouseButton button;
        int x, y;
    };
    std::vector<Seen> downs, ups;
    viewer->QOR_OnMouseDown = [&](TViewer2D*, TMouseButton b, TShiftState, int x, int y) {
        downs.push_back({b, x, y});
    };
    viewer->QOR_OnMouseUp = [&](TViewer2D*, TMouseButton b, TShiftState, int x, int y) {
        ups.push_back({b, x, y});
    };
    const QPoint global = viewer->mapToGlobal(QPoint(30, 70));
    // The fractions are cut off, not rounded: 30.7 in the viewer's coordinates has to arrive as
    // 30. The function is static and finds the widget from the screen position alone, so no
    // toolbar is needed.
    TViewer2DToolbar::setCursorPosition(global.x() + 0.7f, global.y() + 0.2f);
    ASSERT_EQ(downs.size(), 1u);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(downs[0].button, TMouseButton::mbLeft);
    EXPECT_EQ(downs[0].x, 30);
    EXPECT_EQ(downs[0].y, 70);
    EXPECT_EQ(ups[0].x, 30);
    // The real pointer is checked on the xcb platform only, as other Qt platforms need not support
    // moving it. The press and release are expected on all of them.
    if (QGuiApplication::platformName() == "xcb") {
        EXPECT_EQ(QCursor::pos(), global);
    }
    // Nowhere near a window of ours: nothing is delivered.
    TViewer2DToolbar::setCursorPosition(1900, 1070);
    EXPECT_EQ(downs.size(), 1u);
}

TEST(Viewer2DToolbar, ScreenshotOfBothSizesBesideAViewer) {
    QWidget form;
    form.setObjectName("ToolbarForm");
    form.resize(480, 300);
    form.move(40, 40);
    auto* viewer = new TViewer2D(&form);
    viewer->setGeometry(60, 0, 240, 240);
    auto* big = new TViewer2DToolbar(&form);
    big->move(0, 0);
    auto* small = new TViewer2DToolbar(&form);
    small->setButtonSize(Small2);
    small->setToolbarOrientation(Horizontal);
    small->move(60, 250);
    // The pieces do not overlap: the viewer ends at x = 300 and y = 240, the small bar starts at y
    // = 250 and this one at x = 310. All three bars share the form's only viewer.
    auto* off = new TViewer2DToolbar(&form);
    off->setButtonSize(Small2);
    off->move(310, 0);
    off->setComponentEnabled(false);
    auto image = MakeImage(64, 64, [](int c, int r) { return (c + r) * 2; });
    viewer->SetImage(image.get());
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const QImage screen = SaveScreen("viewer_toolbar", form);
    // The zoom-in glyph shows on screen inside its button: some dark ink near the button's middle.
    const QPoint centre = big->btnZoomIn->mapToGlobal(QPoint(27, 27));
    int dark = 0;
    for (int dy = -12; dy <= 12; ++dy)
        for (int dx = -12; dx <= 12; ++dx) dark += qGray(screen.pixel(centre + QPoint(dx, dy))) < 80 ? 1 : 0;
    EXPECT_GT(dark, 10);
}

TEST(SerieViewer2D, ConstructionSizesAndSettings) {
    TSerieViewer2D serie;
    TViewer2D* viewer = serie.GetViewer();
    EXPECT_EQ(viewer->size(), QSize(400, 400));
    // The viewer starts where the 56-pixel toolbar ends; the click test further down relies on the
    // same offset.
    EXPECT_EQ(viewer->pos(), QPoint(56, 0));
    EXPECT_EQ(serie.height(), 400);
    EXPECT_EQ(serie.GetToolbar()->geometry(), QRect(0, 0, 56, 400));
    EXPECT_EQ(serie.GetToolbar()->getViewer2D(), viewer);
    EXPECT_EQ(viewer->GetMode(), multiple);
    EXPECT_FALSE(viewer->GetActivateObjectMenu());
    EXPECT_TRUE(viewer->GetDisplayImageMenu());
    EXPECT_TRUE(viewer->GetDisplayImageInfo());
    QSlider* track = serie.GetTrackBar();
    // As a child of the viewer, the track bar lies over the picture, and the geometries in the
    // table below are in the viewer's coordinates.
    EXPECT_EQ(track->parentWidget(), viewer);
    EXPECT_FALSE(track->isEnabled());
    EXPECT_EQ(track->minimum(), 1);
    EXPECT_EQ(track->maximum(), 2);
    EXPECT_EQ(track->height(), 45);
    EXPECT_EQ(serie.getTrackBarAlign(), alTop);

    // 300 after 400: a hundred pixels narrower and 300 high.
    const int width = serie.width();
    serie.setViewer2DSize(300);
    EXPECT_EQ(serie.width(), width - 100);
    EXPECT_EQ(serie.height(), 300);
    EXPECT_EQ(serie.getViewer2DSize(), 300);
    EXPECT_EQ(serie.getViewer2DHeight(), 300);

    // Small given to the setter reads back as Small2, the toolbar's value for the same size. The
    // viewer has to move left to the edge of the narrower toolbar.
    serie.setButtonSize(Small);
    EXPECT_EQ(serie.getButtonSize(), Small2);
    EXPECT_EQ(viewer->x(), serie.GetToolbar()->width());
    EXPECT_EQ(serie.GetToolbar()->btnZoomIn->size(), QSize(45, 45));

    struct Case {
        TAlign align;
        bool visible;
        Qt::Orientation orientation;
        QRect geometry;
    };
    // The bar is 45 pixels thick, so on a 300-pixel viewer the right and bottom ones start at 300
    // - 45 = 255. The alClient row repeats the orientation and geometry of alRight because hiding
    // changes neither, so it must come right after it. It must also stay last for the size check
    // below the loop.
    const Case cases[] = {
        {alLeft, true, Qt::Vertical, {0, 0, 45, 300}},
        {alBottom, true, Qt::Horizontal, {0, 255, 300, 45}},
        {alRight, true, Qt::Vertical, {255, 0, 45, 300}},
        {alClient, false, Qt::Vertical, {255, 0, 45, 300}},
    };
    for (const Case& c : cases) {
        serie.setTrackBarAlign(c.align);
        EXPECT_EQ(serie.getTrackBarAlign(), c.align);
        // The component is not shown in this test, so isVisible would be false in every case;
        // isVisibleTo tells whether the bar would appear if the viewer did.
        EXPECT_EQ(track->isVisibleTo(viewer), c.visible);
        EXPECT_EQ(track->orientation(), c.orientation);
        EXPECT_EQ(track->geometry(), c.geometry);
    }
    // Hidden: the component takes the viewer's size.
    EXPECT_EQ(serie.size(), QSize(300, 300));
}

TEST(SerieViewer2D, TheTrackBarPicksTheImageAndAPositionWithoutImageIsReported) {
    StdRecordingDialogHandler dialogs;
    TSerieViewer2D serie;
    serie.SetListImages({});
    EXPECT_FALSE(serie.GetTrackBar()->isEnabled());
    EXPECT_EQ(serie.GetCurrentImage(), nullptr);

    std::vector<DCM_STRUCT*> images;
    for (int i = 0; i < 5; ++i) images.push_back(Flat(20 * i).release());  // handed over to the component
    serie.SetListImages(images);
    QSlider* track = serie.GetTrackBar();
    EXPECT_TRUE(track->isEnabled());
    EXPECT_EQ(track->minimum(), 1);
    EXPECT_EQ(track->maximum(), 5);
    EXPECT_EQ(track->value(), 1);
    EXPECT_EQ(serie.GetCurrentImage(), images[0]);
    // Positions count from 1 and list indices from 0, so position 3 picks images[2].
    track->setValue(3);
    EXPECT_EQ(serie.GetCurrentImage(), images[2]);
    EXPECT_TRUE(dialogs.messages.empty());

    // The range now runs past the five images, so position 7 asks for index 6, which does not
    // exist. A single message in total means InitTrackbar itself raised none, and the text names
    // the index, not the position.
    serie.InitTrackbar(1, 9, 3);
    track->setValue(7);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, "List index out of bounds (6)");
    EXPECT_EQ(dialogs.messages[0].kind, mtError);
    EXPECT_EQ(dialogs.messages[0].caption, "Error");
    EXPECT_EQ(serie.GetCurrentImage(), nullptr);
}

TEST(SerieViewer2D, AReplacedListDeletesTheImagesTheNewOneDoesNotHoldEachOnce) {
    // Run under the address sanitizer: an image deleted twice, or used after deletion, fails the
    // test; one never deleted fails the leak check.
    TSerieViewer2D serie;
    DCM_STRUCT* a = Flat(10).release();
    DCM_STRUCT* b = Flat(20).release();
    DCM_STRUCT* c = Flat(30).release();
    // One image is listed twice, so the track bar has four positions for three images. The
    // component owns distinct images, not list entries.
    serie.SetListImages({a, b, c, c});
    EXPECT_EQ(serie.GetTrackBar()->maximum(), 4);
    // Position 3 puts on display an image that the next list keeps, so it has to survive the
    // replacement while in use.
    serie.GetTrackBar()->setValue(3);
    DCM_STRUCT* d = Flat(40).release();
    serie.SetListImages({c, d, c});  // a and b go; c is kept once
    EXPECT_EQ(serie.GetCurrentImage(), c);
    serie.GetTrackBar()->setValue(2);
    EXPECT_EQ(serie.GetCurrentImage(), d);
    serie.GetTrackBar()->setValue(3);
    EXPECT_EQ(serie.GetCurrentImage(), c);
    // The repeated entry and the order are kept as given. The component's destructor then has two
    // distinct images left to delete, each once.
    EXPECT_EQ(serie.GetListImages(), (std::vector<DCM_STRUCT*>{c, d, c}));
}

TEST(SerieViewer2D, ViewerClicksAreRaisedInTheComponentsCoordinatesAndTheViewerShowsTheChosenImage) {
    auto serie = std::make_unique<TSerieViewer2D>();
    serie->move(40, 40);
    std::vector<DCM_STRUCT*> images;
    for (int i = 0; i < 3; ++i) {
        // The first and third images are flat, at 0 and 80; the second is a checkerboard of
        // 8-pixel squares of 0 and 200, so the rendered picture tells whether the right one is
        // displayed.
        images.push_back(MakeImage(64, 64, [i](int c, int r) {
                             return i == 1 ? ((c / 8 + r / 8) % 2) * 200 : 40 * i;
                         }).release());
    }
    serie->SetListImages(images);
    std::vector<QPoint> downs, ups;
    serie->OnMouseDown = [&](TSerieViewer2D* sender, TMouseButton, TShiftState, int x, int y) {
        EXPECT_EQ(sender, serie.get());
        downs.emplace_back(x, y);
    };
    serie->OnMouseUp = [&](TSerieViewer2D*, TMouseButton, TShiftState, int x, int y) {
        ups.emplace_back(x, y);
    };
    serie->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(serie.get()));
    serie->GetTrackBar()->setValue(2);
    EXPECT_EQ(serie->GetCurrentImage(), images[1]);
    // The point (50, 260) in the viewer must be raised as (106, 260): the viewer sits 56 pixels to
    // the right in the component and level with its top. Row 260 is well below the 45-pixel track
    // bar.
    QTest::mousePress(serie->GetViewer(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 260));
    QTest::mouseRelease(serie->GetViewer(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 260));
    ASSERT_EQ(downs.size(), 1u);
    EXPECT_EQ(downs[0], QPoint(56 + 50, 260));
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0], QPoint(56 + 50, 260));
    // The checkerboard of the second image is on screen: bright and dark squares inside the viewer.
    const QImage picture = Render(*serie->GetViewer());
    int bright = 0, dark = 0;
    // Sampling starts at row 100, clear of the track bar. With 64 image pixels across 400, a
    // square is 50 pixels wide, and the 28 x 36 = 1008 samples fall about evenly on both shades,
    // so 100 of each is a loose floor.
    for (int y = 100; y < 380; y += 10) {
        for (int x = 20; x < 380; x += 10) {
            const int g = qGray(picture.pixel(x, y));
            bright += g > 200 ? 1 : 0;
            dark += g < 30 ? 1 : 0;
        }
    }
    EXPECT_GT(bright, 100);
    EXPECT_GT(dark, 100);
    SaveScreen("serie_viewer", *serie);
}
