// The colour-table control and its pop-up form.
#include <Dicom/ima_disp.h>
#include <Dicom/ima_lut.h>
#include <Panelwerk/form_parts.h>
#include <Panelwerk/lut.h>
#include <Panelwerk/trackb.h>

#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSignalBlocker>
#include <cmath>

namespace {

// A plain widget whose painting is the owner's.
class TPaintBox : public QWidget {
  public:
    TPaintBox(QWidget* parent, std::function<void(QWidget*)> paint)
        : QWidget(parent), onPaint(std::move(paint)) {}

  protected:
    void paintEvent(QPaintEvent*) override { onPaint(this); }

  private:
    // Called unchecked at each paint, so it must hold a callable; it gets the box itself, on which
    // the painter has to be opened.
    std::function<void(QWidget*)> onPaint;
};

}  // namespace

TLut::TLut(QWidget* owner) : QWidget(owner), Delay(this, [this] { TimerAction(); }) {
    resize(350, 140);

    MaxBar = new TTrackB(this);
    MaxBar->setObjectName("MaxBar");
    MaxBar->SetTitle("Maximum");
    MaxBar->SetBounds(31, 0, 297, MaxBar->height());
    MaxBar->SetInvert(true);
    MaxBar->SetInfos(false);
    MaxBar->SetTicks(false);

    LutBox = new TPaintBox(this, [this](QWidget* box) { LutBoxPaint(box); });
    LutBox->setObjectName("LutBox");
    // With its ticks off a horizontal bar is 25 pixels high, so the box covers 25 to 59 and the
    // lower bar starts at 60. The places below build on each other, so the order of these calls
    // matters.
    LutBox->setGeometry(40, MaxBar->height(), 255, 35);

    MinBar = new TTrackB(this);
    MinBar->setObjectName("MinBar");
    MinBar->SetTitle("Minimum");
    MinBar->SetBounds(6, LutBox->geometry().bottom() + 1, MinBar->width(), MinBar->height());
    MinBar->SetLeft(true);
    MinBar->SetTickStyle(TTrackB::OnTop);
    MinBar->SetInfos(false);
    MinBar->SetBounds(6, MinBar->y(), 297, MinBar->height());
    MinBar->SetTicks(false);

    LutTypeList = new QComboBox(this);
    LutTypeList->setObjectName("LutTypeList");
    LutTypeList->setGeometry(78, MinBar->geometry().bottom() + 1 + 10, 100, LutTypeList->sizeHint().height());
    LutTypeLabel = new QLabel("LUT type : ", this);
    LutTypeLabel->setObjectName("LutTypeLabel");
    LutTypeLabel->move(6, LutTypeList->y() + 3);
    LutTypeLabel->adjustSize();
    CoefLabel = new QLabel("Coefficient : ", this);
    CoefLabel->setObjectName("CoefLabel");
    CoefLabel->move(LutTypeList->geometry().right() + 1 + 20, LutTypeLabel->y());
    CoefLabel->adjustSize();
    CoefLabel->hide();
    CoefEdit = new QLineEdit(this);
    CoefEdit->setObjectName("CoefEdit");
    CoefEdit->setGeometry(CoefLabel->geometry().right() + 1 + 10, LutTypeList->y(), 40,
                          LutTypeList->height());
    CoefEdit->hide();
    CoefEdit->installEventFilter(this);
    // The list and the coefficient sit under the bars; the control grows only if the platform's
    // combo box is taller than the room left.
    resize(350, std::max(140, LutTypeList->geometry().bottom() + 4));

    // Connected last: the set-up above already moves the sliders, and ChangeRange needs both bars,
    // the box and the list to exist.
    MaxBar->OnChange = [this](QObject*) { ChangeRange(); };
    MinBar->OnChange = [this](QObject*) { ChangeRange(); };
    connect(LutTypeList, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int i) { ChangeCombo(i); });
}

TLut::~TLut() {
    ImageLut = nullptr;
}

// A null display detaches the control. The table stays in use until the next call, so it has to
// outlive that. The list is filled from the first table only; later tables are searched by the
// chosen name, because leaving out nameless types can make list rows differ from type numbers.
void TLut::SetImage(const IMA_DISP* display) {
    ImageLut = display ? display->GetLut() : nullptr;
    if (ImageLut && LutTypeList->count() == 0) {
        // Filled without raising the list's change: nothing was chosen yet.
        const QSignalBlocker block(LutTypeList);
        const IMA_LUT_TYPES& types = ImageLut->GetTypes();
        for (unsigned short i = 0; i < types.GetNumberOfLUTTypes(); ++i) {
            const std::string name = types.GetLUTType(i).name;
            // A type without a name cannot be told apart in the list.
            if (!name.empty()) LutTypeList->addItem(QString::fromStdString(name));
        }
        LutTypeList->setCurrentIndex(0);
    }
    LutBox->update();
}

