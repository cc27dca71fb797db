// The objects session: constructors, open by extension, save as XML and the hand-over of images.
#include <Session/ses_objects_session.h>

#include "ses_text.h"

// Nothing is read until open(). images starts as an empty list, not null, because GetImageList
// dereferences it when the caller supplied no images.
SES_OBJECTS_SESSION::SES_OBJECTS_SESSION(const std::string& folder_, const std::string& fileName_)
    : folder(folder_),
      fileName(fileName_),
      // The parent of the session's folder: "/data/sessions/" gives "/data/".
      imageRoot(Ses_ExtractFilePath(Ses_ExtractFileDir(folder_))),
      images(std::make_unique<SES_IMAGE_LIST>()) {}

// Takes the image root as given instead of deriving it from the folder.
SES_OBJECTS_SESSION::SES_OBJECTS_SESSION(const std::string& folder_, const std::string& fileName_,
                                         const std::string& imageRoot_)
    : folder(folder_),
      fileName(fileName_),
      imageRoot(imageRoot_),
      images(std::make_unique<SES_IMAGE_LIST>()) {}

// Only the address of the caller's vector is kept, so the vector must stay alive for as long as
// save or GetImageList may use it.
SES_OBJECTS_SESSION::SES_OBJECTS_SESSION(const std::string& folder_, const std::string& fileName_,
                                         const std::string& imageRoot_, const std::string& comment_,
                                         const std::vector<DCM_STRUCT*>* images_)
    : folder(folder_),
      fileName(fileName_),
      comment(comment_),
      imageRoot(imageRoot_),
      images(std::make_unique<SES_IMAGE_LIST>()),
      callerImages(images_) {}

// Supplies the patient, series and study identifiers that save passes on to the document; the
// caller's vector is again kept by address.
SES_OBJECTS_SESSION::SES_OBJECTS_SESSION(const std::string& folder_, const std::string& fileName_,
                                         const std::string& patientID_, const std::string& comment_,
                                         const std::vector<DCM_STRUCT*>* images_, const std::string& serieID_,
                                         const std::string& studyID_)
    : folder(folder_),
      fileName(fileName_),
      comment(comment_),
      patientID(patientID_),
      serieID(serieID_),
      studyID(studyID_),
      images(std::make_unique<SES_IMAGE_LIST>()),
      callerImages(images_) {}

SES_OBJECTS_SESSION::~SES_OBJECTS_SESSION() = default;

// The extension alone picks the reader; with any other one the session is left as it was.
bool SES_OBJECTS_SESSION::open() {
    const std::string extension = Ses_ExtractFileExt(fileName);
    if (extension == ".xml") return OpenXml();
    if (extension == ".ses") return OpenText();
    return false;
}

bool SES_OBJECTS_SESSION::OpenXml() {
    STD_XML document(folder, fileName);
    const bool ok = document.Open();
    // What the document read is taken whatever the result; the first open's images go.
    images = document.GetImages();
    // From here on GetImageList and save use the images just read; a caller's list left in place
    // would hide them.
    callerImages = nullptr;
    serieID = document.GetserieID();
    studyID = document.GetstudyID();
    patientID = document.GetpatientID();
    comment = document.GetComment();
    return ok;
}

// Writes through STD_XML whatever the extension of fileName. The list is declared before the
// document that receives its address, so it outlives it.
bool SES_OBJECTS_SESSION::save() {
    const std::vector<DCM_STRUCT*> list = GetImageList();
    STD_XML document(folder, fileName, patientID, comment, &list, serieID, studyID);
    return document.Save();
}

// Ownership moves to the caller, so the images survive the session. A fresh empty list takes their
// place: a second call returns no images, and GetImageList still has a list to read.
std::unique_ptr<SES_IMAGE_LIST> SES_OBJECTS_SESSION::GetImages() {
    std::unique_ptr<SES_IMAGE_LIST> out = std::move(images);
    images = std::make_unique<SES_IMAGE_LIST>();
    return out;
}

// The pointers are lent, not owned. A caller's list takes precedence, even when it is empty.
std::vector<DCM_STRUCT*> SES_OBJECTS_SESSION::GetImageList() const {
    if (callerImages != nullptr) return *callerImages;
    std::vector<DCM_STRUCT*> list;
    list.reserve(images->size());
    for (const auto& image : *images) list.push_back(image.get());
    return list;
}
