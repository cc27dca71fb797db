// Volume model: a lit cube's shade by the lighting formula, wire rendering, the index count drawn,
// textures switched on and off, the clipping map, and the refusals of bad arrays.
#include <Trivista/exception.h>
#include <Trivista/rivozi3vgloballight.h>
#include <Trivista/volumemodel.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <array>
#include <cstdlib>
#include <functional>
#include <vector>

#include "gl_fixture.h"

using namespace trivista_testing;

namespace {

using Vertex = V3D_VOLUME_MODEL::V3D_VERTEX;

// Exposes the hardware handles to the checks.
struct Peek : V3D_VOLUME_MODEL {
    using V3D_VOLUME_MODEL::V3D_VOLUME_MODEL;
    // The buffer and declaration accessors return bare addresses for comparison only: the texture
    // test keeps them across a failed load and checks that they have changed.
    const void* VertexBuffer() const { return m_VertexBuffer.GetBuffer(); }
    const void* IndexBuffer() const { return m_IndexBuffer.GetBuffer(); }
    const void* Declaration() const { return static_cast<V3D_I_DECLARATION*>(m_Declaration); }
    bool Textured() const { return m_Textured; }
};

// The cube [-0.5, 0.5]^3: four vertices a face with the face's normal, each face counter-clockwise
// seen from outside (so back-face culling leaves only the face towards the viewer, z = +0.5).
struct Cube {
    // 24 entries, four per face in the order of the face table. A corner is stored three times,
    // once for each face it touches, because each copy carries a different normal.
    std::vector<Vertex> vertices;
    // 36 entries, two triangles per face, counted from the start of the whole vertex array.
    std::vector<uint32_t> indices;
    Cube() {
        struct Face {
            int n[3], u[3], v[3];  // u x v = n
        };
        // The corners run (-,-), (+,-), (+,+), (-,+) along u and v, which is counter-clockwise
        // seen from the side n points to. This holds only while u x v = n, so a face pointing the
        // other way has u and v swapped: +z uses x then y, -z uses y then x.
        const Face faces[6] = {{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
                               {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
                               {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}};
        const float corners[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
        for (const Face& f : faces) {
            // Read before the face's own vertices are added, so it is the index of the face's
            // first corner: 0 for the first face, 4 for the second, whose triangles are then 4 5 6
            // and 4 6 7.
            const auto base = static_cast<uint32_t>(vertices.size());
            for (const auto& c : corners) {
                float p[3];
                // Half a unit out along the normal, then to the corner within the face. For the
                // first face and corner: 0.5 x (0, 0, 1) - 0.5 x (1, 0, 0) - 0.5 x (0, 1, 0) =
                // (-0.5, -0.5, 0.5).
                for (int k = 0; k < 3; ++k) p[k] = 0.5f * f.n[k] + c[0] * f.u[k] + c[1] * f.v[k];
                vertices.push_back(
                    Vertex{p[0], p[1], p[2], float(f.n[0]), float(f.n[1]), float(f.n[2]), 0, 0});
            }
            // Both triangles share the edge from corner 0 to corner 2; it is the diagonal seen in
            // the wire picture.
            for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) indices.push_back(base + i);
        }
    }
    // The caller must give the returned pointer an owner: the tests wrap it in a
    // V3D_MODEL_RESOURCE at once and keep the bare pointer for Peek's accessors. The point (1, 2,
    // 3) is deliberately not the cube's centre, which is the origin, so finding it in the model
    // shows that it was taken from the argument and not computed from the vertices.
    Peek* Make() const {
        return new Peek(vertices.data(), uint32_t(vertices.size()), indices.data(), uint32_t(indices.size()),
                        MTH_3D_DOUBLE(1, 2, 3), nullptr);
    }
};

// Turns a refusal into text that can be compared. Only Rivozi3VException is caught; an exception
// of an unrelated type passes through to the test framework and fails the test.
std::string MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Rivozi3VException& e) {
        return e.what();
    }
    return "(no exception)";
}

// Each channel is compared separately, with the tolerance included; alpha is ignored.
bool Near(QRgb p, int r, int g, int b, int tolerance) {
    return std::abs(qRed(p) - r) <= tolerance && std::abs(qGreen(p) - g) <= tolerance &&
           std::abs(qBlue(p) - b) <= tolerance;
}

}  // namespace

