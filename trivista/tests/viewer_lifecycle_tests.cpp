// The viewer's lifecycle and painting: the engine singletons shared by the viewers of the process,
// the square resize, the properties read at the next paint, the background, the guide lines and
// the guarded entry points.
#include <StdForms/std_recording_handler.h>
#include <Trivista/imagesloader.h>
#include <Trivista/oglrenderer.h>
#include <Trivista/resourcemanager.h>
#include <gtest/gtest.h>

#include <QOpenGLContext>
#include <QSet>
#include <QTest>

#include "viewer_fixture.h"

using namespace trivista_testing;

namespace {

bool AllPixels(const QImage& picture, QRgb colour) {
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if ((picture.pixel(x, y) & 0xFFFFFF) != (colour & 0xFFFFFF)) return false;
    return true;
}

// Whether some pixel within `radius` of the point satisfies the test (lines are one pixel wide and
// smoothed, so the nearest pixel may be a neighbour).
template <class Test>
bool Near(const QImage& picture, QPointF point, int radius, Test test) {
    const int cx = static_cast<int>(point.x()), cy = static_cast<int>(point.y());
    for (int y = cy - radius; y <= cy + radius; ++y)
        for (int x = cx - radius; x <= cx + radius; ++x)
            if (x >= 0 && y >= 0 && x < picture.width() && y < picture.height() &&
                test(QColor(picture.pixel(x, y))))
                return true;
    return false;
}

bool Magenta(const QColor& c) {
    return c.red() > 90 && c.blue() > 90 && c.green() < 40;
}
bool Red(const QColor& c) {
    return c.red() > 90 && c.green() < 40 && c.blue() < 40;
}
bool Green(const QColor& c) {
    return c.green() > 90 && c.red() < 40 && c.blue() < 40;
}

}  // namespace

TEST(ViewerLifecycle, ViewersShareTheSingletonsAndTheLastOneFreesThem) {
    auto first = ShowViewer();
    auto second = ShowViewer(200, 200);
    second->move(300, 0);
    EXPECT_EQ(first->ResourceManager, second->ResourceManager);
    EXPECT_EQ(first->Renderer, second->Renderer);
    V3D_IMAGES_LOADER* loader = V3D_IMAGES_LOADER::Existing();
    ASSERT_NE(loader, nullptr);

    // The non-child goes first: the other keeps the singletons and still paints.
    first.reset();
    EXPECT_EQ(V3D_RESOURCE_MANAGER::Existing(), second->ResourceManager);
    EXPECT_EQ(V3D_OGL_RENDERER::Existing(), second->Renderer);
    EXPECT_EQ(V3D_IMAGES_LOADER::Existing(), loader);
    auto box = BoxVolume(MTH_3D_DOUBLE(-20, -20, -20), MTH_3D_DOUBLE(20, 20, 20));
    second->AddVolume(box.get());
    const QImage picture = CaptureViewer(*second, "viewer_lifecycle_survivor");
    EXPECT_NE(PixelAt(picture, ScreenPoint(*second, 0, 0, 20)), 0u);
    EXPECT_EQ(second->GetNbrOfMaterialPolicies(), 5);

    // The last one, child or not, frees them (the leak check sees the rest).
    second->SetChild(true);
    second.reset();
    EXPECT_EQ(V3D_RESOURCE_MANAGER::Existing(), nullptr);
    EXPECT_EQ(V3D_OGL_RENDERER::Existing(), nullptr);
    EXPECT_EQ(V3D_IMAGES_LOADER::Existing(), nullptr);
}

TEST(ViewerLifecycle, ALoneChildLeavesTheSingletonsToTheNextViewer) {
    auto child = ShowViewer();
    child->SetChild(true);
    EXPECT_TRUE(child->IsChild());
    V3D_RESOURCE_MANAGER* manager = child->ResourceManager;
    child.reset();
    EXPECT_EQ(V3D_RESOURCE_MANAGER::Existing(), manager);
    ASSERT_NE(V3D_OGL_RENDERER::Existing(), nullptr);

    // The next viewer takes them over, shares the presets still registered, and frees them.
    auto next = ShowViewer();
    EXPECT_EQ(next->ResourceManager, manager);
    EXPECT_EQ(next->GetMaterialLabel(2), "Chrome");
    next.reset();
    EXPECT_EQ(V3D_RESOURCE_MANAGER::Existing(), nullptr);
}

