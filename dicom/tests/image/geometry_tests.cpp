/*
 * Checks how DCM_STRUCT maps pixels to patient space and back, and how it derives, stores and
 * reports the image plane. The tests mostly take their image from one helper that fills in
 * position, directions and pixel sizes, then compare results with coordinates worked out by hand.
 * Modalities without geometry go through the same calls to pin down fallback values, untouched
 * outputs and posted messages. Where messages matter, a recording dialog handler is created before
 * the images, because several setters and getters report a failure through a dialog and not
 * through a return value.
 */
#include <Dicom/dcm_modality.h>
#include <Dicom/dcm_struct.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// A 512 x 512 image of the modality at position (10, 20, 30), rows along x, columns along y,
// 0.5 mm between columns and 2 mm between rows.
std::unique_ptr<DCM_STRUCT> Image(const char* modality, unsigned int columns = 512, unsigned int rows = 512) {
    auto image = std::make_unique<DCM_STRUCT>(columns, rows, nullptr);
    DCM_HEADER* h = image->GetHeaderAddress();
    Dcm_CopyText(h->modality, modality);
    // The two sizes differ so that mixing up columns and rows changes the result: pixel (4, 3)
    // belongs at x = 12, y = 26, while swapped sizes would put it at x = 18, y = 21.5.
    h->colPixelSize = 0.5;
    h->rowPixelSize = 2.0;
    const double position[3] = {10, 20, 30};
    const MTH_3D_VECT_DOUBLE row(1, 0, 0), column(0, 1, 0);
    const short code = Dcm_GetModalityNumber(modality);
    // These are the codes of CT, MR, NM, US and PT. For other modalities the three setters post
    // messages, and ModalitiesWithoutGeometry expects an empty message list after building its
    // image, so they must be skipped here.
    if (code == 1 || code == 2 || code == 3 || code == 4 || code == 7) {
        image->SetImagePosition(position);
        image->SetRowDirection(&row);
        image->SetColumnDirection(&column);
    }
    return image;
}

}  // namespace

TEST(ImageGeometry, PixelsAndPatientSpace) {
    for (const char* modality : {"CT", "MR", "NM", "PT", "US"}) {
        auto image = Image(modality);
        MTH_3D_DOUBLE p;
        // The column index moves along the row direction in steps of colPixelSize, the row index
        // along the column direction in steps of rowPixelSize: (10 + 4 * 0.5, 20 + 3 * 2, 30) =
        // (12, 26, 30).
        ASSERT_TRUE(image->Get3DCoord(4, 3, &p)) << modality;
        EXPECT_EQ(p, MTH_3D_DOUBLE(12, 26, 30)) << modality;
        // Fractional and negative pixels are extrapolated beyond the image edge: -2 * 0.5 = -1 mm
        // in x and 0.5 * 2 = +1 mm in y from the position.
        ASSERT_TRUE(image->Get3DCoordEx(-2.0, 0.5, &p));
        EXPECT_EQ(p, MTH_3D_DOUBLE(9, 21, 30));
        ASSERT_TRUE(image->GetExt3DCoord(-4, -1, &p));
        EXPECT_EQ(p, MTH_3D_DOUBLE(8, 18, 30));
        EXPECT_EQ(image->Get3DPoint(-2.0, 0.5), MTH_3D_DOUBLE(9, 21, 30));
        // The third argument is a fallback result; an image with geometry ignores it.
        EXPECT_EQ(image->Get3DPoint(4, 3, MTH_3D_DOUBLE(7, 7, 7)), MTH_3D_DOUBLE(12, 26, 30));

        double d = 0;
        // The distance is signed along row x column, here (0, 0, 1): z = 35 lies 5 mm in front of
        // the plane at z = 30, and z = 25 below lies 5 mm behind it.
        ASSERT_TRUE(image->ComputeDistFrom3DPointToImage(MTH_3D_DOUBLE(12, 26, 35), &d));
        EXPECT_NEAR(d, 5.0, 1e-9) << modality;
        ASSERT_TRUE(image->ComputeDistFrom3DPointToImage(MTH_3D_DOUBLE(12, 26, 25), &d));
        EXPECT_NEAR(d, -5.0, 1e-9);
        double xy[2] = {0, 0};
        // The point is projected at right angles onto the plane, so its 5 mm of height has no
        // effect on the pixel found.
        ASSERT_TRUE(image->ComputePixel2DCoordFrom3DCoord(MTH_3D_DOUBLE(12, 26, 35), xy));
        EXPECT_NEAR(xy[0], 4.0, 1e-9);
        EXPECT_NEAR(xy[1], 3.0, 1e-9);
        // Before the first column: a negative coordinate, not its absolute value.
        ASSERT_TRUE(image->ComputePixel2DCoordFrom3DCoord(MTH_3D_DOUBLE(8, 26, 30), xy));
        EXPECT_NEAR(xy[0], -4.0, 1e-9);
        EXPECT_NEAR(xy[1], 3.0, 1e-9);
        EXPECT_EQ(image->GetImagePosition(), MTH_3D_DOUBLE(10, 20, 30));
        const MTH_3D_VECT_DOUBLE row = image->GetRowDirection();
        EXPECT_EQ(row.x, 1.0);
        // The norm member of a returned direction is -1, not the vector's length of 1, so callers
        // can't use it as a length.
        EXPECT_EQ(row.norm, -1.0);
        EXPECT_EQ(image->GetColumnDirection().y, 1.0);
    }
}

