// Render passes: a volume drawn once per clipping plane (the union of the kept halves, however
// many planes), the measurement mode's vertex points, the user's paint event inside the paint, and
// scene changes painted before the operation returns.
#include <GL/gl.h>
#include <Trivista/volumemodel.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "viewer_fixture.h"

using namespace trivista_testing;

namespace {

// Whether some pixel within one pixel of the point has the colour (within 40 per channel).
bool NearColour(const QImage& picture, QPointF point, int r, int g, int b) {
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const QRgb c = PixelAt(picture, point + QPointF(dx, dy));
            if (std::abs(qRed(c) - r) < 40 && std::abs(qGreen(c) - g) < 40 && std::abs(qBlue(c) - b) < 40)
                return true;
        }
    return false;
}

// The picture of the last paint as MakeScreenshot saves it, read back.
QImage Screenshot(V3D_VIEWER& viewer, const ScratchFolder& folder) {
    const std::string file = "shot" + std::to_string(viewer.ScreenshotCount) + ".bmp";
    viewer.MakeScreenshot(folder.File(""), "shot", ".bmp", false);
    return QImage(QString::fromStdString(folder.File(file))).convertToFormat(QImage::Format_RGB32);
}

int DifferingPixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return -1;
    int differ = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) differ += a.pixel(x, y) != b.pixel(x, y);
    return differ;
}

}  // namespace

