// Region-of-interest masks and the histogram.
#include <Pixelmill/ipg_histo.h>
#include <Pixelmill/ipg_roi.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "framework/test_image.h"

#ifdef KESTRANO_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

namespace {

// A 20 x 20 image whose pixel (x, y) holds 100 y + x + 1.
std::unique_ptr<DCM_STRUCT> Ramp() {
    // Row-major buffer: pixel (x, y) sits at y * 20 + x, so (2, 3) holds 303 and (19, 19) holds
    // 1920. As x stays below 100, no two pixels share a value, and a matching value proves a
    // matching position. The smallest value is 1, so the outside values 0 and -1 used below cannot
    // be mistaken for input.
    std::vector<int> v(400);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) v[y * 20 + x] = 100 * y + x + 1;
    auto image = MakeImage(20, 20, v);
    DCM_HEADER& h = *image->GetHeaderAddress();
    std::snprintf(h.modality, sizeof h.modality, "CT");
    // With different row and column spacings, a swap of the two would show up in the position
    // checks.
    h.rowPixelSize = 2.0;
    h.colPixelSize = 0.5;
    h.ct.imagePosition[0] = 10.0;
    h.ct.imagePosition[1] = 20.0;
    h.ct.imagePosition[2] = 30.0;
    h.ct.rowDirection[0] = 1.0;
    h.ct.columnDirection[1] = 1.0;
    return image;
}

int At(const DCM_STRUCT& image, int x, int y) {
    return image.Data->GetValue(x, y);
}

TEST(RegionOfInterest, Rectangles) {
    auto in = Ramp();
    // With Resize: the box alone, at its own origin, with its own geometry.
    auto cut = MakeOutput(3, 3);
    IPG_ROI roi(in.get(), nullptr, cut.get());
    // Both corners belong to the box: (2, 3) to (4, 5) spans 3 x 3 pixels, which is the size of
    // cut.
    MTH_2D_INTEGER tl(2, 3), lr(4, 5);
    roi.SetTLCorner(&tl);
    roi.SetLRCorner(&lr);
    roi.SetResize(true);
    ASSERT_TRUE(roi.Apply());
    EXPECT_EQ(At(*cut, 0, 0), At(*in, 2, 3));
    EXPECT_EQ(At(*cut, 2, 2), At(*in, 4, 5));
    EXPECT_EQ(cut->GetHeaderAddress()->nbOfCols, 3);
    EXPECT_EQ(cut->GetHeaderAddress()->nbOfRows, 3);
    EXPECT_EQ(cut->Data->GetRoiXOffset(), 2u);
    EXPECT_EQ(cut->Data->GetRoiYOffset(), 3u);
    const MTH_3D_DOUBLE position = cut->GetImagePosition();
    // x advances by the column spacing, 10 + 2 * 0.5 = 11, and y by the row spacing, 20 + 3 * 2.0
    // = 26.
    EXPECT_DOUBLE_EQ(position.x, 10.0 + 2 * 0.5);
    EXPECT_DOUBLE_EQ(position.y, 20.0 + 3 * 2.0);
    EXPECT_DOUBLE_EQ(position.z, 30.0);

    // Without Resize: the box in place, the marker elsewhere.
    auto whole = MakeOutput(20, 20);
    roi.SetImaOut(whole.get());
    roi.SetResize(false);
    ASSERT_TRUE(roi.Apply());
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            const bool inside = x >= 2 && x <= 4 && y >= 3 && y <= 5;
            ASSERT_EQ(At(*whole, x, y), inside ? At(*in, x, y) : kMarker) << x << "," << y;
        }
    EXPECT_EQ(whole->Data->GetRoiXOffset(), 2u);

    // A fixed inside value, and a box reaching beyond the input: outside positions read 0.
    auto edge = MakeOutput(4, 4);
    IPG_ROI beyond(in.get(), nullptr, edge.get());
    // The input ends at index 19, so just the first two columns and rows of this 4 x 4 box have
    // source pixels: output (1, 1) is input (19, 19), while output (2, 1) would be input (20, 19).
    MTH_2D_INTEGER tl2(18, 18), lr2(21, 21);
    beyond.SetTLCorner(&tl2);
    beyond.SetLRCorner(&lr2);
    beyond.SetResize(true);
    beyond.SetOutValueColor(0);
    ASSERT_TRUE(beyond.Apply());
    EXPECT_EQ(At(*edge, 1, 1), At(*in, 19, 19));
    EXPECT_EQ(At(*edge, 2, 1), 0);
    EXPECT_EQ(At(*edge, 3, 3), 0);
    // Positions past the input still lie inside the box, so they take the inside value. With
    // Resize the output is nothing but box, hence 16 zeros and not one 9.
    beyond.SetInValueColor(0);
    beyond.SetOutValueColor(9);
    ASSERT_TRUE(beyond.Apply());
    EXPECT_EQ(Values(*edge), std::vector<int>(16, 0));
}

