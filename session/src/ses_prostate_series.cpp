// The prostate session's series: loading, sorting, releasing, series information and RT files.
#include <Dicom/dcm_image_list.h>
#include <Dicom/dcm_rtstruct.h>
#include <Session/ses_evidentialsegmentationsession.h>
#include <Session/ses_load_images.h>
#include <Session/ses_prostatesegmentationsession.h>
#include <StdForms/std_wait_bar.h>
#include <Volume/vol_struct.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

constexpr short kModalityMR = 2;

// A header field that fills its whole array has no terminating zero, so the length is capped at N.
// A char[4] holding MR and two zeros gives "MR"; one holding four characters gives all four.
template <size_t N>
std::string Text(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

}  // namespace

// Appends to the list without clearing it, and the caller owns what is added. The result is true
// even if every file was skipped, so callers must test the list for emptiness.
bool PROSTATE_SEGMENTATION_SESSION::LoadImageSeries(const std::vector<std::string>* files,
                                                    PROSTATE_SERIES* images) {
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
        // Running out of memory costs only the current file: it is reported and the loop goes on
        // with the next one.
        try {
            image = std::make_unique<DCM_STRUCT>((*files)[i].c_str(), false, true);
        } catch (const std::bad_alloc&) {
            Show_Message("Failed to open file: " + (*files)[i] + " !");
            continue;
        }
        // Files that carry no pixels (RT structure sets, files that failed to load) are skipped.
        if (!image->IsOk() || !image->Data || image->isDicomRT() || image->GetHeaderAddress() == nullptr)
            continue;
        images->push_back(image.release());
    }
    return true;
}

// True means that files were listed, not that images were loaded. The series information is taken
// before the distribution, which empties the local list.
bool PROSTATE_SEGMENTATION_SESSION::LoadMainImageSeries() {
    if (MainSeriesFiles.empty()) return false;
    PROSTATE_SERIES native;
    LoadImageSeries(&MainSeriesFiles, &native);
    if (!native.empty()) {
        GetSeriesInformation(native.front(), 0);
        DistributeMainSeries(native, true);
    }
    return true;
}

// Needs a non-empty list and takes over its images: they move to the list of their own plane, the
// other two planes are filled by reslicing, and native is empty on return.
void PROSTATE_SEGMENTATION_SESSION::DistributeMainSeries(PROSTATE_SERIES& native, bool reloadCopies) {
    const short plane = native.front()->GetPlan();
    const VOL_STRUCT volume(&native, native.front()->GetModalityNumber(), 1, false);
    // Nearest-voxel reslices, each a separate set of images the session then owns.
    const auto reslice = [&](int to, PROSTATE_SERIES& list) {
        // Without a usable volume the resliced lists gain nothing, but the native images are still
        // filed.
        if (!volume.header || !volume.data) return;
        std::unique_ptr<VOL_IMAGE_LIST> images =
            volume.GetImagesListFromFastMPR(to, false, true, false, true);
        if (!images) return;
        for (auto& image : *images)
            if (image) list.push_back(image.release());
    };
    switch (plane) {
        case 1:
            if (reloadCopies) {
                for (DCM_STRUCT* image : native) {
                    // Read again from disk, so that Plane1Copies holds separate objects that can
                    // be freed without touching Plane1Images.
                    auto copy = std::make_unique<DCM_STRUCT>(image->GetName(), false, true);
                    if (copy->IsOk() && copy->Data && !copy->isDicomRT())
                        Plane1Copies.push_back(copy.release());
                }
            }
            reslice(2, Plane2Images);
            reslice(3, Plane3Images);
            Plane1Images.insert(Plane1Images.end(), native.begin(), native.end());
            // The pointers now belong to Plane1Images. Were they left here, the release at the end
            // of the method would delete images still in use.
            native.clear();
            break;
        case 2:
        case 3:
            reslice(1, Plane1Images);
            // A second reslice rather than shared pointers: each list deletes its own images.
            reslice(1, Plane1Copies);
            // Fills the one plane still missing: plane 3 for a plane 2 series, plane 2 for a plane
            // 3 series.
            reslice(plane == 2 ? 3 : 2, plane == 2 ? Plane3Images : Plane2Images);
            {
                PROSTATE_SERIES& own = plane == 2 ? Plane2Images : Plane3Images;
                own.insert(own.end(), native.begin(), native.end());
                native.clear();
            }
            break;
        default:
            break;
    }
    // Images of another plane are not kept.
    FreeImageSeries(&native);
}

// Adds to the T2 images already present, so a caller that wants a replacement must free them
// first.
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

