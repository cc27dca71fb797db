// Kinetic volume model: frames added and removed, the material they get, the box and gravity point
// they fold into, the stepping and its timer intervals, the rate changes and their guards, and the
// playing model's frame times on a shown panel.
#include <Trivista/exception.h>
#include <Trivista/multimodel.h>
#include <Trivista/volumemodel.h>
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "gl_fixture.h"

using namespace trivista_testing;

namespace {

// A frame model that counts its drawings.
struct Counted : V3D_MODEL {
    Counted() : V3D_MODEL(1) { m_Type = MDL_VOLUME; }
    void Render() override { ++renders; }
    V3D_TEXTURE* GetTexture() override { return nullptr; }
    void LoadTexture(const std::string&) override {}
    int renders = 0;
};

// A shown panel counting its paints, the owner of the model's timer.
struct Owner {
    Owner() : panel(std::make_unique<TOpenGLPanel>()) {
        panel->OnGLPaint = [this](QObject*) { ++paints; };
        panel->resize(64, 64);
        panel->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
        QTest::qWait(20);
    }
    std::unique_ptr<TOpenGLPanel> panel;
    int paints = 0;
};

using Rgba = std::array<float, 4>;
Rgba Diffuse(const V3D_MODEL* m) {
    return {m->m_Diffuse[0], m->m_Diffuse[1], m->m_Diffuse[2], m->m_Diffuse[3]};
}

std::vector<float> Durations(V3D_KINETIC_VOLUME_MODEL& k) {
    std::vector<float> d;
    for (int i = 0; i < k.m_Frames.GetCount(); ++i) d.push_back(k.m_Frames.GetAt(i)->m_Duration);
    return d;
}

}  // namespace

