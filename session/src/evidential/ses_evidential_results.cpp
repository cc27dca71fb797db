// The evidential segmentation session: classification, belief maps, pignistic decision images and
// the export of results as DICOM files, pictures and text tables.
#include <Dicom/dcm_element_table.h>
#include <Dicom/dcm_image_list.h>
#include <Session/ses_evidentialsegmentationsession.h>
#include <Standard/std_safe_file.h>
#include <StdForms/std_dialogs.h>
#include <StdForms/std_wait_bar.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "ses_evidential_support.h"

using namespace ses_evidential;

namespace {

constexpr short kBeliefMapLut = 10;  // "Hot Iron"
const char* const kRoiName = "DICOM___ROI___QUORVEL";

// Drops the fraction towards zero, so 1999.9 gives 1999 and -3.7 gives -3. Values beyond the
// 32-bit range saturate at INT_MAX or INT_MIN, because casting them directly is undefined
// behaviour.
int32_t Truncated(double v) {
    // Only NaN differs from itself; it becomes 0 before the range tests, which it would pass
    // through to the cast.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT_MAX;
    if (v <= -2147483648.0) return INT_MIN;
    return static_cast<int32_t>(v);
}

// "out" becomes "out/", while "out/" and "out\" stay as they are. An empty folder stays empty,
// since adding a slash would turn it into the root directory.
std::string WithSlash(const std::string& folder) {
    return !folder.empty() && folder.back() != '/' && folder.back() != '\\' ? folder + "/" : folder;
}

// The error_code overload keeps is_directory from throwing, so a missing or unreadable path simply
// answers false.
bool IsFolder(const std::string& folder) {
    std::error_code ec;
    return !folder.empty() && std::filesystem::is_directory(folder, ec);
}

// A blank copy of the image: its header, objects and size, every pixel 0. Its values will be its
// own (masses, levels), which no rescale pair of the source's maps: it has none.
std::unique_ptr<DCM_STRUCT> BlankCopy(DCM_STRUCT* image) {
    auto copy = std::make_unique<DCM_STRUCT>(*image, false);
    if (copy->Data) copy->Data->Init(0.0);
    copy->SetRescale(false, 0.0, 1.0);
    return copy;
}

// The description of belief map k: its focal set of classes, numbered from 1 ("{}" for the empty set).
std::string BeliefMapDescription(const MTH_CLUSTERING& classifier, int k) {
    const auto& hypotheses = classifier.GetHypotheses();
    // A map number without an entry in the classifier's hypotheses still gets a usable
    // description, such as "Belief map 9".
    if (k < 0 || static_cast<size_t>(k) >= hypotheses.size()) return "Belief map " + std::to_string(k);
    std::string set;
    // Map 0 skips the lookup and gives "{}". For a later k whose hypothesis lists 1 and 2, the
    // loop puts a comma before every class but the first and gives "Belief map {1,2}".
    if (k > 0)
        for (const int c : hypotheses[static_cast<size_t>(k)])
            set += (set.empty() ? "" : ",") + std::to_string(c);
    return "Belief map {" + set + "}";
}

// The format must consume exactly one int and its result must fit the buffer. The longest one used
// here, "%d  \n", needs at most 14 characters: 11 for -2147483648 and 3 more.
void AppendInt(std::string& out, const char* format, int v) {
    char text[32];
    const int n = std::snprintf(text, sizeof text, format, v);
    if (n > 0) out.append(text, static_cast<size_t>(n));
}

}  // namespace

// Takes rows, columns and slice count from the reference series and the feature count from the
// number of series. The text exports call it first so that their loops run on current sizes. When
// the reference is missing or a series is too short, the fields keep their former values.
bool EVIDENTIAL_SEGMENTATION_SESSION::RefreshImageCounts() {
    const EVIDENTIAL_SERIES* reference = GetSeries(ReferenceSeriesIndex);
    if (reference == nullptr || reference->empty() || reference->front() == nullptr) return false;
    // Each series must cover every reference slice, because slices are later read by the same
    // index in all of them. A longer series is accepted and its surplus slices are not counted.
    for (const auto& series : ImageSeries)
        if (series->size() < reference->size()) return false;
    ImageRows = reference->front()->GetNbOfRows();
    ImageColumns = reference->front()->GetNbOfCols();
    SliceCount = static_cast<int>(reference->size());
    DimensionNumber = static_cast<int>(ImageSeries.size());
    return ImageRows > 0 && ImageColumns > 0;
}

