// The iterative window filters and speckle filters of the filter operation (codes 509 to 521).
#include <Pixelmill/ipg_filter_processing.h>
#include <Pixelmill/ipg_statistic1.h>
#include <StdForms/std_wait_bar.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "ipg_selection_network.h"

namespace {

// A real result stored as an integer: truncated toward zero, saturated to the 32-bit range; a value
// that is not a number leaves the pixel as it was.
int32_t Truncated(double v, int32_t keep) {
    if (std::isnan(v)) return keep;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int32_t>(v);
}

// What every iterative filter shares: the sizes, the input, a work copy of it, the output first
// given the input's pixels, and the progress window with one step per pass.
struct PassRun {
    size_t cols = 0;
    size_t rows = 0;
    const int32_t* in = nullptr;
    int32_t* out = nullptr;
    std::vector<int32_t> work;
    TSTD_WAIT_BAR bar;
    int firstStep = 0;

    // withWork false: the filter works in the output itself and needs no copy.
    bool Start(const DCM_STRUCT* input, DCM_STRUCT* output, const char* title, int passes, int first,
               bool withWork = true) {
        in = Ipg_Pixels(input);
        out = Ipg_Pixels(output);
        if (in == nullptr || out == nullptr || !Ipg_SameSize(input, output)) return false;
        cols = input->Data->GetNbOfCols();
        rows = input->Data->GetNbOfRows();
        if (withWork) work.assign(in, in + cols * rows);
        std::copy(in, in + cols * rows, out);
        bar.SetTitle(title);
        bar.SetNbOfSteps(passes);
        firstStep = first;
        return true;
    }
    void Step(int pass) { bar.Step(std::to_string(pass + firstStep)); }
    void WorkToOutput() { std::copy(work.begin(), work.end(), out); }
    size_t At(size_t x, size_t y) const { return y * cols + x; }
};

// Distances of the cells of a w x w window (row-major) to its centre.
template <typename T, int W>
struct WindowDistances {
    T d[W * W];
    WindowDistances() {
        for (int k = 0; k < W * W; ++k) {
            const int dr = k / W - W / 2;
            const int dc = k % W - W / 2;
            d[k] = static_cast<T>(std::sqrt(static_cast<double>(dr * dr + dc * dc)));
        }
    }
};

// The w x w window of a (row-major, by rows top to bottom) centred on (x, y).
template <typename T, int W>
void Window(const std::vector<T>& a, size_t cols, size_t x, size_t y, T* values) {
    int k = 0;
    for (int dy = -W / 2; dy <= W / 2; ++dy)
        for (int dx = -W / 2; dx <= W / 2; ++dx) values[k++] = a[(y + dy) * cols + (x + dx)];
}

// Signal-to-noise ratio of the input (the statistics' code 2); 0 when it cannot be computed.
double InputSNR(DCM_STRUCT* image) {
    IPG_STATISTIC1 statistics(image);
    statistics.SetTools(2);
    return statistics.Apply() ? statistics.GetResult() : 0.0;
}

// (x, y) is >= all four diagonal neighbours or <= all four in a.
bool DiagonalExtremum(const int32_t* a, size_t cols, size_t x, size_t y) {
    const int32_t c = a[y * cols + x];
    const int32_t n[4] = {a[(y - 1) * cols + x - 1], a[(y - 1) * cols + x + 1], a[(y + 1) * cols + x - 1],
                          a[(y + 1) * cols + x + 1]};
    return (c >= n[0] && c >= n[1] && c >= n[2] && c >= n[3]) ||
           (c <= n[0] && c <= n[1] && c <= n[2] && c <= n[3]);
}

// A double rounded to single precision; beyond its range the infinity of that sign (a plain
// conversion would be undefined there).
float Single(double v) {
    if (v > static_cast<double>(FLT_MAX)) return HUGE_VALF;
    if (v < -static_cast<double>(FLT_MAX)) return -HUGE_VALF;
    return static_cast<float>(v);
}

int32_t DiagonalMean(const int32_t* a, size_t cols, size_t x, size_t y) {
    const double s = static_cast<double>(a[(y - 1) * cols + x - 1]) + a[(y - 1) * cols + x + 1] +
                     a[(y + 1) * cols + x - 1] + a[(y + 1) * cols + x + 1];
    return static_cast<int32_t>(0.25 * s);
}

}  // namespace

