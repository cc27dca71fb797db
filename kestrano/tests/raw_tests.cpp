// Raw volume import: the dialog's values, the header and modality written, the voxel types read,
// the refused inputs, and a second import releasing the first.
#include <Dicom/dcm_struct.h>
#include <Kestrano/kesraw.h>
#include <StdForms/std_recording_handler.h>
#include <Tinkerkit/numedit.h>
#include <Volume/vol_struct.h>
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <cstring>

#include "kes_test_util.h"

using namespace kes_testing;

namespace {

template <typename T>
std::string Le(std::initializer_list<T> values) {
    std::string b;
    for (T v : values) b.append(reinterpret_cast<const char*>(&v), sizeof(T));
    return b;
}

class RawImport : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    QString config = CopyConfig(dir);
    StdRecordingDialogHandler recorder;
    TRawImport raw;

    // Runs OpenRawExecute on `path`; `fill` sets the dialog's controls, then OK is pressed (and
    // Cancel after it when the dialog stayed open).
    bool Run(const QString& path, const std::function<void(TfrmOpenRaw&)>& fill,
             const QString& language = "En", bool* emptied = nullptr) {
        TOpenRawContext c;
        c.Language = language;
        c.ConfigFile = config;
        c.chooseFile = [&] { return path; };
        c.onDialogShown = [&](TfrmOpenRaw& d) {
            if (fill) fill(d);
            d.btnOK->click();
            if (d.isVisible()) d.btnCancel->click();
        };
        c.emptyWindow = [&] {
            if (emptied) *emptied = true;
        };
        return OpenRawExecute(c, raw);
    }
};

TEST_F(RawImport, DialogValuesBecomeTheVolumeAndItsHeader) {
    // Defaults: 512 x 512 x 1 "int" MR, 1 mm voxels, offset 0.
    WriteFile(dir.filePath("a.raw"), std::string(512 * 512 * 4, '\0'));
    TfrmOpenRaw* seen = nullptr;
    ASSERT_TRUE(Run(dir.filePath("a.raw"), [&](TfrmOpenRaw& d) {
        seen = &d;
        EXPECT_EQ(d.windowTitle(), "Import Raw file");
        EXPECT_TRUE(d.btnInteger->isChecked());
        EXPECT_EQ(d.cbXUnit->currentText(), "Millimeter");
        EXPECT_EQ(d.cbModality->currentText(), "MR");
        EXPECT_EQ(d.cbPlan->count(), 3);
    }));
    ASSERT_NE(seen, nullptr);
    ASSERT_TRUE(raw.RawVolume);
    EXPECT_EQ(raw.RawVolume->data->GetXSize(), 512u);
    EXPECT_EQ(raw.RawVolume->data->GetYSize(), 512u);
    EXPECT_EQ(raw.RawVolume->data->GetZSize(), 1u);
    EXPECT_EQ(raw.RawVolume->GetModality(), 2);
    ASSERT_EQ(raw.ShownImages.size(), 1u);
    EXPECT_EQ(raw.CurrentFolder, dir.path());

    struct Case {
        const char* name;
        const char* language;
        std::function<void(TfrmOpenRaw&)> fill;
        int modality;
        double vx, vz;
        int x, y, z;
    };
    const std::vector<Case> cases = {
        {"X copied to Y", "En",
         [](TfrmOpenRaw& d) {
             d.edXDimension->setText("4");
             d.edXDimensionExit();
             d.edZDimension->setText("3");
         },
         2, 1, 1, 4, 4, 3},
        {"2 cm is 20 mm, PET", "En",
         [](TfrmOpenRaw& d) {
             d.edXDimension->setText("4"), d.edYDimension->setText("2"), d.edZDimension->setText("2");
             d.edXResolution->setText("2");
             d.cbXUnit->setCurrentIndex(1);
             d.edZResolution->setText("0.5");
             d.cbModality->setCurrentText("PET");
         },
         7, 20, 0.5, 4, 2, 2},
        {"French centimetre, NM", "Fr",
         [](TfrmOpenRaw& d) {
             EXPECT_EQ(d.cbZUnit->itemText(1), "Centimetre");
             d.edXDimension->setText("2"), d.edYDimension->setText("2"), d.edZDimension->setText("1");
             d.cbZUnit->setCurrentIndex(1);
             d.edZResolution->setText("3");
             d.cbModality->setCurrentText("NM");
         },
         3, 1, 30, 2, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Run(dir.filePath("a.raw"), c.fill, c.language));
        const VOL_HEADER& h = *raw.RawVolume->GetHeaderAddress();
        EXPECT_EQ(raw.RawVolume->GetModality(), c.modality);
        EXPECT_DOUBLE_EQ(h.voxelSize.x, c.vx);
        EXPECT_DOUBLE_EQ(h.voxelSize.z, c.vz);
        EXPECT_EQ(h.plan, 1);
        EXPECT_DOUBLE_EQ(h.lowerRight.x, c.x);
        EXPECT_DOUBLE_EQ(h.lowerRight.y, c.y);
        EXPECT_DOUBLE_EQ(h.lowerRight.z, c.z);
        EXPECT_STREQ(h.patientName, "ANONYMOUS");
        EXPECT_EQ(raw.ShownImages.size(), static_cast<size_t>(c.z));
        EXPECT_EQ(raw.ShownImages[0]->GetNbOfCols(), c.x);
        EXPECT_EQ(raw.ShownImages[0]->GetNbOfRows(), c.y);
    }
    EXPECT_TRUE(recorder.messages.empty());
}

