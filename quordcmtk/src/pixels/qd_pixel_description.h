// What a file's data set says of its pixel data (size, samples, cells, frames, encoding), and what
// every pixel read shares: why the last one on this thread failed, and the refusal of a size.
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>

#include <string>

#include "core/qd_common.h"

namespace quordcmtk::pixels {

// Whether a Photometric Interpretation names 4:2:2 colour as DicomImage reads it: DicomImage
// compares the letters and digits of the name alone, in upper case, so that "ybr_full_422",
// "YBRFULL422" and "YBR_FULL_422_" are YBR_FULL_422 to it. A read that took the name otherwise would
// size the frames differently from the conversion that fills them.
bool SubsampledModel(const std::string& photometric);
// The name as DicomImage compares it: its letters and digits, in upper case.
std::string ModelLetters(const std::string& photometric);

struct PixelDescription {
    Uint16 rows = 0, columns = 0, samples = 1, bitsAllocated = 0, bitsStored = 0, highBit = 0,
           representation = 0, planar = 0;
    bool hasBitsStored = false, hasHighBit = false;
    long frames = 1;
    std::string photometric;
    bool hasPixelData = false;
    bool encapsulated = false;
    Uint32 pixelLength = 0;
    E_TransferSyntax xfer = EXS_Unknown;

    bool Monochrome() const {
        return samples == 1 &&
               (photometric.empty() || photometric == "MONOCHROME1" || photometric == "MONOCHROME2");
    }
    bool Colour() const { return samples == 3; }
    // Values one frame delivers: one per sample of every pixel.
    unsigned long long FrameValues() const {
        return static_cast<unsigned long long>(rows) * columns * samples;
    }
    // 4:2:2 colour (YBR_FULL_422 or YBR_PARTIAL_422), as DicomImage reads the model's name: see
    // SubsampledModel.
    bool Subsampled() const { return Colour() && SubsampledModel(photometric); }
    // Samples one frame stores natively: 4:2:2 colour keeps one blue and one red difference per
    // pair of pixels, so two samples per pixel instead of three.
    unsigned long long StoredFrameSamples() const {
        return static_cast<unsigned long long>(rows) * columns * (Subsampled() ? 2 : samples);
    }
    bool BigEndianFile() const { return DcmXfer(xfer).getByteOrder() == EBO_BigEndian; }
};

PixelDescription Describe(DcmFileFormat& file);

// The sample type the pixel entries deliver (kNoPixelData for pixels no read takes).
short TypeOf(const PixelDescription& d);

// Why no read takes the pixels as their cells are described, in words that follow "The pixel data
// of <file> "; empty when that is not why. A High Bit at or past the cell puts value bits outside it
// (DicomImage, and the fill of a 4:2:2 frame's lone pixel, would shift by it): refused before any
// value is read.
std::string CellRefusal(const PixelDescription& d);

// TypeOf(d) is a sample type; when it is not, the thread's read failure says why, where CellRefusal
// can.
bool Readable(const PixelDescription& d);

// Native pixel data must hold every frame it claims to hold; a short element means a damaged file.
bool NativeLengthHolds(const PixelDescription& d, unsigned long long frames);

// The depth colour samples are taken at from DicomImage: the depth they are stored with.
int ColourOutputBits(const PixelDescription& d);

// The top-level Pixel Data element of a file and its syntax; null for none.
DcmElement* TopPixelData(DcmFileFormat& file, E_TransferSyntax& xfer);

// Why the last pixel read on this thread refused its frames.
std::string& ReadFailure();

// Why a read of frames of perFrame values (count of them at once) is refused for their size, in
// words that follow "The pixel data of <file> ".
std::string SizeRefusal(unsigned long long perFrame, unsigned long long count = 1);

// Frees the thread's large kept blocks however a read ends.
struct TrimAfterRead {
    ~TrimAfterRead() { detail::TrimKeptBlocks(); }
};

}  // namespace quordcmtk::pixels
