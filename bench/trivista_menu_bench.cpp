// The 3D viewer's menus and forms. UpdateExpertMenu with 50 volumes and 50 images in the scene
// (2 500 clipping entries, 11 805 items) beside building the same tree of QMenus and
// QActions directly, with no bookkeeping: both free the tree of the previous run first, as
// UpdateExpertMenu frees the expert branches it replaces, and both let Qt handle the events the
// new menus posted, as the event loop does after the update. "ratio" is ours / plain.
#include <Trivista/v3d_viewer.h>

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <memory>
#include <vector>

#include "bench_compare.h"
#include "bench_qt.h"

namespace {

using namespace kestrano::bench;

constexpr int kVolumes = 50;
constexpr int kImages = 50;

// The plain side: an item with children is a QMenu, a leaf a QAction of its menu.
QMenu* Sub(QMenu* parent, const QString& caption) {
    QMenu* m = parent->addMenu(caption);
    return m;
}

void Radios(QMenu* parent, const QString& caption, std::initializer_list<const char*> items, int checked) {
    QMenu* m = Sub(parent, caption);
    int i = 0;
    for (const char* item : items) {
        QAction* a = m->addAction(item);
        a->setCheckable(true);
        a->setChecked(i++ == checked);
    }
}

std::unique_ptr<QMenu> PlainExpertTree() {
    auto popup = std::make_unique<QMenu>();
    QMenu* volumes = Sub(popup.get(), "Volumes");
    popup->addMenu("Frames");
    QMenu* images = Sub(popup.get(), "Images");
    popup->addSeparator();
    popup->addAction("Reset");
    for (int i = 0; i < kImages; ++i) {
        QMenu* image = Sub(images, QStringLiteral("Image %1").arg(i));
        image->addAction("Lut");
        image->addAction("Dynamic");
        Radios(image, "Opacity", {"0%", "25%", "50%", "75%", "100%"}, 3);
        image->addAction("Informations");
        image->addSeparator();
        image->addAction("Delete");
    }
    for (int v = 0; v < kVolumes; ++v) {
        QMenu* volume = Sub(volumes, QStringLiteral("Volume %1").arg(v));
        volume->addAction("Color");
        Radios(volume, "Rendering", {"Wire Rendering", "Full Rendering"}, 1);
        Radios(volume, "Material", {"Classic", "Bone", "Chrome", "Plastic", "Glass"}, 0);
        Radios(volume, "Opacity", {"0%", "25%", "50%", "75%", "100%"}, 4);
        volume->addAction("Informations");
        QMenu* texture = Sub(volume, "Texture");
        texture->addAction("Add");
        texture->addAction("Delete");
        QMenu* clipping = Sub(volume, "Clipping");
        for (int i = 0; i < kImages; ++i) {
            QMenu* entry = Sub(clipping, QStringLiteral("Image %1").arg(i));
            entry->addAction("Add");
            entry->addAction("Delete");
            entry->addAction("Side");
        }
        volume->addSeparator();
        volume->addAction("Delete");
    }
    return popup;
}

int CountItems(const QMenu* menu) {
    int n = 0;
    for (const QAction* a : menu->actions()) n += 1 + (a->menu() ? CountItems(a->menu()) : 0);
    return n;
}

void BM_UpdateExpertMenu(benchmark::State& state) {
    V3D_VIEWER viewer;
    // The items of models the scene does not hold: the menus need no model to be built.
    for (int i = 0; i < kImages; ++i) viewer.BuildImageMenu();
    for (int v = 0; v < kVolumes; ++v) viewer.BuildVolumeMenu();
    viewer.UpdateExpertMenu();
    std::unique_ptr<QMenu> plain = PlainExpertTree();
    const int ours =
        CountItems(viewer.ExpertPopup) - 9;  // less Light and its child, Back Color, Axis and its 5
    ComparePerRun(
        state,
        [&] {
            viewer.UpdateExpertMenu();
            QCoreApplication::sendPostedEvents();
        },
        [&] {
            plain.reset();
            plain = PlainExpertTree();
            QCoreApplication::sendPostedEvents();
        },
        1e3, "ours_ms", "plain_ms");
    state.counters["items"] = ours;
    state.counters["plain_items"] = CountItems(plain.get());
}

}  // namespace

BENCHMARK(BM_UpdateExpertMenu)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv) {
    return RunQtBenchmarks(argc, argv);
}
