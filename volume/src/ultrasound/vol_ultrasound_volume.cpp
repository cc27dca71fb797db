// Grey-level volume from free-hand ultrasound frames: the constructor (geometry, optional speckle
// filtering of copies, the dispatch on the mode), its dumps, and the pixel-driven methods (bin
// filling, hole filling) and voxel-nearest-neighbour filling.
#include <Dicom/dcm_data.h>
#include <Dicom/dcm_struct.h>
#include <Pixelmill/ipg_filter_processing.h>
#include <StdForms/std_dialogs.h>
#include <StdForms/std_wait_bar.h>
#include <Volume/vol_struct.h>
#include <Volume/vol_ultrasound.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "contours/vol_contours_common.h"
#include "vol_ultrasound_internal.h"

namespace {

// Marks a voxel that holds no value yet. The constructor fills the new grid with it, and the
// filling and hole passes recognise a free voxel by this value alone.
constexpr int kEmpty = -1;
constexpr double kMaxVoxels = 2147483648.0;  // 2^31

// The folder is one static string for the whole process, so setting it affects the dumps of every
// volume built afterwards. Keeping it inside a function constructs it on first use.
std::string& DumpFolder() {
    static std::string folder;
    return folder;
}

// A dump file of the folder, or null without folder (or when it cannot be created: dumps are
// diagnostics and never stop a construction).
struct DumpFile {
    // Stays null when there is no folder or the file could not be opened, so the destructor and
    // Point test it before use.
    FILE* f = nullptr;
    explicit DumpFile(const char* name) {
        if (DumpFolder().empty()) return;
        f = std::fopen((std::filesystem::path(DumpFolder()) / name).string().c_str(), "w");
    }
    ~DumpFile() {
        if (f != nullptr) std::fclose(f);
    }
    // The destructor closes the handle, so a copy would close the same FILE twice.
    DumpFile(const DumpFile&) = delete;
    DumpFile& operator=(const DumpFile&) = delete;
    void Point(const MTH_3D_DOUBLE& p) {
        // Written through "C" formatting of doubles: the decimal point is always ".".
        if (f != nullptr) std::fprintf(f, "%.4f %.4f %.4f\n", p.x, p.y, p.z);
    }
};

// The constructor can return before it installs a header and voxels, so the methods that walk the
// grid test this first and do nothing on such a volume.
bool HasGrid(const VOL_STRUCT* volume) {
    return volume->header && volume->data && volume->data->GetIDataAddress() != nullptr;
}

// The pointer tests come before the calls that depend on them. Frames with no columns or no rows
// are refused as well, because callers address the last pixel as size minus one.
bool Usable(const DCM_STRUCT* frame) {
    return frame != nullptr && frame->GetHeaderAddress() != nullptr && frame->Data &&
           frame->Data->GetIDataAddress() != nullptr && frame->GetNbOfCols() > 0 && frame->GetNbOfRows() > 0;
}

// The bin-filling scan shared by both rules: every pixel of every frame (first frame's sizes) with
// its continuous voxel index; `place` decides where its value goes.
template <typename Place>
void BinScan(VOL_STRUCT* volume, const std::vector<DCM_STRUCT*>* frames, Place place) {
    // Only the first frame has to be present here, since its sizes drive the scan. A null frame
    // later in the list is skipped, though the bar still advances for it.
    if (!HasGrid(volume) || frames == nullptr || frames->empty() || frames->front() == nullptr) return;
    const int C = frames->front()->GetNbOfCols(), R = frames->front()->GetNbOfRows();
    TSTD_WAIT_BAR bar;
    bar.SetTitle("Reconstruction du Volume en cours (1/2)");
    bar.SetNbOfSteps(static_cast<int>(frames->size()));
    for (const DCM_STRUCT* frame : *frames) {
        if (frame != nullptr)
            VolScanFrameCells(
                volume, frame, C, R, [&](int c, int r, const MTH_3D_DOUBLE& q, int corners[8][3]) {
                    // A frame smaller than the first reads 0 beyond its own pixels.
                    const int value = frame->Data ? frame->Data->GetValue(static_cast<unsigned>(c),
                                                                          static_cast<unsigned>(r))
                                                  : 0;
                    // The rule receives the continuous position and the eight voxel corners around
                    // it, and must do its own bounds check, because corners can fall outside the
                    // grid.
                    place(q, corners, value);
                });
        bar.Step("  ");
    }
}

bool Inside(const VOL_DATA& data, const int* p) {
    return p[0] >= 0 && p[1] >= 0 && p[2] >= 0 && static_cast<unsigned>(p[0]) < data.GetXSize() &&
           static_cast<unsigned>(p[1]) < data.GetYSize() && static_cast<unsigned>(p[2]) < data.GetZSize();
}

}  // namespace

