// libFuzzer target of the RT outline drawing: the input is an RT Structure Set written as
// "RTSTRUCT.dcm" into a folder holding three fixed CT slices of one series (fuzz_dicom.h gives
// their UIDs, which the seeds reference), read with the own RT parser and drawn with
// `LoadImageOutlines`, then with `ReadRTOutlines` on every image of the series. The program
// folder is this executable's, where the build puts "dicom.dat" and "dcmtk.dic".
#include <Dicom/dcm_rtstruct.h>
#include <Dicom/dcm_struct.h>
#include <StdForms/std_recording_handler.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_dicom.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzzdicom::Scratch scratch("image_outlines_fuzz");
    static StdRecordingDialogHandler quiet;  // failures are shown as messages; no window here
    static const bool slices = [] {
        bool ok = true;
        for (int n = 1; n <= 3; ++n)
            ok = fuzzdicom::Write(scratch.folder / ("CT" + std::to_string(n) + ".dcm"),
                                  fuzzdicom::CtSlice(n)) &&
                 ok;
        return ok;
    }();
    if (!slices) std::abort();
    quiet.Clear();
    const std::string path = (scratch.folder / "RTSTRUCT.dcm").string();
    {
        DCM_HEADER header{};
        DCM_RTSTRUCT rt(path.c_str(), data, size, &header);
        rt.SetOnDelete(true);
        if (DCM_STRUCT* image = rt.LoadImageOutlines()) {
            // The one image shown carries the outlines; its pixels were blanked.
            if (image->Data && image->Data->GetValue(3, 3) != 0) std::abort();
        }
    }
    {
        DCM_HEADER header{};
        DCM_RTSTRUCT rt(path.c_str(), data, size, &header);
        rt.SetOnDelete(true);
        if (rt.ReadRTOutlines()) {
            for (int i = 0; i < rt.GetSizeList(); ++i)
                if (rt.GetStructureDicom(i) == nullptr) std::abort();
        }
    }
    return 0;
}
