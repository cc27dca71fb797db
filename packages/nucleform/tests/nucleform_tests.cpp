// The image-processing dialog forms: their layout and texts, what their controls do, F1's help,
// and a capture of each on the screen.
#include <Dicom/dcm_struct.h>
#include <Nucleform/ipg_i_extension.h>
#include <Nucleform/ipg_i_histo.h>
#include <Nucleform/ipg_i_roi.h>
#include <Nucleform/ipg_i_substracttest.h>
#include <Panelwerk/histogram.h>
#include <Panelwerk/pnl_dialogs.h>
#include <Panelwerk/trackb.h>
#include <Panelwerk/viewer2d.h>
#include <Standard/std_process.h>
#include <StdForms/std_recording_handler.h>
#include <Tinkerkit/helpexecute.h>
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <filesystem>

#include "form_checks.h"
#include "screen_capture.h"

using kestrano::testing::Control;
using kestrano::testing::FormCase;

namespace {

// Returns a factory rather than a form, so the tables below can be built without creating a
// widget. Each call makes a new form owned by the caller through the QDialog base.
template <class F>
std::function<std::unique_ptr<QDialog>()> Make() {
    return [] { return std::make_unique<F>(); };
}

const std::vector<FormCase>& Forms() {
    // Built on the first call and then shared. A row gives the capture name, the factory, the
    // window text and size, then the controls looked up by object name; fields left off at the end
    // of a control keep their defaults. Three forms have a TitlePanel, as wide as the form itself.
    // The texts are French except in the histogram form, and they are user-visible wording, so a
    // change in a form has to be made here too.
    static const std::vector<FormCase> forms = {
        {"ipg_i_extension",
         Make<TIpg_i_ExtensionForm>(),
         "Quorvel",
         561,
         718,
         {{"TitlePanel", nullptr, 561, 50},
          {"NameLabel", "Seuillage par extension"},
          {"SubTitleLabel", "Déplacer le curseur"},
          {"Viewer", nullptr, 545, 539},
          {"TrackBar", nullptr, 553, 70},
          {"GreyLevelLabel", "Niveau de gris :"},
          {"ValueLabel", ""},
          {"gbConfirm"},
          {"ConfirmButton", "Valider"},
          {"CancelButton", "Annuler"}}},
        {"ipg_i_histo",
         Make<TIpg_i_HistoForm>(),
         "Quorvel",
         1075,
         610,
         {{"TitlePanel", nullptr, 1075, 50},
          {"NameLabel", "Histogram by thresholding"},
          {"SubTitleLabel", "Please, select a threshold from the histogram"},
          {"Viewer", nullptr, 503, 503},
          {"ipgHistogram", nullptr, 505, 248},
          {"TrackBar1", nullptr, 31, 213},
          {"ConfirmButton", "OK"},
          {"CancelButton", "Cancel"}}},
        {"ipg_i_roi",
         Make<TIpg_i_RoiForm>(),
         "Quorvel",
         535,
         584,
         {{"TitlePanel", nullptr, 535, 50},
          {"NameLabel", "Sélection d'une Région d'intérêt"},
          {"SubTitleLabel", "Cliquer sur \"Démarrer\" pour commencer la sélection"},
          {"Viewer", nullptr, 521, 483},
          {"cbShape"},
          {"ValueLabel", ""},
          {"btnStart", "Démarrer"},
          {"ConfirmButton", "Valider"},
          {"CancelButton", "Annuler"}}},
        {"ipg_i_substracttest",
         Make<Tipg_i_substractForm>(),
         "Test Soustraction",
         992,
         644,
         {{"Label1", "Soustraction classique :"},
          {"Label2", "Soustraction log :"},
          {"Label3", "Soustraction optimale :"},
          {"Viewer1", nullptr, 305, 305},
          {"Viewer2", nullptr, 305, 305},
          {"Viewer3", nullptr, 305, 305},
          {"Viewer4", nullptr, 180, 172},
          {"TrackB1"},
          {"TrackB2"},
          {"RadioGroup1", "Mode de calcul"},
          {"RadioButton1", "Redynamisation"},
          {"RadioButton2", "Valeur Absolue"},
          {"RadioButton3", "Ecrètage"},
          {"RadioButton4", "Signe"},
          {"Button1", "Charger"},
          {"Button2", "Appliquer"},
          {"btnHistogram", "Histogramme"},
          {"btnProfile", "Profil"},
          {"btnStatistic", "Statistique"},
          {"btnClose", "Fermer"}}},
    };
    return forms;
}

// Each form as laid out, its texts whole on the screen (a capture of each is saved).
TEST(NucleformForms, LayoutNamesAndTexts) {
    for (const FormCase& c : Forms()) {
        std::unique_ptr<QDialog> form = c.make();
        const QImage shot = kestrano::testing::CheckShownForm(*form, c);
        // The title panel is white, its title bold at 14 pixels.
        if (auto* panel = form->findChild<QWidget*>("TitlePanel")) {
            // Samples 30 pixels in from the right edge, at half the panel's height of 50 and away
            // from the left-hand side. The panel's width serves as an x position in the form's
            // image, which relies on the panel starting at the form's left edge. The mask drops
            // the alpha byte.
            EXPECT_EQ(shot.pixel(panel->width() - 30, 25) & 0xFFFFFF, 0xFFFFFFu) << c.shot;
            const QFont f = form->findChild<QLabel*>("NameLabel")->font();
            EXPECT_TRUE(f.bold());
            EXPECT_EQ(f.pixelSize(), 14);
        }
    }
}

TEST(NucleformForms, ControlSettings) {
    // The forms in this test are never shown, so the values checked are those in place once
    // construction ends.
    TIpg_i_ExtensionForm extension;
    EXPECT_EQ(extension.TrackBar->GetTitle(), "Niveau de l'extension");
    EXPECT_EQ(extension.TrackBar->GetLength(), 501);
    EXPECT_EQ(extension.TrackBar->GetTickFrequency(), 20);
    EXPECT_EQ(extension.TrackBar->toolTip(), "Echelle des niveaux de gris");
    EXPECT_EQ(extension.ConfirmButton->toolTip(), "Confirmer le choix");
    // Read as a Qt property by name; a property that does not exist would read as an invalid
    // variant and give false.
    EXPECT_TRUE(extension.Viewer->property("Font2D_Enabled").toBool());

    TIpg_i_HistoForm histo;
    EXPECT_EQ(histo.TrackBar1->orientation(), Qt::Vertical);
    EXPECT_EQ(histo.TrackBar1->maximum(), 100);
    EXPECT_EQ(histo.TrackBar1->tickPosition(), QSlider::NoTicks);
    EXPECT_FALSE(histo.Viewer->QOR_DisplayImageInfo);
    EXPECT_FALSE(histo.ipgHistogram->GetDisplayResu());
    EXPECT_FALSE(histo.ipgHistogram->GetRoiHisto());

    TIpg_i_RoiForm roi;
    // Asserted, not just expected, because the item texts below are read by index. The order
    // matters too, since a selected index is turned into a shape.
    ASSERT_EQ(roi.cbShape->count(), 3);
    EXPECT_EQ(roi.cbShape->itemText(0), "Libre");
    EXPECT_EQ(roi.cbShape->itemText(1), "Rectangulaire");
    EXPECT_EQ(roi.cbShape->itemText(2), "Circulaire");
    EXPECT_EQ(roi.cbShape->currentIndex(), 0);
    EXPECT_TRUE(roi.Viewer->QOR_ActivateObjectMenu);

    Tipg_i_substractForm bench;
    EXPECT_EQ(bench.TrackB1->GetTitle(), "Image");
    EXPECT_EQ(bench.TrackB1->GetMax(), 30);
    EXPECT_EQ(bench.TrackB2->GetTitle(), "Masque");
    EXPECT_EQ(bench.TrackB2->GetMax(), 30);
    EXPECT_EQ(bench.TrackB2->GetLimit(), 30);
    // Buttons are fetched by their id in the group; id 0 is the mode selected at the start.
    EXPECT_TRUE(bench.RadioButtons->button(0)->isChecked());
    for (QPushButton* b : {bench.btnHistogram, bench.btnProfile, bench.btnStatistic})
        EXPECT_FALSE(b->isEnabled());
}

// Confirm accepts, cancel and "Fermer" reject.
TEST(NucleformForms, ConfirmAcceptsCancelRejects) {
    struct Case {
        std::function<std::unique_ptr<QDialog>()> make;
        const char* button;
        int result;
    };
    // The subtraction form has one row only, as its table of controls lists a close button but no
    // confirm or cancel.
    const Case cases[] = {{Make<TIpg_i_ExtensionForm>(), "ConfirmButton", QDialog::Accepted},
                          {Make<TIpg_i_ExtensionForm>(), "CancelButton", QDialog::Rejected},
                          {Make<TIpg_i_HistoForm>(), "ConfirmButton", QDialog::Accepted},
                          {Make<TIpg_i_HistoForm>(), "CancelButton", QDialog::Rejected},
                          {Make<TIpg_i_RoiForm>(), "ConfirmButton", QDialog::Accepted},
                          {Make<TIpg_i_RoiForm>(), "CancelButton", QDialog::Rejected},
                          {Make<Tipg_i_substractForm>(), "btnClose", QDialog::Rejected}};
    for (const Case& c : cases) {
        std::unique_ptr<QDialog> form = c.make();
        form->show();
        // QDialog starts with the result 0, which is also Rejected. Setting -1 first means that a
        // cancel button which does nothing is caught.
        form->setResult(-1);
        QTest::mouseClick(form->findChild<QPushButton*>(c.button), Qt::LeftButton);
        EXPECT_EQ(form->result(), c.result) << c.button;
        EXPECT_FALSE(form->isVisible());
    }
}

TEST(NucleformForms, ControlsShowWhatTheyDo) {
    TIpg_i_ExtensionForm extension;
    // Set through the control and not through the form, so the label and Level() are right only if
    // the form follows the control's changes.
    extension.TrackBar->SetValue(37);
    EXPECT_EQ(extension.ValueLabel->text(), "37");
    EXPECT_EQ(extension.Level(), 37);

    TIpg_i_RoiForm roi;
    std::vector<bool> states;
    // Called with true when a selection starts and with false when it ends; the list records the
    // order and the number of calls.
    roi.OnStart = [&](bool s) { states.push_back(s); };
    roi.show();
    QTest::mouseClick(roi.btnStart, Qt::LeftButton);
    EXPECT_EQ(roi.btnStart->text(), "Terminer");
    EXPECT_TRUE(roi.Selecting());
    kestrano::testing::SaveScreen("ipg_i_roi_started", roi);
    // The same button ends the selection, so the second click must bring the first caption back.
    QTest::mouseClick(roi.btnStart, Qt::LeftButton);
    EXPECT_EQ(roi.btnStart->text(), "Démarrer");
    EXPECT_EQ(states, (std::vector<bool>{true, false}));
    // Index 2 is "Circulaire" in the list, so the order of the items and the shape values have to
    // stay in step.
    roi.cbShape->setCurrentIndex(2);
    EXPECT_EQ(roi.SelectedShape(), TIpg_i_RoiForm::Circular);

    TIpg_i_HistoForm histo;
    histo.TrackBar1->setValue(42);
    EXPECT_EQ(histo.Threshold(), 42);

    Tipg_i_substractForm bench;
    // The checks on mode and frames sit inside the callback and would be skipped without a trace
    // if it never ran. The counter proves that it ran, and just once.
    int applied = 0;
    bench.OnApply = [&](Tipg_i_substractForm& f) {
        ++applied;
        EXPECT_EQ(f.CalculationMode(), Tipg_i_substractForm::Sign);
        EXPECT_EQ(f.ImageFrame(), 4);
        EXPECT_EQ(f.MaskFrame(), 12);
    };
    bench.show();
    // Clicks near the left edge, where the indicator is, because a radio button reacts only on its
    // indicator and text and the centre of a wide button can lie beyond them. Id 3 must come back
    // as Sign.
    QTest::mouseClick(bench.RadioButtons->button(3), Qt::LeftButton, {}, QPoint(8, 10));
    // Two different frame numbers, both within the limit of 30, so that image and mask being
    // swapped would show. They are set before the click because the callback reads them from the
    // form at that moment.
    bench.TrackB1->SetValue(4);
    bench.TrackB2->SetValue(12);
    QTest::mouseClick(bench.Button2, Qt::LeftButton);
    EXPECT_EQ(applied, 1);
}

// "Charger": the open dialog as the unit asks it; a file that is no DICOM image says so and keeps
// the viewer empty; a real one is shown in the first viewer.
TEST(NucleformForms, SubtractionBenchLoadsADicomFile) {
    QTemporaryDir dir;
    const QString bad = dir.filePath("bad.dcm");
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // A DICOM file carries the letters DICM after a 128-byte preamble. Here they come first in a
    // text of 19 bytes, so the name and the letters look right but the content cannot be loaded.
    f.write("DICM but not really");
    // Closing flushes the text to disk before the form opens the file by name.
    f.close();
    std::vector<PnlDialogRequest> asked;
    std::string answer = bad.toStdString();
    // Stands in for the open dialog: it records what was asked and accepts at once. The file name
    // is captured by reference, so assigning to answer later changes what the second click
    // receives.
    PnlDialogHandler previous = Pnl_SetDialogHandler([&](const PnlDialogRequest& r, QWidget*) {
        asked.push_back(r);
        PnlDialogAnswer a;
        a.accepted = true;
        a.fileName = answer;
        return a;
    });
    StdRecordingDialogHandler dialogs;
    {
        // The inner scope destroys the form while the dialog handler and the message recorder are
        // still in place.
        Tipg_i_substractForm bench;
        bench.show();
        QTest::mouseClick(bench.Button1, Qt::LeftButton);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].kind, PnlDialogRequest::OpenFile);
        EXPECT_EQ(asked[0].caption, "Ouvrir un fichier DICOM XA");
        EXPECT_EQ(asked[0].filter, "*.dcm|*.dcm");
        ASSERT_EQ(dialogs.messages.size(), 1u);
        EXPECT_EQ(dialogs.messages[0].text, "Problème lors du chargement");
        // After a failed load neither the form nor the viewer may hold an image.
        EXPECT_EQ(bench.LoadedImage(), nullptr);
        EXPECT_EQ(bench.Viewer1->CurrentImage, nullptr);

