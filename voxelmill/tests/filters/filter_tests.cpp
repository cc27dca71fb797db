// Kernels, the catalogue and the convolution, checked against a plain voxel-by-voxel
// transcription of the convolution rule.
#include <StdForms/std_recording_handler.h>
#include <Voxelmill/vpg_filter.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "voxelmill_test_util.h"

namespace {

// The expected output in x, then y, then z order. The range covers every voxel written, including
// marks and voxels copied from outside the mask.
struct Reference {
    std::vector<int> voxels;
    int min, max;
};

// The convolution rule, one voxel at a time through GetValue.
Reference Convolve(const VOL_STRUCT& in, const VOL_STRUCT* voi, const VPG_FILTER& k) {
    const VOL_DATA& d = *in.data;
    const int X = d.GetXSize(), Y = d.GetYSize(), Z = d.GetZSize();
    const int sx = k.GetSizeX(), sy = k.GetSizeY(), sz = k.GetSizeZ();
    const int n = sx * sy * sz;
    float kernelNorm = 0.0f;
    // The sum is narrowed to float after every addition. The tests compare for exact equality, so
    // the precision of each step matters and must not be tidied up.
    for (int m = 0; m < n; ++m) kernelNorm = static_cast<float>(kernelNorm + k.GetDataFilterValue(m));
    // If every voxel is a mark, lo stays at 32760, because no result falls below its starting
    // value.
    float lo = 32760.0f, hi = -32760.0f;
    Reference r;
    for (int z = 0; z < Z; ++z)
        for (int y = 0; y < Y; ++y)
            for (int x = 0; x < X; ++x) {
                const int v = d.GetValue(x, y, z);
                float result;
                // Marks and voxels outside the mask are copied unfiltered; only a mask value of
                // exactly 32761 lets a voxel be filtered.
                if (v >= 32761 || (voi != nullptr && voi->data->GetValue(x, y, z) != 32761)) {
                    result = float(v);
                } else {
                    // The norm restarts from the full kernel for each voxel, because neighbours
                    // that are marks take their weights out of it.
                    float norm = kernelNorm;
                    double sum = 0.0;
                    for (int m = 0; m < n; ++m) {
                        // Weights are stored with x fastest, then y, then z. In a 5 x 5 x 3 kernel
                        // index 37 gives i = 2, j = 2, kk = 1, the centre.
                        const int i = m % sx, j = (m / sx) % sy, kk = m / (sx * sy);
                        const int u = d.GetValue(Mirror(x + i - sx / 2, X), Mirror(y + j - sy / 2, Y),
                                                 Mirror(z + kk - sz / 2, Z));
                        const double w = k.GetDataFilterValue(m);
                        if (u < 32761)
                            sum += u * w;
                        else
                            norm = static_cast<float>(norm - w);
                    }
                    // Taking the absolute value keeps the sign of a negative kernel: with weights
                    // adding up to -1, a constant 40 gives -40 / 1 = -40 and not 40.
                    if (norm < 0) norm = -norm;
                    // Derivative kernels add up to 0, so they are not normalised and the raw sum
                    // is the result. This also avoids a division by zero when all the weighted
                    // neighbours are marks.
                    if (norm < 0.001) norm = 1.0f;
                    const float q = static_cast<float>(sum / norm);
                    // The quotient is cut toward zero, not rounded: 350 / 26 = 13.46 gives 13. The
                    // clamp stops at 32760 so that a large response cannot turn into a mark.
                    const double t = std::trunc(q);
                    result = float(t > 32760 ? 32760 : t < -32768 ? -32768 : t);  // saturated store
                }
                r.voxels.push_back(int(result));
                lo = std::min(lo, result);
                hi = std::max(hi, result);
            }
    r.min = int(lo);
    r.max = int(hi);
    return r;
}

std::vector<double> GaussWeights(int sx, int sy, int sz, double sigma) {
    std::vector<double> w(size_t(sx) * sy * sz);
    const double a = std::sqrt(2.0 * 3.141592653589793) * sigma;
    for (int k = 0; k < sz; ++k)
        for (int j = 0; j < sy; ++j)
            for (int i = 0; i < sx; ++i) {
                const int dx = i - sx / 2, dy = j - sy / 2, dz = k - sz / 2;
                // The constant factor mostly cancels in the norm, but not entirely without effect:
                // it decides whether the sum of the weights stays above the 0.001 below which no
                // division takes place.
                w[i + sx * (j + sy * k)] =
                    std::exp(-double(dx * dx + dy * dy + dz * dz) / (2.0 * sigma * sigma)) / (a * a * a);
            }
    return w;
}

TEST(FilterCatalogue, WeightsAndSums) {
    struct Case {
        short n;
        int sum;
        int centre;
    };
    // Each row is the catalogue number, the sum of the 27 weights and the weight at index 13, the
    // centre of a 3 x 3 x 3 kernel. The sum matters because it sets the norm: kernels 3 and 4,
    // with a sum of 0, yield raw sums.
    const Case cases[] = {{0, 27, 1},    {1, 28, 2}, {2, 36, 4},  {3, 0, 6},  {4, 0, 32}, {5, 1, 13},
                          {6, 0, 0},     {7, 0, 0},  {8, 0, 0},   {9, 0, 0},  {10, 0, 0}, {11, 0, 0},
                          {12, -1, -27}, {13, 6, 0}, {14, 19, 1}, {15, 26, 0}};
    VPG_FILTER_VIRTUAL f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        f.SetDefinedFilter(c.n);
        const VPG_FILTER* k = f.GetFilter();
        ASSERT_EQ(k->GetSizeX() * k->GetSizeY() * k->GetSizeZ(), 27);
        double sum = 0;
        for (int m = 0; m < 27; ++m) sum += k->GetDataFilterValue(m);
        EXPECT_EQ(sum, c.sum);
        EXPECT_EQ(k->GetDataFilterValue(13), c.centre);
    }
    // Derivatives: kernel 6 is -1 / 0 / 1 along x, 9 is 1 / 0 / -1 along y, 10 -1 / 0 / 1 along z.
    f.SetDefinedFilter(6);
    // Index is x + 3y + 9z, so 0 and 2 differ only in x, 0 and 6 only in y, and 4 and 22 only in
    // z. Each pair checks the sign of one axis.
    EXPECT_EQ(f.GetFilter()->GetDataFilterValue(0), -1);
    EXPECT_EQ(f.GetFilter()->GetDataFilterValue(2), 1);
    f.SetDefinedFilter(9);
    EXPECT_EQ(f.GetFilter()->GetDataFilterValue(0), 1);
    EXPECT_EQ(f.GetFilter()->GetDataFilterValue(6), -1);
    f.SetDefinedFilter(10);
    EXPECT_EQ(f.GetFilter()->GetDataFilterValue(4), -1);
    EXPECT_EQ(f.GetFilter()->GetDataFilterValue(22), 1);
    // 14: corners 0, edges 1.
    f.SetDefinedFilter(14);
    EXPECT_EQ(f.GetFilter()->GetDataFilterValue(0), 0);
    EXPECT_EQ(f.GetFilter()->GetDataFilterValue(1), 1);

