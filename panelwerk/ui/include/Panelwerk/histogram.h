// THistogram: the grey-level histogram of the image a linked 2D viewer shows (or of the bounding
// box of its region of interest), with a low and a high threshold cursor dragged on the chart or
// typed in two edits. With result display on, a thresholded copy of the image ("Normal",
// "Normal reversed", "Hysterisis" — the last gives the same result as "Normal") is shown in the
// viewer as its half-transparent binary overlay. A pop-up menu exports the histogram as text or
// to a spreadsheet.
//
// The bins are drawn as at most three step areas coloured by the cursors (yellow up to the low
// cursor, blue from the high cursor, red between), the cursors as two bars.
//
// Ownership: the control owns its histogram, its thresholding and the thresholded image; the
// viewer only shows that image, and the control takes it off the viewer before deleting it. It
// never deletes an overlay it did not make. Exports and cursor moves before LoadHistogram do
// nothing.
#pragma once

#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class DCM_STRUCT;
class IPG_GENERIC_PROCESSING;
class IPG_HISTO;
class QAction;
class QAreaSeries;
class QChart;
class QChartView;
class QComboBox;
class QLineEdit;
class QLineSeries;
class QMenu;
class QScatterSeries;
class TViewer2D;

class THistogram : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool QOR_DisplayResu READ GetDisplayResu WRITE SetDisplayResu)
    Q_PROPERTY(bool QOR_RoiHisto READ GetRoiHisto WRITE SetRoiHisto)
  public:
    using TNotifyEvent = std::function<void(QObject* sender)>;
    // button: Qt::MouseButton; shift: the viewer's TShiftState bits.
    using TMouseEvent = std::function<void(QObject* sender, int button, unsigned char shift, int x, int y)>;

    explicit THistogram(QWidget* owner = nullptr);
    ~THistogram() override;

    // Links the viewer (its overlay opacity becomes 0.5) and chooses the image: the region's box
    // with QOR_RoiHisto and a region drawn, else the viewer's current image.
    void SetViewer(TViewer2D* viewer);
    TViewer2D* GetViewer() const;
    // The region image of the viewer's region of interest; the current image without one.
    void SetImage();
    // Computes and draws the histogram, cursors at the data range, and with QOR_DisplayResu the
    // first thresholded overlay.
    void LoadHistogram();
    // Everything again for the viewer's current image or region.
    void ReLoadHistogram();
    void LoadComboBox();
    // Move one cursor, recolour the bins and threshold again (only with QOR_DisplayResu).
    void ChangeMin(int value);
    void ChangeMax(int value);
    void ApplyThreshold();
    // False, nothing changed, for low < the first grey level, high > the last or high <= low.
    bool RefreshCursors(int low, int high);

    int GetLowCursor() const { return LowCursor; }
    int GetHighCursor() const { return HighCursor; }
    void SetLowCursor(int v) { LowCursor = v; }
    void SetHighCursor(int v) { HighCursor = v; }
    int16_t GetSensitivity() const { return Sensitivity; }
    void SetSenstivity(int16_t v) {
        if (v > 0) Sensitivity = v;
    }
    IPG_GENERIC_PROCESSING* GetIpgClassAddress() const { return IpgClass.get(); }
    DCM_STRUCT* GetResu() const { return Resu.get(); }
    IPG_HISTO* GetHisto() const { return Histo.get(); }
    DCM_STRUCT* GetImage() const { return Image; }
    bool GetDisplayResu() const { return DisplayResu; }
    void SetDisplayResu(bool on) { DisplayResu = on; }
    bool GetRoiHisto() const { return RoiHisto; }
    void SetRoiHisto(bool on) { RoiHisto = on; }
    // The writers under the names a form compiled by uic calls.
    void setQOR_DisplayResu(bool on) { SetDisplayResu(on); }
    void setQOR_RoiHisto(bool on) { SetRoiHisto(on); }
    void SetSeriesWidth(int width);
    void Zoom(bool on);
    void NoPanning();
    void SetView3D(bool on);
    // A platform colour red | green << 8 | blue << 16.
    void SetBGColor(int colour);
    void ClearHistoSeries();

    // Chart mouse handlers; x and y in chart pixels. Button: Qt::MouseButton.
    void Series2MouseDown(int button, int x, int y);
    void Chart1MouseMove(int x, int y);
    void Series2MouseUp();
    // Not hooked: an owner may call it.
    void Chart1MouseUp(QObject* sender, int button, unsigned char shift, int x, int y);
    // Edit handlers: key is a Qt key code.
    void MinBoxKeyDown(int key);
    void MaxBoxKeyDown(int key);
    void MinBoxDblClick();
    void MaxBoxDblClick();
    void ThresholdChange();
    void ItemExportToNotePad();
    void ItemExportToExcel();

    // The text export's lines: the title and one line per bin.
    std::vector<std::string> HistogramLines() const;
    // Grey level under chart pixel x (truncated toward zero).
    int GreyLevelAt(int x) const;
    // Chart pixel of grey level g at count c (for tests and owners placing things on the chart).
    QPoint ChartPosition(double g, double c) const;
    // Colour of bin i now: 0 yellow (low), 1 red (between), 2 blue (high).
    int BinColour(int bin) const;

    TNotifyEvent QOR_OnDblClick;
    TNotifyEvent QOR_OnClick;
    TMouseEvent QOR_OnMouseUp;
    TNotifyEvent QOR_OnChange;

    QLineEdit* MinBox;
    QLineEdit* MaxBox;
    QComboBox* ThresholdList;
    // The bins by colour: yellow, red, blue step areas.
    std::array<QAreaSeries*, 3> HistoSeries{};
    QAreaSeries* MinSeries = nullptr;
    QAreaSeries* MaxSeries = nullptr;
    QMenu* PopupMenu;
    QAction* ItemNotePad;
    QAction* ItemExcel;
    QChartView* Chart;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    void ReactToResize();
    void CreateSeries();
    void DeleteSeries();
    // Takes the thresholded image off the viewer (when it shows it) and deletes it.
    void ReleaseResu();
    // The three areas, each redrawn only when its bins or the chart's scale changed (force: all).
    // Where a pixel of the plot spans several bins, one step per pixel column takes their
    // largest count: the same picture with a few points.
    void DrawBins(bool force = false);
    void DrawCursor(bool low, int value);
    void TypedCursor(bool low, bool doubleClick);

    bool DisplayResu = false;
    bool RoiHisto = true;
    bool DraggingLow = false;
    bool DraggingHigh = false;
    int16_t Sensitivity = 60;
    QPointer<TViewer2D> Viewer;
    DCM_STRUCT* Image = nullptr;
    std::unique_ptr<DCM_STRUCT> RegionImage;  // the region image the control built
    std::unique_ptr<IPG_HISTO> Histo;
    int LowCursor = 0;
    int HighCursor = 0;
    std::unique_ptr<DCM_STRUCT> Resu;
    std::unique_ptr<IPG_GENERIC_PROCESSING> IpgClass;

    std::vector<int> counts;  // the bins' counts, from the first grey level
    int firstGrey = 0;
    std::array<std::array<int, 3>, 3> drawn{};  // first bin, end bin and group size each area holds
    int yellowEnd = 0;                          // bins [0, yellowEnd) are yellow
    int blueStart = 0;                          // bins [blueStart, n) are blue
    double cursorWidth = 1.0;
    std::array<QScatterSeries*, 2> cursorMarks{};
};
