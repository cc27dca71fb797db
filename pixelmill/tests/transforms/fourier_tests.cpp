// Fourier transforms of one image and Fourier operations on two images.
#include <Pixelmill/ipg_fft_one_input.h>
#include <Pixelmill/ipg_fft_two_inputs.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <random>

#include "framework/test_image.h"

#ifdef KESTRANO_HAVE_OPENCV
#include <opencv2/core.hpp>
#endif

namespace {

std::vector<int> Random16(unsigned int n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> dist(0, 65535);
    std::vector<int> v(n);
    for (int& x : v) x = dist(gen);
    return v;
}

bool RunOne(DCM_STRUCT* in, DCM_STRUCT* out, int code, int threshold = 0) {
    IPG_FFT_ONE_INPUT op(in, out);
    op.SetTools(code);
    op.SetThreshold(threshold);
    return op.Apply();
}

TEST(FourierOneImage, ConstantImageHasOnlyItsCentre) {
    auto in = MakeImage(4, 4, std::vector<int>(16, 1));
    auto out = MakeOutput(4, 4);
    ASSERT_TRUE(RunOne(in.get(), out.get(), 1210));
    EXPECT_EQ(out->Data->GetPrecision(), 10);
    std::vector<int> expected(16, 0);
    expected[2 * 4 + 2] = 160;
    EXPECT_EQ(Values(*out), expected);
    ASSERT_TRUE(RunOne(in.get(), out.get(), 1211));
    EXPECT_EQ(Values(*out), std::vector<int>(16, 0));

    // Beyond the 32-bit range the stored value saturates (16 x 2^27 x 10).
    auto big = MakeImage(4, 4, std::vector<int>(16, 1 << 27));
    for (int code : {1210, 1216}) {
        ASSERT_TRUE(RunOne(big.get(), out.get(), code));
        EXPECT_EQ(out->Data->GetValue(2, 2), INT_MAX) << code;
        EXPECT_EQ(out->Data->GetValue(0, 0), 0) << code;
    }
}

#ifdef KESTRANO_HAVE_OPENCV
TEST(FourierOneImage, ComponentsMatchOpenCv) {
    constexpr int N = 64, M = 32;  // columns, rows
    const std::vector<int> v = Random16(N * M, 7);
    auto in = MakeImage(N, M, v, 1, 16);
    cv::Mat image(M, N, CV_64F), spectrum, planes[2], magnitude, phase;
    for (int i = 0; i < N * M; ++i) image.at<double>(i / N, i % N) = v[i];
    cv::dft(image, spectrum, cv::DFT_COMPLEX_OUTPUT);
    cv::split(spectrum, planes);
    cv::magnitude(planes[0], planes[1], magnitude);
    cv::phase(planes[0], planes[1], phase);

    auto out = MakeOutput(N, M);
    const struct {
        int code;
        short precision;
        const cv::Mat* peer;
        double scale;  // peer value x scale = expected real value
        bool angle;
    } cases[] = {
        {1210, 10, &planes[0], 1.0, false}, {1211, 10, &planes[1], 1.0, false},
        {1216, 10, &magnitude, 1.0, false}, {1212, 100, &phase, 180.0 / kPi, true},
        {1213, 100, &phase, 1.0, true},
    };
    for (const auto& k : cases) {
        ASSERT_TRUE(RunOne(in.get(), out.get(), k.code)) << k.code;
        ASSERT_EQ(out->Data->GetPrecision(), k.precision);
        const double turn = 2.0 * kPi * k.scale;
        int mismatches = 0;
        for (int y = 0; y < M; ++y)
            for (int x = 0; x < N; ++x) {
                // The centred output at (x, y) holds the frequency ((x + N/2) mod N, (y + M/2) mod M).
                const double peer = k.peer->at<double>((y + M / 2) % M, (x + N / 2) % N) * k.scale;
                const double ours = out->Data->GetValueReal(x, y);
                double diff = ours - peer;
                if (k.angle) {
                    diff = std::remainder(diff, turn);
                    // The principal angle lies in (-half turn, half turn].
                    if (ours <= -turn / 2 || ours > turn / 2 + 0.01) ++mismatches;
                }
                // One stored unit of truncation, the rounding of two different FFTs, and for angles
                // cv::phase's own accuracy (about 0.3 degrees).
                const double peerError = k.angle ? 0.3 * (kPi / 180.0) * k.scale : 1e-9 * std::fabs(peer);
                if (std::fabs(diff) > 1.0 / k.precision + peerError) ++mismatches;
            }
        EXPECT_EQ(mismatches, 0) << k.code;
    }
}
#endif

TEST(FourierOneImage, FiltersOnTheUncentredSpectrum) {
    constexpr int N = 16, M = 8;
    std::vector<int> v(N * M);
    for (int i = 0; i < N * M; ++i) v[i] = (i * 37) % 101 - 20;
    auto in = MakeImage(N, M, v);
    auto out = MakeOutput(N, M);
    const auto near = [](const std::vector<int>& a, const std::vector<int>& b) {
        for (size_t i = 0; i < a.size(); ++i)
            if (std::abs(a[i] - b[i]) > 1) return false;  // 99.9999 stored as 99
        return true;
    };
    // Threshold 0 removes nothing.
    for (int code : {1202, 1203}) {
        ASSERT_TRUE(RunOne(in.get(), out.get(), code, 0));
        EXPECT_TRUE(near(Values(*out), v)) << code;
    }
    // The low-pass band of min(N, M)/2 on the rows' axis leaves only column frequencies outside
    // N/2 - 4 .. N/2 + 3 and row frequencies outside 0 .. 7: nothing at all.
    ASSERT_TRUE(RunOne(in.get(), out.get(), 1202, M / 2));
    EXPECT_EQ(Values(*out), std::vector<int>(N * M, 0));
    // High pass 1 removes the mean: a constant gives 0.
    auto constant = MakeImage(N, M, std::vector<int>(N * M, 37));
    ASSERT_TRUE(RunOne(constant.get(), out.get(), 1203, 1));
    EXPECT_EQ(Values(*out), std::vector<int>(N * M, 0));
    // Low pass 1 on a pure Nyquist-column pattern (+-a along x) removes it.
    std::vector<int> stripes(N * M);
    for (int i = 0; i < N * M; ++i) stripes[i] = (i % 2) ? 50 : -50;
    auto striped = MakeImage(N, M, stripes);
    ASSERT_TRUE(RunOne(striped.get(), out.get(), 1202, 1));
    EXPECT_TRUE(near(Values(*out), std::vector<int>(N * M, 0)));
    // The output's precision scales what is stored and stays.
    out->Data->SetPrecision(10);
    ASSERT_TRUE(RunOne(constant.get(), out.get(), 1202, 0));
    EXPECT_EQ(out->Data->GetPrecision(), 10);
    EXPECT_NEAR(out->Data->GetValue(3, 3), 370, 1);
}

TEST(FourierOneImage, RefusalsLeaveTheOutputUntouched) {
    const std::vector<int> sentinel(100 * 100, 5);
    auto ok = MakeImage(8, 8, Random16(64, 3));
    auto odd = MakeImage(100, 100, Random16(10000, 3));
    auto two = MakeImage(2, 8, Random16(16, 3));
    const struct {
        const char* what;
        DCM_STRUCT* in;
        unsigned int outCols, outRows;
        int code, threshold;
        bool nullOutput;
    } cases[] = {
        {"unknown code 1205", ok.get(), 8, 8, 1205, 0, false},
        {"100 x 100", odd.get(), 100, 100, 1210, 0, false},
        {"2 columns", two.get(), 2, 8, 1216, 0, false},
        {"output of another size", ok.get(), 16, 8, 1212, 0, false},
        {"no input", nullptr, 8, 8, 1211, 0, false},
        {"no output", ok.get(), 8, 8, 1213, 0, true},
        {"low pass beyond half the size", ok.get(), 8, 8, 1202, 5, false},
        {"high pass beyond the size", ok.get(), 8, 8, 1203, 9, false},
        {"negative threshold", ok.get(), 8, 8, 1203, -1, false},
    };
    for (const auto& k : cases) {
        auto out = MakeImage(k.outCols, k.outRows, sentinel);
        EXPECT_FALSE(RunOne(k.in, k.nullOutput ? nullptr : out.get(), k.code, k.threshold)) << k.what;
        EXPECT_EQ(Values(*out), std::vector<int>(k.outCols * k.outRows, 5)) << k.what;
        EXPECT_EQ(out->Data->GetPrecision(), 1) << k.what;
    }
    IPG_FFT_ONE_INPUT source(ok.get(), nullptr);
    source.SetThreshold(5);
    const IPG_FFT_ONE_INPUT copy(source);
    EXPECT_EQ(copy.GetThreshold(), 5);
    EXPECT_EQ(copy.GetTools(), 0);
}

bool RunTwo(DCM_STRUCT* a, DCM_STRUCT* b, DCM_STRUCT* out, int code) {
    IPG_FFT_TWO_INPUTS op(a, b, out);
    op.SetTools(code);
    return op.Apply();
}

TEST(FourierTwoImages, DifferencesOfSpectra) {
    constexpr int N = 8, M = 4;
    const std::vector<int> v = Random16(N * M, 21);
    std::vector<int> shifted(N * M), doubled(N * M);
    for (int y = 0; y < M; ++y)
        for (int x = 0; x < N; ++x) {
            shifted[y * N + (x + 1) % N] = v[y * N + x];
            doubled[y * N + x] = 2 * v[y * N + x];
        }
    auto a = MakeImage(N, M, v), b = MakeImage(N, M, shifted), c = MakeImage(N, M, doubled);
    auto out = MakeOutput(N, M);

    for (int code : {1300, 1303}) {
        ASSERT_TRUE(RunTwo(a.get(), a.get(), out.get(), code));
        EXPECT_EQ(Values(*out), std::vector<int>(N * M, 0)) << code;
    }
    // A one-column shift turns the spectrum by 2 pi u / N: the phase difference, in every quadrant.
    ASSERT_TRUE(RunTwo(a.get(), b.get(), out.get(), 1300));
    EXPECT_EQ(out->Data->GetPrecision(), 100);
    for (int y = 0; y < M; ++y)
        for (int x = 0; x < N; ++x) {
            const int u = (x + N / 2) % N;
            const double expected = 360.0 * u / N;
            EXPECT_NEAR(std::remainder(out->Data->GetValueReal(x, y) - expected, 360.0), 0.0, 0.011)
                << x << ", " << y;
        }
    // |F| - |2F| = -|F|: the negated modulus.
    auto modulus = MakeOutput(N, M);
    ASSERT_TRUE(RunOne(a.get(), modulus.get(), 1216));
    ASSERT_TRUE(RunTwo(a.get(), c.get(), out.get(), 1303));
    EXPECT_EQ(out->Data->GetPrecision(), 10);
    for (size_t i = 0; i < N * M; ++i) EXPECT_NEAR(Values(*out)[i], -Values(*modulus)[i], 1) << i;
}

TEST(FourierTwoImages, InverseFromTwoImages) {
    constexpr int N = 4, M = 8;
    // N x M at the zero frequency, read as real values through each image's precision.
    std::vector<int> delta(N * M, 0);
    delta[0] = N * M * 10;
    auto peak = MakeImage(N, M, delta, 10);
    auto zeros = MakeImage(N, M, {});
    for (int code : {1301, 1302}) {
        auto out = MakeOutput(N, M);
        ASSERT_TRUE(RunTwo(code == 1301 ? peak.get() : zeros.get(), code == 1301 ? zeros.get() : peak.get(),
                           out.get(), code));
        EXPECT_EQ(Values(*out), std::vector<int>(N * M, 1)) << code;
    }
    // A phase of pi at the zero frequency: -1 everywhere.
    std::vector<int> pi(N * M, 0);
    pi[0] = static_cast<int>(kPi * 10000);
    auto phase = MakeImage(N, M, pi, 10000);
    auto out = MakeOutput(N, M);
    out->Data->SetPrecision(100);
    ASSERT_TRUE(RunTwo(phase.get(), peak.get(), out.get(), 1302));
    for (int value : Values(*out)) EXPECT_EQ(value, -99);  // -0.99999... x 100 truncated

    // Refusals: unknown code, second image or output of another size, a size not a power of two.
    auto wide = MakeImage(8, 8, {});
    auto sentinel = MakeImage(N, M, std::vector<int>(N * M, 3));
    EXPECT_FALSE(RunTwo(peak.get(), zeros.get(), sentinel.get(), 1304));
    EXPECT_FALSE(RunTwo(peak.get(), wide.get(), sentinel.get(), 1301));
    EXPECT_FALSE(RunTwo(peak.get(), wide.get(), sentinel.get(), 1300));
    EXPECT_FALSE(RunTwo(peak.get(), nullptr, sentinel.get(), 1303));
    EXPECT_FALSE(RunTwo(peak.get(), zeros.get(), wide.get(), 1302));
    auto three = MakeImage(3, 8, {}), threeOut = MakeImage(3, 8, std::vector<int>(24, 3));
    EXPECT_FALSE(RunTwo(three.get(), three.get(), threeOut.get(), 1301));
    EXPECT_EQ(Values(*sentinel), std::vector<int>(N * M, 3));
    EXPECT_EQ(Values(*threeOut), std::vector<int>(24, 3));
}

}  // namespace
