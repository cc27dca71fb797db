// The three-plane navigator: lists from files, lists and volumes and who releases them, the five
// layouts, the navigation point moved by drags and slice bars, reticles and point marks, fusion and
// the PET mode. The views are real windows under the test display; pictures are read back from
// what they rendered and saved from the screen for a person to look at.
#include <Dicom/dcm_struct.h>
#include <Dicom/obj_object.h>
#include <Panelwerk/navigator3d.h>
#include <StdForms/std_recording_handler.h>
#include <Volume/vol_struct.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "fixtures.h"
#include "reslice_test_util.h"
#include "viewer_fixtures.h"

using namespace panelwerk_testing;
using kestrano::testing::CtFixture;
using kestrano::testing::DicomFixture;
using kestrano::testing::TempDir;
using kestrano::testing::WriteDicom;

namespace {

using List = TNavigator3D::TImageList;

// Owns images made in memory and hands out the raw lists the navigator takes.
struct Images {
    std::vector<std::unique_ptr<DCM_STRUCT>> held;
    List list;
    void Add(std::unique_ptr<DCM_STRUCT> image) {
        list.push_back(image.get());
        held.push_back(std::move(image));
    }
};

// An n x n CT image of plane `plane` at `offset` mm along the plane's normal axis, 1 mm pixels:
// axial (x, y) at z = offset; sagittal (y, -z) at x = offset; coronal (x, -z) at y = offset, the
// last two with their first row at z = n.
std::unique_ptr<DCM_STRUCT> Slice(int plane, double offset, int n = 16, bool geometry = true) {
    auto image =
        MakeImage(n, n, [&](int c, int r) { return (c * 7 + r * 3 + static_cast<int>(offset) * 11) % 200; });
    if (!geometry) return image;
    DCM_HEADER* h = image->GetHeaderAddress();
    h->colPixelSize = 1.0;
    h->rowPixelSize = 1.0;
    MTH_3D_VECT_DOUBLE row(1, 0, 0), column(0, 1, 0);
    double position[3] = {0, 0, offset};
    if (plane == 2) {
        row = MTH_3D_VECT_DOUBLE(0, 1, 0), column = MTH_3D_VECT_DOUBLE(0, 0, -1);
        position[0] = offset, position[1] = 0, position[2] = n;
    } else if (plane == 3) {
        row = MTH_3D_VECT_DOUBLE(1, 0, 0), column = MTH_3D_VECT_DOUBLE(0, 0, -1);
        position[0] = 0, position[1] = offset, position[2] = n;
    }
    image->SetImagePosition(position);
    image->SetRowDirection(&row);
    image->SetColumnDirection(&column);
    image->SetPlan(static_cast<short>(plane));
    return image;
}

// Three lists of one 16 mm cube: 8 axial slices 2 mm apart, 16 sagittal and 16 coronal slices.
struct Cube {
    Images axial, sagittal, coronal;
    Cube(int axialCount = 8, int side = 16) {
        for (int k = 0; k < axialCount; ++k) axial.Add(Slice(1, 2.0 * k, side));
        for (int k = 0; k < side; ++k) sagittal.Add(Slice(2, k, side));
        for (int k = 0; k < side; ++k) coronal.Add(Slice(3, k, side));
    }
};

// A navigator on the screen.
std::unique_ptr<TNavigator3D> ShownNavigator(int colCount = 3, int size = 160) {
    auto nav = std::make_unique<TNavigator3D>();
    nav->SetViewerSize(size);
    nav->SetColCount(colCount);
    nav->move(10, 10);
    nav->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(nav.get()));
    return nav;
}

// A CT series of `count` slices written with DCMTK: axial (plane 1) or sagittal (plane 2).
std::vector<std::string> WriteSeries(const TempDir& dir, int count, int plane,
                                     const std::string& prefix = "s") {
    std::vector<std::string> files;
    for (int k = 0; k < count; ++k) {
        DicomFixture f = CtFixture();
        f.rows = f.columns = 24;
        f.pixels.resize(24 * 24);
        for (int r = 0; r < 24; ++r)
            for (int c = 0; c < 24; ++c)
                f.pixels[r * 24 + c] = (r > 6 && r < 18 && c > 6 && c < 18) ? 1800 + 40 * k : 900;
        const std::string position =
            plane == 1 ? "-12\\-12\\" + std::to_string(2 * k) : std::to_string(2 * k) + "\\-12\\12";
        f.values = {{"0018,0050", "2"},
                    {"0020,0032", position},
                    {"0020,0037", plane == 1 ? "1\\0\\0\\0\\1\\0" : "0\\1\\0\\0\\0\\-1"},
                    {"0028,0030", "1\\1"},
                    {"0028,1052", "-1024"},
                    {"0028,1053", "1"},
                    {"0020,0013", std::to_string(k + 1)}};
        files.push_back(dir.File(prefix + std::to_string(k) + ".dcm"));
        WriteDicom(files.back(), f);
    }
    return files;
}

int Count(const QScrollBar* bar) {
    return bar->maximum() - bar->minimum() + 1;
}

int NamedObjects(DCM_STRUCT* image, const std::string& name) {
    if (image == nullptr || !image->Objects) return 0;
    int n = 0;
    for (int32_t i = 0; i < image->Objects->GetCount(); ++i)
        n += image->Objects->GetAt(i)->GetName() == name ? 1 : 0;
    return n;
}

