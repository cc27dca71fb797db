// Morphology: erosion and dilation against OpenCV's erode / dilate / morphologyEx, the cases of
// borders and masks, opening and closing, thinning, skeleton and the contrast enhancement.
#include <Pixelmill/ipg_morpho_processing.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "framework/test_image.h"

#ifdef KESTRANO_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kNoValue = 17000000;

std::vector<int> Morph(DCM_STRUCT* in, DCM_STRUCT* mask, int code, int kernel, short mode = 302,
                       int border = 0) {
    auto out = MakeOutput(in->Data->GetNbOfCols(), in->Data->GetNbOfRows());
    IPG_MORPHO_PROCESSING op(in, mask);
    op.SetImaOut(out.get());
    op.SetTools(code);
    op.SetDefinedFilter(kernel);
    op.SetMode(mode);
    op.SetImageBorderType(border);
    EXPECT_TRUE(op.Apply());
    return Values(*out);
}

TEST(Morphology, Defaults) {
    IPG_MORPHO_PROCESSING op(nullptr);
    EXPECT_EQ(op.GetTools(), 1101);
    EXPECT_EQ(op.GetDefinedFilterNumber(), 200);
    EXPECT_EQ(op.GetImageBorderType(), 0);
    EXPECT_EQ(op.GetMode(), 301);
    IPG_MORPHO_PROCESSING copy(op);
    EXPECT_EQ(copy.GetTools(), 0);
    EXPECT_EQ(copy.GetDefineFilter(), nullptr);
}

#ifdef KESTRANO_HAVE_OPENCV
TEST(Morphology, EqualsOpenCv) {
    const int cols = 53;
    const int rows = 41;
    std::mt19937 random(5);
    std::uniform_int_distribution<int> grey(0, 65535);
    std::bernoulli_distribution set(0.6);
    std::vector<int> g(cols * rows), b(cols * rows);
    for (int i = 0; i < cols * rows; ++i) {
        g[i] = grey(random);
        b[i] = set(random) ? kMarker : 0;
    }
    auto greyImage = MakeImage(cols, rows, g, 1, 16);
    auto binary = MakeImage(cols, rows, b);
    cv::Mat greyMat(rows, cols, CV_16U), binaryMat(rows, cols, CV_16U);
    for (int i = 0; i < cols * rows; ++i) {
        greyMat.at<uint16_t>(i / cols, i % cols) = static_cast<uint16_t>(g[i]);
        binaryMat.at<uint16_t>(i / cols, i % cols) = b[i] == kMarker ? 1 : 0;
    }
    struct Op {
        int code;
        int cvOp;
        int reach;  // how far from the edge the border band still matters, in kernel halves
    };
    const Op ops[] = {{1100, cv::MORPH_DILATE, 1},
                      {1101, cv::MORPH_ERODE, 1},
                      {1102, cv::MORPH_OPEN, 2},
                      {1103, cv::MORPH_CLOSE, 2}};
    for (int kernel : {200, 201, 204, 207}) {
        IPG_FILTER k(kernel);
        const int w = k.GetSizeX();
        cv::Mat element(w, w, CV_8U);
        for (int y = 0; y < w; ++y)
            for (int x = 0; x < w; ++x) element.at<uint8_t>(y, x) = k.GetFilterValue(x, y) != 0;
        for (const Op& op : ops)
            for (bool isBinary : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << "kernel " << kernel << " code " << op.code << " binary " << isBinary);
                DCM_STRUCT* in = isBinary ? binary.get() : greyImage.get();
                const std::vector<int> ours = Morph(in, nullptr, op.code, kernel);
                cv::Mat expected;
                cv::morphologyEx(isBinary ? binaryMat : greyMat, expected, op.cvOp, element);
                const int band = op.reach * (w / 2);
                int mismatches = 0;
                for (int y = band; y < rows - band; ++y)
                    for (int x = band; x < cols - band; ++x) {
                        const int e = expected.at<uint16_t>(y, x);
                        mismatches += ours[y * cols + x] != (isBinary ? (e ? kMarker : 0) : e);
                    }
                EXPECT_EQ(mismatches, 0);
            }
    }
}
#endif

