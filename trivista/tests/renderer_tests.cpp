// The OpenGL renderer: extension and capability detection, entry points, format conversions,
// texture units, and what its two draw calls put on a real screen.
#include <Trivista/rendererbuffer.h>
#include <Trivista/rendererenum.h>
#include <gtest/gtest.h>

#include <QOpenGLContext>
#include <vector>

#include "gl_fixture.h"

using namespace trivista_testing;

namespace {

// A renderer of its own (not the process's), whose extension string a test sets.
struct TestRenderer : V3D_OGL_RENDERER {
    // Replaces the detected string, so capability checks can run on made-up extensions.
    void SetExtensions(const std::string& text) { m_Extensions = text; }
};

// The thirteen entry points, to clear and put back around a test that must see them unloaded.
struct EntryPoints {
    // One slot for each table entry in At, in the same order. The count 13 is repeated in the
    // table and the loops, so a new entry point has to change them all.
    void* saved[13];
    // Gives the address of the i-th static pointer, seen as a void* whatever its function type.
    // The table is rebuilt on each call, but what it returns points at the Glext member itself and
    // so outlives the call. i must be 0 to 12; it is not checked.
    static void** At(int i) {
        void** table[13] = {reinterpret_cast<void**>(&Glext::glBindBufferARB),
                            reinterpret_cast<void**>(&Glext::glDeleteBuffersARB),
                            reinterpret_cast<void**>(&Glext::glGenBuffersARB),
                            reinterpret_cast<void**>(&Glext::glBufferDataARB),
                            reinterpret_cast<void**>(&Glext::glBufferSubDataARB),
                            reinterpret_cast<void**>(&Glext::glGetBufferSubDataARB),
                            reinterpret_cast<void**>(&Glext::glMapBufferARB),
                            reinterpret_cast<void**>(&Glext::glUnmapBufferARB),
                            reinterpret_cast<void**>(&Glext::glActiveTextureARB),
                            reinterpret_cast<void**>(&Glext::glClientActiveTextureARB),
                            reinterpret_cast<void**>(&Glext::glCompressedTexImage2DARB),
                            reinterpret_cast<void**>(&Glext::glCompressedTexSubImage2DARB),
                            reinterpret_cast<void**>(&Glext::glDrawRangeElements)};
        return table[i];
    }
    // The comma operator finishes the save before the clear, so each old value is kept before it
    // is overwritten.
    EntryPoints() {
        for (int i = 0; i < 13; ++i) saved[i] = *At(i), *At(i) = nullptr;
    }
    // The pointers are static and shared with the other tests, so they must come back even when
    // the scope is left early.
    ~EntryPoints() {
        for (int i = 0; i < 13; ++i) *At(i) = saved[i];
    }
    static int Loaded() {
        int n = 0;
        for (int i = 0; i < 13; ++i) n += *At(i) != nullptr;
        return n;
    }
};

// Counts pixels brighter than mid grey. The drawings are white on black, so the threshold has a
// wide margin on both sides.
int LitPixels(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) n += qGray(image.pixel(x, y)) > 128;
    return n;
}

}  // namespace

