// Feeds arbitrary text to the reader of the exclusion list "dcmtk.cfg" (current folder): a path that
// holds one of its non-blank lines is refused, by the file check and by the folder search, and a
// path that holds none is accepted. The list is read from the current folder: the target works in
// its own scratch folder, so give it corpus and artifact paths that are absolute.
#include <Standard/std_files.h>
#include <StdForms/std_recording_handler.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const FuzzFolder folder("exclusion_fuzz");
    static StdRecordingDialogHandler quiet;
    static const bool entered = ::chdir(folder.File("").c_str()) == 0;
    if (!entered) return 0;
    quiet.Clear();
    if (!folder.Write("dcmtk.cfg", data, size)) return 0;

    // The lines as the reader takes them: a CR before the line feed is dropped, blank lines ignored.
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
        start = end + 1;
    }
    if (!Std_CheckDcmtkFile("")) std::abort();  // no line is blank, so none is in the empty path
    if (!lines.empty() && Std_CheckDcmtkFile("/study/" + lines.front() + "/img.dcm")) std::abort();
    if (!lines.empty() && Std_CheckDcmtkFile(lines.back())) std::abort();
    if (lines.empty() && !Std_CheckDcmtkFile("/study/SCOUT_1/img1.dcm")) std::abort();

    // The folder search leaves out what the list refuses: the list itself and one image file.
    if (!folder.Write("image.dcm", data, size > 16 ? 16 : size)) return 0;
    std::vector<std::string> found;
    const int count = Std_FindFilesInFolder(folder.File(""), "*", &found, true);
    if (count < 0 || static_cast<size_t>(count) != found.size() || found.size() > 2) std::abort();
    for (const std::string& path : found)
        if (!Std_CheckDcmtkFile(path)) std::abort();
    return 0;
}
