/*
 * Offers small helpers for the windows: releasing owned data, opening a path or address, refusing
 * files that are not regular and switching a panel's controls.
 */
#include <Dicom/dcm_struct.h>
#include <Kestrano/kestools.h>
#include <Standard/std_log.h>
#include <Standard/std_regular_file.h>
#include <StdForms/std_dialogs.h>
#include <Volume/vol_struct.h>

#include <QCheckBox>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

TPanel::TPanel(QWidget* owner) : QFrame(owner) {}

void ClearDicomList(std::unique_ptr<TImageList>& list) {
    list.reset();
}

void ClearStringList(std::unique_ptr<std::vector<std::string>>& list) {
    list.reset();
}

void ClearVolume(std::unique_ptr<VOL_STRUCT>& volume) {
    volume.reset();
}

void OpenDocument(const QString& target) {
    // A path on disk opens as a local file; anything else (a web or mail address) as a URL.
    const QUrl url = QFileInfo::exists(target) ? QUrl::fromLocalFile(target) : QUrl(target);
    QDesktopServices::openUrl(url);
}

// True means refused, and the user has been told why; the caller should stop there.
bool Kes_RefuseNotRegularFile(const QString& path) {
    const std::string file = path.toStdString();
    const std::string why = Std_NotRegularFileReason(file);
    if (why.empty()) return false;
    Std_ShowMessageLines({"\"" + file + "\" is not opened: " + why + "."}, mtInformation, "Information");
    return true;
}

// Besides enabling, this ticks or clears each direct check box to match, so an earlier tick is
// lost. It descends into nested TPanel children only; boxes inside other containers keep their
// tick.
void EnableChildControls(QWidget* parent, bool enabled) {
    if (!parent) return;
    for (QWidget* child : parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        child->setEnabled(enabled);
        if (auto* box = qobject_cast<QCheckBox*>(child)) box->setChecked(enabled);
        if (qobject_cast<TPanel*>(child)) EnableChildControls(child, enabled);
    }
}
