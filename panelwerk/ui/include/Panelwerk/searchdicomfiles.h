// The study browser: the modal "Open Study / Series" dialog. It scans a folder tree for DICOM
// files into the browsing model (DCM_Directory), shows it as a patient / study / study date /
// series / file tree, previews the image under the selection, checks the selected series'
// modality and transfer syntax against the reference database, and returns the file paths of the
// accepted series (GetSelectedSeries).
//
// Every control carries its name as objectName. Node levels are told apart by their icon index
// (kIconRole): 0 patient of another sex, 7 male, 8 female, 2 study, 6 study date, 1 series,
// 4 image file, 5 RT structure-set file (3 unused). The node's model object is at kNodeRole.
//
// The reference database is program folder + PATHS/DBASE_NAME of "QuorMain.INI", or
// "quorvel.sqlite" when the INI file or the key is missing. It is opened read-only; a database
// that cannot be opened makes every support check refuse.
#pragma once

#include <Dicom/dcm_directory.h>

#include <QDialog>
#include <memory>
#include <string>
#include <vector>

class DCM_STRUCT;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QPushButton;
class QRadioButton;
class QButtonGroup;
class QStatusBar;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TSQLiteQuery;
class TViewer2D;

class TDicomSearch : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kIconRole = Qt::UserRole + 1;
    static constexpr int kNodeRole = Qt::UserRole + 2;

    // caption "" gives "Open Study / Series". With multiSelect the tree lets the user select
    // several series of one study date (Ctrl, Shift).
    TDicomSearch(QWidget* owner, const std::string& folder, const std::string& caption, bool multiSelect);
    ~TDicomSearch() override;

    void SetModalityWanted(const std::string& modality) { modalityWanted = modality; }
    // Shows the dialog modally on the folder; true when at least one series was accepted.
    bool Run(const std::string& folder);
    // One list of file paths per accepted series, in the series' order; handed over.
    std::vector<std::vector<std::string>> GetSelectedSeries() { return std::move(acceptedSeries); }
    std::string GetDirectory() const { return folder; }
    // The model on screen (null once the dialog closed).
    DCM_Directory* GetModel() const { return model.get(); }
    // The reference database path chosen at construction.
    const std::string& GetDatabasePath() const { return databasePath; }
    // The icon of a node level, drawn here.
    static QIcon NodeIcon(int index);

    // Handlers, public so that a host may drive the dialog as its controls do.
    void BrowseButtonClick();
    void SearchButtonClick();
    void SortingRadioGroupClick();
    // History files and the DICOMDIR export ("Save as" pops up the choice of the two).
    void LoadSearchButtonClick();
    void SaveSearchButtonClick();
    void SaveHistoryFile();
    void btnExportDICOMDIRClick();
    void btnExpandAll_Click();
    void btnCollapseAll_Click();
    void ExploreFileLocationClick();
    void PreviewPanelResize();
    void UseFilterCheckBoxClick();
    void cbSelectionFiltersClick();
    void cbFromClick();
    void cbToClick();
    void dtFromDateChange();
    void dtToDateChange();
    void cbTitleFilterChange();
    void eCatchTextEnter();
    void btnAllModalityClick();
    void btnNoneModalityClick();
    void btnRefreshClick();
    void DicomTreeViewChange(QTreeWidgetItem* node);
    void LoadSeriesButtonClick();
    // Releases the model, the preview, the filter and the database connection (every way of
    // closing); the result, the folder and the chosen flag stay.
    void FormClose();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void done(int result) override;

  private:
    static QIcon DrawNodeIcon(int index);
    void BuildForm();
    void BuildTree();
    void ClearTree();
    bool PrepareFilter();
    void BuildFilter();
    void FilterPass();
    void EnableControls(QWidget* container, bool enabled);
    bool CheckTransferSyntax(const DCM_STRUCT& image, std::string& text);
    bool CheckModality(const std::string& modality, std::string& text);
    void ShowPatient(const std::string& name, const std::string& id, const std::string& sex,
                     const std::string& birthdate);
    void ShowStudy(const std::string& description, const std::string& uid, const std::string& date);
    void ShowSeries(const std::string& description, const std::string& protocol, const std::string& date,
                    const std::string& time);
    void ShowFile(const DCM_File& file);
    // Empties the description panel (and the transfer syntax): nothing selected shows nothing.
    void ClearDescription();
    // Loads the preview and runs both checks for a file node or the first file of a series;
    // true when the preview is shown.
    bool PreviewFile(const DCM_File& file, bool selectFile);
    void ForgetPreview();
    // The search history: the model's own XML file. A load that fails leaves an empty model.
    [[nodiscard]] bool LoadHistory(const std::string& path);
    [[nodiscard]] bool SaveHistory(const std::string& path);
    std::string HistoryPath() const;
    // Copies the visible images into folder/DICOMIMG (PA/ST/SE/IM folders) and indexes them. A
    // DICOMIMG there that is not a medium this export made (a file its DICOMDIR does not reference,
    // no DICOMDIR...) is replaced only when the user says so: on No, false with nothing written; one
    // that cannot be listed whole, never. What exports that did not finish left there is tidied first
    // (see TMediumWorkFolder); a progress window shows from the first look at the folder to the end.
    // The files the medium goes without (or that none could be indexed of) are said as every road
    // says its files (Std_ShowMessageGroups): a line each, the reasons whole in the details and the log.
    [[nodiscard]] bool ExportDicomDir(const std::string& folder);

    std::unique_ptr<DCM_Directory> model;
    DCM_Series* selectedSeries = nullptr;
    std::unique_ptr<DCM_STRUCT> previewImage;
    std::vector<std::vector<std::string>> acceptedSeries;
    std::vector<std::string> shownFiles;
    std::unique_ptr<DCM_Filters> filter;
    std::vector<std::string> modalityList;
    std::string explorePath;
    std::string modalityWanted;
    bool exploreSelectsFile = false;
    bool seriesChosen = false;
    std::string folder;
    int sortOrder = 1;
    bool multiSelect = false;
    bool closed = false;
    std::string databasePath;
    std::unique_ptr<TSQLiteQuery> DicomSearchQuery;

    // Controls (owned by the form).
    QLineEdit* FolderEdit = nullptr;
    QPushButton* BrowseButton = nullptr;
    QCheckBox* UseFilterCheckBox = nullptr;
    QComboBox* FilterComboBox = nullptr;
    QCheckBox* cbSelectionFilters = nullptr;
    QGroupBox* gbSelectionFilters = nullptr;
    QPushButton* SearchButton = nullptr;
    QPushButton* LoadSearchButton = nullptr;
    QPushButton* SaveSearchButton = nullptr;
    QMenu* PopupMenuSaveSearchingResult = nullptr;
    QAction* Save1 = nullptr;
    QAction* Save2 = nullptr;
    QTreeWidget* DicomTreeView = nullptr;
    QPushButton* btnCollapseAll = nullptr;
    QPushButton* btnExpandAll = nullptr;
    QGroupBox* SortingRadioGroup = nullptr;
    QButtonGroup* sortingButtons = nullptr;
    QWidget* PreviewPanel = nullptr;
    TViewer2D* PreviewViewer = nullptr;
    QGroupBox* gbDescription = nullptr;
    QPushButton* LoadSeriesButton = nullptr;
    QPushButton* CancelButton = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QMenu* mExploreFiles = nullptr;
    QAction* ExploreFileLocation = nullptr;
    QComboBox* cbTitleFilter = nullptr;
    QLineEdit* eCatchText = nullptr;
    QCheckBox* cbFrom = nullptr;
    QDateEdit* dtFromDate = nullptr;
    QCheckBox* cbTo = nullptr;
    QDateEdit* dtToDate = nullptr;
    std::vector<QCheckBox*> modalityBoxes;  // CR, CT, MR, NM, PT, US, XA, RT
    QPushButton* btnAllModality = nullptr;
    QPushButton* btnNoneModality = nullptr;
    QPushButton* btnRefresh = nullptr;
    QLabel* lblTransferSyntaxValue = nullptr;
    QLabel* lblPatientNameValue = nullptr;
    QLabel* lblPatientIDValue = nullptr;
    QLabel* lblPatientSexValue = nullptr;
    QLabel* lblPatientBirthdateValue = nullptr;
    QLabel* lblStudyIDValue = nullptr;
    QLabel* lblStudyDescriptionValue = nullptr;
    QLabel* lblStudyDateValue = nullptr;
    QLabel* lblSerieDescriptionValue = nullptr;
    QLabel* lblSerieProtocolnameValue = nullptr;
    QLabel* lblSerieDateValue = nullptr;
    QLabel* lblSerieTimeValue = nullptr;
};
