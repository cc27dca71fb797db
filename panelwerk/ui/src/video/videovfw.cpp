/*
 * Shows live frames from a capture device in a child window of a panel, and stores them in a file,
 * on the clipboard or as an AVI sequence. Connect creates the window, gets a source from the
 * factory and starts a timer; each tick converts a waiting frame to a QImage and hands it to the
 * window. The flags connected and recording govern what is allowed: a changed preview setting
 * reconnects a running connection, and a Disconnect during a recording is carried out only when
 * the recording loop has returned. Failures are returned as false where there is a result, with
 * the reason in lastError.
 */
#include <Panelwerk/videovfw.h>
#include <Standard/std_files.h>
#include <StdForms/std_dialogs.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <cstring>

namespace {

QImage ToQImage(const Std_RasterImage& image) {
    QImage picture(int(image.width), int(image.height), QImage::Format_RGB888);
    const size_t row = size_t{image.width} * 3;
    // QImage pads its lines to a multiple of 4 bytes while the source rows are packed: 5 pixels
    // take 15 bytes there but 16 here. One copy of the whole block would skew the picture.
    for (unsigned int y = 0; y < image.height; ++y)
        std::memcpy(picture.scanLine(int(y)), image.samples.data() + y * row, row);
    return picture;
}

// Watches the whole application for Escape while a sequence is recorded.
class EscapeWatch final : public QObject {
  public:
    EscapeWatch() { qApp->installEventFilter(this); }
    ~EscapeWatch() override { qApp->removeEventFilter(this); }
    bool pressed = false;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // Returning true swallows the key, so no dialog or widget reacts to the same Escape.
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            pressed = true;
            return true;
        }
        return false;
    }
};

}  // namespace

TVideoCaptureWindow::TVideoCaptureWindow(QWidget* parent) : QWidget(parent) {
    setObjectName("VideoCaptureWindow");
    // Qt no longer clears the background with this attribute, so paintEvent must cover the whole
    // area itself, which its black fill does.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TVideoCaptureWindow::ShowFrame(const QImage& picture) {
    frame = picture;
    update();
}

void TVideoCaptureWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (frame.isNull()) return;
    // Scaling stretches the frame to the full window without keeping its proportions; otherwise it
    // sits at the top left with black around it.
    if (scale)
        painter.drawImage(rect(), frame);
    else
        painter.drawImage(QPoint(0, 0), frame);
}

TVideoVFW::TVideoVFW(QObject* owner) : QObject(owner) {
    factory = [] { return std::make_unique<TV4L2FrameSource>(); };
    previewTimer = new QTimer(this);
    connect(previewTimer, &QTimer::timeout, this, &TVideoVFW::previewTick);
}

TVideoVFW::~TVideoVFW() {
    Disconnect();
}

void TVideoVFW::SetSourceFactory(SourceFactory sourceFactory) {
    factory = std::move(sourceFactory);
}

void TVideoVFW::SetPanelVideo(QWidget* videoPanel) {
    panel = videoPanel;
}

void TVideoVFW::SetPreview(bool value) {
    preview = value;
    Reconnect();
}

void TVideoVFW::SetPreviewScale(bool value) {
    previewScale = value;
    Reconnect();
}

void TVideoVFW::SetOverlay(bool value) {
    overlay = value;
    Reconnect();
}

// The value is limited to 1 to 60000 only when the timer is started: 0 runs as 1 ms, 100000 as
// 60000 ms.
void TVideoVFW::SetPreviewRate(unsigned int milliseconds) {
    previewRate = milliseconds;
    Reconnect();
}

void TVideoVFW::Connect() {
    if (!panel || recording) return;
    if (connected) Disconnect();
    delete window;
    window = new TVideoCaptureWindow(panel);
    window->setGeometry(0, 0, panel->width(), panel->height());
    window->scale = previewScale;
    window->show();
    source = factory ? factory() : nullptr;
    std::string error;
    // On failure everything built so far is taken down again, and the capability flags are read
    // with connected off, so they do not describe an earlier device.
    if (!source || !source->Open(error)) {
        lastError = source ? error : "No video capture device was found.";
        source.reset();
        delete window;
        connected = false;
        ReadVideoCaract();
        return;
    }
    lastError.clear();
    // Must be set before ReadVideoCaract, which asks the source for its capabilities only when
    // connected.
    connected = true;
    ReadVideoCaract();
    // Preview and overlay are one thing here: frames are always drawn by us.
    if (preview) previewTimer->start(int(std::max(1u, std::min(previewRate, 60000u))));
}

