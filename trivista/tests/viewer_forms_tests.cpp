// The 3D viewer's information and adjustment forms: layout, grids, the window form's bars, edits,
// settings and deferred notification, the colour-table form.
#include <Dicom/dcm_struct.h>
#include <Dicom/ima_disp.h>
#include <Dicom/ima_dyn.h>
#include <Panelwerk/lut.h>
#include <Panelwerk/selection_grid.h>
#include <StdForms/std_recording_handler.h>
#include <Trivista/imagemodel.h>
#include <Trivista/v3d_forms.h>
#include <Volume/vol_struct.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QOpenGLContext>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "screen_capture.h"
#include "viewer_fixture.h"

namespace {

// The grid shows the list's label and value pairs, one per row.
void ExpectGrid(const TSelectionGrid& grid, const std::vector<std::string>& lines) {
    ASSERT_EQ(grid.GetNrOfRows(), static_cast<int>(lines.size() / 2));
    EXPECT_EQ(grid.horizontalHeaderItem(0)->text(), "Property");
    EXPECT_EQ(grid.horizontalHeaderItem(1)->text(), "Value");
    for (int i = 0; i < grid.GetNrOfRows(); ++i) {
        EXPECT_EQ(grid.Qor_GetCellContains(0, i), lines[static_cast<size_t>(2 * i)]);
        EXPECT_EQ(grid.Qor_GetCellContains(1, i), lines[static_cast<size_t>(2 * i + 1)]);
    }
}

void ExpectBox(QWidget& form, const char* name, const char* caption, QRect place) {
    SCOPED_TRACE(name);
    auto* box = form.findChild<QGroupBox*>(name);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->title(), caption);
    EXPECT_EQ(box->geometry(), place);
}

TEST(VolumeInfoForms, VolumeFormShowsTheVolumePairs) {
    VOL_STRUCT volume(4, 3, 2);
    std::vector<std::string> general, data, header;
    volume.VolumeToString(&general, &data, &header);
    ASSERT_FALSE(data.empty());

    TV3D_VOLUME_INFOS volumeForm;
    EXPECT_EQ(volumeForm.windowTitle(), "V3D_VOLUME_INFOS");
    EXPECT_EQ(volumeForm.size(), QSize(894, 583));
    ExpectBox(volumeForm, "GroupBox1", "Volume structure", {2, 0, 439, 337});
    ExpectBox(volumeForm, "GroupBox2", "Volume data", {2, 344, 437, 236});
    ExpectBox(volumeForm, "GroupBox3", "Volume header", {447, 0, 439, 580});
    volumeForm.Fill(&volume);
    ExpectGrid(*volumeForm.SelectionGrid1, general);
    ExpectGrid(*volumeForm.SelectionGrid2, data);
    ExpectGrid(*volumeForm.SelectionGrid3, header);
    EXPECT_EQ(volumeForm.SelectionGrid2->verticalHeader()->defaultSectionSize(), 18);
    volumeForm.Fill(nullptr);  // nothing to show: the grids stay
    ExpectGrid(*volumeForm.SelectionGrid2, data);

    QTimer::singleShot(0, &volumeForm, [&] {
        kestrano::testing::SaveScreen("forms_volume_infos", volumeForm);
        volumeForm.close();
    });
    volumeForm.ShowVolume(&volume);  // modal until the user closes it
}

