// Tinkerkit's components on a form designer's palette: the numeric edit and the checked group box.
#include <StdForms/designer_package.h>
#include <Tinkerkit/checkedgroupbox.h>
#include <Tinkerkit/numedit.h>

namespace {
const QString kToolbox = QStringLiteral("Toolbox Quorvel");
}

namespace NumEdit {
void Register(TDesignerPackage& package) {
    package.Register(kToolbox,
                     {"TNumEdit",
                      "Tinkerkit/numedit.h",
                      "Numeric edit: a one-line edit for decimal numbers that shows at least two decimals "
                      "once a decimal point is typed",
                      false,
                      {100, 21},
                      [](QWidget* parent, bool) -> QWidget* { return new TNumEdit(parent); }});
}
}  // namespace NumEdit

namespace CheckedGroupBox {
void Register(TDesignerPackage& package) {
    package.Register(kToolbox,
                     {"TCheckedGroupBox",
                      "Tinkerkit/checkedgroupbox.h",
                      "Checked group box: a group box with a check box on its caption line, switching its "
                      "content on and off",
                      true,
                      {185, 105},
                      [](QWidget* parent, bool) -> QWidget* { return new TCheckedGroupBox(parent); }});
}
}  // namespace CheckedGroupBox

class TTinkerkitDesigner : public TDesignerPackage {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QDesignerCustomWidgetCollectionInterface_iid)
  public:
    explicit TTinkerkitDesigner(QObject* parent = nullptr) : TDesignerPackage(parent) {
        NumEdit::Register(*this);
        CheckedGroupBox::Register(*this);
    }
};

#include "tinkerkit_designer.moc"