bool IPG_FILTER_PROCESSING::MeanFilter() {
    PassRun run;
    if (!run.Start(ImaIn, ImaOut, "AVREAGING FILTER", NbIter, 0)) return false;
    for (int pass = 0; pass < NbIter; ++pass) {
        for (size_t y = 2; y + 2 < run.rows; ++y)
            for (size_t x = 2; x + 2 < run.cols; ++x) {
                int32_t v[25];
                Window<int32_t, 5>(run.work, run.cols, x, y, v);
                double s = 0.0;
                for (int32_t value : v) s += value;
                run.work[run.At(x, y)] = Truncated(s * 0.04, run.work[run.At(x, y)]);
            }
        run.Step(pass);
    }
    run.WorkToOutput();
    ImaOut->Data->SetMinMax();
    return true;
}

bool IPG_FILTER_PROCESSING::EdgeDetection() {
    PassRun run;
    if (!run.Start(ImaIn, ImaOut, "EDGE FILTER DETECTION", NbIter, 0)) return false;
    // Each pass reads the values the previous one left: written in place, the differences already
    // replaced would count as edges (a flat image would not give 0).
    std::vector<int32_t> before;
    for (int pass = 0; pass < NbIter; ++pass) {
        before = run.work;
        for (size_t y = 2; y + 2 < run.rows; ++y)
            for (size_t x = 2; x + 2 < run.cols; ++x) {
                int32_t v[25];
                Window<int32_t, 5>(before, run.cols, x, y, v);
                const double c = before[run.At(x, y)];
                double s = 0.0;
                for (int32_t value : v) s += std::fabs(c - value);
                run.work[run.At(x, y)] = Truncated(s / 24.0, run.work[run.At(x, y)]);
            }
        run.Step(pass);
    }
    run.WorkToOutput();
    return true;
}

bool IPG_FILTER_PROCESSING::LeeFilter() {
    PassRun run;
    if (!run.Start(ImaIn, ImaOut, "LEE FILTER", NbIter, 0)) return false;
    // The noise variance is that of the whole input; without it (no counted pixel) 0, so the
    // filter keeps every pixel whose window varies.
    IPG_STATISTIC1 statistics(ImaIn);
    statistics.SetTools(6);
    const double vn =
        statistics.Apply() && std::isfinite(statistics.GetVariance()) ? statistics.GetVariance() : 0.0;
    std::vector<double> work(run.work.begin(), run.work.end());
    for (int pass = 0; pass < NbIter; ++pass) {
        for (size_t y = 1; y + 1 < run.rows; ++y)
            for (size_t x = 1; x + 1 < run.cols; ++x) {
                double v9[9];
                Window<double, 3>(work, run.cols, x, y, v9);
                double m = 0.0;
                for (double value : v9) m += value;
                m /= 9.0;
                double v = 0.0;
                for (double value : v9) v += (value - m) * (value - m);
                v /= 9.0;
                const double k = v > 0.0 ? std::clamp((v - vn) / v, 0.0, 1.0) : 0.0;
                double& p = work[run.At(x, y)];
                p = (1.0 - k) * m + k * p;
            }
        run.Step(pass);
    }
    for (size_t i = 0; i < work.size(); ++i) run.out[i] = Truncated(work[i], run.in[i]);
    return true;
}

bool IPG_FILTER_PROCESSING::FrostFilter() {
    PassRun run;
    if (!run.Start(ImaIn, ImaOut, "FROST FILTER", NbIter, 0)) return false;
    static const WindowDistances<double, 5> dist;
    for (int pass = 0; pass < NbIter; ++pass) {
        for (size_t y = 2; y + 2 < run.rows; ++y)
            for (size_t x = 2; x + 2 < run.cols; ++x) {
                int32_t v[25];
                Window<int32_t, 5>(run.work, run.cols, x, y, v);
                double m = 0.0;
                for (int32_t value : v) m += value;
                m *= 0.04;
                if (m == 0.0) continue;  // no defined weight: the pixel keeps the input value
                double var = 0.0;
                for (int32_t value : v) var += (value - m) * (value - m);
                var *= 0.04;
                const double r = var / (m * m);
                double num = 0.0;
                double den = 0.0;
                for (int k = 0; k < 25; ++k) {
                    const double w = std::exp(-0.2 * r * dist.d[k]);
                    num += v[k] * w;
                    den += w;
                }
                run.out[run.At(x, y)] = Truncated(num / den, run.in[run.At(x, y)]);
            }
        run.Step(pass);
    }
    return true;
}

