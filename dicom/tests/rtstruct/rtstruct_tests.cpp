// The RT element and sequence readers, the RT Structure Set reader and the contours drawn onto
// their images: pydicom's rtstruct.dcm and structure sets written by DCMTK (the oracle for the
// contour values) in the three uncompressed transfer syntaxes.
#include <Dicom/dcm_rtstruct.h>
#include <Dicom/dcm_struct.h>
#include <QuorDcmtk/quordcmtk.h>
#include <StdForms/std_recording_handler.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "deflated_files.h"
#include "fixtures.h"
#include "in_child.h"
#include "rt_slices.h"

using namespace kestrano::testing;

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's release of the freed blocks it keeps (its header is not shipped with GCC).
extern "C" void __sanitizer_purge_allocator();
#endif

namespace {

// ---------------------------------------------------------------------------------------------------
// Byte builders (explicit VR little endian)

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
    Put16(b, static_cast<uint16_t>(v));
    Put16(b, static_cast<uint16_t>(v >> 16));
}
Bytes Element(uint16_t g, uint16_t e, const char* vr, const std::string& value) {
    Bytes b;
    Put16(b, g), Put16(b, e);
    b.push_back(static_cast<uint8_t>(vr[0])), b.push_back(static_cast<uint8_t>(vr[1]));
    Put16(b, static_cast<uint16_t>(value.size()));
    b.insert(b.end(), value.begin(), value.end());
    return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes Delimiter(uint16_t e, uint32_t length = 0) {
    Bytes b;
    Put16(b, 0xFFFE), Put16(b, e), Put32(b, length);
    return b;
}
// An item of undefined length closed by its delimitation, or of defined length.
Bytes Item(const Bytes& content, bool undefined = true) {
    Bytes b = Delimiter(0xE000, undefined ? 0xFFFFFFFFu : static_cast<uint32_t>(content.size()));
    b.insert(b.end(), content.begin(), content.end());
    if (undefined) b = Cat({b, Delimiter(0xE00D)});
    return b;
}
// What follows the VR "SQ": 2 reserved bytes, the length, the items (and the final delimitation).
Bytes SequenceBody(const Bytes& items, bool undefined = true) {
    Bytes b{0, 0};
    Put32(b, undefined ? 0xFFFFFFFFu : static_cast<uint32_t>(items.size()));
    b.insert(b.end(), items.begin(), items.end());
    if (undefined) b = Cat({b, Delimiter(0xE0DD)});
    return b;
}

std::string Data(DCM_SEQUENCE& s, short g, short e, int index) {
    const char* v = s.GetData(g, e, index, false);
    return v != nullptr ? v : "<null>";
}

// ---------------------------------------------------------------------------------------------------
// Element reader

TEST(RtElementReader, LengthFormsAndTags) {
    struct Case {
        const char* what;
        Bytes bytes;
        short form;
        size_t valueLength;
        int bytesRead;
    };
    Bytes form2Max(2 + 65535, 'x');  // length FFFF, then the value
    form2Max[0] = form2Max[1] = 0xFF;
    const Case cases[] = {
        {"length 0", {0, 0}, 2, 0, 2},
        {"2-byte length FFFF", form2Max, 2, 65535, 2 + 65535},
        {"implicit length 3", {3, 0, 0, 0, 'a', 'b', 'c'}, 1, 3, 7},
        {"long form", {0, 0, 2, 0, 0, 0, 'o', 'k'}, 4, 2, 8},
    };
    for (const Case& c : cases) {
        TDicomParser parser(c.bytes.data(), c.bytes.size());
        parser.current.group = 0x3006, parser.current.element = 0x0050;  // a value the model reads
        TDicomVrElt value(parser, c.form);
        ASSERT_TRUE(value.ok) << c.what;
        ASSERT_NE(value.GetData(), nullptr) << c.what;  // length 0: an empty text, not null
        EXPECT_EQ(std::strlen(value.GetData()), c.valueLength) << c.what;
        EXPECT_EQ(value.bytesRead, c.bytesRead) << c.what;
        EXPECT_EQ(parser.Left(), 0u) << c.what;
    }
    // Lengths beyond the bytes left, and the undefined length of a value, are refused unread.
    for (const Bytes& bad : {Bytes{9, 0, 'a'}, Bytes{0, 0, 0xFF, 0xFF, 0xFF, 0xFF}}) {
        TDicomParser parser(bad.data(), bad.size());
        TDicomVrElt value(parser, bad.size() == 3 ? 2 : 4);
        EXPECT_FALSE(value.ok);
        EXPECT_EQ(value.GetData(), nullptr);
    }

    const Bytes tags = Cat({Delimiter(0xE0DD, 0), {0xFE, 0xFF, 0x10, 0x00}, {0x00, 0x08, 0x00, 0x10}});
    TDicomParser parser(tags.data(), tags.size());
    TDicomTag tag;
    EXPECT_TRUE(tag.ReadGrpAndElt(parser));
    EXPECT_EQ(tag.kind, 3);
    EXPECT_EQ(tag.bytesRead, 8);
    EXPECT_FALSE(tag.ReadGrpAndElt(parser));  // FFFE,0010: an ordinary tag
    EXPECT_EQ(tag.kind, 0);
    EXPECT_EQ(tag.bytesRead, 4);
    parser.context.Set_BEF_Activated();
    tag.ReadGrpAndElt(parser);
    EXPECT_EQ(tag.group, 0x0008);
    EXPECT_EQ(tag.element, 0x0010);
    EXPECT_EQ(tag.ReadGrpAndElt(parser), false);  // end of the bytes
    EXPECT_EQ(tag.kind, -1);
}

// ---------------------------------------------------------------------------------------------------
// Sequence reader

TEST(RtSequenceReader, Tables) {
    const Bytes a1 = Element(0x0008, 0x0001, "LO", "a1"), b1 = Element(0x0008, 0x0002, "LO", "b1");
    const Bytes a2 = Element(0x0008, 0x0001, "LO", "a2"), c2 = Element(0x0008, 0x0003, "LO", "c2");
    const Bytes a3 = Element(0x0008, 0x0001, "LO", "a3"), c3 = Element(0x0008, 0x0003, "LO", "c3");
    struct Case {
        const char* what;
        Bytes body;
        bool ok;
        int items;
        std::vector<std::pair<int, std::string>> c;  // (index, value) of (0008,0003)
        std::string b1;                              // (0008,0002) at index 1
        size_t left;                                 // bytes after the sequence
    };
    const Bytes tail = Element(0x0010, 0x0010, "PN", "next");
    const Case cases[] = {
        {"placeholders keep item indexes",
         Cat({SequenceBody(Cat({Item(Cat({a1, b1})), Item(Cat({a2, c2})), Item(Cat({a3, c3}))})), tail}),
         true,
         3,
         {{0, ""}, {1, "c2"}, {2, "c3"}},
         "<null>",
         tail.size()},
        {"defined lengths end without delimiters",
         Cat({SequenceBody(Cat({Item(Cat({a1, b1}), false), Item(Cat({a2, c2}), false)}), false), tail}),
         true,
         2,
         {{0, ""}, {1, "c2"}},
         "<null>",
         tail.size()},
        {"empty, defined length 0", Cat({SequenceBody({}, false), tail}), true, 0, {}, "<null>", tail.size()},
        {"empty, undefined length", Cat({SequenceBody({}, true), tail}), true, 0, {}, "<null>", tail.size()},
        {"delimitation inside an item",
         Cat({Bytes{0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, Delimiter(0xE000, 0xFFFFFFFFu), a1, Delimiter(0xE0DD)}),
         false,
         1,
         {},
         "<null>",
         0},
        {"no item", Cat({Bytes{0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, a1}), false, 0, {}, "<null>", 0},
        {"truncated",
         Cat({Bytes{0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, Delimiter(0xE000, 0xFFFFFFFFu), b1}),
         false,
         1,
         {},
         "<null>",
         0},
    };
    for (const Case& c : cases) {
        TDicomParser parser(c.body.data(), c.body.size());
        DCM_SEQUENCE sequence;
        EXPECT_EQ(sequence.ReadSequence(parser), c.ok) << c.what;
        EXPECT_EQ(sequence.GetItemCount(), c.ok ? c.items : sequence.GetItemCount()) << c.what;
        if (c.ok) {
            EXPECT_EQ(parser.Left(), c.left) << c.what;
        }
        for (const auto& [index, value] : c.c)
            EXPECT_EQ(Data(sequence, 0x0008, 0x0003, index), value == "" ? "<null>" : value) << c.what;
        if (c.ok && c.items > 0) {
            EXPECT_EQ(Data(sequence, 0x0008, 0x0002, 1), c.b1) << c.what;
        }
        if (!c.ok && c.items == 1) {
            EXPECT_EQ(sequence.GetCount(), 1) << c.what << ": columns read stay";
        }
    }
}

TEST(RtSequenceReader, RecursiveLookupSeesFirstItems) {
    const Bytes inner = Cat({
        Element(0x3006, 0x0016, "SQ", ""),
    });
    (void)inner;
    // (3006,0010) item 1 { (3006,0014) SQ { item {(0020,000E) "s1"}, item {(0020,000E) "s2", (0008,1155) "x"}
    // } }
    Bytes nestedSq{0x06, 0x30, 0x14, 0x00, 'S', 'Q'};
    const Bytes body14 = SequenceBody(
        Cat({Item(Element(0x0020, 0x000E, "UI", "s1")),
             Item(Cat({Element(0x0020, 0x000E, "UI", "s2"), Element(0x0008, 0x1155, "UI", "x")}))}));
    nestedSq.insert(nestedSq.end(), body14.begin(), body14.end());
    const Bytes body = SequenceBody(Item(nestedSq));
    TDicomParser parser(body.data(), body.size());
    DCM_SEQUENCE outer;
    ASSERT_TRUE(outer.ReadSequence(parser));
    DCM_SEQUENCE* nested = outer.GetSousSequence(0x3006, 0x0014, false);
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(nested->GetItemCount(), 2);
    EXPECT_STREQ(outer.GetData(0x0020, 0x000E, true), "s1");
    EXPECT_EQ(outer.GetData(0x0008, 0x1155, true), nullptr);        // only in the second item
    EXPECT_EQ(nested->GetData(0x0008, 0x1155, 0, false), nullptr);  // a placeholder keeps item 1's place
    EXPECT_STREQ(nested->GetData(0x0008, 0x1155, 1, false), "x");
}

// Items {A, C}, {B, C}, {A, B, C}: B is first met in item 2, out of place, and comes back in item 3
// after A. Every value the items hold is found at its item's index, B a value or a sequence.
TEST(RtSequenceReader, TagsMetOutOfPlaceKeepOneColumn) {
    const uint16_t g = 0x0008, a = 0x0001, b = 0x0002, c = 0x0003;
    auto nested = [&](const std::string& value) {
        Bytes sq{0x08, 0x00, 0x02, 0x00, 'S', 'Q'};
        const Bytes body = SequenceBody(Item(Element(0x0020, 0x000E, "UI", value)));
        sq.insert(sq.end(), body.begin(), body.end());
        return sq;
    };
    for (const bool bIsSequence : {false, true}) {
        auto B = [&](const std::string& v) { return bIsSequence ? nested(v) : Element(g, b, "LO", v); };
        const Bytes body =
            SequenceBody(Cat({Item(Cat({Element(g, a, "LO", "a1"), Element(g, c, "LO", "c1")})),
                              Item(Cat({B("b2"), Element(g, c, "LO", "c2")})),
                              Item(Cat({Element(g, a, "LO", "a3"), B("b3"), Element(g, c, "LO", "c3")}))}));
        TDicomParser parser(body.data(), body.size());
        DCM_SEQUENCE sequence;
        ASSERT_TRUE(sequence.ReadSequence(parser));
        EXPECT_EQ(sequence.GetCount(), 3) << "one column per tag";
        EXPECT_EQ(sequence.GetItemCount(), 3);
        auto bAt = [&](int index) -> std::string {
            if (!bIsSequence) return Data(sequence, g, b, index);
            DCM_SEQUENCE* inner = sequence.GetSousSequence(g, b, index, false);
            const char* v = inner != nullptr ? inner->GetData(0x0020, 0x000E, false) : nullptr;
            return v != nullptr ? v : "<null>";
        };
        const std::vector<std::string> as = {"a1", "<null>", "a3"}, bs = {"<null>", "b2", "b3"},
                                       cs = {"c1", "c2", "c3"};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(Data(sequence, g, a, i), as[i]) << i;
            EXPECT_EQ(bAt(i), bs[i]) << i << (bIsSequence ? " (sequence)" : "");
            EXPECT_EQ(Data(sequence, g, c, i), cs[i]) << i;
            ASSERT_NE(sequence.GetDicomElt(g, b, i, false), nullptr) << i;  // a placeholder in item 1
            EXPECT_EQ(sequence.GetDicomElt(g, b, i, false)->GetVrType(), i == 0 ? -1 : bIsSequence ? -1 : 2);
        }
        EXPECT_EQ(sequence.GetSousSequence(g, b, 1, false) != nullptr, bIsSequence);
    }
}

// A sequence written without a VR, whose length's first 2 bytes were taken for one.
TEST(RtElementReader, SequenceWithoutVr) {
    const Bytes next = Element(0x0010, 0x0010, "PN", "x");
    for (const bool undefined : {true, false}) {
        const Bytes items = Item(Element(0x3006, 0x0022, "IS", "7 "), undefined);
        Bytes bytes;
        Put32(bytes, undefined ? 0xFFFFFFFFu : static_cast<uint32_t>(items.size()));
        bytes = Cat({bytes, items, undefined ? Delimiter(0xE0DD) : Bytes{}, next});
        TDicomParser parser(bytes.data(), bytes.size());
        ASSERT_TRUE(parser.Skip(2));  // the 2 bytes read as a VR
        const std::unique_ptr<TDicomElt> read = TDicomElt::ReadDataErrorRTCoding(parser, 0, 0);
        ASSERT_NE(read, nullptr) << undefined;
        ASSERT_NE(read->GetSq(), nullptr) << undefined;
        EXPECT_STREQ(read->GetSq()->GetData(0x3006, 0x0022, 0, false), "7 ");
        EXPECT_EQ(static_cast<size_t>(read->bytesRead), bytes.size() - next.size()) << undefined;
        EXPECT_EQ(parser.Left(), next.size()) << undefined;
    }
    const Bytes truncated{0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0xE0};
    TDicomParser parser(truncated.data(), truncated.size());
    ASSERT_TRUE(parser.Skip(2));
    EXPECT_EQ(TDicomElt::ReadDataErrorRTCoding(parser, 0, 0), nullptr);
}

// An element of the long explicit form: 2 reserved bytes, then a 32-bit length.
Bytes LongElement(uint16_t g, uint16_t e, const char* vr, const Bytes& value, bool undefined = false) {
    Bytes b;
    Put16(b, g), Put16(b, e);
    b.push_back(static_cast<uint8_t>(vr[0])), b.push_back(static_cast<uint8_t>(vr[1]));
    Put16(b, 0);
    Put32(b, undefined ? 0xFFFFFFFFu : static_cast<uint32_t>(value.size()));
    b.insert(b.end(), value.begin(), value.end());
    return b;
}
Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}
// An element in implicit VR little endian.
Bytes ImplicitElement(uint16_t g, uint16_t e, const std::string& value) {
    Bytes b;
    Put16(b, g), Put16(b, e), Put32(b, static_cast<uint32_t>(value.size()));
    b.insert(b.end(), value.begin(), value.end());
    return b;
}

// ---------------------------------------------------------------------------------------------------
// pydicom's rtstruct.dcm

TEST(RtStructReader, PydicomRtstruct) {
    const std::string path = PydicomFile("rtstruct.dcm");
    if (path.empty()) GTEST_FAIL() << "rtstruct.dcm not installed";
    StdRecordingDialogHandler dialogs;
    auto image = std::make_unique<DCM_STRUCT>(path.c_str(), true, true);
    ASSERT_TRUE(image->IsOk());
    DCM_HEADER header{};
    DCM_RTSTRUCT rt(path.c_str(), &header);
    ASSERT_NE(rt.GetRootSequence(), nullptr);
    DCM_SEQUENCE* rois = rt.GetRootSequence()->GetSousSequence(0x3006, 0x0020, false);
    ASSERT_NE(rois, nullptr);
    EXPECT_EQ(rois->GetItemCount(), 3);
    // The pad space is not part of the label.
    EXPECT_EQ(rt.GetStructureSetLabel(), "sep30");
    ASSERT_FALSE(dialogs.messages.empty());
    // The reader's own words, about the file named.
    EXPECT_EQ(dialogs.messages.back().text, "\"" + path + "\": Echec : lecture séquence 3006 0016");
    EXPECT_EQ(dialogs.messages.back().caption, "Information");
    // The summary still counts every ROI.
    EXPECT_EQ(header.rt.nbOfRois, 3);
    EXPECT_TRUE(header.rt.bitField & 0x2);
}

// ---------------------------------------------------------------------------------------------------
// DCMTK-written structure sets

constexpr int kSlices = 5;

struct Series {
    std::string seriesUid;
    std::vector<std::string> sops;
    std::string otherSop;  // an image of another series in the same folder
};

std::string Uid() {
    return NewFixtureUid();
}

Series WriteSlices(const TempDir& dir, Syntax syntax, int rows = 16) {
    Series s;
    s.seriesUid = Uid();
    for (int i = 0; i <= kSlices; ++i) {
        DicomFixture f = CtFixture();
        f.rows = rows, f.columns = 16;
        f.syntax = syntax;
        const std::string sop = Uid();
        const bool other = i == kSlices;
        f.values.push_back({"0008,0018", sop});
        f.values.push_back({"0020,000E", other ? Uid() : s.seriesUid});
        f.values.push_back({"0028,0030", "0.8\\0.7"});
        f.values.push_back({"0018,0050", "2.5"});
        f.values.push_back({"0020,0037", "1\\0\\0\\0\\1\\0"});
        f.values.push_back({"0020,0032", "-10.5\\-20.25\\" + std::to_string(i * kThickness)});
        WriteDicom(dir.File("CT" + std::to_string(i) + ".dcm"), f);
        (other ? s.otherSop : s.sops.emplace_back()) = sop;
    }
    return s;
}

std::string Points(int count, double z, double cx, double cy, double r) {
    std::string text;
    for (int k = 0; k < count; ++k) {
        const double a = 2 * M_PI * k / count;
        char buf[96];
        std::snprintf(buf, sizeof buf, "%s%.4f\\%.4f\\%.4f", k ? "\\" : "", cx + r * std::cos(a),
                      cy + r * std::sin(a), z);
        text += buf;
    }
    return text;
}

struct Roi {
    int number;
    std::string name;
    std::string colour;
    // (slice index, point count); slice -1 names the image of the other series, -2 no image at all
    std::vector<std::pair<int, int>> contours;
};

const std::vector<Roi>& Rois() {
    static const std::vector<Roi> rois = {
        {3, "Big", "0\\0\\255", {{3, 3000}}},
        {1, "Liver", "255\\0\\0", {{0, 12}, {1, 7}}},
        {2, "Spine", "300\\x\\0", {{-1, 5}, {2, 4}}},
        {4, "Iso", "0\\255\\0", {{-2, 1}}},  // a POINT without Contour Image Sequence
    };
    return rois;
}

// itemLengths -1: items as the sequences; 0 / 1: items (and all below) of defined / undefined length.
void WriteStructureSet(const std::string& path, const Series& s, Syntax syntax, bool undefinedLengths,
                       int itemLengths = -1) {
    RtStructFixtureSet set;
    set.seriesInstanceUid = s.seriesUid;
    set.imageSopInstanceUids = s.sops;
    set.syntax = syntax;
    set.undefinedLengths = undefinedLengths;
    set.undefinedItemLengths = itemLengths;
    set.contourOrder = {1, 2, 3, 4};  // another order than the ROI items
    for (const Roi& roi : Rois()) {
        RtRoiFixture r{roi.number, roi.name, roi.colour, {}};
        for (const auto& [slice, count] : roi.contours) {
            const double z = (slice < 0 ? 0 : slice) * kThickness;
            r.contours.push_back({slice == -2 ? ""
                                  : slice < 0 ? s.otherSop
                                              : s.sops[static_cast<size_t>(slice)],
                                  count, Points(count, z, -3.3 + slice, 1.7, 2.0 + roi.number)});
        }
        set.rois.push_back(r);
    }
    WriteRtStruct(path, set);
}

// The contour points of the file as DCMTK reads them, per ROI number and contour.
std::map<int, std::vector<std::vector<double>>> DcmtkContours(const std::string& path) {
    std::map<int, std::vector<std::vector<double>>> out;
    DcmFileFormat file;
    EXPECT_TRUE(file.loadFile(path.c_str()).good());
    DcmDataset& d = *file.getDataset();
    DcmItem* item = nullptr;
    for (int k = 0; d.findAndGetSequenceItem(DCM_ROIContourSequence, item, k).good(); ++k) {
        Sint32 number = 0;
        item->findAndGetSint32(DCM_ReferencedROINumber, number);
        DcmItem* contour = nullptr;
        for (int c = 0; item->findAndGetSequenceItem(DCM_ContourSequence, contour, c).good(); ++c) {
            std::vector<double> values;
            Float64 v;
            for (unsigned long i = 0; contour->findAndGetFloat64(DCM_ContourData, v, i).good(); ++i)
                values.push_back(v);
            out[number].push_back(values);
        }
    }
    return out;
}

TEST(RtStructOutlines, ContoursLandOnTheirSlices) {
    struct Case {
        const char* what;
        Syntax syntax;
        bool undefinedLengths;
        int itemLengths;  // -1: as the sequences
        bool deflated = false;
    };
    // Every mix of defined and undefined sequence and item lengths reads the same tree; so does a
    // deflated set, which the parse reads inflated.
    const Case cases[] = {
        {"deflated", Syntax::kExplicitLittle, true, -1, true},
        {"explicit little", Syntax::kExplicitLittle, true, -1},
        {"implicit little", Syntax::kImplicitLittle, false, -1},
        {"explicit big", Syntax::kExplicitBig, true, -1},
        {"defined sequences, defined items", Syntax::kExplicitLittle, false, 0},
        {"defined sequences, undefined items", Syntax::kExplicitLittle, false, 1},
        {"undefined sequences, defined items", Syntax::kExplicitLittle, true, 0},
        {"undefined sequences, undefined items", Syntax::kExplicitLittle, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const Series series = WriteSlices(dir, c.syntax);
        const std::string path = dir.File("RS.dcm");
        WriteStructureSet(path, series, c.syntax, c.undefinedLengths, c.itemLengths);
        if (c.deflated) {
            DcmFileFormat plain;
            ASSERT_TRUE(plain.loadFile(path.c_str()).good());
            ASSERT_TRUE(
                plain.saveFile(dir.File("RS.deflated").c_str(), EXS_DeflatedLittleEndianExplicit).good());
            std::filesystem::rename(dir.File("RS.deflated"), path);
        }
        StdRecordingDialogHandler dialogs;
        auto rtImage = std::make_unique<DCM_STRUCT>(path.c_str(), true, true);
        ASSERT_TRUE(rtImage->IsOk());
        ASSERT_TRUE(rtImage->isDicomRT());
        DCM_RTSTRUCT* rt = rtImage->GetRTStruct();
        ASSERT_NE(rt, nullptr);
        const DCM_RT_HEADER& block = rtImage->GetHeaderAddress()->rt;
        EXPECT_EQ(block.nbOfContourImages, kSlices);
        EXPECT_EQ(block.nbOfRois, 4);
        EXPECT_STREQ(block.referencedModality, "CT");
        EXPECT_EQ(block.bitField, 0x7u);
        EXPECT_EQ(rt->GetStructureSetName(), "Structures");
        EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages.front().text;

        rt->SetOnDelete(true);
        ASSERT_TRUE(rt->ReadRTOutlines());
        EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages.front().text;
        ASSERT_EQ(rt->GetSizeList(), kSlices);  // the other series and the RT file are skipped
        const auto expected = DcmtkContours(path);
        std::map<std::string, std::vector<int32_t>> colours = {
            {"Big", {0, 0, 255}}, {"Liver", {255, 0, 0}}, {"Spine", {44, 255, 0}}};
        int objects = 0;
        std::map<int, int> seen;  // per ROI number: contours met so far
        for (int i = 0; i < rt->GetSizeList(); ++i) {
            DCM_STRUCT* image = rt->GetStructureDicom(i);
            const std::string sop = image->GetHeaderAddress()->sopInstanceUid;
            const int slice = static_cast<int>(std::find(series.sops.begin(), series.sops.end(), sop) -
                                               series.sops.begin());
            ASSERT_LT(slice, kSlices);
            for (int32_t o = 0; o < image->Objects->GetCount(); ++o) {
                OBJ_OBJECT* object = image->Objects->GetAt(o);
                ++objects;
                const std::string name = object->GetName();
                const auto found =
                    std::find_if(Rois().begin(), Rois().end(), [&](const Roi& r) { return r.name == name; });
                ASSERT_NE(found, Rois().end()) << object->GetName();
                const Roi& roi = *found;
                const auto& cols = colours[roi.name];
                EXPECT_EQ(object->GetLineColor(), cols[0] | cols[1] << 8 | cols[2] << 16 | 179 << 24)
                    << roi.name;
                // The contour of this ROI on this slice, in DCMTK's reading.
                int contourIndex = 0;
                for (size_t k = 0; k < roi.contours.size(); ++k)
                    if (roi.contours[k].first == slice) contourIndex = static_cast<int>(k);
                const std::vector<double>& values =
                    expected.at(roi.number).at(static_cast<size_t>(contourIndex));
                ASSERT_EQ(static_cast<size_t>(object->GetCount()) * 3, values.size()) << roi.name;
                for (int32_t p = 0; p < object->GetCount(); ++p) {
                    const OBJ_ELEMENT* point = object->GetAt(p);
                    ASSERT_TRUE(point->is3D);
                    EXPECT_NEAR(point->pt3D.x, values[p * 3], 1e-4);
                    EXPECT_NEAR(point->pt3D.y, values[p * 3 + 1], 1e-4);
                    EXPECT_NEAR(point->pt3D.z, values[p * 3 + 2], 1e-4);
                    MTH_3D_DOUBLE back;
                    ASSERT_TRUE(image->Get3DCoordEx(point->x, point->y, &back));
                    EXPECT_NEAR((back.x - point->pt3D.x) / kSpacingCol, 0.0, 1e-4);
                    EXPECT_NEAR((back.y - point->pt3D.y) / kSpacingRow, 0.0, 1e-4);
                }
                ++seen[roi.number];
            }
        }
        EXPECT_EQ(objects, 4);  // 1 + 2 + 1: the contour on the other series is skipped
        EXPECT_EQ(seen[3], 1);
        EXPECT_EQ(seen[1], 2);
        EXPECT_EQ(seen[2], 1);
        // The padding space of odd-length names is not part of them.
        EXPECT_EQ(rt->GetRoiNames(), (std::vector<std::string>{"Big", "Liver", "Spine", "Iso"}));
    }
}

// The other VRs of the long explicit form (OD, OL, OV, UC, UR) in the meta header or the data set, and
// a private sequence stored as UN of undefined length (its items in implicit VR little endian), as
// DCMTK reads them: every element after them is read, and the ROIs, from the plain set and from the
// same data set deflated.
TEST(RtStructReader, LongFormVrsAndUnknownSequencesAreRead) {
    const Bytes creator = Element(0x3007, 0x0010, "LO", "KESTRANO TEST");
    const Bytes after = Element(0x3007, 0x1010, "LO", "AFTER ");
    const auto privateValue = [&](const char* vr, const Bytes& value) {
        return Cat({creator, LongElement(0x3007, 0x1001, vr, value), after});
    };
    Bytes doubles(16, 0), longs(8, 0x11), veryLongs(16, 0x22);
    std::memcpy(doubles.data(), "\x00\x00\x00\x00\x00\x00\xF8\x3F", 8);  // 1.5
    const Bytes unSequence =
        Cat({creator,
             LongElement(0x3007, 0x1001, "UN",
                         Cat({Item(Cat({ImplicitElement(0x3007, 0x1002, "ABCD"),
                                        ImplicitElement(0x3007, 0x1003, "1.5 ")})),
                              Item(ImplicitElement(0x3007, 0x1002, "EFGH")), Delimiter(0xE0DD)}),
                         true),
             after});
    struct Case {
        const char* what;
        Bytes meta;                // appended to the meta header
        bool retrieveUrl = false;  // (0008,1190) UR "http://archive.example/wado/1.2.3 "
        Bytes trailer;             // appended to the data set
        uint16_t group = 0, element = 0;
        std::string value;  // of (group,element), when given
    };
    const Case cases[] = {
        {"UR in the meta header",
         Cat({LongElement(0x0002, 0x0026, "UR", Text("http://example.org/src")),
              LongElement(0x0002, 0x0027, "UR", Text("http://example.org/send "))}),
         false,
         {},
         0x0002,
         0x0027,
         "http://example.org/send "},
        {"UR in the data set", {}, true, {}, 0x0008, 0x1190, "http://archive.example/wado/1.2.3 "},
        {"private UR",
         {},
         false,
         privateValue("UR", Text("http://example.org/x")),
         0x3007,
         0x1001,
         "http://example.org/x"},
        {"private UC",
         {},
         false,
         privateValue("UC", Text("Unlimited text")),
         0x3007,
         0x1001,
         "Unlimited text"},
        {"private OD", {}, false, privateValue("OD", doubles), 0, 0, ""},
        {"private OL", {}, false, privateValue("OL", longs), 0, 0, ""},
        {"private OV", {}, false, privateValue("OV", veryLongs), 0, 0, ""},
        {"private UN of undefined length", {}, false, unSequence, 0, 0, ""},
    };
    for (const Case& c : cases) {
        for (const bool deflated : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (deflated ? ", deflated" : ", plain"));
            TempDir dir, work;
            const Series series = WriteSlices(dir, Syntax::kExplicitLittle);
            const std::string base = work.File("base.dcm"), path = dir.File("RS.dcm");
            const std::string plainPath = work.File("plain.dcm"), deflatedPath = work.File("deflated.dcm");
            WriteStructureSet(base, series, Syntax::kExplicitLittle, true);
            DcmFileFormat file;
            ASSERT_TRUE(file.loadFile(base.c_str()).good());
            if (c.retrieveUrl) {
                ASSERT_TRUE(file.getDataset()
                                ->putAndInsertString(DCM_RetrieveURL, "http://archive.example/wado/1.2.3")
                                .good());
            }
            ASSERT_TRUE(file.saveFile(plainPath.c_str(), EXS_LittleEndianExplicit).good());
            std::ifstream in(plainPath, std::ios::binary);
            const Bytes plain((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // The meta header's group length says where the data set starts.
            const size_t start = 144 + (plain[140] | plain[141] << 8 | plain[142] << 16);
            Bytes dataSet = Cat({Bytes(plain.begin() + start, plain.end()), c.trailer});
            Bytes head(plain.begin(), plain.begin() + start);
            if (deflated) {
                ASSERT_TRUE(file.saveFile(deflatedPath.c_str(), EXS_DeflatedLittleEndianExplicit).good());
                std::ifstream z(deflatedPath, std::ios::binary);
                const Bytes bytes((std::istreambuf_iterator<char>(z)), std::istreambuf_iterator<char>());
                head.assign(bytes.begin(), bytes.begin() + 144 + (bytes[140] | bytes[141] << 8));
            }
            const uint32_t groupLength = static_cast<uint32_t>(head.size() - 144 + c.meta.size());
            head = Cat({head, c.meta});
            for (int k = 0; k < 4; ++k) head[140 + k] = static_cast<uint8_t>(groupLength >> (8 * k));
            if (deflated) {
                WriteDeflated(path, std::string(head.begin(), head.end()),
                              {{std::string(dataSet.begin(), dataSet.end()), 1}});
            } else {
                std::ofstream(path, std::ios::binary)
                    .write(reinterpret_cast<const char*>(Cat({head, dataSet}).data()),
                           static_cast<std::streamsize>(head.size() + dataSet.size()));
            }
            DcmFileFormat oracle;
            ASSERT_TRUE(oracle.loadFile(path.c_str()).good());

            StdRecordingDialogHandler dialogs;
            DCM_HEADER header{};
            DCM_RTSTRUCT rt(path.c_str(), &header);
            ASSERT_NE(rt.GetRootSequence(), nullptr);
            EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages.front().text;
            EXPECT_EQ(header.rt.nbOfRois, 4);
            EXPECT_EQ(header.rt.nbOfContourImages, kSlices);
            EXPECT_EQ(rt.GetStructureSetName(), "Structures");
            DCM_SEQUENCE& root = *rt.GetRootSequence();
            if (!c.value.empty()) {
                EXPECT_EQ(Data(root, c.group, c.element, 0), c.value);
            }
            if (!c.trailer.empty()) {
                EXPECT_EQ(Data(root, 0x3007, 0x1010, 0), "AFTER ");
            }
            if (c.trailer == unSequence) {
                DCM_SEQUENCE* items = root.GetSousSequence(0x3007, 0x1001, false);
                ASSERT_NE(items, nullptr);
                EXPECT_EQ(items->GetItemCount(), 2);
                EXPECT_EQ(Data(*items, 0x3007, 0x1002, 0), "ABCD");
                EXPECT_EQ(Data(*items, 0x3007, 0x1003, 0), "1.5 ");
                EXPECT_EQ(Data(*items, 0x3007, 0x1002, 1), "EFGH");
            }
            rt.SetOnDelete(true);
            ASSERT_TRUE(rt.ReadRTOutlines());
            EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages.front().text;
            EXPECT_EQ(rt.GetRoiNames(), (std::vector<std::string>{"Big", "Liver", "Spine", "Iso"}));
            int objects = 0;
            for (int i = 0; i < rt.GetSizeList(); ++i)
                objects += rt.GetStructureDicom(i)->Objects->GetCount();
            EXPECT_EQ(objects, 4);
        }
    }
}

TEST(RtStructOutlines, OutlineModePutsEveryContourOnOneBlankImage) {
    TempDir dir;
    const Series series = WriteSlices(dir, Syntax::kExplicitLittle);
    const std::string path = dir.File("RS.dcm");
    WriteStructureSet(path, series, Syntax::kExplicitLittle, true);
    StdRecordingDialogHandler dialogs;
    DCM_RTSTRUCT rt(path.c_str(), nullptr);
    rt.SetOnDelete(true);
    DCM_STRUCT* image = rt.LoadImageOutlines();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(rt.GetSizeList(), 1);
    EXPECT_EQ(image->Objects->GetCount(), 5);  // every contour, the other series' one included
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(image->Data->GetValue(x, y), 0);
}

// ---------------------------------------------------------------------------------------------------
// Contour texts

TEST(RtStructOutlines, ContourDataAndColours) {
    struct Case {
        const char* text;
        long points;
        bool ok;
        size_t numbers;
    };
    const Case cases[] = {
        {"10\\20\\30\\11\\21\\31", 2, true, 6},
        {"10\\20\\30\\11\\21\\31", 1, false, 0},
        {"10\\20\\30\\11\\21\\31 ", 2, true, 6},  // padding blank
        {"1.5\\ 2\\3\\4", 2, true, 3},            // incomplete last triple dropped
        {"1\\x\\3", 1, false, 0},
        {"1\\2\\3", 0, false, 0},
    };
    for (const Case& c : cases) {
        std::vector<float> xyz;
        std::string error;
        EXPECT_EQ(Dcm_ParseContourData(c.text, c.points, xyz, error), c.ok) << c.text;
        EXPECT_EQ(xyz.size(), c.numbers) << c.text;
        EXPECT_EQ(error.empty(), c.ok) << c.text;
    }
    std::vector<float> xyz;
    std::string error;
    ASSERT_TRUE(Dcm_ParseContourData("10\\20\\30\\11\\21\\31", 2, xyz, error));
    EXPECT_EQ(xyz, (std::vector<float>{10, 20, 30, 11, 21, 31}));

    struct Colour {
        const char* text;
        unsigned char rgb[3];
    };
    for (const Colour& c : {Colour{"300\\x\\0", {44, 255, 0}}, Colour{"255\\0\\0", {255, 0, 0}},
                            Colour{"1\\2\\3 ", {1, 2, 3}}}) {
        unsigned char rgb[3];
        Dcm_ParseRoiColour(c.text, rgb);
        EXPECT_EQ(std::vector<int>(rgb, rgb + 3), std::vector<int>(c.rgb, c.rgb + 3)) << c.text;
    }
}

// ---------------------------------------------------------------------------------------------------
// Every failure message, from hand-made structure sets referencing DCMTK-written slices

Bytes Sq(uint16_t g, uint16_t e, const Bytes& items) {
    Bytes b;
    Put16(b, g), Put16(b, e);
    b.push_back('S'), b.push_back('Q');
    return Cat({b, SequenceBody(items)});
}

struct RtParts {
    bool frames = true, series = true, images = true, rois = true, roiContours = true;
    std::string frameSeries;  // (0020,000E) directly in the frame of reference item, when set
    std::string seriesUid;
    std::vector<std::string> sops;
    std::string secondClass = "1.2.840.10008.5.1.4.1.1.2";
    bool roiName = true;
    std::string reference = "7", colour = "1\\2\\3";
    bool referenceElement = true, colourElement = true, contourSequence = true, sopElement = true;
    bool type = true, count = true, data = true;
    std::string geometry = "CLOSED_PLANAR ";
    std::string points = "1\\2\\3";
    const char* pointsVr = "DS";  // "UN": Contour Data in the long form
    std::string pointCount = "1";
    Bytes top, contour;  // more elements after (0008,0060), at the end of the contour item
};

Bytes BuildRt(const RtParts& p) {
    Bytes meta = Cat({Bytes(128, 0), Bytes{'D', 'I', 'C', 'M'},
                      Element(0x0002, 0x0010, "UI", std::string("1.2.840.10008.1.2.1") + '\0')});
    Bytes out = Cat(
        {meta, Element(0x0008, 0x0060, "CS", "RTSTRUCT"), p.top, Element(0x3006, 0x0002, "SH", "label ")});
    if (p.frames) {
        Bytes images;
        for (size_t i = 0; i < p.sops.size(); ++i)
            images = Cat({images, Item(Cat({Element(0x0008, 0x1150, "UI",
                                                    i == 1 ? p.secondClass : "1.2.840.10008.5.1.4.1.1.2"),
                                            Element(0x0008, 0x1155, "UI", p.sops[i])}))});
        Bytes series = Element(0x0020, 0x000E, "UI", p.seriesUid);
        if (p.images) series = Cat({series, Sq(0x3006, 0x0016, images)});
        Bytes study = p.series ? Sq(0x3006, 0x0014, Item(series)) : Element(0x0008, 0x1150, "UI", "1.2");
        Bytes frame = Element(0x0020, 0x0052, "UI", "1.2.3");
        if (!p.frameSeries.empty()) frame = Cat({frame, Element(0x0020, 0x000E, "UI", p.frameSeries)});
        out = Cat({out, Sq(0x3006, 0x0010, Item(Cat({frame, Sq(0x3006, 0x0012, Item(study))})))});
    }
    if (p.rois) {
        Bytes roi = Element(0x3006, 0x0022, "IS", "7 ");
        if (p.roiName) roi = Cat({roi, Element(0x3006, 0x0026, "LO", "Organ ")});
        out = Cat({out, Sq(0x3006, 0x0020, Item(roi))});
    }
    if (p.roiContours) {
        Bytes contour;
        if (p.sopElement)
            contour =
                Sq(0x3006, 0x0016, Item(Element(0x0008, 0x1155, "UI", p.sops.empty() ? "" : p.sops[0])));
        if (p.type) contour = Cat({contour, Element(0x3006, 0x0042, "CS", p.geometry)});
        if (p.count) contour = Cat({contour, Element(0x3006, 0x0046, "IS", p.pointCount)});
        if (p.data)
            contour = Cat({contour, p.pointsVr[0] == 'U' ? LongElement(0x3006, 0x0050, "UN", Text(p.points))
                                                         : Element(0x3006, 0x0050, "DS", p.points)});
        contour = Cat({contour, p.contour});
        Bytes item;
        if (p.colourElement) item = Element(0x3006, 0x002A, "IS", p.colour);
        if (p.contourSequence) item = Cat({item, Sq(0x3006, 0x0040, Item(contour))});
        if (p.referenceElement) item = Cat({item, Element(0x3006, 0x0084, "IS", p.reference)});
        out = Cat({out, Sq(0x3006, 0x0039, Item(item))});
    }
    return out;
}

TEST(RtStructReader, EveryFailureMessage) {
    TempDir dir;
    const Series slices = WriteSlices(dir, Syntax::kExplicitLittle);
    struct Case {
        std::function<void(RtParts&)> change;
        const char* message;
        const char* caption;
        bool outlines;  // the message comes from ReadRTOutlines
    };
    const Case cases[] = {
        {[](RtParts& p) { p.frames = false; }, "Echec : lecture séquence 3006 0010", "Information", false},
        {[](RtParts& p) { p.frameSeries = "0"; }, "Echec : lecture numéro de série", "Information", false},
        {[](RtParts& p) { p.series = false; }, "Echec : lecture séquence 3006 0014", "Information", false},
        {[](RtParts& p) { p.seriesUid = "0"; }, "Echec : lecture numéro de série des images", "Information",
         false},
        {[](RtParts& p) { p.images = false; }, "Echec : lecture séquence 3006 0016", "Information", false},
        {[](RtParts& p) { p.secondClass = "1.2.840.10008.5.1.4.1.1.7"; }, "Modalité non gérée !",
         "Information", false},
        {[](RtParts& p) { p.rois = false; }, "Echec : lecture séquence 3006 0020", "Information", false},
        {[](RtParts& p) { p.roiName = false; }, "Echec : lecture des noms de contours", "Information", true},
        {[](RtParts& p) { p.roiContours = false; }, "Echec : lecture de la sequence 3006 0039", "Information",
         true},
        {[](RtParts& p) { p.referenceElement = false; }, "Echec : lecture des couleurs(3006 0084)",
         "Information", true},
        {[](RtParts& p) { p.colourElement = false; }, "Echec : lecture des couleurs (3006 002A)",
         "Information", true},
        // Optional parts: an ROI without contours, a contour without image draw nothing, quietly.
        {[](RtParts& p) { p.contourSequence = false; }, "", "", true},
        {[](RtParts& p) { p.sopElement = false; }, "", "", true},
        {[](RtParts& p) { p.reference = "9"; }, "an error has occured (no ROI numbered 9)", "Error", true},
        {[](RtParts& p) { p.type = false; }, "Echec : lecture du type de contour", "Information", true},
        {[](RtParts& p) { p.count = false; }, "Echec : lecture du nombre de points", "Information", true},
        {[](RtParts& p) { p.data = false; }, "Echec : lecture des points", "Information", true},
        {[](RtParts& p) { p.points = "1\\2\\y"; }, "'y' is not a valid floating point value", "Error", true},
    };
    for (const Case& c : cases) {
        RtParts parts;
        parts.seriesUid = slices.seriesUid;
        parts.sops = slices.sops;
        c.change(parts);
        const Bytes bytes = BuildRt(parts);
        StdRecordingDialogHandler dialogs;
        DCM_HEADER header{};
        DCM_RTSTRUCT rt(dir.File("RS.dcm").c_str(), bytes.data(), bytes.size(), &header);
        ASSERT_NE(rt.GetRootSequence(), nullptr) << c.message;
        // A missing referenced-image part leaves the ROI count whole.
        if (std::string(c.message) != "Echec : lecture séquence 3006 0020") {
            EXPECT_EQ(header.rt.nbOfRois, 1) << c.message;
        }
        if (c.outlines) {
            EXPECT_TRUE(dialogs.messages.empty()) << c.message << ": " << dialogs.messages.front().text;
            rt.SetOnDelete(true);
            const bool quiet = c.message[0] == '\0';
            EXPECT_EQ(rt.ReadRTOutlines(), quiet) << c.message;
            if (quiet) {
                EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages.front().text;
                for (int i = 0; i < rt.GetSizeList(); ++i)
                    EXPECT_EQ(rt.GetStructureDicom(i)->Objects->GetCount(), 0);
                continue;
            }
        }
        ASSERT_EQ(dialogs.messages.size(), 1u) << c.message;
        EXPECT_EQ(dialogs.messages[0].text, "\"" + dir.File("RS.dcm") + "\": " + c.message);
        EXPECT_EQ(dialogs.messages[0].caption, c.caption) << c.message;
    }
    // The unchanged set draws its contour; a damaged one has no tree and says so.
    RtParts good;
    good.seriesUid = slices.seriesUid;
    good.sops = slices.sops;
    Bytes bytes = BuildRt(good);
    {
        StdRecordingDialogHandler dialogs;
        DCM_RTSTRUCT rt(dir.File("RS.dcm").c_str(), bytes.data(), bytes.size(), nullptr);
        rt.SetOnDelete(true);
        EXPECT_TRUE(rt.ReadRTOutlines());
        EXPECT_TRUE(dialogs.messages.empty());
        EXPECT_EQ(rt.GetStructureSetLabel(), "label");
    }
    for (size_t cut : {bytes.size() - 3, bytes.size() - 40, size_t{140}}) {
        StdRecordingDialogHandler dialogs;
        DCM_RTSTRUCT rt(dir.File("RS.dcm").c_str(), bytes.data(), cut, nullptr);
        EXPECT_EQ(rt.GetRootSequence(), nullptr) << cut;
        EXPECT_FALSE(rt.ReadRTOutlines());
        ASSERT_EQ(dialogs.messages.size(), 1u) << cut;
        EXPECT_EQ(dialogs.messages[0].text, "Echec : lecture du fichier RT " + dir.File("RS.dcm"));
    }
}

TEST(RtStructOutlines, ContoursAreDrawnThroughTheirVerticesOpenOnesLeftOpen) {
    // Contour Data are a polygon's vertices: a closed contour is a closed polygon (a curve through
    // the vertices would bulge out of it), an open one an open polyline.
    TempDir dir;
    const Series slices = WriteSlices(dir, Syntax::kExplicitLittle);
    struct Case {
        std::string geometry;
        short lineType;
    };
    const Case cases[] = {{"CLOSED_PLANAR ", 0}, {"OPEN_PLANAR ", 2}, {"OPEN_NONPLANAR", 2}, {"POINT ", 0}};
    for (const Case& c : cases) {
        RtParts parts;
        parts.seriesUid = slices.seriesUid;
        parts.sops = slices.sops;
        parts.geometry = c.geometry;
        parts.points = "1\\2\\0\\5\\2\\0\\5\\6\\0";
        parts.pointCount = "3";
        const Bytes bytes = BuildRt(parts);
        StdRecordingDialogHandler dialogs;
        DCM_RTSTRUCT rt(dir.File("RS.dcm").c_str(), bytes.data(), bytes.size(), nullptr);
        rt.SetOnDelete(true);
        ASSERT_TRUE(rt.ReadRTOutlines()) << c.geometry;
        int drawn = 0;
        for (int i = 0; i < rt.GetSizeList(); ++i) {
            OBJ_OBJECTS_LIST& objects = *rt.GetStructureDicom(i)->Objects;
            for (int32_t o = 0; o < objects.GetCount(); ++o, ++drawn) {
                EXPECT_EQ(objects.GetAt(o)->GetLineType(), c.lineType) << c.geometry;
                EXPECT_EQ(objects.GetAt(o)->GetCount(), 3) << c.geometry;
            }
        }
        EXPECT_EQ(drawn, 1) << c.geometry;
    }
}

TEST(RtStructOutlines, SlicesWithoutAPlaneRefuseTheirContours) {
    TempDir dir;
    // Slices of one row span no plane: a patient point has no pixel there, and the contour must
    // not collapse onto the first pixel.
    const Series slices = WriteSlices(dir, Syntax::kExplicitLittle, 1);
    RtParts parts;
    parts.seriesUid = slices.seriesUid;
    parts.sops = slices.sops;
    const Bytes bytes = BuildRt(parts);
    StdRecordingDialogHandler dialogs;
    DCM_RTSTRUCT rt(dir.File("RS.dcm").c_str(), bytes.data(), bytes.size(), nullptr);
    rt.SetOnDelete(true);
    EXPECT_FALSE(rt.ReadRTOutlines());
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].caption, "Error");
    for (int i = 0; i < rt.GetSizeList(); ++i) EXPECT_EQ(rt.GetStructureDicom(i)->Objects->GetCount(), 0);
}

// count empty LO elements of even groups from group, 65,000 a group (no tag of the dictionary).
Bytes EmptyElements(uint16_t group, size_t count) {
    Bytes b;
    for (size_t i = 0; i < count; ++i) {
        Put16(b, static_cast<uint16_t>(group + 2 * (i / 65000))),
            Put16(b, static_cast<uint16_t>(1 + i % 65000));
        b.push_back('L'), b.push_back('O'), Put16(b, 0);
    }
    return b;
}

// The elements of other groups that the meta header's group length covers (DCMTK reads them into
// the meta header) are read as DCMTK reads them and not kept: the tree holds none of them, the
// meta header's own elements and the whole data set after them, as without them.
TEST(RtStructReader, MetaHeaderStraysAreReadNotKept) {
    TempDir dir;
    const Series slices = WriteSlices(dir, Syntax::kExplicitLittle);
    RtParts parts;
    parts.seriesUid = slices.seriesUid;
    parts.sops = slices.sops;
    const Bytes plain = BuildRt(parts);
    const size_t dataSet = 132 + 28;  // the preamble, "DICM" and (0002,0010)
    for (const size_t strays : {size_t{0}, size_t{3}, size_t{70000}}) {
        SCOPED_TRACE(strays);
        const Bytes meta =
            Cat({LongElement(0x0002, 0x0001, "OB", Bytes{0, 1}),
                 Bytes(plain.begin() + 132, plain.begin() + dataSet), EmptyElements(0x0050, strays)});
        Bytes length;
        Put32(length, static_cast<uint32_t>(meta.size()));
        const Bytes bytes = Cat({Bytes(plain.begin(), plain.begin() + 132),
                                 Element(0x0002, 0x0000, "UL", std::string(length.begin(), length.end())),
                                 meta, Bytes(plain.begin() + dataSet, plain.end())});
        const std::string path = dir.File("RS.dcm");
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        DcmFileFormat oracle;
        ASSERT_TRUE(oracle.loadFile(path.c_str()).good());
        ASSERT_EQ(oracle.getMetaInfo()->card(), 3 + strays);  // DCMTK's meta header holds them

        StdRecordingDialogHandler dialogs;
        DCM_HEADER header{};
        DCM_RTSTRUCT rt(path.c_str(), &header);
        ASSERT_NE(rt.GetRootSequence(), nullptr);
        DCM_SEQUENCE& root = *rt.GetRootSequence();
        EXPECT_EQ(root.GetCount(), 3 + 5);  // (0002,0000), (0002,0001), (0002,0010), then the data set's
        EXPECT_EQ(root.GetData(0x0050, 0x0001, false), nullptr);
        EXPECT_EQ(Data(root, 0x0002, 0x0010, 0), "1.2.840.10008.1.2.1");
        EXPECT_EQ(rt.GetStructureSetLabel(), "label");
        EXPECT_EQ(header.rt.nbOfRois, 1);
        EXPECT_EQ(rt.GetHeadSize(), static_cast<long>(bytes.size() - 132 + 4));
        rt.SetOnDelete(true);
        EXPECT_TRUE(rt.ReadRTOutlines());
        EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages.front().text;
        EXPECT_EQ(rt.GetSizeList(), kSlices);  // the set's own file is none of its images
    }
}

// What the tree holds is weighed as it is read, and a tree past the parser's ceiling is refused
// with the reason and the element it passed the ceiling at: top-level elements each in a column of
// its own, items each bringing a tag the others lack (an empty place in its column for each item),
// items whose tags come in another order (a column lookup that passes the others). Under the
// ceiling every road shares, the same sets are read.
TEST(RtStructReader, TreesPastTheirCeilingAreRefused) {
    RtParts parts;
    parts.seriesUid = "1.2.3.4";
    parts.sops = {"1.2.3.4.1"};
    const Bytes set = BuildRt(parts);
    const auto item = [](uint16_t from, uint16_t to, bool reversed) {
        Bytes elements;
        for (uint16_t k = from; k < to; ++k)
            elements =
                Cat({elements,
                     Element(0x3007, reversed ? static_cast<uint16_t>(to - 1 - (k - from)) : k, "LO", "")});
        return Item(elements);
    };
    Bytes ownTags, reversed = item(0x1000, 0x1000 + 1500, false);
    for (uint16_t k = 0; k < 300; ++k)
        ownTags =
            Cat({ownTags, item(static_cast<uint16_t>(0x1000 + k), static_cast<uint16_t>(0x1001 + k), false)});
    reversed = Cat({reversed, item(0x1000, 0x1000 + 1500, true)});
    struct Case {
        const char* what;
        Bytes added;  // after the set's data set
        uint64_t ceiling;
        const char* cause;
        const char* where;
    };
    const Case cases[] = {
        {"top-level elements", EmptyElements(0x4100, 20000), 2'000'000, "too many elements", "element (41"},
        {"items each with a tag of its own", Sq(0x3008, 0x0010, ownTags), 2'000'000,
         "items that lack many elements other items of their sequence hold", "within (3008,0010)"},
        {"items in reverse order", Sq(0x3008, 0x0010, reversed), 1'500'000,
         "items whose elements stand in other orders from item to item", "element (3007,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes bytes = Cat({Bytes(set.begin() + 132, set.end()), c.added});
        DCM_RTSTRUCT reader;
        long head = 0;
        {
            TDicomParser parser(bytes.data(), bytes.size(), c.ceiling);
            EXPECT_EQ(reader.ReadRTSequences(parser, head), nullptr);
            const std::string& why = parser.Refusal();
            EXPECT_EQ(why.rfind(std::string("reading it would cost more than this program allows: ") +
                                    c.cause + " in its RT structure set\n",
                                0),
                      0u)
                << why;
            EXPECT_NE(why.find(c.where), std::string::npos) << why;
            EXPECT_NE(why.find("Its tree would weigh more than the "), std::string::npos) << why;
        }
        TDicomParser parser(bytes.data(), bytes.size());
        EXPECT_NE(reader.ReadRTSequences(parser, head), nullptr);
        EXPECT_TRUE(parser.Refusal().empty());
        EXPECT_LT(parser.Weight(), 10 * c.ceiling);
    }
}

// Gives back the freed blocks the allocator keeps, so that what is held next is new pages.
void GiveBackFreedBlocks() {
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_purge_allocator();
#endif
    ::malloc_trim(0);
}

// A text value padded to even length.
std::string Even(std::string text) {
    if (text.size() % 2 != 0) text += ' ';
    return text;
}

// A structure set of rois ROIs whose contours of points points each (slices a millimetre apart)
// hold about text bytes of Contour Data, numbers of six decimals ("-123.456789") or of two digits
// ("1.5"), written to path a contour at a time. The Contour Data bytes written.
uint64_t WriteContourSet(const std::string& path, uint64_t text, int rois, int points, bool sixDecimals) {
    RtParts head;
    head.seriesUid = "1.2.3.4";
    head.sops = {"1.2.3.4.1"};
    head.roiContours = false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const auto put = [&out](const Bytes& b) {
        out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    };
    // The opening of a sequence (3006,element) and of an item, both of undefined length.
    const auto openSequence = [](uint8_t element) {
        return Bytes{0x06, 0x30, element, 0x00, 'S', 'Q', 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    };
    const Bytes openItem = Delimiter(0xE000, 0xFFFFFFFFu);
    put(Cat({BuildRt(head), openSequence(0x39)}));
    uint64_t written = 0;
    for (int r = 1; r <= rois; ++r) {
        put(Cat({openItem, Element(0x3006, 0x002A, "IS", "255\\0\\0 "), openSequence(0x40)}));
        for (int c = 0; written < text / static_cast<uint64_t>(rois) * static_cast<uint64_t>(r); ++c) {
            std::string data;
            char point[64];
            for (int k = 0; k < points; ++k) {
                if (sixDecimals)
                    std::snprintf(point, sizeof point, "%s%.6f\\%.6f\\%.6f", k ? "\\" : "",
                                  -100 - 0.987654 * (k % 150), -100 - 0.876543 * (k % 140), -100.0 - c);
                else
                    std::snprintf(point, sizeof point, "%s1.5\\2.5\\%d.5", k ? "\\" : "", c % 10);
                data += point;
            }
            data = Even(data);
            written += data.size();
            put(Cat({openItem, Element(0x3006, 0x0042, "CS", "CLOSED_PLANAR "),
                     Element(0x3006, 0x0046, "IS", Even(std::to_string(points))),
                     Element(0x3006, 0x0050, "DS", data), Delimiter(0xE00D)}));
        }
        put(Cat(
            {Delimiter(0xE0DD), Element(0x3006, 0x0084, "IS", Even(std::to_string(r))), Delimiter(0xE00D)}));
    }
    put(Delimiter(0xE0DD));
    return written;
}

// Contour Data weigh what the tree holds of them, their text, whatever the form of their numbers:
// the reader's charge stays near the peak its read of the set holds (measured in a child), and a
// set whose text is a tenth under the ceiling is read where one a tenth over it is refused at a
// Contour Data. The bytes of a deflated set, inflated for the read, weigh beside the tree.
TEST(RtStructReader, ContoursWeighTheTextTheTreeHolds) {
    struct Case {
        const char* what;
        int points;
        bool sixDecimals;
    };
    const Case cases[] = {{"numbers of six decimals", 300, true}, {"numbers of two digits", 1000, false}};
    TempDir dir;
    const std::string small = dir.File("small.dcm");
    WriteContourSet(small, 1000, 1, 10, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.File("RS.dcm");
        const uint64_t text = WriteContourSet(path, 12'000'000, 4, c.points, c.sixDecimals);
        uint64_t weight = 0;
        {
            std::ifstream in(path, std::ios::binary);
            const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            struct Read {
                bool taken;
                uint64_t weight;
                std::string refusal;
            };
            const auto read = [&bytes](uint64_t ceiling, bool inflated = false) {
                TDicomParser parser(bytes.data() + 132, bytes.size() - 132, ceiling);
                if (inflated) parser.HoldsSource();
                DCM_RTSTRUCT reader;
                long head = 0;
                const bool taken = reader.ReadRTSequences(parser, head) != nullptr;
                return Read{taken, parser.Weight(), parser.Refusal()};
            };
            const Read whole = read(uint64_t{1} << 40);
            ASSERT_TRUE(whole.taken);
            weight = whole.weight;
            const Read under = read(text + text / 10);
            EXPECT_TRUE(under.taken) << under.refusal;
            const Read over = read(text - text / 10);
            EXPECT_FALSE(over.taken);
            EXPECT_EQ(over.refusal.rfind("reading it would cost more than this program allows: values too "
                                         "long to read together in its RT structure set\n",
                                         0),
                      0u)
                << over.refusal;
            EXPECT_NE(over.refusal.find("element (3006,0050) within (3006,0039)"), std::string::npos)
                << over.refusal;
            // A deflated set's bytes, inflated for the read alone, weigh beside its tree.
            const Read inflated = read(weight + text / 10, true);
            EXPECT_FALSE(inflated.taken);
            EXPECT_NE(inflated.refusal.find("Beside it, its data set inflated for the read holds "),
                      std::string::npos)
                << inflated.refusal;
            EXPECT_TRUE(read(weight + bytes.size() + text / 10, true).taken);
        }
        // The rise of the peak over the read, in megabytes, in a child. A small set read there first
        // sets up what the program sets up once (the toolkit's dictionary, the decoders of texts, the
        // pages of the code), which is no part of what a set holds.
        const Measured child = InChild([&] {
            const auto read = [](const std::string& file) {
                StdRecordingDialogHandler quiet;
                DCM_RTSTRUCT rt(file.c_str(), nullptr);
                return rt.GetRootSequence() != nullptr;
            };
            if (!read(small)) return -1;
            GiveBackFreedBlocks();
            ResetPeak();
            const long before = PeakMegabytes();
            return read(path) ? static_cast<int>(PeakMegabytes() - before) : -1;
        });
        ASSERT_GE(child.result, 0);
        const double held = child.result;
        const double charged = static_cast<double>(weight) / (1 << 20);
        EXPECT_LT(charged, 1.4 * held + 2) << held << " MB held";
        EXPECT_LT(held, 1.4 * charged + 2) << charged << " MB charged";
    }
}

// ---------------------------------------------------------------------------------------------------
// The file read where it lies

// The bytes written to path, the value "@HOLE@" (of a long-form element) declared length bytes long
// and left unwritten: a hole, no disk used.
void WriteWithHole(const std::string& path, const Bytes& bytes, uint32_t length) {
    const std::string marker = "@HOLE@";
    const auto at = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end());
    ASSERT_NE(at, bytes.end());
    Bytes head(bytes.begin(), at);
    for (size_t k = 0; k < 4; ++k) head[head.size() - 4 + k] = static_cast<uint8_t>(length >> (8 * k));
    const Bytes tail(at + static_cast<std::ptrdiff_t>(marker.size()), bytes.end());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    out.seekp(length, std::ios::cur);
    out.write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
}

// A long value the model never reads is passed over where it lies: a private value of 600 MiB (a
// hole on disk) at the top level or in a contour's item adds its element alone to what the tree
// weighs, and the set reads and draws as it does without it. A value the model reads is weighed
// before a byte of it is read: Contour Data of 600 MiB are refused unread, the element named.
TEST(RtStructReader, LongValuesAreLeftInTheFileOrWeighedFirst) {
    TempDir dir, work;
    const Series slices = WriteSlices(dir, Syntax::kExplicitLittle);
    RtParts plain;
    plain.seriesUid = slices.seriesUid;
    plain.sops = slices.sops;
    const auto weightOf = [](const Bytes& bytes) {
        TDicomParser parser(bytes.data() + 132, bytes.size() - 132);  // no preamble: read from the start
        DCM_RTSTRUCT reader;
        long head = 0;
        EXPECT_NE(reader.ReadRTSequences(parser, head), nullptr);
        return parser.Weight();
    };
    const uint64_t plainWeight = weightOf(BuildRt(plain));
    struct Case {
        const char* what;
        std::function<void(RtParts&)> change;
        const char* refusal;  // null: read
    };
    const Case cases[] = {
        {"a private value at the top level",
         [](RtParts& p) { p.top = LongElement(0x3005, 0x1001, "OB", Text("@HOLE@")); }, nullptr},
        {"a private value in a contour's item",
         [](RtParts& p) { p.contour = LongElement(0x3007, 0x1001, "OB", Text("@HOLE@")); }, nullptr},
        {"Contour Data",
         [](RtParts& p) {
             p.points = "@HOLE@";
             p.pointsVr = "UN";
         },
         "the value of element (3006,0050) within (3006,0039) is too long to read in its RT structure set"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RtParts parts = plain;
        c.change(parts);
        const Bytes bytes = BuildRt(parts);
        const std::string path = dir.File("RS.dcm"), bare = work.File("bare.dcm");
        WriteWithHole(path, bytes, 600u << 20);
        WriteWithHole(bare, Bytes(bytes.begin() + 132, bytes.end()), 600u << 20);
        {
            // The reader's own weight of the file read where it lies.
            const int file = ::open(bare.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(file, 0);
            struct stat info {};
            ASSERT_EQ(::fstat(file, &info), 0);
            TDicomParser parser(file, static_cast<size_t>(info.st_size));
            DCM_RTSTRUCT reader;
            long head = 0;
            const bool read = reader.ReadRTSequences(parser, head) != nullptr;
            ::close(file);
            ASSERT_EQ(read, c.refusal == nullptr) << parser.Refusal();
            if (read) {
                EXPECT_LT(parser.Weight() - plainWeight, 1024u);  // its element, not its value
            } else {
                EXPECT_NE(parser.Refusal().find(c.refusal), std::string::npos) << parser.Refusal();
            }
        }
        StdRecordingDialogHandler dialogs;
        DCM_HEADER header{};
        DCM_RTSTRUCT rt(path.c_str(), &header);
        if (c.refusal != nullptr) {
            EXPECT_EQ(rt.GetRootSequence(), nullptr);
            ASSERT_EQ(dialogs.messages.size(), 1u);
            EXPECT_EQ(dialogs.messages[0].text.rfind(
                          "\"" + path + "\" is not opened: " +
                              "reading it would cost more than this program allows: " + c.refusal,
                          0),
                      0u)
                << dialogs.messages[0].text;
            continue;
        }
        ASSERT_NE(rt.GetRootSequence(), nullptr);
        EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages.front().text;
        EXPECT_EQ(header.rt.nbOfRois, 1);
        rt.SetOnDelete(true);
        ASSERT_TRUE(rt.ReadRTOutlines());
        EXPECT_EQ(rt.GetRoiNames(), std::vector<std::string>{"Organ"});
        int objects = 0;
        for (int i = 0; i < rt.GetSizeList(); ++i) {
            OBJ_OBJECTS_LIST& drawn = *rt.GetStructureDicom(i)->Objects;
            for (int k = 0; k < drawn.GetCount(); ++k, ++objects) {
                ASSERT_EQ(drawn.GetAt(k)->GetCount(), 1);
                const MTH_3D_DOUBLE& point = drawn.GetAt(k)->GetAt(0)->pt3D;
                EXPECT_EQ(std::vector<double>({point.x, point.y, point.z}), std::vector<double>({1, 2, 3}));
            }
        }
        EXPECT_EQ(objects, 1);
    }
}

// A path that holds nothing to read is refused with the reason; a file cut short since it was
// opened fails the read that meets its end, saying so.
TEST(RtStructReader, FilesWithoutTheirBytesAreRefusedWithTheReason) {
    TempDir dir;
    const std::string empty = dir.File("empty.dcm"), pipe = dir.File("pipe.dcm");
    std::ofstream(empty, std::ios::binary).flush();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    struct Case {
        std::string path;
        const char* reason;
    };
    const Case cases[] = {
        {empty, "it is empty"},
        {pipe, "it is a named pipe, not a file"},
        {dir.path().string(), "it is a folder, not a file"},
        {dir.File("missing.dcm"), "it does not exist"},
    };
    for (const Case& c : cases) {
        StdRecordingDialogHandler dialogs;
        DCM_RTSTRUCT rt(c.path.c_str(), nullptr);
        EXPECT_EQ(rt.GetRootSequence(), nullptr) << c.reason;
        ASSERT_EQ(dialogs.messages.size(), 1u) << c.reason;
        EXPECT_EQ(dialogs.messages[0].text,
                  "Echec : lecture du fichier RT " + c.path + " (" + c.reason + ")");
        EXPECT_EQ(dialogs.messages[0].caption, "Error");
    }

    RtParts parts;
    parts.seriesUid = "1.2.3.4";
    parts.sops = {"1.2.3.4.1"};
    const Bytes set = BuildRt(parts);
    const std::string bare = dir.File("bare.dcm");
    std::ofstream(bare, std::ios::binary)
        .write(reinterpret_cast<const char*>(set.data() + 132),
               static_cast<std::streamsize>(set.size() - 132));
    const int file = ::open(bare.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    const size_t size = set.size() - 132;
    TDicomParser parser(file, size + 4);  // as opened, before 4 bytes were cut off its end
    DCM_RTSTRUCT reader;
    long head = 0;
    EXPECT_EQ(reader.ReadRTSequences(parser, head), nullptr);
    ::close(file);
    EXPECT_EQ(parser.ReadFailure(), "it was cut short while it was read: it ends at byte " +
                                        quordcmtk::Grouped(size) + ", not " + quordcmtk::Grouped(size + 4));
}

}  // namespace