TEST(VolumeInfoForms, ImageFormShowsTheHeaderPairs) {
    const std::string path = std::string(KESTRANO_PYDICOM_FILES) + "/CT_small.dcm";
    ASSERT_TRUE(std::filesystem::exists(path)) << path << ": the set-up installs python3-pydicom";
    auto image = std::make_unique<DCM_STRUCT>(path.c_str(), false, false);
    ASSERT_TRUE(image->IsOk());
    std::vector<std::string> common, representation, modality;
    image->HeaderToString(&common, &representation, &modality);
    ASSERT_GE(modality.size(), 2u);
    TDCM_I_INFORMATION_3D imageForm;
    EXPECT_EQ(imageForm.windowTitle(), "Informations DICOM");
    EXPECT_EQ(imageForm.size(), QSize(894, 584));
    ExpectBox(imageForm, "GroupBox1", "Common fields", {2, 0, 447, 337});
    ExpectBox(imageForm, "GroupBox2", "Image fields", {2, 344, 447, 235});
    ExpectBox(imageForm, "GroupBox3", "Modality fields", {455, 0, 437, 579});
    imageForm.Fill(image.get());
    ExpectGrid(*imageForm.SelectionGrid1, common);
    ExpectGrid(*imageForm.SelectionGrid2, representation);
    ExpectGrid(*imageForm.SelectionGrid3, modality);

    // An odd count leaves the last line out.
    TDCM_I_INFORMATION::FillGrid(*imageForm.SelectionGrid3, {"Slice", "1.5", "Lost"});
    ExpectGrid(*imageForm.SelectionGrid3, {"Slice", "1.5"});

    QTimer::singleShot(0, &imageForm, [&] {
        kestrano::testing::SaveScreen("forms_dicom_information_3d", imageForm);
        imageForm.close();
    });
    imageForm.ShowHeader(image.get());
    ExpectGrid(*imageForm.SelectionGrid1, common);
}

TEST(VolumeInfoForms, ColourTableFormShowsTheControlWithoutMemo) {
    TPopupLutInfo3D form;
    EXPECT_EQ(form.windowTitle(), "Quorvel");
    EXPECT_EQ(form.size(), QSize(401, 198));
    EXPECT_EQ(form.Label3->text(), "Image informations");
    EXPECT_EQ(form.Label4->text(), "Informations contained in the file");
    EXPECT_EQ(form.Infos->toPlainText(), "Infos");
    EXPECT_EQ(form.Infos->geometry(), QRect(8, 55, 389, 138));
    EXPECT_TRUE(form.windowFlags() & Qt::WindowStaysOnTopHint);

    IMA_DISP display(4, 4, 0, 255, 0, -1, -1);
    QPointer<TLut> lut = new TLut(&form);
    lut->SetImage(&display);
    TLut* handed = lut;
    form.SetLut(handed);
    EXPECT_EQ(form.Label3->text(), "Image LUT");
    EXPECT_EQ(form.Label4->text(), "Modify the LUT with the cursor");
    EXPECT_EQ(lut->parentWidget(), &form);
    EXPECT_EQ(lut->pos(), QPoint(-2, 62));
    EXPECT_EQ(form.width(), 401);
    EXPECT_GE(form.height(), lut->geometry().bottom() + 1);  // the whole control shows

    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_FALSE(form.Infos->isVisible());
    EXPECT_TRUE(lut->isVisible());
    kestrano::testing::SaveScreen("forms_popup_lut_3d", form);
}

// The window form on a display of -1024 to 3071, with the notifications counted.
struct DynamicForm {
    IMA_DISP display{4, 4, -1024, 3071, 0, -1, -1};
    TPopupDynamic3D form;
    TDynamicModel& m = form.Model();
    int told = 0;

    DynamicForm() {
        form.InitDynamic(&display);
        form.OnDynamicChange = [this](QObject* sender) {
            EXPECT_EQ(sender, &form);
            ++told;
        };
    }
    IMA_DYN& Dyn() { return *display.GetDyn(); }
    // Ticks of the form's timer until it stops (at most 10).
    int Ticks() {
        int n = 0;
        while (m.Delay.Running() && n < 10) {
            form.TimerAction(&form);
            ++n;
        }
        return n;
    }
    void Choose(int index) {
        m.ParamsList->setCurrentIndex(index);
        emit m.ParamsList->activated(index);
    }
};

