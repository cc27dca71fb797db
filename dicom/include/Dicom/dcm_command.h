// The toolkit bridge: the image model's way to the toolkit wrapper QuorDcmtk. It tells whether a
// file is DICOM, reads single values, fetches in one call the values of every tag that "dcmtk.dic"
// lists for a modality and serves them by tag text to the header readers; it also dumps files,
// converts and removes files, runs console commands and holds the XML document the DICOMDIR loader
// walks. Callers create one object per task.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace pugi {
class xml_document;
}
namespace quordcmtk {
struct Tag;
}
class TDCM_Dos;
class Dcm_DICOMDIR;

// What a DICOMDIR's creation made of one entry below its folder.
struct DCM_DicomdirFile {
    std::string path;    // the folder joined with its path below it
    std::string fileId;  // the Referenced File ID naming it ('/' between components); empty: not referenced
    std::string reason;  // why it is not referenced
    std::string sameAs;  // the file referenced in its place, when it repeats that file's SOP Instance UID
    std::string patientId, patientName;  // of a referenced file, which its patient record is keyed on
};

class DCM_COMMAND {
  public:
    DCM_COMMAND();
    ~DCM_COMMAND();
    DCM_COMMAND(const DCM_COMMAND&) = delete;
    DCM_COMMAND& operator=(const DCM_COMMAND&) = delete;

    // Wrapper entries 1 and 26.
    bool DCMTKIsDICOM(const std::string& path) const;
    bool DCMTKIsDICOMRT(const std::string& path) const;

    // One value read from the file, the tag written "GGGG,EEEE"; "0" when it cannot be read.
    // Uses no state, so callers without a bridge object call it as DCM_COMMAND::GetOneValue.
    static std::string GetOneValue(const std::string& tag, const char* path);
    // Description of the pixel data; "0" when the file has none.
    static std::string GetPixelData(const char* path);
    // Value of the meta-header element (0002,element); "" when it cannot be read.
    static std::string GetMetaInfo(const std::string& path, int element);

    // Appends to the tag list the tags of "dcmtk.dic" (program folder) whose class is "GE" or the
    // prefix ("00": every line). False when the dictionary cannot be read, so that the image
    // loader fails instead of loading an image with an empty header.
    [[nodiscard]] bool InitTag(const char* prefix);
    // Fetches the values of every tag of the tag list in one wrapper call and appends "tag;value"
    // lines to the result list. False when the wrapper call fails (nothing appended).
    [[nodiscard]] bool AddValuesFile(const char* path);
    // For a file that keeps its geometry and rescale in functional groups (an enhanced multi-frame
    // image) instead of at the top level: the first frame's values (the frame a loaded image shows)
    // of pixel spacing, slice thickness, position, orientation and, when every frame shares it, the
    // rescale (one pair maps all frames), for those of them the top level lacks. Nothing for a file
    // without functional groups.
    void AddFrameValuesFile(const char* path);
    // The value fetched for the tag: the first line of that tag wins; a value holding ';' reads up
    // to it; "0" for an empty tag text, "0", an absent tag or an empty value. Tags compare exactly
    // (upper-case hexadecimal as the header readers write them).
    std::string GetValue(const std::string& tag) const;
    // Whether the file holds a value for the tag (a present element that is not empty): tells a
    // real "0" from the "0" that GetValue answers for a missing tag.
    bool HasValue(const std::string& tag) const;
    // Values of the whole tag list for the first count files: one list of "tag;value" lines per
    // file. Null when the wrapper call fails. The tag list is consumed (left empty).
    [[nodiscard]] std::unique_ptr<std::vector<std::vector<std::string>>> GetValueOfManyFiles(
        const std::vector<std::string>& files, int count);

    // Parses an XML file into the XML document; false when it cannot be read or parsed.
    [[nodiscard]] bool LoadXmlFile(const std::string& fileName);
    const pugi::xml_document* GetXmlDocument() const { return xmlDocument_.get(); }

    void SetDCM_FileName(const std::string& name) { fileName_ = name; }
    std::string GetDCM_FileName() const { return fileName_; }
    // The string result, or "0" when it is empty or "0".
    std::string GetStringResult() const;
    // Lines captured from the last console command (DCMTKDumpInList).
    std::vector<std::string>* GetListResult() { return consoleOutput_.get(); }
    // Replaces the result list; the object owns the new one.
    void setResult(std::unique_ptr<std::vector<std::string>> list);
    const std::vector<std::string>& GetTagList() const { return tags_; }
    // The result lines ("tag;value"), those of fetched values written out on first request.
    const std::vector<std::string>& GetResultList() const;

