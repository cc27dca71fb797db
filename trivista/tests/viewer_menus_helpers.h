// Reading the 3D viewer's popup menus in tests: an item by its path of indexes, captions, a
// printed tree, and a click delivered as the menu delivers it (the handler runs once the event
// loop turns).
#pragma once

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QMenu>
#include <QStringList>
#include <initializer_list>
#include <stdexcept>
#include <string>

namespace trivista_menus_testing {

inline QAction* At(QMenu* menu, std::initializer_list<int> path) {
    QAction* item = nullptr;
    for (int i : path) {
        if (!menu || i < 0 || i >= menu->actions().size()) return nullptr;
        item = menu->actions()[i];
        menu = item->menu();
    }
    return item;
}

inline QAction* At(QAction* item, std::initializer_list<int> path) {
    return path.size() == 0 || !item ? item : At(item->menu(), path);
}

inline int Count(const QAction* item) {
    return item && item->menu() ? int(item->menu()->actions().size()) : 0;
}

// A separator's caption is "-".
inline QString Caption(const QAction* item) {
    return item->isSeparator() ? QString("-") : item->text();
}

inline QStringList Captions(const QAction* item) {
    QStringList out;
    if (item && item->menu())
        for (const QAction* a : item->menu()->actions()) out << Caption(a);
    return out;
}

// One line per item, depth first: the path of indexes, the caption, then C when checked, R for a
// radio item, D when disabled, T and the tag when it is not 0. With expertOnly, the items only the
// expert popup has (texture, clipping, the deletion and its separator) are left out, so both
// popups print alike.
inline void DumpInto(const QMenu* menu, const std::string& prefix, bool expertOnly, std::string& out) {
    if (!menu) return;
    const QList<QAction*> items = menu->actions();
    for (int i = 0; i < items.size(); ++i) {
        const QAction* a = items[i];
        const std::string caption = Caption(a).toStdString();
        if (expertOnly && (caption == "Texture" || caption == "Clipping" || caption == "Delete" ||
                           (caption == "-" && i + 1 < items.size() && items[i + 1]->text() == "Delete")))
            continue;
        const std::string path = prefix + std::to_string(i);
        out += path + " " + caption;
        if (a->isChecked()) out += " C";
        if (a->actionGroup() && a->actionGroup()->isExclusive()) out += " R";
        if (!a->isEnabled()) out += " D";
        if (a->data().toInt() != 0) out += " T" + std::to_string(a->data().toInt());
        out += "\n";
        DumpInto(a->menu(), path + ".", expertOnly, out);
    }
}

inline std::string Dump(const QMenu* menu, bool expertOnly = false) {
    std::string out;
    DumpInto(menu, "", expertOnly, out);
    return out;
}

// The item itself and everything under it.
inline std::string DumpItem(const QAction* item) {
    std::string out = Caption(item).toStdString() + (item->isChecked() ? " C" : "") + "\n";
    DumpInto(item->menu(), "", false, out);
    return out;
}

// A click on the item as a menu delivers it.
inline void Click(QAction* item) {
    if (!item) throw std::runtime_error("no such menu item");
    item->trigger();
    QCoreApplication::processEvents();
}

}  // namespace trivista_menus_testing
