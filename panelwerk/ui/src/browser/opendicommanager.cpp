/*
 * A row of three buttons that load DICOM images from picked files, a series or a folder into the
 * shared member images, then report through OnDicomSelected. Files and folders go through
 * LoadFiles, which keeps what Displayable accepts; a series is loaded by TOpenDicomFiles instead.
 * Each click handler ends in Notify, even after a cancel, when images is left as it was. The tag
 * property set in the constructor ties a button to its glyph and its hint.
 */
#include <Panelwerk/opendicommanager.h>
#include <Standard/std_files.h>
#include <Standard/std_log.h>
#include <StdForms/std_dialogs.h>
#include <StdForms/std_wait_bar.h>

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

#include "ask_path.h"

namespace {

constexpr int kButtonSize = 40;

// Kept: read from a DICOM file, not a structure set, with pixels.
bool Displayable(const DCM_STRUCT& image) {
    return image.IsDicom() && !image.isDicomRT() && image.isData();
}

// Draws in a cell of 32 x 32 from the painter's origin, so the caller chooses the cell by
// translating. Tag 0 gives two sheets, 1 gives three, and any other value the folder.
void DrawGlyph(QPainter& p, int tag, const QColor& ink) {
    p.setPen(QPen(ink, 1.5));
    // A sheet with a folded corner: the shape of a file.
    const auto sheet = [&](qreal x, qreal y) {
        QPainterPath path;
        path.moveTo(x, y);
        path.lineTo(x + 11, y);
        path.lineTo(x + 15, y + 4);
        path.lineTo(x + 15, y + 19);
        path.lineTo(x, y + 19);
        path.closeSubpath();
        p.setBrush(Qt::white);
        p.drawPath(path);
        p.drawLine(QPointF(x + 3, y + 8), QPointF(x + 12, y + 8));
        p.drawLine(QPointF(x + 3, y + 12), QPointF(x + 12, y + 12));
    };
    if (tag == 0) {
        sheet(5, 3);
        sheet(12, 10);
    } else if (tag == 1) {
        // Corners at (4, 2), (9, 6) and (14, 10): the last sheet ends at (29, 29), still inside
        // the cell, and each covers part of the one before.
        for (int i = 0; i < 3; ++i) sheet(4 + 5 * i, 2 + 4 * i);
    } else {
        QPainterPath folder;
        folder.moveTo(2, 8);
        folder.lineTo(12, 8);
        folder.lineTo(15, 11);
        folder.lineTo(30, 11);
        folder.lineTo(30, 27);
        folder.lineTo(2, 27);
        folder.closeSubpath();
        p.setBrush(QColor(240, 200, 90));
        p.drawPath(folder);
    }
}

}  // namespace

QPixmap TOpenDicomManager::ButtonGlyph(int tag) {
    QPixmap glyphs(64, 32);
    glyphs.fill(Qt::transparent);
    QPainter p(&glyphs);
    p.setRenderHint(QPainter::Antialiasing);
    DrawGlyph(p, tag, QColor(20, 40, 110));
    // Moves the origin to the right half, so the same coordinates draw the grey disabled glyph: x
    // = 2 lands on 34.
    p.translate(32, 0);
    DrawGlyph(p, tag, QColor(150, 150, 150));
    return glyphs;
}

TOpenDicomManager::TOpenDicomManager(QWidget* owner) : QWidget(owner) {
    setObjectName("OpenDicomManager");
    auto* flow = new QHBoxLayout(this);
    flow->setContentsMargins(0, 0, 0, 0);
    flow->setSpacing(0);
    const auto button = [&](const char* name, int tag, void (TOpenDicomManager::*click)()) {
        auto* b = new QToolButton(this);
        b->setObjectName(name);
        b->setFixedSize(kButtonSize, kButtonSize);
        b->setAutoRaise(true);
        // loadImageButtons and setButtonsHelp find a button's picture and text by this number, so
        // it must match the order of the hints.
        b->setProperty("tag", tag);
        connect(b, &QToolButton::clicked, this, click);
        flow->addWidget(b);
        return b;
    };
    btnOpenFiles = button("btnOpenFiles", 0, &TOpenDicomManager::btnOpenFilesClick);
    btnOpenSerie = button("btnOpenSerie", 1, &TOpenDicomManager::btnOpenSerieClick);
    btnOpenFolder = button("btnOpenFolder", 2, &TOpenDicomManager::btnOpenFolderClick);
    flow->addStretch();
    // Needs the three button pointers and their tags, so it comes after the buttons are made.
    loadImageButtons();
    setButtonsHelp({"Click here to open dicom file(s)", "Click here to open dicom serie",
                    "Click here to open dicom folder"});
}

