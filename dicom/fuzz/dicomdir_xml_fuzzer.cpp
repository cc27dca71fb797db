// Feeds arbitrary text to the DICOMDIR XML loader and walks the tree it builds.
#include <Dicom/dcm_dicomdir.h>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    const auto tree = Dcm_DICOMDIRFromXml(std::string(reinterpret_cast<const char*>(data), size), error);
    if (!tree) return 0;
    size_t elements = tree->GetDICOMDIRElmList().size();
    for (const auto& patient : tree->GetPatientList()) {
        for (const auto& study : patient->GetStudyList()) {
            for (const auto& serie : study->GetSerieList()) {
                for (const auto& image : serie->GetImageList()) {
                    for (const auto& e : image->GetElementList())
                        elements += e->GetGroupe().size() + e->GetElement().size();
                }
            }
        }
    }
    return elements == static_cast<size_t>(-1);
}
