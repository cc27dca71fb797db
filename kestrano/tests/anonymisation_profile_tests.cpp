// Anonymised copies that identify no one: files holding every attribute of the confidentiality
// profile, each with its own marker, and real files, anonymised by the dialog's own function and
// checked by pydicom against the profile table (testing/tools/deidentified_check.py) and by
// dciodvfy.
#include <Kestrano/kesanonymization.h>
#include <StdForms/std_recording_handler.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "validators.h"

namespace {
using kestrano::testing::TempDir;
namespace fs = std::filesystem;

const std::string kTable = KESTRANO_SOURCE_DIR "/quordcmtk/data/confidentiality-basic-profile.tsv";

std::string Format(const char* pattern, int a, int b = 0, int c = 0) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

// The attribute's own marker n, a value of its VR that nothing else in the file holds.
void PutMarker(DcmItem& item, const DcmTag& tag, int n) {
    const int year = 1901 + n % 99, month = 1 + (n / 99) % 12, hour = (n / 60) % 24, minute = n % 60;
    switch (tag.getEVR()) {
        case EVR_SQ: {
            DcmItem* nested = nullptr;
            if (item.findOrCreateSequenceItem(tag, nested, 0).good())
                nested->putAndInsertString(DCM_CodeMeaning, Format("MKR%03d", n).c_str());
            return;
        }
        case EVR_UI:
            item.putAndInsertString(tag, ("1.2.826.0.1.3680043.10.543." + std::to_string(n)).c_str());
            return;
        case EVR_DA: item.putAndInsertString(tag, Format("%04d%02d15", year, month).c_str()); return;
        case EVR_TM: item.putAndInsertString(tag, Format("%02d%02d41", hour, minute).c_str()); return;
        case EVR_DT:
            item.putAndInsertString(
                tag, (Format("%04d%02d15", year, month) + Format("%02d%02d41", hour, minute)).c_str());
            return;
        case EVR_DS: item.putAndInsertString(tag, Format("%d.5", 7000 + n).c_str()); return;
        case EVR_IS:
        case EVR_US:
        case EVR_SS:
        case EVR_UL:
        case EVR_SL: item.putAndInsertString(tag, std::to_string(7000 + n).c_str()); return;
        case EVR_AS: item.putAndInsertString(tag, Format("%03dY", n % 1000).c_str()); return;
        case EVR_OB:
        case EVR_UN: {
            const std::string bytes = Format("MKR%03d", n);
            item.putAndInsertUint8Array(tag, reinterpret_cast<const Uint8*>(bytes.data()), bytes.size());
            return;
        }
        default:
            if (DcmVR(tag.getEVR()).isaString()) item.putAndInsertString(tag, Format("MKR%03d", n).c_str());
    }
}

// A private element, an overlay and a curve, each with a marker.
void PutPrivateOverlayCurve(DcmItem& item, int n) {
    item.putAndInsertString(DcmTagKey(0x0009, 0x0010), "MARKER CREATOR");
    auto* secret = new DcmLongString(DcmTag(DcmTagKey(0x0009, 0x1001), EVR_LO));
    secret->putString(Format("MKR%03d", n).c_str());
    item.insert(secret, true);
    item.putAndInsertUint16(DcmTagKey(0x6000, 0x0010), 4);
    item.putAndInsertUint16(DcmTagKey(0x6000, 0x0011), 4);
    item.putAndInsertString(DcmTagKey(0x6000, 0x0022), Format("MKR%03d", n + 1).c_str());
    item.putAndInsertString(DcmTagKey(0x6000, 0x0040), "G");
    item.putAndInsertString(DcmTagKey(0x6000, 0x0050), "1\\1");
    item.putAndInsertUint16(DcmTagKey(0x6000, 0x0100), 1);
    item.putAndInsertUint16(DcmTagKey(0x6000, 0x0102), 0);
    const Uint16 plane[] = {0x4b4d, 0x3252};  // "MKR2"
    item.putAndInsertUint16Array(DcmTagKey(0x6000, 0x3000), plane, 2);
    item.putAndInsertUint16(DcmTagKey(0x5000, 0x0005), 1);
    item.putAndInsertString(DcmTagKey(0x5000, 0x0022), Format("MKR%03d", n + 2).c_str());
}

// A CT slice holding every attribute of the profile table that DCMTK's dictionary can encode, at
// the top level and again in an item of the Derivation Code Sequence (which the profile keeps),
// with markers numbered from 1 (and 501 inside), a private element, an overlay and a curve. The
// slices of one series share every marker but their SOP Instance UID; the second references the
// first.
void WriteProfileFixture(const std::string& path, int slice) {
    kestrano::testing::DicomFixture f = kestrano::testing::CtFixture();
    f.values.push_back({"0020,0013", std::to_string(slice)});
    f.values.push_back({"0020,0032", "0\\0\\" + std::to_string(slice)});
    kestrano::testing::WriteDicom(path, f);
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(path.c_str()).good());
    DcmDataset& data = *file.getDataset();
    DcmItem* nested = nullptr;
    ASSERT_TRUE(data.findOrCreateSequenceItem(DCM_DerivationCodeSequence, nested, 0).good());
    std::ifstream table(kTable);
    ASSERT_TRUE(table.good()) << kTable;
    int n = 0, put = 0;
    for (std::string line; std::getline(table, line);) {
        unsigned group = 0, element = 0;
        if (line.empty() || line[0] != '(' || std::sscanf(line.c_str(), "(%4x,%4x)", &group, &element) != 2 ||
            line[5] != ',' || line[10] != ')')
            continue;  // the header, comments, ranges and rules
        ++n;
        // The command, the meta information, the directory records and the trailing padding are
        // no part of a data set's attributes.
        if (group == 0x0000 || group == 0x0002 || group == 0x0004 || group == 0xFFFC) continue;
        const DcmTag tag(static_cast<Uint16>(group), static_cast<Uint16>(element));
        if (tag.getEVR() == EVR_UNKNOWN || tag.getEVR() == EVR_UNKNOWN2B) continue;
        PutMarker(data, tag, n);
        PutMarker(*nested, tag, 500 + n);
        ++put;
    }
    ASSERT_GT(put, 380);
    PutPrivateOverlayCurve(data, 900);
    PutPrivateOverlayCurve(*nested, 910);
    const std::string first = "1.2.826.0.1.3680043.10.543.1000";
    ASSERT_TRUE(
        data.putAndInsertString(DCM_SOPInstanceUID, (first + "." + std::to_string(slice)).c_str()).good());
    if (slice > 1) data.putAndInsertString(DCM_ReferencedSOPInstanceUID, (first + ".1").c_str());
    ASSERT_TRUE(file.saveFile(path.c_str(), EXS_LittleEndianExplicit).good());
}