TEST(DynamicForm3D, ConstructionAndLayout) {
    TPopupDynamic3D form;
    TDynamicModel& m = form.Model();
    EXPECT_EQ(form.windowTitle(), "Quorvel");
    EXPECT_EQ(form.size(), QSize(412, 172));
    EXPECT_EQ(form.Dyn(), nullptr);
    EXPECT_EQ(m.Maximum->minimum(), 0);
    EXPECT_EQ(m.Maximum->maximum(), 4095);
    EXPECT_EQ(m.Maximum->value(), 4095);
    EXPECT_EQ(m.Center->value(), 2047);
    EXPECT_EQ(m.LastCenter, 2047);
    EXPECT_EQ(m.MaxEdit->text(), "4095");
    EXPECT_EQ(m.CenterEdit->text(), "2047");
    EXPECT_EQ(m.MinEdit->text(), "0");
    EXPECT_FALSE(m.SaveButton->isEnabled());
    EXPECT_EQ(m.SaveButton->text(), "Save");
    ASSERT_EQ(m.ParamsList->count(), 2);
    EXPECT_EQ(m.ParamsList->itemText(0), "Default");
    EXPECT_EQ(m.ParamsList->itemText(1), "My dynamics");
    EXPECT_EQ(m.ParamsList->currentIndex(), 0);
    EXPECT_EQ(m.ParamsList->maxVisibleItems(), 2);
    EXPECT_FALSE(m.Delay.Running());

    const struct {
        const char* name;
        QRect place;
    } places[] = {{"ParamsList", {134, 59, 147, 22}}, {"SaveButton", {287, 56, 75, 25}},
                  {"Maximum", {126, 87, 236, 30}},    {"Center", {126, 114, 236, 30}},
                  {"Minimum", {126, 142, 236, 30}},   {"MaxEdit", {365, 88, 36, 21}},
                  {"CenterEdit", {365, 115, 36, 21}}, {"MinEdit", {365, 143, 36, 21}},
                  {"TitlePanel", {0, 0, 456, 50}}};
    for (const auto& p : places) {
        auto* w = form.findChild<QWidget*>(p.name);
        ASSERT_NE(w, nullptr) << p.name;
        EXPECT_EQ(w->geometry(), p.place) << p.name;
    }
    const struct {
        const char* name;
        const char* text;
    } labels[] = {{"Label3", "Dynamic of image"},
                  {"lblReglages", "Defined settings :"},
                  {"lblMax", "Maximum :"},
                  {"lblCentre", "Center :"},
                  {"lblMin", "Minimum :"}};
    for (const auto& l : labels) {
        auto* label = form.findChild<QLabel*>(l.name);
        ASSERT_NE(label, nullptr) << l.name;
        EXPECT_EQ(label->text(), l.text);
    }

    // The tab order of the form, from the edit of the maximum.
    const char* order[] = {"MaxEdit",    "Maximum", "Center",     "Minimum",
                           "CenterEdit", "MinEdit", "ParamsList", "SaveButton"};
    QWidget* w = m.MaxEdit;
    for (size_t i = 1; i < std::size(order); ++i) {
        do w = w->nextInFocusChain();
        while (w->focusPolicy() == Qt::NoFocus || !(w->focusPolicy() & Qt::TabFocus));
        EXPECT_EQ(w->objectName(), order[i]);
    }

    // Six settings at most; a minimum below 0 is stored as 0, a maximum not above it as minimum + 1.
    const struct Case {
        int min, max, storedMin, storedMax;
    } cases[] = {{-125, 225, 0, 225}, {300, 200, 300, 301}, {7, 7, 7, 8}, {10, 4000, 10, 4000}, {1, 2, 1, 2}};
    for (const Case& c : cases) form.AddParam("s", c.min, c.max);
    ASSERT_EQ(form.ParamCount(), TPopupDynamic3D::ParamCapacity);
    ASSERT_EQ(m.ParamsList->count(), 6);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(m.Params[2 + i].Min, cases[i].storedMin);
        EXPECT_EQ(m.Params[2 + i].Max, cases[i].storedMax);
    }
}

