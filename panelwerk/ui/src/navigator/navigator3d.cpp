// The three-plane navigator: construction, properties, the installation and release of the image
// lists, and the five layouts.
#include <Dicom/dcm_struct.h>
#include <Dicom/obj_object.h>
#include <Panelwerk/navigator3d.h>
#include <StdForms/std_dialogs.h>
#include <Volume/vol_struct.h>

#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QScrollBar>
#include <algorithm>

namespace {

constexpr const char* kPlaneMessage = "Echec de détermination du plan des images!";

// Modality codes of the display rules.
constexpr int kModalityNM = 3;
constexpr int kModalityPT = 7;
constexpr short kLutPET = 5;
constexpr short kLutMN = 13;
constexpr short kLutGold = 15;

// The planes missing from a series acquired in `plane`, in the order they are resliced.
std::array<int, 2> MissingPlanes(int plane) {
    switch (plane) {
        case 1: return {2, 3};
        case 2: return {1, 3};
        default: return {1, 2};
    }
}

}  // namespace

// Frees the images and the list itself; null entries do no harm. A view that still shows one of
// the images must be taken off it first, which is the work of LeaveList.
void TNavigator3D::DeleteImages(TImageList* list) {
    if (list == nullptr) return;
    for (DCM_STRUCT* image : *list) delete image;
    delete list;
}

// --- layouts: top, left, height, width of each control; S is the view size ---

struct TNavigator3D::Layout {
    // The order differs from setGeometry's left, top, width, height, so ApplyLayout names the
    // fields one by one instead of passing them through.
    struct Box {
        int top, left, height, width;
    };
    int height, width;
    Box panel[3];  // by plane: axial, sagittal, coronal
    // The views are square; the rest of the panel's width is left to the slice bar.
    int viewSide[3];
    Box bar[3];  // preset bounds before the bar fills its panel's strip
    Box title[3];
    const char* titleText[3];
    QColor titleColour;
    Box caption[3];  // X, Y, Z
    Box box[3];
    bool bars;
};

// From left to right: sagittal, coronal, axial, although the tables are indexed axial, sagittal,
// coronal. With S = 252 the navigator is 822 by 302 and the panels, each 270 wide, start at 5, 276
// and 547, which leaves 5 at the right edge.
void TNavigator3D::InitNavigator3D3COL() {
    const int S = viewerSize;
    const QColor teal(0, 128, 128);
    const Layout l{S + 50,
                   3 * S + 66,
                   {{24, 2 * S + 43, S, S + 18}, {24, 5, S, S + 18}, {24, S + 24, S, S + 18}},
                   {S, S, S},
                   {{1, 255, S - 2, 14}, {1, 255, S - 2, 14}, {1, 255, S - 2, 14}},
                   {{10, 2 * S + 47, 15, 60}, {10, 6, 15, 60}, {10, S + 27, 15, 60}},
                   {"Axial", "Sagittal", "Coronal"},
                   teal,
                   {{S + 30, 5, 13, 9}, {S + 30, 80, 13, 9}, {S + 30, 155, 13, 9}},
                   {{S + 27, 20, 16, 44}, {S + 27, 95, 16, 44}, {S + 27, 170, 16, 44}},
                   true};
    ApplyLayout(l);
}

// Sagittal and coronal on top, axial below the coronal; the free lower left quarter holds the
// coordinates. With S = 252 the navigator is 562 by 562 and the axial panel starts at left 284,
// top 299.
void TNavigator3D::InitNavigator3D2COL() {
    const int S = viewerSize;
    const QColor teal(0, 128, 128);
    const Layout l{2 * S + 58,
                   2 * S + 58,
                   {{S + 47, S + 32, S, S + 18}, {24, 5, S, S + 18}, {24, S + 32, S, S + 18}},
                   {S, S, S},
                   {{1, 255, S - 2, 14}, {1, 255, S - 2, 14}, {1, 255, S - 2, 14}},
                   {{S + 33, S + 32, 15, 60}, {10, 5, 15, 60}, {10, S + 32, 15, 60}},
                   {"Axial", "Sagittal", "Coronal"},
                   teal,
                   {{S + 54, 5, 13, 9}, {S + 74, 5, 13, 9}, {S + 94, 5, 13, 9}},
                   {{S + 54, 20, 16, 44}, {S + 74, 20, 16, 44}, {S + 94, 20, 16, 44}},
                   true};
    ApplyLayout(l);
}

