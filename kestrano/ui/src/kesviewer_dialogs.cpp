// The main window's actions that run the other dialogs: the tag editor, the anonymisation, the tag
// search, "About" and "Contact", the raw import, the fusion of two series and its transparency,
// resizing and its saving, the picture exports, the settings and the help page. Each hands the
// window's values to its unit's action and takes back what it changes in the window.
#include <Dicom/dcm_struct.h>
#include <Kestrano/kesabout.h>
#include <Kestrano/kesanonymization.h>
#include <Kestrano/kescontacts.h>
#include <Kestrano/kesimageresizing.h>
#include <Kestrano/keslisttagsimage.h>
#include <Kestrano/kesraw.h>
#include <Kestrano/kessearchfortag.h>
#include <Kestrano/kessettings.h>
#include <Kestrano/kesviewer.h>
#include <Panelwerk/viewer2d.h>
#include <Volume/vol_struct.h>

#include <QAction>
#include <QComboBox>
#include <QSignalBlocker>
#include <QSlider>

KesDialogContext TfrmViewer::DialogContext() const {
    return {WorkingDirectory.toStdString(), Language.toStdString(), ConfigFile.toStdString(),
            DatabasePath.toStdString()};
}

// ------------------------------------------------------------------------------ tag dialogs
void TfrmViewer::ModifyTagsExecute() {
    ::ModifyTagsExecute(this, Viewer2D1->CurrentImage, DialogContext(),
                        [this] { DisplayInformation(true, true); });
}

void TfrmViewer::AnonymisationExecute() {
    ::AnonymisationExecute(this, DialogContext());
}

void TfrmViewer::SearchTagsExecute() {
    ::SearchTagsExecute(this, DialogContext());
}

void TfrmViewer::AboutExecute() {
    ::AboutExecute(this, DialogContext());
}

void TfrmViewer::ContactExecute() {
    ::ContactExecute(this, DialogContext());
}

// ------------------------------------------------------------------------------- raw import
void TfrmViewer::OpenRawExecute() {
    OpenedFromRT = false;
    TOpenRawContext context;
    context.parent = this;
    context.Language = Language;
    context.ConfigFile = ConfigFile;
    context.WorkingDirectory = WorkingDirectory;
    context.viewer = Viewer2D1;
    context.chooseFile = ChooseRawFile;
    // Emptying the window releases the earlier import before the new volume is allocated.
    context.emptyWindow = [this] { EmptyWindow(); };
    TRawImport raw;
    if (!::OpenRawExecute(context, raw)) return;
    RawVolume = std::move(raw.RawVolume);
    CurrentFolder = raw.CurrentFolder;
    for (std::unique_ptr<DCM_STRUCT>& slice : raw.ShownImages) {
        if (!slice) continue;
        ShownImages->push_back(slice.get());
        ShownOwned.push_back(std::move(slice));
    }
    if (ShownImages->empty()) return;
    ShowLoadedSet();
}

// ----------------------------------------------------------------------------------- fusion
void TfrmViewer::FusionSeriesExecute() {
    TFusionContext context;
    context.parent = this;
    context.viewer = Viewer2D1;
    context.Transparency = Transparency;
    context.runBrowser = ChooseFusionSeries;
    context.onLutShown = OnFusionLutShown;
    // A cancelled first browser run leaves the window as it was; after it, the window is emptied
    // and a cancelled second run or a refused pair leaves it empty.
    context.emptyWindow = [this] { EmptyWindow(); };
    if (!::FusionSeriesExecute(context, Fusion)) {
        Viewer2D1->update();
        return;
    }
    const int n = Fusion.GetNbOfImages();
    *ShownImages = Fusion.ShownImages;  // borrowed from the two series
    CurrentImage = ShownImages->front();
    CurrentHeader = nullptr;
    {
        const QSignalBlocker block(tbNavigation);
        tbNavigation->setMaximum(n - 1);
        tbNavigation->setValue(0);
    }
    FillNumberCombo(n);
    EnableControls(true);
    // The information panel is not filled during a fusion: its labels stay at "-".
    Viewer2D1->update();
}

void TfrmViewer::Action1Execute() {
    ::Action1Execute(this, Transparency, Viewer2D1);
}

// --------------------------------------------------------------------------------- resizing
void TfrmViewer::ImageResizingExecute() {
    TImageResizingContext context;
    context.parent = this;
    context.Language = Language;
    context.ConfigFile = ConfigFile;
    context.viewer = Viewer2D1;
    // During a fusion the first series, the images the bar walks; else the shown images.
    if (Fusion.FusionActive)
        context.images = Fusion.ImagesToResize();
    else if (ShownImages)
        context.images = *ShownImages;
    if (context.images.empty()) return;
    if (!::ImageResizingExecute(context, ResizedImages)) return;
    {
        const QSignalBlocker block(tbNavigation);
        tbNavigation->setValue(0);
    }
    {
        const QSignalBlocker block(numberDiapo);
        numberDiapo->setCurrentIndex(numberDiapo->count() > 0 ? 0 : -1);
    }
    Action("SaveResizing")->setEnabled(true);
}

void TfrmViewer::SaveResizingExecute() {
    if (!ResizedImages || ResizedImages->empty()) return;
    ::SaveResizingExecute(*ResizedImages, CurrentFolder);
}

void TfrmViewer::SaveImageAs(short format) {
    ::SaveImageAs(Viewer2D1->CurrentImage, format, ChooseExportFolder);
}

void TfrmViewer::SaveAsBMPExecute() {
    SaveImageAs(0);
}

void TfrmViewer::SaveAsJPGExecute() {
    SaveImageAs(1);
}

void TfrmViewer::SaveAsPNGExecute() {
    SaveImageAs(2);
}

// ------------------------------------------------------------------------- settings, help
void TfrmViewer::SettingsExecute() {
    ::SettingsExecute(this, Language, WorkingDirectory, ConfigFile, [this] { LoadLanguage(); });
}

void TfrmViewer::HelpExecute() {
    ::HelpExecute(HelpFile.isEmpty() ? Kes_HelpFile() : HelpFile);
}
