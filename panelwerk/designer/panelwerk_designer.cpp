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

#include <QPainter>
#include <QPixmap>

namespace {

// These page titles decide which palette page an entry lands on. The plugin's tests hold their own
// copies of the three strings, so a changed title has to change there too.
const QString kGraphics = QStringLiteral("Composants graphiques Quorvel");
const QString kVolumes = QStringLiteral("Utilitaires Volumes 3D Quorvel");
const QString kSQLite = QStringLiteral("SQLite Manager");

// Factory for the visual controls. The second parameter is there only so that Create and
// CreateIcon share one signature and fit the same field of an entry; the parent owns the new
// widget.
template <class T>
QWidget* Create(QWidget* parent, bool) {
    return new T(parent);
}

// A non-visual component shows as its icon only in the designer's own form.
template <class T>
QWidget* CreateIcon(QWidget* parent, bool designing) {
    auto* icon = new T(parent);
    // Told before the icon is handed out, so the caller never holds one in the wrong state. With
    // false, as on a form loaded by a program, the icon stays hidden even after the form is shown.
    icon->SetDesigning(designing);
    return icon;
}

// The palette's icons: the viewer toolbar's glyphs where a component is one of its buttons' controls,
// the face a non-visual component shows on a form, and small drawings for the others.

const QColor kInk(40, 40, 52);
// Fill behind the table, histogram and track bar drawings, which kInk then outlines.
const QColor kPaper(250, 250, 244);
// Colour of the two cursor lines in the histogram icon.
const QColor kAccent(200, 40, 30);

// The normal half of a toolbar button's glyph (zoom in, zoom out, colour table, window).
QIcon ToolbarGlyph(int tag) {
    // Tags count from 0 in the order named above: the toolbar's own entry takes 0, the colour
    // table control 2 and the window control 3. The copy keeps the leftmost 32 by 32 pixels, which
    // leaves the other half out.
    return QIcon(TViewer2DToolbar::ButtonGlyphs(tag, ToolbarEnums::Default).copy(0, 0, 32, 32));
}

// Paints a temporary, parentless instance into a pixmap, so the palette shows the same face as the
// form without a second drawing to maintain. QWidget::render works on a widget that was never
// shown. The instance dies on return and the icon keeps only the pixels.
template <class T>
QIcon FaceIcon() {
    T face(nullptr);
    QPixmap canvas(face.sizeHint());
    // A new pixmap starts with undefined pixels; the fill gives a known value to whatever the face
    // does not paint.
    canvas.fill(Qt::transparent);
    face.render(&canvas);
    return QIcon(canvas);
}

// A grey slice of a body on a black image, in the rectangle.
void DrawSlice(QPainter& p, const QRectF& r) {
    // The insets are fractions of the rectangle, so one routine serves a whole icon as well as a 9
    // by 9 thumbnail. In a 28 by 28 square the grey body is 19.6 wide and 16.8 high, and the light
    // spot 5.6 by 7, a little left of and above the centre.
    p.fillRect(r, Qt::black);
    // The painter's state is not restored: on return it still has no pen and the light grey brush.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(150, 150, 150));
    p.drawEllipse(r.adjusted(r.width() * 0.15, r.height() * 0.2, -r.width() * 0.15, -r.height() * 0.2));
    p.setBrush(QColor(225, 225, 225));
    p.drawEllipse(r.adjusted(r.width() * 0.35, r.height() * 0.35, -r.width() * 0.45, -r.height() * 0.4));
}

// A table: a header row, rows below, the second one selected.
void DrawGrid(QPainter& p, const QColor& header) {
    // The header takes y 4 to 10 and three rows of 6 follow, from 10, 16 and 22; the blue band at
    // 16 is the second of them. Fills come first, since they would cover the lines.
    p.fillRect(QRectF(2, 4, 28, 24), kPaper);
    p.fillRect(QRectF(2, 4, 28, 6), header);
    p.fillRect(QRectF(2, 16, 28, 6), QColor(90, 140, 220));
    p.setPen(QPen(kInk, 1));
    p.setBrush(Qt::NoBrush);
    // A line one unit wide centred on a half coordinate covers exactly one unit: 2.5 covers 2 to
    // 3. The outline therefore lies inside the filled area, whose right edge is 30, instead of
    // straddling it.
    p.drawRect(QRectF(2.5, 4.5, 27, 23));
    for (double y : {10.5, 16.5, 22.5}) p.drawLine(QPointF(2.5, y), QPointF(29.5, y));
    p.drawLine(QPointF(13.5, 4.5), QPointF(13.5, 27.5));
}

QIcon OpenGLPanelIcon() {
    // The routine passed here draws in a 32 by 32 square with y growing downwards, as the other
    // drawn icons do.
    return DrawnDesignerIcon([](QPainter& p) {
        p.fillRect(QRectF(1, 1, 30, 30), QColor(20, 20, 30));
        // The gradient runs from lower left to upper right, which gives each corner of the
        // triangle its own colour. The lower left corner lies before the start and is plain red,
        // the lower right falls at about 0.53, almost pure green, and the apex at 0.8, more than
        // half way from green to blue.
        QLinearGradient shade(6, 26, 26, 6);
        shade.setColorAt(0, QColor(230, 40, 40));
        shade.setColorAt(0.5, QColor(40, 200, 60));
        shade.setColorAt(1, QColor(60, 80, 240));
        p.setPen(Qt::NoPen);
        p.setBrush(shade);
        p.drawPolygon(QPolygonF({QPointF(16, 4), QPointF(28, 27), QPointF(4, 27)}));
    });
}

QIcon Viewer2DIcon() {
    return DrawnDesignerIcon([](QPainter& p) {
        DrawSlice(p, QRectF(2, 2, 28, 28));
        // DrawSlice has left the painter without a pen and with a solid brush. Both are set again,
        // or the frame would not appear and the rectangle would be filled over the slice.
        p.setPen(QPen(kInk, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(2, 2, 28, 28));
    });
}

QIcon SerieViewerIcon() {
    return DrawnDesignerIcon([](QPainter& p) {
        p.setPen(QPen(kInk, 1));
        // Counts down so that the farther sheet is painted first and the nearer one overlaps it: 2
        // gives a sheet at (10.5, 0.5), 1 gives one at (6.5, 4.5). The slice then covers the lower
        // left of both.
        for (int i : {2, 1}) {
            p.setBrush(QColor(110, 110, 110));
            p.drawRect(QRectF(2.5 + 4 * i, 0.5 + 4 * (2 - i), 21, 21));
        }
        DrawSlice(p, QRectF(2, 8, 22, 22));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(2.5, 8.5, 21, 21));
    });
}

QIcon HistogramIcon() {
    return DrawnDesignerIcon([](QPainter& p) {
        p.fillRect(QRectF(1, 1, 30, 30), kPaper);
        // Bar heights in units, measured up from the baseline at y 29. The loop's limit of 9 is
        // the length of this array, so both change together.
        const int heights[] = {4, 9, 16, 24, 20, 12, 18, 8, 5};
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(70, 70, 90));
        // Bars start every 3 units and are 2.5 wide, leaving a gap of 0.5. The last starts at 27
        // and ends at 29.5; the tallest, 24 high, reaches up to y 5, so all stay within the frame.
        for (int i = 0; i < 9; ++i) p.drawRect(QRectF(3 + 3 * i, 29 - heights[i], 2.5, heights[i]));
        // Drawn after the bars so that the cursors stay visible where they cross the third and the
        // eighth.
        p.setPen(QPen(kAccent, 1.5));
        p.drawLine(QPointF(9.5, 2), QPointF(9.5, 30));
        p.drawLine(QPointF(24.5, 2), QPointF(24.5, 30));
        p.setPen(QPen(kInk, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(1.5, 1.5, 29, 29));
    });
}

QIcon TrackBarIcon() {
    return DrawnDesignerIcon([](QPainter& p) {
        p.setPen(QPen(kInk, 1));
        // Seven ticks, from 4.5 to 28.5 in steps of 4.
        for (int x = 4; x <= 28; x += 4) p.drawLine(QPointF(x + 0.5, 22), QPointF(x + 0.5, 26));
        p.setBrush(kPaper);
        p.drawRect(QRectF(2.5, 13.5, 27, 4));
        p.setBrush(QColor(70, 110, 190));
        // Painted over the track, with its tip at (18.5, 21): one unit above the ticks and midway
        // between those at 16.5 and 20.5.
        p.drawPolygon(
            QPolygonF({QPointF(16, 6), QPointF(21, 6), QPointF(21, 18), QPointF(18.5, 21), QPointF(16, 18)}));
    });
}

QIcon SelectionGridIcon() {
    // The same table as in the SQLite grid's icon; the header colour and the missing cylinder tell
    // the two apart on the palette.
    return DrawnDesignerIcon([](QPainter& p) { DrawGrid(p, QColor(190, 190, 180)); });
}

QIcon SQLiteGridIcon() {
    return DrawnDesignerIcon([](QPainter& p) {
        DrawGrid(p, QColor(150, 190, 150));
        // A database cylinder over the table's corner.
        p.setPen(QPen(kInk, 1));
        p.setBrush(QColor(240, 200, 60));
        // The body goes first and the two ellipses over it, so that they hide the straight edges
        // at y 18 and 29 and make it look round. The top one comes last because its whole outline
        // has to show as the lid.
        p.drawRect(QRectF(18.5, 18, 12, 11));
        p.drawEllipse(QRectF(18.5, 26, 12, 5));
        p.drawEllipse(QRectF(18.5, 15.5, 12, 5));
    });
}

QIcon NavigatorIcon() {
    return DrawnDesignerIcon([](QPainter& p) {
        // Axial, sagittal and coronal views, each with the lines through the common point.
        for (const QPointF corner : {QPointF(1, 1), QPointF(17, 1), QPointF(1, 17)}) {
            // Each view is 14 by 14. The three corners fill three quarters of the icon, and the
            // lower right quarter stays empty.
            const QRectF view(corner, QSizeF(14, 14));
            DrawSlice(p, view);
            // Set inside the loop, since each DrawSlice call takes the pen away. The lines of the
            // first view cross at (7.5, 8.5), inside the slice's light spot.
            p.setPen(QPen(QColor(240, 220, 40), 1));
            p.drawLine(QPointF(view.left() + 6.5, view.top()), QPointF(view.left() + 6.5, view.bottom()));
            p.drawLine(QPointF(view.left(), view.top() + 7.5), QPointF(view.right(), view.top() + 7.5));
        }
    });
}

QIcon LightBoxIcon() {
    return DrawnDesignerIcon([](QPainter& p) {
        p.fillRect(QRectF(0, 0, 32, 32), QColor(70, 70, 70));
        // Thumbnails of 9 units every 10, starting at 1.5: they span 1.5 to 10.5, 11.5 to 20.5 and
        // 21.5 to 30.5, which leaves a gap of 1 between them and an equal margin of 1.5 on both
        // sides.
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col) DrawSlice(p, QRectF(1.5 + 10 * col, 1.5 + 10 * row, 9, 9));
    });
}

