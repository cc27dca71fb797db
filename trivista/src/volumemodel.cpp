/*
 * Holds an indexed triangle mesh both in GPU buffers and in CPU copies, and draws it with an
 * optional texture. The constructor checks the indices, then creates the declaration and buffers;
 * Rebuild makes them again from the copies, which must therefore stay in step with the counts. The
 * model also keeps a map from image number to a side flag for clipping planes, which callers read
 * by position.
 */
#include <Trivista/exception.h>
#include <Trivista/imagefortexture.h>
#include <Trivista/oglrenderer.h>
#include <Trivista/volumemodel.h>

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace {
const char* const kUnit = "Rivozi3V\\VolumeModel";

// Stream 0: position, normal, texture coordinates (offsets 0, 12 and 24 follow from the types).
const V3D_DECLARATION_ELEMENT kElements[3] = {{0, ELEMENT_POSITION, TYPE_FLOAT3},
                                              {0, ELEMENT_NORMAL, TYPE_FLOAT3},
                                              {0, ELEMENT_TEXCOORD0, TYPE_FLOAT2}};

// Throws, so the code after a failed check is not reached.
void Fail(int Line, const char* Condition) {
    throw V3D_ASSERT_EXCEPTION(kUnit, Line, std::string("Condition non satisfaite\n\n") + Condition);
}
}  // namespace

V3D_VOLUME_MODEL::V3D_VOLUME_MODEL(const V3D_VERTEX* Vertices, uint32_t VertexCount, const uint32_t* Indices,
                                   uint32_t IndexCount, MTH_3D_DOUBLE GravityPoint, VOL_STRUCT* Volume)
    : V3D_MODEL(1),
      m_Volume(Volume),
      m_RenderingMode(GL_FILL),
      m_NbClippingPlanes(0),
      m_NbVertices(0),
      m_NbIndices(0),
      m_Textured(false),
      m_Renderer(V3D_OGL_RENDERER::Instance()) {
    if (Vertices == NULL) Fail(26, "Vertices != NULL");
    if (Indices == NULL) Fail(27, "Indices != NULL");
    // The model's copy of the indices is made first so that they are checked as they land, a
    // chunk at a time while it is still in cache, rather than in a pass of their own: meshes read
    // from files may hold indices past their points, and the GPU would read past the vertex
    // buffer. A refused mesh leaves before any buffer is made.
    m_Indices.reserve(IndexCount);
    constexpr uint32_t kChunk = 16384;  // 64 KB of indices
    uint32_t outside = 0;
    for (uint32_t first = 0; first < IndexCount; first += kChunk) {
        const uint32_t n = std::min(kChunk, IndexCount - first);
        m_Indices.insert(m_Indices.end(), Indices + first, Indices + first + n);
        const uint32_t* chunk = m_Indices.data() + first;
        // Failures are gathered with OR instead of leaving the loop. With a VertexCount of 3,
        // index 2 adds 0 and index 3 sets the flag for good; with no vertices, any index sets it.
        for (uint32_t i = 0; i < n; ++i) outside |= static_cast<uint32_t>(chunk[i] >= VertexCount);
    }
    if (outside != 0) Fail(__LINE__, "Indices[i] < VertexCount");

    m_Declaration = m_Renderer->CreateDeclaration(kElements);
    // The vertices are read once, for the buffer and the model's copy together.
    m_VertexBuffer = m_Renderer->CreateVertexBuffer<V3D_VERTEX>(VertexCount, 0);
    m_VertexBuffer.FillAndKeep(Vertices, VertexCount, m_Vertices);
    // Filled from the model's copy, which has passed the check by now.
    m_IndexBuffer = m_Renderer->CreateIndexBuffer<unsigned int>(IndexCount, 0, m_Indices.data());
    m_NbVertices = VertexCount;
    m_NbIndices = IndexCount;
    m_GravityPoint = new MTH_3D_DOUBLE(GravityPoint.x, GravityPoint.y, GravityPoint.z);
    m_Type = MDL_VOLUME;
}

V3D_VOLUME_MODEL::~V3D_VOLUME_MODEL() {
    // Swapping with an empty vector gives the memory back, which clear alone need not do.
    std::vector<V3D_VERTEX>().swap(m_Vertices);
    std::vector<uint32_t>().swap(m_Indices);
    m_ClippingPlanes.clear();
    m_Texture = V3D_TEXTURE();
    m_IndexBuffer = V3D_BUFFER<unsigned int>();
    m_VertexBuffer = V3D_BUFFER<V3D_VERTEX>();
    m_Declaration = V3D_DECLARATION();
}

