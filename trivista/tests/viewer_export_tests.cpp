// Screenshots and video of the 3D viewer: file names and counters, upright pictures, the AVI read
// back by a small RIFF walker of the test's own and by FFmpeg's tools (a common player's decoders),
// resampled frames, the compressor the user chooses, and the failures that must keep an earlier
// "video.avi" and still reset the frame counter.
#include <Panelwerk/pnl_dialogs.h>
#include <Standard/std_avi.h>
#include <Trivista/exception.h>
#include <Trivista/imagefortexture.h>
#include <Trivista/imagesloader.h>
#include <Trivista/v3d_viewer.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QColor>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QImage>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "screen_capture.h"
#include "viewer_fixture.h"

namespace fs = std::filesystem;

namespace {

// A small RIFF walker for the video written by the viewer: the main header, the stream header and
// format, the frames of the movi list and the index flags, read with nothing but byte offsets.
struct AviRead {
    std::string error;  // empty when the file walked cleanly
    uint32_t usPerFrame = 0, totalFrames = 0, avihWidth = 0, avihHeight = 0;
    std::string streamType;
    uint32_t scale = 0, rate = 0, length = 0;
    int32_t width = 0, height = 0;
    uint16_t bitCount = 0;
    uint32_t compression = ~0u, imageSize = 0;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint32_t> indexFlags;
};

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
std::string Code(const std::vector<uint8_t>& b, size_t at) {
    return std::string(b.begin() + at, b.begin() + at + 4);
}

void WalkChunks(const std::vector<uint8_t>& b, size_t from, size_t to, AviRead& out) {
    for (size_t at = from; at < to;) {
        if (at + 8 > to) return void(out.error = "truncated chunk header");
        const std::string id = Code(b, at);
        const uint32_t size = Le32(b, at + 4);
        if (at + 8 + size > to) return void(out.error = "chunk " + id + " overruns its list");
        const size_t data = at + 8;
        if (id == "LIST") {
            WalkChunks(b, data + 4, data + size, out);
        } else if (id == "avih" && size >= 40) {
            out.usPerFrame = Le32(b, data);
            out.totalFrames = Le32(b, data + 16);
            out.avihWidth = Le32(b, data + 32);
            out.avihHeight = Le32(b, data + 36);
        } else if (id == "strh" && size >= 36) {
            out.streamType = Code(b, data);
            out.scale = Le32(b, data + 20);
            out.rate = Le32(b, data + 24);
            out.length = Le32(b, data + 32);
        } else if (id == "strf" && size >= 40) {
            out.width = int32_t(Le32(b, data + 4));
            out.height = int32_t(Le32(b, data + 8));
            out.bitCount = uint16_t(b[data + 14] | b[data + 15] << 8);
            out.compression = Le32(b, data + 16);
            out.imageSize = Le32(b, data + 20);
        } else if (id == "00db" || id == "00dc") {
            out.frames.emplace_back(b.begin() + data, b.begin() + data + size);
        } else if (id == "idx1") {
            for (size_t e = 0; e + 16 <= size; e += 16) out.indexFlags.push_back(Le32(b, data + e + 4));
        }
        at = data + size + (size & 1);
    }
}

AviRead ReadAvi(const std::string& path) {
    AviRead out;
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < 12 || Code(b, 0) != "RIFF" || Code(b, 8) != "AVI ") {
        out.error = "not a RIFF AVI file";
    } else if (Le32(b, 4) + 8 != b.size()) {
        out.error = "the RIFF size does not match the file";
    } else {
        WalkChunks(b, 12, b.size(), out);
    }
    return out;
}

// A fresh folder, made the current folder (the video goes to "video.avi" there) while it lives.
class WorkFolder {
  public:
    WorkFolder() {
        char pattern[] = "/tmp/kestrano_viewer_export_XXXXXX";
        path = ::mkdtemp(pattern) != nullptr ? fs::path(pattern) : fs::path();
        previous = fs::current_path();
        if (!path.empty()) fs::current_path(path);
    }
    ~WorkFolder() {
        std::error_code ignored;
        fs::current_path(previous, ignored);
        fs::remove_all(path, ignored);
    }
    fs::path path;

