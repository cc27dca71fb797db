// Kinetic volumes in the viewer: names and numbers, new ones opaque and current, lists, refused
// volumes and indices, removal of frames and of whole kinetic volumes, rate changes, colours,
// materials, opacity and containment of kinetic models, and frames played on the screen by the
// timer and stepped by the wheel.
#include <Trivista/imagefortexture.h>
#include <Trivista/imagesloader.h>
#include <Trivista/multimodel.h>
#include <Trivista/resourcemanager.h>
#include <Trivista/texture.h>
#include <Trivista/volumemodel.h>
#include <Volume/vol_disp.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>

#include "viewer_fixture.h"

using namespace trivista_testing;

namespace {

V3D_KINETIC_VOLUME_MODEL* Kinetic(V3D_VIEWER& viewer, int kineticIndex) {
    V3D_MODEL* model = viewer.Models.GetAt(viewer.RetrieveKineticVolumeIndex(kineticIndex));
    return dynamic_cast<V3D_KINETIC_VOLUME_MODEL*>(model);
}

int FrameCount(V3D_VIEWER& viewer, int kineticIndex) {
    V3D_KINETIC_VOLUME_MODEL* kinetic = Kinetic(viewer, kineticIndex);
    return kinetic != nullptr ? kinetic->m_Frames.GetCount() : -1;
}

std::string FrameName(V3D_VIEWER& viewer, int kineticIndex, int frame) {
    V3D_KINETIC_VOLUME_MODEL* kinetic = Kinetic(viewer, kineticIndex);
    V3D_MODEL* model = kinetic != nullptr ? kinetic->GetFrameModel(frame) : nullptr;
    return model != nullptr ? model->GetName() : "(none)";
}

float Duration(V3D_VIEWER& viewer, int kineticIndex, int frame) {
    return Kinetic(viewer, kineticIndex)->m_Frames.GetAt(frame)->m_Duration;
}

bool Registered(const std::string& name) {
    V3D_I_RESOURCE* found = V3D_RESOURCE_MANAGER::Instance()->Get(name);
    if (found == nullptr) return false;
    found->Release();
    return true;
}

// Boxes side by side along x, each 10 wide, as volumes with surfaces.
std::vector<std::unique_ptr<VOL_STRUCT>> Boxes(int n) {
    std::vector<std::unique_ptr<VOL_STRUCT>> boxes;
    for (int i = 0; i < n; ++i)
        boxes.push_back(BoxVolume(MTH_3D_DOUBLE(12 * i - 5, -5, -5), MTH_3D_DOUBLE(12 * i + 5, 5, 5)));
    return boxes;
}

bool Contains(const std::vector<int>& order, int position) {
    return std::find(order.begin(), order.end(), position) != order.end();
}

bool Reddish(QRgb c) {
    return qRed(c) > 60 && qRed(c) > 2 * qBlue(c) && qRed(c) > 2 * qGreen(c);
}
bool Bluish(QRgb c) {
    return qBlue(c) > 60 && qBlue(c) > 2 * qRed(c) && qBlue(c) > 2 * qGreen(c);
}

}  // namespace

