// The "Contact" dialog: who makes the product, with its postal address and web site read from the
// reference database (QOR_PARAMETRES, group 'ABO': LB4 the web address, LB5 to LB8 the address
// lines, each taken by its key; a missing key keeps the built-in line). Clicking the web address
// opens it when it is an http or https address, and nothing else.
#pragma once

#include <Kestrano/kesforms.h>

#include <QDialog>
#include <string>

class QLabel;
class QPushButton;
class QTabWidget;
class QWidget;
class TSQLiteQuery;

class TfrmContacts : public QDialog {
    Q_OBJECT
  public:
    explicit TfrmContacts(QWidget* owner = nullptr);

    void SetLanguage(const std::string& text) { context.language = text; }
    void SetConfigFile(const std::string& text) { context.configFile = text; }
    void SetDatabase(const std::string& text) { context.databasePath = text; }

    // The address from the database, then the captions from the settings; shown (modally when true).
    void ShowDialog(bool modal);
    // The address lines from the database; a missing database or failed query keeps the built-in ones.
    void LoadContacts();
    void lbWebSiteClick();

    QWidget* Panel1;
    QTabWidget* pgControl;
    QWidget* tsWhoWeAre;
    QLabel* lbCompanyName;
    QLabel* lbActivity;
    QLabel* lbBiology;
    QLabel* lbMedicine;
    QLabel* lbHealth;
    QLabel* lbAddress;
    QLabel* lbCompany;
    QLabel* lbCompanyAddress;
    QLabel* lbCity;
    QLabel* lbCountry;
    QLabel* lbWebSite;
    QLabel* Image1;
    QWidget* Panel2;
    QPushButton* btnOK;
    TSQLiteQuery* sqliteQuorAbout;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    KesDialogContext context;
};

// The main window's "Contact".
void ContactExecute(QWidget* parent, const KesDialogContext& context);
