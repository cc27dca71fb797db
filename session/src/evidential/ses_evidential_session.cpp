// The evidential segmentation session: construction, accessors, helpers and the loading and
// resampling of its image series.
#include <Dicom/dcm_element_table.h>
#include <Session/ses_evidentialsegmentationsession.h>
#include <StdForms/std_dialogs.h>
#include <StdForms/std_wait_bar.h>
#include <Volume/vol_struct.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "images/ses_series_loading.h"

namespace {

// Generic header masks of the study and series instance UIDs.
constexpr uint32_t kStudyUidBit = 0x10000000;
constexpr uint32_t kSeriesUidBit = 0x4000000;
// The MR block's copy of the series UID.
constexpr uint32_t kMrSeriesUidBit = 0x800000;
// Compared with GetModalityNumber before a header's mr block is read or written, and passed to
// both volumes that AdjustImageSeries builds.
constexpr short kModalityMR = 2;

// Also handed to Ses_LoadSeriesFiles as its report callback, so a read that runs out of memory
// ends in this dialog.
void Inform(const std::string& text) {
    Std_MessageDialog(text, mtInformation, "Information");
}

}  // namespace

EVIDENTIAL_SEGMENTATION_SESSION::EVIDENTIAL_SEGMENTATION_SESSION() = default;

EVIDENTIAL_SEGMENTATION_SESSION::~EVIDENTIAL_SEGMENTATION_SESSION() {
    // The credal matrix belongs to the classifier and goes with it; the series go with their owners.
    Evidential.reset();
    FeatureIndex.reset();
    // DecisionImages holds raw pointers: letting the vector go without deleting its images would
    // leak them.
    Ses_FreeImages(DecisionImages);
}

void EVIDENTIAL_SEGMENTATION_SESSION::ClearBeliefMaps() {
    BeliefMaps.clear();
}

// A refused index leaves the current one unchanged. With three maps 0 to 2 are accepted; with
// none, nothing is.
bool EVIDENTIAL_SEGMENTATION_SESSION::SetCurrentBeliefMapIndex(int v) {
    if (v < 0 || v >= static_cast<int>(BeliefMaps.size())) return false;
    CurrentBeliefMapIndex = v;
    return true;
}

// The pointer is lent: the session keeps ownership, and deleting the series ends its validity.
EVIDENTIAL_SERIES* EVIDENTIAL_SEGMENTATION_SESSION::GetSeries(int i) const {
    return i >= 0 && i < static_cast<int>(ImageSeries.size()) ? ImageSeries[static_cast<size_t>(i)].get()
                                                              : nullptr;
}

EVIDENTIAL_SERIES* EVIDENTIAL_SEGMENTATION_SESSION::GetBeliefMap(int i) const {
    return i >= 0 && i < static_cast<int>(BeliefMaps.size()) ? BeliefMaps[static_cast<size_t>(i)].get()
                                                             : nullptr;
}

// Compares addresses, not contents. The removal methods read -1 as "not held here" and choose from
// it who has to delete the series.
int EVIDENTIAL_SEGMENTATION_SESSION::FindSeriesIndex(const EVIDENTIAL_SERIES* series) const {
    for (size_t i = 0; i < ImageSeries.size(); ++i)
        if (ImageSeries[i].get() == series) return static_cast<int>(i);
    return -1;
}

// Origin and size have different upper bounds: with 256 columns, x stops at 255 while w may be
// 256. As long as ImageColumns or ImageRows is 0, nothing passes.
bool EVIDENTIAL_SEGMENTATION_SESSION::ValidateROI(int x, int y, int w, int h) const {
    return x >= 0 && x < ImageColumns && y >= 0 && y < ImageRows && w > 0 && w <= ImageColumns && h >= 1 &&
           h <= ImageRows;
}

// All four values are checked before the first is stored, so a refusal keeps the previous region
// whole.
bool EVIDENTIAL_SEGMENTATION_SESSION::SetROI(int x, int y, int w, int h) {
    if (!ValidateROI(x, y, w, h)) return false;
    VoiXMin = x;
    VoiYMin = y;
    RoiWidth = w;
    RoiHeight = h;
    return true;
}

// ---- loading ----

bool EVIDENTIAL_SEGMENTATION_SESSION::LoadBasicImageSeries(const std::vector<std::string>* files,
                                                           EVIDENTIAL_SERIES* images) {
    if (files == nullptr || images == nullptr || files->empty()) return false;
    if (!Ses_LoadSeriesFiles(*files, ShowProgress, *images, Inform)) return false;
    // The reader skips files without pixels and still returns true, so three RT structure sets
    // would give success with no image; this test turns that into a failure.
    return !images->empty();
}

// Keeps the images as read, without resampling. On failure the local owner deletes whatever was
// loaded; on success the returned pointer is only lent.
EVIDENTIAL_SERIES* EVIDENTIAL_SEGMENTATION_SESSION::LoadImageSeries(const std::vector<std::string>* files) {
    SES_OWNED_SERIES series = Ses_NewSeries();
    if (!LoadBasicImageSeries(files, series.get())) return nullptr;
    return Hold(series);
}