short TLut::GetIdLut() const {
    // Without a table the answer is 0, which a caller cannot tell from a type whose id is 0.
    if (!ImageLut) return 0;
    return ImageLut->GetTypes().GetId(LutTypeList->currentText().toStdString());
}

// A type that follows the range is rebuilt with the begin and end the table already holds, any
// other type with Coef. An unknown name, seen as a negative id, leaves the table alone.
void TLut::ExchangeLut(const std::string& name) {
    if (ImageLut) {
        const short id = ImageLut->GetTypes().GetId(name);
        if (id >= 0) {
            if (ImageLut->GetTypes().IsAffectedByRange(static_cast<unsigned short>(id)))
                ImageLut->ChangeLut(id, ImageLut->GetBegin(), ImageLut->GetEnd());
            else
                ImageLut->ChangeLut(id, static_cast<float>(Coef));
        }
    }
    LutBox->update();
}

void TLut::ChangeRange() {
    const double minV = MinBar->BarValue();
    const double maxV = MaxBar->BarValue();
    // At equal or crossed values the minimum gives way, except at the bottom of the range. Each
    // write runs this handler again before this run goes on.
    if (minV >= maxV) {
        // With both at 100 the minimum drops to 99. With minimum 5 and maximum 1, c is 0 and the
        // pair becomes 0 and 1. With both at 0 the maximum becomes 1.
        if (minV > 0) {
            const int c = static_cast<int>(std::trunc(maxV - 1));
            if (c >= 1) {
                MinBar->SetValue(c);
            } else {
                MinBar->SetValue(0);
                MaxBar->SetValue(1);
            }
        } else {
            MaxBar->SetValue(minV + 1);
        }
    }
    if (ImageLut) {
        const short id = ImageLut->GetTypes().GetId(LutTypeList->currentText().toStdString());
        // Read again from the bars, as minV and maxV are out of date once a bar was moved above.
        MinValue = static_cast<int>(std::trunc(MinBar->BarValue()));
        MaxValue = static_cast<int>(std::trunc(MaxBar->BarValue()));
        ImageLut->ChangeLut(id, static_cast<unsigned char>(MinValue), static_cast<unsigned char>(MaxValue));
    }
    LutBox->update();
    ChangeBar();
}

// Shows either the two bars or, for one row, the coefficient. Coef has to be set before
// ExchangeLut, which hands it to the table for types that ignore the range.
void TLut::ChangeCombo(int index) {
    const std::string name = LutTypeList->itemText(index).toStdString();
    const short id = ImageLut ? ImageLut->GetTypes().GetId(name) : -1;
    if (ImageLut && id >= 0 && ImageLut->GetTypes().IsAffectedByRange(static_cast<unsigned short>(id))) {
        ExchangeLut(name);
        MinBar->show();
        MaxBar->show();
        CoefEdit->hide();
        CoefLabel->hide();
    } else {
        Coef = -1.0;
        MinBar->hide();
        MaxBar->hide();
        CoefEdit->hide();
        CoefLabel->hide();
        // This is a row of the list, counted after nameless types were left out, not a type id. A
        // change in the order of the types changes which one gets the coefficient.
        if (index == 3) {
            Coef = 0.0;
            CoefEdit->show();
            CoefLabel->show();
            CoefEdit->setText("0");
        }
        ExchangeLut(name);
    }
    MinValue = static_cast<int>(std::trunc(MinBar->BarValue()));
    MaxValue = static_cast<int>(std::trunc(MaxBar->BarValue()));
    LutBox->update();
    ChangeRange();
    // A choice in the list is reported at once, while bar moves go through Delay.
    if (OnChange) OnChange(this);
}

// Bar moves are not reported here: OnChange follows from TimerAction once Tick agrees, or from
// SendPending when the form closes first.
void TLut::ChangeBar() {
    if (!OnChange) return;
    Delay.ChangeBar();
}

void TLut::TimerAction() {
    if (!OnChange) return;
    if (Delay.Tick()) OnChange(this);
}

void TLut::SendPending() {
    if (Delay.Flush() && OnChange) OnChange(this);
}

