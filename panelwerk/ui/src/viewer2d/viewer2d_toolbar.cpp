/*
 * Builds a strip of four tool buttons that act on one 2D viewer of the surrounding form. The
 * constructor creates the buttons, collects the owner's viewers and binds the toolbar to one of
 * them, so a viewer added to the form later is not found. A click does nothing unless the bound
 * viewer has a current image. Button size and orientation are kept as state; the frame setters
 * resize the widget from the size, then layoutButtons flows the children by the orientation.
 */
#include <Panelwerk/viewer2d.h>
#include <Panelwerk/viewer2d_toolbar.h>

#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointingDevice>
#include <QToolButton>
#include <typeinfo>

namespace {

// How many toolbars of a form have bound themselves so far, kept on the form.
constexpr const char* kBoundCount = "kestranoToolbarsBound";

const char* const kGlyphNames[2][4] = {{"ZOOMIN", "ZOOMOUT", "LUT", "DYN"},
                                       {"ZOOMIN2", "ZOOMOUT2", "LUT2", "DYN2"}};

// Each side is one pixel less than the frame's thickness (46 or 56), so four buttons take 180 of
// 184 or 220 of 224 pixels and fit on one line.
int ButtonSide(SizeButtonType2 size) {
    return size == Small2 ? 45 : 55;
}

}  // namespace

TViewer2DToolbar::TViewer2DToolbar(QWidget* owner) : QWidget(owner) {
    setObjectName("Viewer2DToolbar");
    // No button exists yet, so this only sets the size; the resize event Qt delivers before the
    // first show places the buttons.
    setVerticalFrame();
    btnZoomIn = NewButton("btnZoomIn", 0, &TViewer2DToolbar::btnZoomInClick);
    btnZoomOut = NewButton("btnZoomOut", 1, &TViewer2DToolbar::btnZoomOutClick);
    btnLut = NewButton("btnLut", 2, &TViewer2DToolbar::btnLutClick);
    btnDyn = NewButton("btnDyn", 3, &TViewer2DToolbar::btnDynClick);
    // Needs all four buttons, since it writes through each pointer.
    loadImageButtons(Default);
    // Must precede bindToForm, which chooses from the lists filled here.
    findViewer2DOnForm(owner);
    bindToForm(owner);
    helpTexts = {"Zoom In", "Zoom Out", "Modify LUT", "Modify Dynamic"};
    setButtonsHelp(helpTexts);
}

TViewer2DToolbar::~TViewer2DToolbar() = default;

QToolButton* TViewer2DToolbar::NewButton(const char* name, int tag, void (TViewer2DToolbar::*click)()) {
    auto* button = new QToolButton(this);
    button->setObjectName(name);
    button->setFixedSize(ButtonSide(Default), ButtonSide(Default));
    button->setAutoRaise(true);
    button->setProperty("tag", tag);
    connect(button, &QToolButton::clicked, this, click);
    return button;
}

void TViewer2DToolbar::bindToForm(QObject* owner) {
    if (owner == nullptr || viewerNames.empty()) return;
    // Counted per form, so that a second form (or the same form built again) starts from its first
    // viewer; a toolbar beyond the form's viewers stays unbound.
    unsigned int used = owner->property(kBoundCount).toUInt();
    // With a single viewer the count is held at 1, so all toolbars share it. With three viewers,
    // counts 1, 2 and 3 pick indexes 0, 1 and 2, and a fourth toolbar stops below because 4 > 3.
    used = viewerNames.size() == 1 ? 1 : used + 1;
    owner->setProperty(kBoundCount, used);
    if (used > formViewers.size()) return;
    viewer = formViewers[used - 1];
    ViewerAssociated = QString::fromStdString(viewerNames[used - 1]);
}

void TViewer2DToolbar::btnZoomInClick() {
    zoomProcess(1);
}
void TViewer2DToolbar::btnZoomOutClick() {
    zoomProcess(-1);
}

void TViewer2DToolbar::zoomProcess(short direction) {
    if (viewer != nullptr && viewer->CurrentImage != nullptr) viewer->ExternalZoom(direction, 0.2f);
}

void TViewer2DToolbar::btnLutClick() {
    if (viewer != nullptr && viewer->CurrentImage != nullptr) viewer->ForceViewerLut(true);
}

void TViewer2DToolbar::btnDynClick() {
    if (viewer != nullptr && viewer->CurrentImage != nullptr) viewer->ForceDynamic(true);
}

void TViewer2DToolbar::setToolbarOrientation(OrientationType value) {
    // Stored before the frame is set, because layoutButtons reads it to choose columns or rows.
    orientation = value;
    if (value == Vertical) {
        setVerticalFrame();
    } else {
        setHorizontalFrame();
    }
}

void TViewer2DToolbar::setVerticalFrame() {
    if (buttonSize == Small2) {
        resize(46, 184);
    } else {
        resize(56, 224);
    }
    // Called directly as well as from resizeEvent: resizing to the current size sends no event,
    // and a hidden widget receives its event only later.
    layoutButtons();
}

void TViewer2DToolbar::setHorizontalFrame() {
    if (buttonSize == Small2) {
        resize(184, 46);
    } else {
        resize(224, 56);
    }
    layoutButtons();
}

void TViewer2DToolbar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutButtons();
}

