// 3D wavelets: the Haar transform against block sums formed here and against pywt, the frame's
// steps against the tap formulas, local deviations against neighbourhood counts, and the à trous
// decomposition against scipy's correlate1d passes.
#include <StdForms/std_recording_handler.h>
#include <Voxelmill/vpg_texture.h>
#include <Voxelmill/vpg_wavelet.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "voxelmill_test_util.h"

namespace {

// The Haar tap to five decimals. The rounding scales a three-axis band by about 1.000014 against
// exact 1/sqrt(2), well inside the 1e-4 relative tolerance used against pywt.
constexpr float kTap = 0.70711f;

// Runs a script with the distribution's Python in a fresh folder holding volume.raw (int16, the
// volume's voxels); returns the float32 contents of the files the script writes, by name.
std::map<std::string, std::vector<float>> RunPython(const VOL_STRUCT& in, const std::string& body,
                                                    const std::vector<std::string>& outputs) {
    // An empty interpreter path, a folder that can't be made or a script that fails gives an empty
    // map. The callers then look up a missing name, get an empty vector and fail their size check,
    // so a machine without Python fails these tests and doesn't skip them.
    const std::string python = KESTRANO_SYSTEM_PYTHON;
    std::map<std::string, std::vector<float>> result;
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/kestrano_wavelet_XXXXXX";
    if (python.empty() || mkdtemp(pattern) == nullptr) return result;
    const std::filesystem::path dir(pattern);
    const VOL_DATA& d = *in.data;
    {
        // The enclosing braces close the stream, and so flush it, before the script reads the
        // file.
        std::ofstream raw(dir / "volume.raw", std::ios::binary);
        raw.write(reinterpret_cast<const char*>(d.GetIDataAddress()), std::streamsize(d.GetNbOfVoxels() * 2));
    }
    // The temporary stream is closed at the end of this statement, so the script is complete when
    // it is started. The shape is given as z, y, x because x runs fastest in the voxel buffer.
    std::ofstream(dir / "script.py") << "import numpy as np\nimport os\nos.chdir(r'" << dir.string()
                                     << "')\nv = np.fromfile('volume.raw', dtype='<i2').reshape(("
                                     << d.GetZSize() << ", " << d.GetYSize() << ", " << d.GetXSize()
                                     << ")).astype(np.float64)\n"
                                     << body;
    // Both paths are quoted for the shell, so blanks in them don't split the command.
    const int status = std::system(("\"" + python + "\" \"" + (dir / "script.py").string() + "\"").c_str());
    if (status == 0)
        for (const std::string& name : outputs) {
            // A file the script did not write reads as no bytes and is stored as an empty vector.
            std::ifstream f(dir / name, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            std::vector<float> values(bytes.size() / sizeof(float));
            if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
            result[name] = values;
        }
    std::filesystem::remove_all(dir);
    return result;
}

// One Haar level of a volume formed from its 2 x 2 x 2 blocks: band (y, x, z letters, 1 = H).
std::vector<double> HaarBand(const VOL_STRUCT& v, int by, int bx, int bz) {
    // Blocks are visited with x fastest, then y, then z, so out[i] lines up with element i of the
    // band under test.
    const int X = v.data->GetXSize(), Y = v.data->GetYSize(), Z = v.data->GetZSize();
    std::vector<double> out;
    const double t = kTap;
    for (int k = 0; k < Z / 2; ++k)
        for (int j = 0; j < Y / 2; ++j)
            for (int i = 0; i < X / 2; ++i) {
                double s = 0;
                for (int c = 0; c < 2; ++c)
                    for (int b = 0; b < 2; ++b)
                        for (int a = 0; a < 2; ++a) {
                            // A low-pass letter adds the two voxels of a pair, a high-pass letter
                            // subtracts the second from the first. With bx = 1 and a step of 3
                            // along x, the four pairs of a block give 4 * (0 - 3) = -12, whatever
                            // the block's start.
                            const double sign =
                                (by && b ? -1.0 : 1.0) * (bx && a ? -1.0 : 1.0) * (bz && c ? -1.0 : 1.0);
                            s += sign * v.data->GetValue(2 * i + a, 2 * j + b, 2 * k + c);
                        }
                // One tap factor for each axis: the -12 above becomes -12 * 0.35356 = -4.2427.
                out.push_back(s * t * t * t);
            }
    return out;
}

}  // namespace

TEST(WaveletTransform, HaarBandsAgainstBlockSums) {
    StdRecordingDialogHandler dialogs;
    struct Case {
        const char* name;
        std::function<int(int, int, int)> f;
        unsigned X, Y, Z;
    };
    // The constant must leave the seven detail bands at 0, the ramp must fill only LLL and LHL,
    // and the seeded rule (values -9 .. 13) reaches the other bands. The ramp's three sizes
    // differ, so an exchange of axes would show.
    const Case cases[] = {
        {"constant", [](int, int, int) { return 7; }, 4, 4, 4},
        {"8 cubed seeded", [](int x, int y, int z) { return (x * 37 + y * 11 + z * 5) % 23 - 9; }, 8, 8, 8},
        {"ramp along x", [](int x, int, int) { return 3 * x; }, 6, 4, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = MakeVolume(c.X, c.Y, c.Z, c.f);
        VPG_WAVELET op(v.get());
        // No code is set here: the decimated transform is what a new object runs.
        ASSERT_TRUE(op.Apply());
        const VPG_BANDS bands = op.GetWt_LH();
        ASSERT_EQ(bands.size(), 8u);
        for (int b = 0; b < 8; ++b) {
            // The band number holds the letters as bits, y in 4, x in 2, z in 1: b = 5 is binary
            // 101, high along y and z, low along x. The shift binds tighter than the &, so no
            // brackets are needed.
            const std::vector<double> ref = HaarBand(*v, b >> 2 & 1, b >> 1 & 1, b & 1);
            for (size_t i = 0; i < ref.size(); ++i) ASSERT_NEAR(bands[b][i], ref[i], 1e-4) << b << " " << i;
        }
    }
    // The figures as quoted: LLL 2.8285 c of a constant, LHL -1.4142 a of a ramp of step a.
    auto constant = MakeVolume(4, 4, 4, [](int, int, int) { return 10; });
    VPG_WAVELET op(constant.get());
    ASSERT_TRUE(op.Apply());
    EXPECT_NEAR(op.GetWt_LH()[0][0], 28.285, 1e-3);
    auto ramp = MakeVolume(6, 4, 2, [](int x, int, int) { return 3 * x; });
    VPG_WAVELET r(ramp.get());
    ASSERT_TRUE(r.Apply());
    // Band 2 is high along x alone and has 3 * 2 * 1 = 6 values. They are equal because the
    // difference within a pair is the same along the whole ramp.
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(r.GetWt_LH()[2][i], -1.4142 * 3, 1e-3);
}

TEST(WaveletTransform, SeededVolumeEqualsPywt) {
    StdRecordingDialogHandler dialogs;
    // Three different even sizes: even because the transform halves each axis, different so that a
    // wrong axis order can't pass.
    auto v = SeededVolume(16, 12, 8, 72, -500, 1500);
    // Our letters run y, x, z; pywt's keys run over the array axes z, y, x.
    const std::string body =
        "import pywt\n"
        "c = pywt.dwtn(v, 'haar', mode='periodization')\n"
        "for b in range(8):\n"
        "    y, x, z = (b >> 2) & 1, (b >> 1) & 1, b & 1\n"
        "    key = 'ad'[z] + 'ad'[y] + 'ad'[x]\n"
        "    c[key].astype('<f4').tofile('band%d.raw' % b)\n";
    std::vector<std::string> names;
    for (int b = 0; b < 8; ++b) names.push_back("band" + std::to_string(b) + ".raw");
    // Periodization keeps a band at exactly half the length on each axis. Other pywt modes may
    // lengthen it, and the size check below would then fail.
    auto ref = RunPython(*v, body, names);
    VPG_WAVELET op(v.get());
    ASSERT_TRUE(op.Apply());
    const VPG_BANDS bands = op.GetWt_LH();
    ASSERT_EQ(bands.size(), 8u);
    for (int b = 0; b < 8; ++b) {
        // operator[] adds an empty vector for a name Python did not deliver, so the next check
        // reports the missing band before any element is read.
        const std::vector<float>& r = ref[names[b]];
        ASSERT_EQ(r.size(), 8u * 6 * 4) << "pywt gave no band " << b;
        for (size_t i = 0; i < r.size(); ++i)
            ASSERT_NEAR(bands[b][i], r[i], 1e-4 * std::max(1.0f, std::fabs(r[i]))) << b << " " << i;
    }
}

// A refused run must return false and also leave no bands behind, so that a caller can't take the
// result of an earlier run for the new one.
TEST(WaveletTransform, Refusals) {
    // The recorder collects the messages that the refusals raise; HasMessage searches them further
    // down.
    StdRecordingDialogHandler dialogs;
    auto v = MakeVolume(4, 4, 4, [](int x, int, int) { return x; });
    VPG_WAVELET op(v.get());
    op.SetTools(3);
    EXPECT_FALSE(op.Apply());
    op.SetTools(0);
    ASSERT_TRUE(op.Apply());
    // Taken while the object still holds a good result. The loop then makes that same object fail,
    // which checks both that its own list is emptied and that this one is unharmed.
    const VPG_BANDS kept = op.GetWt_LH();
    // Numbers 4 and 5 do name filters, and the frame's steps accept them in a later test, but the
    // decimated transform takes neither.
    for (int number : {3, 4, 5, 9}) {
        op.SetNameWavelet(number);
        EXPECT_FALSE(op.Apply()) << number;
        EXPECT_TRUE(op.GetWt_LH().empty());
    }
    // A list fetched before stays readable after the reruns and the object's end.
    EXPECT_NEAR(kept[0][0], kTap * kTap * kTap * 4, 1e-4);  // the block 0, 1 along x
    // One odd length is enough for a refusal, as its voxels can't be paired; the single slice
    // below fails in the same way.
    auto odd = MakeVolume(4, 3, 4);
    VPG_WAVELET o(odd.get());
    EXPECT_FALSE(o.Apply());
    EXPECT_TRUE(o.GetWt_LH().empty());
    auto thin = MakeVolume(4, 4, 1);
    VPG_WAVELET t(thin.get());
    EXPECT_FALSE(t.Apply());
    VPG_WAVELET none(nullptr);
    EXPECT_FALSE(none.Apply());
    EXPECT_TRUE(dialogs.HasMessage("Pas de volume d'entrée!"));
    // A number with no filter gives an unallocated matrix instead of an error, so callers must
    // test IsAllocated before reading taps.
    EXPECT_FALSE(VPG_WAVELET::ChoiceWaveletHigh(3).IsAllocated());
    EXPECT_FALSE(VPG_WAVELET::ChoiceWaveletDown(8).IsAllocated());
    const MTH_MATRIX d5 = VPG_WAVELET::ChoiceWaveletDown(5);
    ASSERT_EQ(d5.GetNbCols(), 8);
    // The entries are narrowed to float first so that they can be compared exactly with float
    // literals.
    EXPECT_EQ(static_cast<float>(d5.Get(0, 0)), 0.23037781f);
    EXPECT_EQ(static_cast<float>(d5.Get(0, 7)), -0.010597402f);
    const MTH_MATRIX h7 = VPG_WAVELET::ChoiceWaveletHigh(7);
    ASSERT_EQ(h7.GetNbCols(), 6);
    EXPECT_EQ(static_cast<float>(h7.Get(0, 0)), -0.33267f);
}

TEST(WaveletFrame, StepsFollowTheTapFormulas) {
    StdRecordingDialogHandler dialogs;
    // The volume lends only its sizes to the steps; the samples filtered are those of f. A line of
    // 5 makes the wrap-around visible, since the length is no multiple of the spreads used.
    auto v = MakeVolume(5, 1, 1);
    VPG_WAVELET op(v.get());
    const float f[5] = {3, -1, 4, 1, -5};
    struct Case {
        int wavelet, scale;
    };
    // Scale -1 stands for a spread of 0, where the taps all fall on sample i: Haar then gives 2 *
    // 0.70711 * f[i] for the low band and 0 for the high one. Scale 40 reaches far beyond the
    // line.
    for (const Case c : {Case{6, 1}, Case{6, 0}, Case{4, 0}, Case{7, 3}, Case{5, 40}, Case{6, -1}}) {
        SCOPED_TRACE(std::to_string(c.wavelet) + " at scale " + std::to_string(c.scale));
        // Direction 1 filters along x here. In Filtering3DByWavelet direction 1 filters along y,
        // so the two numberings must not be mixed.
        const VPG_BANDS lh = op.Filtering3DForDWF(f, c.wavelet, 1, c.scale);
        ASSERT_EQ(lh.size(), 2u);
        const MTH_MATRIX h = VPG_WAVELET::ChoiceWaveletDown(c.wavelet);
        // Spread 2^scale, taken modulo the line however far it reaches.
        long spread = 0;
        if (c.scale >= 0) {
            spread = 1;
            // Reducing at each doubling keeps the number small and leaves the sample reached
            // unchanged. Scale 3 goes 1, 2, 4, 3, as 8 modulo 5 is 3; scale 40 ends at 1, as 2^4
            // is 1 modulo 5.
            for (int e = 0; e < c.scale; ++e) spread = spread * 2 % 5;
        }
        for (int i = 0; i < 5; ++i) {
            double lo = 0, hi = 0;
            for (int t = 0; t < h.GetNbCols(); ++t) {
                const double w = h.Get(0, t);
                // The low-pass looks forward from sample i.
                lo += w * f[((i + t * spread) % 5 + 5) % 5];
                // The high-pass looks backward and flips the sign of the odd taps. The remainder
                // of a negative number is negative or 0 in C++, so a multiple of 5 is added before
                // the second modulo.
                hi += (t % 2 ? -w : w) * f[((i - t * spread) % 5 + 25 * 5) % 5];
            }
            EXPECT_NEAR(lh[0][i], lo, 1e-4) << i;
            EXPECT_NEAR(lh[1][i], hi, 1e-4) << i;
        }
    }
    // The quoted scale-1 Haar case, the high-pass wrapping at the first sample.
    const VPG_BANDS haar = op.Filtering3DForDWF(f, 6, 1, 1);
    // The spread is 2: sample 4 pairs with 6 modulo 5 = 1, giving 0.70711 * (-5 - 1) = -4.2427. In
    // the line after, sample 0 pairs with -2, which wraps to 3, giving 0.70711 * (3 - 1) = 1.4142.
    EXPECT_NEAR(haar[0][4], kTap * (f[4] + f[1]), 1e-5);
    EXPECT_NEAR(haar[1][0], kTap * f[0] - kTap * f[3], 1e-5);
    EXPECT_TRUE(op.Filtering3DForDWF(f, 8, 1, 0).empty());
    VPG_WAVELET none(nullptr);
    EXPECT_TRUE(none.Filtering3DForDWF(f, 6, 1, 0).empty());
    // This text differs from the one Apply gives for a missing volume ("d'entrée"), so the two
    // checks are not interchangeable.
    EXPECT_TRUE(dialogs.HasMessage("Pas de volume en entrée!"));
}

TEST(WaveletFrame, DirectionsAndBandOrder) {
    StdRecordingDialogHandler dialogs;
    // A volume varying along one axis only: the frame's high-pass letter of that axis carries it.
    struct Case {
        const char* name;
        std::function<int(int, int, int)> f;
        int band;  // LHL .. : the one non-zero detail band
    };
    // The frame numbers its bands by x in 4, z in 2 and y in 1, unlike the decimated transform
    // with y in 4, x in 2 and z in 1. Code that reads bands by number must know which of the two
    // produced them. The sizes are even, so the alternating 5, 0 pattern continues across the wrap
    // without a false edge.
    const Case cases[] = {
        {"along x", [](int x, int, int) { return x % 2 ? 5 : 0; }, 4},  // HLL: x stage first
        {"along z", [](int, int, int z) { return z % 2 ? 5 : 0; }, 2},  // LHL
        {"along y", [](int, int y, int) { return y % 2 ? 5 : 0; }, 1},  // LLH
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = MakeVolume(4, 6, 8, c.f);
        VPG_WAVELET op(v.get());
        op.SetTools(1);
        ASSERT_TRUE(op.Apply());
        const VPG_BANDS b = op.GetWt_LH();
        ASSERT_EQ(b.size(), 8u);
        // Band 0 is left out, being the approximation, which is not 0 for these volumes.
        for (int k = 1; k < 8; ++k) {
            double energy = 0;
            // Absolute values, because the alternating signs of a detail band would cancel in a
            // plain sum.
            for (int i = 0; i < 4 * 6 * 8; ++i) energy += std::fabs(b[k][i]);
            if (k == c.band)
                EXPECT_GT(energy, 1.0) << k;
            else
                EXPECT_NEAR(energy, 0.0, 1e-3) << k;
        }
    }
}

TEST(WaveletFrame, ConstantGivesScaledApproximationAndZeroDeviations) {
    StdRecordingDialogHandler dialogs;
    // Two of the sizes are odd: the frame does not halve, so it accepts them, and its bands keep
    // the 60 voxels of the volume.
    auto v = MakeVolume(5, 4, 3, [](int, int, int) { return 9; });
    VPG_WAVELET op(v.get());
    op.SetTools(1);
    ASSERT_TRUE(op.Apply());
    const VPG_BANDS b = op.GetWt_LH();
    ASSERT_EQ(b.size(), 8u);
    // A low-pass over a constant multiplies it by 2 * 0.70711 = 1.41422, once for each axis, so 9
    // becomes about 25.456.
    const double lll = 9.0 * std::pow(1.41422, 3);
    // Read before the object is used again, so the count covers this one run.
    ASSERT_EQ(dialogs.waitBars.size(), 1u);
    EXPECT_EQ(dialogs.waitBars[0]->title, "Décomposition en ondelette via DWF");
    EXPECT_EQ(dialogs.waitBars[0]->maximum, 30);  // six steps
    EXPECT_EQ(dialogs.waitBars[0]->position, 30);
    for (int i = 0; i < 60; ++i) {
        ASSERT_NEAR(b[0][i], lll, 1e-3);
        for (int k = 1; k < 8; ++k) ASSERT_NEAR(b[k][i], 0.0, 1e-4);
    }
    auto approx = op.ComputeApproximationOfDiscreteWaveletFrame3D();
    ASSERT_TRUE(approx);
    EXPECT_NEAR(approx[17], lll, 1e-3);
    // Code 2 gives the local deviations of the frame's bands, which are 0 here since each band is
    // constant.
    op.SetTools(2);
    ASSERT_TRUE(op.Apply());
    for (const auto& s : op.GetWt_LH())
        for (int i = 0; i < 60; ++i) ASSERT_NEAR(s[i], 0.0, 1e-3);
    // The frame list fetched before stays whole.
    EXPECT_NEAR(b[0][59], lll, 1e-3);
}

TEST(WaveletFrame, DeviationNeighbourhoodsAndMask) {
    StdRecordingDialogHandler dialogs;
    auto v = MakeVolume(4, 4, 4);
    VPG_WAVELET op(v.get());
    // One at the centre voxel of its window, 0 elsewhere: deviation sqrt(n - 1) / n for n voxels.
    struct Case {
        int x, y, z, n;
    };
    // The window is cut at the faces, not mirrored: a corner keeps 2 * 2 * 2 = 8 voxels, an edge
    // 12, a face 18, the inside 27. The mean is 1 / n and the mean square 1 / n, so the variance
    // is 1/n - 1/n^2 = (n - 1) / n^2; for a corner the deviation is sqrt(7) / 8 = 0.3307.
    for (const Case c : {Case{0, 0, 0, 8}, Case{1, 0, 0, 12}, Case{1, 1, 0, 18}, Case{1, 2, 1, 27}}) {
        std::vector<float> band(64, 0.0f);
        band[size_t((c.z * 4 + c.y) * 4 + c.x)] = 1.0f;
        EXPECT_NEAR(op.ComputeStandardDeviation(band.data(), c.x, c.y, c.z, 3), std::sqrt(c.n - 1.0) / c.n,
                    1e-6)
            << c.n;
    }
    // Code 2 with a mask: 0 where the mask is not 32761, the 3 x 3 x 3 deviation of the frame elsewhere.
    auto in = SeededVolume(6, 5, 4, 9, 0, 200);
    // The value 1 at y = 1 checks that a non-zero mask voxel is not enough: it must equal the
    // object mark.
    auto mask = MakeVolume(6, 5, 4, [](int x, int y, int) { return x == 2 ? kObject : (y == 1 ? 1 : 0); });
    // The reference bands come from a run without the mask, since the mask chooses the voxels that
    // get a deviation and not the data that enter it.
    VPG_WAVELET frame(in.get());
    frame.SetTools(1);
    ASSERT_TRUE(frame.Apply());
    const VPG_BANDS bands = frame.GetWt_LH();
    VPG_WAVELET dev(in.get(), mask.get());
    dev.SetTools(2);
    ASSERT_TRUE(dev.Apply());
    const VPG_BANDS s = dev.GetWt_LH();
    ASSERT_EQ(s.size(), 8u);
    for (int k = 0; k < 8; ++k)
        for (int z = 0; z < 4; ++z)
            for (int y = 0; y < 5; ++y)
                for (int x = 0; x < 6; ++x) {
                    const int i = (z * 5 + y) * 6 + x;
                    if (x != 2) {
                        // Compared exactly, as a voxel outside the mask is to hold 0 itself and
                        // not a small computed value.
                        ASSERT_EQ(s[k][i], 0.0f);
                        continue;
                    }
                    // For x = 2 the window also takes in x = 1 and x = 3, which lie outside the
                    // mask. Leaving masked-out neighbours out of the sums would change the result.
                    double sum = 0, sq = 0;
                    int n = 0;
                    for (int c = std::max(0, z - 1); c <= std::min(3, z + 1); ++c)
                        for (int b = std::max(0, y - 1); b <= std::min(4, y + 1); ++b)
                            for (int a = std::max(0, x - 1); a <= std::min(5, x + 1); ++a, ++n)
                                sum += bands[k][(c * 5 + b) * 6 + a];
                    const double mean = sum / n;
                    for (int c = std::max(0, z - 1); c <= std::min(3, z + 1); ++c)
                        for (int b = std::max(0, y - 1); b <= std::min(4, y + 1); ++b)
                            for (int a = std::max(0, x - 1); a <= std::min(5, x + 1); ++a) {
                                const double d = bands[k][(c * 5 + b) * 6 + a] - mean;
                                sq += d * d;
                            }
                    // The squares are divided by n, not n - 1: this is the deviation of the window
                    // itself, not an estimate from a sample.
                    ASSERT_NEAR(s[k][i], std::sqrt(sq / n), 1e-3 * std::max(1.0, std::sqrt(sq / n))) << k;
                }
    // The deviations need the frame first, so a wavelet the frame can't use makes code 2 fail as
    // well, with a message of its own.
    VPG_WAVELET bad(in.get());
    bad.SetNameWavelet(2);
    bad.SetTools(2);
    EXPECT_FALSE(bad.Apply());
    EXPECT_TRUE(bad.GetWt_LH().empty());
    EXPECT_TRUE(dialogs.HasMessage("Erreur dans le calcul de la DWF!"));
}

TEST(WaveletATrous, EqualsScipyCorrelatePasses) {
    StdRecordingDialogHandler dialogs;
    auto in = SeededVolume(9, 7, 6, 31, -300, 900);
    auto out = MakeVolume(9, 7, 6);
    VPG_WAVELET op(in.get());
    op.SetVolOut(out.get());
    // Direction 9 smooths along the three axes, matched by the script's loop over array axes 2, 1,
    // 0, that is x, y, z.
    op.SetDirection(9);
    op.SetNbScale(2);
    op.SetTools(8);
    ASSERT_TRUE(op.Apply());
    // At scale j the weights 1 4 6 4 1 stand 2^(j-1) voxels apart: j = 1 gives five adjacent
    // weights, j = 2 gives 1 0 4 0 6 0 4 0 1. They sum to 16, hence the division. c is carried
    // over, so the second scale smooths the result of the first and not the input.
    const std::string body =
        "from scipy import ndimage\n"
        "c = v\n"
        "for j in (1, 2):\n"
        "    w = np.zeros(2 ** (j + 1) + 1)\n"
        "    s = 2 ** j\n"
        "    w[0] = w[-1] = 1; w[s // 2] = w[s + s // 2] = 4; w[s] = 6\n"
        "    for axis in (2, 1, 0):\n"
        "        c = ndimage.correlate1d(c, w / 16.0, axis=axis, mode='mirror')\n"
        "    c.astype('<f4').tofile('smooth%d.raw' % j)\n";
    auto ref = RunPython(*in, body, {"smooth1.raw", "smooth2.raw"});
    const VPG_BANDS wt = op.GetWt(), wave = op.GetWave();
    ASSERT_EQ(wt.size(), 2u);
    ASSERT_EQ(wave.size(), 2u);
    const size_t n = 9 * 7 * 6;
    for (int s = 0; s < 2; ++s) {
        const std::vector<float>& r = ref["smooth" + std::to_string(s + 1) + ".raw"];
        ASSERT_EQ(r.size(), n) << "scipy gave no smoothing " << s;
        for (size_t i = 0; i < n; ++i)
            ASSERT_NEAR(wt[s][i], r[i], 1e-5 * std::max(1.0f, std::fabs(r[i]))) << s;
    }
    const int16_t* v = in->data->GetIDataAddress();
    const int16_t* o = out->data->GetIDataAddress();
    for (size_t i = 0; i < n; ++i) {
        // The details are the differences between successive smoothings, so they telescope: the
        // last smoothing plus both details restores the input.
        EXPECT_NEAR(wt[1][i] + wave[0][i] + wave[1][i], v[i], 1e-4 * std::max(1, std::abs(int(v[i]))));
        // The output volume receives the last smoothing floored, which for negative values differs
        // from a plain cast: -0.5 becomes -1, not 0.
        EXPECT_EQ(o[i], static_cast<int>(std::floor(wt[1][i])));
    }
}

TEST(WaveletATrous, ConstantsMasksAndRounding) {
    StdRecordingDialogHandler dialogs;
    struct Case {
        const char* name;
        std::function<int(int, int, int)> f;
        int direction;
    };
    // The second volume varies along y and z but is filtered with direction 10, along x alone.
    // Smoothing along another axis would alter it near the mirrored faces and give non-zero
    // details.
    const Case cases[] = {
        {"constant", [](int, int, int) { return -12; }, 9},
        {"constant along x", [](int, int y, int z) { return y * 7 - z * 3; }, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto in = MakeVolume(6, 5, 4, c.f);
        auto out = MakeVolume(6, 5, 4);
        VPG_WAVELET op(in.get());
        op.SetVolOut(out.get());
        op.SetDirection(c.direction);
        op.SetTools(8);
        ASSERT_TRUE(op.Apply());
        for (const auto& d : op.GetWave())
            for (int i = 0; i < 120; ++i) ASSERT_NEAR(d[i], 0.0, 1e-4);
        // Flooring makes this strict: a smoothing a hair below -12 would be stored as -13.
        EXPECT_EQ(Voxels(*out), Voxels(*in));
    }
    // A line of -1, 0, -1, 0, -1 along x: (1 (-1) + 6 (-1) + 1 (-1)) / 16 = -0.5 at its centre, floored to
    // -1.
    auto line = MakeVolume(5, 1, 1, [](int x, int, int) { return x % 2 ? 0 : -1; });
    auto out = MakeVolume(5, 1, 1);
    VPG_WAVELET op(line.get());
    op.SetVolOut(out.get());
    op.SetDirection(10);
    op.SetNbScale(1);
    op.SetTools(8);
    ASSERT_TRUE(op.Apply());
    EXPECT_FLOAT_EQ(op.GetWt()[0][2], -0.5f);
    EXPECT_EQ(out->data->GetValue(2u, 0u, 0u), -1);
    // Masked: voxels outside keep their value in every smoothing.
    auto in = SeededVolume(6, 5, 4, 3, 0, 1000);
    auto mask = MakeVolume(6, 5, 4, [](int x, int, int) { return x < 3 ? kObject : 1; });
    auto o2 = MakeVolume(6, 5, 4);
    VPG_WAVELET masked(in.get(), mask.get());
    masked.SetVolOut(o2.get());
    masked.SetDirection(9);
    masked.SetTools(8);
    ASSERT_TRUE(masked.Apply());
    // i % 6 is the x coordinate, so 3 and above are the voxels outside the mask. Exact equality
    // holds because they are carried through unfiltered, which also makes their detail exactly 0.
    for (int i = 0; i < 120; ++i)
        if (i % 6 >= 3) {
            ASSERT_EQ(masked.GetWt()[1][i], in->data->GetIDataAddress()[i]);
            ASSERT_EQ(masked.GetWave()[0][i], 0.0f);
        }
}

TEST(WaveletATrous, FilterAndRefusals) {
    StdRecordingDialogHandler dialogs;
    auto in = MakeVolume(10, 10, 10);
    // One slice fewer than the input; a difference on a single axis must be refused.
    auto other = MakeVolume(10, 10, 9);
    VPG_WAVELET op(in.get());
    op.SetVolOut(other.get());
    op.SetTools(8);
    EXPECT_FALSE(op.Apply());
    EXPECT_TRUE(dialogs.HasMessage("Les volumes d'entrée et de sortie n'ont pas les mêmes dimensions!"));
    VPG_WAVELET alone(in.get());
    alone.SetTools(8);
    EXPECT_FALSE(alone.Apply());
    EXPECT_TRUE(dialogs.HasMessage("Pas de volume d'entrée ou de sortie!"));
    auto out = MakeVolume(10, 10, 10);
    op.SetVolOut(out.get());
    for (int direction : {8, 13}) {
        op.SetDirection(direction);
        EXPECT_FALSE(op.Apply()) << direction;
    }
    // A valid direction is set first, so the refusal that follows can come only from the scale
    // count of 0.
    op.SetDirection(9);
    op.SetNbScale(0);
    EXPECT_FALSE(op.Apply());
    // Spreads beyond the volume fold back inside: 2^5 on 10 voxels.
    op.SetNbScale(5);
    // One reflection is not enough at this reach. Offset -32 from voxel 0 folds to 32, then to 2 *
    // 10 - 2 - 32 = -14, then to 14, and lastly to 4.
    EXPECT_TRUE(op.Apply());
    // The filter is a correlation (not flipped), mirrored at the faces, divided by |sum|.
    const float data[4] = {1, 2, 3, 4};
    const float mask[3] = {-2, 0, 0};
    auto row = MakeVolume(4, 1, 1);
    VPG_WAVELET f(row.get());
    auto r = f.ApplyFilter(data, 4, 1, 1, mask, 3, 1, 1, nullptr);
    ASSERT_TRUE(r);
    // The single weight sits one voxel before the centre, so r[i] = -2 * data[i - 1] / 2; a
    // flipped filter would read data[i + 1]. At i = 0 the index -1 mirrors to 1, which gives -2,
    // where repeating the edge voxel would give -1. Dividing by the absolute sum keeps the minus
    // sign.
    const float expected[4] = {-2 * 2 / 2.0f, -2 * 1 / 2.0f, -2 * 2 / 2.0f, -2 * 3 / 2.0f};
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(r[i], expected[i]) << i;
    // A filter of even length has no centre voxel and is refused with an empty result.
    EXPECT_FALSE(f.ApplyFilter(data, 4, 1, 1, mask, 2, 1, 1, nullptr));
    EXPECT_TRUE(dialogs.HasMessage("Taille du filtre invalide"));
    auto k2 = VPG_WAVELET::Mask_y(2);
    ASSERT_TRUE(k2);
    // The mask for scale 2 is a cube of side 2^3 + 1 = 9 with its weights on the centre line, here
    // x = 4, z = 4. They are the raw weights, not yet divided by 16.
    const int w = 9;
    std::vector<float> line;
    for (int y = 0; y < w; ++y) line.push_back(k2[size_t(4 + y * w + 4 * w * w)]);
    EXPECT_EQ(line, (std::vector<float>{1, 0, 4, 0, 6, 0, 4, 0, 1}));
    EXPECT_FALSE(VPG_WAVELET::Mask_x(0));
}

namespace {

// One decimated stage as it was first written: every tap's index through the modulo, line by
// line, each sum begun at 0 and added tap by tap in single precision. Sizes are those of the
// band the stage receives; axis 0 x, 1 y, 2 z.
std::vector<float> ReferenceStage(const std::vector<float>& in, int64_t X, int64_t Y, int64_t Z, int axis,
                                  const std::vector<float>& taps, int64_t half) {
    const int64_t n = axis == 0 ? X : axis == 1 ? Y : Z;
    // Only the filtered axis is halved.
    const int64_t oX = axis == 0 ? X / 2 : X, oY = axis == 1 ? Y / 2 : Y, oZ = axis == 2 ? Z / 2 : Z;
    std::vector<float> out(static_cast<size_t>(oX * oY * oZ));
    for (int64_t z = 0; z < oZ; ++z)
        for (int64_t y = 0; y < oY; ++y)
            for (int64_t x = 0; x < oX; ++x) {
                const int64_t k = axis == 0 ? x : axis == 1 ? y : z;
                // Starting at +0 counts in a bitwise comparison: products that are all -0 sum to
                // +0 this way, but would stay -0 if the sum began with the first product.
                float a = 0.0f;
                for (size_t t = 0; t < taps.size(); ++t) {
                    // The taps run backward from 2k + half. Haar has half = 1 and reads 2k + 1,
                    // then 2k. Six taps on a line of 12 read 3, 2, 1, 0, -1, -2 for k = 0, the
                    // last two wrapping to 11 and 10; for k = 5 they begin at 13, which wraps to
                    // 1.
                    int64_t i = (2 * k + half - static_cast<int64_t>(t)) % n;
                    if (i < 0) i += n;
                    const int64_t sx = axis == 0 ? i : x, sy = axis == 1 ? i : y, sz = axis == 2 ? i : z;
                    // Both the running sum and the order of the taps affect the last bits. A
                    // double sum or another order would be closer or equal in value terms but
                    // could break the comparison to the bit.
                    a += taps[t] * in[static_cast<size_t>((sz * Y + sy) * X + sx)];
                }
                out[static_cast<size_t>((z * oY + y) * oX + x)] = a;
            }
    return out;
}

std::vector<float> TapsOf(const MTH_MATRIX& m) {
    std::vector<float> t;
    // Narrowed here, before any product is formed, so that the stages work with single-precision
    // taps.
    for (int c = 0; c < m.GetNbCols(); ++c) t.push_back(static_cast<float>(m.Get(0, c)));
    return t;
}

}  // namespace

TEST(WaveletTransform, BandsEqualTheTapByTapStagesToTheBit) {
    StdRecordingDialogHandler dialogs;
    // Lengths of 2 make every tap wrap; the longer filter wraps at both ends of longer lines.
    struct Case {
        const char* name;
        int wavelet;
        unsigned X, Y, Z;
    };
    const Case cases[] = {
        {"Haar 10 x 6 x 4", 6, 10, 6, 4},
        {"Haar 2 x 2 x 2", 6, 2, 2, 2},
        {"7, 12 x 8 x 6", 7, 12, 8, 6},
        {"7, 2 x 4 x 2", 7, 2, 4, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = SeededVolume(c.X, c.Y, c.Z, 11, -3000, 3000);
        VPG_WAVELET op(v.get());
        op.SetNameWavelet(c.wavelet);
        ASSERT_TRUE(op.Apply());
        const VPG_BANDS bands = op.GetWt_LH();
        ASSERT_EQ(bands.size(), 8u);
        const std::vector<float> h = TapsOf(VPG_WAVELET::ChoiceWaveletDown(c.wavelet)),
                                 g = TapsOf(VPG_WAVELET::ChoiceWaveletHigh(c.wavelet));
        // The low filter's length sets the offset for both filters.
        const int64_t half = static_cast<int64_t>(h.size()) / 2;
        const int64_t X = c.X, Y = c.Y, Z = c.Z;
        const int16_t* p = v->data->GetIDataAddress();
        const std::vector<float> voxels(p, p + v->data->GetNbOfVoxels());
        int b = 0;
        // The stages go y, x, z with the low filter first, so b counts up in the same order as the
        // band numbers. The sizes passed on shrink as the stages proceed: Y is halved for the
        // second, X and Y for the third.
        for (const auto* f1 : {&h, &g}) {
            const std::vector<float> s1 = ReferenceStage(voxels, X, Y, Z, 1, *f1, half);
            for (const auto* f2 : {&h, &g}) {
                const std::vector<float> s2 = ReferenceStage(s1, X, Y / 2, Z, 0, *f2, half);
                for (const auto* f3 : {&h, &g}) {
                    const std::vector<float> s3 = ReferenceStage(s2, X / 2, Y / 2, Z, 2, *f3, half);
                    // memcmp tells +0 from -0 and allows no rounding difference, unlike the
                    // tolerance checks of the other tests.
                    ASSERT_EQ(std::memcmp(s3.data(), bands[b].get(), s3.size() * sizeof(float)), 0) << b;
                    ++b;
                }
            }
        }
        // The single stage on a float band gives the same as the reference too.
        const MTH_MATRIX low = VPG_WAVELET::ChoiceWaveletDown(c.wavelet),
                         high = VPG_WAVELET::ChoiceWaveletHigh(c.wavelet);
        for (int direction = 1; direction <= 3; ++direction) {
            // The stage gets a bare pointer, so the band must have the size that its direction
            // implies: the full volume for 1, Y halved for 2, X and Y halved for 3.
            const int64_t sy = direction >= 2 ? Y / 2 : Y, sx = direction == 3 ? X / 2 : X;
            std::vector<float> band(static_cast<size_t>(sx * sy * Z));
            // Fractional values make the additions round, so a changed order of summation would
            // show; sums of whole voxel values might hide it.
            for (size_t i = 0; i < band.size(); ++i) band[i] = 0.37f * static_cast<float>(voxels[i]) - 11.5f;
            const VPG_BANDS pair = op.Filtering3DByWavelet(band.data(), &low, &high, direction);
            ASSERT_EQ(pair.size(), 2u);
            // Directions 1, 2, 3 filter y, x, z, the order in which the full transform applies
            // them.
            const int axis = direction == 1 ? 1 : direction == 2 ? 0 : 2;
            const std::vector<float> lo = ReferenceStage(band, sx, sy, Z, axis, h, half),
                                     hi = ReferenceStage(band, sx, sy, Z, axis, g, half);
            EXPECT_EQ(std::memcmp(lo.data(), pair[0].get(), lo.size() * sizeof(float)), 0) << direction;
            EXPECT_EQ(std::memcmp(hi.data(), pair[1].get(), hi.size() * sizeof(float)), 0) << direction;
        }
    }
}
