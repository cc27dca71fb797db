// The links between a DICOMDIR's records, kept across a rewrite.
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdirrec.h>
#include <dcmtk/dcmdata/dctk.h>

#include <map>
#include <string>
#include <vector>

#include "core/qd_common.h"
#include "core/qd_walk.h"

namespace quordcmtk::detail {

namespace {

// Pairs an offset's tag with the wording a refusal uses for it, so Read can name the exact element
// that could not be linked.
struct OffsetTag {
    DcmTagKey key;
    const char* name;
};
// Looked up in the data set itself, not in a record; their links carry record -1.
const OffsetTag kRootOffsets[] = {
    {DCM_OffsetOfTheFirstDirectoryRecordOfTheRootDirectoryEntity,
     "Offset of the First Directory Record of the Root Directory Entity (0004,1200)"},
    {DCM_OffsetOfTheLastDirectoryRecordOfTheRootDirectoryEntity,
     "Offset of the Last Directory Record of the Root Directory Entity (0004,1202)"},
};
// Looked up in each record. A link is rebuilt only if its tag stands in one of these two tables,
// as Read goes by nothing else.
const OffsetTag kRecordOffsets[] = {
    {DCM_OffsetOfTheNextDirectoryRecord, "Offset of the Next Directory Record (0004,1400)"},
    {DCM_OffsetOfReferencedLowerLevelDirectoryEntity,
     "Offset of Referenced Lower-Level Directory Entity (0004,1420)"},
    {DCM_RETIRED_MRDRDirectoryRecordOffset, "MRDR Directory Record Offset (0004,1504)"},
};

// The records of a data set's Directory Record Sequence, in file order; false without one.
bool RecordsOf(DcmDataset& data, std::vector<DcmItem*>& records) {
    DcmSequenceOfItems* sequence = nullptr;
    if (data.findAndGetSequence(DCM_DirectoryRecordSequence, sequence).bad() || sequence == nullptr)
        return false;
    records = ItemsOf(*sequence);
    return true;
}

// Where each record began in the file it was parsed from; false when the parser did not keep it.
bool PlacesOf(const std::vector<DcmItem*>& records, std::vector<Uint32>& places) {
    places.clear();
    for (DcmItem* record : records) {
        // Must come before the cast below: only a DcmDirectoryRecord has a file offset to ask for.
        if (record->ident() != EVR_dirRecord) return false;
        places.push_back(static_cast<DcmDirectoryRecord*>(record)->getFileOffset());
    }
    return true;
}

}  // namespace

// Turns each byte offset into the index of the record that begins there, which still holds once a
// rewrite has moved the records. With records at bytes 400, 800 and 1200, a next offset of 800 in
// the first becomes {0, tag, 0, 1}. A data set without a record sequence succeeds with no links;
// after a refusal the links taken so far remain, so the result must not be used.
bool DirectoryLinks::Read(DcmDataset& data, std::string* why) {
    directory_ = false;
    records_ = 0;
    links_.clear();
    std::vector<DcmItem*> records;
    if (!RecordsOf(data, records)) return true;
    directory_ = true;
    records_ = records.size();
    const auto refuse = [&](const std::string& text) {
        if (why != nullptr)
            *why = "The DICOMDIR's " + text + ": its records could not be linked again in a rewritten file.";
        return false;
    };
    std::vector<Uint32> places;
    if (!PlacesOf(records, places)) return refuse("directory records have no known place in the file");
    std::map<Uint32, long> recordAt;
    for (size_t i = 0; i < places.size(); ++i) recordAt.emplace(places[i], static_cast<long>(i));
    // OFFalse keeps the search out of nested sequences. An absent or empty element adds no link
    // and is no error.
    const auto take = [&](DcmItem& item, long record, const OffsetTag& offset) {
        DcmElement* element = nullptr;
        if (item.findAndGetElement(offset.key, element, OFFalse).bad() || element == nullptr) return true;
        const std::string where =
            offset.name + (record < 0 ? std::string() : " in directory record " + std::to_string(record + 1));
        for (unsigned long j = 0; j < element->getVM(); ++j) {
            Uint32 value = 0;
            if (element->getUint32(value, j).bad()) return refuse(where + " holds no byte offset");
            // Zero means that no record is referenced. It is kept as target -1, so that PointAt
            // writes the zero back instead of leaving a stale offset.
            if (value == 0) {
                links_.push_back({record, offset.key, j, -1});
                continue;
            }
            const auto found = recordAt.find(value);
            if (found == recordAt.end())
                return refuse(where + " names byte " + std::to_string(value) +
                              ", where no directory record begins");
            links_.push_back({record, offset.key, j, found->second});
        }
        return true;
    };
    for (const OffsetTag& offset : kRootOffsets)
        if (!take(data, -1, offset)) return false;
    for (size_t i = 0; i < records.size(); ++i)
        for (const OffsetTag& offset : kRecordOffsets)
            if (!take(*records[i], static_cast<long>(i), offset)) return false;
    return true;
}

// Needs data already written once to path: the new places are read from that file, then put into
// data, which must be written again to carry them. Both must hold as many records as Read saw, in
// the same order, since links go by index. A false return may leave some offsets already changed.
bool DirectoryLinks::PointAt(DcmDataset& data, const std::string& path) const {
    if (!directory_) return true;
    DcmFileFormat written;
    std::vector<DcmItem*> writtenRecords, records;
    std::vector<Uint32> places;
    if (!Load(path, written, LoadDepth::kWholeFile, false) ||
        !RecordsOf(*written.getDataset(), writtenRecords) || writtenRecords.size() != records_ ||
        !PlacesOf(writtenRecords, places) || !RecordsOf(data, records) || records.size() != records_)
        return false;
    for (const Link& link : links_) {
        DcmItem& item =
            link.record < 0 ? static_cast<DcmItem&>(data) : *records[static_cast<size_t>(link.record)];
        DcmElement* element = nullptr;
        if (item.findAndGetElement(link.tag, element, OFFalse).bad() || element == nullptr) return false;
        // If the second record now begins at byte 820, a link with target 1 gets 820.
        const Uint32 place = link.target < 0 ? 0 : places[static_cast<size_t>(link.target)];
        if (element->putUint32(place, link.position).bad()) return false;
    }
    return true;
}

// Reads the file's links afresh and compares them as indices, so differing byte offsets do not
// matter. The lists can be compared directly because Read gathers them in a fixed order, root
// first, then record by record.
bool DirectoryLinks::HeldBy(const std::string& path) const {
    DcmFileFormat written;
    DirectoryLinks found;
    return Load(path, written, LoadDepth::kWholeFile, false) && found.Read(*written.getDataset()) &&
           found.directory_ == directory_ && found.records_ == records_ && found.links_ == links_;
}

}  // namespace quordcmtk::detail
