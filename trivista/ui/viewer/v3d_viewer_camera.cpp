// The viewer's camera: mouse buttons, pointer moves, the wheel and keys turned into trackball
// rotations, zoom, discrete moves and picks; the framing of the volumes and the preset
// orientations. Qt's mouse, wheel and key events come in here and reach the handlers through
// RunGuarded.
#include <GL/gl.h>
#include <Maths/mth_matrix_chgref.h>
#include <Panelwerk/mouse_state.h>
#include <Standard/std_log.h>
#include <Standard/std_program.h>
#include <Trivista/multimodel.h>
#include <Trivista/v3d_viewer.h>
#include <Trivista/volumemodel.h>
#include <Volume/vol_disp.h>
#include <Volume/vol_struct.h>

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <cmath>
#include <filesystem>

namespace {

using panelwerk_detail::ButtonOf;
using panelwerk_detail::ShiftOf;

constexpr float kDegreesPerPixel = 0.2f;
constexpr float kKeyStep = 2.0f;
constexpr float kInitialEyeZ = 150.0f;
constexpr double kHalfFieldOfView = M_PI / 8;  // 22.5 degrees
constexpr float kFarthestEyeZ = 1750.0f;

// The program's log: the executable's name with ".log", in the per-user folder.
void WriteLog(const std::string& text) {
    std::filesystem::path name = std::filesystem::path(Std_GetProgramPath()).filename();
    if (name.empty()) name = "kestrano";
    name.replace_extension(".log");
    Std_WriteLogFile(Std_GetUserFolder(), name.string(), text, true, true);
}

}  // namespace

// ------------------------------------------------------------------------------------ mouse

void V3D_VIEWER::ProcessMouseDown(QObject*, TMouseButton button, TShiftState shift, int x, int y) {
    ContextScope scope(*this);
    if ((button == TMouseButton::mbRight && LeftButtonDown) ||
        (button == TMouseButton::mbLeft && RightButtonDown)) {
        LeftButtonDown = true;
        RightButtonDown = true;
        ZoomMouseY = static_cast<float>(y);
        PopupMenu = nullptr;  // no menu while zooming
    } else {
        switch (button) {
            case TMouseButton::mbLeft:
                LeftButtonDown = true;
                LastMouseX = static_cast<float>(x);
                LastMouseY = static_cast<float>(y);
                break;
            case TMouseButton::mbRight: RightButtonDown = true; break;
            case TMouseButton::mbMiddle:
                MiddleButtonDown = true;
                if (UniqueVertexSelection)
                    SelectionUniqueVertex();
                else
                    Selection();
                break;
        }
    }
    if (UserOnMouseDown) UserOnMouseDown(this, button, shift, x, y);
}

void V3D_VIEWER::ProcessMouseUp(QObject*, TMouseButton button, TShiftState shift, int x, int y) {
    switch (button) {
        case TMouseButton::mbLeft: {
            LeftButtonDown = false;
            // The sort reads the matrix stack: the context must be current.
            ContextScope scope(*this);
            SortForTransparence();
            break;
        }
        case TMouseButton::mbRight:
            RightButtonDown = false;
            PopupMenu = PopupExpertMode ? ExpertPopup : SimplePopup;
            break;
        case TMouseButton::mbMiddle: MiddleButtonDown = false; break;
    }
    if (UserOnMouseUp) UserOnMouseUp(this, button, shift, x, y);
}

void V3D_VIEWER::ProcessMouseMove(QObject*, TShiftState shift, int x, int y) {
    if (RightButtonDown && LeftButtonDown) {
        // Pointer down: the eye moves away along +z; the target stays.
        EyePoint[2] += static_cast<float>(y) - ZoomMouseY;
        ZoomMouseY = static_cast<float>(y);
        Repaint();
    } else if (LeftButtonDown) {
        const float a = (static_cast<float>(x) - LastMouseX) * kDegreesPerPixel;
        const float b = (static_cast<float>(y) - LastMouseY) * kDegreesPerPixel;
        LastMouseX = static_cast<float>(x);
        LastMouseY = static_cast<float>(y);
        SetRotationModels(a, b);
        Repaint();
    }
    MouseX = static_cast<float>(x);
    MouseYFromBottom = static_cast<float>(height() - y);
    if (UserOnMouseMove) UserOnMouseMove(this, shift, x, y);
}

