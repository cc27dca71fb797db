// Import of a bitmap as a DICOM image: the form that asks for the DICOM values the bitmap lacks
// (image, modality and geometry, pixel size, acquisition, series and study, patient). Nothing is
// invented: every mandatory value ("*") is typed by the user, and "Valider" accepts only when each
// field holds and the two directions are orthogonal; the values are then read through Values().
#pragma once

#include <QDate>
#include <QDialog>
#include <QString>
#include <QTime>
#include <array>
#include <optional>
#include <vector>

// Holds the French texts, the result record and the dialog class of the bitmap import. The widgets
// are public pointers that callers and tests reach directly, while the outcome leaves as one
// TIdb_BmpToDcmValues. The chosen modality and its optional fields are kept in private members of
// their own, apart from that record, while the form is being filled in. Widget types are only
// declared here, so code that uses a member must include that widget's header itself.
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class TNumEdit;

namespace idb_i_bmp2dcm {
// The texts in this namespace contain accented letters, so they have to be read as UTF-8, as
// QString does with a const char*; a Latin-1 conversion would garble them.
inline constexpr const char* kOpenTitle = "Importer l'image";
// The part after the bar accepts *.jpeg too, though the visible label names only two patterns.
// QFileDialog expects patterns in parentheses separated by spaces, so this bar and semicolon form
// needs converting before it is used there.
inline constexpr const char* kOpenFilter = "Images Supportées (*.bmp; *.jpg)|*.bmp;*.jpg;*.jpeg";
// The three sex texts are what the combo box shows, in the order Autre, Homme, Femme; the record
// holds a letter instead, "O", "M" or "F".
inline constexpr const char* kSexOther = "Autre";
inline constexpr const char* kSexMale = "Homme";
inline constexpr const char* kSexFemale = "Femme";
// The old unit's pre-filled values; kept only to be sure they are never offered again.
inline constexpr const char* kOldManufacturer = "Pelmor";
inline constexpr const char* kOldInstitution = "KORV-DENE";
// Written with a decimal comma, whereas the numeric edits start at "0.00" and take ".", so it
// cannot be confused with their starting text.
inline constexpr const char* kOldDefaultValue = "1,00";
// The order differs from that of the radio buttons, where CT comes first, so look a code up by its
// text and not by a button's position.
inline constexpr const char* kModalities[] = {"MR", "NM", "CT", "PT", "XA", "CR", "US", "RT"};
inline constexpr const char* kSelectModality = "Veuillez sélectionner une modalité SVP";
inline constexpr const char* kNumberMissing = "Veuillez indiquer le numéro SVP";
// Texts ending in a colon and a space are meant to be completed, for instance with the rejected
// input: "... pour le numéro : 12a". Keep the trailing space when translating.
inline constexpr const char* kNumberBad = "Veuillez taper un nombre entier correct pour le numéro : ";
inline constexpr const char* kAcquisitionNumberBad =
    "Veuillez taper un nombre entier correct pour le numéro d'acquisition : ";
inline constexpr const char* kNameMissing = "Veuillez indiquer le nom SVP";
inline constexpr const char* kImageIdMissing = "Veuillez indiquer l'identifiant de l'image SVP";
inline constexpr const char* kManufacturerMissing = "Veuillez indiquer le fabriquant SVP";
inline constexpr const char* kInstitutionMissing = "Veuillez indiquer l'institution SVP";
inline constexpr const char* kChooseModality = "Veuillez choisir une modalité SVP";
inline constexpr const char* kPositionXMissing = "Veuillez indiquer la position en X";
inline constexpr const char* kPositionXBad = "Veuillez taper un nombre correct  pour la position en X : ";
inline constexpr const char* kPositionYMissing = "Veuillez indiquer la position en Y";
inline constexpr const char* kPositionYBad = "Veuillez taper un nombre correct  pour la position en Y : ";
inline constexpr const char* kPositionZMissing = "Veuillez indiquer la position en Z";
inline constexpr const char* kPositionZBad = "Veuillez taper un nombre correct  pour la position en Z : ";
inline constexpr const char* kRowXMissing = "Veuillez indiquer la direction ligne en X";
inline constexpr const char* kRowXBad = "Veuillez taper un nombre correct  pour la direction ligne en X : ";
inline constexpr const char* kRowYMissing = "Veuillez indiquer la direction ligne en Y";
inline constexpr const char* kRowYBad = "Veuillez taper un nombre correct  pour la direction ligne en Y : ";
inline constexpr const char* kRowZBad = "Veuillez taper un nombre correct  pour la direction ligne en Z : ";
inline constexpr const char* kColumnXMissing = "Veuillez indiquer la direction colonne en X";
inline constexpr const char* kColumnXBad =
    "Veuillez taper un nombre correct  pour la direction colonne en X : ";
inline constexpr const char* kColumnYMissing = "Veuillez indiquer la direction colonne en Y";
inline constexpr const char* kColumnYBad =
    "Veuillez taper un nombre correct  pour la direction colonne en Y : ";
inline constexpr const char* kColumnZBad =
    "Veuillez taper un nombre correct  pour la direction colonne en Z : ";
// Two directions are orthogonal when their dot product is 0: (1, 0, 0) with (0, 1, 0) gives 0, but
// (1, 0, 0) with (0.6, 0.8, 0) gives 0.6.
inline constexpr const char* kNotOrthogonal =
    "Les deux vecteurs de directions ne sont pas orthogonaux entre eux";
inline constexpr const char* kThicknessMissing = "Veuillez indiquer l'epaisseur de coupe";
inline constexpr const char* kThicknessBad = "Veuillez taper un nombre correct  pour l'epaisseur de coupe : ";
inline constexpr const char* kPixelRowBad =
    "Veuillez taper un nombre correct pour la taille du pixel en ligne : ";
inline constexpr const char* kPixelColumnBad =
    "Veuillez taper un nombre correct pour la taille du pixel en colonne : ";
inline constexpr const char* kDayBad = "Veuillez taper un nombre entier correct pour le jour : ";
inline constexpr const char* kMonthBad = "Veuillez taper un nombre entier correct pour le mois : ";
inline constexpr const char* kYearBad = "Veuillez taper un nombre entier correct pour l'année : ";
// Joins with the next text around a year: "Nous sommes en 2020. Veuillez taper un nombre entier
// correct pour l'année : 2031". The full stop therefore belongs to the second part.
inline constexpr const char* kThisYear = "Nous sommes en ";
inline constexpr const char* kThisYearYearBad = ". Veuillez taper un nombre entier correct pour l'année : ";
// A day, month and year can each be in range and still form no date. With kDateSeparator between
// the parts, such a message reads "Cette date est invalide : 31 / 2 / 2021".
inline constexpr const char* kDateInvalid = "Cette date est invalide : ";
inline constexpr const char* kDateSeparator = " / ";
inline constexpr const char* kHoursBad = "Veuillez taper un nombre entier correct pour les heures : ";
inline constexpr const char* kMinutesBad = "Veuillez taper un nombre entier correct pour les minutes : ";
inline constexpr const char* kSecondsBad = "Veuillez taper un nombre entier correct pour les secondes : ";
inline constexpr const char* kSeriesBad = "Veuillez taper un nombre correct pour le numéro de la série : ";
inline constexpr const char* kBirthDayBad =
    "Veuillez taper un nombre entier correct pour le jour de naissance : ";
// Differs from kBirthDayBad by a single word, "entrer" for "taper", so the two can still be told
// apart when a text is compared; the month pair works the same way.
inline constexpr const char* kBirthDayRange =
    "Veuillez entrer un nombre entier correct pour le jour de naissance : ";
inline constexpr const char* kBirthMonthBad =
    "Veuillez taper un nombre entier correct pour le mois de naissance : ";
inline constexpr const char* kBirthMonthRange =
    "Veuillez entrer un nombre entier correct pour le mois de naissance : ";
inline constexpr const char* kBirthYearBad =
    "Veuillez taper un nombre entier correct pour l'année de naissance : ";
inline constexpr const char* kBadFileName = "Nom de fichier incorrect ";
inline constexpr const char* kSpacingCT =
    "L'espace inter-coupe n'est actuellement pas géré avec la modalité CT";
inline constexpr const char* kSpacingNM =
    "L'espace inter-coupe n'est actuellement pas géré avec la modalité NM";
// Mandatory fields the unit had no message for.
inline constexpr const char* kStudyMissing = "Veuillez indiquer l'étude SVP";
inline constexpr const char* kPatientIdMissing = "Veuillez indiquer l'identifiant du patient SVP";
inline constexpr const char* kPatientNameMissing = "Veuillez indiquer le nom du patient SVP";
inline constexpr const char* kPatientFirstNameMissing = "Veuillez indiquer le prénom du patient SVP";
inline constexpr const char* kSexMissing = "Veuillez indiquer le sexe du patient SVP";
inline constexpr const char* kTitle = "Importation Quorvel";
inline constexpr const char* kErrorTitle = "Error";
// Includes its dot, unlike the "bmp" extension of the acquisition form, so it is appended to a
// base name as it stands.
inline constexpr const char* kDcmExtension = ".dcm";
inline constexpr const char* kSecondsFormat = ":00";
inline constexpr const char* kUShortFormat = "%hu";
// When scanning, %i takes the base from the prefix, so "010" reads as 8; when printing it behaves
// as %d. It needs an int, where %hu needs an unsigned short.
inline constexpr const char* kIntFormat = "%i";
}  // namespace idb_i_bmp2dcm

