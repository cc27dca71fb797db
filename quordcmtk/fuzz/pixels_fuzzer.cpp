// libFuzzer target of the whole-file entries: DICOM and RT tests (1, 26), the pixel-data text (12),
// the pixel type (13), the pixel read with minimum, maximum and frame range (11), and the
// uncompressed rewrite ("convertFile"), which decodes every frame at once (the JPEG 2000 decoder's
// whole-data-set path beside its frame path). Any bytes must give an answer within the caller's
// buffer, never a crash or a write past it.
#include <QuorDcmtk/quordcmtk.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The entries take a path: each input goes to one file per process, removed at exit.
struct InputFile {
    std::string path = (std::filesystem::temp_directory_path() /
                        ("kestrano_qd_pixels_fuzz_" + std::to_string(::getpid()) + ".dcm"))
                           .string();
    std::string converted = path + ".out";
    ~InputFile() {
        std::remove(path.c_str());
        std::remove(converted.c_str());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const InputFile file;
    const std::string& path = file.path;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);

    quordcmtk::IsDicomFile(path);
    quordcmtk::IsDicomRTFile(path);
    std::string text;
    static_cast<void>(
        quordcmtk::ReadPixelDataInfo(path, text));  // any answer will do: the fuzzer looks for crashes
    const short type = quordcmtk::GetPixelType(path);
    if (type == quordcmtk::kNoPixelData) return 0;
    if (type < quordcmtk::kUnsigned8 || type > quordcmtk::kSigned32) std::abort();

    // Buffers sized like a caller that believes one frame of at most 4096 values: the read must
    // stay inside them whatever the header claims. Exact-size vectors let the sanitizer see a
    // write past the end.
    const long perFrame = quordcmtk::GetFrameValueCount(path);
    const size_t count = perFrame > 0 && perFrame <= 4096 ? static_cast<size_t>(perFrame) : 64;
    std::vector<uint8_t> u8(count);
    std::vector<int8_t> s8(count);
    std::vector<uint16_t> u16(count);
    std::vector<int16_t> s16(count);
    std::vector<uint32_t> u32(count);
    std::vector<int32_t> s32(count);
    quordcmtk::PixelBuffers buffers;
    buffers.u8 = u8.data();
    buffers.s8 = s8.data();
    buffers.u16 = u16.data();
    buffers.s16 = s16.data();
    buffers.u32 = u32.data();
    buffers.s32 = s32.data();
    double minimum = 0, maximum = 0;
    if (quordcmtk::ReadPixels(path, type, buffers, count, &minimum, &maximum, 0, 2) && minimum > maximum)
        std::abort();
    // A frame range past the file's frames and a second frame on.
    static_cast<void>(quordcmtk::ReadPixels(path, type, buffers, count, &minimum, &maximum, 1, 1));
    // Compressed files rewritten uncompressed: every frame decoded into one element.
    std::string syntax;
    if (quordcmtk::ReadMetaValue(path, 0x0010, syntax) && syntax.rfind("1.2.840.10008.1.2.4.", 0) == 0)
        static_cast<void>(convertFile(path.c_str(), file.converted.c_str(), 1));
    return 0;
}
