/*
 * Plays a sequence of models as an animation: m_Frames holds models with a duration in seconds,
 * and m_CurrentModel is the one Render draws. A timer tick reaches OnTimer, which moves on through
 * NextFrame and Step and then repaints the owner; Step also loads the new frame's duration into
 * the timer. Adding frames does not start playback: that takes Start, which ChangeRate also calls.
 * The box and the gravity point are reported separately and depend on how many frames are present,
 * so they belong after AddFrame.
 */
#include <Trivista/exception.h>
#include <Trivista/multimodel.h>
#include <Trivista/volumemodel.h>

#include <climits>
#include <cmath>

namespace {
const char* const kUnit = "Rivozi3V\\Multimodel";
}

// Owner is the timer's Qt parent and deletes it if it is destroyed first, so later uses test
// m_Timer before touching it.
V3D_KINETIC_VOLUME_MODEL::V3D_KINETIC_VOLUME_MODEL(QWidget* Owner)
    : V3D_MODEL(0.8f),
      m_BoxMin(new MTH_3D_DOUBLE(0, 0, 0)),
      m_BoxMax(new MTH_3D_DOUBLE(0, 0, 0)),
      m_Timer(new QTimer(Owner)),
      m_CurrentModel(nullptr),
      m_CurrentFrame(0),
      m_Owner(Owner),
      m_Halted(false) {
    m_Timer->setInterval(1000);
    m_Timer->setTimerType(Qt::PreciseTimer);  // a coarse timer may cut a frame's duration by 5 %
    // The lambda captures this, so the timer must not outlive the model; the destructor deletes
    // it.
    QObject::connect(m_Timer, &QTimer::timeout, m_Timer, [this] { OnTimer(m_Timer); });
    m_Type = MDL_KINETIC_VOLUME;
}

V3D_KINETIC_VOLUME_MODEL::~V3D_KINETIC_VOLUME_MODEL() {
    ClearFrames();
    delete m_BoxMin;
    delete m_BoxMax;
    delete m_Timer.data();
}

void V3D_KINETIC_VOLUME_MODEL::Render() {
    if (m_CurrentModel != nullptr) m_CurrentModel->Render();
}

void V3D_KINETIC_VOLUME_MODEL::SetDiffuse(float r, float g, float b, float a) {
    V3D_MODEL::SetDiffuse(r, g, b, a);
    // Recolours the frames already present; later ones take their colour from m_Diffuse in
    // AddFrame.
    for (int32_t i = 0; i < m_Frames.GetCount(); ++i) m_Frames.GetAt(i)->m_Model->SetDiffuse(r, g, b, a);
}

// Gives the model this object's material, then appends it. Each addition puts the first frame back
// on display.
void V3D_KINETIC_VOLUME_MODEL::AddFrame(V3D_MODEL* Model, float Duration) {
    V3D_ASSERT(Model != NULL, kUnit);
    auto* frame = new V3D_FRAME;
    Model->SetAmbient(m_Ambient[0], m_Ambient[1], m_Ambient[2], m_Ambient[3]);
    Model->SetDiffuse(m_Diffuse[0], m_Diffuse[1], m_Diffuse[2], m_Diffuse[3]);
    Model->SetSpecular(m_Specular[0], m_Specular[1], m_Specular[2], m_Specular[3]);
    Model->SetEmission(m_Emission[0], m_Emission[1], m_Emission[2], m_Emission[3]);
    Model->SetShininess(m_Shininess);
    frame->m_Model = Model;  // the caller's reference, taken over
    frame->m_Duration = Duration;
    m_Frames.Add(frame);
    m_CurrentModel = m_Frames.GetAt(0)->m_Model;
    // The interval is first taken from a frame when there is a second one to change to; Step sets
    // it from then on.
    if (m_Frames.GetCount() == 2) SetInterval(m_Frames.GetAt(0)->m_Duration);
}

