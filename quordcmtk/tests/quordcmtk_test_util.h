// Whole files as bytes, for the tests that damage or compare written files; a call measured in a
// child process of its own (in_child.h).
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "in_child.h"

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

using kestrano::testing::InChild;
using kestrano::testing::Measured;
using kestrano::testing::PeakMegabytes;
using kestrano::testing::ResetPeak;
