// Mathematical morphology of grey-level and binary images: erosion and dilation by a flat
// structuring element, opening and closing, grey-level thinning by two turning 3x3 templates, the
// skeleton by repeated thinning, and a local contrast enhancement of 8-bit images.
//
// The structuring element is the set of kernel positions whose coefficient (GetFilterValue) is not
// 0, centred on the pixel computed. Binary images (0 and the marker) give binary erosion and
// dilation. A pixel read counts only when it is at most 2^24 or is the marker; 17000000 marks an
// output pixel without value (border type 3, an erosion without any usable neighbour). With a mask
// an element position counts only where the mask holds the marker (the centre is not consulted).
// Output and mask must have the input's size ("Les images n'ont pas les mêmes dimensions : ..."
// otherwise, nothing touched).
#pragma once

#include <Pixelmill/ipg_filter_virtual.h>

#include <memory>

class IPG_MORPHO_PROCESSING : public IPG_FILTER_VIRTUAL {
  public:
    // Input (and mask) set; code 1101 (erosion), catalogue kernel 200 (3x3 square), border type 0,
    // mode 301.
    explicit IPG_MORPHO_PROCESSING(DCM_STRUCT* image);
    IPG_MORPHO_PROCESSING(DCM_STRUCT* image, DCM_STRUCT* roi);
    // A fresh operation: nothing of the source is copied (no images, no kernels, code 0).
    IPG_MORPHO_PROCESSING(const IPG_MORPHO_PROCESSING& source);
    IPG_MORPHO_PROCESSING& operator=(const IPG_MORPHO_PROCESSING&) = delete;
    ~IPG_MORPHO_PROCESSING();

    // Kernel 200, code 1101, border type 0; the enhancement fields stay.
    void SetDefaultParameters();
    // 1100 dilate, 1101 erode, 1102 open, 1103 close with the predefined kernel; 1104 erode, 1105
    // dilate, 1106 open, 1107 close with the user kernel ("Le filtre utilisateur n'est pas défini"
    // and false without one); 1108 skeleton, 1109 thinning, 1110 enhancement; other codes false.
    [[nodiscard]] bool Apply();

    void SetTypeFunction(int type) { TypeFunction = type; }
    void SetWindowSize(int size) { WindowSize = size; }
    void SetParamFct1(int p) { ParamFct1 = p; }
    void SetParamFct2(int p) { ParamFct2 = p; }

    // Erosion (minimum) and dilation (maximum) of ImaIn into ImaOut over the element. Start value:
    // 17000000 for erosion, 2^24 for erosion with a mask, 0 for dilation. The border band (half the
    // kernel) keeps the value the border type gives. Then range, mode. False without output ("image
    // de sortie non allouée"), silently for an even or empty kernel.
    [[nodiscard]] bool Erode(IPG_FILTER* kernel);
    [[nodiscard]] bool Dilate(IPG_FILTER* kernel);
    // Erosion then dilation (opening), dilation then erosion (closing), the mode applied after each
    // step; the second step reads a full copy of the first result. ImaIn is the caller's input again
    // afterwards.
    [[nodiscard]] bool Open(IPG_FILTER* kernel);
    [[nodiscard]] bool Close(IPG_FILTER* kernel);
    // Repeated full thinnings from the input until a thinning changes at most 5 % of the pixels.
    [[nodiscard]] bool Skeleton();
    // One full thinning of ImaIn into ImaOut.
    [[nodiscard]] bool Thinning();
    // One full thinning (eight turns of the two templates) into a new image; null on failure.
    [[nodiscard]] std::unique_ptr<DCM_STRUCT> Thinning(DCM_STRUCT* image);
    // One thinning pass with one template (0 background, 1 foreground, 2 ignored) into a new image:
    // a pixel <= 2^24 (inside the mask when there is one) whose value lies above the background's
    // maximum and at most the foreground's minimum takes that maximum. Null on failure.
    [[nodiscard]] std::unique_ptr<DCM_STRUCT> ThinningFunction(DCM_STRUCT* image, IPG_FILTER* pattern);
    // Local contrast enhancement of ImaIn into ImaOut (values up to 255; range and mode untouched).
    [[nodiscard]] bool EnhancedImage();
    // Per pixel the mean of its diagonal neighbours inside the image, rounded down. A pixel without
    // diagonal neighbour (an image of one row or one column) keeps its own value. Null for a
    // negative size or when the array cannot be allocated.
    [[nodiscard]] static std::unique_ptr<int[]> MidGreyOfImage(const int* pixels, int rows, int cols);
    // The enhancement's transfer function: 0: 1 - exp(-p1 x), 1: ln(p1 x + 1), 2: tanh(p1 x),
    // 3: x^(p2 / p1), any other type 0.
    static double ApplyFunction(double x, int type, int p1, int p2);

  private:
    [[nodiscard]] bool ErodeOrDilate(IPG_FILTER* kernel, bool erode);
    [[nodiscard]] bool OpenOrClose(IPG_FILTER* kernel, bool open);

    int TypeFunction = 0;
    int WindowSize = 0;
    int ParamFct1 = 0;
    int ParamFct2 = 0;
};
