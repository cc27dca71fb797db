// Handles through which engine objects are shared: SmartPtr<T, Policy>, with the ownership
// policies CRefCount (a count shared by the handles) and CResourceCOM (the reference count inside
// a V3D_I_RESOURCE). A policy may be typed on a base of T, the object being deleted through that
// base's virtual destructor. Counts are plain integers: user-interface thread only.
#pragma once

#include <Trivista/exception.h>
#include <Trivista/resource.h>

#include <cstddef>
#include <type_traits>
#include <utility>

// A count shared by every handle copied from one another; the last handle deletes the object.
// On a resource (a V3D_I_RESOURCE, such as a texture) the count is the resource's own: the handle
// adopts the reference the resource was created with, AddRef shares and Release drops, so handles
// made from the pointer and handles on the same object found by name form one ownership and the
// object is deleted once.
template <class T>
class CRefCount {
  protected:
    CRefCount() = default;
    CRefCount(const CRefCount& other) : m_Counter(other.m_Counter) {}

    // A handle taking a new pointer over (null included).
    void TakeOver(T* Ptr) {
        if constexpr (IsResource())
            (void)Ptr;
        else
            m_Counter = new int(1);
    }
    // A copy of a handle sharing the pointer.
    void Share(T* Ptr) {
        if constexpr (IsResource()) {
            if (Ptr != nullptr) Ptr->AddRef();
        } else {
            ++*m_Counter;
        }
    }
    // A handle letting the pointer go.
    void ReleasePtr(T* Ptr) {
        if constexpr (IsResource()) {
            if (Ptr != nullptr) Ptr->Release();
        } else {
            if (m_Counter == nullptr) return;
            if (--*m_Counter == 0) {
                delete m_Counter;
                delete Ptr;  // deleting null does nothing
            }
            m_Counter = nullptr;
        }
    }
    void SwapPolicy(CRefCount& other) { std::swap(m_Counter, other.m_Counter); }

  private:
    // Asked where the object is used, so that a handle on a type only declared can be a member.
    static constexpr bool IsResource() { return std::is_base_of_v<V3D_I_RESOURCE, T>; }
    int* m_Counter = nullptr;
};

// The reference count inside a resource: a new handle adopts the reference the resource was
// created with, a copy adds one, a released handle drops one (the resource deletes itself at 0).
template <class T>
class CResourceCOM {
  protected:
    void TakeOver(T*) {}
    void Share(T* Ptr) {
        if (Ptr != nullptr) Ptr->AddRef();
    }
    void ReleasePtr(T* Ptr) {
        if (Ptr != nullptr) Ptr->Release();
    }
    void SwapPolicy(CResourceCOM&) {}
};

template <class T, class Policy = CRefCount<T> >
class SmartPtr : private Policy {
  public:
    // An empty handle.
    SmartPtr() : m_Data(nullptr) { Policy::TakeOver(nullptr); }
    // Takes the pointer over (see the policy).
    SmartPtr(T* Ptr) : m_Data(Ptr) { Policy::TakeOver(Ptr); }
    // Shares the object.
    SmartPtr(const SmartPtr& Copy) : Policy(Copy), m_Data(Copy.m_Data) { Policy::Share(m_Data); }
    ~SmartPtr() { Policy::ReleasePtr(m_Data); }

    SmartPtr& operator=(const SmartPtr& Copy) {
        SmartPtr(Copy).Swap(*this);
        return *this;
    }
    // Nothing when the handle already holds the pointer; otherwise takes it over and releases
    // the old object.
    SmartPtr& operator=(T* Ptr) {
        if (m_Data != Ptr) SmartPtr(Ptr).Swap(*this);
        return *this;
    }

    // The object; V3D_ASSERT_EXCEPTION ("m_Data != NULL") on an empty handle, which stays as it is.
    T& operator*() const {
        V3D_ASSERT(m_Data != NULL, "Rivozi3V\\SmartPtr");
        return *m_Data;
    }
    T* operator->() const {
        V3D_ASSERT(m_Data != NULL, "Rivozi3V\\SmartPtr");
        return m_Data;
    }
    // The bare object without a check (null for an empty handle).
    operator T*() const { return m_Data; }

    void Swap(SmartPtr& Ptr) {
        Policy::SwapPolicy(Ptr);
        std::swap(m_Data, Ptr.m_Data);
    }

  private:
    T* m_Data;
};