// ---- classification ----

bool EVIDENTIAL_SEGMENTATION_SESSION::PerformSegmentation() {
    if (!Evidential) return false;
    // Cleared before the run, so that after a failure ComputeBeliefMaps and
    // DisplayPignisticDecision refuse to work instead of reading an older partition.
    Segmented = false;
    Evidential->SetParams(CredalPenalisation, RegulationValue, OutlierProportion);
    Evidential->SetTolerance(StopThreshold);
    Evidential->SetIterationsCount(MaxIterationNumber);
    bool done;
    // Mode 0 clusters the feature vectors alone, with the distance chosen by DistanceType. Any
    // other mode runs the segmentation that also receives the index volume and the voxel spacings.
    if (Mode == 0) {
        // The clustering answers 1.0 when it ran and a sentinel (not 0) when it could not.
        const double r = DistanceType == 0 ? Evidential->ApplyEvidentialFuzzyCMeanClustering()
                                           : Evidential->ApplyEvidentialClusteringMahalanobis();
        done = r == 1.0;
    } else {
        Evidential->SetVolIn(FeatureIndex.get());
        Evidential->SetFusionMethod(FusionMethod == 1 ? FUSION_DEMPSTER : FUSION_CONJUNCTIVE);
        if (Millimetric) SpacingZ = 1.0;
        done = Evidential->ApplyEvidentialSegmentation(SpacingX, SpacingY, SpacingZ, WeakeningCoefficient);
    }
    // The result tells whether the run succeeded, while Segmented also requires a credal
    // partition. A caller can therefore get true and still have the belief maps refused.
    Segmented = done && Evidential->GetCredalPartition() != nullptr;
    return done;
}

