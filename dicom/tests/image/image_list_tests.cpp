// Whole images and image lists: comparators and the list sort, the nearest image, the DICOMDIR
// name test, images from bitmap and JPEG files, and the bitmap and JPEG exports of the display.
#include <Dicom/dcm_image_list.h>
#include <Standard/std_raster.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fixtures.h"
#include "in_child.h"
#include "jpeg_files.h"

namespace {

using kestrano::testing::TempDir;

// A 4 x 4 axial image at the position, 1 mm pixels, or an image of a modality without geometry.
std::unique_ptr<DCM_STRUCT> ImageAt(double x, double y, double z, const char* modality = "CT") {
    auto image = std::make_unique<DCM_STRUCT>(4u, 4u, nullptr);
    DCM_HEADER* h = image->GetHeaderAddress();
    Dcm_CopyText(h->modality, modality);
    h->rowPixelSize = h->colPixelSize = 1.0;
    if (std::string(modality) == "CT") {
        const double p[3] = {x, y, z};
        image->SetImagePosition(p);
        const MTH_3D_VECT_DOUBLE row(1, 0, 0), column(0, 1, 0);
        image->SetRowDirection(&row);
        image->SetColumnDirection(&column);
    }
    return image;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(Std_ReadFileBytes(path, bytes, error)) << error;
    return bytes;
}

TEST(ImageListTests, PositionComparatorsFollowTheAxisOfLargestDistance) {
    struct Case {
        MTH_3D_DOUBLE a, b;
        int expected;
    };
    const Case cases[] = {
        {{0, 0, 10}, {0, 0, 12.5}, -250},
        {{1, 0, 0}, {0, 0, 1}, 100},  // |dz| = |dx|: x decides
        {{0, 0, 0}, {0.004, 0.004, 0.004}, 0},
        {{0, 0, 0}, {0, 0, 0.006}, -1},
        {{0.006, 0, 0}, {0, 0, 0}, 1},
        {{0, 3, 0}, {3, 0, 0}, 300},      // tie between x and y: y decides
        {{0, 0, -0.006}, {0, 0, 0}, -1},  // rounded away from zero
        {{0, 0, -1e300}, {0, 0, 1e300}, INT_MIN},
    };
    for (const Case& c : cases) {
        auto a = ImageAt(c.a.x, c.a.y, c.a.z);
        auto b = ImageAt(c.b.x, c.b.y, c.b.z);
        EXPECT_EQ(Dcm_SortImagePosition(a.get(), b.get()), c.expected) << c.a.z << " " << c.b.z;
        if (c.expected != INT_MIN) {
            EXPECT_EQ(Dcm_SortImagePositionInverse(a.get(), b.get()), -c.expected);
        }
    }
}

TEST(ImageListTests, NumberTimeAndNameComparators) {
    auto a = ImageAt(0, 0, 0);
    auto b = ImageAt(0, 0, 0);
    a->GetHeaderAddress()->imageNumber = 7;
    b->GetHeaderAddress()->imageNumber = 3;
    a->GetHeaderAddress()->seriesNumber = 2;
    b->GetHeaderAddress()->seriesNumber = 5;
    a->GetHeaderAddress()->acquisitionNumber = -4;
    Dcm_CopyText(a->GetHeaderAddress()->acquisitionTime, "10:00:00:00");
    Dcm_CopyText(b->GetHeaderAddress()->acquisitionTime, "09:59:59:99");
    a->SetName("/data/b.dcm");
    b->SetName("/data/B.dcm");
    EXPECT_EQ(Dcm_SortImageNumber(a.get(), b.get()), 4);
    EXPECT_EQ(Dcm_SortSerieNumber(a.get(), b.get()), -3);
    EXPECT_EQ(Dcm_SortAcquistionNumber(a.get(), b.get()), -4);
    EXPECT_GT(Dcm_SortAcquisitionTimeImage(a.get(), b.get()), 0);
    EXPECT_GT(Dcm_SortNameImage(a.get(), b.get()), 0);  // byte-wise: 'b' after 'B'
}

// The axis is chosen per pair, so over random positions the comparator is no strict weak ordering:
// the sort must stay in bounds and keep every image once. Along one axis it is an ordering, and
// images at one position keep their order.
TEST(ImageListTests, SortingRandomPositionsStaysInBoundsAndIsStable) {
    std::mt19937 random(29);
    std::uniform_int_distribution<int> coordinate(-3, 3);
    for (const bool oneAxis : {false, true}) {
        std::vector<std::unique_ptr<DCM_STRUCT>> owned;
        std::vector<DCM_STRUCT*> images;
        for (int i = 0; i < 1000; ++i) {
            const double z = coordinate(random) * 10.0;
            owned.push_back(oneAxis ? ImageAt(0, 0, z)
                                    : ImageAt(coordinate(random) * 10.0, coordinate(random) * 10.0, z));
            owned.back()->GetHeaderAddress()->imageNumber = static_cast<int16_t>(i);
            images.push_back(owned.back().get());
        }
        Dcm_SortImages(images, Dcm_SortImagePosition);
        ASSERT_EQ(images.size(), 1000u);
        std::vector<bool> seen(1000, false);
        for (DCM_STRUCT* image : images)
            seen[static_cast<size_t>(image->GetHeaderAddress()->imageNumber)] = true;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 1000);
        if (!oneAxis) continue;
        for (size_t i = 1; i < images.size(); ++i) {
            const double before = images[i - 1]->GetImagePosition().z,
                         after = images[i]->GetImagePosition().z;
            ASSERT_LE(before, after);
            if (before == after) {
                EXPECT_LT(images[i - 1]->GetHeaderAddress()->imageNumber,
                          images[i]->GetHeaderAddress()->imageNumber);
            }
        }
    }

