// Calibration-grid bullet detection and grid distortion correction.
#include <Pixelmill/ipg_gridcorrection.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/test_image.h"

namespace {

// A 512 x 512 calibration image at 0.5 mm: dark bullets (0, radius 2 pixels) on a background at
// the 12-bit maximum, every 15 mm (30 pixels) around the centre, moved by a barrel distortion
// p' = c + d (1 - k |d|^2). (The detection's steps rescale onto 12 bits, which this range keeps.)
struct Calibration {
    // The outermost bullets lie 8 x 30 = 240 pixels from the centre on each axis. At a corner the
    // factor is 1 - 2e-7 x 115200 = 0.977, which moves that bullet inward by about 5.5 pixels
    // along both axes.
    static constexpr int kSide = 512;
    static constexpr double kCentre = 256.0;
    static constexpr double kK = 2e-7;
    std::unique_ptr<DCM_STRUCT> image;
    struct Bullet {
        int i, j;     // grid offsets from the centre bullet
        double x, y;  // distorted centre, pixels
    };
    std::vector<Bullet> bullets;

    static void Distort(double x, double y, double* out) {
        const double dx = x - kCentre, dy = y - kCentre;
        const double f = 1.0 - kK * (dx * dx + dy * dy);
        out[0] = kCentre + dx * f;
        out[1] = kCentre + dy * f;
    }

    Calibration() {
        std::vector<int> v(kSide * kSide, 4096);
        for (int j = -8; j <= 8; ++j)
            for (int i = -8; i <= 8; ++i) {
                double p[2];
                Distort(kCentre + 30.0 * i, kCentre + 30.0 * j, p);
                bullets.push_back({i, j, p[0], p[1]});
                // The square from -3 to +3 around the truncated centre covers the whole disc of
                // radius 2, whatever the fraction. No bounds test is needed: the corner centres
                // sit at about 21.5 and 490.5, so the loops stay within 18 and 493.
                for (int y = int(p[1]) - 3; y <= int(p[1]) + 3; ++y)
                    for (int x = int(p[0]) - 3; x <= int(p[0]) + 3; ++x)
                        if (std::hypot(x - p[0], y - p[1]) <= 2.0) v[y * kSide + x] = 0;
            }
        image = MakeImage(kSide, kSide, v);
        image->GetHeaderAddress()->colPixelSize = 0.5;
        image->GetHeaderAddress()->rowPixelSize = 0.5;
    }

