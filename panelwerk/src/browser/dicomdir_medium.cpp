// The DICOMIMG folder of a DICOMDIR export: listing, verdict, work folder and replacement.
#include <Dicom/dcm_command.h>
#include <Dicom/dcm_dicomdir.h>
#include <Panelwerk/dicomdir_medium.h>
#include <QuorDcmtk/quordcmtk.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

namespace {

namespace fs = std::filesystem;
using Kind = TMediumEntry::Kind;

constexpr size_t kListedEvery = 1024;
// A folder that is replaced goes aside into the work folder first, under a path longer than its own by
// at most this ("DICOMIMG.export-100/previous/"): what it holds must be within the path limit there too.
constexpr size_t kAsideRoom = 64;
constexpr size_t kNamed = 5;  // names a question shows

constexpr int kWorkNames = 100;
constexpr const char* kWorkName = "DICOMIMG.export";
constexpr const char* kMarkName = "KESTRANO-EXPORT.txt";
constexpr std::string_view kMarkLine = "Kestrano DICOMDIR export work folder\n";
constexpr std::string_view kMarkRest =
    "Kestrano builds a DICOMDIR medium here while it exports one into the folder above. This folder goes\n"
    "when the export ends; an export that stopped before its end leaves it, and the next export into the\n"
    "same folder removes it.\n";

// What the mark says while the work folder holds the folder the medium replaces: whose it is, and how
// it comes back, by the next export or by hand.
std::string MarkWhileAside(const std::string& target, const std::string& root, const std::string& aside,
                           const std::string& work) {
    return "Kestrano builds a DICOMDIR medium here while it exports one into the folder above.\n\n"
           "previous/DICOMIMG in this folder is your folder\n  " +
           root + "\nmoved here while the new medium takes its place. The next DICOMDIR export into\n  " +
           target +
           "\nputs it back where it was, unless a DICOMIMG folder took its place meanwhile.\n\n"
           "To put it back yourself: move\n  " +
           aside + "\nto\n  " + root +
           "\n(first move away or remove the DICOMIMG folder there, if there is one and you do not need "
           "it),\n"
           "then remove this folder:\n  " +
           work + "\n";
}

// What the mark says once the medium is in place, the folder it replaced still here.
std::string MarkAfterReplacing(const std::string& target, const std::string& root) {
    return "Kestrano builds a DICOMDIR medium here while it exports one into the folder above.\n\n"
           "previous/DICOMIMG in this folder is the folder that the new medium\n  " +
           root + "\nreplaced, as you agreed. The next DICOMDIR export into\n  " + target +
           "\nremoves it with this folder.\n";
}

std::string ErrorText(int error) {
    return std::generic_category().message(error);
}

std::string Join(const std::string& folder, const std::string& name) {
    return (fs::path(folder) / name).string();
}

// A path as a message shows it: a very long one keeps its start and its end.
std::string Shown(std::string_view path) {
    constexpr size_t kHead = 48, kTail = 72;
    if (path.size() <= kHead + kTail + 8) return std::string(path);
    // Cut between characters, never inside one (UTF-8 continuation bytes are 10xxxxxx).
    const auto boundary = [&](size_t at) {
        while (at > 0 && at < path.size() && (static_cast<unsigned char>(path[at]) & 0xC0) == 0x80) --at;
        return at;
    };
    const size_t head = boundary(kHead), tail = boundary(path.size() - kTail);
    return std::string(path.substr(0, head)) + "..." + std::string(path.substr(tail));
}

std::string Counted(size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string FilesAndFolders(size_t files, size_t folders) {
    if (folders == 0) return Counted(files, "file", "files");
    if (files == 0) return Counted(folders, "folder", "folders");
    return Counted(files, "file", "files") + " and " + Counted(folders, "folder", "folders");
}

Kind KindOf(mode_t mode) {
    return S_ISDIR(mode)   ? TMediumEntry::kFolder
           : S_ISREG(mode) ? TMediumEntry::kFile
           : S_ISLNK(mode) ? TMediumEntry::kLink
                           : TMediumEntry::kOther;
}

bool Exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

// Renames from to to unless something is there: a folder that came in meanwhile (even an empty one,
// which a plain rename would replace) is never taken. 0, or -1 with errno.
int MoveNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL) return -1;
    // A file system that cannot refuse to replace: looked at first, then renamed.
    if (Exists(to)) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from.c_str(), to.c_str());
}

struct Child {
    std::string name;
    Kind kind;
};

// The entries of one folder, opened without following a link, sorted by name; false with why (and
// errno) when it cannot be read whole (what was read is kept).
bool ReadFolder(const std::string& path, std::vector<Child>& children, std::string& why) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (dir == nullptr) {
        const int error = errno;
        why = ErrorText(error);
        if (fd >= 0) ::close(fd);
        errno = error;
        return false;
    }
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (e == nullptr) {
            error = errno;
            break;
        }
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        Kind kind = TMediumEntry::kOther;
        switch (e->d_type) {
            case DT_DIR: kind = TMediumEntry::kFolder; break;
            case DT_REG: kind = TMediumEntry::kFile; break;
            case DT_LNK: kind = TMediumEntry::kLink; break;
            case DT_UNKNOWN: {
                // A file system that does not say: asked by name within the folder, whatever its depth.
                struct stat info {};
                if (::fstatat(::dirfd(dir), e->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0)
                    kind = KindOf(info.st_mode);
                break;
            }
            default: break;
        }
        children.push_back({std::string(name), kind});
    }
    ::closedir(dir);
    std::sort(children.begin(), children.end(),
              [](const Child& a, const Child& b) { return a.name < b.name; });
    if (error == 0) return true;
    why = ErrorText(error);
    errno = error;
    return false;
}

}  // namespace

