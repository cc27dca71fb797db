// Colours packed into one 32-bit word, alpha in the top byte, then red, green, blue (ARGB).
#pragma once

#include <cstdint>

class V3D_COLOR {
  public:
    // constexpr, so that the named colours are set before any other unit's start-up code runs.
    constexpr V3D_COLOR(unsigned char r, unsigned char g, unsigned char b, unsigned char a)
        : m_Color(Pack(r, g, b, a)) {}

    void Set(unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
        m_Color = Pack(r, g, b, a);
    }

    unsigned char GetAlpha() const { return static_cast<unsigned char>(m_Color >> 24); }
    unsigned char GetRed() const { return static_cast<unsigned char>(m_Color >> 16); }
    unsigned char GetGreen() const { return static_cast<unsigned char>(m_Color >> 8); }
    unsigned char GetBlue() const { return static_cast<unsigned char>(m_Color); }
    // The packed word.
    uint32_t GetValue() const { return m_Color; }

    // Alpha, blue, green, red from the top byte down: in little-endian memory the bytes red,
    // green, blue, alpha that OpenGL takes.
    uint32_t ToABGR() const {
        return (m_Color & 0xFF000000u) | (m_Color & 0x000000FFu) << 16 | (m_Color & 0x0000FF00u) |
               (m_Color & 0x00FF0000u) >> 16;
    }

    static const V3D_COLOR White;
    static const V3D_COLOR Black;
    static const V3D_COLOR Red;
    static const V3D_COLOR Green;
    static const V3D_COLOR Blue;

  private:
    static constexpr uint32_t Pack(unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
        return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(r) << 16 |
               static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
    }

    uint32_t m_Color;
};
