// MTH_MATRIX arithmetic and element-wise operations.
#include <Maths/mth_matrix.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

size_t Count(int rows, int cols) {
    return static_cast<size_t>(rows) * static_cast<size_t>(cols);
}

}  // namespace

namespace {

// Checks shared by the element-wise operators; 0 when a and b may be combined.
int ElementWiseCheck(const MTH_MATRIX& a, const MTH_MATRIX& b) {
    if (!a.IsAllocated() || !b.IsAllocated()) return MTH_STATUS_ALLOCATION;
    if (a.GetType() != b.GetType()) return MTH_STATUS_TYPE;
    if (a.GetNbRows() != b.GetNbRows() || a.GetNbCols() != b.GetNbCols()) return MTH_STATUS_SIZE;
    return MTH_STATUS_OK;
}

template <typename Op>
MTH_MATRIX ElementWise(const MTH_MATRIX& a, const MTH_MATRIX& b, Op op, MTH_MATRIX (*fail)(int)) {
    const int check = ElementWiseCheck(a, b);
    if (check != MTH_STATUS_OK) return fail(check);
    MTH_MATRIX r(a.GetNbRows(), a.GetNbCols(), a.GetType());
    if (!r.IsAllocated()) return r;
    const size_t n = Count(a.GetNbRows(), a.GetNbCols());
    if (a.GetType() == MTH_TYPE_DOUBLE) {
        const double* x = a.GetEDataAddress();
        const double* y = b.GetEDataAddress();
        double* z = r.GetEDataAddress();
        for (size_t i = 0; i < n; ++i) z[i] = op(x[i], y[i]);
    } else {
        const float* x = a.GetFDataAddress();
        const float* y = b.GetFDataAddress();
        float* z = r.GetFDataAddress();
        for (size_t i = 0; i < n; ++i)
            z[i] = static_cast<float>(op(static_cast<double>(x[i]), static_cast<double>(y[i])));
    }
    return r;
}

template <typename Op>
MTH_MATRIX Unary(const MTH_MATRIX& a, Op op) {
    MTH_MATRIX r(a.GetNbRows(), a.GetNbCols(), a.GetType());
    if (!r.IsAllocated()) return r;
    const size_t n = Count(a.GetNbRows(), a.GetNbCols());
    if (a.GetType() == MTH_TYPE_DOUBLE) {
        const double* x = a.GetEDataAddress();
        double* z = r.GetEDataAddress();
        for (size_t i = 0; i < n; ++i) z[i] = op(x[i]);
    } else {
        const float* x = a.GetFDataAddress();
        float* z = r.GetFDataAddress();
        for (size_t i = 0; i < n; ++i) z[i] = static_cast<float>(op(static_cast<double>(x[i])));
    }
    return r;
}

// c = a x b for small matrices. Row-oriented (i-k-j) so every inner loop walks memory contiguously;
// each element accumulates its products in double in the order k = 0 .. n-1.
template <typename T>
void MultiplySmall(const T* a, const T* b, T* c, int m, int n, int p) {
    std::vector<double> acc(static_cast<size_t>(p));
    for (int i = 0; i < m; ++i) {
        double* ci = acc.data();
        std::fill(ci, ci + p, 0.0);
        const T* ai = a + static_cast<size_t>(i) * n;
        int k = 0;
        // Four rows of b per pass; each addition is still rounded in turn, in the order of k.
        for (; k + 4 <= n; k += 4) {
            const double a0 = static_cast<double>(ai[k]), a1 = static_cast<double>(ai[k + 1]);
            const double a2 = static_cast<double>(ai[k + 2]), a3 = static_cast<double>(ai[k + 3]);
            const T* b0 = b + static_cast<size_t>(k) * p;
            const T* b1 = b0 + p;
            const T* b2 = b1 + p;
            const T* b3 = b2 + p;
            for (int j = 0; j < p; ++j)
                ci[j] = ci[j] + a0 * static_cast<double>(b0[j]) + a1 * static_cast<double>(b1[j]) +
                        a2 * static_cast<double>(b2[j]) + a3 * static_cast<double>(b3[j]);
        }
        for (; k < n; ++k) {
            const double aik = static_cast<double>(ai[k]);
            const T* bk = b + static_cast<size_t>(k) * p;
            for (int j = 0; j < p; ++j) ci[j] += aik * static_cast<double>(bk[j]);
        }
        T* out = c + static_cast<size_t>(i) * p;
        for (int j = 0; j < p; ++j) out[j] = static_cast<T>(ci[j]);
    }
}

// Cache-blocked product for large matrices: blocks of kKc values of k, packed panels of kMr rows of
// a and kNr columns of b, and a kMr x kNr register block per inner step. The blocks of k are taken
// in increasing order and the partial sums are carried over in c (in double), so each element still
// receives c = c + a(i, k) b(k, j) for k = 0 .. n-1 in that order, each product and each addition
// rounded in turn: the result is that of the plain loop, bit for bit.
using V2 = double __attribute__((vector_size(16)));
constexpr int kMr = 4, kNr = 4, kKc = 256, kMc = 128, kNc = 1024;

// c (kMr x kNr, row stride ldc) += the products over kc values of k, in the order of k. pa holds,
// per k, the kMr values of a each twice (a ready-made pair for the vector product), pb the kNr
// values of b. Only rows x cols of c are read and written; `first` starts from zero.
inline void MicroKernel(const double* pa, const double* pb, int kc, double* c, size_t ldc, int rows, int cols,
                        bool first) {
    double t[kMr][kNr] = {};
    if (!first)
        for (int r = 0; r < rows; ++r)
            for (int j = 0; j < cols; ++j) t[r][j] = c[r * ldc + j];
    V2 c00 = {t[0][0], t[0][1]}, c01 = {t[0][2], t[0][3]};
    V2 c10 = {t[1][0], t[1][1]}, c11 = {t[1][2], t[1][3]};
    V2 c20 = {t[2][0], t[2][1]}, c21 = {t[2][2], t[2][3]};
    V2 c30 = {t[3][0], t[3][1]}, c31 = {t[3][2], t[3][3]};
    for (int k = 0; k < kc; ++k) {
        V2 b0, b1, a0, a1, a2, a3;
        __builtin_memcpy(&b0, pb, sizeof b0);
        __builtin_memcpy(&b1, pb + 2, sizeof b1);
        __builtin_memcpy(&a0, pa, sizeof a0);
        __builtin_memcpy(&a1, pa + 2, sizeof a1);
        __builtin_memcpy(&a2, pa + 4, sizeof a2);
        __builtin_memcpy(&a3, pa + 6, sizeof a3);
        c00 = c00 + a0 * b0;
        c01 = c01 + a0 * b1;
        c10 = c10 + a1 * b0;
        c11 = c11 + a1 * b1;
        c20 = c20 + a2 * b0;
        c21 = c21 + a2 * b1;
        c30 = c30 + a3 * b0;
        c31 = c31 + a3 * b1;
        pa += 2 * kMr;
        pb += kNr;
    }
    const V2 out[kMr][2] = {{c00, c01}, {c10, c11}, {c20, c21}, {c30, c31}};
    for (int r = 0; r < rows; ++r)
        for (int j = 0; j < cols; ++j) c[r * ldc + j] = out[r][j / 2][j % 2];
}

template <typename T>
void MultiplyBlocked(const T* a, const T* b, double* c, int m, int n, int p) {
    // Packed panels sized to the blocks actually used (rounded up to whole panels).
    const size_t kcMax = static_cast<size_t>(std::min(kKc, n));
    const size_t mcMax = static_cast<size_t>((std::min(kMc, m) + kMr - 1) / kMr * kMr);
    const size_t ncMax = static_cast<size_t>((std::min(kNc, p) + kNr - 1) / kNr * kNr);
    std::vector<double> packA(2 * mcMax * kcMax), packB(kcMax * ncMax);
    for (int jc = 0; jc < p; jc += kNc) {
        const int nc = std::min(kNc, p - jc);
        for (int pc = 0; pc < n; pc += kKc) {
            const int kc = std::min(kKc, n - pc);
            // b's block as panels of kNr columns, zero-padded at the right edge.
            for (int jr = 0; jr < nc; jr += kNr) {
                double* dst = &packB[static_cast<size_t>(jr) * kc];
                const int cols = std::min(kNr, nc - jr);
                for (int k = 0; k < kc; ++k) {
                    const T* src = b + static_cast<size_t>(pc + k) * p + jc + jr;
                    for (int j = 0; j < kNr; ++j)
                        dst[k * kNr + j] = j < cols ? static_cast<double>(src[j]) : 0.0;
                }
            }
            for (int ic = 0; ic < m; ic += kMc) {
                const int mc = std::min(kMc, m - ic);
                for (int ir = 0; ir < mc; ir += kMr) {
                    double* dst = &packA[2 * static_cast<size_t>(ir) * kc];
                    const int rows = std::min(kMr, mc - ir);
                    for (int r = 0; r < kMr; ++r) {
                        const T* src = a + static_cast<size_t>(ic + ir + r) * n + pc;
                        for (int k = 0; k < kc; ++k)
                            dst[2 * (k * kMr + r)] = dst[2 * (k * kMr + r) + 1] =
                                r < rows ? static_cast<double>(src[k]) : 0.0;
                    }
                }
                for (int jr = 0; jr < nc; jr += kNr)
                    for (int ir = 0; ir < mc; ir += kMr)
                        MicroKernel(&packA[2 * static_cast<size_t>(ir) * kc],
                                    &packB[static_cast<size_t>(jr) * kc], kc,
                                    c + static_cast<size_t>(ic + ir) * p + jc + jr, static_cast<size_t>(p),
                                    std::min(kMr, mc - ir), std::min(kNr, nc - jr), pc == 0);
            }
        }
    }
}

template <typename T>
void Multiply(const T* a, const T* b, T* c, int m, int n, int p);
template <>
void Multiply<double>(const double* a, const double* b, double* c, int m, int n, int p) {
    if (static_cast<double>(m) * n * p < 32.0 * 32.0 * 32.0 || n == 0)
        MultiplySmall(a, b, c, m, n, p);
    else
        MultiplyBlocked(a, b, c, m, n, p);
}
template <>
void Multiply<float>(const float* a, const float* b, float* c, int m, int n, int p) {
    if (static_cast<double>(m) * n * p < 32.0 * 32.0 * 32.0 || n == 0) {
        MultiplySmall(a, b, c, m, n, p);
        return;
    }
    // Sums in double, rounded to float once at the store.
    std::vector<double> acc(static_cast<size_t>(m) * static_cast<size_t>(p));
    MultiplyBlocked(a, b, acc.data(), m, n, p);
    for (size_t i = 0; i < acc.size(); ++i) c[i] = static_cast<float>(acc[i]);
}

void MultiplyChecked(const MTH_MATRIX& a, const MTH_MATRIX& b, MTH_MATRIX& c) {
    if (a.GetNbRows() <= 0 || b.GetNbCols() <= 0) return;
    if (a.GetType() == MTH_TYPE_DOUBLE)
        Multiply(a.GetEDataAddress(), b.GetEDataAddress(), c.GetEDataAddress(), a.GetNbRows(), a.GetNbCols(),
                 b.GetNbCols());
    else
        Multiply(a.GetFDataAddress(), b.GetFDataAddress(), c.GetFDataAddress(), a.GetNbRows(), a.GetNbCols(),
                 b.GetNbCols());
}

}  // namespace