  private:
    fs::path previous;
};

std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A frame file as the viewer's screenshots are written (through the engine's loader): two colours,
// `first` over `second` (split at half the height) or beside it when `sideBySide`.
void SaveTwoColours(const fs::path& path, int width, int height, QColor first, QColor second,
                    bool sideBySide) {
    V3D2_IMAGE image(MTH_2D_INTEGER(width, height), PXF_A8R8G8B8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const QColor c = (sideBySide ? x < width / 2 : y < height / 2) ? first : second;
            const unsigned char bgra[4] = {uchar(c.blue()), uchar(c.green()), uchar(c.red()), 255};
            image.SetPixel(x, y, bgra);
        }
    V3D_IMAGES_LOADER::Instance()->Save(image, path.string());
}

// Answers the video compression dialog as given while it lives, keeping each request.
class CompressionChoice {
  public:
    explicit CompressionChoice(bool accepted, bool motionJpeg = false, int quality = 0) {
        previous = Pnl_SetDialogHandler([=](const PnlDialogRequest& request, QWidget*) {
            requests.push_back(request);
            PnlDialogAnswer answer;
            answer.accepted = accepted;
            answer.motionJpeg = motionJpeg;
            answer.quality = quality;
            return answer;
        });
    }
    ~CompressionChoice() { Pnl_SetDialogHandler(previous); }
    CompressionChoice(const CompressionChoice&) = delete;
    CompressionChoice& operator=(const CompressionChoice&) = delete;
    std::vector<PnlDialogRequest> requests;

  private:
    PnlDialogHandler previous;
};

// Runs one of FFmpeg's tools (the set-up installs them) and returns what it printed; the test fails
// when the tool cannot run or reports an error.
QByteArray RunFfmpegTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    const bool finished = process.waitForFinished(60000);
    EXPECT_TRUE(finished) << program.toStdString() << ": " << process.errorString().toStdString();
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return finished ? process.readAllStandardOutput() : QByteArray();
}

// The colour of pixel (x, y) of a bottom-up 24-bit DIB frame, y counted from the top.
QColor DibPixel(const std::vector<uint8_t>& frame, int width, int height, int x, int y) {
    const size_t at = (size_t(height - 1 - y) * size_t(width) + size_t(x)) * 3;
    return QColor(frame[at + 2], frame[at + 1], frame[at]);
}

}  // namespace

