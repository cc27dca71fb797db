// The files a DICOMDIR's creation indexes: the folder's listing, their paths from the DICOMDIR's
// folder as File-IDs, and the folder of links through which a file of another name is indexed.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

class DcmFileFormat;

namespace quordcmtk::detail {

namespace fs = std::filesystem;

// Files whose path is no valid File-ID are indexed through a conformant name in a folder of our own
// beside the DICOMDIR. The marker file tells that folder from a user's folder of the same name, so
// it is rebuilt on each creation and never indexed as if it held the user's files.
constexpr const char* kLinkFolder = "KESTRANO";
constexpr const char* kLinkMarker = ".kestrano-dicomdir";
constexpr const char* kStagingPattern = ".kestrano-dicomdir-XXXXXX";

bool IsOurs(const fs::path& folder);

// Regular files below folder, in a stable order. Symbolic links to folders are not followed, so a
// link loop cannot make the walk endless; folders of our own (links of an earlier DICOMDIR) are
// skipped. What is neither a folder nor a regular file (a named pipe, a socket, a device, a link to
// nothing) is never opened: it goes to notFiles with the reason, in the same order.
struct FoundFile {
    fs::path path;
    bool link = false;  // a symbolic link to a regular file
    bool operator<(const FoundFile& other) const { return path < other.path; }
};
std::vector<FoundFile> FilesBelow(const fs::path& folder,
                                  std::vector<std::pair<fs::path, std::string>>& notFiles);

// Paths below a folder made relative to base as fs::relative makes them (both resolved through
// their links), each folder resolved once for all its files: a file that is no link resolves to its
// folder's resolution and its name.
class RelativePaths {
  public:
    explicit RelativePaths(const fs::path& base) : base_(fs::weakly_canonical(base, baseError_)) {}

    // The resolved path of a file; empty, with ec set, when it cannot be resolved.
    fs::path Resolved(const FoundFile& file, std::error_code& ec);

    fs::path Of(const FoundFile& file, std::error_code& ec);

  private:
    struct Folder {
        fs::path path;
        std::error_code error;
    };
    std::error_code baseError_;
    fs::path base_;
    std::unordered_map<std::string, Folder> folders_;
};

// A DICOM File-ID: at most 8 components of 1 to 8 characters from A-Z, 0-9 and '_'.
bool IsFileId(const fs::path& relative);

// A private folder beside the DICOMDIR for the new links; removed with what it holds at the end.
struct Staging {
    fs::path root;
    Staging() = default;
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;
    ~Staging();
    bool Create(const fs::path& base);
};

// Writes a bare data set (no meta header, which a file of a File-set must have), parsed whole into
// file, at target as a file with its meta header, its data set in its own transfer syntax; an empty
// text on success, else why not. file then holds the meta header written.
std::string WriteWithMetaHeader(DcmFileFormat& file, const std::string& target);

// The same for the file at source, parsed here.
std::string WriteWithMetaHeader(const std::string& source, const std::string& target);

// Links (or, across file systems, copies) source to target; an empty text on success, else why not.
// A bare data set (its parse given) is copied as a file with a meta header, from that parse.
std::string LinkOrCopy(const fs::path& source, const fs::path& target, DcmFileFormat* bareDataSet);

// The file starts as a DICOM file with a meta header does: a preamble, then "DICM".
bool HasMetaHeaderMark(const fs::path& path);

// A file's path from base as the messages name it (itself when it has none).
std::string DisplayPath(const fs::path& file, const fs::path& base);

}  // namespace quordcmtk::detail
