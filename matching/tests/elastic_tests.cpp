/*
 * Checks elastic registration, which displaces the columns of a floating volume by a few basis
 * coefficients, on small synthetic volumes. Apply searches for the coefficients and returns the
 * deformed copy; Evaluate takes the values written through GetParameters and rewrites that same
 * copy. The deformation test therefore calls Apply first and goes on reading through its pointer.
 * Expected voxels are worked out column by column from the source volume.
 */
#include <Matching/mtc_3d_elastic_registration.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "matching_test_util.h"

namespace {

// Smooth along x (one bump), a little texture along y and z.
int Bump(int i, int j, int k) {
    // The peak is at column 30, where voxel (30, 0, 0) is 400 + 20 = 420; far from it the values
    // fall back to about 20 plus the texture.
    const double x = (i - 30.0) / 7.0;
    return static_cast<int>(400.0 * std::exp(-x * x)) + 10 * ((j + k) % 3) + 20;
}

// Returns a copy, so that a result can be kept while Evaluate overwrites the deformed volume.
std::vector<short> Voxels(const VOL_STRUCT& v) {
    const short* p = v.data->GetIDataAddress();
    return std::vector<short>(p, p + v.data->GetNbOfVoxels());
}

}  // namespace

TEST(Elastic, BasisTable) {
    StdRecordingDialogHandler dialogs;
    MTC_3D_ELASTIC_REGISTRATION e(nullptr, nullptr, 3, 20, 0.0, 0, 1, 1, 1);
    MTH_MATRIX basis(4, 3, 0);
    basis.SetZero();
    e.DCTFunction(4, &basis, 3);
    // Columns 1 and 2 are 4 * sqrt(2) * sin(pi * j * (2i + 1) / 8): at i = 0, j = 1 that is 5.6569
    // * 0.3827 = 2.1648.
    const double rows[4][3] = {{4, 2.1648, 4}, {4, 5.2263, 4}, {4, 5.2263, -4}, {4, 2.1648, -4}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(basis.Get(i, j), rows[i][j], 5e-5) << i << " " << j;
    EXPECT_TRUE(dialogs.messages.empty());
    e.DCTFunction(4, nullptr, 3);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, "erreur d'allocation");
    EXPECT_EQ(dialogs.messages[0].caption, "Information");
}

TEST(Elastic, IdenticalVolumesAndTheDeformationRule) {
    StdRecordingDialogHandler dialogs;
    auto ref = MakeVolume(64, 4, 3, Bump), flot = MakeVolume(64, 4, 3, Bump);
    MTC_3D_ELASTIC_REGISTRATION e(ref.get(), flot.get(), 4, 20, 0.0, 0, 2, 1, 1);
    // Nothing improves on identical volumes, which correlate fully: the undeformed copy.
    VOL_STRUCT* out = e.Apply();
    ASSERT_EQ(out, e.GetDeformedFlot());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(e.GetCoefficients()[i], 0.0);
    EXPECT_EQ(Voxels(*out), Voxels(*flot));

    struct Case {
        const char* name;
        // Constant term along x, in voxels. It is rounded to whole columns, so -0.7 reads one
        // column to the left.
        double c0;
        std::function<int(int)> source;  // column read by column i
    };
    // Where the source would lie outside the volume the column keeps its own voxel: column 63 for
    // 1.0, column 0 for -0.7.
    const Case cases[] = {
        {"one voxel", 1.0, [](int i) { return i == 63 ? 63 : i + 1; }},
        {"-0.7", -0.7, [](int i) { return i == 0 ? 0 : i - 1; }},
        {"zero", 0.0, [](int i) { return i; }},
    };
    for (const Case& c : cases) {
        double* p = e.GetParameters();
        std::fill(p, p + 4, 0.0);
        p[0] = c.c0;
        e.Evaluate();
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 64; ++i)
                    ASSERT_EQ(out->data->GetValue(i, j, k), flot->data->GetValue(c.source(i), j, k))
                        << c.name << " column " << i;
    }

    // Criterion 21 at zero deformation: minus 1000 times the entropy of the volume (nats).
    std::map<int, int> counts;
    for (short v : Voxels(*flot)) ++counts[v];
    double h = 0.0;
    // 768 is the voxel count, 64 * 4 * 3.
    for (const auto& [value, n] : counts) h -= n / 768.0 * std::log(n / 768.0);
    e.SetCriterion(21);
    std::fill(e.GetParameters(), e.GetParameters() + 4, 0.0);
    e.Evaluate();
    EXPECT_NEAR(e.GetValue(), -1000.0 * h, 1e-9);
    EXPECT_TRUE(e.GetDefined());
}

TEST(Elastic, RefusedSettings) {
    StdRecordingDialogHandler dialogs;
    auto ref = MakeVolume(16, 4, 3, Bump), flot = MakeVolume(16, 4, 3, Bump);
    struct Case {
        const char* name;
        int nbParams;
        short criterion;
        int bx, by, bz;
    };
    // The parameter count must equal bx + by + bz, so 4 against 1 + 1 + 1 is refused. The last
    // case does add up, 2 - 1 + 0 = 1, which leaves the negative term as the reason.
    const Case cases[] = {
        {"criterion 22", 3, 22, 1, 1, 1},
        {"count mismatch", 4, 23, 1, 1, 1},
        {"negative count", 1, 23, 2, -1, 0},
    };
    for (const Case& c : cases) {
        MTC_3D_ELASTIC_REGISTRATION e(ref.get(), flot.get(), c.nbParams, c.criterion, 0.0, 0, c.bx, c.by,
                                      c.bz);
        EXPECT_EQ(e.Apply(), nullptr) << c.name;
    }
    MTC_3D_ELASTIC_REGISTRATION noVolume(ref.get(), nullptr, 3, 23, 0.0, 0, 1, 1, 1);
    EXPECT_EQ(noVolume.Apply(), nullptr);
}

TEST(Elastic, ShiftAlongXRecovered) {
    StdRecordingDialogHandler dialogs;
    // The floating volume holds the reference two columns further on: column i + 2 of it is
    // column i of the reference, so a displacement of 2 voxels (a constant of 2) undoes it.
    auto ref = MakeVolume(64, 4, 3, Bump);
    auto flot = MakeVolume(64, 4, 3, [](int i, int j, int k) { return Bump(i - 2, j, k); });
    MTC_3D_ELASTIC_REGISTRATION e(ref.get(), flot.get(), 4, 23, 0.0, 0, 2, 1, 1);
    VOL_STRUCT* out = e.Apply();
    ASSERT_NE(out, nullptr);
    EXPECT_NEAR(e.GetCoefficients()[0], 2.0, 0.5);
    // The last columns are left out: from column 62 on, the source i + 2 lies past the end.
    for (int i = 0; i < 60; ++i) EXPECT_EQ(out->data->GetValue(i, 1, 1), ref->data->GetValue(i, 1, 1)) << i;
    // The copy returned is the deformation by the coefficients returned.
    const std::vector<short> returned = Voxels(*out);
    // Evaluate reads the parameters, not the coefficients, so the result has to be copied across
    // first.
    std::copy(e.GetCoefficients(), e.GetCoefficients() + 4, e.GetParameters());
    e.Evaluate();
    EXPECT_EQ(Voxels(*out), returned);
}
