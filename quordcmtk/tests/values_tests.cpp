// File tests (entries 1 and 26) and value reads (18, 20, 21, 19, 12 and the named meta entries).
#include <QuorDcmtk/quordcmtk.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <iconv.h>

#include <atomic>
#include <fstream>
#include <functional>

#include "core/qd_dcmtk_lists.h"
#include "fixtures.h"
#include "limited_heap.h"
#include "prescan/qd_charset_cost.h"
#include "quordcmtk_test_util.h"
#include "values/qd_charset.h"

// Seams that count the steps of a value read: DCMTK's count of a text's values and its look-up of
// one value by index (each a pass over the text from its start), and the converters iconv opens.
// Each is counted here, then done by the library's own definition.
namespace {
std::atomic<long> textPasses{0};
std::atomic<long> convertersOpened{0};

template <class F>
F Next(const char* symbol) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, symbol));
}
}  // namespace

unsigned long DcmElement::determineVM(const char* str, const size_t len) {
    using Fn = unsigned long (*)(const char*, size_t);
    static const Fn library = Next<Fn>("_ZN10DcmElement11determineVMEPKcm");
    textPasses.fetch_add(1);
    return library(str, len);
}

size_t DcmElement::getValueFromString(const char* str, const size_t pos, const size_t len, OFString& val) {
    using Fn = size_t (*)(const char*, size_t, size_t, OFString&);
    static const Fn library = Next<Fn>(
        "_ZN10DcmElement18getValueFromStringEPKcmmRNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE");
    textPasses.fetch_add(1);
    return library(str, pos, len, val);
}

extern "C" iconv_t iconv_open(const char* to, const char* from) {
    using Fn = iconv_t (*)(const char*, const char*);
    static const Fn library = Next<Fn>("iconv_open");
    convertersOpened.fetch_add(1);
    return library(to, from);
}