// Loads a series and resamples it onto the T2 slices, which gives the matching grid the
// classification requires. Returns false without T2 images or when the adjustment fails. If no
// image could be loaded it returns true with the target empty.
bool PROSTATE_SEGMENTATION_SESSION::LoadAdjustedSeries(const std::vector<std::string>* files,
                                                       PROSTATE_SERIES& target, int slot) {
    // The adjustment is built on the T2 geometry: nothing to adjust to without it.
    if (T2Images.empty()) {
        Show_Message("Please load a T2 series first!");
        return false;
    }
    // The previous series is gone from here on, whatever the outcome of the load.
    FreeImageSeries(&target);
    PROSTATE_SERIES loaded;
    if (!LoadImageSeries(files, &loaded)) return true;
    if (loaded.empty()) return true;
    GetSeriesInformation(loaded.front(), slot);
    // One resampling per T2 slice, as the evidential session adjusts its series.
    EVIDENTIAL_SEGMENTATION_SESSION adjuster;
    adjuster.SetShowProgress(true);
    PROSTATE_SERIES adjusted;
    const bool done = adjuster.AdjustImageSeries(&T2Images, &loaded, &adjusted);
    FreeImageSeries(&loaded);
    if (!done) {
        // A failed adjustment may already have produced some images, and they are owned here.
        FreeImageSeries(&adjusted);
        return false;
    }
    for (DCM_STRUCT* image : adjusted) image->Build_Display();
    // The target was emptied above, so the assignment overwrites no image pointers.
    target = std::move(adjusted);
    ReferenceSeries = &T2Images;
    SecondSeries = &target;
    return true;
}

// Order 1 sorts by inverse position, any other value by position. Only this list is reordered,
// while the classification pairs series with T2Images by index, so paired series need the same
// order.
bool PROSTATE_SEGMENTATION_SESSION::SortImageSeries(PROSTATE_SERIES* images, int order) {
    if (images == nullptr) return false;
    Dcm_SortImages(*images, order == 1 ? Dcm_SortImagePositionInverse : Dcm_SortImagePosition);
    return true;
}

// For lists that own their images. A borrowed list, such as the slices of interest taken from
// T2Images, must not be passed, or the owner would be left with dangling pointers.
void PROSTATE_SEGMENTATION_SESSION::FreeImageSeries(PROSTATE_SERIES* images) {
    if (images == nullptr) return;
    for (DCM_STRUCT* image : *images) delete image;
    images->clear();
}

// Every image owns its drawn objects here, so releasing is freeing (nothing is left to leak).
void PROSTATE_SEGMENTATION_SESSION::ReleaseImageSeries(PROSTATE_SERIES* images) {
    FreeImageSeries(images);
}

// Plane1Images is kept: it is the list that SaveSegmentedProstateRTFile writes.
bool PROSTATE_SEGMENTATION_SESSION::DiscardAuxilaryImageSeries() {
    ReleaseImageSeries(&Plane1Copies);
    ReleaseImageSeries(&Plane2Images);
    ReleaseImageSeries(&Plane3Images);
    return true;
}

// Slots are 0 for the main series, 1 for T2, 2 for diffusion and 3 for the T1 map. A null image,
// another slot or a missing header returns false and leaves the stored information unchanged.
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

// The zones are drawn on the T2 slices, so these are written instead of the main series.
bool PROSTATE_SEGMENTATION_SESSION::SaveSegmentedProstateZonesToRTFile(const std::string& path) {
    return SaveRTFile(T2Images, path);
}

// One contoured image is enough to allow saving, and the whole series is then passed to the
// writer. An empty series returns false without a message.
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
    // For /data/out/rt.dcm the folder becomes /data/out/ and the name rt.dcm. A bare rt.dcm has an
    // empty folder, which stays empty so that the file is not sent to the root.
    if (!folder.empty() && folder.back() != '/') folder += '/';
    const bool saved = rt.SaveFileRT(folder, file.filename().string(), images);
    Show_Message(saved ? "File saved successfully!" : "Failed to save DICOM-RT file!");
    return saved;
}

// Replaces reading the main series from its files: the images behind the RT file go through the
// same distribution into planes. Lists already filled are added to, not cleared.
bool PROSTATE_SEGMENTATION_SESSION::LoadSegmentedProstateRTFile(const std::string& path) {
    std::unique_ptr<SES_IMAGE_LIST> images = LoadImagesFromSession(path);
    if (!images || images->empty()) return false;
    PROSTATE_SERIES native;
    for (auto& image : *images)
        if (image) native.push_back(image.release());
    if (native.empty()) return false;
    GetSeriesInformation(native.front(), 0);
    DistributeMainSeries(native, true);
    return true;
}

// Unlike the main series, nothing is resliced: only images of plane 1 are added to T2Images.
bool PROSTATE_SEGMENTATION_SESSION::LoadZonalSegmentedProstateFromRTFile(const std::string& path) {
    std::unique_ptr<SES_IMAGE_LIST> images =
        LoadImagesFromSession(path, ZonalStructureSetName, ZonalStructureSetDescription);
    if (!images || images->empty() || !images->front()) return false;
    GetSeriesInformation(images->front().get(), 1);
    // Another plane still counts as success: slot 1 has been updated, T2Images is unchanged, and
    // the images are freed with their list.
    if (images->front()->GetPlan() != 1) return true;
    for (auto& image : *images)
        if (image) T2Images.push_back(image.release());
    return true;
}
