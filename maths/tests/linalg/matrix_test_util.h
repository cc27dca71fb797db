// Small builders shared by the matrix tests: matrices from literal rows or values, seeded random
// matrices, and the largest element-wise difference.
#pragma once

#include <Maths/mth_matrix.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <random>
#include <vector>

namespace mth_test {

// A matrix whose rows are given as literal lists.
inline MTH_MATRIX MatrixOf(const std::vector<std::vector<double>>& rows, int type = MTH_TYPE_DOUBLE) {
    MTH_MATRIX m(static_cast<int>(rows.size()), static_cast<int>(rows[0].size()), type);
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < rows[r].size(); ++c)
            m.Set(static_cast<int>(r), static_cast<int>(c), rows[r][c]);
    return m;
}

// A rows x cols matrix filled row by row from the values.
inline MTH_MATRIX Make(int rows, int cols, std::initializer_list<double> values, int type = MTH_TYPE_DOUBLE) {
    MTH_MATRIX m(rows, cols, type);
    m.SetVector(values.begin(), static_cast<int>(values.size()));
    return m;
}

// Elements drawn uniformly in [-1, 1) from a fixed seed, row by row.
inline MTH_MATRIX RandomMatrix(int rows, int cols, unsigned seed, int type = MTH_TYPE_DOUBLE) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    MTH_MATRIX m(rows, cols, type);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) m.Set(r, c, dist(gen));
    return m;
}

inline double MaxAbsDiff(const MTH_MATRIX& a, const MTH_MATRIX& b) {
    EXPECT_EQ(a.GetNbRows(), b.GetNbRows());
    EXPECT_EQ(a.GetNbCols(), b.GetNbCols());
    double d = 0.0;
    for (int r = 0; r < std::min(a.GetNbRows(), b.GetNbRows()); ++r)
        for (int c = 0; c < std::min(a.GetNbCols(), b.GetNbCols()); ++c)
            d = std::max(d, std::fabs(a.Get(r, c) - b.Get(r, c)));
    return d;
}

// The matrix has this size and these elements, row by row: equal to a few ulps, or within tol.
inline void ExpectElements(const MTH_MATRIX& m, int rows, int cols, std::initializer_list<double> values) {
    ASSERT_TRUE(m.IsAllocated());
    ASSERT_EQ(m.GetNbRows(), rows);
    ASSERT_EQ(m.GetNbCols(), cols);
    const double* v = values.begin();
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            EXPECT_DOUBLE_EQ(m.Get(r, c), v[r * cols + c]) << "(" << r << ", " << c << ")";
}

inline void ExpectElements(const MTH_MATRIX& m, int rows, int cols, std::initializer_list<double> values,
                           double tol) {
    ASSERT_TRUE(m.IsAllocated());
    ASSERT_EQ(m.GetNbRows(), rows);
    ASSERT_EQ(m.GetNbCols(), cols);
    const double* v = values.begin();
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            EXPECT_NEAR(m.Get(r, c), v[r * cols + c], tol) << "(" << r << ", " << c << ")";
}

}  // namespace mth_test
