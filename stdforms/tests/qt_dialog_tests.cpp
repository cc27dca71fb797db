#include <StdForms/std_dialog_3b.h>
#include <StdForms/std_qt_dialogs.h>
#include <StdForms/std_wait_bar.h>
#include <StdForms/std_wait_bar_form.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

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

class QtDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        previous = Std_SetDialogHandler(nullptr);
        Std_InstallQtDialogs();
    }
    void TearDown() override { Std_SetDialogHandler(previous); }
    StdDialogHandler* previous = nullptr;
};

}  // namespace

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
    WhenModal([](QWidget* w) { qobject_cast<QMessageBox*>(w)->button(QMessageBox::Yes)->click(); });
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

TEST_F(QtDialogs, WaitBarShowsStepsOnScreen) {
    TSTD_WAIT_BAR bar;
    QProgressBar* progress = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "TSTD_WAIT_BAR" && w->isVisible()) progress = w->findChild<QProgressBar*>("ProgressBar1");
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
