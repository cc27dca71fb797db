// The OpenGL buffer object behind V3D_I_BUFFER_BASE; the target is GL_ARRAY_BUFFER_ARB (vertices)
// or GL_ELEMENT_ARRAY_BUFFER_ARB (indices). Needs the context current for every call, deletion
// included.
#pragma once

#include <GL/gl.h>
#include <Trivista/buffer.h>

template <unsigned long Target>
class V3D_RENDERER_BUFFER : public V3D_I_BUFFER_BASE {
  public:
    V3D_RENDERER_BUFFER(uint32_t Count, GLuint Buffer) : V3D_I_BUFFER_BASE(Count), m_Buffer(Buffer) {}
    ~V3D_RENDERER_BUFFER() override;

    [[nodiscard]] void* Lock(uint32_t Offset, uint32_t Size, unsigned long Flags) override;
    void Unlock() override;

    GLuint GetBufferId() const { return m_Buffer; }

  private:
    GLuint m_Buffer;
};

using RendererVertexBuffer = V3D_RENDERER_BUFFER<34962>;
using RendererIndexBuffer = V3D_RENDERER_BUFFER<34963>;

extern template class V3D_RENDERER_BUFFER<34962>;
extern template class V3D_RENDERER_BUFFER<34963>;
