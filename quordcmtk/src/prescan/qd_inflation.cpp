// A deflated data set inflated once, by the walk that weighs it, for readers of a file's bytes.
#include <QuorDcmtk/quordcmtk.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "prescan/qd_byte_walk.h"
#include "prescan/qd_meta_header.h"
#include "prescan/qd_prescan.h"

namespace quordcmtk::detail {
using namespace prescan;

Inflation InflateDataSet(const std::string& path, std::vector<uint8_t>& bytes, std::string& why) {
    bytes.clear();
    why.clear();
    FileSource file(path);
    if (!file.good()) return Inflation::kOther;
    const MetaHeader meta = ReadMetaHeader(file, false);
    const uint64_t end = meta.end;
    // A meta header of another encoding, or where DCMTK would start the data set elsewhere (stray
    // elements within the group length, a length that ends inside an element): DCMTK's own road.
    if (!meta.preamble || !meta.present || !meta.syntax.explicitVr || meta.syntax.bigEndian ||
        !meta.refusal.empty() || !meta.whole || meta.groupLengthEnd != end ||
        DcmXfer(meta.transferSyntax.c_str()).getStreamCompression() != ESC_zlib || end > (1u << 20))
        return Inflation::kOther;
    constexpr size_t kPreamble = 132;  // and "DICM"
    std::vector<uint8_t> original(static_cast<size_t>(end));
    file.Seek(0);
    if (!file.Read(original.data(), original.size())) return Inflation::kOther;
    // The meta header's elements as stored, the transfer syntax named anew and the group length
    // counted again.
    static const char kExplicit[] = "1.2.840.10008.1.2.1";  // and its padding NUL: 20 bytes
    std::vector<uint8_t> elements;
    for (size_t at = kPreamble; at < original.size();) {
        const uint8_t* e = original.data() + at;
        const bool shortLength = ShortLengthVr(reinterpret_cast<const char*>(e + 4));
        const size_t header = shortLength ? 8 : 12;
        if (at + header > original.size()) return Inflation::kOther;
        const size_t length = shortLength ? U16(e + 6, false) : U32(e + 8, false);
        if (length > original.size() - at - header) return Inflation::kOther;
        const uint16_t element = U16(e + 2, false);
        if (element == 0x0010) {
            const uint8_t syntax[] = {0x02, 0x00, 0x10, 0x00, 'U', 'I', sizeof kExplicit, 0x00};
            elements.insert(elements.end(), syntax, syntax + sizeof syntax);
            elements.insert(elements.end(), kExplicit, kExplicit + sizeof kExplicit);
        } else if (element != 0x0000) {
            elements.insert(elements.end(), e, e + header + length);
        }
        at += header + length;
    }
    const uint32_t groupLength = static_cast<uint32_t>(elements.size());
    const uint8_t group[] = {0x02,
                             0x00,
                             0x00,
                             0x00,
                             'U',
                             'L',
                             0x04,
                             0x00,
                             static_cast<uint8_t>(groupLength),
                             static_cast<uint8_t>(groupLength >> 8),
                             static_cast<uint8_t>(groupLength >> 16),
                             static_cast<uint8_t>(groupLength >> 24)};
    bytes.assign(original.begin(), original.begin() + kPreamble);
    bytes.insert(bytes.end(), group, group + sizeof group);
    bytes.insert(bytes.end(), elements.begin(), elements.end());
    // The data set is walked as WalkRefusal walks it, and what the walk inflates is kept: one
    // inflation, nothing inflated past where the walk refuses.
    DeflatedSource inflated(path, end, &bytes);
    if (!inflated.good()) {
        bytes.clear();
        return Inflation::kOther;
    }
    Allowance allowance(file.Size() - end);
    Walker dataSet(inflated, nullptr, &allowance);
    dataSet.Carry(meta.weight);
    dataSet.Elements(Syntax{true, false}, kNoEnd, false, 0);
    why = DeflatedRefusal(dataSet, inflated, true);
    // Deflate data cut short DCMTK's parse refuses, saying where: its road says so.
    const Inflation done = !why.empty()       ? Inflation::kRefused
                           : inflated.ended() ? Inflation::kDone
                                              : Inflation::kOther;
    if (done != Inflation::kDone) bytes.clear();
    return done;
}

}  // namespace quordcmtk::detail

namespace quordcmtk {

bool NamesDeflatedSyntax(const std::string& path) {
    prescan::FileSource file(path);
    if (!file.good()) return false;
    const prescan::MetaHeader meta = prescan::ReadMetaHeader(file, false);
    return meta.present && meta.refusal.empty() &&
           DcmXfer(meta.transferSyntax.c_str()).getStreamCompression() == ESC_zlib;
}

}  // namespace quordcmtk
