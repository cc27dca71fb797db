// Volumes from a series of single-frame DICOM images, from paths and from loaded images.
#include <Dicom/dcm_struct.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "dicom_volume_util.h"

using kestrano::testing::TempDir;
using kestrano::testing::WriteDicom;

namespace {

// The image model keeps the outer corner of the first pixel: half a pixel back along the row and
// the column, half a slice (2.5 mm) forward along their normal.
constexpr double kCornerX = -0.25, kCornerY = -0.4, kCornerZ = 1.25;

// Slice k of the three-slice CT series holds 100 k + i at pixel i.
std::vector<int64_t> SlicePixels(int k, int count = 6) {
    // With the default six pixels a slice is 3 columns by 2 rows, so a voxel read back tells its
    // origin: 105 is pixel 5 (column 2, row 1) of slice 1. Slices stay distinct as long as count
    // is at most 100.
    std::vector<int64_t> p;
    for (int i = 0; i < count; ++i) p.push_back(100 * k + i);
    return p;
}

// Loads files one by one and keeps two parallel lists in the same order: owned holds the images'
// lifetime, images is the plain pointer list that the VOL_STRUCT constructor takes by address. A
// Loaded must outlive each use of its images pointers.
struct Loaded {
    std::vector<std::unique_ptr<DCM_STRUCT>> owned;
    std::vector<DCM_STRUCT*> images;
    explicit Loaded(const std::vector<std::string>& files) {
        for (const std::string& f : files) {
            owned.push_back(std::make_unique<DCM_STRUCT>(f.c_str(), false, false));
            // The pointer stays valid while owned grows, because a reallocation moves the
            // unique_ptr and not the image it points to.
            images.push_back(owned.back().get());
        }
    }
};

// Compares voxels, modality, header geometry and texts, and the extreme values. Neither handle nor
// surface is compared, so volumes built with different last constructor arguments can still be
// matched.
void ExpectSameVolume(const VOL_STRUCT& a, const VOL_STRUCT& b) {
    // Guards the dereferences below. A failing ASSERT leaves this helper alone; the calling test
    // goes on.
    ASSERT_TRUE(a.header && b.header && a.data && b.data);
    EXPECT_EQ(VolumeVoxels(a), VolumeVoxels(b));
    EXPECT_EQ(a.modality, b.modality);
    const VOL_HEADER &x = *a.header, &y = *b.header;
    EXPECT_POINT(x.upperLeft, y.upperLeft.x, y.upperLeft.y, y.upperLeft.z);
    EXPECT_POINT(x.lowerRight, y.lowerRight.x, y.lowerRight.y, y.lowerRight.z);
    EXPECT_POINT(x.voxelSize, y.voxelSize.x, y.voxelSize.y, y.voxelSize.z);
    for (int i = 0; i < 3; ++i) EXPECT_POINT(x.axes[i], y.axes[i].x, y.axes[i].y, y.axes[i].z);
    EXPECT_EQ(x.plan, y.plan);
    EXPECT_EQ(x.seriesNumber, y.seriesNumber);
    EXPECT_EQ(Vol_HeaderText(x.patientName), Vol_HeaderText(y.patientName));
    EXPECT_EQ(a.data->GetMin(), b.data->GetMin());
    EXPECT_EQ(a.data->GetMax(), b.data->GetMax());
}

}  // namespace

