// Placeholders for the viewer's core (lifecycle, painting, scene content, lights, materials and
// transparency) until it is built.
#include <Trivista/v3d_viewer.h>

// Lets a viewer be constructed and hold an empty scene. The constructor builds the menus,
// ContextScope counts nested uses of the OpenGL context, SetPopupExpertMode stores its flag and
// RunGuarded runs its action; the other methods do nothing or return neutral results. Index
// lookups give -1, counts 0, names empty strings and models null, so a caller that loops over a
// count or tests an index finds no model.
V3D_VIEWER::ContextScope::ContextScope(V3D_VIEWER& v) : viewer(v) {
    // Only the outermost scope makes the context current. ModifyTransluentLevel opens one and
    // calls ModifyTransluentLevelLimit, which opens another: the depth goes 0, 1, 2, 1, 0, with
    // one switch on and one off.
    if (viewer.contextDepth++ == 0) viewer.MakeOpenGLPanelCurrent();
}
V3D_VIEWER::ContextScope::~ContextScope() {
    // Decremented before the test, so an inner scope does not take the context away from the one
    // still open around it.
    if (--viewer.contextDepth == 0) viewer.MakeOpenGLPanelNotCurrent();
}

V3D_VIEWER::V3D_VIEWER(QWidget* owner) : TOpenGLPanel(owner) { InitMainMenu(); }
V3D_VIEWER::~V3D_VIEWER() = default;

void V3D_VIEWER::ProcessInit(QObject*) {}
void V3D_VIEWER::SetPopupExpertMode(bool expert) { PopupExpertMode = expert; }
void V3D_VIEWER::SetReticule(MTH_3D_DOUBLE, const float*) {}
void V3D_VIEWER::RemoveReticule() {}
void V3D_VIEWER::SetSceneData(V3D_VIEWER*) {}
void V3D_VIEWER::Resizing(int, int, int, int, int&) {}
// Runs the action at once and lets its exceptions through to the caller; an empty function throws
// std::bad_function_call.
void V3D_VIEWER::RunGuarded(const std::function<void()>& action) { action(); }

void V3D_VIEWER::ProcessPaint(QObject*) {}
void V3D_VIEWER::Render(int) {}
void V3D_VIEWER::SetBackgroundColor(const float*) {}

void V3D_VIEWER::InitMouseState() {}
void V3D_VIEWER::InitView() {}
void V3D_VIEWER::InitSelectionMode() {}

void V3D_VIEWER::AddImage(DCM_STRUCT*) {}
void V3D_VIEWER::AddVolume(VOL_STRUCT*) {}
void V3D_VIEWER::SetVolume(VOL_STRUCT*, bool, bool, bool) {}
V3D_VOLUME_MODEL* V3D_VIEWER::CreateVolumeModel(VOL_STRUCT*) { return nullptr; }
void V3D_VIEWER::RemoveImage(int) {}
void V3D_VIEWER::RemoveVolume(int) {}
int V3D_VIEWER::RetrieveImageIndex(int) { return -1; }
int V3D_VIEWER::RetrieveVolumeIndex(int) { return -1; }
int V3D_VIEWER::GetNbrOfImages() { return 0; }
int V3D_VIEWER::GetNbrOfVolumes() { return 0; }
std::string V3D_VIEWER::GetImageName(int) { return {}; }
std::string V3D_VIEWER::GetVolumeName(int) { return {}; }
V3D_MODEL* V3D_VIEWER::GetImageModel(const std::string&) { return nullptr; }
V3D_MODEL* V3D_VIEWER::GetVolumeModel(const std::string&) { return nullptr; }
void V3D_VIEWER::ReinitModels(bool, bool, bool) {}

void V3D_VIEWER::InitLights() {}
void V3D_VIEWER::InitMaterials() {}
void V3D_VIEWER::SetMaterial(int, V3D_MODEL::V3D_MODEL_TYPE, int) {}
void V3D_VIEWER::SetColor(const float*, int, int) {}
void V3D_VIEWER::SetOpacity(float, V3D_MODEL::V3D_MODEL_TYPE, int) {}
void V3D_VIEWER::SetOpacity(float, V3D_MODEL*, int) {}
void V3D_VIEWER::SetRenderingMode(int, int) {}
void V3D_VIEWER::SetLight(int) {}
std::string V3D_VIEWER::GetLightLabel(int) { return {}; }
std::string V3D_VIEWER::GetMaterialLabel(int) { return {}; }
int V3D_VIEWER::GetNbrOfLightPolicies() { return 0; }
int V3D_VIEWER::GetNbrOfMaterialPolicies() { return 0; }

void V3D_VIEWER::InitTransparency() {}
void V3D_VIEWER::ListForTransparency(bool) {}
void V3D_VIEWER::ListOfBoundingObject() {}
void V3D_VIEWER::RemoveEffectsOnTransparency(int, bool) {}
void V3D_VIEWER::SortForTransparence() {}
void V3D_VIEWER::SelectionSort(int*, int, int) {}
bool V3D_VIEWER::BoundingObject(int, int) { return false; }
void V3D_VIEWER::ModifyTransluentLevel(int, int) {}
void V3D_VIEWER::ModifyTransluentLevelLimit(int, int) {}
