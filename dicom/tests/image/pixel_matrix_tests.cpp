#include <Dicom/dcm_data.h>
#include <Dicom/dcm_frame.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// A matrix holding the values row after row.
DCM_DATA Matrix(unsigned int columns, unsigned int rows, const std::vector<int32_t>& values) {
    DCM_DATA m(columns, rows);
    std::copy(values.begin(), values.end(), m.GetIDataAddress());
    return m;
}

}  // namespace

TEST(PixelMatrix, NewMatrixAndRangeRules) {
    DCM_DATA m(3, 2);
    EXPECT_EQ(m.GetSize(), 6u);
    EXPECT_EQ(m.GetNbOfCols(), 3u);
    EXPECT_EQ(m.GetNbOfRows(), 2u);
    for (unsigned int y = 0; y < 2; ++y)
        for (unsigned int x = 0; x < 3; ++x) EXPECT_EQ(m.GetValue(x, y), 0);
    EXPECT_EQ(m.GetMin(), 0);
    EXPECT_EQ(m.GetMax(), 1);
    EXPECT_EQ(m.GetPrecision(), 1);
    EXPECT_FALSE(m.GetRGB());
    ASSERT_NE(m.GetFrameBlock(), nullptr);
    EXPECT_EQ(m.GetFrameBlock()->GetNrOfFrames(), 0u);

    // The binary marker is stored but never enters the range.
    m.SetMax(100);
    m.SetValue(2u, 1u, DCM_BINARY_VALUE);
    EXPECT_EQ(m.GetValue(2, 1), DCM_BINARY_VALUE);
    EXPECT_EQ(m.GetMin(), 0);
    EXPECT_EQ(m.GetMax(), 100);
    m.SetMax();
    EXPECT_EQ(m.GetMax(), 0);  // the largest value but the marker
    // One bound per call: above the maximum raises it, below the minimum lowers it.
    m.SetValue(0u, 0u, 50);
    EXPECT_EQ(m.GetMax(), 50);
    m.SetValue(1u, 0u, -7);
    EXPECT_EQ(m.GetMin(), -7);

    // Outside the matrix: ignored by setters, 0 from getters.
    m.SetValue(3u, 0u, 5);
    m.SetValue(0u, 2u, 5);
    EXPECT_EQ(m.GetValue(3, 0), 0);
    EXPECT_EQ(m.GetValue(0, 2), 0);
    EXPECT_EQ(m.GetMax(), 50);

    DCM_DATA marks = Matrix(2, 2, {DCM_BINARY_VALUE, DCM_BINARY_VALUE, DCM_BINARY_VALUE, DCM_BINARY_VALUE});
    marks.SetMin();
    marks.SetMax();
    EXPECT_EQ(marks.GetMin(), 0);
    EXPECT_EQ(marks.GetMax(), 1);
    DCM_DATA plain = Matrix(2, 2, {-16777216, 16777216, -3, DCM_BINARY_VALUE});
    plain.SetMin();
    plain.SetMax();
    EXPECT_EQ(plain.GetMin(), -16777216);
    EXPECT_EQ(plain.GetMax(), 16777216);
}

