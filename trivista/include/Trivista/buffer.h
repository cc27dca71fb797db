// Hardware buffers: the interface of a vertex or index buffer in graphics memory, and the typed
// handle V3D_BUFFER<T> a model keeps on one.
#pragma once

#include <Trivista/exception.h>
#include <Trivista/smartptr.h>

#include <cstdint>
#include <cstring>
#include <vector>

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
    [[nodiscard]] virtual void* Lock(uint32_t Offset, uint32_t Size, unsigned long Flags) = 0;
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

    // Fill, and the same elements appended to Copy: a chunk at a time, each chunk read from Data
    // once and written to the buffer from cache, where a copy followed by a Fill would read the
    // whole array twice. The same assertion and exception as Fill; Copy is left as it was when
    // the store cannot be mapped.
    void FillAndKeep(const T* Data, uint32_t Count, std::vector<T>& Copy) {
        V3D_ASSERT(Data != NULL, "Rivozi3V\\Buffer");
        if (Count == 0) return;
        const size_t base = Copy.size();
        Copy.reserve(base + Count);  // before the lock: nothing left mapped if it throws
        auto* target = static_cast<unsigned char*>((*this)->Lock(0, 0, 0));
        if (target == nullptr) throw V3D_RENDERER_EXCEPTION("glMapBufferARB", "Lock");
        constexpr uint32_t kChunk = sizeof(T) >= 65536 ? 1 : static_cast<uint32_t>(65536 / sizeof(T));
        for (uint32_t first = 0; first < Count; first += kChunk) {
            const uint32_t n = Count - first < kChunk ? Count - first : kChunk;
            Copy.insert(Copy.end(), Data + first, Data + first + n);
            std::memcpy(target + sizeof(T) * first, Copy.data() + base + first, sizeof(T) * n);
        }
        (*this)->Unlock();
    }

    // The bare buffer, for SetVertexBuffer and SetIndexBuffer.
    V3D_I_BUFFER_BASE* GetBuffer() const { return *this; }
    uint32_t GetCount() const { return (*this)->GetCount(); }
};
