// What the viewer, the histogram control, the volume library, the segmentation session and the
// matching rely on: the call sequences they
// make, frozen here.
#include <Pixelmill/ipg_filter_processing.h>
#include <Pixelmill/ipg_generic_processing.h>
#include <Pixelmill/ipg_histo.h>
#include <Pixelmill/ipg_morpho_processing.h>
#include <Pixelmill/ipg_roi.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "test_image.h"

namespace {

// The viewer's "Image Resizing": factor 100 / percentage, an output of the reduced size, code 402
// with the default mode 301.
TEST(Contracts, ViewerResizesARealSlice) {
    const std::string path = PydicomFile("CT_small.dcm");
    if (path.empty()) GTEST_FAIL() << "CT_small.dcm not installed";
    StdRecordingDialogHandler dialogs;
    DCM_STRUCT image(path.c_str(), false, false);
    ASSERT_TRUE(image.IsOk());
    const int percentage = 50;
    const unsigned cols = image.GetNbOfCols();
    const unsigned rows = image.GetNbOfRows();
    const std::vector<int> before = Values(image);
    DCM_STRUCT out(cols * percentage / 100, rows * percentage / 100, nullptr);
    IPG_GENERIC_PROCESSING resize(&image, 100 / percentage);
    resize.SetImaOut(&out);
    resize.SetTools(402);
    ASSERT_EQ(resize.GetMode(), 301);
    ASSERT_TRUE(resize.Apply());
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_EQ(Values(image), before);

    const DCM_HEADER& in = *image.GetHeaderAddress();
    const DCM_HEADER& h = *out.GetHeaderAddress();
    EXPECT_EQ(h.nbOfCols, static_cast<int16_t>(cols / 2));
    EXPECT_EQ(h.nbOfRows, static_cast<int16_t>(rows / 2));
    EXPECT_DOUBLE_EQ(h.rowPixelSize, in.rowPixelSize * 2);
    EXPECT_DOUBLE_EQ(h.colPixelSize, in.colPixelSize * 2);
    EXPECT_EQ(h.bitsStored, in.bitsStored);
    const int range = static_cast<int>(std::pow(2.0, in.bitsStored));
    EXPECT_EQ(out.Data->GetMin(), 0);
    EXPECT_EQ(out.Data->GetMax(), range);

    // Each pixel is the truncated 2 x 2 mean stretched from the means' range onto 0..2^bits.
    std::vector<int> means;
    for (unsigned y = 0; y < rows / 2; ++y)
        for (unsigned x = 0; x < cols / 2; ++x) {
            int64_t s = 0;
            for (unsigned r = 0; r < 2; ++r)
                for (unsigned c = 0; c < 2; ++c) s += before[(2 * y + r) * cols + 2 * x + c];
            means.push_back(static_cast<int>(s / 4));
        }
    const int lo = *std::min_element(means.begin(), means.end());
    const int hi = *std::max_element(means.begin(), means.end());
    const std::vector<int> result = Values(out);
    for (size_t i = 0; i < means.size(); ++i) {
        const double expected = std::trunc(static_cast<double>(means[i] - lo) / (hi - lo) * range + 0.5);
        ASSERT_EQ(result[i], static_cast<int>(expected)) << i;
    }
}

// The histogram control: thresholds from its cursors, polarity 1 ("Normal", "Hysterisis") or -1
// ("Normal reversed"), code 401; then the chart from code 1400.
TEST(Contracts, HistogramControlSequence) {
    auto image = MakeImage(4, 2, {0, 3, 3, 7, 9, 12, kMarker, 3});
    for (short polarity : {1, -1}) {
        SCOPED_TRACE(polarity);
        auto out = MakeOutput(4, 2);
        IPG_GENERIC_PROCESSING threshold(image.get());
        threshold.SetImaOut(out.get());
        threshold.SetSeuilMin(3);
        threshold.SetSeuilMax(9);
        threshold.SetBinaryType(polarity);
        threshold.SetTools(401);
        ASSERT_TRUE(threshold.Apply());
        const int in = polarity == 1 ? kMarker : 0;
        const int off = polarity == 1 ? 0 : kMarker;
        // Mode 301 leaves markers alone and maps the zeros (the recorded range 0..0) to 0.
        EXPECT_EQ(Values(*out), (std::vector<int>{off, in, in, in, in, off, kMarker, in}));
    }
    IPG_HISTO histo(image.get());
    histo.SetTools(1400);
    ASSERT_TRUE(histo.Apply());
    EXPECT_EQ(histo.GetNbOfValues(), 13);
    EXPECT_EQ(histo.GetMinHisto(), 0);
    EXPECT_EQ(histo.GetMax(), 3);
    std::vector<int> chart;
    for (int i = 0; i < histo.GetNbOfValues(); ++i) chart.push_back(histo.GetHistoValue(i));
    EXPECT_EQ(chart, (std::vector<int>{1, 0, 0, 3, 0, 0, 0, 1, 0, 1, 0, 0, 1}));
}

// The histogram control and the volume library cut a rectangle: an output of its size, outside
// 0, inside -1 (copy), type 0, Resize, code 1000.
TEST(Contracts, RectangleCut) {
    std::vector<int> v(48);
    for (int i = 0; i < 48; ++i) v[i] = i * 7 - 20;
    auto image = MakeImage(8, 6, v);
    auto out = MakeOutput(3, 2);
    IPG_ROI roi(image.get(), nullptr, out.get());
    MTH_2D_INTEGER tl(4, 2), lr(6, 3);
    roi.SetTLCorner(&tl);
    roi.SetLRCorner(&lr);
    roi.SetOutValueColor(0);
    roi.SetInValueColor(-1);
    roi.SetROIType(0);
    roi.SetResize(true);
    roi.SetTools(1000);
    ASSERT_TRUE(roi.Apply());
    EXPECT_EQ(Values(*out), (std::vector<int>{v[20], v[21], v[22], v[28], v[29], v[30]}));
    EXPECT_EQ(out->GetHeaderAddress()->nbOfCols, 3);
    EXPECT_EQ(out->GetHeaderAddress()->nbOfRows, 2);
    EXPECT_EQ(out->Data->GetMin(), v[20]);
    EXPECT_EQ(out->Data->GetMax(), v[30]);
    EXPECT_EQ(out->Data->GetDynMax(), static_cast<unsigned>(v[30] - v[20] + 1));
}

// A binary slice: a disc with a notch and a hole, 0 and the marker.
std::unique_ptr<DCM_STRUCT> BinarySlice() {
    std::vector<int> v(40 * 40, 0);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            if (std::hypot(x - 20.0, y - 20.0) < 12 && !(x > 26 && std::abs(y - 20) < 2) &&
                !(x == 17 && y == 17))
                v[y * 40 + x] = kMarker;
    return MakeImage(40, 40, v);
}

bool IsBinary(const std::vector<int>& values) {
    for (int v : values)
        if (v != 0 && v != kMarker) return false;
    return true;
}

int Count(const std::vector<int>& values) {
    int n = 0;
    for (int v : values) n += v == kMarker;
    return n;
}

// Volume dilates a contour mask with the 7x7 disc; the segmentation session erodes with 204 and 201,
// dilates and closes with 207: default mode and border type, each output stays binary.
TEST(Contracts, MorphologyOnBinarySlices) {
    StdRecordingDialogHandler dialogs;
    auto slice = BinarySlice();
    const int before = Count(Values(*slice));
    struct Step {
        int code;
        int kernel;
        bool grows;
    };
    const Step steps[] = {{1100, 207, true}, {1101, 204, false}, {1101, 201, false}, {1103, 207, true}};
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.code << " / " << s.kernel);
        DCM_STRUCT out(40, 40, nullptr);
        out.GetHeaderAddress()->photometricInterpretation = 1;
        IPG_MORPHO_PROCESSING op(slice.get());
        op.SetImaOut(&out);
        op.SetDefinedFilter(s.kernel);
        op.SetTools(s.code);
        ASSERT_EQ(op.GetMode(), 301);
        ASSERT_TRUE(op.Apply());
        const std::vector<int> result = Values(out);
        EXPECT_TRUE(IsBinary(result));
        EXPECT_EQ(Count(result) > before, s.grows);
    }
    // Closing fills the hole and the notch.
    DCM_STRUCT closed(40, 40, nullptr);
    closed.GetHeaderAddress()->photometricInterpretation = 1;
    IPG_MORPHO_PROCESSING close(slice.get());
    close.SetImaOut(&closed);
    close.SetDefinedFilter(207);
    close.SetTools(1103);
    ASSERT_TRUE(close.Apply());
    EXPECT_EQ(closed.Data->GetValue(17, 17), kMarker);
    EXPECT_EQ(closed.Data->GetValue(28, 20), kMarker);
    EXPECT_TRUE(dialogs.messages.empty());
}

