/*
 * Draws through fixed-function OpenGL with ARB buffer objects. Initialize must run first with a
 * current context: it reads the extension list, loads the entry points in Glext and records the
 * optional capabilities. To draw, SetDeclaration chooses the vertex layout, SetVertexBuffer turns
 * each stream's elements into array pointers, SetIndexBuffer binds the indices if needed, and a
 * draw call converts a primitive count into a vertex count. These steps share
 * m_CurrentDeclaration, m_IndexStride and the state of the OpenGL context, so their order matters.
 */
#include <Standard/std_strings.h>
#include <Trivista/exception.h>
#include <Trivista/oglrenderer.h>
#include <Trivista/rendererbuffer.h>
#include <Trivista/rendererenum.h>

#include <QOpenGLContext>
#include <cstdint>
#include <string>

// Explicit instantiation: the singleton's member code for this class is generated in this
// translation unit.
template class Singleton<V3D_OGL_RENDERER>;

namespace Glext {
// These pointers stay null until CheckExtensions loads them, so nothing that calls through them
// may run before Initialize.
PFNGLBINDBUFFERARBPROC glBindBufferARB = nullptr;
PFNGLDELETEBUFFERSARBPROC glDeleteBuffersARB = nullptr;
PFNGLGENBUFFERSARBPROC glGenBuffersARB = nullptr;
PFNGLBUFFERDATAARBPROC glBufferDataARB = nullptr;
PFNGLBUFFERSUBDATAARBPROC glBufferSubDataARB = nullptr;
PFNGLGETBUFFERSUBDATAARBPROC glGetBufferSubDataARB = nullptr;
PFNGLMAPBUFFERARBPROC glMapBufferARB = nullptr;
PFNGLUNMAPBUFFERARBPROC glUnmapBufferARB = nullptr;
PFNGLACTIVETEXTUREARBPROC glActiveTextureARB = nullptr;
PFNGLCLIENTACTIVETEXTUREARBPROC glClientActiveTextureARB = nullptr;
PFNGLCOMPRESSEDTEXIMAGE2DARBPROC glCompressedTexImage2DARB = nullptr;
PFNGLCOMPRESSEDTEXSUBIMAGE2DARBPROC glCompressedTexSubImage2DARB = nullptr;
PFNGLDRAWRANGEELEMENTSPROC glDrawRangeElements = nullptr;
}  // namespace Glext

namespace {

constexpr const char* kUnit = "Rivozi3V\\Renderer";

// A draw of n primitives takes n * Multiplier + Extra vertices: 4 separate triangles need 4 * 3 =
// 12, a strip of 4 triangles needs 4 + 2 = 6.
struct PrimitiveMode {
    GLenum Mode;
    uint32_t Multiplier;
    uint32_t Extra;
};

// Mode and vertex count of n primitives; false for a type that draws nothing.
bool Primitive(int Type, uint32_t Count, GLenum& Mode, GLsizei& Vertices) {
    // Indexed directly by Type, so the rows must stay in the order of the PRIMITIVE_ constants,
    // with the point list last.
    static const PrimitiveMode table[] = {
        {GL_TRIANGLES, 3, 0}, {GL_TRIANGLE_STRIP, 1, 2}, {GL_TRIANGLE_FAN, 1, 1},
        {GL_LINES, 2, 0},     {GL_LINE_STRIP, 1, 1},     {GL_POINTS, 1, 0},
    };
    if (Type < 0 || Type > PRIMITIVE_POINT_LIST) return false;
    Mode = table[Type].Mode;
    Vertices = static_cast<GLsizei>(Count * table[Type].Multiplier + table[Type].Extra);
    return true;
}

// Size is in bytes and serves to place the next element of a vertex; Components and Type go to the
// OpenGL pointer calls.
struct ElementType {
    GLint Components;
    GLenum Type;
    int32_t Size;
};

// The rows follow the order of the TYPE_ constants. An unknown type gives null, which callers must
// test.
const ElementType* TypeOf(int32_t Type) {
    static const ElementType table[] = {
        {1, GL_FLOAT, 4}, {2, GL_FLOAT, 8}, {3, GL_FLOAT, 12}, {4, GL_FLOAT, 16}, {4, GL_UNSIGNED_BYTE, 4},
    };
    if (Type < TYPE_FLOAT1 || Type > TYPE_UBYTE4) return nullptr;
    return &table[Type];
}

// Finds the OpenGL name behind either kind of buffer. Null or another class gives 0, and binding 0
// unbinds the target.
GLuint BufferName(const V3D_I_BUFFER_BASE* Buffer) {
    if (const auto* vertices = dynamic_cast<const RendererVertexBuffer*>(Buffer))
        return vertices->GetBufferId();
    if (const auto* indices = dynamic_cast<const RendererIndexBuffer*>(Buffer)) return indices->GetBufferId();
    return 0;
}

// While a buffer is bound, OpenGL reads the pointer argument of the array and element calls as a
// byte offset into it.
const void* ByteOffset(uintptr_t Offset) {
    return reinterpret_cast<const void*>(Offset);
}

}  // namespace

