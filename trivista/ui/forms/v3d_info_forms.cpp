// The volume and image information forms of the 3D viewer.
#include <Panelwerk/form_parts.h>
#include <Panelwerk/selection_grid.h>
#include <Trivista/v3d_forms.h>
#include <Volume/vol_struct.h>

#include <QGroupBox>
#include <QHeaderView>
#include <string>
#include <vector>

namespace {

// Builds two fixed-size dialogs that each show three grids of text, one for a volume and one for
// an image header. The volume form creates its own boxes and grids, while the image form takes
// those of its base class and only moves and restyles them. The grids are filled before the volume
// form enters exec(), which blocks until the user closes it.
constexpr Qt::WindowFlags kInfoWindow = Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint |
                                        Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                                        Qt::WindowCloseButtonHint;

QGroupBox* Box(QWidget* form, const char* name, const char* caption, int left, int top, int width,
               int height) {
    auto* box = new QGroupBox(caption, form);
    box->setObjectName(name);
    box->setGeometry(left, top, width, height);
    return box;
}

// Rows of 18 pixels, grid lines, columns the user sizes, the header in the forms' font.
void SetUpGrid(TSelectionGrid* grid) {
    grid->verticalHeader()->setDefaultSectionSize(18);
    grid->setShowGrid(true);
    grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // This is a copy of the header's font, so the new size takes effect only through the setFont()
    // call below.
    QFont label = grid->horizontalHeader()->font();
    label.setPixelSize(11);
    grid->horizontalHeader()->setFont(label);
}

}  // namespace

TV3D_VOLUME_INFOS::TV3D_VOLUME_INFOS(QWidget* owner) : QDialog(owner, kInfoWindow) {
    setWindowTitle("V3D_VOLUME_INFOS");
    setFixedSize(894, 583);
    panelwerk_forms::SetFormFont(this);
    // The left boxes leave a gap of 7 pixels (337 to 344) and end level with the right one: 344 +
    // 236 = 580.
    GroupBox1 = Box(this, "GroupBox1", "Volume structure", 2, 0, 439, 337);
    GroupBox2 = Box(this, "GroupBox2", "Volume data", 2, 344, 437, 236);
    GroupBox3 = Box(this, "GroupBox3", "Volume header", 447, 0, 439, 580);
    SelectionGrid1 = TDCM_I_INFORMATION::GridIn(GroupBox1, "SelectionGrid1");
    SelectionGrid2 = TDCM_I_INFORMATION::GridIn(GroupBox2, "SelectionGrid2");
    SelectionGrid3 = TDCM_I_INFORMATION::GridIn(GroupBox3, "SelectionGrid3");
    for (TSelectionGrid* g : {SelectionGrid1, SelectionGrid2, SelectionGrid3}) SetUpGrid(g);
    panelwerk_forms::CentreOnScreen(this);
}

void TV3D_VOLUME_INFOS::Fill(const VOL_STRUCT* volume) {
    // A null volume leaves the grids as they are, and ShowVolume() still opens the form.
    if (!volume) return;
    std::vector<std::string> general, data, header;
    volume->VolumeToString(&general, &data, &header);
    TDCM_I_INFORMATION::FillGrid(*SelectionGrid1, general);
    TDCM_I_INFORMATION::FillGrid(*SelectionGrid2, data);
    TDCM_I_INFORMATION::FillGrid(*SelectionGrid3, header);
}

void TV3D_VOLUME_INFOS::ShowVolume(VOL_STRUCT* volume) {
    Fill(volume);
    exec();
}

TDCM_I_INFORMATION_3D::TDCM_I_INFORMATION_3D(QWidget* owner) : TDCM_I_INFORMATION(owner) {
    // The base constructor takes only the owner, so the flags are set afterwards. setWindowFlags()
    // hides a visible widget, which does no harm before the form is first shown.
    setWindowFlags(kInfoWindow);
    setFixedSize(894, 584);
    panelwerk_forms::SetFormFont(this);
    const struct {
        const char* name;
        int left, top, width, height;
    } boxes[] = {
        {"GroupBox1", 2, 0, 447, 337}, {"GroupBox2", 2, 344, 447, 235}, {"GroupBox3", 455, 0, 437, 579}};
    // Boxes are matched by object name among the direct children; one that is not found is skipped
    // and keeps the base form's geometry.
    for (const auto& b : boxes)
        if (auto* box = findChild<QGroupBox*>(b.name, Qt::FindDirectChildrenOnly))
            box->setGeometry(b.left, b.top, b.width, b.height);
    for (TSelectionGrid* g : {SelectionGrid1, SelectionGrid2, SelectionGrid3}) SetUpGrid(g);
    panelwerk_forms::CentreOnScreen(this);
}

void TDCM_I_INFORMATION_3D::ShowHeader(DCM_STRUCT* image) {
    ShowInformation(image);
}