// Volume filters with catalogue kernels under the default mode; the session takes a 3x3 mean inside
// a contour mask with mode 302; the matching reads the four Sobel responses as raw sums (mode 304).
TEST(Contracts, ConvolutionSequences) {
    StdRecordingDialogHandler dialogs;
    std::mt19937 random(3);
    std::uniform_int_distribution<int> value(0, 4095);
    std::vector<int> v(32 * 32);
    for (int& x : v) x = value(random);
    auto slice = MakeImage(32, 32, v);
    for (int kernel : {0, 50, 102}) {
        DCM_STRUCT out(32, 32, nullptr);
        out.GetHeaderAddress()->photometricInterpretation = 1;
        out.GetHeaderAddress()->bitsStored = 12;
        IPG_FILTER_PROCESSING op(slice.get());
        op.SetImaOut(&out);
        op.SetDefinedFilter(kernel);
        ASSERT_TRUE(op.Apply()) << kernel;
        EXPECT_EQ(out.Data->GetMin(), 0);
        EXPECT_EQ(out.Data->GetMax(), 4096);
    }
    std::vector<int> contour(32 * 32, 0);
    for (int i = 0; i < 32 * 32; ++i)
        if (std::hypot(i % 32 - 15.0, i / 32 - 15.0) < 10) contour[i] = kMarker;
    auto masked = MakeImage(32, 32, contour);
    auto out = MakeOutput(32, 32);
    IPG_FILTER_PROCESSING mean(slice.get(), masked.get());
    mean.SetImaOut(out.get());
    mean.SetMode(302);
    ASSERT_TRUE(mean.Apply());
    for (int y = 1; y < 31; ++y)
        for (int x = 1; x < 31; ++x) {
            int sum = 0;
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i) sum += v[(y + j) * 32 + x + i];
            const bool inside = masked->Data->GetValue(x, y) == kMarker;
            EXPECT_EQ(out->Data->GetValue(x, y), inside ? sum / 9 : v[y * 32 + x]);
        }
    // Sobel 6 to 9: raw signed sums, opposite kernels opposite responses.
    std::vector<std::vector<int>> sobel;
    for (int kernel = 6; kernel <= 9; ++kernel) {
        auto s = MakeOutput(32, 32);
        IPG_FILTER_PROCESSING op(slice.get());
        op.SetImaOut(s.get());
        op.SetMode(304);
        op.SetDefinedFilter(kernel);
        ASSERT_TRUE(op.Apply());
        sobel.push_back(Values(*s));
    }
    const int at = 10 * 32 + 12;
    const int gx = -v[at - 33] + v[at - 31] - 2 * v[at - 1] + 2 * v[at + 1] - v[at + 31] + v[at + 33];
    EXPECT_EQ(sobel[0][at], gx);
    for (int i = 0; i < 32 * 32; ++i) {
        EXPECT_EQ(sobel[1][i], -sobel[0][i]);
        EXPECT_EQ(sobel[3][i], -sobel[2][i]);
    }
    EXPECT_TRUE(dialogs.messages.empty());
}

