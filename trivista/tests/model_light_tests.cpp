// Models, materials and light policies: the material a model loads, the global light switched on
// and off, and the shade a lit triangle and a textured quad get on the screen.
#include <Trivista/genericmodel.h>
#include <Trivista/materials.h>
#include <Trivista/resourcemanager.h>
#include <Trivista/rivozi3vgloballight.h>
#include <Trivista/texture.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "gl_fixture.h"

using namespace trivista_testing;

namespace {

using Rgba = std::array<float, 4>;

// A model whose drawing is one triangle facing the viewer, its material loaded first.
struct TestModel : V3D_MODEL {
    // Opacity is handed straight to the base class; the type has to be set here.
    explicit TestModel(float opacity) : V3D_MODEL(opacity) { m_Type = MDL_VOLUME; }
    // Lower left half of the clip square: the slanted edge runs from (1, -1) to (-1, 1), so a
    // point is inside where x + y < 0. The one normal serves all three vertices, which gives the
    // whole triangle a single shade.
    void Render() override {
        LoadMaterial();
        glBegin(GL_TRIANGLES);
        glNormal3f(0, 0, 1);
        // Counterclockwise to the viewer, OpenGL's default front face. The order starts to matter
        // once culling or two-sided lighting is on.
        glVertex3f(-1, -1, 0);
        glVertex3f(1, -1, 0);
        glVertex3f(-1, 1, 0);
        glEnd();
    }
    V3D_TEXTURE* GetTexture() override { return nullptr; }
    void LoadTexture(const std::string&) override {}
};

// The -1 values match no expectation, so a query that fails and leaves v untouched shows up as a
// mismatch. face must be GL_FRONT or GL_BACK, as OpenGL does not answer for both at once, and name
// must be a property of four floats, which rules out GL_SHININESS.
Rgba Material(GLenum face, GLenum name) {
    Rgba v{-1, -1, -1, -1};
    glGetMaterialfv(face, name, v.data());
    return v;
}
// Works as Material does. For GL_POSITION OpenGL answers in eye coordinates, with the modelview
// matrix of the moment the light was set already applied.
Rgba Light(GLenum light, GLenum name) {
    Rgba v{-1, -1, -1, -1};
    glGetLightfv(light, name, v.data());
    return v;
}
Rgba LightModelAmbient() {
    Rgba v{-1, -1, -1, -1};
    glGetFloatv(GL_LIGHT_MODEL_AMBIENT, v.data());
    return v;
}

}  // namespace

