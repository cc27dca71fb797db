// The prostate session's shape model on the images and its volume of interest: the reticule
// centre, centring of contours and model slices, model display and the VOI with its labels.
#include <Session/ses_prostatesegmentationsession.h>
#include <Voxelmill/vpg_filter.h>
#include <Voxelmill/vpg_voi.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int32_t kBinaryValue = 0x1000001;
constexpr short kModalityMR = 2;

// A "Prostate_Auto" object on the image with the points of the model slice (or template).
std::unique_ptr<OBJ_OBJECT> ModelObject(DCM_STRUCT* image,
                                        const std::vector<std::pair<float, float>>& points) {
    // The object is tied to the image but not yet in its list; the caller owns it until it is
    // added.
    auto o = std::make_unique<OBJ_OBJECT>(image);
    for (const auto& [x, y] : points) o->Add(new OBJ_ELEMENT(x, y));
    o->SetName("Prostate_Auto");
    o->SetElementColor(255, 0, 0);
    o->SetLineColor(255, 0, 0);
    o->lineWidth = 8.0f;
    return o;
}

// The model stores its slices one after another, p points each: with p = 40, slice 2 starts at
// index 80. Only x and y are kept. The index is not checked here, so the caller must first make
// sure that the contour is long enough, as DisplayModel does.
std::vector<std::pair<float, float>> SlicePoints(VPG_DEFORMABLE_SURFACE* model, int slice) {
    std::vector<std::pair<float, float>> points;
    std::vector<MTH_3D_DOUBLE*>* flat = model->GetContour();
    const int p = model->GetnbPts();
    for (int k = 0; k < p; ++k) {
        const MTH_3D_DOUBLE* q = (*flat)[static_cast<size_t>(slice * p + k)];
        points.push_back({static_cast<float>(q->x), static_cast<float>(q->y)});
    }
    return points;
}

bool IsModelObject(OBJ_OBJECT* o) {
    return o->name == "Prostate_Auto";
}

}  // namespace

// Takes the centre of the reticule object as CentreX and CentreY. If the reticule is missing or
// empty, the previous centre stays in force.
void PROSTATE_SEGMENTATION_SESSION::GetROIGravityCenter(DCM_STRUCT* image) {
    if (image == nullptr || !image->Objects) return;
    OBJ_OBJECT* reticule = image->Objects->GetObject("RETICUL___ROI___QUORVEL");
    if (reticule == nullptr || reticule->GetCount() == 0) return;
    reticule->GetObjectGravityCenter(&CentreX, &CentreY);
}

// True means that the slice range is valid, not that a reticule was found; without one the earlier
// centre is kept.
bool PROSTATE_SEGMENTATION_SESSION::GetCentralROIGravityCenter() {
    if (!CheckSlicesOfInterest()) return false;
    GetROIGravityCenter(Plane1Images[static_cast<size_t>(CentralSlice)]);
    return true;
}

// Moves the contour so that the middle of its bounding box, not its gravity centre, lands on (x,
// y). All points get the same shift, so the shape is kept.
bool PROSTATE_SEGMENTATION_SESSION::CenterContour(OBJ_OBJECT* object, double x, double y) {
    if (object == nullptr) return false;
    if (object->GetCount() == 0) return true;
    double gx = 0.0, gy = 0.0;
    object->GetObjectGravityCenter(&gx, &gy);
    // The minima start from the gravity centre and the maxima from 0, so the box is right for
    // contours with non-negative pixel coordinates.
    int minX = static_cast<int>(gx), minY = static_cast<int>(gy), maxX = 0, maxY = 0;
    for (int32_t i = 0; i < object->GetCount(); ++i) {
        const int px = static_cast<int>(object->GetAt(i)->x);
        const int py = static_cast<int>(object->GetAt(i)->y);
        minX = std::min(minX, px);
        minY = std::min(minY, py);
        maxX = std::max(maxX, px);
        maxY = std::max(maxY, py);
    }
    // The box is in whole pixels and its half width is truncated: for minX = 100 and maxX = 141
    // the middle is 100 + 41 / 2 = 120, so a wanted x of 200 gives a shift of 80.
    const double dx = x - (minX + (maxX - minX) / 2);
    const double dy = y - (minY + (maxY - minY) / 2);
    for (int32_t i = 0; i < object->GetCount(); ++i) {
        object->GetAt(i)->x = static_cast<float>(object->GetAt(i)->x + dx);
        object->GetAt(i)->y = static_cast<float>(object->GetAt(i)->y + dy);
    }
    return true;
}

