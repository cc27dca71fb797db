// Resizing, saving and picture export: the dialog's snapping, the copies, the folder and files
// "Save" writes (read back with dcmdump), failures that leave nothing behind, and the exports.
#include <Dicom/dcm_struct.h>
#include <Kestrano/kesimageresizing.h>
#include <StdForms/std_recording_handler.h>
#include <Volume/vol_struct.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QWheelEvent>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <utility>

#include "fixtures.h"
#include "kes_fixtures.h"
#include "kes_test_util.h"
#include "long_values.h"
#include "validators.h"

using namespace kes_testing;
namespace kt = kestrano::testing;

namespace {

// Writes `count` CT files of size x size into dir and reads them as images.
TImageList CtImages(const QTemporaryDir& dir, int count, int size) {
    TImageList images;
    for (int i = 0; i < count; ++i) {
        kt::DicomFixture f = kt::CtFixture();
        f.rows = f.columns = static_cast<uint16_t>(size);
        const std::string path = dir.filePath(QString("img%1.dcm").arg(i + 1)).toStdString();
        kt::WriteDicom(path, f);
        images.push_back(std::make_unique<DCM_STRUCT>(path.c_str(), false, false));
        EXPECT_TRUE(images.back()->IsOk()) << path;
        EXPECT_STREQ(images.back()->GetName(), path.c_str());
    }
    return images;
}

std::vector<DCM_STRUCT*> Borrow(const TImageList& list) {
    std::vector<DCM_STRUCT*> out;
    for (const auto& i : list) out.push_back(i.get());
    return out;
}

QString Dump(const QString& file) {
    QProcess p;
    p.start("dcmdump", {"+P", "0028,0010", "+P", "0028,0011", "+P", "0028,0030", file});
    p.waitForFinished(20000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

TEST(ImageResizingCopies, AnImageWithoutPixelsGivesNoCopy) {
    // Its header still states 8 x 8: a blank 4 x 4 copy would pass for its reduction.
    DCM_STRUCT image(8, 8, nullptr);
    image.Data.reset();
    ASSERT_EQ(image.GetNbOfCols(), 8);
    const std::unique_ptr<TImageList> copies = Kes_ResizeImages({&image}, 2);
    ASSERT_NE(copies, nullptr);
    EXPECT_TRUE(copies->empty());
}

TEST(ImageResizingDialog, TheBarSnapsAndBothSidesShowTheSizeWritten) {
    struct Case {
        int position, percent, columns, rows;
        const char* width;
        const char* height;
    };
    // The copies are made with the integer factor 100 / percent: 12 % divides by 8.
    const Case cases[] = {{60, 50, 512, 512, "256", "256"}, {20, 25, 512, 512, "128", "128"},
                          {10, 12, 512, 512, "64", "64"},   {90, 100, 512, 512, "512", "512"},
                          {40, 50, 512, 300, "256", "150"}, {25, 25, 300, 512, "75", "128"},
                          {1, 12, 61, 37, "7", "4"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        TfrmImageResizing d;
        d.SetColumns(c.columns);
        d.SetRows(c.rows);
        d.SetLastImageIndex(2);
        d.ShowDialog(false);
        EXPECT_EQ(d.lbZSize->text(), "3");
        d.tbResizing->setValue(c.position);
        EXPECT_EQ(d.tbResizing->value(), c.percent);
        EXPECT_EQ(d.edWidth->text(), c.width);
        EXPECT_EQ(d.edHeight->text(), c.height);
        d.btnOK->click();
        EXPECT_TRUE(d.IsConfirmed());
        EXPECT_EQ(d.GetPercent(), c.percent);
        EXPECT_EQ(d.GetImageCount(), 3);
        // What the fields say is what the copy gets.
        DCM_STRUCT image(static_cast<unsigned>(c.columns), static_cast<unsigned>(c.rows), nullptr);
        std::unique_ptr<TImageList> copies = Kes_ResizeImages({&image}, 100 / d.GetPercent());
        ASSERT_EQ(copies->size(), 1u);
        EXPECT_EQ(QString::number(copies->front()->GetNbOfCols()), d.edWidth->text());
        EXPECT_EQ(QString::number(copies->front()->GetNbOfRows()), d.edHeight->text());
    }
    // The window's close button counts as cancel.
    TfrmImageResizing d;
    d.SetColumns(512);
    d.SetRows(512);
    d.ShowDialog(false);
    d.tbResizing->setValue(50);
    d.close();
    EXPECT_FALSE(d.IsConfirmed());
    EXPECT_EQ(d.GetPercent(), 100);
}

class Resizing : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    StdRecordingDialogHandler recorder;
    std::unique_ptr<TImageList> resized;

    bool Resize(const std::vector<DCM_STRUCT*>& images, int position, bool ok = true) {
        TImageResizingContext c;
        c.images = images;
        c.onDialogShown = [&](TfrmImageResizing& d) {
            d.tbResizing->setValue(position);
            if (ok)
                d.btnOK->click();
            else
                d.close();
        };
        return ImageResizingExecute(c, resized);
    }
};

TEST_F(Resizing, HalfSizeCopiesAreSavedAsNumberedFiles) {
    TImageList originals = CtImages(dir, 3, 512);
    ASSERT_TRUE(Resize(Borrow(originals), 50));
    ASSERT_EQ(resized->size(), 3u);
    EXPECT_EQ((*resized)[0]->GetNbOfCols(), 256);
    EXPECT_EQ((*resized)[0]->GetNbOfRows(), 256);
    // Each pixel is the mean of its 2 x 2 block, in the original's values.
    const int32_t* in = originals[1]->Data->GetIDataAddress();
    const int32_t* out = (*resized)[1]->Data->GetIDataAddress();
    for (int at : {0, 1000, 256 * 256 - 1}) {
        const int x = 2 * (at % 256), y = 2 * (at / 256);
        const int64_t sum = int64_t{in[y * 512 + x]} + in[y * 512 + x + 1] + in[(y + 1) * 512 + x] +
                            in[(y + 1) * 512 + x + 1];
        EXPECT_EQ(out[at], sum / 4) << at;
    }
    EXPECT_FALSE(Resize(Borrow(originals), 25, false));  // cancelled: the copies stay
    EXPECT_EQ((*resized)[0]->GetNbOfCols(), 256);

    recorder.QueueQuestionAnswer(mrNo);
    EXPECT_EQ(SaveResizingExecute(*resized, dir.path()), "");
    EXPECT_FALSE(QDir(dir.filePath("Resample_256_256")).exists());

    // The folder is named after the copies, whatever image the viewer shows by then.
    recorder.QueueQuestionAnswer(mrYes);
    const QString folder = SaveResizingExecute(*resized, dir.path());
    EXPECT_EQ(folder, dir.filePath("Resample_256_256"));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), (QStringList{"00001.dcm", "00002.dcm", "00003.dcm"}));
    const QString dump = Dump(QDir(folder).filePath("00003.dcm"));
    EXPECT_TRUE(dump.contains("(0028,0010) US 256")) << dump.toStdString();
    EXPECT_TRUE(dump.contains("(0028,0011) US 256")) << dump.toStdString();
    EXPECT_TRUE(dump.contains("[1\\1]")) << dump.toStdString();  // 0.5 mm doubled
    EXPECT_TRUE(recorder.HasMessage("File(s) saved to " + folder.toStdString()));
}

// The saved copies are derived images of their own series in their sources' study: the study's
// identity, the dates and times the source records (and no other), its frame of reference and
// equipment kept; the first pixel's centre moved by half the spacing's growth along rows and columns.
TEST_F(Resizing, SavedCopiesStayInTheirStudyAndWhereTheirPixelsLie) {
    for (const bool seriesDates : {true, false}) {
        SCOPED_TRACE(seriesDates ? "with series dates" : "without series dates");
        const QString folder = dir.filePath(seriesDates ? "dated" : "undated");
        QDir().mkpath(folder);
        TImageList originals;
        for (const char* name : {"a.dcm", "b.dcm"}) {
            const std::string path = QDir(folder).filePath(name).toStdString();
            kt::WriteDicom(path, StudyCtFixture(seriesDates));
            originals.push_back(std::make_unique<DCM_STRUCT>(path.c_str(), false, false));
            ASSERT_TRUE(originals.back()->IsOk());
        }
        ASSERT_TRUE(Resize(Borrow(originals), 50));
        recorder.QueueQuestionAnswer(mrYes);
        const QString saved = SaveResizingExecute(*resized, folder);
        ASSERT_EQ(saved, QDir(folder).filePath("Resample_32_32"));
        const std::string source = QDir(folder).filePath("a.dcm").toStdString();
        const std::string copy = QDir(saved).filePath("00001.dcm").toStdString();
        std::map<std::string, std::string> in = PlacingValues(source), out = PlacingValues(copy);
        for (const char* kept : {"StudyInstanceUID",
                                 "StudyID",
                                 "StudyDate",
                                 "StudyTime",
                                 "AccessionNumber",
                                 "ReferringPhysicianName",
                                 "SeriesDate",
                                 "SeriesTime",
                                 "AcquisitionDate",
                                 "AcquisitionTime",
                                 "ContentDate",
                                 "ContentTime",
                                 "FrameOfReferenceUID",
                                 "Manufacturer",
                                 "InstitutionName",
                                 "ManufacturerModelName",
                                 "StationName",
                                 "SoftwareVersions",
                                 "PatientName",
                                 "PatientID",
                                 "SeriesNumber",
                                 "InstanceNumber",
                                 "ImageOrientationPatient",
                                 "SliceThickness"}) {
            ASSERT_EQ(in.count(kept), 1u) << kept;
            EXPECT_EQ(out[kept], in[kept]) << kept;
        }
        EXPECT_EQ(in["StudyTime"], "081500");
        EXPECT_EQ(in["SoftwareVersions"], "VA40\\2.1");
        EXPECT_EQ(in["SeriesDate"], seriesDates ? "20240312" : "<absent>");
        EXPECT_NE(out["SeriesInstanceUID"], in["SeriesInstanceUID"]);
        EXPECT_NE(out["SeriesInstanceUID"], "<absent>");
        EXPECT_EQ(PlacingValues(QDir(saved).filePath("00002.dcm").toStdString())["SeriesInstanceUID"],
                  out["SeriesInstanceUID"]);
        EXPECT_EQ(out["SeriesDescription"], "Resized to 50%");
        EXPECT_EQ(out["ImageType"].rfind("DERIVED\\SECONDARY", 0), 0u) << out["ImageType"];
        EXPECT_EQ(out["PixelSpacing"], "1.000\\1.000");
        EXPECT_EQ(in["ImagePositionPatient"], "-100.000\\-100.000\\50.000");
        EXPECT_EQ(out["ImagePositionPatient"], "-99.750\\-99.750\\50.000");
        EXPECT_EQ(DciodvfyErrorLines(copy), "");
    }
}

// The slices of a volume read from a CT series, resized and saved: the copies keep the series'
// study, patient, frame of reference, rescale pair (real values) and their place, as copies of the
// series' own images do.
TEST_F(Resizing, CopiesOfAVolumesSlicesKeepItsStudyRescaleAndPlace) {
    std::vector<std::string> sources;
    for (const char* position : {"-100\\-100\\50", "-100\\-100\\53"}) {
        kt::DicomFixture f = StudyCtFixture(false);
        f.values.push_back({"0020,0032", position});
        sources.push_back(dir.filePath(QString("src%1.dcm").arg(sources.size())).toStdString());
        kt::WriteDicom(sources.back(), f);
    }
    VOL_STRUCT volume(sources, 1, 1, false);
    ASSERT_TRUE(volume.data);
    std::unique_ptr<VOL_IMAGE_LIST> slices = volume.GetImagesList(-1, false);
    ASSERT_TRUE(slices && slices->size() == 2u);
    std::vector<DCM_STRUCT*> shown;
    for (const auto& slice : *slices) shown.push_back(slice.get());
    ASSERT_TRUE(Resize(shown, 50));
    recorder.QueueQuestionAnswer(mrYes);
    const QString saved = SaveResizingExecute(*resized, dir.path());
    ASSERT_FALSE(saved.isEmpty());
    const std::string copy = QDir(saved).filePath("00001.dcm").toStdString();
    std::map<std::string, std::string> in = PlacingValues(sources[0]), out = PlacingValues(copy);
    for (const char* kept : {"StudyInstanceUID", "StudyDate", "FrameOfReferenceUID", "PatientName",
                             "PatientID", "ImageOrientationPatient", "SliceThickness"})
        EXPECT_EQ(out[kept], in[kept]) << kept;
    EXPECT_EQ(std::stod(out["StudyTime"]),
              std::stod(in["StudyTime"]));  // the same time, maybe with fractions
    EXPECT_NE(out["InstanceNumber"], "<absent>");
    EXPECT_EQ(out["PixelSpacing"], "1.000\\1.000");
    EXPECT_EQ(out["ImagePositionPatient"], "-99.750\\-99.750\\50.000");
    EXPECT_EQ(DciodvfyErrorLines(copy), "");
    // Air and water read as such: the series' rescale pair maps the stored means.
    bool ok = false;
    const std::string hu = kt::RunPythonScript(
        "import pydicom\n"
        "d = pydicom.dcmread('" +
            copy +
            "')\n"
            "print(float(d.RescaleIntercept), float(d.RescaleSlope))\n",
        dir.path().toStdString(), &ok);
    ASSERT_TRUE(ok) << hu;
    EXPECT_EQ(hu, "-1024.0 1.0\n");
}

TEST_F(Resizing, ARefusedCopyIsNamedOnceAndTheOthersAreSaved) {
    TImageList originals = CtImages(dir, 1, 64);
    // An image whose file holds a private value of 290 MiB (a hole): more than its copy may hold.
    const std::string costly = dir.filePath("costly.dcm").toStdString();
    kt::WriteWithLongValues(costly, kt::CtFixture(), {{0x0021, 0x0FFE, "OB", uint64_t{290} << 20, {}}});
    originals.push_back(std::make_unique<DCM_STRUCT>(costly.c_str(), false, false));
    ASSERT_TRUE(originals.back()->IsOk());
    ASSERT_TRUE(Resize(Borrow(originals), 50));
    // An image dated on a day that does not exist: the writer refuses it.
    resized->push_back(std::make_unique<DCM_STRUCT>(32u, 32u, nullptr));
    Dcm_CopyText(resized->back()->GetHeaderAddress()->acquisitionDate, "2016.99.99");
    recorder.QueueQuestionAnswer(mrYes);
    const QString folder = SaveResizingExecute(*resized, dir.path());
    EXPECT_EQ(folder, dir.filePath("Resample_32_32"));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{"00001.dcm"});
    // One box: the copies saved, and a line for each refused one with the first line of the writer's
    // reason; its figures in the details.
    ASSERT_EQ(recorder.messages.size(), 1u) << recorder.messages[0].text;
    const std::string& text = recorder.messages[0].text;
    const std::string second = QDir(folder).filePath("00002.dcm").toStdString();
    const std::string third = QDir(folder).filePath("00003.dcm").toStdString();
    EXPECT_EQ(
        text.rfind("File(s) saved to " + folder.toStdString() + "\n2 files refused:\n" + second + ": ", 0),
        0u)
        << text;
    EXPECT_NE(text.find("(made from \"" + costly +
                        "\") is not saved: the copy cannot carry all its file holds, "
                        "since reading it would cost more than this program allows: the value of element "
                        "(0021,0FFE) is too long to read.\n" +
                        third + ": No valid date or time: saving aborted."),
              std::string::npos)
        << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
    EXPECT_NE(recorder.messages[0].details.find(" bytes, "), std::string::npos);

