// Image model: the slice quad's texels on the screen from both sides, its plane, gravity point and
// texture-coordinate ranges, and the texture made, updated and loaded.
#include <Dicom/dcm_struct.h>
#include <Dicom/ima_disp.h>
#include <Trivista/exception.h>
#include <Trivista/imagefortexture.h>
#include <Trivista/imagemodel.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <array>
#include <cstring>
#include <vector>

#include "gl_fixture.h"

using namespace trivista_testing;

namespace {

// On a 128-pixel panel the quad spans window 32.5 to 96.5, so that each texel's centre falls on a
// pixel's centre (40.5, 56.5, 72.5, 88.5) and no border colour blends in at the outer texels.
constexpr double kLo = (32.5 - 64) / 64, kHi = (96.5 - 64) / 64, kMid = (kLo + kHi) / 2;
const MTH_3D_DOUBLE kC0(kLo, kLo, 0), kC1(kLo, kHi, 0), kC2(kHi, kLo, 0), kC3(kHi, kHi, 0);

// Quadrant colours of a 4 x 4 display (R, G, B, A), by buffer row (0 = the slice's last row) and
// column: each corner texel and its three neighbours share one colour.
const std::array<std::array<unsigned char, 4>, 4> kColours = {
    {{{200, 0, 0, 255}},      // rows 0-1, columns 0-1
     {{0, 200, 0, 255}},      // rows 0-1, columns 2-3
     {{0, 0, 200, 255}},      // rows 2-3, columns 0-1
     {{200, 200, 0, 255}}}};  // rows 2-3, columns 2-3
const std::array<unsigned char, 4>& ColourAt(int column, int row) {
    return kColours[(row >= 2 ? 2 : 0) + (column >= 2 ? 1 : 0)];
}
void FillDisplay(unsigned char* rgba) {
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            std::memcpy(rgba + 4 * (row * 4 + column), ColourAt(column, row).data(), 4);
}

std::unique_ptr<DCM_STRUCT> Slice() {
    auto image = std::make_unique<DCM_STRUCT>(4, 4, nullptr);
    EXPECT_TRUE(image->IsOk());
    return image;
}

QRgb Rgb(const std::array<unsigned char, 4>& c) {
    return qRgb(c[0], c[1], c[2]) & 0xFFFFFF;
}

}  // namespace

