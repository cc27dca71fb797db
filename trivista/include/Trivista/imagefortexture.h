// The engine's image in main memory (V3D2_IMAGE) and its pixel formats: image files are read into
// it and written from it, textures keep one as their pixel copy. It converts between formats in
// software and resamples by nearest neighbour; compressed formats are known by name and size only.
#pragma once

#include <Maths/mth_point.h>
#include <Trivista/rectangle.h>

#include <string>
#include <vector>

// Pixel formats; the bytes of one pixel in memory are given after each.
enum V3D_PIXEL_FORMAT {
    PXF_L8 = 0,        // luminance
    PXF_A8L8 = 1,      // luminance, alpha
    PXF_A1R5G5B5 = 2,  // little-endian word: alpha bit 15, red 10-14, green 5-9, blue 0-4
    PXF_A4R4G4B4 = 3,  // little-endian word: alpha 12-15, red 8-11, green 4-7, blue 0-3
    PXF_R8G8B8 = 4,    // blue, green, red
    PXF_A8R8G8B8 = 5,  // blue, green, red, alpha
    PXF_R8G8B8A8 = 6,  // red, green, blue, alpha
    PXF_DXTC1 = 7,     // S3TC-compressed (1 byte reserved per pixel)
    PXF_DXTC3 = 8,     // S3TC-compressed (2 bytes reserved per pixel)
    PXF_DXTC5 = 9      // S3TC-compressed (2 bytes reserved per pixel)
};

// Bytes per pixel of the format; 0 for a value outside PXF_L8 .. PXF_DXTC5.
int GetBytesPerPixel(int Format);
// "PXF_L8" .. "PXF_DXTC5"; "Format inconnu" for any other value.
std::string FormatToString(int Format);

class V3D2_IMAGE {
  public:
    // All bytes 0. V3D_ASSERT_EXCEPTION for a negative width or height (as in every constructor).
    V3D2_IMAGE(const MTH_2D_INTEGER& Size, int Format);
    // Copies width x height x bytes-per-pixel bytes from Pixels.
    V3D2_IMAGE(const MTH_2D_INTEGER& Size, int Format, const unsigned char* Pixels);
    // Takes Pixels as they are, without a copy (a picture decoded into the format). V3D_ASSERT_EXCEPTION
    // when they are not width x height x bytes-per-pixel bytes; nothing is built.
    V3D2_IMAGE(const MTH_2D_INTEGER& Size, int Format, std::vector<unsigned char>&& Pixels);
    // The sub-image of Rect, in the image's format. V3D_ASSERT_EXCEPTION (condition
    // "V3D_RECTANGLE(0, 0, m_Size.GetX(), m_Size.GetY()).Intersects(Rect) == INT_IN") when Rect is
    // not inside the image, reaching beyond it included; nothing is built.
    V3D2_IMAGE(const V3D2_IMAGE& Image, const V3D_RECTANGLE& Rect);

    const MTH_2D_INTEGER& GetSize() const { return m_Size; }
    int GetFormat() const { return m_Format; }
    // Rows top to bottom, pixels left to right, rows packed one after the other.
    const unsigned char* GetData() const { return m_Pixels.data(); }
    unsigned char* GetData() { return m_Pixels.data(); }

    // Copies the bytes of pixel (x, y) to Pixel / from Pixel. V3D_ASSERT_EXCEPTION for a pixel
    // outside the image.
    void GetPixel(int x, int y, unsigned char* Pixel) const;
    void SetPixel(int x, int y, const unsigned char* Pixel);

    // Fills this image from Src, keeping its own size and format: a plain copy for the same size
    // and format; a conversion per pixel for the same size; otherwise nearest neighbour with the
    // steps Src size / this size as 32-bit floats, source pixel trunc(x * step) (and converted when
    // the formats differ). A source with no pixels changes nothing. V3D_UNSUPPORTED for a pair of
    // formats that does not convert, this image left unchanged.
    void CopyImage(const V3D2_IMAGE& Src);
    // The same from Size pixels of Format laid out as an image's data (rows packed, top to
    // bottom) at Pixels, without making an image of them. V3D_ASSERT_EXCEPTION for a negative
    // width or height.
    void CopyImage(const unsigned char* Pixels, const MTH_2D_INTEGER& Size, int Format);

    // Converts one pixel. Formats outside PXF_L8 .. PXF_DXTC5 convert nothing; the pairs that do
    // not convert (any compressed format, PXF_R8G8B8A8 except to and from PXF_A8R8G8B8) throw
    // V3D_UNSUPPORTED "Conversion software de format de pixel (<source> -> <destination>)".
    static void ConvertPixel(int SrcFormat, const unsigned char* Src, int DestFormat, unsigned char* Dest);

  private:
    MTH_2D_INTEGER m_Size;
    int m_Format;
    std::vector<unsigned char> m_Pixels;
};
