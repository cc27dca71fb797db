// The main window's navigation through the opened images, its information panel, "Align",
// "Measure" and the tag grid of the "All" tab.
#include <Dicom/dcm_header.h>
#include <Dicom/dcm_struct.h>
#include <Kestrano/kesviewer.h>
#include <Panelwerk/sqlitegrid.h>
#include <Panelwerk/sqlitequery.h>
#include <Panelwerk/viewer2d.h>
#include <QuorDcmtk/quordcmtk.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <algorithm>

namespace {

// The four groups the grid may list.
const char* const kGroupsOr =
    "(DIC_GROUP_PK = '0008' OR DIC_GROUP_PK = '0010' OR DIC_GROUP_PK = '0018' OR DIC_GROUP_PK = '0020')";

// The search text as a LIKE pattern matching it anywhere, its own '%', '_' and '\' taken literally.
std::string ContainsPattern(const QString& upper) {
    std::string pattern = "%";
    for (const char c : upper.toStdString()) {
        if (c == '%' || c == '_' || c == '\\') pattern += '\\';
        pattern += c;
    }
    return pattern + "%";
}

}  // namespace

// --------------------------------------------------------------------------------- navigation
void TfrmViewer::TrackBarNavgationExecute() {
    if (!ShownImages || ShownImages->empty()) return;
    const int p = tbNavigation->value();
    if (Fusion.FusionActive) {
        // A fusion: the two images of position p superposed, borrowed from their series.
        if (!Fusion.ShowPair(p, Viewer2D1, Transparency)) return;
        *ShownImages = Fusion.ShownImages;
        CurrentImage = ShownImages->front();
    } else {
        if (p < 0 || p >= static_cast<int>(ShownImages->size())) return;
        Viewer2D1->SetImage((*ShownImages)[p]);
        // The information panel and the tag grid describe the image shown, not the one the set
        // opened on: each image has its own instance number, position, times...
        CurrentImage = (*ShownImages)[p];
        CurrentHeader = CurrentImage->GetHeaderAddress();
        if (InformationShown) {
            DisplayInformation(true, false);
            // The grid keeps its rows and scroll position; only the values change: read from the
            // image's file, or the dictionary's again for an image without one.
            DCM_STRUCT* image = Viewer2D1->CurrentImage;
            if (!(TagValuesReadable(image, true) && ReadTagValues(image))) {
                const int scrolled = SGList->verticalScrollBar()->value();
                SearchTagGrid();
                SGList->verticalScrollBar()->setValue(scrolled);
            }
        }
    }
    Viewer2D1->update();
    const QSignalBlocker block(numberDiapo);
    numberDiapo->setCurrentIndex(p);
}

void TfrmViewer::SetNavigationPosition(int position) {
    tbNavigation->setValue(position);  // runs TrackBarNavgationExecute when it moves
    Viewer2D1->update();
    const QSignalBlocker block(numberDiapo);
    numberDiapo->setCurrentIndex(tbNavigation->value());
}

void TfrmViewer::btnBegginingClick() {
    if (tbNavigation->value() == 0) return;
    SetNavigationPosition(0);
}

void TfrmViewer::btnPrevClick() {
    if (tbNavigation->value() == 0) return;
    SetNavigationPosition(tbNavigation->value() - 1);
}

void TfrmViewer::btnFollowingClick() {
    if (tbNavigation->value() == tbNavigation->maximum()) return;
    SetNavigationPosition(tbNavigation->value() + 1);
}

void TfrmViewer::btnEndClick() {
    if (tbNavigation->value() == tbNavigation->maximum()) return;
    SetNavigationPosition(tbNavigation->maximum());
}

void TfrmViewer::numberDiapoChange(int index) {
    if (index >= 0) tbNavigation->setValue(index);
}

void TfrmViewer::ChangeImage() {
    const size_t shown = ShownImages ? ShownImages->size() : 0;
    const size_t n = std::min(shown, Viewer2D1->ImageEntries.size());
    for (size_t i = 0; i < n; ++i)
        if (Viewer2D1->ImageEntries[i].image) Viewer2D1->ImageEntries[i].image->Build_Display();
    update();
    Viewer2D1->update();
}

void TfrmViewer::AlignExecute() {
    if (!ShownImages || ShownImages->empty()) return;
    float x = 0, y = 0;
    Viewer2D1->GetMouseFromViewer2DCoordinates(Viewer2D1->width() / 2.0f, Viewer2D1->height() / 2.0f, x, y);
    Viewer2D1->ZoomOnPoint(-30.0f, x, y);
    Viewer2D1->update();
}

