// The main window as a user meets it, read from captures of the real (virtual) screen: the length
// label of "Measure" next to its line and following a dragged end, and a structure set whose images
// cannot be found leaving the image on screen with one message.
#include <Dicom/dcm_struct.h>
#include <Dicom/obj_object.h>
#include <Panelwerk/viewer2d.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "kestrano_fixture.h"

using namespace kestrano_testing;
namespace kt = kestrano::testing;

namespace {

class UserScreen : public ::testing::Test {
  protected:
    WindowTest test{DeliveredSettings()};
    kt::TempDir dir;
    std::unique_ptr<TfrmViewer> w = test.NewWindow();

    void SetUp() override {
        w->resize(1500, 1000);
        w->move(0, 0);
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        w->activateWindow();
        QApplication::setActiveWindow(w.get());  // no window manager under Xvfb
    }
    // The sample file, opened as "Open File" does.
    void OpenSample(const std::string& name) {
        w->OpenFiles({QString::fromStdString(kt::PydicomFile(name))});
        ASSERT_NE(w->Viewer2D1->CurrentImage, nullptr);
    }
    // The screen position of image point (x, y) in the viewer.
    QPoint OnScreen(double x, double y) const {
        float mx = 0, my = 0;
        w->Viewer2D1->GetMouseFromImageCoordinates(static_cast<float>(x), static_cast<float>(y), mx, my);
        return w->Viewer2D1->mapToGlobal(
            QPoint(static_cast<int>(std::lround(mx)), static_cast<int>(std::lround(my))));
    }
    QPoint InViewer(double x, double y) const { return w->Viewer2D1->mapFromGlobal(OnScreen(x, y)); }
};

// Pixels of the label's red (the image is grey, so red stands out by its channels) in the band where
// text drawn from `anchor` lies: right of it, above its base line, clear of the line's own width and
// of the end's handle.
int RedTextPixels(const QImage& screen, QPoint anchor) {
    int n = 0;
    for (int y = anchor.y() - 14; y <= anchor.y() - 5; ++y)
        for (int x = anchor.x() + 6; x <= anchor.x() + 110; ++x) {
            if (x < 0 || y < 0 || x >= screen.width() || y >= screen.height()) continue;
            const QRgb p = screen.pixel(x, y);
            if (qRed(p) - qGreen(p) > 90 && qRed(p) - qBlue(p) > 90) ++n;
        }
    return n;
}

std::string LengthText(double mm) {
    char text[64];
    std::snprintf(text, sizeof text, "   %.2f mm", mm);
    return text;
}

TEST_F(UserScreen, MeasureShowsItsLengthAndTheLabelFollowsADraggedEnd) {
    if (kt::PydicomFile("MR_small_bigendian.dcm").empty())
        GTEST_FAIL() << "python3-pydicom's sample files are missing";
    OpenSample("MR_small_bigendian.dcm");  // 64 x 64, 0.3125 mm pixels
    const QImage before = SaveScreen("measure_before", *w);
    w->MeasureExecute();  // from (2, 32) to (62, 32)
    TViewer2D& viewer = *w->Viewer2D1;
    ASSERT_NE(viewer.TextObject, nullptr);
    EXPECT_EQ(viewer.TextObject->GetName(), LengthText(60 * 0.3125));
    const QImage measured = SaveScreen("measure_label", *w);
    const QPoint start = OnScreen(2, 32);
    EXPECT_EQ(RedTextPixels(before, start), 0);
    EXPECT_GT(RedTextPixels(measured, start), 20) << "no label next to the line's first end";

    // The second end dragged down and left: the label goes with it and reads the new length.
    const QPoint from = InViewer(62, 32), to = InViewer(40, 50);
    QTest::mousePress(&viewer, Qt::LeftButton, Qt::NoModifier, from);
    for (int step = 1; step <= 4; ++step) {
        const QPoint p = from + (to - from) * step / 4;
        QMouseEvent move(QEvent::MouseMove, QPointF(p), QPointF(viewer.mapToGlobal(p)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&viewer, &move);
    }
    QTest::mouseRelease(&viewer, Qt::LeftButton, Qt::NoModifier, to);
    float ex = 0, ey = 0;
    viewer.GetImageFromMouseCoordinates(static_cast<float>(to.x()), static_cast<float>(to.y()), ex, ey);
    EXPECT_EQ(viewer.TextObject->GetName(), LengthText(0.3125 * std::hypot(ex - 2.0, ey - 32.0)));
    const QImage dragged = SaveScreen("measure_label_dragged", *w);
    EXPECT_GT(RedTextPixels(dragged, viewer.mapToGlobal(to)), 20) << "no label at the dragged end";
    EXPECT_EQ(RedTextPixels(dragged, start), 0) << "the label stayed at the first end";

    // "Stop" takes line and label away.
    w->StopMeasureExecute();
    const QImage stopped = SaveScreen("measure_stopped", *w);
    EXPECT_EQ(RedTextPixels(stopped, viewer.mapToGlobal(to)), 0);
}

TEST_F(UserScreen, AStructureSetWithoutItsImagesLeavesTheImageOnScreen) {
    if (kt::PydicomFile("rtstruct.dcm").empty()) GTEST_FAIL() << "python3-pydicom's sample files are missing";
    OpenSample("MR_small.dcm");
    DCM_STRUCT* shown = w->Viewer2D1->CurrentImage;
    const QString folder = w->CurrentFolder;
    const QImage before = SaveScreen("rt_failed_before", *w);
    // The structure set alone in a folder: the images it refers to are nowhere.
    const std::filesystem::path rt = dir.path() / "rtstruct.dcm";
    std::filesystem::copy_file(kt::PydicomFile("rtstruct.dcm"), rt);
    test.dialogs.Clear();
    w->OpenDicomRTFile(QString::fromStdString(rt.string()));
    // The reader's first fault, once: the set holds no contour image sequence.
    ASSERT_EQ(test.dialogs.messages.size(), 1u);
    EXPECT_EQ(test.dialogs.messages[0].text, "\"" + rt.string() + "\": Echec : lecture séquence 3006 0016");
    EXPECT_EQ(test.dialogs.messages[0].caption, "Information");
    EXPECT_EQ(test.dialogs.OpenWaitBars(), 0);
    ASSERT_NE(w->ShownImages, nullptr);
    ASSERT_EQ(w->ShownImages->size(), 1u);
    EXPECT_EQ(w->ShownImages->front(), shown);
    EXPECT_EQ(w->Viewer2D1->CurrentImage, shown);
    EXPECT_EQ(w->CurrentImage, shown);
    EXPECT_EQ(w->CurrentFolder, folder);
    EXPECT_FALSE(w->OpenedFromRT);
    EXPECT_TRUE(w->Action("CloseFile")->isEnabled());
    // The screen shows what it showed: the viewer's picture is unchanged.
    const QImage after = SaveScreen("rt_failed_after", *w);
    const QRect area(w->Viewer2D1->mapToGlobal(QPoint(0, 0)), w->Viewer2D1->size());
    EXPECT_EQ(before.copy(area), after.copy(area));
    int lit = 0;
    for (int y = area.top(); y < area.bottom(); y += 7)
        for (int x = area.left(); x < area.right(); x += 7) lit += qGray(after.pixel(x, y)) > 30 ? 1 : 0;
    EXPECT_GT(lit, 100) << "the viewer is empty";
}

// Files that are no image and images without a plane, in both languages of the program: a DICOMDIR
// (read as DICOM, 0 x 0) is refused with one message that says what it is and leaves the window
// empty with its image commands off; an RGB secondary capture and a deflated OT image show an empty plane
// label, no error, after an axial CT.
TEST(UserScreenLanguages, WhatIsNoImageAndImagesWithoutAPlane) {
    const std::string ct = kt::PydicomFile("CT_small.dcm");
    const std::string dicomdir = (kt::PydicomFiles() / "dicomdirtests" / "DICOMDIR").string();
    ASSERT_FALSE(ct.empty());
    ASSERT_TRUE(std::filesystem::is_regular_file(dicomdir));
    for (const std::string language : {"En", "Fr"}) {
        SCOPED_TRACE(language);
        std::string settings = DeliveredSettings();
        const std::string english = "<Language>En</Language>";
        settings.replace(settings.find(english), english.size(), "<Language>" + language + "</Language>");
        WindowTest test{settings};
        std::unique_ptr<TfrmViewer> w = test.NewWindow();
        ASSERT_EQ(w->Language.toStdString(), language);
        w->resize(1500, 1000);
        w->move(0, 0);
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        const QRect viewer(w->Viewer2D1->mapToGlobal(QPoint(0, 0)), w->Viewer2D1->size());
        auto lit = [&viewer](const QImage& screen) {
            int n = 0;
            for (int y = viewer.top(); y < viewer.bottom(); y += 7)
                for (int x = viewer.left(); x < viewer.right(); x += 7)
                    n += qGray(screen.pixel(x, y)) > 30 ? 1 : 0;
            return n;
        };
        const char* const imageCommands[] = {"CloseFile", "ImageResizing", "ModifyTags",
                                             "Measure",   "SaveAsBMP",     "Align"};

        w->OpenFiles({QString::fromStdString(ct)});
        ASSERT_EQ(w->lbPlan->text(), "Axial");
        test.dialogs.Clear();
        w->OpenFiles({QString::fromStdString(dicomdir)});
        ASSERT_EQ(test.dialogs.messages.size(), 1u);
        EXPECT_EQ(test.dialogs.messages[0].text,
                  "\"" + dicomdir +
                      "\" is not opened: it is a DICOM directory (DICOMDIR): it "
                      "lists images and holds none.");
        EXPECT_EQ(test.dialogs.messages[0].caption, "Information");
        EXPECT_TRUE(w->ShownImages == nullptr || w->ShownImages->empty());
        EXPECT_EQ(w->Viewer2D1->CurrentImage, nullptr);
        for (const char* command : imageCommands) EXPECT_FALSE(w->Action(command)->isEnabled()) << command;
        EXPECT_EQ(w->lbPlan->text(), "-");
        EXPECT_EQ(lit(SaveScreen("dicomdir_refused_" + language, *w)), 0)
            << "the viewer still shows a picture";

        struct Case {
            const char* sample;
            const char* capture;
        };
        for (const Case& c :
             {Case{"SC_rgb_small_odd.dcm", "plane_rgb_sc_"}, Case{"image_dfl.dcm", "plane_deflated_ot_"}}) {
            SCOPED_TRACE(c.sample);
            w->OpenFiles({QString::fromStdString(ct)});
            ASSERT_EQ(w->lbPlan->text(), "Axial");
            test.dialogs.Clear();
            w->OpenFiles({QString::fromStdString(kt::PydicomFile(c.sample))});
            ASSERT_NE(w->Viewer2D1->CurrentImage, nullptr);
            EXPECT_TRUE(test.dialogs.messages.empty()) << test.dialogs.messages[0].text;
            EXPECT_EQ(w->lbPlan->text(), "");
            for (const char* command : imageCommands) EXPECT_TRUE(w->Action(command)->isEnabled()) << command;
            EXPECT_GT(lit(SaveScreen(c.capture + language, *w)), 0) << "the image is not shown";
        }
    }
}

}  // namespace