// Names come from the number of kinetic volumes before the call, with "to" + that number while a
// name is taken; an index equal to the count (or any negative one) makes a new kinetic volume, one
// in range adds a frame; a duration of -1 is 0.5 s and any other value is kept, 0 included.
TEST(ViewerKinetic, NamesIndicesAndDurations) {
    auto viewer = ShowViewer(64, 64);
    auto boxes = Boxes(6);
    viewer->AddKineticVolume(boxes[0].get(), -1, -1);
    ASSERT_EQ(viewer->GetNbrOfKineticVolumes(), 1);
    EXPECT_EQ(Kinetic(*viewer, 0)->GetName(), "KineticVolume0");
    EXPECT_EQ(FrameName(*viewer, 0, 0), "KineticVolume0Volume1");
    EXPECT_EQ(Duration(*viewer, 0, 0), 0.5f);

    viewer->AddKineticVolume(boxes[1].get(), 0, 0);
    EXPECT_EQ(viewer->GetNbrOfKineticVolumes(), 1);
    ASSERT_EQ(FrameCount(*viewer, 0), 2);
    EXPECT_EQ(FrameName(*viewer, 0, 1), "KineticVolume1Volume2");
    EXPECT_EQ(Duration(*viewer, 0, 1), 0.0f);
    EXPECT_EQ(Kinetic(*viewer, 0)->GetName(), "KineticVolume0");

    viewer->AddKineticVolume(boxes[2].get(), 0.25f, 1);  // the count: a new one
    ASSERT_EQ(viewer->GetNbrOfKineticVolumes(), 2);
    EXPECT_EQ(Kinetic(*viewer, 1)->GetName(), "KineticVolume1");
    EXPECT_EQ(FrameName(*viewer, 1, 0), "KineticVolume1Volume1");
    EXPECT_EQ(Duration(*viewer, 1, 0), 0.25f);

    viewer->RemoveKineticVolume(0);
    EXPECT_EQ(viewer->GetNbrOfKineticVolumes(), 1);
    EXPECT_FALSE(Registered("KineticVolume0"));
    EXPECT_FALSE(Registered("KineticVolume0Volume1"));
    EXPECT_FALSE(Registered("KineticVolume1Volume2"));
    EXPECT_EQ(Kinetic(*viewer, 0)->GetName(), "KineticVolume1");

    viewer->AddKineticVolume(boxes[3].get(), -1, -1);
    ASSERT_EQ(viewer->GetNbrOfKineticVolumes(), 2);
    EXPECT_EQ(Kinetic(*viewer, 1)->GetName(), "KineticVolume1to1");
    EXPECT_EQ(FrameName(*viewer, 1, 0), "KineticVolume1to1Volume1");

    viewer->AddKineticVolume(boxes[4].get(), -1, -7);  // no kinetic volume has it: a new one
    EXPECT_EQ(viewer->GetNbrOfKineticVolumes(), 3);
    EXPECT_EQ(FrameCount(*viewer, 2), 1);
    EXPECT_EQ(Kinetic(*viewer, 2)->GetName(), "KineticVolume2");

    EXPECT_EQ(viewer->RetrieveKineticVolumeIndex(-1), -1);
    EXPECT_EQ(viewer->RetrieveKineticVolumeIndex(3), -1);
    EXPECT_EQ(viewer->RetrieveKineticVolumeIndex(0), 0);  // the first model is kinetic; -1 still -1
}

// A new kinetic volume starts at alpha 0.8, is listed translucent, then shown opaque with its frames
// and made the current model; it is stopped. Frames added later take its material.
TEST(ViewerKinetic, ANewKineticVolumeIsOpaqueCurrentAndStopped) {
    auto viewer = ShowViewer(64, 64);
    auto slice = MemorySlice(4, 4, 0, {{0, 0, 100}});
    auto boxes = Boxes(3);
    viewer->AddImage(slice.get());
    viewer->AddVolume(boxes[0].get());
    viewer->AddKineticVolume(boxes[1].get(), -1, -1);
    const int position = viewer->RetrieveKineticVolumeIndex(0);
    ASSERT_EQ(position, 2);
    V3D_KINETIC_VOLUME_MODEL* kinetic = Kinetic(*viewer, 0);
    EXPECT_EQ(kinetic->m_Diffuse[3], 1.0f);
    EXPECT_EQ(kinetic->GetFrameModel(0)->m_Diffuse[3], 1.0f);
    EXPECT_EQ(viewer->CurrentModelIndex, position);
    EXPECT_TRUE(Contains(viewer->Transparency.OpaqueOrder, position));
    EXPECT_FALSE(Contains(viewer->Transparency.TranslucentOrder, position));
    EXPECT_EQ(viewer->Transparency.OpaqueCount, 2);
    EXPECT_EQ(int(viewer->Transparency.TranslucentOrder.size()), 1);  // the slice
    ASSERT_TRUE(kinetic->m_Timer);
    EXPECT_FALSE(kinetic->m_Timer->isActive());
    EXPECT_EQ(viewer->Transparency.BoundingBoxes.GetCount(), 3);
    viewer->AddKineticVolume(boxes[2].get(), -1, 0);
    EXPECT_EQ(kinetic->GetFrameModel(1)->m_Diffuse[3], 1.0f);
}