// A viewer of 301 x 199 pixels makes a 300 x 196 video at 15 frames a second, uncompressed 24-bit,
// every frame a key frame. A frame of the viewer's size and one of another size are both resampled
// to it, the top of each picture at the top of the video; the frame files go and the counter is 0.
TEST(ViewerVideo, FramesOfAnySizeBecomeUprightFramesOfTheViewersSizeRoundedToFour) {
    WorkFolder work;
    ASSERT_FALSE(work.path.empty());
    V3D_VIEWER viewer;
    viewer.resize(301, 199);
    SaveTwoColours(work.path / "frame0.bmp", 301, 199, Qt::red, Qt::blue, false);
    SaveTwoColours(work.path / "frame1.bmp", 150, 100, Qt::green, Qt::yellow, true);
    viewer.VideoFrameCount = 2;

    CompressionChoice fullFrames(true);
    ASSERT_TRUE(viewer.MakeVideo(work.path.string(), "frame"));
    EXPECT_EQ(fullFrames.requests.size(), 1u);
    EXPECT_EQ(viewer.VideoFrameCount, 0);
    EXPECT_FALSE(fs::exists(work.path / "frame0.bmp"));
    EXPECT_FALSE(fs::exists(work.path / "frame1.bmp"));

    const AviRead avi = ReadAvi((work.path / "video.avi").string());
    ASSERT_EQ(avi.error, "");
    EXPECT_EQ(avi.avihWidth, 300u);
    EXPECT_EQ(avi.avihHeight, 196u);
    EXPECT_EQ(avi.width, 300);
    EXPECT_EQ(avi.height, 196);  // positive: rows bottom-up
    EXPECT_EQ(avi.bitCount, 24);
    EXPECT_EQ(avi.compression, 0u);  // BI_RGB
    EXPECT_EQ(avi.imageSize, 300u * 196u * 3u);
    EXPECT_EQ(avi.streamType, "vids");
    EXPECT_NEAR(double(avi.rate) / avi.scale, 15.0, 1e-3);
    EXPECT_EQ(avi.usPerFrame, 66667u);
    EXPECT_EQ(avi.totalFrames, 2u);
    EXPECT_EQ(avi.length, 2u);
    ASSERT_EQ(avi.frames.size(), 2u);
    ASSERT_EQ(avi.indexFlags.size(), 2u);
    for (uint32_t flags : avi.indexFlags) EXPECT_NE(flags & 0x10u, 0u) << "AVIIF_KEYFRAME";
    for (const std::vector<uint8_t>& frame : avi.frames) ASSERT_EQ(frame.size(), 300u * 196u * 3u);

    struct Case {
        int frame, x, y;
        QColor colour;
    };
    const Case cases[] = {
        {0, 5, 2, Qt::red},   {0, 290, 90, Qt::red},    {0, 5, 193, Qt::blue},   {0, 290, 105, Qt::blue},
        {1, 2, 5, Qt::green}, {1, 140, 190, Qt::green}, {1, 160, 5, Qt::yellow}, {1, 297, 190, Qt::yellow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("frame " + std::to_string(c.frame) + " at " + std::to_string(c.x) + ", " +
                     std::to_string(c.y));
        EXPECT_EQ(DibPixel(avi.frames[c.frame], 300, 196, c.x, c.y), c.colour);
    }
}

// With no frame recorded the video is written all the same, without frames, and reads back.
TEST(ViewerVideo, NoFrameGivesAVideoWithoutFrames) {
    WorkFolder work;
    ASSERT_FALSE(work.path.empty());
    V3D_VIEWER viewer;
    viewer.resize(64, 48);
    CompressionChoice fullFrames(true);
    ASSERT_TRUE(viewer.MakeVideo(work.path.string(), "frame"));
    const AviRead avi = ReadAvi((work.path / "video.avi").string());
    ASSERT_EQ(avi.error, "");
    EXPECT_EQ(avi.width, 64);
    EXPECT_EQ(avi.height, 48);
    EXPECT_EQ(avi.totalFrames, 0u);
    EXPECT_EQ(avi.length, 0u);
    EXPECT_TRUE(avi.frames.empty());
}

// A frame file that cannot be read passes the loader's exception on; the counter is reset, the
// frames already written are deleted, and "video.avi" of an earlier run stays as it was (with no
// temporary file left beside it). A viewer too small for one 4 x 4 block writes no video.
TEST(ViewerVideo, FailuresKeepTheEarlierVideoAndResetTheCounter) {
    WorkFolder work;
    ASSERT_FALSE(work.path.empty());
    {
        std::ofstream(work.path / "video.avi") << "earlier video";
        std::ofstream(work.path / "frame1.bmp") << "not a picture";
    }
    SaveTwoColours(work.path / "frame0.bmp", 64, 48, Qt::red, Qt::blue, false);
    V3D_VIEWER viewer;
    viewer.resize(64, 48);
    viewer.VideoFrameCount = 3;
    CompressionChoice fullFrames(true);
    EXPECT_THROW(static_cast<void>(viewer.MakeVideo(work.path.string(), "frame")), V3D_LOADING_FAILED);
    EXPECT_EQ(viewer.VideoFrameCount, 0);
    EXPECT_EQ(ReadBytes(work.path / "video.avi"), "earlier video");
    EXPECT_FALSE(fs::exists(work.path / "frame0.bmp")) << "written into the video, then deleted";
    EXPECT_TRUE(fs::exists(work.path / "frame1.bmp")) << "never read: left for the next run to overwrite";
    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(work.path))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"frame1.bmp", "video.avi"}));

    V3D_VIEWER tiny;
    tiny.resize(3, 40);
    tiny.VideoFrameCount = 1;
    EXPECT_FALSE(tiny.MakeVideo(work.path.string(), "frame"));
    EXPECT_EQ(tiny.VideoFrameCount, 0);
    EXPECT_EQ(ReadBytes(work.path / "video.avi"), "earlier video");
}