namespace {
using namespace kestrano::testing;
namespace fs = std::filesystem;

std::string Truncate(const std::string& source, const std::string& target, std::uintmax_t keep) {
    fs::copy_file(source, target, fs::copy_options::overwrite_existing);
    fs::resize_file(target, keep);
    return target;
}

TEST(QuorDcmtkFileTests, DicomAndRtRecognition) {
    TempDir dir;
    WriteDicom(dir.File("ct.dcm"), CtFixture());
    WriteDicom(dir.File("rt.dcm"), RtStructFixture());
    DicomFixture bare = CtFixture();
    bare.withMetaHeader = false;
    bare.syntax = Syntax::kImplicitLittle;
    WriteDicom(dir.File("bare.dcm"), bare);
    // An old ACR-NEMA style data set: no meta header and no SOP class.
    DcmDataset acr;
    acr.putAndInsertUint16(DCM_Rows, 2);
    acr.putAndInsertUint16(DCM_Columns, 2);
    acr.putAndInsertString(DCM_Modality, "CT");
    ASSERT_TRUE(acr.saveFile(dir.File("acr.img").c_str(), EXS_LittleEndianImplicit).good());
    WriteText(dir.File("text.txt"), "This is not a DICOM file at all, only some words.\n");
    WriteText(dir.File("empty.dcm"), "");
    std::string truncated =
        Truncate(dir.File("ct.dcm"), dir.File("cut.dcm"), fs::file_size(dir.File("ct.dcm")) - 10);
    std::string cutHeader = Truncate(dir.File("ct.dcm"), dir.File("cuthead.dcm"), 200);

    // header: the header-only check, which a file cut inside its pixels passes.
    struct Case {
        std::string path;
        bool dicom;
        bool rt;
        bool header;
    } cases[] = {
        {dir.File("ct.dcm"), true, false, true},
        {dir.File("rt.dcm"), true, true, true},
        {dir.File("bare.dcm"), true, false, true},
        {dir.File("acr.img"), false, false, false},
        {dir.File("text.txt"), false, false, false},
        {dir.File("empty.dcm"), false, false, false},
        {truncated, false, false, true},
        {cutHeader, false, false, false},
        {dir.File("missing.dcm"), false, false, false},
        {dir.path().string(), false, false, false},
        {"", false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quordcmtk::IsDicomFile(c.path), c.dicom) << c.path;
        EXPECT_EQ(quordcmtk::IsDicomRTFile(c.path), c.rt) << c.path;
        quordcmtk::ReleaseCachedFile();  // each check parses for itself
        EXPECT_EQ(quordcmtk::IsDicomHeader(c.path), c.header) << c.path;
        EXPECT_EQ(quordcmtk::IsDicomFile(c.path), c.dicom) << c.path << " after the header check";
    }
}

TEST(QuorDcmtkFileTests, PydicomSamples) {
    if (PydicomFiles().empty()) GTEST_FAIL() << "python3-pydicom sample files not installed";
    struct Case {
        const char* name;
        bool dicom;
        bool rt;
    } cases[] = {{"CT_small.dcm", true, false},      {"MR_small.dcm", true, false},
                 {"rtstruct.dcm", true, true},       {"rtplan.dcm", true, false},
                 {"MR_truncated.dcm", false, false}, {"rtplan_truncated.dcm", false, false},
                 {"README.txt", false, false}};
    for (const Case& c : cases) {
        std::string path = PydicomFile(c.name);
        ASSERT_FALSE(path.empty()) << c.name;
        EXPECT_EQ(quordcmtk::IsDicomFile(path), c.dicom) << c.name;
        EXPECT_EQ(quordcmtk::IsDicomRTFile(path), c.rt) << c.name;
    }
}

// A DICOMDIR's records hold modalities and patient names; the DICOMDIR itself has none.
TEST(QuorDcmtkValueTests, RecordsOfADicomdirAreNotItsOwnValues) {
    const std::string dicomdir = PydicomFile("dicomdirtests/DICOMDIR");
    if (dicomdir.empty()) GTEST_FAIL() << "python3-pydicom sample files not installed";
    std::string value;
    EXPECT_FALSE(quordcmtk::ReadValue(dicomdir, 0x0008, 0x0060, value));
    EXPECT_FALSE(quordcmtk::ReadValue(dicomdir, 0x0010, 0x0010, value));
    EXPECT_TRUE(quordcmtk::ReadValue(dicomdir, 0x0004, 0x1200, value));  // a top-level element
    std::vector<std::string> values;
    ASSERT_TRUE(
        quordcmtk::ReadValues(dicomdir, {{0x0008, 0x0060}, {0x0010, 0x0010}, {0x0004, 0x1430}}, values));
    EXPECT_EQ(values, (std::vector<std::string>{"", "", ""}));
}

TEST(QuorDcmtkValueTests, ValuesMatchDcmtkForEveryElementOfTheFile) {
    TempDir dir;
    std::vector<std::string> files = {dir.File("ct.dcm"), dir.File("big.dcm"), dir.File("implicit.dcm")};
    DicomFixture ct = CtFixture();
    WriteDicom(files[0], ct);
    ct.syntax = Syntax::kExplicitBig;
    WriteDicom(files[1], ct);
    ct.syntax = Syntax::kImplicitLittle;
    WriteDicom(files[2], ct);
    if (!PydicomFiles().empty()) {
        for (const char* name : {"CT_small.dcm", "MR_small.dcm", "rtstruct.dcm", "MR_small_bigendian.dcm"})
            files.push_back(PydicomFile(name));
    }
    for (const std::string& path : files) {
        DcmFileFormat reference;
        ASSERT_TRUE(reference.loadFile(path.c_str()).good()) << path;
        std::vector<quordcmtk::Tag> tags;
        std::vector<std::string> expected;
        DcmDataset* data = reference.getDataset();
        for (unsigned long i = 0; i < data->card(); ++i) {
            DcmElement* element = data->getElement(i);
            // Values are read up to the pixel data only; trailing padding is not a header value.
            if (element->getTag() >= DCM_PixelData || element->ident() == EVR_SQ) continue;
            OFString value;
            data->findAndGetOFStringArray(element->getTag(), value);
            tags.push_back({element->getGTag(), element->getETag()});
            expected.emplace_back(value.c_str());
        }
        std::vector<std::string> values;
        ASSERT_TRUE(quordcmtk::ReadValues(path, tags, values)) << path;
        ASSERT_EQ(values.size(), tags.size());
        for (size_t i = 0; i < tags.size(); ++i) {
            EXPECT_EQ(values[i], expected[i])
                << path << " tag " << std::hex << tags[i].group << "," << tags[i].element;
            std::string one;
            bool found = quordcmtk::ReadValue(path, tags[i].group, tags[i].element, one);
            EXPECT_TRUE(found);
            EXPECT_EQ(one, expected[i]);
        }
    }
}

TEST(QuorDcmtkValueTests, MissingNestedMetaAndLongValues) {
    TempDir dir;
    DicomFixture ct = CtFixture();
    std::string longText(450, 'x');
    ct.values.push_back({"0008,1030", longText});
    ct.values.push_back({"0020,4000", "comment;with;semicolons"});
    WriteDicom(dir.File("ct.dcm"), ct);
    // A value that lives only inside a sequence item is not the file's own: it reads as absent.
    {
        DcmFileFormat file;
        ASSERT_TRUE(file.loadFile(dir.File("ct.dcm").c_str()).good());
        DcmItem* item = nullptr;
        ASSERT_TRUE(file.getDataset()
                        ->findOrCreateSequenceItem(DCM_RadiopharmaceuticalInformationSequence, item, 0)
                        .good());
        item->putAndInsertString(DCM_RadiopharmaceuticalStartTime, "101500.00");
        ASSERT_TRUE(file.saveFile(dir.File("ct.dcm").c_str(), EXS_LittleEndianExplicit).good());
    }
    std::string path = dir.File("ct.dcm");
    std::vector<std::string> values;
    ASSERT_TRUE(quordcmtk::ReadValues(path,
                                      {{0x0008, 0x1030},
                                       {0x0018, 0x1072},
                                       {0x0010, 0x0010},
                                       {0x0009, 0x0010},
                                       {0x0002, 0x0010},
                                       {0x7FE0, 0x0010},
                                       {-1, 5},
                                       {0x10000, 0},
                                       {0x0020, 0x4000}},
                                      values));
    EXPECT_EQ(values, (std::vector<std::string>{longText, "", "Test^Patient", "", "1.2.840.10008.1.2.1", "",
                                                "", "", "comment;with;semicolons"}));
    std::string value;
    EXPECT_FALSE(quordcmtk::ReadValue(path, 0x0018, 0x1072, value));
    EXPECT_FALSE(quordcmtk::ReadValue(path, 0x0009, 0x0010, value));
    EXPECT_TRUE(quordcmtk::ReadValue(path, 0x0002, 0x0010, value));
    EXPECT_EQ(value, "1.2.840.10008.1.2.1");
    EXPECT_FALSE(quordcmtk::ReadValue(dir.File("none.dcm"), 0x0010, 0x0010, value));
    EXPECT_FALSE(quordcmtk::ReadValues(dir.File("none.dcm"), {{0x0010, 0x0010}}, values));
    EXPECT_TRUE(values.empty());

    EXPECT_TRUE(quordcmtk::ReadMetaValue(path, 0x10, value));
    EXPECT_EQ(value, "1.2.840.10008.1.2.1");
    EXPECT_FALSE(quordcmtk::ReadMetaValue(path, 0x0100, value));
    EXPECT_EQ(value, "");
}

TEST(QuorDcmtkValueTests, LatinOneValuesComeBackInUtf8) {
    TempDir dir;
    DicomFixture ct = CtFixture();
    ct.values.push_back({"0008,0005", "ISO_IR 100"});
    ct.values.push_back({"0010,0010", "M\xfcller^J\xe9r\xf4me"});
    WriteDicom(dir.File("latin.dcm"), ct);
    std::string value;
    ASSERT_TRUE(quordcmtk::ReadValue(dir.File("latin.dcm"), 0x0010, 0x0010, value));
    EXPECT_EQ(value, "M\xc3\xbcller^J\xc3\xa9r\xc3\xb4me");
}

// One value's bytes into UTF-8 under each kind of character set: DCMTK's converter, the ISO 2022
// Japanese sets it cannot hand to iconv (all three groups of a name kept), and Latin-1 for bytes
// that do not decode.
TEST(QuorDcmtkValueTests, DecodeTextPerCharacterSet) {
    struct Case {
        const char* what;
        std::string characterSet, vr, bytes, utf8;
        bool decoded;
    };
    const std::string yamada =
        "\xE5\xB1\xB1\xE7\x94\xB0^\xE5\xA4\xAA\xE9\x83\x8E=\xE3\x82\x84\xE3\x81\xBE\xE3\x81\xA0^"
        "\xE3\x81\x9F\xE3\x82\x8D\xE3\x81\x86";
    const Case cases[] = {
        {"Latin-1", "ISO_IR 100", "PN", "Buc^J\xe9r\xf4me", "Buc^J\xC3\xA9r\xC3\xB4me", true},
        {"ASCII under any set", "\\ISO 2022 IR 87", "LO", "CT HEAD", "CT HEAD", true},
        {"IR 87 after ASCII", "\\ISO 2022 IR 87", "PN",
         "Yamada^Tarou=\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B=\x1b$B$d$^$@\x1b(B^\x1b$B$?$m$&\x1b(B",
         "Yamada^Tarou=" + yamada, true},
        {"IR 13 katakana then IR 87", "ISO 2022 IR 13\\ISO 2022 IR 87", "PN",
         "\xd4\xcf\xc0\xde^\xc0\xdb\xb3=\x1b$B;3ED\x1b(J^\x1b$BB@O:\x1b(J=\x1b$B$d$^$@\x1b(J^\x1b$B$?$m$&"
         "\x1b(J",
         "\xEF\xBE\x94\xEF\xBE\x8F\xEF\xBE\x80\xEF\xBE\x9E^\xEF\xBE\x80\xEF\xBE\x9B\xEF\xBD\xB3=" + yamada,
         true},
        {"IR 159", "\\ISO 2022 IR 159", "LO", "\x1b$(D0!\x1b(B", "\xE4\xB8\x82", true},
        {"IR 13 without extensions", "ISO_IR 13", "SH", "\xb1\xdd", "\xEF\xBD\xB1\xEF\xBE\x9D", true},
        {"a line end returns to ASCII", "\\ISO 2022 IR 87", "ST", "\x1b$B;3ED\r\nab",
         "\xE5\xB1\xB1\xE7\x94\xB0\r\nab", true},
        {"Korean", "\\ISO 2022 IR 149", "PN",
         "Hong^Gildong=\x1b$)C\xfb\xf3^\x1b$)C\xd1\xce\xd4\xd7=\x1b$)C\xc8\xab^\x1b$)C\xb1\xe6\xb5\xbf",
         "Hong^Gildong=\xE6\xB4\xAA^\xE5\x90\x89\xE6\xB4\x9E=\xED\x99\x8D^\xEA\xB8\xB8\xEB\x8F\x99", true},
        {"UTF-8", "ISO_IR 192", "LO", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", true},
        {"no set, 8-bit bytes", "", "LO", "J\xe9r\xf4me", "J\xC3\xA9r\xC3\xB4me", false},
        {"bad UTF-8", "ISO_IR 192", "LO", "a\xff", "a\xC3\xBF", false},
        {"unknown escape", "\\ISO 2022 IR 87", "LO", "\x1b$)Z\xa1\xa1", "\x1b$)Z\xC2\xA1\xC2\xA1", false},
        {"unknown set", "ISO_IR 999", "LO", "\xe9", "\xC3\xA9", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string utf8;
        EXPECT_EQ(quordcmtk::DecodeText(c.characterSet, c.bytes, c.vr, utf8), c.decoded);
        EXPECT_EQ(utf8, c.utf8);
    }
}

// What the conversion may make of a text is weighed before it is made: no set's UTF-8 of any one or two
// bytes past ASCII (nor of them after an escape) is longer than the bound says.
TEST(QuorDcmtkValueTests, TheUtf8OfATextIsNoLongerThanItsBound) {
    const char* const sets[] = {"",
                                "ISO_IR 6",
                                "ISO_IR 100",
                                "ISO_IR 101",
                                "ISO_IR 109",
                                "ISO_IR 110",
                                "ISO_IR 144",
                                "ISO_IR 127",
                                "ISO_IR 126",
                                "ISO_IR 138",
                                "ISO_IR 148",
                                "ISO_IR 203",
                                "ISO_IR 13",
                                "ISO_IR 166",
                                "ISO_IR 192",
                                "GB18030",
                                "GBK",
                                "ISO 2022 IR 126",
                                "ISO 2022 IR 138",
                                "\\ISO 2022 IR 87",
                                "ISO 2022 IR 13\\ISO 2022 IR 87",
                                "\\ISO 2022 IR 149",
                                "\\ISO 2022 IR 58",
                                "ISO_IR 999"};
    for (const char* set : sets) {
        SCOPED_TRACE(set);
        quordcmtk::detail::TextDecoder decoder(set);
        std::string utf8;
        int longer = 0;
        const auto check = [&](const std::string& bytes) {
            static_cast<void>(decoder.Decode(bytes.data(), bytes.size(), "LT", utf8));
            if (utf8.size() > quordcmtk::detail::Utf8Bound(set, bytes.data(), bytes.size()) && ++longer <= 3)
                ADD_FAILURE() << bytes.size() << " bytes from "
                              << static_cast<int>(static_cast<uint8_t>(bytes[0])) << " become "
                              << utf8.size();
        };
        for (int first = 0x80; first <= 0xFF; ++first) {
            check(std::string(1, static_cast<char>(first)));
            for (int second = 0x20; second <= 0xFF; ++second) {
                check({static_cast<char>(first), static_cast<char>(second)});
                check({'\x1b', '$', ')', 'C', static_cast<char>(first), static_cast<char>(second)});
            }
        }
    }
}

// Multi-valued texts read as DCMTK's normalised read gives them (the values joined with '\\'), each
// value trimmed as its VR says: odd spacing, empty values and a trailing backslash kept where DCMTK
// keeps them. Texts of one value keep their backslashes.
TEST(QuorDcmtkValueTests, MultiValuesReadAsDcmtkSplitsThem) {
    struct Case {
        const char* tag;  // its VR from the dictionary
        std::string stored, read;
    };
    const Case cases[] = {
        {"0028,0030", " 0.5 \\0.25  ", "0.5\\0.25"},        // DS: spaces around each value go
        {"0028,0030", "1\\\\2", "1\\\\2"},                  // an empty value in between
        {"0028,0030", "1\\2\\", "1\\2\\"},                  // a trailing backslash: an empty last value
        {"0028,0030", "\\", "\\"},                          // two empty values
        {"0028,0030", "   ", ""},                           // one value of spaces
        {"0028,1050", " 40\\ 400 \\-\\ ", "40\\400\\-\\"},  // DS of four values
        {"0028,0034", " 1\\ 2 ", "1\\2"},                   // IS
        {"0008,0008", "ORIGINAL \\ PRIMARY\\AXIAL", "ORIGINAL\\PRIMARY\\AXIAL"},  // CS
        {"0008,0054", " AE1 \\AE2", "AE1\\AE2"},                                  // AE
        {"0010,1000", "  A 1 \\ B ", "A 1\\B"},                                   // LO: inner spaces stay
        {"0008,1010", " ST \\ X", "ST\\X"},                                       // SH
        {"0010,1001", "  Doe^J  \\ Roe ", "  Doe^J\\ Roe"},                       // PN: trailing spaces only
        {"0008,0021", "20240101\\ 20240102 ", "20240101\\ 20240102"},             // DA: trailing only
        {"0008,0031", " 101010 \\", " 101010\\"},                                 // TM
        {"0008,002A", "20240101120000 \\ 2024", "20240101120000\\ 2024"},         // DT
        {"0008,0119", " code \\ other ", " code\\ other"},                        // UC
        {"0010,1010", " 030Y\\ 40Y", " 030Y\\ 40Y"},                              // AS: leading spaces kept
        {"0008,001A", "1.2.3\\1.2.4\\", "1.2.3\\1.2.4\\"},                        // UI
        {"0020,4000", " a\\b  \\ c ", " a\\b  \\ c"},                             // LT: one value
    };
    TempDir dir;
    DicomFixture f = CtFixture();
    for (const Case& c : cases) {
        f.values.push_back({c.tag, c.stored});
        WriteDicom(dir.File("values.dcm"), f);
        f.values.pop_back();
        const std::string path = dir.File("values.dcm");
        DcmFileFormat reference;
        ASSERT_TRUE(reference.loadFile(path.c_str()).good());
        DcmElement* element = nullptr;
        unsigned group = 0, number = 0;
        ASSERT_EQ(std::sscanf(c.tag, "%x,%x", &group, &number), 2);
        ASSERT_TRUE(reference.getDataset()
                        ->findAndGetElement(
                            DcmTagKey(static_cast<Uint16>(group), static_cast<Uint16>(number)), element)
                        .good());
        OFString dcmtk;
        ASSERT_TRUE(element->getOFStringArray(dcmtk, OFTrue).good());
        std::string value;
        ASSERT_TRUE(quordcmtk::ReadValue(path, static_cast<int>(group), static_cast<int>(number), value));
        EXPECT_EQ(value, c.read) << c.tag << " [" << c.stored << "]";
        EXPECT_EQ(value, std::string(dcmtk.c_str(), dcmtk.length())) << c.tag << " [" << c.stored << "]";
        quordcmtk::ReleaseCachedFile();
    }
}

// A value of many values is read in one pass: reading one of 16,000 values takes as many passes
// over its text as one of 1,000 (each value asked by its index would count them from the start).
TEST(QuorDcmtkValueTests, AValueIsSplitInOnePass) {
    TempDir dir;
    auto repeated = [](const std::string& unit, size_t n) {
        std::string text;
        for (size_t i = 0; i < n; ++i) text += (i ? "\\" : "") + unit;
        return text;
    };
    const std::vector<quordcmtk::Tag> tags = {
        {0x0028, 0x0030}, {0x0028, 0x1050}, {0x0010, 0x1000}, {0x0008, 0x0008}};
    std::vector<long> passes;
    for (const size_t n : {1000u, 16000u}) {
        DicomFixture f = CtFixture();
        f.values.push_back({"0028,0030", repeated("1", n)});
        f.values.push_back({"0028,1050", repeated(" 2 ", n)});
        f.values.push_back({"0010,1000", repeated("ID", n)});
        f.values.push_back({"0008,0008", repeated("X ", n)});
        const std::string path = dir.File("many" + std::to_string(n) + ".dcm");
        WriteDicom(path, f);
        quordcmtk::ReleaseCachedFile();
        std::vector<std::string> values;
        const long before = textPasses.load();
        ASSERT_TRUE(quordcmtk::ReadValues(path, tags, values));
        passes.push_back(textPasses.load() - before);
        EXPECT_EQ(values, (std::vector<std::string>{repeated("1", n), repeated("2", n), repeated("ID", n),
                                                    repeated("X", n)}));
    }
    EXPECT_EQ(passes[1], passes[0]);
}

// A value that switches sets between many runs decodes as it did with a converter a run, and opens
// one converter a set: decoding 1,000 runs opens no more than decoding 10, whether the text is handed
// to DecodeText (whose decoder of the set is kept for the next call: none more) or read from a file.
TEST(QuorDcmtkValueTests, EscapeRunsShareTheirConverters) {
    const std::string characterSet = "ISO 2022 IR 6\\ISO 2022 IR 87";
    const std::string unit = "\x1b$B\x30\x21\x1b(BA";  // a kanji of IR 87, then ASCII
    const std::string decoded =
        "\xE4\xBA\x9C"
        "A";
    TempDir dir;
    for (const bool fromFile : {false, true}) {
        SCOPED_TRACE(fromFile ? "read from a file" : "DecodeText");
        std::vector<long> opened;
        for (const size_t runs : {10u, 1000u}) {
            std::string bytes, expected;
            for (size_t i = 0; i < runs; ++i) bytes += unit, expected += decoded;
            std::string utf8;
            const long before = convertersOpened.load();
            if (fromFile) {
                DicomFixture f = CtFixture();
                f.values.push_back({"0008,0005", characterSet});
                f.values.push_back({"0010,4000", bytes});
                WriteDicom(dir.File("runs.dcm"), f);
                quordcmtk::ReleaseCachedFile();
                EXPECT_TRUE(quordcmtk::ReadValue(dir.File("runs.dcm"), 0x0010, 0x4000, utf8));
            } else {
                EXPECT_TRUE(quordcmtk::DecodeText(characterSet, bytes, "LT", utf8));
            }
            opened.push_back(convertersOpened.load() - before);
            EXPECT_EQ(utf8, expected);
        }
        if (fromFile) {
            EXPECT_EQ(opened[1], opened[0]);
        }
        EXPECT_LE(opened[1], opened[0]);
        EXPECT_LE(opened[0], 3);  // DCMTK's one a set, and the one the code extensions are read in
    }
}

// One decoder for each character set as DCMTK reads its terms: spellings that differ only in the
// order, repeats or spaces of the terms after the first share one, open its converters once and
// decode as a decoder of their own spelling does; another first term, or one term where there were
// more, is another set.
TEST(QuorDcmtkValueTests, OneDecoderForEachSetAsDcmtkReadsItsTerms) {
    const std::string ir6 = "ISO 2022 IR 6", ir100 = "ISO 2022 IR 100", ir101 = "ISO 2022 IR 101",
                      ir87 = "ISO 2022 IR 87";
    struct Case {
        const char* what;
        std::vector<std::string> spellings;
        size_t decoders;
    };
    const Case cases[] = {
        {"reordered",
         {ir6 + "\\" + ir100 + "\\" + ir101, ir6 + "\\" + ir101 + "\\" + ir100,
          " " + ir6 + " \\ " + ir101 + "\\" + ir100 + " \\" + ir101 + "  "},
         1},
        {"another first term", {ir6 + "\\" + ir100, ir100 + "\\" + ir6}, 2},
        {"one term or more", {"ISO_IR 100", "ISO_IR 100\\", "ISO_IR 100\\ISO_IR 100"}, 3},
        {"thousands of terms",
         {ir6 + "\\" + ir87,
          [&] {
              std::string many = ir6;
              for (int i = 0; i < 4000; ++i) many += "\\" + ir87;
              return many;
          }()},
         1},
    };
    // Latin-1 and Latin-2 runs, then a kanji of JIS X 0208: each set decodes what it holds.
    const std::string bytes = "\x1b-A\xe9T\x1b-B\xb1^\x1b$B\x30\x21\x1b(BX";
    const auto decode = [&](quordcmtk::detail::TextDecoder& decoder, std::string& utf8) {
        return decoder.Decode(bytes.data(), bytes.size(), "PN", utf8);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        quordcmtk::detail::TextDecoders decoders, first;
        std::vector<std::string> shared(c.spellings.size());
        std::vector<bool> sharedDecoded(c.spellings.size());
        long before = convertersOpened.load();
        for (size_t i = 0; i < c.spellings.size(); ++i)
            sharedDecoded[i] = decode(decoders.Of(c.spellings[i]), shared[i]);
        const long sharedOpened = convertersOpened.load() - before;
        EXPECT_EQ(decoders.Count(), c.decoders);
        before = convertersOpened.load();
        std::string utf8;
        static_cast<void>(decode(first.Of(c.spellings.front()), utf8));
        // One set opens the converters of one decoder, however many spellings and terms.
        if (c.decoders == 1) {
            EXPECT_EQ(sharedOpened, convertersOpened.load() - before);
        }
        for (size_t i = 0; i < c.spellings.size(); ++i) {
            quordcmtk::detail::TextDecoder own(c.spellings[i]);
            EXPECT_EQ(decode(own, utf8), sharedDecoded[i]) << i;
            EXPECT_EQ(utf8, shared[i]) << i;
        }
    }
}

// The conversion of a data set whose items each declare their character set (a writer's) opens one
// decoder for each set as DCMTK reads its terms, not one for each spelling: 1,000 items opening as many
// converters and splitting the terms as often as 10 do, whether they spell the set in one order or each in
// its own; a set of 4,000 terms is split once for all its values, not once for each.
TEST(QuorDcmtkValueTests, ItemsOfOneCharacterSetShareItsDecoder) {
    const std::vector<std::string> g1 = {"ISO 2022 IR 100", "ISO 2022 IR 101", "ISO 2022 IR 109",
                                         "ISO 2022 IR 110", "ISO 2022 IR 144"};
    std::string manyTerms = "ISO 2022 IR 6";
    for (int i = 0; i < 4000; ++i) manyTerms += "\\ISO 2022 IR 87";
    struct Case {
        const char* what;
        std::string topSet;                          // the data set's own; empty: none
        std::function<std::string(size_t)> itemSet;  // item i's own; empty: none
        std::string name, decoded;                   // each item's Patient Name, as stored and read
    };
    const Case cases[] = {
        {"each item its own order", "",
         [&](size_t i) {
             std::vector<std::string> terms = g1;
             std::rotate(terms.begin(), terms.begin() + static_cast<long>(i % terms.size()), terms.end());
             if (i % 2 == 1) std::reverse(terms.begin(), terms.end());
             std::string set = "ISO 2022 IR 6";
             for (const std::string& t : terms) set += (i % 3 == 0 ? " \\ " : "\\") + t;
             return set;
         },
         "\x1b-A\xe9T\xe9^X", "\xC3\xA9T\xC3\xA9^X"},
        {"thousands of terms", manyTerms, nullptr, "\x1b$B\x30\x21\x1b(B^A", "\xE4\xBA\x9C^A"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<long> opened, passes;
        for (const size_t items : {10u, 1000u}) {
            DcmFileFormat file;
            DcmDataset& data = *file.getDataset();
            data.putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
            data.putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.8.498.7");
            if (!c.topSet.empty()) data.putAndInsertString(DCM_SpecificCharacterSet, c.topSet.c_str());
            for (size_t i = 0; i < items; ++i) {
                DcmItem* item = nullptr;
                ASSERT_TRUE(data.findOrCreateSequenceItem(DCM_RequestAttributesSequence, item, -2).good());
                if (c.itemSet) item->putAndInsertString(DCM_SpecificCharacterSet, c.itemSet(i).c_str());
                item->putAndInsertString(DCM_PatientName, c.name.c_str());
            }
            const std::string path = dir.File("items" + std::to_string(items) + ".dcm");
            ASSERT_TRUE(file.saveFile(path.c_str(), EXS_LittleEndianExplicit).good());
            quordcmtk::ReleaseCachedFile();
            // The conversion of a whole data set (a writer's) decodes every item's name.
            DcmFileFormat read;
            ASSERT_TRUE(read.loadFile(path.c_str()).good());
            const long convertersBefore = convertersOpened.load(), passesBefore = textPasses.load();
            quordcmtk::detail::DecodeTextValues(*read.getDataset());
            opened.push_back(convertersOpened.load() - convertersBefore);
            passes.push_back(textPasses.load() - passesBefore);
            DcmSequenceOfItems* sequence = nullptr;
            ASSERT_TRUE(
                read.getDataset()->findAndGetSequence(DCM_RequestAttributesSequence, sequence).good());
            for (DcmItem* item : quordcmtk::detail::ItemsOf(*sequence)) {
                OFString name;
                EXPECT_TRUE(item->findAndGetOFString(DCM_PatientName, name).good());
                EXPECT_EQ(name.c_str(), c.decoded);
            }
        }
        EXPECT_EQ(opened[1], opened[0]);
        EXPECT_EQ(passes[1], passes[0]);
    }
}

// Decoders kept to a number make room for another set by dropping the one used least recently, so
// that the sets in use stay open: a set used between each of twelve others opens its converters
// once, whether three decoders are kept or DecodeText's eight. A DICOMDIR whose records cycle
// through 17 sets (more than a reader of many files keeps) opens each set's converters once: read
// through three cycles, it opens as many as through one.
TEST(QuorDcmtkValueTests, DecodersOfTheSetsInUseStayOpen) {
    const std::string hot = "ISO_IR 100";
    const std::vector<std::string> others = {"ISO_IR 101", "ISO_IR 109", "ISO_IR 110",
                                             "ISO_IR 144", "ISO_IR 127", "ISO_IR 126",
                                             "ISO_IR 138", "ISO_IR 148", "ISO_IR 166",
                                             "ISO_IR 203", "ISO_IR 13",  "ISO 2022 IR 6\\ISO 2022 IR 100"};
    const std::string bytes = "M\xfcller";
    std::string utf8;
    for (const bool decodeText : {false, true}) {
        SCOPED_TRACE(decodeText ? "DecodeText" : "three decoders kept");
        quordcmtk::detail::TextDecoders kept(3);
        const auto decode = [&](const std::string& set) {
            if (decodeText) return quordcmtk::DecodeText(set, bytes, "LO", utf8);
            return kept.Of(set).Decode(bytes.data(), bytes.size(), "LO", utf8);
        };
        EXPECT_TRUE(decode(hot));
        long hotOpened = 0;
        for (const std::string& other : others) {
            static_cast<void>(decode(other));
            const long before = convertersOpened.load();
            EXPECT_TRUE(decode(hot));
            hotOpened += convertersOpened.load() - before;
            EXPECT_EQ(utf8, "M\xC3\xBCller");
        }
        EXPECT_EQ(hotOpened, 0);
        if (!decodeText) {
            EXPECT_EQ(kept.Count(), 3u);
        }
    }

    // PATIENT records whose names are in Latin-1, each under ISO 2022 IR 6, IR 100 and two of these
    // G1 sets, in turn.
    const std::vector<std::string> g1 = {"ISO 2022 IR 101", "ISO 2022 IR 109", "ISO 2022 IR 110",
                                         "ISO 2022 IR 144", "ISO 2022 IR 127", "ISO 2022 IR 126",
                                         "ISO 2022 IR 138"};
    std::vector<std::string> sets;
    for (size_t a = 0; a < g1.size() && sets.size() < 17; ++a)
        for (size_t b = a + 1; b < g1.size() && sets.size() < 17; ++b)
            sets.push_back("ISO 2022 IR 6\\ISO 2022 IR 100\\" + g1[a] + "\\" + g1[b]);
    TempDir dir;
    std::vector<long> opened;
    for (const size_t cycles : {1u, 3u}) {
        DcmFileFormat file;
        DcmDataset& data = *file.getDataset();
        data.putAndInsertString(DCM_SOPClassUID, UID_MediaStorageDirectoryStorage);
        data.putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.8.498.17");
        auto* records = new DcmSequenceOfItems(DCM_DirectoryRecordSequence);
        for (size_t i = 0; i < cycles * sets.size(); ++i) {
            auto* record = new DcmItem();
            record->putAndInsertString(DCM_DirectoryRecordType, "PATIENT");
            record->putAndInsertString(DCM_SpecificCharacterSet, sets[i % sets.size()].c_str());
            record->putAndInsertString(DCM_PatientName, "\x1b-A\xe9T\xe9^X");
            record->putAndInsertString(DCM_PatientID, ("P" + std::to_string(i)).c_str());
            records->append(record);
        }
        data.insert(records);
        const std::string path = dir.File("DICOMDIR" + std::to_string(cycles));
        ASSERT_TRUE(file.saveFile(path.c_str(), EXS_LittleEndianExplicit, EET_UndefinedLength).good());
        quordcmtk::DicomdirShown shown;
        shown.tags = {{0x0010, 0x0010}};
        quordcmtk::DicomdirNodes nodes;
        const long before = convertersOpened.load();
        ASSERT_TRUE(quordcmtk::ReadDicomdirNodes(path, nodes, &shown));
        opened.push_back(convertersOpened.load() - before);
        ASSERT_EQ(nodes.records.size(), cycles * sets.size());
        for (const quordcmtk::DicomdirItem& record : nodes.records) {
            ASSERT_EQ(record.nodes.size(), 1u);
            EXPECT_EQ(record.nodes.front().text, "\xC3\xA9T\xC3\xA9^X");
        }
    }
    EXPECT_GE(opened[0], static_cast<long>(sets.size()));
    EXPECT_EQ(opened[1], opened[0]);
}

// A caller decoding one data set's values with the data set's own decoders opens each distinct set
// once, however its items cycle through more sets than DecodeText keeps: three cycles through twelve
// sets open as many converters as one (DecodeText alone opens them again at every cycle). Decoders
// kept for data sets that were not walked are bounded by what their converters weigh: under a
// weight of three converters, a fourth single-term set drops the one used least recently.
TEST(QuorDcmtkValueTests, ADataSetsDecodersOpenEachSetOnce) {
    const std::vector<std::string> sets = {"ISO_IR 100", "ISO_IR 101", "ISO_IR 109", "ISO_IR 110",
                                           "ISO_IR 144", "ISO_IR 127", "ISO_IR 126", "ISO_IR 138",
                                           "ISO_IR 148", "ISO_IR 166", "ISO_IR 203", "GB18030"};
    const std::string bytes = "M\xfcller";
    quordcmtk::DataSetDecoders decoders;
    std::vector<long> own, shared;
    for (int cycle = 0; cycle < 3; ++cycle) {
        std::vector<std::string> texts;
        long before = convertersOpened.load();
        for (const std::string& set : sets) {
            std::string utf8;
            static_cast<void>(quordcmtk::DecodeText(decoders, set, bytes, "LO", utf8));
            texts.push_back(utf8);
        }
        own.push_back(convertersOpened.load() - before);
        before = convertersOpened.load();
        for (size_t i = 0; i < sets.size(); ++i) {
            std::string utf8;
            static_cast<void>(quordcmtk::DecodeText(sets[i], bytes, "LO", utf8));
            EXPECT_EQ(utf8, texts[i]) << sets[i];
        }
        shared.push_back(convertersOpened.load() - before);
    }
    EXPECT_GT(own[0], 8);  // more sets than DecodeText keeps
    EXPECT_EQ(own[1], 0);
    EXPECT_EQ(own[2], 0);
    EXPECT_GT(shared[2], 0);

    quordcmtk::detail::TextDecoders light(std::numeric_limits<size_t>::max(),
                                          3 * quordcmtk::prescan::kConverterWeight);
    for (size_t i = 0; i < 4; ++i) static_cast<void>(light.Of(sets[i]));
    EXPECT_EQ(light.Count(), 3u);
}

// A text value longer than the parse reads stays in the file: the reads that do not show it (the
// header, other values) bring none of it into memory; read itself, it comes whole and decoded under
// its character set; a copy's read and a writer that moves the file to UTF-8 decode it with the rest.
// One longer than a road may take (a hole of 320 MiB) is refused, naming it, by the read, the copy and
// the writer alike, before a byte of it is read.
TEST(QuorDcmtkValueTests, LongTextValuesStayInTheFileUntilRead) {
    TempDir dir;
    const uint16_t kText = 0xA160;  // (0040,A160) Text Value, UT
    const auto write = [&](const std::string& path, uint32_t length, bool hole) {
        DicomFixture f = CtFixture();
        f.values.push_back({"0008,0005", "ISO_IR 100"});
        f.values.push_back({"0010,0010", "M\xfcller^J"});
        WriteDicom(path, f);
        // The text value after the header, before the pixel data.
        std::string bytes = ReadBytes(path);
        const size_t pixels = bytes.find(std::string("\xe0\x7f\x10\x00", 4));
        ASSERT_NE(pixels, std::string::npos);
        std::string value;
        value += std::string("\x40\x00\x60\xa1UT\0\0", 8);
        for (int i = 0; i < 4; ++i) value += static_cast<char>(length >> (8 * i) & 0xFF);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes.substr(0, pixels) << value;
        if (hole) {
            out.seekp(static_cast<std::streamoff>(length), std::ios::cur);
        } else {
            out << std::string(length - 1, 'a') << '\xe9';
        }
        out << bytes.substr(pixels);
    };
    const std::string path = dir.File("long.dcm"), holed = dir.File("hole.dcm");
    const uint32_t length = 3u << 20;
    write(path, length, false);
    write(holed, 320u << 20, true);
    const std::string decoded = std::string(length - 1, 'a') + "\xC3\xA9";
    for (const std::string& file : {path, holed}) {
        SCOPED_TRACE(file);
        quordcmtk::ReleaseCachedFile();
        std::vector<std::string> values;
        {
            LimitedHeap heap(LimitedHeap::BlocksFrom{size_t{1} << 20});
            EXPECT_TRUE(quordcmtk::IsDicomFile(file));
            EXPECT_TRUE(quordcmtk::ReadValues(file, {{0x0010, 0x0010}, {0x0028, 0x0010}}, values));
            EXPECT_EQ(values, (std::vector<std::string>{"M\xC3\xBCller^J", "4"}));
            EXPECT_FALSE(heap.Failed());
        }
        std::string value;
        if (file == path) {
            EXPECT_TRUE(quordcmtk::ReadValue(file, 0x0040, kText, value));
            EXPECT_EQ(value.size(), decoded.size());
            EXPECT_TRUE(value == decoded);
        } else {
            LimitedHeap heap(LimitedHeap::BlocksFrom{size_t{1} << 20});
            EXPECT_FALSE(quordcmtk::ReadValue(file, 0x0040, kText, value));
            EXPECT_FALSE(heap.Failed());
        }
        // A copy carries it in UTF-8 as it carries the others.
        std::vector<quordcmtk::EncodedElement> elements;
        EXPECT_EQ(quordcmtk::ReadDataSetForCopy(file, elements), file == path);
        size_t carried = 0;
        for (const quordcmtk::EncodedElement& e : elements) {
            if (e.group != 0x0040 || e.element != kText) continue;
            ++carried;
            EXPECT_TRUE(e.bytes.compare(12, decoded.size(), decoded) == 0);
        }
        EXPECT_EQ(carried, file == path ? 1u : 0u);
        // A new value beyond ASCII moves the file to UTF-8, its long value with it.
        std::string refusal;
        const std::string copy = dir.File("copy.dcm");
        const int written =
            quordcmtk::WriteElementsTo(file, copy, {{0x0010, 0x0010, "\xC3\x89mile"}}, nullptr, &refusal);
        if (file == path) {
            EXPECT_EQ(written, 1) << refusal;
            DcmFileFormat back;
            ASSERT_TRUE(back.loadFile(copy.c_str()).good());
            OFString text, set;
            EXPECT_TRUE(back.getDataset()->findAndGetOFStringArray(DcmTagKey(0x0040, kText), text).good());
            EXPECT_TRUE(std::string(text.c_str(), text.length()) == decoded);
            EXPECT_TRUE(back.getDataset()->findAndGetOFString(DCM_SpecificCharacterSet, set).good());
            EXPECT_EQ(set, "ISO_IR 192");
        } else {
            EXPECT_EQ(written, 0);
            EXPECT_EQ(
                refusal.rfind("reading it would cost more than this program allows: the value of Text Value "
                              "(0040,A160) is too long to read\n",
                              0),
                0u)
                << refusal;
        }
    }
}

TEST(QuorDcmtkValueTests, ManyFiles) {
    TempDir dir;
    DicomFixture a = CtFixture(), b = MrFixture();
    WriteDicom(dir.File("a.dcm"), a);
    WriteDicom(dir.File("b.dcm"), b);
    std::vector<std::vector<std::string>> values;
    ASSERT_TRUE(quordcmtk::ReadValuesOfFiles({dir.File("a.dcm"), dir.File("b.dcm")},
                                             {{0x0008, 0x0060}, {0x0018, 0x0080}}, values));
    EXPECT_EQ(values, (std::vector<std::vector<std::string>>{{"CT", ""}, {"MR", "500"}}));
    ASSERT_TRUE(quordcmtk::ReadValuesOfFiles({dir.File("a.dcm")}, {}, values));
    EXPECT_EQ(values, (std::vector<std::vector<std::string>>{{}}));
    EXPECT_FALSE(
        quordcmtk::ReadValuesOfFiles({dir.File("a.dcm"), dir.File("none.dcm")}, {{0x0008, 0x0060}}, values));
    EXPECT_TRUE(values.empty());
}

TEST(QuorDcmtkValueTests, PixelDataInfoAndNamedMetaEntries) {
    TempDir dir;
    WriteDicom(dir.File("ct.dcm"), CtFixture());
    WriteDicom(dir.File("rt.dcm"), RtStructFixture());
    DicomFixture bare = CtFixture();
    bare.withMetaHeader = false;
    WriteDicom(dir.File("bare.dcm"), bare);
    DicomFixture jpeg = CtFixture();
    jpeg.syntax = Syntax::kJpegLossless;
    WriteDicom(dir.File("jpeg.dcm"), jpeg);

    std::string text;
    EXPECT_TRUE(quordcmtk::ReadPixelDataInfo(dir.File("ct.dcm"), text));
    EXPECT_EQ(text, "OW, 32 bytes");
    EXPECT_TRUE(quordcmtk::ReadPixelDataInfo(dir.File("jpeg.dcm"), text));
    EXPECT_EQ(text.rfind("OB, encapsulated", 0), 0u) << text;
    EXPECT_FALSE(quordcmtk::ReadPixelDataInfo(dir.File("rt.dcm"), text));
    EXPECT_FALSE(quordcmtk::ReadPixelDataInfo(dir.File("none.dcm"), text));

    char syntax[8];
    EXPECT_TRUE(getTransferSyntaxe(dir.File("jpeg.dcm").c_str(), syntax, sizeof syntax));
    EXPECT_STREQ(syntax, "1.2.840");  // cut to the caller's buffer, never beyond
    char full[80];
    EXPECT_TRUE(getTransferSyntaxe(dir.File("jpeg.dcm").c_str(), full, sizeof full));
    EXPECT_STREQ(full, "1.2.840.10008.1.2.4.70");
    EXPECT_FALSE(getTransferSyntaxe(dir.File("none.dcm").c_str(), full, sizeof full));
    EXPECT_STREQ(full, "");

    std::vector<std::vector<char>> storage(quordcmtk::kMetaInfoCount, std::vector<char>(200, 'z'));
    std::vector<char*> buffers;
    for (auto& b : storage) buffers.push_back(b.data());
    ASSERT_TRUE(getAllValuesInMetaInfo(dir.File("ct.dcm").c_str(), buffers.data(), 200));
    EXPECT_STREQ(buffers[1], "00\\01");
    EXPECT_STREQ(buffers[2], "1.2.840.10008.5.1.4.1.1.2");
    EXPECT_STREQ(buffers[4], "1.2.840.10008.1.2.1");
    EXPECT_STREQ(buffers[8], "");
    EXPECT_NE(std::string(buffers[0]), "");
    EXPECT_FALSE(getAllValuesInMetaInfo(dir.File("bare.dcm").c_str(), buffers.data(), 200));
    EXPECT_FALSE(getAllValuesInMetaInfo(nullptr, buffers.data(), 200));
}

}  // namespace

namespace {
using namespace kestrano::testing;

// Headers are parsed from the file's first block when they fit in it; longer headers and damaged
// ones must read the same as through DCMTK's own file load. A deflated data set's long values are
// read with the rest (found by fuzzing: one held in the first block was read from the file at its
// place in the inflated data, bytes of another value).
TEST(QuorDcmtkValueTests, HeadersLongerThanTheFirstBlockAndTruncatedHeaders) {
    TempDir dir;
    DicomFixture ct = CtFixture();
    std::string huge(40000, 'h');
    ct.values.push_back({"0020,4000", huge});
    ct.values.push_back({"0028,1050", "40"});
    WriteDicom(dir.File("long.dcm"), ct);
    {
        DcmFileFormat file;
        ASSERT_TRUE(file.loadFile(dir.File("long.dcm").c_str()).good());
        ASSERT_TRUE(file.saveFile(dir.File("deflated.dcm").c_str(), EXS_DeflatedLittleEndianExplicit).good());
    }
    ASSERT_LT(fs::file_size(dir.File("deflated.dcm")), 16384u);  // whole in the first block
    for (const char* name : {"long.dcm", "deflated.dcm"}) {
        SCOPED_TRACE(name);
        std::vector<std::string> values;
        ASSERT_TRUE(quordcmtk::ReadValues(dir.File(name), {{0x0020, 0x4000}, {0x0028, 0x1050}}, values));
        EXPECT_EQ(values, (std::vector<std::string>{huge, "40"}));
    }
    std::vector<std::string> values;

    for (std::uintmax_t keep : {std::uintmax_t{300}, std::uintmax_t{20000}}) {
        std::string cut = dir.File("cut" + std::to_string(keep) + ".dcm");
        std::filesystem::copy_file(dir.File("long.dcm"), cut);
        std::filesystem::resize_file(cut, keep);
        EXPECT_FALSE(quordcmtk::ReadValues(cut, {{0x0028, 0x1050}}, values)) << keep;
        std::string value;
        EXPECT_FALSE(quordcmtk::ReadValue(cut, 0x0028, 0x1050, value)) << keep;
    }
}

}  // namespace
