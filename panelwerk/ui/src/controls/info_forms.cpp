// The image information form and the object parameters form.
#include <Dicom/dcm_struct.h>
#include <Dicom/obj_object.h>
#include <Panelwerk/form_parts.h>
#include <Panelwerk/info_forms.h>
#include <Panelwerk/pnl_dialogs.h>
#include <Panelwerk/selection_grid.h>

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <string>
#include <vector>

namespace {

// The label is sized to its text by hand because these forms use fixed positions and no layout.
// The parent owns it.
QLabel* Label(QWidget* parent, const char* name, const char* text, int x, int y) {
    auto* l = new QLabel(QString::fromUtf8(text), parent);
    l->setObjectName(name);
    l->move(x, y);
    // Takes the palette's link colour, so the captions follow the user's colour scheme.
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, p.color(QPalette::Link));
    l->setPalette(p);
    l->adjustSize();
    return l;
}

// The position of an entry is what the form stores for types, styles and element sizes, so the
// order of entries is part of the data and must not change. The height comes from the widget
// style.
QComboBox* List(QWidget* parent, const char* name, int x, int y, int w,
                const std::vector<const char*>& entries, bool editable = false) {
    auto* c = new QComboBox(parent);
    c->setObjectName(name);
    c->setEditable(editable);
    for (const char* e : entries) c->addItem(QString::fromUtf8(e));
    c->setGeometry(x, y, w, c->sizeHint().height());
    return c;
}

QFrame* Shape(QWidget* parent, const char* name, int x, int y, int w, int h) {
    auto* s = new QFrame(parent);
    s->setObjectName(name);
    s->setFrameShape(QFrame::Box);
    // Without this the frame would not paint its Window colour, which is how ShowColour shows the
    // chosen one.
    s->setAutoFillBackground(true);
    s->setCursor(Qt::PointingHandCursor);
    s->setGeometry(x, y, w, h);
    return s;
}

}  // namespace

// --- image information ---

TDCM_I_INFORMATION::TDCM_I_INFORMATION(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint) {
    setWindowTitle("Informations DICOM");
    resize(894, 583);
    auto* box1 = new QGroupBox("Common fields", this);
    box1->setObjectName("GroupBox1");
    box1->setGeometry(2, 1, 447, 337);
    auto* box2 = new QGroupBox("Image fields", this);
    box2->setObjectName("GroupBox2");
    box2->setGeometry(2, 344, 445, 235);
    auto* box3 = new QGroupBox("Modality fields", this);
    box3->setObjectName("GroupBox3");
    box3->setGeometry(455, 0, 437, 580);
    // Each grid fills its group box through a layout, so the boxes need no further placing of
    // their contents.
    SelectionGrid1 = GridIn(box1, "SelectionGrid1");
    SelectionGrid2 = GridIn(box2, "SelectionGrid2");
    SelectionGrid3 = GridIn(box3, "SelectionGrid3");
    panelwerk_forms::CentreOnScreen(this);
}

// A null image leaves the grids as they were. HeaderToString fills three lists, one per grid,
// which FillGrid reads as alternating names and values.
void TDCM_I_INFORMATION::Fill(const DCM_STRUCT* image) {
    if (!image) return;
    std::vector<std::string> common, representation, modality;
    image->HeaderToString(&common, &representation, &modality);
    FillGrid(*SelectionGrid1, common);
    FillGrid(*SelectionGrid2, representation);
    FillGrid(*SelectionGrid3, modality);
}

TSelectionGrid* TDCM_I_INFORMATION::GridIn(QGroupBox* box, const char* name) {
    auto* grid = new TSelectionGrid(box);
    grid->setObjectName(name);
    grid->SetNrOfCols(2);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(grid);
    return grid;
}

void TDCM_I_INFORMATION::FillGrid(TSelectionGrid& grid, const std::vector<std::string>& texts) {
    // Two texts make a row, and an odd one at the end is dropped: 7 texts give 3 rows.
    const int rows = static_cast<int>(texts.size() / 2);
    grid.SetNrOfRows(rows);
    grid.Qor_ChangeLabels({"Property", "Value"});
    for (int i = 0; i < rows; ++i) {
        // Row 2 takes texts 4 and 5, the name on the left and the value on the right.
        grid.Qor_SetCellContains(0, i, texts[static_cast<size_t>(2 * i)]);
        grid.Qor_SetCellContains(1, i, texts[static_cast<size_t>(2 * i + 1)]);
    }
}