// Ignores an index outside the list. The first remaining frame is displayed afterwards, while
// m_CurrentFrame keeps its value until the next Step.
void V3D_KINETIC_VOLUME_MODEL::RemoveFrame(int Index) {
    if (Index < 0 || Index >= m_Frames.GetCount()) return;
    // Fetched before the list drops the entry, because the frame is still to be deleted.
    V3D_FRAME* frame = m_Frames.GetAt(Index);
    m_Frames.GoTo(Index);
    m_Frames.RemoveCurrent();
    delete frame;
    m_CurrentModel = m_Frames.GetCount() > 0 ? static_cast<V3D_MODEL*>(m_Frames.GetAt(0)->m_Model) : nullptr;
}

void V3D_KINETIC_VOLUME_MODEL::ClearFrames() {
    Stop();
    // Cleared before the frames go, so that Render has no model to draw once they are deleted.
    m_CurrentModel = nullptr;
    while (m_Frames.GetCount() > 0) {
        V3D_FRAME* frame = m_Frames.GetAt(0);
        m_Frames.RemoveFirst();
        delete frame;
    }
}

// With x from -1 to 2 for the first frame and 0 to 5 for the second, the box runs from -1 to 5.
// With two or more frames it can only grow.
void V3D_KINETIC_VOLUME_MODEL::UpdateBoundingBox(MTH_3D_DOUBLE Lower, MTH_3D_DOUBLE Upper) {
    // The union of the frames' boxes: every frame stays inside the box the camera frames.
    if (m_Frames.GetCount() <= 1) {
        *m_BoxMin = Lower;
        *m_BoxMax = Upper;
        return;
    }
    m_BoxMin->x = std::min(m_BoxMin->x, Lower.x);
    m_BoxMin->y = std::min(m_BoxMin->y, Lower.y);
    m_BoxMin->z = std::min(m_BoxMin->z, Lower.z);
    m_BoxMax->x = std::max(m_BoxMax->x, Upper.x);
    m_BoxMax->y = std::max(m_BoxMax->y, Upper.y);
    m_BoxMax->z = std::max(m_BoxMax->z, Upper.z);
}

// Each new point is averaged with the value so far, so later frames weigh more: x values 0, 4 and
// 8 give 0, then 2, then 5. With a single frame the average of the point with itself leaves it
// unchanged.
void V3D_KINETIC_VOLUME_MODEL::UpdateGravityPoint(MTH_3D_DOUBLE Point) {
    if (m_Frames.GetCount() == 1) {
        if (m_GravityPoint == nullptr) m_GravityPoint = new MTH_3D_DOUBLE;
        *m_GravityPoint = Point;
    }
    if (m_GravityPoint == nullptr) m_GravityPoint = new MTH_3D_DOUBLE(Point.x, Point.y, Point.z);
    m_GravityPoint->x = (m_GravityPoint->x + Point.x) * 0.5;
    m_GravityPoint->y = (m_GravityPoint->y + Point.y) * 0.5;
    m_GravityPoint->z = (m_GravityPoint->z + Point.z) * 0.5;
}

// A negative index asks for the model on display; one past the end gives null.
V3D_MODEL* V3D_KINETIC_VOLUME_MODEL::GetFrameModel(int Index) {
    if (Index < 0) return m_CurrentModel;
    if (Index >= m_Frames.GetCount()) return nullptr;
    return m_Frames.GetAt(Index)->m_Model;
}

// Frame must be a valid index, as it is not checked here; NextFrame and PreviousFrame pass 0 to
// count - 1.
void V3D_KINETIC_VOLUME_MODEL::Step(int Frame) {
    m_CurrentFrame = Frame;
    V3D_FRAME* frame = m_Frames.GetAt(Frame);
    m_CurrentModel = frame->m_Model;
    SetInterval(frame->m_Duration);
}

void V3D_KINETIC_VOLUME_MODEL::OnTimer(QObject* /*Sender*/) {
    if (m_Frames.GetCount() == 0) return;
    NextFrame();
    // repaint draws at once, so the step has to come before it.
    if (m_Owner) m_Owner->repaint();
}

void V3D_KINETIC_VOLUME_MODEL::NextFrame() {
    const int count = m_Frames.GetCount();
    if (count == 0) return;
    // A current index left negative or past the frames by removals still lands on a frame.
    const int current = m_CurrentFrame < 0 ? -1 : m_CurrentFrame % count;
    // With 3 frames, index 2 wraps to 0; a stale index 5 counts as 2 and also gives 0, and a
    // negative one starts at 0.
    Step((current + 1) % count);
}

