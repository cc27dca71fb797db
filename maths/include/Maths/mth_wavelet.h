// Wavelet denoising of magnitude MR images: the denoising object with its own copy of the image and
// its two tuning values, the undecimated (a-trous) separable wavelet transform of the quadratic
// spline wavelet and its inverse, the band statistics (classification mask, magnitudes,
// neighbourhood activities, histograms, polynomial fits), the likelihood and prior ratio tables with
// the adaptive shrinkage of one detail band, and the denoising of the whole image.
//
// Bands are R x C arrays of doubles, row-major (element (r, c) at r x C + c), in the order
// approximation (rows H, columns H), column detail (rows H, columns G), row detail (rows G, columns
// H), diagonal detail (rows G, columns G). Band matrices, masks and results are double MTH_MATRIX.
//
// Nothing throws. Operations that cannot run on their arguments return false (or an empty result)
// and write nothing: in particular a level whose filter taps, spaced 2^L apart, would reach beyond
// the mirrored extension of the signal (2 x 2^L > n for the decomposition filters, 3 x 2^L > n for
// the reconstruction filters).
#pragma once

#include <Maths/mth_matrix.h>

#include <vector>

class MTH_WAVELET_DENOISING {
  public:
    // Decomposition lowpass and highpass, reconstruction lowpass and highpass (index 0 first). The
    // zero taps fix, with the centring of the filtering step, where each filter sits.
    static constexpr int FilterLength = 5;
    static constexpr int ReconstructionLength = 7;
    static constexpr double H[FilterLength] = {0.125, 0.375, 0.375, 0.125, 0.0};
    static constexpr double G[FilterLength] = {0.0, 0.5, -0.5, 0.0, 0.0};
    static constexpr double Hr[ReconstructionLength] = {0.0, 0.0, 0.125, 0.375, 0.375, 0.125, 0.0};
    static constexpr double K[ReconstructionLength] = {0.0,    -0.03125, -0.21875, -0.6875,
                                                       0.6875, 0.21875,  0.03125};

    // ==== the object and the transforms ====

    // Keeps a copy of the image (same size, element type and values); NULL or a matrix without
    // storage leaves the object without an image. Threshold factor 2.0, window size 5.
    explicit MTH_WAVELET_DENOISING(const MTH_MATRIX* image);

    double GetThrFactor() const { return thrFactor; }
    void SetThrFactor(double k) { thrFactor = k; }
    int GetWindowSize() const { return windowSize; }
    void SetWindowSize(const int size) { windowSize = size; }
    // Whether the mask of RemoveNoiseAdaptative compares the product band x parent truncated to an
    // integer (the default, as the MR denoising does) or as it stands (the 2D image denoising).
    bool GetTruncatedProduct() const { return truncatedProduct; }
    void SetTruncatedProduct(const bool on) { truncatedProduct = on; }

    // One a-trous filtering step at level L (taps 2^L apart), the signal read through its mirrored
    // extension (end sample repeated: (a b c) reads (c b a a b c c b a)):
    //   result[i] = sum over t of taps[t] x signal(i + ((m - 1) / 2 - t) x 2^L).
    // False, result untouched, for NULL arrays, n < 1, m < 1, L < 0, or a level too large for n.
    static bool WaveletTransform1D(const double* signal, const double* taps, double* result, int level, int n,
                                   int filterLength);
    // One undecimated level of the rows x cols top-left block of the input: rows filtered with H and
    // G, then columns, into four rows x cols band arrays. False (nothing written) for a bad size or
    // a level too large.
    [[nodiscard]] static bool RedundantWaveletTransform(const MTH_MATRIX& input, double* approximation,
                                                        double* columnDetail, double* rowDetail,
                                                        double* diagonalDetail, int level, int rows,
                                                        int cols);
    // The matching inverse level into the result matrix, whose size gives R and C. The four band
    // arrays are working space: on return they hold the filtered bands. Exact (to rounding) at least
    // 3 x 2^L from the first row and column and 2 x 2^L from the last ones. False (nothing
    // written) for a result without storage or a level too large.
    [[nodiscard]] static bool RedundantInverseWaveletTransform(MTH_MATRIX& result, double* approximation,
                                                               double* columnDetail, double* rowDetail,
                                                               double* diagonalDetail, int level);
    // The approximation band of the object's own image at level L (one level, not the cascade).
    // False without an image, for a size beyond the image or a level too large.
    [[nodiscard]] bool ComputeApproximation(double* result, int level, int rows, int cols) const;

    // ==== band statistics ====

