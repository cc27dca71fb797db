// Trivista's component on a form designer's palette: the 3D viewer.
#include <StdForms/designer_package.h>
#include <Trivista/v3d_viewer.h>

#include <QPainter>

namespace {

// A shaded cube in perspective: a scene of its own.
QIcon CubeIcon() {
    // The three faces share their edges: the top and right faces are the front's edges shifted by
    // (9, -8), so corner (20, 11) goes to (29, 3). Move a corner in each polygon that uses it, or
    // gaps open.
    return DrawnDesignerIcon([](QPainter& p) {
        p.setPen(QPen(QColor(30, 30, 60), 1));
        p.setBrush(QColor(90, 130, 210));
        p.drawPolygon(QPolygonF({QPointF(3, 11), QPointF(20, 11), QPointF(20, 29), QPointF(3, 29)}));
        p.setBrush(QColor(150, 185, 240));
        p.drawPolygon(QPolygonF({QPointF(3, 11), QPointF(12, 3), QPointF(29, 3), QPointF(20, 11)}));
        p.setBrush(QColor(50, 80, 160));
        p.drawPolygon(QPolygonF({QPointF(20, 11), QPointF(29, 3), QPointF(29, 21), QPointF(20, 29)}));
    });
}

}  // namespace

namespace V3d_viewer {
// Page title, class name and header path are repeated in kPalette of the designer tests; change
// both together.
void Register(TDesignerPackage& package) {
    package.Register(
        QStringLiteral("Utilitaires Volumes 3D Quorvel"),
        {"V3D_VIEWER",
         "QOpenGLWidget",
         "Trivista/v3d_viewer.h",
         "3D viewer: DICOM slices, volume surfaces and animated volumes in one OpenGL scene, with "
         "camera, picking, measurement, clipping, screenshots and video",
         false,
         {300, 300},
         [](QWidget* parent, bool) -> QWidget* { return new V3D_VIEWER(parent); },
         CubeIcon});
}
}  // namespace V3d_viewer

// Q_OBJECT in a .cpp file needs the .moc include at the end, or the meta-object code is never
// compiled in.
class TTrivistaDesigner : public TDesignerPackage {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QDesignerCustomWidgetCollectionInterface_iid)
  public:
    explicit TTrivistaDesigner(QObject* parent = nullptr) : TDesignerPackage(parent) {
        // Runs once the base is built, so the viewer is registered before Qt gets the plugin
        // instance.
        V3d_viewer::Register(*this);
    }
};

#include "trivista_designer.moc"
