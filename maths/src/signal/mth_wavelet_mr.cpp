// MTH_WAVELET_DENOISING: denoising of a magnitude MR image in the wavelet domain of its square.
#include <Maths/mth_statistics.h>
#include <Maths/mth_wavelet.h>
#include <StdForms/std_dialogs.h>

#include <climits>
#include <cmath>
#include <new>

namespace {

// 1 / 0.6745: the median absolute value of Gaussian noise over its standard deviation.
constexpr double kMadToSigma = 1.4825796886582654;
// The level-2 decomposition spaces its taps 4 apart and reaches 2 x 4 samples.
constexpr int kMinSide = 8;
// Largest value of the squared image once normalised.
constexpr double kNormalisedMax = 1000.0;

// Noise level of each detail band as a multiple of sigma: level 0 column/row detail and diagonal,
// then level 1.
constexpr double kLevel0Detail = 0.79;
constexpr double kLevel0Diagonal = 1.0;
constexpr double kLevel1Detail = 0.25;
constexpr double kLevel1Diagonal = 0.22;

void Refuse(const char* text) {
    Std_MessageDialog(text, mtInformation, "Information");
}

// The four bands of one level, as double matrices.
struct Level {
    MTH_MATRIX A, B, Cr, D;
    Level(int rows, int cols)
        : A(rows, cols, MTH_TYPE_DOUBLE),
          B(rows, cols, MTH_TYPE_DOUBLE),
          Cr(rows, cols, MTH_TYPE_DOUBLE),
          D(rows, cols, MTH_TYPE_DOUBLE) {}
    bool Allocated() const {
        return A.IsAllocated() && B.IsAllocated() && Cr.IsAllocated() && D.IsAllocated();
    }
    bool Decompose(const MTH_MATRIX& input, int level) {
        return MTH_WAVELET_DENOISING::RedundantWaveletTransform(
            input, A.GetEDataAddress(), B.GetEDataAddress(), Cr.GetEDataAddress(), D.GetEDataAddress(), level,
            input.GetNbRows(), input.GetNbCols());
    }
};

}  // namespace

std::vector<int> MTH_WAVELET_DENOISING::ApplyDenoisingMRImage() const {
    if (!image.IsAllocated()) {
        Refuse("La matrice d'entrée est nulle!");
        return {};
    }
    // The squares are read from the double elements: a float image would be read as garbage.
    if (image.GetType() != MTH_TYPE_DOUBLE) {
        Refuse("La matrice d'entrée doit être de type double!");
        return {};
    }
    const int R = image.GetNbRows();
    const int C = image.GetNbCols();
    if (R < kMinSide || C < kMinSide) {
        Refuse("La matrice d'entrée doit avoir au moins 8 lignes et 8 colonnes!");
        return {};
    }
    const size_t N = static_cast<size_t>(R) * static_cast<size_t>(C);
    const double* x = image.GetEDataAddress();

    MTH_MATRIX Q(R, C, MTH_TYPE_DOUBLE);
    if (!Q.IsAllocated()) return {};
    double* q = Q.GetEDataAddress();
    double qmax = 0.0;
    for (size_t i = 0; i < N; ++i) {
        if (!std::isfinite(x[i])) {
            Refuse("La matrice d'entrée contient des valeurs non finies!");
            return {};
        }
        q[i] = x[i] * x[i];
        if (q[i] > qmax) qmax = q[i];
    }
    const double f = kNormalisedMax / qmax;
    // Zero everywhere (or squares that underflow or overflow) cannot be normalised.
    if (!(qmax > 0.0) || !std::isfinite(qmax) || !std::isfinite(f)) {
        Refuse("La matrice d'entrée est entièrement nulle!");
        return {};
    }
    for (size_t i = 0; i < N; ++i) q[i] *= f;

    try {
        Level l0(R, C), l1(R, C), l2(R, C);
        if (!l0.Allocated() || !l1.Allocated() || !l2.Allocated()) return {};
        if (!l0.Decompose(Q, 0) || !l1.Decompose(l0.A, 1) || !l2.Decompose(l1.A, 2)) return {};

        MTH_MATRIX diagonal(l0.D);  // the median reorders its argument
        if (!diagonal.IsAllocated()) return {};
        const double sigma = Mth_Median(&diagonal) * kMadToSigma;

        Level d1(R, C), d0(R, C);
        MTH_MATRIX mask;
        // Level 1 with the level-2 bands as parents, then level 0 with the denoised level-1 bands.
        if (!RemoveNoiseAdaptative(l1.Cr, l2.Cr, sigma * kLevel1Detail, d1.Cr, mask) ||
            !RemoveNoiseAdaptative(l1.B, l2.B, sigma * kLevel1Detail, d1.B, mask) ||
            !RemoveNoiseAdaptative(l1.D, l2.D, sigma * kLevel1Diagonal, d1.D, mask) ||
            !RemoveNoiseAdaptative(l0.Cr, d1.Cr, sigma * kLevel0Detail, d0.Cr, mask) ||
            !RemoveNoiseAdaptative(l0.B, d1.B, sigma * kLevel0Detail, d0.B, mask) ||
            !RemoveNoiseAdaptative(l0.D, d1.D, sigma * kLevel0Diagonal, d0.D, mask))
            return {};

        // The square of Rician noise is biased upwards; the coarse approximation gives the bias back.
        double* a1 = l1.A.GetEDataAddress();
        for (size_t i = 0; i < N; ++i) a1[i] -= sigma;

        MTH_MATRIX E0(R, C, MTH_TYPE_DOUBLE);
        MTH_MATRIX E(R, C, MTH_TYPE_DOUBLE);
        if (!E0.IsAllocated() || !E.IsAllocated()) return {};
        if (!RedundantInverseWaveletTransform(E0, a1, d1.B.GetEDataAddress(), d1.Cr.GetEDataAddress(),
                                              d1.D.GetEDataAddress(), 1))
            return {};
        if (!RedundantInverseWaveletTransform(E, E0.GetEDataAddress(), d0.B.GetEDataAddress(),
                                              d0.Cr.GetEDataAddress(), d0.D.GetEDataAddress(), 0))
            return {};

        std::vector<int> out(N);
        const double* e = E.GetEDataAddress();
        for (size_t i = 0; i < N; ++i) {
            const double v = std::fabs(e[i] / f);
            const double s = std::pow(v, 0.5) + 0.5;
            // Values are bounded by the input's magnitude; the clamp only keeps the conversion defined.
            if (std::isnan(s))
                out[i] = 0;
            else
                out[i] = s < static_cast<double>(INT_MAX) ? static_cast<int>(s) : INT_MAX;
        }
        return out;
    } catch (const std::bad_alloc&) {
        return {};
    }
}
