/*
 * Implements a text editor window with its find and replace dialogs, covering loading, saving and
 * printing of plain text and RTF. Menu, tool bar and pop-up commands are QActions wired to
 * handlers that act on a single QTextEdit. The find dialogs hold no search logic: they emit
 * signals, and the window reads their fields and moves the selection. Loading records in plainText
 * which format the content had, and SaveFile writes back in that format. The fields fileName,
 * named, savedOnce and unchanged decide between them whether a save or a close has to ask the user
 * something. Closing goes through QuerySaveOnClose, which reports its verdict to closeEvent in
 * cancelClose.
 */
#include <StdForms/std_dialogs.h>
#include <StdForms/std_rtf.h>
#include <StdForms/std_texteditor.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPageLayout>
#include <QPageSetupDialog>
#include <QPageSize>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSaveFile>
#include <QStatusBar>
#include <QStringConverter>
#include <QStringDecoder>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

// Shown alone until a file is opened or saved, then used by ShowNameInTitle as the fixed prefix of
// the title.
const char* const kCaption = "QUOR Pad";
const char* const kOpenFilter = "Fichier texte (*.txt);;Fichier RTF (*.rtf);;All files (*)";
// The order is part of the contract: AskSaveFileName returns the position in this list plus one,
// and CompleteExtension takes 1 as text and 2 as RTF. The suffix switch in the dialog also relies
// on RTF being entry 1.
const QStringList kSaveFilters = {"Fichier texte (*.txt)", "Fichier RTF (*.rtf)"};
// 67,108,864 bytes. LoadFromFile tests it twice, once on the reported size and once on the bytes
// really read.
constexpr qint64 kMaxFileSize = 64 * 1024 * 1024;  // far beyond any text dump; keeps memory sane

QIcon EditorIcon(const char* name) {
    return QIcon(QString(":/stdforms/texteditor/%1.png").arg(name));
}

// A hint as the layout writes it: "short|long": the short part as tool tip, the long one in the
// status bar.
void SetHint(QAction* action, const QString& hint) {
    // section(0, 0) is the part before the first bar and section(-1) the part after the last, so
    // "Ouvrir|Ouvrir un fichier existant" is split in two. A hint without a bar gives the same
    // text in both places.
    action->setToolTip(hint.section('|', 0, 0));
    action->setStatusTip(hint.section('|', -1));
}

// The parent owns the action, so callers never delete it. The name becomes the object name, and an
// empty hint or shortcut leaves Qt's default untouched.
QAction* MakeAction(QObject* parent, const char* name, const QString& caption,
                    const QString& hint = QString(), const QKeySequence& shortcut = QKeySequence()) {
    auto* action = new QAction(caption, parent);
    action->setObjectName(name);
    if (!hint.isEmpty()) SetHint(action, hint);
    if (!shortcut.isEmpty()) action->setShortcut(shortcut);
    return action;
}

// isLetterOrNumber follows Unicode, so accented letters count as part of a word: "t" is not a
// whole word inside "été".
bool IsWordChar(QChar c) {
    return c.isLetterOrNumber() || c == u'_';
}

// Position of `what` in `text` at or after `from`, or -1.
int FindInText(const QString& text, const QString& what, int from, bool matchCase, bool wholeWord) {
    // indexOf finds an empty string at every position, so an empty search is treated as no match.
    if (what.isEmpty()) return -1;
    const Qt::CaseSensitivity cs = matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    // A rejected hit moves the search on by one character, not by the length of the word, so
    // overlapping candidates are tried too. Looking for the whole word "cat" in "concat cat", the
    // hit at 3 is refused because "n" stands before it, and the hit at 7 is returned.
    for (int p = text.indexOf(what, from, cs); p >= 0; p = text.indexOf(what, p + 1, cs)) {
        if (!wholeWord) return p;
        const int end = p + int(what.size());
        // The start and the end of the text count as word boundaries. Both position tests come
        // first, so that text[p - 1] and text[end] are read only when they exist.
        if ((p == 0 || !IsWordChar(text[p - 1])) && (end >= text.size() || !IsWordChar(text[end]))) return p;
    }
    return -1;
}

// The document's text with paragraph and line breaks as "\n" (non-breaking spaces kept).
QString PlainTextOf(const QTextDocument& document) {
    // toPlainText would turn non-breaking spaces into ordinary ones; the raw text keeps them but
    // marks breaks with special characters, which the loop replaces one for one.
    QString text = document.toRawText();
    for (QChar& c : text)
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator || c == QChar(0xFDD0) ||
            c == QChar(0xFDD1))
            c = u'\n';  // the last two open and close pasted tables
    // This character stands for an embedded object such as an image, which has no plain text form.
    // Removing it shortens the text, so offsets in the result need not match cursor positions in
    // the document; FindAndSelect searches the raw text for that reason.
    text.remove(QChar::ObjectReplacementCharacter);
    return text;
}

// filterIndex counts from 1, as AskSaveFileName returns it. "report" becomes "report.txt" with 1
// and "report.rtf" with 2; with another value the name comes back as it was.
QString CompleteExtension(QString name, int filterIndex) {
    if (filterIndex == 1 && !name.contains(".txt") && !name.contains(".TXT")) name += ".txt";
    if (filterIndex == 2 && !name.contains(".rtf") && !name.contains(".RTF")) name += ".rtf";
    return name;
}

// Chooses the format of a save: a name ending in "txt" in any case is written as plain text, any
// other name as RTF. It has to see the completed name, since a bare "report" would count as RTF.
bool IsTextName(const QString& name) {
    return name.right(3).compare("txt", Qt::CaseInsensitive) == 0;
}

// The page shared by printing and by the first opening of the page set-up: portrait, 25 mm on each
// side, with no minimum margin imposed.
QPageLayout A4Page() {
    return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(25, 25, 25, 25),
                       QPageLayout::Millimeter, QMarginsF(0, 0, 0, 0));
}

}  // namespace

// ---------------------------------------------------------------------------------------------

