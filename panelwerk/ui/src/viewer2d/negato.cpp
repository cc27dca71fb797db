// The light box: component, pages and display, thumbnails, navigation, adding and removing images.
#include <Dicom/dcm_data.h>
#include <Dicom/dcm_image_list.h>
#include <Dicom/dcm_struct.h>
#include <Dicom/ima_disp.h>
#include <Panelwerk/mouse_state.h>
#include <Panelwerk/negato.h>
#include <Standard/std_log.h>
#include <StdForms/std_dialogs.h>

#include <QAction>
#include <QCursor>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QWheelEvent>
#include <algorithm>

namespace {

// These values carry no alpha byte; QColor built from a QRgb ignores alpha and gives an opaque
// colour.
constexpr QRgb kSilver = 0xC0C0C0;
constexpr QRgb kYellow = 0xFFFF00;

}  // namespace

// --- the grid ---

TNegatoGrid::TNegatoGrid(QWidget* owner) : QWidget(owner) {
    // StrongFocus lets the grid take the keyboard by tab as well as by click, which keyPressEvent
    // depends on.
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(kSilver));
    setPalette(p);
}

// A grid line follows each cell on its right and below, and none precedes the first cell. With
// 100-pixel cells and 3-pixel lines, column 2 of row 1 starts at x = 206, y = 103.
QRect TNegatoGrid::CellRect(int col, int row) const {
    return {col * (DefaultColWidth + GridLineWidth), row * (DefaultRowHeight + GridLineWidth),
            DefaultColWidth, DefaultRowHeight};
}

// Moves the highlight without firing OnClick, so displayNegato can call it without coming back
// through ViewerClick. The caller must pass a cell inside the grid, as no range is checked here.
void TNegatoGrid::Select(int col, int row) {
    Col = col;
    Row = row;
    update();
}

void TNegatoGrid::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);  // the grid lines
    for (int r = 0; r < RowCount; ++r)
        for (int c = 0; c < ColCount; ++c) {
            const QRect cell = CellRect(c, r);
            const bool focused = c == Col && r == Row;
            if (OnDrawCell)
                OnDrawCell(painter, c, r, cell, focused);
            else
                painter.fillRect(cell, QColor(kSilver));
        }
}

// OnMouseDown hears every button that ButtonOf can map, wherever it is pressed, and so the context
// menu works from here. Only the left button goes on to select a cell.
void TNegatoGrid::mousePressEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    TMouseButton button;
    if (panelwerk_detail::ButtonOf(event->button(), button) && OnMouseDown)
        OnMouseDown(button, panelwerk_detail::ShiftOf(event->modifiers(), event->buttons()), p.x(), p.y());
    if (event->button() != Qt::LeftButton) return;
    // A point on a grid line counts for the cell on its left or above: with a pitch of 103, x =
    // 100 to 102 still gives column 0 and x = 103 gives column 1.
    const int c = p.x() / (DefaultColWidth + GridLineWidth);
    const int r = p.y() / (DefaultRowHeight + GridLineWidth);
    if (c < 0 || r < 0 || c >= ColCount || r >= RowCount) return;
    setFocus(Qt::MouseFocusReason);
    // The selection must move before OnClick runs, because DrawGrid1Click reads Col and Row to
    // learn which cell was hit.
    Select(c, r);
    if (OnClick) OnClick();
}

void TNegatoGrid::keyPressEvent(QKeyEvent* event) {
    int key = event->key();
    if (OnKeyDown) OnKeyDown(key);
    // Arrow keys have no text and stop at OnKeyDown. Backspace has the one-character text with
    // code 8, which is what DrawGrid1KeyPress tests for.
    const QString text = event->text();
    if (!text.isEmpty() && OnKeyPress) {
        char c = static_cast<char>(text.at(0).toLatin1());
        OnKeyPress(c);
    }
}

void TNegatoGrid::wheelEvent(QWheelEvent* event) {
    bool handled = false;
    if (OnMouseWheel)
        OnMouseWheel(event->angleDelta().y() > 0,
                     panelwerk_detail::ShiftOf(event->modifiers(), event->buttons()), handled,
                     event->position().toPoint());
    // The grid scrolls nothing of its own: an unhandled wheel goes on to the parent.
    if (!handled) event->ignore();
}

