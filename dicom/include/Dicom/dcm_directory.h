// The browser model: the in-memory tree behind the study browser. A searched folder
// (DCM_Directory) holds its patients, each patient its studies, each study its series and each
// series the records of its image files (DCM_File); DCM_Filters carries the search criteria of a
// folder scan. The tree is built by the folder scan (SearchAndSortDicomFiles) or read from a
// browser history file (LoadFromFile) and written back to one (SaveToFile).
//
// Conventions: every list owns its entries (destroying a node destroys its subtree); studies,
// series and file records keep a plain, borrowing pointer to the node that holds them. Texts are
// UTF-8 and match only when equal byte for byte. Dates of the tree are DD/MM/YYYY joined with
// Std_DateSeparator ("//" for a date the image does not hold); times are the header's texts;
// positions are the image position (patient) in mm as floats. The sorts use Std_StableSort: equal
// entries keep their order. No operation of the tree itself shows a message; the scan and the
// history reader say where they do.
#pragma once

#include <Dicom/dcm_header.h>
#include <Standard/std_datetime_value.h>

#include <memory>
#include <string>
#include <vector>

class DCM_Patient;
class DCM_Study;
class DCM_Series;
class DCM_File;
class DCM_Filters;

// Kinds of series (SeriesType of series and file records).
enum : int {
    kDcmOrdinarySeries = 0,   // one series per series UID and folder
    kDcmDiffusionSeries = 1,  // ... and b-value (diffusion-weighted MR)
    kDcmDynamicSeries = 2,    // ... and temporal position (dynamic MR)
};

class DCM_Directory {
  public:
    DCM_Directory();
    ~DCM_Directory();
    DCM_Directory(const DCM_Directory&) = delete;
    DCM_Directory& operator=(const DCM_Directory&) = delete;

    std::string Path;  // the folder the scan searches
    std::vector<std::unique_ptr<DCM_Patient>> Patients;
    int SortMethod = 1;         // 0 descending image position, else ascending
    bool ShowProgress = false;  // the scan shows a progress window
    int Tag = -1;
    std::string FileMask = "*";  // pattern of the folder listing

    // First patient with that ID / name; null for an empty key.
    DCM_Patient* FindPatientByID(const std::string& id) const;
    DCM_Patient* FindPatientByName(const std::string& name) const;
    // The first node carrying the tag, the directory itself first, then depth first in list order;
    // kind: 1 directory, 2 patient, 3 study, 4 series, 5 file record, 0 none (null returned).
    void* FindElementByTag(int tag, int& kind);
    // Some series holds a record of exactly that path.
    bool FileAlreadyExists(const std::string& path) const;
    // Destroys every patient; Path, SortMethod, ShowProgress, Tag and FileMask stay. True.
    bool ClearAll();
    // Stores method in SortMethod; sorts the series (SortSeries), dates (SortDates) and types
    // (AdjustSeriesTypes) of every study and the records of every series (Sort (method)). False
    // without patients, or when a patient without study, a study without series or a series
    // without records (or a null entry) was met; everything else is sorted anyway.
    bool SortSeries(int method);
    // Re-sorts the records of every series with its own SortMethod; the same result rule.
    bool SortSeries();

    // The folder scan. Lists the files below Path matching FileMask; the paths that differ
    // between the listing and known (compared exactly, case-sensitively) are read: each path that
    // still names a DICOM file passing the filter (null: none) becomes a record filed under its
    // patient, study and series; then the tree is sorted with SortMethod. known is left sorted.
    // False when Path is no folder (outputs untouched), when it cannot be listed (after the "Error"
    // message "The directory <Path> cannot be read: <reason>") or when paths changed but the folder
    // lists no file. With nothing changed: the information message "No new file to display", nothingNew
    // true and the tree untouched, true. found receives the number of listed paths. A path the tree
    // holds already is never read again. Otherwise, at the end, one information message names the
    // sub-folders that cannot be listed, the files that cannot be opened, the DICOM files whose
    // header cannot be read, and what the readers said of the files they read (each line naming
    // its file; past 20 lines the rest is counted).
    [[nodiscard]] bool SearchAndSortDicomFiles(std::vector<std::string>* known, bool& nothingNew, int& found,
                                               DCM_Filters* filter);

