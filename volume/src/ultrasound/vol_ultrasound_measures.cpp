// Measures of the ultrasound interpolation modes: pixels of the frames left out, the volume rebuilt
// without them, and the mean absolute difference at their nearest voxels.
#include <Dicom/dcm_data.h>
#include <Dicom/dcm_image_list.h>
#include <Dicom/dcm_struct.h>
#include <Volume/vol_data.h>
#include <Volume/vol_struct.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "vol_ultrasound_internal.h"

namespace {

// The true position and grey value of one frame pixel, kept before its copy is zeroed so the
// rebuilt volume can be compared with it.
struct LeftOut {
    MTH_3D_DOUBLE position;
    double value;
};

// |v - W(nearest corner)|: q the point in voxel units of `frame` (the volume whose axes and corner
// place it) with `sizes` the voxel sizes; the nearest of the cell's eight corners, the first of
// equals in the fixed order; 0 read outside W.
double PixelError(const LeftOut& p, const VOL_STRUCT& frame, const VOL_STRUCT& sizes, const VOL_STRUCT& W) {
    MTH_3D_DOUBLE d;
    frame.GetCoordinatesFromImageToVolume(p.position, &d);
    const MTH_3D_DOUBLE q(d.x / sizes.GetXVoxelSize(), d.y / sizes.GetYVoxelSize(),
                          d.z / sizes.GetZVoxelSize());
    int corners[8][3];
    double voxel = 0.0;
    // For q = (1.2, 3.0, 4.6) the corner (1, 3, 5) wins at about 0.447. Its twin from the ceil of
    // y is at the same distance, but the strict comparison keeps the earlier one. An index refused
    // by VolCellCorners leaves voxel at 0.
    if (VolCellCorners(q, corners)) {
        int best = 0;
        double bestDistance = 0.0;
        for (int k = 0; k < 8; ++k) {
            const double dx = corners[k][0] - q.x, dy = corners[k][1] - q.y, dz = corners[k][2] - q.z;
            const double dist = std::sqrt(dx * dx + dy * dy + dz * dz);
            if (k == 0 || dist < bestDistance) best = k, bestDistance = dist;
        }
        const int* c = corners[best];
        const VOL_DATA& data = *W.data;
        // The cell may straddle the grid's border, so the chosen corner is tested before GetValue.
        // Outside, the error becomes the pixel's own magnitude.
        if (c[0] >= 0 && c[1] >= 0 && c[2] >= 0 && c[0] < static_cast<int>(data.GetXSize()) &&
            c[1] < static_cast<int>(data.GetYSize()) && c[2] < static_cast<int>(data.GetZSize()))
            voxel = data.GetValue(c[0], c[1], c[2]);
    }
    return std::fabs(p.value - voxel);
}

// Must hold before CentrePoint or PixelError, which dereference header or data without testing
// them.
bool HasGrid(const VOL_STRUCT& v) {
    return v.header && v.data && v.data->GetIDataAddress() != nullptr;
}

// The patient position of the reference volume's centre voxel.
MTH_3D_DOUBLE CentrePoint(const VOL_STRUCT& v) {
    // The cast truncates: 5 voxels give index 2, 4 also give 2, and 1 gives 0.
    return VolVoxelPosition(*v.header, static_cast<int>(0.5 * v.data->GetXSize()),
                            static_cast<int>(0.5 * v.data->GetYSize()),
                            static_cast<int>(0.5 * v.data->GetZSize()));
}

// Dereferences Data unchecked, so callers pass the frame through Readable first.
LeftOut Pixel(DCM_STRUCT* frame, int column, int row) {
    LeftOut p;
    p.position = frame->Get3DPoint(column, row);
    p.value = frame->Data->GetValue(static_cast<unsigned>(column), static_cast<unsigned>(row));
    return p;
}

// The positive sizes also keep the mean over rows * columns from dividing by zero.
bool Readable(const DCM_STRUCT* f) {
    return f != nullptr && f->Data && f->Data->GetIDataAddress() != nullptr && f->GetNbOfCols() > 0 &&
           f->GetNbOfRows() > 0;
}

}  // namespace