// --- construction ---

TNegato::TNegato(QWidget* owner) : QWidget(owner) {
    resize(200, 200);
    Grid = new TNegatoGrid(this);
    Grid->setObjectName("Grid");
    PrevButton = new QPushButton(this);
    PrevButton->setObjectName("PrevButton");
    NextButton = new QPushButton(this);
    NextButton->setObjectName("NextButton");
    PositionLabel = new QLabel(this);
    PositionLabel->setObjectName("PositionLabel");
    // focusIndex counts from 0 within the page and page counts from 1, so the focused image sits
    // at (page - 1) * Thumbs() + focusIndex in the list.
    focusIndex = 0;
    page = 1;

    // The line width must be set before the sizing calls below, since SetEltSize adds it to each
    // row and column.
    Grid->GridLineWidth = 3;
    Grid->OnClick = [this] { DrawGrid1Click(); };
    Grid->OnDrawCell = [this](QPainter& painter, int col, int row, const QRect& rect, bool focused) {
        DrawGrid1DrawCell(painter, col, row, rect, focused);
    };
    Grid->OnKeyDown = [this](int& key) { DrawGrid1KeyDown(key); };
    Grid->OnKeyPress = [this](char& key) { DrawGrid1KeyPress(key); };
    Grid->OnMouseWheel = [this](bool up, TShiftState shift, bool& handled, const QPoint& position) {
        if (up)
            ReactToMouseWheelUp(Grid, shift, position, handled);
        else
            ReactToMouseWheelDown(Grid, shift, position, handled);
    };
    Grid->OnMouseDown = [this](TMouseButton button, TShiftState shift, int x, int y) {
        ReactToMouseDown(Grid, button, shift, x, y);
    };

    // Each of these calls ends in SetEltSize, which moves the label and both buttons, so all three
    // widgets must exist by now. With 3 by 3 cells of 100 the grid is 309 by 309 and the light box
    // 314 by 344.
    SetColCount(3);
    SetRowCount(3);
    SetEltSize(100);

    PositionLabel->resize(50, 25);
    // SetEltSize centred the label on its earlier width, so it is placed again after the resize: 1
    // + 154 - 25 = 130. The next button then lands at x = 200 and the previous one at x = 60.
    PositionLabel->move(Grid->x() + Grid->width() / 2 - PositionLabel->width() / 2, 1);
    PositionLabel->setText(QString("%1/%2").arg(focusIndex * page).arg(images.size()));
    QFont font = PositionLabel->font();
    font.setPixelSize(18);
    PositionLabel->setFont(font);
    PositionLabel->setEnabled(true);
    PositionLabel->setVisible(true);

    NextButton->resize(50, 25);
    NextButton->move(PositionLabel->x() + PositionLabel->width() + 20, 1);
    NextButton->setText(">>");
    NextButton->setEnabled(false);
    connect(NextButton, &QPushButton::clicked, this, [this] { followButtonClick(); });

    PrevButton->resize(50, 25);
    PrevButton->move(PositionLabel->x() - NextButton->width() - 20, 1);
    PrevButton->setText("<<");
    PrevButton->setEnabled(false);
    connect(PrevButton, &QPushButton::clicked, this, [this] { preButtonClick(); });

    InitMenus();
    backgroundImages = nullptr;
    QOR_Enabled = true;
}

TNegato::~TNegato() {
    // The host's viewer is left as it is, but for the profile hook that would call back into us.
    if (mainViewer != nullptr && profileHooked) mainViewer->QOR_OnMouseMove = nullptr;
    // With the pointer cleared, ClearImages skips the host's viewer. The thumbnails and buttons it
    // still touches are Qt children, which live until the QWidget base is destroyed.
    mainViewer = nullptr;
    ClearImages(true);
}

// The layout comes first because LoadViewer places the thumbnails from the cell rectangles.
// Nothing is shown on the new viewer until the next displayNegato.
void TNegato::SetViewer(TViewer2D* viewer) {
    SetEltSize(QOR_EltSize);
    LoadViewer();
    mainViewer = viewer;
}

