// Trivista's software images and image files, each beside a plain loop doing the same arithmetic
// on the same pixels (the ratio ours / plain is the figure to watch: within 2x), with OpenCV quoted
// beside them (its colour conversions round their fixed-point luminance differently):
// - CopyImage of 2048 x 2048 PXF_A8R8G8B8 to PXF_R8G8B8 and to PXF_L8, and of PXF_R8G8B8A8 to
//   PXF_A8R8G8B8 (blue and red exchanged), beside cv::cvtColor (BGRA2BGR, BGRA2GRAY, RGBA2BGRA);
// - nearest-neighbour CopyImage of 1500 x 1000 to 2048 x 1024 PXF_A8R8G8B8, beside cv::resize
//   with INTER_NEAREST;
// - V3D_IMAGES_LOADER::Load of a 2048 x 2048 PNG beside QImage reading it to ARGB32 (within 1.5x);
// - V3D_IMAGES_LOADER::Load of blank 16384 x 16384 JPEG files as cjpeg writes them (grey and colour
//   4:2:0; baseline, optimised tables, progressive, arithmetic) beside libjpeg decoding the same
//   file as djpeg does (each row into one buffer) and into a fresh picture of the loader's blue,
//   green, red, alpha (the decode and one write of its gigabyte): the figure to watch is ours
//   against that second one.
#include <Trivista/imagesloader.h>
#include <benchmark/benchmark.h>

#include <QImage>
#include <QString>

#include "bench_compare.h"
#include "jpeg_files.h"

#ifdef KESTRANO_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace kestrano::bench;

// Pixels of every value in every channel, in no simple order.
V3D2_IMAGE Noise(int w, int h, int format) {
    V3D2_IMAGE image(MTH_2D_INTEGER(w, h), format);
    uint32_t seed = 2024;
    const size_t n =
        static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(GetBytesPerPixel(format));
    unsigned char* p = image.GetData();
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        p[i] = static_cast<unsigned char>(seed >> 24);
    }
    return image;
}

// Ours, the plain loop and OpenCV interleaved in thread CPU time: milliseconds per call and the
// ratio ours / plain.
template <typename Ours, typename Plain, typename OpenCv>
void Report(benchmark::State& state, Ours&& ours, Plain&& plain, OpenCv&& opencv) {
    const Times t = Interleave<ThreadCpuClock>(state, ours, plain, opencv);
    ReportPair(state, t.ours, t.peer, static_cast<double>(t.runs), 1e3, "ours_ms", "plain_ms");
    state.counters["opencv_ms"] = 1e3 * t.peer2 / static_cast<double>(t.runs);
}

#ifdef KESTRANO_HAVE_OPENCV
cv::Mat MatOf(V3D2_IMAGE& image, int type) {
    return cv::Mat(image.GetSize().GetY(), image.GetSize().GetX(), type, image.GetData());
}
#endif

constexpr int kSide = 2048;

void BM_ToR8G8B8(benchmark::State& state) {
    V3D2_IMAGE src = Noise(kSide, kSide, PXF_A8R8G8B8);
    V3D2_IMAGE dst(src.GetSize(), PXF_R8G8B8);
    std::vector<unsigned char> plain(static_cast<size_t>(kSide) * kSide * 3);
#ifdef KESTRANO_HAVE_OPENCV
    const cv::Mat in = MatOf(src, CV_8UC4);
    cv::Mat out;
#endif
    Report(
        state,
        [&] {
            dst.CopyImage(src);
            benchmark::DoNotOptimize(dst.GetData());
        },
        [&] {
            const unsigned char* s = src.GetData();
            unsigned char* d = plain.data();
            for (size_t i = 0, n = static_cast<size_t>(kSide) * kSide; i < n; ++i, s += 4, d += 3) {
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
            }
            benchmark::DoNotOptimize(plain.data());
        },
        [&] {
#ifdef KESTRANO_HAVE_OPENCV
            cv::cvtColor(in, out, cv::COLOR_BGRA2BGR);
            benchmark::DoNotOptimize(out.data);
#endif
        });
}

