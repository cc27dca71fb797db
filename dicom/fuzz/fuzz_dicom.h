// Helpers of the Dicom fuzz targets: a scratch folder per process and small CT images written
// byte by byte, with fixed UIDs and geometry, that the inputs can refer to.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace fuzzdicom {

// One scratch folder per process (in memory when /dev/shm is there), removed at exit.
struct Scratch {
    std::filesystem::path folder;
    explicit Scratch(const std::string& tag) {
        std::error_code ec;
        const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                               ? "/dev/shm"
                                               : std::filesystem::temp_directory_path();
        folder = base / ("kestrano_" + tag + "_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder, ec);
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    // Removes everything inside, keeping the folder.
    void Empty() const {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
            std::filesystem::remove_all(entry.path(), ec);
    }
};

inline bool Write(const std::filesystem::path& path, const void* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

inline bool Write(const std::filesystem::path& path, const std::string& bytes) {
    return Write(path, bytes.data(), bytes.size());
}

// The UIDs of the fixed CT series; slice n (1, 2, ...) has SOP Instance UID kSlicePrefix + n.
inline constexpr const char* kSeriesUid = "1.2.826.0.1.3680043.9.7711.2";
inline constexpr const char* kStudyUid = "1.2.826.0.1.3680043.9.7711.1";
inline constexpr const char* kSlicePrefix = "1.2.826.0.1.3680043.9.7711.3.";

// A CT slice of 8 x 8 16-bit pixels (explicit VR little endian with its meta header), 1 mm pixels,
// axial, at z = 2.5 (n - 1) mm, in the fixed series.
inline std::string CtSlice(int n) {
    std::string b(128, '\0');
    b += "DICM";
    auto put16 = [&](uint16_t v) {
        b += static_cast<char>(v & 0xFF);
        b += static_cast<char>(v >> 8);
    };
    auto put32 = [&](uint32_t v) {
        put16(static_cast<uint16_t>(v));
        put16(static_cast<uint16_t>(v >> 16));
    };
    auto text = [&](uint16_t g, uint16_t e, const char* vr, std::string v) {
        if (v.size() % 2) v += vr[0] == 'U' && vr[1] == 'I' ? '\0' : ' ';
        put16(g);
        put16(e);
        b += vr;
        put16(static_cast<uint16_t>(v.size()));
        b += v;
    };
    auto us = [&](uint16_t g, uint16_t e, uint16_t v) {
        put16(g);
        put16(e);
        b += "US";
        put16(2);
        put16(v);
    };
    const std::string instance = kSlicePrefix + std::to_string(n);
    std::string meta;
    {
        std::string saved;
        saved.swap(b);
        text(0x0002, 0x0002, "UI", "1.2.840.10008.5.1.4.1.1.2");
        text(0x0002, 0x0003, "UI", instance);
        text(0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1");
        meta.swap(b);
        b.swap(saved);
    }
    put16(0x0002);
    put16(0x0000);
    b += "UL";
    put16(4);
    put32(static_cast<uint32_t>(meta.size()));
    b += meta;
    text(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.2");
    text(0x0008, 0x0018, "UI", instance);
    text(0x0008, 0x0020, "DA", "20240101");
    text(0x0008, 0x0030, "TM", "120000");
    text(0x0008, 0x0050, "SH", "ACC1");
    text(0x0008, 0x0060, "CS", "CT");
    text(0x0010, 0x0010, "PN", "Fuzz^Patient");
    text(0x0010, 0x0020, "LO", "P1");
    text(0x0018, 0x0050, "DS", "2.5");
    text(0x0020, 0x000D, "UI", kStudyUid);
    text(0x0020, 0x000E, "UI", kSeriesUid);
    text(0x0020, 0x0010, "SH", "S1");
    text(0x0020, 0x0011, "IS", "1");
    text(0x0020, 0x0013, "IS", std::to_string(n));
    text(0x0020, 0x0032, "DS", "0\\0\\" + std::to_string(2.5 * (n - 1)).substr(0, 6));
    text(0x0020, 0x0037, "DS", "1\\0\\0\\0\\1\\0");
    text(0x0020, 0x0052, "UI", "1.2.826.0.1.3680043.9.7711.4");
    us(0x0028, 0x0002, 1);
    text(0x0028, 0x0004, "CS", "MONOCHROME2");
    us(0x0028, 0x0010, 8);
    us(0x0028, 0x0011, 8);
    text(0x0028, 0x0030, "DS", "1\\1");
    us(0x0028, 0x0100, 16);
    us(0x0028, 0x0101, 16);
    us(0x0028, 0x0102, 15);
    us(0x0028, 0x0103, 0);
    put16(0x7FE0);
    put16(0x0010);
    b += "OW";
    put16(0);
    put32(8 * 8 * 2);
    for (int i = 0; i < 64; ++i) put16(static_cast<uint16_t>(i * n));
    return b;
}

}  // namespace fuzzdicom
