// What the import and export forms do: the bitmap import's checks and the values it hands back,
// the export choice, and the acquisition's recording, capture and copy through a synthetic camera.
#include <Panelwerk/pnl_dialogs.h>
#include <Plugform/idb_i_acquisition.h>
#include <Plugform/idb_i_bmp2dcm.h>
#include <Plugform/idb_i_export_choose.h>
#include <StdForms/std_recording_handler.h>
#include <Tinkerkit/numedit.h>
#include <gtest/gtest.h>

#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <string>
#include <utility>
#include <vector>

#include "screen_capture.h"

using namespace idb_i_bmp2dcm;

namespace {

using Fields = std::vector<std::pair<const char*, const char*>>;

// A form holding a whole, valid import: every field typed as a user would leave it.
void Fill(TIdb_I_BmpToDcm& form, const Fields& changes = {}) {
    // A modality has to be picked first, because without one the form stops at that message and no
    // other check can be reached. The click lands near the left edge, where the indicator is,
    // since the centre of a wide radio button may lie outside its clickable part.
    QTest::mouseClick(form.CTRadio, Qt::LeftButton, {}, QPoint(6, 10));
    // These values must be valid together, as each fault case changes only one or two of them. The
    // row direction (1, 0, 0) and the column direction (0, 0, -1) have a dot product of 0, and
    // 29/2/1960 is a real date because 1960 was a leap year.
    Fields fields = {{"edNumber", "12"},
                     {"edName", "Main gauche"},
                     {"edManufacturer", "Acme"},
                     {"edInstitution", "CHU"},
                     {"edImageId", "IMG1"},
                     {"edPositionX", "-120.50"},
                     {"edPositionY", "10.00"},
                     {"edPositionZ", "0.00"},
                     {"edRowX", "1.00"},
                     {"edRowY", "0.00"},
                     {"edRowZ", "0.00"},
                     {"edColumnX", "0.00"},
                     {"edColumnY", "0.00"},
                     {"edColumnZ", "-1.00"},
                     {"edSpacing", "2.50"},
                     {"edPixelRow", "0.25"},
                     {"edPixelColumn", "0.30"},
                     {"edAcqNumber", "3"},
                     {"edDay", "14"},
                     {"edMonth", "12"},
                     {"edYear", "2020"},
                     {"edHours", "10"},
                     {"edMinutes", "30"},
                     {"edSeconds", "05"},
                     {"edSeries", "4"},
                     {"edStudy", "ST1"},
                     {"edPatientId", "P0001"},
                     {"edPatientName", "Dupont"},
                     {"edPatientFirstName", "Jean"},
                     {"edBirthDay", "29"},
                     {"edBirthMonth", "2"},
                     {"edBirthYear", "1960"}};
    // The names are Qt object names; a misspelt one makes findChild return null and the test
    // crash. setText is not held back by a validator, so text that could not be typed, such as
    // "1x", still reaches the form's own checks.
    for (const auto& [name, text] : fields)
        form.findChild<QLineEdit*>(name)->setText(QString::fromUtf8(text));
    // Entry 1 is the one read back as "M" in the accepting test.
    form.cbSex->setCurrentIndex(1);
    // Applied last so that they override the valid values. The sex is a combo box and would not be
    // found as a QLineEdit, so its name gets its own branch: the text is ignored and index -1
    // clears the choice.
    for (const auto& [name, text] : changes) {
        if (std::string(name) == "cbSex")
            form.cbSex->setCurrentIndex(-1);
        else
            form.findChild<QLineEdit*>(name)->setText(QString::fromUtf8(text));
    }
}

TEST(BmpToDcm, EachFaultHasItsOwnMessageAndKeepsTheFormOpen) {
    // The message for a year in the future quotes the current year, so it is computed rather than
    // written out.
    const std::string thisYear = std::to_string(QDate::currentDate().year());
    struct Case {
        // Usually one field. Some faults need two: day 31 is valid in month 12, so the month has
        // to become 02 as well.
        Fields changes;
        std::string message;
    };
    // Each entry spoils the valid form in one way and gives the full text expected. Where a
    // message quotes the input, it is quoted as typed, so "02" keeps its zero. For the directions,
    // column (2, 0, 0) is parallel to row (1, 0, 0), column (0.1, 0, -1) gives a dot product of
    // 0.1 instead of 0, and row (0, 0, 0) has no length and is reported as a missing X. Birth year
    // 1961 fails because 29 February does not exist in it.
    const std::vector<Case> cases = {
        {{{"edNumber", ""}}, kNumberMissing},
        {{{"edNumber", "1x"}}, std::string(kNumberBad) + "1x"},
        {{{"edName", ""}}, kNameMissing},
        {{{"edImageId", ""}}, kImageIdMissing},
        {{{"edManufacturer", "  "}}, kManufacturerMissing},
        {{{"edInstitution", ""}}, kInstitutionMissing},
        {{{"edPositionX", ""}}, kPositionXMissing},
        {{{"edPositionY", "1.2.3"}}, std::string(kPositionYBad) + "1.2.3"},
        {{{"edPositionZ", ""}}, kPositionZMissing},
        {{{"edRowX", ""}}, kRowXMissing},
        {{{"edRowY", "-"}}, std::string(kRowYBad) + "-"},
        {{{"edRowZ", ""}}, kRowZBad},
        {{{"edColumnX", ""}}, kColumnXMissing},
        {{{"edColumnY", "."}}, std::string(kColumnYBad) + "."},
        {{{"edColumnZ", "x"}}, std::string(kColumnZBad) + "x"},
        // Parallel, then merely oblique directions; a direction of no length.
        {{{"edColumnX", "2.00"}, {"edColumnZ", "0.00"}}, kNotOrthogonal},
        {{{"edColumnX", "0.10"}}, kNotOrthogonal},
        {{{"edRowX", "0.00"}}, kRowXMissing},
        {{{"edSpacing", ""}}, kThicknessMissing},
        {{{"edPixelRow", "0.00"}}, std::string(kPixelRowBad) + "0.00"},
        {{{"edPixelColumn", "-0.50"}}, std::string(kPixelColumnBad) + "-0.50"},
        {{{"edAcqNumber", "2.5"}}, std::string(kAcquisitionNumberBad) + "2.5"},
        {{{"edDay", "31"}, {"edMonth", "02"}}, "Cette date est invalide : 31 / 02 / 2020"},
        {{{"edDay", "0"}}, std::string(kDayBad) + "0"},
        {{{"edMonth", "13"}}, std::string(kMonthBad) + "13"},
        {{{"edYear", "20x"}}, std::string(kYearBad) + "20x"},
        {{{"edYear", "9999"}},
         "Nous sommes en " + thisYear + ". Veuillez taper un nombre entier correct pour l'année : 9999"},
        {{{"edHours", "24"}}, std::string(kHoursBad) + "24"},
        {{{"edMinutes", "60"}}, std::string(kMinutesBad) + "60"},
        {{{"edSeconds", ""}}, kSecondsBad},
        {{{"edSeries", ""}}, kSeriesBad},
        {{{"edStudy", ""}}, kStudyMissing},
        {{{"edPatientId", ""}}, kPatientIdMissing},
        {{{"edPatientName", ""}}, kPatientNameMissing},
        {{{"edPatientFirstName", ""}}, kPatientFirstNameMissing},
        {{{"edBirthDay", "x"}}, std::string(kBirthDayBad) + "x"},
        {{{"edBirthDay", "32"}}, std::string(kBirthDayRange) + "32"},
        {{{"edBirthMonth", "y"}}, std::string(kBirthMonthBad) + "y"},
        {{{"edBirthMonth", "0"}}, std::string(kBirthMonthRange) + "0"},
        {{{"edBirthYear", ""}}, kBirthYearBad},
        {{{"edBirthYear", "1961"}}, "Cette date est invalide : 29 / 2 / 1961"},
        {{{"cbSex", ""}}, kSexMissing},
    };
    for (const Case& c : cases) {
        // A new recorder and a new form for each case, so the message count starts at zero and no
        // field carries over.
        StdRecordingDialogHandler dialogs;
        TIdb_I_BmpToDcm form;
        form.show();
        Fill(form, c.changes);
        // Neither Accepted (1) nor Rejected (0). A dialog's result starts at 0, so without this
        // marker a wrong call to reject() could not be told from no call at all.
        form.setResult(-1);
        QTest::mouseClick(form.ConfButt, Qt::LeftButton);
        // Exactly one message means that the checks stop at the first fault. The assertion also
        // guards the index below, and the streamed text tells which case failed.
        ASSERT_EQ(dialogs.messages.size(), 1u) << c.message;
        EXPECT_EQ(dialogs.messages[0].text, c.message);
        const std::string caption = dialogs.messages[0].caption;
        // Both captions are allowed because the table does not say which one belongs to which
        // fault.
        EXPECT_TRUE(caption == "Importation Quorvel" || caption == "Error") << caption;
        EXPECT_TRUE(form.isVisible()) << c.message;
        EXPECT_EQ(form.result(), -1);
    }
}

TEST(BmpToDcm, WithoutAModalityNothingElseIsAsked) {
    StdRecordingDialogHandler dialogs;
    TIdb_I_BmpToDcm form;
    form.show();
    // The form is left as constructed, so the single message shows that the modality is checked
    // ahead of the other fields.
    QTest::mouseClick(form.ConfButt, Qt::LeftButton);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, kSelectModality);
    EXPECT_TRUE(form.isVisible());
}

