/*
 * Follows camera pictures from the device format to the screen, the clipboard, a bitmap and an AVI
 * file. A frame source gives raw frames; the component shows them converted to RGB in a capture
 * window on its panel, or writes them out, with recordings keeping the raw bytes. The capture
 * tests put a test source in place of the camera through the source factory. Its pictures follow
 * from size, position and frame number, so the expected colours can be worked out again. Panel and
 * factory have to be set before Connect, which makes the source.
 */
#include <Panelwerk/videovfw.h>
#include <Standard/std_raster.h>
#include <StdForms/std_dialogs.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "avi_readback.h"
#include "viewer_fixtures.h"

namespace {

namespace fs = std::filesystem;

// Checks the three bytes of one pixel within a tolerance, because colour conversion, JPEG and
// scaling round; both pointers must have three bytes behind them.
void ExpectNear(const uint8_t* got, const uint8_t* want, int tolerance, const std::string& where) {
    for (int k = 0; k < 3; ++k)
        EXPECT_LE(std::abs(int(got[k]) - int(want[k])), tolerance)
            << where << " channel " << k << ": " << int(got[k]) << " vs " << int(want[k]);
}

// A panel with a component on it whose frames come from a test source.
struct VideoFixture {
    // Declared before the component and so destroyed after it: the component can still take its
    // window off a living panel.
    QWidget panel;
    TVideoVFW video;
    TVideoTestSource* source = nullptr;  // owned by the component once connected
    // Called inside the factory before the component sees the source, so it must be assigned
    // before Connect.
    std::function<void(TVideoTestSource&)> setUp;

    explicit VideoFixture(uint32_t width = 160, uint32_t height = 120) {
        panel.resize(320, 240);
        panel.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&panel));
        video.SetSourceFactory([this, width, height] {
            auto made = std::make_unique<TVideoTestSource>(width, height);
            source = made.get();
            if (setUp) setUp(*made);
            return made;
        });
        video.SetPanelVideo(&panel);
    }
};

}  // namespace

