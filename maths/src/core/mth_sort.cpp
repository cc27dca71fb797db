/*
 * Sorting helpers, tie-aware ranks and the gamma, beta and error functions. The incomplete beta
 * and gamma functions build on the log-gamma and work by iteration: a front function picks the
 * expansion that converges fast for its arguments, and IterationLimit bounds the number of terms.
 * An expansion that does not converge shows a dialog and gives NaN, so callers must be ready for
 * that value. The two-array sort reports failure through its return value instead.
 */
#include <Maths/mth_sort.h>
#include <StdForms/std_dialogs.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

const char* const kCaption = "Quorvel";

void Report(const char* text) {
    Std_MessageDialog(text, mtInformation, kCaption);
}

// Terms needed by the incomplete beta and gamma expansions: they converge in O(sqrt(p)) steps for
// a parameter p (about 0.5 sqrt(p) for the beta fraction, 6 sqrt(p) for the gamma series near
// x = p), so the limit grows with it; past ten million terms the expansion gives up.
int IterationLimit(double parameter) {
    constexpr double kCeiling = 1.0e7;
    const double limit = 100.0 + 10.0 * std::sqrt(parameter);
    // A negative parameter makes the square root NaN. NaN and large limits are handled before the
    // cast, because converting an out-of-range double to int is undefined. A parameter of 10000
    // gives 100 + 10 * 100 = 1100.
    if (std::isnan(limit)) return 100;
    return limit < kCeiling ? static_cast<int>(limit) : static_cast<int>(kCeiling);
}

template <typename T>
void ExchangeSort(int n, T* a, bool ascending) {
    if (!a) return;
    // After pass i, a[i] holds its final value. The work grows with the square of n, so this suits
    // short arrays.
    for (int i = 0; i < n - 1; ++i) {
        for (int j = i + 1; j < n; ++j) {
            if (ascending ? a[i] > a[j] : a[i] < a[j]) std::swap(a[i], a[j]);
        }
    }
}

// Quicksort carrying a companion array: median of three, parts below kInsertion elements sorted by
// straight insertion, the larger part of each split kept on a fixed stack while the smaller one is
// worked on, so that the stack never holds more than about 2 log2(n) entries.
template <typename T>
bool CompanionSort(int n, T* a, T* b) {
    constexpr int kInsertion = 7;
    constexpr int kStackSize = 50;
    if (n <= 1) return true;
    if (!a || !b) return false;
    int stack[kStackSize];
    int depth = 0;
    int l = 0;
    int ir = n - 1;
    auto swapBoth = [a, b](int x, int y) {
        std::swap(a[x], a[y]);
        std::swap(b[x], b[y]);
    };
    for (;;) {
        if (ir - l < kInsertion) {
            for (int j = l + 1; j <= ir; ++j) {
                const T va = a[j];
                const T vb = b[j];
                int i = j - 1;
                for (; i >= l; --i) {
                    if (a[i] <= va) break;
                    a[i + 1] = a[i];
                    b[i + 1] = b[i];
                }
                a[i + 1] = va;
                b[i + 1] = vb;
            }
            if (depth == 0) return true;
            ir = stack[depth - 1];
            l = stack[depth - 2];
            depth -= 2;
        } else {
            // Written this way because l + ir could overflow int.
            const int k = l + (ir - l) / 2;
            swapBoth(k, l + 1);
            // These swaps leave a[l] <= a[l + 1] <= a[ir], with the median at l + 1 as pivot. The
            // two ends then stop the scans below, which have no bounds test of their own.
            if (a[l] > a[ir]) swapBoth(l, ir);
            if (a[l + 1] > a[ir]) swapBoth(l + 1, ir);
            if (a[l] > a[l + 1]) swapBoth(l, l + 1);
            int i = l + 1;
            int j = ir;
            const T pa = a[l + 1];
            const T pb = b[l + 1];
            for (;;) {
                do ++i;
                while (a[i] < pa);
                do --j;
                while (a[j] > pa);
                if (j < i) break;
                swapBoth(i, j);
            }
            // The scans have crossed: j is the pivot's final place, with smaller or equal values
            // before it and larger or equal ones after it.
            a[l + 1] = a[j];
            a[j] = pa;
            b[l + 1] = b[j];
            b[j] = pb;
            depth += 2;
            // Checked before the two writes below, so nothing is stored past the end of the stack.
            if (depth > kStackSize - 1) {
                Report("Augmenter nstack dans Mth_Sort");
                return false;
            }
            // The right part has ir - i + 1 elements and the left j - l. Stacking the larger one
            // is what keeps the depth logarithmic.
            if (ir - i + 1 >= j - l) {
                stack[depth - 1] = ir;
                stack[depth - 2] = i;
                ir = j - 1;
            } else {
                stack[depth - 1] = j - 1;
                stack[depth - 2] = l;
                l = i;
            }
        }
    }
}

}  // namespace