// Mouse position of image point (x, y) in a view.
QPoint MouseAt(TViewer2D* view, float x, float y) {
    float mx = 0, my = 0;
    view->GetMouseFromImageCoordinates(x, y, mx, my);
    return QPoint(static_cast<int>(std::lround(mx)), static_cast<int>(std::lround(my)));
}

}  // namespace

// --- lists and volumes ---

TEST(Navigator3DLists, AxialAndSagittalSeriesFromFiles) {
    StdRecordingDialogHandler dialogs;
    TempDir dir;
    struct Case {
        int plane;
        int nativeView;  // plane code of the series
    };
    for (const Case& c : {Case{1, 1}, Case{2, 2}}) {
        const std::vector<std::string> files =
            WriteSeries(dir, 12, c.plane, "p" + std::to_string(c.plane) + "_");
        auto nav = ShownNavigator();
        ASSERT_TRUE(nav->SetImagesList(&files)) << c.plane;
        QScrollBar* native = c.plane == 1 ? nav->GetScrollAxial() : nav->GetScrollSagittal();
        EXPECT_EQ(native->minimum(), 0);
        EXPECT_EQ(native->maximum(), 11);  // every image reachable, none past the last
        for (QScrollBar* bar : {nav->GetScrollAxial(), nav->GetScrollSagittal(), nav->GetScrollCoronal()})
            EXPECT_GT(Count(bar), 1);
        ASSERT_NE(nav->GetDCMAxial(), nullptr);
        ASSERT_NE(nav->GetDCMSagittal(), nullptr);
        ASSERT_NE(nav->GetDCMCoronal(), nullptr);
        EXPECT_EQ(nav->GetDCMAxial()->GetPlan(), 1);
        EXPECT_EQ(nav->GetDCMSagittal()->GetPlan(), 2);
        EXPECT_EQ(nav->GetDCMCoronal()->GetPlan(), 3);
        // The files are the native list; the other two come from the volume.
        const DCM_STRUCT* nativeImage = c.plane == 1 ? nav->GetDCMAxial() : nav->GetDCMSagittal();
        EXPECT_EQ(std::string(nativeImage->GetName()).rfind(dir.path().string(), 0), 0u);
        SaveScreen(c.plane == 1 ? "navigator_ct_axial_series" : "navigator_ct_sagittal_series", *nav);
    }
    EXPECT_EQ(dialogs.OpenWaitBars(), 0);
}

TEST(Navigator3DLists, RefusedInputs) {
    StdRecordingDialogHandler dialogs;
    TempDir dir;
    auto nav = ShownNavigator();
    const std::vector<std::string> one = WriteSeries(dir, 1, 1);
    EXPECT_FALSE(nav->SetImagesList(&one));
    EXPECT_TRUE(dialogs.HasMessage("Attention : il ne s'agit pas d'un volume tomographique"));
    const std::vector<std::string> none;
    EXPECT_FALSE(nav->SetImagesList(&none));
    EXPECT_FALSE(nav->SetImagesList(nullptr));
    // A first file of no known plane: the navigator's own message.
    DicomFixture xa = kestrano::testing::XaFixture();
    const std::vector<std::string> other = {dir.File("xa.dcm")};
    WriteDicom(other[0], xa);
    dialogs.Clear();
    EXPECT_FALSE(nav->SetImagesList(&other));
    EXPECT_TRUE(dialogs.HasMessage("Echec de détermination du plan des images!"));
}

TEST(Navigator3DLists, ReadyListsFlagsAndNullLists) {
    auto nav = ShownNavigator();
    // Two images without geometry: the refresh stops at the first distance, so the middle image
    // (index 1) installed by the lists stays shown and no paint event is fired.
    Images a, s, c;
    for (int k = 0; k < 2; ++k) {
        a.Add(Slice(1, k, 16, false));
        s.Add(Slice(2, k, 16, false));
        c.Add(Slice(3, k, 16, false));
    }
    int paints = 0;
    nav->QOR_OnPaint = [&](TNavigator3D*) { ++paints; };
    ASSERT_TRUE(nav->SetImagesLists(&a.list, &s.list, &c.list));
    EXPECT_EQ(nav->GetDCMAxial(), a.list[1]);
    EXPECT_EQ(nav->GetScrollAxial()->minimum(), 0);
    EXPECT_EQ(nav->GetScrollAxial()->maximum(), 1);
    EXPECT_EQ(nav->GetScrollAxial()->value(), 1);
    EXPECT_EQ(paints, 0);

    // A set fusion flag refuses plain lists and leaves the installed ones.
    Cube cube;
    nav->SetImageFusion(true);
    EXPECT_FALSE(nav->SetImagesLists(&cube.axial.list, &cube.sagittal.list, &cube.coronal.list));
    EXPECT_EQ(nav->GetDCMAxial(), a.list[1]);
    nav->SetImageFusion(false);

    // A null list: true, nothing new shown, image information on in the three views. The views of
    // the lists replaced stop showing their images (the caller may release them now).
    for (TViewer2D* v : {nav->GetViewerAxial(), nav->GetViewerSagittal(), nav->GetViewerCoronal()})
        v->SetDisplayImageInfo(false);
    EXPECT_TRUE(nav->SetImagesLists(&cube.axial.list, nullptr, &cube.coronal.list));
    EXPECT_EQ(nav->GetDCMAxial(), nullptr);
    EXPECT_EQ(nav->GetDCMSagittal(), nullptr);
    for (TViewer2D* v : {nav->GetViewerAxial(), nav->GetViewerSagittal(), nav->GetViewerCoronal()})
        EXPECT_TRUE(v->GetDisplayImageInfo());
}

