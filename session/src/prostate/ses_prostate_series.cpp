// The prostate session's series: loading, sorting, releasing, series information and RT files.
#include <Dicom/dcm_image_list.h>
#include <Dicom/dcm_rtstruct.h>
#include <Session/ses_evidentialsegmentationsession.h>
#include <Session/ses_load_images.h>
#include <Session/ses_prostatesegmentationsession.h>
#include <StdForms/std_wait_bar.h>
#include <Volume/vol_struct.h>

#include <cstring>
#include <filesystem>
#include <new>

#include "images/ses_series_loading.h"

namespace {

// Fills the session's image lists from files and hands each image to a single owning list. A main
// series is split by the plane of its first image: the native images go to that plane's list and
// the other two planes are resliced from them. Diffusion and T1 map series are resampled on the T2
// slices, so a T2 series has to be loaded before them. Contours travel through DICOM-RT files, and
// a file read back takes the same distribution path as a main series.
constexpr short kModalityMR = 2;

// A header field may fill its whole array without a closing zero, so the search stops at N:
// sixteen used characters in a field of sixteen give a string of sixteen.
template <size_t N>
std::string Text(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

}  // namespace

// False means a null argument and nothing else. Callers must therefore test the list itself to
// learn whether an image arrived.
bool PROSTATE_SEGMENTATION_SESSION::LoadImageSeries(const std::vector<std::string>* files,
                                                    PROSTATE_SERIES* images) {
    if (files == nullptr || images == nullptr) return false;
    if (files->empty()) return true;
    // Memory that runs out is reported once and nothing of this call is kept; the result stays
    // true, as for files that are no image.
    static_cast<void>(Ses_LoadSeriesFiles(*files, ShowProgress, *images,
                                          [this](const std::string& text) { Show_Message(text); }));
    return true;
}

bool PROSTATE_SEGMENTATION_SESSION::LoadMainImageSeries() {
    if (MainSeriesFiles.empty()) return false;
    SES_OWNED_SERIES native = Ses_NewSeries();
    if (LoadImageSeries(&MainSeriesFiles, native.get()) && !native->empty()) {
        // The information is taken first because DistributeMainSeries empties the list, after
        // which front() would be invalid.
        GetSeriesInformation(native->front(), 0);
        DistributeMainSeries(*native, true);
    }
    return true;
}

// The list must not be empty: its first image is read for the plane and the modality, and that
// plane counts for the whole series. Results are appended to the plane lists, which are not
// cleared here.
void PROSTATE_SEGMENTATION_SESSION::DistributeMainSeries(PROSTATE_SERIES& native, bool reloadCopies) {
    const short plane = native.front()->GetPlan();
    const VOL_STRUCT volume(&native, native.front()->GetModalityNumber(), 1, false);
    // Nearest-voxel reslices, each a separate set of images the session then owns.
    const auto reslice = [&](int to, PROSTATE_SERIES& list) {
        // Without a volume the resliced planes stay empty, but the native images are still handed
        // over below.
        if (!volume.header || !volume.data) return;
        std::unique_ptr<VOL_IMAGE_LIST> images =
            volume.GetImagesListFromFastMPR(to, false, true, false, true);
        if (!images) return;
        for (auto& image : *images)
            if (image) Ses_Append(list, std::move(image));
    };
    switch (plane) {
        case 1:
            // The copies are built anew from each image's name, so Plane1Copies shares no image
            // with Plane1Images and both lists can be freed separately.
            if (reloadCopies) {
                for (DCM_STRUCT* image : native) {
                    auto copy = std::make_unique<DCM_STRUCT>(image->GetName(), false, true);
                    // An image that does not reload is skipped. Plane1Copies can thus be shorter
                    // than Plane1Images, and an index in one need not match the other.
                    if (copy->IsOk() && copy->Data && !copy->isDicomRT())
                        Ses_Append(Plane1Copies, std::move(copy));
                }
            }
            reslice(2, Plane2Images);
            reslice(3, Plane3Images);
            Plane1Images.insert(Plane1Images.end(), native.begin(), native.end());
            // The pointers now belong to Plane1Images. Without this clear, the release at the end
            // would free images that the session still holds.
            native.clear();
            break;
        case 2:
        case 3:
            reslice(1, Plane1Images);
            // Reslicing a second time, rather than copying pointers, gives Plane1Copies its own
            // images and avoids a double release.
            reslice(1, Plane1Copies);
            // The remaining plane is built: a native plane 2 yields plane 3, and a native plane 3
            // yields plane 2.
            reslice(plane == 2 ? 3 : 2, plane == 2 ? Plane3Images : Plane2Images);
            {
                PROSTATE_SERIES& own = plane == 2 ? Plane2Images : Plane3Images;
                own.insert(own.end(), native.begin(), native.end());
                native.clear();
            }
            break;
        default: break;
    }
    // Images of another plane are not kept.
    Ses_FreeImages(native);
}

// True does not promise images, as in LoadImageSeries. The information always describes the front
// of the whole T2 list.
bool PROSTATE_SEGMENTATION_SESSION::LoadT2ImageSeries(const std::vector<std::string>* files) {
    const bool done = LoadImageSeries(files, &T2Images);
    if (done && !T2Images.empty()) GetSeriesInformation(T2Images.front(), 1);
    return done;
}

bool PROSTATE_SEGMENTATION_SESSION::LoadDiffusionImageSeries(const std::vector<std::string>* files) {
    return LoadAdjustedSeries(files, DiffusionImages, 2);
}

bool PROSTATE_SEGMENTATION_SESSION::LoadT1MapImageSeries(const std::vector<std::string>* files) {
    return LoadAdjustedSeries(files, T1MapImages, 3);
}

bool PROSTATE_SEGMENTATION_SESSION::LoadAdjustedSeries(const std::vector<std::string>* files,
                                                       PROSTATE_SERIES& target, int slot) {
    // The adjustment is built on the T2 geometry: nothing to adjust to without it.
    if (T2Images.empty()) {
        Show_Message("Please load a T2 series first!");
        return false;
    }
    // The old series goes before anything is read, so every later early return leaves the target
    // empty rather than holding a series that no longer matches.
    FreeImageSeries(&target);
    SES_OWNED_SERIES loaded = Ses_NewSeries();
    if (!LoadImageSeries(files, loaded.get())) return true;
    if (loaded->empty()) return true;
    // Read from the loaded image, before resampling, so the block describes the series as it came
    // from its files.
    GetSeriesInformation(loaded->front(), slot);
    // One resampling per T2 slice, as the evidential session adjusts its series.
    EVIDENTIAL_SEGMENTATION_SESSION adjuster;
    adjuster.SetShowProgress(true);
    SES_OWNED_SERIES adjusted = Ses_NewSeries();
    try {
        if (!adjuster.AdjustImageSeries(&T2Images, loaded.get(), adjusted.get())) return false;
    } catch (const std::bad_alloc&) {
        Show_Message(" Allocation mémoire impossible");
        return false;
    }
    for (DCM_STRUCT* image : *adjusted) image->Build_Display();
    // The swap passes ownership to the target and leaves its emptied list with the temporary.
    target.swap(*adjusted);
    // These point at the session's own lists, not at copies, so they follow any later change of
    // the lists' contents.
    ReferenceSeries = &T2Images;
    SecondSeries = &target;
    return true;
}

// Order 1 sorts by inverse position; any other value sorts by position.
bool PROSTATE_SEGMENTATION_SESSION::SortImageSeries(PROSTATE_SERIES* images, int order) {
    if (images == nullptr) return false;
    Dcm_SortImages(*images, order == 1 ? Dcm_SortImagePositionInverse : Dcm_SortImagePosition);
    return true;
}

void PROSTATE_SEGMENTATION_SESSION::FreeImageSeries(PROSTATE_SERIES* images) {
    if (images != nullptr) Ses_FreeImages(*images);
}

// Every image owns its drawn objects here, so releasing is freeing (nothing is left to leak).
void PROSTATE_SEGMENTATION_SESSION::ReleaseImageSeries(PROSTATE_SERIES* images) {
    FreeImageSeries(images);
}

// Plane1Images is left alone, so a caller that wants all planes gone, like the destructor, frees
// it as well.
bool PROSTATE_SEGMENTATION_SESSION::DiscardAuxilaryImageSeries() {
    ReleaseImageSeries(&Plane1Copies);
    ReleaseImageSeries(&Plane2Images);
    ReleaseImageSeries(&Plane3Images);
    return true;
}

// The slot is the index in the table below: 0 main, 1 T2, 2 diffusion, 3 T1 map. On false, no
// block has been touched.
bool PROSTATE_SEGMENTATION_SESSION::GetSeriesInformation(DCM_STRUCT* image, int slot) {
    PROSTATE_SERIES_INFO* const blocks[] = {&MainSeriesInfo, &T2SeriesInfo, &DiffusionSeriesInfo,
                                            &T1MapSeriesInfo};
    if (image == nullptr || slot < 0 || slot > 3 || image->GetHeaderAddress() == nullptr) return false;
    const DCM_HEADER& h = *image->GetHeaderAddress();
    *blocks[slot] = {Text(h.modality),          Text(h.patientName), Text(h.studyInstanceUid),
                     Text(h.seriesInstanceUid), Text(h.seriesDate),  Text(h.seriesTime),
                     Text(h.seriesDescription), Text(h.protocolName)};
    return true;
}

bool PROSTATE_SEGMENTATION_SESSION::SaveSegmentedProstateRTFile(const std::string& path) {
    return SaveRTFile(Plane1Images, path);
}

// Zone contours are drawn on the T2 images, whereas the whole prostate is saved from Plane1Images.
bool PROSTATE_SEGMENTATION_SESSION::SaveSegmentedProstateZonesToRTFile(const std::string& path) {
    return SaveRTFile(T2Images, path);
}

bool PROSTATE_SEGMENTATION_SESSION::SaveRTFile(const PROSTATE_SERIES& images, const std::string& path) {
    if (images.empty()) return false;
    bool contoured = false;
    // One image with an object is enough; the complete list then goes to the writer, uncontoured
    // images included.
    for (DCM_STRUCT* image : images)
        if (image->Objects && image->Objects->GetCount() > 0) contoured = true;
    if (!contoured) {
        Show_Message("Saving a DICOM-RT file requires at least one image containing contours!");
        return false;
    }
    DCM_RTSTRUCT rt;
    rt.SetStructureSetName(StructureSetName);
    rt.SetStructureSetDescription(StructureSetDescription);
    // For example, "out/rt.dcm" is split into "out/" and "rt.dcm", while a bare "rt.dcm" leaves
    // the folder empty.
    const std::filesystem::path file(path);
    // The writer joins folder and name by plain concatenation: the folder keeps its separator.
    std::string folder = file.parent_path().string();
    if (!folder.empty() && folder.back() != '/') folder += '/';
    const bool saved = rt.SaveFileRT(folder, file.filename().string(), images);
    Show_Message(saved ? "File saved successfully!" : "Failed to save DICOM-RT file!");
    return saved;
}

bool PROSTATE_SEGMENTATION_SESSION::LoadSegmentedProstateRTFile(const std::string& path) {
    std::unique_ptr<SES_IMAGE_LIST> images = LoadImagesFromSession(path);
    if (!images || images->empty()) return false;
    SES_OWNED_SERIES native = Ses_NewSeries();
    for (auto& image : *images)
        if (image) Ses_Append(*native, std::move(image));
    // A list made up of null entries passes the first test and is stopped here, before front() is
    // used.
    if (native->empty()) return false;
    GetSeriesInformation(native->front(), 0);
    DistributeMainSeries(*native, true);
    return true;
}

bool PROSTATE_SEGMENTATION_SESSION::LoadZonalSegmentedProstateFromRTFile(const std::string& path) {
    std::unique_ptr<SES_IMAGE_LIST> images =
        LoadImagesFromSession(path, ZonalStructureSetName, ZonalStructureSetDescription);
    // The first entry must exist because both the information and the plane are read from it.
    if (!images || images->empty() || !images->front()) return false;
    GetSeriesInformation(images->front().get(), 1);
    // Images of another plane are not added to T2Images, yet the call succeeds and the T2
    // information has already been replaced.
    if (images->front()->GetPlan() != 1) return true;
    for (auto& image : *images)
        if (image) Ses_Append(T2Images, std::move(image));
    return true;
}