    f.SetDefinedFilter(101);
    const VPG_FILTER* k = f.GetFilter();
    ASSERT_EQ(k->GetSizeX(), 5);
    ASSERT_EQ(k->GetSizeY(), 5);
    ASSERT_EQ(k->GetSizeZ(), 3);
    // Index 74 - i is the point opposite i through the centre, so this checks that the kernel is
    // symmetric on all three axes together.
    for (int i = 0; i < 75; ++i) EXPECT_EQ(k->GetDataFilterValue(i), k->GetDataFilterValue(74 - i)) << i;
    EXPECT_EQ(k->GetDataFilterValue(0), 1);    // an outer corner, by the product rule
    EXPECT_EQ(k->GetDataFilterValue(37), 18);  // centre: 3 * 3 * 2
    EXPECT_EQ(k->GetDataFilterValue(12), 9);   // centre of an outer plane
}

TEST(FilterCatalogue, OtherNumbersAndOutOfRangeIndex) {
    StdRecordingDialogHandler dialogs;
    auto in = SeededVolume(4, 4, 4, 3, 0, 100);
    auto out = MakeVolume(4, 4, 4, [](int, int, int) { return 5; });
    VPG_FILTER_PROCESSING f(in.get());
    f.SetVolOut(out.get());
    // 17 is not in the catalogue. It leaves a kernel of size 0, which Apply must refuse without
    // touching the output.
    f.SetDefinedFilter(17);
    EXPECT_EQ(f.GetFilter()->GetSizeZ(), 0);
    EXPECT_EQ(f.Apply(), 0);
    EXPECT_TRUE(dialogs.HasMessage("Taille du filtre invalide"));
    EXPECT_EQ(Voxels(*out), std::vector<int>(64, 5));

    dialogs.Clear();
    f.SetDefinedFilter(0);
    // 27 is one past the last weight: the read gives 0 and a message instead of running off the
    // array.
    EXPECT_EQ(f.GetFilter()->GetDataFilterValue(27), 0.0);
    EXPECT_TRUE(dialogs.HasMessage("Extérieur du filtre"));
    EXPECT_EQ(VPG_FILTER(0).GetDataFilterValue(3), 0.0);  // no weights: 0 without message
    // Still the single message from the index 27, which proves that the filter without weights
    // added none.
    EXPECT_EQ(dialogs.messages.size(), 1u);
}