// An empty string turns the dumps off for every DumpFile opened from then on.
void VOL_STRUCT::SetUltrasoundDumpFolder(const std::string& folder) {
    DumpFolder() = folder;
}

std::string VOL_STRUCT::GetUltrasoundDumpFolder() {
    return DumpFolder();
}

void VOL_STRUCT::GetAxes(const std::vector<DCM_STRUCT*>* frames, MTH_3D_VECT_DOUBLE* rowAxis,
                         MTH_3D_VECT_DOUBLE* columnAxis) const {
    Vol_VolumeAxis(frames, rowAxis, columnAxis);
}

// Bounding box, in image space, of every pixel of every frame. The outputs are written only on
// success, so after a false return the caller's values are unchanged.
bool VOL_STRUCT::GetExtremum(const std::vector<DCM_STRUCT*>* frames, MTH_3D_DOUBLE* minimum,
                             MTH_3D_DOUBLE* maximum) const {
    if (frames == nullptr || frames->empty() || minimum == nullptr || maximum == nullptr) return false;
    for (const DCM_STRUCT* frame : *frames)
        if (!Usable(frame)) return false;
    const DCM_STRUCT* first = frames->front();
    const int C0 = first->GetNbOfCols(), R0 = first->GetNbOfRows();
    // Both bounds start from real pixels of the first frame, which keeps the result right for any
    // orientation. If x runs from 50 at the first pixel to 0 at the last, m.x starts at 50 and
    // falls to 0 while M.x starts at 0 and rises to 50.
    MTH_3D_DOUBLE m, M;
    if (!first->Get3DCoord(0, 0, &m) ||
        !first->Get3DCoord(static_cast<unsigned>(C0 - 1), static_cast<unsigned>(R0 - 1), &M))
        return false;
    // Opened after the checks above, so unusable frames do not truncate the dumps of an earlier
    // construction.
    DumpFile ul("points_UL.txt"), ur("points_UR.txt"), br("points_BR.txt"), bl("points_BL.txt"),
        all("points3D.txt");
    for (const DCM_STRUCT* frame : *frames) {
        const int C = frame->GetNbOfCols(), R = frame->GetNbOfRows();
        MTH_3D_DOUBLE P;
        if (!frame->Get3DCoord(0, 0, &P)) return false;
        ul.Point(P);
        for (int r = 0; r < R; ++r)
            for (int c = 0; c < C; ++c) {
                // The frame mapped its first pixel above: it maps them all.
                P = frame->Get3DPoint(c, r);
                all.Point(P);
                if (P.z < m.z) m.z = P.z;
                if (P.y < m.y) m.y = P.y;
                if (P.x < m.x) m.x = P.x;
                if (P.z > M.z) M.z = P.z;
                if (P.x > M.x) M.x = P.x;
                if (P.y > M.y) M.y = P.y;
            }
        ur.Point(frame->Get3DPoint(C0 - 1, 0));
        br.Point(frame->Get3DPoint(C0 - 1, R0 - 1));
        bl.Point(frame->Get3DPoint(0, R0 - 1));
    }
    *minimum = m;
    *maximum = M;
    return true;
}

