// Placeholders for camera, picking, measurement, clipping and textures until they are built.
#include <Trivista/v3d_viewer.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

// Gives the input, view, measurement, clipping, texture and picking methods bodies that leave the
// viewer's state as it is. The mouse, wheel and key event overrides at the end are the exception:
// each passes its event on to TOpenGLPanel. GetVertex, the one method with a result, returns null,
// and reference or pointer parameters keep the values the caller put in them.
void V3D_VIEWER::ProcessMouseDown(QObject*, TMouseButton, TShiftState, int, int) {}
void V3D_VIEWER::ProcessMouseUp(QObject*, TMouseButton, TShiftState, int, int) {}
void V3D_VIEWER::ProcessMouseMove(QObject*, TShiftState, int, int) {}
void V3D_VIEWER::ProcessMouseWheelUp(QObject*, TShiftState, const QPoint&, bool&) {}
void V3D_VIEWER::ProcessMouseWheelDown(QObject*, TShiftState, const QPoint&, bool&) {}
void V3D_VIEWER::ProcessKeyPress(QObject*, QChar&) {}
void V3D_VIEWER::MoveRight() {}
void V3D_VIEWER::MoveLeft() {}
void V3D_VIEWER::MoveUp() {}
void V3D_VIEWER::MoveDown() {}
void V3D_VIEWER::MoveForward() {}
void V3D_VIEWER::MoveBack() {}
void V3D_VIEWER::SetRotationModels(float, float) {}
void V3D_VIEWER::ComputeOrientationPoint() {}
// EyePoint keeps its value, and with it the camera that ProcessPaint hands to gluLookAt.
void V3D_VIEWER::ComputeEyePoint() {}
void V3D_VIEWER::ReinitView() {}
void V3D_VIEWER::SetAxisZX(QObject*) {}
void V3D_VIEWER::SetAxisZY(QObject*) {}
void V3D_VIEWER::SetAxisXY(QObject*) {}

void V3D_VIEWER::ToggleGeometricMode() {}
void V3D_VIEWER::ComputeDistance() {}
void V3D_VIEWER::ComputeAngle() {}
void V3D_VIEWER::ComputeCircle() {}
// ProcessPaint calls this in measurement mode after popping the scene rotation, so only the camera
// matrix is in force at that point.
void V3D_VIEWER::DisplayGeometricInfo() {}
void V3D_VIEWER::DisplayDistance() {}
void V3D_VIEWER::DisplayAngle() {}
void V3D_VIEWER::DisplayCircle() {}
// With no markers drawn here, a selection pass yields no names beyond those of the models.
void V3D_VIEWER::DrawGeometricMode() {}
void V3D_VIEWER::DrawCube(float) {}
void V3D_VIEWER::StartOrtho() {}
void V3D_VIEWER::StopOrtho() {}

void V3D_VIEWER::AddClippingPlane(int, int) {}
void V3D_VIEWER::ChangeClippingPlane(int, int) {}
void V3D_VIEWER::RemoveClippingPlane(int, int) {}
void V3D_VIEWER::LoadTexture(const std::string&, int, int) {}
void V3D_VIEWER::LoadTexture(V3D_TEXTURE*, int) {}
void V3D_VIEWER::RemoveTexture(int, int) {}

void V3D_VIEWER::Selection() {}
void V3D_VIEWER::SelectionUniqueVertex() {}
void V3D_VIEWER::DrawVolumesForSelection() {}
void V3D_VIEWER::FindInfoFromSelection(int, int*, int*) {}
MTH_3D_FLOAT* V3D_VIEWER::GetVertex(int) { return nullptr; }

// Calling the base keeps the panel's own handling of the event, which an empty override would cut
// off.
void V3D_VIEWER::mousePressEvent(QMouseEvent* event) { TOpenGLPanel::mousePressEvent(event); }
void V3D_VIEWER::mouseReleaseEvent(QMouseEvent* event) { TOpenGLPanel::mouseReleaseEvent(event); }
void V3D_VIEWER::mouseMoveEvent(QMouseEvent* event) { TOpenGLPanel::mouseMoveEvent(event); }
void V3D_VIEWER::wheelEvent(QWheelEvent* event) { TOpenGLPanel::wheelEvent(event); }
void V3D_VIEWER::keyPressEvent(QKeyEvent* event) { TOpenGLPanel::keyPressEvent(event); }
