// The evidential segmentation session: volume of interest, index volume, feature normalisation,
// samples and class prototypes.
#include <Session/ses_evidentialsegmentationsession.h>
#include <StdForms/std_dialogs.h>
#include <Volume/vol_struct.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "ses_evidential_support.h"

using namespace ses_evidential;

namespace {

// Prepares a multi-series image set for evidential clustering and offers image-wise normalisation
// beside it. The four public initialisers lead to one common routine that validates the request,
// numbers the voxels of the volume of interest, seeds the centroids and hands one feature vector
// per numbered voxel to the classifier. FeatureIndex ties the steps together: it must be filled
// before the Ktrans or atlas prototypes are averaged and before statistics or samples are
// gathered. Prototypes are computed in raw pixel values and rescaled later with the samples' own
// statistics.
const char* const kRoiName = "DICOM___ROI___QUORVEL";
const char* const kVoiContourName = "DICOM_VOI_CONTOUR_QUORVEL";
const char* const kAtlasContourName = "Contour Prostate";
constexpr int kAtlasContourSeries = 2;
constexpr int kAtlasLastFeatureSeries = 6;
// Seven is the least that makes series index 6, the source of the last atlas feature, exist.
constexpr int kAtlasMinimumSeries = 7;
constexpr int kMaximumClasses = 30;

// The extremes start inverted so that the first value replaces both. A count of 0 means nothing
// was gathered, and the other fields must then not be used for scaling.
struct FeatureStats {
    double mean = 0.0;
    double variance = 0.0;
    double minimum = std::numeric_limits<double>::max();
    double maximum = -std::numeric_limits<double>::max();
    double count = 0.0;
};

// The normalisation formulas of the initialisations; the "variance" is the variance itself (types
// 0 and 1), as these formulas have always been. A feature without spread normalises with
// (v - mean) / spread taken as 0.
double NormaliseFeature(double v, const FeatureStats& s, int type) {
    if (type == 1) return s.variance != 0.0 ? 500.0 * (v - s.mean) / s.variance : 0.0;
    if (type == 2) {
        const double range = std::fabs(s.maximum - s.minimum);
        const double shifted = 1000.0 * (v - s.minimum);
        // A constant feature has no range to divide by, so the shifted value is returned
        // undivided, which is 0 for the constant itself.
        return range > DBL_MIN ? shifted / range : shifted;
    }
    return s.variance != 0.0 ? 500.0 * ((v - s.mean) / (3.0 * s.variance) + 1.0) : 500.0;
}

// The object's float box is cut towards zero, not rounded, and is not clipped to the image;
// callers that index pixels with it must clip it first.
void BoxOf(OBJ_OBJECT* object, int& x0, int& y0, int& x1, int& y1) {
    float a = 0.0f, b = 0.0f, c = 0.0f, d = 0.0f;
    object->GetObjectBox(&a, &b, &c, &d);
    x0 = static_cast<int>(a);
    y0 = static_cast<int>(b);
    x1 = static_cast<int>(c);
    y1 = static_cast<int>(d);
}

// Converting a double outside the int32_t range is undefined in C++, so NaN becomes 0 and values
// beyond either end saturate. In-range values lose their fraction towards zero: -166.7 becomes
// -166.
int32_t Truncated(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    // Written as a subtraction because 2147483648 does not fit a 32-bit int, so the lowest value
    // cannot be spelled as one negated int literal.
    if (v <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int32_t>(v);
}

}  // namespace

// Tests the index only; an accepted series may still be empty or hold null images.
bool EVIDENTIAL_SEGMENTATION_SESSION::SeriesUsable(int index) const {
    return index >= 0 && index < static_cast<int>(ImageSeries.size());
}

// Maps a feature number to the series it is read from. In the atlas path with ten series there are
// five features, taken from series 0, 1, 2, 3 and 6; outside it the two numbers are equal.
// Sampling and atlas prototypes both go through here, so component d means the same thing in each.
int EVIDENTIAL_SEGMENTATION_SESSION::FeatureSeries(int d, bool atlas) const {
    return atlas && d == AtlasFeatureCount - 1 ? kAtlasLastFeatureSeries : d;
}

// The plain kind recomputes the box from the VOI series and, when it starts in VOI mode 2,
// replaces the client's slice range with the whole series.
bool EVIDENTIAL_SEGMENTATION_SESSION::Initialise(bool useTemplates) {
    return InitialiseCommon(InitKind::Plain, useTemplates, 0, {});
}

// The extended kind keeps the client's box and slice range, and in VOI mode 2 takes all objects of
// a slice together instead of one named contour.
bool EVIDENTIAL_SEGMENTATION_SESSION::InitialiseEx(bool useTemplates) {
    return InitialiseCommon(InitKind::Extended, useTemplates, 0, {});
}

// Forces three classes, seeded by thresholds on the given series; templates are not consulted.
bool EVIDENTIAL_SEGMENTATION_SESSION::InitialiseFromKtrans(int ktransSeriesIndex) {
    return InitialiseCommon(InitKind::Ktrans, false, ktransSeriesIndex, {});
}

// Needs at least seven series and two classes. The VOI mode is overwritten with 2 and the client's
// slice range is not applied.
bool EVIDENTIAL_SEGMENTATION_SESSION::InitialiseFromAtlas(int atlasSeriesIndex, int firstSeriesIndex,
                                                          int secondSeriesIndex) {
    return InitialiseCommon(InitKind::Atlas, false, 0,
                            {atlasSeriesIndex, firstSeriesIndex, secondSeriesIndex});
}

// Runs in a fixed order: checks, index allocation, classifier, template prototypes, box, voxel
// numbering, Ktrans or atlas prototypes, statistics, samples. A false return from the checks
// leaves the session untouched; a later one, from the index allocation or a refused sample, comes
// after the previous classifier and index are gone.
bool EVIDENTIAL_SEGMENTATION_SESSION::InitialiseCommon(InitKind kind, bool useTemplates, int ktrans,
                                                       AtlasArgs atlas) {
    // Everything is checked before anything changes.
    if (ImageSeries.empty() || !SeriesUsable(ReferenceSeriesIndex)) return false;
    const EVIDENTIAL_SERIES& reference = *ImageSeries[static_cast<size_t>(ReferenceSeriesIndex)];
    const DCM_STRUCT* first = reference.front();
    if (first == nullptr || first->GetHeaderAddress() == nullptr) return false;
    const int rows = first->GetNbOfRows();
    const int columns = first->GetNbOfCols();
    const int slices = static_cast<int>(reference.size());
    if (rows <= 0 || columns <= 0) return false;
    // The reference series sets the slice count, and later loops read each feature series at every
    // one of those positions, so a shorter series is refused. Longer ones are accepted and their
    // extra slices are not sampled.
    for (const auto& series : ImageSeries)
        if (static_cast<int>(series->size()) < slices) return false;
    const bool isAtlas = kind == InitKind::Atlas;
    if (isAtlas) {
        if (static_cast<int>(ImageSeries.size()) < kAtlasMinimumSeries || ClassNumber < 2) return false;
        if (!SeriesUsable(atlas.atlas) || !SeriesUsable(atlas.first) || !SeriesUsable(atlas.second))
            return false;
    } else if (!SeriesUsable(VOISeriesIndex)) {
        return false;
    }
    if (kind == InitKind::Ktrans && !SeriesUsable(ktrans)) return false;
    // The slice range is the client's except where mode 2 of Initialise resets it and in the atlas
    // path, which takes every slice.
    const bool rangeReset = isAtlas || (kind == InitKind::Plain && VOIMode == 2);
    if (!rangeReset && (FirstSlice < 0 || LastSlice >= slices)) return false;
    // The class number the classifier will get; beyond 2^30 focal sets none can be built, and
    // every sample would carry that many memberships.
    int classes = ClassNumber;
    // Called with false so that counting leaves ClassNumber alone while checks can still fail. The
    // value -1 means templates were not asked for, which differs from 0, asked for but none found.
    const int templateCount = useTemplates && (kind == InitKind::Plain || kind == InitKind::Extended)
                                  ? FindClassTemplatesNumber(false)
                                  : -1;
    if (kind == InitKind::Ktrans) classes = 3;
    if (templateCount >= 0) classes = templateCount;
    // With templates requested, none or one found gives two classes, and five found gives five.
    // The atlas path was already refused below two.
    if (!isAtlas && classes < 2) classes = 2;
    if (classes > kMaximumClasses) return false;

    // From here the previous run is given up. The credal matrix pointer and the segmented flag are
    // cleared along with the classifier so that they do not describe results of a run that no
    // longer exists.
    Evidential.reset();
    CredalMatrix = nullptr;
    Segmented = false;
    FeatureIndex.reset();
    ImageRows = rows;
    ImageColumns = columns;
    SliceCount = slices;
    FeatureIndex = std::make_unique<VOL_INDEX>(columns, rows, slices);
    // The value -1 marks a voxel outside the volume of interest; every reader of the index treats
    // a value of 0 or more as inside.
    if (!FeatureIndex->Init(-1)) {  // no memory for the index
        FeatureIndex.reset();
        return false;
    }

    if (isAtlas) {
        VOL_STRUCT volume(&reference, 2, 1, true);
        SpacingX = volume.GetXVoxelSize();
        SpacingY = volume.GetYVoxelSize();
        SpacingZ = volume.GetZVoxelSize();
    } else {
        SpacingX = first->GetColPixelSize();
        SpacingY = first->GetRowPixelSize();
        const short modality = first->GetModalityNumber();
        SpacingZ = modality == 1 || modality == 2 || modality == 3 || modality == 7
                       ? first->GetSliceThickness()
                       : 0.0;
        // Outside the atlas path every loaded series is a feature, the VOI series included. The
        // atlas path leaves DimensionNumber at the client's value and uses AtlasFeatureCount
        // instead.
        DimensionNumber = static_cast<int>(ImageSeries.size());
    }

    // Templates are used when there are two or more of them.
    const bool templates = templateCount >= 2;
    ClassNumber = classes;
    // At least seven series were required, so this yields two features or more.
    if (isAtlas) AtlasFeatureCount = static_cast<int>(ImageSeries.size()) - 5;
    const int features = isAtlas ? AtlasFeatureCount : DimensionNumber;
    Evidential = std::make_unique<VPG_EVIDENTIAL_SEGMENTATION>(ClassNumber, features);
    // A prototype the classifier refuses leaves that centroid to the classifier's own start.
    if (templates) static_cast<void>(InitialisePrototypesFromTemplates());

    const EVIDENTIAL_SERIES* voi = isAtlas ? nullptr : ImageSeries[static_cast<size_t>(VOISeriesIndex)].get();
    std::unique_ptr<DCM_STRUCT> roiMask;
    if (kind != InitKind::Extended) {
        VoiXMin = 0;
        VoiXMax = columns - 1;
        VoiYMin = 0;
        VoiYMax = rows - 1;
    }
    if (isAtlas) {
        VOIMode = 2;
    } else if (kind != InitKind::Extended && VOIMode == 1) {
        // The first image carrying the region decides for the whole volume: its single mask is
        // applied to each slice in the range. If no image has it, the mode falls back to 0, where
        // the VOI images act as masks.
        OBJ_OBJECT* roi = nullptr;
        for (DCM_STRUCT* image : *voi)
            if ((roi = FindObject(image, kRoiName)) != nullptr) break;
        if (roi == nullptr) {
            VOIMode = 0;
        } else {
            roiMask = roi->GetBinaryImage();
            if (roiMask) BoxOf(roi, VoiXMin, VoiYMin, VoiXMax, VoiYMax);
        }
    } else if (kind != InitKind::Extended && VOIMode == 2) {
        if (!voi->empty()) {
            // The box starts inverted so that the first contour sets it. With 256 columns it
            // starts at 255 and 0; contours spanning 40 to 90 and 60 to 120 then leave 40 to 120.
            VoiXMin = columns - 1;
            VoiXMax = 0;
            VoiYMin = rows - 1;
            VoiYMax = 0;
        }
        bool found = false;
        for (DCM_STRUCT* image : *voi) {
            OBJ_OBJECT* contour = FindObject(image, kVoiContourName);
            if (contour == nullptr) continue;
            found = true;
            int x0, y0, x1, y1;
            BoxOf(contour, x0, y0, x1, y1);
            VoiXMin = std::min(VoiXMin, x0);
            VoiYMin = std::min(VoiYMin, y0);
            VoiXMax = std::max(VoiXMax, x1);
            VoiYMax = std::max(VoiYMax, y1);
        }
        // Without any contour the inverted box would select nothing, so the full image is restored
        // and mode 0 takes over.
        if (!found) {
            VoiXMin = 0;
            VoiXMax = columns - 1;
            VoiYMin = 0;
            VoiYMax = rows - 1;
            VOIMode = 0;
        }
        if (kind == InitKind::Plain) {
            // Done even when no contour was found. The VOI series may be longer than the
            // reference, so LastSlice can exceed the index; the numbering below clips it.
            FirstSlice = 0;
            LastSlice = static_cast<int>(voi->size()) - 1;
        }
    }

    // Index numbering in slice, row, column order over the box (clipped to the image).
    int z0 = FirstSlice, z1 = std::min(LastSlice, slices - 1);
    int x0 = std::max(VoiXMin, 0), x1 = std::min(VoiXMax, columns - 1);
    int y0 = std::max(VoiYMin, 0), y1 = std::min(VoiYMax, rows - 1);
    if (isAtlas) {
        z0 = 0;
        z1 = slices - 1;
        // The atlas path keeps the central half of each axis: 256 columns leave 64 to 191, and 10
        // columns leave 2 to 7. InitialisePrototypesFromAtlas walks the same bounds, so the two
        // must change together.
        x0 = std::max(x0, columns / 4);
        x1 = std::min(x1, columns - columns / 4 - 1);
        y0 = std::max(y0, rows / 4);
        y1 = std::min(y1, rows - rows / 4 - 1);
    }
    // Starting at -1 with a pre-increment gives the first voxel number 0, and numbers run without
    // gaps. Samples are later added in the same slice, row, column order, so a voxel's number is
    // also its position among the added samples; changing either loop order breaks that link.
    int counter = -1;
    int32_t* index = FeatureIndex->GetIDataAddress();
    for (int s = std::max(z0, 0); s <= z1 && index != nullptr; ++s) {
        std::unique_ptr<DCM_STRUCT> owned;
        const DCM_STRUCT* mask = nullptr;
        if (isAtlas) {
            DCM_STRUCT* image = ImageAt(*ImageSeries[kAtlasContourSeries], s);
            // A slice that has objects but not the named contour ends with no mask and is skipped.
            // Only a slice without objects falls back to the atlas image's own positive pixels.
            if (Dcm_HasObjects(image)) {
                if (OBJ_OBJECT* contour = FindObject(image, kAtlasContourName))
                    owned = contour->GetBinaryImage();
                mask = owned.get();
            } else {
                mask = ImageAt(*ImageSeries[static_cast<size_t>(atlas.atlas)], s);
            }
        } else if (VOIMode == 0) {
            mask = ImageAt(*voi, s);
        } else if (VOIMode == 1) {
            if (kind != InitKind::Extended) mask = roiMask.get();
        } else if (VOIMode == 2) {
            DCM_STRUCT* image = ImageAt(*voi, s);
            if (Dcm_HasObjects(image)) {
                // The marker test is needed because the selection below accepts any value above 0;
                // pixels under the marker are set to -1 to drop out of it.
                if (kind == InitKind::Extended) {
                    // Every object together; only the marked pixels count.
                    owned = image->Objects->GetBinaryImage();
                    if (owned && owned->Data) {
                        int32_t* p = owned->Data->GetIDataAddress();
                        const size_t n = static_cast<size_t>(owned->Data->GetNbOfCols()) *
                                         static_cast<size_t>(owned->Data->GetNbOfRows());
                        for (size_t i = 0; p != nullptr && i < n; ++i)
                            if (p[i] < kBinaryMarker) p[i] = -1;
                    }
                } else if (OBJ_OBJECT* contour = FindObject(image, kVoiContourName)) {
                    owned = contour->GetBinaryImage();
                }
                mask = owned.get();
            }
        }
        // A slice without a mask keeps its -1 entries and so contributes no prototype pixels,
        // statistics or samples.
        if (mask == nullptr || !mask->Data) continue;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                if (mask->Data->GetValue(static_cast<unsigned>(x), static_cast<unsigned>(y)) > 0)
                    index[(static_cast<size_t>(s) * rows + y) * columns + x] = ++counter;
    }
    roiMask.reset();

    // Series that cannot seed the prototypes (unusable, or no voxel index) leave every centroid
    // to the classifier's own start, as refused templates do above.
    if (kind == InitKind::Ktrans) static_cast<void>(InitialisePrototypesFromKtrans(ktrans));
    if (isAtlas) static_cast<void>(InitialisePrototypesFromAtlas(atlas.atlas, atlas.first, atlas.second));

    // Every indexed voxel, in index order: slice, row, column.
    std::vector<const DCM_STRUCT*> sliceImages(static_cast<size_t>(features));
    // Calls the given function for each indexed voxel after refreshing sliceImages for its slice,
    // so callbacks read their features from that shared vector. It dereferences the index plane
    // directly; callers must check index for null first.
    auto visit = [&](auto&& use) {
        for (int s = 0; s < slices; ++s) {
            for (int d = 0; d < features; ++d)
                sliceImages[static_cast<size_t>(d)] =
                    ImageAt(*ImageSeries[static_cast<size_t>(FeatureSeries(d, isAtlas))], s);
            const int32_t* plane = index + static_cast<size_t>(s) * rows * columns;
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < columns; ++x)
                    if (plane[static_cast<size_t>(y) * columns + x] >= 0) use(x, y);
        }
    };

