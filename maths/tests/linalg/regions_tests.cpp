// Matrix regions, 2-D convolution, mirrored borders and the Frobenius norm.
#include <Maths/mth_matrix.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace {

// rows x cols matrix of the type whose element (r, c) is 10 r + c.
MTH_MATRIX Indexed(int rows, int cols, int type = MTH_TYPE_FLOAT) {
    // Each value tells where it came from, 12 being row 1, column 2, and this stays unambiguous up
    // to ten columns.
    MTH_MATRIX m(rows, cols, type);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) m.Set(r, c, 10.0 * r + c);
    return m;
}

// The generator is taken by reference so that successive calls continue one sequence and do not
// return the same matrix.
MTH_MATRIX RandomFloat(int rows, int cols, std::mt19937& gen) {
    std::uniform_real_distribution<float> dist(-1000.0f, 1000.0f);
    MTH_MATRIX m(rows, cols, MTH_TYPE_FLOAT);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) m.Set(r, c, dist(gen));
    return m;
}

// The convolution read literally: for every output element, scan every element of the object in
// row-major order and keep those under the kernel; each partial sum rounded to float.
std::vector<float> BruteForceConvolution(const MTH_MATRIX& a, const MTH_MATRIX& k, bool valid, int& outRows,
                                         int& outCols) {
    const int R = a.GetNbRows(), C = a.GetNbCols(), kr = k.GetNbRows(), kc = k.GetNbCols();
    outRows = R + kr - 1;
    const int fullCols = C + kc - 1;
    std::vector<float> full(static_cast<size_t>(outRows) * fullCols);
    for (int i = 0; i < outRows; ++i)
        for (int j = 0; j < fullCols; ++j) {
            // Float addition depends on order, so both the scan order and the rounding after each
            // term are part of the expected result. A double kernel element is narrowed to float
            // first; the product of two floats is then exact in double, and only the sum gets
            // rounded.
            float s = 0.0f;
            for (int p = 0; p < R; ++p)
                for (int q = 0; q < C; ++q)
                    if (i - p >= 0 && i - p < kr && j - q >= 0 && j - q < kc)
                        s = static_cast<float>(
                            static_cast<double>(s) +
                            a.Get(p, q) * static_cast<double>(static_cast<float>(k.Get(i - p, j - q))));
            full[static_cast<size_t>(i) * fullCols + j] = s;
        }
    if (!valid) {
        outCols = fullCols;
        return full;
    }
    // Valid mode trims columns only and keeps all the rows of the full result. With C = 9 and kc =
    // 4, full columns 3 to 8 remain, six in all. With kc = C + 1 there are zero columns and the
    // vector is empty.
    outCols = C - kc + 1;
    std::vector<float> v(static_cast<size_t>(outRows) * outCols);
    for (int i = 0; i < outRows; ++i)
        for (int c = kc - 1; c <= C - 1; ++c)
            v[static_cast<size_t>(i) * outCols + (c - kc + 1)] = full[i * fullCols + c];
    return v;
}

// Values are compared exactly, so this suits only results that are representable without rounding.
void ExpectRows(const MTH_MATRIX& m, const std::vector<std::vector<double>>& rows) {
    ASSERT_TRUE(m.IsAllocated());
    ASSERT_EQ(m.GetNbRows(), static_cast<int>(rows.size()));
    for (size_t r = 0; r < rows.size(); ++r) {
        ASSERT_EQ(m.GetNbCols(), static_cast<int>(rows[r].size()));
        for (size_t c = 0; c < rows[r].size(); ++c)
            EXPECT_EQ(m.Get(static_cast<int>(r), static_cast<int>(c)), rows[r][c]) << r << "," << c;
    }
}

}  // namespace

