// The main window's openings: DICOM files, a series from the study browser, an RT structure set
// or session, a volume file, a whole folder, and "Close File".
#include <Dicom/dcm_image_list.h>
#include <Dicom/dcm_struct.h>
#include <Kestrano/kesviewer.h>
#include <Panelwerk/navigator3d.h>
#include <Panelwerk/opendicomfiles.h>
#include <Panelwerk/viewer2d.h>
#include <Session/ses_load_images.h>
#include <Standard/std_files.h>
#include <Standard/std_log.h>
#include <Standard/std_regular_file.h>
#include <StdForms/std_dialogs.h>
#include <StdForms/std_held_messages.h>
#include <StdForms/std_wait_bar.h>
#include <Volume/vol_data.h>
#include <Volume/vol_struct.h>

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSlider>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace {

// An image "Open File" and "Open Directory" keep: read from a DICOM file, not an RT
// object, with pixels.
// A file without pixels to show (a DICOMDIR, a report: read as DICOM, but 0 x 0) is no image.
bool Accepted(const DCM_STRUCT& image) {
    return image.IsOk() && image.IsDicom() && !image.isDicomRT() && image.Data &&
           image.Data->GetNbOfCols() > 0 && image.Data->GetNbOfRows() > 0;
}

QString FolderOf(const QString& file) {
    return QFileInfo(file).absolutePath();
}

// The acquisition plane at the head of a volume file: 1, 2 or 3 for a file that can be shown.
bool VolumePlaneAccepted(const std::string& path) {
    FILE* file = Std_OpenRegularFile(path);
    if (!file) return false;
    unsigned char bytes[4];
    const bool read = std::fread(bytes, 1, 4, file) == 4;
    std::fclose(file);
    if (!read) return false;
    const int32_t plane =
        static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                             static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
    return plane >= 1 && plane <= 3;
}

// The images of a reader's list that can be shown: the study browser's and the session reader's
// lists may hold images whose load failed.
std::unique_ptr<TImageList> Showable(std::unique_ptr<TImageList> images) {
    auto kept = std::make_unique<TImageList>();
    if (!images) return kept;
    for (std::unique_ptr<DCM_STRUCT>& image : *images)
        if (image && image->IsOk() && image->Data) kept->push_back(std::move(image));
    return kept;
}

// Loads a file for "Open File" and "Open Directory". Those skip structure sets, whose reader
// reports what their references lack: what it says concerns contours these openings never show,
// and is not shown. Anything said of another file is; said tells whether something was.
std::unique_ptr<DCM_STRUCT> LoadFile(const std::string& path, bool& said) {
    StdHeldMessages messages(Std_GetDialogHandler());
    std::unique_ptr<DCM_STRUCT> image;
    {
        const StdScopedDialogHandler scope(&messages);
        image = std::make_unique<DCM_STRUCT>(path.c_str(), false, true);
    }
    said = !image->isDicomRT() && !messages.Messages().empty();
    if (said)
        Std_ReleaseHeldMessages(messages, false);  // its first line each, whole in the log
    else
        messages.Drop();
    return image;
}

// Why a DICOM file that loaded gives no image, as the line that names it; "" for an image, and for
// a file that is no DICOM file.
std::string NoImageLine(const DCM_STRUCT& image, const std::string& path) {
    if (!image.IsOk() || !image.IsDicom() || Accepted(image)) return "";
    const char* why = image.isDicomRT() ? "it is an RT structure set: open it with Dicom-RT"
                      : Dcm_IsDicomDirectory(path)
                          ? "it is a DICOM directory (DICOMDIR): it lists images and holds none"
                          : "it is a DICOM file without an image (no pixel data)";
    return "\"" + path + "\" is not opened: " + why + ".";
}

// Why a folder cannot be listed ("" when it can): a folder the user may not read is no folder
// without images.
std::string UnreadableFolder(const std::string& folder) {
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) return "";  // the listing says it is missing
    std::filesystem::directory_iterator listing(folder, error);
    return error ? error.message() : "";
}

}  // namespace

void TfrmViewer::ResetNavigatorViews() {
    for (TViewer2D* view : {Navigator3D1->GetViewerAxial(), Navigator3D1->GetViewerCoronal(),
                            Navigator3D1->GetViewerSagittal()}) {
        if (!view || !view->CurrentImage) continue;
        view->ResetImage();
        view->update();
    }
}

