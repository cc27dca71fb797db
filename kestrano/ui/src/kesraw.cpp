/*
 * Asks how the values of a raw image file are laid out, then loads them as a volume and a list of
 * displayable slices. OpenRawExecute gets a path, runs the TfrmOpenRaw dialog and, once that is
 * confirmed, hands both to Kes_ImportRaw. The dialog writes its result fields only when every
 * number typed is valid, and the import reads them from there. TRawImport owns the volume and the
 * slices, while the viewer is given a plain pointer to the first slice, so a new import resets the
 * viewer before it releases the old ones.
 */
#include <Dicom/dcm_struct.h>
#include <Kestrano/kesraw.h>
#include <Panelwerk/viewer2d.h>
#include <Standard/std_log.h>
#include <Standard/std_regular_file.h>
#include <StdForms/std_dialogs.h>
#include <StdForms/std_held_messages.h>
#include <StdForms/std_wait_bar.h>
#include <Tinkerkit/numedit.h>
#include <Volume/vol_struct.h>

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <optional>
#include <system_error>

namespace {

// Returns the widget with its own type, so that creating, naming and assigning fit in one
// expression.
template <typename T>
T* Named(T* widget, const char* name) {
    widget->setObjectName(name);
    return widget;
}

TNumEdit* NumEdit(QWidget* owner, const char* name, const char* text) {
    auto* e = Named(new TNumEdit(owner), name);
    e->setText(text);
    return e;
}

// Only the texts go into the combo; the numbers of the pairs are left out, so an entry is known by
// its position or its text. Clearing first keeps a second ShowDialog from doubling the entries.
void Fill(QComboBox* combo, const std::vector<std::pair<int, QString>>& list) {
    combo->clear();
    for (const auto& entry : list) combo->addItem(entry.second);
    if (combo->count() > 0) combo->setCurrentIndex(0);
}

}  // namespace

