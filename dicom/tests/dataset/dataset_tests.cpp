// The dataset reader: elements, lookups, the file tests and whole files against DCMTK's parse.
#include <Dicom/dcm_dataset.h>
#include <StdForms/std_recording_handler.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>

#include "dataset_support.h"
#include "fixtures.h"

using dstest::Bytes;
using dstest::WithMetaHeader;
namespace kt = kestrano::testing;

namespace {

// Reads bytes through the stream entry.
bool ReadBytes(DCM_DATASET& set, const std::string& bytes) {
    // fmemopen takes a non-const pointer, so the constness is cast away; mode "rb" keeps the bytes
    // unwritten. The stream ends exactly after bytes.size() bytes, which the damaged-file cases
    // need to meet the end in the middle of an element.
    FILE* f = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    if (f == nullptr) return false;
    // The stream is closed by this helper afterwards, so the FILE* overload must leave it open.
    // The result is kept in a variable so that the close happens on failure too.
    const bool ok = set.ReadFile(f);
    fclose(f);
    return ok;
}

// Looks through the top level only, never into sequence items, and returns the first match. The
// pointer belongs to the set and is valid only as long as the set keeps that element.
const DataElement* Find(const DCM_DATASET& set, uint16_t group, uint16_t element) {
    for (const auto& e : set.GetElements()) {
        if (e->GetNumGroupe() == group && e->GetNumElement() == element) return e.get();
    }
    return nullptr;
}

// Builds the string from pointer and length, so NUL bytes and padding inside the value survive. A
// missing element and an element without a value both give an empty string; tests that care about
// the difference check the result of Find first.
std::string ValueOf(const DataElement* e) {
    return e && e->GetValueData() ? std::string(e->GetValueData(), static_cast<size_t>(e->GetValueLength()))
                                  : std::string();
}

}  // namespace

// Pins the states a single element can be in: default-made, filled, and emptied again through each
// kind of unusable value.
TEST(DatasetElementTest, ConstructionValueAndCopies) {
    DataElement empty;
    EXPECT_EQ(empty.GetNumGroupe(), 0);
    EXPECT_EQ(empty.GetVR(), "OW");
    EXPECT_EQ(empty.GetValueLength(), 0);
    EXPECT_EQ(empty.GetValue(), nullptr);
    EXPECT_FALSE(empty.HasItems());

    // The VR is given with three letters to show that only the first two are kept.
    DataElement e(0x0010, 0x0010, "PNX", 8, 1, "DOE^JOHN", 8);
    EXPECT_EQ(e.GetVR(), "PN");
    EXPECT_EQ(e.GetVL(), 8);
    auto copy = e.GetValue();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::string(copy.get()), "DOE^JOHN");  // the spare byte ends the text

    // A negative length, a null pointer with a positive length, and a real pointer with length 0
    // must each leave the element without a value. The negative length is tried first, while
    // "DOE^JOHN" is still stored, so it also shows that the old value is dropped.
    e.SetValue("AB", -1);
    EXPECT_EQ(e.GetValueLength(), 0);
    EXPECT_EQ(e.GetValue(), nullptr);
    e.SetValue(nullptr, 4);
    EXPECT_EQ(e.GetValue(), nullptr);
    DataElement zero(0x0008, 0x0020, "DA", 0, 0, "x", 0);
    EXPECT_EQ(zero.GetValue(), nullptr);
}

