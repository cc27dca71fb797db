/*
 * Builds the about box in code and turns its pictures and library names into links. The
 * constructor creates the controls, nests them in layouts under one panel, then records a page for
 * each linked control in the links map and puts the dialog's event filter on it. From then on a
 * mouse release on such a control passes through eventFilter, which looks up the page and hands it
 * to the desktop. AboutExecute runs the box modally.
 */
#include <Kestrano/kesabout.h>

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TAboutBox::TAboutBox(QWidget* owner) : QDialog(owner) {
    setObjectName("AboutBox");
    setWindowTitle("About");
    setAutoFillBackground(true);
    // Window and text colours are set as a pair, so the text stays black on white even when the
    // desktop theme uses light text.
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::WindowText, Qt::black);
    setPalette(white);
    // Returns the pointer with its own type, so a control can be created, named and assigned in
    // one expression.
    auto named = [](auto* w, const char* name) {
        w->setObjectName(name);
        return w;
    };
    Panel1 = named(new QWidget(this), "Panel1");
    ProductName = named(new QLabel("Kestrano"), "ProductName");
    QFont big = ProductName->font();
    big.setPointSize(big.pointSize() + 8);
    big.setBold(true);
    ProductName->setFont(big);
    Version = named(new QLabel("Version 1.1.0"), "Version");
    Notice = named(new QLabel("Kestrano Imaging Workshop - a DICOM workstation for viewing, measuring and "
                              "preparing medical images."),
                   "Notice");
    Notice->setWordWrap(true);
    btnOK = named(new QPushButton("OK"), "btnOK");
    btnOK->setDefault(true);
    auto picture = [&](const char* name, const char* kind, int size) {
        QLabel* image = named(new QLabel, name);
        image->setPixmap(Kes_ProductPicture(kind, size));
        image->setScaledContents(true);
        image->setFixedSize(size, size);
        return image;
    };
    Image1 = picture("Image1", "sqlite", 40);
    Image2 = picture("Image2", "dcmtk", 40);
    Image3 = picture("Image3", "opengl", 40);
    Image4 = picture("Image4", "maker", 96);
    Image5 = picture("Image5", "news", 40);
    lbSQLite = named(new QLabel("SQLite"), "lbSQLite");
    lbDCMTK = named(new QLabel("DCMTK"), "lbDCMTK");
    lbOpenGL = named(new QLabel("Open GL"), "lbOpenGL");

    auto* heading = new QVBoxLayout;
    heading->addWidget(ProductName);
    heading->addWidget(Version);
    heading->addWidget(Notice);
    auto* top = new QHBoxLayout;
    top->addWidget(Image4);
    top->addLayout(heading, 1);
    auto* libraries = new QGridLayout;
    libraries->addWidget(Image1, 0, 0);
    libraries->addWidget(lbSQLite, 0, 1);
    libraries->addWidget(Image2, 1, 0);
    libraries->addWidget(lbDCMTK, 1, 1);
    libraries->addWidget(Image3, 2, 0);
    libraries->addWidget(lbOpenGL, 2, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addLayout(libraries);
    bottom->addStretch();
    bottom->addWidget(Image5, 0, Qt::AlignBottom);
    bottom->addWidget(btnOK, 0, Qt::AlignBottom);
    // The labels and the button were created without a parent; joining the nested layouts to this
    // one makes them children of Panel1, which deletes them with the dialog.
    auto* panel = new QVBoxLayout(Panel1);
    panel->addLayout(top);
    panel->addSpacing(12);
    panel->addLayout(bottom);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Panel1);
    setMinimumWidth(460);

    // A picture and its caption share one page, so either can be clicked. A new link needs only an
    // entry here.
    const std::pair<QLabel*, const char*> pages[] = {
        {Image1, kSQLitePage}, {lbSQLite, kSQLitePage}, {Image2, kDCMTKPage}, {lbDCMTK, kDCMTKPage},
        {Image3, kOpenGLPage}, {lbOpenGL, kOpenGLPage}, {Image4, kMakerPage}, {Image5, kMakerNewsPage}};
    for (const auto& [control, page] : pages) {
        links[control] = page;
        control->setCursor(Qt::PointingHandCursor);  // the hand pointer while over a link
        control->installEventFilter(this);
    }
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
}

// QLabel has no clicked signal, so the release is caught here. Returning true keeps a handled
// release from the label; everything else takes the default path.
bool TAboutBox::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        auto found = links.find(watched);
        if (found != links.end()) {
            // A text that is no web address opens nothing, on purpose; the desktop answers for the rest.
            static_cast<void>(Kes_OpenWebAddress(found->second));
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// exec blocks until the box closes, so it can live on the stack; the setters must come before it.
void AboutExecute(QWidget* parent, const KesDialogContext& context) {
    TAboutBox box(parent);
    box.SetLanguage(context.language);
    box.SetConfigFile(context.configFile);
    box.exec();
}
