// The own DICOM writer: the delivered element table against DCMTK's dictionary, the encoding of
// single elements, whole files read back by DCMTK (dcmdata, DicomImage), dcmdump and dciodvfy, the
// header-only and pixel data writers, and the synthetic and derived images.
#include <Dicom/dcm_element_table.h>
#include <Dicom/dcm_image_list.h>
#include <Dicom/dcm_struct.h>
#include <Standard/std_program.h>
#include <Standard/std_raster.h>
#include <StdForms/std_recording_handler.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmimage/diregist.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/dcmimgle/dipixel.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "validators.h"

namespace fs = std::filesystem;
using kestrano::testing::TempDir;

namespace {

// The folder and the file name are joined without a separator, so the folder has to come with its
// trailing one. FillingDefaultsAndRefusedModalities compares DCM_STRUCT::DataPath with this very
// string, so the two have to stay spelled alike.
std::string TablePath() {
    return Std_GetProgramFolder() + "dicom.dat";
}

// Renders bytes as spaced hex pairs, so that a failed comparison shows NULs, escapes and UTF-8
// bytes legibly. The loop variable is unsigned: as a signed char, 0xE9 would reach %02X widened to
// FFFFFFE9 and be cut to three characters. The buffer holds exactly two digits, the space and the
// terminator.
std::string Hexes(const std::string& bytes) {
    std::string out;
    char b[4];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02X ", c);
        out += b;
    }
    return out;
}

// A 4 x 3 CT image with a complete header.
std::unique_ptr<DCM_STRUCT> MakeCt(const std::vector<int32_t>& values, float intercept = -1024.0f) {
    auto image = std::make_unique<DCM_STRUCT>(4, 3, nullptr);
    MTH_3D_DOUBLE position;
    // Three different values, one negative and two with fractions, so that a swapped, rounded or
    // sign-stripped component shows up in the file.
    position.x = -10.0, position.y = -20.5, position.z = 33.25;
    // Only the 1.0 components are assigned; the others come from the vectors' constructor.
    // CtReadBackByDcmtk expects the orientation 1\0\0\0\1\0, so it also depends on those being
    // zero.
    MTH_3D_VECT_DOUBLE row, column;
    row.x = 1.0, column.y = 1.0;
    // Values fill the matrix row by row, four to a row. A shorter list leaves the remaining pixels
    // as the constructor made them, an empty list leaves them all, and anything after the twelfth
    // value is ignored.
    for (size_t i = 0; i < values.size() && i < 12; ++i) image->Data->GetIDataAddress()[i] = values[i];
    // EXPECT and not ASSERT, because a fatal assertion returns void and cannot stand in a function
    // that returns a value. The sizes 0.5 and 0.75 differ on purpose: Pixel Spacing names the
    // distance between rows first, so the file must read 0.75\0.5. The 7 comes back as the
    // instance number and the final 3 as the series number.
    EXPECT_TRUE(image->StandardFillingImageHeader(position, row, column, 0.5, 0.75, 2.0, 1, "CT", 7,
                                                  "DOE^JOHN", "ID42", "M", "1970.05.06", 3));
    DCM_HEADER* h = image->GetHeaderAddress();
    // Assigned after the filling so that the caller's intercept is the one that gets saved. The
    // pixels are not touched: a stored 1064 stays 1064 and only its meaning, 1064 - 1024 = 40 HU,
    // follows from this.
    h->ct.rescaleIntercept = intercept;
    return image;
}

// A file read back through DCMTK. The file format object owns its data set, so the pointers tests
// take from data(), pixel arrays included, hold only as long as this object lives.
struct Loaded {
    DcmFileFormat file;
    DcmDataset* data() { return file.getDataset(); }
    // The array form joins multiple values with a backslash, as in 0.75\0.5, where the plain
    // string getter would return the first one alone. The status is dropped, so an absent element
    // and an empty one both read as an empty string; a test that must tell them apart has to fetch
    // the element itself.
    std::string Text(const DcmTagKey& key) {
        OFString v;
        data()->findAndGetOFStringArray(key, v);
        return v.c_str();
    }
    // Group 0002 is kept by DCMTK in a separate meta information object, so those tags are looked
    // up here and would not be found through Text.
    std::string Meta(const DcmTagKey& key) {
        OFString v;
        file.getMetaInfo()->findAndGetOFStringArray(key, v);
        return v.c_str();
    }
};

bool Load(const std::string& path, Loaded& loaded) {
    return loaded.file.loadFile(path.c_str()).good();
}

// Runs a command and returns its standard output and error output together, because DCMTK's tools
// log their complaints to the latter. The exit status is not handed back: callers judge by the
// text alone. An empty string also stands for a pipe that could not be opened.
std::string Shell(const std::string& command) {
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return out;
    // fgets hands over at most 511 characters at a time. A longer line arrives in pieces, and
    // appending them joins it again without a gap.
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// The element table

TEST(ElementTable, EveryVrMatchesDcmtkDictionary) {
    DCM_ELEMENT_TABLE table;
    ASSERT_TRUE(table.Load(TablePath()));
    // Guards the loop below: with an empty or nearly empty table it would have nothing to compare
    // and the test would pass.
    ASSERT_GT(table.size(), 100u);
    for (size_t i = 0; i < table.size(); ++i) {
        const DCM_GROUPE& e = table[i];
        // Constructing a DcmTag from group and element alone looks its VR up in DCMTK's data
        // dictionary, which makes the dictionary the reference here and not the table under test.
        const DcmTag tag(e.group, e.element);
        const std::string expected = DcmVR(tag.getEVR()).getVRName();
        const std::string ours = Dcm_VRString(e.vr);
        SCOPED_TRACE(tag.toString().c_str());
        // The dictionary has pseudo VRs for elements whose type depends on the rest of the data
        // set: xs is US or SS, ox and px are OB or OW. The table names one concrete VR for each
        // tag, so either member of the pair is accepted.
        if (expected == "xs") {
            EXPECT_TRUE(ours == "US" || ours == "SS");
        } else if (expected == "ox" || expected == "px") {
            EXPECT_TRUE(ours == "OW" || ours == "OB");
        } else {
            EXPECT_EQ(ours, expected);
        }
        // Find gives the first entry of a tag. Requiring it to return i for each entry therefore
        // also fails when a tag is listed twice, since the second entry would find the index of
        // the first.
        EXPECT_EQ(table.Find(e.group, e.element), static_cast<int>(i));
    }
    EXPECT_EQ(table.Find(0x7FE1, 0x0010), -1);
}

TEST(ElementTable, LinesAreReadUntilTheFirstBadOne) {
    TempDir dir;
    const std::string path = dir.File("table.dat");
    // The first three entries are one and the same tag, written as hexadecimal, short hexadecimal
    // with decimal, and hexadecimal again. The text also has leading blanks, a CRLF ending, a
    // blank line that is skipped and a name that ends at the caret. Reading stops at the bad line,
    // so the entry after it does not count and the size is 3.
    kestrano::testing::WriteText(
        path,
        "  0x0010;0x0010;14;Name^ignored\r\n\n0x10;16;9;Decimal element\n"
        "0x0010;0x0010;3;Second entry of the same tag\nbad line\n0x0020;0x0011;9;After\n");
    DCM_ELEMENT_TABLE table;
    ASSERT_TRUE(table.Load(path));
    ASSERT_EQ(table.size(), 3u);
    EXPECT_STREQ(table[0].name, "Name");
    EXPECT_EQ(table[1].group, 0x10);
    EXPECT_EQ(table[1].element, 16);
    // Three entries share this tag and the lowest index wins. The next check looks for the tag
    // that stands after the bad line and must not find it.
    EXPECT_EQ(table.Find(0x0010, 0x0010), 0);
    EXPECT_EQ(table.Find(0x0020, 0x0011), -1);

    // An empty table file leaves the class-wide table as it was; a missing one fails.
    const std::string empty = dir.File("empty.dat");
    kestrano::testing::WriteText(empty, "\n");
    // ChargeGroupes loads the table shared by the whole class, unlike the local DCM_ELEMENT_TABLE
    // above. It reports success for the empty file although the three earlier entries stay, so a
    // true result does not prove that the table was replaced.
    ASSERT_TRUE(DCM_STRUCT::ChargeGroupes(path));
    EXPECT_EQ(DCM_STRUCT::NbDicomGroupes(), 3);
    EXPECT_TRUE(DCM_STRUCT::ChargeGroupes(empty));
    EXPECT_EQ(DCM_STRUCT::NbDicomGroupes(), 3);
    EXPECT_FALSE(DCM_STRUCT::ChargeGroupes(dir.File("missing.dat")));
    EXPECT_EQ(DCM_STRUCT::RechercheIndex(0x0010, 0x0010), 0);
    // Releases the shared table, so that the three-entry one does not stay loaded for whatever
    // runs next in this process. A search afterwards gives -1.
    DCM_STRUCT::LibereGroupes();
    EXPECT_EQ(DCM_STRUCT::RechercheIndex(0x0010, 0x0010), -1);
}

// ---------------------------------------------------------------------------------------------------
// One element

TEST(WriteElement, EncodingsByVr) {
    struct Case {
        const char* what;
        uint16_t group, element;
        std::vector<DCM_WRITE_VALUE> values;
        const char* format;
        std::string bytes;  // the whole element as written
    };
    // These helpers fix the kind of each value: text, integer or real. The kind has to agree with
    // the conversion in the format, as the refused %d with text and %lf with an integer in the
    // next test show.
    auto s = [](const char* t) { return DCM_WRITE_VALUE::From(t); };
    auto i = [](int v) { return DCM_WRITE_VALUE::From(v); };
    auto d = [](double v) { return DCM_WRITE_VALUE::From(v); };
    // The eight header bytes: tag 0002,0010 with the low byte of each half first, the letters UI
    // and the length 0x14. The UID has 19 characters, and one NUL makes it 20. The length is
    // passed to the constructor because the string would otherwise end at its first NUL.
    const std::string tagUid("\x02\x00\x10\x00UI\x14\x00", 8);
    // A short explicit element of a text value, space-padded to an even length.
    auto text = [](const char* tag, const char* vr, std::string v) {
        // Padding comes before the length is taken, because the length field counts the pad byte
        // too.
        if (v.size() % 2 != 0) v += ' ';
        // Exactly four tag bytes are copied, since they contain zeros. The length goes low byte
        // first: the person name cut to 64 + 1 + 192 + 1 + 192 = 450 bytes, or 0x01C2, gives C2
        // 01.
        return std::string(tag, 4) + vr + static_cast<char>(v.size() & 0xFF) +
               static_cast<char>(v.size() >> 8) + v;
    };
    // Takes a string for the character, because one character may be two or three bytes long in
    // UTF-8.
    auto repeat = [](const std::string& character, size_t n) {
        std::string r;
        for (size_t k = 0; k < n; ++k) r += character;
        return r;
    };
    // One character of two bytes and two of three bytes, so that a limit counted in bytes gives a
    // different result from one counted in characters. 61 accented letters are 122 bytes and must
    // still pass a 64-character limit whole.
    const std::string e = "\xC3\xA9", yama = "\xE5\xB1\xB1", ya = "\xE3\x82\x84";
    // The first two groups have exactly 64 characters and have to stay whole; only the third, with
    // 70, loses six. A single limit applied to the full name would already cut in the second
    // group.
    const std::string longName = repeat("a", 64) + "=" + repeat(yama, 64) + "=" + repeat(ya, 70);
    // What the rows pin down: the VR decides the encoding, not the format. 512 is the two bytes 00
    // 02 on US but the text "512 " on IS, and "12" on US becomes the number 0C 00. UI pads with
    // NUL, other texts with a space. A date is filled up to 8 characters or cut to 10. Several
    // values join with a backslash, except on ST, which keeps the first. OB takes the long header:
    // two zero bytes, then a four-byte length.
    const Case cases[] = {
        // Texts of the VRs beyond the default repertoire are limited in characters, never cut
        // inside one; each group of a person name holds its own 64.
        {"LO of 61 accented characters whole",
         0x0008,
         0x103E,
         {DCM_WRITE_VALUE::From(repeat(e, 61))},
         "%s",
         text("\x08\x00\x3E\x10", "LO", repeat(e, 61))},
        {"LO of 65 characters cut to 64",
         0x0008,
         0x103E,
         {DCM_WRITE_VALUE::From(repeat(e, 65))},
         "%s",
         text("\x08\x00\x3E\x10", "LO", repeat(e, 64))},
        {"SH of 16 accented characters whole",
         0x3006,
         0x0002,
         {s("Moelle \xC3\xA9pini\xC3\xA8re")},
         "%s",
         text("\x06\x30\x02\x00", "SH", "Moelle \xC3\xA9pini\xC3\xA8re")},
        {"PN of three groups, each cut to 64 characters",
         0x0010,
         0x0010,
         {DCM_WRITE_VALUE::From(longName)},
         "%s",
         text("\x10\x00\x10\x00", "PN", repeat("a", 64) + "=" + repeat(yama, 64) + "=" + repeat(ya, 64))},
        {"odd UID padded with 0",
         0x0002,
         0x0010,
         {s("1.2.840.10008.1.2.1")},
         "%s",
         tagUid + std::string("1.2.840.10008.1.2.1\0", 20)},
        {"CS padded with a space",
         0x0008,
         0x0060,
         {s("ABC")},
         "%s",
         std::string("\x08\x00\x60\x00"
                     "CS\x04\x00"
                     "ABC ",
                     12)},
        {"empty CS",
         0x0008,
         0x0060,
         {s("")},
         "%s",
         std::string("\x08\x00\x60\x00"
                     "CS\x00\x00",
                     8)},
        {"DA of 4 padded to 8",
         0x0008,
         0x0020,
         {s("2016")},
         "%s",
         std::string("\x08\x00\x20\x00"
                     "DA\x08\x00"
                     "2016    ",
                     16)},
        {"DA of 8 unchanged",
         0x0008,
         0x0020,
         {s("20160414")},
         "%s",
         std::string("\x08\x00\x20\x00"
                     "DA\x08\x00"
                     "20160414",
                     16)},
        {"DA of 13 cut to 10",
         0x0008,
         0x0020,
         {s("2016041412345")},
         "%s",
         std::string("\x08\x00\x20\x00"
                     "DA\x0A\x00"
                     "2016041412",
                     18)},
        {"%d 512 on US",
         0x0028,
         0x0010,
         {i(512)},
         "%d",
         std::string("\x28\x00\x10\x00"
                     "US\x02\x00\x00\x02",
                     10)},
        {"%d 512 on IS",
         0x0020,
         0x0013,
         {i(512)},
         "%d",
         std::string("\x20\x00\x13\x00"
                     "IS\x04\x00"
                     "512 ",
                     12)},
        {"%d keeps 32 bits on IS",
         0x0020,
         0x0013,
         {i(70000)},
         "%d",
         std::string("\x20\x00\x13\x00"
                     "IS\x06\x00"
                     "70000 ",
                     14)},
        {"text on US",
         0x0028,
         0x0010,
         {s("12")},
         "%s",
         std::string("\x28\x00\x10\x00"
                     "US\x02\x00\x0C\x00",
                     10)},
        {"two reals on DS",
         0x0028,
         0x0030,
         {d(0.5), d(2.0)},
         "%lf%lf",
         std::string("\x28\x00\x30\x00"
                     "DS\x06\x00"
                     "0.5\\2 ",
                     14)},
        {"LT keeps its first value",
         0x3006,
         0x0006,
         {s("abc"), s("de"), s("f")},
         "%s%s%s",
         std::string("\x06\x30\x06\x00"
                     "ST\x04\x00"
                     "abc ",
                     12)},
        {"long form of SQ-like OB",
         0x0002,
         0x0001,
         {s("x")},
         "%s",
         std::string("\x02\x00\x01\x00"
                     "OB\x00\x00\x02\x00\x00\x00x\0",
                     14)},
    };
    DCM_WRITE_FILE file;
    ASSERT_TRUE(file.LoadTable(TablePath()));
    // With explicit VR each element carries its two VR letters and, for most VRs, a two-byte
    // length. The implicit form has no letters and a four-byte length, so none of the expected
    // bytes would fit.
    file.ExplicitVR = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One writer serves all the cases and keeps appending. Without the clearing, the second
        // case would be compared with two elements.
        file.Bytes().clear();
        ASSERT_TRUE(file.WriteElement(c.group, c.element, c.format, c.values.data(), c.values.size()));
        EXPECT_EQ(Hexes(file.GetBytes()), Hexes(c.bytes));
    }
}

