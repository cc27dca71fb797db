// The data set of a file as a copy carries it: every element encoded again, texts in UTF-8 under no
// character set of their own.
#include <QuorDcmtk/quordcmtk.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dctk.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "fixtures.h"

namespace {
using namespace kestrano::testing;

// The tags of the top-level elements read, and the item of the sequence (0054,0016) parsed back.
std::set<uint32_t> Tags(const std::vector<quordcmtk::EncodedElement>& elements) {
    std::set<uint32_t> tags;
    for (const auto& e : elements) tags.insert(static_cast<uint32_t>(e.group) << 16 | e.element);
    return tags;
}

DcmItem* ParsedItem(const std::vector<quordcmtk::EncodedElement>& elements, DcmDataset& holder) {
    std::string bytes;
    for (const auto& e : elements) bytes += e.bytes;
    DcmInputBufferStream stream;
    stream.setBuffer(bytes.data(), static_cast<offile_off_t>(bytes.size()));
    stream.setEos();
    holder.transferInit();
    const OFCondition status = holder.read(stream, EXS_LittleEndianExplicit);
    holder.transferEnd();
    DcmItem* item = nullptr;
    if (status.good()) static_cast<void>(holder.findAndGetSequenceItem(DcmTagKey(0x0054, 0x0016), item, 0));
    return item;
}

}  // namespace

TEST(QuorDcmtkCopyTests, EveryElementInUtf8) {
    TempDir dir;
    DicomFixture f = CtFixture();
    f.values.insert(f.values.end(), {{"0008,0005", "ISO_IR 100"},
                                     {"0008,1070", "Operator"},
                                     {"0010,1000", "OTHER-ID"},
                                     {"0018,1030", "Protocol"},
                                     {"0008,0070", "Acme"},
                                     {"0009,0010", "PRIVATE"},
                                     {"0009,1001", "private value"}});
    WriteDicom(dir.File("ct.dcm"), f);
    {
        // A sequence item of its own character set, with a name and a private value in it.
        DcmFileFormat file;
        ASSERT_TRUE(file.loadFile(dir.File("ct.dcm").c_str()).good());
        DcmItem* item = nullptr;
        ASSERT_TRUE(file.getDataset()->findOrCreateSequenceItem(DcmTagKey(0x0054, 0x0016), item, 0).good());
        item->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 100");
        item->putAndInsertString(DCM_Radiopharmaceutical, "Fluor\xe9");
        item->putAndInsertString(DCM_OperatorsName, "Nurse^Jo");
        item->putAndInsertString(DcmTagKey(0x0011, 0x0010), "PRIVATE");
        auto* secret = new DcmLongString(DcmTag(DcmTagKey(0x0011, 0x1001), EVR_LO));
        ASSERT_TRUE(secret->putString("secret").good());
        ASSERT_TRUE(item->insert(secret).good());
        ASSERT_TRUE(file.saveFile(dir.File("ct.dcm").c_str(), EXS_LittleEndianExplicit).good());
    }
    std::vector<quordcmtk::EncodedElement> elements;
    std::string lossy = "x";
    ASSERT_TRUE(quordcmtk::ReadDataSetForCopy(dir.File("ct.dcm"), elements, &lossy));
    EXPECT_EQ(lossy, "");
    const std::set<uint32_t> tags = Tags(elements);
    for (const uint32_t t :
         {0x00081070u, 0x00101000u, 0x00181030u, 0x00080070u, 0x00090010u, 0x00091001u, 0x00100010u})
        EXPECT_TRUE(tags.count(t)) << std::hex << t;
    for (const uint32_t t : {0x00080005u, 0x00020010u}) EXPECT_FALSE(tags.count(t)) << std::hex << t;
    DcmDataset holder;
    DcmItem* item = ParsedItem(elements, holder);
    ASSERT_NE(item, nullptr);
    // The item's texts are UTF-8, and it declares no character set of its own any more.
    OFString text;
    EXPECT_TRUE(item->findAndGetOFString(DCM_Radiopharmaceutical, text).good());
    EXPECT_EQ(std::string(text.c_str()), "Fluor\xC3\xA9");
    EXPECT_FALSE(item->tagExists(DCM_SpecificCharacterSet));
    EXPECT_TRUE(item->tagExists(DCM_OperatorsName));
    EXPECT_TRUE(item->tagExists(DcmTagKey(0x0011, 0x1001)));
    std::vector<quordcmtk::EncodedElement> none;
    EXPECT_FALSE(quordcmtk::ReadDataSetForCopy(dir.File("missing.dcm"), none));
    EXPECT_TRUE(none.empty());
}