    std::vector<FeatureStats> stats(static_cast<size_t>(features));
    // Statistics need a full pass of their own, since no sample can be scaled until the mean and
    // extremes over the whole volume of interest are known.
    if (NormaliseData && index != nullptr) {
        std::vector<double> sum(stats.size(), 0.0), squares(stats.size(), 0.0);
        visit([&](int x, int y) {
            for (int d = 0; d < features; ++d) {
                const double v = Pixel(sliceImages[static_cast<size_t>(d)], x, y);
                FeatureStats& f = stats[static_cast<size_t>(d)];
                sum[static_cast<size_t>(d)] += v;
                squares[static_cast<size_t>(d)] += v * v;
                f.count += 1.0;
                f.minimum = std::min(f.minimum, v);
                f.maximum = std::max(f.maximum, v);
            }
        });
        for (size_t d = 0; d < stats.size(); ++d) {
            if (stats[d].count > 0.0) {
                stats[d].mean = sum[d] / stats[d].count;
                // Mean of squares minus square of the mean: values 2 and 4 give a mean of 3 and 20
                // / 2 - 9 = 1.
                stats[d].variance = squares[d] / stats[d].count - stats[d].mean * stats[d].mean;
            }
        }
        // Prototypes given in pixel values take the samples' scale.
        for (int k = 0; k < Evidential->GetClustersCount(); ++k) {
            MTH_MATRIX* centroid = Evidential->GetCentroid(k);
            if (centroid == nullptr) continue;
            for (int d = 0; d < features && d < centroid->GetNbRows(); ++d)
                if (stats[static_cast<size_t>(d)].count > 0.0)
                    centroid->Set(d, 0,
                                  NormaliseFeature(centroid->Get(d, 0), stats[static_cast<size_t>(d)],
                                                   NormalisationType));
        }
    }

