#include <StdForms/std_message_box.h>

#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <algorithm>

namespace {

// Height kept for the window manager's title bar and borders, which are not known before the box
// is shown.
constexpr int kFrameAllowance = 40;

QStyle::StandardPixmap IconOf(TMsgDlgType kind) {
    switch (kind) {
        case mtWarning: return QStyle::SP_MessageBoxWarning;
        case mtError: return QStyle::SP_MessageBoxCritical;
        case mtInformation: return QStyle::SP_MessageBoxInformation;
        case mtConfirmation: return QStyle::SP_MessageBoxQuestion;
        default: return QStyle::SP_CustomBase;  // no icon
    }
}

const char* NameOf(QDialogButtonBox::StandardButton button) {
    switch (button) {
        case QDialogButtonBox::Ok: return "OK";
        case QDialogButtonBox::Yes: return "Yes";
        case QDialogButtonBox::No: return "No";
        default: return "";
    }
}

}  // namespace

QScreen* Std_DialogScreen() {
    if (QWidget* active = QApplication::activeWindow())
        if (QScreen* screen = active->screen()) return screen;
    if (QScreen* screen = QGuiApplication::screenAt(QCursor::pos())) return screen;
    return QGuiApplication::primaryScreen();
}

TStdMessageBox::TStdMessageBox(TMsgDlgType kind, const QString& caption, const QString& text,
                               QDialogButtonBox::StandardButtons buttons,
                               QDialogButtonBox::StandardButton defaultButton,
                               QDialogButtonBox::StandardButton escapeButton, const QString& details)
    : QDialog(nullptr), escape(escapeButton), answer(escapeButton) {
    setWindowTitle(caption);
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setModal(true);

    Icon = new QLabel(this);
    Icon->setObjectName("Icon");
    Icon->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    if (IconOf(kind) != QStyle::SP_CustomBase) {
        const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
        Icon->setPixmap(style()->standardIcon(IconOf(kind), nullptr, this).pixmap(size, size));
    }

    Text = new QLabel(text);
    Text->setObjectName("Text");
    Text->setTextFormat(Qt::PlainText);  // a path or a value is shown as it is, never as markup
    Text->setWordWrap(true);
    Text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    TextArea = new QScrollArea(this);
    TextArea->setObjectName("TextArea");
    TextArea->setFrameShape(QFrame::NoFrame);
    TextArea->setWidgetResizable(true);
    TextArea->setWidget(Text);
    TextArea->viewport()->setAutoFillBackground(false);
    Text->setAutoFillBackground(false);

    Buttons = new QDialogButtonBox(buttons, this);
    Buttons->setObjectName("Buttons");
    Buttons->setCenterButtons(style()->styleHint(QStyle::SH_MessageBox_CenterButtons, nullptr, this));
    for (QAbstractButton* b : Buttons->buttons()) {
        const QDialogButtonBox::StandardButton which = Buttons->standardButton(b);
        b->setObjectName(NameOf(which));
        if (auto* push = qobject_cast<QPushButton*>(b)) push->setDefault(which == defaultButton);
    }
    connect(Buttons, &QDialogButtonBox::clicked, this, [this](QAbstractButton* b) {
        if (b == DetailsButton) return;
        answer = Buttons->standardButton(b);
        accept();
    });

    auto* grid = new QGridLayout(this);
    grid->addWidget(Icon, 0, 0);
    grid->addWidget(TextArea, 0, 1);
    grid->addWidget(Buttons, 1, 0, 1, 2);
    if (!details.isEmpty()) {
        DetailsButton = Buttons->addButton(QStringLiteral("Show Details..."), QDialogButtonBox::ActionRole);
        DetailsButton->setObjectName("Details");
        DetailsButton->setAutoDefault(false);
        DetailsText = new QPlainTextEdit(details, this);
        DetailsText->setObjectName("DetailsText");
        DetailsText->setReadOnly(true);
        // The figures wrap at the frame's width: a line cut at the edge hides what a user opened it for.
        DetailsText->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        DetailsText->hide();
        grid->addWidget(DetailsText, 2, 0, 1, 2);
        connect(DetailsButton, &QPushButton::clicked, this, [this] {
            const bool open = DetailsText->isHidden();
            DetailsText->setVisible(open);
            DetailsButton->setText(open ? QStringLiteral("Hide Details...")
                                        : QStringLiteral("Show Details..."));
        });
    }
    grid->setSizeConstraint(QLayout::SetFixedSize);
    if (Icon->pixmap().isNull()) Icon->hide();

    if (QPushButton* first = qobject_cast<QPushButton*>(Buttons->button(defaultButton))) first->setFocus();
    FitToScreen(Std_DialogScreen());
}

