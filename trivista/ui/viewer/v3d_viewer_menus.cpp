// The viewer's popup menus: the simple and the expert popup side by side, one sub-menu per image,
// volume and kinetic volume, kept in step with the scene, and the popup of one volume alone.
#include <Standard/std_strings.h>
#include <Trivista/multimodel.h>
#include <Trivista/v3d_viewer.h>
#include <Trivista/volumemodel.h>
#include <Volume/vol_struct.h>

#include <QActionGroup>
#include <QContextMenuEvent>
#include <QMetaObject>
#include <QPointer>
#include <utility>

#include "v3d_viewer_menu_items.h"

// ==================================================================== the items

namespace v3d_menu {

// The viewer and the QObject parent are passed apart because the parent changes whenever the item
// moves into or out of a menu, while Viewer stays the target of the clicks. The caption goes
// through SetCaption, so "-" yields a separator here too.
MenuItem::MenuItem(V3D_VIEWER* viewer, QObject* parent, const QString& caption, Handler onClick)
    : QAction(parent), Viewer(viewer), OnClick(onClick) {
    SetCaption(this, caption);
    // The check marks are put back at once, inside the signal; the handler waits for the event
    // loop. With the item as context object, the connection ends when the item is freed.
    connect(this, &QAction::triggered, this, [this] {
        RestoreChecks();
        // The handler runs from the event loop, the popup closed: it may free this item.
        QMetaObject::invokeMethod(
            Viewer,
            [item = QPointer<MenuItem>(this)] {
                // The QPointer is null if the item was freed between the click and this call, for
                // example by a menu rebuild; the click is then dropped.
                if (item) item->Click();
            },
            Qt::QueuedConnection);
    });
}

// QAction::setMenu takes no ownership, so the sub-menu has to be freed here. Each child that is a
// MenuItem runs this same destructor, which frees a whole branch recursively.
MenuItem::~MenuItem() {
    // The children go with their menu (they are its QObject children); one put there by other
    // means is freed too.
    if (QMenu* children = menu()) {
        // actions() returns the list by value, so deleting a child, which also removes it from the
        // menu, does not disturb the loop.
        for (QAction* child : children->actions())
            if (child->parent() != children) delete child;
        delete children;
    }
}

namespace {
// Only a checked item is checkable: an unchecked one shows no empty box or circle.
void ShowCheck(QAction* item, bool checked) {
    // The order matters both ways: a mark shows only on a checkable action, so checkable is set
    // first; when unchecking, the mark is cleared while the action is still checkable, so that its
    // group sees the change.
    if (checked) {
        item->setCheckable(true);
        item->setChecked(true);
    } else {
        item->setChecked(false);
        item->setCheckable(false);
    }
}
}  // namespace

// Example: clicking the checked "75%" makes Qt clear it, as the group allows no checked item, but
// its Checked stays true. The second pass then checks it again, and the handler decides later what
// really changes.
void MenuItem::RestoreChecks() {
    // Qt has just toggled this item (and, for a radio item, its group): put every check mark of
    // the siblings back as the handlers last set them, unchecked ones first so that a radio group
    // ends on its checked item.
    QMenu* parent = Container(this);
    const QList<QAction*> siblings = parent ? parent->actions() : QList<QAction*>{this};
    for (bool pass : {false, true})
        for (QAction* a : siblings) {
            auto* item = dynamic_cast<MenuItem*>(a);
            // Checkable is compared as well as checked, so an unchecked item left checkable, which
            // would show an empty box, is also put right. Items already in the right state are not
            // touched.
            if (item && item->Checked == pass && (item->isChecked() != pass || item->isCheckable() != pass))
                ShowCheck(item, pass);
        }
}

// Everything needed is copied to locals first, because the handler may free this item; nothing of
// the item is read after the handler has run. Items without a handler, such as the branches, end
// at the first line.
void MenuItem::Click() {
    if (!OnClick) return;
    V3D_VIEWER* viewer = Viewer;
    const Handler handler = OnClick;
    QAction* sender = this;
    viewer->RunGuarded([viewer, handler, sender] { (viewer->*handler)(sender); });
}

MenuItem* NewItem(V3D_VIEWER* viewer, const QString& caption, Handler onClick) {
    return new MenuItem(viewer, viewer, caption, onClick);
}

// A "-" item keeps no text, only the separator flag, and Caption turns that flag back into "-".
// Copying with SetCaption(target, Caption(source)) therefore preserves separators, and giving a
// separator another caption makes it an ordinary item again.
void SetCaption(QAction* item, const QString& caption) {
    // A "-" item is a separator line; Qt would draw its text beside the line.
    const bool separator = caption == QLatin1String("-");
    item->setSeparator(separator);
    item->setText(separator ? QString() : caption);
}

QString Caption(const QAction* item) {
    return item->isSeparator() ? QStringLiteral("-") : item->text();
}

QMenu* Children(const QAction* item) {
    return item ? item->menu() : nullptr;
}

// An existing sub-menu is returned as it is, so repeated calls keep the children. The item itself
// must not be null, unlike in Children and Count.
QMenu* EnsureChildren(QAction* item) {
    if (QMenu* m = item->menu()) return m;
    // Without a parent widget the sub-menu is a window of its own, as Qt's sub-menus are; the item
    // frees it (MenuItem's destructor).
    auto* m = new QMenu();
    // Besides attaching the menu, this makes the item the menu's menuAction(), which is what
    // ParentItem relies on to climb from a child to its parent.
    item->setMenu(m);
    // The menu is the context object of the connection, so if it is freed before the action, the
    // connection goes with it and it is not deleted twice.
    if (!dynamic_cast<MenuItem*>(item))
        QObject::connect(item, &QObject::destroyed, m, [m] { delete m; });  // any other action
    return m;
}

// Separators and hidden items count too, since they are actions of the menu. All the fixed child
// indexes used below include them. A null item or one without a sub-menu gives 0.
int Count(const QAction* item) {
    QMenu* m = Children(item);
    return m ? int(m->actions().size()) : 0;
}

// Null also comes back for a null item, an item without a sub-menu and a negative index, so the
// result can go straight to SetChecked, which ignores null.
QAction* ChildAt(const QAction* item, int index) {
    QMenu* m = Children(item);
    if (!m || index < 0) return nullptr;
    const QList<QAction*> list = m->actions();
    return index < list.size() ? list[index] : nullptr;
}

// The answer comes from the QObject parent, not from the menu's action list; Insert and Take
// change both together. An item parented to the viewer gives null because the viewer is no QMenu.
QMenu* Container(const QAction* item) {
    return item ? qobject_cast<QMenu*>(item->parent()) : nullptr;
}

QAction* ParentItem(const QAction* item) {
    QMenu* m = Container(item);
    if (!m) return nullptr;
    // A sub-menu's menuAction() is the item that carries it; a popup's is Qt's own action.
    return dynamic_cast<MenuItem*>(m->menuAction());
}

int Index(const QAction* item) {
    QMenu* m = Container(item);
    return m ? int(m->actions().indexOf(const_cast<QAction*>(item))) : -1;
}

namespace {
// One group per menu, created with the first radio item and owned by the menu, so it is freed with
// it.
QActionGroup* RadioGroup(QMenu* menu) {
    if (auto* g = menu->findChild<QActionGroup*>(QString(), Qt::FindDirectChildrenOnly)) return g;
    auto* g = new QActionGroup(menu);
    // The optional policy permits a moment, or a lasting state, with no item checked. A click on
    // the checked item does clear it, and RestoreChecks undoes that.
    g->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    return g;
}
}  // namespace

// The list is read after Take, so the index counts the places without the item. Moving B in A, B,
// C to index 2 leaves A, C first; 2 is then past the end and B goes last. A negative index also
// appends, as insertAction with a null "before" does.
void Insert(QMenu* menu, int index, QAction* item) {
    if (Container(item)) Take(item);  // an item sits in one menu at a time
    const QList<QAction*> list = menu->actions();
    QAction* before = index >= 0 && index < list.size() ? list[index] : nullptr;
    item->setParent(menu);
    menu->insertAction(before, item);
    // A radio item built outside a menu joins its group here, because SetRadio found no menu to
    // take the group from.
    if (IsRadio(item)) RadioGroup(menu)->addAction(item);
}

void Append(QMenu* menu, QAction* item) {
    Insert(menu, -1, item);
}
void Append(QAction* parent, QAction* item) {
    Insert(EnsureChildren(parent), -1, item);
}

// Does nothing for an item in no menu. The group is left first, as it belongs to the old menu. An
// action that is no MenuItem ends up without a parent, so the caller then owns it.
void Take(QAction* item) {
    QMenu* m = Container(item);
    if (!m) return;
    if (QActionGroup* g = item->actionGroup()) g->removeAction(item);
    m->removeAction(item);
    auto* mi = dynamic_cast<MenuItem*>(item);
    item->setParent(mi ? static_cast<QObject*>(mi->Viewer) : nullptr);
}

// For a MenuItem the answer is the mark the handlers set, not Qt's state, which may have just been
// toggled by a click.
bool IsChecked(const QAction* item) {
    auto* mi = dynamic_cast<const MenuItem*>(item);
    return mi ? mi->Checked : item && item->isChecked();
}

// Qt's group unchecks the former item on screen, but its Checked flag would stay true and
// RestoreChecks would bring the mark back, so the siblings are cleared explicitly. The inner calls
// pass false and go no deeper.
void SetChecked(QAction* item, bool checked) {
    if (!item) return;
    if (auto* mi = dynamic_cast<MenuItem*>(item)) mi->Checked = checked;
    ShowCheck(item, checked);
    if (checked && IsRadio(item))
        if (QMenu* m = Container(item))
            for (QAction* sibling : m->actions())
                if (sibling != item && IsRadio(sibling) && IsChecked(sibling)) SetChecked(sibling, false);
}

bool IsRadio(const QAction* item) {
    auto* mi = dynamic_cast<const MenuItem*>(item);
    return mi && mi->Radio;
}

// Group membership changes only while the item sits in a menu; otherwise the flag is just stored
// and Insert acts on it later. Actions that are no MenuItem are ignored.
void SetRadio(QAction* item, bool radio) {
    auto* mi = dynamic_cast<MenuItem*>(item);
    if (!mi || mi->Radio == radio) return;
    mi->Radio = radio;
    if (QMenu* m = Container(item)) {
        if (radio)
            RadioGroup(m)->addAction(item);
        else if (QActionGroup* g = item->actionGroup())
            g->removeAction(item);
    }
}

// An unset QVariant converts to 0, which is where the default tag comes from.
int Tag(const QAction* item) {
    return item ? item->data().toInt() : 0;
}
void SetTag(QAction* item, int tag) {
    item->setData(tag);
}

Handler OnClickOf(const QAction* item) {
    auto* mi = dynamic_cast<const MenuItem*>(item);
    return mi ? mi->OnClick : nullptr;
}

void SetOnClick(QAction* item, Handler onClick) {
    if (auto* mi = dynamic_cast<MenuItem*>(item)) mi->OnClick = onClick;
}

}  // namespace v3d_menu