// Builds one series per focal set, with one image per slice, from the rows of the credal
// partition. A first pass fills the pixels and gathers the grey range common to all maps; a second
// builds the displays with it. DisplayPignisticDecision needs these maps to exist.
bool EVIDENTIAL_SEGMENTATION_SESSION::ComputeBeliefMaps() {
    // Only the partition of a run that succeeded on the current classifier is read.
    if (!Evidential || !Segmented || !FeatureIndex || FeatureIndex->GetIDataAddress() == nullptr)
        return false;
    const EVIDENTIAL_SERIES* reference = GetSeries(ReferenceSeriesIndex);
    if (reference == nullptr || static_cast<int>(reference->size()) < SliceCount || ClassNumber < 1 ||
        ClassNumber > 30)
        return false;
    const MTH_MATRIX* credal = Evidential->GetCredalPartition();
    // Every subset of the classes has its map, so 3 classes give 8. The limit of 30 classes above
    // keeps this shift within a positive int.
    const int n = 1 << ClassNumber;
    // The partition must have one column per subset, as columns 0 to n - 1 are read below. This
    // also rejects a ClassNumber changed since the classification.
    if (credal == nullptr || credal->GetNbCols() != n) return false;
    // Comes after all the checks, so a refused call leaves the earlier maps in place.
    ClearBeliefMaps();
    CredalMatrix = Evidential->GetCredalPartition();
    for (int k = 0; k < n; ++k) BeliefMaps.push_back(Ses_NewSeries());
    // Each map is a series of its own in the reference's study and frame of reference: its images
    // share the reference's instance numbers and positions.
    std::vector<std::string> seriesUids;
    for (int k = 0; k < n; ++k) seriesUids.push_back(Dcm_NewUid());

    TSTD_WAIT_BAR bar;
    bar.SetTitle("Getting classification result...");
    // Two steps per slice: one for filling the pixels and one for building the displays.
    bar.SetNbOfSteps(2 * SliceCount);
    int32_t minimum = INT_MAX, maximum = INT_MIN;
    const int ix = FeatureIndex->GetXSize(), iy = FeatureIndex->GetYSize();
    const int slices = std::min(SliceCount, FeatureIndex->GetZSize());
    const int samples = credal->GetNbRows();
    for (int z = 0; z < slices; ++z) {
        bar.Step("");
        DCM_STRUCT* source = (*reference)[static_cast<size_t>(z)];
        // One pixel address per map of this slice; it stays null for a map without pixel data,
        // which the loop below then skips.
        std::vector<int32_t*> pixels(static_cast<size_t>(n), nullptr);
        int columns = 0, rows = 0;
        for (int k = 0; k < n; ++k) {
            std::unique_ptr<DCM_STRUCT> map = source != nullptr ? BlankCopy(source) : nullptr;
            if (map) map->SetSeries(seriesUids[static_cast<size_t>(k)], BeliefMapDescription(*Evidential, k));
            if (map && map->Data) {
                pixels[static_cast<size_t>(k)] = map->Data->GetIDataAddress();
                // Columns and rows stay 0 when no map of the slice has pixels, so the pixel loop
                // does not run and the slice leaves the common range untouched.
                columns = map->Data->GetNbOfCols();
                rows = map->Data->GetNbOfRows();
            }
            // A null is appended too when the source image is missing. Every series thus keeps one
            // entry per slice, which back() and the second pass rely on.
            BeliefMaps[static_cast<size_t>(k)]->push_back(map.release());
        }
        const int32_t* index = FeatureIndex->GetIDataAddress() + static_cast<size_t>(z) * ix * iy;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x) {
                // The index volume gives the voxel's row in the credal partition, and -1 when it
                // has none. Pixels beyond the volume's width or height are treated the same way.
                const int i = x < ix && y < iy ? index[static_cast<size_t>(y) * ix + x] : -1;
                for (int k = 0; k < n; ++k) {
                    // Masses are stored as integers scaled by 2000, so a mass of 0.25 becomes 500.
                    // Voxels without a sample get 0 and still count in the display range.
                    const double value = i >= 0 && i < samples ? credal->Get(i, k) * 2000.0 : 0.0;
                    const int32_t v = Truncated(value);
                    if (int32_t* p = pixels[static_cast<size_t>(k)])
                        p[static_cast<size_t>(y) * columns + x] = v;
                    minimum = std::min(minimum, v);
                    maximum = std::max(maximum, v);
                }
            }
        for (int k = 0; k < n; ++k) {
            DCM_STRUCT* map = BeliefMaps[static_cast<size_t>(k)]->back();
            if (map != nullptr && map->Data) {
                map->Data->SetMin();
                map->Data->SetMax();
            }
        }
    }
    // The displays need their own pass, since the common range is known only once every slice has
    // been filled.
    for (int z = 0; z < slices; ++z) {
        bar.Step("");
        for (int k = 0; k < n; ++k) {
            DCM_STRUCT* map = (*BeliefMaps[static_cast<size_t>(k)])[static_cast<size_t>(z)];
            // The same range for every map and slice makes a colour stand for the same mass
            // everywhere.
            if (map != nullptr) map->Build_Display(kBeliefMapLut, minimum, maximum, -1, -1);
        }
    }
    return true;
}