TEST(BmpToDcm, AllFieldsGoodAcceptsWithTheValuesReadBack) {
    StdRecordingDialogHandler dialogs;
    TIdb_I_BmpToDcm form;
    form.show();
    // The acquisition number and time may be left out. The time is blank as a whole here: blank
    // seconds beside a filled hour and minute are a fault in the table above.
    Fill(form, {{"edAcqNumber", ""}, {"edHours", ""}, {"edMinutes", ""}, {"edSeconds", ""}});
    // The numbers typed as a user does, "." decimals tidied on leaving the edit.
    form.edSpacing->clear();
    // Key events pass through the edit's own input handling, unlike setText. ExitControl is then
    // called directly on the text, and "-.5" gains its leading zero and second decimal.
    QTest::keyClicks(form.edSpacing, "-.5");
    EXPECT_EQ(TNumEdit::ExitControl(form.edSpacing->text()), "-0.50");
    // Replaces the trial text with the spacing that is read back below.
    form.edSpacing->setText("1.25");
    kestrano::testing::SaveScreen("idb_i_bmp2dcm_filled", form);
    QTest::mouseClick(form.ConfButt, Qt::LeftButton);
    // The streamed part is evaluated only on failure, when there is at least one message, so
    // front() is not called on an empty list.
    EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages.front().text;
    EXPECT_EQ(form.result(), QDialog::Accepted);
    const TIdb_BmpToDcmValues& v = form.Values();
    EXPECT_EQ(v.modality, "CT");
    EXPECT_EQ(v.number, 12);
    EXPECT_EQ(v.name, "Main gauche");
    EXPECT_EQ(v.manufacturer, "Acme");
    EXPECT_EQ(v.institution, "CHU");
    EXPECT_EQ(v.imageId, "IMG1");
    EXPECT_EQ(v.position, (std::array<double, 3>{-120.5, 10, 0}));
    EXPECT_EQ(v.rowDirection, (std::array<double, 3>{1, 0, 0}));
    EXPECT_EQ(v.columnDirection, (std::array<double, 3>{0, 0, -1}));
    EXPECT_EQ(v.sliceSpacing, 1.25);
    EXPECT_EQ(v.pixelSizeRow, 0.25);
    // Compared exactly, not within a tolerance: the text "0.30" has to be parsed to the same
    // double as the literal.
    EXPECT_EQ(v.pixelSizeColumn, 0.30);
    // A blank field must come back as no value, not as 0, which could pass for a typed number.
    EXPECT_FALSE(v.acquisitionNumber.has_value());
    EXPECT_EQ(v.acquisitionDate, QDate(2020, 12, 14));
    EXPECT_FALSE(v.acquisitionTime.has_value());
    EXPECT_EQ(v.series, 4);
    EXPECT_EQ(v.study, "ST1");
    EXPECT_EQ(v.patientId, "P0001");
    EXPECT_EQ(v.patientName, "Dupont");
    EXPECT_EQ(v.patientFirstName, "Jean");
    EXPECT_EQ(v.birthDate, QDate(1960, 2, 29));
    EXPECT_EQ(v.sex, "M");
    EXPECT_TRUE(v.modalityFields.empty());
}