// No panel is opened: CheckCaps has all it needs in the string set by hand.
TEST(Renderer, CapabilitiesComeFromWholeExtensionNames) {
    struct Case {
        const char* extensions;
        bool mipmaps, s3tc, npot;
    };
    // Columns are the string, then mipmaps, S3TC and non-power-of-two textures. S3TC needs two
    // names together: the second row has the S3TC one but only a longer form of the other, so it
    // stays false.
    const Case cases[] = {
        {"GL_ARB_vertex_buffer_object GL_ARB_texture_compression", false, false, false},
        // A longer name is not the name.
        {"GL_ARB_texture_compression_bptc GL_EXT_texture_compression_s3tc", false, false, false},
        {"GL_SGIS_generate_mipmap_x GL_ARB_texture_non_power_of_two2", false, false, false},
        {"GL_ARB_texture_compression GL_EXT_texture_compression_s3tc", false, true, false},
        {"GL_SGIS_generate_mipmap GL_ARB_texture_non_power_of_two", true, false, true},
        {"", false, false, false},
    };
    for (const Case& c : cases) {
        // A new renderer for each row, so that no capability found for one row carries over to the
        // next.
        TestRenderer renderer;
        renderer.SetExtensions(c.extensions);
        renderer.CheckCaps();
        EXPECT_EQ(renderer.HasCapability(CAPABILITY_MIPMAP_GENERATION), c.mipmaps) << c.extensions;
        EXPECT_EQ(renderer.HasCapability(CAPABILITY_S3TC), c.s3tc) << c.extensions;
        EXPECT_EQ(renderer.HasCapability(CAPABILITY_NPOT_TEXTURES), c.npot) << c.extensions;
    }
    TestRenderer renderer;
    renderer.SetExtensions("GL_ARB_vertex_buffer_object GL_ARB_multitexture");
    EXPECT_TRUE(renderer.HasExtension("GL_ARB_multitexture"));
    // A prefix of a name that is present, which a plain substring search would accept.
    EXPECT_FALSE(renderer.HasExtension("GL_ARB_multi"));
    // A substring search finds the empty name in any string, so it needs its own refusal.
    EXPECT_FALSE(renderer.HasExtension(""));
}

TEST(Renderer, MissingExtensionOrEntryPointThrowsAndHasCapabilityAssertsBeforeDetection) {
    GLPanel panel;
    {
        // Clears the entry points for this block only; they are back before the rest of the test
        // runs.
        EntryPoints cleared;
        // Each string lacks at least one of the two required names. The third has the buffer name
        // only inside a longer one.
        for (const char* extensions : {"GL_ARB_vertex_buffer_object", "GL_ARB_multitexture",
                                       "GL_ARB_vertex_buffer_object_x GL_ARB_multitexture"}) {
            TestRenderer renderer;
            renderer.SetExtensions(extensions);
            EXPECT_THROW(renderer.CheckExtensions(), V3D_RENDERER_EXCEPTION) << extensions;
            // The names are checked before anything is loaded, so a refusal leaves every pointer
            // null.
            EXPECT_EQ(EntryPoints::Loaded(), 0) << extensions;
            // Asking before detection is an error and not a plain false, so a skipped CheckCaps
            // cannot pass for a missing capability.
            EXPECT_THROW(renderer.HasCapability(CAPABILITY_S3TC), V3D_ASSERT_EXCEPTION);
        }
    }
    // Mesa answers every name with a dispatch stub; an entry point is missing here when no context
    // can give it.
    TestRenderer renderer;
    // Starts as some non-null function address, never called, so that the null found afterwards
    // shows LoadExtension wrote the failed result before throwing.
    void (*proc)() = reinterpret_cast<void (*)()>(&LitPixels);
    panel.Panel().MakeOpenGLPanelNotCurrent();
    EXPECT_THROW(renderer.LoadExtension(&proc, "glBindBufferARB"), V3D_RENDERER_EXCEPTION);
    EXPECT_EQ(proc, nullptr);
    // The context was only released for the failing lookup; it is made current again for the rest
    // of the test.
    panel.MakeCurrent();
    // Caught by hand because the message is examined too, which EXPECT_THROW does not allow.
    try {
        renderer.HasCapability(CAPABILITY_MIPMAP_GENERATION);
        ADD_FAILURE() << "no assertion";
    } catch (const V3D_ASSERT_EXCEPTION& e) {
        const std::string text = e.what();
        // The message quotes the condition word for word, so rewording it in the renderer fails
        // here. The search ends at the opening bracket and leaves what follows it unchecked.
        EXPECT_NE(text.find("Condition non satisfaite\n\nm_Capabilities.find(Cap) != m_Capabilities.end()\n\n"
                            "Rivozi3V\\Renderer ("),
                  std::string::npos)
            << text;
    }
}

