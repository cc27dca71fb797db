// The point viewer: a small OpenGL panel that shows, in perspective, the coordinate axes at the
// origin (x red, y green, z blue drawn toward negative z), one 3D point and a line of text, and
// spins the axes while the user drags with the left mouse button.
//
// Conventions:
// - World units are OpenGL units; nothing ties them to millimetres.
// - The eye looks from (-15, 0, 0) at the origin, up (0, 0, -1), shifted by the camera offset that
//   the six moves change (2 units each); a perspective of 45 degrees, near 1, far 300, whose aspect
//   follows the panel's size at every resize.
// - Dragging: 0.2 x the mouse displacement; the horizontal part turns the y angle, the vertical
//   part the x angle.
// - Keys reach ProcessKeyPress only when the host routes them there (lower-case 'd', 'q', 'r', 'f',
//   'z', 's' move, '0' repaints).
// - SetPoint and SetText show at the next repaint.
#pragma once

#include <Panelwerk/opengl_panel.h>
#include <Panelwerk/viewer2d.h>

#include <QString>
#include <functional>

class TPointViewer : public TOpenGLPanel {
    Q_OBJECT
    Q_PROPERTY(bool POINT_Axis READ GetAxis WRITE SetAxis)
    Q_PROPERTY(bool POINT_OrientationAxis READ GetOrientationAxis WRITE SetOrientationAxis)
  public:
    using TPointEvent = std::function<void(TPointViewer* sender)>;
    using TKeyPressEvent = std::function<void(TPointViewer* sender, char& key)>;

    // The owner is also the parent. A form places it with the owner alone, then sets its bounds.
    explicit TPointViewer(QWidget* owner = nullptr, int left = 0, int top = 0, int width = 100,
                          int height = 100);
    ~TPointViewer() override;

    void Init(QObject* sender);
    void DrawVector(QObject* sender);
    void Draw();
    void DisplayOrigine();
    void DisplayPoint();
    void DisplayText(const QString& text);
    void DisplayText(const QString& text, int x, int y);
    void SetPoint(double x, double y, double z);
    void SetText(const QString& text) { Text = text; }

    void ProcessMouseDown(QObject* sender, TMouseButton button, TShiftState shift, int x, int y);
    void ProcessMouseUp(QObject* sender, TMouseButton button, TShiftState shift, int x, int y);
    void ProcessMouseMove(QObject* sender, TShiftState shift, int x, int y);
    void InitMouseState();
    // dx turns the y angle, dy the x angle (degrees).
    void SetRotationModels(float dx, float dy);
    // Adds the three angles (degrees) to the rotation of the axes.
    void ApplyRotation(int ax, int ay, int az);
    void ProcessKeyPress(QObject* sender, char& key);
    void MoveRight();
    void MoveLeft();
    void MoveForward();
    void MoveBack();
    void MoveUp();
    void MoveDown();

    bool GetAxis() const { return POINT_Axis; }
    void SetAxis(bool on) { POINT_Axis = on; }
    bool GetOrientationAxis() const { return POINT_OrientationAxis; }
    void SetOrientationAxis(bool on) { POINT_OrientationAxis = on; }
    // The writers under the names a form compiled by uic calls.
    void setPOINT_Axis(bool on) { SetAxis(on); }
    void setPOINT_OrientationAxis(bool on) { SetOrientationAxis(on); }

    // State, for hosts and tests.
    const float* GetRotation() const { return Rotation; }
    const float* GetCameraPosition() const { return CameraPosition; }
    const float* GetCameraTarget() const { return CameraTarget; }
    bool IsDragging() const { return Dragging; }

    TPointEvent POINT_OnInit;
    TPointEvent POINT_OnPaint;
    std::function<void(QObject* sender, char& key)> KeyPressHandler;
    TKeyPressEvent QOR_OnKey;
    TViewer2D::TMouseEvent POINT_OnMouseDown;  // published, never raised
    TViewer2D::TMouseEvent POINT_OnMouseUp;
    TViewer2D::TMouseMoveEvent POINT_OnMouseMove;
    TViewer2D::TMouseWheelUpDownEvent POINT_OnMouseWheelUp;
    TViewer2D::TMouseWheelUpDownEvent POINT_OnMouseWheelDown;

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

  private:
    // Viewport and perspective of the panel's current size.
    void SetProjection();

    float Rotation[3] = {10.0f, 45.0f, 25.0f};
    float Translation[3] = {0.0f, 0.0f, 0.0f};
    QString Text;
    bool Dragging = false;
    double Point[3] = {0.0, 0.0, 0.0};
    float LastMouse[2] = {0.0f, 0.0f};
    float CameraPosition[3] = {0.0f, 0.0f, 0.0f};
    float CameraTarget[3] = {0.0f, 0.0f, 150.0f};
    bool POINT_OrientationAxis = false;
    bool POINT_Axis = false;
};
