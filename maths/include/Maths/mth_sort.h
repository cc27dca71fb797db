// Sorting, ranks and special functions of Maths: in-place sorts (alone or carrying a companion
// array), the distinct values of a sample, ranks with ties, and the gamma, incomplete beta,
// incomplete gamma and error functions used by the statistical tests.
// Failures are reported with Std_MessageDialog (kind information, caption "Quorvel").
#pragma once

#include <vector>

// Exchange sort of a[0 .. n-1] in place, ascending or (false) descending. Quadratic: meant for
// the small windows of the image filters.
void Mth_Sort(int n, int* a, bool ascending);
void Mth_Sort(int n, double* a, bool ascending);

// Quicksort of a[0 .. n-1] ascending in place, b[i] staying with a[i]. Never recurses: pending
// parts wait on a stack of 50 ints. False (with "Augmenter nstack dans Mth_Sort") when that stack
// overflows, the arrays then being partly sorted; true otherwise, n <= 1 included.
bool Mth_Sort(int n, double* a, double* b);
bool Mth_Sort(int n, float* a, float* b);

// The distinct values of v, largest first.
std::vector<double> Mth_SortVector(std::vector<double> v);

// w[0 .. n-1], sorted ascending, is replaced by the 0-based ranks of its values, tied values
// sharing the mean of their ranks; *s receives the sum over tie groups of t^3 - t.
void Mth_ReplaceByRank(int n, double* w, double* s);

// ln Gamma(x) for x > 0 (Lanczos, six terms).
double Mth_LogarithmGamma(double x);
// Gamma(x) = exp(ln Gamma(x)).
double Mth_Gamma(double x);

// Regularised incomplete beta function I_x(a, b); 0.0 with a message for x outside [0, 1]; NaN
// when its continued fraction does not converge.
double Mth_IncompleteBeta(double a, double b, double x);
// Continued fraction of I_x(a, b) (modified Lentz), relative tolerance 3e-7, with up to
// 100 + 10 sqrt(max(a, b)) terms; NaN with a message when it does not converge.
double Mth_UsedByIncompleteBeta(double a, double b, double x);

// erfc(x), Chebyshev fit with fractional error below about 1.2e-7.
double Mth_ComplementaryErrorFunction(double x);
// erf(x) in single precision, through P(1/2, x^2).
float Mth_ErrorFunction(const float x);

// Regularised lower incomplete gamma function P(a, x), single-precision result (evaluated in
// double); NaN when its expansion does not converge.
float Mth_IncompleteGammaP(float a, float x);
// *result = P(a, x) by its series, *gln = ln Gamma(a). Up to 100 + 10 sqrt(a) terms; without
// convergence *result is NaN, with a message.
void Mth_IncompleteGammaSeries(float* result, float a, float x, float* gln);
// *result = Q(a, x) = 1 - P(a, x) by its continued fraction, *gln = ln Gamma(a). Up to
// 100 + 10 sqrt(a) terms; without convergence *result is NaN, with a message.
void Mth_IncompleteGammaFraction(float* result, float a, float x, float* gln);