// ==================================================================== the viewer's menus

using namespace v3d_menu;

namespace {

// The position is the child index in the "Opacity" menu: 3 is "75%", the default, and 4 is "100%",
// which volumes and frames select. BuildOpacityMenu's loop bound of 5 must match the length.
const char* const OpacityCaptions[] = {"0%", "25%", "50%", "75%", "100%"};
const char* const MaterialCaptions[] = {"Classic", "Bone", "Chrome", "Plastic", "Glass"};
const char* const SpeedCaptions[] = {"x4", "x2", "/2", "/4"};

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// The new item has no siblings yet, so checking it clears no other. The caller must pass true for
// at most one item of a group.
MenuItem* NewRadio(V3D_VIEWER* v, const char* caption, Handler onClick, bool checked) {
    MenuItem* item = NewItem(v, caption, onClick);
    SetRadio(item, true);
    SetChecked(item, checked);
    return item;
}

MenuItem* NewCheckItem(V3D_VIEWER* v, const char* caption, Handler onClick, bool checked) {
    MenuItem* item = NewItem(v, caption, onClick);
    SetChecked(item, checked);
    return item;
}

// A volume's caption: the file-name part of its name, else its comment, else "Volume " + number.
QString VolumeCaption(const VOL_STRUCT* volume, int number) {
    if (volume) {
        const std::string name = volume->GetName();
        std::string file;
        if (Std_GetPathAndName(name, nullptr, &file)) return Q(file);
        const std::string comment = volume->GetComment();
        if (!comment.empty()) return Q(comment);
    }
    return QStringLiteral("Volume %1").arg(number);
}

// A null model or one of another kind gives null, and VolumeCaption then falls back to the number.
VOL_STRUCT* VolumeOf(V3D_MODEL* model) {
    auto* volume = dynamic_cast<V3D_VOLUME_MODEL*>(model);
    return volume ? volume->m_Volume : nullptr;
}

QAction* BuildTextureMenu(V3D_VIEWER* v) {
    MenuItem* texture = NewItem(v, "Texture");
    Append(texture, NewItem(v, "Add", &V3D_VIEWER::AddTexture));
    Append(texture, NewItem(v, "Delete", &V3D_VIEWER::SuppressTexture));
    return texture;
}

// One image's entry of a "Clipping" list, captioned like that image's item.
QAction* BuildClippingEntry(V3D_VIEWER* v, const QString& caption) {
    MenuItem* entry = NewItem(v, caption);
    Append(entry, NewItem(v, "Add", &V3D_VIEWER::AddClipping));
    Append(entry, NewItem(v, "Delete", &V3D_VIEWER::RemoveClipping));
    Append(entry, NewItem(v, "Side", &V3D_VIEWER::SideOfClipping));
    return entry;
}

// The sub-menu is created even when there are no images yet, so "Clipping" opens as an empty list.
// Entries follow the order of the images present now; BuildImageMenu appends those that come
// later.
QAction* BuildClippingMenu(V3D_VIEWER* v, const QAction* images) {
    MenuItem* clipping = NewItem(v, "Clipping");
    EnsureChildren(clipping);
    if (QMenu* m = Children(images))
        for (QAction* image : m->actions()) Append(clipping, BuildClippingEntry(v, image->text()));
    return clipping;
}

// The four children only the expert popup gives a volume item, at indexes 5 to 8.
void AddExpertVolumeChildren(V3D_VIEWER* v, QAction* volume, const QAction* images) {
    // The five common children must already sit at 0 to 4. With fewer, Insert would append at
    // lower places, and both BuildImageMenu, which looks for "Clipping" at 6, and UpdateMenu,
    // which strips the last four, would hit the wrong items.
    QMenu* m = EnsureChildren(volume);
    Insert(m, 5, BuildTextureMenu(v));
    Insert(m, 6, BuildClippingMenu(v, images));
    Insert(m, 7, NewItem(v, "-"));
    Insert(m, 8, NewItem(v, "Delete", &V3D_VIEWER::SuppressVolume));
}

// Expects the four common children at 0 to 3. UpdateMenu removes these two again by cutting the
// last two children.
void AddExpertImageChildren(V3D_VIEWER* v, QAction* image) {
    QMenu* m = EnsureChildren(image);
    Insert(m, 4, NewItem(v, "-"));
    Insert(m, 5, NewItem(v, "Delete", &V3D_VIEWER::SuppressImage));
}

// The five children an image item has in both popups, but "Delete"'s separator: "Lut", "Dynamic",
// "Opacity" (75% checked) and "Informations".
void AddImageChildren(V3D_VIEWER* v, QAction* image) {
    Append(image, NewItem(v, "Lut", &V3D_VIEWER::Lut));
    Append(image, NewItem(v, "Dynamic", &V3D_VIEWER::Dynamic));
    Append(image, v->BuildOpacityMenu());
    Append(image, NewItem(v, "Informations", &V3D_VIEWER::Infos));
}

// The children a volume item has in both popups: "Color", "Rendering", "Material", "Opacity"
// (100% checked) and "Informations".
void AddVolumeChildren(V3D_VIEWER* v, QAction* volume) {
    QAction* opacity = v->BuildOpacityMenu();
    // Moves the mark from the default "75%" at index 3 to "100%" at index 4.
    SetChecked(ChildAt(opacity, 4), true);
    QMenu* m = EnsureChildren(volume);
    Insert(m, 0, v->BuildColorMenu());
    Insert(m, 1, v->BuildRenderingMenu());
    Insert(m, 2, v->BuildMaterialMenu());
    Insert(m, 3, opacity);
    Insert(m, 4, NewItem(v, "Informations", &V3D_VIEWER::VolumeInfo));
}

// The caption stays empty because CopyMenu fills it in from the other popup's branch. The sub-menu
// is made at once, so the branch has one even if there is nothing to copy.
MenuItem* NewBranch(V3D_VIEWER* v, const char* name) {
    MenuItem* branch = NewItem(v, QString());
    branch->setObjectName(name);
    EnsureChildren(branch);
    return branch;
}

// Takes the items out of their popup and frees them with everything under them.
void FreeItems(V3D_VIEWER* v, std::initializer_list<QAction**> items) {
    // The list holds addresses of the viewer's fields, so each field is cleared along with its
    // item and no later null check meets a dangling pointer.
    for (QAction** item : items) {
        if (!*item) continue;
        Take(*item);
        v->DeleteMenu(*item, -1);
        *item = nullptr;
    }
}

// The check marks of the children of one item copied onto the same children of another.
void CopyChecks(const QAction* from, QAction* to) {
    // Children are matched by position, not by caption, so both parents must list them in the same
    // order, as BuildModeMenu ensures for "Light" and "Axis". Extra children on either side are
    // left alone.
    const int n = std::min(Count(from), Count(to));
    for (int i = 0; i < n; ++i) SetChecked(ChildAt(to, i), IsChecked(ChildAt(from, i)));
}

}  // namespace

