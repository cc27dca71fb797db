// Modality codes and value helpers: the modality code of a modality text and back, the code of a
// photometric interpretation, in-place byte swapping, and the n-th value of a backslash-separated
// DICOM text. No state, no messages.
// Modality codes: CR 0, CT 1, MR 2, NM 3, US 4, XA 6, PT 7, RT 8, -1 for anything else (5 is never
// used). Photometric codes: the index in "MONOCHROME1", "MONOCHROME2", "PALETTE COLOR", "RGB",
// "HSV", "ARGB", "CMYK", "YBR_FULL", "YBR_FULL_422", "YBR_PARTIAL_422"; -1 when not recognised.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// Code from the first two characters (case-sensitive); "RT" covers RTSTRUCT, RTDOSE, RTPLAN.
// -1 for a null or shorter text.
short Dcm_GetModalityNumber(const char* modality);
// Code of the whole text ("CT", "MR", "CR", "XA", "NM", "PT", "US", "RT" or "RTS"), exact and
// untrimmed; false with code unchanged for any other text.
[[nodiscard]] bool Dcm_ModalityStringToNumber(const std::string& modality, int& code);
// Two-letter text of codes 0..4 and 6..8 (8 gives "RT"); false with modality unchanged otherwise.
[[nodiscard]] bool Dcm_ModalityNumberToString(int code, std::string& modality);

// Photometric code of the text (exact, case-sensitive); -1 for null or an unlisted text.
short Dcm_DecodPhotometricMode(const char* text);
// Display name of a photometric code ("PHOTOMETRIC_RGB"; "PHOTOMETRIC_NUMBER" for 10); "" otherwise.
const char* Dcm_PhotometricName(int code);

// Byte order reversed in place.
void Dcm_ConvertEndianShort(int16_t* value);
void Dcm_ConvertEndianLong(int32_t* value);

// The n-th value (from 1; n <= 1 takes the first) of a backslash-separated text, followed by the
// character that ended it (the backslash, or the terminator for the last value) and a terminator.
// Returns the value's length + 2 (2 for an empty value) and stores the copy in `value`; returns 0,
// leaving `value` untouched, when the text ends before that value begins (or is null). Number
// conversions of the copy stop at the backslash.
short Dcm_DecompChar(const char* text, short n, std::unique_ptr<char[]>& value);

// Truncation toward zero of a real number into a 32-bit value, saturated at the ends of the range;
// NaN gives 0. The conversion of every real that the image model stores as an integer.
int32_t Dcm_TruncToInt32(double v);
