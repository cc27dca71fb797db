// IPG_WAVELET: the redundant dyadic transform and the adaptive denoising, both MTH_WAVELET_DENOISING's.
#include <Maths/mth_wavelet.h>
#include <Pixelmill/ipg_wavelet.h>

#include <algorithm>

namespace {

// The image's stored pixels as a double matrix (no storage without pixels).
MTH_MATRIX DoublePixels(const DCM_STRUCT* image) {
    // The matrix takes rows first, then columns, and the pixels are copied in their stored order.
    // Each int32_t fits a double exactly.
    const int32_t* p = Ipg_Pixels(image);
    if (!p) return MTH_MATRIX();
    MTH_MATRIX m(static_cast<int>(image->Data->GetNbOfRows()), static_cast<int>(image->Data->GetNbOfCols()),
                 MTH_TYPE_DOUBLE);
    // A failed allocation is returned as it is; callers test IsAllocated, which covers this case
    // and the missing image alike.
    if (!m.IsAllocated()) return m;
    std::copy(p, p + image->Data->GetSize(), m.GetEDataAddress());
    return m;
}

}  // namespace

// Forwards its arguments unchanged and checks nothing itself.
bool IPG_WAVELET::WaveletTransform1D(const double* in, const double* filter, double* out, int scale,
                                     int length, int taps) {
    return MTH_WAVELET_DENOISING::WaveletTransform1D(in, filter, out, scale, length, taps);
}

// Wraps the raw input in a matrix, the form MTH_WAVELET_DENOISING takes. in must hold rows * cols
// doubles and is only read; the four output pointers are passed on without a null check here.
bool IPG_WAVELET::RedundantWaveletTransform(const double* in, double* approximation, double* firstDetail,
                                            double* secondDetail, double* thirdDetail, int scale, int rows,
                                            int cols) {
    if (!in || rows < 1 || cols < 1) return false;
    MTH_MATRIX m(rows, cols, MTH_TYPE_DOUBLE);
    if (!m.IsAllocated()) return false;
    // Both factors are widened before multiplying, so the element count does not overflow an int.
    std::copy(in, in + static_cast<size_t>(rows) * static_cast<size_t>(cols), m.GetEDataAddress());
    return MTH_WAVELET_DENOISING::RedundantWaveletTransform(m, approximation, firstDetail, secondDetail,
                                                            thirdDetail, scale, rows, cols);
}

// The size comes from ImaIn rather than from an argument, so an input image must be set and out
// needs room for as many doubles as it has pixels. out is written after the inverse succeeds, so a
// failure leaves it alone.
bool IPG_WAVELET::RedundantInverseWaveletTransform(double* out, double* approximation, double* firstDetail,
                                                   double* secondDetail, double* thirdDetail,
                                                   int scale) const {
    if (!out || !Ipg_Pixels(ImaIn)) return false;
    MTH_MATRIX result(static_cast<int>(ImaIn->Data->GetNbOfRows()),
                      static_cast<int>(ImaIn->Data->GetNbOfCols()), MTH_TYPE_DOUBLE);
    if (!result.IsAllocated() || !MTH_WAVELET_DENOISING::RedundantInverseWaveletTransform(
                                     result, approximation, firstDetail, secondDetail, thirdDetail, scale))
        return false;
    std::copy(result.GetEDataAddress(), result.GetEDataAddress() + ImaIn->Data->GetSize(), out);
    return true;
}

// rows and cols are passed on next to the image matrix and are not compared with its size here.
bool IPG_WAVELET::ComputeApproximation(double* out, int scale, int rows, int cols) const {
    const MTH_MATRIX image = DoublePixels(ImaIn);
    if (!image.IsAllocated()) return false;
    return MTH_WAVELET_DENOISING(&image).ComputeApproximation(out, scale, rows, cols);
}

// Fixes the last argument at false, so callers of this wrapper have no say in it.
bool IPG_WAVELET::InitMask(const MTH_MATRIX& product, MTH_MATRIX& mask, int rows, int cols,
                           double threshold) {
    return MTH_WAVELET_DENOISING::InitMask(product, mask, rows, cols, threshold, false);
}

// Works on the two matrices given, so the helper object is built without an image. ThrFactor and
// WindowSize are copied on each call, so a changed setting takes effect at the next one.
bool IPG_WAVELET::RemoveNoiseAdaptative(const MTH_MATRIX& band, const MTH_MATRIX& parent, double sigma,
                                        MTH_MATRIX& out, MTH_MATRIX& mask) const {
    MTH_WAVELET_DENOISING denoising(nullptr);
    denoising.SetThrFactor(ThrFactor);
    denoising.SetWindowSize(WindowSize);
    denoising.SetTruncatedProduct(false);
    return denoising.RemoveNoiseAdaptative(band, parent, sigma, out, mask);
}

// Checks input, output and matching sizes in that order, each with its own message; later failures
// return false silently. ImaOut is not written until the whole result is ready.
bool IPG_WAVELET::ApplyDenoisingImageByWavelet() {
    if (!Ipg_Pixels(ImaIn)) {
        Ipg_Message(IPG_MSG_NO_INPUT_EN);
        return false;
    }
    if (!Ipg_Pixels(ImaOut)) {
        Ipg_Message(IPG_MSG_NO_OUTPUT_IMAGE);
        return false;
    }
    if (!Ipg_SameSize(ImaIn, ImaOut)) {
        Ipg_Message(IPG_MSG_BAD_OUTPUT_SIZE);
        return false;
    }
    const MTH_MATRIX image = DoublePixels(ImaIn);
    if (!image.IsAllocated()) return false;
    // Receives the address of image, which is declared earlier and therefore outlives it.
    MTH_WAVELET_DENOISING denoising(&image);
    // The settings have to be in place before ApplyDenoisingMRImage runs.
    denoising.SetThrFactor(ThrFactor);
    denoising.SetWindowSize(WindowSize);
    denoising.SetTruncatedProduct(false);
    const std::vector<int> result = denoising.ApplyDenoisingMRImage();
    // The copy below writes result.size() values, so a length other than the output's pixel count,
    // an empty result included, is refused here.
    if (result.size() != ImaOut->Data->GetSize()) return false;
    // Stored as computed: the output's cached range is left as it was.
    std::copy(result.begin(), result.end(), ImaOut->Data->GetIDataAddress());
    return true;
}
