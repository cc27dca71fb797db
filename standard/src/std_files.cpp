/*
 * Tests, lists, copies, renames and deletes files through POSIX calls and std::filesystem. A
 * folder scan takes its exclusion fragments once at the start, from the innermost scope on the
 * thread or else from dcmtk.cfg, and hands that same list down to the sub-folders; the check of a
 * single path draws on the same source. The wildcard listing is a separate route that applies no
 * exclusions and stays in one folder. Failures are reported through the return value, and
 * directory creation and the folder scan also show a dialog.
 */
#include <Standard/std_files.h>
#include <StdForms/std_dialogs.h>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>
#include <utility>

#include "std_internal.h"

namespace fs = std::filesystem;
using stdinternal::NativePath;

namespace {

// The fragments of "dcmtk.cfg" in the current folder, read once per test or per scan.
std::vector<std::string> ReadExclusionFragments() {
    std::vector<std::string> fragments;
    // A named pipe in its place would hold every scan and every load for good.
    if (!Std_IsRegularFile("dcmtk.cfg")) return fragments;
    std::ifstream in("dcmtk.cfg", std::ios::binary);
    // Without a readable file the list is empty, and an empty list excludes nothing.
    if (!in) return fragments;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();  // written with CR LF elsewhere
        if (line.empty()) continue;                                 // a blank line would refuse every path
        fragments.push_back(line);
    }
    return fragments;
}

// Head of a chain linked through outer_, one per thread: a scope opened on one thread has no
// effect on scans running on another.
thread_local const Std_ExclusionScope* innermostExclusions = nullptr;

// The exclusion lines in force: the innermost scope's, or the file's as it is now.
std::vector<std::string> CurrentExclusionFragments() {
    if (const std::vector<std::string>* kept = Std_ExclusionScope::Innermost()) return *kept;
    return ReadExclusionFragments();
}

// Fragments are case-sensitive substrings, not patterns, and may match in the folder part too:
// "/tmp" refuses "/data/tmp1/a.dcm".
bool IsAccepted(const std::string& path, const std::vector<std::string>& fragments) {
    for (const auto& fragment : fragments) {
        if (path.find(fragment) != std::string::npos) return false;
    }
    return true;
}

// Only "*" alone acts as a wildcard. An empty mask takes names without an extension; other masks
// are case-sensitive substrings, so ".dcm" also takes "a.dcm.bak".
bool MatchesMask(const std::string& name, const std::string& mask) {
    if (mask == "*") return true;
    if (mask.empty()) return Std_FileExtension(name).empty();
    return name.find(mask) != std::string::npos;
}