void TfrmViewer::MeasureSegment(int columns, int rows, int& x1, int& y1, int& x2, int& y2) {
    // 60 pixels across the centre, shortened on a narrower image so that both ends lie on it.
    const int half = std::clamp((columns - 1) / 2, 0, 30);
    x1 = columns / 2 - half;
    x2 = columns / 2 + half;
    y1 = y2 = rows / 2;
}

void TfrmViewer::MeasureExecute() {
    DCM_STRUCT* image = Viewer2D1->CurrentImage;
    if (!image) return;
    int x1, y1, x2, y2;
    MeasureSegment(image->GetNbOfCols(), image->GetNbOfRows(), x1, y1, x2, y2);
    Viewer2D1->DisplayDistance(MTH_2D_INTEGER(x1, y1), MTH_2D_INTEGER(x2, y2), 1.0f, true);
    Viewer2D1->update();
}

void TfrmViewer::StopMeasureExecute() {
    Viewer2D1->StopDistance();
    Viewer2D1->update();
}

// ------------------------------------------------------------------------ information panel
void TfrmViewer::DisplayInformation(bool show, bool loadTags) {
    static const char* const kValues[] = {
        "lbIDPatient",       "lbPatientName", "lbPatientBirthDate", "lbPatientWeight", "lbPatientSex",
        "lbIDStudy",         "lbStudyDate",   "lbStudyTime",        "lbStudyDesc",     "lbAcquisitionDate",
        "lbAcquisitionTime", "lbIDSerie",     "lbSerieDate",        "lbSerieTime",     "lbSerieNumber",
        "lbSerieDesc",       "lbProtocolName"};
    InformationShown = show && CurrentHeader;
    if (!InformationShown) {
        for (const char* name : kValues) InfoLabels[name]->setText("-");
        lbPlan->setText("-");
        LoadTagGrid(false);
        edSearchTag->setReadOnly(true);
        return;
    }
    const DCM_HEADER& h = *CurrentHeader;
    auto text = [](const char* field) { return QString::fromUtf8(field); };
    const QString values[] = {text(h.patientId),
                              text(h.patientName),
                              text(h.patientBirthDate),
                              QString::number(h.patientWeight),
                              text(h.patientSex),
                              text(h.studyInstanceUid),
                              text(h.studyDate),
                              text(h.studyTime),
                              text(h.studyDescription),
                              text(h.acquisitionDate),
                              text(h.acquisitionTime),
                              text(h.seriesInstanceUid),
                              text(h.seriesDate),
                              text(h.seriesTime),
                              QString::number(h.seriesNumber),
                              text(h.seriesDescription),
                              text(h.protocolName)};
    for (size_t i = 0; i < std::size(kValues); ++i) InfoLabels[kValues[i]]->setText(values[i]);
    if (loadTags) LoadTagGrid(true);
    edSearchTag->setReadOnly(false);
    if (CurrentImage) {
        // Only CT, MR, NM and PT images keep a plane; any other image, or one whose plane is not
        // known, has none to show (and no error to report: nothing went wrong).
        const short modality = CurrentImage->GetModalityNumber();
        const bool planar = modality == 1 || modality == 2 || modality == 3 || modality == 7;
        switch (planar ? CurrentImage->GetPlan() : 0) {
            case 1: lbPlan->setText("Axial"); break;
            case 2: lbPlan->setText("Sagittale"); break;
            case 3: lbPlan->setText("Coronale"); break;
            default: lbPlan->setText(""); break;
        }
    }
}

// --------------------------------------------------------------------------------- tag grid
void TfrmViewer::LoadTagGrid(bool show) {
    if (!show) {
        SGList->hide();
        return;
    }
    SGList->show();
    SGList->SetSQLiteQuery(sqlQueryDicomTagDic);
    SGList->AjustColWidth = true;
    SGList->SetResizeCols(true);
    // Only "Fr" has a French select; every other code lists with the English captions.
    if (Language == "Fr")
        SqlSelect =
            "SELECT DIC_GROUP_PK as 'Groupe', DIC_ELEMENT_PK as 'Element', DIC_DESCRIPTION as 'Description "
            "du "
            "tag', DIC_VALUE as 'Valeur' FROM QOR_DICTIONNAIRE_VALUE";
    else
        SqlSelect =
            "SELECT DIC_GROUP_PK as 'Group', DIC_ELEMENT_PK as 'Element', DIC_DESCRIPTION as 'Tag "
            "description', "
            "DIC_VALUE as 'Value' FROM QOR_DICTIONNAIRE_VALUE";
    SqlWhere = std::string(" WHERE ") + kGroupsOr;
    SqlOrder = " ORDER BY DIC_GROUP_PK, DIC_ELEMENT_PK";
    sqlQueryDicomTagDic->SetDatabaseName(DatabasePath.toStdString());
    sqlQueryDicomTagDic->SetOpened(true);
    RunTagQuery(false);
}