// The axial view has twice the side of the others and fills the left; sagittal and coronal are
// stacked on its right. With S = 252 the axial side is 504 and the navigator is 812 wide, 562
// high.
void TNavigator3D::InitNavigator3D2COL_Ex() {
    const int S = viewerSize;
    const QColor teal(0, 128, 128);
    const Layout l{
        2 * S + 58,
        3 * S + 56,
        {{24, 5, 2 * S, 2 * S + 18}, {24, 2 * S + 32, S + 2, S + 18}, {S + 47, 2 * S + 32, S, S + 18}},
        {2 * S, S, S},
        {{2, 2 * S + 2, 2 * S - 2, 14}, {2, S + 2, S - 2, 14}, {2, S + 2, S - 2, 14}},
        {{10, 5, 15, 60}, {10, 2 * S + 32, 15, 60}, {S + 33, 2 * S + 32, 15, 60}},
        {"Axial", "Sagittal", "Coronal"},
        teal,
        {{2 * S + 34, 5, 13, 9}, {2 * S + 34, 80, 13, 9}, {2 * S + 34, 155, 13, 9}},
        {{2 * S + 34, 21, 16, 44}, {2 * S + 34, 96, 16, 44}, {2 * S + 34, 171, 16, 44}},
        true};
    ApplyLayout(l);
}

// The three panels are stacked, each with its title below it rather than above. With S = 252 the
// panels start at 10, 284 and 562, and the navigator is 860 high and 290 wide.
void TNavigator3D::InitNavigator3D1COL() {
    const int S = viewerSize;
    const Layout l{3 * S + 104,
                   S + 38,
                   {{10, 10, S, S + 18}, {S + 32, 10, S, S + 18}, {2 * S + 58, 10, S, S + 18}},
                   {S, S, S},
                   {{1, 255, S - 2, 14}, {1, 255, S - 2, 14}, {1, 255, S - 2, 14}},
                   {{S + 10, 10, 15, 60}, {2 * S + 34, 10, 18, 60}, {3 * S + 60, 10, 15, 60}},
                   {"Axial", "Sagittal", "Coronal"},
                   QColor(0, 0, 0),
                   {{3 * S + 82, 10, 13, 9}, {3 * S + 82, 80, 13, 9}, {3 * S + 82, 155, 13, 9}},
                   {{3 * S + 79, 20, 16, 44}, {3 * S + 79, 95, 16, 44}, {3 * S + 79, 170, 16, 44}},
                   true};
    ApplyLayout(l);
}

// The sizes are fixed, so viewerSize has no effect here. The panels are exactly as wide as their
// views, which leaves no strip for a bar, and the bars are hidden.
void TNavigator3D::InitNavigator3D_TEPConform() {
    const Layout l{438,
                   570,
                   {{8, 5, 358, 358}, {8, 368, 195, 195}, {223, 368, 195, 195}},
                   {358, 195, 195},
                   {{1, 255, 0, 14}, {1, 255, 0, 14}, {1, 255, 0, 14}},
                   {{368, 9, 13, 130}, {204, 372, 13, 146}, {420, 372, 13, 145}},
                   {"Point de réf sur Axiales", "Point de réf sur Sagittales", "Point de réf sur Coronales"},
                   palette().color(QPalette::WindowText),
                   {{419, 5, 13, 9}, {419, 72, 13, 9}, {419, 139, 13, 9}},
                   {{418, 16, 16, 44}, {418, 83, 16, 44}, {418, 150, 16, 44}},
                   false};
    ApplyLayout(l);
}

