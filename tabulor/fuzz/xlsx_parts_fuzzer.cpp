// libFuzzer target of the .xlsx reader past the unpacking: the workbook, its relations, shared
// strings, styles and sheets come from the input, cut at each line "--part--" in that order (the
// fifth part on are the sheets sheet1.xml, sheet2.xml...). The zip container has its own target.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "xls_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const kNames[] = {"xl/workbook.xml", "xl/_rels/workbook.xml.rels",
                                         "xl/sharedStrings.xml", "xl/styles.xml"};
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string marker = "\n--part--\n";
    std::map<std::string, std::string> parts;
    size_t start = 0;
    for (size_t index = 0; start <= text.size(); ++index) {
        size_t end = text.find(marker, start);
        if (end == std::string::npos) end = text.size();
        const std::string name =
            index < 4 ? kNames[index] : "xl/worksheets/sheet" + std::to_string(index - 3) + ".xml";
        parts[name] = text.substr(start, end - start);
        start = end + marker.size();
    }
    const xls::PartReader readPart = [&](const std::string& name, std::string& bytes, std::string&) {
        const auto it = parts.find(name);
        if (it == parts.end()) return false;
        bytes = it->second;
        return true;
    };
    XLS_Tabulor::Workbook workbook;
    std::string error;
    if (xls::ReadXlsxParts(readPart, "fuzz.xlsx", workbook, error)) {
        if (workbook.sheets.empty()) std::abort();
        for (const xls::Sheet& sheet : workbook.sheets) {
            for (const auto& cell : sheet.cells) {
                const auto& at = cell.first;
                if (at.first < 0 || at.first >= xls::kMaxRows || at.second < 0 ||
                    at.second >= xls::kMaxColumns)
                    std::abort();
            }
        }
    } else if (error.empty()) {
        std::abort();  // a failure always says why
    }
    return 0;
}
