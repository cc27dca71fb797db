// Native pixel data read as DicomImage reads them: monochrome cells copied straight from the
// element, one-bit cells unpacked, and the frames handed to DicomImage in a data set of their own.
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pixels/qd_pixel_description.h"
#include "pixels/qd_sink.h"

namespace quordcmtk::pixels {

// The native path reads what DicomImage would read, and only where it reads the same: monochrome
// cells of 8, 16 or 32 bits, and unsigned RGB samples of 8-bit cells (in the file's order), whose
// value bits are described in full. Anything else goes through DicomImage.
bool NativeTypedPath(const PixelDescription& d);

// One pass over frames [first, first + count): value bits taken out of each cell, stored, minimum
// and maximum kept.
template <typename S>
bool ReadNative(DcmFileFormat& file, const PixelDescription& d, unsigned long first, unsigned long count,
                Sink<S>& sink);

// Cells in local byte order put in data as its Pixel Data, padded to even length: OB when byteCells
// (cells of up to 8 bits), OW otherwise.
bool PutPixelCells(DcmItem& data, const uint8_t* cells, size_t bytes, bool byteCells);

// DCMTK swaps big-endian OW data as 16-bit words only, which leaves the halves of 32-bit cells in
// file order. Before a file's own element is written little endian, its halves are put in local
// order (a read takes its frames' cells through FrameCells, which mends them there).
bool MendBigEndian32(DcmFileFormat& file, const PixelDescription& d);

// Frames [first, first + count) of the file's native pixel data put in data as its Pixel Data,
// with their Number of Frames: OB for cells of up to 8 bits, OW beyond, in local byte order.
bool PutFrames(DcmFileFormat& file, const PixelDescription& d, unsigned long first, unsigned long count,
               DcmItem& data);

// The elements of from that describe its pixels' cells (samples, model, bits, sign, planes) put in
// to as they stand; with their Rows and Columns when geometry.
bool CopyCellDescription(DcmItem& from, DcmItem& to, bool geometry);

// A data set of its own holding frames [first, first + count) of the file's native pixel data and
// the file's description of them, for DicomImage to read. Handed the file itself, DicomImage
// converts the whole pixel data for each read wherever its frame-at-a-time access is off (one-bit
// cells, 8-bit cells kept in words with other than 8 stored bits), so that a load reading a few
// frames at a time cost the square of the frames; each frame read is now converted once.
// lone receives the last pixel of each frame where DicomImage leaves it unwritten (see LonePixels),
// at the depth the reads take colour at; why says why when it cannot be had.
bool NativeFrames(DcmFileFormat& file, const PixelDescription& d, unsigned long first, unsigned long count,
                  DcmItem& data, std::vector<Uint32>& lone, std::string& why);

// Monochrome one-bit cells (as segmentations hold them) holding their value whole: unpacked here,
// a frame read a time, as DicomImage would read them.
bool OneBitPath(const PixelDescription& d);
template <typename S>
bool ReadOneBit(DcmFileFormat& file, const PixelDescription& d, unsigned long first, unsigned long count,
                Sink<S>& sink);

}  // namespace quordcmtk::pixels