TEST(RegionsTest, RegionPicksEveryStepColumnOrRow) {
    const MTH_MATRIX wide = Indexed(3, 5);
    // The arguments are first, step, last and selector, with 1-based inclusive bounds. Selector 0
    // picks columns: 1, 3 and 5 here, which hold 0, 2 and 4 in the first row. In the next call
    // last = 4 stops after column 3, since the step would overshoot.
    ExpectRows(wide.RegionOfMatrix(1, 2, 5, 0), {{0, 2, 4}, {10, 12, 14}, {20, 22, 24}});
    ExpectRows(wide.RegionOfMatrix(1, 2, 4, 0), {{0, 2}, {10, 12}, {20, 22}});
    ExpectRows(wide.RegionOfMatrix(2, 2, 5, 0), {{1, 3}, {11, 13}, {21, 23}});
    // With a nonzero selector the same arguments pick rows; first equal to last gives a single
    // one.
    ExpectRows(wide.RegionOfMatrix(2, 2, 2, 1), {{10, 11, 12, 13, 14}});
    const MTH_MATRIX tall = Indexed(5, 3);
    // Selector 7 behaves like 1, so any test for rows must be "not zero" and not "equals one".
    ExpectRows(tall.RegionOfMatrix(1, 2, 5, 7), {{0, 1, 2}, {20, 21, 22}, {40, 41, 42}});
    EXPECT_EQ(tall.RegionOfMatrix(1, 2, 5, 1).GetType(), MTH_TYPE_FLOAT);
}

TEST(RegionsTest, RegionOutsideTheMatrixOrOfDoublesFails) {
    const MTH_MATRIX wide = Indexed(3, 5);
    // The second case shows that the bound follows the selector: 4 would be a valid column of this
    // 3 x 5 matrix but is no valid row.
    const struct {
        int first, step, last, selector, status;
    } cases[] = {
        {1, 2, 6, 0, MTH_STATUS_SIZE},  // past the last column
        {1, 1, 4, 1, MTH_STATUS_SIZE},  // past the last row
        {0, 1, 2, 0, MTH_STATUS_SIZE},  // indices are 1-based
        {3, 1, 2, 0, MTH_STATUS_SIZE},  // last before first
        {1, 0, 3, 0, MTH_STATUS_SIZE},  // no step
        {1, -1, 3, 0, MTH_STATUS_SIZE},
    };
    for (const auto& c : cases) {
        const MTH_MATRIX r = wide.RegionOfMatrix(c.first, c.step, c.last, c.selector);
        EXPECT_FALSE(r.IsAllocated()) << c.first << " " << c.step << " " << c.last;
        EXPECT_EQ(r.GetStatusError(), c.status);
    }
    // The bounds are valid here, so the type alone causes the refusal.
    EXPECT_EQ(Indexed(3, 5, MTH_TYPE_DOUBLE).RegionOfMatrix(1, 2, 5, 0).GetStatusError(), MTH_STATUS_TYPE);
    EXPECT_EQ(MTH_MATRIX().RegionOfMatrix(1, 1, 1, 0).GetStatusError(), MTH_STATUS_ALLOCATION);
}

TEST(RegionsTest, ConvolutionMatchesBruteForceInEveryMode) {
    StdRecordingDialogHandler recorder;
    std::mt19937 gen(20240611);
    const struct {
        int rows, cols, kr, kc;
    } shapes[] = {{1, 1, 1, 1}, {6, 9, 3, 4},  {7, 5, 2, 5}, {4, 4, 5, 2},
                  {5, 3, 1, 4}, {8, 12, 4, 1}, {3, 6, 6, 6}};
    // The shapes include a kernel taller than its plane (5 rows over 4), one as wide as its plane
    // (6 over 6) and one a single column wider (4 over 3), which leaves valid mode with no
    // columns.
    for (const auto& s : shapes) {
        const MTH_MATRIX a = RandomFloat(s.rows, s.cols, gen);
        for (int kernelType : {MTH_TYPE_FLOAT, MTH_TYPE_DOUBLE}) {
            MTH_MATRIX k(s.kr, s.kc, kernelType);
            std::uniform_real_distribution<double> dist(-1.0, 1.0);
            for (int r = 0; r < s.kr; ++r)
                for (int c = 0; c < s.kc; ++c) k.Set(r, c, dist(gen));
            for (int mode : {0, 1, 2}) {
                SCOPED_TRACE(testing::Message() << s.rows << "x" << s.cols << " kernel " << s.kr << "x"
                                                << s.kc << " type " << kernelType << " mode " << mode);
                // Only mode 1 trims; mode 2 is expected to give the same full result as mode 0.
                const bool valid = mode == 1;
                // A kernel one column wider than the plane still gives an allocated result with
                // zero columns. Anything wider would have a negative count and is refused, so
                // there is nothing to compare.
                if (valid && s.kc > s.cols + 1) continue;
                int rows = 0, cols = 0;
                const std::vector<float> expected = BruteForceConvolution(a, k, valid, rows, cols);
                const MTH_MATRIX got = a.Convolution2D(k, mode);
                ASSERT_TRUE(got.IsAllocated());
                EXPECT_EQ(got.GetType(), MTH_TYPE_FLOAT);
                ASSERT_EQ(got.GetNbRows(), rows);
                ASSERT_EQ(got.GetNbCols(), cols);
                // Same order, same roundings: bit for bit.
                if (!expected.empty()) {
                    // Comparing bytes is stricter than comparing values, as it also separates 0
                    // from -0. Empty results are left out because memcmp needs valid pointers even
                    // for a length of zero.
                    EXPECT_EQ(
                        std::memcmp(got.GetFDataAddress(), expected.data(), expected.size() * sizeof(float)),
                        0);
                }
            }
        }
    }
    EXPECT_TRUE(recorder.messages.empty());
}

