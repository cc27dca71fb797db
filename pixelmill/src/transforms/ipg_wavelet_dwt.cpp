// IPG_WAVELET: the decimated discrete wavelet transform (through the matrix operations of Maths)
// and the undecimated wavelet frame.
#include <Pixelmill/ipg_wavelet.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <initializer_list>

namespace {

// Splits an image or matrix into low-pass and high-pass bands in two ways. The decimated transform
// mirrors the borders, filters along rows and then columns with a step of 2, and feeds the low-low
// band to the next level, so EnsWt holds one vector of four bands per level. The frame keeps the
// full size, wraps around the borders and spreads the taps by 2^Scale instead, appending four
// matrices per scale to EnsWf. Both choose their taps by NameWavelet, and an unallocated matrix or
// an empty vector tells the caller that a step failed.
MTH_MATRIX Filter(std::initializer_list<float> taps) {
    MTH_MATRIX f(1, static_cast<int>(taps.size()), MTH_TYPE_FLOAT);
    if (f.IsAllocated()) std::copy(taps.begin(), taps.end(), f.GetFDataAddress());
    return f;
}

// The image's stored pixels as a float matrix (no storage without pixels).
MTH_MATRIX PixelMatrix(const DCM_STRUCT* image) {
    const int32_t* p = Ipg_Pixels(image);
    if (!p) return MTH_MATRIX();
    const int rows = static_cast<int>(image->Data->GetNbOfRows());
    const int cols = static_cast<int>(image->Data->GetNbOfCols());
    MTH_MATRIX m(rows, cols, MTH_TYPE_FLOAT);
    if (!m.IsAllocated()) return m;
    float* f = m.GetFDataAddress();
    for (size_t i = 0; i < image->Data->GetSize(); ++i) f[i] = static_cast<float>(p[i]);
    return m;
}

// A copy of the matrix as floats.
MTH_MATRIX AsFloat(const MTH_MATRIX& m) {
    if (!m.IsAllocated() || m.GetType() == MTH_TYPE_FLOAT) return m;
    MTH_MATRIX f(m.GetNbRows(), m.GetNbCols(), MTH_TYPE_FLOAT);
    if (!f.IsAllocated()) return f;
    const size_t n = static_cast<size_t>(m.GetNbRows()) * static_cast<size_t>(m.GetNbCols());
    for (size_t i = 0; i < n; ++i) f.GetFDataAddress()[i] = static_cast<float>(m.GetEDataAddress()[i]);
    return f;
}

// 2^s mod len (0 for a negative s: pow(2, s) truncated).
int64_t Pow2Mod(int s, int64_t len) {
    if (s < 0) return 0;
    // Values reduced mod len keep the products within 64 bits for a len that fits an int. For s =
    // 3 and len = 5 the result goes 1, 2, 3, which is 8 mod 5; for len = 1 it is 0 from the start.
    int64_t result = 1 % len, base = 2 % len;
    for (unsigned e = static_cast<unsigned>(s); e; e >>= 1) {
        if (e & 1u) result = result * base % len;
        base = base * base % len;
    }
    return result;
}

// The integer mean of the values (sum truncated toward zero after every addition when stepwise,
// else summed exactly), subtracted from every value.
void RemoveIntegerMean(MTH_MATRIX& m, bool stepwise) {
    float* f = m.GetFDataAddress();
    const int64_t n = static_cast<int64_t>(m.GetNbRows()) * m.GetNbCols();
    int64_t sum = 0;
    for (int64_t i = 0; i < n; ++i) {
        // Stepwise truncates the running sum, the other branch truncates the value itself: 5
        // followed by -0.5 sums to 4 stepwise and to 5 otherwise.
        if (stepwise) {
            const double s = static_cast<double>(sum) + static_cast<double>(f[i]);
            // Casting a double outside the 64-bit range to an integer is undefined, so the sum is
            // clamped first.
            sum = s >= 9.0e18 ? INT64_MAX : (s <= -9.0e18 ? INT64_MIN : static_cast<int64_t>(s));
        } else {
            sum += static_cast<int64_t>(f[i]);
        }
    }
    // Integer division drops the fraction: a sum of 7 over 2 values gives a mean of 3. The matrix
    // must hold at least one value.
    const float mean = static_cast<float>(sum / n);
    for (int64_t i = 0; i < n; ++i) f[i] -= mean;
}

}  // namespace

