// libFuzzer target of the raw voxel imports: the first bytes choose the volume's sizes, the value
// width and the offset; the whole input is the file. Every import must read or refuse, never
// crash or read past the file.
#include <StdForms/std_recording_handler.h>
#include <Volume/vol_struct.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static StdRecordingDialogHandler quiet;
    static const std::string path = "/tmp/kestrano_raw_fuzzer_" + std::to_string(::getpid()) + ".raw";
    quiet.messages.clear();
    if (size < 4) return 0;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    const int x = 1 + data[0] % 8, y = 1 + data[1] % 8, z = 1 + data[2] % 4;
    const unsigned int width = data[3] % 6;  // 0 and 5 must be refused
    const int offset = static_cast<int>(static_cast<int8_t>(data[3]));
    const double directions[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    VOL_STRUCT v(static_cast<unsigned int>(x), static_cast<unsigned int>(y), static_cast<unsigned int>(z));
    // Any answer will do: the fuzzer looks for crashes and reads past the file.
    static_cast<void>(v.ImportFromRawData(path.c_str(), width));
    static_cast<void>(v.ImportFromRawData(path.c_str(), x, y, z));
    static_cast<void>(
        v.ImportFromRawData(path.c_str(), x, y, z, 1, 1, 1, 0, 0, 0, directions, static_cast<int>(width)));
    static_cast<void>(v.ImportFromRawData(path.c_str(), x, y, z, offset, ""));
    static_cast<void>(v.ImportFromRawData(path.c_str(), x + 1, y, z, 0, ""));
    // The typed offset import and its check, with every type text and a refused one.
    static const char* const types[] = {"bool",           "byte",   "unsigned byte", "short",
                                        "unsigned short", "int",    "unisgned int",  "long",
                                        "float",          "double", "argb"};
    const char* type = types[data[2] % (sizeof(types) / sizeof(types[0]))];
    Vol_CheckRawFile(path.c_str(), x, y, z, offset, type);
    static_cast<void>(v.ImportFromRawData(path.c_str(), x, y, z, offset, type));
    return 0;
}
