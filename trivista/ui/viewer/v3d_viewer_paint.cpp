// Painting: the camera, the guide lines, the opaque pass, the translucent pass from far to near,
// the user's paint event and the measurement overlay.
#include <GL/gl.h>
#include <GL/glu.h>
#include <Trivista/imagemodel.h>
#include <Trivista/resourcemanager.h>
#include <Trivista/v3d_viewer.h>
#include <Trivista/volumemodel.h>
#include <Volume/vol_struct.h>

#include <algorithm>

namespace {

constexpr float kAxisHalfLength = 200;
constexpr float kReticuleHalfLength = 100;

// Three segments through the origin along x, y and z, from -200 to +200, in the three colours.
void DrawAxes(const float (&colours)[3][3]) {
    glBegin(GL_LINES);
    glColor3fv(colours[0]);
    glVertex3f(-kAxisHalfLength, 0, 0);
    glVertex3f(kAxisHalfLength, 0, 0);
    glColor3fv(colours[1]);
    glVertex3f(0, -kAxisHalfLength, 0);
    glVertex3f(0, kAxisHalfLength, 0);
    glColor3fv(colours[2]);
    glVertex3f(0, 0, -kAxisHalfLength);
    glVertex3f(0, 0, kAxisHalfLength);
    glEnd();
}

// Puts the modelview stack back to the depth it had, so that a paint that failed half-way does
// not leave its pushes behind for the next one.
class ModelviewDepthGuard {
  public:
    ModelviewDepthGuard() { glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth); }
    ~ModelviewDepthGuard() {
        glMatrixMode(GL_MODELVIEW);
        GLint now = depth;
        glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &now);
        for (; now > depth; --now) glPopMatrix();
    }
    ModelviewDepthGuard(const ModelviewDepthGuard&) = delete;
    ModelviewDepthGuard& operator=(const ModelviewDepthGuard&) = delete;

  private:
    GLint depth = 1;
};

}  // namespace

