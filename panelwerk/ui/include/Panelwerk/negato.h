// The light box: a list of DICOM images shown as pages of thumbnails (small 2D viewers laid over a
// grid of cells), two page buttons "<<" and ">>", a label "focused image / number of images", and a
// main viewer (a TViewer2D the host owns and hands over with SetViewer) that shows the focused
// image. Its context menu sorts the images by a header key, applies one window or one colour table
// to all of them, copies and pastes drawn objects as a mask, and draws and exports grey-level
// profiles.
//
// Conventions:
// - Every image handed to the light box (AddImage, AddListImage, AddStringListImages) belongs to it
//   from then on and is deleted by InitImages, SuppressImage, the backspace key or the destructor;
//   InitNegato gives the images back without deleting them. Background images are never owned.
// - Page p (from 1) shows the images (p - 1) T .. (p - 1) T + T - 1, T the number of thumbnails;
//   the focused image is at (p - 1) T + focus index. A light box holds at most 32767 images: more
//   are refused with a message, never wrapped.
// - A thumbnail past the last image shows nothing and keeps no image; the main viewer then shows
//   nothing either.
// - SetViewer must be called before images are added or a page is shown; a second call replaces
//   the thumbnails.
// - Sorts use Dcm_SortImages (stable and in bounds for every comparator); each AddImage sorts by the
//   current mode and refreshes; AddListImage sorts and refreshes once for the whole list.
// - Menu captions are French and fixed. Each menu item's objectName is the handler it calls; the
//   sub-menus are "ProfilMenu" and "TriMenu". Children: "Grid", "PrevButton", "NextButton",
//   "PositionLabel".
// - Profiles: "Start" puts the main viewer in its profile mode with a line the user moves with the
//   mouse, and opens a TDcmProfilPop (owned by the light box) that replots at every move, its x axis
//   in millimetres. A second "Start" replaces the open pop-up; "Stop" closes it and ends the mode.
// - The profile export writes text cells with "." as the decimal separator, one column per image
//   (B, C, ..., Z, AA, ...), and stops with a message at the sheet's last column.
#pragma once

#include <Maths/mth_point.h>
#include <Panelwerk/viewer2d.h>

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class DCM_STRUCT;
class QAction;
class QLabel;
class QMenu;
class QPushButton;
class TDcmProfilPop;

// The grid of cells behind the thumbnails: cells of a default width and height separated by lines
// of GridLineWidth pixels, one selected cell (Col, Row) drawn by OnDrawCell as focused.
class TNegatoGrid : public QWidget {
    Q_OBJECT
  public:
    explicit TNegatoGrid(QWidget* owner);
    // Left, top, width and height of the cell (col, row) in the grid.
    QRect CellRect(int col, int row) const;
    void Select(int col, int row);

    int ColCount = 3;
    int RowCount = 3;
    int DefaultColWidth = 100;
    int DefaultRowHeight = 100;
    int GridLineWidth = 3;
    int Col = 0;
    int Row = 0;

    std::function<void()> OnClick;
    std::function<void(QPainter& painter, int col, int row, const QRect& rect, bool focused)> OnDrawCell;
    // key: a Qt key code that the handler may clear (0).
    std::function<void(int& key)> OnKeyDown;
    std::function<void(char& key)> OnKeyPress;
    std::function<void(bool up, TShiftState shift, bool& handled, const QPoint& position)> OnMouseWheel;
    std::function<void(TMouseButton button, TShiftState shift, int x, int y)> OnMouseDown;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
};

class TNegato : public QWidget {
    Q_OBJECT
  public:
    enum TriMode {
        TRI_NONE = 0,
        TRI_POSITION = 1,
        TRI_ACQUISITION_TIME = 2,
        TRI_IMAGE_NUMBER = 3,
        TRI_SERIE_NUMBER = 4,
        TRI_ACQUISTION_NUMBER = 5
    };
    Q_ENUM(TriMode)
    Q_PROPERTY(int QOR_ColCount READ GetColCount WRITE SetColCount)
    Q_PROPERTY(int QOR_RowCount READ GetRowCount WRITE SetRowCount)
    Q_PROPERTY(int QOR_EltSize READ GetEltSize WRITE SetEltSize)
    Q_PROPERTY(TriMode QOR_Tri READ GetTri WRITE SetPTri)
    Q_PROPERTY(bool QOR_Enabled READ GetQOR_Enabled WRITE SetQOR_Enabled)
    using TNotifyEvent = std::function<void(TNegato* sender)>;
    using TMouseEvent =
        std::function<void(TNegato* sender, TMouseButton button, TShiftState shift, int x, int y)>;
    using TMouseWheelUpDownEvent =
        std::function<void(TNegato* sender, TShiftState shift, const QPoint& position, bool& handled)>;

