#include <Trivista/glext.h>
#include <Trivista/rendererbuffer.h>
#include <Trivista/rendererenum.h>

template <unsigned long Target>
V3D_RENDERER_BUFFER<Target>::~V3D_RENDERER_BUFFER() {
    if (m_Buffer != 0 && Glext::glDeleteBuffersARB != nullptr) Glext::glDeleteBuffersARB(1, &m_Buffer);
}

template <unsigned long Target>
void* V3D_RENDERER_BUFFER<Target>::Lock(uint32_t Offset, uint32_t /*Size*/, unsigned long Flags) {
    Glext::glBindBufferARB(Target, m_Buffer);
    // A store that cannot be mapped (zero bytes, out of memory) gives null, and so does the lock:
    // the caller must not write through it.
    auto* data = static_cast<unsigned char*>(Glext::glMapBufferARB(Target, ConvertLockFlags(Flags)));
    if (data == nullptr) return nullptr;
    return data + Offset;
}

template <unsigned long Target>
void V3D_RENDERER_BUFFER<Target>::Unlock() {
    Glext::glUnmapBufferARB(Target);
}

template class V3D_RENDERER_BUFFER<34962>;
template class V3D_RENDERER_BUFFER<34963>;