TEST(DynamicForm3D, ImageRangeAndBarMoves) {
    DynamicForm f;
    EXPECT_EQ(f.form.Dyn(), f.display.GetDyn());
    for (QSlider* bar : {f.m.Maximum, f.m.Center, f.m.Minimum}) {
        EXPECT_EQ(bar->minimum(), -1024);
        EXPECT_EQ(bar->maximum(), 3071);
    }
    EXPECT_EQ(f.m.Maximum->value(), 3071);
    EXPECT_EQ(f.m.Minimum->value(), -1024);
    EXPECT_EQ(f.m.Center->value(), 1023);
    EXPECT_EQ(f.m.CenterEdit->text(), "1023");
    for (const TDynPrefs& p : f.m.Params) {
        EXPECT_EQ(p.Min, -1024);
        EXPECT_EQ(p.Max, 3071);
    }

    // The maximum dragged to the minimum: one above it, the centre on it.
    f.m.Maximum->setValue(-1024);
    EXPECT_EQ(f.m.Maximum->value(), -1023);
    EXPECT_EQ(f.m.Center->value(), -1023);
    EXPECT_EQ(f.m.MaxEdit->text(), "-1023");
    EXPECT_EQ(f.m.CenterEdit->text(), "-1023");
    EXPECT_EQ(f.m.ParamsList->currentIndex(), 1);
    EXPECT_TRUE(f.m.SaveButton->isEnabled());
    EXPECT_EQ(f.Dyn().GetBegin(), -1024);
    EXPECT_EQ(f.Dyn().GetEnd(), -1023);
    EXPECT_EQ(f.told, 0);
    EXPECT_EQ(f.Ticks(), 2);  // told on the second tick
    EXPECT_EQ(f.told, 1);

    // The minimum dragged onto the maximum: one below it.
    f.m.Maximum->setValue(500);
    f.m.Minimum->setValue(600);
    EXPECT_EQ(f.m.Minimum->value(), 499);
    EXPECT_EQ(f.m.Center->value(), 500);
    f.Ticks();

    // The centre by 100 moves both ends by 100.
    f.m.Minimum->setValue(-500);
    EXPECT_EQ(f.m.Center->value(), 0);
    f.m.Center->setValue(100);
    EXPECT_EQ(f.m.Maximum->value(), 600);
    EXPECT_EQ(f.m.Minimum->value(), -400);
    EXPECT_EQ(f.m.LastCenter, 100);
    EXPECT_EQ(f.Dyn().GetBegin(), -400);
    EXPECT_EQ(f.Dyn().GetEnd(), 600);
    f.Ticks();
    const int toldBefore = f.told;

    // A move that would carry the maximum beyond 3071 is refused: centre back in the middle, the
    // window as it was, nothing told; the refusal counts as the user's move.
    f.Choose(0);  // "Default": the full range, Save disabled
    EXPECT_EQ(f.told, toldBefore + 1);
    EXPECT_FALSE(f.m.SaveButton->isEnabled());
    f.m.Center->setValue(1500);
    EXPECT_EQ(f.m.Center->value(), 1023);
    EXPECT_EQ(f.m.CenterEdit->text(), "1023");
    EXPECT_EQ(f.m.Maximum->value(), 3071);
    EXPECT_EQ(f.m.Minimum->value(), -1024);
    EXPECT_EQ(f.m.LastCenter, 1023);
    EXPECT_EQ(f.Dyn().GetBegin(), -1024);
    EXPECT_EQ(f.Dyn().GetEnd(), 3071);
    EXPECT_EQ(f.m.ParamsList->currentIndex(), 1);
    EXPECT_TRUE(f.m.SaveButton->isEnabled());
    EXPECT_FALSE(f.m.Delay.Running());
    EXPECT_EQ(f.told, toldBefore + 1);

    // A refused move from a centre off the mean (the maximum met the minimum: centre on the
    // maximum, one above the mean) leaves the window too.
    f.m.Minimum->setValue(100);
    f.m.Maximum->setValue(100);
    EXPECT_EQ(f.m.Maximum->value(), 101);
    EXPECT_EQ(f.m.Center->value(), 101);
    f.Ticks();
    f.m.Center->setValue(-1024);  // the minimum would go 1125 down, below -1024
    EXPECT_EQ(f.Dyn().GetBegin(), 100);
    EXPECT_EQ(f.Dyn().GetEnd(), 101);
    EXPECT_EQ(f.m.Center->value(), 100);
    EXPECT_FALSE(f.m.Delay.Running());
}