QIcon PointViewerIcon() {
    return DrawnDesignerIcon([](QPainter& p) {
        // The three axes start here: red to the right, green upwards (y falls from 20 to 2) and
        // blue to the lower left, which reads as the axis coming towards the viewer.
        const QPointF origin(12, 20);
        p.setPen(QPen(QColor(210, 40, 40), 2));
        p.drawLine(origin, QPointF(30, 20));
        p.setPen(QPen(QColor(40, 160, 40), 2));
        p.drawLine(origin, QPointF(12, 2));
        p.setPen(QPen(QColor(40, 70, 220), 2));
        p.drawLine(origin, QPointF(2, 30));
        // Without this the dot would get a rim from the blue axis's pen, 2 units wide.
        p.setPen(Qt::NoPen);
        p.setBrush(kInk);
        p.drawEllipse(QPointF(22, 10), 3, 3);
    });
}

QIcon OpenButtonsIcon() {
    return DrawnDesignerIcon([](QPainter& p) {
        // An open folder, with the arrow of what it hands over.
        p.setPen(QPen(kInk, 1));
        p.setBrush(QColor(230, 190, 80));
        // The back of the folder with its tab; the lighter front painted next covers its lower
        // part and slants to the right, which makes the folder look open.
        p.drawPolygon(QPolygonF({QPointF(2, 8), QPointF(10, 8), QPointF(13, 11), QPointF(24, 11),
                                 QPointF(24, 28), QPointF(2, 28)}));
        p.setBrush(QColor(250, 215, 110));
        p.drawPolygon(QPolygonF({QPointF(6, 15), QPointF(30, 15), QPointF(25, 28), QPointF(2, 28)}));
        p.setPen(QPen(QColor(30, 120, 40), 2.5));
        // The shaft and the two strokes of the head all end at (22, 1.5), the tip. The shaft
        // starts at y 9, clear of the folder's upper edge at 11.
        p.drawLine(QPointF(22, 9), QPointF(22, 1.5));
        p.drawLine(QPointF(18, 5.5), QPointF(22, 1.5));
        p.drawLine(QPointF(26, 5.5), QPointF(22, 1.5));
    });
}