    // Each sample starts undecided, with equal membership in every class; four classes give 0.25
    // each.
    const std::vector<double> memberships(static_cast<size_t>(ClassNumber), 1.0 / ClassNumber);
    std::vector<double> values(static_cast<size_t>(features));
    // One sample refilled per voxel: the classifier keeps its own copy of each.
    MTH_CLUSTERING_SAMPLE sample(values.data(), features, memberships.data(), ClassNumber);
    bool added = true;
    if (index != nullptr) {
        visit([&](int x, int y) {
            // The visit cannot be stopped from inside, so after a refusal the remaining voxels are
            // passed over without another call to the classifier.
            if (!added) return;  // the classifier has said why, once
            for (int d = 0; d < features; ++d) {
                const double v = Pixel(sliceImages[static_cast<size_t>(d)], x, y);
                values[static_cast<size_t>(d)] =
                    NormaliseData ? NormaliseFeature(v, stats[static_cast<size_t>(d)], NormalisationType) : v;
            }
            sample.ChangeParameters(values.data(), features);
            added = Evidential->AddSample(sample);
        });
    }
    // Stays true when no voxel was indexed, so success does not imply that the classifier holds
    // any samples.
    return added;
}

// Refreshes the box for VOI mode 1 only and reports true in every case. It relies on ImageRows and
// ImageColumns, which the common initialisation sets. A missing region resets the box to the full
// image and switches to mode 0; a region that yields no binary image leaves the limits unchanged.
bool EVIDENTIAL_SEGMENTATION_SESSION::GetVOILimits() {
    if (VOIMode != 1) return true;
    const EVIDENTIAL_SERIES* voi = GetSeries(VOISeriesIndex);
    OBJ_OBJECT* roi = nullptr;
    if (voi != nullptr)
        for (DCM_STRUCT* image : *voi)
            if ((roi = FindObject(image, kRoiName)) != nullptr) break;
    if (roi == nullptr) {
        VoiXMin = 0;
        VoiXMax = ImageColumns - 1;
        VoiYMin = 0;
        VoiYMax = ImageRows - 1;
        VOIMode = 0;
    } else if (roi->GetBinaryImage()) {
        BoxOf(roi, VoiXMin, VoiYMin, VoiXMax, VoiYMax);
    }
    return true;
}

