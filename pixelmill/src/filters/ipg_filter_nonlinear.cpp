// The non-linear filters of the filter operation: median (505), Nagao (506), Chi2 (508) and the
// adaptive denoising (504).
#include <Maths/mth_xy_plot.h>
#include <Pixelmill/ipg_filter_processing.h>
#include <Pixelmill/ipg_statistic1.h>
#include <StdForms/std_wait_bar.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "ipg_selection_network.h"

namespace {

// Windows up to this many values go through the selection network, larger ones through a
// selection on a buffer.
constexpr size_t kNetworkLimit = 64;
// Number of neighbouring pixels handled together. It is a compile-time constant so that the inner
// comparator loop has a fixed length.
constexpr size_t kLanes = 32;

// Median of each row's windows, kLanes pixels at a time: the network runs on whole lanes, which
// the compiler turns into vector minimum / maximum. T is int16_t when the input's values span at most
// 65536 (they are then shifted by offset, which keeps their order), int32_t otherwise (offset 0).
template <typename T>
void MedianRowsByNetwork(const int32_t* in, int32_t* out, size_t cols, size_t rows, size_t w, size_t h,
                         int64_t offset, TSTD_WAIT_BAR* bar) {
    // The window sides must be odd, which makes n odd and n / 2 the exact middle rank: a 3x3
    // window has n = 9 and its median ends up at index 4.
    const size_t n = w * h;
    const size_t hx = w / 2;
    const size_t hy = h / 2;
    // The comparators depend only on n, so one list serves the whole image. Only position n / 2 is
    // requested, and it is the only one read afterwards.
    const std::vector<Ipg_Comparator> net = Ipg_SelectionNetwork(n, {n / 2});
    // Value k of the window belonging to lane l is stored at k * kLanes + l, so that one
    // comparator works on two contiguous runs.
    std::vector<T> v(n * kLanes, T(0));
    // Written as y + hy < rows because rows - hy would wrap around for an image shorter than half
    // the window. Pixels too close to the edge for a full window are not written.
    for (size_t y = hy; y + hy < rows; ++y) {
        for (size_t x0 = hx; x0 + hx < cols; x0 += kLanes) {
            // The last block of a row may be shorter. With cols = 100 and w = 3 the blocks start
            // at 1, 33, 65 and 97, and the last has min(32, 100 - 1 - 97) = 2 lanes, columns 97
            // and 98.
            const size_t lanes = std::min(kLanes, cols - hx - x0);
            for (size_t dy = 0; dy < h; ++dy)
                for (size_t dx = 0; dx < w; ++dx) {
                    T* dst = &v[(dy * w + dx) * kLanes];
                    const int32_t* src = in + (y + dy - hy) * cols + (x0 + dx - hx);
                    // For int16_t the offset is the image minimum plus 32768, so the minimum maps
                    // to -32768 and a value 65535 above it to 32767, just filling the type.
                    for (size_t l = 0; l < lanes; ++l) dst[l] = static_cast<T>(src[l] - offset);
                }
            for (const Ipg_Comparator& c : net) {
                T* a = &v[c.first * kLanes];
                T* b = &v[c.second * kLanes];
                // All lanes are processed even in a short block. The surplus ones hold leftovers,
                // which do no harm because only the first lanes results are copied out.
                for (size_t l = 0; l < kLanes; ++l) {
                    const T lo = std::min(a[l], b[l]);
                    const T hi = std::max(a[l], b[l]);
                    a[l] = lo;
                    b[l] = hi;
                }
            }
            const T* mid = &v[(n / 2) * kLanes];
            // Adding the offset back restores the original grey level.
            for (size_t l = 0; l < lanes; ++l) out[y * cols + x0 + l] = static_cast<int32_t>(mid[l] + offset);
        }
        if (bar) bar->Step(" ");
    }
}

// Gives the same medians as the network version for windows too large for it, one pixel at a time.
// The buffer is refilled from the image for each pixel because the selection reorders it, so
// nothing can be reused from the previous window.
void MedianRowsBySelection(const int32_t* in, int32_t* out, size_t cols, size_t rows, size_t w, size_t h,
                           TSTD_WAIT_BAR* bar) {
    const size_t n = w * h;
    const size_t hx = w / 2;
    const size_t hy = h / 2;
    std::vector<int32_t> window(n);
    for (size_t y = hy; y + hy < rows; ++y) {
        for (size_t x = hx; x + hx < cols; ++x) {
            size_t k = 0;
            for (size_t dy = 0; dy < h; ++dy) {
                const int32_t* src = in + (y + dy - hy) * cols + (x - hx);
                for (size_t dx = 0; dx < w; ++dx) window[k++] = src[dx];
            }
            // A full sort is not needed: this puts the value of rank n / 2 in its sorted place and
            // leaves the rest only partitioned around it.
            std::nth_element(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(n / 2),
                             window.end());
            out[y * cols + x] = window[n / 2];
        }
        if (bar) bar->Step(" ");
    }
}

// The nine 5x5 masks of the Nagao filter, rows top to bottom: pentagons to the right, bottom, left
// and top, hexagons to the top-right, bottom-right, bottom-left and top-left, the central square.
const char* const kNagaoMasks[9] = {
    "00000"
    "00011"
    "00111"
    "00011"
    "00000",
    "00000"
    "00000"
    "00100"
    "01110"
    "01110",
    "00000"
    "11000"
    "11100"
    "11000"
    "00000",
    "01110"
    "01110"
    "00100"
    "00000"
    "00000",
    "00011"
    "00111"
    "00110"
    "00000"
    "00000",
    "00000"
    "00000"
    "00110"
    "00111"
    "00011",
    "00000"
    "00000"
    "01100"
    "11100"
    "11000",
    "11000"
    "11100"
    "01100"
    "00000"
    "00000",
    "00000"
    "01110"
    "01110"
    "01110"
    "00000"};

}  // namespace

