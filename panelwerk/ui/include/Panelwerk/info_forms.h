// Two small modal forms of the 2D viewer.
//
// TDCM_I_INFORMATION lists the header of one image in three two-column grids ("Common fields",
// "Image fields", "Modality fields") from DCM_STRUCT::HeaderToString; a list with an odd number of
// texts loses its last one. The caller deletes the form once, after ShowInformation returns (closing
// it does not delete it).
//
// TObj_i_ObjectParameters edits the style of one drawn object (name, visibility, outline type,
// stipple, width and colour, glyph type, size and colour) on a working copy and writes it back only
// on "Valider"; "Annuler" leaves the object as it was. An object whose AccessLevel (OBJ_OBJECT
// control) is neither 4 nor 5 shows every control disabled. The colour dialogs go through
// Pnl_AskDialog.
#pragma once

#include <QDialog>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class DCM_STRUCT;
class OBJ_OBJECT;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLineEdit;
class QPushButton;
class TSelectionGrid;

class TDCM_I_INFORMATION : public QDialog {
    Q_OBJECT
  public:
    explicit TDCM_I_INFORMATION(QWidget* owner = nullptr);

    // Fills the three grids from the image (nothing for a null image), then shows the form modally.
    void ShowInformation(DCM_STRUCT* const& image);
    // The filling alone.
    void Fill(const DCM_STRUCT* image);
    // One grid from alternating label and value texts: size / 2 rows, titles "Property", "Value".
    static void FillGrid(TSelectionGrid& grid, const std::vector<std::string>& texts);
    // A two-column grid filling the group box.
    static TSelectionGrid* GridIn(QGroupBox* box, const char* name);

    TSelectionGrid* SelectionGrid1;
    TSelectionGrid* SelectionGrid2;
    TSelectionGrid* SelectionGrid3;
};

class TObj_i_ObjectParameters : public QDialog {
    Q_OBJECT
  public:
    explicit TObj_i_ObjectParameters(QWidget* owner = nullptr);
    ~TObj_i_ObjectParameters() override;

    // Edits the object (nothing for null) and returns when the dialog closes.
    void EditObject(OBJ_OBJECT* object);

  private:
    void Obj_ConfirmClick();
    bool eventFilter(QObject* watched, QEvent* event) override;
    void ShowColour(QFrame* shape, int32_t packed);

    OBJ_OBJECT* edited = nullptr;
    std::unique_ptr<OBJ_OBJECT> work;
    QLineEdit* Obj_Edit;
    QCheckBox* Obj_VisibleCheckBox;
    QComboBox* Obj_LineTypeComboBox;
    QComboBox* Obj_LineStyleComboBox;
    QComboBox* Obj_LineWidthComboBox;
    QFrame* Obj_LineShape;
    QComboBox* Obj_ElementTypeComboBox;
    QComboBox* Obj_ElementWidthComboBox;
    QFrame* Obj_ElementShape;
    QPushButton* Obj_Confirm;
    QPushButton* Obj_Cancel;
};