// Gives each classified voxel the class of its pignistic decision and appends one image per
// available reference slice to DecisionImages. With a valid decision series, a class is shown at
// its mean grey level in that series; otherwise at a fixed level derived from its number. It
// requires a successful PerformSegmentation followed by ComputeBeliefMaps.
bool EVIDENTIAL_SEGMENTATION_SESSION::DisplayPignisticDecision() {
    if (!Evidential || !Segmented || BeliefMaps.empty() || !FeatureIndex ||
        FeatureIndex->GetIDataAddress() == nullptr)
        return false;
    const EVIDENTIAL_SERIES* reference = GetSeries(ReferenceSeriesIndex);
    if (reference == nullptr || ClassNumber < 1) return false;
    // The pignistic partition must be prepared before the first MaxPignisticDecision call; when
    // that fails, no image is added.
    if (!Evidential->initPignisticPartition()) {
        Std_MessageDialog("Pignistic decision error!", mtError, "Error");
        return false;
    }
    const int slices = std::min({static_cast<int>(reference->size()), SliceCount, FeatureIndex->GetZSize()});
    TSTD_WAIT_BAR bar;
    bar.SetTitle("Pignistice decision results...");
    bar.SetNbOfSteps(static_cast<int>(reference->size()));
    const int ix = FeatureIndex->GetXSize(), iy = FeatureIndex->GetYSize();
    const size_t classes = static_cast<size_t>(ClassNumber);
    std::vector<double> sums(classes, 0.0), counts(classes, 0.0), means(classes, 0.0);
    // An index out of range gives null rather than an error, and null selects the fixed class
    // levels further down.
    const EVIDENTIAL_SERIES* decision = DecisionSeriesIndex >= 0 && DecisionSeriesIndex < DimensionNumber
                                            ? GetSeries(DecisionSeriesIndex)
                                            : nullptr;
    int32_t minimum = INT_MAX, maximum = INT_MIN;
    auto decide = [&](int i) { return Evidential->MaxPignisticDecision(i); };
    // The decision images of this call are a series of their own in the reference's study.
    const std::string seriesUid = Dcm_NewUid();
    // Class means are stored values of the decision series: its rescale pair gives their real values.
    double intercept = 0.0, slope = 1.0;
    // The rescale pair comes from the first slice only and is applied to every decision image.
    if (const DCM_STRUCT* first = decision != nullptr ? ImageAt(*decision, 0) : nullptr)
        first->GetRescale(intercept, slope);
    if (decision != nullptr) {
        for (int z = 0; z < slices; ++z) {
            bar.Step("");
            const DCM_STRUCT* image = ImageAt(*decision, z);
            if (image == nullptr || !image->Data) continue;
            const int32_t* index = FeatureIndex->GetIDataAddress() + static_cast<size_t>(z) * ix * iy;
            const int columns = image->Data->GetNbOfCols(), rows = image->Data->GetNbOfRows();
            const int32_t* p = image->Data->GetIDataAddress();
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < columns; ++x) {
                    const int32_t v = p[static_cast<size_t>(y) * columns + x];
                    // The range covers all pixels of the series, including those outside the index
                    // volume, so the display spans the whole grey range and not just the class
                    // means.
                    minimum = std::min(minimum, v);
                    maximum = std::max(maximum, v);
                    const int i = x < ix && y < iy ? index[static_cast<size_t>(y) * ix + x] : -1;
                    if (i < 0) continue;
                    const int c = decide(i);
                    // Guards the vectors indexed by class; a voxel whose decision falls outside 0
                    // to ClassNumber - 1 counts in no mean.
                    if (c < 0 || c >= ClassNumber) continue;
                    sums[static_cast<size_t>(c)] += v;
                    counts[static_cast<size_t>(c)] += 1.0;
                }
        }
        // A class without voxel has level 0 (no voxel shows it).
        for (size_t c = 0; c < classes; ++c) means[c] = counts[c] > 0.0 ? sums[c] / counts[c] : 0.0;
    }
    for (int z = 0; z < slices; ++z) {
        bar.Step("");
        DCM_STRUCT* source = (*reference)[static_cast<size_t>(z)];
        if (source == nullptr) continue;
        std::unique_ptr<DCM_STRUCT> image = BlankCopy(source);
        image->SetSeries(seriesUid, "Pignistic decision");
        // BlankCopy removed the rescale pair. The decision series' own pair is put on only when it
        // changes values, that is, when it differs from intercept 0 and slope 1.
        if (intercept != 0.0 || slope != 1.0) image->SetRescale(true, intercept, slope);
        if (image->Data) {
            const int32_t* index = FeatureIndex->GetIDataAddress() + static_cast<size_t>(z) * ix * iy;
            const int columns = image->Data->GetNbOfCols(), rows = image->Data->GetNbOfRows();
            int32_t* p = image->Data->GetIDataAddress();
            for (int y = 0; y < rows && y < iy; ++y)
                for (int x = 0; x < columns && x < ix; ++x) {
                    const int i = index[static_cast<size_t>(y) * ix + x];
                    // Voxels without a sample keep the 0 that BlankCopy gave them.
                    if (i < 0) continue;
                    const int c = decide(i);
                    if (c < 0 || c >= ClassNumber) continue;
                    // Without a decision series the levels are spread evenly: for 3 classes, class
                    // 0 gives 1000 / 8 = 125, class 1 gives 3000 / 8 = 375 and class 2 gives 5000
                    // / 8 = 625. They stay below 875 for any class count, within the fixed 0 to
                    // 1000 display range.
                    const double level =
                        decision != nullptr
                            ? means[static_cast<size_t>(c)]
                            : std::trunc(std::trunc(1000.0 * (6.0 * c / ClassNumber + 1.0)) / 8.0);
                    p[static_cast<size_t>(y) * columns + x] = Truncated(level);
                }
            image->Data->SetMin();
            image->Data->SetMax();
            if (decision != nullptr)
                image->Build_Display(DecisionLutType, minimum, maximum, -1, -1);
            else
                image->Build_Display(DecisionLutType, 0, 1000, -1, -1);
        }
        DecisionImages.push_back(image.release());
    }
    return true;
}

