// The voxel store: the narrowing rule, voxel access, range, normalisations, copies and failed
// allocations.
#include <StdForms/std_recording_handler.h>
#include <Volume/vol_data.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "volume_test_util.h"

// Checks a store of 16-bit voxels that also carries a cached minimum and maximum and a precision.
// Values written through its setters are narrowed: they are truncated toward zero, then held
// between -32768 and 32760, while 32761 to 32767 mark voxels without a value. The range is a cache
// that writes leave stale, so the tests plant odd bounds and then see which calls replace them.
// Small tables of cases drive most tests, and the buffer is often filled directly to keep
// narrowing out of the way. The last tests cover copies, and an assignment that runs out of memory
// and leaves sizes without a buffer.
TEST(VolNarrowing, SaturatesBeyondTheRangeAndKeepsMarksOnlyWhenAsked) {
    struct Case {
        double value;
        int voxel;       // Vol_ToVoxel
        int valueVoxel;  // Vol_ValueToVoxel
    };
    // Too large a value ends at 32760, not 32767, so an overflow cannot turn into a no-value mark:
    // 32768 gives 32760 in both columns. The two functions differ only from 32761 to 32767, where
    // the first keeps the mark and the second lowers it to 32760. Truncation comes before the test
    // for a mark, so 32760.9 is still the value 32760.
    const Case cases[] = {
        {-1e12, -32768, -32768},
        {-40000, -32768, -32768},
        {-32768, -32768, -32768},
        {-1.9, -1, -1},
        {0, 0, 0},
        {32760, 32760, 32760},
        {32760.9, 32760, 32760},
        {32761, 32761, 32760},
        {32767, 32767, 32760},
        {32768, 32760, 32760},
        {70000, 32760, 32760},
        {1e12, 32760, 32760},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Vol_ToVoxel(c.value), c.voxel) << c.value;
        EXPECT_EQ(Vol_ValueToVoxel(c.value), c.valueVoxel) << c.value;
        // Whole values go through the integer form as well and must give the same voxel; -1.9 and
        // 32760.9 have no integer form and are passed over. The bound keeps the cast within 64
        // bits.
        if (c.value == std::trunc(c.value) && std::fabs(c.value) < 1e15) {
            const auto whole = static_cast<int64_t>(c.value);
            EXPECT_EQ(Vol_ToVoxel(whole), c.voxel) << c.value;
            EXPECT_EQ(Vol_ValueToVoxel(whole), c.valueVoxel) << c.value;
        }
    }
    // NaN compares false with both limits, so it cannot saturate and needs a result of its own, 0.
    EXPECT_EQ(Vol_ToVoxel(std::nan("")), 0);
    // Taken as a signed 64-bit number this would be -1, so the narrowing has to respect unsigned
    // arguments.
    EXPECT_EQ(Vol_ToVoxel(std::numeric_limits<uint64_t>::max()), 32760);
    EXPECT_EQ(Vol_ToVoxel(std::numeric_limits<int>::min()), -32768);
}

TEST(VolData, WritesAreNarrowedAndOutOfRangeIndicesIgnored) {
    struct Case {
        const char* what;
        float precision;
        bool real;
        double value;
        int stored;
    };
    // Real values are multiplied by the precision before they are narrowed: 1.25 x 10000 is stored
    // as 12500, while at precision 1 the fraction is lost and 1 remains. The cut is toward zero,
    // so -1.75 becomes -1 and not -2.
    const Case cases[] = {
        {"70000", 1.0f, false, 70000, 32760},
        {"-70000", 1.0f, false, -70000, -32768},
        {"a no-value mark on purpose", 1.0f, false, 32761, 32761},
        {"-5", 1.0f, false, -5, -5},
        {"1.25 at precision 10000", 10000.0f, true, 1.25, 12500},
        {"1.25 at precision 1", 1.0f, true, 1.25, 1},
        {"-1.75 at precision 1", 1.0f, true, -1.75, -1},
        {"1e9 real", 1.0f, true, 1e9, 32760},
    };
    for (const Case& c : cases) {
        VOL_DATA d(4, 3, 2);
        d.SetPrecision(c.precision);
        // None of the cases stores -3 or 9, so a setter that updated the range would show up
        // below.
        d.SetMin(-3);
        d.SetMax(9);
        if (c.real)
            d.SetValueReal(3u, 2u, 1u, static_cast<float>(c.value));
        else
            d.SetValue(3u, 2u, 1u, static_cast<int>(c.value));
        EXPECT_EQ(d.GetValue(3, 2, 1), c.stored) << c.what;
        // Reading back divides what was stored by the precision, so 1.25 written at precision 1
        // comes back as 1.
        EXPECT_DOUBLE_EQ(d.GetValueReal(3u, 2u, 1u), c.stored / static_cast<double>(c.precision)) << c.what;
        // x runs fastest, then y, then z: 3 + 4 x 2 + 12 x 1 = 23, the last of the 24 voxels.
        EXPECT_EQ(d.GetIDataAddress()[3 + 4 * 2 + 12 * 1], c.stored) << c.what;
        EXPECT_EQ(d.GetMin(), -3) << c.what;  // the cache is not touched by writes
        EXPECT_EQ(d.GetMax(), 9) << c.what;
    }

    VOL_DATA d(4, 3, 2);
    d.Init(5);
    d.SetValue(-1, 0, 0, 99);
    // Unchecked, (4, 0, 0) would land at offset 4, which is voxel (0, 1, 0), and (0, 3, 0) at
    // offset 12, which is (0, 0, 1). Both lie inside the buffer, hence the comparison of all 24
    // voxels afterwards.
    d.SetValue(4u, 0u, 0u, 99);
    d.SetValue(0u, 3u, 0u, 99);
    d.SetValue(0u, 0u, 2u, 99);
    d.SetValueReal(0u, 0u, 2u, 99.0f);
    EXPECT_EQ(Voxels(d), std::vector<int>(24, 5));
    // The voxels hold 5, so a result of 0 can only come from the refusal of the index.
    EXPECT_EQ(d.GetValue(-1, 0, 0), 0);
    EXPECT_EQ(d.GetValue(4, 0, 0), 0);
    EXPECT_EQ(d.GetValue(0, 0, 2), 0);
    EXPECT_EQ(d.GetValueReal(4u, 0u, 0u), 0.0);
}

