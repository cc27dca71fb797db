/*
 * Computes means, standard deviations, extremes, covariances, medians and Otsu thresholds over raw
 * arrays, vectors and MTH_MATRIX objects. The vector overloads of the mean, deviation and minimum,
 * like the short-count overloads, forward to a pointer or int version, so a change to the
 * arithmetic belongs there. Null or empty input yields a neutral result, such as 0, an extreme
 * start value or an unallocated matrix. No state is shared between calls, but the matrix median
 * rewrites the matrix it is given.
 */
#include <Maths/mth_sort.h>
#include <Maths/mth_statistics.h>
#include <StdForms/std_dialogs.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>

#include "mth_moments.h"

double Mth_Mean(const double* values, long n) {
    if (!values || n <= 0) return 0.0;
    // The sum runs in long double, which keeps more digits of a long series where that type is
    // wider than double, and is rounded to double once at the end.
    long double sum = 0.0L;
    for (long i = 0; i < n; ++i) sum += values[i];
    return static_cast<double>(sum / n);
}

double Mth_Mean(const std::vector<double>& v) {
    return Mth_Mean(v.data(), static_cast<long>(v.size()));
}

double Mth_StdDeviation(const double* values, long n) {
    if (!values || n <= 0) return 0.0;
    const size_t count = static_cast<size_t>(n);
    const mth_moments::Centred<double> c =
        mth_moments::CentredSums<double>(count, [values](size_t i) { return values[i]; });
    // The divisor is the full count, so {1, 3} gives 1. Mth_StdDeviationVector divides by rows - 1
    // instead and gives about 1.414 for the same column.
    return std::sqrt(c.sxx / static_cast<double>(count));
}

double Mth_StdDeviation(const std::vector<double>& v) {
    return Mth_StdDeviation(v.data(), static_cast<long>(v.size()));
}

double Mth_Min(const double* values, int n) {
    // This start value is also the result for a null or empty array. A NaN fails the comparison
    // below and is passed over.
    double best = DBL_MAX;
    if (!values) return best;
    for (int i = 0; i < n; ++i) {
        if (values[i] < best) best = values[i];
    }
    return best;
}

double Mth_Min(const std::vector<double>& v) {
    return Mth_Min(v.data(), static_cast<int>(v.size()));
}

double Mth_Max(const double* values, int n) {
    // The start must be -DBL_MAX and not DBL_MIN, which is a tiny positive number that would beat
    // all-negative data.
    double best = -DBL_MAX;
    if (!values) return best;
    for (int i = 0; i < n; ++i) {
        if (values[i] > best) best = values[i];
    }
    return best;
}

float Mth_Min(const float* values, int n) {
    float best = 3.40282E+38f;
    if (!values) return best;
    for (int i = 0; i < n; ++i) {
        if (values[i] < best) best = values[i];
    }
    return best;
}

float Mth_Max(const float* values, int n) {
    float best = -3.40282E+38f;
    if (!values) return best;
    for (int i = 0; i < n; ++i) {
        if (values[i] > best) best = values[i];
    }
    return best;
}

// Ties keep the first position, because the comparison is strict: {3, 1, 1} gives 1. A result of 0
// can mean either no data or a minimum in front.
int Mth_Ind_Min(const double* values, int n) {
    if (!values || n <= 0) return 0;
    int index = 0;
    for (int i = 1; i < n; ++i) {
        if (values[i] < values[index]) index = i;
    }
    return index;
}

int Mth_Ind_Max(const double* values, int n) {
    if (!values || n <= 0) return 0;
    int index = 0;
    for (int i = 1; i < n; ++i) {
        if (values[i] > values[index]) index = i;
    }
    return index;
}

void Mth_MeanVector(double** data, int n, short dim, double* out) {
    if (!data || !out || n <= 0 || dim <= 0) return;
    // data[d] is the series of n samples for dimension d, not a sample. A null series gets the
    // mean 0 from Mth_Mean.
    for (short d = 0; d < dim; ++d) out[d] = Mth_Mean(data[d], n);
}

void Mth_MeanVector(double** data, short n, short dim, double* out) {
    // The cast selects the int overload; passing the short unchanged would make this function call
    // itself without end.
    Mth_MeanVector(data, static_cast<int>(n), dim, out);
}

MTH_MATRIX Mth_MeanVector(const MTH_MATRIX* m) {
    if (!m || !m->IsAllocated()) return MTH_MATRIX();
    const int rows = m->GetNbRows();
    const int cols = m->GetNbCols();
    // The result keeps the element type of the input, so means of a float matrix are stored as
    // float.
    MTH_MATRIX result(1, cols, m->GetType());
    if (!result.IsAllocated()) return result;
    for (int c = 0; c < cols; ++c) {
        long double sum = 0.0L;
        for (int r = 0; r < rows; ++r) sum += m->Get(r, c);
        result.Set(0, c, rows > 0 ? static_cast<double>(sum / rows) : 0.0);
    }
    return result;
}