// ---- image-wise statistics and normalisation ----

bool EVIDENTIAL_SEGMENTATION_SESSION::GetImageStatistics(DCM_STRUCT* image, double& mean, double& variance,
                                                         double& maximum, double& minimum, double& count) {
    if (image == nullptr || !image->Data || image->Data->GetNbOfRows() <= 0 ||
        image->Data->GetNbOfCols() <= 0)
        return false;
    mean = 0.0;
    variance = 0.0;
    maximum = -std::numeric_limits<double>::max();
    minimum = std::numeric_limits<double>::max();
    count = 0.0;
    const int32_t* p = image->Data->GetIDataAddress();
    const size_t n =
        static_cast<size_t>(image->Data->GetNbOfRows()) * static_cast<size_t>(image->Data->GetNbOfCols());
    double sum = 0.0, squares = 0.0;
    for (size_t i = 0; p != nullptr && i < n; ++i) {
        if (p[i] <= 0) continue;
        const double v = p[i];
        sum += v;
        squares += v * v;
        count += 1.0;
        maximum = std::max(maximum, v);
        minimum = std::min(minimum, v);
    }
    if (count <= 0.0) return false;
    mean = sum / count;
    variance = squares / count - mean * mean;
    return true;
}

// Rewrites the pixels in place, including the zero and negative ones that the statistics leave
// out. Unlike NormaliseFeature it divides by the standard deviation: for the default type with
// mean 200 and deviation 50, 350 becomes 1000, 50 becomes 0 and 0 becomes -166. An image without
// pixel data is accepted and left alone.
bool EVIDENTIAL_SEGMENTATION_SESSION::NormaliseSingleImage(DCM_STRUCT* image, double mean, double variance,
                                                           double maximum, double minimum, double /*count*/,
                                                           int type) {
    if (image == nullptr) return false;
    if (!image->Data || image->Data->GetNbOfRows() <= 0 || image->Data->GetNbOfCols() <= 0) return true;
    // The absolute value matters because a variance computed as a difference can come out slightly
    // negative by rounding, and its square root would be NaN.
    const double sd = std::sqrt(std::fabs(variance));
    const double range = std::fabs(maximum - minimum);
    int32_t* p = image->Data->GetIDataAddress();
    const size_t n =
        static_cast<size_t>(image->Data->GetNbOfRows()) * static_cast<size_t>(image->Data->GetNbOfCols());
    for (size_t i = 0; p != nullptr && i < n; ++i) {
        const double v = p[i];
        double r;
        // A zero spread takes (v - mean) / spread as 0.
        if (type == 1) {
            r = sd != 0.0 ? 500.0 * (v - mean) / sd : 0.0;
        } else if (type == 2) {
            r = 1000.0 * (v - minimum);
            if (range > DBL_MIN) r /= range;
        } else {
            r = sd != 0.0 ? 500.0 * ((v - mean) / (3.0 * sd) + 1.0) : 500.0;
        }
        p[i] = Truncated(r);
    }
    image->Data->SetMin();
    image->Data->SetMax();
    return true;
}