TStdFindDialog::TStdFindDialog(QWidget* owner, Kind kind, bool showWholeWord) : QDialog(owner) {
    // The kind fixes which widgets exist for the life of the dialog. ReplaceEdit, ReplaceButton
    // and ReplaceAllButton are created only for FindAndReplace, and WholeWordBox only on request,
    // so code reading them has to allow for their absence.
    setWindowTitle(kind == FindOnly ? "Rechercher" : "Remplacer");
    // Not modal, so that the user can edit the text and move the cursor between two searches.
    setModal(false);
    auto* grid = new QGridLayout;
    FindEdit = new QLineEdit(this);
    FindEdit->setObjectName("FindEdit");
    grid->addWidget(new QLabel("Rechercher :", this), 0, 0);
    grid->addWidget(FindEdit, 0, 1);
    if (kind == FindAndReplace) {
        ReplaceEdit = new QLineEdit(this);
        ReplaceEdit->setObjectName("ReplaceEdit");
        grid->addWidget(new QLabel("Remplacer par :", this), 1, 0);
        grid->addWidget(ReplaceEdit, 1, 1);
    }
    auto* options = new QVBoxLayout;
    if (showWholeWord) {
        WholeWordBox = new QCheckBox("Mot &entier uniquement", this);
        WholeWordBox->setObjectName("WholeWordBox");
        options->addWidget(WholeWordBox);
    }
    MatchCaseBox = new QCheckBox("Respecter la &casse", this);
    MatchCaseBox->setObjectName("MatchCaseBox");
    options->addWidget(MatchCaseBox);
    grid->addLayout(options, 2, 0, 1, 2);

    auto* buttons = new QVBoxLayout;
    FindButton = new QPushButton("&Suivant", this);
    FindButton->setObjectName("FindButton");
    // Enter in an edit field starts the search.
    FindButton->setDefault(true);
    buttons->addWidget(FindButton);
    connect(FindButton, &QPushButton::clicked, this, [this] { emit Find(); });
    if (kind == FindAndReplace) {
        ReplaceButton = new QPushButton("&Remplacer", this);
        ReplaceButton->setObjectName("ReplaceButton");
        ReplaceAllButton = new QPushButton("Remplacer &tout", this);
        ReplaceAllButton->setObjectName("ReplaceAllButton");
        buttons->addWidget(ReplaceButton);
        buttons->addWidget(ReplaceAllButton);
        connect(ReplaceButton, &QPushButton::clicked, this, [this] {
            // The flag is set before the signal because a directly connected slot runs inside the
            // emit and asks at that moment whether one or all matches are meant.
            replaceAll = false;
            emit Replace();
        });
        connect(ReplaceAllButton, &QPushButton::clicked, this, [this] {
            replaceAll = true;
            emit Replace();
        });
    }
    CancelButton = new QPushButton("Annuler", this);
    CancelButton->setObjectName("CancelButton");
    // Hiding rather than destroying keeps the typed texts and ticked boxes for the next opening,
    // and the window's pointers to its dialogs stay valid.
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::hide);
    buttons->addWidget(CancelButton);
    buttons->addStretch();

    auto* top = new QHBoxLayout(this);
    top->addLayout(grid);
    top->addLayout(buttons);
}

QString TStdFindDialog::FindText() const {
    return FindEdit->text();
}
QString TStdFindDialog::ReplaceText() const {
    // A find-only dialog has no replacement field and answers with an empty string.
    return ReplaceEdit ? ReplaceEdit->text() : QString();
}
bool TStdFindDialog::MatchCase() const {
    return MatchCaseBox->isChecked();
}
bool TStdFindDialog::WholeWord() const {
    // Without the box the answer is false, so callers need not know how the dialog was built.
    return WholeWordBox && WholeWordBox->isChecked();
}

// ---------------------------------------------------------------------------------------------

TSTD_TEXT_EDITOR::TSTD_TEXT_EDITOR(QWidget* owner) : QMainWindow(owner) {
    setObjectName("TSTD_TEXT_EDITOR");
    setWindowTitle(kCaption);
    setWindowIcon(EditorIcon("window"));
    resize(792, 591);

    RichEdit = new QTextEdit(this);
    RichEdit->setObjectName("RichEdit");
    QFont font = QApplication::font();
    // A size in pixels keeps the text at the same height whatever the screen's logical resolution.
    font.setPixelSize(11);
    RichEdit->setFont(font);
    RichEdit->setLineWrapMode(QTextEdit::NoWrap);  // both scroll bars: long dump lines stay whole
    RichEdit->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    RichEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The selection stays visible while a find dialog has the focus.
    QPalette palette = RichEdit->palette();
    palette.setColor(QPalette::Text, Qt::black);
    palette.setColor(QPalette::Inactive, QPalette::Highlight,
                     palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     palette.color(QPalette::Active, QPalette::HighlightedText));
    RichEdit->setPalette(palette);
    setCentralWidget(RichEdit);
    // textChanged also fires for changes made by code, so loading, clearing and AppendLines mark
    // the document as changed just as typing does.
    connect(RichEdit, &QTextEdit::textChanged, this, &TSTD_TEXT_EDITOR::RichEditChange);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName("StatusBar1");
    setStatusBar(StatusBar1);

    // The three dialogs are built once as children of the window, which frees them; the menu
    // handlers only show them again. The first two have no whole-word box, because SearchInText
    // derives that option from the match-case box.
    FindDialog1 = new TStdFindDialog(this, TStdFindDialog::FindOnly, false);
    FindDialog1->setObjectName("FindDialog1");
    connect(FindDialog1, &TStdFindDialog::Find, this, &TSTD_TEXT_EDITOR::FindDialog1Find);
    ReplaceDialog1 = new TStdFindDialog(this, TStdFindDialog::FindAndReplace, false);
    ReplaceDialog1->setObjectName("ReplaceDialog1");
    connect(ReplaceDialog1, &TStdFindDialog::Find, this, &TSTD_TEXT_EDITOR::ReplaceDialog1Find);
    connect(ReplaceDialog1, &TStdFindDialog::Replace, this, &TSTD_TEXT_EDITOR::ReplaceDialog1Replace);
    // The only dialog with a whole-word box. Its slot reads both options directly instead of going
    // through SearchInText.
    SearchFindFirst1Dialog = new TStdFindDialog(this, TStdFindDialog::FindOnly, true);
    SearchFindFirst1Dialog->setObjectName("SearchFindFirst1Dialog");
    connect(SearchFindFirst1Dialog, &TStdFindDialog::Find, this, &TSTD_TEXT_EDITOR::SearchFindFirst1Find);

    // Only the font that the font dialog proposes first. The text keeps the font set above until
    // the user accepts a choice in FontExecute.
    dialogFont = QFont("Tahoma");
    dialogFont.setPointSize(8);  // height 11 pixels at 96 dots per inch

    // Has to run before the lines below, which use the actions it creates.
    BuildMenusAndToolBar();
    // These menu items are enabled again by File1Click, each time the Fichier menu opens, or by
    // FileOpen1Execute. The tool bar's FileSave1 is a separate action and stays enabled.
    FileSaveItem->setEnabled(false);
    FileSaveAsItem->setEnabled(false);
    // "Police..." sits in another menu than the one whose opening enabled it: it works from the
    // start rather than only after the Fichier menu was once opened.
    Touteslespolices1->setEnabled(false);
}