TMediumListing Pnl_ListMediumFolder(const std::string& root, const TMediumListed& listed,
                                    TMediumSteps* steps) {
    TMediumListing held;
    struct stat info {};
    if (::lstat(root.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return held;
        held.exists = true;
        held.unreadable.emplace_back(std::string(), ErrorText(errno));
        return held;
    }
    held.exists = true;
    held.rootKind = KindOf(info.st_mode);
    if (held.rootKind == TMediumEntry::kLink) {
        std::error_code ec;
        held.linkTarget = fs::read_symlink(root, ec).string();
    }
    if (held.rootKind != TMediumEntry::kFolder) return held;

    // Depth first, each folder read whole and closed before what it holds is read: one open folder at a
    // time, whatever the depth.
    const size_t limit = PATH_MAX > kAsideRoom ? PATH_MAX - kAsideRoom : 0;
    struct Frame {
        size_t folder;
        std::vector<Child> children;
        size_t next = 0;
    };
    std::vector<Frame> stack;
    const auto read = [&](size_t folder) {
        const std::string& relative =
            folder == TMediumEntry::kTop ? std::string() : held.entries[folder].path;
        Frame frame{folder, {}};
        std::string why;
        if (!ReadFolder(relative.empty() ? root : root + "/" + relative, frame.children, why))
            held.unreadable.emplace_back(relative, why);
        stack.push_back(std::move(frame));
    };
    read(TMediumEntry::kTop);
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.children.size()) {
            stack.pop_back();
            continue;
        }
        const size_t parent = top.folder;
        Child& child = top.children[top.next++];
        const Kind kind = child.kind;
        std::string path = parent == TMediumEntry::kTop ? std::move(child.name)
                                                        : held.entries[parent].path + "/" + child.name;
        if (steps) ++steps->visits;
        if (root.size() + 1 + path.size() >= limit) {
            if (held.tooDeep++ == 0)
                held.tooDeepBelow = parent == TMediumEntry::kTop ? std::string() : held.entries[parent].path;
            continue;
        }
        held.entries.push_back({std::move(path), parent, kind});
        if (listed && held.entries.size() % kListedEvery == 0) listed(held.entries.size());
        if (kind == TMediumEntry::kFolder) read(held.entries.size() - 1);
    }
    if (listed) listed(held.entries.size());
    return held;
}

namespace {

std::string NotWhole(const std::string& root, const TMediumListing& held) {
    std::string text = root +
                       " cannot be replaced: part of what it holds cannot be listed, and what cannot be "
                       "listed can be neither checked nor removed.";
    constexpr size_t kShownFolders = 3;
    for (size_t i = 0; i < held.unreadable.size() && i < kShownFolders; ++i) {
        const auto& [folder, why] = held.unreadable[i];
        text += "\n" + (folder.empty() ? root : Shown(folder + "/")) + ": " + why;
    }
    if (held.unreadable.size() > kShownFolders)
        text += "\n... and " +
                Counted(held.unreadable.size() - kShownFolders, "more folder", "more folders") +
                " that cannot be read";
    if (held.tooDeep > 0)
        text +=
            "\n" + (held.tooDeepBelow.empty() ? root : Shown(held.tooDeepBelow + "/")) +
            ": what it holds lies too deep to be listed (its paths would be longer than the system allows)";
    size_t files = 0, folders = 0;
    for (const TMediumEntry& entry : held.entries) ++(entry.kind == TMediumEntry::kFolder ? folders : files);
    if (!held.entries.empty()) text += "\nIt holds at least " + FilesAndFolders(files, folders) + ".";
    text += held.unreadable.empty() ? "\nNothing was written. Move or rename it"
                                    : "\nNothing was written. Make all of it readable, or move or rename it";
    return text + ", or choose another folder; then export again.";
}

}  // namespace