TEST(ViewerLifecycle, ResizingMakesASquareFromTheSmallerChange) {
    struct Case {
        int x0, y0, x1, y1;
        int minimum, maximum;  // 0: no constraint
        int delta, size;
    };
    const Case cases[] = {
        {0, 0, 30, 10, 0, 0, 10, 110},       // the smaller change, dy
        {0, 0, 10, 10, 0, 0, 10, 110},       // a tie takes dx
        {0, 0, -10, 40, 0, 0, -10, 90},      // |dx| < |dy|: dx, shrinking
        {5, 5, 200, 105, 0, 130, 100, 130},  // the maximum width holds
        {0, 0, -80, -60, 50, 0, -60, 50},    // the minimum width holds
    };
    for (const Case& c : cases) {
        V3D_VIEWER viewer;
        viewer.resize(100, 60);
        if (c.minimum != 0) viewer.setMinimumWidth(c.minimum);
        if (c.maximum != 0) viewer.setMaximumWidth(c.maximum);
        int delta = 0;
        viewer.Resizing(c.x0, c.y0, c.x1, c.y1, delta);
        EXPECT_EQ(delta, c.delta) << c.x1 << "," << c.y1;
        EXPECT_EQ(viewer.width(), c.size) << c.x1 << "," << c.y1;
        EXPECT_EQ(viewer.height(), c.size) << c.x1 << "," << c.y1;
    }
}

TEST(ViewerPainting, AnEmptyViewerIsBlackAndTheBackgroundTurnsWhiteAtOnce) {
    auto viewer = ShowViewer();
    EXPECT_TRUE(AllPixels(CaptureViewer(*viewer, "viewer_empty"), qRgb(0, 0, 0)));
    const float white[4] = {1, 1, 1, 1};
    viewer->SetBackgroundColor(white);
    EXPECT_TRUE(AllPixels(CaptureViewer(*viewer, "viewer_white"), qRgb(255, 255, 255)));
}

TEST(ViewerPainting, SceneDataCopiesTheBackgroundFieldButNotTheClearColour) {
    auto source = ShowViewer(120, 120);
    auto target = ShowViewer(120, 120);
    target->move(200, 0);
    const float grey[4] = {0.5f, 0.5f, 0.5f, 1};
    source->SetBackgroundColor(grey);
    source->EyePoint[2] = 300;
    source->RotationAngle = 12;
    source->SceneBox[0] = -7;
    target->SetSceneData(source.get());
    EXPECT_EQ(target->EyePoint[2], 300);
    EXPECT_EQ(target->RotationAngle, 12);
    EXPECT_EQ(target->SceneBox[0], -7);
    EXPECT_EQ(target->BackgroundColor[0], 0.5f);
    EXPECT_TRUE(AllPixels(CaptureViewer(*target, "viewer_scene_data_before"), qRgb(0, 0, 0)));
    target->SetBackgroundColor(target->BackgroundColor);
    const QRgb shown = CaptureViewer(*target, "viewer_scene_data_after").pixel(60, 60) & 0xFFFFFF;
    EXPECT_NEAR(qRed(shown), 128, 1);
    EXPECT_EQ(qRed(shown), qGreen(shown));
}