void TfrmViewer::SearchTagGrid() {
    if (SqlSelect.empty()) return;  // no image was ever listed
    RunTagQuery(true);
}

void TfrmViewer::RunTagQuery(bool fromSearch) {
    // The search text is only ever a bound value: quotes and SQL in it are searched for as text.
    const std::string pattern = ContainsPattern(edSearchTag->text().toUpper());
    std::vector<std::string> values = {pattern};
    std::string filter;
    if (cbGroup->currentIndex() == 0) {
        SqlWhere = std::string(" WHERE UPPER(DIC_DESCRIPTION) LIKE ? ESCAPE '\\' AND ") + kGroupsOr;
        filter = " AND 1=1";
    } else {
        SqlWhere = " WHERE UPPER(DIC_DESCRIPTION) LIKE ? ESCAPE '\\'";
        filter = " AND DIC_GROUP_PK = ?";
        values.push_back(cbGroup->currentText().toStdString());
    }
    if (sqlQueryDicomTagDic->ExecQuery(SqlSelect + SqlWhere + filter + SqlOrder, values))
        SGList->UpdateQuery();
    DCM_STRUCT* image = Viewer2D1->CurrentImage;
    if (TagValuesReadable(image, fromSearch)) ReadTagValues(image);
    SGList->setColumnWidth(2, 200);
    SGList->setColumnWidth(3, 280);
}

bool TfrmViewer::TagValuesReadable(DCM_STRUCT* image, bool fromSearch) const {
    return image && image->GetName() && *image->GetName() && image->Data && image->IsDicom() &&
           (!fromSearch || !image->isDicomRT()) && sqlQueryDicomTagDic->GetRecordCount() > 0;
}

bool TfrmViewer::ReadTagValues(DCM_STRUCT* image) {
    // No progress window: the values come from one read of the file's header (long elements such
    // as the pixels are skipped), a matter of milliseconds, where mapping and painting a window
    // took longer than the work it stood for.
    const int records = sqlQueryDicomTagDic->GetRecordCount();
    CurrentHeader = image->GetHeaderAddress();
    const std::string path = image->GetName();
    const int rows = std::min(records, SGList->rowCount());
    std::vector<quordcmtk::Tag> tags;
    tags.reserve(rows);
    for (int r = 0; r < rows; ++r) {
        const QTableWidgetItem* group = SGList->item(r, 0);
        const QTableWidgetItem* element = SGList->item(r, 1);
        bool okGroup = false, okElement = false;
        quordcmtk::Tag tag;
        tag.group = group ? group->text().toInt(&okGroup, 16) : 0;
        tag.element = element ? element->text().toInt(&okElement, 16) : 0;
        if (!okGroup || !okElement) tag = {0xFFFF, 0xFFFF};  // no such element: an empty value
        tags.push_back(tag);
    }
    // One read of the file serves every row; a file the toolkit cannot read (an image made in
    // memory, a volume slice) leaves the dictionary's values in place.
    std::vector<std::string> values;
    if (!quordcmtk::ReadValues(path, tags, values) || values.size() != tags.size()) return false;
    for (int r = 0; r < rows; ++r) {
        QTableWidgetItem* cell = SGList->item(r, 3);
        if (!cell) {
            cell = new QTableWidgetItem;
            SGList->setItem(r, 3, cell);
        }
        cell->setText(QString::fromStdString(values[r]));
    }
    return true;
}

void TfrmViewer::btnSearchClick() {
    SearchTagGrid();
}

void TfrmViewer::cbGroupChange() {
    SearchTagGrid();
}

void TfrmViewer::edSearchTagChange() {
    const bool any = !edSearchTag->text().isEmpty();
    btnSearch->setEnabled(any);
    btnResetSearch->setEnabled(any);
}

void TfrmViewer::btnResetSearchClick() {
    edSearchTag->clear();
    SearchTagGrid();
}