// The range scans against the plain rule, value by value: every length up to a few vector widths
// and beyond, with the extreme (and values the rules leave out) at the start, in the middle of a
// vector, in the scalar tail and at the end.
TEST(PixelMatrix, RangeScansMatchThePlainRule) {
    struct Case {
        int32_t value;
        const char* what;
    };
    const Case cases[] = {{-5, "a small minimum"},
                          {70000, "a large maximum"},
                          {DCM_BINARY_VALUE, "the marker (left out of both)"},
                          {16777216, "the largest counted maximum"},
                          {16777218, "above the marker: a minimum candidate only"},
                          {-16777216, "the lowest value: minimum only"},
                          {std::numeric_limits<int32_t>::min(), "the most negative integer"},
                          {std::numeric_limits<int32_t>::max(), "the largest integer"}};
    const auto plain = [](const std::vector<int32_t>& v, int32_t& lo, int32_t& hi) {
        lo = std::numeric_limits<int32_t>::max();
        hi = std::numeric_limits<int32_t>::min();
        for (const int32_t x : v) {
            if (x < DCM_BINARY_VALUE) lo = std::min(lo, x);
            if (x > -16777216 && x <= 16777216) hi = std::max(hi, x);
        }
        if (lo == std::numeric_limits<int32_t>::max()) lo = 0;
        if (hi == std::numeric_limits<int32_t>::min()) hi = 1;
    };
    for (const Case& c : cases) {
        for (unsigned int n = 1; n <= 37; ++n) {
            for (const unsigned int at : {0u, n / 2, n - 1}) {
                for (const bool allMarks : {false, true}) {
                    std::vector<int32_t> v(n);
                    for (unsigned int i = 0; i < n; ++i)
                        v[i] = allMarks ? DCM_BINARY_VALUE : static_cast<int32_t>((i * 37) % 101) - 40;
                    v[at] = c.value;
                    DCM_DATA fused = Matrix(n, 1, v);
                    fused.SetMinMax();
                    DCM_DATA apart = Matrix(1, n, v);
                    apart.SetMin();
                    apart.SetMax();
                    int32_t lo = 0, hi = 0;
                    plain(v, lo, hi);
                    SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(n) + " values, at " +
                                 std::to_string(at) + (allMarks ? ", among markers" : ""));
                    EXPECT_EQ(fused.GetMin(), lo);
                    EXPECT_EQ(fused.GetMax(), hi);
                    EXPECT_EQ(apart.GetMin(), lo);
                    EXPECT_EQ(apart.GetMax(), hi);
                }
            }
        }
    }
}

TEST(PixelMatrix, PrecisionAndRealValues) {
    DCM_DATA m(2, 2);
    m.SetPrecision(100);
    m.SetValue(0u, 0u, 1.234);
    EXPECT_EQ(m.GetValue(0, 0), 123);
    EXPECT_DOUBLE_EQ(m.GetValueReal(0, 0), 1.23);
    m.SetValue(1u, 0u, -1.239f);
    EXPECT_EQ(m.GetValue(1, 0), -123);  // truncated toward zero
    m.SetMin(1.5);
    EXPECT_DOUBLE_EQ(m.GetMinReal(), 1.5);
    m.SetPrecision(0);
    EXPECT_EQ(m.GetPrecision(), 100);
    // Reals beyond the 32-bit range saturate; NaN stores 0.
    m.SetValue(0u, 1u, 1e300);
    EXPECT_EQ(m.GetValue(0, 1), std::numeric_limits<int32_t>::max());
    m.SetValue(1u, 1u, std::nan(""));
    EXPECT_EQ(m.GetValue(1, 1), 0);
    m.SetValue(1u, 1u, static_cast<unsigned char>(10), 20, 30);
    EXPECT_EQ(m.GetValue(1, 1), 1971210);
    EXPECT_TRUE(m.GetRGB());
}

