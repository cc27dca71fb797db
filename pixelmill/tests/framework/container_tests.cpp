// The processing container: held copies, own images, results handed out as new copies.
#include <Pixelmill/ipg_arithmetic1.h>
#include <Pixelmill/ipg_change_dynamic.h>
#include <Pixelmill/ipg_container.h>
#include <Pixelmill/ipg_convert_binary_to_object.h>
#include <Pixelmill/ipg_generic_processing.h>
#include <Pixelmill/ipg_statistic1.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include "test_image.h"

namespace {

TEST(Container, EmptyAndRefused) {
    IPG_CONTAINER c;
    EXPECT_EQ(c.GetIpgClassType(), 20000);
    EXPECT_FALSE(c.Apply());
    EXPECT_EQ(c.GetResult(), nullptr);
    EXPECT_EQ(c.GetIPGClassAddress(), nullptr);

    auto in = MakeImage(4, 4, {1, 2, 3});
    IPG_GENERIC_PROCESSING g(in.get());
    EXPECT_FALSE(c.SetIpgContainer(nullptr, 20002));
    EXPECT_EQ(c.GetIpgClassType(), 20000);
    for (const int number : {20000, 20012, 20015, 19999}) {
        EXPECT_FALSE(c.SetIpgContainer(&g, number)) << number;
        EXPECT_EQ(c.GetIPGClassAddress(), nullptr);
        EXPECT_EQ(c.GetIpgClassType(), number);
        EXPECT_FALSE(c.Apply());
    }
}

TEST(Container, HeldCopiesKeepWhatTheirCopyConstructorsCopy) {
    StdRecordingDialogHandler rec;
    auto in = MakeImage(3, 1, {10, 20, 30});
    auto out = MakeOutput(3, 1);

    // IPG_GENERIC_PROCESSING's copy constructor drops the code: the held object has code 0 and
    // does not run. A second input is stored but not taken.
    IPG_GENERIC_PROCESSING g(in.get());
    g.SetImaOut(out.get());
    g.SetTools(401);
    IPG_CONTAINER c;
    ASSERT_TRUE(c.SetIpgContainer(&g, 20002));
    ASSERT_NE(c.GetIPGClassAddress(), &g);
    EXPECT_EQ(static_cast<IPG_GENERIC_PROCESSING*>(c.GetIPGClassAddress())->GetTools(), 0);
    EXPECT_FALSE(c.Apply());
    // Configured through the held object's address, it runs its 401 into the container's result.
    auto* held = static_cast<IPG_GENERIC_PROCESSING*>(c.GetIPGClassAddress());
    held->SetTools(401);
    held->SetSeuilMin(15);
    held->SetSeuilMax(25);
    held->SetBinaryType(1);
    EXPECT_TRUE(c.Apply());
    EXPECT_EQ(Values(*c.GetResult()), (std::vector<int>{0, kMarker, 0}));
    EXPECT_EQ(Values(*out), (std::vector<int>{0, 0, 0}));
    EXPECT_FALSE(c.SetSecondImageIn(in.get()));
    EXPECT_EQ(c.GetSecondImageIn(), in.get());
    EXPECT_TRUE(c.SetImageIn(in.get()));

    // IPG_CHANGE_DYNAMIC copies its code (300, a band cut): it runs, into the container's result.
    IPG_CHANGE_DYNAMIC d(in.get(), out.get());
    d.SetTools(300);
    d.SetLimitInf(15);
    d.SetLimitSup(25);
    ASSERT_TRUE(c.SetIpgContainer(&d, 20014));
    EXPECT_TRUE(c.Apply());
    EXPECT_EQ(Values(*c.GetResult()), (std::vector<int>{0, 20, 0}));
    EXPECT_EQ(Values(*out), (std::vector<int>{0, 0, 0}));  // the caller's output is never written

    // 20005: the result gets precision 10000 before the (reset, so failing) arithmetic runs; the
    // result handed out is a copy, and deleting it leaves the container's intact.
    IPG_ARITHMETIC1 a(in.get());
    a.SetImaOut(out.get());
    ASSERT_TRUE(c.SetIpgContainer(&a, 20005));
    EXPECT_FALSE(c.Apply());
    auto first = c.GetResult();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Data->GetPrecision(), 10000);
    first->Data->SetValue(0, 0, 99);
    first.reset();
    EXPECT_EQ(c.GetResult()->Data->GetValue(0, 0), 0);

    // 20003: the statistics' Result becomes the numerical result.
    IPG_STATISTIC1 s(in.get());
    s.SetTools(6);
    ASSERT_TRUE(c.SetIpgContainer(&s, 20003));
    ASSERT_TRUE(c.Apply());
    const auto* statistics = static_cast<IPG_STATISTIC1*>(c.GetIPGClassAddress());
    EXPECT_FLOAT_EQ(c.GetNumericalResult(), static_cast<float>(statistics->GetResult()));
}

TEST(Container, ContoursLandOnACopyOfTheSecondInput) {
    std::vector<int> binary(16 * 16, 0);
    for (int y = 4; y < 12; ++y)
        for (int x = 4; x < 12; ++x) binary[y * 16 + x] = kMarker;
    auto in = MakeImage(16, 16, binary);
    auto second = MakeImage(16, 16, std::vector<int>(256, 5));
    IPG_CONVERT_BINARY_TO_OBJECT convert(in.get(), second.get());
    IPG_CONTAINER c;
    ASSERT_TRUE(c.SetIpgContainer(&convert, 20013));
    EXPECT_TRUE(c.SetImageIn(in.get()));
    EXPECT_TRUE(c.SetSecondImageIn(second.get()));
    EXPECT_TRUE(c.Apply());
    auto result = c.GetResult();
    ASSERT_NE(result, nullptr);
    ASSERT_TRUE(result->Objects);
    EXPECT_GE(result->Objects->GetCount(), 1);
    EXPECT_TRUE(!second->Objects || second->Objects->GetCount() == 0);
}

TEST(Container, CopiesOutliveTheirSources) {
    StdRecordingDialogHandler rec;
    std::unique_ptr<DCM_STRUCT> result;
    std::unique_ptr<IPG_CONTAINER> copy;
    auto in = MakeImage(3, 1, {10, 20, 30});
    {
        auto out = MakeOutput(3, 1);
        auto mask = MakeImage(3, 1, {kMarker, 0, kMarker});
        IPG_CHANGE_DYNAMIC d(in.get(), out.get());
        d.SetTools(303);
        d.SetRoi(mask.get());
        auto c = std::make_unique<IPG_CONTAINER>();
        ASSERT_TRUE(c->SetIpgContainer(&d, 20014));
        ASSERT_NE(c->GetBinaryRoi(), mask.get());
        ASSERT_TRUE(c->Apply());
        result = c->GetResult();
        copy = std::make_unique<IPG_CONTAINER>(c.get());
        // Nothing handed out or kept refers to the images or the container that go now.
        EXPECT_EQ(result->GetParent(), nullptr);
        EXPECT_EQ(copy->GetBinaryRoi()->GetParent(), nullptr);
    }
    EXPECT_EQ(Values(*result), (std::vector<int>{10, 0, 30}));
    EXPECT_EQ(copy->GetIpgClassType(), 20014);
    EXPECT_EQ(copy->GetInImageAddress(), in.get());
    EXPECT_TRUE(copy->Apply());
    EXPECT_EQ(Values(*copy->GetResult()), (std::vector<int>{10, 0, 30}));
    copy.reset();
    EXPECT_EQ(result->Data->GetValue(2, 0), 30);
}

}  // namespace
