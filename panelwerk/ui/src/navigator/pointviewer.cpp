// The point viewer: axes, a point and a line of text in perspective, spun by dragging.
#include <GL/gl.h>
#include <GL/glu.h>
#include <Panelwerk/mouse_state.h>
#include <Panelwerk/pointviewer.h>
#include <StdForms/std_dialogs.h>

#include <QMouseEvent>
#include <exception>
#include <string>
#include <typeinfo>

namespace {

// Added to or taken from one camera coordinate, in scene units, for each move key.
constexpr float kMoveStep = 2.0f;
// Degrees of rotation per pixel of drag: 50 pixels turn the model by 10 degrees.
constexpr float kDragScale = 0.2f;

}  // namespace

TPointViewer::TPointViewer(QWidget* owner, int left, int top, int width, int height) : TOpenGLPanel(owner) {
    setGeometry(left, top, width, height);
    Font2D_Enabled = true;
    QFont font = Font2D_Type;
    font.setPointSize(10);
    Font2D_Type = font;
    setParent(owner);
    // LastMouse starts at zero and is not read until a left press has stored a real position,
    // because ProcessMouseMove returns while Dragging is false.
    InitMouseState();
    Dragging = false;
    // The hooks capture this, so they are valid just as long as the viewer lives.
    OnGLInit = [this](QObject* sender) { Init(sender); };
    OnGLPaint = [this](QObject* sender) { DrawVector(sender); };
    // The aspect follows the panel's size, not only the first one.
    OnGLResize = [this](QObject*) { SetProjection(); };
    KeyPressHandler = [this](QObject* sender, char& key) { ProcessKeyPress(sender, key); };
}

TPointViewer::~TPointViewer() {
    Text.clear();
}

void TPointViewer::SetProjection() {
    const qreal ratio = devicePixelRatioF();
    // The viewport is given in device pixels, while width() and height() are logical: a 400 x 300
    // panel at ratio 2 needs 800 x 600. The aspect below can use the logical size, since the ratio
    // cancels out.
    glViewport(0, 0, static_cast<GLsizei>(width() * ratio), static_cast<GLsizei>(height() * ratio));
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // A height of 0 is replaced by 1, so a collapsed panel does not divide by zero.
    gluPerspective(45.0, static_cast<double>(width()) / static_cast<double>(height() > 0 ? height() : 1), 1.0,
                   300.0);
    // Callers rely on modelview being left current: the glLoadIdentity that follows in Init would
    // otherwise wipe the projection just set.
    glMatrixMode(GL_MODELVIEW);
}

void TPointViewer::Init(QObject*) {
    CameraPosition[0] = CameraPosition[1] = CameraPosition[2] = 0.0f;
    CameraTarget[0] = CameraTarget[1] = 0.0f;
    CameraTarget[2] = 150.0f;
    SetProjection();
    glLoadIdentity();
    // Runs before the shade model, clear colour and camera are set, so a handler's changes to
    // those three are overwritten below.
    if (POINT_OnInit) POINT_OnInit(this);
    glShadeModel(GL_SMOOTH);
    glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
    glLoadIdentity();
    gluLookAt(-15.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, -1.0);
    glFlush();
}

void TPointViewer::DrawVector(QObject*) {
    MakeOpenGLPanelCurrent();
    glMatrixMode(GL_MODELVIEW);
    // The eye, shifted by the camera offset of the moves.
    glLoadIdentity();
    // Eye and looked-at point take the same offset, so the view keeps looking along +X with -Z up.
    // An X offset therefore changes depth, Y slides the view sideways and Z slides it vertically:
    // with X at 2 the eye stands at -13 and looks at 2.
    gluLookAt(-15.0 + CameraPosition[0], CameraPosition[1], CameraPosition[2], CameraPosition[0],
              CameraPosition[1], CameraPosition[2], 0.0, 0.0, -1.0);
    glClear(GL_COLOR_BUFFER_BIT);
    Draw();
    DisplayText(Text);
    DisplayPoint();
    // Draw and DisplayText restore the matrices they push, so the handler paints over the finished
    // scene with the camera's modelview matrix in force.
    if (POINT_OnPaint) POINT_OnPaint(this);
}