    // The history file: an XML document of the whole tree (every node, visible or not), written
    // under a temporary name and renamed over path. False, nothing written, without patients or
    // when the file cannot be written (after an "Error" message).
    [[nodiscard]] bool SaveToFile(const std::string& path) const;
    // Reads a history file into this new, empty directory: Path (replaced before the folder test),
    // SortMethod when given, and the patients read completely before any fault. False without a
    // message for a missing file or one without any element; false after an "Error" message for a
    // document that does not parse, a missing attribute, a folder that does not exist, or a count,
    // sort method or temporal value that is not an integer ("Conversion error" for
    // "PatientNumber"). Never throws.
    [[nodiscard]] bool LoadFromFile(const std::string& path);

  private:
    // The walk of both SortSeries: with a method, studies are sorted and typed and every series
    // takes the method; without, every series is sorted with its own.
    bool SortTree(const int* method);
};

class DCM_Patient {
  public:
    DCM_Patient() = default;
    ~DCM_Patient() = default;
    DCM_Patient(const DCM_Patient&) = delete;
    DCM_Patient& operator=(const DCM_Patient&) = delete;

    bool Visible = true;
    std::string PatientName;
    std::string PatientID;
    std::string PatientBirthdate;
    std::string PatientSex;
    std::vector<std::unique_ptr<DCM_Study>> Studies;
    int Tag = -1;

    bool getVisible() const { return Visible; }
    void setVisible(bool visible) { Visible = visible; }
    // First study of that UID (an empty UID is searched like any other).
    DCM_Study* FindStudyByID(const std::string& uid) const;
};

class DCM_Study {
  public:
    DCM_Study() = default;
    ~DCM_Study();
    DCM_Study(const DCM_Study&) = delete;
    DCM_Study& operator=(const DCM_Study&) = delete;

    bool Visible = true;
    std::string PatientID;  // copy of the patient's ID when the study was made
    DCM_Patient* ParentPatient = nullptr;
    std::string StudyInstanceUID;
    std::string StudyDate;
    std::string StudyTime;
    std::string StudyDescription;
    std::vector<std::unique_ptr<DCM_Series>> SeriesList;
    int Tag = -1;

    bool getVisible() const { return Visible; }
    void setVisible(bool visible) { Visible = visible; }
    DCM_Series* FindSeriesByID(const std::string& uid) const;
    DCM_Series* FindSeriesByPathAndID(const std::string& uid, const std::string& folder) const;
    // The type 1 series of that UID and folder whose b-value is within 0.001 of bValue; else the
    // last ordinary series of that UID and folder; else null. Type 2 series never match.
    DCM_Series* FindDiffusionMRSeries(const std::string& uid, const std::string& folder, double bValue) const;
    // The type 2 series of that UID, folder and temporal position.
    DCM_Series* FindT1DynSeries(const std::string& uid, const std::string& folder,
                                int temporalPosition) const;
    // A type 1 or 2 series whose UID no other series of the study has becomes type 0. True.
    bool AdjustSeriesTypes();
    // Orders the series by UID (ASCII case ignored), then ordinary and dynamic pieces before the
    // diffusion pieces (by b-value), dynamic pieces by temporal position. False, nothing done,
    // with fewer than two series.
    bool SortSeries();
    // Newest series date first (year, month, day read from DD/MM/YYYY; a series without date
    // reads as year 0 and goes last). False, nothing done, with fewer than two series.
    bool SortDates();
};

class DCM_Series {
  public:
    DCM_Series() = default;
    ~DCM_Series();
    DCM_Series(const DCM_Series&) = delete;
    DCM_Series& operator=(const DCM_Series&) = delete;

    bool Visible = true;
    std::string StudyInstanceUID;  // copy of the study's UID when the series was made
    DCM_Study* ParentStudy = nullptr;
    std::string SeriesDescription;
    std::string SeriesInstanceUID;
    std::string SeriesDate;
    std::string SeriesTime;
    std::string ProtocolName;
    std::string Modality;
    int SeriesType = kDcmOrdinarySeries;
    double DWI_b_value = 0.0;
    int TemporalPositionIdentifier = 1;
    int NumberOfTemporalPositions = 1;
    std::string FolderPath;  // folder of the files, with its trailing '/'
    std::vector<std::unique_ptr<DCM_File>> Files;
    int SortMethod = 0;  // 0 descending image position, else ascending
    int Tag = -1;