TEST(VolData, SizedConstructorZeroFillsAndTooLargeThrows) {
    VOL_DATA d(5, 4, 3);
    EXPECT_EQ(d.GetNbOfVoxels(), 60u);
    EXPECT_EQ(Voxels(d), std::vector<int>(60, 0));
    EXPECT_EQ(d.GetPrecision(), 1.0f);
    // Three 32-bit sizes whose product does not fit the address space.
    EXPECT_THROW(VOL_DATA(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu), std::bad_alloc);
    // The limit comes after the other constructions, so it bears on the 11-voxel store alone. The
    // constructor throws on failure, whereas assignment reports a message instead.
    AllocationLimit limit(10);
    EXPECT_THROW(VOL_DATA(11, 1, 1), std::bad_alloc);
}

TEST(VolData, RangeSkipsNoValueVoxels) {
    struct Case {
        const char* what;
        std::vector<int> voxels;
        int min, max;
    };
    // Without a voxel that counts, the range falls back to 0 and 1. The minimum and maximum fall
    // back separately: {-32768, -32761} has a true minimum, but neither value is above -32761, so
    // its maximum stays at the fallback 1.
    const Case cases[] = {
        {"mixed", {-5, 32761, 7}, -5, 7},
        {"only no-value voxels", {32761, 32767, 32765}, 0, 1},
        {"32760 counts, 32761 does not", {32760, 32761, 100}, 100, 32760},
        {"a maximum is only found above -32761", {-32768, -32761}, -32768, 1},
        {"one value", {-2}, -2, -2},
    };
    for (const Case& c : cases) {
        VOL_DATA d(static_cast<unsigned int>(c.voxels.size()), 1, 1);
        for (size_t i = 0; i < c.voxels.size(); ++i)
            d.GetIDataAddress()[i] = static_cast<int16_t>(c.voxels[i]);
        d.SetMinMax();
        EXPECT_EQ(d.GetMin(), c.min) << c.what;
        EXPECT_EQ(d.GetMax(), c.max) << c.what;
        // Each single recomputation touches only its own field.
        d.SetMin(1234);
        d.SetMax(4321);
        // Without an argument SetMin and SetMax recompute from the voxels; with one they just
        // store it. The planted 4321 must therefore outlive this call.
        d.SetMin();
        EXPECT_EQ(d.GetMin(), c.min) << c.what;
        EXPECT_EQ(d.GetMax(), 4321) << c.what;
        d.SetMax();
        EXPECT_EQ(d.GetMax(), c.max) << c.what;
    }

    VOL_DATA d(3, 2, 2);
    d.Init(100);
    EXPECT_EQ(d.GetMin(), 100);
    // Init sets the maximum one above the fill value, so the cached range is never empty even
    // though no voxel holds 101.
    EXPECT_EQ(d.GetMax(), 101);
    EXPECT_EQ(Voxels(d), std::vector<int>(12, 100));
    d.Init(70000);
    EXPECT_EQ(d.GetValue(0, 0, 0), 32760);
    d.SetPrecision(4.0f);
    // Real bounds are scaled and truncated like voxels: 2.6 x 4 = 10.4 is kept as 10, which reads
    // back as 10 / 4 = 2.5. The bounds are ints, not 16-bit values, so -4e12 saturates at the
    // smallest int.
    d.SetMinReal(2.6f);
    d.SetMaxReal(-1.0e12f);
    EXPECT_EQ(d.GetMin(), 10);
    EXPECT_EQ(d.GetMax(), std::numeric_limits<int>::min());
    EXPECT_DOUBLE_EQ(d.GetMinReal(), 2.5);
}

