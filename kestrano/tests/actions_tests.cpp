// The main window's actions: each opens its dialog modally with the main window's values.
#include <Kestrano/kesabout.h>
#include <Kestrano/kesanonymization.h>
#include <Kestrano/kescontacts.h>
#include <Kestrano/kessearchfortag.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include "kes_fixtures.h"

namespace {
using namespace kes_testing;

TEST(Actions, EachOpensItsDialogModallyWithTheMainWindowsValues) {
    kestrano::testing::TempDir dir;
    // The language is French, so the captions expected below are the French ones, which also shows
    // that the language and settings file reach the dialogs.
    const KesDialogContext context{dir.path().string(), "Fr", DeliveredConfig(), DeliveredDatabase()};
    struct Case {
        const char* name;
        std::function<void(QWidget*, const KesDialogContext&)> action;
        std::function<void(QDialog&)> check;  // then the dialog is closed
    } cases[] = {
        {"Anonymisation", AnonymisationExecute,
         [](QDialog& d) {
             // A cast to a reference throws std::bad_cast when the action opened another kind of
             // dialog, so the cast itself checks the type.
             auto& form = dynamic_cast<TfrmAnonymisation&>(d);
             EXPECT_EQ(form.btnLoadDicom->text(), "Charger Dicom");
             // No input folder has been loaded yet, and the button needs one.
             EXPECT_FALSE(form.btnAnonymization->isEnabled());
         }},
        {"Search Tags", SearchTagsExecute,
         [&](QDialog& d) {
             auto& form = dynamic_cast<TfSearchForTag&>(d);
             EXPECT_EQ(form.EditDir->text().toStdString(), context.workingDirectory);
             EXPECT_EQ(form.StringGridList->horizontalHeaderItem(1)->text(), "Nom du patient");
         }},
        {"About", AboutExecute,
         [](QDialog& d) { EXPECT_EQ(dynamic_cast<TAboutBox&>(d).Version->text(), "Version 1.1.0"); }},
        {"Contact", ContactExecute,
         [](QDialog& d) {
             auto& form = dynamic_cast<TfrmContacts&>(d);
             EXPECT_EQ(form.lbAddress->text(), "Adresse :");
             EXPECT_EQ(form.lbWebSite->text(), "https://kestrano.example.org");
         }},
    };
    for (const Case& c : cases) {
        bool shown = false;
        // Set up before the action runs, because the action returns only once its modal dialog is
        // closed. The callback makes the checks while the dialog is open, then rejects it to let
        // the action end.
        AnswerNextModal([&](QDialog& d) {
            shown = true;
            c.check(d);
            d.reject();
        });
        c.action(nullptr, context);
        // Without this, an action that opened no dialog would pass, as its checks would never have
        // run.
        EXPECT_TRUE(shown) << c.name;
    }
}

}  // namespace