TEST(VolumeModel, NewModelIsAnUntexturedFilledOpaqueVolumeWithOwnCopies) {
    GLPanel panel;
    Renderer();
    Cube cube;
    Peek* model = cube.Make();
    V3D_MODEL_RESOURCE handle(model);
    // Same size, so the arrays are overwritten in place rather than moved. A model still reading
    // them would have all its vertices at the origin, and the pictures below would be black.
    cube.vertices.assign(cube.vertices.size(), Vertex{});  // the caller's arrays may go
    cube.indices.assign(cube.indices.size(), 0);
    EXPECT_EQ(model->m_Type, V3D_MODEL::MDL_VOLUME);
    EXPECT_EQ(model->m_RenderingMode, GLuint(GL_FILL));
    EXPECT_EQ(model->m_NbClippingPlanes, 0);
    EXPECT_EQ(model->m_Diffuse[3], 1.0f);
    EXPECT_FALSE(model->Textured());
    // The handle object exists even without a texture; it is the pointer inside it that is null.
    EXPECT_EQ(model->GetTexture()->operator V3D_I_TEXTURE_BASE*(), nullptr);
    ASSERT_NE(model->m_GravityPoint, nullptr);
    EXPECT_EQ(model->m_GravityPoint->x, 1);
    EXPECT_EQ(model->m_GravityPoint->z, 3);
    // Eight four-byte floats with no padding: position at byte 0, normal at 12, u and v at 24.
    EXPECT_EQ(sizeof(Vertex), 32u);
    EXPECT_EQ(offsetof(Vertex, nx), 12u);
    EXPECT_EQ(offsetof(Vertex, u), 24u);

    // With no green or blue in the diffuse colour, those two channels show the ambient part alone.
    model->SetDiffuse(1, 0, 0, 1);
    V3D_LIGHT_RESOURCE light(new V3D_GLOBAL_LIGHT);  // intensity 0.5
    // Draws the model lit, in the given polygon mode. The state is put back afterwards because the
    // same panel is drawn on again for the second picture.
    auto draw = [&](GLenum mode, const char* name) {
        return panel.Draw(
            [&] {
                // Without culling, the outline and diagonal of the far face would fall on the same
                // pixels as those of the near one in the wire picture.
                glEnable(GL_CULL_FACE);
                glEnable(GL_LIGHTING);
                light->Enable(nullptr, nullptr);
                glPolygonMode(GL_FRONT_AND_BACK, mode);
                model->Render();
                glFinish();
                glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
                light->Disable();
                glDisable(GL_LIGHTING);
                glDisable(GL_CULL_FACE);
            },
            name);
    };
    // Red: 0.5 x 0.2 (scene ambient) + 0.5 x 0.2 (light ambient) + 1 x 1 (diffuse, N.L = 1), clamped
    // to 1; green and blue: 0.1 + 0.1 = 0.2 -> 51.
    const QImage filled = draw(model->m_RenderingMode, "volume_cube_filled");
    // Three points well apart give one colour: the shade does not vary across the face.
    for (QPoint p : {QPoint(64, 64), QPoint(40, 40), QPoint(88, 50)})
        EXPECT_TRUE(Near(filled.pixel(p), 255, 51, 51, 2))
            << p.x() << "," << p.y() << " " << std::hex << filled.pixel(p);
    // Half a unit is 32 pixels here, so the face covers 32 to 96 in both directions and this point
    // lies outside it.
    EXPECT_EQ(filled.pixel(10, 10) & 0xFFFFFF, 0u);
    EXPECT_EQ(filled.pixel(64, 110) & 0xFFFFFF, 0u);  // below the front face: the cube's sides are edge-on

    // Wire: the face's outline and its diagonal (x + y = 128 in the picture), nothing inside.
    const QImage wire = draw(GL_LINE, "volume_cube_wire");
    // One point on each side of the diagonal (50 + 50 < 128 < 80 + 80), so both triangles are
    // checked for being hollow.
    EXPECT_EQ(wire.pixel(50, 50) & 0xFFFFFF, 0u);
    EXPECT_EQ(wire.pixel(80, 80) & 0xFFFFFF, 0u);
    int lit = 0;
    // The edge x = -0.5 falls at pixel 64 - 32 = 32; two pixels either way allow for how the line
    // is rasterised.
    for (int x = 30; x <= 34; ++x) lit += Near(wire.pixel(x, 64), 255, 51, 51, 2);
    EXPECT_GE(lit, 1) << "the left edge";
}

