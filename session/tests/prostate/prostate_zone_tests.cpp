// The prostate session's zones: a-priori model images and the zone masks traced into named
// contours on the T2 images.
#include <Dicom/obj_object.h>
#include <Pixelmill/ipg_connexity_processing.h>
#include <Pixelmill/ipg_morpho_processing.h>
#include <Session/ses_prostatesegmentationsession.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "session_support.h"

using namespace kestrano::testing;
using P = PROSTATE_SEGMENTATION_SESSION;

namespace {

// ZoneMask and SpeckledZone paint this value, Keep passes it on as the component value to work on,
// and the morphology test expects it back in the cleaned masks, so all of them have to use the
// same number. Background is 0.
constexpr int32_t kInside = 0x1000001;

// A disc of the binary marker value on an image of zeros.
DCM_STRUCT* ZoneMask(int size, double cx, double cy, double r) {
    DCM_STRUCT* zone = NewImage(size, size, 0);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            if (std::hypot(x - cx, y - cy) <= r) zone->Data->GetIDataAddress()[y * size + x] = kInside;
    return zone;
}

// A 48 x 48 zone: a 16 x 20 block with a 3 x 3 hole, a second 10 x 10 block, and a 2 x 2 speck.
DCM_STRUCT* SpeckledZone() {
    DCM_STRUCT* zone = NewImage(48, 48, 0);
    zone->GetHeaderAddress()->photometricInterpretation = 1;
    int32_t* p = zone->Data->GetIDataAddress();
    // Ranges are half-open: fill(6, 6, 16, 20, v) sets columns 6 to 21 and rows 6 to 25. Nothing
    // is clipped, so a block has to lie inside the 48 x 48 image.
    auto fill = [&](int x0, int y0, int w, int h, int32_t v) {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) p[y * 48 + x] = v;
    };
    fill(6, 6, 16, 20, kInside);
    // Has to follow the first block, which would otherwise paint over it. It clears columns 12 to
    // 14 and rows 14 to 16, background enclosed on all sides.
    fill(12, 14, 3, 3, 0);
    fill(30, 30, 10, 10, kInside);
    fill(40, 8, 2, 2, kInside);
    // NewImage took the minimum and maximum while every pixel was 0, so they are taken again after
    // painting.
    zone->Data->SetMinMax();
    return zone;
}

std::vector<int32_t> Pixels(const DCM_STRUCT& image) {
    return {image.Data->GetIDataAddress(), image.Data->GetIDataAddress() + image.Data->GetSize()};
}

// Runs one connexity object twice: tool 800 first, then, with the output image set, 802 when a
// number of components is given or 801 when keep is 0. ASSERT_TRUE leaves only this helper, so
// after a failure the calling test still goes on.
void Keep(DCM_STRUCT* in, int32_t value, DCM_STRUCT* out, int keep) {
    IPG_CONNEXITY_PROCESSING c(in, value);
    c.SetTools(800);
    ASSERT_TRUE(c.Apply());
    c.SetImaOut(out);
    if (keep > 0) c.SetNrOfComponentsToKeep(keep);
    c.SetTools(keep > 0 ? 802 : 801);
    ASSERT_TRUE(c.Apply());
}

void Morpho(DCM_STRUCT* in, DCM_STRUCT* out, int kernel, int tool) {
    IPG_MORPHO_PROCESSING op(in);
    op.SetImaOut(out);
    op.SetDefinedFilter(kernel);
    op.SetTools(tool);
    ASSERT_TRUE(op.Apply());
}

// The pointers are borrowed from the image's own list and are valid only while its objects exist.
std::vector<OBJ_OBJECT*> Objects(DCM_STRUCT* image) {
    std::vector<OBJ_OBJECT*> out;
    for (int32_t i = 0; i < image->Objects->GetCount(); ++i) out.push_back(image->Objects->GetAt(i));
    return out;
}

}  // namespace

