// Geometric transformations, wavelet compression and the Hough transform for straight lines.
#include <Pixelmill/ipg_transformation.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <cmath>

#include "framework/test_image.h"

namespace {

// A 6 x 5 image whose value encodes its position: 100 + 10 x + y.
std::vector<int> Ramp(unsigned int n, unsigned int m) {
    // Each pixel has its own value as long as there are at most 10 rows, and none is 0, which is
    // what vacated pixels receive.
    std::vector<int> v(n * m);
    for (unsigned int y = 0; y < m; ++y)
        for (unsigned int x = 0; x < n; ++x) v[y * n + x] = static_cast<int>(100 + 10 * x + y);
    return v;
}

TEST(Transformation, GeometricCases) {
    constexpr unsigned int N = 6, M = 5;
    const std::vector<int> ramp = Ramp(N, M);
    const auto at = [&](int x, int y) {
        return (x < 0 || y < 0 || x >= int(N) || y >= int(M)) ? 0 : ramp[y * N + x];
    };
    struct Case {
        const char* name;
        int code;
        double tx, ty, angle;
        int shiftX, shiftY;  // expected source = (x - shiftX, y - shiftY)
        bool ok;
    };
    // The half-pixel cases fit adding 0.5 and dropping the fraction: 0.5 gives 1, -0.5 gives 0 and
    // -1.5 gives -1.
    const Case cases[] = {
        {"translation (0, 0) is the identity", 600, 0.0, 0.0, 0.0, 0, 0, true},
        {"translation (1, 0)", 600, 1.0, 0.0, 0.0, 1, 0, true},
        {"translation 0.5 moves one pixel", 600, 0.5, 0.5, 0.0, 1, 1, true},
        {"translation -0.5 moves none", 600, -0.5, 0.0, 0.0, 0, 0, true},
        {"translation -1.5 moves one toward negative", 600, -1.5, 0.0, 0.0, -1, 0, true},
        {"rotation angle 0 with an integer centre", 601, 0.0, 0.0, 0.0, 0, 0, true},
        {"rigid (0, 2, 1)", 603, 2.0, 1.0, 0.0, 2, 1, true},
        {"602 is no operation", 602, 0.0, 0.0, 0.0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto in = MakeImage(N, M, ramp);
        auto out = MakeOutput(N, M);
        // 7 is neither a ramp value nor the fill value 0, so it shows whether a pixel was written:
        // none may be by the refused 602, all must be by the others.
        out->Data->Init(7.0);
        IPG_TRANSFORMATION t(in.get());
        t.SetImaOut(out.get());
        // 302 keeps the values as they are; the default mode would stretch them and the comparison
        // with the ramp would fail.
        t.SetMode(302);
        t.SetTools(c.code);
        t.SetCentre(3.0, 2.0);
        t.SetenX(c.tx);
        t.SetenY(c.ty);
        t.SetAngle(c.angle);
        EXPECT_EQ(t.Apply(), c.ok);
        const std::vector<int> got = Values(*out);
        for (int y = 0; y < int(M); ++y)
            for (int x = 0; x < int(N); ++x)
                EXPECT_EQ(got[y * N + x], c.ok ? at(x - c.shiftX, y - c.shiftY) : 7) << x << "," << y;
    }
}

TEST(Transformation, DefaultsCopyAndMessages) {
    auto in = MakeImage(4, 4, {});
    IPG_TRANSFORMATION t(in.get());
    EXPECT_EQ(t.GetTools(), 601);
    EXPECT_DOUBLE_EQ(t.GetAngle(), 3.141592653589793);
    EXPECT_EQ(t.GetWaveletLevel(), 2);
    t.SetenX(2.5);
    t.SetTools(600);
    const IPG_TRANSFORMATION copy(t);
    // A copy takes over the parameters but neither the tool nor the input, so both have to be set
    // again before it is used.
    EXPECT_EQ(copy.GetTools(), 0);
    EXPECT_EQ(copy.GetImaIn(), nullptr);
    EXPECT_DOUBLE_EQ(copy.GetenX(), 2.5);

    StdRecordingDialogHandler rec;
    auto out = MakeOutput(4, 4);
    IPG_TRANSFORMATION noInput(nullptr);
    noInput.SetImaOut(out.get());
    EXPECT_FALSE(noInput.Translation(0, 0));
    EXPECT_FALSE(t.Translation(0, 0));
    EXPECT_FALSE(t.Rotation(0));
    EXPECT_FALSE(t.RigideTransformation(0, 0, 0));
    // Four calls were refused but only two messages came, so a refusal is not always reported. The
    // two texts differ only in their first letter.
    ASSERT_EQ(rec.messages.size(), 2u);
    EXPECT_EQ(rec.messages[0].text, "image de sortie non allouée");
    EXPECT_EQ(rec.messages[1].text, "Image de sortie non allouée");
}

TEST(Transformation, MarkersAndMaskStayAndMode301Rescales) {
    // Markers never move; with a mask only its marked pixels move.
    std::vector<int> values = Ramp(6, 5);
    values[2 * 6 + 2] = kMarker;
    auto in = MakeImage(6, 5, values);
    std::vector<int> maskValues(30, 0);
    for (int x = 0; x < 6; ++x) maskValues[1 * 6 + x] = kMarker;  // row 1 only
    auto mask = MakeImage(6, 5, maskValues);
    auto out = MakeOutput(6, 5);
    IPG_TRANSFORMATION t(in.get(), mask.get());
    t.SetImaOut(out.get());
    t.SetMode(302);
    ASSERT_TRUE(t.Translation(1, 0));
    const std::vector<int> got = Values(*out);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) {
            // In row 1 each pixel takes its left neighbour, for instance (3, 1) gets 121 from (2,
            // 1); column 0 has no source and becomes 0. The other rows, with the marker at (2, 2),
            // come through unchanged.
            const int expected = y == 1 ? (x >= 1 ? values[6 + x - 1] : 0) : values[y * 6 + x];
            EXPECT_EQ(got[y * 6 + x], expected) << x << "," << y;
        }

    // Mode 301 stretches the moved values onto 0..2^bits stored (12 bits here).
    auto plain = MakeImage(6, 5, Ramp(6, 5));
    // SetMode is not called, so this also checks that 301 is the default. Nothing moves with a
    // zero angle and shift, and the ramp's 100 to 154 is stretched onto 0 to 4096.
    IPG_TRANSFORMATION r(plain.get());
    r.SetImaOut(out.get());
    r.SetCentre(3, 2);
    ASSERT_TRUE(r.RigideTransformation(0.0, 0.0, 0.0));
    EXPECT_EQ(out->Data->GetMin(), 0);
    EXPECT_EQ(out->Data->GetMax(), 4096);
}

// The registration's call: 603 with the centre (columns / 2, rows / 2) and the angle as the
// registration parameter holds it. Each moved pixel comes from within 2 pixels of its exact source.
TEST(Transformation, RigidFollowsItsExactSource) {
    constexpr int N = 64, M = 48;
    std::vector<int> values(N * M);
    // The value packs its position: (v - 1) % 1000 is the column and (v - 1) / 1000 the row. The
    // added 1 keeps 0 free for pixels without a source, and the largest value, 47064, still fits
    // 16 unsigned bits.
    for (int y = 0; y < M; ++y)
        for (int x = 0; x < N; ++x) values[y * N + x] = 1 + x + 1000 * y;
    auto in = MakeImage(N, M, values, 1, 16);
    auto out = MakeOutput(N, M);
    for (const double angle : {0.0, 0.003, -0.007, 0.02}) {
        for (const double tx : {0.0, 2.4, -3.7}) {
            const double ty = -tx / 2;
            IPG_TRANSFORMATION t(in.get());
            t.SetImaOut(out.get());
            t.SetTools(603);
            t.SetCentre(N / 2, M / 2);
            t.SetAngle(angle);
            t.SetenX(tx);
            t.SetenY(ty);
            t.SetMode(302);
            ASSERT_TRUE(t.Apply());
            const double a = angle * 180.0 / 3.14;
            const std::vector<int> got = Values(*out);
            for (int y = 0; y < M; ++y)
                for (int x = 0; x < N; ++x) {
                    const double dx = x - N / 2, dy = y - M / 2;
                    // Inverse mapping: the output pixel is turned back around the centre (32, 24),
                    // then the translation is taken off. With angle 0 and tx 2.4, column 10 comes
                    // from 7.6, and a source column within 2 of that is accepted.
                    const double sx = std::cos(a) * dx + std::sin(a) * dy + N / 2 - tx;
                    const double sy = -std::sin(a) * dx + std::cos(a) * dy + M / 2 - ty;
                    const int v = got[y * N + x];
                    // A 0 is accepted only where the exact source is outside the image or within 2
                    // pixels of its border, so a hole in the interior fails.
                    if (v == 0) {
                        EXPECT_TRUE(sx < 2 || sy < 2 || sx > N - 3 || sy > M - 3) << x << "," << y;
                        continue;
                    }
                    EXPECT_NEAR((v - 1) % 1000, sx, 2.0) << x << "," << y;
                    EXPECT_NEAR((v - 1) / 1000, sy, 2.0) << x << "," << y;
                }
        }
    }
}

// --- wavelet compression ---

std::unique_ptr<DCM_STRUCT> RunWavelet(unsigned int n, unsigned int m, const std::vector<int>& v, short level,
                                       bool* ok, std::unique_ptr<DCM_STRUCT>* outImage) {
    // Runs 604 into a new output image, which is handed over through outImage whether or not Apply
    // succeeded, so a caller can check that a refusal wrote nothing.
    auto in = MakeImage(n, m, v, 1, 16);
    auto out = MakeOutput(n, m);
    IPG_TRANSFORMATION t(in.get());
    t.SetImaOut(out.get());
    t.SetTools(604);
    t.SetWaveletLevel(level);
    *ok = t.Apply();
    *outImage = std::move(out);
    return in;
}

TEST(TransformationWavelet, StepsAndShapes) {
    // 8 x 8 with the defaults: one Daubechies-4 step per dimension, checked against a direct
    // computation of the row pass then the column pass on absolute values.
    std::vector<int> v(64);
    for (int i = 0; i < 64; ++i) v[i] = (i * 37) % 101 - 20;
    bool ok = false;
    std::unique_ptr<DCM_STRUCT> out;
    RunWavelet(8, 8, v, 2, &ok, &out);
    ASSERT_TRUE(ok);
    // The row pass comes first: absolute values are taken between the passes, so the result
    // depends on the order.
    std::vector<double> d(v.begin(), v.end());
    IPG_TRANSFORMATION helper(nullptr);
    double line[8];
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) line[x] = d[y * 8 + x];
        ASSERT_TRUE(helper.Wavelet_Doub4(line, 8, 1));
        for (int x = 0; x < 8; ++x) d[y * 8 + x] = std::fabs(line[x]);
    }
    for (int x = 0; x < 8; ++x) {
        for (int y = 0; y < 8; ++y) line[y] = d[y * 8 + x];
        ASSERT_TRUE(helper.Wavelet_Doub4(line, 8, 1));
        for (int y = 0; y < 8; ++y) d[y * 8 + x] = std::fabs(line[y]);
    }
    const std::vector<int> got = Values(*out);
    // The doubles are cut to integers, not rounded, to match how the output holds them.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(got[i], static_cast<int>(d[i])) << i;

    // A constant c: c in the top-left quarter (smooth / sqrt 2 twice, times 2 from the filter
    // gain), 0 elsewhere, up to the truncation of rounding error.
    RunWavelet(16, 16, std::vector<int>(256, 1000), 2, &ok, &out);
    ASSERT_TRUE(ok);
    const std::vector<int> constant = Values(*out);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            if (x < 8 && y < 8)
                EXPECT_NEAR(constant[y * 16 + x], 1000, 1) << x << "," << y;
            else
                EXPECT_EQ(constant[y * 16 + x], 0) << x << "," << y;
        }

    // 4 x 4: dimensions of 4 are not transformed (not even made absolute).
    RunWavelet(4, 4, {1, -2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 2, &ok, &out);
    ASSERT_TRUE(ok);
    EXPECT_EQ(Values(*out), (std::vector<int>{1, -2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));

    // Values beyond 16 bits survive.
    RunWavelet(8, 8, std::vector<int>(64, 300000), 2, &ok, &out);
    ASSERT_TRUE(ok);
    EXPECT_NEAR(Values(*out)[0], 300000, 1);

    // Refused shapes and levels leave the output untouched.
    struct Bad {
        unsigned int n, m;
        short level;
    };
    // In turn: not square, a side that is not a power of two, and three levels below 2. The input
    // is 5 everywhere and the new output 0, so a write would show.
    for (const Bad& b : {Bad{8, 16, 2}, Bad{12, 12, 2}, Bad{8, 8, 1}, Bad{8, 8, 0}, Bad{8, 8, -3}}) {
        RunWavelet(b.n, b.m, std::vector<int>(b.n * b.m, 5), b.level, &ok, &out);
        EXPECT_FALSE(ok) << b.n << "x" << b.m << " level " << b.level;
        EXPECT_EQ(Values(*out), std::vector<int>(b.n * b.m, 0));
    }
}

TEST(TransformationWavelet, LevelFourMakesTwoSteps) {
    // On 256 x 256 level 4 stops at 64: a constant ends up in the top-left 64 x 64 block, scaled
    // by the smooth gain twice per dimension (sqrt 2 / sqrt 2 = 1 per step).
    bool ok = false;
    std::unique_ptr<DCM_STRUCT> out;
    RunWavelet(256, 256, std::vector<int>(256 * 256, 500), 4, &ok, &out);
    ASSERT_TRUE(ok);
    const std::vector<int> got = Values(*out);
    // 256 halves to 128 and then to 64. The checks take both ends of the block's diagonal, then
    // the first pixels right of it and below it, (64, 0) and (0, 64).
    EXPECT_NEAR(got[0], 500, 1);
    EXPECT_NEAR(got[63 * 256 + 63], 500, 1);
    EXPECT_EQ(got[64], 0);
    EXPECT_EQ(got[64 * 256], 0);
    EXPECT_EQ(got[200 * 256 + 10], 0);
}

TEST(TransformationWavelet, CompressedImage) {
    auto in = MakeImage(256, 256, std::vector<int>(256 * 256, 77), 1, 16);
    in->GetHeaderAddress()->colPixelSize = 0.5;
    in->GetHeaderAddress()->rowPixelSize = 0.5;
    auto out = std::make_unique<DCM_STRUCT>(*in, true);
    IPG_TRANSFORMATION t(in.get());
    t.SetImaOut(out.get());
    std::unique_ptr<DCM_STRUCT> small = t.GetCompressedImage();
    // The default level 2 halves each side, and the pixel size doubles so that the width stays the
    // same: 256 x 0.5 = 128 x 1.0 = 128 mm.
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->Data->GetNbOfCols(), 128u);
    EXPECT_EQ(small->Data->GetNbOfRows(), 128u);
    EXPECT_DOUBLE_EQ(small->GetColPixelSize(), 1.0);
    EXPECT_DOUBLE_EQ(small->GetRowPixelSize(), 1.0);
    EXPECT_EQ(small->GetNbOfCols(), 128);
    for (unsigned int y = 0; y < 128; y += 17)
        for (unsigned int x = 0; x < 128; x += 13)
            EXPECT_EQ(small->Data->GetValue(x, y), out->Data->GetValue(x, y));

    t.SetWaveletLevel(1);
    EXPECT_EQ(t.GetCompressedImage(), nullptr);
}