// With tilted axes each pixel step changes several patient coordinates at once, which axis-aligned
// images can't exercise. Pixels go to patient space, are moved off the plane and must come back
// unchanged.
TEST(ImageGeometry, ObliqueImageRoundTrip) {
    auto image = Image("MR", 64, 48);
    const MTH_3D_VECT_DOUBLE row(0.6, 0.8, 0), column(0, 0, -1);
    image->SetRowDirection(&row);
    image->SetColumnDirection(&column);
    // The last pair lies outside the 64 x 48 grid, so neither direction of the mapping may clamp
    // to the image. Fractions must survive as well.
    for (const auto& [x, y] : {std::pair<double, double>{0, 0}, {10.25, 7.5}, {63, 47}, {-3.5, 50}}) {
        MTH_3D_DOUBLE p;
        ASSERT_TRUE(image->Get3DCoordEx(x, y, &p));
        // Lift the point off the plane along the normal row x column = (-0.8, 0.6, 0).
        const MTH_3D_DOUBLE lifted(p.x - 0.8 * 7, p.y + 0.6 * 7, p.z);
        double xy[2], d;
        ASSERT_TRUE(image->ComputePixel2DCoordFrom3DCoord(lifted, xy));
        EXPECT_NEAR(xy[0], x, 1e-9);
        EXPECT_NEAR(xy[1], y, 1e-9);
        ASSERT_TRUE(image->ComputeDistFrom3DPointToImage(lifted, &d));
        EXPECT_NEAR(d, 7.0, 1e-9);
    }
    // The line through a point 3 mm in front of the plane and one 1 mm behind it crosses it a
    // quarter of the way back from the second: a lies 2 columns along the row off pixel (10, 20),
    // b right behind that pixel, so the crossing is pixel (10.5, 20).
    MTH_3D_DOUBLE p;
    ASSERT_TRUE(image->Get3DCoordEx(10, 20, &p));
    // From b to a the line climbs 4 mm along the normal and 1 mm along the row. A quarter of that
    // is 0.25 mm along the row, which is half a column at 0.5 mm each.
    const MTH_3D_DOUBLE a(p.x - 0.8 * 3 + 0.6, p.y + 0.6 * 3 + 0.8, p.z);
    const MTH_3D_DOUBLE b(p.x + 0.8, p.y - 0.6, p.z);
    MTH_2D_DOUBLE crossing(-1, -1);
    ASSERT_TRUE(image->ComputePixel2DCoordFromIntersectionWithLine(a, b, &crossing));
    EXPECT_NEAR(crossing.x, 10.5, 1e-9);
    EXPECT_NEAR(crossing.y, 20.0, 1e-9);
    // Parallel to the plane: no crossing, result untouched.
    crossing.Set2DCoord(-1, -1);
    // The line runs along z, which is the column direction up to its sign, so it has no component
    // along the normal and a division by that component must be avoided.
    EXPECT_FALSE(image->ComputePixel2DCoordFromIntersectionWithLine(MTH_3D_DOUBLE(0, 0, 0),
                                                                    MTH_3D_DOUBLE(0, 0, 5), &crossing));
    EXPECT_EQ(crossing, MTH_2D_DOUBLE(-1, -1));
}