// The list form makes one new kinetic volume of all its volumes, also beside kinetic volumes
// already there; the frame count is never what GetNbrOfVolFromKineticVolume answers (always 0).
TEST(ViewerKinetic, AListMakesOneNewKineticVolume) {
    auto viewer = ShowViewer(64, 64);
    auto boxes = Boxes(6);
    viewer->AddKineticVolume({boxes[0].get(), boxes[1].get(), boxes[2].get()}, -1);
    ASSERT_EQ(viewer->GetNbrOfKineticVolumes(), 1);
    EXPECT_EQ(FrameCount(*viewer, 0), 3);
    // Later frames are named after the number of kinetic volumes, by then 1.
    EXPECT_EQ(FrameName(*viewer, 0, 1), "KineticVolume1Volume2");
    EXPECT_EQ(FrameName(*viewer, 0, 2), "KineticVolume1Volume3");
    EXPECT_EQ(viewer->GetNbrOfVolFromKineticVolume(0), 0);
    viewer->AddKineticVolume({boxes[3].get(), boxes[4].get(), boxes[5].get()}, 0.1f);
    ASSERT_EQ(viewer->GetNbrOfKineticVolumes(), 2);
    EXPECT_EQ(FrameCount(*viewer, 0), 3);
    EXPECT_EQ(FrameCount(*viewer, 1), 3);
    EXPECT_EQ(Duration(*viewer, 1, 2), 0.1f);
    viewer->AddKineticVolume(std::vector<VOL_STRUCT*>{}, -1);
    EXPECT_EQ(viewer->GetNbrOfKineticVolumes(), 2);
}

// A null volume, a volume without surface and one whose surface is empty add nothing, neither a
// kinetic volume nor a frame, and register no name; the scene keeps its state.
TEST(ViewerKinetic, VolumesWithoutSurfaceAddNothing) {
    auto viewer = ShowViewer(64, 64);
    VOL_STRUCT shell;  // no surface
    VOL_STRUCT empty;
    empty.surface = std::make_unique<VOL_DISP>();
    auto boxes = Boxes(1);
    for (VOL_STRUCT* volume : {static_cast<VOL_STRUCT*>(nullptr), &shell, &empty}) {
        viewer->AddKineticVolume(volume, -1, -1);
        EXPECT_EQ(viewer->Models.GetCount(), 0);
    }
    EXPECT_FALSE(Registered("KineticVolume0"));
    viewer->AddKineticVolume(boxes[0].get(), -1, -1);
    for (VOL_STRUCT* volume : {static_cast<VOL_STRUCT*>(nullptr), &shell, &empty}) {
        viewer->AddKineticVolume(volume, -1, 0);
        viewer->AddKineticVolume(volume, -1, -1);
    }
    EXPECT_EQ(viewer->Models.GetCount(), 1);
    EXPECT_EQ(FrameCount(*viewer, 0), 1);
    EXPECT_EQ(viewer->Transparency.BoundingBoxes.GetCount(), 1);
}

// A frame leaves its kinetic volume (the later ones move up); a negative frame, one past the frames
// and a kinetic index that names none remove nothing. The last frame takes the kinetic volume with
// its names, records and order entries, resets the view and disables both "Frames" branches.
TEST(ViewerKinetic, RemovingFramesAndTheLastFrame) {
    auto viewer = ShowViewer(64, 64);
    auto boxes = Boxes(4);
    viewer->AddVolume(boxes[0].get());
    viewer->AddKineticVolume({boxes[1].get(), boxes[2].get(), boxes[3].get()}, -1);
    viewer->RemoveVolumeFromKineticVolume(1, 0);
    ASSERT_EQ(FrameCount(*viewer, 0), 2);
    EXPECT_EQ(FrameName(*viewer, 0, 0), "KineticVolume0Volume1");
    EXPECT_EQ(FrameName(*viewer, 0, 1), "KineticVolume1Volume3");
    EXPECT_FALSE(Registered("KineticVolume1Volume2"));
    for (const auto& [frame, kineticIndex] : {std::pair{-1, 0}, {-5, 0}, {2, 0}, {0, 1}, {0, -1}}) {
        viewer->RemoveVolumeFromKineticVolume(frame, kineticIndex);
        EXPECT_EQ(FrameCount(*viewer, 0), 2) << frame << ", " << kineticIndex;
    }
    viewer->RemoveVolumeFromKineticVolume(0, 0);
    viewer->RotationAngle = 40;
    viewer->RemoveVolumeFromKineticVolume(0, 0);
    EXPECT_EQ(viewer->GetNbrOfKineticVolumes(), 0);
    EXPECT_EQ(viewer->Models.GetCount(), 1);
    EXPECT_FALSE(Registered("KineticVolume0"));
    EXPECT_EQ(viewer->Transparency.BoundingBoxes.GetCount(), 1);
    EXPECT_EQ(viewer->Transparency.OpaqueCount, 1);
    EXPECT_EQ(viewer->Transparency.OpaqueOrder, std::vector<int>{0});
    EXPECT_TRUE(viewer->Transparency.TranslucentOrder.empty());
    ASSERT_NE(viewer->SimpleFramesItem, nullptr);
    ASSERT_NE(viewer->ExpertFramesItem, nullptr);
    EXPECT_FALSE(viewer->SimpleFramesItem->isEnabled());
    EXPECT_FALSE(viewer->ExpertFramesItem->isEnabled());
    EXPECT_EQ(viewer->RotationAngle, 0);
}

