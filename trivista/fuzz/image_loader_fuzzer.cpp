// libFuzzer target of the image file loader: any bytes, under one of twelve extensions (the first
// byte chooses: the types the loader reads, and some it refuses by name), must load as a picture
// whose bytes fit its size or be refused with V3D_LOADING_FAILED, never crash, hang, leak or
// allocate more than the file could hold. The input file is removed after each run. It runs with
// libFuzzer's default options (leak detection on).
#include <Trivista/exception.h>
#include <Trivista/imagesloader.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // ".gif", ".tif", ".ico" and ".img" are refused by name, whatever the contents.
    static const char* const kExtensions[] = {".bmp", ".png", ".jpg", ".tga", ".gif", ".pcx",
                                              ".tif", ".dds", ".psd", ".ico", ".pnm", ".img"};
    constexpr size_t kCount = sizeof(kExtensions) / sizeof(kExtensions[0]);
    if (size == 0) return 0;
    const std::string path =
        "/tmp/kestrano_image_fuzz_" + std::to_string(::getpid()) + kExtensions[data[0] % kCount];
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    if (size > 1) std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
    try {
        const auto image = V3D_IMAGES_LOADER::Instance()->Load(path);
        const size_t pixels =
            static_cast<size_t>(image->GetSize().GetX()) * static_cast<size_t>(image->GetSize().GetY());
        if (image->GetFormat() != PXF_A8R8G8B8 || pixels == 0) std::abort();
        // The picture's bytes lie in one block: its first and last are read (AddressSanitizer sees
        // a block shorter than the size), not every one of up to a gigabyte.
        volatile unsigned char ends = image->GetData()[0] ^ image->GetData()[pixels * 4 - 1];
        (void)ends;
    } catch (const V3D_LOADING_FAILED&) {
    }
    std::remove(path.c_str());
    return 0;
}
