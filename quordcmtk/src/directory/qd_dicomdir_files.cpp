// The files a DICOMDIR's creation indexes: the folder's listing, File-IDs and the folder of links.
#include "directory/qd_dicomdir_files.h"

#include <Standard/std_regular_file.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>

#include "core/qd_common.h"
#include "writing/qd_save.h"

namespace quordcmtk::detail {

bool IsOurs(const fs::path& folder) {
    std::error_code ec;
    return fs::is_regular_file(folder / kLinkMarker, ec);
}

std::vector<FoundFile> FilesBelow(const fs::path& folder,
                                  std::vector<std::pair<fs::path, std::string>>& notFiles) {
    std::vector<FoundFile> files;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code ignored;
        if (it->is_directory(ignored)) {
            if (IsOurs(it->path())) it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file(ignored))
            files.push_back({it->path(), it->is_symlink(ignored)});
        else
            notFiles.emplace_back(it->path(), Std_NotRegularFileReason(it->path().string()));
    }
    std::sort(files.begin(), files.end());
    std::sort(notFiles.begin(), notFiles.end());
    return files;
}

fs::path RelativePaths::Resolved(const FoundFile& file, std::error_code& ec) {
    ec.clear();
    if (file.link) return fs::weakly_canonical(file.path, ec);
    const fs::path parent = file.path.parent_path();
    const auto known = folders_.try_emplace(parent.native());
    Folder& folder = known.first->second;
    if (known.second) folder.path = fs::weakly_canonical(parent, folder.error);
    ec = folder.error;
    return ec ? fs::path() : folder.path / file.path.filename();
}

fs::path RelativePaths::Of(const FoundFile& file, std::error_code& ec) {
    fs::path resolved = Resolved(file, ec);
    if (!ec) ec = baseError_;
    return ec ? fs::path() : resolved.lexically_relative(base_);
}

bool IsFileId(const fs::path& relative) {
    if (relative.empty() || relative.is_absolute()) return false;
    int components = 0;
    for (const fs::path& part : relative) {
        const std::string name = part.string();
        if (name.empty() || name.size() > 8 || ++components > 8) return false;
        for (char c : name)
            if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

Staging::~Staging() {
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
}

bool Staging::Create(const fs::path& base) {
    std::string pattern = (base / kStagingPattern).string();
    if (::mkdtemp(pattern.data()) == nullptr) return false;
    root = pattern;
    std::error_code ec;
    return fs::create_directory(root / kLinkFolder, ec) &&
           std::ofstream((root / kLinkFolder / kLinkMarker).string()).good();
}

// Writes a bare data set (no meta header, which a file of a File-set must have), parsed whole into
// file, at target as a file with its meta header, its data set in its own transfer syntax; an empty
// text on success, else why not. file then holds the meta header written.
std::string WriteWithMetaHeader(DcmFileFormat& file, const std::string& target) {
    if (file.loadAllDataIntoMemory().bad()) return "cannot be read";
    const E_TransferSyntax xfer = file.getDataset()->getOriginalXfer();
    OFCondition saved =
        detail::SaveFile(file, target, xfer, EET_ExplicitLength, EGL_recalcGL, EWM_createNewMeta);
    return saved.good() ? std::string() : std::string("cannot be copied as a DICOM file: ") + saved.text();
}

// The same for the file at source, parsed here.
std::string WriteWithMetaHeader(const std::string& source, const std::string& target) {
    DcmFileFormat file;
    if (!Load(source, file, LoadDepth::kWholeFile, false)) return "cannot be read";
    return WriteWithMetaHeader(file, target);
}

// Links (or, across file systems, copies) source to target; an empty text on success, else why not.
// A bare data set (its parse given) is copied as a file with a meta header, from that parse.
std::string LinkOrCopy(const fs::path& source, const fs::path& target, DcmFileFormat* bareDataSet) {
    std::error_code ec;
    const fs::path real = fs::canonical(source, ec);
    if (ec) return ec.message();
    if (bareDataSet != nullptr) return WriteWithMetaHeader(*bareDataSet, target.string());
    fs::create_hard_link(real, target, ec);
    if (!ec) return std::string();
    std::error_code copied;
    fs::copy_file(real, target, copied);
    return copied ? "cannot be linked or copied into the DICOMDIR's folder: " + copied.message()
                  : std::string();
}

// The file starts as a DICOM file with a meta header does: a preamble, then "DICM".
bool HasMetaHeaderMark(const fs::path& path) {
    const std::unique_ptr<FILE, int (*)(FILE*)> in(Std_OpenRegularFile(path.string()), &std::fclose);
    char head[132];
    return in && std::fread(head, 1, sizeof head, in.get()) == sizeof head &&
           std::memcmp(head + 128, "DICM", 4) == 0;
}

std::string DisplayPath(const fs::path& file, const fs::path& base) {
    std::error_code ec;
    fs::path relative = fs::relative(file, base, ec);
    return (ec || relative.empty() ? file : relative).string();
}

}  // namespace quordcmtk::detail