// Defined here, where QPrinter is a complete type, as the owning pointer pageSetupPrinter needs it
// to destroy its object.
TSTD_TEXT_EDITOR::~TSTD_TEXT_EDITOR() = default;

// Creates the actions first, connects them, then places them in the menus, the pop-up menu and the
// tool bar. An action placed in several of them is one object, so a change to its enabled state,
// icon or text shows everywhere at once.
void TSTD_TEXT_EDITOR::BuildMenusAndToolBar() {
    // Actions shared by the menus, the pop-up menu and the tool bar.
    FileNew1 =
        MakeAction(this, "FileNew1", "&Nouveau", "Nouveau|Créer un nouveau fichier", QKeySequence("Ctrl+N"));
    FileNew1->setIcon(EditorIcon("new"));
    FileOpen1 =
        MakeAction(this, "FileOpen1", "&Ouvrir", "Ouvrir|Ouvrir un fichier existant", QKeySequence("Ctrl+O"));
    FileOpen1->setIcon(EditorIcon("open"));
    // The tool bar's Save stays available while the menu's items are not: it holds the shortcut.
    FileSave1 = MakeAction(this, "FileSave1", "&Enregistrer", "Enregistrer|Enregistrer le fichier en cours",
                           QKeySequence("Ctrl+S"));
    FileSave1->setIcon(EditorIcon("save"));
    FileClose1 = MakeAction(this, "FileClose1", "&Fermer", "Fermer|Fermer le fichier en cours");
    FileExit1 = MakeAction(this, "FileExit1", "&Quitter", "Quitter|Quitter l'application");
    FileSaveItem = MakeAction(this, "FileSaveItem", "&Enregistrer",
                              "Enregistrer|Enregistrer le fichier en cours", QKeySequence("Ctrl+S"));
    // Qt treats a key held by two enabled actions of the same window as ambiguous and triggers
    // neither. Limiting this one to its own widget leaves Ctrl+S to FileSave1 alone.
    FileSaveItem->setShortcutContext(Qt::WidgetShortcut);  // shown in the menu; FileSave1 takes the key
    FileSaveItem->setIcon(EditorIcon("save"));
    FileSaveAsItem = MakeAction(this, "FileSaveAsItem", "Enregistrer &sous",
                                "Enregistrer sous|Enregistrer le fichier en cours sous un nouveau nom");
    MiseenPage1 =
        MakeAction(this, "MiseenPage1", "Mise en Page", "Mise en page|Choisir le format et les marges");
    Imprimer1 =
        MakeAction(this, "Imprimer1", "&Imprimer", "Imprimer|Imprimer le document", QKeySequence("Ctrl+P"));
    Imprimer1->setIcon(EditorIcon("print"));
    EditUndo1 = MakeAction(this, "EditUndo1", "&Annuler", "Annuler|Annuler la dernière action",
                           QKeySequence("Ctrl+Z"));
    EditCut1 =
        MakeAction(this, "EditCut1", "Cou&per",
                   "Couper|Couper la sélection et la placer dans le Presse-papiers", QKeySequence("Ctrl+X"));
    EditCut1->setIcon(EditorIcon("cut"));
    EditCopy1 = MakeAction(this, "EditCopy1", "&Copier", "Copier|Copier la sélection dans le Presse-papiers",
                           QKeySequence("Ctrl+C"));
    EditCopy1->setIcon(EditorIcon("copy"));
    EditPaste1 = MakeAction(this, "EditPaste1", "Co&ller", "Coller|Insérer le contenu du Presse-papiers",
                            QKeySequence("Ctrl+V"));
    EditPaste1->setIcon(EditorIcon("paste"));
    N5 = MakeAction(this, "N5", "&Rechercher...", "Rechercher|Rechercher un texte", QKeySequence("Ctrl+F"));
    Occurrencesuivante1 =
        MakeAction(this, "Occurrencesuivante1", "&Occurrence suivante",
                   "Occurrence suivante|Rechercher l'occurrence suivante", QKeySequence("F3"));
    SearchFindFirst1 = MakeAction(this, "SearchFindFirst1", "Rec&hercher première occurrence",
                                  "Rechercher première occurrence|Rechercher depuis le début du texte");
    Rechercherpremireoccurrence1 = MakeAction(this, "Rechercherpremireoccurrence1", "&Remplacer",
                                              "Remplacer|Remplacer un texte", QKeySequence("Ctrl+R"));
    ToutSelectionner1 = MakeAction(this, "ToutSelectionner1", "Tout Sélectionner",
                                   "Tout sélectionner|Sélectionner tout le texte", QKeySequence("Ctrl+A"));
    Police1 = MakeAction(this, "Police1", "Police...", "Police|Choisir la police du texte");
    Touteslespolices1 = MakeAction(this, "Touteslespolices1", "Toutes les polices...",
                                   "Toutes les polices|Choisir la police de tout le texte");

    connect(FileNew1, &QAction::triggered, this, &TSTD_TEXT_EDITOR::FileNew1Execute);
    connect(FileOpen1, &QAction::triggered, this, &TSTD_TEXT_EDITOR::FileOpen1Execute);
    // Both save actions lead to the same slot, so the menu and the tool bar cannot drift apart in
    // behaviour.
    connect(FileSave1, &QAction::triggered, this, &TSTD_TEXT_EDITOR::FileSave1Execute);
    connect(FileSaveItem, &QAction::triggered, this, &TSTD_TEXT_EDITOR::FileSave1Execute);
    connect(FileSaveAsItem, &QAction::triggered, this, &TSTD_TEXT_EDITOR::FileSaveAs1Execute);
    connect(FileClose1, &QAction::triggered, this, &TSTD_TEXT_EDITOR::FileClose1Execute);
    connect(FileExit1, &QAction::triggered, this, &TSTD_TEXT_EDITOR::FileExit1Execute);
    connect(MiseenPage1, &QAction::triggered, this, &TSTD_TEXT_EDITOR::MiseenPage1Click);
    connect(Imprimer1, &QAction::triggered, this, &TSTD_TEXT_EDITOR::Imprimer1Click);
    connect(EditUndo1, &QAction::triggered, this, &TSTD_TEXT_EDITOR::EditUndo1Execute);
    connect(EditCut1, &QAction::triggered, this, &TSTD_TEXT_EDITOR::EditCut1Execute);
    connect(EditCopy1, &QAction::triggered, this, &TSTD_TEXT_EDITOR::EditCopy1Execute);
    connect(EditPaste1, &QAction::triggered, this, &TSTD_TEXT_EDITOR::EditPaste1Execute);
    connect(N5, &QAction::triggered, this, &TSTD_TEXT_EDITOR::N5Click);
    connect(Occurrencesuivante1, &QAction::triggered, this, &TSTD_TEXT_EDITOR::Occurrencesuivante1Click);
    connect(SearchFindFirst1, &QAction::triggered, this, &TSTD_TEXT_EDITOR::SearchFindFirst1Click);
    connect(Rechercherpremireoccurrence1, &QAction::triggered, this,
            &TSTD_TEXT_EDITOR::Rechercherpremireoccurrence1Click);
    connect(ToutSelectionner1, &QAction::triggered, this, &TSTD_TEXT_EDITOR::ToolButton2Click);
    connect(Police1, &QAction::triggered, this, &TSTD_TEXT_EDITOR::FontExecute);

    QMenuBar* bar = menuBar();
    bar->setObjectName("MainMenu1");
    QMenu* file = bar->addMenu("&Fichier");
    file->setObjectName("File1");
    // aboutToShow comes before the menu is displayed, so the items enabled by File1Click already
    // look enabled on the first opening.
    connect(file, &QMenu::aboutToShow, this, &TSTD_TEXT_EDITOR::File1Click);
    file->addActions({FileNew1, FileOpen1, FileClose1, FileSaveItem, FileSaveAsItem});
    file->addSeparator();
    file->addActions({MiseenPage1, Imprimer1});
    file->addSeparator();
    file->addAction(FileExit1);

    QMenu* edit = bar->addMenu("&Edition");
    edit->setObjectName("Edit1");
    edit->addActions({EditUndo1});
    edit->addSeparator();
    edit->addActions({EditCut1, EditCopy1, EditPaste1});
    edit->addSeparator();
    edit->addActions({N5, Occurrencesuivante1, SearchFindFirst1, Rechercherpremireoccurrence1});
    edit->addSeparator();
    edit->addAction(ToutSelectionner1);

    QMenu* view = bar->addMenu("&Affichage");
    view->setObjectName("Affichage1");
    view->addActions({Police1, Touteslespolices1});
    view->addSeparator();
    // Window arrangement has no meaning for a single window: shown as the layout has them, disabled.
    const std::pair<const char*, const char*> windowItems[] = {
        {"WindowCascade1", "&Cascade"},
        {"WindowTileHorizontal1", "Aligner &Horizontalement"},
        {"WindowTileVertical1", "Aligner &Verticalement"},
        {"WindowMinimizeAll1", "Tout &réduire"},
        {"WindowArrange1", "Tout &arranger"}};
    for (const auto& [name, caption] : windowItems) {
        QAction* item = MakeAction(this, name, caption);
        item->setEnabled(false);
        view->addAction(item);
    }

    QMenu* help = bar->addMenu("&Aide");
    help->setObjectName("Aide1");
    // Shown like the window items above: disabled, and connected to no slot.
    const std::pair<const char*, const char*> helpItems[] = {{"HelpContents1", "&Rubriques d'aide"},
                                                             {"HelpContextAction1", "HelpContextAction1"},
                                                             {"HelpOnHelp1", "&Utilisation de l'aide"},
                                                             {"HelpTopicSearch1", "&Chercher une rubrique"}};
    for (const auto& [name, caption] : helpItems) {
        QAction* item = MakeAction(this, name, caption);
        item->setEnabled(false);
        help->addAction(item);
    }

    // Pop-up menu of the text: the same commands; its two own items only show their keys.
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    PopupMenu1->addActions({EditUndo1, EditCut1, EditCopy1, EditPaste1, N5, SearchFindFirst1,
                            Occurrencesuivante1, Rechercherpremireoccurrence1});
    // A separate action beside Imprimer1, with its own caption. Its Ctrl+P is restricted to the
    // widget so that it does not clash with the key of Imprimer1; the select-all item below does
    // the same with Ctrl+A.
    QAction* print2 =
        MakeAction(this, "Imprimer2", "Imprimer...", "Imprimer|Imprimer le document", QKeySequence("Ctrl+P"));
    print2->setShortcutContext(Qt::WidgetShortcut);
    connect(print2, &QAction::triggered, this, &TSTD_TEXT_EDITOR::Imprimer1Click);
    QAction* selectAll2 = MakeAction(this, "Toutslectionner1", "&Tout sélectionner",
                                     "Tout sélectionner|Sélectionner tout le texte", QKeySequence("Ctrl+A"));
    selectAll2->setShortcutContext(Qt::WidgetShortcut);
    connect(selectAll2, &QAction::triggered, this, &TSTD_TEXT_EDITOR::EditSelectAll1Execute);
    PopupMenu1->addActions({print2, selectAll2});
    // Turns off the built-in context menu of QTextEdit and makes the widget send
    // customContextMenuRequested instead.
    RichEdit->setContextMenuPolicy(Qt::CustomContextMenu);
    // For a scrolling widget the signal gives the position relative to the viewport, so it is the
    // viewport that has to convert it to screen coordinates.
    connect(RichEdit, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu1->popup(RichEdit->viewport()->mapToGlobal(at)); });

    // Tool bar. Cut and Copy are disabled and Paste, like the last button, does nothing: the
    // menus and keys do the editing.
    ToolBar2 = new QToolBar(this);
    ToolBar2->setObjectName("ToolBar2");
    ToolBar2->setMovable(false);
    ToolBar2->setFixedHeight(30);
    ToolBar2->setIconSize(QSize(16, 16));
    addToolBar(Qt::TopToolBarArea, ToolBar2);
    ToolBar2->addActions({FileNew1, FileOpen1, FileSave1});
    ToolBar2->addSeparator();
    // Builds a button that belongs to the tool bar only. The short half of the hint serves as its
    // caption too. Nothing is connected here: a caller wanting the button to act has to use the
    // returned action.
    auto toolButton = [this](const char* name, const char* icon, const QString& hint, bool enabled) {
        QAction* action = MakeAction(this, name, hint.section('|', 0, 0), hint);
        action->setIcon(EditorIcon(icon));
        action->setEnabled(enabled);
        ToolBar2->addAction(action);
        return action;
    };
    toolButton("ToolButtonCut", "cut", "Couper|Couper la sélection et la placer dans le Presse-papiers",
               false);
    toolButton("ToolButtonCopy", "copy", "Copier|Copier la sélection dans le Presse-papiers", false);
    toolButton("ToolButtonPaste", "paste", "Coller|Insérer le contenu du Presse-papiers", true);
    ToolBar2->addSeparator();
    toolButton("ToolButtonCascade", "cascade", "Cascade|Disposer les fenêtres en cascade", false);
    toolButton("ToolButtonTileHorizontal", "tilehorizontal",
               "Aligner horizontalement|Disposer les fenêtres les unes au-dessus des autres", false);
    toolButton("ToolButtonTileVertical", "tilevertical",
               "Aligner verticalement|Disposer les fenêtres côte à côte", false);
    toolButton("ToolButtonShow", "show", "Afficher|Afficher l'éditeur", false);
    ToolBar2->addSeparator();
    // The same action as in the Fichier menu, so the button needs no connection of its own.
    ToolBar2->addAction(Imprimer1);
    toolButton("ToolButtonHelp", "help", "Aide|Afficher l'aide", true);
}

