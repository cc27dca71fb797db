// The 2D viewer's image popup menu (view settings, tools, dump and information of the shown image),
// the per-image submenus (transparency, colour table, window, stacking order) and the forced
// window and colour table that apply to every image shown.
#include <Dicom/dcm_command.h>
#include <Dicom/dcm_struct.h>
#include <Dicom/ima_disp.h>
#include <Dicom/ima_dyn.h>
#include <Dicom/ima_lut.h>
#include <GL/gl.h>
#include <Panelwerk/dynamic.h>
#include <Panelwerk/info_forms.h>
#include <Panelwerk/lut.h>
#include <Panelwerk/viewer2d.h>
#include <StdForms/std_dialogs.h>

#include <QAction>
#include <QMenu>
#include <QVariant>
#include <memory>
#include <utility>

namespace {

// Builds the viewer's popup menu and the submenus of each shown image, and carries out their
// commands. InitImageMenus creates the actions and must run before BuildImageMenu arranges them.
// The per-image submenus are only marked as pending when images change and are built when a menu
// is about to open. Their items carry the entry's index in a Tag property, from which the handlers
// find the image again, so reordering needs a rebuild; a sender without a Tag reads as 0. The
// forced window and colour table are picked in a popup on the current image and then applied to
// every entry.
int TagOf(QObject* sender) {
    return sender != nullptr ? sender->property("Tag").toInt() : 0;
}

}  // namespace

// The action starts as a child of the viewer and passes itself to the handler as sender, which is
// how handlers reach its Tag. A null handler gives an item that does nothing when chosen.
QAction* TViewer2D::NewItem(const char* name, const QString& caption, void (TViewer2D::*handler)(QObject*),
                            bool checkable) {
    auto* item = new QAction(caption, this);
    item->setObjectName(name);
    item->setCheckable(checkable);
    if (handler != nullptr) {
        connect(item, &QAction::triggered, this, [this, item, handler] { (this->*handler)(item); });
    }
    return item;
}

void TViewer2D::InitImageMenus() {
    for (int i = 0; i < 3; ++i) {
        separators[i] = new QAction(this);
        separators[i]->setSeparator(true);
    }
    ScrollItem = NewItem("ScrollItem", "Scroll", &TViewer2D::Scroll, true);
    ScrollItem->setChecked(ScrollMode);
    DynamicItem = NewItem("DynamicItem", "Dynamic", &TViewer2D::Dynamik, true);
    CenterItem = NewItem("CenterItem", "Center image", &TViewer2D::Center, false);
    imagesMenu = new QMenu("Images...", this);
    ImagesItem = imagesMenu->menuAction();
    // The same call hangs on the main image menu. Whichever opens first builds the submenus; the
    // other then finds nothing pending and returns at once.
    connect(imagesMenu, &QMenu::aboutToShow, this, [this] { EnsureImageMenus(); });
    ImagesItem->setObjectName("ImagesItem");
    // Counts the entries whose submenus exist, so 0 means there is nothing to delete yet.
    ImagesItemTag = 0;
    InfoItem = NewItem("InfoItem", "Informations", &TViewer2D::Infos, false);
    InterpolationItem = NewItem("InterpolationItem", "Interpolation", &TViewer2D::Interpol, true);
    ResetItem = NewItem("ResetItem", "Reset", &TViewer2D::Reinit, false);
    objectsMenu = new QMenu("Objects", this);
    ObjectsItem = objectsMenu->menuAction();
    ObjectsItem->setObjectName("ObjectsItem");
    EraserItem = NewItem("EraserItem", "Eraser", &TViewer2D::Gum, true);
    RepulsorItem = NewItem("RepulsorItem", "Repulsor", &TViewer2D::Repulsor, true);
    DumpItem = NewItem("DumpItem", "Dump Image", &TViewer2D::DicomDump, false);
}

void TViewer2D::BuildImageMenu() {
    ImageMenu = new QMenu(this);
    ImageMenu->setObjectName("ImageMenu");
    connect(ImageMenu, &QMenu::aboutToShow, this, [this] { EnsureImageMenus(); });
    ImageMenu->addActions({ScrollItem, DynamicItem, CenterItem, ResetItem, ImagesItem, separators[0],
                           InterpolationItem, separators[1], EraserItem, RepulsorItem, DumpItem});
    ObjectsItem->setEnabled(QOR_ActivateObjectMenu);
    // The object menu is filled only when it is activated; otherwise its item still appears in the
    // popup menu, but disabled.
    if (QOR_ActivateObjectMenu) InitObjectMenus();
    ImageMenu->addAction(ObjectsItem);
    ImageMenu->addActions({separators[2], InfoItem});
    // A miniature gets the menu built but not attached as its context menu.
    if (!Miniature) PopupMenu = ImageMenu;
}