TEST(DynamicForm3D, EditsTakeOnlySignedNumbers) {
    struct Case {
        const char* edit;
        const char* text;
        int position;  // of the edit's bar afterwards
    } cases[] = {
        {"MaxEdit", "", 3071},       {"MaxEdit", "-", 3071},      {"MaxEdit", "x", 3071},
        {"MinEdit", "12a", -1024},   {"CenterEdit", "   ", 1023}, {"MaxEdit", "2000", 2000},
        {"MinEdit", "-5000", -1024}, {"MinEdit", "+12", 12},      {"MaxEdit", "99999999999", 3071},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.edit) + " '" + c.text + "'");
        DynamicForm f;
        auto* edit = f.form.findChild<QLineEdit*>(c.edit);
        QSlider* bar = edit == f.m.MaxEdit ? f.m.Maximum : edit == f.m.MinEdit ? f.m.Minimum : f.m.Center;
        const bool moves = bar->value() != c.position;
        edit->setText(c.text);
        QChar other('a');
        f.form.MaxEditKeyPress(&f.form, other);  // only Enter acts
        EXPECT_EQ(edit->text(), c.text);
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_EQ(bar->value(), c.position);
        EXPECT_EQ(edit->text(), QString::number(c.position));
        EXPECT_EQ(f.m.SaveButton->isEnabled(), moves);
        EXPECT_EQ(f.m.Delay.Running(), moves);
    }

    // Entering an edit selects its text; leaving it blank shows the bar's position again.
    DynamicForm f;
    f.m.MaxEdit->clear();
    QTest::keyClicks(f.m.MaxEdit, "-1a2.5 x");  // typing keeps a sign and digits only
    EXPECT_EQ(f.m.MaxEdit->text(), "-125");
    f.form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.form));
    f.form.activateWindow();
    f.form.MinEditEnter(&f.form);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.m.MinEdit->selectedText(), "-1024");
    f.m.MinEdit->setText(" ");
    f.form.MinEditExit(&f.form);
    EXPECT_EQ(f.m.MinEdit->text(), "-1024");
    f.m.MinEdit->setText("17");
    QChar enter(13);
    f.form.MinEditKeyPress(&f.form, enter);
    EXPECT_EQ(f.m.Minimum->value(), 17);
}

