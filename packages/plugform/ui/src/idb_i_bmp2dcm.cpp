/*
 * Collects and checks the data needed to turn a bitmap into a DICOM image. A click on a modality
 * button goes through ModalityChosen, which also decides whether the page of optional fields can
 * be opened; MoreButtClick keeps what that page returns in modalityFields. The "Valider" button
 * runs CheckFields, which reads the edits in a fixed order into a local record and stops at the
 * first bad one with a message. Only a complete record reaches the member values, and only then
 * does the dialog close as accepted.
 */
#include <Plugform/idb_i_bmp2dcm.h>
#include <Plugform/idb_i_ctinfos.h>
#include <Plugform/idb_i_mrinfos.h>
#include <Plugform/idb_i_nminfos.h>
#include <StdForms/std_dialogs.h>
#include <Tinkerkit/formparts.h>
#include <Tinkerkit/numedit.h>

#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <cmath>
#include <memory>

using namespace idb_i_bmp2dcm;

namespace {

QLineEdit* Edit(QWidget* parent, const char* name, int x, int y, int width) {
    return Tnk::Place(new QLineEdit(parent), name, x, y, width, 21);
}

TNumEdit* NumEdit(QWidget* parent, const char* name, int x, int y, int width) {
    return Tnk::Place(new TNumEdit(parent), name, x, y, width, 21);
}

void Star(QWidget* parent, int x, int y) {
    // Lowered by the same 3 pixels as the labels, so that the star lines up with the text in the
    // 21-pixel edits.
    QLabel* star = Tnk::Label(parent, "", "*", x, y + 3);
    star->setObjectName("Star");
}

// Returns true when the text is empty or only blanks, after telling the user. Callers chain it
// with ||, so that a single message appears and the later fields are not looked at.
bool Missing(const QString& text, const char* message) {
    if (!text.trimmed().isEmpty()) return false;
    Std_MessageDialog(message, mtInformation, kTitle);
    return true;
}

void Bad(const char* message, const QString& text) {
    Std_MessageDialog(std::string(message) + text.toStdString(), mtError, kErrorTitle);
}

// The whole text must be a number: "12" passes, "12a" and "" do not. On failure v is overwritten
// with 0, so the result must be tested before v is used.
bool Integer(const QString& text, int& v) {
    bool ok = false;
    v = text.trimmed().toInt(&ok);
    return ok;
}

bool Real(const QString& text, double& v) {
    bool ok = false;
    v = text.trimmed().toDouble(&ok);  // "." whatever the locale, as TNumEdit types it
    return ok && std::isfinite(v);
}

// A number the field must hold: the "missing" message when empty (when the unit has one), else
// the "bad" message followed by the text.
bool RealField(const QLineEdit* edit, const char* missing, const char* bad, double& v) {
    // With no "missing" message, an empty field falls through to Real, fails there and gets the
    // "bad" message with nothing behind it.
    if (missing != nullptr && Missing(edit->text(), missing)) return false;
    if (Real(edit->text(), v)) return true;
    Bad(bad, edit->text());
    return false;
}

// Both bounds are included. A number out of range gets the same message as a text that is no
// number.
bool IntegerField(const QLineEdit* edit, const char* bad, int& v, int low, int high) {
    if (Integer(edit->text(), v) && v >= low && v <= high) return true;
    Bad(bad, edit->text());
    return false;
}

}  // namespace

