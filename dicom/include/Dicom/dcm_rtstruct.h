// The RT Structure Set of an RT image: the reading side parses the file with the own element
// reader into a tree of sequences, copies the structure set information into its fields and into
// the RT block of the image's header, and on demand (ReadRTOutlines) loads the images of the
// referenced series from the RT file's folder and puts one drawn object per contour on the image
// each contour names by its SOP Instance UID.
// Messages go through Std_MessageDialog: the information reading and the contour reading show the
// French "Echec : ..." texts with the caption "Information"; a conversion error and a contour
// whose ROI is missing show with the caption "Error".
// The writing side (SaveFileRT) turns the drawn objects of a list of images into an RT Structure
// Set file: every distinct object name is one ROI (numbered from 0 in order of first appearance),
// every object of that name one closed planar contour on the image it is drawn on. The file is
// built in memory (Explicit VR Little Endian, sequences and items of undefined length, every value
// padded to even length) and written under a temporary name in the folder, renamed when complete.
#pragma once

#include <Dicom/dcm_filecontext.h>
#include <Dicom/dcm_header.h>
#include <Dicom/dcm_rtsequence.h>
#include <Dicom/tlinkedlist.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class DCM_STRUCT;
class DCM_WRITE_FILE;
class OBJ_OBJECT;
namespace quordcmtk {
class DataSetDecoders;
}  // namespace quordcmtk

class DCM_RTSTRUCT {
  public:
    // Reads the RT file at the path, where it lies (never loaded whole: a long value the model does
    // not read is passed over unread); header (borrowed, may be null) receives the RT block. A file
    // that is neither DICOM nor ACR-NEMA leaves the object without tree and shows nothing; a path
    // that is no regular file, cannot be opened or holds no byte leaves it without tree after
    // "Echec : lecture du fichier RT " + path + " (" + the reason + ")" (caption "Error"); so does a
    // deflated set that cannot be inflated; a damaged file (a length beyond the file, a broken
    // sequence) leaves it without tree after "Echec : lecture du fichier RT " + path (and the
    // reason in brackets when a read of the file failed: cut short since it was opened, say); a
    // file whose tree would weigh more than reading a file may cost (see TDicomParser::Holds and
    // ValueWeight: a value too long, too many elements ...; a deflated set's inflated bytes weigh
    // beside it) leaves it without tree after "\"" +
    // path + "\" is not opened: " and the reason (caption "Error", the figures, the element named,
    // in the details), as a road refuses such a file.
    DCM_RTSTRUCT(const char* path, DCM_HEADER* header);
    // Reads the RT bytes as if they were the file at the path (the folder of the path serves
    // ReadRTOutlines).
    DCM_RTSTRUCT(const char* path, const uint8_t* bytes, size_t size, DCM_HEADER* header);
    DCM_RTSTRUCT(const DCM_RTSTRUCT&) = delete;
    DCM_RTSTRUCT& operator=(const DCM_RTSTRUCT&) = delete;
    // The writing constructor: label "Explicit RT", name "Explicit RT Structures", no description.
    DCM_RTSTRUCT();
    // Destroys the tree; the loaded images only when SetOnDelete(true) was called.
    ~DCM_RTSTRUCT();

    // The tree of the parse: one column per top-level element in file order, the meta group
    // included; stops before a repeated tag or (7FE0,xxxx). The elements of other groups that begin
    // within the meta header's group length (when (0002,0000) comes first) are read as DCMTK reads
    // them, into the meta header in its encoding, and not kept. Null when the parse failed (the
    // parser's Refusal says why when the tree would weigh too much). headSize receives the bytes
    // counted by the top-level reading.
    [[nodiscard]] std::unique_ptr<DCM_SEQUENCE> ReadRTSequences(TDicomParser& parser, long& headSize);
    // Structure set label, name, description, referenced series, image count, modality and ROI
    // count, into the fields and the header's RT block; the first missing part shows its message
    // and ends the reading.
    void ReadRTInformation();
    // The folder two levels above the RT file with a final backslash ('/' read as '\'); empty when
    // the path holds fewer than two separators.
    std::string BuiltDirectoryPatient() const;