void V3D_VIEWER::ProcessPaint(QObject*) {
    ContextScope scope(*this);
    if (initFailed) {
        // The renderer could not start: nothing of the scene can be drawn.
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        return;
    }
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    ModelviewDepthGuard guard;

    // The light policy in force, found by its name; held until the end of the paint.
    V3D_LIGHT_RESOURCE light;
    {
        V3D_LIGHT_RESOURCE element = LightPolicies.GetAt(CurrentLightIndex);
        V3D_I_RESOURCE* found = element ? ResourceManager->Get(element->GetName()) : nullptr;
        auto* policy = dynamic_cast<V3D_LIGHT_POLICY*>(found);
        if (found != nullptr && policy == nullptr) found->Release();
        light = policy;
    }
    light->Enable(TargetPoint, EyePoint);

    glShadeModel(Smooth ? GL_SMOOTH : GL_FLAT);
    glPushMatrix();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    gluLookAt(EyePoint[0], EyePoint[1], EyePoint[2], TargetPoint[0], TargetPoint[1], TargetPoint[2], 0, 1, 0);

    if (OrientationAxis) {
        static const float kOrientationColours[3][3] = {{1, 0, 1}, {0, 1, 1}, {1, 1, 0}};
        glPushMatrix();
        glTranslatef(TargetPoint[0], TargetPoint[1], TargetPoint[2]);
        glDisable(GL_LIGHTING);
        DrawAxes(kOrientationColours);
        glPopMatrix();
    }

    glPushMatrix();
    glTranslatef(RotationCenter[0], RotationCenter[1], RotationCenter[2]);
    glRotatef(RotationAngle, RotationAxis[0], RotationAxis[1], RotationAxis[2]);
    if (Axis) {
        static const float kSceneColours[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        glDisable(GL_LIGHTING);
        DrawAxes(kSceneColours);
    }
    glEnable(GL_LIGHTING);
    glTranslatef(-RotationCenter[0], -RotationCenter[1], -RotationCenter[2]);

    if (ReticuleVisible) {
        const float x = static_cast<float>(ReticulePosition.x);
        const float y = static_cast<float>(ReticulePosition.y);
        const float z = static_cast<float>(ReticulePosition.z);
        glDisable(GL_LIGHTING);
        glColor3fv(ReticuleColor);
        glBegin(GL_LINES);
        glVertex3f(x - kReticuleHalfLength, y, z);
        glVertex3f(x + kReticuleHalfLength, y, z);
        glVertex3f(x, y - kReticuleHalfLength, z);
        glVertex3f(x, y + kReticuleHalfLength, z);
        glVertex3f(x, y, z - kReticuleHalfLength);
        glVertex3f(x, y, z + kReticuleHalfLength);
        glEnd();
        glEnable(GL_LIGHTING);
    }

    if (HiddenFace)
        glEnable(GL_CULL_FACE);
    else
        glDisable(GL_CULL_FACE);

    const int opaque =
        std::min<int>(Transparency.OpaqueCount, static_cast<int>(Transparency.OpaqueOrder.size()));
    for (int i = 0; i < opaque; ++i) Render(Transparency.OpaqueOrder[i]);

    glDepthMask(GL_FALSE);
    const int translucent = std::min<int>(Models.GetCount() - Transparency.OpaqueCount,
                                          static_cast<int>(Transparency.TranslucentOrder.size()));
    for (int i = translucent - 1; i >= 0; --i) Render(Transparency.TranslucentOrder[i]);

    if (UserOnPaint) UserOnPaint(this);
    glPopMatrix();
    if (GeometricMode.Active) DisplayGeometricInfo();
    glPopMatrix();
}

void V3D_VIEWER::Render(int index) {
    V3D_MODEL* model = Models.GetAt(index);
    if (model == nullptr) return;
    if (auto* volume = dynamic_cast<V3D_VOLUME_MODEL*>(model)) {
        glPolygonMode(GL_FRONT_AND_BACK, volume->m_RenderingMode);
        const int planes = volume->m_NbClippingPlanes;
        if (planes <= 0) {
            volume->Render();
        } else {
            // One plane per draw, always in the first plane slot: the model is drawn once per
            // plane and the picture is the union of the kept halves, however many planes there are.
            for (int k = 0; k < planes; ++k) {
                const int image = volume->GetClippingPlaneImage(k);
                auto* slice = dynamic_cast<V3D_IMAGE_MODEL*>(
                    static_cast<V3D_MODEL*>(Models.GetAt(RetrieveImageIndex(image))));
                if (slice == nullptr) continue;  // a plane whose image has left draws nothing
                const std::array<double, 4> equation =
                    slice->GetClipPlane(volume->GetClippingPlaneSide(k) != 0);
                glClipPlane(GL_CLIP_PLANE0, equation.data());
                glEnable(GL_CLIP_PLANE0);
                volume->Render();
                glDisable(GL_CLIP_PLANE0);
            }
        }
        if (GeometricMode.Active) {
            glDisable(GL_LIGHTING);
            glColor3f(1, 0, 0);
            glPolygonMode(GL_FRONT_AND_BACK, GL_POINT);
            glPointSize(3);
            volume->Render();
            glPointSize(10);
            VOL_DISP* surface = volume->m_Volume != nullptr ? volume->m_Volume->surface.get() : nullptr;
            for (const V3D_SELECTED_VERTEX& vertex : GeometricMode.SelectedVertices) {
                if (vertex.VertexIndex == -1 || vertex.ModelIndex != index || surface == nullptr) continue;
                if (vertex.VertexIndex < 0 ||
                    static_cast<unsigned long>(vertex.VertexIndex) >= surface->GetNbrOfPoints())
                    continue;
                const MTH_3D_FLOAT* point =
                    surface->GetPoints(static_cast<unsigned long>(vertex.VertexIndex));
                glColor3f(0.5f, 0.5f, 1);
                glBegin(GL_POINTS);
                glVertex3f(point->x, point->y, point->z);
                glEnd();
            }
            glEnable(GL_LIGHTING);
            glPointSize(1);
        }
    } else {
        model->Render();
    }
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
}

void V3D_VIEWER::SetBackgroundColor(const float* rgba) {
    if (rgba == nullptr) return;
    ContextScope scope(*this);
    for (int i = 0; i < 4; ++i) BackgroundColor[i] = rgba[i];
    glClearColor(BackgroundColor[0], BackgroundColor[1], BackgroundColor[2], BackgroundColor[3]);
    Repaint();
}
