// A delineated structure rebuilt from contoured free-hand ultrasound frames: pixel-nearest-
// neighbour scattering and hole filling, voxel-nearest-neighbour filling, and the frames' axes.
#include <Dicom/dcm_data.h>
#include <Dicom/dcm_struct.h>
#include <Maths/mth_random.h>
#include <StdForms/std_wait_bar.h>
#include <Volume/vol_fuzzy.h>
#include <Volume/vol_struct.h>
#include <Volume/vol_ultrasound.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <new>

#include "contours/vol_contours_common.h"
#include "reslice/vol_reslice_frame.h"
#include "vol_ultrasound_internal.h"

namespace {

// Marks a voxel no frame has reached yet. It has to differ from 0, which is a real result meaning
// "outside the structure": scattering and hole filling both decide by this test which voxels are
// still open.
constexpr int16_t kEmpty = -1;
constexpr int kMarker = VOL_NO_VALUE;  // 32761 marks the structure in classic mode
// 2^31 voxels of int16_t, that is 4 GiB, is the largest grid the reconstruction will ask for.
constexpr size_t kMaxVoxels = size_t{1} << 31;

bool HasGrid(const VOL_STRUCT* volume) {
    return volume != nullptr && volume->header && volume->data && volume->data->GetIDataAddress() != nullptr;
}

}  // namespace

// Takes the component-wise mean of the frames' directions, since free-hand frames are not parallel
// to each other. With row directions (1, 0, 0) and (0.8, 0.6, 0) the row axis becomes (0.9, 0.3,
// 0). Both outputs keep their values when an argument is missing or the list is empty.
void Vol_VolumeAxis(const std::vector<DCM_STRUCT*>* frames, MTH_3D_VECT_DOUBLE* rowAxis,
                    MTH_3D_VECT_DOUBLE* columnAxis) {
    if (frames == nullptr || frames->empty() || rowAxis == nullptr || columnAxis == nullptr) return;
    double r[3] = {0, 0, 0}, c[3] = {0, 0, 0};
    for (DCM_STRUCT* frame : *frames) {
        if (frame == nullptr) continue;
        const MTH_3D_VECT_DOUBLE a = frame->GetRowDirection();
        const MTH_3D_VECT_DOUBLE b = frame->GetColumnDirection();
        r[0] += a.x, r[1] += a.y, r[2] += a.z;
        c[0] += b.x, c[1] += b.y, c[2] += b.z;
    }
    const double n = static_cast<double>(frames->size());
    rowAxis->x = r[0] / n, rowAxis->y = r[1] / n, rowAxis->z = r[2] / n;
    columnAxis->x = c[0] / n, columnAxis->y = c[1] / n, columnAxis->z = c[2] / n;
}

// Index (0 x, 1 y, 2 z) of the component with the largest magnitude; the sign plays no part. Equal
// magnitudes go to the higher index, because both tests are strict: (1, -1, 0) gives 1, and (1, 0,
// 1) or a zero vector gives 2.
int Vol_GetOrientation(MTH_3D_VECT_DOUBLE v) {
    const double ax = std::fabs(v.x), ay = std::fabs(v.y), az = std::fabs(v.z);
    if (ax > ay) return ax > az ? 0 : 2;
    return ay > az ? 1 : 2;
}

// Converts pixel (column, row) of the frame with the smallest image position z into a patient
// point. Only the z of the image positions is compared, not that of the pixel itself. The output
// is left as it was when the list holds no frame.
void Vol_VolumeOrigin(int column, int row, const std::vector<DCM_STRUCT*>* frames, MTH_3D_DOUBLE* out) {
    if (frames == nullptr || out == nullptr) return;
    DCM_STRUCT* lowest = nullptr;
    double z = 0.0;
    for (DCM_STRUCT* frame : *frames) {
        if (frame == nullptr) continue;
        const double fz = frame->GetImagePosition().z;
        // Strict comparison: among frames at the same z the first in the list is kept.
        if (lowest == nullptr || fz < z) {
            lowest = frame;
            z = fz;
        }
    }
    if (lowest != nullptr) *out = lowest->Get3DPoint(column, row, *out);
}

