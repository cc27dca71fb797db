#include <StdForms/std_dialog_3b.h>
#include <StdForms/std_message_box.h>
#include <StdForms/std_qt_dialogs.h>
#include <StdForms/std_wait_bar.h>
#include <StdForms/std_wait_bar_form.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs `act` on the modal window once it is up.
void WhenModal(std::function<void(QWidget*)> act) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            act(w);
        }
    });
    timer->start();
}

// The whole screen as the display server holds it (not a widget's own rendering), saved under
// the name in the build's screenshots folder for a person to look at.
// With a window, its part of the screen is saved beside the whole, easier to read.
QImage CaptureScreen(const QString& name, QWidget* window = nullptr) {
    QImage image =
        QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    QDir().mkpath(KESTRANO_SCREENSHOT_DIR);
    const QString base = QString(KESTRANO_SCREENSHOT_DIR) + "/" + name;
    image.save(base + ".png");
    if (window) image.copy(window->frameGeometry().adjusted(-16, -16, 16, 16)).save(base + "_window.png");
    return image;
}

// Share of the pixels of the widget's area on the screen that differ from what it draws itself;
// inset leaves out a band along its edges (a button's rounded corners show its parent).
double ScreenDifference(const QImage& screen, QWidget* widget, int inset = 0) {
    const QRect inside = widget->rect().adjusted(inset, inset, -inset, -inset);
    const QImage drawn = widget->grab(inside).toImage().convertToFormat(QImage::Format_RGB32);
    const QPoint origin = widget->mapToGlobal(inside.topLeft());
    long differing = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) {
            const QPoint at = origin + QPoint(x, y);
            if (!screen.rect().contains(at) || screen.pixel(at) != drawn.pixel(x, y)) ++differing;
        }
    return double(differing) / std::max(1, drawn.width() * drawn.height());
}

bool OnRealDisplay() {
    return QGuiApplication::platformName() == "xcb";
}

class QtDialogs : public ::testing::Test {
  protected:
    void SetUp() override {
        previous = Std_SetDialogHandler(nullptr);
        Std_InstallQtDialogs();
    }
    void TearDown() override { Std_SetDialogHandler(previous); }
    StdDialogHandler* previous = nullptr;
};

TEST_F(QtDialogs, ThreeButtonsReturnTheirNumber) {
    for (int button = 1; button <= 3; ++button) {
        QString captions[3];
        WhenModal([&, button](QWidget* w) {
            for (int i = 0; i < 3; ++i)
                captions[i] = w->findChild<QPushButton*>(QString("Button%1").arg(i + 1))->text();
            w->findChild<QPushButton*>(QString("Button%1").arg(button))->click();
        });
        EXPECT_EQ(Std_ThreeButtonsDialog("Enregistrer ?", "Oui", "Non", "Annuler"), button);
        EXPECT_EQ(captions[0], "Oui");
        EXPECT_EQ(captions[2], "Annuler");
    }
}

TEST_F(QtDialogs, ThreeButtonsClosedOtherwiseGivesMinusOneAndEscapeDoesNothing) {
    bool stillOpenAfterEscape = false;
    WhenModal([&](QWidget* w) {
        QTest::keyClick(w, Qt::Key_Escape);
        stillOpenAfterEscape = w->isVisible();
        w->close();
    });
    EXPECT_EQ(Std_ThreeButtonsDialog("text", "a", "b", "c"), -1);
    EXPECT_TRUE(stillOpenAfterEscape);
}

