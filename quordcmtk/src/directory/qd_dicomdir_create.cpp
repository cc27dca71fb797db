// Entry 30: a DICOMDIR indexing the DICOM files below a folder.
#include <QuorDcmtk/quordcmtk.h>
#include <Standard/std_regular_file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/qd_common.h"
#include "core/qd_dcmtk_lists.h"
#include "core/qd_dicom_check.h"
#include "core/qd_value_reads.h"
#include "directory/qd_dicomdir_files.h"
#include "directory/qd_linear_dicomdir.h"
#include "values/qd_charset.h"

namespace fs = std::filesystem;

namespace quordcmtk {
using detail::DisplayPath;
using detail::FilesBelow;
using detail::FoundFile;
using detail::HasMetaHeaderMark;
using detail::IsFileId;
using detail::IsOurs;
using detail::kLinkFolder;
using detail::LinearDicomDir;
using detail::LinkOrCopy;
using detail::Load;
using detail::LoadDepth;
using detail::RelativePaths;
using detail::Staging;

namespace {

// The character sets whose decoders a folder scan keeps: each file's own are weighed with it.
constexpr size_t kFolderCharacterSets = 16;

enum DicomdirResult : short {
    kDicomdirWritten = 0,
    kNoFolder = 1,
    kNoDicomFile = 2,
    kFileRefused = 3,
    kWriteFailed = 4,
};

thread_local DicomdirWork lastWork;

// Takes on the road, while a file's records are made, what they may copy or read of the values its
// parse left in the file: the records copy public elements of the data set, texts but for a few
// numbers and sequences (whose values are short), so every public text value left in the file weighs
// as its bytes; no load while the records are made can then be refused. taken receives what was
// taken; false (taking nothing) when the road cannot take them.
bool TakeRecordValues(DcmDataset& data, detail::Road& road, uint64_t& taken) {
    taken = 0;
    for (DcmObject* o = data.nextInContainer(nullptr); o != nullptr; o = data.nextInContainer(o)) {
        auto& element = *static_cast<DcmElement*>(o);
        if (element.valueLoaded() || element.getTag().isPrivate() ||
            dynamic_cast<DcmByteString*>(&element) == nullptr)
            continue;
        if (!road.Take(element, detail::ValueForm::kBytes, element.getLengthField())) {
            road.Give(taken);
            taken = 0;
            return false;
        }
        taken += element.getLengthField();
    }
    return true;
}

// Takes on the road, for the DICOMDIR's time, what the records made for a file keep of the values its
// parse left in the file (longer than a parse reads), each loaded into its record now: the DICOMDIR
// then holds them until it is written whatever becomes of the file, as DCMTK's write would load
// them. A key the records are indexed by is kept twice (its text in the index). Empty when all are
// kept; else why not, with nothing taken.
std::string KeepRecordValues(const std::vector<std::pair<DcmDirectoryRecord*, DcmDirectoryRecord*>>& made,
                             detail::Road& road) {
    std::vector<std::pair<DcmElement*, uint64_t>> kept;  // each long value and its weight
    const auto visit = [&](DcmItem& item, E_DirRecType type, auto& self) -> void {
        for (DcmObject* o = item.nextInContainer(nullptr); o != nullptr; o = item.nextInContainer(o)) {
            auto& element = *static_cast<DcmElement*>(o);
            if (o->ident() == EVR_SQ) {
                for (DcmItem* inner : detail::ItemsOf(static_cast<DcmSequenceOfItems&>(element)))
                    self(*inner, ERT_Private, self);
            } else if (element.getLengthField() > DCM_MaxReadLength) {
                const uint64_t length = element.getLengthField();
                kept.emplace_back(&element,
                                  LinearDicomDir::Indexes(type, element.getTag()) ? 2 * length : length);
            }
        }
    };
    for (const auto& [parent, record] : made) visit(*record, record->getRecordType(), visit);
    uint64_t taken = 0;
    for (const auto& [element, weight] : kept) {
        if (!road.Take(*element, detail::ValueForm::kBytes, weight)) {
            road.Give(taken);
            return detail::ValueRefusal();
        }
        taken += weight;
    }
    // Taken above: not charged again as they load.
    const detail::WeighedRead weighed;
    for (const auto& [element, weight] : kept) {
        if (element->valueLoaded()) continue;
        detail::ClearValueRefusal();
        if (element->loadAllDataIntoMemory().bad()) {
            road.Give(taken);
            return !detail::ValueRefusal().empty()
                       ? detail::ValueRefusal()
                       : "it cannot be read: the value of " + detail::ElementName(*element) +
                             " cannot be read from it";
        }
    }
    return std::string();
}

}  // namespace

short CreateDicomdir(const std::string& folder, const std::string& dicomdirPath,
                     std::vector<std::string>* leftOut, std::vector<DicomdirFile>* fileReport) {
    if (leftOut) leftOut->clear();
    if (fileReport) fileReport->clear();
    std::vector<std::string> refused;
    auto refuse = [&](const std::string& text) { refused.push_back(text); };
    std::vector<DicomdirFile> report;
    auto note = [&](const fs::path& path, const std::string& fileId, const std::string& reason,
                    const fs::path& sameAs = fs::path()) {
        if (fileReport) report.push_back({path.string(), fileId, reason, sameAs.string(), {}, {}});
    };
    const auto handOver = [&] {
        if (leftOut) *leftOut = refused;
        if (!fileReport) return;
        std::stable_sort(report.begin(), report.end(),
                         [](const DicomdirFile& a, const DicomdirFile& b) { return a.path < b.path; });
        *fileReport = std::move(report);
    };
    short result = kDicomdirWritten;
    lastWork = DicomdirWork();
    try {
        detail::EnsureInitialised();
        // One road over every file: the DICOMDIR keeps what its records copy of each.
        detail::Road road;
        std::error_code ec;
        if (folder.empty() || !fs::is_directory(folder, ec)) return kNoFolder;
        const fs::path target = fs::absolute(dicomdirPath, ec);
        const fs::path base = target.parent_path();  // File-IDs are relative to the DICOMDIR's folder
        if (ec || !fs::is_directory(base, ec)) return kNoFolder;

        // One decoder per character set met, the last few kept: most folders hold one or two.
        detail::TextDecoders decoders(kFolderCharacterSets);
        const auto patientText = [&](DcmItem& data, const DcmTagKey& key, const char* vr) {
            std::string value, characterSet;
            if (!detail::ItemText(data, key, value)) return std::string();
            detail::ItemText(data, DCM_SpecificCharacterSet, characterSet);
            std::string text;
            static_cast<void>(
                decoders.Of(characterSet).Decode(value.data(), value.size(), vr, text));  // Latin-1 when not
            const size_t first = text.find_first_not_of(' '), last = text.find_last_not_of(' ');
            return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
        };
        std::map<std::string, fs::path> instances;  // SOP Instance UID -> first file holding it
        bool anyDicom = false;
        std::vector<std::pair<fs::path, std::string>> notFiles;
        const std::vector<FoundFile> files = FilesBelow(folder, notFiles);
        RelativePaths relatives(base);
        // The DICOMDIR being replaced is not indexed. A file of another name is another file unless
        // it is a link or the DICOMDIR has more names: only those are asked about.
        struct stat targetInfo {};
        const bool targetExists = ::stat(target.c_str(), &targetInfo) == 0;
        const auto isTarget = [&](const FoundFile& file) {
            if (!targetExists) return false;
            if (!file.link && targetInfo.st_nlink == 1 && file.path.filename() != target.filename())
                return false;
            return fs::equivalent(file.path, target, ec);
        };
        for (const auto& [path, why] : notFiles) {
            // Named as they stand in the folder: a link's target is not where it is.
            const fs::path relative = fs::absolute(path, ec).lexically_relative(base);
            refuse((ec || relative.empty() ? path : relative).string() + ": " + why);
            note(path, std::string(), why);
        }

        // Our own link folder beside the DICOMDIR; a user's folder of that name is left alone.
        std::string linkFolder = kLinkFolder;
        for (int n = 1; fs::exists(base / linkFolder, ec) && !IsOurs(base / linkFolder) && n < 100; ++n)
            linkFolder = "KESTRA" + std::string(n < 10 ? "0" : "") + std::to_string(n);
        Staging staging;  // made for the first file indexed through a link

        // Files left out as they are indexed are named after those left out before.
        std::vector<std::string> refusedWhenIndexed;
        size_t added = 0;
        bool written = detail::WriteThroughTemporary(dicomdirPath, [&](const std::string& temp) {
            LinearDicomDir dicomdir;
            if (dicomdir.Create(temp).bad()) {
                result = kWriteFailed;
                return false;
            }
            unsigned long linked = 0;
            // Each file is parsed once, and indexed from that parse before the next one is read. A file
            // is weighed on its own: what it takes on the road to be indexed is given back once its
            // records are made, and what they keep is taken instead, as the DICOMDIR holds it until it
            // is written. Whatever fails for one file leaves that file out, with its reason.
            for (const FoundFile& found : files) {
                const fs::path& full = found.path;
                if (isTarget(found)) continue;
                const uint64_t before = road.Taken();
                const auto giveBack = [&](uint64_t since) {
                    road.Give(road.Taken() - std::min(road.Taken(), since));
                };
                std::string instanceKey;  // its entry among the instances while it may yet be left out
                fs::path link;            // the link or copy it is indexed through
                bool made = false;        // its records are in the DICOMDIR, not yet kept
                bool indexed = false;     // its records are kept
                const auto leaveOut = [&](const std::string& why) {
                    if (indexed) throw;  // only its report failed: the creation's own failure
                    if (made) dicomdir.Undo();
                    giveBack(before);
                    if (!instanceKey.empty()) instances.erase(instanceKey);
                    std::error_code removed;
                    if (!link.empty()) fs::remove(link, removed);
                    refusedWhenIndexed.push_back(DisplayPath(full, base) + ": " + why);
                    note(full, std::string(), why);
                };
                try {
                    DcmFileFormat file;
                    // The whole file is checked (DCMTK's loadFile parses it whole), and the same parse is
                    // indexed.
                    if (!Load(full.string(), file, LoadDepth::kWholeFile, false) ||
                        !detail::HoldsDicom(file)) {
                        // A file with a meta header is a DICOM file even when its parse is refused (cut
                        // short, past a bound): the user learns it is left out, and why. Of the rest only
                        // a caller that made the folder's files asks why: a user's folder holds many files
                        // that are no images, and weighing each again would cost a second parse.
                        const bool dicom = HasMetaHeaderMark(full);
                        if (dicom || fileReport) {
                            std::string why = DicomRefusal(full.string());  // the parse's own reason
                            if (why.empty()) why = "it cannot be read";
                            if (dicom) {
                                anyDicom = true;
                                refuse(DisplayPath(full, base) + ": " + why);
                            }
                            note(full, std::string(), why);
                        }
                        continue;
                    }
                    DcmMetaInfo& meta = *file.getMetaInfo();
                    DcmDataset& data = *file.getDataset();
                    OFString sopClass, instance;
                    meta.findAndGetOFString(DCM_MediaStorageSOPClassUID, sopClass);
                    if (sopClass == UID_MediaStorageDirectoryStorage) {
                        note(full, std::string(), "it is a DICOMDIR");
                        continue;
                    }
                    anyDicom = true;
                    // What its records may copy of the values the parse left in the file (its public
                    // texts) is taken before any is read.
                    uint64_t recordValues = 0;
                    if (!TakeRecordValues(data, road, recordValues)) {
                        refuse(DisplayPath(full, base) + ": " + detail::ValueRefusal());
                        note(full, std::string(), detail::ValueRefusal());
                        continue;
                    }
                    data.findAndGetOFString(DCM_SOPInstanceUID, instance);
                    if (!instance.empty()) {
                        auto first = instances.emplace(instance.c_str(), full);
                        if (!first.second) {
                            const std::string why =
                                "same SOP Instance UID as " + DisplayPath(first.first->second, base);
                            refuse(DisplayPath(full, base) + ": " + why);
                            note(full, std::string(), why, first.first->second);
                            giveBack(before);  // no record keeps them
                            continue;
                        }
                        instanceKey = instance.c_str();
                    }
                    const bool bare = meta.card() == 0;
                    std::error_code rel;
                    const fs::path relative = relatives.Of(found, rel);
                    std::string fileId =
                        !bare && !rel && IsFileId(relative) ? relative.string() : std::string();
                    fs::path from = base;
                    if (fileId.empty()) {
                        if (staging.root.empty() && !staging.Create(base)) {
                            result = kWriteFailed;
                            return false;
                        }
                        char name[16];
                        std::snprintf(name, sizeof(name), "F%07lu", ++linked);
                        link = staging.root / kLinkFolder / name;
                        const std::string why = LinkOrCopy(full, link, bare ? &file : nullptr);
                        if (!why.empty()) {
                            leaveOut(why);
                            continue;
                        }
                        fileId = (fs::path(linkFolder) / name).string();
                        from = staging.root;
                        if (linkFolder != kLinkFolder) {
                            // The links are found under their final folder name while they are indexed.
                            std::error_code moved;
                            if (!fs::exists(staging.root / linkFolder, moved))
                                fs::create_directory_symlink(kLinkFolder, staging.root / linkFolder, moved);
                        }
                    }
                    // A link holds the file's own bytes, so the parse stands for it; a bare data set's
                    // copy was given a meta header, and is read as written, once this parse is let go
                    // (the two are never held together).
                    std::string patientId, patientName;
                    if (fileReport) {
                        patientId = patientText(data, DCM_PatientID, "LO");
                        patientName = patientText(data, DCM_PatientName, "PN");
                    }
                    if (bare) file.clear();
                    // What the DICOMDIR keeps is weighed beside the next file's parse: this one goes (a
                    // bare data set's now, its copy read by DCMTK itself).
                    road.Reading(nullptr);
                    const uint64_t beforeAdd = road.Taken();
                    OFCondition status = dicomdir.Add(fileId, from.string(), bare ? nullptr : &file);
                    if (status.bad()) {
                        leaveOut(status.text());  // its records taken out again
                        continue;
                    }
                    made = true;
                    // What the records were made with goes: what they keep of the file's values is
                    // taken for the DICOMDIR's time instead.
                    giveBack(beforeAdd);
                    road.Give(recordValues);
                    const std::string unkept = KeepRecordValues(dicomdir.Made(), road);
                    if (!unkept.empty()) {
                        leaveOut(unkept);
                        continue;
                    }
                    // Indexed: nothing may leave it out now (its records, link and weight stay).
                    made = false;
                    instanceKey.clear();
                    link.clear();
                    indexed = true;
                    note(full, fs::path(fileId).generic_string(), std::string());
                    if (fileReport) {
                        report.back().patientId = patientId;
                        report.back().patientName = patientName;
                    }
                    ++added;
                } catch (const detail::ValueRefused& e) {
                    leaveOut(e.what());
                } catch (const std::bad_alloc&) {
                    leaveOut("there is not enough memory to index it");
                } catch (const std::exception& e) {
                    leaveOut(std::string("it cannot be indexed: ") + e.what());
                }
            }
            refused.insert(refused.end(), refusedWhenIndexed.begin(), refusedWhenIndexed.end());
            refusedWhenIndexed.clear();
            lastWork.filesIndexed = added;
            lastWork.recordsVisited = dicomdir.recordsVisited;
            if (!anyDicom) {
                result = kNoDicomFile;  // what could not even be looked at
                return false;
            }
            if (added == 0) {
                result = kFileRefused;  // nothing could be indexed
                return false;
            }
            if (dicomdir.Write().bad()) {
                result = kWriteFailed;
                return false;
            }
            // The new links replace those of an earlier DICOMDIR just before the new DICOMDIR does.
            const fs::path links = base / linkFolder;
            std::error_code swap;
            if (fs::exists(links, swap) && IsOurs(links)) {
                // Moved aside into the staging folder, which goes with what it holds.
                if (staging.root.empty() && !staging.Create(base)) {
                    result = kWriteFailed;
                    return false;
                }
                fs::rename(links, staging.root / "previous", swap);
            }
            if (swap) {
                result = kWriteFailed;
                return false;
            }
            if (linked > 0) {
                if (linkFolder != kLinkFolder) fs::remove(staging.root / linkFolder, swap);  // indexing name
                fs::rename(staging.root / kLinkFolder, links, swap);
                if (swap) {
                    result = kWriteFailed;
                    return false;
                }
            }
            return true;
        });
        if (!written && result == kDicomdirWritten) result = kWriteFailed;
    } catch (...) {
        result = kWriteFailed;
    }
    handOver();
    return result;
}

DicomdirWork LastDicomdirWork() {
    return lastWork;
}

}  // namespace quordcmtk
