// The import and export dialog forms: their layout and texts, the numeric edits, confirm and
// cancel, and a capture of each on the screen.
#include <Plugform/idb_i_acquisition.h>
#include <Plugform/idb_i_bmp2dcm.h>
#include <Plugform/idb_i_bmp2dcmfin.h>
#include <Plugform/idb_i_ctinfos.h>
#include <Plugform/idb_i_export_choose.h>
#include <Plugform/idb_i_mrinfos.h>
#include <Plugform/idb_i_nminfos.h>
#include <Tinkerkit/numedit.h>
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QtTest/QTest>

#include "form_checks.h"
#include "screen_capture.h"

using kestrano::testing::FormCase;

namespace {

// Drives seven dialogs without a user, comparing what they show and return with fixed
// expectations. Factories made by Make, or MakeAcquisition for the form that needs a video source,
// build a fresh dialog for each table row, so no row sees the state another left behind. Forms()
// feeds the layout test, a second table of buttons feeds the closing test, and two tests build one
// form directly to reach its public widgets. The dialogs are widgets, so a QApplication must exist
// before a test runs.
template <class F>
std::function<std::unique_ptr<QDialog>()> Make() {
    return [] { return std::make_unique<F>(); };
}

// Make<TIdb_Acquisition>() would not do here: it passes no source factory, and an empty one makes
// the form use the real capture device. The signature matches what Make returns, so both kinds fit
// the same table slot.
std::unique_ptr<QDialog> MakeAcquisition() {
    // A synthetic camera, so the form shows live video without a device.
    return std::make_unique<TIdb_Acquisition>(nullptr,
                                              [] { return std::make_unique<TVideoTestSource>(320, 240); });
}

// The table is built on the first call and then shared by reference, so the dialogs themselves are
// not created until a test calls make. A child entry with nullptr for its text is one with no
// caption to compare, such as Panel1, which has only its 841 by 600 size.
const std::vector<FormCase>& Forms() {
    static const std::vector<FormCase> forms = {
        {"idb_i_acquisition",
         MakeAcquisition,
         "Acquisition",
         1028,
         698,
         {{"TitlePanel", nullptr, 1028, 50},
          {"NameLabel", "Acquisition"},
          {"gbConfig", "Configurations"},
          {"ButtonSource", "Source"},
          {"ButtonFormat", "Format"},
          {"ButtonDisplay", "Affichage"},
          {"CheckBox1", "Image Couleur"},
          {"gbRecord", "Enregistrements"},
          {"ButtonSaveVideo", "Enregistrer une vidéo"},
          {"ButtonRecordImage", "Capturer une image"},
          {"ButtonCaptureToClipbloard", "Copier dans le presse papier"},
          {"Panel1", nullptr, 841, 600},
          {"btnClose", "OK"}}},
        {"idb_i_bmp2dcm",
         Make<TIdb_I_BmpToDcm>(),
         "Importation BMP vers DICOM",
         566,
         655,
         {{"NameLabel", "Importation BMP vers DICOM"},
          {"SubTitleLabel", "Permet de créer une image à partir d'un format Bitmap"},
          {"gbImage", "Image"},
          {"edNumberLabel", "Numéro :"},
          {"edNameLabel", "Nom :"},
          {"edManufacturerLabel", "Fabriquant :"},
          {"edInstitutionLabel", "Institution :"},
          {"edImageIdLabel", "ID Image :"},
          {"gbModality", "Modalité"},
          {"CTRadio", "CT"},
          {"NMRadio", "NM"},
          {"MRRadio", "MR"},
          {"PTRadio", "PT"},
          {"XARadio", "XA"},
          {"CRRadio", "CR"},
          {"USRadio", "US"},
          {"RTRadio", "RT"},
          {"RowLabel1", "Position Image :"},
          {"RowLabel2", "Direction Ligne :"},
          {"RowLabel3", "Direction Colonne :"},
          {"RowLabel4", "Espace coupe :"},
          {"gbPixel", "Taille du Pixel"},
          {"edPixelRowLabel", "Ligne :"},
          {"edPixelColumnLabel", "Colonne :"},
          {"gbAcquisition", "Acquisition"},
          {"DateLabel", "Date :"},
          {"TimeLabel", "Heure :"},
          {"gbMisc", "Divers"},
          {"edSeriesLabel", "Série :"},
          {"edStudyLabel", "Study :"},
          {"MoreButt", "Informations facultatives sur la modalité"},
          {"gbPatient", "Patient"},
          {"edPatientIdLabel", "ID :"},
          {"edPatientNameLabel", "Nom :"},
          {"edPatientFirstNameLabel", "Prenom :"},
          {"BirthLabel", "Naissance :"},
          {"cbSexLabel", "Sexe :"},
          {"LegendLabel", "* : champs obligatoires"},
          {"ConfButt", "Valider"},
          {"QuiButt", "Annuler"}}},
        {"idb_i_bmp2dcmfin",
         Make<TIdb_I_BmpToDcmFin>(),
         "Récapitulation",
         464,
         435,
         {{"NameLabel", "Récapitulation"},
          {"SubTitleLabel", "Importation BMP vers DICOM"},
          {"gbOrigin", "Origine"},
          {"edImageNameLabel", "Nom de l'image :"},
          {"edOriginPatientNameLabel", "Nom du Patient :"},
          {"edOriginPatientIdLabel", "ID Patient :"},
          {"gbDestination", "Destination"},
          {"edFolderLabel", "Répertoire (ID) :"},
          {"edPatientNameLabel", "Nom du Patient:"},
          {"edPatientFirstNameLabel", "Prénom du Patient :"},
          {"Image1", nullptr, 161, 161},
          {"Viewer", nullptr, 161, 161},
          {"ConfBtt", "Valider"},
          {"AnnulButt", "Annuler"}}},
        {"idb_i_ctinfos",
         Make<TIdb_i_CTFields>(),
         "Informations facultatives pour CT",
         307,
         226,
         {{"NameLabel", "Paramètres Scanner"},
          {"SubTitleLabel", "Importation BMP vers DICOM"},
          {"edThicknessLabel", "Epaisseur"},
          {"edTiltLabel", "Inclinaison"},
          {"edHeightLabel", "Hauteur"},
          {"edTranslationLabel", "Translation"},
          {"ConfButt", "Valider"},
          {"AnnulButt", "Annuler"}}},
        {"idb_i_mrinfos",
         Make<TIdb_i_MRFields>(),
         "Informations faculatatives pour MR",
         362,
         246,
         {{"NameLabel", "Paramètres IRM"},
          {"edTRLabel", "TR"},
          {"edTELabel", "TE"},
          {"edTILabel", "TI"},
          {"edThicknessLabel", "Epaisseur"},
          {"ConfButt", "Valider"},
          {"AnnulButt", "Annuler"}}},
        {"idb_i_nminfos",
         Make<TIdb_i_NMFields>(),
         "Informations faculatatives pour NM",
         419,
         177,
         {{"NameLabel", "Paramètres de Médecine Nucléaire"},
          {"edThicknessLabel", "Epaisseur :"},
          {"edHeightLabel", "Hauteur :"},
          {"ConfButt", "Valider"},
          {"AnnulButt", "Annuler"}}},
        {"idb_i_export_choose",
         Make<TIdb_i_exp_chooser>(),
         "Export",
         347,
         173,
         {{"NameLabel", "Export"},
          {"SubTitleLabel", "Vers quel format exporter?"},
          {"FormatLabel", "Format :"},
          {"BMP", "BMP"},
          {"JPG", "JPEG"},
          {"OkButt", "Valider"},
          {"CanButt", "Annuler"},
          {"StatusBar1"}}},
    };
    return forms;
}

TEST(PlugformForms, LayoutNamesAndTexts) {
    for (const FormCase& c : Forms()) {
        // The unique_ptr destroys the dialog and its child widgets at the end of each turn, so
        // only one form of the table is alive at a time.
        std::unique_ptr<QDialog> form = c.make();
        const QImage shot = kestrano::testing::CheckShownForm(*form, c);
        // Every numeric edit starts at "0.00" and offers no context menu.
        for (const TNumEdit* e : form->findChildren<TNumEdit*>()) {
            // A form without numeric edits, such as the export choice, gives an empty list and
            // passes here; the object name in the message tells which edit failed.
            EXPECT_EQ(e->text(), "0.00") << e->objectName().toStdString();
            EXPECT_EQ(e->contextMenuPolicy(), Qt::NoContextMenu);
        }
    }
}

TEST(PlugformForms, ImportFormControls) {
    TIdb_I_BmpToDcm form;
    // Three edits each for position, row direction and column direction make 9; the slice spacing
    // and the two pixel sizes bring it to 12.
    EXPECT_EQ(form.findChildren<TNumEdit*>().size(), 12u);
    for (QRadioButton* r : {form.PTRadio, form.XARadio, form.CRRadio, form.RTRadio})
        EXPECT_FALSE(r->isEnabled());
    // These four are the modalities that TIdb_BmpToDcmValues::modality can name. Enabling another
    // radio means extending that record's contract as well as this test.
    for (QRadioButton* r : {form.CTRadio, form.NMRadio, form.MRRadio, form.USRadio})
        EXPECT_TRUE(r->isEnabled());
    // The count is asserted, not just expected, because the item texts below make sense only if
    // all three items exist.
    ASSERT_EQ(form.cbSex->count(), 3);
    EXPECT_EQ(form.cbSex->itemText(0), "Autre");
    EXPECT_EQ(form.cbSex->itemText(1), "Homme");
    EXPECT_EQ(form.cbSex->itemText(2), "Femme");
    // -1 is Qt's "no selection". A combo box selects its first item when it is filled from empty,
    // so the form has to clear the index afterwards, or "Autre" would look like the user's choice.
    EXPECT_EQ(form.cbSex->currentIndex(), -1);
    // Sixteen mandatory fields, each marked.
    int stars = 0;
    // Several labels share the object name "Star", so findChildren returns them all. The
    // comparison adds 1 for a label reading "*" and 0 for another text, so both a missing label
    // and a changed one lower the sum.
    for (const QLabel* l : form.findChildren<QLabel*>("Star")) stars += l->text() == "*";
    EXPECT_EQ(stars, 16);
    // Nothing invented: no field starts with the old unit's values.
    for (const QLineEdit* e : form.findChildren<QLineEdit*>()) {
        // These literals are separate from the kOld constants in the form's header, so a change
        // there does not alter the test. A prefix is compared, so "1,005" would fail too, while an
        // empty field passes.
        for (const char* old : {"Pelmor", "KORV-DENE", "1,00"})
            EXPECT_FALSE(e->text().startsWith(old)) << e->objectName().toStdString();
    }
}

// Confirm accepts, cancel and "OK" of the acquisition close; "Valider" of the import and of the
// export choice are checked in their own tests.
TEST(PlugformForms, ConfirmAcceptsCancelRejects) {
    struct Case {
        std::function<std::unique_ptr<QDialog>()> make;
        const char* button;
        int result;
    };
    // Each row names a button by its object name and gives the result code its click must leave.
    // Forms with both a confirm and a cancel row are built twice, since the first click closes the
    // dialog.
    const Case cases[] = {{MakeAcquisition, "btnClose", QDialog::Accepted},
                          {Make<TIdb_I_BmpToDcm>(), "QuiButt", QDialog::Rejected},
                          {Make<TIdb_I_BmpToDcmFin>(), "ConfBtt", QDialog::Accepted},
                          {Make<TIdb_I_BmpToDcmFin>(), "AnnulButt", QDialog::Rejected},
                          {Make<TIdb_i_CTFields>(), "ConfButt", QDialog::Accepted},
                          {Make<TIdb_i_MRFields>(), "AnnulButt", QDialog::Rejected},
                          {Make<TIdb_i_NMFields>(), "ConfButt", QDialog::Accepted},
                          {Make<TIdb_i_exp_chooser>(), "CanButt", QDialog::Rejected}};
    for (const Case& c : cases) {
        std::unique_ptr<QDialog> form = c.make();
        form->show();
        // -1 is neither Accepted (1) nor Rejected (0), so the code read below must come from the
        // click. A leftover 0 would otherwise make a dead cancel button look right.
        form->setResult(-1);
        // The spelling must match the form's own: the summary has "ConfBtt", the modality forms
        // "ConfButt". findChild returns null for an unknown name, and mouseClick needs a real
        // widget.
        QTest::mouseClick(form->findChild<QPushButton*>(c.button), Qt::LeftButton);
        EXPECT_EQ(form->result(), c.result) << form->windowTitle().toStdString() << " " << c.button;
        // The dialog is hidden by now but still owned by form, so it must not delete itself on
        // closing: this line and the unique_ptr still use it.
        EXPECT_FALSE(form->isVisible());
    }
}

// The optional fields hand back what was typed, "." decimals, nothing for an empty field.
TEST(PlugformForms, ModalityFieldsReadBack) {
    TIdb_i_MRFields mr;
    mr.show();
    // The edit starts at "0.00", and keyClicks types into the text already there, so it is emptied
    // first to leave just "2500".
    mr.Edits[0]->setText("");
    QTest::keyClicks(mr.Edits[0], "2500");
    mr.Edits[1]->clear();
    QTest::keyClicks(mr.Edits[1], ".5");
    mr.Edits[2]->clear();
    // Edits[3] is visited and left without typing, so its "0.00" must survive the tidying, while
    // focus ends on the emptied Edits[2].
    mr.Edits[3]->setFocus();
    mr.Edits[2]->setFocus();  // leaving an edit tidies it
    const auto v = mr.Values();
    ASSERT_EQ(v.size(), 4u);
    // Exact comparison is sound because 2500, 0.5 and 0 have exact binary forms; a typed 0.1 would
    // depend on the same rounding on both sides.
    EXPECT_EQ(v[0], 2500.0);
    EXPECT_EQ(v[1], 0.5);
    // An emptied edit gives no value, while the untouched "0.00" of Edits[3] gives a real 0.0;
    // callers rely on that difference to tell "not given" from zero.
    EXPECT_FALSE(v[2].has_value());
    EXPECT_EQ(v[3], 0.0);
}

}  // namespace