TEST_F(QtDialogs, ThreeButtonsFormLayout) {
    TStd_Custom_Dialog_3B form(nullptr, "Question", "A", "B", "C");
    EXPECT_EQ(form.GetResult(), -1);
    EXPECT_TRUE(form.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(form.Button1->geometry(), QRect(104, 115, 100, 25));
    EXPECT_EQ(form.Button2->geometry(), QRect(210, 115, 100, 25));
    EXPECT_EQ(form.Button3->geometry(), QRect(316, 115, 100, 25));
    EXPECT_EQ(form.Label1->text(), "Question");
    EXPECT_FALSE(form.Button1->isDefault());
}

TEST_F(QtDialogs, QuestionDefaultsToNo) {
    const std::pair<int, int> keys[] = {{Qt::Key_Return, mrNo}, {Qt::Key_Escape, mrNo}};
    for (auto [key, expected] : keys) {
        WhenModal([key = key](QWidget* w) { QTest::keyClick(w, Qt::Key(key)); });
        EXPECT_EQ(Std_QuestionDialog("Save the new dicom file ?", 3), expected);
    }
    WhenModal([](QWidget* w) { w->findChild<QPushButton*>("Yes")->click(); });
    EXPECT_EQ(Std_QuestionDialog("Save the new dicom file ?", 3), mrYes);
}

TEST_F(QtDialogs, MessageCaptionAndResult) {
    const std::tuple<TMsgDlgType, std::string, QString> cases[] = {
        {mtInformation, "", "Information"},
        {mtError, "Error", "Error"},
        {mtInformation, "Quorvel", "Quorvel"},
    };
    for (const auto& [kind, caption, shown] : cases) {
        QString title;
        bool onTop = false;
        WhenModal([&](QWidget* w) {
            title = w->windowTitle();
            onTop = w->windowFlags() & Qt::WindowStaysOnTopHint;
            QTest::keyClick(w, Qt::Key_Escape);
        });
        EXPECT_EQ(Std_MessageDialog("Matrice non inversible", kind, caption), mrOk);
        EXPECT_EQ(title, shown);
        EXPECT_TRUE(onTop);
    }
}

// A message of many long lines (a folder scan's list of the files it could not read) stays on the
// screen whole: the box inside the screen, its button inside the box.
TEST_F(QtDialogs, MessageOfManyLongLinesStaysOnScreen) {
    if (!OnRealDisplay()) GTEST_FAIL() << "needs a display server (run under xvfb-run)";
    std::string text;
    for (int i = 0; i < 20; ++i)
        text += std::string(i > 0 ? "\n" : "") +
                "\"/home/radiologie/etudes/2026/patient_000123456/serie_003/IM" + std::to_string(i) +
                ".dcm\": it ends inside the value of element (7FE0,0010)";
    text += "\n... and 7 more.";
    bool checked = false;
    WhenModal([&](QWidget* w) {
        QTest::qWait(50);
        CaptureScreen("message_many_long_lines", w);
        EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().contains(w->frameGeometry()));
        const QList<QPushButton*> buttons = w->findChildren<QPushButton*>();
        EXPECT_FALSE(buttons.isEmpty());
        for (QPushButton* b : buttons)
            EXPECT_TRUE(w->rect().contains(QRect(b->mapTo(w, QPoint(0, 0)), b->size())));
        checked = true;
        QTest::keyClick(w, Qt::Key_Escape);
    });
    EXPECT_EQ(Std_MessageDialog(text, mtInformation, "Information"), mrOk);
    EXPECT_TRUE(checked);
}

// Four refusals of a summary line and their figures (what a folder of four files too costly to read
// gives): one box, a line a file, its OK button in view; the figures behind "Show Details...", which
// open below the text and keep the box on the screen.
TEST_F(QtDialogs, RefusalsShowALineEachAndTheirFiguresInDetails) {
    if (!OnRealDisplay()) GTEST_FAIL() << "needs a display server (run under xvfb-run)";
    std::vector<std::string> refusals;
    for (const char* name : {"desc-40k.dcm", "crcopy-50.dcm", "crscan-20k.dcm", "desc-20k.dcm"})
        refusals.push_back(
            "\"/home/radiologie/etudes/2026/patient_000123456/" + std::string(name) +
            "\" is not opened: reading it would cost more than the program allows (its "
            "elements stand out of order).\n"
            "  elements: 40,002; items: 0; fragments: 0\n"
            "  steps its elements out of tag order are inserted past: 800,040,001 (3,200,160,004 "
            "bytes)\n"
            "  weighed: 3,209,760,112 bytes, past the 300,000,000 bytes its parse may weigh");
    bool checked = false;
    WhenModal([&](QWidget* w) {
        auto* box = qobject_cast<TStdMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        QTest::qWait(50);
        CaptureScreen("message_refusals_a_line_each", w);
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        EXPECT_TRUE(screen.contains(w->frameGeometry()));
        EXPECT_EQ(box->Text->text().count('\n'), 3);
        // Each file's line shows whole: the box is as wide as its longest, no wider than the screen allows.
        EXPECT_LE(w->frameGeometry().width(), screen.width() * 3 / 4);
        ASSERT_NE(box->DetailsButton, nullptr);
        ASSERT_NE(box->DetailsText, nullptr);
        EXPECT_TRUE(box->DetailsText->isHidden());
        box->DetailsButton->click();
        QTest::qWait(300);
        EXPECT_TRUE(box->DetailsText->isVisible());
        EXPECT_NE(box->DetailsText->toPlainText().toStdString().find("3,209,760,112"), std::string::npos);
        CaptureScreen("message_refusals_details_open", w);
        EXPECT_TRUE(screen.contains(w->frameGeometry()));
        QPushButton* ok = w->findChild<QPushButton*>("OK");
        ASSERT_NE(ok, nullptr);
        EXPECT_TRUE(w->rect().contains(QRect(ok->mapTo(w, QPoint(0, 0)), ok->size())));
        // The details button does not close the box: OK does.
        EXPECT_TRUE(w->isVisible());
        checked = true;
        ok->click();
    });
    EXPECT_EQ(Std_MessageLinesDialog(refusals, mtInformation, "Information"), mrOk);
    EXPECT_TRUE(checked);
}