// The volume follows the order of the list and does not sort by position: reversing the files
// reverses the third axis and the voxel slices, and moves the corner to the other end.
TEST(VolumeSeries, ThreeCtSlicesInEitherOrderGiveTheSameBlock) {
    TempDir dir;
    std::vector<std::string> files;
    for (int k = 0; k < 3; ++k) {
        files.push_back(dir.File("s" + std::to_string(k) + ".dcm"));
        WriteDicom(files.back(), CtSlice(2.5 * k, SlicePixels(k)));
    }
    // What depends on the order: the z of the first listed slice, the sign of the third axis, and
    // the value of pixel 0 in the first listed slice.
    struct Case {
        bool descending;
        double upperZ, axisZ;
        int firstSliceBase;
    };
    // Descending lists z = 5, 2.5, 0, so the corner is at 1.25 + 5 = 6.25, the third axis points
    // to -z and voxel (0, 0, 0) comes from slice 2, hence 200.
    for (const Case& c : {Case{false, 0.0, 1.0, 0}, Case{true, 5.0, -1.0, 200}}) {
        SCOPED_TRACE(c.descending ? "descending" : "ascending");
        std::vector<std::string> order = files;
        if (c.descending) std::reverse(order.begin(), order.end());
        StdRecordingDialogHandler ui;
        // The static counter is read just before the construction, since other volumes in the
        // process have already moved it; the new volume must take the next number.
        const int before = VOL_STRUCT::globalhandle;
        VOL_STRUCT v(order, 1, 1, true);
        ASSERT_TRUE(v.header && v.data && v.surface);
        EXPECT_EQ(v.handle, before + 1);
        EXPECT_TRUE(ui.messages.empty());
        const VOL_HEADER& h = *v.header;
        EXPECT_POINT(h.upperLeft, kCornerX, kCornerY, kCornerZ + c.upperZ);
        EXPECT_POINT(h.axes[0], 1, 0, 0);
        EXPECT_POINT(h.axes[1], 0, 1, 0);
        EXPECT_POINT(h.axes[2], 0, 0, c.axisZ);
        EXPECT_POINT(h.voxelSize, 0.5, 0.8, 2.5);
        // In the plane the far corner is a full extent away (3 x 0.5 and 2 x 0.8), but along the
        // third axis it is the last slice's position, two steps of 2.5 from the first and not
        // three.
        EXPECT_POINT(h.lowerRight, kCornerX + 3 * 0.5, kCornerY + 2 * 0.8,
                     kCornerZ + (c.descending ? 0.0 : 5.0));
        EXPECT_EQ(h.seriesNumber, 7);
        EXPECT_EQ(Vol_HeaderText(h.modalityText), "CT");
        EXPECT_EQ(Vol_HeaderText(h.patientName), "Test^Patient");
        EXPECT_EQ(v.data->GetZSize(), 3u);
        EXPECT_EQ(v.data->GetValue(0, 0, 0), c.firstSliceBase);
        // Column 2, row 1 is pixel 1 x 3 + 2 = 5, and the middle slice is slice 1 in both orders,
        // so this value does not depend on the case.
        EXPECT_EQ(v.data->GetValue(2, 1, 1), 105);
        EXPECT_EQ(v.data->GetMin(), 0);
        EXPECT_EQ(v.data->GetMax(), 205);
        EXPECT_FALSE(v.MultiFrame);
        ASSERT_EQ(ui.waitBars.size(), 1u);
        EXPECT_EQ(ui.waitBars[0]->title, "Loading volume ...");
        // The whole action list is compared, so an extra or missing progress step fails too. After
        // "Action" come three blank entries, as many as there are slices.
        EXPECT_EQ(ui.waitBars[0]->actions, (std::vector<std::string>{"Action", "  ", "  ", "  "}));

        // The loaded images give the same volume, and stay the caller's.
        Loaded loaded(order);
        VOL_STRUCT w(&loaded.images, 1, 1, false);
        ExpectSameVolume(v, w);
        // The constructor must neither free nor empty the images it was given; loaded still owns
        // them and destroys them at the end of the iteration.
        EXPECT_TRUE(loaded.images[0]->isData());
    }
}