TEST(Navigator3DLists, VolumesAndOwnership) {
    StdRecordingDialogHandler dialogs;
    auto nav = ShownNavigator();
    // Lists of the caller survive a volume installed after them and the navigator itself.
    Cube cube;
    ASSERT_TRUE(nav->SetImagesLists(&cube.axial.list, &cube.sagittal.list, &cube.coronal.list));
    std::unique_ptr<VOL_STRUCT> volume =
        MakeVolume({16, 16, 8, 1.0, 1.0, 2.0, 1, "CT"}, [](int i, int j, int k) { return i + j + 10 * k; });
    volume->modality = 1;
    VOL_STRUCT* raw = volume.get();
    ASSERT_TRUE(nav->SetVolume(raw));
    ASSERT_NE(nav->GetDCMAxial(), nullptr);
    EXPECT_EQ(Count(nav->GetScrollAxial()), 8);
    // The caller's images are untouched: no reticle left on them, pixels readable.
    for (DCM_STRUCT* image : cube.axial.list) EXPECT_EQ(NamedObjects(image, "default"), 0);
    EXPECT_EQ(cube.axial.list[0]->Data->GetIDataAddress()[0], cube.axial.held[0]->Data->GetIDataAddress()[0]);
    // A second volume releases the lists built from the first (the sanitizer checks once only).
    ASSERT_TRUE(nav->SetVolume(raw));
    // A flat volume: refused by the reslicing, views empty.
    std::unique_ptr<VOL_STRUCT> flat =
        MakeVolume({16, 16, 1, 1.0, 1.0, 2.0, 1, "CT"}, [](int, int, int) { return 5; });
    flat->modality = 1;
    VOL_STRUCT* flatRaw = flat.get();
    EXPECT_FALSE(nav->SetVolume(flatRaw));
    EXPECT_EQ(nav->GetDCMAxial(), nullptr);
    EXPECT_EQ(nav->GetDCMSagittal(), nullptr);
    VOL_STRUCT* null = nullptr;
    EXPECT_FALSE(nav->SetVolume(null));
    // The caller's lists once more, then the navigator goes before them.
    ASSERT_TRUE(nav->SetImagesLists(&cube.axial.list, &cube.sagittal.list, &cube.coronal.list));
    nav.reset();
    for (DCM_STRUCT* image : cube.sagittal.list) EXPECT_EQ(NamedObjects(image, "default"), 0);

    // VolumeProcess hands its lists to the caller; InitDcmList releases them.
    TNavigator3D other;
    List* a = nullptr;
    List* c = nullptr;
    List* s = nullptr;
    ASSERT_TRUE(other.VolumeProcess(raw, a, c, s));
    EXPECT_EQ(a->size(), 8u);
    other.InitDcmList(a);
    other.InitDcmList(c);
    other.InitDcmList(s);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(s, nullptr);
}

// --- layouts ---

