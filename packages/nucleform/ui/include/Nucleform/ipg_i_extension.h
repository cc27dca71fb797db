// Threshold by extension: the image in a 2D viewer and a bar choosing the extension's grey level,
// shown beside "Niveau de gris :". The thresholding itself is the client's: it reads the level
// (Level) and the viewer's clicks (OnViewerMouseDown) and shows its result in the viewer.
#pragma once

#include <Panelwerk/viewer2d.h>

#include <QDialog>
#include <functional>

class QLabel;
class QPushButton;
class TTrackB;

namespace ipg_i_extension {
inline constexpr const char* kInformation = "Information";
inline constexpr const char* kMoveCursor = "Déplacer le curseur";
inline constexpr const char* kLevelFormat = "%i";
}  // namespace ipg_i_extension

class TIpg_i_ExtensionForm : public QDialog {
    Q_OBJECT
  public:
    explicit TIpg_i_ExtensionForm(QWidget* owner = nullptr);

    // The bar's level.
    int Level() const;

    TViewer2D* Viewer;
    TTrackB* TrackBar;
    QLabel* GreyLevelLabel;
    QLabel* ValueLabel;
    QPushButton* ConfirmButton;
    QPushButton* CancelButton;

    // Handed the viewer's mouse events as they come (the client's seeds and probes).
    TViewer2D::TMouseEvent OnViewerMouseDown;
    TViewer2D::TMouseMoveEvent OnViewerMouseMove;

  public slots:
    void TrackChange();
    void ConfirmButtonClick();
    void CancelButtonClick();
    // F1 opens the delivered help.
    void FormKeyDown(int key);

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void OnMouseDown(TViewer2D* sender, TMouseButton button, TShiftState shift, int x, int y);
    void ViewerQOR_OnMouseMove(TViewer2D* sender, TShiftState shift, int x, int y);
};