void TNegato::LoadViewer() {
    // A second call replaces the thumbnails instead of stacking a second set.
    for (TViewer2D* thumbnail : thumbnails) delete thumbnail;
    thumbnails.clear();
    const int line = Grid->GridLineWidth;
    for (int r = 0; r < Grid->RowCount; ++r)
        for (int c = 0; c < Grid->ColCount; ++c) {
            // Thumbnails are stored row by row, so cell (c, r) has index r * ColCount + c.
            // DrawGrid1Click and displayNegato convert between the two on that basis.
            auto* thumbnail = new TViewer2D(this);
            thumbnail->setObjectName(QString("Thumbnail%1").arg(thumbnails.size()));
            thumbnails.push_back(thumbnail);
            thumbnail->SetMiniature(true);
            thumbnail->SetDisplayImageMenu(false);
            thumbnail->SetDisplayImageInfo(false);
            thumbnail->SetActivateObjectMenu(false);
            const QRect cell = Grid->CellRect(c, r);
            // Thumbnails are children of the light box, not of the grid, hence the grid's own
            // offset. A cell of 100 with lines of 3 gets a thumbnail of 87 that starts 8 pixels in
            // and leaves 5 free on the far side; the highlight colour shows in this margin.
            thumbnail->setGeometry(Grid->x() + cell.left() + line + 5, Grid->y() + cell.top() + line + 5,
                                   cell.width() - line - 10, cell.height() - line - 10);
            // A child created after its parent is already on screen stays hidden until it is shown
            // explicitly.
            thumbnail->setVisible(true);
            // The thumbnail covers most of its cell, so its clicks are routed here instead of
            // through the grid.
            thumbnail->QOR_OnClick = [this](TViewer2D* sender) { ViewerClick(sender); };
            thumbnail->QOR_OnMouseDown = [this](TViewer2D* sender, TMouseButton button, TShiftState shift,
                                                int x,
                                                int y) { ReactToMouseDown(sender, button, shift, x, y); };
        }
}

// Lays out the grid, the label and the buttons for square cells of n pixels; a negative size is
// ignored. Thumbnails are not moved here: they get their geometry in LoadViewer.
void TNegato::SetEltSize(int n) {
    if (n < 0) return;
    QOR_EltSize = n;
    Grid->DefaultRowHeight = n;
    Grid->DefaultColWidth = n;
    const int gridHeight = (n + Grid->GridLineWidth) * Grid->RowCount;
    const int gridWidth = (n + Grid->GridLineWidth) * Grid->ColCount;
    resize(gridWidth + 5, gridHeight + 35);
    Grid->setGeometry(1, 30, gridWidth, gridHeight);
    PositionLabel->move(Grid->x() + Grid->width() / 2 - PositionLabel->width() / 2, PositionLabel->y());
    NextButton->move(PositionLabel->x() + PositionLabel->width() + 20, NextButton->y());
    PrevButton->move(PositionLabel->x() - NextButton->width() - 20, PrevButton->y());
}

// Resizes the grid but creates no thumbnails; LoadViewer has to run for their number to follow the
// new count.
void TNegato::SetColCount(int n) {
    if (n < 0) return;
    QOR_ColCount = n;
    Grid->ColCount = n;
    SetEltSize(QOR_EltSize);
}

void TNegato::SetRowCount(int n) {
    if (n < 0) return;
    QOR_RowCount = n;
    Grid->RowCount = n;
    SetEltSize(QOR_EltSize);
}

// --- images ---

bool TNegato::Refuse(size_t added) {
    // The test is on the total after the addition, so a list that ends at exactly MaxImages is
    // accepted. The bound matters because GetImage, GetIndex and SetFocusToImageNumber handle
    // positions as short.
    if (images.size() + added <= static_cast<size_t>(MaxImages)) return false;
    Std_MessageDialog(
        "Le négatoscope ne peut contenir plus de 32767 images : les images n'ont pas été ajoutées.",
        mtWarning, "Information");
    return true;
}