void V3D_OGL_RENDERER::Initialize(float /*Width*/, float /*Height*/) {
    const auto* text = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    // glGetString may return null, for instance without a current context, and a string cannot be
    // assigned from null.
    m_Extensions = text != nullptr ? text : "";
    CheckExtensions();
    CheckCaps();
}

// Both extensions are required, and a missing one throws before any entry point is loaded. The
// optional features are left to CheckCaps, which only records them.
void V3D_OGL_RENDERER::CheckExtensions() {
    if (!HasExtension("GL_ARB_vertex_buffer_object"))
        throw V3D_RENDERER_EXCEPTION("\"GL_ARB_vertex_buffer_object\"", "CheckExtensions");
    if (!HasExtension("GL_ARB_multitexture"))
        throw V3D_RENDERER_EXCEPTION("\"GL_ARB_multitexture\"", "CheckExtensions");
    LoadExtension(&Glext::glBindBufferARB, "glBindBufferARB");
    LoadExtension(&Glext::glDeleteBuffersARB, "glDeleteBuffersARB");
    LoadExtension(&Glext::glGenBuffersARB, "glGenBuffersARB");
    LoadExtension(&Glext::glBufferDataARB, "glBufferDataARB");
    LoadExtension(&Glext::glBufferSubDataARB, "glBufferSubDataARB");
    LoadExtension(&Glext::glGetBufferSubDataARB, "glGetBufferSubDataARB");
    LoadExtension(&Glext::glMapBufferARB, "glMapBufferARB");
    LoadExtension(&Glext::glUnmapBufferARB, "glUnmapBufferARB");
    LoadExtension(&Glext::glActiveTextureARB, "glActiveTextureARB");
    LoadExtension(&Glext::glClientActiveTextureARB, "glClientActiveTextureARB");
    LoadExtension(&Glext::glCompressedTexImage2DARB, "glCompressedTexImage2DARB");
    LoadExtension(&Glext::glCompressedTexSubImage2DARB, "glCompressedTexSubImage2DARB");
    LoadExtension(&Glext::glDrawRangeElements, "glDrawRangeElements");
}

// Entry points are looked up in the current context; without one the result is null.
void (*V3D_OGL_RENDERER::ProcAddress(const char* Name))() {
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (context == nullptr) return nullptr;
    return context->getProcAddress(Name);
}

bool V3D_OGL_RENDERER::HasExtension(const std::string& Name) const {
    return Std_HasWord(m_Extensions, Name);
}

void V3D_OGL_RENDERER::CheckCaps() {
    m_Capabilities[CAPABILITY_MIPMAP_GENERATION] = HasExtension("GL_SGIS_generate_mipmap");
    // Needs both: the first extension brings the general compressed texture calls, the second the
    // S3TC formats.
    m_Capabilities[CAPABILITY_S3TC] =
        HasExtension("GL_ARB_texture_compression") && HasExtension("GL_EXT_texture_compression_s3tc");
    m_Capabilities[CAPABILITY_NPOT_TEXTURES] = HasExtension("GL_ARB_texture_non_power_of_two");
}

