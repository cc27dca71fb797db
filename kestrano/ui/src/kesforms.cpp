/*
 * Gives the dialogs their common services: translated captions, a title strip, a folder prompt,
 * opening a web page, strict number parsing and drawn pictures. A caption request passes from
 * Kes_ReadCaption through Kes_CaptionText to Kes_ReadSetting, with the language as the section
 * name and the control's present text as fallback. The folder prompt can be replaced through a
 * single hook held for the whole program, which is the only state kept here.
 */
#include <Kestrano/kesforms.h>
#include <Panelwerk/folder_dialog.h>
#include <Standard/std_process.h>
#include <Standard/std_xmlconfig.h>

#include <QAbstractButton>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <utility>

namespace {
// Created on first use, so it is ready even for a call made during static initialisation. The
// reference lets Kes_SetFolderBrowser change the stored hook itself.
KesFolderBrowser& Browser() {
    static KesFolderBrowser browser;
    return browser;
}
}  // namespace

std::string Kes_ReadSetting(const std::string& configFile, const std::string& section, const std::string& key,
                            const std::string& fallback) {
    // The reader leaves its buffer as it was on a missing key and puts the reason into it on a file
    // that does not parse: only a found, non-empty text is taken.
    std::string text;
    // Without a file or a section, such as when no language is set, the fallback is returned and
    // no file is read.
    if (configFile.empty() || section.empty()) return fallback;
    return Std_ReadXmlConfiguration(configFile, section, key, text) ? text : fallback;
}

QString Kes_ReadSetting(const QString& configFile, const QString& section, const char* key,
                        const QString& fallback) {
    return QString::fromStdString(
        Kes_ReadSetting(configFile.toStdString(), section.toStdString(), key, fallback.toStdString()));
}

std::string Kes_CaptionText(const KesDialogContext& context, const std::string& key,
                            const std::string& fallback) {
    return Kes_ReadSetting(context.configFile, context.language, key, fallback);
}

// A caption that is not found leaves the control as it was. Check boxes and push buttons both take
// the QAbstractButton branch; a null pointer or any other kind of widget passes through unchanged,
// because each cast gives null.
void Kes_ReadCaption(QWidget* control, const KesDialogContext& context, const std::string& key) {
    if (auto* label = qobject_cast<QLabel*>(control)) {
        label->setText(QString::fromStdString(Kes_CaptionText(context, key, label->text().toStdString())));
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        button->setText(QString::fromStdString(Kes_CaptionText(context, key, button->text().toStdString())));
    } else if (auto* box = qobject_cast<QGroupBox*>(control)) {
        box->setTitle(QString::fromStdString(Kes_CaptionText(context, key, box->title().toStdString())));
    }
}

QWidget* Kes_MakeTitlePanel(QWidget* form, const QString& heading, QLabel** title) {
    auto* panel = new QWidget(form);
    panel->setObjectName("TitlePanel");
    // A plain child widget does not paint its Window colour by itself; without this the white set
    // below would not show.
    panel->setAutoFillBackground(true);
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, Qt::white);
    // Set together with the white background, so that a dark desktop theme cannot put light text
    // on it.
    palette.setColor(QPalette::WindowText, Qt::black);
    panel->setPalette(palette);
    auto* label = new QLabel(heading, panel);
    label->setObjectName("lbTitle");
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    auto* layout = new QHBoxLayout(panel);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->addWidget(label);
    // The label belongs to the panel and the panel to the form, so the pointer handed out is valid
    // only as long as they live. Callers that need no access to it pass null.
    if (title) *title = label;
    return panel;
}

KesFolderBrowser Kes_SetFolderBrowser(KesFolderBrowser browser) {
    // Hands back the former hook, so a caller can replace it for a while and then restore it. An
    // empty one brings back the standard dialog.
    return std::exchange(Browser(), std::move(browser));
}

std::string Kes_BrowseFolder(QWidget* parent, const std::string& caption, const std::string& start) {
    if (Browser()) return Browser()(parent, caption, start);
    return Pnl_AskFolder(parent, QString::fromStdString(caption), QString::fromStdString(start))
        .toStdString();
}

