// Hardware buffers: the interface of a vertex or index buffer in graphics memory, and the typed
// handle V3D_BUFFER<T> a model keeps on one.
#pragma once

#include <Trivista/exception.h>
#include <Trivista/smartptr.h>

#include <cstdint>
#include <cstring>

// Buffer lock flags; neither maps for reading and writing.
enum V3D_LOCK_FLAGS { LOCK_READ_ONLY = 1, LOCK_WRITE_ONLY = 2 };

class V3D_I_BUFFER_BASE {
  public:
    explicit V3D_I_BUFFER_BASE(uint32_t Count) : m_Count(Count) {}
    virtual ~V3D_I_BUFFER_BASE() = default;
    V3D_I_BUFFER_BASE(const V3D_I_BUFFER_BASE&) = delete;
    V3D_I_BUFFER_BASE& operator=(const V3D_I_BUFFER_BASE&) = delete;

    // The address of the mapped store plus Offset (Size is not used), mapped as the lock flags say;
    // null when the store cannot be mapped (a zero-byte store among others).
    virtual void* Lock(uint32_t Offset, uint32_t Size, unsigned long Flags) = 0;
    virtual void Unlock() = 0;

    uint32_t GetCount() const { return m_Count; }

  private:
    uint32_t m_Count;
};

template <class T>
class V3D_BUFFER : public SmartPtr<V3D_I_BUFFER_BASE, CRefCount<V3D_I_BUFFER_BASE> > {
    using Base = SmartPtr<V3D_I_BUFFER_BASE, ::CRefCount<V3D_I_BUFFER_BASE> >;

  public:
    V3D_BUFFER() = default;
    V3D_BUFFER(V3D_I_BUFFER_BASE* Buffer) : Base(Buffer) {}
    using Base::operator=;

    // Writes Count elements at the start of the buffer. V3D_ASSERT_EXCEPTION ("Data != NULL") for
    // null data. Zero elements lock nothing. V3D_RENDERER_EXCEPTION (operation "Lock") when the
    // store cannot be mapped; nothing is written then.
    void Fill(const T* Data, uint32_t Count) {
        V3D_ASSERT(Data != NULL, "Rivozi3V\\Buffer");
        if (Count == 0) return;
        void* target = (*this)->Lock(0, 0, 0);
        if (target == nullptr) throw V3D_RENDERER_EXCEPTION("glMapBufferARB", "Lock");
        std::memcpy(target, Data, sizeof(T) * static_cast<size_t>(Count));
        (*this)->Unlock();
    }

    // The bare buffer, for SetVertexBuffer and SetIndexBuffer.
    V3D_I_BUFFER_BASE* GetBuffer() const { return *this; }
    uint32_t GetCount() const { return (*this)->GetCount(); }
};
