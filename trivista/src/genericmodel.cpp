/*
 * Keeps a model's material as four RGBA arrays and a shininess. The setters only change these
 * members; OpenGL gets the values when LoadMaterial sends them, so a change needs a new call
 * before the next draw.
 */
#include <GL/gl.h>
#include <Trivista/genericmodel.h>

namespace {
void Store(float* Target, float r, float g, float b, float a) {
    Target[0] = r;
    Target[1] = g;
    Target[2] = b;
    Target[3] = a;
}
}  // namespace

// The colours are OpenGL's own default material. Opacity becomes the diffuse alpha, which OpenGL
// gives to lit vertices.
V3D_MODEL::V3D_MODEL(float Opacity)
    : m_Ambient{0.2f, 0.2f, 0.2f, 1.0f},
      m_Diffuse{0.8f, 0.8f, 0.8f, Opacity},
      m_Emission{0, 0, 0, 1},
      m_Specular{0, 0, 0, 1},
      m_Shininess(0),
      m_GravityPoint(nullptr),
      m_Type(MDL_IMAGE) {}

V3D_MODEL::~V3D_MODEL() {
    // The model owns this point; it may still be null, which delete accepts.
    delete m_GravityPoint;
}

void V3D_MODEL::SetDiffuse(float r, float g, float b, float a) {
    Store(m_Diffuse, r, g, b, a);
}
void V3D_MODEL::SetAmbient(float r, float g, float b, float a) {
    Store(m_Ambient, r, g, b, a);
}
void V3D_MODEL::SetSpecular(float r, float g, float b, float a) {
    Store(m_Specular, r, g, b, a);
}
void V3D_MODEL::SetEmission(float r, float g, float b, float a) {
    Store(m_Emission, r, g, b, a);
}
void V3D_MODEL::SetShininess(float Shininess) {
    m_Shininess = Shininess;
}

// Sets front faces only; the context must be current.
void V3D_MODEL::LoadMaterial() const {
    glMaterialfv(GL_FRONT, GL_AMBIENT, m_Ambient);
    glMaterialfv(GL_FRONT, GL_DIFFUSE, m_Diffuse);
    glMaterialfv(GL_FRONT, GL_SPECULAR, m_Specular);
    glMaterialfv(GL_FRONT, GL_EMISSION, m_Emission);
    glMaterialf(GL_FRONT, GL_SHININESS, m_Shininess);
}
