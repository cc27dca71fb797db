/*
 * Checks how images and drawn objects are created, numbered, linked, copied and deleted, and when
 * an image counts as having pixels or objects. Images are mostly built blank in memory; the bridge
 * test also writes a CT file to a temporary folder so that header values can be fetched from it.
 * The tests share class-wide state, namely the list that starts at DCM_STRUCT::first and the
 * counters behind image and object handles. The registry tests begin by requiring an empty list,
 * so an image left alive by an earlier test makes them stop. Handles are compared with a counter
 * read beforehand, because its value depends on what ran earlier.
 */
#include <Dicom/dcm_command.h>
#include <Dicom/dcm_struct.h>
#include <Dicom/obj_object.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fixtures.h"

namespace {

// The living images from the head of the class-wide list, each checked against its neighbours.
std::vector<const DCM_STRUCT*> LivingImages() {
    std::vector<const DCM_STRUCT*> images;
    const DCM_STRUCT* newer = nullptr;
    for (const DCM_STRUCT* i = DCM_STRUCT::first; i != nullptr; i = i->GetOlder()) {
        // The walk follows the older links and checks the newer link on the way, so a deletion
        // that mends only one direction is noticed. For the head, newer is still null, which means
        // the head must have no newer neighbour. EXPECT is needed here because a fatal ASSERT
        // cannot be used in a function that returns a value.
        EXPECT_EQ(i->GetNewer(), newer);
        images.push_back(i);
        newer = i;
    }
    return images;
}

// Builds an object tied to the image, gives it the points in the order listed and appends it to
// the image's object list. The returned pointer is for inspection only: callers do not delete it,
// and it should not be used once the image is gone.
OBJ_OBJECT* AddObject(DCM_STRUCT& image, const std::string& name,
                      std::vector<std::pair<float, float>> points) {
    auto* object = new OBJ_OBJECT(&image);
    object->SetName(name);
    for (auto [x, y] : points) object->Add(new OBJ_ELEMENT(x, y));
    image.Objects->Add(object);
    return object;
}

}  // namespace

TEST(ImageRegistry, BlankImagesAreNumberedAndLinked) {
    // Fatal, since the checks on the head and on the neighbours below mean nothing if older images
    // are still in the list.
    ASSERT_EQ(DCM_STRUCT::first, nullptr) << "an earlier test left an image alive";
    // The counter holds the last handle given out, so the next image gets start + 1 and the one
    // after it start + 2.
    const int32_t start = DCM_STRUCT::globalhandle;
    auto a = std::make_unique<DCM_STRUCT>(3, 2, nullptr);
    auto b = std::make_unique<DCM_STRUCT>(3, 2, a.get());
    EXPECT_EQ(a->GetHandle(), start + 1);
    EXPECT_EQ(std::string(a->GetName()), "CRT" + std::to_string(start + 1));
    EXPECT_EQ(std::string(b->GetName()), "CRT" + std::to_string(start + 2));
    EXPECT_EQ(b->GetParent(), a.get());
    // New images go in at the head: after a and then b, the list reads b, a, so a is the older
    // neighbour of b. This order is separate from the parent link, which b has only because a was
    // passed to its constructor.
    EXPECT_EQ(DCM_STRUCT::first, b.get());
    EXPECT_EQ(b->GetOlder(), a.get());
    EXPECT_EQ(a->GetNewer(), b.get());
    EXPECT_TRUE(a->IsOk());
    EXPECT_TRUE(a->isData());
    EXPECT_TRUE(a->IsDicom());
    EXPECT_FALSE(a->isDicomRT());
    EXPECT_FALSE(a->IsACRNema());
    EXPECT_EQ(a->GetNbOfCols(), 3);
    EXPECT_EQ(a->GetNbOfRows(), 2);
    ASSERT_NE(a->Objects, nullptr);
    EXPECT_EQ(a->Objects->GetIma(), a.get());
    EXPECT_EQ(a->Objects->GetCount(), 0);
    EXPECT_EQ(a->Objects->GetLastSelectedObject(), nullptr);
    EXPECT_NE(a->getCommand(), nullptr);

    // Images that hold nothing are not registered and leave the list alone when deleted.
    for (auto size : {std::pair<unsigned, unsigned>{0, 5}, {5, 0}}) {
        // One zero dimension is enough to leave the image without a header or a bridge. It takes
        // no handle either, so the counter stays at start + 2 both while it lives and after it is
        // deleted.
        auto empty = std::make_unique<DCM_STRUCT>(size.first, size.second, nullptr);
        EXPECT_FALSE(empty->IsOk());
        EXPECT_EQ(empty->GetHeaderAddress(), nullptr);
        EXPECT_EQ(empty->getCommand(), nullptr);
        empty.reset();
        EXPECT_EQ(DCM_STRUCT::globalhandle, start + 2);
        EXPECT_EQ(LivingImages(), (std::vector<const DCM_STRUCT*>{b.get(), a.get()}));
    }
    DCM_STRUCT holder;
    EXPECT_FALSE(holder.IsOk());
    EXPECT_EQ(holder.Data, nullptr);
    EXPECT_EQ(holder.Objects, nullptr);
    EXPECT_EQ(holder.getCommand(), nullptr);
    // With neither a matrix nor a header to ask, the size reads as zero.
    EXPECT_EQ(holder.GetNbOfCols(), 0);
    EXPECT_EQ(DCM_STRUCT::globalhandle, start + 2);
}