TEST(Renderer, MesaInitialisesWithEveryEntryPointAndItsOwnCapabilities) {
    GLPanel panel;
    V3D_OGL_RENDERER* renderer = Renderer();
    EXPECT_EQ(EntryPoints::Loaded(), 13);
    // Qt's own reading of the extensions is the independent check.
    QOpenGLContext* context = QOpenGLContext::currentContext();
    // Fatal, as the checks below dereference the context.
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(renderer->HasCapability(CAPABILITY_MIPMAP_GENERATION),
              context->hasExtension("GL_SGIS_generate_mipmap"));
    EXPECT_EQ(renderer->HasCapability(CAPABILITY_NPOT_TEXTURES),
              context->hasExtension("GL_ARB_texture_non_power_of_two"));
    EXPECT_EQ(renderer->HasCapability(CAPABILITY_S3TC),
              context->hasExtension("GL_ARB_texture_compression") &&
                  context->hasExtension("GL_EXT_texture_compression_s3tc"));
    // The first argument lands in the lowest byte and the fourth in the highest, which on a
    // little-endian machine is memory order 11 22 33 44.
    EXPECT_EQ(renderer->ConvertColor(V3D_COLOR(0x11, 0x22, 0x33, 0x44)), 0x44332211u);
}

TEST(Renderer, ConversionTables) {
    // The usage flags make no difference: each of these values gives static draw.
    for (unsigned long flags : {0ul, 1ul, 2ul, 3ul, 0xFFul})
        EXPECT_EQ(ConvertUsage(flags), GLenum(GL_STATIC_DRAW_ARB));
    struct LockCase {
        unsigned long flags;
        GLenum access;
    };
    // Flags 3 gives write-only, just as LOCK_WRITE_ONLY does alone.
    for (const LockCase& c : {LockCase{0, GL_READ_WRITE_ARB}, LockCase{LOCK_READ_ONLY, GL_READ_ONLY_ARB},
                              LockCase{LOCK_WRITE_ONLY, GL_WRITE_ONLY_ARB}, LockCase{3, GL_WRITE_ONLY_ARB}})
        EXPECT_EQ(ConvertLockFlags(c.flags), c.access) << c.flags;
    struct FormatCase {
        int format;
        GLenum client, internal, type;
    };
    // Columns are client format, internal format and component type. The 16-bit formats pair
    // GL_BGRA with a reversed type, which puts blue in the low bits and alpha at the top.
    // Compressed formats have type 0, since OpenGL's compressed upload takes no component type.
    // The last two rows are unknown formats and give zero throughout.
    const FormatCase formats[] = {
        {PXF_L8, GL_LUMINANCE, GL_LUMINANCE8, GL_UNSIGNED_BYTE},
        {PXF_A8L8, GL_LUMINANCE_ALPHA, GL_LUMINANCE8_ALPHA8, GL_UNSIGNED_BYTE},
        {PXF_A1R5G5B5, GL_BGRA, GL_RGB5_A1, GL_UNSIGNED_SHORT_1_5_5_5_REV},
        {PXF_A4R4G4B4, GL_BGRA, GL_RGBA4, GL_UNSIGNED_SHORT_4_4_4_4_REV},
        {PXF_R8G8B8, GL_BGR, GL_RGB8, GL_UNSIGNED_BYTE},
        {PXF_A8R8G8B8, GL_BGRA, GL_RGBA8, GL_UNSIGNED_BYTE},
        {PXF_R8G8B8A8, GL_RGBA, GL_RGBA8, GL_UNSIGNED_BYTE},
        {PXF_DXTC1, GL_BGR, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0},
        {PXF_DXTC3, GL_BGRA, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0},
        {PXF_DXTC5, GL_BGRA, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0},
        {10, 0, 0, 0},
        {-1, 0, 0, 0},
    };
    for (const FormatCase& c : formats) {
        const V3D_OGL_PIXEL_FORMAT f = ConvertPixelFormat(c.format);
        EXPECT_EQ(f.Format, c.client) << c.format;
        EXPECT_EQ(f.Internal, c.internal) << c.format;
        EXPECT_EQ(f.Type, c.type) << c.format;
    }
}