TEST(TransformationWavelet, DaubechiesFiltersAreOrthonormal) {
    for (const short n : {4, 12, 20}) {
        SCOPED_TRACE(n);
        const float* h = IPG_TRANSFORMATION::DaubechiesFilter(n);
        ASSERT_NE(h, nullptr);
        double sum = 0;
        // The coefficients are stored from index 1, so h[1] to h[n] are summed and h[0] is left
        // out.
        for (int k = 1; k <= n; ++k) sum += h[k];
        EXPECT_NEAR(sum, std::sqrt(2.0), 1e-6);
        // Even shifts only: the transform moves the filter by two samples at a time, so those are
        // the shifts at which it must be orthogonal to itself.
        for (int shift = 0; shift < n; shift += 2) {
            double dot = 0;
            for (int k = 1; k + shift <= n; ++k) dot += double(h[k]) * h[k + shift];
            EXPECT_NEAR(dot, shift == 0 ? 1.0 : 0.0, 1e-6) << "shift " << shift;
        }
    }
    EXPECT_EQ(IPG_TRANSFORMATION::DaubechiesFilter(6), nullptr);

    // def_pwt: the 12-coefficient step keeps the energy of a line (orthonormal up to the final
    // division by sqrt 2) and sends a constant's detail to 0.
    IPG_TRANSFORMATION t(nullptr);
    double a[16];
    double energy = 0;
    for (int i = 0; i < 16; ++i) {
        a[i] = std::sin(i * 0.7) * 10;
        energy += a[i] * a[i];
    }
    ASSERT_TRUE(t.def_pwt(a, 16, 1));
    double after = 0;
    for (double x : a) after += x * x;
    // Dividing by sqrt 2 halves every square, so twice the energy after equals the energy before.
    EXPECT_NEAR(after * 2, energy, 1e-4);
    // The line of 8 is shorter than the filter's 12 coefficients, so the step has to wrap around
    // it; without that the details in the upper half would not be 0.
    double c[8] = {3, 3, 3, 3, 3, 3, 3, 3};
    ASSERT_TRUE(t.def_pwt(c, 8, 1));
    for (int i = 4; i < 8; ++i) EXPECT_NEAR(c[i], 0.0, 1e-5);
    double three[3] = {1, 2, 3};
    EXPECT_FALSE(t.def_pwt(three, 3, 1));
    EXPECT_FALSE(t.Wavelet_Doub4(three, 3, 1));
}

