// libFuzzer target of the label-volume text reader, for both element types: any text must load or
// be refused, never crash or allocate beyond what the text can hold.
#include <StdForms/std_recording_handler.h>
#include <Volume/vol_index.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static StdRecordingDialogHandler quiet;
    static const std::string path = "/tmp/kestrano_index_fuzzer_" + std::to_string(::getpid()) + ".txt";
    quiet.messages.clear();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    VOL_INDEX labels(1, 1, 1);
    if (labels.LoadFromFile(path))
        labels.GetValue(labels.GetXSize() - 1, labels.GetYSize() - 1, labels.GetZSize() - 1);
    VOL_INDEX_FLOAT reals(1, 1, 1);
    static_cast<void>(reals.LoadFromFile(path));  // any answer will do: the fuzzer looks for crashes
    return 0;
}
