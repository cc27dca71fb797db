// The light box's context menu and the commands that act on all of its images: sorting, one window
// or one colour table for every image, copy and paste of drawn objects.
#include <Dicom/dcm_data.h>
#include <Dicom/dcm_image_list.h>
#include <Dicom/dcm_struct.h>
#include <Dicom/ima_disp.h>
#include <Dicom/obj_object.h>
#include <Panelwerk/dynamic.h>
#include <Panelwerk/lut.h>
#include <Panelwerk/negato.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <algorithm>

// Creates an action owned by the light box. The triggered signal does not carry its sender, so the
// lambda passes the item to the handler itself. Captions hold accented UTF-8 text, hence fromUtf8.
// With a null handler the action is left unconnected.
QAction* TNegato::NewItem(const char* caption, const char* name, void (TNegato::*handler)(QObject*)) {
    auto* item = new QAction(QString::fromUtf8(caption), this);
    item->setObjectName(name);
    if (handler != nullptr)
        connect(item, &QAction::triggered, this, [this, item, handler] { (this->*handler)(item); });
    return item;
}

void TNegato::InitMenus() {
    DynamiqueItem = NewItem("Dynamique", "DynamiqueChange", &TNegato::DynamiqueChange);
    LutItem = NewItem("LUT", "LutChange", &TNegato::LutChange);
    CopyItem = NewItem("Copier", "CopyManage", &TNegato::CopyManage);
    PasteItem = NewItem("Coller", "PasteManage", &TNegato::PasteManage);
    StartItem = NewItem("Start", "StartProfil", &TNegato::StartProfil);
    StopItem = NewItem("Stop", "StopProfil", &TNegato::StopProfil);
    ExportItem = NewItem("Export", "ProfileToExcel", &TNegato::ProfileToExcel);
    SortNameItem = NewItem("Tri sur le nom", "SortImageName", &TNegato::SortImageName);
    SortTimeItem =
        NewItem("Tri sur l'heure d'acquistion", "SortAcquisitionTime", &TNegato::SortAcquisitionTime);
    SortPositionItem =
        NewItem("Tri sur la position des images", "SortImagePosition", &TNegato::SortImagePosition);
    SortImageNumberItem =
        NewItem("Tri sur le numéros des images", "SortImageNumber", &TNegato::SortImageNumber);
    SortSerieNumberItem =
        NewItem("Tri sur le numéros de la série", "SortSerieNumber", &TNegato::SortSerieNumber);
    SortAcquisitionNumberItem =
        NewItem("Tri sur le numéros d'acquisition", "SortAcquisitionNumber", &TNegato::SortAcquisitionNumber);
    // The sort handlers set the check marks themselves.
    for (QAction* item : {SortNameItem, SortTimeItem, SortPositionItem, SortImageNumberItem,
                          SortSerieNumberItem, SortAcquisitionNumberItem})
        item->setCheckable(true);

    PopupMenu = new QMenu(this);
    PopupMenu->setObjectName("PopupMenu");
    PopupMenu->addAction(DynamiqueItem);
    PopupMenu->addAction(LutItem);
    PopupMenu->addAction(CopyItem);
    PopupMenu->addAction(PasteItem);
    ProfilMenu = PopupMenu->addMenu("Profil");
    ProfilMenu->setObjectName("ProfilMenu");
    ProfilMenu->addAction(StartItem);
    ProfilMenu->addAction(StopItem);
    ProfilMenu->addAction(ExportItem);
    SeparatorItem = PopupMenu->addSeparator();
    TriMenu = PopupMenu->addMenu("Tri des images");
    TriMenu->setObjectName("TriMenu");
    for (QAction* item : {SortTimeItem, SortPositionItem, SortImageNumberItem, SortSerieNumberItem,
                          SortAcquisitionNumberItem})
        TriMenu->addAction(item);
}

// --- sorting ---

void TNegato::CheckSortItem(QAction* item) {
    // Leaves exactly one item checked, or none when item is null. Clicking a checkable action
    // toggles it, so choosing the current order again would uncheck it without this. setChecked
    // does not emit triggered, so the sort handlers are not run again.
    for (QAction* other : {SortNameItem, SortTimeItem, SortPositionItem, SortImageNumberItem,
                           SortSerieNumberItem, SortAcquisitionNumberItem})
        other->setChecked(other == item);
}

