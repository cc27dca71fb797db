#include "prescan/qd_meta_header.h"

#include "prescan/qd_byte_walk.h"

namespace quordcmtk::prescan {

MetaHeader ReadMetaHeader(FileSource& file, bool inMemory) {
    MetaHeader meta;
    file.Seek(0);
    uint8_t start[132];
    if (file.Peek(start, sizeof start) && std::memcmp(start + 128, "DICM", 4) == 0) {
        file.Seek(sizeof start);
        meta.preamble = true;
    }
    uint8_t head[6];
    if (!file.Peek(head, sizeof head)) return meta;
    meta.readable = true;
    const bool bigEndian = U16(head, false) != 0x0002 && U16(head, true) == 0x0002;
    meta.syntax = Syntax{LooksLikeVr(head + 4), bigEndian};
    if (U16(head, bigEndian) != 0x0002) {
        meta.starts.push_back(file.Tell());
        return meta;
    }
    meta.present = true;
    MetaInfo info;
    // Weighed as a data set is: DCMTK parses the meta header's elements, and whatever else its group
    // length covers, into one item of its own.
    Allowance allowance = Allowance::Stored();
    Walker walker(file, nullptr, &allowance);
    walker.WeighMetaHeader();
    walker.Elements(meta.syntax, kNoEnd, false, 0, true, &info);
    if (walker.unsafe() || (inMemory && walker.pastEnd())) {
        meta.refusal = InMemoryRefusal(walker);
        return meta;
    }
    meta.whole = !walker.pastEnd() && !walker.cut();
    meta.end = file.Tell();
    meta.groupLengthEnd = info.groupLengthEnd;
    meta.transferSyntax = info.transferSyntax;
    meta.starts.push_back(meta.end);
    // The elements that begin within the group length are walked too, and the data set from both
    // ends.
    if (info.groupLengthEnd > file.Tell()) {
        // A transfer syntax among them is the one DCMTK reads the data set in.
        MetaInfo stray;
        stray.groupLengthEnd = info.groupLengthEnd;
        walker.Elements(meta.syntax, info.groupLengthEnd, false, 0, false, &stray);
        if (walker.unsafe() || (inMemory && walker.pastEnd())) {
            meta.refusal = InMemoryRefusal(walker);
            return meta;
        }
        if (meta.transferSyntax.empty()) meta.transferSyntax = stray.transferSyntax;
        info.dataSetStart = stray.dataSetStart;
    }
    // Without an element reaching it (a walk cut short), the group length's end itself.
    meta.weight = walker.ObjectWeight();
    const uint64_t dataSet = info.dataSetStart != 0 ? info.dataSetStart : info.groupLengthEnd;
    if (dataSet != 0 && dataSet != meta.starts.front()) meta.starts.push_back(dataSet);
    return meta;
}

}  // namespace quordcmtk::prescan