TEST(Renderer, SetTextureWithoutTextureTouchesCoordinateGenerationOnlyWhenAsked) {
    GLPanel panel;
    V3D_OGL_RENDERER* renderer = Renderer();
    // Enable flags for texturing and coordinate generation belong to the active unit, so unit 1 is
    // selected to prepare them.
    Glext::glActiveTextureARB(GL_TEXTURE1_ARB);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_TEXTURE_GEN_S);
    glEnable(GL_TEXTURE_GEN_T);
    // Back to unit 0, so that finding unit 1 active later proves SetTexture selected it.
    Glext::glActiveTextureARB(GL_TEXTURE0_ARB);
    renderer->SetTexture(1, nullptr, false);
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE_ARB, &active);
    // Checked first because the glIsEnabled queries below answer for the active unit.
    EXPECT_EQ(active, GL_TEXTURE1_ARB);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_GEN_S));
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_GEN_T));
    renderer->SetTexture(1, nullptr, true);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_GEN_S));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_GEN_T));
    // Leaves unit 0 active, as the test found it.
    Glext::glActiveTextureARB(GL_TEXTURE0_ARB);
}

namespace {

// Three floats without padding, to match the single TYPE_FLOAT3 position element at offset 0.
struct Vertex {
    float x, y, z;
};

// The picture of a draw from the renderer's buffers: positions only, drawn in white.
QImage DrawFromBuffers(GLPanel& panel, const std::vector<Vertex>& vertices,
                       const std::function<void(V3D_OGL_RENDERER*)>& draw, const std::string& name) {
    V3D_OGL_RENDERER* renderer = Renderer();
    return panel.Draw(
        [&] {
            // The buffer and the declaration live until the end of this lambda, so they outlast
            // the draw and its glFinish. The vertex list must not be empty, because the last
            // vertex number is taken as size - 1 in unsigned arithmetic.
            V3D_BUFFER<Vertex> buffer =
                renderer->CreateVertexBuffer<Vertex>(uint32_t(vertices.size()), 0, vertices.data());
            const V3D_DECLARATION_ELEMENT elements[] = {{0, ELEMENT_POSITION, TYPE_FLOAT3}};
            V3D_DECLARATION declaration = renderer->CreateDeclaration(elements);
            renderer->SetDeclaration(declaration);
            renderer->SetVertexBuffer(0, buffer.GetBuffer(), sizeof(Vertex), 0,
                                      uint32_t(vertices.size()) - 1);
            glColor3f(1, 1, 1);
            draw(renderer);
            glFinish();
            // The array state would otherwise stay enabled in the context after the local buffer
            // is gone.
            glDisableClientState(GL_VERTEX_ARRAY);
            // With buffer 0 bound, pointers given to OpenGL mean client memory again and not
            // offsets into a buffer.
            Glext::glBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
            Glext::glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
        },
        name);
}

}  // namespace

TEST(Renderer, StripFromVertexTenCoversExactlyItsFourTriangles) {
    GLPanel panel(128);
    // Vertex 2k at (x_k, -0.5), 2k + 1 at (x_k, 0.5), x_k = -1 + k / 4: a strip of 7 quads.
    std::vector<Vertex> vertices;
    for (int k = 0; k < 8; ++k) {
        vertices.push_back({-1 + k * 0.25f, -0.5f, 0});
        vertices.push_back({-1 + k * 0.25f, 0.5f, 0});
    }
    // The numbers are the first vertex and the triangle count. A strip of n triangles uses n + 2
    // vertices, so 4 triangles from vertex 10 use 10 to 15, the columns k = 5 to 7.
    const QImage picture = DrawFromBuffers(
        panel, vertices, [](V3D_OGL_RENDERER* r) { r->DrawPrimitives(PRIMITIVE_TRIANGLE_STRIP, 10, 4); },
        "renderer_strip");
    ASSERT_EQ(picture.size(), QSize(128, 128));
    // Vertices 10 to 15 span x 0.25 to 0.75, y -0.5 to 0.5: pixels 80 to 111 across, 32 to 95 down.
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            // The edges fall between pixels, so no pixel centre lies on one and the comparison can
            // be exact.
            const bool inside = x >= 80 && x < 112 && y >= 32 && y < 96;
            ASSERT_EQ(qGray(picture.pixel(x, y)) > 128, inside) << x << ", " << y;
        }
    // Types outside the table draw nothing.
    const QImage none = DrawFromBuffers(
        panel, vertices,
        [](V3D_OGL_RENDERER* r) {
            r->DrawPrimitives(6, 0, 4);
            r->DrawPrimitives(-1, 0, 4);
        },
        "renderer_unknown_type");
    EXPECT_EQ(LitPixels(none), 0);
}