void Mth_Sort(int n, int* a, bool ascending) {
    ExchangeSort(n, a, ascending);
}
void Mth_Sort(int n, double* a, bool ascending) {
    ExchangeSort(n, a, ascending);
}
bool Mth_Sort(int n, double* a, double* b) {
    return CompanionSort(n, a, b);
}
bool Mth_Sort(int n, float* a, float* b) {
    return CompanionSort(n, a, b);
}

// Returns the distinct values in descending order: {2, 5, 2, 1} gives {5, 2, 1}. The companion
// array is there just to satisfy the two-array sort.
std::vector<double> Mth_SortVector(std::vector<double> v) {
    std::vector<double> result;
    if (v.empty()) return result;
    std::vector<double> companion(v.size(), 0.0);
    Mth_Sort(static_cast<int>(v.size()), v.data(), companion.data());
    for (size_t i = v.size(); i-- > 0;) {
        if (i == v.size() - 1 || v[i] != v[i + 1]) result.push_back(v[i]);
    }
    return result;
}

// Replaces sorted values by zero-based ranks, ties sharing their mean rank, and sums t^3 - t over
// tie groups of size t. For {3, 5, 5, 9} the ranks are 0, 1.5, 1.5, 3 and the sum is 8 - 2 = 6. w
// must be sorted first, since just neighbours are compared.
void Mth_ReplaceByRank(int n, double* w, double* s) {
    double sum = 0.0;
    int j = 0;
    while (j < n - 1) {
        if (w[j + 1] != w[j]) {
            w[j] = j;
            ++j;
        } else {
            int jt = j + 1;
            while (jt < n && w[jt] == w[j]) ++jt;
            const double rank = 0.5 * (j + jt - 1);
            for (int ji = j; ji < jt; ++ji) w[ji] = rank;
            const double t = jt - j;
            sum += t * t * t - t;
            j = jt;
        }
    }
    // The last element has no right neighbour to compare with. If a tie group ran to the end, j is
    // already n and its rank is set.
    if (j == n - 1) w[n - 1] = n - 1;
    if (s) *s = sum;
}

// Lanczos approximation, for x > 0. Working with the logarithm lets callers combine gamma values
// that would overflow a double; Mth_Gamma itself overflows above about x = 171.
double Mth_LogarithmGamma(double x) {
    static const double kCoefficients[6] = {76.18009172947146,  -86.50532032941678,   24.01409824083091,
                                            -1.231739572450155, 0.001208650973866179, -5.395239384953e-06};
    double tmp = x + 5.5;
    tmp -= (x + 0.5) * std::log(tmp);
    double ser = 1.000000000190015;
    double y = x;
    for (double c : kCoefficients) ser += c / ++y;
    return -tmp + std::log(2.5066282746310007 * ser / x);
}

double Mth_Gamma(double x) {
    return std::exp(Mth_LogarithmGamma(x));
}

