// A copy's data set whose sequences hold tens of thousands of items, and an item of tens of
// thousands of elements, is read and de-identified in time linear in their number: each walk takes
// every item and element once, and elements are removed in one pass. Reached by their positions
// (and removed by them), each cost a walk from the first.
#include <QuorDcmtk/qd_deidentify.h>
#include <QuorDcmtk/quordcmtk.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cpu_time.h"
#include "fixtures.h"

namespace {

using namespace kestrano::testing;

size_t OccurrencesIn(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// The file of a copy whose sequence holds items items, the first of them elements private and
// as many kept elements.
void WriteReferences(const std::string& path, int items, int elements) {
    WriteDicom(path, CtFixture());
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(path.c_str()).good());
    auto references = std::make_unique<DcmSequenceOfItems>(DCM_ReferencedImageSequence);
    for (int i = 0; i < items; ++i) {
        auto item = std::make_unique<DcmItem>();
        ASSERT_TRUE(item->putAndInsertString(DCM_ReferencedSOPClassUID, UID_CTImageStorage).good());
        ASSERT_TRUE(item->putAndInsertString(DCM_ReferencedSOPInstanceUID,
                                             ("1.2.826.0.1.3680043.10.99." + std::to_string(i)).c_str())
                        .good());
        // In tag order, so that each is appended.
        for (int e = 0; i == 0 && e < 2 * elements; ++e) {
            const bool kept = e < elements;
            auto element = std::make_unique<DcmLongString>(
                kept ? DcmTag(0x0078, static_cast<Uint16>(1 + e), EVR_LO)
                     : DcmTag(0x0079, static_cast<Uint16>(0x1000 + e - elements), EVR_LO));
            ASSERT_TRUE(element->putString(kept ? "KEPT" : "PRIVATE").good());
            ASSERT_TRUE(item->insert(element.release()).good());
        }
        ASSERT_TRUE(references->append(item.release()).good());
    }
    ASSERT_TRUE(file.getDataset()->insert(references.release(), true).good());
    ASSERT_TRUE(file.saveFile(path.c_str(), EXS_LittleEndianExplicit).good());
}

TEST(QuorDcmtkLongSequences, CopyAndDeidentifyInLinearTime) {
    // With a quarter of the items and elements and with all of them: four times as many must cost
    // about four times as much.
    constexpr int kItems = 20000, kElements = 5000;
    quordcmtk::Deidentifier profile([n = 0]() mutable { return "2.25.9" + std::to_string(++n); });
    // Kept inside a sequence item (named by no row of the profile), and private, removed whole.
    ASSERT_EQ(profile.Action(0x0078, 0x0001, false), 'K');
    ASSERT_EQ(profile.Action(0x0079, 0x1000, false), 'X');
    TempDir dir;
    for (const int k : {1, 4}) {
        SCOPED_TRACE(k);
        WriteReferences(dir.File("refs" + std::to_string(k) + ".dcm"), k * kItems, k * kElements);
    }

    std::vector<quordcmtk::EncodedElement> elements;
    bool read = false, applied = false;
    const double growth = kestrano::testing::FourfoldGrowth(
        [&](size_t n) {
            const std::string path = dir.File("refs" + std::to_string(n / kItems) + ".dcm");
            elements.clear();
            return kestrano::testing::CpuSeconds([&] {
                read = quordcmtk::ReadDataSetForCopy(path, elements);
                applied = read && profile.Apply(elements);
            });
        },
        kItems);
    EXPECT_LT(growth, kestrano::testing::kLinearGrowthBound);
    ASSERT_TRUE(read);
    ASSERT_TRUE(applied);

    std::string references;
    for (const quordcmtk::EncodedElement& e : elements)
        if (e.group == 0x0008 && e.element == 0x1140) references = e.bytes;
    // Every item kept, its UID mapped; the kept elements there, the private ones gone.
    EXPECT_EQ(OccurrencesIn(references, "2.25.9"), size_t{4 * kItems});
    EXPECT_EQ(OccurrencesIn(references, "1.2.826.0.1.3680043.10.99."), 0u);
    EXPECT_EQ(OccurrencesIn(references, "KEPT"), size_t{4 * kElements});
    EXPECT_EQ(OccurrencesIn(references, "PRIVATE"), 0u);
    for (const char* last : {"1.2.826.0.1.3680043.10.99.0", "1.2.826.0.1.3680043.10.99.79999"})
        EXPECT_NE(references.find(profile.Uid(last)), std::string::npos) << last;
}

// A compressed file whose pixel data hold a hundred thousand fragments (1.2 MB) is weighed and
// refused in time linear in its fragments (four times as many cost about four times as much): each
// walk takes every fragment once. Reached by their positions, each fragment cost a walk from the
// first: some twenty seconds a pass.
TEST(QuorDcmtkLongSequences, ManyFragmentsAreWalkedOnce) {
    constexpr size_t kFragments = 25000;
    TempDir dir;
    for (const size_t k : {1, 4})
        WriteEncapsulatedDicom(dir.File("fragments" + std::to_string(k) + ".dcm"), CtFixture(),
                               std::vector<std::vector<uint8_t>>(k * kFragments, {0, 0}),
                               "1.2.840.10008.1.2.4.80");  // JPEG-LS
    quordcmtk::PixelDataExtent extent;
    bool measured = false;
    std::string shortfall;
    int converted = -1;
    const double growth = kestrano::testing::FourfoldGrowth(
        [&](size_t n) {
            const std::string path = dir.File("fragments" + std::to_string(n / kFragments) + ".dcm");
            return kestrano::testing::CpuSeconds([&] {
                measured = quordcmtk::ReadPixelDataExtent(path, extent);
                shortfall = quordcmtk::EncapsulatedFramesShortfall(path);
                converted = convertFile(path.c_str(), dir.File("converted.dcm").c_str(), 1);
            });
        },
        kFragments);
    EXPECT_LT(growth, kestrano::testing::kLinearGrowthBound);
    ASSERT_TRUE(measured);
    EXPECT_EQ(extent.fragments, 4 * kFragments);
    EXPECT_NE(shortfall, "");
    EXPECT_EQ(converted, 0);
}

}  // namespace