// The defaults are compared before the first draw, because Render overwrites the material held by
// the context.
TEST(Materials, ModelDefaultsAreOpenGLsAndRenderLoadsTheFrontMaterial) {
    GLPanel panel;
    auto* model = new TestModel(1);
    // The handle owns the model, and the raw pointer is good only while it lives. Declared after
    // the panel, it is destroyed first.
    V3D_MODEL_RESOURCE handle(model);
    // A fresh context holds OpenGL's initial material: the model's defaults are exactly it.
    struct Case {
        GLenum name;
        const float* field;
    };
    for (const Case& c : {Case{GL_AMBIENT, model->m_Ambient}, Case{GL_DIFFUSE, model->m_Diffuse},
                          Case{GL_SPECULAR, model->m_Specular}, Case{GL_EMISSION, model->m_Emission}})
        EXPECT_EQ(Material(GL_FRONT, c.name), (Rgba{c.field[0], c.field[1], c.field[2], c.field[3]}))
            << c.name;
    EXPECT_EQ(model->m_Shininess, 0.0f);
    EXPECT_EQ(model->m_GravityPoint, nullptr);
    // The loop above only shows that two sides agree; this pins one of them to literal numbers.
    EXPECT_EQ(Material(GL_FRONT, GL_DIFFUSE), (Rgba{0.8f, 0.8f, 0.8f, 1}));

    // Components differ within each colour, so swapped channels or properties loaded under the
    // wrong name would be noticed.
    model->SetAmbient(0.1f, 0.2f, 0.3f, 0.4f);
    model->SetDiffuse(0.5f, 0.6f, 0.7f, 0.25f);
    model->SetSpecular(0.9f, 0.8f, 0.7f, 0.6f);
    model->SetEmission(0.05f, 0.1f, 0.15f, 1);
    model->SetShininess(42);
    // The back ambient is moved away from its initial 0.2 before the draw, so that a material
    // loaded for both faces would be caught below.
    glMaterialfv(GL_BACK, GL_AMBIENT, std::array<float, 4>{0.3f, 0.3f, 0.3f, 1}.data());
    panel.Draw([&] { model->Render(); }, "material_render");
    EXPECT_EQ(Material(GL_FRONT, GL_AMBIENT), (Rgba{0.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT_EQ(Material(GL_FRONT, GL_DIFFUSE), (Rgba{0.5f, 0.6f, 0.7f, 0.25f}));
    EXPECT_EQ(Material(GL_FRONT, GL_SPECULAR), (Rgba{0.9f, 0.8f, 0.7f, 0.6f}));
    EXPECT_EQ(Material(GL_FRONT, GL_EMISSION), (Rgba{0.05f, 0.1f, 0.15f, 1}));
    // Shininess is a single float, so it is read without the four-value helper.
    GLfloat shininess = -1;
    glGetMaterialfv(GL_FRONT, GL_SHININESS, &shininess);
    EXPECT_EQ(shininess, 42);
    EXPECT_EQ(Material(GL_BACK, GL_AMBIENT), (Rgba{0.3f, 0.3f, 0.3f, 1}));  // back faces keep theirs

    model->m_GravityPoint = new MTH_3D_DOUBLE(1, 2, 3);  // deleted with the model (the sanitizer checks)
    const float a[4] = {0.1f, 0.2f, 0.3f, 1}, d[4] = {0.4f, 0.5f, 0.6f, 1}, s[4] = {0.7f, 0.8f, 0.9f, 1},
                e[4] = {0, 0.1f, 0, 1};
    V3D_MATERIAL_RESOURCE material(new V3D_MATERIAL(a, d, s, 12.5f, e));
    EXPECT_EQ(material->m_Diffuse[2], 0.6f);
    EXPECT_EQ(material->m_Shininess, 12.5f);
    EXPECT_EQ(material->m_Emission[1], 0.1f);
}

// SetIntensity only changes the stored colour, Enable writes it to the context, and Disable puts
// light 0 back to OpenGL's initial values.
TEST(Lights, GlobalLightEnablesDisablesAndResets) {
    GLPanel panel;
    V3D_LIGHT_RESOURCE light(new V3D_GLOBAL_LIGHT);
    EXPECT_EQ((Rgba{light->m_Color[0], light->m_Color[1], light->m_Color[2], light->m_Color[3]}),
              (Rgba{0.5f, 0.5f, 0.5f, 1}));
    const float target[3] = {0, 0, 0}, eye[3] = {0, 0, 5};
    light->Enable(target, eye);
    EXPECT_TRUE(glIsEnabled(GL_LIGHT0));
    EXPECT_EQ(Light(GL_LIGHT0, GL_AMBIENT), (Rgba{0.5f, 0.5f, 0.5f, 1}));
    // The colour goes to two places, light 0's ambient and the scene's global ambient, so it
    // counts twice in a lit surface.
    EXPECT_EQ(LightModelAmbient(), (Rgba{0.5f, 0.5f, 0.5f, 1}));

    light->SetIntensity(0.9f);
    EXPECT_EQ((Rgba{light->m_Color[0], light->m_Color[1], light->m_Color[2], light->m_Color[3]}),
              (Rgba{0.9f, 0.9f, 0.9f, 1}));
    EXPECT_EQ(Light(GL_LIGHT0, GL_AMBIENT), (Rgba{0.5f, 0.5f, 0.5f, 1}));  // nothing until the next Enable
    light->Enable(target, eye);
    EXPECT_EQ(Light(GL_LIGHT0, GL_AMBIENT), (Rgba{0.9f, 0.9f, 0.9f, 1}));
    EXPECT_EQ(LightModelAmbient(), (Rgba{0.9f, 0.9f, 0.9f, 1}));

    light->SetIntensity(0.5f);
    light->Enable(target, eye);
    // Light 0's diffuse is already white in a fresh context; it is spoilt here so that the check
    // after Disable proves a real reset.
    glLightfv(GL_LIGHT0, GL_DIFFUSE, std::array<float, 4>{0.2f, 0.2f, 0.2f, 1}.data());
    light->Disable();
    EXPECT_FALSE(glIsEnabled(GL_LIGHT0));
    EXPECT_EQ(Light(GL_LIGHT0, GL_AMBIENT), (Rgba{0, 0, 0, 1}));
    EXPECT_EQ(Light(GL_LIGHT0, GL_DIFFUSE), (Rgba{1, 1, 1, 1}));
    EXPECT_EQ(Light(GL_LIGHT0, GL_SPECULAR), (Rgba{1, 1, 1, 1}));
    // w = 0 makes it a directional light, shining from +z.
    EXPECT_EQ(Light(GL_LIGHT0, GL_POSITION), (Rgba{0, 0, 1, 0}));
    // Still the value of the last Enable, not OpenGL's initial 0.2.
    EXPECT_EQ(LightModelAmbient(), (Rgba{0.5f, 0.5f, 0.5f, 1}));

    // Lights other than 0 start disabled with a black diffuse, so both are changed first to give
    // ResetLight something to undo.
    glLightfv(GL_LIGHT1, GL_DIFFUSE, std::array<float, 4>{0.7f, 0.7f, 0.7f, 1}.data());
    glEnable(GL_LIGHT1);
    light->ResetLight(GL_LIGHT1);
    EXPECT_FALSE(glIsEnabled(GL_LIGHT1));
    EXPECT_EQ(Light(GL_LIGHT1, GL_DIFFUSE), (Rgba{0, 0, 0, 1}));
    EXPECT_EQ(Light(GL_LIGHT1, GL_SPECULAR), (Rgba{0, 0, 0, 1}));
    EXPECT_EQ(Light(GL_LIGHT1, GL_AMBIENT), (Rgba{0, 0, 0, 1}));
}

TEST(Lights, LitTriangleHasTheShadeOfTheLightingFormula) {
    GLPanel panel(128);
    auto* model = new TestModel(1);
    V3D_MODEL_RESOURCE handle(model);
    model->SetDiffuse(0.3f, 0.5f, 0.1f, 1);
    auto* global = new V3D_GLOBAL_LIGHT;
    V3D_LIGHT_RESOURCE light(global);
    // Low enough that no channel saturates: the brightest, green, ends at 0.54.
    light->SetIntensity(0.1f);
    const QImage picture = panel.Draw(
        [&] {
            // Light 0 has no effect on colours unless lighting as a whole is on.
            glEnable(GL_LIGHTING);
            light->Enable(nullptr, nullptr);
            model->Render();
            glFinish();
            light->Disable();
            glDisable(GL_LIGHTING);
        },
        "lit_triangle");
    // Colour = emission + global ambient x ambient + light ambient x ambient + light diffuse x
    // diffuse x max(N.L, 0): 0 + 0.1 x 0.2 + 0.1 x 0.2 + 1 x d x 1 = 0.04 + d.
    const double want[3] = {0.34 * 255, 0.54 * 255, 0.14 * 255};
    // The pixel's centre is x = -1 + 20.5 / 64 = -0.68 and y = 1 - 100.5 / 64 = -0.57, well inside
    // x + y < 0.
    const QRgb inside = picture.pixel(20, 100);  // lower left: inside the triangle
    EXPECT_NEAR(qRed(inside), want[0], 1.0);
    EXPECT_NEAR(qGreen(inside), want[1], 1.0);
    EXPECT_NEAR(qBlue(inside), want[2], 1.0);
    EXPECT_EQ(picture.pixel(110, 20) & 0xFFFFFF, 0u);  // upper right: outside
}

TEST(Textures, TexturedQuadShowsTheTexels) {
    GLPanel panel(128);
    V3D_OGL_RENDERER* renderer = Renderer();
    // Texel (x, y) of a 4 x 4 texture: blue 60x, green 60y, red 255 - 40(x + y).
    V3D2_IMAGE image(MTH_2D_INTEGER(4, 4), PXF_A8R8G8B8);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // Bytes go blue, green, red, alpha. The largest x + y is 6, which leaves red at 15, so
            // nothing wraps.
            const unsigned char p[4] = {(unsigned char)(60 * x), (unsigned char)(60 * y),
                                        (unsigned char)(255 - 40 * (x + y)), 255};
            image.SetPixel(x, y, p);
        }
    V3D_TEXTURE texture;
    texture.CreateFromImage(image, PXF_A8R8G8B8, 0, "");
    const QImage picture = panel.Draw(
        [&] {
            // Must come before the filter calls, which act on whichever texture is bound.
            renderer->SetTexture(0, texture, false);
            // Nearest texels, so that each 32-pixel block shows one texel exactly.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            // The default texture environment multiplies texel by colour, so only white leaves the
            // texels unchanged.
            glColor3f(1, 1, 1);
            glBegin(GL_QUADS);  // the copy's first row at the top
            glTexCoord2f(0, 1), glVertex2f(-1, -1);
            glTexCoord2f(1, 1), glVertex2f(1, -1);
            glTexCoord2f(1, 0), glVertex2f(1, 1);
            glTexCoord2f(0, 0), glVertex2f(-1, 1);
            glEnd();
            glFinish();
            renderer->SetTexture(0, nullptr, false);
        },
        "textured_quad");
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // Samples the middle of each block, away from its edges. Texel (2, 1) is read at pixel
            // (80, 48): blue 120, green 60, red 135.
            const QRgb p = picture.pixel(32 * x + 16, 32 * y + 16);
            EXPECT_EQ(qBlue(p), 60 * x) << x << ", " << y;
            EXPECT_EQ(qGreen(p), 60 * y) << x << ", " << y;
            EXPECT_EQ(qRed(p), 255 - 40 * (x + y)) << x << ", " << y;
        }
}