    bool getVisible() const { return Visible; }
    void setVisible(bool visible) { Visible = visible; }
    DCM_File* FindDicomFileByID(const std::string& uid) const;
    DCM_File* FindDicomFileByFileName(const std::string& path) const;
    // The file paths in record order, DICOMDIR files left out (Dcm_IsNotDICOMDIR); null for a
    // series without records, possibly an empty list otherwise.
    std::unique_ptr<std::vector<std::string>> GetImageFilePaths() const;
    // Orders the records along the axis on which each pair lies furthest apart (x before y before z
    // on ties). False for an empty series.
    bool SortAscendingPosition();
    bool SortDescendingPosition();
    // Stores method and sorts descending for 0, ascending otherwise. False for an empty series.
    bool Sort(int method);
    // Takes the record out of Files and hands it to the caller; null when the series does not
    // hold it.
    std::unique_ptr<DCM_File> DeleteDicomFile(DCM_File* file);
};

class DCM_File {
  public:
    DCM_File() = default;
    ~DCM_File() { ParentSeries = nullptr; }
    DCM_File(const DCM_File&) = delete;
    DCM_File& operator=(const DCM_File&) = delete;

    std::string FileName;
    std::string SOPInstanceUID;
    float XPosition = 0.0f;
    float YPosition = 0.0f;
    float ZPosition = 0.0f;
    std::string PatientName;
    std::string PatientID;
    std::string PatientBirthdate;
    std::string PatientSex;
    std::string StudyInstanceUID;
    std::string StudyDate;
    std::string StudyTime;
    std::string StudyDescription;
    int DicomSeriesNumber = 0;
    std::string SeriesInstanceUID;
    std::string SeriesDate;
    std::string SeriesTime;
    std::string SeriesDescription;
    std::string ProtocolName;
    std::string Modality;
    int SeriesType = kDcmOrdinarySeries;
    DCM_Series* ParentSeries = nullptr;
    int Tag = -1;
    double DWI_b_value = 0.0;
    int TemporalPositionIdentifier = 1;
    int NumberOfTemporalPositions = 1;

    // Reads the header of FileName (no pixels) and, when it is a DICOM file that passes
    // the filter (null: none), fills the record. A DICOMDIR (a file of the media storage directory
    // class, whatever its name) is not an image: false. False otherwise; a missing file also shows
    // "Error, file: <path> not found!".
    [[nodiscard]] bool GetDicomFileInformation(DCM_Filters* filter);
    // GetDicomFileInformation for a caller that has just found the file: nothing is shown when it
    // has gone since (the record is then not filled). With refusal given, a file that cannot be
    // opened or a DICOM file whose header cannot be read leaves there the line that names it and
    // says why ("\"<path>\" is not opened: <reason>."); it is emptied otherwise (a file read, left
    // out by the filter, a directory file, a file that is no DICOM file).
    [[nodiscard]] bool ReadDicomFileInformation(DCM_Filters* filter, std::string* refusal = nullptr);
    // Text test (SearchType 0 patient name, 1 patient ID: contains SearchText, case-sensitive;
    // an empty text or another type passes), modality test (the code in the filter's list, case
    // ignored; an empty list rejects every file), date test (FromDate <= study date <= ToDate; a
    // missing or malformed study date fails it).
    static bool checkFilter(const DCM_HEADER& header, const DCM_Filters* filter);
};

class DCM_Filters {
  public:
    DCM_Filters(const std::vector<std::string>* modalities, TDateTime fromDate, TDateTime toDate,
                int searchType, std::string searchText);

    const std::vector<std::string>* getModality() const { return &ModalityList; }
    TDateTime getFromDate() const { return FromDate; }
    TDateTime getToDate() const { return ToDate; }
    int getSearchType() const { return SearchType; }
    std::string getSearchTypeDescription() const { return SearchText; }
    // The bounds that set no limit: a FromDate at or before kNoLowerDate, a ToDate at or after
    // kNoUpperDate.
    static constexpr TDateTime kNoLowerDate = 0.0;
    static constexpr TDateTime kNoUpperDate = 1.0e9;
    // The date test of the scan and of the browser's filter pass: the tree date DD/MM/YYYY is a
    // real date with FromDate <= date <= ToDate. A study without a real date ("//", a malformed
    // text) passes when neither bound sets a limit, and fails when one does.
    bool IsStudyDateWithin(const std::string& date) const;

  private:
    std::vector<std::string> ModalityList;
    TDateTime FromDate;
    TDateTime ToDate;
    int SearchType;
    std::string SearchText;
};