// Centres each model slice separately on the model's own CenterX and CenterY, using the mean of
// the slice's points. Any offset between slices is therefore removed as well.
bool PROSTATE_SEGMENTATION_SESSION::CenterContour3D(VPG_DEFORMABLE_SURFACE* model, double /*x*/,
                                                    double /*y*/) {
    if (model == nullptr || model->GetContour() == nullptr || model->GetnbPts() <= 0) return false;
    std::vector<MTH_3D_DOUBLE*>& flat = *model->GetContour();
    const size_t p = static_cast<size_t>(model->GetnbPts());
    // Only complete slices are handled: with 40 points per slice and 130 points in all, the slices
    // start at 0, 40 and 80, and the last 10 points stay where they are.
    for (size_t first = 0; first + p <= flat.size(); first += p) {
        double mx = 0.0, my = 0.0;
        for (size_t k = first; k < first + p; ++k) {
            mx += flat[k]->x;
            my += flat[k]->y;
        }
        mx /= static_cast<double>(p);
        my /= static_cast<double>(p);
        for (size_t k = first; k < first + p; ++k) {
            flat[k]->x += model->CenterX - mx;
            flat[k]->y += model->CenterY - my;
        }
    }
    return true;
}

// Shifts only the contour found under "Prostate_Auto"; objects already renamed, for example by
// ValidateAllContours, are not moved.
void PROSTATE_SEGMENTATION_SESSION::CenterProstate(double x, double y) {
    const int last = std::min(LastSlice, static_cast<int>(Plane1Images.size()));
    for (int s = std::max(FirstSlice, 0); s < last; ++s) {
        DCM_STRUCT* image = Plane1Images[static_cast<size_t>(s)];
        if (image == nullptr || !image->Objects) continue;
        if (OBJ_OBJECT* o = image->Objects->GetObject("Prostate_Auto")) CenterContour(o, x, y);
    }
}

