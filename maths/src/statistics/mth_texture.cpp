/*
 * Derives texture measures from a co-occurrence matrix and computes discrete Laplacians of 2D and
 * 3D data. A texture function copies its matrix into a Cooccurrence, reduces it where needed to
 * row, column, diagonal or anti-diagonal sums, and passes these to shared entropy, mean and
 * variance helpers. The Laplacians clear the output and then add one direction at a time into it,
 * line by line, so input and output must be separate buffers. Nothing is kept between calls.
 */
#include <Maths/mth_texture.h>
#include <StdForms/std_dialogs.h>

#include <algorithm>
#include <cmath>

namespace {

// The co-occurrence matrix as doubles, row-major; empty when there is none.
struct Cooccurrence {
    int rows = 0;
    int cols = 0;
    std::vector<double> v;

    // Null, unallocated or zero-sized input leaves rows and cols at 0. Loops over the table then
    // do nothing, which is why the plain sums below need no empty test of their own.
    explicit Cooccurrence(const MTH_MATRIX* p) {
        if (!p || !p->IsAllocated() || p->GetNbRows() <= 0 || p->GetNbCols() <= 0) return;
        rows = p->GetNbRows();
        cols = p->GetNbCols();
        // The cast comes first so that the product is formed in size_t rather than int.
        v.resize(static_cast<size_t>(rows) * cols);
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < cols; ++j) v[static_cast<size_t>(i) * cols + j] = p->Get(i, j);
    }
    bool empty() const { return v.empty(); }
    double operator()(int i, int j) const { return v[static_cast<size_t>(i) * cols + j]; }
};

// s[k]: the cells on the anti-diagonal i + j = k, k = 0 .. R + C - 2 (grey levels i + 1 and j + 1
// summing to k + 2).
std::vector<double> SumProbabilities(const Cooccurrence& p) {
    // A 2 by 3 table has 2 + 3 - 1 = 4 anti-diagonals. Without the empty test, 0 + 0 - 1 would
    // wrap round to a huge size.
    std::vector<double> s(p.empty() ? 0 : static_cast<size_t>(p.rows) + p.cols - 1, 0.0);
    for (int i = 0; i < p.rows; ++i)
        for (int j = 0; j < p.cols; ++j) s[static_cast<size_t>(i) + j] += p(i, j);
    return s;
}

// d[k]: the cells with |i - j| = k, k = 0 .. max(R, C) - 1.
std::vector<double> DifferenceProbabilities(const Cooccurrence& p) {
    std::vector<double> d(static_cast<size_t>(std::max(p.rows, p.cols)), 0.0);
    for (int i = 0; i < p.rows; ++i)
        for (int j = 0; j < p.cols; ++j) d[static_cast<size_t>(std::abs(i - j))] += p(i, j);
    return d;
}

std::vector<double> RowSums(const Cooccurrence& p) {
    std::vector<double> px(p.rows, 0.0);
    for (int i = 0; i < p.rows; ++i)
        for (int j = 0; j < p.cols; ++j) px[i] += p(i, j);
    return px;
}

std::vector<double> ColumnSums(const Cooccurrence& p) {
    std::vector<double> py(p.cols, 0.0);
    for (int i = 0; i < p.rows; ++i)
        for (int j = 0; j < p.cols; ++j) py[j] += p(i, j);
    return py;
}

// - sum of x ln x, skipping exact zeros.
double EntropyOf(const std::vector<double>& values) {
    double h = 0.0;
    // A zero must be skipped because 0 times log(0) is NaN, which would spoil the whole sum. The
    // logarithm is natural, so {0.5, 0.5} gives about 0.693.
    for (double x : values)
        if (x != 0.0) h -= x * std::log(x);
    return h;
}

double Sum(const Cooccurrence& p) {
    double sum = 0.0;
    for (double x : p.v) sum += x;
    return sum;
}

// Haralick's sum average: the grey levels are numbered from 1, so the anti-diagonal k holds the
// level sum k + 2.
double MeanSum(const Cooccurrence& p) {
    const std::vector<double> s = SumProbabilities(p);
    double m = 0.0;
    for (size_t k = 0; k < s.size(); ++k) m += (static_cast<double>(k) + 2.0) * s[k];
    return m;
}

// Mean of the values v[k] at abscissae k + offset, weighted by v (its total need not be 1).
double WeightedMean(const std::vector<double>& v, double offset) {
    double total = 0.0, moment = 0.0;
    for (size_t k = 0; k < v.size(); ++k) {
        total += v[k];
        moment += (static_cast<double>(k) + offset) * v[k];
    }
    // The variance functions and the correlation test for an empty table before they come here,
    // since no values would mean 0 / 0.
    return moment / total;
}

