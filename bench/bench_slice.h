// Synthetic square 2D slices (std::vector<int>, row by row) and the DCM_STRUCT images made of them,
// shared by Pixelmill's benchmarks so that their inputs stay alike. Each builder takes its seed and
// size: the programs' figures depend on them.
#pragma once

#include <Dicom/dcm_struct.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace kestrano::bench {

// A CT-like slice of size x size, 12 bits: air (24) around a disc of soft tissue (1040) with a
// denser core (2200), normal noise of 20. The disc is centred at (256 + dx, 256 + dy); with
// `bone`, a small bright insert (+1500) lies in the soft tissue.
inline std::vector<int> CtSlice(int size, unsigned seed, int dx = 0, int dy = 0, bool bone = false) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 20.0);
    std::vector<int> v(static_cast<size_t>(size) * size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const double r = std::hypot(x - 256.0 - dx, y - 256.0 - dy);
            const double insert = bone && std::hypot(x - 300.0 - dx, y - 220.0 - dy) < 25 ? 1500 : 0;
            const double base = r < 60 ? 2200 : (r < 220 ? 1040 + insert : 24);
            v[static_cast<size_t>(y) * size + x] =
                std::clamp(static_cast<int>(base + noise(random)), 0, 4095);
        }
    return v;
}

// Uniform noise over the whole 16-bit range.
inline std::vector<int> NoiseSlice(int size, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pixel(0, 65535);
    std::vector<int> v(static_cast<size_t>(size) * size);
    for (int& x : v) x = pixel(random);
    return v;
}

// A monochrome image of the values, its range set, with `bitsStored` bits.
inline std::unique_ptr<DCM_STRUCT> ImageOf(const std::vector<int>& v, int size, int bitsStored) {
    auto image = std::make_unique<DCM_STRUCT>(size, size, nullptr);
    std::copy(v.begin(), v.end(), image->Data->GetIDataAddress());
    image->Data->SetMin();
    image->Data->SetMax();
    image->GetHeaderAddress()->bitsStored = bitsStored;
    image->GetHeaderAddress()->photometricInterpretation = 1;
    return image;
}

}  // namespace kestrano::bench