TEST(VolData, NormalisationsLeaveNoValueVoxelsAlone) {
    struct Case {
        const char* what;
        std::vector<int> voxels;
        std::function<bool(VOL_DATA&)> apply;
        bool result;
        std::vector<int> expected;
    };
    // The inner lambdas capture by value because they are called long after these parameters are
    // gone.
    const auto normalize = [](int low, int high) {
        return [=](VOL_DATA& d) { return d.Normalize(low, high); };
    };
    const auto normalizeFrom = [](int m, int M, int low, int high) {
        return [=](VOL_DATA& d) { return d.Normalize(m, M, low, high); };
    };
    // The span from..to is mapped onto 0..1000 without clamping to it: with 0..100, 50 gives 500
    // and -20 gives -200. Only the 16-bit limits cut the result.
    const auto linear = [](double from, double to) {
        return [=](VOL_DATA& d) { return d.LinearNormalize(from, to); };
    };
    // Three deviations on either side of the mean span 0..1000. With mean 100 and deviation 10, 70
    // gives 0, 100 gives 500 and 130 gives 1000.
    const auto variance = [](double mean, double dev) {
        return [=](VOL_DATA& d) { return d.LinearVarianceNormalize(mean, dev); };
    };
    // With its own range 100..300, 200 maps to 100 x 255 / 200 = 127.5, cut to 127. With a given
    // range 10..20, values outside are clamped first: 5 gives the low target and 25 the high one.
    // Refused calls return false and must leave the voxels as they were, so their expected row
    // repeats the input.
    const Case cases[] = {
        {"own range", {100, 200, 300, 32761, 32767}, normalize(0, 255), true, {0, 127, 255, 32761, 32767}},
        {"only 0 and 1", {0, 1, 32761}, normalize(0, 255), false, {0, 1, 32761}},
        {"nothing but no-value voxels", {32761, 32762}, normalize(0, 255), false, {32761, 32762}},
        {"low not below high", {100, 200}, normalize(5, 5), false, {100, 200}},
        {"uniform volume maps to low", {5, 5, 32761}, normalize(10, 255), true, {10, 10, 32761}},
        // high x m = 3e9 overflows 32-bit integers; the result saturates instead of wrapping.
        {"wide target", {30000, 30001, 32761}, normalize(0, 100000), true, {0, 32760, 32761}},
        {"given range", {5, 25, 15, 32765}, normalizeFrom(10, 20, 0, 100), true, {0, 100, 50, 32765}},
        {"given range (0, 1)", {5, 25}, normalizeFrom(0, 1, 0, 100), false, {5, 25}},
        {"given range, high not above low", {5, 25}, normalizeFrom(10, 20, 7, 7), false, {5, 25}},
        {"given range to beyond 16 bits",
         {5, 25, 32761},
         normalizeFrom(10, 20, -40000, 40000),
         true,
         {-32768, 32760, 32761}},
        {"linear", {50, 150, -20, 32761}, linear(0, 100), true, {500, 1500, -200, 32761}},
        {"linear saturates", {100, 32761}, linear(0, 1), true, {32760, 32761}},
        {"linear, empty span", {50}, linear(5, 5), false, {50}},
        {"linear, reversed span", {50}, linear(6, 5), false, {50}},
        {"linear, NaN span", {50}, linear(std::nan(""), 5), false, {50}},
        {"mean and deviation", {100, 130, 70, 32761}, variance(100, 10), true, {500, 1000, 0, 32761}},
        {"zero deviation", {100}, variance(100, 0), false, {100}},
    };
    for (const Case& c : cases) {
        VOL_DATA d(static_cast<unsigned int>(c.voxels.size()), 1, 1);
        for (size_t i = 0; i < c.voxels.size(); ++i)
            d.GetIDataAddress()[i] = static_cast<int16_t>(c.voxels[i]);
        // A false range is planted so that Normalize (low, high) has to look at the voxels rather
        // than rely on the cache.
        d.SetMin(-77);
        d.SetMax(77);
        EXPECT_EQ(c.apply(d), c.result) << c.what;
        EXPECT_EQ(Voxels(d), c.expected) << c.what;
    }

    // Normalize (low, high) leaves the range it recomputed in the cache; the others leave the cache.
    VOL_DATA own = RowData({100, 200, 300, 32761});
    ASSERT_TRUE(own.Normalize(0, 255));
    // This is the range from before the mapping; the voxels now lie in 0..255. A caller who needs
    // the new range must call SetMinMax.
    EXPECT_EQ(own.GetMin(), 100);
    EXPECT_EQ(own.GetMax(), 300);
    VOL_DATA given = RowData({5, 25});
    given.SetMin(-1);
    given.SetMax(2);
    ASSERT_TRUE(given.Normalize(10, 20, 0, 100));
    EXPECT_EQ(given.GetMin(), -1);
    EXPECT_EQ(given.GetMax(), 2);
}