TEST(ImageModel, TexelsReachTheScreenRowsBottomUpFromBothSides) {
    GLPanel panel(128);
    Renderer();
    auto slice = Slice();
    auto* model = new V3D_IMAGE_MODEL(kC0, kC1, kC2, kC3, 3, slice.get());
    V3D_MODEL_RESOURCE handle(model);
    ASSERT_TRUE(slice->Disp);
    ASSERT_EQ(slice->Disp->GetWidth(), 4u);
    FillDisplay(slice->Disp->GetValues());
    model->CreateTexture(slice->Disp->GetValues(), 4, 4, "slice_texels");
    EXPECT_EQ(model->m_TransluentLevelLimit, 3);
    EXPECT_EQ(model->m_Diffuse[3], 0.8f);
    EXPECT_EQ(model->m_Type, V3D_MODEL::MDL_IMAGE);
    // The display has the image's own size: the ranges are exact.
    EXPECT_EQ(model->m_MinU, 0.0);
    EXPECT_EQ(model->m_MaxU, 1.0);
    EXPECT_EQ(model->m_MinV, 0.0);
    EXPECT_EQ(model->m_MaxV, 1.0);

    // Texel (column, row) has its centre on pixel 32 + 16 column + 8 from the left and, buffer row 0
    // being at the bottom, on pixel 32 + 16 row + 8 from the bottom.
    for (bool back : {false, true}) {
        const QImage p = panel.Draw(
            [&] {
                glEnable(GL_CULL_FACE);  // only the quad facing the viewer draws
                if (back) {              // turned about the quad's vertical centre line
                    glTranslatef(float(kMid), 0, 0);
                    glRotatef(180, 0, 1, 0);
                    glTranslatef(float(-kMid), 0, 0);
                }
                model->Render();
                glFinish();
                EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
                EXPECT_FALSE(glIsEnabled(GL_NORMALIZE));
                glDisable(GL_CULL_FACE);
            },
            back ? "image_model_back" : "image_model_front");
        for (int row : {0, 3})
            for (int column : {0, 3}) {
                const int x = 32 + 16 * column + 8, y = 127 - (32 + 16 * row + 8);
                // Seen from behind the slice is mirrored left to right.
                const int shownColumn = back ? 3 - column : column;
                EXPECT_EQ(p.pixel(x, y) & 0xFFFFFF, Rgb(ColourAt(shownColumn, row)))
                    << (back ? "back " : "front ") << column << "," << row;
            }
        EXPECT_EQ(p.pixel(10, 10) & 0xFFFFFF, 0u);
    }

    // Another display of 2 x 2 colours resamples into the texture's 4 x 4.
    const unsigned char small[16] = {10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255, 100, 110, 120, 255};
    model->UpdateTexture(small, 2, 2);
    EXPECT_EQ(model->m_Texture.GetSize().GetX(), 4);
    EXPECT_EQ(model->m_Texture.GetSize().GetY(), 4);
    const QImage updated = panel.Draw(
        [&] {
            model->Render();
            glFinish();
        },
        "image_model_updated");
    struct Case {
        int column, row;
        QRgb want;
    };
    for (const Case& c : {Case{0, 0, qRgb(10, 20, 30)}, Case{3, 0, qRgb(40, 50, 60)},
                          Case{0, 3, qRgb(70, 80, 90)}, Case{3, 3, qRgb(100, 110, 120)}})
        EXPECT_EQ(updated.pixel(32 + 16 * c.column + 8, 127 - (32 + 16 * c.row + 8)) & 0xFFFFFF,
                  c.want & 0xFFFFFF)
            << c.column << "," << c.row;

    // An unreadable file: the loader's refusal, the texture kept.
    const V3D_I_TEXTURE_BASE* before = model->m_Texture;
    EXPECT_THROW(model->LoadTexture("/nonexistent/slice.png"), V3D_LOADING_FAILED);
    EXPECT_EQ(static_cast<const V3D_I_TEXTURE_BASE*>(model->m_Texture), before);
    EXPECT_THROW(model->UpdateTexture(nullptr, 2, 2), V3D_ASSERT_EXCEPTION);
}

// A display of the texture's own size goes up as it is: each quadrant in its own colour (red and
// blue not exchanged on the way), and the texture's copy holds it blue first.
TEST(ImageModel, UpdateAtTheTextureSizeKeepsEachColour) {
    GLPanel panel(128);
    Renderer();
    auto slice = Slice();
    auto* model = new V3D_IMAGE_MODEL(kC0, kC1, kC2, kC3, 3, slice.get());
    V3D_MODEL_RESOURCE handle(model);
    FillDisplay(slice->Disp->GetValues());
    model->CreateTexture(slice->Disp->GetValues(), 4, 4, "slice_same_size");
    unsigned char turned[64];
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            std::memcpy(turned + 4 * (row * 4 + column), ColourAt(3 - column, 3 - row).data(), 4);
    model->UpdateTexture(turned, 4, 4);
    const QImage same = panel.Draw(
        [&] {
            model->Render();
            glFinish();
        },
        "image_model_updated_same_size");
    for (int row : {0, 3})
        for (int column : {0, 3}) {
            const std::array<unsigned char, 4>& c = ColourAt(3 - column, 3 - row);
            EXPECT_EQ(same.pixel(32 + 16 * column + 8, 127 - (32 + 16 * row + 8)) & 0xFFFFFF, Rgb(c))
                << column << "," << row;
            unsigned char copied[4];
            model->m_Texture.GetData().GetPixel(column, row, copied);
            EXPECT_EQ((std::array<unsigned char, 4>{copied[2], copied[1], copied[0], copied[3]}), c)
                << column << "," << row;
        }
}

