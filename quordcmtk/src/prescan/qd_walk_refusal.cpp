// The walk before a parse (WalkRefusal): what DCMTK's parse of a file cannot survive or cannot afford.
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "prescan/qd_byte_walk.h"
#include "prescan/qd_meta_header.h"
#include "prescan/qd_prescan.h"

namespace quordcmtk::prescan {

std::string InMemoryRefusal(const Walker& walker) {
    if (walker.unsafe()) return walker.why();
    return "element " + TagText(walker.current()) + " is declared longer than the data left";
}

std::string DeflatedRefusal(const Walker& walker, const DeflatedSource& inflated, bool sure) {
    if (walker.unsafe()) return walker.why();
    if (sure && inflated.damaged())
        return "its deflated data set cannot be inflated beyond its byte " + std::to_string(inflated.Tell()) +
               ": the deflate data are damaged";
    if (walker.pastEnd())
        return "element " + TagText(walker.current()) +
               " of its deflated data set is declared longer than the data left";
    if (!sure) return std::string();
    if (walker.cut() && walker.cutInTag())
        return "its deflated data set ends inside the header of an element or item" +
               (walker.any() ? " after element " + TagText(walker.current()) : std::string());
    if (walker.cut())
        return "its deflated data set ends inside the header of element " + TagText(walker.current());
    return std::string();
}

}  // namespace quordcmtk::prescan

namespace quordcmtk::detail {
using namespace prescan;

namespace {

// The walk of WalkRefusal over a file.
std::string Refusal(FileSource& file, const std::string& path, WalkExtent extent,
                    std::vector<uint32_t>* unknown, uint64_t* weight, uint64_t* picture) {
    if (weight) *weight = 0;
    if (picture) *picture = 0;
    // The weight of the heaviest reading, and its picture's part of it.
    const auto weigh = [&](const Walker& walker) {
        if (weight && walker.Weight() >= *weight) {
            *weight = walker.Weight();
            if (picture) *picture = walker.PictureWeight();
        }
    };
    if (!file.good()) return std::string();
    const bool header = extent == WalkExtent::kHeader;
    // Parsed from memory (no file to read values from later), DCMTK allocates every value whole
    // before it reads it: a length past the end of the bytes is refused here.
    const bool inMemory = path.empty();
    const MetaHeader meta = ReadMetaHeader(file, inMemory);
    if (!meta.refusal.empty()) return meta.refusal;
    if (!meta.readable) return std::string();
    const std::vector<uint64_t>& starts = meta.starts;

    // The syntax the meta header names; without one, every syntax DCMTK may guess from the bytes.
    std::vector<Syntax> syntaxes;
    bool deflated = false;
    const DcmXfer named(meta.transferSyntax.c_str());
    if (!meta.transferSyntax.empty() && named.getXfer() != EXS_Unknown) {
        syntaxes.push_back(Syntax{named.isExplicitVR() == OFTrue, named.isBigEndian() == OFTrue});
        deflated = named.getStreamCompression() == ESC_zlib;
    } else {
        for (bool explicitVr : {true, false})
            for (bool bigEndian : {false, true}) syntaxes.push_back(Syntax{explicitVr, bigEndian});
    }
    // Only a walk of the one encoding DCMTK reads tells which elements it reads as UN.
    const bool sure = syntaxes.size() == 1 && starts.size() == 1;
    if (unknown) unknown->clear();
    std::vector<uint32_t>* noted = sure ? unknown : nullptr;
    // A stored data set read in a syntax or from a start DCMTK may not take can look far costlier
    // than it is (tags read in the wrong byte order stand out of order): without a sure encoding, a
    // file is refused for its weight only when every reading of it weighs too much.
    std::string overweight;
    size_t overweightWalks = 0, walks = 0;
    for (uint64_t at : starts) {
        for (const Syntax& syntax : syntaxes) {
            if (deflated) {
                DeflatedSource inflated(path, at);
                if (!inflated.good()) continue;
                Allowance allowance(file.Size() > at ? file.Size() - at : 0);
                Walker walker(inflated, noted, &allowance, header);
                walker.Carry(meta.weight);
                walker.Elements(syntax, kNoEnd, false, 0);
                weigh(walker);
                // An inflated stream cannot be read again later: DCMTK allocates each value whole
                // before reading it, whatever length it declares.
                const std::string why = DeflatedRefusal(walker, inflated, sure);
                if (!why.empty()) return why;
            } else {
                file.Seek(at);
                Allowance stored = Allowance::Stored();
                Walker walker(file, noted, &stored, header);
                walker.Carry(meta.weight);
                walker.Elements(syntax, kNoEnd, false, 0);
                weigh(walker);
                ++walks;
                if (walker.overweight() && !sure) {
                    if (overweight.empty()) overweight = walker.why();
                    ++overweightWalks;
                    continue;
                }
                // Only a guess of syntax or start can be wrong without making the file damaged.
                if (walker.unsafe() || (inMemory && sure && walker.pastEnd())) return InMemoryRefusal(walker);
            }
        }
    }
    if (walks > 0 && overweightWalks == walks) return overweight;
    return std::string();
}

}  // namespace

std::string WalkRefusal(const std::string& path, WalkExtent extent, std::vector<uint32_t>* unknown,
                        uint64_t* weight, uint64_t* picture) {
    FileSource file(path);
    return Refusal(file, path, extent, unknown, weight, picture);
}

std::string WalkRefusal(const std::string& path, const uint8_t* head, size_t headSize, uint64_t fileSize,
                        WalkExtent extent, std::vector<uint32_t>* unknown, uint64_t* weight,
                        uint64_t* picture) {
    FileSource file(path, head, headSize, fileSize);
    return Refusal(file, path, extent, unknown, weight, picture);
}

}  // namespace quordcmtk::detail