// Spreads the model's slices evenly over the image slices first to last. Images that fall between
// two model slices get the lower one grown by a millimetre. Contours are added to what the images
// already hold, so a repeated call adds further ones.
bool PROSTATE_SEGMENTATION_SESSION::DisplayModel(VPG_DEFORMABLE_SURFACE* model, PROSTATE_SERIES* images,
                                                 short first, short last) {
    if (model == nullptr || images == nullptr || model->GetContour() == nullptr) return false;
    const int slices = model->GetnbImages();
    const int points = model->GetnbPts();
    if (slices < 1 || points < 1 || model->GetContour()->size() < static_cast<size_t>(slices * points))
        return false;
    if (first < 0 || last < first || last >= static_cast<int>(images->size())) return false;
    // Puts model slice m on image z. If the image has no pixel sizes, GrowByOneMillimetre refuses
    // and the contour is added at its original size.
    const auto append = [&](int z, int m, bool grow) {
        DCM_STRUCT* image = (*images)[static_cast<size_t>(z)];
        if (image == nullptr || !image->Objects) return;
        std::unique_ptr<OBJ_OBJECT> o = ModelObject(image, SlicePoints(model, m));
        if (grow) GrowByOneMillimetre(o.get(), image, false);
        image->Objects->Add(o.release());
    };
    if (slices == 1) {
        // One model slice: the same contour on every slice of interest.
        for (int z = first; z <= last; ++z) append(z, 0, false);
        return true;
    }
    // The distance in images between two model slices: for images 10 to 20 and 5 model slices it
    // is 10 / 4 = 2.5. If first equals last it is 0, the loop below does not run, and the single
    // image gets the last model slice.
    const double step = static_cast<double>(last - first) / (slices - 1);
    int m = -1;
    int previous = 0;
    for (double b = first; b < last && step > 0.0; b += step) {
        m = std::min(m + 1, slices - 1);
        for (double t = b; t < b + step; t += 1.0) {
            // With the step of 2.5, model slice 0 covers images 10, 11 and 12, and slice 1 starts
            // at 12.5 and covers 13, 14 and 15. Slice 2 starts at 15, which previous shows to be
            // taken already, so it adds 16 and 17. The first position of each model slice is not
            // grown, the others are.
            const int z = static_cast<int>(std::ceil(t));
            if (z == previous || z >= last) continue;
            append(z, m, t != b);
            previous = z;
        }
    }
    // The last image is kept out of the loop so that it gets the last model slice, ungrown.
    append(last, slices - 1, false);

    // Slices left without a model contour take a grown copy of the latest template before them.
    std::vector<std::pair<float, float>> templ;
    // A copy added here does not become the template itself, so several empty slices in a row all
    // get the same contour, one millimetre larger than the template, rather than ever larger ones.
    for (int z = first; z < last; ++z) {
        DCM_STRUCT* image = (*images)[static_cast<size_t>(z)];
        if (image == nullptr || !image->Objects) continue;
        bool hasModel = false;
        for (int32_t i = 0; i < image->Objects->GetCount(); ++i) {
            OBJ_OBJECT* o = image->Objects->GetAt(i);
            if (!IsModelObject(o)) continue;
            hasModel = true;
            templ.clear();
            // The template never holds more points than a model slice has.
            for (int32_t k = 0; k < std::min<int32_t>(o->GetCount(), points); ++k)
                templ.push_back({o->GetAt(k)->x, o->GetAt(k)->y});
        }
        if (hasModel || templ.empty()) continue;
        std::unique_ptr<OBJ_OBJECT> o = ModelObject(image, templ);
        GrowByOneMillimetre(o.get(), image, false);
        o->SetElementSize(0.0f);
        image->Objects->Add(o.release());
    }
    return true;
}