// The tree holds tag (0008,1155) at three depths: "T" at the top, "A" in an item of the sequence,
// "B" in an item of the sequence nested in that item. Each value names its place, so the order of
// the results shows the order of the walk.
TEST(DatasetElementTest, LookupIsPreOrderAndMatchesAllSixteenBits) {
    DCM_DATASET set;
    // The length -1 is the undefined length 0xFFFFFFFF seen as a signed 32-bit number. The tree is
    // built from the inside out, since every Add takes over what it is given and the local
    // variable is empty afterwards.
    auto sequence = std::make_unique<DataElement>(0x0008, 0x1140, "SQ", -1, 0, nullptr, 0);
    DataElementItem item;
    item.push_back(std::make_unique<DataElement>(0x0008, 0x1155, "UI", 2, 0, "A", 2));
    auto nested = std::make_unique<DataElement>(0x0008, 0x1140, "SQ", -1, 0, nullptr, 0);
    DataElementItem nestedItem;
    nestedItem.push_back(std::make_unique<DataElement>(0x0008, 0x1155, "UI", 2, 0, "B", 2));
    nested->Add(std::move(nestedItem));
    item.push_back(std::move(nested));
    sequence->Add(std::move(item));
    // Length 2 covers the letter and the literal's own terminator, so the values can be compared
    // as C strings below.
    set.Add(std::make_unique<DataElement>(0x0008, 0x1155, "UI", 2, 0, "T", 2));
    set.Add(std::move(sequence));
    set.Add(std::make_unique<DataElement>(0xFFFE, 0x8001, "OB", 2, 0, "zz", 2));
    // A null element is ignored instead of stored, hence 3 elements and not 4; code that walks the
    // elements may then dereference each one.
    set.Add(nullptr);
    EXPECT_EQ(set.GetElements().size(), 3u);

    const auto top = set.GetValue(0x0008, 0x1155, false);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_STREQ(top[0].Value.get(), "T");
    // Pre-order: the top-level "T" was added before the sequence and comes first, then "A", then
    // "B" from one level further down. The search without descent above finds "T" alone.
    const auto deep = set.GetValue(0x0008, 0x1155, true);
    ASSERT_EQ(deep.size(), 3u);
    EXPECT_STREQ(deep[1].Value.get(), "A");
    EXPECT_STREQ(deep[2].Value.get(), "B");
    EXPECT_EQ(deep[2].VR, "UI");
    EXPECT_EQ(set.GetValue(0x0008, 0x1140, true).size(), 2u);  // the sequence before its nested one
    // The lookup takes signed 16-bit numbers, so 0xFFFE arrives as -2 and 0x8001 as -32767. The
    // match has to compare the sixteen bits; comparing a sign-extended number with an unsigned one
    // would find nothing.
    const auto high = set.GetValue(static_cast<int16_t>(0xFFFE), static_cast<int16_t>(0x8001), false);
    ASSERT_EQ(high.size(), 1u);
    EXPECT_EQ(high[0].Length, 2);
    EXPECT_TRUE(set.GetValue(0x0010, 0x0010, true).empty());
}

// Conversion of raw value bytes to an int, where the VR decides the width and sign and the flag
// decides the byte order.
TEST(DatasetValueTest, ValueToIntegerByVr) {
    struct Case {
        const char* vr;
        std::string bytes;
        bool little;
        int expected;
    };
    // The bytes 00 02 are 0x0200 = 512 in little endian and 2 in big endian; FF FF is -1 as SS but
    // 65535 as US. The AT value is taken as one 32-bit number, so 10 00 08 00 gives 0x00080010 =
    // 524304. Text such as DS is not parsed and gives 0. Strings with NUL bytes need the explicit
    // length, or they would end at the first one.
    const Case cases[] = {
        {"SL", std::string("\xFE\xFF\xFF\xFF", 4), true, -2},
        {"SL", std::string("\xFF\xFF\xFF\xFE", 4), false, -2},
        {"SS", std::string("\xFF\xFF", 2), true, -1},
        {"US", std::string("\xFF\xFF", 2), true, 65535},
        {"US", std::string("\x00\x02", 2), true, 512},
        {"US", std::string("\x00\x02", 2), false, 2},
        {"UL", std::string("\x10\x00\x00\x00", 4), true, 16},
        {"AT", std::string("\x10\x00\x08\x00", 4), true, 524304},
        {"DS", "12", true, 0},
        {"US", std::string(), true, 0},
        {"UL", std::string("\x01\x02", 2), true, 0},  // too short for its number
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            DCM_DATASET::ValueToInteger(c.vr, static_cast<int32_t>(c.bytes.size()), c.bytes.data(), c.little),
            c.expected)
            << c.vr << " " << c.bytes.size() << " bytes";
    }
}

