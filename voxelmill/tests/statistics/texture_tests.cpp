// Texture features of a volume of interest: the frame and first-order statistics against clipped
// windows summed here, Haralick features against a dense double-precision transcription over a
// volume mirrored here, the blanket and Hölder features against hand loops and Pixelmill's
// per-slice exponents, and the wavelet-frame features against VPG_WAVELET's frame.
#include <Pixelmill/ipg_holder.h>
#include <StdForms/std_recording_handler.h>
#include <Voxelmill/vpg_texture.h>
#include <Voxelmill/vpg_wavelet.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "voxelmill_test_util.h"

namespace {

// Sets the voxel sizes of a test volume.
void Sizes(VOL_STRUCT& v, double sx, double sz) {
    // x and y share one size, so pixels are square in the plane and only the ratio sz / sx shapes
    // the windows. The tests derive their depth half-width from that ratio, so set the sizes
    // before Apply.
    v.GetHeaderAddress()->voxelSize.Set3DCoord(sx, sx, sz);
}

// The twelve Haralick features (the getters' order) of the window around (x, y, z), counted over
// a dense matrix in double precision on levels quantised and mirrored here.
std::array<double, 12> RefHaralick(const VOL_STRUCT& v, int x, int y, int z, int h, int hz, int N,
                                   std::array<int, 3> disp, bool normalize) {
    const int X = v.data->GetXSize(), Y = v.data->GetYSize(), Z = v.data->GetZSize();
    // The extremes are taken over the whole volume, not the window, so levels are comparable
    // between voxels. The starting bounds of plus and minus 2^20 only work for voxel values inside
    // that range.
    int lo = 1 << 20, hi = -(1 << 20);
    for (int value : Voxels(v)) lo = std::min(lo, value), hi = std::max(hi, value);
    auto level = [&](int a, int b, int c) {
        // A constant volume has no range to divide by; all its voxels go to level 0.
        if (hi == lo) return 0;
        const int g = v.data->GetValue(Mirror(a, X), Mirror(b, Y), Mirror(c, Z));
        // Only the maximum itself reaches level N - 1, because of the floor. With lo 0, hi 100 and
        // N 64, a value of 50 gives 31.5, so level 31; with N 2, everything below the maximum is
        // level 0.
        return static_cast<int>(std::floor(double(g - lo) / double(hi - lo) * (N - 1)));
    };
    std::vector<double> P(size_t(N) * N, 0.0);
    double n = 0;
    for (int c = z - hz; c <= z + hz; ++c)
        for (int a = x - h; a <= x + h; ++a)
            for (int b = y - h; b <= y + h; ++b) {
                const int tx = a + disp[0], ty = b + disp[1], tz = c + disp[2];
                // A partner may leave the window but not the mirrored margin, which runs from -h
                // to X + h - 1 in x, likewise in y, and by hz in z. Pairs reaching beyond it are
                // dropped rather than mirrored further, so border voxels can count fewer pairs.
                if (tx < -h || ty < -h || tz < -hz || tx >= X + h || ty >= Y + h || tz >= Z + hz) continue;
                const int p = level(a, b, c), q = level(tx, ty, tz);
                // Counting the pair in both orders makes P symmetric. Row and column means are
                // then equal, which is why the single mu serves both i and j in the correlation
                // below. A pair of equal levels adds 2 to one diagonal cell.
                P[size_t(p) * N + q] += 1;
                P[size_t(q) * N + p] += 1;
                n += 2;
            }
    std::array<double, 12> f{};
    if (normalize) {
        // With no pair counted there is nothing to divide by, so all twelve features stay zero
        // instead of becoming NaN. Raw counts skip this exit and go through the formulas as they
        // are.
        if (n == 0) return f;
        for (double& p : P) p /= n;
    }
    double energy = 0, contrast = 0, mu = 0, idm = 0, entropy = 0;
    // Sums i + j run from 0 to 2N - 2 and differences from 0 to N - 1, so both histograms hold
    // their whole range.
    std::vector<double> s(2 * N, 0.0), d(N, 0.0);
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) {
            const double p = P[size_t(i) * N + j];
            energy += p * p;
            contrast += (i - j) * (i - j) * p;
            mu += i * p;
            idm += p / (1.0 + (i - j) * (i - j));
            s[i + j] += p;
            d[std::abs(i - j)] += p;
            // Empty cells are skipped because log(0) is infinite and 0 times it would be NaN; the
            // limit of p log p is 0 anyway.
            if (p > 0) entropy -= p * std::log(p);
        }
    // Variance and correlation need the finished mu, hence a second pass over P.
    double var = 0, corr = 0;
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) {
            const double p = P[size_t(i) * N + j];
            var += (i - mu) * (i - mu) * p;
            corr += (i - mu) * (j - mu) * p;
        }
    // When all pairs share one level the variance is 0 and the correlation would be 0 / 0. The
    // convention is variance 1 and correlation 0, which the hand-counted test also expects.
    if (var == 0) {
        var = 1.0;
        corr = 0;
    } else {
        corr /= var;
    }
    double sa = 0, sv = 0, se = 0, dm = 0, dv = 0, de = 0;
    // The sum average must be complete before the sum variance that is centred on it; the
    // difference mean dm and dv below follow the same order.
    for (int k = 0; k <= 2 * N - 2; ++k) sa += k * s[k];
    for (int k = 0; k <= 2 * N - 2; ++k) {
        sv += (k - sa) * (k - sa) * s[k];
        if (s[k] > 0) se -= s[k] * std::log(s[k]);
    }
    for (int k = 0; k < N; ++k) dm += k * d[k];
    for (int k = 0; k < N; ++k) {
        dv += (k - dm) * (k - dm) * d[k];
        if (d[k] > 0) de -= d[k] * std::log(d[k]);
    }
    // The position of a value here is its feature number in the tests, so this order must stay in
    // step with the getters listed in Haralick().
    return {mu, var, contrast, energy, corr, idm, sa, sv, se, entropy, dv, de};
}

