/*
 * Edits a decimal number by filtering keys as they arrive and completing the text when focus
 * leaves. keyPressEvent passes the editing keys on and asks VerifyKey about typed characters.
 * focusOutEvent runs ExitControl before it emits exited, so a listener reads the completed text.
 */
#include <Tinkerkit/numedit.h>

#include <QKeyEvent>

TNumEdit::TNumEdit(QWidget* owner) : QLineEdit(owner) {
    setText("0.00");
    // The standard menu's Paste would bring in text that never passes keyPressEvent.
    setContextMenuPolicy(Qt::NoContextMenu);
}

bool TNumEdit::VerifyKey(const QString& text, QChar key) {
    if (key == QChar(8)) return true;
    if (!QStringLiteral("0123456789.-").contains(key)) return false;
    if (key == '.' && text.contains('.')) return false;
    // A minus is accepted only while the field is empty, so a sign cannot be put before existing
    // digits.
    if (key == '-' && !text.isEmpty()) return false;
    return true;
}

QString TNumEdit::ExitControl(const QString& text) {
    QString t = text;
    if (t.startsWith('.')) t.prepend('0');
    // "-" with no digit is no number; "-." followed by digits keeps its sign and gets its "0".
    if (t == "-" || t == "-.")
        t = "0";
    else if (t.startsWith("-."))
        t.insert(1, '0');
    // "5." becomes "5.00" and ".5" leaves as "0.50"; "5", "5.234" and an empty text stay as they
    // are.
    if (t.endsWith('.')) t += "00";
    if (t.size() >= 2 && t[t.size() - 2] == '.') t += '0';
    return t;
}

void TNumEdit::keyPressEvent(QKeyEvent* event) {
    // Moving and deleting keys pass; clipboard shortcuts and every other control are refused.
    switch (event->key()) {
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Home:
        case Qt::Key_End:
        case Qt::Key_Delete:
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape: QLineEdit::keyPressEvent(event); return;
        case Qt::Key_Backspace: QLineEdit::keyPressEvent(event); return;
        default: break;
    }
    const QString typed = event->text();
    if (typed.size() != 1 ||
        (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) ||
        !VerifyKey(text(), typed[0])) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void TNumEdit::focusOutEvent(QFocusEvent* event) {
    const QString corrected = ExitControl(text());
    if (corrected != text()) setText(corrected);
    QLineEdit::focusOutEvent(event);
    emit exited();
}