// A host records a video by changing the scene and taking a screenshot for each frame, with no
// event loop between: every operation that changes the scene paints it before it returns, so the
// screenshot taken at once is the picture that a repaint gives. The model form of SetOpacity and
// the rate changes leave the paint to the next repaint.
TEST(ViewerRender, SceneChangesArePaintedBeforeTheOperationReturns) {
    ScratchFolder folder;
    auto viewer = ShowViewer(128, 128);
    V3D_VIEWER source;  // the view state that SetSceneData copies
    int paints = 0;
    viewer->UserOnPaint = [&](QObject*) { ++paints; };
    auto box = BoxVolume(MTH_3D_DOUBLE(-20, -20, -20), MTH_3D_DOUBLE(20, 20, 20));
    // Two frames in front of the box, the second larger: removing the first shows the second.
    auto frame0 = BoxVolume(MTH_3D_DOUBLE(-8, -8, 21), MTH_3D_DOUBLE(8, 8, 22));
    auto frame1 = BoxVolume(MTH_3D_DOUBLE(-14, -14, 21), MTH_3D_DOUBLE(14, 14, 22));
    SliceSetup setup;  // in front of the box, over its lower left part; values rise along the rows
    setup.columns = setup.rows = 32;
    for (unsigned r = 0; r < setup.rows; ++r)
        for (unsigned c = 0; c < setup.columns; ++c) setup.values.push_back(int64_t(c) * 32);
    setup.x0 = setup.y0 = -30;
    setup.z = 25;
    auto slice = WriteAndLoadSlice(folder, setup);
    QObject windowForm;  // the sender of the window form's change: its Tag is the slice's position
    const float red[3] = {1, 0, 0}, green[3] = {0, 1, 0}, blue[4] = {0, 0, 0.6f, 1};
    std::filesystem::create_directories(KESTRANO_SCREENSHOT_DIR);

    enum Expect { kShown, kPainted, kLeftForLater };
    struct Case {
        const char* what;
        std::function<void()> change;
        Expect expect;
    };
    const Case cases[] = {
        {"AddVolume", [&] { viewer->AddVolume(box.get()); }, kShown},
        {"SetColor", [&] { viewer->SetColor(red, 0, -1); }, kShown},
        {"SetMaterial", [&] { viewer->SetMaterial(2, V3D_MODEL::MDL_VOLUME, 0); }, kShown},
        {"SetRenderingMode lines", [&] { viewer->SetRenderingMode(0, 0); }, kShown},
        {"SetRenderingMode faces", [&] { viewer->SetRenderingMode(1, 0); }, kShown},
        {"SetLight", [&] { viewer->SetLight(0); }, kPainted},  // the one policy there is
        {"SetOpacity of a kind", [&] { viewer->SetOpacity(0.5f, V3D_MODEL::MDL_VOLUME, 0); }, kShown},
        {"SetOpacity of a model",
         [&] {
             const int position = viewer->RetrieveVolumeIndex(0);
             viewer->SetOpacity(1.0f, viewer->Models.GetAt(position), position);
         },
         kLeftForLater},
        {"SetOpacity of a kind again", [&] { viewer->SetOpacity(1.0f, V3D_MODEL::MDL_VOLUME, 0); }, kShown},
        {"SetBackgroundColor", [&] { viewer->SetBackgroundColor(blue); }, kShown},
        {"SetReticule", [&] { viewer->SetReticule(MTH_3D_DOUBLE(0, 0, 20), green); }, kShown},
        {"RemoveReticule", [&] { viewer->RemoveReticule(); }, kShown},
        {"AddImage", [&] { viewer->AddImage(slice.get()); }, kShown},
        {"ModifyTransluentLevel", [&] { viewer->ModifyTransluentLevel(600, 0); }, kShown},
        {"ChangeImage",
         [&] {
             ASSERT_TRUE(slice->Disp->GetDyn()->ChangeDyn(0, 300));
             windowForm.setProperty("Tag", viewer->RetrieveImageIndex(0));
             viewer->ChangeImage(&windowForm);
         },
         kShown},
        {"RemoveImage", [&] { viewer->RemoveImage(0); }, kShown},
        {"AddKineticVolume",
         [&] {
             viewer->AddKineticVolume({frame0.get(), frame1.get()}, 0.5f);
         },
         kShown},
        {"DivideFramesRate", [&] { viewer->DivideFramesRate(2, 0, -1); }, kLeftForLater},
        {"MultiplyFramesRate", [&] { viewer->MultiplyFramesRate(1000, 0, -1); }, kLeftForLater},
        {"RemoveVolumeFromKineticVolume", [&] { viewer->RemoveVolumeFromKineticVolume(0, 0); }, kShown},
        {"RemoveKineticVolume", [&] { viewer->RemoveKineticVolume(0); }, kShown},
        {"SetSceneData",
         [&] {
             source.SetSceneData(viewer.get());
             source.RotationAngle = 35;
             source.RotationAxis[1] = 1;
             viewer->SetSceneData(&source);
         },
         kShown},
        {"RemoveVolume", [&] { viewer->RemoveVolume(0); }, kShown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QImage before = Screenshot(*viewer, folder);
        // A window composed just now: Qt would put a repaint off to the next frame.
        viewer->repaint();
        const int paintsBefore = paints;
        c.change();
        const QImage atOnce = Screenshot(*viewer, folder);
        if (c.expect == kLeftForLater) {
            EXPECT_EQ(paints, paintsBefore);
            EXPECT_EQ(DifferingPixels(atOnce, before), 0);
            continue;
        }
        EXPECT_GT(paints, paintsBefore) << "painted before returning";
        viewer->grabFramebuffer();  // renders the scene as it is now
        EXPECT_EQ(DifferingPixels(atOnce, Screenshot(*viewer, folder)), 0)
            << "the screenshot at once is the new picture";
        if (c.expect == kShown) {
            EXPECT_GT(DifferingPixels(atOnce, before), 0) << "the change shows";
        }
        // For looking at: the picture each change gave at once.
        atOnce.save(QString(KESTRANO_SCREENSHOT_DIR) + "/viewer_at_once_" +
                    QString(c.what).replace(' ', '_') + ".png");
    }
    viewer->UserOnPaint = nullptr;
}

TEST(ViewerRender, EachClippingPlaneClipsItsOwnDrawAndTheKeptHalvesAddUp) {
    ScratchFolder folder;
    auto viewer = ShowViewer();
    auto box = BoxVolume(MTH_3D_DOUBLE(-30, -30, -30), MTH_3D_DOUBLE(30, 30, 30));
    viewer->AddVolume(box.get());
    // Eight axial slices; the planes of slices 2 (z -10) and 5 (z 10) clip the box: a slice's front
    // plane keeps z <= its z, the back one z >= it. More than six planes exist in the scene, and
    // the plane numbers run past OpenGL's six.
    std::vector<std::unique_ptr<DCM_STRUCT>> slices;
    const double zs[] = {-80, -70, -10, -60, -50, 10, -40, -35};
    for (double z : zs) {
        SliceSetup setup;
        setup.columns = setup.rows = 4;
        setup.values.assign(16, 0);  // all at or below the limit: the slices themselves are clear
        setup.x0 = setup.y0 = -100;
        setup.z = z;
        slices.push_back(WriteAndLoadSlice(folder, setup));
        viewer->AddImage(slices.back().get());
    }
    V3D_VOLUME_MODEL* volume = VolumeModel(*viewer, 0);
    ASSERT_NE(volume, nullptr);
    volume->AddClippingPlane(2);
    volume->AddClippingPlane(5);
    volume->ChangeClippingPlane(5);  // its back side: keeps z >= 10
    // Seen from the -x side: model x goes to -z (away), z to x (across the screen).
    viewer->RotationAngle = 90;
    viewer->RotationAxis[1] = 1;
    const QImage picture = CaptureViewer(*viewer, "viewer_two_clipping_planes");
    EXPECT_GT(Brightness(PixelAt(picture, ScreenPoint(*viewer, -30, 5, -20))),
              100);  // kept by slice 2's plane
    EXPECT_GT(Brightness(PixelAt(picture, ScreenPoint(*viewer, -30, 5, 20))),
              100);                                                    // kept by slice 5's plane
    EXPECT_EQ(PixelAt(picture, ScreenPoint(*viewer, -30, 5, 0)), 0u);  // cut by both

    // Turned back, slice 5's plane keeps z <= 10 as well: the union is z <= 10.
    volume->ChangeClippingPlane(5);
    const QImage near = CaptureViewer(*viewer, "viewer_two_clipping_planes_front_sides");
    EXPECT_GT(Brightness(PixelAt(near, ScreenPoint(*viewer, -30, 5, 0))), 100);
    EXPECT_GT(Brightness(PixelAt(near, ScreenPoint(*viewer, -30, 5, -20))), 100);
    EXPECT_EQ(PixelAt(near, ScreenPoint(*viewer, -30, 5, 20)), 0u);
}

TEST(ViewerRender, TheMeasurementModeShowsEveryVertexAndThePickedOnes) {
    auto viewer = ShowViewer();
    auto picked = BoxVolume(MTH_3D_DOUBLE(-50, -20, -20), MTH_3D_DOUBLE(-10, 20, 20));
    auto other = BoxVolume(MTH_3D_DOUBLE(10, -20, -20), MTH_3D_DOUBLE(50, 20, 20));
    viewer->AddVolume(picked.get());
    viewer->AddVolume(other.get());
    viewer->EyePoint[2] = 150;  // far enough back for both boxes' corners to stay in view
    viewer->GeometricMode.Active = true;
    // Corners 4 .. 7 lie on the face z = 20, towards the eye; the points stand out past the corners.
    viewer->GeometricMode.SelectedVertices[0] = {0, 4};   // (-50, -20, 20)
    viewer->GeometricMode.SelectedVertices[1] = {0, 7};   // (-10, 20, 20)
    viewer->GeometricMode.SelectedVertices[2] = {1, 99};  // past the mesh: ignored
    viewer->GeometricMode.SelectedCount = 2;
    const QImage picture = CaptureViewer(*viewer, "viewer_measurement_points");
    const QPointF outward(-3, 3);  // down and to the left, past the corner (-50, -20)
    EXPECT_TRUE(NearColour(picture, ScreenPoint(*viewer, -50, -20, 20) + outward, 128, 128, 255));
    EXPECT_TRUE(NearColour(picture, ScreenPoint(*viewer, -10, 20, 20) - outward, 128, 128, 255));
    // The other volume: red vertex points only.
    EXPECT_TRUE(NearColour(picture, ScreenPoint(*viewer, 50, 20, 20) + QPointF(1, -1), 255, 0, 0));
    EXPECT_FALSE(NearColour(picture, ScreenPoint(*viewer, 50, 20, 20) + QPointF(3, -3), 128, 128, 255));
    EXPECT_FALSE(NearColour(picture, ScreenPoint(*viewer, 10, -20, 20) + QPointF(-3, 3), 128, 128, 255));
}

TEST(ViewerRender, TheUserPaintEventRunsInsideThePaintUnderTheModelTransform) {
    auto viewer = ShowViewer();
    int calls = 0;
    QObject* sender = nullptr;
    viewer->UserOnPaint = [&](QObject* s) {
        ++calls;
        sender = s;
        GLboolean depthWrites = GL_TRUE;
        glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrites);
        EXPECT_EQ(depthWrites, GL_FALSE);
        glDisable(GL_LIGHTING);
        glColor3f(0, 1, 0);
        glBegin(GL_QUADS);  // a square in model space, at (20 .. 40, 20 .. 40)
        glVertex3f(20, 20, 0);
        glVertex3f(40, 20, 0);
        glVertex3f(40, 40, 0);
        glVertex3f(20, 40, 0);
        glEnd();
        glEnable(GL_LIGHTING);
    };
    viewer->RotationAngle = 90;
    viewer->RotationAxis[2] = 1;  // (30, 30) turns to (-30, 30)
    const QImage picture = CaptureViewer(*viewer, "viewer_user_paint");
    EXPECT_GE(calls, 1);
    EXPECT_EQ(sender, viewer.get());
    EXPECT_EQ(PixelAt(picture, ScreenPoint(*viewer, 30, 30, 0)), qRgb(0, 255, 0) & 0xFFFFFF);
    EXPECT_EQ(PixelAt(picture, ScreenPoint(*viewer, 30, 30, 0, false)), 0u);
}
