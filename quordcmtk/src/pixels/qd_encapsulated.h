// Compressed pixel data as a whole: weighed once a parse, the JPEG frames that lie over several
// fragments joined, and made ready to be written in another syntax.
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>

#include "core/qd_common.h"

namespace quordcmtk::pixels {

// The top-level compressed pixel data weighed (Weigh), once per parse for a file LoadShared parsed:
// the facts are kept with it (a file parsed elsewhere has them kept for this thread until the next
// call). Native or no pixel data weigh as sound.
const detail::PixelFacts& WeighedFacts(DcmFileFormat& file);

}  // namespace quordcmtk::pixels