// Each sample goes through the two format tests, the combined test and the opening function, which
// must agree with one another.
TEST(DatasetFileTest, DicomAndAcrNemaTests) {
    kt::TempDir dir;
    // A valid file with one data set element; the "nomagic" sample is derived from it, so the two
    // differ in a single byte.
    const std::string withMeta =
        WithMetaHeader("1.2.840.10008.1.2.1", Bytes().Explicit(0x0008, 0x0060, "CS", "CT").str());
    std::string noMagic = withMeta;
    // Offset 128 is the first letter of "DICM", right after the 128-byte preamble.
    noMagic[128] = 'X';
    const std::string acrLittle = Bytes()
                                      .Implicit(0x0008, 0x0000, std::string("\x0C\x00\x00\x00", 4))
                                      .Implicit(0x0008, 0x0001, std::string(4, '\0'))
                                      .Implicit(0x0008, 0x0010, "ACR-NEMA")
                                      .str();
    // The same three elements with tags and lengths in big endian. The value bytes are passed
    // through as given, so the number 12 has to be written by hand with its last byte holding
    // 0x0C.
    const std::string acrBig = Bytes(false)
                                   .Implicit(0x0008, 0x0000, std::string("\x00\x00\x00\x0C", 4))
                                   .Implicit(0x0008, 0x0001, std::string(4, '\0'))
                                   .Implicit(0x0008, 0x0010, "ACR-NEMA")
                                   .str();
    struct Case {
        const char* name;
        std::string bytes;
        bool dicom, acr;
    };
    // The "short" sample has 131 bytes, one less than the 132 that preamble and "DICM" take, so
    // the test has to cope with a read that comes up short.
    const Case cases[] = {
        {"withMeta", withMeta, true, false},  // zero preamble: equal element numbers fail the order test
        {"nomagic", noMagic, false, false},
        {"short", std::string(131, '\0'), false, false},
        {"acrlittle", acrLittle, false, true},
        {"acrbig", acrBig, false, true},
        {"text", "hello, this is not an image", false, false},
    };
    for (const Case& c : cases) {
        const std::string path = dstest::WriteBytes(dir.path() / c.name, c.bytes);
        FILE* f = fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        // All three tests run on one open stream without a rewind between them, so each must put
        // the position back. The ftell check covers the last step: a reader that follows has to
        // start at byte 0.
        EXPECT_EQ(DCM_DATASET::IsDicomFile(f), c.dicom) << c.name;
        EXPECT_EQ(DCM_DATASET::IsACRNemaFile(f), c.acr) << c.name;
        EXPECT_EQ(DCM_DATASET::CheckImageValidity(f), c.dicom || c.acr) << c.name;
        EXPECT_EQ(ftell(f), 0) << c.name;
        fclose(f);
        // A stream is handed out only for an accepted file, and it then belongs to the caller, who
        // closes it.
        FILE* checked = DCM_DATASET::OpenAndCheckFile(path.c_str());
        EXPECT_EQ(checked != nullptr, c.dicom || c.acr) << c.name;
        if (checked) fclose(checked);
    }
    EXPECT_EQ(DCM_DATASET::OpenAndCheckFile((dir.path() / "missing").c_str()), nullptr);
    EXPECT_FALSE(DCM_DATASET::CheckImageValidity(nullptr));
}

// Files written by DCMTK in each transfer syntax, sequences with defined and undefined lengths.
TEST(DatasetReadTest, GeneratedFilesEqualDcmtk) {
    // Each case writes the same content in another encoding, reads it back and compares the tree
    // with DCMTK's parse of the same file.
    kt::TempDir dir;
    struct Case {
        const char* name;
        E_TransferSyntax xfer;
        E_EncodingType encoding;
        bool withMeta;
        bool littleEndian;
    };
    // The two "acr" cases are written without preamble and meta information, so no transfer syntax
    // is named and the reader must work out the byte order from the elements themselves. Undefined
    // lengths make it find the end of sequences and items by their delimiters instead of by
    // counting bytes.
    const Case cases[] = {
        {"explicit_little", EXS_LittleEndianExplicit, EET_ExplicitLength, true, true},
        {"explicit_little_undefined", EXS_LittleEndianExplicit, EET_UndefinedLength, true, true},
        {"implicit_little", EXS_LittleEndianImplicit, EET_ExplicitLength, true, true},
        {"implicit_little_undefined", EXS_LittleEndianImplicit, EET_UndefinedLength, true, true},
        {"explicit_big", EXS_BigEndianExplicit, EET_ExplicitLength, true, false},
        {"explicit_big_undefined", EXS_BigEndianExplicit, EET_UndefinedLength, true, false},
        {"acr_little", EXS_LittleEndianImplicit, EET_UndefinedLength, false, true},
        {"acr_big", EXS_BigEndianImplicit, EET_ExplicitLength, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir.path() / c.name).string();
        DcmFileFormat file;
        dstest::FillRichDataSet(*file.getDataset());
        // Saving through the file object writes preamble and meta information; saving the data set
        // alone writes the bare elements.
        const OFCondition saved = c.withMeta ? file.saveFile(path.c_str(), c.xfer, c.encoding)
                                             : file.getDataset()->saveFile(path.c_str(), c.xfer, c.encoding);
        ASSERT_TRUE(saved.good()) << saved.text();

        DCM_DATASET set;
        // The dictionary must be set before reading, which fails without one. Implicit files carry
        // no VRs, so these come from it.
        set.setDictionary(&dstest::DcmtkDictionary());
        ASSERT_TRUE(set.ReadFile(path.c_str())) << set.GetLastError();
        EXPECT_EQ(set.IsLittleEndian(), c.littleEndian);
        // The comparison returns the differences as text; checking against an empty string prints
        // them when the test fails.
        EXPECT_EQ(dstest::CompareWithDcmtk(set, path), "");
        // The group that follows the meta information is read in the data set's byte order.
        EXPECT_NE(Find(set, 0x0008, 0x0005), nullptr);
        // The name has 11 one-byte characters, with 0xFC and 0xF6 for the umlauts, and is padded
        // with a space to the even length 12. The reader keeps both the raw bytes and the padding.
        EXPECT_EQ(ValueOf(Find(set, 0x0010, 0x0010)), "M\xFCller^J\xF6rg ");
        // Values stay in the file's byte order: 4 is stored as 04 00 or 00 04. Whoever converts a
        // number must therefore pass on the set's own byte order.
        EXPECT_EQ(DCM_DATASET::ValueToInteger("US", 2, Find(set, 0x0028, 0x0010)->GetValueData(),
                                              set.IsLittleEndian()),
                  4);
    }
}