// The value of a top-level attribute of a file, "<absent>" when it has none.
std::string Value(const std::string& path, const DcmTagKey& tag) {
    DcmFileFormat file;
    OFString text;
    if (file.loadFile(path.c_str()).bad()) return "<unreadable>";
    if (!file.getDataset()->tagExists(tag)) return "<absent>";
    file.getDataset()->findAndGetOFStringArray(tag, text);
    return text.c_str();
}

// deidentified_check.py's faults for the (source, copy) pairs, "checked" at the end.
std::string ProfileCheck(const std::vector<std::pair<std::string, std::string>>& pairs,
                         const std::string& untouched, const std::string& identity) {
    std::string command = "'" + std::string(KESTRANO_SYSTEM_PYTHON) + "' '" + KESTRANO_SOURCE_DIR +
                          "/testing/tools/deidentified_check.py' '" + kTable + "' --untouched '" + untouched +
                          "'";
    if (!identity.empty()) command += " --identity " + identity;
    for (const auto& [source, copy] : pairs) command += " '" + source + "=" + copy + "'";
    return kestrano::testing::CommandOutput(command);
}

// The tags of the boxes left unticked (their attributes kept as the writer wrote them), as the
// check takes them.
std::string UntickedTags(const std::array<bool, 9>& ticked) {
    std::string tags;
    for (size_t i = 0; i < ticked.size(); ++i)
        if (!ticked[i])
            tags +=
                Format("%04X%04X,", kAnonymisationAttributes[i].group, kAnonymisationAttributes[i].element);
    return tags;
}

TEST(AnonymisationProfile, NoMarkerOfTheProfileLeftAndNewSharedUids) {
    ASSERT_TRUE(kestrano::testing::HavePython());
    ASSERT_TRUE(kestrano::testing::HaveDciodvfy());
    TempDir dir;
    const std::vector<std::string> sources = {dir.File("slice1.dcm"), dir.File("slice2.dcm")};
    WriteProfileFixture(sources[0], 1);
    WriteProfileFixture(sources[1], 2);
    struct Case {
        const char* what;
        bool all;  // all nine boxes, else "Empty Patient Name" only
    };
    for (const Case& c : {Case{"all nine boxes", true}, Case{"the name only", false}}) {
        SCOPED_TRACE(c.what);
        const fs::path out = dir.path() / (c.all ? "all" : "name");
        fs::create_directory(out);
        std::array<bool, 9> ticked{};
        ticked.fill(c.all);
        ticked[0] = true;
        StdRecordingDialogHandler dialogs;
        const KesAnonymisationReport report = Kes_AnonymiseFiles(sources, out.string(), ticked);
        ASSERT_EQ(report.verified, 2) << (report.failures.empty() ? "" : report.failures[0]);
        EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages.front().text;
        const std::vector<std::pair<std::string, std::string>> pairs = {
            {sources[0], (out / "slice1_anon.dcm").string()},
            {sources[1], (out / "slice2_anon.dcm").string()}};
        EXPECT_EQ(ProfileCheck(pairs, UntickedTags(ticked), c.all ? "YES" : "NO"), "checked\n");
        for (const auto& [source, copy] : pairs)
            EXPECT_EQ(kestrano::testing::NewDciodvfyErrors(copy, source), "") << copy;
    }
}