// Checks the third voxel size where slice positions give no usable distance, and that the message
// about a series that is no volume appears for the CT cases but not for the radiographs.
TEST(VolumeSeries, DepthOfRadiographsFlatSeriesAndSingleImages) {
    TempDir dir;
    kestrano::testing::DicomFixture cr = kestrano::testing::CrFixture();
    cr.columns = 2;
    cr.rows = 2;
    std::vector<std::string> crFiles;
    for (int k = 0; k < 4; ++k) {
        crFiles.push_back(dir.File("cr" + std::to_string(k) + ".dcm"));
        WriteDicom(crFiles.back(), cr);
    }
    const std::string a = dir.File("a.dcm"), b = dir.File("b.dcm");
    WriteDicom(a, CtSlice(10, SlicePixels(0)));
    WriteDicom(b, CtSlice(10, SlicePixels(1)));
    // depth is the expected voxelSize.z, and flatMessage tells whether the French message must be
    // shown. Modality 0 goes with the radiographs and 1 with the CT slices.
    struct Case {
        const char* name;
        std::vector<std::string> files;
        int modality;
        double depth;
        bool flatMessage;
    };
    // The two CT slices both lie at z = 10, a distance of 0, so the depth falls back to the 2.5 mm
    // slice thickness, as it does for a single slice. Radiographs get 100 as a series and 1 alone,
    // without a message.
    const Case cases[] = {
        {"four radiographs", crFiles, 0, 100.0, false},
        {"one radiograph", {crFiles[0]}, 0, 1.0, false},
        {"two CT slices at one position", {a, b}, 1, 2.5, true},
        {"one CT slice", {a}, 1, 2.5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs through both constructors, first from paths and then from loaded images,
        // with the same expectations.
        for (bool list : {false, true}) {
            // A new recorder for each build, so HasMessage cannot find a message left by the
            // previous one.
            StdRecordingDialogHandler ui;
            Loaded loaded(c.files);
            std::unique_ptr<VOL_STRUCT> v =
                list ? std::make_unique<VOL_STRUCT>(&loaded.images, c.modality, 1, false)
                     : std::make_unique<VOL_STRUCT>(c.files, c.modality, 1, false);
            ASSERT_TRUE(v->header && v->data);
            EXPECT_DOUBLE_EQ(v->header->voxelSize.z, c.depth);
            EXPECT_EQ(ui.HasMessage("Cette série ne constitue pas un volume"), c.flatMessage);
            // Radiograph volumes get a fixed frame: the corner is exactly the origin, without the
            // half-pixel shift that CT volumes have.
            if (c.modality == 0) {
                EXPECT_POINT(v->header->upperLeft, 0, 0, 0);
                EXPECT_POINT(v->header->axes[2], 0, 0, 1);
                EXPECT_EQ(v->header->plan, 0);
            }
        }
    }
}

// The factor thins columns and rows but not slices: 4 x 4 x 2 pixels become 2 x 2 x 2 voxels.
TEST(VolumeSeries, FactorTwoTakesEvenPixelsAndScalesTheVoxelSizes) {
    TempDir dir;
    std::vector<int64_t> pixels;
    for (int i = 0; i < 16; ++i) pixels.push_back(i);
    const std::vector<std::string> files = {dir.File("a.dcm"), dir.File("b.dcm")};
    WriteDicom(files[0], CtSlice(0, pixels, 4, 4));
    WriteDicom(files[1], CtSlice(2, pixels, 4, 4));
    StdRecordingDialogHandler ui;
    VOL_STRUCT v(files, 1, 2, false);
    ASSERT_TRUE(v.data);
    EXPECT_EQ(v.data->GetXSize(), 2u);
    EXPECT_EQ(v.data->GetYSize(), 2u);
    // Rows 0 and 2 and columns 0 and 2 remain: pixels 0, 2, 8 and 10 of the sixteen, once for each
    // slice.
    EXPECT_EQ((std::vector<int>{0, 2, 8, 10, 0, 2, 8, 10}), VolumeVoxels(v));
    // 0.5 and 0.8 are doubled, while the third size is the 2 mm between the slice positions,
    // neither scaled nor taken from the 2.5 mm thickness. The corner's z still uses half that
    // thickness.
    EXPECT_POINT(v.header->voxelSize, 1.0, 1.6, 2.0);
    EXPECT_POINT(v.header->lowerRight, kCornerX + 2 * 1.0, kCornerY + 2 * 1.6, kCornerZ + 2.0);

    Loaded loaded(files);
    VOL_STRUCT w(&loaded.images, 1, 2, false);
    ExpectSameVolume(v, w);
}

// Values above the voxel range are set to VOL_MAX_VALUE instead of wrapping: 40000 kept as a
// signed 16-bit number would turn into -25536.
TEST(VolumeSeries, ValuesBeyondAVoxelAreNarrowedAndCountedOnce) {
    TempDir dir;
    kestrano::testing::DicomFixture f = CtSlice(0, {40000, 32765, 7, 0, 1, 2});
    f.isSigned = false;
    const std::vector<std::string> files = {dir.File("a.dcm"), dir.File("b.dcm")};
    WriteDicom(files[0], f);
    // The second file holds the same pixels one millimetre further along z, so both slices contain
    // the same two values to narrow.
    f.values[1].second = "0\\0\\1";
    WriteDicom(files[1], f);
    StdRecordingDialogHandler ui;
    VOL_STRUCT v(files, 1, 1, false);
    ASSERT_TRUE(v.data);
    EXPECT_EQ(v.data->GetValue(0, 0, 0), VOL_MAX_VALUE);
    EXPECT_EQ(v.data->GetValue(1, 0, 1), VOL_MAX_VALUE);
    EXPECT_EQ(v.data->GetMax(), VOL_MAX_VALUE);
    // 40000 and 32765 in each of two slices make four narrowed values, reported in one message for
    // the series and not one per slice. The rfind from position 0 tests the beginning of the text.
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text.rfind("4 valeurs", 0), 0u) << ui.messages[0].text;
}

