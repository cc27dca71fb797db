// Feeds arbitrary text to the text parsers that read file and header contents: DICOM date and time
// texts, token splitting, number tests, path splitting, the CSV line (which must parse back into
// its items) and the image-type detection from a file's first bytes.
#include <Standard/std_datetime.h>
#include <Standard/std_log.h>
#include <Standard/std_strings.h>
#include <StdForms/std_recording_handler.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_files.h"

namespace {

// CSV fields separated by ';', quoted fields with doubled quotes.
std::vector<std::string> ParseCsv(const std::string& line) {
    std::vector<std::string> items(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                items.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                items.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ';') {
            items.emplace_back();
        } else {
            items.back() += c;
        }
    }
    return items;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    STD_DATE date(text);
    date.IsDate();
    date.ToCString("/");
    date.ToString("-");
    STD_TIME time(text);
    time.IsTime();
    time.ToCString(":");
    time.ConvertToSeconds();

    // Delimiters from the first bytes, the rest split by them.
    const size_t cut = size < 3 ? size : 3;
    const std::string delimiters = text.substr(0, cut), rest = text.substr(cut);
    const short count = Std_StrTokenCnt(rest, delimiters);
    std::string token;
    for (short i = 0; i <= count && i < 64; ++i) {
        if (Std_StrToken(rest, static_cast<short>(i + 1), delimiters, token) != (i < count)) std::abort();
        if (i < count && (token.empty() || token.find_first_of(delimiters) != std::string::npos))
            std::abort();
    }

    Std_IsInt(text);
    Std_IsFloat(text);
    std::string folder, name, out;
    Std_GetPathAndName(text, &folder, &name);
    if (!text.empty() && folder + name != text) std::abort();
    Std_GetPath(text);
    Std_GetFileName(text);
    Std_SuppressFileExtension(text, out);
    Std_SuppressPoint(text, out);

    // Lines as CSV items: the written line reads back as the same items.
    std::vector<std::string> items;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        items.push_back(text.substr(start, end - start));
    items.push_back(text.substr(start));
    if (ParseCsv(Std_CsvLine(items)) != items) std::abort();

    static const FuzzFolder files("text_fuzz");
    static StdRecordingDialogHandler quiet;
    quiet.messages.clear();
    if (files.Write("image", data, size)) {
        const short type = Std_ImageFileFormat(files.File("image"));
        if (type < 0 || type > 5) std::abort();
    }
    return 0;
}
