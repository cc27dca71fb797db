#include <Pixelmill/ipg_filter_processing.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// The quotient of the convolution as a stored integer: truncated toward zero, saturated to the
// 32-bit range (a huge real kernel must not make the conversion undefined).
int32_t StoreTruncated(float q) {
    if (!(q == q)) return 0;
    if (q >= 2147483520.0f) return 2147483647;  // the largest float below 2^31
    if (q <= -2147483648.0f) return -2147483647 - 1;
    return static_cast<int32_t>(q);
}

// The convolution of one image (see ApplyFilter). in and out have cols x rows pixels; mask may be
// null. Only pixels at least hx / hy from the edges are written.
void Convolve(const int32_t* in, const int32_t* mask, int32_t* out, size_t cols, size_t rows, const double* k,
              bool integerKernel, size_t w, size_t h, float factor) {
    const size_t hx = w / 2;
    const size_t hy = h / 2;
    if (cols < w || rows < h) return;
    const size_t n = cols * rows;
    int32_t lo = in[0];
    int32_t hi = in[0];
    for (size_t i = 0; i < n; ++i) {
        lo = in[i] < lo ? in[i] : lo;
        hi = in[i] > hi ? in[i] : hi;
    }
    const bool marked = hi > IPG_MAX_VALUE;
    const int64_t maxAbs = std::max(std::llabs(lo), std::llabs(hi));
    const auto admitted = [&](size_t i) { return mask == nullptr || mask[i] == DCM_BINARY_VALUE; };

    if (marked) {
        // Marked pixels present: the window is checked pixel by pixel, as the definition reads.
        for (size_t y = hy; y + hy < rows; ++y)
            for (size_t x = hx; x + hx < cols; ++x) {
                const size_t i = y * cols + x;
                const int32_t v = in[i];
                if (v > IPG_MAX_VALUE || !admitted(i)) {
                    out[i] = v;
                    continue;
                }
                float sum = 0.0f;
                float f = factor;
                const double* kk = k;
                for (size_t dy = 0; dy < h; ++dy) {
                    const int32_t* row = in + (y + dy - hy) * cols + (x - hx);
                    for (size_t dx = 0; dx < w; ++dx, ++kk) {
                        const int32_t nb = row[dx];
                        if (nb <= IPG_MAX_VALUE) {
                            sum = static_cast<float>(sum + nb * *kk);
                        } else {
                            f = static_cast<float>(f - *kk);
                        }
                    }
                }
                f = std::fabs(f);
                if (f < 0.001f) f = 1.0f;
                out[i] = StoreTruncated(sum / f);
            }
        return;
    }

    // No marked pixel: every window counts whole, so the divisor is the same everywhere and each row
    // is accumulated coefficient by coefficient across the row (the same additions, in the same
    // order, as pixel by pixel). With integer coefficients small enough that every partial sum is an
    // integer below 2^24, single precision is exact and integer sums give the same values.
    float f = std::fabs(factor);
    if (f < 0.001f) f = 1.0f;
    double sumAbs = 0.0;
    for (size_t j = 0; j < w * h; ++j) sumAbs += std::fabs(k[j]);
    const bool exactInIntegers = integerKernel && static_cast<double>(maxAbs) * sumAbs < 16777216.0;
    const size_t width = cols - 2 * hx;
    std::vector<float> accF(exactInIntegers ? 0 : width);
    std::vector<int32_t> accI(exactInIntegers ? width : 0);
    for (size_t y = hy; y + hy < rows; ++y) {
        std::fill(accF.begin(), accF.end(), 0.0f);
        std::fill(accI.begin(), accI.end(), 0);
        for (size_t dy = 0; dy < h; ++dy)
            for (size_t dx = 0; dx < w; ++dx) {
                const double kv = k[dy * w + dx];
                if (kv == 0.0) continue;  // adds an exact zero
                const int32_t* src = in + (y + dy - hy) * cols + dx;
                if (exactInIntegers) {
                    const int32_t ki = static_cast<int32_t>(kv);
                    int32_t* a = accI.data();
                    if (ki == 1) {
                        for (size_t x = 0; x < width; ++x) a[x] += src[x];
                    } else if (ki == -1) {
                        for (size_t x = 0; x < width; ++x) a[x] -= src[x];
                    } else {
                        for (size_t x = 0; x < width; ++x) a[x] += src[x] * ki;
                    }
                } else {
                    float* a = accF.data();
                    for (size_t x = 0; x < width; ++x) a[x] = static_cast<float>(a[x] + src[x] * kv);
                }
            }
        int32_t* o = out + y * cols + hx;
        const size_t base = y * cols + hx;
        if (exactInIntegers && mask == nullptr) {
            // |sum| < 2^24 and an integer divisor is at least 1: the quotient always fits.
            for (size_t x = 0; x < width; ++x) o[x] = static_cast<int32_t>(static_cast<float>(accI[x]) / f);
            continue;
        }
        for (size_t x = 0; x < width; ++x) {
            if (!admitted(base + x)) {
                o[x] = in[base + x];
                continue;
            }
            const float sum = exactInIntegers ? static_cast<float>(accI[x]) : accF[x];
            o[x] = StoreTruncated(sum / f);
        }
    }
}

}  // namespace

