// Image resizing, saving and export: the dialog "Resample dicom file" (TfrmImageResizing) choosing
// 100, 50, 25 or 12.5 %, the reduced copies made by block means (ImageResizingExecute), their
// saving as numbered DICOM files (SaveResizingExecute), and the picture export of the file behind
// the image on screen (SaveImageAs: BMP, JPEG, PNG).
#pragma once

#include <Kestrano/kesforms.h>
#include <Kestrano/kestools.h>

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class TViewer2D;

class TfrmImageResizing : public QDialog {
    Q_OBJECT
  public:
    explicit TfrmImageResizing(QWidget* owner = nullptr);

    void SetColumns(int columns) { Columns = columns; }
    void SetRows(int rows) { Rows = rows; }
    // The index of the last image: the number of images is index + 1.
    void SetLastImageIndex(int index) { NbOfImages = index + 1; }
    void SetLanguage(const QString& language) { Language = language; }
    void SetConfigFile(const QString& file) { ConfigFile = file; }
    void ShowDialog(bool modal);
    bool IsConfirmed() const { return Confirmed; }
    // The chosen percent: 100, 50, 25 or 12 (100 unless closed by OK).
    int GetPercent() const { return ChosenPercent; }
    int GetImageCount() const { return NbOfImagesToProcess; }

  public slots:
    // Snaps the bar: 75 and more 100, 38 to 74 50, 19 to 37 25, below 19 12; the edit of the
    // smaller side shows its size at that percent. The arrow keys, Page Up and Down, a click on the
    // groove and the wheel go to the next size.
    void tbResizingChange(int position);
    void btnOKClick();
    void btnCancelClick();

  protected:
    void closeEvent(QCloseEvent* event) override;  // FormClose
    bool eventFilter(QObject* watched, QEvent* event) override;

  public:
    QLabel *lbTitle, *lb12, *lb25, *lb50, *lb100, *lbWidth, *lbHeight, *lbZ, *lbXSize, *lbYSize, *lbZSize;
    QSlider* tbResizing;
    QGroupBox* gbValues;
    QLineEdit *edWidth, *edHeight, *edZ;
    QPushButton *btnOK, *btnCancel;

  private:
    int Columns = 0, Rows = 0, NbOfImages = 0;
    int ShownWidth = 0, ShownHeight = 0, NbOfImagesToProcess = 0;
    int Percent = 100;
    int ChosenPercent = 100;
    QString Language;
    bool Confirmed = false;
    QString ConfigFile;
    bool Snapping = false;
    QWidget* SizeScale = nullptr;  // the row of the sizes' labels under the bar
    // Puts each size's label centred under the handle as it stands at that size.
    void PlaceSizeLabels();
};

// What "Resize" takes from the main window.
struct TImageResizingContext {
    QWidget* parent = nullptr;
    QString Language, ConfigFile;
    TViewer2D* viewer = nullptr;  // shows the first copy; may be null
    // The images to reduce: the shown images, during a fusion the first series.
    std::vector<DCM_STRUCT*> images;
    // Runs on the shown dialog before its modal loop (tests).
    std::function<void(TfrmImageResizing&)> onDialogShown;
};

// A copy of each image reduced by the integer factor: block means of factor x factor pixels kept
// as computed, spacings x factor, the first pixel's centre where the block it averages has its
// centre; the copies in one new series ("Resized to 50%") of their sources' study; the first copy's
// display built (the one "Resize" shows); images without pixels give no copy, and one whose file
// held no pixel data is refused with a message saying so, as the save refuses it.
[[nodiscard]] std::unique_ptr<TImageList> Kes_ResizeImages(const std::vector<DCM_STRUCT*>& images,
                                                           int factor);

// ImageResizingExecute: the dialog for the first image's size and the number of images; confirmed,
// a copy of each image reduced by the factor 100 / percent (block means, spacings x factor), the
// viewer shows the first copy, and the copies replace `ResizedImages` (the earlier ones deleted).
// True when new copies were made (the window then enables "Save" and moves its bar to 0).
bool ImageResizingExecute(const TImageResizingContext& context, std::unique_ptr<TImageList>& ResizedImages);

// The folder "Save" writes into: CurrentFolder / "Resample_<columns>_<rows>" of the copies' size.
QString Kes_ResampleFolder(const QString& currentFolder, const DCM_STRUCT& copy);

// SaveResizingExecute: "Save the new dicom file ?"; Yes writes each copy as 00001.dcm, 00002.dcm...
// into Kes_ResampleFolder (made when missing), checking every write: a copy the writer refuses (its
// file cannot be carried whole, a date that is none...) leaves nothing and the others are written.
// Then one box: "File(s) saved to <folder>" (information) with a line for each copy refused (its
// path and the first line of the writer's reason; each whole in the details and the program's log);
// when none was saved, "No file was saved to <folder>" (error, "Error") and a folder made by this
// save is removed. The folder written, or "" when nothing was saved.
QString SaveResizingExecute(const TImageList& ResizedImages, const QString& currentFolder);
// The same without the question.
QString Kes_SaveResizedImages(const TImageList& ResizedImages, const QString& currentFolder);

// SaveImageAs: format 0 BMP, 1 JPEG, 2 PNG (the BMP export's picture) of the DICOM file behind the
// image, written as <folder>/<file name with the format's extension>. chooseFolder asks for the
// folder ("" cancels; by default the system's dialog "Please, select the directory" starting in
// the file's folder). An image with no file behind it (volume slice, raw slice, resized copy) or a
// conversion that fails gives an error message (caption "Error") and no file. The file written,
// or "".
QString SaveImageAs(const DCM_STRUCT* image, short format,
                    const std::function<QString(const QString& start)>& chooseFolder = {});