// What the user typed, once "Valider" accepted it. Numbers were typed with ".".
struct TIdb_BmpToDcmValues {
    int number = 0;
    QString name, manufacturer, institution, imageId;
    QString modality;  // "CT", "NM", "MR" or "US"
    // The empty braces zero the arrays; without them a std::array of double would start with
    // indeterminate values.
    std::array<double, 3> position{}, rowDirection{}, columnDirection{};
    double sliceSpacing = 0;
    double pixelSizeRow = 0, pixelSizeColumn = 0;
    // Empty means that the user gave none, which a plain int could not tell from a typed 0.
    std::optional<int> acquisitionNumber;
    std::optional<QDate> acquisitionDate;
    // Midnight, 00:00:00, is a valid time, so absence needs the optional and must not be written
    // as zero.
    std::optional<QTime> acquisitionTime;
    int series = 0;
    QString study;
    QString patientId, patientName, patientFirstName;
    // Starts as a null QDate, for which isValid() is false, until an accepted form fills it.
    QDate birthDate;
    QString sex;  // "O", "M" or "F"
    // The optional modality fields ("Informations facultatives sur la modalité") in the order of
    // their form, empty when not given; none when the form was not confirmed.
    std::vector<std::optional<double>> modalityFields;
};

class TIdb_I_BmpToDcm : public QDialog {
    Q_OBJECT
  public:
    explicit TIdb_I_BmpToDcm(QWidget* owner = nullptr);