    // Descending with the inverse comparator.
    std::vector<std::unique_ptr<DCM_STRUCT>> slices;
    std::vector<DCM_STRUCT*> series;
    for (double z : {5.0, -2.5, 10.0, 0.0}) {
        slices.push_back(ImageAt(0, 0, z));
        series.push_back(slices.back().get());
    }
    Dcm_SortImages(series, Dcm_SortImagePositionInverse);
    std::vector<double> zs;
    for (DCM_STRUCT* s : series) zs.push_back(s->GetImagePosition().z);
    EXPECT_EQ(zs, (std::vector<double>{10.0, 5.0, 0.0, -2.5}));
}

TEST(ImageListTests, NearestImageSkipsImagesWithoutAPlane) {
    StdRecordingDialogHandler recorder;
    auto far1 = ImageAt(0, 0, 6000);
    auto far2 = ImageAt(0, 0, -6000);
    auto cr = ImageAt(0, 0, 0, "CR");
    auto near = ImageAt(0, 0, 2);
    auto nearToo = ImageAt(0, 0, -2);
    const MTH_3D_DOUBLE origin{0, 0, 0};
    struct Case {
        std::vector<DCM_STRUCT*> images;
        int expected;
    };
    const Case cases[] = {
        {{far1.get(), far2.get()}, -1},
        {{}, -1},
        {{cr.get()}, -1},
        {{cr.get(), far1.get(), near.get(), nearToo.get()}, 2},  // the first of equally near ones
        {{nullptr, nearToo.get()}, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(Dcm_GetNearstImage(&c.images, &origin), c.expected);
    EXPECT_EQ(Dcm_GetNearstImage(nullptr, &origin), -1);
}

TEST(ImageListTests, DicomdirNames) {
    struct Case {
        const char* path;
        bool notDicomdir;
    };
    const Case cases[] = {
        {"C:\\data\\dicomdir", false},
        {"/data/DICOMDIR", false},
        {"DiComDir", false},
        {"C:\\data\\DICOMDIR.DCM", true},
        {"/data/DICOMDIR/IM1", true},
        {"/data/DICOMDIR-bigEnd", true},
        {"", true},
    };
    for (const Case& c : cases) EXPECT_EQ(Dcm_IsNotDICOMDIR(c.path), c.notDicomdir) << c.path;
}

TEST(ImageListTests, ImagesFromBitmapAndJpegFiles) {
    TempDir dir;
    Std_RasterImage picture;
    picture.width = 2;
    picture.height = 1;
    picture.samples = {255, 0, 0, 255, 255, 255};
    const std::string bmp = dir.File("two.bmp");
    WriteBytes(bmp, Std_EncodeBmp(picture, 24));

    auto grey = Dcm_ImgToDicom(bmp, false);
    ASSERT_TRUE(grey);
    EXPECT_EQ(grey->Data->GetValue(0, 0), 85);
    EXPECT_EQ(grey->Data->GetValue(1, 0), 255);
    EXPECT_FALSE(grey->Data->GetRGB());
    EXPECT_EQ(grey->GetHeaderAddress()->photometricInterpretation, 1);
    EXPECT_EQ(grey->GetHeaderAddress()->bitsStored, 12);

    auto colour = Dcm_ImgToDicom(bmp, true);
    ASSERT_TRUE(colour);
    EXPECT_EQ(colour->Data->GetValue(0, 0), 255);
    EXPECT_EQ(colour->Data->GetValue(1, 0), 16777215);
    EXPECT_TRUE(colour->Data->GetRGB());
    const DCM_HEADER& h = *colour->GetHeaderAddress();
    EXPECT_EQ(h.samplesPerPixel, 3);
    EXPECT_EQ(h.photometricInterpretation, 3);
    EXPECT_EQ(h.nbOfCols, 2);
    EXPECT_EQ(h.nbOfRows, 1);
    EXPECT_EQ(h.bitField, 0x1000u | 0x2000u);
    EXPECT_EQ(h.modality[0], '\0');

    // A JPEG file: the picture's size, grey kept grey.
    Std_RasterImage square;
    square.width = 8;
    square.height = 6;
    square.channels = 1;
    square.samples.assign(48, 128);
    std::string error;
    const std::string jpg = dir.File("square.jpg");
    WriteBytes(jpg, Std_EncodeJpeg(square, 90, error));
    auto fromJpeg = Dcm_ImgToDicom(jpg, false);
    ASSERT_TRUE(fromJpeg);
    EXPECT_EQ(fromJpeg->Data->GetNbOfCols(), 8u);
    EXPECT_EQ(fromJpeg->Data->GetNbOfRows(), 6u);
    EXPECT_NEAR(fromJpeg->Data->GetValue(3, 3), 128, 2);

    // A bitmap cut short and a text file give no image.
    StdRecordingDialogHandler recorder;
    std::vector<uint8_t> cut = Std_EncodeBmp(picture, 24);
    cut.resize(cut.size() - 4);
    const std::string truncated = dir.File("cut.bmp");
    WriteBytes(truncated, cut);
    EXPECT_FALSE(Dcm_ImgToDicom(truncated, true));
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].caption, "Error");
    kestrano::testing::WriteText(dir.File("note.txt"), "not a picture");
    EXPECT_FALSE(Dcm_ImgToDicom(dir.File("note.txt"), true));
    EXPECT_FALSE(AviToDicom(bmp, true));
}