TEST(KineticModel, FramesMaterialBoxAndGravityPoint) {
    Owner owner;
    auto* kinetic = new V3D_KINETIC_VOLUME_MODEL(owner.panel.get());
    V3D_MODEL_RESOURCE handle(kinetic);
    EXPECT_EQ(kinetic->m_Type, V3D_MODEL::MDL_KINETIC_VOLUME);
    EXPECT_EQ(Diffuse(kinetic), (Rgba{0.8f, 0.8f, 0.8f, 0.8f}));
    EXPECT_EQ(kinetic->GetFrameModel(-1), nullptr);
    EXPECT_EQ(kinetic->GetTexture(), nullptr);
    EXPECT_FALSE(kinetic->m_Timer->isActive());
    EXPECT_EQ(kinetic->m_Timer->interval(), 1000);
    EXPECT_EQ(kinetic->m_Timer->parent(), owner.panel.get());
    EXPECT_EQ(kinetic->m_Timer->timerType(), Qt::PreciseTimer);
    EXPECT_EQ(kinetic->m_GravityPoint, nullptr);
    kinetic->Render();  // nothing to draw
    EXPECT_THROW(kinetic->AddFrame(nullptr, 1), V3D_ASSERT_EXCEPTION);
    EXPECT_EQ(kinetic->m_Frames.GetCount(), 0);

    // Intervals: untouched by the first frame, frame 0's after the second, kept by the third.
    auto* a = new Counted;
    auto* b = new Counted;
    auto* c = new Counted;
    kinetic->AddFrame(a, 0.29f);
    EXPECT_EQ(kinetic->GetFrameModel(-1), a);
    EXPECT_EQ(kinetic->m_Timer->interval(), 1000);
    EXPECT_EQ(Diffuse(a), (Rgba{0.8f, 0.8f, 0.8f, 0.8f}));  // the kinetic model's colour copied
    kinetic->UpdateBoundingBox(MTH_3D_DOUBLE(0, 0, 0), MTH_3D_DOUBLE(10, 1, 1));
    kinetic->UpdateGravityPoint(MTH_3D_DOUBLE(5, 0, 0));
    kinetic->AddFrame(b, 0.5f);
    EXPECT_EQ(kinetic->m_Timer->interval(), 289);  // trunc(0.28999999165534973 x 1000)
    kinetic->UpdateBoundingBox(MTH_3D_DOUBLE(10, -1, 0), MTH_3D_DOUBLE(20, 1, 1));
    kinetic->UpdateGravityPoint(MTH_3D_DOUBLE(15, 0, 0));
    // Material set on the kinetic model reaches only the frames added afterwards.
    kinetic->SetAmbient(0.1f, 0.2f, 0.3f, 1);
    kinetic->SetShininess(7);
    kinetic->AddFrame(c, 0.025f);
    EXPECT_EQ(kinetic->m_Timer->interval(), 289);
    kinetic->UpdateBoundingBox(MTH_3D_DOUBLE(20, 0, -2), MTH_3D_DOUBLE(30, 0.5, 1));
    kinetic->UpdateGravityPoint(MTH_3D_DOUBLE(25, 0, 0));
    EXPECT_EQ(c->m_Ambient[1], 0.2f);
    EXPECT_EQ(c->m_Shininess, 7.0f);
    EXPECT_EQ(b->m_Ambient[2], 0.2f);  // added before: the default ambient
    EXPECT_EQ(a->m_Ambient[0], 0.2f);
    EXPECT_EQ(a->m_Shininess, 0.0f);
    EXPECT_FALSE(kinetic->m_Timer->isActive());

    // The box holds every frame's box; the gravity point follows the running half-way rule.
    const MTH_3D_DOUBLE lo = *kinetic->GetBoundingBoxMin(), hi = *kinetic->GetBoundingBoxMax();
    EXPECT_EQ(lo.x, 0.0);
    EXPECT_EQ(hi.x, 30.0);
    EXPECT_EQ(lo.y, -1.0);
    EXPECT_EQ(hi.y, 1.0);
    EXPECT_EQ(lo.z, -2.0);
    EXPECT_EQ(hi.z, 1.0);
    ASSERT_NE(kinetic->m_GravityPoint, nullptr);
    EXPECT_EQ(kinetic->m_GravityPoint->x, 17.5);  // 5, then (5 + 15) / 2 = 10, then (10 + 25) / 2

    EXPECT_EQ(kinetic->GetFrameModel(1), b);
    EXPECT_EQ(kinetic->GetFrameModel(3), nullptr);
    kinetic->Render();
    EXPECT_EQ(a->renders, 1);
    EXPECT_EQ(b->renders, 0);

    // Colours: one frame, or the model and every frame.
    kinetic->SetFrameColor(0, 1, 0, 1, 1);
    kinetic->SetFrameColor(0, 0, 1, 1, 3);  // no such frame
    EXPECT_EQ(Diffuse(b), (Rgba{0, 1, 0, 1}));
    EXPECT_EQ(Diffuse(a), (Rgba{0.8f, 0.8f, 0.8f, 0.8f}));
    EXPECT_EQ(Diffuse(kinetic), (Rgba{0.8f, 0.8f, 0.8f, 0.8f}));
    kinetic->SetDiffuse(1, 0, 0, 0.5f);
    for (const V3D_MODEL* m : {static_cast<V3D_MODEL*>(kinetic), static_cast<V3D_MODEL*>(a),
                               static_cast<V3D_MODEL*>(b), static_cast<V3D_MODEL*>(c)})
        EXPECT_EQ(Diffuse(m), (Rgba{1, 0, 0, 0.5f}));

    // Removal: negative and past-the-end indices do nothing; frame 0's model becomes current.
    kinetic->RemoveFrame(-1);
    kinetic->RemoveFrame(3);
    EXPECT_EQ(kinetic->m_Frames.GetCount(), 3);
    a->AddRef();  // kept alive to check that the frame lets it go
    kinetic->RemoveFrame(0);
    EXPECT_EQ(kinetic->GetFrameModel(-1), b);
    EXPECT_EQ(a->Release(), 0);
    kinetic->ClearFrames();
    EXPECT_EQ(kinetic->GetFrameModel(-1), nullptr);
    EXPECT_EQ(kinetic->m_Frames.GetCount(), 0);
}

