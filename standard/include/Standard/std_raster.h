// Bitmap and JPEG files of 8-bit images: one encoder and decoder of each, shared by every
// deliverable that writes or reads such files (image exports, the toolkit wrapper's conversions,
// images made from picture files), and the PNG and PNM decoders of the 3D engine's image files.
// An image here is rows from the top, each row width x channels samples (1 grey, 3 red, green,
// blue, 4 red, green, blue, alpha), with no padding. Decoders check every size against the bytes they were
// given (an arithmetic-coded JPEG scan, which no byte count bounds, against its decoder's account,
// before its picture is made) and refuse what they cannot read with a reason; they never read past
// the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct Std_RasterImage {
    unsigned int width = 0;
    unsigned int height = 0;
    int channels = 3;  // 1 grey, 3 RGB or 4 RGBA (PNG decoding) or BGRA (Std_DecodeToBgra)
    std::vector<uint8_t> samples;
};

// Largest image the decoders accept (pixels); a header asking for more is refused.
inline constexpr uint64_t kStdRasterMaxPixels = uint64_t{1} << 28;

// A bottom-up Windows bitmap (BITMAPINFOHEADER, 72 dpi) of 8 bits with a grey palette, 24 bits
// BGR or 32 bits BGRA (alpha 255). A colour image written in 8 bits is turned into grey
// (0.299 R + 0.587 G + 0.114 B); depths other than 8, 24 and 32 are written as 24. Empty for an
// image of zero width or height or whose samples do not match its size.
std::vector<uint8_t> Std_EncodeBmp(const Std_RasterImage& image, int depth);

// Reads an uncompressed bitmap (BI_RGB with 1, 4, 8, 16, 24 or 32 bits, BI_BITFIELDS with 16 or
// 32 bits; bottom-up or top-down) into an RGB image. False, with the reason, for anything else:
// another header, RLE, a palette or pixel array that the bytes do not hold, zero or huge sizes.
[[nodiscard]] bool Std_DecodeBmp(const uint8_t* bytes, size_t size, Std_RasterImage& image,
                                 std::string& error);

// A baseline JPEG file (libjpeg-turbo, 4:2:0 for colour) of the quality (1-100). Empty, with the
// reason, for an empty image or an encoder failure.
std::vector<uint8_t> Std_EncodeJpeg(const Std_RasterImage& image, int quality, std::string& error);

// Decodes a JPEG file into a grey (1 channel) or RGB image (CMYK and YCCK are refused). Its scans
// may go over the picture's blocks 32 times at most on average over its components (a sequential
// file once, libjpeg's usual progressive script 5 or 6 times): more is refused before anything is
// decoded, so the decoding's work is bounded by the picture. Refused before the picture is made: a
// file whose scans leave a component (or, progressive, a coefficient's last bit) uncoded, and a
// Huffman-coded scan whose data is too short for the blocks it codes. The picture is then made once
// at its declared size and decoded straight into; a stream the decoder finds truncated or corrupt
// (any libjpeg warning but a newer JFIF revision) is refused. Arithmetic-coded data is judged by
// its decoder alone: that coding may leave out a scan's last zero bytes (a blank picture of any size
// takes a few bytes), so a scan cut just before a marker decodes as if those were zeros. Such a file
// is decoded once, straight into its picture: one whose decoder finds data missing is refused at the
// row where it runs out, one with data left over once its last block is decoded (a file of several
// scans is read whole before its first row). When width and height are given (a video frame of a
// known format), another declared size is refused too.
[[nodiscard]] bool Std_DecodeJpeg(const uint8_t* bytes, size_t size, Std_RasterImage& image,
                                  std::string& error, unsigned int width = 0, unsigned int height = 0);

