// Feeds arbitrary bytes to the dataset reader (file tests, element loop, sequences, fragments), then
// to the dump and the lookups of what was read. The same bytes as a file go through the path
// variants (`OpenAndCheckFile`, `ReadFile` of a path), which must read what the stream reader reads
// from that file when it passes the file tests. The file is removed before the next input.
#include <Dicom/dcm_dataset.h>
#include <Dicom/dcm_dictionary.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

// A few tags with the VRs that steer the reader in implicit VR: sequences, numbers, texts.
DCM_DICTIONARY& Dictionary() {
    static DCM_DICTIONARY* dictionary = [] {
        auto* made = new DCM_DICTIONARY();
        const struct {
            uint16_t group, element;
            const char* vr;
            const char* name;
        } entries[] = {
            {0x0008, 0x0005, "CS", "SpecificCharacterSet"},
            {0x0008, 0x0060, "CS", "Modality"},
            {0x0008, 0x1140, "SQ", "ReferencedImageSequence"},
            {0x0008, 0x1155, "UI", "ReferencedSOPInstanceUID"},
            {0x0010, 0x0010, "PN", "PatientName"},
            {0x0018, 0x0050, "DS", "SliceThickness"},
            {0x0028, 0x0010, "US", "Rows"},
            {0x0028, 0x0106, "SS", "SmallestImagePixelValue"},
            {0x0028, 0x9145, "SQ", "PixelValueTransformationSequence"},
            {0x0072, 0x0074, "FD", "SelectorFDValue"},
            {0x0072, 0x0076, "FL", "SelectorFLValue"},
            {0x0072, 0x0060, "AT", "SelectorATValue"},
            {0x0072, 0x007C, "SL", "SelectorSLValue"},
            {0x3006, 0x0039, "SQ", "ROIContourSequence"},
            {0x7FE0, 0x0010, "OW", "PixelData"},
        };
        for (const auto& e : entries) {
            if (made->FindGroup(static_cast<short>(e.group)) == nullptr)
                made->Add(std::make_unique<DicomGroup>(static_cast<short>(e.group)));
            made->FindGroup(static_cast<short>(e.group))
                ->Add(std::make_unique<DicomElement>(static_cast<short>(e.element), e.vr, e.name));
        }
        return made;
    }();
    return *dictionary;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (f == nullptr) return 0;
    DCM_DATASET set;
    set.setDictionary(&Dictionary());
    static_cast<void>(set.ReadFile(f));  // a refusal is an answer like any other here
    fclose(f);
    const std::vector<std::string> lines = set.DataSetToStrings();
    const auto matches = set.GetValue(0x0028, 0x0010, true);
    for (const auto& m : matches)
        DCM_DATASET::ValueToInteger(m.VR.c_str(), m.Length, m.Value.get(), set.IsLittleEndian());

    static const std::string path = (std::filesystem::temp_directory_path() /
                                     ("kestrano_dataset_fuzz_" + std::to_string(::getpid()) + ".dcm"))
                                        .string();
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return 0;
    const bool written = std::fwrite(data, 1, size, out) == size;
    if (std::fclose(out) != 0 || !written) {
        std::remove(path.c_str());
        return 0;
    }
    // The stream reader on the file itself (a memory stream cannot seek past its end, a file can,
    // and the file tests seek), then the path variants, which must agree with it.
    FILE* opened = std::fopen(path.c_str(), "rb");
    if (opened == nullptr) {
        std::remove(path.c_str());
        return 0;
    }
    const bool valid = DCM_DATASET::CheckImageValidity(opened);
    DCM_DATASET fromStream;
    fromStream.setDictionary(&Dictionary());
    const bool read = fromStream.ReadFile(opened);
    std::fclose(opened);
    FILE* checked = DCM_DATASET::OpenAndCheckFile(path.c_str());
    if ((checked != nullptr) != valid) std::abort();
    if (checked != nullptr) std::fclose(checked);
    DCM_DATASET fromPath;
    fromPath.setDictionary(&Dictionary());
    const bool readPath = fromPath.ReadFile(path.c_str());
    std::remove(path.c_str());
    if (valid ? readPath != read || fromPath.DataSetToStrings() != fromStream.DataSetToStrings()
              : readPath || !fromPath.GetElements().empty())
        std::abort();
    return 0;
}