TEST(DatasetReadTest, EncapsulatedPixelDataKeepsItsFragments) {
    kt::TempDir dir;
    const std::string path = (dir.path() / "jpeg.dcm").string();
    DcmFileFormat file;
    DcmDataset& ds = *file.getDataset();
    dstest::FillRichDataSet(ds);
    // DCMTK's insert does not replace an element with the same tag by default, so the native pixel
    // data has to go before the compressed one is inserted.
    ds.findAndDeleteElement(DCM_PixelData);
    // Ownership moves upwards: the sequence takes the pixel items, the pixel data takes the
    // sequence and the data set takes the pixel data. That is why nothing made with new is deleted
    // here.
    auto* fragments = new DcmPixelSequence(DCM_PixelSequenceTag);
    fragments->insert(new DcmPixelItem(DCM_PixelItemTag));  // empty offset table
    // The bytes only carry JPEG start and end markers and are no decodable image. This is enough
    // because they are stored and compared, not decompressed.
    const Uint8 first[] = {0xFF, 0xD8, 0xFF, 0xE0}, second[] = {1, 2, 3, 4, 0xFF, 0xD9};
    auto* item = new DcmPixelItem(DCM_PixelItemTag);
    item->putUint8Array(first, 4);
    fragments->insert(item);
    item = new DcmPixelItem(DCM_PixelItemTag);
    item->putUint8Array(second, 6);
    fragments->insert(item);
    auto* pixelData = new DcmPixelData(DCM_PixelData);
    // The representation is registered under the same transfer syntax that the file is saved with,
    // so DCMTK writes the fragments unchanged and needs no codec.
    pixelData->putOriginalRepresentation(EXS_JPEGProcess14SV1, nullptr, fragments);
    ds.insert(pixelData);
    ASSERT_TRUE(file.saveFile(path.c_str(), EXS_JPEGProcess14SV1).good());

    DCM_DATASET set;
    set.setDictionary(&dstest::DcmtkDictionary());
    ASSERT_TRUE(set.ReadFile(path.c_str())) << set.GetLastError();
    EXPECT_EQ(dstest::CompareWithDcmtk(set, path), "");
    // The pixel data is expected as the last top-level element, after everything the helper filled
    // in.
    const DataElement* pixels = set.GetElements().back().get();
    EXPECT_EQ(pixels->GetNumGroupe(), 0x7FE0);
    EXPECT_EQ(pixels->GetVL(), -1);
    // The offset table counts as an item although it is empty, so two fragments give 3 items. Each
    // fragment is an item with a single element holding its bytes; index 2 is the second fragment
    // with 6 bytes.
    ASSERT_EQ(pixels->GetItems().size(), 3u);
    EXPECT_EQ(pixels->GetItems()[2][0]->GetValueLength(), 6);
}

