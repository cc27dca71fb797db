#include <Dicom/dcm_element_table.h>
#include <Dicom/dcm_image_list.h>
#include <Dicom/dcm_struct.h>
#include <Kestrano/kesimageresizing.h>
#include <Panelwerk/folder_dialog.h>
#include <Panelwerk/viewer2d.h>
#include <Pixelmill/ipg_generic_processing.h>
#include <Standard/std_files.h>
#include <Standard/std_folders.h>
#include <Standard/std_log.h>
#include <StdForms/std_dialogs.h>
#include <StdForms/std_held_messages.h>

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <utility>

namespace {

QLabel* NamedLabel(const char* name, const QString& text, QWidget* owner) {
    auto* l = new QLabel(text, owner);
    l->setObjectName(name);
    return l;
}

// The sizes the bar stops at, in percent, and where each takes over.
constexpr int kSizes[] = {12, 25, 50, 100};
int SnappedSize(int position) {
    return position >= 75 ? 100 : position >= 38 ? 50 : position >= 19 ? 25 : 12;
}

// The bar, able to say where its handle stands at a value: the style decides, and it is not linear in
// the groove's width alone (the handle's own width is taken off the run).
class SizeBar : public QSlider {
  public:
    using QSlider::QSlider;
    int HandleCentreAt(int value) const {
        QStyleOptionSlider option;
        initStyleOption(&option);
        option.sliderPosition = option.sliderValue = value;
        return style()
            ->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this)
            .center()
            .x();
    }
};

}  // namespace

TfrmImageResizing::TfrmImageResizing(QWidget* owner) : QDialog(owner) {
    setObjectName("frmImageResizing");
    setWindowTitle("Resample dicom file");
    setFixedSize(538, 182);

    auto* title = new QFrame(this);
    title->setAutoFillBackground(true);
    QPalette white = title->palette();
    white.setColor(QPalette::Window, Qt::white);
    title->setPalette(white);
    lbTitle = NamedLabel("lbTitle", "This tool resample a dicom image", title);
    (new QHBoxLayout(title))->addWidget(lbTitle);

    tbResizing = new SizeBar(Qt::Horizontal, this);
    tbResizing->setObjectName("tbResizing");
    tbResizing->setRange(1, 100);
    tbResizing->setValue(100);
    tbResizing->setTickPosition(QSlider::NoTicks);
    // Each size's label stands under the handle at that size, placed whenever the bar is laid out.
    SizeScale = new QWidget(this);
    SizeScale->setObjectName("SizeScale");
    lb12 = NamedLabel("lb12", "12.5%", SizeScale);
    lb25 = NamedLabel("lb25", "25%", SizeScale);
    lb50 = NamedLabel("lb50", "50%", SizeScale);
    lb100 = NamedLabel("lb100", "100%", SizeScale);
    SizeScale->setFixedHeight(lb12->sizeHint().height());
    tbResizing->installEventFilter(this);
    SizeScale->installEventFilter(this);

    gbValues = new QGroupBox("Values", this);
    gbValues->setObjectName("gbValues");
    lbWidth = NamedLabel("lbWidth", "Width (X) :", gbValues);
    lbHeight = NamedLabel("lbHeight", "Height (Y) :", gbValues);
    lbZ = NamedLabel("lbZ", "Number of images (Z) :", gbValues);
    edWidth = new QLineEdit(gbValues);
    edWidth->setObjectName("edWidth");
    edWidth->setEnabled(false);
    edHeight = new QLineEdit(gbValues);
    edHeight->setObjectName("edHeight");
    edHeight->setEnabled(false);
    edZ = new QLineEdit(gbValues);
    edZ->setObjectName("edZ");
    lbXSize = NamedLabel("lbXSize", "-", gbValues);
    lbYSize = NamedLabel("lbYSize", "-", gbValues);
    lbZSize = NamedLabel("lbZSize", "-", gbValues);
    auto* values = new QGridLayout(gbValues);
    values->setContentsMargins(6, 2, 6, 2);
    const std::tuple<QLabel*, QLineEdit*, QLabel*> rows[] = {
        {lbWidth, edWidth, lbXSize}, {lbHeight, edHeight, lbYSize}, {lbZ, edZ, lbZSize}};
    for (int r = 0; r < 3; ++r) {
        values->addWidget(std::get<0>(rows[r]), 0, 3 * r);
        values->addWidget(std::get<1>(rows[r]), 0, 3 * r + 1);
        values->addWidget(std::get<2>(rows[r]), 0, 3 * r + 2);
    }
    btnOK = new QPushButton("OK", this);
    btnOK->setObjectName("btnOK");
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);

    auto* all = new QVBoxLayout(this);
    all->setContentsMargins(0, 0, 0, 4);
    all->setSpacing(2);
    all->addWidget(title);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(8, 0, 8, 0);
    // The bar's ends stay in from the labels' row, so that a label centred under the handle at either
    // end shows whole.
    auto* barRow = new QHBoxLayout;
    barRow->setContentsMargins(12, 0, 12, 0);
    barRow->addWidget(tbResizing);
    body->addLayout(barRow);
    body->addWidget(SizeScale);
    body->addWidget(gbValues);
    body->addLayout(buttons);
    all->addLayout(body);

    connect(tbResizing, &QSlider::valueChanged, this, &TfrmImageResizing::tbResizingChange);
    // A step of the arrow keys, of Page Up and Down, of a click on the groove or of the wheel would
    // snap back to the size it left: it goes on to the next size that way instead.
    connect(tbResizing, &QSlider::actionTriggered, this, [this](int action) {
        if (action == QAbstractSlider::SliderNoAction || tbResizing->isSliderDown()) return;
        const int now = tbResizing->value(), way = tbResizing->sliderPosition() - now;
        int next = SnappedSize(tbResizing->sliderPosition());
        if (next == now && way > 0)
            next = *std::find_if(std::begin(kSizes), std::end(kSizes),
                                 [&](int size) { return size >= std::min(now + 1, 100); });
        else if (next == now && way < 0)
            next = *std::find_if(std::rbegin(kSizes), std::rend(kSizes),
                                 [&](int size) { return size <= std::max(now - 1, 12); });
        tbResizing->setSliderPosition(next);
    });
    connect(btnOK, &QPushButton::clicked, this, &TfrmImageResizing::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmImageResizing::btnCancelClick);
}