bool IPG_FILTER_PROCESSING::KuanFilter() {
    PassRun run;
    if (!run.Start(ImaIn, ImaOut, "KUAN FILTER", NbIter, 0)) return false;
    for (int pass = 0; pass < NbIter; ++pass) {
        for (size_t y = 1; y + 1 < run.rows; ++y)
            for (size_t x = 1; x + 1 < run.cols; ++x) {
                int32_t v9[9];
                Window<int32_t, 3>(run.work, run.cols, x, y, v9);
                int64_t sum = 0;
                for (int32_t value : v9) sum += value;
                const double m = static_cast<double>(sum) / 9.0;
                double v = 0.0;
                for (int32_t value : v9) v += (value - m) * (value - m);
                v /= 9.0;
                // The weight is not limited to 0..1 (kept as the filter has always computed it).
                const double w = v > 0.0 ? (1.0 - m / v) * 0.5 : 0.0;
                const size_t i = run.At(x, y);
                run.out[i] = Truncated((1.0 - w) * m + w * run.work[i], run.in[i]);
            }
        run.Step(pass);
    }
    return true;
}

bool IPG_FILTER_PROCESSING::AWMF() {
    PassRun run;
    if (!run.Start(ImaIn, ImaOut, "Adaptative Weighted Median Filter", NbIter, 1)) return false;
    const int b = static_cast<int>(0.001 * InputSNR(ImaIn));
    static const WindowDistances<float, 5> dist;
    for (int pass = 0; pass < NbIter; ++pass) {
        for (size_t y = 2; y + 2 < run.rows; ++y)
            for (size_t x = 2; x + 2 < run.cols; ++x) {
                float v[25];
                int k = 0;
                for (int dy = -2; dy <= 2; ++dy)
                    for (int dx = -2; dx <= 2; ++dx)
                        v[k++] = static_cast<float>(run.work[run.At(x + dx, y + dy)]);
                float m = 0.0f;
                for (float value : v) m += value;
                m *= 0.04f;
                if (m == 0.0f) continue;  // no defined weight: the pixel keeps its value
                float var = 0.0f;
                for (float value : v) var += (value - m) * (value - m);
                var *= 0.04f;
                float d[25];
                for (k = 0; k < 25; ++k) d[k] = dist.d[k] * var / m;
                std::nth_element(v, v + 12, v + 25);
                const float median = v[12];
                float w[25];
                for (k = 0; k < 25; ++k) w[k] = std::max(0.0f, median - static_cast<float>(b) * d[k]);
                // The 13th weight becomes the pixel (kept as the filter has always done).
                std::nth_element(w, w + 12, w + 25);
                const size_t i = run.At(x, y);
                run.work[i] = Truncated(w[12], run.work[i]);
            }
        run.WorkToOutput();
        run.Step(pass);
    }
    return true;
}

bool IPG_FILTER_PROCESSING::ADespeckling() {
    PassRun run;
    if (!run.Start(ImaIn, ImaOut, "ADAPTATIVE DESPECKLING", NbIter, 0)) return false;
    // The Laplacian-of-Gaussian map selects the points; without it there is nothing to filter, and
    // its refusal has said why.
    if (!LaplacianGaussian()) return false;
    const int32_t* map = run.out;
    std::vector<size_t> listed;
    for (int pass = 0; pass < NbIter; ++pass) {
        for (size_t y = 2; y + 2 < run.rows; ++y)
            for (size_t x = 2; x + 2 < run.cols; ++x) {
                const int32_t c = map[run.At(x, y)];
                const int32_t dg[4] = {map[run.At(x - 1, y - 1)], map[run.At(x + 1, y - 1)],
                                       map[run.At(x - 1, y + 1)], map[run.At(x + 1, y + 1)]};
                const int32_t ax[4] = {map[run.At(x, y - 1)], map[run.At(x - 1, y)], map[run.At(x + 1, y)],
                                       map[run.At(x, y + 1)]};
                const auto above = [c](const int32_t* n) {
                    return c > n[0] && c > n[1] && c > n[2] && c > n[3];
                };
                const auto below = [c](const int32_t* n) {
                    return c < n[0] && c < n[1] && c < n[2] && c < n[3];
                };
                if (above(dg) || above(ax) || below(dg) || below(ax)) listed.push_back(run.At(x, y));
            }
        for (size_t i : listed) {
            const size_t x = i % run.cols;
            const size_t y = i / run.cols;
            int32_t v[25];
            Window<int32_t, 5>(run.work, run.cols, x, y, v);
            double s = 0.0;
            for (int32_t value : v) s += std::fabs(static_cast<double>(value));
            run.work[i] = Truncated(0.04 * s, run.work[i]);
        }
        listed.clear();
        run.Step(pass);
    }
    run.WorkToOutput();
    return true;
}