// Cuts the box out of the volume, smooths it, widens the contours to fill the box better and marks
// what lies outside them. It fills InitialLabels, SliceMasks and the box members along the way,
// and it changes the contours on the images themselves. The two output volumes are set only on
// success.
bool PROSTATE_SEGMENTATION_SESSION::CreateVOIProstate(const PROSTATE_SERIES* images, VOL_STRUCT* volume,
                                                      std::unique_ptr<VOL_STRUCT>& smoothed,
                                                      std::unique_ptr<VOL_STRUCT>& masked) {
    // The reference box is read on the central slice; the box comes from RoiImage.
    if (images == nullptr || images->empty() || volume == nullptr || !volume->data || !RoiImage ||
        !RoiImage->Data || !CheckSlicesOfInterest())
        return false;
    const int depth = static_cast<int>(volume->data->GetZSize());
    // There must be an image for every plane of the volume, because the slice loop below indexes
    // the images by plane.
    if (depth < 1 || static_cast<int>(images->size()) < depth) return false;
    const int x0 = static_cast<int>(RoiImage->Data->GetRoiXOffset());
    const int y0 = static_cast<int>(RoiImage->Data->GetRoiYOffset());
    VoiCorner = MTH_2D_INTEGER(x0, y0);
    // The box itself is in pixels: an image without a plane may leave the corner as it was.
    VoiCorner3D = RoiImage->Get3DPoint(static_cast<unsigned>(x0), static_cast<unsigned>(y0), VoiCorner3D);
    // The far corner is inclusive, so the box is one pixel wider than RoiImage: an offset of 100
    // with 80 columns gives x1 = 180 and a width of 81.
    const int x1 = x0 + static_cast<int>(RoiImage->Data->GetNbOfCols());
    const int y1 = y0 + static_cast<int>(RoiImage->Data->GetNbOfRows());
    VoiFarCorner = MTH_2D_INTEGER(x1, y1);
    // The box is now held in the members, and RoiImage is used up even if a later step fails.
    RoiImage.reset();

    auto voi = std::make_unique<VOL_STRUCT>(static_cast<unsigned>(x1 - x0 + 1),
                                            static_cast<unsigned>(y1 - y0 + 1), static_cast<unsigned>(depth));
    if (!voi->data) return false;
    voi->modality = kModalityMR;
    {
        VPG_VOI box(volume);
        box.SetVolOut(voi.get());
        // Both corners belong to the box, hence depth - 1 for the last plane.
        MTH_3D_INTEGER tl(x0, y0, 0), lr(x1, y1, depth - 1);
        box.SetTLCorner(&tl);
        box.SetLRCorner(&lr);
        box.SetROIType(1001);
        if (box.MakeVoi() == 0) return false;
        voi->data->SetMinMax();
    }
    auto out = std::make_unique<VOL_STRUCT>(voi.get());
    {
        VPG_FILTER_PROCESSING filter(voi.get());
        filter.SetVolOut(out.get());
        filter.SetTools(32);
        filter.SetGaussParameters(3, 3, 3, 5.0);
        if (filter.Apply() == 0) return false;
    }
    VoiSizeX = static_cast<int>(out->data->GetXSize());
    VoiSizeY = static_cast<int>(out->data->GetYSize());
    VoiSizeZ = static_cast<int>(out->data->GetZSize());
    // 0 means not yet decided; the slice loop writes 1 inside the widened contour and -1 outside.
    // A slice without an object list is skipped and keeps its zeros.
    InitialLabels.assign(static_cast<size_t>(VoiSizeX) * VoiSizeY * VoiSizeZ, 0);
    SliceMasks.clear();
    // Made after the filter has run, so it starts from the smoothed values. Marking it leaves out
    // untouched, and out is what the histogram reads.
    auto maskedOut = std::make_unique<VOL_STRUCT>(out.get());

    // Reference box of the central model contour.
    DCM_STRUCT* central = Plane1Images[static_cast<size_t>(CentralSlice)];
    // The model contour of the central slice serves as reference for the whole volume; if there is
    // none under that name, the slice's first object is used.
    OBJ_OBJECT* reference = nullptr;
    if (central->Objects && central->Objects->GetCount() > 0) {
        reference = central->Objects->GetObject("Prostate_Auto");
        if (reference == nullptr) reference = central->Objects->GetAt(0);
    }
    int minX = x1, minY = y1, maxX = 0, maxY = 0;
    if (reference != nullptr)
        for (int32_t i = 0; i < reference->GetCount(); ++i) {
            minX = std::min(minX, static_cast<int>(reference->GetAt(i)->x));
            minY = std::min(minY, static_cast<int>(reference->GetAt(i)->y));
            maxX = std::max(maxX, static_cast<int>(reference->GetAt(i)->x));
            maxY = std::max(maxY, static_cast<int>(reference->GetAt(i)->y));
        }

    for (int k = 0; k < VoiSizeZ; ++k) {
        DCM_STRUCT* image = (*images)[static_cast<size_t>(k)];
        if (image == nullptr || !image->Objects) continue;
        // Taken before the contour is moved or widened. MarkovMorphoProcessing later writes the
        // final labels into these same images.
        SliceMasks.push_back(image->Objects->GetBinaryImage());
        if (image->Objects->GetCount() > 0) {
            if (minX - x0 != x1 - maxX || minY - y0 != y1 - maxY)
                MoveObject(image, minX - x0, minY - y0, x1 - maxX, y1 - maxY);
            // The contour grows by half the room the reference leaves in the box: with a box 100
            // wide and a reference 40 wide, dx is 30. Every slice gets the same amount, so slices
            // with smaller contours still fill less of the box.
            ModifyObject(image, ((x1 - x0) - (maxX - minX)) / 2, ((y1 - y0) - (maxY - minY)) / 2, false);
        }
        // A second binary image, drawn after the widening, decides which voxels belong to the
        // region.
        std::unique_ptr<DCM_STRUCT> widened = image->Objects->GetBinaryImage();
        for (int y = y0; y < y0 + VoiSizeY; ++y)
            for (int x = x0; x < x0 + VoiSizeX; ++x) {
                const bool inside = widened && widened->Data && x >= 0 && y >= 0 &&
                                    x < static_cast<int>(widened->Data->GetNbOfCols()) &&
                                    y < static_cast<int>(widened->Data->GetNbOfRows()) &&
                                    widened->Data->GetValue(static_cast<unsigned>(x),
                                                            static_cast<unsigned>(y)) == kBinaryValue;
                // Labels are stored with x running fastest, then y, then the slice. In a box of 81
                // x 61, the voxel (5, 2) of slice 1 is at 5 + 81 * (2 + 61) = 5108.
                const size_t at = static_cast<size_t>(x - x0) +
                                  static_cast<size_t>(VoiSizeX) *
                                      (static_cast<size_t>(y - y0) + static_cast<size_t>(VoiSizeY) * k);
                InitialLabels[at] = inside ? 1 : -1;
                // The masked volume carries the same mark as the labels, and DoMarkovSegmentation
                // looks for it there to put -1 back into its result.
                if (!inside)
                    maskedOut->data->SetValue(static_cast<size_t>(x - x0), static_cast<size_t>(y - y0),
                                              static_cast<size_t>(k), -1);
            }
    }
    smoothed = std::move(out);
    masked = std::move(maskedOut);
    return true;
}