void TVideoVFW::Disconnect() {
    if (recording) {
        // The recording loop holds the source: it stops at its next frame and disconnects then.
        disconnectRequested = true;
        return;
    }
    // The timer stops first, so no tick is started for a source that is being closed.
    previewTimer->stop();
    if (source) source->Close();
    source.reset();
    delete window;
    connected = false;
}

void TVideoVFW::Reconnect() {
    if (!connected || recording) return;  // a setting changed while recording applies at the next Connect
    Disconnect();
    Connect();
}

void TVideoVFW::ReadVideoCaract() {
    const TVideoCaps caps = (connected && source) ? source->Caps() : TVideoCaps{};
    overlaySupported = caps.hasOverlay;
    dlgDisplaySupported = caps.hasDlgVideoDisplay;
    dlgSourceSupported = caps.hasDlgVideoSource;
    dlgFormatSupported = caps.hasDlgVideoFormat;
}

// No Video4Linux2 device brings dialogs of its own; a source that claims one has nothing to show.
void TVideoVFW::ShowDlgVideoDisplay() {}
void TVideoVFW::ShowDlgVideoSource() {}
void TVideoVFW::ShowDlgVideoFormat() {}

// The steps run in order and stop at the first failure. The caller's image is written only on
// success.
bool TVideoVFW::grabImage(QImage& image) {
    TVideoFrame frame;
    Std_RasterImage picture;
    std::string error;
    if (!connected || !source || !source->Grab(frame, error) || !Video_FrameToImage(frame, picture, error)) {
        lastError = connected ? error : "The video device is not connected.";
        return false;
    }
    image = ToQImage(picture);
    return true;
}

void TVideoVFW::previewTick() {
    QImage image;
    // Checking FrameReady first means that a tick without a new frame changes neither the window
    // nor lastError.
    if (window && source && source->FrameReady() && grabImage(image)) window->ShowFrame(image);
}

bool TVideoVFW::CaptureVideo(const QString& fileName) {
    if (!connected || recording) return false;
    const std::string path = fileName.toStdString();
    if (Std_QuestionDialog("Select Yes to start capture of video sequence to " + path +
                               ".\nPress Escape to stop the capture.",
                           mtConfirmation) != mrYes) {
        lastError = "The capture was not started.";
        return false;
    }
    // Preview ticks would otherwise take frames from the source that is being recorded, since
    // events are processed during the recording.
    previewTimer->stop();
    recording = true;
    disconnectRequested = false;
    // Created after the question dialog, so an Escape pressed there does not count as a stop.
    EscapeWatch escape;
    Std_RasterImage picture;
    std::string error;
    const TVideoRecording done = Video_RecordAvi(
        *source, path, microSecPerFrame,
        [&] {
            // Lets key presses, repaints and Disconnect calls through while this method blocks.
            // The recording flag keeps calls made from those events from starting another
            // recording or replacing the source.
            QCoreApplication::processEvents();
            return escape.pressed || disconnectRequested;
        },
        [&](const TVideoFrame& frame) {
            // A frame that cannot be converted is just not shown; this callback reports nothing
            // back to the recorder.
            if (window && Video_FrameToImage(frame, picture, error)) window->ShowFrame(ToQImage(picture));
        });
    // Cleared before Disconnect, which would otherwise only note the request again and leave the
    // device open.
    recording = false;
    if (disconnectRequested) {
        Disconnect();
    } else {
        // Live video goes on after the sequence.
        previewTimer->start(int(std::max(1u, std::min(previewRate, 60000u))));
    }
    lastError = done.ok ? "" : done.error;
    return done.ok;
}

bool TVideoVFW::CaptureImage() {
    QImage image;
    if (!grabImage(image)) return false;
    if (window) window->ShowFrame(image);
    QGuiApplication::clipboard()->setImage(image);
    lastError.clear();
    return true;
}

bool TVideoVFW::CaptureImage(const QString& fileName) {
    TVideoFrame frame;
    Std_RasterImage picture;
    std::string error;
    if (!connected || !source) {
        lastError = "The video device is not connected.";
        return false;
    }
    // Does the same steps as grabImage but keeps the raster image, because the BMP encoder takes
    // that rather than a QImage.
    if (!source->Grab(frame, error) || !Video_FrameToImage(frame, picture, error)) {
        lastError = error;
        return false;
    }
    // The frame is shown before it is saved, so the window displays it even if encoding or writing
    // fails.
    if (window) window->ShowFrame(ToQImage(picture));
    const std::vector<uint8_t> bmp = Std_EncodeBmp(picture, 24);
    if (bmp.empty() ||
        !Std_SaveFileSafely(fileName.toStdString(), std::string(bmp.begin(), bmp.end()), error)) {
        lastError = bmp.empty() ? "The frame could not be encoded." : error;
        return false;
    }
    lastError.clear();
    return true;
}
