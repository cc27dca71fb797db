// Named, reference-counted resources: the engine's models, materials, light policies and textures.
// A resource starts with one reference (its creator's), deletes itself when the last one is
// released and unregisters its name from the resource manager as it dies.
#pragma once

#include <string>

class V3D_RESOURCE_MANAGER;

class V3D_I_RESOURCE {
  public:
    V3D_I_RESOURCE() = default;
    V3D_I_RESOURCE(const V3D_I_RESOURCE&) = delete;
    V3D_I_RESOURCE& operator=(const V3D_I_RESOURCE&) = delete;

    // Adds one reference.
    void AddRef() { ++m_RefCount; }
    // Drops one reference and returns the new count; at 0 the resource deletes itself.
    int Release();
    // The name under which the resource is (or was last) registered; empty until then.
    const std::string& GetName() const { return m_Name; }
    // The number of references.
    int GetRefCount() const { return m_RefCount; }

  protected:
    // Removes the entry of the resource's name from the resource manager, when a manager exists
    // (removal is by name: an entry that another resource took over under that name goes too).
    virtual ~V3D_I_RESOURCE() = 0;

  private:
    friend class V3D_RESOURCE_MANAGER;  // names the resource when registering it
    std::string m_Name;
    int m_RefCount = 1;
};