// Replaces each pixel by the median of the window around it. The user filter supplies only the
// window size; its coefficients are not read. The input and output must be separate buffers of
// equal size, because later windows still read input pixels whose results have already been
// written.
bool IPG_FILTER_PROCESSING::MedianFilter() {
    if (!UserFilter) {
        Ipg_Message("Le filtre utilisateur n'est pas défini");
        return false;
    }
    const int w = UserFilter->GetSizeX();
    const int h = UserFilter->GetSizeY();
    // An even side would have no centre pixel.
    if (w < 1 || h < 1 || w % 2 == 0 || h % 2 == 0) {
        Ipg_Message("Erreur de parité du filtre médian !");
        return false;
    }
    const int32_t* in = Ipg_Pixels(ImaIn);
    int32_t* out = Ipg_Pixels(ImaOut);
    if (in == nullptr || out == nullptr || !Ipg_SameSize(ImaIn, ImaOut)) return false;
    const size_t cols = ImaIn->Data->GetNbOfCols();
    const size_t rows = ImaIn->Data->GetNbOfRows();
    std::unique_ptr<TSTD_WAIT_BAR> bar;
    if (WaitbarVisible) {
        bar = std::make_unique<TSTD_WAIT_BAR>();
        bar->SetTitle("filtrage Médian");
        // One step for each row that gets a full window; the maximum covers images shorter than
        // the window, where the difference is negative.
        bar->SetNbOfSteps(std::max(0, static_cast<int>(rows) - 2 * (h / 2)));
    }
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    if (n <= kNetworkLimit) {
        const size_t size = cols * rows;
        // On an empty image both iterators point to the end, so the size test below must come
        // before they are dereferenced. The difference is taken in 64 bits because the extremes of
        // int32_t are too far apart for 32.
        const auto [lo, hi] = std::minmax_element(in, in + size);
        if (size > 0 && static_cast<int64_t>(*hi) - *lo <= 65535)
            MedianRowsByNetwork<int16_t>(in, out, cols, rows, w, h, static_cast<int64_t>(*lo) + 32768,
                                         bar.get());
        else
            MedianRowsByNetwork<int32_t>(in, out, cols, rows, w, h, 0, bar.get());
    } else {
        MedianRowsBySelection(in, out, cols, rows, w, h, bar.get());
    }
    ImaOut->Data->SetMinMax();
    return true;
}

