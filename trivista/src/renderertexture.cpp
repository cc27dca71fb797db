/*
 * Sends pixels to an existing OpenGL texture by two routes. Update uploads a rectangle of the CPU
 * copy, m_ImageData, so the copy must be changed before the call. UpdateFrom skips the copy and
 * uploads the caller's bytes at full size, or returns false and leaves the texture untouched, so
 * that the caller can fall back to Update. Both restore the unpack alignment and leave no texture
 * bound.
 */
#include <GL/glu.h>
#include <Trivista/exception.h>
#include <Trivista/glext.h>
#include <Trivista/rendererenum.h>
#include <Trivista/texturebase.h>

#include <cstdint>
#include <memory>

namespace {
constexpr const char* kUnit = "Rivozi3V\\RendererTexture";

bool IsCompressed(int Format) {
    return Format == PXF_DXTC1 || Format == PXF_DXTC3 || Format == PXF_DXTC5;
}
}  // namespace

V3D_RENDERER_TEXTURE::~V3D_RENDERER_TEXTURE() {
    if (m_Texture != 0) glDeleteTextures(1, &m_Texture);
}

void V3D_RENDERER_TEXTURE::Update(const V3D_RECTANGLE& Rect) {
    // Intersects alone lets a rectangle that contains the whole texture through: it must also lie
    // within the texture's bounds.
    const bool inside = Rect.GetLeft() >= 0 && Rect.GetTop() >= 0 && Rect.GetWidth() >= 0 &&
                        Rect.GetHeight() >= 0 && int64_t{Rect.GetLeft()} + Rect.GetWidth() <= m_Size.GetX() &&
                        int64_t{Rect.GetTop()} + Rect.GetHeight() <= m_Size.GetY();
    if (!inside || V3D_RECTANGLE(0, 0, m_Size.x, m_Size.y).Intersects(Rect) != INT_IN)
        throw V3D_ASSERT_EXCEPTION(kUnit, __LINE__,
                                   "Condition non satisfaite\n\n"
                                   "V3D_RECTANGLE(0, 0, m_Size.x, m_Size.y).Intersects(Rect) == INT_IN");
    glBindTexture(GL_TEXTURE_2D, m_Texture);
    // Comparing sizes is enough: the bounds check above forces a full-size rectangle to start at
    // (0, 0).
    const bool whole = Rect.GetWidth() == m_Size.GetX() && Rect.GetHeight() == m_Size.GetY();
    std::unique_ptr<V3D2_IMAGE> part;
    if (!whole) part = std::make_unique<V3D2_IMAGE>(m_ImageData, Rect);
    // When only a part is sent, this points into part, which must live until the upload is done.
    const unsigned char* pixels = whole ? m_ImageData.GetData() : part->GetData();
    const int copyFormat = m_ImageData.GetFormat();
    const V3D_OGL_PIXEL_FORMAT client = ConvertPixelFormat(copyFormat);
    // The copy's rows are packed one after the other, whatever their length (a 3-byte format).
    GLint alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    // With an alignment of 4, OpenGL would step 12 bytes for a row of three 3-byte pixels that
    // takes only 9.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (IsCompressed(copyFormat)) {
        Glext::glCompressedTexSubImage2DARB(
            GL_TEXTURE_2D, 0, Rect.GetLeft(), Rect.GetTop(), Rect.GetWidth(), Rect.GetHeight(),
            client.Internal, Rect.GetWidth() * Rect.GetHeight() * GetBytesPerPixel(copyFormat), pixels);
    } else if (!m_HasMipmaps || m_AutoMipmaps) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, Rect.GetLeft(), Rect.GetTop(), Rect.GetWidth(), Rect.GetHeight(),
                        client.Format, client.Type, pixels);
    } else {
        // OpenGL does not rebuild the levels: every one is made again from the whole copy.
        gluBuild2DMipmaps(GL_TEXTURE_2D, static_cast<GLint>(ConvertPixelFormat(m_Format).Internal),
                          m_Size.GetX(), m_Size.GetY(), client.Format, client.Type, m_ImageData.GetData());
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Pixels must hold m_Size tightly packed pixels in Format; only null is checked. Mipmaps that
// OpenGL does not rebuild are refused, since only level 0 is written.
bool V3D_RENDERER_TEXTURE::UpdateFrom(const unsigned char* Pixels, int Format) {
    if (Pixels == nullptr || IsCompressed(m_Format) || IsCompressed(Format) ||
        (m_HasMipmaps && !m_AutoMipmaps))
        return false;
    const V3D_OGL_PIXEL_FORMAT client = ConvertPixelFormat(Format);
    // An unknown format converts to type 0.
    if (client.Type == 0) return false;
    glBindTexture(GL_TEXTURE_2D, m_Texture);
    GLint alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, m_Size.GetX(), m_Size.GetY(), client.Format, client.Type, Pixels);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glBindTexture(GL_TEXTURE_2D, 0);
    return true;
}