TEST(ExportChooser, AsksForAChoiceThenAnswersIt) {
    StdRecordingDialogHandler dialogs;
    TIdb_i_exp_chooser form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // No format is picked yet, so OK has to ask for one and leave the form open.
    QTest::mouseClick(form.OkButt, Qt::LeftButton);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, "Choisissez un format d'exportation SVP");
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.Format(), TIdb_i_exp_chooser::NoFormat);

    // The hover reaches the form through the event queue: wait for its message (up to 5 s on a
    // loaded machine) rather than for a fixed time.
    const auto statusAfterHover = [&form](QWidget* button) {
        // Cleared first, or the message left by the previous button would end the wait at once.
        // The result of the wait is ignored because a timeout returns an empty text, which the
        // caller's comparison then reports.
        form.StatusBar1->clearMessage();
        QTest::mouseMove(button, QPoint(10, 10));
        static_cast<void>(
            QTest::qWaitFor([&form] { return !form.StatusBar1->currentMessage().isEmpty(); }, 5000));
        return form.StatusBar1->currentMessage();
    };
    EXPECT_EQ(statusAfterHover(form.BMP), "Qualité parfaite, Taille plus importante");
    EXPECT_EQ(statusAfterHover(form.JPG), "Taille réduite, Qualité moindre");
    kestrano::testing::SaveScreen("idb_i_export_choose_status", form);

    QTest::mouseClick(form.JPG, Qt::LeftButton, {}, QPoint(6, 10));
    QTest::mouseClick(form.OkButt, Qt::LeftButton);
    // The recorder has been counting since the start of the test, so a count still at 1 means the
    // second OK asked nothing.
    EXPECT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(form.Format(), TIdb_i_exp_chooser::Jpeg);
    EXPECT_STREQ(form.Extension(), ".jpg");
    EXPECT_STREQ(form.Filter(), "Fichier JPEG | *.jpg");
}

