/*
 * Checks gamma, incomplete beta, incomplete gamma and error functions against closed forms, the
 * C++ standard library and precomputed reference numbers. Apart from the plain gamma test, each
 * test creates its own StdRecordingDialogHandler before the first call, and the messages raised by
 * the functions are then read from that recorder. An empty list shows that valid input stayed
 * silent, while the error cases compare the message text as well as the returned value. No
 * recorder is shared, so the tests can run in any order.
 */
#include <Maths/mth_sort.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <cmath>

TEST(MthSpecial, GammaAndItsLogarithm) {
    EXPECT_NEAR(Mth_LogarithmGamma(1.0), 0.0, 1e-10);
    EXPECT_NEAR(Mth_LogarithmGamma(2.0), 0.0, 1e-10);
    // Gamma(5) is 4! = 24, and the tolerance is scaled by 24 to make it relative.
    EXPECT_NEAR(Mth_Gamma(5.0), 24.0, 24.0 * 1e-10);
    EXPECT_NEAR(Mth_Gamma(0.5), std::sqrt(M_PI), 1e-9);
    // The tolerance is absolute: at x = 120 the logarithm is about 453, so 1e-9 asks for a
    // relative precision near 2e-12.
    for (double x : {0.1, 0.7, 3.3, 10.5, 120.0})
        EXPECT_NEAR(Mth_LogarithmGamma(x), std::lgamma(x), 1e-9) << x;
}

TEST(MthSpecial, IncompleteBetaAgainstReferenceValues) {
    StdRecordingDialogHandler recorder;
    // Closed forms: I_x(1, b) = 1 - (1 - x)^b, I_x(a, 1) = x^a, I_x(2, 3) = 6x^2 - 8x^3 + 3x^4,
    // I_x(1/2, 1/2) = (2 / pi) asin(sqrt(x)).
    struct Case {
        double a, b, x, expected;
    };
    // Row {2, 3, 0.4} expects 0.96 - 0.512 + 0.0768 = 0.5248. Row {5, 5, 0.5} follows from
    // symmetry, and {30, 20, 0.55} is the chance of at least 30 successes in 49 trials.
    const Case cases[] = {
        {1, 3, 0.2, 1 - std::pow(0.8, 3)},
        {4, 1, 0.7, std::pow(0.7, 4)},
        {2, 3, 0.4, 6 * 0.16 - 8 * 0.064 + 3 * 0.0256},
        {2, 3, 0.9, 6 * 0.81 - 8 * 0.729 + 3 * 0.6561},
        {0.5, 0.5, 0.3, 2 / M_PI * std::asin(std::sqrt(0.3))},
        {5, 5, 0.5, 0.5},
        {30, 20, 0.55, 0.23288860678656925},  // binomial tail: larger arguments
    };
    for (const Case& c : cases)
        EXPECT_NEAR(Mth_IncompleteBeta(c.a, c.b, c.x), c.expected, 2e-6) << c.a << " " << c.b << " " << c.x;
    EXPECT_EQ(Mth_IncompleteBeta(2, 3, 0.0), 0.0);
    EXPECT_EQ(Mth_IncompleteBeta(2, 3, 1.0), 1.0);
    EXPECT_TRUE(recorder.messages.empty());

    // The value returned for x outside [0, 1] is 0, the same as the valid result at x = 0, so only
    // the message tells the two apart.
    EXPECT_EQ(Mth_IncompleteBeta(2, 3, 1.5), 0.0);
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].text, "x non adapté dans Mth_IncompleteBeta");
    EXPECT_EQ(recorder.messages[0].caption, "Quorvel");
    EXPECT_EQ(recorder.messages[0].kind, mtInformation);
}

// Large parameters: the expansions take O(sqrt(a)) terms, more than the classical 100. References:
// I_1/2(a, a) = 1/2; I_1/2(k, n - k + 1) = P(Binomial(n, 1/2) >= k) and, for integer a,
// P(a, x) = P(Poisson(x) >= a), both summed exactly (Python integers and 60-digit decimals).
TEST(MthSpecial, LargeParametersConverge) {
    StdRecordingDialogHandler recorder;
    struct BetaCase {
        double a, b, x, expected;
    };
    // With n = 100000 and k = 50100 the second parameter is n - k + 1 = 49901, which is the second
    // row.
    const BetaCase betas[] = {
        {5e4, 5e4, 0.5, 0.5},
        {50100, 49901, 0.5, 0.26457864704009657},
        {49800, 50201, 0.5, 0.89761423445718603},
    };
    for (const BetaCase& c : betas)
        EXPECT_NEAR(Mth_IncompleteBeta(c.a, c.b, c.x), c.expected, 1e-6) << c.a << " " << c.b;
    struct GammaCase {
        float a, x;
        double expected;
    };
    // For a = 10000 the spread is sqrt(a) = 100, so x = 10100 and x = 9900 lie about one standard
    // deviation either side of the middle.
    const GammaCase gammas[] = {
        {1e4f, 1e4f, 0.50132980833995520},
        {1e4f, 10100.0f, 0.84134875044717962},
        {1e4f, 9900.0f, 0.15865119219356466},
        {1000.0f, 999.0f, 0.49158642606785600},
    };
    for (const GammaCase& c : gammas)
        EXPECT_NEAR(Mth_IncompleteGammaP(c.a, c.x), c.expected, 2e-6) << c.a << " " << c.x;
    EXPECT_TRUE(recorder.messages.empty());
}

