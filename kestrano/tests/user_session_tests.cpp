// The workstation through a user's session: tag edits made around a search all reach the file and
// every view of the image, the information follows the image navigated to, messages give the true
// reason, and the ribbon shows each group's caption under its commands (read from screen captures).
#include <Dicom/dcm_header.h>
#include <Dicom/dcm_struct.h>
#include <Kestrano/kesimageresizing.h>
#include <Kestrano/keslisttagsimage.h>
#include <Kestrano/kesmodifytags.h>
#include <Panelwerk/sqlitegrid.h>
#include <Panelwerk/viewer2d.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QToolBar>
#include <QtTest/QTest>
#include <filesystem>

#include "kes_fixtures.h"
#include "kestrano_fixture.h"

using namespace kestrano_testing;
namespace kt = kestrano::testing;
namespace fs = std::filesystem;

namespace {

class UserSession : public ::testing::Test {
  protected:
    WindowTest test{DeliveredSettings()};
    kt::TempDir dir;
    std::unique_ptr<TfrmViewer> w = test.NewWindow();

    void SetUp() override {
        w->resize(1500, 1000);
        w->move(0, 0);
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        w->activateWindow();
        QApplication::setActiveWindow(w.get());  // no window manager under Xvfb
    }
    std::string Label(const char* name) const { return w->InfoLabels.at(name)->text().toStdString(); }
    // The value the main window's tag grid shows for the element; "<unlisted>" when no row holds it.
    std::string GridValue(const std::string& group, const std::string& element) const {
        for (int r = 0; r < w->SGList->rowCount(); ++r)
            if (Cell(*w, r, 0) == group && Cell(*w, r, 1) == element) return Cell(*w, r, 3);
        return "<unlisted>";
    }
};

// The tag editor's row of the element, -1 when the list does not hold it.
int EditorRow(TfrmListTagsImage& form, const std::string& group, const std::string& element) {
    for (int r = 0; r < form.StringGridList->rowCount(); ++r)
        if (form.StringGridList->item(r, 0)->text().toStdString() == group &&
            form.StringGridList->item(r, 1)->text().toStdString() == element)
            return r;
    return -1;
}

// Selects the element's row, opens the one-tag dialog and answers it with the value.
void EditTag(TfrmListTagsImage& form, const std::string& group, const std::string& element,
             const QString& value) {
    const int row = EditorRow(form, group, element);
    ASSERT_GE(row, 0) << group << "," << element << " is not listed";
    form.StringGridList->setCurrentCell(row, 2);
    kes_testing::AnswerNextModal([value](QDialog& dialog) {
        auto& editor = dynamic_cast<TfrmModifyTag&>(dialog);
        editor.edValue->setText(value);
        editor.btnOK->click();
    });
    form.btnModifyClick();
}

void Search(TfrmListTagsImage& form, const QString& text) {
    form.edSearchTag->setText(text);
    form.btnSearchTag->click();
}

// Study Description edited, a search for another tag, Slice Thickness edited, a search back, Save:
// both edits are in the file, the Study tab shows the new description, and a resized copy saved
// afterwards holds the file's values, not the ones the image was opened with.
TEST_F(UserSession, TwoEditsAroundASearchReachTheFileTheWindowAndAResizedCopy) {
    const std::string file = kes_testing::CopySample("CT_small.dcm", dir.path(), "ct.dcm");
    ASSERT_FALSE(file.empty()) << "python3-pydicom's CT_small.dcm is missing";
    w->OpenFiles({QString::fromStdString(file)});
    ASSERT_NE(w->CurrentImage, nullptr);
    const std::string before = Label("lbStudyDesc");
    ASSERT_NE(before, "Edited study");
    w->PageControlInformation->setCurrentWidget(w->InformationStudy);

    kes_testing::AnswerNextModal([&](QDialog& dialog) {
        auto& form = dynamic_cast<TfrmListTagsImage&>(dialog);
        EditTag(form, "0008", "1030", "Edited study");
        Search(form, "slice thickness");
        EXPECT_EQ(EditorRow(form, "0008", "1030"), -1);
        EditTag(form, "0018", "0050", "2.5");
        // Back to the first edit: still pending, shown as the user left it.
        Search(form, "study description");
        const int row = EditorRow(form, "0008", "1030");
        ASSERT_GE(row, 0);
        EXPECT_EQ(form.StringGridList->item(row, TfrmListTagsImage::kValue)->text(), "Edited study");
        EXPECT_EQ(form.StringGridList->item(row, TfrmListTagsImage::kPending)->text(), "1");
        SaveScreen("tag_editor_edit_kept_after_search", form);
        // A group change refills the list too.
        form.edSearchTag->clear();
        form.cbGroup->setCurrentText("0018");
        const int thickness = EditorRow(form, "0018", "0050");
        ASSERT_GE(thickness, 0);
        EXPECT_EQ(form.StringGridList->item(thickness, TfrmListTagsImage::kValue)->text(), "2.5");
        form.btnOK->click();
    });
    w->Action("ModifyTags")->trigger();
    for (const auto& message : test.dialogs.messages) ADD_FAILURE() << message.text;
    EXPECT_EQ(kes_testing::DumpValue(file, "0008,1030"), "Edited study");
    EXPECT_EQ(kes_testing::DumpValue(file, "0018,0050"), "2.5");

    // The window reads the file's header again: the Study tab and the image's header agree with it.
    EXPECT_EQ(Label("lbStudyDesc"), "Edited study");
    EXPECT_STREQ(w->CurrentImage->GetHeaderAddress()->studyDescription, "Edited study");
    EXPECT_DOUBLE_EQ(w->CurrentImage->GetHeaderAddress()->ct.sliceThickness, 2.5);
    EXPECT_EQ(w->CurrentHeader, w->CurrentImage->GetHeaderAddress());
    SaveScreen("study_tab_after_tag_edit", *w);

    // Resize, then Save: the copy holds the edited values.
    kes_testing::AnswerNextModal([](QDialog& d) {
        auto& form = dynamic_cast<TfrmImageResizing&>(d);
        form.tbResizing->setValue(50);
        form.btnOK->click();
    });
    w->Action("ImageResizing")->trigger();
    ASSERT_TRUE(w->ResizedImages && w->ResizedImages->size() == 1u);
    test.dialogs.QueueQuestionAnswer(mrYes);
    w->Action("SaveResizing")->trigger();
    const std::string copy = dir.File("Resample_64_64/00001.dcm");
    ASSERT_TRUE(fs::is_regular_file(copy));
    EXPECT_EQ(kes_testing::DumpValue(copy, "0008,1030"), "Edited study");
    EXPECT_DOUBLE_EQ(std::stod(kes_testing::DumpValue(copy, "0018,0050")), 2.5);
}

// Three files of three patients opened together: the track bar, the buttons and the number combo
// each bring the panel and the grid (with the group the user chose) to the image shown.
TEST_F(UserSession, NavigatingUpdatesTheInformationAndTheGridToTheImageShown) {
    const char* const patients[] = {"Alpha^One", "Beta^Two", "Gamma^Three"};
    QStringList files;
    for (int i = 0; i < 3; ++i) {
        kt::DicomFixture ct = kt::CtFixture();
        ct.values.insert(ct.values.end(), {{"0010,0010", patients[i]},
                                           {"0008,1030", std::string("Study ") + patients[i]},
                                           {"0020,0013", std::to_string(i + 1)}});
        const std::string path = dir.File("image" + std::to_string(i) + ".dcm");
        kt::WriteDicom(path, ct);
        files << QString::fromStdString(path);
    }
    w->OpenFiles(files);
    ASSERT_EQ(w->ShownImages->size(), 3u);
    w->PageControlInformation->setCurrentWidget(w->All);
    EXPECT_EQ(GridValue("0010", "0010"), "Alpha^One");  // the grid opens on group 0010
    w->cbGroup->setCurrentIndex(w->cbGroup->findText("0020"));
    w->cbGroupChange();
    EXPECT_EQ(GridValue("0020", "0013"), "1");

    struct Case {
        const char* how;
        std::function<void()> act;
        int shown;
    } cases[] = {
        {"Next", [&] { w->btnFollowingClick(); }, 1},
        {"End", [&] { w->btnEndClick(); }, 2},
        {"Beginning", [&] { w->btnBegginingClick(); }, 0},
        {"track bar", [&] { w->tbNavigation->setValue(2); }, 2},
        {"Previous", [&] { w->btnPrevClick(); }, 1},
        {"number combo", [&] { w->numberDiapoChange(0); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        c.act();
        DCM_STRUCT* shown = (*w->ShownImages)[static_cast<size_t>(c.shown)];
        ASSERT_EQ(w->Viewer2D1->CurrentImage, shown);
        EXPECT_EQ(w->CurrentImage, shown);
        EXPECT_EQ(w->CurrentHeader, shown->GetHeaderAddress());
        EXPECT_EQ(Label("lbPatientName"), patients[c.shown]);
        EXPECT_EQ(Label("lbStudyDesc"), std::string("Study ") + patients[c.shown]);
        EXPECT_EQ(w->cbGroup->currentText(), "0020");
        EXPECT_EQ(GridValue("0020", "0013"), std::to_string(c.shown + 1));
        EXPECT_EQ(GridValue("0010", "0010"), "<unlisted>");
    }
    w->btnEndClick();
    SaveScreen("navigation_grid_on_third_image", *w);
    EXPECT_EQ(GridValue("0020", "0013"), "3");

    // An image whose file is gone: the grid shows no other image's values, the panel its header's.
    fs::remove(files[1].toStdString());
    w->btnPrevClick();
    EXPECT_EQ(Label("lbPatientName"), patients[1]);
    EXPECT_EQ(GridValue("0020", "0013"), "");
    EXPECT_TRUE(test.dialogs.messages.empty());
}

// Takes the calling thread's power to read and search any folder away for its lifetime (root has
// it), so that permissions hold as for any user.
class WithoutFolderOverride {
  public:
    WithoutFolderOverride() {
        if (syscall(SYS_capget, &header, saved) != 0) return;
        __user_cap_data_struct lowered[2] = {saved[0], saved[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        active = syscall(SYS_capset, &header, lowered) == 0;
    }
    ~WithoutFolderOverride() {
        if (active) syscall(SYS_capset, &header, saved);
    }
    bool Active() const { return active || geteuid() != 0; }

  private:
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved[2] = {};
    bool active = false;
};

// A folder the user may not read is said so, not taken for a folder without images; a folder or a
// choice of files holding an RT structure set whose references lack a sequence opens the images
// without the structure set reader's French words.
TEST_F(UserSession, OpeningsSayTheTrueReason) {
    const std::string ct = kt::PydicomFile("CT_small.dcm"), rt = kt::PydicomFile("rtstruct.dcm");
    ASSERT_FALSE(ct.empty() || rt.empty()) << "python3-pydicom's sample files are missing";
    const fs::path locked = dir.path() / "locked";
    fs::create_directory(locked);
    fs::copy_file(ct, locked / "ct.dcm");
    fs::permissions(locked, fs::perms::none);
    {
        const WithoutFolderOverride lowered;
        ASSERT_TRUE(lowered.Active());
        w->OpenDirectory(QString::fromStdString(locked.string()));
    }
    fs::permissions(locked, fs::perms::owner_all);
    ASSERT_EQ(test.dialogs.messages.size(), 1u);
    EXPECT_EQ(test.dialogs.messages[0].text,
              "The folder " + locked.string() + " cannot be read: Permission denied.");
    EXPECT_EQ(test.dialogs.messages[0].caption, "Warning");
    EXPECT_TRUE(w->ShownImages->empty());
    EXPECT_EQ(test.dialogs.OpenWaitBars(), 0);

    const fs::path withRt = dir.path() / "with_rt";
    fs::create_directory(withRt);
    fs::copy_file(ct, withRt / "ct.dcm");
    fs::copy_file(rt, withRt / "rtstruct.dcm");
    struct Case {
        const char* how;
        std::function<void()> open;
    } cases[] = {
        {"Open Directory", [&] { w->OpenDirectory(QString::fromStdString(withRt.string())); }},
        {"Open File",
         [&] {
             w->OpenFiles({QString::fromStdString((withRt / "rtstruct.dcm").string()),
                           QString::fromStdString((withRt / "ct.dcm").string())});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        test.dialogs.Clear();
        c.open();
        for (const auto& message : test.dialogs.messages) ADD_FAILURE() << message.text;
        ASSERT_EQ(w->ShownImages->size(), 1u);
        EXPECT_EQ(w->ShownImages->front()->GetName(), (withRt / "ct.dcm").string());
    }
}

// The 2D Viewer page as a user sees it: each group's caption is one label under its commands,
// centred on the group and written like them (not greyed); the program still opens on "Options".
TEST_F(UserSession, TheRibbonShowsEachGroupsCaptionUnderItsCommands) {
    EXPECT_EQ(w->Ribbon1->currentIndex(), 2);
    EXPECT_EQ(w->Ribbon1->tabText(2), "Options");
    SaveScreen("ribbon_options", *w);
    // An image open, so that the image commands are enabled as a user sees them at work.
    const std::string ct = kt::PydicomFile("CT_small.dcm");
    ASSERT_FALSE(ct.empty()) << "python3-pydicom's CT_small.dcm is missing";
    w->OpenFiles({QString::fromStdString(ct)});
    w->Ribbon1->setCurrentIndex(0);
    const QImage screen = SaveScreen("ribbon_2d_viewer", *w);
    kt::ScreenPart(screen, *w->Ribbon1)
        .save(QString(KESTRANO_SCREENSHOT_DIR) + "/ribbon_2d_viewer_ribbon.png");
    // The darkest grey of a screen area: text written in the window's colour is near black.
    const auto darkest = [&screen](const QRect& area) {
        int least = 255;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                least = std::min(least, qGray(screen.pixel(x, y)));
        return least;
    };
    int groups = 0;
    for (const auto& [name, group] : w->Groups) {
        if (!group->isVisible()) continue;  // another page's
        SCOPED_TRACE(name.toStdString());
        ++groups;
        QLabel* caption = group->CaptionLabel();
        QToolBar* commands = group->Commands();
        EXPECT_EQ(caption->text(), group->GetCaption());
        EXPECT_TRUE(caption->isEnabled());
        // The caption is nowhere among the commands.
        EXPECT_EQ(commands->findChildren<QLabel*>().size(), 0u);
        const QRect captionArea(caption->mapToGlobal(QPoint(0, 0)), caption->size());
        const QRect commandArea(commands->mapToGlobal(QPoint(0, 0)), commands->size());
        const QRect groupArea(group->mapToGlobal(QPoint(0, 0)), group->size());
        EXPECT_GE(captionArea.top(), commandArea.bottom()) << "the caption is not under the commands";
        // The painted text, centred on the group.
        const QRect text(
            captionArea.center().x() - caption->fontMetrics().horizontalAdvance(caption->text()) / 2,
            captionArea.top(), caption->fontMetrics().horizontalAdvance(caption->text()),
            captionArea.height());
        EXPECT_LE(std::abs(text.center().x() - groupArea.center().x()), 2);
        EXPECT_LT(darkest(text), 90) << "the caption is not written like the commands";
        EXPECT_LT(darkest(commandArea), 90);
        // Nothing of the caption is painted beside the commands.
        const QRect beside(commandArea.right() + 1, commandArea.top(),
                           std::max(0, groupArea.right() - commandArea.right() - 2), commandArea.height());
        if (beside.width() > 0) {
            EXPECT_GT(darkest(beside), 150);
        }
    }
    EXPECT_EQ(groups, 9);
}

}  // namespace
