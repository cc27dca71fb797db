// The session XML document: the file in which an objects session keeps its images (by file name)
// with the objects drawn on them, under a patient, a study and a series identifier and a comment.
// A reading document (two- or three-string constructor) loads folder/fileName and Open turns it
// into new images with their objects; a writing document (five- or seven-argument constructor)
// writes the caller's images with Save.
// Conventions:
// - Files are folder/fileName; the images named in a file are loaded from folder/<name>.
// - Format: PATIENT(id) > APPLICATION(name "SESSION", comment, nbImages, serieID, studyID) > one
//   IMAGE(name) per image > one OBJET per drawn object (name, sensitivity, visible, control,
//   lineType, lineWidth, lineStyle, elementSize, elementType) holding lineColor(r, g, b, a),
//   elementColor(r, g, b, a) and ELEMENTS > ELEMENT(x, y), elements and attributes in that order.
// - Numbers are written with '.' whatever the locale: "%g" for sensitivity and lineWidth, the
//   shortest text that reads back to the same float for x and y. Reading accepts '.' and ','.
// - Objects are inserted at the front of their image's list on reading, so a file read back holds
//   them in reverse order, and a file written from that list and read again restores the first.
// - Ownership: images that Open reads belong to the document until GetImages hands them over; a
//   list given to a writing constructor stays the caller's.
// - Files are written under a temporary name and renamed over the target when complete.
#pragma once

#include <Dicom/dcm_struct.h>

#include <memory>
#include <string>
#include <vector>

// An owning list of images, as the session readers hand them over.
using SES_IMAGE_LIST = std::vector<std::unique_ptr<DCM_STRUCT>>;

class STD_XML {
  public:
    // Reading documents: the file is parsed at once; a file that does not parse shows the parser's
    // reason (kind information, caption "Information") and leaves a usable object whose Open fails.
    STD_XML(const std::string& folder, const std::string& fileName);
    STD_XML(const std::string& folder, const std::string& fileName, const std::string& patientID);
    // Writing documents over the caller's list (borrowed; null counts as empty).
    STD_XML(const std::string& folder, const std::string& fileName, const std::string& patientID,
            const std::string& comment, const std::vector<DCM_STRUCT*>* images);
    STD_XML(const std::string& folder, const std::string& fileName, const std::string& patientID,
            const std::string& comment, const std::vector<DCM_STRUCT*>* images, const std::string& serieID,
            const std::string& studyID);
    // A writing document whose tree changed after it was last written writes it once more; one
    // that was written (or never built) leaves the file as it is. Images still held are deleted.
    ~STD_XML();
    STD_XML(const STD_XML&) = delete;
    STD_XML& operator=(const STD_XML&) = delete;

    // Reads the document into new images appended to the list, each with its objects and display.
    // False without a message for a file that does not parse, no document element, no "APPLICATION"
    // child or one whose "name" is not exactly "SESSION". False with a message naming the attribute
    // and the file (kind error, caption "Error") for an integer or real attribute of an object or
    // point that is missing or not a number; the images completed before stay in the list. Images
    // whose file gives no pixels are skipped with their objects; objects without points are
    // dropped. "nbImages" only sizes the progress window. False for a writing document.
    bool Open();
    // Writes the tree of the caller's images; false for a reading document or when the file cannot
    // be written (the target is then left as it was).
    bool Save();

    // Hands over the images read so far (an empty list on a second call or for a writing document).
    std::unique_ptr<SES_IMAGE_LIST> GetImages();
    std::string GetpatientID() const { return patientID; }
    std::string GetserieID() const { return serieID; }
    std::string GetstudyID() const { return studyID; }
    std::string& GetComment() { return comment; }

  private:
    struct Document;
    STD_XML(const std::string& folder, const std::string& fileName, bool writing);
    std::string ReadPath() const;
    std::string WritePath() const;
    bool WriteTree();

    std::unique_ptr<Document> document;
    std::string folder;
    std::string fileName;
    std::string comment;
    std::string patientID;
    std::string serieID;
    std::string studyID;
    std::unique_ptr<SES_IMAGE_LIST> images;
    const std::vector<DCM_STRUCT*>* callerImages = nullptr;
};
