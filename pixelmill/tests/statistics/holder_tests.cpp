// Local Hölder exponents: every measure beside a direct transcription that gathers each grain,
// the mean measure beside OpenCV's box filter, the degenerate inputs, and Voxelmill's call
// sequence.
#include <Pixelmill/ipg_holder.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "framework/test_image.h"

#ifdef KESTRANO_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// A ratio over zero counts as 0, not as infinity or NaN. Direct then drops the pixel, because a
// capacity of 0 has no logarithm.
double Div(double a, double b) {
    return b != 0.0 ? a / b : 0.0;
}

// One grain's capacity from its samples in gathering order (whole grains, types 1 to 9).
double Whole(int type, const std::vector<double>& s) {
    // The grain must hold at least one sample: n divides below, and types 1 and 3 start from s[0].
    const double n = static_cast<double>(s.size());
    double sum = 0, sq = 0, cube = 0, logs = 0, pos2 = 0;
    for (double v : s) {
        sum += v;
        sq += v * v;
        cube += v * v * v;
        // Zeros add nothing to these two sums but still count in n. For the samples 5, 0, 3 the
        // geometric mean of type 8 is exp(ln 15 / 3) = 2.47, and the capacity (8 / 3) / 2.47 =
        // 1.08.
        if (v > 0) logs += std::log(v), pos2 += v * v;
    }
    const double m = sum / n;
    switch (type) {
        case 1: {
            double r = s[0];
            for (double v : s)
                if (v > r) r = v;
            return r;
        }
        case 2: return m;
        case 3: {
            // The gathering order matters here. Starting at 5, the samples 5, 0, 3 give 3, because
            // zeros are skipped; starting at 0, no positive sample is smaller and the result stays
            // 0.
            double r = s[0];
            for (double v : s)
                if (v > 1e-7 && v < r) r = v;
            return r;
        }
        case 4: return sq / n;
        case 5: {
            int c = 0;
            // The bound is strict: with a mean of 3, samples of 1 and 5 are not counted. The count
            // is divided by a double, so the fraction survives.
            for (double v : s) c += std::fabs(v - m) < 2.0;
            return c / n;
        }
        case 6: return Div(cube / n, std::pow(sq / n, 1.5));
        case 7: return Div(sq / n, m * m);
        case 8: return m / std::exp(logs / n);
        // A grain of zeros has capacity 1 here, not 0, so it takes part in the fit. At radius 0
        // the capacity is 1 for a positive sample too, since v * v / (v * v) = 1.
        case 9: return m <= 0 ? 1.0 : (pos2 / n) / (m * m);
    }
    return 0;
}

double Half(int type, double t, double b, double l, double r) {
    const double vert = Div(std::fabs(t - b), t + b);
    const double hori = Div(std::fabs(l - r), l + r);
    // Types 10 and 11 divide in both directions, so a single empty half is enough to make them 0.
    // Types 14 and 15 give 0 only when both halves of a pair are empty, assuming samples that are
    // not negative.
    const bool zero = t == 0 || b == 0 || l == 0 || r == 0;
    switch (type) {
        // Both quotients of each pair are taken, so the order of the halves is irrelevant. With t
        // = 4, b = 2 and l = r = 3, type 10 gives 2, type 11 gives 0.5, type 14 gives 0 and type
        // 15 gives 2 / 6.
        case 10: return zero ? 0 : std::max(std::max(t / b, b / t), std::max(l / r, r / l));
        case 11: return zero ? 0 : std::min(std::min(t / b, b / t), std::min(l / r, r / l));
        case 12: return hori;
        case 13: return vert;
        case 14: return t + b == 0 || l + r == 0 ? 0 : std::min(vert, hori);
        case 15: return t + b == 0 || l + r == 0 ? 0 : std::max(vert, hori);
    }
    return 0;
}