void TNegato::SortWith(int (*compare)(void*, void*)) {
    // Dcm_SortImages stays in bounds whatever the comparator: the position comparator is no strict
    // weak ordering.
    Dcm_SortImages(images, compare);
}

// QOR_Tri is not changed here, so the order by name lasts until an addition sorts again by the
// stored mode.
void TNegato::SortImageName(QObject*) {
    SortWith(Dcm_SortNameImage);
    CheckSortItem(SortNameItem);
    Refresh();
}

void TNegato::SortAcquisitionTime(QObject*) {
    SortWith(Dcm_SortAcquisitionTimeImage);
    Refresh();
    // Storing the mode makes later additions keep this order through SortByMode. The focus keeps
    // its cell during the sort, so the main viewer may now show another image.
    QOR_Tri = TRI_ACQUISITION_TIME;
    CheckSortItem(SortTimeItem);
}

void TNegato::SortImagePosition(QObject*) {
    SortWith(Dcm_SortImagePosition);
    Refresh();
    QOR_Tri = TRI_POSITION;
    CheckSortItem(SortPositionItem);
}

void TNegato::SortImageNumber(QObject*) {
    SortWith(Dcm_SortImageNumber);
    Refresh();
    QOR_Tri = TRI_IMAGE_NUMBER;
    CheckSortItem(SortImageNumberItem);
}

void TNegato::SortSerieNumber(QObject*) {
    SortWith(Dcm_SortSerieNumber);
    Refresh();
    QOR_Tri = TRI_SERIE_NUMBER;
    CheckSortItem(SortSerieNumberItem);
}

void TNegato::SortAcquisitionNumber(QObject*) {
    SortWith(Dcm_SortAcquistionNumber);
    Refresh();
    QOR_Tri = TRI_ACQUISTION_NUMBER;
    CheckSortItem(SortAcquisitionNumberItem);
}

// Records the mode and its check mark without sorting what is already there; the order takes
// effect at the next addition. Negative values are ignored, which also protects the array index
// below.
void TNegato::SetPTri(TriMode mode) {
    if (mode < 0) return;
    QOR_Tri = mode;
    // Indexed by the mode, so the entries must stay in the order of the TriMode values; index 0
    // has no menu item.
    QAction* items[] = {nullptr,
                        SortPositionItem,
                        SortTimeItem,
                        SortImageNumberItem,
                        SortSerieNumberItem,
                        SortAcquisitionNumberItem};
    // Only the mode's own item stays checked (none for TRI_NONE).
    CheckSortItem(mode <= 5 ? items[mode] : nullptr);
}

// --- window and colour table for every image ---

void TNegato::DynamiqueChange(QObject* sender) {
    if (mainViewer == nullptr || mainViewer->CurrentImage == nullptr) return;
    auto* popup = new TPopupDynamic(this);
    // An absent Tag property, or a null sender, gives 0.
    popup->Tag = sender != nullptr ? sender->property("Tag").toInt() : 0;
    popup->InitDynamic(mainViewer->CurrentImage);
    // While the pop-up is in use, changes are shown on the main viewer's image only. The other
    // images follow through ChangeDynNegato once Execute returns.
    popup->OnChange = [this](QObject* s) { ChangeImage(s); };
    popup->Execute(true);
    // The window is read before the pop-up is deleted; with no window to read, no image is
    // changed.
    if (const IMA_DYN* window = popup->ImageDyn()) ChangeDynNegato(window->GetBegin(), window->GetEnd());
    delete popup;
}

void TNegato::LutChange(QObject* sender) {
    if (mainViewer == nullptr || mainViewer->CurrentImage == nullptr) return;
    auto* popup = new TPopupLutInfo(this);
    auto* lut = new TLut(this);
    lut->setProperty("Tag", sender != nullptr ? sender->property("Tag").toInt() : 0);
    // The control works directly on the display of the current image and does not own it.
    lut->SetImage(mainViewer->CurrentImage->Disp.get());
    lut->OnChange = [this](QObject* s) { ChangeImage(s); };
    // SetLut is given a second pointer variable, so lut can still be used below whatever SetLut
    // does with its argument.
    TLut* handed = lut;
    popup->SetLut(handed);  // the pop-up owns the control from here on
    popup->Execute(true);
    // The values must be read before the delete below, which takes the control along with the
    // pop-up.
    ChangeLutNegato(lut->GetIdLut(), lut->GetMinValue(), lut->GetMaxValue());
    delete popup;
}

