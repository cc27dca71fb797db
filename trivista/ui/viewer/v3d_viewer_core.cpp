// The viewer's lifecycle: the engine singletons shared by every viewer of the process, the panel's
// hooks, the context bracket, the guarded entry points, ProcessInit and the small properties.
#include <GL/gl.h>
#include <GL/glu.h>
#include <StdForms/std_dialogs.h>
#include <Trivista/imagesloader.h>
#include <Trivista/oglrenderer.h>
#include <Trivista/resourcemanager.h>
#include <Trivista/v3d_viewer.h>

#include <QCoreApplication>
#include <QEvent>
#include <QMenu>
#include <QOpenGLContext>
#include <cstdlib>
#include <exception>

namespace {

// Viewers alive in the process, and whether a non-child viewer has gone while others remained: the
// singletons then go with the last viewer, child or not, instead of from under the others.
int g_LiveViewers = 0;
bool g_SingletonsOwed = false;

void DestroySingletons() {
    V3D_OGL_RENDERER::Destroy();
    V3D_IMAGES_LOADER::Destroy();
    V3D_RESOURCE_MANAGER::Destroy();
}

}  // namespace

// ------------------------------------------------------------------------------- context bracket

V3D_VIEWER::ContextScope::ContextScope(V3D_VIEWER& v) : viewer(v) {
    if (viewer.contextDepth++ == 0) viewer.MakeOpenGLPanelCurrent();
}

V3D_VIEWER::ContextScope::~ContextScope() {
    // Only this viewer's own context is released: a viewer without one (never shown) must not take
    // another viewer's context away from under that viewer's bracket.
    if (--viewer.contextDepth == 0 && viewer.context() != nullptr &&
        QOpenGLContext::currentContext() == viewer.context())
        viewer.MakeOpenGLPanelNotCurrent();
}

// ------------------------------------------------------------------------------- lifecycle

V3D_VIEWER::V3D_VIEWER(QWidget* owner) : TOpenGLPanel(owner) {
    ResourceManager = V3D_RESOURCE_MANAGER::Instance();
    Renderer = V3D_OGL_RENDERER::Instance();
    V3D_IMAGES_LOADER::Instance();

    Smooth = true;
    HiddenFace = true;
    ReticuleVisible = false;

    InitMouseState();
    InitSelectionMode();
    InitMaterials();
    InitTransparency();
    InitLights();
    InitView();
    InitMainMenu();
    PopupMenu = PopupExpertMode ? ExpertPopup : SimplePopup;

    // Qt has made the context current around these two hooks: the bracket is counted as open, so
    // the handlers' own brackets neither make it current again nor release it under Qt.
    OnGLInit = [this](QObject* sender) {
        ++contextDepth;
        RunGuarded([&] {
            try {
                ProcessInit(sender);
            } catch (...) {
                initFailed = true;
                throw;
            }
        });
        --contextDepth;
    };
    OnGLPaint = [this](QObject* sender) {
        ++contextDepth;
        ++paintCount;
        inPaint = true;
        RunGuarded([&] { ProcessPaint(sender); });
        inPaint = false;
        --contextDepth;
    };
    // Qt sets the viewport to the widget before every paint: the projection follows the new shape,
    // or the scene would be stretched.
    OnGLResize = [this](QObject*) {
        if (initFailed) return;
        ++contextDepth;
        RunGuarded([&] { LoadProjection(); });
        --contextDepth;
    };

    Child = false;
    ScreenshotCount = 0;
    VideoFrameCount = 0;
    ++g_LiveViewers;  // counted once whole: a constructor that threw has no destructor to run
}