MTH_MATRIX Mth_StdDeviationVector(const MTH_MATRIX* m) {
    if (!m || !m->IsAllocated()) return MTH_MATRIX();
    const int rows = m->GetNbRows();
    const int cols = m->GetNbCols();
    MTH_MATRIX result(1, cols, m->GetType());
    if (!result.IsAllocated()) return result;
    for (int c = 0; c < cols; ++c) {
        // With one row the divisor rows - 1 would be 0, so the deviation is defined as 0 here.
        if (rows < 2) {
            result.Set(0, c, 0.0);
            continue;
        }
        const mth_moments::Centred<double> s = mth_moments::CentredSums<double>(
            static_cast<size_t>(rows), [m, c](size_t r) { return m->Get(static_cast<int>(r), c); });
        result.Set(0, c, std::sqrt(s.sxx / (rows - 1)));
    }
    return result;
}

// Entry (i, j) pairs dimension i of a with dimension j of b, so the result is symmetric when both
// are the same data but not in general. With a[0] = {1, 3} and b[0] = {2, 6} the means are 2 and
// 4, the products add up to 2 + 2 = 4, and division by n = 2 gives 2.
MTH_MATRIX Mth_CovarianceMatrix(double** a, double** b, int n, short dim) {
    if (!a || !b || n <= 0 || dim <= 0) return MTH_MATRIX();
    std::vector<double> meanA, meanB;
    try {
        meanA.resize(dim);
        meanB.resize(dim);
    } catch (const std::bad_alloc&) {
        return MTH_MATRIX();
    }
    Mth_MeanVector(a, n, dim, meanA.data());
    Mth_MeanVector(b, n, dim, meanB.data());
    MTH_MATRIX result(dim, dim, MTH_TYPE_DOUBLE);
    if (!result.IsAllocated()) return MTH_MATRIX();
    double* c = result.GetEDataAddress();
    std::fill(c, c + static_cast<size_t>(dim) * dim, 0.0);
    // Centred products (two passes): E[ab] - E[a]E[b] cancels every digit of data far from zero.
    std::vector<double> db(static_cast<size_t>(dim));
    for (int k = 0; k < n; ++k) {
        // The deviations of b are worked out once per sample and reused for every row i of the
        // result.
        for (int j = 0; j < dim; ++j) db[static_cast<size_t>(j)] = b[j][k] - meanB[j];
        for (int i = 0; i < dim; ++i) {
            const double ai = a[i][k] - meanA[i];
            double* row = c + static_cast<size_t>(i) * dim;
            for (int j = 0; j < dim; ++j) row[j] += ai * db[static_cast<size_t>(j)];
        }
    }
    const double scale = 1.0 / n;
    for (size_t i = 0; i < static_cast<size_t>(dim) * dim; ++i) c[i] *= scale;
    return result;
}

MTH_MATRIX Mth_CovarianceMatrix(double** a, double** b, short n, short dim) {
    return Mth_CovarianceMatrix(a, b, static_cast<int>(n), dim);
}

// Lists the three smallest entries of each row as triples of row, column and value, smallest
// first. Row 0 holding (5, 1, 3, 1) becomes 0,1,1, 0,3,1, 0,2,3. Fewer than three columns cannot
// fill the triples and give an unallocated matrix.
MTH_MATRIX Mth_Opt_Matrix(const MTH_MATRIX* m) {
    if (!m || !m->IsAllocated() || m->GetNbCols() < 3) return MTH_MATRIX();
    const int rows = m->GetNbRows();
    const int cols = m->GetNbCols();
    MTH_MATRIX result(rows, 9, MTH_TYPE_DOUBLE);
    if (!result.IsAllocated()) return result;
    for (int r = 0; r < rows; ++r) {
        int taken[3] = {-1, -1, -1};
        for (int rank = 0; rank < 3; ++rank) {
            int best = -1;
            double value = 0.0;
            for (int c = 0; c < cols; ++c) {
                // taken[2] needs no test, as it is filled in the last pass.
                if (c == taken[0] || c == taken[1]) continue;
                const double e = m->Get(r, c);
                // The test best < 0 accepts the first free column whatever its value; after that
                // the strict comparison leaves ties with the lower column.
                if (best < 0 || e < value) {
                    best = c;
                    value = e;
                }
            }
            taken[rank] = best;
            result.Set(r, 3 * rank, static_cast<double>(r));
            result.Set(r, 3 * rank + 1, static_cast<double>(best));
            result.Set(r, 3 * rank + 2, value);
        }
    }
    return result;
}

