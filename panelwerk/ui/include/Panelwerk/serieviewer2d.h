// The series viewer: a 2D viewer with its toolbar on the left and a track bar over the viewer that
// picks which image of a series is shown. The host hands the series over; the component owns the
// images from then on and deletes them with itself.
#pragma once

#include <Panelwerk/viewer2d.h>
#include <Panelwerk/viewer2d_toolbar.h>

#include <QFrame>
#include <functional>
#include <memory>
#include <vector>

class QSlider;

// Published settings: their names are known to Qt, so a form stores them.
namespace SerieViewer2DEnums {
Q_NAMESPACE
enum SizeButtonType { Normal = 0, Small = 1 };
Q_ENUM_NS(SizeButtonType)
// Where the track bar sits in the viewer; any other value hides it.
enum TAlign { alNone = 0, alTop, alBottom, alLeft, alRight, alClient, alCustom };
Q_ENUM_NS(TAlign)
}  // namespace SerieViewer2DEnums
using SerieViewer2DEnums::alBottom;
using SerieViewer2DEnums::alClient;
using SerieViewer2DEnums::alCustom;
using SerieViewer2DEnums::alLeft;
using SerieViewer2DEnums::alNone;
using SerieViewer2DEnums::alRight;
using SerieViewer2DEnums::alTop;
using SerieViewer2DEnums::Normal;
using SerieViewer2DEnums::SizeButtonType;
using SerieViewer2DEnums::Small;
using SerieViewer2DEnums::TAlign;

class TSerieViewer2D : public QFrame {
    Q_OBJECT
    Q_PROPERTY(SerieViewer2DEnums::TAlign TrackBarAlign READ getTrackBarAlign WRITE setTrackBarAlign)
    Q_PROPERTY(int Viewer2DSize READ getViewer2DSize WRITE setViewer2DSize)
    Q_PROPERTY(SerieViewer2DEnums::SizeButtonType ButtonSize READ getButtonSizeType WRITE setButtonSize)
  public:
    explicit TSerieViewer2D(QWidget* owner = nullptr);
    ~TSerieViewer2D() override;

    // Takes the images (each pointer at most once is owned; a pointer may appear twice in the
    // order shown). An empty list changes nothing. Images of the previous list that the new one
    // does not hold are deleted, each once, after the viewer has let go of them. The track bar runs
    // 1 .. count at 1 and the first image is shown.
    void SetListImages(const std::vector<DCM_STRUCT*>& images);
    // The track bar's change: shows image position - 1. A position without image is reported
    // ("List index out of bounds (n)", caption "Error") and leaves the viewer without image.
    void NavigationChange();
    void InitTrackbar(int minimum, int maximum, int position);

    TAlign getTrackBarAlign() const { return trackBarAlign; }
    void setTrackBarAlign(TAlign value);
    short getViewer2DSize() const;
    // The viewer becomes v x v; the component follows the change of size (width by the difference,
    // height v), except on the first call when v equals the viewer's width at construction.
    void setViewer2DSize(short v);
    short getViewer2DWidth() const;
    short getViewer2DHeight() const;
    SizeButtonType2 getButtonSize() const { return buttonSize; }
    // Applies the size to the toolbar and moves the viewer to the toolbar's right edge.
    void setButtonSize(SizeButtonType2 value);
    void setButtonSize(SizeButtonType value) { setButtonSize(value == Small ? Small2 : Default); }
    SizeButtonType getButtonSizeType() const { return buttonSize == Small2 ? Small : Normal; }

    TViewer2D* GetViewer() const { return viewer; }
    TViewer2DToolbar* GetToolbar() const { return toolbar; }
    QSlider* GetTrackBar() const { return trackBar; }
    DCM_STRUCT* GetCurrentImage() const { return viewer->CurrentImage; }
    const std::vector<DCM_STRUCT*>& GetListImages() const { return listImages; }

    // The viewer's presses and releases, raised with this component as sender and the point in its
    // coordinates.
    using TMouseEvent =
        std::function<void(TSerieViewer2D* sender, TMouseButton button, TShiftState shift, int x, int y)>;
    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseUp;
    void Viewer2DMouseDown(TViewer2D* sender, TMouseButton button, TShiftState shift, int x, int y);
    void Viewer2DMouseUp(TViewer2D* sender, TMouseButton button, TShiftState shift, int x, int y);

  protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void PlaceTrackBar();

    TViewer2DToolbar* toolbar = nullptr;
    TViewer2D* viewer = nullptr;
    QSlider* trackBar = nullptr;
    TAlign trackBarAlign = alTop;
    SizeButtonType2 buttonSize = Default;
    short constructionWidth = 0;
    short lastSize = 0;
    std::vector<DCM_STRUCT*> listImages;             // in the order shown
    std::vector<std::unique_ptr<DCM_STRUCT>> owned;  // each image once
};