// Both popups go through the same BuildModeMenu call and so start with the same layout, which the
// later copying between them relies on. The three captions must be set before that, as
// InitModelsMenu reads them.
void V3D_VIEWER::InitMainMenu() {
    SimplePopup = new QMenu(this);
    SimplePopup->setObjectName("SimplePopup");
    ExpertPopup = new QMenu(this);
    ExpertPopup->setObjectName("ExpertPopup");
    OneVolumePopup = nullptr;
    VolumesCaption = "Volumes";
    FramesCaption = "Frames";
    ImagesCaption = "Images";

    // Items start with an empty caption and no menu; BuildModeMenu gives them their captions and
    // places. The fields have to be filled first because they are dereferenced in that call.
    auto make = [this](QAction*& field, const char* name) {
        field = NewItem(this, QString());
        field->setObjectName(name);
    };
    make(SimpleLightItem, "SimpleLightItem");
    make(SimpleBackColorItem, "SimpleBackColorItem");
    make(SimpleAxisItem, "SimpleAxisItem");
    make(SimpleSeparatorItem, "SimpleSeparatorItem");
    make(SimpleResetItem, "SimpleResetItem");
    make(SimpleVolumesItem, "SimpleVolumesItem");
    make(SimpleFramesItem, "SimpleFramesItem");
    make(SimpleImagesItem, "SimpleImagesItem");
    BuildModeMenu(*SimplePopup, *SimpleLightItem, *SimpleBackColorItem, *SimpleAxisItem, *SimpleSeparatorItem,
                  *SimpleResetItem, *SimpleVolumesItem, *SimpleFramesItem, *SimpleImagesItem);

    make(ExpertLightItem, "ExpertLightItem");
    make(ExpertBackColorItem, "ExpertBackColorItem");
    make(ExpertAxisItem, "ExpertAxisItem");
    make(ExpertSpareItem, "ExpertSpareItem");
    ExpertSpareItem->setVisible(false);
    make(ExpertSeparatorItem, "ExpertSeparatorItem");
    make(ExpertResetItem, "ExpertResetItem");
    make(ExpertVolumesItem, "ExpertVolumesItem");
    make(ExpertFramesItem, "ExpertFramesItem");
    make(ExpertImagesItem, "ExpertImagesItem");
    BuildModeMenu(*ExpertPopup, *ExpertLightItem, *ExpertBackColorItem, *ExpertAxisItem, *ExpertSeparatorItem,
                  *ExpertResetItem, *ExpertVolumesItem, *ExpertFramesItem, *ExpertImagesItem);
}