    static constexpr int MaxImages = 32767;

    explicit TNegato(QWidget* owner = nullptr);
    ~TNegato() override;

    // --- set-up ---
    void SetViewer(TViewer2D* viewer);
    void LoadViewer();
    void SetColCount(int n);
    void SetRowCount(int n);
    void SetEltSize(int n);
    int GetColCount() const { return QOR_ColCount; }
    int GetRowCount() const { return QOR_RowCount; }
    int GetEltSize() const { return QOR_EltSize; }

    // --- images (the light box takes each image it accepts) ---
    // False, with a message, when the light box is full: the image then stays the caller's.
    [[nodiscard]] bool AddImage(DCM_STRUCT* image);
    // Appends the images in order, then sorts once by the mode and refreshes once (one QOR_OnPaint
    // for the list); a list that would overfill the light box is refused whole (message, nothing
    // taken, false).
    [[nodiscard]] bool AddListImage(const std::vector<DCM_STRUCT*>& images);
    // Loads folder + file (no separator inserted) for each file and adds it; the first file that
    // gives no image with pixel data stops the loop with "Problème au chargement des images!".
    void AddStringListImages(const std::vector<std::string>& files, const std::string& folder);
    bool SuppressImage(int position);
    void InitImages();
    void InitNegato();
    void SetBackgroundImageList(const std::vector<DCM_STRUCT*>* images) { backgroundImages = images; }

    // --- display and navigation ---
    void displayNegato(short page);
    void Refresh();
    void Next();
    void Prev();
    bool SetFocusToImageNumber(short position);

    // --- getters ---
    TViewer2D* GetViewer() const { return mainViewer; }
    const std::vector<DCM_STRUCT*>& GetImageList() const { return images; }
    short GetNbImages() const { return static_cast<short>(images.size()); }
    DCM_STRUCT* GetImage(short position) const;
    short GetIndex() const;
    short GetFocusImageNumber() const { return focusIndex; }
    TViewer2D* GetFocusViewer() const;
    DCM_STRUCT* GetFocusImage() const;
    short GetPage() const { return page; }
    const std::vector<TViewer2D*>& GetThumbnails() const { return thumbnails; }

    // --- menus, sorting, window and colour table ---
    void InitMenus();
    void SortImageName(QObject* sender = nullptr);
    void SortAcquisitionTime(QObject* sender = nullptr);
    void SortImagePosition(QObject* sender = nullptr);
    void SortImageNumber(QObject* sender = nullptr);
    void SortSerieNumber(QObject* sender = nullptr);
    void SortAcquisitionNumber(QObject* sender = nullptr);
    // Modes below 0 are ignored; leaves only the mode's own item checked; does not sort (the next
    // AddImage does).
    void SetPTri(TriMode mode);
    TriMode GetTri() const { return QOR_Tri; }
    void DynamiqueChange(QObject* sender = nullptr);
    void LutChange(QObject* sender = nullptr);
    void ChangeImage(QObject* sender = nullptr);
    void ChangeDynNegato(int begin, int end);
    void ChangeLutNegato(int lutType, int low, int high);
    void CopyManage(QObject* sender = nullptr);
    void PasteManage(QObject* sender = nullptr);
    void SetQOR_Enabled(bool on);
    bool GetQOR_Enabled() const { return QOR_Enabled; }
    // The writers under the names a form compiled by uic calls.
    void setQOR_ColCount(int n) { SetColCount(n); }
    void setQOR_RowCount(int n) { SetRowCount(n); }
    void setQOR_EltSize(int n) { SetEltSize(n); }
    void setQOR_Tri(TriMode mode) { SetPTri(mode); }
    void setQOR_Enabled(bool on) { SetQOR_Enabled(on); }
    void HideButtons();
    QString GetInfo() const;
    // The least image minimum and the greatest image maximum; 17000000 for an empty light box.
    int GetMin() const;
    int GetMax() const;
    QMenu* GetPopupMenu() const { return PopupMenu; }
    DCM_STRUCT* GetCopiedMask() const { return copiedMask.get(); }