TEST(DatasetReadTest, PydicomSamplesEqualDcmtk) {
    // A missing sample package fails the test instead of skipping it, so a badly set up machine is
    // noticed.
    if (kt::PydicomFiles().empty()) GTEST_FAIL() << "python3-pydicom's sample files are not installed";
    const char* files[] = {
        "CT_small.dcm",
        "MR_small.dcm",
        "MR_small_implicit.dcm",
        "MR_small_bigendian.dcm",
        "ExplVR_BigEnd.dcm",
        "priv_SQ.dcm",
        "nested_priv_SQ.dcm",
        "UN_sequence.dcm",
        "rtstruct.dcm",
        "rtplan.dcm",
        "rtdose.dcm",
        "JPEG2000.dcm",
        "MR_small_RLE.dcm",
        "JPEG-lossy.dcm",
        "no_meta_group_length.dcm",
        "reportsi.dcm",
        "test-SR.dcm",
        "waveform_ecg.dcm",
        "liver_1frame.dcm",
        "SC_rgb_jpeg_dcmtk.dcm",
        "badVR.dcm",
        "MR_small_padded.dcm",
    };
    // Single files may be absent from an installation and are passed over. The count makes sure
    // that at least 11 of the 22 names were really compared, so the test cannot succeed by
    // skipping.
    int compared = 0;
    for (const char* name : files) {
        const std::string path = kt::PydicomFile(name);
        if (path.empty()) continue;
        SCOPED_TRACE(name);
        DCM_DATASET set;
        set.setDictionary(&dstest::DcmtkDictionary());
        ASSERT_TRUE(set.ReadFile(path.c_str())) << set.GetLastError();
        EXPECT_EQ(dstest::CompareWithDcmtk(set, path), "");
        ++compared;
    }
    EXPECT_GT(compared, 10);
}

// Refusal must come with the right reason, not just with a false result: an unsupported encoding,
// a value longer than the bytes left, or a file that fails the format test.
TEST(DatasetReadTest, PydicomFilesThatCannotBeReadAreRefusedCleanly) {
    if (kt::PydicomFiles().empty()) GTEST_FAIL() << "python3-pydicom's sample files are not installed";
    struct Case {
        const char* name;
        const char* error;  // part of the reason given
    };
    const Case cases[] = {
        {"image_dfl.dcm", "deflated"},
        {"MR_truncated.dcm", "remain"},
        {"rtplan_truncated.dcm", "remain"},
        {"meta_missing_tsyntax.dcm", "remain"},  // implicit VR, but the meta information does not say so
        {"ExplVR_LitEndNoMeta.dcm",
         "not a DICOM"},  // neither a file with a meta header nor implicit-VR ACR-NEMA
        {"no_meta.dcm", "not a DICOM"},
    };
    for (const Case& c : cases) {
        const std::string path = kt::PydicomFile(c.name);
        if (path.empty()) continue;
        SCOPED_TRACE(c.name);
        DCM_DATASET set;
        set.setDictionary(&dstest::DcmtkDictionary());
        EXPECT_FALSE(set.ReadFile(path.c_str()));
        // Only a fragment of the message is looked for, so its wording may change around that
        // word; the whole message is printed on a mismatch.
        EXPECT_NE(set.GetLastError().find(c.error), std::string::npos) << set.GetLastError();
    }
}