// A message of 200 lines (the files a DICOMDIR leaves out, one a line) fits the screen it is shown
// on: the box inside the screen, the text scrolling inside the box, the buttons inside the box and
// drawn on the screen; so do the question and the three-button form. Every line is in the text.
// Run on the screen it is given; TallMessagesOnASmallScreen runs it on a screen of 800 x 600.
TEST_F(QtDialogs, TallMessagesKeepTheirButtonsOnScreen) {
    if (!OnRealDisplay()) GTEST_FAIL() << "needs a display server (run under xvfb-run)";
    std::string text = "These files are not in the DICOMDIR:";
    for (int i = 0; i < 200; ++i)
        text += "\nseries_003/IM" + std::to_string(i) + ".dcm: same SOP Instance UID as series_002/IM" +
                std::to_string(i) + ".dcm";
    const QRect geometry = QGuiApplication::primaryScreen()->geometry();
    const QString size = QString("%1x%2").arg(geometry.width()).arg(geometry.height());
    struct Case {
        const char* name;
        std::function<int()> show;
        const char* button;  // the one pressed
        int answer;
    };
    const Case cases[] = {
        {"message", [&] { return Std_MessageDialog(text, mtWarning, "DICOMDIR"); }, "OK", mrOk},
        {"question", [&] { return Std_QuestionDialog(text, 3); }, "Yes", mrYes},
        {"three_buttons", [&] { return Std_ThreeButtonsDialog(text, "Oui", "Non", "Annuler"); }, "Button2",
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool checked = false;
        WhenModal([&](QWidget* w) {
            QTest::qWait(50);
            const QImage screen = CaptureScreen(QString("tall_%1_%2").arg(c.name, size), w);
            const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
            EXPECT_TRUE(available.contains(w->frameGeometry()))
                << w->frameGeometry().height() << " px high on a screen of " << available.height();
            // The text scrolls: its area shows a part of it, with a vertical scroll bar.
            auto* area = w->findChild<QScrollArea*>("TextArea");
            ASSERT_NE(area, nullptr);
            EXPECT_TRUE(area->verticalScrollBar()->isVisible());
            EXPECT_GT(area->verticalScrollBar()->maximum(), 0);
            auto* label = qobject_cast<QLabel*>(area->widget());
            ASSERT_NE(label, nullptr);
            QString shown = label->text();
            shown.remove(QChar(0x200B));
            EXPECT_EQ(shown.toStdString(), text);
            // Every button lies inside the box, below the text, and is what the screen shows there.
            const QList<QPushButton*> buttons = w->findChildren<QPushButton*>();
            ASSERT_FALSE(buttons.isEmpty());
            const QRect areaRect(area->mapTo(w, QPoint(0, 0)), area->size());
            for (QPushButton* b : buttons) {
                const QRect r(b->mapTo(w, QPoint(0, 0)), b->size());
                EXPECT_TRUE(w->rect().contains(r)) << b->objectName().toStdString();
                EXPECT_GE(r.top(), areaRect.bottom()) << b->objectName().toStdString();
                // Off the screen it would differ whole; drawn apart, a caption's shortcut underline
                // may be left out.
                EXPECT_LT(ScreenDifference(screen, b, 3), 0.25) << b->objectName().toStdString();
            }
            checked = true;
            QPushButton* pressed = w->findChild<QPushButton*>(c.button);
            ASSERT_NE(pressed, nullptr);
            pressed->click();
        });
        EXPECT_EQ(c.show(), c.answer);
        EXPECT_TRUE(checked);
    }
}

// A virtual X screen of the given size for one test, stopped with it.
class VirtualScreen {
  public:
    VirtualScreen(int width, int height) {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 3);  // the server writes its number there
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        std::vector<std::string> words = {"Xvfb", "-displayfd", "3",         "-screen",
                                          "0",    screen,       "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        if (::posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        // The server writes its display number, then a newline, once it accepts connections. The
        // line is read whole: a pipe closed between the two writes stops the server.
        std::string number;
        pollfd wait{pipeFds[0], POLLIN, 0};
        char c = 0;
        while (pid > 0 && number.size() < 16 && ::poll(&wait, 1, 30000) == 1 &&
               ::read(pipeFds[0], &c, 1) == 1 && c != '\n')
            number += c;
        if (c == '\n' && !number.empty()) display = ":" + QString::fromStdString(number);
        ::close(pipeFds[0]);
    }
    ~VirtualScreen() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    VirtualScreen(const VirtualScreen&) = delete;
    VirtualScreen& operator=(const VirtualScreen&) = delete;

    QString display;  // empty when the server did not start

  private:
    pid_t pid = -1;
};

TEST(QtDialogsOnASmallScreen, TallMessagesOnASmallScreen) {
    const VirtualScreen small(800, 600);
    ASSERT_FALSE(small.display.isEmpty()) << "Xvfb did not start";
    const QString capture = QString(KESTRANO_SCREENSHOT_DIR) + "/tall_message_800x600.png";
    QFile::remove(capture);  // the child's own capture is looked at below
    // This program again, on that screen alone, for the test above.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", small.display);
    environment.remove("CTEST_RESOURCE_GROUP_0_SCREENS");
    environment.remove("QT_QPA_PLATFORM");
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=QtDialogs.TallMessagesKeepTheirButtonsOnScreen"});
    const bool ended = child.waitForFinished(300000);
    if (!ended) child.kill();
    child.waitForFinished();
    const QByteArray said = child.readAll();
    ASSERT_TRUE(ended) << said.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << said.toStdString();
    EXPECT_TRUE(said.contains("[  PASSED  ] 1 test")) << said.toStdString();
    const QImage captured(capture);
    EXPECT_EQ(captured.size(), QSize(800, 600));
}

TEST_F(QtDialogs, WaitBarShowsStepsOnScreen) {
    TSTD_WAIT_BAR bar;
    QProgressBar* progress = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "TSTD_WAIT_BAR" && w->isVisible())
            progress = w->findChild<QProgressBar*>("ProgressBar1");
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->maximum(), 100);
    bar.SetNbOfSteps(4);
    EXPECT_EQ(progress->maximum(), 20);
    bar.Step("first");
    EXPECT_EQ(progress->value(), 5);
    bar.Step("second");
    EXPECT_EQ(progress->value(), 10);
}

