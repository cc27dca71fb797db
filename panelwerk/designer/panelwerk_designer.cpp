// Panelwerk's components on a form designer's palette: each unit's Register adds its class to the
// package's collection, on the page where the package offers it.
#include <Panelwerk/component_icons.h>
#include <Panelwerk/dynamic.h>
#include <Panelwerk/histogram.h>
#include <Panelwerk/lut.h>
#include <Panelwerk/navigator3d.h>
#include <Panelwerk/negato.h>
#include <Panelwerk/opendicommanager.h>
#include <Panelwerk/opengl_panel.h>
#include <Panelwerk/pointviewer.h>
#include <Panelwerk/selection_grid.h>
#include <Panelwerk/serieviewer2d.h>
#include <Panelwerk/sqlitegrid.h>
#include <Panelwerk/trackb.h>
#include <Panelwerk/tviewer_vol_struct.h>
#include <Panelwerk/viewer2d.h>
#include <Panelwerk/viewer2d_toolbar.h>
#include <StdForms/designer_package.h>

namespace {

const QString kGraphics = QStringLiteral("Composants graphiques Quorvel");
const QString kVolumes = QStringLiteral("Utilitaires Volumes 3D Quorvel");
const QString kSQLite = QStringLiteral("SQLite Manager");

template <class T>
QWidget* Create(QWidget* parent, bool) {
    return new T(parent);
}

// A non-visual component shows as its icon only in the designer's own form.
template <class T>
QWidget* CreateIcon(QWidget* parent, bool designing) {
    auto* icon = new T(parent);
    icon->SetDesigning(designing);
    return icon;
}

}  // namespace

namespace Openglpanel {
void Register(TDesignerPackage& package) {
    package.Register(kGraphics, {"TOpenGLPanel",
                                 "Panelwerk/opengl_panel.h",
                                 "OpenGL panel: owns one rendering context and lends it to a drawing routine",
                                 false,
                                 {200, 200},
                                 Create<TOpenGLPanel>});
}
}  // namespace Openglpanel

namespace Viewer2d {
void Register(TDesignerPackage& package) {
    package.Register(kGraphics,
                     {"TViewer2D",
                      "Panelwerk/viewer2d.h",
                      "2D viewer: one DICOM image, or several superposed, with zoom, pan, window, colour "
                      "table, drawn objects and measurements",
                      false,
                      {256, 256},
                      Create<TViewer2D>});
}
}  // namespace Viewer2d

namespace Viewer2dtoolbar {
void Register(TDesignerPackage& package) {
    package.Register(kGraphics,
                     {"TViewer2DToolbar",
                      "Panelwerk/viewer2d_toolbar.h",
                      "Viewer toolbar: zoom in, zoom out, colour table and window buttons acting on a 2D "
                      "viewer of the same form",
                      false,
                      {56, 224},
                      Create<TViewer2DToolbar>});
}
}  // namespace Viewer2dtoolbar

namespace Serieviewer2d {
void Register(TDesignerPackage& package) {
    package.Register(kGraphics,
                     {"TSerieViewer2D",
                      "Panelwerk/serieviewer2d.h",
                      "Series viewer: the images of a series one at a time, in a 2D viewer with its toolbar "
                      "and a track bar",
                      false,
                      {},
                      Create<TSerieViewer2D>});
}
}  // namespace Serieviewer2d

namespace Dynamic {
void Register(TDesignerPackage& package) {
    package.Register(kGraphics,
                     {"TDynamic",
                      "Panelwerk/dynamic.h",
                      "Window control: chooses the display window of an image with maximum, centre and "
                      "minimum bars and defined settings",
                      false,
                      {},
                      Create<TDynamic>});
}
}  // namespace Dynamic

namespace Lut {
void Register(TDesignerPackage& package) {
    package.Register(kGraphics,
                     {"TLut",
                      "Panelwerk/lut.h",
                      "Colour table control: chooses the colour table of an image's display and the range "
                      "it spreads over",
                      false,
                      {},
                      Create<TLut>});
}
}  // namespace Lut

namespace Histogram {
void Register(TDesignerPackage& package) {
    package.Register(kGraphics,
                     {"THistogram",
                      "Panelwerk/histogram.h",
                      "Histogram control: the grey-level histogram of a viewer's image, with two threshold "
                      "cursors and the binarised result",
                      false,
                      {400, 300},
                      Create<THistogram>});
}
}  // namespace Histogram

namespace Trackb {
void Register(TDesignerPackage& package) {
    package.Register(kGraphics,
                     {"TTrackB",
                      "Panelwerk/trackb.h",
                      "Track bar: one value between a minimum and a maximum, with title, bounds, edit and "
                      "step buttons",
                      false,
                      {},
                      Create<TTrackB>});
}
}  // namespace Trackb