// Collects the result arrays in the order of RefHaralick's return value, so that arrays[f][k] is
// feature f of the k-th voxel of interest. Call it after Apply, since the getters give the arrays
// of the last run.
std::array<VPG_TEXTURE::Array, 12> Haralick(const VPG_TEXTURE& t) {
    return {t.GetMean(),        t.GetVariance(), t.GetContraste(), t.GetEnergy(),
            t.GetCorrelation(), t.GetInvDiff(),  t.GetSumAvg(),    t.GetSumVar(),
            t.GetEntSrc(),      t.GetEntropy(),  t.GetVarDiff(),   t.GetEntDiff()};
}

// The voxels of interest in the Haralick order: slice, column, row fastest.
std::vector<std::array<int, 3>> HaralickOrder(const VOL_STRUCT& voi) {
    // Here y varies fastest, whereas the other features are checked with x fastest. Using the
    // wrong order would compare right values at wrong voxels. Any nonzero value marks a voxel,
    // negative ones included.
    std::vector<std::array<int, 3>> order;
    const int X = voi.data->GetXSize(), Y = voi.data->GetYSize(), Z = voi.data->GetZSize();
    for (int z = 0; z < Z; ++z)
        for (int x = 0; x < X; ++x)
            for (int y = 0; y < Y; ++y)
                if (voi.data->GetValue(x, y, z) != 0) order.push_back({x, y, z});
    return order;
}

}  // namespace

// Checks which tool codes Apply accepts, when it reports through a dialog, and that result arrays
// are shared with the caller rather than tied to the object.
TEST(TextureFrame, DispatchDefaultsAndSharedArrays) {
    StdRecordingDialogHandler dialogs;
    auto v = MakeVolume(4, 4, 3, [](int x, int y, int z) { return x + 2 * y + 5 * z; });
    VPG_TEXTURE op(v.get());
    // Code 0 by default; without a volume of interest every array holds X Y Z zeros.
    ASSERT_TRUE(op.Apply());
    ASSERT_TRUE(op.GetEnergy());
    for (int i = 0; i < 48; ++i) ASSERT_EQ(op.GetEnergy()[i], 0.0f);
    // Unknown codes fail silently: the check after the loop wants no dialog so far, while the
    // missing volume further down must produce a message.
    for (int code : {1, 7, -1}) {
        op.SetTools(code);
        EXPECT_FALSE(op.Apply()) << code;
    }
    EXPECT_TRUE(dialogs.messages.empty());
    VPG_TEXTURE none(nullptr);
    none.SetTools(6);
    EXPECT_FALSE(none.Apply());
    EXPECT_TRUE(dialogs.HasMessage("Pas d'image en entrée!"));

    // x + 4y + 16z is the linear voxel index, 0 to 47, so the marked voxels are the multiples of 5
    // from 0 to 45: ten of them. The result arrays therefore hold ten values and index 9 is the
    // last.
    auto voi = MakeVolume(4, 4, 3, [](int x, int y, int z) { return (x + 4 * y + 16 * z) % 5 == 0 ? 3 : 0; });
    int n = 0;
    for (int value : Voxels(*voi)) n += value != 0;
    ASSERT_EQ(n, 10);
    VPG_TEXTURE::Array kept;
    {
        auto t = std::make_unique<VPG_TEXTURE>(v.get(), voi.get());
        EXPECT_FALSE(t->GetMoyenne());
        t->SetTools(6);
        ASSERT_TRUE(t->Apply());
        // Taken from the first run on purpose: it has to survive both the second Apply and the end
        // of the scope that destroys the object.
        kept = t->GetStd();
        ASSERT_TRUE(t->Apply());  // a rerun makes new arrays
    }
    ASSERT_TRUE(kept);
    EXPECT_GT(kept[9], 0.0f);  // readable after the object is gone
}

