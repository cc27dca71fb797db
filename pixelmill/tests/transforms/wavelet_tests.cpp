// The wavelet class: gradient transform, modulus maxima and exponents, discrete transform and
// frame, and the adaptive denoising.
#include <Pixelmill/ipg_wavelet.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "framework/test_image.h"

namespace {

// A vertical step edge: 0 left of column c, height from c on.
std::unique_ptr<DCM_STRUCT> Edge(unsigned int cols, unsigned int rows, unsigned int c, int height) {
    std::vector<int> v(cols * rows);
    for (unsigned int i = 0; i < v.size(); ++i) v[i] = (i % cols) >= c ? height : 0;
    return MakeImage(cols, rows, v);
}

bool AllEqual(const float* b, size_t n, float value) {
    for (size_t i = 0; i < n; ++i)
        if (b[i] != value) return false;
    return true;
}

TEST(WaveletGradient, HelpersAndParameters) {
    EXPECT_EQ(IPG_WAVELET::mod(-1, 5), 4);
    EXPECT_EQ(IPG_WAVELET::mod(5, 5), 0);
    EXPECT_EQ(IPG_WAVELET::mod(-6, 5), 4);
    EXPECT_EQ(IPG_WAVELET::mod(7, 5), 2);

    // One row of four: every difference wraps around the line; Sobel on a single row sees the
    // same row above and below (4 x central).
    const float line[4] = {1, 2, 4, 8};
    const struct {
        int type;
        std::vector<float> expected;
    } cases[] = {{0, {-1, -2, -4, 7}}, {2, {-7, 1, 2, 4}}, {3, {-6, 3, 6, -3}}, {1, {-24, 12, 24, -12}}};
    for (const auto& k : cases) {
        IPG_FLOAT_BUFFER out;
        EXPECT_EQ(IPG_WAVELET::WaveletDerivation(out, line, 4, 1, k.type, 0), 0);
        EXPECT_EQ(std::vector<float>(out.get(), out.get() + 4), k.expected) << k.type;
    }
    StdRecordingDialogHandler handler;
    IPG_FLOAT_BUFFER out;
    EXPECT_EQ(IPG_WAVELET::WaveletDerivation(out, line, 4, 1, 4, 0), -1);
    ASSERT_EQ(handler.messages.size(), 1u);
    EXPECT_EQ(handler.messages[0].text, "Mauvais choix de type de dérivation");
    EXPECT_TRUE(AllEqual(out.get(), 4, 0.0f));

    // Defaults, and Tools 0 runs nothing.
    auto image = MakeImage(8, 8, {});
    IPG_WAVELET w(image.get());
    EXPECT_EQ(w.GetTools(), 0);
    EXPECT_EQ(w.GetNbConvolution(), 8);
    EXPECT_EQ(w.GetThreshold(), -1.0f);
    EXPECT_EQ(w.GetNbScale(), 2);
    EXPECT_EQ(w.GetWindowSize(), 5);
    EXPECT_EQ(w.GetThrFactor(), 2.0);
    EXPECT_EQ(w.Apply(), 0);
    EXPECT_TRUE(w.GetWaveletTransform().empty());
}

TEST(WaveletGradient, ModuliAnglesAndThreshold) {
    // A constant: no gradient at any scale.
    auto flat = MakeImage(16, 16, std::vector<int>(256, 40));
    IPG_WAVELET w(flat.get());
    w.SetTools(1800);
    w.SetThreshold(0.5f);  // overwritten before use
    ASSERT_EQ(w.Apply(), 1);
    std::vector<IPG_FLOAT_BUFFER> t = w.GetWaveletTransform();
    ASSERT_EQ(t.size(), 18u);
    for (int s = 0; s < 16; ++s) EXPECT_TRUE(AllEqual(t[s].get(), 256, 0.0f)) << s;
    EXPECT_FALSE(t[16] || t[17]);
    EXPECT_TRUE(w.GetWaveletTransform().empty());  // handed over

    // The threshold 5 sqrt(ln N) / (1 + 1 / (1 + 1 / 8)) for 256 x 256 pixels.
    auto big = MakeImage(256, 256, {});
    IPG_WAVELET b(big.get());
    b.SetTools(1800);
    ASSERT_EQ(b.Apply(), 1);
    EXPECT_NEAR(b.GetThreshold(), 8.8153, 1e-4);

    // A vertical edge: Wy is 0, so every kept angle is +-pi/2 (atan2(Wx, 0)), never 0.
    auto edge = Edge(16, 16, 8, 100);
    IPG_WAVELET e(edge.get());
    e.SetTools(1800);
    e.SetNbConvolution(3);
    ASSERT_EQ(e.Apply(), 1);
    t = e.GetWaveletTransform();
    int kept = 0;
    for (int s = 0; s < 3; ++s)
        for (int i = 0; i < 256; ++i) {
            if (t[2 * s][i] == 0.0f) {
                EXPECT_EQ(t[2 * s + 1][i], 0.0f);
                continue;
            }
            ++kept;
            EXPECT_NEAR(std::fabs(t[2 * s + 1][i]), kPi / 2, 1e-6);
        }
    EXPECT_GT(kept, 0);
    // At scale 0 the forward difference marks both edges (the periodic one too), height 100.
    EXPECT_FLOAT_EQ(t[0][7], 100.0f);
    EXPECT_FLOAT_EQ(t[0][15], 100.0f);

    // NbConvolution 1 fills slots 0 and 1 only; below 1 nothing runs.
    e.SetNbConvolution(1);
    ASSERT_EQ(e.Apply(), 1);
    t = e.GetWaveletTransform();
    ASSERT_EQ(t.size(), 4u);
    EXPECT_TRUE(t[0] && t[1] && !t[2] && !t[3]);
    e.SetNbConvolution(0);
    EXPECT_EQ(e.Apply(), 0);

    StdRecordingDialogHandler handler;
    IPG_WAVELET none(nullptr);
    none.SetTools(1800);
    EXPECT_EQ(none.Apply(), 0);
    ASSERT_EQ(handler.messages.size(), 1u);
    EXPECT_EQ(handler.messages[0].text, "Pas d'image d'entrée!");
}

TEST(WaveletMaxima, DirectionsAndLocalMaxima) {
    const struct {
        float angle;
        int d1, d2;
    } sectors[] = {
        {0.0f, 1, 0},
        {static_cast<float>(kPi / 8), 1, 1},
        {static_cast<float>(kPi / 2), 0, 1},
        {static_cast<float>(-kPi / 2), 0, -1},
        {static_cast<float>(kPi), -1, 0},
        {3.5f, -1, 0},
        {static_cast<float>(-3 * kPi / 4), -1, -1},
        {static_cast<float>(3 * kPi / 4), -1, 1},
        {-1.0f, 1, -1},
        {7.0f, 1, 1},
    };
    for (const auto& k : sectors) {
        int d1 = 9, d2 = 9;
        IPG_WAVELET::SeekDirection1(&d1, &d2, k.angle);
        EXPECT_EQ(d1, k.d1) << k.angle;
        EXPECT_EQ(d2, k.d2) << k.angle;
    }
    // Row of three (Q, M, P) examined along the row: P at j + 1, Q at j - 1.
    const struct {
        float q, m, p;
        int expected;
    } maxima[] = {
        {5, 10, 5, 1},  {5, 10, 9.95f, 0}, {10, 10, 8, 1},  {10, 10, 9.5f, 0},
        {8, 10, 10, 1}, {9.5f, 10, 10, 0}, {10, 10, 10, 0}, {11, 10, 5, 0},
    };
    for (const auto& k : maxima) {
        const float row[3] = {k.q, k.m, k.p};
        EXPECT_EQ(IPG_WAVELET::TestIfMaxLocal(row, 0, 1, 0, 1, 3, 1), k.expected)
            << k.q << " " << k.m << " " << k.p;
    }
}

TEST(WaveletMaxima, ChainsAndExponents) {
    // A constant: no maximum, no chain.
    auto flat = MakeImage(16, 12, std::vector<int>(192, 9));
    IPG_WAVELET w(flat.get());
    w.SetTools(1801);
    ASSERT_EQ(w.Apply(), 1);
    IPG_FLOAT_BUFFER alpha = w.GetAlphaPixel(), chain = w.GetChainPixel();
    ASSERT_TRUE(alpha && chain);
    EXPECT_TRUE(AllEqual(alpha.get(), 192, 30.0f));
    EXPECT_TRUE(AllEqual(chain.get(), 192, 0.0f));
    EXPECT_FALSE(w.GetAlphaPixel());  // handed over
    w.SetTools(1802);
    ASSERT_EQ(w.Apply(), 1);
    alpha = w.GetAlphaPixel();
    EXPECT_TRUE(AllEqual(alpha.get(), 192, 0.0f));

    // A step edge keeps its modulus across scales once the scale factor is applied: chains end on
    // it with exponents near 0.
    auto edge = Edge(32, 32, 16, 200);
    IPG_WAVELET e(edge.get());
    e.SetTools(1801);
    ASSERT_EQ(e.Apply(), 1);
    alpha = e.GetAlphaPixel();
    chain = e.GetChainPixel();
    int ends = 0;
    for (int i = 0; i < 32 * 32; ++i) {
        if (chain[i] == 0.0f) continue;
        ++ends;
        EXPECT_NEAR(alpha[i], 0.0, 0.5) << i;
    }
    EXPECT_GT(ends, 0);

    // Fewer than four scales: the regression is degenerate; maxima kept, no exponents, false.
    StdRecordingDialogHandler handler;
    e.SetNbConvolution(3);
    EXPECT_EQ(e.Apply(), 0);
    ASSERT_EQ(handler.messages.size(), 1u);
    EXPECT_EQ(handler.messages[0].text, "Aïe, déterminant nul!!");
    EXPECT_FALSE(e.GetAlphaPixel());
    EXPECT_FALSE(e.GetChainPixel());
    EXPECT_EQ(e.GetWaveletTransform().size(), 8u);
    e.SetNbConvolution(0);
    EXPECT_EQ(e.Apply(), 0);
    e.SetTools(1802);
    e.SetNbConvolution(1);
    EXPECT_EQ(e.Apply(), 0);
    EXPECT_EQ(handler.messages.size(), 1u);
}

TEST(WaveletDiscrete, LevelsAndSizes) {
    const struct {
        unsigned int side;
        int nbScale;
        std::vector<int> sides;
    } cases[] = {
        {256, 3, {128, 64, 32}}, {255, 3, {128, 64, 32}}, {4, 5, {2}}, {5, 2, {3, 2}}, {5, 1, {3}},
    };
    for (const auto& k : cases) {
        auto image = MakeImage(k.side, k.side, std::vector<int>(k.side * k.side, 7));
        IPG_WAVELET w(image.get());
        w.SetTools(1803);
        w.SetNbScale(k.nbScale);
        ASSERT_EQ(w.Apply(), 1) << k.side;
        ASSERT_EQ(w.GetEnsWt().size(), k.sides.size()) << k.side;
        for (size_t l = 0; l < k.sides.size(); ++l)
            for (const MTH_MATRIX& band : w.GetEnsWt()[l]) {
                EXPECT_EQ(band.GetNbRows(), k.sides[l]);
                EXPECT_EQ(band.GetNbCols(), k.sides[l]);
            }
        // A constant has no detail with Haar (up to the float rounding of the partial sums).
        for (int b = 1; b < 4; ++b)
            for (int i = 0; i < k.sides[0] * k.sides[0]; ++i)
                ASSERT_NEAR(w.GetEnsWt()[0][b].GetFDataAddress()[i], 0.0f, 1e-5);
    }
}

TEST(WaveletDiscrete, HaarValuesAndFilters) {
    // 4 x 4: Haar pairs a(2k) and a(2k + 1) along both directions with 0.70711 each.
    const std::vector<int> v = {1, 2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47};
    auto image = MakeImage(4, 4, v);
    IPG_WAVELET w(image.get());
    w.SetTools(1803);
    ASSERT_EQ(w.Apply(), 1);
    ASSERT_EQ(w.GetEnsWt().size(), 1u);
    const auto a = [&](int r, int c) { return static_cast<double>(v[r * 4 + c]); };
    const double h2 = 0.70711 * 0.70711;
    for (int k = 0; k < 2; ++k)
        for (int l = 0; l < 2; ++l) {
            const double p = a(2 * k, 2 * l), q = a(2 * k, 2 * l + 1), r = a(2 * k + 1, 2 * l),
                         s = a(2 * k + 1, 2 * l + 1);
            const double expected[4] = {h2 * (p + q + r + s), h2 * (p + q - r - s), h2 * (p - q + r - s),
                                        h2 * (p - q - r + s)};
            for (int b = 0; b < 4; ++b)
                EXPECT_NEAR(w.GetEnsWt()[0][b].Get(k, l), expected[b], 1e-4) << b << " " << k << " " << l;
        }
    // The six-tap pair: details of a constant nearly 0.
    auto flat = MakeImage(16, 16, std::vector<int>(256, 100));
    IPG_WAVELET d(flat.get());
    d.SetTools(1803);
    d.SetNameWavelet(1);
    ASSERT_EQ(d.Apply(), 1);
    for (int b = 1; b < 4; ++b)
        for (int i = 0; i < 64; ++i) EXPECT_NEAR(d.GetEnsWt()[0][b].GetFDataAddress()[i], 0.0, 0.05);
    // Filters without a high-pass, or none at all: refused, no levels.
    for (int name : {2, 4, 7, -1}) {
        d.SetNameWavelet(name);
        EXPECT_EQ(d.Apply(), 0) << name;
        EXPECT_TRUE(d.GetEnsWt().empty());
    }
    EXPECT_EQ(IPG_WAVELET::ChoiceWaveletDown(2).GetNbCols(), 8);
    EXPECT_FALSE(IPG_WAVELET::ChoiceWaveletHigh(3).IsAllocated());
}

TEST(WaveletFrame, ScalesBandsAndWrap) {
    auto flat = MakeImage(8, 8, std::vector<int>(64, 12));
    IPG_WAVELET w(flat.get());
    w.SetTools(1804);
    ASSERT_EQ(w.Apply(), 1);
    EXPECT_EQ(w.GetEnsWf().size(), 8u);
    EXPECT_EQ(w.GetScale(), 2);
    for (const MTH_MATRIX& band : w.GetEnsWf()) {
        ASSERT_EQ(band.GetNbRows(), 8);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(band.GetFDataAddress()[i], 0.0f);
    }
    ASSERT_EQ(w.Apply(), 1);
    EXPECT_EQ(w.GetEnsWf().size(), 4u);
    EXPECT_EQ(w.GetScale(), 3);

    // One row of 8 at scale 1: Haar pairs each sample with the one two places on, wrapping; the
    // column pass on a single row multiplies by 2 x 0.70711. Mean 1 removed first.
    auto line = MakeImage(8, 1, {0, 8, 0, 0, 0, 0, 0, 0});
    IPG_WAVELET f(line.get());
    f.SetTools(1804);
    f.SetScale(1);
    ASSERT_EQ(f.Apply(), 1);
    ASSERT_EQ(f.GetEnsWf().size(), 4u);
    const std::vector<double> expected = {-2, 6, -2, -2, -2, -2, -2, 6};
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(f.GetEnsWf()[0].Get(0, i), expected[i], 1e-4) << i;

    // Six taps dilated by 4 on a 4 x 4 image reach far past the line: wrapped, finite.
    auto small = MakeImage(4, 4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    IPG_WAVELET s(small.get());
    s.SetTools(1804);
    s.SetNameWavelet(4);
    s.SetScale(2);
    s.SetNbScale(4);
    ASSERT_EQ(s.Apply(), 1);
    EXPECT_EQ(s.GetEnsWf().size(), 8u);
    for (const MTH_MATRIX& band : s.GetEnsWf())
        for (int i = 0; i < 16; ++i) EXPECT_TRUE(std::isfinite(band.GetFDataAddress()[i]));

    s.SetNameWavelet(5);
    EXPECT_EQ(s.Apply(), 0);
    EXPECT_TRUE(s.GetEnsWf().empty());
    StdRecordingDialogHandler handler;
    IPG_WAVELET none(nullptr);
    none.SetTools(1804);
    EXPECT_EQ(none.Apply(), 0);
    ASSERT_EQ(handler.messages.size(), 1u);
    EXPECT_EQ(handler.messages[0].text, "Pas d'image d'entrée!");
}

double Rmse(const std::vector<int>& a, const std::vector<int>& b) {
    double s = 0.0;
    for (size_t i = 0; i < a.size(); ++i) s += (a[i] - b[i]) * static_cast<double>(a[i] - b[i]);
    return std::sqrt(s / a.size());
}

TEST(WaveletDenoising, PhantomAndRefusals) {
    constexpr int N = 64;
    std::vector<int> clean(N * N), noisy(N * N);
    std::mt19937 gen(5);
    std::normal_distribution<double> noise(0.0, 20.0);
    for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) {
            const double r = std::hypot(x - 32.0, y - 32.0);
            clean[y * N + x] = r < 12 ? 400 : (r < 24 ? 250 : 100);
            // Magnitude of a complex signal with noise on both parts, as a magnitude image has.
            noisy[y * N + x] =
                static_cast<int>(std::lround(std::hypot(clean[y * N + x] + noise(gen), noise(gen))));
        }
    auto in = MakeImage(N, N, noisy);
    auto out = MakeImage(N, N, {});
    out->Data->SetMin(int32_t{-7});
    IPG_WAVELET w(in.get());
    w.SetImaOut(out.get());
    w.SetTools(1805);
    ASSERT_EQ(w.Apply(), 1);
    const double before = Rmse(noisy, clean), after = Rmse(Values(*out), clean);
    EXPECT_LT(after, 0.8 * before) << before << " -> " << after;
    EXPECT_EQ(out->Data->GetMin(), -7);  // the range is left alone

    // Magnitudes above 46340 square beyond 32 bits: the same result as the image scaled down
    // (the normalisation takes the scale out), up to rounding.
    std::vector<int> scaled(noisy);
    for (int& v : scaled) v *= 200;
    auto high = MakeImage(N, N, scaled);
    auto highOut = MakeImage(N, N, {});
    IPG_WAVELET h(high.get());
    h.SetImaOut(highOut.get());
    h.SetTools(1805);
    ASSERT_EQ(h.Apply(), 1);
    int far = 0;
    for (int i = 0; i < N * N; ++i)
        if (std::abs(Values(*highOut)[i] - 200 * Values(*out)[i]) > 200) ++far;
    EXPECT_EQ(far, 0);

    StdRecordingDialogHandler handler;
    auto zero = MakeImage(N, N, {});
    auto wrong = MakeImage(N, N / 2, std::vector<int>(N * N / 2, 3));
    auto target = MakeImage(N, N, std::vector<int>(N * N, 3));
    const struct {
        DCM_STRUCT* in;
        DCM_STRUCT* out;
        const char* message;
    } cases[] = {
        {nullptr, target.get(), "Pas d'image en entrée!"},
        {in.get(), nullptr, "Pas d'image de sortie!"},
        {in.get(), wrong.get(), "Taille de l'image de sortie invalide"},
        {zero.get(), target.get(), nullptr},
    };
    for (const auto& k : cases) {
        handler.messages.clear();
        IPG_WAVELET r(k.in);
        r.SetImaOut(k.out);
        r.SetTools(1805);
        EXPECT_EQ(r.Apply(), 0);
        ASSERT_EQ(handler.messages.size(), 1u);
        if (k.message) {
            EXPECT_EQ(handler.messages[0].text, k.message);
        }
    }
    EXPECT_EQ(Values(*target), std::vector<int>(N * N, 3));
    EXPECT_EQ(Values(*wrong), std::vector<int>(N * N / 2, 3));
}

TEST(WaveletDenoising, RedundantTransformForwardsAndInverts) {
    constexpr int R = 16, C = 16;
    std::vector<int> v(R * C);
    for (int i = 0; i < R * C; ++i) v[i] = (i * 29) % 53;
    auto image = MakeImage(C, R, v);
    IPG_WAVELET w(image.get());
    std::vector<double> in(v.begin(), v.end()), a(R * C), d1(R * C), d2(R * C), d3(R * C), out(R * C);
    ASSERT_TRUE(IPG_WAVELET::RedundantWaveletTransform(in.data(), a.data(), d1.data(), d2.data(), d3.data(),
                                                       0, R, C));
    std::vector<double> approximation(R * C);
    ASSERT_TRUE(w.ComputeApproximation(approximation.data(), 0, R, C));
    EXPECT_EQ(approximation, a);
    ASSERT_TRUE(w.RedundantInverseWaveletTransform(out.data(), a.data(), d1.data(), d2.data(), d3.data(), 0));
    // Exact away from the first 3 and last 2 rows and columns.
    for (int r = 3; r < R - 2; ++r)
        for (int c = 3; c < C - 2; ++c) EXPECT_NEAR(out[r * C + c], in[r * C + c], 1e-9);
    // The significance mask compares the product as it stands: 0.9 passes 0.5.
    MTH_MATRIX product(1, 2, MTH_TYPE_DOUBLE), mask(1, 2, MTH_TYPE_DOUBLE);
    product.Set(0, 0, 0.9);
    product.Set(0, 1, -0.4);
    ASSERT_TRUE(IPG_WAVELET::InitMask(product, mask, 1, 2, 0.5));
    EXPECT_EQ(mask.Get(0, 0), 1.0);
    EXPECT_EQ(mask.Get(0, 1), 0.0);
    // Scale 2 reaches 8 samples on each side: too far for 4 samples.
    EXPECT_FALSE(IPG_WAVELET::RedundantWaveletTransform(in.data(), a.data(), d1.data(), d2.data(), d3.data(),
                                                        2, 4, 4));
}

}  // namespace