// The exponents as the method describes them: gather, reduce, fit.
std::vector<double> Direct(const std::vector<int>& img, int w, int h, int type, int window) {
    const int levels = window / 2;
    // Planes start at 0 and pixels whose grain would leave the image are never written. That zero
    // later excludes them from the fit, so the widest grain sets the width of the border band.
    std::vector<std::vector<double>> planes(levels + 1, std::vector<double>(w * h, 0.0));
    auto at = [&](int x, int y) { return static_cast<double>(img[y * w + x]); };
    for (int k = 0; k <= levels; ++k) {
        if (type <= 9) {
            for (int y = k; y <= h - 1 - k; ++y)
                for (int x = k; x <= w - 1 - k; ++x) {
                    std::vector<double> s;
                    // Row by row from the top left corner: Whole takes its first sample as the
                    // start value for types 1 and 3, so this order is part of the result.
                    for (int gy = y - k; gy <= y + k; ++gy)
                        for (int gx = x - k; gx <= x + k; ++gx) s.push_back(at(gx, gy));
                    planes[k][y * w + x] = Whole(type, s);
                }
        } else {
            // One more than k, so that the halves are not empty at k = 0. The grain spans 2r x 2r
            // pixels with open upper ends: the pixel itself belongs to the lower and the right
            // half, and each half holds 2 * r * r samples.
            const int r = k + 1;
            for (int y = r; y <= h - 1 - r; ++y)
                for (int x = r; x <= w - 1 - r; ++x) {
                    double t = 0, b = 0, l = 0, rt = 0;
                    for (int gy = y - r; gy < y + r; ++gy)
                        for (int gx = x - r; gx < x + r; ++gx) {
                            (gy < y ? t : b) += at(gx, gy);
                            (gx < x ? l : rt) += at(gx, gy);
                        }
                    const double n = 2.0 * r * r;
                    planes[k][y * w + x] = Half(type, t / n, b / n, l / n, rt / n);
                }
        }
    }
    std::vector<double> xs(levels + 1);
    double xm = 0, vx = 0;
    // The abscissa is ln(2k + 1) for both families of measures: 0, 1.099 and 1.609 for window 5.
    // Window 1 would leave one point and vx = 0, so callers pass at least 2.
    for (int k = 0; k <= levels; ++k) xm += (xs[k] = std::log(2.0 * k + 1)) / (levels + 1);
    for (int k = 0; k <= levels; ++k) vx += (xs[k] - xm) * (xs[k] - xm) / (levels + 1);
    std::vector<double> out(w * h, 0.0);
    for (int i = 0; i < w * h; ++i) {
        bool ok = true;
        // One level without a usable logarithm discards the whole pixel, whose exponent stays 0;
        // the remaining levels are not fitted on their own.
        for (int k = 0; k <= levels; ++k) ok = ok && planes[k][i] > 1e-10;
        if (!ok) continue;
        double ym = 0, c = 0;
        for (int k = 0; k <= levels; ++k) ym += std::log(planes[k][i]) / (levels + 1);
        for (int k = 0; k <= levels; ++k) c += (std::log(planes[k][i]) - ym) * (xs[k] - xm) / (levels + 1);
        out[i] = c / vx;
    }
    return out;
}

std::vector<double> Exponents(DCM_STRUCT* image, int type, int window) {
    IPG_HOLDER holder(image);
    holder.SetWindowSize(window);
    holder.SetMeasType(type);
    // A fatal assertion cannot be used in a function that returns a value, so a failed Apply is
    // recorded here and the callers' checks on the vector follow.
    EXPECT_EQ(holder.Apply(), 1);
    std::unique_ptr<double[]> a = holder.GetHolder();
    const size_t n = image->Data->GetSize();
    // The array is copied because its ownership ends with this function. A null array becomes an
    // empty vector, which the callers' comparisons reject.
    return a ? std::vector<double>(a.get(), a.get() + n) : std::vector<double>();
}

TEST(HolderExponents, EveryMeasureMatchesDirectGrains) {
    std::mt19937 random(5);
    std::uniform_int_distribution<int> value(0, 40);
    const int w = 17;
    const int h = 14;
    std::vector<int> img(w * h);
    // About one pixel in seven is forced to 0, so that the branches for zero samples and zero
    // halves are exercised.
    for (int& v : img) v = random() % 7 == 0 ? 0 : value(random);
    img[3 * w + 3] = 5;  // the grain of radius 1 at (4, 4) begins with samples 5, 0, 3
    img[3 * w + 4] = 0;
    img[3 * w + 5] = 3;
    auto image = MakeImage(w, h, img);
    for (int type = 1; type <= 15; ++type) {
        for (const int window : {5, 7}) {
            SCOPED_TRACE(::testing::Message() << "measure " << type << " window " << window);
            const std::vector<double> ours = Exponents(image.get(), type, window);
            const std::vector<double> direct = Direct(img, w, h, type, window);
            ASSERT_EQ(ours.size(), direct.size());
            // Two arrays of zeros would agree as well; the count proves that each measure and
            // window yields real slopes.
            int nonZero = 0;
            for (size_t i = 0; i < ours.size(); ++i) {
                EXPECT_NEAR(ours[i], direct[i], 1e-9) << "pixel " << i;
                nonZero += ours[i] != 0.0;
            }
            EXPECT_GT(nonZero, 0);
        }
    }
    EXPECT_EQ(Exponents(image.get(), 9, 4), Exponents(image.get(), 9, 5))
        << "windows 4 and 5 both give N = 2";
}