void BM_ToL8(benchmark::State& state) {
    V3D2_IMAGE src = Noise(kSide, kSide, PXF_A8R8G8B8);
    V3D2_IMAGE dst(src.GetSize(), PXF_L8);
    std::vector<unsigned char> plain(static_cast<size_t>(kSide) * kSide);
#ifdef KESTRANO_HAVE_OPENCV
    const cv::Mat in = MatOf(src, CV_8UC4);
    cv::Mat out;
#endif
    Report(
        state,
        [&] {
            dst.CopyImage(src);
            benchmark::DoNotOptimize(dst.GetData());
        },
        [&] {
            const unsigned char* s = src.GetData();
            for (size_t i = 0, n = plain.size(); i < n; ++i, s += 4) {
                const long double l = static_cast<long double>(0.3) * s[2] +
                                      static_cast<long double>(0.59) * s[1] +
                                      static_cast<long double>(0.11) * s[0];
                plain[i] = static_cast<unsigned char>(l);
            }
            benchmark::DoNotOptimize(plain.data());
        },
        [&] {
#ifdef KESTRANO_HAVE_OPENCV
            cv::cvtColor(in, out, cv::COLOR_BGRA2GRAY);
            benchmark::DoNotOptimize(out.data);
#endif
        });
}

void BM_SwapRedBlue(benchmark::State& state) {
    V3D2_IMAGE src = Noise(kSide, kSide, PXF_R8G8B8A8);
    V3D2_IMAGE dst(src.GetSize(), PXF_A8R8G8B8);
    std::vector<unsigned char> plain(static_cast<size_t>(kSide) * kSide * 4);
#ifdef KESTRANO_HAVE_OPENCV
    const cv::Mat in = MatOf(src, CV_8UC4);
    cv::Mat out;
#endif
    Report(
        state,
        [&] {
            dst.CopyImage(src);
            benchmark::DoNotOptimize(dst.GetData());
        },
        [&] {
            const unsigned char* s = src.GetData();
            unsigned char* d = plain.data();
            for (size_t i = 0, n = static_cast<size_t>(kSide) * kSide; i < n; ++i, s += 4, d += 4) {
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
                d[3] = s[3];
            }
            benchmark::DoNotOptimize(plain.data());
        },
        [&] {
#ifdef KESTRANO_HAVE_OPENCV
            cv::cvtColor(in, out, cv::COLOR_RGBA2BGRA);
            benchmark::DoNotOptimize(out.data);
#endif
        });
}

void BM_NearestNeighbour(benchmark::State& state) {
    V3D2_IMAGE src = Noise(1500, 1000, PXF_A8R8G8B8);
    V3D2_IMAGE dst(MTH_2D_INTEGER(2048, 1024), PXF_A8R8G8B8);
    std::vector<uint32_t> plain(2048u * 1024u);
#ifdef KESTRANO_HAVE_OPENCV
    const cv::Mat in = MatOf(src, CV_8UC4);
    cv::Mat out;
#endif
    Report(
        state,
        [&] {
            dst.CopyImage(src);
            benchmark::DoNotOptimize(dst.GetData());
        },
        [&] {
            const float stepX = 1500.0f / 2048.0f;
            const float stepY = 1000.0f / 1024.0f;
            const auto* s = reinterpret_cast<const unsigned char*>(src.GetData());
            for (int y = 0; y < 1024; ++y) {
                const unsigned char* row =
                    s + static_cast<size_t>(static_cast<int>(static_cast<float>(y) * stepY)) * 1500 * 4;
                uint32_t* d = plain.data() + static_cast<size_t>(y) * 2048;
                for (int x = 0; x < 2048; ++x)
                    std::memcpy(
                        d + x, row + static_cast<size_t>(static_cast<int>(static_cast<float>(x) * stepX)) * 4,
                        4);
            }
            benchmark::DoNotOptimize(plain.data());
        },
        [&] {
#ifdef KESTRANO_HAVE_OPENCV
            cv::resize(in, out, cv::Size(2048, 1024), 0, 0, cv::INTER_NEAREST);
            benchmark::DoNotOptimize(out.data);
#endif
        });
}