// The resulting order is light 0, back color 1, axis 2, the three model branches 3 to 5, separator
// 6 and reset 7. The inserts run upward because an index past the end simply appends.
void V3D_VIEWER::BuildModeMenu(QMenu& popup, QAction& light, QAction& backColor, QAction& axis,
                               QAction& separator, QAction& reset, QAction& volumes, QAction& frames,
                               QAction& images) {
    SetCaption(&light, "Light");
    Append(&light, NewRadio(this, "Ambiant Light", &V3D_VIEWER::SetLightMenu, true));
    SetCaption(&backColor, "Back Color");
    SetOnClick(&backColor, &V3D_VIEWER::SetBackgroundColorMenu);
    SetCaption(&axis, "Axis");
    // The two axis marks start from the viewer's current Axis and OrientationAxis; the three plane
    // items below are plain commands without a mark.
    Append(&axis, NewCheckItem(this, "Scene Axis", &V3D_VIEWER::SetSceneAxisMenu, Axis));
    Append(&axis,
           NewCheckItem(this, "Orientation Axis", &V3D_VIEWER::SetOrientationAxisMenu, OrientationAxis));
    Append(&axis, NewItem(this, "ZX Axis", &V3D_VIEWER::SetAxisZX));
    Append(&axis, NewItem(this, "ZY Axis", &V3D_VIEWER::SetAxisZY));
    Append(&axis, NewItem(this, "XY Axis", &V3D_VIEWER::SetAxisXY));
    SetCaption(&separator, "-");
    SetCaption(&reset, "Reset");
    SetOnClick(&reset, &V3D_VIEWER::Reinit);

    Insert(&popup, 0, &light);
    Insert(&popup, 1, &backColor);
    Insert(&popup, 2, &axis);
    InitModelsMenu(popup, volumes, frames, images);
    Insert(&popup, 6, &separator);
    Insert(&popup, 7, &reset);
}

