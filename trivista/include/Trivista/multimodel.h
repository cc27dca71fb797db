// The animated volume: a series of frames (a model and a duration each), one shown at a time, a
// timer stepping from frame to frame and repainting the owner widget. For the scene it is one model.
#pragma once

#include <Dicom/tlinkedlist.h>
#include <Maths/mth_point.h>
#include <Trivista/genericmodel.h>

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <string>

class V3D_FRAME {
  public:
    V3D_FRAME() : m_Duration(0) {}
    V3D_MODEL_RESOURCE m_Model;  // released with the frame
    float m_Duration;            // seconds on screen while playing
};

class V3D_KINETIC_VOLUME_MODEL : public V3D_MODEL {
  public:
    // Owner: the widget repainted on each timer step and the parent of the timer, made stopped with
    // an interval of 1000 ms. Diffuse (0.8, 0.8, 0.8, 0.8), no frame, no gravity point.
    explicit V3D_KINETIC_VOLUME_MODEL(QWidget* Owner);

    // The current frame's model, or nothing.
    void Render() override;
    V3D_TEXTURE* GetTexture() override { return nullptr; }
    void LoadTexture(const std::string&) override {}
    // The own colour, then every frame's.
    void SetDiffuse(float r, float g, float b, float a) override;

    // Appends a frame, taking over the caller's reference on Model (not null: V3D_ASSERT_EXCEPTION),
    // after copying this model's material into it. Frame 0's model becomes current; with the second
    // frame the interval becomes frame 0's duration.
    void AddFrame(V3D_MODEL* Model, float Duration);
    // Removes the frame (an index outside the frames does nothing); frame 0's model becomes current.
    void RemoveFrame(int Index);
    // Stops the timer and removes every frame.
    void ClearFrames();
    // Called after each AddFrame: the box grows to hold the frame's box.
    void UpdateBoundingBox(MTH_3D_DOUBLE Lower, MTH_3D_DOUBLE Upper);
    // Called after each AddFrame: the first frame's point, then half-way to each new frame's point.
    void UpdateGravityPoint(MTH_3D_DOUBLE Point);
    MTH_3D_DOUBLE* GetBoundingBoxMin() { return m_BoxMin; }
    MTH_3D_DOUBLE* GetBoundingBoxMax() { return m_BoxMax; }
    // A negative index: the current model; past the frames: none.
    V3D_MODEL* GetFrameModel(int Index);

    // One step forward and a repaint of the owner. Without frames: nothing.
    void OnTimer(QObject* Sender);
    // One step forward / back without repaint; back from frame 0 or from past the frames goes to the
    // last frame. Without frames: nothing.
    void NextFrame();
    void PreviousFrame();

    // Frame operations; an index outside the frames does nothing.
    void LoadFrameTexture(const std::string& Path, int Frame);
    void RemoveFrameTexture(int Frame);
    void SetFrameColor(float r, float g, float b, float a, int Frame);
    // Stop, change the duration of the frame (any index outside 0 .. count - 1: every frame), start.
    // Divided durations stay at least the float nearest 0.025 s. A factor of 0 or less, or NaN,
    // changes no duration.
    void DivideFramesRate(float Factor, int Frame);
    void MultiplyFramesRate(float Factor, int Frame);

    TLinkedList<V3D_FRAME*> m_Frames;
    MTH_3D_DOUBLE* m_BoxMin;
    MTH_3D_DOUBLE* m_BoxMax;
    QPointer<QTimer> m_Timer;   // a child of the owner: it may go with the owner first
    V3D_MODEL* m_CurrentModel;  // not owned
    int m_CurrentFrame;

  protected:
    ~V3D_KINETIC_VOLUME_MODEL() override;

  private:
    template <class Change>
    void ChangeRate(int Frame, Change change);
    void Step(int Frame);
    // The interval of a duration; one of 0 ms or less stops the timer on the frame shown.
    void SetInterval(float Duration);
    void Start();
    void Stop();

    QPointer<QWidget> m_Owner;
    bool m_Halted;  // the interval in force is 0 ms or less: starting leaves the timer stopped
};