// Recomputes mean, deviation and the standardised third and fourth moments for each marked voxel.
// Windows are cut at the volume's border here, not mirrored as for the Haralick features.
TEST(TextureFrame, FirstOrderStatisticsAgainstClippedWindows) {
    StdRecordingDialogHandler dialogs;
    struct Case {
        const char* name;
        double sz;
        int window;
        bool constant;
    };
    for (const Case c : {Case{"isotropic", 1.0, 3, false}, Case{"z 3x", 3.0, 7, false},
                         Case{"constant", 1.0, 5, true}, Case{"one voxel windows", 9.0, 1, false}}) {
        SCOPED_TRACE(c.name);
        auto v = c.constant ? MakeVolume(7, 6, 5, [](int, int, int) { return 5; })
                            : SeededVolume(7, 6, 5, 4, -50, 400);
        Sizes(*v, 1.0, c.sz);
        auto voi = MakeVolume(7, 6, 5, [](int x, int y, int z) { return (x * 3 + y + z) % 5 == 0; });
        VPG_TEXTURE op(v.get(), voi.get());
        op.SetWindow(c.window);
        op.SetTools(6);
        ASSERT_TRUE(op.Apply());
        // The in-plane half-width is half the window, but the depth one is the full window over
        // the voxel ratio. Window 3 with cubic voxels gives h 1 and hz 3, so up to 7 slices;
        // window 7 with z 3 gives hz 2; window 1 with z 9 gives hz 0.
        const int h = c.window / 2, hz = static_cast<int>(std::floor(c.window * 1.0 / c.sz));
        // k runs over the marked voxels only, x fastest, and must advance once per marked voxel to
        // stay aligned with the result arrays.
        size_t k = 0;
        for (int z = 0; z < 5; ++z)
            for (int y = 0; y < 6; ++y)
                for (int x = 0; x < 7; ++x) {
                    if (voi->data->GetValue(x, y, z) == 0) continue;
                    std::vector<double> w;
                    for (int cz = std::max(0, z - hz); cz <= std::min(4, z + hz); ++cz)
                        for (int cy = std::max(0, y - h); cy <= std::min(5, y + h); ++cy)
                            for (int cx = std::max(0, x - h); cx <= std::min(6, x + h); ++cx)
                                w.push_back(v->data->GetValue(cx, cy, cz));
                    const double n = w.size();
                    double m = 0, ss = 0, m3 = 0, m4 = 0;
                    for (double g : w) m += g;
                    m /= n;
                    for (double g : w) ss += (g - m) * (g - m);
                    // The deviation divides by n - 1, so a window of a single voxel needs its own
                    // answer, 0.
                    const double s = n > 1 ? std::sqrt(ss / (n - 1)) : 0.0;
                    // The moments are scaled by the n - 1 deviation but averaged over n, and
                    // mixing these up would exceed the tolerance in small windows. A zero
                    // deviation leaves both at 0, as in the constant case.
                    for (double g : w)
                        if (s > 0) m3 += std::pow((g - m) / s, 3) / n, m4 += std::pow((g - m) / s, 4) / n;
                    EXPECT_NEAR(op.GetMoyenne()[k], m, 1e-3 * std::max(1.0, std::fabs(m)));
                    EXPECT_NEAR(op.GetStd()[k], s, 1e-3 * std::max(1.0, s));
                    EXPECT_NEAR(op.GetKurtosis()[k], m3, 2e-3);  // the third moment, as named
                    EXPECT_NEAR(op.GetSkewness()[k], m4, 2e-3);  // the fourth
                    ++k;
                }
    }
    // With no voxel of interest the run is refused and no array is made, unlike a run of code 0
    // without any volume of interest, which succeeds.
    auto v = MakeVolume(3, 3, 3);
    auto empty = MakeVolume(3, 3, 3);
    VPG_TEXTURE op(v.get(), empty.get());
    op.SetTools(6);
    EXPECT_FALSE(op.Apply());
    EXPECT_FALSE(op.GetMoyenne());
}

