/*
 * Fills a contact window from two sources: the address lines come from database rows, the headings
 * from the caption settings of the chosen language. The constructor gives each label a built-in
 * text, which stays in place when no row or caption replaces it. ContactExecute must hand over the
 * language, the settings file and the database path before ShowDialog, because ShowDialog reads
 * all three before the window appears. A mouse release on the web address label reaches the dialog
 * through its event filter and is passed on to the address opener.
 */
#include <Kestrano/kescontacts.h>
#include <Panelwerk/sqlitequery.h>

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <map>

TfrmContacts::TfrmContacts(QWidget* owner) : QDialog(owner) {
    setObjectName("frmContacts");
    setWindowTitle("Contacts");
    auto named = [](auto* w, const char* name) {
        w->setObjectName(name);
        return w;
    };
    Panel1 = named(new QWidget(this), "Panel1");
    pgControl = named(new QTabWidget(Panel1), "pgControl");
    tsWhoWeAre = named(new QWidget, "tsWhoWeAre");
    pgControl->addTab(tsWhoWeAre, "Who We Are?");
    lbCompanyName = named(new QLabel("Kestrano Imaging Workshop"), "lbCompanyName");
    QFont bold = lbCompanyName->font();
    bold.setBold(true);
    // The size is relative to the label's own font, so the heading follows the desktop setting: 9
    // points become 12.
    bold.setPointSize(bold.pointSize() + 3);
    lbCompanyName->setFont(bold);
    lbActivity = named(new QLabel("Activity disciplines : "), "lbActivity");
    lbBiology = named(new QLabel("- Biology"), "lbBiology");
    lbMedicine = named(new QLabel("- Medicine"), "lbMedicine");
    lbHealth = named(new QLabel("- Health"), "lbHealth");
    lbAddress = named(new QLabel("Addess :"), "lbAddress");
    lbCompany = named(new QLabel("Kestrano Imaging Workshop"), "lbCompany");
    lbCompanyAddress = named(new QLabel("7 Sample Street"), "lbCompanyAddress");
    lbCity = named(new QLabel("00000 Exampleton"), "lbCity");
    lbCountry = named(new QLabel("Nowhereland"), "lbCountry");
    lbWebSite = named(new QLabel("https://kestrano.example.org"), "lbWebSite");
    QPalette link = lbWebSite->palette();
    // WindowText is the role a QLabel draws its text with. The palette is a copy, so the colour
    // only takes effect with setPalette below.
    link.setColor(QPalette::WindowText, QColor(0, 0, 255));
    lbWebSite->setPalette(link);
    QFont underlined = lbWebSite->font();
    underlined.setUnderline(true);
    lbWebSite->setFont(underlined);
    lbWebSite->setCursor(Qt::PointingHandCursor);  // the hand pointer while over the web address
    // A QLabel has no clicked signal, so the dialog watches the label's events itself. Without
    // this line the text would look like a link and do nothing.
    lbWebSite->installEventFilter(this);
    Image1 = named(new QLabel, "Image1");
    Image1->setPixmap(Kes_ProductPicture("maker", 96));
    Image1->setFixedSize(96, 96);
    Panel2 = named(new QWidget(this), "Panel2");
    btnOK = named(new QPushButton("OK"), "btnOK");
    btnOK->setDefault(true);
    sqliteQuorAbout = named(new TSQLiteQuery(this), "sqliteQuorAbout");

    auto* activities = new QVBoxLayout;
    for (QLabel* l : {lbActivity, lbBiology, lbMedicine, lbHealth}) activities->addWidget(l);
    auto* address = new QVBoxLayout;
    for (QLabel* l : {lbAddress, lbCompany, lbCompanyAddress, lbCity, lbCountry, lbWebSite})
        address->addWidget(l);
    auto* columns = new QHBoxLayout;
    columns->addLayout(activities);
    columns->addSpacing(24);
    columns->addLayout(address);
    columns->addStretch();
    // The labels were created without a parent. They become children of the tab page when the
    // layouts holding them are added to this one, and are deleted with it.
    auto* page = new QVBoxLayout(tsWhoWeAre);
    auto* head = new QHBoxLayout;
    head->addWidget(Image1);
    head->addWidget(lbCompanyName, 1);
    page->addLayout(head);
    page->addLayout(columns);
    page->addStretch();
    auto* panel = new QVBoxLayout(Panel1);
    panel->setContentsMargins(5, 5, 5, 5);
    panel->addWidget(pgControl);
    auto* bottom = new QHBoxLayout(Panel2);
    bottom->addStretch();
    bottom->addWidget(btnOK);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Panel1, 1);
    layout->addWidget(Panel2);
    setMinimumWidth(480);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
}