V3D_VIEWER::~V3D_VIEWER() {
    {
        // Models, textures and buffers are freed with this viewer's context current.
        ContextScope scope(*this);
        Transparency.TranslucentOrder.clear();
        Transparency.OpaqueOrder.clear();
        while (LightPolicies.GetCount() > 0) LightPolicies.RemoveFirst();
        while (Materials.GetCount() > 0) Materials.RemoveFirst();
        while (Transparency.BoundingBoxes.GetCount() > 0) {
            V3D_BOUNDING_BOX* box = Transparency.BoundingBoxes.GetAt(0);
            Transparency.BoundingBoxes.RemoveFirst();
            delete box;
        }
        while (Models.GetCount() > 0) Models.RemoveFirst();

        PopupMenu = nullptr;
        delete SimplePopup;
        SimplePopup = nullptr;
        delete ExpertPopup;
        ExpertPopup = nullptr;
        delete OneVolumePopup;
        OneVolumePopup = nullptr;

        --g_LiveViewers;
        if (g_LiveViewers == 0) {
            if (!Child || g_SingletonsOwed) {
                DestroySingletons();
                g_SingletonsOwed = false;
            }
        } else if (!Child) {
            g_SingletonsOwed = true;
        }
        ResourceManager = nullptr;
        Renderer = nullptr;
    }
    OnGLInit = nullptr;
    OnGLPaint = nullptr;
    OnGLResize = nullptr;
}

// ------------------------------------------------------------------------------- repaint

void V3D_VIEWER::Repaint() {
    if (inPaint) {
        update();  // a change made by the user's paint event: Qt refuses a repaint inside a paint
    } else {
        const uint64_t before = paintCount;
        repaint();
        // Qt turns the repaint of a window composed less than a frame ago into a later update: the
        // window's pending paint is then made now (the later one finds nothing left to paint). Should
        // Qt still hold it back, the picture is rendered all the same.
        const bool shown = isVisible() && updatesEnabled() && context() != nullptr;
        if (paintCount == before && shown) {
            QEvent request(QEvent::UpdateRequest);
            QCoreApplication::sendEvent(window(), &request);
        }
        if (paintCount == before && shown) grabFramebuffer();
    }
    if (contextDepth > 0) MakeOpenGLPanelCurrent();
}

// ------------------------------------------------------------------------------- guarded entry points

void V3D_VIEWER::RunGuarded(const std::function<void()>& action) {
    const int depth = contextDepth;
    try {
        action();
    } catch (const std::exception& error) {
        // The brackets unwound with the exception; a context made current outside any bracket is
        // released as well, so the message box and the next event start clean.
        contextDepth = depth;
        if (depth == 0 && context() != nullptr && QOpenGLContext::currentContext() == context())
            MakeOpenGLPanelNotCurrent();
        Std_MessageDialog(error.what(), mtInformation, "Information");
    }
}

// ------------------------------------------------------------------------------- initialisation

void V3D_VIEWER::LoadProjection() {
    glViewport(0, 0, width(), height());
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    const double aspect = height() != 0 ? static_cast<double>(width()) / static_cast<double>(height()) : 1.0;
    gluPerspective(45.0, aspect, static_cast<double>(0.1f), 2000.0);
    glMatrixMode(GL_MODELVIEW);
}

void V3D_VIEWER::ProcessInit(QObject*) {
    ContextScope scope(*this);
    Renderer->Initialize(static_cast<float>(width()), static_cast<float>(height()));
    LoadProjection();
    glShadeModel(Smooth ? GL_SMOOTH : GL_FLAT);
    glEnable(GL_LINE_SMOOTH);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
    glCullFace(GL_BACK);
    if (HiddenFace)
        glEnable(GL_CULL_FACE);
    else
        glDisable(GL_CULL_FACE);
    glEnable(GL_LIGHTING);
    glLightModeli(GL_LIGHT_MODEL_COLOR_CONTROL, GL_SEPARATE_SPECULAR_COLOR);
    glEnable(GL_DEPTH_TEST);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    // Both coordinates follow object x; the renderer switches generation on per model.
    const float plane[4] = {1, 0, 0, 0};
    glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
    glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
    glTexGenfv(GL_S, GL_OBJECT_PLANE, plane);
    glTexGenfv(GL_T, GL_OBJECT_PLANE, plane);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(BackgroundColor[0], BackgroundColor[1], BackgroundColor[2], BackgroundColor[3]);
    initFailed = false;
}

