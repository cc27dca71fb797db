// Helpers shared by the texture and wavelet sources of Voxelmill (not installed): the blanket
// dimension at one voxel, the lines of a volume along an axis, and the undecimated wavelet frame.
#pragma once

#include <Maths/mth_fft.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vpg_internal {

// Blanket dimension at (column, row, slice) of an X x Y x Z voxel buffer: upper and lower blankets
// grown over a cube 2h + 3 cells wide and 2hz + 3 deep (one slice and 3 x 3 neighbourhoods when hz
// is 0), the upper never below 0 and the lower never above 1000; 3 - slope of ln(area / 2e) on
// ln e, e = 1 .. nbScales, in the precision Real. The caller keeps the neighbourhood (h + 1 in-plane,
// hz + 1 slices when hz > 0) inside the buffer.
template <typename Real>
Real BlanketDimension(const int16_t* v, int64_t X, int64_t Y, int row, int column, int slice, int h, int hz,
                      int nbScales) {
    const int s = 2 * h + 3;
    const int depth = hz > 0 ? 2 * hz + 3 : 1;
    const int zc = hz > 0 ? hz + 1 : 0;  // cube slice of the voxel
    const size_t cells = static_cast<size_t>(depth) * s * s;
    std::vector<int> U(cells), L(cells), U2(cells), L2(cells);
    auto at = [s](int i, int j, int l) { return (static_cast<size_t>(i) * s + j) * s + l; };
    for (int dz = 0; dz < depth; ++dz)
        for (int dy = 0; dy < s; ++dy) {
            const int16_t* line =
                v + static_cast<size_t>((column - h - 1) + X * ((row - h - 1 + dy) + Y * (slice - zc + dz)));
            for (int dx = 0; dx < s; ++dx) {
                const size_t c = at(dz, dy, dx);
                U[c] = L[c] = U2[c] = L2[c] = line[dx];
            }
        }
    const int i0 = hz > 0 ? hz : 0, i1 = hz > 0 ? 2 * hz + 1 : 0, reach = hz > 0 ? 1 : 0;
    std::vector<Real> logScale(nbScales), logArea(nbScales);
    for (int e = 1; e <= nbScales; ++e) {
        const int k = e - 1;
        logScale[k] = std::log(static_cast<Real>(e));
        Real area = 0;
        for (int i = i0; i <= i1; ++i)
            for (int j = h; j <= 2 * h + 1; ++j)
                for (int l = h; l <= 2 * h + 1; ++l) {
                    int u = 0, b = 1000;
                    for (int a = -reach; a <= reach; ++a)
                        for (int c = -1; c <= 1; ++c)
                            for (int g = -1; g <= 1; ++g) {
                                const size_t n = at(i + a, j + c, l + g);
                                u = std::max(u, U[n]);
                                b = std::min(b, L[n]);
                            }
                    const size_t p = at(i, j, l);
                    u = std::max(u, U[p] + 1);
                    b = std::min(b, L[p] - 1);
                    area += static_cast<Real>(u - b);
                    U2[p] = u;
                    L2[p] = b;
                }
        area /= static_cast<Real>(2) * static_cast<Real>(e);
        logArea[k] = area == 0 ? Real(0) : std::log(area);
        U = U2;
        L = L2;
    }
    return static_cast<Real>(3) - Mth_Pente(logScale.data(), logArea.data(), nbScales);
}

// Calls fn(inBase, inStride, outBase, outStride) for every line along axis (0 x, 1 y, 2 z) of an
// X x Y x Z input, the output having outLength samples along that axis and the input's other sizes.
void ForEachLine(int64_t X, int64_t Y, int64_t Z, int axis, int64_t outLength,
                 const std::function<void(size_t, size_t, size_t, size_t)>& fn);

// One undecimated step along axis (0 x, 1 y, 2 z): low[i] = sum_t h[t] f[(i + t 2^scale) mod n],
// high[i] = sum_m (-1)^m h[m] f[(i - m 2^scale) mod n], single-precision sums; either output may be
// null.
template <typename In>
void DwfStep(const In* in, int64_t X, int64_t Y, int64_t Z, const std::vector<float>& taps, int axis,
             int scale, float* low, float* high);

// The eight sub-bands of the frame of an X x Y x Z voxel buffer (stages x, z, y), made depth first
// and handed to sink(index, band) one at a time, index 0 .. 7 for LLL .. HHH; at most three float
// volumes live beside the ones the sink keeps. step() is called six times: after stage 1, after
// each stage-2 pair and after each stage-3 pair but the last. False (nothing handed) for a wavelet number
// without low-pass taps.
[[nodiscard]] bool DwfFrame(const int16_t* voxels, int64_t X, int64_t Y, int64_t Z, int wavelet, int scale,
                            const std::function<void(int, std::unique_ptr<float[]>)>& sink,
                            const std::function<void()>& step);

// Population deviation over the voxels within h (x, y) and hz (z) of (x, y, z) inside the volume,
// single-precision sums; 0 for a variance not above 0.
float LocalStd(const float* band, int64_t X, int64_t Y, int64_t Z, int64_t x, int64_t y, int64_t z, int64_t h,
               int64_t hz);

// The low-pass taps of a wavelet number (empty for none).
std::vector<float> LowTaps(int wavelet);

}  // namespace vpg_internal
