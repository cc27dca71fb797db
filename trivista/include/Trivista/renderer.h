// The engine's drawing interface: creates hardware buffers, vertex declarations and textures,
// binds them, draws primitives and tells which optional features the hardware has. Every call
// needs the viewer's OpenGL context current; the renderer never makes one current.
#pragma once

#include <Maths/mth_point.h>
#include <Trivista/buffer.h>
#include <Trivista/color.h>
#include <Trivista/declaration.h>
#include <Trivista/texturebase.h>

#include <cstddef>
#include <cstdint>
#include <map>

enum Capability {
    CAPABILITY_MIPMAP_GENERATION = 0,  // "GL_SGIS_generate_mipmap"
    CAPABILITY_S3TC = 1,               // "GL_ARB_texture_compression" and "GL_EXT_texture_compression_s3tc"
    CAPABILITY_NPOT_TEXTURES = 2       // "GL_ARB_texture_non_power_of_two"
};

// Primitive types; n primitives draw the vertex or index count given after each. Any other value
// draws nothing.
enum V3D_PRIMITIVE_TYPE {
    PRIMITIVE_TRIANGLE_LIST = 0,   // GL_TRIANGLES, 3n
    PRIMITIVE_TRIANGLE_STRIP = 1,  // GL_TRIANGLE_STRIP, n + 2
    PRIMITIVE_TRIANGLE_FAN = 2,    // GL_TRIANGLE_FAN, n + 1
    PRIMITIVE_LINE_LIST = 3,       // GL_LINES, 2n
    PRIMITIVE_LINE_STRIP = 4,      // GL_LINE_STRIP, n + 1
    PRIMITIVE_POINT_LIST = 5       // GL_POINTS, n
};

class V3D_I_RENDERER {
  public:
    virtual ~V3D_I_RENDERER() = default;
    virtual void Initialize(float Width, float Height) = 0;
    [[nodiscard]] virtual V3D_I_BUFFER_BASE* CreateVertexBuffer(uint32_t Count, uint32_t Size,
                                                                unsigned long Flags) = 0;
    [[nodiscard]] virtual V3D_I_BUFFER_BASE* CreateIndexBuffer(uint32_t Count, uint32_t Size,
                                                               unsigned long Flags) = 0;
    [[nodiscard]] virtual V3D_I_DECLARATION* CreateDeclaration(const V3D_DECLARATION_ELEMENT* Elements,
                                                               uint32_t Count) = 0;
    virtual void SetVertexBuffer(uint32_t Stream, V3D_I_BUFFER_BASE* Buffer, uint32_t Stride,
                                 uint32_t MinVertex, uint32_t MaxVertex) = 0;
    virtual void SetIndexBuffer(V3D_I_BUFFER_BASE* Buffer, uint32_t Stride) = 0;
    virtual void SetDeclaration(V3D_I_DECLARATION* Declaration) = 0;
    virtual void DrawPrimitives(int Type, uint32_t FirstVertex, uint32_t Count) = 0;
    virtual void DrawIndexedPrimitives(int Type, uint32_t FirstIndex, uint32_t Count) = 0;
    virtual uint32_t ConvertColor(const V3D_COLOR& Color) const = 0;
    virtual void SetTexture(uint32_t Unit, const V3D_I_TEXTURE_BASE* Texture, bool Generate) = 0;
    [[nodiscard]] virtual V3D_I_TEXTURE_BASE* CreateTexture(const MTH_2D_INTEGER& Size, int Format,
                                                            unsigned long Flags) = 0;
    virtual void CheckCaps() = 0;

    // Whether the feature is there. V3D_ASSERT_EXCEPTION (condition
    // "m_Capabilities.find(Cap) != m_Capabilities.end()") before CheckCaps has run.
    bool HasCapability(Capability Cap) const;

    // A vertex buffer of Count elements of T, filled from Data when it is not null.
    template <class T>
    [[nodiscard]] V3D_BUFFER<T> CreateVertexBuffer(uint32_t Count, unsigned long Flags,
                                                   const T* Data = NULL) {
        V3D_BUFFER<T> buffer(CreateVertexBuffer(Count, sizeof(T), Flags));
        if (Data != NULL) buffer.Fill(Data, Count);
        return buffer;
    }
    // An index buffer of Count elements of T, filled from Data when it is not null.
    template <class T>
    [[nodiscard]] V3D_BUFFER<T> CreateIndexBuffer(uint32_t Count, unsigned long Flags, const T* Data = NULL) {
        V3D_BUFFER<T> buffer(CreateIndexBuffer(Count, sizeof(T), Flags));
        if (Data != NULL) buffer.Fill(Data, Count);
        return buffer;
    }
    // The declaration of a fixed-size array of records.
    template <std::size_t N>
    [[nodiscard]] V3D_DECLARATION CreateDeclaration(const V3D_DECLARATION_ELEMENT (&Elements)[N]) {
        return V3D_DECLARATION(CreateDeclaration(Elements, static_cast<uint32_t>(N)));
    }

  protected:
    std::map<Capability, bool> m_Capabilities;
};