    // Nothing saved: said as an error, and the folder this save made goes.
    resized->erase(resized->begin());
    QDir(folder).removeRecursively();
    recorder.Clear();
    recorder.QueueQuestionAnswer(mrYes);
    EXPECT_EQ(SaveResizingExecute(*resized, dir.path()), "");
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].caption, "Error");
    EXPECT_NE(recorder.messages[0].text.find("00002.dcm: No valid date"), std::string::npos);
    EXPECT_FALSE(QDir(dir.filePath("Resample_32_32")).exists());

    // A folder that cannot be made (the current folder is a file).
    WriteFile(dir.filePath("plain"), "x");
    recorder.Clear();
    recorder.QueueQuestionAnswer(mrYes);
    EXPECT_EQ(SaveResizingExecute(*resized, dir.filePath("plain")), "");
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].caption, "Error");
}

TEST_F(Resizing, PicturesOfTheFileBehindTheImage) {
    TImageList images = CtImages(dir, 1, 64);
    QTemporaryDir out;
    auto into = [&](const QString&) { return out.path(); };
    struct Case {
        short format;
        const char* name;
    };
    for (const Case& c : {Case{0, "img1.bmp"}, Case{1, "img1.jpg"}, Case{2, "img1.png"}}) {
        SCOPED_TRACE(c.name);
        const QString written = SaveImageAs(images[0].get(), c.format, into);
        EXPECT_EQ(written, QDir(out.path()).filePath(c.name));
        QImage picture(written);
        EXPECT_EQ(picture.size(), QSize(64, 64));
    }
    EXPECT_EQ(SaveImageAs(images[0].get(), 0, [](const QString&) { return QString(); }), "");  // cancelled
    EXPECT_TRUE(recorder.messages.empty());

    // An image made in memory has no file behind it: said before any folder is asked for, naming
    // the copy by its description and its source file.
    ASSERT_TRUE(Resize(Borrow(images), 50));
    int asked = 0;
    const auto ask = [&](const QString&) { return ++asked, out.path(); };
    for (short format : {0, 1, 2}) EXPECT_EQ(SaveImageAs((*resized)[0].get(), format, ask), "");
    EXPECT_EQ(asked, 0);
    ASSERT_EQ(recorder.messages.size(), 3u);
    EXPECT_EQ(recorder.messages[0].text,
              "The image \"Resized to 50%\" (made from \"" + std::string(images[0]->GetName()) +
                  "\") has no file behind it: only an image read from a file can be "
                  "saved as a picture");
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files).size(), 3);
}

