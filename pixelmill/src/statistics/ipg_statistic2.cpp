#include <Pixelmill/ipg_statistic2.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>
#include <vector>

namespace {

// The occupied grey values of one image within its cached range, numbered 0, 1, ... in increasing
// order. A table over the range when the range is not much larger than the image; otherwise the
// sorted distinct values, so an odd cached range never costs a huge table.
class CompactBins {
  public:
    CompactBins(int32_t lo, int32_t hi, size_t pixels) : low(lo), high(hi) {
        const int64_t span = int64_t{hi} - lo + 1;
        dense = span > 0 && static_cast<uint64_t>(span) <= std::max<uint64_t>(uint64_t{1} << 20, 4 * pixels);
        if (dense) table.assign(static_cast<size_t>(span), 0);
    }
    bool InRange(int32_t v) const { return v >= low && v <= high && v < IPG_MAX_VALUE; }
    void Count(int32_t v) {
        if (!InRange(v)) return;
        if (dense) {
            ++table[static_cast<size_t>(v - low)];
        } else {
            values.push_back(v);
        }
    }
    // Numbers the occupied bins and keeps their counts; returns their number.
    int32_t Finish() {
        if (dense) {
            int32_t k = 0;
            for (int32_t& t : table) {
                if (t == 0) {
                    t = -1;
                    continue;
                }
                counts.push_back(t);
                t = k++;
            }
            return k;
        }
        std::sort(values.begin(), values.end());
        size_t kept = 0;
        for (size_t n = 0; n < values.size();) {
            size_t end = n + 1;
            while (end < values.size() && values[end] == values[n]) ++end;
            counts.push_back(static_cast<int64_t>(end - n));
            values[kept++] = values[n];
            n = end;
        }
        values.resize(kept);
        return static_cast<int32_t>(kept);
    }
    // The compact index of v, -1 when v has no occupied bin.
    int32_t Index(int32_t v) const {
        if (!InRange(v)) return -1;
        if (dense) return table[static_cast<size_t>(v - low)];
        const auto it = std::lower_bound(values.begin(), values.end(), v);
        return it != values.end() && *it == v ? static_cast<int32_t>(it - values.begin()) : -1;
    }
    // The number of values counted in each occupied bin, by compact index.
    const std::vector<int64_t>& Counts() const { return counts; }

  private:
    int32_t low;
    int32_t high;
    bool dense = false;
    std::vector<int32_t> table;  // counts, then compact indices (-1 for empty bins)
    std::vector<int32_t> values;
    std::vector<int64_t> counts;
};

// The common region of two images and their cached ranges; false when either lacks pixels or a
// cached minimum is not below its maximum.
struct Pair {
    const int32_t* p1 = nullptr;
    const int32_t* p2 = nullptr;
    size_t stride1 = 0, stride2 = 0, cols = 0, rows = 0;
    int32_t min1 = 0, max1 = 0, min2 = 0, max2 = 0;

    bool Set(const DCM_STRUCT* a, const DCM_STRUCT* b) {
        p1 = Ipg_Pixels(a);
        p2 = Ipg_Pixels(b);
        if (p1 == nullptr || p2 == nullptr) return false;
        stride1 = a->Data->GetNbOfCols();
        stride2 = b->Data->GetNbOfCols();
        cols = std::min(stride1, stride2);
        rows = std::min<size_t>(a->Data->GetNbOfRows(), b->Data->GetNbOfRows());
        min1 = a->Data->GetMin();
        max1 = a->Data->GetMax();
        min2 = b->Data->GetMin();
        max2 = b->Data->GetMax();
        return min1 < max1 && min2 < max2;
    }
    template <typename F>
    void ForEach(F&& f) const {
        for (size_t y = 0; y < rows; ++y) {
            const int32_t* r1 = p1 + y * stride1;
            const int32_t* r2 = p2 + y * stride2;
            for (size_t x = 0; x < cols; ++x) f(r1[x], r2[x]);
        }
    }
};

double Entropy(const std::vector<int64_t>& counts, double total) {
    double h = 0.0;
    for (const int64_t c : counts) {
        if (c == 0) continue;
        const double q = static_cast<double>(c) / total;
        h -= q * std::log(q);
    }
    return h;
}

}  // namespace

