// Conversions of the engine's usage flags, lock flags and pixel formats into OpenGL's values.
#pragma once

#include <GL/gl.h>
#include <Trivista/buffer.h>

// Client format, internal format and client type of a pixel format.
struct V3D_OGL_PIXEL_FORMAT {
    GLenum Format;
    GLenum Internal;
    GLenum Type;
};

// GL_STATIC_DRAW_ARB whatever the flags: geometry is uploaded once and drawn many times.
GLenum ConvertUsage(unsigned long Flags);
// LOCK_WRITE_ONLY set: GL_WRITE_ONLY_ARB; else LOCK_READ_ONLY set: GL_READ_ONLY_ARB; else
// GL_READ_WRITE_ARB (so 3 maps write-only).
GLenum ConvertLockFlags(unsigned long Flags);
// The triple of a pixel format PXF_L8 .. PXF_DXTC5 (compressed formats have type 0); all zeros for
// any other value.
V3D_OGL_PIXEL_FORMAT ConvertPixelFormat(int Format);