TEST(ViewerPainting, SmoothShadingFalseShowsAtTheNextPaint) {
    auto viewer = ShowViewer();
    auto sphere = SphereVolume(MTH_3D_DOUBLE(0, 0, 0), 40, 6);
    viewer->AddVolume(sphere.get());
    const auto colours = [](const QImage& picture) {
        QSet<QRgb> set;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) set.insert(picture.pixel(x, y));
        return set.size();
    };
    const auto smooth = colours(CaptureViewer(*viewer, "viewer_sphere_smooth"));
    EXPECT_TRUE(viewer->setProperty("QOR_Smooth", false));
    EXPECT_FALSE(viewer->GetSmooth());
    const auto flat = colours(CaptureViewer(*viewer, "viewer_sphere_flat"));
    // Flat shading: one colour per facet (a few dozen are visible); smooth: a gradient.
    EXPECT_LT(flat, 120);
    EXPECT_GT(smooth, 3 * flat);
}

TEST(ViewerPainting, OrientationAxesStayParallelWhileSceneAxesTurn) {
    auto viewer = ShowViewer();
    viewer->SetOrientationAxis(true);
    viewer->SetAxis(true);
    EXPECT_TRUE(viewer->property("QOR_Axis").toBool());
    viewer->TargetPoint[0] = 5;  // the orientation axes sit on the target, the scene axes on the centre
    viewer->EyePoint[0] = 5;
    viewer->RotationAngle = 45;
    viewer->RotationAxis[2] = 1;
    const QImage picture = CaptureViewer(*viewer, "viewer_axes");
    // Orientation x (magenta) stays along world x through the target point.
    EXPECT_TRUE(Near(picture, ScreenPoint(*viewer, 45, 0, 0, false), 1, Magenta));
    EXPECT_TRUE(Near(picture, ScreenPoint(*viewer, -35, 0, 0, false), 1, Magenta));
    // Scene x (red) turned by 45 degrees about z with the models: at (40, 0, 0) in model space.
    EXPECT_TRUE(Near(picture, ScreenPoint(*viewer, 40, 0, 0), 1, Red));
    EXPECT_TRUE(Near(picture, ScreenPoint(*viewer, -40, 0, 0), 1, Red));
    // ... and not along world x.
    EXPECT_FALSE(Near(picture, ScreenPoint(*viewer, 40, 0, 0, false), 1, Red));
}

TEST(ViewerPainting, TheReticuleIsDrawnInItsColourThroughItsPosition) {
    auto viewer = ShowViewer();
    const float green[3] = {0, 1, 0};
    viewer->SetReticule(MTH_3D_DOUBLE(10, -5, 0), green);
    QImage picture = CaptureViewer(*viewer, "viewer_reticule");
    EXPECT_TRUE(Near(picture, ScreenPoint(*viewer, 60, -5, 0), 1, Green));
    EXPECT_TRUE(Near(picture, ScreenPoint(*viewer, 10, 40, 0), 1, Green));
    EXPECT_FALSE(Near(picture, ScreenPoint(*viewer, 40, 40, 0), 2, Green));
    viewer->RemoveReticule();
    EXPECT_TRUE(AllPixels(CaptureViewer(*viewer, "viewer_reticule_removed"), qRgb(0, 0, 0)));
}

TEST(ViewerGuarded, AnEngineExceptionIsShownAndLeavesTheContextAndMatricesClean) {
    StdRecordingDialogHandler dialogs;
    auto viewer = ShowViewer();
    auto box = BoxVolume(MTH_3D_DOUBLE(-20, -20, -20), MTH_3D_DOUBLE(20, 20, 20));
    viewer->AddVolume(box.get());

    // Outside any bracket: the context is released and the message shown.
    viewer->RunGuarded([&] {
        V3D_VIEWER::ContextScope scope(*viewer);
        V3D_VIEWER::ContextScope nested(*viewer);
        viewer->GetMaterialLabel(9);  // no such preset: the handle's assertion
    });
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_NE(dialogs.messages[0].text.find("m_Data != NULL"), std::string::npos);
    EXPECT_EQ(dialogs.messages[0].kind, mtInformation);
    EXPECT_EQ(dialogs.messages[0].caption, "Information");
    EXPECT_EQ(QOpenGLContext::currentContext(), nullptr);

    // A paint that fails half-way (no light at the current index) is reported; once the light is
    // back, the next paint shows the scene where it belongs: no push was left behind.
    viewer->CurrentLightIndex = 4;
    CaptureViewer(*viewer, "viewer_failed_paint");
    EXPECT_GE(dialogs.messages.size(), 2u);
    viewer->CurrentLightIndex = 0;
    dialogs.Clear();
    const QImage picture = CaptureViewer(*viewer, "viewer_paint_after_failure");
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_NE(PixelAt(picture, ScreenPoint(*viewer, 0, 0, 20)), 0u);
    EXPECT_EQ(PixelAt(picture, QPointF(3, 3)), 0u);
}