QByteArray Head(const QString& path, int n) {
    // A file that cannot be opened gives an empty array, so the signature comparison fails
    // cleanly. A file shorter than n gives what it has.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.read(n) : QByteArray();
}

// The buttons record, capture and copy what the camera shows; the device's dialogs are offered
// only by a device that has them.
TEST(Acquisition, RecordsCapturesAndCopiesThroughTheCamera) {
    // A borrowed pointer: the factory below fills it in and then hands ownership to the form, so
    // it may be used only while the form keeps its device.
    TVideoTestSource* source = nullptr;
    TIdb_Acquisition form(nullptr, [&] {
        auto made = std::make_unique<TVideoTestSource>(320, 240);
        source = made.get();
        return made;
    });
    ASSERT_TRUE(form.VideoVFW1->IsConnected()) << form.VideoVFW1->LastError();
    EXPECT_EQ(form.VideoVFW1->CaptureWindow()->parentWidget(), form.Panel1);
    // The synthetic camera offers none of the three dialogs by default.
    for (QPushButton* b : {form.ButtonSource, form.ButtonFormat, form.ButtonDisplay})
        EXPECT_FALSE(b->isEnabled());
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    QTemporaryDir dir;
    std::vector<PnlDialogRequest> asked;
    std::string answer;
    // Stands in for the file dialogs: it logs the request and accepts with whatever answer holds
    // at that moment. The variable is captured by reference, so each step sets it before its
    // click.
    PnlDialogHandler previous = Pnl_SetDialogHandler([&](const PnlDialogRequest& r, QWidget*) {
        asked.push_back(r);
        PnlDialogAnswer a;
        a.accepted = true;
        a.fileName = answer;
        return a;
    });
    StdRecordingDialogHandler dialogs;

    answer = dir.filePath("shot").toStdString();  // no extension: "bmp" is added
    QTest::mouseClick(form.ButtonRecordImage, Qt::LeftButton);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, PnlDialogRequest::SaveFile);
    EXPECT_EQ(asked[0].filter, "*.bmp|*.bmp");
    EXPECT_EQ(asked[0].fileName, "image.bmp");
    const QString bmp = dir.filePath("shot.bmp");
    // The first two bytes of a BMP file. The size check below also proves that the whole picture
    // can be decoded.
    EXPECT_EQ(Head(bmp, 2), "BM");
    EXPECT_EQ(QImage(bmp).size(), QSize(320, 240));
    EXPECT_EQ(form.LastFile(), bmp);

    answer = dir.filePath("clip.avi").toStdString();
    // Queued before the click, so that it is ready if the form asks a question while handling it.
    dialogs.QueueQuestionAnswer(mrYes);
    ASSERT_NE(source, nullptr);
    // Counted from the frames already given, because the preview may have used some: after 40
    // frames the limit becomes 52, which leaves 12 for the recording.
    source->maxFrames = source->framesGiven + 12;  // the camera stops: the recording ends
    QTest::mouseClick(form.ButtonSaveVideo, Qt::LeftButton);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].filter, "*.avi|*.avi");
    // A RIFF header holds a four-byte tag, a four-byte size and a four-byte type. The size varies,
    // so only bytes 0 to 3 and 8 to 11 are compared.
    const QByteArray riff = Head(dir.filePath("clip.avi"), 12);
    EXPECT_EQ(riff.left(4), "RIFF");
    EXPECT_EQ(riff.mid(8, 4), "AVI ");

    // The camera is gone now: a capture says why instead of failing silently.
    QGuiApplication::clipboard()->clear();
    // Earlier steps may have left messages, so only an increase counts.
    const size_t before = dialogs.messages.size();
    QTest::mouseClick(form.ButtonCaptureToClipbloard, Qt::LeftButton);
    // Either outcome is accepted, a picture on the clipboard or a new message; having neither is
    // the failure.
    if (QGuiApplication::clipboard()->image().isNull()) {
        EXPECT_GT(dialogs.messages.size(), before);
    }
    // The handler refers to local variables of this test, so it must not stay installed after they
    // are gone.
    Pnl_SetDialogHandler(previous);
}

