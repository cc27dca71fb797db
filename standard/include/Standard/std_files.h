// Files and folders: tests, copies, listings, extension and renaming helpers shared by every
// deliverable, and the exclusion test that refuses paths listed in "dcmtk.cfg".
// Every path argument may use '/' or '\' as folder separator ('\' is read as '/', so that paths
// written on other systems still work); paths built here use '/'.
#pragma once

#include <Standard/std_regular_file.h>

#include <optional>
#include <string>
#include <vector>

bool Std_IsFileExist(const std::string& file);  // a file (not a folder) exists; links followed
bool Std_IsDirectoryExist(const std::string& folder, bool followLinks = true);
bool Std_DeleteFile(const std::string& file);  // removes a file or a link, never a folder
bool Std_RemoveFile(const std::string& file);  // true only when the file existed and was removed

// Creates the folder and every missing parent. A failure shows its reason (error, "Error").
[[nodiscard]] bool Std_MakeDirectory(const std::string& folder);

bool Std_ChangeCurrentDirectory(const std::string& folder);
std::string Std_GetCurrentDirectory();  // "" when it cannot be read

// Copies source onto destination. False for the same file (names equal ignoring case, or two
// names of one file), for files that cannot be opened, and for any read or write failure; a
// destination left incomplete by a failure is removed.
[[nodiscard]] bool Std_CopyFile(const std::string& source, const std::string& destination);

// System copy; with overwrite false an existing destination makes it fail.
bool Std_CopyFile2(const std::string& source, const std::string& destination, bool overwrite);

std::string Std_FileExtension(const std::string& file);    // ".ext" of the name, "" when none
std::string Std_ExtractFilename(const std::string& path);  // name with extension

// Copy of the text without the characters '\', '/', '?', ':', '<', '>' and space.
std::string Std_WithoutForbiddenSigns(const std::string& text);

// Appends '/' when the text ends in neither '\' nor '/' (an empty text becomes "/").
void Std_CorrectPathName(std::string& path);

// Names (no folder) of the ordinary, non-hidden files of the folder matching the wildcard mask
// ('*' and '?', case ignored; "*.*" matches every name), sorted. The folder receives its
// trailing '/'. Nothing (count untouched) when the folder cannot be read.
std::optional<std::vector<std::string>> Std_SearchFilesInDirectory(std::string& folder,
                                                                   const std::string& mask, int& count);
std::optional<std::vector<std::string>> Std_SearchFilesListInDirectory(const std::string& folder,
                                                                       const std::string& mask, int& count);

// The file name given the extension of a file-dialog filter ("CSV File|*.csv" gives ".csv").
std::string Std_CompleteExtensionFileName(const std::string& file, const std::string& filter);

// Full paths of the files below the folder whose names contain the mask (Std_FindFilesInFolder).
std::vector<std::string> Std_SearchFilesUnderDirectory(const std::string& folder, const std::string& mask);

// Counts (and adds to list when given) the files of the folder whose name matches the mask:
// "*" every file, "" the files without extension, any other text the names containing it
// (case-sensitive substring, not a pattern). Paths refused by "dcmtk.cfg" do not count and
// refused sub-folders are not entered. Entries are visited in name order. -1 and a warning when
// the folder does not exist. A folder that cannot be listed counts no file; with unreadable given,
// each gets a line there ("The folder <path> cannot be read: Permission denied."). Only regular
// files (or links to them) count: a named pipe, a socket, a device or a link to nothing that the
// mask and "dcmtk.cfg" would take is never opened and, with unreadable given, gets a line there
// ("\"<path>\" is not read: it is a named pipe, not a file.").
int Std_FindFilesInFolder(const std::string& folder, const std::string& mask, std::vector<std::string>* list,
                          bool recursive, std::vector<std::string>* unreadable = nullptr);

// False when the path contains, as a case-sensitive substring, a line of the exclusion file
// "dcmtk.cfg" of the current folder. Blank lines are ignored (they would refuse every path);
// a missing file refuses nothing.
bool Std_CheckDcmtkFile(const std::string& path);

// While it lasts, Std_CheckDcmtkFile and Std_FindFilesInFolder on this thread take the lines of
// "dcmtk.cfg" as they were when it opened, instead of reading the file for every path: a folder
// opened or scanned reads its exclusions once. Scopes nest; the innermost one serves.
class Std_ExclusionScope {
  public:
    Std_ExclusionScope();
    ~Std_ExclusionScope();
    Std_ExclusionScope(const Std_ExclusionScope&) = delete;
    Std_ExclusionScope& operator=(const Std_ExclusionScope&) = delete;

    // The lines the innermost scope of this thread keeps, or null outside any scope.
    static const std::vector<std::string>* Innermost();

  private:
    std::vector<std::string> fragments_;
    const Std_ExclusionScope* outer_;
};

// Writes the bytes to a temporary file in the target's folder and renames it over the target
// once complete, so a failure never leaves a half-written file. False, error set, on failure.
// syncToDisk false leaves the flush to the system (files written in bulk, such as image series).
[[nodiscard]] bool Std_SaveFileSafely(const std::string& path, const std::string& bytes, std::string& error,
                                      bool syncToDisk = true);

// Renames the file to the same name with another extension (".bak"), or without extension for
// "*". newName receives the new name in every case. False, leaving both files as they were, when
// a file of the new name already exists.
[[nodiscard]] bool Std_ChangeExtensionFilename(const std::string& file, const std::string& extension,
                                               std::string& newName);

// One field of a CSV line: quoted (inner quotes doubled) when it holds the separator, a quote or a
// line end, or, with quoteOuterBlanks, when it begins or ends with a blank or a control character
// (which a reader would otherwise trim); else as it stands.
std::string Std_CsvField(const std::string& value, char separator, bool quoteOuterBlanks);