// Union of the objects' masks, written as kMarker into a copy of the image. Overlapping objects
// simply write the same value twice, and an object that yields no mask is passed over. A null
// object list still returns the copy, without marks; a null result means the image had no pixels
// or the copy could not be made.
std::unique_ptr<DCM_STRUCT> Vol_CreateBinaryImageFromObjects(DCM_STRUCT* image,
                                                             const std::vector<OBJ_OBJECT*>* objects) {
    if (image == nullptr || !image->Data || image->Data->GetIDataAddress() == nullptr) return nullptr;
    auto out = std::make_unique<DCM_STRUCT>(*image, false, -1, -1);
    if (!out->Data || out->Data->GetIDataAddress() == nullptr) return nullptr;
    if (objects == nullptr) return out;
    const unsigned W = static_cast<unsigned>(image->GetNbOfCols());
    const unsigned H = static_cast<unsigned>(image->GetNbOfRows());
    for (OBJ_OBJECT* object : *objects) {
        if (object == nullptr) continue;
        // GetBinaryImage hands over ownership, so each mask is released before the next one is
        // built.
        std::unique_ptr<DCM_STRUCT> mask = object->GetBinaryImage();
        if (!mask || !mask->Data) continue;
        for (unsigned y = 0; y < H; ++y)
            for (unsigned x = 0; x < W; ++x)
                if (mask->Data->GetValue(x, y) != 0) out->Data->SetValue(x, y, int32_t{kMarker});
    }
    return out;
}

// Pushes each frame pixel into one of the eight voxels around it. Classic mode copies the mask
// value into the nearest corner still empty, so the first pixel to reach a voxel keeps it. Fuzzy
// mode takes the nearest corner whatever it holds and blends the membership into it; confidence
// must then hold columns x rows values of this same frame. Voxels no pixel reaches stay kEmpty for
// Vol_UltrasoundInterpolationPNNHoleFilling.
void Vol_UltrasoundInterpolationPNNBinFilling(VOL_STRUCT* volume, DCM_STRUCT* frame,
                                              const std::string& objectName, bool fuzzy,
                                              const float* confidence) {
    if (!HasGrid(volume) || frame == nullptr) return;
    std::unique_ptr<DCM_STRUCT> mask;
    if (!fuzzy) {
        if (!Dcm_HasObjects(frame)) return;
        const std::vector<OBJ_OBJECT*> named = Vol_NamedObjects(frame, objectName);
        mask = Vol_CreateBinaryImageFromObjects(frame, &named);
        if (!mask) return;
    } else if (confidence == nullptr) {
        return;
    }
    VOL_DATA& data = *volume->data;
    const int X = static_cast<int>(data.GetXSize()), Y = static_cast<int>(data.GetYSize()),
              Z = static_cast<int>(data.GetZSize());
    const int columns = frame->GetNbOfCols();
    const int rows = frame->GetNbOfRows();
    VolScanFrameCells(
        volume, frame, columns, rows, [&](int c, int r, const MTH_3D_DOUBLE& q, int corners[8][3]) {
            // Larger than the diagonal of a unit cell (about 1.73), so the first eligible corner
            // of the cell replaces it.
            double best = 10.0;
            int chosen = -1;
            for (int k = 0; k < 8; ++k) {
                const int* p = corners[k];
                // A filled corner gives way to the next nearest. For q = (2.2, 3, 3), corner (2,
                // 3, 3) at distance 0.2 is tried first; if it is taken, (3, 3, 3) at 0.8 receives
                // the pixel.
                if (!fuzzy && data.GetValue(p[0], p[1], p[2]) != kEmpty) continue;
                // q is in voxel units, directly comparable with the corner indices, so the
                // distance ignores any difference between the voxel sizes.
                const double dx = p[0] - q.x, dy = p[1] - q.y, dz = p[2] - q.z;
                const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
                if (d < best) {
                    best = d;
                    chosen = k;
                }
            }
            // In classic mode all the corners may already be filled; the pixel is then dropped.
            if (chosen < 0) return;
            const int* p = corners[chosen];
            // Corners may lie outside the grid. The pixel is dropped in that case rather than
            // moved to another corner.
            if (p[0] < 0 || p[0] >= X || p[1] < 0 || p[1] >= Y || p[2] < 0 || p[2] >= Z) return;
            if (!fuzzy) {
                data.SetValue(p[0], p[1], p[2],
                              mask->Data->GetValue(static_cast<unsigned>(c), static_cast<unsigned>(r)));
            } else {
                // Memberships are stored as integers in units of 1/10000: 0.37 becomes 3700.
                const int value =
                    Vol_RoundHalfAway(confidence[static_cast<size_t>(r) * columns + c] * 10000.0f);
                const int w = data.GetValue(p[0], p[1], p[2]);
                // Averages with what is there, so the last pixel weighs one half and the result
                // depends on frame order: 10000, then 0, then 0 gives 5000, then 2500, not the
                // mean 3333.
                data.SetValue(p[0], p[1], p[2], w == kEmpty ? value : (w + value) / 2);
            }
        });
}