void TNavigator3D::CreateControls() {
    // The controls are made once, by the first layout; later layouts only move and restyle them,
    // so images, handlers and bar positions survive a change of layout.
    if (mainPanel != nullptr) return;
    mainPanel = new QFrame(this);
    mainPanel->setObjectName("MainPanel");
    // A press in a view hands the focus to the panel, away from the slice bars.
    mainPanel->setFocusPolicy(Qt::ClickFocus);
    static const char* const names[3] = {"Axial", "Sagittal", "Coronal"};
    for (int v = 0; v < 3; ++v) {
        const QString name = names[v];
        QFrame* panel = new QFrame(mainPanel);
        panel->setObjectName(name + "Panel");
        panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
        panel->setLineWidth(1);
        panels[v] = panel;

        TViewer2D* view = new TViewer2D(panel);
        view->setObjectName(name + "Viewer");
        view->QOR_DisplayImageMenu = true;
        view->QOR_DisplayImageInfo = true;
        view->QOR_ActivateObjectMenu = true;
        view->QOR_Mode = multiple;
        // The handlers capture the navigator itself, so a view must not outlive it; the destructor
        // deletes the views explicitly.
        view->QOR_OnMouseDown = [this](TViewer2D* s, TMouseButton b, TShiftState sh, int x, int y) {
            Viewers_OnMouseDown(s, b, sh, x, y);
        };
        view->QOR_OnMouseUp = [this](TViewer2D* s, TMouseButton b, TShiftState sh, int x, int y) {
            Viewers_OnMouseUp(s, b, sh, x, y);
        };
        view->QOR_OnMouseMove = [this](TViewer2D* s, TShiftState sh, int x, int y) {
            Viewers_OnMouseMove(s, sh, x, y);
        };
        // The viewer's object tools only unlink the navigator's own objects, never delete them.
        view->OwnedElsewhere = [this](const OBJ_OBJECT* object) { return IsOwnObject(object); };
        viewers[v] = view;

        QScrollBar* bar = new QScrollBar(Qt::Vertical, panel);
        bar->setObjectName(name + "Bar");
        bar->setFocusPolicy(Qt::StrongFocus);
        // No slice to choose until SetImagesLists gives the bar its range.
        bar->setRange(0, 0);
        if (v == kAxial) bar->setPageStep(0);
        // A change of value runs the plane's scroll handler whether the user or the code made it.
        // Code that only wants to position a bar has to block its signals, as SetImagesLists does.
        connect(bar, &QScrollBar::valueChanged, this, [this, v] {
            if (v == kAxial)
                ScrollAxi_OnChange();
            else if (v == kSagittal)
                ScrollSagi_OnChange();
            else
                ScrollCoro_OnChange();
        });
        bars[v] = bar;

        QLabel* title = new QLabel(mainPanel);
        title->setObjectName(name + "Title");
        QFont font = title->font();
        font.setBold(true);
        title->setFont(font);
        titles[v] = title;

        static const char* const axes[3] = {"X", "Y", "Z"};
        QLabel* caption = new QLabel(axes[v], mainPanel);
        caption->setObjectName(QString(axes[v]) + "Label");
        captions[v] = caption;
        QLabel* box = new QLabel(mainPanel);
        box->setObjectName(QString(axes[v]) + "Box");
        box->setAlignment(Qt::AlignCenter);
        box->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        box->setLineWidth(1);
        boxes[v] = box;
    }
}