TEST(Navigator3DLayouts, GeometriesTitlesAndBoxes) {
    struct Case {
        int colCount;
        bool big;
        int S;
        QSize size;                      // width x height
        QRect axial, sagittal, coronal;  // panels: left, top, width, height
        int axialView;
        QRect axialTitle;
        QString axialCaption;
        QColor titleColour;
        QRect xBox, zBox;
    };
    const QColor teal(0, 128, 128);
    std::vector<Case> cases;
    for (int S : {252, 100}) {
        cases.push_back({3,
                         false,
                         S,
                         {3 * S + 66, S + 50},
                         {2 * S + 43, 24, S + 18, S},
                         {5, 24, S + 18, S},
                         {S + 24, 24, S + 18, S},
                         S,
                         {2 * S + 47, 10, 60, 15},
                         "Axial",
                         teal,
                         {20, S + 27, 44, 16},
                         {170, S + 27, 44, 16}});
        cases.push_back({2,
                         false,
                         S,
                         {2 * S + 58, 2 * S + 58},
                         {S + 32, S + 47, S + 18, S},
                         {5, 24, S + 18, S},
                         {S + 32, 24, S + 18, S},
                         S,
                         {S + 32, S + 33, 60, 15},
                         "Axial",
                         teal,
                         {20, S + 54, 44, 16},
                         {20, S + 94, 44, 16}});
        cases.push_back({2,
                         true,
                         S,
                         {3 * S + 56, 2 * S + 58},
                         {5, 24, 2 * S + 18, 2 * S},
                         {2 * S + 32, 24, S + 18, S + 2},
                         {2 * S + 32, S + 47, S + 18, S},
                         2 * S,
                         {5, 10, 60, 15},
                         "Axial",
                         teal,
                         {21, 2 * S + 34, 44, 16},
                         {171, 2 * S + 34, 44, 16}});
        cases.push_back({1,
                         false,
                         S,
                         {S + 38, 3 * S + 104},
                         {10, 10, S + 18, S},
                         {10, S + 32, S + 18, S},
                         {10, 2 * S + 58, S + 18, S},
                         S,
                         {10, S + 10, 60, 15},
                         "Axial",
                         QColor(0, 0, 0),
                         {20, 3 * S + 79, 44, 16},
                         {170, 3 * S + 79, 44, 16}});
        cases.push_back({0,
                         false,
                         S,
                         {570, 438},
                         {5, 8, 358, 358},
                         {368, 8, 195, 195},
                         {368, 223, 195, 195},
                         358,
                         {9, 368, 130, 13},
                         QString::fromUtf8("Point de réf sur Axiales"),
                         QColor(),
                         {16, 418, 44, 16},
                         {150, 418, 44, 16}});
    }
    for (const Case& c : cases) {
        TNavigator3D nav;
        nav.SetViewerSize(c.S);
        nav.SetBigAxialView(c.big);
        nav.SetColCount(c.colCount);
        const std::string label = std::to_string(c.colCount) + (c.big ? " big " : " ") + std::to_string(c.S);
        EXPECT_EQ(nav.size(), c.size) << label;
        EXPECT_EQ(nav.findChild<QFrame*>("MainPanel")->geometry(), QRect(QPoint(0, 0), c.size)) << label;
        EXPECT_EQ(nav.findChild<QFrame*>("AxialPanel")->geometry(), c.axial) << label;
        EXPECT_EQ(nav.findChild<QFrame*>("SagittalPanel")->geometry(), c.sagittal) << label;
        EXPECT_EQ(nav.findChild<QFrame*>("CoronalPanel")->geometry(), c.coronal) << label;
        EXPECT_EQ(nav.findChild<TViewer2D*>("AxialViewer")->geometry(), QRect(1, 1, c.axialView, c.axialView))
            << label;
        const QLabel* title = nav.findChild<QLabel*>("AxialTitle");
        // The title sits where the table puts it, at least as large, and wide enough for its caption.
        EXPECT_EQ(title->geometry().topLeft(), c.axialTitle.topLeft()) << label;
        EXPECT_GE(title->width(), c.axialTitle.width()) << label;
        EXPECT_GE(title->height(), c.axialTitle.height()) << label;
        EXPECT_LE(QFontMetrics(title->font()).horizontalAdvance(title->text()), title->width()) << label;
        EXPECT_EQ(title->text(), c.axialCaption) << label;
        if (c.titleColour.isValid()) {
            EXPECT_EQ(title->palette().color(QPalette::WindowText), c.titleColour) << label;
        }
        EXPECT_EQ(nav.findChild<QLabel*>("XBox")->geometry(), c.xBox) << label;
        EXPECT_EQ(nav.findChild<QLabel*>("ZBox")->geometry(), c.zBox) << label;
        EXPECT_EQ(nav.findChild<QLabel*>("YLabel")->text(), "Y") << label;
        // The slice bar fills the strip right of the view, except in the PET-conform layout.
        const QScrollBar* bar = nav.findChild<QScrollBar*>("AxialBar");
        EXPECT_EQ(bar->isVisibleTo(&nav), c.colCount != 0) << label;
        if (c.colCount != 0) {
            EXPECT_EQ(bar->geometry().left(), c.axialView + 1) << label;
        }
    }
}

TEST(Navigator3DLayouts, WritersAndSwitches) {
    TNavigator3D nav;
    EXPECT_EQ(nav.GetColCount(), 3);
    EXPECT_EQ(nav.GetViewerSize(), 252);
    EXPECT_FLOAT_EQ(nav.GetTransparency(), 0.5f);
    EXPECT_EQ(nav.GetcolorOfLine(), clRed);
    EXPECT_FALSE(nav.GetImageFusion());
    EXPECT_FALSE(nav.GetBigAxialView());
    EXPECT_TRUE(nav.GetBorderVisible());
    EXPECT_TRUE(nav.GetReticlesVisible());
    EXPECT_EQ(nav.GetcurrentViewe(), 1);
    EXPECT_EQ(nav.Get3DCoord(), MTH_3D_DOUBLE(0, 0, 0));
    const QSize three = nav.size();
    for (int ignored : {4, -1}) {
        nav.SetColCount(ignored);
        EXPECT_EQ(nav.GetColCount(), 3);
        EXPECT_EQ(nav.size(), three);
    }
    // Big axial view: no visible change in three columns, the big layout at column count 2.
    nav.SetBigAxialView(true);
    EXPECT_EQ(nav.size(), three);
    nav.SetColCount(2);
    EXPECT_EQ(nav.size(), QSize(3 * 252 + 56, 2 * 252 + 58));
    // The PET-conform layout hides the bars; the next layout shows them again.
    nav.SetColCount(0);
    EXPECT_FALSE(nav.GetScrollSagittal()->isVisibleTo(&nav));
    nav.SetColCount(1);
    EXPECT_TRUE(nav.GetScrollSagittal()->isVisibleTo(&nav));
    // The border switch: the main panel's bevel on and off at once.
    QFrame* panel = nav.findChild<QFrame*>("MainPanel");
    EXPECT_NE(panel->frameShape(), QFrame::NoFrame);
    nav.SetBorderVisible(false);
    EXPECT_EQ(panel->frameShape(), QFrame::NoFrame);
    nav.SetBorderVisible(true);
    EXPECT_NE(panel->frameShape(), QFrame::NoFrame);
    // Controls are made once: a layout moves the same views.
    TViewer2D* axial = nav.GetViewerAxial();
    nav.SetColCount(3);
    EXPECT_EQ(nav.GetViewerAxial(), axial);
    EXPECT_EQ(nav.findChildren<TViewer2D*>().size(), 3);
}