// Both compressors give a video that FFmpeg reads: its frame count, size and codec, and every
// frame's pixels, exact for full frames and within JPEG's error for Motion JPEG (a flat colour
// comes back near exact away from the colour edges, where the colour subsampling blurs).
TEST(ViewerVideo, BothCompressorsGiveVideosACommonPlayerReads) {
    constexpr int kWidth = 96, kHeight = 64;
    struct FrameColours {
        QColor first, second;
        bool sideBySide;
    };
    const FrameColours sources[] = {{Qt::red, Qt::blue, false},
                                    {Qt::green, Qt::yellow, true},
                                    {QColor(40, 90, 160), QColor(230, 200, 20), false}};
    const auto expected = [&](int f, int x, int y) {
        const FrameColours& c = sources[f];
        return (c.sideBySide ? x < kWidth / 2 : y < kHeight / 2) ? c.first : c.second;
    };
    const auto nearEdge = [&](int f, int x, int y) {
        return std::abs((sources[f].sideBySide ? x : y) - (sources[f].sideBySide ? kWidth : kHeight) / 2) <=
               8;
    };
    struct Case {
        bool motionJpeg;
        int quality;
        const char* codec;                 // as FFmpeg names it
        uint32_t compression;              // the stream format's code
        int edgeTolerance, flatTolerance;  // per channel, near the colour edges and away from them
    };
    const Case cases[] = {
        {false, 0, "rawvideo", 0, 0, 0},
        {true, 90, "mjpeg", Std_FourCC("MJPG"), 255, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codec);
        WorkFolder work;
        ASSERT_FALSE(work.path.empty());
        V3D_VIEWER viewer;
        viewer.resize(kWidth, kHeight);
        for (int f = 0; f < 3; ++f)
            SaveTwoColours(work.path / ("frame" + std::to_string(f) + ".bmp"), kWidth, kHeight,
                           sources[f].first, sources[f].second, sources[f].sideBySide);
        viewer.VideoFrameCount = 3;
        CompressionChoice choice(true, c.motionJpeg, c.quality);
        ASSERT_TRUE(viewer.MakeVideo(work.path.string(), "frame"));
        EXPECT_EQ(viewer.VideoFrameCount, 0);
        EXPECT_FALSE(fs::exists(work.path / "frame0.bmp"));

        const AviRead avi = ReadAvi((work.path / "video.avi").string());
        ASSERT_EQ(avi.error, "");
        EXPECT_EQ(avi.compression, c.compression);
        ASSERT_EQ(avi.frames.size(), 3u);
        ASSERT_EQ(avi.indexFlags.size(), 3u);
        for (uint32_t flags : avi.indexFlags) EXPECT_NE(flags & 0x10u, 0u) << "AVIIF_KEYFRAME";

        const QString video = QString::fromStdString((work.path / "video.avi").string());
        const QString probed = QString::fromUtf8(RunFfmpegTool(
            "ffprobe",
            {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
             "stream=codec_name,width,height,nb_read_frames", "-of", "default=noprint_wrappers=1", video}));
        EXPECT_EQ(probed.trimmed().split('\n'), QStringList({QString("codec_name=") + c.codec, "width=96",
                                                             "height=64", "nb_read_frames=3"}));

        const QByteArray decoded =
            RunFfmpegTool("ffmpeg", {"-v", "error", "-i", video, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
        ASSERT_EQ(decoded.size(), 3 * kWidth * kHeight * 3);
        for (int f = 0; f < 3; ++f) {
            int worstFlat = 0, worstEdge = 0;
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    const auto* rgb = reinterpret_cast<const uint8_t*>(decoded.constData()) +
                                      ((size_t(f) * kHeight + size_t(y)) * kWidth + size_t(x)) * 3;
                    const QColor want = expected(f, x, y);
                    const int error =
                        std::max({std::abs(rgb[0] - want.red()), std::abs(rgb[1] - want.green()),
                                  std::abs(rgb[2] - want.blue())});
                    int& worst = nearEdge(f, x, y) ? worstEdge : worstFlat;
                    worst = std::max(worst, error);
                }
            EXPECT_LE(worstFlat, c.flatTolerance) << "frame " << f;
            EXPECT_LE(worstEdge, c.edgeTolerance) << "frame " << f;
        }
    }
}

// A cancelled compression choice is a failure: false, no video written (an earlier one stays), the
// frame files left on disk for the next recording to overwrite, and the frame counter reset.
TEST(ViewerVideo, ACancelledCompressionChoiceKeepsTheFramesAndResetsTheCounter) {
    WorkFolder work;
    ASSERT_FALSE(work.path.empty());
    std::ofstream(work.path / "video.avi") << "earlier video";
    SaveTwoColours(work.path / "frame0.bmp", 64, 48, Qt::red, Qt::blue, false);
    SaveTwoColours(work.path / "frame1.bmp", 64, 48, Qt::green, Qt::blue, false);
    V3D_VIEWER viewer;
    viewer.resize(64, 48);
    viewer.VideoFrameCount = 2;
    CompressionChoice cancel(false);
    EXPECT_FALSE(viewer.MakeVideo(work.path.string(), "frame"));
    ASSERT_EQ(cancel.requests.size(), 1u);
    EXPECT_EQ(cancel.requests[0].kind, PnlDialogRequest::VideoCompression);
    EXPECT_EQ(cancel.requests[0].caption, "Video Compression");
    EXPECT_EQ(viewer.VideoFrameCount, 0);
    EXPECT_EQ(ReadBytes(work.path / "video.avi"), "earlier video");
    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(work.path))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"frame0.bmp", "frame1.bmp", "video.avi"}));
}

