// Co-occurrence texture features and Laplacians of Maths.
//
// The fourteen features of a grey-level co-occurrence matrix P (R rows, C columns, used as it
// stands, without normalisation), as Haralick defined them (the correlation as image libraries
// compute it). Means and centres are weighted by P and divided by its total, which is 1 for the
// normalised matrices callers pass. Volume texture selects them by number; that numbering is fixed:
//   1 Mth_Mean            2 Mth_Contrast          3 Mth_Homogeneity       4 Mth_Energy
//   5 Mth_Correlation     6 Mth_Variance          7 Mth_Entropy           8 Mth_MeanSum
//   9 Mth_VarSum         10 Mth_EntSum           11 Mth_VarDifferences   12 Mth_EntDifferences
//  13 Mth_CorrelationInfo1                        14 Mth_CorrelationInfo2
// A term whose logarithm argument is exactly 0 is skipped. A NULL or empty matrix gives 0.0.
//
// The discrete Laplacians of a matrix and of a volume (first index fastest: element (x, y, z) of an
// n1 x n2 x n3 volume is at x + n1 (y + n2 z)).
#pragma once

#include <Maths/mth_matrix.h>

#include <vector>

// 1: sum of all P(i, j).
double Mth_Mean(const MTH_MATRIX* p);
// 2: sum of (i - j)^2 P(i, j).
double Mth_Contrast(const MTH_MATRIX* p);
// 3: sum of P(i, j) / (1 + (i - j)^2), in single precision.
float Mth_Homogeneity(const MTH_MATRIX* p);
// 4: sum of P(i, j)^2.
double Mth_Energy(const MTH_MATRIX* p);
// 5: sum of (i - mx)(j - my) P(i, j) / (sx sy), mx, my, sx, sy the means and deviations of the row
// and column sums px, py. Not a number when a deviation is 0.
double Mth_Correlation(const MTH_MATRIX* p);
// 6: sum of (i - mx)^2 P(i, j) (Haralick's sum of squares).
double Mth_Variance(const MTH_MATRIX* p);
// 7: - sum of P ln P.
double Mth_Entropy(const MTH_MATRIX* p);
// 8: sum of (k + 2) s[k], s the sum probabilities: Haralick's sum average, the grey levels
// numbered from 1.
double Mth_MeanSum(const MTH_MATRIX* p);
// 9: sum of (k + 2 - Mth_MeanSum(P))^2 s[k], the sum variance.
double Mth_VarSum(const MTH_MATRIX* p);
// 10: - sum of s ln s.
double Mth_EntSum(const MTH_MATRIX* p);
// 11: sum of (k - mu)^2 d[k], d the difference probabilities, mu = sum of k d[k], the difference
// variance.
double Mth_VarDifferences(const MTH_MATRIX* p);
// 12: - sum of d ln d.
double Mth_EntDifferences(const MTH_MATRIX* p);
// 13: (HXY - HXY1) / max(HX, HY).
double Mth_CorrelationInfo1(const MTH_MATRIX* p);
// 14: sqrt(1 - exp(-2 (HXY2 - HXY))).
double Mth_CorrelationInfo2(const MTH_MATRIX* p);

// Auxiliary arrays of the features.
// s[k], k = 0 .. R+C-2: sum of the P(i, j) with i + j = k (0-based indices).
std::vector<double> Mth_SumProbabilities(const MTH_MATRIX* p);
// d[k], k = 0 .. max(R, C)-1: sum of the P(i, j) with |i - j| = k.
std::vector<double> Mth_DifferenceProbabilities(const MTH_MATRIX* p);
// Row sums px[i] and column sums py[j].
std::vector<double> Mth_RowSums(const MTH_MATRIX* p);
std::vector<double> Mth_ColumnSums(const MTH_MATRIX* p);

// Laplacian of a matrix (del2 form: a quarter of the sum of the two second differences inside,
// linear extrapolation at the borders). type 0 for double storage, 1 for float; out must hold
// in's size and type and is overwritten. False (nothing done) for another type, a NULL or
// mismatched out, or a NULL in (which also shows "Matrice d'entrée est nulle!").
[[nodiscard]] bool Mth_ComputeLaplacien(const MTH_MATRIX* in, MTH_MATRIX* out, int type);

// Laplacian of a volume in the del2 form: a sixth of the sum of the three second differences
// inside, linear extrapolation at the borders. Empty for a NULL volume or a size below 1.
std::vector<double> Mth_ComputeLaplacien3D(const double* volume, int n1, int n2, int n3);
// The same in single precision into out (n1 n2 n3 floats).
void Mth_ComputeLaplacien3D(const float* in, float* out, int n1, int n2, int n3);

// Plain sum of the second differences along x, y and z (the six-neighbour Laplacian inside), each
// axis's ends extrapolated on the running sum. A NULL in shows "Matrice d'entrée est nulle!" and
// leaves out untouched. Sizes below 3 leave that axis without end values.
void Mth_ComputeLaplacien3DFloat(const float* in, float* out, int nx, int ny, int nz);
