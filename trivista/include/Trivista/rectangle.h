// Integer rectangles addressing a part of an image or a texture: the origin corner (left, top)
// and the end corner one past the last column and row (right, bottom).
#pragma once

#include <Maths/mth_point.h>

// Results of V3D_RECTANGLE::Intersects.
enum V3D_INTERSECTION {
    INT_IN = 0,      // the common part is one of the two rectangles (containment or equality)
    INT_NONE = 1,    // no common part
    INT_OVERLAP = 2  // a common part that is neither rectangle (a shared edge included)
};

class V3D_RECTANGLE {
  public:
    // End corner (left + width, top + height). (-1, -1, -1, -1) marks a whole texture.
    V3D_RECTANGLE(int Left = 0, int Top = 0, int Width = 0, int Height = 0);

    int GetLeft() const { return m_Origin.x; }
    int GetTop() const { return m_Origin.y; }
    int GetRight() const { return m_End.x; }
    int GetBottom() const { return m_End.y; }
    int GetWidth() const;
    int GetHeight() const;

    bool operator==(const V3D_RECTANGLE& Rect) const {
        return m_Origin == Rect.m_Origin && m_End == Rect.m_End;
    }
    bool operator!=(const V3D_RECTANGLE& Rect) const { return !(*this == Rect); }

    V3D_INTERSECTION Intersects(const V3D_RECTANGLE& Rect) const;

  private:
    MTH_2D_INTEGER m_Origin;
    MTH_2D_INTEGER m_End;
};