// The arrow keys, Page Up and Down, Home and End, a click on the groove and the wheel move the bar to
// the next size that way (at either end it stays), never back to the size it left; the fields follow.
TEST(ImageResizingDialog, KeysClicksAndTheWheelGoToTheNextSize) {
    TfrmImageResizing d;
    d.SetColumns(512);
    d.SetRows(256);
    d.SetLastImageIndex(0);
    d.ShowDialog(false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    QSlider* bar = d.tbResizing;
    bar->setFocus();
    const auto key = [&](Qt::Key k) { return [&, k] { QTest::keyClick(bar, k); }; };
    // Just left or right of the handle, on the groove.
    const auto click = [&](int side) {
        return [&, side] {
            QStyleOptionSlider option;
            option.initFrom(bar);
            option.orientation = bar->orientation();
            option.minimum = bar->minimum();
            option.maximum = bar->maximum();
            option.sliderPosition = option.sliderValue = bar->value();
            const QRect handle =
                bar->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, bar);
            QTest::mouseClick(bar, Qt::LeftButton, {},
                              QPoint(side < 0 ? handle.left() - 3 : handle.right() + 3, handle.center().y()));
        };
    };
    const auto wheel = [&](int delta) {
        return [&, delta] {
            const QPointF at(bar->width() / 2.0, bar->height() / 2.0);
            QWheelEvent event(at, bar->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(bar, &event);
        };
    };
    struct Step {
        const char* name;
        std::function<void()> act;
        int percent;
        const char* width;
    };
    const Step steps[] = {
        {"Left", key(Qt::Key_Left), 50, "256"},
        {"Left", key(Qt::Key_Left), 25, "128"},
        {"Down", key(Qt::Key_Down), 12, "64"},
        {"Left at the end", key(Qt::Key_Left), 12, "64"},
        {"Right", key(Qt::Key_Right), 25, "128"},
        {"Up", key(Qt::Key_Up), 50, "256"},
        {"Page Up", key(Qt::Key_PageUp), 100, "512"},
        {"Right at the end", key(Qt::Key_Right), 100, "512"},
        {"Page Down", key(Qt::Key_PageDown), 50, "256"},
        {"Home", key(Qt::Key_Home), 12, "64"},
        {"End", key(Qt::Key_End), 100, "512"},
        {"a click left of the handle", click(-1), 50, "256"},
        {"a click right of the handle", click(1), 100, "512"},
        {"the wheel down", wheel(-120), 50, "256"},
        {"the wheel up", wheel(120), 100, "512"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        EXPECT_EQ(bar->value(), step.percent);
        EXPECT_EQ(d.edWidth->text(), step.width);
    }
    // Two steps left by the keys, as the user sees it.
    QTest::keyClick(bar, Qt::Key_Left);
    QTest::keyClick(bar, Qt::Key_Left);
    EXPECT_EQ(bar->value(), 25);
    EXPECT_EQ(d.edHeight->text(), "64");
    SaveScreen("resizing_after_arrow_keys", d);
    d.btnOK->click();
    EXPECT_EQ(d.GetPercent(), 25);
}

// The slider's own style option, as it paints itself (its initStyleOption is protected: reached
// through a pointer to the member, on the real slider).
struct SliderOption : QSlider {
    static QStyleOptionSlider Of(const QSlider& bar) {
        QStyleOptionSlider option;
        (bar.*(&SliderOption::initStyleOption))(&option);
        return option;
    }
};

// Each size's label stands centred under the handle as it stands at that size, read from the style
// with the slider's own option, on the dialog as it is shown.
TEST(ImageResizingDialog, EachSizesLabelStandsUnderTheHandleAtThatSize) {
    TfrmImageResizing d;
    d.SetColumns(512);
    d.SetRows(512);
    d.SetLastImageIndex(0);
    d.ShowDialog(false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    QSlider* bar = d.tbResizing;
    const std::pair<int, QLabel*> sizes[] = {{12, d.lb12}, {25, d.lb25}, {50, d.lb50}, {100, d.lb100}};
    for (const auto& [size, label] : sizes) {
        SCOPED_TRACE(size);
        bar->setValue(size);
        ASSERT_EQ(bar->value(), size);
        const QStyleOptionSlider option = SliderOption::Of(*bar);
        const QRect handle =
            bar->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, bar);
        const int handleCentre = bar->mapTo(&d, handle.center()).x();
        const QRect shown(label->mapTo(&d, QPoint(0, 0)), label->size());
        EXPECT_LE(std::abs(shown.center().x() - handleCentre), 1)
            << "handle at " << handleCentre << ", label " << label->text().toStdString() << " at "
            << shown.center().x();
        // The whole text shows, inside the window and under the bar.
        EXPECT_GE(label->width(), label->sizeHint().width());
        EXPECT_TRUE(d.rect().contains(shown)) << label->text().toStdString();
        EXPECT_GE(shown.top(), bar->mapTo(&d, QPoint(0, bar->height())).y());
        SaveScreen("resizing_labels_at_" + std::to_string(size), d);
    }
    d.close();
}

TEST(ImageResizingDialog, ScreenCapture) {
    QTemporaryDir dir;
    const QString config = CopyConfig(dir);
    for (const char* language : {"En", "Fr"}) {
        TfrmImageResizing d;
        d.SetColumns(512);
        d.SetRows(512);
        d.SetLastImageIndex(2);
        d.SetLanguage(language);
        d.SetConfigFile(config);
        d.ShowDialog(false);
        d.tbResizing->setValue(50);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        SaveScreen(std::string("resizing_") + language, d);
        d.close();
    }
}

}  // namespace

// A two-frame Enhanced CT of 128 x 128 pixels whose spacing, orientation, positions and rescale
// lie in its functional groups: a re-save keeps its class, frames and groups with nothing placed
// at the top level; a copy at 50 % is one CT image of 64 x 64 that carries the first frame's
// geometry (spacing doubled) and its rescale at the top level, and no group of the source's frames.
TEST(ImageResizingCopies, EnhancedMultiFrameCopyIsOneImageOfItsOwnSize) {
    ASSERT_TRUE(kt::HavePython());
    kt::TempDir dir;
    bool ok = false;
    const std::string made = kt::RunPythonScript(R"PY(import os, numpy as np
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import generate_uid, ExplicitVRLittleEndian
def item(**values):
    d = Dataset()
    for k, v in values.items(): setattr(d, k, v)
    return d
d = Dataset()
d.file_meta = FileMetaDataset(); d.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
d.file_meta.MediaStorageSOPClassUID = d.SOPClassUID = '1.2.840.10008.5.1.4.1.1.2.1'
d.file_meta.MediaStorageSOPInstanceUID = d.SOPInstanceUID = generate_uid()
d.StudyInstanceUID = generate_uid(); d.SeriesInstanceUID = generate_uid(); d.FrameOfReferenceUID = generate_uid()
d.PatientName = 'Enhanced^Ed'; d.PatientID = 'E-1'; d.StudyDate = '20240101'; d.StudyTime = '101010'
d.Modality = 'CT'; d.SeriesNumber = '2'; d.InstanceNumber = '1'; d.Manufacturer = 'Acme'
d.ImageType = ['ORIGINAL', 'PRIMARY', 'AXIAL', 'NONE']
d.SamplesPerPixel = 1; d.PhotometricInterpretation = 'MONOCHROME2'; d.Rows = 128; d.Columns = 128
d.BitsAllocated = 16; d.BitsStored = 12; d.HighBit = 11; d.PixelRepresentation = 0; d.NumberOfFrames = 2
d.SharedFunctionalGroupsSequence = Sequence([item(
    PixelMeasuresSequence=Sequence([item(PixelSpacing=['0.66', '0.66'], SliceThickness='1.5')]),
    PlaneOrientationSequence=Sequence([item(ImageOrientationPatient=['1', '0', '0', '0', '1', '0'])]),
    PixelValueTransformationSequence=Sequence([item(RescaleIntercept='-1024', RescaleSlope='1', RescaleType='HU')]))])
d.PerFrameFunctionalGroupsSequence = Sequence([item(
    PlanePositionSequence=Sequence([item(ImagePositionPatient=['-42', '-42', str(1.5 * k)])]),
    FrameContentSequence=Sequence([item(InStackPositionNumber=k + 1)])) for k in range(2)])
d.PixelData = (np.arange(2 * 128 * 128) % 4000).astype(np.uint16).tobytes()
d.is_little_endian = True; d.is_implicit_VR = False
d.save_as(os.path.join(os.path.dirname(os.path.abspath(__file__)), 'enhanced_ct.dcm'), write_like_original=False)
)PY",
                                                 dir.path().string(), &ok);
    ASSERT_TRUE(ok) << made;
    StdRecordingDialogHandler dialogs;
    DCM_STRUCT loaded(dir.File("enhanced_ct.dcm").c_str(), false, false);
    ASSERT_TRUE(loaded.IsOk());
    ASSERT_TRUE(loaded.Save(dir.File("resaved.dcm")));
    const std::unique_ptr<TImageList> copies = Kes_ResizeImages({&loaded}, 2);
    ASSERT_EQ(copies->size(), 1u);
    ASSERT_TRUE(copies->front()->Save(dir.File("resized.dcm")));
    EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages.front().text;
    // The CT image holds what it is written with.
    EXPECT_EQ(kt::NewDciodvfyErrors(dir.File("resized.dcm")), "");
    const std::string checked = kt::RunPythonScript(R"PY(import os, pydicom
here = os.path.dirname(os.path.abspath(__file__))
s = pydicom.dcmread(os.path.join(here, 'resaved.dcm'))
print('resaved', s.SOPClassUID, s.NumberOfFrames, len(s.PerFrameFunctionalGroupsSequence),
      [k for k in ('PixelSpacing', 'ImagePositionPatient', 'ImageOrientationPatient', 'RescaleIntercept') if k in s])
r = pydicom.dcmread(os.path.join(here, 'resized.dcm'))
print('resized', r.SOPClassUID, r.Rows, r.Columns, r.get('NumberOfFrames'), [float(x) for x in r.PixelSpacing],
      float(r.SliceThickness), float(r.RescaleIntercept), list(map(float, r.ImageOrientationPatient)),
      'SharedFunctionalGroupsSequence' in r or 'PerFrameFunctionalGroupsSequence' in r)
)PY",
                                                    dir.path().string());
    EXPECT_EQ(checked,
              "resaved 1.2.840.10008.5.1.4.1.1.2.1 2 2 []\n"
              "resized 1.2.840.10008.5.1.4.1.1.2 64 64 None [1.32, 1.32] 1.5 -1024.0 [1.0, 0.0, 0.0, 0.0, "
              "1.0, 0.0] "
              "False\n");
}

