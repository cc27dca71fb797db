// A saved copy carries its source file whole, or is not written: every road an image leaves the
// program by (a re-save, a child copy, an anonymised copy, a resized copy) refuses an image whose
// file holds a value past what a copy may hold, saying why once and writing nothing; below that,
// everything the file holds goes. Each value is held once, at about what the conversion holds. The
// long values are holes of sparse files: a few kilobytes on disk.
#include <Dicom/dcm_struct.h>
#include <QuorDcmtk/quordcmtk.h>
#include <StdForms/std_recording_handler.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fixtures.h"
#include "in_child.h"
#include "long_values.h"
#include "validators.h"

namespace {

using namespace kestrano::testing;
namespace fs = std::filesystem;

constexpr uint64_t kMiB = uint64_t{1} << 20;

std::string LittleEndian16(uint16_t v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

// A short explicit element, its value padded to an even length.
std::string Short(uint16_t group, uint16_t element, const char* vr, std::string value) {
    if (value.size() % 2 != 0) value += ' ';
    return LittleEndian16(group) + LittleEndian16(element) + vr +
           LittleEndian16(static_cast<uint16_t>(value.size())) + value;
}

// A CT image holding what no save sets itself (Study Description, Body Part Examined, Protocol Name,
// a Request Attributes item, a private creator) and the private value given, (0021,0FFE).
void WriteSource(const std::string& path, const LongValue& value) {
    DicomFixture f = CtFixture();
    f.values.insert(f.values.end(),
                    {{"0008,1030", "STUDY KEPT"}, {"0018,0015", "CHEST"}, {"0018,1030", "PROTOCOL KEPT"}});
    const std::string item = Short(0x0040, 0x0009, "SH", "SPS1") + Short(0x0040, 0x1001, "SH", "RP1");
    std::string sequence = LittleEndian16(0x0040) + LittleEndian16(0x0275) + std::string("SQ\0\0", 4);
    const auto length32 = [](size_t n) {
        return LittleEndian16(static_cast<uint16_t>(n & 0xFFFF)) +
               LittleEndian16(static_cast<uint16_t>(n >> 16));
    };
    sequence += length32(8 + item.size()) + LittleEndian16(0xFFFE) + LittleEndian16(0xE000) +
                length32(item.size()) + item;
    WriteWithLongValues(path, f,
                        {{0x0021, 0x0010, "", 0, Short(0x0021, 0x0010, "LO", "KESTRANO COPY"), true},
                         value,
                         {0x0040, 0x0275, "", 0, sequence, true}});
}

// The roads a saved image takes: the loaded image itself, its child copy, its anonymised copy, a
// copy resized to half its matrix.
enum class Road { kResave, kChild, kAnonymised, kResized };
struct RoadCase {
    Road road;
    const char* name;
};
const RoadCase kRoads[] = {{Road::kResave, "re-save"},
                           {Road::kChild, "child copy"},
                           {Road::kAnonymised, "anonymised copy"},
                           {Road::kResized, "resized copy"}};

bool SaveBy(Road road, DCM_STRUCT& loaded, const std::string& target) {
    switch (road) {
        case Road::kResave: return loaded.Save(target);
        case Road::kChild: {
            DCM_STRUCT child(loaded, true);
            return child.Save(target);
        }
        case Road::kAnonymised: {
            DCM_STRUCT::SaveForm form;
            form.anonymised = true;
            form.replaced = {{0x0010, 0x0010, DCM_VR_PN, "ANONYMISED_NAME"}};
            return loaded.Save(target, form);
        }
        case Road::kResized: {
            const int columns = loaded.GetNbOfCols() / 2, rows = loaded.GetNbOfRows() / 2;
            DCM_STRUCT resized(loaded, false, columns, rows);
            resized.Data->Init(0.0);
            resized.SetSeries(Dcm_NewUid(), "Resized to 50%");
            return resized.Save(target);
        }
    }
    return false;
}

std::string Text(DcmItem& item, const DcmTagKey& key) {
    OFString value;
    return item.findAndGetOFStringArray(key, value).good() ? std::string(value.c_str())
                                                           : std::string("<absent>");
}

}  // namespace

// A value past what the copy may hold beside the others (a private OB or text of 290 MiB) refuses every
// road's save: nothing at the target, one message (an error) naming the file and the element in its first
// line, the figures in its details. Below that, every road keeps what the file holds, the private value whole
// (an anonymised copy loses it to the profile, as it should).
TEST(SaveCopy, ACopyIsWholeOrRefusedWithItsReasonOnce) {
    ASSERT_TRUE(HaveDciodvfy());
    const struct Case {
        const char* name;
        LongValue value;
        bool carried;
    } cases[] = {
        {"private OB of 1 MiB", {0x0021, 0x0FFE, "OB", kMiB, {}}, true},
        {"private text of 2 MiB", {0x0021, 0x0FFE, "UT", 2 * kMiB, {}}, true},
        {"private OB of 290 MiB", {0x0021, 0x0FFE, "OB", 290 * kMiB, {}}, false},
        {"private text of 290 MiB", {0x0021, 0x0FFE, "UT", 290 * kMiB, {}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string source = dir.File("source.dcm");
        WriteSource(source, c.value);
        DCM_STRUCT loaded(source.c_str(), false, false);
        ASSERT_TRUE(loaded.IsOk());
        for (const RoadCase& r : kRoads) {
            SCOPED_TRACE(r.name);
            StdRecordingDialogHandler dialogs;
            const std::string target = dir.File(std::string(r.name) + ".dcm");
            const bool saved = SaveBy(r.road, loaded, target);
            if (!c.carried) {
                EXPECT_FALSE(saved);
                EXPECT_FALSE(fs::exists(target));
                ASSERT_EQ(dialogs.messages.size(), 1u);
                const StdRecordingDialogHandler::Message& said = dialogs.messages[0];
                EXPECT_EQ(said.caption, "Error");
                EXPECT_NE(said.text.find(source + "\""), std::string::npos) << said.text;
                EXPECT_NE(
                    said.text.find(" is not saved: the copy cannot carry all its file holds, since reading "
                                   "it would cost more than this program allows: "),
                    std::string::npos)
                    << said.text;
                EXPECT_NE(said.text.find("element (0021,0FFE)"), std::string::npos) << said.text;
                EXPECT_EQ(said.text.find('\n'), std::string::npos);
                EXPECT_EQ(said.details.rfind(said.text, 0), 0u) << said.details;
                EXPECT_NE(said.details.find(" bytes, "), std::string::npos) << said.details;
                continue;
            }
            ASSERT_TRUE(saved);
            EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages.front().text;
            EXPECT_EQ(NewDciodvfyErrors(target, source), "");
            DcmFileFormat copy;
            ASSERT_TRUE(copy.loadFile(target.c_str()).good());
            DcmDataset& d = *copy.getDataset();
            EXPECT_EQ(Text(d, DCM_BodyPartExamined), "CHEST");
            DcmItem* item = nullptr;
            DcmElement* value = nullptr;
            if (r.road == Road::kAnonymised) {
                EXPECT_EQ(Text(d, DCM_PatientName), "ANONYMISED_NAME");
                EXPECT_FALSE(d.tagExists(DcmTagKey(0x0021, 0x0FFE)));
                continue;
            }
            EXPECT_EQ(Text(d, DCM_StudyDescription), "STUDY KEPT");
            EXPECT_EQ(Text(d, DCM_ProtocolName), "PROTOCOL KEPT");
            ASSERT_TRUE(d.findAndGetSequenceItem(DCM_RequestAttributesSequence, item, 0).good());
            EXPECT_EQ(Text(*item, DCM_ScheduledProcedureStepID), "SPS1");
            EXPECT_EQ(Text(d, DcmTagKey(0x0021, 0x0010)), "KESTRANO COPY");
            ASSERT_TRUE(d.findAndGetElement(DcmTagKey(0x0021, 0x0FFE), value).good());
            EXPECT_EQ(value->getLengthField(), c.value.length);
        }
    }
}

// A source no longer there, or no longer a DICOM file, is no source: the image saves as one made in
// memory does, without a word, carrying nothing of the file it came from. One rewritten since, whose
// values the save reads cost too much (a Referring Physician's Name of 320 MiB), is still the
// image's source: the save is refused, saying why.
TEST(SaveCopy, ASourceNoLongerThereIsNoneAndOneRewrittenIsReadAgain) {
    {
        TempDir dir;
        const std::string source = dir.File("source.dcm");
        WriteSource(source, {0x0021, 0x0FFE, "OB", kMiB, {}});
        DCM_STRUCT loaded(source.c_str(), false, false);
        ASSERT_TRUE(loaded.IsOk());
        WriteWithLongValues(source, CtFixture(), {{0x0008, 0x0090, "UN", 320 * kMiB, {}}});
        StdRecordingDialogHandler dialogs;
        EXPECT_FALSE(loaded.Save(dir.File("copy.dcm")));
        EXPECT_FALSE(fs::exists(dir.File("copy.dcm")));
        ASSERT_EQ(dialogs.messages.size(), 1u);
        EXPECT_NE(dialogs.messages[0].text.find("Referring Physician Name (0008,0090)"), std::string::npos)
            << dialogs.messages[0].text;
    }
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced by a text" : "removed");
        TempDir dir;
        const std::string source = dir.File("source.dcm");
        WriteSource(source, {0x0021, 0x0FFE, "OB", 290 * kMiB, {}});
        DCM_STRUCT loaded(source.c_str(), false, false);
        ASSERT_TRUE(loaded.IsOk());
        fs::remove(source);
        if (replaced) WriteText(source, "no longer an image");
        StdRecordingDialogHandler dialogs;
        ASSERT_TRUE(loaded.Save(dir.File("copy.dcm")));
        EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages.front().text;
        DcmFileFormat copy;
        ASSERT_TRUE(copy.loadFile(dir.File("copy.dcm").c_str()).good());
        EXPECT_EQ(Text(*copy.getDataset(), DCM_ProtocolName), "<absent>");
    }
}

// The save holds each value once, as the conversion does: a file with a private value of 40 MiB is
// saved, plainly or anonymised, at about the conversion's peak (each road in a child process of its
// own, the image loaded before).
TEST(SaveCopy, EachValueIsHeldOnceAsTheConversionHoldsIt) {
    TempDir dir;
    const std::string source = dir.File("source.dcm");
    WriteSource(source, {0x0021, 0x0FFE, "OB", 40 * kMiB, {}});
    DCM_STRUCT loaded(source.c_str(), false, false);
    ASSERT_TRUE(loaded.IsOk());
    quordcmtk::ReleaseCachedFile();
    const Measured conversion =
        InChild([&] { return convertFile(source.c_str(), dir.File("converted.dcm").c_str(), 1); });
    ASSERT_EQ(conversion.result, 1);
    ASSERT_GT(conversion.megabytes, 40);
    for (const Road road : {Road::kResave, Road::kAnonymised}) {
        SCOPED_TRACE(road == Road::kResave ? "re-save" : "anonymised copy");
        const Measured save = InChild([&] {
            StdRecordingDialogHandler dialogs;
            return SaveBy(road, loaded, dir.File("copy.dcm")) && dialogs.messages.empty() ? 1 : 0;
        });
        EXPECT_EQ(save.result, 1);
        EXPECT_LT(save.megabytes, conversion.megabytes + conversion.megabytes / 2 + 8)
            << "the conversion's " << conversion.megabytes << " MB";
    }
}
