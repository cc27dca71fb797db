// Evidential segmentation: fusion rules, discounting, the spatial run and the Mahalanobis files.
#include <StdForms/std_recording_handler.h>
#include <Voxelmill/vpg_evidential_segmentation.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace fs = std::filesystem;

namespace {

// Checks the fusion rules, the spatial run and the Mahalanobis clustering against masses worked
// out from the formulas. TwoClusters numbers the samples while it fills the index volume, so a
// voxel holds the row number of its sample, and -1 marks a voxel without one. Samples, centroids,
// iteration limit and index volume have to be in place before a run; the belief values, the
// decisions and the files in a TempDir folder are read afterwards. A recording dialog handler
// created ahead of the runs collects their messages, so a test can tell a silent refusal from a
// reported one.
MTH_MATRIX Row(std::initializer_list<double> v) {
    MTH_MATRIX m(1, static_cast<int>(v.size()), MTH_TYPE_DOUBLE);
    int i = 0;
    for (double x : v) m.Set(0, i++, x);
    return m;
}

// A sample with two zero memberships, as the sessions add them.
MTH_CLUSTERING_SAMPLE Sample(const double* v, int d) {
    // Two memberships to match the two classes of the segmentations that use this helper; the
    // three-class session test builds its samples itself.
    const double none[2] = {0.0, 0.0};
    return MTH_CLUSTERING_SAMPLE(v, d, none, 2);
}

// Owns one folder for the lifetime of the object: the destructor deletes it with its contents, so
// files have to be inspected before the scope ends.
struct TempDir {
    fs::path path;
    TempDir() {
        // The process id separates test processes running side by side, the object address
        // separates folders alive at the same time. An address may come back later, but by then
        // the destructor has removed the older folder.
        path = fs::temp_directory_path() / ("evidential_" + std::to_string(::getpid()) + "_" +
                                            std::to_string(reinterpret_cast<uintptr_t>(this)));
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
    size_t Count() const { return static_cast<size_t>(std::distance(fs::directory_iterator(path), {})); }
};

// Two grey-level clusters (around 10 and 50) on an X x Y x Z grid, one feature per voxel or d
// features (the extra ones 0.5 x and y), the left half dark.
std::unique_ptr<VPG_EVIDENTIAL_SEGMENTATION> TwoClusters(VOL_INDEX& index, int d, int iterations) {
    // The segmentation gets the address of the caller's volume, which is filled further down; the
    // caller keeps ownership.
    auto seg = std::make_unique<VPG_EVIDENTIAL_SEGMENTATION>(2, d, &index);
    seg->SetIterationsCount(iterations);
    // Numbers follow the order of AddSample with x fastest: on a 6 x 4 grid voxel (x, y, z) gets x
    // + 6y + 24z, so sample 5 is voxel (5, 0, 0).
    int s = 0;
    for (int z = 0; z < index.GetZSize(); ++z)
        for (int y = 0; y < index.GetYSize(); ++y)
            for (int x = 0; x < index.GetXSize(); ++x) {
                // The remainder spreads the classes over 10 .. 14 and 50 .. 54, so neither is
                // constant: x = 5, y = 1, z = 0 gives 50 + 7 % 5 = 52.
                double v[3] = {(x < index.GetXSize() / 2 ? 10.0 : 50.0) + (x + 2 * y + 3 * z) % 5,
                               0.5 * x + (y % 3), 0.5 * y + (x % 2)};
                EXPECT_TRUE(seg->AddSample(Sample(v, d)));
                index.SetValue(x, y, z, s++);
            }
    // The order of the centres fixes the class numbers: the dark one comes first and so becomes
    // hypothesis 1.
    const double c0[3] = {12, 1, 1}, c1[3] = {48, 3, 2};
    seg->InitialiseCentroid(0, c0, d);
    seg->InitialiseCentroid(1, c1, d);
    return seg;
}

}  // namespace

TEST(EvidentialSegmentation, PowersAndDiscountWeights) {
    // Zero to a negative power gives 0, where std::pow would give infinity.
    EXPECT_EQ(VPG_EVIDENTIAL_SEGMENTATION::pw(0.0, -2.0), 0.0);
    EXPECT_EQ(VPG_EVIDENTIAL_SEGMENTATION::pw(0.0, 0.0), 1.0);
    // The sign of the base survives an even power, unlike with std::pow, which would give +4.
    EXPECT_DOUBLE_EQ(VPG_EVIDENTIAL_SEGMENTATION::pw(-2.0, 2.0), -4.0);
    VPG_EVIDENTIAL_SEGMENTATION seg(2, 1);
    // The default gain is a float widened to double. It differs slightly from the double 0.6, so
    // the exact comparison needs the cast.
    EXPECT_EQ(seg.GetGain(), static_cast<double>(0.6f));
    EXPECT_DOUBLE_EQ(seg.Affaiblissement_quad(2.0), static_cast<double>(0.6f) / 4.0);
}

TEST(EvidentialSegmentation, FusionRules) {
    VPG_EVIDENTIAL_SEGMENTATION seg(2, 1);
    // Hypotheses: empty, {1}, {2}, {1, 2}.
    const MTH_MATRIX a = Row({0.1, 0.5, 0.2, 0.2});
    const MTH_MATRIX b = Row({0.0, 0.3, 0.6, 0.1});
    const MTH_MATRIX conj = seg.ConjFusion(&a, &b);
    ASSERT_TRUE(conj.IsAllocated());
    // Conflict: empty with anything non-empty (0.1 x 1.0) + {1}x{2} (0.5 x 0.6 + 0.2 x 0.3).
    const double K = 0.1 * 1.0 + 0.5 * 0.6 + 0.2 * 0.3;
    // K = 0.1 + 0.3 + 0.06 = 0.46. The other masses are 0.26, 0.26 and 0.02, which brings the row
    // to 1.
    EXPECT_NEAR(conj.Get(0, 0), K, 1e-12);
    // {1} collects the pairs whose intersection is {1}: {1} with {1}, {1} with {1, 2}, and {1, 2}
    // with {1}.
    EXPECT_NEAR(conj.Get(0, 1), 0.5 * 0.3 + 0.5 * 0.1 + 0.2 * 0.3, 1e-12);
    EXPECT_NEAR(conj.Get(0, 2), 0.2 * 0.6 + 0.2 * 0.1 + 0.2 * 0.6, 1e-12);
    EXPECT_NEAR(conj.Get(0, 3), 0.2 * 0.1, 1e-12);
    double total = 0.0;
    for (int h = 0; h < 4; ++h) total += conj.Get(0, h);
    EXPECT_NEAR(total, 1.0, 1e-12);

    // Dempster's rule empties the conflict column and rescales the rest by 1 - K = 0.54: 0.26 /
    // 0.54 is about 0.481, 0.02 / 0.54 about 0.037.
    const MTH_MATRIX dem = seg.DempsterFusion2(&a, &b);
    ASSERT_TRUE(dem.IsAllocated());
    EXPECT_EQ(dem.Get(0, 0), 0.0);
    double sum = 0.0;
    for (int h = 1; h < 4; ++h) {
        EXPECT_NEAR(dem.Get(0, h), conj.Get(0, h) / (1.0 - K), 1e-12);
        sum += dem.Get(0, h);
    }
    EXPECT_NEAR(sum, 1.0, 1e-12);

    // Total conflict and wrong shapes give nothing.
    const MTH_MATRIX only1 = Row({0, 1, 0, 0}), only2 = Row({0, 0, 1, 0}), wide = Row({0, 0, 0, 0, 1});
    // Here K is 1, so the divisor 1 - K would be 0; an unallocated matrix reports that. The
    // conjunctive rule needs no division and puts the whole mass on the empty set.
    EXPECT_FALSE(seg.DempsterFusion2(&only1, &only2).IsAllocated());
    EXPECT_EQ(seg.ConjFusion(&only1, &only2).Get(0, 0), 1.0);
    EXPECT_FALSE(seg.ConjFusion(&a, &wide).IsAllocated());
    EXPECT_FALSE(seg.DempsterFusion2(nullptr, &a).IsAllocated());
}

TEST(EvidentialSegmentation, LoneVoxelKeepsItsMassesAndOneIterationWritesNothing) {
    StdRecordingDialogHandler dialogs;
    TempDir dir;
    // One voxel with a sample among voxels without: no neighbour takes part.
    VOL_INDEX index(3, 3, 1);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) index.SetValue(x, y, 0, -1);
    index.SetValue(1, 1, 0, 0);
    VPG_EVIDENTIAL_SEGMENTATION seg(2, 1, &index);
    seg.SetDiagnosticFolder(dir.path.string());
    seg.SetIterationsCount(1);
    const double v = 3.0, c0 = 1.0, c1 = 7.0;
    ASSERT_TRUE(seg.AddSample(Sample(&v, 1)));
    seg.InitialiseCentroid(0, &c0, 1);
    seg.InitialiseCentroid(1, &c1, 1);
    ASSERT_TRUE(seg.ApplyEvidentialSegmentation(1.0, 1.0, 1.0, 1.0));
    // Masses of the mass step (beta 2, alpha 2: e1 = -2, e2 = -2); outlier = 2 x mean(2, 4).
    const double d[4] = {0, 2.0, 4.0, 1.0};  // centres 1, 7, 4
    // Number of classes in each hypothesis. The pair {1, 2} has the mean centre 4, which is
    // nearest to the value 3, but its cardinality lowers its term.
    const double card[4] = {0, 1, 1, 2};
    double S = 0.0, term[4] = {};
    // The terms are 0.25, 0.0625 and 0.25, so S = 0.5625. Index 0 is left out because its distance
    // 0 would give an infinite power.
    for (int h = 1; h < 4; ++h) S += term[h] = std::pow(card[h], -2.0) * std::pow(d[h], -2.0);
    // 1 / 36, about 0.028, joins S in the denominator; the masses become about 0.424, 0.106 and
    // 0.424, and the empty set keeps the remaining 0.047.
    const double outlier = std::pow(6.0, -2.0);
    double sum = 0.0;
    for (int h = 1; h < 4; ++h) {
        EXPECT_NEAR(seg.GetBeliefValue(0, h), term[h] / (outlier + S), 1e-12);
        sum += seg.GetBeliefValue(0, h);
    }
    EXPECT_NEAR(seg.GetBeliefValue(0, 0), 1.0 - sum, 1e-12);
    // The fourth argument of the run has replaced the default gain.
    EXPECT_DOUBLE_EQ(seg.GetGain(), 1.0);
    EXPECT_EQ(dir.Count(), 0u);
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST(EvidentialSegmentation, SpatialRunRowsSumToOneAndConvergedRunWritesCentresOnly) {
    StdRecordingDialogHandler dialogs;
    struct Case {
        int method;
        bool dempster;
    };
    // Method 1 must leave no mass on the empty set. Method 7 is expected to behave like 0, where
    // conflict stays there as a positive mass.
    for (const Case c : {Case{0, false}, Case{1, true}, Case{7, false}}) {
        // A fresh folder for each case, otherwise the file count would include those of the case
        // before.
        TempDir dir;
        VOL_INDEX index(6, 4, 3);
        auto seg = TwoClusters(index, 1, 200);
        seg->SetDiagnosticFolder(dir.path.string());
        seg->SetFusionMethod(static_cast<fusion_method>(c.method));
        ASSERT_TRUE(seg->ApplyEvidentialSegmentation(1.0, 1.0, 2.0, 0.6)) << c.method;
        const MTH_MATRIX* P = seg->GetCredalPartition();
        for (int i = 0; i < P->GetNbRows(); ++i) {
            double sum = 0.0;
            for (int h = 0; h < 4; ++h) sum += P->Get(i, h);
            EXPECT_NEAR(sum, 1.0, 1e-9) << c.method;
            if (c.dempster)
                EXPECT_EQ(P->Get(i, 0), 0.0);
            else
                EXPECT_GT(P->Get(i, 0), 0.0);
        }
        EXPECT_EQ(dir.Count(), 1u);
        EXPECT_TRUE(fs::exists(dir.path / "centres.txt"));
        // The dark half decides class 1, the bright half class 2.
        EXPECT_EQ(seg->MaxBeliefDecision(0), 1);
        // Belief decisions are hypothesis numbers, with 0 for the empty set, so the classes appear
        // as 1 and 2. The pignistic decisions in the session test count classes from 0.
        EXPECT_EQ(seg->MaxBeliefDecision(5), 2);
    }
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST(EvidentialSegmentation, RefusedRunsSayWhy) {
    StdRecordingDialogHandler dialogs;
    struct Case {
        double sx;
        int iterations;
        bool message;
    };
    for (const Case c : {Case{0.0, 5, true}, Case{-1.0, 5, true}, Case{1.0, 0, true}}) {
        VOL_INDEX index(4, 2, 1);
        auto seg = TwoClusters(index, 1, c.iterations);
        // Cleared after the set-up so that the count below belongs to this run alone.
        dialogs.messages.clear();
        EXPECT_FALSE(seg->ApplyEvidentialSegmentation(c.sx, 1.0, 1.0, 0.6));
        EXPECT_EQ(dialogs.messages.size(), c.message ? 1u : 0u);
        // A refused run leaves no partition behind, so callers have to check for null.
        EXPECT_EQ(seg->GetCredalPartition(), nullptr);
    }
    // No input volume: refused without message.
    VPG_EVIDENTIAL_SEGMENTATION seg(2, 1);
    const double v = 1.0;
    ASSERT_TRUE(seg.AddSample(Sample(&v, 1)));
    dialogs.messages.clear();
    EXPECT_FALSE(seg.ApplyEvidentialSegmentation(1.0, 1.0, 1.0, 0.6));
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST(EvidentialSegmentation, MahalanobisWritesFourteenFiles) {
    StdRecordingDialogHandler dialogs;
    TempDir dir;
    VOL_INDEX index(6, 4, 2);
    auto seg = TwoClusters(index, 2, 200);
    seg->SetDiagnosticFolder(dir.path.string());
    ASSERT_EQ(seg->ApplyEvidentialClusteringMahalanobis(), 1.0);
    EXPECT_EQ(dir.Count(), 14u);
    // After the run the getter gives the iterations done; a value below the limit of 200 shows
    // that it converged.
    EXPECT_LT(seg->GetIterationsCount(), 200);
    // Two features: every z file holds 0.000000 only; together the z files list every third sample.
    size_t lines = 0;
    // A missing file would simply add no lines, so the total of 48 / 3 = 16 is what reveals it.
    for (const char* name : {"cpz.txt", "ctz.txt", "coz.txt", "ooz.txt"}) {
        std::ifstream f(dir.path / name);
        for (std::string line; std::getline(f, line); ++lines) EXPECT_EQ(line, "0.000000");
    }
    EXPECT_EQ(lines, 16u);  // 48 samples
    EXPECT_TRUE(dialogs.messages.empty());

    // Constant features: the covariance does not invert.
    VPG_EVIDENTIAL_SEGMENTATION flat(2, 1);
    // Four equal samples have variance 0. The failure is reported by the returned constant
    // together with one message.
    const double v = 2.0, c0 = 1.0, c1 = 3.0;
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(flat.AddSample(Sample(&v, 1)));
    flat.InitialiseCentroid(0, &c0, 1);
    flat.InitialiseCentroid(1, &c1, 1);
    EXPECT_EQ(flat.ApplyEvidentialClusteringMahalanobis(), MTH_CLUSTERING_NO_DISTANCE);
    EXPECT_EQ(dialogs.messages.size(), 1u);
}

// The segmentation session's use: parameters and samples through the base, the voxel-to-sample
// volume with holes, Dempster's rule, the third voxel size replaced by 1.0 and the gain 0.6; then
// the pignistic decisions read back.
TEST(EvidentialContract, SessionRunWithGainPointSix) {
    StdRecordingDialogHandler dialogs;
    TempDir dir;
    VOL_INDEX index(8, 6, 3);
    VPG_EVIDENTIAL_SEGMENTATION seg(3, 1);
    seg.SetParams(2.0, 2.0, 2.0);
    seg.SetTolerance(0.001);
    seg.SetIterationsCount(30);
    seg.SetDiagnosticFolder(dir.path.string());
    int s = 0;
    for (int z = 0; z < 3; ++z)
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x) {
                // Skipped voxels do not advance s, so sample numbers and grid positions drift
                // apart: (0, 0, 0) is a hole and sample 0 belongs to (1, 0, 0).
                if ((x + y + z) % 7 == 0) {  // outside the region
                    index.SetValue(x, y, z, -1);
                    continue;
                }
                // Three bands along x with the values 10 .. 11, 28 .. 30 and 60 .. 62, each close
                // to one starting centre.
                const double v = x < 3 ? 10.0 + y % 2 : x < 6 ? 30.0 - z : 60.0 + (x + y) % 3;
                const double none[3] = {};
                ASSERT_TRUE(seg.AddSample(MTH_CLUSTERING_SAMPLE(&v, 1, none, 3)));
                index.SetValue(x, y, z, s++);
            }
    const double c[3] = {12, 28, 58};
    for (int k = 0; k < 3; ++k) seg.InitialiseCentroid(k, &c[k], 1);
    // The constructor got no volume here, so it has to be set before the run, which would
    // otherwise be refused.
    seg.SetVolIn(&index);
    seg.SetFusionMethod(FUSION_DEMPSTER);
    ASSERT_TRUE(seg.ApplyEvidentialSegmentation(0.8, 0.8, 1.0, 0.6));
    EXPECT_EQ(seg.GetGain(), 0.6);
    // Has to follow the run and precede the decisions, which are read from the partition prepared
    // here.
    ASSERT_TRUE(seg.initPignisticPartition());
    // Restarts the numbering; the same loop order and the same skipped holes make s meet the
    // sample of each voxel again.
    s = 0;
    for (int z = 0; z < 3; ++z)
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x) {
                if (index.GetValue(x, y, z) < 0) continue;
                EXPECT_EQ(seg.MaxPignisticDecision(s++), x < 3   ? 0
                                                         : x < 6 ? 1
                                                                 : 2)
                    << x << "," << y << "," << z;
            }
    EXPECT_TRUE(dialogs.messages.empty());
}
