// Settings dialog and help: what OK, Cancel and a refused write leave in the settings file and in
// the window, and F1 with and without the help page.
#include <Kestrano/kesforms.h>
#include <Kestrano/kessettings.h>
#include <Standard/std_process.h>
#include <Standard/std_xmlconfig.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>

#include "kes_test_util.h"

using namespace kes_testing;

namespace {

std::string Saved(const QString& config, const char* key) {
    std::string v;
    Std_ReadXmlConfiguration(config.toStdString(), "Save", key, v);
    return v;
}

class Settings : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    QString config = CopyConfig(dir);
    StdRecordingDialogHandler recorder;
    // The window's state and its reload from the file.
    QString Language = "En", WorkingDirectory = "/old";
    QString caption;
    void LoadLanguage() {
        std::string v;
        if (Std_ReadXmlConfiguration(config.toStdString(), "Save", "Language", v))
            Language = QString::fromStdString(v);
        v.clear();
        Std_ReadXmlConfiguration(config.toStdString(), "Save", "Directory", v);
        WorkingDirectory = QString::fromStdString(v);
        caption = Kes_ReadSetting(config, Language, "lb_Language", "Language :");
    }
    void Run(const std::function<void(TfrmSettings&)>& act) {
        SettingsExecute(
            nullptr, Language, WorkingDirectory, config, [&] { LoadLanguage(); }, act);
    }
};

TEST_F(Settings, OkWritesTheChoiceAndTheWindowReloadsIt) {
    ASSERT_TRUE(Std_WriteXmlConfiguration(config.toStdString(), "Save", "Directory", "/old"));
    Run([&](TfrmSettings& d) {
        EXPECT_EQ(d.cbLanguage->currentIndex(), 0);
        EXPECT_FALSE(d.Image1->isHidden());
        EXPECT_TRUE(d.Image2->isHidden());
        EXPECT_EQ(d.EditDirectory->text(), "/old");
        d.ChooseDirectory = [](const QString& start) {
            EXPECT_EQ(start, "/old");
            return QString("/new");
        };
        d.btnBrowse->click();
        d.cbLanguage->setCurrentIndex(1);
        emit d.cbLanguage->activated(1);
        EXPECT_TRUE(d.Image1->isHidden());
        EXPECT_FALSE(d.Image2->isHidden());
        EXPECT_EQ(d.cbLanguage->currentText(), QString::fromUtf8("Français"));
        d.btnOK->click();
        EXPECT_EQ(d.GetLanguage(), "En");  // the dialog reports the values it was given
    });
    EXPECT_EQ(Saved(config, "Language"), "Fr");
    EXPECT_EQ(Saved(config, "Directory"), "/new");
    EXPECT_EQ(Language, "Fr");
    EXPECT_EQ(WorkingDirectory, "/new");
    EXPECT_EQ(caption, "Langue :");
    EXPECT_TRUE(recorder.messages.empty());
}

TEST_F(Settings, CancelAndUnknownCodesChangeNothing) {
    ASSERT_TRUE(Std_WriteXmlConfiguration(config.toStdString(), "Save", "Directory", "/old"));
    Run([&](TfrmSettings& d) {
        d.ChooseDirectory = [](const QString&) { return QString("/elsewhere"); };
        d.btnBrowse->click();
        emit d.cbLanguage->activated(1);
        d.btnCancel->click();
    });
    EXPECT_EQ(Saved(config, "Language"), "En");
    EXPECT_EQ(WorkingDirectory, "/old");

    // A code other than En and Fr selects no item, and OK writes it back unchanged.
    Language = "De";
    Run([&](TfrmSettings& d) {
        EXPECT_EQ(d.cbLanguage->currentIndex(), -1);
        d.btnOK->click();
    });
    EXPECT_EQ(Saved(config, "Language"), "De");
}

TEST_F(Settings, AWriteThatFailsIsReportedAndTheValuesStay) {
    if (geteuid() == 0) {
        // root writes through permissions: make the settings file unparsable instead.
        WriteFile(config, "<Kestrano><Save>");
    } else {
        QFile(config).setPermissions(QFileDevice::ReadOwner);
    }
    const QString before = Language;
    Run([&](TfrmSettings& d) {
        emit d.cbLanguage->activated(1);
        d.btnOK->click();
        EXPECT_FALSE(d.IsSaved());
    });
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].kind, mtError);
    EXPECT_EQ(recorder.messages[0].caption, "Error");
    EXPECT_EQ(Language, before);
}

TEST_F(Settings, F1OpensTheHelpPageOrSaysThereIsNone) {
    std::vector<std::vector<std::string>> launched;
    bool opens = true;
    const StdDesktopLauncher previous =
        Std_SetDesktopLauncher([&](const std::vector<std::string>& argv, const std::string&) {
            launched.push_back(argv);
            return opens;
        });
    QMainWindow window;
    QAction* help = Kes_CreateHelpAction(&window);
    EXPECT_EQ(help->shortcut(), QKeySequence(Qt::Key_F1));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    QApplication::setActiveWindow(&window);  // no window manager under Xvfb
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_F1);
    ASSERT_EQ(launched.size(), 1u);  // the delivered page, copied beside the program
    EXPECT_EQ(launched[0].back(), Kes_HelpFile().toStdString());
    EXPECT_TRUE(QFileInfo(Kes_HelpFile()).isFile());
    EXPECT_TRUE(recorder.messages.empty());

    // No page: said so, nothing launched. A page that the launcher fails on: the launcher is
    // named with the page, so the user can open it by hand.
    EXPECT_FALSE(HelpExecute(dir.filePath("none.html")));
    EXPECT_EQ(launched.size(), 1u);
    opens = false;
    EXPECT_FALSE(HelpExecute(Kes_HelpFile()));
    EXPECT_EQ(launched.size(), 2u);
    Std_SetDesktopLauncher(previous);
    ASSERT_EQ(recorder.messages.size(), 2u);
    EXPECT_EQ(recorder.messages[0].text, "There is no help file");
    const std::string failed = recorder.messages[1].text;
    EXPECT_EQ(failed, Kes_HelpLauncherFailedText(Kes_HelpFile()).toStdString());
    EXPECT_NE(failed.find("xdg-open"), std::string::npos);
    EXPECT_NE(failed.find(Kes_HelpFile().toStdString()), std::string::npos);
    for (const auto& m : recorder.messages) EXPECT_EQ(m.caption, "Information");
}

TEST_F(Settings, HelpWithoutADesktopLauncherOnThePathNamesThePage) {
    // The real launcher, on a machine where no xdg-open can be found.
    const QByteArray path = qgetenv("PATH");
    QTemporaryDir empty;
    qputenv("PATH", empty.path().toLocal8Bit());
    const bool opened = HelpExecute(Kes_HelpFile());
    qputenv("PATH", path);
    EXPECT_FALSE(opened);
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].text, Kes_HelpLauncherFailedText(Kes_HelpFile()).toStdString());
}

TEST_F(Settings, ScreenCaptureOfTheDialog) {
    for (const char* language : {"En", "Fr"}) {
        TfrmSettings d;
        d.SetLanguage(language);
        d.SetDirectory("/home/kestrano/images");
        d.SetConfigFile(config);
        d.ShowDialog(false);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        SaveScreen(std::string("settings_") + language, d);
        d.close();
    }
}

}  // namespace
