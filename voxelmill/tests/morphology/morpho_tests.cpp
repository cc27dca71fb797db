// Morphology: the spherical elements, the border modes and the four operations, checked against a
// plain transcription that reads every voxel of the element's box.
#include <StdForms/std_recording_handler.h>
#include <Voxelmill/vpg_morpho_processing.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "voxelmill_test_util.h"

namespace {

// Copies the weights out, x running fastest, then y, then z. The copy stays valid when the
// structuring element is replaced, and it reads the data as int, so the kernel must be an integer
// one.
std::vector<int> Weights(const VPG_FILTER& k) {
    const int* w = k.GetDataFilter();
    return std::vector<int>(w, w + k.GetSizeX() * k.GetSizeY() * k.GetSizeZ());
}

// The operation voxel by voxel; interior voxels only, the border as given.
std::vector<int> Transcribe(const VOL_STRUCT& in, const VOL_STRUCT* voi, const VPG_FILTER& k, bool erosion,
                            bool binary, const std::vector<int>& border) {
    const VOL_DATA& d = *in.data;
    const int X = d.GetXSize(), Y = d.GetYSize(), Z = d.GetZSize();
    const int sx = k.GetSizeX(), sy = k.GetSizeY(), sz = k.GetSizeZ();
    // Starting from the border volume means that voxels too close to a face for the whole element
    // simply keep the value given there.
    std::vector<int> out = border;
    for (int z = sz / 2; z < Z - sz / 2; ++z)
        for (int y = sy / 2; y < Y - sy / 2; ++y)
            for (int x = sx / 2; x < X - sx / 2; ++x) {
                const int v = d.GetValue(x, y, z);
                // True where the voxel is to be processed: there is no mask, or the mask holds
                // 32761.
                const bool masked = voi == nullptr || voi->data->GetValue(x, y, z) == 32761;
                int r = v;
                // In grey mode marks are kept as they are. In binary mode 32761 is the object
                // itself, so these voxels have to be processed too.
                if (masked && (binary || v < 32761)) {
                    // Start values for the minimum or maximum. Grey erosion starts one below the
                    // marks, and dilation starts at 0, so a grey dilation over negative voxels
                    // gives 0 and not their maximum.
                    r = erosion ? (binary ? 32761 : 32760) : 0;
                    for (int kk = 0; kk < sz; ++kk)
                        for (int j = 0; j < sy; ++j)
                            for (int i = 0; i < sx; ++i) {
                                // A zero weight lies outside the element; the size of any other
                                // weight has no influence.
                                if (k.GetDataFilterValue(i + sx * (j + sy * kk)) == 0.0) continue;
                                const int u = d.GetValue(x + i - sx / 2, y + j - sy / 2, z + kk - sz / 2);
                                if (!binary && u >= 32761) continue;
                                r = erosion ? std::min(r, u) : std::max(r, u);
                            }
                }
                out[x + X * (y + Y * z)] = r;
            }
    return out;
}

}  // namespace

TEST(Morpho, SphericalElements) {
    StdRecordingDialogHandler dialogs;
    auto vol = MakeVolume(9, 9, 9);
    VPG_MORPHO_PROCESSING m(vol.get());
    ASSERT_TRUE(m.SetStructuringSphericElement(3));
    const VPG_FILTER* k = m.GetFilter();
    ASSERT_EQ(std::make_tuple(k->GetSizeX(), k->GetSizeY(), k->GetSizeZ()),
              std::make_tuple(short(3), short(3), short(3)));
    const std::vector<int> w = Weights(*k);
    // Radius 1.5 takes in the edge neighbours at distance 1.41 but not the 8 corners at 1.73,
    // which leaves 27 - 8 = 19 weights.
    EXPECT_EQ(std::count(w.begin(), w.end(), 1), 19);
    EXPECT_EQ(w[0], 0);
    EXPECT_EQ(w[26], 0);

    EXPECT_FALSE(m.SetStructuringSphericElement(6));
    EXPECT_TRUE(dialogs.HasMessage("Taille du filtre invalide"));
    EXPECT_EQ(m.GetFilter()->GetSizeX(), 3);  // the previous element stays
    dialogs.Clear();
    // An odd negative size, which a check for even sizes alone would let through.
    EXPECT_FALSE(m.SetStructuringSphericElement(-3));
    EXPECT_TRUE(dialogs.HasMessage("Taille du filtre invalide"));

    vol->SetXVoxelSize(0.5);
    vol->SetYVoxelSize(0.5);
    vol->SetZVoxelSize(2.0);
    // The size counts voxels of the smallest edge: 7 * 0.5 = 3.5 mm, which is less than two voxels
    // of 2 mm, so the element is a single plane.
    ASSERT_TRUE(m.SetStructuringSphericElement(7));
    // Fetched again because a successful call can replace the filter that k pointed to.
    k = m.GetFilter();
    EXPECT_EQ(std::make_tuple(k->GetSizeX(), k->GetSizeY(), k->GetSizeZ()),
              std::make_tuple(short(7), short(7), short(1)));
    const std::vector<int> disc = Weights(*k);
    EXPECT_EQ(std::count(disc.begin(), disc.end(), 1), 37);  // radius 3.5 voxels in the plane
    // By the largest size: radius 3 x 2 mm, extents 14 mm -> 27, 27, 7.
    ASSERT_TRUE(m.SetStructuringSphericElementBis(7));
    // 14 mm is 28 voxels of 0.5 mm, brought down to the odd 27, and exactly 7 voxels of 2 mm.
    EXPECT_EQ(std::make_tuple(m.GetFilter()->GetSizeX(), m.GetFilter()->GetSizeZ()),
              std::make_tuple(short(27), short(7)));

    dialogs.Clear();
    vol->SetZVoxelSize(0.0);
    EXPECT_FALSE(m.SetStructuringSphericElement(3));
    EXPECT_TRUE(dialogs.HasMessage("Taille du filtre invalide"));
}

