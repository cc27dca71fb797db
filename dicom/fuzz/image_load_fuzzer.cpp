// Loads arbitrary bytes as an image file: the format tests, the header readers over the values the
// toolkit fetches, and the pixels of single- and multi-frame files.
#include <Dicom/dcm_struct.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/kestrano_image_load_fuzzer_" + std::to_string(::getpid()) + ".dcm";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    {
        DCM_STRUCT image(path.c_str(), false, false);
        if (image.IsOk() && image.isData()) (void)image.Data->GetValue(0, 0);
    }
    std::remove(path.c_str());
    return 0;
}