// The grids are filled before exec, which blocks until the form is closed.
void TDCM_I_INFORMATION::ShowInformation(DCM_STRUCT* const& image) {
    Fill(image);
    exec();
}

// --- object parameters ---

TObj_i_ObjectParameters::TObj_i_ObjectParameters(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setWindowTitle("Quorvel");
    setFixedSize(350, 305);
    panelwerk_forms::SetFormFont(this);
    QFrame* title = panelwerk_forms::TitlePanel(this, "Obj_TitlePanel", -10, 0, 391, 50);
    panelwerk_forms::TitleLabel(title, "Obj_Label1", QString::fromUtf8("Paramètres Objet"), 22, 13);

    Label(this, "Obj_Label3", "Nom :", 12, 61);
    Obj_Edit = new QLineEdit("Default", this);
    Obj_Edit->setObjectName("Obj_Edit");
    Obj_Edit->setGeometry(88, 57, 185, 21);
    Obj_VisibleCheckBox = new QCheckBox("Visible", this);
    Obj_VisibleCheckBox->setObjectName("Obj_VisibleCheckBox");
    Obj_VisibleCheckBox->setChecked(true);
    Obj_VisibleCheckBox->move(287, 59);
    Obj_VisibleCheckBox->adjustSize();

    auto* lines = new QGroupBox(QString::fromUtf8("Paramètres des Lignes"), this);
    lines->setObjectName("Obj_LineGroupBox");
    lines->setGeometry(1, 84, 344, 97);
    Label(lines, "Obj_TypeLineLabel", "Type :", 8, 24);
    // The index goes to SetLineType as it is and comes back through GetLineType, so the first
    // entry is type 0.
    Obj_LineTypeComboBox = List(lines, "Obj_LineTypeComboBox", 87, 17, 249,
                                {"Polygone  (Fermée)", "Bezier       (Fermée)", "Polygone  (Ouverte)",
                                 "Bezier       (Ouverte)", "Lignes", "Texte"});
    Label(lines, "Obj_LineStyleLabel", "Style :", 8, 47);
    Obj_LineStyleComboBox =
        List(lines, "Obj_LineStyleComboBox", 87, 44, 249,
             {".......................", "_ _ _ _ _ _ _ _", "_ .  _ . _ . _ . _ . ", "____________"});
    Label(lines, "Obj_LineWidthLabel", "Epaisseur :", 9, 73);
    // The one editable list: widths beyond the ten offered can be typed, and the handler reads the
    // text and not the index.
    Obj_LineWidthComboBox = List(lines, "Obj_LineWidthComboBox", 87, 69, 41,
                                 {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}, true);
    Label(lines, "Obj_LineColorLabel", "Couleur :", 255, 73);
    Obj_LineShape = Shape(lines, "Obj_LineShape", 306, 71, 30, 17);

    auto* elements = new QGroupBox(QString::fromUtf8("Paramètres des Eléments"), this);
    elements->setObjectName("Obj_ElementGroupBox");
    elements->setGeometry(2, 192, 343, 73);
    Label(elements, "Obj_ElementTypeLabel", "Type :", 8, 20);
    Obj_ElementTypeComboBox = List(elements, "Obj_ElementTypeComboBox", 86, 16, 249,
                                   {"Croix", "Point", "Cercle", "Carré", "Triangle"});
    Label(elements, "Obj_ElementWidthLabel", "Epaisseur :", 8, 49);
    // The index is stored as the size, so choosing "3" stores 2. EditObject selects by the same
    // index and shows "3" again.
    Obj_ElementWidthComboBox = List(elements, "Obj_ElementWidthComboBox", 86, 45, 41, {"1", "2", "3", "4"});
    Label(elements, "Obj_ElementColorLabel", "Couleur :", 257, 49);
    Obj_ElementShape = Shape(elements, "Obj_ElementShape", 305, 47, 27, 17);

    auto* confirm = new QGroupBox(this);
    confirm->setObjectName("gpConfirm");
    confirm->setGeometry(-10, 271, 700, 71);
    Obj_Confirm = new QPushButton("Valider", confirm);
    Obj_Confirm->setObjectName("Obj_Confirm");
    Obj_Confirm->setToolTip("Confirmer le choix");
    Obj_Confirm->setGeometry(151, 3, 99, 25);
    Obj_Cancel = new QPushButton("Annuler", confirm);
    Obj_Cancel->setObjectName("Obj_Cancel");
    Obj_Cancel->setToolTip("Annuler");
    Obj_Cancel->setGeometry(256, 3, 99, 25);

    // Colours shown until an object is edited: 0xFF has only the red byte set, 0xFFFF has red and
    // green, which is yellow.
    ShowColour(Obj_LineShape, 0xFF);
    ShowColour(Obj_ElementShape, 0xFFFF);
    // A plain frame has no click signal, so eventFilter watches for the press.
    Obj_LineShape->installEventFilter(this);
    Obj_ElementShape->installEventFilter(this);

    // These handlers write to work, the scratch object, and not to the edited one. It exists only
    // while EditObject runs; outside that time a change in a control has no effect.
    connect(Obj_Edit, &QLineEdit::textChanged, this, [this](const QString& t) {
        if (work) work->SetName(t.toStdString());
    });
    connect(Obj_VisibleCheckBox, &QCheckBox::toggled, this, [this](bool on) {
        if (work) work->SetVisible(on);
    });
    connect(Obj_LineTypeComboBox, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int i) {
        if (work) work->SetLineType(static_cast<short>(i));
    });
    connect(Obj_LineStyleComboBox, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int i) {
        if (work) work->SetLineStyle(static_cast<short>(i));
    });
    connect(Obj_ElementTypeComboBox, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int i) {
        if (work) work->SetElementType(static_cast<short>(i));
    });
    connect(Obj_ElementWidthComboBox, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int i) {
        if (work) work->SetElementSize(static_cast<float>(i));
    });
    // Listens to the text because the user may type a width. "12" gives 12, and an empty or
    // unreadable text gives 1.
    connect(Obj_LineWidthComboBox, &QComboBox::currentTextChanged, this, [this](const QString& t) {
        bool ok = false;
        const int w = t.trimmed().toInt(&ok);
        if (work) work->SetLineWidth(ok ? static_cast<float>(w) : 1.0f);
    });
    connect(Obj_Confirm, &QPushButton::clicked, this, [this] { Obj_ConfirmClick(); });
    // Closing this way skips Obj_ConfirmClick, so the edited object keeps its values.
    connect(Obj_Cancel, &QPushButton::clicked, this, [this] { reject(); });
    panelwerk_forms::CentreOnScreen(this);
}

