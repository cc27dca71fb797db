/*
 * Computes Spearman's rank correlation, the moments, correlation and slope of paired samples, and
 * a Mann-Whitney rank test for two samples of equal size. The three functions do not call one
 * another and share no changing state. The first two write their results through pointers, each of
 * which may be null, and write nothing at all when an input array is null. The rank test returns a
 * tabulated significance level and works directly in the caller's arrays, while the other two
 * leave their inputs unchanged.
 */
#include <Maths/mth_sort.h>
#include <Maths/mth_stat_tests.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "mth_moments.h"

void Mth_CorrelationRatioOfSpearman(const double* x, const double* y, int n, double* d, double* zd,
                                    double* probd, double* rs, double* probrs) {
    if (!x || !y || n < 0) return;
    std::vector<double> w1, w2;
    try {
        w1.assign(x, x + n);
        w2.assign(y, y + n);
    } catch (const std::bad_alloc&) {
        return;
    }
    double sf = 0.0, sg = 0.0;
    // The differences below compare the ranks of the same pair, so each sort takes the other array
    // along; sorting them separately would break the pairing.
    if (!Mth_Sort(n, w1.data(), w2.data())) return;
    Mth_ReplaceByRank(n, w1.data(), &sf);
    if (!Mth_Sort(n, w2.data(), w1.data())) return;
    Mth_ReplaceByRank(n, w2.data(), &sg);

    double dd = 0.0;
    // Sum of squared rank differences. Without ties, x = 1, 2, 3 against y = 3, 2, 1 gives dd = 8
    // and en3n = 24, so r = 1 - 6 / 24 * 8 = -1. sf and sg bring in the ties of each sample.
    for (int j = 0; j < n; ++j) dd += (w1[j] - w2[j]) * (w1[j] - w2[j]);
    const double en = n;
    const double en3n = en * en * en - en;
    const double aved = en3n / 6.0 - (sf + sg) / 12.0;
    const double fac = (1.0 - sf / en3n) * (1.0 - sg / en3n);
    const double vard = ((en - 1.0) * en * en * (en + 1.0) * (en + 1.0) / 36.0) * fac;
    const double z = vard == 0.0 ? 0.0 : (dd - aved) / std::sqrt(vard);
    const double r = fac == 0.0 ? 0.0 : (1.0 - (6.0 / en3n) * (dd + (sf + sg) / 12.0)) / std::sqrt(fac);
    const double f = (r + 1.0) * (1.0 - r);
    double pr = 0.0;
    // f is 0 for a perfect correlation, where t would divide by zero; the probability then stays
    // 0.
    if (f > 0.0) {
        const double t = r * std::sqrt((en - 2.0) / f);
        const double df = en - 2.0;
        pr = Mth_IncompleteBeta(0.5 * df, 0.5, df / (df + t * t));
    }
    if (d) *d = dd;
    if (zd) *zd = z;
    if (probd) *probd = Mth_ComplementaryErrorFunction(std::fabs(z) / 1.4142136);
    if (rs) *rs = r;
    if (probrs) *probrs = pr;
}

void Mth_StatisticalCriterionCalculations(const double* x, const double* y, int n, double* meanX,
                                          double* varX, double* meanY, double* varY, double* cov, double* r,
                                          double* slope, double* prob) {
    constexpr double kTiny = 1.0e-20;
    if (!x || !y) return;
    const size_t count = n > 0 ? static_cast<size_t>(n) : 0;
    const mth_moments::Centred<double> c = mth_moments::CentredSums<double>(
        count, [x](size_t i) { return x[i]; }, [y](size_t i) { return y[i]; });
    const double en = n;
    const double mx = c.meanX;
    const double my = c.meanY;
    const double vx = c.sxx / (en - 1.0);
    const double vy = c.syy / (en - 1.0);
    const double cv = c.sxy / (en - 1.0);
    // A variance of at most kTiny counts as a constant sample: correlation, and for x also the
    // slope, become 0 instead of a division by almost nothing.
    const double rr = (vx > kTiny && vy > kTiny) ? cv / (std::sqrt(vx * vy) + kTiny) : 0.0;
    const double sl = vx > kTiny ? cv / (vx + kTiny) : 0.0;

    // kTiny keeps the denominator above zero when rr is exactly 1 or -1.
    const double t = rr * std::sqrt((en - 2.0) / ((1.0 - rr + kTiny) * (1.0 + rr + kTiny)));
    // Taking the negative side makes p a one-tailed probability, whatever the sign of the
    // correlation.
    const double tn = -std::fabs(t);
    const double df = en - 2.0;
    double p = 0.0;
    // One degree of freedom has a closed form: tn = -1 gives 0.25. Very large df use the normal
    // limit and the rest the incomplete beta function.
    if (df == 1.0) {
        p = std::atan(tn) * 0.3183098861837907 + 0.5;
    } else if (df >= 10000000.0) {
        p = 0.5 * Mth_ComplementaryErrorFunction(-tn / std::sqrt(2.0));
    } else if (df > 1.0 && tn != 0.0) {
        p = 0.5 * Mth_IncompleteBeta(0.5 * df, 0.5, df / (df + tn * tn));
    }
    if (tn == 0.0 && df > 1.0) p = 0.5;

    if (meanX) *meanX = mx;
    if (varX) *varX = vx;
    if (meanY) *meanY = my;
    if (varY) *varY = vy;
    if (cov) *cov = cv;
    if (r) *r = rr;
    if (slope) *slope = sl;
    if (prob) *prob = p;
}