TMediumVerdict Pnl_MediumBeforeReplacing(const std::string& root, const TMediumListing& held,
                                         TMediumSteps* steps) {
    const auto ask = [](std::string text) {
        return TMediumVerdict{TMediumVerdict::kAsk, std::move(text), {}};
    };
    const auto step = [steps] {
        if (steps) ++steps->visits;
    };
    if (!held.exists) return {};
    if (!held.Whole()) return {TMediumVerdict::kRefuse, NotWhole(root, held), {}};
    const std::string opening = root + " is not a medium made by this export: ";
    const std::string closing = "\nReplace it with the new medium?";
    switch (held.rootKind) {
        case TMediumEntry::kFolder: break;
        case TMediumEntry::kFile:
            return ask(opening + "it is a file, not a folder.\nReplacing it removes it." + closing);
        case TMediumEntry::kLink:
            return ask(
                opening + "it is a link" + (held.linkTarget.empty() ? "" : " to " + Shown(held.linkTarget)) +
                ", not a folder.\nReplacing it removes the link only: what it points to is kept." + closing);
        default:
            return ask(opening + "it is neither a file nor a folder.\nReplacing it removes it." + closing);
    }
    const std::vector<TMediumEntry>& entries = held.entries;
    if (entries.empty()) return {};

    std::vector<std::string> reasons;
    std::vector<std::string> ids;  // what the DICOMDIR references, in record order
    bool dicomdirRead = false;
    const auto dicomdir = std::find_if(entries.begin(), entries.end(), [&](const TMediumEntry& entry) {
        step();
        return entry.parent == TMediumEntry::kTop && entry.path == "DICOMDIR";
    });
    if (dicomdir == entries.end()) {
        reasons.push_back("it holds no DICOMDIR");
    } else if (dicomdir->kind != TMediumEntry::kFile) {
        reasons.push_back("its DICOMDIR is no file");
    } else {
        std::string why;
        dicomdirRead = DCM_COMMAND::DCMTKReferencedFiles(root + "/DICOMDIR", ids, why);
        if (!dicomdirRead) reasons.push_back("its DICOMDIR cannot be read (" + why + ")");
    }
    std::unordered_set<std::string_view> referenced;
    referenced.reserve(ids.size());
    for (const std::string& id : ids) {
        step();
        referenced.insert(id);
    }

    // What a medium would not hold: files its DICOMDIR does not reference, links and other special
    // files (odd), folders that lead to no file on it. Each folder's flags are gathered from what it
    // holds, which follows it in the listing: one pass backwards.
    const size_t n = entries.size();
    std::vector<unsigned char> onMedium(n, 0), oddEntry(n, 0), leads(n, 0), holdsOdd(n, 0), namedFolder(n, 0);
    std::unordered_set<std::string_view> present;
    present.reserve(n);
    std::vector<size_t> odd;  // named first: the odd files in listing order
    size_t files = 0, folders = 0, oddFiles = 0, oddSpecial = 0, oddFolders = 0;
    bool links = false;
    // A DICOMDIR that cannot be read is named among what would go, as any other odd file.
    const size_t dicomdirAt = static_cast<size_t>(dicomdir - entries.begin());
    for (size_t i = 0; i < n; ++i) {
        step();
        const TMediumEntry& entry = entries[i];
        if (entry.kind == TMediumEntry::kFolder) {
            ++folders;
            continue;
        }
        ++files;
        present.insert(entry.path);
        links = links || entry.kind == TMediumEntry::kLink;
        if (i == dicomdirAt ? dicomdirRead
                            : entry.kind == TMediumEntry::kFile && referenced.count(entry.path) > 0) {
            onMedium[i] = 1;
            continue;
        }
        oddEntry[i] = 1;
        odd.push_back(i);
        ++(entry.kind == TMediumEntry::kFile ? oddFiles : oddSpecial);
    }
    // A folder that leads to no file on the medium is odd; it is named unless it holds something odd
    // (named in its place), so that a folder holding an odd folder is not named beside it.
    std::vector<size_t> oddNamedFolders;
    for (size_t i = n; i-- > 0;) {
        step();
        const TMediumEntry& entry = entries[i];
        if (entry.kind == TMediumEntry::kFolder && !leads[i]) {
            ++oddFolders;
            if (!holdsOdd[i]) {
                namedFolder[i] = 1;
                oddNamedFolders.push_back(i);
            }
        }
        if (entry.parent == TMediumEntry::kTop) continue;
        leads[entry.parent] |= leads[i] | onMedium[i];
        holdsOdd[entry.parent] |= holdsOdd[i] | oddEntry[i] | namedFolder[i];
    }
    odd.insert(odd.end(), oddNamedFolders.rbegin(), oddNamedFolders.rend());

    if (dicomdirRead && oddFiles + oddFolders > 0)
        reasons.push_back("it holds " + FilesAndFolders(oddFiles, oddFolders) +
                          " its DICOMDIR does not reference");
    if (oddSpecial > 0)
        reasons.push_back("it holds " +
                          Counted(oddSpecial, "link or special file", "links or special files"));
    if (dicomdirRead) {
        std::vector<std::string_view> missing;
        std::unordered_set<std::string_view> counted;
        for (const std::string& id : ids) {
            step();
            if (present.count(id) == 0 && counted.insert(id).second) missing.push_back(id);
        }
        if (missing.size() == 1) {
            reasons.push_back("a file its DICOMDIR references is missing: " + Shown(missing[0]));
        } else if (!missing.empty()) {
            std::string reason =
                std::to_string(missing.size()) + " files its DICOMDIR references are missing";
            reason += missing.size() > kNamed ? ", among them: " : ": ";
            for (size_t i = 0; i < missing.size() && i < kNamed; ++i)
                reason += (i > 0 ? ", " : "") + Shown(missing[i]);
            reasons.push_back(reason);
        }
    }
    if (reasons.empty()) {
        TMediumVerdict replace;
        replace.referenced = std::move(ids);
        return replace;
    }

    // A few names, the odd ones first.
    const auto shown = [&](size_t i) {
        return Shown(entries[i].kind == TMediumEntry::kFolder ? entries[i].path + "/" : entries[i].path);
    };
    std::vector<size_t> named(odd.begin(), odd.begin() + static_cast<long>(std::min(odd.size(), kNamed)));
    for (size_t i = 0; i < n && named.size() < kNamed; ++i)
        if (std::find(named.begin(), named.end(), i) == named.end()) named.push_back(i);
    std::string text = opening;
    for (size_t i = 0; i < reasons.size(); ++i) text += (i > 0 ? "; " : "") + reasons[i];
    text += ".\nReplacing it removes the " + FilesAndFolders(files, folders) + " it holds" +
            (named.size() < n ? ", among them:" : ":");
    for (size_t i : named) text += "\n" + shown(i);
    if (named.size() < n) text += "\n... and " + std::to_string(n - named.size()) + " more";
    if (links) text += "\nA link goes as a link: what it points to is kept.";
    return ask(text + closing);
}

