// Finding the viewer's models: by position and kind, by number among the models of one kind, and
// free resource names. Shared by the viewer's source files.
#pragma once

#include <Trivista/resourcemanager.h>
#include <Trivista/v3d_viewer.h>

#include <string>

namespace v3d_viewer_detail {

// The model at that position of Models when it is of the class asked for, else null (also for a
// position outside the list). Models keeps its reference.
template <class Model>
Model* ModelAt(V3D_VIEWER& viewer, int position) {
    return dynamic_cast<Model*>(static_cast<V3D_MODEL*>(viewer.Models.GetAt(position)));
}

// Position in Models of the model with that number among the models of one kind, or -1 (every
// negative number included).
inline int RetrieveIndexOfKind(TLinkedList<V3D_MODEL_RESOURCE>& models, V3D_MODEL::V3D_MODEL_TYPE type,
                               int number) {
    if (number < 0) return -1;
    int seen = 0;
    for (int position = 0; position < models.GetCount(); ++position) {
        V3D_MODEL* model = models.GetAt(position);
        if (model == nullptr || model->m_Type != type) continue;
        if (++seen == number + 1) return position;
    }
    return -1;
}

inline int CountOfKind(TLinkedList<V3D_MODEL_RESOURCE>& models, V3D_MODEL::V3D_MODEL_TYPE type) {
    int count = 0;
    for (int position = 0; position < models.GetCount(); ++position) {
        V3D_MODEL* model = models.GetAt(position);
        if (model != nullptr && model->m_Type == type) ++count;
    }
    return count;
}

// Whether the manager holds a resource of that name (the reference Get adds is given back).
inline bool NameTaken(V3D_RESOURCE_MANAGER& manager, const std::string& name) {
    V3D_I_RESOURCE* found = manager.Get(name);
    if (found == nullptr) return false;
    found->Release();
    return true;
}

// The name, then "to" + suffix appended while a registered resource holds it.
inline std::string FreeName(V3D_RESOURCE_MANAGER& manager, std::string name, const std::string& suffix) {
    while (NameTaken(manager, name)) name += "to" + suffix;
    return name;
}

}  // namespace v3d_viewer_detail
