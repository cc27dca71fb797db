#include <Pixelmill/ipg_holder.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace {

struct Plus {
    double operator()(double a, double b) const { return a + b; }
};
struct Larger {
    double operator()(double a, double b) const { return std::max(a, b); }
};
struct Smaller {
    double operator()(double a, double b) const { return std::min(a, b); }
};

// Per-pixel terms of the reductions, formed as the rows are read.
struct Same {
    double operator()(double v) const { return v; }
};
struct Square {
    double operator()(double v) const { return v * v; }
};
struct Cube {
    double operator()(double v) const { return v * v * v; }
};
struct PositiveSquare {
    double operator()(double v) const { return v > 0.0 ? v * v : 0.0; }
};
// Samples at or below 1e-7 never replace the minimum.
struct AboveThreshold {
    double operator()(double v) const { return v > 1e-7 ? v : std::numeric_limits<double>::infinity(); }
};

// Grain reductions of one row of centres at radius k. col holds, per column, the reduction of
// the 2k + 1 terms of rows y - k .. y + k (grown here from radius k - 1 by the rows y - k and
// y + k); grain receives, for the centres x0 .. x1, the reduction of col over x - k .. x + k.
// Only additions (or max / min) of the terms themselves: sums of stored integers stay exact.
// With exact true (sums of integers below 2^52, see ExactSums) the row sums slide: each centre's
// sum is its left neighbour's plus the entering column less the leaving one, still exact.
template <typename Op, typename Term, typename Sample>
void RowReduce(Op op, Term term, const Sample* samples, int cols, int y, int k, int x0, int x1, double* col,
               double* grain, bool exact = false) {
    if (k == 0) {
        const Sample* row = samples + static_cast<size_t>(y) * cols;
        for (int x = 0; x < cols; ++x) col[x] = term(static_cast<double>(row[x]));
    } else {
        const Sample* up = samples + static_cast<size_t>(y - k) * cols;
        const Sample* down = samples + static_cast<size_t>(y + k) * cols;
        for (int x = 0; x < cols; ++x)
            col[x] = op(op(col[x], term(static_cast<double>(up[x]))), term(static_cast<double>(down[x])));
    }
    if (exact && k > 1) {
        double sum = 0.0;
        for (int x = x0 - k; x <= x0 + k; ++x) sum += col[x];
        grain[x0] = sum;
        for (int x = x0 + 1; x <= x1; ++x) grain[x] = sum = sum + col[x + k] - col[x - k - 1];
        return;
    }
    for (int x = x0; x <= x1; ++x) grain[x] = col[x - k];
    for (int dx = -k + 1; dx <= k; ++dx)
        for (int x = x0; x <= x1; ++x) grain[x] = op(grain[x], col[x + dx]);
}

// Whether every sum of up to n terms |v|^power over the pixels stays an integer below 2^52, so
// that sums may slide (add and subtract) without rounding.
bool ExactSums(const int32_t* pixels, size_t size, int power, double n) {
    double largest = 0.0;
    for (size_t i = 0; i < size; ++i) largest = std::max(largest, std::fabs(static_cast<double>(pixels[i])));
    return std::pow(largest, power) * n < 4503599627370496.0;
}

// a / b, 0 on a zero divisor: the exponent of such a grain is then 0.
double Ratio(double a, double b) {
    return b != 0.0 ? a / b : 0.0;
}

// Rectangle sums from a summed-area table (exact for stored integers).
class AreaSums {
  public:
    AreaSums(const int32_t* v, int cols, int rows)
        : Cols(cols), I(static_cast<size_t>(cols + 1) * (rows + 1), 0) {
        for (int y = 0; y < rows; ++y) {
            int64_t row = 0;
            for (int x = 0; x < cols; ++x) {
                row += static_cast<int64_t>(v[static_cast<size_t>(y) * cols + x]);
                I[At(x + 1, y + 1)] = I[At(x + 1, y)] + row;
            }
        }
    }
    // Sum over columns x0 .. x1 - 1 and rows y0 .. y1 - 1.
    double Sum(int x0, int y0, int x1, int y1) const {
        return static_cast<double>(I[At(x1, y1)] - I[At(x0, y1)] - I[At(x1, y0)] + I[At(x0, y0)]);
    }

  private:
    size_t At(int x, int y) const { return static_cast<size_t>(y) * (Cols + 1) + x; }
    int Cols;
    std::vector<int64_t> I;
};

