// Picking: the volumes (and, in measurement mode, their vertex markers) drawn again with names in
// OpenGL's selection mode through a pick matrix around the pointer; the nearest hit becomes the
// current model or a measurement point.
#include <GL/gl.h>
#include <GL/glu.h>
#include <Trivista/v3d_viewer.h>
#include <Trivista/volumemodel.h>
#include <Volume/vol_disp.h>
#include <Volume/vol_struct.h>

#include <array>

#include "v3d_viewer_models.h"

namespace {

// Turns a click into either a current model or a measured vertex. Selection and
// SelectionUniqueVertex both run Pick, which narrows the projection to the pointer, has
// DrawVolumesForSelection draw under names and reads back the nearest hit. Names below the model
// count are positions in Models; higher ones number the surface points of the volumes in sequence,
// and FindInfoFromSelection turns them back into model and vertex. PickedScene keeps the models
// the picks were made on, and CheckPicksAgainstScene clears the picks once these have changed.
constexpr int kSelectionWords = 2048;  // 512 hit records of four words
constexpr double kPickSize = 0.5;      // pixels

// The surface of the volume model at that position of Models, or null for any other model.
VOL_DISP* SurfaceAt(V3D_VIEWER& viewer, int position) {
    const V3D_VOLUME_MODEL* model = v3d_viewer_detail::ModelAt<V3D_VOLUME_MODEL>(viewer, position);
    VOL_STRUCT* volume = model != nullptr ? model->m_Volume : nullptr;
    return volume != nullptr ? volume->surface.get() : nullptr;
}

void Pick(V3D_VIEWER& viewer, bool unique) {
    V3D_VIEWER::ContextScope scope(viewer);
    // Stale picks go before the new one is placed, since the search for a free entry below counts
    // those still in use.
    viewer.CheckPicksAgainstScene();

    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    std::array<GLuint, kSelectionWords> buffer{};
    glSelectBuffer(kSelectionWords, buffer.data());
    glRenderMode(GL_SELECT);
    glInitNames();
    // glLoadName replaces the top of the name stack and fails on an empty one, so one name is
    // pushed first. As no second is pushed, a hit record stays at four words.
    glPushName(0);

    GLfloat projection[16];
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // The pick matrix must stand to the left of the projection, so it is applied first and the
    // projection read above is multiplied on after it. gluPickMatrix counts y from the bottom of
    // the viewport.
    gluPickMatrix(viewer.MouseX, viewer.MouseYFromBottom, kPickSize, kPickSize, viewport);
    glMultMatrixf(projection);

    viewer.DrawVolumesForSelection();

    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glFlush();
    // Leaving selection mode is what returns the hit count, so the drawing must be over by now.
    const GLint hits = glRenderMode(GL_RENDER);
    // No hit and an overflowing buffer (-1) alike: nothing changes, no repaint.
    if (hits <= 0) return;

    // Records: name count (always 1), minimum depth, maximum depth, name.
    GLuint bestDepth = buffer[1];
    GLuint bestName = buffer[3];
    for (GLint h = 1; h < hits; ++h) {
        const GLuint* record = &buffer[static_cast<size_t>(h) * 4];
        // Strictly nearer only: at equal depth the record written first stays.
        if (record[1] < bestDepth) {
            bestDepth = record[1];
            bestName = record[3];
        }
    }

    const int n = viewer.Models.GetCount();
    V3D_GEOMETRIC_MODE& mode = viewer.GeometricMode;
    if (bestName < static_cast<GLuint>(n)) {
        viewer.CurrentModelIndex = static_cast<int>(bestName);
    } else {
        int entry = 0;
        if (!unique) {
            while (entry < 3 && mode.SelectedVertices[entry].VertexIndex != -1) ++entry;
            // Three points are held, so a fourth pick starts a new series: it goes to entry 0, the
            // other two are emptied and SelectedCount becomes 1.
            if (entry == 3) {
                entry = 0;
                mode.SelectedVertices[1].VertexIndex = -1;
                mode.SelectedVertices[2].VertexIndex = -1;
            }
        }
        V3D_SELECTED_VERTEX& target = mode.SelectedVertices[entry];
        viewer.FindInfoFromSelection(static_cast<int>(bestName), &target.ModelIndex, &target.VertexIndex);
        mode.SelectedCount = entry + 1;
        mode.Measure = 0;
        // The scene the picks index into, so that a later change of it drops them.
        viewer.PickedScene.clear();
        for (int i = 0; i < n; ++i)
            viewer.PickedScene.push_back(static_cast<V3D_MODEL*>(viewer.Models.GetAt(i)));
    }
    viewer.Repaint();
}

}  // namespace

void V3D_VIEWER::Selection() {
    Pick(*this, false);
}

void V3D_VIEWER::SelectionUniqueVertex() {
    Pick(*this, true);
}

