// The volume of a delineated structure from parallel contoured images, as masks or as fuzzy
// memberships refined along the slice axis.
#include <Dicom/dcm_data.h>
#include <Dicom/dcm_struct.h>
#include <Maths/mth_point.h>
#include <StdForms/std_wait_bar.h>
#include <Volume/vol_fuzzy.h>
#include <Volume/vol_struct.h>

#include <cmath>
#include <cstdio>
#include <new>

#include "reslice/vol_reslice_frame.h"
#include "vol_contours_common.h"

namespace {

// Largest voxel count a reconstruction asks for (int16 voxels: 4 GiB).
constexpr size_t kMaxVoxels = size_t{1} << 31;

}  // namespace

// Crops every image to one common box, fills a float stack slice by slice, then converts it to
// int16 voxels: plain masks when fuzzy is false, refined memberships otherwise. The images must be
// given in spatial order, since the spacing comes from the first pair alone. A return of false
// leaves the previous header and data in place: the voxels are installed last, and the header is
// put back if the final crop fails.
bool VOL_STRUCT::ReconstructVolumeFromContouredImages(const std::vector<DCM_STRUCT*>* images, bool fuzzy,
                                                      const std::string& objectName, bool showProgress) {
    if (images == nullptr || images->size() < 2) return false;
    DCM_STRUCT* first = images->front();
    // The first pass tests the front pointer for null before any size is read through it, so first
    // needs no check of its own.
    for (DCM_STRUCT* image : *images)
        if (image == nullptr || !image->Data || image->Data->GetIDataAddress() == nullptr ||
            image->GetHeaderAddress() == nullptr || image->GetNbOfCols() != first->GetNbOfCols() ||
            image->GetNbOfRows() != first->GetNbOfRows())
            return false;
    const size_t N = images->size();

    // One box around every named contour of the series.
    VolPixelBox box;
    for (DCM_STRUCT* image : *images) Vol_AddContoursToBox(image, objectName, box);
    // Fails when no image has a point under this name. Contours spanning columns 40 to 60 give a
    // box from 30 to 70, so W is 41 if the image is wide enough.
    if (!Vol_ClampBox(box, first->GetNbOfCols(), first->GetNbOfRows())) return false;

    // Slice spacing: the distance between the first two planes along their normal.
    const MTH_3D_DOUBLE p0 = first->GetImagePosition();
    const MTH_3D_DOUBLE p1 = (*images)[1]->GetImagePosition();
    const MTH_3D_VECT_DOUBLE normal = first->GetRowDirection() ^ first->GetColumnDirection();
    // Projecting on the normal ignores any shift of the images within their own plane. The sign is
    // dropped here and settled later, when the third axis is oriented.
    const double s =
        std::fabs((p0.x - p1.x) * normal.x + (p0.y - p1.y) * normal.y + (p0.z - p1.z) * normal.z);
    double t = first->GetSliceThickness();
    // A thickness of 5 with planes 3 apart warns and carries on with 3, so the voxels follow the
    // measured positions.
    if (std::fabs(s - t) >= 0.01) {
        Std_MessageDialog("Cuttings not jointives : calculation may be wrong", mtInformation, "Information");
        t = s;
    }

    std::unique_ptr<TSTD_WAIT_BAR> bar;
    if (showProgress) {
        bar = std::make_unique<TSTD_WAIT_BAR>();
        bar->SetTitle("Volume reconstruction in progress ...");
        bar->SetNbOfSteps(static_cast<int>(N));
    }

    VolBoxCrop cropper(box, first);
    const int W = cropper.W, H = cropper.H;
    DCM_STRUCT& crop = cropper.crop;

    const size_t plane = static_cast<size_t>(W) * H;
    if (plane * N > kMaxVoxels) return false;
    // The trailing parentheses zero the buffer: a slice without the named object, or whose
    // membership image fails, stays 0.
    std::unique_ptr<float[]> slices(new (std::nothrow) float[plane * N]());
    if (!slices) return false;

    float lastColumnSize = 0.0f;
    for (size_t i = 0; i < N; ++i) {
        DCM_STRUCT* image = (*images)[i];
        if (bar) {
            char text[64];
            std::snprintf(text, sizeof text, "%d : %s", static_cast<int>(i + 1), "Processed images");
            bar->Step(text);
        }
        lastColumnSize = static_cast<float>(image->GetColPixelSize());
        if (!cropper.Cut(image)) return false;
        const std::vector<OBJ_OBJECT*> named = Vol_NamedObjects(image, objectName);
        float* slice = slices.get() + plane * i;
        if (!fuzzy) {
            for (OBJ_OBJECT* object : named) {
                std::unique_ptr<DCM_STRUCT> mask = object->GetBinaryImage();
                if (!mask || !mask->Data) continue;
                // The mask is read in full image coordinates, hence the box offset. Only ones are
                // written, so several objects of the same name merge into their union.
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < W; ++x)
                        if (mask->Data->GetValue(static_cast<unsigned>(box.minX + x),
                                                 static_cast<unsigned>(box.minY + y)) == DCM_BINARY_VALUE)
                            slice[static_cast<size_t>(y) * W + x] = 1.0f;
            }
        } else if (!named.empty()) {
            // The confidence image reads crop, so the Cut above must have run for this same image.
            std::unique_ptr<float[]> m = Vol_ComputeConfidenceImage(&crop, &named);
            if (m) std::copy(m.get(), m.get() + plane, slice);
        }
    }
    bar.reset();

    int f = 1;
    std::unique_ptr<VOL_DATA> voxels;
    try {
        if (!fuzzy) {
            voxels = std::make_unique<VOL_DATA>(static_cast<unsigned>(W), static_cast<unsigned>(H),
                                                static_cast<unsigned>(N + 2));
            int16_t* v = voxels->GetIDataAddress();
            // Written one plane in: slices 1 to N hold the masks, and the first and last slices
            // receive none.
            for (size_t q = 0; q < plane * N; ++q) v[plane + q] = slices[q] == 1.0f ? 1 : 0;
            voxels->SetMax(1);
            voxels->SetMin(0);
        } else {
            const float ratio = static_cast<float>(t) / lastColumnSize;
            // A spacing of 5 over a column size of 0.7 gives 7.14, so f is 7 and slices lie 0.714
            // apart, close to the pixel size. Ratios below 1 or not finite keep f at 1, and the
            // cap keeps the conversion to int in range.
            if (std::isfinite(ratio) && ratio >= 1.0f)
                f = ratio >= 1e6f ? 1000000 : static_cast<int>(std::floor(ratio));
            if (plane * N * static_cast<size_t>(f) > kMaxVoxels) return false;
            int M = 0;
            std::unique_ptr<float[]> refined =
                Vol_ResampleFuzzyVolume(slices.get(), W, H, static_cast<int>(N), static_cast<float>(t), f,
                                        images->back()->GetModalityNumber(), M);
            if (!refined) return false;
            voxels = std::make_unique<VOL_DATA>(static_cast<unsigned>(W), static_cast<unsigned>(H),
                                                static_cast<unsigned>(M));
            int16_t* v = voxels->GetIDataAddress();
            // A membership of 0.5 is stored as 5000; the precision set below must stay equal to
            // this factor.
            for (size_t q = 0; q < plane * static_cast<size_t>(M); ++q)
                v[q] = Vol_ToVoxel(Vol_RoundHalfAway(refined[q] * 10000.0f));
            voxels->SetPrecision(10000.0f);
            voxels->SetMaxReal(1.0f);
            voxels->SetMinReal(0.0f);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }

    // Geometry from the box cut out of the first image.
    if (!cropper.Cut(first)) return false;
    auto h = std::make_unique<VOL_HEADER>();
    h->fuzzy = fuzzy;
    h->plan = crop.GetPlan();
    h->voxelSize.x = crop.GetColPixelSize();
    h->voxelSize.y = crop.GetRowPixelSize();
    h->voxelSize.z = t / f;
    // crop holds the first image again here, so this is the corner of its box and not that of the
    // last slice cut in the loop.
    h->upperLeft = crop.GetImagePosition();
    h->axes[0] = crop.GetRowDirection();
    h->axes[1] = crop.GetColumnDirection();
    h->axes[2] = h->axes[0] ^ h->axes[1];
    h->seriesNumber = 0;
    const int modalityCode = crop.GetModalityNumber();
    // The voxels mark the structure: no rescale pair of the image maps them.
    Vol_HeaderFromImage(*h, crop, modalityCode, false);

    // Install the new header first: the corner conversions below read it.
    std::unique_ptr<VOL_HEADER> oldHeader = std::move(header);
    header = std::move(h);
    if (!cropper.Cut(images->back())) {
        header = std::move(oldHeader);
        return false;
    }
    // The third axis points from the first image toward the last; the classic volume's empty first
    // slice then lies one slice back along that final axis.
    MTH_3D_DOUBLE v;
    GetCoordinatesFromImageToVolume(crop.GetImagePosition(), &v);
    // Images at 0, -5 and -10 along the axis put the last one at z = -10; flipping the axis makes
    // it +10.
    if (v.z < 0.0) {
        header->axes[2].x = -header->axes[2].x;
        header->axes[2].y = -header->axes[2].y;
        header->axes[2].z = -header->axes[2].z;
    }
    if (!fuzzy) {
        MTH_3D_DOUBLE corner;
        GetCoordinatesFromVolumeToImage(MTH_3D_DOUBLE(0.0, 0.0, -header->voxelSize.z), &corner);
        header->upperLeft = corner;
    }
    // Converted again because the axis and the origin may just have changed. With three masks 5
    // apart, the last image is now at z = 15 and the extra step gives 20, the place of slice 4,
    // the empty end slice.
    GetCoordinatesFromImageToVolume(crop.GetImagePosition(), &v);
    v.x += voxels->GetXSize() * header->voxelSize.x;
    v.y += voxels->GetYSize() * header->voxelSize.y;
    if (!fuzzy) v.z += header->voxelSize.z;
    MTH_3D_DOUBLE far;
    GetCoordinatesFromVolumeToImage(v, &far);
    header->lowerRight = far;

    data = std::move(voxels);
    TakeHandle();
    SetModality(modalityCode);
    SetComment(objectName);
    SetName(objectName);
    return true;
}
