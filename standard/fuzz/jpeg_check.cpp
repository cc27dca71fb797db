// Decodes JPEG files with the system's own decoder, for a run under valgrind's memory check (built
// without the sanitizers, from the decoder's own source, as pnm_check). The files named on the
// command line (found by fuzzing) and arithmetic-coded files made here by libjpeg are decoded,
// whole and row by row: a flat picture, the same with zero bytes left over after its scan, cut
// inside its scan, and noisy colour pictures of one scan and progressive. Each decoded sample is
// read, so that an uninitialised one would be reported; a refusal must leave nothing behind. Exit
// status 0 when every file was either decoded whole or refused with a reason.
#include <Standard/std_raster.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "jpeg_files.h"

namespace {

using kestrano::testing::JpegCoding;

// A file libjpeg writes in the coding (the tests' own maker), as bytes.
std::string Made(unsigned int width, unsigned int height, int components, bool noisy, JpegCoding coding) {
    const std::vector<uint8_t> file = kestrano::testing::CodedJpeg(width, height, components, coding, noisy);
    return std::string(file.begin(), file.end());
}

// Rows into one block, every sample of which is read afterwards.
class Rows final : public Std_RasterRows {
  public:
    bool Begin(unsigned int width, unsigned int height, int channels, std::string&) override {
        samples.resize(size_t{width} * height * static_cast<size_t>(channels));
        stride = size_t{width} * static_cast<size_t>(channels);
        return true;
    }
    uint8_t* Row(unsigned int y) override { return samples.data() + y * stride; }
    std::vector<uint8_t> samples;
    size_t stride = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const std::string flat = Made(512, 512, 1, false, JpegCoding::kArithmetic);
    const size_t end = flat.rfind("\xFF\xD9");
    std::vector<std::pair<std::string, std::string>> files = {
        {"flat, arithmetic", flat},
        {"zero bytes left over", flat.substr(0, end) + std::string(4096, '\0') + flat.substr(end)},
        {"cut inside its scan", flat.substr(0, end - 1)},
        {"noisy colour, arithmetic", Made(61, 47, 3, true, JpegCoding::kArithmetic)},
        {"noisy colour, arithmetic progressive", Made(61, 47, 3, true, JpegCoding::kArithmeticProgressive)},
    };
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        files.emplace_back(argv[i], std::string(std::istreambuf_iterator<char>(in), {}));
    }
    int failures = 0;
    for (const auto& [name, bytes] : files) {
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        Std_RasterImage image;
        std::string error;
        const bool decoded = Std_DecodeJpeg(data, bytes.size(), image, error);
        Rows rows;
        std::string rowError;
        const bool decodedRows = Std_DecodeJpegRows(data, bytes.size(), rows, rowError);
        unsigned long sum = 0;
        for (const uint8_t s : image.samples) sum += s;
        for (const uint8_t s : rows.samples) sum += decodedRows ? s : 0;
        const bool whole = image.samples.size() == size_t{image.width} * image.height * image.channels;
        if (decoded ? !whole : error.empty()) ++failures;
        if (decodedRows != decoded || (!decoded && rowError != error)) ++failures;
        std::printf("%s: %s (%lu)\n", name.c_str(), decoded ? "decoded" : error.c_str(), sum);
    }
    return failures == 0 ? 0 : 1;
}
