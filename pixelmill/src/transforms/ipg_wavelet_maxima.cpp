// IPG_WAVELET: wavelet modulus maxima, their chains across scales and the Lipschitz exponents.
#include <Maths/mth_fft.h>
#include <Pixelmill/ipg_wavelet.h>

#include <algorithm>
#include <cmath>

namespace {

// Estimates a Lipschitz exponent per pixel from how the gradient modulus changes with scale, in
// two ways. The chain method smooths the image again and again, keeps the modulus maxima of each
// scale, follows them from the coarsest scale to the finest and fits a line to the logarithms
// along each complete chain. The all-pixel method needs no maxima: it averages the modulus over a
// window that grows with the scale. Both go through WaveletTransform, where slot 2s holds the
// modulus or maxima of scale s, and the chain method reads the angles in slot 2s + 1.
constexpr double kPi = 3.14159265358979323846;
// Below this a maxima value counts as none.
constexpr double kNoMaximum = 1e-6;
// Exponent of a pixel where no complete chain ends.
constexpr float kNoExponent = 30.0f;
// Size of the tables of logarithms: at most this many scales enter a regression.
constexpr int kMaxScales = 16;

}  // namespace

// Rounds the angle to one of eight neighbours, in sectors of pi/4 centred on the directions. Angle
// 0 gives (1, 0) and pi/2 gives (0, 1).
int IPG_WAVELET::SeekDirection1(int* d1, int* d2, float angle) {
    double a = angle;
    // A single turn is enough for an angle in -pi..pi with pi/2 added: 3pi/2 becomes -pi/2 and
    // gives (0, -1).
    if (a > kPi) a -= 2.0 * kPi;
    if (a < -kPi) a += 2.0 * kPi;
    // Angles from 7pi/8 upwards match no branch and keep this start value, the same step as below
    // -7pi/8, because both lie next to the cut at pi.
    int r = -1, c = 0;
    if (a < -7.0 * kPi / 8.0) {
        r = -1;
        c = 0;
    } else if (a < -5.0 * kPi / 8.0) {
        r = -1;
        c = -1;
    } else if (a < -3.0 * kPi / 8.0) {
        r = 0;
        c = -1;
    } else if (a < -kPi / 8.0) {
        r = 1;
        c = -1;
    } else if (a < kPi / 8.0) {
        r = 1;
        c = 0;
    } else if (a < 3.0 * kPi / 8.0) {
        r = 1;
        c = 1;
    } else if (a < 5.0 * kPi / 8.0) {
        r = 0;
        c = 1;
    } else if (a < 7.0 * kPi / 8.0) {
        r = -1;
        c = 1;
    }
    *d1 = r;
    *d2 = c;
    return 0;
}

// Compares the pixel with its two neighbours along (di, dj), wrapping at the borders. It must beat
// both by more than 0.1, or equal one and beat the other by more than 1. With M = 5, neighbours 5
// and 3.5 pass, while 4.95 and 3 fail. On a ridge two pixels wide both pixels can pass.
int IPG_WAVELET::TestIfMaxLocal(const float* m, int i, int j, int di, int dj, int cols, int rows) {
    const auto at = [&](int r, int c) { return m[static_cast<size_t>(r) * static_cast<size_t>(cols) + c]; };
    const float M = at(i, j);
    const float P = at(mod(i + di, rows), mod(j + dj, cols));
    const float Q = at(mod(i - di, rows), mod(j - dj, cols));
    if (P + 0.1 < M && Q + 0.1 < M) return 1;
    if (P < M && Q == M) return M - P > 1.0f ? 1 : 0;
    if (P == M && Q < M) return M - Q > 1.0f ? 1 : 0;
    return 0;
}

IPG_FLOAT_BUFFER IPG_WAVELET::Maxima(const float* modulus, const float* angle, int cols, int rows, float t) {
    const size_t C = static_cast<size_t>(cols);
    // The trailing parentheses zero the buffer, and 0 is what the chaining later reads as no
    // maximum.
    IPG_FLOAT_BUFFER out(new float[C * static_cast<size_t>(rows)]());
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) {
            const size_t k = static_cast<size_t>(i) * C + j;
            int d1 = 0, d2 = 0;
            SeekDirection1(&d1, &d2, angle[k]);
            if (TestIfMaxLocal(modulus, i, j, d1, d2, cols, rows) == 1 && modulus[k] > t) out[k] = modulus[k];
        }
    return out;
}