void TSTD_TEXT_EDITOR::AppendLines(const std::vector<std::string>& lines) {
    // Lines go in as plain text whatever they hold ("<" in a dump is not markup).
    QTextCursor cursor(RichEdit->document());
    // Works with its own cursor at the end of the document, so the user's cursor and selection are
    // not what decides where the lines go.
    cursor.movePosition(QTextCursor::End);
    // An empty document already holds one empty block, which takes the first line. Adding "a" and
    // "b" to it gives two blocks and no blank one on top; with text already there, "a" starts a
    // new block as well.
    bool first = RichEdit->document()->isEmpty();
    // Groups all the insertions into one undo step and spares a layout pass for each line, which
    // matters for long dumps.
    cursor.beginEditBlock();
    for (const std::string& line : lines) {
        if (!first) cursor.insertBlock();
        first = false;
        // The default format keeps the new lines from inheriting the bold, colour or font of the
        // text before them. fromStdString reads the bytes as UTF-8.
        cursor.insertText(QString::fromStdString(line), QTextCharFormat());
    }
    cursor.endEditBlock();
}

// Shows the lines and returns only when the window has been closed. The window has to be created
// with new, as it deletes itself, and the caller must not use its pointer afterwards.
void TSTD_TEXT_EDITOR::ShowStrings(const std::vector<std::string>& lines) {
    AppendLines(lines);
    setAttribute(Qt::WA_DeleteOnClose);  // the window frees itself once closed
    // Takes effect when the window is shown, so it has to come before show().
    setWindowModality(Qt::ApplicationModal);
    QEventLoop loop;
    // Two signals end the wait: Closed after an accepted close, and destroyed if the window is
    // deleted in another way, for example along with its owner. Without the second, the loop could
    // wait for a window that no longer exists.
    connect(this, &TSTD_TEXT_EDITOR::Closed, &loop, &QEventLoop::quit);
    connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
    show();
    loop.exec();
    // `this` may be gone here.
}

