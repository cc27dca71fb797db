/*
 * Reads and changes single entries of INI files, each found from the path of another file by
 * giving it the extension ".ini". Reading and writing split the whole text into lines and parse
 * them with the same helpers, so both compare section and key names without regard to case. A
 * write replaces or inserts one line and hands the complete text to WriteFileAtomically. Nothing
 * is cached: each call goes back to the disk.
 */
#include <Standard/std_ini.h>
#include <Standard/std_program.h>
#include <Standard/std_regular_file.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "std_internal.h"

using stdinternal::EqualsIgnoreCase;

namespace {

std::string Trim(const std::string& text) {
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The INI file of a file: same folder, same name, extension ".ini". When no file has exactly
// that name, one whose name differs only in case is taken.
std::string IniFileOf(const std::string& file) {
    const std::string native = stdinternal::NativePath(file);
    const size_t slash = native.find_last_of('/');
    const size_t dot = native.find_last_of('.');
    // A dot in a folder name is no extension: "/a.b/data" gives "/a.b/data.ini", not "/a.ini".
    const std::string stem = (dot == std::string::npos || (slash != std::string::npos && dot < slash))
                                 ? native
                                 : native.substr(0, dot);
    const std::string ini = stem + ".ini";
    struct stat info {};
    // The exact name wins whatever kind of entry it is; callers check for themselves that it is a
    // regular file.
    if (::stat(ini.c_str(), &info) == 0) return ini;
    const std::string folder = slash == std::string::npos ? std::string() : native.substr(0, slash + 1);
    const std::string name = ini.substr(folder.size());
    std::vector<std::string> names;
    if (stdinternal::ListFolder(folder.empty() ? "." : folder, names)) {
        for (const auto& candidate : names) {
            if (EqualsIgnoreCase(candidate, name)) return folder + candidate;
        }
    }
    // Nothing was found, so the exact name is handed back: a read then fails, and a write creates
    // the file under it.
    return ini;
}

// Expects a trimmed line. Text after the first ']' is ignored, so "[PATHS] old" still opens the
// section PATHS.
bool IsSectionLine(const std::string& trimmed, std::string* name) {
    if (trimmed.size() < 2 || trimmed.front() != '[') return false;
    const size_t close = trimmed.find(']');
    if (close == std::string::npos) return false;
    if (name) *name = Trim(trimmed.substr(1, close - 1));
    return true;
}

// Key of a "key=value" line ("" for comments and other lines).
std::string KeyOf(const std::string& trimmed, std::string* value) {
    if (trimmed.empty() || trimmed[0] == ';') return "";
    const size_t equal = trimmed.find('=');
    if (equal == std::string::npos) return "";
    if (value) {
        std::string v = Trim(trimmed.substr(equal + 1));
        // Strips one pair of matching quotes, which lets a value keep its outer blanks. The size
        // test stops a lone quote from being taken as both ends of a pair.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
            v = v.substr(1, v.size() - 2);
        }
        *value = v;
    }
    return Trim(trimmed.substr(0, equal));
}

constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";

bool StartsWithBom(const std::string& text) {
    // A text shorter than three bytes simply compares as different, so no length check is needed.
    return text.compare(0, 3, kUtf8Bom) == 0;
}

// The lines of the file's text; a UTF-8 byte-order mark before the first line is not part of it.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(StartsWithBom(text) ? text.substr(3) : text);
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

bool Std_GetIniInfo(const std::string& file, const std::string& section, const std::string& key,
                    std::string& value) {
    const std::string ini = IniFileOf(file);
    struct stat info {};
    if (::stat(ini.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;  // a pipe would block
    std::ifstream in(ini, std::ios::binary);
    if (!in) return false;
    std::ostringstream content;
    content << in.rdbuf();
    // An empty file makes the insertion fail on content, not on in, so it passes this test and
    // counts as a file without entries.
    if (in.bad()) return false;

    // A missing section or key still returns true, with "0" as the value. False means that the
    // file could not be read, and value is then left as it was.
    std::string result = "0";
    bool inSection = false;
    for (const auto& line : SplitLines(content.str())) {
        const std::string trimmed = Trim(line);
        std::string name;
        if (IsSectionLine(trimmed, &name)) {
            // Later sections of the same name are searched too. A write stops at the end of the
            // first one, and an entry it puts there is met first here.
            inSection = EqualsIgnoreCase(name, section);
            continue;
        }
        std::string found;
        // KeyOf gives "" for comments and lines without '=', so an empty key would match those if
        // it were not ruled out.
        if (inSection && EqualsIgnoreCase(KeyOf(trimmed, &found), key) && !key.empty()) {
            result = found;
            break;
        }
    }
    value = result;
    return true;
}

// For callers that need only success or failure; the reason is dropped.
bool Std_SetIniInfo(const std::string& file, const std::string& section, const std::string& key,
                    const std::string& value) {
    std::string error;
    return Std_SetIniInfo(file, section, key, value, error);
}

bool Std_SetIniInfo(const std::string& file, const std::string& section, const std::string& key,
                    const std::string& value, std::string& error) {
    // What a line cannot hold would split the entry, end the section name early or move the
    // key's end: the file would read back otherwise, or break the lines around it.
    const auto hasBreak = [](const std::string& text) {
        return text.find_first_of("\r\n") != std::string::npos;
    };
    if (section.empty() || key.empty()) {
        error = "An INI entry needs a section and a key";
        return false;
    }
    if (hasBreak(section) || section.find(']') != std::string::npos) {
        error = "The INI section name \"" + section + "\" holds a line break or ']'";
        return false;
    }
    if (hasBreak(key) || key.find('=') != std::string::npos || key[0] == '[' || key[0] == ';') {
        error = "The INI key \"" + key + "\" holds a line break or '=', or begins as a section or comment";
        return false;
    }
    if (hasBreak(value)) {
        error = "The value of the INI key \"" + key + "\" holds a line break";
        return false;
    }
    const std::string ini = IniFileOf(file);
    std::string text;
    struct stat info {};
    if (::stat(ini.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {  // a pipe would block the read
        error = "The INI file \"" + ini + "\" cannot be written: " + Std_NotRegularFileReason(ini);
        return false;
    }
    {
        std::ifstream in(ini, std::ios::binary);
        // A file that cannot be opened leaves text empty, which is how the first entry of a new
        // INI file gets written.
        if (in) {
            std::ostringstream content;
            content << in.rdbuf();
            text = content.str();
        }
    }
    // A single CR LF anywhere makes the whole file use it, since the lines are written back with
    // one common ending.
    const std::string eol = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    std::vector<std::string> lines = SplitLines(text);
    const std::string entry = key + "=" + value;

    bool inSection = false;
    bool sectionFound = false;
    size_t insertAt = lines.size();  // after the last non-blank line of the section
    bool done = false;
    for (size_t i = 0; i < lines.size() && !done; ++i) {
        const std::string trimmed = Trim(lines[i]);
        std::string name;
        if (IsSectionLine(trimmed, &name)) {
            // The next header ends the search, so a key of the same name in another section is not
            // touched.
            if (inSection) break;
            inSection = EqualsIgnoreCase(name, section);
            if (inSection) {
                sectionFound = true;
                insertAt = i + 1;
            }
            continue;
        }
        if (!inSection) continue;
        if (EqualsIgnoreCase(KeyOf(trimmed, nullptr), key)) {
            // The whole line is replaced, so blanks around '=' and quotes around the old value are
            // not kept.
            lines[i] = entry;
            done = true;
        } else if (!trimmed.empty()) {
            // Comments move the point too, blank lines do not: in "[A]", "x=1", "", "[B]" it stays
            // at 2, and a new entry lands before the blank line that separates the sections.
            insertAt = i + 1;
        }
    }
    if (!done) {
        if (sectionFound) {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), entry);
        } else {
            // Sets the new section apart with a blank line, unless the file is empty or already
            // ends with one.
            if (!lines.empty() && !Trim(lines.back()).empty()) lines.push_back("");
            lines.push_back("[" + section + "]");
            lines.push_back(entry);
        }
    }
    // SplitLines dropped the byte-order mark, so it has to be put back here.
    std::string out = StartsWithBom(text) ? kUtf8Bom : "";
    for (const auto& line : lines) out += line + eol;
    return stdinternal::WriteFileAtomically(ini, out, error);
}

// Gives "" when the file cannot be read, but "0" when only the section or key is missing.
std::string Std_GetGlobalParameters(const std::string& section, const std::string& key) {
    std::string value;
    Std_GetIniInfo(Std_GetProgramFolder() + "QuorMain.INI", section, key, value);
    return value;
}

std::string Std_GetDBName(const std::string& file) {
    std::string name;
    if (!Std_GetIniInfo(file, "PATHS", "DBASE_NAME", name)) return "0";
    const std::string native = stdinternal::NativePath(file);
    const size_t slash = native.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : native.substr(0, slash + 1);
    // Joined with one separator: a doubled one would turn a bare file name into a root path.
    return folder + Trim(name);
}