TOpenDicomManager::~TOpenDicomManager() = default;

void TOpenDicomManager::loadImageButtons() {
    for (QToolButton* b : {btnOpenFiles, btnOpenSerie, btnOpenFolder}) {
        const QPixmap glyphs = ButtonGlyph(b->property("tag").toInt());
        QIcon icon;
        icon.addPixmap(glyphs.copy(0, 0, 32, 32), QIcon::Normal);
        icon.addPixmap(glyphs.copy(32, 0, 32, 32), QIcon::Disabled);
        b->setIcon(icon);
        b->setIconSize(QSize(32, 32));
    }
}

void TOpenDicomManager::setButtonsHelp(const std::vector<std::string>& hints) {
    // Each button takes the hint of its tag; "0" means none.
    for (QToolButton* b : findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly)) {
        const int tag = b->property("tag").toInt();
        // A list shorter than the tags is allowed: with two hints, the button of tag 2 is skipped
        // and keeps the hint it had.
        if (tag < 0 || tag >= static_cast<int>(hints.size()) || hints[tag] == "0") continue;
        b->setToolTip(QString::fromStdString(hints[tag]));
    }
}

// The handler is optional. It is also called when nothing new was loaded, so a call alone does not
// mean that images changed.
void TOpenDicomManager::Notify() {
    if (OnDicomSelected) OnDicomSelected(this);
}

void TOpenDicomManager::LoadFiles(const std::vector<std::string>& paths, bool inFolder,
                                  const std::vector<std::string>& notRead) {
    auto loaded = std::make_unique<TDicomImageList>();
    // The files the image model refuses are named with the reason, in one message after the load.
    std::vector<std::string> refused = notRead;
    {
        // The inner block destroys the wait bar before the message box opens; otherwise both would
        // be up together.
        TSTD_WAIT_BAR progress;
        progress.SetTitle("Loading ...");
        progress.SetNbOfSteps(static_cast<int>(paths.size()));
        for (const std::string& path : paths) {
            auto image = std::make_unique<DCM_STRUCT>(path.c_str(), false, true);
            // Only displayable images are kept, so the loaded list can be shorter than paths and
            // its indexes need not match them. A dropped image whose refusal line is empty goes
            // unreported.
            if (Displayable(*image))
                loaded->push_back(std::move(image));
            else if (const std::string line = image->GetRefusalLine(path, inFolder); !line.empty())
                refused.push_back(line);
            progress.Step("Please wait ...");
        }
    }
    // One line a file in the box, each refusal whole in its details.
    Std_ShowMessageLines(refused, mtInformation, "Information");
    // Replaces the earlier images even when no file was kept: the result is then an empty list,
    // not null.
    images = std::move(loaded);
}

void TOpenDicomManager::btnOpenFilesClick() {
    const QStringList chosen = AskPaths(this, "OpenDialog", "Open", "DICOM files (*.dcm);;All files (*)",
                                        QFileDialog::AcceptOpen, QFileDialog::ExistingFiles, QString());
    if (!chosen.isEmpty()) {
        std::vector<std::string> paths;
        for (const QString& path : chosen) paths.push_back(path.toStdString());
        LoadFiles(paths, false);
    }
    Notify();
}

void TOpenDicomManager::btnOpenSerieClick() {
    {
        TOpenDicomFiles opener;
        opener.ReturnType = TOpenDicomFiles::DcmStructList;
        // Execute returns true only with at least one series that has files, so index 0 exists.
        // Only that first list is taken, and it is moved out before opener is destroyed. It does
        // not pass through Displayable, so refused files remain in it.
        if (opener.Execute("", "")) images = opener.GetDicomStructList();
    }
    Notify();
}

void TOpenDicomManager::btnOpenFolderClick() {
    const QStringList chosen = AskPaths(this, "FolderDialog", "Please, select the directory", QString(),
                                        QFileDialog::AcceptOpen, QFileDialog::Directory, QString());
    if (!chosen.isEmpty()) {
        std::vector<std::string> paths, notRead;
        Std_FindFilesInFolder(chosen.first().toStdString(), "*", &paths, false, &notRead);
        // notRead starts the list of refusals, so what the folder search could not read appears in
        // the same message, ahead of the files refused on loading.
        LoadFiles(paths, true, notRead);
    }
    Notify();
}