TfrmOpenRaw::TfrmOpenRaw(QWidget* owner) : QDialog(owner) {
    setObjectName("frmOpenRaw");
    setWindowTitle("Import Raw file");
    setFixedSize(602, 413);

    grboxDimension = Named(new QGroupBox("Dimension and resolution", this), "grboxDimension");
    auto* dims = new QGridLayout(grboxDimension);
    edXDimension = NumEdit(grboxDimension, "edXDimension", "512");
    edYDimension = NumEdit(grboxDimension, "edYDimension", "512");
    edZDimension = NumEdit(grboxDimension, "edZDimension", "1");
    edOffset = NumEdit(grboxDimension, "edOffset", "0");
    edXResolution = NumEdit(grboxDimension, "edXResolution", "1");
    edYResolution = NumEdit(grboxDimension, "edYResolution", "1");
    edZResolution = NumEdit(grboxDimension, "edZResolution", "1");
    lbX = Named(new QLabel("Rows", grboxDimension), "lbX");
    lbY = Named(new QLabel("Columns", grboxDimension), "lbY");
    lbZ = Named(new QLabel("Slices", grboxDimension), "lbZ");
    lbOffset = Named(new QLabel("Offset", grboxDimension), "lbOffset");
    lbPixelWidth = Named(new QLabel("Pixel Width", grboxDimension), "lbPixelWidth");
    lbPixelHeight = Named(new QLabel("Pixel Height", grboxDimension), "lbPixelHeight");
    lbSliceThickness = Named(new QLabel("Slice Thickness", grboxDimension), "lbSliceThickness");
    // Each pair becomes one grid row, caption then field. The loops below use the fixed counts 4
    // and 3, which must change with these tables.
    const std::pair<QLabel*, TNumEdit*> left[] = {
        {lbX, edXDimension}, {lbY, edYDimension}, {lbZ, edZDimension}, {lbOffset, edOffset}};
    const std::pair<QLabel*, TNumEdit*> right[] = {
        {lbPixelWidth, edXResolution}, {lbPixelHeight, edYResolution}, {lbSliceThickness, edZResolution}};
    for (int r = 0; r < 4; ++r) {
        dims->addWidget(left[r].first, r, 0);
        dims->addWidget(left[r].second, r, 1);
    }
    for (int r = 0; r < 3; ++r) {
        dims->addWidget(right[r].first, r, 2);
        dims->addWidget(right[r].second, r, 3);
    }

    grboxImageType = Named(new QGroupBox("Image Type", this), "grboxImageType");
    auto* types = new QGridLayout(grboxImageType);
    // Creates one type button and records it in TypeButtons with the text that stands for it.
    // btnOKClick finds the checked button in that list, and the text then goes unchanged to the
    // raw file readers, so it is a key and not a caption. The buttons share one parent, which
    // makes Qt keep them mutually exclusive.
    auto radio = [&](const char* name, const char* caption, const char* typeText, int row, int column) {
        auto* b = Named(new QRadioButton(caption, grboxImageType), name);
        types->addWidget(b, row, column);
        TypeButtons.emplace_back(b, typeText);
        return b;
    };
    btnBoolean = radio("btnBoolean", "Boolean", "bool", 0, 0);
    btnUnsignedByte = radio("btnUnsignedByte", "Unsigned Byte", "unsigned byte", 1, 0);
    btnUnsignedShort = radio("btnUnsignedShort", "Unsigned Short", "unsigned short", 2, 0);
    btnUnsignedInteger = radio("btnUnsignedInteger", "Unsigned Integer", "unisgned int", 3, 0);
    btnFloat = radio("btnFloat", "Float", "float", 4, 0);
    btnARGB = radio("btnARGB", "ARGB", "argb", 5, 0);
    btnByte = radio("btnByte", "Byte", "byte", 0, 1);
    btnShort = radio("btnShort", "Short", "short", 1, 1);
    btnInteger = radio("btnInteger", "Integer", "int", 2, 1);
    btnLong = radio("btnLong", "Long", "long", 3, 1);
    btnDouble = radio("btnDouble", "Double", "double", 4, 1);
    btnARGBUShort = radio("btnARGBUShort", "ARGB U Short", "argb u short", 5, 1);

    grboxUnitsOfMesure = Named(new QGroupBox("Units of mesure", this), "grboxUnitsOfMesure");
    auto* units = new QVBoxLayout(grboxUnitsOfMesure);
    cbXUnit = Named(new QComboBox(grboxUnitsOfMesure), "cbXUnit");
    cbYUnit = Named(new QComboBox(grboxUnitsOfMesure), "cbYUnit");
    cbZUnit = Named(new QComboBox(grboxUnitsOfMesure), "cbZUnit");
    units->addWidget(cbXUnit);
    units->addWidget(cbYUnit);
    units->addWidget(cbZUnit);

    grBoxOther = Named(new QGroupBox("Other", this), "grBoxOther");
    auto* other = new QGridLayout(grBoxOther);
    lbModality = Named(new QLabel("Modality", grBoxOther), "lbModality");
    cbModality = Named(new QComboBox(grBoxOther), "cbModality");
    lbPlan = Named(new QLabel("Plan", grBoxOther), "lbPlan");
    cbPlan = Named(new QComboBox(grBoxOther), "cbPlan");
    other->addWidget(lbModality, 0, 0);
    other->addWidget(cbModality, 0, 1);
    other->addWidget(lbPlan, 1, 0);
    other->addWidget(cbPlan, 1, 1);

    btnOK = Named(new QPushButton("OK", this), "btnOK");
    btnCancel = Named(new QPushButton("Cancel", this), "btnCancel");
    btnOK->setDefault(true);

    auto* grid = new QGridLayout(this);
    grid->addWidget(grboxDimension, 0, 0, 1, 2);
    // Spans two rows, so the type buttons stand beside both the units box and the other box.
    grid->addWidget(grboxImageType, 1, 0, 2, 1);
    grid->addWidget(grboxUnitsOfMesure, 1, 1);
    grid->addWidget(grBoxOther, 2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    grid->addLayout(buttons, 3, 0, 1, 2);

    connect(edXDimension, &TNumEdit::exited, this, &TfrmOpenRaw::edXDimensionExit);
    connect(btnOK, &QPushButton::clicked, this, &TfrmOpenRaw::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmOpenRaw::btnCancelClick);
}

void TfrmOpenRaw::ShowDialog(bool modal) {
    // Cancel and the window's close button do not touch this flag, so it has to be cleared at the
    // start of each showing.
    Confirmed = false;
    const std::pair<QWidget*, const char*> keys[] = {{lbX, "lb_Rows"},
                                                     {lbY, "lb_Columns"},
                                                     {lbZ, "lb_Slice"},
                                                     {lbPixelWidth, "lb_PixelWidth"},
                                                     {lbPixelHeight, "lb_PixelHeight"},
                                                     {lbSliceThickness, "lb_SliceThickness"},
                                                     {grboxDimension, "gb_Dimension"},
                                                     {grboxUnitsOfMesure, "gb_Units"},
                                                     {grboxImageType, "gr_ImageType"},
                                                     {grBoxOther, "gr_Other"},
                                                     {lbModality, "lb_Modality"}};
    // A label and a group box have no common setter for their text, so the cast decides between
    // setText and setTitle. A widget of another kind put in the table would be passed over
    // silently.
    for (const auto& [widget, key] : keys) {
        if (auto* label = qobject_cast<QLabel*>(widget))
            label->setText(Kes_ReadSetting(ConfigFile, Language, key, label->text()));
        else if (auto* box = qobject_cast<QGroupBox*>(widget))
            box->setTitle(Kes_ReadSetting(ConfigFile, Language, key, box->title()));
    }
    // Stays empty for a language other than "En" and "Fr": the unit combos are then empty too,
    // IsCentimetre answers false, and the sizes are taken as typed.
    TList unitList;
    if (Language == "En") unitList = {{1, "Millimeter"}, {2, "Centimeter"}};
    if (Language == "Fr") unitList = {{1, "Millimetre"}, {2, "Centimetre"}};
    // The three axes share one list, which is why IsCentimetre may look in XUnits for a unit
    // chosen on any of them. Centimetre must stay the second entry.
    XUnits = YUnits = ZUnits = unitList;
    // The order matters, not the numbers: btnOKClick stores the position in this list and
    // Kes_RawModalityCode uses it as an index into its own table, so both must be changed
    // together.
    Modalities = {{1, "MR"}, {2, "CT"}, {3, "US"}, {4, "PET"}, {5, "NM"}};
    Plans = {{1, "Axial"}, {2, "Sagital"}, {3, "Coronal"}};
    Fill(cbXUnit, XUnits);
    Fill(cbYUnit, YUnits);
    Fill(cbZUnit, ZUnits);
    Fill(cbModality, Modalities);
    Fill(cbPlan, Plans);
    // Exactly one type is thus checked from the start, and ImageType cannot end up empty after OK.
    // The choice goes back to Integer at each showing, whereas the number fields keep their text.
    btnInteger->setChecked(true);
    if (modal)
        exec();
    else
        show();
}

// Compares with the second entry of the current language's list: in "En", "Centimeter" gives true
// and "Millimeter" false. The size test covers the empty list of other languages.
bool TfrmOpenRaw::IsCentimetre(const std::string& unitText) const {
    return XUnits.size() > 1 && unitText == XUnits[1].second.toStdString();
}

// Proposes a square image: leaving the X field with 256 puts 256 in Y as well, replacing what Y
// held. A different Y therefore has to be entered after X.
void TfrmOpenRaw::edXDimensionExit() {
    edYDimension->setText(edXDimension->text());
}

// Works in two passes: all seven numbers are first parsed into local arrays, and only when each is
// valid are they copied to the members. A refusal returns early with the dialog still open, the
// faulty field focused and the previous results intact.
void TfrmOpenRaw::btnOKClick() {
    auto refuse = [&](QLabel* label, TNumEdit* edit, const char* what) {
        Std_MessageDialog((label->text() + " : \"" + edit->text() + "\" " + what).toStdString(), mtError,
                          "Error");
        edit->setFocus();
    };
    // Ties a field to its caption, its lowest allowed value and the member that receives it, so
    // one loop can check all four.
    struct Whole {
        TNumEdit* edit;
        QLabel* label;
        int minimum;
        int* value;
    };
    const Whole wholes[] = {{edXDimension, lbX, 1, &XDimension},
                            {edYDimension, lbY, 1, &YDimension},
                            {edZDimension, lbZ, 1, &ZDimension},
                            {edOffset, lbOffset, 0, &Offset}};
    int whole[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        // toInt clears ok for an empty text, for "1.5" and for a number too large for an int, such
        // as 3000000000. The message below knows only the minimums 1 and 0, so another minimum
        // needs its own wording.
        whole[i] = wholes[i].edit->text().trimmed().toInt(&ok);
        if (!ok || whole[i] < wholes[i].minimum) {
            refuse(wholes[i].label, wholes[i].edit,
                   wholes[i].minimum == 1 ? "is not a whole number of at least 1"
                                          : "is not a whole number of at least 0");
            return;
        }
    }
    struct Real {
        TNumEdit* edit;
        QLabel* label;
        double* value;
    };
    const Real reals[] = {{edXResolution, lbPixelWidth, &XResolution},
                          {edYResolution, lbPixelHeight, &YResolution},
                          {edZResolution, lbSliceThickness, &ZResolution}};
    double real[3];
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        real[i] = reals[i].edit->text().trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(real[i]) || real[i] <= 0) {
            refuse(reals[i].label, reals[i].edit, "is not a number above 0");
            return;
        }
    }
    // From here on nothing can be refused, so the members change together or not at all.
    for (int i = 0; i < 4; ++i) *wholes[i].value = whole[i];
    for (int i = 0; i < 3; ++i) *reals[i].value = real[i];
    // The position in Modalities is kept, not the number paired with the name: "US" gives 2. It
    // stays 0 when no name matches.
    ModalityIndex = 0;
    for (size_t i = 0; i < Modalities.size(); ++i)
        if (Modalities[i].second == cbModality->currentText()) ModalityIndex = static_cast<int>(i);
    PlanText = cbPlan->currentText().toStdString();
    XUnitText = cbXUnit->currentText().toStdString();
    YUnitText = cbYUnit->currentText().toStdString();
    ZUnitText = cbZUnit->currentText().toStdString();
    ImageType.clear();
    for (const auto& [button, text] : TypeButtons)
        if (button->isChecked()) ImageType = text;
    // close() ends the dialog in the same way for OK and Cancel, so this flag alone tells the
    // caller which of them it was.
    Confirmed = true;
    close();
}

