/*
 * Shows a series of images one at a time, in a square viewer beside a toolbar, with a slider lying
 * over one edge of the viewer to choose the image. SetListImages takes over the images and their
 * order; slider position p then shows entry p - 1 through NavigationChange. The viewer merely
 * borrows the images, so it has to forget them before any is deleted. Presses and releases in the
 * viewer are passed on to the owner in this component's own coordinates.
 */
#include <Dicom/dcm_struct.h>
#include <Panelwerk/serieviewer2d.h>
#include <StdForms/std_dialogs.h>

#include <QEvent>
#include <QSlider>
#include <algorithm>
#include <string>

TSerieViewer2D::TSerieViewer2D(QWidget* owner) : QFrame(owner) {
    setObjectName("SerieViewer2D");
    resize(width(), 186);
    setFrameShape(QFrame::NoFrame);

    toolbar = new TViewer2DToolbar(this);
    toolbar->resize(toolbar->width(), 400);
    resize(toolbar->width() + 186, height());

    viewer = new TViewer2D(this);
    viewer->setObjectName("Viewer2D");
    viewer->move(toolbar->width(), 0);
    // setViewer2DSize widens the frame by the difference from lastSize, so the viewer's starting
    // width has to be recorded before the first call.
    constructionWidth = static_cast<short>(viewer->width());
    lastSize = constructionWidth;
    setViewer2DSize(400);

    viewer->setEnabled(true);
    viewer->setProperty("Font2D_Enabled", true);
    viewer->SetActivateObjectMenu(false);
    viewer->SetDisplayImageInfo(true);
    viewer->SetDisplayImageMenu(true);
    viewer->SetMode(multiple);
    viewer->QOR_OnMouseDown = [this](TViewer2D* sender, TMouseButton button, TShiftState shift, int x,
                                     int y) { Viewer2DMouseDown(sender, button, shift, x, y); };
    viewer->QOR_OnMouseUp = [this](TViewer2D* sender, TMouseButton button, TShiftState shift, int x, int y) {
        Viewer2DMouseUp(sender, button, shift, x, y);
    };
    toolbar->setViewer2D(viewer);

    trackBar = new QSlider(Qt::Horizontal, viewer);
    trackBar->setObjectName("TrackBar");
    trackBar->setGeometry(1, 1, viewer->width() - 2, 45);
    trackBar->setTickPosition(QSlider::TicksBothSides);
    trackBar->setTickInterval(0);
    // The range is set before the signal is connected: raising the minimum moves a new slider from
    // 0 to 1, and NavigationChange on the still empty list would report "List index out of bounds
    // (0)".
    InitTrackbar(1, 2, 1);
    connect(trackBar, &QSlider::valueChanged, this, [this] { NavigationChange(); });
    trackBar->setEnabled(false);
    // The track bar follows the viewer's size along its side.
    viewer->installEventFilter(this);
    PlaceTrackBar();
}

TSerieViewer2D::~TSerieViewer2D() {
    // The viewer lets go of the images before they are deleted.
    viewer->removeEventFilter(this);
    // The slider is a child of the viewer, which would delete it as well; deleting it first
    // detaches it, so it is destroyed once.
    delete trackBar;
    delete viewer;
    delete toolbar;
}

// Takes ownership of the images, each held once in owned even when the list repeats it. With A and
// C held, the list A, B, A moves A over, adopts B, skips the second A and deletes C at the end. An
// empty list changes nothing.
void TSerieViewer2D::SetListImages(const std::vector<DCM_STRUCT*>& images) {
    if (images.empty()) return;
    std::vector<std::unique_ptr<DCM_STRUCT>> previous = std::move(owned);
    owned.clear();
    for (DCM_STRUCT* image : images) {
        if (image == nullptr) continue;
        const auto same = [image](const std::unique_ptr<DCM_STRUCT>& held) { return held.get() == image; };
        if (std::any_of(owned.begin(), owned.end(), same)) continue;
        auto kept = std::find_if(previous.begin(), previous.end(), same);
        if (kept != previous.end()) {
            owned.push_back(std::move(*kept));
        } else {
            owned.emplace_back(image);
        }
    }
    // The list keeps its null and repeated entries, so slider positions match the caller's order;
    // a null entry shows an empty viewer.
    listImages = images;
    trackBar->setEnabled(true);
    {
        // The first image is shown below, once, whatever the position was.
        const QSignalBlocker quiet(trackBar);
        InitTrackbar(1, static_cast<int>(listImages.size()), 1);
    }
    // The viewer forgets the previous images first, also when the new first one cannot be shown.
    viewer->ResetImage();
    viewer->SetImage(listImages.front());
    viewer->update();
    // The images of the previous list that are not kept go now: the viewer has let go of them.
    previous.clear();
}