bool TfrmImageResizing::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == tbResizing || watched == SizeScale) &&
        (event->type() == QEvent::Resize || event->type() == QEvent::Move || event->type() == QEvent::Show))
        PlaceSizeLabels();
    return QDialog::eventFilter(watched, event);
}

void TfrmImageResizing::PlaceSizeLabels() {
    const auto* bar = static_cast<const SizeBar*>(tbResizing);
    const std::pair<QLabel*, int> labels[] = {{lb12, 12}, {lb25, 25}, {lb50, 50}, {lb100, 100}};
    for (const auto& [label, size] : labels) {
        label->adjustSize();
        const int centre =
            SizeScale->mapFrom(this, bar->mapTo(this, QPoint(bar->HandleCentreAt(size), 0))).x();
        // Kept whole inside the row: only a handle nearer the edge than half its label would move it.
        const int left =
            std::clamp(centre - label->width() / 2, 0, std::max(0, SizeScale->width() - label->width()));
        label->move(left, 0);
    }
}

void TfrmImageResizing::ShowDialog(bool modal) {
    lbXSize->setText(QString::number(Columns));
    lbYSize->setText(QString::number(Rows));
    lbZSize->setText(QString::number(NbOfImages));
    edZ->setText(QString::number(NbOfImages));
    NbOfImagesToProcess = NbOfImages;
    lbWidth->setText(Kes_ReadSetting(ConfigFile, Language, "lb_Width", lbWidth->text()));
    lbHeight->setText(Kes_ReadSetting(ConfigFile, Language, "lb_Height", lbHeight->text()));
    lbZ->setText(Kes_ReadSetting(ConfigFile, Language, "lb_Z", lbZ->text()));
    Percent = 100;
    ShownWidth = Columns;
    ShownHeight = Rows;
    edWidth->setText(QString::number(Columns));
    edHeight->setText(QString::number(Rows));
    Confirmed = false;
    if (modal)
        exec();
    else
        show();
}