void TPointViewer::Draw() {
    glPushMatrix();
    try {
        glTranslatef(Translation[0], Translation[1], Translation[2]);
        // OpenGL applies the last call to a vertex first: the model turns about X, then Y, then Z,
        // and is translated last. Reordering these lines changes the picture as soon as two angles
        // are non-zero.
        glRotatef(Rotation[2], 0.0f, 0.0f, 1.0f);
        glRotatef(Rotation[1], 0.0f, 1.0f, 0.0f);
        glRotatef(Rotation[0], 1.0f, 0.0f, 0.0f);
        DisplayOrigine();
        if (Point[0] != 0.0 && Point[1] != 0.0 && Point[2] != 0.0) DisplayPoint();
    } catch (const std::exception& error) {
        Std_MessageDialog(std::string(typeid(error).name()) + error.what(), mtError, "Information");
    }
    // Placed after the catch so that the push above is undone even when drawing threw a
    // std::exception; a missing pop would fill the matrix stack paint after paint.
    glPopMatrix();
}

void TPointViewer::DisplayOrigine() {
    glPushMatrix();
    glBegin(GL_LINES);
    glColor3f(1.0f, 0.0f, 0.0f);
    glVertex3f(0.0f, 0.0f, 0.0f);
    glVertex3f(5.0f, 0.0f, 0.0f);
    glColor3f(0.0f, 1.0f, 0.0f);
    glVertex3f(0.0f, 0.0f, 0.0f);
    glVertex3f(0.0f, 5.0f, 0.0f);
    glColor3f(0.0f, 0.0f, 1.0f);
    glVertex3f(0.0f, 0.0f, 0.0f);
    // The blue axis is drawn towards -Z, which is up for this camera, so it points upwards in the
    // unrotated view.
    glVertex3f(0.0f, 0.0f, -5.0f);
    glEnd();
    glPopMatrix();
}

void TPointViewer::DisplayPoint() {
    glColor3f(0.6f, 0.8f, 0.4f);
    // The size has to be set before glBegin; OpenGL rejects glPointSize between glBegin and glEnd.
    glPointSize(8.0f);
    glBegin(GL_POINTS);
    glVertex3f(static_cast<float>(Point[0]), static_cast<float>(Point[1]), static_cast<float>(Point[2]));
    glEnd();
    glEnable(GL_POINT_SMOOTH);
}

void TPointViewer::DisplayText(const QString& text) {
    // The text projection has y = 0 at the bottom, so this is 10 pixels from the left and 15 below
    // the top: y = 285 in a panel 300 high.
    DisplayText(text, 10, height() - 15);
}

void TPointViewer::DisplayText(const QString& text, int x, int y) {
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // One unit becomes one logical pixel, which lets x and y be given in panel coordinates
    // whatever the camera does.
    gluOrtho2D(0.0, width(), 0.0, height());
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    // glRasterPos stores the current colour with the position, so a colour set after it would not
    // reach the text.
    glColor3f(0.0f, 0.0f, 0.0f);
    glRasterPos2i(x, y);
    const QByteArray bytes = text.toLatin1();
    Draw2DText(std::string(bytes.constData(), static_cast<size_t>(bytes.size())));
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    // Modelview is restored last so that it is the current mode on return, as the drawing after
    // this expects.
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
}

void TPointViewer::SetPoint(double x, double y, double z) {
    // Stores the coordinates and nothing more: the new point shows at the next paint, which is not
    // requested here.
    Point[0] = x;
    Point[1] = y;
    Point[2] = z;
}

// --- mouse ---

void TPointViewer::mousePressEvent(QMouseEvent* event) {
    TMouseButton button;
    // Stops here when ButtonOf refuses the button, as the variable is not initialised before that
    // call.
    if (!panelwerk_detail::ButtonOf(event->button(), button)) return;
    const QPoint p = event->position().toPoint();
    ProcessMouseDown(this, button, panelwerk_detail::ShiftOf(event->modifiers(), event->buttons()), p.x(),
                     p.y());
}

void TPointViewer::mouseReleaseEvent(QMouseEvent* event) {
    TMouseButton button;
    if (!panelwerk_detail::ButtonOf(event->button(), button)) return;
    const QPoint p = event->position().toPoint();
    ProcessMouseUp(this, button, panelwerk_detail::ShiftOf(event->modifiers(), event->buttons()), p.x(),
                   p.y());
}