// Works on copies, so the source pixels stay as they are. Scope 1 scales each image with its own
// statistics, scope 0 scales them all with pooled ones, and any other scope just copies. A null
// target is allocated and left to the caller; an existing one is cleared first, so it must not be
// the source series.
bool EVIDENTIAL_SEGMENTATION_SESSION::DoNormaliseData(const EVIDENTIAL_SERIES* source,
                                                      EVIDENTIAL_SERIES*& normalised, int scope) {
    if (source == nullptr) return false;
    if (source->empty()) {
        Std_MessageDialog("Error, source series is empty!", mtInformation, "Information");
        return false;
    }
    if (normalised == nullptr)
        normalised = new EVIDENTIAL_SERIES();
    else
        Ses_FreeImages(*normalised);
    double weightedMean = 0.0, weightedVariance = 0.0, total = 0.0;
    double overallMax = -std::numeric_limits<double>::max(), overallMin = std::numeric_limits<double>::max();
    for (DCM_STRUCT* image : *source) {
        // Null images are dropped rather than kept as gaps, so later images move to lower
        // positions in the result.
        if (image == nullptr) continue;
        auto copy = std::make_unique<DCM_STRUCT>(*image, false);
        double mean, variance, maximum, minimum, count;
        if (GetImageStatistics(copy.get(), mean, variance, maximum, minimum, count)) {
            if (scope == 1) {
                NormaliseSingleImage(copy.get(), mean, variance, maximum, minimum, count, NormalisationType);
            } else {
                // Pooling weights each image by its positive pixels: 100 pixels of mean 10 and 300
                // of mean 30 give 10000 / 400 = 25. The pooled variance is the weighted average of
                // the variances within images; differences between image means do not enter it.
                weightedMean += count * mean;
                weightedVariance += count * variance;
                overallMax = std::max(overallMax, maximum);
                overallMin = std::min(overallMin, minimum);
                total += count;
            }
        }
        // Appended whether or not statistics were found, so in scope 1 an image without positive
        // pixels appears unscaled.
        Ses_Append(*normalised, std::move(copy));
    }
    // Has to wait for the first loop to end, since the pooled values are complete only then.
    // Images without positive pixels are scaled here too.
    if (scope == 0 && total > 0.0)
        for (DCM_STRUCT* image : *normalised)
            NormaliseSingleImage(image, weightedMean / total, weightedVariance / total, overallMax,
                                 overallMin, total, NormalisationType);
    return true;
}