// Called after each addition to restore the chosen order. A mode without a case leaves the images
// in the order they were added.
void TNegato::SortByMode() {
    switch (QOR_Tri) {
        case TRI_POSITION: Dcm_SortImages(images, Dcm_SortImagePosition); break;
        case TRI_ACQUISITION_TIME: Dcm_SortImages(images, Dcm_SortAcquisitionTimeImage); break;
        case TRI_IMAGE_NUMBER: Dcm_SortImages(images, Dcm_SortImageNumber); break;
        case TRI_SERIE_NUMBER: Dcm_SortImages(images, Dcm_SortSerieNumber); break;
        case TRI_ACQUISTION_NUMBER: Dcm_SortImages(images, Dcm_SortAcquistionNumber); break;
        default: break;
    }
}

// On true the light box keeps the pointer and deletes the image in SuppressImage, in
// ClearImages(true) or at destruction. On false the image still belongs to the caller. The focus
// stays on its cell, so after the sort another image may be under it.
bool TNegato::AddImage(DCM_STRUCT* image) {
    if (image == nullptr || Refuse(1)) return false;
    images.push_back(image);
    SortByMode();
    Refresh();
    return true;
}

bool TNegato::AddListImage(const std::vector<DCM_STRUCT*>& list) {
    // All or nothing: a list that would pass the limit adds no image. Null entries count toward
    // the limit here although the loop below drops them.
    if (Refuse(list.size())) return false;
    // One sort and one Refresh for the whole list: the stable sort gives the order that sorting
    // after each image would give.
    for (DCM_STRUCT* image : list)
        if (image != nullptr) images.push_back(image);
    SortByMode();
    Refresh();
    return true;
}

void TNegato::AddStringListImages(const std::vector<std::string>& files, const std::string& folder) {
    for (const std::string& file : files) {
        // The two parts are simply joined, so folder must end with its separator.
        const std::string path = folder + file;
        auto image = std::make_unique<DCM_STRUCT>(path.c_str(), false, true);
        // Loading stops at the first file that fails; the images added before it stay in the light
        // box.
        if (!image->isData() || image->Data == nullptr) {
            // A file the image model refused silently is named with the reason.
            const std::string line = image->GetRefusalLine(path);
            if (line.empty())
                Std_MessageDialog("Problème au chargement des images!", mtError, "Information");
            else
                Std_ShowMessageLines({line}, mtError, "Information");
            return;
        }
        image->Build_Display();
        // The unique_ptr lets go only after AddImage has accepted the image, so a refused one is
        // deleted on return and an accepted one has a single owner.
        if (!AddImage(image.get())) return;
        image.release();
    }
}

// Must run before an image is deleted, so that neither a thumbnail nor the main viewer goes on
// showing it. The image may be a background layer in the main viewer, which is why all entries are
// searched and not just the current image.
void TNegato::ForgetImage(const DCM_STRUCT* image) {
    for (TViewer2D* thumbnail : thumbnails)
        if (thumbnail->CurrentImage == image) thumbnail->ResetImage();
    if (mainViewer != nullptr) {
        for (const TViewer2D::ImageEntry& entry : mainViewer->ImageEntries)
            if (entry.image == image) {
                mainViewer->ResetImage();
                // The walk has to end here, since ResetImage acts on the very viewer whose entries
                // are being iterated.
                break;
            }
        if (mainViewer->BinaryImage != nullptr && mainViewer->BinaryImage->GetParent() == image)
            mainViewer->BinaryAlpha = 0.0f;
    }
}

// The position counts from 0 over the whole list, not within the page. The display returns to page
// 1 while focusIndex keeps its cell, and QOR_OnPaint is not called because Refresh is bypassed.
bool TNegato::SuppressImage(int position) {
    if (position < 0 || position >= static_cast<int>(images.size())) return false;
    DCM_STRUCT* image = images[static_cast<size_t>(position)];
    ForgetImage(image);
    images.erase(images.begin() + position);
    delete image;
    displayNegato(1);
    return true;
}

