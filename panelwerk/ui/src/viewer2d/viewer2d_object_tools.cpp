// The 2D viewer's object tools: the object menus (creation pop-up, object pop-up and the
// "Objects" entries), the creation modes and the handlers that show, style, move, delete and
// measure the picked object.
#include <Dicom/dcm_number.h>
#include <Dicom/dcm_struct.h>
#include <Dicom/obj_object.h>
#include <Panelwerk/info_forms.h>
#include <Panelwerk/viewer2d.h>
#include <StdForms/std_dialogs.h>

#include <QAction>
#include <QMenu>
#include <memory>

namespace {

// Builds the object menus and carries out their entries on either the model object, whose style
// new objects take, or the object last selected in the current image's list. The creation, move
// and add-element entries only set MouseMode and PopupMenu, and leave the work to whatever reads
// them. Entries for the picked object find it through PickedObject and do nothing without one.
// Deleting an object or an element also needs a control value of 2 or 5. InitObjectMenus has to
// run before StartCreationMode has a model to copy, and DeleteObjectMenus drops that model again.
bool CanDelete(const OBJ_OBJECT* object) {
    return object->control == 2 || object->control == 5;
}

}  // namespace

void TViewer2D::InitObjectMenus() {
    auto separator = [this] {
        auto* item = new QAction(this);
        item->setSeparator(true);
        return item;
    };
    // The holder owns the model object and ModelObject is a plain alias of it, so the two must be
    // set and cleared together.
    modelObjectHolder = std::make_unique<OBJ_OBJECT>(CurrentImage);
    ModelObject = modelObjectHolder.get();

    auto* imageMenu = new QMenu("Image menu", this);
    // The check marks are set by hand to agree with the mode fields: scrolling starts on, the
    // dynamic LUT off.
    ScrollMode = true;
    objectScrollItem = NewItem("", "Scroll", &TViewer2D::Scroll, true);
    objectScrollItem->setChecked(true);
    DynamicMode = false;
    objectDynamicItem = NewItem("", "Dynamic LUT", &TViewer2D::Dynamik, true);
    objectInterpolationItem = NewItem("", "Interpolation", &TViewer2D::Interpol, true);
    objectInterpolationItem->setChecked(true);
    // Without a handler and disabled, this entry can only be read, not chosen.
    QAction* information = NewItem("", "Information", nullptr, false);
    information->setEnabled(false);
    // Tag 0: "LUT" and "Dynamic" act on the first image.
    imageMenu->addActions({objectScrollItem, objectDynamicItem,
                           NewItem("", "Recenter", &TViewer2D::Center, false),
                           NewItem("", "Reset", &TViewer2D::Reinit, false), separator(),
                           objectInterpolationItem, NewItem("", "LUT", &TViewer2D::Lut, false),
                           NewItem("", "Dynamic", &TViewer2D::Dyn, false), separator(), information});

    // Made even when there is no objectsMenu, because ManageDisplayObjects reads and sets its
    // check mark.
    VisibleItem = NewItem("VisibleItem", "Visible", &TViewer2D::ManageDisplayObjects, true);
    VisibleItem->setChecked(true);
    if (objectsMenu != nullptr) {
        objectsMenu->addActions(
            {NewItem("", "Create Object", &TViewer2D::StartCreationMode, false), separator(),
             NewItem("", "Default parameters", &TViewer2D::ManageObjectDefaultParameters, false),
             VisibleItem});
    }

    CreationMenu = new QMenu(this);
    CreationMenu->setObjectName("CreationMenu");
    // The image menu hangs here as a submenu through its menuAction, so its tools stay within
    // reach while PopupMenu is the creation menu.
    CreationMenu->addActions({NewItem("", "Exit creation mode", &TViewer2D::StopCreationMode, false),
                              separator(), imageMenu->menuAction()});

    ObjectMenu = new QMenu(this);
    ObjectMenu->setObjectName("ObjectMenu");
    ObjectMenu->addActions(
        {NewItem("", "Delete Object", &TViewer2D::ManageSuppressObject, false),
         NewItem("", "Move Object", &TViewer2D::ManageMoveObject, false), separator(),
         NewItem("", "Delete element", &TViewer2D::ManageSuppressElement, false),
         NewItem("", "Add element", &TViewer2D::ManageAddElement, false), separator(),
         NewItem("", "Object parameters", &TViewer2D::ManageObjectParameters, false),
         NewItem("", "Compute Object area", &TViewer2D::ManageAreaObject, false),
         NewItem("", "Compute object's pixels mean value", &TViewer2D::ManageValMoyObject, false),
         NewItem("", "Compute object's pixels standard deviation", &TViewer2D::ManageEcObject, false)});
}