TEST(RegionOfInterest, DiscAndMask) {
    auto in = Ramp();
    auto out = MakeOutput(20, 20);
    IPG_ROI disc(in.get(), nullptr, out.get());
    MTH_2D_INTEGER tl(7, 7), lr(13, 13), centre(10, 10);
    disc.SetTLCorner(&tl);
    disc.SetLRCorner(&lr);
    disc.SetCentre(&centre);
    disc.SetRadius(3);
    disc.SetROIType(2);
    disc.SetOutValueColor(-1);
    ASSERT_TRUE(disc.Apply());
    // (13, 10) and (10, 7) lie at distance exactly 3, so the rim counts as inside. (13, 13) is in
    // the box but about 4.24 from the centre, so it gets the outside value.
    EXPECT_EQ(At(*out, 13, 10), At(*in, 13, 10));
    EXPECT_EQ(At(*out, 10, 7), At(*in, 10, 7));
    EXPECT_EQ(At(*out, 13, 13), -1);
    EXPECT_EQ(At(*out, 0, 0), -1);

    std::vector<int> m(400, 0);
    // The mask is tested for being nonzero, not for being 1 or positive: 1, kMarker and -5 all
    // select their pixel, and the 0 left at (5, 3) does not.
    m[3 * 20 + 2] = 1;
    m[3 * 20 + 3] = kMarker;
    m[3 * 20 + 4] = -5;
    auto mask = MakeImage(20, 20, m);
    IPG_ROI masked(in.get(), mask.get(), out.get());
    MTH_2D_INTEGER a(2, 3), b(5, 3);
    masked.SetTLCorner(&a);
    masked.SetLRCorner(&b);
    masked.SetROIType(3);
    masked.SetOutValueColor(0);
    ASSERT_TRUE(masked.Apply());
    EXPECT_EQ(At(*out, 2, 3), At(*in, 2, 3));
    EXPECT_EQ(At(*out, 3, 3), At(*in, 3, 3));
    EXPECT_EQ(At(*out, 4, 3), At(*in, 4, 3));
    EXPECT_EQ(At(*out, 5, 3), 0);
}

