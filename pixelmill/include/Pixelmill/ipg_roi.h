// Region-of-interest masks: a rectangle given by two inclusive corners, a disc inside it, or the
// non-zero pixels of a mask image inside it. Inside the region the output receives the input's
// values or one fixed value, elsewhere another fixed value (the marker by default). With Resize
// the output is the rectangle alone, with its own header geometry.
#pragma once

#include <Maths/mth_point.h>
#include <Pixelmill/ipg_processing.h>

#include <memory>

class IPG_ROI : public IPG_ONE_INPUT_ONE_OUTPUT {
  public:
    explicit IPG_ROI(DCM_STRUCT* image);
    // Roi = mask (none allowed): the mask of type 3.
    IPG_ROI(DCM_STRUCT* image, DCM_STRUCT* mask);
    IPG_ROI(DCM_STRUCT* image, DCM_STRUCT* mask, DCM_STRUCT* output);
    // No images, Tools 0; values, type, Resize, radius, recorded sizes and the three points copied.
    IPG_ROI(const IPG_ROI& source);
    IPG_ROI& operator=(const IPG_ROI&) = delete;
    ~IPG_ROI();

    // OutValueColor marker, InValueColor -1, ROIType 0, Resize false, Tools 1000.
    void SetDefaultParameters();

    void SetOutValueColor(const int v) { OutValueColor = v; }
    int GetOutValueColor() const { return OutValueColor; }
    void SetInValueColor(const int v) { InValueColor = v; }
    int GetInValueColor() const { return InValueColor; }
    // The setters copy the caller's point (none is ignored); the getters return the owned point.
    void SetTLCorner(MTH_2D_INTEGER* p) {
        if (p) *TLCorner = *p;
    }
    MTH_2D_INTEGER* GetTLCorner() const { return TLCorner.get(); }
    void SetLRCorner(MTH_2D_INTEGER* p) {
        if (p) *LRCorner = *p;
    }
    MTH_2D_INTEGER* GetLRCorner() const { return LRCorner.get(); }
    void SetCentre(MTH_2D_INTEGER* p) {
        if (p) *Centre = *p;
    }
    MTH_2D_INTEGER* GetCentre() const { return Centre.get(); }
    void SetRadius(const short r) { Radius = r; }
    short GetRadius() const { return Radius; }
    // 0 rectangle, 1 not handled, 2 disc, 3 mask image.
    void SetROIType(const short t) { ROIType = t; }
    short GetROIType() const { return ROIType; }
    void SetResize(const bool on) { Resize = on; }
    bool GetResize() const { return Resize; }

    // Code 1000: MakeRoi and its result; any other code: "Aucun outil de traitement d'image
    // correspondant", false.
    [[nodiscard]] bool Apply();

    // Fills the output with OutValueColor, then visits the box (corners inclusive, as 16-bit
    // values) row by row: a position inside the region receives InValueColor when it is 0 or more,
    // else the input's stored value there (0 outside the input), written as a real value (times the
    // output's precision); box positions outside a disc or a mask receive OutValueColor. The target
    // is (x - x0, y - y0) with Resize, else (x, y); targets outside the output are dropped.
    // The output's header becomes the input's; with Resize its image position becomes that of input
    // pixel (x0, y0) (when the input has a geometry) and its size the box's. The range is
    // recomputed, the display maximum becomes maximum - minimum + 1 and the region offsets (x0, y0)
    // (0 for a negative corner).
    // False, nothing written: without output ("image de sortie non allouée") or input; type 1
    // ("Non géré actuellement : IPG_ROI, ipg_roi"); an unknown type ("Erreur : aucun type de ROI
    // correspondant"); type 3 without mask; a bottom-right corner before the top-left one.
    [[nodiscard]] bool MakeRoi();

  private:
    int OutValueColor = DCM_BINARY_VALUE;
    int InValueColor = -1;
    short ROIType = 0;
    bool Resize = false;
    std::unique_ptr<MTH_2D_INTEGER> TLCorner = std::make_unique<MTH_2D_INTEGER>(0, 0);
    std::unique_ptr<MTH_2D_INTEGER> LRCorner = std::make_unique<MTH_2D_INTEGER>(0, 0);
    std::unique_ptr<MTH_2D_INTEGER> Centre = std::make_unique<MTH_2D_INTEGER>(0, 0);
    short Radius = 0;
    short InCols = 0;
    short InRows = 0;
    short OutCols = 0;
    short OutRows = 0;
};
