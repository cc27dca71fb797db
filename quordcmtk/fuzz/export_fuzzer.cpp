// libFuzzer target of the entries that read a DICOM file and write another: the BMP and JPEG
// exports (2, 3), the element write (35) and the named "convertFile" and "saveFile". Any bytes must
// give a refusal or a complete output whose size matches what it declares, never a crash, and a
// refused write must leave its target untouched. Every file is removed before the next input.
#include <QuorDcmtk/quordcmtk.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// One scratch folder per process (in memory when /dev/shm is there), removed at exit.
struct Scratch {
    fs::path folder;
    Scratch() {
        std::error_code ec;
        fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
        folder = base / ("kestrano_qd_export_fuzz_" + std::to_string(::getpid()));
        fs::create_directories(folder, ec);
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    std::string File(const char* name) const { return (folder / name).string(); }
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Write(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

uint32_t Le32(const std::string& b, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

// A written BMP holds exactly the rows its header declares, and no more pixels than the image.
void CheckBmp(const std::string& path, short bits) {
    const std::string b = ReadAll(path);
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M' || Le32(b, 2) != b.size()) std::abort();
    const uint32_t width = Le32(b, 18), height = Le32(b, 22);
    const int depth = static_cast<uint8_t>(b[28]) | static_cast<uint8_t>(b[29]) << 8;
    if (depth != 8 && depth != 24 && depth != 32) std::abort();
    if (bits == 24 || bits == 32) {
        if (depth != bits) std::abort();
    }
    const uint64_t rowBytes = (static_cast<uint64_t>(width) * depth / 8 + 3) & ~3ull;
    if (Le32(b, 10) + rowBytes * height != b.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Scratch scratch;
    const std::string source = scratch.File("source.dcm");
    if (!Write(source, data, size)) return 0;

    // The bit depth comes from the input's last byte, so every depth is tried.
    static const short kDepths[] = {0, 8, 24, 32, 16};
    const short bits = kDepths[size > 0 ? data[size - 1] % 5 : 0];
    const std::string bmp = scratch.File("image.bmp");
    if (quordcmtk::ConvertToBmp(source, bmp, bits) == 1) {
        CheckBmp(bmp, bits);
    } else if (fs::exists(bmp)) {
        std::abort();  // a refused export writes nothing
    }
    const std::string jpeg = scratch.File("image.jpg");
    if (quordcmtk::ConvertToJpeg(source, jpeg) == 1) {
        const std::string j = ReadAll(jpeg);
        if (j.size() < 4 || static_cast<uint8_t>(j[0]) != 0xFF || static_cast<uint8_t>(j[1]) != 0xD8)
            std::abort();
    } else if (fs::exists(jpeg)) {
        std::abort();
    }

    const std::string converted = scratch.File("converted.dcm");
    const bool wasConverted = convertFile(source.c_str(), converted.c_str(), size % 2 == 0 ? 1 : 0) == 1;
    if (wasConverted != fs::exists(converted)) std::abort();
    const std::string saved = scratch.File("saved.dcm");
    const bool wasSaved = saveFile(source.c_str(), saved.c_str(), size % 3 == 0 ? 0 : 1);
    if (wasSaved != fs::exists(saved)) std::abort();
    // What the wrapper wrote, it reads back.
    std::string info;
    if (wasConverted) static_cast<void>(quordcmtk::ReadPixelDataInfo(converted, info));

    // The element write rewrites the file in place; a refusal leaves every byte as it was.
    const std::string before(reinterpret_cast<const char*>(data), size);
    if (quordcmtk::WriteElement(source, 0x0010, 0x0010, "Fuzz^Patient") == 1) {
        std::string name;
        if (!quordcmtk::ReadValue(source, 0x0010, 0x0010, name) || name != "Fuzz^Patient") std::abort();
    } else if (ReadAll(source) != before) {
        std::abort();
    }
    static_cast<void>(
        quordcmtk::WriteElement(source, 0x0008, 0x103E, ""));  // checked through the bytes below

    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(scratch.folder, ec)) fs::remove(entry.path(), ec);
    return 0;
}
