// Lights and materials: the light policies and material presets shared through the resource
// manager, and the operations that change how the models look.
#include <GL/gl.h>
#include <Trivista/multimodel.h>
#include <Trivista/resourcemanager.h>
#include <Trivista/rivozi3vgloballight.h>
#include <Trivista/v3d_viewer.h>
#include <Trivista/volumemodel.h>

#include <algorithm>

#include "v3d_viewer_models.h"

namespace {

// The colours have three components; InitMaterials adds a fourth of 1. The name is also the key
// under which the material is shared in the resource manager.
struct MaterialPreset {
    const char* name;
    float ambient[3];
    float diffuse[3];
    float specular[3];
    float shininess;
    float emission[3];
};

// In the order of the popup menu: a preset's position is its item's index.
const MaterialPreset kPresets[] = {
    {"Classic", {0.2f, 0.2f, 0.2f}, {0.8f, 0.8f, 0.8f}, {0, 0, 0}, 0.0f, {0, 0, 0}},
    {"Bone", {0.7f, 0.7f, 0.3f}, {0.9f, 0.9f, 0.8f}, {0.05f, 0.05f, 0.05f}, 0.1f, {0, 0, 0}},
    {"Chrome", {0.25f, 0.25f, 0.25f}, {0.4f, 0.4f, 0.4f}, {0.77f, 0.77f, 0.77f}, 78.6f, {0, 0, 0}},
    {"Plastic", {0, 0, 0}, {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, 32.0f, {0, 0, 0}},
    {"Glass", {0, 0, 0}, {0.65f, 0.65f, 0.65f}, {0.5f, 0.5f, 0.5f}, 53.0f, {0, 0, 0}},
};

// The resource of that name and type with one reference for the caller, or null (a resource of
// another type under the name is given back).
template <class T>
T* FindResource(V3D_RESOURCE_MANAGER& manager, const std::string& name) {
    // Get adds a reference. On success it passes to the caller, who must keep or release it; on a
    // type mismatch the caller sees only null, so it has to be given back here or it would leak.
    V3D_I_RESOURCE* found = manager.Get(name);
    T* typed = dynamic_cast<T*>(found);
    if (found != nullptr && typed == nullptr) found->Release();
    return typed;
}

// Copies the preset into the model; the model keeps its own diffuse colour and opacity.
void ApplyPreset(V3D_MODEL& model, const V3D_MATERIAL& preset) {
    model.SetAmbient(preset.m_Ambient[0], preset.m_Ambient[1], preset.m_Ambient[2], preset.m_Ambient[3]);
    model.SetSpecular(preset.m_Specular[0], preset.m_Specular[1], preset.m_Specular[2], preset.m_Specular[3]);
    // The model's own values are written back and the preset's diffuse is not read. Chrome on a
    // red model at opacity 0.5 brings specular 0.77 and shininess 78.6, yet the model stays red at
    // 0.5. As the alpha does not change, the transparency lists need no update.
    model.SetDiffuse(model.m_Diffuse[0], model.m_Diffuse[1], model.m_Diffuse[2], model.m_Diffuse[3]);
    model.SetEmission(preset.m_Emission[0], preset.m_Emission[1], preset.m_Emission[2], preset.m_Emission[3]);
    model.SetShininess(preset.m_Shininess);
}

void RemoveEntry(std::vector<int>& order, int position) {
    // The position is a value to look for, not a place in the vector: removing 4 from {4, 1, 2}
    // leaves {1, 2}. The others keep their order and are not renumbered, and an absent value
    // changes nothing.
    order.erase(std::remove(order.begin(), order.end(), position), order.end());
}

bool Holds(const std::vector<int>& order, int position) {
    return std::find(order.begin(), order.end(), position) != order.end();
}

}  // namespace

void V3D_VIEWER::InitLights() {
    // Index 0 is valid once this method ends, because both paths below add a policy to the list.
    CurrentLightIndex = 0;
    const std::string name = "Global";
    if (V3D_LIGHT_POLICY* found = FindResource<V3D_LIGHT_POLICY>(*ResourceManager, name)) {
        LightPolicies.Add(V3D_LIGHT_RESOURCE(found));  // the list keeps the reference Get added
        return;
    }
    V3D_LIGHT_RESOURCE created(new V3D_GLOBAL_LIGHT);
    LightPolicies.Add(created);
    // Registering the policy lets a later lookup of the name find this one instead of creating
    // another. SetLight also depends on it, since it fetches the current policy by name.
    ResourceManager->Add(name, created);
}

void V3D_VIEWER::InitMaterials() {
    for (const MaterialPreset& preset : kPresets) {
        // Found or created, each preset adds exactly one element, so positions in Materials match
        // those in kPresets. Skipping one would shift every later menu item to the wrong material.
        if (V3D_MATERIAL* found = FindResource<V3D_MATERIAL>(*ResourceManager, preset.name)) {
            Materials.Add(V3D_MATERIAL_RESOURCE(found));
            continue;
        }
        const float ambient[4] = {preset.ambient[0], preset.ambient[1], preset.ambient[2], 1};
        const float diffuse[4] = {preset.diffuse[0], preset.diffuse[1], preset.diffuse[2], 1};
        const float specular[4] = {preset.specular[0], preset.specular[1], preset.specular[2], 1};
        const float emission[4] = {preset.emission[0], preset.emission[1], preset.emission[2], 1};
        V3D_MATERIAL_RESOURCE created(
            new V3D_MATERIAL(ambient, diffuse, specular, preset.shininess, emission));
        Materials.Add(created);
        ResourceManager->Add(preset.name, created);
    }
}

void V3D_VIEWER::SetMaterial(int material, V3D_MODEL::V3D_MODEL_TYPE type, int index) {
    // The preset is fetched only when a model matches, so a wrong material number goes unnoticed
    // if there is nothing to apply it to.
    const auto apply = [&](V3D_MODEL& model) {
        // An empty element (a position outside the presets) raises the handle's assertion.
        V3D_MATERIAL_RESOURCE preset = Materials.GetAt(material);
        ApplyPreset(model, *preset);
    };
    // With -1 every model of the given type gets the preset and the current model stays as it was.
    // Any other index counts models of that type only, and the one found becomes current.
    if (index == -1) {
        const int count = Models.GetCount();
        for (int position = 0; position < count; ++position) {
            V3D_MODEL* model = Models.GetAt(position);
            if (model != nullptr && model->m_Type == type) apply(*model);
        }
    } else {
        // A type without a case below, such as an image, keeps position -1 and so names no model.
        int position = -1;
        if (type == V3D_MODEL::MDL_VOLUME)
            position = RetrieveVolumeIndex(index);
        else if (type == V3D_MODEL::MDL_KINETIC_VOLUME)
            position = RetrieveKineticVolumeIndex(index);  // kinetic volume branch
        V3D_MODEL* model = Models.GetAt(position);
        if (model != nullptr && model->m_Type == type) {
            apply(*model);
            CurrentModelIndex = position;
        }
    }
    Repaint();
}

void V3D_VIEWER::SetColor(const float* colour, int index, int kineticIndex) {
    if (colour == nullptr) return;
    ContextScope scope(*this);
    // A kinetic index takes precedence over the volume index. With both at -1 no model changes and
    // only the repaint is left.
    if (kineticIndex != -1) {
        // Kinetic volume branch: one frame, or the model and every frame.
        const int position = RetrieveKineticVolumeIndex(kineticIndex);
        auto* kinetic = v3d_viewer_detail::ModelAt<V3D_KINETIC_VOLUME_MODEL>(*this, position);
        if (kinetic != nullptr) {
            // The fourth component of the colour is ignored: the kinetic model's alpha is used,
            // for a single frame too. Opacity changes go through SetOpacity, which keeps the
            // transparency lists right.
            const float alpha = kinetic->m_Diffuse[3];
            // With three frames, index 2 colours the last one, while 3 or -1 falls through to the
            // whole kinetic volume.
            if (index >= 0 && index < kinetic->m_Frames.GetCount())
                kinetic->SetFrameColor(colour[0], colour[1], colour[2], alpha, index);
            else
                kinetic->SetDiffuse(colour[0], colour[1], colour[2], alpha);
            CurrentModelIndex = position;
        }
    } else if (index >= 0) {
        const int position = RetrieveVolumeIndex(index);
        V3D_MODEL* model = Models.GetAt(position);
        if (model != nullptr && model->m_Type == V3D_MODEL::MDL_VOLUME) {
            model->SetDiffuse(colour[0], colour[1], colour[2], model->m_Diffuse[3]);
            CurrentModelIndex = position;
        }
    }
    Repaint();
}

void V3D_VIEWER::SetOpacity(float opacity, V3D_MODEL::V3D_MODEL_TYPE type, int index) {
    ContextScope scope(*this);
    // With -1 the type is not looked at: volumes, kinetic volumes and images all get the opacity,
    // and the current model does not change.
    if (index == -1) {
        for (int position = 0; position < Models.GetCount(); ++position)
            SetOpacity(opacity, Models.GetAt(position), position);
    } else {
        int position = -1;
        if (type == V3D_MODEL::MDL_VOLUME)
            position = RetrieveVolumeIndex(index);
        else if (type == V3D_MODEL::MDL_KINETIC_VOLUME)
            position = RetrieveKineticVolumeIndex(index);  // kinetic volume branch
        else if (type == V3D_MODEL::MDL_IMAGE)
            position = RetrieveImageIndex(index);
        V3D_MODEL* model = Models.GetAt(position);
        if (model != nullptr && model->m_Type == type) {
            // This calls the overload that takes a model and its position, which changes the alpha
            // and moves the position between the transparency lists.
            SetOpacity(opacity, model, position);
            CurrentModelIndex = position;
        }
    }
    Repaint();
}

void V3D_VIEWER::SetOpacity(float opacity, V3D_MODEL* model, int position) {
    if (model == nullptr) return;
    // The sort below reads the matrix stack: this form makes the context current itself.
    ContextScope scope(*this);
    // Only exactly 1.0 counts as opaque; 0.99 is already translucent. The state must be read
    // before SetDiffuse overwrites it.
    const bool wasTranslucent = model->m_Diffuse[3] != 1.0f;
    // A kinetic model passes the alpha on to its frames.
    model->SetDiffuse(model->m_Diffuse[0], model->m_Diffuse[1], model->m_Diffuse[2], opacity);
    const bool translucent = model->m_Diffuse[3] != 1.0f;
    // The position moves only if the list really holds it, which keeps OpaqueCount in step with
    // OpaqueOrder. With {0, 1, 2} and a count of 3, making position 1 translucent leaves {0, 2}
    // and 2, and 1 joins the end of TranslucentOrder.
    if (!wasTranslucent && translucent && Holds(Transparency.OpaqueOrder, position)) {
        --Transparency.OpaqueCount;
        RemoveEntry(Transparency.OpaqueOrder, position);
        Transparency.TranslucentOrder.push_back(position);
    } else if (wasTranslucent && !translucent && Holds(Transparency.TranslucentOrder, position)) {
        ++Transparency.OpaqueCount;
        RemoveEntry(Transparency.TranslucentOrder, position);
        Transparency.OpaqueOrder.push_back(position);
    }
    // The sort runs even when no list changed, for example on a step from 0.5 to 0.25.
    SortForTransparence();
}

void V3D_VIEWER::SetRenderingMode(int mode, int index) {
    ContextScope scope(*this);
    const auto apply = [mode](V3D_MODEL* model) {
        // The cast also gives null for a null model, so the loop below can pass on whatever the
        // list returns. Mode 0 draws edges and mode 1 filled faces; another number leaves the
        // volume as it is.
        auto* volume = dynamic_cast<V3D_VOLUME_MODEL*>(model);
        if (volume == nullptr || model->m_Type != V3D_MODEL::MDL_VOLUME) return;
        if (mode == 0) volume->m_RenderingMode = GL_LINE;
        if (mode == 1) volume->m_RenderingMode = GL_FILL;
    };
    if (index == -1) {
        for (int position = 0; position < Models.GetCount(); ++position) apply(Models.GetAt(position));
    } else {
        const int position = RetrieveVolumeIndex(index);
        V3D_MODEL* model = Models.GetAt(position);
        // The type is checked here as well as in the lambda, so that CurrentModelIndex moves only
        // to a real volume.
        if (model != nullptr && model->m_Type == V3D_MODEL::MDL_VOLUME) {
            CurrentModelIndex = position;
            apply(model);
        }
    }
    Repaint();
}

void V3D_VIEWER::SetLight(int light) {
    ContextScope scope(*this);
    // The paint needs a policy at the current index: a position outside the list changes nothing.
    if (light >= 0 && light < LightPolicies.GetCount()) {
        // The policy being left must be disabled while CurrentLightIndex still points at it. Only
        // the index changes afterwards; the new policy is not enabled here.
        V3D_LIGHT_RESOURCE element = LightPolicies.GetAt(CurrentLightIndex);
        // The handle takes over the reference FindResource returns and gives it up at the end of
        // the block. The policy must still be registered under its own name, as the result is used
        // without a null test.
        V3D_LIGHT_RESOURCE current(FindResource<V3D_LIGHT_POLICY>(*ResourceManager, element->GetName()));
        current->Disable();
        CurrentLightIndex = light;
    }
    Repaint();
}

std::string V3D_VIEWER::GetLightLabel(int position) {
    // The position must lie between 0 and GetNbrOfLightPolicies() - 1, since the element is used
    // without a test.
    return LightPolicies.GetAt(position)->GetName();
}

std::string V3D_VIEWER::GetMaterialLabel(int position) {
    // The same holds for GetNbrOfMaterialPolicies(). Positions follow the preset order, so 1 is
    // the Bone material.
    return Materials.GetAt(position)->GetName();
}

int V3D_VIEWER::GetNbrOfLightPolicies() {
    return LightPolicies.GetCount();
}

int V3D_VIEWER::GetNbrOfMaterialPolicies() {
    return Materials.GetCount();
}