// Second moment of the values v[k] about their weighted mean.
double WeightedVariance(const std::vector<double>& v, double offset) {
    const double mean = WeightedMean(v, offset);
    double sum = 0.0;
    for (size_t k = 0; k < v.size(); ++k) {
        const double e = static_cast<double>(k) + offset - mean;
        sum += e * e * v[k];
    }
    // The sum is not divided by the total weight, so it is a true variance when v adds up to 1.
    // For v = {1, 3} and offset 0 the mean is 0.75 and the result is 0.5625 + 3 * 0.0625 = 0.75,
    // not 0.1875.
    return sum;
}

void InputIsNull() {
    Std_MessageDialog("Matrice d'entrée est nulle!", mtInformation, "Information");
}

// Second differences of one line of n values (stride apart), halved, with linear extrapolation at
// the ends (copied for n = 3, zero for n <= 2), added into acc with a weight.
template <typename T, typename A>
void AddHalfSecondDifferences(const T* u, size_t stride, int n, A* acc, size_t accStride, A weight,
                              std::vector<A>& d) {
    // The buffer is reused from line to line, so it is cleared here; this also supplies the zeros
    // for lines of one or two values.
    d.assign(std::max(n, 0), A(0));
    for (int t = 1; t + 1 < n; ++t) {
        const A prev = static_cast<A>(u[(t - 1) * stride]);
        const A cur = static_cast<A>(u[t * stride]);
        const A next = static_cast<A>(u[(t + 1) * stride]);
        // The values 0, 1, 8, 27 give 3 and 6 at the two inner points.
        d[t] = ((next - cur) - (cur - prev)) * A(0.5);
    }
    // The ends continue the inner differences linearly and so must come after the loop: 3 and 6
    // extend to 0 in front and 9 behind. They are taken from d and not from acc, which may already
    // hold another direction.
    if (n >= 4) {
        d[0] = A(2) * d[1] - d[2];
        d[n - 1] = A(2) * d[n - 2] - d[n - 3];
    } else if (n == 3) {
        d[0] = d[1];
        d[2] = d[1];
    }
    for (int t = 0; t < n; ++t) acc[t * accStride] += d[t] * weight;
}

template <typename T>
void Laplacian2D(const T* in, T* out, int rows, int cols) {
    // Both passes add into out, so it has to start at zero.
    std::fill(out, out + static_cast<size_t>(rows) * cols, T(0));
    std::vector<T> d;
    // Between successive rows, in every column; then between successive columns, in every row.
    for (int c = 0; c < cols; ++c) AddHalfSecondDifferences(in + c, cols, rows, out + c, cols, T(0.5), d);
    for (int r = 0; r < rows; ++r)
        AddHalfSecondDifferences(in + static_cast<size_t>(r) * cols, 1, cols,
                                 out + static_cast<size_t>(r) * cols, 1, T(0.5), d);
}

template <typename T>
void Laplacian3D(const T* in, T* out, int n1, int n2, int n3) {
    // The first index runs fastest. With n1 = 4 and n2 = 3, neighbours lie 1, 4 and 12 elements
    // apart along the three directions.
    const size_t s1 = 1, s2 = static_cast<size_t>(n1), s3 = static_cast<size_t>(n1) * n2;
    const size_t total = s3 * n3;
    std::fill(out, out + total, T(0));
    const T one(1);
    std::vector<T> d;
    for (int z = 0; z < n3; ++z)
        for (int y = 0; y < n2; ++y) {
            const size_t o = y * s2 + z * s3;
            AddHalfSecondDifferences(in + o, s1, n1, out + o, s1, one, d);
        }
    for (int z = 0; z < n3; ++z)
        for (int x = 0; x < n1; ++x) {
            const size_t o = x + z * s3;
            AddHalfSecondDifferences(in + o, s2, n2, out + o, s2, one, d);
        }
    for (int y = 0; y < n2; ++y)
        for (int x = 0; x < n1; ++x) {
            const size_t o = x + y * s2;
            AddHalfSecondDifferences(in + o, s3, n3, out + o, s3, one, d);
        }
    // The lines were added with weight 1, so the division by three comes once at the end. With the
    // halving, the result is a sixth of the plain sum of second differences.
    const T third = T(1) / T(3);
    for (size_t i = 0; i < total; ++i) out[i] *= third;
}