// Puts one table of bounds into effect. It may be run again at any time with another table; the
// constructor runs it twice, the first time with a view size of 0.
void TNavigator3D::ApplyLayout(const Layout& l) {
    resize(l.width, l.height);
    CreateControls();
    mainPanel->setGeometry(0, 0, l.width, l.height);
    mainPanel->setEnabled(true);
    // The tile bevel of the panel, drawn as a frame.
    mainPanel->setFrameStyle(borderVisible ? (QFrame::Panel | QFrame::Raised) : QFrame::NoFrame);
    mainPanel->setLineWidth(borderVisible ? 2 : 0);
    for (int v = 0; v < 3; ++v) {
        const Layout::Box& p = l.panel[v];
        panels[v]->setGeometry(p.left, p.top, p.width, p.height);
        panels[v]->setVisible(true);
        panels[v]->setEnabled(true);
        const int side = l.viewSide[v];
        viewers[v]->setGeometry(1, 1, side, side);
        viewers[v]->setVisible(true);
        viewers[v]->setEnabled(true);
        // The bar fills the strip right of the view.
        const int barLeft = side + 1;
        // The width is what the view leaves, less one pixel for the panel's edge: 270 - 253 - 1 =
        // 16 for S = 252. Without a strip it would be 358 - 359 - 1 = -2, and the height is -2 too
        // while S is 0, hence the lower limit of 0.
        bars[v]->setGeometry(barLeft, 1, std::max(0, p.width - barLeft - 1), std::max(0, p.height - 2));
        bars[v]->setVisible(l.bars);
        bars[v]->setEnabled(true);

        const Layout::Box& t = l.title[v];
        titles[v]->setText(QString::fromUtf8(l.titleText[v]));
        // The table's widths fit the designer's font; a wider font must not cut the caption, so the title
        // grows to its text, never past the navigator's right edge.
        const QFontMetrics metrics(titles[v]->font());
        const int textWidth = metrics.horizontalAdvance(titles[v]->text()) + 2;
        // The table's width is the minimum even when the edge is nearer. In the fixed layout the
        // sagittal title starts at 372, so it may grow to 570 - 372 - 2 = 196; a text measuring
        // 152 with its margin gets 152 instead of 146.
        const int width = std::max(t.width, std::min(textWidth, l.width - t.left - 2));
        titles[v]->setGeometry(t.left, t.top, width, std::max(t.height, metrics.height()));
        QPalette pal = titles[v]->palette();
        pal.setColor(QPalette::WindowText, l.titleColour);
        titles[v]->setPalette(pal);
        const Layout::Box& c = l.caption[v];
        captions[v]->setGeometry(c.left, c.top, c.width, c.height);
        const Layout::Box& b = l.box[v];
        boxes[v]->setGeometry(b.left, b.top, b.width, b.height);
    }
    // Tab goes from the axial bar to its view; with the bars hidden there is nothing to chain.
    if (l.bars) QWidget::setTabOrder(bars[kAxial], viewers[kAxial]);
}

// --- construction and properties ---

TNavigator3D::TNavigator3D(QWidget* owner) : QWidget(owner) {
    viewerSize = 0;
    // SetColCount stores the column count that SetViewerSize lays out again, and it creates the
    // controls, so it comes before the setters below.
    SetColCount(3);
    SetViewerSize(252);
    SetImageFusion(false);
    SetTransparency(0.5f);
    currentView = 1;
    reticlesVisible = true;
}

TNavigator3D::~TNavigator3D() {
    // The views go first: nothing may draw an image released below.
    for (TViewer2D*& view : viewers) {
        delete view;
        // The null matters: ReleaseSlot below goes through LeaveList, which skips null views but
        // would look into a deleted one.
        view = nullptr;
    }
    DeleteOwnObjects();
    // Only lists the navigator owns are deleted; a caller's list is just dropped from its slot.
    for (int v = 0; v < 3; ++v) {
        ReleaseSlot(mainLists[v], ownMain[v]);
        ReleaseSlot(fusionLists[v], ownFusion[v]);
    }
}

// Also the way to lay out again: the setters below call it with the current count after changing a
// value the layouts read. A count outside 0 to 3 changes nothing, and bigAxialView matters for two
// columns only.
void TNavigator3D::SetColCount(int count) {
    switch (count) {
        case 0:
            colCount = 0;
            InitNavigator3D_TEPConform();
            break;
        case 1:
            colCount = 1;
            InitNavigator3D1COL();
            break;
        case 2:
            colCount = 2;
            if (bigAxialView)
                InitNavigator3D2COL_Ex();
            else
                InitNavigator3D2COL();
            break;
        case 3:
            colCount = 3;
            InitNavigator3D3COL();
            break;
        default: break;
    }
}

void TNavigator3D::SetViewerSize(int size) {
    viewerSize = size;
    SetColCount(colCount);
}

void TNavigator3D::SetBigAxialView(bool big) {
    bigAxialView = big;
    SetColCount(colCount);
}

void TNavigator3D::SetBorderVisible(bool visible) {
    borderVisible = visible;
    SetColCount(colCount);
}

// --- lists ---

void TNavigator3D::ApplyDisplayRule(DCM_STRUCT* image, int modality, bool fusion) {
    // The modality decides before the fusion flag: an image of modality 7 gets table 5 even as a
    // fusion layer, and table 15 is left for fusion images of other modalities.
    if (modality == kModalityNM) {
        image->Build_Display(kLutMN, -1, -1, -1, -1);
    } else if (modality == kModalityPT) {
        image->Build_Display(kLutPET, -1, -1, -1, -1);
    } else if (fusion) {
        image->Build_Display(kLutGold, -1, -1, -1, -1);
    } else {
        image->Build_Display();
    }
    // The window and colour table stay; the buffer is built again when a view shows the image, so a
    // long series does not hold a display buffer per image.
    image->Release_Display(true);
}