IPG_STATISTIC2::IPG_STATISTIC2(DCM_STRUCT* first, DCM_STRUCT* second) {
    SetImaIn(first);
    SetInSecond(second);
    SetDefaultParameters();
}

IPG_STATISTIC2::IPG_STATISTIC2(DCM_STRUCT* first, DCM_STRUCT* second, DCM_STRUCT* roi)
    : IPG_STATISTIC2(first, second) {
    SetRoi(roi);
}

IPG_STATISTIC2::IPG_STATISTIC2(const IPG_STATISTIC2& other) : IPG_TWO_INPUTS_NO_OUTPUT() {
    if (other.InfoMut) InfoMut = std::make_unique<IPG_MUTUAL_INFO>(*other.InfoMut);
}

IPG_STATISTIC2::~IPG_STATISTIC2() = default;

int IPG_STATISTIC2::Apply() {
    switch (Tools) {
        case 100: return ComputeMutualInformation();
        case 101: return ComputeCorrelationRatio();
        case 102: return ComputeLeastSquared();
        default: return 0;
    }
}

bool IPG_STATISTIC2::ComputeMutualInformation() {
    Result = -1;
    Pair pair;
    if (!pair.Set(ImaIn, InSecond)) return false;
    try {
        CompactBins bins1(pair.min1, pair.max1, pair.cols * pair.rows);
        CompactBins bins2(pair.min2, pair.max2, pair.cols * pair.rows);
        pair.ForEach([&](int32_t g1, int32_t g2) {
            if (bins1.InRange(g1) && bins2.InRange(g2)) {
                bins1.Count(g1);
                bins2.Count(g2);
            }
        });
        const int32_t k1 = bins1.Finish();
        const int32_t k2 = bins2.Finish();
        if (k1 == 0 || k2 == 0) return false;

        // The histograms hold exactly the pairs' values, so they are the marginals. The pairs are
        // bucketed by their first index, so the joint counts of one row are gathered in a scratch
        // row of k2 counts instead of a k1 x k2 table.
        const std::vector<int64_t>& p1 = bins1.Counts();
        const std::vector<int64_t>& p2 = bins2.Counts();
        std::vector<size_t> start(static_cast<size_t>(k1) + 1, 0);
        for (size_t i = 0; i < p1.size(); ++i) start[i + 1] = start[i] + static_cast<size_t>(p1[i]);
        const double total = static_cast<double>(start.back());
        std::vector<int32_t> byRow(start.back());
        {
            std::vector<size_t> fill(start.begin(), start.end() - 1);
            pair.ForEach([&](int32_t g1, int32_t g2) {
                const int32_t i = bins1.Index(g1);
                const int32_t j = bins2.Index(g2);
                if (i >= 0 && j >= 0) byRow[fill[static_cast<size_t>(i)]++] = j;
            });
        }
        std::vector<int64_t> row(static_cast<size_t>(k2), 0);
        std::vector<int32_t> touched;
        double h12 = 0.0;
        for (size_t i = 0; i < p1.size(); ++i) {
            touched.clear();
            for (size_t n = start[i]; n < start[i + 1]; ++n) {
                const auto j = static_cast<size_t>(byRow[n]);
                if (row[j]++ == 0) touched.push_back(byRow[n]);
            }
            for (const int32_t j : touched) {
                const double q = static_cast<double>(row[static_cast<size_t>(j)]) / total;
                h12 -= q * std::log(q);
                row[static_cast<size_t>(j)] = 0;
            }
        }
        if (!InfoMut) InfoMut = std::make_unique<IPG_MUTUAL_INFO>();
        const double h1 = Entropy(p1, total);
        const double h2 = Entropy(p2, total);
        InfoMut->MutualInformation = h1 + h2 - h12;
        InfoMut->NormalisedMutualInformation = h12 != 0.0 ? (h1 + h2) / h12 : 0.0;
        InfoMut->JointEntropy = h12;
        InfoMut->EntropyIn = h1;
        InfoMut->EntropySecond = h2;
        Result = InfoMut->MutualInformation;
        return true;
    } catch (const std::bad_alloc&) {
        Result = -1;
        return false;
    }
}