// Overwrites the built-in texts with the stored ones. When the query fails or gives no row, the
// labels keep what they show.
void TfrmContacts::LoadContacts() {
    sqliteQuorAbout->SetDatabaseName(context.databasePath);
    sqliteQuorAbout->SetOpened(true);
    if (!sqliteQuorAbout->ExecQuery(
            "SELECT PAR_TRIGRAMME_PK, PAR_VALEUR_ALPHA FROM QOR_PARAMETRES WHERE "
            "PAR_GROUPE_PK = 'ABO' AND PAR_TRIGRAMME_PK IN('LB4', 'LB5', 'LB6', 'LB7', "
            "'LB8', 'LB9', 'LB10', 'LB11') ORDER BY PAR_TRIGRAMME_PK"))
        return;
    // Each line by its key: taken by position, a missing key would shift every line after it.
    const std::map<std::string, QLabel*> lines = {{"LB4", lbWebSite},
                                                  {"LB5", lbCompany},
                                                  {"LB6", lbCompanyAddress},
                                                  {"LB7", lbCity},
                                                  {"LB8", lbCountry}};
    // First moves to the first row and the body runs before Next, so that row is not lost. A row
    // with key LB7 sets lbCity, whatever its place in the result.
    if (!sqliteQuorAbout->First()) return;
    do {
        auto found = lines.find(sqliteQuorAbout->GetFieldValue(0));
        // A key without a label in the map is passed over.
        if (found != lines.end())
            found->second->setText(QString::fromStdString(sqliteQuorAbout->GetFieldValue(1)));
    } while (sqliteQuorAbout->Next());
}

void TfrmContacts::ShowDialog(bool modal) {
    LoadContacts();
    // A tab's text belongs to the tab widget and is no control that Kes_ReadCaption could take, so
    // it is looked up directly, with the present text as fallback.
    pgControl->setTabText(0, QString::fromStdString(Kes_CaptionText(context, "pg_WhoWeAre",
                                                                    pgControl->tabText(0).toStdString())));
    Kes_ReadCaption(lbActivity, context, "lb_Activity");
    Kes_ReadCaption(lbBiology, context, "lb_Bio");
    Kes_ReadCaption(lbMedicine, context, "lb_Medicine");
    Kes_ReadCaption(lbHealth, context, "lb_Health");
    Kes_ReadCaption(lbAddress, context, "lb_Address");
    // exec returns once the dialog is closed, show returns at once: a caller passing false must
    // keep the dialog alive itself.
    if (modal)
        exec();
    else
        show();
}

void TfrmContacts::lbWebSiteClick() {
    // A text that is no web address opens nothing, on purpose; the desktop answers for the rest.
    static_cast<void>(Kes_OpenWebAddress(lbWebSite->text().toStdString()));
}

// Returning true ends the handling of the release here, so the label never receives it. Every
// other event goes on to the base class.
bool TfrmContacts::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lbWebSite && event->type() == QEvent::MouseButtonRelease) {
        lbWebSiteClick();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void ContactExecute(QWidget* parent, const KesDialogContext& context) {
    TfrmContacts form(parent);
    form.SetLanguage(context.language);
    form.SetConfigFile(context.configFile);
    form.SetDatabase(context.databasePath);
    // The form lives on the stack, so it has to be modal: shown any other way it would be
    // destroyed as soon as this function returned.
    form.ShowDialog(true);
}
