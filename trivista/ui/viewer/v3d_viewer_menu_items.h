// The items of the viewer's popup menus: one QAction each, the children of an item in the QMenu
// the item carries (QAction::menu()). An item belongs to the menu it sits in (its QObject parent),
// or to the viewer while it sits nowhere; freeing an item frees its children with it.
//
// Qt toggles a checkable action before its click is delivered; here a click changes no check mark
// by itself: the handlers set them, after their scene operation succeeded. Handlers run queued,
// once the popup has closed, so a handler may free the item that was clicked.
#pragma once

#include <QAction>
#include <QMenu>
#include <QString>

class V3D_VIEWER;

namespace v3d_menu {

using Handler = void (V3D_VIEWER::*)(QObject* Sender);

class MenuItem : public QAction {
  public:
    MenuItem(V3D_VIEWER* viewer, QObject* parent, const QString& caption, Handler onClick);
    ~MenuItem() override;

    V3D_VIEWER* Viewer;
    Handler OnClick;
    bool Checked = false;  // the check mark as the handlers set it
    bool Radio = false;    // radio items of one parent form one group

  private:
    void RestoreChecks();
    void Click();
};

// A new item owned by the viewer, in no menu; "-" makes a separator.
MenuItem* NewItem(V3D_VIEWER* viewer, const QString& caption, Handler onClick = nullptr);
void SetCaption(QAction* item, const QString& caption);
QString Caption(const QAction* item);

// The menu of the item's children; created on demand by EnsureChildren.
QMenu* Children(const QAction* item);
QMenu* EnsureChildren(QAction* item);
int Count(const QAction* item);
// The child at the index, or null.
QAction* ChildAt(const QAction* item, int index);

// The menu the item sits in, or null.
QMenu* Container(const QAction* item);
// The item whose child this item is; null for an item at the top of a popup or in no menu.
QAction* ParentItem(const QAction* item);
// The item's place among its parent's children (0 first); -1 in no menu.
int Index(const QAction* item);

// Puts an item of the viewer into a menu at the index (at the end when the index is past the
// last child); the menu takes it over.
void Insert(QMenu* menu, int index, QAction* item);
void Append(QMenu* menu, QAction* item);
void Append(QAction* parent, QAction* item);
// Takes the item out of its menu; the viewer owns it again.
void Take(QAction* item);

bool IsChecked(const QAction* item);
// Checking a radio item unchecks its radio siblings.
void SetChecked(QAction* item, bool checked);
bool IsRadio(const QAction* item);
void SetRadio(QAction* item, bool radio);
// Tag 0 unless set (model items carry -1, the one-volume copy its volume number).
int Tag(const QAction* item);
void SetTag(QAction* item, int tag);
Handler OnClickOf(const QAction* item);
void SetOnClick(QAction* item, Handler onClick);

}  // namespace v3d_menu
