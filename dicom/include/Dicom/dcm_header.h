// The header record of an image: every header field the system keeps, with the field-present masks
// that say which fields hold a value. Plain data without pointers, copied whole by value.
// Layout: three masks, the modality-independent fields, then one modality part in which the CT,
// MR, NM, XA, US, PT, CR and RT blocks overlap. Every block opens with its mask `bitField`, so the
// record holds one modality mask whatever the block.
// A field counts as present only when its bit is set: producers set the bit with the value,
// consumers test it first (Dcm_FieldTest, DCM_STRUCT::IsBitFieldExists). Texts are zero-terminated
// UTF-8 in fixed fields; Dcm_CopyText fills them, cutting a long text at a character boundary.
// Dates are stored as YYYY.MM.DD, times as HH:MM:SS:FF (hundredths). Plane codes: 1 axial,
// 2 sagittal, 3 coronal, 0 none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

// Text field sizes that hold a whole value of the VR, in UTF-8 (up to four bytes a character) with
// the terminator: a CS value (16 characters of the default repertoire), several CS values, SH (16
// characters), LO (64 characters), PN (three groups of 64 characters with their two '=').
inline constexpr size_t kDcmCsField = 17;
inline constexpr size_t kDcmCsListField = 257;
inline constexpr size_t kDcmShField = 16 * 4 + 1;
inline constexpr size_t kDcmLoField = 64 * 4 + 1;
inline constexpr size_t kDcmPnField = 3 * 64 * 4 + 2 + 1;

// Bit of bitFieldImageRepresentation: the file gave no Pixel Spacing, and the pixel sizes are the
// loader's 1.0 (a pixel measures one pixel, not one millimetre).
inline constexpr uint32_t kDcmPixelSizeAssumed = 0x1000;

struct DCM_CT_HEADER {
    uint32_t bitField;
    int16_t plan;                       // 0x1
    char scanOptions[kDcmCsListField];  // 0x2
    double sliceThickness;              // 0x4, mm
    double kvp;                         // 0x8
    double gantryTilt;                  // 0x10, degrees
    double tableHeight;                 // 0x20
    double tableTraverse;               // 0x40
    int16_t exposureTime;               // 0x80
    int16_t tubeCurrent;                // 0x100, mA
    double imagePosition[3];            // 0x200, mm
    double rowDirection[3];             // 0x400
    double columnDirection[3];          // 0x800
    float rescaleIntercept;             // 0x1000
    float rescaleSlope;                 // 0x2000
};

struct DCM_MR_HEADER {
    uint32_t bitField;
    int16_t plan;                            // 0x1
    char scanningSequence[kDcmCsListField];  // 0x2
    char sequenceVariant[kDcmCsListField];   // 0x4
    char scanOptions[kDcmCsListField];       // 0x8
    char mrAcquisitionType[kDcmCsField];     // 0x10
    char sequenceName[kDcmShField];          // 0x20
    double sliceThickness;                   // 0x40, mm
    double repetitionTime;                   // 0x80, ms
    double echoTime;                         // 0x100, ms
    double inversionTime;                    // 0x200, ms
    int16_t numberOfAverages;                // 0x400
    double imagingFrequency;                 // 0x800, MHz
    int16_t echoNumber;                      // 0x1000
    double magneticFieldStrength;            // 0x2000, T
    double spacingBetweenSlices;             // 0x4000, mm
    double triggerTime;                      // 0x8000, ms
    double imagePosition[3];                 // 0x10000
    double rowDirection[3];                  // 0x20000
    double columnDirection[3];               // 0x40000
    char protocolName[kDcmLoField];          // 0x80000
    int16_t temporalPositionIdentifier;      // 0x100000
    int16_t numberOfTemporalPositions;       // 0x200000
    double temporalResolution;               // 0x400000, ms
    double flipAngle;                        // 0x4000000, degrees
    double diffusionBValue;                  // 0x1000000
    double rescaleIntercept;                 // 0x2000000 (one bit for the pair)
    double rescaleSlope;                     // 0x2000000
    char seriesInstanceUid[80];              // 0x800000
};

struct DCM_NM_HEADER {
    uint32_t bitField;
    double sliceThickness;       // 0x1
    double tableHeight;          // 0x2
    double imagePosition[3];     // 0x4
    double rowDirection[3];      // 0x8
    double columnDirection[3];   // 0x10
    int16_t plan;                // 0x20
    char studyInstanceUid[80];   // 0x40
    char seriesInstanceUid[80];  // 0x80
};

