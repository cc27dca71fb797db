// The sequence reader on hand-made sequences: lengths, delimiters, byte orders, unknown VRs, damage.
#include <Dicom/dcm_dataset.h>
#include <gtest/gtest.h>

#include "dataset_support.h"

using dstest::Bytes;
using dstest::WithMetaHeader;

namespace {

// Both parts are needed by the callers: a refused read still leaves a data set to ask for its last
// error and for the elements read before the fault. The set exists even when the stream could not
// be opened.
struct ReadResult {
    bool ok;
    std::unique_ptr<DCM_DATASET> set;
};

// The stream reads straight from the caller's bytes and is closed before the return, so the string
// has to live no longer than the call. The const_cast is there for fmemopen's signature; mode "rb"
// writes nothing. The dictionary stays the caller's: the tests declare it before the result, so it
// is destroyed after it.
ReadResult Read(const std::string& bytes, DCM_DICTIONARY* dictionary) {
    ReadResult result{false, std::make_unique<DCM_DATASET>()};
    result.set->setDictionary(dictionary);
    FILE* f = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    // A null stream gives ok == false through the short circuit, without a call to ReadFile.
    result.ok = f != nullptr && result.set->ReadFile(f);
    if (f) fclose(f);
    return result;
}

// The data set's elements after the three of the meta information.
std::vector<const DataElement*> DataSet(const DCM_DATASET& set) {
    // The pointers are borrowed from the set, so the ReadResult has to outlive this list.
    std::vector<const DataElement*> list;
    // Index 3 is the first element behind the meta information. A set with three elements or fewer
    // gives an empty list.
    for (size_t i = 3; i < set.GetElements().size(); ++i) list.push_back(set.GetElements()[i].get());
    return list;
}

// Taking the length from the element keeps a padding zero in the text: a UID stored as 1.2 plus a
// zero byte compares as four bytes, not three.
std::string Text(const DataElement& e) {
    return std::string(e.GetValueData(), e.GetValueLength());
}

// In this transfer syntax the VR stands in the file, so tags the dictionary lacks, such as
// 0010,0010, still get one.
const char* kExplicitLittle = "1.2.840.10008.1.2.1";
const char* kImplicitLittle = "1.2.840.10008.1.2";

// The short list matters: the 0029 tags used below must stay out of it, since a test expects them
// to read as unknown.
std::unique_ptr<DCM_DICTIONARY> Dictionary() {
    return dstest::MakeDictionary({{0x0008, 0x1140, "SQ", "ReferencedImageSequence"},
                                   {0x0008, 0x1155, "UI", "ReferencedSOPInstanceUID"},
                                   {0x0028, 0x0010, "US", "Rows"}});
}

}  // namespace

// Two items with their delimiters; the stream entry counts every byte read, delimiters included.
TEST(DatasetSequenceTest, UndefinedLengthsCountEveryByte) {
    auto dictionary = Dictionary();
    Bytes body;
    // The explicit length 4 keeps the zero that pads the UID to an even length; without it the
    // string would end at the zero and hold three bytes.
    body.Item(0xFFFFFFFF).Explicit(0x0008, 0x1155, "UI", std::string("1.2\0", 4)).ItemEnd();
    body.Item(0xFFFFFFFF).Explicit(0x0008, 0x1155, "UI", std::string("1.3\0", 4)).ItemEnd();
    body.SequenceEnd();
    // An element behind the sequence shows whether the reader stopped exactly after the sequence
    // delimiter: one byte off and its tag would be misread.
    const std::string tail = Bytes().Explicit(0x0028, 0x0010, "US", std::string("\x04\x00", 2)).str();

    FILE* f = fmemopen(const_cast<char*>(body.str().data()), body.size(), "rb");
    ASSERT_NE(f, nullptr);
    DCM_DATASET set;
    // The length -1 is 0xFFFFFFFF seen as a signed 32-bit value, which means an undefined length.
    DataElement sequence(0x0008, 0x1140, "SQ", -1, 0, nullptr, 0);
    DataElement* target = &sequence;
    // Each item takes 8 bytes of header, 12 of element and 8 of delimiter, 28 in all; two items
    // and the 8 bytes of the sequence delimiter make the 64 expected here.
    EXPECT_EQ(set.ReadSequence(f, 1, true, true, -1, dictionary.get(), target),
              static_cast<int>(body.size()));
    fclose(f);
    ASSERT_EQ(sequence.GetItems().size(), 2u);
    EXPECT_EQ(Text(*sequence.GetItems()[1][0]), std::string("1.3\0", 4));

    // The same body once more, now behind a real sequence header and through the whole file
    // reader, with the tail element following it.
    const auto read = Read(
        WithMetaHeader(
            kExplicitLittle,
            Bytes().ExplicitLongHeader(0x0008, 0x1140, "SQ", 0xFFFFFFFF).Raw(body.str()).Raw(tail).str()),
        dictionary.get());
    ASSERT_TRUE(read.ok) << read.set->GetLastError();
    const auto elements = DataSet(*read.set);
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(elements[0]->GetVL(), -1);
    EXPECT_EQ(elements[0]->GetItems().size(), 2u);
    EXPECT_EQ(elements[1]->GetNumGroupe(), 0x0028);
}