TEST(ImageModel, PlaneGravityPointRangesAndDegenerateSlices) {
    GLPanel panel(64);
    Renderer();
    // A slice in the plane x = 2, corners as the viewer gives them.
    const MTH_3D_DOUBLE c0(2, 0.1, 0), c1(2, 0.1, 3), c2(2, 0.2, 0), c3(2, 0.2, 3);
    auto* model = new V3D_IMAGE_MODEL(c0, c1, c2, c3, 0, nullptr);
    V3D_MODEL_RESOURCE handle(model);
    // (c2 - c0) x (c1 - c0) = (0, 0.1, 0) x (0, 0, 3) = (0.3, 0, 0) -> (1, 0, 0); d = -2.
    EXPECT_DOUBLE_EQ(model->m_Normal.x, 1.0);
    EXPECT_EQ(model->m_Normal.y, 0.0);
    const std::array<double, 4> front = model->GetClipPlane(true), back = model->GetClipPlane(false);
    EXPECT_DOUBLE_EQ(front[0], 1.0);
    EXPECT_DOUBLE_EQ(front[3], -2.0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(back[i], -front[i]) << i;
    // The midpoint of c1 and c2 rounded to float: y = 0.15000000596..., not the double 0.15000000000000002.
    ASSERT_NE(model->m_GravityPoint, nullptr);
    EXPECT_EQ(model->m_GravityPoint->y, double(0.15f));
    EXPECT_NE(model->m_GravityPoint->y, (0.1 + 0.2) * 0.5);
    EXPECT_EQ(model->m_GravityPoint->z, 1.5);
    // No image: ranges 0 and 1.
    EXPECT_EQ(model->m_MinU, 0.0);
    EXPECT_EQ(model->m_MaxV, 1.0);

    // An image without pixels has no display: ranges 0 and 1, nothing read.
    DCM_STRUCT empty;
    auto* bare = new V3D_IMAGE_MODEL(kC0, kC1, kC2, kC3, 0, &empty);
    V3D_MODEL_RESOURCE bareHandle(bare);
    EXPECT_FALSE(empty.Disp);
    EXPECT_EQ(bare->m_MinU, 0.0);
    EXPECT_EQ(bare->m_MaxU, 1.0);
    EXPECT_EQ(bare->m_MinV, 0.0);
    EXPECT_EQ(bare->m_MaxV, 1.0);
    // Without a texture there is nothing to update.
    const unsigned char px[4] = {1, 2, 3, 4};
    EXPECT_THROW(bare->UpdateTexture(px, 1, 1), V3D_ASSERT_EXCEPTION);

    // Four equal corners: zero normal, zero plane, nothing drawn, nothing fails.
    const MTH_3D_DOUBLE o(0, 0, 0);
    auto slice = Slice();
    auto* flat = new V3D_IMAGE_MODEL(o, o, o, o, 0, slice.get());
    V3D_MODEL_RESOURCE flatHandle(flat);
    FillDisplay(slice->Disp->GetValues());
    flat->CreateTexture(slice->Disp->GetValues(), 4, 4, "flat_slice");
    for (double v : flat->GetClipPlane(true)) EXPECT_EQ(v, 0.0);
    const QImage p = panel.Draw(
        [&] {
            flat->Render();
            glFinish();
        },
        "image_model_flat");
    int lit = 0;
    for (int y = 0; y < p.height(); ++y)
        for (int x = 0; x < p.width(); ++x) lit += (p.pixel(x, y) & 0xFFFFFF) != 0;
    EXPECT_EQ(lit, 0);

    // A second model asking for the same name shares the texture.
    auto* twin = new V3D_IMAGE_MODEL(kC0, kC1, kC2, kC3, 0, slice.get());
    V3D_MODEL_RESOURCE twinHandle(twin);
    twin->CreateTexture(slice->Disp->GetValues(), 4, 4, "flat_slice");
    EXPECT_EQ(static_cast<V3D_I_TEXTURE_BASE*>(twin->m_Texture),
              static_cast<V3D_I_TEXTURE_BASE*>(flat->m_Texture));
}
