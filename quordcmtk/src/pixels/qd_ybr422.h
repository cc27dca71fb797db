// 4:2:2 colour, which keeps one blue and one red difference for each pair of pixels: the last pixel
// of a frame of an odd pixel count, which DicomImage leaves unwritten, converted here.
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>

#include <cstddef>
#include <string>
#include <vector>

#include "pixels/qd_pixel_description.h"

namespace quordcmtk::pixels {

// 4:2:2 colour keeps one blue and one red difference for each pair of pixels, and DicomImage
// converts a frame pair by pair: the last pixel of a frame of an odd pixel count it never writes,
// and its output there is whatever the memory held before.
bool HasLonePixel(const PixelDescription& d);

// The last pixel of each of the count frames data holds (as PutFrames put them), where HasLonePixel
// says DicomImage leaves it unwritten, converted by DicomImage to bits-deep samples as the first of a
// pair holding its own luma twice and the differences of the pair before it (mid-scale ones in a
// frame of one pixel). lone receives three samples a frame, nothing for any other layout; false,
// with the reason in why, when they cannot be had.
bool LonePixels(DcmItem& data, const PixelDescription& d, unsigned long count, int bits,
                std::vector<Uint32>& lone, std::string& why);

// Puts the three samples of a frame's lone pixel (see HasLonePixel) where DicomImage's output of the
// frame (values samples of cell bytes, planes or interleaved) holds its last pixel.
void PutLonePixel(void* frame, size_t values, int cell, bool planar, const Uint32* samples);

}  // namespace quordcmtk::pixels
