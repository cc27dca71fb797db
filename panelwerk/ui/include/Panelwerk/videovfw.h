// Video capture: a component that puts a capture window on a panel of a form, connects it to the
// first video capture device (Video4Linux2), shows live video at the preview rate and captures
// single frames (to the clipboard or a 24-bit bitmap file) and video sequences (an AVI file,
// recorded until the user presses Escape). The frames come from a frame source, which tests and
// benchmarks replace by a synthetic one.
#pragma once

#include <Panelwerk/video_source.h>

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

class QTimer;

// The capture window: paints the last frame, scaled to the window or at its own size.
class TVideoCaptureWindow final : public QWidget {
    Q_OBJECT
  public:
    explicit TVideoCaptureWindow(QWidget* parent);
    void ShowFrame(const QImage& frame);
    const QImage& Frame() const { return frame; }
    bool scale = true;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QImage frame;
};

class TVideoVFW : public QObject {
    Q_OBJECT
  public:
    explicit TVideoVFW(QObject* owner = nullptr);
    // Disconnects: the capture window and the device are released with the component.
    ~TVideoVFW() override;

    using SourceFactory = std::function<std::unique_ptr<TVideoFrameSource>()>;
    // Where Connect takes its frames from; by default the first Video4Linux2 capture device.
    void SetSourceFactory(SourceFactory factory);

    // Stores the panel (not owned); nothing else.
    void SetPanelVideo(QWidget* panel);
    // Each stores its value, then reconnects when connected.
    void SetPreview(bool value);
    void SetPreviewScale(bool value);
    void SetOverlay(bool value);
    void SetPreviewRate(unsigned int milliseconds);

    // Puts a new capture window over the whole panel and opens the source. Nothing without a panel;
    // when the source cannot open, the window is removed, the component stays disconnected and
    // LastError tells why ("No video capture device was found.").
    void Connect();
    // Stops the preview, closes the source and removes the capture window.
    void Disconnect();
    void Reconnect();
    // The four support flags from the source (all false when disconnected).
    void ReadVideoCaract();
    // The device's own dialogs: Video4Linux2 devices have none, so these do nothing unless a
    // source says it has one.
    void ShowDlgVideoDisplay();
    void ShowDlgVideoSource();
    void ShowDlgVideoFormat();

    // Asks the user to start, then records into the AVI file until Escape (66667 us a frame, no
    // audio). True only when the file is whole and holds at least one frame; the file is written
    // under a temporary name and replaces fileName at the end.
    [[nodiscard]] bool CaptureVideo(const QString& fileName);
    // One frame to the clipboard; false when not connected or no frame came.
    [[nodiscard]] bool CaptureImage();
    // One frame as a 24-bit bitmap file (temporary name, then renamed); false when not connected,
    // no frame came or the file could not be written.
    [[nodiscard]] bool CaptureImage(const QString& fileName);

    bool GetDlgDisplaySup() const { return dlgDisplaySupported; }
    bool GetDlgSourceSup() const { return dlgSourceSupported; }
    bool GetDlgFormatSup() const { return dlgFormatSupported; }
    bool GetOvelaySup() const { return overlaySupported; }
    bool IsConnected() const { return connected; }
    unsigned int GetPreviewRate() const { return previewRate; }
    unsigned int GetMicroSecPerFrame() const { return microSecPerFrame; }
    // Why the last connection or capture failed ("" after a success).
    const std::string& LastError() const { return lastError; }
    // The capture window on the panel (null when disconnected).
    TVideoCaptureWindow* CaptureWindow() const { return window.data(); }

  private:
    void previewTick();
    [[nodiscard]] bool grabImage(QImage& image);

    QPointer<QWidget> panel;
    QPointer<TVideoCaptureWindow> window;
    QTimer* previewTimer = nullptr;
    SourceFactory factory;
    std::unique_ptr<TVideoFrameSource> source;
    bool previewScale = true;
    bool preview = false;
    bool overlay = true;
    bool connected = false;
    unsigned int previewRate = 30;
    bool overlaySupported = false;
    bool dlgDisplaySupported = false;
    bool dlgSourceSupported = false;
    bool dlgFormatSupported = false;
    const unsigned int microSecPerFrame = 66667;
    bool recording = false;
    bool disconnectRequested = false;
    std::string lastError;
};