void TNegato::ClearImages(bool deleteImages) {
    // The viewers let go of their images before the delete below, so none is left pointing at
    // freed memory. The main viewer is optional.
    if (mainViewer != nullptr) {
        mainViewer->ResetContext();
        mainViewer->ResetImage();
        mainViewer->update();
    }
    for (TViewer2D* thumbnail : thumbnails) {
        thumbnail->ResetContext();
        thumbnail->ResetImage();
        thumbnail->update();
    }
    if (deleteImages)
        for (DCM_STRUCT* image : images) delete image;
    images.clear();
    page = 1;
    focusIndex = 0;
    // Written directly because UpdateLabel always adds 1 to the focus and would give 1/0 for an
    // empty list.
    PositionLabel->setText("0/0");
    PrevButton->setEnabled(false);
    NextButton->setEnabled(false);
}

void TNegato::InitImages() {
    ClearImages(true);
}

// Empties the light box without deleting the images, which whoever else holds them must then free;
// InitImages is the variant that deletes.
void TNegato::InitNegato() {
    ClearImages(false);
}

// --- display ---

void TNegato::ShowOn(TViewer2D* viewer, DCM_STRUCT* image) {
    // Forgotten, not released: the image may still be shown by another viewer of the light box.
    viewer->ResetImage();
    if (image != nullptr) viewer->SetImage(image);
}

// Shows the rank of the focused cell over all pages, counted from 1. On page 2 of a 3 by 3 grid
// with focusIndex 4 it gives 9 + 4 + 1 = 14.
void TNegato::UpdateLabel() {
    PositionLabel->setText(
        QString("%1/%2")
            .arg(static_cast<long>(page - 1) * QOR_RowCount * QOR_ColCount + focusIndex + 1)
            .arg(images.size()));
}

void TNegato::UpdateButtons() {
    PrevButton->setEnabled(page != 1);
    // True only if an image lies beyond this page: with 9 thumbnails, 9 images leave page 1
    // without a next page and 10 images give it one. Next and Prev read these button states as
    // their page limits.
    NextButton->setEnabled(static_cast<long>(page) * Thumbs() < static_cast<long>(images.size()));
}

// Shows one page, then the focused image in the main viewer. Callers set focusIndex beforehand,
// and Thumbs() must not exceed the number of thumbnails built by LoadViewer. The thumbnails are
// filled first because the focused image is read back from its thumbnail.
void TNegato::displayNegato(short newPage) {
    page = newPage;
    UpdateLabel();
    UpdateButtons();
    const int t = Thumbs();
    const long n = static_cast<long>(images.size());
    for (int k = 0; k < t; ++k) {
        const long q = static_cast<long>(page - 1) * t + k;
        // A thumbnail past the last image drops what it showed: it never keeps an image.
        ShowOn(thumbnails[static_cast<size_t>(k)],
               q >= 0 && q < n ? images[static_cast<size_t>(q)] : nullptr);
        thumbnails[static_cast<size_t>(k)]->update();
    }
    if (QOR_Enabled && Grid->ColCount > 0) {
        // Turns the index back into a cell: with 3 columns, index 5 becomes column 2, row 1. The
        // grid then takes the keyboard so that the arrow keys keep working after a click on a
        // thumbnail.
        Grid->Select(focusIndex % Grid->ColCount, focusIndex / Grid->ColCount);
        Grid->setFocus();
    }
    if (mainViewer == nullptr) return;
    DCM_STRUCT* focused = focusIndex >= 0 && focusIndex < t
                              ? thumbnails[static_cast<size_t>(focusIndex)]->CurrentImage
                              : nullptr;
    if (focused != nullptr) {
        // Its thumbnail has just built its display.
        mainViewer->SetImage(focused, true, true);
    } else {
        mainViewer->ResetImage();
    }
    // A background image is laid over the focused one only when both have exactly equal positions.
    // The size check keeps index 1 in range before its alpha is set to half.
    if (backgroundImages != nullptr && focused != nullptr) {
        const MTH_3D_DOUBLE position = focused->GetImagePosition();
        for (DCM_STRUCT* background : *backgroundImages) {
            if (background == nullptr || !(background->GetImagePosition() == position)) continue;
            mainViewer->AddImage(background);
            if (mainViewer->ImageEntries.size() >= 2) mainViewer->ImageEntries[1].alpha = 0.5f;
        }
    }
    // The mask is visible only while its parent image has the focus; for any other image its alpha
    // drops to 0.
    if (mainViewer->BinaryImage != nullptr)
        mainViewer->BinaryAlpha =
            focused != nullptr && mainViewer->BinaryImage->GetParent() == focused ? 75.0f : 0.0f;
    // The main viewer released the buffer of what it showed before, which may be on this page.
    KeepPageDisplays();
    mainViewer->update();
}