// Builds the whole form at fixed positions. Repeated rows come from tables holding the addresses
// of the member pointers, so each loop both creates a widget and stores it in its member.
// CheckFields reads these members without testing them, so each one must be filled here.
TIdb_I_BmpToDcm::TIdb_I_BmpToDcm(QWidget* owner) : QDialog(owner) {
    Tnk::SetupForm(this, "Importation BMP vers DICOM", 566, 655);
    Tnk::TitlePanel(this, "Importation BMP vers DICOM",
                    "Permet de créer une image à partir d'un format Bitmap");

    QGroupBox* gbImage = Tnk::Group(this, "gbImage", "Image", 8, 56, 240, 150);
    const char* imageCaptions[] = {"Numéro :", "Nom :", "Fabriquant :", "Institution :", "ID Image :"};
    // The captions, these addresses and the object names are matched by index: the three tables
    // must keep the same order and the same length as the loop.
    QLineEdit** imageEdits[] = {&edNumber, &edName, &edManufacturer, &edInstitution, &edImageId};
    const char* imageNames[] = {"edNumber", "edName", "edManufacturer", "edInstitution", "edImageId"};
    for (int i = 0; i < 5; ++i) {
        const int y = 20 + 25 * i;
        Tnk::Label(gbImage, "", imageCaptions[i], 10, y + 3)->setObjectName(QString(imageNames[i]) + "Label");
        *imageEdits[i] = Edit(gbImage, imageNames[i], 90, y, 134);
        Star(gbImage, 228, y);
    }

    QGroupBox* gbModality = Tnk::Group(this, "gbModality", "Modalité", 254, 56, 304, 200);
    // Buttons, codes and handlers are matched by index. Moving an entry in one table alone would
    // make a button report another modality than the one it shows.
    QRadioButton** radios[] = {&CTRadio, &NMRadio, &MRRadio, &PTRadio,
                               &XARadio, &CRRadio, &USRadio, &RTRadio};
    const char* codes[] = {"CT", "NM", "MR", "PT", "XA", "CR", "US", "RT"};
    void (TIdb_I_BmpToDcm::*handlers[])() = {&TIdb_I_BmpToDcm::CTRadioClick, &TIdb_I_BmpToDcm::NMRadioClick,
                                             &TIdb_I_BmpToDcm::MRRadioClick, &TIdb_I_BmpToDcm::PTRadioClick,
                                             &TIdb_I_BmpToDcm::XARadioClick, &TIdb_I_BmpToDcm::CRRadioClick,
                                             &TIdb_I_BmpToDcm::USRadioClick, &TIdb_I_BmpToDcm::RTRadioClick};
    for (int i = 0; i < 8; ++i) {
        // Four buttons to a row: i = 5 ("CR") falls in column 1 of row 1, at x = 10 + 72 = 82 and
        // y = 18 + 22 = 40.
        auto* radio = Tnk::Place(new QRadioButton(codes[i], gbModality), "", 10 + 72 * (i % 4),
                                 18 + 22 * (i / 4), 60, 20);
        radio->setObjectName(QString(codes[i]) + "Radio");
        *radios[i] = radio;
        connect(radio, &QRadioButton::clicked, this, handlers[i]);
    }
    // A disabled button sends no clicked signal, so while these four stay disabled the user can
    // only choose CT, NM, MR or US.
    for (QRadioButton* r : {PTRadio, XARadio, CRRadio, RTRadio}) r->setEnabled(false);
    struct Row {
        const char* caption;
        TNumEdit** edits[3];
        const char* names[3];
    };
    // Up to three edits to a row; a nullptr ends the row early, as for the single spacing edit.
    // The loop below stops at the first one, so there can be no gap in the middle.
    const Row rows[] = {{"Position Image :",
                         {&edPositionX, &edPositionY, &edPositionZ},
                         {"edPositionX", "edPositionY", "edPositionZ"}},
                        {"Direction Ligne :", {&edRowX, &edRowY, &edRowZ}, {"edRowX", "edRowY", "edRowZ"}},
                        {"Direction Colonne :",
                         {&edColumnX, &edColumnY, &edColumnZ},
                         {"edColumnX", "edColumnY", "edColumnZ"}},
                        {"Espace coupe :", {&edSpacing, nullptr, nullptr}, {"edSpacing", nullptr, nullptr}}};
    // Rows are 30 pixels apart and edits 60: the Z edit of the second row (r = 1, k = 2) lands at
    // x = 240, y = 98.
    for (int r = 0; r < 4; ++r) {
        const int y = 68 + 30 * r;
        Tnk::Label(gbModality, "", rows[r].caption, 10, y + 3)
            ->setObjectName(QString("RowLabel%1").arg(r + 1));
        for (int k = 0; k < 3 && rows[r].edits[k] != nullptr; ++k)
            *rows[r].edits[k] = NumEdit(gbModality, rows[r].names[k], 120 + 60 * k, y, 56);
        Star(gbModality, 297, y);
    }

    QGroupBox* gbPixel = Tnk::Group(this, "gbPixel", "Taille du Pixel", 8, 212, 240, 52);
    Tnk::Label(gbPixel, "edPixelRowLabel", "Ligne :", 10, 23);
    edPixelRow = NumEdit(gbPixel, "edPixelRow", 56, 20, 60);
    Tnk::Label(gbPixel, "edPixelColumnLabel", "Colonne :", 122, 23);
    edPixelColumn = NumEdit(gbPixel, "edPixelColumn", 176, 20, 58);

    QGroupBox* gbAcquisition = Tnk::Group(this, "gbAcquisition", "Acquisition", 8, 270, 240, 100);
    Tnk::Label(gbAcquisition, "edAcqNumberLabel", "Numéro :", 10, 23);
    edAcqNumber = Edit(gbAcquisition, "edAcqNumber", 90, 20, 60);
    Tnk::Label(gbAcquisition, "DateLabel", "Date :", 10, 48);
    edDay = Edit(gbAcquisition, "edDay", 90, 45, 30);
    edMonth = Edit(gbAcquisition, "edMonth", 126, 45, 30);
    edYear = Edit(gbAcquisition, "edYear", 162, 45, 44);
    Tnk::Label(gbAcquisition, "TimeLabel", "Heure :", 10, 73);
    edHours = Edit(gbAcquisition, "edHours", 90, 70, 30);
    edMinutes = Edit(gbAcquisition, "edMinutes", 126, 70, 30);
    edSeconds = Edit(gbAcquisition, "edSeconds", 162, 70, 30);

    QGroupBox* gbMisc = Tnk::Group(this, "gbMisc", "Divers", 254, 262, 304, 76);
    Tnk::Label(gbMisc, "edSeriesLabel", "Série :", 10, 23);
    edSeries = Edit(gbMisc, "edSeries", 70, 20, 220);
    Star(gbMisc, 295, 20);
    Tnk::Label(gbMisc, "edStudyLabel", "Study :", 10, 48);
    edStudy = Edit(gbMisc, "edStudy", 70, 45, 220);
    Star(gbMisc, 295, 45);
    MoreButt = Tnk::Button(this, "MoreButt", "Informations facultatives sur la modalité", 254, 345, 304, 25);
    // Enabled by ModalityChosen once a modality that has such a page is picked.
    MoreButt->setEnabled(false);
    connect(MoreButt, &QPushButton::clicked, this, &TIdb_I_BmpToDcm::MoreButtClick);

    QGroupBox* gbPatient = Tnk::Group(this, "gbPatient", "Patient", 8, 378, 550, 112);
    Tnk::Label(gbPatient, "edPatientIdLabel", "ID :", 10, 23);
    edPatientId = Edit(gbPatient, "edPatientId", 90, 20, 160);
    Star(gbPatient, 255, 20);
    Tnk::Label(gbPatient, "edPatientNameLabel", "Nom :", 10, 48);
    edPatientName = Edit(gbPatient, "edPatientName", 90, 45, 160);
    Star(gbPatient, 255, 45);
    Tnk::Label(gbPatient, "edPatientFirstNameLabel", "Prenom :", 10, 73);
    edPatientFirstName = Edit(gbPatient, "edPatientFirstName", 90, 70, 160);
    Star(gbPatient, 255, 70);
    Tnk::Label(gbPatient, "BirthLabel", "Naissance :", 286, 23);
    edBirthDay = Edit(gbPatient, "edBirthDay", 366, 20, 30);
    edBirthMonth = Edit(gbPatient, "edBirthMonth", 402, 20, 30);
    edBirthYear = Edit(gbPatient, "edBirthYear", 438, 20, 44);
    Star(gbPatient, 487, 20);
    Tnk::Label(gbPatient, "cbSexLabel", "Sexe :", 286, 48);
    cbSex = Tnk::Place(new QComboBox(gbPatient), "cbSex", 366, 45, 116, 22);
    // CheckFields turns the index of the chosen item into a code through its sexes table, so the
    // order here and there must stay the same.
    cbSex->addItems({kSexOther, kSexMale, kSexFemale});
    cbSex->setCurrentIndex(-1);  // chosen by the user, never assumed
    Star(gbPatient, 487, 45);

    LegendLabel = Tnk::Label(this, "LegendLabel", "* : champs obligatoires", 12, 500);

    QGroupBox* gbConfirm = Tnk::ConfirmBox(this, 605, 50);
    ConfButt = Tnk::Button(gbConfirm, "ConfButt", "Valider", 398, 14, 75);
    QuiButt = Tnk::Button(gbConfirm, "QuiButt", "Annuler", 482, 14, 75);
    connect(ConfButt, &QPushButton::clicked, this, &TIdb_I_BmpToDcm::ConfButtClick);
    connect(QuiButt, &QPushButton::clicked, this, &TIdb_I_BmpToDcm::QuiButtClick);
}

