// Vertex declarations: which arrays (positions, normals, colours, texture coordinates) each of the
// eight vertex streams feeds, with which data type and at which offset within one vertex.
#pragma once

#include <Trivista/smartptr.h>

#include <cstdint>
#include <vector>

enum V3D_ELEMENT_KIND {
    ELEMENT_POSITION = 0,
    ELEMENT_NORMAL = 1,
    ELEMENT_COLOR = 2,
    ELEMENT_TEXCOORD0 = 3,  // texture unit 0; the next three feed units 1 to 3
    ELEMENT_TEXCOORD1 = 4,
    ELEMENT_TEXCOORD2 = 5,
    ELEMENT_TEXCOORD3 = 6
};

enum V3D_ELEMENT_TYPE {
    TYPE_FLOAT1 = 0,  // 4 bytes
    TYPE_FLOAT2 = 1,  // 8 bytes
    TYPE_FLOAT3 = 2,  // 12 bytes
    TYPE_FLOAT4 = 3,  // 16 bytes
    TYPE_UBYTE4 = 4   // 4 bytes
};

// One input record: stream 0 to 7, kind, type.
struct V3D_DECLARATION_ELEMENT {
    int32_t Stream;
    int32_t Kind;
    int32_t Type;
};

class V3D_I_DECLARATION {
  public:
    virtual ~V3D_I_DECLARATION() = default;
};

using V3D_DECLARATION = SmartPtr<V3D_I_DECLARATION, CRefCount<V3D_I_DECLARATION> >;

class V3D_RENDERER_DECLARATION : public V3D_I_DECLARATION {
  public:
    struct TElement {
        int32_t Kind;
        int32_t Type;
        int32_t Offset;  // bytes from the start of a vertex of its stream
    };

    V3D_RENDERER_DECLARATION() : m_Elements(8) {}

    // Stream outside 0 to 7: a caller error (V3D_ASSERT_EXCEPTION here rather than a wild write).
    void AddElement(unsigned int Stream, const TElement& Element);
    const std::vector<TElement>& GetElements(unsigned int Stream) const;

  private:
    std::vector<std::vector<TElement> > m_Elements;
};