// The row-at-a-time erosion and dilation against the plain definition, pixel by pixel, and the
// range they record against a scan of the output: image sizes around the vector widths and below
// the element, elements of one run length, of several (the disc) and with a hole (the plain walk),
// values at both ends of the 32-bit range, a value morphology does not read met in the first, a
// middle or the last row (the row paths hand over to the general one), and an output that is the
// input for the run paths (whose border band is set before it is read).
TEST(Morphology, RowPathsMatchThePlainDefinition) {
    struct Case {
        int kernel;  // a catalogue element, or 0 for the user element below
        unsigned int cols, rows;
        bool inPlace;
        int unreadableRow = -1;  // the row holding a value above 2^24 that is not the marker
    };
    const Case cases[] = {{200, 512, 3, false},    {200, 3, 3, false},       {200, 2, 9, false},
                          {200, 37, 11, false},    {200, 17, 19, true},      {207, 23, 29, false},
                          {207, 7, 7, false},      {207, 40, 13, true},      {204, 33, 9, false},
                          {201, 12, 12, false},    {0, 21, 17, false},       {0, 31, 8, false},
                          {200, 37, 11, false, 0}, {207, 23, 29, false, 14}, {207, 23, 29, false, 28},
                          {207, 40, 13, true, 6},  {0, 21, 17, false, 16}};
    const auto readable = [](int v) { return v <= 0x1000000 || v == kMarker; };
    // 5 x 3, runs of lengths 5, 3 and 1 (offset), and a hole in the last row.
    const int user[15] = {1, 1, 1, 1, 1, 0, 1, 1, 1, 0, 1, 0, 0, 0, 1};
    std::mt19937 random(17);
    std::uniform_int_distribution<int> any(-40000, 40000);
    for (const Case& c : cases) {
        std::vector<int> v(static_cast<size_t>(c.cols) * c.rows);
        for (size_t i = 0; i < v.size(); ++i) v[i] = any(random);
        v[v.size() / 3] = std::numeric_limits<int32_t>::min();
        v[v.size() / 2] = 0x1000000;  // the largest readable value
        v.back() = kMarker;
        if (c.unreadableRow >= 0)
            v[static_cast<size_t>(c.unreadableRow) * c.cols + c.cols / 2] = 0x1000000 + 7;
        for (const int code : {1100, 1101}) {
            SCOPED_TRACE(testing::Message() << "kernel " << c.kernel << " " << c.cols << " x " << c.rows
                                            << " code " << code << (c.inPlace ? " in place" : ""));
            auto in = MakeImage(c.cols, c.rows, v);
            auto out = MakeOutput(c.cols, c.rows);
            IPG_MORPHO_PROCESSING op(in.get());
            op.SetImaOut(c.inPlace ? in.get() : out.get());
            op.SetMode(302);
            if (c.kernel != 0) {
                op.SetTools(code);
                op.SetDefinedFilter(c.kernel);
            } else {
                op.SetTools(code == 1101 ? 1104 : 1105);
                op.SetUserFilter(user, 5, 3);
            }
            ASSERT_TRUE(op.Apply());
            const IPG_FILTER* k = c.kernel != 0 ? op.GetDefineFilter() : op.GetUserFilter();
            const int w = k->GetSizeX(), h = k->GetSizeY();
            const int cols = static_cast<int>(c.cols), rows = static_cast<int>(c.rows);
            // In place, the border band is set before the image is read: the band reads as 0.
            std::vector<int> source = v;
            if (c.inPlace)
                for (int y = 0; y < rows; ++y)
                    for (int x = 0; x < cols; ++x)
                        if (y < h / 2 || y + h / 2 >= rows || x < w / 2 || x + w / 2 >= cols)
                            source[y * cols + x] = 0;
            std::vector<int> expected(v.size(), 0);
            for (int y = h / 2; y + h / 2 < rows; ++y)
                for (int x = w / 2; x + w / 2 < cols; ++x) {
                    int m = code == 1101 ? kNoValue : 0;
                    for (int j = 0; j < h; ++j)
                        for (int i = 0; i < w; ++i)
                            if (k->GetFilterValue(i, j) != 0) {
                                const int e = source[(y + j - h / 2) * cols + (x + i - w / 2)];
                                if (!readable(e)) continue;
                                m = code == 1101 ? std::min(m, e) : std::max(m, e);
                            }
                    expected[y * cols + x] = m;
                }
            // The image whose border is then left alone keeps only the band's values.
            if (cols < w || rows < h) expected.assign(v.size(), 0);
            DCM_DATA& result = *(c.inPlace ? in : out)->Data;
            EXPECT_EQ(Values(c.inPlace ? *in : *out), expected);
            const int lo = result.GetMin(), hi = result.GetMax();
            result.SetMinMax();
            EXPECT_EQ(lo, result.GetMin());
            EXPECT_EQ(hi, result.GetMax());
        }
    }
}

