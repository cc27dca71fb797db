// Clipping planes and textures on the shown viewer: a box cut by slices (one side, the other, the
// union of two planes, more planes than OpenGL's limit), the bookkeeping of the three clipping
// operations, and textures from a BMP file, from a slice's own texture, and from a file that cannot
// be read. The screen is captured and the pixels checked where the geometry puts them.
#include <GL/gl.h>
#include <Trivista/exception.h>
#include <Trivista/imagemodel.h>
#include <Trivista/texture.h>
#include <Trivista/v3d_viewer.h>
#include <Trivista/volumemodel.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QOpenGLContext>
#include <QTest>
#include <array>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include "viewer_fixture.h"

namespace {

using trivista_testing::BoxVolume;
using trivista_testing::CaptureViewer;
using trivista_testing::PaintCounter;
using trivista_testing::PixelAt;
using trivista_testing::ScratchFolder;
using trivista_testing::ScreenPoint;
using trivista_testing::ShowViewer;
using trivista_testing::VolumeModel;

bool Lit(QRgb p) {
    return qRed(p) + qGreen(p) + qBlue(p) > 60;
}

// An untextured surface: lit, grey, its shade varying little across a small face.
bool PlainGrey(QRgb a, QRgb b) {
    auto grey = [](QRgb p) {
        return std::abs(qRed(p) - qGreen(p)) < 12 && std::abs(qGreen(p) - qBlue(p)) < 12;
    };
    return Lit(a) && grey(a) && grey(b) && std::abs(qRed(a) - qRed(b)) < 40;
}

// A box of half side 10 at the origin and small axial slices (4 x 4 pixels of 1 mm, value 100)
// at the given heights, seen from the side: the scene is turned 90 degrees about y, so model z
// runs along the screen's x and the box face x = -10 faces the eye.
struct ClippedBox {
    ScratchFolder folder;
    std::unique_ptr<V3D_VIEWER> viewer = ShowViewer();
    std::unique_ptr<VOL_STRUCT> box = BoxVolume(MTH_3D_DOUBLE(-10, -10, -10), MTH_3D_DOUBLE(10, 10, 10));
    std::vector<std::unique_ptr<DCM_STRUCT>> slices;

