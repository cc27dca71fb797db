// The three pages of optional modality fields of the bitmap import (CT, MR, NM): a few numeric
// edits with "Valider" and "Annuler". The values are read back through Values().
#pragma once

#include <QDialog>
#include <QString>
#include <optional>
#include <vector>

class QPushButton;
class TNumEdit;

class TIdb_i_ModalityFields : public QDialog {
    Q_OBJECT
  public:
    // Each value as typed ("." decimals); empty when the field holds no number.
    std::vector<std::optional<double>> Values() const;
    // The numeric edits in their order on the form.
    std::vector<TNumEdit*> Edits;
    QPushButton* ConfButt;
    QPushButton* AnnulButt;

  public slots:
    void ConfButtClick();
    void AnnulButtClick();

  protected:
    struct Field {
        const char* name;
        const char* caption;
    };
    TIdb_i_ModalityFields(QWidget* owner, const QString& caption, int width, int height, const QString& title,
                          const std::vector<Field>& fields);
};