// The logarithms of one row's capacities, level by level, and the least-squares slope of each
// centre as the method forms it (centred sums, so a constant capacity gives exactly 0). A
// capacity at or below 1e-10 at any level leaves the exponent 0.
class RowSlopes {
  public:
    RowSlopes(const std::vector<double>& x, int cols) : X(x), Logs(x.size() * cols), Valid(cols), Cols(cols) {
        for (const double v : X) XMean += v / X.size();
        for (const double v : X) Vx += (v - XMean) * (v - XMean);
        Vx /= X.size();
    }
    void Start() { std::fill(Valid.begin(), Valid.end(), 1); }
    void Put(int k, int x, double capacity) {
        if (capacity > 1e-10)
            Logs[static_cast<size_t>(k) * Cols + x] = std::log(capacity);
        else
            Valid[x] = 0;
    }
    void Finish(int x0, int x1, double* row) const {
        const size_t levels = X.size();
        for (int x = x0; x <= x1; ++x) {
            if (!Valid[x]) continue;
            double yMean = 0.0;
            for (size_t k = 0; k < levels; ++k) yMean += Logs[k * Cols + x];
            yMean /= levels;
            double c = 0.0;
            for (size_t k = 0; k < levels; ++k) c += (Logs[k * Cols + x] - yMean) * (X[k] - XMean);
            row[x] = c / levels / Vx;
        }
    }

  private:
    const std::vector<double>& X;
    std::vector<double> Logs;
    std::vector<char> Valid;
    int Cols;
    double XMean = 0.0;
    double Vx = 0.0;
};

// Measures 1 to 9 on whole grains, row of centres by row of centres: the exponent of each centre
// of radius N is accumulated level by level (the border band of N pixels keeps 0).
void WholeGrains(int type, const int32_t* pixels, int cols, int rows, int levels,
                 const std::vector<double>& scale, double* out) {
    const int x0 = levels;
    const int x1 = cols - 1 - levels;
    if (x0 > x1 || levels > rows - 1 - levels) return;
    const size_t size = static_cast<size_t>(cols) * rows;
    // The logarithms are formed once; the other terms as the rows are read.
    std::vector<double> logs;
    if (type == 8) {
        logs.resize(size);
        for (size_t i = 0; i < size; ++i)
            logs[i] = pixels[i] > 0 ? std::log(static_cast<double>(pixels[i])) : 0.0;
    }
    const size_t q = type == 6 || type == 7 || type == 8 || type == 9 ? 2 : 1;
    const double most = static_cast<double>(2 * levels + 1) * (2 * levels + 1);
    const bool exactOnce = ExactSums(pixels, size, 1, most);
    const bool exactTwice = exactOnce && ExactSums(pixels, size, 2, most);
    const bool exactThrice = exactTwice && ExactSums(pixels, size, 3, most);
    std::vector<double> col(q * cols);
    std::vector<double> grain(q * cols);
    RowSlopes slopes(scale, cols);
    for (int y = levels; y <= rows - 1 - levels; ++y) {
        slopes.Start();
        for (int k = 0; k <= levels; ++k) {
            auto reduce = [&](auto op, auto term, const auto* samples, size_t t, bool exact) {
                RowReduce(op, term, samples, cols, y, k, x0, x1, col.data() + t * cols,
                          grain.data() + t * cols, exact);
            };
            switch (type) {
                case 1: reduce(Larger{}, Same{}, pixels, 0, false); break;
                case 3: reduce(Smaller{}, AboveThreshold{}, pixels, 0, false); break;
                case 4: reduce(Plus{}, Square{}, pixels, 0, exactTwice); break;
                case 6:
                    reduce(Plus{}, Square{}, pixels, 0, exactTwice);
                    reduce(Plus{}, Cube{}, pixels, 1, exactThrice);
                    break;
                case 7:
                    reduce(Plus{}, Same{}, pixels, 0, exactOnce);
                    reduce(Plus{}, Square{}, pixels, 1, exactTwice);
                    break;
                case 8:
                    reduce(Plus{}, Same{}, pixels, 0, exactOnce);
                    reduce(Plus{}, Same{}, logs.data(), 1, false);
                    break;
                case 9:
                    reduce(Plus{}, Same{}, pixels, 0, exactOnce);
                    reduce(Plus{}, PositiveSquare{}, pixels, 1, exactTwice);
                    break;
                default:  // 2, 5
                    reduce(Plus{}, Same{}, pixels, 0, exactOnce);
                    break;
            }
            const double* a = grain.data();
            const double* b = grain.data() + (q > 1 ? cols : 0);
            const double n = static_cast<double>(2 * k + 1) * (2 * k + 1);
            for (int x = x0; x <= x1; ++x) {
                double value = 0.0;
                switch (type) {
                    case 1: value = a[x]; break;
                    case 2: value = a[x] / n; break;
                    case 3: {
                        // The grain's first (upper-left) sample, replaced only by smaller samples
                        // above 1e-7: a first sample at or below 1e-7 stays.
                        const double first = pixels[static_cast<size_t>(y - k) * cols + (x - k)];
                        value = first <= 1e-7 ? first : std::min(first, a[x]);
                        break;
                    }
                    case 4: value = a[x] / n; break;
                    case 5: {
                        const double mean = a[x] / n;
                        int near = 0;
                        for (int gy = y - k; gy <= y + k; ++gy)
                            for (int gx = x - k; gx <= x + k; ++gx)
                                if (std::fabs(pixels[static_cast<size_t>(gy) * cols + gx] - mean) < 2.0)
                                    ++near;
                        value = near / n;
                        break;
                    }
                    case 6: value = Ratio(b[x] / n, std::pow(a[x] / n, 1.5)); break;
                    case 7: {
                        const double mean = a[x] / n;
                        value = Ratio(b[x] / n, mean * mean);
                        break;
                    }
                    case 8: value = (a[x] / n) / std::exp(b[x] / n); break;
                    case 9: {
                        const double mean = a[x] / n;
                        value = mean <= 0.0 ? 1.0 : (b[x] / n) / (mean * mean);
                        break;
                    }
                    default: break;
                }
                slopes.Put(k, x, value);
            }
        }
        slopes.Finish(x0, x1, out + static_cast<size_t>(y) * cols);
    }
}

