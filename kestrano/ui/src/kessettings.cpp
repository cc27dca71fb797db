/*
 * Lets the user change the language and the working directory in a dialog and stores both in the
 * settings file. SettingsExecute drives it: it hands the current values and the file name to a
 * TfrmSettings, shows it and then runs the caller's loadLanguage, so a change travels through the
 * file and not through the dialog's members. Values and file name must be set before ShowDialog,
 * which reads captions with them and remembers the old pair. Drawing the flags and creating the F1
 * help action stand apart from that path.
 */
#include <Kestrano/kesforms.h>
#include <Kestrano/kessettings.h>
#include <Panelwerk/folder_dialog.h>
#include <Standard/std_process.h>
#include <Standard/std_xmlconfig.h>
#include <StdForms/std_dialogs.h>

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

// Draws a flag two thirds as high as the square pixmap, centred on white. Integer division sets
// the band: for size 32, h is 21 and top is 5. Any language but "Fr" gets the second design.
QPixmap Kes_DrawFlag(const QString& language, int size) {
    QPixmap flag(size, size);
    flag.fill(Qt::white);
    QPainter p(&flag);
    const int h = size * 2 / 3, top = (size - h) / 2;
    const QRectF r(0, top, size, h);
    if (language == "Fr") {
        p.fillRect(QRectF(r.left(), r.top(), size / 3.0, h), QColor(0, 35, 149));
        p.fillRect(QRectF(r.left() + size / 3.0, r.top(), size / 3.0, h), Qt::white);
        p.fillRect(QRectF(r.left() + 2 * size / 3.0, r.top(), size / 3.0, h), QColor(237, 41, 57));
    } else {
        p.fillRect(r, QColor(1, 33, 105));
        // The diagonals are stroked h / 4 wide from corner to corner, so without the clip their
        // ends would spill onto the white margins above and below the band.
        p.setClipRect(r);
        p.setPen(QPen(Qt::white, h / 4.0));
        p.drawLine(r.topLeft(), r.bottomRight());
        p.drawLine(r.bottomLeft(), r.topRight());
        // The painting order builds the layers: narrow red strokes over wide white ones leave a
        // white rim, and the upright cross then covers both diagonals. With h = 21 the white bar
        // is 7 high and the red one inside it 4.2.
        p.setPen(QPen(QColor(200, 16, 46), h / 10.0));
        p.drawLine(r.topLeft(), r.bottomRight());
        p.drawLine(r.bottomLeft(), r.topRight());
        p.fillRect(QRectF(r.left(), r.center().y() - h / 6.0, size, h / 3.0), Qt::white);
        p.fillRect(QRectF(r.center().x() - h / 6.0, r.top(), h / 3.0, h), Qt::white);
        p.fillRect(QRectF(r.left(), r.center().y() - h / 10.0, size, h / 5.0), QColor(200, 16, 46));
        p.fillRect(QRectF(r.center().x() - h / 10.0, r.top(), h / 5.0, h), QColor(200, 16, 46));
    }
    return flag;
}

TfrmSettings::TfrmSettings(QWidget* owner) : QDialog(owner) {
    setObjectName("frmSettings");
    setWindowTitle("Settings");
    setFixedSize(397, 165);

    auto* title = new QFrame(this);
    title->setObjectName("TitlePanel");
    title->setAutoFillBackground(true);
    QPalette white = title->palette();
    white.setColor(QPalette::Window, Qt::white);
    title->setPalette(white);
    lTitleSettings = new QLabel("You could change the application settings here", title);
    lTitleSettings->setObjectName("lTitleSettings");
    QFont bold = lTitleSettings->font();
    bold.setBold(true);
    lTitleSettings->setFont(bold);
    auto* picture = new QLabel(title);
    picture->setPixmap(QIcon::fromTheme("preferences-system").pixmap(32, 32));
    auto* titleRow = new QHBoxLayout(title);
    titleRow->addWidget(lTitleSettings, 1);
    titleRow->addWidget(picture);

    lbDir = new QLabel("Directory :", this);
    lbDir->setObjectName("lbDir");
    EditDirectory = new QLineEdit(this);
    EditDirectory->setObjectName("EditDirectory");
    EditDirectory->setReadOnly(true);
    EditDirectory->setEnabled(false);
    btnBrowse = new QPushButton("...", this);
    btnBrowse->setObjectName("btnBrowse");
    btnBrowse->setFixedWidth(30);
    lbLanguage = new QLabel("Language :", this);
    lbLanguage->setObjectName("lbLanguage");
    cbLanguage = new QComboBox(this);
    cbLanguage->setObjectName("cbLanguage");
    cbLanguage->addItem("English");
    cbLanguage->addItem(QString::fromUtf8("Français"));
    cbLanguage->setCurrentIndex(-1);
    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    Image1->setPixmap(Kes_DrawFlag("En"));
    Image2 = new QLabel(this);
    Image2->setObjectName("Image2");
    Image2->setPixmap(Kes_DrawFlag("Fr"));
    Image1->setVisible(false);
    Image2->setVisible(false);
    btnOK = new QPushButton("OK", this);
    btnOK->setObjectName("btnOK");
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");

    auto* grid = new QGridLayout;
    grid->addWidget(lbDir, 0, 0);
    grid->addWidget(EditDirectory, 0, 1);
    grid->addWidget(btnBrowse, 0, 2);
    grid->addWidget(lbLanguage, 1, 0);
    grid->addWidget(cbLanguage, 1, 1);
    // The two flags share one place: one is shown at a time.
    grid->addWidget(Image1, 1, 2, Qt::AlignCenter);
    grid->addWidget(Image2, 1, 2, Qt::AlignCenter);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* all = new QVBoxLayout(this);
    all->setContentsMargins(0, 0, 0, 6);
    all->addWidget(title);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(8, 0, 8, 0);
    body->addLayout(grid);
    body->addLayout(buttons);
    all->addLayout(body);

    connect(btnBrowse, &QPushButton::clicked, this, &TfrmSettings::btnBrowseClick);
    // activated fires on a user's choice only, so the setCurrentIndex calls in ShowDialog do not
    // come back through cbLanguageChange.
    connect(cbLanguage, qOverload<int>(&QComboBox::activated), this, &TfrmSettings::cbLanguageChange);
    connect(btnOK, &QPushButton::clicked, this, &TfrmSettings::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmSettings::btnCancelClick);
}

