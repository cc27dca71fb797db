// The OpenGL entry points the engine fetches at run time (vertex buffer objects, multitexture,
// compressed textures, ranged drawing). They live in namespace Glext so that they never clash with
// the prototypes of the system's GL headers; null until the renderer's CheckExtensions fills them.
// Process-wide, written only by CheckExtensions: user-interface thread only.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>

namespace Glext {
extern PFNGLBINDBUFFERARBPROC glBindBufferARB;
extern PFNGLDELETEBUFFERSARBPROC glDeleteBuffersARB;
extern PFNGLGENBUFFERSARBPROC glGenBuffersARB;
extern PFNGLBUFFERDATAARBPROC glBufferDataARB;
extern PFNGLBUFFERSUBDATAARBPROC glBufferSubDataARB;        // fetched, not called
extern PFNGLGETBUFFERSUBDATAARBPROC glGetBufferSubDataARB;  // fetched, not called
extern PFNGLMAPBUFFERARBPROC glMapBufferARB;
extern PFNGLUNMAPBUFFERARBPROC glUnmapBufferARB;
extern PFNGLACTIVETEXTUREARBPROC glActiveTextureARB;
extern PFNGLCLIENTACTIVETEXTUREARBPROC glClientActiveTextureARB;
extern PFNGLCOMPRESSEDTEXIMAGE2DARBPROC glCompressedTexImage2DARB;  // fetched, not called
extern PFNGLCOMPRESSEDTEXSUBIMAGE2DARBPROC glCompressedTexSubImage2DARB;
extern PFNGLDRAWRANGEELEMENTSPROC glDrawRangeElements;  // fetched, not called
}  // namespace Glext
