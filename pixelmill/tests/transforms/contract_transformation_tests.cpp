// What the 2D registration relies on: its cost function and its application of a registration run
// code 603 on the moving image in this sequence, frozen here.
#include <Pixelmill/ipg_transformation.h>
#include <gtest/gtest.h>

#include "framework/test_image.h"

namespace {

// Matching's sequence: the class on the moving image, an output of the input's size, code 603, the
// centre (columns / 2, rows / 2) in whole pixels, enX, enY and Angle from the first three
// registration parameters (the angle as the parameter holds it), Mode left at 301, Apply, the
// output used when it returns true.
TEST(TransformationContracts, MatchingRigidSequence) {
    constexpr unsigned int N = 33, M = 20;
    std::vector<int> values(N * M);
    for (unsigned int i = 0; i < values.size(); ++i) values[i] = static_cast<int>((i * 7919) % 3000) + 100;
    auto moving = MakeImage(N, M, values, 1, 12);
    struct Case {
        double tx, ty, angle;
    };
    for (const Case& c : {Case{0, 0, 0}, Case{1.6, -2.2, 0.004}, Case{-3, 0.5, -0.01}}) {
        DCM_STRUCT out(N, M, nullptr);
        out.GetHeaderAddress()->bitsStored = 12;
        out.GetHeaderAddress()->photometricInterpretation = 1;
        IPG_TRANSFORMATION t(moving.get());
        t.SetImaOut(&out);
        t.SetTools(603);
        t.SetCentre(N / 2, M / 2);
        t.SetenX(c.tx);
        t.SetenY(c.ty);
        t.SetAngle(c.angle);
        ASSERT_EQ(t.GetMode(), 301);
        ASSERT_TRUE(t.Apply());
        // Rescaled onto 0..2^12 after the move.
        EXPECT_EQ(out.Data->GetMin(), 0);
        EXPECT_EQ(out.Data->GetMax(), 4096);
        for (int v : Values(out)) {
            EXPECT_GE(v, 0);
            EXPECT_LE(v, 4096);
        }
        // The input is never written.
        EXPECT_EQ(Values(*moving), values);
    }
    // Parameters (0, 0, 0): the identity, rescaled.
    DCM_STRUCT out(N, M, nullptr);
    out.GetHeaderAddress()->bitsStored = 12;
    out.GetHeaderAddress()->photometricInterpretation = 1;
    IPG_TRANSFORMATION t(moving.get());
    t.SetImaOut(&out);
    t.SetTools(603);
    t.SetCentre(N / 2, M / 2);
    t.SetAngle(0.0);
    ASSERT_TRUE(t.Apply());
    const int lo = moving->Data->GetMin(), hi = moving->Data->GetMax();
    const std::vector<int> got = Values(out);
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], (values[i] - lo) * 4096.0 / (hi - lo), 0.5 + 1e-9) << i;
}

}  // namespace
