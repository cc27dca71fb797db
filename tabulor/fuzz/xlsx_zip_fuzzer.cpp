// libFuzzer target of the .xlsx reader from the file itself: the input is written as a workbook
// file and read back whole, through the zip container (minizip) and then the parts.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_files.h"
#include "xls_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const FuzzFolder folder("xlsx_zip");
    if (!folder.Write("book.xlsx", data, size)) return 0;
    XLS_Tabulor::Workbook workbook;
    std::string error;
    if (xls::ReadXlsx(folder.File("book.xlsx"), workbook, error)) {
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
