// Light policies: a named lighting set-up the viewer switches on before each frame and off when
// the user picks another. Context current for Enable, Disable and ResetLight.
#pragma once

#include <GL/gl.h>
#include <Trivista/resource.h>
#include <Trivista/smartptr.h>

class V3D_LIGHT_POLICY : public V3D_I_RESOURCE {
  public:
    // Target is the point looked at, Eye the camera position.
    virtual void Enable(const float* Target, const float* Eye) = 0;
    virtual void Disable() = 0;
    virtual void SetIntensity(float Value) = 0;

    // Puts the light back to OpenGL's initial values (white diffuse and specular for GL_LIGHT0,
    // black for the others; position (0, 0, 1, 0)) and switches it off. The light model's ambient
    // is left as it is.
    void ResetLight(GLenum Light);

    float m_Color[4] = {0, 0, 0, 0};

  protected:
    V3D_LIGHT_POLICY() = default;
    ~V3D_LIGHT_POLICY() override = default;
};

using V3D_LIGHT_RESOURCE = SmartPtr<V3D_LIGHT_POLICY, CResourceCOM<V3D_LIGHT_POLICY> >;