// ------------------------------------------------------------------------------------ wheel

void V3D_VIEWER::ProcessMouseWheelUp(QObject*, TShiftState, const QPoint&, bool&) {
    {
        ContextScope scope(*this);
        for (int i = 0; i < Models.GetCount(); ++i) {
            V3D_MODEL_RESOURCE model = Models.GetAt(i);
            if (model != nullptr && model->m_Type == V3D_MODEL::MDL_KINETIC_VOLUME) {
                static_cast<V3D_KINETIC_VOLUME_MODEL*>(static_cast<V3D_MODEL*>(model))->NextFrame();
            }
        }
    }
    Repaint();
}

void V3D_VIEWER::ProcessMouseWheelDown(QObject*, TShiftState, const QPoint&, bool&) {
    {
        ContextScope scope(*this);
        for (int i = 0; i < Models.GetCount(); ++i) {
            V3D_MODEL_RESOURCE model = Models.GetAt(i);
            if (model != nullptr && model->m_Type == V3D_MODEL::MDL_KINETIC_VOLUME) {
                static_cast<V3D_KINETIC_VOLUME_MODEL*>(static_cast<V3D_MODEL*>(model))->PreviousFrame();
            }
        }
    }
    Repaint();
}

// ------------------------------------------------------------------------------------ keys

void V3D_VIEWER::ProcessKeyPress(QObject*, QChar& key) {
    ContextScope scope(*this);
    switch (key.unicode()) {
        case '1': ComputeDistance(); break;
        case '2': ComputeAngle(); break;
        case '3': ComputeCircle(); break;
        case 'g': ToggleGeometricMode(); break;
        case 'q': MoveLeft(); break;
        case 'd': MoveRight(); break;
        case 'z': MoveUp(); break;
        case 's': MoveDown(); break;
        case 'r': MoveForward(); break;
        case 'f': MoveBack(); break;
        default: break;
    }
    if (UserOnKey) UserOnKey(this, key);
}

// ------------------------------------------------------------------------------------ moves

namespace {
void Shift(V3D_VIEWER& viewer, int axis, float offset) {
    viewer.TargetPoint[axis] += offset;
    viewer.EyePoint[axis] += offset;
    viewer.Repaint();
}
}  // namespace

void V3D_VIEWER::MoveRight() {
    Shift(*this, 0, kKeyStep);
}
void V3D_VIEWER::MoveLeft() {
    Shift(*this, 0, -kKeyStep);
}
void V3D_VIEWER::MoveUp() {
    Shift(*this, 1, kKeyStep);
}
void V3D_VIEWER::MoveDown() {
    Shift(*this, 1, -kKeyStep);
}
void V3D_VIEWER::MoveForward() {
    Shift(*this, 2, -kKeyStep);
}
void V3D_VIEWER::MoveBack() {
    Shift(*this, 2, kKeyStep);
}

// ------------------------------------------------------------------------------------ trackball

void V3D_VIEWER::SetRotationModels(float angleAboutY, float angleAboutX) {
    static const float xAxis[3] = {1, 0, 0};
    static const float yAxis[3] = {0, 1, 0};
    double qx[4], qy[4], step[4];
    MTH_MATRIX_CHGREF::FromAxisAngle(xAxis, angleAboutX, qx);
    MTH_MATRIX_CHGREF::FromAxisAngle(yAxis, angleAboutY, qy);
    MTH_MATRIX_CHGREF change;
    change.MultQuaternion(qx, qy);
    change.GetQuaternion(step);
    // The new turn acts after the accumulated one; the product is kept as computed.
    change.MultQuaternion(step, RotationQuaternion);
    change.GetQuaternion(RotationQuaternion);
    change.Normalize();
    change.ToAxisAngle(RotationAxis, RotationAngle);
}