// The old modality is compared before it is replaced. Clicking the current one again therefore
// keeps the optional values, while going from CT to MR drops them: the lists are read by position,
// and position 0 is a thickness for CT but TR for MR.
void TIdb_I_BmpToDcm::ModalityChosen(const char* code) {
    if (modality != code) modalityFields.clear();  // the optional fields belong to one modality
    modality = code;
    MoreButt->setEnabled(modality == "CT" || modality == "MR" || modality == "NM");
}

void TIdb_I_BmpToDcm::CTRadioClick() {
    ModalityChosen("CT");
}
void TIdb_I_BmpToDcm::NMRadioClick() {
    ModalityChosen("NM");
}
void TIdb_I_BmpToDcm::MRRadioClick() {
    ModalityChosen("MR");
}
void TIdb_I_BmpToDcm::PTRadioClick() {
    ModalityChosen("PT");
}
void TIdb_I_BmpToDcm::XARadioClick() {
    ModalityChosen("XA");
}
void TIdb_I_BmpToDcm::CRRadioClick() {
    ModalityChosen("CR");
}
void TIdb_I_BmpToDcm::USRadioClick() {
    ModalityChosen("US");
}
void TIdb_I_BmpToDcm::RTRadioClick() {
    ModalityChosen("RT");
}

