// A 512 x 512 16-bit CT slice written once per benchmark program with the DICOM test fixtures:
// soft tissue with a disc of bone and air around it, stored values -1024..3071. The program links
// the test support (kestrano_testing).
#pragma once

#include <string>

#include "fixtures.h"

struct BenchCtSlice {
    static constexpr unsigned int kSize = 512;
    kestrano::testing::TempDir dir;
    std::string path;
    BenchCtSlice() {
        kestrano::testing::DicomFixture f = kestrano::testing::CtFixture();
        f.rows = kSize;
        f.columns = kSize;
        f.bitsStored = 16;
        f.isSigned = true;
        f.pixels.resize(size_t{kSize} * kSize);
        for (unsigned int y = 0; y < kSize; ++y) {
            for (unsigned int x = 0; x < kSize; ++x) {
                const int dx = static_cast<int>(x) - 256, dy = static_cast<int>(y) - 256;
                const int r2 = dx * dx + dy * dy;
                int v = r2 > 240 * 240 ? -1024 : 40 + (static_cast<int>(x * 7 + y * 13) % 80);
                if (r2 < 60 * 60) v = 3071 - r2 / 4;
                f.pixels[size_t{y} * kSize + x] = v;
            }
        }
        path = dir.File("ct512.dcm");
        kestrano::testing::WriteDicom(path, f);
    }
    // The one slice of the program, written on first use.
    static const BenchCtSlice& Get() {
        static BenchCtSlice slice;
        return slice;
    }
};