// Header and voxels are built in locals and installed only once the allocation has succeeded, so
// each early return leaves the volume without a grid instead of with a partial one. The order is
// filtering, bounding box, voxel size, grid size, allocation, interpolation and finally the
// extremes.
VOL_STRUCT::VOL_STRUCT(const std::vector<DCM_STRUCT*>* frames, int mode, bool filterFrames,
                       int filterIterations, int holeWindow) {
    modality = 4;
    MultiFrame = false;
    if (frames == nullptr || frames->empty()) return;
    for (const DCM_STRUCT* frame : *frames)
        if (!Usable(frame)) return;

    // Filtered copies replace the frames; the caller's frames are never changed.
    std::vector<std::unique_ptr<DCM_STRUCT>> copies;
    // Plain pointers into copies, which owns the frames. copies must outlive the interpolation at
    // the end of the constructor, because list may point to this vector.
    std::vector<DCM_STRUCT*> filtered;
    const std::vector<DCM_STRUCT*>* list = frames;
    if (filterFrames) {
        // One filter object, set up from the first frame, serves all frames; only its input and
        // output images change in the loop.
        IPG_FILTER_PROCESSING filter(frames->front());
        filter.SetTools(519);
        filter.SetNbIter(filterIterations);
        TSTD_WAIT_BAR bar;
        bar.SetTitle("Filtrage des images...");
        bar.SetNbOfSteps(static_cast<int>(frames->size()));
        for (DCM_STRUCT* frame : *frames) {
            copies.push_back(std::make_unique<DCM_STRUCT>(*frame, false));
            if (!Usable(copies.back().get())) return;
            filter.SetImaIn(frame);
            filter.SetImaOut(copies.back().get());
            if (!filter.Apply()) return;  // a frame the filter refused is not built upon
            filtered.push_back(copies.back().get());
            bar.Step("  ");
        }
        list = &filtered;
    }

    // Held as a double so that the divisions by the number of frames below are not integer ones.
    const double N = static_cast<double>(list->size());
    DCM_STRUCT* first = list->front();
    auto h = std::make_unique<VOL_HEADER>();
    h->plan = 1;
    h->seriesNumber = 0;
    Vol_HeaderFromImage(*h, *first, first->GetModalityNumber(), true);
    MTH_3D_DOUBLE m, M;
    if (!GetExtremum(list, &m, &M)) return;
    const double depth = M.z - m.z;
    // A single frame or coplanar frames give no z step to size the grid with.
    if (!(depth > 1.0) || !std::isfinite(depth)) return;
    // In-plane sizes are the first frame's pixel spacings; the z size spreads the depth over the
    // frames. A depth of 51 with 25 frames gives (51 - 1) / 25 = 2. The depth test above keeps
    // this positive.
    h->voxelSize = MTH_3D_DOUBLE(first->GetColPixelSize(), first->GetRowPixelSize(), (depth - 1.0) / N);
    h->fuzzy = false;
    // Written as negated comparisons so that a NaN spacing is refused too. The sizes are divisors
    // further down.
    if (!(h->voxelSize.x > 0.0) || !(h->voxelSize.y > 0.0)) return;
    GetAxes(list, &h->axes[0], &h->axes[1]);
    // Derived from the first two axes, so GetAxes has to run before it.
    h->axes[2] = h->axes[0] ^ h->axes[1];
    // The box is widened on each side by 10 in x and y and by 5 in z, so the frames' outermost
    // pixels do not lie on the border of the grid.
    h->upperLeft = MTH_3D_DOUBLE(m.x - 10.0, m.y - 10.0, m.z - 5.0);
    h->lowerRight = MTH_3D_DOUBLE(M.x + 10.0, M.y + 10.0, M.z + 5.0);
    {
        DumpFile extremes("points_extremes_volume.txt");
        extremes.Point(h->upperLeft);
        extremes.Point(h->lowerRight);
    }
    const double extent[3] = {h->lowerRight.x - h->upperLeft.x, h->lowerRight.y - h->upperLeft.y,
                              h->lowerRight.z - h->upperLeft.z};
    const double size[3] = {h->voxelSize.x, h->voxelSize.y, h->voxelSize.z};
    double n[3];
    for (int a = 0; a < 3; ++a) {
        // Whole steps plus one, to count both ends. With a depth of 51 and a z size of 2, the
        // extent is 61 and trunc(30.5) + 1 gives 31 slices.
        n[a] = std::trunc(extent[a] / size[a]) + 1.0;
        // Checked while still a double, since converting NaN or an out-of-range value to unsigned
        // is undefined. The product is tested in doubles as well, where it cannot wrap around.
        if (!(n[a] >= 1.0) || n[a] > kMaxVoxels) return;
    }
    if (n[0] * n[1] * n[2] > kMaxVoxels) return;
    std::unique_ptr<VOL_DATA> voxels;
    // Running out of memory ends the construction without a grid; the exception does not reach the
    // caller.
    try {
        voxels = std::make_unique<VOL_DATA>(static_cast<unsigned>(n[0]), static_cast<unsigned>(n[1]),
                                            static_cast<unsigned>(n[2]));
    } catch (const std::bad_alloc&) {
        return;
    }
    voxels->Init(kEmpty);
    // h is null after this move, so the code below uses header or the local arrays n and size.
    header = std::move(h);
    data = std::move(voxels);
    surface = std::make_unique<VOL_DISP>();
    TakeHandle();
    {
        DumpFile corners("coins_volume.txt");
        // Offsets of the last voxel along each axis, hence n - 1 steps: 31 slices of 2 end at 60.
        const double xe = (n[0] - 1.0) * size[0], ye = (n[1] - 1.0) * size[1], ze = (n[2] - 1.0) * size[2];
        const double cs[8][3] = {{0, 0, 0},  {xe, 0, 0},  {xe, ye, 0},  {0, ye, 0},
                                 {0, 0, ze}, {xe, 0, ze}, {xe, ye, ze}, {0, ye, ze}};
        for (const auto& c : cs) {
            MTH_3D_DOUBLE p;
            GetCoordinatesFromVolumeToImage(MTH_3D_DOUBLE(c[0], c[1], c[2]), &p);
            corners.Point(p);
        }
    }
    // Both radii scale with the z voxel size: for a size of 2, R is 4 and r is 3. R is the
    // sampling radius of modes 3 to 6; the hole passes of modes 4 to 6 receive both.
    const double R = 2.0 * (depth - 1.0) / N;
    const double r = 1.5 * (depth - 1.0) / N;
    InterpolateUltrasound(list, mode, holeWindow, r, R);
    // Taken after the last voxel is written, so that the extremes describe the finished volume.
    data->SetMin();
    data->SetMax();
}

