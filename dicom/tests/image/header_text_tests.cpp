// The header as text: label / value pairs of the general, representation and modality lists.
#include <Dicom/dcm_header.h>
#include <Dicom/dcm_struct.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "validators.h"

namespace {

using Lines = std::vector<std::string>;

// Each list is flat: label at an even index, its value right after it. {"Modality", "CT"} is one
// line of text, so a complete list has an even size.
struct Text {
    Lines general, representation, modality;
};

// The lists start empty, so the result holds just what this one call added. HeaderToString appends
// and does not clear, which is why callers take a new Text for each state of the header.
Text Describe(const DCM_STRUCT& image) {
    Text t;
    image.HeaderToString(&t.general, &t.representation, &t.modality);
    return t;
}

// The value after a label, or "<none>".
std::string ValueOf(const Lines& lines, const std::string& label) {
    // Steps in pairs so that a value which happens to equal a label is not taken for one. The
    // bound i + 1 < size() keeps the value in range and, unlike size() - 1, cannot wrap around on
    // an empty list. The first matching label wins.
    for (size_t i = 0; i + 1 < lines.size(); i += 2) {
        if (lines[i] == label) return lines[i + 1];
    }
    // A marker rather than an empty string, because a line may be present with an empty value, as
    // "Slice number" is for PT below.
    return "<none>";
}

TEST(HeaderText, FreshHeaderAndNoHeader) {
    DCM_STRUCT image(4, 3, nullptr);
    Text t;
    // Two entries already in the list show that the call appends after existing content. The other
    // two lists stay empty because a fresh header marks no field as present; not even the 4 x 3
    // size gives a line.
    t.general = {"kept", "line"};
    image.HeaderToString(&t.general, &t.representation, &t.modality);
    EXPECT_EQ(t.general, (Lines{"kept", "line", "Image name", image.GetName()}));
    EXPECT_TRUE(t.representation.empty());
    EXPECT_TRUE(t.modality.empty());

    // Default-constructed, in contrast to the sized image above: the name line is still written,
    // with an empty value, and nothing else follows.
    const DCM_STRUCT holder;
    const Text none = Describe(holder);
    EXPECT_EQ(none.general, (Lines{"Image name", ""}));
    EXPECT_TRUE(none.representation.empty());
    holder.HeaderToString(nullptr, nullptr, nullptr);  // null lists are skipped
}

// A CT record filled by hand: every line in the tables' order, labels and formats as they stand.
TEST(HeaderText, CtRecordInOrder) {
    // Numbers keep '.' whatever the locale the GUI sets.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    // Both locales write a decimal comma, so a formatter that followed the locale would give "71,2
    // kg" and fail below. If neither is installed, setlocale returns null and changes nothing; the
    // test then still runs, but under the locale that was already set.
    if (std::setlocale(LC_ALL, "fr_FR.UTF-8") == nullptr) std::setlocale(LC_ALL, "de_DE.UTF-8");

    DCM_STRUCT image(512, 512, nullptr);
    DCM_HEADER& h = *image.GetHeaderAddress();
    Dcm_CopyText(h.modality, "CT");
    Dcm_CopyText(h.patientName, "Doe^Jane");
    // Exactly halfway at one decimal and exact in binary, so the expected "71.2" pins rounding to
    // the even digit. The row pixel size 0.625 does the same at two decimals and gives "0.62".
    h.patientWeight = 71.25;
    // The column pixel size is shown as "Pixel width" and the row pixel size as "Pixel height".
    // The two values differ so that a swap would show.
    h.colPixelSize = 0.5;
    h.rowPixelSize = 0.625;
    h.seriesNumber = 3;
    // Presence bits: a field is listed when its bit is set, whatever its value. The eight bits
    // here match the eight lines expected after "Image name", so a field added to this record
    // needs its bit as well.
    h.bitField = 0x4 | 0x40 | 0x8000000 | 0x2000 | 0x1000 | 0x8000 | 0x4000 | 0x10000;
    h.bitsStored = 12;
    h.minimum = -1024;
    h.maximum = 3071;
    // The field is unsigned, so -2000 is stored as 65536 - 2000 = 63536, and that is the text
    // expected below.
    h.paddingValue = static_cast<uint16_t>(-2000);
    h.photometricInterpretation = 1;
    // Presence bits of the representation list, kept apart from those of the general one: five
    // bits for the five expected lines.
    h.bitFieldImageRepresentation = 0x20 | 0x80000 | 0x100 | 0x200 | 0x400;
    h.ct.plan = 0;  // no plane: no "Plan" line
    h.ct.sliceThickness = 2.5;
    h.ct.kvp = 120;
    h.ct.gantryTilt = -1.5;
    h.ct.tableHeight = 133.7;
    h.ct.exposureTime = 1601;
    h.ct.tubeCurrent = 170;
    // Printed as stored, rounded to three decimals: -158.1358 becomes "-158.136". Pixel sizes and
    // slice thickness are set too, yet no half-pixel shift appears, so the shift seen in the
    // CT_small test comes from reading a file and not from writing the text.
    const double position[3] = {-158.1358, -179.0358, -75.7};
    // Copies all 24 bytes of the array, so the header field must hold three consecutive doubles.
    // The two directions below are copied in the same way.
    std::memcpy(h.ct.imagePosition, position, sizeof position);
    const double row[3] = {1, 0, 0}, column[3] = {0, 1, 0};
    std::memcpy(h.ct.rowDirection, row, sizeof row);
    std::memcpy(h.ct.columnDirection, column, sizeof column);
    h.ct.rescaleIntercept = -1024;
    h.ct.rescaleSlope = 1;
    // Twelve bits but eleven expected lines: the plan is marked as present, and its code 0 has no
    // text. The cases further down change the code alone and the "Plan" line appears.
    h.ct.bitField = 0x1 | 0x4 | 0x8 | 0x10 | 0x20 | 0x80 | 0x100 | 0x200 | 0x400 | 0x800 | 0x1000 | 0x2000;

    const Text t = Describe(image);
    // Restored before the first comparison, so the rest of this test and later tests do not run
    // under the comma locale. The name was kept in a std::string because a later setlocale call
    // may overwrite the buffer it returns.
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ(t.general, (Lines{"Image name", image.GetName(), "Modality", "CT", "Patient name", "Doe^Jane",
                                "Weight", "71.2 kg", "Column number", "512", "Row number", "512",
                                "Pixel width", "0.50 mm", "Pixel height", "0.62 mm", "Series number", "3"}));
    EXPECT_EQ(t.representation,
              (Lines{"Bits Stored", "12", "Minimum", "-1024", "Maximum", "3071", "Photometric interpretation",
                     "PHOTOMETRIC_MONOCHROME2", "Padding Value", "63536"}));
    // The whole list is compared, so order, spacing and spelling all count. "\xC2\xB0" is the
    // degree sign in UTF-8.
    EXPECT_EQ(t.modality, (Lines{"Slice thikness",
                                 "2.50 mm",
                                 "KVP",
                                 "120.000 kV",
                                 "Gantry tilt",
                                 "-1.500 \xC2\xB0",
                                 "Table height",
                                 "133.700  mm",
                                 "Exposition time",
                                 "1601 s",
                                 "Tube current",
                                 "170 mA",
                                 "Image position",
                                 "(-158.136,-179.036, -75.700) ",
                                 "Column direction",
                                 "(0.000,1.000, 0.000) ",
                                 "Row direction",
                                 "(1.000,0.000, 0.000) ",
                                 "Rescale Intercept",
                                 "-1024.000000",
                                 "Rescale Slope",
                                 "1.000000"}));

    // Codes without a text give no line; the code 10 names the count.
    struct Case {
        short photometric, plan;
        const char* photometricText;
        const char* planText;
    };
    // Each row tests two unrelated codes at once. For the photometric code, 11 is the first value
    // past the count and -1 is negative, so both ends of the lookup are tried.
    const Case cases[] = {{-1, 0, "<none>", "<none>"},
                          {10, 2, "PHOTOMETRIC_NUMBER", "Sagittal"},
                          {3, 4, "PHOTOMETRIC_RGB", "<none>"},
                          {11, 1, "<none>", "Axial"}};
    // The presence bits set above stay as they are, so a missing line here can only come from the
    // code.
    for (const Case& c : cases) {
        h.photometricInterpretation = c.photometric;
        h.ct.plan = c.plan;
        const Text coded = Describe(image);
        EXPECT_EQ(ValueOf(coded.representation, "Photometric interpretation"), c.photometricText)
            << c.photometric;
        EXPECT_EQ(ValueOf(coded.modality, "Plan"), c.planText) << c.plan;
    }
}

TEST(HeaderText, ModalitySections) {
    DCM_STRUCT image(2, 2, nullptr);
    DCM_HEADER& h = *image.GetHeaderAddress();
    struct Case {
        const char* modality;
        uint32_t bits;
        const char* label;
        const char* value;
    };
    // The MR column direction follows 0x40000 alone and the row direction 0x20000 alone.
    const Case cases[] = {
        {"MR", 0x40000, "Column direction", "(0.000,0.000, 0.000) "},
        {"MR", 0x20000, "Row direction", "(0.000,0.000, 0.000) "},
        {"MR", 0x400, "Average number", "0.00"},
        {"XA", 0x80, "Field", "0 cm"},
        {"XA", 0x20, "X focus center", "0.000  mm"},
        {"CR", 0x40, "Y Focus", "0.000 mm"},
        {"NM", 0x1, "Slice thickness", "0.00 mm"},
        {"PT", 0x2000, "Slice number", ""},
        {"PT", 0x2000000, "Radionuclide total dose", "0.000000"},
        {"US", 0x10000, "Slice thickness", "0.00 mm"},
        {"RTSTRUCT", 0xFFFFFFFF, "Image position", "<none>"},
        {"OT", 0xFFFFFFFF, "Image position", "<none>"},
    };
    for (const Case& c : cases) {
        // Must come first: it clears the modality, bits and values of the previous row. The zeros
        // it leaves are what the expected texts such as "0.00 mm" show.
        DCM_STRUCT::InitHeader(&h);
        Dcm_CopyText(h.modality, c.modality);
        // Written through ct for every modality. The MR, XA, CR, NM, PT and US rows get their
        // lines from it, so the test relies on those sections reading their bits from the same
        // storage.
        h.ct.bitField = c.bits;
        const Text t = Describe(image);
        EXPECT_EQ(ValueOf(t.modality, c.label), c.value) << c.modality << " " << c.label;
        // One line for one bit; nothing for a modality without a section.
        EXPECT_EQ(t.modality.size(), c.bits == 0xFFFFFFFF ? 0u : 2u) << c.modality << " " << c.label;
    }
}

// A real CT file: the lines that its dcmdump values predict.
TEST(HeaderText, CtSmallSample) {
    const std::string path = kestrano::testing::PydicomFile("CT_small.dcm");
    if (path.empty()) GTEST_FAIL() << "CT_small.dcm not installed";
    DCM_STRUCT image(path.c_str(), false, false);
    // Stops here if the file could not be read, so that the comparisons below do not report a long
    // list of follow-on differences.
    ASSERT_TRUE(image.IsOk());
    const Text t = Describe(image);
    // Texts cut to their fields (Manufacturer 16, Scan options 12); the acquisition date and time
    // from (0008,0012) and (0008,0032).
    EXPECT_EQ(t.general, (Lines{"Image name",
                                path,
                                "Acquisition date",
                                "2004.01.19",
                                "Acquisition time",
                                "11:29:36:00",
                                "Modality",
                                "CT",
                                "Manufacturer",
                                "GE MEDICAL SYSTEMS",
                                "Institution",
                                "JFK IMAGING CENTER",
                                "Patient name",
                                "CompressedSamples^CT1",
                                "Weight",
                                "0.0 kg",
                                "Patient ID",
                                "1CT1",
                                "Patient sex",
                                "O",
                                "Row orientation",
                                "L",
                                "Column orientation",
                                "P",
                                "Column number",
                                "128",
                                "Row number",
                                "128",
                                "Pixel width",
                                "0.66 mm",
                                "Pixel height",
                                "0.66 mm",
                                "Series number",
                                "1",
                                "Acquisition number",
                                "2",
                                "Image number",
                                "1"}));
    // Looked up by label, not compared as a whole list, so this test does not fix the order or
    // number of the representation lines.
    EXPECT_EQ(ValueOf(t.representation, "Bits allocated"), "16");
    EXPECT_EQ(ValueOf(t.representation, "Bits Stored"), "16");
    EXPECT_EQ(ValueOf(t.representation, "High bit"), "15");
    EXPECT_EQ(ValueOf(t.representation, "Photometric interpretation"), "PHOTOMETRIC_MONOCHROME2");
    EXPECT_EQ(ValueOf(t.representation, "Padding Value"), "63536");  // -2000 as 16 unsigned bits
    EXPECT_EQ(ValueOf(t.representation, "Pixel Representation"), "2 Octets - SHORT (-32768 32767)");
    // The position is the corner of the first pixel: half a pixel (0.661468) back along the row and
    // column directions, half a slice (5) forward along their cross product.
    EXPECT_EQ(t.modality, (Lines{"Plan",
                                 "Axial",
                                 "Scan options",
                                 "HELICAL MODE",
                                 "Slice thikness",
                                 "5.00 mm",
                                 "KVP",
                                 "120.000 kV",
                                 "Gantry tilt",
                                 "0.000 \xC2\xB0",
                                 "Table height",
                                 "133.700  mm",
                                 "Exposition time",
                                 "1601 s",
                                 "Tube current",
                                 "170 mA",
                                 "Image position",
                                 "(-158.467,-179.367, -73.200) ",
                                 "Column direction",
                                 "(0.000,1.000, 0.000) ",
                                 "Row direction",
                                 "(1.000,0.000, 0.000) ",
                                 "Rescale Intercept",
                                 "-1024.000000",
                                 "Rescale Slope",
                                 "1.000000"}));

    // The same image under another name that is no file: no pixel type line.
    DCM_STRUCT copy(image, false);
    EXPECT_EQ(ValueOf(Describe(copy).representation, "Pixel Representation"), "<none>");
}

// Every sample of pydicom's character-set files: the Patient's Name of the header record and of the
// header text is pydicom's decoding of it (ISO 2022 Japanese with its three groups, Korean,
// Chinese, Arabic, Greek, Hebrew, Russian, Latin-1). pydicom leaves out trailing empty groups.
TEST(HeaderText, PatientNamesInEveryCharacterSet) {
    namespace fs = std::filesystem;
    const fs::path folder = kestrano::testing::PydicomFiles().parent_path() / "charset_files";
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    // A missing folder or interpreter fails the test; otherwise it could pass without having
    // compared a single name.
    ASSERT_TRUE(kestrano::testing::HavePython());
    kestrano::testing::TempDir dir;
    bool ok = false;
    // The script prints one line per sample: file name, tab, decoded name, with "-" where the data
    // set has no name. Output is forced to UTF-8 so that it does not depend on the console's
    // encoding and can be compared byte for byte with the header.
    const std::string out = kestrano::testing::RunPythonScript(
        "import glob, os, sys, pydicom\n"
        "sys.stdout.reconfigure(encoding='utf-8')\n"
        "for f in sorted(glob.glob(os.path.join('" +
            folder.string() +
            "', '*.dcm'))):\n"
            "    d = pydicom.dcmread(f)\n"
            "    print(os.path.basename(f) + '\\t' + ('-' if 'PatientName' not in d else "
            "str(d.PatientName)))\n",
        dir.path().string(), &ok);
    ASSERT_TRUE(ok) << out;
    std::map<std::string, std::string> expected;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // Splits at the first tab: "a.dcm\tX^Y" gives the key "a.dcm" and the value "X^Y". Lines
        // without a tab, such as a warning mixed into the output, are skipped.
        const size_t tab = line.find('\t');
        if (tab != std::string::npos) expected[line.substr(0, tab)] = line.substr(tab + 1);
    }
    // Guards the loop below, which would pass without checking anything if the pattern matched no
    // file.
    ASSERT_GE(expected.size(), 17u) << out;
    for (const auto& [file, name] : expected) {
        SCOPED_TRACE(file);
        const std::string path = (folder / file).string();
        DCM_STRUCT image(path.c_str(), true, true);
        // Ends the whole test at the first unreadable sample, while the name comparisons below let
        // the remaining files run.
        ASSERT_TRUE(image.IsOk());
        const DCM_HEADER& h = *image.GetHeaderAddress();
        // Uses the script's own "-" when the presence bit is clear, so an absent name compares
        // equal on both sides. The loop that follows drops trailing empty groups as pydicom does,
        // "A^B==" becoming "A^B", but leaves at least one character.
        std::string record = (h.bitField & 0x40) ? std::string(h.patientName) : std::string("-");
        while (record.size() > 1 && record.back() == '=') record.pop_back();
        EXPECT_EQ(record, name);
        std::string shown = ValueOf(Describe(image).general, "Patient name");
        while (shown.size() > 1 && shown.back() == '=') shown.pop_back();
        EXPECT_EQ(shown, name == "-" ? "<none>" : name);
    }
}

}  // namespace