namespace {

// A value as the question compares and shows it: without the padding it may keep.
std::string Bare(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    const size_t start = text.find_first_not_of(' ');
    return start == std::string::npos ? std::string() : text.substr(start);
}

// What a file of the medium is read for: what the DICOMDIR does not say, or makes up.
enum ObjectValue {
    kSop,
    kModality,
    kSeriesUid,
    kSeriesNumber,
    kStudyUid,
    kStudyDate,
    kStudyTime,
    kStudyId,
    kAccession,
    kStudyDescription,
    kPatientId,
    kPatientName,
    kObjectValues
};
const std::vector<quordcmtk::Tag> kObjectTags = {{0x0008, 0x0018}, {0x0008, 0x0060}, {0x0020, 0x000E},
                                                 {0x0020, 0x0011}, {0x0020, 0x000D}, {0x0008, 0x0020},
                                                 {0x0008, 0x0030}, {0x0020, 0x0010}, {0x0008, 0x0050},
                                                 {0x0008, 0x1030}, {0x0010, 0x0020}, {0x0010, 0x0010}};

// The records' values the question takes, by tag (read below by the names the tree gives them:
// PatientID, PatientName; StudyInstanceUID, StudyDate, StudyTime, StudyID, AccessionNumber,
// StudyDescription; SeriesInstanceUID, Modality, SeriesNumber; ReferencedFileID,
// ReferencedSOPInstanceUIDInFile): the DICOMDIR is read for these alone.
const std::vector<std::string> kRecordTags = {"0010,0020", "0010,0010", "0020,000d", "0008,0020", "0008,0030",
                                              "0020,0010", "0008,0050", "0008,1030", "0020,000e", "0008,0060",
                                              "0020,0011", "0004,1500", "0004,1511"};

template <typename Record>
std::string TextOf(const Record& record, const char* name) {
    const Dcm_DIRElement* element = record.GetElementByName(name);
    return element ? Bare(element->GetText()) : std::string();
}

// The File-ID of an image record, '/' between components.
std::string FileIdOf(const Dcm_DIRImage& image) {
    std::string id = TextOf(image, "ReferencedFileID");
    std::replace(id.begin(), id.end(), '\\', '/');
    return id;
}

}  // namespace

bool Pnl_MediumInstances(const std::string& root, const std::vector<std::string>& fileIds,
                         std::vector<TMediumInstance>& instances, std::string& why) {
    instances.clear();
    const std::string dicomdir = Join(root, "DICOMDIR");
    // The records read directly, for the values taken alone: the tree the XML road builds, without
    // writing it out and reading it back, or the values nobody looks at.
    const std::unique_ptr<Dcm_DICOMDIR> tree = Dcm_DICOMDIRFromFile(dicomdir, kRecordTags, why);
    if (!tree) return false;

    // Read from a file of the medium; false with why.
    const auto read = [&](const std::string& fileId, std::vector<std::string>& values) {
        if (quordcmtk::ReadValues(Join(root, fileId), kObjectTags, values) &&
            values.size() == kObjectValues) {
            for (std::string& value : values) value = Bare(value);
            return true;
        }
        why = Shown(fileId) + ", which the DICOMDIR references, cannot be read";
        return false;
    };
    std::unordered_map<std::string, TMediumInstance> seriesOf;  // by Series Instance UID
    std::unordered_set<std::string> imageFiles;
    std::vector<std::string> values;
    // The DICOMDIR makes up what a record must hold and the files do not (a Patient ID, a study's day,
    // time and ID, a series number): what the question names is read from a file of each series.
    const auto fromFile = [&](TMediumInstance& named, const std::vector<std::string>& file) {
        named.inventedId = !named.patientId.empty() && file[kPatientId].empty();
        named.studyDate = file[kStudyDate];
        named.studyTime = file[kStudyTime];
        named.studyId = file[kStudyId];
        named.accessionNumber = file[kAccession];
        named.studyDescription = file[kStudyDescription];
        named.seriesNumber = file[kSeriesNumber];
    };
    for (const auto& patient : tree->GetPatientList()) {
        TMediumInstance context;
        for (const auto& study : patient->GetStudyList()) {
            for (const auto& series : study->GetSerieList()) {
                context.patientId = TextOf(*patient, "PatientID");
                context.patientName = TextOf(*patient, "PatientName");
                context.inventedId = false;
                context.studyUid = TextOf(*study, "StudyInstanceUID");
                context.studyDate = TextOf(*study, "StudyDate");
                context.studyTime = TextOf(*study, "StudyTime");
                context.studyId = TextOf(*study, "StudyID");
                context.accessionNumber = TextOf(*study, "AccessionNumber");
                context.studyDescription = TextOf(*study, "StudyDescription");
                context.seriesUid = TextOf(*series, "SeriesInstanceUID");
                context.modality = TextOf(*series, "Modality");
                context.seriesNumber = TextOf(*series, "SeriesNumber");
                const auto& images = series->GetImageList();
                if (!images.empty() && read(FileIdOf(*images.front()), values)) fromFile(context, values);
                seriesOf.emplace(context.seriesUid, context);
                for (const auto& image : images) {
                    TMediumInstance instance = context;
                    instance.sopInstanceUid = TextOf(*image, "ReferencedSOPInstanceUIDInFile");
                    imageFiles.insert(FileIdOf(*image));
                    instances.push_back(std::move(instance));
                }
            }
        }
    }
    // The records the tree does not show (RT doses, plans, reports...): their files say which series
    // they belong to.
    for (const std::string& fileId : fileIds) {
        if (!imageFiles.insert(fileId).second) continue;
        if (!read(fileId, values)) return false;
        const auto series = seriesOf.find(values[kSeriesUid]);
        TMediumInstance instance;
        if (series != seriesOf.end()) {
            instance = series->second;
        } else {
            instance.patientId = values[kPatientId];
            instance.patientName = values[kPatientName];
            instance.studyUid = values[kStudyUid];
            instance.seriesUid = values[kSeriesUid];
        }
        fromFile(instance, values);
        instance.modality = values[kModality];
        instance.sopInstanceUid = values[kSop];
        instance.image = false;
        instances.push_back(std::move(instance));
    }
    return true;
}