TEST_F(QtDialogs, BusyCursorLastsUntilLastWaitBarIsDeleted) {
    ASSERT_EQ(QApplication::overrideCursor(), nullptr);
    auto first = std::make_unique<TSTD_WAIT_BAR>();
    auto second = std::make_unique<TSTD_WAIT_BAR>();
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    first.reset();
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    second.reset();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(QtDialogs, WaitBarReachesTheScreenDuringASynchronousLoop) {
    if (!OnRealDisplay()) GTEST_FAIL() << "needs a display server (run under xvfb-run)";
    TSTD_WAIT_BAR bar;
    bar.SetTitle("Lecture des images");
    bar.SetNbOfSteps(10);
    // The caller's loop keeps the thread and never returns to the event loop.
    for (int i = 1; i <= 6; ++i) {
        bar.Step("Image " + std::to_string(i) + " sur 10");
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    QWidget* form = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "TSTD_WAIT_BAR" && w->isVisible()) form = w;
    ASSERT_NE(form, nullptr);
    const QImage screen = CaptureScreen("wait_bar_after_six_steps", form);
    auto* progress = form->findChild<QProgressBar*>("ProgressBar1");
    auto* action = form->findChild<QLabel*>("Action");
    auto* title = form->findChild<QLabel*>("Title");
    EXPECT_EQ(progress->value(), 30);
    EXPECT_EQ(action->text(), "Image 6 sur 10");
    // What the screen shows in each place is what the control draws: the bar 60 % full, the
    // step text, the title.
    EXPECT_LT(ScreenDifference(screen, progress), 0.01);
    EXPECT_LT(ScreenDifference(screen, action), 0.01);
    EXPECT_LT(ScreenDifference(screen, title), 0.01);
    // And the bar is drawn filled to the left, empty to the right.
    const QImage drawn = progress->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const int y = drawn.height() / 2;
    EXPECT_NE(drawn.pixel(drawn.width() * 3 / 10, y), drawn.pixel(drawn.width() * 9 / 10, y));
    // The text really has ink: the label's area is not a single colour.
    const QImage text = action->grab().toImage().convertToFormat(QImage::Format_RGB32);
    bool inked = false;
    for (int yy = 0; yy < text.height() && !inked; ++yy)
        for (int x = 0; x < text.width() && !inked; ++x) inked = text.pixel(x, yy) != text.pixel(0, 0);
    EXPECT_TRUE(inked);
}

TEST_F(QtDialogs, ThreeButtonQuestionReadsWhole) {
    const std::string longPath =
        "/home/radiologie/etudes/2026/patient_000123456/serie_003_t2_axial/comptes-rendus/"
        "Compte rendu de l'examen IRM prostate multiparametrique.txt";
    std::string veryLong;
    for (int i = 0; i < 12; ++i)
        veryLong +=
            "Les modifications apportées au document seront perdues si elles ne sont pas enregistrées. ";
    veryLong += longPath;
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"short", "Enregistrer ?"},
        {"long", "Enregistrer les modifications apportées " + longPath + " avant de quitter ?"},
        {"very_long", veryLong + " avant de quitter ?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool checked = false;
        WhenModal([&](QWidget* w) {
            auto* form = qobject_cast<TStd_Custom_Dialog_3B*>(w);
            ASSERT_NE(form, nullptr);
            QTest::qWait(50);
            const QImage screen =
                OnRealDisplay() ? CaptureScreen(QString("three_buttons_") + c.name, form) : QImage();
            // The label is as tall as its wrapped text needs and lies inside the form, above the
            // buttons, and the form inside the screen.
            QLabel* label = form->Label1;
            const QRect labelRect(label->mapTo(form, QPoint(0, 0)), label->size());
            EXPECT_GE(label->height(), label->heightForWidth(label->width()));
            EXPECT_TRUE(form->rect().contains(labelRect)) << labelRect.x() << "," << labelRect.y();
            for (QPushButton* b : {form->Button1, form->Button2, form->Button3}) {
                const QRect r(b->mapTo(form, QPoint(0, 0)), b->size());
                EXPECT_TRUE(form->rect().contains(r));
                EXPECT_GE(r.top(), labelRect.bottom());
                EXPECT_EQ(r.bottom(), form->height() - 5);  // along the bottom edge
            }
            EXPECT_TRUE(
                QGuiApplication::primaryScreen()->availableGeometry().contains(form->frameGeometry()));
            // Every word of the text is in the label.
            QString shown = label->text();
            shown.remove(QChar(0x200B));
            EXPECT_EQ(shown.toStdString(), c.text);
            if (!screen.isNull()) {
                EXPECT_LT(ScreenDifference(screen, label), 0.01);
            }
            checked = true;
            form->Button2->click();
        });
        EXPECT_EQ(Std_ThreeButtonsDialog(c.text, "Oui", "Non", "Annuler"), 2);
        EXPECT_TRUE(checked);
    }
}

}  // namespace