// JPEG pictures are decoded row by row into the image's matrix, made once at the picture's size:
// every form libjpeg writes gives the values of its decoded picture (grey (r + g + b) / 3, colour
// packed). Arithmetic-coded ones are judged by their decoder, not by their bytes: a flat picture
// (refused as too short once) is made, one whose decoder finds data left over after its last
// block is refused with that reason. A picture wider than an image holds is refused before
// anything is decoded. Each refusal is one message naming the file.
TEST(ImageListTests, JpegPicturesAreDecodedIntoTheirImage) {
    using kestrano::testing::JpegCoding;
    TempDir dir;
    for (const JpegCoding coding : {JpegCoding::kBaseline, JpegCoding::kOptimized, JpegCoding::kProgressive,
                                    JpegCoding::kArithmetic, JpegCoding::kArithmeticProgressive})
        for (const int components : {1, 3}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(coding)) + ", " + std::to_string(components));
            const std::vector<uint8_t> file = kestrano::testing::CodedJpeg(33, 17, components, coding, true);
            const std::string path = dir.File("noisy.jpg");
            WriteBytes(path, file);
            Std_RasterImage picture;
            std::string error;
            ASSERT_TRUE(Std_DecodeJpeg(file.data(), file.size(), picture, error)) << error;
            for (const bool colour : {false, true}) {
                const std::unique_ptr<DCM_STRUCT> image = Dcm_ImgToDicom(path, colour);
                ASSERT_TRUE(image);
                ASSERT_EQ(image->Data->GetNbOfCols(), 33u);
                ASSERT_EQ(image->Data->GetNbOfRows(), 17u);
                EXPECT_EQ(image->Data->GetRGB(), colour);
                bool same = true;
                int32_t largest = 1;  // the range the values give one by one (DCM_DATA::SetValue)
                for (unsigned int y = 0; y < 17; ++y)
                    for (unsigned int x = 0; x < 33; ++x) {
                        const uint8_t* p =
                            &picture.samples[(size_t{y} * 33 + x) * static_cast<size_t>(components)];
                        const int r = p[0], g = components == 3 ? p[1] : r, b = components == 3 ? p[2] : r;
                        const int32_t value = colour ? (r | g << 8 | b << 16) : (r + g + b) / 3;
                        same = same && image->Data->GetValue(x, y) == value;
                        largest = std::max(largest, value);
                    }
                EXPECT_TRUE(same) << colour;
                EXPECT_EQ(image->Data->GetMin(), 0);
                EXPECT_EQ(image->Data->GetMax(), largest);
            }
        }

    const std::vector<uint8_t> flat =
        kestrano::testing::CodedJpeg(2048, 2048, 3, JpegCoding::kArithmetic, false);
    WriteBytes(dir.File("flat.jpg"), flat);
    const std::unique_ptr<DCM_STRUCT> made = Dcm_ImgToDicom(dir.File("flat.jpg"), true);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->Data->GetValue(2047, 2047), 0x808080);
    size_t start = 0, end = 0;
    kestrano::testing::FirstScanData(flat, start, end);
    std::vector<uint8_t> leftOver = flat;
    leftOver.insert(leftOver.begin() + static_cast<long>(end), 4096, 0);
    WriteBytes(dir.File("left_over.jpg"), leftOver);
    WriteBytes(dir.File("wide.jpg"), kestrano::testing::CodedJpeg(40000, 8, 1, JpegCoding::kBaseline, false));
    struct Case {
        std::string path;
        const char* reason;
    } cases[] = {
        {dir.File("left_over.jpg"), "extraneous bytes"},
        {dir.File("wide.jpg"), "the picture of 40000 x 8 pixels is larger than the 32767 rows and columns"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        StdRecordingDialogHandler recorder;
        EXPECT_FALSE(Dcm_ImgToDicom(c.path, false));
        ASSERT_EQ(recorder.messages.size(), 1u);
        EXPECT_EQ(recorder.messages[0].text.rfind("Cannot read the image file " + c.path + ": ", 0), 0u);
        EXPECT_NE(recorder.messages[0].text.find(c.reason), std::string::npos) << recorder.messages[0].text;
    }
}

