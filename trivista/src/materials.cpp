/*
 * Copies four floats each for the ambient, diffuse, specular and emission colours, so each pointer
 * must give at least four readable values.
 */
#include <Trivista/materials.h>

#include <algorithm>

V3D_MATERIAL::V3D_MATERIAL(const float* Ambient, const float* Diffuse, const float* Specular, float Shininess,
                           const float* Emission)
    : m_Shininess(Shininess) {
    std::copy(Ambient, Ambient + 4, m_Ambient);
    std::copy(Diffuse, Diffuse + 4, m_Diffuse);
    std::copy(Specular, Specular + 4, m_Specular);
    std::copy(Emission, Emission + 4, m_Emission);
}