// Loads a series and resamples it onto the slices of the reference series, so that the list gains
// the resampled copy. The images as read are deleted on return, except for a first series, which
// is held directly.
EVIDENTIAL_SERIES* EVIDENTIAL_SEGMENTATION_SESSION::LoadAndAdjustImageSeries(
    const std::vector<std::string>* files) {
    SES_OWNED_SERIES read = Ses_NewSeries();
    if (!LoadBasicImageSeries(files, read.get())) return nullptr;
    if (ImageSeries.empty()) return Hold(read);
    // Removals can leave the index past the end: with index 2 and two series left it falls back to
    // 0, and the member keeps that value.
    if (ReferenceSeriesIndex < 0 || ReferenceSeriesIndex >= static_cast<int>(ImageSeries.size()))
        ReferenceSeriesIndex = 0;
    EVIDENTIAL_SERIES* reference = ImageSeries[static_cast<size_t>(ReferenceSeriesIndex)].get();
    SES_OWNED_SERIES result = Ses_NewSeries();
    try {
        // An allocation failure in here arrives as an exception; read and result are owners, so
        // both series are freed and the session's list is untouched.
        if (!AdjustImageSeries(reference, read.get(), result.get())) return nullptr;
    } catch (const std::bad_alloc&) {
        Inform(" Allocation mémoire impossible");
        return nullptr;
    }
    return Hold(result);
}

// Takes the owner by reference and moves from it only once room is certain. On null the caller's
// owner still has the series, which AddImageSeries relies on to give it back.
EVIDENTIAL_SERIES* EVIDENTIAL_SEGMENTATION_SESSION::Hold(SES_OWNED_SERIES& series) {
    try {
        ImageSeries.reserve(ImageSeries.size() + 1);
    } catch (const std::bad_alloc&) {
        Inform(" Allocation mémoire impossible");
        return nullptr;
    }
    ImageSeries.push_back(std::move(series));  // within the room reserved: cannot fail
    // DimensionNumber follows the length of ImageSeries, so code that changes the list has to
    // update it too.
    DimensionNumber = static_cast<int>(ImageSeries.size());
    return ImageSeries.back().get();
}

// Ownership passes to the session only when the result is true. The pointer must be a heap series
// with no other owner, as the deleter frees its images and then the series itself.
bool EVIDENTIAL_SEGMENTATION_SESSION::AddImageSeries(EVIDENTIAL_SERIES* series) {
    if (series == nullptr || series->empty()) return false;
    SES_OWNED_SERIES owner(series);
    if (Hold(owner) != nullptr) return true;
    owner.release();  // refused: the series stays the caller's
    return false;
}