// Averages the grey values around a point, finds the mode whose second value is closest to that
// mean, and returns this mode with its two neighbours, nine numbers in all. An empty result means
// bad input, no pixels around the point, or a closest mode at either end of the list.
std::vector<double> PROSTATE_SEGMENTATION_SESSION::SmartAutoGMMinit(const double* modes, int n, int x, int y,
                                                                    int z) {
    if (modes == nullptr || n < 1 || Plane1Images.empty() || Plane1Images.front() == nullptr ||
        !Plane1Images.front()->Data)
        return {};
    // The size of the first image is used for the whole series, so the other images must be at
    // least as large.
    const int columns = static_cast<int>(Plane1Images.front()->Data->GetNbOfCols());
    const int rows = static_cast<int>(Plane1Images.front()->Data->GetNbOfRows());
    const int count = static_cast<int>(Plane1Images.size());
    double sum = 0.0;
    long cells = 0;
    // The neighbourhood reaches 5 cells each way, at most 11 x 11 x 11 = 1331 cells, and is cut
    // off at the borders of the series.
    for (int k = std::max(z - 5, 0); k <= std::min(z + 5, count - 1); ++k) {
        const DCM_STRUCT* image = Plane1Images[static_cast<size_t>(k)];
        if (image == nullptr || !image->Data) continue;
        for (int j = std::max(y - 5, 0); j <= std::min(y + 5, rows - 1); ++j)
            for (int i = std::max(x - 5, 0); i <= std::min(x + 5, columns - 1); ++i) {
                sum += image->Data->GetValue(static_cast<unsigned>(i), static_cast<unsigned>(j));
                ++cells;
            }
    }
    // A point too far outside the images gives no cells, and this avoids dividing by zero.
    if (cells == 0) return {};
    const double mean = sum / static_cast<double>(cells);
    int chosen = 0;
    double best = std::numeric_limits<double>::infinity();
    for (int m = 0; m < n; ++m) {
        const double d = std::fabs(modes[3 * m + 1] - mean);
        if (d <= best) {  // a later mode wins ties
            best = d;
            chosen = m;
        }
    }
    // The first and last modes lack a neighbour on one side, so three consecutive modes cannot be
    // returned.
    if (chosen == 0 || chosen == n - 1) return {};
    // With five modes whose second values are 100, 200, 300, 400 and 500 and a mean of 320, chosen
    // is 2 and the values at indices 3 to 11 are returned, that is modes 1, 2 and 3.
    return std::vector<double>(modes + 3 * (chosen - 1), modes + 3 * (chosen + 2));
}
