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

namespace pugi {
struct xml_node_struct;
}
// An element of the document (pugixml's handle); null for none.
using STD_XML_NODE = pugi::xml_node_struct*;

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
    // A writing document whose tree changed after it was last written writes it once more (a
    // failure shows its reason, kind error, caption "Error"); one that was written, whose save
    // failed, or never built leaves the file as it is. Images still held are deleted.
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
    [[nodiscard]] bool Open();
    // Writes the tree of the caller's images; false for a reading document, and false with the
    // reason shown (kind error, caption "Error") when the file cannot be written (the target is
    // then left as it was).
    [[nodiscard]] bool Save();

    // Hands over the images read so far (an empty list on a second call or for a writing document).
    [[nodiscard]] std::unique_ptr<SES_IMAGE_LIST> GetImages();
    std::string GetpatientID() const { return patientID; }
    std::string GetserieID() const { return serieID; }
    std::string GetstudyID() const { return studyID; }
    std::string& GetComment() { return comment; }

    // The tree vocabulary: PATIENT(id) > APPLICATION(type, name, comment; counters numStructures,
    // nbComponent) > STRUCTURE(num) > IMAGESNAMES, TREESKELETON; APPLICATION > ELECTRODES
    // (numElectrodes) > ELECTRODE(num); APPLICATION > COMPONENT(num; nbBranch) > BRANCH(num).
    // A numbered element gets "num" = the count its parent's counter held (0 when the counter is
    // absent) and the counter becomes that count plus one; a counter or "num" that is not an
    // integer makes the operation fail with nothing added or selected. Searches take the first
    // element of that name (and "num") in document order. Every operation acts on the current node,
    // which the creating and selecting operations set; a change marks a writing document to be
    // written again by the destructor.
    // Node kinds: 0 PATIENT, 1 APPLICATION, 2 none, 3 STRUCTURE, 4 IMAGESNAMES, 5 TREESKELETON,
    // 6 COMPONENT. SetNode (writing document only) returns the document element (created as PATIENT
    // when missing) for 0, the first APPLICATION (appended when missing) for 1, a new numbered
    // STRUCTURE or COMPONENT for 3 and 6; null otherwise. SetCurrentNode (the writing document, else
    // the reading one) selects without creating and changes the current node only on success.
    STD_XML_NODE SetNode(int kind);
    bool SetCurrentNode(int kind, int num);
    bool SetPatientNode(const std::string& id);
    bool SetApplicationNode(const std::string& type, const std::string& name, const std::string& comment);
    bool SetStructureNode();
    bool SetComponentNode();
    // On a current STRUCTURE: appends the child (a STRUCTURE carrying an attribute of that name keeps
    // the current node and succeeds); any other current node: false.
    bool SetImagesNamesNode();
    bool SetTreeSkeletonNode();
    bool SetElectrodesNode();
    bool SetElectrodeNode();
    // On a COMPONENT a new numbered BRANCH; on a BRANCH, a new branch of its component.
    bool SetBranchNode();
    bool SetPatientNodeToCurrentNode();
    bool SetApplicationNodeToCurrentNode();
    bool SetStructureNodeToCurrentNode(int num);
    bool SetImagesNamesNodeToCurrentNode(int num);
    bool SetTreeSkeletonNodeToCurrentNode(int num);
    bool SetElectrodesNodeToCurrentNode();
    bool SetElectrodeNodeToCurrentNode(int num);
    bool SetComponentNodeToCurrentNode(int num);
    bool SetBranchNodeToCurrentNode(int num);
    // Sets or replaces an attribute of the current node: reals as "%g" with '.' whatever the locale
    // (15 significant digits; a float widened exactly first), integers as "%d", texts unchanged.
    // False without a current node, and for any name but "id" on a PATIENT.
    bool SetAttributeCurrentNode(const std::string& name, float value);
    bool SetAttributeCurrentNode(const std::string& name, double value);
    bool SetAttributeCurrentNode(const std::string& name, int value);
    bool SetAttributeCurrentNode(const std::string& name, const std::string& value);
    // False without a current node or such an attribute.
    [[nodiscard]] bool GetAttributeCurrentNode(const std::string& name, std::string* value);

    // Image roles: the attribute "fonction" of the IMAGE elements under APPLICATION, an image known
    // by its "name" (exact, case-sensitive; the first element of that name counts). SetImageFonction
    // changes the writing document and writes the file; false, nothing written, when there is no
    // such image or no writing document, or when the file cannot be written (its reason shown, as
    // for Save). The look-ups read the
    // reading document; on failure they give false and the text "0" (a role "0" is told apart only
    // by the result). Search: mode 0 the role of the image key, mode 1 the first image whose role
    // is key.
    bool SetImageFonction(const std::string& image, const std::string& fonction);
    [[nodiscard]] bool GetFonctionOfImage(const std::string& image, std::string* fonction);
    [[nodiscard]] bool GetImageOfFonction(const std::string& fonction, std::string* image);
    [[nodiscard]] bool Search(int mode, const std::string& key, std::string* result);

  private:
    struct Document;
    STD_XML(const std::string& folder, const std::string& fileName, bool writing);
    std::string ReadPath() const;
    std::string WritePath() const;
    [[nodiscard]] bool WriteTree();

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