TEST(HolderExponents, DegenerateInputsGiveZeros) {
    struct Case {
        const char* name;
        int value, type, window;
    };
    // Measures 0 and 16 lie just outside 1 to 15: Apply still returns 1 and the array holds zeros.
    // The constant image has the same mean at each radius, so its slope must be exactly 0, without
    // tolerance.
    const Case cases[] = {
        {"constant, mean", 37, 2, 5}, {"zeros, mean", 0, 2, 5}, {"zeros, ratio", 0, 7, 5},
        {"zeros, halves", 0, 10, 5},  {"measure 0", 37, 0, 5},  {"measure 16", 37, 16, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = MakeImage(12, 9, std::vector<int>(108, c.value));
        EXPECT_EQ(Exponents(image.get(), c.type, c.window), std::vector<double>(108, 0.0));
    }
}

TEST(HolderExponents, RefusalsKeepThePreviousArray) {
    StdRecordingDialogHandler dialogs;
    auto image = MakeImage(12, 9, std::vector<int>(108, 4));
    IPG_HOLDER holder(image.get());
    EXPECT_FALSE(holder.GetHolder());
    holder.SetMeasType(2);
    holder.SetWindowSize(5);
    ASSERT_EQ(holder.Apply(), 1);
    holder.SetWindowSize(1);
    EXPECT_EQ(holder.Apply(), 0) << "one level has no slope";
    holder.SetImaIn(nullptr);
    EXPECT_EQ(holder.Apply(), 0);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, "Pas d'image en entrée!");
    holder.SetTools(1901);
    EXPECT_EQ(holder.Apply(), 0);
    // The temporary takes the array and frees it at the end of the statement, which is why the
    // next call finds nothing.
    EXPECT_TRUE(holder.GetHolder()) << "the first array survives the refusals";
    EXPECT_FALSE(holder.GetHolder()) << "and is handed over once";
}

#ifdef KESTRANO_HAVE_OPENCV
TEST(HolderExponents, MeanMeasureMatchesBoxFilterSlopes) {
    std::mt19937 random(9);
    const int n = 64;
    const int window = 9;
    const int levels = window / 2;
    std::vector<int> img(n * n);
    // Starting at 1 keeps the means positive, so each interior pixel gets a fitted slope.
    for (int& v : img) v = 1 + static_cast<int>(random() % 4095);
    auto image = MakeImage(n, n, img);
    const std::vector<double> ours = Exponents(image.get(), 2, window);
    cv::Mat src(n, n, CV_64F);
    for (int i = 0; i < n * n; ++i) src.at<double>(i / n, i % n) = img[i];
    std::vector<cv::Mat> planes(levels + 1);
    for (int k = 0; k <= levels; ++k)
        cv::boxFilter(src, planes[k], CV_64F, cv::Size(2 * k + 1, 2 * k + 1), cv::Point(-1, -1), true,
                      cv::BORDER_CONSTANT);
    double xm = 0, vx = 0;
    for (int k = 0; k <= levels; ++k) xm += std::log(2.0 * k + 1) / (levels + 1);
    for (int k = 0; k <= levels; ++k) vx += std::pow(std::log(2.0 * k + 1) - xm, 2) / (levels + 1);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            double expected = 0;
            // Inside this band no filter window reaches beyond the image, so the zeros OpenCV pads
            // with have no influence. With 4 levels it covers 4 to 59 in both directions.
            if (x >= levels && y >= levels && x < n - levels && y < n - levels) {
                double ym = 0, c = 0;
                for (int k = 0; k <= levels; ++k) ym += std::log(planes[k].at<double>(y, x)) / (levels + 1);
                for (int k = 0; k <= levels; ++k)
                    c += (std::log(planes[k].at<double>(y, x)) - ym) * (std::log(2.0 * k + 1) - xm) /
                         (levels + 1);
                expected = c / vx;
            }
            ASSERT_NEAR(ours[y * n + x], expected, 1e-9) << x << ", " << y;
        }
}
#endif

// Voxelmill's texture analysis: build on a slice, window, measure, code, Apply, take the array,
// delete the object, then read the array.
TEST(HolderExponents, VoxelmillSequence) {
    std::mt19937 random(3);
    std::vector<int> slice(40 * 30);
    for (int& v : slice) v = 100 + static_cast<int>(random() % 200);
    auto image = MakeImage(40, 30, slice);
    std::unique_ptr<double[]> exponents;
    {
        // The object dies at the end of this block, before the array is read; the values must not
        // depend on it any longer.
        auto holder = std::make_unique<IPG_HOLDER>(image.get());
        holder->SetWindowSize(5);
        holder->SetMeasType(9);
        holder->SetTools(1900);
        ASSERT_EQ(holder->Apply(), 1);
        exponents = holder->GetHolder();
        EXPECT_FALSE(holder->GetHolder());
    }
    ASSERT_TRUE(exponents);
    int inside = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            const double e = exponents[y * 40 + x];
            ASSERT_TRUE(std::isfinite(e));
            // Window 5 gives N = 2, so columns 0, 1, 38, 39 and rows 0, 1, 28, 29 have no complete
            // grain.
            if (x < 2 || y < 2 || x >= 38 || y >= 28)
                EXPECT_EQ(e, 0.0) << "border band of N pixels";
            else
                inside += e != 0.0;
        }
    EXPECT_GT(inside, 0);
    EXPECT_EQ(Values(*image), slice);
}

}  // namespace