// Real files: pydicom's CT and MR samples and a vendor MR file with private headers.
TEST(AnonymisationProfile, RealFilesIdentifyNoOne) {
    std::vector<std::string> sources = {kestrano::testing::PydicomFile("CT_small.dcm"),
                                        kestrano::testing::PydicomFile("MR_small.dcm"),
                                        kestrano::testing::Dicom3toolsExample("0051.dcm")};
    for (const std::string& s : sources) ASSERT_FALSE(s.empty()) << "a sample file is missing";
    TempDir dir;
    std::array<bool, 9> all;
    all.fill(true);
    StdRecordingDialogHandler dialogs;
    const KesAnonymisationReport report = Kes_AnonymiseFiles(sources, dir.path().string(), all);
    ASSERT_EQ(report.verified, 3) << (report.failures.empty() ? "" : report.failures[0]);
    for (size_t i = 0; i < sources.size(); ++i) {
        SCOPED_TRACE(sources[i]);
        const std::string copy = report.copies[i];
        EXPECT_EQ(ProfileCheck({{sources[i], copy}}, UntickedTags(all), "YES"), "checked\n");
        EXPECT_EQ(kestrano::testing::NewDciodvfyErrors(copy, sources[i]), "");
    }
    // The combined actions by the class written (CT, MR): Station Name, Operators' Name, Device
    // Serial Number and Protocol Name are Type 3 there and removed, not given a dummy; the
    // Contrast/Bolus Agent of an image that uses the module is Type 2 and emptied.
    struct Row {
        size_t copy;
        DcmTagKey tag;
        const char* value;
    };
    const Row rows[] = {
        {0, DCM_StationName, "<absent>"},        {0, DCM_ContrastBolusAgent, ""},
        {1, DCM_StationName, "<absent>"},        {1, DCM_OperatorsName, "<absent>"},
        {1, DCM_DeviceSerialNumber, "<absent>"}, {1, DCM_ContrastBolusAgent, ""},
        {2, DCM_StationName, "<absent>"},        {2, DCM_OperatorsName, "<absent>"},
        {2, DCM_DeviceSerialNumber, "<absent>"}, {2, DCM_ProtocolName, "<absent>"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(Value(report.copies[r.copy], r.tag), r.value) << sources[r.copy] << " " << r.tag;
}

// An RT Image is an image and is anonymised like the others (its Operators' Name, Type 2 in the RT
// Series, emptied); the other RT objects are skipped, and so are reports and waveforms.
TEST(AnonymisationProfile, RtImagesAreAnonymisedOtherRtObjectsSkipped) {
    ASSERT_TRUE(kestrano::testing::HavePython());
    ASSERT_TRUE(kestrano::testing::HaveDciodvfy());
    TempDir dir;
    kestrano::testing::DicomFixture f = kestrano::testing::RtImageFixture();
    f.values.insert(f.values.end(),
                    {{"0008,1010", "LINAC1"}, {"0010,0010", "Doe^Jane"}, {"0010,0020", "PID-7"}});
    const std::string image = dir.File("portal.dcm");
    kestrano::testing::WriteDicom(image, f);
    std::vector<std::string> sources = {image};
    for (const char* other : {"rtplan.dcm", "rtdose.dcm", "rtstruct.dcm", "test-SR.dcm", "waveform_ecg.dcm"})
        sources.push_back(kestrano::testing::PydicomFile(other));
    const fs::path out = dir.path() / "out";
    fs::create_directory(out);
    std::array<bool, 9> all;
    all.fill(true);
    StdRecordingDialogHandler dialogs;
    const KesAnonymisationReport report = Kes_AnonymiseFiles(sources, out.string(), all);
    ASSERT_EQ(report.verified, 1) << (report.refused.empty() ? "" : report.refused[0]);
    ASSERT_EQ(report.skipped.size(), sources.size() - 1);
    for (size_t i = 1; i < sources.size(); ++i)
        EXPECT_EQ(report.skipped[i - 1], sources[i] + ": not an image");
    EXPECT_TRUE(dialogs.messages.empty());
    const std::string copy = report.copies[0];
    EXPECT_EQ(ProfileCheck({{image, copy}}, UntickedTags(all), "YES"), "checked\n");
    EXPECT_EQ(kestrano::testing::NewDciodvfyErrors(copy, image), "");
    EXPECT_EQ(Value(copy, DCM_SOPClassUID), "1.2.840.10008.5.1.4.1.1.481.1");
    EXPECT_EQ(Value(copy, DCM_OperatorsName), "");
    EXPECT_EQ(Value(copy, DCM_StationName), "<absent>");
}

}  // namespace
