// Feeds arbitrary text to the INI file reader and writer: reads must not crash, and a key the
// writer has set must read back as written whatever else the file holds.
#include <Standard/std_ini.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const FuzzFolder folder("ini_fuzz");
    // The INI file of "image.dcm" is "image.ini" beside it.
    if (!folder.Write("image.ini", data, size)) return 0;
    const std::string file = folder.File("image.dcm");
    std::string value;
    Std_GetIniInfo(file, "PATHS", "DBASE_NAME", value);
    Std_GetIniInfo(file, "Display", "Zoom", value);
    Std_GetDBName(file);
    if (!Std_SetIniInfo(file, "PATHS", "DBASE_NAME", "reference.db")) std::abort();
    value.clear();
    if (!Std_GetIniInfo(file, "PATHS", "DBASE_NAME", value) || value != "reference.db") std::abort();
    if (!Std_SetIniInfo(file, "New Section", "Key", "1") ||
        !Std_GetIniInfo(file, "new section", "KEY", value) || value != "1")
        std::abort();
    return 0;
}