void V3D_VIEWER::InitModelsMenu(QMenu& popup, QAction& volumes, QAction& frames, QAction& images) {
    // Starts behind light, back color and axis, so these three must already be in the popup.
    int index = 3;
    for (auto [branch, caption] : {std::pair<QAction*, const std::string*>{&volumes, &VolumesCaption},
                                   {&frames, &FramesCaption},
                                   {&images, &ImagesCaption}}) {
        SetCaption(branch, Q(*caption));
        EnsureChildren(branch);
        // A branch stays grey until its first model arrives; the Build...Menu methods enable it.
        branch->setEnabled(false);
        Insert(&popup, index++, branch);
    }
}

// Like the other sub-menu builders, this returns an item that is in no menu yet; the caller
// inserts it. "75%" is checked, and callers wanting another default check that child afterwards.
QAction* V3D_VIEWER::BuildOpacityMenu() {
    MenuItem* opacity = NewItem(this, "Opacity");
    for (int i = 0; i < 5; ++i)
        Append(opacity, NewRadio(this, OpacityCaptions[i], &V3D_VIEWER::SetOpacityMenu, i == 3));
    return opacity;
}

QAction* V3D_VIEWER::BuildRenderingMenu() {
    MenuItem* rendering = NewItem(this, "Rendering");
    Append(rendering, NewRadio(this, "Wire Rendering", &V3D_VIEWER::SetRenderingMenu, false));
    Append(rendering, NewRadio(this, "Full Rendering", &V3D_VIEWER::SetRenderingMenu, true));
    return rendering;
}

QAction* V3D_VIEWER::BuildMaterialMenu() {
    MenuItem* material = NewItem(this, "Material");
    for (int i = 0; i < 5; ++i)
        Append(material, NewRadio(this, MaterialCaptions[i], &V3D_VIEWER::SetMaterialMenu, i == 0));
    return material;
}

