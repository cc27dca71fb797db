// Decodes PNM files with the system's own decoder, for a run under valgrind's memory check (the
// sanitizers of the test build and valgrind do not go together: this program is built without
// them, from the decoder's own source). The files named on the command line (found by fuzzing) and
// one file of each kind made here (bilevel, a largest value below 255, two-byte samples, a header
// number that does not fit) are decoded; each decoded sample is read, so that an uninitialised one
// would be reported. Exit status 0 when every file was either decoded whole or refused with a
// reason.
#include <Standard/std_raster.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::pair<std::string, std::string>> files = {
        {"bilevel", std::string("P4\n10 2\n\xB0\x40\x01\xFF", 12)},
        {"largest value 15", std::string("P5\n4 1\n15\n\x00\x01\x07\x0F", 14)},
        {"two-byte RGB", std::string("P6\n1 2\n1000\n\x00\x00\x01\xF4\x03\xE8\x03\xE7\x00\x01\x00\x02", 24)},
        {"width of 11 digits", "P6\n42949689340 16380\n255\n" + std::string(64, '\0')},
    };
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        files.emplace_back(argv[i], std::string(std::istreambuf_iterator<char>(in), {}));
    }
    int failures = 0;
    for (const auto& [name, bytes] : files) {
        Std_RasterImage image;
        std::string error;
        const bool decoded =
            Std_DecodePnm(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), image, error);
        unsigned long sum = 0;
        for (const uint8_t s : image.samples) sum += s;
        const bool whole = image.samples.size() == size_t{image.width} * image.height * image.channels;
        if (decoded ? !whole : error.empty()) ++failures;
        std::printf("%s: %s (%lu)\n", name.c_str(), decoded ? "decoded" : error.c_str(), sum);
    }
    return failures == 0 ? 0 : 1;
}
