// DICOM files whose sequences hold tens of thousands of items, written with DCMTK at test time: the
// inputs on which a walk reaching each item by its position takes time quadratic in their number.
#pragma once

#include <cstdint>
#include <filesystem>

namespace kestrano::testing {

// A multi-frame CT of frames frames of 2 x 2 pixels whose Per-frame Functional Groups Sequence holds
// one item per frame, all alike: pixel spacing 0.5\0.5, slice thickness 1.25, image position
// -100\-100\0 and orientation 1\0\0\0\1\0, each in its functional group sequence (about 150 bytes
// an item). Throws std::runtime_error when DCMTK refuses it.
void WriteFunctionalGroupFrames(const std::filesystem::path& path, int frames);

// A CT image whose Referenced Image Sequence holds items empty items of explicit length (8 bytes
// each). Throws std::runtime_error when DCMTK refuses it.
void WriteEmptyItems(const std::filesystem::path& path, int items);

// A DICOMDIR of records directory records: a patient (whose name "Müller^Zoë" is in ISO_IR 100, which
// the record declares), a study and a series, then image records each naming a file
// "IMAGES\IMnnnnnn" and its SOP instance, number, class and offsets (bare: the record type and the
// file alone). Throws std::runtime_error when DCMTK refuses it.
void WriteLargeDicomdir(const std::filesystem::path& path, int records, bool bareImages = false);

// A DICOMDIR of records patient records (no links: all root records), each with a Patient Comments
// (LT) of length bytes; latin: bytes past ASCII (e acute), each record declaring ISO_IR 100. Throws
// std::runtime_error when DCMTK refuses it.
void WriteDicomdirOfComments(const std::filesystem::path& path, uint32_t records, uint32_t length,
                             bool latin);

// A Comprehensive SR document of items numeric content items, each a measurement with its concept
// and unit codes in sequences of their own (three sequences an item, some 4 KB of parse each), in
// explicit VR little endian. Throws std::runtime_error when DCMTK refuses it.
void WriteNumericReport(const std::filesystem::path& path, int items);

}  // namespace kestrano::testing