// Rebuilds, from the image data, the display of each image on the page whose buffer is gone.
// Images that still have their values are left alone, and those without a display object or data
// are skipped.
void TNegato::KeepPageDisplays() {
    for (TViewer2D* thumbnail : thumbnails) {
        DCM_STRUCT* image = thumbnail->CurrentImage;
        if (image != nullptr && image->Disp && image->Disp->GetValues() == nullptr && image->Data)
            image->Disp->Build(image->Data->GetIDataAddress());
    }
}

// Redraws the current page and tells the host through QOR_OnPaint. Code that calls displayNegato
// directly, such as the page turns, sends no such notice.
void TNegato::Refresh() {
    displayNegato(page);
    if (QOR_OnPaint) QOR_OnPaint(this);
}

// Moves the focus one image on, turning the page after the last cell. With 9 thumbnails and 12
// images, cell 8 of page 1 leads to cell 0 of page 2; there the focus stops at cell 2, since 9 + 2
// + 1 is not below 12.
void TNegato::Next() {
    const int t = Thumbs();
    if (focusIndex + 1 == t) {
        if (!NextButton->isEnabled()) return;
        // The focus is set before the page is drawn, because displayNegato uses it for the label,
        // the highlight and the main viewer.
        focusIndex = 0;
        displayNegato(static_cast<short>(page + 1));
        return;
    }
    if (static_cast<long>(page - 1) * t + focusIndex + 1 < static_cast<long>(images.size())) {
        ++focusIndex;
        Refresh();
    }
}

void TNegato::Prev() {
    const int t = Thumbs();
    if (focusIndex == 0) {
        if (!PrevButton->isEnabled()) return;
        // Stepping back from the first cell lands on the last cell of the previous page. On page 1
        // the disabled button has already ended the call.
        focusIndex = static_cast<short>(t - 1);
        displayNegato(static_cast<short>(page - 1));
        return;
    }
    if (static_cast<long>(page - 1) * t + focusIndex - 1 < static_cast<long>(images.size())) {
        --focusIndex;
        Refresh();
    }
}

bool TNegato::SetFocusToImageNumber(short position) {
    const int t = Thumbs();
    // A grid without thumbnails is refused here because the count is the divisor below.
    if (position < 0 || position >= static_cast<int>(images.size()) || t == 0) return false;
    // With 9 thumbnails, position 14 gives page 2 and cell 5; GetIndex does the reverse, 9 + 5 =
    // 14.
    page = static_cast<short>(position / t + 1);
    focusIndex = static_cast<short>(position % t);
    Refresh();
    return true;
}

// No page limit is checked: the button is enabled only while there is a page to go to. focusIndex
// is kept, so the same cell has the focus on the new page.
void TNegato::preButtonClick() {
    displayNegato(static_cast<short>(page - 1));
    UpdateButtons();
}

void TNegato::followButtonClick() {
    displayNegato(static_cast<short>(page + 1));
    UpdateButtons();
}

// --- getters ---

DCM_STRUCT* TNegato::GetImage(short position) const {
    if (position < 0 || position >= static_cast<int>(images.size())) return nullptr;
    return images[static_cast<size_t>(position)];
}

short TNegato::GetIndex() const {
    return static_cast<short>((page - 1) * Thumbs() + focusIndex);
}

TViewer2D* TNegato::GetFocusViewer() const {
    if (focusIndex < 0 || focusIndex >= Thumbs()) return nullptr;
    return thumbnails[static_cast<size_t>(focusIndex)];
}