// Where a mode has a hole pass, it must follow the filling, because it draws on the voxels already
// written. Unknown modes take the default branch, so the result is true for every mode.
bool VOL_STRUCT::InterpolateUltrasound(const std::vector<DCM_STRUCT*>* frames, int mode, int holeWindow,
                                       double r, double R) {
    switch (mode) {
        case 0:
        case 2:
            if (mode == 0)
                Vol_UltrasoundInterpolPNNBinFilling(frames);
            else
                Vol_UltrasoundInterpolPNNBinFillingMoy(frames);
            // One pass may not close a wide gap, because values spread against the scan direction
            // only as far as the window reaches. In a single row with a reach of one voxel, -1 -1
            // -1 50 becomes -1 -1 50 50 after one pass and -1 50 50 50 after two.
            for (int pass = 0; pass < 30; ++pass) Vol_UltrasoundInterpolPNNHoleFilling(frames, holeWindow);
            return true;
        // No hole pass here: this method writes every voxel itself.
        case 1: Vol_UltrasoundInterpolVNN(frames); return true;
        case 3:
            CalculVoxelIntensitySM(frames, R);
            Vol_UltrasoundInterpolSMHoleFilling(frames, holeWindow);
            return true;
        case 4:
            CalculVoxelIntensityDW1(frames, R);
            Vol_UltrasoundInterpolDW1HoleFilling(frames, holeWindow, r, R);
            return true;
        case 5:
            CalculVoxelIntensityDW2(frames, R);
            Vol_UltrasoundInterpolDW2HoleFilling(frames, holeWindow, r, R);
            return true;
        case 6:
            CalculVoxelIntensityGWM(frames, R);
            Vol_UltrasoundInterpolGWMHoleFilling(frames, holeWindow, r, R);
            return true;
        case 7:
            Vol_UltrasoundInterpolRBF(frames);
            Vol_UltrasoundInterpolPNNHoleFilling(frames, holeWindow);
            return true;
        // Same filling as mode 0, but with a single hole pass instead of 30.
        default:
            Vol_UltrasoundInterpolPNNBinFilling(frames);
            Vol_UltrasoundInterpolPNNHoleFilling(frames, holeWindow);
            return true;
    }
}