// Examines the 3 x 3 x 3 block around a voxel, cut at the grid's faces. Classic mode returns the
// number of marked voxels; the centre is part of the block but adds nothing when called on an
// empty voxel. Fuzzy mode divides by the number of positions visited, empty ones included: 27
// inside the grid, 18 on a face, 8 in a corner.
float GetNeighboors(const VOL_STRUCT* volume, int x, int y, int z, bool fuzzy) {
    if (!HasGrid(volume)) return 0.0f;
    const VOL_DATA& data = *volume->data;
    auto range = [](int i, int size, int& lo, int& hi) {
        if (i == 0) {
            lo = 0, hi = 1;
        } else if (i == size - 1) {
            lo = i - 1, hi = i;
        } else {
            lo = i - 1, hi = i + 1;
        }
    };
    int x0, x1, y0, y1, z0, z1;
    range(x, static_cast<int>(data.GetXSize()), x0, x1);
    range(y, static_cast<int>(data.GetYSize()), y0, y1);
    range(z, static_cast<int>(data.GetZSize()), z0, z1);
    int count = 0;
    int positions = 0;
    for (int k = z0; k <= z1; ++k)
        for (int j = y0; j <= y1; ++j)
            for (int i = x0; i <= x1; ++i) {
                ++positions;
                const int v = data.GetValue(i, j, k);
                if (!fuzzy) {
                    if (v == kMarker) ++count;
                } else if (v != kEmpty) {
                    count += v / 10000;
                }
            }
    if (!fuzzy) return static_cast<float>(count);
    return static_cast<float>(count) / static_cast<float>(positions);
}

// Closes the voxels left empty by scattering, so it must run once, after the last frame: it leaves
// no voxel empty, and classic scattering writes only into empty ones. The volume is changed in
// place in x, y, z order, so a voxel filled here counts as a neighbour for those visited after it.
void Vol_UltrasoundInterpolationPNNHoleFilling(VOL_STRUCT* volume, bool fuzzy) {
    if (!HasGrid(volume)) return;
    VOL_DATA& data = *volume->data;
    const int X = static_cast<int>(data.GetXSize()), Y = static_cast<int>(data.GetYSize()),
              Z = static_cast<int>(data.GetZSize());
    for (int z = 0; z < Z; ++z)
        for (int y = 0; y < Y; ++y)
            for (int x = 0; x < X; ++x) {
                if (data.GetValue(x, y, z) != kEmpty) continue;
                // In classic mode at least 7 marked neighbours make the voxel part of the
                // structure; 6 or fewer give 0.
                const float n = GetNeighboors(volume, x, y, z, fuzzy);
                if (!fuzzy)
                    data.SetValue(x, y, z, n > 6.0f ? kMarker : 0);
                else
                    data.SetValue(x, y, z, Vol_RoundHalfAway(n * 10000.0f));
            }
}