TEST(VolData, CopiesKeepVoxelsRangeAndPrecision) {
    // No two voxels share a value, so one copied to the wrong place is noticed.
    VOL_DATA src = FilledData(3, 4, 5, [](int i, int j, int k) { return i - 7 * j + 100 * k; });
    src.SetPrecision(10.0f);
    src.SetMinMax();
    const VOL_DATA copy(src);
    EXPECT_EQ(Voxels(copy), Voxels(src));
    EXPECT_EQ(copy.GetMin(), src.GetMin());
    EXPECT_EQ(copy.GetMax(), src.GetMax());
    EXPECT_EQ(copy.GetPrecision(), 10.0f);
    EXPECT_NE(copy.GetIDataAddress(), src.GetIDataAddress());

    // The target starts with another size, so the assignment must replace its buffer as well as
    // its sizes.
    VOL_DATA target(1, 1, 1);
    target = src;
    EXPECT_EQ(target.GetXSize(), 3u);
    EXPECT_EQ(target.GetYSize(), 4u);
    EXPECT_EQ(target.GetZSize(), 5u);
    EXPECT_EQ(Voxels(target), Voxels(src));
    EXPECT_EQ(target.GetMin(), src.GetMin());
    EXPECT_EQ(target.GetPrecision(), 10.0f);
    // Self-assignment: releasing the old buffer before reading the source would lose the voxels.
    target = *&target;
    EXPECT_EQ(Voxels(target), Voxels(src));
}

TEST(VolData, FailedAssignmentLeavesAStoreWithoutBufferThatEveryOperationRefuses) {
    StdRecordingDialogHandler recorder;
    VOL_DATA src = FilledData(4, 4, 4, [](int i, int, int) { return i; });
    src.SetPrecision(2.0f);
    src.SetMin(0);
    src.SetMax(3);
    // Both stores exist before the limit is set, so the allocation inside the assignment is the
    // one that fails.
    VOL_DATA d(1, 1, 1);
    {
        AllocationLimit limit(10);
        EXPECT_NO_THROW(d = src);
    }
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].text, " Allocation mémoire impossible");
    EXPECT_EQ(recorder.messages[0].kind, mtInformation);
    EXPECT_EQ(recorder.messages[0].caption, "Information");
    EXPECT_EQ(d.GetIDataAddress(), nullptr);
    // Sizes, range and precision are taken over even though the buffer is null. A non-zero size
    // therefore does not prove that there are voxels to read.
    EXPECT_EQ(d.GetXSize(), 4u);
    EXPECT_EQ(d.GetMax(), 3);
    EXPECT_EQ(d.GetPrecision(), 2.0f);

    d.SetValue(1u, 1u, 1u, 5);
    EXPECT_EQ(d.GetValue(1, 1, 1), 0);
    EXPECT_EQ(d.GetValueReal(1u, 1u, 1u), 0.0);
    d.Init(3);
    // Init with a buffer would have set the maximum to 4; here it returns without touching the
    // cache.
    EXPECT_EQ(d.GetMax(), 3);
    EXPECT_FALSE(d.Normalize(0, 255));
    EXPECT_FALSE(d.Normalize(0, 10, 0, 255));
    EXPECT_FALSE(d.LinearNormalize(0, 10));
    EXPECT_FALSE(d.LinearVarianceNormalize(0, 10));
    // SetMinMax does change the cache without a buffer: no voxel counts, so it gives the fallback
    // 0 and 1.
    d.SetMinMax();
    EXPECT_EQ(d.GetMin(), 0);
    EXPECT_EQ(d.GetMax(), 1);

    // A copy of a store without buffer holds zeros.
    const VOL_DATA copy(d);
    EXPECT_EQ(Voxels(copy), std::vector<int>(64, 0));
    // Assigning again, with memory, gives it a buffer back.
    d = src;
    EXPECT_EQ(Voxels(d), Voxels(src));
}