// Kinetic index -1 changes every frame of every kinetic volume whatever the frame; an index names
// one kinetic volume, whose frame -1 (or past the frames) is every frame; another negative index
// does nothing. Divided durations stop at 0.025 s, multiplied ones have no bound; a change starts
// the kinetic volume playing and does not repaint.
TEST(ViewerKinetic, RateChanges) {
    auto viewer = ShowViewer(64, 64);
    auto boxes = Boxes(3);
    viewer->AddKineticVolume(boxes[0].get(), 0.5f, -1);
    viewer->AddKineticVolume(boxes[1].get(), 0.1f, 0);
    viewer->AddKineticVolume(boxes[2].get(), 0.2f, -1);
    struct Case {
        const char* what;
        bool divide;
        float factor;
        int kineticIndex, frame;
        float expected[3];  // kinetic 0 frames 0 and 1, kinetic 1 frame 0
    };
    const Case cases[] = {
        {"every frame of every kinetic volume", true, 2, -1, 1, {0.25f, 0.05f, 0.1f}},
        {"a negative index other than -1", true, 2, -2, -1, {0.25f, 0.05f, 0.1f}},
        {"an index past the kinetic volumes", true, 2, 2, -1, {0.25f, 0.05f, 0.1f}},
        {"one frame of one kinetic volume", false, 4, 0, 1, {0.25f, 0.2f, 0.1f}},
        {"a frame past the frames: all of them", false, 4, 0, 2, {1.0f, 0.8f, 0.1f}},
        {"the bound of 0.025 s", true, 16, 1, -1, {1.0f, 0.8f, 0.025f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.divide)
            viewer->DivideFramesRate(c.factor, c.kineticIndex, c.frame);
        else
            viewer->MultiplyFramesRate(c.factor, c.kineticIndex, c.frame);
        EXPECT_FLOAT_EQ(Duration(*viewer, 0, 0), c.expected[0]);
        EXPECT_FLOAT_EQ(Duration(*viewer, 0, 1), c.expected[1]);
        EXPECT_FLOAT_EQ(Duration(*viewer, 1, 0), c.expected[2]);
    }
    EXPECT_TRUE(Kinetic(*viewer, 0)->m_Timer->isActive());
    EXPECT_TRUE(Kinetic(*viewer, 1)->m_Timer->isActive());
}

// Colour, material, opacity and containment reach kinetic volumes: a frame's colour alone or the
// model's and every frame's, the alpha kept; a preset's ambient, specular, emission and shininess;
// an opacity that moves the kinetic volume to the translucent pass with all its frames; and a
// kinetic volume whose box holds a volume lists it inside.
TEST(ViewerKinetic, ColourMaterialOpacityAndContainment) {
    auto viewer = ShowViewer(64, 64);
    auto outer = BoxVolume(MTH_3D_DOUBLE(-30, -30, -30), MTH_3D_DOUBLE(30, 30, 30));
    auto outer2 = BoxVolume(MTH_3D_DOUBLE(-32, -31, -31), MTH_3D_DOUBLE(32, 31, 31));
    auto inner = BoxVolume(MTH_3D_DOUBLE(-3, -4, -5), MTH_3D_DOUBLE(3, 4, 5));
    viewer->AddKineticVolume({outer.get(), outer2.get()}, -1);
    viewer->AddVolume(inner.get());
    EXPECT_TRUE(viewer->BoundingObject(0, 1)) << "the kinetic volume's box holds the volume";
    EXPECT_FALSE(viewer->BoundingObject(1, 0));

    V3D_KINETIC_VOLUME_MODEL* kinetic = Kinetic(*viewer, 0);
    const float red[3] = {1, 0, 0}, blue[3] = {0, 0, 1};
    viewer->SetColor(red, 1, 0);
    EXPECT_EQ(kinetic->GetFrameModel(1)->m_Diffuse[0], 1.0f);
    EXPECT_EQ(kinetic->GetFrameModel(0)->m_Diffuse[0], 0.8f);
    viewer->SetColor(blue, -1, 0);
    for (V3D_MODEL* model :
         {static_cast<V3D_MODEL*>(kinetic), kinetic->GetFrameModel(0), kinetic->GetFrameModel(1)})
        EXPECT_TRUE(model->m_Diffuse[0] == 0 && model->m_Diffuse[2] == 1 && model->m_Diffuse[3] == 1);

    viewer->SetMaterial(2, V3D_MODEL::MDL_KINETIC_VOLUME, 0);  // "Chrome"
    EXPECT_FLOAT_EQ(kinetic->m_Specular[0], 0.77f);
    EXPECT_FLOAT_EQ(kinetic->m_Shininess, 78.6f);
    EXPECT_EQ(kinetic->m_Diffuse[2], 1.0f) << "a preset keeps the colour";

    viewer->SetOpacity(0.5f, V3D_MODEL::MDL_KINETIC_VOLUME, 0);
    EXPECT_EQ(kinetic->GetFrameModel(0)->m_Diffuse[3], 0.5f);
    EXPECT_EQ(kinetic->GetFrameModel(1)->m_Diffuse[3], 0.5f);
    EXPECT_TRUE(Contains(viewer->Transparency.TranslucentOrder, 0));
    EXPECT_EQ(viewer->Transparency.OpaqueOrder, std::vector<int>{1});
}

// Two frames coloured red and blue take turns at the screen's centre: by hand (the wheel's step),
// by the wheel, and by the timer, whose steps repaint the viewer. Two kinetic volumes play at their
// own rates.
TEST(ViewerKinetic, FramesTakeTurnsOnTheScreen) {
    auto viewer = ShowViewer(160, 160);
    auto red = BoxVolume(MTH_3D_DOUBLE(-20, -20, -20), MTH_3D_DOUBLE(20, 20, 20));
    auto blue = BoxVolume(MTH_3D_DOUBLE(-20, -20, -20), MTH_3D_DOUBLE(20, 20, 20));
    auto other = BoxVolume(MTH_3D_DOUBLE(200, 200, 0), MTH_3D_DOUBLE(210, 210, 10));
    auto otherToo = BoxVolume(MTH_3D_DOUBLE(200, 200, 0), MTH_3D_DOUBLE(201, 201, 1));
    viewer->AddKineticVolume({red.get(), blue.get()}, 0.1f);
    const float redColour[3] = {1, 0, 0}, blueColour[3] = {0, 0, 1};
    viewer->SetColor(redColour, 0, 0);
    viewer->SetColor(blueColour, 1, 0);
    const QPointF centre = ScreenPoint(*viewer, 0, 0, 20);
    V3D_KINETIC_VOLUME_MODEL* kinetic = Kinetic(*viewer, 0);

    EXPECT_TRUE(Reddish(PixelAt(CaptureViewer(*viewer, "viewer_kinetic_frame0"), centre)));
    kinetic->NextFrame();
    EXPECT_TRUE(Bluish(PixelAt(CaptureViewer(*viewer, "viewer_kinetic_frame1"), centre)));

    // The timer: a fast kinetic volume beside a slow one, counted by the paints it causes.
    viewer->AddKineticVolume({other.get(), otherToo.get()}, 5.0f);
    int paints = 0;
    viewer->UserOnPaint = [&](QObject*) { ++paints; };
    // The interval in force until the first step is the one set from frame 0 as frame 1 came.
    viewer->DivideFramesRate(2, 0, -1);    // 0.05 s a frame after 0.1 s
    viewer->MultiplyFramesRate(2, 1, -1);  // 10 s a frame after 5 s
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 600) QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_GE(paints, 3) << "each timer step repaints the viewer";
    EXPECT_EQ(Kinetic(*viewer, 1)->m_CurrentFrame, 0) << "the slow one has not stepped";
    viewer->MultiplyFramesRate(10000, 0, -1);  // stop it in effect
    viewer->UserOnPaint = nullptr;

    // The wheel: one step forward or back on every kinetic volume.
    const bool wasRed = Reddish(PixelAt(CaptureViewer(*viewer, "viewer_kinetic_before_wheel"), centre));
    bool handled = false;
    viewer->ProcessMouseWheelUp(viewer.get(), TShiftState(), QPoint(80, 80), handled);
    const QRgb afterUp = PixelAt(CaptureViewer(*viewer, "viewer_kinetic_wheel_up"), centre);
    EXPECT_TRUE(wasRed ? Bluish(afterUp) : Reddish(afterUp));
    viewer->ProcessMouseWheelDown(viewer.get(), TShiftState(), QPoint(80, 80), handled);
    const QRgb afterDown = PixelAt(CaptureViewer(*viewer, "viewer_kinetic_wheel_down"), centre);
    EXPECT_TRUE(wasRed ? Reddish(afterDown) : Bluish(afterDown));
}

