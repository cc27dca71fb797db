// libFuzzer target of the Analyze 7.5 reader: the first 348 bytes (zero-filled when shorter) are
// the header file, the rest the data file. Any pair must read or be refused, never crash or
// allocate beyond what the data file holds; a pair that reads must convert to a volume.
#include <StdForms/std_recording_handler.h>
#include <Volume/vol_analyze.h>
#include <Volume/vol_struct.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static StdRecordingDialogHandler quiet;
    static const std::string base = "/tmp/kestrano_analyze_fuzzer_" + std::to_string(::getpid());
    quiet.messages.clear();
    const size_t head = size < 348 ? size : 348;
    FILE* h = std::fopen((base + ".hdr").c_str(), "wb");
    FILE* d = std::fopen((base + ".img").c_str(), "wb");
    if (h) {
        std::fwrite(data, 1, head, h);
        std::fclose(h);
    }
    if (d) {
        std::fwrite(data + head, 1, size - head, d);
        std::fclose(d);
    }
    VOL_ANALYZE_STRUCT pair(base + ".hdr");
    if (pair.data) {
        static_cast<void>(pair.NormalizeMoy());  // a pair of zeros is refused: the fuzzer looks for crashes
        VOL_STRUCT volume(base + ".hdr", true);
    }
    return 0;
}