QIcon VolumeSlicesIcon() {
    return DrawnDesignerIcon([](QPainter& p) {
        DrawSlice(p, QRectF(1, 1, 22, 22));
        // An alpha of 150 out of 255 lets the grey slice show through where the two squares
        // overlap, from 9 to 23 both ways, as in a fused display.
        p.fillRect(QRectF(9, 9, 22, 22), QColor(240, 120, 20, 150));
        p.setPen(QPen(kInk, 1));
        p.setBrush(Qt::NoBrush);
        // The outlines follow both fills, so the translucent orange does not tint the first one.
        p.drawRect(QRectF(1.5, 1.5, 21, 21));
        p.drawRect(QRectF(9.5, 9.5, 21, 21));
    });
}

}  // namespace

namespace Openglpanel {
// An entry is filled by position: class name, base class, header, description, a flag, width and
// height, factory and icon. The last two are functions passed uncalled, so nothing is created or
// painted while the entry is being registered. The class name, page and header also stand in the
// tests' table.
void Register(TDesignerPackage& package) {
    package.Register(kGraphics, {"TOpenGLPanel",
                                 "QOpenGLWidget",
                                 "Panelwerk/opengl_panel.h",
                                 "OpenGL panel: owns one rendering context and lends it to a drawing routine",
                                 false,
                                 {200, 200},
                                 Create<TOpenGLPanel>,
                                 OpenGLPanelIcon});
}
}  // namespace Openglpanel

