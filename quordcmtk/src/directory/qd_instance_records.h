// The kind of instance record DCMTK's DICOMDIR interface gives each SOP class: a copy of its mapping,
// which DCMTK does not export. A test holds it to DCMTK's own interface, class by class.
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdirrec.h>

#include <vector>

namespace quordcmtk::detail {

struct InstanceRecordKind {
    E_DirRecType type;
    std::vector<const char*> sopClasses;
};

// The kind of instance record DCMTK 3.6.7 gives a SOP class, as its DICOMDIR interface maps them
// (the mapping is not exported); an image record for any other class.
extern const std::vector<InstanceRecordKind> kInstanceRecords;

}  // namespace quordcmtk::detail
