// The main window: construction, captions, enabling of the commands, resizing, page switching and
// closing.
#include <Dicom/dcm_struct.h>
#include <Kestrano/kesviewer.h>
#include <Panelwerk/folder_dialog.h>
#include <Panelwerk/navigator3d.h>
#include <Panelwerk/sqlitegrid.h>
#include <Panelwerk/sqlitequery.h>
#include <Panelwerk/viewer2d.h>
#include <Panelwerk/viewer2d_toolbar.h>
#include <Standard/std_ini.h>
#include <Standard/std_program.h>
#include <StdForms/std_dialogs.h>
#include <Volume/vol_struct.h>

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

namespace {

// Removes every & that marks a shortcut letter: "Z&oom Out" becomes "Zoom Out". The text comes by
// value, so the caller's string is untouched.
QString StripAmpersand(QString text) {
    return text.remove(QLatin1Char('&'));
}

// Holds the viewer as the largest square centred in it: the viewer maps its whole area onto the
// image, so a square keeps the pixels square.
class TSquareHolder : public QWidget {
  public:
    explicit TSquareHolder(QWidget* owner) : QWidget(owner) {}
    void SetChild(QWidget* child) {
        held = child;
        child->setParent(this);
    }

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (!held) return;
        // For an area of 800 by 600 the side is 600 and the child starts at (100, 0), which leaves
        // 100 pixels free on its left and right.
        const int side = std::min(width(), height());
        held->setGeometry((width() - side) / 2, (height() - side) / 2, side, side);
    }