// ---- export ----

std::string EVIDENTIAL_SEGMENTATION_SESSION::ResultFolderName(const std::tm& when) {
    // tm_mon counts from 0 and tm_year from 1900, hence the corrections. Numbers are not padded,
    // so minute 7 ends the name with "H7". Two exports within the same minute get the same folder
    // name.
    return "Result_" + std::to_string(when.tm_mday) + "_" + std::to_string(when.tm_mon + 1) + "_" +
           std::to_string(when.tm_year + 1900) + "_" + std::to_string(when.tm_hour) + "H" +
           std::to_string(when.tm_min);
}

bool EVIDENTIAL_SEGMENTATION_SESSION::SaveDicomImages(const EVIDENTIAL_SERIES* images,
                                                      const std::string& folder) {
    // The folder must exist already; it is not created here. Files are named by position in the
    // list, starting with 0.dcm, and a null image counts as a failed write.
    if (images == nullptr || images->empty() || !IsFolder(folder)) return false;
    bool all = true;
    // Every image is tried; one failed write makes the whole export fail.
    for (size_t i = 0; i < images->size(); ++i) {
        DCM_STRUCT* image = (*images)[i];
        if (image == nullptr || !image->Save(WithSlash(folder), std::to_string(i) + ".dcm")) all = false;
    }
    return all;
}

bool EVIDENTIAL_SEGMENTATION_SESSION::SaveResultsAsJpegImages(const std::string& folder) {
    return SaveResultPictures(folder, true);
}

bool EVIDENTIAL_SEGMENTATION_SESSION::SaveResultsAsBitmapImages(const std::string& folder) {
    return SaveResultPictures(folder, false);
}

