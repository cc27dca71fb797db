// Converts the hand-made RLE files whose segments decode short (of the image, of an icon; one frame
// over two fragments, round-vii's), one sound file of each encoding and DCMTK's RLE files of every
// layout (frames split over fragments too) with the wrapper's convertFile, and reads the sound ones'
// frames, for a run under valgrind's memory check (the sanitizers of the test build and valgrind do
// not go together: this program is built without them, from the wrapper's own sources). A written
// file or a frame read that held bytes nobody stored would be reported where it is written or
// weighed. Exit status 0 when every damaged file was refused and every sound one converted and read.
#include <QuorDcmtk/quordcmtk.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "encoded_table.h"
#include "fixtures.h"
#include "pixel_buffers.h"

int main() {
    using namespace kestrano::testing;
    namespace fs = std::filesystem;
    TempDir dir;
    int failures = 0;
    auto convert = [&](const NamedFile& file, int expected) {
        const std::string target = (dir.path() / "converted.dcm").string();
        const int result = convertFile(file.path.c_str(), target.c_str(), 1);
        if (result != expected || fs::exists(target) != (expected == 1)) {
            std::fprintf(stderr, "%s: convertFile answered %d\n", file.name.c_str(), result);
            ++failures;
        }
        fs::remove(target);
    };
    for (const NamedFile& file : WriteUnfilledCompressedFiles(dir.path()))
        if (file.name.rfind("RLE", 0) == 0) convert(file, 0);
    // Every frame read, its values' range taken (a branch on each value).
    auto read = [&](const std::string& path) {
        const short type = quordcmtk::GetPixelType(path);
        const long perFrame = quordcmtk::GetFrameValueCount(path);
        std::string frames;
        const int count =
            quordcmtk::ReadValue(path, 0x0028, 0x0008, frames) && !frames.empty() ? std::stoi(frames) : 1;
        std::vector<uint32_t> values(static_cast<size_t>(perFrame > 0 ? perFrame : 1));
        const quordcmtk::PixelBuffers any = kestrano::testing::EveryTypeIn(values.data());
        for (int f = 0; f < count; ++f) {
            double minimum = 0.0, maximum = 0.0;
            if (!quordcmtk::ReadPixels(path, type, any, values.size(), &minimum, &maximum, f, 1) ||
                minimum > maximum) {
                std::fprintf(stderr, "%s: frame %d not read\n", path.c_str(), f + 1);
                ++failures;
            }
        }
    };
    for (const NamedFile& file : WriteCompressedControls(dir.path())) {
        convert(file, 1);
        read(file.path);
    }
    const std::string data = std::string(KESTRANO_SOURCE_DIR) + "/testing/data/";
    convert({"round-vii's RLE frame over two fragments", data + "rle_split_short.dcm"}, 0);
    convert({"round-vii's JPEG frame with a stray byte", data + "jpeg_extraneous.dcm"}, 1);
    read(data + "jpeg_extraneous.dcm");
    for (const EncodedPair& pair : WriteEncodedTable(dir.path(), "RLE")) {
        convert({pair.name, pair.compressed}, 1);
        read(pair.compressed);
    }
    return failures == 0 ? 0 : 1;
}