TEST(Acquisition, CopiesTheFrameToTheClipboard) {
    TIdb_Acquisition form(nullptr, [] { return std::make_unique<TVideoTestSource>(160, 120); });
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(form.ButtonCaptureToClipbloard, Qt::LeftButton);
    const QImage copied = QGuiApplication::clipboard()->image();
    // Stops the test here if nothing was copied, since the pixel read below needs an image that
    // contains (5, 60).
    ASSERT_EQ(copied.size(), QSize(160, 120));
    // Column 5 of the pattern as the source paints it.
    uint8_t rgb[3];
    const QColor c = copied.pixelColor(5, 60);
    bool matched = false;
    // The number of the frame that was on show at the click is not known, so the pixel is compared
    // with the pattern of frames 0 to 399 until one fits. Each channel may differ by up to 3,
    // which allows for rounding in colour conversions.
    for (size_t n = 0; n < 400 && !matched; ++n) {
        TVideoTestSource::PatternColour(5, n, 160, rgb);
        matched = std::abs(c.red() - rgb[0]) <= 3 && std::abs(c.green() - rgb[1]) <= 3 &&
                  std::abs(c.blue() - rgb[2]) <= 3;
    }
    EXPECT_TRUE(matched);
}

TEST(Acquisition, DeviceDialogsOnlyWhenTheDeviceHasThem) {
    TIdb_Acquisition form(nullptr, [] {
        auto made = std::make_unique<TVideoTestSource>(160, 120);
        // Set before the device is handed over, because the buttons are checked straight after
        // construction. The format dialog is left out on purpose: its button staying disabled
        // between two enabled ones shows that each follows its own flag.
        made->caps.hasDlgVideoSource = true;
        made->caps.hasDlgVideoDisplay = true;
        return made;
    });
    EXPECT_TRUE(form.ButtonSource->isEnabled());
    EXPECT_FALSE(form.ButtonFormat->isEnabled());
    EXPECT_TRUE(form.ButtonDisplay->isEnabled());
}

}  // namespace