void TfrmImageResizing::tbResizingChange(int position) {
    if (Snapping) return;
    const int snapped = SnappedSize(position);
    Snapping = true;
    tbResizing->setValue(snapped);
    Snapping = false;
    Percent = snapped;
    // Both sides show the size of the copies as they are made: divided by the integer factor
    // 100 / percent (12 % makes an eighth, not 12 % of the side).
    const int factor = 100 / Percent;
    ShownWidth = Columns / factor;
    ShownHeight = Rows / factor;
    edWidth->setText(QString::number(ShownWidth));
    edHeight->setText(QString::number(ShownHeight));
}

void TfrmImageResizing::btnOKClick() {
    ChosenPercent = Percent;
    Confirmed = true;
    close();
}

void TfrmImageResizing::btnCancelClick() {
    ChosenPercent = 100;
    Confirmed = false;
    close();
}

void TfrmImageResizing::closeEvent(QCloseEvent* event) {
    if (ChosenPercent != Percent) ChosenPercent = 100;  // closed otherwise than by OK
    QDialog::closeEvent(event);
}

std::unique_ptr<TImageList> Kes_ResizeImages(const std::vector<DCM_STRUCT*>& images, int factor) {
    auto copies = std::make_unique<TImageList>();
    if (factor < 1) return copies;
    // The copies of one run are a derived series of their own in their sources' study.
    const std::string series = Dcm_NewUid();
    const std::string description = "Resized to " + QString::number(100.0 / factor).toStdString() + "%";
    for (DCM_STRUCT* image : images) {
        // A blank matrix (its file held no pixel data) is no picture to reduce: refused as the save
        // refuses it.
        if (image == nullptr || image->RefusedWithoutPixels("resized")) continue;
        IPG_GENERIC_PROCESSING processing(image, factor);
        processing.SetTools(402);
        // The copies keep the block means as computed: stretched onto 0 .. 2^bits they would lose
        // the original's values (Hounsfield units with the kept rescale) and no longer fit the bits
        // a DICOM file holds.
        processing.SetMode(302);
        // Made from its source, the copy keeps what the source's file says of its study, frame of
        // reference and equipment, and where its first pixel lies.
        const int columns = image->GetNbOfCols() / factor, rows = image->GetNbOfRows() / factor;
        if (columns < 1 || rows < 1) continue;
        auto out = std::make_unique<DCM_STRUCT>(*image, false, columns, rows);
        processing.SetImaOut(out.get());
        // A refused reduction (an image without pixels) leaves a blank image: no copy of it.
        if (!processing.Apply() || !out->Data || !out->isData()) continue;
        out->SetSeries(series, description);
        // Only the first copy is ever shown (navigating shows the originals): the others get
        // their display when something shows them.
        if (copies->empty()) out->Build_Display();
        copies->push_back(std::move(out));
    }
    return copies;
}

bool ImageResizingExecute(const TImageResizingContext& context, std::unique_ptr<TImageList>& ResizedImages) {
    if (context.images.empty() || context.images.front() == nullptr) return false;
    TfrmImageResizing dialog(context.parent);
    dialog.SetColumns(context.images.front()->GetNbOfCols());
    dialog.SetRows(context.images.front()->GetNbOfRows());
    dialog.SetLastImageIndex(static_cast<int>(context.images.size()) - 1);
    dialog.SetLanguage(context.Language);
    dialog.SetConfigFile(context.ConfigFile);
    if (context.onDialogShown) QTimer::singleShot(0, &dialog, [&] { context.onDialogShown(dialog); });
    dialog.ShowDialog(true);
    if (!dialog.IsConfirmed()) return false;
    const int factor = 100 / dialog.GetPercent();

    const int count = std::min<int>(dialog.GetImageCount(), static_cast<int>(context.images.size()));
    std::unique_ptr<TImageList> copies = Kes_ResizeImages(
        std::vector<DCM_STRUCT*>(context.images.begin(), context.images.begin() + std::max(count, 0)),
        factor);
    if (context.viewer) {
        if (!copies->empty()) context.viewer->SetImage(copies->front().get());
        context.viewer->update();
    }
    ResizedImages = std::move(copies);  // the earlier copies are deleted here
    return true;
}

QString Kes_ResampleFolder(const QString& currentFolder, const DCM_STRUCT& copy) {
    return QDir(currentFolder)
        .filePath(QString("Resample_%1_%2").arg(copy.GetNbOfCols()).arg(copy.GetNbOfRows()));
}

