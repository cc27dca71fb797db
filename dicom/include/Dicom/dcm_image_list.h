// Whole images and image lists: what an image shows written as a bitmap or JPEG file, the
// comparators that order image lists (and the list sort that uses them), images made from bitmap
// and JPEG files, the image whose plane passes nearest to a point, the DICOMDIR name test and the
// toolkit wrapper's conversions of DICOM files to picture files. No function keeps state.
#pragma once

#include <Dicom/dcm_struct.h>
#include <Maths/mth_point.h>

#include <memory>
#include <string>
#include <vector>

// Writes the image's display (rebuilt from its pixel matrix with Build_Display ()) as a 24-bit
// bitmap: first image row at the top, red, green and blue of each display pixel, alpha dropped.
// The file is written under a temporary name and renamed over path when complete. False, nothing
// written and no message, for a null image, an image without pixels, an empty (0 x 0) display or a
// write failure.
[[nodiscard]] bool Dcm_ExportToBmp(DCM_STRUCT* image, const std::string& path);
// The same picture as a baseline JPEG file of quality 90 (libjpeg-turbo), with the same results.
[[nodiscard]] bool Dcm_ExportToJpeg(DCM_STRUCT* image, const std::string& path);

// Comparators of two list items (each a DCM_STRUCT*): negative when the first comes first, 0 when
// equivalent, positive otherwise. No secondary key. The header is read without its presence bits,
// so a missing field sorts by what it holds (empty text, 0); an image without header sorts as one
// whose texts are empty and numbers 0.
// Names (the file path, or "CRT<number>"), byte-wise.
int Dcm_SortNameImage(void* item1, void* item2);
// Acquisition time texts, byte-wise.
int Dcm_SortAcquisitionTimeImage(void* item1, void* item2);
// imageNumber1 - imageNumber2; seriesNumber and acquisitionNumber likewise.
int Dcm_SortImageNumber(void* item1, void* item2);
int Dcm_SortSerieNumber(void* item1, void* item2);
int Dcm_SortAcquistionNumber(void* item1, void* item2);
// Image positions (GetImagePosition: (-1, -1, -1) without geometry): the differences
// round(100 x1 - 100 x2), y and z likewise, in hundredths of a millimetre, rounded half away from
// zero in extended precision (clamped to the int range; 0 for a difference that is not a number).
// The result is dz when |dz| is strictly the largest, else dx when |dx| > |dy|, else dy. The axis is
// chosen per pair, so this is no strict weak ordering: sort with Dcm_SortImages, never std::sort.
int Dcm_SortImagePosition(void* item1, void* item2);
// The exact negation (descending order).
int Dcm_SortImagePositionInverse(void* item1, void* item2);

// Sorts the list in place with one of the comparators above (Std_StableSort: stable, in bounds and
// finite for any comparator).
void Dcm_SortImages(std::vector<DCM_STRUCT*>& images, int (*compare)(void*, void*));

// A new in-memory image (columns x rows of the picture, no parent) from a bitmap or JPEG file:
// grey (b + g + r) / 3, or packed colour r | g << 8 | b << 16 with the matrix marked RGB. The
// header holds only the size and the pixel description (grey: 1 sample, 16 / 12 / 11 bits,
// MONOCHROME2; colour: 3 samples, planar 0, 8 / 8 / 7 bits, RGB). Null for a file that is neither
// (the type test shows its own message for a missing file) and, after an "Error" message, for a
// bitmap or JPEG file that cannot be decoded or is more than 32767 pixels wide or high.
[[nodiscard]] std::unique_ptr<DCM_STRUCT> Dcm_ImgToDicom(const std::string& path, bool colour);

// Index of the image whose plane passes nearest to the point: the smallest |signed distance| below
// 5000 mm, the first of equally near images. Images whose distance cannot be computed (no
// geometry, such as CR; a single row or column) and null entries are skipped. -1 when no image is
// nearer than 5000 mm, for an empty list and for null arguments.
int Dcm_GetNearstImage(const std::vector<DCM_STRUCT*>* images, const MTH_3D_DOUBLE* point);

// True unless the file-name part of the path (after the last '/' or '\'), in upper case, is
// "DICOMDIR".
bool Dcm_IsNotDICOMDIR(const std::string& path);
// True when the file is a DICOM directory, whatever its name: its meta header names the media
// storage directory class. Such a file lists images and holds none.
bool Dcm_IsDicomDirectory(const std::string& path);

// The toolkit wrapper's conversions of a DICOM file's first frame (entries 3 and 2); their result
// is passed through unchanged (1 written, 0 failed).
[[nodiscard]] int Dcm_Convert2JPG(const char* source, const char* target);
[[nodiscard]] int Dcm_Convert2BMP(const char* source, const char* target, const short value);

// Reads nothing; always null.
[[nodiscard]] std::unique_ptr<DCM_STRUCT> AviToDicom(const std::string& path, bool);