bool IPG_STATISTIC2::ComputeCorrelationRatio() {
    Result = -1;
    Pair pair;
    if (!pair.Set(ImaIn, InSecond)) return false;
    try {
        CompactBins bins1(pair.min1, pair.max1, pair.cols * pair.rows);
        CompactBins bins2(pair.min2, pair.max2, pair.cols * pair.rows);
        pair.ForEach([&](int32_t g1, int32_t g2) {
            bins1.Count(g1);
            bins2.Count(g2);
        });
        const int32_t k1 = bins1.Finish();
        const int32_t k2 = bins2.Finish();
        if (k1 == 0 || k2 == 0) return false;

        // Per first-image bin: the count and the sums of j and j^2 of its cells; these are all the
        // joint table is read for.
        std::vector<int64_t> p1(static_cast<size_t>(k1)), p2(static_cast<size_t>(k2));
        std::vector<double> sumJ(static_cast<size_t>(k1)), sumJ2(static_cast<size_t>(k1));
        int64_t pairs = 0;
        pair.ForEach([&](int32_t g1, int32_t g2) {
            const int32_t i = bins1.Index(g1);
            const int32_t j = bins2.Index(g2);
            if (i < 0 || j < 0) return;
            const auto ii = static_cast<size_t>(i);
            const double jj = j;
            ++p1[ii];
            ++p2[static_cast<size_t>(j)];
            sumJ[ii] += jj;
            sumJ2[ii] += jj * jj;
            ++pairs;
        });
        const double total = static_cast<double>(pairs);
        double m = 0.0;
        double s = 0.0;
        for (size_t j = 0; j < p2.size(); ++j) {
            if (p2[j] == 0) continue;
            const double q = static_cast<double>(p2[j]) / total;
            m += static_cast<double>(j) * q;
            s += static_cast<double>(j) * static_cast<double>(j) * q;
        }
        const double variance = s - m * m;
        // A single second-image bin among the pairs has no variance to explain.
        if (!(variance > 0.0)) return false;
        double expected = 0.0;
        for (size_t i = 0; i < p1.size(); ++i) {
            if (p1[i] == 0) continue;
            const double p = static_cast<double>(p1[i]) / total;
            const double a = sumJ[i] / total;
            const double b = sumJ2[i] / total;
            const double w = b / p - a * a / (p * p);
            expected += w * p;
        }
        Result = 1.0 - expected / variance;
        return true;
    } catch (const std::bad_alloc&) {
        Result = -1;
        return false;
    }
}

bool IPG_STATISTIC2::ComputeLeastSquared() {
    if (!Ipg_SameSize(ImaIn, InSecond)) return false;
    const DCM_DATA& a = *ImaIn->Data;
    const DCM_DATA& b = *InSecond->Data;
    double sum = 0.0;
    for (unsigned y = 0; y < a.GetNbOfRows(); ++y)
        for (unsigned x = 0; x < a.GetNbOfCols(); ++x) {
            if (Roi != nullptr && !Ipg_InMask(Roi, x, y)) continue;
            const int32_t g1 = a.GetValue(x, y);
            const int32_t g2 = b.GetValue(x, y);
            if (g1 > IPG_MAX_VALUE || g2 > IPG_MAX_VALUE) continue;
            const double d = static_cast<double>(g1) - g2;
            sum += d * d;
        }
    Result = std::sqrt(sum);
    return true;
}