void TViewer2D::AddMenuItem(const char* caption, void (TViewer2D::*handler)(QObject*)) {
    // Before the popup menu exists there is nowhere to show the item.
    if (ImageMenu == nullptr) return;
    ImageMenu->addAction(NewItem(caption, caption, handler, false));
}

// Creates the submenu of one entry and stores its actions in the entry. Every item ends up as a
// child of this submenu or of a menu inside it, so deleting the one menu removes them all.
void TViewer2D::BuildOneActionMenusImages(unsigned int i) {
    ImageEntry& entry = ImageEntries[i];
    const int tag = static_cast<int>(i);
    auto* imageMenu = new QMenu(QString::fromUtf8(entry.image->GetName()), imagesMenu);
    entry.menuItem = imageMenu->menuAction();
    entry.menuItem->setProperty("Tag", tag);
    auto* transparency = new QMenu("Transparency", imageMenu);
    entry.transparencyItem = transparency->menuAction();
    // The caption states transparency, the number opacity in percent: "25%" goes with 75, and
    // "Hide" with 0.
    const std::pair<const char*, int> alphas[] = {
        {"0%", 100}, {"25%", 75}, {"50%", 50}, {"75%", 25}, {"Hide", 0}};
    // Must keep the order of the table above, since both are read with the same index.
    QAction** alphaItems[] = {&entry.transparency0Item, &entry.transparency25Item, &entry.transparency50Item,
                              &entry.transparency75Item, &entry.hideItem};
    for (size_t k = 0; k < 5; ++k) {
        QAction* item = NewItem("", alphas[k].first, &TViewer2D::ChangeAlphaMenuClick, true);
        // NewItem made the viewer the parent; without this change the item would outlive its menu
        // and pile up with each rebuild.
        item->setParent(transparency);
        // Packs entry and opacity into one number: entry 2 with "25%" gives 2075. Opacity stays
        // below 1000, so ChangeAlphaMenuClick can split the two again.
        item->setProperty("Tag", 1000 * tag + alphas[k].second);
        transparency->addAction(item);
        *alphaItems[k] = item;
    }
    entry.lutItem = NewItem("", "LUT", &TViewer2D::Lut, false);
    entry.dynamicItem = NewItem("", "Dynamic", &TViewer2D::Dyn, false);
    auto* order = new QMenu("Order", imageMenu);
    entry.orderItem = order->menuAction();
    entry.upItem = NewItem("", "Up", &TViewer2D::UpMenuClick, false);
    entry.downItem = NewItem("", "Down", &TViewer2D::DownMenuClick, false);
    for (QAction* item : {entry.lutItem, entry.dynamicItem, entry.upItem, entry.downItem}) {
        item->setParent(imageMenu);
        item->setProperty("Tag", tag);
    }
    order->addActions({entry.upItem, entry.downItem});
    imageMenu->addActions({entry.transparencyItem, entry.lutItem, entry.dynamicItem, entry.orderItem});
}

// Replaces all per-image submenus. The old ones go first, because building overwrites the pointers
// through which they are deleted.
void TViewer2D::BuildActionMenusImages() {
    DeleteActionMenusImages();
    if (ImageEntries.empty() || imagesMenu == nullptr) return;
    for (size_t i = 0; i < ImageEntries.size(); ++i) {
        BuildOneActionMenusImages(static_cast<unsigned int>(i));
        imagesMenu->addAction(ImageEntries[i].menuItem);
    }
    // Entry 0 is the image the tools work on: it keeps its place and its transparency.
    ImageEntry& first = ImageEntries.front();
    for (QAction* item : {first.upItem, first.downItem, first.transparencyItem}) item->setEnabled(false);
    // Moving entry 1 up would put it in place 0. With exactly two entries, the second one can
    // therefore move neither way.
    if (ImageEntries.size() >= 2) ImageEntries[1].upItem->setEnabled(false);
    ImageEntries.back().downItem->setEnabled(false);
    ImagesItemTag = static_cast<int>(ImageEntries.size());
    ImagesItem->setEnabled(true);
}

void TViewer2D::MarkImageMenus() {
    // A miniature has no context menu: its per-image menus wait until it leaves miniature mode.
    imageMenusPending = !Miniature && !ImageEntries.empty();
    // The item has to be enabled before the submenus exist, otherwise the user could not open the
    // menu.
    if (imageMenusPending && ImagesItem != nullptr) ImagesItem->setEnabled(true);
}

// Builds the submenus at the first opening after a change, so several image changes in a row cost
// one build.
void TViewer2D::EnsureImageMenus() {
    if (!imageMenusPending) return;
    imageMenusPending = false;
    BuildActionMenusImages();
}

