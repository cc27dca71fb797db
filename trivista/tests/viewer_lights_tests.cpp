// Lights and materials: the presets and the light policy shared by the viewers, presets copied
// into models without their diffuse colour, colour, opacity and rendering mode of one model or of
// all, and the light switched off and on again.
#include <GL/gl.h>
#include <Trivista/imagemodel.h>
#include <Trivista/materials.h>
#include <Trivista/volumemodel.h>
#include <gtest/gtest.h>

#include <QOpenGLContext>
#include <QTest>

#include "viewer_fixture.h"

using namespace trivista_testing;

namespace {

V3D_MODEL* At(V3D_VIEWER& viewer, int position) {
    return viewer.Models.GetAt(position);
}

void ExpectColour(const float* c, float r, float g, float b, float a, const char* what) {
    EXPECT_EQ(c[0], r) << what;
    EXPECT_EQ(c[1], g) << what;
    EXPECT_EQ(c[2], b) << what;
    EXPECT_EQ(c[3], a) << what;
}

}  // namespace

TEST(ViewerLights, PresetsAndTheLightPolicyAreSharedByTheViewers) {
    auto first = ShowViewer(64, 64);
    EXPECT_EQ(first->GetNbrOfLightPolicies(), 1);
    EXPECT_EQ(first->GetNbrOfMaterialPolicies(), 5);
    EXPECT_EQ(first->GetLightLabel(0), "Global");
    const char* names[] = {"Classic", "Bone", "Chrome", "Plastic", "Glass"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(first->GetMaterialLabel(i), names[i]);
    EXPECT_THROW(first->GetLightLabel(1), V3D_ASSERT_EXCEPTION);
    EXPECT_THROW(first->GetMaterialLabel(-1), V3D_ASSERT_EXCEPTION);

    V3D_MATERIAL* chrome = first->Materials.GetAt(2);
    EXPECT_EQ(chrome->GetRefCount(), 1);  // the list's; the registration is no reference
    EXPECT_FLOAT_EQ(chrome->m_Shininess, 78.6f);
    ExpectColour(chrome->m_Specular, 0.77f, 0.77f, 0.77f, 1, "Chrome specular");
    ExpectColour(first->Materials.GetAt(1)->m_Ambient, 0.7f, 0.7f, 0.3f, 1, "Bone ambient");
    {
        V3D_VIEWER second;
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(static_cast<V3D_MATERIAL*>(second.Materials.GetAt(i)),
                      static_cast<V3D_MATERIAL*>(first->Materials.GetAt(i)));
        EXPECT_EQ(static_cast<V3D_LIGHT_POLICY*>(second.LightPolicies.GetAt(0)),
                  static_cast<V3D_LIGHT_POLICY*>(first->LightPolicies.GetAt(0)));
        EXPECT_EQ(chrome->GetRefCount(), 2);
    }
    EXPECT_EQ(chrome->GetRefCount(), 1);
}

TEST(ViewerLights, APresetKeepsTheModelsColourAndOpacity) {
    auto viewer = ShowViewer(64, 64);
    auto box = BoxVolume(MTH_3D_DOUBLE(-5, -5, -5), MTH_3D_DOUBLE(5, 5, 5));
    auto slice = MemorySlice(4, 4, 0, {{0, 0, 100}});
    viewer->AddImage(slice.get());
    viewer->AddVolume(box.get());
    const float red[3] = {1, 0, 0};
    viewer->SetColor(red, 0, -1);
    viewer->SetOpacity(0.5f, V3D_MODEL::MDL_VOLUME, 0);
    viewer->CurrentModelIndex = 0;
    viewer->SetMaterial(2, V3D_MODEL::MDL_VOLUME, 0);
    V3D_MODEL* volume = At(*viewer, 1);
    EXPECT_EQ(viewer->CurrentModelIndex, 1);
    ExpectColour(volume->m_Diffuse, 1, 0, 0, 0.5f, "diffuse");
    ExpectColour(volume->m_Ambient, 0.25f, 0.25f, 0.25f, 1, "ambient");
    ExpectColour(volume->m_Specular, 0.77f, 0.77f, 0.77f, 1, "specular");
    ExpectColour(volume->m_Emission, 0, 0, 0, 1, "emission");
    EXPECT_EQ(volume->m_Shininess, 78.6f);
    // Images: not by number, and not coloured; the slice keeps the engine's material.
    viewer->SetMaterial(1, V3D_MODEL::MDL_IMAGE, 0);
    viewer->SetColor(red, 5, -1);
    ExpectColour(At(*viewer, 0)->m_Ambient, 0.2f, 0.2f, 0.2f, 1, "slice ambient");
    ExpectColour(At(*viewer, 0)->m_Diffuse, 0.8f, 0.8f, 0.8f, 0.8f, "slice diffuse");
    // A preset outside the list is the handle's assertion once a model must receive it.
    EXPECT_THROW(viewer->SetMaterial(7, V3D_MODEL::MDL_VOLUME, 0), V3D_ASSERT_EXCEPTION);
    viewer->SetMaterial(7, V3D_MODEL::MDL_KINETIC_VOLUME, -1);  // no model of that kind: nothing
}

TEST(ViewerLights, MinusOneFormsReachEveryModelOfTheirScope) {
    auto viewer = ShowViewer(64, 64);
    auto slice = MemorySlice(4, 4, 0, {{0, 0, 100}});
    auto first = BoxVolume(MTH_3D_DOUBLE(-5, -5, -5), MTH_3D_DOUBLE(5, 5, 5));
    auto second = BoxVolume(MTH_3D_DOUBLE(-3, -3, -3), MTH_3D_DOUBLE(3, 3, 3));
    viewer->AddImage(slice.get());  // an image first: the loops must not stop at it
    viewer->AddVolume(first.get());
    viewer->AddVolume(second.get());
    viewer->CurrentModelIndex = 0;

    viewer->SetMaterial(1, V3D_MODEL::MDL_VOLUME, -1);
    ExpectColour(At(*viewer, 1)->m_Ambient, 0.7f, 0.7f, 0.3f, 1, "first volume");
    ExpectColour(At(*viewer, 2)->m_Ambient, 0.7f, 0.7f, 0.3f, 1, "second volume");
    ExpectColour(At(*viewer, 0)->m_Ambient, 0.2f, 0.2f, 0.2f, 1, "slice");
    viewer->SetMaterial(3, V3D_MODEL::MDL_IMAGE, -1);
    ExpectColour(At(*viewer, 0)->m_Specular, 0.5f, 0.5f, 0.5f, 1, "slice");

    viewer->SetRenderingMode(0, -1);
    EXPECT_EQ(dynamic_cast<V3D_VOLUME_MODEL*>(At(*viewer, 1))->m_RenderingMode,
              static_cast<uint32_t>(GL_LINE));
    EXPECT_EQ(dynamic_cast<V3D_VOLUME_MODEL*>(At(*viewer, 2))->m_RenderingMode,
              static_cast<uint32_t>(GL_LINE));
    viewer->SetRenderingMode(1, 1);
    EXPECT_EQ(dynamic_cast<V3D_VOLUME_MODEL*>(At(*viewer, 2))->m_RenderingMode,
              static_cast<uint32_t>(GL_FILL));
    EXPECT_EQ(viewer->CurrentModelIndex, 2);
    viewer->SetRenderingMode(5, 0);  // no such mode
    EXPECT_EQ(dynamic_cast<V3D_VOLUME_MODEL*>(At(*viewer, 1))->m_RenderingMode,
              static_cast<uint32_t>(GL_LINE));
    EXPECT_EQ(viewer->CurrentModelIndex, 1);

    // Opacity -1: every model of the scene, whatever the type given.
    viewer->SetOpacity(0.3f, V3D_MODEL::MDL_KINETIC_VOLUME, -1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(At(*viewer, i)->m_Diffuse[3], 0.3f) << i;
    EXPECT_EQ(viewer->Transparency.OpaqueCount, 0);
    EXPECT_EQ(viewer->Transparency.TranslucentOrder.size(), 3u);
    EXPECT_TRUE(viewer->Transparency.OpaqueOrder.empty());
}

TEST(ViewerLights, OpacityMovesAModelBetweenTheLists) {
    auto viewer = ShowViewer(64, 64);
    auto first = BoxVolume(MTH_3D_DOUBLE(-5, -5, -5), MTH_3D_DOUBLE(5, 5, 5));
    auto second = BoxVolume(MTH_3D_DOUBLE(20, -3, -3), MTH_3D_DOUBLE(26, 3, 3));
    auto third = BoxVolume(MTH_3D_DOUBLE(-40, -3, 20), MTH_3D_DOUBLE(-30, 3, 26));
    viewer->AddVolume(first.get());
    viewer->AddVolume(second.get());
    viewer->AddVolume(third.get());
    using Order = std::vector<int>;
    viewer->SetOpacity(0.5f, V3D_MODEL::MDL_VOLUME, 0);
    EXPECT_EQ(viewer->Transparency.OpaqueOrder, Order({1, 2}));
    EXPECT_EQ(viewer->Transparency.TranslucentOrder, Order({0}));
    EXPECT_EQ(viewer->Transparency.OpaqueCount, 2);
    viewer->SetOpacity(0.5f, V3D_MODEL::MDL_VOLUME, 2);  // nearer than the first: sorted before it
    EXPECT_EQ(viewer->Transparency.TranslucentOrder, Order({2, 0}));
    viewer->SetOpacity(1.0f, V3D_MODEL::MDL_VOLUME, 0);
    EXPECT_EQ(viewer->Transparency.OpaqueOrder, Order({1, 0}));
    EXPECT_EQ(viewer->Transparency.TranslucentOrder, Order({2}));
    // 0.5 to 0.25: no list changes, the translucent models are sorted again.
    viewer->SetOpacity(0.5f, V3D_MODEL::MDL_VOLUME, 1);
    EXPECT_EQ(viewer->Transparency.TranslucentOrder, Order({2, 1}));
    viewer->Transparency.TranslucentOrder = {1, 2};
    viewer->SetOpacity(0.25f, At(*viewer, 1), 1);
    EXPECT_EQ(viewer->Transparency.TranslucentOrder, Order({2, 1}));
    EXPECT_EQ(viewer->Transparency.OpaqueOrder, Order({0}));
    EXPECT_EQ(viewer->Transparency.OpaqueCount, 1);
    // 0 is translucent too; the model form takes the context itself and leaves none current.
    viewer->SetOpacity(0.0f, At(*viewer, 0), 0);
    EXPECT_EQ(viewer->Transparency.OpaqueCount, 0);
    EXPECT_EQ(QOpenGLContext::currentContext(), nullptr);
}

TEST(ViewerLights, WireRenderingShowsTheEdgesAndALitSphereIsBrightestAtItsCentre) {
    auto viewer = ShowViewer();
    auto box = BoxVolume(MTH_3D_DOUBLE(-30, -30, -30), MTH_3D_DOUBLE(30, 30, 30));
    viewer->AddVolume(box.get());
    const QPointF face = ScreenPoint(*viewer, 10, 12, 30);
    EXPECT_GT(Brightness(PixelAt(CaptureViewer(*viewer, "viewer_box_filled"), face)), 300);
    viewer->SetRenderingMode(0, 0);
    const QImage wire = CaptureViewer(*viewer, "viewer_box_wire");
    EXPECT_EQ(PixelAt(wire, face), 0u);
    int lit = 0;  // the front face's left edge is a line
    for (int dx = -1; dx <= 1; ++dx)
        lit += Brightness(PixelAt(wire, ScreenPoint(*viewer, -30, 12, 30) + QPointF(dx, 0))) > 100;
    EXPECT_GE(lit, 1);
    viewer->RemoveVolume(0);

    auto sphere = SphereVolume(MTH_3D_DOUBLE(0, 0, 0), 40, 24);
    viewer->AddVolume(sphere.get());
    const QImage picture = CaptureViewer(*viewer, "viewer_sphere_lit");
    const int centre = Brightness(PixelAt(picture, ScreenPoint(*viewer, 0, 0, 40)));
    const int side = Brightness(PixelAt(picture, ScreenPoint(*viewer, 36, 0, 17)));
    const int top = Brightness(PixelAt(picture, ScreenPoint(*viewer, 0, 36, 17)));
    EXPECT_GT(centre, side + 60);
    EXPECT_GT(centre, top + 60);
    EXPECT_GT(side, 0);
    EXPECT_GE(qRed(PixelAt(picture, ScreenPoint(*viewer, 0, 0, 40))), 250);  // ambient 0.2 + diffuse 0.8
}

TEST(ViewerLights, SetLightSwitchesThePolicyOffUntilTheNextPaint) {
    auto viewer = ShowViewer(64, 64);
    CaptureViewer(*viewer, "viewer_light_on");
    const auto lightOn = [&] {
        V3D_VIEWER::ContextScope scope(*viewer);
        return glIsEnabled(GL_LIGHT0) == GL_TRUE;
    };
    EXPECT_TRUE(lightOn());
    // Shown, the viewer has painted before SetLight returns: the paint switched the policy on.
    viewer->SetLight(0);
    EXPECT_TRUE(lightOn());
    // Hidden, it cannot paint: the policy stays off until the next paint.
    for (const char* picture : {"viewer_light_again", "viewer_light_again_twice"}) {
        viewer->hide();
        viewer->SetLight(0);
        EXPECT_FALSE(lightOn());
        viewer->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer.get()));
        CaptureViewer(*viewer, picture);
        EXPECT_TRUE(lightOn());
    }
    // A position outside the list changes nothing: the paint still finds its light.
    viewer->SetLight(1);
    viewer->SetLight(-1);
    EXPECT_EQ(viewer->CurrentLightIndex, 0);
    EXPECT_TRUE(lightOn());
}