void TfrmOpenRaw::btnCancelClick() {
    close();
}

TRawImport::TRawImport() = default;
TRawImport::~TRawImport() = default;
// Moving hands the slices over without relocating them, so a pointer to the first slice held by a
// viewer stays valid. Assigning to an import that already holds slices releases those, and a
// viewer must no longer show them.
TRawImport::TRawImport(TRawImport&&) noexcept = default;
TRawImport& TRawImport::operator=(TRawImport&&) noexcept = default;

// Turns a position in the dialog's Modalities list into the code given to SetModality: 1, "CT",
// gives 1 and 3, "PET", gives 7. An index outside 0 to 4 gives 2, the same as "MR".
int Kes_RawModalityCode(int index) {
    static const int codes[] = {2, 1, 4, 7, 3};
    return index >= 0 && index < 5 ? codes[index] : 2;
}

namespace {

// Why the file cannot be opened for reading, in words for the user; "" when it can.
std::string OpenFailure(const std::string& path) {
    if (std::string why = Std_NotRegularFileReason(path); !why.empty()) return why;
    // Cleared first, so that an error left by an earlier call is not reported as the reason here.
    // If the open fails without setting errno, the general wording below is used.
    errno = 0;
    // Closes the file on return; the deleter is not called for a null pointer.
    const std::unique_ptr<FILE, int (*)(FILE*)> in(Std_OpenRegularFile(path), &std::fclose);
    if (in) return std::string();
    return errno != 0 ? "it cannot be opened: " + std::generic_category().message(errno)
                      : std::string("it cannot be opened");
}

}  // namespace

