// A named material preset; it reaches the screen only when copied into a model.
#pragma once

#include <Trivista/resource.h>
#include <Trivista/smartptr.h>

class V3D_MATERIAL : public V3D_I_RESOURCE {
  public:
    // Copies four floats from each array and the shininess; the caller keeps its arrays.
    V3D_MATERIAL(const float* Ambient, const float* Diffuse, const float* Specular, float Shininess,
                 const float* Emission);

    float m_Ambient[4];
    float m_Diffuse[4];
    float m_Specular[4];
    float m_Shininess;
    float m_Emission[4];

  protected:
    ~V3D_MATERIAL() override = default;
};

using V3D_MATERIAL_RESOURCE = SmartPtr<V3D_MATERIAL, CResourceCOM<V3D_MATERIAL> >;
