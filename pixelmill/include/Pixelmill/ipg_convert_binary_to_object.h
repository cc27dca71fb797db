// Binary image to contour objects: the N largest 8-connected regions of the marker pixels of a
// binary image are traced into closed contour objects appended to the drawn objects of the output
// image, each styled like the operation's own template object.
#pragma once

#include <Dicom/obj_object.h>
#include <Pixelmill/ipg_processing.h>

#include <memory>

class IPG_CONVERT_BINARY_TO_OBJECT : public IPG_TWO_INPUTS_ONE_OUTPUT {
  public:
    // ImaIn the binary image, InSecond the image meant to carry the contours (no operation reads
    // it), no output; a template of the image model's default style; the default parameters.
    IPG_CONVERT_BINARY_TO_OBJECT(DCM_STRUCT* binary, DCM_STRUCT* second);
    IPG_CONVERT_BINARY_TO_OBJECT();
    IPG_CONVERT_BINARY_TO_OBJECT(DCM_STRUCT* binary, DCM_STRUCT* second, DCM_STRUCT* mask);
    // The source's output only (no inputs), its four parameters and a copy of its template's style.
    IPG_CONVERT_BINARY_TO_OBJECT(const IPG_CONVERT_BINARY_TO_OBJECT& source);
    IPG_CONVERT_BINARY_TO_OBJECT& operator=(const IPG_CONVERT_BINARY_TO_OBJECT&) = delete;
    ~IPG_CONVERT_BINARY_TO_OBJECT();

    // SesCheck true, RtCheck false, 10 contours, step 5.
    void SetDefaultParameters();
    // Flags kept for the caller; no operation reads them.
    void SetSesCheck(const bool on) { SesCheck = on; }
    bool GetSesCheck() const { return SesCheck; }
    void SetRtCheck(const bool on) { RtCheck = on; }
    bool GetRtCheck() const { return RtCheck; }
    // How many of the largest regions are kept (at least 1 is used).
    void SetNumberOfContour(const short n) { NumberOfContour = n; }
    short GetNumberOfContour() const { return NumberOfContour; }
    // Every Step-th outline point becomes a control point; an outline of no more points than the
    // step gives no object.
    void SetStep(const short step) { Step = step; }
    short GetStep() const { return Step; }

    // Whatever the code: labels the marker regions of ImaIn (connected components, codes 800 and
    // 802 on a copy), keeps the max(1, N) largest and traces them with Step and no offset onto
    // ImaOut's object list (OBJ_OBJECTS_LIST::GetFromBinaryImageWithOffset). False, nothing
    // appended, without ImaOut (or its object list) or when the regions cannot be kept.
    [[nodiscard]] bool Apply();

  private:
    bool SesCheck = true;
    bool RtCheck = false;
    short NumberOfContour = 10;
    short Step = 5;
    std::unique_ptr<OBJ_OBJECT> Template;
};