namespace {

// A 10 x 6 grid of 16-pixel cells on a 160-pixel panel; cell c (row-major from the top left) is
// triangles 2c and 2c + 1.
std::vector<Vertex> GridVertices() {
    // 7 rows of 11 corners, 77 vertices, with corner i of row r at index 11r + i. A step of 0.2 is
    // 16 of the 160 pixels, and the rows go down from y = 1 to -0.2, so the grid fills the top 96
    // pixel rows.
    std::vector<Vertex> vertices;
    for (int r = 0; r <= 6; ++r)
        for (int i = 0; i <= 10; ++i) vertices.push_back({-1 + i * 0.2f, 1 - r * 0.2f, 0});
    return vertices;
}
template <class T>
std::vector<T> GridIndices() {
    std::vector<T> indices;
    for (int c = 0; c < 60; ++c) {
        // Corners of cell c: a top left, b top right, d bottom left, e bottom right. Cell 23 is
        // row 2, column 3: a = 25, b = 26, d = 36, e = 37. The largest index is 76, so 16 bits are
        // plenty.
        const T a = T((c / 10) * 11 + c % 10), b = T(a + 1), d = T(a + 11), e = T(a + 12);
        // Both triangles share the diagonal a to e and run clockwise on the screen, so culling
        // back faces with the default winding would drop them.
        for (T v : {a, b, e, a, e, d}) indices.push_back(v);
    }
    return indices;
}

// Returns void because the ASSERT macros leave the function with a bare return.
void ExpectCellsFiveTo54Lit(const QImage& picture) {
    ASSERT_EQ(picture.size(), QSize(160, 160));
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 160; ++x) {
            // Six indices make a cell, so index 30 starts cell 5, and 100 triangles fill 50 cells,
            // up to 54. The dark cells 0 to 4 prove the start and 55 to 59 the count. Rows from 96
            // down lie below the grid and get -1, which must be dark.
            const int cell = y < 96 ? (y / 16) * 10 + x / 16 : -1;
            ASSERT_EQ(qGray(picture.pixel(x, y)) > 128, cell >= 5 && cell < 55) << x << ", " << y;
        }
}

}  // namespace

TEST(Renderer, IndexedTrianglesFromIndexThirtyCoverExactlyTheirCells) {
    GLPanel panel(160);
    const std::vector<uint32_t> indices = GridIndices<uint32_t>();
    const QImage picture = DrawFromBuffers(
        panel, GridVertices(),
        [&](V3D_OGL_RENDERER* r) {
            V3D_BUFFER<uint32_t> index =
                r->CreateIndexBuffer<uint32_t>(uint32_t(indices.size()), 0, indices.data());
            r->SetIndexBuffer(index.GetBuffer(), 4);
            // The start counts indices, not bytes or triangles: 30 indices of 4 bytes are 120
            // bytes into the buffer.
            r->DrawIndexedPrimitives(PRIMITIVE_TRIANGLE_LIST, 30, 100);
        },
        "renderer_indexed");
    ExpectCellsFiveTo54Lit(picture);
}

TEST(Buffers, IndexSizeTwoDrawsShortIndices) {
    GLPanel panel(160);
    const std::vector<uint16_t> indices = GridIndices<uint16_t>();
    const QImage picture = DrawFromBuffers(
        panel, GridVertices(),
        [&](V3D_OGL_RENDERER* r) {
            V3D_BUFFER<uint16_t> index =
                r->CreateIndexBuffer<uint16_t>(uint32_t(indices.size()), 0, indices.data());
            // The size must agree with the element type, since it sets both how indices are read
            // and where the draw starts: index 30 is now 60 bytes in. The same cells as with
            // 32-bit indices must light up.
            r->SetIndexBuffer(index.GetBuffer(), 2);
            r->DrawIndexedPrimitives(PRIMITIVE_TRIANGLE_LIST, 30, 100);
        },
        "renderer_indexed_short");
    ExpectCellsFiveTo54Lit(picture);
}
