// Evidential segmentation: evidential c-means with the spatial fusion of neighbour masses, and the
// Mahalanobis variant with its diagnostic files.
#include <Maths/mth_statistics.h>
#include <Standard/std_program.h>
#include <StdForms/std_dialogs.h>
#include <StdForms/std_wait_bar.h>
#include <Voxelmill/vpg_evidential_segmentation.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <utility>

namespace {

const char* const kHypothesesText = "MTH_CLUSTERING:: Erreur de creation des hypotheses!";

void Fail(const std::string& text) {
    Std_MessageDialog(text, mtError, "Error");
}

// The kind selects one of the seven distance ratios, and so one of the seven weakening factors, in
// ApplyEvidentialSegmentation; both arrays there must keep this order.
struct Neighbour {
    int dx, dy, dz, kind;  // kind: 0 x, 1 y, 2 z, 3 xy, 4 xz, 5 yz, 6 xyz
};

// The fixed visiting order of the 26 neighbours.
constexpr Neighbour kNeighbours[26] = {
    {-1, 0, 0, 0},   {-1, -1, 0, 3}, {-1, 1, 0, 3},  {1, 0, 0, 0},   {1, 1, 0, 3},   {1, -1, 0, 3},
    {0, -1, 0, 1},   {0, 1, 0, 1},   {0, 0, -1, 2},  {-1, 0, -1, 4}, {1, 0, -1, 4},  {0, 0, 1, 2},
    {-1, 0, 1, 4},   {1, 0, 1, 4},   {0, -1, -1, 5}, {0, -1, 1, 5},  {0, 1, -1, 5},  {0, 1, 1, 5},
    {-1, -1, -1, 6}, {1, -1, -1, 6}, {-1, 1, -1, 6}, {1, 1, -1, 6},  {-1, -1, 1, 6}, {1, -1, 1, 6},
    {-1, 1, 1, 6},   {1, 1, 1, 6}};

// The default stream format keeps six significant digits, so a mass of 1.0000001 is shown as 1.
std::string FloatText(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

}  // namespace

VPG_EVIDENTIAL_SEGMENTATION::VPG_EVIDENTIAL_SEGMENTATION(int C, int d) : MTH_CLUSTERING(C, d) {}

VPG_EVIDENTIAL_SEGMENTATION::VPG_EVIDENTIAL_SEGMENTATION(int C, int d, VOL_INDEX* volume)
    : MTH_CLUSTERING(C, d), volIn(volume) {}

// An empty diagnosticFolder means that the files go to the user folder.
std::string VPG_EVIDENTIAL_SEGMENTATION::GetDiagnosticFolder() const {
    return diagnosticFolder.empty() ? Std_GetUserFolder() : diagnosticFolder;
}

std::string VPG_EVIDENTIAL_SEGMENTATION::DiagnosticPath(const char* name) const {
    return (std::filesystem::path(GetDiagnosticFolder()) / name).string();
}

// Discards the lattice and the tables derived from it to force a rebuild. pairTarget has to be
// cleared too, because PreparePairTargets accepts a table on its size alone and would keep targets
// of the old lattice.
bool VPG_EVIDENTIAL_SEGMENTATION::PrepareLattice() {
    hypotheses.clear();
    cardH.clear();
    intersectionTable.reset();
    pairTarget.clear();
    if (!EnsureHypothesisLattice()) {
        Std_MessageDialog(kHypothesesText, mtInformation, "Information");
        return false;
    }
    return PreparePairTargets();
}

// Runs after PrepareLattice, since the tables are sized by nbHypotheses. The centre and mass
// matrices are both allocated before either member is replaced, so an allocation reported as
// failed leaves the old ones in place. The new partition has one row per sample and one column per
// hypothesis, and starts at zero.
bool VPG_EVIDENTIAL_SEGMENTATION::PrepareTables() {
    const int n = nbHypotheses;
    auto centers = std::make_unique<MTH_MATRIX>(n, nbDimensions, MTH_TYPE_DOUBLE);
    auto masses = std::make_unique<MTH_MATRIX>(nbSamples, n, MTH_TYPE_DOUBLE);
    if (!centers->IsAllocated() || !masses->IsAllocated()) return false;
    centers->SetZero();
    masses->SetZero();
    hypothesesCenters = std::move(centers);
    hypothesesCenterVectors.assign(static_cast<size_t>(n), MTH_MATRIX(nbDimensions, 1, MTH_TYPE_DOUBLE));
    CalculCentresHypotheses();
    credalPartition = std::move(masses);
    return true;
}

// Fills a table that gives, for two hypotheses i <= j, the index of their intersection at i * n +
// j, or -1 when they share no class; with n = 8 the pair (2, 5) is at 21. Row 0, the empty set,
// stays at -1. Fuse depends on this table and does not build it.
bool VPG_EVIDENTIAL_SEGMENTATION::PreparePairTargets() {
    if (!EnsureHypothesisLattice()) return false;
    const int n = nbHypotheses;
    if (pairTarget.size() == static_cast<size_t>(n) * static_cast<size_t>(n)) return true;
    pairTarget.assign(static_cast<size_t>(n) * static_cast<size_t>(n), -1);
    std::vector<int> common;
    for (int i = 1; i < n; ++i) {
        // Intersection is symmetric, so the half with j >= i is enough; Fuse reads no other cells.
        for (int j = i; j < n; ++j) {
            const int count = static_cast<int>(intersectionTable->Get(i, j));
            if (count == 0) continue;
            common.clear();
            HypotheseIntersection(i, j, common);
            // A single common class is used directly as the hypothesis index, so a singleton
            // hypothesis must have the same index as its class in these lists. Larger
            // intersections are looked up.
            pairTarget[static_cast<size_t>(i) * n + j] = count == 1 ? common[0] : findHypothese(common);
        }
    }
    return true;
}

// Combines two mass rows: each product a[i] * b[j] goes to the intersection of i and j, or to the
// conflict K when that is empty. Take 0 as the empty set, 1 and 2 as single classes and 3 as their
// union: a = (0, 0.6, 0, 0.4) and b = (0, 0, 0.5, 0.5) give K = 0.3 and masses 0.3, 0.2, 0.2. With
// dempster these are divided by 0.7 into about 0.43, 0.29, 0.29. The output is cleared first, so
// it must not share memory with a or b.
double VPG_EVIDENTIAL_SEGMENTATION::Fuse(const double* a, const double* b, double* out, bool dempster) const {
    const int n = nbHypotheses;
    for (int h = 0; h < n; ++h) out[h] = 0.0;
    // The product of the two empty-set masses is counted here, which is why the loop leaves out
    // the pair i = j = 0.
    double K = a[0] * b[0];
    for (int i = 0; i < n; ++i) {
        for (int j = i; j < n; ++j) {
            // One visit to a pair i < j covers both orders of the product, as only half of the
            // table exists.
            const double p = i == j ? a[i] * b[j] : a[i] * b[j] + a[j] * b[i];
            const int target = i == 0 ? -1 : pairTarget[static_cast<size_t>(i) * n + j];
            if (target < 0) {
                if (i != 0 || j != 0) K += p;
            } else {
                out[target] += p;
            }
        }
    }
    if (!dempster) {
        out[0] = K;
    } else {
        out[0] = 0.0;
        // At K = 1 no scale exists. The values stay unscaled, and callers recognise the case by
        // the returned K.
        if (K != 1.0) {
            const double scale = 1.0 / (1.0 - K);
            for (int h = 1; h < n; ++h) out[h] *= scale;
        }
    }
    return K;
}

// Matrix front end of Fuse for single rows with one column per hypothesis. An unallocated matrix
// is the failure result, given for inputs of another shape, for a missing lattice and for total
// conflict under Dempster's rule.
MTH_MATRIX VPG_EVIDENTIAL_SEGMENTATION::FuseRows(const MTH_MATRIX* m1, const MTH_MATRIX* m2, bool dempster) {
    const auto fits = [this](const MTH_MATRIX* m) {
        return m && m->IsAllocated() && m->GetNbRows() == 1 && m->GetNbCols() == nbHypotheses;
    };
    if (!fits(m1) || !fits(m2) || !PreparePairTargets()) return MTH_MATRIX();
    std::vector<double> a(static_cast<size_t>(nbHypotheses)), b(a.size()), r(a.size());
    for (int h = 0; h < nbHypotheses; ++h) {
        a[h] = m1->Get(0, h);
        b[h] = m2->Get(0, h);
    }
    // Total conflict leaves nothing to normalise.
    if (Fuse(a.data(), b.data(), r.data(), dempster) == 1.0 && dempster) return MTH_MATRIX();
    MTH_MATRIX out(1, nbHypotheses, MTH_TYPE_DOUBLE);
    for (int h = 0; h < nbHypotheses; ++h) out.Set(0, h, r[h]);
    return out;
}

// Without normalisation the conflict remains in the result as the mass of hypothesis 0.
MTH_MATRIX VPG_EVIDENTIAL_SEGMENTATION::ConjFusion(const MTH_MATRIX* m1, const MTH_MATRIX* m2) {
    return FuseRows(m1, m2, false);
}

// With normalisation hypothesis 0 receives zero and the other masses are scaled up to make up for
// it.
MTH_MATRIX VPG_EVIDENTIAL_SEGMENTATION::DempsterFusion2(const MTH_MATRIX* m1, const MTH_MATRIX* m2) {
    return FuseRows(m1, m2, true);
}

template <class Distance>
void VPG_EVIDENTIAL_SEGMENTATION::MassStep(Distance distance) {
    const double beta = regulationValue;
    // Both exponents divide by 1 - beta, so the two Apply methods reject a beta of 1 before they
    // get here.
    const double e1 = alpha / (1.0 - beta);
    const double e2 = 2.0 / (1.0 - beta);
    const int n = nbHypotheses;
    std::vector<double> sizeTerm(static_cast<size_t>(n)), term(static_cast<size_t>(n));
    for (int h = 1; h < n; ++h) sizeTerm[h] = pw(cardH[static_cast<size_t>(h)], e1);
    const double outlier = pw(outlierDistance, e2);
    MTH_MATRIX& m = *credalPartition;
    for (int i = 0; i < nbSamples; ++i) {
        double S = 0.0;
        for (int h = 1; h < n; ++h) {
            term[h] = sizeTerm[h] * pw(distance(i, h), e2);
            S += term[h];
        }
        double sum = 0.0;
        for (int h = 1; h < n; ++h) {
            const double v = term[h] / (outlier + S);
            m.Set(i, h, v);
            sum += v;
        }
        // The empty set takes the remainder, so the row sums to one up to rounding; a sample far
        // from all centres ends up mostly here.
        m.Set(i, 0, 1.0 - sum);
    }
}

// Writes one line per centroid, its coordinates separated by tabs. A file that cannot be opened is
// skipped silently, as the diagnostics do not affect the result.
void VPG_EVIDENTIAL_SEGMENTATION::WriteCentres() const {
    FILE* f = std::fopen(DiagnosticPath("centres.txt").c_str(), "w");
    if (!f) return;
    for (const MTH_MATRIX& c : centroids) {
        for (int q = 0; q < nbDimensions; ++q) std::fprintf(f, "%f\t", c.Get(q, 0));
        std::fprintf(f, "\n");
    }
    std::fclose(f);
}

void VPG_EVIDENTIAL_SEGMENTATION::WriteClassFiles() const {
    if (FILE* f = std::fopen(DiagnosticPath("credal_partition.txt").c_str(), "w")) {
        for (int i = 0; i < nbSamples; ++i) {
            for (int h = 0; h < nbHypotheses; ++h) std::fprintf(f, "%f\t", credalPartition->Get(i, h));
            std::fprintf(f, "\n");
        }
        std::fclose(f);
    }
    // Groups by the decision 0 .. 3: outlier, then the "cp", "ct" and "co" classes.
    static const char* const kGroups[4] = {"oo", "cp", "ct", "co"};
    FILE* files[4][3] = {};
    for (int g = 0; g < 4; ++g) {
        for (int a = 0; a < 3; ++a) {
            // The literal is indexed by the axis: group 1 with axis 2 gives "cpz.txt".
            const std::string name = std::string(kGroups[g]) + "xyz"[a] + ".txt";
            files[g][a] = std::fopen(DiagnosticPath(name.c_str()).c_str(), "w");
        }
    }
    // Only samples 0, 3, 6 and so on are written. Each adds one line to all three axis files of
    // its group, so equal line numbers belong to the same sample when the three files are open.
    for (int i = 0; i < nbSamples; i += 3) {
        const int g = MaxBeliefDecision(i);
        if (g < 0 || g > 3) continue;
        for (int a = 0; a < 3; ++a) {
            if (files[g][a])
                std::fprintf(files[g][a], "%f\n", samples[static_cast<size_t>(i)]->GetParameter(a));
        }
    }
    for (auto& group : files) {
        for (FILE* f : group) {
            if (f) std::fclose(f);
        }
    }
}

// Alternates three steps: masses from distances, fusion of each voxel's masses with those of its
// neighbours, and new centroids from the fused masses. Returns true when the tolerance is met and
// also when the iterations run out, but only the first case sets credalReady and writes the
// centres. The voxel sizes matter only through their ratios to sx.
bool VPG_EVIDENTIAL_SEGMENTATION::ApplyEvidentialSegmentation(double sx, double sy, double sz, double g) {
    if (nbSamples == 0 || nbClusters == 0 || nbDimensions == 0 || nbHypotheses == 0 || !volIn ||
        centroids.size() != static_cast<size_t>(nbClusters))
        return false;
    if (!(sx > 0.0) || !(sy > 0.0) || !(sz > 0.0)) {
        Fail("VPG_EVIDENTIAL_SEGMENTATION : taille de voxel incorrecte!");
        return false;
    }
    if (iterationsCount < 1 || !(regulationValue != 1.0)) {
        Fail("VPG_EVIDENTIAL_SEGMENTATION : parametres incorrects (iterations, beta)!");
        return false;
    }
    gain = g;
    if (!PrepareLattice() || !PrepareTables()) return false;
    const int n = nbHypotheses;
    TSTD_WAIT_BAR bar;
    bar.SetTitle("Evidential Fuzzy C-Means en cours...");
    bar.SetNbOfSteps(iterationsCount);
    OutlierProportion();

    // Distance to each kind of neighbour in units of sx. Sizes 0.5, 0.5 and 2 give 1 along x and
    // y, 4 along z and about 1.41 on the xy diagonal.
    const double r[7] = {1.0,
                         sy / sx,
                         sz / sx,
                         std::sqrt(sx * sx + sy * sy) / sx,
                         std::sqrt(sx * sx + sz * sz) / sx,
                         std::sqrt(sy * sy + sz * sz) / sx,
                         std::sqrt(sx * sx + sy * sy + sz * sz) / sx};
    const bool dempster = fusion == FUSION_DEMPSTER;
    const int X = volIn->GetXSize(), Y = volIn->GetYSize(), Z = volIn->GetZSize();
    const int32_t* labels = volIn->GetIDataAddress();
    // Buffers reused by every fusion.
    MTH_MATRIX neighbour(1, n, MTH_TYPE_DOUBLE);
    std::vector<double> cur(static_cast<size_t>(n)), next(cur.size()), nb(cur.size());

    // The tolerance test comes before the centroid update that is handed J, so it judges the value
    // from the pass before, and the masses just fused are the final ones.
    double J = MTH_CLUSTERING_NO_DISTANCE;
    for (int t = 0; t < iterationsCount; ++t) {
        char text[32];
        std::snprintf(text, sizeof text, "%i", t);
        bar.Step(text);
        MassStep([this](int i, int h) { return GetSampleDistanceToHypothese(i, h); });

        // Spatial step: P is only read, P' receives the fused rows.
        double w[7];
        for (int k = 0; k < 7; ++k) w[k] = Affaiblissement_quad(r[k]);
        const MTH_MATRIX& P = *credalPartition;
        // Starting from P leaves the MassStep masses in place for samples that no voxel refers to.
        // The fused rows replace the partition only after the whole volume is done, so the result
        // of one voxel cannot leak into its neighbours.
        MTH_MATRIX fused(P);
        for (int z = 0; labels && z < Z; ++z) {
            for (int y = 0; y < Y; ++y) {
                for (int x = 0; x < X; ++x) {
                    const int s = labels[x + static_cast<size_t>(X) * (y + static_cast<size_t>(Y) * z)];
                    // The volume holds a sample index per voxel, and indices outside the sample
                    // range are skipped. If several voxels carry the same index, each starts again
                    // from P and the last one visited determines the row.
                    if (s < 0 || s >= nbSamples) continue;
                    for (int h = 0; h < n; ++h) cur[h] = P.Get(s, h);
                    for (const Neighbour& v : kNeighbours) {
                        const int xx = x + v.dx, yy = y + v.dy, zz = z + v.dz;
                        // Border voxels fuse with fewer neighbours: in a volume at least two
                        // voxels thick each way, a corner has 7 instead of 26.
                        if (xx < 0 || yy < 0 || zz < 0 || xx >= X || yy >= Y || zz >= Z) continue;
                        const int s2 =
                            labels[xx + static_cast<size_t>(X) * (yy + static_cast<size_t>(Y) * zz)];
                        if (s2 < 0 || s2 >= nbSamples) continue;
                        // The neighbour's row is weakened in this scratch matrix, because P must
                        // stay unchanged for the other voxels that read it.
                        for (int h = 0; h < n; ++h) neighbour.Set(0, h, P.Get(s2, h));
                        WeakenCredalFunction(neighbour, w[v.kind]);
                        for (int h = 0; h < n; ++h) nb[h] = neighbour.Get(0, h);
                        if (Fuse(cur.data(), nb.data(), next.data(), dempster) == 1.0 && dempster) {
                            Fail("VPG_EVIDENTIAL_SEGMENTATION : conflit total (K = 1) ! sample : " +
                                 std::to_string(s));
                            return false;
                        }
                        // The fused row becomes the left operand for the next neighbour, so the
                        // masses accumulate, and the swap keeps the input and output of Fuse in
                        // separate buffers.
                        std::swap(cur, next);
                    }
                    for (int h = 0; h < n; ++h) {
                        // The comparison has no rounding margin, and one mass outside 0 to 1 ends
                        // the whole segmentation.
                        if (cur[h] < 0.0 || cur[h] > 1.0) {
                            std::string text = "Erreur fatale!! Masse erronée : " + FloatText(cur[h]) +
                                               "! sample : " + std::to_string(s) + "\nJeu de masses :\n";
                            for (int k = 0; k < n; ++k) text += FloatText(cur[k]) + " ; ";
                            Fail(text);
                            return false;
                        }
                    }
                    for (int h = 0; h < n; ++h) fused.Set(s, h, cur[h]);
                }
            }
        }
        *credalPartition = std::move(fused);

        if (J <= tolerance) {
            credalReady = true;
            WriteCentres();
            return true;
        }
        if (!UpdateEvidentialCentroids(J)) {
            Fail("VPG_EVIDENTIAL_SEGMENTATION : Matrice H non inversible!");
            return false;
        }
    }
    return true;
}

// Clusters with a Mahalanobis distance and without the spatial step, so no volume is needed. The
// result is a status, not a distance: 1.0 for a completed run and MTH_CLUSTERING_NO_DISTANCE for a
// failure.
double VPG_EVIDENTIAL_SEGMENTATION::ApplyEvidentialClusteringMahalanobis() {
    if (nbSamples == 0 || nbClusters == 0 || nbDimensions == 0 || nbHypotheses == 0 ||
        centroids.size() != static_cast<size_t>(nbClusters))
        return MTH_CLUSTERING_NO_DISTANCE;
    if (iterationsCount < 1 || !(regulationValue != 1.0)) {
        Fail("VPG_EVIDENTIAL_SEGMENTATION : parametres incorrects (iterations, beta)!");
        return MTH_CLUSTERING_NO_DISTANCE;
    }
    // The covariance call takes one array per dimension, whereas the samples hold one value of
    // each dimension. The pointers in rows refer to these vectors, which must not be resized
    // before the call.
    std::vector<std::vector<double>> columns(static_cast<size_t>(nbDimensions),
                                             std::vector<double>(static_cast<size_t>(nbSamples)));
    std::vector<double*> rows(static_cast<size_t>(nbDimensions));
    for (int q = 0; q < nbDimensions; ++q) {
        for (int i = 0; i < nbSamples; ++i) columns[q][i] = samples[static_cast<size_t>(i)]->GetParameter(q);
        rows[q] = columns[q].data();
    }
    const MTH_MATRIX covariance =
        Mth_CovarianceMatrix(rows.data(), rows.data(), nbSamples, static_cast<short>(nbDimensions));
    // The metric comes from all samples together and is computed once, before the loop. A
    // parameter that is constant over the samples has zero variance and makes the covariance
    // singular.
    const MTH_MATRIX M = covariance.IsAllocated() ? covariance.Inverse() : MTH_MATRIX();
    if (!M.IsAllocated() || M.GetNbRows() != nbDimensions || M.GetNbCols() != nbDimensions) {
        Fail("VPG_EVIDENTIAL_SEGMENTATION : Matrice de covariance non inversible!");
        return MTH_CLUSTERING_NO_DISTANCE;
    }
    if (!PrepareLattice() || !PrepareTables()) return MTH_CLUSTERING_NO_DISTANCE;
    TSTD_WAIT_BAR bar;
    bar.SetTitle("Evidential Fuzzy C-Means en cours...");
    bar.SetNbOfSteps(iterationsCount);
    double J = MTH_CLUSTERING_NO_DISTANCE;
    for (int t = 0; t < iterationsCount; ++t) {
        char text[32];
        std::snprintf(text, sizeof text, "%i", t);
        bar.Step(text);
        // Called in each pass here, whereas the spatial variant calls it once before its loop.
        OutlierProportion();
        MassStep([this, &M](int i, int h) { return GetSampleMahalanobisDistanceToHypothese(i, h, M); });
        if (J <= tolerance) {
            // The limit is replaced by the number of centroid updates made: stopping at t = 7
            // means that passes 0 to 6 each made one. A later call on this object starts with the
            // reduced limit.
            iterationsCount = t;
            credalReady = true;
            WriteCentres();
            WriteClassFiles();
            return 1.0;
        }
        if (!UpdateEvidentialCentroids(J)) {
            Fail("VPG_EVIDENTIAL_SEGMENTATION : Matrice H non inversible!");
            return MTH_CLUSTERING_NO_DISTANCE;
        }
    }
    // The iterations ran out before the tolerance was met: the status is the same, but credalReady
    // is not set and no diagnostic files are written.
    return 1.0;
}
