// Single- and two-image statistics.
#include <Pixelmill/ipg_statistic1.h>
#include <Pixelmill/ipg_statistic2.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "framework/test_image.h"

#ifdef KESTRANO_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Both bounds are included. The generator comes by reference, so successive calls continue its
// sequence and give different images. Standard libraries may map the same seed to different
// values, so expectations have to be computed from the data, not written as literals.
std::vector<int> Random(std::mt19937& random, size_t n, int lo, int hi) {
    std::uniform_int_distribution<int> value(lo, hi);
    std::vector<int> v(n);
    for (int& x : v) x = value(random);
    return v;
}

// A mask of that size holding the marker where the predicate says so.
std::unique_ptr<DCM_STRUCT> Mask(unsigned cols, unsigned rows,
                                 const std::function<bool(unsigned, unsigned)>& in) {
    std::vector<int> v(cols * rows);
    for (unsigned y = 0; y < rows; ++y)
        for (unsigned x = 0; x < cols; ++x) v[y * cols + x] = in(x, y) ? kMarker : 0;
    return MakeImage(cols, rows, v);
}

// ---------------------------------------------------------------------------------------------
// IPG_STATISTIC1

TEST(Statistic1, Measures) {
    // 4 x 4 images; the 3 x 3 mean of a constant image equals it inside.
    const std::vector<int> ramp = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    // The result is checked on failure too: 123.0 means that Apply left the sentinel alone, while
    // 0.0 or 1.0 means that it wrote a value before returning 0.
    struct Case {
        const char* name;
        std::vector<int> values;
        short precision;
        bool emptyMask;
        int code;
        int outcome;
        double result;
    };
    // Four of the sixteen values are listed and the other twelve count as zeros. With the marker
    // pixel left out, 15 pixels remain, so the mean is 16777246 / 15.
    const double sumWithTop = 10 + 20 + 16777216.0;
    // The ramp sums to 120 with mean 7.5, and both are divided by the precision. An empty mask is
    // not a failure for codes 0 and 16: the mean becomes -1, divided by 2 here, and the sum 0.
    // Codes 2 and 6 do fail on it. A constant image has no noise, so its noise is 0 % but the
    // ratio that divides by that noise fails.
    const std::vector<Case> cases = {
        {"marker skipped, 2^24 counted: mean",
         {10, 20, kMarker, 16777216},
         1,
         false,
         0,
         1,
         (sumWithTop + 0 * 12) / 15},
        {"marker skipped, 2^24 counted: sum", {10, 20, kMarker, 16777216}, 1, false, 16, 1, sumWithTop},
        {"precision 10: mean", ramp, 10, false, 0, 1, 7.5 / 10},
        {"precision 10: sum", ramp, 10, false, 16, 1, 120.0 / 10},
        {"empty mask: mean -1 / p", ramp, 2, true, 0, 1, -0.5},
        {"empty mask: sum 0", ramp, 2, true, 16, 1, 0.0},
        {"empty mask: basic statistics fail", ramp, 2, true, 6, 0, 0.0},
        {"empty mask: signal-to-noise ratio fails", ramp, 2, true, 2, 0, 0.0},
        {"constant 7: noise 0 %", std::vector<int>(16, 7), 1, false, 1, 1, 0.0},
        {"constant 7: signal-to-noise ratio fails", std::vector<int>(16, 7), 1, false, 2, 0, 0.0},
        {"zeros: noise 1.0, false", std::vector<int>(16, 0), 1, false, 1, 0, 1.0},
        {"unknown code 3", ramp, 1, false, 3, 0, 123.0},
        {"unknown code 5", ramp, 1, false, 5, 0, 123.0},
        {"fractal code 7 not built", ramp, 1, false, 7, 0, 123.0},
        {"unknown code 17", ramp, 1, false, 17, 0, 123.0},
    };
    StdRecordingDialogHandler dialogs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = MakeImage(4, 4, c.values, c.precision);
        // Has the image's size but no marker, so no pixel is selected. This differs from passing
        // no mask, which selects the whole image.
        auto mask = Mask(4, 4, [](unsigned, unsigned) { return false; });
        IPG_STATISTIC1 statistic(image.get(), c.emptyMask ? mask.get() : nullptr);
        statistic.SetResult(123.0);
        statistic.SetTools(c.code);
        EXPECT_EQ(statistic.Apply(), c.outcome);
        EXPECT_DOUBLE_EQ(statistic.GetResult(), c.result);
    }
    // The refusals above are reported through the return value alone; none of them may open a
    // message.
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST(Statistic1, BasicStatistics) {
    // The five figures are expected after division by the precision, which is why the ramp appears
    // twice.
    struct Case {
        const char* name;
        std::vector<int> values;
        short precision;
        double mean, variance, deviation, minimum, maximum;
    };
    // 0..15: mean 7.5, population variance 21.25.
    std::vector<int> ramp(16);
    for (int i = 0; i < 16; ++i) ramp[i] = i;
    const std::vector<Case> cases = {
        {"constant", std::vector<int>(16, 9), 1, 9, 0, 0, 9, 9},
        {"ramp", ramp, 1, 7.5, 21.25, std::sqrt(21.25), 0, 15},
        // Each value divided once by p, the variance too.
        {"ramp, precision 10", ramp, 10, 0.75, 2.125, std::sqrt(21.25) / 10, 0, 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = MakeImage(4, 4, c.values, c.precision);
        IPG_STATISTIC1 statistic(image.get());
        statistic.SetTools(6);
        ASSERT_EQ(statistic.Apply(), 1);
        EXPECT_EQ(statistic.GetNbPixels(), 16);
        EXPECT_DOUBLE_EQ(statistic.GetMean(), c.mean);
        // The variance is divided by p and not by its square: 21.25 becomes 2.125 at precision 10.
        // The deviation is sqrt(21.25) / 10 = 0.461, so it is not the root of the variance
        // reported beside it.
        EXPECT_DOUBLE_EQ(statistic.GetVariance(), c.variance);
        EXPECT_DOUBLE_EQ(statistic.GetStdDev(), c.deviation);
        EXPECT_DOUBLE_EQ(statistic.GetMin(), c.minimum);
        EXPECT_DOUBLE_EQ(statistic.GetMax(), c.maximum);
        // The stored ratio is divided by the precision and Result is not, so at precision 10
        // Result is ten times GetSNR.
        EXPECT_DOUBLE_EQ(statistic.GetSNR() * c.precision, statistic.GetResult());
    }
    // No counted pixel: false, the start values stay.
    auto image = MakeImage(3, 3, std::vector<int>(9, kMarker));
    IPG_STATISTIC1 statistic(image.get());
    statistic.SetTools(6);
    EXPECT_EQ(statistic.Apply(), 0);
    EXPECT_EQ(statistic.GetNbPixels(), 0);
    // The start values are swapped on purpose: the minimum starts above the largest counted value,
    // 2^24, and the maximum far below, so that the first counted pixel replaces both. Finding them
    // afterwards means that nothing was counted.
    EXPECT_EQ(statistic.GetMin(), 16777217.0);
    EXPECT_EQ(statistic.GetMax(), -16777215.0);
    // Code 4 reports success on the same image and leaves the figures of the failed code 6 as they
    // were.
    statistic.SetTools(4);
    EXPECT_EQ(statistic.Apply(), 1);
    EXPECT_EQ(statistic.GetMin(), 16777217.0);
}

// Codes 9 to 13 read the cached basic statistics: computed once, recomputed after SetImaIn.
TEST(Statistic1, ReadOutCache) {
    auto first = MakeImage(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    auto second = MakeImage(3, 3, std::vector<int>(9, 40));
    IPG_STATISTIC1 statistic(first.get());
    statistic.SetTools(9);
    // For these codes the return value tells whether the statistics were computed in this call,
    // not whether Result is usable: the first read gives 1 and the later ones 0, with a correct
    // Result each time.
    EXPECT_EQ(statistic.Apply(), 1);
    EXPECT_EQ(statistic.GetResult(), 1.0);
    EXPECT_EQ(statistic.Apply(), 0);
    EXPECT_EQ(statistic.GetResult(), 1.0);
    statistic.SetTools(10);
    EXPECT_EQ(statistic.Apply(), 0);
    EXPECT_EQ(statistic.GetResult(), 9.0);
    statistic.SetTools(13);
    EXPECT_EQ(statistic.Apply(), 0);
    EXPECT_EQ(statistic.GetResult(), 9.0);
    statistic.SetTools(11);
    EXPECT_EQ(statistic.Apply(), 0);
    // The squared deviations from the mean 5 are 16, 9, 4 and 1 on either side, 60 in all, divided
    // by the 9 pixels and not by 8.
    EXPECT_DOUBLE_EQ(statistic.GetResult(), 60.0 / 9);
    // A new image must invalidate the cache, or the next read would return figures of the old one.
    // The variance shows it: -1 cannot be a real variance, and the following Apply returns 1
    // because it computes again.
    statistic.SetImaIn(second.get());
    EXPECT_EQ(statistic.GetVariance(), -1);
    statistic.SetTools(12);
    EXPECT_EQ(statistic.Apply(), 1);
    EXPECT_EQ(statistic.GetResult(), 0.0);
    EXPECT_EQ(statistic.GetMin(), 40.0);
}

// Codes 1 and 2 on a known image: the 3 x 3 mean filter, the interior without a mask.
TEST(Statistic1, NoiseAgainstTheMeanFilter) {
    // A constant 100 with one pixel of 190 at the centre of a 5 x 5 image.
    std::vector<int> v(25, 100);
    // Index 12 is row 2, column 2 of the 5 x 5 image, the one pixel that lies in the 3 x 3
    // neighbourhood of all nine interior pixels.
    v[12] = 190;
    auto image = MakeImage(5, 5, v);
    // Interior 3 x 3: the centre's mean is 110; its eight neighbours see the 190 too: 110.
    double s = 0;
    double n = 0;
    for (int y = 1; y <= 3; ++y)
        for (int x = 1; x <= 3; ++x) {
            // (8 * 100 + 190) / 9 = 110, the same for each interior pixel.
            const double f = 110;
            s += f * f;
            // Eight pixels differ from the mean by 10 and the centre by 80, so n = 800 + 6400 =
            // 7200, while s = 9 * 12100 = 108900. The ratio is sqrt(15.125) = 3.89 and the noise
            // 100 * 28.28 / 110 = 25.7 %.
            n += (v[y * 5 + x] - f) * (v[y * 5 + x] - f);
        }
    IPG_STATISTIC1 statistic(image.get());
    statistic.SetTools(2);
    ASSERT_EQ(statistic.Apply(), 1);
    EXPECT_DOUBLE_EQ(statistic.GetResult(), std::sqrt(s / n));
    statistic.SetTools(1);
    ASSERT_EQ(statistic.Apply(), 1);
    EXPECT_DOUBLE_EQ(statistic.GetResult(), 100 * std::sqrt(n / 9) / std::sqrt(s / 9));

    // Below 3 x 3 there is no interior: false and 0, nothing divided by zero.
    for (auto [cols, rows] : {std::pair<unsigned, unsigned>{2, 5}, {5, 2}, {1, 1}}) {
        auto small = MakeImage(cols, rows, std::vector<int>(cols * rows, 5));
        for (int code : {1, 2}) {
            IPG_STATISTIC1 measure(small.get());
            measure.SetTools(code);
            EXPECT_EQ(measure.Apply(), 0);
            EXPECT_EQ(measure.GetResult(), 0.0);
        }
    }
}

#ifdef KESTRANO_HAVE_OPENCV
TEST(Statistic1, MeanAndDeviationEqualOpenCvWithAMask) {
    std::mt19937 random(5);
    const unsigned cols = 40;
    const unsigned rows = 30;
    const std::vector<int> v = Random(random, cols * rows, 0, 4095);
    auto image = MakeImage(cols, rows, v);
    auto mask = Mask(cols, rows, [](unsigned x, unsigned y) {
        // The double constants matter: x and y are unsigned, and an integer difference would wrap
        // for pixels left of or above the centre. The disc has a radius just under 11 and fits
        // inside the image.
        return (x - 20.0) * (x - 20.0) + (y - 15.0) * (y - 15.0) < 120;
    });
    IPG_STATISTIC1 statistic(image.get(), mask.get());
    statistic.SetTools(6);
    ASSERT_EQ(statistic.Apply(), 1);
    // This header shares the vector's buffer without copying it, so v must outlive m. The
    // constructor takes a non-const pointer, hence the cast; the matrix is only read.
    cv::Mat m(static_cast<int>(rows), static_cast<int>(cols), CV_32S, const_cast<int*>(v.data()));
    cv::Mat inside(static_cast<int>(rows), static_cast<int>(cols), CV_8U);
    // OpenCV wants an 8-bit mask where non-zero means selected, so the marker is translated pixel
    // by pixel.
    for (unsigned i = 0; i < cols * rows; ++i)
        inside.data[i] = mask->Data->GetIDataAddress()[i] == kMarker ? 1 : 0;
    cv::Scalar mean, deviation;
    // OpenCV divides by the number of selected pixels, the same population convention as code 6.
    cv::meanStdDev(m, mean, deviation, inside);
    EXPECT_EQ(statistic.GetNbPixels(), cv::countNonZero(inside));
    EXPECT_NEAR(statistic.GetMean(), mean[0], 1e-9);
    EXPECT_NEAR(statistic.GetStdDev(), deviation[0], 1e-9);
}
#endif

// Constructor 3: the mask made from the drawn objects of that name is the object's own.
TEST(Statistic1, MaskFromANamedObject) {
    std::vector<int> v(20 * 20);
    // Each pixel holds its column number, so the mean tells which columns the mask selected.
    for (int i = 0; i < 400; ++i) v[i] = i % 20;
    auto image = MakeImage(20, 20, v);
    // The object and its elements are created with new and handed over through Add; this test does
    // not delete them.
    auto* box = new OBJ_OBJECT(image.get());
    box->SetLineType(0);
    for (auto [x, y] :
         {std::pair<float, float>{10.5f, 10.5f}, {12.5f, 10.5f}, {12.5f, 12.5f}, {10.5f, 12.5f}})
        box->Add(new OBJ_ELEMENT(x, y));
    box->SetName("prostate");
    image->Objects->Add(box);

    IPG_STATISTIC1 inside(image.get(), std::string("prostate"));
    ASSERT_NE(inside.GetRoi(), nullptr);
    inside.SetTools(6);
    ASSERT_EQ(inside.Apply(), 1);
    // The square from 10.5 to 12.5 selects 3 x 3 pixels. Their mean of 11 is that of columns 10,
    // 11 and 12.
    EXPECT_EQ(inside.GetNbPixels(), 9);
    EXPECT_EQ(inside.GetMean(), 11.0);

    // A name without a drawn object gives no mask at all, and the measure then covers all 400
    // pixels; it does not behave like an empty mask.
    IPG_STATISTIC1 unknown(image.get(), std::string("bladder"));
    EXPECT_EQ(unknown.GetRoi(), nullptr);
    unknown.SetTools(6);
    ASSERT_EQ(unknown.Apply(), 1);
    EXPECT_EQ(unknown.GetNbPixels(), 400);

    // A copy keeps the figures and owns no mask: both die without a double delete.
    const IPG_STATISTIC1 copy(inside);
    EXPECT_EQ(copy.GetRoi(), nullptr);
    EXPECT_EQ(copy.GetImaIn(), nullptr);
    EXPECT_EQ(copy.GetTools(), 0);
    EXPECT_EQ(copy.GetNbPixels(), 9);
    EXPECT_EQ(copy.GetMean(), 11.0);
    EXPECT_EQ(copy.GetVariance(), inside.GetVariance());
}

// ---------------------------------------------------------------------------------------------
// IPG_STATISTIC2

double Entropy(const std::vector<double>& counts) {
    // The counts need not be normalised, as they are divided by their total here. Empty cells are
    // skipped because 0 * log(0) would be NaN; without any count the result is 0. Two equal counts
    // give ln 2 = 0.693, the natural logarithm the measures are compared with.
    double total = 0;
    for (double c : counts) total += c;
    double h = 0;
    for (double c : counts)
        if (c > 0) h -= c / total * std::log(c / total);
    return h;
}

TEST(Statistic2, IdenticalImagesWithEqualPopulations) {
    for (int k : {2, 3, 5, 8}) {
        SCOPED_TRACE(k);
        std::vector<int> v(8 * 5 * k);
        // The 40 * k pixels cycle through k values, so each occurs exactly 40 times and the
        // entropy is ln k. The step of 37 leaves unused grey values between them, which must not
        // contribute.
        for (size_t i = 0; i < v.size(); ++i) v[i] = 100 + 37 * static_cast<int>(i % k);
        auto a = MakeImage(8 * k, 5, v);
        IPG_STATISTIC2 statistic(a.get(), a.get());
        // There is no record until a mutual information has been computed; callers have to test
        // the pointer first.
        EXPECT_EQ(statistic.GetInfoMut(), nullptr);
        statistic.SetTools(100);
        ASSERT_EQ(statistic.Apply(), 1);
        // The record belongs to the statistic. For an image paired with itself the joint entropy
        // equals each single one, so the information is ln k and the normalised value (ln k + ln
        // k) / ln k = 2.
        const IPG_MUTUAL_INFO& info = *statistic.GetInfoMut();
        EXPECT_NEAR(statistic.GetResult(), std::log(k), 1e-12);
        EXPECT_NEAR(info.EntropyIn, std::log(k), 1e-12);
        EXPECT_NEAR(info.EntropySecond, std::log(k), 1e-12);
        EXPECT_NEAR(info.JointEntropy, std::log(k), 1e-12);
        EXPECT_NEAR(info.NormalisedMutualInformation, 2.0, 1e-12);
        statistic.SetTools(101);
        ASSERT_EQ(statistic.Apply(), 1);
        EXPECT_NEAR(statistic.GetResult(), 1.0, 1e-12);
        statistic.SetTools(102);
        ASSERT_EQ(statistic.Apply(), 1);
        EXPECT_EQ(statistic.GetResult(), 0.0);
    }
}

#ifdef KESTRANO_HAVE_OPENCV
// Mutual information and correlation ratio against a hand computation from cv::calcHist's joint
// histogram (one bin per grey value); the region common to images of different sizes; pixels of
// 2^24 and above left out.
TEST(Statistic2, MatchesAJointHistogram) {
    std::mt19937 random(17);
    const int cols = 48;
    const int rows = 40;
    std::vector<int> first = Random(random, cols * rows, 10, 40);
    std::vector<int> second(first.size());
    std::uniform_int_distribution<int> noise(-3, 3);
    // Built from the first image before its values are thinned out below, and therefore between
    // 1017 and 1083, well inside the range cached further down. The noise spreads each grey value
    // over several bins, so the dependence is strong but not perfect.
    for (size_t i = 0; i < first.size(); ++i) second[i] = 1000 + 2 * first[i] + noise(random);
    // Sparse occupation: every third value of the first image only.
    for (int& g : first) g -= g % 3;
    // Either image can exclude a pair: pixel 5 is out because of the first one, pixel 77 because
    // of the second.
    first[5] = kMarker;
    second[77] = IPG_MAX_VALUE;
    auto a = MakeImage(cols, rows, first);
    // The second image is larger: only the common region counts.
    std::vector<int> wide((cols + 7) * (rows + 3), 5000);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) wide[y * (cols + 7) + x] = second[y * cols + x];
    auto b = MakeImage(cols + 7, rows + 3, wide);
    b->Data->SetMin(int32_t{900});  // the cached range is trusted as it stands
    b->Data->SetMax(int32_t{1100});

    cv::Mat m1(rows, cols, CV_32F), m2(rows, cols, CV_32F), valid(rows, cols, CV_8U);
    for (int i = 0; i < cols * rows; ++i) {
        m1.at<float>(i) = static_cast<float>(first[i]);
        m2.at<float>(i) = static_cast<float>(second[i]);
        // A pair counts only if both values are below 2^24. Such integers are also exact as
        // floats, so the conversion moves none of them into a neighbouring bin.
        valid.data[i] = first[i] < IPG_MAX_VALUE && second[i] < IPG_MAX_VALUE ? 1 : 0;
    }
    const int lo1 = a->Data->GetMin(), hi1 = a->Data->GetMax();
    // One bin per grey value, both ends included: the second image has 1100 - 900 + 1 = 201.
    const int bins[] = {hi1 - lo1 + 1, 1100 - 900 + 1};
    // OpenCV excludes the upper limit of a range, so it lies one above the largest value; with hi1
    // itself the top grey value would be lost.
    const float r1[] = {static_cast<float>(lo1), static_cast<float>(hi1 + 1)};
    const float r2[] = {900.f, 1101.f};
    const float* ranges[] = {r1, r2};
    const cv::Mat images[] = {m1, m2};
    const int channels[] = {0, 1};
    cv::Mat joint;
    cv::calcHist(images, 2, channels, valid, joint, 2, bins, ranges);
    // The joint cells and both margins come from the same filtered pairs, so the three entropies
    // share one total, as their combination below requires.
    std::vector<double> cells, rowsSum(bins[0]), colsSum(bins[1]);
    for (int i = 0; i < bins[0]; ++i)
        for (int j = 0; j < bins[1]; ++j) {
            const double c = joint.at<float>(i, j);
            cells.push_back(c);
            rowsSum[i] += c;
            colsSum[j] += c;
        }
    const double mi = Entropy(rowsSum) + Entropy(colsSum) - Entropy(cells);

    IPG_STATISTIC2 statistic(a.get(), b.get());
    statistic.SetTools(100);
    ASSERT_EQ(statistic.Apply(), 1);
    EXPECT_NEAR(statistic.GetResult(), mi, 1e-12);
    EXPECT_NEAR(statistic.GetInfoMut()->JointEntropy, Entropy(cells), 1e-12);

    // The correlation ratio over compact indices (the rank of a value among the occupied ones).
    std::vector<int> rank(bins[1], -1);
    int k = 0;
    for (int j = 0; j < bins[1]; ++j)
        if (colsSum[j] > 0) rank[j] = k++;
    double total = 0, m = 0, s = 0;
    for (int j = 0; j < bins[1]; ++j) total += colsSum[j];
    for (int j = 0; j < bins[1]; ++j)
        if (colsSum[j] > 0) {
            // First and second moment of the rank over the pairs, so that s - m * m is its total
            // variance.
            m += rank[j] * colsSum[j] / total;
            s += rank[j] * rank[j] * colsSum[j] / total;
        }
    double e = 0;
    for (int i = 0; i < bins[0]; ++i) {
        // A grey value of the first image that does not occur has p = 0 and would divide by zero
        // below.
        if (rowsSum[i] == 0) continue;
        double a1 = 0, b1 = 0;
        for (int j = 0; j < bins[1]; ++j) {
            a1 += rank[j] * joint.at<float>(i, j) / total;
            b1 += rank[j] * rank[j] * joint.at<float>(i, j) / total;
        }
        const double p = rowsSum[i] / total;
        // The variance of the rank within this grey value, weighted by its share p. Summed over i
        // this is what the first image leaves unexplained: 0 would give a ratio of 1, the full
        // variance a ratio of 0.
        e += (b1 / p - a1 * a1 / (p * p)) * p;
    }
    statistic.SetTools(101);
    ASSERT_EQ(statistic.Apply(), 1);
    EXPECT_NEAR(statistic.GetResult(), 1 - e / (s - m * m), 1e-9);
}

TEST(Statistic2, LeastSquaresEqualsTheL2Norm) {
    std::mt19937 random(3);
    std::vector<int> first = Random(random, 30 * 20, 0, 4095);
    std::vector<int> second = Random(random, 30 * 20, 0, 4095);
    auto a = MakeImage(30, 20, first);
    auto b = MakeImage(30, 20, second);
    IPG_STATISTIC2 statistic(a.get(), b.get());
    // 102 is the code of a new object, so no SetTools is needed before Apply.
    EXPECT_EQ(statistic.GetTools(), 102);
    ASSERT_EQ(statistic.Apply(), 1);
    // Rows come first here, whereas MakeImage takes columns first. Both matrices share the
    // vectors' memory without a copy.
    const cv::Mat m1(20, 30, CV_32S, first.data());
    const cv::Mat m2(20, 30, CV_32S, second.data());
    // The measure is the root of the summed squared differences, not of their mean.
    EXPECT_NEAR(statistic.GetResult(), cv::norm(m1, m2, cv::NORM_L2), 1e-9);
}
#endif

// The failures: Result -1 (codes 100, 101) or unchanged (102), and Apply says so.
TEST(Statistic2, Failures) {
    auto ramp = MakeImage(4, 1, {1, 2, 3, 4});
    auto flat = MakeImage(4, 1, {6, 6, 6, 6});  // cached minimum = maximum
    // A single occupied value inside a wider cached range: no variance, no joint entropy.
    auto single = MakeImage(4, 1, {6, 6, 6, 6});
    // The widened range gets past the check for minimum = maximum, so the cases with this image
    // reach the computation and meet its own degenerate ends.
    single->Data->SetMin(int32_t{0});
    single->Data->SetMax(int32_t{10});
    auto high = MakeImage(4, 1, {kMarker, kMarker, IPG_MAX_VALUE, IPG_MAX_VALUE});
    // Lowering the minimum keeps the cached range from being a single value, so the refusal has to
    // come from the lack of values below 2^24.
    high->Data->SetMin(int32_t{0});
    auto other = MakeImage(3, 1, {1, 2, 3});
    struct Case {
        const char* name;
        DCM_STRUCT* first;
        DCM_STRUCT* second;
        int code;
        int outcome;
        double result;
    };
    // Both -1 and 55 mark a failure. Codes 100 and 101 overwrite Result with -1, while 102 and an
    // unknown code keep the caller's value. The single joint cell is the exception among the
    // degenerate inputs: code 100 accepts it with information 0, but code 101 needs a variance in
    // the second image.
    const std::vector<Case> cases = {
        {"100: cached minimum = maximum", ramp.get(), flat.get(), 100, 0, -1},
        {"101: cached minimum = maximum", flat.get(), ramp.get(), 101, 0, -1},
        {"100: no second image", ramp.get(), nullptr, 100, 0, -1},
        {"101: no second image", ramp.get(), nullptr, 101, 0, -1},
        {"100: no value below 2^24", ramp.get(), high.get(), 100, 0, -1},
        {"101: one second-image bin (V = 0)", ramp.get(), single.get(), 101, 0, -1},
        {"100: one joint cell (H12 = 0) is a measure", single.get(), single.get(), 100, 1, 0},
        {"102: sizes differ", ramp.get(), other.get(), 102, 0, 55},
        {"102: no second image", ramp.get(), nullptr, 102, 0, 55},
        {"unknown code", ramp.get(), ramp.get(), 103, 0, 55},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IPG_STATISTIC2 statistic(c.first, c.second);
        statistic.SetResult(55);
        statistic.SetTools(c.code);
        EXPECT_EQ(statistic.Apply(), c.outcome);
        EXPECT_EQ(statistic.GetResult(), c.result);
    }
    IPG_STATISTIC2 statistic(single.get(), single.get());
    statistic.SetTools(100);
    ASSERT_EQ(statistic.Apply(), 1);
    // Both entropies and the joint entropy are 0 here, so the quotient would be 0 / 0; the record
    // holds 0 instead of NaN.
    EXPECT_EQ(statistic.GetInfoMut()->NormalisedMutualInformation, 0.0);
}

// Values outside an image's cached range have no bin: they are left out, never indexed.
TEST(Statistic2, ValuesOutsideTheCachedRange) {
    std::vector<int> first = {1, 2, 3, 4, 1, 2, 3, 4};
    std::vector<int> second = {5, 6, 7, 8, 5, 6, 8, 8};
    auto a = MakeImage(4, 2, first);
    auto b = MakeImage(4, 2, second);
    IPG_STATISTIC2 reference(a.get(), b.get());
    reference.SetTools(100);
    ASSERT_EQ(reference.Apply(), 1);
    // The same pairs with two more whose values lie outside the cached ranges.
    first.insert(first.end(), {-50, 2});
    second.insert(second.end(), {6, 90000});
    auto a2 = MakeImage(10, 1, first);
    auto b2 = MakeImage(10, 1, second);
    // Set by hand because the data now contain -50; the other image's maximum is cut back to 8 for
    // the same reason. This restores the ranges 1 to 4 and 5 to 8 of the reference.
    a2->Data->SetMin(int32_t{1});
    b2->Data->SetMax(int32_t{8});
    IPG_STATISTIC2 statistic(a2.get(), b2.get());
    statistic.SetTools(100);
    ASSERT_EQ(statistic.Apply(), 1);
    EXPECT_DOUBLE_EQ(statistic.GetResult(), reference.GetResult());
    statistic.SetTools(101);
    reference.SetTools(101);
    ASSERT_EQ(statistic.Apply(), 1);
    ASSERT_EQ(reference.Apply(), 1);
    EXPECT_DOUBLE_EQ(statistic.GetResult(), reference.GetResult());

    // A cached range far wider than the image (no table over it) gives the same figures.
    a->Data->SetMin(int32_t{-2000000000});
    b->Data->SetMin(int32_t{-1500000000});
    for (int code : {100, 101}) {
        IPG_STATISTIC2 wide(a.get(), b.get());
        wide.SetTools(code);
        reference.SetTools(code);
        ASSERT_EQ(wide.Apply(), 1);
        // Fresh images are needed for comparison, because a and b carry the widened ranges from
        // here on.
        auto a3 = MakeImage(4, 2, {1, 2, 3, 4, 1, 2, 3, 4});
        auto b3 = MakeImage(4, 2, {5, 6, 7, 8, 5, 6, 8, 8});
        IPG_STATISTIC2 narrow(a3.get(), b3.get());
        narrow.SetTools(code);
        ASSERT_EQ(narrow.Apply(), 1);
        EXPECT_DOUBLE_EQ(wide.GetResult(), narrow.GetResult()) << code;
    }
}

TEST(Statistic2, LeastSquaresMaskAndTopValue) {
    auto a = MakeImage(3, 1, {0, IPG_MAX_VALUE, kMarker});
    auto b = MakeImage(3, 1, {3, 0, 0});
    IPG_STATISTIC2 statistic(a.get(), b.get());
    ASSERT_EQ(statistic.Apply(), 1);
    // The pairs (0, 3) and (2^24, 0) count and the marker pixel does not. Here 2^24 is a valid
    // value, unlike in codes 100 and 101, and its square of 2^48 is beyond 32-bit integers, so the
    // sum needs a wider type.
    EXPECT_DOUBLE_EQ(statistic.GetResult(), std::sqrt(9.0 + 16777216.0 * 16777216.0));
    // A mask without markers selects nothing. The empty sum is a valid measure: Apply returns 1
    // and the result is 0.
    auto none = MakeImage(3, 1, {0, 0, 0});
    IPG_STATISTIC2 masked(a.get(), b.get(), none.get());
    ASSERT_EQ(masked.Apply(), 1);
    EXPECT_EQ(masked.GetResult(), 0.0);
}

TEST(Statistic2, CopyOwnsItsRecord) {
    auto a = MakeImage(4, 1, {1, 2, 3, 4});
    // Held by pointer so that the original can be destroyed while its copy lives on.
    auto copyBefore = std::make_unique<IPG_STATISTIC2>(a.get(), a.get());
    // Copying before any measure must cope with the absent record and leave the copy without one
    // as well.
    const IPG_STATISTIC2 empty(*copyBefore);
    EXPECT_EQ(empty.GetInfoMut(), nullptr);
    copyBefore->SetTools(100);
    ASSERT_EQ(copyBefore->Apply(), 1);
    const IPG_STATISTIC2 copy(*copyBefore);
    ASSERT_NE(copy.GetInfoMut(), nullptr);
    // Different addresses prove that the record itself was duplicated. With a shared one, the read
    // after the reset would touch freed memory and both destructors would delete it.
    EXPECT_NE(copy.GetInfoMut(), copyBefore->GetInfoMut());
    EXPECT_EQ(copy.GetInfoMut()->MutualInformation, std::log(4.0));
    EXPECT_EQ(copy.GetImaIn(), nullptr);
    copyBefore.reset();
    EXPECT_EQ(copy.GetInfoMut()->JointEntropy, std::log(4.0));
}

}  // namespace