// Reserves Count * Size bytes without filling them, and leaves the new buffer bound to the array
// target.
V3D_I_BUFFER_BASE* V3D_OGL_RENDERER::CreateVertexBuffer(uint32_t Count, uint32_t Size, unsigned long Flags) {
    GLuint name = 0;
    Glext::glGenBuffersARB(1, &name);
    Glext::glBindBufferARB(GL_ARRAY_BUFFER_ARB, name);
    // Multiplied in 64 bits, because 200,000,000 vertices of 32 bytes make 6,400,000,000, more
    // than 32 bits can hold.
    Glext::glBufferDataARB(GL_ARRAY_BUFFER_ARB, static_cast<GLsizeiptrARB>(uint64_t{Count} * Size), nullptr,
                           ConvertUsage(Flags));
    return new RendererVertexBuffer(Count, name);
}

V3D_I_BUFFER_BASE* V3D_OGL_RENDERER::CreateIndexBuffer(uint32_t Count, uint32_t Size, unsigned long Flags) {
    // The store is allocated through the array binding point; the buffer binds as an element
    // array from its first Lock or SetIndexBuffer on.
    GLuint name = 0;
    Glext::glGenBuffersARB(1, &name);
    Glext::glBindBufferARB(GL_ARRAY_BUFFER_ARB, name);
    Glext::glBufferDataARB(GL_ARRAY_BUFFER_ARB, static_cast<GLsizeiptrARB>(uint64_t{Count} * Size), nullptr,
                           ConvertUsage(Flags));
    return new RendererIndexBuffer(Count, name);
}