TEST(DynamicForm3D, SettingsAndSave) {
    DynamicForm f;
    f.m.Maximum->setValue(2000);
    f.m.Minimum->setValue(-100);
    EXPECT_EQ(f.m.ParamsList->currentIndex(), 1);
    f.Ticks();
    const int told = f.told;

    // "Default" redraws at once, without the timer.
    f.Choose(0);
    EXPECT_EQ(f.told, told + 1);
    EXPECT_FALSE(f.m.Delay.Running());
    EXPECT_EQ(f.Dyn().GetBegin(), -1024);
    EXPECT_EQ(f.Dyn().GetEnd(), 3071);
    EXPECT_EQ(f.m.Center->value(), 1023);
    EXPECT_FALSE(f.m.SaveButton->isEnabled());

    // "Save" keeps the window in "My dynamics"; "Default" then "My dynamics" bring it back.
    f.m.Maximum->setValue(1500);
    f.m.Minimum->setValue(200);
    EXPECT_TRUE(f.m.SaveButton->isEnabled());
    QTest::mouseClick(f.m.SaveButton, Qt::LeftButton);
    EXPECT_FALSE(f.m.SaveButton->isEnabled());
    EXPECT_EQ(f.m.Params[1].Max, 1500);
    EXPECT_EQ(f.m.Params[1].Min, 200);
    f.Choose(0);
    EXPECT_EQ(f.Dyn().GetEnd(), 3071);
    const int before = f.told;
    f.Choose(1);
    EXPECT_EQ(f.told, before + 1);
    EXPECT_EQ(f.Dyn().GetBegin(), 200);
    EXPECT_EQ(f.Dyn().GetEnd(), 1500);
    EXPECT_EQ(f.m.Center->value(), 850);
    EXPECT_EQ(f.m.LastCenter, 850);

    // Choosing the window the image already holds tells nothing.
    f.Choose(1);
    EXPECT_EQ(f.told, before + 1);
}

TEST(DynamicForm3D, ThreeQuickMovesGiveOneRedraw) {
    DynamicForm f;
    QElapsedTimer clock;
    qint64 toldAt = -1;
    f.form.OnDynamicChange = [&](QObject*) {
        ++f.told;
        toldAt = clock.elapsed();
    };
    clock.start();
    qint64 lastMove = 0;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) QTest::qWait(100);
        // The delay runs from the move itself: timed before the form's handling of it, which a
        // loaded machine may slow down.
        lastMove = clock.elapsed();
        f.m.Maximum->setValue(3000 - 100 * i);
    }
    EXPECT_EQ(f.told, 0);
    QTRY_COMPARE_WITH_TIMEOUT(f.told, 1, 2000);
    // On the second tick after the last move; a loaded machine may run a tick late.
    EXPECT_GE(toldAt - lastMove, 200 - 20);
    EXPECT_LE(toldAt - lastMove, 400 + 150);
    QTest::qWait(450);
    EXPECT_EQ(f.told, 1);
}

TEST(DynamicForm3D, ClosingTellsAPendingChange) {
    DynamicForm f;
    QTimer::singleShot(0, &f.form, [&] {
        f.m.Maximum->setValue(2500);
        EXPECT_TRUE(f.m.Delay.Running());
        kestrano::testing::SaveScreen("forms_popup_dynamic_3d", f.form);
        f.form.close();
    });
    f.form.exec();
    EXPECT_EQ(f.told, 1);
    EXPECT_FALSE(f.m.Delay.Running());
    EXPECT_EQ(f.Dyn().GetEnd(), 2500);

    // Closed with nothing pending: nothing told.
    DynamicForm g;
    QTimer::singleShot(0, &g.form, [&] { g.form.close(); });
    g.form.exec();
    EXPECT_EQ(g.told, 0);
}

}  // namespace

// ------------------------------------------------------------------ the forms opened by the viewer

namespace {

using trivista_testing::CaptureViewer;
using trivista_testing::PixelAt;
using trivista_testing::ScreenPoint;

// Runs `act` on the modal form of type Form once it is shown, then closes it; counts the forms met.
// A call that opens no form leaves the count at 0 (the guard cancels the pending check).
template <class Form>
struct OnModal {
    QObject guard;
    int met = 0;
    explicit OnModal(std::function<void(Form&)> act) {
        QTimer::singleShot(0, &guard, [this, act] {
            auto* form = qobject_cast<Form*>(QApplication::activeModalWidget());
            if (form == nullptr) return;
            ++met;
            act(*form);
            form->close();
        });
    }
};

// A 64 x 64 CT slice in the plane z = 0 from (-32, -32): the left half 500, the right half 1000,
// one pixel 0, so that the display's window runs from 0 to 1000.
struct SliceScene {
    trivista_testing::ScratchFolder folder;
    std::unique_ptr<DCM_STRUCT> slice;
    std::unique_ptr<V3D_VIEWER> viewer = trivista_testing::ShowViewer();
    int position = -1;