// Applies the display rule to each entry in turn. A null list counts as success and leaves image
// untouched; a null entry stops the walk with false, image then being null and the entries before
// it already treated. After success image is the last entry.
bool TNavigator3D::ReadGeneratedList(TImageList*& list, DCM_STRUCT*& image, int modality) {
    if (list == nullptr) return true;
    for (DCM_STRUCT* entry : *list) {
        image = entry;
        if (entry == nullptr) return false;
        ApplyDisplayRule(entry, modality, false);
    }
    return true;
}

void TNavigator3D::InitDcmList(TImageList*& list) {
    if (list == nullptr || list->empty()) return;
    // The order counts: own objects are unlinked and the views leave while the images are still
    // alive, then the slots forget the list, and only then is it deleted. A null or empty list
    // never gets this far.
    UnlinkOwnObjects();
    LeaveList(list);
    ForgetList(list);
    DeleteImages(list);
    list = nullptr;
}

// Clears the slots that hold the list without freeing it; that stays with the caller. A view is
// emptied when either its main or its fusion list goes, since both may be on show in it.
void TNavigator3D::ForgetList(const TImageList* list) {
    for (int v = 0; v < 3; ++v) {
        if (mainLists[v] == list || fusionLists[v] == list) {
            if (mainLists[v] == list) {
                mainLists[v] = nullptr;
                ownMain[v] = false;
            }
            if (fusionLists[v] == list) {
                fusionLists[v] = nullptr;
                ownFusion[v] = false;
            }
            viewers[v]->ResetImage();
            viewers[v]->update();
            loaded[v] = false;
        }
    }
    selectedObject = nullptr;
}

// Empties the views that show an image of this list. Membership is tested by comparing pointers
// with the list's entries, so it must run before the list or its images are deleted.
void TNavigator3D::LeaveList(const TImageList* list) {
    if (list == nullptr) return;
    auto inList = [list](const DCM_STRUCT* image) {
        // A view without an image has a null CurrentImage, and a list may hold null entries;
        // without the null test the two would match.
        return image != nullptr && std::find(list->begin(), list->end(), image) != list->end();
    };
    for (TViewer2D* view : viewers) {
        if (view == nullptr) continue;
        bool shows = inList(view->CurrentImage);
        // One shown layer from the list is enough: the view is then emptied whole, including
        // layers that come from another list.
        for (const TViewer2D::ImageEntry& entry : view->ImageEntries) shows = shows || inList(entry.image);
        if (!shows) continue;
        // The images are still alive here: their buffers go now, the view forgets them.
        for (const TViewer2D::ImageEntry& entry : view->ImageEntries)
            if (entry.image != nullptr) entry.image->Release_Display(true);
        view->ResetImage();
        view->update();
    }
}

// slot and own must be references to the members themselves, because the loop compares addresses
// to tell this slot from the others. An owned list is deleted with its images, a borrowed one only
// forgotten; either way the slot ends null and not owned.
void TNavigator3D::ReleaseSlot(TImageList*& slot, bool& own) {
    if (slot != nullptr && own) {
        TImageList* gone = slot;
        LeaveList(gone);
        // A list installed in another slot too is released once.
        for (int v = 0; v < 3; ++v) {
            // Clearing the other slots and their flags keeps them from pointing to the deleted
            // list and from deleting it a second time.
            if (mainLists[v] == gone && &mainLists[v] != &slot) mainLists[v] = nullptr, ownMain[v] = false;
            if (fusionLists[v] == gone && &fusionLists[v] != &slot)
                fusionLists[v] = nullptr, ownFusion[v] = false;
        }
        DeleteImages(gone);
    }
    slot = nullptr;
    own = false;
}

