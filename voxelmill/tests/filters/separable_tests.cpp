// The 1D kernel, the separable convolution, the millimetre-space convolution and the convolution
// of a real array.
#include <StdForms/std_recording_handler.h>
#include <Voxelmill/vpg_filter.h>
#include <gtest/gtest.h>

#include <cmath>

#include "voxelmill_test_util.h"

namespace {

// The separable rule with three buffers of doubles, as the stages are described: each stage reads
// the previous stage's values truncated toward zero; computed values saturate like voxels.
std::vector<int> SeparableTranscription(const VOL_STRUCT& in, const VOL_STRUCT* voi,
                                        const std::vector<double>* k[3], int border) {
    // Each axis is one pass from prev to cur: cur is first filled by the border rule, then the
    // voxels far enough from both ends of the axis are overwritten. The voxels are held as doubles
    // but truncated on every read, so no fraction carries over from one axis to the next.
    const int X = in.data->GetXSize(), Y = in.data->GetYSize(), Z = in.data->GetZSize();
    const size_t N = in.data->GetNbOfVoxels();
    std::vector<double> prev(N), cur(N);
    for (size_t i = 0; i < N; ++i) prev[i] = in.data->GetIDataAddress()[i];
    const int sizes[3] = {X, Y, Z};
    // Distance in the flat array between neighbours along x, y and z. For the 13 x 11 x 9 volume
    // used below these are 1, 13 and 143.
    const size_t steps[3] = {1, size_t(X), size_t(X) * Y};
    for (int a = 0; a < 3; ++a) {
        // The fill covers the whole volume even when the axis has no kernel. A null kernel with
        // border 1 therefore passes the values on, while with border 0 it clears everything the
        // earlier axes computed.
        for (size_t i = 0; i < N; ++i)
            cur[i] = border == 1 ? std::trunc(prev[i]) : border == 0 || border == 2 ? 0.0 : 32761.0;
        if (k[a] != nullptr) {
            const std::vector<double>& w = *k[a];
            const int h = int(w.size()) / 2;
            // The norm sums absolute weights, so (-1, 0, 1) is divided by 2 and not by its plain
            // sum of 0.
            double full = 0;
            for (double x : w) full += std::fabs(x);
            for (int z = 0; z < Z; ++z)
                for (int y = 0; y < Y; ++y)
                    for (int x = 0; x < X; ++x) {
                        const int c = a == 0 ? x : a == 1 ? y : z;
                        // With 5 weights h is 2, so the first two and last two voxels along the
                        // axis keep the border fill. The test also keeps the index prev[i + (t -
                        // h) * step] inside the current row.
                        if (c < h || c >= sizes[a] - h) continue;
                        const size_t i = (size_t(z) * Y + y) * X + x;
                        const double centre = std::trunc(prev[i]);
                        // Marks (32761 and above) and voxels whose mask value is not 32761 are
                        // copied, not convolved. The border test above comes first, so such a
                        // voxel close to an end of the axis gets the border value instead.
                        if (centre >= 32761 || (voi && voi->data->GetIDataAddress()[i] != 32761)) {
                            cur[i] = centre;
                            continue;
                        }
                        // A marked neighbour adds nothing to the sum, and its signed weight leaves
                        // the norm. With (-1, 2, 4, 2, -1) the norm starts at 10; a mark under a 2
                        // lowers it to 8, and a mark under a -1 raises it to 11.
                        double sum = 0, norm = full;
                        for (int t = 0; t < int(w.size()); ++t) {
                            const double u = std::trunc(prev[i + (t - h) * long(steps[a])]);
                            if (u < 32761)
                                sum += u * w[t];
                            else
                                norm -= w[t];
                        }
                        // Removing signed weights can bring the norm below or close to zero. The
                        // sign is dropped and a norm under 0.001 becomes 1, so the division below
                        // stays finite.
                        if (norm < 0) norm = -norm;
                        if (norm < 0.001) norm = 1;
                        // The upper limit is 32760, one below the marks, so that a computed value
                        // is not taken for a mark by the next axis.
                        cur[i] = std::max(-32768.0, std::min(32760.0, std::trunc(sum / norm)));
                    }
        }
        // The result becomes the input of the next axis. The old buffer can be reused as cur
        // because the fill overwrites all of it.
        prev.swap(cur);
    }
    return std::vector<int>(prev.begin(), prev.end());
}

// Small cases whose results can be worked out by hand, mixed with refusals. An accepted call must
// return 1 and give the expected voxels; a refused one must return 0, show its message and leave
// the output alone.
TEST(Separable, Cases) {
    struct Case {
        const char* name;
        std::vector<double> fx, fy, fz;  // empty: no kernel on that axis
        short border;
        const char* message;  // refusal message, or null
        int constant;         // the input's value when the input is constant, else -1 for a ramp
    };
    const Case cases[] = {
        {"(1, 2, 1) on a constant", {1, 2, 1}, {1, 2, 1}, {1, 2, 1}, 1, nullptr, 321},
        {"(-1, 0, 1) along x, border 1", {-1, 0, 1}, {}, {}, 1, nullptr, -1},
        {"(-1, 0, 1) along x, border 0", {-1, 0, 1}, {}, {}, 0, nullptr, -1},
        {"zero norm along y", {1}, {0, 0, 0}, {}, 1, "Norme du filtre en y =0", 5},
        {"four weights along z", {}, {}, {1, 2, 2, 1}, 1, "Taille du filtre en z invalide", 5},
        {"size 0 along x", {}, {}, {}, 1, nullptr, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StdRecordingDialogHandler dialogs;
        auto in = MakeVolume(
            7, 6, 5, [&](int x, int y, int z) { return c.constant >= 0 ? c.constant : 9 * x * x + y - z; });
        // 77 differs from the constants used as input, so a refused call that still wrote
        // something would show up in the comparison below.
        auto out = MakeVolume(7, 6, 5, [](int, int, int) { return 77; });
        // The kernel works on the caller's array, as Filter1D.Values shows by reading a changed
        // weight back from it. The vectors are declared before the kernels so that they outlive
        // them.
        std::vector<double> w[3] = {c.fx, c.fy, c.fz};
        std::unique_ptr<VPG_FILTER_1D> k[3];
        for (int a = 0; a < 3; ++a)
            if (!w[a].empty()) k[a] = std::make_unique<VPG_FILTER_1D>(w[a].data(), short(w[a].size()));
        VPG_FILTER_PROCESSING f(in.get());
        f.SetVolOut(out.get());
        const int r = f.ApplyFilter(k[0].get(), k[1].get(), k[2].get(), c.border, 0, true);
        if (c.message != nullptr) {
            EXPECT_EQ(r, 0);
            EXPECT_TRUE(dialogs.HasMessage(c.message));
            EXPECT_EQ(Voxels(*out), std::vector<int>(210, 77));
            continue;
        }
        ASSERT_EQ(r, 1);
        EXPECT_EQ(dialogs.OpenWaitBars(), 0);
        for (int z = 0; z < 5; ++z)
            for (int y = 0; y < 6; ++y)
                for (int x = 0; x < 7; ++x) {
                    const int u = in->data->GetValue(x, y, z);
                    // The input value is expected for constants, since for example 321 * (1 + 2 +
                    // 1) / 4 is 321 again, and on the x = 0 and x = 6 faces of the ramp, which
                    // border 1 copies.
                    int expected = u;
                    // The x pass does compute differences here, but the y and z passes have no
                    // kernel and fill the volume with 0.
                    if (c.constant < 0 && c.border == 0)
                        expected = 0;
                    else if (c.constant < 0 && x > 0 && x < 6)
                        expected = int(std::trunc(
                            (in->data->GetValue(x + 1, y, z) - in->data->GetValue(x - 1, y, z)) / 2.0));
                    ASSERT_EQ(out->data->GetValue(x, y, z), expected) << x << " " << y << " " << z;
                }
    }
}

// Compares ApplyFilter with the transcription over twelve combinations: two weight sets, three
// border modes, with and without a mask. The volume has a different size on each axis, so mixed-up
// axes or strides would change the result.
TEST(Separable, EqualsADoubleBufferTranscription) {
    auto in = SeededVolume(13, 11, 9, 8, -3000, 3000, 17);
    auto voi = MakeVolume(13, 11, 9, [](int x, int y, int) { return (x + y) % 5 ? 32761 : 0; });
    // Integer weights (summed in single precision, exactly) and real ones, over 3, 5, 7 and 9 weights.
    std::vector<double> wx = {1, 3, 5, 3, 1}, wy = {-1, 2, 4, 2, -1}, wz = {2, 1, 2};
    std::vector<double> rx = {0.1, 0.25, 1.5, 0.25, 0.1, 0.3, 0.7},
                        ry = {0.5, -0.2, 1.1, -0.2, 0.5, 0.1, 0.1, 0.2, 0.3}, rz = {0.3, 0.9, 0.3};
    // Border 3 also tests how the passes interact: the x faces are written as 32761, which the y
    // and z passes then treat as marks, copying them and leaving them out of their neighbours'
    // norms.
    for (int set = 0; set < 2; ++set)
        for (int border : {0, 1, 3})
            for (VOL_STRUCT* mask : {static_cast<VOL_STRUCT*>(nullptr), voi.get()}) {
                SCOPED_TRACE(border);
                std::vector<double>& ax = set ? rx : wx;
                std::vector<double>& ay = set ? ry : wy;
                std::vector<double>& az = set ? rz : wz;
                // Both sides read the same vectors, so a change to the weights above needs no
                // second edit here.
                const std::vector<double>* k[3] = {&ax, &ay, &az};
                VPG_FILTER_1D fx(ax.data(), short(ax.size())), fy(ay.data(), short(ay.size())),
                    fz(az.data(), short(az.size()));
                auto out = MakeVolume(13, 11, 9);
                VPG_FILTER_PROCESSING f(in.get(), mask);
                f.SetVolOut(out.get());
                ASSERT_EQ(f.ApplyFilter(&fx, &fy, &fz, short(border), 0, false), 1);
                EXPECT_EQ(Voxels(*out), SeparableTranscription(*in, mask, k, border));
            }
}

// One processing object is used on 125 voxels and then on 504. Its work buffer has to follow the
// new size, and the second result must equal that of an object which has only seen the large
// volume.
TEST(Separable, ALargerSecondVolume) {
    std::vector<double> w = {1, 2, 1};
    VPG_FILTER_1D f1(w.data(), 3);
    auto small = SeededVolume(5, 5, 5, 1, 0, 900);
    auto large = SeededVolume(9, 8, 7, 2, 0, 900);
    auto outSmall = MakeVolume(5, 5, 5), outLarge = MakeVolume(9, 8, 7), fresh = MakeVolume(9, 8, 7);
    VPG_FILTER_PROCESSING f(small.get());
    f.SetVolOut(outSmall.get());
    ASSERT_EQ(f.ApplyFilter(&f1, &f1, &f1, 1, 0, false), 1);
    f.SetVolIn(large.get());
    f.SetVolOut(outLarge.get());
    ASSERT_EQ(f.ApplyFilter(&f1, &f1, &f1, 1, 0, false), 1);
    EXPECT_EQ(f.GetWorkBuffer1().size(), 9u * 8 * 7);
    VPG_FILTER_PROCESSING g(large.get());
    g.SetVolOut(fresh.get());
    ASSERT_EQ(g.ApplyFilter(&f1, &f1, &f1, 1, 0, false), 1);
    EXPECT_EQ(Voxels(*outLarge), Voxels(*fresh));
}

TEST(Filter1D, Values) {
    StdRecordingDialogHandler dialogs;
    int weights[3] = {1, 1, 1};
    VPG_FILTER_1D k(weights, 3);
    // The kernel was built on integers, so 2.9 is stored as 2. The write lands in the caller's
    // array, which the next line checks directly.
    EXPECT_EQ(k.SetDataFilterValue(1, 2.9), 0.0);
    EXPECT_EQ(weights[1], 2);
    EXPECT_EQ(k.GetDataFilterValue(1), 2.0);
    // Three weights have indices 0 to 2, so 3 is just past the end: the call reports it and the
    // last weight keeps its 1.
    k.SetDataFilterValue(3, 5.0);
    EXPECT_TRUE(dialogs.HasMessage("Extérieur du filtre"));
    EXPECT_EQ(weights[2], 1);
}

// Each row breaks one condition and leaves the others valid, so that the expected message can be
// tied to that condition.
TEST(Millimetres, Refusals) {
    struct Case {
        const char* name;
        bool integerKernel;
        double outputZVoxel;
        int gaussX;  // > 0: run the Gaussian with this x count instead
        const char* message;
    };
    const Case cases[] = {
        {"integer kernel", true, 1.0, 0, "Type de données du filtre invalide"},
        {"z voxel size", false, 2.0, 0, "Taille des voxels du volume de sortie invalide"},
        {"nx = 4", false, 1.0, 4, "Taille du filtre invalide"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StdRecordingDialogHandler dialogs;
        auto in = MakeVolume(6, 6, 6, [](int x, int, int) { return x; });
        auto out = MakeVolume(6, 6, 6, [](int, int, int) { return 4; });
        out->SetZVoxelSize(c.outputZVoxel);
        VPG_FILTER_PROCESSING f(in.get());
        f.SetVolOut(out.get());
        int iw[27] = {};
        double dw[27] = {};
        VPG_FILTER ki(iw, 3, 3, 3), kd(dw, 3, 3, 3);
        // A positive gaussX selects the Gaussian, whose 4 weights along x have no centre.
        // Otherwise the kernel type or the output voxel size chosen above is what gets refused.
        const int r = c.gaussX > 0 ? f.Vpg_GaussSmoothInMillimeters(3, 3, 3, 1.0, c.gaussX, 3, 3, false)
                                   : f.ApplyFilterInMillimeters(c.integerKernel ? &ki : &kd, 3, 3, 3, false);
        EXPECT_EQ(r, 0);
        EXPECT_TRUE(dialogs.HasMessage(c.message));
        EXPECT_EQ(Voxels(*out), std::vector<int>(216, 4));
    }
}

TEST(Millimetres, GridExactExtentsEqualTheVoxelConvolution) {
    auto in = SeededVolume(10, 9, 8, 3, -500, 2000);
    for (VOL_STRUCT* v : {in.get()}) {
        v->SetXVoxelSize(0.5);
        v->SetYVoxelSize(0.8);
        v->SetZVoxelSize(2.0);
    }
    double weights[3 * 5 * 3];
    // The weights cycle through 1, 3, 5, 2, 4, which is not symmetric, so a kernel applied
    // mirrored or with swapped axes would give other sums.
    for (int i = 0; i < 45; ++i) weights[i] = 1 + (i * 7) % 5;
    VPG_FILTER k(weights, 3, 5, 3);
    auto mm = MakeVolume(10, 9, 8), grid = MakeVolume(10, 9, 8);
    // The output needs the voxel sizes of the input; the refusal test above shows that a different
    // z size is rejected.
    mm->SetXVoxelSize(0.5);
    mm->SetYVoxelSize(0.8);
    mm->SetZVoxelSize(2.0);
    VPG_FILTER_PROCESSING f(in.get());
    f.SetVolOut(mm.get());
    // The extents are the weight counts times the voxel sizes, 1.5, 4 and 6 mm. Each weight then
    // falls on exactly one voxel, which is what makes the two convolutions comparable.
    ASSERT_EQ(f.ApplyFilterInMillimeters(&k, 3 * 0.5, 5 * 0.8, 3 * 2.0, false), 1);
    f.SetVolOut(grid.get());
    ASSERT_EQ(f.ApplyFilter(&k, 0, 0), 1);
    // Only voxels that the whole kernel fits around are compared: the half widths 1, 2 and 1 leave
    // x from 1 to 8, y from 2 to 6 and z from 1 to 6.
    for (int z = 1; z < 7; ++z)
        for (int y = 2; y < 7; ++y)
            for (int x = 1; x < 9; ++x) ASSERT_EQ(mm->data->GetValue(x, y, z), grid->data->GetValue(x, y, z));
    // The Gaussian over one weight is the identity up to the single-precision norm.
    auto id = MakeVolume(10, 9, 8);
    id->SetXVoxelSize(0.5);
    id->SetYVoxelSize(0.8);
    id->SetZVoxelSize(2.0);
    f.SetVolOut(id.get());
    ASSERT_EQ(f.Vpg_GaussSmoothInMillimeters(0.5, 0.8, 2.0, 1.0, 1, 1, 1, false), 1);
    const std::vector<int> a = Voxels(*id), b = Voxels(*in);
    for (size_t i = 0; i < a.size(); ++i) ASSERT_LE(std::abs(a[i] - b[i]), 1);
}

TEST(FilterDouble, ConvolvesAndRefuses) {
    auto in = MakeVolume(5, 5, 5);
    VPG_FILTER_PROCESSING f(in.get());
    std::vector<double> data(125, 10.0);
    // Index 62 is 2 + 5 * (2 + 5 * 2), the voxel (2, 2, 2).
    data[62] = 40000.0;  // the centre: copied; for its neighbours it leaves the norm
    int iw[27];
    std::fill(iw, iw + 27, 1);
    VPG_FILTER k(iw, 3, 3, 3);
    f.ApplyFilterDouble(&k, data.data(), 5, 5, 5);
    ASSERT_EQ(f.GetWorkBuffer1().size(), 125u);
    EXPECT_EQ(f.GetWorkBuffer1()[62], 40000);
    // Index 31 is (1, 1, 1), a diagonal neighbour of the centre. With the centre left out it is
    // 260 / 26 = 10; counting it would give (260 + 40000) / 27, about 1491.
    EXPECT_EQ(f.GetWorkBuffer1()[31], 10);
    EXPECT_EQ(f.GetWorkBuffer1()[0], 0);
    // A real kernel and an array larger than the work volume do nothing.
    double dw[27] = {};
    VPG_FILTER real(dw, 3, 3, 3);
    std::vector<double> big(6 * 6 * 6, 3.0);
    f.ApplyFilterDouble(&real, data.data(), 5, 5, 5);
    f.ApplyFilterDouble(&k, big.data(), 6, 6, 6);
    // Either call would have changed this value had it run: the first has only zero weights, the
    // second only 3s as data.
    EXPECT_EQ(f.GetWorkBuffer1()[31], 10);
}

}  // namespace
