// The main window's dialog actions, driven through the real TfrmViewer: each action found by its
// objectName reaches its dialog or function with the window's values, and what the window takes
// back (a fusion walked by the track bar, the captions after the settings, F1, resize then save).
#include <Kestrano/kesabout.h>
#include <Kestrano/kesanonymization.h>
#include <Kestrano/kescontacts.h>
#include <Kestrano/kesimageresizing.h>
#include <Kestrano/keslisttagsimage.h>
#include <Kestrano/kesraw.h>
#include <Kestrano/kessearchfortag.h>
#include <Kestrano/kessettings.h>
#include <Kestrano/kestransparency.h>
#include <Panelwerk/lut.h>
#include <Standard/std_process.h>
#include <StdForms/std_dialogs.h>
#include <Tinkerkit/numedit.h>
#include <Volume/vol_data.h>
#include <Volume/vol_struct.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QtTest/QTest>
#include <filesystem>
#include <fstream>

#include "kes_fixtures.h"
#include "kestrano_fixture.h"

namespace {

using namespace kestrano_testing;
namespace kt = kestrano::testing;

// Drives a real TfrmViewer through its actions, buttons and keys, and checks what the dialogs
// receive and what the window holds afterwards. Each test gets a fresh window, an empty temporary
// folder and a recorder of the messages shown. File, folder and series questions are answered by
// callbacks set on the window, modal dialogs by a handler given to AnswerNextModal. That handler
// must be in place before the action is triggered, because the trigger does not return until the
// dialog has closed.
class WindowActions : public ::testing::Test {
  protected:
    // Members are destroyed in reverse order, so the window goes first, then the folder its images
    // came from, and last the object that records its messages.
    WindowTest test{DeliveredSettings()};
    kt::TempDir dir;
    std::unique_ptr<TfrmViewer> w = test.NewWindow();