bool IPG_FILTER_PROCESSING::SBF() {
    PassRun run;
    if (!run.Start(ImaIn, ImaOut, "filtrage SBF", NbIter, 0)) return false;
    std::vector<size_t> listed;
    for (int pass = 0; pass < NbIter; ++pass) {
        for (size_t y = 1; y + 1 < run.rows; ++y)
            for (size_t x = 1; x + 1 < run.cols; ++x)
                if (DiagonalExtremum(run.out, run.cols, x, y)) listed.push_back(run.At(x, y));
        for (size_t i : listed) run.work[i] = DiagonalMean(run.out, run.cols, i % run.cols, i / run.cols);
        run.WorkToOutput();
        listed.clear();
        run.Step(pass);
    }
    return true;
}

// Ranks 3 and 5 of nine values.
constexpr Ipg_FixedNetwork<9> kRanks3And5 = Ipg_MakeFixedNetwork<9, 3, 5>();

bool IPG_FILTER_PROCESSING::WSBF() {
    PassRun run;
    if (!run.Start(ImaIn, ImaOut, "Weighted Squeeze Box Filter (WSBF)", NbIter, 0, false)) return false;
    const double b = 0.001 * InputSNR(ImaIn);
    static const WindowDistances<double, 3> dist;
    const size_t cols = run.cols;
    // The whole pass is selected before any pixel is replaced, and replacements read the values
    // already replaced, so the output serves as the work array: at the start of each pass both agree.
    int32_t* const work = run.out;
    std::vector<size_t> listed;
    std::vector<uint8_t> extremum(cols);
    std::vector<size_t> rowList(cols);
    for (int pass = 0; pass < NbIter; ++pass) {
        for (size_t y = 1; y + 1 < run.rows; ++y) {
            const int32_t* up = work + (y - 1) * cols;
            const int32_t* mid = work + y * cols;
            const int32_t* down = work + (y + 1) * cols;
            // Branch-free, so that the row is compared a few pixels at a time.
            for (size_t x = 1; x + 1 < cols; ++x) {
                const int32_t hi =
                    std::max(std::max(std::max(up[x - 1], up[x]), std::max(up[x + 1], mid[x - 1])),
                             std::max(std::max(mid[x + 1], down[x - 1]), std::max(down[x], down[x + 1])));
                const int32_t lo =
                    std::min(std::min(std::min(up[x - 1], up[x]), std::min(up[x + 1], mid[x - 1])),
                             std::min(std::min(mid[x + 1], down[x - 1]), std::min(down[x], down[x + 1])));
                extremum[x] = static_cast<uint8_t>((mid[x] >= hi) | (mid[x] <= lo));
            }
            // Listed without a branch: the extrema of speckle fall at random.
            size_t n = 0;
            for (size_t x = 1; x + 1 < cols; ++x) {
                rowList[n] = y * cols + x;
                n += extremum[x];
            }
            listed.insert(listed.end(), rowList.begin(), rowList.begin() + static_cast<std::ptrdiff_t>(n));
        }
        for (size_t i : listed) {
            int32_t v[9] = {work[i - cols - 1], work[i - cols], work[i - cols + 1],
                            work[i - 1],        work[i],        work[i + 1],
                            work[i + cols - 1], work[i + cols], work[i + cols + 1]};
            int64_t sum = 0;
            for (int32_t value : v) sum += value;
            const double m = static_cast<double>(sum) / 9.0;
            if (m == 0.0) continue;  // no defined weight: the pixel keeps its value
            double var = 0.0;
            for (int32_t value : v) var += (value - m) * (value - m);
            var /= 9.0;
            Ipg_RunNetworkSteps(v, kRanks3And5, std::make_index_sequence<kRanks3And5.count>());
            const double median = (static_cast<double>(v[3]) + v[5]) / 2.0;
            // The weights M - b d_k (at least 0) fall, or rise, with the distance to the centre: four
            // corners, four axis cells, the centre. Sorted, ranks 3 and 5 are one corner weight and one
            // axis weight whichever way they run.
            const double corner = std::max(0.0, median - b * dist.d[0] * var / m);
            const double axis = std::max(0.0, median - b * dist.d[1] * var / m);
            work[i] = Truncated((corner + axis) / 2.0, work[i]);
        }
        listed.clear();
        run.Step(pass);
    }
    return true;
}

