// Placeholders for the popup menus and their handlers until they are built: two empty popups.
#include <Trivista/v3d_viewer.h>

#include <QContextMenuEvent>
#include <QMenu>

// Creates two empty popups, sets the captions and starting values of the menu state, and leaves
// the other builders and the handlers inert. InitMainMenu runs from the viewer's constructor, so
// both popups exist as soon as the viewer does. A context menu event is declined rather than
// answered with a popup.
void V3D_VIEWER::InitMainMenu() {
    // The viewer is the Qt parent of both menus and deletes them with itself. A second call would
    // create another pair and leave the first alive until then.
    SimplePopup = new QMenu(this);
    SimplePopup->setObjectName("SimplePopup");
    ExpertPopup = new QMenu(this);
    ExpertPopup->setObjectName("ExpertPopup");
    OneVolumePopup = nullptr;
    VolumesCaption = "Volumes";
    FramesCaption = "Frames";
    ImagesCaption = "Images";
    FrameFixedItemCount = 5;
}
void V3D_VIEWER::InitModelsMenu(QMenu&, QAction&, QAction&, QAction&) {}
void V3D_VIEWER::BuildVolumeMenu() {}
void V3D_VIEWER::BuildImageMenu() {}
void V3D_VIEWER::BuildFrameMenu(int) {}
// Null means that no entry was made, so a caller must test the result before putting it into a
// menu.
QAction* V3D_VIEWER::BuildVolumeForFrameMenu(int) { return nullptr; }
QAction* V3D_VIEWER::BuildOpacityMenu() { return nullptr; }
QAction* V3D_VIEWER::BuildRenderingMenu() { return nullptr; }
QAction* V3D_VIEWER::BuildMaterialMenu() { return nullptr; }
QAction* V3D_VIEWER::BuildColorMenu() { return nullptr; }
void V3D_VIEWER::UpdateExpertMenu() {}
void V3D_VIEWER::UpdateMenu() {}
void V3D_VIEWER::CopyMenu(QAction*, QAction*) {}
void V3D_VIEWER::DeleteMenu(QAction*, int) {}
void V3D_VIEWER::DeleteMenus() {}
void V3D_VIEWER::BuildOneVolumeMenu(int) {}

void V3D_VIEWER::SetLightMenu(QObject*) {}
void V3D_VIEWER::SetBackgroundColorMenu(QObject*) {}
void V3D_VIEWER::SetSceneAxisMenu(QObject*) {}
void V3D_VIEWER::SetOrientationAxisMenu(QObject*) {}
void V3D_VIEWER::Reinit(QObject*) {}
void V3D_VIEWER::SetColorMenu(QObject*) {}
void V3D_VIEWER::SetRenderingMenu(QObject*) {}
void V3D_VIEWER::SetMaterialMenu(QObject*) {}
void V3D_VIEWER::SetOpacityMenu(QObject*) {}
void V3D_VIEWER::VolumeInfo(QObject*) {}
void V3D_VIEWER::Infos(QObject*) {}
void V3D_VIEWER::Lut(QObject*) {}
void V3D_VIEWER::Dynamic(QObject*) {}
void V3D_VIEWER::SuppressVolume(QObject*) {}
void V3D_VIEWER::SuppressImage(QObject*) {}
void V3D_VIEWER::AddTexture(QObject*) {}
void V3D_VIEWER::SuppressTexture(QObject*) {}
void V3D_VIEWER::AddClipping(QObject*) {}
void V3D_VIEWER::RemoveClipping(QObject*) {}
void V3D_VIEWER::SideOfClipping(QObject*) {}
void V3D_VIEWER::FramesRateMenu(QObject*) {}

// An ignored event goes on to the parent widget, which may still answer it.
void V3D_VIEWER::contextMenuEvent(QContextMenuEvent* event) { event->ignore(); }