double Mth_IncompleteBeta(double a, double b, double x) {
    if (x < 0.0 || x > 1.0) {
        Report("x non adapté dans Mth_IncompleteBeta");
        return 0.0;
    }
    double bt = 0.0;
    // At x = 0 and x = 1 a logarithm would be infinite. bt stays 0 there, and the returns below
    // give exactly 0 and 1.
    if (x != 0.0 && x != 1.0) {
        bt = std::exp(Mth_LogarithmGamma(a + b) - Mth_LogarithmGamma(a) - Mth_LogarithmGamma(b) +
                      a * std::log(x) + b * std::log(1.0 - x));
    }
    // The continued fraction converges quickly below this point. Above it the symmetry I_x(a, b) =
    // 1 - I_(1-x)(b, a) moves the argument back into the fast range. For a = b = 1 the change
    // comes at x = 0.5.
    if (x < (a + 1.0) / (a + b + 2.0)) return bt * Mth_UsedByIncompleteBeta(a, b, x) / a;
    return 1.0 - bt * Mth_UsedByIncompleteBeta(b, a, 1.0 - x) / b;
}

// Continued fraction of the incomplete beta function by the modified Lentz method. Each pass
// applies an even and an odd term; c and d are running ratios, and one too near zero is replaced
// by kFpMin so that the divisions stay finite.
double Mth_UsedByIncompleteBeta(double a, double b, double x) {
    constexpr double kEps = 3.0e-7;
    constexpr double kFpMin = 1.0e-30;
    const int maxIterations = IterationLimit(std::max(std::fabs(a), std::fabs(b)));
    const double qab = a + b;
    const double qap = a + 1.0;
    const double qam = a - 1.0;
    double c = 1.0;
    double d = 1.0 - qab * x / qap;
    if (std::fabs(d) < kFpMin) d = kFpMin;
    d = 1.0 / d;
    double h = d;
    for (int m = 1; m <= maxIterations; ++m) {
        const int m2 = 2 * m;
        double aa = m * (b - m) * x / ((qam + m2) * (a + m2));
        d = 1.0 + aa * d;
        if (std::fabs(d) < kFpMin) d = kFpMin;
        c = 1.0 + aa / c;
        if (std::fabs(c) < kFpMin) c = kFpMin;
        d = 1.0 / d;
        h *= d * c;
        aa = -(a + m) * (qab + m) * x / ((a + m2) * (qap + m2));
        d = 1.0 + aa * d;
        if (std::fabs(d) < kFpMin) d = kFpMin;
        c = 1.0 + aa / c;
        if (std::fabs(c) < kFpMin) c = kFpMin;
        d = 1.0 / d;
        const double del = d * c;
        h *= del;
        if (std::fabs(del - 1.0) < kEps) return h;
    }
    Report("Problème dans Mth_UsedByIncompleteBeta");
    return std::nan("");
}

double Mth_ComplementaryErrorFunction(double x) {
    const double z = std::fabs(x);
    const double t = 1.0 / (1.0 + 0.5 * z);
    const double ans =
        t *
        std::exp(-z * z - 1.26551223 +
                 t * (1.00002368 +
                      t * (0.37409196 +
                           t * (0.09678418 +
                                t * (-0.18628806 +
                                     t * (0.27886807 +
                                          t * (-1.13520398 +
                                               t * (1.48851587 + t * (-0.82215223 + t * 0.17087277)))))))));
    // The fit was evaluated at |x|; negative arguments use erfc(-x) = 2 - erfc(x).
    return x >= 0.0 ? ans : 2.0 - ans;
}

namespace {
constexpr double kGammaEps = 3.0e-7;
}  // namespace

