// What the viewer, the histogram control and the volume library rely on: the call sequences they
// make, frozen here.
#include <Pixelmill/ipg_generic_processing.h>
#include <Pixelmill/ipg_histo.h>
#include <Pixelmill/ipg_roi.h>

#include <StdForms/std_recording_handler.h>

#include <gtest/gtest.h>

#include <cmath>

#include "test_image.h"

namespace {

constexpr int kMarker = DCM_BINARY_VALUE;

// The viewer's "Image Resizing": factor 100 / percentage, an output of the reduced size, code 402
// with the default mode 301.
TEST(Contracts, ViewerResizesARealSlice) {
    const std::string path = PydicomFile("CT_small.dcm");
    if (path.empty()) GTEST_SKIP() << "CT_small.dcm not installed";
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

}  // namespace