void TSTD_TEXT_EDITOR::closeEvent(QCloseEvent* event) {
    // Closing goes through the save question.
    QuerySaveOnClose();
    if (cancelClose) {
        event->ignore();
        return;
    }
    event->accept();
    FindDialog1->hide();
    ReplaceDialog1->hide();
    SearchFindFirst1Dialog->hide();
    // Sent only when the close goes ahead, so a refused close leaves the loop of ShowStrings
    // running.
    emit Closed();
}

// ---------------------------------------------------------------------------------------------
// Outside dialogs

bool TSTD_TEXT_EDITOR::AskOpenFileName(QString& name) {
    // Qt returns an empty name when the user cancels, which becomes false here.
    name = QFileDialog::getOpenFileName(this, QString(), QString(), kOpenFilter);
    return !name.isEmpty();
}

// Returns false on cancel, leaving name and filterIndex as they were. An empty preset or folder
// leaves the dialog's own choice in place.
bool TSTD_TEXT_EDITOR::AskSaveFileName(const QString& presetName, const QString& folder, QString& name,
                                       int& filterIndex) {
    QFileDialog dialog(this, "Enregistrer le fichier");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters(kSaveFilters);
    // The dialog completes a bare name itself, so that it asks before replacing report.txt when
    // the user typed "report".
    dialog.setDefaultSuffix("txt");
    // Keeps the suffix in step with the filter, so "report" typed under the RTF filter is checked
    // for overwriting as report.rtf.
    connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& filter) {
        dialog.setDefaultSuffix(filter == kSaveFilters[1] ? "rtf" : "txt");
    });
    if (!folder.isEmpty()) dialog.setDirectory(folder);
    if (!presetName.isEmpty()) dialog.selectFile(presetName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    name = dialog.selectedFiles().first();
    // indexOf gives 0 or 1, hence 1 for text and 2 for RTF. A filter not in the list gives -1,
    // hence 0, for which CompleteExtension adds nothing.
    filterIndex = int(kSaveFilters.indexOf(dialog.selectedNameFilter())) + 1;
    return !name.isEmpty();
}