// Smooths without blurring edges: among nine masks around a pixel it picks the one with the
// smallest variance, the most uniform neighbourhood, and writes the mean of that mask. The loop
// skips invalid pixels and the two outermost rows and columns.
bool IPG_FILTER_PROCESSING::Nagao_5_x_5() {
    if (!CheckImages()) return false;
    PrepareBorder(5, 5);
    const int32_t* in = Ipg_Pixels(ImaIn);
    int32_t* out = Ipg_Pixels(ImaOut);
    const int32_t* mask = Roi ? Ipg_Pixels(Roi) : nullptr;
    const size_t cols = ImaIn->Data->GetNbOfCols();
    const size_t rows = ImaIn->Data->GetNbOfRows();
    // A pixel counts when it does not exceed IPG_MAX_VALUE and, if there is a region of interest,
    // lies inside it. A region of interest without pixel data rejects everything.
    const auto valid = [&](size_t i) {
        return in[i] <= IPG_MAX_VALUE && (Roi == nullptr || (mask != nullptr && mask[i] == DCM_BINARY_VALUE));
    };
    for (size_t y = 2; y + 2 < rows; ++y)
        for (size_t x = 2; x + 2 < cols; ++x) {
            if (!valid(y * cols + x)) continue;
            float best = FLT_MAX;
            double bestMean = 0.0;
            for (const char* m : kNagaoMasks) {
                double sum = 0.0;
                int count = 0;
                double values[25];
                for (size_t k = 0; k < 25; ++k) {
                    if (m[k] != '1') continue;
                    // Turns the mask position into an offset from the centre: k = 8 is row 1,
                    // column 3, so one row up and one column to the right.
                    const size_t i = (y + k / 5 - 2) * cols + (x + k % 5 - 2);
                    if (!valid(i)) continue;
                    values[count++] = in[i];
                    sum += in[i];
                }
                // count is at least 1, because each mask includes the centre and the centre was
                // checked above. A mask left with the centre alone has variance 0, so the pixel
                // may simply keep its value.
                const double mean = sum / count;
                double var = 0.0;
                for (int k = 0; k < count; ++k) var += (values[k] - mean) * (values[k] - mean);
                var /= count;
                // The best variance is kept in single precision: a later mask must beat the rounded value.
                if (var < best) {
                    // When rounding goes up, a later mask with exactly the same variance can also
                    // win, so the order of the masks can affect the result.
                    best = static_cast<float>(var);
                    bestMean = mean;
                }
            }
            // Rounds to nearest with halves away from zero: 2.5 gives 3 and -2.5 gives -3.
            out[y * cols + x] = static_cast<int32_t>(bestMean >= 0.0 ? bestMean + 0.5 : bestMean - 0.5);
        }
    return SetRangeAndApplyMode();
}

// Measures how far the surroundings of a pixel are from a straight grey-level profile. Within a
// 5x5 window it fits a line to the row, the column and both diagonals through the pixel, and keeps
// the smallest absolute chi2. One well-fitting direction is therefore enough for a low result.
bool IPG_FILTER_PROCESSING::Chi2() {
    if (Ipg_Pixels(ImaOut) == nullptr || Ipg_Pixels(ImaIn) == nullptr || !Ipg_SameSize(ImaIn, ImaOut))
        return false;
    ImaOut->Data->SetPrecision(100);
    const size_t cols = ImaIn->Data->GetNbOfCols();
    const size_t rows = ImaIn->Data->GetNbOfRows();
    // The old buffer is released first so that both need not fit in memory together. A failed
    // allocation gives a null pointer and a false return instead of an exception.
    Chi2InFloat.reset();
    Chi2InFloat.reset(new (std::nothrow) float[cols * rows]());
    if (!Chi2InFloat) return false;
    const int32_t* in = Ipg_Pixels(ImaIn);
    int32_t* out = Ipg_Pixels(ImaOut);
    const int32_t* mask = Roi ? Ipg_Pixels(Roi) : nullptr;
    const auto valid = [&](size_t i) {
        return in[i] <= IPG_MAX_VALUE && (Roi == nullptr || (mask != nullptr && mask[i] == DCM_BINARY_VALUE));
    };
    std::vector<bool> processed(cols * rows, false);
    MTH_XY_PLOT lines[4];
    int32_t largest = 0;
    for (size_t y = 2; y + 2 < rows; ++y)
        for (size_t x = 2; x + 2 < cols; ++x) {
            const size_t at = y * cols + x;
            if (!valid(at)) continue;
            for (MTH_XY_PLOT& line : lines) line.ClearData();
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    const size_t i = (y + dy) * cols + (x + dx);
                    if (!valid(i)) continue;
                    // The centre lies on all four lines and positions such as dy = -1, dx = 2 on
                    // none, so a line gets at most five points.
                    const bool on[4] = {dy == 0, dx == 0, dx == dy, dx == -dy};
                    // The abscissa is the number of points already on the line, so skipped pixels
                    // leave no gap: valid pixels at dx = -2, 0 and 1 get abscissas 0, 1 and 2.
                    for (int k = 0; k < 4; ++k)
                        if (on[k]) lines[k].AddPoint(static_cast<float>(lines[k].GetNumberOfPoints()), in[i]);
                }
            float r = FLT_MAX;
            for (const MTH_XY_PLOT& line : lines) {
                // A line of fewer than two valid pixels lies on any straight line.
                const std::unique_ptr<MTH_XY_PLOT> fit = line.GetLinearRegression();
                // A missing fit counts as 0, which no absolute value can undercut, so it settles
                // the result for this pixel.
                const float chi = fit ? std::fabs(line.GetChi2(*fit)) : 0.0f;
                r = std::min(r, chi);
            }
            Chi2InFloat[at] = r;
            ImaOut->Data->SetValue(static_cast<unsigned>(x), static_cast<unsigned>(y),
                                   static_cast<double>(r));
            // Read back from the output rather than taken from r, so that the fill value below is
            // in the form the image stores.
            largest = std::max(largest, out[at]);
            processed[at] = true;
        }
    // Border and invalid pixels receive the largest result found, or 0 if no pixel was processed,
    // so they never pass for well-fitting ones.
    for (size_t i = 0; i < cols * rows; ++i)
        if (!processed[i]) out[i] = largest;
    // This overwrites the member for the closing call and it stays changed afterwards.
    Mode = 302;
    return SetRangeAndApplyMode();
}