// The program's dialog: full frames proposed, the quality offered only for Motion JPEG. Motion JPEG
// at 60 and OK give a Motion JPEG video whose frames are JPEG pictures; Cancel gives false.
TEST(ViewerVideo, TheCompressionDialogOffersFullFramesAndMotionJpeg) {
    WorkFolder work;
    ASSERT_FALSE(work.path.empty());
    V3D_VIEWER viewer;
    viewer.resize(64, 48);
    const PnlDialogHandler previous = Pnl_SetDialogHandler(nullptr);  // Qt's dialogs
    struct Case {
        bool ok;
        bool result;
    };
    for (const Case c : {Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(c.ok ? "OK" : "Cancel");
        SaveTwoColours(work.path / "frame0.bmp", 64, 48, Qt::red, Qt::blue, false);
        viewer.VideoFrameCount = 1;
        bool answered = false;
        int looks = 0;
        QObject timers;  // takes any look still pending along when the case ends
        std::function<void()> answer = [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr) {  // not shown yet
                if (++looks < 500) QTimer::singleShot(20, &timers, answer);
                return;
            }
            answered = true;
            auto* compressor = dialog->findChild<QComboBox*>("Compressor");
            auto* quality = dialog->findChild<QSpinBox*>("Quality");
            auto* buttons = dialog->findChild<QDialogButtonBox*>();
            if (compressor == nullptr || quality == nullptr || buttons == nullptr) {
                ADD_FAILURE() << "the dialog's controls";
                return dialog->reject();
            }
            EXPECT_EQ(dialog->windowTitle(), "Video Compression");
            EXPECT_EQ(compressor->currentText(), "Full Frames (Uncompressed)");
            EXPECT_FALSE(quality->isEnabled());
            EXPECT_EQ(quality->value(), 75);
            compressor->setCurrentIndex(1);
            EXPECT_EQ(compressor->currentText(), "Motion JPEG");
            EXPECT_TRUE(quality->isEnabled());
            quality->setValue(60);
            if (c.ok) kestrano::testing::SaveScreen("viewer_video_compression_dialog", *dialog);
            buttons->button(c.ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        };
        QTimer::singleShot(0, &timers, answer);
        EXPECT_EQ(viewer.MakeVideo(work.path.string(), "frame"), c.result);
        EXPECT_TRUE(answered);
        EXPECT_EQ(viewer.VideoFrameCount, 0);
        EXPECT_EQ(fs::exists(work.path / "frame0.bmp"), !c.ok);
        if (!c.ok) continue;
        const AviRead avi = ReadAvi((work.path / "video.avi").string());
        ASSERT_EQ(avi.error, "");
        EXPECT_EQ(avi.compression, Std_FourCC("MJPG"));
        ASSERT_EQ(avi.frames.size(), 1u);
        const QImage frame = QImage::fromData(avi.frames[0].data(), int(avi.frames[0].size()), "JPEG");
        EXPECT_EQ(frame.size(), QSize(64, 48));
        EXPECT_GT(frame.pixelColor(10, 5).red(), 200);
        EXPECT_GT(frame.pixelColor(10, 40).blue(), 200);
    }
    Pnl_SetDialogHandler(previous);
}

// Two screenshots of a new viewer are view0 and view1; a frame screenshot after them is numbered 0,
// each counter its own. A folder that cannot be written gives the loader's exception, the counter
// already advanced.
TEST(ViewerScreenshot, EachCounterNumbersItsOwnFiles) {
    trivista_testing::ScratchFolder folder;
    auto viewer = trivista_testing::ShowViewer(64, 48);
    trivista_testing::CaptureViewer(*viewer, "viewer_screenshot_counters");
    const std::string prefix = folder.File("");
    viewer->MakeScreenshot(prefix, "view", ".bmp", false);
    viewer->MakeScreenshot(prefix, "view", ".bmp", false);
    viewer->MakeScreenshot(prefix, "frame", ".bmp", true);
    for (const char* name : {"view0.bmp", "view1.bmp", "frame0.bmp"}) {
        const QImage file(QString::fromStdString(folder.File(name)));
        EXPECT_EQ(file.size(), QSize(64, 48)) << name;
    }
    EXPECT_FALSE(fs::exists(folder.File("view2.bmp")));
    EXPECT_EQ(viewer->ScreenshotCount, 2);
    EXPECT_EQ(viewer->VideoFrameCount, 1);

    EXPECT_THROW(viewer->MakeScreenshot("/nonexistent_kestrano_folder/", "view", ".bmp", false),
                 V3D_LOADING_FAILED);
    EXPECT_EQ(viewer->ScreenshotCount, 3);
    EXPECT_THROW(viewer->MakeScreenshot("/nonexistent_kestrano_folder/", "frame", ".bmp", true),
                 V3D_LOADING_FAILED);
    EXPECT_EQ(viewer->VideoFrameCount, 2);
}

// Red above blue on the screen is red above blue in the screenshot, pixel for pixel what the screen
// shows, and in the video made from frame screenshots of a 301 x 199 viewer: 300 x 196, each pixel
// the screenshot's pixel at its place scaled by 301 / 300 and 199 / 196.
TEST(ViewerScreenshot, PicturesAndVideoFramesAreUprightAndMatchTheScreen) {
    WorkFolder work;
    ASSERT_FALSE(work.path.empty());
    auto viewer = trivista_testing::ShowViewer(301, 199);
    auto top = trivista_testing::BoxVolume(MTH_3D_DOUBLE(-30, 4, -5), MTH_3D_DOUBLE(30, 30, 5));
    auto bottom = trivista_testing::BoxVolume(MTH_3D_DOUBLE(-30, -30, -5), MTH_3D_DOUBLE(30, -4, 5));
    viewer->AddVolume(top.get());
    viewer->AddVolume(bottom.get());
    const float red[3] = {1, 0, 0}, blue[3] = {0, 0, 1};
    viewer->SetColor(red, 0, -1);
    viewer->SetColor(blue, 1, -1);
    const QImage screen = trivista_testing::CaptureViewer(*viewer, "viewer_screenshot_red_over_blue");
    const QPointF upper = trivista_testing::ScreenPoint(*viewer, 0, 17, 5);
    const QPointF lower = trivista_testing::ScreenPoint(*viewer, 0, -17, 5);
    ASSERT_LT(upper.y(), lower.y());
    ASSERT_EQ(qRed(trivista_testing::PixelAt(screen, upper)) > 100, true) << "red on the screen's upper part";

    const std::string prefix = work.path.string() + "/";
    viewer->MakeScreenshot(prefix, "shot", ".bmp", false);
    const QImage shot =
        QImage(QString::fromStdString(prefix + "shot0.bmp")).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shot.size(), QSize(301, 199));
    ASSERT_EQ(screen.size(), shot.size());
    int differ = 0;
    for (int y = 0; y < 199; ++y)
        for (int x = 0; x < 301; ++x)
            differ += (shot.pixel(x, y) & 0xFFFFFF) != (screen.pixel(x, y) & 0xFFFFFF);
    EXPECT_EQ(differ, 0) << "the screenshot is the picture on the screen, top at the top";
    const QRgb upperShot = trivista_testing::PixelAt(shot, upper),
               lowerShot = trivista_testing::PixelAt(shot, lower);
    EXPECT_GT(qRed(upperShot), 2 * qBlue(upperShot));
    EXPECT_GT(qBlue(lowerShot), 2 * qRed(lowerShot));

    viewer->MakeScreenshot(prefix, "frame", ".bmp", true);
    const float yellow[3] = {1, 1, 0};
    viewer->SetColor(yellow, 1, -1);
    trivista_testing::CaptureViewer(*viewer, "viewer_screenshot_red_over_yellow");
    viewer->MakeScreenshot(prefix, "frame", ".bmp", true);
    std::vector<QImage> frames;
    for (const char* name : {"frame0.bmp", "frame1.bmp"})
        frames.push_back(QImage(QString::fromStdString(prefix + name)).convertToFormat(QImage::Format_RGB32));
    CompressionChoice fullFrames(true);
    ASSERT_TRUE(viewer->MakeVideo(work.path.string(), "frame"));
    EXPECT_FALSE(fs::exists(prefix + "frame0.bmp"));
    EXPECT_FALSE(fs::exists(prefix + "frame1.bmp"));
    EXPECT_EQ(viewer->VideoFrameCount, 0);

    const AviRead avi = ReadAvi(prefix + "video.avi");
    ASSERT_EQ(avi.error, "");
    ASSERT_EQ(avi.width, 300);
    ASSERT_EQ(avi.height, 196);
    ASSERT_EQ(avi.frames.size(), 2u);
    for (size_t f = 0; f < 2; ++f) {
        int mismatched = 0;
        for (int y = 0; y < 196; ++y)
            for (int x = 0; x < 300; ++x) {
                const QColor got = DibPixel(avi.frames[f], 300, 196, x, y);
                // Nearest neighbour: the source pixel at the scaled place, give or take the rounding
                // of the scale step.
                const int sx = x * 301 / 300, sy = y * 199 / 196;
                bool found = false;
                for (int dy = -1; dy <= 1 && !found; ++dy)
                    for (int dx = -1; dx <= 1 && !found; ++dx) {
                        const int px = std::clamp(sx + dx, 0, 300), py = std::clamp(sy + dy, 0, 198);
                        found = QColor(frames[f].pixel(px, py)) == got;
                    }
                mismatched += !found;
            }
        EXPECT_EQ(mismatched, 0) << "frame " << f;
        EXPECT_GT(
            DibPixel(avi.frames[f], 300, 196, int(upper.x() * 300 / 301), int(upper.y() * 196 / 199)).red(),
            100);
    }
    // The video's second frame as a picture, for looking at beside the screen captures.
    QImage frameShown(300, 196, QImage::Format_RGB32);
    for (int y = 0; y < 196; ++y)
        for (int x = 0; x < 300; ++x)
            frameShown.setPixel(x, y, DibPixel(avi.frames[1], 300, 196, x, y).rgb());
    fs::create_directories(KESTRANO_SCREENSHOT_DIR);
    frameShown.save(QString(KESTRANO_SCREENSHOT_DIR) + "/viewer_video_frame1.png");
    const QColor lowerInVideo =
        DibPixel(avi.frames[1], 300, 196, int(lower.x() * 300 / 301), int(lower.y() * 196 / 199));
    EXPECT_GT(lowerInVideo.green(), 100);
    EXPECT_GT(lowerInVideo.red(), 100);
}
