// Decisions drawn from a credal partition (largest mass, membership or pignistic probability),
// plausibilities, conjunctive and Dempster combination of two credal partitions, and discounting.
#include <Maths/mth_clustering.h>
#include <StdForms/std_wait_bar.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Element (i, j) of m, 0.0 outside it (without touching its status).
double At(const MTH_MATRIX& m, int i, int j) {
    if (!m.IsAllocated() || i < 0 || j < 0 || i >= m.GetNbRows() || j >= m.GetNbCols()) return 0.0;
    return m.Get(i, j);
}

// The index of the largest of n values read by value(j), ties going to the later index.
template <typename Value>
int LargestIndex(int n, Value value) {
    int best = 0;
    for (int j = 0; j < n; ++j) {
        if (value(j) >= value(best)) best = j;
    }
    return best;
}

// Reliabilities strictly between 0 and 1 (not a number is refused).
bool AcceptedReliability(double a) {
    return a > 0.0 && a < 1.0;
}

// Discounting of the masses of row i (nbHypotheses columns): the part 1 - a goes to the whole set.
void Discount(MTH_MATRIX& m, int i, int nbHypotheses, double a) {
    const int whole = nbHypotheses - 1;
    for (int h = 0; h < whole; ++h) m.Set(i, h, a * m.Get(i, h));
    m.Set(i, whole, 1.0 - a + a * m.Get(i, whole));
}

}  // namespace

double MTH_CLUSTERING::GetBeliefValue(int i, int h) const {
    return credalPartition ? At(*credalPartition, i, h) : 0.0;
}

int MTH_CLUSTERING::MaxBeliefDecision(int i) const {
    if (!credalPartition) return -1;
    const MTH_MATRIX& m = *credalPartition;
    return LargestIndex(nbHypotheses, [&](int h) { return At(m, i, h); });
}

int MTH_CLUSTERING::MaxMembershipDecision(int i) const {
    if (i < 0 || i >= nbSamples || static_cast<size_t>(i) >= samples.size()) return -1;
    const MTH_CLUSTERING_SAMPLE& s = *samples[static_cast<size_t>(i)];
    return LargestIndex(nbClusters, [&](int c) { return s.GetMembership(c); });
}

int MTH_CLUSTERING::MaxPignisticDecision(int i) const {
    if (!pignisticPartition) return -1;
    const MTH_MATRIX& p = *pignisticPartition;
    return LargestIndex(nbClusters, [&](int c) { return At(p, i, c); });
}

int MTH_CLUSTERING::PignisticDecision(int i, double threshold) const {
    if (!pignisticPartition) return -1;
    int result = 0;
    for (int c = 0; c < nbClusters; ++c) {
        if (At(*pignisticPartition, i, c) >= threshold) result = c;
    }
    return result;
}

bool MTH_CLUSTERING::initPignisticPartition() {
    if (!credalPartition) return false;
    EnsureHypothesisLattice();
    auto betP = std::make_unique<MTH_MATRIX>(nbSamples, nbClusters, MTH_TYPE_DOUBLE);
    if (!betP->IsAllocated()) return false;
    betP->SetZero();
    const MTH_MATRIX& m = *credalPartition;
    const int nh = std::min(nbHypotheses, static_cast<int>(std::min(hypotheses.size(), cardH.size())));
    for (int i = 0; i < nbSamples; ++i) {
        const double open = 1.0 - At(m, i, 0);
        // A sample whose whole mass is on the empty set (an outlier) supports no cluster.
        if (!(open > 0.0)) continue;
        const double k = 1.0 / open;
        for (int c = 0; c < nbClusters; ++c) {
            double sum = 0.0;
            for (int h = 1; h < nh; ++h) {
                if (cardH[static_cast<size_t>(h)] > 0 && BelongsToHypothese(h, c))
                    sum += At(m, i, h) / cardH[static_cast<size_t>(h)];
            }
            betP->Set(i, c, k * sum);
        }
    }
    pignisticPartition = std::move(betP);
    return true;
}

bool MTH_CLUSTERING::initPlausibilityPartition() {
    if (!credalPartition) return false;
    // A partition given through SetCredalPartition alone has no intersection table yet.
    if (!EnsureHypothesisLattice()) return false;
    auto pl = std::make_unique<MTH_MATRIX>(nbSamples, nbHypotheses, MTH_TYPE_DOUBLE);
    if (!pl->IsAllocated()) return false;
    pl->SetZero();
    const MTH_MATRIX& m = *credalPartition;
    const MTH_MATRIX& table = *intersectionTable;
    for (int i = 0; i < nbSamples; ++i) {
        for (int h = 1; h < nbHypotheses; ++h) {
            for (int g = h; g < nbHypotheses; ++g) {
                if (table.Get(h, g) < 1.0) continue;
                pl->Set(i, h, pl->Get(i, h) + At(m, i, g));
                if (g != h) pl->Set(i, g, pl->Get(i, g) + At(m, i, h));
            }
        }
    }
    plausibilityPartition = std::move(pl);
    return true;
}