// Expects a dialog that was confirmed, since the sizes and the type are used without further range
// checks here. Returns true with raw filled, or false after telling the user why, with the volume
// and slices of raw released. CurrentFolder changes only on success, and viewer may be null.
bool Kes_ImportRaw(const QString& path, const TfrmOpenRaw& dialog, TViewer2D* viewer, TRawImport& raw) {
    if (viewer) viewer->ResetImage();  // it must not keep the slices released here
    raw.ShownImages.clear();
    raw.RawVolume.reset();
    const int x = dialog.GetXDimension(), y = dialog.GetYDimension(), z = dialog.GetZDimension();
    const std::string file = path.toStdString();
    // What the readers say is held: a failure is told once, naming the file and why; a remark of a
    // read that succeeds (values brought into range) is shown as it was.
    StdHeldMessages held(Std_GetDialogHandler());
    // Declared after held, and so destroyed before it on every return: the handler never points to
    // a dead object. Being optional, it can also be ended earlier.
    std::optional<StdScopedDialogHandler> holding(std::in_place, &held);
    // why: our own reason; empty: the reader's first message says it (or, when it said nothing, the
    // reason the file cannot be opened).
    auto failed = [&](std::string why) {
        // Ended before the message below is shown, otherwise that message would be held as well.
        holding.reset();
        raw.ShownImages.clear();
        raw.RawVolume.reset();
        std::string line;
        // Only the first message is used. If it is "bad size" and does not contain the path
        // /d/a.raw, the line becomes: "/d/a.raw" is not opened: bad size.
        if (why.empty() && !held.Messages().empty()) {
            const std::string& said = held.Messages().front().text;
            // The file readers' messages name the file; another remark is put after its name.
            if (said.find(file) != std::string::npos)
                line = said;
            else
                why = QString::fromStdString(said).trimmed().toStdString();
        }
        if (line.empty()) {
            // Reached with an empty reason when the reader said nothing or only blanks; trying to
            // open the file then gives the cause, and the fixed text is the last resort.
            if (why.empty()) why = OpenFailure(file);
            if (why.empty()) why = "it cannot be read";
            line = "\"" + file + "\" is not opened: " + why + ".";
        }
        // The line's first line in the box, the whole in its details and the program's log.
        Std_ShowMessageGroups("An error occured", {{"", {line}}}, mtError, "Error");
        return false;
    };
    // The file must hold the values before the volume is allocated.
    if (!Vol_CheckRawFile(file.c_str(), x, y, z, dialog.GetOffset(), dialog.GetImageType().c_str()))
        return failed(std::string());
    // The dialog accepts only sizes of at least 1, so these casts cannot wrap a negative number.
    auto volume = std::make_unique<VOL_STRUCT>(static_cast<unsigned>(x), static_cast<unsigned>(y),
                                               static_cast<unsigned>(z));
    if (!volume->data || !volume->data->GetIDataAddress())
        return failed("its " + std::to_string(x) + " x " + std::to_string(y) + " x " + std::to_string(z) +
                      " voxels do not fit in memory");
    // Takes the same arguments as the check above; the two calls must stay in step, or the check
    // would be about another layout than the one read.
    if (!volume->ImportFromRawData(file.c_str(), x, y, z, dialog.GetOffset(), dialog.GetImageType().c_str()))
        return failed(std::string());

    VOL_HEADER& h = *volume->GetHeaderAddress();
    // Converts each axis by its own unit: 0.5 with "Centimeter" becomes 5, while a size in
    // millimetres or with an empty unit text is unchanged.
    auto mm = [&](double size, const std::string& unit) {
        return dialog.IsCentimetre(unit) ? size * 10 : size;
    };
    // h refers to the volume's own header, so what is written here needs no copying back.
    Vol_SetRawUnitHeader(h, *volume->data);
    h.voxelSize.Set3DCoord(mm(dialog.GetXResolution(), dialog.GetXUnit()),
                           mm(dialog.GetYResolution(), dialog.GetYUnit()),
                           mm(dialog.GetZResolution(), dialog.GetZUnit()));
    volume->SetModality(Kes_RawModalityCode(dialog.GetModality()));

    TSTD_WAIT_BAR wait;
    wait.SetTitle("Loading ...");
    wait.SetNbOfSteps(z);
    wait.Step("Please wait ...");
    for (int k = 0; k < static_cast<int>(volume->data->GetZSize()); ++k) {
        std::unique_ptr<DCM_STRUCT> slice = volume->GetImageAtPosition(k);
        // An empty reason lets failed() use the reader's own message; only when nothing was held
        // is the slice named, counted from 1, so k = 0 reads as slice 1.
        if (!slice)
            return failed(held.Messages().empty() ? "its slice " + std::to_string(k + 1) + " cannot be made"
                                                  : std::string());
        slice->Build_Display();
        raw.ShownImages.push_back(std::move(slice));
        wait.Step("Please wait ...");
        // The first slice is shown as soon as it is ready, while the others are still being made.
        // Its address stays the same when the vector grows, because the vector holds pointers and
        // not the slices themselves.
        if (k == 0 && viewer) viewer->SetImage(raw.ShownImages.front().get());
    }
    // Handed over only once all slices exist; until then the volume is local and an early return
    // frees it.
    raw.RawVolume = std::move(volume);
    raw.CurrentFolder = QFileInfo(path).absolutePath();
    // The holding handler must be gone before the release, so that the remarks reach the usual
    // handler instead of being held again.
    holding.reset();
    held.Release(false);
    return true;
}

