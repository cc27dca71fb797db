// What makes a parsed file a DICOM file.
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>

namespace quordcmtk::detail {

// The parsed file is a DICOM file: it has a meta header, or its data set names its SOP class.
bool HoldsDicom(DcmFileFormat& file);

}  // namespace quordcmtk::detail