// The taps of a set sum to about the square root of 2, so a constant matrix roughly doubles when
// both passes are low-pass. Set 4 is set 1 in reverse order. An unknown number gives an
// unallocated matrix, which the callers test.
MTH_MATRIX IPG_WAVELET::ChoiceWaveletDown(int number) {
    switch (number) {
        case 0:
        case 3: return Filter({0.70711f, 0.70711f});
        case 1: return Filter({0.035226f, -0.085441f, -0.13501f, 0.45988f, 0.80689f, 0.33267f});
        case 2:
            return Filter({0.230377813f, 0.714846571f, 0.630880768f, -0.0279837694f, -0.187034812f,
                           0.0308413818f, 0.0328830117f, -0.0105974018f});
        case 4: return Filter({0.33267f, 0.80689f, 0.45988f, -0.13501f, -0.085441f, 0.035226f});
        default: return MTH_MATRIX();
    }
}

// These taps sum to about 0, so flat areas vanish. Only 0 and 1 have a set here, so the decimated
// transform returns no bands for wavelets 2 to 4, while the frame accepts them because it derives
// its own high pass.
MTH_MATRIX IPG_WAVELET::ChoiceWaveletHigh(int number) {
    switch (number) {
        case 0: return Filter({-0.70711f, 0.70711f});
        case 1: return Filter({-0.33267f, 0.80689f, -0.45988f, -0.13501f, 0.085441f, 0.035226f});
        default: return MTH_MATRIX();
    }
}

// Second half of the separable filtering: R is already filtered along its rows. The columns are
// decimated before the column pass, which spares filtering samples that would be dropped.
MTH_MATRIX IPG_WAVELET::ConvolutionDown(const MTH_MATRIX& R, const MTH_MATRIX& f, int half, const int* steps,
                                        const int* sizes) {
    // Each step checks its operand first: the matrix operations show a message for a missing one.
    MTH_MATRIX c1 = R.RegionOfMatrix(steps[1], 2, sizes[1], 0);
    if (!c1.IsAllocated()) return MTH_MATRIX();
    MTH_MATRIX c3 = c1.AddRowBySymetry(half).Transpose();
    if (!c3.IsAllocated() || !f.IsAllocated()) return MTH_MATRIX();
    // The filter is a single row, so the matrix is turned to run it down the columns and turned
    // back afterwards.
    MTH_MATRIX c5 = c3.Convolution2D(f, 1).Transpose();
    if (!c5.IsAllocated()) return MTH_MATRIX();
    return c5.RegionOfMatrix(steps[0], 2, sizes[0], 1);
}

std::vector<MTH_MATRIX> IPG_WAVELET::ComputeDiscreteWaveletTransform(const DCM_STRUCT* image) const {
    if (!Ipg_Pixels(image)) {
        Ipg_Message(IPG_MSG_NO_INPUT);
        return {};
    }
    const MTH_MATRIX a = PixelMatrix(image);
    if (!a.IsAllocated()) return {};
    return ComputeDiscreteWaveletTransform(a);
}