// ---- class prototypes ----

int EVIDENTIAL_SEGMENTATION_SESSION::FindClassTemplatesNumber(bool setClassNumber) {
    int count = 0;
    for (const auto& series : ImageSeries)
        for (DCM_STRUCT* image : *series)
            if (image != nullptr && image->Objects)
                for (int32_t i = 0; i < image->Objects->GetCount(); ++i) {
                    const OBJ_OBJECT* o = image->Objects->GetAt(i);
                    if (o != nullptr && o->GetName() == kTemplateName) ++count;
                }
    if (setClassNumber) ClassNumber = count;
    return count;
}

// The vector's length must equal DimensionNumber exactly, which also guards the raw pointer and
// length passed on. Callers may ignore a refusal, since it changes nothing.
bool EVIDENTIAL_SEGMENTATION_SESSION::InitialiseSinglePrototype(int classIndex, std::vector<double>& values) {
    if (!Evidential || static_cast<int>(values.size()) != DimensionNumber || classIndex < 0 ||
        classIndex >= Evidential->GetClustersCount())
        return false;
    Evidential->InitialiseCentroid(classIndex, values.data(), DimensionNumber);
    return true;
}

// Class k takes the k-th template in series, slice and object order, the order in which
// FindClassTemplatesNumber counts them. Its prototype is the mean of each feature under the
// template's mask, so two marked pixels of 100 and 140 give 120.
bool EVIDENTIAL_SEGMENTATION_SESSION::InitialisePrototypesFromTemplates() {
    if (!Evidential || ImageSeries.empty() || DimensionNumber <= 0) return false;
    struct Template {
        OBJ_OBJECT* object;
        // Position within the series that holds the template; the same position is read in every
        // feature series, so the series must be aligned slice by slice.
        int slice;
    };
    std::vector<Template> found;
    for (const auto& series : ImageSeries)
        for (size_t s = 0; s < series->size(); ++s) {
            DCM_STRUCT* image = (*series)[s];
            if (image == nullptr || !image->Objects) continue;
            for (int32_t i = 0; i < image->Objects->GetCount(); ++i) {
                OBJ_OBJECT* o = image->Objects->GetAt(i);
                if (o != nullptr && o->GetName() == kTemplateName) found.push_back({o, static_cast<int>(s)});
            }
        }
    const int features = std::min(DimensionNumber, static_cast<int>(ImageSeries.size()));
    for (int k = 0; k < ClassNumber && k < static_cast<int>(found.size()); ++k) {
        // A template without a usable mask or marked pixel keeps these zeros, and they are still
        // offered as its prototype.
        std::vector<double> prototype(static_cast<size_t>(DimensionNumber), 0.0);
        std::unique_ptr<DCM_STRUCT> mask = found[static_cast<size_t>(k)].object->GetBinaryImage();
        if (mask && mask->Data) {
            int x0, y0, x1, y1;
            BoxOf(found[static_cast<size_t>(k)].object, x0, y0, x1, y1);
            x0 = std::max(x0, 0);
            y0 = std::max(y0, 0);
            // Clipped to the mask's own size because the object's box is not limited to it.
            x1 = std::min(x1, static_cast<int>(mask->Data->GetNbOfCols()) - 1);
            y1 = std::min(y1, static_cast<int>(mask->Data->GetNbOfRows()) - 1);
            const int slice = found[static_cast<size_t>(k)].slice;
            double counter = 0.0;
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x) {
                    if (mask->Data->GetValue(static_cast<unsigned>(x), static_cast<unsigned>(y)) == 0)
                        continue;
                    for (int d = 0; d < features; ++d)
                        prototype[static_cast<size_t>(d)] +=
                            Pixel(ImageAt(*ImageSeries[static_cast<size_t>(d)], slice), x, y);
                    counter += 1.0;
                }
            if (counter > 0.0)
                for (double& v : prototype) v /= counter;
        }
        // A refused prototype (another number of features) leaves that centroid as it was.
        static_cast<void>(InitialiseSinglePrototype(k, prototype));
    }
    return true;
}