// Elements of a stream are packed in the order given, and each stream counts its own offsets. In
// one stream, three floats, three floats and four bytes start at 0, 12 and 24. The caller receives
// the new object.
V3D_I_DECLARATION* V3D_OGL_RENDERER::CreateDeclaration(const V3D_DECLARATION_ELEMENT* Elements,
                                                       uint32_t Count) {
    auto* declaration = new V3D_RENDERER_DECLARATION;
    int32_t offsets[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    try {
        for (uint32_t i = 0; i < Count; ++i) {
            const V3D_DECLARATION_ELEMENT& e = Elements[i];
            V3D_ASSERT(e.Stream >= 0 && e.Stream < 8, kUnit);
            declaration->AddElement(static_cast<unsigned int>(e.Stream), {e.Kind, e.Type, offsets[e.Stream]});
            // An unknown type takes no room here, and SetVertexBuffer skips it in the same way.
            if (const ElementType* type = TypeOf(e.Type)) offsets[e.Stream] += type->Size;
        }
    } catch (...) {
        // A failed check or insertion must not leak the half-built declaration.
        delete declaration;
        throw;
    }
    return declaration;
}

// Switches off the position, normal and colour arrays and texturing on four units, so that a
// layout without them does not inherit them from the previous one. SetVertexBuffer switches on
// what the new layout uses, so it has to be called again after this.
void V3D_OGL_RENDERER::SetDeclaration(V3D_I_DECLARATION* Declaration) {
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    for (GLenum unit = 0; unit < 4; ++unit) {
        Glext::glActiveTextureARB(GL_TEXTURE0_ARB + unit);
        glDisable(GL_TEXTURE_2D);
    }
    // Null or a declaration of another class leaves null here, which the check in SetVertexBuffer
    // then catches.
    m_CurrentDeclaration = dynamic_cast<V3D_RENDERER_DECLARATION*>(Declaration);
}

void V3D_OGL_RENDERER::SetVertexBuffer(uint32_t Stream, V3D_I_BUFFER_BASE* Buffer, uint32_t Stride,
                                       uint32_t MinVertex, uint32_t /*MaxVertex*/) {
    V3D_ASSERT(m_CurrentDeclaration != NULL, kUnit);
    V3D_ASSERT(Stream < 8, kUnit);
    // Must come before the pointer calls, since each of them records the buffer bound at that
    // moment.
    Glext::glBindBufferARB(GL_ARRAY_BUFFER_ARB, BufferName(Buffer));
    // Shifts the arrays so that index 0 in a draw call means vertex MinVertex. With MinVertex 100,
    // a stride of 28 and an element at offset 12, the pointer is 2812.
    const uintptr_t first = uintptr_t{MinVertex} * Stride;
    for (const V3D_RENDERER_DECLARATION::TElement& e : m_CurrentDeclaration->GetElements(Stream)) {
        const ElementType* type = TypeOf(e.Type);
        if (type == nullptr) continue;
        const void* pointer = ByteOffset(static_cast<uintptr_t>(e.Offset) + first);
        const auto stride = static_cast<GLsizei>(Stride);
        switch (e.Kind) {
            case ELEMENT_POSITION:
                glEnableClientState(GL_VERTEX_ARRAY);
                glVertexPointer(type->Components, type->Type, stride, pointer);
                break;
            case ELEMENT_NORMAL:
                glEnableClientState(GL_NORMAL_ARRAY);
                // No component count is passed, as OpenGL normals have three components.
                glNormalPointer(type->Type, stride, pointer);
                break;
            case ELEMENT_COLOR:
                glEnableClientState(GL_COLOR_ARRAY);
                glColorPointer(type->Components, type->Type, stride, pointer);
                break;
            case ELEMENT_TEXCOORD0:
            case ELEMENT_TEXCOORD1:
            case ELEMENT_TEXCOORD2:
            case ELEMENT_TEXCOORD3: {
                // Relies on consecutive ELEMENT_TEXCOORD constants: ELEMENT_TEXCOORD2 selects unit
                // 2.
                const GLenum unit = GL_TEXTURE0_ARB + static_cast<GLenum>(e.Kind - ELEMENT_TEXCOORD0);
                Glext::glActiveTextureARB(unit);
                glEnable(GL_TEXTURE_2D);
                // OpenGL keeps two unit selections: the active one governs glEnable, the client
                // one governs the coordinate array. Both must point to the same unit.
                Glext::glClientActiveTextureARB(unit);
                glEnableClientState(GL_TEXTURE_COORD_ARRAY);
                glTexCoordPointer(type->Components, type->Type, stride, pointer);
                break;
            }
            default: break;
        }
    }
}

void V3D_OGL_RENDERER::SetIndexBuffer(V3D_I_BUFFER_BASE* Buffer, uint32_t Stride) {
    Glext::glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, BufferName(Buffer));
    // Kept for DrawIndexedPrimitives, which derives both the index type and the starting offset
    // from it.
    m_IndexStride = static_cast<int>(Stride);
}

// Count is a number of primitives, not of vertices; an unknown Type draws nothing.
void V3D_OGL_RENDERER::DrawPrimitives(int Type, uint32_t FirstVertex, uint32_t Count) {
    GLenum mode = 0;
    GLsizei vertices = 0;
    if (!Primitive(Type, Count, mode, vertices)) return;
    glDrawArrays(mode, static_cast<GLint>(FirstVertex), vertices);
}

void V3D_OGL_RENDERER::DrawIndexedPrimitives(int Type, uint32_t FirstIndex, uint32_t Count) {
    GLenum mode = 0;
    GLsizei indices = 0;
    if (!Primitive(Type, Count, mode, indices)) return;
    // A stride of 2 means 16-bit indices; any other value is read as 32-bit.
    const GLenum type = m_IndexStride == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
    // The start is given in bytes: index 300 with a stride of 2 begins at 600.
    glDrawElements(mode, indices, type,
                   ByteOffset(uintptr_t{FirstIndex} * static_cast<uintptr_t>(m_IndexStride)));
}

uint32_t V3D_OGL_RENDERER::ConvertColor(const V3D_COLOR& Color) const {
    return Color.ToABGR();
}

