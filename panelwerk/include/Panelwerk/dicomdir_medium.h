// The folder a DICOMDIR export writes its medium to ("DICOMIMG" in the folder the user chose): what a
// folder of that name already holds, whether it may be replaced (without a word, after a question,
// or not at all), the work folder the new medium is built in, and the replacement itself.
//
// A work folder carries a mark from its first moment and holds it locked while its export runs, so
// that what an export that did not finish leaves is known for the export's own by the next one and
// tidied away; a folder of the user's with the same name (no mark) is never touched. Nothing here
// touches the screen: progress goes to a callback, questions and refusals come back as text.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// One entry below a listed folder.
struct TMediumEntry {
    enum Kind : unsigned char { kFile, kFolder, kLink, kOther };
    static constexpr size_t kTop = static_cast<size_t>(-1);
    std::string path;  // below the listed folder, '/' between components
    size_t parent;     // index of the folder holding it; kTop for the listed folder's own entries
    Kind kind;
};

// What a folder holds, listed without following links: each folder is followed by what it holds, its
// names in byte order.
struct TMediumListing {
    bool exists = false;
    TMediumEntry::Kind rootKind = TMediumEntry::kFolder;  // the listed entry itself
    std::string linkTarget;                               // what it points to, when it is a link
    std::vector<TMediumEntry> entries;
    // What could not be listed: folders that cannot be read, with why ("" is the listed folder
    // itself), and entries whose paths would pass the system's limit (the first folder holding one).
    std::vector<std::pair<std::string, std::string>> unreadable;
    size_t tooDeep = 0;
    std::string tooDeepBelow;
    bool Whole() const { return unreadable.empty() && tooDeep == 0; }
};

// The entries and names the listing and the check look at, each time it looks: what their time
// grows with, for a test to bound.
struct TMediumSteps {
    size_t visits = 0;
};

// Called with the number of entries listed so far, every thousand or so and once at the end: a long
// listing shows its progress.
using TMediumListed = std::function<void(size_t)>;

// Lists root. Entries whose paths would come within a few dozen bytes of the system's limit are not
// listed but counted as too deep: the folder is moved aside (a longer path) before it is removed.
TMediumListing Pnl_ListMediumFolder(const std::string& root, const TMediumListed& listed = {},
                                    TMediumSteps* steps = nullptr);

// What may become of root, as listed, before a new medium takes its place.
struct TMediumVerdict {
    enum What { kReplace, kAsk, kRefuse };
    What what = kReplace;
    // kAsk: the question (Yes replaces); kRefuse: why it cannot be replaced and what to do.
    std::string text;
    // kReplace of a medium: the files its DICOMDIR references, in record order, as the look read them.
    std::vector<std::string> referenced;
};

// kReplace without a word when there is nothing (or an empty folder), or a medium this export made: a
// readable DICOMDIR and exactly the files it references, in folders that lead to them. kRefuse when part
// of it cannot be listed: what cannot be listed cannot be checked or removed. kAsk otherwise: the
// question says why it is not such a medium and names a few of what would go, the odd ones first (the
// files a DICOMDIR references and misses too), with their count. Time linear in the entries listed and
// the files the DICOMDIR references.
TMediumVerdict Pnl_MediumBeforeReplacing(const std::string& root, const TMediumListing& held,
                                         TMediumSteps* steps = nullptr);

// One object on a medium (an image, an RT dose, a plan, a report...), or one an export brings, with its
// series, study and patient: what is compared (the SOP Instance UID) and what a question names.
struct TMediumInstance {
    std::string sopInstanceUid;
    bool image = true;  // an image record of the DICOMDIR (else another kind of object)
    std::string patientId, patientName;
    // The Patient ID is the one the DICOMDIR made up for files without one: it names nobody.
    bool inventedId = false;
    std::string studyUid, studyDate, studyTime, studyId, accessionNumber, studyDescription;
    std::string seriesUid, modality, seriesNumber;
};

// The objects a DICOMDIR (root + "/DICOMDIR") references: its image records in record order, then its
// other records (RT dose, plan, report...), each with its patient record, study and series. What the
// DICOMDIR makes up for files that do not hold it (a Patient ID, a study's day, time and ID, a series
// number) is not taken: the study and series values come from a file of each series (one file read a
// series), and a Patient ID the files do not hold is marked made up. False with why when the DICOMDIR
// cannot be read, or a file it references that is no image cannot be read.
// fileIds: the files the DICOMDIR references, every record's (as TMediumVerdict::referenced gives them).
[[nodiscard]] bool Pnl_MediumInstances(const std::string& root, const std::vector<std::string>& fileIds,
                                       std::vector<TMediumInstance>& instances, std::string& why);

// Before a medium this export made (root, holding held) is replaced by one of coming: kAsk when it
// holds objects (by SOP Instance UID) that coming does not, the question naming what goes by patient,
// study and series, with counts ("CT series 3, 150 of its 300 images"), a few studies each told apart
// from the others; kReplace otherwise, so that the same objects again, or more, replace it without a
// word. An object coming never goes, whatever its patient record says. A patient is told by what the
// question shows of it, its name and the Patient ID its files hold: a Patient ID the DICOMDIR made up
// is taken as none, and never shown. Time linear in held and coming.
TMediumVerdict Pnl_InstancesBeforeReplacing(const std::string& root, const std::vector<TMediumInstance>& held,
                                            const std::vector<TMediumInstance>& coming);

// The work folder a medium is built in: target/DICOMIMG.export, or DICOMIMG.export-2 ... -100 when that
// name is taken. It holds the medium (Medium()), its mark, and during the replacement the folder it
// replaces. Unless the replacement failed in a way that keeps the replaced folder in it, it goes when
// its object does.
class TMediumWorkFolder {
  public:
    TMediumWorkFolder() = default;
    ~TMediumWorkFolder();
    TMediumWorkFolder(const TMediumWorkFolder&) = delete;
    TMediumWorkFolder& operator=(const TMediumWorkFolder&) = delete;

    // Tidies what exports that did not finish left in target: a work folder marked by an export that no
    // longer runs is removed, after the DICOMIMG folder it had moved aside (if any) is put back where it
    // was, when nothing took its place meanwhile. Lines naming what is left, with why and what to do.
    static std::vector<std::string> TidyLeftovers(const std::string& target);

    // Makes the folder in target and marks it first; false with why (and what to do).
    [[nodiscard]] bool Create(const std::string& target, std::string& why);
    // The folder the medium is built in.
    std::string Medium() const;
    // Puts the medium in root's place. What root holds goes aside into the work folder first and comes
    // back when the medium cannot take its place, so a failure keeps it whole; it also comes back when it
    // holds what agreed (the listing the user agreed to replace) did not. listed shows the progress of
    // that check. An error text on failure.
    std::string Replace(const std::string& root, const TMediumListing& agreed, const TMediumListed& listed);
    // Removes the folder; a line saying what is left and why when it cannot be removed whole.
    std::string Remove();

  private:
    std::string path;
    int markFd = -1;
    bool keep = false;
};