void TPointViewer::mouseMoveEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    ProcessMouseMove(this, panelwerk_detail::ShiftOf(event->modifiers(), event->buttons()), p.x(), p.y());
}

void TPointViewer::ProcessMouseDown(QObject*, TMouseButton button, TShiftState, int x, int y) {
    MakeOpenGLPanelCurrent();
    if (button == TMouseButton::mbLeft) {
        Dragging = true;
        // The anchor for the first move; without it the model would jump by the distance from an
        // older position.
        LastMouse[0] = static_cast<float>(x);
        LastMouse[1] = static_cast<float>(y);
    }
    MakeOpenGLPanelNotCurrent();
    // A right press ends a drag even with the left button still down; moves are then ignored until
    // the next left press.
    if (button == TMouseButton::mbRight) Dragging = false;
}

void TPointViewer::ProcessMouseUp(QObject*, TMouseButton button, TShiftState, int, int) {
    if (button == TMouseButton::mbLeft) Dragging = false;
}

void TPointViewer::ProcessMouseMove(QObject*, TShiftState, int x, int y) {
    if (!Dragging) return;
    // Measured from the previous event, not from the press, so each stretch counts once: x going
    // from 100 to 150 gives dx = 10 degrees.
    const float dx = kDragScale * (static_cast<float>(x) - LastMouse[0]);
    const float dy = kDragScale * (static_cast<float>(y) - LastMouse[1]);
    LastMouse[0] = static_cast<float>(x);
    LastMouse[1] = static_cast<float>(y);
    SetRotationModels(dx, dy);
    update();
}

void TPointViewer::InitMouseState() {
    LastMouse[0] = LastMouse[1] = 0.0f;
}

void TPointViewer::SetRotationModels(float dx, float dy) {
    // Horizontal dragging turns about Y and vertical dragging about X. The angles may grow past
    // 360, as glRotatef is periodic.
    Rotation[1] += dx;
    Rotation[0] += dy;
}

void TPointViewer::ApplyRotation(int ax, int ay, int az) {
    // Whole degrees are added to the same angles that dragging changes. Unlike a drag, this
    // requests no repaint.
    Rotation[0] += static_cast<float>(ax);
    Rotation[1] += static_cast<float>(ay);
    Rotation[2] += static_cast<float>(az);
}

// --- keys ---

void TPointViewer::ProcessKeyPress(QObject*, char& key) {
    MakeOpenGLPanelCurrent();
    // The letters match in lower case alone; any other key moves nothing but still reaches
    // QOR_OnKey below.
    switch (key) {
        case 'd': MoveRight(); break;
        case 'q': MoveLeft(); break;
        case 'r': MoveForward(); break;
        case 'f': MoveBack(); break;
        case 'z': MoveUp(); break;
        case 's': MoveDown(); break;
        case '0': update(); break;
        default: break;
    }
    MakeOpenGLPanelNotCurrent();
    if (QOR_OnKey) QOR_OnKey(this, key);
}

void TPointViewer::MoveRight() {
    // The moves share this form: position and target change by the same step, so the view slides
    // without turning, and update() schedules the paint in which DrawVector reads the new
    // position.
    CameraPosition[0] += kMoveStep;
    CameraTarget[0] += kMoveStep;
    update();
}

void TPointViewer::MoveLeft() {
    CameraPosition[0] -= kMoveStep;
    CameraTarget[0] -= kMoveStep;
    update();
}

void TPointViewer::MoveForward() {
    CameraPosition[2] -= kMoveStep;
    CameraTarget[2] -= kMoveStep;
    update();
}

void TPointViewer::MoveBack() {
    CameraPosition[2] += kMoveStep;
    CameraTarget[2] += kMoveStep;
    update();
}

void TPointViewer::MoveUp() {
    CameraPosition[1] += kMoveStep;
    CameraTarget[1] += kMoveStep;
    update();
}

void TPointViewer::MoveDown() {
    CameraPosition[1] -= kMoveStep;
    CameraTarget[1] -= kMoveStep;
    update();
}