void TSerieViewer2D::NavigationChange() {
    viewer->ResetImage();
    const int position = trackBar->value();
    if (position >= 1) {
        if (static_cast<size_t>(position - 1) >= listImages.size()) {
            Std_MessageDialog("List index out of bounds (" + std::to_string(position - 1) + ")", mtError,
                              "Error");
            viewer->update();
            return;
        }
        viewer->SetImage(listImages[static_cast<size_t>(position - 1)]);
    }
    viewer->update();
}

// The limits go in before the position, because the slider clips a value to the range it has at
// that moment.
void TSerieViewer2D::InitTrackbar(int minimum, int maximum, int position) {
    trackBar->setMinimum(minimum);
    trackBar->setMaximum(maximum);
    trackBar->setValue(position);
}

void TSerieViewer2D::setTrackBarAlign(TAlign value) {
    trackBarAlign = value;
    if (value == alTop || value == alBottom) {
        trackBar->setOrientation(Qt::Horizontal);
        trackBar->show();
    } else if (value == alLeft || value == alRight) {
        trackBar->setOrientation(Qt::Vertical);
        trackBar->show();
    } else {
        trackBar->hide();
        resize(viewer->width(), viewer->height());
    }
    PlaceTrackBar();
}

// The bar is 45 pixels thick and covers part of the viewer: on a 400 pixel viewer, alBottom puts
// its top at 355.
void TSerieViewer2D::PlaceTrackBar() {
    const int w = viewer->width(), h = viewer->height();
    switch (trackBarAlign) {
        case alTop: trackBar->setGeometry(0, 0, w, 45); break;
        case alBottom: trackBar->setGeometry(0, h - 45, w, 45); break;
        case alLeft: trackBar->setGeometry(0, 0, 45, h); break;
        case alRight: trackBar->setGeometry(w - 45, 0, 45, h); break;
        default: break;
    }
}

short TSerieViewer2D::getViewer2DSize() const {
    return static_cast<short>(viewer->width());
}
short TSerieViewer2D::getViewer2DWidth() const {
    return static_cast<short>(viewer->width());
}
short TSerieViewer2D::getViewer2DHeight() const {
    return static_cast<short>(viewer->height());
}

void TSerieViewer2D::setViewer2DSize(short v) {
    viewer->resize(v, v);
    // The frame grows by as much as the viewer does, which keeps the toolbar's share: 450 wide
    // with the viewer going from 400 to 500 becomes 550. A first call that asks for the
    // construction width leaves the frame alone.
    if (v != constructionWidth) resize(width() + v - lastSize, v);
    constructionWidth = 0;
    lastSize = v;
}

void TSerieViewer2D::setButtonSize(SizeButtonType2 value) {
    buttonSize = value;
    toolbar->setButtonSize(value);
    // The toolbar's width is read after the new button size is set, and the viewer is moved to
    // start at its right edge.
    toolbar->setGeometry(0, 0, toolbar->width(), height());
    viewer->move(toolbar->width(), viewer->y());
}

void TSerieViewer2D::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    // The toolbar is aligned left: it runs the component's whole height.
    toolbar->setGeometry(0, 0, toolbar->width(), height());
}

bool TSerieViewer2D::eventFilter(QObject* watched, QEvent* event) {
    if (watched == viewer && event->type() == QEvent::Resize) PlaceTrackBar();
    return QFrame::eventFilter(watched, event);
}

void TSerieViewer2D::Viewer2DMouseDown(TViewer2D* sender, TMouseButton button, TShiftState shift, int x,
                                       int y) {
    if (!OnMouseDown) return;
    // The viewer sits to the right of the toolbar, so the point goes through screen coordinates: x
    // 10 in the viewer beside a 50 pixel toolbar becomes 60.
    const QPoint p = mapFromGlobal(sender->mapToGlobal(QPoint(x, y)));
    OnMouseDown(this, button, shift, p.x(), p.y());
}

void TSerieViewer2D::Viewer2DMouseUp(TViewer2D* sender, TMouseButton button, TShiftState shift, int x,
                                     int y) {
    if (!OnMouseUp) return;
    const QPoint p = mapFromGlobal(sender->mapToGlobal(QPoint(x, y)));
    OnMouseUp(this, button, shift, p.x(), p.y());
}