void TStdMessageBox::reject() {
    answer = escape;
    QDialog::reject();
}

void TStdMessageBox::FitToScreen(QScreen* screen) {
    // Measured in the fonts the widgets will be drawn with.
    ensurePolished();
    for (QWidget* w : findChildren<QWidget*>()) w->ensurePolished();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    auto* grid = static_cast<QGridLayout*>(layout());
    const QMargins margins = grid->contentsMargins();
    const int iconWidth = Icon->isHidden() ? 0 : Icon->sizeHint().width() + grid->horizontalSpacing();
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    const int chromeWidth = margins.left() + margins.right() + iconWidth;
    // Details, once opened, take a frame of a dozen lines (at most a third of the screen) below the
    // buttons: kept free from the start, so that opening them never pushes the box off the screen.
    const int detailsHeight =
        DetailsText ? std::min(available.height() / 3,
                               DetailsText->fontMetrics().lineSpacing() * 12 + 2 * DetailsText->frameWidth() +
                                   style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this))
                    : 0;
    const int chromeHeight = kFrameAllowance + margins.top() + margins.bottom() + grid->verticalSpacing() +
                             Buttons->sizeHint().height() +
                             (DetailsText ? detailsHeight + grid->verticalSpacing() : 0);

    // As wide as the longest line, within two thirds of the screen; never narrower than the buttons.
    const QFontMetrics metrics(Text->font());
    const QString text = Text->text();
    int longestLine = 0, longestWord = 0;
    for (const QString& line : text.split(u'\n'))
        longestLine = std::max(longestLine, metrics.horizontalAdvance(line));
    for (const QString& word : text.split(QRegularExpression(QStringLiteral("\\s")), Qt::SkipEmptyParts))
        longestWord = std::max(longestWord, metrics.horizontalAdvance(word));
    const int maxWidth =
        std::max(200, std::min(available.width() * 2 / 3, available.width() - chromeWidth - scrollBar));
    const int minWidth = std::min(maxWidth, std::max(240, Buttons->sizeHint().width() - iconWidth));
    const int width = std::clamp(longestLine + 4, minWidth, maxWidth);

    // As tall as the text at that width, within what the screen leaves for the buttons: a taller text
    // scrolls, and so does a word wider than the box (a long path).
    const bool sideways = longestWord + 4 > width;
    const int maxHeight = std::max(metrics.lineSpacing() * 3, available.height() - chromeHeight);
    int areaHeight = Text->heightForWidth(width) + (sideways ? scrollBar : 0);
    int areaWidth = width;
    const bool scrolls = areaHeight > maxHeight;
    if (scrolls) {
        areaHeight = maxHeight;
        areaWidth += scrollBar;
    }
    // Decided here, once: a scroll bar that came and went as the text wraps would narrow the text
    // it was sized for.
    TextArea->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    TextArea->setHorizontalScrollBarPolicy(sideways ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    TextArea->setFixedSize(areaWidth, areaHeight);
    if (DetailsText) DetailsText->setFixedSize(areaWidth + iconWidth, detailsHeight);
    adjustSize();

    // Centred on that screen, its title bar inside it, with room below for the details.
    const QSize size = sizeHint() + QSize(0, DetailsText ? detailsHeight + grid->verticalSpacing() : 0);
    const int x = available.left() + std::max(0, (available.width() - size.width()) / 2);
    const int y = available.top() + std::max(0, (available.height() - size.height() - kFrameAllowance) / 2);
    move(x, y);
}