void TfrmViewer::FillNumberCombo(int count) {
    const QSignalBlocker block(numberDiapo);
    numberDiapo->clear();
    for (int i = 1; i <= count; ++i) numberDiapo->addItem(QString::number(i));
    numberDiapo->setCurrentIndex(count > 0 ? 0 : -1);
}

void TfrmViewer::EmptyWindow() {
    ReleaseImages();
    FillNumberCombo(0);
    Viewer2D1->update();
    EnableControls(false);
    DisplayInformation(false, true);
    ShownImages = std::make_unique<std::vector<DCM_STRUCT*>>();
    ResetNavigatorViews();
}

void TfrmViewer::TakeImages(std::unique_ptr<TImageList> images) {
    const std::unique_ptr<TImageList> kept = Showable(std::move(images));
    for (std::unique_ptr<DCM_STRUCT>& image : *kept) {
        ShownImages->push_back(image.get());
        ShownOwned.push_back(std::move(image));
    }
}

void TfrmViewer::ShowLoadedSet() {
    const int n = static_cast<int>(ShownImages->size());
    CurrentImage = ShownImages->front();
    CurrentHeader = CurrentImage->GetHeaderAddress();
    Viewer2D1->SetImage(CurrentImage);
    Viewer2D1->SetInterpolate(true);
    Viewer2D1->update();
    {
        const QSignalBlocker block(tbNavigation);
        tbNavigation->setMaximum(n - 1);
        tbNavigation->setValue(0);
    }
    FillNumberCombo(n);
    EnableControls(true);
    DisplayInformation(true, true);
}

void TfrmViewer::OpenFileExecute() {
    OpenedFromRT = false;
    ImageAccepted = false;
    QFileDialog odLoadImage(this, QString(), WorkingDirectory, "Fichiers DICOM (*.dcm);;Tout (*)");
    odLoadImage.setObjectName("odLoadImage");
    odLoadImage.setFileMode(QFileDialog::ExistingFiles);
    odLoadImage.setOption(QFileDialog::DontUseNativeDialog);
    if (!RunFileDialog(odLoadImage) || odLoadImage.selectedFiles().isEmpty()) return;
    OpenFiles(odLoadImage.selectedFiles());
}

void TfrmViewer::OpenFiles(const QStringList& files) {
    if (files.isEmpty()) return;
    CurrentFolder = FolderOf(files.front());
    EmptyWindow();
    ImageAccepted = false;
    std::unique_ptr<TSTD_WAIT_BAR> bar;
    if (files.size() >= 4) {
        bar = std::make_unique<TSTD_WAIT_BAR>();
        bar->SetTitle("Loading ...");
        bar->SetNbOfSteps(static_cast<int>(files.size()));
    }
    // Files the image model refuses without a word of its own are named with the reason; when
    // nothing opens, so is every DICOM file that gives no image. A file whose load said why it
    // failed is not named again.
    std::vector<std::pair<std::string, bool>> lines;  // the line, and whether it is a refusal
    bool said = false;
    for (const QString& file : files) {
        const std::string path = file.toStdString();
        bool saidOfFile = false;
        std::unique_ptr<DCM_STRUCT> image = LoadFile(path, saidOfFile);
        said = said || saidOfFile;
        if (!Accepted(*image)) {  // deleted at once
            if (const std::string line = image->GetRefusalLine(path); !line.empty())
                lines.emplace_back(line, true);
            else if (const std::string none = NoImageLine(*image, path); !none.empty() && !saidOfFile)
                lines.emplace_back(none, false);
            continue;
        }
        ShownImages->push_back(image.get());
        ShownOwned.push_back(std::move(image));
        numberDiapo->addItem(QString::number(ShownImages->size()));
        ImageAccepted = true;
        if (bar) bar->Step("Please wait ...");
    }
    bar.reset();
    // One line a file in the box (a refusal's first line), each refusal whole in its details.
    std::vector<std::string> shown;
    for (const auto& [line, refusal] : lines)
        if (refusal || !ImageAccepted) shown.push_back(line);
    Std_ShowMessageLines(shown, mtInformation, "Information");
    if (!ImageAccepted) {
        if (shown.empty() && !said)
            Std_MessageDialog("This is not a DICOM file", mtInformation, "Information");
        return;
    }
    ShowLoadedSet();
}