TEST(ImageRegistry, DeletingInEveryOrderEmptiesTheList) {
    ASSERT_EQ(DCM_STRUCT::first, nullptr);
    // All six orders of three images, so that the head, the middle and the tail each get to be the
    // first one removed.
    const std::vector<std::vector<int>> orders = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2},
                                                  {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (const auto& order : orders) {
        std::vector<std::unique_ptr<DCM_STRUCT>> images;
        for (int i = 0; i < 3; ++i) images.push_back(std::make_unique<DCM_STRUCT>(1, 1, nullptr));
        // Newest first, as the list is walked: the image created last stands at the head.
        std::vector<const DCM_STRUCT*> alive = {images[2].get(), images[1].get(), images[0].get()};
        for (int index : order) {
            // Erasing keeps the rest in order, so the vector predicts the list. For the order 1,
            // 0, 2 it goes from {2, 1, 0} to {2, 0}, then {2}, then empty. The entry must be
            // looked up before the reset below, while the unique_ptr still holds the address.
            alive.erase(std::find(alive.begin(), alive.end(), images[index].get()));
            images[index].reset();
            EXPECT_EQ(LivingImages(), alive);
        }
        EXPECT_EQ(DCM_STRUCT::first, nullptr);
    }
}

TEST(ImageCopies, FullCopyTakesHeaderPixelsAndObjects) {
    auto source = std::make_unique<DCM_STRUCT>(4, 3, nullptr);
    source->Data->SetValue(1u, 2u, 77);
    source->Data->SetRoi(2, 3);
    source->UpdateImageHeader("Doe", "1", "M", "", 5);
    OBJ_OBJECT* contour = AddObject(*source, "Contour", {{1, 1}, {2, 2}, {3, 1}});
    contour->SetLineColor(1, 2, 3);
    contour->GetAt(1)->is3D = true;
    contour->GetAt(1)->pt3D = MTH_3D_DOUBLE(1, 2, 3);
    AddObject(*source, "Marker", {{0.5f, 0.5f}});

    // The flag decides the name and the parent: a child keeps the source's name and points to it,
    // while an independent copy is named after its own new handle and has no parent. The rest of
    // the checks are the same for both.
    for (bool child : {false, true}) {
        auto copy = std::make_unique<DCM_STRUCT>(*source, child);
        ASSERT_TRUE(copy->IsOk());
        EXPECT_TRUE(copy->isData());
        // Even a child that carries its source's name gets a fresh handle, so the name does not
        // identify an image.
        EXPECT_EQ(copy->GetHandle(), DCM_STRUCT::globalhandle);
        EXPECT_EQ(std::string(copy->GetName()),
                  child ? std::string(source->GetName()) : "CRT" + std::to_string(copy->GetHandle()));
        EXPECT_EQ(copy->GetParent(), child ? source.get() : nullptr);
        EXPECT_STREQ(copy->GetHeaderAddress()->patientName, "Doe");
        EXPECT_EQ(copy->GetHeaderAddress()->bitField, source->GetHeaderAddress()->bitField);
        EXPECT_EQ(copy->Data->GetValue(1, 2), 77);
        EXPECT_EQ(copy->Data->GetRoiXOffset(), 2u);
        // Writing 5 to the copy must leave 77 in the source, which shows that the two matrices do
        // not share memory.
        copy->Data->SetValue(1u, 2u, 5);
        EXPECT_EQ(source->Data->GetValue(1, 2), 77);

        ASSERT_EQ(copy->Objects->GetCount(), 2);
        OBJ_OBJECT* first = copy->Objects->GetAt(0);
        EXPECT_NE(first, contour);
        EXPECT_EQ(first->GetName(), "Contour");
        // The copied object is a different instance but keeps the handle of its model, so object
        // handles are not unique across an image and its copies.
        EXPECT_EQ(first->GetHandle(), contour->GetHandle());
        EXPECT_EQ(first->GetLineColor(), contour->GetLineColor());
        EXPECT_EQ(first->GetIma(), copy.get());  // drawn on the copy
        ASSERT_EQ(first->GetCount(), 3);
        EXPECT_NE(first->GetAt(1), contour->GetAt(1));
        EXPECT_EQ(first->GetAt(1)->x, 2.0f);
        EXPECT_TRUE(first->GetAt(1)->is3D);
        EXPECT_EQ(first->GetAt(1)->pt3D.z, 3.0);
        EXPECT_EQ(copy->Objects->GetAt(1)->GetName(), "Marker");
    }
    // The copy outlives its source.
    auto copy = std::make_unique<DCM_STRUCT>(*source, false);
    // Objects that still pointed to the source would now hold a dangling pointer, hence the check
    // of GetIma once it is gone.
    source.reset();
    EXPECT_EQ(copy->Objects->GetAt(0)->GetIma(), copy.get());
    copy.reset();
    EXPECT_EQ(DCM_STRUCT::first, nullptr);
}

