// Region-of-interest files in the property-list XML form that the OsiriX viewer exchanges: drawn
// objects exported one file per object name, and such files read back onto a list of images.
// The ROI-array layout (written and read):
//   plist(version "1.0") > dict > key "ROI array", array > one dict per object:
//   key "Comments", string "<name> Imported from Quorvel"; key "Name", string <name>;
//   key "ROIPoints", array of string "{x, y}" (pixel column and row); key "Slice", integer
//   <position of the object's image in the list + 1>.
// The per-image layout (read only): a region dict holding key "Name" and key "Point_px" (array of
// string "(x, y)"), its image position given by key "ImageIndex", integer (from 0), among the
// children of the dict's grandparent.
// Numbers are written with '.' whatever the locale and read with '.' only. Files are written under a
// temporary name and renamed over the target when complete.
#pragma once

#include <Dicom/dcm_struct.h>

#include <string>
#include <vector>

namespace pugi {
struct xml_node_struct;
}

// One file per distinct object name of the images (letter case ignored, accented letters
// included; the spelling met first, images then objects in list order, names the file), in the
// folder: <folder>/<name> <suffix>.xml, the name and suffix made fit for a file name (separators,
// ".." and characters a file name cannot hold become '_'). Each file lists every object of that
// name, image after image, its points as 15 significant digits of the widened float. The folder is
// the argument when it names an existing folder, else the folder of the first image's file (the
// argument as passed when the first entry is null). False, nothing written, for a null or empty
// list, no object, or an empty folder (an image made in memory has none); false when a file cannot
// be written (the files written before stay, the later names are not written). No message.
[[nodiscard]] bool ExportContoursToOsirixRoiXmlFile(const std::vector<DCM_STRUCT*>* images,
                                                    const std::string& folder, const std::string& suffix);

// Reads fileName (an existing file whose extension is ".xml" in any letter case) and attaches one
// object per region to the image at its position (red line and points, line width 3.0, point type
// 1 and size 1.0; named "Osirix_ROI" until a "Name" is read), appending it to createdObjects in the
// order of attachment. The objects belong to their images; createdObjects only borrows them. A
// region without a usable position goes to the image at defaultIndex; one whose image is missing
// (position outside the list, null entry, no object list) is dropped. The ROI-array layout is read
// first; the per-image layout only when createdObjects holds no entry afterwards. Each image that
// received a region has its display rebuilt once, at the end. Messages: "File: <fileName> does not
// exist!" (error) for a missing file or another extension; the parser's reason (error) for a file
// that does not parse; "This file does not seem to be a valid PList file!" (warning) for a root
// other than "plist": each with false and nothing attached. A "Slice" or "ImageIndex" that is not an
// integer gives an error message naming it and is passed over. Coordinates that cannot be read or
// are not finite read 0. A document type declaration is accepted and never fetched or expanded.
// True otherwise, also for a file without regions or a null image list.
[[nodiscard]] bool OpenOsirixRoiXmlFile(const std::string& fileName, const std::vector<DCM_STRUCT*>* images,
                                        int defaultIndex, std::vector<OBJ_OBJECT*>* createdObjects);

// The two layout readers below a node (pugixml's handle), descending through "dict" and "array"
// elements when recurse is set, without recursion of their own; createdObjects may be null.
void ReadOsirixRoiPointsNode(pugi::xml_node_struct* node, const std::vector<DCM_STRUCT*>* images,
                             bool recurse, int defaultIndex, std::vector<OBJ_OBJECT*>* createdObjects);
void ReadOsirixPointPxNode(pugi::xml_node_struct* node, const std::vector<DCM_STRUCT*>* images, bool recurse,
                           int defaultIndex, std::vector<OBJ_OBJECT*>* createdObjects);