void TfrmViewer::OpenSerieExecute() {
    const bool wasFromRT = OpenedFromRT;
    OpenedFromRT = false;
    QString folder;
    std::unique_ptr<TImageList> images;
    if (ChooseSeries) {
        if (!ChooseSeries(folder, images)) return;
    } else {
        TOpenDicomFiles odfLoadSerie;
        odfLoadSerie.SetReturnType(TOpenDicomFiles::DcmStructList);
        if (!odfLoadSerie.Execute("", "")) return;
        folder = QString::fromStdString(odfLoadSerie.GetDirectory());
        images = odfLoadSerie.GetDicomStructList();
    }
    // A series that gives nothing to show leaves the window as it was.
    images = Showable(std::move(images));
    if (images->empty()) {
        OpenedFromRT = wasFromRT;
        return;
    }
    CurrentFolder = folder;
    EmptyWindow();
    TakeImages(std::move(images));
    ShowLoadedSet();
}

void TfrmViewer::OpenDicomRTExecute() {
    const bool wasFromRT = OpenedFromRT;
    OpenedFromRT = true;  // also when the dialog is cancelled
    QFileDialog OpenDialogSession(this, QString(), WorkingDirectory, "Dicom-RT  (*.dcm)");
    OpenDialogSession.setObjectName("OpenDialogSession");
    OpenDialogSession.setFileMode(QFileDialog::ExistingFile);
    OpenDialogSession.setDefaultSuffix("dcm");
    OpenDialogSession.setOption(QFileDialog::DontUseNativeDialog);
    if (!RunFileDialog(OpenDialogSession) || OpenDialogSession.selectedFiles().isEmpty()) return;
    OpenedFromRT = wasFromRT;  // from here on, set by a successful opening only
    OpenDicomRTFile(OpenDialogSession.selectedFiles().front());
}

void TfrmViewer::OpenDicomRTFile(const QString& file) {
    // The set is read before anything is emptied: a structure set whose images cannot be read
    // leaves the images on screen, with the reader's first message only.
    std::unique_ptr<TImageList> images;
    StdHeldMessages messages(Std_GetDialogHandler());
    {
        const StdScopedDialogHandler scope(&messages);
        images = Showable(LoadSession ? LoadSession(file.toStdString())
                                      : LoadImagesFromSession(file.toStdString()));
    }
    // Why nothing opened (its first line; whole in the details and the program's log).
    Std_ReleaseHeldMessages(messages, images->empty());
    if (images->empty()) return;
    OpenedFromRT = true;
    CurrentFolder = FolderOf(file);
    EmptyWindow();
    TakeImages(std::move(images));
    ShowLoadedSet();
}

void TfrmViewer::Open3DVExecute() {
    OpenedFromRT = false;
    if (Last3DVFolder.empty()) Last3DVFolder = WorkingDirectory.toStdString();
    QFileDialog od3DV(this, "Load MRI volume from 3DV file", QString::fromStdString(Last3DVFolder),
                      "Fichiers 3DV (*.3dv)");
    od3DV.setObjectName("od3DV");
    od3DV.setFileMode(QFileDialog::ExistingFile);
    od3DV.setOption(QFileDialog::DontUseNativeDialog);
    if (!RunFileDialog(od3DV) || od3DV.selectedFiles().isEmpty()) return;
    Open3DVFile(od3DV.selectedFiles().front());
}