// Looks in one scale for the maximum that continues a chain whose angle at the coarser scale is a.
// The pixel itself wins at once if its angle is within pi/4; otherwise the closest angle in the 3
// x 3 block is reported, however far off, and the caller must judge gap.
int IPG_WAVELET::SeekPointToChain(const float* m, const float* g, int cols, int rows, int x, int y, float a,
                                  int* dx, int* dy, float* gap) {
    const auto at = [&](const float* b, int c, int r) {
        return b[static_cast<size_t>(r) * static_cast<size_t>(cols) + c];
    };
    if (std::fabs(at(m, x, y)) >= kNoMaximum && std::fabs(at(g, x, y) - a) < kPi / 4.0) {
        *dx = 0;
        *dy = 0;
        *gap = std::fabs(at(g, x, y) - a);
        return 0;
    }
    int d1 = 0, d2 = 0;
    SeekDirection1(&d1, &d2, static_cast<float>(a + kPi / 2.0));
    // Offsets of 2 lie outside the search range and mean that nothing was found; they stay
    // together with a gap of 10.
    float best = 10.0f;
    *dx = 2;
    *dy = 2;
    for (int i = -1; i <= 1; ++i)
        for (int j = -1; j <= 1; ++j) {
            if ((i == d1 && j == d2) || (i == -d1 && j == -d2)) continue;
            const int c = mod(x + i, cols), r = mod(y + j, rows);
            const float diff = std::fabs(at(g, c, r) - a);
            // The strict comparison leaves a tie to the neighbour visited first.
            if (std::fabs(at(m, c, r)) >= kNoMaximum && diff < best) {
                *dx = i;
                *dy = j;
                best = diff;
            }
        }
    *gap = best;
    return 0;
}

int IPG_WAVELET::ComputeChain(const std::vector<IPG_FLOAT_BUFFER>& T, int cols, int rows,
                              IPG_FLOAT_BUFFER& chainOut, int S, int maxScales, IPG_FLOAT_BUFFER& alphaOut) {
    // Number of points in the regression. One point makes the determinant 0, so S must be at least
    // 4. For S = 4 the abscissas are 0 and 0.2027, which gives det = 2 * 0.0411 - 0.0411 = 0.0411.
    const int nb = S < maxScales ? S - 2 : maxScales - 2;
    std::vector<float> logScale(static_cast<size_t>(std::max(maxScales, 1)), 0.0f);
    std::vector<float> logModulus(logScale.size(), 0.0f);
    float Sx = 0.0f, Sxx = 0.0f;
    for (int k = 2; k <= nb + 1; ++k) {
        logScale[k - 2] = static_cast<float>(std::log(std::sqrt(static_cast<double>(k)) / std::sqrt(2.0)));
        Sx += logScale[k - 2];
        Sxx += logScale[k - 2] * logScale[k - 2];
    }
    const float det = static_cast<float>(nb) * Sxx - Sx * Sx;
    if (det == 0.0f || nb < 1 || static_cast<int>(T.size()) < 2 * S) {
        Ipg_Message("Aïe, déterminant nul!!");
        return -1;
    }
    const size_t C = static_cast<size_t>(cols);
    const size_t n = C * static_cast<size_t>(rows);
    // Results are built in local buffers and handed over at the end, so an early return leaves the
    // outputs as they were.
    IPG_FLOAT_BUFFER chain(new float[n]());
    IPG_FLOAT_BUFFER alpha(new float[n]);
    std::fill(alpha.get(), alpha.get() + n, kNoExponent);
    const float* coarse = T[2 * static_cast<size_t>(S - 1)].get();
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            const float v = coarse[static_cast<size_t>(y) * C + x];
            if (std::fabs(v) < kNoMaximum) continue;
            if (S - 1 < maxScales) logModulus[S - 1] = std::log(v);
            int xi = x, yi = y;
            bool broken = false;
            for (int s = S - 2; s >= 0; --s) {
                // The angle is read at the current position in the coarser scale, before xi and yi
                // move on.
                const float a = T[2 * static_cast<size_t>(s + 1) + 1][static_cast<size_t>(yi) * C + xi];
                const float* m = T[2 * static_cast<size_t>(s)].get();
                const float* g = T[2 * static_cast<size_t>(s) + 1].get();
                const size_t k = static_cast<size_t>(yi) * C + xi;
                if (std::fabs(m[k]) < kNoMaximum || std::fabs(g[k] - a) > kPi / 4.0) {
                    int dx = 2, dy = 2;
                    float gap = 10.0f;
                    SeekPointToChain(m, g, cols, rows, xi, yi, a, &dx, &dy, &gap);
                    if (gap > kPi / 4.0 || (dx == 2 && dy == 2)) {
                        broken = true;
                        break;
                    }
                    xi = mod(xi + dx, cols);
                    yi = mod(yi + dy, rows);
                }
                if (s < maxScales) logModulus[s] = std::log(m[static_cast<size_t>(yi) * C + xi]);
            }
            // A broken chain leaves partial logarithms behind, which is harmless because a
            // complete chain rewrites the entries that the fit reads.
            if (broken) continue;
            // The result belongs to the finest-scale pixel where the chain ends, not where it
            // began. If two chains meet there, the later one sets the exponent.
            const size_t end = static_cast<size_t>(yi) * C + xi;
            chain[end] = T[0][end];
            float Sy = 0.0f, Sxy = 0.0f;
            // The fit starts at index 2, so the two finest scales guide the chain but do not enter
            // the slope.
            for (int k = 2; k <= nb + 1; ++k) {
                Sy += logModulus[k];
                Sxy += logModulus[k] * logScale[k - 2];
            }
            // Least-squares slope. With S = 4 and logarithms 1 and 1.2027, Sy = 2.2027 and Sxy =
            // 0.2438, so the slope is (0.4877 - 0.4466) / 0.0411 = 1.
            alpha[end] = (static_cast<float>(nb) * Sxy - Sx * Sy) * (1.0f / det);
        }
    chainOut = std::move(chain);
    alphaOut = std::move(alpha);
    return 0;
}

