// DCMTK's DICOMDIR interface (general-purpose profile, invent mode: a type 1 directory value a file
// lacks is invented, "DCMTKPAT000000", "DCMTKSTUDY000001", Series Number 0, Instance Number 1 ...),
// adding a file as its addDicomFile does: the same checks, records, values and order, in time that
// does not grow with the records already indexed. addDicomFile looks for a file's patient, study,
// series and instance records among all their siblings one by one, and after each file walks the
// whole tree from its root to invent what records lack, so a creation's time grew with the square of
// its files. Here the siblings are found through an index of the keys DCMTK matches them on (the
// first sibling in order wins, as in DCMTK's search), a new record joins its siblings where DCMTK's
// sorted insertion puts it (at the end unless a sibling has a larger number, found through an index
// of the numbers, never by walking the siblings), and values are
// invented only on the file's own branch: only the records a file adds can lack one (each walk
// filled every record it passed), and they lie on that branch, which the walk reached top-down.
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcddirif.h>
#include <dcmtk/dcmdata/dcdicdir.h>
#include <dcmtk/dcmdata/dcdirrec.h>

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quordcmtk::detail {

class LinearDicomDir : public DicomDirInterface {
  public:
    LinearDicomDir();

    // As createNewDicomDir: a new DICOMDIR to be written at path.
    OFCondition Create(const std::string& path);

    // As addDicomFile (fileId below directory). parsed: the file's bytes as DCMTK's loadFile parses
    // them (the same reader, read mode and bound on loaded values), which are then checked as
    // loadAndCheckDicomFile checks what it loads, instead of being parsed again; null: loaded by it.
    // A file is added whole or not at all: when it fails (or throws), the records it added are
    // taken out again (see Undo).
    OFCondition Add(const std::string& fileId, const std::string& directory, DcmFileFormat* parsed);

    // The records the last Add made for its file, each beside its parent (none when it failed), from
    // the patient down.
    const std::vector<std::pair<DcmDirectoryRecord*, DcmDirectoryRecord*>>& Made() const { return made_; }

    // Whether the DICOMDIR indexes the records of the type by the value of key (their texts kept in
    // its index for the time of its creation).
    static bool Indexes(E_DirRecType type, const DcmTagKey& key);

    // Takes the records the last Add made out of the DICOMDIR, as though its file had never been
    // added: the numbers invented for them are invented again for the next file.
    void Undo();

    // As writeDicomDir.
    OFCondition Write();

    size_t recordsVisited = 0;  // records looked at to place the files' records and invent their values

  private:
    // Add, the records it makes noted in made_.
    OFCondition AddFile(const std::string& fileId, const std::string& directory, DcmFileFormat* parsed);

    // What loadAndCheckDicomFile makes of a file once it has loaded it, in its order.
    OFCondition Check(const OFFilename& filename, DcmFileFormat& file);

    using Order = std::list<DcmDirectoryRecord*>;

    // The children that hold a sorting number larger than every child before them holds, by that
    // number. DCMTK's sorted insertion puts a record before the first child whose number is larger
    // than its own: the first of these above it, found without walking the children.
    struct Leaders {
        bool known = true;  // false: to be found again from the children in order
        std::map<Sint32, Order::iterator> byNumber;
    };

    // What is known of a record's children.
    struct Children {
        std::map<std::pair<int, std::string>, DcmDirectoryRecord*> byKey;  // (type, key): the first
        std::map<std::string, DcmDirectoryRecord*> byName;  // patients by Patient's Name: the first
        // The children in DCMTK's order. The tree reaches a place in its list only by walking to it,
        // so a record put before others is appended there, and the list is put in this order
        // (reordered) before the DICOMDIR is written.
        Order order;
        bool reordered = false;
        std::map<DcmTagKey, Leaders> leaders;  // per sorting number
    };

    // The attribute a record of this type is matched on, as DCMTK's recordMatchesDataset matches it.
    static DcmTagKey MatchKey(E_DirRecType type, bool inRecord);

    // The number DCMTK's sorted insertion orders records of this type by; false: they are appended.
    static bool SortKey(E_DirRecType type, DcmTagKey& key);

    std::string Text(DcmItem* item, const DcmTagKey& key);

    // As DCMTK's addRecord (a new DICOMDIR: no record is updated): the child of parent that matches
    // the file, else a new one (added then true); null when it cannot be made.
    DcmDirectoryRecord* Place(DcmDirectoryRecord* parent, E_DirRecType type, DcmFileFormat& fileformat,
                              const OFString& fileID, const OFFilename& pathname, bool& added);

    // As DCMTK's insertSortedUnder: before the first sibling whose number is larger than the
    // record's (siblings without that number passed over), else after the last.
    OFCondition Insert(DcmDirectoryRecord* parent, DcmDirectoryRecord* record, Children& known);

    // The leaders of the children by key, found again from the children in order when unknown.
    Leaders& LeadersOf(Children& known, const DcmTagKey& key);

    // Indexes a new child of parent by the keys it is matched on and the numbers siblings are sorted by.
    void Know(DcmDirectoryRecord* parent, DcmDirectoryRecord* child);

    // As the builders DCMTK's addRecord calls for a new record of each type.
    DcmDirectoryRecord* Build(E_DirRecType type, DcmFileFormat& fileformat, const OFString& fileID,
                              const OFFilename& pathname);

    // What addDicomFile's walk does, on the records of one branch, in its order.
    void InventOnBranch(DcmDirectoryRecord* const branch[4]);

    // The kind of instance record DCMTK gives a SOP class (kInstanceRecords), looked up once a class.
    E_DirRecType InstanceType(const OFString& sopClass);

    std::unique_ptr<DcmDicomDir> dir_;
    std::unordered_map<DcmDirectoryRecord*, Children> children_;
    std::unordered_map<DcmDirectoryRecord*, Order::iterator> places_;  // each record in its parent's order
    std::map<std::string, E_DirRecType> types_;
    // The numbers invented next, counted from where DCMTK counts them.
    struct Counters {
        unsigned long patients = 0, studies = 0, series = 0, instances = 1, overlays = 1, luts = 1,
                      curves = 1;
    };
    Counters counters_;
    // The records the last Add made, each with its parent, in the order made; the numbers before it.
    std::vector<std::pair<DcmDirectoryRecord*, DcmDirectoryRecord*>> made_;
    Counters countersBefore_;
};

}  // namespace quordcmtk::detail