// Tells whether a pixel belongs to the current region or, with allRegions, to any region. Labels
// are region indices and -1 means none. Before the first region, or once the labels have been
// cleared, the answer is false.
bool IPG_FILTER_PROCESSING::IsTreatedPixel(int x, int y, bool allRegions) const {
    if (CurrentRegion == -1 || x < 0 || y < 0 || Ipg_Pixels(ImaOut) == nullptr) return false;
    const size_t cols = ImaOut->Data->GetNbOfCols();
    const size_t rows = ImaOut->Data->GetNbOfRows();
    if (static_cast<size_t>(x) >= cols || static_cast<size_t>(y) >= rows) return false;
    const size_t i = static_cast<size_t>(y) * cols + static_cast<size_t>(x);
    if (i >= RegionLabels.size()) return false;
    return allRegions ? RegionLabels[i] >= 0 : RegionLabels[i] == CurrentRegion;
}

// Averages the pixels bordering the region, which must be the one numbered CurrentRegion, since
// its own pixels are recognised by that label. A neighbour is counted once for each region pixel
// it touches: above two side-by-side pixels, the one over the left pixel counts twice. Pixels of
// earlier regions contribute their replaced values.
int IPG_FILTER_PROCESSING::GetNeighboorsMeanGreyLevel(const std::vector<MTH_2D_INTEGER>& region) const {
    const int32_t* out = Ipg_Pixels(ImaOut);
    if (out == nullptr) return 0;
    const int cols = static_cast<int>(ImaOut->Data->GetNbOfCols());
    const int rows = static_cast<int>(ImaOut->Data->GetNbOfRows());
    int64_t sum = 0;
    int64_t count = 0;
    for (const MTH_2D_INTEGER& p : region)
        for (int y = p.y - 1; y <= p.y + 1; ++y)
            for (int x = p.x - 1; x <= p.x + 1; ++x) {
                if (x < 0 || y < 0 || x >= cols || y >= rows || IsTreatedPixel(x, y, false)) continue;
                sum += out[static_cast<size_t>(y) * cols + x];
                ++count;
            }
    // The division truncates toward zero, and 0 also stands for a region without any outside
    // neighbour.
    return count == 0 ? 0 : static_cast<int>(sum / count);
}