void TIdb_I_BmpToDcm::MoreButtClick() {
    // The form has this dialog as its Qt parent, yet unique_ptr deletes it when the slot ends; a
    // deleted child takes itself off its parent's list, so it is not deleted twice.
    std::unique_ptr<TIdb_i_ModalityFields> form;
    if (modality == "CT")
        form = std::make_unique<TIdb_i_CTFields>(this);
    else if (modality == "MR")
        form = std::make_unique<TIdb_i_MRFields>(this);
    else if (modality == "NM")
        form = std::make_unique<TIdb_i_NMFields>(this);
    else
        return;
    // Accepting replaces the whole list; cancelling keeps the values accepted earlier.
    if (form->exec() == QDialog::Accepted) modalityFields = form->Values();
}

// Works on a local record and copies it to values as the last step, so a refused form never leaves
// values half changed. The checks run one after the other and the first failure returns false
// after its message, so the user corrects one field at a time.
bool TIdb_I_BmpToDcm::CheckFields() {
    TIdb_BmpToDcmValues v;
    // No button is checked at the start, so modality stays empty until one is clicked.
    if (modality.isEmpty()) {
        Std_MessageDialog(kSelectModality, mtInformation, kTitle);
        return false;
    }
    v.modality = modality;
    // Asked for first, because Integer also fails on an empty text and would give the "bad"
    // message instead of the "missing" one.
    if (Missing(edNumber->text(), kNumberMissing)) return false;
    if (!Integer(edNumber->text(), v.number)) {
        Bad(kNumberBad, edNumber->text());
        return false;
    }
    if (Missing(edName->text(), kNameMissing) || Missing(edImageId->text(), kImageIdMissing) ||
        Missing(edManufacturer->text(), kManufacturerMissing) ||
        Missing(edInstitution->text(), kInstitutionMissing))
        return false;
    v.name = edName->text().trimmed();
    v.imageId = edImageId->text().trimmed();
    v.manufacturer = edManufacturer->text().trimmed();
    v.institution = edInstitution->text().trimmed();

    // The chain stops at the first field that fails, so only its message is shown. The Z
    // components of the two directions have no "missing" message and pass nullptr.
    if (!RealField(edPositionX, kPositionXMissing, kPositionXBad, v.position[0]) ||
        !RealField(edPositionY, kPositionYMissing, kPositionYBad, v.position[1]) ||
        !RealField(edPositionZ, kPositionZMissing, kPositionZBad, v.position[2]) ||
        !RealField(edRowX, kRowXMissing, kRowXBad, v.rowDirection[0]) ||
        !RealField(edRowY, kRowYMissing, kRowYBad, v.rowDirection[1]) ||
        !RealField(edRowZ, nullptr, kRowZBad, v.rowDirection[2]) ||
        !RealField(edColumnX, kColumnXMissing, kColumnXBad, v.columnDirection[0]) ||
        !RealField(edColumnY, kColumnYMissing, kColumnYBad, v.columnDirection[1]) ||
        !RealField(edColumnZ, nullptr, kColumnZBad, v.columnDirection[2]))
        return false;
    // Two directions of no length give no plane: asked for like missing ones.
    const auto norm = [](const std::array<double, 3>& a) {
        return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    };
    // The lengths serve only these checks; the directions are stored as typed, without being
    // scaled to length 1.
    const double rowNorm = norm(v.rowDirection), columnNorm = norm(v.columnDirection);
    // Must come before the cosine, which divides by both norms: a zero length would give NaN, and
    // NaN > 1e-3 is false, so the test for a right angle would pass.
    if (rowNorm == 0) {
        Std_MessageDialog(kRowXMissing, mtInformation, kTitle);
        return false;
    }
    if (columnNorm == 0) {
        Std_MessageDialog(kColumnXMissing, mtInformation, kTitle);
        return false;
    }
    // Dividing by the lengths makes the test depend on the angle alone. Row (2, 0, 0) with column
    // (0, 5, 0) gives 0 and passes; row (1, 0, 0) with column (0.01, 1, 0) gives about 0.01 and is
    // refused.
    const double cosine =
        (v.rowDirection[0] * v.columnDirection[0] + v.rowDirection[1] * v.columnDirection[1] +
         v.rowDirection[2] * v.columnDirection[2]) /
        (rowNorm * columnNorm);
    if (std::fabs(cosine) > 1e-3) {  // typed cosines carry a few decimals
        Std_MessageDialog(kNotOrthogonal, mtError, kErrorTitle);
        return false;
    }
    if (!RealField(edSpacing, kThicknessMissing, kThicknessBad, v.sliceSpacing)) return false;
    // A pixel has a size: zero or less is no size at all.
    if (!Real(edPixelRow->text(), v.pixelSizeRow) || v.pixelSizeRow <= 0) {
        // An empty field, a text that is no number and a size of zero or less all end in this one
        // message.
        Bad(kPixelRowBad, edPixelRow->text());
        return false;
    }
    if (!Real(edPixelColumn->text(), v.pixelSizeColumn) || v.pixelSizeColumn <= 0) {
        Bad(kPixelColumnBad, edPixelColumn->text());
        return false;
    }

    // The acquisition is optional; what is typed of it must hold.
    const int thisYear = QDate::currentDate().year();
    // When left empty, acquisitionNumber keeps the value it has in a new record.
    if (!edAcqNumber->text().trimmed().isEmpty()) {
        int n = 0;
        if (!Integer(edAcqNumber->text(), n)) {
            Bad(kAcquisitionNumberBad, edAcqNumber->text());
            return false;
        }
        v.acquisitionNumber = n;
    }
    // The three texts are joined, so one filled part makes all three required: a day of "12" with
    // no month or year fails on the month.
    if (!(edDay->text() + edMonth->text() + edYear->text()).trimmed().isEmpty()) {
        int d = 0, m = 0, y = 0;
        if (!IntegerField(edDay, kDayBad, d, 1, 31) || !IntegerField(edMonth, kMonthBad, m, 1, 12) ||
            !IntegerField(edYear, kYearBad, y, 1, 9999))
            return false;
        if (y > thisYear) {
            Std_MessageDialog(
                kThisYear + std::to_string(thisYear) + kThisYearYearBad + edYear->text().toStdString(),
                mtError, kErrorTitle);
            return false;
        }
        // Each part is in range by now, but the three may still not form a day: 31/2 passes the
        // limits above and is caught by isValid.
        const QDate date(y, m, d);
        if (!date.isValid()) {
            Std_MessageDialog(kDateInvalid + (edDay->text() + kDateSeparator + edMonth->text() +
                                              kDateSeparator + edYear->text())
                                                 .toStdString(),
                              mtError, kErrorTitle);
            return false;
        }
        v.acquisitionDate = date;
    }
    if (!(edHours->text() + edMinutes->text() + edSeconds->text()).trimmed().isEmpty()) {
        int h = 0, mi = 0, s = 0;
        if (!IntegerField(edHours, kHoursBad, h, 0, 23) || !IntegerField(edMinutes, kMinutesBad, mi, 0, 59) ||
            !IntegerField(edSeconds, kSecondsBad, s, 0, 59))
            return false;
        // Needs no isValid: the limits above already keep each part within what QTime accepts.
        v.acquisitionTime = QTime(h, mi, s);
    }

    // An empty series is refused here too, with the "bad" message, as there is no separate test
    // for a missing one.
    if (!Integer(edSeries->text(), v.series)) {
        Bad(kSeriesBad, edSeries->text());
        return false;
    }
    if (Missing(edStudy->text(), kStudyMissing) || Missing(edPatientId->text(), kPatientIdMissing) ||
        Missing(edPatientName->text(), kPatientNameMissing) ||
        Missing(edPatientFirstName->text(), kPatientFirstNameMissing))
        return false;
    v.study = edStudy->text().trimmed();
    v.patientId = edPatientId->text().trimmed();
    v.patientName = edPatientName->text().trimmed();
    v.patientFirstName = edPatientFirstName->text().trimmed();

    int bd = 0, bm = 0, by = 0;
    // Bad returns nothing, so the comma shows the message first and then makes false the result of
    // the function. Day and month have one message for text that is no number and another for a
    // number out of range.
    if (!Integer(edBirthDay->text(), bd)) return Bad(kBirthDayBad, edBirthDay->text()), false;
    if (bd < 1 || bd > 31) return Bad(kBirthDayRange, edBirthDay->text()), false;
    if (!Integer(edBirthMonth->text(), bm)) return Bad(kBirthMonthBad, edBirthMonth->text()), false;
    if (bm < 1 || bm > 12) return Bad(kBirthMonthRange, edBirthMonth->text()), false;
    // The upper limit is the current year, read once above and shared with the acquisition date.
    if (!Integer(edBirthYear->text(), by) || by < 1 || by > thisYear)
        return Bad(kBirthYearBad, edBirthYear->text()), false;
    v.birthDate = QDate(by, bm, bd);
    // Catches days that do not exist in that month, such as 29/2 in a year that is not a leap
    // year.
    if (!v.birthDate.isValid()) {
        Std_MessageDialog(kDateInvalid + (edBirthDay->text() + kDateSeparator + edBirthMonth->text() +
                                          kDateSeparator + edBirthYear->text())
                                             .toStdString(),
                          mtError, kErrorTitle);
        return false;
    }
    static const char* const sexes[] = {"O", "M", "F"};
    // The index is -1 until the user picks an item; it must be refused before it is used on the
    // table.
    if (cbSex->currentIndex() < 0) {
        Std_MessageDialog(kSexMissing, mtInformation, kTitle);
        return false;
    }
    v.sex = sexes[cbSex->currentIndex()];
    // Empty when no optional page was accepted for this modality, otherwise one entry for each
    // edit of that page, in its order.
    v.modalityFields = modalityFields;
    // Reached only when every check has passed.
    values = v;
    return true;
}

void TIdb_I_BmpToDcm::ConfButtClick() {
    // After a refusal the dialog stays open with the typed texts untouched.
    if (CheckFields()) accept();
}

void TIdb_I_BmpToDcm::QuiButtClick() {
    reject();
}
