// Feeds arbitrary text to the DICOMDIR XML loader and walks the tree it builds, from the text and
// from a file: the bridge's `LoadXmlFile` and `Dcm_DICOMDIRFromXmlFile`, which must agree with the
// text loader. The file is removed before the next input.
#include <Dicom/dcm_command.h>
#include <Dicom/dcm_dicomdir.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

size_t Walk(const Dcm_DICOMDIR& tree) {
    size_t elements = tree.GetDICOMDIRElmList().size();
    for (const auto& patient : tree.GetPatientList()) {
        for (const auto& study : patient->GetStudyList()) {
            for (const auto& serie : study->GetSerieList()) {
                for (const auto& image : serie->GetImageList()) {
                    for (const auto& e : image->GetElementList())
                        elements += e->GetGroupe().size() + e->GetElement().size();
                }
            }
        }
    }
    return elements;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto tree = Dcm_DICOMDIRFromXml(text, error);
    const size_t elements = tree ? Walk(*tree) : 0;

    static const std::string path = (std::filesystem::temp_directory_path() /
                                     ("kestrano_dicomdir_xml_fuzz_" + std::to_string(::getpid()) + ".xml"))
                                        .string();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
    DCM_COMMAND command;
    const bool parsed = command.LoadXmlFile(path);
    if (parsed != (command.GetXmlDocument() != nullptr)) std::abort();
    const auto fromFile = Dcm_DICOMDIRFromXmlFile(path, error);
    std::remove(path.c_str());
    // The file and the text give the same tree.
    if (static_cast<bool>(fromFile) != static_cast<bool>(tree)) std::abort();
    if (fromFile && Walk(*fromFile) != elements) std::abort();
    if (tree && !parsed) std::abort();  // a tree comes from a document that parses
    return 0;
}