    // A text dump of the file: transfer syntax, meta header, data set (the tags of "dcmtk.dic")
    // and the pixel-data line. Null when the dictionary cannot be read.
    std::unique_ptr<std::vector<std::string>> DumpImage(const char* path);
    // Converts every file of the source folder into the target folder (wrapper's "convertFile").
    void DCMTKConvDICOM(const std::string& sourceFolder, const std::string& targetFolder);
    // Deletes the files of the folder that match the mask.
    void DCMTKRemoveFiles(const std::string& folder, const std::string& mask);
    // Runs a console command and keeps its output in the console-output list.
    void DCMTKDumpInList(const std::string& commandLine);
    // Runs a console command and discards its output.
    void ExecuteCommande(const std::string& commandLine);
    // The text with every c replaced by '.'.
    static std::string ReplaceChar(const std::string& text, char c);

    // --- DICOMDIR creation and loading: defined by the DICOMDIR unit (dcm_dicomdir.cpp) ---
    // Writes folder + "/DICOMDIR" behind a progress window; true when it was written. Files whose
    // names are no DICOM File-ID are indexed through conformant links beside it. DICOM files that
    // cannot be indexed are left out: one warning message names them with the reason, and leftOut
    // (when given) receives the same "path: reason" lines.
    [[nodiscard]] bool DCMTKCreateDICOMDIR(const std::string& folder,
                                           std::vector<std::string>* leftOut = nullptr);
    // The same creation for a caller that made the folder's files (a medium's copies) and reports
    // on them itself: no warning is shown; files receives what became of every entry below the
    // folder but its folders and the DICOMDIR, in path order (a file whose name is no File-ID is
    // referenced through a link of its own); false with why saying what failed ("there is no DICOM
    // file to index", "none of the DICOM files can be indexed"...).
    [[nodiscard]] bool DCMTKCreateDICOMDIR(const std::string& folder, std::vector<DCM_DicomdirFile>& files,
                                           std::string& why);
    // Copies a DICOM file to target for a DICOMDIR's folder, whose files must have a meta header: a
    // file that has one byte for byte, a bare data set with one (its data set unchanged), anything
    // else byte for byte for the creation to weigh. Written through a temporary name; "" on success,
    // else why not.
    static std::string CopyForDICOMDIR(const std::string& source, const std::string& target);
    // The Referenced File IDs of the DICOMDIR's records ('/' between components), in record order.
    // False when the toolkit cannot read the file as a DICOMDIR, with why saying so ("it is not a
    // DICOM file"...); no message is shown.
    [[nodiscard]] static bool DCMTKReferencedFiles(const std::string& dicomdirPath,
                                                   std::vector<std::string>& fileIds, std::string& why);
    [[nodiscard]] std::unique_ptr<Dcm_DICOMDIR> DCMTKLoadDICOMDIR(const std::string& dicomdirPath,
                                                                  std::string xmlFolder);
    // --- end of the DICOMDIR section ---

    // File name under which the entries bound by name are looked up (tests point it elsewhere to
    // check that a missing library skips the step); "" restores the wrapper's own name.
    static void SetToolkitLibraryName(const std::string& name);
    static std::string GetToolkitLibraryName();
    // Path of "dcmtk.dic": the program folder's copy.
    static std::string DictionaryPath();

  private:
    void IndexResultLine(const std::string& line);

    std::unique_ptr<std::vector<std::string>> consoleOutput_;
    std::string stringResult_;
    std::unique_ptr<TDCM_Dos> console_;
    std::string fileName_;
    std::unique_ptr<pugi::xml_document> xmlDocument_;
    mutable std::unique_ptr<std::vector<std::string>> results_;
    // Fetched (tag, value) pairs that belong at the end of the result list: they become lines only
    // when the list is asked for, the lookup takes the values as they are.
    mutable std::vector<std::pair<std::string, std::string>> pending_;
    // Tag text -> value of the first line holding a value for it: GetValue's lookup.
    std::unordered_map<std::string, std::string> index_;
    std::vector<std::string> tags_;
    // The group and element of each tag text, as the dictionary parsed them.
    std::vector<quordcmtk::Tag> tagNumbers_;
    std::string dictionaryFileName_ = "dcmtk.dic";
    const std::vector<std::string> empty_;
};