// The compass loop: a 5x5 mean, then kernel 14 turned one place between calls gives the responses of
// 14, 21, 17, 19, 15, 20, 16, 18; then 503 and both gradient images.
TEST(Contracts, CompassLoopAndGradients) {
    StdRecordingDialogHandler dialogs;
    std::mt19937 random(9);
    std::uniform_int_distribution<int> value(0, 4095);
    std::vector<int> v(24 * 24);
    for (int& x : v) x = value(random);
    auto slice = MakeImage(24, 24, v);
    auto smooth = MakeOutput(24, 24);
    IPG_FILTER_PROCESSING op(slice.get());
    op.SetImaOut(smooth.get());
    op.SetMode(302);
    op.SetDefinedFilter(50);
    ASSERT_TRUE(op.Apply());
    op.SetImaIn(smooth.get());
    op.SetDefinedFilter(14);
    for (int expected : {14, 21, 17, 19, 15, 20, 16, 18}) {
        auto turned = MakeOutput(24, 24);
        op.SetImaOut(turned.get());
        ASSERT_TRUE(op.Apply());
        auto reference = MakeOutput(24, 24);
        IPG_FILTER_PROCESSING direct(smooth.get());
        direct.SetImaOut(reference.get());
        direct.SetMode(302);
        direct.SetDefinedFilter(expected);
        ASSERT_TRUE(direct.Apply());
        EXPECT_EQ(Values(*turned), Values(*reference)) << expected;
        ASSERT_TRUE(op.RotateDefinedFilter(true));
    }
    auto magnitude = MakeOutput(24, 24);
    IPG_FILTER_PROCESSING gradient(slice.get());
    gradient.SetImaOut(magnitude.get());
    gradient.SetTools(503);
    ASSERT_TRUE(gradient.Apply());
    DCM_STRUCT* gx = gradient.GetGradientXGradient();
    DCM_STRUCT* gy = gradient.GetGradientYGradient();
    ASSERT_NE(gx, nullptr);
    ASSERT_NE(gy, nullptr);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) {
            const double a = gx->Data->GetValue(x, y);
            const double b = gy->Data->GetValue(x, y);
            EXPECT_EQ(magnitude->Data->GetValue(x, y), static_cast<int>(std::sqrt(a * a + b * b)));
        }
    EXPECT_TRUE(dialogs.messages.empty());
}

}  // namespace
