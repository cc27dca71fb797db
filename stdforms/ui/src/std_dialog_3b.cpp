#include <StdForms/std_dialog_3b.h>

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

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
    form->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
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

    Label1 = new QLabel(text, this);
    Label1->setObjectName("Label1");
    Label1->move(102, 8);
    Label1->adjustSize();

    Button1 = MakeButton(this, "Button1", 104, 0);
    Button2 = MakeButton(this, "Button2", 210, 1);
    Button3 = MakeButton(this, "Button3", 316, 2);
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
