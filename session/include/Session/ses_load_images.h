// Images of a file chosen by the user, ready to be shown: an RT structure set (".dcm") gives the
// images it refers to, sorted by image position, each carrying the structure set's contours; a
// session file (".ses", ".xml") gives the session's images with their objects. Extensions compare
// case-sensitively.
#pragma once

#include <Session/std_xml.h>

#include <memory>
#include <string>

// The caller owns the list and its images. Results:
// - empty fileName: null, nothing shown;
// - another extension (".DCM", none): an empty list; name and description untouched;
// - ".dcm" that is not an RT object: "The selected file is not a DICOM-RT" (warning, "Warning"),
//   null; a DICOM file the image model refuses (a file cut short, one too costly to read): its
//   refusal line instead ("\"path\" is not opened: <reason>.", its first line with the whole in the
//   details), null; an RT object without structure set or whose outlines cannot be read: null (the
//   reader shows its own messages);
// - a structure set whose images are all absent: name and description set to the structure set's,
//   "Associated images not found" (information, "Information"), null;
// - ".ses" / ".xml": never null: the images read (those before a failure), name := the bare file
//   name, description := the session's comment.
// The structure-set image itself is released before returning.
[[nodiscard]] std::unique_ptr<SES_IMAGE_LIST> LoadImagesFromSession(const std::string& fileName,
                                                                    std::string& name,
                                                                    std::string& description);
// The same, name and description dropped.
[[nodiscard]] std::unique_ptr<SES_IMAGE_LIST> LoadImagesFromSession(const std::string& fileName);