// --- Hough transform ---

TEST(TransformationHough, SmallCases) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> points;
        int cellX, cellY;  // the single voted cell
    };
    // Accumulator columns are angles from -pi up, rows are distances from the centre (4, 4) up to
    // half the diagonal, 5.66. The first pair is at angle 0 and distance 2: pi / (2 pi) x 8 = 4,
    // and 2 / 5.66 x 8 = 2.8, cut to 2. The other pairs are at distance 3, which gives 4.2, cut to
    // 4.
    const Case cases[] = {
        {"vertical pair right of the centre", {{6, 2}, {6, 5}}, 4, 2},
        {"vertical pair left of the centre: theta -pi", {{1, 2}, {1, 5}}, 0, 4},
        {"horizontal pair above the centre: -pi/2", {{2, 1}, {5, 1}}, 2, 4},
        {"horizontal pair below the centre: pi/2", {{2, 7}, {5, 7}}, 6, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> v(64, 0);
        for (auto [x, y] : c.points) v[y * 8 + x] = 1;
        auto in = MakeImage(8, 8, v);
        auto out = MakeOutput(8, 8);
        IPG_TRANSFORMATION t(in.get());
        t.SetImaOut(out.get());
        t.SetTools(605);
        StdRecordingDialogHandler rec;
        ASSERT_TRUE(t.Apply());
        const std::vector<int> acc = Values(*out);
        // Two points make one pair and so fill one cell, which is scaled to 255 as the strongest.
        for (int i = 0; i < 64; ++i) EXPECT_EQ(acc[i], i == c.cellY * 8 + c.cellX ? 255 : 0) << i;
    }

    // The 8 x 8 example: column 5 is drawn, the two points kept.
    std::vector<int> v(64, 0);
    v[2 * 8 + 6] = v[5 * 8 + 6] = 1;
    auto in = MakeImage(8, 8, v);
    auto out = MakeOutput(8, 8);
    IPG_TRANSFORMATION t(in.get());
    t.SetImaOut(out.get());
    ASSERT_TRUE(t.HoughTransformation());
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            // The line is drawn into the input image. It comes back at column 5, not 6, because
            // the cell keeps only its bin: 2 x 5.66 / 8 = 1.41, and 4 + 1.41 is cut to 5.
            const int expected = x == 5 ? kMarker : v[y * 8 + x];
            EXPECT_EQ(in->Data->GetValue(x, y), expected) << x << "," << y;
        }

    // One point: no vote, output 0, nothing drawn, false.
    std::vector<int> one(64, 0);
    one[10] = 9;
    auto single = MakeImage(8, 8, one);
    // Filled with 3 so that the zeros below prove the output is cleared even when there is no pair
    // to vote.
    out->Data->Init(3.0);
    IPG_TRANSFORMATION s(single.get());
    s.SetImaOut(out.get());
    EXPECT_FALSE(s.HoughTransformation());
    EXPECT_EQ(Values(*out), std::vector<int>(64, 0));
    EXPECT_EQ(Values(*single), one);
}

TEST(TransformationHough, LargeInputFindsItsLine) {
    // 200 x 200 (beyond 32768 pixels): a vertical line at column 150 of 40 points plus noise-free
    // background; the strongest cell draws the line back, within one distance bin (1.4 pixels).
    std::vector<int> v(200 * 200, 0);
    for (int y = 80; y < 120; ++y) v[y * 200 + 150] = 1;
    auto in = MakeImage(200, 200, v);
    auto out = MakeOutput(90, 100);
    IPG_TRANSFORMATION t(in.get());
    t.SetImaOut(out.get());
    ASSERT_TRUE(t.HoughTransformation());
    EXPECT_EQ(out->Data->GetMax(), 255);
    int drawn = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x)
            if (in->Data->GetValue(x, y) == kMarker) {
                ++drawn;
                // Distance 50 falls in bin 50 / 1.414 = 35, which reads back as 35 x 1.414 = 49.5,
                // so the line lies near 149.5 and not exactly at 150.
                EXPECT_NEAR(x, 150, 1.5) << y;
            }
    // At least as many pixels as rows: the line runs over the whole height, though the points span
    // only rows 80 to 119.
    EXPECT_GE(drawn, 200);
}

}  // namespace