// --- navigation ---

TEST(Navigator3DNavigation, NearestImageIsTheFirstOfEquals) {
    TNavigator3D nav;
    for (const std::vector<double>& offsets :
         {std::vector<double>{-1, 1}, std::vector<double>{1, -1}, std::vector<double>{3, -1, 1}}) {
        Images a, s, c;
        for (double z : offsets) a.Add(Slice(1, z));
        s.Add(Slice(2, 0));
        c.Add(Slice(3, 0));
        ASSERT_TRUE(nav.SetImagesLists(&a.list, &s.list, &c.list));
        const int expected = offsets[0] == 3 ? 1 : 0;
        EXPECT_EQ(nav.GetAxialImageIndex(), expected);
        EXPECT_EQ(nav.GetDCMAxial(), a.list[static_cast<size_t>(expected)]);
        EXPECT_TRUE(nav.SetImagesLists(nullptr, nullptr, nullptr));
    }
}

TEST(Navigator3DNavigation, DraggingTheAxialReticleMovesTheOtherViews) {
    Cube cube;
    auto nav = ShownNavigator();
    ASSERT_TRUE(nav->SetImagesLists(&cube.axial.list, &cube.sagittal.list, &cube.coronal.list));
    nav->Set3DCoord(MTH_3D_DOUBLE(8, 8, 6));
    nav->Refresh();
    ASSERT_EQ(nav->GetDCMAxial(), cube.axial.list[3]);
    int moves = 0, ups = 0;
    nav->QOR_OnMouseMove = [&](TNavigator3D* sender, TShiftState, int, int) {
        EXPECT_EQ(sender, nav.get());
        ++moves;
    };
    nav->QOR_OnMouseUp = [&](TNavigator3D*, TMouseButton, TShiftState, int, int) { ++ups; };
    TViewer2D* view = nav->GetViewerAxial();
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, MouseAt(view, 8.5f, 8.5f));
    struct Step {
        float x, y;
        int sagittal, coronal;
        const char* xText;
        const char* yText;
    };
    for (const Step& step :
         {Step{4.5f, 10.5f, 4, 10, "4.000", "10.000"}, Step{12.5f, 2.5f, 12, 2, "12.000", "2.000"}}) {
        QTest::mouseMove(view, MouseAt(view, step.x, step.y));
        QApplication::processEvents();
        EXPECT_EQ(nav->GetDCMSagittal(), cube.sagittal.list[static_cast<size_t>(step.sagittal)]);
        EXPECT_EQ(nav->GetDCMCoronal(), cube.coronal.list[static_cast<size_t>(step.coronal)]);
        EXPECT_EQ(nav->GetScrollSagittal()->value(), step.sagittal);
        EXPECT_EQ(nav->findChild<QLabel*>("XBox")->text(), step.xText);
        EXPECT_EQ(nav->findChild<QLabel*>("YBox")->text(), step.yText);
        EXPECT_EQ(nav->findChild<QLabel*>("ZBox")->text(), "6.000");
        EXPECT_EQ(nav->GetDCMAxial(), cube.axial.list[3]);
    }
    EXPECT_EQ(moves, 2);
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, MouseAt(view, 12.5f, 2.5f));
    EXPECT_EQ(ups, 0);
    EXPECT_EQ(nav->GetcurrentViewe(), 1);
    // The reticles cross at the point in every view, linked into the shown images only.
    OBJ_OBJECT* horizontal = nav->GetReticle(2, 0);
    ASSERT_EQ(horizontal->GetCount(), 3);
    EXPECT_EQ(NamedObjects(nav->GetDCMSagittal(), "default"), 2);
    int linked = 0;
    for (DCM_STRUCT* image : cube.sagittal.list) linked += NamedObjects(image, "default");
    EXPECT_EQ(linked, 2);
    SaveScreen("navigator_drag", *nav);
}