// Checks the mirrored enlargement of a volume voxel by voxel, then the frequency filter at two
// coefficients worked out by hand.
TEST(TextureFrame, MirrorEffectAndFftFilter) {
    auto v = MakeVolume(4, 4, 3, [](int x, int y, int z) { return x + 10 * y + 100 * z; });
    struct Case {
        int mx, my, mz;
    };
    // The second case has margins larger than the volume itself, so the reflection must repeat: x
    // index -5 on a width of 4 goes to 5 and then back to 1. It also covers a margin of 0.
    for (const Case c : {Case{2, 2, 1}, Case{5, 0, 7}}) {
        auto m = VPG_TEXTURE::ApplyMirrorEffect(v.get(), 4, 4, 3, c.mx, c.my, c.mz);
        ASSERT_TRUE(m);
        const int EX = 4 + 2 * c.mx, EY = 4 + 2 * c.my, EZ = 3 + 2 * c.mz;
        ASSERT_EQ(m->data->GetNbOfVoxels(), size_t(EX) * EY * EZ);
        for (int z = 0; z < EZ; ++z)
            for (int y = 0; y < EY; ++y)
                for (int x = 0; x < EX; ++x)
                    ASSERT_EQ(
                        m->data->GetValue(x, y, z),
                        v->data->GetValue(Mirror(x - c.mx, 4), Mirror(y - c.my, 4), Mirror(z - c.mz, 3)));
    }
    auto m = VPG_TEXTURE::ApplyMirrorEffect(v.get(), 4, 4, 3, 2, 2, 1);
    // The edge voxel is not repeated by the reflection. Position 0 with margin 2 is index -2,
    // which maps to 2; position 7 is index 5, which maps to 1 on a width of 4.
    EXPECT_EQ(m->data->GetValue(0, 0, 0), v->data->GetValue(2, 2, 1));
    EXPECT_EQ(m->data->GetValue(7, 7, 4), v->data->GetValue(1, 1, 1));
    // The sizes passed must match the volume, margins must not be negative, and a null volume is
    // refused; all three return an empty result.
    EXPECT_FALSE(VPG_TEXTURE::ApplyMirrorEffect(v.get(), 4, 4, 2, 1, 1, 1));
    EXPECT_FALSE(VPG_TEXTURE::ApplyMirrorEffect(v.get(), 4, 4, 3, -1, 1, 1));
    EXPECT_FALSE(VPG_TEXTURE::ApplyMirrorEffect(nullptr, 4, 4, 3, 1, 1, 1));

    // A 4 x 3 image: rows of 3 values; row 2 stands for frequency -1.
    for (int kind : {0, 1}) {
        // Nine values are 3 rows of 4 / 2 + 1 = 3 columns, the half spectrum of a real image 4
        // wide and 3 high.
        std::vector<float> re(9, 2.0f), im(9, -1.0f);
        VPG_TEXTURE::ApplyFilterFft2d(re.data(), im.data(), 4, 3, 2.0f, kind);
        // Frequencies are index times 2 over the image size: fy = -2/3 and fx = 1/2, so f2 = 4/9 +
        // 1/4, about 0.694. The gain is then about 0.499 for kind 0 and 0.347 for kind 1.
        const double fy = -1.0 * 2 / 3, fx = 1.0 * 2 / 4, f2 = fx * fx + fy * fy;
        const double H = kind == 0 ? std::exp(-f2) : f2 * std::exp(-f2);
        // At frequency zero the gain is exp(0) = 1 for kind 0, which keeps the coefficient, and 0
        // for kind 1, which removes it.
        EXPECT_FLOAT_EQ(re[0], kind == 0 ? 2.0f : 0.0f);
        EXPECT_FLOAT_EQ(im[0], kind == 0 ? -1.0f : 0.0f);
        EXPECT_NEAR(re[2 * 3 + 1], 2 * H, 1e-6);
        EXPECT_NEAR(im[2 * 3 + 1], -H, 1e-6);
    }
}