TEST(KineticModel, SteppingRatesAndTheirGuards) {
    Owner owner;
    auto* kinetic = new V3D_KINETIC_VOLUME_MODEL(owner.panel.get());
    V3D_MODEL_RESOURCE handle(kinetic);
    // No frame: steps do nothing.
    kinetic->NextFrame();
    kinetic->PreviousFrame();
    kinetic->OnTimer(nullptr);
    EXPECT_EQ(kinetic->m_CurrentFrame, 0);

    std::vector<Counted*> m;
    const float durations[3] = {0.5f, 0.05f, 0.3f};
    for (float d : durations) {
        m.push_back(new Counted);
        kinetic->AddFrame(m.back(), d);
    }
    const int paints = owner.paints;
    kinetic->PreviousFrame();  // from 0 to the last
    EXPECT_EQ(kinetic->m_CurrentFrame, 2);
    EXPECT_EQ(kinetic->GetFrameModel(-1), m[2]);
    EXPECT_EQ(kinetic->m_Timer->interval(), 300);
    kinetic->NextFrame();  // from the last to 0
    EXPECT_EQ(kinetic->m_CurrentFrame, 0);
    EXPECT_EQ(kinetic->m_Timer->interval(), 500);
    EXPECT_EQ(owner.paints, paints) << "stepping by hand repaints nothing";
    kinetic->OnTimer(nullptr);
    EXPECT_EQ(kinetic->m_CurrentFrame, 1);
    EXPECT_EQ(kinetic->m_Timer->interval(), 50);
    EXPECT_EQ(owner.paints, paints + 1) << "a timer step repaints the owner at once";
    EXPECT_FALSE(kinetic->m_Timer->isActive());

    // Rate changes: each stops and starts the timer, a stopped model included.
    struct Case {
        const char* name;
        bool divide;
        float factor;
        int frame;
        std::vector<float> want;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Case> cases = {
        {"divide all by 4", true, 4, -1, {0.125f, 0.025f, 0.075f}},
        {"multiply all by 4", false, 4, -1, {0.5f, 0.1f, 0.3f}},
        {"multiply frame 0 by 4", false, 4, 0, {2.0f, 0.1f, 0.3f}},
        {"an index equal to the count acts on all", true, 2, 3, {1.0f, 0.05f, 0.15f}},
        {"another negative index acts on all", false, 2, -2, {2.0f, 0.1f, 0.3f}},
        {"factor 0", true, 0, -1, {2.0f, 0.1f, 0.3f}},
        {"negative factor", false, -3, 1, {2.0f, 0.1f, 0.3f}},
        {"NaN factor", true, nan, -1, {2.0f, 0.1f, 0.3f}},
        {"NaN factor multiplied", false, nan, 2, {2.0f, 0.1f, 0.3f}},
    };
    for (const Case& c : cases) {
        kinetic->m_Timer->stop();
        if (c.divide)
            kinetic->DivideFramesRate(c.factor, c.frame);
        else
            kinetic->MultiplyFramesRate(c.factor, c.frame);
        EXPECT_EQ(Durations(*kinetic), c.want) << c.name;
        EXPECT_TRUE(kinetic->m_Timer->isActive()) << c.name;
        EXPECT_EQ(kinetic->m_Timer->interval(), 50) << c.name << ": the interval in force stays";
    }
    kinetic->DivideFramesRate(1000, -1);  // floored at the float nearest 0.025 s
    EXPECT_EQ(Durations(*kinetic), (std::vector<float>{0.025f, 0.025f, 0.025f}));
    kinetic->NextFrame();
    EXPECT_EQ(kinetic->m_Timer->interval(), 25);

    // Removing the frame on show: frame 0 shows, the next step is (old + 1) mod the new count.
    kinetic->m_Timer->stop();
    EXPECT_EQ(kinetic->m_CurrentFrame, 2);
    kinetic->RemoveFrame(2);
    EXPECT_EQ(kinetic->GetFrameModel(-1), m[0]);
    kinetic->NextFrame();
    EXPECT_EQ(kinetic->m_CurrentFrame, 1);
    // From an index past the frames, back goes to the last frame.
    kinetic->m_CurrentFrame = 5;
    kinetic->PreviousFrame();
    EXPECT_EQ(kinetic->m_CurrentFrame, 1);

    // A running timer whose frames are all gone: its steps do nothing.
    kinetic->MultiplyFramesRate(1, -1);
    kinetic->RemoveFrame(0);
    kinetic->RemoveFrame(0);
    EXPECT_TRUE(kinetic->m_Timer->isActive());
    QTest::qWait(120);
    EXPECT_EQ(kinetic->GetFrameModel(-1), nullptr);
}

TEST(KineticModel, ZeroDurationStopsOnItsFrame) {
    Owner owner;
    auto* kinetic = new V3D_KINETIC_VOLUME_MODEL(owner.panel.get());
    V3D_MODEL_RESOURCE handle(kinetic);
    kinetic->AddFrame(new Counted, 0.0f);
    kinetic->AddFrame(new Counted, 0.05f);
    kinetic->MultiplyFramesRate(1, -1);  // the interval in force is frame 0's 0 ms
    EXPECT_FALSE(kinetic->m_Timer->isActive());
    kinetic->NextFrame();  // by hand: frame 1's 50 ms
    EXPECT_EQ(kinetic->m_Timer->interval(), 50);
    kinetic->MultiplyFramesRate(1, -1);
    EXPECT_TRUE(kinetic->m_Timer->isActive());
    // It plays on to frame 0 and stays there.
    QTest::qWait(250);
    EXPECT_EQ(kinetic->m_CurrentFrame, 0);
    EXPECT_FALSE(kinetic->m_Timer->isActive());
    // A frame of 0.0009 s (0 ms) halts too.
    kinetic->m_Frames.GetAt(1)->m_Duration = 0.0009f;
    kinetic->NextFrame();
    EXPECT_FALSE(kinetic->m_Timer->isActive());
}

TEST(KineticModel, PlayingFramesStayTheirDurations) {
    Owner owner;
    auto* kinetic = new V3D_KINETIC_VOLUME_MODEL(owner.panel.get());
    V3D_MODEL_RESOURCE handle(kinetic);
    kinetic->AddFrame(new Counted, 0.5f);
    kinetic->AddFrame(new Counted, 0.1f);
    // Each repaint by a step records when the frame it shows began.
    std::vector<std::pair<int, qint64> > shown;
    QElapsedTimer clock;
    clock.start();
    owner.panel->OnGLPaint = [&](QObject*) { shown.emplace_back(kinetic->m_CurrentFrame, clock.elapsed()); };
    kinetic->MultiplyFramesRate(1, -1);
    QTest::qWait(1900);
    kinetic->ClearFrames();
    EXPECT_FALSE(kinetic->m_Timer->isActive());
    owner.panel->OnGLPaint = nullptr;
    // Keep the changes of frame only (other paints may come from the window system).
    std::vector<std::pair<int, qint64> > changes;
    for (const auto& s : shown)
        if (changes.empty() || changes.back().first != s.first) changes.push_back(s);
    ASSERT_GE(changes.size(), 3u);
    for (size_t i = 0; i + 1 < changes.size(); ++i) {
        const qint64 stay = changes[i + 1].second - changes[i].second;
        if (changes[i].first == 1) {
            EXPECT_GE(stay, 90) << i;
            EXPECT_LE(stay, 300) << i;  // a loaded machine may be late, never early
        } else {
            EXPECT_GE(stay, 480) << i;
            EXPECT_LE(stay, 800) << i;
        }
    }
}

TEST(KineticModel, FrameTexturesReachVolumeFrames) {
    GLPanel panel(64);
    Renderer();
    auto* kinetic = new V3D_KINETIC_VOLUME_MODEL(&panel.Panel());
    V3D_MODEL_RESOURCE handle(kinetic);
    const V3D_VOLUME_MODEL::V3D_VERTEX v[3] = {
        {-1, -1, 0, 0, 0, 1, 0, 0}, {1, -1, 0, 0, 0, 1, 0, 0}, {-1, 1, 0, 0, 0, 1, 0, 0}};
    const uint32_t idx[3] = {0, 1, 2};
    auto* frame = new V3D_VOLUME_MODEL(v, 3, idx, 3, MTH_3D_DOUBLE(), nullptr);
    kinetic->AddFrame(frame, 1);
    EXPECT_THROW(kinetic->LoadFrameTexture("/nonexistent/frame.png", 0), V3D_LOADING_FAILED);
    kinetic->LoadFrameTexture("/nonexistent/frame.png", 1);  // no such frame: nothing
    kinetic->RemoveFrameTexture(0);
    kinetic->RemoveFrameTexture(-1);
    const QImage p = panel.Draw(
        [&] {
            glColor3f(1, 1, 1);
            kinetic->Render();
            glFinish();
        },
        "kinetic_frame");
    EXPECT_NE(p.pixel(10, 54) & 0xFFFFFF, 0u);  // lower left: the frame's triangle
    EXPECT_EQ(p.pixel(54, 10) & 0xFFFFFF, 0u);
}