// Renames without ever replacing an existing target: renaming x.dcm to x.bak must not destroy an
// older x.bak. A file "renamed" to itself stays and counts as done, as a plain rename has it.
bool RenameWithoutReplacing(const std::string& from, const std::string& to) {
    struct stat a {
    }, b{};
    // Equal device and inode numbers also cover two hard links to one file: both names then stay
    // and the result is true. lstat keeps a link distinct from the file it points to.
    if (::lstat(from.c_str(), &a) == 0 && ::lstat(to.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
        a.st_ino == b.st_ino)
        return true;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // These two errors mean that the flag or the call is not supported. Others, such as EEXIST for
    // a taken name, are final and must not reach the fallback.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without the no-replace rename: a hard link fails on an existing name too.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

// The line a folder walk gives an entry it does not read.
std::string NotReadLine(const std::string& path, const std::string& why) {
    return "\"" + path + "\" is not read: " + why + ".";
}

using FolderId = std::pair<dev_t, ino_t>;

// Returns the number of accepted files below folder, which must end in '/' because names are
// appended to it directly. list and unreadable may each be null, for a plain count or a silent
// scan. descent holds the folders from the root down to this one, not all those visited.
int FindFiles(const std::string& folder, const std::string& mask, std::vector<std::string>* list,
              bool recursive, const std::vector<std::string>& fragments, std::set<FolderId>& descent,
              std::vector<std::string>* unreadable) {
    std::vector<std::pair<std::string, unsigned char>> entries;
    if (!stdinternal::ListFolder(folder, entries) && unreadable) {
        // Saved before the message is built, since the string work may change errno. An unreadable
        // sub-folder does not end the scan: the caller goes on with its siblings.
        const int error = errno;
        unreadable->push_back("The folder " + folder.substr(0, folder.size() - 1) +
                              " cannot be read: " + std::generic_category().message(error) + ".");
    }
    int count = 0;
    for (const auto& [name, type] : entries) {
        const std::string path = folder + name;
        struct stat info {};
        // A regular file is what its entry says; links, folders and entries of unknown type are
        // looked at.
        if (type == DT_REG) {
            // Spares a stat call for each plain file. Only the type bits are set, so code on this
            // route must not use the size, device or inode in info.
            info.st_mode = S_IFREG;
        } else if (::stat(path.c_str(), &info) != 0) {
            // Gone since the listing, or a link to nothing: named when it would have been listed.
            struct stat link {};
            // An entry that has vanished altogether fails lstat as well and is passed over in
            // silence.
            if (unreadable && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) &&
                MatchesMask(name, mask) && IsAccepted(path, fragments))
                unreadable->push_back(NotReadLine(path, "it is a link to nothing"));
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            // An excluded folder is skipped with everything below it. The mask is not applied to
            // folders, so files deeper down are still reached when the folder's own name does not
            // match.
            if (!recursive || !IsAccepted(path, fragments)) continue;
            // A link back up the tree would make the scan endless: each folder once per descent.
            const FolderId id{info.st_dev, info.st_ino};
            if (!descent.insert(id).second) continue;
            count += FindFiles(path + '/', mask, list, recursive, fragments, descent, unreadable);
            // Taken out again on the way up, so only ancestors are barred: a folder reached both
            // directly and through a link beside it is scanned, and counted, both times.
            descent.erase(id);
        } else if (MatchesMask(name, mask) && IsAccepted(path, fragments)) {
            // A pipe, socket or device is never handed to a reader: opening a pipe waits for a
            // writer and a device may never end.
            if (!S_ISREG(info.st_mode)) {
                if (unreadable) unreadable->push_back(NotReadLine(path, Std_NotRegularFileReason(path)));
                continue;
            }
            if (list) list->push_back(path);
            ++count;
        }
    }
    return count;
}

bool MatchesWildcard(const std::string& name, const std::string& mask) {
    // fnmatch would demand a dot for "*.*"; here it also takes "README". Other masks go to fnmatch
    // without regard to case, so "*.dcm" takes "A.DCM".
    if (mask == "*.*" || mask == "*") return true;
    return ::fnmatch(mask.c_str(), name.c_str(), FNM_CASEFOLD) == 0;
}

// Gives bare names without the folder. nullopt means that the folder could not be listed, while an
// empty vector means that nothing matched.
std::optional<std::vector<std::string>> ListMatchingFiles(const std::string& folder,
                                                          const std::string& mask) {
    std::vector<std::string> names;
    if (!stdinternal::ListFolder(NativePath(folder), names)) return std::nullopt;
    std::vector<std::string> result;
    const std::string base = stdinternal::WithTrailingSeparator(NativePath(folder));
    for (const auto& name : names) {
        if (name[0] == '.') continue;  // hidden
        struct stat info {};
        // stat follows links, so a link to a regular file is listed, and a link to a folder or to
        // nothing is not.
        if (::stat((base + name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (MatchesWildcard(name, mask)) result.push_back(name);
    }
    return result;
}

// Position of the extension's '.' in the name part of the path, npos when there is none.
size_t ExtensionDot(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of("/\\");
    // A dot before the last slash belongs to a folder name: "/a.b/c" has no extension. A leading
    // dot does count, so ".profile" is all extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string::npos;
    return dot;
}

// The extension must bring its own dot, and only the last one in the file name is replaced:
// "a.tar.gz" with ".bak" gives "a.tar.bak".
std::string ChangeFileExt(const std::string& file, const std::string& extension) {
    const size_t dot = ExtensionDot(file);
    return (dot == std::string::npos ? file : file.substr(0, dot)) + extension;
}

}  // namespace

// True for whatever is not a folder, pipes and devices included, so it does not tell whether the
// file can be opened without waiting. Links are followed: one that leads to nothing does not exist
// here.
bool Std_IsFileExist(const std::string& file) {
    struct stat info {};
    return !file.empty() && ::stat(NativePath(file).c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool Std_IsDirectoryExist(const std::string& folder, bool followLinks) {
    struct stat info {};
    const std::string path = NativePath(folder);
    if (path.empty()) return false;
    const int rc = followLinks ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
    return rc == 0 && S_ISDIR(info.st_mode);
}

// unlink takes away a link itself, never its target, and refuses folders.
bool Std_DeleteFile(const std::string& file) {
    return !file.empty() && ::unlink(NativePath(file).c_str()) == 0;
}

// The existence test follows links, so unlike Std_DeleteFile this leaves a link to nothing in
// place and returns false.
bool Std_RemoveFile(const std::string& file) {
    return Std_IsFileExist(file) && std::remove(NativePath(file).c_str()) == 0;
}

bool Std_MakeDirectory(const std::string& folder) {
    std::error_code ec;
    const fs::path path(NativePath(folder));
    fs::create_directories(path, ec);
    // A folder that already exists counts as success. The second test catches a path taken by
    // something else and supplies a reason for the dialog when ec holds none.
    if (ec || !fs::is_directory(path)) {
        if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
        Std_MessageDialog("Unable to create directory " + folder + ". " + ec.message(), mtError, "Error");
        return false;
    }
    return true;
}

// The current folder belongs to the whole process: changing it moves relative paths on all
// threads, and with them the place where dcmtk.cfg is looked for.
bool Std_ChangeCurrentDirectory(const std::string& folder) {
    return ::chdir(NativePath(folder).c_str()) == 0;
}

std::string Std_GetCurrentDirectory() {
    std::error_code ec;
    const fs::path current = fs::current_path(ec);
    return ec ? std::string() : current.string();
}

bool Std_CopyFile(const std::string& source, const std::string& destination) {
    // Names that differ only in case are refused here before the disk is looked at; other
    // spellings and links to the same file are left to the equivalent test below.
    if (stdinternal::EqualsIgnoreCase(source, destination)) return false;
    const std::string from = NativePath(source);
    const std::string to = NativePath(destination);
    std::error_code ec;
    if (fs::equivalent(from, to, ec)) return false;  // opening the destination would empty the source

    std::FILE* in = Std_OpenRegularFile(from);  // a named pipe would wait for a writer for good
    if (!in) return false;
    std::FILE* out = std::fopen(to.c_str(), "wb");
    if (!out) {
        std::fclose(in);
        return false;
    }
    std::vector<char> buffer(32768);
    bool ok = true;
    for (;;) {
        const size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
        if (n > 0 && std::fwrite(buffer.data(), 1, n, out) != n) {
            ok = false;
            break;
        }
        // A short read means the end or an error, and ferror tells which. A file of exactly 32768
        // bytes takes a second pass that reads 0 bytes.
        if (n < buffer.size()) {
            if (std::ferror(in)) ok = false;
            break;
        }
    }
    std::fclose(in);
    // Buffered bytes may reach the disk only at this point, so a full disk can show up here after
    // all writes seemed to succeed.
    if (std::fclose(out) != 0) ok = false;
    // Never leave a truncated copy that looks complete (devices and other special files stay).
    struct stat written {};
    if (!ok && ::lstat(to.c_str(), &written) == 0 && S_ISREG(written.st_mode)) std::remove(to.c_str());
    return ok;
}

// Without overwrite an existing destination makes the copy fail, whereas Std_CopyFile replaces it.
bool Std_CopyFile2(const std::string& source, const std::string& destination, bool overwrite) {
    std::error_code ec;
    const auto options = overwrite ? fs::copy_options::overwrite_existing : fs::copy_options::none;
    return fs::copy_file(NativePath(source), NativePath(destination), options, ec) && !ec;
}

std::string Std_FileExtension(const std::string& file) {
    const size_t dot = ExtensionDot(file);
    return dot == std::string::npos ? std::string() : file.substr(dot);
}

std::string Std_ExtractFilename(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Spaces go as well as the path signs: "a b/c:d" becomes "abcd". The result can be empty.
std::string Std_WithoutForbiddenSigns(const std::string& text) {
    std::string result;
    for (char c : text) {
        switch (c) {
            case '\\':
            case '/':
            case '?':
            case ':':
            case '<':
            case '>':
            case ' ': break;
            default: result.push_back(c);
        }
    }
    return result;
}

// Either slash is accepted as an ending. An empty path becomes "/", the root, so the current
// folder has to be given as ".".
void Std_CorrectPathName(std::string& path) {
    if (path.empty() || (path.back() != '\\' && path.back() != '/')) path.push_back('/');
}

// folder is changed in place, so the caller can append the returned names to it directly. count
// keeps its old value when the folder cannot be listed.
std::optional<std::vector<std::string>> Std_SearchFilesInDirectory(std::string& folder,
                                                                   const std::string& mask, int& count) {
    Std_CorrectPathName(folder);
    auto names = ListMatchingFiles(folder, mask);
    if (names) count = static_cast<int>(names->size());
    return names;
}

std::optional<std::vector<std::string>> Std_SearchFilesListInDirectory(const std::string& folder,
                                                                       const std::string& mask, int& count) {
    std::string copy = folder;
    return Std_SearchFilesInDirectory(copy, mask, count);
}

// Takes the last pattern of a dialog filter: "Images|*.dcm" is cut to "*.dcm", then to ".dcm", and
// "scan.tmp" becomes "scan.dcm".
std::string Std_CompleteExtensionFileName(const std::string& file, const std::string& filter) {
    const size_t bar = filter.find_last_of('|');
    std::string pattern = bar == std::string::npos ? filter : filter.substr(bar + 1);
    const size_t dot = pattern.find_last_of('.');
    if (dot != std::string::npos) pattern = pattern.substr(dot);
    return ChangeFileExt(file, pattern);
}

// An empty list stands both for a missing folder, after the dialog, and for no match;
// Std_FindFilesInFolder tells them apart by -1 and 0.
std::vector<std::string> Std_SearchFilesUnderDirectory(const std::string& folder, const std::string& mask) {
    std::vector<std::string> list;
    Std_FindFilesInFolder(folder, mask, &list, true);
    return list;
}

int Std_FindFilesInFolder(const std::string& folder, const std::string& mask, std::vector<std::string>* list,
                          bool recursive, std::vector<std::string>* unreadable) {
    const std::string base = stdinternal::WithTrailingSeparator(NativePath(folder));
    if (!Std_IsDirectoryExist(base, true)) {
        Std_MessageDialog("Error, the specified directory : " + base + " does not exist!", mtWarning,
                          "Warning");
        return -1;
    }
    const std::vector<std::string> fragments = CurrentExclusionFragments();
    std::set<FolderId> descent;
    struct stat info {};
    // The starting folder joins the descent too; otherwise a link back to it would be scanned once
    // more.
    if (::stat(base.c_str(), &info) == 0) descent.insert({info.st_dev, info.st_ino});
    return FindFiles(base, mask, list, recursive, fragments, descent, unreadable);
}

// Outside a scope each call reads dcmtk.cfg again, so a run of checks is best wrapped in an
// Std_ExclusionScope, which also keeps the rules the same throughout.
bool Std_CheckDcmtkFile(const std::string& path) {
    if (const std::vector<std::string>* kept = Std_ExclusionScope::Innermost())
        return IsAccepted(path, *kept);
    return IsAccepted(path, ReadExclusionFragments());
}

// Reads the file afresh even inside another scope, then becomes the head of the chain. The chain
// stores this object's address, so the object must stay where it is until destroyed.
Std_ExclusionScope::Std_ExclusionScope() : fragments_(ReadExclusionFragments()), outer_(innermostExclusions) {
    innermostExclusions = this;
}

Std_ExclusionScope::~Std_ExclusionScope() {
    // Scopes must end on the thread that opened them and in reverse order, or the head would point
    // to the wrong scope.
    innermostExclusions = outer_;
}

const std::vector<std::string>* Std_ExclusionScope::Innermost() {
    return innermostExclusions != nullptr ? &innermostExclusions->fragments_ : nullptr;
}

bool Std_ChangeExtensionFilename(const std::string& file, const std::string& extension,
                                 std::string& newName) {
    newName.clear();
    // "*" keeps the folder and the bare name: the extension is dropped.
    newName = ChangeFileExt(file, extension == "*" ? std::string() : extension);
    // Happens when nothing is left of the name, as for ".dcm" with "*". In other cases newName
    // holds the intended name even if the rename then fails.
    if (newName.empty()) return false;
    return RenameWithoutReplacing(NativePath(file), NativePath(newName));
}

bool Std_SaveFileSafely(const std::string& path, const std::string& bytes, std::string& error,
                        bool syncToDisk) {
    return stdinternal::WriteFileAtomically(NativePath(path), bytes, error, syncToDisk);
}

std::string Std_CsvField(const std::string& value, char separator, bool quoteOuterBlanks) {
    // The unsigned cast keeps UTF-8 bytes above 127 from counting as blanks where char is signed;
    // control characters do count.
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    const bool quote = value.find_first_of(std::string{separator, '"', '\r', '\n'}) != std::string::npos ||
                       (quoteOuterBlanks && !value.empty() && (blank(value.front()) || blank(value.back())));
    if (!quote) return value;
    std::string quoted = "\"";
    for (char c : value) {
        // A quote inside the field is doubled: a"b is written as "a""b".
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}