TEST(Navigator3DNavigation, PointMarksAndRoiCopies) {
    Cube cube;
    auto nav = ShownNavigator();
    ASSERT_TRUE(nav->SetImagesLists(&cube.axial.list, &cube.sagittal.list, &cube.coronal.list));
    nav->Set3DCoord(MTH_3D_DOUBLE(8, 8, 6));
    nav->Refresh();
    struct Case {
        std::string name;
        int sagittalAfter;  // marks of that name on the shown sagittal image after the release
    };
    for (const Case& c : {Case{"P1", 1}, Case{"DICOM___ROI___QUORVEL", 2}}) {
        DCM_STRUCT* axial = nav->GetDCMAxial();
        auto point = std::make_unique<OBJ_OBJECT>(axial);
        point->SetName(c.name);
        point->SetElementType(1);
        point->SetElementColor(0, 255, 0);
        point->Add(new OBJ_ELEMENT(3.5f, 3.5f));
        axial->Objects->Add(point.release());
        // A copy already on the sagittal image the drag will reach.
        auto copy = std::make_unique<OBJ_OBJECT>(cube.sagittal.list[5]);
        copy->SetName(c.name);
        copy->SetElementType(1);
        copy->Add(new OBJ_ELEMENT(1, 1));
        DCM_STRUCT* sag5 = cube.sagittal.list[5];
        if (!sag5->Objects) {
            sag5->Objects = std::make_unique<OBJ_OBJECTS_LIST>();
            sag5->Objects->SetIma(sag5);
        }
        sag5->Objects->Add(copy.release());
        nav->Refresh();  // the reticles go after the user's objects
        int ups = 0;
        nav->QOR_OnMouseUp = [&](TNavigator3D*, TMouseButton, TShiftState, int, int) { ++ups; };
        TViewer2D* view = nav->GetViewerAxial();
        QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, MouseAt(view, 3.5f, 3.5f));
        // The first move reaches the sagittal image holding the copy, the second one unlinks it there
        // (unless it is an ROI point).
        QTest::mouseMove(view, MouseAt(view, 5.5f, 6.5f));
        QTest::mouseMove(view, MouseAt(view, 5.7f, 6.3f));
        QApplication::processEvents();
        ASSERT_EQ(nav->GetDCMSagittal(), sag5) << c.name;
        QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, MouseAt(view, 5.5f, 6.5f));
        EXPECT_EQ(ups, 1) << c.name;
        EXPECT_EQ(nav->GetCurrentObjectName(), c.name);
        EXPECT_EQ(NamedObjects(nav->GetDCMAxial(), c.name), c.name == "P1" ? 1 : 2) << c.name;
        EXPECT_EQ(NamedObjects(nav->GetDCMSagittal(), c.name), c.sagittalAfter) << c.name;
        EXPECT_EQ(NamedObjects(nav->GetDCMCoronal(), c.name), 1) << c.name;
        // The new mark sits at the navigation point (5, 6) of the axial image.
        OBJ_OBJECT* mark = nav->GetDCMAxial()->Objects->GetObject(c.name);
        if (c.name == "P1") {
            ASSERT_NE(mark, nullptr);
            EXPECT_FLOAT_EQ(mark->GetElementAt(0)->x, 5.0f);
            EXPECT_FLOAT_EQ(mark->GetElementAt(0)->y, 6.0f);
            EXPECT_EQ(mark->GetElementSize(), 4.0f);
            EXPECT_EQ(mark->elementColor[1], 255);
        }
        nav->SetAxialImageIndex(3);
        nav->Set3DCoord(MTH_3D_DOUBLE(8, 8, 6));
        nav->Refresh();
    }
    SaveScreen("navigator_point_marks", *nav);
}

TEST(Navigator3DNavigation, SliceBarsRefreshAndReticles) {
    Cube cube;
    auto nav = ShownNavigator();
    nav->SetReticlesVisible(false);
    ASSERT_TRUE(nav->SetImagesLists(&cube.axial.list, &cube.sagittal.list, &cube.coronal.list));
    // The reticles are made visible whatever the property holds; setting it again hides them.
    EXPECT_TRUE(nav->GetReticle(1, 0)->GetVisible());
    nav->SetReticlesVisible(false);
    EXPECT_FALSE(nav->GetReticle(3, 1)->GetVisible());
    nav->SetReticlesVisible(true);

    // A user's object named "default" stays on its image through the refreshes.
    DCM_STRUCT* first = nav->GetDCMAxial();
    auto mine = std::make_unique<OBJ_OBJECT>(first);
    mine->SetName("default");
    mine->Add(new OBJ_ELEMENT(2, 2));
    OBJ_OBJECT* kept = mine.get();
    first->Objects->Add(mine.release());
    nav->Refresh();
    EXPECT_EQ(NamedObjects(first, "default"), 3);

    // A bar moved by code without focus does nothing.
    DCM_STRUCT* sagittal = nav->GetDCMSagittal();
    const MTH_3D_DOUBLE before = nav->Get3DCoord();
    nav->GetScrollSagittal()->setValue(9);
    EXPECT_EQ(nav->GetDCMSagittal(), sagittal);
    EXPECT_EQ(nav->Get3DCoord(), before);

    // SetAxialImageIndex: the first image; out of range refused.
    int paints = 0;
    nav->QOR_OnPaint = [&](TNavigator3D*) { ++paints; };
    ASSERT_TRUE(nav->SetAxialImageIndex(5));
    EXPECT_EQ(nav->GetDCMAxial(), cube.axial.list[5]);
    EXPECT_DOUBLE_EQ(nav->Get3DCoord().z, 10.0);
    EXPECT_EQ(nav->GetScrollAxial()->toolTip(), "5");
    ASSERT_TRUE(nav->SetAxialImageIndex(0));
    EXPECT_EQ(nav->GetDCMAxial(), cube.axial.list[0]);
    EXPECT_FALSE(nav->SetAxialImageIndex(8));
    EXPECT_FALSE(nav->SetAxialImageIndex(-1));
    // A hidden bar (PET-conform layout) still moves the axial view.
    nav->SetColCount(0);
    ASSERT_TRUE(nav->SetAxialImageIndex(7));
    EXPECT_EQ(nav->GetDCMAxial(), cube.axial.list[7]);
    nav->SetColCount(3);
    EXPECT_EQ(NamedObjects(first, "default"), 1);
    EXPECT_EQ(first->Objects->GetObject("default"), kept);

    // Refresh notifies twice.
    paints = 0;
    nav->Refresh();
    EXPECT_EQ(paints, 2);

    // Line colours: white reticles with clWindow, red with clRed, read from what the view drew.
    TViewer2D* view = nav->GetViewerAxial();
    nav->Set3DCoord(MTH_3D_DOUBLE(8.5, 8.5, 6));
    struct Case {
        Linecolor colour;
        bool white;
    };
    for (const Case& c : {Case{clWindow, true}, Case{clRed, false}}) {
        nav->SetcolorOfLine(c.colour);
        nav->SetReticlesVisible(false);
        nav->Refresh();
        const QImage bare = Render(*view);
        nav->SetReticlesVisible(true);
        nav->Refresh();
        const QImage picture = Render(*view);
        // The pixel of the horizontal line that changed most.
        const QPoint onLine = MouseAt(view, 2.5f, 8.5f);
        Rgb line{};
        int most = -1;
        for (int dy = -3; dy <= 3; ++dy) {
            const Rgb p = PixelAt(picture, onLine.x(), onLine.y() + dy);
            const Rgb b = PixelAt(bare, onLine.x(), onLine.y() + dy);
            const int change = std::abs(p.r - b.r) + std::abs(p.g - b.g) + std::abs(p.b - b.b);
            if (change > most) most = change, line = p;
        }
        EXPECT_GT(most, 60);
        if (c.white) {
            EXPECT_NEAR(line.r, line.g, 12);
            EXPECT_NEAR(line.g, line.b, 12);
            EXPECT_GT(line.g, 150);
        } else {
            EXPECT_GT(line.r, 150);
            EXPECT_GT(line.r - line.g, 90);
        }
        SaveScreen(c.white ? "navigator_reticles_white" : "navigator_reticles_red", *nav);
    }
}

