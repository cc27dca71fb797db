// The processing framework of Pixelmill: the five bases every 2D operation derives from, the output
// adjustment by the output mode, and the messages operations fail with.
//
// Conventions shared by every operation:
// - An operation object is built on the caller's images (it never owns one), told its operation
//   code with SetTools, run by Apply (non-zero on success) and read afterwards (GetResult, its own
//   getters, the output image the caller supplied). Apply may be run again after other settings.
// - Pixels are signed 32-bit stored integers; real value = stored value / precision. 2^24 is the
//   largest ordinary value; the binary marker DCM_BINARY_VALUE (2^24 + 1) is the object value of
//   binary images and masks. A mask (`Roi`) admits a position where it holds the marker, unless an
//   operation says otherwise.
// - Failures show a French text through Std_MessageDialog (information kind, caption
//   "Information") and give false; some fail silently, as each operation says.
// - The bases have no virtual operation: each derived class declares its own SetDefaultParameters
//   and Apply, so an operation is always used through its own class.
#pragma once

#include <Dicom/dcm_struct.h>

#include <cstdint>

// The largest ordinary pixel value (2^24).
constexpr int32_t IPG_MAX_VALUE = 0x1000000;

// Output modes of ApplyModeToOutImage. Other values (302, 304, ...) keep the computed values.
constexpr short IPG_MODE_CLAMP = 300;
constexpr short IPG_MODE_RESCALE = 301;
constexpr short IPG_MODE_ABSOLUTE = 303;

// The failure texts of the operations, in one table (ipg_processing.cpp).
extern const char* const IPG_MSG_NO_OUTPUT;          // "image de sortie non allouée"
extern const char* const IPG_MSG_NO_OUTPUT_ASCII;    // "image de sortie non allouee"
extern const char* const IPG_MSG_NO_OUTPUT_CAPITAL;  // "Image de sortie non allouée"
extern const char* const IPG_MSG_PHOTOMETRIC;        // "...Interpretation non générée actuellement!"
extern const char* const IPG_MSG_PHOTOMETRIC_TWO;    // "...Intepretation non générée actuellement!"
extern const char* const IPG_MSG_SIZES_DIFFER;       // "Les images n'ont pas les mêmes dimensions : ..."
extern const char* const IPG_MSG_NO_INPUT;           // "Pas d'image d'entrée!"
extern const char* const IPG_MSG_NO_INPUT_EN;        // "Pas d'image en entrée!"
extern const char* const IPG_MSG_NO_OUTPUT_IMAGE;    // "Pas d'image de sortie!"
extern const char* const IPG_MSG_BAD_OUTPUT_SIZE;    // "Taille de l'image de sortie invalide"
extern const char* const IPG_MSG_UNKNOWN_TOOL;       // "Aucun outil de traitement d'image correspondant"
extern const char* const IPG_MSG_RESOLUTION;  // "la résolution doit être strictement supérieure à 0!"
extern const char* const IPG_MSG_ROI_NOT_HANDLED;   // "Non géré actuellement : IPG_ROI, ipg_roi"
extern const char* const IPG_MSG_ROI_UNKNOWN_TYPE;  // "Erreur : aucun type de ROI correspondant"
extern const char* const IPG_MSG_DIVISION_BY_ZERO;  // "Division par Zéro"

// Shows the text as an information message captioned "Information".
void Ipg_Message(const char* text);

// The pixel array of the image, or null when the image, its matrix or its array is missing.
int32_t* Ipg_Pixels(const DCM_STRUCT* image);
// Both images hold pixels and have the same number of columns and rows.
bool Ipg_SameSize(const DCM_STRUCT* a, const DCM_STRUCT* b);
// The mask admits (x, y): it holds the marker there (false outside the mask's matrix).
inline bool Ipg_InMask(const DCM_STRUCT* mask, unsigned int x, unsigned int y) {
    return mask->Data && mask->Data->GetValue(x, y) == DCM_BINARY_VALUE;
}
// x rounded half away from zero and saturated to the 32-bit range; false (out untouched) for a
// value that is not a number or lies beyond the 32-bit range.
[[nodiscard]] bool Ipg_RoundToStored(double x, int32_t& out);

// Adjusts the output image by the mode (see ApplyModeToOutImage); photometricText is the message
// shown for a colour output. `range`, when given, holds every output value already (the operation
// gathered it while writing): it stands for the scan of the whole output.
[[nodiscard]] bool Ipg_ApplyMode(DCM_STRUCT* out, short mode, const char* photometricText,
                                 const DCM_RANGE_SCAN* range = nullptr);

class IPG_ONE_INPUT_NO_OUTPUT {
  public:
    // Tools 0, no images, Result 0.0, Mode 301.
    IPG_ONE_INPUT_NO_OUTPUT() { SetMode(IPG_MODE_RESCALE); }
    // All five fields of the designated object, Mode included.
    IPG_ONE_INPUT_NO_OUTPUT(const IPG_ONE_INPUT_NO_OUTPUT*& source)
        : Tools(source->Tools),
          ImaIn(source->ImaIn),
          Roi(source->Roi),
          Result(source->Result),
          Mode(source->Mode) {}

    // The operation code, as a floating-point value.
    double GetTools() const { return Tools; }
    void SetTools(const int tools) { Tools = tools; }
    short GetMode() const { return Mode; }
    void SetMode(const short mode) { Mode = mode; }
    double GetResult() const { return Result; }
    void SetResult(const double result) { Result = result; }
    DCM_STRUCT* GetImaIn() const { return ImaIn; }
    void SetImaIn(DCM_STRUCT* image) { ImaIn = image; }
    DCM_STRUCT* GetRoi() const { return Roi; }
    void SetRoi(DCM_STRUCT* mask) { Roi = mask; }