TEST(RegionsTest, ConvolutionShapesAndIdentityKernel) {
    const MTH_MATRIX a = Indexed(3, 4);
    MTH_MATRIX one(1, 1, MTH_TYPE_DOUBLE);
    one.Set(0, 0, 1.0);
    for (int mode : {0, 1})
        ExpectRows(a.Convolution2D(one, mode), {{0, 1, 2, 3}, {10, 11, 12, 13}, {20, 21, 22, 23}});

    MTH_MATRIX k(2, 4, MTH_TYPE_FLOAT);
    k.SetZero();
    // The full size is 3 + 2 - 1 = 4 rows by 4 + 4 - 1 = 7 columns.
    EXPECT_EQ(a.Convolution2D(k, 0).GetNbRows(), 4);
    EXPECT_EQ(a.Convolution2D(k, 0).GetNbCols(), 7);
    EXPECT_EQ(a.Convolution2D(k, 1).GetNbCols(), 1);  // kernel exactly as wide as the plane

    // A horizontal difference kernel in valid mode: x(c) - x(c - 1) = 1, and 0 in the extra last row,
    // which only the kernel's zero row reaches.
    MTH_MATRIX diff(2, 2, MTH_TYPE_FLOAT);
    diff.Set(0, 0, 1.0);
    diff.Set(0, 1, -1.0);
    diff.Set(1, 0, 0.0);
    diff.Set(1, 1, 0.0);
    // Result column c is full column c + 1. The last element of row 2, for instance, is 23 * 1 +
    // 22 * -1 = 1.
    ExpectRows(a.Convolution2D(diff, 1), {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {0, 0, 0}});
}

TEST(RegionsTest, ConvolutionRejectsUnusableOperands) {
    StdRecordingDialogHandler recorder;
    const MTH_MATRIX a = Indexed(3, 4);
    const MTH_MATRIX none;
    // An unallocated operand on either side is announced in a dialog as well as through the
    // status, so the second call below raises the message count to 2.
    MTH_MATRIX r = a.Convolution2D(none, 0);
    EXPECT_FALSE(r.IsAllocated());
    EXPECT_EQ(r.GetStatusError(), MTH_STATUS_ALLOCATION);
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].text, "Erreur dans les matrices d'entrées!");
    EXPECT_EQ(recorder.messages[0].kind, mtInformation);
    EXPECT_EQ(recorder.messages[0].caption, "Information");
    EXPECT_FALSE(none.Convolution2D(a, 0).IsAllocated());
    EXPECT_EQ(recorder.messages.size(), 2u);

    const MTH_MATRIX k = Indexed(2, 2);
    // Type and size refusals set only the status, which is why the count stays at 2. The 1 x 6
    // kernel over 4 columns would leave 4 - 6 + 1 = -1 columns.
    EXPECT_EQ(Indexed(3, 4, MTH_TYPE_DOUBLE).Convolution2D(k, 0).GetStatusError(), MTH_STATUS_TYPE);
    EXPECT_EQ(a.Convolution2D(Indexed(1, 6), 1).GetStatusError(), MTH_STATUS_SIZE);
    EXPECT_EQ(recorder.messages.size(), 2u);
}