// Adds the second differences of one line into out, then extrapolates its two ends on the sums.
void AddSecondDifferencesExtrapolated(const float* in, float* out, size_t stride, int n) {
    for (int t = 1; t + 1 < n; ++t)
        out[t * stride] += in[(t - 1) * stride] + in[(t + 1) * stride] - 2.0f * in[t * stride];
    // Shorter lines have no inner point to extrapolate from and add nothing.
    if (n < 3) return;
    // Out may already hold earlier directions at these points, so the border values depend on the
    // order in which the caller runs its passes. On a cleared line, 0, 1, 8, 27 gives 6 and 12
    // inside, then 0 and 18 at the ends.
    out[0] += 2.0f * out[stride] - out[2 * stride];
    out[(n - 1) * stride] += 2.0f * out[(n - 2) * stride] - out[(n - 3) * stride];
}

}  // namespace

std::vector<double> Mth_SumProbabilities(const MTH_MATRIX* p) {
    return SumProbabilities(Cooccurrence(p));
}
std::vector<double> Mth_DifferenceProbabilities(const MTH_MATRIX* p) {
    return DifferenceProbabilities(Cooccurrence(p));
}
std::vector<double> Mth_RowSums(const MTH_MATRIX* p) {
    return RowSums(Cooccurrence(p));
}
std::vector<double> Mth_ColumnSums(const MTH_MATRIX* p) {
    return ColumnSums(Cooccurrence(p));
}

// Adds up the cells without dividing by their number; a null or empty matrix gives 0.
double Mth_Mean(const MTH_MATRIX* p) {
    return Sum(Cooccurrence(p));
}

double Mth_Contrast(const MTH_MATRIX* p) {
    const Cooccurrence m(p);
    double sum = 0.0;
    for (int i = 0; i < m.rows; ++i)
        for (int j = 0; j < m.cols; ++j) {
            // Widening before the multiplication matters for large tables: a distance of 50000
            // squares to 2.5e9, beyond a 32-bit int.
            const long long k = static_cast<long long>(i - j) * (i - j);
            sum += static_cast<double>(k) * m(i, j);
        }
    return sum;
}

float Mth_Homogeneity(const MTH_MATRIX* p) {
    const Cooccurrence m(p);
    float sum = 0.0f;
    for (int i = 0; i < m.rows; ++i)
        for (int j = 0; j < m.cols; ++j) {
            const double k = static_cast<double>(i - j) * (i - j);
            // Each term is narrowed to float before it is added, so summing in double could change
            // the last digits of the result.
            sum += static_cast<float>(m(i, j) / (1.0 + k));
        }
    return sum;
}

double Mth_Energy(const MTH_MATRIX* p) {
    const Cooccurrence m(p);
    double sum = 0.0;
    for (double x : m.v) sum += x * x;
    return sum;
}

// The covariance and both variances are left undivided by the total weight. Doubling every cell
// doubles all three, and the factor cancels in the quotient, so the table need not add up to 1.
double Mth_Correlation(const MTH_MATRIX* p) {
    const Cooccurrence m(p);
    if (m.empty()) return 0.0;
    const std::vector<double> px = RowSums(m), py = ColumnSums(m);
    const double mx = WeightedMean(px, 0.0);
    const double my = WeightedMean(py, 0.0);
    const double vx = WeightedVariance(px, 0.0);
    const double vy = WeightedVariance(py, 0.0);
    double cov = 0.0;
    for (int i = 0; i < m.rows; ++i)
        for (int j = 0; j < m.cols; ++j) cov += (i - mx) * (j - my) * m(i, j);
    return cov / std::sqrt(vx * vy);
}

double Mth_Variance(const MTH_MATRIX* p) {
    const Cooccurrence m(p);
    if (m.empty()) return 0.0;
    return WeightedVariance(RowSums(m), 0.0);
}

double Mth_Entropy(const MTH_MATRIX* p) {
    return EntropyOf(Cooccurrence(p).v);
}

double Mth_MeanSum(const MTH_MATRIX* p) {
    return MeanSum(Cooccurrence(p));
}

double Mth_VarSum(const MTH_MATRIX* p) {
    const Cooccurrence m(p);
    if (m.empty()) return 0.0;
    // The offset 2 turns index k into the level sum. It shifts the mean and the positions alike,
    // so it does not alter the spread.
    return WeightedVariance(SumProbabilities(m), 2.0);
}

double Mth_EntSum(const MTH_MATRIX* p) {
    return EntropyOf(SumProbabilities(Cooccurrence(p)));
}

double Mth_VarDifferences(const MTH_MATRIX* p) {
    const Cooccurrence m(p);
    if (m.empty()) return 0.0;
    return WeightedVariance(DifferenceProbabilities(m), 0.0);
}

double Mth_EntDifferences(const MTH_MATRIX* p) {
    return EntropyOf(DifferenceProbabilities(Cooccurrence(p)));
}

