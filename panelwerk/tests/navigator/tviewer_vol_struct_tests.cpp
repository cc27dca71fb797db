// The volume slice viewer: its geometry by the rows shown, the slices of SetVol, fusion and its
// alpha, the window bars' rules and the refusals that keep the previous state.
#include <Dicom/dcm_struct.h>
#include <Dicom/ima_disp.h>
#include <Panelwerk/tviewer_vol_struct.h>
#include <Panelwerk/viewer2d.h>
#include <StdForms/std_recording_handler.h>
#include <Volume/vol_struct.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QWidget>
#include <memory>

#include "viewer_fixtures.h"

using namespace panelwerk_testing;

namespace {

// An axial volume of x * y * z voxels of 1 x 1 x 2 mm whose voxel (i, j, k) holds f(i, j, k).
std::unique_ptr<VOL_STRUCT> MakeVolume(unsigned int x, unsigned int y, unsigned int z, const char* modality,
                                       int modalityNumber, int (*f)(int, int, int)) {
    auto v = std::make_unique<VOL_STRUCT>(x, y, z);
    VOL_HEADER* h = v->GetHeaderAddress();
    h->plan = 1;
    h->voxelSize.Set3DCoord(1.0, 1.0, 2.0);
    h->axes[0] = MTH_3D_VECT_DOUBLE(1, 0, 0);
    h->axes[1] = MTH_3D_VECT_DOUBLE(0, 1, 0);
    h->axes[2] = MTH_3D_VECT_DOUBLE(0, 0, 1);
    Vol_SetHeaderText(h->modalityText, modality);
    v->SetModality(modalityNumber);
    for (unsigned int k = 0; k < z; ++k)
        for (unsigned int j = 0; j < y; ++j)
            for (unsigned int i = 0; i < x; ++i) v->data->SetValue(i, j, k, f(int(i), int(j), int(k)));
    v->data->SetMinMax();
    return v;
}

int Ramp(int i, int j, int k) {
    return 100 * k + 10 * j + i;
}

int Reverse(int i, int j, int) {
    return 300 - 40 * i - 10 * j;
}

// The component on a shown host window that is active, so that bars and edits can take the focus.
struct Shown {
    QWidget host;
    TViewer_vol_struct* viewer;
    Shown() {
        host.resize(1200, 1200);
        host.move(0, 0);
        viewer = new TViewer_vol_struct(&host);
        viewer->move(10, 10);
        host.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&host));
        host.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&host));
    }
    template <class T>
    T* Child(const char* name) {
        return viewer->findChild<T*>(name);
    }
};

void Type(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    QApplication::processEvents();
    edit->setText(text);
    QTest::keyClick(edit, Qt::Key_Return);
}

}  // namespace

TEST(ViewerVolStruct, SizeFollowsTheRowsShownAndARowBringsThePanelBack) {
    struct Case {
        bool alpha, window;
        int rows;  // P of the geometry
    };
    const Case cases[] = {{true, true, 114}, {false, true, 83}, {true, false, 21}, {false, false, 0}};
    for (const Case& c : cases) {
        Shown s;
        EXPECT_EQ(s.viewer->size(), QSize(221, 314));
        s.viewer->SetAlphaBar(c.alpha);
        s.viewer->SetDynamicBar(c.window);
        const int side = s.viewer->GetSide();
        EXPECT_EQ(s.viewer->size(), QSize(side + 21, side + c.rows)) << c.alpha << c.window;
        EXPECT_EQ(s.Child<TViewer2D>("Viewer")->size(), QSize(side, side));
        EXPECT_EQ(s.Child<QWidget>("BottomPanel")->isVisible(), c.alpha || c.window);
        EXPECT_EQ(s.Child<QScrollBar>("MaximumBar") != nullptr, c.window);
        EXPECT_EQ(s.Child<QScrollBar>("AlphaBar") != nullptr, c.alpha);
        if (!c.alpha && !c.window) {
            s.viewer->SetDynamicBar(true);
            EXPECT_TRUE(s.Child<QWidget>("BottomPanel")->isVisible());
            EXPECT_TRUE(s.Child<QWidget>("BottomPanel")->isEnabled());
            EXPECT_EQ(s.viewer->height(), s.viewer->GetSide() + 83);
        }
    }
}