TEST(VolumeModel, IndexCountNotAMultipleOfThreeDropsTheRest) {
    GLPanel panel;
    Renderer();
    // Three triangles side by side; seven indices give the first two whole and one dangling index.
    std::vector<Vertex> v;
    for (int t = 0; t < 3; ++t) {
        // Left corners at -0.9, -0.3 and 0.3. Each triangle is 0.5 wide, which leaves a gap of 0.1
        // before the next.
        const float x0 = -0.9f + 0.6f * t;
        v.push_back({x0, -0.5f, 0, 0, 0, 1, 0, 0});
        v.push_back({x0 + 0.5f, -0.5f, 0, 0, 0, 1, 0, 0});
        v.push_back({x0 + 0.25f, 0.5f, 0, 0, 0, 1, 0, 0});
    }
    struct Case {
        uint32_t count;
        bool third;
    };
    // 7 / 3 and 8 / 3 both give two whole triangles, 9 / 3 gives three. The vertex count stays at
    // 9, so the index count is the only thing that varies.
    for (const Case c : {Case{7, false}, Case{8, false}, Case{9, true}}) {
        std::vector<uint32_t> idx(c.count);
        for (uint32_t i = 0; i < c.count; ++i) idx[i] = i;
        auto* model = new V3D_VOLUME_MODEL(v.data(), 9, idx.data(), c.count, MTH_3D_DOUBLE(0, 0, 0), nullptr);
        V3D_MODEL_RESOURCE handle(model);
        const QImage p = panel.Draw(
            [&] {
                glColor3f(1, 1, 1);
                model->Render();
                glFinish();
            },
            "volume_partial_" + std::to_string(c.count));
        // Triangle t's centre: x = x0 + 0.25, y = -0.17 -> pixel (64 + 64 x, 64 + 11).
        for (int t = 0; t < 3; ++t) {
            // Gives columns 22, 60 and 99 for the three triangles.
            const int px = int(64 + 64 * (-0.9f + 0.6f * t + 0.25f));
            EXPECT_EQ((p.pixel(px, 75) & 0xFFFFFF) != 0, t < 2 || c.third) << c.count << " triangle " << t;
        }
    }
}

