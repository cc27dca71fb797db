/*
 * Keeps vertex elements in one list per stream and hands them back in the order added; a stream
 * past the table asserts.
 */
#include <Trivista/declaration.h>
#include <Trivista/exception.h>

void V3D_RENDERER_DECLARATION::AddElement(unsigned int Stream, const TElement& Element) {
    V3D_ASSERT(Stream < m_Elements.size(), "Rivozi3V\\RendererDeclaration");
    m_Elements[Stream].push_back(Element);
}

const std::vector<V3D_RENDERER_DECLARATION::TElement>& V3D_RENDERER_DECLARATION::GetElements(
    unsigned int Stream) const {
    V3D_ASSERT(Stream < m_Elements.size(), "Rivozi3V\\RendererDeclaration");
    return m_Elements[Stream];
}
