// DICOMDIR entries: creation for a folder (30) and conversion to XML (29).
#include <QuorDcmtk/quordcmtk.h>
#include <dcmtk/dcmdata/dcddirif.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "qd_common.h"

namespace fs = std::filesystem;

namespace quordcmtk {
using detail::Load;
using detail::LoadDepth;

namespace {

// CreateDicomdir hands these values to its caller as a plain short, so the numbers themselves are
// the contract.
enum DicomdirResult : short {
    kDicomdirWritten = 0,
    kNoFolder = 1,
    kNoDicomFile = 2,
    kFileRefused = 3,
    kWriteFailed = 4,
};

// A file that cannot be loaded, or whose meta header lacks the class UID, leaves nothing to match
// and counts as no DICOMDIR.
bool IsDicomdirFile(const std::string& path) {
    DcmFileFormat file;
    if (!Load(path, file, LoadDepth::kHeaderOnly, false)) return false;
    OFString sopClass;
    file.getMetaInfo()->findAndGetOFString(DCM_MediaStorageSOPClassUID, sopClass);
    return sopClass == UID_MediaStorageDirectoryStorage;
}

// Regular files below folder, relative to it, in a stable order. Symbolic links to folders are not
// followed, so a link loop cannot make the walk endless.
std::vector<fs::path> FilesBelow(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    // Only ec, set by the constructor or increment, ends the walk; a failed query on a single
    // entry goes to ignored, so that entry alone is affected.
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code ignored;
        if (it->is_regular_file(ignored)) files.push_back(fs::relative(it->path(), folder, ignored));
    }
    // Directory iteration order is unspecified, so the sort is what gives the promised stable
    // order.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

short CreateDicomdir(const std::string& folder, const std::string& dicomdirPath) {
    try {
        detail::EnsureInitialised();
        std::error_code ec;
        if (folder.empty() || !fs::is_directory(folder, ec)) return kNoFolder;
        fs::path target = fs::absolute(dicomdirPath, ec);
        std::vector<fs::path> candidates;
        for (const fs::path& relative : FilesBelow(folder)) {
            fs::path full = fs::path(folder) / relative;
            // Leaves out the DICOMDIR about to be replaced. When target does not exist yet,
            // equivalent reports an error through ec and returns false, so the file goes on to the
            // next tests.
            if (fs::equivalent(full, target, ec)) continue;
            if (!IsDicomFile(full.string()) || IsDicomdirFile(full.string())) continue;
            candidates.push_back(relative);
        }
        // Returning before any temporary file is opened leaves an existing DICOMDIR untouched.
        if (candidates.empty()) return kNoDicomFile;

        // The callback can only return a bool, so it records the precise reason here by reference.
        short result = kDicomdirWritten;
        bool written = detail::WriteThroughTemporary(dicomdirPath, [&](const std::string& temp) {
            DicomDirInterface dicomdir;
            dicomdir.disableBackupMode();
            dicomdir.enableInventMode();  // files often lack a type 1 directory attribute
            if (dicomdir.createNewDicomDir(DicomDirInterface::AP_GeneralPurpose, temp.c_str()).bad()) {
                result = kWriteFailed;
                return false;
            }
            for (const fs::path& relative : candidates) {
                // The name is passed relative to folder, which is given separately: for folder
                // /data, the entry A/IM1 is read from /data/A/IM1.
                if (dicomdir.addDicomFile(relative.string().c_str(), folder.c_str()).bad()) {
                    result = kFileRefused;  // a DICOMDIR that silently misses images would mislead
                    return false;
                }
            }
            if (dicomdir.writeDicomDir().bad()) {
                result = kWriteFailed;
                return false;
            }
            return true;
        });
        // Covers a failure outside the callback, such as the final rename, where no reason was
        // recorded.
        if (!written && result == kDicomdirWritten) result = kWriteFailed;
        return result;
    } catch (...) {
        return kWriteFailed;
    }
}

bool DicomdirToXml(const std::string& dicomdirPath, const std::string& xmlPath) {
    try {
        DcmFileFormat file;
        // Conversion is turned off here because its outcome is needed below to choose the XML
        // flags.
        if (!Load(dicomdirPath, file, LoadDepth::kWholeFile, false)) return false;
        if (file.loadAllDataIntoMemory().bad()) return false;
        // UTF-8 when the values can be converted; otherwise non-ASCII bytes become character references.
        size_t flags = 0;
        if (file.convertToUTF8().bad()) flags |= DCMTypes::XF_convertNonASCII;
        return detail::WriteThroughTemporary(xmlPath, [&](const std::string& temp) {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            if (!out) return false;
            out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
            if (file.writeXML(out, flags).bad()) return false;
            // Flushing first makes a late write error, such as a full disk, show in the stream
            // state before the rename is allowed.
            out.flush();
            return static_cast<bool>(out);
        });
    } catch (...) {
        return false;
    }
}

}  // namespace quordcmtk
