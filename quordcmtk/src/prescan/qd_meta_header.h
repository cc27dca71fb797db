// The one reader of a file's meta header, for every road that reads one before or instead of DCMTK:
// the walk before a parse, the inflation of a deflated data set and the readers of a file's bytes.
// It reads the header as DCMTK would: after a preamble and "DICM" or at the file's start, in the
// encoding its first element shows, and on to the element that reaches the end of its group length.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "prescan/qd_prescan_bytes.h"

namespace quordcmtk::prescan {

struct MetaHeader {
    bool readable = false;        // the file holds the few bytes that show whether a meta header starts it
    bool preamble = false;        // a 128-byte preamble and "DICM" come first
    bool present = false;         // elements of group 0002 start it (after the preamble, if any)
    Syntax syntax;                // the meta header's own encoding
    std::string transferSyntax;   // the transfer syntax it names (empty for none)
    uint64_t groupLengthEnd = 0;  // where (0002,0000) says it ends; 0 without one
    uint64_t end = 0;             // where its elements of group 0002 end
    // The walk of its elements went to their end: none declared past the file or cut short.
    bool whole = false;
    // Where DCMTK may start the data set: the end of the group 0002 elements, and where the group
    // length makes it start when that differs (DCMTK reads as meta header whatever begins within
    // the group length, of any group).
    std::vector<uint64_t> starts;
    // Why a header read from memory cannot be parsed (a structure DCMTK's parse cannot survive, or
    // a value declared past the bytes); empty when it can.
    std::string refusal;
    // What its parse weighs besides its bytes (its elements, how they stand), in the unit of the
    // walk's ceiling: the data set's walk, which counts the file's bytes from its start, adds it.
    uint64_t weight = 0;
};

// Reads the meta header of file from its start. inMemory: the bytes are the whole file, held in
// memory (DCMTK allocates each value whole before it reads it).
MetaHeader ReadMetaHeader(FileSource& file, bool inMemory);

}  // namespace quordcmtk::prescan
