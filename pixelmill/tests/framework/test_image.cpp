/*
 * Builds images from value tables, reads their pixels back and locates sample files, so that tests
 * can compare whole images as plain vectors.
 */
#include "test_image.h"

#include <filesystem>

std::unique_ptr<DCM_STRUCT> MakeImage(unsigned int columns, unsigned int rows, const std::vector<int>& values,
                                      short precision, short bitsStored, short photometric) {
    auto image = std::make_unique<DCM_STRUCT>(columns, rows, nullptr);
    DCM_DATA& data = *image->Data;
    data.SetPrecision(precision);
    int32_t* p = data.GetIDataAddress();
    for (size_t i = 0; i < values.size() && i < data.GetSize(); ++i) p[i] = values[i];
    // Scanned after the pixels are written, since mode 301 maps from this recorded range.
    data.SetMin();
    data.SetMax();
    image->GetHeaderAddress()->bitsStored = bitsStored;
    image->GetHeaderAddress()->photometricInterpretation = photometric;
    return image;
}

std::unique_ptr<DCM_STRUCT> MakeOutput(unsigned int columns, unsigned int rows) {
    return MakeImage(columns, rows, {});
}

std::vector<int> Values(const DCM_STRUCT& image) {
    const int32_t* p = image.Data->GetIDataAddress();
    // A copy, so a later operation on the image leaves it unchanged.
    return std::vector<int>(p, p + image.Data->GetSize());
}

std::string PydicomFile(const char* name) {
    const std::filesystem::path folder(KESTRANO_PYDICOM_FILES);
    std::error_code ec;
    // With the error code, a failed lookup returns false instead of throwing.
    if (folder.empty() || !std::filesystem::is_regular_file(folder / name, ec)) return std::string();
    return (folder / name).string();
}