TEST(PixelMatrix, InterpolatedPoint) {
    const DCM_DATA m = Matrix(2, 2, {0, 10, 20, 30});
    struct Case {
        double x, y;
        int32_t expected;
    };
    const Case cases[] = {
        {0.5, 0.5, 15},
        {0, 0, 0},
        {1, 1, 30},
        {-0.5, 0, 0},  // missing neighbour weighs 0
        {0.5, 0, 5},
        {1.5, 1, 15},
        {0.25, 1, 22},
        {std::nan(""), 0, 0},
        {std::numeric_limits<double>::infinity(), 0, 0},
        {1e12, 1e12, 0},
        {-1e300, 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(m.GetInterpolatedPoint(c.x, c.y), c.expected) << c.x << ", " << c.y;
}

TEST(PixelMatrix, ProfileAlongALine) {
    // 4 columns, 12 rows; value = 100 x row + column.
    std::vector<int32_t> values;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 4; ++x) values.push_back(100 * y + x);
    const DCM_DATA m = Matrix(4, 12, values);

    int count = -1;
    std::unique_ptr<double[]> line = m.GetLine({1, 0}, {1, 10}, 0.0, 1, false, count);
    ASSERT_EQ(count, 10);
    EXPECT_EQ(line[0], -1.0);  // row 0 is outside the strict bounds
    for (int k = 1; k < 10; ++k) EXPECT_EQ(line[k], 100 * k + 1) << k;

    line = m.GetLine({0, 0}, {0, 10}, 0.0, 1, true, count);
    ASSERT_EQ(count, 10);
    for (int k = 0; k < 10; ++k) EXPECT_EQ(line[k], -1.0) << k;

    // A band across a horizontal segment averages the rows above and below.
    line = m.GetLine({1, 5}, {3, 5}, 2.0, 1, false, count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(line[0], 501.0);  // rows 4, 5, 6 of column 1
    EXPECT_EQ(line[1], 502.0);

    // Band points next to the far edge round onto a missing column or row: not counted.
    line = m.GetLine({3.6, 1}, {3.6, 3}, 0.0, 1, false, count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(line[0], -1.0);
    line = m.GetLine({1, 11.7}, {3, 11.7}, 0.0, 1, false, count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(line[0], -1.0);
    line = m.GetLine({3.6, 1}, {3.6, 3}, 0.0, 1, true, count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(line[0], m.GetInterpolatedPoint(3.6, 1));

    // No profile: the same point leaves count alone; nothing to sample, or sizes that are not
    // numbers, give count 0.
    count = 7;
    EXPECT_EQ(m.GetLine({2, 2}, {2, 2}, 1.0, 1, false, count), nullptr);
    EXPECT_EQ(count, 7);
    struct Bad {
        MTH_2D_DOUBLE from, to;
        double width;
        int sampling;
    };
    const Bad bad[] = {
        {{0, 0}, {0.5, 0}, 0.0, 1},        {{0, 0}, {5, 0}, 0.0, 0},
        {{0, 0}, {5, 0}, 0.0, -3},         {{0, 0}, {1e300, 0}, 0.0, 1},
        {{0, 0}, {5, 0}, std::nan(""), 1}, {{0, 0}, {std::numeric_limits<double>::infinity(), 0}, 0.0, 1},
    };
    for (const Bad& b : bad) {
        count = 7;
        EXPECT_EQ(m.GetLine(b.from, b.to, b.width, b.sampling, false, count), nullptr);
        EXPECT_EQ(count, 0);
    }
    // A huge band only visits the pixels it covers.
    line = m.GetLine({1, 5}, {3, 5}, 1e12, 1, false, count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(line[0], 601.0);  // mean of column 1, rows 1 .. 11
}

TEST(PixelMatrix, MatrixWithoutArrayReadsAsEmpty) {
    DCM_DATA m(4, 3);
    std::unique_ptr<int32_t[]> kept(m.GetIDataAddress());  // the caller keeps the replaced array
    m.SetIDataAddress(nullptr);
    m.SetValue(1u, 1u, 5);
    EXPECT_EQ(m.GetValue(1, 1), 0);
    EXPECT_EQ(m.GetMax(), 5);  // the range rule still runs
    EXPECT_EQ(m.GetInterpolatedPoint(1.5, 1.5), 0);
    m.Init(3.0);
    m.SetMin();
    m.SetMax();
    EXPECT_EQ(m.GetMin(), 0);
    EXPECT_EQ(m.GetMax(), 5);
    int count = 0;
    std::unique_ptr<double[]> line = m.GetLine({0, 1}, {3, 1}, 2.0, 1, true, count);
    ASSERT_EQ(count, 3);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(line[k], -1.0);
    m.SetFrames(0);
    EXPECT_EQ(m.GetNbOfCols(), 4u);
    const DCM_DATA copy(m);
    EXPECT_EQ(copy.GetValue(1, 1), 0);
    ASSERT_NE(copy.GetIDataAddress(), nullptr);
}

TEST(PixelMatrix, CopyOwnsItsArrays) {
    DCM_DATA source = Matrix(2, 2, {1, 2, 3, 4});
    source.SetPrecision(10);
    source.SetRoi(5, 6);
    source.SetDynMax(4095);
    source.SetFrameBlock(std::make_unique<DCM_FRAME>(2, 2, 2));
    DCM_DATA copy(source);
    EXPECT_EQ(copy.GetPrecision(), 10);
    EXPECT_EQ(copy.GetRoiXOffset(), 5u);
    EXPECT_EQ(copy.GetRoiYOffset(), 6u);
    EXPECT_EQ(copy.GetDynMax(), 4095u);
    EXPECT_EQ(copy.GetFrameBlock()->GetNrOfFrames(), 2u);
    EXPECT_FALSE(*copy.GetFrameBlock() == *source.GetFrameBlock());
    copy.SetValue(0u, 0u, 99);
    EXPECT_EQ(source.GetValue(0, 0), 1);
    EXPECT_NE(copy.GetIDataAddress(), source.GetIDataAddress());
}

TEST(PixelMatrix, ShowsOneFrameOfTheBlock) {
    DCM_DATA m(2, 2);
    auto block = std::make_unique<DCM_FRAME>(2, 3, 2);  // two frames of 3 columns x 2 rows
    const int32_t second[] = {6, 5, 4, 3, 2, 1};
    block->SetFrames(second, 1);
    block->SetMins();
    block->SetMaxs();
    m.SetFrameBlock(std::move(block));
    m.SetFrames(1);
    ASSERT_EQ(m.GetNbOfCols(), 3u);
    ASSERT_EQ(m.GetNbOfRows(), 2u);
    EXPECT_EQ(m.GetSize(), 6u);
    EXPECT_EQ(m.GetValue(0, 0), 6);
    EXPECT_EQ(m.GetValue(2, 1), 1);
    EXPECT_EQ(m.GetMin(), 1);
    EXPECT_EQ(m.GetMax(), 6);
    // A frame the block does not have: sizes stay the block's, range 0.
    m.SetFrames(2);
    EXPECT_EQ(m.GetValue(0, 0), 6);
    EXPECT_EQ(m.GetMin(), 0);
    EXPECT_EQ(m.GetMax(), 0);
    // An empty block leaves a matrix of its size: nothing.
    DCM_DATA plain(2, 2);
    plain.SetFrames(0);
    EXPECT_EQ(plain.GetNbOfCols(), 0u);
    EXPECT_EQ(plain.GetSize(), 0u);
    EXPECT_EQ(plain.GetValue(0, 0), 0);
}

TEST(FrameBlock, FramesAndRanges) {
    DCM_FRAME block(2, 2, 2);
    ASSERT_EQ(block.GetNrOfFrames(), 2u);
    // Per-frame minima and maxima start at 0.
    EXPECT_EQ(block.GetMin(1), 0);
    EXPECT_EQ(block.GetMax(1), 0);
    const int32_t first[] = {1, 2, 3, 4};
    const int32_t second[] = {-5, -6, -7, -8};
    block.SetFrames(first, 0);
    block.SetFrames(second, 1);
    block.SetMins();
    block.SetMaxs();
    EXPECT_EQ(block.GetMin(0), 1);
    EXPECT_EQ(block.GetMin(1), -8);
    EXPECT_EQ(block.GetMax(0), 4);
    EXPECT_EQ(block.GetMax(1), -5);
    EXPECT_EQ(block.GetAbsoluteMin(), -8);
    EXPECT_EQ(block.GetAbsoluteMax(), 4);

    DCM_FRAME negative(1, 2, 2);
    negative.SetFrames(second, 0);
    negative.SetMaxs();
    EXPECT_EQ(negative.GetAbsoluteMax(), -5);

    EXPECT_EQ(block.GetFrames(2), nullptr);
    EXPECT_EQ(block.GetFrames(1)[3], -8);
    EXPECT_EQ(DCM_FRAME().GetFrames(0), nullptr);
    // Past the frame count: nothing read or written.
    block.SetMin(99, 2);
    block.SetMax(99, 5);
    block.SetFrames(first, 2);
    EXPECT_EQ(block.GetMin(2), 0);
    EXPECT_EQ(block.GetMax(5), 0);

    DCM_FRAME copy(block);
    EXPECT_EQ(copy.GetAbsoluteMin(), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(copy.GetAbsoluteMax(), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(copy.GetMax(1), -5);
    copy.GetFrames(0)[0] = 42;
    EXPECT_EQ(block.GetFrames(0)[0], 1);
    EXPECT_TRUE(block == block);
    EXPECT_FALSE(copy == block);

    block.SetNrOfFrames(0);
    EXPECT_EQ(block.GetFrames(0), nullptr);
    EXPECT_EQ(block.GetNrOfFrames(), 0u);
}

TEST(FrameBlock, SizeThatOverflowsIsRefused) {
    DCM_FRAME block(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu);
    EXPECT_EQ(block.GetNrOfFrames(), 0u);
    EXPECT_EQ(block.GetFrames(0), nullptr);
    block.SetMins();
    EXPECT_EQ(block.GetMin(0), 0);
}