// The bands come in the order low-low, low-high, high-low, high-high, the first word naming the
// row filter. The multi-scale loop relies on index 0 being the low-low band.
std::vector<MTH_MATRIX> IPG_WAVELET::ComputeDiscreteWaveletTransform(const MTH_MATRIX& matrix) const {
    if (!matrix.IsAllocated()) {
        Ipg_Message(IPG_MSG_NO_INPUT);
        return {};
    }
    const MTH_MATRIX H = ChoiceWaveletHigh(NameWavelet);
    const MTH_MATRIX L = ChoiceWaveletDown(NameWavelet);
    if (!H.IsAllocated() || !L.IsAllocated()) return {};
    const MTH_MATRIX A = AsFloat(matrix);
    const int half = H.GetNbCols() / 2;
    const int rows = A.GetNbRows(), cols = A.GetNbCols();
    // Mirroring needs half samples on each side.
    if (rows < half || cols < half) return {};
    const int steps[2] = {2, 2};
    // Rounds odd sizes up to even ones: 5 gives 6 / 2 * 2 = 6, and 6 stays 6 because 7 / 2 is 3.
    const int sizes[2] = {(rows + 1) / 2 * 2, (cols + 1) / 2 * 2};
    const MTH_MATRIX E = A.AddColBySymetry(half);
    if (!E.IsAllocated()) return {};
    const MTH_MATRIX EL = E.Convolution2D(L, 1);
    const MTH_MATRIX EH = E.Convolution2D(H, 1);
    if (!EL.IsAllocated() || !EH.IsAllocated()) return {};
    std::vector<MTH_MATRIX> level;
    level.reserve(4);
    level.push_back(ConvolutionDown(EL, L, half, steps, sizes));
    level.push_back(ConvolutionDown(EL, H, half, steps, sizes));
    level.push_back(ConvolutionDown(EH, L, half, steps, sizes));
    level.push_back(ConvolutionDown(EH, H, half, steps, sizes));
    for (const MTH_MATRIX& band : level)
        if (!band.IsAllocated()) return {};
    return level;
}

bool IPG_WAVELET::ComputeDiscreteWaveletTransformAllScale() {
    EnsWt.clear();
    if (!Ipg_Pixels(ImaIn)) {
        Ipg_Message(IPG_MSG_NO_INPUT);
        return false;
    }
    std::vector<MTH_MATRIX> level = ComputeDiscreteWaveletTransform(ImaIn);
    if (level.empty()) return false;
    EnsWt.push_back(std::move(level));
    for (int n = 1; n < NbScale; ++n) {
        // This reference points into EnsWt and may dangle after the push_back below, so it is
        // taken afresh on each turn.
        const MTH_MATRIX& ll = EnsWt.back()[0];
        // A band this small ends the loop early and still counts as success, so EnsWt may hold
        // fewer than NbScale levels.
        if (ll.GetNbRows() <= 2 || ll.GetNbCols() <= 2) break;
        level = ComputeDiscreteWaveletTransform(ll);
        if (level.empty()) {
            EnsWt.clear();
            return false;
        }
        EnsWt.push_back(std::move(level));
    }
    return true;
}

// Filters along the rows into inter, then down the columns into out. Integer matrices are refused,
// since the passes read float storage directly.
MTH_MATRIX IPG_WAVELET::FrameBand(const MTH_MATRIX& matrix, int scale, bool lowRows, bool lowCols) const {
    const MTH_MATRIX h = ChoiceWaveletDown(NameWavelet);
    if (!h.IsAllocated() || !matrix.IsAllocated() || matrix.GetType() != MTH_TYPE_FLOAT) return MTH_MATRIX();
    const int taps = h.GetNbCols();
    std::vector<float> low(h.GetFDataAddress(), h.GetFDataAddress() + taps);
    std::vector<float> high(low);
    // The high pass is the low pass with its odd taps negated: {0.70711, 0.70711} becomes
    // {0.70711, -0.70711}.
    for (int j = 1; j < taps; j += 2) high[j] = -high[j];

    const int rows = matrix.GetNbRows(), cols = matrix.GetNbCols();
    MTH_MATRIX inter(rows, cols, MTH_TYPE_FLOAT);
    MTH_MATRIX out(rows, cols, MTH_TYPE_FLOAT);
    if (!inter.IsAllocated() || !out.IsAllocated()) return MTH_MATRIX();
    std::vector<float> line(static_cast<size_t>(std::max(rows, cols)));
    std::vector<int64_t> offsets(static_cast<size_t>(taps));

    // Filters one line of len values from line[] into dst (stride apart). The tap offsets wrap
    // around the line as often as the dilated filter needs.
    const auto filterLine = [&](int len, bool lowPass, float* dst, size_t stride) {
        const int64_t step = Pow2Mod(scale, len);
        // With scale 3 and len 5 the step is 3 and the offsets run 0, 3, 1. Staying below len lets
        // a single correction per sample bring the index back into the line.
        for (int k = 0; k < taps; ++k) offsets[k] = k * step % len;
        const std::vector<float>& f = lowPass ? low : high;
        for (int i = 0; i < len; ++i) {
            double sum = 0.0;
            for (int k = 0; k < taps; ++k) {
                // The low pass looks forward and the high pass backward from sample i.
                int64_t at = lowPass ? i + offsets[k] : i - offsets[k];
                if (at >= len) at -= len;
                if (at < 0) at += len;
                sum += static_cast<double>(f[k]) * line[static_cast<size_t>(at)];
            }
            dst[static_cast<size_t>(i) * stride] = static_cast<float>(sum);
        }
    };
    const float* src = matrix.GetFDataAddress();
    float* mid = inter.GetFDataAddress();
    float* dst = out.GetFDataAddress();
    const size_t C = static_cast<size_t>(cols);
    for (int r = 0; r < rows; ++r) {
        std::copy(src + r * C, src + (r + 1) * C, line.begin());
        filterLine(cols, lowRows, mid + r * C, 1);
    }
    for (int c = 0; c < cols; ++c) {
        for (int r = 0; r < rows; ++r) line[static_cast<size_t>(r)] = mid[r * C + c];
        filterLine(rows, lowCols, dst + c, C);
    }
    return out;
}