TEST(RegionsTest, MirroredBorders) {
    struct Case {
        int n;
        std::vector<double> widened;
    };
    // (a b c d e) = (1 2 3 4 5); the edge element is repeated in the mirror.
    const Case cases[] = {
        {0, {1, 2, 3, 4, 5}},
        {1, {1, 1, 2, 3, 4, 5, 5}},
        {2, {2, 1, 1, 2, 3, 4, 5, 5, 4}},
        {5, {5, 4, 3, 2, 1, 1, 2, 3, 4, 5, 5, 4, 3, 2, 1}},
    };
    for (int type : {MTH_TYPE_DOUBLE, MTH_TYPE_FLOAT}) {
        // The second line holds the negated values, so a mix-up between lines would show. The
        // column matrix is the transpose of the row matrix, which lets one table serve both
        // directions.
        MTH_MATRIX row(2, 5, type), col(5, 2, type);
        for (int i = 0; i < 5; ++i) {
            row.Set(0, i, i + 1.0);
            row.Set(1, i, -(i + 1.0));
            col.Set(i, 0, i + 1.0);
            col.Set(i, 1, -(i + 1.0));
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "type " << type << " n " << c.n);
            std::vector<double> negated;
            for (double v : c.widened) negated.push_back(-v);
            const MTH_MATRIX wide = row.AddColBySymetry(c.n);
            EXPECT_EQ(wide.GetType(), type);
            ExpectRows(wide, {c.widened, negated});
            const MTH_MATRIX tall = col.AddRowBySymetry(c.n);
            EXPECT_EQ(tall.GetType(), type);
            // Transposing turns the added rows into columns, so the same expected lines apply.
            ExpectRows(tall.Transpose(), {c.widened, negated});
        }
        // The width of the border may equal the mirrored dimension, as n = 5 above, but not exceed
        // it. For the 2 x 5 matrix the limit is therefore 5 when adding columns and 2 when adding
        // rows.
        EXPECT_EQ(row.AddColBySymetry(6).GetStatusError(), MTH_STATUS_SIZE);
        EXPECT_EQ(row.AddColBySymetry(-1).GetStatusError(), MTH_STATUS_SIZE);
        EXPECT_EQ(row.AddRowBySymetry(3).GetStatusError(), MTH_STATUS_SIZE);
        EXPECT_EQ(col.AddRowBySymetry(6).GetStatusError(), MTH_STATUS_SIZE);
    }
    // Doubles are copied exactly, not through float.
    MTH_MATRIX precise(1, 1, MTH_TYPE_DOUBLE);
    precise.Set(0, 0, 0.1);
    // One column widened by 1 on each side makes three, and index 2 is the mirrored copy. Passing
    // through float would turn 0.1 into about 0.1000000015.
    EXPECT_EQ(precise.AddColBySymetry(1).Get(0, 2), 0.1);
    EXPECT_EQ(MTH_MATRIX().AddRowBySymetry(0).GetStatusError(), MTH_STATUS_ALLOCATION);
}

TEST(RegionsTest, FrobeniusNorm) {
    for (int type : {MTH_TYPE_DOUBLE, MTH_TYPE_FLOAT}) {
        MTH_MATRIX m(2, 2, type);
        const double v[4] = {1, 2, 2, 4};
        m.SetVector(v, 4);
        // The squares 1 + 4 + 4 + 16 make 25, so the root is exact in both storage types.
        EXPECT_EQ(m.ComputeFrobeniusNorm(), 5.0);
    }
    // Neither an unallocated matrix nor one with zero rows is an error here: the empty sum gives
    // 0.
    EXPECT_EQ(MTH_MATRIX().ComputeFrobeniusNorm(), 0.0);
    EXPECT_EQ(MTH_MATRIX(0, 3, MTH_TYPE_FLOAT).ComputeFrobeniusNorm(), 0.0);
}