namespace Selectiongrid {
void Register(TDesignerPackage& package) {
    package.Register(kGraphics,
                     {"TSelectionGrid",
                      "Panelwerk/selection_grid.h",
                      "Selection grid: a table of texts under a header row; rows selected, sorted by column "
                      "and exported",
                      false,
                      {320, 120},
                      Create<TSelectionGrid>});
}
}  // namespace Selectiongrid

namespace Navigator3d {
void Register(TDesignerPackage& package) {
    package.Register(kGraphics,
                     {"TNavigator3D",
                      "Panelwerk/navigator3d.h",
                      "Three-plane navigator: axial, sagittal and coronal views of a series or a volume "
                      "around one point",
                      false,
                      {},
                      Create<TNavigator3D>});
}
}  // namespace Navigator3d

namespace Negato {
void Register(TDesignerPackage& package) {
    package.Register(kGraphics,
                     {"TNegato",
                      "Panelwerk/negato.h",
                      "Light box: pages of thumbnails of a series, with sorting, window, colour table and "
                      "profiles",
                      false,
                      {},
                      Create<TNegato>});
}
}  // namespace Negato

namespace Pointviewer {
void Register(TDesignerPackage& package) {
    package.Register(kGraphics,
                     {"TPointViewer",
                      "Panelwerk/pointviewer.h",
                      "Point viewer: coordinate axes, one 3D point and a line of text in perspective, turned "
                      "with the mouse",
                      false,
                      {100, 100},
                      Create<TPointViewer>});
}
}  // namespace Pointviewer

namespace Opendicommanager {
void Register(TDesignerPackage& package) {
    package.Register(kGraphics,
                     {"TOpenDicomManager",
                      "Panelwerk/opendicommanager.h",
                      "Open buttons panel: opens DICOM images from files, from a series of the study "
                      "browser or from a folder",
                      false,
                      {},
                      Create<TOpenDicomManager>});
}
}  // namespace Opendicommanager

namespace Opendicomfiles {
void Register(TDesignerPackage& package) {
    package.Register(kGraphics,
                     {"TOpenDicomFilesComponent",
                      "Panelwerk/component_icons.h",
                      "TOpenDicomFiles (non-visual): runs the study browser and hands over the chosen "
                      "series as file lists or loaded images",
                      false,
                      {32, 32},
                      CreateIcon<TOpenDicomFilesComponent>});
}
}  // namespace Opendicomfiles

namespace Videovfw {
void Register(TDesignerPackage& package) {
    package.Register(kGraphics,
                     {"TVideoVFWComponent",
                      "Panelwerk/component_icons.h",
                      "TVideoVFW (non-visual): live video of a capture device on a panel, single images and "
                      "AVI sequences",
                      false,
                      {32, 32},
                      CreateIcon<TVideoVFWComponent>});
}
}  // namespace Videovfw

namespace Tviewer_vol_struct {
void Register(TDesignerPackage& package) {
    package.Register(kVolumes,
                     {"TViewer_vol_struct",
                      "Panelwerk/tviewer_vol_struct.h",
                      "Volume slice viewer: a volume slice by slice, optionally fused with a second volume, "
                      "with alpha and window bars",
                      false,
                      {},
                      Create<TViewer_vol_struct>});
}
}  // namespace Tviewer_vol_struct

namespace Sqlitegrid {
void Register(TDesignerPackage& package) {
    package.Register(kSQLite,
                     {"TSQLiteGrid",
                      "Panelwerk/sqlitegrid.h",
                      "SQLite grid: the result of an SQLite query, column names then one row per result row",
                      false,
                      {320, 120},
                      Create<TSQLiteGrid>});
}
}  // namespace Sqlitegrid

namespace Sqlitequery {
void Register(TDesignerPackage& package) {
    package.Register(kSQLite,
                     {"TSQLiteQueryComponent",
                      "Panelwerk/component_icons.h",
                      "TSQLiteQuery (non-visual): runs SQL against one SQLite database file and keeps the "
                      "whole result",
                      false,
                      {32, 32},
                      CreateIcon<TSQLiteQueryComponent>});
}
}  // namespace Sqlitequery

class TPanelwerkDesigner : public TDesignerPackage {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QDesignerCustomWidgetCollectionInterface_iid)
  public:
    explicit TPanelwerkDesigner(QObject* parent = nullptr) : TDesignerPackage(parent) {
        Openglpanel::Register(*this);
        Viewer2d::Register(*this);
        Viewer2dtoolbar::Register(*this);
        Serieviewer2d::Register(*this);
        Dynamic::Register(*this);
        Lut::Register(*this);
        Histogram::Register(*this);
        Trackb::Register(*this);
        Selectiongrid::Register(*this);
        Navigator3d::Register(*this);
        Negato::Register(*this);
        Pointviewer::Register(*this);
        Opendicommanager::Register(*this);
        Opendicomfiles::Register(*this);
        Videovfw::Register(*this);
        Tviewer_vol_struct::Register(*this);
        Sqlitegrid::Register(*this);
        Sqlitequery::Register(*this);
    }
};

#include "panelwerk_designer.moc"