// Takes one digit, or digit, comma, digit, whatever the locale: "5" gives 5 and "0,7" gives 0.7,
// so 9.9 is the largest. Anything else, such as "12" or "0.7", is replaced by the current Coef and
// the table stays unchanged.
void TLut::eChange() {
    const QString text = CoefEdit->text();
    const auto digit = [&](int i) { return text[i] >= '0' && text[i] <= '9'; };
    const bool accepted =
        (text.size() == 1 && digit(0)) || (text.size() == 3 && digit(0) && text[1] == ',' && digit(2));
    if (!accepted) {
        QLocale locale;
        locale.setNumberOptions(QLocale::OmitGroupSeparator);
        CoefEdit->setText(locale.toString(Coef, 'g', 15));
        return;
    }
    Coef = QString(text).replace(',', '.').toDouble();
    ExchangeLut(LutTypeList->currentText().toStdString());
    if (OnChange) OnChange(this);
}

bool TLut::eventFilter(QObject* watched, QEvent* event) {
    if (watched == CoefEdit && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            eChange();
            // Swallowed, so that Return does not travel on to the dialog and press its default
            // button.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Each table entry is one pixel column, and columns past the box are clipped. The white line marks
// the middle of the range: begin 50 and end 150 put it at 100. Without a table it stands at column
// 0.
void TLut::LutBoxPaint(QWidget* box) {
    QPainter painter(box);
    int middle = 0;
    if (ImageLut) {
        for (unsigned int i = 0; i < ImageLut->GetSize(); ++i)
            painter.fillRect(static_cast<int>(i), 0, 1, box->height(),
                             QColor(ImageLut->GetR(i), ImageLut->GetG(i), ImageLut->GetB(i)));
        middle = static_cast<int>((ImageLut->GetBegin() + ImageLut->GetEnd()) * 0.5);
    }
    painter.fillRect(middle, 0, 1, box->height(), Qt::white);
}

// --- the pop-up form ---

TPopupLutInfo::TPopupLutInfo(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setWindowTitle("Quorvel");
    setFixedSize(342, 179);
    Label3 = new QLabel("Informations of image");
    Label3->setObjectName("Label3");
    Label4 = new QLabel("Informations contained in the file");
    Label4->setObjectName("Label4");
    Infos = new QPlainTextEdit("Infos", this);
    Infos->setObjectName("Infos");
    Infos->setGeometry(8, 55, 329, 120);
    TitlePanel = panelwerk_forms::TitlePanel(this, "TitlePanel", -3, -4, 374, 50);
    Label3->setParent(TitlePanel);
    Label4->setParent(TitlePanel);
    QFont bold = Label3->font();
    bold.setBold(true);
    bold.setPixelSize(14);
    Label3->setFont(bold);
    // Texts keep at least their own size, so that none is cut whatever the font.
    const auto place = [](QLabel* l, int x, int y, int w, int h) {
        const QSize hint = l->sizeHint();
        l->setGeometry(x, y, std::max(w, hint.width()), std::max(h, hint.height()));
    };
    place(Label3, 17 + 3, 7 + 4, 149, 16);
    place(Label4, 31 + 3, 29 + 4, 152, 13);
    panelwerk_forms::CentreOnScreen(this);
}

TPopupLutInfo::~TPopupLutInfo() = default;

// The form becomes the control's parent and so deletes it with itself; done() relies on it being a
// direct child. Changing the parent hides a widget, hence the show(). A control 140 high at 62
// ends at 201, so the form grows to 202.
void TPopupLutInfo::SetLut(TLut*& lut) {
    Label3->setText("Image LUT");
    Label3->adjustSize();
    Label4->setText("Modify LUT manually");
    Label4->adjustSize();
    if (lut) {
        lut->setParent(this);
        lut->move(-2, 62);
        lut->show();
        // Room for the whole control below the title.
        setFixedSize(342, std::max(179, lut->geometry().bottom() + 1));
    }
    Infos->hide();
}

// Accepting and rejecting both pass here. A bar move still waiting in Delay is sent before the
// dialog closes, otherwise the last setting would be lost to the listener.
void TPopupLutInfo::done(int result) {
    if (auto* lut = findChild<TLut*>(QString(), Qt::FindDirectChildrenOnly)) lut->SendPending();
    QDialog::done(result);
}

void TPopupLutInfo::Execute(bool modal) {
    // The modal form returns only once closed; the other returns at once, so the form must live on
    // after the call.
    if (modal)
        exec();
    else
        show();
}