// Each pixel goes to one still empty corner of its cell. A voxel that already has a value is never
// overwritten, so earlier frames take precedence, and a pixel whose corners are all taken or
// outside is dropped.
void VOL_STRUCT::Vol_UltrasoundInterpolPNNBinFilling(const std::vector<DCM_STRUCT*>* frames) {
    BinScan(this, frames, [this](const MTH_3D_DOUBLE& q, const int(*corners)[3], int value) {
        VOL_DATA& d = *data;
        int chosen = -1;
        // The last corner that passes the tests is kept. If corner 7 is already filled and 5 and 6
        // are empty, the value goes to 6.
        for (int k = 0; k < 8; ++k) {
            const int* p = corners[k];
            if (!Inside(d, p) || d.GetValue(p[0], p[1], p[2]) != kEmpty) continue;
            const double dx = p[0] - q.x, dy = p[1] - q.y, dz = p[2] - q.z;
            if (std::sqrt(dx * dx + dy * dy + dz * dz) < 10.0) chosen = k;
        }
        if (chosen >= 0)
            d.SetValue(corners[chosen][0], corners[chosen][1], corners[chosen][2],
                       int{Vol_ValueToVoxel(value)});
    });
}

void VOL_STRUCT::Vol_UltrasoundInterpolPNNBinFillingMoy(const std::vector<DCM_STRUCT*>* frames) {
    // The update is a running half-sum, not a mean over all pixels, so later values weigh more and
    // the order of the frames matters. Values 100, 50 and 20 give 100, then 75, then 95 / 2 = 47
    // in integer division, where their mean would be 56.
    BinScan(this, frames, [this](const MTH_3D_DOUBLE&, const int(*corners)[3], int value) {
        VOL_DATA& d = *data;
        const int* p = corners[7];  // every corner lies within the distance bound: the last wins
        if (!Inside(d, p)) return;
        // The empty mark must not enter the half-sum, so the first value to arrive replaces it
        // outright.
        const int w = d.GetValue(p[0], p[1], p[2]);
        const int16_t v = Vol_ValueToVoxel(value);
        d.SetValue(p[0], p[1], p[2], w == kEmpty ? int{v} : (w + v) / 2);
    });
}

namespace {

// Mean of the values (not -1) of the clipped window around (x, y, z) over the raw voxels (x
// fastest); -1 when it holds none, so the hole waits for a later pass.
float WindowMean(const int16_t* v, int X, int Y, int Z, int x, int y, int z, int n) {
    int x0, x1, y0, y1, z0, z1;
    VolHoleWindow(x, X, n, x0, x1);
    VolHoleWindow(y, Y, n, y0, y1);
    VolHoleWindow(z, Z, n, z0, z1);
    double sum = 0.0;
    int count = 0;
    for (int k = z0; k <= z1; ++k)
        for (int j = y0; j <= y1; ++j) {
            // The cast makes the whole index size_t, as a large grid can exceed the range of int.
            // In a 10 by 20 grid, voxel (3, 2, 1) lies at (1 * 20 + 2) * 10 + 3 = 223.
            const int16_t* row = v + (static_cast<size_t>(k) * Y + j) * X;
            for (int i = x0; i <= x1; ++i)
                if (row[i] != kEmpty) sum += row[i], ++count;
        }
    // The test also avoids dividing by zero.
    return count == 0 ? static_cast<float>(kEmpty) : static_cast<float>(sum / count);
}

}  // namespace

// Same mean as the hole pass, for one voxel and without changing the grid. The voxel itself counts
// when it is filled. A missing grid or a position outside it gives -1, the same answer as an empty
// window.
float VOL_STRUCT::GetNeighboors(int x, int y, int z, int n) const {
    if (!data || data->GetIDataAddress() == nullptr) return static_cast<float>(kEmpty);
    const int X = static_cast<int>(data->GetXSize()), Y = static_cast<int>(data->GetYSize()),
              Z = static_cast<int>(data->GetZSize());
    if (x < 0 || y < 0 || z < 0 || x >= X || y >= Y || z >= Z) return static_cast<float>(kEmpty);
    return WindowMean(data->GetIDataAddress(), X, Y, Z, x, y, z, n);
}