double IPG_FILTER_PROCESSING::SNR(int xMax, int xMin, int yMax, int yMin, const int32_t* pixels, int cols,
                                  int /*rows*/) {
    if (pixels == nullptr || xMax < xMin || yMax < yMin) return 0.0;
    double sum = 0.0;
    for (int y = yMin; y <= yMax; ++y)
        for (int x = xMin; x <= xMax; ++x) sum += pixels[static_cast<size_t>(y) * cols + x];
    const double mean =
        sum / ((static_cast<double>(xMax) - xMin + 1) * (static_cast<double>(yMax) - yMin + 1));
    double s = 0.0;
    for (int y = yMin; y <= yMax; ++y)
        for (int x = xMin; x <= xMax; ++x) {
            const double d = pixels[static_cast<size_t>(y) * cols + x] - mean;
            s += d * d;
        }
    return std::sqrt(s);
}

bool IPG_FILTER_PROCESSING::SBF_DVW() {
    PassRun run;
    if (!run.Start(ImaIn, ImaOut, "SBF-DVW (using Dynamically Varying Window)", NbIter, 0)) return false;
    const size_t cols = run.cols;
    const size_t rows = run.rows;
    // Summed-area tables of the values and their squares (exact integers), so that the spread of a
    // window costs the same whatever its size: a flat area grows windows over the whole image.
    std::vector<int64_t> s1((cols + 1) * (rows + 1));
    std::vector<__int128> s2((cols + 1) * (rows + 1));
    struct Box {
        long x0, x1, y0, y1;
    };
    const auto sums = [&](const Box& b, int64_t& sum, __int128& squares) {
        const size_t w = cols + 1;
        const auto at = [w](long x, long y) { return static_cast<size_t>(y) * w + static_cast<size_t>(x); };
        sum =
            s1[at(b.x1 + 1, b.y1 + 1)] - s1[at(b.x0, b.y1 + 1)] - s1[at(b.x1 + 1, b.y0)] + s1[at(b.x0, b.y0)];
        squares =
            s2[at(b.x1 + 1, b.y1 + 1)] - s2[at(b.x0, b.y1 + 1)] - s2[at(b.x1 + 1, b.y0)] + s2[at(b.x0, b.y0)];
    };
    const auto spread = [&](const Box& b) {
        int64_t sum = 0;
        __int128 squares = 0;
        sums(b, sum, squares);
        const __int128 n = static_cast<__int128>(b.x1 - b.x0 + 1) * (b.y1 - b.y0 + 1);
        const __int128 num = n * squares - static_cast<__int128>(sum) * sum;  // n^2 x variance, exact
        return std::sqrt(static_cast<long double>(num) / static_cast<long double>(n));
    };
    std::vector<size_t> listed;
    for (int pass = 0; pass < NbIter; ++pass) {
        for (size_t y = 0; y < rows; ++y) {
            int64_t r1 = 0;
            __int128 r2 = 0;
            for (size_t x = 0; x < cols; ++x) {
                const int64_t v = run.out[y * cols + x];
                r1 += v;
                r2 += static_cast<__int128>(v) * v;
                s1[(y + 1) * (cols + 1) + x + 1] = s1[y * (cols + 1) + x + 1] + r1;
                s2[(y + 1) * (cols + 1) + x + 1] = s2[y * (cols + 1) + x + 1] + r2;
            }
        }
        for (size_t y = 1; y + 1 < rows; ++y)
            for (size_t x = 1; x + 1 < cols; ++x)
                if (DiagonalExtremum(run.out, cols, x, y)) listed.push_back(y * cols + x);
        for (size_t i : listed) {
            const long x = static_cast<long>(i % cols);
            const long y = static_cast<long>(i / cols);
            Box box{x - 1, x + 1, y - 1, y + 1};
            const float s0 = static_cast<float>(spread(box));
            // Each side grows while the spread stays within 0.1 of the first window's and the
            // window stays inside the image.
            bool open[4] = {true, true, true, true};  // top, bottom, left, right
            while (open[0] || open[1] || open[2] || open[3]) {
                for (int side = 0; side < 4; ++side) {
                    if (!open[side]) continue;
                    Box grown = box;
                    switch (side) {
                        case 0: grown.y0 -= 1; break;
                        case 1: grown.y1 += 1; break;
                        case 2: grown.x0 -= 1; break;
                        default: grown.x1 += 1; break;
                    }
                    if (grown.x0 < 0 || grown.y0 < 0 || grown.x1 >= static_cast<long>(cols) ||
                        grown.y1 >= static_cast<long>(rows) ||
                        std::fabs(s0 - static_cast<float>(spread(grown))) > 0.1f) {
                        open[side] = false;
                        continue;
                    }
                    box = grown;
                }
            }
            int64_t sum = 0;
            __int128 squares = 0;
            sums(box, sum, squares);
            const double count =
                static_cast<double>(box.x1 - box.x0 + 1) * static_cast<double>(box.y1 - box.y0 + 1);
            run.work[i] = Truncated(static_cast<double>(sum - run.out[i]) / (count - 1.0), run.work[i]);
        }
        run.WorkToOutput();
        listed.clear();
        run.Step(pass);
    }
    return true;
}