// Sorts every indexed voxel into one of three classes by its value in the given series, then
// averages all features per class. ClassNumber becomes 3 even when the checks below fail, so the
// classifier should already have been built for three.
bool EVIDENTIAL_SEGMENTATION_SESSION::InitialisePrototypesFromKtrans(int ktransSeriesIndex) {
    ClassNumber = 3;
    if (!Evidential || ImageSeries.empty() || !SeriesUsable(ktransSeriesIndex) || !FeatureIndex ||
        FeatureIndex->GetIDataAddress() == nullptr)
        return false;
    const int features = std::min(DimensionNumber, static_cast<int>(ImageSeries.size()));
    std::vector<std::vector<double>> prototypes(
        3, std::vector<double>(static_cast<size_t>(DimensionNumber), 0.0));
    double counters[3] = {0.0, 0.0, 0.0};
    const EVIDENTIAL_SERIES& ktrans = *ImageSeries[static_cast<size_t>(ktransSeriesIndex)];
    for (int z = 0; z < FeatureIndex->GetZSize(); ++z)
        for (int y = 0; y < FeatureIndex->GetYSize(); ++y)
            for (int x = 0; x < FeatureIndex->GetXSize(); ++x) {
                if (FeatureIndex->GetValue(x, y, z) < 0) continue;
                const int32_t t = Pixel(ImageAt(ktrans, z), x, y);
                // Both limits belong to the outer classes: 400 goes to class 0, 401 to 599 to
                // class 1, and 600 to class 2.
                const int c = t <= 400 ? 0 : (t < 600 ? 1 : 2);
                for (int d = 0; d < features; ++d)
                    prototypes[static_cast<size_t>(c)][static_cast<size_t>(d)] +=
                        Pixel(ImageAt(*ImageSeries[static_cast<size_t>(d)], z), x, y);
                counters[c] += 1.0;
            }
    for (int c = 0; c < 3; ++c) {
        // A class without voxel keeps the zero prototype.
        if (counters[c] > 0.0)
            for (double& v : prototypes[static_cast<size_t>(c)]) v /= counters[c];
        static_cast<void>(InitialiseSinglePrototype(c, prototypes[static_cast<size_t>(c)]));
    }
    return true;
}