// Writes the decision images into a subfolder named after the current time, created on demand
// below an existing folder. A failed picture does not stop the others but makes the result false.
bool EVIDENTIAL_SEGMENTATION_SESSION::SaveResultPictures(const std::string& folder, bool jpeg) {
    if (DecisionImages.empty() || !IsFolder(folder)) return false;
    std::tm when{};
    // A Clock set on the session replaces the system time, which makes the folder name
    // predictable.
    if (Clock) {
        when = Clock();
    } else {
        const std::time_t now = std::time(nullptr);
        localtime_r(&now, &when);
    }
    const std::string target = WithSlash(folder) + ResultFolderName(when) + "/";
    std::error_code ec;
    std::filesystem::create_directories(target, ec);
    // Success is judged by the folder being there, not by the error code, so a folder left by an
    // earlier export is accepted.
    if (!IsFolder(target)) {
        Std_MessageDialog("Unable to create directory: " + target, mtInformation, "Information");
        return false;
    }
    bool all = true;
    for (size_t i = 0; i < DecisionImages.size(); ++i) {
        DCM_STRUCT* image = DecisionImages[i];
        // A null image is passed over without failing the export, and the following files keep
        // their list positions as numbers.
        if (image == nullptr) continue;
        const std::string path = target + "Slice" + std::to_string(i) + (jpeg ? ".jpg" : ".bmp");
        if (!(jpeg ? Dcm_ExportToJpeg(image, path) : Dcm_ExportToBmp(image, path))) all = false;
    }
    return all;
}

// Writes seven header lines, then one line per selected voxel with its value in every series.
// VOIMode selects the voxels: 0 by the positive pixels of the VOI series, 1 by a region object
// shared by all slices, 2 by the objects drawn on each slice.
bool EVIDENTIAL_SEGMENTATION_SESSION::SaveVOIAsText(const std::string& path) {
    const EVIDENTIAL_SERIES* voi = GetSeries(VOISeriesIndex);
    if (ImageSeries.empty() || voi == nullptr || !RefreshImageCounts()) return false;
    const int z0 = std::max(0, FirstSlice);
    const int z1 = std::min({LastSlice, static_cast<int>(voi->size()) - 1, SliceCount - 1});
    // Works on a copy, so that falling back to mode 0 when no region object is found leaves the
    // VOIMode setting unchanged.
    int mode = VOIMode;
    int x0 = 0, y0 = 0, x1 = ImageColumns - 1, y1 = ImageRows - 1;
    std::unique_ptr<DCM_STRUCT> roiMask;
    if (mode == 1) {
        OBJ_OBJECT* roi = nullptr;
        // The first slice bearing the object supplies the region, whose box and mask then serve
        // for all slices.
        for (DCM_STRUCT* image : *voi)
            if ((roi = FindObject(image, kRoiName)) != nullptr) break;
        if (roi == nullptr) {
            mode = 0;
        } else {
            float a = 0.0f, b = 0.0f, c = 0.0f, d = 0.0f;
            roi->GetObjectBox(&a, &b, &c, &d);
            x0 = static_cast<int>(a);
            y0 = static_cast<int>(b);
            x1 = static_cast<int>(c);
            y1 = static_cast<int>(d);
            roiMask = roi->GetBinaryImage();
        }
    }
    // Both ends are included: x0 = 10 and x1 = 19 give a width of 10.
    const int width = x1 - x0 + 1, height = y1 - y0 + 1, depth = z1 - z0 + 1;
    Std_SafeFile file(path);
    if (file.Stream() == nullptr) return false;
    std::string text;
    // Header order: number of series, the three coordinates of the box corner, then its width,
    // height and depth.
    for (int v : {DimensionNumber, x0, y0, z0, width, height, depth}) AppendInt(text, "%d\n", v);
    long long count = 0;
    for (int s = z0; s <= z1; ++s) {
        std::unique_ptr<DCM_STRUCT> owned;
        const DCM_STRUCT* mask = nullptr;
        DCM_STRUCT* image = ImageAt(*voi, s);
        if (mode == 0) {
            mask = image;
        } else if (mode == 1) {
            mask = roiMask.get();
        } else if (mode == 2 && Dcm_HasObjects(image)) {
            // The binary image belongs to this iteration, and the mask only borrows it until the
            // slice has been written. A slice without objects leaves the mask null and contributes
            // no lines.
            owned = image->Objects->GetBinaryImage();
            if (owned && owned->Data) {
                int32_t* p = owned->Data->GetIDataAddress();
                const size_t n = static_cast<size_t>(owned->Data->GetNbOfCols()) *
                                 static_cast<size_t>(owned->Data->GetNbOfRows());
                // Everything below the marker becomes -1, so that the common test for values above
                // 0 keeps only the marked pixels.
                for (size_t i = 0; p != nullptr && i < n; ++i)
                    if (p[i] < kBinaryMarker) p[i] = -1;
            }
            mask = owned.get();
        }
        if (mask == nullptr) continue;
        for (int y = std::max(y0, 0); y <= std::min(y1, ImageRows - 1); ++y)
            for (int x = std::max(x0, 0); x <= std::min(x1, ImageColumns - 1); ++x) {
                if (Pixel(mask, x, y) <= 0) continue;
                for (int d = 0; d < DimensionNumber; ++d)
                    AppendInt(text, "%d  ", Pixel(ImageAt(*ImageSeries[static_cast<size_t>(d)], s), x, y));
                text += '\n';
                ++count;
            }
        // Writing slice by slice keeps the text in memory down to one slice.
        if (!file.Write(text.data(), text.size())) return false;
        text.clear();
    }
    // The text still holds the header here when no slice had a mask, so this write is needed even
    // without voxel lines.
    if (!file.Write(text.data(), text.size()) || !file.Commit()) return false;
    // True only when every voxel of the box gave a line: a box of 10 x 5 x 2 needs 100. The file
    // has been committed by then, so false does not mean that nothing was written. The product is
    // computed in long long to avoid int overflow.
    return depth > 0 && count == static_cast<long long>(width) * height * depth;
}