// A texture goes on one frame of a kinetic volume and off it again, that kinetic volume becoming
// the current model; a frame past the frames or a kinetic volume that does not exist changes
// nothing.
TEST(ViewerKinetic, TexturesOnFrames) {
    auto viewer = ShowViewer(160, 160);
    ScratchFolder folder;
    const std::string file = folder.File("green.bmp");
    {
        V3D2_IMAGE green(MTH_2D_INTEGER(8, 8), PXF_A8R8G8B8);
        const unsigned char bgra[4] = {0, 255, 0, 255};
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) green.SetPixel(x, y, bgra);
        V3D_IMAGES_LOADER::Instance()->Save(green, file);
    }
    auto first = BoxVolume(MTH_3D_DOUBLE(-20, -20, -20), MTH_3D_DOUBLE(20, 20, 20));
    auto second = BoxVolume(MTH_3D_DOUBLE(-20, -20, -20), MTH_3D_DOUBLE(20, 20, 20));
    viewer->AddKineticVolume({first.get(), second.get()}, -1);
    const float white[3] = {1, 1, 1};
    viewer->SetColor(white, -1, 0);
    V3D_KINETIC_VOLUME_MODEL* kinetic = Kinetic(*viewer, 0);
    const auto textured = [&](int frame) {
        V3D_TEXTURE* texture = kinetic->GetFrameModel(frame)->GetTexture();
        return texture != nullptr && static_cast<V3D_I_TEXTURE_BASE*>(*texture) != nullptr;
    };

    viewer->CurrentModelIndex = -3;
    viewer->LoadTexture(file, 2, 0);  // no frame 2
    viewer->LoadTexture(file, 0, 1);  // no kinetic volume 1
    EXPECT_FALSE(textured(0));
    EXPECT_FALSE(textured(1));
    EXPECT_EQ(viewer->CurrentModelIndex, -3);
    viewer->LoadTexture(file, 1, 0);
    EXPECT_FALSE(textured(0));
    ASSERT_TRUE(textured(1));
    EXPECT_EQ(kinetic->GetFrameModel(1)->GetTexture()->GetSize(), MTH_2D_INTEGER(8, 8));
    EXPECT_EQ(viewer->CurrentModelIndex, 0);

    const QPointF centre = ScreenPoint(*viewer, 0, 0, 20);
    kinetic->NextFrame();
    const QRgb withTexture = PixelAt(CaptureViewer(*viewer, "viewer_kinetic_textured_frame"), centre);
    EXPECT_GT(qGreen(withTexture), 2 * qRed(withTexture));
    viewer->CurrentModelIndex = -3;
    viewer->RemoveTexture(1, 0);
    EXPECT_EQ(viewer->CurrentModelIndex, 0);
    const QRgb without = PixelAt(CaptureViewer(*viewer, "viewer_kinetic_texture_removed"), centre);
    EXPECT_NEAR(qRed(without), qGreen(without), 8) << "white again";
}