TEST(RegionOfInterest, RefusalsWriteNothing) {
    StdRecordingDialogHandler dialogs;
    auto in = Ramp();
    auto out = MakeImage(4, 1, {5, 6, 7, 8});
    struct Case {
        const char* name;
        int code;
        short type;
        bool output;
        MTH_2D_INTEGER lr;
        const char* message;  // null: none
    };
    // Apart from the column under test, a row holds a valid request: code 1000, type 0, an output
    // and a box from (2, 2) to (3, 3). The reversed row puts the lower right x at 1, left of the
    // upper left x at 2.
    const Case cases[] = {
        {"no output", 1000, 0, false, {3, 3}, "image de sortie non allouée"},
        {"type 1", 1000, 1, true, {3, 3}, "Non géré actuellement : IPG_ROI, ipg_roi"},
        {"unknown type", 1000, 4, true, {3, 3}, "Erreur : aucun type de ROI correspondant"},
        {"type 3 without mask", 1000, 3, true, {3, 3}, nullptr},
        {"reversed corners", 1000, 0, true, {1, 3}, nullptr},
        {"code 1001", 1001, 0, true, {3, 3}, "Aucun outil de traitement d'image correspondant"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.Clear();
        IPG_ROI roi(in.get(), nullptr, c.output ? out.get() : nullptr);
        MTH_2D_INTEGER tl(2, 2);
        MTH_2D_INTEGER lr = c.lr;
        roi.SetTLCorner(&tl);
        roi.SetLRCorner(&lr);
        roi.SetROIType(c.type);
        roi.SetTools(c.code);
        EXPECT_FALSE(roi.Apply());
        EXPECT_EQ(Values(*out), (std::vector<int>{5, 6, 7, 8}));
        if (c.message) {
            ASSERT_EQ(dialogs.messages.size(), 1u);
            EXPECT_EQ(dialogs.messages[0].text, c.message);
            EXPECT_EQ(dialogs.messages[0].caption, "Information");
        } else {
            EXPECT_TRUE(dialogs.messages.empty());
        }
    }
}

TEST(RegionOfInterest, DefaultsAndCopy) {
    auto in = MakeImage(7, 5, {});
    IPG_ROI roi(in.get());
    EXPECT_EQ(roi.GetTools(), 1000.0);
    EXPECT_EQ(roi.GetOutValueColor(), kMarker);
    // -1 stands for keeping the input's own pixels, as Rectangles gets them without setting an
    // inside value; 0 is a real value that replaces them.
    EXPECT_EQ(roi.GetInValueColor(), -1);
    EXPECT_EQ(roi.GetROIType(), 0);
    EXPECT_FALSE(roi.GetResize());
    MTH_2D_INTEGER p(4, 6);
    roi.SetTLCorner(&p);
    roi.SetRadius(9);
    roi.SetResize(true);
    IPG_ROI copy(roi);
    // The copy carries the geometry but neither the input nor the tool code, so it cannot stand in
    // for the original until both are set again.
    EXPECT_EQ(copy.GetImaIn(), nullptr);
    EXPECT_EQ(copy.GetTools(), 0.0);
    EXPECT_NE(copy.GetTLCorner(), roi.GetTLCorner());
    EXPECT_EQ(*copy.GetTLCorner(), p);
    EXPECT_EQ(copy.GetRadius(), 9);
    EXPECT_TRUE(copy.GetResize());
}

TEST(Histogram, CountsRangeAndLeader) {
    // kMarker and 0x2000000 are left out of both the range and the counts: the bins add up to 4
    // for 6 pixels, and the highest level is 5.
    auto image = MakeImage(6, 1, {0, 0, 1, 5, kMarker, 0x2000000});
    IPG_HISTO histo(image.get());
    histo.SetTools(1400);
    ASSERT_TRUE(histo.Apply());
    EXPECT_EQ(histo.GetMinHisto(), 0);
    EXPECT_EQ(histo.GetMaxHisto(), 5);
    ASSERT_EQ(histo.GetNbOfValues(), 6);
    const std::vector<int> bins(histo.GetHistoAddress(), histo.GetHistoAddress() + 6);
    EXPECT_EQ(bins, (std::vector<int>{2, 1, 0, 0, 0, 1}));
    EXPECT_EQ(histo.GetCurrentMaxIndice(), 0);
    EXPECT_EQ(histo.GetMax(), 2);
    EXPECT_EQ(histo.GetHistoValue(-1), -1);
    EXPECT_EQ(histo.GetHistoValue(6), -1);
    EXPECT_EQ(histo.GetHistoValueFromGreyLevel(5), 1);
    EXPECT_EQ(histo.GetHistoValueFromGreyLevel(6), -1);
    EXPECT_EQ(Values(*image), (std::vector<int>{0, 0, 1, 5, kMarker, 0x2000000}));

    // The first bin to overtake leads: 3 reaches two counts before 1 does.
    auto tie = MakeImage(5, 1, {1, 3, 3, 1, 2});
    IPG_HISTO ties(tie.get());
    ties.SetTools(1400);
    ASSERT_TRUE(ties.Apply());
    EXPECT_EQ(ties.GetCurrentMaxIndice(), 2);

    // A histogram built from a vector starts at 0 when the values are positive, so 5 and 6 need 7
    // bins and index 5 is level 5. A negative value lowers the start, as the next object shows.
    IPG_HISTO values(std::vector<int>{5, 6});
    values.SetTools(1400);
    ASSERT_TRUE(values.Apply());
    EXPECT_EQ(values.GetMinHisto(), 0);
    EXPECT_EQ(values.GetNbOfValues(), 7);
    EXPECT_EQ(values.GetHistoValue(5), 1);
    IPG_HISTO negative(std::vector<int>{-2, 3});
    EXPECT_EQ(negative.GetMinHisto(), -2);
    EXPECT_EQ(negative.GetMaxHisto(), 3);

    IPG_HISTO copy(histo);
    EXPECT_EQ(copy.GetHistoValue(0), 2);
    EXPECT_NE(copy.GetHistoAddress(), histo.GetHistoAddress());
    EXPECT_FALSE(copy.ComputeHisto());
    histo.SetTools(1401);
    EXPECT_FALSE(histo.Apply());
}

TEST(Histogram, SaveWritesTheCounts) {
    auto image = MakeImage(9, 1, {3, 5, 3, 5, 5, 5, 5, 5, 5});
    IPG_HISTO histo(image.get());
    histo.SetTools(1400);
    ASSERT_TRUE(histo.Apply());
    const auto path =
        std::filesystem::temp_directory_path() / ("pixelmill_histo_" + std::to_string(::getpid()) + ".txt");
    StdRecordingDialogHandler dialogs;
    ASSERT_TRUE(histo.Save(path.c_str()));
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    // The header lines end in a space before the newline. Then comes one count per level from 3 to
    // 5, with the unused level 4 written as 0.
    EXPECT_EQ(text.str(), "min = 3 \nmax = 5 \n2\n0\n7\n");
    EXPECT_TRUE(dialogs.messages.empty());
    // A folder that cannot be written (a regular file stands where the folder should be, which
    // stops even root): false, one message naming the file.
    const std::string blocked = path.string() + "/histo.txt";
    EXPECT_FALSE(histo.Save(blocked.c_str()));
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_NE(dialogs.messages[0].text.find(blocked), std::string::npos);
    std::filesystem::remove(path);
}

#ifdef KESTRANO_HAVE_OPENCV
TEST(Histogram, BinsMatchOpenCv) {
    const int cols = 96;
    const int rows = 80;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> value(300, 4400);
    cv::Mat mat(rows, cols, CV_16UC1);
    std::vector<int> v(cols * rows);
    for (int i = 0; i < cols * rows; ++i) {
        v[i] = value(random);
        mat.at<uint16_t>(i / cols, i % cols) = static_cast<uint16_t>(v[i]);
    }
    auto image = MakeImage(cols, rows, v, 1, 16);
    IPG_HISTO histo(image.get());
    histo.SetTools(1400);
    ASSERT_TRUE(histo.Apply());
    const int lo = histo.GetMinHisto();
    const int n = histo.GetNbOfValues();
    const int channels[] = {0};
    const int size[] = {n};
    // calcHist excludes the upper bound, so it is lo + n, one past the highest level; n bins over
    // n levels make each bin one level wide.
    const float range[] = {static_cast<float>(lo), static_cast<float>(lo + n)};
    const float* ranges[] = {range};
    cv::Mat counts;
    cv::calcHist(&mat, 1, channels, cv::Mat(), counts, 1, size, ranges);
    // calcHist stores counts as float; at most 7680 pixels fall in a bin, which float holds
    // exactly.
    for (int i = 0; i < n; ++i) ASSERT_EQ(histo.GetHistoValue(i), static_cast<int>(counts.at<float>(i))) << i;
}
#endif

}  // namespace
