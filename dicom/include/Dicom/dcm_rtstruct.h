// The RT Structure Set of an RT image: the reading side parses the whole file with the own element
// reader into a tree of sequences, copies the structure set information into its fields and into
// the RT block of the image's header, and on demand (ReadRTOutlines) loads the images of the
// referenced series from the RT file's folder and puts one drawn object per contour on the image
// each contour names by its SOP Instance UID.
// Messages go through Std_MessageDialog: the information reading and the contour reading show the
// French "Echec : ..." texts with the caption "Information"; a conversion error and a contour
// whose ROI is missing show with the caption "Error".
#pragma once

#include <Dicom/dcm_filecontext.h>
#include <Dicom/dcm_header.h>
#include <Dicom/dcm_rtsequence.h>
#include <Dicom/tlinkedlist.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class DCM_STRUCT;

class DCM_RTSTRUCT {
  public:
    // Reads the RT file at the path; header (borrowed, may be null) receives the RT block. A file
    // that cannot be opened, or that is neither DICOM nor ACR-NEMA, leaves the object without tree
    // and shows nothing; a damaged file (a length beyond the file, a broken sequence) leaves it
    // without tree after the message "Echec : lecture du fichier RT " + path (caption "Error").
    DCM_RTSTRUCT(const char* path, DCM_HEADER* header);
    // Reads the RT bytes as if they were the file at the path (the folder of the path serves
    // ReadRTOutlines).
    DCM_RTSTRUCT(const char* path, const uint8_t* bytes, size_t size, DCM_HEADER* header);
    DCM_RTSTRUCT(const DCM_RTSTRUCT&) = delete;
    DCM_RTSTRUCT& operator=(const DCM_RTSTRUCT&) = delete;
    // Destroys the tree; the loaded images only when SetOnDelete(true) was called.
    ~DCM_RTSTRUCT();

    // The tree of the parse: one column per top-level element in file order, the meta group
    // included; stops before a repeated tag or (7FE0,xxxx). Null when the parse failed. headSize
    // receives the bytes counted by the top-level reading.
    std::unique_ptr<DCM_SEQUENCE> ReadRTSequences(TDicomParser& parser, long& headSize);
    // Structure set label, name, description, referenced series, image count, modality and ROI
    // count, into the fields and the header's RT block; the first missing part shows its message
    // and ends the reading.
    void ReadRTInformation();
    // The folder two levels above the RT file with a final backslash ('/' read as '\'); empty when
    // the path holds fewer than two separators.
    std::string BuiltDirectoryPatient() const;

    // Loads the referenced images and draws the contours on them. False, with the message shown,
    // at the first failure (objects and images added before stay); false without message when there
    // is no tree or the RT file's folder does not exist.
    bool ReadRTOutlines();
    // Every contour on one image of the series, whose pixels are blanked; null on failure.
    DCM_STRUCT* LoadImageOutlines();
    // The images of the referenced series in the RT file's folder, in folder order: each file is
    // tested on its header, and only the referenced series is loaded with pixels. RT files and
    // files that are no DICOM Part 10 image are skipped. False only for a missing folder.
    bool LoadImages();
    // The loaded image of that SOP Instance and series (exact texts); in outline mode the first
    // image. Null when none.
    DCM_STRUCT* FindImage(const char* sopInstanceUid, const char* seriesInstanceUid);

    int GetSizeList() const { return static_cast<int>(imageList.size()); }
    DCM_STRUCT* GetStructureDicom(int index) const {
        return index >= 0 && index < GetSizeList() ? imageList[static_cast<size_t>(index)] : nullptr;
    }
    long GetHeadSize() const { return headSize; }
    void SetOnDelete(const bool on) { onDelete = on; }
    std::string GetStructureSetLabel() const { return structureSetLabel; }
    std::string GetStructureSetName() const { return structureSetName; }
    std::string GetStructureSetDescription() const { return structureSetDescription; }
    void SetStructureSetLabel(const std::string& text) { structureSetLabel = text; }
    void SetStructureSetName(const std::string& text) { structureSetName = text; }
    void SetStructureSetDescription(const std::string& text) { structureSetDescription = text; }

    // The tree (null without one), for lookups; borrowed.
    DCM_SEQUENCE* GetRootSequence() const { return rootSequence.get(); }
    const std::vector<std::string>& GetRoiNames() const { return roiNames; }
    int GetImageCount() const { return imageCount; }
    int GetRoiCount() const { return roiCount; }
    int GetModalityNumber() const { return modalityNumber; }
    const std::string& GetSeriesInstanceUid() const { return seriesInstanceUid; }

  private:
    void Parse(const uint8_t* bytes, size_t size);
    bool DrawContour(DCM_SEQUENCE& contours, int c, DCM_STRUCT* image, const std::string& name,
                     const unsigned char colour[3]);

    std::unique_ptr<DCM_SEQUENCE> rootSequence;
    long headSize = 0;
    DCM_HEADER* header = nullptr;
    std::vector<std::string> roiNames;
    std::vector<DCM_STRUCT*> imageList;
    std::unordered_map<std::string, DCM_STRUCT*> imageIndex;
    int imageCount = 0;
    int modalityNumber = 0;
    int roiCount = 0;
    std::string seriesInstanceUid;
    std::string frameSeriesInstanceUid;
    std::string structureSetLabel;
    std::string structureSetName;
    std::string structureSetDescription;
    std::string path;
    bool onDelete = false;
    bool outlineMode = false;
    std::unique_ptr<DCM_STRUCT> ownImage;
    DCM_FILECONTEXT fileContext;
    DCM_SEQUENCE* currentSequence = nullptr;
};

// The contour data text as points (x, y, z triples, mm): exactly `points` complete triples are
// taken; an incomplete last triple is dropped. False, with the conversion error's text in error,
// for a number that does not convert or any character after the last point taken.
bool Dcm_ParseContourData(const char* text, long points, std::vector<float>& xyz, std::string& error);
// ROI Display Color "r\g\b": each component a decimal integer (255 for a text that is no number),
// its low 8 bits kept.
void Dcm_ParseRoiColour(const char* text, unsigned char rgb[3]);