bool IPG_FILTER_PROCESSING::Filtre_Impuls() {
    PassRun run;
    if (!run.Start(ImaIn, ImaOut, "filtrage SBF", NbIter, 0)) return false;
    const size_t cols = run.cols;
    static const int kThresholds[4] = {8, 20, 40, 50};
    std::vector<size_t> listed;
    for (int pass = 0; pass < NbIter; ++pass) {
        for (size_t y = 1; y + 1 < run.rows; ++y)
            for (size_t x = 1; x + 1 < cols; ++x) {
                const int32_t* w = run.work.data();
                const int64_t c = w[y * cols + x];
                const int64_t n[8] = {w[(y - 1) * cols + x - 1], w[(y - 1) * cols + x],
                                      w[(y - 1) * cols + x + 1], w[y * cols + x - 1],
                                      w[y * cols + x + 1],       w[(y + 1) * cols + x - 1],
                                      w[(y + 1) * cols + x],     w[(y + 1) * cols + x + 1]};
                const double m = (static_cast<double>(n[3]) + static_cast<double>(n[4])) / 2.0;
                bool impulse = false;
                for (int k = 0; k < 4 && !impulse; ++k) {
                    // Above the horizontal mean: the pixel against the opposite neighbour; otherwise
                    // the neighbour against the pixel.
                    const int64_t d = m < c ? c - n[7 - k] : n[k] - c;
                    impulse = d > kThresholds[k];
                }
                if (impulse) listed.push_back(y * cols + x);
            }
        for (size_t i : listed) run.work[i] = DiagonalMean(run.out, cols, i % cols, i / cols);
        run.WorkToOutput();
        listed.clear();
        run.Step(pass);
    }
    return true;
}

bool IPG_FILTER_PROCESSING::N_B_Filter() {
    PassRun run;
    if (!run.Start(ImaIn, ImaOut, "Ultrasound Images Filter", NbIter, 1)) return false;
    const size_t cols = run.cols;
    const size_t rows = run.rows;
    const auto interior = [&](auto&& visit) {
        for (size_t y = 5; y + 5 < rows; ++y)
            for (size_t x = 5; x + 5 < cols; ++x) visit(x, y);
    };
    int64_t level = 0;
    interior([&](size_t x, size_t y) { level = std::max<int64_t>(level, run.out[y * cols + x]); });
    int64_t lastReplacement = 0;
    std::vector<size_t> listed;
    int pass = 0;
    do {
        interior([&](size_t x, size_t y) {
            if (run.out[y * cols + x] != level) return;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if ((dx != 0 || dy != 0) && run.out[(y + dy) * cols + (x + dx)] < level - 10) return;
            listed.push_back(y * cols + x);
        });
        for (size_t i : listed) {
            double s = 0.0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (dx != 0 || dy != 0) s += run.work[i + dy * static_cast<long>(cols) + dx];
            run.work[i] = Truncated(0.125 * s, run.work[i]);
            lastReplacement = run.work[i];
        }
        run.WorkToOutput();
        // The next level: the last interior value, in row-major order, above the last replacement.
        interior([&](size_t x, size_t y) {
            if (run.out[y * cols + x] > lastReplacement) level = run.out[y * cols + x];
        });
        listed.clear();
        run.Step(pass);
        ++pass;
    } while (pass < NbIter);
    return true;
}

