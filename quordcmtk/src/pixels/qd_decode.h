// Pixels that need decoding or colour conversion: compressed frames, each decoded once (the decode
// that makes the picture is the check), and colour read through DicomImage; the one read of a
// file's pixels into the caller's values.
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmimgle/dcmimage.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/qd_common.h"
#include "pixels/qd_pixel_description.h"
#include "pixels/qd_sink.h"

namespace quordcmtk::pixels {

// Frames as their decoder delivers them: cells of cellBits bits in local byte order, frame after
// frame, arranged as the planar configuration says, in the colour model given.
struct DecodedFrames {
    Uint16 cellBits = 0;
    size_t frameBytes = 0;
    OFString model;
};

// The cells the decoder of the file's syntax writes: JPEG's as its sample precision needs (8 bits
// up to 8, 16 beyond), the others' as Bits Allocated says.
Uint16 DecodedCellBits(const PixelDescription& d, const detail::PixelFacts& facts);

// Bytes a buffer of count frames needs: DCMTK's frame decoders want room for a frame of Bits
// Allocated rounded up to even bytes, wherever the frame goes.
size_t DecodeBufferBytes(const PixelDescription& d, const DecodedFrames& layout, unsigned long count);

// Decodes frames [first, first + count) of the file's top-level compressed pixel data, each once,
// frame after frame into out (DecodeBufferBytes long). Returns why not, in words that follow
// "The pixel data of <file> ", empty on success: a frame the decoder fails, or that it reports
// lost pixels of (it fills them itself and reports success). out is not cleared first: a frame
// decoded writes every one of its layout.frameBytes, as the facts weighed make sure (a JPEG,
// JPEG-LS or JPEG 2000 stream's header gives the frame's rows, columns and samples, at the
// precision its cells are sized for; RLE segments are counted out to the frame's end).
std::string DecodeFrames(DcmFileFormat& file, const PixelDescription& d, const detail::PixelFacts& facts,
                         unsigned long first, unsigned long count, uint8_t* out, DecodedFrames& layout);

// A data set holding count decoded frames natively, for DicomImage to read them: their cells, the
// colour model they were decoded to, Bits Stored and High Bit within the cells.
bool NativeDataSet(const PixelDescription& d, const DecodedFrames& layout, unsigned long count,
                   const uint8_t* cells, DcmItem& data);

// Decodes frames [first, first + count) into a buffer of this thread kept from one read to the next.
std::string DecodeInto(DcmFileFormat& file, const PixelDescription& d, const detail::PixelFacts& facts,
                       unsigned long first, unsigned long count, DecodedFrames& layout, uint8_t*& cells);

// The stored values of an opened image: monochrome values as they are, colour samples at the depth
// they are stored with (never scaled to another), arranged as the file's planar configuration says.
// lone: the last pixel of each frame, where DicomImage leaves it unwritten (see LonePixels; empty
// for any other layout).
template <typename S>
bool TakeImage(DicomImage& image, const PixelDescription& d, Sink<S>& sink,
               const std::vector<Uint32>& lone = {});

// Reads frames [firstFrame, firstFrame + frameCount) of the file's pixel data into out, at most
// valueCount values, with their minimum and maximum; lowest, highest: the sample type's range when
// it is narrower than the buffer's. False, with ReadFailure saying why where it can, when they
// cannot be read.
template <typename S>
bool ReadInto(DcmFileFormat& file, const PixelDescription& d, S* out, size_t valueCount, double* minimum,
              double* maximum, int firstFrame, int frameCount, size_t* written,
              int64_t lowest = std::numeric_limits<S>::lowest(),
              int64_t highest = std::numeric_limits<S>::max());

}  // namespace quordcmtk::pixels
