// A matrix as an image plane: decimated regions, 2-D convolution, mirrored borders and the Frobenius
// norm. The wavelet transforms are built from these on float planes.
#include <Maths/mth_matrix.h>
#include <StdForms/std_dialogs.h>

#include <algorithm>
#include <cmath>

namespace {

// Copies src (rows x cols, row-major) into the middle of dst (rows x (cols + 2n)) and mirrors the n
// border columns on each side, the edge column repeated: (a b c d e), n = 2 -> (b a a b c d e e d).
template <typename T>
void MirrorColumns(const T* src, T* dst, size_t rows, size_t cols, size_t n) {
    const size_t wide = cols + 2 * n;
    for (size_t r = 0; r < rows; ++r) {
        const T* in = src + r * cols;
        T* out = dst + r * wide;
        std::copy(in, in + cols, out + n);
        for (size_t k = 0; k < n; ++k) {
            out[k] = in[n - 1 - k];
            out[wide - 1 - k] = in[cols - n + k];
        }
    }
}

// The same along the rows: dst is (rows + 2n) x cols.
template <typename T>
void MirrorRows(const T* src, T* dst, size_t rows, size_t cols, size_t n) {
    std::copy(src, src + rows * cols, dst + n * cols);
    const size_t tall = rows + 2 * n;
    for (size_t k = 0; k < n; ++k) {
        std::copy(src + (n - 1 - k) * cols, src + (n - k) * cols, dst + k * cols);
        std::copy(src + (rows - n + k) * cols, src + (rows - n + k + 1) * cols, dst + (tall - 1 - k) * cols);
    }
}

}  // namespace

MTH_MATRIX MTH_MATRIX::RegionOfMatrix(int first, int step, int last, int selector) const {
    if (!allocated) return Failure(MTH_STATUS_ALLOCATION);
    if (type != MTH_TYPE_FLOAT) return Failure(MTH_STATUS_TYPE);
    const int extent = selector == 0 ? nbCols : nbRows;
    if (step < 1 || first < 1 || last < first || last > extent) return Failure(MTH_STATUS_SIZE);
    const int count = (last - first) / step + 1;
    const size_t cols = static_cast<size_t>(nbCols);

    if (selector == 0) {
        MTH_MATRIX result(nbRows, count, MTH_TYPE_FLOAT);
        if (!result.allocated) return result;
        for (int k = 0; k < count; ++k) {
            const size_t j = static_cast<size_t>(first - 1 + k * step);
            for (size_t i = 0; i < static_cast<size_t>(nbRows); ++i)
                result.fData[i * static_cast<size_t>(count) + static_cast<size_t>(k)] = fData[i * cols + j];
        }
        return result;
    }
    MTH_MATRIX result(count, nbCols, MTH_TYPE_FLOAT);
    if (!result.allocated) return result;
    for (int k = 0; k < count; ++k) {
        const size_t j = static_cast<size_t>(first - 1 + k * step);
        std::copy(fData + j * cols, fData + (j + 1) * cols, result.fData + static_cast<size_t>(k) * cols);
    }
    return result;
}