// Blanks random pixels of the frame nearest the volume's centre, rebuilds a volume and averages
// the errors at those pixels. A result of 0.0 can mean a perfect match or that nothing could be
// measured.
double VOL_STRUCT::Test_Interpolation(const std::vector<DCM_STRUCT*>* frames, unsigned int percent, int mode,
                                      int radius, std::optional<uint32_t> seed) const {
    if (!HasGrid(*this) || frames == nullptr || frames->empty()) return 0.0;
    const MTH_3D_DOUBLE centre = CentrePoint(*this);
    const int index = Dcm_GetNearstImage(frames, &centre);
    if (index < 0 || static_cast<size_t>(index) >= frames->size()) return 0.0;
    DCM_STRUCT* F = (*frames)[static_cast<size_t>(index)];
    if (!Readable(F)) return 0.0;
    const int rows = F->GetNbOfRows(), columns = F->GetNbOfCols();
    // With no pixels to leave out, nothing is rebuilt: this volume is compared with every pixel of
    // the frame.
    if (percent == 0) {
        double sum = 0.0;
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < columns; ++j) sum += PixelError(Pixel(F, j, i), *this, *this, *this);
        return sum / (static_cast<double>(rows) * columns);
    }
    // Multiplied in 64 bits before dividing, which rounds down: 10 x 10 pixels at 5 percent give
    // 5, but 3 x 3 at 10 percent give 90 / 100 = 0.
    const unsigned long long N =
        static_cast<unsigned long long>(rows) * static_cast<unsigned long long>(columns) * percent / 100ull;
    if (N == 0) return 0.0;  // nothing left out: nothing to measure
    auto F2 = std::make_unique<DCM_STRUCT>(*F, false);
    if (!F2->Data || F2->Data->GetIDataAddress() == nullptr) return 0.0;
    std::vector<DCM_STRUCT*> list;
    for (size_t f = 0; f < frames->size(); ++f)
        if (f != static_cast<size_t>(index)) list.push_back((*frames)[f]);
    // A given seed repeats the same draws; without one the clock varies them. Swapping the row and
    // column draws below would change the pixels a seed selects.
    std::mt19937 generator(
        seed ? *seed : static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count()));
    std::uniform_int_distribution<int> rowDraw(0, rows - 1), columnDraw(0, columns - 1);
    std::vector<LeftOut> table;
    table.reserve(static_cast<size_t>(N));
    for (unsigned long long n = 0; n < N; ++n) {
        const int i = rowDraw(generator), j = columnDraw(generator);
        // Read from F, not from the blanked F2, so a pixel drawn twice keeps its true value and
        // simply counts twice in the mean.
        table.push_back(Pixel(F, j, i));
        F2->Data->SetValue(static_cast<unsigned>(j), static_cast<unsigned>(i), int32_t{0});
    }
    // The list only borrows F2, which stays owned here until the function returns.
    list.push_back(F2.get());
    VOL_STRUCT V(&list, mode, false, 0, radius);
    if (!HasGrid(V)) return 0.0;
    double sum = 0.0;
    for (const LeftOut& p : table) sum += PixelError(p, *this, *this, V);
    return sum / static_cast<double>(N);
}

// Blanks whole frames, the nearest to the centre first, instead of scattered pixels of one frame.
double VOL_STRUCT::CalculCout(const std::vector<DCM_STRUCT*>* frames, unsigned int frameCountTimes100,
                              int mode, int radius) const {
    if (!HasGrid(*this) || frames == nullptr || frames->empty()) return 0.0;
    // Whole frames only: 250 gives 2 and 99 gives 0, capped at the number of frames.
    const size_t k = std::min<size_t>(frameCountTimes100 / 100u, frames->size());
    if (k == 0) return 0.0;
    const MTH_3D_DOUBLE centre = CentrePoint(*this);
    // Candidates shrinks so each search finds the next nearest frame, while rebuilt keeps its
    // length as blank copies replace the originals.
    std::vector<DCM_STRUCT*> candidates = *frames, rebuilt = *frames;
    std::vector<std::unique_ptr<DCM_STRUCT>> blanks;
    std::vector<LeftOut> table;
    for (size_t n = 0; n < k; ++n) {
        const int index = Dcm_GetNearstImage(&candidates, &centre);
        if (index < 0 || static_cast<size_t>(index) >= candidates.size()) break;
        DCM_STRUCT* F = candidates[static_cast<size_t>(index)];
        candidates.erase(candidates.begin() + index);
        // Always found: both lists lose the same originals, and only rebuilt gains the blanks.
        rebuilt.erase(std::find(rebuilt.begin(), rebuilt.end(), F));
        if (!Readable(F)) return 0.0;
        auto F2 = std::make_unique<DCM_STRUCT>(*F, true);
        if (!F2->Data || F2->Data->GetIDataAddress() == nullptr) return 0.0;
        for (int i = 0; i < F->GetNbOfRows(); ++i)
            for (int j = 0; j < F->GetNbOfCols(); ++j) {
                table.push_back(Pixel(F, j, i));
                F2->Data->SetValue(static_cast<unsigned>(j), static_cast<unsigned>(i), int32_t{0});
            }
        rebuilt.push_back(F2.get());
        // Moving the unique_ptr leaves the frame at the same address, so the raw pointer in
        // rebuilt stays valid.
        blanks.push_back(std::move(F2));
    }
    if (table.empty()) return 0.0;
    VOL_STRUCT V(&rebuilt, mode, false, 0, radius);
    if (!HasGrid(V)) return 0.0;
    double sum = 0.0;
    // Points are placed through V here, whereas Test_Interpolation places them through this
    // volume.
    for (const LeftOut& p : table) sum += PixelError(p, V, *this, V);
    return sum / static_cast<double>(table.size());
}