// Found by fuzzing (two of the picture import target's own seeds, which timed out): a few kilobytes
// of arithmetic-coded data declaring 16384 x 16384 pixels, whose decoder finds bytes left over once
// its last block is decoded. The import made the image's matrix first and decoded every row into
// it, then refused the picture holding a gigabyte; the data is now judged before the matrix is
// made, and the refusal, one message naming the file and the decoder's reason, costs what decoding
// its bytes costs. (A sound picture is judged, then decoded into its image: see above.)
TEST(ImageListTests, ArithmeticPicturesThatFailAreRefusedBeforeTheirImageIsMade) {
    for (const char* seed :
         {"jpeg_arith_16384sq_bytes_left_over.jpg", "jpeg_arith_16384sq_zero_bytes_left_over.jpg"}) {
        SCOPED_TRACE(seed);
        const std::string path =
            std::string(KESTRANO_SOURCE_DIR) + "/dicom/fuzz/corpus/picture_import_fuzzer/" + seed;
        for (const bool colour : {false, true}) {
            const kestrano::testing::Measured m = kestrano::testing::InChild([&] {
                StdRecordingDialogHandler recorder;
                const bool refused = !Dcm_ImgToDicom(path, colour);
                return refused && recorder.messages.size() == 1 &&
                               recorder.messages[0].text.rfind("Cannot read the image file " + path + ": ",
                                                               0) == 0 &&
                               recorder.messages[0].text.find("extraneous bytes") != std::string::npos
                           ? 1
                           : 0;
            });
            EXPECT_EQ(m.result, 1) << colour;
            EXPECT_LT(m.megabytes, 100) << colour;
        }
    }
}