TEST(ViewerVolStruct, AResizeIsClampedThenTheViewerStaysSquare) {
    Shown s;
    s.viewer->resize(150, 1200);
    // 200 x 1000 after the clamp; the height then drives the side: 1000 - 114.
    EXPECT_EQ(s.viewer->GetSide(), 886);
    EXPECT_EQ(s.viewer->size(), QSize(907, 1000));
    EXPECT_EQ(s.Child<TViewer2D>("Viewer")->size(), QSize(886, 886));
    EXPECT_EQ(s.Child<QScrollBar>("SliceBar")->geometry(), QRect(0, 0, 21, 886));
    EXPECT_EQ(s.Child<QWidget>("SlicePanel")->geometry(), QRect(886, 0, 21, 886));
}

TEST(ViewerVolStruct, TwoSlicesStartOnSliceOneWithTheVolumeWindow) {
    StdRecordingDialogHandler dialogs;
    Shown s;
    EXPECT_EQ(s.viewer->getMinImage(), -1);
    EXPECT_EQ(s.viewer->getMaxImage(), -1);
    auto volume = MakeVolume(4, 4, 2, "CT", 1, Ramp);
    ASSERT_TRUE(s.viewer->SetVol(volume.get(), nullptr));
    auto* bar = s.Child<QScrollBar>("SliceBar");
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 1);
    EXPECT_EQ(bar->value(), 1);
    TViewer2D* viewer = s.Child<TViewer2D>("Viewer");
    ASSERT_EQ(viewer->ImageEntries.size(), 1u);
    EXPECT_EQ(viewer->CurrentImage, s.viewer->GetSlice(1));
    EXPECT_FLOAT_EQ(viewer->ImageEntries[0].alpha, 1.0f);  // no alpha row without a second volume
    EXPECT_EQ(s.Child<QScrollBar>("AlphaBar"), nullptr);
    EXPECT_EQ(s.viewer->getMinImage(), 0);
    EXPECT_EQ(s.viewer->getMaxImage(), 133);
    EXPECT_EQ(s.Child<QScrollBar>("CenterBar")->value(), 66);
    EXPECT_EQ(s.Child<QLineEdit>("MaximumEdit")->text(), "133");

    // The slice bar moved by hand shows slice 0 with the window of the bars.
    bar->setFocus();
    QApplication::processEvents();
    bar->setValue(0);
    EXPECT_EQ(viewer->CurrentImage, s.viewer->GetSlice(0));
    EXPECT_EQ(bar->toolTip(), "0");
    // Each slice shown takes the window of the bars, the first time and when it comes back.
    s.Child<QScrollBar>("MinimumBar")->setValue(20);
    for (int k : {1, 0, 1}) {
        bar->setValue(k);
        const IMA_DYN* window = s.viewer->GetSlice(k)->Disp->GetDyn();
        EXPECT_EQ(window->GetBegin(), 20) << k;
        EXPECT_EQ(window->GetEnd(), 133) << k;
    }
    SaveScreen("viewer_vol_struct_alone", s.host);
}

TEST(ViewerVolStruct, RefusedVolumesKeepWhatIsShown) {
    StdRecordingDialogHandler dialogs;
    Shown s;
    auto volume = MakeVolume(4, 4, 3, "CT", 1, Ramp);
    ASSERT_TRUE(s.viewer->SetVol(volume.get(), nullptr));
    DCM_STRUCT* shown = s.viewer->GetSlice(1);
    ASSERT_NE(shown, nullptr);

    EXPECT_FALSE(s.viewer->SetVol(nullptr, nullptr));
    auto single = MakeVolume(4, 4, 1, "CT", 1, Ramp);  // one slice: no tomographic volume
    EXPECT_FALSE(s.viewer->SetVol(single.get(), nullptr));
    EXPECT_TRUE(dialogs.HasMessage("Attention : il ne s'agit pas d'un volume tomographique"));
    VOL_STRUCT shell;  // a second volume that yields no fused image
    EXPECT_FALSE(s.viewer->SetVol(volume.get(), &shell));

    EXPECT_EQ(s.viewer->GetNbSlices(), 3u);
    EXPECT_EQ(s.viewer->GetSlice(1), shown);
    EXPECT_EQ(s.Child<TViewer2D>("Viewer")->CurrentImage, shown);
    EXPECT_EQ(s.viewer->GetFusedSlice(0), nullptr);
    s.viewer->grab();  // paints the kept slice (ASan: nothing freed under it)
}

