// Start-up of the main window: settings and captions, the database path, the panel widths, the
// enabling of the commands, the ribbon's pages, and the control helpers.
#include <Kestrano/kesapplication.h>
#include <Standard/std_program.h>
#include <Volume/vol_struct.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <regex>

#include "kestrano_fixture.h"

using namespace kestrano_testing;

namespace {

// Cuts out each match of pattern, which is read as a regular expression, so special characters
// need escaping. A pattern that matches nothing returns the text unchanged, and the case built
// from it would then run on the delivered settings.
std::string Without(const std::string& text, const std::string& pattern) {
    return std::regex_replace(text, std::regex(pattern), "");
}

// Swaps only the exact element holding En; the rest of the delivered text stays. The new text goes
// in as a regex replacement format, where a dollar sign would have a special meaning.
std::string WithLanguage(const std::string& language) {
    return std::regex_replace(DeliveredSettings(), std::regex("<Language>En</Language>"),
                              "<Language>" + language + "</Language>");
}

}  // namespace

// Each row builds a fresh window from its own settings text and program folder, then compares what
// the window took from them. A new row needs both inputs and all seven expected values, in the
// order of the struct's fields.
TEST(Startup, SettingsAndDatabaseTable) {
    const std::string delivered = DeliveredSettings();
    // The rows below are edits of this text, so the test stops here if it isn't the expected
    // settings file.
    ASSERT_NE(delivered.find("<Name>Kestrano</Name>"), std::string::npos);
    // The working directory expected wherever Save/Directory is empty or absent.
    const QString cwd = QDir::currentPath();
    struct Case {
        const char* name;
        std::string settings;  // "" : no settings file at all
        const char* ini;       // QuorMain.INI text; null: no such file
        QString language, directory, ribbon, import, merge, info, database;
    };
    // The database name falls back to quorvel.sqlite in three situations: no INI file, a PATHS
    // section without the key, and the value -1. Another name, such as other.sqlite, is taken as
    // written.
    const Case cases[] = {
        {"En", delivered, nullptr, "En", cwd, "Kestrano", "Import", "Merge 2 Series", "Information",
         "quorvel.sqlite"},
        {"Fr", WithLanguage("Fr"), "[PATHS]\nDBASE_NAME=-1\n", "Fr", cwd, "Kestrano", "Importer",
         "Fusionner 2 séries", "Informations", "quorvel.sqlite"},
        // A missing key keeps the designed text; the keys after it still read their own.
        {"missing btn_Import", Without(delivered, "<btn_Import>Import</btn_Import>"),
         "[PATHS]\nDBASE_NAME=other.sqlite\n", "En", cwd, "Kestrano", "&Import", "Merge 2 Series",
         "Information", "other.sqlite"},
        {"missing Directory", Without(delivered, "<Directory></Directory>"), "[PATHS]\n", "En", cwd,
         "Kestrano", "Import", "Merge 2 Series", "Information", "quorvel.sqlite"},
        {"chosen Directory",
         std::regex_replace(delivered, std::regex("<Directory></Directory>"),
                            "<Directory>/srv/images</Directory>"),
         nullptr, "En", "/srv/images", "Kestrano", "Import", "Merge 2 Series", "Information",
         "quorvel.sqlite"},
        // Without Save/Language the captions are English, never the working directory.
        {"missing Language", Without(delivered, "<Language>En</Language>"), nullptr, "En", cwd, "Kestrano",
         "Import", "Merge 2 Series", "Information", "quorvel.sqlite"},
        {"no settings file", "", nullptr, "En", cwd, "", "&Import", "&Merge 2 Series", "Information",
         "quorvel.sqlite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowTest test(c.settings);
        // Declared before the window, so the window is destroyed first and the folder outlives it.
        kestrano::testing::TempDir program;
        if (c.ini) kestrano::testing::WriteText(program.path() / "QuorMain.INI", c.ini);
        // The folder and its INI file have to be in place before NewWindow, as the window's
        // database path is expected to start with this folder, slash included.
        Std_SetProgramFolder(program.path().string() + "/");
        std::unique_ptr<TfrmViewer> w = test.NewWindow();
        EXPECT_EQ(w->Language, c.language);
        EXPECT_EQ(w->WorkingDirectory, c.directory);
        EXPECT_EQ(w->Ribbon1->GetCaption(), c.ribbon);
        EXPECT_EQ(w->ddImport->text(), c.import);
        EXPECT_EQ(w->Action("FusionSeries")->text(), c.merge);
        EXPECT_EQ(w->BoxInformations->title(), c.info);
        EXPECT_EQ(w->DatabasePath, QString::fromStdString(program.path().string() + "/") + c.database);
        EXPECT_EQ(w->ConfigFile.toStdString(), (test.home.path() / "kestrano" / "Kestrano.cfg").string());
    }
}

// Unlike the table's last row, where the program folder is an empty temporary one and the button
// keeps its designed "&Import", this start finds settings to copy. The caption "Import" shows that
// the copy is also read during the same start.
TEST(Startup, FirstStartCopiesTheDeliveredSettings) {
    WindowTest test("");
    std::unique_ptr<TfrmViewer> w = test.NewWindow();
    EXPECT_TRUE(std::filesystem::exists(test.home.path() / "kestrano" / "Kestrano.cfg"));
    EXPECT_EQ(w->Ribbon1->GetCaption(), "Kestrano");
    EXPECT_EQ(w->ddImport->text(), "Import");
}

TEST(Startup, InitialStateRibbonAndWidths) {
    WindowTest test(DeliveredSettings());
    std::unique_ptr<TfrmViewer> w = test.NewWindow();
    EXPECT_TRUE(w->windowState() & Qt::WindowMaximized);
    // The expected widths fit two fifths of the window's width as a whole number: 1001 gives 400.4
    // and so 400, and 1501 below gives 600.4 and so 600.
    EXPECT_EQ(TfrmViewer::InformationPanelWidth(1000), 400);
    EXPECT_EQ(TfrmViewer::InformationPanelWidth(1001), 400);
    w->resize(1501, 900);
    // Called directly because Qt holds back the resize event of a widget that is not shown yet,
    // and show() comes only later in this test.
    w->FormResize();
    EXPECT_EQ(w->pInformationsPanel->width(), 600);
    EXPECT_DOUBLE_EQ(w->Transparency, 0.5);
    EXPECT_EQ(w->cbGroup->currentText(), "0010");
    EXPECT_EQ(w->cbGroup->count(), 5);
    EXPECT_TRUE(w->edSearchTag->isReadOnly());
    EXPECT_TRUE(w->SGList->isHidden());
    EXPECT_EQ(w->findChild<QLabel*>("lbPatientName")->text(), "-");
    EXPECT_EQ(w->lbPlan->text(), "-");
    // The ribbon opens on "Options"; "3D Viewer" is hidden.
    EXPECT_EQ(w->Ribbon1->currentIndex(), 2);
    EXPECT_FALSE(w->Ribbon1->isTabVisible(1));
    // Actions carry the designed name, caption, category and a tool tip of caption over hint.
    QAction* open = w->findChild<QAction*>("OpenFile");
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->text(), "Dicom file");  // from the settings file
    EXPECT_EQ(open->property("category").toString(), "Fichier");
    EXPECT_TRUE(open->toolTip().startsWith("<b>Dicom file</b><br>"));
    EXPECT_EQ(w->Action("Help")->shortcut(), QKeySequence(Qt::Key_F1));
    for (const char* name :
         {"Zoom", "ApplyFilter", "ApplyLUT", "Beginning", "Prev", "Following", "End", "SaveAs", "Francais",
          "English", "TrackBarNavgation", "OpenSerie", "Contact", "Activate3D"})
        EXPECT_NE(w->Action(name), nullptr) << name;
    // The panels follow the pages "2D Viewer" (shown) and "3D Viewer" (hidden); "Options" leaves them.
    w->show();
    // The three calls act on one window, so each starts from the panels the one before it left.
    // isHidden reads a panel's own hidden flag, whatever the state of its parents.
    w->Ribbon1TabChange(1);
    EXPECT_TRUE(w->pViewerPanel->isHidden());
    w->Ribbon1TabChange(2);
    EXPECT_TRUE(w->pInformationsPanel->isHidden());
    w->Ribbon1TabChange(0);
    EXPECT_FALSE(w->pToolsPanel->isHidden());
}

