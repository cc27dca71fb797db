// The click handlers of the viewer's popup menus: each finds from where its item sits which model
// the click is about and calls one scene operation. A branch is known by the identity of its item
// in either popup. Check marks are set after the scene operation, so one that throws leaves them as
// they were (the item's click runs the handler through RunGuarded).
#include <Panelwerk/pnl_dialogs.h>
#include <Trivista/v3d_viewer.h>

#include "v3d_viewer_menu_items.h"

using namespace v3d_menu;

namespace {

// The cast gives null both for a null sender and for an object that is not a QAction, so one null
// test covers both.
QAction* ItemOf(QObject* sender) {
    return qobject_cast<QAction*>(sender);
}

// The volume number a volume item stands for: its Tag in the one-volume copy, else its place.
int VolumeNumber(const QAction* volumeItem) {
    // A negative tag means that the item carries no volume number. An item tagged 3 at place 0
    // stands for volume 3; an untagged one at place 0 stands for volume 0.
    const int tag = Tag(volumeItem);
    return tag >= 0 ? tag : Index(volumeItem);
}

// Asks for a colour; on confirmation the colour as OpenGL floats (bytes / 255, opaque).
bool AskColour(QWidget* parent, float rgba[4]) {
    PnlDialogRequest request;
    request.kind = PnlDialogRequest::Colour;
    const PnlDialogAnswer answer = Pnl_AskDialog(request, parent);
    // A cancelled dialog leaves rgba unwritten, so a caller may read the array only after a true
    // result.
    if (!answer.accepted) return false;
    // Red sits in the lowest byte and blue in the third: 0x0080FF gives red 255/255 = 1.0, green
    // 128/255 = about 0.5 and blue 0.
    rgba[0] = float(answer.colour & 0xFF) / 255.0f;
    rgba[1] = float((answer.colour >> 8) & 0xFF) / 255.0f;
    rgba[2] = float((answer.colour >> 16) & 0xFF) / 255.0f;
    rgba[3] = 1.0f;
    return true;
}

// The three branches, found in either popup by identity.
bool IsVolumesBranch(const V3D_VIEWER& v, const QAction* item) {
    // The item is tested for null first, so that a missing ancestor cannot match a branch pointer
    // that is itself null.
    return item && (item == v.SimpleVolumesItem || item == v.ExpertVolumesItem);
}
bool IsFramesBranch(const V3D_VIEWER& v, const QAction* item) {
    return item && (item == v.SimpleFramesItem || item == v.ExpertFramesItem);
}
bool IsImagesBranch(const V3D_VIEWER& v, const QAction* item) {
    return item && (item == v.SimpleImagesItem || item == v.ExpertImagesItem);
}

}  // namespace

void V3D_VIEWER::SetLightMenu(QObject* Sender) {
    QAction* item = ItemOf(Sender);
    if (!item) return;
    // The item's place in its menu is used directly as the position in LightPolicies.
    SetLight(Index(item));
    SetChecked(item, true);
}

void V3D_VIEWER::SetBackgroundColorMenu(QObject*) {
    float rgba[4];
    // The array has no value until AskColour confirms one, which is why the scene call hangs on
    // its result.
    if (AskColour(this, rgba)) SetBackgroundColor(rgba);
}

void V3D_VIEWER::SetSceneAxisMenu(QObject* Sender) {
    QAction* item = ItemOf(Sender);
    if (!item) return;
    // The check mark serves as the stored state: the wanted one is its opposite, so clicking a
    // checked item turns the axis off.
    const bool on = !IsChecked(item);
    SetChecked(item, on);
    SetAxis(on);
    Repaint();
}

void V3D_VIEWER::SetOrientationAxisMenu(QObject* Sender) {
    QAction* item = ItemOf(Sender);
    if (!item) return;
    const bool on = !IsChecked(item);
    SetChecked(item, on);
    SetOrientationAxis(on);
    Repaint();
}

void V3D_VIEWER::Reinit(QObject*) {
    ReinitView();
}