// The series and the fraction are summed in double and rounded to float at the end: for a large a
// the exponent -x + a ln x - ln Gamma(a) is the difference of numbers near a ln a, which float
// would leave wrong by a percent.
void Mth_IncompleteGammaSeries(float* result, float a, float x, float* gln) {
    const double lnGamma = Mth_LogarithmGamma(a);
    // Written before the test on result, so a caller can ask for the log-gamma alone.
    if (gln) *gln = static_cast<float>(lnGamma);
    if (!result) return;
    if (x <= 0.0f) {
        if (x < 0.0f) Report("X est inférieur à 0 dans la routine GSER");
        *result = 0.0f;
        return;
    }
    const double ad = a, xd = x;
    const int maxIterations = IterationLimit(std::fabs(ad));
    // The terms are x^n / (a (a + 1) ... (a + n)). For a = x = 1 they are 1, 1/2, 1/6 and so on,
    // summing to e - 1; times exp(-1) this gives P = 0.632.
    double ap = ad;
    double del = 1.0 / ad;
    double sum = del;
    for (int n = 1; n <= maxIterations; ++n) {
        ap += 1.0;
        del *= xd / ap;
        sum += del;
        // The terms fall at least as fast as the ratio r of the next one, so the rest of the series
        // is below del r / (1 - r): near x = a, where r is close to 1, it is many times del.
        const double r = xd / (ap + 1.0);
        if (std::fabs(del) < std::fabs(sum) * kGammaEps && r < 1.0 &&
            std::fabs(del) * r < std::fabs(sum) * kGammaEps * (1.0 - r)) {
            *result = static_cast<float>(sum * std::exp(-xd + ad * std::log(xd) - lnGamma));
            return;
        }
    }
    Report(" a est très grand, ITMAX est très petit dans la routine");
    *result = std::nanf("");
}

// Computes the complement Q = 1 - P. For a = 1 and x = 2 the first pass gives a1 = 6, b1 = 3 and g
// = 0.5, and the factor 2 exp(-2) makes this exp(-2), the exact value.
void Mth_IncompleteGammaFraction(float* result, float a, float x, float* gln) {
    const double lnGamma = Mth_LogarithmGamma(a);
    if (gln) *gln = static_cast<float>(lnGamma);
    if (!result) return;
    const double ad = a, xd = x;
    const int maxIterations = IterationLimit(std::fabs(ad));
    double gold = 0.0, g = 0.0, fac = 1.0, b1 = 1.0, b0 = 0.0, a0 = 1.0, a1 = xd;
    for (int n = 1; n <= maxIterations; ++n) {
        const double an = static_cast<double>(n);
        const double ana = an - ad;
        a0 = (a1 + a0 * ana) * fac;
        b0 = (b1 + b0 * ana) * fac;
        const double anf = an * fac;
        a1 = xd * a0 + anf * a1;
        b1 = xd * b0 + anf * b1;
        if (a1 != 0.0) {
            // Dividing by a1 at each step keeps the numerators and denominators from overflowing.
            // When a1 is 0 the rescaling and the convergence test are skipped for that pass.
            fac = 1.0 / a1;
            g = b1 * fac;
            if (std::fabs((g - gold) / g) < kGammaEps) {
                *result = static_cast<float>(std::exp(-xd + ad * std::log(xd) - lnGamma) * g);
                return;
            }
            gold = g;
        }
    }
    Report("a est très grand!!!, ITMAX doit être très petit dans la routine GCF");
    *result = std::nanf("");
}

float Mth_IncompleteGammaP(float a, float x) {
    if (x < 0.0f || a <= 0.0f) Report("Arguments Invalides dans la routine");
    float result = 0.0f;
    float gln = 0.0f;
    // The series converges fast below a + 1 and the fraction above it. The fraction gives the
    // upper tail, hence the subtraction from 1.
    if (x < a + 1.0f) {
        Mth_IncompleteGammaSeries(&result, a, x, &gln);
        return result;
    }
    Mth_IncompleteGammaFraction(&result, a, x, &gln);
    return 1.0f - result;
}

float Mth_ErrorFunction(const float x) {
    // erf(x) = P(1/2, x^2) for x >= 0, and erf is odd. Squaring loses the sign, so it is restored
    // here. For x = 1 the series is used, as 1 < 1.5.
    return x < 0.0f ? -Mth_IncompleteGammaP(0.5f, x * x) : Mth_IncompleteGammaP(0.5f, x * x);
}