QAction* V3D_VIEWER::BuildColorMenu() {
    return NewItem(this, "Color", &V3D_VIEWER::SetColorMenu);
}

// The model must already be the last one in Models, since its caption is read from there. Nothing
// is built while the branches are null, as after DeleteMenus.
void V3D_VIEWER::BuildVolumeMenu() {
    if (!SimpleVolumesItem || !ExpertVolumesItem) return;
    V3D_MODEL_RESOURCE last = Models.GetLast();
    // The count is read before appending, and the caption is shared by both popups: a third volume
    // without name or comment becomes "Volume 2" in each.
    const QString caption = VolumeCaption(VolumeOf(last), Count(SimpleVolumesItem));

    MenuItem* simple = NewItem(this, caption);
    SetTag(simple, -1);
    AddVolumeChildren(this, simple);
    Append(SimpleVolumesItem, simple);
    SimpleVolumesItem->setEnabled(true);

    MenuItem* expert = NewItem(this, caption);
    SetTag(expert, -1);
    AddVolumeChildren(this, expert);
    // Must follow AddVolumeChildren, whose five items occupy indexes 0 to 4. The clipping list is
    // filled from the images already in the expert popup.
    AddExpertVolumeChildren(this, expert, ExpertImagesItem);
    Append(ExpertVolumesItem, expert);
    ExpertVolumesItem->setEnabled(true);
}

// The expert volumes are needed as well, because a new image also adds an entry to the "Clipping"
// list of the volumes there.
void V3D_VIEWER::BuildImageMenu() {
    if (!SimpleImagesItem || !ExpertImagesItem || !ExpertVolumesItem) return;
    MenuItem* simple = NewItem(this, QStringLiteral("Image %1").arg(Count(SimpleImagesItem)));
    SetTag(simple, -1);
    AddImageChildren(this, simple);
    Append(SimpleImagesItem, simple);
    SimpleImagesItem->setEnabled(true);

    MenuItem* expert = NewItem(this, QStringLiteral("Image %1").arg(Count(ExpertImagesItem)));
    SetTag(expert, -1);
    AddImageChildren(this, expert);
    AddExpertImageChildren(this, expert);
    Append(ExpertImagesItem, expert);
    ExpertImagesItem->setEnabled(true);

    // Index 6 is "Clipping" as AddExpertVolumeChildren places it. Appending keeps the entries in
    // the order of the images, so entry 2 belongs to the image at index 2.
    if (QMenu* volumes = Children(ExpertVolumesItem))
        for (QAction* volume : volumes->actions())
            if (QAction* clipping = ChildAt(volume, 6))
                Append(clipping, BuildClippingEntry(this, expert->text()));
}

// A negative index starts a new kinetic volume with its first frame; any other adds a frame to the
// one at that index. Only the simple popup is built here, and UpdateExpertMenu then copies the
// result, replacing the expert model items.
void V3D_VIEWER::BuildFrameMenu(int kineticIndex) {
    if (!SimpleFramesItem || !ExpertFramesItem) return;
    if (kineticIndex < 0) {
        QAction* opacity = BuildOpacityMenu();
        SetChecked(ChildAt(opacity, 4), true);
        MenuItem* speed = NewItem(this, "Speed");
        for (const char* caption : SpeedCaptions)
            Append(speed, NewItem(this, caption, &V3D_VIEWER::FramesRateMenu));

        MenuItem* kinetic = NewItem(this, QStringLiteral("Frame %1").arg(Count(SimpleFramesItem)));
        SetTag(kinetic, -1);
        QMenu* m = EnsureChildren(kinetic);
        Insert(m, 0, BuildMaterialMenu());
        Insert(m, 1, opacity);
        Insert(m, 2, BuildColorMenu());
        Insert(m, 3, speed);
        Insert(m, 4, NewItem(this, "-"));
        // Taken before the first frame is added, so it is 5: material, opacity, color, speed and
        // separator. With two frames present the count is 7, and 7 - 5 gives the next frame the
        // number 2.
        FrameFixedItemCount = Count(kinetic);
        QAction* frame = BuildVolumeForFrameMenu(0, -1);
        SetTag(frame, -1);
        Append(kinetic, frame);
        Append(SimpleFramesItem, kinetic);
        SimpleFramesItem->setEnabled(true);
        ExpertFramesItem->setEnabled(true);
    } else {
        QAction* kinetic = ChildAt(SimpleFramesItem, kineticIndex);
        if (!kinetic) return;
        QAction* frame = BuildVolumeForFrameMenu(Count(kinetic) - FrameFixedItemCount, kineticIndex);
        SetTag(frame, -1);
        Append(kinetic, frame);
    }
    UpdateExpertMenu();
}