TEST(ImageGeometry, ImagesThatSpanNoPlane) {
    // A single column or a single row gives no second in-plane extent. The calls fail although the
    // helper has set valid directions, and the 42s show that outputs stay as they were.
    for (auto size : {std::pair<unsigned, unsigned>{1, 20}, {20, 1}}) {
        auto image = Image("CT", size.first, size.second);
        double d = 42, xy[2] = {42, 42};
        EXPECT_FALSE(image->ComputeDistFrom3DPointToImage(MTH_3D_DOUBLE(1, 2, 3), &d));
        EXPECT_FALSE(image->ComputePixel2DCoordFrom3DCoord(MTH_3D_DOUBLE(1, 2, 3), xy));
        EXPECT_EQ(d, 42);
        EXPECT_EQ(xy[1], 42);
    }
}

// Without geometry the calls fall into two groups: the coordinate functions, GetImagePosition and
// GetIPlan give a default silently, while the other setters and getters post a message. Neither
// group may alter the header.
TEST(ImageGeometry, ModalitiesWithoutGeometry) {
    StdRecordingDialogHandler dialogs;
    for (const char* modality : {"CR", "XA", "RTSTRUCT", ""}) {
        // The handler outlives the loop, so messages of the previous modality would otherwise be
        // counted again.
        dialogs.Clear();
        auto image = Image(modality);
        MTH_3D_DOUBLE p(7, 7, 7);
        EXPECT_FALSE(image->Get3DCoord(1, 1, &p)) << modality;
        EXPECT_EQ(p, MTH_3D_DOUBLE(7, 7, 7));
        // Without a fallback argument the result is the origin, which can't be told from a real
        // coordinate; the overload below hands back the caller's own point.
        EXPECT_EQ(image->Get3DPoint(1, 1), MTH_3D_DOUBLE(0, 0, 0));
        EXPECT_EQ(image->Get3DPoint(1, 1, p), p);
        EXPECT_EQ(image->GetImagePosition(), MTH_3D_DOUBLE(-1, -1, -1));
        double d = 3;
        EXPECT_FALSE(image->ComputeDistFrom3DPointToImage(p, &d));
        EXPECT_EQ(d, 3);
        // A full copy of the record, compared byte for byte after the silent calls and again after
        // the rejected setters.
        const DCM_HEADER before = image->GetHeader();
        EXPECT_EQ(image->GetIPlan(), 1);
        EXPECT_EQ(std::memcmp(&before, image->GetHeaderAddress(), sizeof before), 0) << modality;
        EXPECT_TRUE(dialogs.messages.empty());

        const double position[3] = {1, 2, 3};
        const MTH_3D_DOUBLE point(1, 2, 3);
        const MTH_3D_VECT_DOUBLE v(1, 0, 0);
        image->SetImagePosition(position);
        image->SetImagePosition(&point);
        image->SetRowDirection(&v);
        image->SetColumnDirection(&v);
        const MTH_3D_VECT_DOUBLE row = image->GetRowDirection();
        const MTH_3D_VECT_DOUBLE column = image->GetColumnDirection();
        EXPECT_EQ(row.x, 0.0);
        EXPECT_EQ(column.norm, -1.0);
        EXPECT_EQ(image->GetSliceThickness(), 0.0);
        EXPECT_EQ(image->GetPlan(), 0);
        // Texts and order must match the calls above exactly, including the spelling "Colomn". The
        // two SetImagePosition calls account for four entries.
        const std::vector<std::string> expected = {
            "Problème dans : SetImagePosition", "Problème dans : SetImagePosition",
            "Problème dans : SetImagePosition", "Problème dans : SetImagePosition",
            "Problème dans : SetRowDirection",  "Problème dans : SetColomnDirection",
            "Problème dans : GetRowDirection",  "Problème dans : GetColomnDirection",
            "Error in : GetSliceThickness",     "Error in : GetPlan",
        };
        // Stops the test on a wrong count, as the loop below indexes the messages by the size of
        // the expected list.
        ASSERT_EQ(dialogs.messages.size(), expected.size()) << modality;
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(dialogs.messages[i].text, expected[i]);
            EXPECT_EQ(dialogs.messages[i].kind, mtInformation);
            EXPECT_EQ(dialogs.messages[i].caption, "Information");
        }
        EXPECT_EQ(std::memcmp(&before, image->GetHeaderAddress(), sizeof before), 0) << modality;
    }
}

