// The process-wide registry of named resources: a resource can be found again by its name, and
// every resource still registered is destroyed with the manager. Registration does not count as a
// reference. User-interface thread only.
#pragma once

#include <Trivista/resource.h>
#include <Trivista/singleton.h>

#include <map>
#include <string>

class V3D_RESOURCE_MANAGER : public Singleton<V3D_RESOURCE_MANAGER> {
  public:
    // Registers the resource under the name, replacing whatever was registered under it (the
    // replaced resource is neither released nor told), then gives the resource that name.
    // V3D_ASSERT_EXCEPTION (condition "Resource != NULL") for a null resource, map unchanged.
    void Add(const std::string& Name, V3D_I_RESOURCE* Resource);
    // The resource registered under the name with one reference added for the caller, or null.
    [[nodiscard]] V3D_I_RESOURCE* Get(const std::string& Name);
    // Erases the entry of that name, whichever resource it maps to; releases nothing.
    void Remove(const std::string& Name);

  private:
    friend class Singleton<V3D_RESOURCE_MANAGER>;
    V3D_RESOURCE_MANAGER() = default;
    // Releases every registered resource as many times as it has references, so each is deleted.
    ~V3D_RESOURCE_MANAGER();

    std::map<std::string, V3D_I_RESOURCE*> m_Resources;
};

// The one instance lives in the library, whichever module asks for it.
extern template class Singleton<V3D_RESOURCE_MANAGER>;