TEST(ViewerVolStruct, FusionBlendsTheSlicesWithAlphaAndOneMinusAlpha) {
    StdRecordingDialogHandler dialogs;
    Shown s;
    auto volume = MakeVolume(4, 4, 2, "CT", 1, Ramp);
    auto second = MakeVolume(4, 4, 2, "PT", 7, Reverse);
    s.viewer->SetAlphaBar(false);
    ASSERT_TRUE(s.viewer->SetVol(volume.get(), second.get()));
    ASSERT_EQ(dialogs.waitBars.size(), 2u);  // the reslicing's, then the fusion's
    EXPECT_EQ(dialogs.waitBars[1]->title, "ReconstructFromImage...");
    EXPECT_EQ(s.Child<QScrollBar>("MaximumBar"), nullptr);  // fusion shows no window rows
    auto* alphaBar = s.Child<QScrollBar>("AlphaBar");
    ASSERT_NE(alphaBar, nullptr);
    TViewer2D* viewer = s.Child<TViewer2D>("Viewer");
    ASSERT_EQ(viewer->ImageEntries.size(), 2u);
    EXPECT_FLOAT_EQ(viewer->ImageEntries[0].alpha, 0.5f);
    EXPECT_FLOAT_EQ(viewer->ImageEntries[1].alpha, 0.5f);
    SaveScreen("viewer_vol_struct_fused", s.host);

    struct Case {
        int position;
        DCM_STRUCT* expected;
    };
    const Case cases[] = {{100, s.viewer->GetSlice(1)}, {0, s.viewer->GetFusedSlice(1)}};
    const int side = s.viewer->GetSide();
    for (const Case& c : cases) {
        alphaBar->setValue(c.position);
        EXPECT_FLOAT_EQ(viewer->ImageEntries[0].alpha, c.position * 0.01f);
        EXPECT_FLOAT_EQ(viewer->ImageEntries[1].alpha, 1.0f - c.position * 0.01f);
        const QImage picture = Render(*viewer);
        for (int column : {0, 3})
            for (int row : {1, 2}) {
                int texel[4];
                DisplayTexel(*c.expected, column, row, texel);
                const Rgb got = PixelAt(picture, side * (2 * column + 1) / 8, side * (2 * row + 1) / 8);
                EXPECT_NEAR(got.r, texel[0], 3) << c.position << " " << column << "," << row;
                EXPECT_NEAR(got.g, texel[1], 3);
                EXPECT_NEAR(got.b, texel[2], 3);
            }
    }
}

TEST(ViewerVolStruct, WindowBarsKeepTheirOrderAndRefuseACentreOutOfRange) {
    StdRecordingDialogHandler dialogs;
    Shown s;
    auto volume = MakeVolume(4, 4, 2, "CT", 1, Ramp);
    ASSERT_TRUE(s.viewer->SetVol(volume.get(), nullptr));
    auto* maximum = s.Child<QScrollBar>("MaximumBar");
    auto* minimum = s.Child<QScrollBar>("MinimumBar");
    auto* centre = s.Child<QScrollBar>("CenterBar");

    // Positions the program sets never act.
    minimum->setValue(40);
    EXPECT_EQ(centre->value(), 66);
    EXPECT_EQ(s.Child<QLineEdit>("MinimumEdit")->text(), "40");

    // The maximum dragged onto the minimum stops one step above it; the centre follows it.
    maximum->setFocus();
    QApplication::processEvents();
    maximum->setValue(40);
    EXPECT_EQ(maximum->value(), 41);
    EXPECT_EQ(centre->value(), 41);
    EXPECT_EQ(s.Child<QLineEdit>("MaximumEdit")->text(), "41");

    // Enter in the maximum edit acts like a move of its bar; a value out of range is put back.
    Type(s.Child<QLineEdit>("MaximumEdit"), "120");
    EXPECT_EQ(maximum->value(), 120);
    EXPECT_EQ(centre->value(), 80);
    EXPECT_EQ(s.viewer->getMaxImage(), 120);
    Type(s.Child<QLineEdit>("MaximumEdit"), "500");
    EXPECT_EQ(maximum->value(), 120);
    EXPECT_EQ(s.Child<QLineEdit>("MaximumEdit")->text(), "120");

    // A centre that would push the maximum past the range is refused: window kept, centre back at
    // the midpoint.
    Type(s.Child<QLineEdit>("CenterEdit"), "100");
    EXPECT_EQ(maximum->value(), 120);
    EXPECT_EQ(minimum->value(), 40);
    EXPECT_EQ(centre->value(), 80);
    // A centre within the range moves both bounds.
    Type(s.Child<QLineEdit>("CenterEdit"), "70");
    EXPECT_EQ(maximum->value(), 110);
    EXPECT_EQ(minimum->value(), 30);
    EXPECT_EQ(s.viewer->getMinImage(), 30);
}