TEST(ImageGeometry, PlaneFromDirections) {
    struct Case {
        double row[3], column[3];
        const char* rowLetter;
        const char* columnLetter;
        short plane;
    };
    // The component of largest magnitude picks the letter: x gives L or R, y gives P or A, z gives
    // H or F, for positive and otherwise. Ties go to the later axis, so (0.7071, 0.7071, 0) is P
    // and a zero vector ends at z as F. Pairs on one axis, such as F with F or L with L, fall back
    // to plane 1.
    const Case cases[] = {
        {{1, 0, 0}, {0, 1, 0}, "L", "P", 1},
        {{0, 1, 0}, {0, 0, -1}, "P", "F", 2},
        {{1, 0, 0}, {0, 0, -1}, "L", "F", 3},
        {{0.6, 0.8, 0}, {0, 0, 1}, "P", "H", 2},
        {{0.7071, 0.7071, 0}, {0, 0, -1}, "P", "F", 2},
        {{0, 0, 0}, {0, 0, 0}, "F", "F", 1},
        {{-1, 0, 0}, {0, -1, 0}, "R", "A", 1},
        {{0, 0.5, 0.5}, {1, 0, 0}, "H", "L", 3},
        {{0.9, 0.1, 0}, {0.8, 0, 0.2}, "L", "L", 1},
        {{0, -1, 0}, {0, 0, 1}, "A", "H", 2},
    };
    for (const char* modality : {"CT", "MR", "NM"}) {
        for (const Case& c : cases) {
            // A new image for each case, so letters and bits can't be left over from the previous
            // one.
            auto image = Image(modality);
            const MTH_3D_VECT_DOUBLE row(c.row[0], c.row[1], c.row[2]);
            const MTH_3D_VECT_DOUBLE column(c.column[0], c.column[1], c.column[2]);
            image->SetRowDirection(&row);
            image->SetColumnDirection(&column);
            EXPECT_EQ(image->GetIPlan(), c.plane) << modality << " " << c.rowLetter << c.columnLetter;
            const DCM_HEADER& h = *image->GetHeaderAddress();
            EXPECT_STREQ(h.rowOrientation, c.rowLetter);
            EXPECT_STREQ(h.columnOrientation, c.columnLetter);
            EXPECT_TRUE(image->IsBitFieldExists(0x400));
            EXPECT_TRUE(image->IsBitFieldExists(0x800));
            const bool nm = std::strcmp(modality, "NM") == 0;
            // The whole mask is compared, so an extra bit fails too. It is read through ct for all
            // three modalities.
            EXPECT_EQ(h.ct.bitField, nm ? 0x20u : 0x1u);
            EXPECT_EQ(image->GetPlan(), c.plane);
        }
    }
    // The letters alone (as the header readers have them): no plane when no rule matches.
    struct Letters {
        char a, b;
        short plane;
    };
    // The order of the letters doesn't matter: R with H and H with R both give 3. Two letters of
    // one axis give 0 here, whereas GetIPlan turns that case into 1.
    const Letters letters[] = {{'L', 'P', 1}, {'A', 'F', 2}, {'R', 'H', 3},  {'H', 'R', 3},
                               {'P', 'P', 0}, {'L', 'R', 0}, {'\0', 'P', 0}, {'X', 'H', 0}};
    for (const Letters& l : letters) EXPECT_EQ(Dcm_PlaneFromLetters(l.a, l.b), l.plane) << l.a << l.b;

    auto image = Image("CT");
    EXPECT_TRUE(image->UpdateDirectionsAndPlan());
    EXPECT_EQ(image->GetPlan(), 1);
    // A default-constructed object answers 0, which differs from the 1 that GetIPlan gives for an
    // image without a matching rule.
    DCM_STRUCT holder;
    EXPECT_EQ(holder.GetIPlan(), 0);
    EXPECT_FALSE(holder.UpdateDirectionsAndPlan());
}