void V3D_VIEWER::SetColorMenu(QObject* Sender) {
    QAction* item = ItemOf(Sender);
    if (!item) return;
    float rgba[4];
    if (!AskColour(this, rgba)) return;
    // Three ancestors are needed because the colour item sits at different depths: under a volume
    // or a whole kinetic volume the branch is g, under a single frame it is h.
    QAction* p = ParentItem(item);
    QAction* g = ParentItem(p);
    QAction* h = ParentItem(g);
    // The branch test comes before the tag test: inside the volumes branch the place counts, and
    // the tag decides only outside it. The frame case subtracts FrameFixedItemCount because the
    // fixed items come before the frames, so the first item after them is frame 0.
    if (IsVolumesBranch(*this, g))
        SetColor(rgba, Index(p), -1);
    else if (p && Tag(p) >= 0)
        SetColor(rgba, Tag(p), -1);
    else if (IsFramesBranch(*this, g))
        SetColor(rgba, -1, Index(p));  // the kinetic-volume item: every frame
    else if (IsFramesBranch(*this, h))
        SetColor(rgba, Index(p) - FrameFixedItemCount, Index(g));  // one frame of kinetic volume g
}

void V3D_VIEWER::SetRenderingMenu(QObject* Sender) {
    QAction* item = ItemOf(Sender);
    if (!item) return;
    // The clicked item lies two levels below its volume: item, submenu, volume g, branch h. Only
    // volumes have a case here, as SetRenderingMode changes no other kind of model.
    QAction* g = ParentItem(ParentItem(item));
    QAction* h = ParentItem(g);
    if (IsVolumesBranch(*this, h))
        SetRenderingMode(Index(item), Index(g));
    else if (g && Tag(g) >= 0)
        SetRenderingMode(Index(item), Tag(g));
    // The mark goes on the clicked mode itself, not on the submenu or the volume.
    SetChecked(item, true);
}

void V3D_VIEWER::SetMaterialMenu(QObject* Sender) {
    QAction* item = ItemOf(Sender);
    if (!item) return;
    QAction* g = ParentItem(ParentItem(item));
    QAction* h = ParentItem(g);
    // The place in the menu is the position in Materials, which InitMaterials fills in preset
    // order: the third item has index 2 and applies Chrome.
    const int material = Index(item);
    if (IsVolumesBranch(*this, h))
        SetMaterial(material, V3D_MODEL::MDL_VOLUME, Index(g));
    else if (g && Tag(g) >= 0)
        SetMaterial(material, V3D_MODEL::MDL_VOLUME, Tag(g));
    else if (IsFramesBranch(*this, h))
        SetMaterial(material, V3D_MODEL::MDL_KINETIC_VOLUME, Index(g));
    SetChecked(item, true);
}

void V3D_VIEWER::SetOpacityMenu(QObject* Sender) {
    QAction* item = ItemOf(Sender);
    if (!item) return;
    static const float steps[] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
    const int index = Index(item);
    // Place 3 gives 0.75; a place outside 0..4 falls back to fully opaque instead of reading past
    // the table.
    const float opacity = index >= 0 && index < 5 ? steps[index] : 1.0f;
    QAction* g = ParentItem(ParentItem(item));
    QAction* h = ParentItem(g);
    {
        // SetOpacity opens a scope of its own, so scopes nest here. The block ends the outer one
        // before the menu item is touched.
        ContextScope scope(*this);
        if (IsVolumesBranch(*this, h))
            SetOpacity(opacity, V3D_MODEL::MDL_VOLUME, Index(g));
        else if (g && Tag(g) >= 0)
            SetOpacity(opacity, V3D_MODEL::MDL_VOLUME, Tag(g));
        else if (IsFramesBranch(*this, h))
            SetOpacity(opacity, V3D_MODEL::MDL_KINETIC_VOLUME, Index(g));
        else if (IsImagesBranch(*this, h))
            SetOpacity(opacity, V3D_MODEL::MDL_IMAGE, Index(g));
    }
    SetChecked(item, true);
}

void V3D_VIEWER::VolumeInfo(QObject* Sender) {
    QAction* p = ParentItem(ItemOf(Sender));
    if (!p) return;
    // Two numberings meet here: the menu counts volumes alone, while VolStructInfo takes a
    // position in Models, which images and kinetic volumes share. A negative position means no
    // such volume, and no form opens.
    const int position = RetrieveVolumeIndex(VolumeNumber(p));
    if (position >= 0) VolStructInfo(position);
}

void V3D_VIEWER::Infos(QObject* Sender) {
    QAction* p = ParentItem(ItemOf(Sender));
    if (!p) return;
    // Image items are identified by place alone; the tag that VolumeNumber reads is not consulted
    // for them.
    const int position = RetrieveImageIndex(Index(p));
    if (position >= 0) DcmStructInfo(position);
}

