// The series opener: runs the study browser modally and hands the chosen series to the caller,
// as lists of file paths or, already loaded, as lists of images.
#pragma once

#include <Dicom/dcm_struct.h>

#include <memory>
#include <string>
#include <vector>

// One chosen series, loaded: every file's image in the series' order, whether its load succeeded
// or not (the caller tests each one).
using TDicomImageList = std::vector<std::unique_ptr<DCM_STRUCT>>;

class TOpenDicomFiles {
  public:
    enum Type { StringList = 0, DcmStructList = 1 };

    TOpenDicomFiles() = default;
    TOpenDicomFiles(const TOpenDicomFiles&) = delete;
    TOpenDicomFiles& operator=(const TOpenDicomFiles&) = delete;

    Type ReturnType = StringList;

    // Runs the browser on folder (its history may replace it); an empty caption keeps the
    // browser's own. True when at least one series was chosen; a false run changes nothing.
    bool Execute(const std::string& folder, const std::string& caption);

    // The paths of the i-th chosen series (a copy); empty out of range.
    std::vector<std::string> GetDicomFilesList(int i = 0) const;
    // The loaded images of the i-th chosen series, handed over: null out of range, after a
    // StringList run, or once taken.
    [[nodiscard]] std::unique_ptr<TDicomImageList> GetDicomStructList(int i = 0);
    // Chosen series holding at least one path, and their paths in all.
    int GetNbFileList() const { return static_cast<int>(fileLists.size()); }
    int GetNbFiles() const { return nbFiles; }
    std::string GetDirectory() const { return directory; }
    void SetModalityWanted(const std::string& modality) { modalityWanted = modality; }
    void SetReturnType(Type type) { ReturnType = type; }
    bool GetMultipleSelect() const { return MultiSelect; }
    void SetMultipleSelect(bool multi) { MultiSelect = multi; }

  private:
    bool MultiSelect = false;
    // Only the series that hold paths: the image lists stay parallel to them.
    std::vector<std::vector<std::string>> fileLists;
    std::vector<std::unique_ptr<TDicomImageList>> imageLists;
    int nbFiles = 0;
    std::string directory;
    std::string modalityWanted;
};