TEST(WriteElement, UnlistedTagOrWrongValuesWriteNothing) {
    // Has to be in place before the first refused write, since it collects the messages that are
    // checked below.
    StdRecordingDialogHandler dialogs;
    DCM_WRITE_FILE file;
    ASSERT_TRUE(file.LoadTable(TablePath()));
    file.ExplicitVR = true;
    EXPECT_FALSE(Dcm_WriteElement(file, 0x0009, 0x0010, "%s", "x"));
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text,
              "Error: The attribute (Groupe 0x0009 , Element 0x0010) is not listed in DICOM.DAT");
    EXPECT_EQ(dialogs.messages[0].caption, "Information");
    // Three mismatches between format and values: text for an integer, two conversions for one
    // value, and an integer where a real is asked for, which is not converted. Each is refused
    // with a message of its own, which with the unlisted tag makes the four counted below.
    EXPECT_FALSE(Dcm_WriteElement(file, 0x0020, 0x0013, "%d", "text"));
    EXPECT_FALSE(Dcm_WriteElement(file, 0x0020, 0x0013, "%d%d", 1));
    EXPECT_FALSE(Dcm_WriteElement(file, 0x0028, 0x0030, "%lf", 1));
    EXPECT_EQ(dialogs.messages.size(), 4u);
    // A refusal leaves no half-written tag or length behind; stray bytes would put every later
    // element out of step for a reader.
    EXPECT_TRUE(file.GetBytes().empty());
    // The next element follows directly.
    EXPECT_TRUE(Dcm_WriteElement(file, 0x0020, 0x0013, "%d", 5));
    // Eight bytes of tag, VR and length, then "5" and its pad space.
    EXPECT_EQ(file.GetBytes().size(), 10u);
}

TEST(WriteElement, DatesAndTimesOfTheHeader) {
    struct Case {
        const char* text;
        bool ok;
        const char* dicom;
    };
    // The year may come first or last, and when it comes last the day precedes the month:
    // 14/04/2016 is 14 April. Eight digits pass through unchanged. A month 13, a year of two
    // digits and plain text are refused; the output string is checked for accepted texts only.
    const Case dates[] = {{"2016.04.14", true, "20160414"}, {"1990/01/01", true, "19900101"},
                          {"01/01/2000", true, "20000101"}, {"14/04/2016", true, "20160414"},
                          {"20160414", true, "20160414"},   {"2016.13.01", false, ""},
                          {"garbage", false, ""},           {"16/04/14", false, ""}};
    for (const Case& c : dates) {
        std::string da;
        EXPECT_EQ(Dcm_DateToDA(c.text, da), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(da, c.dicom) << c.text;
        }
    }
    // The fourth field becomes the decimal part of the seconds, so 12:34:56:07 gives 123456.07.
    // Without it no fraction is written. Hour 25 is refused, not wrapped to the next day.
    const Case times[] = {{"12:34:56:07", true, "123456.07"},
                          {"00:00:00", true, "000000"},
                          {"25:00:00:00", false, ""},
                          {"ab:cd", false, ""}};
    for (const Case& c : times) {
        std::string tm;
        EXPECT_EQ(Dcm_TimeToTM(c.text, tm), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(tm, c.dicom) << c.text;
        }
    }
    EXPECT_TRUE(Dcm_IsValidUid(Dcm_NewUid()));
    // DICOM forbids a component that starts with 0 unless it is the single digit 0, so 02 here and
    // 00 in the next line both make the UID invalid.
    EXPECT_FALSE(Dcm_IsValidUid("1.02.3"));
    EXPECT_FALSE(Dcm_IsValidUid("20160414123456.00.1"));
}

// ---------------------------------------------------------------------------------------------------
// Whole files