// Compares all twelve features with RefHaralick at every marked voxel. SetTools is not called,
// since code 0 is the default and computes the Haralick features once a volume of interest is
// given.
TEST(TextureHaralick, SeededVolumeAgainstDenseTranscription) {
    StdRecordingDialogHandler dialogs;
    struct Case {
        const char* name;
        int window, levels;
        double sz;
        std::array<int, 3> disp;
        bool normalize;
        unsigned X, Y, Z;
    };
    // The depth half-widths that follow from window and sz are 2, 2, 0 and 3. In the last case h
    // is 4 on a height of 4, so the mirroring has to reach past the far edge of the volume.
    const Case cases[] = {
        {"16 cubed, defaults", 7, 64, 2.5, {1, 0, 0}, true, 16, 16, 16},
        {"two levels, diagonal", 5, 2, 1.7, {1, -1, 1}, true, 9, 8, 6},
        {"raw counts, hz 0", 3, 16, 5.0, {0, 1, 0}, false, 8, 7, 3},
        {"window beyond the volume", 9, 8, 3.0, {2, 0, 0}, true, 5, 4, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = SeededVolume(c.X, c.Y, c.Z, 1721, -1500, 2500);
        Sizes(*v, 1.0, c.sz);
        auto voi = MakeVolume(c.X, c.Y, c.Z,
                              [](int x, int y, int z) { return (x * 7 + y * 3 + z) % 9 == 0 ? -4 : 0; });
        VPG_TEXTURE op(v.get(), voi.get());
        op.SetWindow(c.window);
        op.SetNbNdg(c.levels);
        op.SetDx(c.disp[0]);
        op.SetDy(c.disp[1]);
        op.SetDz(c.disp[2]);
        op.SetNormalize(c.normalize);
        ASSERT_TRUE(op.Apply());
        const auto arrays = Haralick(op);
        const int h = c.window / 2, hz = static_cast<int>(std::floor(c.window / c.sz));
        size_t k = 0;
        for (const auto& p : HaralickOrder(*voi)) {
            const auto ref = RefHaralick(*v, p[0], p[1], p[2], h, hz, c.levels, c.disp, c.normalize);
            // The tolerance is relative above 1 and absolute below, since raw counts give energies
            // far larger than normalised features.
            for (int f = 0; f < 12; ++f)
                ASSERT_NEAR(arrays[f][k], ref[f], 1e-4 * std::max(1.0, std::fabs(ref[f])))
                    << "feature " << f << " voxel " << k;
            ++k;
        }
        // Guards against a mask that marks almost nothing, which would let the loop pass without
        // comparing much.
        EXPECT_GT(k, 3u);
    }
}

TEST(TextureHaralick, HandCountedWindows) {
    StdRecordingDialogHandler dialogs;
    // 0 and 100: the voxel's whole window and its neighbours lie in the region of 0.
    auto v = MakeVolume(20, 10, 5, [](int x, int, int) { return x < 12 ? 0 : 100; });
    // The default window 7 around x 4 covers x 1 to 7, and the default displacement of 1 reaches x
    // 8, still below the step at x 12.
    auto one = MakeVolume(20, 10, 5, [](int x, int y, int z) { return x == 4 && y == 5 && z == 2; });
    VPG_TEXTURE op(v.get(), one.get());
    ASSERT_TRUE(op.Apply());
    // All pairs fall into cell (0, 0) with probability 1: energy and inverse difference are 1, and
    // the variance is the 1 that replaces a zero variance. The other features are 0.
    const std::array<float, 12> expected = {0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
    const auto arrays = Haralick(op);
    for (int f = 0; f < 12; ++f) EXPECT_FLOAT_EQ(arrays[f][0], expected[f]) << f;

    // Raw counts of a uniform 7 x 7 x 3 window: 294 pairs, energy 294^2.
    auto flat = MakeVolume(20, 20, 10, [](int, int, int) { return 3; });
    // With z 5 the depth half-width is floor(7 / 5) = 1, hence 3 slices. The 147 voxels each count
    // a pair in both orders, which makes 294, and without normalisation the one filled cell is
    // squared as it is.
    Sizes(*flat, 1.0, 5.0);
    auto centre = MakeVolume(20, 20, 10, [](int x, int y, int z) { return x == 10 && y == 10 && z == 5; });
    VPG_TEXTURE raw(flat.get(), centre.get());
    raw.SetNormalize(false);
    ASSERT_TRUE(raw.Apply());
    EXPECT_FLOAT_EQ(raw.GetEnergy()[0], 294.0f * 294.0f);
    EXPECT_FLOAT_EQ(raw.GetContraste()[0], 0.0f);

    // Levels far above 1000 keep their range (true extremes), and two voxels of one slice come in
    // column order: (1, 2) before (2, 1).
    auto high = MakeVolume(6, 6, 3, [](int x, int y, int) { return 20000 + 1000 * x + 7 * y; });
    auto two = MakeVolume(
        6, 6, 3, [](int x, int y, int z) { return z == 1 && ((x == 1 && y == 2) || (x == 2 && y == 1)); });
    VPG_TEXTURE pair(high.get(), two.get());
    pair.SetWindow(3);
    ASSERT_TRUE(pair.Apply());
    // Half-width 1 in the plane and 3 in depth follow from window 3 and z voxels as long as x
    // ones: floor(3 / 1) = 3. The remaining arguments are the defaults that pair still uses.
    const auto a = RefHaralick(*high, 1, 2, 1, 1, 3, 64, {1, 0, 0}, true);
    const auto b = RefHaralick(*high, 2, 1, 1, 1, 3, 64, {1, 0, 0}, true);
    // If the two means were equal, a swapped order of the voxels would go unnoticed below.
    ASSERT_NE(a[0], b[0]);
    EXPECT_NEAR(pair.GetMean()[0], a[0], 1e-4);
    EXPECT_NEAR(pair.GetMean()[1], b[0], 1e-4);

    // No pair inside the working volume under Normalize: zero features, not NaN.
    pair.SetDz(50);
    // A shift of 50 slices takes each partner beyond the last mirrored slice of this 3-slice
    // volume, so no pair is counted.
    ASSERT_TRUE(pair.Apply());
    for (const auto& f : Haralick(pair)) EXPECT_EQ(f[0], 0.0f);

    // Refusals.
    for (auto set : {+[](VPG_TEXTURE& t) { t.SetNbNdg(1); }, +[](VPG_TEXTURE& t) { t.SetWindow(0); },
                     +[](VPG_TEXTURE& t) { t.SetNbNdg(5000); }}) {
        // A fresh object per setting, so a null getter shows that the refused run made no arrays
        // instead of hiding results of an earlier one. Refused are a single level, an empty window
        // and too many levels.
        VPG_TEXTURE t(high.get(), two.get());
        set(t);
        EXPECT_FALSE(t.Apply());
        EXPECT_FALSE(t.GetMean());
    }
    auto empty = MakeVolume(6, 6, 3);
    VPG_TEXTURE e(high.get(), empty.get());
    EXPECT_FALSE(e.Apply());
    EXPECT_FALSE(e.GetEnergy());
}

// Checks the dimension 3 minus the slope of log area against log scale, first on a flat volume
// where it is known, then against blankets grown step by step here.
TEST(TextureFractal, BlanketDimension) {
    StdRecordingDialogHandler dialogs;
    // A uniform region: every area is the count of updated cells, the slope 0, the dimension 3.
    auto flat = MakeVolume(9, 9, 9, [](int, int, int) { return 500; });
    auto voi = MakeVolume(9, 9, 9, [](int x, int y, int z) { return x == 4 && y == 4 && z % 3 == 0; });
    VPG_TEXTURE op(flat.get(), voi.get());
    op.SetWindow(3);
    op.SetEMax(5);
    op.SetTools(2);
    ASSERT_TRUE(op.Apply());
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(op.GetFeature()[k], 3.0f, 1e-4);

    // Seeded volumes against blankets grown here on the mirrored input: slices far thicker than the
    // window (hz = 0: each voxel the 2D blanket of its slice, 3 x 3 neighbourhoods) and a depth
    // apart from the in-plane half-width (h 1, hz 2: cubes 5 x 5 x 7, 27 neighbours).
    struct Case {
        const char* name;
        double sz;
        int hz;
    };
    for (const Case c : {Case{"hz 0", 10.0, 0}, Case{"hz 2", 1.5, 2}}) {
        SCOPED_TRACE(c.name);
        auto v = SeededVolume(7, 6, 4, 77, 0, 900);
        Sizes(*v, 1.0, c.sz);
        auto all = MakeVolume(7, 6, 4, [](int x, int y, int z) { return (x + y + z) % 2; });
        VPG_TEXTURE op(v.get(), all.get());
        op.SetWindow(3);
        op.SetEMax(4);
        op.SetTools(2);
        ASSERT_TRUE(op.Apply());
        // The block holds the window plus one cell of margin on both sides, so the neighbour
        // lookups stay inside it: for h 1 it is 5 wide with its centre at 2. With hz 0 it is a
        // single slice and the depth loops collapse to index 0.
        const int h = 1, s = 2 * h + 3, hz = c.hz, depth = hz > 0 ? 2 * hz + 3 : 1, zc = hz > 0 ? hz + 1 : 0;
        // Only the inner cells grow: j and l from 1 to 3 for h 1, and i from 2 to 5 for hz 2. The
        // other cells keep the mirrored input values through all the steps.
        const int reach = hz > 0 ? 1 : 0, i0 = hz > 0 ? hz : 0, i1 = hz > 0 ? 2 * hz + 1 : 0;
        auto at = [&](int i, int j, int l) { return (i * s + j) * s + l; };
        size_t k = 0;
        for (int z = 0; z < 4; ++z)
            for (int y = 0; y < 6; ++y)
                for (int x = 0; x < 7; ++x) {
                    if ((x + y + z) % 2 == 0) continue;
                    std::vector<int> U(size_t(depth) * s * s), L(U.size());
                    for (int i = 0; i < depth; ++i)
                        for (int b = 0; b < s; ++b)
                            for (int a = 0; a < s; ++a)
                                U[at(i, b, a)] = L[at(i, b, a)] =
                                    v->data->GetValue(Mirror(x - h - 1 + a, 7), Mirror(y - h - 1 + b, 6),
                                                      Mirror(z - zc + i, 4));
                    std::vector<double> le, la;
                    for (int e = 1; e <= 4; ++e) {
                        // Growing into copies makes all cells of a step read the surfaces of the
                        // previous step; updating in place would let a cell see neighbours that
                        // have already grown.
                        std::vector<int> U2 = U, L2 = L;
                        double area = 0;
                        for (int i = i0; i <= i1; ++i)
                            for (int j = h; j <= 2 * h + 1; ++j)
                                for (int l = h; l <= 2 * h + 1; ++l) {
                                    // The start values 0 and 1000 are neutral only because the
                                    // seeded levels lie between 0 and 900. Another range of levels
                                    // would need other bounds.
                                    int u = 0, lo = 1000;
                                    for (int d = -reach; d <= reach; ++d)
                                        for (int cc = -1; cc <= 1; ++cc)
                                            for (int g = -1; g <= 1; ++g) {
                                                u = std::max(u, U[at(i + d, j + cc, l + g)]);
                                                lo = std::min(lo, L[at(i + d, j + cc, l + g)]);
                                            }
                                    // A blanket moves by at least 1 from its own last height, and
                                    // further where a neighbour is already beyond that. From U 10
                                    // with a highest neighbour of 14 the cell goes to 14; with 10
                                    // it goes to 11.
                                    u = std::max(u, U[at(i, j, l)] + 1);
                                    lo = std::min(lo, L[at(i, j, l)] - 1);
                                    area += u - lo;
                                    U2[at(i, j, l)] = u;
                                    L2[at(i, j, l)] = lo;
                                }
                        // The volume between the blankets is divided by twice the scale to give
                        // the area at scale e.
                        area /= 2.0 * e;
                        le.push_back(std::log(double(e)));
                        la.push_back(area == 0 ? 0.0 : std::log(area));
                        U = U2;
                        L = L2;
                    }
                    ASSERT_NEAR(op.GetFeature()[k++], 3.0 - Slope(le, la), 1e-4) << x << " " << y << " " << z;
                }
    }

    // A single scale gives one point, through which no slope can be fitted, so the run is refused.
    VPG_TEXTURE few(flat.get(), voi.get());
    few.SetEMax(1);
    few.SetTools(2);
    EXPECT_FALSE(few.Apply());
    EXPECT_FALSE(few.GetFeature());
}

// Checks the exponent, the absolute slope of log measure against log width, for the maximum and
// the sum, and then the accepted ranges of window and measure.
TEST(TextureFractal, HolderExponents) {
    StdRecordingDialogHandler dialogs;
    // Code 3, maximum of a constant: the same at every width, exponent 0; it replaces code 2's values.
    auto flat = MakeVolume(8, 8, 6, [](int, int, int) { return 40; });
    auto voi = MakeVolume(8, 8, 6, [](int x, int y, int z) { return (x + y + z) % 7 == 0 ? 9 : 0; });
    VPG_TEXTURE op(flat.get(), voi.get());
    op.SetWindow(3);
    op.SetTools(2);
    ASSERT_TRUE(op.Apply());
    EXPECT_NEAR(op.GetFeature()[0], 3.0f, 1e-4);
    // The same object goes from code 2 to code 3, so reading 0 instead of the earlier 3 shows that
    // GetFeature was refilled.
    op.SetMeasure(1);
    op.SetWindow(5);
    op.SetTools(3);
    ASSERT_TRUE(op.Apply());
    EXPECT_NEAR(op.GetFeature()[0], 0.0f, 1e-6);

    // Code 3, sum of raw levels over clipped windows, z half-width floor(r / (2 ratio)).
    auto v = SeededVolume(7, 6, 5, 5, 1, 3000);
    Sizes(*v, 1.0, 0.5);
    auto small = MakeVolume(7, 6, 5, [](int x, int y, int z) { return (x + 2 * y + z) % 6 == 0; });
    VPG_TEXTURE holder(v.get(), small.get());
    holder.SetWindow(5);
    holder.SetTools(3);
    ASSERT_TRUE(holder.Apply());
    size_t k = 0;
    for (int z = 0; z < 5; ++z)
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 7; ++x) {
                if (small->data->GetValue(x, y, z) == 0) continue;
                std::vector<double> lr, lm;
                for (int r = 1; r <= 5; r += 2) {
                    // Here the depth is halved like the in-plane width, unlike the Haralick and
                    // first-order windows. With ratio 0.5, widths 1, 3 and 5 give h 0, 1, 2 and hz
                    // 1, 3, 5.
                    const int h = r / 2, hz = static_cast<int>(std::floor(r / (2 * 0.5)));
                    double m = 0;
                    for (int c = std::max(0, z - hz); c <= std::min(4, z + hz); ++c)
                        for (int b = std::max(0, y - h); b <= std::min(5, y + h); ++b)
                            for (int a = std::max(0, x - h); a <= std::min(6, x + h); ++a)
                                m += v->data->GetValue(a, b, c);
                    lr.push_back(std::log(double(r)));
                    lm.push_back(std::log(m));
                }
                // The exponent is compared without its sign, so the reference slope needs the
                // absolute value too.
                ASSERT_NEAR(holder.GetFeature()[k++], std::fabs(Slope(lr, lm)), 1e-5);
            }

    // Refusals: Window below 3 (code 3), Measure outside 1 .. 3 (codes 3, 4).
    struct Case {
        int code, window, measure;
    };
    // Each case breaks one rule only: the first has a valid measure with a window that is too
    // small, the others a valid window with a measure outside the range.
    for (const Case c : {Case{3, 2, 2}, Case{3, 5, 0}, Case{3, 5, 4}, Case{4, 5, 4}}) {
        VPG_TEXTURE t(v.get(), small.get());
        t.SetTools(c.code);
        t.SetWindow(c.window);
        t.SetMeasure(c.measure);
        EXPECT_FALSE(t.Apply()) << c.code << " " << c.window << " " << c.measure;
        EXPECT_FALSE(t.GetFeature());
    }
}

TEST(TextureFractal, ZeroMeasureGivesZero) {
    StdRecordingDialogHandler dialogs;
    // The window sums are zero or negative: at width 1 the column x 2 sums to 0 and the other
    // columns to a negative value. They have no usable logarithm, and the exponent must come out
    // as 0, not NaN.
    auto v = MakeVolume(5, 5, 5, [](int x, int, int) { return x == 2 ? 0 : -1000; });
    auto voi = MakeVolume(5, 5, 5, [](int x, int y, int z) { return y == 2 && z == 2 && x < 4; });
    VPG_TEXTURE op(v.get(), voi.get());
    op.SetWindow(3);
    op.SetTools(3);
    ASSERT_TRUE(op.Apply());
    for (int k = 0; k < 4; ++k) EXPECT_EQ(op.GetFeature()[k], 0.0f);
}

// Code 4 works slice by slice, so marking voxels in slice 5 only lets a single 2D run on that
// slice serve as the reference.
TEST(TextureFractal, PerSliceHolderEqualsPixelmill) {
    StdRecordingDialogHandler dialogs;
    auto v = SeededVolume(12, 10, 8, 55, 10, 800);
    v->SetModality(1);
    auto voi = MakeVolume(12, 10, 8, [](int x, int y, int z) { return z == 5 && (x * y) % 5 == 1; });
    VPG_TEXTURE op(v.get(), voi.get());
    op.SetWindow(5);
    op.SetMeasure(3);
    op.SetTools(4);
    ASSERT_TRUE(op.Apply());
    auto slice = v->GetImageAtPosition(5);
    ASSERT_TRUE(slice);
    IPG_HOLDER holder(slice.get());
    // Window and measure must equal those given to op, otherwise the two exponents describe
    // different things.
    holder.SetWindowSize(5);
    holder.SetMeasType(3);
    holder.SetTools(1900);
    ASSERT_TRUE(holder.Apply());
    const auto exponents = holder.GetHolder();
    size_t k = 0;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x)
            if (voi->data->GetValue(x, y, 5) != 0) {
                // The reference covers the whole slice in row order, while the feature array holds
                // the marked voxels only. Exact equality is possible because the reference is
                // narrowed to float first.
                EXPECT_EQ(op.GetFeature()[k++], static_cast<float>(exponents[y * 12 + x]));
            }
    EXPECT_GT(k, 5u);
}

