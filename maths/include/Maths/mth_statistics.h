// Descriptive statistics of Maths: means, standard deviations, extreme values and their positions,
// column-wise means and deviations of a matrix, the cross-covariance of two sets of vectors, the
// median of a sample and of a matrix, and a per-row ranking of the three smallest entries.
// Means are summed in extended precision; every deviation comes from sums centred on the mean
// (two-pass), so a large offset beside a small spread costs no accuracy.
#pragma once

#include <Maths/mth_matrix.h>

#include <vector>

// sum / n; 0.0 when n <= 0.
double Mth_Mean(const double* values, long n);
double Mth_Mean(const std::vector<double>& v);
// Population standard deviation sqrt(sum (x - mean)^2 / n); 0.0 when n <= 0.
double Mth_StdDeviation(const double* values, long n);
double Mth_StdDeviation(const std::vector<double>& v);

// Smallest value; the largest double when n <= 0.
double Mth_Min(const double* values, int n);
double Mth_Min(const std::vector<double>& v);
// Largest value; minus the largest double when n <= 0.
double Mth_Max(const double* values, int n);
// The float forms start from the literal 3.40282E+38 (3.402820E+38 in single precision, slightly
// below the largest float): that value (Mth_Min) or its negation (Mth_Max) when n <= 0. In every
// form a NaN is never taken.
float Mth_Min(const float* values, int n);
float Mth_Max(const float* values, int n);
// Index of the first smallest / largest value; 0 when n <= 0.
int Mth_Ind_Min(const double* values, int n);
int Mth_Ind_Max(const double* values, int n);

// out[d] = mean of data[d][0 .. n-1] for d < dim (data[d] holds the n samples of coordinate d).
// Nothing is written when n = 0 or dim <= 0.
void Mth_MeanVector(double** data, int n, short dim, double* out);
void Mth_MeanVector(double** data, short n, short dim, double* out);
// 1 x cols matrix of m's type: the column means (zeros for a matrix without rows). Without
// storage when m is NULL or has none.
MTH_MATRIX Mth_MeanVector(const MTH_MATRIX* m);
// 1 x cols matrix of m's type: the sample standard deviation of each column (divisor rows - 1;
// zeros with fewer than two rows).
MTH_MATRIX Mth_StdDeviationVector(const MTH_MATRIX* m);

// dim x dim double matrix C(i, j) = (1/n) sum_k a[i][k] b[j][k] - mean(a)[i] mean(b)[j]
// (population form). Without storage for n <= 0, dim <= 0, NULL arrays or a failed allocation.
MTH_MATRIX Mth_CovarianceMatrix(double** a, double** b, int n, short dim);
MTH_MATRIX Mth_CovarianceMatrix(double** a, double** b, short n, short dim);

// rows x 9 double matrix: for each row r, (r, c1, v1, r, c2, v2, r, c3, v3) with (c1, v1) the
// smallest entry, (c2, v2) the smallest among the other columns, (c3, v3) the next; the lowest
// column wins among equal values. Without storage for a matrix of fewer than three columns.
MTH_MATRIX Mth_Opt_Matrix(const MTH_MATRIX* m);

// Median of the column medians of the absolute values.
// NOTE: m is MODIFIED: every column is replaced by its absolute values sorted ascending; callers
// rely on it. 0.0 when m is NULL or empty.
double Mth_Median(MTH_MATRIX* m);

// Median of the values (mean of the two middle values for an even count); index receives the
// position in v of the first element equal to the median (odd count) or to the lower middle value
// (even count). Empty: 0.0, index untouched. A sample holding NaN has no median: NaN, index -1,
// and the error message "dex".
double Mth_Median(const std::vector<double>& v, int& index);

// Otsu's threshold over a histogram of counts: the first bin k with the largest between-class
// variance Mth_OtsuVariance of the running sums up to k (0 when no bin separates anything).
// total is the number of samples the weights are taken over, counted in a bin or not.
// cumulCount and cumulMoment, when given, receive the running counts and index-weighted counts.
size_t Mth_OtsuThreshold(const std::vector<double>& histogram, double total,
                         std::vector<double>* cumulCount = nullptr,
                         std::vector<double>* cumulMoment = nullptr);

// The between-class variance (muT w - mu)^2 / ((1 - w) w) of a split after a bin, w = count /
// total and mu = moment / total from the running sums, muT the whole moment over total; 0 where w
// is 0 or 1.
double Mth_OtsuVariance(double count, double moment, double muT, double total);
