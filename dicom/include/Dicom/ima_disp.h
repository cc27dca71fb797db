// The display image: the RGBA buffer (4 bytes per pixel: red, green, blue, alpha) that the 2D and
// 3D viewers draw, built from an image's pixel matrix through its display window (IMA_DYN) and
// colour table (IMA_LUT), or copied from packed colours (red | green << 8 | blue << 16).
// Rows are stored bottom-up, as an OpenGL texture expects: buffer row r holds source row
// heightOri - 1 - r. The display size equals the source size.
// Grey values up to 2^24 go through the window and table; above it the binary value
// (16777217 by default) is drawn in the binary colour (opaque red) and any other value in the
// out-of-range colour (blue, alpha 80). Values at or below the translucency limit (-1024 by
// default) get alpha 0. Settings take effect at the next Build.
// The buffer is allocated once and reused by every Build; ReleaseValues frees it until the next
// Build.
#pragma once

#include <Dicom/ima_dyn.h>
#include <Dicom/ima_lut.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class IMA_DISP {
  public:
    // A display of width x height pixels: a window over (min, max) (IMA_DYN), a 256-entry table of
    // the type (0 for a type outside 0-18), limited to lutBegin-lutEnd (low 8 bits of each) for
    // type 0 when neither is -1; a buffer cleared to transparent black.
    IMA_DISP(unsigned int width, unsigned int height, int32_t min, int32_t max, short lutType, int lutBegin,
             int lutEnd);
    // A copy of everything: sizes, window, table, colours, colour flag, binary value, translucency
    // limit and buffer (a buffer cleared to 0 when other has released its own).
    IMA_DISP(const IMA_DISP& other);
    IMA_DISP& operator=(const IMA_DISP&) = delete;
    ~IMA_DISP();

    // Fills the buffer from widthOri x heightOri values in row-major order (nothing for null).
    // Allocates only when the buffer is absent; nothing is allocated per pixel.
    void Build(const int32_t* pixels);
    // Red byte of buffer pixel (x, y) (row 0 is the last image row); 0 without a buffer or outside it.
    unsigned char GetValue(unsigned int x, unsigned int y) const;
    // Frees the buffer; everything else stays and the next Build allocates it again.
    void ReleaseValues() { values.reset(); }
    // Takes a new source size (the pixel matrix changed size); the window and table stay, the
    // buffer is freed when its size changes.
    void SetSize(unsigned int width, unsigned int height);

    unsigned char* GetValues() const { return values.get(); }
    // A number that changes with every Build (and copy) and that no other display ever had;
    // 0 before the first. A viewer holding the buffer as a texture uploads it again only when the
    // stamp it uploaded differs, whichever display now sits at the same address.
    uint64_t GetBuildStamp() const { return buildStamp; }
    unsigned int GetSize() const { return size; }
    unsigned int GetWidth() const { return width; }
    unsigned int GetHeight() const { return height; }
    unsigned int GetWidthOri() const { return widthOri; }
    unsigned int GetHeightOri() const { return heightOri; }
    void SetRGB(const bool on) { rgb = on; }
    bool GetRGB() const { return rgb; }
    void SetBinaryVal(const int32_t v) { binaryVal = v; }
    int32_t GetBinaryVal() const { return binaryVal; }
    void SetBinaryColor(unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
        binaryColor[0] = r;
        binaryColor[1] = g;
        binaryColor[2] = b;
        binaryColor[3] = a;
    }
    // Red, green and blue; the alpha stays 80.
    void SetOutOfRangeColor(unsigned char r, unsigned char g, unsigned char b) {
        outOfRangeColor[0] = r;
        outOfRangeColor[1] = g;
        outOfRangeColor[2] = b;
    }
    void SetTransluentLevelLimit(const int32_t v) { transluentLevelLimit = v; }
    int32_t GetTransluentLevelLimit() const { return transluentLevelLimit; }
    // The window and the colour table, which the controls change in place.
    IMA_DYN* GetDyn() const { return dyn.get(); }
    IMA_LUT* GetLut() const { return lut.get(); }

  private:
    size_t BufferBytes() const { return size_t{width} * height * 4; }
    struct Palette;
    void BuildGreyTable(const int32_t* pixels, const Palette& palette);
    void BuildGreyComputed(const int32_t* pixels, const Palette& palette);
    void BuildColour(const int32_t* pixels);

    unsigned int size = 0;
    unsigned int widthOri = 0;
    unsigned int heightOri = 0;
    unsigned int width = 0;
    unsigned int height = 0;
    std::unique_ptr<unsigned char[]> values;
    unsigned char binaryColor[4] = {255, 0, 0, 255};
    unsigned char outOfRangeColor[4] = {0, 0, 255, 80};
    bool rgb = false;
    int32_t binaryVal = 16777217;
    int32_t transluentLevelLimit = -1024;
    std::unique_ptr<IMA_LUT> lut;
    std::unique_ptr<IMA_DYN> dyn;
    // Window table and colour table composed for one build (the colour of every value of the
    // window's table); kept between builds so that a build allocates nothing once it has grown.
    std::vector<uint32_t> composed;
    uint64_t buildStamp = 0;
};