// Puts a list into a view's main slot and lets go of the one before it. Installing the list
// already there releases nothing, which lets SetImagesLists be called with lists that are already
// installed.
void TNavigator3D::InstallMain(int view, TImageList* list, bool own) {
    if (mainLists[view] != list) {
        UnlinkOwnObjects();
        selectedObject = nullptr;
        // ReleaseSlot takes the views off owned lists only; this call covers a borrowed list,
        // whose images the caller may delete once it is replaced.
        LeaveList(mainLists[view]);
        ReleaseSlot(mainLists[view], ownMain[view]);
    }
    mainLists[view] = list;
    // Ownership is only ever added for the same list: one installed with own true stays owned when
    // installed again with false. For a new list the flag starts from false, as ReleaseSlot has
    // just cleared it.
    ownMain[view] = ownMain[view] || own;
}

// The same rules as InstallMain, for the fusion slots.
void TNavigator3D::InstallFusion(int view, TImageList* list, bool own) {
    if (fusionLists[view] != list) {
        UnlinkOwnObjects();
        selectedObject = nullptr;
        LeaveList(fusionLists[view]);
        ReleaseSlot(fusionLists[view], ownFusion[view]);
    }
    fusionLists[view] = list;
    ownFusion[view] = ownFusion[view] || own;
}

void TNavigator3D::InitViewers(bool forgetLists) {
    for (int v = 0; v < 3; ++v) {
        TViewer2D* view = viewers[v];
        if (view == nullptr) continue;
        // The views are emptied before the lists go, so none still refers to an image that
        // InstallMain deletes below. Fusion lists stay installed in both cases.
        view->ResetContext();
        view->ResetImage();
        view->update();
    }
    if (forgetLists) {
        for (int v = 0; v < 3; ++v) InstallMain(v, nullptr, false);
    }
    loaded = {};
}

void TNavigator3D::DisplayImages(TImageList* list, TViewer2D* view) {
    if (list == nullptr || list->empty() || view == nullptr) return;
    // The middle image, by integer division: index 2 for a list of four or of five. SetImagesLists
    // puts the bar on the same index.
    view->SetImage((*list)[list->size() / 2]);
}

// Overwrites list without freeing what it pointed to, so the caller must have deleted that before.
// On success the images belong to the new list; on failure list is null.
bool TNavigator3D::FillFromVolume(const VOL_STRUCT& volume, int plane, TImageList*& list, bool buildDisplay) {
    std::unique_ptr<VOL_IMAGE_LIST> images =
        volume.GetImagesListFromFastMPR(plane, false, true, buildDisplay, true);
    if (!images) {
        list = nullptr;
        return false;
    }
    list = new TImageList;
    // With the room reserved, push_back does not have to allocate after release() has given up the
    // image.
    list->reserve(images->size());
    for (std::unique_ptr<DCM_STRUCT>& image : *images) list->push_back(image.release());
    return true;
}

// Fills one list per plane: the files' own plane directly, the other two resliced from a volume. A
// false result can leave lists partly filled; they are the caller's to install or free.
bool TNavigator3D::BuildListsFromFiles(const std::vector<std::string>* files, bool fusion,
                                       std::array<TImageList*, 3>& lists) {
    lists = {};
    if (files == nullptr || files->empty()) return false;
    // Every file is read once; the first gives the modality and plane of the series.
    std::vector<std::unique_ptr<DCM_STRUCT>> loadedImages;
    loadedImages.reserve(files->size());
    loadedImages.push_back(std::make_unique<DCM_STRUCT>(files->front().c_str(), false, true));
    const int modality = loadedImages.front()->GetModalityNumber();
    const int plane = loadedImages.front()->GetPlan();
    if (!fusion) InitViewers(true);
    // Made before the plane is checked, so that a series with an unknown plane comes back as three
    // empty lists, not null ones.
    for (int v = 0; v < 3; ++v) lists[v] = new TImageList;
    if (plane < 1 || plane > 3) {
        Std_MessageDialog(kPlaneMessage, mtInformation, "Information");
        return false;
    }
    for (size_t i = 1; i < files->size(); ++i)
        loadedImages.push_back(std::make_unique<DCM_STRUCT>((*files)[i].c_str(), false, true));
    // For a series of plane 2 this is lists[1], and lists[0] and lists[2] are resliced below.
    TImageList& native = *lists[plane - 1];
    native.reserve(loadedImages.size());
    for (std::unique_ptr<DCM_STRUCT>& image : loadedImages) {
        ApplyDisplayRule(image.get(), modality, fusion);
        native.push_back(image.release());
    }
    // The volume is built from the images just loaded (they stay the list's).
    std::vector<DCM_STRUCT*> series(native.begin(), native.end());
    VOL_STRUCT volume(&series, modality, 1, true);
    for (int missing : MissingPlanes(plane)) {
        TImageList*& list = lists[missing - 1];
        // The empty list made above goes first, as FillFromVolume replaces the pointer.
        delete list;
        if (!FillFromVolume(volume, missing, list, false)) return false;
        for (DCM_STRUCT* image : *list) {
            if (image == nullptr) return false;
            ApplyDisplayRule(image, modality, fusion);
        }
    }
    return true;
}