bool IPG_FILTER_PROCESSING::SRAD() {
    PassRun run;
    if (!run.Start(ImaIn, ImaOut, "Speckle Reducing Anisotropic Diffusion", NbIter, 0)) return false;
    const size_t cols = run.cols;
    const size_t rows = run.rows;
    const size_t size = cols * rows;
    // e^v does not fit a double beyond 709 (and reaches 0 below -745): no meaningful diffusion.
    for (size_t i = 0; i < size; ++i)
        if (run.in[i] > 709 || run.in[i] < -709) return false;
    std::vector<double> I(size);
    for (size_t i = 0; i < size; ++i) I[i] = std::exp(static_cast<double>(run.in[i]));
    std::vector<double> dN(size), dS(size), dW(size), dE(size);
    std::vector<float> c(size, 0.0f);
    for (int t = 0; t < NbIter; ++t) {
        const double q0 = std::exp(-0.2 * t);
        const double q02 = q0 * q0;
        for (size_t y = 1; y + 1 < rows; ++y)
            for (size_t x = 1; x + 1 < cols; ++x) {
                const size_t i = y * cols + x;
                const double v = I[i];
                dN[i] = I[i - cols] - v;
                dS[i] = I[i + cols] - v;
                dW[i] = I[i - 1] - v;
                dE[i] = I[i + 1] - v;
                const double L = (dN[i] + dS[i] + dW[i] + dE[i]) / v;
                const double G = (dN[i] * dN[i] + dS[i] * dS[i] + dW[i] * dW[i] + dE[i] * dE[i]) / (v * v);
                const double quarterL = Single(0.25 * L);
                const double Q = (0.5 * G - 0.0625 * L * L) / ((1.0 + quarterL) * (1.0 + quarterL));
                const float fraction = Single((Q * Q - q02) / (q02 * (1.0 + q02)));
                const float k = 1.0f / (1.0f + fraction);
                c[i] = k >= 0.0f ? std::min(k, 1.0f) : 0.0f;  // not a number counts as no diffusion
            }
        // The last column and row have no coefficient of their own: they take their inner
        // neighbour's, so the diffusion across the edge pixels is that of the pixel next to them.
        if (cols >= 3 && rows >= 3) {
            for (size_t y = 1; y + 1 < rows; ++y) c[y * cols + cols - 1] = c[y * cols + cols - 2];
            for (size_t x = 1; x < cols; ++x) c[(rows - 1) * cols + x] = c[(rows - 2) * cols + x];
        }
        for (size_t y = 1; y + 1 < rows; ++y)
            for (size_t x = 1; x + 1 < cols; ++x) {
                const size_t i = y * cols + x;
                // In single precision while the differences fit it; e^v leaves that range above v = 88
                // (most 8-bit images), where single precision would give infinities, so there in double.
                const double e = static_cast<double>(c[i + 1]) * dE[i] + static_cast<double>(c[i]) * dW[i] +
                                 static_cast<double>(c[i + cols]) * dS[i] + static_cast<double>(c[i]) * dN[i];
                const double limit = 1e37;
                const bool single = std::fabs(dE[i]) < limit && std::fabs(dW[i]) < limit &&
                                    std::fabs(dS[i]) < limit && std::fabs(dN[i]) < limit;
                const float s =
                    single ? c[i + 1] * static_cast<float>(dE[i]) + c[i] * static_cast<float>(dW[i]) +
                                 c[i + cols] * static_cast<float>(dS[i]) + c[i] * static_cast<float>(dN[i])
                           : 0.0f;
                I[i] += 0.08 * (single ? static_cast<double>(s) : e);
            }
        run.Step(t);
    }
    for (size_t i = 0; i < size; ++i)
        run.out[i] = I[i] > 0.0 && std::isfinite(I[i]) ? Truncated(std::log(I[i]), run.in[i]) : run.in[i];
    ImaOut->Data->SetMinMax();
    ImaOut->Build_Display();
    return true;
}

bool IPG_FILTER_PROCESSING::N_Existe_Region(int x, int y, const std::vector<MTH_2D_INTEGER>& points) {
    for (const MTH_2D_INTEGER& p : points)
        if (std::abs(p.x - x) <= 1 && std::abs(p.y - y) <= 1) return false;
    return true;
}
