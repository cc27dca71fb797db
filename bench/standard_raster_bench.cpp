// The picture decoders on the cases too heavy for unit tests:
// - a progressive JPEG of 694 scans (each AC coefficient coded bit by bit, every scan going over
//   every block) of 4096 x 4096 and 16384 x 16384 grey pixels: refused from its scans before any
//   decoding (once 6 s and 2 minutes);
// - a PNG of 1 x 2^26 grey pixels, read a block of rows at a time (libpng read it a row per call);
// - the heap's peak while a 4096 x 4096 PNG of 16-bit RGBA samples is decoded into a texture's
//   order, per byte of the decoded picture (the figure to watch: near 1, one copy of the picture;
//   libpng's and libjpeg's own blocks are not counted);
// - a blank 16384 x 16384 grey picture coded arithmetically (cjpeg -arithmetic: 125 bytes, far
//   below what Huffman codes could take), decoded row by row into one block made beforehand beside
//   libjpeg decoding it as djpeg does into the same block, in thread CPU time (the picture's memory,
//   whose pages cost more than the decoding on some machines, is left out): the ratio is the figure
//   to watch, near 1 (1.4 to 1.5 when such a file was decoded once to be judged, again into its rows).
#include <Standard/std_raster.h>
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_compare.h"
#include "bench_heap_peak.h"
#include "jpeg_files.h"

namespace {

using namespace kestrano::bench;

void BM_ManyScanJpeg(benchmark::State& state) {
    const unsigned int side = static_cast<unsigned int>(state.range(0));
    const int bits = static_cast<int>(state.range(1));
    const std::vector<uint8_t> file = kestrano::testing::ManyScanJpeg(side, side, bits);
    bool decoded = false;
    for (auto _ : state) {
        Std_RasterImage image;
        std::string error;
        decoded = Std_DecodeJpeg(file.data(), file.size(), image, error);
        benchmark::DoNotOptimize(image.samples.data());
    }
    state.counters["scans"] = 1 + 63 * (bits + 1);
    state.counters["decoded"] = decoded ? 1 : 0;
    state.counters["file_kb"] = static_cast<double>(file.size()) / 1024.0;
}

std::string Chunk(const char* type, const std::string& data) {
    std::string out;
    const auto be32 = [&](uint32_t v) {
        for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>(v >> (8 * i)));
    };
    be32(static_cast<uint32_t>(data.size()));
    const std::string body = type + data;
    out += body;
    be32(static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
    return out;
}

// A PNG of width x height pixels of the depth and colour type given, every row the same ramp.
std::vector<uint8_t> Png(uint32_t width, uint32_t height, int depth, int colourType, int channels) {
    const size_t length = (size_t{width} * static_cast<size_t>(channels * depth) + 7) / 8;
    std::string row(1, '\0');
    for (size_t i = 0; i < length; ++i) row.push_back(static_cast<char>(i * 7));
    std::string raw;
    raw.reserve((length + 1) * height);
    for (uint32_t y = 0; y < height; ++y) raw += row;
    std::string compressed(compressBound(static_cast<uLong>(raw.size())), '\0');
    uLongf size = static_cast<uLongf>(compressed.size());
    compress2(reinterpret_cast<Bytef*>(&compressed[0]), &size, reinterpret_cast<const Bytef*>(raw.data()),
              static_cast<uLong>(raw.size()), 6);
    compressed.resize(size);
    std::string header;
    for (const uint32_t v : {width, height})
        for (int i = 3; i >= 0; --i) header.push_back(static_cast<char>(v >> (8 * i)));
    header += {static_cast<char>(depth), static_cast<char>(colourType), 0, 0, 0};
    const std::string file = std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", header) +
                             Chunk("IDAT", compressed) + Chunk("IEND", "");
    return std::vector<uint8_t>(file.begin(), file.end());
}

void BM_TallPng(benchmark::State& state) {
    const std::vector<uint8_t> file = Png(1, uint32_t{1} << 26, 8, 0, 1);
    for (auto _ : state) {
        Std_RasterImage image;
        std::string error;
        if (!Std_DecodePng(file.data(), file.size(), image, error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(image.samples.data());
    }
}

void BM_PngIntoTextureOrderPeak(benchmark::State& state) {
    const std::vector<uint8_t> file = Png(4096, 4096, 16, 6, 4);
    double peak = 0.0;
    for (auto _ : state) {
        Std_RasterImage image;
        std::string error;
        const int64_t before = StartHeapPeak();
        if (!Std_DecodeToBgra(Std_RasterFile::kPng, file.data(), file.size(), image, error))
            state.SkipWithError(error.c_str());
        peak = static_cast<double>(HeapPeakSince(before));
        benchmark::DoNotOptimize(image.samples.data());
    }
    state.counters["peak_per_picture_byte"] = peak / (4096.0 * 4096.0 * 4.0);
}

// Rows decoded into one block made beforehand, as large as the picture.
class IntoBlock final : public Std_RasterRows {
  public:
    IntoBlock(uint8_t* block, size_t bytes) : block_(block), bytes_(bytes) {}
    bool Begin(unsigned int width, unsigned int height, int channels, std::string& error) override {
        stride_ = size_t{width} * static_cast<size_t>(channels);
        if (stride_ * height <= bytes_) return true;
        error = "the picture does not fit the block";
        return false;
    }
    uint8_t* Row(unsigned int y) override { return block_ + size_t{y} * stride_; }

  private:
    uint8_t* block_;
    size_t bytes_, stride_ = 0;
};

void BM_ArithmeticJpeg(benchmark::State& state) {
    constexpr unsigned int kSide = 16384;
    constexpr size_t kBytes = size_t{kSide} * kSide;
    const std::vector<uint8_t> file =
        kestrano::testing::CodedJpeg(kSide, kSide, 1, kestrano::testing::JpegCoding::kArithmetic, false);
    const std::unique_ptr<uint8_t[]> block(new uint8_t[kBytes]);
    std::memset(block.get(), 0, kBytes);  // its pages mapped before any run
    bool decoded = true;
    const Times t = Interleave<ThreadCpuClock>(
        state,
        [&] {
            IntoBlock rows(block.get(), kBytes);
            std::string error;
            decoded = Std_DecodeJpegRows(file.data(), file.size(), rows, error) && decoded;
            benchmark::DoNotOptimize(block.get());
        },
        [&] {
            decoded = kestrano::testing::LibjpegDecode(file, 1, block.get()) && decoded;
            benchmark::DoNotOptimize(block.get());
        });
    if (!decoded) state.SkipWithError("the file was not decoded");
    ReportPair(state, t.ours, t.peer, static_cast<double>(t.runs), 1.0, "ours_s", "djpeg_s");
    state.counters["file_bytes"] = static_cast<double>(file.size());
}

BENCHMARK(BM_ManyScanJpeg)->Args({4096, 10})->Args({16384, 10})->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TallPng)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_PngIntoTextureOrderPeak)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ArithmeticJpeg)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
