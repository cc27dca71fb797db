// The base of everything the viewer draws (image slices, volume surfaces, animated volumes): its
// OpenGL material, gravity point and kind, and the operations the viewer calls on every model.
#pragma once

#include <Maths/mth_point.h>
#include <Trivista/resource.h>
#include <Trivista/smartptr.h>

#include <string>

class V3D_TEXTURE;

class V3D_MODEL : public V3D_I_RESOURCE {
  public:
    enum V3D_MODEL_TYPE : int { MDL_IMAGE = 0, MDL_VOLUME = 1, MDL_KINETIC_VOLUME = 2 };

    // OpenGL's initial material, the diffuse alpha being the opacity; no gravity point.
    explicit V3D_MODEL(float Opacity);

    // Draws the model, its material loaded first (LoadMaterial). Context current.
    virtual void Render() = 0;
    // The model's own texture handle, or null for a model that has none.
    virtual V3D_TEXTURE* GetTexture() = 0;
    virtual void LoadTexture(const std::string& Path) = 0;
    virtual void SetDiffuse(float r, float g, float b, float a);

    void SetAmbient(float r, float g, float b, float a);
    void SetSpecular(float r, float g, float b, float a);
    void SetEmission(float r, float g, float b, float a);
    void SetShininess(float Shininess);

    float m_Ambient[4];
    float m_Diffuse[4];
    float m_Emission[4];
    float m_Specular[4];
    float m_Shininess;
    MTH_3D_DOUBLE* m_GravityPoint;  // owned; null until the concrete model sets it
    V3D_MODEL_TYPE m_Type;

  protected:
    // Deletes the gravity point when it is set.
    ~V3D_MODEL() override;
    // Loads the material on GL_FRONT: ambient, diffuse, specular, emission, shininess.
    void LoadMaterial() const;
};

using V3D_MODEL_RESOURCE = SmartPtr<V3D_MODEL, CResourceCOM<V3D_MODEL> >;