void TViewer2DToolbar::layoutButtons() {
    // A flow of the child controls in creation order: vertical fills a column, then the next one to
    // the right; horizontal fills a row, then the next one below.
    int x = 0, y = 0, lineExtent = 0;
    for (QObject* child : children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (w == nullptr || w->isWindow()) continue;
        const QSize s = w->size();
        if (orientation == Vertical) {
            // Testing y > 0 keeps a control taller than the toolbar at the top of its column. At
            // height 224, 55-pixel buttons start at 0, 55, 110 and 165; a fifth would end at 275,
            // so it opens a column at x = 55.
            if (y > 0 && y + s.height() > height()) {
                x += lineExtent;
                y = 0;
                lineExtent = 0;
            }
            w->move(x, y);
            y += s.height();
            lineExtent = std::max(lineExtent, s.width());
        } else {
            if (x > 0 && x + s.width() > width()) {
                y += lineExtent;
                x = 0;
                lineExtent = 0;
            }
            w->move(x, y);
            x += s.width();
            lineExtent = std::max(lineExtent, s.height());
        }
    }
}

void TViewer2DToolbar::setButtonSize(SizeButtonType2 value) {
    buttonSize = value;
    const int side = ButtonSide(value);
    for (QToolButton* button : findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly)) {
        button->setFixedSize(side, side);
    }
    loadImageButtons(value);
    resize(value == Small2 ? 55 : 65, height());
    // Applies the frame for the new size, replacing the width set just above: a vertical Small2
    // toolbar ends at 46 x 184.
    setToolbarOrientation(orientation);
}

QPixmap TViewer2DToolbar::ButtonGlyphs(int tag, SizeButtonType2 size) {
    // Keeps the tag inside the four columns of kGlyphNames; any other tag gives a null pixmap.
    if (tag < 0 || tag > 3) return QPixmap();
    return QPixmap(QString(":/viewer_toolbar/") + kGlyphNames[size == Small2 ? 1 : 0][tag]);
}

void TViewer2DToolbar::loadImageButtons(SizeButtonType2 size) {
    const int glyph = size == Small2 ? 16 : 32;
    QToolButton* const buttons[4] = {btnZoomIn, btnZoomOut, btnLut, btnDyn};
    for (int tag = 0; tag < 4; ++tag) {
        const QPixmap glyphs = ButtonGlyphs(tag, size);
        QIcon icon;
        // Each pixmap holds two square glyphs side by side, normal then disabled. At Default size
        // they are cut from columns 0 to 31 and 32 to 63.
        icon.addPixmap(glyphs.copy(0, 0, glyph, glyph), QIcon::Normal);
        icon.addPixmap(glyphs.copy(glyph, 0, glyph, glyph), QIcon::Disabled);
        buttons[tag]->setIcon(icon);
        buttons[tag]->setIconSize(QSize(glyph, glyph));
    }
}

// Replaces the automatic binding and leaves the form's count alone; null unbinds the toolbar and
// clears the name.
void TViewer2DToolbar::setViewer2D(TViewer2D* value) {
    viewer = value;
    ViewerAssociated = value != nullptr ? value->objectName() : QString();
}

// Out of line: the pointer's conversion needs the viewer's whole class.
TViewer2D* TViewer2DToolbar::getViewer2D() const {
    return viewer;
}

void TViewer2DToolbar::findViewer2DOnForm(QObject* owner) {
    if (owner == nullptr) return;
    for (TViewer2D* candidate : owner->findChildren<TViewer2D*>()) {
        // findChildren also matches classes derived from TViewer2D; only exact instances are kept.
        // Both lists grow together, so one index serves viewer and name.
        if (typeid(*candidate) != typeid(TViewer2D)) continue;
        formViewers.push_back(candidate);
        viewerNames.push_back(candidate->objectName().toStdString());
    }
    update();
}

// Changes the names only; the viewers found and the current binding stay.
void TViewer2DToolbar::SetListe(const std::vector<std::string>& names) {
    viewerNames = names;
    update();
}

// Buttons disabled here are disabled explicitly, so a plain setEnabled(true) on the toolbar does
// not bring them back; call this method again.
void TViewer2DToolbar::setComponentEnabled(bool value) {
    EnabledComponent = value;
    // Disabling the toolbar greys every child on screen; only the buttons are switched themselves,
    // so other controls come back in the state they had.
    setEnabled(value);
    for (QToolButton* button : findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly)) {
        button->setEnabled(value);
    }
}

void TViewer2DToolbar::setButtonsHelp(const std::vector<std::string>& texts) {
    const QObjectList& controls = children();
    // Looks at as many leading children as there are texts, which reaches the buttons because the
    // constructor creates them first. The text is then chosen by tag, not by position, and "0"
    // leaves the tooltip as it was.
    for (size_t i = 0; i < texts.size() && i < static_cast<size_t>(controls.size()); ++i) {
        auto* button = qobject_cast<QToolButton*>(controls[static_cast<int>(i)]);
        if (button == nullptr) continue;
        const int tag = button->property("tag").toInt();
        if (tag < 0 || static_cast<size_t>(tag) >= texts.size() || texts[static_cast<size_t>(tag)] == "0")
            continue;
        button->setToolTip(QString::fromStdString(texts[static_cast<size_t>(tag)]));
    }
}

// Moves the pointer to a screen position, fractions dropped, and sends a left click to the widget
// there. Nothing is sent where this application has no widget.
void TViewer2DToolbar::setCursorPosition(float x, float y) {
    const QPoint global(static_cast<int>(x), static_cast<int>(y));
    QCursor::setPos(global);
    QWidget* target = QApplication::widgetAt(global);
    if (target == nullptr) return;
    QPointer<QWidget> guard(target);
    const QPointF local = target->mapFromGlobal(QPointF(global));
    QMouseEvent press(QEvent::MouseButtonPress, local, QPointF(global), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    // The press may have closed or deleted the widget.
    if (guard == nullptr) return;
    // The held-buttons argument describes the state after the event: left for the press, none for
    // the release.
    QMouseEvent release(QEvent::MouseButtonRelease, local, QPointF(global), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}