namespace {
// A renderer that finds an extension missing, as on hardware without vertex buffer objects.
struct MissingExtensionRenderer : V3D_OGL_RENDERER {
    void Initialize(float, float) override {
        throw V3D_RENDERER_EXCEPTION("GL_ARB_vertex_buffer_object", "CheckExtensions");
    }
};
}  // namespace

TEST(ViewerGuarded, AFailedInitialisationIsReportedOnceAndLaterPaintsOnlyClear) {
    StdRecordingDialogHandler dialogs;
    MissingExtensionRenderer missing;
    V3D_VIEWER viewer;
    V3D_OGL_RENDERER* shared = viewer.Renderer;
    viewer.Renderer = &missing;
    const float green[3] = {0, 1, 0};
    viewer.SetReticule(MTH_3D_DOUBLE(0, 0, 0), green);  // would show if the scene were drawn
    viewer.resize(96, 96);
    viewer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));
    EXPECT_TRUE(AllPixels(CaptureViewer(viewer, "viewer_failed_init"), qRgb(0, 0, 0)));
    const float white[4] = {1, 1, 1, 1};
    viewer.SetBackgroundColor(white);
    EXPECT_TRUE(AllPixels(CaptureViewer(viewer, "viewer_failed_init_white"), qRgb(255, 255, 255)));
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, "Renderer OpenGL\n\nEchec ....!!!");
    EXPECT_EQ(dialogs.messages[0].caption, "Information");
    viewer.Renderer = shared;
}

TEST(ViewerPainting, TheProjectionFollowsTheControlsShape) {
    auto viewer = ShowViewer(200, 200);
    int delta = 0;
    viewer->Resizing(0, 0, 60, 40, delta);  // a square again: 240 x 240
    ASSERT_EQ(viewer->width(), 240);
    viewer->resize(320, 160);  // and a wide one, as a layout may make it
    const float green[3] = {0, 1, 0};
    viewer->SetReticule(MTH_3D_DOUBLE(0, 0, 0), green);
    const QImage picture = CaptureViewer(*viewer, "viewer_wide");
    ASSERT_EQ(picture.width(), 320);
    // The x line reaches 100 units to either side: unstretched, its end lands where the
    // perspective of the new aspect puts it.
    EXPECT_TRUE(Near(picture, ScreenPoint(*viewer, 95, 0, 0), 1, Green));
    EXPECT_TRUE(Near(picture, ScreenPoint(*viewer, 0, 55, 0), 1, Green));
    EXPECT_FALSE(Near(picture, ScreenPoint(*viewer, 105, 0, 0), 1, Green));
}

TEST(ViewerGuarded, BracketsNestAndAViewerWithoutContextLeavesAnothersAlone) {
    auto shown = ShowViewer(64, 64);
    V3D_VIEWER hidden;  // never shown: no context of its own
    {
        V3D_VIEWER::ContextScope outer(*shown);
        EXPECT_EQ(QOpenGLContext::currentContext(), shown->context());
        hidden.SetRenderingMode(0, -1);  // opens and closes the hidden viewer's bracket
        EXPECT_EQ(QOpenGLContext::currentContext(), shown->context());
        shown->SetLight(0);  // a nested bracket of the same viewer leaves it current
        EXPECT_EQ(QOpenGLContext::currentContext(), shown->context());
    }
    EXPECT_EQ(QOpenGLContext::currentContext(), nullptr);
}
