// Video acquisition: live video from the capture device on Panel1, recorded to an AVI file,
// captured to a bitmap file or copied to the clipboard. The device's own dialogs ("Source",
// "Format", "Affichage") are offered only when the device has them; Video4Linux2 devices have none.
#pragma once

#include <Panelwerk/videovfw.h>

#include <QDialog>

class QCheckBox;
class QFrame;
class QPushButton;

namespace idb_i_acquisition {
inline constexpr const char* kInformation = "Information";
inline constexpr const char* kImageName = "image.bmp";
inline constexpr const char* kIntFormat = "%i";
inline constexpr const char* kAviExtension = "*.avi";
inline constexpr const char* kAviFilter = "*.avi|*.avi";
inline constexpr const char* kBmpExtension = "bmp";
inline constexpr const char* kBmpFilter = "*.bmp|*.bmp";
inline constexpr const char* kDcmFilter = "*.dcm|*.dcm";
}  // namespace idb_i_acquisition

class TIdb_Acquisition : public QDialog {
    Q_OBJECT
  public:
    // factory: where the video comes from (tests give a synthetic source); empty for the device.
    explicit TIdb_Acquisition(QWidget* owner = nullptr, TVideoVFW::SourceFactory factory = {});
    ~TIdb_Acquisition() override;

    // "Image Couleur": whether the client wants the captures in colour.
    bool ColourImage() const { return colourImage; }
    // The last file written by a recording or a capture ("" before).
    const QString& LastFile() const { return lastFile; }

    QPushButton *ButtonSource, *ButtonFormat, *ButtonDisplay;
    QCheckBox* CheckBox1;
    QPushButton *ButtonSaveVideo, *ButtonRecordImage, *ButtonCaptureToClipbloard;
    QFrame* Panel1;
    QPushButton* btnClose;
    TVideoVFW* VideoVFW1;

  public slots:
    // Connects the video to Panel1 and enables the device's dialogs it has.
    void FormCreate();
    void ButtonSourceClick();
    void ButtonFormatClick();
    void ButtonDisplayClick();
    void CheckBox1Click();
    void ButtonSaveVideoClick();
    void ButtonRecordImageClick();
    void ButtonCaptureToClipbloardClick();
    void btnCloseClick();

  private:
    void Failed();
    bool colourImage = false;
    QString lastFile;
};
