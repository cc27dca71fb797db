// Trivista's component on a form designer's palette: the 3D viewer.
#include <StdForms/designer_package.h>
#include <Trivista/v3d_viewer.h>

namespace V3d_viewer {
void Register(TDesignerPackage& package) {
    package.Register(
        QStringLiteral("Utilitaires Volumes 3D Quorvel"),
        {"V3D_VIEWER",
         "Trivista/v3d_viewer.h",
         "3D viewer: DICOM slices, volume surfaces and animated volumes in one OpenGL scene, with "
         "camera, picking, measurement, clipping, screenshots and video",
         false,
         {300, 300},
         [](QWidget* parent, bool) -> QWidget* { return new V3D_VIEWER(parent); }});
}
}  // namespace V3d_viewer

class TTrivistaDesigner : public TDesignerPackage {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QDesignerCustomWidgetCollectionInterface_iid)
  public:
    explicit TTrivistaDesigner(QObject* parent = nullptr) : TDesignerPackage(parent) {
        V3d_viewer::Register(*this);
    }
};

#include "trivista_designer.moc"
