// Feeds arbitrary bytes to the own writer's element table reader ("dicom.dat") and to the raw
// pixel import, then writes an element with every loaded entry's VR.
#include <Dicom/dcm_element_table.h>
#include <Dicom/dcm_struct.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("kestrano_element_table_fuzz_" + std::to_string(::getpid())))
                                 .string();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);

    DCM_WRITE_FILE file;
    if (file.LoadTable(path)) {
        const DCM_ELEMENT_TABLE& table = *file.GetTable();
        for (size_t i = 0; i < table.size() && i < 64; ++i) {
            file.ExplicitVR = (i % 2) == 0;
            // A refused element is one answer the table may give: the bytes are checked below.
            static_cast<void>(
                Dcm_WriteElement(file, table[i].group, table[i].element, "%s%d%lf", "1.2.3", 7, 0.5));
        }
        if (file.GetBytes().size() % 2 != 0) std::abort();
    }
    DCM_STRUCT image(3, 2, nullptr);
    // Any answer will do: the fuzzer looks for crashes.
    static_cast<void>(image.ImportFromRawImage(path.c_str(), 6, 1.0, 1.0, 1.0));
    static_cast<void>(image.ImportFromRawImage(path.c_str(), 2, 1.0, 1.0, 1.0));
    std::remove(path.c_str());
    return 0;
}