TEST(ImageCopies, ResizedCopyIsBlank) {
    DCM_STRUCT source(6, 5, nullptr);
    // A value other than zero, so that a pixel reading 0 in the copy proves the pixels were not
    // carried over.
    source.Data->Init(9.0);
    source.Data->SetRoi(1, 2);
    source.GetHeaderAddress()->multiFrame = true;
    source.GetHeaderAddress()->nbOfFrames = 4;
    AddObject(source, "Contour", {{1, 1}});
    struct Case {
        int columns, rows;
        int expectColumns, expectRows;
    };
    // A negative value in either dimension drops both and falls back to the source size: -1 by 10
    // gives 6 by 5, not 6 by 10. Only the last case really resizes.
    const Case cases[] = {{-1, 10, 6, 5}, {10, -1, 6, 5}, {-7, -7, 6, 5}, {3, 2, 3, 2}};
    for (const Case& c : cases) {
        DCM_STRUCT copy(source, false, c.columns, c.rows);
        ASSERT_TRUE(copy.IsOk());
        EXPECT_EQ(copy.GetNbOfCols(), c.expectColumns);
        EXPECT_EQ(copy.GetNbOfRows(), c.expectRows);
        EXPECT_EQ(copy.GetHeaderAddress()->nbOfCols, c.expectColumns);
        EXPECT_EQ(copy.GetHeaderAddress()->nbOfRows, c.expectRows);
        // The source says four frames, but the blank result holds one, so the frame fields are
        // reset while the region of interest offsets are kept.
        EXPECT_FALSE(copy.GetHeaderAddress()->multiFrame);
        EXPECT_EQ(copy.GetHeaderAddress()->nbOfFrames, 1);
        EXPECT_EQ(copy.Data->GetValue(0, 0), 0);
        EXPECT_EQ(copy.Data->GetRoiXOffset(), 1u);
        EXPECT_EQ(copy.Data->GetRoiYOffset(), 2u);
        EXPECT_EQ(copy.Objects->GetCount(), 0);
    }
    // A holder has nothing to copy, and asking for a valid size such as 2 by 2 does not turn it
    // into a usable image.
    DCM_STRUCT holder;
    DCM_STRUCT fromHolder(holder, false, 2, 2);
    EXPECT_FALSE(fromHolder.IsOk());
    DCM_STRUCT fullFromHolder(holder, true);
    EXPECT_FALSE(fullFromHolder.IsOk());
}

TEST(ImageCopies, HeaderOwnershipAndSizes) {
    DCM_STRUCT image(8, 4, nullptr);
    auto record = std::make_unique<DCM_HEADER>();
    record->nbOfCols = 512;
    record->nbOfRows = 256;
    // The image takes ownership of the record. Its 512 by 256 deliberately disagrees with the 8 by
    // 4 matrix, so each check below shows which of the two answered.
    image.SetHeader(std::move(record));
    EXPECT_EQ(image.GetHeaderAddress()->nbOfCols, 512);
    // With pixels the matrix is the truth; without, the record.
    EXPECT_EQ(image.GetNbOfCols(), 8);
    image.Data.reset();
    EXPECT_EQ(image.GetNbOfCols(), 512);
    EXPECT_EQ(image.GetNbOfRows(), 256);
}

