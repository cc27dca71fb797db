// Test images built from small tables of stored values, and the constants the image tests share.
#pragma once

#include <Dicom/dcm_data.h>
#include <Dicom/dcm_struct.h>

#include <memory>
#include <string>
#include <vector>

// The stored value of a set pixel in a binary image.
inline constexpr int kMarker = DCM_BINARY_VALUE;
inline constexpr double kPi = 3.14159265358979323846;

// A columns x rows image holding the values (row-major; missing values 0), with the precision,
// bits stored and photometric code (1 MONOCHROME2) in its header; its range recomputed.
std::unique_ptr<DCM_STRUCT> MakeImage(unsigned int columns, unsigned int rows, const std::vector<int>& values,
                                      short precision = 1, short bitsStored = 12, short photometric = 1);
// A blank output of that size (precision 1, 12 bits, MONOCHROME2).
std::unique_ptr<DCM_STRUCT> MakeOutput(unsigned int columns, unsigned int rows);
// The stored values, row-major.
std::vector<int> Values(const DCM_STRUCT& image);
// The folder of the pydicom sample files ("" when they are not installed) joined with name.
std::string PydicomFile(const char* name);