void V3D_VIEWER::DrawVolumesForSelection() {
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glPushMatrix();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    gluLookAt(EyePoint[0], EyePoint[1], EyePoint[2], TargetPoint[0], TargetPoint[1], TargetPoint[2], 0, 1, 0);
    glDisable(GL_LIGHTING);
    // Without culling, faces turned away from the eye can be hit too.
    glDisable(GL_CULL_FACE);
    static const double noNormal[3] = {0, 0, 0};
    for (int i = 0; i < Models.GetCount(); ++i) {
        glPushMatrix();
        glTranslatef(RotationCenter[0], RotationCenter[1], RotationCenter[2]);
        glRotatef(RotationAngle, RotationAxis[0], RotationAxis[1], RotationAxis[2]);
        glTranslatef(-RotationCenter[0], -RotationCenter[1], -RotationCenter[2]);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        if (VOL_DISP* surface = SurfaceAt(*this, i)) {
            // Set before glBegin, as glLoadName is not accepted between glBegin and glEnd; all
            // triangles of the surface share this name.
            glLoadName(static_cast<GLuint>(i));
            const unsigned long points = surface->GetNbrOfPoints();
            const unsigned long normals = surface->GetNbrOfPointNormals();
            const unsigned long polygons = surface->GetNbrOfPolygon();
            glBegin(GL_TRIANGLES);
            for (unsigned long p = 0; p < polygons; ++p) {
                const VOL_POLYGON* polygon = surface->GetPolygon(p);
                // A triangle naming a point the mesh does not hold is not drawn.
                if (polygon->vertex[0] >= points || polygon->vertex[1] >= points ||
                    polygon->vertex[2] >= points)
                    continue;
                for (const uint32_t v : polygon->vertex) {
                    // A mesh may hold fewer normals than points; the zero vector stands in for a
                    // missing one, so the index never runs past the normals.
                    glNormal3dv(v < normals ? &surface->GetPointNormal(v)->x : noNormal);
                    glVertex3fv(&surface->GetPoints(v)->x);
                }
            }
            glEnd();
        }
        glPopMatrix();
    }
    if (GeometricMode.Active) DrawGeometricMode();
    glPopMatrix();
}

// Walks the surfaces with the first name of each in start. Take three models: 100 points, no
// surface, 50 points. Names 3 to 102 belong to model 0 and 103 to 152 to model 2, so name 110
// gives model 2, vertex 7. A name outside these ranges leaves both outputs as they were.
void V3D_VIEWER::FindInfoFromSelection(int name, int* modelIndex, int* vertexIndex) {
    const int n = Models.GetCount();
    long long start = n;
    for (int i = 0; i < n; ++i) {
        VOL_DISP* surface = SurfaceAt(*this, i);
        if (surface == nullptr) continue;
        const long long points = static_cast<long long>(surface->GetNbrOfPoints());
        if (name < start + points) {
            if (name >= start) {
                *modelIndex = i;
                *vertexIndex = static_cast<int>(name - start);
            }
            break;
        }
        start += points;
    }
    Repaint();
}

MTH_3D_FLOAT* V3D_VIEWER::GetVertex(int k) {
    CheckPicksAgainstScene();
    if (k < 0 || k >= GeometricMode.SelectedCount) return nullptr;
    const V3D_SELECTED_VERTEX& entry = GeometricMode.SelectedVertices[k];
    VOL_DISP* surface = SurfaceAt(*this, entry.ModelIndex);
    // The scene check compares models, not their meshes, so the index is tested again against the
    // points the surface holds now.
    if (surface == nullptr || entry.VertexIndex < 0 ||
        static_cast<unsigned long>(entry.VertexIndex) >= surface->GetNbrOfPoints())
        return nullptr;
    return surface->GetPoints(static_cast<unsigned long>(entry.VertexIndex));
}

void V3D_VIEWER::CheckPicksAgainstScene() {
    if (PickedScene.empty()) return;
    // Models added at the end do not move the picked ones, so a longer list is accepted: with 3
    // recorded and 4 present, the first 3 are compared. A removal or a changed order fails.
    bool same = Models.GetCount() >= static_cast<int>(PickedScene.size());
    for (int i = 0; same && i < static_cast<int>(PickedScene.size()); ++i)
        same = static_cast<V3D_MODEL*>(Models.GetAt(i)) == PickedScene[i];
    if (!same) ClearSelectedVertices();
}

void V3D_VIEWER::ClearSelectedVertices() {
    for (V3D_SELECTED_VERTEX& entry : GeometricMode.SelectedVertices) {
        entry.ModelIndex = -1;
        entry.VertexIndex = -1;
    }
    GeometricMode.SelectedCount = 0;
    GeometricMode.Measure = 0;
    PickedScene.clear();
}

void V3D_VIEWER::paintGL() {
    // The paint draws the picked vertices: picks into a scene that has changed are dropped first.
    CheckPicksAgainstScene();
    TOpenGLPanel::paintGL();
}