void VOL_STRUCT::Vol_UltrasoundInterpolPNNHoleFilling(const std::vector<DCM_STRUCT*>*, int holeWindow) {
    if (!HasGrid(this)) return;
    VOL_DATA& d = *data;
    const int X = static_cast<int>(d.GetXSize()), Y = static_cast<int>(d.GetYSize()),
              Z = static_cast<int>(d.GetZSize());
    // Works on the raw buffer; WindowMean reads the same memory that this loop writes, which is
    // how filled holes feed later ones.
    int16_t* v = d.GetIDataAddress();
    TSTD_WAIT_BAR bar;
    bar.SetTitle("Reconstruction du Volume en cours (2/2)");
    bar.SetNbOfSteps(Z);
    // In place: a hole filled earlier in the pass counts for the holes after it.
    for (int z = 0; z < Z; ++z) {
        for (int y = 0; y < Y; ++y) {
            int16_t* row = v + (static_cast<size_t>(z) * Y + y) * X;
            for (int x = 0; x < X; ++x)
                if (row[x] == kEmpty)
                    row[x] =
                        Vol_ValueToVoxel(static_cast<double>(WindowMean(v, X, Y, Z, x, y, z, holeWindow)));
        }
        bar.Step("  ");
    }
}

// Works from voxels to frames: each voxel is matched to a frame by NearestFrame, projected into
// it, and takes the value of the pixel it falls on, without blending.
void VOL_STRUCT::Vol_UltrasoundInterpolVNN(const std::vector<DCM_STRUCT*>* frames) {
    if (!HasGrid(this) || frames == nullptr || frames->empty()) return;
    VOL_DATA& d = *data;
    const VOL_HEADER& h = *header;
    const int X = static_cast<int>(d.GetXSize()), Y = static_cast<int>(d.GetYSize()),
              Z = static_cast<int>(d.GetZSize());
    // One plane per frame in the same order, so an index into planes is also valid in the frame
    // list. They are built once because the loop below consults them for every voxel.
    std::vector<FramePlane> planes;
    planes.reserve(frames->size());
    for (const DCM_STRUCT* frame : *frames) planes.emplace_back(frame);
    TSTD_WAIT_BAR bar;
    bar.SetTitle("Interpolation VNN du Volume en cours...");
    bar.SetNbOfSteps(Z);
    for (int k = 0; k < Z; ++k) {
        for (int j = 0; j < Y; ++j)
            for (int i = 0; i < X; ++i) {
                const MTH_3D_DOUBLE p = VolVoxelPosition(h, i, j, k);
                const int index = NearestFrame(planes, p);
                int value = 0;  // no frame within reach, or a projection outside the frame
                if (index >= 0) {
                    const FramePlane& plane = planes[static_cast<size_t>(index)];
                    double u = 0.0, v = 0.0;
                    // Gives fractional column and row; the casts below drop the fraction, so 2.7
                    // reads pixel 2 and -0.4 reads pixel 0. The upper bounds are strict, which
                    // keeps the truncated index at or below the last pixel.
                    plane.Pixel(p, u, v);
                    // Truncation toward zero: less than a pixel before the first column reads it.
                    if (u > -1.0 && v > -1.0 && u < plane.columns && v < plane.rows) {
                        const DCM_STRUCT* frame = (*frames)[static_cast<size_t>(index)];
                        value = frame->Data
                                    ? frame->Data->GetValue(static_cast<unsigned>(static_cast<int>(u)),
                                                            static_cast<unsigned>(static_cast<int>(v)))
                                    : 0;
                    }
                }
                // Written even when the value is 0, so voxels out of reach of the frames become 0
                // and do not keep the empty mark.
                d.SetValue(i, j, k, int{Vol_ValueToVoxel(value)});
            }
        bar.Step("  ");
    }
}