TEST(Morpho, FourModesEqualTranscription) {
    StdRecordingDialogHandler dialogs;
    auto vol = SeededVolume(14, 12, 10, 3, -200, 900, 9);
    // Derived from the grey volume by a threshold, so it holds just the two values the binary
    // operations work with, in an irregular pattern.
    auto binaryVol = MakeVolume(
        14, 12, 10, [&](int x, int y, int z) { return vol->data->GetValue(x, y, z) > 300 ? 32761 : 0; });
    auto mask = MakeVolume(14, 12, 10, [](int x, int y, int z) { return (x + 2 * y + z) % 3 ? 32761 : 0; });
    // A ring-shaped kernel row (1 0 1) and an empty corner test runs of several widths per row.
    static int custom[5 * 3 * 3] = {1, 1, 0, 1, 1, 0, 1, 1, 1, 0, 1, 0, 0, 0, 1,  //
                                    0, 0, 1, 0, 0, 1, 1, 1, 1, 1, 0, 1, 1, 1, 0,  //
                                    1, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 1, 1, 1, 1};
    struct Case {
        const char* name;
        int code;
        bool mask, sphere, binaryInput;
        short bord;
    };
    const Case cases[] = {
        {"grey erosion", 7, false, true, false, 0},
        {"grey dilation", 9, false, true, false, 1},
        {"binary erosion", 14, false, true, true, 0},
        {"binary dilation", 15, false, true, true, 3},
        {"grey erosion, mask", 7, true, false, false, 1},
        {"grey dilation, mask", 9, true, false, false, 0},
        {"binary erosion, mask", 14, true, false, true, 1},
        {"binary dilation, custom", 15, false, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VOL_STRUCT* in = c.binaryInput ? binaryVol.get() : vol.get();
        auto out = MakeVolume(14, 12, 10, [](int, int, int) { return 55; });
        VPG_MORPHO_PROCESSING m(in, c.mask ? mask.get() : nullptr);
        // Set before the sphere is built, because the element's size in voxels depends on the
        // voxel sizes. The input volumes are shared between the cases and keep this value.
        in->SetZVoxelSize(1.5);
        if (c.sphere)
            ASSERT_TRUE(m.SetStructuringSphericElement(5));
        else
            m.SetFilter(custom, 5, 3, 3);
        m.SetVolOut(out.get());
        m.SetBord(c.bord);
        m.SetTools(c.code);
        ASSERT_EQ(m.Apply(), 1);
        // Builds the border volume for the transcription: 0 for mode 0, 32761 for mode 3, and for
        // mode 1 the input itself.
        std::vector<int> border(in->data->GetNbOfVoxels(), c.bord == 0 ? 0 : 32761);
        if (c.bord == 1) border = Voxels(*in);
        const bool erosion = c.code == 7 || c.code == 14, binary = c.code >= 14;
        // The transcription takes its element from the operation, so this test checks the
        // algorithm and not the shape of the sphere, which SphericalElements covers.
        const std::vector<int> expected =
            Transcribe(*in, m.GetVoi(), *m.GetFilter(), erosion, binary, border);
        EXPECT_EQ(Voxels(*out), expected);
        if (binary && !c.mask) {
            // The recorded range of a binary result is 0 to 1, although its object voxels hold
            // 32761.
            EXPECT_EQ(std::make_pair(out->data->GetMin(), out->data->GetMax()), std::make_pair(0, 1));
        }
    }
    ASSERT_FALSE(dialogs.waitBars.empty());
    // The first wait bar belongs to the first row of the table, so a grey erosion has to stay at
    // the top.
    EXPECT_EQ(dialogs.waitBars[0]->title, "Erosion du volume");
}

TEST(Morpho, SingleVoxelBordersAndRefusals) {
    StdRecordingDialogHandler dialogs;
    auto vol =
        MakeVolume(7, 7, 7, [](int x, int y, int z) { return x == 3 && y == 3 && z == 3 ? 32761 : 0; });
    auto out = MakeVolume(7, 7, 7, [](int, int, int) { return 9; });
    VPG_MORPHO_PROCESSING m(vol.get());
    m.SetVolOut(out.get());
    m.SetTools(14);
    // Without a structuring element Apply must fail before it touches the output, not even writing
    // the border.
    EXPECT_EQ(m.Apply(), 0);  // no element yet
    EXPECT_EQ(out->data->GetValue(0, 0, 0), 9);

    ASSERT_TRUE(m.SetStructuringSphericElement(3));
    ASSERT_EQ(m.Apply(), 1);
    for (int v : Voxels(*out)) EXPECT_EQ(v, 0);
    m.SetTools(15);
    ASSERT_EQ(m.Apply(), 1);
    int count = 0;
    for (int v : Voxels(*out)) count += v == 32761;
    // Dilating a single voxel reproduces the element around it, hence the 19 weights of the size 3
    // sphere. The border is 0 here, so no face voxels add to the count.
    EXPECT_EQ(count, 19);

    m.SetBord(3);
    m.SetTools(14);
    ASSERT_EQ(m.Apply(), 1);
    // x = 0 is a face, so mode 3 writes 32761 there, while the lone voxel in the middle still
    // erodes to 0.
    EXPECT_EQ(out->data->GetValue(0, 4, 4), 32761);
    EXPECT_EQ(out->data->GetValue(3, 3, 3), 0);

    auto negative = MakeVolume(7, 7, 7, [](int x, int, int) { return -5 - x; });
    VPG_MORPHO_PROCESSING grey(negative.get());
    ASSERT_TRUE(grey.SetStructuringSphericElement(3));
    grey.SetVolOut(out.get());
    grey.SetTools(9);
    ASSERT_EQ(grey.Apply(), 1);
    // The neighbours lie between -9 and -7, but the maximum starts at 0 and so stays there.
    EXPECT_EQ(out->data->GetValue(3, 3, 3), 0);

    // Two weights along x leave no centre voxel, so the filter is refused by Apply; SetFilter
    // itself takes it.
    static int even[2 * 3 * 3] = {1};
    grey.SetFilter(even, 2, 3, 3);
    EXPECT_EQ(grey.Apply(), 0);
    EXPECT_TRUE(dialogs.HasMessage(" Taille du filtre invalide "));
    auto small = MakeVolume(7, 7, 6);
    grey.SetVolOut(small.get());
    // The even filter is still set, so the wrong output size has to be reported even when the
    // filter is invalid as well.
    EXPECT_EQ(grey.Apply(), 0);
    EXPECT_TRUE(dialogs.HasMessage("Taille du volume de sortie invalide"));
}

// The sessions open a segmented volume: binary erosion, then binary dilation, spheres of 7.
TEST(MorphoContract, SessionOpening) {
    // A 13-voxel cube survives the opening unchanged in its inner part; a 3-voxel speck vanishes.
    auto vol = MakeVolume(24, 24, 24, [](int x, int y, int z) {
        // The cube is 13 voxels wide and the speck 3. The sphere of 7 reaches 3 voxels from its
        // centre, so it fits inside the first but not the second.
        const bool cube = x >= 4 && x <= 16 && y >= 4 && y <= 16 && z >= 4 && z <= 16;
        const bool speck = x >= 19 && x <= 21 && y >= 19 && y <= 21 && z >= 19 && z <= 21;
        return cube || speck ? 32761 : 0;
    });
    auto eroded = MakeVolume(24, 24, 24), opened = MakeVolume(24, 24, 24);
    VPG_MORPHO_PROCESSING erode(vol.get());
    ASSERT_TRUE(erode.SetStructuringSphericElement(7));
    erode.SetVolOut(eroded.get());
    erode.SetTools(14);
    ASSERT_EQ(erode.Apply(), 1);
    // The dilation reads the eroded volume, so the erosion must have finished. Running them the
    // other way round would be a closing, which would not remove the speck.
    VPG_MORPHO_PROCESSING dilate(eroded.get());
    ASSERT_TRUE(dilate.SetStructuringSphericElement(7));
    dilate.SetVolOut(opened.get());
    dilate.SetTools(15);
    ASSERT_EQ(dilate.Apply(), 1);
    EXPECT_EQ(eroded->data->GetValue(10, 10, 10), 32761);
    // From x = 6 the sphere reaches x = 3, outside the cube. The eroded cube therefore starts at
    // 7, since 7 - 3 = 4 is still inside.
    EXPECT_EQ(eroded->data->GetValue(6, 10, 10), 0);
    EXPECT_EQ(opened->data->GetValue(4, 10, 10), 32761);  // face of the cube restored
    // The nearest eroded voxel is (7, 7, 7), 3 away on each axis. That is a distance of about 5.2
    // against a radius of 3.5, whereas the face voxel above is exactly 3 away.
    EXPECT_EQ(opened->data->GetValue(4, 4, 4), 0);        // its corner rounded off
    EXPECT_EQ(opened->data->GetValue(20, 20, 20), 0);     // the speck gone
}