TEST(VolumeModel, TexturesSwitchOnAndOffAndBadFilesKeepTheOldOne) {
    GLPanel panel;
    V3D_OGL_RENDERER* renderer = Renderer();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Uses EXPECT_TRUE because ASSERT_TRUE returns without a value, which a lambda returning the
    // path cannot do.
    const auto write = [&](const char* name, QRgb colour) {
        QImage image(4, 4, QImage::Format_RGB32);  // uniform: no border colour blends in at the centre
        image.fill(colour);
        const QString path = dir.filePath(name);
        EXPECT_TRUE(image.save(path));
        return path.toStdString();
    };
    const std::string green = write("green.png", qRgb(0, 200, 0)), blue = write("blue.png", qRgb(0, 0, 180));

    Cube cube;
    Peek* model = cube.Make();
    V3D_MODEL_RESOURCE handle(model);
    // Unlit, white: the texel itself shows (modulated by white). The viewer's object planes map the
    // face onto [0, 1] x [0, 1].
    const auto centre = [&](const char* name) {
        const QImage p = panel.Draw(
            [&] {
                // s = x + 0.5 and t = y + 0.5: the face's edges at -0.5 and 0.5 give 0 and 1, and
                // the centre pixel reads the middle of the texture.
                const float s[4] = {1, 0, 0, 0.5f}, t[4] = {0, 1, 0, 0.5f};
                glTexGenfv(GL_S, GL_OBJECT_PLANE, s);
                glTexGenfv(GL_T, GL_OBJECT_PLANE, t);
                glEnable(GL_CULL_FACE);
                glColor3f(1, 1, 1);
                model->Render();
                glFinish();
                // Asked inside the draw callback, right after Render, while the drawing context is
                // in use.
                EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D)) << "Render leaves texturing off";
                glDisable(GL_CULL_FACE);
            },
            name);
        return p.pixel(64, 64) & 0xFFFFFF;
    };
    EXPECT_EQ(centre("volume_untextured"), 0xFFFFFFu);
    model->RemoveTexture();  // untextured already: nothing changes
    EXPECT_FALSE(model->Textured());

    model->LoadTexture(green);
    EXPECT_TRUE(model->Textured());
    EXPECT_EQ(centre("volume_textured_green"), qRgb(0, 200, 0) & 0xFFFFFFu);
    // Only the flag goes down; the handle keeps its texture. What is drawn therefore cannot be
    // told from the pointer alone.
    model->RemoveTexture();
    EXPECT_FALSE(model->Textured());
    EXPECT_NE(model->GetTexture()->operator V3D_I_TEXTURE_BASE*(), nullptr);  // kept
    EXPECT_EQ(centre("volume_texture_removed"), 0xFFFFFFu);
    model->LoadTexture(blue);
    EXPECT_EQ(centre("volume_textured_blue"), qRgb(0, 0, 180) & 0xFFFFFFu);

    // An unreadable file: the loader's refusal, the buffers rebuilt, texture and flag as they were.
    const V3D_I_TEXTURE_BASE* before = *model->GetTexture();
    // A failed load still replaces these three objects, so addresses taken before it must not be
    // used afterwards.
    const void* vb = model->VertexBuffer();
    const void* ib = model->IndexBuffer();
    const void* decl = model->Declaration();
    EXPECT_THROW(model->LoadTexture(dir.filePath("missing.png").toStdString()), V3D_LOADING_FAILED);
    EXPECT_EQ(static_cast<const V3D_I_TEXTURE_BASE*>(*model->GetTexture()), before);
    EXPECT_TRUE(model->Textured());
    EXPECT_NE(model->VertexBuffer(), vb);
    EXPECT_NE(model->IndexBuffer(), ib);
    EXPECT_NE(model->Declaration(), decl);
    // The picture shows that the rebuilt buffers draw the same face with the texture loaded before
    // the failure.
    EXPECT_EQ(centre("volume_after_bad_file"), qRgb(0, 0, 180) & 0xFFFFFFu);

    // A shared texture gains a reference; an empty handle turns texturing on and draws untextured.
    V3D_TEXTURE shared;
    {
        // The image lives only in this block, so the texture has to hold its own pixels by the
        // time it is drawn.
        V3D2_IMAGE image(MTH_2D_INTEGER(4, 4), PXF_A8R8G8B8);
        // Bytes in the order blue, green, red, alpha: this is opaque red, read back below as
        // 0xFF0000.
        const unsigned char red[4] = {0, 0, 255, 255};
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) image.SetPixel(x, y, red);
        shared.CreateFromImage(image, PXF_A8R8G8B8, 0, "");
    }
    model->SetTexture(shared);
    // The same address on both sides: the model shares the texture object and makes no copy of it.
    EXPECT_EQ(static_cast<V3D_I_TEXTURE_BASE*>(*model->GetTexture()),
              static_cast<V3D_I_TEXTURE_BASE*>(shared));
    EXPECT_EQ(centre("volume_shared_texture"), 0xFF0000u);
    V3D_TEXTURE empty;
    model->SetTexture(empty);
    // The flag is true with no texture behind it, so Textured() does not promise a usable pointer.
    EXPECT_TRUE(model->Textured());
    EXPECT_EQ(centre("volume_empty_texture"), 0xFFFFFFu);
    (void)renderer;
}