TEST(DatasetReadTest, TransferSyntaxChoosesTheDataSetSyntax) {
    struct Case {
        std::string uid;
        bool explicitVR;
        bool littleEndian;
    };
    // UIDs are padded to an even length, here with a NUL or a space, and either must be stripped
    // before the comparison: 17 characters plus one NUL make the 18 given. One UID is left at its
    // odd length without padding. The last two are neither implicit nor big endian and are read as
    // explicit little endian.
    const Case cases[] = {
        {std::string("1.2.840.10008.1.2\0", 18), false, true},
        {"1.2.840.10008.1.2 ", false, true},
        {std::string("1.2.840.10008.1.2.1\0", 20), true, true},
        {"1.2.840.10008.1.2.2", true, false},
        {"1.2.840.10008.1.2.4.50", true, true},
        {"1.2.840.10008.1.2.1.98", true, true},
    };
    auto dictionary = dstest::MakeDictionary({{0x0010, 0x0010, "PN", "PatientName"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uid);
        Bytes dataSet(c.littleEndian);
        if (c.explicitVR) {
            dataSet.Explicit(0x0010, 0x0010, "PN", "DOE^JOHN").Explicit(0x0011, 0x0010, "US", "\x01\x02");
        } else {
            dataSet.Implicit(0x0010, 0x0010, "DOE^JOHN").Implicit(0x0011, 0x0010, "\x01\x02");
        }
        // The header is made by hand with the transfer syntax as its single meta element. Without
        // a group length, the reader has to notice from the group number where the meta
        // information ends, and switch syntax there.
        std::string bytes = std::string(128, '\0') + "DICM";
        Bytes meta;
        meta.Explicit(0x0002, 0x0010, "UI", c.uid);
        bytes += meta.str() + dataSet.str();

        DCM_DATASET set;
        set.setDictionary(dictionary.get());
        ASSERT_TRUE(ReadBytes(set, bytes)) << set.GetLastError();
        EXPECT_EQ(set.IsLittleEndian(), c.littleEndian);
        // One meta element and two data set elements, so index 1 is the first element read in the
        // chosen syntax.
        ASSERT_EQ(set.GetElements().size(), 3u);
        const DataElement& name = *set.GetElements()[1];
        EXPECT_EQ(name.GetNumGroupe(), 0x0010);
        EXPECT_EQ(name.GetVR(), "PN");
        EXPECT_EQ(ValueOf(&name), "DOE^JOHN");
        EXPECT_EQ(set.GetElements()[2]->GetVR(), c.explicitVR ? "US" : "??");
    }
}

// Each case puts a damaged tail after one good element. The reader must report the failure and
// still keep everything it had completed.
TEST(DatasetReadTest, DamagedFilesFailWithoutLosingWhatWasRead) {
    auto dictionary = dstest::MakeDictionary({});
    const std::string good = Bytes().Explicit(0x0008, 0x0060, "CS", "CT").str();
    struct Case {
        const char* name;
        std::string dataSet;
        bool ok;
        size_t elements;  // data set elements kept
    };
    // The broken element itself is not kept, so the count stays at 1. The value past the end
    // claims 20 bytes where 3 follow; the huge one claims almost 2 GiB where 2 follow. The last
    // case is valid: 0x9000 is 36864 as an unsigned length but would be -28672 if read as a signed
    // 16-bit number.
    const Case cases[] = {
        {"clean end", good, true, 1},
        {"half a tag", good + "\x10", false, 1},
        {"tag without header", good + Bytes().Tag(0x0010, 0x0010).str(), false, 1},
        {"value past the end", good + Bytes().Tag(0x0010, 0x0010).Raw("PN").U16(20).Raw("DOE").str(), false,
         1},
        {"huge value", good + Bytes().ExplicitLongHeader(0x7FE0, 0x0010, "OW", 0x7FFFFFF0).Raw("ab").str(),
         false, 1},
        {"undefined length outside a sequence",
         good + Bytes().ExplicitLongHeader(0x0009, 0x0010, "OB", 0xFFFFFFFF).Raw("abcd").str(), false, 1},
        {"two-byte length 0x9000",
         good + Bytes().Tag(0x0011, 0x0010).Raw("LO").U16(0x9000).Raw(std::string(0x9000, 'x')).str(), true,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DCM_DATASET set;
        set.setDictionary(dictionary.get());
        EXPECT_EQ(ReadBytes(set, WithMetaHeader("1.2.840.10008.1.2.1", c.dataSet)), c.ok)
            << set.GetLastError();
        // The meta elements count as well, so a failing case must end with 1 + 3 = 4 elements.
        EXPECT_EQ(set.GetElements().size(), c.elements + 3);  // (0002,0000), (0002,0001), (0002,0010)
        if (!c.ok) {
            EXPECT_FALSE(set.GetLastError().empty());
        }
    }
}

TEST(DatasetReadTest, ReadingNeedsADictionaryAndAppendsFiles) {
    kt::TempDir dir;
    const std::string path = dstest::WriteBytes(
        dir.path() / "a.dcm",
        WithMetaHeader("1.2.840.10008.1.2.1", Bytes().Explicit(0x0008, 0x0060, "CS", "CT").str()));
    DCM_DATASET set;
    // Without a dictionary nothing is read at all, not even the meta information, although this
    // explicit VR file names its VRs itself.
    EXPECT_FALSE(set.ReadFile(path.c_str()));
    EXPECT_TRUE(set.GetElements().empty());
    auto dictionary = dstest::MakeDictionary({});
    set.setDictionary(dictionary.get());
    EXPECT_FALSE(set.ReadFile((dir.path() / "missing.dcm").c_str()));
    // Reading does not clear the set: the second read adds the same elements again, hence two
    // values for the modality. A caller who wants one file per set needs a fresh set. The failed
    // open just before leaves the set usable.
    ASSERT_TRUE(set.ReadFile(path.c_str()));
    ASSERT_TRUE(set.ReadFile(path.c_str()));
    EXPECT_EQ(set.GetValue(0x0008, 0x0060, false).size(), 2u);
}

TEST(DatasetReadTest, DicmDecidesBeforeTheAcrNemaTest) {
    // A preamble that looks like three implicit-VR elements, followed by "DICM".
    std::string preamble = Bytes()
                               .Implicit(0x0008, 0x0000, std::string("\x0C\x00\x00\x00", 4))
                               .Implicit(0x0008, 0x0001, std::string(4, '\0'))
                               .Implicit(0x0008, 0x0010, "ACR-NEMA")
                               .str();
    // The three elements take 12 + 12 + 16 = 40 bytes; zeros fill the rest of the 128.
    preamble.resize(128, '\0');
    std::string bytes =
        WithMetaHeader("1.2.840.10008.1.2.1", Bytes().Explicit(0x0008, 0x0060, "CS", "MR").str());
    // Exactly 128 bytes are exchanged for 128, so "DICM" stays at its offset.
    bytes.replace(0, 128, preamble);
    auto dictionary = dstest::MakeDictionary({});
    DCM_DATASET set;
    set.setDictionary(dictionary.get());
    ASSERT_TRUE(ReadBytes(set, bytes)) << set.GetLastError();
    // A first element of group 0002 proves that the file was read with its meta information; taken
    // as ACR-NEMA it would have begun with group 0008.
    EXPECT_EQ(set.GetElements().front()->GetNumGroupe(), 0x0002);
    EXPECT_EQ(ValueOf(Find(set, 0x0008, 0x0060)), "MR");
}

TEST(DatasetReadTest, ReadingShowsNoMessage) {
    // The recorder must exist before the read, so that a message shown during it would be
    // collected.
    StdRecordingDialogHandler recorder;
    auto dictionary = dstest::MakeDictionary({});
    DCM_DATASET set;
    set.setDictionary(dictionary.get());
    // The UT element has an undefined length without being a sequence, which makes the read fail.
    // The failure may only appear in the return value and the last error, not as a dialog.
    const std::string bytes =
        WithMetaHeader("1.2.840.10008.1.2.1", Bytes()
                                                  .Explicit(0x0008, 0x0000, "UL", Bytes().U32(12).str())
                                                  .ExplicitLongHeader(0x0008, 0x0010, "UT", 0xFFFFFFFF)
                                                  .str());
    EXPECT_FALSE(ReadBytes(set, bytes));
    EXPECT_TRUE(recorder.messages.empty());
}

// The header must equal the whole read cut off at the image's pixel data, in each byte order and
// VR form.
TEST(DatasetReadTest, HeaderReadStopsBeforeTheTopLevelPixelData) {
    kt::TempDir dir;
    // An icon image (pixel data inside a sequence) before the image's own pixel data, and padding
    // after it.
    DcmFileFormat file;
    DcmDataset* data = file.getDataset();
    data->putAndInsertString(DCM_Modality, "CT");
    DcmItem* icon = nullptr;
    // DCMTK creates the sequence and its first item here; the item belongs to the data set, so it
    // is filled through the pointer and not deleted.
    ASSERT_TRUE(data->findOrCreateSequenceItem(DCM_IconImageSequence, icon).good());
    const Uint8 iconPixels[4] = {1, 2, 3, 4};
    icon->putAndInsertUint8Array(DCM_PixelData, iconPixels, 4);
    data->putAndInsertUint16(DCM_Rows, 2);
    const Uint16 pixels[4] = {10, 20, 30, 40};
    data->putAndInsertUint16Array(DCM_PixelData, pixels, 4);
    data->putAndInsertUint8Array(DCM_DataSetTrailingPadding, iconPixels, 4);
    struct Case {
        const char* name;
        E_TransferSyntax xfer;
    } cases[] = {{"explicit_little", EXS_LittleEndianExplicit},
                 {"implicit_little", EXS_LittleEndianImplicit},
                 {"explicit_big", EXS_BigEndianExplicit}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir.path() / c.name).string();
        ASSERT_TRUE(file.saveFile(path.c_str(), c.xfer).good());
        DCM_DATASET whole, header;
        whole.setDictionary(&dstest::DcmtkDictionary());
        header.setDictionary(&dstest::DcmtkDictionary());
        ASSERT_TRUE(whole.ReadFile(path.c_str())) << whole.GetLastError();
        ASSERT_TRUE(header.ReadHeader(path.c_str())) << header.GetLastError();
        // Makes sure that the full read went on past the pixel data; otherwise the header's
        // shorter list would prove nothing.
        ASSERT_NE(Find(whole, 0xFFFC, 0xFFFC), nullptr);
        const auto& all = whole.GetElements();
        // Finds the index of the top-level pixel data, which is also the number of elements before
        // it. The header must hold exactly that many, so neither the pixel data nor the padding
        // after it may appear.
        size_t pixelData = 0;
        while (pixelData < all.size() &&
               !(all[pixelData]->GetNumGroupe() == 0x7FE0 && all[pixelData]->GetNumElement() == 0x0010))
            ++pixelData;
        ASSERT_EQ(header.GetElements().size(), pixelData);
        for (size_t i = 0; i < pixelData; ++i) {
            const DataElement& a = *all[i];
            const DataElement& b = *header.GetElements()[i];
            EXPECT_EQ(a.GetNumGroupe(), b.GetNumGroupe());
            EXPECT_EQ(a.GetNumElement(), b.GetNumElement());
            EXPECT_EQ(a.GetVR(), b.GetVR());
            EXPECT_EQ(ValueOf(&a), ValueOf(&b));
            // For sequences only the number of items is compared, not their contents.
            EXPECT_EQ(a.GetItems().size(), b.GetItems().size());
        }
        // The icon's pixel data has the same tag as the image's, so a stop that ignored the
        // nesting depth would end the header inside this sequence.
        EXPECT_TRUE(Find(header, 0x0088, 0x0200)->HasItems());  // the icon's own pixel data is read
        EXPECT_EQ(header.IsLittleEndian(), whole.IsLittleEndian());
    }
    // A file without pixel data reads whole.
    DcmFileFormat plain;
    // With no pixel data to stop at, the header read has to run to the end of the file and still
    // report success.
    plain.getDataset()->putAndInsertString(DCM_Modality, "RTSTRUCT");
    const std::string path = (dir.path() / "plain").string();
    ASSERT_TRUE(plain.saveFile(path.c_str(), EXS_LittleEndianExplicit).good());
    DCM_DATASET whole, header;
    whole.setDictionary(&dstest::DcmtkDictionary());
    header.setDictionary(&dstest::DcmtkDictionary());
    ASSERT_TRUE(whole.ReadFile(path.c_str()));
    ASSERT_TRUE(header.ReadHeader(path.c_str()));
    EXPECT_EQ(header.GetElements().size(), whole.GetElements().size());
}

// Opening a pipe for reading normally blocks until someone writes to it, so the file type has to
// be checked without such an open. A directory and a device are refused by the same rule.
TEST(DatasetReadTest, WhatIsNotARegularFileIsRefusedAtOnce) {
    kt::TempDir dir;
    const std::string fifo = dir.File("pipe.dcm");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A small dictionary: nothing but the refusal is timed.
    const std::unique_ptr<DCM_DICTIONARY> dictionary =
        dstest::MakeDictionary({{0x0008, 0x0060, "CS", "Modality"}});
    struct Case {
        std::string path;
    } cases[] = {{fifo}, {dir.path().string()}, {"/dev/null"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The calls run on a thread of their own so that the wait for them can be limited. The
        // future of std::async waits for its task when destroyed, so a blocked thread must be
        // released before the loop goes on.
        auto answers = std::async(std::launch::async, [&] {
            DCM_DATASET whole, header;
            whole.setDictionary(dictionary.get());
            header.setDictionary(dictionary.get());
            FILE* opened = DCM_DATASET::OpenAndCheckFile(c.path.c_str());
            if (opened != nullptr) fclose(opened);
            // The answer is true only if all three entries refuse the path. ReadHeader is not
            // tried once ReadFile has succeeded, since the answer is false by then.
            return !whole.ReadFile(c.path.c_str()) && !header.ReadHeader(c.path.c_str()) && opened == nullptr;
        });
        // Far longer than a refusal takes on a busy machine: only a reader waiting on the pipe
        // is still there.
        if (answers.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Blocked on the pipe: writers that come and go let each open return, so the test ends.
            while (answers.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
                // A non-blocking open for writing fails while no reader has the pipe open, so the
                // test itself cannot hang here. When it succeeds, the reader's open returns, and
                // the close gives it an end of file. Up to three opens can block one after
                // another, hence the loop.
                const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                if (writer >= 0) ::close(writer);
            }
            ADD_FAILURE() << "the reader waited on " << c.path;
            continue;
        }
        EXPECT_TRUE(answers.get());
    }
}