IPG_FILTER_PROCESSING::IPG_FILTER_PROCESSING(DCM_STRUCT* image) {
    ImaIn = image;
    SetDefaultParameters();
}

IPG_FILTER_PROCESSING::IPG_FILTER_PROCESSING(DCM_STRUCT* image, DCM_STRUCT* roi) {
    ImaIn = image;
    Roi = roi;
    SetDefaultParameters();
}

IPG_FILTER_PROCESSING::IPG_FILTER_PROCESSING(const IPG_FILTER_PROCESSING& source)
    : IPG_FILTER_VIRTUAL(),
      GradientFlagDirection(source.GradientFlagDirection),
      LaplacianGaussianSize(source.LaplacianGaussianSize),
      LaplacianGaussianSigma(source.LaplacianGaussianSigma),
      LaplacianGaussianSigmaType(source.LaplacianGaussianSigmaType) {}

IPG_FILTER_PROCESSING::~IPG_FILTER_PROCESSING() = default;

void IPG_FILTER_PROCESSING::SetDefaultParameters() {
    Tools = 500;
    SetDefinedFilter(0);
    ImageBorderType = 0;
    GradientFlagDirection = false;
    GradientDirectionMatrix.reset();
    XGradient.reset();
    YGradient.reset();
}

bool IPG_FILTER_PROCESSING::Apply() {
    if (Ipg_Pixels(ImaOut) == nullptr) return false;
    if (!Ipg_SameSize(ImaIn, ImaOut) || (Roi != nullptr && !Ipg_SameSize(ImaIn, Roi))) {
        Ipg_Message(IPG_MSG_SIZES_DIFFER);
        return false;
    }
    ImaOut->Data->Init(0.0);
    try {
        return RunTool();
    } catch (const std::bad_alloc&) {
        return false;  // a work array that could not be allocated
    }
}

bool IPG_FILTER_PROCESSING::RunTool() {
    switch (Tools) {
        case 500: return ApplyFilter(DefineFilter.get());
        case 501:
            if (!UserFilter) {
                Ipg_Message("Le filtre utilisateur n'est pas défini");
                return false;
            }
            return ApplyFilter(UserFilter.get());
        case 502: return DericheSmooth();
        case 503: return DericheDerivative();
        case 507: return LaplacianGaussian();
        case 504:
            // The images were checked above, the only refusal it has: this code answers true.
            static_cast<void>(AdaptativeDenoise());
            return true;
        case 505: return MedianFilter();
        case 506:
            // True whatever the mode adjustment gives, as for code 508.
            static_cast<void>(Nagao_5_x_5());
            return true;
        case 508:
            // True whatever the mode adjustment gives; only a missing value array fails.
            return Chi2() || Chi2InFloat != nullptr;
        case 509: return SBF();
        case 510: return N_B_Filter();
        case 511: return SRAD();
        case 512: return AWMF();
        case 513: return LeeFilter();
        case 514: return EdgeDetection();
        case 515: return MeanFilter();
        case 516: return FrostFilter();
        case 517: return KuanFilter();
        case 518: return SBF_DVW();
        case 519: return WSBF();
        case 520: return ADespeckling();
        case 521: return Filtre_Impuls();
        default: return false;
    }
}

