// The display image: construction, copies and the RGBA build.
#include <Dicom/ima_disp.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

// Grey values above this are the binary marker or out of range.
constexpr int32_t kLastGrey = 16777216;

uint32_t Pack(const unsigned char* rgba) {
    uint32_t c;
    std::memcpy(&c, rgba, 4);
    return c;
}

uint64_t NextBuildStamp() {
    static std::atomic<uint64_t> last{0};
    return ++last;
}

}  // namespace

IMA_DISP::IMA_DISP(unsigned int width_, unsigned int height_, int32_t min, int32_t max, short lutType,
                   int lutBegin, int lutEnd)
    : size(width_ * height_), widthOri(width_), heightOri(height_), width(width_), height(height_) {
    lut = std::make_unique<IMA_LUT>(256, lutType, 0.0f);
    if (lutType == 0 && lutBegin != -1 && lutEnd != -1) {
        lut->ChangeLut(0, static_cast<unsigned char>(lutBegin), static_cast<unsigned char>(lutEnd));
    }
    dyn = std::make_unique<IMA_DYN>(min, max);
    values = std::make_unique<unsigned char[]>(BufferBytes());  // zero: transparent black
}

IMA_DISP::IMA_DISP(const IMA_DISP& other)
    : size(other.size),
      widthOri(other.widthOri),
      heightOri(other.heightOri),
      width(other.width),
      height(other.height),
      rgb(other.rgb),
      binaryVal(other.binaryVal),
      transluentLevelLimit(other.transluentLevelLimit) {
    std::memcpy(binaryColor, other.binaryColor, 4);
    std::memcpy(outOfRangeColor, other.outOfRangeColor, 4);
    lut = std::make_unique<IMA_LUT>(*other.lut);
    dyn = std::make_unique<IMA_DYN>(*other.dyn);
    values = std::make_unique<unsigned char[]>(BufferBytes());
    if (other.values) std::memcpy(values.get(), other.values.get(), BufferBytes());
    buildStamp = NextBuildStamp();
}

IMA_DISP::~IMA_DISP() = default;

void IMA_DISP::SetSize(unsigned int width_, unsigned int height_) {
    if (width_ == widthOri && height_ == heightOri) return;
    const size_t before = BufferBytes();
    widthOri = width = width_;
    heightOri = height = height_;
    size = width_ * height_;
    if (BufferBytes() != before) values.reset();
}

unsigned char IMA_DISP::GetValue(unsigned int x, unsigned int y) const {
    if (!values || x >= width || y >= height) return 0;
    return values[(size_t{y} * width + x) * 4];
}

// Every table colour twice, opaque and transparent (values at or below the limit), with the colours
// of the values above the grey range.
struct IMA_DISP::Palette {
    uint32_t opaque[256];
    uint32_t clear[256];
    uint32_t binary;
    uint32_t outOfRange;
    int32_t limit;
    int32_t marker;

    explicit Palette(const IMA_DISP& d) : binary(Pack(d.binaryColor)), outOfRange(Pack(d.outOfRangeColor)) {
        for (unsigned int k = 0; k < 256; ++k) {
            unsigned char c[4] = {d.lut->GetR(k), d.lut->GetG(k), d.lut->GetB(k), 255};
            opaque[k] = Pack(c);
            c[3] = 0;
            clear[k] = Pack(c);
        }
        limit = d.transluentLevelLimit;
        marker = d.binaryVal;
    }
    // The colour of a value, the window index given for grey values.
    uint32_t Colour(int32_t v, unsigned char index) const {
        if (v <= kLastGrey) return (v <= limit ? clear : opaque)[index];
        return v == marker ? binary : outOfRange;
    }
};

// The window's table composed with the colours once per build, so that a pixel of the table's
// range costs one read; values outside it take the window's own answer.
void IMA_DISP::BuildGreyTable(const int32_t* pixels, const Palette& palette) {
    const IMA_DYN& window = *dyn;
    const unsigned char* table = window.GetTable();
    const uint32_t n = window.GetTableSize();
    const int32_t lo = window.GetDataMin();
    if (composed.size() < n) composed.resize(n);
    uint32_t* colours = composed.data();
    for (uint32_t k = 0; k < n; ++k)
        colours[k] = palette.Colour(static_cast<int32_t>(int64_t{lo} + k), table[k]);
    const size_t columnOffset = (width - widthOri) / 2;
    const size_t rowOffset = (height - heightOri) / 2;
    for (size_t y = 0; y < heightOri; ++y) {
        const int32_t* source = pixels + (heightOri - 1 - y) * size_t{widthOri};
        unsigned char* target = values.get() + ((y + rowOffset) * width + columnOffset) * 4;
        for (size_t x = 0; x < widthOri; ++x) {
            const int32_t v = source[x];
            // Unsigned difference: values below the range wrap far above n (the range starts at
            // most at 2^24 when it has a table).
            const uint32_t k = static_cast<uint32_t>(v) - static_cast<uint32_t>(lo);
            const uint32_t c = k < n ? colours[k] : palette.Colour(v, window.GetValue(v));
            std::memcpy(target + 4 * x, &c, 4);
        }
    }
}

void IMA_DISP::BuildGreyComputed(const int32_t* pixels, const Palette& palette) {
    const IMA_DYN& window = *dyn;
    const size_t columnOffset = (width - widthOri) / 2;
    const size_t rowOffset = (height - heightOri) / 2;
    for (size_t y = 0; y < heightOri; ++y) {
        const int32_t* source = pixels + (heightOri - 1 - y) * size_t{widthOri};
        unsigned char* target = values.get() + ((y + rowOffset) * width + columnOffset) * 4;
        for (size_t x = 0; x < widthOri; ++x) {
            const int32_t v = source[x];
            const uint32_t c = palette.Colour(v, v <= kLastGrey ? window.GetValue(v) : 0);
            std::memcpy(target + 4 * x, &c, 4);
        }
    }
}

void IMA_DISP::BuildColour(const int32_t* pixels) {
    const size_t columnOffset = (width - widthOri) / 2;
    const size_t rowOffset = (height - heightOri) / 2;
    for (size_t y = 0; y < heightOri; ++y) {
        const int32_t* source = pixels + (heightOri - 1 - y) * size_t{widthOri};
        unsigned char* target = values.get() + ((y + rowOffset) * width + columnOffset) * 4;
        for (size_t x = 0; x < widthOri; ++x) {
            const int32_t v = source[x];
            unsigned char* p = target + 4 * x;
            if (v == binaryVal) {
                std::memcpy(p, binaryColor, 4);
            } else {
                p[0] = static_cast<unsigned char>(v & 0xFF);
                p[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
                p[2] = static_cast<unsigned char>((v >> 16) & 0xFF);
                p[3] = v <= transluentLevelLimit ? 0 : 255;
            }
        }
    }
}

void IMA_DISP::Build(const int32_t* pixels) {
    if (pixels == nullptr) return;
    // Not cleared: every byte of the placed image is written below.
    if (!values) values.reset(new unsigned char[BufferBytes()]);
    buildStamp = NextBuildStamp();
    if (rgb) {
        BuildColour(pixels);
    } else if (dyn->HasTable()) {
        BuildGreyTable(pixels, Palette(*this));
    } else {
        BuildGreyComputed(pixels, Palette(*this));
    }
}