// Defined lengths: empty items anywhere, the last one included, are read as items and leave the
// elements around them intact.
TEST(DatasetSequenceTest, DefinedLengthsWithEmptyItems) {
    auto dictionary = Dictionary();
    struct Case {
        const char* name;
        std::vector<std::string> items;  // item contents; empty for an empty item
        // An empty item leaves no entry in GetItems(), so this counts the items with content: {a,
        // "", b} gives 2.
        size_t expectedItems;
    };
    const std::string a = Bytes().Explicit(0x0008, 0x1155, "UI", std::string("1.2.3\0", 6)).str();
    const std::string b = Bytes().Explicit(0x0028, 0x0010, "US", std::string("\x02\x00", 2)).str();
    const Case cases[] = {
        {"two items", {a, b}, 2},
        {"trailing empty item", {a, ""}, 1},
        {"empty item between", {a, "", b}, 2},
        {"only an empty item", {""}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes body;
        // The length written is that of the content alone: 14 for a, 10 for b. An empty item is
        // just its 8-byte header with length 0.
        for (const std::string& item : c.items) body.Item(static_cast<uint32_t>(item.size())).Raw(item);
        const std::string dataSet = Bytes()
                                        .Explicit(0x0008, 0x1140, "SQ", body.str())
                                        .Explicit(0x0010, 0x0010, "PN", "DOE^JOHN")
                                        .str();
        const auto read = Read(WithMetaHeader(kExplicitLittle, dataSet), dictionary.get());
        ASSERT_TRUE(read.ok) << read.set->GetLastError();
        const auto elements = DataSet(*read.set);
        ASSERT_EQ(elements.size(), 2u);
        // The length stays the one in the file although empty items leave no entry: with a and an
        // empty item it is 8 + 14 + 8 = 30.
        EXPECT_EQ(elements[0]->GetVL(), static_cast<int32_t>(body.size()));
        EXPECT_EQ(elements[0]->GetItems().size(), c.expectedItems);
        EXPECT_EQ(elements[1]->GetNumGroupe(), 0x0010);
        EXPECT_EQ(Text(*elements[1]), "DOE^JOHN");
    }
}

TEST(DatasetSequenceTest, EmptySequenceAndNestedDefinedLength) {
    auto dictionary = Dictionary();
    // The item length 10 is the 8-byte header of a US element plus its 2-byte value; it has to
    // change with the element.
    const std::string inner =
        Bytes().Item(10).Explicit(0x0028, 0x0010, "US", std::string("\x07\x00", 2)).str();
    // The inner sequence comes first so that the UID behind it shows the reader returning to the
    // outer item at the right byte.
    const std::string item = Bytes()
                                 .Explicit(0x0008, 0x1140, "SQ", inner)
                                 .Explicit(0x0008, 0x1155, "UI", std::string("9.9\0", 4))
                                 .str();
    const std::string dataSet = Bytes()
                                    .Explicit(0x0008, 0x1110, "SQ", "")
                                    .Explicit(0x0008, 0x1140, "SQ", Bytes().Item(item.size()).Raw(item).str())
                                    .str();
    const auto read = Read(WithMetaHeader(kExplicitLittle, dataSet), dictionary.get());
    ASSERT_TRUE(read.ok) << read.set->GetLastError();
    const auto elements = DataSet(*read.set);
    ASSERT_EQ(elements.size(), 2u);
    // A sequence of length 0 is an element without items, and the next sequence is still found
    // behind it.
    EXPECT_FALSE(elements[0]->HasItems());
    ASSERT_EQ(elements[1]->GetItems().size(), 1u);
    const DataElementItem& outer = elements[1]->GetItems()[0];
    ASSERT_EQ(outer.size(), 2u);
    ASSERT_EQ(outer[0]->GetItems().size(), 1u);
    // The last argument gives the byte order of the value, true for little endian: bytes 07 00
    // make 7.
    EXPECT_EQ(DCM_DATASET::ValueToInteger("US", 2, outer[0]->GetItems()[0][0]->GetValueData(), true), 7);
    EXPECT_EQ(Text(*outer[1]), std::string("9.9\0", 4));
}

// Big-endian and implicit-VR sequences, an unknown tag with undefined length read as a sequence,
// an item marker inside an item.
TEST(DatasetSequenceTest, SyntaxesAndUnknownSequences) {
    auto dictionary = Dictionary();
    {
        // The false makes the writer big endian for tags and lengths. Values are handed over as
        // raw bytes, so the test itself has to put them in the right order.
        Bytes big(false);
        big.ExplicitLongHeader(0x0008, 0x1140, "SQ", 0xFFFFFFFF)
            .Item(0xFFFFFFFF)
            .Explicit(0x0028, 0x0010, "US", std::string("\x01\x00", 2))
            .ItemEnd()
            .SequenceEnd()
            .Explicit(0x0028, 0x0011, "US", std::string("\x02\x00", 2));
        const auto read = Read(WithMetaHeader("1.2.840.10008.1.2.2", big.str()), dictionary.get());
        ASSERT_TRUE(read.ok) << read.set->GetLastError();
        const auto elements = DataSet(*read.set);
        ASSERT_EQ(elements.size(), 2u);
        EXPECT_EQ(elements[0]->GetNumGroupe(), 0x0008);
        // The value bytes 01 00 read as big endian give 1 * 256 + 0 = 256; read as little endian
        // they would give 1.
        EXPECT_EQ(DCM_DATASET::ValueToInteger("US", 2, elements[0]->GetItems()[0][0]->GetValueData(), false),
                  256);
        EXPECT_EQ(elements[1]->GetNumElement(), 0x0011);
    }
    {
        Bytes implicit;
        implicit
            .ImplicitHeader(0x0029, 0x1010, 0xFFFFFFFF)  // unknown private tag: a sequence all the same
            .Item(0xFFFFFFFF)
            .Implicit(0x0029, 0x1011, "ABCD")
            .Item(0)  // a stray item marker inside the item: the elements go on into it
            .Implicit(0x0028, 0x0010, std::string("\x03\x00", 2))
            .ItemEnd()
            .SequenceEnd()
            .Implicit(0x0008, 0x1155, std::string("1.2\0", 4));
        const auto read = Read(WithMetaHeader(kImplicitLittle, implicit.str()), dictionary.get());
        ASSERT_TRUE(read.ok) << read.set->GetLastError();
        const auto elements = DataSet(*read.set);
        ASSERT_EQ(elements.size(), 2u);
        EXPECT_EQ(elements[0]->GetVR(), "??");
        // The stray marker opens no second item: the element before it and the one after it both
        // end up in this one.
        ASSERT_EQ(elements[0]->GetItems().size(), 1u);
        const DataElementItem& item = elements[0]->GetItems()[0];
        ASSERT_EQ(item.size(), 2u);
        EXPECT_EQ(item[0]->GetVR(), "??");
        EXPECT_EQ(item[1]->GetVR(), "US");
        EXPECT_EQ(elements[1]->GetVR(), "UI");
    }
    {
        // UN with undefined length in an explicit big-endian file: its items are implicit little endian.
        Bytes big(false);
        big.ExplicitLongHeader(0x0029, 0x1010, "UN", 0xFFFFFFFF);
        // A separate writer with the default little-endian order, because big would write these
        // tags and lengths in its own order. Raw then adds the finished bytes to the file.
        const std::string items = Bytes()
                                      .Item(0xFFFFFFFF)
                                      .Implicit(0x0028, 0x0010, std::string("\x05\x00", 2))
                                      .ItemEnd()
                                      .SequenceEnd()
                                      .str();
        big.Raw(items).Explicit(0x0028, 0x0011, "US", std::string("\x00\x06", 2));
        const auto read = Read(WithMetaHeader("1.2.840.10008.1.2.2", big.str()), dictionary.get());
        ASSERT_TRUE(read.ok) << read.set->GetLastError();
        const auto elements = DataSet(*read.set);
        ASSERT_EQ(elements.size(), 2u);
        EXPECT_EQ(elements[0]->GetVR(), "UN");
        ASSERT_EQ(elements[0]->GetItems().size(), 1u);
        EXPECT_EQ(DCM_DATASET::ValueToInteger("US", 2, elements[0]->GetItems()[0][0]->GetValueData(), true),
                  5);
        // Bytes 00 06 give 6 in big endian, so the reader must have gone back to the file's own
        // byte order after the UN sequence.
        EXPECT_EQ(DCM_DATASET::ValueToInteger("US", 2, elements[1]->GetValueData(), false), 6);
    }
}

TEST(DatasetSequenceTest, DamagedSequencesAreRefused) {
    auto dictionary = Dictionary();
    // The element takes 10 bytes. Below, Item(4) is too short for it, and Item(100) claims more
    // than the 18 bytes its sequence holds.
    const std::string element = Bytes().Explicit(0x0028, 0x0010, "US", std::string("\x01\x00", 2)).str();
    std::string deep;
    // None of the 200 levels is closed, so the depth limit has to stop the read before the data
    // runs out; otherwise the error would be the one for a file that ends early.
    for (int i = 0; i < 200; ++i)
        deep += Bytes().ExplicitLongHeader(0x0008, 0x1140, "SQ", 0xFFFFFFFF).Item(0xFFFFFFFF).str();
    struct Case {
        const char* name;
        std::string dataSet;
        // A piece of the message looked for anywhere in it, so the words around it are free to
        // change.
        const char* error;
    };
    // The lengths sit at the edges of a signed 32-bit value: 0x7FFFFFFF is its largest, and
    // 0xFFFFFFF0 would turn into -16. Both have to be refused as too long, the second one not
    // taken for an undefined length.
    const Case cases[] = {
        {"element longer than its item",
         Bytes().Explicit(0x0008, 0x1140, "SQ", Bytes().Item(4).Raw(element).str()).str(), "longer than"},
        {"item longer than its sequence",
         Bytes().Explicit(0x0008, 0x1140, "SQ", Bytes().Item(100).Raw(element).str()).str(), "longer than"},
        {"sequence longer than the file",
         Bytes().ExplicitLongHeader(0x0008, 0x1140, "SQ", 0x7FFFFFFF).Item(0xFFFFFFFF).str(), "longer than"},
        {"no sequence delimiter",
         Bytes().ExplicitLongHeader(0x0008, 0x1140, "SQ", 0xFFFFFFFF).Item(0xFFFFFFFF).Raw(element).str(),
         "file ends"},
        {"nested too deep", deep, "nested deeper"},
        {"fragments without delimiter",
         Bytes().ExplicitLongHeader(0x7FE0, 0x0010, "OB", 0xFFFFFFFF).Item(0).Item(4).Raw("abcd").str(),
         "file ends"},
        {"fragment past the end",
         Bytes().ExplicitLongHeader(0x7FE0, 0x0010, "OB", 0xFFFFFFFF).Item(0xFFFFFFF0).Raw("abcd").str(),
         "longer than"},
        {"other tag among fragments",
         Bytes().ExplicitLongHeader(0x7FE0, 0x0010, "OB", 0xFFFFFFFF).Raw(element).str(), "unexpected tag"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = Read(WithMetaHeader(kExplicitLittle, c.dataSet), dictionary.get());
        EXPECT_FALSE(read.ok);
        EXPECT_NE(read.set->GetLastError().find(c.error), std::string::npos) << read.set->GetLastError();
        EXPECT_EQ(read.set->GetElements().size(), 3u);  // the meta information read before stays
    }
}