        const std::filesystem::path ct = std::filesystem::path(KESTRANO_PYDICOM_FILES) / "CT_small.dcm";
        // The sample file is optional: where it is absent, the successful load is not exercised
        // and the test still passes on the first part.
        if (std::filesystem::exists(ct)) {
            answer = ct.string();
            QTest::mouseClick(bench.Button1, Qt::LeftButton);
            // Still the single message from the bad file, so the second load raised none.
            EXPECT_EQ(dialogs.messages.size(), 1u);
            ASSERT_NE(bench.LoadedImage(), nullptr);
            // Compares pointers: the viewer shows the very image the form holds, not a copy of it.
            EXPECT_EQ(bench.Viewer1->CurrentImage, bench.LoadedImage());
            kestrano::testing::SaveScreen("ipg_i_substracttest_loaded", bench);
        }
    }
    Pnl_SetDialogHandler(previous);
}

// F1 opens the help the workstation delivers, through the shared opener.
TEST(NucleformForms, F1OpensTheDeliveredHelp) {
    std::vector<std::vector<std::string>> launched;
    StdDesktopLauncher previous =
        Std_SetDesktopLauncher([&](const std::vector<std::string>& argv, const std::string&) {
            launched.push_back(argv);
            return true;
        });
    StdRecordingDialogHandler dialogs;
    for (int i = 0; i < 2; ++i) {
        // The first pair of parentheses builds the factory and the second runs it. The key goes to
        // the form itself, with no child control named as its target.
        std::unique_ptr<QDialog> form = i == 0 ? Make<TIpg_i_ExtensionForm>()() : Make<TIpg_i_HistoForm>()();
        form->show();
        QTest::keyClick(form.get(), Qt::Key_F1);
    }
    // Put back before the assertions, because a failed ASSERT returns from the test at once and
    // the lambda refers to the local list.
    Std_SetDesktopLauncher(previous);
    // The outcome depends on whether the help file is present on the machine. If it is, two
    // launches are expected, the first with the file as its last argument and no message shown; if
    // not, nothing is launched and each of the two forms reports it once.
    if (QFileInfo(Kes_HelpFile()).isFile()) {
        ASSERT_EQ(launched.size(), 2u);
        EXPECT_EQ(launched[0].back(), Kes_HelpFile().toStdString());
        EXPECT_TRUE(dialogs.messages.empty());
    } else {
        EXPECT_TRUE(launched.empty());
        ASSERT_EQ(dialogs.messages.size(), 2u);
        EXPECT_EQ(dialogs.messages[0].text, "There is no help file");
    }
}

}  // namespace