// The range erosion and dilation gather while writing (rows read before any marker, by the
// 3-row element), under modes 302 and 301, against the pixels of the plain definition and a scan
// of the output: values at both ends of the 32-bit range, values at and below -2^24 only (no
// maximum), a marker first met in a later row or only in the last column of a row, a value
// morphology does not read in the last column of a row, border types 0, 3 and one that leaves the
// output's band as it was (here holding the marker, a value above 2^24 and negative values), the
// smallest image, and an output that is the input.
TEST(Morphology, GatheredRangeMatchesAScan) {
    enum Kind { kSmall, kExtreme, kLow, kLateMarker, kMarkerAtRowEnd, kUnreadableAtRowEnd };
    struct Case {
        unsigned int cols, rows;
        Kind kind;
        int border;
        bool inPlace;
    };
    const Case cases[] = {{37, 11, kSmall, 0, false},
                          {37, 11, kExtreme, 3, false},
                          {20, 9, kLow, 2, false},
                          {33, 12, kLateMarker, 0, false},
                          {64, 5, kSmall, 2, false},
                          {3, 3, kExtreme, 2, false},
                          {17, 19, kSmall, 0, true},
                          {40, 7, kLow, 0, true},
                          {29, 8, kMarkerAtRowEnd, 0, false},
                          {29, 8, kUnreadableAtRowEnd, 2, false}};
    std::mt19937 random(23);
    for (const Case& c : cases) {
        const int cols = static_cast<int>(c.cols), rows = static_cast<int>(c.rows);
        std::vector<int> v(static_cast<size_t>(cols) * rows);
        for (size_t i = 0; i < v.size(); ++i) {
            switch (c.kind) {
                case kSmall: v[i] = std::uniform_int_distribution<int>(-3000, 3000)(random); break;
                case kExtreme:
                    v[i] = i % 4 == 0 ? std::numeric_limits<int32_t>::min()
                                      : std::uniform_int_distribution<int>(-2000000000, 0x1000000)(random);
                    break;
                case kLow:
                    v[i] = i % 3 == 0 ? -0x1000000
                                      : std::uniform_int_distribution<int>(-2000000000, -0x1000000)(random);
                    break;
                case kLateMarker:
                    v[i] = static_cast<int>(i) < cols * (rows - 3) ? static_cast<int>(i % 50) : kMarker;
                    break;
                case kMarkerAtRowEnd:
                case kUnreadableAtRowEnd: v[i] = static_cast<int>(i % 61) - 30; break;
            }
        }
        if (c.kind == kMarkerAtRowEnd) v[static_cast<size_t>(cols) * 4 - 1] = kMarker;
        if (c.kind == kUnreadableAtRowEnd) v[static_cast<size_t>(cols) * 4 - 1] = 0x1000000 + 7;
        std::vector<int> before(v.size());
        for (size_t i = 0; i < before.size(); ++i)
            before[i] = i % 5 == 0 ? kMarker : i % 7 == 0 ? 0x2000000 : -static_cast<int>(i);
        for (const int code : {1100, 1101})
            for (const short mode : {302, 301}) {
                SCOPED_TRACE(testing::Message()
                             << cols << " x " << rows << " kind " << c.kind << " border " << c.border
                             << " code " << code << " mode " << mode << (c.inPlace ? " in place" : ""));
                auto in = MakeImage(c.cols, c.rows, v);
                auto out = MakeImage(c.cols, c.rows, before);
                IPG_MORPHO_PROCESSING op(in.get());
                op.SetImaOut(c.inPlace ? in.get() : out.get());
                op.SetTools(code);
                op.SetDefinedFilter(200);
                op.SetMode(mode);
                op.SetImageBorderType(c.border);
                ASSERT_TRUE(op.Apply());
                // The band as the border type leaves it; in place it is set before the input is read.
                const int band = c.border == 0 ? 0 : c.border == 3 ? kNoValue : -1;
                const auto inBand = [&](int x, int y) {
                    return y == 0 || y == rows - 1 || x == 0 || x == cols - 1;
                };
                std::vector<int> source = v;
                std::vector<int> expected = c.inPlace ? v : before;
                for (int y = 0; y < rows; ++y)
                    for (int x = 0; x < cols; ++x)
                        if (inBand(x, y) && band >= 0) source[y * cols + x] = expected[y * cols + x] = band;
                if (!c.inPlace) source = v;
                for (int y = 1; y + 1 < rows; ++y)
                    for (int x = 1; x + 1 < cols; ++x) {
                        int m = code == 1101 ? kNoValue : 0;
                        for (int j = -1; j <= 1; ++j)
                            for (int i = -1; i <= 1; ++i) {
                                const int e = source[(y + j) * cols + x + i];
                                if (e > 0x1000000 && e != kMarker) continue;  // not read
                                m = code == 1101 ? std::min(m, e) : std::max(m, e);
                            }
                        expected[y * cols + x] = m;
                    }
                // The separate passes: the pixels stored, their range scanned, then the mode.
                auto reference = MakeImage(c.cols, c.rows, expected);
                reference->Data->SetMinMax();
                IPG_ONE_INPUT_ONE_OUTPUT adjust;
                adjust.SetImaOut(reference.get());
                adjust.SetMode(mode);
                ASSERT_TRUE(adjust.ApplyModeToOutImage());
                const DCM_STRUCT& result = c.inPlace ? *in : *out;
                EXPECT_EQ(Values(result), Values(*reference));
                EXPECT_EQ(result.Data->GetMin(), reference->Data->GetMin());
                EXPECT_EQ(result.Data->GetMax(), reference->Data->GetMax());
            }
    }
}

