#include <Trivista/rectangle.h>

#include <algorithm>
#include <cstdint>

namespace {

// a + b or a - b wrapping around like the 32-bit integers the corners are, without the undefined
// behaviour of a signed overflow.
int Wrap(int64_t v) {
    return static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

}  // namespace

V3D_RECTANGLE::V3D_RECTANGLE(int Left, int Top, int Width, int Height)
    : m_Origin(Left, Top), m_End(Wrap(int64_t{Left} + Width), Wrap(int64_t{Top} + Height)) {}

int V3D_RECTANGLE::GetWidth() const {
    return Wrap(int64_t{m_End.x} - m_Origin.x);
}
int V3D_RECTANGLE::GetHeight() const {
    return Wrap(int64_t{m_End.y} - m_Origin.y);
}

V3D_INTERSECTION V3D_RECTANGLE::Intersects(const V3D_RECTANGLE& Rect) const {
    const MTH_2D_INTEGER start(std::max(m_Origin.x, Rect.m_Origin.x), std::max(m_Origin.y, Rect.m_Origin.y));
    const MTH_2D_INTEGER end(std::min(m_End.x, Rect.m_End.x), std::min(m_End.y, Rect.m_End.y));
    if (start.x > end.x || start.y > end.y) return INT_NONE;
    // The common part's corners are those of a rectangle built from its start and size.
    V3D_RECTANGLE common;
    common.m_Origin = start;
    common.m_End = end;
    if (common == *this || common == Rect) return INT_IN;
    return INT_OVERLAP;
}