// --- fusion and PET ---

TEST(Navigator3DFusion, FusedListsTransparencyLutAndWindow) {
    Cube main(3, 8), fused(3, 8);
    auto nav = ShownNavigator();
    nav->SetImageFusion(true);
    // A shorter fusion list is refused, nothing installed.
    List shortList(fused.axial.list.begin(), fused.axial.list.begin() + 2);
    EXPECT_FALSE(nav->SetFusionImageLists(&main.axial.list, &main.sagittal.list, &main.coronal.list,
                                          &shortList, &fused.sagittal.list, &fused.coronal.list));
    EXPECT_EQ(nav->GetDCMAxial(), nullptr);
    // Lists of fewer than eleven images are shown fused.
    ASSERT_TRUE(nav->SetFusionImageLists(&main.axial.list, &main.sagittal.list, &main.coronal.list,
                                         &fused.axial.list, &fused.sagittal.list, &fused.coronal.list));
    TViewer2D* view = nav->GetViewerAxial();
    ASSERT_EQ(view->ImageEntries.size(), 2u);
    EXPECT_EQ(view->ImageEntries[1].image, fused.axial.list[static_cast<size_t>(nav->GetAxialImageIndex())]);
    EXPECT_FLOAT_EQ(view->ImageEntries[0].alpha, 0.5f);
    // The transparency shows at the next refresh only.
    nav->SetTransparency(0.2f);
    EXPECT_FLOAT_EQ(view->ImageEntries[0].alpha, 0.5f);
    nav->Refresh();
    EXPECT_FLOAT_EQ(view->ImageEntries[0].alpha, 0.2f);
    EXPECT_FLOAT_EQ(view->ImageEntries[1].alpha, 0.8f);
    SaveScreen("navigator_fused_lists", *nav);

    // SetLut and SetDynamique: other targets and planes change nothing.
    DCM_STRUCT* image = main.sagittal.list[0];
    image->Build_Display();
    const short lut = image->Disp->GetLut()->GetCurrentLut();
    const int begin = image->Disp->GetDyn()->GetBegin();
    nav->SetLut(4, 0, 255, 3);
    nav->SetDynamique(0, 10, 20, 1);
    nav->SetDynamique(2, 10, 20, 3);
    EXPECT_EQ(image->Disp->GetLut()->GetCurrentLut(), lut);
    EXPECT_EQ(image->Disp->GetDyn()->GetBegin(), begin);
    nav->SetLut(4, 0, 255, 1);
    EXPECT_EQ(image->Disp->GetLut()->GetCurrentLut(), 4);
    nav->SetDynamique(2, 10, 20, 1);
    EXPECT_EQ(image->Disp->GetDyn()->GetBegin(), 10);
    EXPECT_EQ(fused.sagittal.list[0]->Disp ? fused.sagittal.list[0]->Disp->GetLut()->GetCurrentLut() : 0, 0);
}

