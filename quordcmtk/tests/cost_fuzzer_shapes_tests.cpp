// The valid shapes the cost fuzzer builds (fuzz/cost_shapes.h), at small sizes, taken down the
// fuzzer's roads (fuzz/cost_roads.h): each is valid DICOM that DCMTK loads, and every road that
// needs what the file holds takes it, a copy's read carrying every element its source holds; the
// DICOMDIR creation indexes every file DCMTK's own DICOMDIR interface indexes. The fuzzer weighs
// their costs beside DCMTK's; here their verdicts hold in every build.
#include <QuorDcmtk/quordcmtk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "cost_roads.h"
#include "cost_shapes.h"
#include "fixtures.h"

namespace {

using kestrano::testing::TempDir;
using namespace costfuzz;

struct Shape {
    const char* name;
    Encoding encoding;
    std::function<void(Builder&)> build;
};

const Shape kShapes[] = {
    {"binaries of 4,097 bytes in a private sequence, then the picture", Encoding::kExplicitLittle,
     [](Builder& b) {
         Head(b);
         NestedValues(b, 300, 4097, Content::kBinary, true, false);
         Picture(b, Codec::kNative, 16, 2, 0, Table::kNone);
     }},
    {"a report of texts of 4,097 bytes", Encoding::kImplicitLittle,
     [](Builder& b) {
         Head(b);
         NestedValues(b, 200, 4097, Content::kText, false, true);
     }},
    {"a report of Latin-1 texts of 4,096 bytes", Encoding::kExplicitBig,
     [](Builder& b) {
         b.Element(0x00080005u, "CS", "ISO_IR 100");
         Head(b);
         NestedValues(b, 200, 4096, Content::kLatin1, false, false);
     }},
    {"an RT structure set of long contours", Encoding::kExplicitLittle,
     [](Builder& b) {
         b.Element(0x00080005u, "CS", "ISO_IR 100");
         RtStructureSet(b, 4, 10, 300);
     }},
    {"a folder of images with long comments", Encoding::kExplicitLittle,
     [](Builder& b) {
         Head(b);
         FolderOfComments(b, 10240, Content::kText, 20);
         Picture(b, Codec::kNative, 8, 1, 0, Table::kNone);
     }},
    {"a DICOMDIR of records with texts of 4,097 bytes", Encoding::kExplicitLittle,
     [](Builder& b) { DicomdirOfLongTexts(b, 200, 4097, Content::kText, false); }},
    {"a deflated DICOMDIR of records with Latin-1 texts of 4,000 bytes", Encoding::kDeflated,
     [](Builder& b) { DicomdirOfLongTexts(b, 200, 4000, Content::kLatin1, true); }},
    {"an image with a private binary of 1 MiB left in the file", Encoding::kExplicitLittle,
     [](Builder& b) {
         Head(b);
         PrivateValue(b, 1 << 20, Content::kBinary);
         Picture(b, Codec::kNative, 8, 1, 0, Table::kNone);
     }},
    {"an image with a private text of 100 KB", Encoding::kImplicitLittle,
     [](Builder& b) {
         Head(b);
         PrivateValue(b, 100'000, Content::kText);
         Picture(b, Codec::kNative, 8, 1, 0, Table::kNone);
     }},
};

void ExpectTaken(const char* road, const Answer& answer) {
    EXPECT_TRUE(answer.taken) << "the " << road << " refuses it: " << answer.why;
}

TEST(QuorDcmtkCostFuzzerShapesTests, ValidShapesAreTakenByEveryRoadThatNeedsWhatTheyHold) {
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        TempDir dir;
        const std::string folder = dir.File("in");
        std::filesystem::create_directories(folder);
        const std::string path = folder + "/IM1";
        Builder b(shape.encoding);
        shape.build(b);
        b.CloseAll();
        ASSERT_TRUE(b.valid);
        ASSERT_TRUE(WriteData(b, path));
        ASSERT_TRUE(DcmtkLoad(path));

        ExpectTaken("header read", HeaderRead(path));
        ExpectTaken("shown values read", ShownValuesRead(path));
        std::vector<int32_t> buffer(b.picture ? 16 * 16 * 2 : 0);
        ExpectTaken("load", Load(path, buffer, 2, b.picture));
        if (b.picture) ExpectTaken("picture export", PictureExport(path, dir.File("picture.bmp")));
        ExpectTaken("conversion", Conversion(path, dir.File("converted.dcm")));
        std::vector<quordcmtk::EncodedElement> copy;
        ExpectTaken("copy's read", CopyRead(path, copy));
        const Elements source = DcmtkElements(path);
        ASSERT_TRUE(source.read);
        EXPECT_EQ(Missing(source, TagsOf(copy), nullptr), "");
        if (b.rt) {
            EXPECT_TRUE(quordcmtk::IsDicomRTFile(path));
        }
        if (b.dicomdir) {
            ExpectTaken("DICOMDIR read", DicomdirNodesRead(path));
            ExpectTaken("narrowed DICOMDIR read", NarrowedDicomdirRead(path));
            continue;
        }
        // Every file of the folder DCMTK's DICOMDIR interface indexes (its general-purpose profile takes
        // explicit VR little endian images), the creation indexes.
        std::set<std::string> dcmtk, indexed;
        ASSERT_TRUE(DcmtkIndex(folder, FolderFiles(folder), dir.File("in/DCMTKDIR"), dcmtk));
        std::filesystem::remove(dir.File("in/DCMTKDIR"));
        if (b.picture && b.encoding() == Encoding::kExplicitLittle) {
            EXPECT_EQ(dcmtk.size(), b.folderFiles);
        }
        ExpectTaken("DICOMDIR creation", DicomdirCreation(folder, folder + "/DICOMDIR", &indexed));
        EXPECT_TRUE(std::includes(indexed.begin(), indexed.end(), dcmtk.begin(), dcmtk.end()));
        ExpectTaken("read of the DICOMDIR made", DicomdirRead(folder + "/DICOMDIR"));
    }
}

// The builder tells the shapes no valid data set holds from the valid ones: an element out of tag
// order, a repeated sequence, Latin-1 texts under no character set that holds them, an RLE frame in
// several fragments, a lying offset table.
TEST(QuorDcmtkCostFuzzerShapesTests, TheBuilderKnowsWhatIsNotValid) {
    const std::function<void(Builder&)> invalid[] = {
        [](Builder& b) {
            Picture(b, Codec::kNative, 8, 1, 0, Table::kNone);
            Head(b);
        },
        [](Builder& b) {
            Head(b);
            NestedValues(b, 2, 10, Content::kText, false, false);
            b.Repeat(1);
        },
        [](Builder& b) {
            Head(b);
            NestedValues(b, 2, 10, Content::kLatin1, false, false);
        },
        [](Builder& b) { Picture(b, Codec::kRle, 8, 1, 16, Table::kTrue); },
        [](Builder& b) { Picture(b, Codec::kJpegLs, 8, 2, 0, Table::kReversed); },
    };
    kestrano::testing::RegisterDcmtkEncoders();
    for (size_t i = 0; i < std::size(invalid); ++i) {
        SCOPED_TRACE(i);
        Builder b(Encoding::kExplicitLittle);
        invalid[i](b);
        EXPECT_FALSE(b.valid);
    }
}

}  // namespace