    // mask(r, c) = 1.0 when |product(r, c) truncated to an integer| >= threshold, else 0.0, for
    // r < rows, c < cols; with truncate false the product is compared as it stands. The mask must be a double
    // matrix of exactly cols columns and at least rows rows, and rows x cols within the product; otherwise
    // false and nothing written.
    [[nodiscard]] static bool InitMask(const MTH_MATRIX& product, MTH_MATRIX& mask, int rows, int cols,
                                       double threshold, bool truncate = true);
    // |band(r, c)| at every position the mask selects (element equal to 1.0), row-major. Empty when
    // the mask is smaller than the band.
    static std::vector<double> MagSectorRow(const MTH_MATRIX& mask, const MTH_MATRIX& band);
    // At every selected position at least h from every border (rows x cols block), row-major: the
    // root mean square of the (2h + 1)^2 window of the band with its centre replaced by the parent's
    // coefficient. Empty for h < 0 or a block beyond the band, the mask or the parent.
    static std::vector<double> NeighbEn_sector(const MTH_MATRIX& mask, const MTH_MATRIX& band,
                                               const MTH_MATRIX& parent, int h, int rows, int cols);
    // Counts of the values in the bins of the ascending centres, each value in the bin of its nearest
    // centre (halfway goes down), the end bins open; values at or below -1e9 and NaN are not counted.
    // A single centre counts the values above min(centre, smallest value) + 1e-13.
    static std::vector<int> Histogramme(const std::vector<double>& values, const std::vector<int>& centres);
    // Least-squares polynomial of the degree through (x[i], y[i]) by QR, highest power first (for a
    // line: slope, intercept). Empty when there are fewer points than coefficients, the sizes differ
    // or the triangular factor cannot be inverted.
    static std::vector<double> PolynomeFitting(const std::vector<int>& x, const std::vector<double>& y,
                                               int degree);

    // ==== likelihood and prior ratio tables, adaptive shrinkage ====

    // Tables of the ratio signal / noise indexed by an integer value 0 .. M (M = ceil of the band's
    // largest magnitude): histograms of the two classes the mask splits on 4-wide bins, the log
    // ratio of the densities fitted by one line or, around its first change of sign, two lines.
    // success is false, and the table empty, when fewer than 5 bins are usable in both classes, a
    // class is empty, no log ratio is >= 0, the band is not finite or M would exceed 10^7.
    // Magnitudes |band| of the two classes:
    static std::vector<double> ApproxLikelihoodRatio(const MTH_MATRIX& mask, const MTH_MATRIX& band,
                                                     bool& success);
    // Neighbourhood activities of the two classes (half-width (windowSize - 1) / 2), the bin of
    // centre 0 discarded:
    static std::vector<double> ApproxPriorRatio(const MTH_MATRIX& mask, const MTH_MATRIX& band,
                                                const MTH_MATRIX& parent, int windowSize, bool& success);
    // shrink[r x C + c] = q / (q + 1) with q = r x xi[|B| truncated] x eta[activity truncated], the
    // indices capped at the tables' last entries and the window cut off at the borders. False (shrink
    // untouched) for empty tables, a window below 1, or bands of different sizes.
    [[nodiscard]] static bool AdaptEnergy(const MTH_MATRIX& band, const MTH_MATRIX& parent,
                                          std::vector<double>& shrink, const std::vector<double>& xi,
                                          const std::vector<double>& eta, double priorRatio, int windowSize);
    // Denoises one detail band given its parent band (same orientation, one level coarser) and its
    // noise level sigma: the mask classifies band x parent against (k sigma)^2 (k = thrFactor), then
    // the band is zeroed (fewer than about 1 in 10^4 positions of signal), copied (every noise
    // magnitude below 1.0, or a table not estimated), or shrunk. result and mask are replaced by
    // double matrices of the band's size. False (nothing written) for bands without storage, not
    // double, or of different sizes.
    [[nodiscard]] bool RemoveNoiseAdaptative(const MTH_MATRIX& band, const MTH_MATRIX& parent, double sigma,
                                             MTH_MATRIX& result, MTH_MATRIX& mask) const;

    // ==== MR image denoising ====

    // Denoises the object's image (magnitude MR): squared and scaled to a largest value of 1000,
    // decomposed over three levels, the noise level estimated from the finest diagonal band, the
    // detail bands of levels 1 and 0 shrunk, the coarse approximation lowered by the noise level,
    // reconstructed, and the square root taken. Returns R x C ints, row-major, rounded to nearest.
    // Empty with a message ("Information") when there is no image ("La matrice d'entrée est
    // nulle!"), when it does not hold doubles, is smaller than 8 x 8, holds a value that is not
    // finite, or is zero everywhere.
    std::vector<int> ApplyDenoisingMRImage() const;

  private:
    MTH_MATRIX image;
    double thrFactor = 2.0;
    int windowSize = 5;
    bool truncatedProduct = true;
};
