// The workstation's main window: a ribbon (a tab bar of tool bars) over a tools panel, the 2D
// viewer with its navigation bar and the information panel (patient, study, series and the tag
// grid). It opens DICOM files, series chosen in the study browser, RT structure sets and session
// files, volume files and whole folders, walks through the opened images and lists their tags.
//
// Ownership: the images on screen belong to the window. Outside a fusion they are kept in
// ShownOwned and ShownImages lists them; during a fusion ShownImages only borrows the two images on
// screen from the fusion's two series (Fusion), which own theirs. Every image is deleted exactly once:
// before each new opening, on "Close File" and when the window closes.
//
// Captions come from the settings file (the section named by the language code); every caption
// read has the designed text as its own default, so a missing key never takes another key's text.
#pragma once

#include <Kestrano/kesforms.h>
#include <Kestrano/kestools.h>
#include <Kestrano/kestransparency.h>

#include <QMainWindow>
#include <QStringList>
#include <QTabWidget>
#include <QToolBar>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct DCM_HEADER;
class DCM_STRUCT;
class QAction;
class QComboBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QToolButton;
class TLut;
class TNavigator3D;
class TSQLiteGrid;
class TSQLiteQuery;
class TViewer2D;
class TViewer2DToolbar;
class VOL_STRUCT;

// The ribbon: one tab per page, a tool bar per group; its caption is shown in the corner.
class TRibbon : public QTabWidget {
    Q_OBJECT
  public:
    explicit TRibbon(QWidget* owner = nullptr);
    void SetCaption(const QString& caption);
    QString GetCaption() const;

  private:
    QLabel* captionLabel;
};

// One group of a ribbon page: its commands in a row, and under them, centred on the group and
// set apart by a line, its caption.
class TRibbonGroup : public QWidget {
    Q_OBJECT
  public:
    TRibbonGroup(const QString& name, const QString& caption, QWidget* owner);
    // The row of commands: actions and widgets are added to it.
    QToolBar* Commands() const { return commands; }
    void SetCaption(const QString& caption);
    QString GetCaption() const { return windowTitle(); }
    QLabel* CaptionLabel() const { return captionLabel; }

  private:
    QToolBar* commands;
    QLabel* captionLabel;
};

class TfrmViewer : public QMainWindow {
    Q_OBJECT
  public:
    explicit TfrmViewer(QWidget* owner = nullptr);
    ~TfrmViewer() override;

    // --- state ---
    std::unique_ptr<std::vector<DCM_STRUCT*>> ShownImages;  // what the track bar walks; null at start
    TImageList ShownOwned;                                  // the images ShownImages owns (not in fusion)
    std::unique_ptr<TImageList> ResizedImages;
    // The fusion of two series: both series, the pair on screen, the LUT chooser, FusionActive.
    TFusion Fusion;
    DCM_HEADER* CurrentHeader = nullptr;
    DCM_STRUCT* CurrentImage = nullptr;
    std::unique_ptr<VOL_STRUCT> RawVolume;  // the raw import whose slices are shown
    QString WorkingDirectory;
    QString CurrentFolder;
    std::string Last3DVFolder;
    int FolderFileCount = 0;
    double Transparency = 0;
    bool ImageAccepted = false;
    bool OpenedFromRT = false;
    // The information panel describes an image (DisplayInformation filled it): navigating keeps
    // it on the image shown.
    bool InformationShown = false;
    std::string SqlSelect, SqlWhere, SqlOrder;
    QString Language;
    QString ConfigFile;
    QString DatabasePath;

    // --- controls (objectName = the field's name) ---
    TRibbon* Ribbon1;
    QWidget *rb2D, *rb3D, *rbOptions;
    std::map<QString, TRibbonGroup*> Groups;  // by name: grOpen, grCloseFile, ...
    QToolButton *ddOpen, *ddImport, *ddSaveAs, *ddZoom;
    QToolButton *btnBeggining, *btnPrev, *btnFollowing, *btnEnd;
    QComboBox* numberDiapo;
    TPanel *pToolsPanel, *pViewerPanel, *pInformationsPanel;
    QLabel *lbPlan2, *lbPlan;
    TViewer2DToolbar* Viewer2DToolbar1;  // zoom, colour table and window of the viewer
    QToolButton *btnRuller, *btnTransparency;
    TViewer2D* Viewer2D1;
    QSlider* tbNavigation;
    QGroupBox* BoxInformations;
    QTabWidget* PageControlInformation;
    QWidget *InformationPatient, *InformationStudy, *Serie, *All;
    std::map<QString, QLabel*> InfoLabels;  // caption and value labels by name
    TSQLiteGrid* SGList;
    TSQLiteQuery* sqlQueryDicomTagDic;
    QComboBox* cbGroup;
    QLineEdit* edSearchTag;
    QPushButton *btnResetSearch, *btnSearch;
    // The three-plane navigator of the "3D Viewer" page: it shows only while the panels are hidden
    // and never receives images from this window.
    TNavigator3D* Navigator3D1;