void TViewer2D::DeleteObjectMenus() {
    // PopupMenu may point at one of the two menus about to be deleted, so it falls back to the
    // image menu first.
    if (PopupMenu == ObjectMenu || PopupMenu == CreationMenu) PopupMenu = ImageMenu;
    delete ObjectMenu;
    delete CreationMenu;
    ObjectMenu = CreationMenu = nullptr;
    ModelObject = nullptr;
    modelObjectHolder.reset();
}

// --- creation ---

void TViewer2D::BeginCreation(const OBJ_OBJECT* model, short mode) {
    if (CurrentImage == nullptr) return;
    // The list is made on the first creation, so an image without objects has a null list, which
    // the other handlers test for.
    if (!CurrentImage->Objects) {
        CurrentImage->Objects = std::make_unique<OBJ_OBJECTS_LIST>();
        CurrentImage->Objects->SetIma(CurrentImage);
    }
    auto* object = new OBJ_OBJECT(CurrentImage);
    if (model != nullptr) {
        // The style but not the sensitivity: the new object keeps the default tolerance.
        const float sensitivity = object->sensitivity;
        object->SetParameters(model);
        object->sensitivity = sensitivity;
    }
    // The object joins the list before the mode changes, so leaving creation mode does not take it
    // out again.
    CurrentImage->Objects->Add(object);
    CurrentObject = object;
    MouseMode = mode;
    PopupMenu = CreationMenu;
}

void TViewer2D::StartCreationMode(QObject*) {
    BeginCreation(ModelObject, 1);
}

void TViewer2D::ExternalStartCreationMode(OBJ_OBJECT* model) {
    ExternalStartCreationMode(model, 1);
}

void TViewer2D::ExternalStartCreationMode(OBJ_OBJECT* model, short mode) {
    if (!QOR_ActivateObjectMenu) return;
    // Mode 12 passes through and other values become 1, so a call with 7 starts mode 1. The
    // activation flag is tested on this external route only, not in StartCreationMode.
    BeginCreation(model, mode == 12 ? 12 : 1);
}

void TViewer2D::StopCreationMode(QObject*) {
    // Only the mode and the pop-up are reset; the object begun by BeginCreation stays in the list.
    MouseMode = 0;
    PopupMenu = ImageMenu;
}

void TViewer2D::ManageMoveObject(QObject*) {
    // While the mode is 1, 2 or 3, DisplayObject samples closed curves with step 2 instead of 0.5.
    MouseMode = 2;
    PopupMenu = nullptr;
    // Cleared so that a flag left from an earlier move does not carry over into this one.
    MovingObject = false;
}

void TViewer2D::ExternalStartMoveObjects() {
    ManageMoveObject(nullptr);
}

void TViewer2D::ManageAddElement(QObject*) {
    MouseMode = 4;
    PopupMenu = nullptr;
}

// --- handlers on the image's objects ---

OBJ_OBJECT* TViewer2D::PickedObject() const {
    if (CurrentImage == nullptr || !CurrentImage->Objects) return nullptr;
    return CurrentImage->Objects->GetLastSelectedObject();
}

