#include <StdForms/std_dialog_3b.h>
#include <StdForms/std_message_box.h>

#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <algorithm>

QPixmap Std_DialogIcon() {
    // A round blue "i" badge: neutral enough for questions and notices alike.
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(20, 60, 140), 1.5));
    p.setBrush(QColor(60, 120, 210));
    p.drawEllipse(QRectF(1.5, 1.5, 29, 29));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(14, 6.5, 4, 4));
    p.drawRoundedRect(QRectF(14, 13, 4, 13), 1.5, 1.5);
    return pixmap;
}

namespace {

QFont TahomaFont() {
    QFont font("Tahoma");
    font.setPixelSize(11);
    return font;
}

QPushButton* MakeButton(QWidget* parent, const char* name, int left, int tabOrder) {
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    button->setGeometry(left, 115, 100, 25);
    button->setAutoDefault(true);  // Enter presses the focused button; none is the default
    button->setDefault(false);
    (void)tabOrder;
    return button;
}

void SetupForm(QDialog* form, int width) {
    form->setWindowTitle(QString());
    form->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowStaysOnTopHint);
    form->setFixedSize(width, 144);
    form->setFont(TahomaFont());
}

}  // namespace

TStd_Custom_Dialog_3B::TStd_Custom_Dialog_3B(QWidget* owner, const QString& text, const QString& caption1,
                                             const QString& caption2, const QString& caption3)
    : QDialog(owner) {
    setObjectName("TStd_Custom_Dialog_3B");
    SetupForm(this, 424);

    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    Image1->setGeometry(8, 8, 44, 41);
    Image1->setPixmap(Std_DialogIcon());
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    Label1 = new QLabel(this);
    Label1->setObjectName("Label1");
    Label1->setText(text);
    Label1->setWordWrap(true);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label1->setTextFormat(Qt::PlainText);

    Button1 = MakeButton(this, "Button1", 104, 0);
    Button2 = MakeButton(this, "Button2", 210, 1);
    Button3 = MakeButton(this, "Button3", 316, 2);
    FitToText();
    Button1->setText(caption1);
    Button2->setText(caption2);
    Button3->setText(caption3);
    setTabOrder(Button1, Button2);
    setTabOrder(Button2, Button3);
    Button1->setFocus();

    connect(Button1, &QPushButton::clicked, this, &TStd_Custom_Dialog_3B::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TStd_Custom_Dialog_3B::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TStd_Custom_Dialog_3B::Button3Click);
}

void TStd_Custom_Dialog_3B::FitToText() {
    // The layout's form is 424 x 144 with the text from x 102 and the buttons along the bottom.
    // A longer text wraps, widens the form up to most of the screen's width and then makes it
    // taller; the buttons stay anchored at the bottom right. Long paths wrap at their separators.
    // A text taller than the screen leaves the form as tall as the screen allows and scrolls.
    constexpr int kLeft = 102, kMargin = 8, kButtonsFromBottom = 29, kBaseWidth = 424, kBaseHeight = 144;
    // Height kept for the window manager's title bar and borders.
    constexpr int kFrameAllowance = 40;
    QString shown = Label1->text();
    shown.replace(u'/', QStringLiteral("/\u200B")).replace(u'\\', QStringLiteral("\\\u200B"));
    Label1->setText(shown);

    const QScreen* screen = Std_DialogScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    const int minWidth = kBaseWidth - kLeft - kMargin;
    const int maxWidth = std::max(minWidth, available.width() * 4 / 5 - kLeft - kMargin);
    const int maxHeight =
        std::max(kBaseHeight, available.height() - kFrameAllowance) - kMargin - kButtonsFromBottom - 8;

    // Wide enough for the longest piece that cannot wrap, then for the whole text's height.
    const QFontMetrics metrics(Label1->font());
    int width = minWidth;
    for (const QString& piece :
         shown.split(QRegularExpression(QStringLiteral("[\\s\u200B]")), Qt::SkipEmptyParts))
        width = std::max(width, metrics.horizontalAdvance(piece) + 2);
    width = std::min(width, maxWidth);
    while (Label1->heightForWidth(width) > maxHeight && width < maxWidth)
        width = std::min(maxWidth, width + 40);
    const int textHeight = Label1->heightForWidth(width);
    const int height = std::min(textHeight, maxHeight);
    if (textHeight > maxHeight) {
        // The text scrolls inside its place; the buttons stay below it, on the screen.
        const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
        auto* area = new QScrollArea(this);
        area->setObjectName("TextArea");
        area->setFrameShape(QFrame::NoFrame);
        area->setWidgetResizable(true);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        area->viewport()->setAutoFillBackground(false);
        area->setWidget(Label1);
        area->setGeometry(kLeft, kMargin, width + scrollBar, height);
        width += scrollBar;
    } else {
        Label1->setGeometry(kLeft, kMargin, width, height);
    }

    const int formWidth = std::max(kBaseWidth, kLeft + width + kMargin);
    const int formHeight = std::max(kBaseHeight, kMargin + height + 8 + kButtonsFromBottom);
    setFixedSize(formWidth, formHeight);
    const int top = formHeight - kButtonsFromBottom;
    Button1->move(formWidth - 320, top);
    Button2->move(formWidth - 214, top);
    Button3->move(formWidth - 108, top);
    // On the screen the form belongs to, centred.
    move(available.left() + std::max(0, (available.width() - formWidth) / 2),
         available.top() + std::max(0, (available.height() - formHeight - kFrameAllowance) / 2));
}

void TStd_Custom_Dialog_3B::Button1Click() {
    buttonResult = 1;
    close();
}

void TStd_Custom_Dialog_3B::Button2Click() {
    buttonResult = 2;
    close();
}

void TStd_Custom_Dialog_3B::Button3Click() {
    buttonResult = 3;
    close();
}

void TStd_Custom_Dialog_3B::keyPressEvent(QKeyEvent* event) {
    // There is no cancel button: Escape does nothing.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

TStd_Custom_Dialog_2B::TStd_Custom_Dialog_2B(QWidget* owner) : QDialog(owner) {
    setObjectName("TStd_Custom_Dialog_2B");
    SetupForm(this, 367);

    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    Image1->setGeometry(8, 8, 41, 41);
    Image1->setPixmap(Std_DialogIcon());

    Label1 = new QLabel(this);
    Label1->setObjectName("Label1");
    Label1->setGeometry(68, 8, 289, 101);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Label1->setLayoutDirection(Qt::LeftToRight);

    Button1 = MakeButton(this, "Button1", 153, 0);
    Button2 = MakeButton(this, "Button2", 259, 1);
    setTabOrder(Button1, Button2);
}