MTH_MATRIX MTH_MATRIX::operator+(const MTH_MATRIX& b) const {
    return ElementWise(
        *this, b, [](double x, double y) { return x + y; }, &MTH_MATRIX::Failure);
}

MTH_MATRIX MTH_MATRIX::operator-(const MTH_MATRIX& b) const {
    return ElementWise(
        *this, b, [](double x, double y) { return x - y; }, &MTH_MATRIX::Failure);
}

MTH_MATRIX MTH_MATRIX::operator/(const MTH_MATRIX& b) const {
    return ElementWise(
        *this, b, [](double x, double y) { return x / y; }, &MTH_MATRIX::Failure);
}

MTH_MATRIX MTH_MATRIX::operator*(const MTH_MATRIX& b) const {
    if (!allocated || !b.allocated) return Failure(MTH_STATUS_ALLOCATION);
    if (type != b.type) return Failure(MTH_STATUS_TYPE);
    if (b.nbRows != nbCols) return Failure(MTH_STATUS_SIZE);
    MTH_MATRIX r(nbRows, b.nbCols, type);
    if (!r.allocated) return r;
    MultiplyChecked(*this, b, r);
    return r;
}

MTH_MATRIX MTH_MATRIX::operator*(double k) const {
    if (!allocated) return Failure(MTH_STATUS_ALLOCATION);
    if (type == MTH_TYPE_FLOAT) {
        const float kf = static_cast<float>(k);
        MTH_MATRIX r(nbRows, nbCols, type);
        if (!r.allocated) return r;
        const size_t n = Count(nbRows, nbCols);
        for (size_t i = 0; i < n; ++i) r.fData[i] = kf * fData[i];
        return r;
    }
    return Unary(*this, [k](double x) { return k * x; });
}