// A null texture, or one of another class, switches the unit off. Generate controls automatic S
// and T coordinates; when it is false, their current state is left alone, so a caller that turned
// them on should pass true again when removing the texture. The unit remains the active one on
// return.
void V3D_OGL_RENDERER::SetTexture(uint32_t Unit, const V3D_I_TEXTURE_BASE* Texture, bool Generate) {
    Glext::glActiveTextureARB(GL_TEXTURE0_ARB + Unit);
    const auto* texture = dynamic_cast<const V3D_RENDERER_TEXTURE*>(Texture);
    if (texture == nullptr) {
        glDisable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, 0);
        if (Generate) {
            glDisable(GL_TEXTURE_GEN_S);
            glDisable(GL_TEXTURE_GEN_T);
        }
        return;
    }
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture->GetTextureId());
    if (Generate) {
        // Object-linear coordinates are computed from the vertex position before the modelview
        // transform, so the texture stays fixed to the object as it turns.
        glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
        glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
        glEnable(GL_TEXTURE_GEN_S);
        glEnable(GL_TEXTURE_GEN_T);
    }
}

V3D_I_TEXTURE_BASE* V3D_OGL_RENDERER::CreateTexture(const MTH_2D_INTEGER& Size, int Format,
                                                    unsigned long Flags) {
    // Asked first, so that a renderer not yet initialised fails before any OpenGL object is made.
    const bool autoMipmaps = HasCapability(CAPABILITY_MIPMAP_GENERATION);
    int levels = 0;
    // Counts the levels below the full image, halving each side and rounding down until both are
    // 1: 256 x 64 gives 8, hence nine images in all.
    if (Flags & TEXTURE_MIPMAPS) {
        int w = Size.GetX(), h = Size.GetY();
        while (w > 1 || h > 1) {
            if (w > 1) w /= 2;
            if (h > 1) h /= 2;
            ++levels;
        }
    }
    // OpenGL refuses a texture wider or taller than its limit (GL_INVALID_VALUE) and would leave an
    // empty one: refused here, by that limit, before anything is made.
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    // If the query leaves 0, the limit is unknown and the check is skipped.
    if (largest > 0 && (Size.GetX() > largest || Size.GetY() > largest))
        throw Rivozi3VException("Texture de " + std::to_string(Size.GetX()) + " x " +
                                std::to_string(Size.GetY()) +
                                " pixels trop grande : OpenGL n'accepte pas plus de " +
                                std::to_string(largest) + " pixels de côté (GL_MAX_TEXTURE_SIZE)");
    // The object and its software copy first: an impossible size fails before an OpenGL name is
    // taken, so none is left behind.
    auto* texture = new V3D_RENDERER_TEXTURE(Size, Format, levels > 0, autoMipmaps, 0);
    glGenTextures(1, &texture->m_Texture);
    glBindTexture(GL_TEXTURE_2D, texture->m_Texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    // The minifying filter uses mipmaps, so OpenGL treats the texture as incomplete unless every
    // level up to this maximum exists. With levels at 0, the single image is enough.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels);
    // Makes OpenGL rebuild the smaller levels whenever the base image changes.
    if (levels > 0 && autoMipmaps) glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP_SGIS, GL_TRUE);
    const GLenum internal = ConvertPixelFormat(Format).Internal;
    int w = Size.GetX(), h = Size.GetY();
    // Allocates each level without pixel data, halving the sides as in the count above so that the
    // sizes match what OpenGL expects.
    for (int level = 0; level <= levels; ++level) {
        glTexImage2D(GL_TEXTURE_2D, level, static_cast<GLint>(internal), w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     nullptr);
        if (w > 1) w /= 2;
        if (h > 1) h /= 2;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

void V3D_OGL_RENDERER::EnableTexturing() {
    // glEnable acts on the active unit, and SetDeclaration leaves unit 3 active, so unit 0 is
    // selected first.
    Glext::glActiveTextureARB(GL_TEXTURE0_ARB);
    glEnable(GL_TEXTURE_2D);
}
