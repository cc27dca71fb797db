#include <StdForms/std_wait_bar_form.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QWindow>

namespace {

QFont SansFont(int pixels) {
    QFont font("MS Sans Serif");
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixels);
    return font;
}

}  // namespace

TStdWaitBarForm::TStdWaitBarForm()
    : QWidget(nullptr,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint) {
    setObjectName("TSTD_WAIT_BAR");
    setWindowTitle("Please wait");
    setFixedSize(467 + 2, 99 + 2);  // client area plus the one-pixel border
    setFont(SansFont(11));

    Panel1 = new QFrame(this);
    Panel1->setObjectName("Panel1");
    Panel1->setGeometry(0, 0, 835, 41);
    Panel1->setAutoFillBackground(true);
    QPalette white = Panel1->palette();
    white.setColor(QPalette::Window, QApplication::palette().color(QPalette::Base));
    Panel1->setPalette(white);

    Title = new QLabel("Title", Panel1);
    Title->setObjectName("Title");
    Title->setGeometry(8, 5, 450, 16);
    Title->setFont(SansFont(12));

    Action = new QLabel("Action", Panel1);
    Action->setObjectName("Action");
    Action->setGeometry(8, 25, 450, 14);
    Action->setFont(SansFont(10));

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setGeometry(33, 47, 400, 20);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setCursor(Qt::WaitCursor);

    lblInformation1 = new QLabel("Kestrano medical imaging", this);
    lblInformation1->setObjectName("lblInformation1");
    lblInformation1->setGeometry(305, 78, 161, 13);
    QPalette link = lblInformation1->palette();
    link.setColor(QPalette::WindowText, QColor(0, 102, 204));
    lblInformation1->setPalette(link);

    // The override cursor is a stack: the busy cursor stays while any progress window exists.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());  // in the middle of the screen
    show();
    PaintNow();
}

void TStdWaitBarForm::PaintNow() {
    // The operations that show this window run on the interface thread without returning to the
    // event loop: the window would never reach the screen. Window-system events (mapping,
    // exposure, painting) are handled here; user input is not, so nothing the user does runs in
    // the middle of the operation. The first exposure is waited for, within a short limit.
    constexpr int kExposeLimitMs = 500;
    QElapsedTimer waited;
    waited.start();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    while (!exposureGivenUp && windowHandle() && !windowHandle()->isExposed()) {
        if (waited.elapsed() > kExposeLimitMs) {
            exposureGivenUp = true;  // a window system that never exposes it: do not wait again
            break;
        }
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents,
                                        10);
    }
    repaint();
}

TStdWaitBarForm::~TStdWaitBarForm() {
    QApplication::restoreOverrideCursor();
}

void TStdWaitBarForm::SetTitle(const std::string& title) {
    Title->setText(QString::fromStdString(title));
}

void TStdWaitBarForm::SetAction(const std::string& action) {
    Action->setText(QString::fromStdString(action));
    Panel1->repaint();
    PaintNow();
}

void TStdWaitBarForm::SetMaximum(int maximum) {
    ProgressBar1->setMaximum(maximum);
}

void TStdWaitBarForm::SetPosition(int position) {
    ProgressBar1->setValue(position);
    ProgressBar1->repaint();
}

void TStdWaitBarForm::SetProgressBarVisible(bool visible) {
    ProgressBar1->setVisible(visible);
}