// Sorts a and b in place, so the caller's order is lost. For 1, 2, 3 against 4, 5, 6 the rank sum
// is 6, u = 9, mean = 4.5 and z is about 1.964, which passes 1.96 and returns 0.05. A result of 0
// means that no level was reached or that the input was refused.
double Mth_TestMannWhitney(double* a, double* b, int n) {
    struct Level {
        double level;
        double quantile;
    };
    static const Level kTable[] = {{0.001, 3.2906}, {0.01, 2.5758}, {0.02, 2.3263}, {0.05, 1.96},
                                   {0.1, 1.6449},   {0.2, 1.2816},  {0.3, 1.0364},  {0.5, 0.6745}};
    if (!a || !b || n < 1) return 0.0;
    std::vector<double> zeros, merged, rank;
    try {
        // Reserves the final size now, so the later resize to twice n needs no allocation outside
        // the try block.
        zeros.reserve(2 * static_cast<size_t>(n));
        zeros.assign(n, 0.0);
        merged.resize(2 * static_cast<size_t>(n));
        rank.assign(merged.size(), 0.0);
    } catch (const std::bad_alloc&) {
        return 0.0;
    }
    Mth_Sort(n, a, zeros.data());
    std::fill(zeros.begin(), zeros.end(), 0.0);
    Mth_Sort(n, b, zeros.data());
    for (int k = 0; k < n; ++k) {
        merged[2 * static_cast<size_t>(k)] = a[k];
        merged[2 * static_cast<size_t>(k) + 1] = b[k];
    }
    std::fill(zeros.begin(), zeros.end(), 0.0);
    zeros.resize(merged.size(), 0.0);
    Mth_Sort(static_cast<int>(merged.size()), merged.data(), zeros.data());

    // 1-based ranks, tied values sharing the mean of their places.
    const size_t total = merged.size();
    size_t i = 0;
    while (i + 1 < total) {
        size_t end = i + 1;
        while (end < total && merged[end] == merged[i]) ++end;
        const double t = static_cast<double>(end - i);
        // A tie group starting at index i = 2 with t = 2 members covers places 3 and 4, and both
        // get 0.5 + 2 + 1 = 3.5.
        const double value = (t - 1.0) / 2.0 + static_cast<double>(i) + 1.0;
        for (size_t k = i; k < end; ++k) rank[k] = value;
        i = end;
    }
    // The loop stops before a last value that stands alone; a tied last value already has its
    // group's rank.
    if (merged[total - 1] != merged[total - 2]) rank[total - 1] = static_cast<double>(total);

    auto rankOf = [&](double value) {
        const auto it = std::lower_bound(merged.begin(), merged.end(), value);
        return it == merged.end() ? 0.0 : rank[static_cast<size_t>(it - merged.begin())];
    };
    double ra = 0.0;
    for (int k = 0; k < n; ++k) ra += rankOf(a[k]);

    // 64-bit products: n n (2n + 1) overflows 32 bits above n = 1023.
    const int64_t nn = static_cast<int64_t>(n) * n;
    const double u = static_cast<double>(nn + static_cast<int64_t>(n) * (n + 1) / 2) - ra;
    const double mean = static_cast<double>(nn) / 2.0;
    const double sd = std::sqrt(static_cast<double>(nn * (2 * static_cast<int64_t>(n) + 1)) / 12.0);
    const double z = std::fabs(u - mean) / sd;
    // The rows go from the largest quantile down, so the first one passed is the strictest level;
    // the order of the table matters.
    for (const Level& row : kTable) {
        if (row.quantile < z) return row.level;
    }
    return 0.0;
}
