// Placeholders for the information and adjustment forms until they are built.
#include <Trivista/v3d_viewer.h>

void V3D_VIEWER::VolStructInfo(int) {}
void V3D_VIEWER::DcmStructInfo(int) {}
void V3D_VIEWER::LoadLut(int) {}
void V3D_VIEWER::LoadDynamic(int) {}
void V3D_VIEWER::ChangeImage(QObject*) {}