void TfrmSettings::ShowDialog(bool modal) {
    EditDirectory->setText(Directory);
    // Kept with OldLanguage as the state that btnCancelClick and closeEvent put back.
    OldDirectory = Directory;
    lbDir->setText(Kes_ReadSetting(ConfigFile, Language, "lb_Directory", lbDir->text()));
    lbLanguage->setText(Kes_ReadSetting(ConfigFile, Language, "lb_Language", lbLanguage->text()));
    // A language other than these two selects no entry and leaves both flags as they are.
    if (Language == "En") {
        cbLanguage->setCurrentIndex(0);
        Image1->setVisible(true);
        Image2->setVisible(false);
    } else if (Language == "Fr") {
        cbLanguage->setCurrentIndex(1);
        Image1->setVisible(false);
        Image2->setVisible(true);
    }
    OldLanguage = Language;
    Saved = false;
    if (modal)
        exec();
    else
        show();
}

void TfrmSettings::btnBrowseClick() {
    // ChooseDirectory, when set, takes the place of the folder dialog. An empty answer means that
    // nothing was chosen and keeps the present directory.
    const QString chosen = ChooseDirectory ? ChooseDirectory(Directory)
                                           : Pnl_AskFolder(this, "Please, select the directory", Directory);
    if (chosen.isEmpty()) return;
    Directory = chosen;
    EditDirectory->setText(Directory);
}

void TfrmSettings::cbLanguageChange(int index) {
    Language = index == 0 ? "En" : "Fr";
    Image1->setVisible(index == 0);
    Image2->setVisible(index != 0);
}

void TfrmSettings::btnOKClick() {
    std::string error;
    const std::string file = ConfigFile.toStdString();
    // The second write runs only if the first succeeded; a failure of either shows the message and
    // leaves Saved false. The dialog closes in both cases.
    if (!Std_WriteXmlConfiguration(file, "Save", "Language", Language.toStdString(), error) ||
        !Std_WriteXmlConfiguration(file, "Save", "Directory", Directory.toStdString(), error)) {
        Std_MessageDialog("The settings could not be saved to " + file + (error.empty() ? "" : " : " + error),
                          mtError, "Error");
    } else {
        Saved = true;
    }
    close();
}

void TfrmSettings::btnCancelClick() {
    Directory = OldDirectory;
    Language = OldLanguage;
    close();
}

// Runs for the close() after OK as well, so the members fall back to the old values even when the
// new ones were stored. The file is then the place to read them from.
void TfrmSettings::closeEvent(QCloseEvent* event) {
    Directory = OldDirectory;
    Language = OldLanguage;
    QDialog::closeEvent(event);
}

void SettingsExecute(QWidget* parent, const QString& language, const QString& workingDirectory,
                     const QString& configFile, const std::function<void()>& loadLanguage,
                     const std::function<void(TfrmSettings&)>& onDialogShown) {
    TfrmSettings dialog(parent);
    dialog.SetDirectory(workingDirectory);
    dialog.SetLanguage(language);
    dialog.SetConfigFile(configFile);
    // The timer fires once the event loop inside ShowDialog(true) runs, so the callback meets a
    // dialog that is already open. The captured references hold because this function is still
    // waiting there.
    if (onDialogShown) QTimer::singleShot(0, &dialog, [&] { onDialogShown(dialog); });
    dialog.ShowDialog(true);
    // The window rereads its language, directory and captions from the file: a confirmed dialog
    // changes them at once, a cancelled or unsaved one changes nothing.
    if (loadLanguage) loadLanguage();
}

// Gives the parent an F1 action that calls HelpExecute. The parent must not be null: it owns the
// action and receives it through addAction, without which the shortcut would not be active in its
// window.
QAction* Kes_CreateHelpAction(QWidget* parent) {
    auto* action = new QAction("Help", parent);
    action->setObjectName("Help");
    action->setShortcut(QKeySequence(Qt::Key_F1));
    action->setShortcutContext(Qt::WindowShortcut);
    parent->addAction(action);
    QObject::connect(action, &QAction::triggered, parent, [] { HelpExecute(); });
    return action;
}