TEST(ImageGeometry, StoredPlaneAndThickness) {
    StdRecordingDialogHandler dialogs;
    auto mr = Image("MR");
    DCM_HEADER* h = mr->GetHeaderAddress();
    // These letters contradict plane 2 on purpose, so the test sees SetPlan replace them.
    Dcm_CopyText(h->rowOrientation, "LP");
    Dcm_CopyText(h->columnOrientation, "P");
    mr->SetPlan(2);
    EXPECT_STREQ(h->rowOrientation, "A");
    EXPECT_STREQ(h->columnOrientation, "H");
    EXPECT_EQ(mr->GetPlan(), 2);
    EXPECT_EQ(h->mr.bitField, 0u);  // no modality bit
    Dcm_CopyText(h->rowOrientation, "LP");
    Dcm_CopyText(h->columnOrientation, "F");
    mr->SetPlan(1);
    EXPECT_STREQ(h->rowOrientation, "L");  // the whole letter text, not "LP"
    EXPECT_STREQ(h->columnOrientation, "A");
    // A number outside 1 to 3 is stored as given, and the row letter of the previous call stays.
    mr->SetPlan(5);
    EXPECT_STREQ(h->rowOrientation, "L");
    EXPECT_EQ(mr->GetPlan(), 5);
    h->mr.sliceThickness = 3.5;
    EXPECT_EQ(mr->GetSliceThickness(), 3.5);
    EXPECT_TRUE(dialogs.messages.empty());

    auto us = Image("US");
    us->GetHeaderAddress()->us.sliceThickness = 2.0;
    EXPECT_EQ(us->GetSliceThickness(), 0.0);  // the US block's thickness is not read here
    // SetPlan on CR still writes the letters and marks them, yet posts an error as well.
    auto cr = Image("CR");
    cr->SetPlan(3);
    EXPECT_STREQ(cr->GetHeaderAddress()->rowOrientation, "L");
    EXPECT_STREQ(cr->GetHeaderAddress()->columnOrientation, "H");
    EXPECT_TRUE(cr->IsBitFieldExists(0xC00));
    // One message comes from the US thickness and one from the CR plane; the MR calls post none.
    ASSERT_EQ(dialogs.messages.size(), 2u);
    EXPECT_EQ(dialogs.messages[0].text, "Error in : GetSliceThickness");
    EXPECT_EQ(dialogs.messages[1].text, "Error in : SetPlan");
    // The arguments pair up as 2 * 3 - 4 * 5 = -14, not as 2 * 5 - 3 * 4.
    EXPECT_EQ(DCM_STRUCT::GetVectorProduct(2, 3, 4, 5), -14.0);
}