namespace {

// "a", "a and b", "a, b and c".
std::string Listed(const std::vector<std::string>& parts) {
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i)
        text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    return text;
}

std::string ShownDate(const std::string& date) {
    if (date.empty()) return "no date";
    if (date.size() == 8 &&
        std::all_of(date.begin(), date.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return date.substr(0, 4) + "-" + date.substr(4, 2) + "-" + date.substr(6, 2);
    return Shown(date);
}

// HHMMSS.FFFFFF (or the older HH:MM:SS) as hh:mm:ss, what it holds of it; "" for none.
std::string ShownTime(const std::string& time) {
    std::string digits;
    for (char c : time) {
        if (c >= '0' && c <= '9')
            digits += c;
        else if (c != ':')
            break;
    }
    if (digits.size() < 2) return time.empty() ? std::string() : Shown(time);
    std::string text = digits.substr(0, 2) + ":" + (digits.size() >= 4 ? digits.substr(2, 2) : "00");
    if (digits.size() >= 6) text += ":" + digits.substr(4, 2);
    return text;
}

// A study as the question names it first: its day, its time and its description, what it holds of them.
std::string StudyName(const TMediumInstance& study) {
    std::string text = "study of " + ShownDate(study.studyDate);
    if (const std::string time = ShownTime(study.studyTime); !time.empty()) text += " at " + time;
    if (!study.studyDescription.empty()) text += ", " + Shown(study.studyDescription);
    return text;
}

std::string PatientName(const TMediumInstance& patient) {
    return Shown(patient.patientName.empty() ? "(no name)" : patient.patientName) +
           (patient.inventedId || patient.patientId.empty() ? ", no Patient ID"
                                                            : ", Patient ID " + Shown(patient.patientId));
}

std::string SeriesName(const TMediumInstance& series) {
    static const std::pair<std::string_view, const char*> kWords[] = {{"RTDOSE", "RT Dose"},
                                                                      {"RTPLAN", "RT Plan"},
                                                                      {"RTIMAGE", "RT Image"},
                                                                      {"RTRECORD", "RT Treatment Record"},
                                                                      {"RTSTRUCT", "RT Structure Set"}};
    std::string text = Shown(series.modality);
    for (const auto& [code, word] : kWords)
        if (series.modality == code) text = word;
    text += text.empty() ? "series" : " series";
    return series.seriesNumber.empty() ? text : text + " " + Shown(series.seriesNumber);
}

// What goes of one kind of object in a series: "1 object", "150 of its 300 images".
std::string GoingOf(size_t going, size_t total, const char* one, const char* many) {
    if (going == total) return Counted(going, one, many);
    return std::to_string(going) + " of its " + Counted(total, one, many);
}

}  // namespace

TMediumVerdict Pnl_InstancesBeforeReplacing(const std::string& root, const std::vector<TMediumInstance>& held,
                                            const std::vector<TMediumInstance>& coming) {
    // A patient is who the question names: a name and the Patient ID the files hold. An ID the
    // DICOMDIR made up names nobody, and the same patient comes with none.
    const auto patientKey = [](const TMediumInstance& i) {
        return i.patientName + '\n' + (i.inventedId ? std::string() : i.patientId);
    };
    const auto seriesKey = [](const TMediumInstance& i) { return i.studyUid + '\n' + i.seriesUid; };
    std::unordered_set<std::string_view> sops;
    std::unordered_set<std::string> patientsComing, studiesComing, seriesComing;
    for (const TMediumInstance& i : coming) {
        sops.insert(i.sopInstanceUid);
        patientsComing.insert(patientKey(i));
        studiesComing.insert(i.studyUid);
        seriesComing.insert(seriesKey(i));
    }

    // What the medium holds by patient record, study and series, in the order of the medium.
    struct Series {
        const TMediumInstance* first;
        size_t images = 0, objects = 0, imagesGoing = 0, objectsGoing = 0;
        bool Goes() const { return imagesGoing + objectsGoing > 0; }
    };
    struct Study {
        const TMediumInstance* first;
        std::vector<size_t> series;
        size_t total = 0, going = 0;
        bool whole = false;
    };
    struct Patient {
        std::vector<size_t> studies;
    };
    std::vector<Series> series;
    std::vector<Study> studies;
    std::vector<Patient> patients;
    std::unordered_map<std::string, size_t> patientAt, studyAt, seriesAt;
    for (const TMediumInstance& i : held) {
        const std::string patient = patientKey(i);
        const auto [p, newPatient] = patientAt.emplace(patient, patients.size());
        if (newPatient) patients.push_back({});
        const auto [s, newStudy] = studyAt.emplace(patient + '\n' + i.studyUid, studies.size());
        if (newStudy) {
            studies.push_back({&i, {}});
            patients[p->second].studies.push_back(s->second);
        }
        const auto [e, newSeries] = seriesAt.emplace(patient + '\n' + seriesKey(i), series.size());
        if (newSeries) {
            series.push_back({&i});
            studies[s->second].series.push_back(e->second);
        }
        // An object without its UID cannot be told to come: it is said to go.
        const bool goes = i.sopInstanceUid.empty() || sops.count(i.sopInstanceUid) == 0;
        Series& kept = series[e->second];
        ++(i.image ? kept.images : kept.objects);
        if (goes) ++(i.image ? kept.imagesGoing : kept.objectsGoing);
        ++studies[s->second].total;
        studies[s->second].going += goes;
    }
    if (std::none_of(studies.begin(), studies.end(), [](const Study& s) { return s.going > 0; })) return {};

    // Counted at the largest whole that goes: patients, studies, series, then the images and objects
    // of the series that stay.
    size_t wholePatients = 0, wholeStudies = 0, wholeSeries = 0, partSeries = 0, images = 0, objects = 0;
    for (Study& study : studies) {
        study.whole = study.going == study.total && studiesComing.count(study.first->studyUid) == 0;
        if (study.whole) {
            ++wholeStudies;
            continue;
        }
        for (size_t k : study.series) {
            const Series& s = series[k];
            if (!s.Goes()) continue;
            if (s.imagesGoing == s.images && s.objectsGoing == s.objects &&
                seriesComing.count(seriesKey(*s.first)) == 0) {
                ++wholeSeries;
            } else {
                ++partSeries;
                images += s.imagesGoing;
                objects += s.objectsGoing;
            }
        }
    }
    for (const Patient& patient : patients)
        if (std::all_of(patient.studies.begin(), patient.studies.end(),
                        [&](size_t s) { return studies[s].whole; }) &&
            patientsComing.count(patientKey(*studies[patient.studies.front()].first)) == 0)
            ++wholePatients;
    std::vector<std::string> parts;
    if (wholePatients > 0) parts.push_back(Counted(wholePatients, "patient", "patients"));
    if (wholeStudies > 0) parts.push_back(Counted(wholeStudies, "study", "studies"));
    if (wholeSeries > 0) parts.push_back(Counted(wholeSeries, "series", "series"));
    if (partSeries > 0) {
        std::vector<std::string> items;
        if (images > 0) items.push_back(Counted(images, "image", "images"));
        if (objects > 0) items.push_back(Counted(objects, "object", "objects"));
        parts.push_back(Listed(items) + " of " +
                        (wholeSeries == 0  ? Counted(partSeries, "series", "series")
                         : partSeries == 1 ? std::string("another series")
                                           : std::to_string(partSeries) + " other series"));
    }
    const bool one = wholePatients == 0 && ((wholeStudies + wholeSeries == 1 && partSeries == 0) ||
                                            (wholeStudies + wholeSeries == 0 && images + objects == 1));

    // Studies that read alike (on either medium) are told apart by what else they hold.
    std::unordered_map<std::string, std::unordered_set<std::string_view>> alike;
    for (const Study& study : studies) alike[StudyName(*study.first)].insert(study.first->studyUid);
    for (const TMediumInstance& i : coming) alike[StudyName(i)].insert(i.studyUid);
    const auto studyName = [&](const Study& study) {
        const TMediumInstance& s = *study.first;
        std::string text = StudyName(s);
        if (alike[text].size() < 2) return text;
        if (!s.studyId.empty()) text += ", Study ID " + Shown(s.studyId);
        if (!s.accessionNumber.empty()) text += ", accession number " + Shown(s.accessionNumber);
        if (s.studyId.empty() && s.accessionNumber.empty()) {
            std::vector<std::string> names;
            for (size_t k : study.series) names.push_back(SeriesName(*series[k].first));
            text += ", of " + Listed(names);
        }
        return text;
    };

    std::string text = root + " holds " + Listed(parts) + " that the new medium does not hold:";
    size_t named = 0, more = 0;
    for (const Patient& patient : patients) {
        for (size_t s : patient.studies) {
            const Study& study = studies[s];
            if (study.going == 0) continue;
            if (named == kNamed) {
                ++more;
                continue;
            }
            ++named;
            text += "\n" + PatientName(*study.first) + ": " + studyName(study);
            size_t lines = 0, moreSeries = 0;
            for (size_t k : study.series) {
                const Series& e = series[k];
                if (!e.Goes()) continue;
                if (lines == kNamed) {
                    ++moreSeries;
                    continue;
                }
                ++lines;
                std::vector<std::string> items;
                if (e.imagesGoing > 0) items.push_back(GoingOf(e.imagesGoing, e.images, "image", "images"));
                if (e.objectsGoing > 0)
                    items.push_back(GoingOf(e.objectsGoing, e.objects, "object", "objects"));
                text += "\n  " + SeriesName(*e.first) + ", " + Listed(items);
            }
            if (moreSeries > 0) text += "\n  ... and " + Counted(moreSeries, "more series", "more series");
        }
    }
    if (more > 0) text += "\n... and " + Counted(more, "more study", "more studies");
    text += std::string("\nReplacing it removes ") + (one ? "it" : "them") +
            " from that folder.\nReplace it with the new medium?";
    return {TMediumVerdict::kAsk, text, {}};
}

namespace {

// Why what the folder holds now may not go as the user agreed (something came in since, or part of it
// cannot be listed); empty when it may.
std::string ChangedSince(const TMediumListing& agreed, const TMediumListing& now) {
    if (!now.Whole())
        return "part of it cannot be listed now" +
               (now.unreadable.empty() ? std::string() : " (" + now.unreadable.front().second + ")");
    const std::string changed = "it changed while the medium was made";
    if (!agreed.exists)
        return now.rootKind == TMediumEntry::kFolder && now.entries.empty() ? std::string() : changed;
    if (now.rootKind != agreed.rootKind) return changed;
    std::unordered_map<std::string_view, Kind> before;
    before.reserve(agreed.entries.size());
    for (const TMediumEntry& entry : agreed.entries) before.emplace(entry.path, entry.kind);
    for (const TMediumEntry& entry : now.entries) {
        const auto was = before.find(entry.path);
        if (was == before.end() || was->second != entry.kind)
            return changed + " (" + Shown(entry.path) + " is new)";
    }
    return std::string();
}

std::string WorkName(int n) {
    return n == 1 ? std::string(kWorkName) : std::string(kWorkName) + "-" + std::to_string(n);
}

bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        text.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

// Puts rest after the mark's first line. The first line is never rewritten, so that a stop at any
// moment leaves a mark the next export knows.
void SayInMark(int fd, std::string_view rest) {
    const std::string text = std::string(kMarkLine) + std::string(rest);
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
    static_cast<void>(::ftruncate(fd, static_cast<off_t>(text.size())));
}

// The mark's first line is the export's, byte for byte.
bool HoldsMark(int fd) {
    std::string head(kMarkLine.size(), '\0');
    return ::pread(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) && head == kMarkLine;
}

// Removes path and what it holds, without following links. Each folder is read whole and closed
// before what it holds is removed, and removed itself once emptied: one open folder at a time, whatever
// the depth (a walk that keeps a folder open per level runs out of descriptors in a deep tree).
std::error_code RemoveTree(const std::string& path) {
    const auto failed = [] { return std::error_code(errno, std::generic_category()); };
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT ? std::error_code() : failed();
    if (!S_ISDIR(info.st_mode)) return ::unlink(path.c_str()) == 0 ? std::error_code() : failed();
    struct Folder {
        std::string path;
        bool emptied;
    };
    std::vector<Folder> stack{{path, false}};
    while (!stack.empty()) {
        if (stack.back().emptied) {
            if (::rmdir(stack.back().path.c_str()) != 0) return failed();
            stack.pop_back();
            continue;
        }
        stack.back().emptied = true;
        const std::string folder = stack.back().path;
        std::vector<Child> children;
        std::string why;
        if (!ReadFolder(folder, children, why)) return failed();
        for (const Child& child : children) {
            const std::string at = folder + "/" + child.name;
            if (child.kind == TMediumEntry::kFolder)
                stack.push_back({at, false});
            else if (::unlink(at.c_str()) != 0 && errno != ENOENT)
                return failed();
        }
    }
    return std::error_code();
}

// Removes a work folder: the medium and the replaced folder, the mark, then the folder itself. A line
// saying what is left and why when it cannot be removed whole.
std::string RemoveWorkFolder(const std::string& folder) {
    std::error_code ec;
    for (const char* part : {"DICOMIMG", "previous"}) {
        ec = RemoveTree(Join(folder, part));
        if (ec) break;
    }
    if (!ec && ::unlink(Join(folder, kMarkName).c_str()) != 0 && errno != ENOENT)
        ec.assign(errno, std::generic_category());
    if (!ec && ::rmdir(folder.c_str()) != 0) ec.assign(errno, std::generic_category());
    if (!ec) return std::string();
    return Shown(folder) + ", the folder a DICOMDIR export works in, cannot be removed whole (" +
           ec.message() + "): remove it yourself.";
}

}  // namespace

TMediumWorkFolder::~TMediumWorkFolder() {
    static_cast<void>(Remove());
}

std::vector<std::string> TMediumWorkFolder::TidyLeftovers(const std::string& target) {
    std::vector<std::string> lines;
    for (int n = 1; n <= kWorkNames; ++n) {
        const std::string folder = Join(target, WorkName(n));
        struct stat info {};
        if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
        // Not following a link, and never waiting on a pipe of that name.
        const int fd =
            ::open(Join(folder, kMarkName).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat mark {};
        // A folder without the mark is the user's; one whose mark is locked belongs to an export that runs.
        const bool left = ::fstat(fd, &mark) == 0 && S_ISREG(mark.st_mode) &&
                          ::flock(fd, LOCK_EX | LOCK_NB) == 0 && HoldsMark(fd);
        if (left) {
            const std::string aside = Join(Join(folder, "previous"), "DICOMIMG");
            const std::string root = Join(target, "DICOMIMG");
            std::string line;
            if (Exists(aside) && Exists(Join(folder, "DICOMIMG"))) {
                // It stopped in the middle of the replacement, the folder it replaces moved aside: that
                // folder is put back, unless a new one took its place meanwhile.
                if (Exists(root))
                    line = Shown(aside) +
                           " is the DICOMIMG folder an export that did not finish had moved aside, and " +
                           root + " was made again since: keep what you need of both, then remove " +
                           Shown(folder) + ".";
                else if (MoveNoReplace(aside, root) != 0)
                    line = Shown(aside) +
                           " is the DICOMIMG folder an export that did not finish had moved aside; it " +
                           "cannot be put back (" + ErrorText(errno) + "): move it back to " + root +
                           " yourself.";
            }
            lines.push_back(line.empty() ? RemoveWorkFolder(folder) : line);
            if (lines.back().empty()) lines.pop_back();
        }
        ::close(fd);
    }
    return lines;
}

bool TMediumWorkFolder::Create(const std::string& target, std::string& why) {
    static_cast<void>(Remove());
    const std::string cannot = "No folder can be made in " + target + ": ";
    for (int n = 1; n <= kWorkNames; ++n) {
        const std::string folder = Join(target, WorkName(n));
        if (::mkdir(folder.c_str(), 0777) != 0) {
            if (errno == EEXIST) continue;
            why = cannot + ErrorText(errno) + ". Choose a folder you may write in, then export again.";
            return false;
        }
        // The mark first, locked before it says anything: an export tidying the folder meanwhile reads
        // no mark and leaves it, and none can take it for a leftover while this export runs.
        const std::string mark = Join(folder, kMarkName);
        const int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        int error = fd < 0 ? errno : 0;
        if (fd >= 0 && (::flock(fd, LOCK_EX) != 0 || !WriteAll(fd, kMarkLine) || !WriteAll(fd, kMarkRest)))
            error = errno != 0 ? errno : EIO;
        if (error == 0) {
            path = folder;
            markFd = fd;
            if (::mkdir(Medium().c_str(), 0777) == 0) return true;
            error = errno;
            static_cast<void>(Remove());
        } else {
            if (fd >= 0) {
                ::unlink(mark.c_str());
                ::close(fd);
            }
            ::rmdir(folder.c_str());
        }
        why = cannot + folder + " cannot be written (" + ErrorText(error) +
              "). Choose a folder you may write in, then export again.";
        return false;
    }
    why =
        cannot + "the names " + WorkName(1) + " and " + WorkName(2) + " to " + WorkName(kWorkNames) +
        " are all taken, by files or folders of yours or by exports still running. Remove or rename those of "
        "yours, or choose another folder; then export again.";
    return false;
}

std::string TMediumWorkFolder::Medium() const {
    return path.empty() ? std::string() : Join(path, "DICOMIMG");
}

std::string TMediumWorkFolder::Replace(const std::string& root, const TMediumListing& agreed,
                                       const TMediumListed& listed) {
    const std::string medium = Medium();
    if (!Exists(root)) {
        if (MoveNoReplace(medium, root) == 0) return std::string();
        return root + " cannot be written: " + ErrorText(errno);
    }
    // Aside into this folder, so that an export stopped here leaves it where the next one finds it. The
    // mark says so before it goes: a user who finds the work folder learns that the folder in it is theirs.
    const std::string previous = Join(path, "previous"), aside = Join(previous, "DICOMIMG");
    const std::string target = fs::path(root).parent_path().string();
    SayInMark(markFd, MarkWhileAside(target, root, aside, path));
    if (::mkdir(previous.c_str(), 0777) != 0 || MoveNoReplace(root, aside) != 0) {
        const std::string why = root + " cannot be replaced: " + ErrorText(errno);
        ::rmdir(previous.c_str());
        SayInMark(markFd, kMarkRest);
        return why;
    }
    std::string why = ChangedSince(agreed, Pnl_ListMediumFolder(aside, listed));
    if (!why.empty()) {
        why = root + " is left as it is: " + why;
    } else if (MoveNoReplace(medium, root) == 0) {
        SayInMark(markFd, MarkAfterReplacing(target, root));
        return std::string();
    } else {
        why = root + " cannot be replaced: " + ErrorText(errno);
    }
    if (MoveNoReplace(aside, root) != 0) {
        keep = true;
        why += "; the previous one is kept in " + aside;
    } else {
        SayInMark(markFd, kMarkRest);
    }
    return why;
}

std::string TMediumWorkFolder::Remove() {
    if (path.empty()) return std::string();
    const std::string why = keep ? std::string() : RemoveWorkFolder(path);
    ::close(markFd);
    markFd = -1;
    path.clear();
    keep = false;
    return why;
}
