// The values a full read of a DICOMDIR shows (its XML, its nodes), brought into memory weighed.
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>

namespace quordcmtk::detail {

// Loads every value of the file that the DICOMDIR's XML shows (all but OB, OW and UN values, which
// it writes as hidden) and the parse left in the file, weighed first with what showing it takes
// (the text made of it, held beside it), every one before the first is read: a value past what the
// current road may take is refused, naming it, before a byte of any is read. Throws ValueRefused.
void LoadShownValues(DcmFileFormat& file);

}  // namespace quordcmtk::detail