namespace {

// Entropies of the table and its two marginals, plus two cross terms that use the product of the
// marginals: hxy1 weights its logarithm by the table, hxy2 by the product itself.
struct InformationTerms {
    double hxy = 0.0, hx = 0.0, hy = 0.0, hxy1 = 0.0, hxy2 = 0.0;
};

InformationTerms Information(const Cooccurrence& m) {
    InformationTerms t;
    const std::vector<double> px = RowSums(m), py = ColumnSums(m);
    t.hxy = EntropyOf(m.v);
    t.hx = EntropyOf(px);
    t.hy = EntropyOf(py);
    for (int i = 0; i < m.rows; ++i)
        for (int j = 0; j < m.cols; ++j) {
            const double q = px[i] * py[j];
            // log(0) is infinite, so the pair is skipped. With non-negative cells, a zero row or
            // column sum means that the cell is zero too.
            if (q == 0.0) continue;
            const double lq = std::log(q);
            t.hxy1 -= m(i, j) * lq;
            t.hxy2 -= q * lq;
        }
    return t;
}

}  // namespace

double Mth_CorrelationInfo1(const MTH_MATRIX* p) {
    const Cooccurrence m(p);
    if (m.empty()) return 0.0;
    const InformationTerms t = Information(m);
    // Independent rows and columns make hxy equal to hxy1 and give 0. A 2 by 2 table with 0.5 on
    // the diagonal has hxy = hx = 0.693 and hxy1 = 1.386, which gives -1.
    return (t.hxy - t.hxy1) / (t.hx >= t.hy ? t.hx : t.hy);
}

double Mth_CorrelationInfo2(const MTH_MATRIX* p) {
    const Cooccurrence m(p);
    if (m.empty()) return 0.0;
    const InformationTerms t = Information(m);
    // The same diagonal table has hxy2 = 1.386, so the result is sqrt(1 - 0.25), about 0.866.
    return std::sqrt(1.0 - std::exp(-2.0 * (t.hxy2 - t.hxy)));
}

// A null input raises a dialog, while the other refusals just return false and leave out
// untouched. The type argument must match both matrices, because it decides which data address is
// read and written.
bool Mth_ComputeLaplacien(const MTH_MATRIX* in, MTH_MATRIX* out, int type) {
    if (!in) {
        InputIsNull();
        return false;
    }
    if (type != MTH_TYPE_DOUBLE && type != MTH_TYPE_FLOAT) return false;
    if (!out || !in->IsAllocated() || !out->IsAllocated() || in->GetType() != type ||
        out->GetType() != type || in->GetNbRows() != out->GetNbRows() || in->GetNbCols() != out->GetNbCols())
        return false;
    if (type == MTH_TYPE_DOUBLE)
        Laplacian2D(in->GetEDataAddress(), out->GetEDataAddress(), in->GetNbRows(), in->GetNbCols());
    else
        Laplacian2D(in->GetFDataAddress(), out->GetFDataAddress(), in->GetNbRows(), in->GetNbCols());
    return true;
}

// The result has the input's layout, n1 fastest; a null volume or a non-positive size gives an
// empty vector.
std::vector<double> Mth_ComputeLaplacien3D(const double* volume, int n1, int n2, int n3) {
    std::vector<double> out;
    if (!volume || n1 <= 0 || n2 <= 0 || n3 <= 0) return out;
    out.resize(static_cast<size_t>(n1) * n2 * n3);
    Laplacian3D(volume, out.data(), n1, n2, n3);
    return out;
}

void Mth_ComputeLaplacien3D(const float* in, float* out, int n1, int n2, int n3) {
    if (!in || !out || n1 <= 0 || n2 <= 0 || n3 <= 0) return;
    Laplacian3D(in, out, n1, n2, n3);
}

// Unlike the float overload above, this one neither halves nor averages, so away from the borders
// its values are six times as large. It also reports a null input in a dialog.
void Mth_ComputeLaplacien3DFloat(const float* in, float* out, int nx, int ny, int nz) {
    if (!in) {
        InputIsNull();
        return;
    }
    if (!out || nx <= 0 || ny <= 0 || nz <= 0) return;
    const size_t sx = 1, sy = static_cast<size_t>(nx), sz = static_cast<size_t>(nx) * ny;
    std::fill(out, out + sz * nz, 0.0f);
    // The x, y, z order of the passes is part of the result, because the ends are extrapolated on
    // the sums so far.
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            AddSecondDifferencesExtrapolated(in + y * sy + z * sz, out + y * sy + z * sz, sx, nx);
    for (int z = 0; z < nz; ++z)
        for (int x = 0; x < nx; ++x)
            AddSecondDifferencesExtrapolated(in + x + z * sz, out + x + z * sz, sy, ny);
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x)
            AddSecondDifferencesExtrapolated(in + x + y * sy, out + x + y * sy, sz, nz);
}