namespace {

// Column-wise absolute values sorted in place, then the median of the column medians.
template <typename T>
double MatrixMedian(T* data, int rows, int cols) {
    std::vector<T> column(rows), zeros(rows);
    std::vector<double> medians(cols);
    for (int c = 0; c < cols; ++c) {
        for (int r = 0; r < rows; ++r) column[r] = std::fabs(data[static_cast<size_t>(r) * cols + c]);
        // The companion array is cleared again so that every column is sorted with the same second
        // argument.
        std::fill(zeros.begin(), zeros.end(), T(0));
        Mth_Sort(rows, column.data(), zeros.data());
        // The caller's matrix ends up with each column replaced by its ascending absolute values;
        // signs and row order are lost.
        for (int r = 0; r < rows; ++r) data[static_cast<size_t>(r) * cols + c] = column[r];
        // Five rows take index 2; four rows average indices 1 and 2.
        medians[c] = rows % 2 == 1 ? static_cast<double>(column[(rows - 1) / 2])
                                   : (static_cast<double>(column[rows / 2 - 1]) + column[rows / 2]) * 0.5;
    }
    std::vector<double> zeroMedians(cols, 0.0);
    Mth_Sort(cols, medians.data(), zeroMedians.data());
    // This can differ from the median of all cells: columns {1, 1, 9}, {2, 2, 9} and {3, 9, 9}
    // have medians 1, 2 and 9, hence 2, while the nine cells together have median 3.
    return cols % 2 == 1 ? medians[cols / 2] : (medians[cols / 2 - 1] + medians[cols / 2]) * 0.5;
}

}  // namespace

double Mth_Median(MTH_MATRIX* m) {
    if (!m || !m->IsAllocated() || m->GetNbRows() <= 0 || m->GetNbCols() <= 0) return 0.0;
    try {
        if (m->GetType() == MTH_TYPE_DOUBLE)
            return MatrixMedian(m->GetEDataAddress(), m->GetNbRows(), m->GetNbCols());
        return MatrixMedian(m->GetFDataAddress(), m->GetNbRows(), m->GetNbCols());
    } catch (const std::bad_alloc&) {
        return 0.0;
    }
}

double Mth_Median(const std::vector<double>& v, int& index) {
    const size_t n = v.size();
    // An empty vector returns before index is written, so the caller's value stays.
    if (n == 0) return 0.0;
    index = -1;
    // Selection needs a total order: a NaN sample has no median.
    if (std::any_of(v.begin(), v.end(), [](double x) { return std::isnan(x); })) {
        Std_MessageDialog("dex", mtError, "Error");
        return std::nan("");
    }
    // Selection reorders its range, so it works on a copy; v must keep its order for the position
    // lookup at the end.
    std::vector<double> sorted(v);
    const auto upper = sorted.begin() + static_cast<std::ptrdiff_t>(n / 2);
    std::nth_element(sorted.begin(), upper, sorted.end());
    double median = 0.0;
    double match = 0.0;
    if (n % 2 == 1) {
        median = *upper;
        match = median;
    } else {
        // After nth_element everything before upper is no larger than *upper, so the largest of
        // that half is the lower middle value. The average may not occur in v, so index refers to
        // this value: {4, 1, 3, 2} gives median 2.5, match 2 and index 3.
        match = *std::max_element(sorted.begin(), upper);
        median = (match + *upper) * 0.5;
    }
    if (!std::isfinite(median)) Std_MessageDialog("dex", mtError, "Error");
    const auto it = std::find(v.begin(), v.end(), match);
    if (it != v.end()) index = static_cast<int>(it - v.begin());
    return median;
}

// Between-class variance of a split, from the running count and moment of the lower class and the
// overall mean muT.
double Mth_OtsuVariance(double count, double moment, double muT, double total) {
    const double w = count / total;
    const double mu = moment / total;
    // When one class is empty the divisor (1 - w) * w is 0, so such a split scores 0.
    if (w == 0.0 || w == 1.0) return 0.0;
    const double d = muT * w - mu;
    return d * d / ((1.0 - w) * w);
}

// total must be the sum of the bins, or w does not reach 1 at the last bin. For {2, 0, 2} and
// total 4, muT is 1 and bins 0 and 1 both score 0.25 / 0.25 = 1.
size_t Mth_OtsuThreshold(const std::vector<double>& histogram, double total, std::vector<double>* cumulCount,
                         std::vector<double>* cumulMoment) {
    const size_t bins = histogram.size();
    if (cumulCount) cumulCount->assign(bins, 0.0);
    if (cumulMoment) cumulMoment->assign(bins, 0.0);
    double moment = 0.0;
    for (size_t i = 0; i < bins; ++i) moment += static_cast<double>(i) * histogram[i];
    const double muT = moment / total;
    size_t best = 0;
    double bestValue = 0.0, count = 0.0;
    moment = 0.0;
    for (size_t k = 0; k < bins; ++k) {
        count += histogram[k];
        moment += static_cast<double>(k) * histogram[k];
        if (cumulCount) (*cumulCount)[k] = count;
        if (cumulMoment) (*cumulMoment)[k] = moment;
        const double s = Mth_OtsuVariance(count, moment, muT, total);
        // The strict comparison keeps the first of equal splits, and bin 0 if none scores above
        // zero.
        if (s > bestValue) {
            bestValue = s;
            best = k;
        }
    }
    return best;
}
