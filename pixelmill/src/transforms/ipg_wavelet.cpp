// IPG_WAVELET: the class, its operation table and the multiscale gradient transform.
#include <Pixelmill/ipg_wavelet.h>

#include <cmath>
#include <new>

// Runs the wavelet operation chosen by Tools and holds the multiscale gradient transform. That
// transform turns the input into floats, smooths it a little more at each scale, takes differences
// along rows and columns, and stores their modulus and angle in WaveletTransform. Neighbours are
// looked up through mod, so the image is treated as periodic at its borders. The constructors
// attach the images and then load the default parameters, which a caller may change before Apply.
IPG_WAVELET::IPG_WAVELET(DCM_STRUCT* image) {
    SetImaIn(image);
    SetDefaultParameters();
}

IPG_WAVELET::IPG_WAVELET(DCM_STRUCT* image, DCM_STRUCT* roi) {
    SetImaIn(image);
    SetRoi(roi);
    SetDefaultParameters();
}

// Threshold -1 means no thresholding to ModulusAndAngle, but the B-spline transform replaces it
// with a computed value. WindowSize and ThrFactor are handed to the denoising.
void IPG_WAVELET::SetDefaultParameters() {
    Threshold = -1.0f;
    NbConvolution = 8;
    NbScale = 2;
    Scale = 0;
    NameWavelet = 0;
    EnsWf.clear();
    WindowSize = 5;
    ThrFactor = 2.0;
}

