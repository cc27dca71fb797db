// libFuzzer target of the binary DICOMDIR readers: the input is a DICOMDIR file, converted to XML
// by the wrapper (entry 29), read back by the tree builder from that file, and loaded whole by the
// bridge (`DCMTKLoadDICOMDIR`). The same bytes are then one file of a folder indexed by the DICOMDIR
// creation (entry 30, through `DCMTKCreateDICOMDIR`), beside a fixed image, and the DICOMDIR made
// there is read back. Every file is removed before the next input.
#include <Dicom/dcm_command.h>
#include <Dicom/dcm_dicomdir.h>
#include <QuorDcmtk/quordcmtk.h>
#include <StdForms/std_recording_handler.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "fuzz_dicom.h"

namespace fs = std::filesystem;

namespace {

// Walks a loaded tree: every record and element is reachable.
size_t Walk(const Dcm_DICOMDIR& tree) {
    size_t elements = tree.GetDICOMDIRElmList().size();
    for (const auto& patient : tree.GetPatientList())
        for (const auto& study : patient->GetStudyList())
            for (const auto& serie : study->GetSerieList())
                for (const auto& image : serie->GetImageList()) elements += image->GetElementList().size();
    return elements;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzzdicom::Scratch scratch("dicomdir_fuzz");
    static StdRecordingDialogHandler quiet;  // failures are shown as messages; no window here
    static const std::string image = fuzzdicom::CtSlice(1);
    quiet.Clear();

    const fs::path dicomdir = scratch.folder / "DICOMDIR";
    if (!fuzzdicom::Write(dicomdir, data, size)) return 0;
    const fs::path xml = scratch.folder / "DICOMDIR.XML";
    std::string error;
    if (quordcmtk::DicomdirToXml(dicomdir.string(), xml.string())) {
        const auto tree = Dcm_DICOMDIRFromXmlFile(xml.string(), error);
        if (tree) Walk(*tree);
    } else if (fs::exists(xml)) {
        std::abort();  // a failed conversion leaves no XML file to be taken for this DICOMDIR
    }
    {
        DCM_COMMAND command;
        const auto tree = command.DCMTKLoadDICOMDIR(dicomdir.string(), scratch.folder.string() + "/");
        if (tree)
            Walk(*tree);
        else if (quiet.messages.empty())
            std::abort();  // a failed load says why
    }

    // The same bytes as one file of a folder to index, beside an image.
    std::error_code ec;
    const fs::path folder = scratch.folder / "study";
    fs::create_directories(folder / "series", ec);
    if (fuzzdicom::Write(folder / "series" / "IM1", image) &&
        fuzzdicom::Write(folder / "series" / "IM2", data, size)) {
        DCM_COMMAND command;
        if (command.DCMTKCreateDICOMDIR(folder.string())) {
            if (!quordcmtk::DicomdirToXml((folder / "DICOMDIR").string(), xml.string())) std::abort();
            const auto tree = Dcm_DICOMDIRFromXmlFile(xml.string(), error);
            if (!tree || tree->GetPatientList().empty()) std::abort();  // the fixed image is indexed
        }
    }
    scratch.Empty();
    return 0;
}