// pydicom's character-set files hold no pixel data: their matrix is blank, not a picture. The
// resize refuses them as the save does, with the same reason, and makes no copy.
TEST(ImageResizingCopies, ImagesWithoutPixelDataAreRefusedWithTheirReason) {
    kt::TempDir dir;
    for (const char* name : {"chrJapMulti.dcm", "chrKoreanMulti.dcm"}) {
        const std::string path = std::string(KESTRANO_PYDICOM_CHARSET_FILES) + "/" + name;
        SCOPED_TRACE(path);
        StdRecordingDialogHandler recorder;
        DCM_STRUCT loaded(path.c_str(), false, false);
        ASSERT_TRUE(loaded.IsOk());
        EXPECT_TRUE(Kes_ResizeImages({&loaded}, 2)->empty());
        const std::string target = dir.File("saved.dcm");
        EXPECT_FALSE(loaded.Save(target));
        ASSERT_EQ(recorder.messages.size(), 2u);
        const std::string why = "\"" + path + "\" holds no pixel data: an image without pixels is not ";
        EXPECT_EQ(recorder.messages[0].text, why + "resized.");
        EXPECT_EQ(recorder.messages[1].text, why + "saved.");
        EXPECT_EQ(recorder.messages[0].caption, recorder.messages[1].caption);
        EXPECT_FALSE(std::filesystem::exists(target));
    }
}