// Writes every voxel of the box, without a mask: its value in each series, then its class, or -1
// when it has no sample. DecisionImages must be filled, which DisplayPignisticDecision does after
// preparing the pignistic partition read here.
bool EVIDENTIAL_SEGMENTATION_SESSION::SaveResultAsText(const std::string& path) {
    if (ImageSeries.empty() || DecisionImages.empty() || !FeatureIndex || !Evidential ||
        !RefreshImageCounts())
        return false;
    // The index volume must still describe the series.
    if (FeatureIndex->GetXSize() != ImageColumns || FeatureIndex->GetYSize() != ImageRows ||
        FeatureIndex->GetZSize() != SliceCount || FeatureIndex->GetIDataAddress() == nullptr)
        return false;
    // The bounds are clipped to the current image sizes, which keeps the index computed below
    // inside the volume. An empty range leaves only the header in the file.
    const int z0 = std::max(0, FirstSlice), z1 = std::min(LastSlice, SliceCount - 1);
    const int x0 = std::max(0, VoiXMin), x1 = std::min(VoiXMax, ImageColumns - 1);
    const int y0 = std::max(0, VoiYMin), y1 = std::min(VoiYMax, ImageRows - 1);
    Std_SafeFile file(path);
    if (file.Stream() == nullptr) return false;
    std::string text;
    // One more column than there are series, for the class; the box corner and its size follow.
    for (int v : {DimensionNumber + 1, x0, y0, z0, x1 - x0 + 1, y1 - y0 + 1, z1 - z0 + 1})
        AppendInt(text, "%d\n", v);
    const int32_t* index = FeatureIndex->GetIDataAddress();
    for (int s = z0; s <= z1; ++s) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                for (int d = 0; d < DimensionNumber; ++d)
                    AppendInt(text, "%d  ", Pixel(ImageAt(*ImageSeries[static_cast<size_t>(d)], s), x, y));
                // Slices, rows and columns are laid out with x fastest: with 4 rows and 5 columns,
                // s = 1, y = 2 and x = 3 give (1 * 4 + 2) * 5 + 3 = 33. The size check above makes
                // this match the volume's layout.
                const int i = index[(static_cast<size_t>(s) * ImageRows + y) * ImageColumns + x];
                if (i >= 0)
                    AppendInt(text, "%d  \n", Evidential->MaxPignisticDecision(i));
                else
                    text += "-1 \n";
            }
        if (!file.Write(text.data(), text.size())) return false;
        text.clear();
    }
    // Writes the header when the slice range was empty, and commits only if this last write
    // succeeded.
    return file.Write(text.data(), text.size()) && file.Commit();
}