namespace Viewer2d {
void Register(TDesignerPackage& package) {
    package.Register(kGraphics,
                     {"TViewer2D",
                      "QOpenGLWidget",
                      "Panelwerk/viewer2d.h",
                      "2D viewer: one DICOM image, or several superposed, with zoom, pan, window, colour "
                      "table, drawn objects and measurements",
                      false,
                      {256, 256},
                      Create<TViewer2D>,
                      Viewer2DIcon});
}
}  // namespace Viewer2d

namespace Viewer2dtoolbar {
// The icon is wrapped in a lambda because the entry takes a function without arguments, while
// ToolbarGlyph needs a tag.
void Register(TDesignerPackage& package) {
    package.Register(kGraphics,
                     {"TViewer2DToolbar",
                      "QWidget",
                      "Panelwerk/viewer2d_toolbar.h",
                      "Viewer toolbar: zoom in, zoom out, colour table and window buttons acting on a 2D "
                      "viewer of the same form",
                      false,
                      {56, 224},
                      Create<TViewer2DToolbar>,
                      [] { return ToolbarGlyph(0); }});
}
}  // namespace Viewer2dtoolbar

namespace Serieviewer2d {
// The empty braces give no width and height of the entry's own, unlike the 256 by 256 of the plain
// 2D viewer.
void Register(TDesignerPackage& package) {
    package.Register(kGraphics,
                     {"TSerieViewer2D",
                      "QFrame",
                      "Panelwerk/serieviewer2d.h",
                      "Series viewer: the images of a series one at a time, in a 2D viewer with its toolbar "
                      "and a track bar",
                      false,
                      {},
                      Create<TSerieViewer2D>,
                      SerieViewerIcon});
}
}  // namespace Serieviewer2d