QString SaveResizingExecute(const TImageList& ResizedImages, const QString& currentFolder) {
    if (Std_QuestionDialog("Save the new dicom file ?", mtConfirmation) != mrYes) return {};
    return Kes_SaveResizedImages(ResizedImages, currentFolder);
}

QString Kes_SaveResizedImages(const TImageList& ResizedImages, const QString& currentFolder) {
    if (ResizedImages.empty()) return {};
    const QString folder = Kes_ResampleFolder(currentFolder, *ResizedImages.front());
    const std::string target = folder.toStdString();
    bool created = false;
    if (!Std_IsDirectoryExist(target)) {
        if (!Std_MakeDirectory(target)) return {};  // it shows the reason
        created = true;
    }
    // Each copy is written, or refused on its own with the writer's reason (held, then said with the
    // others'): a refused copy leaves nothing, and the others are written.
    std::vector<std::string> refused;
    size_t saved = 0;
    int n = 1;
    for (const auto& copy : ResizedImages) {
        char name[32];
        std::snprintf(name, sizeof(name), "%05d.dcm", n++);
        StdHeldMessages said(Std_GetDialogHandler());
        bool written = false;
        {
            const StdScopedDialogHandler scope(&said);
            written = copy->Save(target + "/", name);  // the writer joins folder and name as they stand
        }
        if (written) {
            ++saved;
            Std_ReleaseHeldMessages(said, false);
            continue;
        }
        std::string why;
        for (const StdHeldMessages::Held& m : said.Messages())
            why += (why.empty() ? "" : "\n") + (m.details.empty() ? m.text : m.details);
        said.Drop();
        refused.push_back(QDir(folder).filePath(name).toStdString() + ": " +
                          (why.empty() ? std::string("it could not be written") : why));
    }
    if (saved == 0 && created) Std_DeleteDirectory(target);
    // One line a refused file (the first of its reason), each whole in the details and the log.
    Std_ShowMessageGroups(saved > 0 ? "File(s) saved to " + target : "No file was saved to " + target,
                          {{std::to_string(refused.size()) + " files refused:", refused}},
                          saved > 0 ? mtInformation : mtError, saved > 0 ? "Information" : "Error");
    return saved > 0 ? folder : QString();
}

QString SaveImageAs(const DCM_STRUCT* image, short format,
                    const std::function<QString(const QString& start)>& chooseFolder) {
    if (image == nullptr) return {};
    static const char* const extensions[] = {".bmp", ".jpg", ".png"};
    if (format < 0 || format > 2) return {};
    const QString source = QString::fromStdString(image->GetName() ? image->GetName() : "");
    const QFileInfo sourceInfo(source);
    // Said before a folder is asked for: no folder would make the save succeed.
    if (source.isEmpty() || !sourceInfo.isFile()) {
        Std_MessageDialog(
            "The image " + image->GetMessageName() +
                " has no file behind it: only an image read from a file can be saved as a picture",
            mtError, "Error");
        return {};
    }
    const QString folder =
        chooseFolder ? chooseFolder(sourceInfo.absolutePath())
                     : Pnl_AskFolder(nullptr, "Please, select the directory", sourceInfo.absolutePath());
    if (folder.isEmpty()) return {};
    const QString target = QDir(folder).filePath(sourceInfo.completeBaseName() + extensions[format]);
    const std::string src = source.toStdString(), dst = target.toStdString();
    bool ok = false;
    if (format == 0) {
        ok = Dcm_Convert2BMP(src.c_str(), dst.c_str(), 8) == 1;
    } else if (format == 1) {
        ok = Dcm_Convert2JPG(src.c_str(), dst.c_str()) == 1;
    } else {
        // The BMP export's picture, written as PNG under a temporary name renamed when complete.
        QTemporaryDir scratch;
        const std::string bmp = scratch.filePath("picture.bmp").toStdString();
        QImage picture;
        if (scratch.isValid() && Dcm_Convert2BMP(src.c_str(), bmp.c_str(), 8) == 1 &&
            picture.load(QString::fromStdString(bmp), "BMP")) {
            QSaveFile file(target);
            ok = file.open(QIODevice::WriteOnly) && picture.save(&file, "PNG") && file.commit();
        }
    }
    if (!ok) {
        Std_MessageDialog("The file " + dst + " could not be written from " + src, mtError, "Error");
        return {};
    }
    return target;
}