bool IPG_WAVELET::ComputeOfHolderExponentByWaveletTransform() {
    AlphaPixel.reset();
    ChainPixel.reset();
    WaveletTransform.clear();
    std::vector<float> f = InputAsFloats();
    if (f.empty()) {
        Ipg_Message(IPG_MSG_NO_INPUT);
        return false;
    }
    if (NbConvolution < 1) return false;
    const int cols = static_cast<int>(ImaIn->Data->GetNbOfCols());
    const int rows = static_cast<int>(ImaIn->Data->GetNbOfRows());
    const size_t n = f.size();
    std::vector<IPG_FLOAT_BUFFER> slots(2 * static_cast<size_t>(NbConvolution) + 2);

    IPG_FLOAT_BUFFER smoothed;
    const float* current = f.data();
    for (int s = 0; s < NbConvolution; ++s) {
        if (s > 0) {
            IPG_FLOAT_BUFFER next;
            // The result goes to a separate buffer because current may still point into smoothed,
            // which has to live until the convolution is done.
            ConvoRapideMasqBin(next, current, cols, rows);
            smoothed = std::move(next);
            current = smoothed.get();
            // The first scale uses the Threshold set beforehand; later ones replace the member,
            // which keeps the last value after the call.
            Threshold = ComputedThreshold(n);
        }
        IPG_FLOAT_BUFFER wx, wy, modulus;
        Gradients(current, cols, rows, s, wx, wy);
        ModulusAndAngle(wx.get(), wy.get(), n, Threshold, false, modulus, slots[2 * s + 1]);
        slots[2 * s] = Maxima(modulus.get(), slots[2 * s + 1].get(), cols, rows, Threshold);
    }
    // Stored before the chaining, so the maxima and angles remain available even when ComputeChain
    // fails for too few scales.
    WaveletTransform = std::move(slots);
    return ComputeChain(WaveletTransform, cols, rows, ChainPixel, NbConvolution, kMaxScales, AlphaPixel) == 0;
}

bool IPG_WAVELET::ComputeHolderExponentAllPixel() {
    AlphaPixel.reset();
    if (!Ipg_Pixels(ImaIn)) {
        Ipg_Message(IPG_MSG_NO_INPUT);
        return false;
    }
    if (NbConvolution < 2 || !ComputeOfWaveletTransformByBSpline()) return false;
    const int cols = static_cast<int>(ImaIn->Data->GetNbOfCols());
    const int rows = static_cast<int>(ImaIn->Data->GetNbOfRows());
    const size_t C = static_cast<size_t>(cols);
    const size_t n = C * static_cast<size_t>(rows);
    const int S = NbConvolution;

    // Ordinates of every pixel, scale after scale. Window sums are separable (a row pass, then a
    // column pass) and direct, so a window of zero moduli sums to exactly 0.
    std::vector<double> L(n * static_cast<size_t>(S));
    std::vector<double> rowSums(n);
    for (int s = 0; s < S; ++s) {
        const float* m = WaveletTransform[2 * static_cast<size_t>(s)].get();
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x) {
                double sum = 0.0;
                for (int t = std::max(0, x - s); t <= std::min(cols - 1, x + s); ++t)
                    sum += m[static_cast<size_t>(y) * C + t];
                rowSums[static_cast<size_t>(y) * C + x] = sum;
            }
        // The full window area is used even where the window is clipped, so pixels outside count
        // as 0. At a corner with s = 1, four moduli of 9 give 36 / 9 = 4.
        const double area = static_cast<double>(2 * s + 1) * static_cast<double>(2 * s + 1);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x) {
                double sum = 0.0;
                for (int t = std::max(0, y - s); t <= std::min(rows - 1, y + s); ++t)
                    sum += rowSums[static_cast<size_t>(t) * C + x];
                const double mean = sum / area;
                // The S values of one pixel lie side by side, as the slope call below needs them.
                // A zero mean has no logarithm and enters as 0.
                L[(static_cast<size_t>(y) * C + x) * S + s] = mean > 0.0 ? std::log(mean) : 0.0;
            }
    }
    std::vector<double> X(static_cast<size_t>(S));
    for (int s = 0; s < S; ++s)
        X[s] = std::log(static_cast<float>(std::sqrt(static_cast<double>(s + 1)) / std::sqrt(2.0)));
    IPG_FLOAT_BUFFER alpha(new float[n]);
    for (size_t k = 0; k < n; ++k) alpha[k] = static_cast<float>(Mth_Pente(X.data(), &L[k * S], S));
    AlphaPixel = std::move(alpha);
    return true;
}