struct DCM_XA_HEADER {
    uint32_t bitField;
    double cineRate;                    // 0x1
    double sourceDetectorDistance;      // 0x2
    double positionerSecondaryAngle;    // 0x4
    double positionerPrimaryAngle;      // 0x8
    double scanArc;                     // 0x10
    double xFocusCenter;                // 0x20
    double yFocusCenter;                // 0x40
    double intensifierSize;             // 0x80
    int16_t calibration;                // 0x200: 1 for "YES"
    char calibrationText[kDcmCsField];  // 0x200
};

struct DCM_US_HEADER {
    uint32_t bitField;
    double imagePosition[3];     // 0x10000000
    double rowDirection[3];      // 0x1000000
    double columnDirection[3];   // 0x100000
    char studyInstanceUid[80];   // 0x1000
    char seriesInstanceUid[80];  // 0x100
    double sliceThickness;       // 0x10000
};

struct DCM_PT_HEADER {
    uint32_t bitField;
    double sliceThickness;                         // 0x1
    double imagePosition[3];                       // 0x2
    double rowDirection[3];                        // 0x4
    double columnDirection[3];                     // 0x8
    int16_t gantryTilt;                            // 0x10
    char fieldOfViewShape[kDcmCsField];            // 0x20
    double fieldOfViewDimension;                   // 0x40
    char collimatorType[kDcmCsField];              // 0x80
    double actualFrameDuration;                    // 0x100
    char patientPosition[kDcmCsField];             // 0x200
    char positionReferenceIndicator[kDcmLoField];  // 0x400
    char seriesType[kDcmCsListField];              // 0x800
    char units[kDcmCsField];                       // 0x1000
    char countsSource[kDcmCsField];                // 0x2000
    char reprojectionMethod[kDcmCsField];          // 0x4000
    char randomsCorrectionMethod[kDcmCsField];     // 0x8000
    char scatterCorrectionMethod[kDcmLoField];     // 0x10000
    int16_t plan;                                  // 0x20000
    uint16_t smallestPixelValue;                   // 0x40000
    uint16_t largestPixelValue;                    // 0x80000
    float rescaleIntercept;                        // 0x100000
    float rescaleSlope;                            // 0x200000
    char radiopharmaceutical[kDcmLoField];         // 0x800000
    char radionuclideStartTime[16];                // 0x1000000
    double radionuclideTotalDose;                  // 0x2000000, Bq
    char imageType[kDcmCsListField];               // 0x4000000
    int32_t radionuclideHalfLife;                  // 0x8000000, whole seconds
    double radionuclidePositronFraction;           // 0x10000000
    double doseCalibrationFactor;                  // 0x20000000
};

struct DCM_CR_HEADER {
    uint32_t bitField;
    double cineRate;                // 0x1
    double sourceDetectorDistance;  // 0x2
    double angularPosition;         // 0x4
    double radialPosition;          // 0x8
    double scanArc;                 // 0x10
    double xFocusCenter;            // 0x20
    double yFocusCenter;            // 0x40
    double focalSpot;               // 0x80
    double rescaleIntercept;        // 0x100
    double rescaleSlope;            // 0x200
};

struct DCM_RT_HEADER {
    uint32_t bitField;
    int32_t nbOfContourImages;             // 0x1
    int32_t nbOfRois;                      // 0x2
    char referencedModality[3];            // 0x4: "CT", "MR" or "PT"
    char referencedSeriesInstanceUid[75];  // no bit
};