// The frame captioned is the last one in the kinetic model, so the volume must be added to the
// model before this runs. The index counts kinetic volumes and is translated to a position in
// Models; if none is found, the caption uses frameIndex.
QAction* V3D_VIEWER::BuildVolumeForFrameMenu(int frameIndex, int kineticIndex) {
    // The kinetic volume that has just received the volume: the newest model for -1.
    V3D_MODEL_RESOURCE model;
    if (kineticIndex < 0) {
        model = Models.GetLast();
    } else {
        const int position = RetrieveKineticVolumeIndex(kineticIndex);
        if (position >= 0) model = Models.GetAt(position);
    }
    VOL_STRUCT* volume = nullptr;
    if (auto* kinetic = dynamic_cast<V3D_KINETIC_VOLUME_MODEL*>(static_cast<V3D_MODEL*>(model)))
        volume = VolumeOf(kinetic->GetFrameModel(kinetic->m_Frames.GetCount() - 1));

    MenuItem* item = NewItem(this, VolumeCaption(volume, frameIndex));
    Append(item, BuildColorMenu());
    return item;
}

// Light, back color and axis stay in place and only the marks of light and axis are copied. The
// model branches, separator and reset are freed and made anew, so no pointer to an expert model
// item may be kept across this call.
void V3D_VIEWER::UpdateExpertMenu() {
    if (!ExpertPopup || !SimpleLightItem || !ExpertLightItem) return;
    CopyChecks(SimpleLightItem, ExpertLightItem);
    CopyChecks(SimpleAxisItem, ExpertAxisItem);
    FreeItems(this, {&ExpertVolumesItem, &ExpertFramesItem, &ExpertImagesItem, &ExpertSeparatorItem,
                     &ExpertResetItem});

    ExpertVolumesItem = NewBranch(this, "ExpertVolumesItem");
    ExpertFramesItem = NewBranch(this, "ExpertFramesItem");
    ExpertImagesItem = NewBranch(this, "ExpertImagesItem");

    // Images come before volumes, because each volume's "Clipping" list is built from the finished
    // ExpertImagesItem.
    CopyMenu(SimpleImagesItem, ExpertImagesItem);
    if (QMenu* images = Children(ExpertImagesItem))
        for (QAction* image : images->actions()) AddExpertImageChildren(this, image);
    CopyMenu(SimpleVolumesItem, ExpertVolumesItem);
    if (QMenu* volumes = Children(ExpertVolumesItem))
        for (QAction* volume : volumes->actions()) AddExpertVolumeChildren(this, volume, ExpertImagesItem);
    CopyMenu(SimpleFramesItem, ExpertFramesItem);

    ExpertSeparatorItem = NewItem(this, "-");
    ExpertSeparatorItem->setObjectName("ExpertSeparatorItem");
    ExpertResetItem = NewItem(this, "Reset", &V3D_VIEWER::Reinit);
    ExpertResetItem->setObjectName("ExpertResetItem");
    // The three remaining items hold places 0 to 2, so appending in this order restores places 3
    // to 7.
    for (QAction* item :
         {ExpertVolumesItem, ExpertFramesItem, ExpertImagesItem, ExpertSeparatorItem, ExpertResetItem})
        Append(ExpertPopup, item);
}

// The reverse of UpdateExpertMenu: the simple popup is rebuilt from the expert one, and the
// children that only the expert popup has are cut off after copying.
void V3D_VIEWER::UpdateMenu() {
    if (!SimplePopup || !SimpleLightItem || !ExpertLightItem) return;
    CopyChecks(ExpertLightItem, SimpleLightItem);
    CopyChecks(ExpertAxisItem, SimpleAxisItem);
    FreeItems(this, {&SimpleVolumesItem, &SimpleFramesItem, &SimpleImagesItem, &SimpleSeparatorItem,
                     &SimpleResetItem});

    SimpleVolumesItem = NewBranch(this, "SimpleVolumesItem");
    SimpleFramesItem = NewBranch(this, "SimpleFramesItem");
    SimpleImagesItem = NewBranch(this, "SimpleImagesItem");

    CopyMenu(ExpertImagesItem, SimpleImagesItem);
    // An expert image has six children; removing the last one twice drops "Delete" and its
    // separator and leaves 0 to 3.
    if (QMenu* images = Children(SimpleImagesItem))
        for (QAction* image : images->actions())
            for (int k = 0; k < 2; ++k) DeleteMenu(image, Count(image) - 1);
    CopyMenu(ExpertVolumesItem, SimpleVolumesItem);
    // Of nine children the last four go, at 8, 7, 6 and 5, leaving the five common ones. The index
    // is recomputed each time because a deleted action leaves its menu.
    if (QMenu* volumes = Children(SimpleVolumesItem))
        for (QAction* volume : volumes->actions())
            for (int k = 0; k < 4; ++k) DeleteMenu(volume, Count(volume) - 1);
    CopyMenu(ExpertFramesItem, SimpleFramesItem);

    SimpleSeparatorItem = NewItem(this, "-");
    SimpleSeparatorItem->setObjectName("SimpleSeparatorItem");
    SimpleResetItem = NewItem(this, "Reset", &V3D_VIEWER::Reinit);
    SimpleResetItem->setObjectName("SimpleResetItem");
    for (QAction* item :
         {SimpleVolumesItem, SimpleFramesItem, SimpleImagesItem, SimpleSeparatorItem, SimpleResetItem})
        Append(SimplePopup, item);
}