// Seeded volumes with marks and masks, every border code, catalogue, real and anisotropic kernels,
// and volumes thinner than the kernel: the output and its range equal the transcription exactly.
TEST(ApplyFilter, EqualsTheTranscription) {
    std::vector<double> gauss = GaussWeights(5, 3, 3, 1.3);
    // These weights add up to 0, so the sum is not divided, until a neighbouring mark drops out
    // and leaves a norm that is not 0.
    int line[5] = {1, -4, 6, -4, 1};
    struct Case {
        const char* name;
        unsigned x, y, z;
        short kernel;  // catalogue number, or -1 for the Gaussian, -2 for the 1 x 1 x 5 line
        int markEvery;
        bool mask;
        short border;
    };
    const Case cases[] = {
        {"smooth", 9, 7, 6, 0, 0, false, 0},
        {"marks", 9, 7, 6, 0, 7, false, 0},
        {"marks and mask", 9, 7, 6, 2, 9, true, 1},
        {"laplacian border 2", 8, 6, 5, 4, 11, false, 2},
        {"derivative", 8, 6, 5, 6, 0, true, 3},
        {"default kernel", 6, 6, 6, 12, 5, false, 0},
        {"5x5x3", 11, 9, 4, 101, 13, true, 0},
        {"gaussian", 10, 8, 6, -1, 6, false, 0},
        {"line along z", 5, 4, 9, -2, 8, false, 0},
        {"one slice", 7, 6, 1, 0, 6, false, 0},
        {"one row one slice", 7, 1, 1, 101, 0, false, 0},
        {"two columns", 2, 5, 3, 101, 4, true, 0},
        {"single voxel", 1, 1, 1, 4, 0, false, 0},
    };
    unsigned seed = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StdRecordingDialogHandler dialogs;
        // Raising the seed per case gives each one its own data while keeping failures repeatable.
        auto in = SeededVolume(c.x, c.y, c.z, ++seed, -3000, 3000, c.markEvery);
        std::mt19937 gen(seed);
        // About two voxels in three fall inside the mask, so filtered and copied voxels lie side
        // by side.
        auto voi = MakeVolume(c.x, c.y, c.z, [&](int, int, int) { return gen() % 3 ? 32761 : 0; });
        auto out = MakeVolume(c.x, c.y, c.z);
        VPG_FILTER_PROCESSING f(in.get(), c.mask ? voi.get() : nullptr);
        std::unique_ptr<VPG_FILTER> kernel;
        if (c.kernel >= 0) {
            f.SetDefinedFilter(c.kernel);
            // The catalogue weights are copied into a separate kernel, so the reference and the
            // filter work from the same explicit object in all three kinds of case.
            kernel = std::make_unique<VPG_FILTER>(f.GetFilter()->GetDataFilter(), f.GetFilter()->GetSizeX(),
                                                  f.GetFilter()->GetSizeY(), f.GetFilter()->GetSizeZ());
        } else if (c.kernel == -1) {
            kernel = std::make_unique<VPG_FILTER>(gauss.data(), 5, 3, 3);
        } else {
            kernel = std::make_unique<VPG_FILTER>(line, 1, 1, 5);
        }
        f.SetVolOut(out.get());
        // The reference is worked out from the input before the filter runs, so it cannot be
        // influenced by it.
        const Reference r = Convolve(*in, c.mask ? voi.get() : nullptr, *kernel);
        ASSERT_EQ(f.ApplyFilter(kernel.get(), c.border, 0), 1);
        EXPECT_EQ(Voxels(*out), r.voxels);
        EXPECT_EQ(out->data->GetMin(), r.min);
        EXPECT_EQ(out->data->GetMax(), r.max);
        // Border code 2 is the only one in the table that raises this message; the voxels must
        // equal the reference all the same.
        EXPECT_EQ(dialogs.HasMessage("Non géré actuellement : mise à zéro..."), c.border == 2);
        ASSERT_EQ(dialogs.waitBars.size(), 1u);
        EXPECT_EQ(dialogs.waitBars[0]->title, "Filter");
        const auto& actions = dialogs.waitBars[0]->actions;
        // A two-space action is one progress step. There must be exactly as many as slices, even
        // for a volume of a single slice.
        EXPECT_EQ(std::count(actions.begin(), actions.end(), "  "), long(c.z));  // one step per slice
        EXPECT_EQ(dialogs.OpenWaitBars(), 0);
    }
}

