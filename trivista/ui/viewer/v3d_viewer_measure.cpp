// Geometric measurement: up to three picked surface vertices, the distance between two of them or
// the angle at the middle one of three, drawn as segments in the scene with a label at the lower
// left of the view.
#include <GL/gl.h>
#include <GL/glu.h>
#include <Trivista/v3d_viewer.h>
#include <Trivista/volumemodel.h>
#include <Volume/vol_disp.h>
#include <Volume/vol_struct.h>

#include <QLocale>
#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr float kMarkerHalfSize = 0.3f;
const float kSegmentColour[3] = {0.0f, 0.5f, 1.0f};

// The float widened to double in general format, up to 15 significant digits, with the locale's
// decimal separator.
std::string FloatText(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", static_cast<double>(value));
    std::string s = text;
    const QString point = QLocale().decimalPoint();
    if (!point.isEmpty() && point != ".") {
        const size_t dot = s.find('.');
        if (dot != std::string::npos) s.replace(dot, 1, point.toStdString());
    }
    return s;
}

void ModelTransform(const V3D_VIEWER& viewer) {
    glTranslatef(viewer.RotationCenter[0], viewer.RotationCenter[1], viewer.RotationCenter[2]);
    glRotatef(viewer.RotationAngle, viewer.RotationAxis[0], viewer.RotationAxis[1], viewer.RotationAxis[2]);
    glTranslatef(-viewer.RotationCenter[0], -viewer.RotationCenter[1], -viewer.RotationCenter[2]);
}

// The segments of the measure: the first `count` picks, drawn only when each is still a point of
// a volume in the scene.
void DrawPicked(V3D_VIEWER& viewer, GLenum primitive, int count) {
    MTH_3D_FLOAT* points[3] = {nullptr, nullptr, nullptr};
    for (int k = 0; k < count; ++k) {
        points[k] = viewer.GetVertex(k);
        if (points[k] == nullptr) return;
    }
    glDisable(GL_LIGHTING);
    glPushMatrix();
    glColor3fv(kSegmentColour);
    ModelTransform(viewer);
    glBegin(primitive);
    for (int k = 0; k < count; ++k) glVertex3f(points[k]->x, points[k]->y, points[k]->z);
    glEnd();
    glPopMatrix();
}

}  // namespace

void V3D_VIEWER::ToggleGeometricMode() {
    {
        ContextScope scope(*this);
        GeometricMode.Active = !GeometricMode.Active;
        if (!GeometricMode.Active) ClearSelectedVertices();
    }
    Repaint();
}

void V3D_VIEWER::ComputeDistance() {
    {
        ContextScope scope(*this);
        CheckPicksAgainstScene();
        if (GeometricMode.Active && GeometricMode.SelectedCount == 2) {
            MTH_3D_FLOAT* p1 = GetVertex(0);
            MTH_3D_FLOAT* p2 = GetVertex(1);
            if (p1 != nullptr && p2 != nullptr) {
                const float d = static_cast<float>(p1->Distance(*p2));
                GeometricMode.DistanceText = FloatText(d);
                GeometricMode.Measure = 1;
            }
        }
    }
    Repaint();
}

void V3D_VIEWER::ComputeAngle() {
    {
        ContextScope scope(*this);
        CheckPicksAgainstScene();
        if (GeometricMode.Active && GeometricMode.SelectedCount == 3) {
            MTH_3D_FLOAT* p1 = GetVertex(0);
            MTH_3D_FLOAT* p2 = GetVertex(1);
            MTH_3D_FLOAT* p3 = GetVertex(2);
            if (p1 != nullptr && p2 != nullptr && p3 != nullptr) {
                const float a = static_cast<float>(p1->Distance(*p2));
                const float b = static_cast<float>(p2->Distance(*p3));
                const float c = static_cast<float>(p1->Distance(*p3));
                // A side of length 0 leaves the angle undefined: nothing is computed, as for a
                // wrong count.
                if (a > 0 && b > 0) {
                    // The float sides combined at a wider precision, so that a right angle
                    // between mesh points reads 90 rather than a float's rounding of it.
                    const double da = a, db = b, dc = c;
                    double cosine = (da * da + db * db - dc * dc) / (2 * da * db);
                    // Rounding may carry a straight or null angle just outside -1..1.
                    cosine = std::clamp(cosine, -1.0, 1.0);
                    const float angle = static_cast<float>(std::acos(cosine) * 180.0 / M_PI);
                    GeometricMode.AngleText = FloatText(angle);
                    GeometricMode.Measure = 2;
                }
            }
        }
    }
    Repaint();
}