// Copies the whole branch recursively, but not object names, which callers set themselves.
// Children are added to those the target already has, so the target should start without any.
void V3D_VIEWER::CopyMenu(QAction* source, QAction* target) {
    if (!source || !target) return;
    SetCaption(target, Caption(source));
    // The radio flag comes before the check mark, so that SetChecked already treats the target as
    // a radio item.
    SetRadio(target, IsRadio(source));
    SetChecked(target, IsChecked(source));
    SetOnClick(target, OnClickOf(source));
    target->setEnabled(source->isEnabled());
    target->setData(source->data());
    QMenu* children = Children(source);
    if (!children) return;
    EnsureChildren(target);
    for (QAction* child : children->actions()) {
        MenuItem* copy = NewItem(this, QString());
        // The copy is completed before it enters the menu; Insert then puts it into the radio
        // group with its mark already set.
        CopyMenu(child, copy);
        Append(target, copy);
    }
}

// Here -1 means the item itself, so Count(item) - 1 on an item without children would free the
// item. The caller must clear its own pointer afterwards.
void V3D_VIEWER::DeleteMenu(QAction* item, int index) {
    if (!item) return;
    if (index == -1) {
        // The item leaves its parent and takes everything under it along.
        delete item;
    } else if (QAction* child = ChildAt(item, index)) {
        delete child;
    }
}

// The popups themselves remain as children of the viewer. The cleared fields make the build and
// update methods return early until InitMainMenu runs again.
void V3D_VIEWER::DeleteMenus() {
    for (QAction** item :
         {&SimpleBackColorItem, &SimpleSeparatorItem, &SimpleResetItem, &ExpertBackColorItem,
          &ExpertSeparatorItem, &ExpertResetItem, &SimpleLightItem, &SimpleAxisItem, &SimpleVolumesItem,
          &SimpleFramesItem, &SimpleImagesItem, &ExpertLightItem, &ExpertAxisItem, &ExpertSpareItem,
          &ExpertVolumesItem, &ExpertFramesItem, &ExpertImagesItem}) {
        DeleteMenu(*item, -1);
        *item = nullptr;
    }
}

void V3D_VIEWER::BuildOneVolumeMenu(int volumeIndex) {
    QAction* branch = PopupExpertMode ? ExpertVolumesItem : SimpleVolumesItem;
    QAction* source = ChildAt(branch, volumeIndex);
    // No such volume: no popup (there is nothing to show it for).
    if (!source) return;
    // The previous popup is kept until this point instead of being freed after exec, so a click
    // still queued when exec returns finds its item alive.
    delete OneVolumePopup;
    OneVolumePopup = new QMenu(this);
    OneVolumePopup->setObjectName("OneVolumePopup");
    MenuItem* copy = NewItem(this, QString());
    CopyMenu(source, copy);
    // Replaces the copied -1, so that a handler can tell from the tag which volume the popup
    // stands for.
    SetTag(copy, volumeIndex);
    Append(OneVolumePopup, copy);

    // The pointer is kept in the viewer's pixels counted from the bottom edge: back to the widget's
    // own top-down pixels, then to the screen.
    const QPoint at = mapToGlobal(QPoint(int(MouseX), height() - int(MouseYFromBottom)));
    PopupMenu = OneVolumePopup;
    // exec runs its own event loop, in which the viewer may be destroyed; after that no member may
    // be touched.
    QPointer<V3D_VIEWER> alive(this);
    OneVolumePopup->exec(at);
    if (!alive) return;
    // PopupMenu pointed to the one-volume popup while it was open and has to return to the popup
    // of the current mode, or the next right click would show the old copy.
    if (PopupExpertMode) {
        UpdateExpertMenu();
        PopupMenu = ExpertPopup;
    } else {
        UpdateMenu();
        PopupMenu = SimplePopup;
    }
}

void V3D_VIEWER::contextMenuEvent(QContextMenuEvent* event) {
    // No popup menu while both buttons zoom.
    if (!PopupMenu) {
        // An ignored event travels on to the parent widget.
        event->ignore();
        return;
    }
    // The popup takes the right button's release: the viewer will not see it.
    if (event->reason() == QContextMenuEvent::Mouse) RightButtonDown = false;
    // Unlike exec, popup returns at once, so the event is accepted while the menu is still open.
    PopupMenu->popup(event->globalPos());
    event->accept();
}