    // --- profiles ---
    void StartProfil(QObject* sender = nullptr);
    void StopProfil(QObject* sender = nullptr);
    void ProfileToExcel(QObject* sender = nullptr);
    void Viewer_OnMouseMove(TViewer2D* sender, TShiftState shift, int x, int y);
    void RefreshProfil();
    // The spreadsheet name of column n + 1: 0 A, 25 Z, 26 AA, 701 ZZ, 702 AAA, ...; "ZZ" for n < 0.
    static QString ChiffreToLettre(short n);
    // The open profile pop-up; null before the first "Start" and after "Stop".
    TDcmProfilPop* GetProfilePopup() const { return profilePopup; }

    // --- handlers ---
    void ViewerClick(TViewer2D* sender);
    void DrawGrid1Click();
    void DrawGrid1DrawCell(QPainter& painter, int col, int row, const QRect& rect, bool focused);
    void DrawGrid1KeyDown(int& key);
    void DrawGrid1KeyPress(char& key);
    void ReactToMouseWheelDown(QObject* sender, TShiftState shift, const QPoint& position, bool& handled);
    void ReactToMouseWheelUp(QObject* sender, TShiftState shift, const QPoint& position, bool& handled);
    void ReactToMouseDown(QObject* sender, TMouseButton button, TShiftState shift, int x, int y);
    void preButtonClick();
    void followButtonClick();

    // --- events ---
    TMouseEvent QOR_OnMouseUp;    // never raised
    TNotifyEvent QOR_OnDblClick;  // never raised
    TNotifyEvent QOR_OnClick;
    TNotifyEvent QOR_OnChange;  // never raised
    TNotifyEvent QOR_OnPaint;
    TMouseEvent QOR_OnMouseDown;
    TMouseEvent QOR_OnMouseMove;  // never raised
    TMouseWheelUpDownEvent QOR_OnMouseWheelUp;
    TMouseWheelUpDownEvent QOR_OnMouseWheelDown;
    std::function<void(TNegato* sender, int& key, TShiftState shift)> QOR_OnKey;  // never raised

  protected:
    void mousePressEvent(QMouseEvent* event) override;

  private:
    int Thumbs() const { return static_cast<int>(thumbnails.size()); }
    void UpdateButtons();
    void UpdateLabel();
    // The thumbnail shows the image (null: nothing) without releasing what it showed before.
    static void ShowOn(TViewer2D* viewer, DCM_STRUCT* image);
    // Every viewer of the light box forgets the image (before it is deleted).
    void ForgetImage(const DCM_STRUCT* image);
    // Rebuilds the buffers of the page's images that the main viewer released.
    void KeepPageDisplays();
    void ClearImages(bool deleteImages);
    void SortWith(int (*compare)(void*, void*));
    void SortByMode();
    void CheckSortItem(QAction* item);
    bool Refuse(size_t added);
    QAction* NewItem(const char* caption, const char* name, void (TNegato::*handler)(QObject*));

    short focusIndex = 0;
    QMenu* PopupMenu = nullptr;
    QAction* DynamiqueItem = nullptr;
    QAction* LutItem = nullptr;
    QAction* CopyItem = nullptr;
    QAction* PasteItem = nullptr;
    QMenu* ProfilMenu = nullptr;
    QAction* StartItem = nullptr;
    QAction* StopItem = nullptr;
    QAction* ExportItem = nullptr;
    QAction* SeparatorItem = nullptr;
    QMenu* TriMenu = nullptr;
    QAction* SortNameItem = nullptr;
    QAction* SortTimeItem = nullptr;
    QAction* SortPositionItem = nullptr;
    QAction* SortImageNumberItem = nullptr;
    QAction* SortSerieNumberItem = nullptr;
    QAction* SortAcquisitionNumberItem = nullptr;
    std::unique_ptr<DCM_STRUCT> copiedMask;
    TNegatoGrid* Grid = nullptr;
    TViewer2D* mainViewer = nullptr;
    QPushButton* PrevButton = nullptr;
    QPushButton* NextButton = nullptr;
    QLabel* PositionLabel = nullptr;
    short page = 1;
    std::vector<TViewer2D*> thumbnails;
    int QOR_ColCount = 3;
    int QOR_RowCount = 3;
    int QOR_EltSize = 100;
    bool QOR_Enabled = true;
    TriMode QOR_Tri = TRI_NONE;
    const std::vector<DCM_STRUCT*>* backgroundImages = nullptr;
    TDcmProfilPop* profilePopup = nullptr;  // a child of the light box
    bool profileHooked = false;             // the main viewer's QOR_OnMouseMove calls Viewer_OnMouseMove
    std::vector<DCM_STRUCT*> images;        // owned
};