TEST(VolumeModel, ClippingMap) {
    GLPanel panel;
    Renderer();
    Cube cube;
    // Each case acts on a fresh model, then reads (image, side) for n = 0.. and the count.
    struct Case {
        const char* name;
        std::function<void(V3D_VOLUME_MODEL&)> act;
        // Entries come back by rising image number, whatever the order of addition: 5, 2, 9 reads
        // as 2, 5, 9. A new entry has side 1, and a change switches it between 1 and 0.
        std::vector<std::array<int, 2> > entries;  // (image, side) in order
    };
    const std::vector<Case> cases = {
        {"5, 2, 9",
         [](V3D_VOLUME_MODEL& m) { m.AddClippingPlane(5), m.AddClippingPlane(2), m.AddClippingPlane(9); },
         {{2, 1}, {5, 1}, {9, 1}}},
        {"twice the same image keeps the flipped side",
         [](V3D_VOLUME_MODEL& m) { m.AddClippingPlane(4), m.ChangeClippingPlane(4), m.AddClippingPlane(4); },
         {{4, 0}}},
        {"change and remove of an absent image",
         [](V3D_VOLUME_MODEL& m) {
             // Image 3 has no entry: changing it must not create one, and removing it must leave
             // image 1 alone.
             m.AddClippingPlane(1), m.ChangeClippingPlane(3), m.RemoveClippingPlane(3);
         },
         {{1, 1}}},
        {"remove 5 then shift after 5",
         [](V3D_VOLUME_MODEL& m) {
             // Before the removal the map is 2:1, 5:1, 9:0.
             m.AddClippingPlane(5), m.AddClippingPlane(2), m.AddClippingPlane(9), m.ChangeClippingPlane(9);
             // Removing and renumbering are separate steps. The removal leaves 2:1, 9:0; the shift
             // then lowers the numbers above 5 by one and keeps their sides, giving 2:1, 8:0. Had
             // the removal renumbered too, 9 would end as 7.
             m.RemoveClippingPlane(5), m.ShiftClippingPlanes(5);
         },
         {{2, 1}, {8, 0}}},
        {"change twice",
         [](V3D_VOLUME_MODEL& m) {
             m.AddClippingPlane(0), m.ChangeClippingPlane(0), m.ChangeClippingPlane(0);
         },
         {{0, 1}}},
        {"empty", [](V3D_VOLUME_MODEL&) {}, {}},
    };
    for (const Case& c : cases) {
        Peek* model = cube.Make();
        V3D_MODEL_RESOURCE handle(model);
        c.act(*model);
        EXPECT_EQ(model->m_NbClippingPlanes, int(c.entries.size())) << c.name;
        for (size_t n = 0; n < c.entries.size(); ++n) {
            EXPECT_EQ(model->GetClippingPlaneImage(int(n)), c.entries[n][0]) << c.name << " n=" << n;
            EXPECT_EQ(model->GetClippingPlaneSide(int(n)), c.entries[n][1]) << c.name << " n=" << n;
        }
        // The first position after the last entry, which is 0 for the empty map. The answer -1
        // cannot be mistaken for a side (0 or 1) or for an image number, which starts at 0.
        const int past = int(c.entries.size());
        EXPECT_EQ(model->GetClippingPlaneImage(past), -1) << c.name;
        EXPECT_EQ(model->GetClippingPlaneSide(past), -1) << c.name;
        // Negative n reads the first entry.
        EXPECT_EQ(model->GetClippingPlaneImage(-4), c.entries.empty() ? -1 : c.entries[0][0]) << c.name;
    }
}

TEST(VolumeModel, BadArraysAreRefusedBeforeAnyBuffer) {
    GLPanel panel;
    Renderer();
    Cube cube;
    // Both arrays are null, yet the message names the vertices: they are checked first. The whole
    // text is compared, including the number in brackets.
    const std::string vertices = MessageOf([&] {
        V3D_MODEL_RESOURCE m(new V3D_VOLUME_MODEL(nullptr, 8, nullptr, 3, MTH_3D_DOUBLE(), nullptr));
    });
    EXPECT_EQ(vertices, "Condition non satisfaite\n\nVertices != NULL\n\nRivozi3V\\VolumeModel (26)");
    const std::string indices = MessageOf([&] {
        V3D_MODEL_RESOURCE m(
            new V3D_VOLUME_MODEL(cube.vertices.data(), 8, nullptr, 3, MTH_3D_DOUBLE(), nullptr));
    });
    EXPECT_EQ(indices, "Condition non satisfaite\n\nIndices != NULL\n\nRivozi3V\\VolumeModel (27)");

    // An index past the vertices (9 of 8; 8 of 8 too) is refused; the last valid one (7) is taken.
    struct Case {
        // The sixth and last index; the five before it are valid, so the outcome depends on this
        // one alone.
        uint32_t last;
        bool refused;
    };
    // The limit is the vertex count passed in, not the size of the array: the cube holds 24
    // vertices, but only 8 are declared, so 8 is already refused. 0xFFFFFFFF would slip through a
    // signed comparison as -1, or wrap to 0 if one were added to it.
    for (const Case c : {Case{9, true}, Case{8, true}, Case{0xFFFFFFFFu, true}, Case{7, false}}) {
        const uint32_t bad[6] = {0, 1, 2, 3, 4, c.last};
        // On a refusal the constructor throws before the handle receives a pointer, so there is
        // nothing for it to release. When the indices are accepted, the handle owns the model
        // until the lambda ends.
        const std::string message = MessageOf([&] {
            V3D_MODEL_RESOURCE m(
                new V3D_VOLUME_MODEL(cube.vertices.data(), 8, bad, 6, MTH_3D_DOUBLE(), nullptr));
        });
        if (c.refused)
            EXPECT_EQ(message.rfind("Condition non satisfaite\n\n", 0), 0u) << c.last << ": " << message;
        else
            EXPECT_EQ(message, "(no exception)");
        // Covers both outcomes: the source name must appear in a refusal and be absent otherwise.
        EXPECT_EQ(message.find("Rivozi3V\\VolumeModel") != std::string::npos, c.refused) << c.last;
    }
}
