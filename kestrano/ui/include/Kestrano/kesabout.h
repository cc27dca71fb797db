// The "About" box: product name, version, the maker's notice line, and pictures and labels that
// open the web pages of the libraries the product is built on (SQLite, DCMTK, OpenGL) and two pages
// of the maker. A hand pointer shows over every link.
#pragma once

#include <Kestrano/kesforms.h>

#include <QDialog>
#include <map>
#include <string>

class QLabel;
class QPushButton;
class QWidget;

class TAboutBox : public QDialog {
    Q_OBJECT
  public:
    explicit TAboutBox(QWidget* owner = nullptr);

    void SetLanguage(const std::string& text) { context.language = text; }
    void SetConfigFile(const std::string& text) { context.configFile = text; }

    // The page each link opens.
    static constexpr const char* kSQLitePage = "https://www.sqlite.org";
    static constexpr const char* kDCMTKPage = "https://dicom.offis.de/dcmtk.php.en";
    static constexpr const char* kOpenGLPage = "https://www.opengl.org";
    static constexpr const char* kMakerPage = "https://kestrano.example.org";
    static constexpr const char* kMakerNewsPage = "https://kestrano.example.org/news";

    QWidget* Panel1;
    QLabel* ProductName;
    QLabel* Version;
    QLabel* Notice;
    QPushButton* btnOK;
    QLabel* Image1;
    QLabel* Image2;
    QLabel* Image3;
    QLabel* lbSQLite;
    QLabel* lbDCMTK;
    QLabel* lbOpenGL;
    QLabel* Image4;
    QLabel* Image5;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    KesDialogContext context;
    std::map<QObject*, const char*> links;  // the page behind each link control
};

// The main window's "About".
void AboutExecute(QWidget* parent, const KesDialogContext& context);