bool IPG_FILTER_PROCESSING::ApplyFilter(IPG_FILTER* kernel) {
    if (kernel == nullptr || (kernel->GetDataFilter() == nullptr && kernel->GetDatadFilter() == nullptr))
        return false;
    const short w = kernel->GetSizeX();
    const short h = kernel->GetSizeY();
    if (w < 1 || h < 1 || w % 2 == 0 || h % 2 == 0) return false;
    if (!CheckImages()) return false;
    PrepareBorder(w, h);
    const float factor = kernel->GetFactor();
    const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
    std::vector<double> k(count);
    for (size_t i = 0; i < count; ++i)
        k[i] = kernel->GetDatadFilter() ? kernel->GetDatadFilter()[i] : kernel->GetDataFilter()[i];
    Convolve(Ipg_Pixels(ImaIn), Roi ? Ipg_Pixels(Roi) : nullptr, Ipg_Pixels(ImaOut),
             ImaIn->Data->GetNbOfCols(), ImaIn->Data->GetNbOfRows(), k.data(),
             kernel->GetDatadFilter() == nullptr, static_cast<size_t>(w), static_cast<size_t>(h), factor);
    return SetRangeAndApplyMode();
}

bool IPG_FILTER_PROCESSING::DericheSmooth() {
    const double alpha = 1.2;
    const double c = alpha * 0.25;
    double k[9];
    for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i)
            k[(j + 1) * 3 + (i + 1)] = 10.0 * c * c * (1.0 + alpha * std::abs(i)) *
                                       std::exp(-alpha * std::abs(i)) * (1.0 + alpha * std::abs(j)) *
                                       std::exp(-alpha * std::abs(j));
    IPG_FILTER kernel(k, 3, 3);
    // A refused convolution shows its reason; the smoothing answers true, as code 502 always has.
    static_cast<void>(ApplyFilter(&kernel));
    return true;
}

bool IPG_FILTER_PROCESSING::DericheDerivative() {
    if (!DericheSmooth() || Ipg_Pixels(ImaOut) == nullptr) {
        Ipg_Message("Erreur d'application du lissage");
        return false;
    }
    DCM_STRUCT* const input = ImaIn;
    DCM_STRUCT* const output = ImaOut;
    DCM_STRUCT work(*output, false);
    if (Ipg_Pixels(&work) == nullptr) return false;
    work.Data->Init(0.0);
    ImaIn = output;
    ImaOut = &work;

    const double alpha = 3.2;
    const double c = alpha * alpha * alpha;
    double kx[25];
    double ky[25];
    for (int j = -2; j <= 2; ++j)
        for (int i = -2; i <= 2; ++i) {
            const size_t at = static_cast<size_t>((j + 2) * 5 + (i + 2));
            kx[at] = -(c / 4.0) * 5.0 * i * (1.0 + alpha * std::abs(j)) * std::exp(-alpha * std::abs(i)) *
                     std::exp(-alpha * std::abs(j));
            ky[at] = -(c / 4.0) * 5.0 * j * (1.0 + alpha * std::abs(i)) * std::exp(-alpha * std::abs(j)) *
                     std::exp(-alpha * std::abs(i));
        }
    Mode = 304;
    IPG_FILTER filterX(kx, 5, 5);
    IPG_FILTER filterY(ky, 5, 5);
    // The gradient images are independent copies: they outlive the work image.
    const bool convolvedX = ApplyFilter(&filterX);
    XGradient = std::make_unique<DCM_STRUCT>(work, false);
    const bool convolvedY = convolvedX && ApplyFilter(&filterY);
    YGradient = std::make_unique<DCM_STRUCT>(work, false);
    ImaIn = input;
    ImaOut = output;
    // A refused convolution (it showed why) leaves no gradient to take the magnitude of.
    if (!convolvedY) return false;
    const int32_t* gx = Ipg_Pixels(XGradient.get());
    const int32_t* gy = Ipg_Pixels(YGradient.get());
    if (gx == nullptr || gy == nullptr) return false;

    int32_t* out = Ipg_Pixels(output);
    const size_t n = output->Data->GetSize();
    for (size_t i = 0; i < n; ++i) {
        // 64-bit sums: two 32-bit squares never wrap.
        const int64_t s = static_cast<int64_t>(gx[i]) * gx[i] + static_cast<int64_t>(gy[i]) * gy[i];
        const double root = std::trunc(std::sqrt(static_cast<double>(s)));
        out[i] = static_cast<int32_t>(std::min(root, 2147483647.0));
    }
    output->Data->SetMinMax();

    if (GradientFlagDirection) {
        GradientDirectionMatrix.reset(new double[n]);
        for (size_t i = 0; i < n; ++i)
            GradientDirectionMatrix[i] =
                gx[i] == 0 && gy[i] == 0 ? 0.0 : std::atan2(double(gy[i]), double(gx[i]));
    }
    return true;
}

