/*
 * Answers capability queries from a map, asserting first that the key is there.
 */
#include <Trivista/exception.h>
#include <Trivista/renderer.h>

bool V3D_I_RENDERER::HasCapability(Capability Cap) const {
    V3D_ASSERT(m_Capabilities.find(Cap) != m_Capabilities.end(), "Rivozi3V\\Renderer");
    return m_Capabilities.find(Cap)->second;
}