void V3D_KINETIC_VOLUME_MODEL::PreviousFrame() {
    const int count = m_Frames.GetCount();
    if (count == 0) return;
    // With 3 frames, index 0 wraps to 2, and a stale 3 or 5 also lands on 2.
    Step(m_CurrentFrame <= 0 || m_CurrentFrame > count ? count - 1 : m_CurrentFrame - 1);
}

void V3D_KINETIC_VOLUME_MODEL::LoadFrameTexture(const std::string& Path, int Frame) {
    if (Frame < 0 || Frame >= m_Frames.GetCount()) return;
    m_Frames.GetAt(Frame)->m_Model->LoadTexture(Path);
}

void V3D_KINETIC_VOLUME_MODEL::RemoveFrameTexture(int Frame) {
    if (Frame < 0 || Frame >= m_Frames.GetCount()) return;
    // Only volume models have their texture removed; a frame of another type is left as it is.
    if (auto* volume =
            dynamic_cast<V3D_VOLUME_MODEL*>(static_cast<V3D_MODEL*>(m_Frames.GetAt(Frame)->m_Model)))
        volume->RemoveTexture();
}

void V3D_KINETIC_VOLUME_MODEL::SetFrameColor(float r, float g, float b, float a, int Frame) {
    if (Frame < 0 || Frame >= m_Frames.GetCount()) return;
    m_Frames.GetAt(Frame)->m_Model->SetDiffuse(r, g, b, a);
}

// Applies change to the duration of one frame, or of every frame when Frame is out of range. The
// timer keeps its interval here; a new duration reaches it at the next Step.
template <class Change>
void V3D_KINETIC_VOLUME_MODEL::ChangeRate(int Frame, Change change) {
    Stop();
    const int count = m_Frames.GetCount();
    if (Frame >= 0 && Frame < count) {
        change(m_Frames.GetAt(Frame)->m_Duration);
    } else {
        for (int i = 0; i < count; ++i) change(m_Frames.GetAt(i)->m_Duration);
    }
    Start();
}

// Durations shrink by Factor but not below 25 ms: 0.1 s divided by 2 gives 0.05 s, while 0.04 s
// gives 0.025 s instead of 0.02 s.
void V3D_KINETIC_VOLUME_MODEL::DivideFramesRate(float Factor, int Frame) {
    ChangeRate(Frame, [Factor](float& duration) {
        // Written as a negation so that NaN is refused along with zero and negative factors.
        if (!(Factor > 0)) return;
        duration = duration / Factor;
        if (static_cast<double>(duration) < 0.025) duration = 0.025f;
    });
}

void V3D_KINETIC_VOLUME_MODEL::MultiplyFramesRate(float Factor, int Frame) {
    ChangeRate(Frame, [Factor](float& duration) {
        if (Factor > 0) duration = duration * Factor;
    });
}

// Converts seconds to whole milliseconds, rounding down: 0.7f lies just below 0.7 and gives 699.
void V3D_KINETIC_VOLUME_MODEL::SetInterval(float Duration) {
    const double ms = std::trunc(static_cast<double>(Duration) * 1000.0);
    if (!(ms >= 1)) {  // 0 ms, negative or NaN: the frame stays until stepped by hand
        m_Halted = true;
        Stop();
        return;
    }
    m_Halted = false;
    // Capped before the cast, since converting a double beyond the range of int is undefined.
    if (m_Timer) m_Timer->setInterval(ms >= INT_MAX ? INT_MAX : static_cast<int>(ms));
}

void V3D_KINETIC_VOLUME_MODEL::Start() {
    // m_Halted keeps a frame without a usable duration on display even when Start is called;
    // SetInterval lifts it at the next usable duration.
    if (m_Timer && !m_Halted) m_Timer->start();
}

void V3D_KINETIC_VOLUME_MODEL::Stop() {
    if (m_Timer) m_Timer->stop();
}
