// Converts the hand-made RLE files whose segments decode short (of the image, of an icon) and one
// sound file of each encoding with the wrapper's convertFile, for a run under valgrind's memory
// check (the sanitizers of the test build and valgrind do not go together: this program is built
// without them, from the wrapper's own sources). A written file that held bytes nobody stored would
// be reported where it is written. Exit status 0 when every damaged file was refused and every sound
// one converted.
#include <QuorDcmtk/quordcmtk.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "fixtures.h"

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
    for (const NamedFile& file : WriteCompressedControls(dir.path())) convert(file, 1);
    return failures == 0 ? 0 : 1;
}