// font is both the proposal and the result; it is overwritten only when the user accepts.
bool TSTD_TEXT_EDITOR::AskFont(QFont& font) {
    bool ok = false;
    QFont chosen = QFontDialog::getFont(&ok, font, this);
    if (ok) font = chosen;
    return ok;
}

// Returns null when the user cancels. The caller owns the device, which carries the printer and
// options chosen, as the dialog works on this very object.
std::unique_ptr<QPagedPaintDevice> TSTD_TEXT_EDITOR::AskPrinter(const QPageLayout& page,
                                                                const QString& jobTitle) {
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    // Set before the dialog is created, so that it opens on this page and the user can still
    // change it.
    printer->setPageLayout(page);
    printer->setDocName(jobTitle);
    QPrintDialog dialog(printer.get(), this);
    if (dialog.exec() != QDialog::Accepted) return nullptr;
    return printer;
}

// The dialog writes the accepted settings straight into the printer passed in.
bool TSTD_TEXT_EDITOR::AskPageSetup(QPrinter& printer) {
    QPageSetupDialog dialog(&printer, this);
    return dialog.exec() == QDialog::Accepted;
}

// ---------------------------------------------------------------------------------------------
// Files

bool TSTD_TEXT_EDITOR::LoadFromFile(const QString& name) {
    // Returns true only once the document has been replaced. The checks come before any change to
    // it, so a file refused by them leaves the text and plainText as they were. A missing file is
    // refused without a message, the other failures with one.
    QFile file(name);
    if (!file.exists()) return false;  // nothing to load, nothing to say
    // Only a regular file is opened: a named pipe would wait for a writer for good, a device might
    // never end.
    if (!QFileInfo(name).isFile()) {
        Std_MessageDialog(
            ("Impossible d'ouvrir " + name +
             " : ce n'est pas un fichier (un dossier, un tube nommé, une socket ou un périphérique).")
                .toStdString(),
            mtError, "Error");
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        Std_MessageDialog(
            ("Impossible d'ouvrir le fichier " + name + " : " + file.errorString()).toStdString(), mtError,
            "Error");
        return false;
    }
    // Refuses by the reported size first, before any memory is taken for the content.
    if (file.size() > kMaxFileSize) {
        Std_MessageDialog(("Le fichier " + name + " est trop volumineux pour l'éditeur.").toStdString(),
                          mtError, "Error");
        return false;
    }
    // Asks for one byte more than the limit: a file that grew after the size check then yields
    // 67,108,865 bytes and is refused, rather than being cut off unnoticed.
    const QByteArray data = file.read(kMaxFileSize + 1);
    if (file.error() != QFile::NoError || data.size() > kMaxFileSize) {
        Std_MessageDialog(
            ("Impossible de lire le fichier " + name + " : " + file.errorString()).toStdString(), mtError,
            "Error");
        return false;
    }
    // The mode follows what was read, so that Save writes the file back in its own form.
    if (Std_ReadRtf(data, *RichEdit->document())) {
        plainText = false;
    } else {
        // The content decides, not the file name: what the RTF reader does not accept is decoded
        // as plain text. A .txt file holding RTF is thus loaded, and later saved, as RTF.
        RichEdit->setPlainText(Std_DecodePlainText(data));
        plainText = true;
    }
    return true;
}

// The caller chooses the format. Plain text is written as UTF-8 and drops all formatting;
// otherwise the document is converted to RTF. A failure is reported here, so callers need no
// message of their own.
bool TSTD_TEXT_EDITOR::WriteToFile(const QString& name, bool asPlainText) {
    const QByteArray data =
        asPlainText ? PlainTextOf(*RichEdit->document()).toUtf8() : Std_WriteRtf(*RichEdit->document());
    // Written beside the target under a temporary name and renamed over it only once complete.
    QSaveFile file(name);
    // The tests run in order and stop at the first failure, so commit(), which replaces the
    // target, is reached only after every byte has been accepted. A short write counts as a
    // failure, and so does a failed commit.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        // Read before cancelWriting(), so that the message gives the error of the step that
        // failed.
        const QString reason = file.errorString();
        file.cancelWriting();
        Std_MessageDialog(("Impossible d'enregistrer le fichier " + name + " : " + reason).toStdString(),
                          mtError, "Error");
        return false;
    }
    return true;
}

bool TSTD_TEXT_EDITOR::SaveFile() {
    // Only a file the user chose is written without asking: an untitled document goes through
    // Save As rather than landing as "Sans titre.txt" in whatever the current folder is.
    if (named && QFileInfo::exists(fileName)) return WriteToFile(fileName, plainText);
    // Also reached when the chosen file has since been moved or deleted: the user is asked again
    // instead of the file being silently recreated.
    return SaveFileAs();
}