// Works the other way round from the scattering: each voxel centre is taken to patient space, the
// nearest frame plane is found, and the pixel under its projection is read. No hole filling
// follows. In fuzzy mode confidences runs parallel to frames, and columns is the row length of
// those maps; classic mode uses neither.
void Vol_UltrasoundInterpolationVNN(VOL_STRUCT* volume, const std::vector<DCM_STRUCT*>* frames,
                                    const std::vector<const float*>* confidences, int columns, bool fuzzy) {
    if (!HasGrid(volume) || frames == nullptr || frames->empty()) return;
    VOL_DATA& data = *volume->data;
    const VOL_HEADER& h = *volume->header;
    const int X = static_cast<int>(data.GetXSize()), Y = static_cast<int>(data.GetYSize()),
              Z = static_cast<int>(data.GetZSize());
    std::vector<FramePlane> planes;
    planes.reserve(frames->size());
    // One plane per frame in list order, so the index NearestFrame returns also selects the frame,
    // its mask and its confidence map.
    for (const DCM_STRUCT* frame : *frames) planes.emplace_back(frame);
    // Classic mode: each frame's mask is made once, when a voxel first needs it.
    std::vector<std::unique_ptr<DCM_STRUCT>> masks(frames->size());
    // Kept apart from the mask pointer so that a mask that could not be made is not attempted
    // again for each voxel.
    std::vector<bool> made(frames->size(), false);
    // Borrowed from masks, which must outlive these pointers.
    std::vector<const int32_t*> maskPixels(frames->size(), nullptr);

    TSTD_WAIT_BAR bar;
    bar.SetTitle("Interpolation VNN du Volume en cours...");
    bar.SetNbOfSteps(Z);
    const double vx = h.voxelSize.x, vy = h.voxelSize.y, vz = h.voxelSize.z;
    for (int k = 0; k < Z; ++k) {
        // Voxel (i, j, k) lies at upperLeft + i vx axis0 + j vy axis1 + k vz axis2. The k and j
        // terms are computed once per slice and per row.
        const MTH_3D_DOUBLE sliceBase(h.upperLeft.x + k * vz * h.axes[2].x,
                                      h.upperLeft.y + k * vz * h.axes[2].y,
                                      h.upperLeft.z + k * vz * h.axes[2].z);
        for (int j = 0; j < Y; ++j) {
            const MTH_3D_DOUBLE rowBase(sliceBase.x + j * vy * h.axes[1].x,
                                        sliceBase.y + j * vy * h.axes[1].y,
                                        sliceBase.z + j * vy * h.axes[1].z);
            for (int i = 0; i < X; ++i) {
                const MTH_3D_DOUBLE p(rowBase.x + i * vx * h.axes[0].x, rowBase.y + i * vx * h.axes[0].y,
                                      rowBase.z + i * vx * h.axes[0].z);
                const int index = NearestFrame(planes, p);
                if (index < 0) {  // no frame within reach
                    data.SetValue(i, j, k, 0);
                    continue;
                }
                DCM_STRUCT* frame = (*frames)[static_cast<size_t>(index)];
                if (!fuzzy && !Dcm_HasObjects(frame)) continue;
                const FramePlane& plane = planes[static_cast<size_t>(index)];
                double u = 0.0, v = 0.0;
                plane.Pixel(p, u, v);
                // Stays 0, outside the structure, when the projection misses the frame or there is
                // no mask or map to read.
                int value = 0;
                // Truncation toward zero: a projection less than a pixel before the first column or
                // row reads that column or row.
                if (u > -1.0 && v > -1.0 && u < plane.columns && v < plane.rows) {
                    const int c = static_cast<int>(u);
                    const int r = static_cast<int>(v);
                    if (!fuzzy) {
                        if (!made[index]) {
                            const std::vector<OBJ_OBJECT*> all = Vol_AllObjects(frame);
                            masks[index] = Vol_CreateBinaryImageFromObjects(frame, &all);
                            if (masks[index]) maskPixels[index] = masks[index]->Data->GetIDataAddress();
                            made[index] = true;
                        }
                        if (maskPixels[index] != nullptr)
                            value = maskPixels[index][static_cast<size_t>(r) * plane.columns + c];
                    } else if (confidences != nullptr && static_cast<size_t>(index) < confidences->size() &&
                               (*confidences)[index] != nullptr && c < columns) {
                        value = Vol_RoundHalfAway(
                            (*confidences)[index][static_cast<size_t>(r) * columns + c] * 10000.0f);
                    }
                }
                data.SetValue(i, j, k, value);
            }
        }
        bar.Step(" ");
    }
}

