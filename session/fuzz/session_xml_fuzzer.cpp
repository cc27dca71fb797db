// Feeds arbitrary text to the session XML reader as "images/s.xml" beside a real image
// "images/img.dcm", takes the images it read and writes them again.
#include <Session/std_xml.h>
#include <StdForms/std_recording_handler.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "fuzz_scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static StdRecordingDialogHandler recorder;
    static const SessionFuzzScratch scratch("kestrano_session_xml_fuzz_");
    recorder.Clear();
    const std::string folder = (scratch.path / "images").string() + "/";
    {
        std::ofstream out(folder + "s.xml", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    STD_XML reader(folder, "s.xml");
    static_cast<void>(reader.Open());  // a refused file is an answer like any other here
    const auto images = reader.GetImages();
    std::vector<DCM_STRUCT*> list;
    for (const auto& image : *images) list.push_back(image.get());
    STD_XML writer(folder, "out.xml", reader.GetpatientID(), reader.GetComment(), &list, reader.GetserieID(),
                   reader.GetstudyID());
    static_cast<void>(writer.Save());  // a refused save is an answer like any other here
    return 0;
}