MTH_MATRIX MTH_MATRIX::Convolution2D(const MTH_MATRIX& kernel, int mode) const {
    if (!allocated || !kernel.allocated) {
        Std_MessageDialog("Erreur dans les matrices d'entrées!", mtInformation, "Information");
        return Failure(MTH_STATUS_ALLOCATION);
    }
    if (type != MTH_TYPE_FLOAT) return Failure(MTH_STATUS_TYPE);
    const int rows = nbRows, cols = nbCols;
    const int kr = kernel.nbRows, kc = kernel.nbCols;
    const bool valid = mode == 1;
    if (valid && kc > cols + 1) return Failure(MTH_STATUS_SIZE);

    // The kernel rounded to single precision once, as every product uses it.
    std::vector<float> k(static_cast<size_t>(kr) * static_cast<size_t>(kc));
    for (int i = 0; i < kr; ++i)
        for (int j = 0; j < kc; ++j)
            k[static_cast<size_t>(i) * static_cast<size_t>(kc) + static_cast<size_t>(j)] =
                static_cast<float>(kernel.Get(i, j));

    // Full size (rows + kr - 1) x (cols + kc - 1); valid mode keeps output columns kc - 1 .. cols - 1.
    const int outRows = rows + kr - 1;
    const int firstCol = valid ? kc - 1 : 0;
    const int outCols = valid ? cols - kc + 1 : cols + kc - 1;
    MTH_MATRIX result(outRows, outCols, MTH_TYPE_FLOAT);
    if (!result.allocated) return result;

    // Only the object elements under the kernel contribute; they are visited in row-major order and
    // every partial sum is rounded to float, so the sums are those of a scan over the whole object.
    for (int i = 0; i < outRows; ++i) {
        const int p0 = std::max(0, i - kr + 1), p1 = std::min(rows - 1, i);
        for (int oj = 0; oj < outCols; ++oj) {
            const int j = oj + firstCol;
            const int q0 = std::max(0, j - kc + 1), q1 = std::min(cols - 1, j);
            float s = 0.0f;
            for (int p = p0; p <= p1; ++p) {
                const float* row = fData + static_cast<size_t>(p) * static_cast<size_t>(cols);
                const float* krow = k.data() + static_cast<size_t>(i - p) * static_cast<size_t>(kc);
                for (int q = q0; q <= q1; ++q)
                    s = static_cast<float>(static_cast<double>(s) +
                                           static_cast<double>(row[q]) * static_cast<double>(krow[j - q]));
            }
            result.fData[static_cast<size_t>(i) * static_cast<size_t>(outCols) + static_cast<size_t>(oj)] = s;
        }
    }
    return result;
}

MTH_MATRIX MTH_MATRIX::AddColBySymetry(int n) const {
    if (!allocated) return Failure(MTH_STATUS_ALLOCATION);
    if (n < 0 || n > nbCols) return Failure(MTH_STATUS_SIZE);
    MTH_MATRIX result(nbRows, nbCols + 2 * n, type);
    if (!result.allocated) return result;
    const size_t rows = static_cast<size_t>(nbRows), cols = static_cast<size_t>(nbCols);
    if (type == MTH_TYPE_DOUBLE)
        MirrorColumns(eData, result.eData, rows, cols, static_cast<size_t>(n));
    else
        MirrorColumns(fData, result.fData, rows, cols, static_cast<size_t>(n));
    return result;
}

MTH_MATRIX MTH_MATRIX::AddRowBySymetry(int n) const {
    if (!allocated) return Failure(MTH_STATUS_ALLOCATION);
    if (n < 0 || n > nbRows) return Failure(MTH_STATUS_SIZE);
    MTH_MATRIX result(nbRows + 2 * n, nbCols, type);
    if (!result.allocated) return result;
    const size_t rows = static_cast<size_t>(nbRows), cols = static_cast<size_t>(nbCols);
    if (type == MTH_TYPE_DOUBLE)
        MirrorRows(eData, result.eData, rows, cols, static_cast<size_t>(n));
    else
        MirrorRows(fData, result.fData, rows, cols, static_cast<size_t>(n));
    return result;
}

double MTH_MATRIX::ComputeFrobeniusNorm() const {
    if (!allocated) return 0.0;
    const size_t count = static_cast<size_t>(nbRows) * static_cast<size_t>(nbCols);
    double sum = 0;
    if (type == MTH_TYPE_DOUBLE) {
        for (size_t i = 0; i < count; ++i) sum += eData[i] * eData[i];
    } else if (type == MTH_TYPE_FLOAT) {
        for (size_t i = 0; i < count; ++i) {
            const float square = fData[i] * fData[i];
            sum += square;
        }
    } else {
        return 0.0;
    }
    return std::sqrt(sum);
}