  private:
    QWidget* held = nullptr;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
TRibbon::TRibbon(QWidget* owner) : QTabWidget(owner), captionLabel(new QLabel(this)) {
    captionLabel->setObjectName("Ribbon1Caption");
    captionLabel->setContentsMargins(8, 0, 8, 0);
    QFont font = captionLabel->font();
    font.setBold(true);
    captionLabel->setFont(font);
    setCornerWidget(captionLabel, Qt::TopRightCorner);
}

void TRibbon::SetCaption(const QString& caption) {
    captionLabel->setText(caption);
}
QString TRibbon::GetCaption() const {
    return captionLabel->text();
}

// A ribbon group is a tool bar above a dividing line and a caption. The stretches above and below
// the tool bar share the spare height equally, so the commands stay centred while line and caption
// keep to the bottom edge. The object names of the controls are derived from name: "grOpen" gives
// "grOpenCommands", "grOpenLine" and "grOpenCaption".
TRibbonGroup::TRibbonGroup(const QString& name, const QString& caption, QWidget* owner)
    : QWidget(owner), commands(new QToolBar(this)), captionLabel(new QLabel(this)) {
    setObjectName(name);
    commands->setObjectName(name + "Commands");
    commands->setMovable(false);
    commands->setFloatable(false);
    commands->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // The caption names the group, it is no command: written in the window's text colour (a greyed
    // label beside the commands reads as a disabled copy of them), under a line that sets it apart.
    auto* line = new QFrame(this);
    line->setObjectName(name + "Line");
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    captionLabel->setObjectName(name + "Caption");
    captionLabel->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(2, 0, 2, 2);
    column->setSpacing(2);
    column->addStretch(1);
    column->addWidget(commands, 0, Qt::AlignHCenter);
    column->addStretch(1);
    column->addWidget(line);
    column->addWidget(captionLabel);
    SetCaption(caption);
}

// The caption goes to the label that is seen and also to the window title, which a child widget
// does not display but from which it can be read back.
void TRibbonGroup::SetCaption(const QString& caption) {
    setWindowTitle(caption);
    captionLabel->setText(caption);
}

// ---------------------------------------------------------------------------------------------
TfrmViewer::TfrmViewer(QWidget* owner) : QMainWindow(owner) {
    // 1. The form and its controls.
    setObjectName("frmViewer");
    setWindowTitle("Kestrano");
    setMinimumSize(1230, 800);
    // The height is the 143 pixels of the ribbon, fixed in BuildRibbon, plus 762 for the part
    // below it.
    resize(1264, 762 + 143);
    QFont font("Tahoma");
    font.setPixelSize(11);
    setFont(font);
    RunFileDialog = [](QFileDialog& dialog) { return dialog.exec() == QDialog::Accepted; };
    ChooseDirectory = [this](const QString& start) {
        return Pnl_AskFolder(this, "Please, select the directory", start);
    };
    sqlQueryDicomTagDic = new TSQLiteQuery(this);
    sqlQueryDicomTagDic->setObjectName("sqlQueryDicomTagDic");
    // Both builders must finish before the steps below: the layout needs their panels,
    // LoadLanguage writes into their groups, actions and labels, and EnableControls dereferences
    // the controls they create.
    BuildRibbon();
    BuildPanels();
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(Ribbon1);
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    row->addWidget(pToolsPanel);
    // The viewer panel and Navigator3D1 carry the same stretch and are shown in turn by
    // Ribbon1TabChange, so whichever is visible takes the width that the fixed panels leave.
    row->addWidget(pViewerPanel, 1);
    row->addWidget(pInformationsPanel);
    row->addWidget(Navigator3D1, 1);
    column->addLayout(row, 1);
    setCentralWidget(central);
    ShownImages.reset();
    RawVolume.reset();
    Last3DVFolder.clear();
    CurrentFolder.clear();

    // 2. - 3.
    pInformationsPanel->setFixedWidth(InformationPanelWidth(width()));
    Transparency = 0.5;

    // 4. The per-user copy of the settings file, seeded from the program folder's.
    ConfigFile = QString::fromStdString(Std_GetUserFile("Kestrano.cfg"));

    // 5. - 7.
    Ribbon1->SetCaption(Kes_ReadSetting(ConfigFile, "Settings", "Name", QString()));
    // ConfigFile must be set by now, as the language, the directory and the captions are read from
    // it.
    LoadLanguage();
    // LoadLanguage has its default for a missing key; this catches a directory that came back
    // empty.
    if (WorkingDirectory.isEmpty()) WorkingDirectory = QDir::currentPath();

    // 8. - 10.
    cbGroup->addItems({"All", "0008", "0010", "0018", "0020"});
    // Index 2 is "0010", the DICOM patient group. cbGroup is connected through activated, which a
    // call from code does not emit, so cbGroupChange does not run here.
    cbGroup->setCurrentIndex(2);
    Viewer2DToolbar1->setComponentEnabled(false);
    DisplayInformation(false, true);
    EnableControls(false);

    // 11. The reference database beside the program; opened only when a query runs.
    std::string base = Std_GetGlobalParameters("PATHS", "DBASE_NAME");
    // "-1" and "0" are the settings readers' answers for a missing key: no name either.
    if (base.empty() || base == "-1" || base == "0") base = "quorvel.sqlite";
    // The two parts are joined without a separator, so the program folder has to end with one.
    DatabasePath = QString::fromStdString(Std_GetProgramFolder() + base);
}

// The release has to happen in the destructor body: the image members are destroyed after it, and
// the child widgets, the viewer among them, only later by the base class. Without this call the
// viewer could for a while hold pointers to deleted images. After a normal close the members are
// already empty and the second run finds nothing to free.
TfrmViewer::~TfrmViewer() {
    ReleaseImages();
}

// Returns null for a name that MakeAction did not register. EnableControls and LoadLanguage
// dereference the result at once, so their names must match those in BuildRibbon exactly.
QAction* TfrmViewer::Action(const QString& name) const {
    auto found = actions.find(name);
    return found == actions.end() ? nullptr : found->second;
}

// Creates an action owned by the window and registers it under its name, through which Action
// finds it for the other methods. A second call with the same name would replace the entry in the
// map while the first action lived on.
QAction* TfrmViewer::MakeAction(const QString& name, const QString& caption, const QString& category,
                                const QString& hint) {
    auto* action = new QAction(this);
    action->setObjectName(name);
    action->setProperty("category", category);
    // The status tip has to be set before SetActionCaption, which copies it into the tool tip.
    // Without a hint it is the caption: "&Dicom file" gives the tip "Dicom file", and the tool tip
    // shows that text twice, in bold and below.
    action->setStatusTip(hint.isEmpty() ? StripAmpersand(caption) : hint);
    SetActionCaption(action, caption);
    actions[name] = action;
    return action;
}

// LoadLanguage uses this too, to translate an action. Only the text and the header of the tool tip
// change then; the line under it is still the status tip given by MakeAction. Both parts are
// escaped, since the tool tip is rich text and a < or & in a caption would be read as markup.
void TfrmViewer::SetActionCaption(QAction* action, const QString& caption) {
    action->setText(caption);
    // The screen tip: the caption as header over the hint.
    action->setToolTip("<b>" + StripAmpersand(caption).toHtmlEscaped() + "</b><br>" +
                       action->statusTip().toHtmlEscaped());
}

// Builds the ribbon from its pages down to the single commands: local helpers add a page, a group
// on it, a drop-down or a plain command, and the actions are linked to their handlers at the end.
// Buttons and menu entries refer to the same action object, so enabling or renaming the action
// once changes it wherever it is shown.
void TfrmViewer::BuildRibbon() {
    Ribbon1 = new TRibbon(this);
    Ribbon1->setObjectName("Ribbon1");
    Ribbon1->setFixedHeight(143);
    auto page = [this](const QString& name, const QString& caption) {
        auto* widget = new QWidget;
        widget->setObjectName(name);
        auto* layout = new QHBoxLayout(widget);
        layout->setContentsMargins(2, 2, 2, 2);
        layout->setAlignment(Qt::AlignLeft);
        // addTab takes ownership of the widget and fixes the index: 0 is the 2D page, 1 the 3D
        // page and 2 the options. FormCreate and Ribbon1TabChange rely on this order.
        Ribbon1->addTab(widget, caption);
        return widget;
    };
    rb2D = page("rb2D", "2D Viewer");
    rb3D = page("rb3D", "3D Viewer");
    rbOptions = page("rbOptions", "Options");
    auto group = [this](QWidget* onPage, const QString& name, const QString& caption) {
        if (onPage->layout()->count() > 0) {
            auto* line = new QFrame(onPage);
            line->setFrameShape(QFrame::VLine);
            line->setFrameShadow(QFrame::Sunken);
            onPage->layout()->addWidget(line);
        }
        auto* bar = new TRibbonGroup(name, caption, onPage);
        onPage->layout()->addWidget(bar);
        Groups[name] = bar;
        return bar;
    };
    auto dropDown = [](TRibbonGroup* bar, const QString& name, const QString& caption,
                       const std::vector<QAction*>& entries) {
        auto* button = new QToolButton(bar->Commands());
        button->setObjectName(name);
        button->setText(caption);
        // InstantPopup opens the menu on a plain click, as the button has no action of its own.
        button->setPopupMode(QToolButton::InstantPopup);
        auto* menu = new QMenu(button);
        menu->setObjectName(name + "Menu");
        for (QAction* entry : entries) menu->addAction(entry);
        button->setMenu(menu);
        bar->Commands()->addWidget(button);
        return button;
    };
    auto command = [](TRibbonGroup* bar, QAction* action) { bar->Commands()->addAction(action); };

    // Actions without an effect of their own (zoom and navigation go through the tool bar and
    // the buttons).
    for (const char* name : {"Zoom", "ApplyFilter", "ApplyLUT", "Beginning", "Prev", "Following", "End",
                             "SaveAs", "Francais", "English", "TrackBarNavgation"})
        MakeAction(name, name, "Tools");

    // 2D Viewer.
    TRibbonGroup* grOpen = group(rb2D, "grOpen", "Open");
    QAction* openFile = MakeAction("OpenFile", "&Dicom file", "Fichier");
    QAction* openSerie = MakeAction("OpenSerie", "&Serie", "Fichier");
    QAction* openRT = MakeAction("OpenDicomRT", "D&icom-RT", "Fichier");
    QAction* openDirectory = MakeAction("OpenDirectory", "Di&rectory", "Fichier");
    QAction* open3DV = MakeAction("Open3DV", "&3DV file", "Fichier");
    QAction* fusion = MakeAction("FusionSeries", "&Merge 2 Series", "Fichier");
    ddOpen =
        dropDown(grOpen, "ddOpen", "&Open", {openFile, openSerie, openRT, openDirectory, open3DV, fusion});
    QAction* openRaw = MakeAction("OpenRaw", "&Raw", "Fichier");
    ddImport = dropDown(grOpen, "ddImport", "&Import", {openRaw});
    TRibbonGroup* grClose = group(rb2D, "grCloseFile", "Close");
    command(grClose, MakeAction("CloseFile", "&Close File", "Fichier"));
    TRibbonGroup* grSave = group(rb2D, "grSave", "Save");
    ddSaveAs =
        dropDown(grSave, "ddSaveAs", "&Save As",
                 {MakeAction("SaveAsJPG", "&JPG", "Fichier"), MakeAction("SaveAsBMP", "&BMP", "Fichier"),
                  MakeAction("SaveAsPNG", "&PNG", "Fichier")});
    TRibbonGroup* grImage = group(rb2D, "grImageResizing", "Image");
    command(grImage, MakeAction("ImageResizing", "&Resize", "Fichier"));
    command(grImage, MakeAction("SaveResizing", "&Save", "Fichier"));
    TRibbonGroup* grZoom = group(rb2D, "grZoom", "Zoom");
    ddZoom =
        dropDown(grZoom, "ddZoom", "&Zoom",
                 {MakeAction("ZoomIn", "&Zoom In", "Tools"), MakeAction("ZoomOut", "Z&oom Out", "Tools")});
    command(grZoom, MakeAction("Align", "&Align", "Tools"));
    TRibbonGroup* grNavigation = group(rb2D, "grNavigation", "Navigation");
    auto speed = [&](const QString& name, const QString& text, const QString& hint) {
        auto* button = new QToolButton(grNavigation->Commands());
        button->setObjectName(name);
        button->setText(text);
        button->setToolTip(hint);
        grNavigation->Commands()->addWidget(button);
        return button;
    };
    btnBeggining = speed("btnBeggining", "|<", "Beginning");
    btnPrev = speed("btnPrev", "<", "Previous");
    numberDiapo = new QComboBox(grNavigation->Commands());
    numberDiapo->setObjectName("numberDiapo");
    numberDiapo->setMinimumWidth(60);
    grNavigation->Commands()->addWidget(numberDiapo);
    btnFollowing = speed("btnFollowing", ">", "Next");
    btnEnd = speed("btnEnd", ">|", "End");
    TRibbonGroup* grMeasure = group(rb2D, "grMeasure", "Measure");
    command(grMeasure, MakeAction("Measure", "&Measure", "Tools"));
    command(grMeasure, MakeAction("StopMeasure", "&Stop", "Tools"));
    TRibbonGroup* grTags = group(rb2D, "grTags", "Tags");
    command(grTags, MakeAction("SearchTags", "&Search", "Tools"));
    command(grTags, MakeAction("ModifyTags", "&Modify", "Tools"));
    TRibbonGroup* grAnonymisation = group(rb2D, "grAnonymisation", "Anonymization");
    command(grAnonymisation, MakeAction("Anonymisation", "&Anonymisation", "Tools"));
    // 3D Viewer (hidden).
    command(group(rb3D, "gr3D", "3D"), MakeAction("Activate3D", "&Activate3D", "Viewer"));
    // Options.
    command(group(rbOptions, "grSettings", "Settings"), MakeAction("Settings", "&Settings", "Parametre"));
    QAction* help = MakeAction("Help", "&Help", "Help");
    help->setShortcut(Qt::Key_F1);
    addAction(help);  // F1 works whichever ribbon page is shown
    command(group(rbOptions, "grHelp", "Help"), help);
    TRibbonGroup* grAbout = group(rbOptions, "grAbout", "About");
    command(grAbout, MakeAction("Contact", "&Contact", "Help"));
    command(grAbout, MakeAction("About", "&About", "Help"));
    // This action sits in no ribbon group; btnTransparency in the tools panel calls the same
    // handler directly.
    MakeAction("Action1", "Transparency", "Tools", "Modify transparency if you merge 2 series");
    Ribbon1->setCurrentIndex(2);  // opens on "Options"

    // Pairs each action name with its handler. Every name must have been registered by MakeAction
    // above, because Action returns null for others and the connection would fail.
    const std::vector<std::pair<const char*, void (TfrmViewer::*)()>> handlers = {
        {"OpenFile", &TfrmViewer::OpenFileExecute},
        {"OpenSerie", &TfrmViewer::OpenSerieExecute},
        {"OpenDicomRT", &TfrmViewer::OpenDicomRTExecute},
        {"OpenDirectory", &TfrmViewer::OpenDirectoryExecute},
        {"Open3DV", &TfrmViewer::Open3DVExecute},
        {"FusionSeries", &TfrmViewer::FusionSeriesExecute},
        {"OpenRaw", &TfrmViewer::OpenRawExecute},
        {"CloseFile", &TfrmViewer::CloseFileExecute},
        {"SaveAsJPG", &TfrmViewer::SaveAsJPGExecute},
        {"SaveAsBMP", &TfrmViewer::SaveAsBMPExecute},
        {"SaveAsPNG", &TfrmViewer::SaveAsPNGExecute},
        {"ImageResizing", &TfrmViewer::ImageResizingExecute},
        {"SaveResizing", &TfrmViewer::SaveResizingExecute},
        {"Align", &TfrmViewer::AlignExecute},
        {"Measure", &TfrmViewer::MeasureExecute},
        {"StopMeasure", &TfrmViewer::StopMeasureExecute},
        {"SearchTags", &TfrmViewer::SearchTagsExecute},
        {"ModifyTags", &TfrmViewer::ModifyTagsExecute},
        {"Anonymisation", &TfrmViewer::AnonymisationExecute},
        {"Activate3D", &TfrmViewer::Activate3DExecute},
        {"Settings", &TfrmViewer::SettingsExecute},
        {"Help", &TfrmViewer::HelpExecute},
        {"Contact", &TfrmViewer::ContactExecute},
        {"About", &TfrmViewer::AboutExecute},
        {"Action1", &TfrmViewer::Action1Execute},
    };
    // The lambda keeps its own copy h of the member pointer: a structured binding cannot be
    // captured by name in C++17, and the table is gone once BuildRibbon returns. It takes no
    // argument, so the checked flag of triggered is dropped.
    for (const auto& [name, handler] : handlers)
        connect(Action(name), &QAction::triggered, this, [this, h = handler] { (this->*h)(); });
    connect(btnBeggining, &QToolButton::clicked, this, &TfrmViewer::btnBegginingClick);
    connect(btnPrev, &QToolButton::clicked, this, &TfrmViewer::btnPrevClick);
    connect(btnFollowing, &QToolButton::clicked, this, &TfrmViewer::btnFollowingClick);
    connect(btnEnd, &QToolButton::clicked, this, &TfrmViewer::btnEndClick);
    connect(numberDiapo, qOverload<int>(&QComboBox::activated), this, &TfrmViewer::numberDiapoChange);
    // This has to follow the building of the tabs: adding the first one emits currentChanged with
    // index 0, and the handler would then touch panels that BuildPanels has not created yet.
    connect(Ribbon1, &QTabWidget::currentChanged, this, &TfrmViewer::Ribbon1TabChange);
}

// Creates the tools panel, the viewer panel with its slider, the information panel with its tabs
// and the hidden 3D navigator; the constructor then places them side by side. The text labels are
// also entered in InfoLabels under their object names, so that one can be found by name.
void TfrmViewer::BuildPanels() {
    auto label = [this](QWidget* parent, const QString& name, const QString& text) {
        auto* widget = new QLabel(text, parent);
        widget->setObjectName(name);
        InfoLabels[name] = widget;
        return widget;
    };
    // Tools panel.
    pToolsPanel = new TPanel(this);
    pToolsPanel->setObjectName("pToolsPanel");
    pToolsPanel->setFixedWidth(75);
    auto* tools = new QVBoxLayout(pToolsPanel);
    lbPlan2 = label(pToolsPanel, "lbPlan2", "plan: ");
    lbPlan = label(pToolsPanel, "lbPlan", "-");
    tools->addWidget(lbPlan2);
    tools->addWidget(lbPlan);
    Viewer2DToolbar1 = new TViewer2DToolbar(pToolsPanel);
    Viewer2DToolbar1->setObjectName("Viewer2DToolbar1");
    Viewer2DToolbar1->setButtonSize(Small2);
    Viewer2DToolbar1->setToolbarOrientation(Vertical);
    Viewer2DToolbar1->setFixedSize(Viewer2DToolbar1->size());  // the frame the orientation gave it
    tools->addWidget(Viewer2DToolbar1);
    btnRuller = new QToolButton(pToolsPanel);
    btnRuller->setObjectName("btnRuller");
    btnRuller->setText("Ruler");
    btnRuller->setToolTip("Measure");
    connect(btnRuller, &QToolButton::clicked, this, &TfrmViewer::MeasureExecute);
    tools->addWidget(btnRuller);
    btnTransparency = new QToolButton(pToolsPanel);
    btnTransparency->setObjectName("btnTransparency");
    btnTransparency->setText("Alpha");
    btnTransparency->setToolTip("Modify transparency if you merge 2 series");
    connect(btnTransparency, &QToolButton::clicked, this, &TfrmViewer::Action1Execute);
    tools->addWidget(btnTransparency);
    tools->addStretch(1);

    // Viewer panel.
    pViewerPanel = new TPanel(this);
    pViewerPanel->setObjectName("pViewerPanel");
    auto* viewerColumn = new QVBoxLayout(pViewerPanel);
    viewerColumn->setContentsMargins(0, 0, 0, 0);
    auto* square = new TSquareHolder(pViewerPanel);
    Viewer2D1 = new TViewer2D(square);
    Viewer2D1->setObjectName("Viewer2D1");
    square->SetChild(Viewer2D1);
    viewerColumn->addWidget(square, 1);
    // Only now do both sides exist: the tool bar was made with the tools panel, before the viewer.
    Viewer2DToolbar1->setViewer2D(Viewer2D1);
    tbNavigation = new QSlider(Qt::Horizontal, pViewerPanel);
    tbNavigation->setObjectName("tbNavigation");
    // With the range 0 to 0 the slider has a single position and cannot be moved until a wider
    // range is set.
    tbNavigation->setRange(0, 0);
    connect(tbNavigation, &QSlider::valueChanged, this, &TfrmViewer::TrackBarNavgationExecute);
    viewerColumn->addWidget(tbNavigation);

    // Information panel.
    pInformationsPanel = new TPanel(this);
    pInformationsPanel->setObjectName("pInformationsPanel");
    auto* infoColumn = new QVBoxLayout(pInformationsPanel);
    BoxInformations = new QGroupBox("Information", pInformationsPanel);
    BoxInformations->setObjectName("BoxInformations");
    infoColumn->addWidget(BoxInformations);
    auto* boxLayout = new QVBoxLayout(BoxInformations);
    PageControlInformation = new QTabWidget(BoxInformations);
    PageControlInformation->setObjectName("PageControlInformation");
    boxLayout->addWidget(PageControlInformation);
    // Adds one tab of caption and value pairs. Each row holds the caption label's object name, its
    // text and the value label's object name: {{"lbID", "ID  :"}, "lbIDPatient"} makes a label
    // lbID reading "ID  :" and beside it lbIDPatient, which shows "-" until it is filled.
    auto tab = [this](const QString& name, const QString& caption,
                      const std::vector<std::pair<std::pair<QString, QString>, QString>>& rows) {
        auto* page = new QWidget;
        page->setObjectName(name);
        auto* grid = new QGridLayout(page);
        int r = 0;
        for (const auto& [names, value] : rows) {
            auto* left = new QLabel(names.second, page);
            left->setObjectName(names.first);
            InfoLabels[names.first] = left;
            auto* right = new QLabel("-", page);
            right->setObjectName(value);
            right->setTextInteractionFlags(Qt::TextSelectableByMouse);
            InfoLabels[value] = right;
            grid->addWidget(left, r, 0);
            grid->addWidget(right, r, 1);
            ++r;
        }
        // r now equals the number of rows, 5 for the patient tab, so the empty row after the last
        // takes the spare height and keeps the labels together at the top.
        grid->setRowStretch(r, 1);
        grid->setColumnStretch(1, 1);
        PageControlInformation->addTab(page, caption);
        return page;
    };
    InformationPatient = tab("InformationPatient", "Patient",
                             {{{"lbID", "ID  :"}, "lbIDPatient"},
                              {{"lbName", "Name :"}, "lbPatientName"},
                              {{"lbBirthDate", "Birth date :"}, "lbPatientBirthDate"},
                              {{"lbWeight", "Weight :"}, "lbPatientWeight"},
                              {{"lbSex", "Sex :"}, "lbPatientSex"}});
    InformationStudy = tab("InformationStudy", "Study",
                           {{{"lbStudyID", "ID  :"}, "lbIDStudy"},
                            {{"lbDate", "Date  :"}, "lbStudyDate"},
                            {{"lbTime", "Time  :"}, "lbStudyTime"},
                            {{"lbDescription", "Description  :"}, "lbStudyDesc"},
                            {{"lbDateOfAcquisition", "Acquistion Date :"}, "lbAcquisitionDate"},
                            {{"lbNameOfAcquisition", "Acquistion Time :"}, "lbAcquisitionTime"}});
    Serie = tab("Serie", "Serie",
                {{{"lbSerieID", "ID  :"}, "lbIDSerie"},
                 {{"lbDateSerie", "Date  :"}, "lbSerieDate"},
                 {{"lbTimeSerie", "Time  :"}, "lbSerieTime"},
                 {{"lbSerieNb", "Number :"}, "lbSerieNumber"},
                 {{"lbSerieDescription", "Description  :"}, "lbSerieDesc"},
                 {{"lbProtocol", "Protocol  :"}, "lbProtocolName"}});
    All = new QWidget;
    All->setObjectName("All");
    auto* allColumn = new QVBoxLayout(All);
    auto* bar = new QHBoxLayout;
    cbGroup = new QComboBox(All);
    cbGroup->setObjectName("cbGroup");
    edSearchTag = new QLineEdit(All);
    edSearchTag->setObjectName("edSearchTag");
    btnResetSearch = new QPushButton("X", All);
    btnResetSearch->setObjectName("btnResetSearch");
    btnResetSearch->setEnabled(false);
    btnSearch = new QPushButton("Search", All);
    btnSearch->setObjectName("btnSearch");
    btnSearch->setEnabled(false);
    bar->addWidget(cbGroup);
    bar->addWidget(edSearchTag, 1);
    bar->addWidget(btnResetSearch);
    bar->addWidget(btnSearch);
    allColumn->addLayout(bar);
    SGList = new TSQLiteGrid(All);
    SGList->setObjectName("SGList");
    SGList->setColumnCount(4);
    SGList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    SGList->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    allColumn->addWidget(SGList, 1);
    PageControlInformation->addTab(All, "All");
    connect(btnSearch, &QPushButton::clicked, this, &TfrmViewer::btnSearchClick);
    connect(cbGroup, qOverload<int>(&QComboBox::activated), this, &TfrmViewer::cbGroupChange);
    connect(edSearchTag, &QLineEdit::textChanged, this, &TfrmViewer::edSearchTagChange);
    connect(btnResetSearch, &QPushButton::clicked, this, &TfrmViewer::btnResetSearchClick);

    Navigator3D1 = new TNavigator3D(this);
    Navigator3D1->setObjectName("Navigator3D1");
    Navigator3D1->SetColCount(2);
    Navigator3D1->SetViewerSize(275);
    // Stays hidden until Ribbon1TabChange shows it for the 3D page.
    Navigator3D1->hide();
}

// Reads the language and the working directory and puts the captions of that language on the
// controls. It can run again when the file has changed, but needs the controls of BuildRibbon and
// BuildPanels. One key may serve two places: btn_Open names both the group and its drop-down, and
// only the fallback differs, as "Open" and "&Open".
void TfrmViewer::LoadLanguage() {
    // Each read has its own default, so a missing key keeps the designed text.
    Language = Kes_ReadSetting(ConfigFile, "Save", "Language", "En");
    WorkingDirectory = Kes_ReadSetting(ConfigFile, "Save", "Directory", QDir::currentPath());
    // Language, read just above, names the section searched here, so the order of the two matters.
    auto caption = [&](const char* key, const QString& fallback) {
        return Kes_ReadSetting(ConfigFile, Language, key, fallback);
    };
    auto setAction = [this](const char* name, const QString& text) { SetActionCaption(Action(name), text); };

    // Groups is indexed directly, so a name that BuildRibbon did not enter would insert a null
    // pointer and dereference it.
    Groups["grOpen"]->SetCaption(caption("btn_Open", "Open"));
    ddOpen->setText(caption("btn_Open", "&Open"));
    ddImport->setText(caption("btn_Import", "&Import"));
    setAction("FusionSeries", caption("lb_Merge", "&Merge 2 Series"));
    setAction("OpenFile", caption("lb_Dicom", "&Dicom file"));
    Groups["grCloseFile"]->SetCaption(caption("btn_Close", "Close"));
    setAction("CloseFile", caption("btn_Close", "&Close File"));
    setAction("OpenDicomRT", caption("lb_DicomRT", "D&icom-RT"));
    setAction("OpenDirectory", caption("btn_Directory", "Di&rectory"));
    setAction("Open3DV", caption("lb_3DV", "&3DV file"));
    setAction("OpenRaw", caption("lb_RAW", "&Raw"));
    Groups["grSave"]->SetCaption(caption("btn_Save", "Save"));
    setAction("SaveResizing", caption("btn_Save", "&Save"));
    ddSaveAs->setText(caption("btn_SaveAs", "&Save As"));
    setAction("ImageResizing", caption("btn_Resize", "&Resize"));
    setAction("Align", caption("btn_Align", "&Align"));
    Groups["grMeasure"]->SetCaption(caption("btn_Measure", "Measure"));
    setAction("Measure", caption("btn_Measure", "&Measure"));
    setAction("SearchTags", caption("btn_Search", "&Search"));
    setAction("ModifyTags", caption("btn_Modify", "&Modify"));
    Groups["grAnonymisation"]->SetCaption(caption("btn_Anonymization", "Anonymization"));
    setAction("Anonymisation", caption("btn_Anonymization", "&Anonymisation"));
    setAction("Activate3D", caption("btn_Activate3D", "&Activate3D"));
    setAction("Settings", caption("btn_Settings", "&Settings"));
    Groups["grSettings"]->SetCaption(caption("btn_Settings", "Settings"));
    Groups["grHelp"]->SetCaption(caption("btn_Help", "Help"));
    setAction("Help", caption("btn_Help", "&Help"));
    Groups["grAbout"]->SetCaption(caption("btn_About", "About"));
    setAction("About", caption("btn_About", "&About"));
    BoxInformations->setTitle(caption("pg_Info", "Information"));
    // The tab is looked up by its page widget, so the caption still lands on the right one if the
    // order of the tabs changes.
    PageControlInformation->setTabText(PageControlInformation->indexOf(InformationStudy),
                                       caption("pg_Study", "Study"));
    PageControlInformation->setTabText(PageControlInformation->indexOf(All), caption("pg_All", "All"));
    btnRuller->setToolTip(caption("btn_Measure", "Measure"));
    btnTransparency->setToolTip(caption("hint_Trans", "Modify transparency if you merge 2 series"));
}

// Switches the commands that need an image. The opening commands are not touched, so a file can be
// opened from the disabled state. Call it after ShownImages, OpenedFromRT and Fusion have been
// updated, because the 3D and transparency commands are derived from them at that moment.
void TfrmViewer::EnableControls(bool enabled) {
    tbNavigation->setEnabled(enabled);
    numberDiapo->setEnabled(enabled);
    cbGroup->setEnabled(enabled);
    for (const char* name : {"ZoomIn", "ZoomOut", "CloseFile", "Align", "ModifyTags", "Measure",
                             "StopMeasure", "ImageResizing", "SaveAsBMP", "SaveAsJPG", "SaveAsPNG"})
        Action(name)->setEnabled(enabled);
    for (QToolButton* button : {btnBeggining, btnPrev, btnFollowing, btnEnd, btnRuller})
        button->setEnabled(enabled);
    ddZoom->setEnabled(enabled);
    ddSaveAs->setEnabled(enabled);
    Viewer2DToolbar1->setComponentEnabled(enabled);
    // Two one-way switches: Settings is only turned on here and SaveResizing only off, so enabling
    // the controls does not by itself offer a save.
    if (enabled) Action("Settings")->setEnabled(true);
    if (!enabled) Action("SaveResizing")->setEnabled(false);
    // ShownImages is tested for null before empty() is called; an empty list or a set OpenedFromRT
    // keeps the command off.
    Action("Activate3D")->setEnabled(enabled && ShownImages && !ShownImages->empty() && !OpenedFromRT);
    btnTransparency->setEnabled(enabled && Fusion.FusionActive);
    // The search buttons are only switched off here; enabling the controls leaves them as they
    // are.
    if (!enabled) {
        btnSearch->setEnabled(false);
        btnResetSearch->setEnabled(false);
    }
}

// Four tenths of the window's width, cut to whole pixels: 1264 gives 505.6 and so 505.
int TfrmViewer::InformationPanelWidth(int formWidth) {
    return static_cast<int>(0.4 * formWidth);
}

void TfrmViewer::FormCreate() {
    // Index 1 is the 3D page. Hiding the tab keeps the indexes of the others, so the options stay
    // at 2.
    Ribbon1->setTabVisible(1, false);
    // Without a window manager to maximise it, the window still covers the screen's work area.
    if (QScreen* display = screen()) setGeometry(display->availableGeometry());
    setWindowState(windowState() | Qt::WindowMaximized);
}

// The panel has a fixed width, which the layout does not scale, so each resize has to set it anew.
void TfrmViewer::FormResize() {
    pInformationsPanel->setFixedWidth(InformationPanelWidth(width()));
}

void TfrmViewer::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    FormResize();
}

