// The replaceable modal dialogs, with Qt's dialogs as the default.
#include <Panelwerk/pnl_dialogs.h>

#include <QColorDialog>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QSpinBox>
#include <QStringList>
#include <algorithm>

namespace {

// "CSV file | *.csv|All|*.*" gives "CSV file (*.csv);;All (*.*)".
QString QtFilter(const std::string& filter) {
    const QStringList parts = QString::fromStdString(filter).split('|');
    QStringList out;
    // Parts are taken in pairs, description then patterns. A last part without a partner is
    // dropped, and an empty filter gives an empty string. "*.jpg;*.bmp" becomes "*.jpg *.bmp",
    // since Qt separates patterns by spaces.
    for (int i = 0; i + 1 < parts.size(); i += 2)
        out << parts[i].trimmed() + " (" + QString(parts[i + 1]).replace(';', ' ').trimmed() + ")";
    return out.join(";;");
}

// The compressor of a video: full frames, or Motion JPEG with its quality (offered only then).
PnlDialogAnswer VideoCompressionDialog(const PnlDialogRequest& r, QWidget* parent) {
    QDialog dialog(parent);
    dialog.setObjectName("VideoCompression");
    dialog.setWindowTitle(QString::fromStdString(r.caption));
    auto* compressor = new QComboBox(&dialog);
    compressor->setObjectName("Compressor");
    compressor->addItems({"Full Frames (Uncompressed)", "Motion JPEG"});
    auto* quality = new QSpinBox(&dialog);
    quality->setObjectName("Quality");
    quality->setRange(1, 100);
    quality->setValue(std::clamp(r.quality, 1, 100));
    // The list already stands on its first entry, full frames, before the signal is connected, so
    // the starting state has to be set by hand.
    quality->setEnabled(false);
    QObject::connect(compressor, &QComboBox::currentIndexChanged, quality,
                     [quality](int index) { quality->setEnabled(index == 1); });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto* layout = new QFormLayout(&dialog);
    layout->addRow("Compressor:", compressor);
    layout->addRow("Compression Quality:", quality);
    layout->addRow(buttons);
    PnlDialogAnswer a;
    a.accepted = dialog.exec() == QDialog::Accepted;
    // Both values are read after a cancel too, so a caller must look at accepted first.
    a.motionJpeg = compressor->currentIndex() == 1;
    a.quality = quality->value();
    return a;
}

PnlDialogAnswer QtDialogs(const PnlDialogRequest& r, QWidget* parent) {
    if (r.kind == PnlDialogRequest::VideoCompression) return VideoCompressionDialog(r, parent);
    PnlDialogAnswer a;
    const QString caption = QString::fromStdString(r.caption);
    if (r.kind == PnlDialogRequest::Colour) {
        // Colours travel with red in the low byte: 0xFF8000 is red 0, green 128, blue 255, and the
        // answer is packed the same way. A cancelled dialog gives an invalid colour, and a.colour
        // then keeps its default.
        const QColor c = QColorDialog::getColor(
            QColor(r.colour & 0xFF, (r.colour >> 8) & 0xFF, (r.colour >> 16) & 0xFF), parent, caption);
        a.accepted = c.isValid();
        if (a.accepted) a.colour = uint32_t(c.red()) | uint32_t(c.green()) << 8 | uint32_t(c.blue()) << 16;
        return a;
    }
    // A kind not tested above and other than SaveFile ends as an open dialog. A cancel comes back
    // as an empty name.
    const QString name = r.kind == PnlDialogRequest::SaveFile
                             ? QFileDialog::getSaveFileName(
                                   parent, caption, QString::fromStdString(r.fileName), QtFilter(r.filter))
                             : QFileDialog::getOpenFileName(
                                   parent, caption, QString::fromStdString(r.fileName), QtFilter(r.filter));
    a.accepted = !name.isEmpty();
    a.fileName = name.toStdString();
    return a;
}

// Built on first use, so a handler can be installed even from another unit's static
// initialisation. An empty handler means Qt's dialogs.
PnlDialogHandler& Current() {
    static PnlDialogHandler handler;
    return handler;
}

}  // namespace

// Hands back the handler it replaces, so that a caller can restore it later; passing an empty one
// brings Qt's dialogs back.
PnlDialogHandler Pnl_SetDialogHandler(PnlDialogHandler handler) {
    PnlDialogHandler previous = std::move(Current());
    Current() = std::move(handler);
    return previous;
}

PnlDialogAnswer Pnl_AskDialog(const PnlDialogRequest& request, QWidget* parent) {
    return Current() ? Current()(request, parent) : QtDialogs(request, parent);
}
