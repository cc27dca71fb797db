// Region growing: connectedness, seeds, masks and markers on small images; complete fills of large
// regions; the fixed range beside OpenCV's floodFill; the widenings beside a plain per-width
// transcription that fills the region again at every width.
#include <Pixelmill/ipg_region.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <random>

#include "framework/test_image.h"

#ifdef KESTRANO_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// 5 x 5 of 10 with a 3 x 3 block of 50 in the middle.
std::vector<int> Block() {
    std::vector<int> v(25, 10);
    for (int y = 1; y <= 3; ++y)
        for (int x = 1; x <= 3; ++x) v[y * 5 + x] = 50;
    return v;
}

// Characters other than '#' and '.' are skipped, so the double spaces in the tables separate the
// rows for the reader and add no pixel.
std::vector<int> Marks(const char* rows) {
    std::vector<int> v;
    for (const char* c = rows; *c; ++c)
        if (*c == '#' || *c == '.') v.push_back(*c == '#' ? kMarker : 0);
    return v;
}

TEST(RegionGrowing, FixedRangeCases) {
    struct Case {
        const char* name;
        std::vector<int> image;
        int connectedness;
        int x, y, lo, hi;
        bool maskZeroAtSeed;
        bool applied;
        const char* expected;
    };
    // The two pixels of this image touch by a corner, at (1, 1) and (2, 2); those of the next one
    // share a side, at (1, 2) and (2, 2). Together they tell the neighbourhoods apart.
    std::vector<int> corner(25, 0);
    corner[1 * 5 + 1] = 50;
    corner[2 * 5 + 2] = 50;
    std::vector<int> pair(25, 0);
    pair[2 * 5 + 1] = 50;
    pair[2 * 5 + 2] = 50;
    std::vector<int> marked = Block();
    // Their value lies outside 40 .. 60, yet they come out as markers: the new region is written
    // beside the ones already in the input.
    marked[0] = kMarker;  // an earlier marker, not connected to the seed
    marked[24] = kMarker;
    // 401 steps to the four side neighbours, 402 to the four diagonal ones and 403 to all eight.
    // From the centre of the block 402 therefore reaches its corners but not the middles of its
    // sides. A seed outside the range or masked out gives an empty region with Apply still true,
    // whereas an unknown connectedness makes Apply fail.
    const std::vector<Case> cases = {
        {"401 block", Block(), 401, 2, 2, 40, 60, false, true, ".....  .###.  .###.  .###.  ....."},
        {"403 block", Block(), 403, 2, 2, 40, 60, false, true, ".....  .###.  .###.  .###.  ....."},
        {"402 block", Block(), 402, 2, 2, 40, 60, false, true, ".....  .#.#.  ..#..  .#.#.  ....."},
        {"corner 403", corner, 403, 1, 1, 40, 60, false, true, ".....  .#...  ..#..  .....  ....."},
        {"corner 402", corner, 402, 1, 1, 40, 60, false, true, ".....  .#...  ..#..  .....  ....."},
        {"corner 401", corner, 401, 1, 1, 40, 60, false, true, ".....  .#...  .....  .....  ....."},
        {"pair 402", pair, 402, 1, 2, 40, 60, false, true, ".....  .....  .#...  .....  ....."},
        {"seed out of range", Block(), 403, 0, 0, 40, 60, false, true, ".....  .....  .....  .....  ....."},
        {"mask 0 at seed", Block(), 403, 2, 2, 40, 60, true, true, ".....  .....  .....  .....  ....."},
        {"earlier markers", marked, 403, 2, 2, 40, 60, false, true, "#....  .###.  .###.  .###.  ....#"},
        {"connectedness 404", Block(), 404, 2, 2, 40, 60, false, false, ".....  .....  .....  .....  ....."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto in = MakeImage(5, 5, c.image);
        auto out = MakeOutput(5, 5);
        std::vector<int> mask(25, kMarker);
        // The mask admits the whole image but the seed, so an empty result shows that a masked
        // seed stops the fill before it spreads.
        mask[c.y * 5 + c.x] = 0;
        auto roi = MakeImage(5, 5, mask);
        IPG_REGION region(in.get());
        EXPECT_EQ(region.GetConnectedness(), 403);
        EXPECT_FLOAT_EQ(region.GetTolerance(), 20.0f);
        region.SetImaOut(out.get());
        if (c.maskZeroAtSeed) region.SetRoi(roi.get());
        // The output is already set, so the refusal comes from the missing code; the comparison
        // below would also show anything this call had written.
        EXPECT_FALSE(region.Apply()) << "no code set";
        region.SetTools(900);
        region.SetConnectedness(c.connectedness);
        region.SetSeed(c.x, c.y);
        region.SetMinGL(c.lo);
        region.SetMaxGL(c.hi);
        EXPECT_EQ(region.Apply(), c.applied);
        EXPECT_EQ(Values(*out), Marks(c.expected));
        EXPECT_EQ(Values(*in), c.image) << "the input is never changed";
    }
}

TEST(RegionGrowing, RefusesWithoutOutputOrWorkImage) {
    auto in = MakeImage(5, 5, Block());
    // Four columns against the input's five: the sizes must match, and a refused run leaves the
    // output at 0.
    auto small = MakeOutput(4, 5);
    IPG_REGION region(in.get());
    region.SetTools(900);
    region.SetSeed(2, 2);
    region.SetMinGL(40);
    region.SetMaxGL(60);
    EXPECT_FALSE(region.Apply()) << "no output";
    region.SetImaOut(small.get());
    EXPECT_FALSE(region.Apply()) << "output of another size";
    EXPECT_EQ(Values(*small), std::vector<int>(20, 0));

    auto out = MakeOutput(5, 5);
    // The copy keeps the gray range but not the work image, and SetImaIn does not make up for
    // that. To fill, the object has to be constructed on an image.
    IPG_REGION copy(region);
    copy.SetImaIn(in.get());
    copy.SetImaOut(out.get());
    copy.SetTools(900);
    EXPECT_EQ(copy.GetMinGL(), 40);
    EXPECT_FALSE(copy.Apply()) << "a copy has no work image";
    EXPECT_EQ(Values(*out), std::vector<int>(25, 0));
}

// A fill far deeper than any recursion would go, with a range that reaches the marker: every
// pixel once, the marker never re-entering.
TEST(RegionGrowing, LargeUniformBlockFillsEntirely) {
    const int n = 400;
    auto in = MakeImage(n, n, std::vector<int>(n * n, 100));
    auto out = MakeOutput(n, n);
    // 402 is left out because diagonal steps keep the parity of x + y, so it could reach just half
    // of a uniform image.
    for (const int connectedness : {401, 403}) {
        IPG_REGION region(in.get());
        region.SetImaOut(out.get());
        region.SetTools(900);
        region.SetConnectedness(connectedness);
        region.SetSeed(7, 300);
        region.SetMinGL(0);
        // With the marker inside the range, a pixel already marked would still qualify by its
        // value. The fill has to know visited pixels by other means than the range test.
        region.SetMaxGL(kMarker + 10);
        ASSERT_TRUE(region.Apply());
        // The output is shared by both passes and would look full from the first one. The count
        // and the sum of squares belong to the current region, and a pixel taken twice would push
        // them above 160000 and 1.6e9.
        EXPECT_EQ(region.GetNbRegionPixels(), n * n);
        EXPECT_EQ(region.GetSumOfSquares(), int64_t(n) * n * 100 * 100);
        const std::vector<int> v = Values(*out);
        EXPECT_EQ(std::count(v.begin(), v.end(), kMarker), n * n);
    }
}

// Smooth blobs with noise: regions of many shapes for a given range.
std::vector<int> Blobs(std::mt19937& random, int w, int h, int noise) {
    // The generator is taken by reference, so successive calls go on with its sequence and give
    // different images.
    std::uniform_real_distribution<double> place(0.0, 1.0);
    std::normal_distribution<double> jitter(0.0, noise);
    std::vector<double> cx(4), cy(4), amp(4);
    for (int b = 0; b < 4; ++b) {
        cx[b] = place(random) * w;
        cy[b] = place(random) * h;
        amp[b] = 40 + place(random) * 80;
    }
    std::vector<int> v(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Each blob adds a peak of 40 to 120 over a base of 20 and falls to 1/e at a distance
            // of sqrt(0.05 w h), about 12 pixels for 61 x 47.
            double g = 20;
            for (int b = 0; b < 4; ++b)
                g += amp[b] *
                     std::exp(-((x - cx[b]) * (x - cx[b]) + (y - cy[b]) * (y - cy[b])) / (0.05 * w * h));
            // Noise can push a pixel below 0, where it is held at 0. Such pixels are left out by
            // the statistics over positive values.
            v[static_cast<size_t>(y) * w + x] = std::max(0, static_cast<int>(g + jitter(random)));
        }
    return v;
}

#ifdef KESTRANO_HAVE_OPENCV
TEST(RegionGrowing, FixedRangeMatchesFloodFill) {
    std::mt19937 random(7);
    const int w = 61;
    const int h = 47;
    for (int trial = 0; trial < 12; ++trial) {
        const std::vector<int> v = Blobs(random, w, h, 6);
        // 402 is not tried because floodFill has no diagonal-only neighbourhood.
        const int connectedness = trial % 2 ? 401 : 403;
        const int x = static_cast<int>(random() % w);
        const int y = static_cast<int>(random() % h);
        // The range is built around the seed's own value, so the seed qualifies and the region is
        // not empty.
        const int s = v[y * w + x];
        const int lo = static_cast<int>(random() % 30);
        const int up = static_cast<int>(random() % 30);
        SCOPED_TRACE(trial);
        auto in = MakeImage(w, h, v);
        auto out = MakeOutput(w, h);
        IPG_REGION region(in.get());
        region.SetImaOut(out.get());
        region.SetTools(900);
        region.SetConnectedness(connectedness);
        region.SetSeed(x, y);
        region.SetMinGL(s - lo);
        region.SetMaxGL(s + up);
        ASSERT_TRUE(region.Apply());

        cv::Mat image(h, w, CV_32F);
        for (int i = 0; i < w * h; ++i) image.at<float>(i / w, i % w) = static_cast<float>(v[i]);
        // floodFill wants a mask one pixel larger on each side, hence the + 1 on both indices when
        // it is read back.
        cv::Mat mask = cv::Mat::zeros(h + 2, w + 2, CV_8U);
        // The fixed range compares each pixel with the seed, not with the neighbour it was reached
        // from; otherwise the region could drift along a slope. The mask alone is written, with
        // the value 1 given in bits 8 and up.
        const int flags =
            (connectedness == 401 ? 4 : 8) | cv::FLOODFILL_FIXED_RANGE | cv::FLOODFILL_MASK_ONLY | (1 << 8);
        // OpenCV takes distances below and above the seed, whereas SetMinGL and SetMaxGL take the
        // bounds themselves.
        cv::floodFill(image, mask, cv::Point(x, y), cv::Scalar(), nullptr, cv::Scalar(lo), cv::Scalar(up),
                      flags);
        std::vector<int> expected(w * h);
        for (int i = 0; i < w * h; ++i) expected[i] = mask.at<uchar>(i / w + 1, i % w + 1) ? kMarker : 0;
        EXPECT_EQ(Values(*out), expected);
    }
}
#endif

// The widenings written plainly: one complete fill per width, as the method describes them.
struct Plain {
    std::vector<int> v;
    int w, h, conn;
    // These are results as much as inputs: the bounds stay as the last fill used them, and
    // ByVariance may move x. The test compares them with the object's getters.
    int x, y, lo = 0, hi = 0, seedValue = 0;
    float tolerance = 20.0f;
    int64_t count = 0, squares = 0;
    std::vector<int> out{};

    int At(int px, int py) const { return px >= 0 && py >= 0 && px < w && py < h ? v[py * w + px] : 0; }
    void Fill() {
        // Even indices are the side neighbours and odd ones the diagonals, which the loop below
        // relies on: 401 visits 0, 2, 4, 6, 402 visits 1, 3, 5, 7 and 403 visits them all.
        static const int dx[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
        static const int dy[8] = {0, 1, 1, 1, 0, -1, -1, -1};
        std::vector<char> taken(v.size(), 0);
        count = squares = 0;
        std::deque<int> queue;
        // A pixel is marked when it enters the queue, not when it leaves it. Otherwise several
        // neighbours could queue it and it would be counted more than once.
        auto take = [&](int i) {
            taken[i] = 1;
            ++count;
            squares += int64_t(v[i]) * v[i];
            queue.push_back(i);
        };
        // The test uses seedValue, which may be a window mean, not the pixel itself. If it is
        // outside the range, the region is empty and the output all 0.
        if (lo <= seedValue && seedValue <= hi) take(y * w + x);
        while (!queue.empty()) {
            const int i = queue.front();
            queue.pop_front();
            for (int k = conn == 402 ? 1 : 0; k < 8; k += conn == 403 ? 1 : 2) {
                const int nx = i % w + dx[k];
                const int ny = i / w + dy[k];
                if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                const int n = ny * w + nx;
                if (!taken[n] && lo <= v[n] && v[n] <= hi) take(n);
            }
        }
        out.assign(v.size(), 0);
        for (size_t i = 0; i < v.size(); ++i) out[i] = taken[i] ? kMarker : 0;
    }
    int Histo(int g) const {
        const int mn = *std::min_element(v.begin(), v.end());
        const int mx = *std::max_element(v.begin(), v.end());
        return g < mn || g > mx ? -1 : static_cast<int>(std::count(v.begin(), v.end(), g));
    }
    // The minimum is only ever lowered, so the caller must start m above the pixel values. Without
    // a positive pixel nothing is assigned and the result is false.
    bool Positive(int& m, double& mean, double& var) const {
        double s = 0, q = 0;
        int n = 0;
        for (int a : v)
            if (a > 0) {
                m = std::min(m, a);
                s += a;
                q += double(a) * a;
                ++n;
            }
        if (!n) return false;
        mean = s / n;
        var = q / n - mean * mean;
        return true;
    }
    // Covers size x size pixels from (x0, y0), clipped to the image and limited to positive
    // values. ByVariance's 14-wide window spans x - 7 to x + 6, so it is not quite centred on the
    // seed.
    bool Window(int x0, int y0, int size, double& mean, double& var) const {
        double s = 0, q = 0;
        int n = 0;
        for (int py = y0; py < y0 + size; ++py)
            for (int px = x0; px < x0 + size; ++px)
                if (px >= 0 && py >= 0 && px < w && py < h && v[py * w + px] > 0) {
                    s += v[py * w + px];
                    q += double(v[py * w + px]) * v[py * w + px];
                    ++n;
                }
        if (!n) return false;
        mean = s / n;
        var = q / n - mean * mean;
        return true;
    }
    // Returns whether a width departed.
    bool Widen(int m, int top, int s, int minCount) {
        // d plays two parts: a gray level that must occur in the image, and the half-width around
        // s. With s = 50, d = 30 is tried if level 30 occurs, and then fills 20 .. 80, cut to m ..
        // top.
        for (int d = m; d < top; ++d) {
            const int c = Histo(d);
            // With minCount 1 the levels that do not occur are skipped; with 2, those found on a
            // single pixel are skipped too.
            if (minCount == 1 ? c == 0 : c < minCount) continue;
            lo = std::max(s - d, m);
            hi = std::min(s + d, top);
            Fill();
            if (minCount > 1 && count == 0) continue;
            // The mean square of the region, in integer division, is set against the square of s.
            // For s = 50 and pixels 48, 52 and 56 it is 8144 / 3 = 2714, which is 214 away from
            // 2500 and departs if the tolerance is 200.
            const int64_t t = count ? squares / count : squares;
            if (std::fabs(double(t - int64_t(s) * s)) > tolerance) {
                // The width that departed is undone by filling again one step narrower, even if
                // level d - 1 was itself skipped by the loop.
                lo = std::max(s - (d - 1), m);
                hi = std::min(s + d - 1, top);
                Fill();
                return true;
            }
        }
        // Without a departure the last fill and its bounds stay in place, so a false result can
        // still come with a region in the output.
        return false;
    }
    bool Variance901() {
        int m = 1410065408;
        double mean, var;
        if (!Positive(m, mean, var)) return false;
        // Twenty standard deviations of the positive pixels replace the default tolerance, and do
        // so before any refusal further down.
        tolerance = float(20 * std::sqrt(var));
        m = std::max(m, 1);
        const int top = *std::max_element(v.begin(), v.end());
        seedValue = At(x, y);
        // Holds when the positive pixels share one value: there is no width to try, and nothing is
        // filled.
        if (top <= m) return false;
        return Widen(m, top, seedValue, 1);
    }
    bool ByVariance(double k) {
        double mean, var;
        if (!Window(x - 7, y - 7, 14, mean, var) || var <= 0) return false;
        const double sd = std::sqrt(var);
        const int mx = *std::max_element(v.begin(), v.end());
        const int mn = *std::min_element(v.begin(), v.end());
        // The mean stands in for the seed's gray level. As it lies within the bounds computed
        // below, Fill takes the seed pixel even when that pixel's own value is out of range.
        seedValue = int(mean);
        hi = int(mean + k * sd);
        // A bound beyond the image's extreme falls back to one standard deviation, and to the
        // extreme itself if that is still too far. With mean 100, deviation 10 and k = 2.5 the
        // upper bound is 125; if the maximum is 120, it becomes 110.
        if (hi > mx) hi = mean + sd <= mx ? int(mean + sd) : mx;
        lo = int(mean - k * sd);
        if (lo < mn) lo = mean - sd >= mn ? int(mean - sd) : mn;
        const int sv = At(x, y);
        // If the seed's value is not strictly inside, the seed moves along its row. The walk goes
        // left from x + 7, and its end follows x, so each pixel found in range extends it by six
        // more. From x = 10 with hits at 17 and 12, it stops after 6 and the seed ends at 12.
        if (!(lo < sv && sv < hi))
            for (int px = x + 7; px > x - 7; --px)
                if (px >= 0 && px < w && lo <= v[y * w + px] && v[y * w + px] <= hi) x = px;
        Fill();
        return count > 0;
    }
    bool ByExpansion() {
        int m = 1000000;
        double mean, var;
        if (!Positive(m, mean, var) || var <= 0) return false;
        m = std::max(m, 1);
        const double sd = std::sqrt(var);
        const int mx = *std::max_element(v.begin(), v.end());
        // The widening stops at two deviations above the mean, or at the maximum if that is lower,
        // so a few very bright pixels do not stretch it.
        const int top = mean + 2 * sd > mx ? mx : int(mean + 2 * sd);
        double wm, wv;
        seedValue = Window(x - 5, y - 5, 10, wm, wv) ? int(wm) : At(x, y);
        tolerance = float(5 * sd);
        // Widen may skip every level without filling, and the size test below must then see 0.
        count = 0;
        Widen(m, top, seedValue, 2);
        // Widen's own result is not used; the size of the region decides. It must exceed a tenth
        // of the image: for 37 x 29 that means at least 108 pixels.
        return count > int64_t(w * 0.1 * h);
    }
    bool Custom902() {
        double mean, var;
        if (!Window(x - 7, y - 7, 14, mean, var)) return false;
        // Where the variance around the seed exceeds the mean, the expansion is not tried.
        // Otherwise ByVariance is the fallback: it replaces the bounds, seed value and region, but
        // the tolerance set by ByExpansion remains.
        if (var > mean) return ByVariance(2.5);
        return ByExpansion() || ByVariance(2.5);
    }
};

TEST(RegionGrowing, WideningsMatchAPlainTranscription) {
    std::mt19937 random(11);
    const int w = 37;
    const int h = 29;
    int departed = 0;
    for (int trial = 0; trial < 24; ++trial) {
        // The code alternates and the connectedness cycles through three values, so six trials in
        // a row cover each pairing once.
        const int code = trial % 2 ? 902 : 901;
        const int conn = 401 + trial % 3;
        Plain plain{Blobs(random, w, h, trial % 4 == 0 ? 25 : 4), w, h, conn, 0, 0};
        plain.x = static_cast<int>(random() % w);
        plain.y = static_cast<int>(random() % h);
        SCOPED_TRACE(::testing::Message() << "trial " << trial << " code " << code);
        auto in = MakeImage(w, h, plain.v);
        auto out = MakeOutput(w, h);
        IPG_REGION region(in.get());
        region.SetImaOut(out.get());
        region.SetTools(code);
        region.SetConnectedness(conn);
        region.SetSeed(plain.x, plain.y);
        // When the method refuses before its first fill, the output stays as created, so the
        // expected image starts at 0.
        plain.out.assign(w * h, 0);
        const bool expected = code == 901 ? plain.Variance901() : plain.Custom902();
        departed += expected;
        EXPECT_EQ(region.Apply(), expected);
        // Pixels, bounds and seed are compared even when Apply returns false, since a failed
        // widening may leave a region behind.
        EXPECT_EQ(Values(*out), plain.out);
        EXPECT_EQ(region.GetMinGL(), plain.lo);
        EXPECT_EQ(region.GetMaxGL(), plain.hi);
        EXPECT_EQ(region.GetSeedValue(), plain.seedValue);
        EXPECT_EQ(region.GetXSeed(), plain.x);
        EXPECT_FLOAT_EQ(region.GetTolerance(), plain.tolerance) << "the tolerance comes from the image";
    }
    // Without this, images on which both sides merely refuse would let the test pass without
    // proving anything.
    EXPECT_GT(departed, 4) << "the images must exercise departing widths";
}

TEST(RegionGrowing, WideningsRefuseImagesWithoutPositivePixels) {
    auto in = MakeImage(20, 20, std::vector<int>(400, 0));
    // A background of 5 lets a cleared output be told from an untouched one, which 0 would not.
    auto out = MakeImage(20, 20, std::vector<int>(400, 5));
    for (const int code : {901, 902}) {
        IPG_REGION region(in.get());
        region.SetImaOut(out.get());
        region.SetTools(code);
        region.SetSeed(10, 10);
        EXPECT_FALSE(region.Apply()) << code;
        EXPECT_EQ(Values(*out), std::vector<int>(400, 5)) << "nothing written";
    }
}

}  // namespace