TEST(Morphology, CasesOfBordersAndMasks) {
    StdRecordingDialogHandler dialogs;
    const int M = kMarker;
    // A single marker dilated by the cross, eroded by the square.
    std::vector<int> dot(25, 0);
    dot[12] = M;
    auto single = MakeImage(5, 5, dot);
    EXPECT_EQ(Morph(single.get(), nullptr, 1100, 201),
              (std::vector<int>{0, 0, 0, 0, 0, 0, 0, M, 0, 0, 0, M, M, M, 0, 0, 0, M, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Morph(single.get(), nullptr, 1101, 200), std::vector<int>(25, 0));
    // Border type 3 under the default mode 301: the band keeps 17000000, the rest is rescaled.
    auto flat = MakeImage(4, 4, std::vector<int>(16, 50));
    const std::vector<int> banded = Morph(flat.get(), nullptr, 1101, 200, 301, 3);
    for (int i = 0; i < 16; ++i) {
        const bool inner = i == 5 || i == 6 || i == 9 || i == 10;
        EXPECT_EQ(banded[i], inner ? 0 : kNoValue) << i;
    }
    // An ignored value (17000000) never enters; a block of them leaves 17000000 when eroded.
    auto ignoredImage = MakeImage(3, 3, {5, 5, 5, 5, kNoValue, 5, 5, 5, 5});
    EXPECT_EQ(Morph(ignoredImage.get(), nullptr, 1101, 200)[4], 5);
    EXPECT_EQ(Morph(ignoredImage.get(), nullptr, 1100, 200)[4], 5);
    auto allIgnored = MakeImage(3, 3, std::vector<int>(9, kNoValue));
    EXPECT_EQ(Morph(allIgnored.get(), nullptr, 1101, 200)[4], kNoValue);
    // Masks are read at each element position: all positions outside gives 0 (dilation) and 2^24
    // (erosion), whatever the centre holds.
    auto values = MakeImage(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    auto centreOnly = MakeImage(3, 3, {0, 0, 0, 0, M, 0, 0, 0, 0});
    auto ringOnly = MakeImage(3, 3, {M, M, M, M, 0, M, M, M, M});
    EXPECT_EQ(Morph(values.get(), centreOnly.get(), 1100, 401)[4], 0);
    EXPECT_EQ(Morph(values.get(), centreOnly.get(), 1101, 401)[4], 0x1000000);
    EXPECT_EQ(Morph(values.get(), ringOnly.get(), 1100, 200)[4], 9);
    EXPECT_EQ(Morph(values.get(), ringOnly.get(), 1101, 200)[4], 1);
    EXPECT_EQ(Morph(values.get(), centreOnly.get(), 1101, 200)[4], 5);
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST(Morphology, RefusalsAndMessages) {
    StdRecordingDialogHandler dialogs;
    auto in = MakeImage(5, 5, std::vector<int>(25, 4));
    IPG_MORPHO_PROCESSING op(in.get());
    EXPECT_FALSE(op.Apply());
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, "image de sortie non allouée");
    auto out = MakeImage(5, 5, std::vector<int>(25, 3));
    op.SetImaOut(out.get());
    op.SetTools(1104);
    EXPECT_FALSE(op.Apply());
    EXPECT_EQ(dialogs.messages.back().text, "Le filtre utilisateur n'est pas défini");
    EXPECT_EQ(dialogs.messages.back().caption, "Information");
    const size_t shown = dialogs.messages.size();
    const int four[4] = {1, 1, 1, 1};
    op.SetUserFilter(four, 4, 1);
    EXPECT_FALSE(op.Apply());
    op.SetTools(1111);
    EXPECT_FALSE(op.Apply());
    EXPECT_EQ(dialogs.messages.size(), shown);
    EXPECT_EQ(Values(*out), std::vector<int>(25, 3));
    // An output or a mask of another size: the size message, nothing touched.
    for (bool maskWrong : {false, true}) {
        auto mask = MakeImage(maskWrong ? 4 : 5, 5, {});
        auto sized = MakeImage(maskWrong ? 5 : 4, 5, std::vector<int>(maskWrong ? 25 : 20, 3));
        for (int code : {1100, 1101, 1102, 1103, 1108, 1109, 1110}) {
            IPG_MORPHO_PROCESSING m(in.get(), mask.get());
            m.SetImaOut(sized.get());
            m.SetTools(code);
            EXPECT_FALSE(m.Apply()) << code;
            EXPECT_EQ(dialogs.messages.back().text,
                      "Les images n'ont pas les mêmes dimensions : IPG_FILTER_PROCESSING::Apply()");
        }
        EXPECT_EQ(Values(*sized), std::vector<int>(maskWrong ? 25 : 20, 3));
    }
}

TEST(Morphology, OpenAndClose) {
    StdRecordingDialogHandler dialogs;
    const int M = kMarker;
    // 9 x 9: a 3x3 block survives opening; a one-pixel hole in a 5x5 block is filled by closing.
    std::vector<int> block(81, 0), holed(81, 0);
    for (int y = 3; y < 6; ++y)
        for (int x = 3; x < 6; ++x) block[y * 9 + x] = M;
    for (int y = 2; y < 7; ++y)
        for (int x = 2; x < 7; ++x) holed[y * 9 + x] = M;
    holed[4 * 9 + 4] = 0;
    std::vector<int> filled = holed;
    filled[4 * 9 + 4] = M;
    auto blockImage = MakeImage(9, 9, block);
    auto holedImage = MakeImage(9, 9, holed);
    EXPECT_EQ(Morph(blockImage.get(), nullptr, 1102, 200), block);
    EXPECT_EQ(Morph(holedImage.get(), nullptr, 1103, 200), filled);
    // Applied twice: the second run reads the caller's input again, not a deleted copy.
    auto out = MakeOutput(9, 9);
    IPG_MORPHO_PROCESSING op(holedImage.get());
    op.SetImaOut(out.get());
    op.SetTools(1103);
    ASSERT_TRUE(op.Apply());
    EXPECT_EQ(op.GetImaIn(), holedImage.get());
    const std::vector<int> first = Values(*out);
    ASSERT_TRUE(op.Apply());
    EXPECT_EQ(Values(*out), first);
    EXPECT_EQ(Values(*holedImage), holed);
}

TEST(Morphology, ThinningAndSkeleton) {
    IPG_MORPHO_PROCESSING op(nullptr);
    const int first[9] = {0, 0, 0, 2, 2, 2, 1, 1, 1};
    IPG_FILTER pattern(first, 3, 3);
    struct Case {
        const char* name;
        std::vector<int> in;
        int centre;
    };
    const Case cases[] = {
        {"between background and foreground", {0, 1, 2, 7, 5, 7, 9, 9, 8}, 2},
        {"above the foreground", {0, 1, 2, 7, 9, 7, 9, 9, 8}, 9},
        {"not above the background", {0, 6, 2, 7, 5, 7, 9, 9, 8}, 5},
        {"marked pixel", {0, 1, 2, 7, kNoValue, 7, 9, 9, 8}, kNoValue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto in = MakeImage(3, 3, c.in);
        auto thin = op.ThinningFunction(in.get(), &pattern);
        ASSERT_TRUE(thin);
        std::vector<int> expected = c.in;
        expected[4] = c.centre;
        EXPECT_EQ(Values(*thin), expected);
    }
    // A constant image: nothing changes, the skeleton ends after one pass.
    auto flat = MakeImage(6, 6, std::vector<int>(36, 40));
    EXPECT_EQ(Morph(flat.get(), nullptr, 1108, 200), std::vector<int>(36, 40));
    EXPECT_EQ(Morph(flat.get(), nullptr, 1109, 200), std::vector<int>(36, 40));
    // A thick grey bar thins to a line inside it and the skeleton stops.
    std::vector<int> bar(15 * 15, 0);
    for (int y = 4; y < 11; ++y)
        for (int x = 2; x < 13; ++x) bar[y * 15 + x] = 100;
    auto barImage = MakeImage(15, 15, bar);
    const std::vector<int> skeleton = Morph(barImage.get(), nullptr, 1108, 200);
    int kept = 0;
    for (int i = 0; i < 225; ++i) {
        EXPECT_LE(skeleton[i], bar[i]);
        kept += skeleton[i] == 100;
    }
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, 7 * 11 / 2);
}

TEST(Morphology, Enhancement) {
    const std::vector<int> square{1, 2, 3, 4};
    auto diagonal = IPG_MORPHO_PROCESSING::MidGreyOfImage(square.data(), 2, 2);
    EXPECT_EQ(std::vector<int>(diagonal.get(), diagonal.get() + 4), (std::vector<int>{4, 3, 2, 1}));
    const std::vector<int> row{3, 5, 7};
    auto mid = IPG_MORPHO_PROCESSING::MidGreyOfImage(row.data(), 1, 3);
    EXPECT_EQ(std::vector<int>(mid.get(), mid.get() + 3), row);
    EXPECT_DOUBLE_EQ(IPG_MORPHO_PROCESSING::ApplyFunction(0.5, 1, 2, 0), std::log(2.0));
    EXPECT_DOUBLE_EQ(IPG_MORPHO_PROCESSING::ApplyFunction(0.5, 0, 2, 0), 1 - std::exp(-1.0));
    EXPECT_DOUBLE_EQ(IPG_MORPHO_PROCESSING::ApplyFunction(0.5, 2, 2, 0), std::tanh(1.0));
    EXPECT_DOUBLE_EQ(IPG_MORPHO_PROCESSING::ApplyFunction(0.25, 3, 2, 1), 0.5);
    EXPECT_EQ(IPG_MORPHO_PROCESSING::ApplyFunction(0.5, 4, 2, 1), 0.0);

    // Horizontal stripes of 16-bit values A and B: every diagonal mean is the other value, so with
    // the whole image in the window E = (A + B) / 2. The sums exceed 32 bits.
    const int A = 60000, B = 20000;
    std::vector<int> stripes(16);
    for (int i = 0; i < 16; ++i) stripes[i] = (i / 4) % 2 ? B : A;
    auto in = MakeImage(4, 4, stripes, 1, 16);
    auto out = MakeOutput(4, 4);
    IPG_MORPHO_PROCESSING op(in.get());
    op.SetImaOut(out.get());
    op.SetTools(1110);
    op.SetWindowSize(3);
    op.SetTypeFunction(2);
    op.SetParamFct1(10);
    ASSERT_TRUE(op.Apply());
    int64_t S = 0, N = 0;
    for (int i = 0; i < 16; ++i) {
        const int e = std::abs(stripes[i] - ((i / 4) % 2 ? A : B));
        S += int64_t{stripes[i]} * e;
        N += e;
    }
    const double E = double(S) / double(N);
    const double C = (E - B) / (B + E);
    const double Cp = std::tanh(10 * C);
    EXPECT_EQ(out->Data->GetValue(0, 1), static_cast<int>(std::ceil(E * (1 - Cp) / (1 + Cp))));
    EXPECT_LT(out->Data->GetValue(0, 1), 255);
    EXPECT_EQ(out->Data->GetValue(1, 0), 255);
    // A zero pixel stays 0; a window whose pixels all equal their diagonal means copies the pixel.
    std::vector<int> nearlyFlat(9, 77);
    nearlyFlat[8] = 0;
    auto zero = MakeImage(3, 3, nearlyFlat);
    auto zeroOut = MakeOutput(3, 3);
    IPG_MORPHO_PROCESSING z(zero.get());
    z.SetImaOut(zeroOut.get());
    z.SetTools(1110);
    z.SetWindowSize(1);
    ASSERT_TRUE(z.Apply());
    EXPECT_EQ(zeroOut->Data->GetValue(2, 2), 0);
    auto flat = MakeImage(3, 3, std::vector<int>(9, 77));
    auto flatOut = MakeOutput(3, 3);
    IPG_MORPHO_PROCESSING f(flat.get());
    f.SetImaOut(flatOut.get());
    f.SetTools(1110);
    f.SetWindowSize(1);
    ASSERT_TRUE(f.Apply());
    EXPECT_EQ(Values(*flatOut), std::vector<int>(9, 77));
}

}  // namespace