void TViewer2D::DeleteActionMenusImages() {
    // Entries beyond the count have had no submenus built, and the size limit covers a list that
    // has become shorter since.
    for (size_t i = 0; i < ImageEntries.size() && i < static_cast<size_t>(ImagesItemTag); ++i) {
        ImageEntry& entry = ImageEntries[i];
        // The image item's menu owns every item of the entry.
        if (entry.menuItem != nullptr) delete entry.menuItem->menu();
        // Deleting the menu also deletes its own action and its child items, so each pointer is
        // cleared; ChangeAlphaMenuClick tests its items for null.
        entry.menuItem = entry.orderItem = entry.upItem = entry.downItem = nullptr;
        entry.lutItem = entry.dynamicItem = entry.transparencyItem = nullptr;
        entry.transparency0Item = entry.transparency25Item = entry.transparency50Item = nullptr;
        entry.transparency75Item = entry.hideItem = nullptr;
    }
    ImagesItemTag = 0;
}

// Builds at once instead of waiting for a menu to open, and drops the pending mark so that the
// next opening does not build a second time.
void TViewer2D::ReBuildActionMenusImages() {
    if (Miniature) return;
    imageMenusPending = false;
    BuildActionMenusImages();
}

// --- handlers ---

void TViewer2D::Scroll(QObject*) {
    ScrollMode = !ScrollMode;
    // Qt has already flipped the check mark when this item was clicked; setting it from the flag
    // also keeps it right when the call comes from elsewhere. setChecked does not emit triggered,
    // so the handler is not entered again.
    if (ScrollItem != nullptr) ScrollItem->setChecked(ScrollMode);
    // Scroll and Dynamic exclude each other: switching one on switches the other off, while both
    // may be off.
    if (ScrollMode && DynamicMode) {
        DynamicMode = false;
        if (DynamicItem != nullptr) DynamicItem->setChecked(false);
    }
    SyncObjectMenuChecks();
}

// The object menu has its own copies of these items, so every handler that changes one of the
// modes calls this afterwards.
void TViewer2D::SyncObjectMenuChecks() {
    if (!QOR_ActivateObjectMenu) return;
    if (objectScrollItem != nullptr) objectScrollItem->setChecked(ScrollMode);
    if (objectDynamicItem != nullptr) objectDynamicItem->setChecked(DynamicMode);
    if (objectInterpolationItem != nullptr) objectInterpolationItem->setChecked(TextureFilter == GL_LINEAR);
}

void TViewer2D::Dynamik(QObject*) {
    DynamicMode = !DynamicMode;
    if (DynamicItem != nullptr) DynamicItem->setChecked(DynamicMode);
    if (DynamicMode && ScrollMode) {
        ScrollMode = false;
        if (ScrollItem != nullptr) ScrollItem->setChecked(false);
    }
    SyncObjectMenuChecks();
}

void TViewer2D::Interpol(QObject*) {
    // There is no separate flag: the current texture filter is the state, and any filter other
    // than GL_LINEAR counts as off.
    SetInterpolate(TextureFilter != GL_LINEAR);
    SyncObjectMenuChecks();
}

void TViewer2D::MireView(QObject*) {
    DisplayMire = !DisplayMire;
    update();
}

void TViewer2D::Infos(QObject*) {
    if (CurrentImage == nullptr) return;
    TDCM_I_INFORMATION form(this);
    form.ShowInformation(CurrentImage);
}

void TViewer2D::DicomDump(QObject*) {
    if (CurrentImage == nullptr) return;
    DCM_COMMAND command;
    // The dump is requested by the image's name; when no text comes back, no editor opens.
    if (auto lines = command.DumpImage(CurrentImage->GetName())) Std_ShowTextEditor(*lines);
}

void TViewer2D::ChangeAlphaMenuClick(QObject* sender) {
    if (ImageEntries.empty()) return;
    const int tag = TagOf(sender);
    // Tag 2075 splits into entry 2 and, below, an alpha of 0.75. A negative tag is refused before
    // the index is used.
    const size_t i = static_cast<size_t>(tag / 1000);
    if (tag < 0 || i >= ImageEntries.size()) return;
    ImageEntry& entry = ImageEntries[i];
    // The five items act as one choice: all are unchecked, then the clicked one is checked again.
    // Clicking the active item therefore leaves it checked.
    for (QAction* item : {entry.transparency0Item, entry.transparency25Item, entry.transparency50Item,
                          entry.transparency75Item, entry.hideItem}) {
        if (item != nullptr) item->setChecked(false);
    }
    entry.alpha = static_cast<float>((tag % 1000) * 0.01);
    if (auto* item = qobject_cast<QAction*>(sender)) item->setChecked(true);
    update();
}