TEST(Startup, EnableControlsBothWays) {
    WindowTest test(DeliveredSettings());
    std::unique_ptr<TfrmViewer> w = test.NewWindow();
    const char* imageActions[] = {"ZoomIn",     "ZoomOut",   "CloseFile",   "Align",
                                  "ModifyTags", "Measure",   "StopMeasure", "ImageResizing",
                                  "SaveAsBMP",  "SaveAsJPG", "SaveAsPNG"};
    const char* alwaysActions[] = {
        "OpenFile", "OpenSerie", "OpenDicomRT", "OpenDirectory", "Open3DV", "OpenRaw", "FusionSeries",
        "Help",     "Settings",  "SearchTags",  "Anonymisation", "Contact", "About"};
    // The last pass enables again after disabling, so a control that stays stuck in the disabled
    // state is caught.
    for (bool enabled : {true, false, true}) {
        SCOPED_TRACE(enabled);
        // Set before EnableControls and moved together with its argument: btnTransparency is
        // checked with both on and with both off.
        w->Fusion.FusionActive = enabled;
        w->EnableControls(enabled);
        for (const char* name : imageActions) EXPECT_EQ(w->Action(name)->isEnabled(), enabled) << name;
        for (const char* name : alwaysActions) EXPECT_TRUE(w->Action(name)->isEnabled()) << name;
        // The list's type is spelled out because the controls are of different classes, from which
        // no common type would be deduced.
        for (QWidget* control : std::initializer_list<QWidget*>{w->tbNavigation, w->numberDiapo, w->cbGroup,
                                                                w->btnBeggining, w->btnPrev, w->btnFollowing,
                                                                w->btnEnd, w->btnRuller, w->Viewer2DToolbar1})
            EXPECT_EQ(control->isEnabled(), enabled) << control->objectName().toStdString();
        EXPECT_EQ(w->btnTransparency->isEnabled(), enabled);
        // These two stay disabled even in the passes with true: the argument alone does not enable
        // them.
        EXPECT_FALSE(w->Action("Activate3D")->isEnabled());  // no image shown
        EXPECT_FALSE(w->Action("SaveResizing")->isEnabled());
    }
}

