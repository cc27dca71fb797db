#include <Trivista/exception.h>
#include <Trivista/resourcemanager.h>

template class Singleton<V3D_RESOURCE_MANAGER>;

V3D_I_RESOURCE::~V3D_I_RESOURCE() {
    // Existing, not Instance: a resource that outlives the manager must not make a new one, which
    // nobody would destroy.
    if (V3D_RESOURCE_MANAGER* manager = V3D_RESOURCE_MANAGER::Existing()) manager->Remove(m_Name);
}

int V3D_I_RESOURCE::Release() {
    const int count = --m_RefCount;
    if (count == 0) delete this;
    return count;
}

void V3D_RESOURCE_MANAGER::Add(const std::string& Name, V3D_I_RESOURCE* Resource) {
    V3D_ASSERT(Resource != NULL, "Rivozi3V\\ResourceManager");
    m_Resources[Name] = Resource;
    Resource->m_Name = Name;
}

V3D_I_RESOURCE* V3D_RESOURCE_MANAGER::Get(const std::string& Name) {
    const auto it = m_Resources.find(Name);
    if (it == m_Resources.end()) return nullptr;
    it->second->AddRef();
    return it->second;
}

void V3D_RESOURCE_MANAGER::Remove(const std::string& Name) {
    m_Resources.erase(Name);
}

V3D_RESOURCE_MANAGER::~V3D_RESOURCE_MANAGER() {
    // The map is read afresh after every deletion: a dying resource removes its own entry, and one
    // that holds others (a model and its textures) may take further entries with it. Every entry
    // of the resource is dropped before it goes, so none is read once it has been deleted (a
    // resource registered under two names would otherwise leave one entry dangling).
    while (!m_Resources.empty()) {
        V3D_I_RESOURCE* resource = m_Resources.begin()->second;
        for (auto it = m_Resources.begin(); it != m_Resources.end();) {
            if (it->second == resource)
                it = m_Resources.erase(it);
            else
                ++it;
        }
        for (int n = resource->GetRefCount(); n > 0; --n) resource->Release();
    }
}