TEST(ImageListTests, ExportsWriteTheDisplayTopDown) {
    TempDir dir;
    auto image = std::make_unique<DCM_STRUCT>(3u, 2u, nullptr);
    for (unsigned y = 0; y < 2; ++y)
        for (unsigned x = 0; x < 3; ++x) image->Data->SetValue(x, y, static_cast<int32_t>(y * 3 + x) * 100);
    const std::string bmp = dir.File("out.bmp");
    ASSERT_TRUE(Dcm_ExportToBmp(image.get(), bmp));
    const std::vector<uint8_t> bytes = ReadBytes(bmp);
    Std_RasterImage back;
    std::string error;
    ASSERT_TRUE(Std_DecodeBmp(bytes.data(), bytes.size(), back, error)) << error;
    ASSERT_EQ(back.width, 3u);
    ASSERT_EQ(back.height, 2u);
    const unsigned char* display = image->Disp->GetValues();
    for (unsigned y = 0; y < 2; ++y)
        for (unsigned x = 0; x < 3; ++x)
            for (unsigned c = 0; c < 3; ++c)
                EXPECT_EQ(back.samples[(y * 3 + x) * 3 + c], display[((1 - y) * 3 + x) * 4 + c])
                    << x << "," << y;
    EXPECT_LT(back.samples[0], back.samples[(1 * 3 + 2) * 3]);  // the first pixel is the darkest

    const std::string jpg = dir.File("out.jpg");
    ASSERT_TRUE(Dcm_ExportToJpeg(image.get(), jpg));
    const std::vector<uint8_t> jpeg = ReadBytes(jpg);
    ASSERT_TRUE(Std_DecodeJpeg(jpeg.data(), jpeg.size(), back, error)) << error;
    EXPECT_EQ(back.width, 3u);
    EXPECT_EQ(back.height, 2u);

    // Nothing to show, or nowhere to write: false and no file.
    auto empty = std::make_unique<DCM_STRUCT>(0u, 0u, nullptr);
    EXPECT_FALSE(Dcm_ExportToBmp(empty.get(), dir.File("empty.bmp")));
    EXPECT_FALSE(Dcm_ExportToJpeg(nullptr, dir.File("none.jpg")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("empty.bmp")));
    EXPECT_FALSE(Dcm_ExportToBmp(image.get(), dir.File("missing/out.bmp")));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

// The wrapper's conversions write through the same bitmap and JPEG encoders.
TEST(ImageListTests, ConversionsOfDicomFiles) {
    TempDir dir;
    kestrano::testing::DicomFixture ct = kestrano::testing::CtFixture();
    ct.columns = 5;
    kestrano::testing::WriteDicom(dir.File("ct.dcm"), ct);
    ASSERT_EQ(Dcm_Convert2BMP(dir.File("ct.dcm").c_str(), dir.File("ct.bmp").c_str(), 8), 1);
    ASSERT_EQ(Dcm_Convert2JPG(dir.File("ct.dcm").c_str(), dir.File("ct.jpg").c_str()), 1);
    Std_RasterImage back;
    std::string error;
    std::vector<uint8_t> bytes = ReadBytes(dir.File("ct.bmp"));
    ASSERT_TRUE(Std_DecodeBmp(bytes.data(), bytes.size(), back, error)) << error;
    EXPECT_EQ(back.width, 5u);
    EXPECT_EQ(back.height, 4u);
    EXPECT_EQ(bytes[28], 8);  // 8 bits with a grey palette
    bytes = ReadBytes(dir.File("ct.jpg"));
    ASSERT_TRUE(Std_DecodeJpeg(bytes.data(), bytes.size(), back, error)) << error;
    EXPECT_EQ(back.channels, 1);
    EXPECT_EQ(Dcm_Convert2BMP(dir.File("missing.dcm").c_str(), dir.File("x.bmp").c_str(), 8), 0);
    EXPECT_EQ(Dcm_Convert2JPG(nullptr, dir.File("x.jpg").c_str()), 0);
}

}  // namespace
