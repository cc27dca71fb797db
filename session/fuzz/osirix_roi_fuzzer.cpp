// Feeds arbitrary text to the OsiriX ROI reader as "roi.xml" onto three blank images; every region
// it attaches is then exported again.
#include <Session/ses_osirixroimanagement.h>
#include <StdForms/std_recording_handler.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static StdRecordingDialogHandler recorder;
    // Static, so one folder serves every run of the process; the process id in its name keeps
    // parallel fuzzers apart.
    static const SessionFuzzScratch scratch("kestrano_osirix_roi_fuzz_");
    recorder.Clear();
    const std::string path = (scratch.path / "sessions" / "roi.xml").string();
    {
        // The inner scope closes the stream, so the input is flushed before the reader opens the
        // file.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::vector<std::unique_ptr<DCM_STRUCT>> owned;
    std::vector<DCM_STRUCT*> images;
    for (int i = 0; i < 3; ++i) {
        owned.push_back(std::make_unique<DCM_STRUCT>(8, 8, nullptr));
        images.push_back(owned.back().get());
    }
    // A region with Slice 4 maps to index 3, this null entry, and is dropped.
    images.push_back(nullptr);
    std::vector<OBJ_OBJECT*> created;
    // Default index 1 sends regions without a usable position to the second image; created only
    // borrows objects belonging to the images.
    if (OpenOsirixRoiXmlFile(path, &images, 1, &created) && !created.empty())
        static_cast<void>(
            ExportContoursToOsirixRoiXmlFile(&images, (scratch.path / "sessions").string(), "out"));
    return 0;
}
