// Placeholders for kinetic volumes, screenshots and video until they are built.
#include <Trivista/v3d_viewer.h>

// Gives kinetic volumes, screenshots and video bodies without effect: counts are 0 and the index
// lookup gives -1, so callers find no kinetic volume.
void V3D_VIEWER::AddKineticVolume(VOL_STRUCT*, float, int) {}
void V3D_VIEWER::AddKineticVolume(const std::vector<VOL_STRUCT*>&, float) {}
void V3D_VIEWER::RemoveKineticVolume(int) {}
void V3D_VIEWER::RemoveVolumeFromKineticVolume(int, int) {}
int V3D_VIEWER::RetrieveKineticVolumeIndex(int) { return -1; }
int V3D_VIEWER::GetNbrOfKineticVolumes() { return 0; }
int V3D_VIEWER::GetNbrOfVolFromKineticVolume(int) { return 0; }
void V3D_VIEWER::DivideFramesRate(float, int, int) {}
void V3D_VIEWER::MultiplyFramesRate(float, int, int) {}

void V3D_VIEWER::MakeScreenshot(const std::string&, const std::string&, const std::string&, bool) {}
// False tells the caller that no video was made; MakeScreenshot has no such result to test.
bool V3D_VIEWER::MakeVideo(const std::string&, const std::string&) { return false; }
void V3D_VIEWER::MakeVideoOut() {}