    // The program's language as the settings file gives it, read again by the window.
    void SetLanguage(const std::string& language) {
        std::ifstream in(w->ConfigFile.toStdString());
        // The extra parentheses around the first iterator keep this from being read as a function
        // declaration.
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // "<Language>" has 10 characters, so from + 10 is where the value starts and to - from -
        // 10 is its length. With the opening tag at 100 and "En" inside, the closing tag is at 112
        // and 2 characters are replaced.
        const size_t from = text.find("<Language>"), to = text.find("</Language>");
        ASSERT_TRUE(from != std::string::npos && to != std::string::npos);
        text.replace(from + 10, to - from - 10, language);
        // The temporary stream is closed at the end of this statement, so the whole text is on
        // disk before LoadLanguage reads the file.
        std::ofstream(w->ConfigFile.toStdString()) << text;
        w->LoadLanguage();
        ASSERT_EQ(w->Language.toStdString(), language);
    }
    // Needed by the tests that press keys or take screen captures: a key shortcut works only in an
    // active window. Tests that only trigger actions or click buttons leave the window hidden,
    // since those work without it being shown.
    void Show() {
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        w->activateWindow();
        QApplication::setActiveWindow(w.get());  // no window manager under Xvfb
        ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    }
    // Opens count CT slices of size x size written into the test's folder.
    void OpenSlices(int count, int size) {
        QStringList files;
        for (const std::string& path : WriteCtSlices(dir.path().string(), count, size))
            files << QString::fromStdString(path);
        w->OpenFiles(files);
        // A failed ASSERT leaves this helper only, not the test that called it, so the test goes
        // on with whatever the window shows.
        ASSERT_EQ(w->ShownImages->size(), static_cast<size_t>(count));
    }
    // The fusion's two browser runs answered with these series; the LUT pop-up closed at once.
    void AnswerFusion(std::unique_ptr<TImageList> first, std::unique_ptr<TImageList> second) {
        // The lambda below outlives this call, so it shares ownership of the answers. The shared
        // pointer also keeps it copyable, which a captured vector of unique_ptr would not.
        auto answers = std::make_shared<std::vector<std::unique_ptr<TImageList>>>();
        // Answers are taken from the back, so the second series is pushed first: the first
        // question gets first, the next gets second, and later ones get nullptr, as for a
        // cancelled browser.
        answers->push_back(std::move(second));
        answers->push_back(std::move(first));
        w->ChooseFusionSeries = [answers]() -> std::unique_ptr<TImageList> {
            if (answers->empty()) return nullptr;
            auto next = std::move(answers->back());
            answers->pop_back();
            return next;
        };
        w->OnFusionLutShown = [](TPopupLutInfo& popup, TLut& lut) {
            // The last LUT type is picked when the list has more than one entry. setCurrentIndex
            // does not emit activated as a user's choice would, so ChangeCombo is called directly
            // with the same index.
            auto* types = lut.findChild<QComboBox*>("LutTypeList");
            if (types && types->count() > 1) {
                types->setCurrentIndex(types->count() - 1);
                lut.ChangeCombo(types->count() - 1);
            }
            popup.close();
        };
    }
};

TEST_F(WindowActions, EachActionReachesItsDialogWithTheWindowsValues) {
    // The 16 of the slice size comes back below as the width the resizing dialog must propose, and
    // the working directory as the folder that three of the dialogs must start from.
    OpenSlices(2, 16);
    const std::string folder = dir.path().string();
    w->WorkingDirectory = QString::fromStdString(folder);
    struct Case {
        const char* action;
        std::function<void(QDialog&)> check;  // then the dialog is closed
    } cases[] = {
        {"ModifyTags",
         [&](QDialog& d) {
             // A cast to a reference throws std::bad_cast when the action opened another dialog,
             // so a wrong dialog cannot pass unnoticed.
             auto& form = dynamic_cast<TfrmListTagsImage&>(d);
             EXPECT_GT(form.StringGridList->rowCount(), 0);
         }},
        {"Anonymisation",
         [&](QDialog& d) {
             // The input folder's browser starts at the working directory.
             std::string start;
             // The replacement writes into the local variable start, so the previous browser has
             // to be back before this check returns; a later call would otherwise write to a
             // variable that no longer exists.
             const KesFolderBrowser previous =
                 Kes_SetFolderBrowser([&](QWidget*, const std::string&, const std::string& from) {
                     start = from;
                     return std::string();
                 });
             dynamic_cast<TfrmAnonymisation&>(d).btnLoadDicom->click();
             Kes_SetFolderBrowser(previous);
             EXPECT_EQ(start, folder);
         }},
        {"SearchTags",
         [&](QDialog& d) {
             EXPECT_EQ(dynamic_cast<TfSearchForTag&>(d).EditDir->text().toStdString(), folder);
         }},
        {"About",
         [](QDialog& d) { EXPECT_EQ(dynamic_cast<TAboutBox&>(d).Version->text(), "Version 1.1.0"); }},
        {"Contact",
         [](QDialog& d) {
             EXPECT_EQ(dynamic_cast<TfrmContacts&>(d).lbWebSite->text(), "https://kestrano.example.org");
         }},
        {"Settings",
         [&](QDialog& d) {
             auto& form = dynamic_cast<TfrmSettings&>(d);
             EXPECT_EQ(form.EditDirectory->text().toStdString(), folder);
             EXPECT_EQ(form.cbLanguage->currentIndex(), 0);
         }},
        {"ImageResizing",
         [](QDialog& d) { EXPECT_EQ(dynamic_cast<TfrmImageResizing&>(d).edWidth->text(), "16"); }},
        {"Action1",
         [](QDialog& d) { EXPECT_EQ(dynamic_cast<TfrmTransparency&>(d).tbTransparency->value(), 50); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        ASSERT_NE(w->findChild<QAction*>(c.action), nullptr);
        // The checks run inside the handler, so an action that opened no dialog would skip them
        // all and still pass. This flag turns that case into a failure.
        bool shown = false;
        kes_testing::AnswerNextModal([&](QDialog& d) {
            shown = true;
            c.check(d);
            d.reject();
        });
        w->findChild<QAction*>(c.action)->trigger();
        EXPECT_TRUE(shown);
    }
    EXPECT_FALSE(w->Action("SaveResizing")->isEnabled());  // nothing resized: the dialog was closed
    // The transparency dialog counts in percent and the window in fractions: 50 on its slider is
    // 0.5 here, and rejecting the dialog must leave it so.
    EXPECT_DOUBLE_EQ(w->Transparency, 0.5);

    // "Import Raw": the file question first, then the dialog.
    int asked = 0;
    w->ChooseRawFile = [&] {
        ++asked;
        return QString();
    };
    w->findChild<QAction*>("OpenRaw")->trigger();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(w->ShownImages->size(), 2u);  // cancelled: the window unchanged

    // "Save As": the folder question starts at the image's folder; BMP, JPEG and PNG are written.
    w->ChooseExportFolder = [&](const QString& start) {
        EXPECT_EQ(QDir(start), QDir(QString::fromStdString(folder)));
        return QString::fromStdString(folder);
    };
    for (const char* action : {"SaveAsBMP", "SaveAsJPG", "SaveAsPNG"})
        w->findChild<QAction*>(action)->trigger();
    // The size of a missing file is 0, so this one test covers both a file that was not written
    // and one left empty.
    for (const char* name : {"slice000.bmp", "slice000.jpg", "slice000.png"})
        EXPECT_TRUE(QFileInfo(QString::fromStdString(dir.File(name))).size() > 0) << name;

    // "Merge 2 Series": the browser asked; cancelled, the window is unchanged.
    int browsed = 0;
    w->ChooseFusionSeries = [&]() -> std::unique_ptr<TImageList> {
        ++browsed;
        return nullptr;
    };
    w->findChild<QAction*>("FusionSeries")->trigger();
    EXPECT_EQ(browsed, 1);
    EXPECT_EQ(w->ShownImages->size(), 2u);
    EXPECT_TRUE(test.dialogs.messages.size() >= 1u);
}

TEST_F(WindowActions, AFusionOfTwoSeriesIsWalkedByTheTrackBar) {
    Show();
    OpenSlices(2, 16);  // replaced by the fusion
    AnswerFusion(FusionSeries(20, 256, false), FusionSeries(20, 256, true));
    w->findChild<QAction*>("FusionSeries")->trigger();
    ASSERT_TRUE(w->Fusion.FusionActive);
    EXPECT_TRUE(w->ShownOwned.empty());  // the opened slices were released
    // The bar counts from 0 and the combo's texts from 1: 20 pairs give positions 0 to 19 and
    // entries "1" to "20".
    EXPECT_EQ(w->tbNavigation->maximum(), 19);
    EXPECT_EQ(w->tbNavigation->value(), 0);
    ASSERT_EQ(w->numberDiapo->count(), 20);
    EXPECT_EQ(w->numberDiapo->itemText(0), "1");
    EXPECT_EQ(w->numberDiapo->itemText(19), "20");
    EXPECT_TRUE(w->btnTransparency->isEnabled());
    EXPECT_TRUE(w->Action("CloseFile")->isEnabled());
    for (const char* label : {"lbPatientName", "lbIDPatient", "lbStudyDate", "lbSerieDesc"})
        EXPECT_EQ(w->InfoLabels[label]->text(), "-") << label;

    // The positions jump about and include both ends. Each differs from the one before, starting
    // from 0, because a slider emits valueChanged only when its value really changes.
    for (int p : {7, 19, 0, 12}) {
        SCOPED_TRACE(p);
        w->tbNavigation->setValue(p);
        // Only the pair at the bar's position is shown, the first series' image below and the
        // second's blended over it. The images stay owned by Fusion, which is why ShownOwned is
        // empty while ShownImages holds two.
        ASSERT_EQ(w->ShownImages->size(), 2u);
        EXPECT_EQ((*w->ShownImages)[0], (*w->Fusion.FirstSeries)[p].get());
        EXPECT_EQ((*w->ShownImages)[1], (*w->Fusion.SecondSeries)[p].get());
        ASSERT_EQ(w->Viewer2D1->ImageEntries.size(), 2u);
        EXPECT_EQ(w->Viewer2D1->ImageEntries[1].image, (*w->Fusion.SecondSeries)[p].get());
        EXPECT_FLOAT_EQ(w->Viewer2D1->ImageEntries[1].alpha, 0.5f);
        EXPECT_EQ(w->numberDiapo->currentIndex(), p);
    }
    w->numberDiapo->setCurrentIndex(3);
    // Setting the index in code does not emit activated, so the signal is sent by hand to stand
    // for the user's choice. The next click then goes from pair 3 to pair 4.
    emit w->numberDiapo->activated(3);
    EXPECT_EQ((*w->ShownImages)[0], (*w->Fusion.FirstSeries)[3].get());
    w->btnFollowing->click();
    EXPECT_EQ((*w->ShownImages)[1], (*w->Fusion.SecondSeries)[4].get());

    // The transparency button: 75 % on the pair shown, kept for the next pairs.
    kes_testing::AnswerNextModal([](QDialog& d) {
        auto& form = dynamic_cast<TfrmTransparency&>(d);
        form.tbTransparency->setValue(75);
        form.btnOK->click();
    });
    w->btnTransparency->click();
    EXPECT_DOUBLE_EQ(w->Transparency, 0.75);
    EXPECT_FLOAT_EQ(w->Viewer2D1->ImageEntries[1].alpha, 0.75f);
    w->btnFollowing->click();
    EXPECT_FLOAT_EQ(w->Viewer2D1->ImageEntries[1].alpha, 0.75f);
    w->Ribbon1->setCurrentIndex(0);  // the navigation group in view
    kestrano_testing::SaveScreen("window_fusion", *w);

    // "Resize" during the fusion reduces the first series, every image the bar walks.
    kes_testing::AnswerNextModal([](QDialog& d) {
        auto& form = dynamic_cast<TfrmImageResizing&>(d);
        form.tbResizing->setValue(50);
        form.btnOK->click();
    });
    w->findChild<QAction*>("ImageResizing")->trigger();
    ASSERT_TRUE(w->ResizedImages);
    EXPECT_EQ(w->ResizedImages->size(), 20u);
    // 50 % of the 256 columns.
    EXPECT_EQ(w->ResizedImages->front()->GetNbOfCols(), 128);
    EXPECT_TRUE(w->Action("SaveResizing")->isEnabled());

    // A refused pair afterwards releases everything and leaves the window empty.
    AnswerFusion(FusionSeries(20, 64, false), FusionSeries(19, 64, true));
    // Both series have the same image size but 20 images against 19, and the difference in count
    // is enough for the refusal. The earlier fusion and its resized copies must go as well, so the
    // save command is disabled again.
    w->findChild<QAction*>("FusionSeries")->trigger();
    EXPECT_TRUE(test.dialogs.HasMessage("Les deux séries n'ont pas la même résolution"));
    EXPECT_FALSE(w->Fusion.FusionActive);
    EXPECT_FALSE(w->Fusion.FirstSeries);
    EXPECT_TRUE(w->ShownImages->empty());
    EXPECT_FALSE(w->Action("CloseFile")->isEnabled());
    EXPECT_FALSE(w->Action("SaveResizing")->isEnabled());
    EXPECT_FALSE(w->btnTransparency->isEnabled());

    // A fusion again, then "Close File" and the window's end free each image once (ASan).
    AnswerFusion(FusionSeries(3, 32, false), FusionSeries(3, 32, true));
    w->findChild<QAction*>("FusionSeries")->trigger();
    ASSERT_TRUE(w->Fusion.FusionActive);
    w->findChild<QAction*>("CloseFile")->trigger();
    EXPECT_FALSE(w->Fusion.FirstSeries);
    EXPECT_FALSE(w->Fusion.FusionActive);
    AnswerFusion(FusionSeries(3, 32, false), FusionSeries(3, 32, true));
    w->findChild<QAction*>("FusionSeries")->trigger();
    ASSERT_TRUE(w->Fusion.FusionActive);
    // The window is destroyed here with a fusion still active, while the folder and the message
    // recorder are alive. The fixture's own destruction then finds an empty pointer.
    w.reset();
}

TEST_F(WindowActions, FrancaisAndOkTurnTheRibbonFrenchAtOnce) {
    Show();
    OpenSlices(1, 16);
    EXPECT_EQ(w->Action("OpenFile")->text(), "Dicom file");
    kes_testing::AnswerNextModal([](QDialog& d) {
        auto& form = dynamic_cast<TfrmSettings&>(d);
        form.cbLanguage->setCurrentIndex(1);
        // As a user's choice would, activated is emitted as well as the index set; setCurrentIndex
        // alone does not send it.
        emit form.cbLanguage->activated(1);
        form.btnOK->click();
    });
    w->findChild<QAction*>("Settings")->trigger();
    EXPECT_EQ(w->Language, "Fr");
    EXPECT_EQ(w->Action("OpenFile")->text(), "Fichier Dicom");
    // The same caption is compared with the entry in the settings file, so the text must come from
    // there. The fallback "(missing)" matches no caption, so an absent entry fails.
    EXPECT_EQ(w->Action("OpenFile")->text(),
              Kes_ReadSetting(w->ConfigFile, "Fr", "lb_Dicom", QString("(missing)")));
    EXPECT_NE(w->Groups["grCloseFile"]->GetCaption(), "Close");
    w->Ribbon1->setCurrentIndex(0);
    kestrano_testing::SaveScreen("window_french", *w);

    // Cancel changes nothing.
    kes_testing::AnswerNextModal([](QDialog& d) {
        auto& form = dynamic_cast<TfrmSettings&>(d);
        // English is chosen in the dialog and then dropped by Cancel, so the window has to stay
        // French.
        emit form.cbLanguage->activated(0);
        form.btnCancel->click();
    });
    w->findChild<QAction*>("Settings")->trigger();
    EXPECT_EQ(w->Language, "Fr");
    EXPECT_EQ(w->Action("OpenFile")->text(), "Fichier Dicom");
}

TEST_F(WindowActions, F1OpensTheHelpPageFromAnyPageOrSaysThereIsNone) {
    std::vector<std::vector<std::string>> launched;
    // Records the command line instead of starting a program, and reports success, so the window
    // has no reason to show a message.
    const StdDesktopLauncher previous =
        Std_SetDesktopLauncher([&](const std::vector<std::string>& argv, const std::string&) {
            launched.push_back(argv);
            return true;
        });
    Show();
    w->Ribbon1->setCurrentIndex(0);  // the help command's page is not the one shown
    QTest::keyClick(w.get(), Qt::Key_F1);
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0].back(), Kes_HelpFile().toStdString());
    EXPECT_TRUE(test.dialogs.messages.empty());

    // No such file is ever created in the folder, so the launcher must not be called a second
    // time: the count stays at 1 and a message appears instead.
    w->HelpFile = QString::fromStdString(dir.File("none.html"));
    QTest::keyClick(w.get(), Qt::Key_F1);
    EXPECT_EQ(launched.size(), 1u);
    ASSERT_EQ(test.dialogs.messages.size(), 1u);
    EXPECT_EQ(test.dialogs.messages[0].text, "There is no help file");
    EXPECT_EQ(test.dialogs.messages[0].caption, "Information");
    // The recorder refers to the local vector launched, so it must not stay installed after the
    // test.
    Std_SetDesktopLauncher(previous);
}

// F1 with a desktop launcher that starts but finds nothing to open the page with (no browser: it
// ends with status 3) says, once it has ended, that no program could open the page, which it names;
// one that opens it says nothing. The window answers while the launcher runs. In both languages of
// the program.
TEST_F(WindowActions, F1SaysNoProgramCouldOpenThePageWhenTheLauncherFails) {
    Show();
    const QByteArray path = qgetenv("PATH");
    struct Case {
        const char* language;
        int status;
        bool said;
    };
    for (const Case& c : {Case{"En", 3, true}, Case{"Fr", 3, true}, Case{"En", 0, false}}) {
        SCOPED_TRACE(std::string(c.language) + " " + std::to_string(c.status));
        SetLanguage(c.language);
        // Each case gets its own folder (bin_En3, bin_Fr3, bin_En0), so the marker file left by
        // one run cannot be taken for the end of the next.
        const std::string bin = dir.File(std::string("bin_") + c.language + std::to_string(c.status));
        std::filesystem::create_directory(bin);
        const std::string ended = bin + "/ended";
        // It ends after a moment, as a launcher looking for a browser does.
        std::ofstream(bin + "/xdg-open")
            << "#!/bin/sh\nsleep 0.3\n: > '" << ended << "'\nexit " << c.status << "\n";
        // Without the execute permission the search through PATH would pass over the script.
        std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
        test.dialogs.Clear();
        // The script's folder goes in front of the old PATH, so this xdg-open is found first while
        // the shell still finds sleep. PATH is changed only around the key press, as the process
        // started keeps the environment it was given.
        qputenv("PATH", QByteArray::fromStdString(bin) + ":" + path);
        QTest::keyClick(w.get(), Qt::Key_F1);
        qputenv("PATH", path);
        EXPECT_TRUE(test.dialogs.messages.empty());  // the key returned before the launcher ended
        // These waits keep the event loop running while they poll, which lets the window learn
        // that the launcher has ended.
        QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::exists(ended), 10000);
        if (c.said) {
            // The marker is written just before the script exits, so the message may come slightly
            // later and needs a wait of its own.
            QTRY_COMPARE_WITH_TIMEOUT(test.dialogs.messages.size(), size_t{1}, 10000);
            EXPECT_EQ(test.dialogs.messages[0].text,
                      Kes_HelpLauncherFailedText(Kes_HelpFile()).toStdString());
            EXPECT_EQ(test.dialogs.messages[0].kind, mtInformation);
            EXPECT_EQ(test.dialogs.messages[0].caption, "Information");
        } else {
            // The absence of a message cannot be waited for, so a fixed half second gives a late
            // one time to arrive.
            QTest::qWait(500);
            EXPECT_TRUE(test.dialogs.messages.empty());
        }
    }
}