// The image checks every library uses before it touches pixels or drawn objects. The copies they
// replaced disagreed on an image without a header (refused by some), an empty matrix (taken by
// most, then read past its end) and a null image (dereferenced by one).
TEST(ImageChecks, PixelsObjectsAndSizes) {
    struct Case {
        const char* what;
        std::function<std::unique_ptr<DCM_STRUCT>()> make;  // null: no image at all
        bool pixels, objects;
    };
    const Case cases[] = {
        {"no image", nullptr, false, false},
        {"empty holder", [] { return std::make_unique<DCM_STRUCT>(); }, false, false},
        {"blank image", [] { return std::make_unique<DCM_STRUCT>(4, 3, nullptr); }, true, false},
        {"no matrix",
         [] {
             auto image = std::make_unique<DCM_STRUCT>(4, 3, nullptr);
             image->Data.reset();
             return image;
         },
         false, false},
        {"no header",
         [] {
             auto image = std::make_unique<DCM_STRUCT>(4, 3, nullptr);
             // Removing the header leaves the matrix in place, and the pixel check looks at the
             // matrix alone, so this case still has pixels.
             image->SetHeader(nullptr);
             return image;
         },
         true, false},
        {"no column",
         [] {
             auto image = std::make_unique<DCM_STRUCT>(4, 3, nullptr);
             // The matrix exists here but has no columns, so a test for a null pointer would not
             // be enough to tell that there is nothing to read.
             image->Data = std::make_unique<DCM_DATA>(0, 3);
             return image;
         },
         false, false},
        {"no row",
         [] {
             auto image = std::make_unique<DCM_STRUCT>(4, 3, nullptr);
             image->Data = std::make_unique<DCM_DATA>(4, 0);
             return image;
         },
         false, false},
        {"one object",
         [] {
             auto image = std::make_unique<DCM_STRUCT>(4, 3, nullptr);
             AddObject(*image, "Outline", {{0, 0}, {2, 0}, {2, 2}});
             return image;
         },
         true, true},
        {"objects without pixels",
         [] {
             auto image = std::make_unique<DCM_STRUCT>(4, 3, nullptr);
             AddObject(*image, "Outline", {{0, 0}, {2, 0}, {2, 2}});
             // The two checks are independent: the drawn objects stay when the matrix is dropped.
             image->Data.reset();
             return image;
         },
         false, true},
    };
    const DCM_STRUCT reference(4, 3, nullptr);
    for (const Case& c : cases) {
        // An empty std::function throws when called, so the case without an image is turned into a
        // null pointer here.
        const std::unique_ptr<DCM_STRUCT> image = c.make ? c.make() : nullptr;
        EXPECT_EQ(Dcm_HasPixels(image.get()), c.pixels) << c.what;
        EXPECT_EQ(Dcm_HasObjects(image.get()), c.objects) << c.what;
        // Same size as a 4 x 3 image exactly when it has pixels (all of them are 4 x 3 then).
        EXPECT_EQ(Dcm_SameSize(image.get(), &reference), c.pixels) << c.what;
        EXPECT_EQ(Dcm_SameSize(&reference, image.get()), c.pixels) << c.what;
    }
    // Each differs from the reference in one dimension only, so a comparison that skipped columns
    // or rows would fail.
    const DCM_STRUCT wider(5, 3, nullptr), taller(4, 4, nullptr);
    EXPECT_FALSE(Dcm_SameSize(&reference, &wider));
    EXPECT_FALSE(Dcm_SameSize(&reference, &taller));
}

