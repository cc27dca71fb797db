// The drawable surface of a volume: its triangle mesh in hardware buffers, drawn with one indexed
// draw, an optional texture, and the image slices that clip it (applied by the viewer, not here).
#pragma once

#include <GL/gl.h>
#include <Trivista/buffer.h>
#include <Trivista/declaration.h>
#include <Trivista/genericmodel.h>
#include <Trivista/texture.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class VOL_STRUCT;
class V3D_OGL_RENDERER;

class V3D_VOLUME_MODEL : public V3D_MODEL {
  public:
    struct V3D_VERTEX {
        float x, y, z;     // position in the mesh's coordinates
        float nx, ny, nz;  // normal
        float u, v;        // texture unit 0 (unused while coordinates are generated)
    };

    // Uploads both arrays into new hardware buffers and keeps copies of them; the caller may free
    // its arrays afterwards. Null arrays: V3D_ASSERT_EXCEPTION ("Vertices != NULL", line 26, then
    // "Indices != NULL", line 27). An index not below VertexCount: V3D_ASSERT_EXCEPTION too, before
    // any buffer is made (the GPU would otherwise read past the vertex buffer). Context current.
    V3D_VOLUME_MODEL(const V3D_VERTEX* Vertices, uint32_t VertexCount, const uint32_t* Indices,
                     uint32_t IndexCount, MTH_3D_DOUBLE GravityPoint, VOL_STRUCT* Volume);

    // Material, texture if on (generated coordinates), one indexed triangle list of IndexCount / 3
    // triangles, then texturing off. Polygon mode, culling, lighting and clipping are the viewer's.
    void Render() override;
    V3D_TEXTURE* GetTexture() override { return &m_Texture; }
    // Rebuilds the buffers, then loads the texture from the file (PXF_A8R8G8B8, flags 0) and turns
    // texturing on. An unreadable file: the loader's exception, texture and flag left as they were.
    void LoadTexture(const std::string& Path) override;
    // Rebuilds the buffers, shares the given texture (an empty handle draws untextured) and turns
    // texturing on.
    void SetTexture(V3D_TEXTURE& Texture);
    // Texturing off; the texture is kept.
    void RemoveTexture();

    // The clipping map: image number -> side (true: the image's front plane, false: its negation).
    void AddClippingPlane(int Image);     // side true; an existing entry is left as it is
    void ChangeClippingPlane(int Image);  // flips an existing side
    void RemoveClippingPlane(int Image);
    // Renumbers the entries above the removed image one down.
    void ShiftClippingPlanes(int RemovedImage);
    // Image number / side (1 or 0) of the n-th entry in ascending image number; n <= 0 is the
    // first; -1 when n is not below the entry count.
    int GetClippingPlaneImage(int n) const;
    int GetClippingPlaneSide(int n) const;

    VOL_STRUCT* m_Volume;      // not owned, never read here
    uint32_t m_RenderingMode;  // GL_FILL or GL_LINE; applied by the viewer
    int m_NbClippingPlanes;

  protected:
    ~V3D_VOLUME_MODEL() override;

    void Rebuild();
    const std::pair<const int, bool>* ClippingEntry(int n) const;

    V3D_DECLARATION m_Declaration;
    V3D_BUFFER<V3D_VERTEX> m_VertexBuffer;
    std::vector<V3D_VERTEX> m_Vertices;
    V3D_BUFFER<unsigned int> m_IndexBuffer;
    std::vector<uint32_t> m_Indices;
    uint32_t m_NbVertices;
    uint32_t m_NbIndices;
    V3D_TEXTURE m_Texture;
    bool m_Textured;
    std::map<int, bool> m_ClippingPlanes;
    V3D_OGL_RENDERER* m_Renderer;
};

static_assert(sizeof(V3D_VOLUME_MODEL::V3D_VERTEX) == 32, "the vertex buffer's stride is 32 bytes");