    // The true bullet nearest to (x, y).
    const Bullet& Nearest(double x, double y) const {
        return *std::min_element(bullets.begin(), bullets.end(), [&](const Bullet& a, const Bullet& b) {
            return std::hypot(a.x - x, a.y - y) < std::hypot(b.x - x, b.y - y);
        });
    }
};

std::vector<std::pair<double, double>> Detect(DCM_STRUCT* image) {
    IPG_GRIDCORRECTION g(image);
    g.SetTools(1300);
    StdRecordingDialogHandler rec;
    EXPECT_TRUE(g.Apply());
    std::vector<std::pair<double, double>> found;
    for (int b = 0; b < g.GetNbOfBulletsImage(); ++b)
        found.emplace_back(g.GetBulletsFound()[2 * b], g.GetBulletsFound()[2 * b + 1]);
    return found;
}

// Follows the whole sequence on one object: 1300 detects, SetBulletsImage hands the detections
// back, 1301 sorts them and builds the tables, and 1305 applies those tables to an output image.
// The order matters: 1301 fails without bullets and 1305 without tables.
TEST(GridCorrection, SyntheticGridIsFoundSortedAndStraightened) {
    const Calibration cal;
    StdRecordingDialogHandler rec;
    IPG_GRIDCORRECTION g(cal.image.get());
    g.SetTools(1300);
    ASSERT_TRUE(g.Apply());
    ASSERT_EQ(g.GetNbOfBulletsImage(), int(cal.bullets.size()));
    // This pointer is read again after SetBulletsImage and 1301 have run, so the buffer has to
    // survive both.
    const double* found = g.GetBulletsFound();
    for (int b = 0; b < g.GetNbOfBulletsImage(); ++b) {
        const auto& truth = cal.Nearest(found[2 * b], found[2 * b + 1]);
        EXPECT_LT(std::hypot(truth.x - found[2 * b], truth.y - found[2 * b + 1]), 0.5) << b;
    }
    EXPECT_EQ(rec.waitBars.size(), 1u);

    // 1301 on the detected bullets; 1111 maps each centre to its node (node (20 + i, 20 + j)).
    ASSERT_TRUE(g.SetBulletsImage(found));
    g.SetTools(1301);
    ASSERT_TRUE(g.Apply());
    EXPECT_TRUE(rec.messages.empty());
    for (int b = 0; b < g.GetNbOfBulletsImage(); ++b) {
        const auto& truth = cal.Nearest(found[2 * b], found[2 * b + 1]);
        double ideal[2];
        ASSERT_EQ(g.CorrectPixelDistorsion(&found[2 * b], 1111, ideal), 0) << b;
        // The centre bullet belongs to node 20, at 20 x 15 = 300 mm; offsets -8 and 8 land on 180
        // and 420 mm. The tolerance of 0.5 mm is one pixel.
        EXPECT_NEAR(ideal[0], (20 + truth.i) * 15.0, 0.5) << b;
        EXPECT_NEAR(ideal[1], (20 + truth.j) * 15.0, 0.5) << b;
        // And back through the inverse table, within a pixel.
        double back[2];
        ASSERT_EQ(g.CorrectPixelDistorsion(ideal, 1112, back), 0) << b;
        EXPECT_NEAR(back[0], found[2 * b], 1.0);
        EXPECT_NEAR(back[1], found[2 * b + 1], 1.0);
    }
    EXPECT_NEAR(g.GetCorrectedCenterX(), 300.0, 0.5);
    EXPECT_NEAR(g.GetCorrectedCenterY(), 300.0, 0.5);

    // 1305 on a copy of the calibration image: the bullet rows and columns come out straight.
    DCM_STRUCT corrected(*cal.image, true);
    g.SetImaOut(&corrected);
    g.SetTools(1305);
    ASSERT_TRUE(g.Apply());
    EXPECT_NEAR(corrected.GetColPixelSize(), 0.5, 0.05);
    std::vector<std::pair<double, double>> after = Detect(&corrected);
    // The ideal grid spans 256 - 240 = 16 to 496, so a detection within 4 pixels of the border is
    // not one of its bullets and would upset the rows and columns below.
    after.erase(std::remove_if(after.begin(), after.end(),
                               [](const auto& p) {
                                   return p.first < 4 || p.second < 4 || p.first > 507 || p.second > 507;
                               }),
                after.end());
    EXPECT_GE(after.size(), 250u);
    // Sorts by y for rows and by x for columns, then cuts the list wherever neighbours differ by
    // 10 or more. Lines are about 30 pixels apart, so such a gap separates two of them.
    for (const bool rows : {true, false}) {
        auto key = [rows](const std::pair<double, double>& p) { return rows ? p.second : p.first; };
        std::sort(after.begin(), after.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
        size_t start = 0;
        for (size_t k = 1; k <= after.size(); ++k) {
            // When k equals the size, the last group is closed; testing that first also keeps
            // after[k] within the vector.
            if (k < after.size() && key(after[k]) - key(after[k - 1]) < 10.0) continue;
            double mean = 0;
            for (size_t m = start; m < k; ++m) mean += key(after[m]);
            mean /= double(k - start);
            // The tolerance of 1 tells a corrected line from a distorted one. In the uncorrected
            // outer row the middle bullet is 237.2 pixels from the centre line and the corner one
            // 234.5, around a mean of 236.2, so the corner would be 1.7 off.
            for (size_t m = start; m < k; ++m)
                EXPECT_NEAR(key(after[m]), mean, 1.0) << (rows ? "row " : "column ") << mean;
            start = k;
        }
    }
}

TEST(GridCorrection, RegionSizesConnectivityAndCapacity) {
    // Regions of 1, 2, 499, 500 and 2000 pixels: only 2 to 499 are bullets; the large one is
    // filled whole.
    constexpr int W = 100;
    std::vector<int> v(W * 80, 0);
    v[1 * W + 1] = kMarker;
    v[1 * W + 5] = v[1 * W + 6] = kMarker;
    for (int y = 10; y < 15; ++y)
        for (int x = 0; x < W; ++x) v[y * W + x] = kMarker;
    // Takes the last pixel off a 5 x 100 block to leave 499, the largest accepted size.
    v[14 * W + 99] = 0;  // 499
    for (int y = 20; y < 25; ++y)
        for (int x = 0; x < W; ++x) v[y * W + x] = kMarker;  // 500
    for (int y = 40; y < 60; ++y)
        for (int x = 0; x < W; ++x) v[y * W + x] = kMarker;  // 2000
    auto binary = MakeImage(W, 80, v);
    auto calibration = MakeImage(W, 80, {});
    IPG_GRIDCORRECTION g(calibration.get());
    StdRecordingDialogHandler rec;
    ASSERT_TRUE(g.ScanBullets(binary.get()));
    ASSERT_EQ(g.GetNbOfBulletsImage(), 2);
    EXPECT_DOUBLE_EQ(g.GetBulletsFound()[0], 5.5);
    EXPECT_DOUBLE_EQ(g.GetBulletsFound()[1], 1.0);
    // The missing corner pixel pulls the mean row to 5986 / 499 = 11.996, hence the tolerance.
    EXPECT_NEAR(g.GetBulletsFound()[3], 12.0, 0.01);
    // ScanBullets rewrites the image it is given: no marker is left, which is why FillImage below
    // gets a fresh one.
    for (int x : Values(*binary)) EXPECT_TRUE(x == 0 || x == 1);

    // FillImage alone: the 2000-pixel region in one piece; diagonal neighbours join only with
    // connectivity 0.
    auto big = MakeImage(W, 80, v);
    long long sx = 0, sy = 0;
    EXPECT_EQ(g.FillImage(big.get(), 50, 50, kMarker, 1, 0, 0, &sx, &sy), 2000);
    // The first call turned the markers into 1, so the seed no longer holds the value sought and
    // nothing is filled.
    EXPECT_EQ(g.FillImage(big.get(), 50, 50, kMarker, 1, 0, 0, &sx, &sy), 0);
    EXPECT_EQ(g.FillImage(nullptr, 0, 0, 1, 1, 0, 0, &sx, &sy), -1);
    auto diagonal = MakeImage(4, 4, {7, 0, 0, 0, 0, 7, 0, 0});
    EXPECT_EQ(g.FillImage(diagonal.get(), 0, 0, 7, 1, 0, 1, &sx, &sy), 1);
    auto diagonal8 = MakeImage(4, 4, {7, 0, 0, 0, 0, 7, 0, 0});
    EXPECT_EQ(g.FillImage(diagonal8.get(), 0, 0, 7, 1, 0, 0, &sx, &sy), 2);

    // NrOfBulletsMax 10 with 11 bullets: the message and false, the count untouched.
    std::vector<int> eleven(W * 4, 0);
    // Pairs at columns 3b and 3b + 1 leave one empty column between them, so they stay 11 separate
    // regions of the smallest accepted size.
    for (int b = 0; b < 11; ++b) eleven[W + 3 * b] = eleven[W + 3 * b + 1] = kMarker;
    auto elevenImage = MakeImage(W, 4, eleven);
    g.SetNrOfBulletsMax(10);
    EXPECT_FALSE(g.ScanBullets(elevenImage.get()));
    EXPECT_EQ(g.GetNbOfBulletsImage(), 2);
    EXPECT_TRUE(rec.HasMessage("Erreur détection billes"));
}

TEST(GridCorrection, DetectionPixelSizeAndKernel) {
    struct Case {
        const char* modality;
        double colSize, rowSize, intensifier;
        double p;
        int n;
    };
    // The first case has both spacings at exactly 1.0 on an XA image, so the size becomes 300 /
    // 1000 columns = 0.3. CT keeps its 1.0, XA spacings of 0.99 or 1.01 are taken as real, and a
    // spacing of 0 gives 0.2.
    const Case cases[] = {
        {"XA", 1.0, 1.0, 300.0, 0.3, 7},  // no real spacing: intensifier / columns
        {"XA", 0.99, 0.99, 300.0, 0.99, 5}, {"XA", 1.01, 1.0, 300.0, 1.01, 5},
        {"CT", 1.0, 1.0, 300.0, 1.0, 5},    {"CT", 0.0, 0.0, 0.0, 0.2, 11},
        {"CR", 0.3, 0.3, 0.0, 0.3, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.modality) + " " + std::to_string(c.colSize));
        auto image = MakeImage(1000, 2, {});
        DCM_HEADER* h = image->GetHeaderAddress();
        std::strcpy(h->modality, c.modality);
        h->colPixelSize = c.colSize;
        h->rowPixelSize = c.rowSize;
        h->xa.intensifierSize = c.intensifier;
        IPG_GRIDCORRECTION g(image.get());
        EXPECT_NEAR(g.DetectionPixelSize(), c.p, 1e-12);
        EXPECT_EQ(g.KernelSize(g.DetectionPixelSize()), c.n);
    }
    // A nonsense pixel size never asks for a kernel larger than the image.
    auto tiny = MakeImage(20, 10, {});
    IPG_GRIDCORRECTION g(tiny.get());
    EXPECT_EQ(g.KernelSize(1e-9), 23);
}

TEST(GridCorrection, Refusals) {
    StdRecordingDialogHandler rec;
    auto image = MakeImage(64, 64, {});
    auto out = MakeImage(64, 64, {});
    IPG_GRIDCORRECTION g(image.get(), out.get());
    EXPECT_EQ(g.GetTools(), 0);
    EXPECT_FALSE(g.Apply());
    g.SetTools(1302);
    EXPECT_FALSE(g.Apply());
    g.SetTools(1305);
    EXPECT_FALSE(g.Apply());  // before 1301
    const double p[2] = {1, 1};
    double q[2];
    EXPECT_EQ(g.CorrectPixelDistorsion(p, 1113, q), -1);
    EXPECT_EQ(g.CorrectPixelDistorsion(p, 1111, q), -1);  // no table yet
    EXPECT_TRUE(rec.messages.empty());

    g.SetTools(1301);
    EXPECT_FALSE(g.Apply());
    EXPECT_TRUE(rec.HasMessage("Erreur détection"));

    // More bullets than NrOfBulletsUsed^2: refused, nothing kept.
    const double bullets[] = {10, 10, 20, 10, 30, 10, 10, 20, 20, 20};
    g.SetNrOfBulletsUsed(2);
    // SetBulletsImage receives a bare pointer, so the count has to be set first. The capacity is 2
    // x 2 = 4, one short of these five.
    g.SetNbOfBulletsImage(5);
    EXPECT_FALSE(g.SetBulletsImage(bullets));
    rec.messages.clear();
    EXPECT_FALSE(g.Apply());
    ASSERT_EQ(rec.messages.size(), 1u);
    EXPECT_EQ(rec.messages[0].text, "Erreur détection");

    // Four bullets: the sorting cannot start.
    g.SetNrOfBulletsUsed(40);
    g.SetNbOfBulletsImage(4);
    ASSERT_TRUE(g.SetBulletsImage(bullets));
    rec.messages.clear();
    EXPECT_FALSE(g.Apply());
    ASSERT_EQ(rec.messages.size(), 1u);
    EXPECT_EQ(rec.messages[0].text, "Erreur tri des billes");
}

TEST(GridCorrection, TrianglesAndStoredValues) {
    // Parameters, rank and correction on one triangle.
    const double tri[3][2] = {{0, 0}, {10, 0}, {0, 10}};
    double uv[2];
    const double inside[2] = {2, 3};
    ASSERT_EQ(IPG_GRIDCORRECTION::PointInterpolationParameters(tri, inside, uv), 0);
    // The parameters come in reverse vertex order: uv[1] weighs the second vertex, 2 / 10, and
    // uv[0] the third, 3 / 10.
    EXPECT_DOUBLE_EQ(uv[1], 0.2);
    EXPECT_DOUBLE_EQ(uv[0], 0.3);
    // Rank 0 means inside. Outside, the rank tells near from far: 2 for x = -3 and 3 for x = -30.
    EXPECT_EQ(IPG_GRIDCORRECTION::PointInterpolationRank(tri, inside), 0);
    const double near[2] = {-3, 2};
    EXPECT_EQ(IPG_GRIDCORRECTION::PointInterpolationRank(tri, near), 2);
    const double far[2] = {-30, 2};
    EXPECT_EQ(IPG_GRIDCORRECTION::PointInterpolationRank(tri, far), 3);
    const double flat[3][2] = {{0, 0}, {1, 1}, {2, 2}};
    EXPECT_EQ(IPG_GRIDCORRECTION::PointInterpolationParameters(flat, inside, uv), -1);
    const double invalid[3][2] = {{0, 0}, {-1000, 0}, {0, 10}};
    EXPECT_EQ(IPG_GRIDCORRECTION::PointInterpolationRank(invalid, inside), -1);
    const double dst[3][2] = {{100, 100}, {120, 100}, {100, 130}};
    double out[2];
    // uv still has to hold 0.3 and 0.2 here, so the refused call on the flat triangle must not
    // write to it. Then x = 100 + 0.2 x 20 = 104 and y = 100 + 0.3 x 30 = 109.
    ASSERT_EQ(IPG_GRIDCORRECTION::PointInterpolationCorrect(dst, out, uv), 0);
    EXPECT_DOUBLE_EQ(out[0], 104.0);
    EXPECT_DOUBLE_EQ(out[1], 109.0);

    // After 1301, an image holding 40000 keeps that stored value; a table-edge point gives -1.
    const Calibration cal;
    StdRecordingDialogHandler rec;
    IPG_GRIDCORRECTION g(cal.image.get());
    g.SetTools(1300);
    ASSERT_TRUE(g.Apply());
    ASSERT_TRUE(g.SetBulletsImage(g.GetBulletsFound()));
    g.SetTools(1301);
    ASSERT_TRUE(g.Apply());
    const double edge[2] = {512.0, 100.0};
    double q[2];
    EXPECT_EQ(g.CorrectPixelDistorsion(edge, 1111, q), -1);
    const double corner[2] = {0.0, 0.0};
    ASSERT_EQ(g.CorrectPixelDistorsion(corner, 1111, q), 0);
    // The first pixel is itself a table entry, so the result must equal it exactly, with no
    // interpolation error.
    EXPECT_EQ(q[0], g.GetDirectTable()[0]);
    EXPECT_EQ(q[1], g.GetDirectTable()[1]);
    // 40000 is above 32767, so it would not survive a signed 16-bit step. The image is constant,
    // so resampling must give the same value back.
    auto bright = MakeImage(512, 512, std::vector<int>(512 * 512, 40000), 1, 16);
    g.SetImaOut(bright.get());
    g.SetTools(1305);
    ASSERT_TRUE(g.Apply());
    EXPECT_EQ(bright->Data->GetValue(256, 256), 40000);
}

}  // namespace