TEST_F(WindowActions, ResizeThenSaveWritesTheCopiesBesideTheImages) {
    OpenSlices(3, 16);
    EXPECT_FALSE(w->Action("SaveResizing")->isEnabled());
    kes_testing::AnswerNextModal([](QDialog& d) {
        auto& form = dynamic_cast<TfrmImageResizing&>(d);
        form.tbResizing->setValue(50);
        form.btnOK->click();
    });
    // Going to the last image first makes the check below meaningful: the bar at 0 and the first
    // copy in the viewer can then only result from the resize.
    w->btnEndClick();
    w->findChild<QAction*>("ImageResizing")->trigger();
    ASSERT_TRUE(w->ResizedImages);
    ASSERT_EQ(w->ResizedImages->size(), 3u);
    EXPECT_EQ(w->Viewer2D1->CurrentImage, w->ResizedImages->front().get());
    EXPECT_EQ(w->tbNavigation->value(), 0);
    ASSERT_TRUE(w->Action("SaveResizing")->isEnabled());

    // The answer is queued before the action, which asks its question while it runs.
    test.dialogs.QueueQuestionAnswer(mrYes);
    w->findChild<QAction*>("SaveResizing")->trigger();
    // The folder is named after the new size: 50 % of 16 x 16 gives Resample_8_8. The copies are
    // numbered from 00001 in the order of the images.
    const QDir saved(QString::fromStdString(dir.File("Resample_8_8")));
    EXPECT_EQ(saved.entryList(QDir::Files), (QStringList{"00001.dcm", "00002.dcm", "00003.dcm"}));
    const std::string second = saved.filePath("00002.dcm").toStdString();
    // The copy is read back from disk, so the size checked is the one in the written file and not
    // the one held in memory.
    DCM_STRUCT copy(second.c_str(), false, true);
    EXPECT_EQ(copy.GetNbOfRows(), 8);
    EXPECT_EQ(copy.GetNbOfCols(), 8);

    // A new opening disables "Save" until the next resize.
    OpenSlices(1, 16);
    EXPECT_FALSE(w->Action("SaveResizing")->isEnabled());
}