    explicit ClippedBox(const std::vector<double>& heights) {
        viewer->AddVolume(box.get());
        for (double z : heights) {
            trivista_testing::SliceSetup spec;
            spec.columns = spec.rows = 4;
            spec.values.assign(16, 100);
            spec.x0 = spec.y0 = -2;
            spec.z = z;
            slices.push_back(trivista_testing::WriteAndLoadSlice(folder, spec));
            viewer->AddImage(slices.back().get());
        }
        for (int k = 0; k < 3; ++k) {
            viewer->TargetPoint[k] = viewer->EyePoint[k] = viewer->RotationCenter[k] = 0;
            viewer->RotationAxis[k] = 0;
        }
        viewer->EyePoint[2] = 60;
        viewer->RotationAngle = 90;
        viewer->RotationAxis[1] = 1;
    }
    // Whether side true (the slice's front plane) keeps the heights above the slice: what OpenGL
    // keeps is where the plane's equation is zero or more.
    bool FrontKeepsAbove(int image) {
        V3D_MODEL* model = viewer->GetImageModel(viewer->GetImageName(image));
        const std::array<double, 4> plane = dynamic_cast<V3D_IMAGE_MODEL&>(*model).GetClipPlane(true);
        model->Release();
        EXPECT_EQ(plane[0], 0);
        EXPECT_EQ(plane[1], 0);
        return plane[2] > 0;
    }
    // Whether the box face facing the eye shows at model height z.
    std::vector<bool> Shown(const std::string& name, const std::vector<double>& heights) {
        const QImage picture = CaptureViewer(*viewer, name);
        std::vector<bool> shown;
        for (double z : heights) shown.push_back(Lit(PixelAt(picture, ScreenPoint(*viewer, -10, 0, z))));
        return shown;
    }
};

TEST(ViewerClipping, ASliceThroughTheCentreKeepsOneHalfThenTheOther) {
    ClippedBox scene({0});
    V3D_VIEWER& viewer = *scene.viewer;
    const std::vector<double> heights = {-5, 5};
    EXPECT_EQ(scene.Shown("viewer_clip_none", heights), std::vector<bool>({true, true}));
    const bool above = scene.FrontKeepsAbove(0);
    const std::vector<bool> front = {!above, above}, back = {above, !above};
    viewer.AddClippingPlane(0, 0);
    EXPECT_EQ(viewer.CurrentModelIndex, viewer.RetrieveImageIndex(0));
    EXPECT_EQ(scene.Shown("viewer_clip_front", heights), front);
    viewer.ChangeClippingPlane(0, 0);
    EXPECT_EQ(scene.Shown("viewer_clip_back", heights), back);
    viewer.ChangeClippingPlane(0, 0);
    EXPECT_EQ(scene.Shown("viewer_clip_front_again", heights), front);
    viewer.RemoveClippingPlane(0, 0);
    EXPECT_EQ(scene.Shown("viewer_clip_removed", heights), std::vector<bool>({true, true}));
}

TEST(ViewerClipping, TwoPlanesShowTheUnionOfTheirHalves) {
    ClippedBox scene({-3, 3});
    V3D_VIEWER& viewer = *scene.viewer;
    viewer.AddClippingPlane(0, 0);
    viewer.AddClippingPlane(1, 0);
    // The plane at -3 keeps what lies below it, the one at 3 what lies above.
    viewer.ChangeClippingPlane(scene.FrontKeepsAbove(0) ? 0 : 1, 0);
    EXPECT_EQ(scene.Shown("viewer_clip_union", {-6, 0, 6}), std::vector<bool>({true, false, true}));
}

TEST(ViewerClipping, MorePlanesThanOpenGLHoldsStillAllClip) {
    GLint limit = 0;
    bool above = true;
    {
        ClippedBox probe({0});
        probe.viewer->MakeOpenGLPanelCurrent();
        glGetIntegerv(GL_MAX_CLIP_PLANES, &limit);
        probe.viewer->MakeOpenGLPanelNotCurrent();
        above = probe.FrontKeepsAbove(0);
    }
    ASSERT_GE(limit, 6);
    // `limit` slices far outside the box, on the side that keeps none of it; the last one,
    // through the centre, keeps one half.
    std::vector<double> heights(size_t(limit), above ? 50.0 : -50.0);
    heights.push_back(0);
    ClippedBox scene(heights);
    for (int image = 0; image <= limit; ++image) scene.viewer->AddClippingPlane(image, 0);
    EXPECT_EQ(VolumeModel(*scene.viewer, 0)->m_NbClippingPlanes, limit + 1);
    EXPECT_EQ(scene.Shown("viewer_clip_past_the_limit", {-5, 5}), std::vector<bool>({!above, above}));
}

TEST(ViewerClipping, TheOperationsFindTheirImageAndVolumeFirst) {
    ClippedBox scene({0, 4});
    V3D_VIEWER& viewer = *scene.viewer;
    V3D_VOLUME_MODEL& model = *VolumeModel(viewer, 0);
    PaintCounter counter(viewer);

    // The same image twice keeps the side it had.
    viewer.AddClippingPlane(0, 0);
    viewer.ChangeClippingPlane(0, 0);
    viewer.AddClippingPlane(0, 0);
    EXPECT_EQ(model.m_NbClippingPlanes, 1);
    EXPECT_EQ(model.GetClippingPlaneSide(0), 0);

    struct Case {
        const char* what;
        void (V3D_VIEWER::*operation)(int, int);
        int image, volume;
        bool repaints;
    } cases[] = {
        // -1 takes the current model, which the last call made the image: only a repaint.
        {"remove, -1 after an explicit call", &V3D_VIEWER::RemoveClippingPlane, 0, -1, true},
        {"change, -1 after an explicit call", &V3D_VIEWER::ChangeClippingPlane, 0, -1, true},
        // An unknown image ends at once, without repaint.
        {"unknown image", &V3D_VIEWER::AddClippingPlane, 2, 0, false},
        {"negative image", &V3D_VIEWER::RemoveClippingPlane, -1, 0, false},
        // A volume number that designates no model: nothing changes, the view repaints.
        {"unknown volume", &V3D_VIEWER::RemoveClippingPlane, 0, 3, true},
        {"image number as volume", &V3D_VIEWER::AddClippingPlane, 1, 1, true},
    };
    for (const Case& c : cases) {
        const int current = viewer.CurrentModelIndex;
        const int before = counter.Settled();
        (viewer.*c.operation)(c.image, c.volume);
        SCOPED_TRACE(c.what);
        EXPECT_EQ(counter.Settled() > before, c.repaints);
        EXPECT_EQ(viewer.CurrentModelIndex, current);
        EXPECT_EQ(model.m_NbClippingPlanes, 1);
        EXPECT_EQ(model.GetClippingPlaneImage(0), 0);
        EXPECT_EQ(model.GetClippingPlaneSide(0), 0);
    }
}

// ------------------------------------------------------------------------------------ textures

// A box from x = 0 to 1 seen from the front: the texture's s and t both follow object x, so x = 0.25
// shows the texel of column 0 and x = 0.75 the texel of column 1 of a 2 x 2 picture.
struct TexturedBox {
    ScratchFolder folder;
    std::unique_ptr<V3D_VIEWER> viewer = ShowViewer();
    std::unique_ptr<VOL_STRUCT> box = BoxVolume(MTH_3D_DOUBLE(0, -0.5, -0.5), MTH_3D_DOUBLE(1, 0.5, 0.5));
    TexturedBox() {
        viewer->AddVolume(box.get());
        for (int k = 0; k < 3; ++k)
            viewer->TargetPoint[k] = viewer->EyePoint[k] = viewer->RotationCenter[k] = 0;
        viewer->TargetPoint[0] = viewer->EyePoint[0] = 0.5f;
        viewer->EyePoint[2] = 3;
        viewer->RotationAngle = 0;
    }
    std::pair<QRgb, QRgb> Sample(const std::string& name) {
        const QImage picture = CaptureViewer(*viewer, name);
        return {PixelAt(picture, ScreenPoint(*viewer, 0.25, 0, 0.5)),
                PixelAt(picture, ScreenPoint(*viewer, 0.75, 0, 0.5))};
    }
};

TEST(ViewerTexture, ABitmapOnAVolumeShowsItsColoursAlongX) {
    TexturedBox scene;
    QImage bitmap(2, 2, QImage::Format_RGB32);
    for (int y = 0; y < 2; ++y) {
        bitmap.setPixel(0, y, qRgb(255, 0, 0));
        bitmap.setPixel(1, y, qRgb(0, 255, 0));
    }
    const std::string file = scene.folder.File("texture.bmp");
    ASSERT_TRUE(bitmap.save(QString::fromStdString(file), "BMP"));

    const auto [plainLeft, plainRight] = scene.Sample("viewer_texture_none");
    EXPECT_TRUE(PlainGrey(plainLeft, plainRight));
    scene.viewer->CurrentModelIndex = 3;
    scene.viewer->LoadTexture(file, 0, -1);
    EXPECT_EQ(scene.viewer->CurrentModelIndex, 0);
    const auto [left, right] = scene.Sample("viewer_texture_bitmap");
    EXPECT_GT(qRed(left), 2 * qGreen(left) + 20);
    EXPECT_GT(qGreen(right), 2 * qRed(right) + 20);

    // Numbers that designate no volume change nothing.
    scene.viewer->LoadTexture(file, 1, -1);
    scene.viewer->LoadTexture(file, -1, -1);
    scene.viewer->RemoveTexture(4, -1);
    EXPECT_EQ(scene.viewer->CurrentModelIndex, 0);
    EXPECT_EQ(scene.Sample("viewer_texture_bitmap_kept"), std::make_pair(left, right));
}

TEST(ViewerTexture, ASliceTextureIsSharedAndComesBackAfterRemoval) {
    TexturedBox scene;
    // Columns 0..31 at 0 (at or below the translucency limit: transparent), 32..63 at 1000 (white).
    trivista_testing::SliceSetup spec;
    spec.values.resize(64 * 64);
    for (unsigned r = 0; r < 64; ++r)
        for (unsigned c = 0; c < 64; ++c) spec.values[r * 64 + c] = c < 32 ? 0 : 1000;
    spec.z = -40;  // behind the box, out of the way
    auto slice = trivista_testing::WriteAndLoadSlice(scene.folder, spec);
    scene.viewer->AddImage(slice.get());
    V3D_MODEL* image = scene.viewer->GetImageModel(scene.viewer->GetImageName(0));
    ASSERT_NE(image, nullptr);
    V3D_TEXTURE* texture = image->GetTexture();
    ASSERT_NE(texture, nullptr);

    scene.viewer->LoadTexture(texture, 0);
    const auto [dark, bright] = scene.Sample("viewer_texture_slice");
    EXPECT_LT(qRed(dark) + qGreen(dark) + qBlue(dark), 60);
    EXPECT_GT(qRed(bright) + qGreen(bright) + qBlue(bright), 300);

    scene.viewer->RemoveTexture(0, -1);
    const auto [left, right] = scene.Sample("viewer_texture_removed");
    EXPECT_TRUE(PlainGrey(left, right));

    scene.viewer->LoadTexture(texture, 0);
    EXPECT_EQ(scene.Sample("viewer_texture_slice_again"), std::make_pair(dark, bright));
    image->Release();
}

TEST(ViewerTexture, AnUnreadableFileReachesTheCallerWithTheContextReleased) {
    TexturedBox scene;
    const std::string cut = scene.folder.File("cut.bmp");
    {
        std::ofstream out(cut, std::ios::binary);
        out << "BM\x36\x00\x00";  // a header cut short
    }
    PaintCounter counter(*scene.viewer);
    const auto before = scene.Sample("viewer_texture_unreadable_before");
    for (const std::string& file : {scene.folder.File("missing.bmp"), cut}) {
        scene.viewer->CurrentModelIndex = 2;
        const int paints = counter.Settled();
        EXPECT_THROW(scene.viewer->LoadTexture(file, 0, -1), V3D_LOADING_FAILED) << file;
        EXPECT_EQ(QOpenGLContext::currentContext(), nullptr) << file;
        EXPECT_EQ(counter.Settled(), paints) << file;
        EXPECT_EQ(scene.viewer->CurrentModelIndex, 2) << file;
    }
    EXPECT_EQ(scene.Sample("viewer_texture_unreadable_after"), before);
    // The viewer goes on drawing and picking.
    scene.viewer->CurrentModelIndex = 2;
    QTest::mouseClick(scene.viewer.get(), Qt::MiddleButton, {},
                      ScreenPoint(*scene.viewer, 0.5, 0, 0.5).toPoint());
    EXPECT_EQ(scene.viewer->CurrentModelIndex, 0);
}

}  // namespace
