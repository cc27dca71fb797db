/*
 * Translates the library's usage, lock and pixel format values into OpenGL ones for buffers and
 * textures.
 */
#include <GL/gl.h>
#include <GL/glext.h>
#include <Trivista/imagefortexture.h>
#include <Trivista/rendererenum.h>

GLenum ConvertUsage(unsigned long /*Flags*/) {
    return GL_STATIC_DRAW_ARB;
}

// Write-only is tested first, so it wins when both flags are set; neither flag means read and
// write.
GLenum ConvertLockFlags(unsigned long Flags) {
    if (Flags & LOCK_WRITE_ONLY) return GL_WRITE_ONLY_ARB;
    if (Flags & LOCK_READ_ONLY) return GL_READ_ONLY_ARB;
    return GL_READ_WRITE_ARB;
}

// Gives the client layout, the internal format and the component type. Type 0 marks formats
// without plain pixels: the compressed ones, and unknown ones, which are zero throughout.
V3D_OGL_PIXEL_FORMAT ConvertPixelFormat(int Format) {
    switch (Format) {
        case PXF_L8: return {GL_LUMINANCE, GL_LUMINANCE8, GL_UNSIGNED_BYTE};
        case PXF_A8L8: return {GL_LUMINANCE_ALPHA, GL_LUMINANCE8_ALPHA8, GL_UNSIGNED_BYTE};
        case PXF_A1R5G5B5: return {GL_BGRA, GL_RGB5_A1, GL_UNSIGNED_SHORT_1_5_5_5_REV};
        case PXF_A4R4G4B4: return {GL_BGRA, GL_RGBA4, GL_UNSIGNED_SHORT_4_4_4_4_REV};
        case PXF_R8G8B8: return {GL_BGR, GL_RGB8, GL_UNSIGNED_BYTE};
        case PXF_A8R8G8B8: return {GL_BGRA, GL_RGBA8, GL_UNSIGNED_BYTE};
        case PXF_R8G8B8A8: return {GL_RGBA, GL_RGBA8, GL_UNSIGNED_BYTE};
        case PXF_DXTC1: return {GL_BGR, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0};
        case PXF_DXTC3: return {GL_BGRA, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0};
        case PXF_DXTC5: return {GL_BGRA, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0};
        default: return {0, 0, 0};
    }
}