MTH_MATRIX MTH_CLUSTERING::CredalConjFusion(const MTH_MATRIX& m2) {
    return CombineCredalPartitions(m2, false);
}

MTH_MATRIX MTH_CLUSTERING::DempsterFusion(const MTH_MATRIX& m2) {
    if (!credalReady || !m2.IsAllocated() || m2.GetNbRows() != nbSamples || m2.GetNbCols() != nbHypotheses)
        return MTH_MATRIX();
    return CombineCredalPartitions(m2, true);
}

MTH_MATRIX MTH_CLUSTERING::CombineCredalPartitions(const MTH_MATRIX& m2, bool normalise) {
    if (!credalPartition || !EnsureHypothesisLattice()) return MTH_MATRIX();
    const int nh = nbHypotheses;
    const size_t nH = static_cast<size_t>(nh);
    MTH_MATRIX R(nbSamples, nh, MTH_TYPE_DOUBLE);
    const MTH_MATRIX table = BuildIntersectionTable();
    if (!R.IsAllocated() || !table.IsAllocated()) return MTH_MATRIX();
    R.SetZero();

    // Where the product of two hypotheses lands: -1 for disjoint ones (the conflict), else the
    // hypothesis of their common clusters. The same for every sample.
    std::vector<int> target(nH * nH, -1);
    for (int h = 1; h < nh; ++h) {
        for (int g = h; g < nh; ++g) {
            const int n = static_cast<int>(table.Get(h, g));
            if (n < 1) continue;
            std::vector<int> common;
            HypotheseIntersection(h, g, common);
            // One common cluster number is also the index of that cluster's own hypothesis.
            const int t = n == 1 && !common.empty() ? common.front() : findHypothese(common);
            target[static_cast<size_t>(h) * nH + static_cast<size_t>(g)] = t;
        }
    }

    TSTD_WAIT_BAR bar;
    bar.SetTitle(normalise ? "Fusion de Dempster..." : "Fusion Conjonctive...");
    bar.SetNbOfSteps(nbSamples / 100);

    const MTH_MATRIX& m1 = *credalPartition;
    std::vector<double> a(nH), b(nH);
    for (int i = 0; i < nbSamples; ++i) {
        for (int h = 0; h < nh; ++h) {
            a[static_cast<size_t>(h)] = At(m1, i, h);
            b[static_cast<size_t>(h)] = At(m2, i, h);
        }
        double K = a[0] * b[0];
        for (int h = 0; h < nh; ++h) {
            for (int g = h + 1; g < nh; ++g) {
                if (table.Get(h, g) == 0.0)
                    K += a[static_cast<size_t>(h)] * b[static_cast<size_t>(g)] +
                         a[static_cast<size_t>(g)] * b[static_cast<size_t>(h)];
            }
        }
        for (int h = 1; h < nh; ++h) {
            for (int g = h; g < nh; ++g) {
                const int t = target[static_cast<size_t>(h) * nH + static_cast<size_t>(g)];
                if (t < 0 || t >= nh) continue;
                double add = a[static_cast<size_t>(h)] * b[static_cast<size_t>(g)];
                if (g != h) add += a[static_cast<size_t>(g)] * b[static_cast<size_t>(h)];
                R.Set(i, t, R.Get(i, t) + add);
            }
        }
        if (!normalise) {
            R.Set(i, 0, K);
        } else if (1.0 - K > 0.0) {
            const double scale = 1.0 / (1.0 - K);
            R.Set(i, 0, 0.0);
            for (int h = 1; h < nh; ++h) R.Set(i, h, R.Get(i, h) * scale);
        } else {
            // Total conflict: nothing is left to normalise, the sample keeps its mass on the empty set.
            for (int h = 1; h < nh; ++h) R.Set(i, h, 0.0);
            R.Set(i, 0, 1.0);
        }
        if (i % 100 == 0) {
            char text[32];
            std::snprintf(text, sizeof text, "%i", i);
            bar.Step(text);
        }
    }
    return R;
}

void MTH_CLUSTERING::SetCredalPartition(const MTH_MATRIX& m) {
    if (!m.IsAllocated() || m.GetNbRows() != nbSamples || m.GetNbCols() != nbHypotheses) return;
    auto copy = std::make_unique<MTH_MATRIX>(m);
    if (!copy->IsAllocated()) return;
    credalPartition = std::move(copy);
}

bool MTH_CLUSTERING::WeakenCredalPartition(double a) {
    if (!credalReady || !AcceptedReliability(a) || !credalPartition || nbHypotheses <= 0 ||
        credalPartition->GetNbCols() != nbHypotheses)
        return false;
    for (int i = 0; i < credalPartition->GetNbRows(); ++i) Discount(*credalPartition, i, nbHypotheses, a);
    return true;
}

bool MTH_CLUSTERING::WeakenCredalFunction(MTH_MATRIX& m, double a) const {
    if (!AcceptedReliability(a) || nbHypotheses <= 0 || !m.IsAllocated() || m.GetNbRows() != 1 ||
        m.GetNbCols() != nbHypotheses)
        return false;
    Discount(m, 0, nbHypotheses, a);
    return true;
}