// State changes only after a successful write, so a cancel or a failure leaves the document tied
// to its former file and format.
bool TSTD_TEXT_EDITOR::SaveFileAs() {
    QString name;
    int filterIndex = 1;
    if (!AskSaveFileName(fileName, initialDir, name, filterIndex)) return false;
    // Comes before IsTextName, because the extension picks the format: "report" under filter 2
    // becomes "report.rtf" and is written as RTF.
    name = CompleteExtension(name, filterIndex);
    const bool asPlainText = IsTextName(name);
    if (!WriteToFile(name, asPlainText)) return false;  // reported; name and flags stay
    plainText = asPlainText;
    // Tests the old value, so it has to stay above the next line; the icon changes only when there
    // were unsaved edits.
    if (!unchanged) setWindowIcon(EditorIcon("Imtextok2"));
    unchanged = true;
    fileName = name;
    named = true;
    ShowNameInTitle(name);
    // From now on QuerySaveOnClose can write to fileName without asking for a name, or skip its
    // question if nothing changed since.
    savedOnce = true;
    return true;
}

void TSTD_TEXT_EDITOR::ShowNameInTitle(const QString& name) {
    // The window's own caption and the last file: names do not pile up save after save.
    setWindowTitle(QString(kCaption) + "  " + name);
}

// Decides whether the window may close and leaves the answer in cancelClose. When closing is
// allowed the text is cleared; when it is not, the text stays untouched.
void TSTD_TEXT_EDITOR::QuerySaveOnClose() {
    // Both conditions are needed to skip the question: the text has been saved through SaveFileAs
    // and has not changed since.
    if (unchanged && savedOnce) {
        RichEdit->clear();
        cancelClose = false;
        return;
    }
    int answer = Std_ThreeButtonsDialog(
        ("Enregistrer les modifications apportées " + fileName + " avant de quitter ?").toStdString(), "Oui",
        "Non", "Annuler");
    // The answers count the buttons from left to right: 1 is "Oui", 2 "Non", 3 "Annuler". "Non"
    // matches neither this test nor the one further down, and so goes on to discard the text.
    if (answer == 1) {
        if (savedOnce) {
            // A failed write is turned into "Annuler", so the window stays open with the text
            // still in it.
            if (!WriteToFile(fileName, plainText)) answer = 3;
        } else {
            QString name;
            int filterIndex = 1;
            if (!AskSaveFileName(QString(), QString(), name, filterIndex)) {
                answer = 3;
            } else {
                // As in SaveFileAs, the name is completed before its extension is used to choose
                // the format.
                name = CompleteExtension(name, filterIndex);
                plainText = IsTextName(name);
                if (!WriteToFile(name, plainText)) answer = 3;
            }
        }
    }
    // "Annuler", a cancelled or failed save, or the question closed without an answer: the text
    // is not thrown away.
    if (answer == 3 || answer == -1) {
        cancelClose = true;
        return;
    }
    RichEdit->clear();
    cancelClose = false;
}

// ---------------------------------------------------------------------------------------------
// Handlers

void TSTD_TEXT_EDITOR::FileNew1Execute() {
    // clear() also empties the undo history, so Undo cannot bring the former text back.
    RichEdit->clear();
}

void TSTD_TEXT_EDITOR::FileOpen1Execute() {
    QString name;
    if (!AskOpenFileName(name)) return;
    ShowNameInTitle(name);
    FileSaveItem->setEnabled(true);
    FileSaveAsItem->setEnabled(true);
    // The name changes only after a successful load; otherwise a later save would write the old
    // text over the file that could not be read.
    if (LoadFromFile(name)) {
        fileName = name;  // Save now writes back to the file opened
        named = true;
    }
}

void TSTD_TEXT_EDITOR::FileClose1Execute() {
    // close() runs closeEvent, so this command asks the save question just like the window's close
    // button.
    close();
}
void TSTD_TEXT_EDITOR::FileExit1Execute() {
    close();
}
void TSTD_TEXT_EDITOR::FileSave1Execute() {
    SaveFile();
}
void TSTD_TEXT_EDITOR::FileSaveAs1Execute() {
    SaveFileAs();
}

void TSTD_TEXT_EDITOR::FontExecute() {
    // Works on a copy, so cancelling leaves dialogFont alone. An accepted font is remembered and
    // proposed next time.
    QFont font = dialogFont;
    if (!AskFont(font)) return;
    dialogFont = font;
    // Sets the base font of the whole editor; characters that carry a font of their own, as RTF
    // text may, keep it.
    RichEdit->setFont(font);
}

// Runs each time the Fichier menu is about to open and enables items there and in the Affichage
// menu.
void TSTD_TEXT_EDITOR::File1Click() {
    FileSaveItem->setEnabled(true);
    FileSaveAsItem->setEnabled(true);
    Police1->setEnabled(true);
    Touteslespolices1->setEnabled(true);
}

void TSTD_TEXT_EDITOR::EditUndo1Execute() {
    RichEdit->undo();
}
void TSTD_TEXT_EDITOR::EditCut1Execute() {
    RichEdit->cut();
}
void TSTD_TEXT_EDITOR::EditCopy1Execute() {
    RichEdit->copy();
}
void TSTD_TEXT_EDITOR::EditPaste1Execute() {
    RichEdit->paste();
}
void TSTD_TEXT_EDITOR::EditSelectAll1Execute() {
    RichEdit->selectAll();
}
void TSTD_TEXT_EDITOR::ToolButton2Click() {
    RichEdit->selectAll();
}
void TSTD_TEXT_EDITOR::RichEditChange() {
    // Read by QuerySaveOnClose to decide on its question and by SaveFileAs to decide on the icon
    // change.
    unchanged = false;
}

void TSTD_TEXT_EDITOR::N5Click() {
    FindDialog1->show();
    // A dialog that is already open may lie behind the window, where show() alone has no effect;
    // raising and activating it brings it forward with the keyboard focus.
    FindDialog1->raise();
    FindDialog1->activateWindow();
}

void TSTD_TEXT_EDITOR::Rechercherpremireoccurrence1Click() {
    ReplaceDialog1->show();
    ReplaceDialog1->raise();
    ReplaceDialog1->activateWindow();
}