// Each of the eight features is the local deviation of one wavelet band around the marked voxels.
// The bands come from a separate VPG_WAVELET run and the deviations are summed here.
TEST(TextureWavelet, FrameFeaturesPerVoxelOfInterest) {
    StdRecordingDialogHandler dialogs;
    auto v = SeededVolume(10, 9, 12, 8, -100, 700);
    Sizes(*v, 1.0, 3.0);
    auto voi =
        MakeVolume(10, 9, 12, [](int x, int y, int z) { return (x + y * 2 + z * 3) % 11 == 0 ? 1 : 0; });
    size_t n = 0;
    for (int value : Voxels(*voi)) n += value != 0;
    VPG_WAVELET frame(v.get());
    frame.SetTools(1);
    ASSERT_TRUE(frame.Apply());
    const VPG_BANDS bands = frame.GetWt_LH();
    VPG_TEXTURE op(v.get(), voi.get());
    op.SetTools(5);
    ASSERT_TRUE(op.Apply());
    // The getters are listed in band order, from LLL at 0 to HHH at 7, so got[b] belongs to
    // bands[b].
    const VPG_TEXTURE::Array got[8] = {op.GetLLL(), op.GetLLH(), op.GetLHL(), op.GetLHH(),
                                       op.GetHLL(), op.GetHLH(), op.GetHHL(), op.GetHHH()};
    // Window 7 with z voxels 3x as long: 7 x 7 x 5.
    for (int b = 0; b < 8; ++b) {
        size_t k = 0;
        for (int z = 0; z < 12; ++z)
            for (int y = 0; y < 9; ++y)
                for (int x = 0; x < 10; ++x) {
                    if (voi->data->GetValue(x, y, z) == 0) continue;
                    std::vector<double> w;
                    for (int c = std::max(0, z - 2); c <= std::min(11, z + 2); ++c)
                        for (int bb = std::max(0, y - 3); bb <= std::min(8, y + 3); ++bb)
                            for (int a = std::max(0, x - 3); a <= std::min(9, x + 3); ++a)
                                w.push_back(bands[b][(c * 9 + bb) * 10 + a]);
                    double m = 0, ss = 0;
                    for (double g : w) m += g / w.size();
                    for (double g : w) ss += (g - m) * (g - m);
                    // This deviation divides by n, not by n - 1 as the first-order one does.
                    const double sd = std::sqrt(ss / w.size());
                    ASSERT_NEAR(got[b][k], sd, 1e-3 * std::max(1.0, sd)) << b << " " << k;
                    ++k;
                }
        // Confirms that the loop met all the marked voxels counted at the start, so no band was
        // compared only in part.
        EXPECT_EQ(k, n);
    }
    // The direct call has to reproduce the separate run's bands; one value of one band is compared
    // exactly. A depth that differs from the volume's, 11 instead of 12, returns no bands.
    const VPG_BANDS mine = op.ComputeDiscreteWaveletFrame3D(v.get(), 10, 9, 12, 6, 0);
    ASSERT_EQ(mine.size(), 8u);
    EXPECT_EQ(mine[5][17], bands[5][17]);
    EXPECT_TRUE(op.ComputeDiscreteWaveletFrame3D(v.get(), 10, 9, 11, 6, 0).empty());

    // An empty volume of interest and an unsupported wavelet both end the run before any band
    // feature is stored.
    auto zero = MakeVolume(10, 9, 12);
    VPG_TEXTURE none(v.get(), zero.get());
    none.SetTools(5);
    EXPECT_FALSE(none.Apply());
    EXPECT_FALSE(none.GetLLL());
    VPG_TEXTURE bad(v.get(), voi.get());
    bad.SetWavelet(8);
    bad.SetTools(5);
    EXPECT_FALSE(bad.Apply());
    EXPECT_FALSE(bad.GetHHH());
}