// Where a decoder puts a picture's rows as it decodes them. None of these may throw (a C decoder
// lies between them and the caller).
class Std_RasterRows {
  public:
    virtual ~Std_RasterRows() = default;
    // Called once the header has been weighed, before anything is decoded, with the picture's size
    // and samples per pixel (1 grey, 3 red, green, blue, or 4 below); false, with the reason,
    // refuses it.
    virtual bool Begin(unsigned int width, unsigned int height, int channels, std::string& error) = 0;
    // Where row y (from the top) is to be decoded: width x channels samples.
    virtual uint8_t* Row(unsigned int y) = 0;
    // Row y has been decoded there.
    virtual void Decoded(unsigned int /*y*/) {}
    // Whether colour rows are wanted 4 samples a pixel, red, green, blue and 255 (a pixel is then
    // the little-endian word r | g << 8 | b << 16 | 255 << 24, which a caller storing words turns
    // into its own with a mask rather than three loads): Begin is then told 4 channels.
    virtual bool PaddedColour() const { return false; }
    // Whether Begin commits the memory of the whole picture at once. Data that no size weighs (one
    // arithmetic-coded scan shorter than Huffman codes could be: a picture of any size in a few
    // bytes, whose decoder tells only at its end whether data was missing or left over) is then
    // decoded once at an eighth of its size into nothing before Begin: a damaged file is refused
    // for what decoding its bytes costs, before the picture is made; a sound one is decoded again
    // into the rows.
    virtual bool JudgedBeforeBegin() const { return false; }
};

// Std_DecodeJpeg row by row into rows, with the same checks and refusals (and, for rows that ask,
// data no size weighs judged before Begin); on a refusal after Begin the rows given so far are no
// picture.
[[nodiscard]] bool Std_DecodeJpegRows(const uint8_t* bytes, size_t size, Std_RasterRows& rows,
                                      std::string& error);

// Decodes a PNG file (any bit depth, colour type and interlacing; libpng) into an RGBA image (4
// channels): palettes and transparent colours expanded, grey copied to red, green and blue, 16-bit
// samples narrowed to their high byte, alpha 255 where the file has none; no gamma is applied; text
// chunks are skipped unread. A chunk running past the end of the bytes, a file without IEND, a
// header declaring more pixels than kStdRasterMaxPixels, image data that does not inflate to every
// row of the picture (a filter byte each), a damaged stream or a short one are refused with the
// reason; the data is inflated once to be weighed before the pixel buffer is made. libpng reads the
// header and interlaced pictures; the rows of other pictures are inflated a block at a time and
// unfiltered here, as libpng would.
[[nodiscard]] bool Std_DecodePng(const uint8_t* bytes, size_t size, Std_RasterImage& image,
                                 std::string& error);

// Decodes a binary PNM file: bilevel (P4, a set bit is black) and grey (P5) into a grey image (1
// channel), colour (P6) into an RGB image. Samples (of two bytes, most significant first, when the
// largest value is above 255) are scaled from 0 .. largest value to 0 .. 255, rounded. Refused with
// the reason: samples written as text (P1 to P3), a header number that does not fit (a size beyond
// 2^31 - 1, a largest value beyond 65535) or is 0, more pixels than kStdRasterMaxPixels, a sample
// above the largest value, data shorter than the picture.
[[nodiscard]] bool Std_DecodePnm(const uint8_t* bytes, size_t size, Std_RasterImage& image,
                                 std::string& error);

// The picture of a PNG, JPEG or PNM file as blue, green, red, alpha samples (4 channels, alpha 255
// where the file has none: the order of a texture), decoded into that order without a copy of the
// picture in another; the decoders' refusals as above.
enum class Std_RasterFile { kPng, kJpeg, kPnm };
[[nodiscard]] bool Std_DecodeToBgra(Std_RasterFile type, const uint8_t* bytes, size_t size,
                                    Std_RasterImage& image, std::string& error);

// Maps the pages of a fresh block that is about to be written whole in one call, rather than one
// page fault at a time (a picture of a gigabyte is a quarter of a million pages), in huge pages
// where the system gives them on request for blocks of 32 MiB or more; blocks under 256 KiB, and
// systems that cannot, are left to fault as they are written.
void Std_PrefaultPages(void* start, size_t bytes);

// The whole file's bytes; false, with the reason, when it cannot be read, is no regular file (a
// pipe or a device is never opened for reading, so it cannot block) or exceeds limit bytes.
[[nodiscard]] bool Std_ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error,
                                     size_t limit = size_t{1} << 31);
// The same into a string, for text files.
[[nodiscard]] bool Std_ReadFileText(const std::string& path, std::string& text, std::string& error,
                                    size_t limit = size_t{1} << 31);
