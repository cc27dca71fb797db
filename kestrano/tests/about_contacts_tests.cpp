// The About box and the contacts dialog.
#include <Kestrano/kesabout.h>
#include <Kestrano/kescontacts.h>
#include <Standard/std_process.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QTabWidget>
#include <QTest>
#include <memory>

#include "kes_fixtures.h"

namespace {
using namespace kes_testing;
using kestrano::testing::TempDir;

// Records what the desktop is asked to open, and opens nothing.
struct Launcher {
    Launcher() {
        // The setter returns the launcher it replaces, kept so that the destructor can put it
        // back. The lambda captures this, so the object must stay where it is while installed.
        previous = Std_SetDesktopLauncher([this](const std::vector<std::string>& argv, const std::string&) {
            // Keeps the last argument only, which is where the tests look for the address; an
            // empty command is recorded as an empty string.
            opened.push_back(argv.empty() ? "" : argv.back());
            return true;
        });
    }
    ~Launcher() { Std_SetDesktopLauncher(previous); }
    std::vector<std::string> opened;
    StdDesktopLauncher previous;
};

// The %s takes the value of LB4 through snprintf. The XYZ row repeats the key LB4, so a lookup
// that ignored the group could return "another group" instead.
const char* const kParameters = R"(
CREATE TABLE QOR_PARAMETRES (PAR_GROUPE_PK TEXT, PAR_TRIGRAMME_PK TEXT, PAR_VALEUR_ALPHA TEXT);
INSERT INTO QOR_PARAMETRES VALUES ('ABO', 'LB4', '%s'), ('ABO', 'LB5', 'Line five'),
    ('ABO', 'LB6', 'Line six'), ('ABO', 'LB7', 'Line seven'), ('ABO', 'LB8', 'Line eight'),
    ('XYZ', 'LB4', 'another group');
)";

// Language, settings file and database are all set before the dialog is shown. ShowDialog(false)
// comes back with the dialog still open, so the caller can read its labels and click them.
std::unique_ptr<TfrmContacts> OpenContacts(const std::string& database, const std::string& language = "En") {
    auto form = std::make_unique<TfrmContacts>();
    form->SetLanguage(language);
    form->SetConfigFile(DeliveredConfig());
    form->SetDatabase(database);
    form->ShowDialog(false);
    return form;
}

TEST(Contacts, LinesAreTakenByKey) {
    TempDir dir;
    struct Case {
        const char* name;
        const char* extraRows;  // LB9 to LB11 or none
    } cases[] = {{"LB4 to LB11",
                  "INSERT INTO QOR_PARAMETRES VALUES ('ABO', 'LB9', 'nine'), ('ABO', 'LB10', 'ten'), "
                  "('ABO', 'LB11', 'eleven');"},
                 {"LB4 to LB8 only", ""}};
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets its own file, contacts0.sqlite and then contacts1.sqlite, so the LB9 to
        // LB11 rows of the first cannot reach the second.
        const std::string database = dir.File("contacts" + std::to_string(n++) + ".sqlite");
        char sql[1024];
        std::snprintf(sql, sizeof sql, kParameters, "https://contacts.example.org/page");
        MakeDatabase(database, std::string(sql) + c.extraRows);
        // A new recorder for each case, so opened holds just the clicks of that case.
        Launcher launcher;
        auto form = OpenContacts(database);
        EXPECT_EQ(form->lbWebSite->text(), "https://contacts.example.org/page") << c.name;
        EXPECT_EQ(form->lbCompany->text(), "Line five") << c.name;
        EXPECT_EQ(form->lbCompanyAddress->text(), "Line six") << c.name;
        EXPECT_EQ(form->lbCity->text(), "Line seven") << c.name;
        EXPECT_EQ(form->lbCountry->text(), "Line eight") << c.name;
        QTest::mouseClick(form->lbWebSite, Qt::LeftButton);
        // Comparing the whole list also catches a click that opens the page twice.
        EXPECT_EQ(launcher.opened, std::vector<std::string>{"https://contacts.example.org/page"}) << c.name;
        EXPECT_EQ(form->lbWebSite->cursor().shape(), Qt::PointingHandCursor);
    }
}

