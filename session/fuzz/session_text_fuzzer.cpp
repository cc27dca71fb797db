// Feeds arbitrary bytes to the three readers of the session text file, as "sessions/a.ses" whose
// image root holds a real image "images/img.dcm".
#include <Session/ses_objects_session.h>
#include <StdForms/std_recording_handler.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "fuzz_scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static StdRecordingDialogHandler recorder;
    static const SessionFuzzScratch scratch("kestrano_session_text_fuzz_");
    recorder.Clear();
    const std::string folder = (scratch.path / "sessions").string() + "/";
    {
        std::ofstream out(folder + "a.ses", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    SES_OBJECTS_SESSION session(folder, "a.ses");
    static_cast<void>(session.open());  // a refused file is an answer like any other here
    static_cast<void>(session.GetImages());
    session.GetInfos();
    session.GetInfos2();
    return 0;
}