TEST_F(WindowActions, ARawImportIsShownLikeASeriesAndReleasedByTheNextOpening) {
    const std::string file = dir.File("volume.raw");
    {
        std::ofstream out(file, std::ios::binary);
        // 768 bytes: four for each of the 8 x 8 x 3 = 192 voxels typed into the dialog below.
        const std::string bytes(8 * 8 * 3 * 4, '\0');
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    w->ChooseRawFile = [&] { return QString::fromStdString(file); };
    // A handler answers one dialog only, so every import sets it again before triggering the
    // action.
    auto importRaw = [&] {
        kes_testing::AnswerNextModal([](QDialog& d) {
            auto& form = dynamic_cast<TfrmOpenRaw&>(d);
            form.edXDimension->setText("8");
            form.edYDimension->setText("8");
            form.edZDimension->setText("3");
            form.btnOK->click();
        });
        w->findChild<QAction*>("OpenRaw")->trigger();
    };
    importRaw();
    ASSERT_TRUE(w->RawVolume);
    EXPECT_EQ(w->RawVolume->data->GetZSize(), 3u);
    ASSERT_EQ(w->ShownImages->size(), 3u);
    // ShownImages holds plain pointers, and ShownOwned owns the slices behind them. For a raw
    // import both have one entry per slice, unlike a fusion.
    EXPECT_EQ(w->ShownOwned.size(), 3u);
    EXPECT_EQ(w->tbNavigation->maximum(), 2);
    EXPECT_EQ(w->numberDiapo->count(), 3);
    EXPECT_TRUE(w->Action("CloseFile")->isEnabled());
    EXPECT_EQ(w->CurrentFolder, dir.path().c_str());
    w->btnEndClick();
    EXPECT_EQ(w->Viewer2D1->CurrentImage, (*w->ShownImages)[2]);

    importRaw();  // the first import's volume and slices go first (ASan)
    EXPECT_EQ(w->ShownImages->size(), 3u);
    OpenSlices(1, 16);
    // Opening files must drop the raw volume together with its three slices, leaving only the
    // newly opened one owned.
    EXPECT_FALSE(w->RawVolume);
    EXPECT_EQ(w->ShownOwned.size(), 1u);
    importRaw();
    // The other way out of an import: closing must release the volume and its slices without
    // another opening to replace them.
    w->findChild<QAction*>("CloseFile")->trigger();
    EXPECT_FALSE(w->RawVolume);
    EXPECT_TRUE(w->ShownOwned.empty());
}

}  // namespace