MTH_MATRIX MTH_MATRIX::Transpose() const {
    if (!allocated) return Failure(MTH_STATUS_ALLOCATION);
    MTH_MATRIX r(nbCols, nbRows, type);
    if (!r.allocated) return r;
    // Blocks keep both the read and the write side in cache for large matrices.
    constexpr int kBlock = 32;
    for (int i0 = 0; i0 < nbRows; i0 += kBlock) {
        const int i1 = std::min(nbRows, i0 + kBlock);
        for (int j0 = 0; j0 < nbCols; j0 += kBlock) {
            const int j1 = std::min(nbCols, j0 + kBlock);
            for (int i = i0; i < i1; ++i)
                for (int j = j0; j < j1; ++j) {
                    const size_t src = static_cast<size_t>(i) * nbCols + j;
                    const size_t dst = static_cast<size_t>(j) * nbRows + i;
                    if (type == MTH_TYPE_DOUBLE)
                        r.eData[dst] = eData[src];
                    else
                        r.fData[dst] = fData[src];
                }
        }
    }
    return r;
}

MTH_MATRIX MTH_MATRIX::Square() const {
    if (!allocated) return Failure(MTH_STATUS_ALLOCATION);
    return Unary(*this, [](double x) { return x * x; });
}

MTH_MATRIX MTH_MATRIX::SquareRoot() const {
    if (!allocated) return Failure(MTH_STATUS_ALLOCATION);
    MTH_MATRIX r(nbRows, nbCols, type);
    if (!r.allocated) return r;
    // Every element is written: after a negative (or NaN) element the rest of the result is 0.
    r.SetZero();
    const size_t n = Count(nbRows, nbCols);
    for (size_t i = 0; i < n; ++i) {
        const double x = type == MTH_TYPE_DOUBLE ? eData[i] : static_cast<double>(fData[i]);
        if (x < 0.0 || std::isnan(x)) {
            r.statusError = MTH_STATUS_NEGATIVE_SQRT;
            break;
        }
        if (type == MTH_TYPE_DOUBLE)
            r.eData[i] = std::sqrt(x);
        else
            r.fData[i] = static_cast<float>(std::sqrt(x));
    }
    return r;
}