TEST(Contacts, OnlyWebAddressesAreOpened) {
    TempDir dir;
    for (const char* address :
         {"file:///etc/passwd", "/usr/bin/xterm", "xterm -e sh", "javascript:alert(1)"}) {
        const std::string database = dir.File("bad.sqlite");
        // The four addresses share one file name, so the previous round's database is removed
        // before CREATE TABLE runs again. In the first round there is nothing to remove, and the
        // result is ignored.
        std::remove(database.c_str());
        char sql[1024];
        std::snprintf(sql, sizeof sql, kParameters, address);
        MakeDatabase(database, sql);
        Launcher launcher;
        auto form = OpenContacts(database);
        // The address is still shown as stored; it is only the opening that is refused.
        EXPECT_EQ(form->lbWebSite->text().toStdString(), address);
        // Calls the handler directly, so the refusal has to come from the handler itself and not
        // from how the label takes mouse events.
        form->lbWebSiteClick();
        EXPECT_TRUE(launcher.opened.empty()) << address;
    }
    // A missing database keeps the built-in lines.
    auto form = OpenContacts(dir.File("none.sqlite"));
    EXPECT_EQ(form->lbWebSite->text(), "https://kestrano.example.org");
    EXPECT_EQ(form->lbCountry->text(), "Nowhereland");
}

TEST(Contacts, CaptionsAndScreenCaptures) {
    for (const char* language : {"En", "Fr"}) {
        auto form = OpenContacts(DeliveredDatabase(), language);
        // The tab's caption follows the language, while the web address below is the same in both.
        EXPECT_EQ(form->pgControl->tabText(0),
                  std::string(language) == "En" ? "Who We Are?" : "Qui sommes-nous ?");
        EXPECT_EQ(form->lbWebSite->text(), "https://kestrano.example.org");  // the delivered LB4
        SaveScreen(std::string("contacts_") + language, *form);
    }
}

TEST(About, EveryLinkOpensItsPageUnderAHandPointer) {
    // Declared before the boxes, so it is destroyed after them and the recorder stays installed
    // for their whole life.
    Launcher launcher;
    TAboutBox box;
    box.SetLanguage("En");
    box.SetConfigFile(DeliveredConfig());
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    EXPECT_EQ(box.Version->text(), "Version 1.1.0");
    EXPECT_EQ(box.ProductName->text(), "Kestrano");
    // The order matters, since the addresses opened are compared as a list. The first three pages
    // have a picture and a label each, the last two a picture only: 3 x 2 + 2 = 8 clicks and 8
    // addresses.
    QLabel* links[] = {box.Image1, box.lbSQLite, box.Image2, box.lbDCMTK,
                       box.Image3, box.lbOpenGL, box.Image4, box.Image5};
    for (QLabel* link : links) {
        QTest::mouseClick(link, Qt::LeftButton);
        EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor) << link->objectName().toStdString();
    }
    EXPECT_EQ(launcher.opened,
              (std::vector<std::string>{TAboutBox::kSQLitePage, TAboutBox::kSQLitePage, TAboutBox::kDCMTKPage,
                                        TAboutBox::kDCMTKPage, TAboutBox::kOpenGLPage, TAboutBox::kOpenGLPage,
                                        TAboutBox::kMakerPage, TAboutBox::kMakerNewsPage}));
    EXPECT_EQ(box.lbOpenGL->text(), "Open GL");
    SaveScreen("about_En", box);
    // Shown without a settings file and only captured; none of its texts is checked.
    TAboutBox fr;
    fr.SetLanguage("Fr");
    fr.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fr));
    SaveScreen("about_Fr", fr);
}

}  // namespace