void V3D_VIEWER::InitMouseState() {
    LastMouseX = 0;
    LastMouseY = 0;
    MouseX = 0;
    MouseYFromBottom = 0;
    ZoomMouseY = 150;
    LeftButtonDown = false;
    RightButtonDown = false;
    MiddleButtonDown = false;
}

void V3D_VIEWER::InitView() {
    RotationQuaternion[0] = 1;
    RotationQuaternion[1] = RotationQuaternion[2] = RotationQuaternion[3] = 0;
    TargetPoint[0] = TargetPoint[1] = TargetPoint[2] = 0;
    RotationAngle = 0;
    RotationAxis[0] = RotationAxis[1] = RotationAxis[2] = 0;
    EyePoint[0] = 0;
    EyePoint[1] = 0;
    EyePoint[2] = 150;
    RotationCenter[0] = RotationCenter[1] = RotationCenter[2] = 0;
    BackgroundColor[0] = BackgroundColor[1] = BackgroundColor[2] = 0;
    BackgroundColor[3] = 1;
    for (int axis = 0; axis < 3; ++axis) {
        SceneBox[2 * axis] = 1000;
        SceneBox[2 * axis + 1] = -1000;
    }
}

void V3D_VIEWER::InitSelectionMode() {
    CurrentModelIndex = 0;
    GeometricMode.Active = false;
    GeometricMode.Measure = 0;
    for (V3D_SELECTED_VERTEX& vertex : GeometricMode.SelectedVertices) {
        vertex.ModelIndex = -1;
        vertex.VertexIndex = -1;
    }
    GeometricMode.SelectedCount = 0;
}

// ------------------------------------------------------------------------------- properties

void V3D_VIEWER::SetPopupExpertMode(bool expert) {
    PopupExpertMode = expert;
    if (expert) {
        PopupMenu = ExpertPopup;
        UpdateExpertMenu();
    } else {
        PopupMenu = SimplePopup;
        UpdateMenu();
    }
}

void V3D_VIEWER::SetReticule(MTH_3D_DOUBLE position, const float* color) {
    ReticuleVisible = true;
    if (color != nullptr) {
        ReticuleColor[0] = color[0];
        ReticuleColor[1] = color[1];
        ReticuleColor[2] = color[2];
    }
    ReticulePosition = position;
    Repaint();
}

void V3D_VIEWER::RemoveReticule() {
    ReticuleVisible = false;
    Repaint();
}

void V3D_VIEWER::SetSceneData(V3D_VIEWER* source) {
    if (source == nullptr) return;
    for (int i = 0; i < 3; ++i) {
        TargetPoint[i] = source->TargetPoint[i];
        EyePoint[i] = source->EyePoint[i];
        RotationCenter[i] = source->RotationCenter[i];
        RotationAxis[i] = source->RotationAxis[i];
    }
    for (int i = 0; i < 6; ++i) SceneBox[i] = source->SceneBox[i];
    for (int i = 0; i < 4; ++i) {
        RotationQuaternion[i] = source->RotationQuaternion[i];
        BackgroundColor[i] = source->BackgroundColor[i];
    }
    RotationAngle = source->RotationAngle;
    Repaint();
}

void V3D_VIEWER::Resizing(int x0, int y0, int x1, int y1, int& delta) {
    const int dx = x1 - x0;
    const int dy = y1 - y0;
    delta = std::abs(dx) > std::abs(dy) ? dy : dx;
    int size = width() + delta;
    // Qt's "no constraint" is QWIDGETSIZE_MAX for the maximum and 0 for the minimum.
    if (maximumWidth() < QWIDGETSIZE_MAX && size > maximumWidth()) size = maximumWidth();
    if (minimumWidth() != 0 && minimumWidth() > size) size = minimumWidth();
    resize(size, size);
}