// The file form reads each file's samples straight into its slice (16-bit ones in place); images of
// other kinds are loaded whole. Every kind gives the volume of the loaded images (the whole load)
// and, for monochrome samples, the stored values through the narrowing rule, worked out by hand.
TEST(VolumeSeries, EverySampleKindGivesTheVolumeOfTheLoadedImages) {
    struct Case {
        const char* name;
        kestrano::testing::DicomFixture fixture;
        int modality;
        bool monochrome;  // the stored values are the pixels given
    };
    // Builds a 3 x 3 slice whose stored bits fill the allocated ones. The pixel lists below put
    // values on both sides of the limits of the sample type and of a voxel.
    const auto slice = [](uint16_t bits, bool isSigned, std::vector<int64_t> pixels) {
        kestrano::testing::DicomFixture f = CtSlice(0, std::move(pixels), 3, 3);
        f.bitsAllocated = bits;
        f.bitsStored = bits;
        f.isSigned = isSigned;
        return f;
    };
    kestrano::testing::DicomFixture noPixels = CtSlice(0, {}, 3, 3);
    noPixels.withPixelData = false;
    const Case cases[] = {
        {"unsigned 8", slice(8, false, {0, 1, 127, 128, 200, 255, 3, 4, 5}), 1, true},
        {"signed 8", slice(8, true, {-128, -1, 0, 1, 127, 5, -7, 9, 100}), 1, true},
        {"unsigned 16", slice(16, false, {0, 1, 32760, 32761, 32767, 32768, 65535, 40000, 7}), 1, true},
        {"signed 16", slice(16, true, {-32768, -32767, -1, 0, 32760, 32761, 32767, 12, -5}), 1, true},
        {"unsigned 32", slice(32, false, {0, 70000, 32761, 5, 4294967295LL, 2147483648LL, 9, 1, 2}), 1, true},
        {"signed 32", slice(32, true, {-2147483647 - 1, -40000, -32768, 0, 32760, 40000, 2147483647, 3, -3}),
         1, true},
        {"colour", kestrano::testing::RgbFixture(), 0, false},
        {"several frames", kestrano::testing::MultiFrameFixture(3), 0, false},
        {"no pixel data", noPixels, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<std::string> files;
        // Two slices per case. The monochrome ones differ, since the second holds halved values,
        // so swapped or repeated slices would show.
        for (int k = 0; k < 2; ++k) {
            kestrano::testing::DicomFixture f = c.fixture;
            if (c.monochrome) {
                // Integer division drops the fraction towards zero, so -7 becomes -3. The expected
                // values further down repeat the same division.
                for (int64_t& p : f.pixels) p = k == 0 ? p : p / 2;
                f.values[1].second = "0\\0\\" + std::to_string(2.5 * k);
            }
            files.push_back(dir.File("s" + std::to_string(k) + ".dcm"));
            WriteDicom(files.back(), f);
        }
        StdRecordingDialogHandler fromFiles;
        VOL_STRUCT v(files, c.modality, 1, false);
        // The messages are copied before the second recorder exists, so the two builds can be
        // compared text by text.
        const auto filesMessages = fromFiles.messages;
        StdRecordingDialogHandler fromImages;
        Loaded loaded(files);
        VOL_STRUCT w(&loaded.images, c.modality, 1, false);
        ExpectSameVolume(v, w);
        // Equal counts are required first, because the loop below indexes both lists.
        ASSERT_EQ(filesMessages.size(), fromImages.messages.size());
        for (size_t i = 0; i < filesMessages.size(); ++i)
            EXPECT_EQ(filesMessages[i].text, fromImages.messages[i].text);
        // For colour, several frames and missing pixel data the pixels given are not the expected
        // voxels, so the agreement of the two constructors is the whole check.
        if (!c.monochrome) continue;
        std::vector<int> expected;
        for (int k = 0; k < 2; ++k)
            for (int64_t p : c.fixture.pixels) {
                // The stored value is the sample as a signed 32-bit value.
                const int64_t stored = static_cast<int32_t>(static_cast<uint32_t>(k == 0 ? p : p / 2));
                // For example, an unsigned 32-bit 4294967295 is stored as -1 and stays -1, while
                // its half, 2147483647, is cut to VOL_MAX_VALUE; 2147483648 is stored as
                // -2147483648 and is raised to -32768.
                expected.push_back(static_cast<int>(std::clamp<int64_t>(stored, -32768, VOL_MAX_VALUE)));
            }
        EXPECT_EQ(VolumeVoxels(v), expected);
        EXPECT_EQ(v.data->GetMin(), *std::min_element(expected.begin(), expected.end()));
        EXPECT_EQ(v.data->GetMax(), *std::max_element(expected.begin(), expected.end()));
    }
}

// Each refusal must leave neither header nor voxels, close its progress window and use little
// memory. What differs is how far the constructor got before it gave up.
TEST(VolumeSeries, RefusedSeriesLeaveAnEmptyVolumeAndSayWhy) {
    TempDir dir;
    const std::string a = dir.File("a.dcm"), b = dir.File("b.dcm"), small = dir.File("small.dcm"),
                      text = dir.File("text.dcm");
    WriteDicom(a, CtSlice(0, SlicePixels(0)));
    WriteDicom(b, CtSlice(1, SlicePixels(1)));
    WriteDicom(small, CtSlice(2, {1, 2}, 2, 1));
    kestrano::testing::WriteText(text, "not an image");
    // A file cut inside its pixel data.
    const std::string cut = dir.File("cut.dcm");
    WriteDicom(cut, CtSlice(3, SlicePixels(3)));
    std::filesystem::resize_file(cut, std::filesystem::file_size(cut) - 4);
    const std::string undecodable =
        std::string(KESTRANO_SOURCE_DIR) + "/testing/data/dicom-unknown-syntax-16384x16384-in-840-bytes.dcm";
    // handle tells whether the refusal comes after a handle was taken and the surface made; the
    // two go together in these cases.
    struct Case {
        const char* name;
        std::vector<std::string> files;
        int modality;
        std::string message;  // empty: none
        bool handle;
    };
    // An unreadable first file is refused silently and without a handle, whereas an unreadable
    // later file names itself in a message and the handle stays used. The size of the first image
    // is the reference for the others.
    const Case cases[] = {
        {"empty list", {}, 1, "", false},
        {"unreadable first file", {text, a}, 1, "", false},
        {"modality 8", {a, b}, 8, "Modalité inexistante...", true},
        {"size mismatch",
         {a, small, b},
         1,
         "L'image " + small + " n'a pas la taille de la première image : le volume n'est pas construit",
         true},
        {"unreadable last file",
         {a, b, text},
         1,
         "L'image " + text + " ne peut pas être lue : le volume n'est pas construit",
         true},
        {"cut last file",
         {a, b, cut},
         1,
         "L'image " + cut + " ne peut pas être lue : le volume n'est pas construit",
         true},
        // Found by fuzzing: its store of 16384 x 16384 voxels a slice was made before the pixels
        // were found undecodable.
        {"first file of a syntax no decoder reads",
         {undecodable, a},
         1,
         "The pixel data of \"" + undecodable +
             "\" cannot be decoded (photometric interpretation, bit depth or compression not supported).",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StdRecordingDialogHandler ui;
        const int before = VOL_STRUCT::globalhandle;
        // ru_maxrss is a high-water mark that does not fall, so the difference below measures
        // growth beyond the earlier peak. A slice of 16384 x 16384 voxels at two bytes takes 512
        // MiB, well over the 300 MiB limit.
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        const long peak = usage.ru_maxrss;
        VOL_STRUCT v(c.files, c.modality, 1, true);
        EXPECT_FALSE(v.header);
        EXPECT_FALSE(v.data);
        ::getrusage(RUSAGE_SELF, &usage);
        EXPECT_LT(usage.ru_maxrss - peak, 300 * 1024);  // kB: no store made for pixels never read
        EXPECT_EQ(VOL_STRUCT::globalhandle, before + (c.handle ? 1 : 0));
        EXPECT_EQ(bool(v.surface), c.handle);
        if (c.message.empty())
            EXPECT_TRUE(ui.messages.empty());
        else
            EXPECT_TRUE(ui.HasMessage(c.message)) << (ui.messages.empty() ? "" : ui.messages.back().text);
        // A refusal in the middle of the list must also close the progress window opened for it.
        EXPECT_EQ(ui.OpenWaitBars(), 0);
    }
    StdRecordingDialogHandler ui;
    std::vector<DCM_STRUCT*> none;
    // The cast gives the null a type, which selects the constructor that takes a list of images.
    // An empty list and a null list must both end without a header.
    VOL_STRUCT fromNone(&none, 1, 1, false),
        fromNull(static_cast<const std::vector<DCM_STRUCT*>*>(nullptr), 1, 1, false);
    EXPECT_FALSE(fromNone.header || fromNull.header);
}