    // Loads the referenced images and draws the contours on them: closed contours (and points) as
    // closed polygons through their stored vertices, OPEN_PLANAR and OPEN_NONPLANAR ones as open
    // polylines. False, with the message shown,
    // at the first failure (objects and images added before stay); false without message when there
    // is no tree or the RT file's folder does not exist.
    [[nodiscard]] bool ReadRTOutlines();
    // Every contour on one image of the series, whose pixels are blanked; null on failure.
    [[nodiscard]] DCM_STRUCT* LoadImageOutlines();
    // The images of the referenced series in the RT file's folder, in folder order: each file is
    // tested on its header, and only the referenced series is loaded with pixels. RT files and
    // files that are no DICOM image are skipped; the structure set's own file is not read again.
    // False only for a missing folder.
    [[nodiscard]] bool LoadImages();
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

    // --- writing (dcm_rtstruct_writer.cpp) ---
    // Writes the drawn objects of the images (borrowed, each loaded from a DICOM file that still
    // exists: identification values and UIDs are read back from the first image's file) as the
    // file folder + fileName; ".dcm" is appended to a name whose extension is not exactly ".dcm";
    // an empty name gives "RTSTRUCT" + SOP Instance UID + ".dcm". The folder ends with its
    // separator (plain concatenation). False, and nothing on disk, when the folder is missing (the
    // error "The folder " + folder + " does not exist !"), the list is empty, the first image is
    // not CT, MR or PT (no message), the element table cannot be read or lacks a tag, a contour is
    // too long for one value at every precision (an error naming the ROI) or the file cannot be
    // written (an error with the reason). Elements missing from the first image's file are left
    // out after the information "Champ important manquant!".
    [[nodiscard]] bool SaveFileRT(const std::string& folder, const std::string& fileName,
                                  const std::vector<DCM_STRUCT*>& images);
    // File meta information, identification and structure set module, from the reference image
    // (whose modality text becomes "RTS"). False for a null reference or a failed write.
    [[nodiscard]] bool WriteRTInformation(DCM_WRITE_FILE& file, DCM_STRUCT* reference);
    // A sequence of undefined length opened with its first item (of undefined length).
    bool WriteSQ(const TDicomTag& tag, const char* vr, DCM_WRITE_FILE& file);
    // One element in the short explicit form (the long form for OB and OW) with the value padded to
    // even length (a zero byte for UI, a space otherwise). False, nothing written, for a value
    // longer than its length field can describe.
    [[nodiscard]] bool WriteElt(const TDicomTag& tag, const char* vr, const std::string& value,
                                DCM_WRITE_FILE& file);
    // Closes the current item and opens the next one of the same sequence.
    bool WriteEndOfGroup(DCM_WRITE_FILE& file);
    // Closes the current item and its sequence.
    bool WriteEndOfSQ(DCM_WRITE_FILE& file);
    // (3006,0010): frame of reference, study and series of the first image, one Contour Image item
    // per image that carries a drawn object.
    [[nodiscard]] bool WriteReferencedFrameOfRferenceSequence(DCM_WRITE_FILE& file,
                                                              const std::vector<DCM_STRUCT*>& images);
    // (3006,0020), one item per distinct object name; builds the ROI names.
    [[nodiscard]] bool WriteStructureSetROISequence(DCM_WRITE_FILE& file,
                                                    const std::vector<DCM_STRUCT*>& images);
    // (3006,0080), one item per ROI name: the label is the name cut to 16 characters, the
    // interpreted type is left empty.
    [[nodiscard]] bool WriteROIObservationSequence(DCM_WRITE_FILE& file);
    // The images carrying an object of that name (exact), once per such object, in list order; the
    // objects are appended in parallel. Both are borrowed: the images keep their objects.
    std::vector<DCM_STRUCT*> ListImagesByTypeROI(const std::vector<DCM_STRUCT*>& images,
                                                 const std::string& name, std::vector<OBJ_OBJECT*>& objects);
    // (3006,0039): per ROI its colour (the first object's line colour) and one contour per object.
    [[nodiscard]] bool WriteROIContourSequence(DCM_WRITE_FILE& file, const std::vector<DCM_STRUCT*>& images);