    SliceScene() {
        trivista_testing::SliceSetup spec;
        for (unsigned row = 0; row < 64; ++row)
            for (unsigned column = 0; column < 64; ++column)
                spec.values.push_back(row == 0 && column == 0 ? 0 : column < 32 ? 500 : 1000);
        spec.x0 = spec.y0 = -32;
        slice = trivista_testing::WriteAndLoadSlice(folder, spec);
        viewer->AddImage(slice.get());
        position = viewer->RetrieveImageIndex(0);
    }
    // Red of the screen at the centre of the left (500) or right (1000) half.
    std::pair<int, int> Halves(const std::string& name) {
        const QImage picture = CaptureViewer(*viewer, name);
        return {qRed(PixelAt(picture, ScreenPoint(*viewer, -32 + 16, -32 + 32, 0))),
                qRed(PixelAt(picture, ScreenPoint(*viewer, -32 + 48, -32 + 32, 0)))};
    }
    // The model redrawn from the display as it is now.
    void Redraw() {
        QObject sender;
        sender.setProperty("Tag", position);
        viewer->ChangeImage(&sender);
    }
};

// The slice's opacity of 0.8 over the black background.
int Shown(int level) {
    return static_cast<int>(level * 0.8);
}

}  // namespace

TEST(ViewerForms, WindowFormRedrawsTheSliceWithTheWindowItSets) {
    SliceScene scene;
    ASSERT_GE(scene.position, 0);
    const auto before = scene.Halves("forms_window_before");
    EXPECT_NEAR(before.first, Shown(127), 2);  // 500 in 0..1000
    EXPECT_NEAR(before.second, Shown(255), 2);

    OnModal<TPopupDynamic3D> modal([&](TPopupDynamic3D& form) {
        EXPECT_EQ(form.Tag, scene.position);
        EXPECT_EQ(form.Dyn(), scene.slice->Disp->GetDyn());
        TDynamicModel& m = form.Model();
        EXPECT_EQ(m.Maximum->minimum(), 0);
        EXPECT_EQ(m.Maximum->maximum(), 1000);
        EXPECT_EQ(m.Center->value(), 500);
        m.Maximum->setValue(500);  // the user's move: told 200 to 400 ms later, or on closing
        EXPECT_TRUE(m.Delay.Running());
        kestrano::testing::SaveScreen("forms_window_over_scene", form);
    });
    scene.viewer->LoadDynamic(scene.position);
    EXPECT_EQ(modal.met, 1);
    EXPECT_EQ(scene.slice->Disp->GetDyn()->GetEnd(), 500);
    // Told on closing: 500 now at the top of the window, white.
    const auto after = scene.Halves("forms_window_after");
    EXPECT_NEAR(after.first, Shown(255), 2);
    EXPECT_NEAR(after.second, Shown(255), 2);
    scene.Redraw();
    EXPECT_EQ(scene.Halves("forms_window_redrawn"), after);

    // Only an image model with its display opens the form.
    OnModal<TPopupDynamic3D> none([](TPopupDynamic3D&) {});
    for (int position : {-1, 1, 99}) scene.viewer->LoadDynamic(position);
    scene.viewer->LoadLut(7);
    scene.viewer->DcmStructInfo(-3);
    scene.viewer->VolStructInfo(scene.position);  // an image, not a volume
    QCoreApplication::processEvents();
    EXPECT_EQ(none.met, 0);
}