void TViewer2D::Lut(QObject* sender) {
    const int tag = TagOf(sender);
    if (tag < 0 || static_cast<size_t>(tag) >= ImageEntries.size()) return;
    TPopupLutInfo popup(this);
    auto* lut = new TLut(this);
    // The colour table control carries the entry's index just as the menu items do, since the
    // change callback receives an object and no index.
    lut->setProperty("Tag", tag);
    lut->SetImage(ImageEntries[static_cast<size_t>(tag)].image->Disp.get());
    lut->OnChange = [this](QObject* s) { ChangeImage(s); };
    popup.SetLut(lut);
    popup.Execute(true);
}

void TViewer2D::Dyn(QObject* sender) {
    const int tag = TagOf(sender);
    if (tag < 0 || static_cast<size_t>(tag) >= ImageEntries.size()) return;
    TPopupDynamic popup(this);
    popup.Tag = tag;
    popup.setProperty("Tag", tag);
    popup.InitDynamic(ImageEntries[static_cast<size_t>(tag)].image);
    popup.OnChange = [this](QObject* s) { ChangeImage(s); };
    popup.Execute(true);
}

// Exchanges the images of two places; an index outside the list changes nothing. Moving the third
// of A, B, C up gives A, C, B, while each place keeps its alpha.
void TViewer2D::SwapEntries(size_t a, size_t b) {
    if (a >= ImageEntries.size() || b >= ImageEntries.size()) return;
    // Alphas stay with the positions.
    std::swap(ImageEntries[a].image, ImageEntries[b].image);
    // The tools work on the image in place 0, so CurrentImage is read again in case that place
    // took part in the swap.
    CurrentImage = ImageEntries.front().image;
    ReBuildActionMenusImages();
    update();
}

void TViewer2D::UpMenuClick(QObject* sender) {
    const int i = TagOf(sender);
    if (i >= 1) SwapEntries(static_cast<size_t>(i), static_cast<size_t>(i - 1));
}

void TViewer2D::DownMenuClick(QObject* sender) {
    const int i = TagOf(sender);
    // For the last entry i + 1 equals the number of entries, and SwapEntries refuses it.
    if (i >= 0) SwapEntries(static_cast<size_t>(i), static_cast<size_t>(i + 1));
}

// --- forced window and colour table ---

void TViewer2D::ApplyForcedSettings() {
    // Every image shown takes the forced settings at once, not only the next ones shown.
    for (ImageEntry& entry : ImageEntries) {
        DCM_STRUCT* image = entry.image;
        SetDynamicLut(image);
    }
    update();
}

// Switching on opens a window popup on the current image and then forces the chosen limits on
// every entry; switching off clears the flag and rebuilds the current image's display.
void TViewer2D::ForceDynamic(bool on) {
    if (CurrentImage == nullptr) return;
    if (!on) {
        ForcedWindow = false;
        CurrentImage->ReBuild_Display();
        update();
        return;
    }
    // The popup edits the display object, so one must exist first; if none results, the forced
    // state stays as it was.
    CurrentImage->Build_Display();
    if (!CurrentImage->Disp) return;
    TPopupDynamic popup;
    popup.SetImage(CurrentImage->Disp.get());
    popup.OnChange = [this](QObject* s) { ReactToForceDynamicLut(s); };
    popup.Execute(true);
    // Read once the popup has run, without regard to how it was closed. The display is tested
    // again because the change callback may have run in between.
    if (const IMA_DYN* window = CurrentImage->Disp ? CurrentImage->Disp->GetDyn() : nullptr) {
        ForcedWindowEnd = window->GetEnd();
        ForcedWindowBegin = window->GetBegin();
    }
    // The colour table in use is recorded along with the window, or 0 when the display has none.
    ForcedLutId = CurrentImage->Disp && CurrentImage->Disp->GetLut()
                      ? CurrentImage->Disp->GetLut()->GetCurrentLut()
                      : 0;
    ForcedWindow = true;
    ApplyForcedSettings();
}

// Counterpart of ForceDynamic for the colour table: besides the table's id it records the minimum
// and maximum set in the control.
void TViewer2D::ForceViewerLut(bool on) {
    if (CurrentImage == nullptr) return;
    if (!on) {
        ForcedLut = false;
        CurrentImage->ReBuild_Display();
        update();
        return;
    }
    CurrentImage->Build_Display();
    if (!CurrentImage->Disp) return;
    ForcedLutMin = -1;
    ForcedLutMax = -1;
    TPopupLutInfo popup;
    auto* lut = new TLut;
    lut->SetImage(CurrentImage->Disp.get());
    lut->OnChange = [this](QObject* s) { ReactToForceDynamicLut(s); };
    TLut* held = lut;
    popup.SetLut(lut);
    popup.Execute(true);
    // The control was handed to the popup, so its values are read while that local popup still
    // exists.
    ForcedLutId = held->GetIdLut();
    ForcedLutMin = held->GetMinValue();
    ForcedLutMax = held->GetMaxValue();
    // Flag and values are all stored before the entries are gone through.
    ForcedLut = true;
    ApplyForcedSettings();
}