    // The accepted values (meaningful after "Valider" accepted the form).
    const TIdb_BmpToDcmValues& Values() const { return values; }
    // Checks every field as "Valider" does: the first fault is shown and false returned.
    [[nodiscard]] bool CheckFields();

    // The widgets are children of the dialog, which deletes them with itself; callers may read or
    // set them but must not delete them or keep the pointers longer.
    QLineEdit *edNumber, *edName, *edManufacturer, *edInstitution, *edImageId;
    QRadioButton *CTRadio, *NMRadio, *MRRadio, *PTRadio, *XARadio, *CRRadio, *USRadio, *RTRadio;
    TNumEdit *edPositionX, *edPositionY, *edPositionZ;
    TNumEdit *edRowX, *edRowY, *edRowZ;
    TNumEdit *edColumnX, *edColumnY, *edColumnZ;
    TNumEdit* edSpacing;
    TNumEdit *edPixelRow, *edPixelColumn;
    // Day, month and year are separate texts, so each needs its own number check before the three
    // are joined and tested as one date.
    QLineEdit *edAcqNumber, *edDay, *edMonth, *edYear, *edHours, *edMinutes, *edSeconds;
    QLineEdit *edSeries, *edStudy;
    QPushButton* MoreButt;
    QLineEdit *edPatientId, *edPatientName, *edPatientFirstName, *edBirthDay, *edBirthMonth, *edBirthYear;
    QComboBox* cbSex;
    QLabel* LegendLabel;
    QPushButton* ConfButt;
    QPushButton* QuiButt;

  public slots:
    void CTRadioClick();
    void NMRadioClick();
    void MRRadioClick();
    // The radio for this modality is disabled, as are those for XA, CR and RT, and a disabled
    // button sends no clicks; the slot can still be called directly.
    void PTRadioClick();
    void XARadioClick();
    void CRRadioClick();
    void USRadioClick();
    void RTRadioClick();
    // Opens the optional fields of the chosen modality (CT, MR, NM).
    void MoreButtClick();
    void ConfButtClick();
    // Ends the dialog with Rejected and hides it, after which Values() has no accepted content to
    // read.
    void QuiButtClick();

  private:
    void ModalityChosen(const char* code);

    QString modality;
    // The entries carry no names, so they mean something only together with the modality whose
    // form produced them: the four numbers of the MR form cannot be read as CT fields.
    std::vector<std::optional<double>> modalityFields;
    // Holds zeros and empty texts until it is filled. Values() returns a reference to this member,
    // so copy the record if it must outlive the dialog.
    TIdb_BmpToDcmValues values;
};
