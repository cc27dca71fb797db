// libFuzzer target of the images made from picture files (`Dcm_ImgToDicom`): the input is written
// as a bitmap or JPEG file (by its first bytes, as the loader itself decides) and made into a grey
// image, then into a colour one. A picture that loads has the picture's size; one that does not
// says why.
#include <Dicom/dcm_image_list.h>
#include <Dicom/dcm_struct.h>
#include <StdForms/std_recording_handler.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_dicom.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzzdicom::Scratch scratch("picture_import_fuzz");
    static StdRecordingDialogHandler quiet;
    const bool bitmap = size >= 2 && data[0] == 'B' && data[1] == 'M';
    const std::string path = (scratch.folder / (bitmap ? "picture.bmp" : "picture.jpg")).string();
    if (!fuzzdicom::Write(path, data, size)) return 0;
    const bool picture = size >= 2 && (bitmap || (data[0] == 0xFF && data[1] == 0xD8));
    for (bool colour : {false, true}) {
        quiet.Clear();
        const std::unique_ptr<DCM_STRUCT> image = Dcm_ImgToDicom(path, colour);
        if (image) {
            const DCM_HEADER* h = image->GetHeaderAddress();
            if (h == nullptr || !image->Data || h->nbOfRows <= 0 || h->nbOfCols <= 0) std::abort();
            (void)image->Data->GetValue(static_cast<unsigned>(h->nbOfCols - 1),
                                        static_cast<unsigned>(h->nbOfRows - 1));
        } else if (picture && quiet.messages.empty()) {
            std::abort();  // a picture file that cannot be read says why
        }
    }
    std::remove(path.c_str());
    return 0;
}
