// Tinkerkit's components on a form designer's palette: the numeric edit and the checked group box.
#include <StdForms/designer_package.h>
#include <Tinkerkit/checkedgroupbox.h>
#include <Tinkerkit/numedit.h>

#include <QPainter>

namespace {

// Both components register under this name, and the name is what makes a palette page: a second
// spelling would split them over two pages and upset the page count in the tests.
const QString kToolbox = QStringLiteral("Toolbox Quorvel");
const QColor kInk(40, 40, 52);

// A one-line edit holding a decimal number.
QIcon NumEditIcon() {
    return DrawnDesignerIcon([](QPainter& p) {
        p.setPen(QPen(kInk, 1));
        p.setBrush(Qt::white);
        // The corners lie on half pixels so that a pen 1 wide fills whole pixels: from 0.5 over a
        // width of 31 to 31.5, the outline covers columns 0 to 31.
        p.drawRect(QRectF(0.5, 7.5, 31, 17));
        QFont font = p.font();
        font.setPixelSize(14);
        font.setBold(true);
        p.setFont(font);
        p.drawText(QRectF(1, 8, 30, 16), Qt::AlignCenter, QStringLiteral("1.5"));
    });
}

// A group frame with a ticked box on its caption line.
QIcon CheckedGroupBoxIcon() {
    return DrawnDesignerIcon([](QPainter& p) {
        p.setPen(QPen(QColor(120, 120, 120), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(1.5, 7.5, 29, 22));
        p.setPen(QPen(kInk, 1));
        p.setBrush(Qt::white);
        // With the frame's top edge at y 7.5 and this box from 2.5 to 12.5, the edge runs through
        // the box's middle; drawn after the frame, the white fill hides the line there.
        p.drawRect(QRectF(4.5, 2.5, 10, 10));
        p.setPen(QPen(QColor(30, 130, 40), 2));
        p.drawPolyline(QPolygonF({QPointF(6.5, 7.5), QPointF(9, 10), QPointF(13, 4.5)}));
        p.setPen(QPen(kInk, 1.5));
        p.drawLine(QPointF(17, 7.5), QPointF(27, 7.5));
    });
}

}  // namespace

namespace NumEdit {
void Register(TDesignerPackage& package) {
    package.Register(kToolbox,
                     {"TNumEdit",
                      "QLineEdit",
                      "Tinkerkit/numedit.h",
                      "Numeric edit: a one-line edit for decimal numbers that shows at least two decimals "
                      "once a decimal point is typed",
                      false,
                      {100, 21},
                      [](QWidget* parent, bool) -> QWidget* { return new TNumEdit(parent); },
                      NumEditIcon});
}
}  // namespace NumEdit

namespace CheckedGroupBox {
// The declared base, QGroupBox, is an indirect one; a form has to name the same base in its custom
// widget entry, which the tests compare.
void Register(TDesignerPackage& package) {
    package.Register(kToolbox,
                     {"TCheckedGroupBox",
                      "QGroupBox",
                      "Tinkerkit/checkedgroupbox.h",
                      "Checked group box: a group box with a check box on its caption line, switching its "
                      "content on and off",
                      true,
                      {185, 105},
                      [](QWidget* parent, bool) -> QWidget* { return new TCheckedGroupBox(parent); },
                      CheckedGroupBoxIcon});
}
}  // namespace CheckedGroupBox

class TTinkerkitDesigner : public TDesignerPackage {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QDesignerCustomWidgetCollectionInterface_iid)
  public:
    // Registering in the constructor fills the palette as soon as Qt creates the plugin's
    // instance, for which the parent must stay optional.
    explicit TTinkerkitDesigner(QObject* parent = nullptr) : TDesignerPackage(parent) {
        NumEdit::Register(*this);
        CheckedGroupBox::Register(*this);
    }
};

#include "tinkerkit_designer.moc"