bool Kes_OpenWebAddress(const std::string& address) {
    auto startsWith = [&](const char* scheme) {
        const std::string s(scheme);
        // An address must be longer than its scheme: the bare scheme with nothing after it is
        // refused. The comparison lowers only the address, so the schemes passed in must be in
        // lower case.
        if (address.size() <= s.size()) return false;
        for (size_t i = 0; i < s.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(address[i])) != s[i]) return false;
        return true;
    };
    // The text comes from the database: anything but a web page would be run or opened as a file.
    if (!startsWith("http://") && !startsWith("https://")) return false;
    // Refuses spaces, control characters and DEL anywhere in the text. The bytes are read as
    // unsigned because a signed char would make those from 0x80 up negative, and they would be
    // refused as well.
    for (unsigned char c : address)
        if (c <= ' ' || c == 0x7F) return false;
    return Std_ExecuteProcess(address, "", "", 1);
}

// Accepts a whole decimal number with optional white space around it: " 42 " gives 42, while "42a"
// and an empty text fail. On failure value is left unchanged.
bool Kes_ToInt(const std::string& text, int& value) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    const long v = std::strtol(begin, &end, 10);
    // Where long has 64 bits, 3000000000 parses without ERANGE and only the range test stops it;
    // where it has 32 bits, ERANGE does.
    if (end == begin || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
    while (*end && std::isspace(static_cast<unsigned char>(*end))) ++end;
    if (*end) return false;
    value = static_cast<int>(v);
    return true;
}

QPixmap Kes_ProductPicture(const std::string& kind, int size) {
    QPixmap picture(size, size);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(1, 1, size - 2, size - 2);
    auto badge = [&](QColor from, QColor to, const QString& text) {
        QLinearGradient fill(box.topLeft(), box.bottomRight());
        fill.setColorAt(0, from);
        fill.setColorAt(1, to);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(box, size / 6.0, size / 6.0);
        QFont font = p.font();
        font.setBold(true);
        // Longer texts get a smaller font, in whole pixels and never under 6: at size 96 "SQL"
        // gets 28 and "GL" 38, at size 16 "SQL" would get 4 and is raised to 6.
        font.setPixelSize(std::max(6, size * (text.size() > 2 ? 3 : 4) / 10));
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(box, Qt::AlignCenter, text);
    };
    if (kind == "sqlite") {
        badge(QColor(0x3d, 0x8f, 0xd1), QColor(0x0f, 0x4c, 0x81), "SQL");
    } else if (kind == "dcmtk") {
        badge(QColor(0x6d, 0x7b, 0x8d), QColor(0x2f, 0x3b, 0x4a), "DCM");
    } else if (kind == "opengl") {
        badge(QColor(0xd9, 0x4f, 0x3d), QColor(0x7a, 0x1f, 0x6e), "GL");
    } else if (kind == "news") {
        badge(QColor(0xf2, 0xb1, 0x34), QColor(0xc0, 0x6c, 0x12), "i");
    } else {
        // The product's mark: a falcon's wing over a scan circle.
        badge(QColor(0x1f, 0xa3, 0x9a), QColor(0x0b, 0x4f, 0x5c), "");
        // The line grows with the picture but stays at least one pixel wide: 4 at size 96, 1 at
        // size 16.
        p.setPen(QPen(Qt::white, std::max(1.0, size / 24.0)));
        // badge leaves its gradient brush in the painter, which would otherwise fill the circle.
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(box.adjusted(size * 0.2, size * 0.2, -size * 0.2, -size * 0.2));
        QPainterPath wing;
        // The points are fractions of size, so the shape keeps its proportions at any size.
        wing.moveTo(size * 0.18, size * 0.62);
        wing.quadTo(size * 0.5, size * 0.18, size * 0.84, size * 0.3);
        wing.quadTo(size * 0.56, size * 0.42, size * 0.44, size * 0.7);
        wing.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawPath(wing);
    }
    return picture;
}
