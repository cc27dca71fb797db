// The check that runs before DCMTK parses a file: files its parse cannot survive are refused.
//
// DCMTK reads every item of a Directory Record Sequence (0004,1220), at any depth and in any file,
// as a directory record, and then tidies the record's Directory Record Type (0004,1430) with a
// correcting check. On a value longer than the 16 characters of a code string that check
// miscounts, steps outside the text and throws std::out_of_range from inside the parse: the
// elements read so far are then never released, again on every load of the file. Its parse also
// recurses once per nested sequence and runs out of stack some thousands of levels down (a file of
// a few hundred kilobytes). A deflated data set it inflates whole, allocating each value whole
// before reading it, whatever length it declares. The file's elements are walked here first,
// without DCMTK.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quordcmtk::detail {

// How far a walk reads: the whole file, or its header (up to the top-level Pixel Data element, where
// DCMTK's parse of a header stops).
enum class WalkExtent { kWholeFile, kHeader };

// Why DCMTK's parse must not be given the file, in words for a user ("its sequences nest more than
// 128 deep"); empty when it may. Refused: a directory record of the file holding a record type with
// a value longer than 16 characters as stored (padding included); sequences nesting more than 128
// deep; in a deflated data set (inflated as DCMTK inflates it, or a data set parsed from memory), a
// value declared longer than the data left, and in a deflated one also data that end inside an
// element's header or cannot be inflated. A deflated data set is also weighed against what its parse
// can soundly cost (DCMTK holds the whole data set inflated in memory, and spends more on each element
// or item than an empty one's eight bytes): its top-level pixel data may hold the picture its header
// declares (Rows x Columns x Samples per Pixel x Number of Frames x Bits Allocated) where the image
// model takes it (at most 32767 rows, columns and frames, 2^28 values a frame, 1 or 3 samples, 32 bits)
// and it is at most 1 GiB; everything else (and pixel data beyond that picture, up to the first 64 MiB)
// 64 MiB, or 8 times the file's deflate data where that is more (real content inflates a few times, a
// bomb hundreds of times); and its parse may hold 300 MB whatever its deflate data (those bytes, and each
// element, item and fragment at what DCMTK's parse holds for it). Any data set's parse is weighed
// against those 300 MB (a plain one's values at what the parse reads of them, up to 4,096 bytes), with
// what DCMTK pays for how its elements stand (see qd_item_cost.h): elements out of tag order, private
// elements looked up among many creators, creator texts copied into each private element; without a
// syntax named, a plain file is refused for its weight only when every reading of it weighs too much.
// A value declared
// beyond that is refused before a byte of it is inflated, and the walk stops as soon as what it read
// passes it: a few kilobytes of deflate data may stand for gigabytes, or millions of empty items. The walk
// reads element headers only (values are skipped) and follows every encoding DCMTK would read the file in:
// the meta header (its group 0002, and on to the element that reaches the end of its group length, where
// DCMTK starts the data set), the transfer syntax it names (a deflated data set included) or, without one,
// each encoding DCMTK may guess; unknown VRs' length fields as DCMTK reads them; sequences of undefined
// length whatever their VR, UN sequences in implicit little endian, and defined-length values that begin with
// an item (a stored data set's walk going on after such a value where its items stop short or, for an
// explicit VR UN value, run past it: DCMTK reads it as a plain value). A walk that meets a damaged
// structure stops there: DCMTK's parse fails at the same place before it reaches anything beyond. A walk of
// the header stops at the top-level pixel data, after weighing its declared length. unknown, when given,
// receives the tags (group << 16 | element) of the data set's own elements (not those inside sequences)
// stored with VR UN in an explicit VR syntax the file names. weight, when given, receives what the walk
// weighed the parse of what it read at (in bytes, the ceiling's unit; the most of its readings), and
// picture the part of it the picture takes (a deflated data set's pixel data within the picture it
// declares, which a parse holds in memory).
std::string WalkRefusal(const std::string& path, WalkExtent extent, std::vector<uint32_t>* unknown = nullptr,
                        uint64_t* weight = nullptr, uint64_t* picture = nullptr);
// The same for a file whose first headSize bytes (of fileSize) the caller has read already; an
// empty path: the bytes are the whole file, held in memory.
std::string WalkRefusal(const std::string& path, const uint8_t* head, size_t headSize, uint64_t fileSize,
                        WalkExtent extent, std::vector<uint32_t>* unknown = nullptr,
                        uint64_t* weight = nullptr, uint64_t* picture = nullptr);

// What InflateDataSet did.
enum class Inflation {
    kDone,     // head and dataSet hold the file
    kRefused,  // the walk refuses the file (why says why)
    kOther,    // no deflated file of one meta header with its group length: left to DCMTK
};

// A deflated file as an explicit VR little endian one: bytes receives its bytes up to its data set
// (the preamble and the meta header, naming explicit VR little endian), then its data set inflated
// as stored. The file is walked first, as WalkRefusal walks it; nothing is inflated when it refuses.
Inflation InflateDataSet(const std::string& path, std::vector<uint8_t>& bytes, std::string& why);

}  // namespace quordcmtk::detail