TEST(Navigator3DFusion, GoldFromFilesDefaultFromVolumes) {
    StdRecordingDialogHandler dialogs;
    TempDir dir;
    const std::vector<std::string> files = WriteSeries(dir, 6, 1, "m");
    const std::vector<std::string> fusionFiles = WriteSeries(dir, 6, 1, "f");
    auto nav = ShownNavigator(2, 160);
    nav->SetImageFusion(true);
    ASSERT_TRUE(nav->SetImagesListFusion(&files, &fusionFiles));
    for (TViewer2D* view : {nav->GetViewerAxial(), nav->GetViewerSagittal(), nav->GetViewerCoronal()}) {
        ASSERT_EQ(view->ImageEntries.size(), 2u);
        EXPECT_EQ(view->ImageEntries[1].image->Disp->GetLut()->GetCurrentLut(), 15);  // "Gold"
        EXPECT_EQ(view->ImageEntries[0].image->Disp->GetLut()->GetCurrentLut(), 0);
    }
    SaveScreen("navigator_fused_gold", *nav);
    // Only the fusion lists again, fused with the main lists installed.
    ASSERT_TRUE(nav->SetImagesListFusion(&fusionFiles));

    std::unique_ptr<VOL_STRUCT> volume = MakeVolume({16, 16, 6, 1.0, 1.0, 2.0, 1, "CT"},
                                                    [](int i, int j, int k) { return 40 * i + j + 10 * k; });
    volume->modality = 1;
    VOL_STRUCT* a = volume.get();
    VOL_STRUCT* b = volume.get();
    ASSERT_TRUE(nav->SetVolumeFusion(a, b));
    EXPECT_EQ(nav->GetViewerAxial()->ImageEntries[1].image->Disp->GetLut()->GetCurrentLut(), 0);
    VOL_STRUCT* null = nullptr;
    EXPECT_FALSE(nav->SetVolumeFusion(a, null));
    // Fusion is refused while the flag is clear.
    nav->SetImageFusion(false);
    EXPECT_FALSE(nav->SetImagesListFusion(&fusionFiles));
}

TEST(Navigator3DFusion, PetMarkersRefreshAndDrag) {
    Cube cube;
    auto nav = ShownNavigator(0);
    nav->SetImageFusion(true);
    EXPECT_FALSE(nav->SetPETImagesLists(&cube.axial.list, &cube.sagittal.list, &cube.coronal.list));
    nav->SetImageFusion(false);
    nav->Set3DCoord(MTH_3D_DOUBLE(8, 8, 6));
    ASSERT_TRUE(nav->SetPETImagesLists(&cube.axial.list, &cube.sagittal.list, &cube.coronal.list));
    EXPECT_TRUE(nav->IsPETMode());
    EXPECT_EQ(nav->GetReticle(1, 1), nullptr);
    int paints = 0;
    nav->QOR_OnPaint = [&](TNavigator3D*) { ++paints; };
    nav->RefreshPET();
    nav->RefreshPET();
    EXPECT_EQ(paints, 4);
    for (DCM_STRUCT* image : {nav->GetDCMAxial(), nav->GetDCMSagittal(), nav->GetDCMCoronal()}) {
        ASSERT_EQ(NamedObjects(image, "default"), 1);
        EXPECT_EQ(image->Objects->GetObject("default")->GetCount(), 1);
    }
    OBJ_OBJECT* marker = nav->GetReticle(1, 0);
    EXPECT_FLOAT_EQ(marker->GetElementAt(0)->x, 8.0f);
    EXPECT_EQ(marker->elementColor[0], 255);
    EXPECT_EQ(marker->GetElementType(), 0);
    EXPECT_EQ(marker->GetElementSize(), 2.0f);
    SaveScreen("navigator_pet_mode", *nav);
    // A drag on the marker moves the point with the PET refresh; nothing else is touched.
    TViewer2D* view = nav->GetViewerAxial();
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, MouseAt(view, 8.2f, 8.2f));
    QTest::mouseMove(view, MouseAt(view, 4.5f, 11.5f));
    QApplication::processEvents();
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, MouseAt(view, 4.5f, 11.5f));
    EXPECT_EQ(nav->GetDCMSagittal(), cube.sagittal.list[4]);
    EXPECT_EQ(NamedObjects(nav->GetDCMSagittal(), "default"), 1);
    // Reticles again with the next plain installation: the markers go.
    ASSERT_TRUE(nav->SetImagesLists(&cube.axial.list, &cube.sagittal.list, &cube.coronal.list));
    EXPECT_FALSE(nav->IsPETMode());
    int linked = 0;
    for (DCM_STRUCT* image : cube.axial.list) linked += NamedObjects(image, "default");
    EXPECT_EQ(linked, 2);
}

TEST(Navigator3DScreens, EveryLayoutWithACt) {
    StdRecordingDialogHandler dialogs;
    TempDir dir;
    const std::vector<std::string> files = WriteSeries(dir, 10, 1);
    struct Case {
        int colCount;
        bool big;
        const char* name;
    };
    for (const Case& c : {Case{3, false, "navigator_layout_3col"}, Case{2, false, "navigator_layout_2col"},
                          Case{2, true, "navigator_layout_2col_big"}, Case{1, false, "navigator_layout_1col"},
                          Case{0, false, "navigator_layout_pet_conform"}}) {
        auto nav = std::make_unique<TNavigator3D>();
        nav->SetViewerSize(c.colCount == 1 ? 140 : 200);
        nav->SetBigAxialView(c.big);
        nav->SetColCount(c.colCount);
        nav->move(10, 10);
        nav->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(nav.get()));
        ASSERT_TRUE(nav->SetImagesList(&files));
        nav->Set3DCoord(MTH_3D_DOUBLE(0.5, 0.5, 9));
        nav->Refresh();
        const QImage screen = SaveScreen(c.name, *nav);
        // The axial view drew the series (not the empty black of no image).
        const QImage picture = Render(*nav->GetViewerAxial());
        const Rgb centre = PixelAt(picture, picture.width() / 2 + 3, picture.height() / 2 + 3);
        EXPECT_GT(centre.r + centre.g + centre.b, 60) << c.name;
    }
}