// The file, removed when the program ends (the benchmark function runs more than once).
struct TemporaryFile {
    std::filesystem::path path;
    ~TemporaryFile() {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
};

// A 2048 x 2048 picture with smooth areas and noise, as a screenshot or texture file would have.
std::filesystem::path PngFile() {
    static const TemporaryFile file{[] {
        V3D2_IMAGE picture(MTH_2D_INTEGER(kSide, kSide), PXF_A8R8G8B8);
        const V3D2_IMAGE noise = Noise(kSide, kSide, PXF_L8);
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                const unsigned char n = noise.GetData()[static_cast<size_t>(y) * kSide + x] & 15;
                const unsigned char px[4] = {static_cast<unsigned char>(x / 8 + n),
                                             static_cast<unsigned char>(y / 8),
                                             static_cast<unsigned char>((x + y) / 16), 255};
                picture.SetPixel(x, y, px);
            }
        const std::filesystem::path p = TempPath("trivista.png");
        V3D_IMAGES_LOADER::Instance()->Save(picture, p.string());
        return p;
    }()};
    return file.path;
}

void BM_LoadPng(benchmark::State& state) {
    const std::filesystem::path file = PngFile();
    const QString name = QString::fromStdString(file.string());
    V3D_IMAGES_LOADER* loader = V3D_IMAGES_LOADER::Instance();
    const Times t = Interleave<ThreadCpuClock>(
        state, [&] { benchmark::DoNotOptimize(loader->Load(file.string())); },
        [&] {
            QImage image(name);
            benchmark::DoNotOptimize(image.convertToFormat(QImage::Format_ARGB32).constBits());
        });
    ReportPair(state, t.ours, t.peer, static_cast<double>(t.runs), 1e3, "ours_ms", "qimage_ms");
}

// Blank 16384 x 16384 pictures: range(0) components, range(1) the coding (JpegCoding).
void BM_LoadLargeJpeg(benchmark::State& state) {
    using kestrano::testing::JpegCoding;
    constexpr unsigned int kLarge = 16384;
    const std::vector<uint8_t> bytes = kestrano::testing::CodedJpeg(
        kLarge, kLarge, static_cast<int>(state.range(0)), static_cast<JpegCoding>(state.range(1)), false);
    const TemporaryFile file{TempPath("trivista_large.jpg")};
    std::ofstream(file.path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    V3D_IMAGES_LOADER* loader = V3D_IMAGES_LOADER::Instance();
    const size_t pictureBytes = size_t{kLarge} * kLarge * 4;
    bool decoded = true;
    const Times t = Interleave<ThreadCpuClock>(
        state, [&] { benchmark::DoNotOptimize(loader->Load(file.path.string())); },
        [&] { decoded = kestrano::testing::LibjpegDecode(bytes, 4, nullptr) && decoded; },
        [&] {
            const std::unique_ptr<uint8_t[]> picture(new uint8_t[pictureBytes]);
            decoded = kestrano::testing::LibjpegDecode(bytes, 4, picture.get()) && decoded;
            benchmark::DoNotOptimize(picture.get());
        });
    if (!decoded) state.SkipWithError("libjpeg did not decode the file");
    ReportPair(state, t.ours, t.peer, static_cast<double>(t.runs), 1.0, "ours_s", "djpeg_s");
    state.counters["djpeg_picture_s"] = t.peer2 / static_cast<double>(t.runs);
    state.counters["file_bytes"] = static_cast<double>(bytes.size());
}

void LargeJpegCases(benchmark::internal::Benchmark* b) {
    using kestrano::testing::JpegCoding;
    for (const int components : {1, 3})
        for (const JpegCoding coding : {JpegCoding::kBaseline, JpegCoding::kOptimized,
                                        JpegCoding::kProgressive, JpegCoding::kArithmetic})
            b->Args({components, static_cast<int64_t>(coding)});
}

BENCHMARK(BM_ToR8G8B8)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ToL8)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SwapRedBlue)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_NearestNeighbour)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_LoadPng)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LoadLargeJpeg)->Apply(LargeJpegCases)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
