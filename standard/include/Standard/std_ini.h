// INI files and product parameters: keys of the INI file that sits beside a given file (the
// same name with the extension ".ini"), the product parameters file "QuorMain.INI" of the
// program folder and the reference-database name read from an INI file. INI file names are
// matched ignoring case, as on the system the files come from.
#pragma once

#include <string>

// Reads key of section from the INI file of file. When that INI file exists: value = the key's
// text ("0" for a missing section or key) and true. Otherwise (or when it cannot be read) false
// with value unchanged. Section and key names are compared ignoring case; a UTF-8 byte-order
// mark at the start of the file is skipped.
bool Std_GetIniInfo(const std::string& file, const std::string& section, const std::string& key,
                    std::string& value);

// Writes key of section into the INI file of file, creating the file, the section or the key
// as needed and keeping every other line (and a UTF-8 byte-order mark). False when the file
// cannot be written, and, with the file untouched, for what a line cannot hold: a line break in
// any of the three, ']' in the section, '=' in the key, a key beginning with '[' or ';'. The
// second form tells why in error.
[[nodiscard]] bool Std_SetIniInfo(const std::string& file, const std::string& section, const std::string& key,
                                  const std::string& value);
[[nodiscard]] bool Std_SetIniInfo(const std::string& file, const std::string& section, const std::string& key,
                                  const std::string& value, std::string& error);

// The value from "QuorMain.INI" of the program folder: "" when that file is missing, "0" when
// the key is.
std::string Std_GetGlobalParameters(const std::string& section, const std::string& key);

// The folder of file joined with PATHS/DBASE_NAME of its INI file (trimmed); "0" without INI file.
std::string Std_GetDBName(const std::string& file);
