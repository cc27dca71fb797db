// Helpers of the tests that build volumes from DICOM and Analyze files: slice fixtures, and the
// distribution's Python (pydicom, nibabel) as an independent reference.
#pragma once

#include <Volume/vol_struct.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fixtures.h"

// A CT slice of columns x rows pixels at (0, 0, z), rows along x, columns along y, pixel spacing
// 0.8 (rows) \ 0.5 (columns), thickness 2.5, series 7.
inline kestrano::testing::DicomFixture CtSlice(double z, std::vector<int64_t> pixels, uint16_t columns = 3,
                                               uint16_t rows = 2) {
    kestrano::testing::DicomFixture f = kestrano::testing::CtFixture();
    f.columns = columns;
    f.rows = rows;
    f.pixels = std::move(pixels);
    char position[64];
    std::snprintf(position, sizeof position, "0\\0\\%g", z);
    f.values = {{"0018,0050", "2.5"},
                {"0020,0032", position},
                {"0020,0037", "1\\0\\0\\0\\1\\0"},
                {"0028,0030", "0.8\\0.5"},
                {"0020,0011", "7"}};
    return f;
}

// Runs a Python script with the distribution's interpreter; false when it is missing or fails.
inline bool RunPython(const std::string& script, const std::string& folder) {
    const std::string python = KESTRANO_SYSTEM_PYTHON;
    if (python.empty()) return false;
    const std::string path = folder + "/script.py";
    std::ofstream(path) << script;
    return std::system(("\"" + python + "\" \"" + path + "\"").c_str()) == 0;
}

// The whole file as int32 values (written by numpy's tofile).
inline std::vector<int32_t> ReadInt32s(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int32_t> v(bytes.size() / 4);
    if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * 4);
    return v;
}

inline std::vector<int> VolumeVoxels(const VOL_STRUCT& v) {
    if (!v.data || !v.data->GetIDataAddress()) return {};
    const int16_t* p = v.data->GetIDataAddress();
    return std::vector<int>(p, p + v.data->GetNbOfVoxels());
}

#define EXPECT_POINT(p, ex, ey, ez)     \
    do {                                \
        EXPECT_NEAR((p).x, (ex), 1e-9); \
        EXPECT_NEAR((p).y, (ey), 1e-9); \
        EXPECT_NEAR((p).z, (ez), 1e-9); \
    } while (0)