// ------------------------------------------------------------------------------------ framing

void V3D_VIEWER::ComputeOrientationPoint() {
    float sum[3] = {0, 0, 0};
    int count = 0;
    for (int i = 0; i < Models.GetCount(); ++i) {
        V3D_MODEL_RESOURCE model = Models.GetAt(i);
        if (model == nullptr || model->m_Type != V3D_MODEL::MDL_VOLUME) continue;
        const VOL_STRUCT* volume = static_cast<V3D_VOLUME_MODEL*>(static_cast<V3D_MODEL*>(model))->m_Volume;
        if (volume == nullptr || !volume->surface) continue;
        const MTH_3D_DOUBLE g = volume->surface->GetGravityPoint();
        sum[0] += static_cast<float>(g.x);
        sum[1] += static_cast<float>(g.y);
        sum[2] += static_cast<float>(g.z);
        ++count;
    }
    if (count != 0) {
        for (int k = 0; k < 3; ++k) TargetPoint[k] = sum[k] / static_cast<float>(count);
    }
    for (int k = 0; k < 3; ++k) RotationCenter[k] = TargetPoint[k];
}

void V3D_VIEWER::ComputeEyePoint() {
    EyePoint[0] = TargetPoint[0];
    EyePoint[1] = TargetPoint[1];
    const double xmin = SceneBox[0], ymin = SceneBox[2], zmin = SceneBox[4];
    const float d = static_cast<float>(std::sqrt(xmin * xmin + ymin * ymin + zmin * zmin));
    if (!std::isfinite(d)) {
        // Floats cannot overflow into an exception here; a corner that leaves no finite distance
        // is logged as the framing's failure and the eye keeps its z.
        WriteLog(std::isnan(d) ? "Invalid floating point operation" : "Floating point overflow");
        return;
    }
    bool volumes = false;
    for (int i = 0; i < Models.GetCount() && !volumes; ++i) {
        V3D_MODEL_RESOURCE model = Models.GetAt(i);
        volumes = model != nullptr && model->m_Type == V3D_MODEL::MDL_VOLUME;
    }
    if (volumes) {
        const float z = static_cast<float>(d / std::tan(kHalfFieldOfView));
        // An eye on the target gives the look-at no direction and nothing would be drawn.
        if (z != TargetPoint[2]) EyePoint[2] = z;
    }
    if (EyePoint[2] > kFarthestEyeZ) EyePoint[2] = kFarthestEyeZ;
}

void V3D_VIEWER::ReinitView() {
    {
        ContextScope scope(*this);
        RotationQuaternion[0] = 1;
        RotationQuaternion[1] = RotationQuaternion[2] = RotationQuaternion[3] = 0;
        RotationAngle = 0;
        for (int k = 0; k < 3; ++k) {
            RotationAxis[k] = 0;
            TargetPoint[k] = 0;
            RotationCenter[k] = 0;
            EyePoint[k] = 0;
        }
        EyePoint[2] = kInitialEyeZ;
        // Called when a model leaves: picks into the old list go with it.
        CheckPicksAgainstScene();
        ComputeOrientationPoint();
        ComputeEyePoint();
    }
    Repaint();
}

// ------------------------------------------------------------------------------------ presets

namespace {
void Preset(V3D_VIEWER& viewer, float angle, float x, float y, float z) {
    viewer.RotationAngle = angle;
    viewer.RotationAxis[0] = x;
    viewer.RotationAxis[1] = y;
    viewer.RotationAxis[2] = z;
    viewer.Repaint();
}
}  // namespace