// Relies on m_Vertices and m_Indices still holding m_NbVertices and m_NbIndices elements.
void V3D_VOLUME_MODEL::Rebuild() {
    m_Declaration = m_Renderer->CreateDeclaration(kElements);
    m_VertexBuffer = m_Renderer->CreateVertexBuffer<V3D_VERTEX>(m_NbVertices, 0, m_Vertices.data());
    m_IndexBuffer = m_Renderer->CreateIndexBuffer<unsigned int>(m_NbIndices, 0, m_Indices.data());
}

void V3D_VOLUME_MODEL::Render() {
    LoadMaterial();
    if (m_Textured) m_Renderer->SetTexture(0, m_Texture, true);
    m_Renderer->SetDeclaration(m_Declaration);
    const uint32_t vertices = m_VertexBuffer.GetCount();
    // The last argument is the last vertex, not a count. An empty buffer passes 0, as 0 - 1 would
    // wrap to the largest unsigned value.
    m_Renderer->SetVertexBuffer(0, m_VertexBuffer.GetBuffer(), sizeof(V3D_VERTEX), 0,
                                vertices == 0 ? 0 : vertices - 1);
    m_Renderer->SetIndexBuffer(m_IndexBuffer.GetBuffer(), sizeof(uint32_t));
    // Whole triangles only: 7 indices draw 2.
    m_Renderer->DrawIndexedPrimitives(PRIMITIVE_TRIANGLE_LIST, 0, m_IndexBuffer.GetCount() / 3);
    m_Renderer->SetTexture(0, nullptr, true);
}

void V3D_VOLUME_MODEL::LoadTexture(const std::string& Path) {
    Rebuild();
    // If loading throws, m_Textured keeps its former value.
    m_Texture.CreateFromFile(Path, PXF_A8R8G8B8, 0);
    m_Textured = true;
}

void V3D_VOLUME_MODEL::SetTexture(V3D_TEXTURE& Texture) {
    Rebuild();
    m_Texture = Texture;
    m_Textured = true;
}

// The handle stays in m_Texture; Render just stops using it.
void V3D_VOLUME_MODEL::RemoveTexture() {
    m_Textured = false;
}

void V3D_VOLUME_MODEL::AddClippingPlane(int Image) {
    // A new plane starts on side true. Adding an image twice changes neither its side nor the
    // count, because emplace leaves an existing entry alone.
    if (m_ClippingPlanes.emplace(Image, true).second) ++m_NbClippingPlanes;
}

void V3D_VOLUME_MODEL::ChangeClippingPlane(int Image) {
    auto entry = m_ClippingPlanes.find(Image);
    if (entry != m_ClippingPlanes.end()) entry->second = !entry->second;
}

void V3D_VOLUME_MODEL::RemoveClippingPlane(int Image) {
    if (m_ClippingPlanes.erase(Image) > 0) --m_NbClippingPlanes;
}

// Renumbers the planes after an image is taken out: with planes on 2, 5 and 7, removing image 4
// gives 2, 4 and 6. The removed image's own plane must go first, through RemoveClippingPlane, or
// its neighbour would land on the same key.
void V3D_VOLUME_MODEL::ShiftClippingPlanes(int RemovedImage) {
    // Map keys cannot be changed in place, so a second map is filled and swapped in.
    std::map<int, bool> shifted;
    for (const auto& entry : m_ClippingPlanes)
        shifted.emplace(entry.first > RemovedImage ? entry.first - 1 : entry.first, entry.second);
    m_ClippingPlanes.swap(shifted);
}

// Planes are counted in ascending image order, so a position can change when a plane is added or
// removed. A negative n reads the first plane; an n past the end gives null, which both getters
// below turn into -1.
const std::pair<const int, bool>* V3D_VOLUME_MODEL::ClippingEntry(int n) const {
    if (n < 0) n = 0;
    if (static_cast<size_t>(n) >= m_ClippingPlanes.size()) return nullptr;
    return &*std::next(m_ClippingPlanes.begin(), n);
}

int V3D_VOLUME_MODEL::GetClippingPlaneImage(int n) const {
    const auto* entry = ClippingEntry(n);
    return entry != nullptr ? entry->first : -1;
}

int V3D_VOLUME_MODEL::GetClippingPlaneSide(int n) const {
    const auto* entry = ClippingEntry(n);
    return entry != nullptr ? (entry->second ? 1 : 0) : -1;
}