TEST(Save, CtReadBackByDcmtk) {
    StdRecordingDialogHandler dialogs;
    TempDir dir;
    // Stored values; with the intercept -1024 they are -1024, 40, -1024, -924, 3000 ... HU.
    auto image = MakeCt({0, 1064, 0, 100, 4024, 24, 1029, 1030, 1031, 1032, 1033, 1034});
    DCM_HEADER* h = image->GetHeaderAddress();
    // Only the acquisition date and time are set. The Study Time expected below is 123456.00, so
    // the writer has to carry the acquisition time over to the study.
    Dcm_CopyText(h->acquisitionDate, "2016.04.14");
    Dcm_CopyText(h->acquisitionTime, "12:34:56:00");
    // This form of Save takes folder and file name apart, and the folder needs its trailing slash.
    // Other tests pass one complete path.
    ASSERT_TRUE(image->Save(dir.path().string() + "/", "ct.dcm"));
    // The message after the stream operator is evaluated only if the expectation fails, that is
    // when there is at least one message to index.
    EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages[0].text;
    // Exactly one entry in the folder: the save leaves nothing but the image behind, no temporary
    // file either.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    Loaded f;
    ASSERT_TRUE(Load(dir.File("ct.dcm"), f));
    EXPECT_EQ(f.Meta(DCM_MediaStorageSOPClassUID), "1.2.840.10008.5.1.4.1.1.2");
    EXPECT_EQ(f.Meta(DCM_TransferSyntaxUID), "1.2.840.10008.1.2.1");
    EXPECT_EQ(f.Meta(DCM_ImplementationClassUID), DCM_IMPLEMENTATION_CLASS_UID);
    // The standard wants the instance UID in the meta information to equal the one in the data
    // set. The prefix 2.25, checked next, marks UIDs that are a UUID written as one decimal
    // number.
    EXPECT_EQ(f.Meta(DCM_MediaStorageSOPInstanceUID), f.Text(DCM_SOPInstanceUID));
    EXPECT_EQ(f.Text(DCM_SOPInstanceUID).rfind("2.25.", 0), 0u);
    struct Expect {
        DcmTagKey key;
        const char* value;
    };
    // Several of these are derived, not copied. The largest stored value 4024 lies below 4096, so
    // Bits Stored is 12 and High Bit 11. Pixel Spacing turns the order of the two sizes round. The
    // birth date 1970.05.06 loses its dots. Smallest and largest are stored values, before the
    // intercept is applied.
    const Expect expected[] = {
        {DCM_Modality, "CT"},
        {DCM_PatientName, "DOE^JOHN"},
        {DCM_PatientID, "ID42"},
        {DCM_PatientBirthDate, "19700506"},
        {DCM_PatientSex, "M"},
        {DCM_AcquisitionDate, "20160414"},
        {DCM_StudyTime, "123456.00"},
        {DCM_Rows, "3"},
        {DCM_Columns, "4"},
        {DCM_PixelSpacing, "0.75\\0.5"},
        {DCM_SliceThickness, "2"},
        {DCM_ImagePositionPatient, "-10\\-20.5\\33.25"},
        {DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0"},
        {DCM_RescaleIntercept, "-1024"},
        {DCM_RescaleSlope, "1"},
        {DCM_SeriesNumber, "3"},
        {DCM_InstanceNumber, "7"},
        {DCM_Manufacturer, "QUORVEL"},
        {DCM_PhotometricInterpretation, "MONOCHROME1"},
        {DCM_SamplesPerPixel, "1"},
        {DCM_BitsAllocated, "16"},
        {DCM_PixelRepresentation, "0"},
        {DCM_SmallestImagePixelValue, "0"},
        {DCM_LargestImagePixelValue, "4024"},
        {DCM_BitsStored, "12"},
        {DCM_HighBit, "11"},
        {DCM_ImageType, "DERIVED\\SECONDARY\\AXIAL"},  // made in memory
    };
    for (const Expect& e : expected) EXPECT_EQ(f.Text(e.key), e.value) << DcmTag(e.key).getTagName();
    // Each written element's VR is the dictionary's, each tag once and ascending.
    DcmObject* previous = nullptr;
    // Passing nullptr starts at the first element, and each later call goes on from the one given.
    // The walk covers the top level of the data set in the order of the file.
    for (DcmObject* o = f.data()->nextInContainer(nullptr); o != nullptr; o = f.data()->nextInContainer(o)) {
        const DcmTag& tag = o->getTag();
        // A new DcmTag made from the bare key takes the dictionary's VR, whereas getVR on the
        // object gives the one read from the file. The pseudo VRs are left out because no file can
        // contain them.
        const std::string dict = DcmVR(DcmTag(tag.getXTag()).getEVR()).getVRName();
        const std::string vr = DcmVR(o->getVR()).getVRName();
        if (dict != "xs" && dict != "ox" && dict != "px") {
            EXPECT_EQ(vr, dict) << tag.toString();
        }
        if (previous) {
            // Strictly less, so that a tag written twice fails here just as one out of order does.
            EXPECT_LT(previous->getTag().getXTag(), tag.getXTag());
        }
        previous = o;
    }
    // The pixels: the stored values as they are.
    const Uint16* pixels = nullptr;
    // The pointer leads into the data set owned by f and is not to be freed. The second pixel must
    // read 1064 and not its 40 HU: the intercept belongs in the header and must not be applied to
    // the samples as well.
    ASSERT_TRUE(f.data()->findAndGetUint16Array(DCM_PixelData, pixels).good());
    EXPECT_EQ(pixels[0], 0);
    EXPECT_EQ(pixels[1], 1064);
    EXPECT_EQ(pixels[4], 4024);
    // Study and series UIDs are valid and differ.
    EXPECT_TRUE(Dcm_IsValidUid(f.Text(DCM_StudyInstanceUID)));
    EXPECT_NE(f.Text(DCM_StudyInstanceUID), f.Text(DCM_SeriesInstanceUID));
    EXPECT_NE(f.Text(DCM_StudyInstanceUID), f.Text(DCM_FrameOfReferenceUID));

    // The -dc option turns off DCMTK's automatic correction of data, so that faults in the
    // encoding are reported instead of being repaired in silence, and +E goes on past a damaged
    // element. E: and W: are the prefixes of its error and warning lines.
    const std::string dump = Shell("dcmdump -dc +E " + dir.File("ct.dcm"));
    EXPECT_EQ(dump.find("E:"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("W:"), std::string::npos) << dump;
}

TEST(Save, RgbSignedAndWideValuesTellTheTruth) {
    StdRecordingDialogHandler dialogs;
    TempDir dir;
    {
        auto rgb = MakeCt({});
        // Red changes with the column, blue with the row and green not at all, so a swapped
        // channel, a transposed image or planes taken for interleaved samples would all give other
        // numbers.
        for (unsigned y = 0; y < 3; ++y)
            for (unsigned x = 0; x < 4; ++x)
                rgb->Data->SetValue(x, y, 17 * x, 34, static_cast<unsigned char>(51 + y));
        ASSERT_TRUE(rgb->Save(dir.File("rgb.dcm")));
        EXPECT_EQ(Shell("dcmdump -dc +E " + dir.File("rgb.dcm")).find("E:"), std::string::npos);
        DicomImage image(dir.File("rgb.dcm").c_str());
        ASSERT_EQ(image.getStatus(), EIS_Normal);
        EXPECT_FALSE(image.isMonochrome());
        const auto* out = static_cast<const Uint8*>(image.getOutputData(8));
        ASSERT_NE(out, nullptr);
        // Three bytes to a pixel and four pixels to a row put (3, 2) at byte (2 * 4 + 3) * 3 = 33.
        // Its colour is 17 * 3 = 51, 34 and 51 + 2 = 53.
        const size_t p = (2 * 4 + 3) * 3;  // pixel (3, 2)
        EXPECT_EQ(out[p], 51);
        EXPECT_EQ(out[p + 1], 34);
        EXPECT_EQ(out[p + 2], 53);
    }
    {
        auto mr = std::make_unique<DCM_STRUCT>(2, 2, nullptr);
        // The range decides the form on saving. The negative values ask for signed pixels, and
        // -3000 lies outside the 12-bit range, which ends at -2048, but inside the 13-bit one,
        // which ends at -4096. Hence Bits Stored 13.
        const int32_t values[] = {-5, 300, 0, -3000};
        std::memcpy(mr->Data->GetIDataAddress(), values, sizeof values);
        MTH_3D_DOUBLE p;
        MTH_3D_VECT_DOUBLE r, c;
        r.x = 1, c.y = 1;
        // Empty patient strings and the series number -1 mean that nothing is given. The name then
        // falls back to MPR, as read below, and the series number reads back empty rather than as
        // -1.
        ASSERT_TRUE(mr->StandardFillingImageHeader(p, r, c, 1, 1, 1, 1, "MR", 1, "", "", "", "", -1));
        ASSERT_TRUE(mr->Save(dir.File("signed.dcm")));
        Loaded f;
        ASSERT_TRUE(Load(dir.File("signed.dcm"), f));
        EXPECT_EQ(f.Text(DCM_PixelRepresentation), "1");
        EXPECT_EQ(f.Text(DCM_BitsStored), "13");
        EXPECT_EQ(f.Text(DCM_SmallestImagePixelValue), "-3000");
        EXPECT_EQ(f.Text(DCM_SeriesNumber), "");
        EXPECT_EQ(f.Text(DCM_PatientName), "MPR");
        EXPECT_EQ(f.Text(DCM_SequenceName), "ITM_MODEL");
        EXPECT_EQ(Shell("dcmdump -dc +E " + dir.File("signed.dcm")).find("E:"), std::string::npos);
        DicomImage image(dir.File("signed.dcm").c_str());
        ASSERT_EQ(image.getStatus(), EIS_Normal);
        const DiPixel* inter = image.getInterData();
        ASSERT_NE(inter, nullptr);
        double lo = 0, hi = 0;
        // DCMTK's own reading of the pixels: were the sign lost on the way, the minimum could not
        // come back as -3000.
        image.getMinMaxValues(lo, hi);
        EXPECT_EQ(lo, -3000);
        EXPECT_EQ(hi, 300);

        // Values that do not fit 16 bits are refused, never wrapped.
        mr->Data->GetIDataAddress()[0] = 70000;
        // Emptied first, so that the count below belongs to this refused save alone.
        dialogs.Clear();
        EXPECT_FALSE(mr->Save(dir.File("wide.dcm")));
        EXPECT_EQ(dialogs.messages.size(), 1u);
        EXPECT_FALSE(fs::exists(dir.File("wide.dcm")));
        // 32 bits allocated cannot be written.
        mr->Data->GetIDataAddress()[0] = 0;
        // The oversized pixel has been put back to 0, which leaves the bit depth as the reason for
        // the refusal.
        mr->GetHeaderAddress()->bitsAllocated = 32;
        EXPECT_FALSE(mr->Save(dir.File("deep.dcm")));
        EXPECT_FALSE(fs::exists(dir.File("deep.dcm")));
    }
}

TEST(Save, FailuresLeaveNoFile) {
    StdRecordingDialogHandler dialogs;
    TempDir dir;
    auto image = MakeCt({1, 2, 3});
    fs::create_directory(dir.path() / "locked");
    // Without the write permission no file can be created in the folder. The check is skipped for
    // root, to whom such permissions do not apply; the full rights come back afterwards for the
    // rest of the test.
    fs::permissions(dir.path() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    if (::geteuid() != 0) {
        EXPECT_FALSE(image->Save((dir.path() / "locked").string() + "/", "a.dcm"));
        EXPECT_TRUE(fs::is_empty(dir.path() / "locked"));
    }
    fs::permissions(dir.path() / "locked", fs::perms::owner_all);

    // DataPath is shared by the whole class, so it is kept here and put back after each change;
    // otherwise later saves would look for the wrong table. It is read after MakeCt because the
    // first image made is what sets it.
    const std::string saved = DCM_STRUCT::DataPath;
    DCM_STRUCT::DataPath = dir.File("no-dicom.dat");
    dialogs.Clear();
    EXPECT_FALSE(image->Save(dir.File("b.dcm")));
    EXPECT_EQ(dialogs.messages.size(), 1u);
    DCM_STRUCT::DataPath = saved;
    EXPECT_FALSE(fs::exists(dir.File("b.dcm")));

    // An acquisition date that is no date.
    Dcm_CopyText(image->GetHeaderAddress()->acquisitionDate, "2016.99.99");
    dialogs.Clear();
    EXPECT_FALSE(image->Save(dir.File("d.dcm")));
    EXPECT_TRUE(dialogs.HasMessage("No valid date or time: saving aborted."));
    EXPECT_TRUE(fs::is_empty(dir.path() / "locked"));
    // The one entry is the folder "locked" itself: none of the failed saves has left a file,
    // complete or partial.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    // A table that cannot write the SOP Class UID: the file would be no DICOM object.
    std::ifstream in(TablePath());
    std::string table, line;
    // Copies the real table line by line, leaving out the entry of the SOP Class UID. The prefix
    // has to match the spelling in the table exactly, else nothing is left out and the save below
    // would succeed.
    while (std::getline(in, line))
        if (line.rfind("0x0008;0x0016;", 0) != 0) table += line + "\n";
    kestrano::testing::WriteText(dir.File("no-sop-class.dat"), table);
    DCM_STRUCT::DataPath = dir.File("no-sop-class.dat");
    EXPECT_FALSE(MakeCt({1, 2, 3})->Save(dir.File("e.dcm")));
    DCM_STRUCT::DataPath = saved;
    EXPECT_FALSE(fs::exists(dir.File("e.dcm")));
}

TEST(Save, UidsOfOneVolumeAndOfTwoSaves) {
    TempDir dir;
    auto a = MakeCt({1});
    auto b = MakeCt({2});
    // Both images get the same date and time on purpose: UIDs built from the clock values alone
    // would then be equal and the checks below would fail.
    for (DCM_STRUCT* i : {a.get(), b.get()}) {
        Dcm_CopyText(i->GetHeaderAddress()->acquisitionDate, "2016.04.14");
        Dcm_CopyText(i->GetHeaderAddress()->acquisitionTime, "12:34:56:00");
    }
    ASSERT_TRUE(a->Save(dir.File("a.dcm")));
    ASSERT_TRUE(a->Save(dir.File("a2.dcm")));
    ASSERT_TRUE(b->Save(dir.File("b.dcm")));
    Loaded fa, fa2, fb;
    ASSERT_TRUE(Load(dir.File("a.dcm"), fa) && Load(dir.File("a2.dcm"), fa2) && Load(dir.File("b.dcm"), fb));
    // The same image saved twice gives two SOP instances, because each written file is an object
    // of its own.
    EXPECT_NE(fa.Text(DCM_SOPInstanceUID), fa2.Text(DCM_SOPInstanceUID));
    // Images made in memory at one date and time, given no study or frame of reference, share
    // neither (they may be of two patients); every save is a series of its own.
    EXPECT_NE(fa.Text(DCM_StudyInstanceUID), fb.Text(DCM_StudyInstanceUID));
    EXPECT_NE(fa.Text(DCM_FrameOfReferenceUID), fb.Text(DCM_FrameOfReferenceUID));
    EXPECT_TRUE(Dcm_IsValidUid(fa.Text(DCM_StudyInstanceUID)));
    EXPECT_TRUE(Dcm_IsValidUid(fa.Text(DCM_FrameOfReferenceUID)));
    // A set keeps equal strings once, so the size 3 proves at one go that the three series UIDs
    // differ from each other.
    std::set<std::string> series = {fa.Text(DCM_SeriesInstanceUID), fa2.Text(DCM_SeriesInstanceUID),
                                    fb.Text(DCM_SeriesInstanceUID)};
    EXPECT_EQ(series.size(), 3u);

    // An injected random source gives the UID it implies.
    Dcm_SetUidRandomSource([](uint8_t* b16) { std::memset(b16, 0, 16); });
    // Sixteen zero bytes do not give zero, because a random UUID has fixed bits for its version
    // and variant: 00000000-0000-4000-8000-000000000000. As a number that is 2^78 + 2^63 =
    // 302240678275694148452352.
    EXPECT_EQ(Dcm_NewUid(), "2.25.302240678275694148452352");
    // The source is global. Left in place, the zero bytes would give the same UID at every call,
    // and tests that expect different UIDs would fail.
    Dcm_SetUidRandomSource(nullptr);
}

TEST(Save, FilesPassDciodvfyEncodingChecks) {
    // The shell prints the path of the program, or nothing when it is not installed. A missing
    // validator fails the test here instead of giving a report without complaints.
    ASSERT_FALSE(Shell("command -v dciodvfy").empty()) << "dciodvfy is missing: scripts/setup.sh installs it";
    TempDir dir;
    auto image = MakeCt({-1024, 40, 0, 100});
    ASSERT_TRUE(image->Save(dir.File("ct.dcm")));
    const std::string report = Shell("dciodvfy " + dir.File("ct.dcm"));
    // Complaints about attributes the writer does not produce are expected; none about encoding.
    for (const char* word : {"Bad Value", "A value is required", "Invalid", "Value length", "odd length",
                             "padding", "VR", "not a valid UID", "leading zero"}) {
        // Gathers the whole report lines that contain the word, so that the failure message shows
        // them in full.
        std::string lower;
        for (size_t p = report.find(word); p != std::string::npos; p = report.find(word, p + 1)) {
            // In the first line rfind finds no newline and returns npos, and adding 1 wraps it to
            // 0, the start of the report. In a last line without a newline the length becomes very
            // large, and substr stops at the end of the text.
            const size_t start = report.rfind('\n', p) + 1;
            lower += report.substr(start, report.find('\n', p) - start) + "\n";
        }
        EXPECT_TRUE(lower.empty()) << lower;
    }
}

// ---------------------------------------------------------------------------------------------------
// Header-only writer and pixel data writer

TEST(WriteData, StoredForms) {
    struct Case {
        const char* what;
        int photometric, planar, allocated, stored, highBit, samples;
        int32_t value;
        std::string bytes;
        bool ok;
    };
    // A colour pixel is packed into one integer with red in the lowest byte: 17, 34 and 51 are
    // 0x11, 0x22 and 0x33, the order in which they must appear in the file.
    const int32_t rgb = 17 | 34 << 8 | 51 << 16;
    // With a single pixel both planar configurations give the same three bytes. -5 in 16 bits is
    // 0xFFFB, written FB FF. Twelve stored bits do not fit into eight allocated, and a high bit of
    // 13 does not belong to twelve stored bits; both are refused. The palette case succeeds
    // without writing a byte, so a true result does not mean that there are pixels in the file.
    const Case cases[] = {
        // Three bytes and the pad byte that makes their length even.
        {"RGB planar 0", 3, 0, 8, 8, 7, 3, rgb, std::string("\x11\x22\x33\x00", 4), true},
        {"RGB planar 1", 3, 1, 8, 8, 7, 3, rgb, std::string("\x11\x22\x33\x00", 4), true},
        {"-5 in 16 bits", 1, 0, 16, 16, 15, 1, -5, std::string("\xFB\xFF", 2), true},
        {"two samples of 8 bits", 1, 0, 8, 8, 7, 2, 9, std::string("\x09\x00", 2), true},
        {"8 allocated, 12 stored", 1, 0, 8, 12, 11, 1, 1, "", false},
        {"negative shift", 1, 0, 16, 12, 13, 1, 1, "", false},
        {"palette writes nothing", 2, 0, 8, 8, 7, 1, 1, "", true},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DCM_STRUCT image(1, 1, nullptr);
        DCM_HEADER& h = *image.GetHeaderAddress();
        h.photometricInterpretation = static_cast<int16_t>(c.photometric);
        h.planarConfiguration = static_cast<int16_t>(c.planar);
        h.bitsAllocated = static_cast<int16_t>(c.allocated);
        h.bitsStored = static_cast<int16_t>(c.stored);
        h.highBit = static_cast<int16_t>(c.highBit);
        h.samplesPerPixel = static_cast<int16_t>(c.samples);
        // The header is filled field by field here and not by StandardFillingImageHeader, so the
        // flag words that go with the fields are set by hand as well.
        h.bitFieldImageRepresentation = 0x200 | 0x8 | 0x10 | 0x20 | 0x40 | 0x4;
        h.bitField = 0x1000 | 0x2000;
        image.Data->GetIDataAddress()[0] = c.value;
        const std::string path = dir.File("data.raw");
        FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(image.WriteData(out), c.ok);
        // Closed before the file is read again; until then the bytes may still sit in the stream's
        // buffer.
        std::fclose(out);
        std::ifstream in(path, std::ios::binary);
        const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(Hexes(written), Hexes(c.bytes));
    }
    DCM_STRUCT image(1, 1, nullptr);
    EXPECT_FALSE(image.WriteData(nullptr));
}

TEST(WriteHeader, HeaderThenDataReadByDcmtk) {
    TempDir dir;
    auto image = MakeCt({-5, 7, 9, 11, 0, 0, 0, 0, 0, 0, 0, 0});
    DCM_HEADER& h = *image->GetHeaderAddress();
    // Describes the samples that follow: WriteData puts -5 out as a 16-bit two's complement
    // number, and a reader needs 16 bits stored, high bit 15 and the signed representation to get
    // it back.
    h.bitsStored = 16, h.highBit = 15, h.pixelRepresentation = 1;
    h.photometricInterpretation = 1;
    const std::string path = dir.File("pair.dcm");
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    // Header and pixel data go to the same open stream, in this order; only both together make a
    // file that DCMTK can load. WriteData carries on where the header ended.
    ASSERT_TRUE(image->WriteHeader(out));
    ASSERT_TRUE(image->WriteData(out));
    std::fclose(out);
    Loaded f;
    ASSERT_TRUE(Load(path, f));
    EXPECT_EQ(f.Text(DCM_PixelRepresentation), "1");
    EXPECT_EQ(f.Text(DCM_PhotometricInterpretation), "MONOCHROME2");
    const Uint16* pixels = nullptr;
    ASSERT_TRUE(f.data()->findAndGetUint16Array(DCM_PixelData, pixels).good());
    // The values are fetched as unsigned words, so -5 arrives as 65531 and the cast brings the
    // sign back.
    EXPECT_EQ(static_cast<int16_t>(pixels[0]), -5);
    EXPECT_EQ(pixels[3], 11);
}

// ---------------------------------------------------------------------------------------------------
// Synthetic and derived images

TEST(SyntheticImages, FillingDefaultsAndRefusedModalities) {
    DCM_STRUCT image(2, 2, nullptr);
    MTH_3D_DOUBLE p;
    MTH_3D_VECT_DOUBLE r, c;
    r.x = 1, c.y = 1;
    // XA is refused, yet the call is not without effect: the checks below find the default patient
    // name, ID and birth date filled in, while the flags tested and the CT block's flags stay
    // unset. A caller must not take a false result for an untouched header.
    EXPECT_FALSE(image.StandardFillingImageHeader(p, r, c, 1, 1, 1, 1, "XA", 1, "", "", "", "", -1));
    const DCM_HEADER& h = *image.GetHeaderAddress();
    EXPECT_STREQ(h.patientName, "MPR");
    EXPECT_STREQ(h.patientId, "ITM_MPR");
    EXPECT_STREQ(h.patientBirthDate, "1990/01/01");
    EXPECT_FALSE(image.IsBitFieldExists(0x200));
    EXPECT_FALSE(image.IsBitFieldExists(0x10000));
    EXPECT_EQ(h.ct.bitField, 0u);
    // The same image is filled again, now for a modality that is accepted. The reference h still
    // points at its header and shows the new values, among them the series number 4.
    ASSERT_TRUE(image.StandardFillingImageHeader(p, r, c, 1, 1, 1, 1, "CT", 1, "", "", "F", "", 4));
    EXPECT_EQ(h.ct.rowDirection[0], 1.0);
    EXPECT_TRUE(image.IsBitFieldExists(0x400, 1));
    EXPECT_EQ(h.seriesNumber, 4);
    // The pair is stored as given, even with the minimum above the maximum; nothing swaps or
    // checks the two.
    image.SetMinMaxImage(5, 2);
    EXPECT_EQ(image.GetMinImage(), 5);
    EXPECT_EQ(image.GetMaxImage(), 2);
    // The first image made fixed where the element table is read.
    EXPECT_EQ(DCM_STRUCT::DataPath, TablePath());
}

TEST(SyntheticImages, RawImport) {
    TempDir dir;
    DCM_STRUCT image(2, 1, nullptr);
    // A marker value: both refused imports below must leave it standing, which shows that the
    // pixels are replaced only once the input has been accepted.
    image.Data->GetIDataAddress()[0] = 99;
    const std::string rgb = dir.File("rgb.raw");
    // The length is given because the data starts with a NUL, which would end an ordinary C string
    // at once. The six bytes are three for each of the two pixels.
    kestrano::testing::WriteText(rgb, std::string("\x00\xFF\x00\xFF\xFF\xFF", 6));
    const std::string shortFile = dir.File("short.raw");
    kestrano::testing::WriteText(shortFile, std::string("\x01", 1));
    EXPECT_FALSE(image.ImportFromRawImage(shortFile.c_str(), 2, 1, 1, 1));
    // The file is long enough here. It is the 3 that is refused, where the same file is accepted
    // below with 6 and with 2.
    EXPECT_FALSE(image.ImportFromRawImage(rgb.c_str(), 3, 1, 1, 1));
    EXPECT_EQ(image.Data->GetIDataAddress()[0], 99);
    ASSERT_TRUE(image.ImportFromRawImage(rgb.c_str(), 6, 0.5, 0.25, 2));
    // The first pixel has one byte of 255 and two of 0. It becomes 127, which is not their average
    // of 85; the white pixel next to it stays 255.
    EXPECT_EQ(image.Data->GetValue(0, 0), 127);
    EXPECT_EQ(image.Data->GetValue(1, 0), 255);
    EXPECT_STREQ(image.GetHeaderAddress()->acquisitionDate, "01/01/2000");
    ASSERT_TRUE(image.ImportFromRawImage(rgb.c_str(), 2, 0.5, 0.25, 2));
    EXPECT_EQ(image.Data->GetValue(1, 0), 255);
    // Its day-first date is written as the same day.
    std::string date, time;
    ASSERT_TRUE(image.GetDateAndTime(date, time));
    EXPECT_EQ(date, "20000101");
    EXPECT_EQ(time, "000000");
}

TEST(SyntheticImages, StandardizedUptakeValues) {
    struct Case {
        const char* what;
        const char* start;
        const char* series;
        double expected;  // SUV of a stored 1000 Bq/ml
    };
    const double weight = 70.0, dose = 3.5e8, halfLife = 6586.2;
    // The decay over one hour, about 0.685. It uses 6586 and not 6586.2 because the header field
    // is an integer and the assignment below drops the fraction.
    const double oneHour = std::exp(-(std::log(2.0) / 6586) * 3600.0);
    // The uptake value is activity times weight in grams over dose: 1000 * 70 * 1000 / 3.5e8 =
    // 0.2. In the second case the series time is earlier on the clock than the injection and has
    // to count as the next day, one hour later. The dose has decayed to about 0.685 of itself by
    // then, which gives about 0.292.
    const Case cases[] = {
        {"equal times", "10:00:00:00", "10:00:00:00", 1000.0 * weight * 1000.0 / dose},
        {"across midnight", "23:30:00:00", "00:30:00:00", 1000.0 * weight * 1000.0 / (dose * oneHour)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DCM_STRUCT image(1, 1, nullptr);
        DCM_HEADER& h = *image.GetHeaderAddress();
        Dcm_CopyText(h.modality, "PT");
        Dcm_CopyText(h.pt.units, "BQML");
        Dcm_CopyText(h.pt.radionuclideStartTime, c.start);
        Dcm_CopyText(h.seriesTime, c.series);
        h.patientWeight = weight;
        h.pt.radionuclideTotalDose = dose;
        h.pt.radionuclideHalfLife = static_cast<int32_t>(halfLife);
        image.Data->GetIDataAddress()[0] = 1000;
        ASSERT_TRUE(image.ConvertToStandardizedUptakeValues());
        // The matrix holds integers, so the values are kept in hundredths, with the precision 100
        // telling readers what to divide by. The fraction beyond that is cut off: 0.2 becomes 20
        // and 0.292 becomes 29.
        EXPECT_EQ(image.Data->GetPrecision(), 100);
        EXPECT_EQ(image.Data->GetValue(0, 0), static_cast<int32_t>(c.expected * 100));
    }
    DCM_STRUCT ct(1, 1, nullptr);
    Dcm_CopyText(ct.GetHeaderAddress()->modality, "CT");
    ct.Data->GetIDataAddress()[0] = 5;
    // Only the modality and one pixel are set. The CT image is refused and its pixel keeps the 5.
    EXPECT_FALSE(ct.ConvertToStandardizedUptakeValues());
    EXPECT_EQ(ct.Data->GetValue(0, 0), 5);
    DCM_STRUCT noDose(1, 1, nullptr);
    Dcm_CopyText(noDose.GetHeaderAddress()->modality, "PT");
    Dcm_CopyText(noDose.GetHeaderAddress()->pt.units, "BQML");
    noDose.GetHeaderAddress()->patientWeight = 70;
    noDose.GetHeaderAddress()->pt.radionuclideHalfLife = 6586;
    // Weight, units and half-life are there but no dose, the divisor of the formula, so the
    // conversion is refused.
    EXPECT_FALSE(noDose.ConvertToStandardizedUptakeValues());
}

TEST(SyntheticImages, CopyFromImage) {
    DCM_STRUCT source(2, 2, nullptr);
    DCM_STRUCT target(2, 2, nullptr);
    DCM_STRUCT other(3, 2, nullptr);
    Dcm_CopyText(source.GetHeaderAddress()->patientName, "SOURCE");
    // Index 3 of a matrix two pixels wide is column 1 of row 1, the pixel read back from the
    // target below.
    source.Data->GetIDataAddress()[3] = 42;
    auto* object = new OBJ_OBJECT(&source);
    object->SetName("Prostate");
    source.Objects->Add(object);
    // The widths differ, 3 against 2, and images of different size are not copied.
    EXPECT_FALSE(target.CopyFromImage(&other, true));
    // Remembered before the copy, because this pointer belongs to the target: it must be the same
    // afterwards, while header, pixels and objects come from the source.
    DCM_COMMAND* bridge = target.getCommand();
    ASSERT_TRUE(target.CopyFromImage(&source, true));
    EXPECT_STREQ(target.GetHeaderAddress()->patientName, "SOURCE");
    EXPECT_EQ(target.Data->GetValue(1, 1), 42);
    EXPECT_EQ(target.Data->GetMax(), 42);
    EXPECT_EQ(target.getCommand(), bridge);
    ASSERT_EQ(target.Objects->GetCount(), 1);
    // The object must be a copy, not the same pointer in two lists. The copy and its list refer
    // back to the target; a reference still leading to the source would dangle as soon as that
    // image is destroyed.
    EXPECT_NE(target.Objects->GetAt(0), object);
    EXPECT_EQ(target.Objects->GetAt(0)->GetIma(), &target);
    EXPECT_EQ(target.Objects->GetIma(), &target);
}

TEST(Save, MultiFrameFromTheFrameStoreAndNameFromTheImage) {
    TempDir dir;
    DCM_STRUCT image(2, 2, nullptr);
    // The arguments are the number of frames, the width and the height. Pixel i of frame f gets 10
    // * f + i, so each value tells its place and the last of all is 10 * 2 + 3 = 23.
    auto block = std::make_unique<DCM_FRAME>(3, 2, 2);
    for (unsigned f = 0; f < 3; ++f)
        for (int i = 0; i < 4; ++i) block->GetFrames(f)[i] = static_cast<int32_t>(10 * f + i);
    // The block is moved into the image data and the local pointer is empty from here on.
    image.Data->SetFrameBlock(std::move(block));
    MTH_3D_DOUBLE p;
    MTH_3D_VECT_DOUBLE r, c;
    r.x = 1, c.y = 1;
    ASSERT_TRUE(image.StandardFillingImageHeader(p, r, c, 1, 1, 1, 1, "NM", 1, "", "", "", "", 1));
    DCM_HEADER& h = *image.GetHeaderAddress();
    h.multiFrame = true;
    h.nbOfFrames = 3;
    image.SetName(dir.File("source.ima"));
    // An empty file name makes Save take the image's own name with the extension changed:
    // source.ima becomes source.dcm.
    ASSERT_TRUE(image.Save(dir.path().string() + "/", ""));
    Loaded f;
    ASSERT_TRUE(Load(dir.File("source.dcm"), f));
    EXPECT_EQ(f.Text(DCM_NumberOfFrames), "3");
    const Uint16* pixels = nullptr;
    unsigned long count = 0;
    ASSERT_TRUE(f.data()->findAndGetUint16Array(DCM_PixelData, pixels, &count).good());
    // The count is in 16-bit words: three frames of 2 x 2 pixels. Index 11 is therefore the last
    // pixel of the last frame.
    ASSERT_EQ(count, 12u);
    EXPECT_EQ(pixels[11], 23);
    // A frame store that does not hold the frames announced is refused.
    h.nbOfFrames = 4;
    StdRecordingDialogHandler dialogs;
    EXPECT_FALSE(image.Save(dir.File("four.dcm")));
    EXPECT_FALSE(fs::exists(dir.File("four.dcm")));
}

TEST(CopyElementToFile, ValuesOfTheImagesOwnFile) {
    StdRecordingDialogHandler dialogs;
    TempDir dir;
    kestrano::testing::DicomFixture fixture = kestrano::testing::CtFixture();
    // These four elements are the subject of the test: a value that is just zero, the modality,
    // one element that the table lists and one that it does not.
    fixture.values.push_back({"0020,0011", "0"});
    fixture.values.push_back({"0008,0060", "CT"});
    fixture.values.push_back({"0020,0012", "7"});
    fixture.values.push_back({"0008,1030", "HEAD"});
    const std::string path = dir.File("ct.dcm");
    kestrano::testing::WriteDicom(path, fixture);
    DCM_STRUCT image(path.c_str(), false, false);
    ASSERT_TRUE(image.IsOk());
    unsigned long length = 0;
    // A stored "0" is a value; an absent element gives none.
    auto zero = image.ReadFieldinFile(0x0020, 0x0011, &length);
    ASSERT_NE(zero, nullptr);
    EXPECT_STREQ(zero.get(), "0");
    // The text is stored with a pad space, since DICOM values have an even length. The length
    // handed back counts the value without it.
    EXPECT_EQ(length, 1u);
    // The length pointer is optional, and an element that is not in the file gives a null result.
    EXPECT_EQ(image.ReadFieldinFile(0x0018, 0x1020, nullptr), nullptr);

    DCM_WRITE_FILE file;
    ASSERT_TRUE(file.LoadTable(TablePath()));
    file.ExplicitVR = true;
    ASSERT_TRUE(image.CopyElementToFile(0x0020, 0x0012, file));
    // The value is read from the image's file and encoded anew with the table's VR: eight header
    // bytes, then "7" and its pad space.
    EXPECT_EQ(Hexes(file.GetBytes()), Hexes(std::string("\x20\x00\x12\x00"
                                                        "IS\x02\x00"
                                                        "7 ",
                                                        10)));
    // An element that the source lacks returns false without a message, unlike the unlisted one
    // further down. A caller can therefore try optional elements without disturbing the user.
    EXPECT_FALSE(image.CopyElementToFile(0x0018, 0x1020, file));
    EXPECT_TRUE(dialogs.messages.empty());
    // In the file but not in the table: two messages, nothing written.
    EXPECT_FALSE(image.CopyElementToFile(0x0008, 0x1030, file));
    ASSERT_EQ(dialogs.messages.size(), 2u);
    EXPECT_EQ(dialogs.messages[0].text, "Error: The attribute (Group 0x8, Element 0x1030) is not listed");
    EXPECT_EQ(dialogs.messages[1].text, "This attribute is not saved; check Dicom.Dat for details.");
    EXPECT_EQ(file.GetBytes().size(), 10u);
}

TEST(Save, RescalePairIsWrittenWithTheStoredValuesUnchanged) {
    TempDir dir;
    auto image = MakeCt({0, 1064}, -1024.0f);
    image->GetHeaderAddress()->ct.rescaleSlope = 0.5f;
    ASSERT_TRUE(image->Save(dir.File("slope.dcm")));
    Loaded f;
    ASSERT_TRUE(Load(dir.File("slope.dcm"), f));
    EXPECT_EQ(f.Text(DCM_RescaleSlope), "0.5");
    EXPECT_EQ(f.Text(DCM_RescaleIntercept), "-1024");
    const Uint16* pixels = nullptr;
    ASSERT_TRUE(f.data()->findAndGetUint16Array(DCM_PixelData, pixels).good());
    // Slope and intercept are only recorded. Had they been applied to the pixels as well, 1064
    // would have turned into 1064 * 0.5 - 1024 = -492, and a reader would rescale it a second
    // time.
    EXPECT_EQ(pixels[1], 1064);
}

TEST(Save, LoadedCtSavesToTheSameHounsfieldValues) {
    // Saving a loaded image (resizing, anonymisation) must not move its values.
    const fs::path folder = kestrano::testing::PydicomFiles();
    if (folder.empty()) GTEST_FAIL() << "python3-pydicom's sample files are not installed";
    const std::string source = (folder / "CT_small.dcm").string();
    TempDir dir;
    DCM_STRUCT image(source.c_str(), false, false);
    ASSERT_TRUE(image.IsOk());
    ASSERT_TRUE(image.Save(dir.File("copy.dcm")));
    Loaded before, after;
    ASSERT_TRUE(Load(source, before));
    ASSERT_TRUE(Load(dir.File("copy.dcm"), after));
    // The images are built on the data sets of before and after, which must outlive them. By
    // default DicomImage applies the rescale pair while it builds its intermediate data, so what
    // is compared below are Hounsfield values and not stored ones.
    DicomImage a(before.data(), before.data()->getOriginalXfer());
    DicomImage b(after.data(), after.data()->getOriginalXfer());
    ASSERT_EQ(a.getStatus(), EIS_Normal);
    ASSERT_EQ(b.getStatus(), EIS_Normal);
    const DiPixel* pa = a.getInterData();
    const DiPixel* pb = b.getInterData();
    ASSERT_TRUE(pa && pb);
    ASSERT_EQ(pa->getCount(), pb->getCount());
    // Modality values (stored values through the rescale pair) compared pixel by pixel.
    std::vector<double> va(pa->getCount()), vb(pb->getCount());
    // DCMTK picks the integer type of its intermediate data to suit each image, so the two sides
    // may differ in type while their values agree. Both are widened to double, which holds every
    // integer of up to 32 bits exactly. The vector must already have the size of the pixel count.
    auto fetch = [](const DiPixel* p, std::vector<double>& v) {
        const void* data = p->getData();
        for (size_t i = 0; i < v.size(); ++i) {
            switch (p->getRepresentation()) {
                case EPR_Sint16: v[i] = static_cast<const Sint16*>(data)[i]; break;
                case EPR_Uint16: v[i] = static_cast<const Uint16*>(data)[i]; break;
                case EPR_Sint32: v[i] = static_cast<const Sint32*>(data)[i]; break;
                case EPR_Uint32: v[i] = static_cast<const Uint32*>(data)[i]; break;
                case EPR_Sint8: v[i] = static_cast<const Sint8*>(data)[i]; break;
                default: v[i] = static_cast<const Uint8*>(data)[i]; break;
            }
        }
    };
    fetch(pa, va);
    fetch(pb, vb);
    EXPECT_EQ(va, vb);
}

TEST(Save, LoadedImagesKeepTheirPlaceThroughASaveAndALoad) {
    // The model keeps the corner of the first pixel; the file must get the pixel's centre back, or
    // every save and load moves the image by half a pixel and half a slice.
    const fs::path folder = kestrano::testing::PydicomFiles();
    if (folder.empty()) GTEST_FAIL() << "python3-pydicom's sample files are not installed";
    for (const char* name : {"CT_small.dcm", "MR_small.dcm"}) {
        SCOPED_TRACE(name);
        const std::string source = (folder / name).string();
        TempDir dir;
        DCM_STRUCT image(source.c_str(), false, false);
        ASSERT_TRUE(image.IsOk());
        ASSERT_TRUE(image.Save(dir.File("copy.dcm")));
        Loaded before, after;
        ASSERT_TRUE(Load(source, before));
        ASSERT_TRUE(Load(dir.File("copy.dcm"), after));
        // First the two files are compared with each other: the three components of the position
        // as DCMTK reads them, independently of the conversion in the model.
        for (unsigned long k = 0; k < 3; ++k) {
            Float64 a = 0, b = 0;
            ASSERT_TRUE(before.data()->findAndGetFloat64(DCM_ImagePositionPatient, a, k).good());
            ASSERT_TRUE(after.data()->findAndGetFloat64(DCM_ImagePositionPatient, b, k).good());
            EXPECT_NEAR(a, b, 1e-6) << "component " << k;
        }
        // Then the model is compared: an image loaded from the copy must stand where the first one
        // does, which fails if reading and writing do not undo each other. The position is kept in
        // the block of the modality, hence the choice between ct and mr below.
        DCM_STRUCT again(dir.File("copy.dcm").c_str(), false, false);
        ASSERT_TRUE(again.IsOk());
        const DCM_HEADER& h1 = *image.GetHeaderAddress();
        const DCM_HEADER& h2 = *again.GetHeaderAddress();
        const double* p1 = std::string(name) == "CT_small.dcm" ? h1.ct.imagePosition : h1.mr.imagePosition;
        const double* p2 = std::string(name) == "CT_small.dcm" ? h2.ct.imagePosition : h2.mr.imagePosition;
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(p1[k], p2[k], 1e-6) << "component " << k;
    }
}

TEST(WriteFile, CallersWritingTheirOwnElements) {
    // The order of a writer of its own (the RT structure set): open, preamble, table, meta
    // information, elements, close.
    TempDir dir;
    auto image = MakeCt({});
    // This modality makes WriteUIDs announce the RT Structure Set class, checked at the end. The
    // Modality element itself is written separately, as RTSTRUCT.
    Dcm_CopyText(image->GetHeaderAddress()->modality, "RTS");
    const std::string path = dir.File("own.dcm");
    std::unique_ptr<DCM_WRITE_FILE> file = DCM_STRUCT::OpenWriteFile(path);
    ASSERT_NE(file, nullptr);
    DCM_STRUCT::WritePreambule(*file);
    // The static WriteElement and RechercheIndex have no table passed to them and use the
    // class-wide one, so it must be loaded before the first element is written.
    ASSERT_TRUE(DCM_STRUCT::ChargeGroupes(TablePath()));
    ASSERT_TRUE(image->WriteUIDs(*file));
    EXPECT_TRUE(DCM_STRUCT::WriteElement(0x0008, 0x0060, *file, "%s", "RTSTRUCT"));
    // RechercheIndex gives a position in the table, or -1, and GetVRCode takes that position and
    // not a tag. The index has to be checked first.
    const int index = DCM_STRUCT::RechercheIndex(0x3006, 0x0020);
    ASSERT_GE(index, 0);
    EXPECT_EQ(DCM_STRUCT::GetVRString(DCM_STRUCT::GetVRCode(index)), "SQ");
    // An image destroyed meanwhile leaves the table loaded.
    { DCM_STRUCT other(1, 1, nullptr); }
    EXPECT_EQ(DCM_STRUCT::RechercheIndex(0x3006, 0x0020), index);
    EXPECT_FALSE(fs::exists(path));
    // Until here everything is held by the writer object, as the check before shows: no file
    // exists yet. Closing takes the object over and brings the file into being, so a writer that
    // gives up halfway leaves nothing on the disk.
    ASSERT_TRUE(DCM_STRUCT::CloseWriteFile(std::move(file)));
    Loaded f;
    ASSERT_TRUE(Load(path, f));
    EXPECT_EQ(f.Meta(DCM_MediaStorageSOPClassUID), "1.2.840.10008.5.1.4.1.1.481.3");
    EXPECT_EQ(f.Text(DCM_Modality), "RTSTRUCT");
    DCM_STRUCT::LibereGroupes();
}

// ---------------------------------------------------------------------------------------------------
// Saved images against their source: dciodvfy finds nothing the source does not have, pydicom reads
// the values of the source back

namespace {

using namespace kestrano::testing;

// The values pydicom reads from each file, by keyword ('-' for an absent element); one interpreter
// reads all the files.
std::vector<std::map<std::string, std::string>> PydicomValues(const std::vector<std::string>& paths,
                                                              const std::string& folder) {
    // The paths become Python literals in single quotes, without any escaping, so they must not
    // contain a quote or a backslash.
    std::string list;
    for (const std::string& path : paths) list += (list.empty() ? "'" : ", '") + path + "'";
    bool ok = false;
    // The script prints one line of key=value for each keyword, a line with the pixels, and --
    // after each file. Multiple values are joined with a backslash as in the file. The numeric
    // keywords go through float first, so that 40 and 40.0, two spellings of one number, compare
    // equal.
    const std::string out = RunPythonScript(
        "import pydicom\n"
        "for path in [" +
            list +
            "]:\n"
            "  d = pydicom.dcmread(path)\n"
            "  for k in ['SpecificCharacterSet', 'ImageType', 'PatientName', 'PatientID', 'PatientWeight', "
            "'PatientPosition',\n"
            "            'StudyDescription', 'SeriesDescription', 'StudyInstanceUID', 'SeriesInstanceUID', "
            "'SOPInstanceUID',\n"
            "            'FrameOfReferenceUID', 'WindowCenter', 'WindowWidth', 'InversionTime', "
            "'TriggerTime',\n"
            "            'MagneticFieldStrength', 'RescaleIntercept', 'RescaleSlope', 'RescaleType', "
            "'BodyPartExamined',\n"
            "            'ViewPosition', 'Modality', 'SOPClassUID', 'InstanceNumber']:\n"
            "    v = d.get(k, '-')\n"
            "    if isinstance(v, pydicom.multival.MultiValue): v = '\\\\'.join(str(x) for x in v)\n"
            "    if k in ('PatientWeight', 'WindowCenter', 'WindowWidth', 'RescaleIntercept', "
            "'RescaleSlope') and v != '-':\n"
            "      v = '\\\\'.join(repr(float(x)) for x in str(v).split('\\\\'))\n"
            "    print(k + '=' + str(v))\n"
            "  print('pixels=' + str(d.pixel_array.tolist()))\n"
            "  print('--')\n",
        folder, &ok);
    // Starts with one map, and each -- opens the next. After the last file there is thus one empty
    // map too many, which pop_back removes.
    std::vector<std::map<std::string, std::string>> values(1);
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        // The line is split at the first equals sign only, because person names use the same sign
        // between their groups.
        const size_t eq = line.find('=');
        if (line == "--")
            values.emplace_back();
        else if (eq != std::string::npos)
            values.back()[line.substr(0, eq)] = line.substr(eq + 1);
    }
    values.pop_back();
    EXPECT_TRUE(ok && values.size() == paths.size()) << out;
    // Brought to the expected size even after a failure, so that callers can index one map for
    // each path. Missing ones are empty, which is why the caller asserts that the source's map is
    // not.
    values.resize(paths.size());
    return values;
}

}  // namespace

TEST(Save, LoadedAndDerivedImagesAgainstTheirSource) {
    using namespace kestrano::testing;
    ASSERT_TRUE(HavePython());
    ASSERT_TRUE(HaveDciodvfy());
    TempDir dir;
    // A CT whose identity values are longer than the old header fields and whose source holds
    // what the writer once dropped.
    DicomFixture ct = CtFixture();
    ct.values.insert(ct.values.end(), {{"0010,0020", "HOSP-2016-000123456789-B"},
                                       {"0010,0010", "Vanderlinden-Montgomery^Anne-Sophie^Marie"},
                                       {"0010,1030", "72.5"},
                                       {"0018,5100", "HFS"},
                                       {"0008,1030", "Thorax abdomen pelvis"},
                                       {"0008,103E", "Venous phase 1.25 mm"},
                                       {"0008,0008", "ORIGINAL\\PRIMARY\\AXIAL"},
                                       {"0020,000D", NewFixtureUid()},
                                       {"0020,000E", NewFixtureUid()},
                                       {"0020,0052", NewFixtureUid()},
                                       {"0028,1050", "40\\-600"},
                                       {"0028,1051", "400\\1600"}});
    WriteDicom(dir.File("source_ct.dcm"), ct);
    struct Case {
        const char* what;
        std::string source;
    };
    std::vector<Case> cases = {{"CT with long identity values", dir.File("source_ct.dcm")}};
    for (const char* sample :
         {"CT_small.dcm", "MR_small.dcm", "SC_rgb_small_odd.dcm", "dicomdirtests/77654033/CR1/6154"}) {
        // A missing sample fails the test instead of shortening the list of cases unnoticed.
        ASSERT_FALSE(PydicomFile(sample).empty())
            << sample << " is missing: scripts/setup.sh installs python3-pydicom";
        cases.push_back({sample, PydicomFile(sample)});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new recorder for each case, so that its messages are those of this image alone.
        StdRecordingDialogHandler dialogs;
        DCM_STRUCT loaded(c.source.c_str(), false, true);
        ASSERT_TRUE(loaded.IsOk());
        // The same file names serve every round, so each save also has to replace the file of the
        // case before.
        const std::string saved = dir.File("saved.dcm");
        ASSERT_TRUE(loaded.Save(saved));
        // A derived image: a copy of the loaded one, saved twice.
        DCM_STRUCT derived(loaded, true);
        ASSERT_TRUE(derived.Save(dir.File("derived1.dcm")));
        ASSERT_TRUE(derived.Save(dir.File("derived2.dcm")));
        EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages.front().text;

        // No error beyond the source's (Type 2 elements the source lacks are written empty; what
        // it holds goes with it, its faults included).
        for (const std::string& written : {saved, dir.File("derived1.dcm")})
            EXPECT_EQ(NewDciodvfyErrors(written, c.source), "") << written;

        // All four files go through one interpreter, and the results come back in the order of the
        // paths: source, plain copy, then the two saves of the derived image.
        auto read = PydicomValues({c.source, saved, dir.File("derived1.dcm"), dir.File("derived2.dcm")},
                                  dir.path().string());
        auto& source = read[0];
        auto& out = read[1];
        auto& d1 = read[2];
        auto& d2 = read[3];
        // Without this, a script that failed would leave empty maps, and comparing empty strings
        // with empty strings would prove nothing about the images.
        ASSERT_FALSE(source.empty());
        // What the saved image reads as is what its source holds.
        for (const char* key : {"ImageType",
                                "PatientName",
                                "PatientID",
                                "PatientWeight",
                                "PatientPosition",
                                "StudyDescription",
                                "SeriesDescription",
                                "StudyInstanceUID",
                                "SeriesInstanceUID",
                                "FrameOfReferenceUID",
                                "WindowCenter",
                                "WindowWidth",
                                "InversionTime",
                                "TriggerTime",
                                "MagneticFieldStrength",
                                "RescaleIntercept",
                                "RescaleSlope",
                                "RescaleType",
                                "BodyPartExamined",
                                "ViewPosition",
                                "Modality",
                                "SOPClassUID",
                                "pixels"}) {
            // Starts from what the source holds and is then adjusted for the elements that the
            // writer adds. A dash stands for an absent element and differs from an empty string,
            // which stands for an element without a value.
            std::string expected = source[key];
            // Patient Position (CT, MR) and Body Part Examined (CT, MR, CR) are written empty when the
            // source has none; other images leave an empty one out.
            const std::string modality = source["Modality"];
            const bool ctOrMr = modality == "CT" || modality == "MR";
            if ((std::string(key) == "PatientPosition" && ctOrMr) ||
                (std::string(key) == "BodyPartExamined" && (ctOrMr || modality == "CR")))
                if (expected == "-") expected = "";
            // A source without rescale pair reads as stored values either way.
            if ((std::string(key) == "RescaleIntercept" || std::string(key) == "RescaleSlope") &&
                expected == "-" && out[key] != "-")
                expected = std::string(key) == "RescaleSlope" ? "1.0" : "0.0";
            EXPECT_EQ(out[key], expected) << key;
        }
        // Even a plain save makes a new instance, although its series, study and frame of
        // reference stay those of the source.
        EXPECT_NE(out["SOPInstanceUID"], source["SOPInstanceUID"]);
        // Derived: DERIVED, a new SOP instance and a new series at each save, same study and frame.
        EXPECT_EQ(d1["ImageType"].rfind("DERIVED\\SECONDARY", 0), 0u) << d1["ImageType"];
        // Three different members each: the second save of the derived image may not reuse the
        // UIDs of the first, nor those of the source.
        std::set<std::string> sops = {source["SOPInstanceUID"], d1["SOPInstanceUID"], d2["SOPInstanceUID"]};
        std::set<std::string> series = {source["SeriesInstanceUID"], d1["SeriesInstanceUID"],
                                        d2["SeriesInstanceUID"]};
        EXPECT_EQ(sops.size(), 3u);
        EXPECT_EQ(series.size(), 3u);
        EXPECT_EQ(d1["StudyInstanceUID"], source["StudyInstanceUID"]);
        EXPECT_EQ(d1["FrameOfReferenceUID"], source["FrameOfReferenceUID"]);
        EXPECT_EQ(d1["pixels"], source["pixels"]);
    }
}

// The character set a saved image declares follows the texts it holds, whatever file they came
// from: none for ASCII, UTF-8 beyond it (a value copied from the source counts too), and pydicom
// reads every text back as the source holds it.
TEST(Save, CharacterSetOfTheTextsWritten) {
    using namespace kestrano::testing;
    ASSERT_TRUE(HavePython());
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> values;  // of the source
        const char* declared;                                     // '-' for none
        std::string name, reference;                              // as pydicom reads them
    };
    // The name in UTF-8 with its three groups: Latin letters, ideographs and phonetic characters.
    // The third source below holds the same name in ISO 2022, so equality proves that the text was
    // converted and not just passed on.
    const std::string yamada =
        "Yamada^Tarou=\xE5\xB1\xB1\xE7\x94\xB0^\xE5\xA4\xAA\xE9\x83\x8E=\xE3\x82\x84\xE3\x81\xBE"
        "\xE3\x81\xA0^\xE3\x81\x9F\xE3\x82\x8D\xE3\x81\x86";
    // In the second source the one character beyond ASCII stands outside the patient name: E9 in
    // Latin-1, C3 A9 in UTF-8. The declaration must follow it all the same. In the third, the
    // empty first value of the character set stands for the default repertoire, and escape
    // sequences switch to Japanese and back within the name.
    const std::vector<Case> cases = {
        {"ASCII", {{"0010,0010", "Doe^John"}, {"0020,1040", "XY"}}, "-", "Doe^John", "XY"},
        {"Latin-1 in a copied value only",
         {{"0008,0005", "ISO_IR 100"}, {"0010,0010", "Doe^John"}, {"0020,1040", "Sternum \xe9"}},
         "ISO_IR 192",
         "Doe^John",
         "Sternum \xC3\xA9"},
        {"Japanese name in three groups",
         {{"0008,0005", "\\ISO 2022 IR 87"},
          {"0010,0010",
           "Yamada^Tarou=\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B=\x1b$B$d$^$@\x1b(B^\x1b$B$?$m$&\x1b(B"},
          {"0020,1040", "XY"}},
         "ISO_IR 192",
         yamada,
         "XY"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        DicomFixture ct = CtFixture();
        // The case's values are added to the fixture's own, so each source is a full CT and
        // differs in its texts only.
        ct.values.insert(ct.values.end(), c.values.begin(), c.values.end());
        ct.values.push_back({"0020,0052", NewFixtureUid()});
        WriteDicom(dir.File("source.dcm"), ct);
        StdRecordingDialogHandler dialogs;
        DCM_STRUCT loaded(dir.File("source.dcm").c_str(), false, true);
        ASSERT_TRUE(loaded.IsOk());
        const std::string saved = dir.File("saved.dcm");
        ASSERT_TRUE(loaded.Save(saved));
        EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages.front().text;
        ASSERT_TRUE(HaveDciodvfy());
        EXPECT_EQ(NewDciodvfyErrors(saved), "");
        bool ok = false;
        // The output encoding is fixed to UTF-8, because Python would otherwise take it from the
        // locale of the machine and might fail on the Japanese name.
        const std::string out = RunPythonScript(
            "import sys, pydicom\n"
            "sys.stdout.reconfigure(encoding='utf-8')\n"
            "d = pydicom.dcmread('" +
                saved +
                "')\n"
                "print(d.get('SpecificCharacterSet', '-'), d.PatientName, d.PositionReferenceIndicator, "
                "sep='|')\n",
            dir.path().string(), &ok);
        ASSERT_TRUE(ok) << out;
        EXPECT_EQ(out, std::string(c.declared) + "|" + c.name + "|" + c.reference + "\n");
    }
}

namespace {

// Opened as binary so that no byte is translated. A file that cannot be opened gives an empty
// string.
std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file's meta information and data set as DCMTK prints them, without the elements a save makes
// new each time (SOP instance, and the series of an image made in memory).
std::string Printed(const std::string& path) {
    // The group length goes along with the instance UID: it counts the bytes of the meta
    // information, and a new UID may have another number of digits.
    DcmFileFormat file;
    if (file.loadFile(path.c_str()).bad()) return "cannot be read";
    for (const DcmTagKey& key : {DCM_MediaStorageSOPInstanceUID, DCM_FileMetaInformationGroupLength})
        file.getMetaInfo()->findAndDeleteElement(key);
    // New at every save of an image made in memory.
    for (const DcmTagKey& key :
         {DCM_SOPInstanceUID, DCM_SeriesInstanceUID, DCM_StudyInstanceUID, DCM_FrameOfReferenceUID})
        file.getDataset()->findAndDeleteElement(key);
    std::ostringstream out;
    file.print(out, 0);
    return out.str();
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Pictures made into DICOM images: the header holds what the bitmap-import form collects, and each
// modality choice gives a valid file, under the modality's own class or a secondary capture

namespace {

// The values of the bitmap-import form: image number, manufacturer, institution, modality with its
// position and directions (and the spacing for MR), pixel size, acquisition number, date and time,
// series, study, patient; then the optional fields of CT, MR and NM.
void FillAsTheImportFormDoes(DCM_STRUCT& image, const std::string& modality) {
    // Writes the fields directly, as the form does, and sets the matching flags itself. The flags
    // are added with |=, so those the import has already set remain. CT, MR, NM, US and PT also
    // get position and directions in their own block; other modalities, such as CR, XA and RT,
    // have the common fields only.
    DCM_HEADER& h = *image.GetHeaderAddress();
    h.imageNumber = 12;
    Dcm_CopyText(h.manufacturer, "Acme Imaging");
    Dcm_CopyText(h.institution, "Clinique du Parc");
    Dcm_CopyText(h.modality, modality.c_str());
    h.rowPixelSize = 0.5;
    h.colPixelSize = 0.25;
    h.acquisitionNumber = 3;
    Dcm_CopyText(h.acquisitionDate, "2016.04.14");
    Dcm_CopyText(h.acquisitionTime, "12:34:56:00");
    h.seriesNumber = 5;
    Dcm_CopyText(h.studyDescription, "Imported pictures");
    Dcm_CopyText(h.patientId, "P-0042");
    Dcm_CopyText(h.patientName, "Doe^Jane");
    Dcm_CopyText(h.patientBirthDate, "1970.05.06");
    Dcm_CopyText(h.patientSex, "F");
    h.bitField |= 0x40000 | 0x8 | 0x10 | 0x4 | 0x4000 | 0x8000 | 0x20000 | 0x1 | 0x2 | 0x10000 | 0x40000000 |
                  0x80 | 0x40 | 0x100 | 0x200;
    const double position[3] = {-10.0, 20.0, 30.5}, row[3] = {1, 0, 0}, column[3] = {0, 1, 0};
    // Copies the three local arrays into the arrays of one modality block. Every pointer must lead
    // to at least three doubles.
    auto place = [&](double* p, double* r, double* c) {
        for (int k = 0; k < 3; ++k) p[k] = position[k], r[k] = row[k], c[k] = column[k];
    };
    if (modality == "CT") {
        place(h.ct.imagePosition, h.ct.rowDirection, h.ct.columnDirection);
        h.ct.sliceThickness = 2.5, h.ct.gantryTilt = 0.0, h.ct.tableHeight = 120.0, h.ct.tableTraverse = 5.0;
        h.ct.bitField |= 0x200 | 0x400 | 0x800 | 0x4 | 0x10 | 0x20 | 0x40;
    } else if (modality == "MR") {
        place(h.mr.imagePosition, h.mr.rowDirection, h.mr.columnDirection);
        h.mr.spacingBetweenSlices = 3.0;
        h.mr.repetitionTime = 500.0, h.mr.echoTime = 20.0, h.mr.inversionTime = 150.0,
        h.mr.sliceThickness = 3.0;
        h.mr.bitField |= 0x10000 | 0x20000 | 0x40000 | 0x4000 | 0x80 | 0x100 | 0x200 | 0x40;
    } else if (modality == "NM") {
        place(h.nm.imagePosition, h.nm.rowDirection, h.nm.columnDirection);
        h.nm.sliceThickness = 4.0, h.nm.tableHeight = 110.0;
        h.nm.bitField |= 0x4 | 0x8 | 0x10 | 0x1 | 0x2;
    } else if (modality == "US") {
        place(h.us.imagePosition, h.us.rowDirection, h.us.columnDirection);
        h.us.bitField |= 0x10000000 | 0x1000000 | 0x100000;
    } else if (modality == "PT") {
        place(h.pt.imagePosition, h.pt.rowDirection, h.pt.columnDirection);
        h.pt.bitField |= 0x2 | 0x4 | 0x8;
    }
}

}  // namespace

// Saving from 16-bit samples (less a base) writes what saving the same values from the pixel matrix
// (or the frame store) writes: every element, pixel data included.
TEST(Save, SamplesWriteWhatThePixelMatrixWrites) {
    StdRecordingDialogHandler dialogs;
    TempDir dir;
    // The base is subtracted from each sample to get the stored value. It lets signed 16-bit
    // samples stand for unsigned ones: 32767 - (-32768) = 65535.
    struct Case {
        const char* what;
        std::vector<int16_t> samples;
        int frames;
        int32_t base;
    };
    const std::vector<Case> cases = {
        {"signed", {-1024, 40, -1024, -924, 3000, 24, -2048, 2047, 0, 1, 2, 3}, 1, 0},
        {"twelve bits", {0, 1064, 0, 100, 4024, 24, 1029, 1030, 1031, 1032, 1033, 4095}, 1, 0},
        {"whole range", {INT16_MIN, INT16_MAX, 0, -1, 1, 5, 6, 7, 8, 9, 10, 11}, 1, 0},
        {"three frames", {}, 3, 0},
        // Unsigned values from 0 to 65535, and twelve bits from 0 to 1369.
        {"whole range from its smallest",
         {INT16_MIN, INT16_MAX, 0, -1, 1, 5, 6, 7, 8, 9, 10, 11},
         1,
         INT16_MIN},
        {"three frames from their smallest", {}, 3, -500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int16_t> samples = c.samples;
        // Multi-frame cases leave their list empty and get a ramp of 36 samples, from -500 to 37 *
        // 35 - 500 = 795. With the base -500 the stored values run from 0 to 1295.
        if (samples.empty())
            for (int i = 0; i < 12 * c.frames; ++i) samples.push_back(static_cast<int16_t>(37 * i - 500));
        auto image = MakeCt({});
        if (c.frames > 1) {
            DCM_HEADER& h = *image->GetHeaderAddress();
            h.multiFrame = true;
            h.nbOfFrames = static_cast<int16_t>(c.frames);
            // Filled with the samples less the base, computed in 32 bits, so that a difference
            // such as 65535 does not overflow. This save is the reference that the one from
            // samples has to match.
            auto block = std::make_unique<DCM_FRAME>(c.frames, 4, 3);
            for (int f = 0; f < c.frames; ++f)
                for (int i = 0; i < 12; ++i) block->GetFrames(f)[i] = samples[12 * f + i] - c.base;
            image->Data->SetFrameBlock(std::move(block));
            image->SetStorageClassUid("1.2.840.10008.5.1.4.1.1.7.3");
        } else {
            for (int i = 0; i < 12; ++i) image->Data->GetIDataAddress()[i] = samples[i] - c.base;
        }
        ASSERT_TRUE(image->Save(dir.File("matrix.dcm")));
        // The matrix no longer holds the values: the samples alone are written.
        std::fill_n(image->Data->GetIDataAddress(), 12, 77);
        // The form holds a bare pointer into the vector, which must stay alive and unchanged until
        // Save returns. For several frames the samples follow each other frame after frame.
        DCM_STRUCT::SaveForm form;
        form.samples = samples.data();
        form.sampleBase = c.base;
        ASSERT_TRUE(image->Save(dir.File("samples.dcm"), form));
        EXPECT_EQ(Printed(dir.File("samples.dcm")), Printed(dir.File("matrix.dcm")));
        const std::string matrixBytes = FileBytes(dir.File("matrix.dcm"));
        const std::string sampleBytes = FileBytes(dir.File("samples.dcm"));
        // The pixel data ends the file: 12 pixels of two bytes are 24 bytes a frame, 72 for three.
        // The raw bytes are compared in addition to the printed elements.
        EXPECT_EQ(sampleBytes.substr(sampleBytes.size() - 24 * c.frames),
                  matrixBytes.substr(matrixBytes.size() - 24 * c.frames));
    }
    EXPECT_TRUE(dialogs.messages.empty());
}

// Replaced elements are written once, in place of the header's, in the VR given; the writer's own
// elements are refused.
TEST(Save, ReplacedElementsAndWhatWasWritten) {
    StdRecordingDialogHandler dialogs;
    TempDir dir;
    auto image = MakeCt({1, 2, 3});
    DCM_STRUCT::SaveForm form;
    // Four different situations: a text in place of the header's, a value emptied, an element that
    // the header does not supply, and a name beyond ASCII, which must switch the declared
    // character set to UTF-8.
    form.replaced = {{0x0010, 0x0010, DCM_VR_PN, "ANONYMISED_NAME"},
                     {0x0010, 0x0030, DCM_VR_DA, ""},
                     {0x0010, 0x2154, DCM_VR_SH, ""},
                     {0x0008, 0x1050, DCM_VR_PN, "Renée^Dupré"}};
    ASSERT_TRUE(image->Save(dir.File("copy.dcm"), form));
    // After a successful save refused equals the number of replacements, 4. After a refusal it is
    // the index of the offending entry, 1 in the loop below, where the entry at index 0 is
    // acceptable.
    EXPECT_EQ(form.refused, 4u);
    Loaded f;
    ASSERT_TRUE(Load(dir.File("copy.dcm"), f));
    EXPECT_EQ(f.Text(DCM_PatientName), "ANONYMISED_NAME");
    EXPECT_EQ(f.Text(DCM_PatientID), "ID42");
    EXPECT_EQ(f.Text(DCM_SpecificCharacterSet), "ISO_IR 192");
    for (const DcmTagKey& key : {DCM_PatientBirthDate, DCM_PatientTelephoneNumbers}) {
        // Fetched as an element and not through Text, which gives an empty string for an absent
        // element too. These two must be present with length 0.
        DcmElement* e = nullptr;
        ASSERT_TRUE(f.data()->findAndGetElement(key, e).good()) << DcmTag(key).getTagName();
        EXPECT_EQ(e->getLength(), 0u);
    }
    DcmElement* performing = nullptr;
    ASSERT_TRUE(f.data()->findAndGetElement(DCM_PerformingPhysicianName, performing).good());
    EXPECT_EQ(DcmVR(performing->getVR()).getVRName(), std::string("PN"));
    EXPECT_TRUE(dialogs.messages.empty());

    // The transfer syntax, the instance UID and the pixel data belong to the writer: a replaced
    // value would contradict the rest of the file it produces. One such entry stops the whole
    // save, and no file appears.
    for (const DCM_STRUCT::SaveForm::Element& own :
         {DCM_STRUCT::SaveForm::Element{0x0002, 0x0010, DCM_VR_UI, "1.2.840.10008.1.2"},
          DCM_STRUCT::SaveForm::Element{0x0008, 0x0018, DCM_VR_UI, "1.2.3"},
          DCM_STRUCT::SaveForm::Element{0x7FE0, 0x0010, DCM_VR_OW, ""}}) {
        DCM_STRUCT::SaveForm refused;
        refused.replaced = {{0x0010, 0x0010, DCM_VR_PN, "A"}, own};
        EXPECT_FALSE(image->Save(dir.File("refused.dcm"), refused));
        EXPECT_EQ(refused.refused, 1u);
        EXPECT_FALSE(fs::exists(dir.File("refused.dcm")));
    }
}

TEST(Save, PicturesOfEveryModalityChoiceGiveValidFiles) {
    using namespace kestrano::testing;
    TempDir dir;
    // Five by three pixels of distinct colours (a grey import averages them).
    Std_RasterImage picture;
    // An odd width has a purpose: five pixels of three bytes are 15 bytes, and a BMP pads its rows
    // to a multiple of four, so an import that forgets the pad byte would shift the second and
    // third rows.
    picture.width = 5;
    picture.height = 3;
    for (unsigned int i = 0; i < 15; ++i)
        picture.samples.insert(picture.samples.end(),
                               {static_cast<uint8_t>(17 * i), static_cast<uint8_t>(255 - 9 * i),
                                static_cast<uint8_t>((i * 53) % 256)});
    const std::string bmp = dir.File("picture.bmp");
    {
        const std::vector<uint8_t> bytes = Std_EncodeBmp(picture, 24);
        // The stream is a temporary that is closed at the end of the statement, so the file is
        // complete before the import opens it.
        std::ofstream(bmp, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const std::string kSecondaryCapture = "1.2.840.10008.5.1.4.1.1.7";
    struct Case {
        const char* modality;
        bool colour;
        std::string sopClass;
    };
    // The class of the modality is used only where the picture fits it: grey for CT and CR, colour
    // for US. All other combinations become secondary captures, while the Modality element still
    // names the choice made in the form.
    const Case cases[] = {
        {"CT", false, "1.2.840.10008.5.1.4.1.1.2"}, {"CT", true, kSecondaryCapture},
        {"MR", false, kSecondaryCapture},           {"MR", true, kSecondaryCapture},
        {"NM", false, kSecondaryCapture},           {"NM", true, kSecondaryCapture},
        {"PT", false, kSecondaryCapture},           {"PT", true, kSecondaryCapture},
        {"XA", false, kSecondaryCapture},           {"XA", true, kSecondaryCapture},
        {"CR", false, "1.2.840.10008.5.1.4.1.1.1"}, {"CR", true, kSecondaryCapture},
        {"US", false, kSecondaryCapture},           {"US", true, "1.2.840.10008.5.1.4.1.1.6.1"},
        {"RT", false, kSecondaryCapture},           {"RT", true, kSecondaryCapture},
    };
    std::vector<std::pair<std::string, bool>> written;  // path, colour
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.modality) + (c.colour ? " colour" : " grey"));
        StdRecordingDialogHandler dialogs;
        std::unique_ptr<DCM_STRUCT> image = Dcm_ImgToDicom(bmp, c.colour);
        ASSERT_TRUE(image);
        FillAsTheImportFormDoes(*image, c.modality);
        const std::string path = dir.File(std::string(c.modality) + (c.colour ? "_rgb.dcm" : "_grey.dcm"));
        ASSERT_TRUE(image->Save(path));
        EXPECT_TRUE(dialogs.messages.empty());
        ASSERT_TRUE(HaveDciodvfy());
        // The complete report is fetched just for the failure message; the verdict is the
        // comparison after it.
        std::string report;
        DciodvfyErrors(path, &report);
        EXPECT_EQ(NewDciodvfyErrors(path), "") << report;
        Loaded f;
        ASSERT_TRUE(Load(path, f));
        EXPECT_EQ(f.Text(DCM_SOPClassUID), c.sopClass);
        EXPECT_EQ(f.Text(DCM_Modality), c.modality);
        EXPECT_EQ(f.Text(DCM_PatientName), "Doe^Jane");
        EXPECT_EQ(f.Text(DCM_InstanceNumber), "12");
        written.emplace_back(path, c.colour);
    }
    ASSERT_TRUE(HavePython());
    // pydicom reads every picture's values back (one interpreter for all the files).
    std::string script = "import pydicom\n";
    // For each file one line with a flat list. In a colour image flattening gives red, green and
    // blue of each pixel in turn, the order in which the expected text is built.
    for (const auto& [path, colour] : written)
        script += "print(pydicom.dcmread('" + path + "').pixel_array.flatten().tolist())\n";
    bool ok = false;
    const std::string out = RunPythonScript(script, dir.path().string(), &ok);
    ASSERT_TRUE(ok) << out;
    // Rebuilds the text Python prints for such lists, with a comma and a space between the numbers
    // and brackets around them. A grey value is the whole-number average of the three samples: the
    // second pixel is 17, 246, 53, whose sum 316 gives 105.
    std::string expected;
    for (const auto& [path, colour] : written) {
        expected += "[";
        for (unsigned int i = 0; i < 15; ++i) {
            const uint8_t* p = &picture.samples[3 * i];
            if (colour)
                expected += std::to_string(p[0]) + ", " + std::to_string(p[1]) + ", " + std::to_string(p[2]);
            else
                expected += std::to_string((p[0] + p[1] + p[2]) / 3);
            expected += i + 1 < 15 ? ", " : "]\n";
        }
    }
    EXPECT_EQ(out, expected);
}

// An image put in a series of its maker's is written in it, whatever block of the header also keeps
// a series UID.
TEST(Save, ImagesPutInASeriesAreWrittenInIt) {
    TempDir dir;
    for (const char* modality : {"CT", "MR", "NM", "US", "PT"}) {
        SCOPED_TRACE(modality);
        StdRecordingDialogHandler dialogs;
        auto image = std::make_unique<DCM_STRUCT>(4, 3, nullptr);
        MTH_3D_DOUBLE position;
        MTH_3D_VECT_DOUBLE row, column;
        row.x = 1.0, column.y = 1.0;
        ASSERT_TRUE(image->StandardFillingImageHeader(position, row, column, 1.0, 1.0, 2.0, 1, modality, 1,
                                                      "DOE^JOHN", "ID42", "M", "1970.05.06", 3));
        // The series an NM or US file was read in, kept by its block too.
        DCM_HEADER& h = *image->GetHeaderAddress();
        // The comma joins the copy and its flag into one statement, so both depend on the
        // condition. The flag makes the block's UID a real rival to the one set below.
        if (std::string(modality) == "NM")
            Dcm_CopyText(h.nm.seriesInstanceUid, "1.2.3.4"), h.nm.bitField |= 0x80;
        if (std::string(modality) == "US")
            Dcm_CopyText(h.us.seriesInstanceUid, "1.2.3.4"), h.us.bitField |= 0x100;
        const std::string uid = kestrano::testing::NewFixtureUid();
        image->SetSeries(uid, "Result of a test");
        const std::string path = dir.File(std::string(modality) + ".dcm");
        ASSERT_TRUE(image->Save(path));
        Loaded f;
        ASSERT_TRUE(Load(path, f));
        EXPECT_EQ(f.Text(DCM_SeriesInstanceUID), uid);
        EXPECT_EQ(f.Text(DCM_SeriesDescription), "Result of a test");
    }
}
