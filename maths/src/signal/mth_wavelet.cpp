// MTH_WAVELET_DENOISING: the object, the a-trous filtering step and the undecimated transform levels.
#include <Maths/mth_wavelet.h>

#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <new>
#include <vector>

namespace {

// Tap spacing 2^L, or 0 when the level is negative or the spacing would not fit an int.
long long Spacing(int level) {
    // Level 30 gives 2^30 = 1073741824, the last power of two an int can hold. LevelFits turns the
    // 0 into a refusal.
    if (level < 0 || level > 30) return 0;
    return static_cast<long long>(std::pow(2.0, level));
}

// The holed filter centred on the sample it produces reaches d = ((m - 1) / 2) s ahead and
// (m - 1) s - d behind; the mirrored extension covers one signal length on each side.
bool LevelFits(long long n, int m, int level) {
    // With m = 4 and level = 1, s is 2, ahead is 1 * 2 = 2 and behind is 3 * 2 - 2 = 4, so the
    // signal needs at least 4 samples.
    const long long s = Spacing(level);
    if (s <= 0 || n < 1 || m < 1) return false;
    const long long ahead = static_cast<long long>((m - 1) / 2) * s;
    const long long behind = static_cast<long long>(m - 1) * s - ahead;
    // These limits keep the position e in Filter between n - behind >= 0 and 2n - 1 + ahead <= 3n
    // - 1. Filter has no bounds check of its own, so its callers must pass this test first.
    return ahead <= n && behind <= n;
}

// Sizes the line buffers of a 2-D pass to the longer side; false when memory runs out.
bool LineBuffers(int rows, int cols, std::initializer_list<std::vector<double>*> buffers) {
    try {
        // Sized to the longer side, the same buffers serve both the row and the column pass.
        const size_t longest = static_cast<size_t>(rows > cols ? rows : cols);
        for (std::vector<double>* b : buffers) b->resize(longest);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// One filtering step on checked arguments (see WaveletTransform1D).
void Filter(const double* x, const double* taps, double* out, int level, int n, int m) {
    const long long s = Spacing(level);
    const long long nn = n;
    // For m = 4 and s = 2, d is 2 and taps 0 to 3 read samples i + 2, i, i - 2 and i - 4, so tap 0
    // meets the sample furthest ahead. x and out must not overlap, because samples behind i are
    // still read after their outputs are written.
    const long long d = static_cast<long long>((m - 1) / 2) * s;
    for (long long i = 0; i < nn; ++i) {
        double sum = 0.0;
        for (int t = 0; t < m; ++t) {
            // Position in the extension e of 3n samples: e[n + j] = x[j], mirrored on both sides.
            const long long e = nn + i + d - static_cast<long long>(t) * s;
            double v;
            // The mirror repeats the edge sample: with n = 8, e = 7 and e = 8 both read x[0], e =
            // 6 reads x[1], and e = 16 reads x[7] just as e = 15 does.
            if (e < nn)
                v = x[nn - 1 - e];
            else if (e < 2 * nn)
                v = x[e - nn];
            else
                v = x[3 * nn - 1 - e];
            sum += taps[t] * v;
        }
        out[i] = sum;
    }
}

// Filters row r (length cols) of a band array in place.
void FilterRow(double* band, int r, int cols, const double* taps, int m, int level, std::vector<double>& in,
               std::vector<double>& out) {
    double* row = band + static_cast<size_t>(r) * static_cast<size_t>(cols);
    for (int c = 0; c < cols; ++c) in[static_cast<size_t>(c)] = row[c];
    Filter(in.data(), taps, out.data(), level, cols, m);
    for (int c = 0; c < cols; ++c) row[c] = out[static_cast<size_t>(c)];
}

// Filters column c (length rows) of a band array in place.
void FilterColumn(double* band, int c, int rows, int cols, const double* taps, int m, int level,
                  std::vector<double>& in, std::vector<double>& out) {
    const size_t C = static_cast<size_t>(cols);
    // Samples of a column lie cols elements apart, while Filter expects them side by side.
    for (int r = 0; r < rows; ++r) in[static_cast<size_t>(r)] = band[static_cast<size_t>(r) * C + c];
    Filter(in.data(), taps, out.data(), level, rows, m);
    for (int r = 0; r < rows; ++r) band[static_cast<size_t>(r) * C + c] = out[static_cast<size_t>(r)];
}

}  // namespace

MTH_WAVELET_DENOISING::MTH_WAVELET_DENOISING(const MTH_MATRIX* source) {
    if (source && source->IsAllocated()) image = *source;
}

// Returns false on a null pointer, a level too coarse for n, or lack of memory; result is then
// left as it was.
bool MTH_WAVELET_DENOISING::WaveletTransform1D(const double* signal, const double* taps, double* result,
                                               int level, int n, int filterLength) {
    if (!signal || !taps || !result) return false;
    if (!LevelFits(n, filterLength, level)) return false;
    std::vector<double> out;
    try {
        out.resize(static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Through a buffer, so that result may be the signal itself.
    Filter(signal, taps, out.data(), level, n, filterLength);
    for (int i = 0; i < n; ++i) result[i] = out[static_cast<size_t>(i)];
    return true;
}

// Separable transform without decimation, so each band keeps rows x cols samples. The row pass
// splits the input into low (H) and high (G) parts, and the column pass splits both again: A is
// low in both directions, B is low along rows and high along columns, Cr the reverse, D high in
// both. The four arrays must be distinct.
bool MTH_WAVELET_DENOISING::RedundantWaveletTransform(const MTH_MATRIX& input, double* A, double* B,
                                                      double* Cr, double* D, int level, int rows, int cols) {
    if (!A || !B || !Cr || !D || !input.IsAllocated()) return false;
    // A smaller rows x cols selects the top left corner of input; the bands are then packed with
    // cols elements per row, not with the width of input.
    if (rows < 1 || cols < 1 || rows > input.GetNbRows() || cols > input.GetNbCols()) return false;
    if (!LevelFits(rows, FilterLength, level) || !LevelFits(cols, FilterLength, level)) return false;
    const size_t R = static_cast<size_t>(rows);
    const size_t C = static_cast<size_t>(cols);
    std::vector<double> in, low, high;
    if (!LineBuffers(rows, cols, {&in, &low, &high})) return false;
    for (size_t r = 0; r < R; ++r) {
        for (size_t c = 0; c < C; ++c) in[c] = input.Get(static_cast<int>(r), static_cast<int>(c));
        Filter(in.data(), G, high.data(), level, cols, FilterLength);
        Filter(in.data(), H, low.data(), level, cols, FilterLength);
        for (size_t c = 0; c < C; ++c) {
            Cr[r * C + c] = high[c];
            D[r * C + c] = high[c];
            B[r * C + c] = low[c];
            A[r * C + c] = low[c];
        }
    }
    // The row results are already stored in the bands, so low is free to serve as output scratch
    // here.
    for (int c = 0; c < cols; ++c) {
        FilterColumn(A, c, rows, cols, H, FilterLength, level, in, low);
        FilterColumn(B, c, rows, cols, G, FilterLength, level, in, low);
        FilterColumn(Cr, c, rows, cols, H, FilterLength, level, in, low);
        FilterColumn(D, c, rows, cols, G, FilterLength, level, in, low);
    }
    return true;
}

// Filters the four bands in place and adds them up, so their contents are destroyed and a caller
// that still needs them must keep a copy. Each array must hold as many elements as result.
bool MTH_WAVELET_DENOISING::RedundantInverseWaveletTransform(MTH_MATRIX& result, double* A, double* B,
                                                             double* Cd, double* D, int level) {
    if (!A || !B || !Cd || !D || !result.IsAllocated()) return false;
    const int rows = result.GetNbRows();
    const int cols = result.GetNbCols();
    if (rows < 1 || cols < 1) return false;
    if (!LevelFits(rows, ReconstructionLength, level) || !LevelFits(cols, ReconstructionLength, level))
        return false;
    std::vector<double> in, out;
    if (!LineBuffers(rows, cols, {&in, &out})) return false;
    for (int r = 0; r < rows; ++r) {
        // The filters mirror the forward pass: bands that were low along rows (A, B) take Hr and
        // the others K. The column pass below pairs A with Cd instead.
        FilterRow(A, r, cols, Hr, ReconstructionLength, level, in, out);
        FilterRow(B, r, cols, Hr, ReconstructionLength, level, in, out);
        FilterRow(Cd, r, cols, K, ReconstructionLength, level, in, out);
        FilterRow(D, r, cols, K, ReconstructionLength, level, in, out);
    }
    for (int c = 0; c < cols; ++c) {
        FilterColumn(A, c, rows, cols, Hr, ReconstructionLength, level, in, out);
        FilterColumn(B, c, rows, cols, K, ReconstructionLength, level, in, out);
        FilterColumn(Cd, c, rows, cols, Hr, ReconstructionLength, level, in, out);
        FilterColumn(D, c, rows, cols, K, ReconstructionLength, level, in, out);
    }
    const size_t C = static_cast<size_t>(cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const size_t i = static_cast<size_t>(r) * C + static_cast<size_t>(c);
            result.Set(r, c, A[i] + B[i] + Cd[i] + D[i]);
        }
    return true;
}

// Computes the A band of RedundantWaveletTransform for the object's own image, without the cost of
// the three detail bands.
bool MTH_WAVELET_DENOISING::ComputeApproximation(double* result, int level, int rows, int cols) const {
    if (!result || !image.IsAllocated()) return false;
    if (rows < 1 || cols < 1 || rows > image.GetNbRows() || cols > image.GetNbCols()) return false;
    if (!LevelFits(rows, FilterLength, level) || !LevelFits(cols, FilterLength, level)) return false;
    const size_t C = static_cast<size_t>(cols);
    std::vector<double> in, out;
    if (!LineBuffers(rows, cols, {&in, &out})) return false;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) in[static_cast<size_t>(c)] = image.Get(r, c);
        Filter(in.data(), H, out.data(), level, cols, FilterLength);
        // The row pass goes straight into result, which the column pass then filters in place.
        for (size_t c = 0; c < C; ++c) result[static_cast<size_t>(r) * C + c] = out[c];
    }
    for (int c = 0; c < cols; ++c) FilterColumn(result, c, rows, cols, H, FilterLength, level, in, out);
    return true;
}