void TSTD_TEXT_EDITOR::SearchFindFirst1Click() {
    // Each use of the menu command sends the next search back to the top, even if the dialog was
    // already open.
    findFirstPending = true;
    SearchFindFirst1Dialog->show();
    SearchFindFirst1Dialog->raise();
    SearchFindFirst1Dialog->activateWindow();
}

// Searches the raw text because it has one character per cursor position, so an index found there
// can be used directly in the cursor. Returns false, with the selection unchanged, when nothing is
// found from that point on.
bool TSTD_TEXT_EDITOR::FindAndSelect(const QString& text, int from, bool matchCase, bool wholeWord) {
    const int p = FindInText(RichEdit->document()->toRawText(), text, from, matchCase, wholeWord);
    if (p < 0) return false;
    QTextCursor cursor = RichEdit->textCursor();
    cursor.setPosition(p);
    // The anchor stays at the start and the cursor moves to the end. A three-letter match at 7
    // selects 7 to 10, and a search from selectionEnd() then resumes at 10.
    cursor.setPosition(p + int(text.size()), QTextCursor::KeepAnchor);
    RichEdit->setTextCursor(cursor);
    return true;
}

bool TSTD_TEXT_EDITOR::SearchInText(TStdFindDialog* dialog) {
    // Ticked "match case": case-sensitive, anywhere; unticked: any case, but whole words only.
    const bool matchCase = dialog->MatchCase();
    // Remembered for Occurrencesuivante1Click, whether or not this search finds anything.
    lastSearchText = dialog->FindText();
    // Starts at the end of the selection, which is the cursor position when nothing is selected,
    // and runs to the end of the text without wrapping round.
    return FindAndSelect(lastSearchText, RichEdit->textCursor().selectionEnd(), matchCase, !matchCase);
}

void TSTD_TEXT_EDITOR::NotFound(const QString& text) {
    Std_MessageDialog(("\"" + text + "\"not found").toStdString(), mtInformation, "QuorPad");
}

void TSTD_TEXT_EDITOR::FindDialog1Find() {
    if (!SearchInText(FindDialog1)) NotFound(FindDialog1->FindText());
}

void TSTD_TEXT_EDITOR::ReplaceDialog1Find() {
    if (!SearchInText(ReplaceDialog1)) NotFound(ReplaceDialog1->FindText());
}

void TSTD_TEXT_EDITOR::ReplaceSelection(const QString& text) {
    QTextCursor cursor = RichEdit->textCursor();
    // Replaces the selection and leaves the cursor just behind the new text. With "a" at 0
    // replaced by "aa", the cursor stands at 2, and the next search starts there.
    cursor.insertText(text);
    // textCursor() returned a copy, so the moved cursor has to be handed back to the editor, or
    // the next search would not start from it.
    RichEdit->setTextCursor(cursor);
}

void TSTD_TEXT_EDITOR::ReplaceDialog1Replace() {
    // A successful search leaves the match selected, which is exactly what ReplaceSelection then
    // overwrites.
    if (!SearchInText(ReplaceDialog1)) {
        NotFound(ReplaceDialog1->FindText());
        return;
    }
    QTextCursor undoGroup(RichEdit->document());  // replace-all is undone in one step
    // Opened only after a first match, so the early return above never leaves a block open. Each
    // beginEditBlock needs its endEditBlock.
    undoGroup.beginEditBlock();
    ReplaceSelection(ReplaceDialog1->ReplaceText());
    if (ReplaceDialog1->ReplaceAll()) {
        // Each search starts after the last replacement, so the loop ends even when the
        // replacement holds the searched text.
        while (SearchInText(ReplaceDialog1)) ReplaceSelection(ReplaceDialog1->ReplaceText());
    }
    undoGroup.endEditBlock();
}

void TSTD_TEXT_EDITOR::SearchFindFirst1Find() {
    // The first search of this dialog starts at the top of the text, later ones after the selection.
    const int from = findFirstPending ? 0 : RichEdit->textCursor().selectionEnd();
    // Cleared whether or not the search succeeds, so the next click goes on from the selection.
    findFirstPending = false;
    const QString text = SearchFindFirst1Dialog->FindText();
    if (!FindAndSelect(text, from, SearchFindFirst1Dialog->MatchCase(), SearchFindFirst1Dialog->WholeWord()))
        NotFound(text);
}

void TSTD_TEXT_EDITOR::Occurrencesuivante1Click() {
    // Nothing has been searched for yet, or the last search text was empty.
    if (lastSearchText.isEmpty()) return;
    // The options are fixed: any case and whole words, as SearchInText uses when its box is not
    // ticked.
    FindAndSelect(lastSearchText, RichEdit->textCursor().selectionEnd(), false, true);
}

void TSTD_TEXT_EDITOR::Imprimer1Click() {
    // The file name serves as the title of the print job. A null device means that the user
    // cancelled.
    std::unique_ptr<QPagedPaintDevice> device = AskPrinter(A4Page(), fileName);
    if (!device) return;
    RichEdit->document()->print(device.get());
    // AskPrinter promises only a general paged device, while the error state exists on QPrinter
    // alone. For another kind of device the cast gives null and the check is skipped.
    auto* printer = dynamic_cast<QPrinter*>(device.get());
    if (printer && printer->printerState() == QPrinter::Error)
        Std_MessageDialog(("Impossible d'imprimer " + fileName).toStdString(), mtError, "Error");
}

void TSTD_TEXT_EDITOR::MiseenPage1Click() {
    // The page set-up is kept for the dialog's next opening; printing uses its own A4 page.
    if (!pageSetupPrinter) {
        // Created on first use, so the editor sets up no printer object for a user who never opens
        // this dialog.
        pageSetupPrinter = std::make_unique<QPrinter>();
        pageSetupPrinter->setPageLayout(A4Page());
    }
    // The result is not needed: accepted settings are already in the printer object, which the
    // window keeps.
    AskPageSetup(*pageSetupPrinter);
}
