// Correlation and rank tests of Maths: Spearman's rank correlation with its significance, Pearson's
// correlation with the regression slope and a Student-t tail probability, and the Mann-Whitney U
// test of two samples of equal size against a table of normal quantiles.
#pragma once

// Spearman's rank correlation of the n pairs (x[i], y[i]); x and y are not changed.
// d: sum of squared rank differences; zd, probd: its normal deviate and two-sided significance;
// rs: the rank correlation; probrs: its significance. Needs n >= 3. The outputs are left untouched
// when the work arrays cannot be had or a sort fails.
void Mth_CorrelationRatioOfSpearman(const double* x, const double* y, int n, double* d, double* zd,
                                    double* probd, double* rs, double* probrs);

// Means, sample variances and covariance of the n pairs, Pearson's r, the slope of y on x, and
// prob, the lower tail probability of Student's t (n - 2 degrees of freedom) at -|t|. Needs n >= 3.
void Mth_StatisticalCriterionCalculations(const double* x, const double* y, int n, double* meanX,
                                          double* varX, double* meanY, double* varY, double* cov, double* r,
                                          double* slope, double* prob);

// Mann-Whitney U test of a[0 .. n-1] against b[0 .. n-1]: the significance level (0.001, 0.01,
// 0.02, 0.05, 0.1, 0.2, 0.3 or 0.5) of the first table quantile below |z|, or 0.0 when |z| is at
// most 0.6745 (or n < 1).
// NOTE: a and b are SORTED IN PLACE (ascending); callers rely on it.
double Mth_TestMannWhitney(double* a, double* b, int n);