bool IPG_FILTER_PROCESSING::LaplacianGaussian() {
    if (LaplacianGaussianSigma <= 0.0) {
        Ipg_Message("Erreur : sigma négatif ou nul");
        return false;
    }
    if (LaplacianGaussianSize <= 0) {
        Ipg_Message("Erreur : taile du filtre négative ou nulle");
        return false;
    }
    // A kernel has a centre only with an odd size; the convolution would refuse it and leave an empty
    // output behind a success.
    if (LaplacianGaussianSize % 2 == 0) {
        Ipg_Message("Erreur : taille du filtre paire");
        return false;
    }
    if (LaplacianGaussianSize > 32767) {
        Ipg_Message("Erreur : taille du filtre trop grande");
        return false;
    }
    const int n = LaplacianGaussianSize;
    const int half = n / 2;
    const double s2 = LaplacianGaussianSigma * LaplacianGaussianSigma;
    std::vector<double> k(static_cast<size_t>(n) * static_cast<size_t>(n));
    for (int r = -half; r <= half && r + half < n; ++r)
        for (int c = -half; c <= half && c + half < n; ++c) {
            const double t = -(double(c) * c + double(r) * r) / s2;
            k[static_cast<size_t>(r + half) * n + static_cast<size_t>(c + half)] =
                (t + 2.0) * (-1.0 / (2.0 * kPi * s2 * s2)) * std::exp(t / 2.0);
        }
    IPG_FILTER kernel(k.data(), static_cast<short>(n), static_cast<short>(n));
    // A refused convolution shows its reason; the binarisation below runs on what the output holds.
    static_cast<void>(ApplyFilter(&kernel));

    int32_t* out = Ipg_Pixels(ImaOut);
    if (out == nullptr) return true;
    const int32_t* mask = Roi && Ipg_SameSize(ImaOut, Roi) ? Ipg_Pixels(Roi) : nullptr;
    const int polarity = LaplacianGaussianSigmaType == 0 ? -1 : 1;
    const size_t size = ImaOut->Data->GetSize();
    for (size_t i = 0; i < size; ++i) {
        if (out[i] > IPG_MAX_VALUE || (Roi != nullptr && (mask == nullptr || mask[i] != DCM_BINARY_VALUE)))
            continue;
        out[i] = static_cast<int64_t>(polarity) * out[i] > 0 ? DCM_BINARY_VALUE : 0;
    }
    return true;
}

bool IPG_FILTER_PROCESSING::GaussianFilter(int size) {
    if (size < 1 || size > 32767) return false;
    const double sigma = size / 6.0;
    const int half = size / 2;
    std::vector<double> k(static_cast<size_t>(size) * static_cast<size_t>(size));
    double total = 0.0;
    for (int r = -half; r + half < size; ++r)
        for (int c = -half; c + half < size; ++c) {
            const double v = std::exp(-(double(c) * c + double(r) * r) / (2.0 * sigma * sigma));
            k[static_cast<size_t>(r + half) * size + static_cast<size_t>(c + half)] = v;
            total += v;
        }
    for (double& v : k) v /= total;
    IPG_FILTER kernel(k.data(), static_cast<short>(size), static_cast<short>(size));
    // An even size leaves the output as it is, as documented; other refusals show their reason.
    static_cast<void>(ApplyFilter(&kernel));
    return true;
}