MTH_MATRIX MTH_MATRIX::GetThresholding(double t) const {
    if (!allocated) return Failure(MTH_STATUS_ALLOCATION);
    MTH_MATRIX r(nbRows, nbCols, type);
    if (!r.allocated) return r;
    const size_t n = Count(nbRows, nbCols);
    if (type == MTH_TYPE_DOUBLE) {
        for (size_t i = 0; i < n; ++i) r.eData[i] = eData[i] < t ? 0.0 : 1.0;
    } else {
        const float tf = static_cast<float>(t);
        for (size_t i = 0; i < n; ++i) r.fData[i] = fData[i] < tf ? 0.0f : 1.0f;
    }
    return r;
}

MTH_MATRIX MTH_MATRIX::GetExtract(int firstRow, int firstCol, int rows, int cols) const {
    if (!allocated) return Failure(MTH_STATUS_ALLOCATION);
    if (firstRow < 0 || firstCol < 0 || rows < 0 || cols < 0 ||
        static_cast<long long>(firstRow) + rows > nbRows || static_cast<long long>(firstCol) + cols > nbCols)
        return Failure(MTH_STATUS_SIZE);
    MTH_MATRIX r(rows, cols, type);
    if (!r.allocated) return r;
    for (int i = 0; i < rows; ++i) {
        const size_t src = static_cast<size_t>(firstRow + i) * nbCols + firstCol;
        const size_t dst = static_cast<size_t>(i) * cols;
        if (type == MTH_TYPE_DOUBLE)
            std::copy(eData + src, eData + src + cols, r.eData + dst);
        else
            std::copy(fData + src, fData + src + cols, r.fData + dst);
    }
    return r;
}