MTH_MATRIX IPG_WAVELET::ApproximationByDWF(const MTH_MATRIX& m, int scale) const {
    return FrameBand(m, scale, true, true);
}

MTH_MATRIX IPG_WAVELET::DetailsHorizontalByDWF(const MTH_MATRIX& m, int scale) const {
    return FrameBand(m, scale, true, false);
}

MTH_MATRIX IPG_WAVELET::DetailsVerticalByDWF(const MTH_MATRIX& m, int scale) const {
    return FrameBand(m, scale, false, true);
}

MTH_MATRIX IPG_WAVELET::DetailsDiagonalByDWF(const MTH_MATRIX& m, int scale) const {
    return FrameBand(m, scale, false, false);
}

// Scale is a member that the loop advances and does not reset, so its value on entry sets the
// first dilation. From Scale 0 with NbScale 3 it computes scales 0, 1 and 2, leaves 12 matrices in
// EnsWf and ends with Scale at 3.
bool IPG_WAVELET::ComputeDiscretWaveletFrame() {
    EnsWf.clear();
    if (!Ipg_Pixels(ImaIn)) {
        Ipg_Message(IPG_MSG_NO_INPUT);
        return false;
    }
    // A scale that cannot advance gives no level.
    if (!ChoiceWaveletDown(NameWavelet).IsAllocated() || Scale == INT_MAX) return false;
    MTH_MATRIX M = PixelMatrix(ImaIn);
    if (!M.IsAllocated()) return false;
    RemoveIntegerMean(M, false);
    for (;;) {
        MTH_MATRIX A = ApproximationByDWF(M, Scale);
        MTH_MATRIX H = DetailsHorizontalByDWF(M, Scale);
        MTH_MATRIX V = DetailsVerticalByDWF(M, Scale);
        MTH_MATRIX D = DetailsDiagonalByDWF(M, Scale);
        if (!A.IsAllocated() || !H.IsAllocated() || !V.IsAllocated() || !D.IsAllocated()) {
            EnsWf.clear();
            return false;
        }
        ++Scale;
        // M must take the approximation before A is moved into EnsWf.
        M = A;
        EnsWf.push_back(std::move(A));
        EnsWf.push_back(std::move(H));
        EnsWf.push_back(std::move(V));
        EnsWf.push_back(std::move(D));
        // Tested after the bands are stored, so one scale is computed even when Scale starts at or
        // above NbScale.
        if (Scale >= NbScale) break;
        RemoveIntegerMean(M, true);
    }
    return true;
}
