// The header record of a volume: where the voxel grid lies in patient space and which series it
// came from. A plain record copied by value.
// Texts are fixed-width byte fields: a shorter text is followed by zero bytes, a text that fills
// its field has no terminator, so every reader bounds a text by its width (Vol_HeaderText).
// Plane codes: 1 axial, 2 sagittal, 3 coronal, 0 for sources without one.
#pragma once

#include <Maths/mth_point.h>
#include <Maths/mth_vector.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// What a volume built from DICOM images keeps of them for its DICOM export and the images made from
// it: the study and frame of reference it lies in, the identity values whole, the slice thickness
// and the rescale pair of its stored values. Held in memory only: the volume file does not carry it.
struct VOL_DICOM_SOURCE {
    std::string studyInstanceUid;
    std::string frameOfReferenceUid;
    std::string patientName;
    std::string patientId;
    std::string studyDate;  // as the image header keeps them (YYYY.MM.DD, HH:MM:SS:FF), empty when absent
    std::string studyTime;
    double sliceThickness = 0.0;  // the source slices' own, 0 when unknown (the slice spacing then)
    bool rescale = false;         // the pair below was read
    double rescaleIntercept = 0.0;
    double rescaleSlope = 1.0;
    // An MR source's scanning details as its file holds them (multiple values joined with '\\'),
    // empty when absent: Scanning Sequence, Sequence Variant, Scan Options, MR Acquisition Type,
    // Repetition Time, Echo Time, Inversion Time, Echo Train Length, Trigger Time.
    std::vector<std::string> mrScanning;
    // The study values of the source's file (Study ID, Accession Number, Referring Physician's
    // Name, Study Description, and Study Date and Time as the file writes them), read with the rest
    // when studyValues: images under the source's study keep them.
    bool studyValues = false;
    std::string studyId, accessionNumber, referringPhysician, studyDescription, studyDateValue,
        studyTimeValue;
    // The series' Manufacturer whole, and what the source's file holds of its acquisition (empty
    // when absent): KVP, Patient Position, Body Part Examined, Position Reference Indicator,
    // Acquisition Number. Exports of the volume write them.
    std::string manufacturer, kvp, patientPosition, bodyPart, positionReference, acquisitionNumber;
};

struct VOL_HEADER {
    int32_t plan = 0;
    MTH_3D_DOUBLE voxelSize;  // mm along x (columns), y (rows), z (slices)
    // Patient-space directions of increasing x, y and z index, each with its cached norm (-1 while
    // not computed).
    MTH_3D_VECT_DOUBLE axes[3];
    MTH_3D_DOUBLE upperLeft;   // patient position (mm) of voxel (0, 0, 0), origin of volume coordinates
    MTH_3D_DOUBLE lowerRight;  // patient position (mm) of the opposite corner
    bool fuzzy = false;        // voxels are memberships x 10000
    int16_t seriesNumber = 0;
    char acquisitionDate[12] = {};
    char acquisitionTime[16] = {};
    char modalityText[4] = {};
    char manufacturer[16] = {};
    char institution[32] = {};
    char patientName[24] = {};
    char patientId[16] = {};
    char patientBirthDate[12] = {};
    char patientSex[4] = {};
    VOL_DICOM_SOURCE dicom;
};

// The text of a fixed field: its bytes up to the first zero byte, at most N.
template <size_t N>
std::string Vol_HeaderText(const char (&field)[N]) {
    return std::string(field, ::strnlen(field, N));
}

// Copies a text into a fixed field: at most N bytes, the rest of the field zero-filled (so a text
// of N bytes or more fills the field without terminator).
template <size_t N>
void Vol_SetHeaderText(char (&field)[N], const char* text) {
    const size_t n = text != nullptr ? ::strnlen(text, N) : 0;
    if (n > 0) std::memcpy(field, text, n);
    std::memset(field + n, 0, N - n);
}
template <size_t N>
void Vol_SetHeaderText(char (&field)[N], const std::string& text) {
    const size_t n = text.size() < N ? text.size() : N;
    if (n > 0) std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, N - n);
}