// Serves both pop-ups: it rebuilds the display of the current image alone, which keeps the
// response quick when the light box holds many images.
void TNegato::ChangeImage(QObject*) {
    if (mainViewer == nullptr || mainViewer->CurrentImage == nullptr) return;
    mainViewer->CurrentImage->Build_Display();
    mainViewer->update();
}

// Gives all images the same window bounds. A changed window shows only after Build has recomputed
// the display from the image data, so each image is rebuilt before the final Refresh; images
// without a display or data are skipped.
void TNegato::ChangeDynNegato(int begin, int end) {
    for (DCM_STRUCT* image : images) {
        if (!image->Disp || !image->Data) continue;
        image->Disp->GetDyn()->ChangeDyn(begin, end);
        image->Disp->Build(image->Data->GetIDataAddress());
    }
    Refresh();
}

void TNegato::ChangeLutNegato(int lutType, int low, int high) {
    for (DCM_STRUCT* image : images) {
        if (!image->Disp || !image->Data) continue;
        // The bounds are narrowed to one byte, so they must lie between 0 and 255: a value of 256
        // would become 0.
        image->Disp->GetLut()->ChangeLut(static_cast<short>(lutType), static_cast<unsigned char>(low),
                                         static_cast<unsigned char>(high));
        image->Disp->Build(image->Data->GetIDataAddress());
    }
    Refresh();
}

// --- copy and paste of drawn objects ---

void TNegato::CopyManage(QObject*) {
    if (mainViewer == nullptr || mainViewer->CurrentImage == nullptr || !mainViewer->CurrentImage->Objects)
        return;
    // The mask is kept by the light box rather than by the image, so it can be pasted after the
    // focus has moved to another image.
    copiedMask = mainViewer->CurrentImage->Objects->GetBinaryImage();
}

void TNegato::PasteManage(QObject*) {
    if (!copiedMask || mainViewer == nullptr || mainViewer->CurrentImage == nullptr) return;
    DCM_STRUCT* image = mainViewer->CurrentImage;
    // An image on which nothing was drawn may have no object list yet; the new one is tied to its
    // image before objects are added.
    if (!image->Objects) {
        image->Objects = std::make_unique<OBJ_OBJECTS_LIST>();
        image->Objects->SetIma(image);
    }
    OBJ_OBJECT model;
    model.SetDefaultParameters();
    // The mask is only lent to the call, so the same copy can be pasted again on further images.
    image->Objects->GetFromBinaryImage(copiedMask.get(), &model, 2);
}

// --- small services ---

void TNegato::SetQOR_Enabled(bool on) {
    QOR_Enabled = on;
    Grid->setEnabled(on);
    PositionLabel->setEnabled(on);
    PrevButton->setEnabled(on);
    NextButton->setEnabled(on);
    if (!on) return;
    UpdateButtons();
    if (isVisible()) Refresh();
}

// Hiding does not alter the enabled state that Next and Prev read, so the arrow keys can still
// turn pages.
void TNegato::HideButtons() {
    PrevButton->setVisible(false);
    NextButton->setVisible(false);
    PositionLabel->setVisible(false);
}

QString TNegato::GetInfo() const {
    return PositionLabel->text();
}

int TNegato::GetMin() const {
    // Starting value of the search and also the result for an empty light box, so a minimum above
    // it is never returned.
    int result = 17000000;
    for (const DCM_STRUCT* image : images) result = std::min(result, image->GetMinImage());
    return result;
}

int TNegato::GetMax() const {
    // An empty light box gives the same number as GetMin. Otherwise the search starts from the
    // first image's own maximum, so the result is right even when all maxima are negative.
    if (images.empty()) return 17000000;
    int result = images.front()->GetMaxImage();
    for (const DCM_STRUCT* image : images) result = std::max(result, image->GetMaxImage());
    return result;
}