struct DCM_HEADER {
    uint32_t bitField;                        // generic mask (bits noted below)
    uint32_t bitFieldDateTime;                // study / series dates and times, content time
    uint32_t bitFieldImageRepresentation;     // pixel description (and kDcmPixelSizeAssumed)
    char acquisitionDate[12];                 // 0x1
    char studyDate[12];                       // DateTime 0x20
    char seriesDate[12];                      // DateTime 0x40
    char acquisitionTime[16];                 // 0x2
    char studyTime[16];                       // DateTime 0x2
    char seriesTime[16];                      // DateTime 0x4
    char contentTime[16];                     // DateTime 0x1
    char modality[4];                         // 0x4
    char manufacturer[kDcmLoField];           // 0x8
    char institution[kDcmLoField];            // 0x10
    char manufacturerModelName[kDcmLoField];  // 0x20
    char protocolName[kDcmLoField];           // 0x80000000
    char patientName[kDcmPnField];            // 0x40: whole (three groups of 64 characters, UTF-8)
    char patientId[260];                      // 0x80: whole (64 characters, UTF-8)
    char patientBirthDate[12];                // 0x100
    char patientSex[6];                       // 0x200
    char sopInstanceUid[75];                  // 0x2000000
    char seriesInstanceUid[75];               // 0x4000000
    char studyInstanceUid[75];                // 0x10000000
    char seriesInstanceUidCopy[75];           // 0x4000000 (with seriesInstanceUid)
    char rowOrientation[4];                   // 0x400
    char columnOrientation[4];                // 0x800
    char seriesDescription[260];              // 0x20000000
    char studyDescription[260];               // 0x40000000
    char frameOfReferenceUid[65];             // no bit, empty when unknown: set by the makers of images
                                              // that lie in a known frame (volume exports)
    int16_t nbOfRows;                         // 0x1000
    int16_t nbOfCols;                         // 0x2000
    double rowPixelSize;                      // 0x4000: distance between rows, mm
    double colPixelSize;                      // 0x8000: distance between columns, mm
    int16_t bitsAllocated;                    // ImageRepresentation 0x10
    int16_t bitsStored;                       // ImageRepresentation 0x20
    int16_t highBit;                          // ImageRepresentation 0x40
    uint16_t paddingValue;                    // ImageRepresentation 0x400
    int16_t pixelRepresentation;              // no bit
    int32_t minimum;                          // ImageRepresentation 0x80080 (either bit marks it)
    int32_t maximum;                          // ImageRepresentation 0x100
    int16_t seriesNumber;                     // 0x10000
    int16_t acquisitionNumber;                // 0x20000
    int16_t imageNumber;                      // 0x40000
    int16_t overlayRows;                      // 0x80000
    int16_t overlayCols;                      // 0x100000
    char overlayType[2];                      // 0x200000
    int16_t overlayOrigin;                    // 0x400000
    int16_t overlayBitsAllocated;             // 0x800000
    int16_t overlayBitPosition;               // 0x1000000
    int16_t photometricInterpretation;        // ImageRepresentation 0x200 (Dcm_DecodPhotometricMode)
    bool multiFrame;                          // ImageRepresentation 0x1
    int16_t nbOfFrames;                       // ImageRepresentation 0x2
    int16_t samplesPerPixel;                  // ImageRepresentation 0x4
    int16_t planarConfiguration;              // ImageRepresentation 0x8
    double patientWeight;                     // 0x8000000, kg
    union {
        DCM_CT_HEADER ct;
        DCM_MR_HEADER mr;
        DCM_NM_HEADER nm;
        DCM_XA_HEADER xa;
        DCM_US_HEADER us;
        DCM_PT_HEADER pt;
        DCM_CR_HEADER cr;
        DCM_RT_HEADER rt;
    };
};

static_assert(std::is_trivially_copyable<DCM_HEADER>::value, "the header record is copied as bytes");
static_assert(std::is_standard_layout<DCM_HEADER>::value, "the modality masks share one place");
// The geometry of a block is read as nine consecutive doubles: position, row, column.
#define DCM_GEOMETRY_IS_CONTIGUOUS(block)                                                            \
    static_assert(                                                                                   \
        offsetof(block, rowDirection) == offsetof(block, imagePosition) + 3 * sizeof(double) &&      \
            offsetof(block, columnDirection) == offsetof(block, imagePosition) + 6 * sizeof(double), \
        #block " keeps its geometry together")
DCM_GEOMETRY_IS_CONTIGUOUS(DCM_CT_HEADER);
DCM_GEOMETRY_IS_CONTIGUOUS(DCM_MR_HEADER);
DCM_GEOMETRY_IS_CONTIGUOUS(DCM_NM_HEADER);
DCM_GEOMETRY_IS_CONTIGUOUS(DCM_US_HEADER);
DCM_GEOMETRY_IS_CONTIGUOUS(DCM_PT_HEADER);
#undef DCM_GEOMETRY_IS_CONTIGUOUS

// Mask operations, on a record's mask or on a copy's.
inline void Dcm_FieldInit(uint32_t* mask, uint32_t bits) {
    *mask |= bits;
}
inline void Dcm_FieldUnInit(uint32_t* mask, uint32_t bits) {
    *mask &= ~bits;
}
inline uint32_t Dcm_FieldTest(uint32_t mask, uint32_t bits) {
    return mask & bits;
}

// Copies text into a fixed text field of `capacity` bytes (terminator included): at most
// capacity - 1 bytes, cut before a UTF-8 character that would not fit whole; the rest of the field
// is zero-filled. A null text empties the field.
void Dcm_CopyText(char* field, size_t capacity, const char* text);
template <size_t N>
void Dcm_CopyText(char (&field)[N], const char* text) {
    Dcm_CopyText(field, N, text);
}
template <size_t N>
void Dcm_CopyText(char (&field)[N], const std::string& text) {
    Dcm_CopyText(field, N, text.c_str());
}