// An expansion that does not converge gives no number at all, so no caller can mistake it for a
// value (a parameter that is not a number never converges).
TEST(MthSpecial, NonConvergenceGivesNotANumberWithItsMessage) {
    StdRecordingDialogHandler recorder;
    const double nan = std::nan("");
    EXPECT_TRUE(std::isnan(Mth_UsedByIncompleteBeta(nan, 2.0, 0.5)));
    EXPECT_TRUE(recorder.HasMessage("Problème dans Mth_UsedByIncompleteBeta"));
    EXPECT_TRUE(std::isnan(Mth_IncompleteBeta(2.0, nan, 0.5)));

    // Without clearing, a message from the beta calls would still be in the list during the series
    // checks.
    recorder.Clear();
    float result = 0, gln = 0;
    Mth_IncompleteGammaSeries(&result, std::nanf(""), 1.0f, &gln);
    EXPECT_TRUE(std::isnan(result));
    EXPECT_TRUE(recorder.HasMessage(" a est très grand, ITMAX est très petit dans la routine"));

    recorder.Clear();
    Mth_IncompleteGammaFraction(&result, std::nanf(""), 5.0f, &gln);
    EXPECT_TRUE(std::isnan(result));
    EXPECT_TRUE(recorder.HasMessage("a est très grand!!!, ITMAX doit être très petit dans la routine GCF"));
    EXPECT_TRUE(std::isnan(Mth_IncompleteGammaP(std::nanf(""), 5.0f)));
}

TEST(MthSpecial, ErrorFunctions) {
    StdRecordingDialogHandler recorder;
    EXPECT_NEAR(Mth_ComplementaryErrorFunction(0.0), 1.0, 1.2e-7);
    for (double x : {0.1, 0.5, 1.0, 2.0, 3.5}) {
        // The tolerance is relative because erfc(3.5) is only about 7.4e-7, and a fixed 1.2e-7
        // would hide an error of a sixth of it.
        EXPECT_NEAR(Mth_ComplementaryErrorFunction(x), std::erfc(x), 1.2e-7 * std::erfc(x)) << x;
        EXPECT_NEAR(Mth_ComplementaryErrorFunction(-x), 2.0 - Mth_ComplementaryErrorFunction(x), 1e-15);
    }
    EXPECT_EQ(Mth_ErrorFunction(0.0f), 0.0f);
    EXPECT_NEAR(Mth_ErrorFunction(1.0f), 0.8427008f, 1e-6);
    EXPECT_NEAR(Mth_ErrorFunction(-1.0f), -0.8427008f, 1e-6);
    EXPECT_NEAR(Mth_ErrorFunction(2.0f), 0.9953223f, 1e-6);  // continued-fraction branch
    for (float x : {0.3f, 0.9f, 1.3f, 3.0f}) EXPECT_NEAR(Mth_ErrorFunction(x), std::erf(x), 1e-6) << x;
    EXPECT_TRUE(recorder.messages.empty());
}

TEST(MthSpecial, IncompleteGamma) {
    StdRecordingDialogHandler recorder;
    // P(1, x) = 1 - e^-x; P(3, x) = 1 - e^-x (1 + x + x^2 / 2).
    for (float x : {0.5f, 2.0f, 6.0f}) {
        EXPECT_NEAR(Mth_IncompleteGammaP(1.0f, x), 1.0 - std::exp(-x), 2e-6) << x;
        EXPECT_NEAR(Mth_IncompleteGammaP(3.0f, x), 1.0 - std::exp(-x) * (1 + x + x * x / 2), 2e-6) << x;
    }
    float result = -1, gln = -1;
    // Both outputs start at -1 so an unwritten one fails. Q(2, 5) is e^-5 (1 + 5), about 0.0404,
    // and gln is ln Gamma(2) = 0.
    Mth_IncompleteGammaFraction(&result, 2.0f, 5.0f, &gln);
    EXPECT_NEAR(result, std::exp(-5.0) * 6.0, 1e-6);  // Q(2, 5)
    EXPECT_NEAR(gln, 0.0f, 1e-6);
    EXPECT_TRUE(recorder.messages.empty());

    // One call with a negative x must return 0 and leave both texts below in the recorder.
    EXPECT_EQ(Mth_IncompleteGammaP(2.0f, -1.0f), 0.0f);
    EXPECT_TRUE(recorder.HasMessage("Arguments Invalides dans la routine"));
    EXPECT_TRUE(recorder.HasMessage("X est inférieur à 0 dans la routine GSER"));
}
