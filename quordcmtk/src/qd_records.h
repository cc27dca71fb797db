// The check of directory records that runs before DCMTK parses a file.
//
// DCMTK reads every item of a Directory Record Sequence (0004,1220), at any depth and in any file,
// as a directory record, and then tidies the record's Directory Record Type (0004,1430) with a
// correcting check. On a value longer than the 16 characters of a code string that check
// miscounts, steps outside the text and throws std::out_of_range from inside the parse: the
// elements read so far are then never released, again on every load of the file. Such a record
// type is malformed whatever it says, so the file's elements are walked here first, without DCMTK,
// and the file is refused before DCMTK sees it.
#pragma once

#include <string>

namespace quordcmtk::detail {

// True when a directory record of the file holds a record type with a value longer than 16
// characters as stored (padding included). The walk reads element headers only (values are skipped) and
// follows every encoding DCMTK would read the file in: the meta header, the transfer syntax it names (a
// deflated data set included) or, without one, each encoding DCMTK may guess; sequences of undefined
// length whatever their VR, UN sequences in implicit little endian, and defined-length values that
// begin with an item. A walk that meets a damaged structure stops there: DCMTK's parse fails at the
// same place before it reaches a record beyond it.
bool HasMalformedRecordType(const std::string& path);

}  // namespace quordcmtk::detail