// Assigns each indexed voxel to a class by comparing two series, then averages the atlas features
// per class. The checks repeat those of the common initialisation, so a direct call is refused too
// when the index or classifier is not ready.
bool EVIDENTIAL_SEGMENTATION_SESSION::InitialisePrototypesFromAtlas(int atlasSeriesIndex,
                                                                    int firstSeriesIndex,
                                                                    int secondSeriesIndex) {
    if (!Evidential || ImageSeries.empty() || !SeriesUsable(atlasSeriesIndex) ||
        !SeriesUsable(firstSeriesIndex) || !SeriesUsable(secondSeriesIndex) ||
        static_cast<int>(ImageSeries.size()) < kAtlasMinimumSeries || ClassNumber < 2 ||
        AtlasFeatureCount < 1 || !FeatureIndex || FeatureIndex->GetIDataAddress() == nullptr)
        return false;
    const size_t classes = static_cast<size_t>(ClassNumber);
    std::vector<std::vector<double>> prototypes(
        classes, std::vector<double>(static_cast<size_t>(AtlasFeatureCount), 0.0));
    std::vector<double> counters(classes, 0.0);
    const int rows = FeatureIndex->GetYSize(), columns = FeatureIndex->GetXSize();
    const EVIDENTIAL_SERIES& firstSeries = *ImageSeries[static_cast<size_t>(firstSeriesIndex)];
    const EVIDENTIAL_SERIES& secondSeries = *ImageSeries[static_cast<size_t>(secondSeriesIndex)];
    for (int z = 0; z < FeatureIndex->GetZSize(); ++z)
        for (int y = rows / 4; y < rows - rows / 4; ++y)
            for (int x = columns / 4; x < columns - columns / 4; ++x) {
                if (FeatureIndex->GetValue(x, y, z) < 0) continue;
                const int32_t a = Pixel(ImageAt(firstSeries, z), x, y);
                const int32_t b = Pixel(ImageAt(secondSeries, z), x, y);
                size_t c;
                // With three classes the larger value decides: 5 against 3 gives class 0, equal
                // values class 1, and 3 against 5 class 2. With any other number only classes 0
                // and 1 are filled, 0 when both values are nonzero; further classes keep the zero
                // prototype.
                if (ClassNumber == 3)
                    c = a > b ? 0 : (a < b ? 2 : 1);
                else
                    c = a != 0 && b != 0 ? 0 : 1;
                for (int d = 0; d < AtlasFeatureCount; ++d)
                    prototypes[c][static_cast<size_t>(d)] +=
                        Pixel(ImageAt(*ImageSeries[static_cast<size_t>(FeatureSeries(d, true))], z), x, y);
                counters[c] += 1.0;
            }
    for (size_t c = 0; c < classes; ++c) {
        if (counters[c] > 0.0)
            for (double& v : prototypes[c]) v /= counters[c];
        // Accepted only when the client's number of features is the atlas path's.
        static_cast<void>(InitialiseSinglePrototype(static_cast<int>(c), prototypes[c]));
    }
    return true;
}
