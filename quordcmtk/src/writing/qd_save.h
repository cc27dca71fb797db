// Files and elements written with explicit lengths in time linear in their elements, whatever the
// depth of their sequences. DCMTK works a sequence's length out anew for every level above it, and
// again where it recalculates group lengths: an element under a hundred sequences is counted some
// two hundred times. The bytes written are DCMTK's own.
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>

#include <string>

namespace quordcmtk::detail {

// Saves the file as DcmFileFormat::saveFile does with these arguments (padding unchanged). Its
// sequences, at every depth, are first made sequences that keep the length they work out for the
// write under way (the same items move to them: nothing is copied), so that the file's structure
// changes but not what it holds. Fails where saveFile would, and where an element cannot be put back
// in its item (the file then misses it).
OFCondition SaveFile(DcmFileFormat& file, const std::string& path, E_TransferSyntax xfer,
                     E_EncodingType lengths, E_GrpLenEncoding groupLengths, E_FileWriteMode mode);

// The element encoded as EncodeElement encodes it, each item and element it holds (at every depth)
// taken out of it and deleted as soon as it is encoded: a parse held alone turns into its encoding
// without the two ever held whole together. False when it cannot be encoded (it then holds what was
// not encoded yet).
[[nodiscard]] bool EncodeGivingUp(DcmElement& element, std::string& bytes);

}  // namespace quordcmtk::detail