TEST_F(RawImport, EachVoxelTypeIsRead) {
    auto f32 = [](float v) { return v; };
    struct Case {
        QRadioButton* TfrmOpenRaw::*button;
        std::string bytes;
        int first, second;
    };
    const std::vector<Case> cases = {
        {&TfrmOpenRaw::btnUnsignedShort, Le<uint16_t>({65535, 7}), 32760, 7},
        {&TfrmOpenRaw::btnShort, Le<int16_t>({-5, 7}), -5, 7},
        {&TfrmOpenRaw::btnFloat, Le<float>({f32(1.7f), -1.2f}), 1, -1},
        {&TfrmOpenRaw::btnDouble, Le<double>({-2.5, 9.9}), -2, 9},
        {&TfrmOpenRaw::btnByte, std::string("\xFF\x05", 2), -1, 5},
    };
    for (const Case& c : cases) {
        WriteFile(dir.filePath("t.raw"), std::string("HDR") + c.bytes);
        ASSERT_TRUE(Run(dir.filePath("t.raw"), [&](TfrmOpenRaw& d) {
            d.edXDimension->setText("2"), d.edYDimension->setText("1"), d.edOffset->setText("3");
            (d.*c.button)->setChecked(true);
        }));
        EXPECT_EQ(raw.RawVolume->data->GetValue(0, 0, 0), c.first);
        EXPECT_EQ(raw.RawVolume->data->GetValue(1, 0, 0), c.second);
    }
}

TEST_F(RawImport, RefusedInputsLeaveTheWindowAsItWas) {
    WriteFile(dir.filePath("s.raw"), std::string(10, '\0'));
    struct Case {
        const char* name;
        std::function<void(TfrmOpenRaw&)> fill;
        bool dialogRefuses;   // an error box naming the field, the dialog open
        std::string message;  // its text starts so
    };
    const std::vector<Case> cases = {
        {"size 0", [](TfrmOpenRaw& d) { d.edZDimension->setText("0"); }, true, "Slices : \"0\""},
        {"size 2.00", [](TfrmOpenRaw& d) { d.edXDimension->setText("2.00"); }, true, "Rows : \"2.00\""},
        {"negative offset", [](TfrmOpenRaw& d) { d.edOffset->setText("-1"); }, true, "Offset : \"-1\""},
        {"voxel size 0", [](TfrmOpenRaw& d) { d.edYResolution->setText("0.00"); }, true,
         "Pixel Height : \"0.00\""},
        {"argb",
         [](TfrmOpenRaw& d) {
             d.edXDimension->setText("1"), d.edYDimension->setText("1");
             d.btnARGB->setChecked(true);
         },
         false, "Fichier "},
        {"short file", [](TfrmOpenRaw& d) { d.edXDimension->setText("2"), d.edYDimension->setText("2"); },
         false, "Fichier "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.Clear();
        bool emptied = false;
        EXPECT_FALSE(Run(dir.filePath("s.raw"), c.fill, "En", &emptied));
        EXPECT_EQ(emptied, !c.dialogRefuses);
        ASSERT_FALSE(recorder.messages.empty());
        EXPECT_EQ(recorder.messages[0].text.rfind(c.message, 0), 0u) << recorder.messages[0].text;
        if (c.dialogRefuses) {
            EXPECT_EQ(recorder.messages.size(), 1u);
            EXPECT_EQ(recorder.messages[0].caption, "Error");
        } else {
            EXPECT_EQ(recorder.messages.back().text, "An error occured");
        }
        EXPECT_FALSE(raw.RawVolume);
        EXPECT_TRUE(raw.ShownImages.empty());
    }
}

TEST_F(RawImport, ASecondImportReleasesTheFirst) {
    WriteFile(dir.filePath("a.raw"), std::string(4 * 4 * 2 * 4, '\x01'));
    auto small = [](TfrmOpenRaw& d) {
        d.edXDimension->setText("4"), d.edYDimension->setText("4"), d.edZDimension->setText("2");
    };
    ASSERT_TRUE(Run(dir.filePath("a.raw"), small));
    const DCM_STRUCT* first = raw.ShownImages[0].get();
    ASSERT_TRUE(Run(dir.filePath("a.raw"), small));  // ASan reports a leak or a double free
    EXPECT_EQ(raw.ShownImages.size(), 2u);
    (void)first;
    // A cancelled dialog changes nothing.
    TOpenRawContext c;
    c.chooseFile = [&] { return dir.filePath("a.raw"); };
    c.onDialogShown = [](TfrmOpenRaw& d) { d.btnCancel->click(); };
    EXPECT_FALSE(OpenRawExecute(c, raw));
    EXPECT_EQ(raw.ShownImages.size(), 2u);
}

TEST_F(RawImport, ScreenCaptureOfTheDialog) {
    for (const char* language : {"En", "Fr"}) {
        TfrmOpenRaw d;
        d.SetLanguage(language);
        d.SetConfigFile(config);
        d.ShowDialog(false);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&d));
        SaveScreen(std::string("raw_dialog_") + language, d);
        if (std::string(language) == "Fr") {
            EXPECT_EQ(d.lbX->text(), "Lignes");
        }
        d.close();
    }
}

}  // namespace