// Null when the focused cell is empty or its image has no data, so callers must test the result.
DCM_STRUCT* TNegato::GetFocusImage() const {
    TViewer2D* viewer = GetFocusViewer();
    if (viewer == nullptr || viewer->CurrentImage == nullptr || !viewer->CurrentImage->isData())
        return nullptr;
    return viewer->CurrentImage;
}

// --- clicks, keys, wheel ---

void TNegato::ViewerClick(TViewer2D* sender) {
    if (!QOR_Enabled) return;
    const auto it = std::find(thumbnails.begin(), thumbnails.end(), sender);
    if (it == thumbnails.end()) return;
    const int k = static_cast<int>(it - thumbnails.begin());
    if (static_cast<long>(page - 1) * Thumbs() + k >= static_cast<long>(images.size())) return;
    focusIndex = static_cast<short>(k);
    Refresh();
    if (QOR_OnClick) QOR_OnClick(this);
}

void TNegato::DrawGrid1Click() {
    const int k = Grid->Row * Grid->ColCount + Grid->Col;
    if (k < 0 || k >= Thumbs()) return;
    ViewerClick(thumbnails[static_cast<size_t>(k)]);
}

void TNegato::DrawGrid1DrawCell(QPainter& painter, int, int, const QRect& rect, bool focused) {
    painter.fillRect(rect, QColor(focused ? kYellow : kSilver));
}

void TNegato::DrawGrid1KeyDown(int& key) {
    if (key == Qt::Key_Right)
        Next();
    else if (key == Qt::Key_Left)
        Prev();
    key = 0;
}

// Backspace removes the image in the selected cell and deletes it. The first cell of a page and
// the last image of the list are refused: with 12 images and 9 thumbnails, cell 1 of page 2 passes
// (10 < 11) and cell 2 does not.
void TNegato::DrawGrid1KeyPress(char& key) {
    const int k = Grid->Row * Grid->ColCount + Grid->Col;
    if (k == 0 || key != 8 || k >= Thumbs()) return;
    if (static_cast<long>(page - 1) * Thumbs() + k >= static_cast<long>(images.size()) - 1) return;
    if (mainViewer != nullptr) mainViewer->ResetImage();
    TViewer2D* thumbnail = thumbnails[static_cast<size_t>(k)];
    DCM_STRUCT* image = thumbnail->CurrentImage;
    const auto it = std::find(images.begin(), images.end(), image);
    if (image == nullptr || it == images.end()) return;
    // ForgetImage leaves the images list untouched, so the iterator found above is still valid for
    // the erase.
    ForgetImage(image);
    images.erase(it);
    delete image;
    Refresh();
}

// A host handler replaces the move to the next image and decides itself whether the wheel was
// handled. Without one the event is consumed here and does not reach the parent.
void TNegato::ReactToMouseWheelDown(QObject*, TShiftState shift, const QPoint& position, bool& handled) {
    if (QOR_OnMouseWheelDown) {
        QOR_OnMouseWheelDown(this, shift, position, handled);
    } else {
        Next();
        handled = true;
    }
}

void TNegato::ReactToMouseWheelUp(QObject*, TShiftState shift, const QPoint& position, bool& handled) {
    if (QOR_OnMouseWheelUp)
        QOR_OnMouseWheelUp(this, shift, position, handled);
    else
        Prev();
    handled = true;
}

void TNegato::ReactToMouseDown(QObject*, TMouseButton button, TShiftState shift, int x, int y) {
    // The menu opens at the global cursor position, as x and y are relative to whichever widget
    // was pressed. popup() returns at once, so the host's handler below runs while the menu is
    // open.
    if (button == TMouseButton::mbRight && PopupMenu != nullptr) PopupMenu->popup(QCursor::pos());
    if (QOR_OnMouseDown) QOR_OnMouseDown(this, button, shift, x, y);
}

void TNegato::mousePressEvent(QMouseEvent* event) {
    TMouseButton button;
    if (!panelwerk_detail::ButtonOf(event->button(), button)) return;
    const QPoint p = event->position().toPoint();
    ReactToMouseDown(this, button, panelwerk_detail::ShiftOf(event->modifiers(), event->buttons()), p.x(),
                     p.y());
}