// Rebuilds source on the slices of reference, one image per reference slice. result must be
// neither of the two inputs, because it is emptied before they are read.
bool EVIDENTIAL_SEGMENTATION_SESSION::AdjustImageSeries(EVIDENTIAL_SERIES* reference,
                                                        EVIDENTIAL_SERIES* source,
                                                        EVIDENTIAL_SERIES* result) {
    if (reference == nullptr || source == nullptr || reference->empty() || source->empty()) return false;
    // Null entries are refused up front, as the steps below dereference the images without testing
    // them.
    if (std::find(reference->begin(), reference->end(), nullptr) != reference->end() ||
        std::find(source->begin(), source->end(), nullptr) != source->end())
        return false;
    // Reached only after the argument checks: a refusal above leaves the old images in result, a
    // later failure leaves it empty.
    if (result != nullptr) Ses_FreeImages(*result);
    // Built apart and handed over whole: a failure, or an exception, leaves nothing half made.
    SES_OWNED_SERIES built = Ses_NewSeries();
    EVIDENTIAL_SERIES& out = *built;

    VOL_STRUCT referenceVolume(reference, kModalityMR, 1, true);
    if (!referenceVolume.header || !referenceVolume.data) return false;

    // A source without orientation takes the reference's, so that its volume can be placed.
    DCM_STRUCT* firstSource = source->front();
    DCM_STRUCT* firstReference = reference->front();
    DCM_HEADER* sh = firstSource->GetHeaderAddress();
    DCM_HEADER* rh = firstReference->GetHeaderAddress();
    if (sh != nullptr && rh != nullptr && firstSource->GetModalityNumber() == kModalityMR &&
        firstReference->GetModalityNumber() == kModalityMR && sh->mr.rowDirection[0] == 0.0 &&
        sh->mr.rowDirection[1] == 0.0 && sh->mr.rowDirection[2] == 0.0) {
        // Only the first image was tested for a zero row direction, but all MR images of source
        // are overwritten. The change is made in source itself and stays there even if a later
        // step fails.
        for (DCM_STRUCT* image : *source) {
            DCM_HEADER* h = image->GetHeaderAddress();
            if (h == nullptr || image->GetModalityNumber() != kModalityMR) continue;
            std::copy(rh->mr.rowDirection, rh->mr.rowDirection + 3, h->mr.rowDirection);
            std::copy(rh->mr.columnDirection, rh->mr.columnDirection + 3, h->mr.columnDirection);
        }
    }

    VOL_STRUCT sourceVolume(source, kModalityMR, 1, true);
    if (!sourceVolume.header || !sourceVolume.data) return false;

    // The reference sets the count: 40 reference slices and 25 source slices give 40 images.
    const int slices = static_cast<int>(referenceVolume.data->GetZSize());
    std::unique_ptr<TSTD_WAIT_BAR> bar;
    if (ShowProgress) {
        bar = std::make_unique<TSTD_WAIT_BAR>();
        bar->SetTitle("Adjustment in progress..");
        bar->SetNbOfSteps(slices);
    }
    for (int k = 0; k < slices; ++k) {
        std::unique_ptr<DCM_STRUCT> slice = referenceVolume.GetImageAtPosition(k);
        std::unique_ptr<DCM_STRUCT> image =
            slice ? sourceVolume.ReconstructFromImage(slice.get(), k) : nullptr;
        // One slice that cannot be rebuilt fails the whole series; the images already made are
        // freed with built.
        if (!image) return false;
        Ses_Append(out, std::move(image));
        if (bar) bar->Step("");
    }

    // A new series of the reference's study: a fresh series UID in its three copies (a UID built
    // from the old one and the date would exceed DICOM's 64 characters).
    if (out.size() > 1 && rh != nullptr) {
        // Reached with two images or more; a single one keeps the UIDs it was rebuilt with. The
        // length is bounded because a UID filling its array may have no terminating zero.
        const std::string study(rh->studyInstanceUid,
                                strnlen(rh->studyInstanceUid, sizeof rh->studyInstanceUid));
        // Drawn once, before the loop: a UID per image would split the slices into separate
        // series.
        const std::string uid = Dcm_NewUid();
        for (DCM_STRUCT* image : out) {
            DCM_HEADER* h = image->GetHeaderAddress();
            if (h == nullptr) continue;
            Dcm_CopyText(h->studyInstanceUid, study.c_str());
            Dcm_CopyText(h->seriesInstanceUid, uid.c_str());
            Dcm_CopyText(h->seriesInstanceUidCopy, uid.c_str());
            if (image->GetModalityNumber() == kModalityMR) {
                Dcm_CopyText(h->mr.seriesInstanceUid, uid.c_str());
                h->mr.bitField |= kMrSeriesUidBit;
            }
            image->SetBitField(kStudyUidBit | kSeriesUidBit, true);
        }
    }
    // A null result: the images go with their owner, out of everyone's reach.
    if (result != nullptr) result->swap(out);
    return true;
}

// Hands the series back to the caller, who must delete it. A pointer not found in a non-empty list
// also gives true, with nothing removed.
bool EVIDENTIAL_SEGMENTATION_SESSION::RemoveImageSeries(EVIDENTIAL_SERIES* series) {
    if (series == nullptr || ImageSeries.empty()) return false;
    const int i = FindSeriesIndex(series);
    if (i >= 0) {
        // Must come before the erase, which would otherwise delete the series the caller is about
        // to receive.
        ImageSeries[static_cast<size_t>(i)].release();  // the caller owns it now
        // Later series move down one place: after removing index 0, the former index 1 is found at
        // 0.
        ImageSeries.erase(ImageSeries.begin() + i);
    }
    DimensionNumber = static_cast<int>(ImageSeries.size());
    return true;
}

// Deletes the series whether the session holds it or not, then nulls the caller's pointer through
// the reference. Other copies of that pointer are left dangling.
bool EVIDENTIAL_SEGMENTATION_SESSION::DeleteImageSeries(EVIDENTIAL_SERIES*& series) {
    if (series == nullptr) return false;
    const int i = FindSeriesIndex(series);
    if (i >= 0)
        ImageSeries.erase(ImageSeries.begin() + i);  // its owner deletes it
    else
        SES_SERIES_DELETER()(series);
    series = nullptr;
    DimensionNumber = static_cast<int>(ImageSeries.size());
    return true;
}

// Takes the pointer by value, so unlike DeleteImageSeries it cannot null the caller's variable,
// which must not be used afterwards.
bool EVIDENTIAL_SEGMENTATION_SESSION::DeleteUnlistedImageSeries(EVIDENTIAL_SERIES* series) {
    if (series == nullptr) return false;
    // A series the session still holds leaves its list first, so that it is not deleted twice.
    const int i = FindSeriesIndex(series);
    if (i >= 0) {
        ImageSeries[static_cast<size_t>(i)].release();
        ImageSeries.erase(ImageSeries.begin() + i);
        DimensionNumber = static_cast<int>(ImageSeries.size());
    }
    // The single deletion for both cases: a listed series was released above, an unlisted one
    // never had an owner here.
    SES_SERIES_DELETER()(series);
    return true;
}