TEST(ViewerForms, ColourTableFormRedrawsTheSliceWithTheTableItSets) {
    SliceScene scene;
    const auto before = scene.Halves("forms_lut_before");
    OnModal<TPopupLutInfo3D> modal([&](TPopupLutInfo3D& form) {
        auto* lut = form.findChild<TLut*>();
        ASSERT_NE(lut, nullptr);
        EXPECT_EQ(lut->Tag, scene.position);
        EXPECT_FALSE(form.Infos->isVisible());
        // A new type is told at once: the inverse table.
        form.findChild<QComboBox*>("LutTypeList")->setCurrentText("Inverse");
        kestrano::testing::SaveScreen("forms_lut_over_scene", form);
    });
    scene.viewer->LoadLut(scene.position);
    EXPECT_EQ(modal.met, 1);
    const auto after = scene.Halves("forms_lut_after");
    EXPECT_NEAR(after.first, Shown(255 - 127), 2);
    EXPECT_NEAR(after.second, 0, 1);
    EXPECT_NE(after, before);

    // A move of a range bar waits for the control's delay; closing tells it.
    OnModal<TPopupLutInfo3D> pending([&](TPopupLutInfo3D& form) {
        auto* lut = form.findChild<TLut*>();
        form.findChild<QComboBox*>("LutTypeList")->setCurrentText("Normal");
        lut->findChild<QWidget*>("MinBar")->findChild<QSlider*>("Bar")->setValue(200);
        EXPECT_TRUE(lut->Delay.Running());
    });
    scene.viewer->LoadLut(scene.position);
    const auto shown = scene.Halves("forms_lut_pending");
    scene.Redraw();
    EXPECT_EQ(scene.Halves("forms_lut_pending_redrawn"), shown);
    EXPECT_LT(shown.first, Shown(127) - 10);  // 127 below the table's new start: dark
}

TEST(ViewerForms, InformationFormsShowTheModelsOwnLists) {
    SliceScene scene;
    auto box = trivista_testing::BoxVolume({-10, -10, 5}, {10, 10, 25}, "/data/patients/liver.vol");
    scene.viewer->AddVolume(box.get());
    const int volume = scene.viewer->RetrieveVolumeIndex(0);
    ASSERT_GE(volume, 0);

    std::vector<std::string> general;
    box->VolumeToString(&general, nullptr, nullptr);
    OnModal<TV3D_VOLUME_INFOS> volumeForm([&](TV3D_VOLUME_INFOS& form) {
        ExpectGrid(*form.SelectionGrid1, general);
        EXPECT_EQ(form.SelectionGrid1->Qor_GetCellContains(1, 0), "/data/patients/liver.vol");
        kestrano::testing::SaveScreen("forms_volume_infos_over_scene", form);
    });
    scene.viewer->VolStructInfo(volume);
    EXPECT_EQ(volumeForm.met, 1);

    std::vector<std::string> common;
    scene.slice->HeaderToString(&common, nullptr, nullptr);
    OnModal<TDCM_I_INFORMATION_3D> imageForm([&](TDCM_I_INFORMATION_3D& form) {
        ExpectGrid(*form.SelectionGrid1, common);
        kestrano::testing::SaveScreen("forms_dicom_information_over_scene", form);
    });
    scene.viewer->DcmStructInfo(scene.position);
    EXPECT_EQ(imageForm.met, 1);
}

TEST(ViewerForms, AFailedRedrawIsShownAndReleasesTheContext) {
    StdRecordingDialogHandler dialogs;
    SliceScene scene;
    auto* model =
        dynamic_cast<V3D_IMAGE_MODEL*>(static_cast<V3D_MODEL*>(scene.viewer->Models.GetAt(scene.position)));
    ASSERT_NE(model, nullptr);
    model->m_Texture = V3D_TEXTURE();  // the upload then meets the handle's assertion
    scene.Redraw();
    ASSERT_GE(dialogs.messages.size(), 1u);
    EXPECT_NE(dialogs.messages[0].text.find("m_Data != NULL"), std::string::npos);
    EXPECT_EQ(dialogs.messages[0].kind, mtInformation);
    EXPECT_EQ(dialogs.messages[0].caption, "Information");
    EXPECT_EQ(QOpenGLContext::currentContext(), nullptr);
    scene.viewer->RemoveImage(0);
}