// Returns false when the user cancels either dialog, when the path is refused or when the import
// fails. In the first cases the window and raw are left as they were; once emptyWindow has run, a
// failed import does not bring the old content back.
bool OpenRawExecute(const TOpenRawContext& context, TRawImport& raw) {
    // A caller can supply chooseFile to give the path without the file dialog.
    const QString path = context.chooseFile ? context.chooseFile()
                                            : QFileDialog::getOpenFileName(
                                                  context.parent, "Import the reference volume (RAW file)",
                                                  context.WorkingDirectory, "Fichiers RAW (*.raw)");
    if (path.isEmpty()) return false;
    // A named pipe (which would wait for a writer for good), a socket or a device is refused before
    // its parameters are asked for; the window keeps what it shows.
    if (Kes_RefuseNotRegularFile(path)) return false;
    TfrmOpenRaw dialog(context.parent);
    // Language and configuration file must be set before ShowDialog, which uses them for the
    // captions and the unit lists.
    dialog.SetLanguage(context.Language);
    dialog.SetConfigFile(context.ConfigFile);
    if (context.onDialogShown) {
        // Queued before ShowDialog because that call blocks: a timer of 0 fires inside the
        // dialog's own event loop, so the callback gets it already running. With the dialog as
        // context object, the call is dropped if the dialog is destroyed first.
        QTimer::singleShot(0, &dialog, [&] { context.onDialogShown(dialog); });
    }
    dialog.ShowDialog(true);
    if (!dialog.IsConfirmed()) return false;
    // Emptied only after the confirmation, so cancelling the parameters costs the user nothing.
    if (context.emptyWindow) context.emptyWindow();
    return Kes_ImportRaw(path, dialog, context.viewer, raw);
}
