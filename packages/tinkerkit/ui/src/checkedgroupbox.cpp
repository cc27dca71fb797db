/*
 * Builds a group box with a child check box on its caption line and keeps the box's geometry tied
 * to title and font. The check box alone holds the state: reads and writes go straight to it, and
 * its toggled signal leads through CheckBoxCheck to the client's OnCheck. Geometry is recomputed
 * on parent, font and style changes and again on each paint, which is how a changed title is
 * picked up. A QPointer holds the box, so it reads as null once deleted elsewhere.
 */
#include <Tinkerkit/checkedgroupbox.h>

#include <QCheckBox>
#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QStyleOptionGroupBox>
#include <QStylePainter>
#include <algorithm>

TCustomCheckedGroupBox::TCustomCheckedGroupBox(QWidget* owner) : QGroupBox(owner) {
    checkBox = new QCheckBox(this);
    checkBox->setObjectName("CheckBox");
    // toggled fires on every real change, by a click or by setChecked, and never for the same value.
    connect(checkBox.data(), &QCheckBox::toggled, this, [this] { CheckBoxCheck(checkBox.data()); });
    ResizeCheckBox();
}

TCustomCheckedGroupBox::~TCustomCheckedGroupBox() = default;  // the box is a child: Qt frees it

bool TCustomCheckedGroupBox::GetChecked() const {
    return checkBox && checkBox->isChecked();
}

void TCustomCheckedGroupBox::SetChecked(bool value) {
    if (checkBox) checkBox->setChecked(value);
}

void TCustomCheckedGroupBox::CheckBoxCheck(QObject*) {
    if (OnCheck) OnCheck(this);
}

void TCustomCheckedGroupBox::ResizeCheckBox() {
    if (!checkBox || checkBox->parentWidget() == nullptr) return;
    const QFontMetrics metrics(font());
    const int cx = title().isEmpty() ? 0 : metrics.horizontalAdvance(title());
    const int cy = title().isEmpty() ? 0 : metrics.height();
    // A title 80 pixels wide and 22 high gives a box of 99 by 22; an empty title gives 19 by 17.
    checkBox->setGeometry(8, 0, cx + 19, std::max(cy, 17));
}

bool TCustomCheckedGroupBox::event(QEvent* e) {
    const bool result = QGroupBox::event(e);
    if (e->type() == QEvent::ParentChange) ResizeCheckBox();
    return result;
}

void TCustomCheckedGroupBox::changeEvent(QEvent* e) {
    QGroupBox::changeEvent(e);
    if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange) ResizeCheckBox();
}

void TCustomCheckedGroupBox::paintEvent(QPaintEvent*) {
    // The frame as the style draws it, but the title after the box's indicator so that the box
    // never covers the text.
    ResizeCheckBox();
    QStylePainter painter(this);
    QStyleOptionGroupBox option;
    initStyleOption(&option);
    option.text.clear();
    option.subControls &= ~QStyle::SC_GroupBoxLabel;
    painter.drawComplexControl(QStyle::CC_GroupBox, option);
    if (title().isEmpty()) return;
    const QFontMetrics metrics(font());
    const int indicator = style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, checkBox);
    const int x = 8 + indicator + 4;
    const int h = std::max(metrics.height(), 17);
    // Wipes the frame line behind the title with 2 pixels to spare on each side. With an indicator
    // 16 wide, x is 28 and the fill starts at 26.
    painter.fillRect(QRect(x - 2, 0, metrics.horizontalAdvance(title()) + 4, h), palette().window());
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(QRect(x, 0, metrics.horizontalAdvance(title()) + 2, h), Qt::AlignLeft | Qt::AlignVCenter,
                     title());
}