namespace Dynamic {
// Shows glyph 3, the toolbar's window button, since this control sets the same display window.
void Register(TDesignerPackage& package) {
    package.Register(kGraphics,
                     {"TDynamic",
                      "QWidget",
                      "Panelwerk/dynamic.h",
                      "Window control: chooses the display window of an image with maximum, centre and "
                      "minimum bars and defined settings",
                      false,
                      {},
                      Create<TDynamic>,
                      [] { return ToolbarGlyph(3); }});
}
}  // namespace Dynamic

namespace Lut {
// Shows glyph 2, the toolbar's colour table button, so the control can be recognised from the
// toolbar.
void Register(TDesignerPackage& package) {
    package.Register(kGraphics,
                     {"TLut",
                      "QWidget",
                      "Panelwerk/lut.h",
                      "Colour table control: chooses the colour table of an image's display and the range "
                      "it spreads over",
                      false,
                      {},
                      Create<TLut>,
                      [] { return ToolbarGlyph(2); }});
}
}  // namespace Lut

namespace Histogram {
void Register(TDesignerPackage& package) {
    package.Register(kGraphics,
                     {"THistogram",
                      "QWidget",
                      "Panelwerk/histogram.h",
                      "Histogram control: the grey-level histogram of a viewer's image, with two threshold "
                      "cursors and the binarised result",
                      false,
                      {400, 300},
                      Create<THistogram>,
                      HistogramIcon});
}
}  // namespace Histogram

namespace Trackb {
void Register(TDesignerPackage& package) {
    package.Register(kGraphics,
                     {"TTrackB",
                      "QWidget",
                      "Panelwerk/trackb.h",
                      "Track bar: one value between a minimum and a maximum, with title, bounds, edit and "
                      "step buttons",
                      false,
                      {},
                      Create<TTrackB>,
                      TrackBarIcon});
}
}  // namespace Trackb

namespace Selectiongrid {
void Register(TDesignerPackage& package) {
    package.Register(kGraphics,
                     {"TSelectionGrid",
                      "QTableWidget",
                      "Panelwerk/selection_grid.h",
                      "Selection grid: a table of texts under a header row; rows selected, sorted by column "
                      "and exported",
                      false,
                      {320, 120},
                      Create<TSelectionGrid>,
                      SelectionGridIcon});
}
}  // namespace Selectiongrid

namespace Navigator3d {
void Register(TDesignerPackage& package) {
    package.Register(kGraphics,
                     {"TNavigator3D",
                      "QWidget",
                      "Panelwerk/navigator3d.h",
                      "Three-plane navigator: axial, sagittal and coronal views of a series or a volume "
                      "around one point",
                      false,
                      {},
                      Create<TNavigator3D>,
                      NavigatorIcon});
}
}  // namespace Navigator3d

namespace Negato {
void Register(TDesignerPackage& package) {
    package.Register(kGraphics,
                     {"TNegato",
                      "QWidget",
                      "Panelwerk/negato.h",
                      "Light box: pages of thumbnails of a series, with sorting, window, colour table and "
                      "profiles",
                      false,
                      {},
                      Create<TNegato>,
                      LightBoxIcon});
}
}  // namespace Negato

namespace Pointviewer {
void Register(TDesignerPackage& package) {
    package.Register(kGraphics,
                     {"TPointViewer",
                      "QOpenGLWidget",
                      "Panelwerk/pointviewer.h",
                      "Point viewer: coordinate axes, one 3D point and a line of text in perspective, turned "
                      "with the mouse",
                      false,
                      {100, 100},
                      Create<TPointViewer>,
                      PointViewerIcon});
}
}  // namespace Pointviewer

namespace Opendicommanager {
void Register(TDesignerPackage& package) {
    package.Register(kGraphics,
                     {"TOpenDicomManager",
                      "QWidget",
                      "Panelwerk/opendicommanager.h",
                      "Open buttons panel: opens DICOM images from files, from a series of the study "
                      "browser or from a folder",
                      false,
                      {},
                      Create<TOpenDicomManager>,
                      OpenButtonsIcon});
}
}  // namespace Opendicommanager