// Defined here, where OBJ_OBJECT is a complete type, as the unique_ptr needs in order to delete
// work.
TObj_i_ObjectParameters::~TObj_i_ObjectParameters() = default;

// Red is in the low byte, then green, then blue. The top byte is ignored, so the frame shows the
// colour as opaque.
void TObj_i_ObjectParameters::ShowColour(QFrame* shape, int32_t packed) {
    QPalette p = shape->palette();
    p.setColor(QPalette::Window, QColor(packed & 0xFF, (packed >> 8) & 0xFF, (packed >> 16) & 0xFF));
    shape->setPalette(p);
}

bool TObj_i_ObjectParameters::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress && work &&
        (watched == Obj_LineShape || watched == Obj_ElementShape)) {
        const bool line = watched == Obj_LineShape;
        PnlDialogRequest request;
        request.kind = PnlDialogRequest::Colour;
        // Starts from the scratch object, so a second click offers the colour picked a moment ago,
        // even though nothing has been confirmed yet.
        const int32_t current = line ? work->GetLineColor() : work->GetElementColor();
        // Drops the top byte, as the request carries only the three colour bytes.
        request.colour = static_cast<uint32_t>(current) & 0xFFFFFF;
        const PnlDialogAnswer answer = Pnl_AskDialog(request, this);
        if (answer.accepted) {
            const auto r = static_cast<unsigned char>(answer.colour & 0xFF);
            const auto g = static_cast<unsigned char>((answer.colour >> 8) & 0xFF);
            const auto b = static_cast<unsigned char>((answer.colour >> 16) & 0xFF);
            // The answer's fourth byte is not used, so the current one is kept: 0x800000FF with
            // green picked becomes 0x8000FF00.
            const auto a = static_cast<unsigned char>((static_cast<uint32_t>(current) >> 24) & 0xFF);
            if (line)
                work->SetLineColor(r, g, b, a);
            else
                work->SetElementColor(r, g, b, a);
            ShowColour(line ? Obj_LineShape : Obj_ElementShape,
                       line ? work->GetLineColor() : work->GetElementColor());
        }
        // The press is consumed even when the colour dialog is cancelled.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// Loads the object into the controls and into a scratch copy, then runs the form. The handlers
// change the copy, and only Obj_ConfirmClick writes it back. A null object does not open the form.
void TObj_i_ObjectParameters::EditObject(OBJ_OBJECT* object) {
    if (!object) return;
    edited = object;
    work = std::make_unique<OBJ_OBJECT>();
    {
        // work already exists, so without the blockers filling the controls would write to it
        // through the handlers. The block ends before the copy is made and before the user can
        // act.
        const QSignalBlocker b1(Obj_Edit), b2(Obj_LineTypeComboBox), b3(Obj_LineStyleComboBox),
            b4(Obj_LineWidthComboBox), b5(Obj_ElementWidthComboBox), b6(Obj_ElementTypeComboBox),
            b7(Obj_VisibleCheckBox);
        Obj_Edit->setText(QString::fromStdString(object->GetName()));
        Obj_LineTypeComboBox->setCurrentIndex(object->GetLineType());
        Obj_LineStyleComboBox->setCurrentIndex(object->GetLineStyle());
        const int width = static_cast<int>(object->GetLineWidth());
        // A width outside 1 to 10 has no entry, so the box keeps its former text. The copy below
        // still takes the true width.
        if (width >= 1 && width <= 10) Obj_LineWidthComboBox->setCurrentIndex(width - 1);
        Obj_ElementWidthComboBox->setCurrentIndex(static_cast<int>(object->GetElementSize()));
        Obj_ElementTypeComboBox->setCurrentIndex(object->GetElementType());
        Obj_VisibleCheckBox->setChecked(object->GetVisible());
    }
    ShowColour(Obj_ElementShape, object->GetElementColor());
    ShowColour(Obj_LineShape, object->GetLineColor());
    // Other control values leave the fields greyed: the form can still be opened to read them.
    const bool editable = object->GetControl() == 4 || object->GetControl() == 5;
    for (QWidget* w : std::initializer_list<QWidget*>{Obj_Edit, Obj_LineTypeComboBox, Obj_LineStyleComboBox,
                                                      Obj_LineWidthComboBox, Obj_ElementWidthComboBox,
                                                      Obj_ElementTypeComboBox, Obj_VisibleCheckBox,
                                                      Obj_LineShape, Obj_ElementShape})
        w->setEnabled(editable);
    // Copied from the object and not from the controls, which may show less. A width of 2.5
    // selects "2" but stays 2.5 unless the user changes the list.
    work->SetName(object->GetName());
    work->SetLineType(object->GetLineType());
    work->SetLineStyle(object->GetLineStyle());
    work->SetLineWidth(object->GetLineWidth());
    work->SetElementType(object->GetElementType());
    work->SetElementSize(object->GetElementSize());
    work->SetVisible(object->GetVisible());
    // Takes one byte out of a packed colour: 0x80FF0000 gives 0xFF at shift 16 and 0x80 at shift
    // 24. The setters want the four bytes separately.
    const auto unpack = [](int32_t c, int shift) {
        return static_cast<unsigned char>((static_cast<uint32_t>(c) >> shift) & 0xFF);
    };
    const int32_t e = object->GetElementColor(), l = object->GetLineColor();
    work->SetElementColor(unpack(e, 0), unpack(e, 8), unpack(e, 16), unpack(e, 24));
    work->SetLineColor(unpack(l, 0), unpack(l, 8), unpack(l, 16), unpack(l, 24));
    // Blocks until the form closes. Obj_ConfirmClick runs inside this call, so work and edited
    // must not be cleared before it returns.
    exec();
    // From here the handlers and the colour frames do nothing until the next EditObject.
    work.reset();
    edited = nullptr;
}

// The only place that writes to the edited object. It copies all the fields at once, changed or
// not.
void TObj_i_ObjectParameters::Obj_ConfirmClick() {
    if (edited && work) {
        const auto unpack = [](int32_t c, int shift) {
            return static_cast<unsigned char>((static_cast<uint32_t>(c) >> shift) & 0xFF);
        };
        edited->SetLineType(work->GetLineType());
        edited->SetLineStyle(work->GetLineStyle());
        const int32_t e = work->GetElementColor(), l = work->GetLineColor();
        edited->SetElementColor(unpack(e, 0), unpack(e, 8), unpack(e, 16), unpack(e, 24));
        edited->SetLineColor(unpack(l, 0), unpack(l, 8), unpack(l, 16), unpack(l, 24));
        edited->SetElementSize(work->GetElementSize());
        edited->SetLineWidth(work->GetLineWidth());
        edited->SetName(work->GetName());
        edited->SetElementType(work->GetElementType());
        edited->SetVisible(work->GetVisible());
    }
    // Comes after the copying, because it ends the exec in EditObject, which then drops work and
    // edited.
    accept();
}