namespace {

template <typename T, typename Better>
double Extremum(const T* d, int rows, int cols, int& row, int& col, Better better) {
    size_t best = 0;
    const size_t n = Count(rows, cols);
    for (size_t i = 1; i < n; ++i)
        if (better(d[i], d[best])) best = i;
    row = static_cast<int>(best / static_cast<size_t>(cols));
    col = static_cast<int>(best % static_cast<size_t>(cols));
    return static_cast<double>(d[best]);
}

}  // namespace

double MTH_MATRIX::GetMax(int& row, int& col) const {
    if (!allocated || nbRows == 0 || nbCols == 0) {
        row = col = -1;
        return 0.0;
    }
    if (type == MTH_TYPE_DOUBLE)
        return Extremum(eData, nbRows, nbCols, row, col, [](double a, double b) { return a > b; });
    return Extremum(fData, nbRows, nbCols, row, col, [](float a, float b) { return a > b; });
}

double MTH_MATRIX::GetMin(int& row, int& col) const {
    if (!allocated || nbRows == 0 || nbCols == 0) {
        row = col = -1;
        return 0.0;
    }
    if (type == MTH_TYPE_DOUBLE)
        return Extremum(eData, nbRows, nbCols, row, col, [](double a, double b) { return a < b; });
    return Extremum(fData, nbRows, nbCols, row, col, [](float a, float b) { return a < b; });
}

bool MultipliMatrix(const MTH_MATRIX& a, const MTH_MATRIX& b, MTH_MATRIX& c) {
    if (!a.IsAllocated() || !b.IsAllocated() || !c.IsAllocated()) return false;
    if (a.GetType() != b.GetType() || a.GetType() != c.GetType()) return false;
    if (a.GetNbCols() != b.GetNbRows() || a.GetNbRows() != c.GetNbRows() || b.GetNbCols() != c.GetNbCols())
        return false;
    // c is written while a and b are read: the same storage on both sides would be corrupted.
    if (&c == &a || &c == &b) return false;
    MultiplyChecked(a, b, c);
    return true;
}