// Measures 10 to 15 on the four halves of the 2r x 2r square, r = k + 1 (a border band of N + 1
// pixels keeps 0).
void HalfWindows(int type, const int32_t* pixels, int cols, int rows, int levels,
                 const std::vector<double>& scale, double* out) {
    const int band = levels + 1;
    if (band > cols - 1 - band || band > rows - 1 - band) return;
    const AreaSums sums(pixels, cols, rows);
    RowSlopes slopes(scale, cols);
    for (int y = band; y <= rows - 1 - band; ++y) {
        slopes.Start();
        for (int k = 0; k <= levels; ++k) {
            const int r = k + 1;
            const double n = 2.0 * r * r;
            for (int x = band; x <= cols - 1 - band; ++x) {
                const double t = sums.Sum(x - r, y - r, x + r, y) / n;
                const double b = sums.Sum(x - r, y, x + r, y + r) / n;
                const double l = sums.Sum(x - r, y - r, x, y + r) / n;
                const double rt = sums.Sum(x, y - r, x + r, y + r) / n;
                const double vert = Ratio(std::fabs(t - b), t + b);
                const double hori = Ratio(std::fabs(l - rt), l + rt);
                // A ratio on a zero mean has no value: the exponent there is 0.
                const bool zeroHalf = t == 0.0 || b == 0.0 || l == 0.0 || rt == 0.0;
                const bool zeroSum = t + b == 0.0 || l + rt == 0.0;
                double value = 0.0;
                switch (type) {
                    case 10:
                        value = zeroHalf ? 0.0 : std::max(std::max(t / b, b / t), std::max(l / rt, rt / l));
                        break;
                    case 11:
                        value = zeroHalf ? 0.0 : std::min(std::min(t / b, b / t), std::min(l / rt, rt / l));
                        break;
                    case 12: value = hori; break;
                    case 13: value = vert; break;
                    case 14: value = zeroSum ? 0.0 : std::min(vert, hori); break;
                    case 15: value = zeroSum ? 0.0 : std::max(vert, hori); break;
                    default: break;
                }
                slopes.Put(k, x, value);
            }
        }
        slopes.Finish(band, cols - 1 - band, out + static_cast<size_t>(y) * cols);
    }
}

}  // namespace

IPG_HOLDER::IPG_HOLDER(DCM_STRUCT* image) {
    ImaIn = image;
    SetDefaultParameters();
}

IPG_HOLDER::IPG_HOLDER(DCM_STRUCT* image, DCM_STRUCT* roi) {
    ImaIn = image;
    Roi = roi;
    SetDefaultParameters();
}

void IPG_HOLDER::SetDefaultParameters() {
    Tools = 1900;
    Holder.reset();
}

int IPG_HOLDER::Apply() {
    return Tools == 1900 ? ComputeHolderByCapacityMeasure() : 0;
}

int IPG_HOLDER::ComputeHolderByCapacityMeasure() {
    const int32_t* pixels = Ipg_Pixels(ImaIn);
    if (pixels == nullptr) {
        Ipg_Message(IPG_MSG_NO_INPUT_EN);
        return 0;
    }
    // One level has no slope.
    if (WindowSize < 2) return 0;
    const int cols = static_cast<int>(ImaIn->Data->GetNbOfCols());
    const int rows = static_cast<int>(ImaIn->Data->GetNbOfRows());
    const size_t size = static_cast<size_t>(cols) * rows;
    const int levels = static_cast<int>(std::floor(WindowSize * 0.5));
    std::unique_ptr<double[]> holder(new double[size]());
    // Grains wider than the image have no centre: every exponent stays 0.
    const bool fits = 2 * static_cast<int64_t>(levels) + 1 <= std::min(cols, rows);
    // Abscissae ln(2k + 1), k = 0 .. N.
    std::vector<double> scale(fits ? levels + 1 : 0);
    for (size_t k = 0; k < scale.size(); ++k) scale[k] = std::log(2.0 * k + 1.0);
    if (!fits)
        ;
    else if (MeasType >= 1 && MeasType <= 9)
        WholeGrains(MeasType, pixels, cols, rows, levels, scale, holder.get());
    else if (MeasType >= 10 && MeasType <= 15)
        HalfWindows(MeasType, pixels, cols, rows, levels, scale, holder.get());
    Holder = std::move(holder);
    return 1;
}
