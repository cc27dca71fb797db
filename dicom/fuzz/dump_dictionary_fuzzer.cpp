// libFuzzer target of the file dump (`DumpImage`) and its dictionary reader: the input is the
// program folder's "dcmtk.dic" (every line read by position: group, element, name) followed,
// after a line "#image", by the bytes of the file dumped; without that line a fixed CT slice is
// dumped.
#include <Dicom/dcm_command.h>
#include <Standard/std_program.h>
#include <StdForms/std_recording_handler.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_dicom.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzzdicom::Scratch scratch("dump_dictionary_fuzz");
    static StdRecordingDialogHandler quiet;
    static const bool folder = [] {
        Std_SetProgramFolder(scratch.folder.string() + "/");
        return true;
    }();
    (void)folder;
    quiet.Clear();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    static constexpr std::string_view kSplit = "\n#image\n";
    const size_t split = input.find(kSplit);
    const std::string_view dictionary = input.substr(0, split);
    const std::string image = split == std::string_view::npos
                                  ? fuzzdicom::CtSlice(2)
                                  : std::string(input.substr(split + kSplit.size()));
    const std::string imagePath = (scratch.folder / "image.dcm").string();
    if (!fuzzdicom::Write(scratch.folder / "dcmtk.dic", dictionary.data(), dictionary.size()) ||
        !fuzzdicom::Write(imagePath, image))
        return 0;
    DCM_COMMAND command;
    const auto dump = command.DumpImage(imagePath.c_str());
    if (dump) {
        for (const std::string& line : *dump) (void)line.size();
    }
    return 0;
}
