// The global light: light 0 and the light model's ambient in one grey.
#pragma once

#include <Trivista/rivozi3vlight.h>

class V3D_GLOBAL_LIGHT : public V3D_LIGHT_POLICY {
  public:
    // Colour (0.5, 0.5, 0.5, 1).
    V3D_GLOBAL_LIGHT();
    // Light 0's ambient and the light model's ambient become the colour; light 0 on. The two
    // points are not used.
    void Enable(const float* Target, const float* Eye) override;
    // ResetLight of GL_LIGHT0.
    void Disable() override;
    // Red, green and blue of the colour; shows at the next Enable.
    void SetIntensity(float Value) override;

  protected:
    ~V3D_GLOBAL_LIGHT() override = default;
};
