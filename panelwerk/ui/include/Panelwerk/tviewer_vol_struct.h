// The volume slice viewer: a volume shown slice by slice in a square 2D viewer, with a vertical
// slice bar beside it and, below, an "Alpha" row (blending with a second volume resliced onto the
// same slices) and three window rows "Maximum", "Center", "Minimum" (bar and number edit each).
//
// Conventions:
// - The component owns the slices it makes (and their displays) from SetVol until the next
//   successful SetVol or its destruction; it neither keeps nor owns the volumes it is given.
// - The window handlers act only while their bar or its edit has the keyboard focus; positions the
//   program sets only rewrite the edit, so they never start a chain of changes. An edit confirmed
//   with Enter acts like a move of its bar.
// - Geometry: the control is side + 21 wide and side + P high, P = 114 with both kinds of row, 83
//   with the window rows only, 21 with the alpha row only, 0 with neither; the viewer stays square.
// - No message is shown by the component; refusals come back as results.
//
// Children, found by objectName: "ViewerPanel", "SlicePanel", "BottomPanel", "Viewer", "SliceBar",
// "AlphaBar", "MaximumBar", "CenterBar", "MinimumBar", "AlphaLabel", "MaximumLabel",
// "CenterLabel", "MinimumLabel", "MaximumEdit", "CenterEdit", "MinimumEdit".
#pragma once

#include <QString>
#include <QWidget>
#include <memory>
#include <vector>

class DCM_STRUCT;
class QLabel;
class QLineEdit;
class QScrollBar;
class TViewer2D;
class VOL_STRUCT;

class TViewer_vol_struct : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool dynamicEnabled READ GetDynamicEnabled WRITE SetDynamicBar)
  public:
    explicit TViewer_vol_struct(QWidget* owner = nullptr);
    ~TViewer_vol_struct() override;

    // Reslices the volume along its own plane and, with a second volume, that volume onto every
    // slice (behind the wait bar "ReconstructFromImage..."), then shows the middle slice (count / 2).
    // False, the previous slices and view kept, for a null volume, a volume the reslicing refuses
    // (a single slice, zero depth) or a fused slice that cannot be made.
    [[nodiscard]] bool SetVol(VOL_STRUCT* volume, VOL_STRUCT* second);
    // Switch the alpha row and the window rows on or off; a row switched on shows and enables the
    // bottom panel again.
    void SetAlphaBar(bool show);
    void SetDynamicBar(bool show);
    bool GetDynamicEnabled() const { return dynamicEnabled; }
    void setDynamicEnabled(bool show) { SetDynamicBar(show); }  // the name uic calls
    // The minimum-bar and maximum-bar positions; -1 without slices or without that bar.
    int getMinImage() const;
    int getMaxImage() const;

    void Display();
    void ModifySize();
    void ReactToResize(QObject* sender);
    // Re-windows the shown slice with the window bars (the fused image keeps its window).
    void RefreshDynamic();

    // Handlers of the children.
    void imagesBarOnChange(QObject* sender);
    void alphaBarOnChange(QObject* sender);
    void maxBarOnChange(QObject* sender);
    void minBarOnChange(QObject* sender);
    void centerBarOnChange(QObject* sender);
    // key: the character typed; only 13 (Enter) acts.
    void EditMaxKeyPress(QObject* sender, char& key);
    void EditMinKeyPress(QObject* sender, char& key);
    void EditCenterKeyPress(QObject* sender, char& key);
    void EditMaxEnter(QObject* sender);
    void EditMinEnter(QObject* sender);
    void EditCenterEnter(QObject* sender);
    void EditMaxExit(QObject* sender);
    void EditMinExit(QObject* sender);
    void EditCenterExit(QObject* sender);

    TViewer2D* GetViewer() const { return Viewer; }
    int GetSide() const { return side; }
    float GetAlpha() const { return alpha; }
    size_t GetNbSlices() const { return images.size(); }
    DCM_STRUCT* GetSlice(size_t k) const { return k < images.size() ? images[k].get() : nullptr; }
    DCM_STRUCT* GetFusedSlice(size_t k) const { return k < fused.size() ? fused[k].get() : nullptr; }

  protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Layout helpers: top, left, height, width.
    void InitializePanel(QWidget* panel, int top, int left, int height, int width);
    void InitializeBar(QScrollBar* bar, int top, int left, int height, int width);
    void InitializeLabel(QLabel* label, const QString& caption, int top, int left, int height, int width);
    void InitializeEdit(QLineEdit* edit, int top, int left, int height, int width);
    static void UpdateSize(QWidget* control, int top, int left, int height, int width);

    QScrollBar* NewBar(const char* name, void (TViewer_vol_struct::*handler)(QObject*));
    QLineEdit* NewEdit(const char* name);
    int RowsHeight() const;  // P of the geometry
    // The slice (and fused image) k in the viewer with the current alphas.
    // displayCurrent: the slice's display already matches its pixels and the bars (TViewer2D::SetImage).
    void ShowSlice(int k, bool displayCurrent = false);
    // The window edits' common handlers.
    void EditKeyPress(QLineEdit* edit, QScrollBar* bar, char& key);
    void EditEnter(QLineEdit* edit);
    void EditExit(QLineEdit* edit, QScrollBar* bar);
    static bool Focused(const QWidget* bar, const QWidget* edit);

    QWidget* ViewerPanel = nullptr;
    QWidget* SlicePanel = nullptr;
    QWidget* BottomPanel = nullptr;
    TViewer2D* Viewer = nullptr;
    QScrollBar* SliceBar = nullptr;
    QScrollBar* AlphaBar = nullptr;
    QScrollBar* MaximumBar = nullptr;
    QScrollBar* MinimumBar = nullptr;
    QScrollBar* CenterBar = nullptr;
    QLabel* AlphaLabel = nullptr;
    QLabel* MaximumLabel = nullptr;
    QLabel* MinimumLabel = nullptr;
    QLabel* CenterLabel = nullptr;
    QLineEdit* MaximumEdit = nullptr;
    QLineEdit* MinimumEdit = nullptr;
    QLineEdit* CenterEdit = nullptr;
    std::vector<std::unique_ptr<DCM_STRUCT>> images;
    std::vector<std::unique_ptr<DCM_STRUCT>> fused;
    bool hasImages = false;  // a SetVol succeeded
    int side = 200;
    int bottomHeight = 114;
    int rowOffset = 31;
    bool alphaRowShown = true;
    bool dynamicEnabled = true;
    float alpha = 0.5f;
    int lastCenter = 50;
    bool resizing = false;
};
