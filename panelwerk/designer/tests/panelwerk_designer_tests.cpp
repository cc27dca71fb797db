// Panelwerk's Designer plugin: every component on its palette page, made live on a form, and the
// non-visual components hidden when a form is built at run time.
#include <Panelwerk/component_icons.h>
#include <gtest/gtest.h>

#include <QPluginLoader>
#include <QWidget>
#include <QtUiPlugin/QDesignerCustomWidgetCollectionInterface>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>
#include <memory>

#include "designer_testing.h"
#include "screen_capture.h"

namespace {

using designer_testing::PaletteCase;

const char* const kGraphics = "Composants graphiques Quorvel";
const char* const kVolumes = "Utilitaires Volumes 3D Quorvel";
const char* const kSQLite = "SQLite Manager";

const std::vector<PaletteCase> kPalette = {
    {"TOpenGLPanel", kGraphics, "Panelwerk/opengl_panel.h", false},
    {"TViewer2D", kGraphics, "Panelwerk/viewer2d.h", false},
    {"TViewer2DToolbar", kGraphics, "Panelwerk/viewer2d_toolbar.h", false},
    {"TSerieViewer2D", kGraphics, "Panelwerk/serieviewer2d.h", false},
    {"TDynamic", kGraphics, "Panelwerk/dynamic.h", false},
    {"TLut", kGraphics, "Panelwerk/lut.h", false},
    {"THistogram", kGraphics, "Panelwerk/histogram.h", false},
    {"TTrackB", kGraphics, "Panelwerk/trackb.h", false},
    {"TSelectionGrid", kGraphics, "Panelwerk/selection_grid.h", false},
    {"TNavigator3D", kGraphics, "Panelwerk/navigator3d.h", false},
    {"TNegato", kGraphics, "Panelwerk/negato.h", false},
    {"TPointViewer", kGraphics, "Panelwerk/pointviewer.h", false},
    {"TOpenDicomManager", kGraphics, "Panelwerk/opendicommanager.h", false},
    {"TOpenDicomFilesComponent", kGraphics, "Panelwerk/component_icons.h", false},
    {"TVideoVFWComponent", kGraphics, "Panelwerk/component_icons.h", false},
    {"TViewer_vol_struct", kVolumes, "Panelwerk/tviewer_vol_struct.h", false},
    {"TSQLiteGrid", kSQLite, "Panelwerk/sqlitegrid.h", false},
    {"TSQLiteQueryComponent", kSQLite, "Panelwerk/component_icons.h", false},
};

TEST(PanelwerkDesigner, EveryComponentOnItsPage) {
    designer_testing::ExpectPalette("panelwerk", kPalette);
}

TEST(PanelwerkDesigner, EveryComponentShowsAndPaintsOnAForm) {
    designer_testing::ExpectLiveInstances("panelwerk", kPalette, kestrano::testing::SaveScreen);
}

// Outside Designer (a form loaded at run time) the non-visual components are made hidden; their
// properties still reach the component behind the icon. A suite of its own, so it runs in a process
// where Designer never initialised the plugin, as in a program.
TEST(PanelwerkRunTimeForm, NonVisualComponentsHiddenAtRunTime) {
    QPluginLoader loader(designer_testing::PluginPath("panelwerk"));
    QDesignerCustomWidgetCollectionInterface* collection = designer_testing::LoadCollection(loader);
    ASSERT_NE(collection, nullptr);
    QWidget form;
    form.resize(200, 200);
    for (const char* name : {"TOpenDicomFilesComponent", "TVideoVFWComponent", "TSQLiteQueryComponent"}) {
        SCOPED_TRACE(name);
        QDesignerCustomWidgetInterface* component = designer_testing::Find(collection, name);
        ASSERT_NE(component, nullptr);
        auto* icon = qobject_cast<TComponentIcon*>(component->createWidget(&form));
        ASSERT_NE(icon, nullptr);
        EXPECT_FALSE(icon->IsDesigning());
    }
    form.show();
    for (const TComponentIcon* icon : form.findChildren<TComponentIcon*>()) EXPECT_FALSE(icon->isVisible());

    auto* files = form.findChild<TOpenDicomFilesComponent*>();
    ASSERT_NE(files, nullptr);
    EXPECT_TRUE(files->setProperty("ReturnType", "DcmStructList"));
    EXPECT_TRUE(files->setProperty("MultiSelect", true));
    EXPECT_EQ(files->OpenDicomFiles().ReturnType, TOpenDicomFiles::DcmStructList);
    EXPECT_TRUE(files->OpenDicomFiles().GetMultipleSelect());
}

}  // namespace