void V3D_VIEWER::ComputeCircle() {}

void V3D_VIEWER::DisplayGeometricInfo() {
    glDisable(GL_LIGHTING);
    std::string label;
    switch (GeometricMode.Measure) {
        case 1:
            DisplayDistance();
            label = "Distance: " + GeometricMode.DistanceText;
            break;
        case 2:
            DisplayAngle();
            label = "Angle: " + GeometricMode.AngleText;
            break;
        default: label = "Points: " + std::to_string(GeometricMode.SelectedCount); break;
    }
    // The labels need the panel's 2D font, which a panel has only when asked for.
    if (GetFont2D() == nullptr) {
        Font2D_Enabled = true;
        Create2DFont();
    }
    StartOrtho();
    glPushMatrix();
    glRasterPos2i(1, 1);
    Draw2DText(label);
    glPopMatrix();
    StopOrtho();
    glEnable(GL_LIGHTING);
}

void V3D_VIEWER::DisplayDistance() {
    DrawPicked(*this, GL_LINES, 2);
}

void V3D_VIEWER::DisplayAngle() {
    DrawPicked(*this, GL_LINE_STRIP, 3);
}

void V3D_VIEWER::DisplayCircle() {}

void V3D_VIEWER::DrawGeometricMode() {
    glDisable(GL_LIGHTING);
    glColor3f(1, 0, 0);
    GLuint name = static_cast<GLuint>(Models.GetCount());
    const int volumes = GetNbrOfVolumes();
    for (int v = 0; v < volumes; ++v) {
        const int position = RetrieveVolumeIndex(v);
        if (position < 0) continue;
        V3D_MODEL_RESOURCE model = Models.GetAt(position);
        if (model == nullptr || model->m_Type != V3D_MODEL::MDL_VOLUME) continue;
        VOL_STRUCT* volume = static_cast<V3D_VOLUME_MODEL*>(static_cast<V3D_MODEL*>(model))->m_Volume;
        if (volume == nullptr || !volume->surface) continue;
        VOL_DISP& surface = *volume->surface;
        const unsigned long points = surface.GetNbrOfPoints();
        for (unsigned long i = 0; i < points; ++i) {
            const MTH_3D_FLOAT* point = surface.GetPoints(i);
            glPushMatrix();
            ModelTransform(*this);
            glTranslatef(point->x, point->y, point->z);
            glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
            glLoadName(name + static_cast<GLuint>(i));
            DrawCube(kMarkerHalfSize);
            glPopMatrix();
        }
        name += static_cast<GLuint>(points);
    }
    glEnable(GL_LIGHTING);
}

void V3D_VIEWER::DrawCube(float h) {
    static const float faces[6][4][3] = {
        {{1, 1, -1}, {-1, 1, -1}, {-1, 1, 1}, {1, 1, 1}},      // top
        {{1, -1, 1}, {-1, -1, 1}, {-1, -1, -1}, {1, -1, -1}},  // bottom
        {{1, 1, 1}, {-1, 1, 1}, {-1, -1, 1}, {1, -1, 1}},      // front
        {{1, -1, -1}, {-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}},  // back
        {{-1, 1, 1}, {-1, 1, -1}, {-1, -1, -1}, {-1, -1, 1}},  // left
        {{1, 1, -1}, {1, 1, 1}, {1, -1, 1}, {1, -1, -1}},      // right
    };
    glBegin(GL_QUADS);
    for (const auto& face : faces)
        for (const auto& v : face) glVertex3f(v[0] * h, v[1] * h, v[2] * h);
    glEnd();
}

void V3D_VIEWER::StartOrtho() {
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    gluOrtho2D(0, width(), 0, height());
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

void V3D_VIEWER::StopOrtho() {
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
}