TEST(DrawnObjects, ConstructionStyleAndCopy) {
    DCM_STRUCT image(4, 4, nullptr);
    // Unlike the image counter, this one holds the next handle to give out, so the first object
    // gets exactly this value.
    const int32_t next = OBJ_OBJECT::maxNum;
    OBJ_OBJECT object(&image);
    EXPECT_EQ(object.GetHandle(), next);
    EXPECT_EQ(OBJ_OBJECT::maxNum, next + 1);
    EXPECT_EQ(object.GetIma(), &image);
    EXPECT_EQ(object.GetName(), "Default");
    EXPECT_TRUE(object.GetVisible());
    EXPECT_EQ(object.GetControl(), 5);
    EXPECT_EQ(object.GetLineType(), 1);
    EXPECT_EQ(object.GetLineWidth(), 1.0f);
    EXPECT_EQ(object.GetLineStyle(), 3);
    EXPECT_EQ(static_cast<uint32_t>(object.GetLineColor()), 0xB30000FFu);
    EXPECT_EQ(static_cast<uint32_t>(object.GetElementColor()), 0xB300FFFFu);
    EXPECT_EQ(object.GetElementSize(), 1.0f);
    EXPECT_EQ(object.GetElementType(), 1);
    EXPECT_EQ(object.GetSensitivity(), 1.0f);
    EXPECT_EQ(object.GetLastSelectedElement(), nullptr);
    EXPECT_EQ(object.GetCount(), 0);

    object.SetLineColor(10, 20, 30);
    // Red sits in the lowest byte: 10, 20 and 30 are 0x0A, 0x14 and 0x1E, read from the right. The
    // three-argument call leaves the top byte at 0xB3, the same as in the default colour; the
    // four-argument call below sets it as well.
    EXPECT_EQ(static_cast<uint32_t>(object.GetLineColor()), 0xB31E140Au);
    object.SetElementColor(1, 2, 3, 4);
    EXPECT_EQ(static_cast<uint32_t>(object.GetElementColor()), 0x04030201u);
    object.SetElementSize(2.9f);
    // The fraction is cut off, not rounded: 2.9 becomes 2.
    EXPECT_EQ(object.GetElementSize(), 2.0f);
    object.SetName("Prostate");
    object.SetControl(1);
    object.Add(new OBJ_ELEMENT(1.5f, 2.5f));
    object.Add(new OBJ_ELEMENT(3, 4));
    object.GoTo(1);

    // Given an image and a model, the constructor takes the name and style but no points, and the
    // new object gets its own handle.
    OBJ_OBJECT styled(&image, &object);
    EXPECT_EQ(styled.GetName(), "Prostate");
    EXPECT_EQ(styled.GetControl(), 1);
    EXPECT_EQ(styled.GetLineColor(), object.GetLineColor());
    EXPECT_EQ(styled.GetCount(), 0);
    EXPECT_EQ(styled.GetHandle(), next + 1);

    // Given only a model, the constructor copies the points too and reuses the handle. The counter
    // therefore stays at next + 2, after the two numbers used by object and styled.
    OBJ_OBJECT copy(&object);
    EXPECT_EQ(copy.GetHandle(), object.GetHandle());
    EXPECT_EQ(OBJ_OBJECT::maxNum, next + 2);
    EXPECT_EQ(copy.GetElementColor(), object.GetElementColor());
    ASSERT_EQ(copy.GetCount(), 2);
    EXPECT_EQ(copy.GetAt(0)->x, 1.5f);
    EXPECT_EQ(copy.GetAt(1)->y, 4.0f);
    EXPECT_EQ(object.GetCurrent(), object.GetAt(0));  // the model's cursor ends on its first point

    OBJ_OBJECT bare;
    EXPECT_EQ(bare.GetIma(), nullptr);
    // Without an image the name is empty rather than "Default".
    EXPECT_EQ(bare.GetName(), "");

    const OBJ_ELEMENT point(1, 2);
    EXPECT_FALSE(point.is3D);
    EXPECT_EQ(point.pt3D.x, 0.0);
    OBJ_ELEMENT placed(3, 4);
    placed.pt3D = MTH_3D_DOUBLE(7, 8, 9);
    placed.is3D = true;
    const OBJ_ELEMENT copied(&placed);
    EXPECT_TRUE(copied.is3D);
    EXPECT_EQ(copied.pt3D.y, 8.0);
    EXPECT_EQ(copied.x, 3.0f);
}

TEST(ImageCopies, BridgeIsPreparedForTheSourcesFileOnFirstUse) {
    kestrano::testing::TempDir dir;
    const std::string path = dir.File("ct.dcm");
    kestrano::testing::WriteDicom(path, kestrano::testing::CtFixture());
    DCM_STRUCT source(4, 4, nullptr);
    // The name doubles as the path from which a copy's bridge reads. The source itself was made
    // blank, so its pixels and header do not come from this file.
    source.SetName(path);
    DCM_STRUCT copy(source, false);
    DCM_COMMAND* command = copy.getCommand();
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->GetValue("0008,0060"), "CT");
    EXPECT_EQ(command->GetValue("0018,0050"), "2.5");
    EXPECT_EQ(copy.getCommand(), command);  // made once
    // A resized copy is made from the source's file as the full copy is; a blank image gets a
    // bridge that fetched nothing.
    DCM_STRUCT resized(source, false, 2, 2);
    ASSERT_NE(resized.getCommand(), nullptr);
    EXPECT_EQ(resized.getCommand()->GetValue("0008,0060"), "CT");
    // Naming the source after the file does not make its own bridge read it: the modality comes
    // back as "0", while both copies report CT.
    EXPECT_EQ(source.getCommand()->GetValue("0008,0060"), "0");
}