void TfrmViewer::Open3DVFile(const QString& file) {
    OpenedFromRT = false;
    // A named pipe or a device chosen in the dialog is never opened; the images on screen stay.
    if (Kes_RefuseNotRegularFile(file)) return;
    Last3DVFolder = FolderOf(file).toStdString();
    CurrentFolder = FolderOf(file);
    EmptyWindow();
    Viewer2D1->ResetContext();
    Viewer2D1->update();
    auto bar = std::make_unique<TSTD_WAIT_BAR>();
    bar->SetTitle("Loading...");
    bar->Step(" ");
    auto volume = std::make_unique<VOL_STRUCT>();
    const std::string path = file.toStdString();
    // A file the volume reader refuses opens nothing: its slices would come from a half-read volume.
    // What the reader says of it is also logged.
    StdHeldMessages said(Std_GetDialogHandler());
    bool loaded = false;
    {
        const StdScopedDialogHandler scope(&said);
        loaded = volume->Load(path.c_str());
    }
    Std_ReleaseHeldMessages(said, false);
    bar->Step(" ");
    const bool accepted = loaded && VolumePlaneAccepted(path) && volume->data;
    bar->Step(" ");
    const int n = accepted ? volume->data->GetZSize() : 0;
    if (n <= 0) {
        bar.reset();
        ClearVolume(volume);
        return;
    }
    volume->SetModality(2);  // every volume file is taken as MR
    bar->SetNbOfSteps(n);
    for (int z = 0; z < n; ++z) {
        bar->Step(" ");
        std::unique_ptr<DCM_STRUCT> slice = volume->GetImageAtPosition(z);
        if (!slice) continue;
        CurrentImage = slice.get();
        CurrentImage->Build_Display();
        if (ShownImages->empty()) Viewer2D1->SetImage(CurrentImage);
        ShownImages->push_back(slice.get());
        ShownOwned.push_back(std::move(slice));
    }
    bar.reset();
    const int count = static_cast<int>(ShownImages->size());
    if (count == 0) {
        ClearVolume(volume);
        return;
    }
    {
        const QSignalBlocker block(tbNavigation);
        tbNavigation->setMaximum(count - 1);
        tbNavigation->setValue(0);
    }
    EnableControls(true);
    if (count == 1) numberDiapo->setEnabled(false);
    FillNumberCombo(count);
    Viewer2D1->SetInterpolate(true);
    Viewer2D1->update();
    ClearVolume(volume);
}

void TfrmViewer::OpenDirectoryExecute() {
    OpenedFromRT = false;
    const QString folder = ChooseDirectory(WorkingDirectory);
    if (folder.isEmpty()) return;
    WorkingDirectory = folder;
    OpenDirectory(folder);
}

void TfrmViewer::OpenDirectory(const QString& folder) {
    OpenedFromRT = false;
    CurrentFolder = folder;
    EmptyWindow();
    ImageAccepted = false;
    auto bar = std::make_unique<TSTD_WAIT_BAR>();
    bar->SetTitle("Loading...");
    bar->Step(" ");
    // The exclusion file is read once for the listing and every file's load.
    const Std_ExclusionScope exclusions;
    if (const std::string why = UnreadableFolder(folder.toStdString()); !why.empty()) {
        Std_MessageDialog("The folder " + folder.toStdString() + " cannot be read: " + why + ".", mtWarning,
                          "Warning");
        return;
    }
    // As in Open File: the DICOM files the image model refuses are named with the reason, in one
    // message, after what the folder holds that is no file to read (a named pipe, a socket...).
    std::vector<std::string> files, refused;
    FolderFileCount = Std_FindFilesInFolder(folder.toStdString(), "*", &files, false, &refused);
    if (FolderFileCount <= 0 || files.empty()) {
        if (refused.empty())
            Std_MessageDialog("There are no dicom file", mtInformation, "Information");
        else
            Std_ShowMessageLines(refused, mtInformation, "Information");
        return;
    }
    bar->Step(" ");
    bool said = false;
    for (const std::string& path : files) {
        bool saidOfFile = false;
        std::unique_ptr<DCM_STRUCT> image = LoadFile(path, saidOfFile);
        said = said || saidOfFile;
        if (!Accepted(*image)) {
            if (const std::string line = image->GetRefusalLine(path, true); !line.empty())
                refused.push_back(line);
            continue;
        }
        ShownImages->push_back(image.get());
        ShownOwned.push_back(std::move(image));
        bar->Step(" ");
        ImageAccepted = true;
    }
    bar.reset();
    Std_ShowMessageLines(refused, mtInformation, "Information");
    if (ImageAccepted) {
        ShowLoadedSet();
        Action("Activate3D")->setEnabled(true);
    } else if (refused.empty() && !said) {
        Std_MessageDialog("There are no dicom file", mtInformation, "Information");
    }
}

void TfrmViewer::CloseFileExecute() {
    ReleaseImages();
    ResetNavigatorViews();
    Viewer2D1->update();
    edSearchTag->clear();
    {
        const QSignalBlocker block(tbNavigation);
        tbNavigation->setValue(0);
    }
    {
        const QSignalBlocker block(numberDiapo);
        numberDiapo->setCurrentIndex(numberDiapo->count() > 0 ? 0 : -1);
    }
    EnableControls(false);
    DisplayInformation(false, true);
}