TEST(ApplyFilter, DocumentedCases) {
    StdRecordingDialogHandler dialogs;
    struct Case {
        const char* name;
        short kernel;
        std::function<int(int, int, int)> fill;
        std::function<int(int, int, int)> expected;
    };
    // For 10x under kernel 6 each of the nine rows gives 10(x + 1) - 10(x - 1) = 20, hence 180
    // inside. At x = 0 and x = 5 mirroring makes both neighbours equal, hence 0. An expected -1
    // means the voxel is not checked.
    const Case cases[] = {
        {"constant under kernel 0", 0, [](int, int, int) { return 123; }, [](int, int, int) { return 123; }},
        {"10x under kernel 6", 6, [](int x, int, int) { return 10 * x; },
         [](int x, int, int) { return x == 0 || x == 5 ? 0 : 180; }},
        {"kernel 12 negates", 12, [](int, int, int) { return 40; }, [](int, int, int) { return -40; }},
        {"a mark is copied", 0, [](int x, int y, int z) { return x == 2 && y == 2 && z == 2 ? 32761 : 60; },
         [](int x, int y, int z) { return x == 2 && y == 2 && z == 2 ? 32761 : 60; }},
        // 26 valued neighbours of the block: 25 of them 10 and the centre 100 around one mark.
        {"mean of the 26 others", 0,
         [](int x, int y, int z) {
             return x == 3 && y == 2 && z == 2 ? 32761 : x == 2 && y == 2 && z == 2 ? 100 : 10;
         },
         [](int x, int y, int z) {
             if (x == 3 && y == 2 && z == 2) return 32761;
             if (x == 2 && y == 2 && z == 2) return (25 * 10 + 100) / 26;
             return -1;  // not checked
         }},
        // A lone 20000 under kernel 4: 32 x 20000 and -2 x 20000 saturate, never wrap.
        {"saturation", 4, [](int x, int y, int z) { return x == 2 && y == 2 && z == 2 ? 20000 : 0; },
         [](int x, int y, int z) {
             // d is 1 for the six face neighbours. They see -2 x 20000 = -40000, stored as -32768,
             // while the centre's 640000 is stored as 32760.
             const int d = std::abs(x - 2) + std::abs(y - 2) + std::abs(z - 2);
             if (d == 0) return 32760;
             if (d == 1 && std::max({std::abs(x - 2), std::abs(y - 2), std::abs(z - 2)}) == 1) return -32768;
             return -1;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto in = MakeVolume(6, 5, 5, c.fill);
        auto out = MakeVolume(6, 5, 5);
        VPG_FILTER_PROCESSING f(in.get());
        f.SetDefinedFilter(c.kernel);
        f.SetVolOut(out.get());
        // No tool code is set, so this also shows that the convolution is what Apply runs by
        // default.
        ASSERT_EQ(f.Apply(), 1);
        for (int z = 0; z < 5; ++z)
            for (int y = 0; y < 5; ++y)
                for (int x = 0; x < 6; ++x) {
                    const int e = c.expected(x, y, z);
                    if (e != -1) {
                        EXPECT_EQ(out->data->GetValue(x, y, z), e) << x << "," << y << "," << z;
                    }
                }
        // The copied mark must count in the recorded maximum. The check is tied to the case's
        // name, so renaming the case would silently drop it.
        if (std::string(c.name) == "a mark is copied") {
            EXPECT_GE(out->data->GetMax(), 32761);
        }
    }
}

TEST(ApplyFilter, MaskBordersAndRefusals) {
    StdRecordingDialogHandler dialogs;
    auto in = SeededVolume(5, 5, 5, 9, 0, 1000);
    // The modality and series number are set only to reveal whether a border code copies the
    // header to the output.
    in->SetModality(2);
    in->GetHeaderAddress()->seriesNumber = 12;
    auto voi = MakeVolume(5, 5, 5, [](int x, int, int) { return x < 2 ? 32761 : 0; });
    auto out = MakeVolume(5, 5, 5);
    VPG_FILTER_PROCESSING f(in.get(), voi.get());
    f.SetDefinedFilter(0);
    f.SetVolOut(out.get());
    ASSERT_EQ(f.ApplyFilter(f.GetFilter(), 0), 1);
    // Everything from x = 2 on is outside the mask and must equal the input.
    for (int z = 0; z < 5; ++z)
        for (int y = 0; y < 5; ++y)
            for (int x = 2; x < 5; ++x) EXPECT_EQ(out->data->GetValue(x, y, z), in->data->GetValue(x, y, z));
    EXPECT_EQ(out->GetHeaderAddress()->seriesNumber, 0);  // border 0 leaves the header
    ASSERT_EQ(f.ApplyFilter(f.GetFilter(), 1), 1);
    EXPECT_EQ(out->GetHeaderAddress()->seriesNumber, 12);  // border 1 copies it
    EXPECT_EQ(out->GetModality(), 2);

    struct Refusal {
        const char* name;
        std::function<int(VPG_FILTER_PROCESSING&)> run;
        const char* message;
    };
    int even[2 * 3 * 3] = {};
    VPG_FILTER evenKernel(even, 2, 3, 3);
    auto small = MakeVolume(5, 5, 4);
    // A null message means the refusal must be silent, which is checked as well: a missing kernel
    // or output returns 0 without a dialog.
    const Refusal refusals[] = {
        {"even kernel", [&](VPG_FILTER_PROCESSING& p) { return p.ApplyFilter(&evenKernel, 0); },
         "Taille du filtre invalide"},
        {"null kernel", [](VPG_FILTER_PROCESSING& p) { return p.ApplyFilter(nullptr, 0); }, nullptr},
        {"output z differs",
         [&](VPG_FILTER_PROCESSING& p) {
             p.SetVolOut(small.get());
             return p.ApplyFilter(p.GetFilter(), 0);
         },
         "Taille du volume de sortie invalide"},
        {"no output",
         [](VPG_FILTER_PROCESSING& p) {
             p.SetVolOut(nullptr);
             return p.ApplyFilter(p.GetFilter(), 0);
         },
         nullptr},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        dialogs.Clear();
        // Each refusal starts with a fresh output full of 3. Two of the cases replace that output,
        // so it has to be set again on every pass.
        auto target = MakeVolume(5, 5, 5, [](int, int, int) { return 3; });
        f.SetVolOut(target.get());
        EXPECT_EQ(r.run(f), 0);
        EXPECT_EQ(Voxels(*target), std::vector<int>(125, 3));
        if (r.message)
            EXPECT_TRUE(dialogs.HasMessage(r.message));
        else
            EXPECT_TRUE(dialogs.messages.empty());
    }
}

TEST(Gauss, ResultAndRefusals) {
    StdRecordingDialogHandler dialogs;
    auto in = SeededVolume(6, 6, 6, 4, 0, 500);
    auto out = MakeVolume(6, 6, 6, [](int, int, int) { return 8; });
    VPG_FILTER_PROCESSING f(in.get());
    f.SetVolOut(out.get());
    f.SetTools(32);
    EXPECT_EQ(f.Apply(), 0);  // sizes never set
    struct Case {
        int sx, sy, sz;
        double sigma;
        const char* message;
    };
    // Sizes must be odd and not 0, and sigma must be positive. NaN is listed because it compares
    // false with everything: a plain test for sigma <= 0 would let it through.
    const Case cases[] = {{4, 3, 3, 1.0, "Taille du filtre invalide"},
                          {3, 3, 3, 0.0, nullptr},
                          {3, 3, 3, -2.0, nullptr},
                          {3, 3, 3, NAN, nullptr},
                          {0, 3, 3, 1.0, "Taille du filtre invalide"}};
    for (const Case& c : cases) {
        dialogs.Clear();
        f.SetGaussParameters(c.sx, c.sy, c.sz, c.sigma);
        EXPECT_FALSE(f.Gauss());
        EXPECT_EQ(Voxels(*out), std::vector<int>(216, 8));
        // For a bad sigma only the failure and the untouched output are checked, not whether a
        // message appears.
        if (c.message) {
            EXPECT_TRUE(dialogs.HasMessage(c.message));
        }
    }
}

// What the segmentation sessions run: code 32 with (3, 3, 3, 5.0) on a 64^3 volume.
TEST(Gauss, SessionSmoothing) {
    StdRecordingDialogHandler dialogs;
    // Every 97th voxel or so is a mark, so the smoothing must also renormalise around them at this
    // size.
    auto in = SeededVolume(64, 64, 64, 77, -1000, 3000, 97);
    auto out = MakeVolume(64, 64, 64);
    VPG_FILTER_PROCESSING f(in.get());
    f.SetTools(32);
    f.SetGaussParameters(3, 3, 3, 5.0);
    f.SetVolOut(out.get());
    ASSERT_EQ(f.Apply(), 1);
    // With sigma 5 the 27 weights add up to only about 0.013. That is still above 0.001, so the
    // result is divided by the sum and stays at the input's scale.
    std::vector<double> w = GaussWeights(3, 3, 3, 5.0);
    VPG_FILTER k(w.data(), 3, 3, 3);
    const Reference r = Convolve(*in, nullptr, k);
    EXPECT_EQ(Voxels(*out), r.voxels);
    EXPECT_EQ(out->data->GetMin(), r.min);
    EXPECT_EQ(out->data->GetMax(), r.max);
}

}  // namespace
