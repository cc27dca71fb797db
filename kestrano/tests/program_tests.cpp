// The program as a person meets it: started as main starts it, "Open File" answered in the real
// file dialog, and the whole X screen captured (root window) for a person to look at.
#include <Kestrano/kesapplication.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QSet>
#include <QTest>
#include <QTimer>

#include "kestrano_fixture.h"

using namespace kestrano_testing;
namespace kt = kestrano::testing;

namespace {

// Distinct colours the screen shows inside the widget's area.
int DistinctColours(const QImage& screen, QWidget& widget) {
    const QRect area(widget.mapToGlobal(QPoint(0, 0)), widget.size());
    QSet<QRgb> colours;
    for (int y = area.top(); y <= area.bottom(); y += 2)
        for (int x = area.left(); x <= area.right(); x += 2)
            if (screen.rect().contains(x, y)) colours.insert(screen.pixel(x, y));
    return colours.size();
}

}  // namespace

TEST(Program, OpenFileOfCtSmallThroughTheRealDialog) {
    const std::string ct = kt::PydicomFile("CT_small.dcm");
    if (ct.empty()) GTEST_FAIL() << "python3-pydicom's sample files are not installed";
    WindowTest test(DeliveredSettings());
    StdDialogHandler* recording = &Std_GetDialogHandler();
    std::unique_ptr<TfrmViewer> w = Kestrano_Start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    // The dialog is looked for among the visible top-level widgets, not only as the active modal one: under a
    // bare X server nothing guarantees it becomes active. Any other dialog that turns up (a "File not found"
    // box) or a dialog that never shows ends every open dialog, so the test fails instead of waiting.
    QString dialogName, trouble;
    bool answered = false;
    QElapsedTimer clock;
    clock.start();
    QTimer answer;
    answer.setInterval(50);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        const bool late = clock.elapsed() > 30000;
        if (late && trouble.isEmpty()) {
            trouble = "no file dialog answered within 30 s";
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->isVisible())
                    trouble += QString(" | %1 %2").arg(top->metaObject()->className(), top->objectName());
        }
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(top);
            if (!dialog || !dialog->isVisible()) continue;
            auto* files = qobject_cast<QFileDialog*>(dialog);
            if (files && !answered && trouble.isEmpty()) {
                answered = true;
                dialogName = files->objectName();
                // Typed into the name field as a person does: selectFile leaves the field alone once it
                // has the focus, and then "Open" finds no file.
                auto* edit = files->findChild<QLineEdit*>("fileNameEdit");
                if (!edit) {
                    trouble = "the file dialog has no name field";
                    return;
                }
                edit->setText(QString::fromStdString(ct));
                QMetaObject::invokeMethod(files, "accept", Qt::QueuedConnection);  // the "Open" button
                return;
            }
            if (!files && trouble.isEmpty()) trouble = "unexpected dialog: " + dialog->windowTitle();
            if (!trouble.isEmpty()) dialog->reject();
        }
    });
    answer.start();
    w->Action("OpenFile")->trigger();
    answer.stop();
    EXPECT_EQ(trouble.toStdString(), "");
    EXPECT_EQ(dialogName, "odLoadImage");
    ASSERT_EQ(w->ShownImages ? w->ShownImages->size() : 0u, 1u);
    w->Ribbon1->setCurrentIndex(0);
    const QImage screen = SaveScreen("program_ct_small", *w);
    EXPECT_GT(DistinctColours(screen, *w->Viewer2D1), 50);  // the CT, not a flat background
    EXPECT_EQ(w->findChild<QLabel*>("lbPatientName")->text(), "CompressedSamples^CT1");
    EXPECT_EQ(w->findChild<QLabel*>("lbIDPatient")->text(), "1CT1");
    EXPECT_EQ(w->lbPlan->text(), "Axial");
    w->close();
    w.reset();
    Std_SetDialogHandler(recording);
}

TEST(Program, EmptyWindowInFrench) {
    std::string settings = DeliveredSettings();
    settings.replace(settings.find("<Language>En</Language>"), 23, "<Language>Fr</Language>");
    WindowTest test(settings);
    StdDialogHandler* recording = &Std_GetDialogHandler();
    std::unique_ptr<TfrmViewer> w = Kestrano_Start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    const QImage screen = SaveScreen("program_empty_fr", *w);
    EXPECT_EQ(w->Ribbon1->tabText(w->Ribbon1->currentIndex()), "Options");
    EXPECT_EQ(w->BoxInformations->title(), "Informations");
    EXPECT_EQ(w->Groups["grHelp"]->GetCaption(), "Aide");
    EXPECT_LE(DistinctColours(screen, *w->Viewer2D1), 3);  // no image
    w.reset();
    Std_SetDialogHandler(recording);
}