  protected:
    int Tools = 0;
    DCM_STRUCT* ImaIn = nullptr;
    DCM_STRUCT* Roi = nullptr;
    double Result = 0.0;
    short Mode = IPG_MODE_RESCALE;
};

class IPG_ONE_INPUT_ONE_OUTPUT : public IPG_ONE_INPUT_NO_OUTPUT {
  public:
    IPG_ONE_INPUT_ONE_OUTPUT() = default;
    // A fresh base (Tools 0, no input, Mode 301) with the designated object's output only.
    IPG_ONE_INPUT_ONE_OUTPUT(const IPG_ONE_INPUT_ONE_OUTPUT*& source) : ImaOut(source->ImaOut) {}
    // Forgets the images; frees nothing.
    ~IPG_ONE_INPUT_ONE_OUTPUT();

    DCM_STRUCT* GetImaOut() const { return ImaOut; }
    void SetImaOut(DCM_STRUCT* image) { ImaOut = image; }

    // Adjusts ImaOut by Mode, in place:
    // - 300: values above 2^24 other than the marker become 2^24, values <= 0 become 0; records the
    //   range of the results (marker included), starting from 2^24 and -2^24;
    // - 301: the recorded range [min, max] (max = min + 1 when equal) is stretched onto
    //   0..2^bits stored (2^bits truncated: 12 bits give 4096), rounding half away from zero;
    //   values above 2^24 stay; a value outside the recorded range follows the same formula;
    //   records 0 and 2^bits;
    // - 303: absolute values, recorded as for 300;
    // - any other mode: values kept, range recomputed.
    // False with "image de sortie non allouée" without output (or pixels), with the photometric
    // message for an output neither MONOCHROME1 nor MONOCHROME2 (pixels untouched), and without a
    // message when the mode 301 table (one entry per value of the range, used when the range is
    // narrower than the image) cannot be allocated. A result beyond the 32-bit range is saturated.
    [[nodiscard]] bool ApplyModeToOutImage();
    // Recomputes the output's range (SetMin, SetMax), then ApplyModeToOutImage. The range scans are
    // skipped where the mode records the range itself from the adjusted pixels (every mode but 301,
    // on a monochrome output), which leaves the same pixels and range.
    // `range`, when given, is the output's range gathered while it was written (every value).
    [[nodiscard]] bool SetRangeAndApplyMode(const DCM_RANGE_SCAN* range = nullptr);

  protected:
    DCM_STRUCT* ImaOut = nullptr;
};

class IPG_ONE_INPUT_TWO_OUTPUT : public IPG_ONE_INPUT_ONE_OUTPUT {
  public:
    IPG_ONE_INPUT_TWO_OUTPUT() = default;
    // A fresh base with the source's second output only (not its first).
    IPG_ONE_INPUT_TWO_OUTPUT(const IPG_ONE_INPUT_TWO_OUTPUT& source)
        : IPG_ONE_INPUT_ONE_OUTPUT(), ImaOutTwo(source.ImaOutTwo) {}
    ~IPG_ONE_INPUT_TWO_OUTPUT();

    DCM_STRUCT* GetImaOutTwo() const { return ImaOutTwo; }
    void SetImaOutTwo(DCM_STRUCT* image) { ImaOutTwo = image; }

  protected:
    DCM_STRUCT* ImaOutTwo = nullptr;
};

class IPG_TWO_INPUTS_NO_OUTPUT : public IPG_ONE_INPUT_NO_OUTPUT {
  public:
    IPG_TWO_INPUTS_NO_OUTPUT() = default;
    // A fresh base with the source's second input only.
    IPG_TWO_INPUTS_NO_OUTPUT(const IPG_TWO_INPUTS_NO_OUTPUT& source)
        : IPG_ONE_INPUT_NO_OUTPUT(), InSecond(source.InSecond) {}
    ~IPG_TWO_INPUTS_NO_OUTPUT();

    DCM_STRUCT* GetInSecond() const { return InSecond; }
    void SetInSecond(DCM_STRUCT* image) { InSecond = image; }

  protected:
    DCM_STRUCT* InSecond = nullptr;
};

class IPG_TWO_INPUTS_ONE_OUTPUT : public IPG_TWO_INPUTS_NO_OUTPUT {
  public:
    IPG_TWO_INPUTS_ONE_OUTPUT() = default;
    // A fresh two-input base (so the second input is not copied) with the source's output.
    IPG_TWO_INPUTS_ONE_OUTPUT(const IPG_TWO_INPUTS_ONE_OUTPUT& source)
        : IPG_TWO_INPUTS_NO_OUTPUT(), ImaOut(source.ImaOut) {}
    ~IPG_TWO_INPUTS_ONE_OUTPUT();

    DCM_STRUCT* GetImaOut() const { return ImaOut; }
    void SetImaOut(DCM_STRUCT* image) { ImaOut = image; }

    // As IPG_ONE_INPUT_ONE_OUTPUT::ApplyModeToOutImage on this ImaOut; the colour-output message
    // reads "Photometric Intepretation non générée actuellement!".
    [[nodiscard]] bool ApplyModeToOutImage();

  protected:
    DCM_STRUCT* ImaOut = nullptr;
};
