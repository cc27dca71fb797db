// Fourier transforms and slopes of Maths: the radix-2 complex FFT of one line, its use along both
// indices of an array of complex values, the power-of-two test that guards it, and the
// least-squares slope of a set of points.
//
// Direction 1 is the forward transform X[k] = sum_t x[t] e^(-2 pi i t k / n), unscaled; direction -1
// the inverse, divided by n; any other direction takes the positive exponent without scaling.
#pragma once

#include <Maths/mth_complex.h>

#include <vector>

// Transforms the 2^m values (re[k], im[k]) in place; the error stays within a few eps log2(n) of the
// exact transform (every twiddle factor is accurate to a few ulps). False (nothing done) only for m
// outside 0 .. 30, NULL arrays, or no memory for the twiddle table.
[[nodiscard]] bool Mth_FFT(int direction, int m, double* re, double* im);

// c[i] points to n2 values; element (i, j) is c[i][j]. Transforms in place along both indices.
// Both sizes are checked first: false, with the array untouched, when either is not a power of two
// or the work buffers cannot be had.
bool Mth_FFT2D(MTH_COMPLEX** c, int n1, int n2, int direction);

// True when n is a power of two; *m and *twopm receive the exponent and value of the largest power
// of two not above n (0 and 1 for n < 2).
bool Mth_Powerof2(int n, int* m, int* twopm);

// Least-squares slope (n Sxy - Sx Sy) / (n Sxx - Sx^2) of the n points (x[i], y[i]), formed from
// sums centred on the means so that an offset in x or y costs no accuracy. Fewer than two distinct
// x give a non-finite result.
double Mth_Pente(const double* x, const double* y, int n);
// The same over the pairs the two vectors have in common.
double Mth_Pente(const std::vector<double>& x, const std::vector<double>& y);
double Mth_Pente(const int* x, const int* y, int n);
// Every sum kept in single precision.
float Mth_Pente(const float* x, const float* y, int n);
