// The prostate session's series: loading, sorting, releasing, series information and RT files.
#include <Session/ses_prostatesegmentationsession.h>

#include <Dicom/dcm_image_list.h>
#include <Dicom/dcm_rtstruct.h>
#include <StdForms/std_wait_bar.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

template <size_t N>
std::string Text(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

}  // namespace

bool PROSTATE_SEGMENTATION_SESSION::LoadImageSeries(const std::vector<std::string>* files, PROSTATE_SERIES* images) {
    if (files == nullptr || images == nullptr) return false;
    if (files->empty()) return true;
    std::unique_ptr<TSTD_WAIT_BAR> bar;
    if (ShowProgress) {
        bar = std::make_unique<TSTD_WAIT_BAR>();
        bar->SetTitle("Please wait while loading images...");
        bar->SetNbOfSteps(static_cast<int>(files->size()));
    }
    for (size_t i = 0; i < files->size(); ++i) {
        if (bar) {
            char text[32];
            std::snprintf(text, sizeof text, "Image %d", static_cast<int>(i));
            bar->Step(text);
        }
        std::unique_ptr<DCM_STRUCT> image;
        try {
            image = std::make_unique<DCM_STRUCT>((*files)[i].c_str(), false, true);
        } catch (const std::bad_alloc&) {
            Show_Message("Failed to open file: " + (*files)[i] + " !");
            continue;
        }
        // Files that carry no pixels (RT structure sets, files that failed to load) are skipped.
        if (!image->IsOk() || !image->Data || image->isDicomRT() || image->GetHeaderAddress() == nullptr) continue;
        images->push_back(image.release());
    }
    return true;
}

bool PROSTATE_SEGMENTATION_SESSION::LoadT2ImageSeries(const std::vector<std::string>* files) {
    const bool done = LoadImageSeries(files, &T2Images);
    if (done && !T2Images.empty()) GetSeriesInformation(T2Images.front(), 1);
    return done;
}

bool PROSTATE_SEGMENTATION_SESSION::SortImageSeries(PROSTATE_SERIES* images, int order) {
    if (images == nullptr) return false;
    Dcm_SortImages(*images, order == 1 ? Dcm_SortImagePositionInverse : Dcm_SortImagePosition);
    return true;
}

void PROSTATE_SEGMENTATION_SESSION::FreeImageSeries(PROSTATE_SERIES* images) {
    if (images == nullptr) return;
    for (DCM_STRUCT* image : *images) delete image;
    images->clear();
}

// Every image owns its drawn objects here, so releasing is freeing (nothing is left to leak).
void PROSTATE_SEGMENTATION_SESSION::ReleaseImageSeries(PROSTATE_SERIES* images) { FreeImageSeries(images); }

bool PROSTATE_SEGMENTATION_SESSION::DiscardAuxilaryImageSeries() {
    ReleaseImageSeries(&Plane1Copies);
    ReleaseImageSeries(&Plane2Images);
    ReleaseImageSeries(&Plane3Images);
    return true;
}

bool PROSTATE_SEGMENTATION_SESSION::GetSeriesInformation(DCM_STRUCT* image, int slot) {
    PROSTATE_SERIES_INFO* const blocks[] = {&MainSeriesInfo, &T2SeriesInfo, &DiffusionSeriesInfo, &T1MapSeriesInfo};
    if (image == nullptr || slot < 0 || slot > 3 || image->GetHeaderAddress() == nullptr) return false;
    const DCM_HEADER& h = *image->GetHeaderAddress();
    *blocks[slot] = {Text(h.modality),          Text(h.patientName),     Text(h.studyInstanceUid),
                     Text(h.seriesInstanceUid), Text(h.seriesDate),      Text(h.seriesTime),
                     Text(h.seriesDescription), Text(h.protocolName)};
    return true;
}

bool PROSTATE_SEGMENTATION_SESSION::SaveSegmentedProstateRTFile(const std::string& path) {
    return SaveRTFile(Plane1Images, path);
}

bool PROSTATE_SEGMENTATION_SESSION::SaveSegmentedProstateZonesToRTFile(const std::string& path) {
    return SaveRTFile(T2Images, path);
}

bool PROSTATE_SEGMENTATION_SESSION::SaveRTFile(const PROSTATE_SERIES& images, const std::string& path) {
    if (images.empty()) return false;
    bool contoured = false;
    for (DCM_STRUCT* image : images)
        if (image->Objects && image->Objects->GetCount() > 0) contoured = true;
    if (!contoured) {
        Show_Message("Saving a DICOM-RT file requires at least one image containing contours!");
        return false;
    }
    DCM_RTSTRUCT rt;
    rt.SetStructureSetName(StructureSetName);
    rt.SetStructureSetDescription(StructureSetDescription);
    const std::filesystem::path file(path);
    // The writer joins folder and name by plain concatenation: the folder keeps its separator.
    std::string folder = file.parent_path().string();
    if (!folder.empty() && folder.back() != '/') folder += '/';
    const bool saved = rt.SaveFileRT(folder, file.filename().string(), images);
    Show_Message(saved ? "File saved successfully!" : "Failed to save DICOM-RT file!");
    return saved;
}