// Each device format becomes the picture it stands for; short or unknown frames are refused.
TEST(VideoFrames, ConversionOfTheDeviceFormats) {
    struct Case {
        const char* name;
        uint32_t format;
        uint32_t width;
        std::vector<uint8_t> bytes;
        bool ok;
        std::vector<uint8_t> rgb;  // pixels expected, 3 per pixel
        std::string error;
    };
    // YUYV packs two pixels in four bytes, Y U Y V. In the red row, 81 90 81 240, red is about
    // 1.164 * (81 - 16) + 1.596 * (240 - 128) = 254, while green and blue come out near 0. The
    // pair shares its U and V, which is why a width of 3 is refused even with 6 bytes present.
    const Case cases[] = {
        // BT.601 video range: Y 16 is black, 235 white; (81, 90, 240) is red.
        {"yuyv", kVideoYUYV, 2, {16, 128, 235, 128}, true, {0, 0, 0, 255, 255, 255}, ""},
        {"yuyv red", kVideoYUYV, 2, {81, 90, 81, 240}, true, {255, 0, 0, 255, 0, 0}, ""},
        {"rgb24", kVideoRGB24, 2, {1, 2, 3, 4, 5, 6}, true, {1, 2, 3, 4, 5, 6}, ""},
        {"bgr24", kVideoBGR24, 2, {1, 2, 3, 4, 5, 6}, true, {3, 2, 1, 6, 5, 4}, ""},
        {"grey", kVideoGREY, 2, {9, 200}, true, {9, 9, 9, 200, 200, 200}, ""},
        {"short yuyv", kVideoYUYV, 2, {16, 128, 235}, false, {}, "The video frame is incomplete."},
        {"short rgb", kVideoRGB24, 2, {1, 2, 3, 4, 5}, false, {}, "The video frame is incomplete."},
        {"odd yuyv",
         kVideoYUYV,
         3,
         {16, 128, 16, 128, 16, 128},
         false,
         {},
         "The video frame has no usable size."},
        {"unknown",
         kVideoFourCC('H', '2', '6', '4'),
         2,
         {0, 0, 0, 0},
         false,
         {},
         "The video format H264 is not supported."},
        {"empty", kVideoGREY, 0, {}, false, {}, "The video frame has no usable size."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TVideoFrame frame;
        frame.width = c.width;
        // One row, so two YUYV pixels need 4 bytes and two RGB pixels 6; the short rows lack a
        // single byte.
        frame.height = 1;
        frame.pixelFormat = c.format;
        frame.bytes = c.bytes;
        Std_RasterImage image;
        std::string error;
        ASSERT_EQ(Video_FrameToImage(frame, image, error), c.ok) << error;
        if (!c.ok) {
            EXPECT_EQ(error, c.error);
            continue;
        }
        ASSERT_EQ(image.width, c.width);
        ASSERT_EQ(image.samples.size(), c.rgb.size());
        for (size_t i = 0; i < c.rgb.size(); i += 3) ExpectNear(&image.samples[i], &c.rgb[i], 2, "pixel");
    }
    // MJPEG frames are JPEG pictures.
    Std_RasterImage solid;
    solid.width = 16;
    solid.height = 8;
    solid.samples.assign(16 * 8 * 3, 0);
    // One plain colour, (200, 0, 40), survives JPEG at quality 95 with small errors, so a
    // tolerance of 4 will do.
    for (size_t i = 0; i < solid.samples.size(); i += 3) solid.samples[i] = 200, solid.samples[i + 2] = 40;
    std::string error;
    TVideoFrame jpeg;
    jpeg.width = 16;
    jpeg.height = 8;
    jpeg.pixelFormat = kVideoMJPEG;
    const std::vector<uint8_t> encoded = Std_EncodeJpeg(solid, 95, error);
    jpeg.bytes = encoded;
    Std_RasterImage decoded;
    ASSERT_TRUE(Video_FrameToImage(jpeg, decoded, error)) << error;
    ASSERT_EQ(decoded.width, 16u);
    ExpectNear(&decoded.samples[3 * 20], &solid.samples[3 * 20], 4, "mjpeg");
    jpeg.bytes.resize(encoded.size() / 3);
    EXPECT_FALSE(Video_FrameToImage(jpeg, decoded, error));
    // A picture of another size than the device's format is refused before it is decoded.
    jpeg.bytes = encoded;
    jpeg.height = 4;
    EXPECT_FALSE(Video_FrameToImage(jpeg, decoded, error));
    EXPECT_EQ(error, "The JPEG image is 16 x 8 pixels instead of 16 x 4");
}

// No camera here: the device search finds nothing, a node that is no video device is named as
// such, and the component stays disconnected with every capture false.
TEST(VideoDevices, NoDeviceLeavesTheComponentDisconnected) {
    QTemporaryDir folder;
    // A fitting name is not enough: video0 is an ordinary file, and videox has no number either.
    // The search must list neither.
    std::ofstream(folder.filePath("video0").toStdString()) << "not a device";
    std::ofstream(folder.filePath("videox").toStdString()) << "";
    EXPECT_TRUE(Video_CaptureDevices(folder.path().toStdString()).empty());

    struct Case {
        std::string device, folder, message;
    };
    // An empty device name makes the source search the folder, while a given name is opened
    // directly. /dev/null and the ordinary file video0 can be opened but are no video devices; the
    // last path cannot be opened at all, so the system's own reason is part of the message.
    const Case cases[] = {
        {"", folder.path().toStdString(), "No video capture device was found."},
        {"/dev/null", "", "/dev/null is not a video capture device."},
        {folder.filePath("video0").toStdString(), "",
         folder.filePath("video0").toStdString() + " is not a video capture device."},
        {"/nonexistent/video9", "",
         "Cannot open the video device /nonexistent/video9: No such file or directory."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        TV4L2FrameSource source(c.device, c.folder);
        std::string error;
        EXPECT_FALSE(source.Open(error));
        EXPECT_EQ(error, c.message);
        TVideoFrame frame;
        EXPECT_FALSE(source.Grab(frame, error));
    }

    QWidget panel;
    panel.resize(200, 150);
    TVideoVFW video;
    video.Connect();  // no panel: nothing at all
    EXPECT_FALSE(video.IsConnected());
    const std::string empty = folder.path().toStdString();
    // The search is pointed at the test folder, so a real camera on the machine cannot change the
    // result.
    video.SetSourceFactory([empty] { return std::make_unique<TV4L2FrameSource>("", empty); });
    video.SetPanelVideo(&panel);
    video.SetPreview(true);
    video.SetPreviewRate(50);  // disconnected: stored only
    EXPECT_EQ(video.GetPreviewRate(), 50u);
    video.Connect();
    EXPECT_FALSE(video.IsConnected());
    EXPECT_EQ(video.LastError(), "No video capture device was found.");
    EXPECT_EQ(video.CaptureWindow(), nullptr);
    EXPECT_EQ(panel.findChild<TVideoCaptureWindow*>(), nullptr);
    EXPECT_FALSE(video.GetDlgDisplaySup() || video.GetDlgSourceSup() || video.GetDlgFormatSup() ||
                 video.GetOvelaySup());
    StdRecordingDialogHandler dialogs;
    // Yes is queued so that a question, if one were asked, would not stop the capture; the empty
    // list of questions then shows that the connection is checked first.
    dialogs.QueueQuestionAnswer(mrYes);
    const QString target = folder.filePath("none.avi");
    EXPECT_FALSE(video.CaptureVideo(target));
    EXPECT_FALSE(video.CaptureImage());
    EXPECT_FALSE(video.CaptureImage(folder.filePath("none.bmp")));
    EXPECT_TRUE(dialogs.questions.empty()) << "nothing is asked when disconnected";
    EXPECT_FALSE(fs::exists(target.toStdString()));
    video.Disconnect();
}

// Live video on the panel: the capture window covers it and shows the source's frames, scaled.
TEST(VideoVFW, PreviewShowsFramesOnThePanel) {
    VideoFixture fixture;
    fixture.setUp = [](TVideoTestSource& source) {
        source.caps.hasOverlay = true;
        source.maxFrames = 3;  // then the picture stays on frame 2
    };
    fixture.video.SetPreview(true);
    fixture.video.SetPreviewRate(20);
    fixture.video.Connect();
    ASSERT_TRUE(fixture.video.IsConnected()) << fixture.video.LastError();
    EXPECT_TRUE(fixture.video.GetOvelaySup());
    EXPECT_FALSE(fixture.video.GetDlgSourceSup());
    TVideoCaptureWindow* window = fixture.video.CaptureWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->parentWidget(), &fixture.panel);
    EXPECT_EQ(window->geometry(), QRect(0, 0, 320, 240));
    // The wait runs the event loop, which the preview needs to fetch frames. SaveScreen then waits
    // a little more, so the third and last frame is on the screen when it is grabbed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fixture.source && fixture.source->framesGiven >= 3; }, 3000));
    const QImage screen = panelwerk_testing::SaveScreen("video_preview", fixture.panel);
    const QPoint origin = window->mapToGlobal(QPoint(0, 0));
    // Frame 2 has the bars shifted 2 pixels of 160; the panel shows them at twice the size.
    for (int bar = 0; bar < 8; ++bar) {
        // A bar is 320 / 8 = 40 pixels wide, and 20 more is its middle, away from the edges that
        // scaling blends and the shift moves. Bar 3 gives x = 140, which is source pixel 70.
        const int x = bar * 40 + 20;
        uint8_t want[3];
        TVideoTestSource::PatternColour(uint32_t(x / 2), 2, 160, want);
        const QRgb got = screen.pixel(origin + QPoint(x, 120));
        const uint8_t rgb[3] = {uint8_t(qRed(got)), uint8_t(qGreen(got)), uint8_t(qBlue(got))};
        ExpectNear(rgb, want, 6, "bar " + std::to_string(bar));
    }
    // A new setting reconnects with a new capture window; Disconnect removes it.
    fixture.video.SetPreviewScale(false);
    EXPECT_TRUE(fixture.video.IsConnected());
    EXPECT_FALSE(fixture.video.CaptureWindow()->scale);
    EXPECT_EQ(fixture.panel.findChildren<TVideoCaptureWindow*>().size(), 1);
    fixture.video.Disconnect();
    EXPECT_FALSE(fixture.video.IsConnected());
    QCoreApplication::processEvents();
    EXPECT_TRUE(fixture.panel.findChildren<TVideoCaptureWindow*>().isEmpty());
}

// Single frames: to the clipboard and to a 24-bit bitmap read back; a source that stops giving
// frames makes the capture false.
TEST(VideoVFW, CaptureImageToClipboardAndBitmap) {
    VideoFixture fixture(64, 32);
    fixture.video.Connect();
    ASSERT_TRUE(fixture.video.IsConnected());
    // Preview is not switched on here, so only captures take frames: the clipboard gets frame 0
    // and the bitmap frame 1, which is the n handed in.
    const auto expectPattern = [](const uint8_t* rgb, size_t n, uint32_t x, const std::string& where) {
        uint8_t want[3];
        TVideoTestSource::PatternColour(x, n, 64, want);
        ExpectNear(rgb, want, 3, where);
    };

    ASSERT_TRUE(fixture.video.CaptureImage());
    const QImage clip = QGuiApplication::clipboard()->image();
    ASSERT_EQ(clip.size(), QSize(64, 32));
    // Middles of three eighths of the 64 pixel width, which are 8 pixels each: 4, 24 + 4 and 40 +
    // 4.
    for (uint32_t x : {4u, 28u, 44u}) {
        const QRgb p = clip.pixel(int(x), 10);
        const uint8_t rgb[3] = {uint8_t(qRed(p)), uint8_t(qGreen(p)), uint8_t(qBlue(p))};
        expectPattern(rgb, 0, x, "clipboard x " + std::to_string(x));
    }

    QTemporaryDir folder;
    const std::string bmp = folder.filePath("frame.bmp").toStdString();
    ASSERT_TRUE(fixture.video.CaptureImage(QString::fromStdString(bmp))) << fixture.video.LastError();
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(Std_ReadFileBytes(bmp, bytes, error));
    EXPECT_EQ(bytes[28], 24);  // bits per pixel
    Std_RasterImage read;
    ASSERT_TRUE(Std_DecodeBmp(bytes.data(), bytes.size(), read, error)) << error;
    ASSERT_EQ(read.width, 64u);
    ASSERT_EQ(read.height, 32u);
    for (uint32_t x : {4u, 28u, 44u}) expectPattern(&read.samples[(20 * 64 + x) * 3], 1, x, "bitmap");

    // The limit now equals the frames already given, so the next grab fails although nothing was
    // disconnected.
    fixture.source->maxFrames = fixture.source->framesGiven;  // unplugged
    EXPECT_FALSE(fixture.video.CaptureImage());
    EXPECT_FALSE(fixture.video.CaptureImage(folder.filePath("lost.bmp")));
    EXPECT_FALSE(fs::exists(folder.filePath("lost.bmp").toStdString()));
    EXPECT_EQ(fixture.video.LastError(), "The video device sends no frame.");
}

// A sequence recorded until Escape: an AVI of the 30 frames as they came (YUYV stored as YUY2),
// 66667 us a frame, with its index; refused start and a lost device give false and no file.
TEST(VideoVFW, CaptureVideoUntilEscape) {
    VideoFixture fixture;
    fixture.video.SetPreview(true);
    fixture.video.Connect();
    ASSERT_TRUE(fixture.video.IsConnected());
    QTemporaryDir folder;
    StdRecordingDialogHandler dialogs;

    const QString refused = folder.filePath("refused.avi");
    EXPECT_FALSE(fixture.video.CaptureVideo(refused));  // the question's default is No
    ASSERT_EQ(dialogs.questions.size(), 1u);
    EXPECT_FALSE(fs::exists(refused.toStdString()));

    const size_t before = fixture.source->framesGiven;
    // n counts from 0 over the whole life of the source, and the preview may have used some frames
    // already. With before = 5 the key is posted at n = 34, the 30th frame of the recording. It is
    // posted rather than sent, so it is handled only after this grab has returned, and the 30th
    // frame still reaches the file.
    fixture.source->onGrab = [&](size_t n) {
        if (n + 1 == before + 30) {
            QWidget* target = fixture.video.CaptureWindow();
            QCoreApplication::postEvent(target,
                                        new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
        }
    };
    dialogs.QueueQuestionAnswer(mrYes);
    const QString path = folder.filePath("sequence.avi");
    ASSERT_TRUE(fixture.video.CaptureVideo(path)) << fixture.video.LastError();
    // The hook refers to locals of this test, so it is taken off once the recording is done.
    fixture.source->onGrab = nullptr;
    // No rate was set, so this is the default of 15 frames a second: 1000000 / 15, rounded.
    EXPECT_EQ(fixture.video.GetMicroSecPerFrame(), 66667u);
    const AviReadback back = ReadAviBack(path.toStdString());
    // The AVI is read back with Python, so the file is checked independently of the code that
    // wrote it.
    if (!back.ran) GTEST_FAIL() << "python3 is not installed";
    ASSERT_EQ(back.error, "");
    EXPECT_EQ(back.fields.at("top"), "hdrl,movi,idx1");
    EXPECT_EQ(back.fields.at("avih.usPerFrame"), "66667");
    EXPECT_EQ(back.fields.at("avih.totalFrames"), "30");
    EXPECT_EQ(back.fields.at("strf.compression"), "YUY2");
    EXPECT_EQ(back.fields.at("strf.width"), "160");
    EXPECT_EQ(back.fields.at("indexOk"), "1");
    ASSERT_EQ(back.frames.size(), 30u);
    // A second source of the same size gives the same pictures, frame for frame. The frames the
    // preview took must be grabbed too, because the source counts upwards; they are skipped
    // unchecked. Size and byte sum are compared in place of the bytes.
    TVideoTestSource reference(160, 120);
    std::string error;
    ASSERT_TRUE(reference.Open(error));
    TVideoFrame frame;
    for (size_t n = 0; n < before + 30; ++n) {
        ASSERT_TRUE(reference.Grab(frame, error));
        if (n < before) continue;
        const AviReadback::Frame& got = back.frames[n - before];
        EXPECT_EQ(got.size, frame.bytes.size());
        EXPECT_EQ(got.sum, ByteSum(frame.bytes.data(), frame.bytes.size())) << "frame " << n - before;
    }
    EXPECT_TRUE(fixture.video.IsConnected());
    panelwerk_testing::SaveScreen("video_after_capture", fixture.panel);

    // The device gives out before a frame came: false, and the earlier file stays as it was.
    fixture.source->maxFrames = fixture.source->framesGiven;
    dialogs.QueueQuestionAnswer(mrYes);
    // Yes was queued to let the capture begin; it must find out that no frame comes before it
    // replaces the file.
    const auto size = fs::file_size(path.toStdString());
    EXPECT_FALSE(fixture.video.CaptureVideo(path));
    EXPECT_EQ(fixture.video.LastError(), "The video device sends no frame.");
    EXPECT_EQ(fs::file_size(path.toStdString()), size);
}

// The component releases the capture window and the device when it goes.
TEST(VideoVFW, DestructorDisconnects) {
    QWidget panel;
    panel.resize(100, 80);
    bool closed = false;
    // Opens but never gives a frame. Closing is noted in a bool outside the source, which can
    // still be read after the component has destroyed it.
    struct Watched final : TVideoFrameSource {
        bool* closed;
        explicit Watched(bool* c) : closed(c) {}
        bool Open(std::string&) override { return true; }
        bool Grab(TVideoFrame&, std::string& error) override {
            error = "none";
            return false;
        }
        void Close() override { *closed = true; }
        TVideoCaps Caps() const override { return {}; }
    };
    // QPointer turns null when its object is deleted, so it shows whether the window is gone.
    QPointer<TVideoCaptureWindow> window;
    {
        // The block ends the component while the panel lives on; the window's deletion is then the
        // component's doing and not the panel deleting its children.
        TVideoVFW video;
        video.SetSourceFactory([&] { return std::make_unique<Watched>(&closed); });
        video.SetPanelVideo(&panel);
        video.Connect();
        ASSERT_TRUE(video.IsConnected());
        window = video.CaptureWindow();
        ASSERT_FALSE(window.isNull());
    }
    EXPECT_TRUE(closed);
    EXPECT_TRUE(window.isNull());
}