void V3D_VIEWER::Lut(QObject* Sender) {
    QAction* p = ParentItem(ItemOf(Sender));
    if (!p) return;
    // The scope stays open while the form runs inside LoadLut. No repaint follows, because
    // ChangeImage repaints at each change it applies.
    ContextScope scope(*this);
    const int position = RetrieveImageIndex(Index(p));
    if (position >= 0) LoadLut(position);
}

void V3D_VIEWER::Dynamic(QObject* Sender) {
    QAction* p = ParentItem(ItemOf(Sender));
    if (!p) return;
    {
        // The block closes the context scope once the form is done, so that the final repaint runs
        // outside it.
        ContextScope scope(*this);
        const int position = RetrieveImageIndex(Index(p));
        if (position >= 0) LoadDynamic(position);
    }
    Repaint();
}

void V3D_VIEWER::SuppressVolume(QObject* Sender) {
    QAction* p = ParentItem(ItemOf(Sender));
    // RemoveVolume takes the volume number itself, so no position in Models is looked up first.
    if (p) RemoveVolume(VolumeNumber(p));
}

void V3D_VIEWER::SuppressImage(QObject* Sender) {
    QAction* p = ParentItem(ItemOf(Sender));
    if (p) RemoveImage(Index(p));
}

void V3D_VIEWER::AddTexture(QObject* Sender) {
    QAction* texture = ParentItem(ItemOf(Sender));
    QAction* volume = ParentItem(texture);
    if (!volume) return;
    PnlDialogRequest request;
    request.kind = PnlDialogRequest::OpenFile;
    const PnlDialogAnswer answer = Pnl_AskDialog(request, this);
    // Only a texture really loaded shows the check mark: a cancelled dialog leaves it as it was.
    if (!answer.accepted) return;
    // The volume is named by its number, and the mark below goes on the texture entry, the parent
    // of the clicked item.
    LoadTexture(answer.fileName, VolumeNumber(volume), -1);
    SetChecked(texture, true);
}

void V3D_VIEWER::SuppressTexture(QObject* Sender) {
    QAction* texture = ParentItem(ItemOf(Sender));
    QAction* volume = ParentItem(texture);
    if (!volume) return;
    RemoveTexture(VolumeNumber(volume), -1);
    SetChecked(texture, false);
}

void V3D_VIEWER::AddClipping(QObject* Sender) {
    // The click comes from an action below a plane's entry. The entry's place is the plane number,
    // and the volume is two levels above the entry.
    QAction* entry = ParentItem(ItemOf(Sender));
    QAction* volume = ParentItem(ParentItem(entry));
    if (!volume) return;
    AddClippingPlane(Index(entry), VolumeNumber(volume));
    SetChecked(entry, true);
}

void V3D_VIEWER::RemoveClipping(QObject* Sender) {
    QAction* entry = ParentItem(ItemOf(Sender));
    QAction* volume = ParentItem(ParentItem(entry));
    if (!volume) return;
    RemoveClippingPlane(Index(entry), VolumeNumber(volume));
    // The plane's entry carries the mark, not the clicked action, so adding and removing act on
    // the same mark.
    SetChecked(entry, false);
}

void V3D_VIEWER::SideOfClipping(QObject* Sender) {
    QAction* entry = ParentItem(ItemOf(Sender));
    QAction* volume = ParentItem(ParentItem(entry));
    if (!volume) return;
    // Changing the side leaves the check mark alone, since it tells whether the plane is set and
    // not which side it cuts.
    ChangeClippingPlane(Index(entry), VolumeNumber(volume));
}

void V3D_VIEWER::FramesRateMenu(QObject* Sender) {
    QAction* item = ItemOf(Sender);
    QAction* kinetic = ParentItem(ParentItem(item));
    if (!kinetic) return;
    const int kineticIndex = Index(kinetic);
    // Places 0 to 3 run from slowest to fastest: a quarter, half, double and four times the rate.
    // Frame -1 addresses all frames of this kinetic volume. No item is checked, because each names
    // a factor and not a state.
    switch (Index(item)) {
        case 0: DivideFramesRate(4, kineticIndex, -1); break;
        case 1: DivideFramesRate(2, kineticIndex, -1); break;
        case 2: MultiplyFramesRate(2, kineticIndex, -1); break;
        case 3: MultiplyFramesRate(4, kineticIndex, -1); break;
        default: break;
    }
}
