// The viewer toolbar: four square buttons (zoom in, zoom out, colour table, window) that act on one
// 2D viewer of the same form. A toolbar finds the form's viewers when it is made and binds to one;
// code can bind it to another.
//
// Binding at construction: the toolbars made on one form bind to its viewers in the form's order
// (the first toolbar to the first viewer, the next to the next); a form with a single viewer binds
// every toolbar to it; a toolbar beyond the form's viewers, or on a form without one, stays unbound
// and its buttons do nothing. The count is kept per form.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <string>
#include <vector>

class QPixmap;
class QToolButton;
class TViewer2D;

// Published settings: their names are known to Qt, so a form stores them.
namespace ToolbarEnums {
Q_NAMESPACE
enum OrientationType { Vertical = 0, Horizontal = 1 };
Q_ENUM_NS(OrientationType)
enum SizeButtonType2 { Default = 0, Small2 = 1 };
Q_ENUM_NS(SizeButtonType2)
}  // namespace ToolbarEnums
using ToolbarEnums::Default;
using ToolbarEnums::Horizontal;
using ToolbarEnums::OrientationType;
using ToolbarEnums::SizeButtonType2;
using ToolbarEnums::Small2;
using ToolbarEnums::Vertical;

class TViewer2DToolbar : public QWidget {
    Q_OBJECT
    Q_PROPERTY(ToolbarEnums::OrientationType ToolbarOrientation READ getToolbarOrientation WRITE
                   setToolbarOrientation)
    Q_PROPERTY(QString ViewerAssociated READ getViewerAssociated)
    Q_PROPERTY(bool EnabledComponent READ getComponentEnabled WRITE setComponentEnabled)
    Q_PROPERTY(ToolbarEnums::SizeButtonType2 ButtonSize READ getSizeButtons WRITE setButtonSize)
  public:
    // owner is the form: the toolbar becomes its child and looks for its viewers.
    explicit TViewer2DToolbar(QWidget* owner = nullptr);
    ~TViewer2DToolbar() override;

    void btnZoomInClick();
    void btnZoomOutClick();
    // Zoom of the bound viewer by direction x 0.2, when it shows an image.
    void zoomProcess(short direction);
    // The bound viewer's colour table or window pop-up, forced on its images; nothing without an
    // image.
    void btnLutClick();
    void btnDynClick();

    OrientationType getToolbarOrientation() const { return orientation; }
    // Vertical: 46 x 184 with Small2 buttons, else 56 x 224, buttons top to bottom; horizontal the
    // other way round, buttons left to right.
    void setToolbarOrientation(OrientationType value);
    void setVerticalFrame();
    void setHorizontalFrame();
    SizeButtonType2 getSizeButtons() const { return buttonSize; }
    // Buttons of 45 x 45 (Small2) or 55 x 55 (Default) with the glyphs of that size; the frame of
    // the current orientation follows.
    void setButtonSize(SizeButtonType2 value);
    void loadImageButtons(SizeButtonType2 size);
    // The two glyphs of a button (tag 0 zoom in, 1 zoom out, 2 colour table, 3 window) side by side,
    // the normal one then the disabled one: 64 x 32 for Default, 32 x 16 for Small2.
    static QPixmap ButtonGlyphs(int tag, SizeButtonType2 size);

    // Binds the viewer and names it; setViewerName only renames.
    void setViewer2D(TViewer2D* viewer);
    void setViewerName(const QString& name) { ViewerAssociated = name; }
    QString getViewerAssociated() const { return ViewerAssociated; }
    TViewer2D* getViewer2D() const;
    // Appends the names of the owner's viewers (exactly TViewer2D, not derived classes) in the
    // owner's order.
    void findViewer2DOnForm(QObject* owner);
    const std::vector<std::string>& GetListe() const { return viewerNames; }
    void SetListe(const std::vector<std::string>& names);

    bool getComponentEnabled() const { return EnabledComponent; }
    // Enables or disables the toolbar and its buttons; other child controls keep their own state.
    void setComponentEnabled(bool value);
    void setEnabledComponent(bool value) { setComponentEnabled(value); }  // the name uic calls
    // Each button takes the text of its tag as its hint; a text "0" leaves it without one.
    void setButtonsHelp(const std::vector<std::string>& texts);

    // Moves the mouse cursor to the screen point (x, y), truncated, and delivers a left press and
    // release to the widget under that point. The click is synthetic: it reaches only this
    // program's widgets, never another program's window, and no system click is made; where the
    // platform does not let a program move the cursor (Wayland) the cursor stays but the click is
    // still delivered.
    static void setCursorPosition(float x, float y);

    QToolButton* btnZoomIn = nullptr;
    QToolButton* btnZoomOut = nullptr;
    QToolButton* btnLut = nullptr;
    QToolButton* btnDyn = nullptr;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void layoutButtons();
    void bindToForm(QObject* owner);
    QToolButton* NewButton(const char* name, int tag, void (TViewer2DToolbar::*click)());

    OrientationType orientation = Vertical;
    SizeButtonType2 buttonSize = Default;
    bool EnabledComponent = true;
    QString ViewerAssociated;
    QPointer<TViewer2D> viewer;           // cleared when the viewer goes first
    std::vector<TViewer2D*> formViewers;  // the viewers whose names are in viewerNames, same order
    std::vector<std::string> viewerNames;
    std::vector<std::string> helpTexts;
};
