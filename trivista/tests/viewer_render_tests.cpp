// Render passes: a volume drawn once per clipping plane (the union of the kept halves, however
// many planes), the measurement mode's vertex points, and the user's paint event inside the paint.
#include "viewer_fixture.h"

#include <Trivista/volumemodel.h>

#include <gtest/gtest.h>

#include <GL/gl.h>

using namespace trivista_testing;

namespace {

int Brightness(QRgb c) {
    return qRed(c) + qGreen(c) + qBlue(c);
}

V3D_VOLUME_MODEL* VolumeModel(V3D_VIEWER& viewer, int number) {
    return dynamic_cast<V3D_VOLUME_MODEL*>(
        static_cast<V3D_MODEL*>(viewer.Models.GetAt(viewer.RetrieveVolumeIndex(number))));
}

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

}  // namespace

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