void V3D_VIEWER::SetAxisZX(QObject*) {
    Preset(*this, 90, -3, 0, 0);
}
void V3D_VIEWER::SetAxisZY(QObject*) {
    Preset(*this, 180, 1, 0, -1);
}
void V3D_VIEWER::SetAxisXY(QObject*) {
    Preset(*this, 180, 1, 0, 0);
}

// ------------------------------------------------------------------------------------ Qt events

void V3D_VIEWER::mousePressEvent(QMouseEvent* event) {
    TMouseButton button;
    if (!ButtonOf(event->button(), button)) return TOpenGLPanel::mousePressEvent(event);
    setFocus(Qt::MouseFocusReason);
    const QPoint p = event->position().toPoint();
    const TShiftState shift = ShiftOf(event->modifiers(), event->buttons());
    // A press away from the last pointer position is seen after a move to it, so that a pick
    // aims where the press is.
    if (p.x() != static_cast<int>(MouseX) || height() - p.y() != static_cast<int>(MouseYFromBottom)) {
        const TShiftState moveShift = ShiftOf(event->modifiers(), event->buttons() & ~event->button());
        RunGuarded([&] { ProcessMouseMove(this, moveShift, p.x(), p.y()); });
    }
    RunGuarded([&] { ProcessMouseDown(this, button, shift, p.x(), p.y()); });
    event->accept();
}

void V3D_VIEWER::mouseReleaseEvent(QMouseEvent* event) {
    TMouseButton button;
    if (!ButtonOf(event->button(), button)) return TOpenGLPanel::mouseReleaseEvent(event);
    const QPoint p = event->position().toPoint();
    RunGuarded(
        [&] { ProcessMouseUp(this, button, ShiftOf(event->modifiers(), event->buttons()), p.x(), p.y()); });
    event->accept();
    if (button == TMouseButton::mbRight && PopupMenu != nullptr && rect().contains(p)) {
        QContextMenuEvent menu(QContextMenuEvent::Mouse, p, event->globalPosition().toPoint(),
                               event->modifiers());
        contextMenuEvent(&menu);
    }
}

void V3D_VIEWER::mouseMoveEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    RunGuarded([&] { ProcessMouseMove(this, ShiftOf(event->modifiers(), event->buttons()), p.x(), p.y()); });
    event->accept();
}

void V3D_VIEWER::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    if (delta == 0) return TOpenGLPanel::wheelEvent(event);
    const TShiftState shift = ShiftOf(event->modifiers(), event->buttons());
    const QPoint p = event->position().toPoint();
    bool handled = false;
    if (delta > 0)
        RunGuarded([&] { ProcessMouseWheelUp(this, shift, p, handled); });
    else
        RunGuarded([&] { ProcessMouseWheelDown(this, shift, p, handled); });
    event->accept();
}

void V3D_VIEWER::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Menu) {
        // The keyboard's menu key, as the right release does for the mouse.
        if (PopupMenu != nullptr) {
            QContextMenuEvent menu(QContextMenuEvent::Keyboard, rect().center(), mapToGlobal(rect().center()),
                                   event->modifiers());
            contextMenuEvent(&menu);
        }
        return;
    }
    const QString text = event->text();
    if (text.isEmpty()) return TOpenGLPanel::keyPressEvent(event);
    for (QChar key : text) RunGuarded([&] { ProcessKeyPress(this, key); });
    event->accept();
}

bool V3D_VIEWER::event(QEvent* e) {
    if (e->type() == QEvent::Polish) {
        // The pointer is followed without a button held (picks aim at it) and a click gives the
        // keyboard to the view.
        setMouseTracking(true);
        if (focusPolicy() == Qt::NoFocus) setFocusPolicy(Qt::ClickFocus);
        // The popup opens on the right release, after the mouse handlers have run (as on the
        // platform the viewer comes from), never on X11's press: mouseReleaseEvent asks for it.
        setContextMenuPolicy(Qt::PreventContextMenu);
    }
    return TOpenGLPanel::event(e);
}
