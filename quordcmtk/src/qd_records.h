// The check that runs before DCMTK parses a file: files its parse cannot survive are refused.
//
// DCMTK reads every item of a Directory Record Sequence (0004,1220), at any depth and in any file,
// as a directory record, and then tidies the record's Directory Record Type (0004,1430) with a
// correcting check. On a value longer than the 16 characters of a code string that check
// miscounts, steps outside the text and throws std::out_of_range from inside the parse: the
// elements read so far are then never released, again on every load of the file. Its parse also
// recurses once per nested sequence and runs out of stack some thousands of levels down (a file of
// a few hundred kilobytes). The file's elements are walked here first, without DCMTK.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quordcmtk::detail {

// True when a directory record of the file holds a record type with a value longer than 16
// characters as stored (padding included), or when sequences nest more than 128 deep. The walk
// reads element headers only (values are skipped) and follows every encoding DCMTK would read the
// file in: the meta header (its group 0002, and on to the element that reaches the end of its group
// length, where DCMTK starts the data set), the transfer syntax it names (a deflated
// data set included) or, without one, each encoding DCMTK may guess; unknown VRs' length fields as
// DCMTK reads them; sequences of undefined length whatever their VR, UN sequences in implicit
// little endian, and defined-length values that begin with an item. A walk that meets a damaged
// structure stops there: DCMTK's parse fails at the same place before it reaches anything beyond.
// unknown, when given, receives the tags (group << 16 | element) of the data set's own elements
// (not those inside sequences) stored with VR UN in an explicit VR syntax the file names.
bool UnsafeForDcmtk(const std::string& path, std::vector<uint32_t>* unknown = nullptr);
// The same for a file whose first headSize bytes (of fileSize) the caller has read already.
bool UnsafeForDcmtk(const std::string& path, const uint8_t* head, size_t headSize, uint64_t fileSize,
                    std::vector<uint32_t>* unknown = nullptr);

}  // namespace quordcmtk::detail
