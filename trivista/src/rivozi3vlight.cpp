/*
 * Runs OpenGL light 0 as an ambient light of one grey level. SetIntensity only stores the level;
 * Enable sends it to both the light and the light model.
 */
#include <Trivista/rivozi3vgloballight.h>
#include <Trivista/rivozi3vlight.h>

void V3D_LIGHT_POLICY::ResetLight(GLenum Light) {
    const float ambient[4] = {0, 0, 0, 1};
    // OpenGL's initial diffuse and specular colours are white for light 0 and black for the
    // others.
    const float level = Light == GL_LIGHT0 ? 1.0f : 0.0f;
    const float colour[4] = {level, level, level, 1};
    const float position[4] = {0, 0, 1, 0};
    glLightfv(Light, GL_AMBIENT, ambient);
    glLightfv(Light, GL_DIFFUSE, colour);
    glLightfv(Light, GL_SPECULAR, colour);
    glLightfv(Light, GL_POSITION, position);
    glDisable(Light);
}

V3D_GLOBAL_LIGHT::V3D_GLOBAL_LIGHT() {
    m_Color[0] = m_Color[1] = m_Color[2] = 0.5f;
    m_Color[3] = 1.0f;
}

void V3D_GLOBAL_LIGHT::Enable(const float* /*Target*/, const float* /*Eye*/) {
    glLightfv(GL_LIGHT0, GL_AMBIENT, m_Color);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, m_Color);
    glEnable(GL_LIGHT0);
}

void V3D_GLOBAL_LIGHT::Disable() {
    ResetLight(GL_LIGHT0);
}

void V3D_GLOBAL_LIGHT::SetIntensity(float Value) {
    m_Color[0] = m_Color[1] = m_Color[2] = Value;
}