// The boolean results become 1 or 0, so an unknown Tools code cannot be told from a failed
// operation by the return value.
int IPG_WAVELET::Apply() {
    // Buffers are sized by the image and NbConvolution: memory that cannot be had fails the run.
    try {
        switch (Tools) {
            case 1800: return ComputeOfWaveletTransformByBSpline();
            case 1801: return ComputeOfHolderExponentByWaveletTransform();
            case 1802: return ComputeHolderExponentAllPixel();
            case 1803: return ComputeDiscreteWaveletTransformAllScale();
            case 1804: return ComputeDiscretWaveletFrame();
            case 1805: return ApplyDenoisingImageByWavelet();
            default: return 0;
        }
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

// Remainder with the sign of b, unlike the % operator: mod(-1, 5) is 4 and mod(5, 5) is 0, which
// gives the wrapped neighbour on either border. A zero b yields 0 instead of a division by zero.
int IPG_WAVELET::mod(int a, int b) {
    if (b == 0) return 0;
    const int r = a % b;
    return (r != 0 && ((r < 0) != (b < 0))) ? r + b : r;
}

// An empty vector tells the caller there is no input. Values beyond 2^24 in magnitude may be
// rounded by the float conversion.
std::vector<float> IPG_WAVELET::InputAsFloats() const {
    const int32_t* p = Ipg_Pixels(ImaIn);
    if (!p) return {};
    const size_t n = ImaIn->Data->GetSize();
    std::vector<float> f(n);
    for (size_t i = 0; i < n; ++i) f[i] = static_cast<float>(p[i]);
    return f;
}

// Direction 0 takes differences along a row, other values along a column. The buffer out is
// replaced before in is read, so in must not point into it.
int IPG_WAVELET::WaveletDerivation(IPG_FLOAT_BUFFER& out, const float* in, int cols, int rows, int type,
                                   int direction) {
    const size_t C = static_cast<size_t>(cols);
    const size_t n = C * static_cast<size_t>(rows);
    // Allocated and zeroed before the type check, so a bad type returns -1 with a buffer of zeros.
    out.reset(new float[n]());
    float* o = out.get();
    if (type < 0 || type > 3) {
        Ipg_Message("Mauvais choix de type de dérivation");
        return -1;
    }
    const bool alongRow = direction == 0;
    for (int y = 0; y < rows; ++y) {
        const size_t r = static_cast<size_t>(y) * C;
        const size_t rUp = static_cast<size_t>(mod(y - 1, rows)) * C;
        const size_t rDown = static_cast<size_t>(mod(y + 1, rows)) * C;
        for (int x = 0; x < cols; ++x) {
            const size_t xl = static_cast<size_t>(mod(x - 1, cols));
            const size_t xr = static_cast<size_t>(mod(x + 1, cols));
            const float p = in[r + x];
            const float next = alongRow ? in[r + xr] : in[rDown + x];
            const float prev = alongRow ? in[r + xl] : in[rUp + x];
            switch (type) {
                // Forward difference with the sign reversed: in a row 10, 20, 30 the first pixel
                // gives -10, and the last wraps to the first and gives 20.
                case 0: o[r + x] = p - next; break;
                case 2: o[r + x] = p - prev; break;
                // Spans two pixels and is not halved, so a ramp gives twice the size of the
                // one-sided differences.
                case 3: o[r + x] = next - prev; break;
                default:
                    // Sobel, gathered: the sums of the scattered contributions.
                    if (alongRow)
                        o[r + x] = 2.0f * (in[r + xr] - in[r + xl]) + (in[rUp + xr] - in[rUp + xl]) +
                                   (in[rDown + xr] - in[rDown + xl]);
                    else
                        o[r + x] = 2.0f * (in[rDown + x] - in[rUp + x]) + (in[rDown + xl] - in[rUp + xl]) +
                                   (in[rDown + xr] - in[rUp + xr]);
                    break;
            }
        }
    }
    return 0;
}

// Smooths with weights 1, 2, 1 over 4, first along rows, then along columns. The weights sum to 1,
// so the mean level is kept: 0, 16, 0 becomes 4, 8, 4.
int IPG_WAVELET::ConvoRapideMasqBin(IPG_FLOAT_BUFFER& out, const float* in, int cols, int rows) {
    const size_t C = static_cast<size_t>(cols);
    const size_t n = C * static_cast<size_t>(rows);
    // The column pass needs row results that are not yet overwritten, hence the intermediate
    // buffer.
    std::vector<float> t(n);
    for (int y = 0; y < rows; ++y) {
        const float* line = in + static_cast<size_t>(y) * C;
        float* tl = t.data() + static_cast<size_t>(y) * C;
        for (int x = 0; x < cols; ++x)
            tl[x] = (2.0f * line[x] + line[mod(x - 1, cols)] + line[mod(x + 1, cols)]) * 0.25f;
    }
    out.reset(new float[n]);
    float* o = out.get();
    for (int y = 0; y < rows; ++y) {
        const float* up = t.data() + static_cast<size_t>(mod(y - 1, rows)) * C;
        const float* mid = t.data() + static_cast<size_t>(y) * C;
        const float* down = t.data() + static_cast<size_t>(mod(y + 1, rows)) * C;
        float* ol = o + static_cast<size_t>(y) * C;
        for (int x = 0; x < cols; ++x) ol[x] = (2.0f * mid[x] + up[x] + down[x]) * 0.25f;
    }
    return 0;
}

int IPG_WAVELET::MatXConst(float* buffer, int cols, int rows, float factor) {
    const size_t n = static_cast<size_t>(cols) * static_cast<size_t>(rows);
    for (size_t i = 0; i < n; ++i) buffer[i] *= factor;
    return 0;
}

void IPG_WAVELET::ModulusAndAngle(const float* wx, const float* wy, size_t n, float threshold,
                                  bool applyThreshold, IPG_FLOAT_BUFFER& modulus, IPG_FLOAT_BUFFER& angle) {
    modulus.reset(new float[n]);
    angle.reset(new float[n]);
    const bool useThreshold = applyThreshold && threshold != -1.0f;
    for (size_t i = 0; i < n; ++i) {
        // wx is the first argument, so the angle is measured from the wy axis: wx = 1, wy = 0
        // gives pi / 2. The zero case is set apart because a negative zero in wy could give pi.
        float a = (wx[i] == 0.0f && wy[i] == 0.0f) ? 0.0f : std::atan2(wx[i], wy[i]);
        float m = std::sqrt(wx[i] * wx[i] + wy[i] * wy[i]);
        // A modulus equal to the threshold is kept; below it the angle is cleared too, so the pair
        // stays consistent.
        if (useThreshold && m < threshold) {
            m = 0.0f;
            a = 0.0f;
        }
        modulus[i] = m;
        angle[i] = a;
    }
}

void IPG_WAVELET::Gradients(const float* f, int cols, int rows, int s, IPG_FLOAT_BUFFER& wx,
                            IPG_FLOAT_BUFFER& wy) {
    WaveletDerivation(wx, f, cols, rows, 0, 0);
    WaveletDerivation(wy, f, cols, rows, 0, 1);
    if (s > 0) {
        // The gain is sqrt((s + 1) / 2): 1 at s = 1 and 2 at s = 7. Scale 0 is left unscaled.
        const float k = static_cast<float>(std::sqrt(static_cast<double>(s + 1)) / std::sqrt(2.0));
        MatXConst(wx.get(), cols, rows, k);
        MatXConst(wy.get(), cols, rows, k);
    }
}

// Grows slowly with the pixel count: 512 x 512 pixels and 8 scales give 5 * 3.53 / 1.89, about
// 9.35.
float IPG_WAVELET::ComputedThreshold(size_t n) const {
    const long double S = static_cast<long double>(NbConvolution);
    return static_cast<float>(5.0L * std::sqrt(std::log(static_cast<long double>(n))) /
                              (1.0L + 1.0L / (1.0L + 1.0L / S)));
}

// The old result is cleared first and the new one moved in at the end, so a failed run leaves
// WaveletTransform empty.
bool IPG_WAVELET::ComputeOfWaveletTransformByBSpline() {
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
    // Scale s uses slot 2s for the modulus and 2s + 1 for the angle. With 8 scales there are 18
    // slots, and the last two stay null.
    std::vector<IPG_FLOAT_BUFFER> slots(2 * static_cast<size_t>(NbConvolution) + 2);
    Threshold = ComputedThreshold(n);

    IPG_FLOAT_BUFFER smoothed;
    const float* current = f.data();
    for (int s = 0; s < NbConvolution; ++s) {
        if (s > 0) {
            IPG_FLOAT_BUFFER next;
            ConvoRapideMasqBin(next, current, cols, rows);
            // current still points into smoothed during the convolution, so the old buffer is
            // released only here, and current must then be set again.
            smoothed = std::move(next);
            current = smoothed.get();
        }
        IPG_FLOAT_BUFFER wx, wy;
        Gradients(current, cols, rows, s, wx, wy);
        ModulusAndAngle(wx.get(), wy.get(), n, Threshold, true, slots[2 * s], slots[2 * s + 1]);
    }
    WaveletTransform = std::move(slots);
    return true;
}