void TViewer2D::ManageDisplayObjects(QObject* sender) {
    if (CurrentImage == nullptr) return;
    // A click on the entry has already flipped its check mark, so the mark is the wanted state.
    // Another sender has flipped nothing, so the opposite of the mark is taken: checked becomes
    // hidden. Without the entry, objects are shown.
    const bool on = VisibleItem == nullptr  ? true
                    : sender == VisibleItem ? VisibleItem->isChecked()
                                            : !VisibleItem->isChecked();
    if (VisibleItem != nullptr) VisibleItem->setChecked(on);
    // An image that never had an object has nothing to show or hide.
    if (OBJ_OBJECTS_LIST* objects = CurrentImage->Objects.get()) {
        // The list keeps its own position, so the walk starts with First and steps Next along with
        // the index.
        objects->First();
        for (int32_t i = 0; i < objects->GetCount(); ++i, objects->Next())
            objects->GetCurrent()->SetVisible(on);
    }
    update();
}

void TViewer2D::ManageObjectDefaultParameters(QObject*) {
    if (CurrentImage == nullptr || ModelObject == nullptr) return;
    TObj_i_ObjectParameters form(this);
    // Editing the model changes the style of objects created later from it; those already drawn
    // keep theirs, so no repaint is asked for.
    form.EditObject(ModelObject);
}

void TViewer2D::ManageObjectParameters(QObject*) {
    OBJ_OBJECT* object = PickedObject();
    if (object == nullptr) return;
    TObj_i_ObjectParameters form(this);
    form.EditObject(object);
    update();
}

void TViewer2D::ManageSuppressObject(QObject*) {
    OBJ_OBJECT* object = PickedObject();
    if (object == nullptr) return;
    if (CanDelete(object)) {
        // The object leaves the list before it is deleted, so the list never holds a dead pointer.
        // The callback comes last and receives the viewer, not the object.
        CurrentImage->Objects->Remove(object);
        DeleteUnlinkedObject(object);
        if (QOR_OnDeleteObject) QOR_OnDeleteObject(this);
    }
    update();
}

void TViewer2D::ManageSuppressElement(QObject*) {
    OBJ_OBJECT* object = PickedObject();
    if (object == nullptr) return;
    // Uses the same control test as deleting the whole object, so an object that cannot be deleted
    // cannot lose single elements either.
    if (CanDelete(object)) DeleteUnlinkedElement(object, object->GetLastSelectedElement());
    update();
}

void TViewer2D::ManageAreaObject(QObject*) {
    if (OBJ_OBJECT* object = PickedObject()) {
        // An image without Pixel Spacing measures its areas in pixels.
        const bool pixels = CurrentImage != nullptr && !CurrentImage->HasPixelSpacing();
        Std_MessageDialog(
            "Object's area equals : " + Dcm_RealToText(object->GetArea()) + (pixels ? "px²" : "mm²"),
            mtInformation, "Information");
    }
}

void TViewer2D::ManageValMoyObject(QObject*) {
    if (OBJ_OBJECT* object = PickedObject()) {
        // The mean on the scale of the standard deviation shown beside it: through the image's
        // rescale (the plain mean of the stored values when no pixel is inside).
        double mean, deviation, median, q1, q3, area, maximum, minimum;
        // The eight results start uninitialised, so the mean is read only when the returned count
        // is positive; otherwise GetValMoy supplies the value.
        const bool inside = object->GetStats(mean, deviation, median, q1, q3, area, maximum, minimum) > 0;
        Std_MessageDialog(
            "Object's pixels mean value equals : " + Dcm_RealToText(inside ? mean : object->GetValMoy()),
            mtInformation, "Information");
    }
}

void TViewer2D::ManageEcObject(QObject*) {
    if (OBJ_OBJECT* object = PickedObject()) {
        Std_MessageDialog("Object's pixels standard deviation equals : " + Dcm_RealToText(object->GetEc()),
                          mtInformation, "Information");
    }
}