// Shows either the 2D panels or the 3D navigator. Any other index, such as 2 for the options or -1
// for no page, returns early and leaves the present view in place.
void TfrmViewer::Ribbon1TabChange(int newIndex) {
    if (newIndex != 0 && newIndex != 1) return;
    for (QWidget* panel : {static_cast<QWidget*>(pViewerPanel), static_cast<QWidget*>(pInformationsPanel),
                           static_cast<QWidget*>(pToolsPanel)})
        panel->setVisible(newIndex == 0);
    Navigator3D1->setVisible(newIndex == 1);  // what the panels covered
}

// Runs on closing and again in the destructor, so each step must accept members that are already
// empty. It does not touch the controls; EnableControls has to follow if the window stays in use.
void TfrmViewer::ReleaseImages() {
    // The viewer forgets the images before they go, so that no paint reaches a deleted one.
    Viewer2D1->ResetImage();
    CurrentImage = nullptr;
    CurrentHeader = nullptr;
    ShownImages.reset();  // in fusion mode it only borrowed
    ShownOwned.clear();
    ClearDicomList(ResizedImages);
    // Comes after ShownImages, whose pointers in fusion mode lead into the series that are freed
    // here.
    Fusion.Clear(Viewer2D1);
    ClearVolume(RawVolume);
}

// An exception is turned into a message here, because none may pass out of a Qt event handler, and
// closeEvent is one.
void TfrmViewer::FormClose() {
    try {
        ReleaseImages();
    } catch (const std::exception& error) {
        Std_MessageDialog(error.what(), mtError, "Error");
    }
}

void TfrmViewer::closeEvent(QCloseEvent* event) {
    FormClose();
    // The event is accepted even when FormClose had to report an error, so the window still
    // closes.
    event->accept();
}