namespace Opendicomfiles {
// The class registered is the widget that stands for TOpenDicomFiles on a form. Properties set on
// it, such as ReturnType and MultiSelect, reach the component behind it. It needs CreateIcon:
// Create would drop the designing flag and the icon would never be told where it is shown.
void Register(TDesignerPackage& package) {
    package.Register(kGraphics,
                     {"TOpenDicomFilesComponent",
                      "QWidget",
                      "Panelwerk/component_icons.h",
                      "TOpenDicomFiles (non-visual): runs the study browser and hands over the chosen "
                      "series as file lists or loaded images",
                      false,
                      {32, 32},
                      CreateIcon<TOpenDicomFilesComponent>,
                      FaceIcon<TOpenDicomFilesComponent>});
}
}  // namespace Opendicomfiles

namespace Videovfw {
// Its header is component_icons.h, shared with the other non-visual components, not one named
// after the unit. FaceIcon is passed uncalled because it builds a widget, which Qt allows only
// once the application object exists.
void Register(TDesignerPackage& package) {
    package.Register(kGraphics,
                     {"TVideoVFWComponent",
                      "QWidget",
                      "Panelwerk/component_icons.h",
                      "TVideoVFW (non-visual): live video of a capture device on a panel, single images and "
                      "AVI sequences",
                      false,
                      {32, 32},
                      CreateIcon<TVideoVFWComponent>,
                      FaceIcon<TVideoVFWComponent>});
}
}  // namespace Videovfw

namespace Tviewer_vol_struct {
// The sole entry on the volumes page; the other viewers are on the graphics page.
void Register(TDesignerPackage& package) {
    package.Register(kVolumes,
                     {"TViewer_vol_struct",
                      "QWidget",
                      "Panelwerk/tviewer_vol_struct.h",
                      "Volume slice viewer: a volume slice by slice, optionally fused with a second volume, "
                      "with alpha and window bars",
                      false,
                      {},
                      Create<TViewer_vol_struct>,
                      VolumeSlicesIcon});
}
}  // namespace Tviewer_vol_struct

namespace Sqlitegrid {
void Register(TDesignerPackage& package) {
    package.Register(kSQLite,
                     {"TSQLiteGrid",
                      "QTableWidget",
                      "Panelwerk/sqlitegrid.h",
                      "SQLite grid: the result of an SQLite query, column names then one row per result row",
                      false,
                      {320, 120},
                      Create<TSQLiteGrid>,
                      SQLiteGridIcon});
}
}  // namespace Sqlitegrid

namespace Sqlitequery {
// Shares its page with the SQLite grid, but goes in as an icon component: CreateIcon and FaceIcon
// take the place of Create and a drawn icon.
void Register(TDesignerPackage& package) {
    package.Register(kSQLite,
                     {"TSQLiteQueryComponent",
                      "QWidget",
                      "Panelwerk/component_icons.h",
                      "TSQLiteQuery (non-visual): runs SQL against one SQLite database file and keeps the "
                      "whole result",
                      false,
                      {32, 32},
                      CreateIcon<TSQLiteQueryComponent>,
                      FaceIcon<TSQLiteQueryComponent>});
}
}  // namespace Sqlitequery

// The object Qt's plugin loader creates, through the constructor's default argument, and queries
// as a custom widget collection. Because Q_OBJECT stands in a source file, the generated .moc file
// has to be included at the end.
class TPanelwerkDesigner : public TDesignerPackage {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QDesignerCustomWidgetCollectionInterface_iid)
  public:
    // The base class is complete before this body runs, so the units can already add their entries
    // to it through *this.
    explicit TPanelwerkDesigner(QObject* parent = nullptr) : TDesignerPackage(parent) {
        // Each call is qualified with its unit's namespace; a bare Register would find the member
        // inherited from TDesignerPackage instead. A new component needs its own Register
        // function, a call in this list and a row in the tests' palette table, which follows the
        // same order.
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