    // The tree (null without one), for lookups; borrowed.
    DCM_SEQUENCE* GetRootSequence() const { return rootSequence.get(); }
    const std::vector<std::string>& GetRoiNames() const { return roiNames; }
    int GetImageCount() const { return imageCount; }
    int GetRoiCount() const { return roiCount; }
    int GetModalityNumber() const { return modalityNumber; }
    const std::string& GetSeriesInstanceUid() const { return seriesInstanceUid; }

  private:
    // The file at the path: the format tests, then the tree; a file that cannot be read said so.
    void ReadFile();
    // The format tests on the file's stream: true for a DICOM file (its preamble noted) or an
    // ACR-NEMA one.
    bool KnownFormat(FILE* file);
    // The caller's bytes, or with inflated the bytes inflated for this read alone (weighed with its
    // tree): the format tests, then the tree.
    void Parse(const uint8_t* bytes, size_t size, bool inflated = false);
    // The tree and the structure set information; a failure or a refusal shown.
    void ReadTree(TDicomParser& parser);
    // The referenced SOP class of the images written (by modalityNumber); false for -1.
    [[nodiscard]] bool ReferencedSopClass(std::string& uid) const;
    // One element or sequence, its VR from the file's element table; false when the tag is not in
    // the table or the table's VR does not fit (a sequence that is not SQ, a value that is).
    // Text values go through TextBytes.
    [[nodiscard]] bool WriteValue(DCM_WRITE_FILE& file, uint16_t group, uint16_t element,
                                  const std::string& value);
    // The bytes of a UTF-8 text in the character set declared (Latin-1 or UTF-8).
    std::string TextBytes(const std::string& text) const;
    [[nodiscard]] bool OpenSequence(DCM_WRITE_FILE& file, uint16_t group, uint16_t element);
    // A sequence with nothing to hold: no item, closed at once.
    [[nodiscard]] bool WriteEmptySequence(DCM_WRITE_FILE& file, uint16_t group, uint16_t element);
    // The Contour Data text of one object, with the given decimals; false for a point that is not
    // a number.
    [[nodiscard]] bool ContourData(OBJ_OBJECT& object, DCM_STRUCT* image, int decimals,
                                   std::string& text) const;
    [[nodiscard]] bool DrawContour(DCM_SEQUENCE& contours, int c, DCM_STRUCT* image, const std::string& name,
                                   const unsigned char colour[3]);

    // The UTF-8 text of a text value of the file (see DecodeText), with the set's own decoders.
    std::string Utf8(const char* value, const std::string& characterSet, const char* vr);

    std::unique_ptr<DCM_SEQUENCE> rootSequence;
    // The decoders of the set's texts: each character set it declares is opened once.
    std::unique_ptr<quordcmtk::DataSetDecoders> decoders;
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
    // Writing: the Specific Character Set declared, and whether the UTF-8 texts are written as
    // Latin-1 bytes (every text fits ISO_IR 100) or as they are (ISO_IR 192).
    std::string characterSet = "ISO_IR 100";
    bool latin1Texts = false;
};

// The contour data text as points (x, y, z triples, mm): exactly `points` complete triples are
// taken; an incomplete last triple is dropped. False, with the conversion error's text in error,
// for a number that does not convert or any character after the last point taken.
[[nodiscard]] bool Dcm_ParseContourData(const char* text, long points, std::vector<float>& xyz,
                                        std::string& error);
// ROI Display Color "r\g\b": each component a decimal integer (255 for a text that is no number),
// its low 8 bits kept.
void Dcm_ParseRoiColour(const char* text, unsigned char rgb[3]);
