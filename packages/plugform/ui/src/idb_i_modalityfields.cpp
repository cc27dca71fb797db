/*
 * Builds the small pages of optional CT, MR and NM values from a list of names and captions. The
 * derived classes only supply sizes, titles and that list; the base constructor lays out the
 * edits, and Values reads them back in the same order.
 */
#include <Plugform/idb_i_ctinfos.h>
#include <Plugform/idb_i_mrinfos.h>
#include <Plugform/idb_i_nminfos.h>
#include <Tinkerkit/formparts.h>
#include <Tinkerkit/numedit.h>

#include <cmath>

namespace {
std::optional<double> Number(const QString& text) {
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);  // "." whatever the locale
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}
}  // namespace

TIdb_i_ModalityFields::TIdb_i_ModalityFields(QWidget* owner, const QString& caption, int width, int height,
                                             const QString& title, const std::vector<Field>& fields)
    : QDialog(owner) {
    Tnk::SetupForm(this, caption, width, height);
    Tnk::TitlePanel(this, title, "Importation BMP vers DICOM");
    const int confirmTop = height - 46;
    // Two columns of label and edit between the title and the buttons.
    const int rows = int(fields.size() + 1) / 2;
    // Rows are at most 32 pixels apart and move closer when the page is too low: six fields at
    // height 177 give 71 / 3 = 23. The max avoids a division by zero for an empty list.
    const int step = std::min(32, (confirmTop - 60) / std::max(rows, 1));
    for (size_t i = 0; i < fields.size(); ++i) {
        // Even indexes go left, odd ones right, two to a row.
        const int x = (i % 2 == 0) ? 12 : width / 2 + 6;
        const int y = 62 + int(i / 2) * step;
        Tnk::Label(this, "", fields[i].caption, x, y + 3)->setObjectName(QString(fields[i].name) + "Label");
        Edits.push_back(Tnk::Place(new TNumEdit(this), fields[i].name, x + 72, y, 64, 21));
    }
    QGroupBox* gbConfirm = Tnk::ConfirmBox(this, confirmTop, 46);
    ConfButt = Tnk::Button(gbConfirm, "ConfButt", "Valider", width - 170, 12, 75);
    AnnulButt = Tnk::Button(gbConfirm, "AnnulButt", "Annuler", width - 86, 12, 75);
    connect(ConfButt, &QPushButton::clicked, this, &TIdb_i_ModalityFields::ConfButtClick);
    connect(AnnulButt, &QPushButton::clicked, this, &TIdb_i_ModalityFields::AnnulButtClick);
}

std::vector<std::optional<double>> TIdb_i_ModalityFields::Values() const {
    std::vector<std::optional<double>> v;
    // An empty field keeps its place in the list, so an index always means the same edit.
    for (const TNumEdit* e : Edits) v.push_back(Number(e->text()));
    return v;
}

void TIdb_i_ModalityFields::ConfButtClick() {
    // Closes without checking: unreadable text simply comes back from Values as an empty entry.
    accept();
}

void TIdb_i_ModalityFields::AnnulButtClick() {
    reject();
}

// The order of this list fixes the order of Values: the tilt is entry 1.
TIdb_i_CTFields::TIdb_i_CTFields(QWidget* owner)
    : TIdb_i_ModalityFields(owner, "Informations facultatives pour CT", 307, 226, "Paramètres Scanner",
                            {{"edThickness", "Epaisseur"},
                             {"edTilt", "Inclinaison"},
                             {"edHeight", "Hauteur"},
                             {"edTranslation", "Translation"}}) {}

TIdb_i_MRFields::TIdb_i_MRFields(QWidget* owner)
    : TIdb_i_ModalityFields(owner, "Informations faculatatives pour MR", 362, 246, "Paramètres IRM",
                            {{"edTR", "TR"}, {"edTE", "TE"}, {"edTI", "TI"}, {"edThickness", "Epaisseur"}}) {}

TIdb_i_NMFields::TIdb_i_NMFields(QWidget* owner)
    : TIdb_i_ModalityFields(owner, "Informations faculatatives pour NM", 419, 177,
                            "Paramètres de Médecine Nucléaire",
                            {{"edThickness", "Epaisseur :"}, {"edHeight", "Hauteur :"}}) {}