// The flag reaches a check box twice, as its enabled state and as its tick. The tree puts deep two
// panels down, to show the recursion, and boxed inside a group box, where the recursion stops.
TEST(Kestools, EnableChildControlsDescendsIntoPanelsOnly) {
    QWidget form;
    auto* outer = new TPanel(&form);
    auto* inner = new TPanel(outer);
    auto* deep = new QCheckBox(inner);
    auto* top = new QCheckBox(&form);
    auto* box = new QGroupBox(&form);
    auto* boxed = new QCheckBox(box);
    auto* button = new QPushButton(outer);
    // Ticked beforehand, since a new check box starts unticked and being skipped could not be told
    // from being cleared.
    boxed->setChecked(true);
    EnableChildControls(&form, false);
    for (QWidget* w : std::initializer_list<QWidget*>{outer, inner, deep, top, box, button})
        EXPECT_FALSE(w->isEnabled());
    EXPECT_FALSE(deep->isChecked());
    EXPECT_TRUE(boxed->isChecked());  // inside a group box: neither unchecked nor descended into
    // Asks about boxed apart from its parent's state; isEnabled() would be false here merely
    // because box itself is disabled.
    EXPECT_TRUE(boxed->isEnabledTo(box));
    EnableChildControls(&form, true);
    EXPECT_TRUE(deep->isEnabled());
    // Neither deep nor top was ticked by the test, so enabling sets the tick and does not bring
    // back an earlier one.
    EXPECT_TRUE(deep->isChecked());
    EXPECT_TRUE(top->isChecked());
}

// The helpers take the owning pointer itself and leave it null, whether it held nothing, an empty
// list or two strings, so calling them on something already cleared is allowed.
TEST(Kestools, ClearHelpersOnNullAndEmpty) {
    std::unique_ptr<TImageList> none;
    ClearDicomList(none);
    EXPECT_EQ(none, nullptr);
    auto empty = std::make_unique<TImageList>();
    ClearDicomList(empty);
    EXPECT_EQ(empty, nullptr);
    std::unique_ptr<std::vector<std::string>> strings = std::make_unique<std::vector<std::string>>(2);
    ClearStringList(strings);
    EXPECT_EQ(strings, nullptr);
    std::unique_ptr<VOL_STRUCT> volume;
    ClearVolume(volume);
    EXPECT_EQ(volume, nullptr);
}

namespace {
// Throws for whatever event it receives, before QObject handles it.
struct Thrower : QObject {
    bool event(QEvent*) override { throw std::runtime_error("the handler failed"); }
};
}  // namespace

// sendEvent passes through the application object's notify, where the exception is caught: it
// becomes one error dialog carrying the exception's text, and the event counts as not handled. The
// recorder is created first so that it is there to receive the dialog.
TEST(Application, AnExceptionLeavingAHandlerIsShown) {
    StdRecordingDialogHandler dialogs;
    Thrower target;
    QEvent event(QEvent::User);
    EXPECT_FALSE(QCoreApplication::sendEvent(&target, &event));
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, "the handler failed");
    EXPECT_EQ(dialogs.messages[0].kind, mtError);
    EXPECT_EQ(dialogs.messages[0].caption, "Error");
}