TEST(ProstateZones, ContoursAreNamedAfterTheTypeNotTheList) {
    struct Case {
        bool peripheral;  // BuildZP on PeripheralZoneImages, else BuildZT on TransitionZoneImages
        const char* name;
        int32_t colour;
    };
    // The expected names are crossed with the lists: BuildZP over PeripheralZoneImages draws
    // "Transition Zone", and BuildZT over TransitionZoneImages draws "Peripheral Zone".
    const Case cases[] = {{true, "Transition Zone", 0x00ff00}, {false, "Peripheral Zone", 0xff0000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new session for each case, so the contour drawn by the first is not counted in the
        // second.
        P session;
        session.T2Images = {NewImage(32, 32, 10), NewImage(32, 32, 10)};
        // A reference, so that the assignment below fills the session's own list.
        PROSTATE_SERIES& zones = c.peripheral ? session.PeripheralZoneImages : session.TransitionZoneImages;
        zones = {ZoneMask(32, 16, 16, 7), NewImage(32, 32, 0)};
        c.peripheral ? session.BuildZP() : session.BuildZT();
        const std::vector<OBJ_OBJECT*> drawn = Objects(session.T2Images[0]);
        ASSERT_EQ(drawn.size(), 1u);
        EXPECT_EQ(drawn[0]->GetName(), c.name);
        // The mask drops the top byte, so only the low 24 bits of the colour are compared.
        EXPECT_EQ(drawn[0]->GetLineColor() & 0xffffff, c.colour);
        EXPECT_EQ(drawn[0]->GetElementColor() & 0xffffff, c.colour);
        EXPECT_EQ(drawn[0]->lineType, 1);
        EXPECT_FLOAT_EQ(drawn[0]->lineWidth, 8.0f);
        EXPECT_FLOAT_EQ(drawn[0]->GetElementSize(), 1.0f);
        // Traced around the disc: every point within a pixel of its rim.
        ASSERT_GT(drawn[0]->GetCount(), 3);
        // Distances from 5 to 8 pass; the disc's outermost pixel on row 16, at x = 23, lies 7 from
        // the centre.
        for (int32_t k = 0; k < drawn[0]->GetCount(); ++k)
            EXPECT_NEAR(std::hypot(drawn[0]->GetAt(k)->x - 16.0, drawn[0]->GetAt(k)->y - 16.0), 6.5, 1.5);
        // An empty zone image gives no contour.
        EXPECT_EQ(session.T2Images[1]->Objects->GetCount(), 0);
    }
}

TEST(ProstateZones, ContoursPairOnlyTheImagesBothListsHold) {
    P session;
    session.T2Images = {NewImage(24, 24, 10)};
    // Two masks against one T2 image: the second has no partner and must be passed over.
    session.PeripheralZoneImages = {ZoneMask(24, 12, 12, 5), ZoneMask(24, 12, 12, 5)};
    session.BuildZP();
    EXPECT_EQ(session.T2Images[0]->Objects->GetCount(), 1);
    session.BuildZT();  // no transition zones: nothing
    EXPECT_EQ(session.T2Images[0]->Objects->GetCount(), 1);
}

TEST(ProstateZones, AprioriImagesOnePerSliceFromTheContouredRange) {
    StdRecordingDialogHandler dialogs;
    P session;
    session.ComputeAprioriModelImages();
    EXPECT_TRUE(dialogs.HasMessage("Please load a T2 series first!"));
    session.ShowProgress = true;
    for (int z = 0; z < 12; ++z) {
        DCM_STRUCT* image = NewImage(32, 28, 100 + z);
        image->GetHeaderAddress()->bitsStored = 12;   // the smoothing rescales to 0 .. 2^12
        image->Data->GetIDataAddress()[0] = 40;       // the slice's minimum
        image->Data->GetIDataAddress()[5] = 900 + z;  // and maximum
        image->Data->SetMinMax();
        // Contours on slices 4 to 9 give a first slice of 4 and a count of 9 - 4 + 1 = 6.
        if (z >= 4 && z <= 9) AddObject(image, "Prostate", 0, {{8, 8}, {24, 8}, {24, 20}, {8, 20}});
        session.T2Images.push_back(image);
    }
    session.ComputeAprioriModelImages();
    EXPECT_EQ(session.FirstContourSlice, 4);
    EXPECT_EQ(session.ContourSliceCount, 6);
    EXPECT_EQ(session.ImageColumns, 32);
    EXPECT_EQ(session.ImageRows, 28);
    ASSERT_EQ(session.AprioriImages.size(), 12u);
    for (int z = 0; z < 12; ++z) {
        SCOPED_TRACE(z);
        const DCM_DATA& d = *session.AprioriImages[z]->Data;
        if (z < 4 || z > 9) {
            // Slices outside the contoured range are filled with their own minimum, 40, in every
            // pixel.
            EXPECT_EQ(std::count(d.GetIDataAddress(), d.GetIDataAddress() + d.GetSize(), 40), 32 * 28);
            continue;
        }
        EXPECT_EQ(d.GetValue(16, 14), 1 << 12);  // deep inside the contour: the rescaled top
        EXPECT_EQ(d.GetValue(30, 2), 0);         // far outside
        // x = 8 is the rectangle's left side, so the value must lie strictly between 0 and 4096.
        const int32_t edge = d.GetValue(8, 14);  // smoothed across the contour's edge
        EXPECT_GT(edge, 0);
        EXPECT_LT(edge, 1 << 12);
    }
    ASSERT_FALSE(dialogs.waitBars.empty());
    EXPECT_EQ(dialogs.waitBars[0]->title, "Building a priori source...");
    EXPECT_EQ(dialogs.OpenWaitBars(), 0);
    // Running again replaces the images.
    session.ComputeAprioriModelImages();
    // Still 12 and not 24: the second run does not append.
    EXPECT_EQ(session.AprioriImages.size(), 12u);
}

TEST(ProstateZones, MorphologyCleansTheZoneMasks) {
    StdRecordingDialogHandler dialogs;
    P session;
    session.PeripheralZoneImages = {SpeckledZone(), NewImage(48, 48, 0)};
    session.TransitionZoneImages = {SpeckledZone()};
    session.ZPMorphoProcessing();
    session.ZTMorphoProcessing();
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_EQ(dialogs.OpenWaitBars(), 0);
    ASSERT_GE(dialogs.waitBars.size(), 2u);
    EXPECT_EQ(dialogs.waitBars.front()->title, "Applying Morphology...");

    // The same Pixelmill calls made by hand.
    std::unique_ptr<DCM_STRUCT> zp(SpeckledZone()), zt(SpeckledZone());
    // A scratch image of the same size; the steps below pass the mask back and forth between it
    // and the zone.
    DCM_STRUCT work(*zp, false, -1, -1);
    Keep(zp.get(), 0, &work, 0);
    Morpho(&work, zp.get(), 204, 1101);
    // The zone starts with three marked components, so keeping two drops the speck and leaves both
    // blocks.
    Keep(zp.get(), kInside, &work, 2);
    Morpho(&work, zp.get(), 207, 1100);
    EXPECT_EQ(Pixels(*session.PeripheralZoneImages[0]), Pixels(*zp));
    // The transition zone takes five steps in another order, starting from zt, so its result ends
    // in work, whereas the four peripheral steps end in zp.
    Morpho(zt.get(), &work, 204, 1101);
    // Keeping one leaves the 16 x 20 block and drops the 10 x 10 one, which is why (35, 35)
    // differs between the zones below.
    Keep(&work, kInside, zt.get(), 1);
    Morpho(zt.get(), &work, 207, 1100);
    Keep(&work, 0, zt.get(), 0);
    Morpho(zt.get(), &work, 201, 1101);
    EXPECT_EQ(Pixels(*session.TransitionZoneImages[0]), Pixels(work));

    // Read from the masks: the hole filled and the speck gone in both; the transition zone keeps
    // only the larger block; an empty zone stays empty.
    for (DCM_STRUCT* z : {session.PeripheralZoneImages[0], session.TransitionZoneImages[0]}) {
        // The centre of the former hole.
        EXPECT_EQ(z->Data->GetValue(13, 15), kInside);
        EXPECT_EQ(z->Data->GetValue(40, 8), 0);
        EXPECT_EQ(z->Data->GetValue(41, 9), 0);
    }
    EXPECT_EQ(session.PeripheralZoneImages[0]->Data->GetValue(35, 35), kInside);
    EXPECT_EQ(session.TransitionZoneImages[0]->Data->GetValue(35, 35), 0);
    const std::vector<int32_t> empty = Pixels(*session.PeripheralZoneImages[1]);
    EXPECT_EQ(std::count(empty.begin(), empty.end(), 0), 48 * 48);
}