// Grows the current region from a seed through all eight neighbours, taking unlabelled pixels
// strictly above a threshold. CurrentRegion must already be the index of the new region, as a
// negative one is refused.
void IPG_FILTER_PROCESSING::AddPixel(int x, int y, int seedValue, std::vector<MTH_2D_INTEGER>& region) {
    const int32_t* out = Ipg_Pixels(ImaOut);
    if (out == nullptr || CurrentRegion < 0) return;
    const int cols = static_cast<int>(ImaOut->Data->GetNbOfCols());
    const int rows = static_cast<int>(ImaOut->Data->GetNbOfRows());
    if (RegionLabels.size() != static_cast<size_t>(cols) * rows)
        RegionLabels.assign(static_cast<size_t>(cols) * rows, -1);
    if (x < 0 || y < 0 || x >= cols || y >= rows) return;
    // The threshold is fixed for the whole growth: a seed of 500 with AdaptiveLevel 80 admits
    // neighbours above 420. The seed itself is added without this test.
    const int64_t threshold = std::llabs(static_cast<int64_t>(seedValue) - AdaptiveLevel);
    // Depth-first with an explicit stack: the same region as the recursive growth, whatever its size.
    std::vector<MTH_2D_INTEGER> stack;
    RegionLabels[static_cast<size_t>(y) * cols + x] = CurrentRegion;
    region.emplace_back(x, y);
    stack.emplace_back(x, y);
    while (!stack.empty()) {
        const MTH_2D_INTEGER p = stack.back();
        stack.pop_back();
        for (int ny = p.y - 1; ny <= p.y + 1; ++ny)
            for (int nx = p.x - 1; nx <= p.x + 1; ++nx) {
                if (nx < 0 || ny < 0 || nx >= cols || ny >= rows) continue;
                const size_t i = static_cast<size_t>(ny) * cols + nx;
                if (RegionLabels[i] >= 0 || out[i] <= threshold) continue;
                // Labelled when pushed, not when popped; otherwise a pixel reached from several
                // neighbours would enter the region more than once.
                RegionLabels[i] = CurrentRegion;
                region.emplace_back(nx, ny);
                stack.emplace_back(nx, ny);
            }
    }
}

// Flattens bright spots: starting from the brightest pixels it grows regions and replaces each by
// the mean of its surroundings. It works on a copy of the input in the output image, so later
// regions see the earlier replacements.
bool IPG_FILTER_PROCESSING::AdaptativeDenoise() {
    const int32_t* in = Ipg_Pixels(ImaIn);
    int32_t* out = Ipg_Pixels(ImaOut);
    if (in == nullptr || out == nullptr || !Ipg_SameSize(ImaIn, ImaOut)) return false;
    const size_t cols = ImaIn->Data->GetNbOfCols();
    const size_t rows = ImaIn->Data->GetNbOfRows();
    const size_t size = cols * rows;
    std::copy(in, in + size, out);
    RegionLists.clear();
    RegionLabels.assign(size, -1);
    CurrentRegion = -1;

    TSTD_WAIT_BAR bar;
    bar.SetTitle("filtrage adaptatif");
    bar.SetNbOfSteps(AdaptiveSpread);

    IPG_STATISTIC1 statistics(ImaIn);
    statistics.SetTools(6);
    // No ordinary pixel to measure leaves nothing to denoise: the copy is the result.
    if (!statistics.Apply()) return true;
    // Both statistics are truncated to integers: mean 100.7 and deviation 20.9 give a spread of 20
    // and a level of 80.
    AdaptiveSpread = static_cast<int>(statistics.GetStdDev());
    AdaptiveLevel = static_cast<int>(statistics.GetMean()) - AdaptiveSpread;

    // Pixels outside every region keep their input value, so the seeds can be taken in one order:
    // brightest first, the first in row-major order among equal values.
    std::vector<size_t> order;
    for (size_t i = 0; i < size; ++i)
        if (out[i] > 0) order.push_back(i);
    // Indices were collected in rising order, and the stable sort keeps that order among equal
    // values.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return out[a] > out[b]; });

    int64_t reference = 0;
    size_t next = 0;
    for (;;) {
        while (next < order.size() && RegionLabels[order[next]] >= 0) ++next;
        if (next == order.size()) break;  // no pixel above 0 left outside the regions
        const size_t seed = order[next];
        const int32_t seedValue = out[seed];
        if (CurrentRegion == -1) reference = seedValue;
        // The first seed, the brightest pixel, stays the reference. With 500 and a spread of 20,
        // seeds down to 480 are accepted and 479 ends the loop; as seeds only get darker, no later
        // one could qualify.
        if (std::llabs(reference - seedValue) > AdaptiveSpread) break;
        RegionLists.emplace_back();
        // Advanced together with RegionLists, so the label equals the index in the list. This has
        // to precede AddPixel, which writes the label.
        ++CurrentRegion;
        std::vector<MTH_2D_INTEGER>& region = RegionLists.back();
        AddPixel(static_cast<int>(seed % cols), static_cast<int>(seed / cols), seedValue, region);
        // Taken before the region is overwritten. A result of 0 leaves the region as it is, but
        // its labels still keep its pixels from becoming seeds again, so the loop moves on.
        const int mean = GetNeighboorsMeanGreyLevel(region);
        if (mean != 0)
            for (const MTH_2D_INTEGER& p : region) out[static_cast<size_t>(p.y) * cols + p.x] = mean;
        bar.Step(" ");
    }
    RegionLists.clear();
    RegionLabels.clear();
    ImaOut->Data->SetMinMax();
    return true;
}
