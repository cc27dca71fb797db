// libFuzzer target of the volume file reader: any bytes must load or be refused, never crash, hang
// or allocate beyond what the input holds. A refused file must leave the volume as it was; an
// accepted one must save again to a file of the same length.
#include <StdForms/std_recording_handler.h>
#include <Volume/vol_struct.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static StdRecordingDialogHandler quiet;
    quiet.messages.clear();
    if (size == 0) return 0;  // fmemopen refuses an empty buffer
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!f) return 0;
    VOL_STRUCT v(2, 1, 1);
    v.data->GetIDataAddress()[1] = 9;
    const bool loaded = v.Load(f, "fuzz.3dv");
    std::fclose(f);
    if (!loaded) {
        if (v.data->GetXSize() != 2 || v.data->GetIDataAddress()[1] != 9) std::abort();
        return 0;
    }
    char* out = nullptr;
    size_t outSize = 0;
    FILE* o = open_memstream(&out, &outSize);
    if (!o) return 0;
    char header[311] = {};
    std::fwrite(header, 1, sizeof(header), o);
    const bool saved = v.surface->save(o) && v.data->save(o);
    std::fclose(o);
    if (!saved || outSize != size) std::abort();
    std::free(out);
    return 0;
}