// Derives a grid from the named contours, fills it, then replaces this volume's header and data.
// Interpolation 0 scatters the frames and fills the holes; any other value takes each voxel from
// its nearest frame. Fuzzy mode stores memberships computed on cropped frames, classic mode the
// marker. Each false return comes before the replacement, so a failed call leaves the existing
// volume as it was.
bool VOL_STRUCT::ReconstructFromFreeHandUltrasound(const std::vector<DCM_STRUCT*>* frames, bool fuzzy,
                                                   const std::string& objectName, int interpolation) {
    if (frames == nullptr || frames->empty()) return false;
    for (DCM_STRUCT* frame : *frames)
        if (frame == nullptr || frame->GetHeaderAddress() == nullptr || !frame->Data ||
            frame->Data->GetIDataAddress() == nullptr)
            return false;
    // Supplies the pixel sizes, the limits of the crop box, the header fields and the modality for
    // the whole volume.
    DCM_STRUCT* first = frames->front();

    // The crop box around the named contours of every frame, on the first frame.
    VolPixelBox box;
    for (DCM_STRUCT* frame : *frames) Vol_AddContoursToBox(frame, objectName, box);
    if (!Vol_ClampBox(box, first->GetNbOfCols(), first->GetNbOfRows())) return false;

    // The patient box spans the box corners of every frame.
    MTH_3D_DOUBLE lo(std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                     std::numeric_limits<double>::max());
    MTH_3D_DOUBLE hi(-std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                     -std::numeric_limits<double>::max());
    for (DCM_STRUCT* frame : *frames) {
        // The same pixel box is placed on each frame, and each has its own position and tilt, so
        // all four corners are needed to bound them in patient space.
        const long long cs[4][2] = {
            {box.minX, box.minY}, {box.maxX, box.minY}, {box.maxX, box.maxY}, {box.minX, box.maxY}};
        for (const auto& corner : cs) {
            MTH_3D_DOUBLE p;
            if (!frame->Get3DCoord(static_cast<unsigned>(corner[0]), static_cast<unsigned>(corner[1]), &p))
                return false;
            lo.x = std::min(lo.x, p.x), lo.y = std::min(lo.y, p.y), lo.z = std::min(lo.z, p.z);
            hi.x = std::max(hi.x, p.x), hi.y = std::max(hi.y, p.y), hi.z = std::max(hi.z, p.z);
        }
    }
    const double vx = first->GetRowPixelSize();
    const double vy = first->GetColPixelSize();
    const double vz = 1.0;
    // Written as !(v > 0) so that NaN is refused along with zero and negative sizes, which are
    // divisors below. One infinite or NaN bound makes the whole sum non-finite.
    if (!(vx > 0.0) || !(vy > 0.0) || !std::isfinite(lo.x + lo.y + lo.z + hi.x + hi.y + hi.z)) return false;

    auto h = std::make_unique<VOL_HEADER>();
    h->plan = 1;
    h->fuzzy = fuzzy;
    h->voxelSize = MTH_3D_DOUBLE(vx, vy, vz);
    Vol_VolumeAxis(frames, &h->axes[0], &h->axes[1]);
    h->axes[2] = h->axes[0] ^ h->axes[1];

    // Half the x extent, cut to a whole number, widens all three axes on both sides: an x extent
    // of 41 gives a margin of 20 and a new extent of 81.
    const double margin = std::trunc((hi.x - lo.x) * 0.5);
    // Also true for NaN, and keeps the conversion to long long below within range.
    if (!(margin <= 1e6)) return false;  // a box no grid could hold
    lo = MTH_3D_DOUBLE(lo.x - margin, lo.y - margin, lo.z - margin);
    hi = MTH_3D_DOUBLE(hi.x + margin, hi.y + margin, hi.z + margin);
    const long long m = static_cast<long long>(margin);
    box.minX -= m, box.minY -= m, box.maxX += m, box.maxY += m;
    // The widened box may reach past the image, so it is cut back before the fuzzy branch crops
    // with it.
    Vol_ClampBox(box, first->GetNbOfCols(), first->GetNbOfRows());
    const double extent[3] = {hi.x - lo.x, hi.y - lo.y, hi.z - lo.z};
    const double sizes[3] = {vx, vy, vz};
    long long n[3];
    for (int a = 0; a < 3; ++a) {
        // Extents are measured along the patient axes, while the count is wanted along grid axis
        // a, so the patient axis closest to it supplies the extent. With axes[0] near y, an extent
        // of 60 in y and a voxel of 0.5, n[0] is 121.
        const double e = std::trunc(extent[Vol_GetOrientation(h->axes[a])] / sizes[a]);
        // Refuses NaN and keeps the count within the unsigned range the grid constructor takes.
        if (!(e >= 0.0) || e > 1e9) return false;
        n[a] = static_cast<long long>(e) + 1;
    }
    // Multiplied in double: three counts near 1e9 would overflow 64-bit integers.
    if (static_cast<double>(n[0]) * n[1] * n[2] > static_cast<double>(kMaxVoxels)) return false;
    h->upperLeft = fuzzy ? lo : MTH_3D_DOUBLE(lo.x - margin, lo.y - margin, lo.z - margin);
    // The draw is scaled and capped to 0..32767 to fit int16_t; 0.5 gives 16384.
    h->seriesNumber =
        static_cast<int16_t>(std::min(32767.0, std::floor(std::max(0.0, Mth_Random1(0)) * 32768.0)));
    // The voxels mark the structure: no rescale pair of the frames maps them.
    Vol_HeaderFromImage(*h, *first, first->GetModalityNumber(), false);

    std::unique_ptr<VOL_DATA> voxels;
    try {
        voxels = std::make_unique<VOL_DATA>(static_cast<unsigned>(n[0]), static_cast<unsigned>(n[1]),
                                            static_cast<unsigned>(n[2]));
    } catch (const std::bad_alloc&) {
        // A grid under the voxel limit can still exceed the available memory; that becomes an
        // ordinary failure.
        return false;
    }
    // Has to precede any filling: classic scattering only writes where it finds kEmpty.
    voxels->Init(kEmpty);

    // Build into a working volume; this one changes only when the reconstruction is complete.
    VOL_STRUCT work;
    work.header = std::move(h);
    work.data = std::move(voxels);
    MTH_3D_DOUBLE far;
    // The conversion reads the working volume, so the header and the data must be moved in first.
    work.GetCoordinatesFromVolumeToImage(
        MTH_3D_DOUBLE((n[0] + margin) * vx, (n[1] + margin) * vy, (n[2] + margin) * vz), &far);
    work.header->lowerRight = far;

    TSTD_WAIT_BAR bar;
    bar.SetTitle("Reconstruction du Volume en cours...");
    bar.SetNbOfSteps(static_cast<int>(frames->size()));
    if (fuzzy) {
        VolBoxCrop cropper(box, first);
        DCM_STRUCT& crop = cropper.crop;
        std::vector<std::unique_ptr<DCM_STRUCT>> copies;
        std::vector<std::unique_ptr<float[]>> memberships;
        const size_t plane = static_cast<size_t>(cropper.W) * cropper.H;
        for (size_t i = 0; i < frames->size(); ++i) {
            DCM_STRUCT* frame = (*frames)[i];
            char text[64];
            std::snprintf(text, sizeof text, "Mode Flou: %d %s", static_cast<int>(i + 1), "images traitées");
            bar.Step(text);
            // The cropper holds a single crop that is cut anew for each frame, hence the copy kept
            // below.
            if (!cropper.Cut(frame)) return false;
            // Skipped before either list grows, so copies and memberships stay index for index in
            // step.
            if (!Dcm_HasObjects(frame)) continue;
            copies.push_back(std::make_unique<DCM_STRUCT>(crop, false));
            const std::vector<OBJ_OBJECT*> named = Vol_NamedObjects(frame, objectName);
            std::unique_ptr<float[]> m = Vol_ComputeConfidenceImage(&crop, &named);
            if (!m) {  // no contour of the name on this frame: memberships 0
                // The trailing () zeroes the array; without it the memberships would be
                // indeterminate.
                m.reset(new (std::nothrow) float[plane]());
                if (!m) return false;
            }
            // Scattering needs one frame at a time and is done at once; the voxel-driven method
            // must compare all planes and waits until the loop ends.
            if (interpolation == 0)
                Vol_UltrasoundInterpolationPNNBinFilling(&work, copies.back().get(), objectName, true,
                                                         m.get());
            memberships.push_back(std::move(m));
        }
        if (interpolation == 0) {
            Vol_UltrasoundInterpolationPNNHoleFilling(&work, true);
        } else {
            std::vector<DCM_STRUCT*> list;
            std::vector<const float*> confidences;
            for (auto& c : copies) list.push_back(c.get());
            for (auto& m : memberships) confidences.push_back(m.get());
            // The maps were computed on the crop, so their row length is the crop width, not that
            // of the original frames.
            Vol_UltrasoundInterpolationVNN(&work, &list, &confidences, cropper.W, true);
        }
    } else if (interpolation == 0) {
        for (size_t i = 0; i < frames->size(); ++i) {
            char text[64];
            std::snprintf(text, sizeof text, "Mode Classique : %d %s", static_cast<int>(i + 1),
                          "Images traitées");
            bar.Step(text);
            Vol_UltrasoundInterpolationPNNBinFilling(&work, (*frames)[i], objectName, false, nullptr);
        }
        Vol_UltrasoundInterpolationPNNHoleFilling(&work, false);
    } else {
        // No maps and a width of 0: both are read in fuzzy mode only.
        Vol_UltrasoundInterpolationVNN(&work, frames, nullptr, 0, false);
    }

    work.data->SetMin(0);
    work.data->SetMax(1);
    // From here on nothing can return false; the finished header and data are moved in together.
    header = std::move(work.header);
    data = std::move(work.data);
    TakeHandle();
    SetModality(first->GetModalityNumber());
    return true;
}
