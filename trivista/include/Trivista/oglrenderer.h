// The OpenGL renderer: the one implementation of V3D_I_RENDERER, on OpenGL 1.x with the ARB vertex
// buffer object and multitexture extensions, whose entry points are fetched at run time through
// Qt's QOpenGLContext::getProcAddress. One per process (Singleton); Initialize once a context is
// current, before anything else.
#pragma once

#include <Trivista/declaration.h>
#include <Trivista/glext.h>
#include <Trivista/renderer.h>
#include <Trivista/singleton.h>

#include <string>

class V3D_OGL_RENDERER : public V3D_I_RENDERER, public Singleton<V3D_OGL_RENDERER> {
  public:
    ~V3D_OGL_RENDERER() override = default;
    // The typed helpers of the interface stay visible beside the slots of the same names.
    using V3D_I_RENDERER::CreateDeclaration;
    using V3D_I_RENDERER::CreateIndexBuffer;
    using V3D_I_RENDERER::CreateVertexBuffer;

    // Reads the extension string, checks and loads the required extensions (CheckExtensions),
    // then detects the capabilities. The sizes are not used.
    void Initialize(float Width, float Height) override;
    [[nodiscard]] V3D_I_BUFFER_BASE* CreateVertexBuffer(uint32_t Count, uint32_t Size,
                                                        unsigned long Flags) override;
    [[nodiscard]] V3D_I_BUFFER_BASE* CreateIndexBuffer(uint32_t Count, uint32_t Size,
                                                       unsigned long Flags) override;
    [[nodiscard]] V3D_I_DECLARATION* CreateDeclaration(const V3D_DECLARATION_ELEMENT* Elements,
                                                       uint32_t Count) override;
    // Points the arrays of the current declaration's stream into the buffer, first vertex MinVertex
    // (MaxVertex is not used). V3D_ASSERT_EXCEPTION without a current declaration or for a stream
    // outside 0 to 7.
    void SetVertexBuffer(uint32_t Stream, V3D_I_BUFFER_BASE* Buffer, uint32_t Stride, uint32_t MinVertex,
                         uint32_t MaxVertex) override;
    // Binds the index buffer; Stride is the index size, 2 (GL_UNSIGNED_SHORT) or 4.
    void SetIndexBuffer(V3D_I_BUFFER_BASE* Buffer, uint32_t Stride) override;
    // Switches the three client arrays off and 2D texturing off on units 0 to 3 (unit 3 left
    // active); the declaration becomes current (not owned: it must outlive its use).
    void SetDeclaration(V3D_I_DECLARATION* Declaration) override;
    void DrawPrimitives(int Type, uint32_t FirstVertex, uint32_t Count) override;
    void DrawIndexedPrimitives(int Type, uint32_t FirstIndex, uint32_t Count) override;
    // The colour's ToABGR: in memory red, green, blue, alpha.
    uint32_t ConvertColor(const V3D_COLOR& Color) const override;
    // Binds the texture on the unit (null: unbinds and switches 2D texturing off); with Generate,
    // object-linear coordinate generation for s and t is switched on (null: off).
    void SetTexture(uint32_t Unit, const V3D_I_TEXTURE_BASE* Texture, bool Generate) override;
    // Rivozi3VException naming OpenGL's limit for a size wider or taller than GL_MAX_TEXTURE_SIZE.
    [[nodiscard]] V3D_I_TEXTURE_BASE* CreateTexture(const MTH_2D_INTEGER& Size, int Format,
                                                    unsigned long Flags) override;
    void CheckCaps() override;
    // Unit 0 active with 2D texturing on; nothing in the system calls it.
    virtual void EnableTexturing();

    // V3D_RENDERER_EXCEPTION (operation "CheckExtensions") when either required extension is
    // missing, nothing loaded; otherwise loads the thirteen entry points in order.
    void CheckExtensions();
    // Stores the entry point of that name; V3D_RENDERER_EXCEPTION (detail "wglGetProcAddress",
    // operation "LoadExtension") when there is none. Needs a current context.
    template <class F>
    void LoadExtension(F* Proc, const char* Name);
    // Whether the name is one of the words of the extension string (a longer name that begins
    // with it does not count).
    bool HasExtension(const std::string& Name) const;

  protected:
    friend class Singleton<V3D_OGL_RENDERER>;
    // The current context's entry point of that name, null when there is none (or no context).
    static void (*ProcAddress(const char* Name))();
    V3D_OGL_RENDERER() = default;

    std::string m_Extensions;

  private:
    V3D_RENDERER_DECLARATION* m_CurrentDeclaration = nullptr;
    int m_IndexStride = 0;
};

template <class F>
void V3D_OGL_RENDERER::LoadExtension(F* Proc, const char* Name) {
    *Proc = reinterpret_cast<F>(ProcAddress(Name));
    if (*Proc == nullptr) throw V3D_RENDERER_EXCEPTION("wglGetProcAddress", "LoadExtension");
}

extern template class Singleton<V3D_OGL_RENDERER>;