bool TNavigator3D::SetImagesList(const std::vector<std::string>* files) {
    if (files == nullptr || files->empty()) return false;
    std::array<TImageList*, 3> lists{};
    const bool built = BuildListsFromFiles(files, false, lists);
    // What was built is installed, as the navigator's own, even after a failure.
    for (int v = 0; v < 3; ++v) InstallMain(v, lists[v], true);
    if (!built) return false;
    return SetImagesLists(lists[kAxial], lists[kSagittal], lists[kCoronal]);
}

// Lists given from outside stay the caller's and must outlive their stay here. If one is null, the
// others are installed but nothing is displayed, and the result is still true. With image fusion
// on, the call is refused before any slot changes.
bool TNavigator3D::SetImagesLists(TImageList* axial, TImageList* sagittal, TImageList* coronal) {
    if (imageFusion) return false;
    InstallMain(kAxial, axial, false);
    InstallMain(kSagittal, sagittal, false);
    InstallMain(kCoronal, coronal, false);
    if (axial != nullptr && sagittal != nullptr && coronal != nullptr) {
        if (axial->empty()) return false;
        InitObjects(axial->front() != nullptr ? axial->front()->GetModalityNumber() : 0);
        for (int v : {kAxial, kSagittal, kCoronal}) {
            TImageList* list = mainLists[v];
            if (list->empty()) return false;
            DisplayImages(list, viewers[v]);
            loaded[v] = true;
            // Without the block, setRange and setValue would run the scroll handlers while the
            // other planes are not yet set up; RefreshImages does the update once for all. Five
            // images give the range 0 to 4 and the value 2.
            const QSignalBlocker block(bars[v]);
            bars[v]->setRange(0, static_cast<int>(list->size()) - 1);
            bars[v]->setValue(static_cast<int>(list->size() / 2));
        }
        RefreshImages();
    }
    for (TViewer2D* view : viewers) view->SetDisplayImageInfo(true);
    return true;
}

bool TNavigator3D::VolumeProcess(VOL_STRUCT*& volume, TImageList*& axial, TImageList*& coronal,
                                 TImageList*& sagittal) {
    if (volume == nullptr) return false;
    const int modality = volume->GetModality();
    // Indexed by plane number less one: axial, sagittal, coronal. The parameters come in another
    // order, with coronal before sagittal.
    TImageList** targets[3] = {&axial, &sagittal, &coronal};
    for (int plane = 1; plane <= 3; ++plane) {
        TImageList*& list = *targets[plane - 1];
        // Stops at the first plane that fails; the lists already made stay in the caller's
        // pointers and are the caller's to release.
        if (!FillFromVolume(*volume, plane, list, true)) return false;
        DCM_STRUCT* last = nullptr;
        if (!ReadGeneratedList(list, last, modality)) return false;
    }
    return true;
}

bool TNavigator3D::SetVolume(VOL_STRUCT*& volume) {
    // Comes first, so the former images are gone before the new ones are made; a null volume
    // therefore still empties the navigator.
    InitViewers(true);
    TImageList* axial = nullptr;
    TImageList* sagittal = nullptr;
    TImageList* coronal = nullptr;
    const bool built = VolumeProcess(volume, axial, coronal, sagittal);
    // Installed as owned before the result is checked, so that lists from a partly failed build
    // are freed with the navigator or at the next change.
    InstallMain(kAxial, axial, true);
    InstallMain(kSagittal, sagittal, true);
    InstallMain(kCoronal, coronal, true);
    if (!built) return false;
    return SetImagesLists(axial, sagittal, coronal);
}