    // The action of that name (OpenFile, CloseFile, ...); null when there is none.
    QAction* Action(const QString& name) const;

    // --- how the dialogs are answered (tests put doubles here; the program keeps the defaults) ---
    // Runs a file dialog; false when cancelled. The default shows it modally.
    std::function<bool(QFileDialog& dialog)> RunFileDialog;
    // Asks for a folder starting at start; empty when cancelled.
    std::function<QString(const QString& start)> ChooseDirectory;
    // Runs the study browser: true with the folder and the first chosen series' images.
    std::function<bool(QString& folder, std::unique_ptr<TImageList>& images)> ChooseSeries;
    // Reads the images of an RT structure set or session file (null when none).
    std::function<std::unique_ptr<TImageList>(const std::string& path)> LoadSession;
    // One study browser run of "Merge 2 Series" (null when cancelled); empty: the browser.
    std::function<std::unique_ptr<TImageList>()> ChooseFusionSeries;
    // Runs on the fusion's LUT pop-up before its modal loop; empty: the user chooses.
    std::function<void(TPopupLutInfo&, TLut&)> OnFusionLutShown;
    // Asks for the raw file of "Import Raw" ("" when cancelled); empty: the file dialog.
    std::function<QString()> ChooseRawFile;
    // Asks for the folder of "Save As" ("" when cancelled); empty: the folder dialog.
    std::function<QString(const QString& start)> ChooseExportFolder;
    // The help page F1 opens.
    QString HelpFile;

    // --- start-up and main window ---
    void LoadLanguage();
    void EnableControls(bool enabled);
    void DisplayInformation(bool show, bool loadTags);
    void LoadTagGrid(bool show);
    void SearchTagGrid();
    // 0.4 x the form's width, truncated.
    static int InformationPanelWidth(int formWidth);
    void FormCreate();
    void FormResize();
    void Ribbon1TabChange(int newIndex);
    void FormClose();

    // --- openings ---
    void OpenFileExecute();
    void OpenSerieExecute();
    void OpenDicomRTExecute();
    void Open3DVExecute();
    void OpenDirectoryExecute();
    void CloseFileExecute();
    // Opens these files as "Open File" does after its dialog.
    void OpenFiles(const QStringList& files);
    // Opens this volume file as "3DV" does after its dialog.
    void Open3DVFile(const QString& file);
    // Opens this RT structure set or session as "Open Dicom-RT" does after its dialog; a file
    // that gives no image leaves the window (OpenedFromRT included) as it was.
    void OpenDicomRTFile(const QString& file);
    // Opens this folder as "Open Directory" does after its dialog.
    void OpenDirectory(const QString& folder);

    // --- navigation, information, measurement ---
    void TrackBarNavgationExecute();
    void btnBegginingClick();
    void btnPrevClick();
    void btnFollowingClick();
    void btnEndClick();
    void numberDiapoChange(int index);
    void ChangeImage();
    void AlignExecute();
    void MeasureExecute();
    void StopMeasureExecute();
    // The segment "Measure" starts on an image of columns x rows: 30 pixels each side of the centre.
    static void MeasureSegment(int columns, int rows, int& x1, int& y1, int& x2, int& y2);

    // --- tag grid ---
    void btnSearchClick();
    void cbGroupChange();
    void edSearchTagChange();
    void btnResetSearchClick();

    // --- actions of the other dialogs (their own windows) ---
    // The window's values the dialogs are given.
    KesDialogContext DialogContext() const;
    void ModifyTagsExecute();
    void AnonymisationExecute();
    void SearchTagsExecute();
    void AboutExecute();
    void ContactExecute();
    void OpenRawExecute();
    void FusionSeriesExecute();
    void Action1Execute();
    void ImageResizingExecute();
    void SaveResizingExecute();
    void SaveAsJPGExecute();
    void SaveAsBMPExecute();
    void SaveAsPNGExecute();
    void SettingsExecute();
    void HelpExecute();
    void Activate3DExecute() {}
    void cbFilterChange() {}

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void BuildRibbon();
    void BuildPanels();
    QAction* MakeAction(const QString& name, const QString& caption, const QString& category,
                        const QString& hint = QString());
    void SetActionCaption(QAction* action, const QString& caption);
    void EmptyWindow();
    void ShowLoadedSet();
    void TakeImages(std::unique_ptr<TImageList> images);
    void ResetNavigatorViews();
    void ReleaseImages();
    void FillNumberCombo(int count);
    void SetNavigationPosition(int position);
    void SaveImageAs(short format);
    void RunTagQuery(bool fromSearch);
    // The grid lists rows and the image has a DICOM file to read their values from (an RT object's
    // only when not searching).
    bool TagValuesReadable(DCM_STRUCT* image, bool fromSearch) const;
    // Reads the grid's value column from the image's file (one read of the file for every row);
    // false, the values left as they were, when the file cannot be read.
    bool ReadTagValues(DCM_STRUCT* image);

    std::map<QString, QAction*> actions;
};
