/*
 * Computes one scaling exponent per pixel: the slope of log capacity against log window width over
 * several window sizes. The image is turned into doubles, one plane of capacities is filled per
 * level, and a least-squares line is fitted through each pixel's levels. Measures 1 to 9 use
 * square grains grown one radius at a time, 10 to 15 use half-window sums from a summed-area
 * table. Planes start at zero and are written only where the window fits, so pixels near the edge
 * end with exponent 0.
 */
#include <Pixelmill/ipg_holder.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Reductions over the (2k + 1)^2 grains of one per-pixel term, grown one radius at a time: the
// grain of radius k is that of radius k - 1 plus its top and bottom rows (row runs H of 2k + 1
// terms) and its left and right columns (column runs V of 2k - 1 terms). Only additions (or
// max / min) of the terms themselves: sums of integers stay exact, and each level costs a few
// operations per pixel whatever its radius.
template <typename Op>
class GrainReduction {
  public:
    // At radius 0 the grain, the row run and the column run are all the single term, so H, V and S
    // start as copies of T. T must stay declared before them, since members are initialised in
    // declaration order.
    GrainReduction(std::vector<double> term, int cols, int rows, Op op)
        : T(std::move(term)), H(T), V(T), S(T), Cols(cols), Rows(rows), Combine(op) {}

    // Moves from radius k - 1 to radius k (k >= 1).
    void Grow(int k) {
        // Calls must come with k = 1, 2, 3 and so on, as each adds only the ring at distance k.
        // Rows are lengthened first because the top and bottom sides need 2k + 1 terms, corners
        // included.
        for (int y = 0; y < Rows; ++y)
            for (int x = k; x < Cols - k; ++x) {
                const size_t i = At(x, y);
                H[i] = Combine(Combine(H[i], T[i - k]), T[i + k]);
            }
        // V still holds runs of 2k - 1 terms here, so the corners already in the rows are not
        // combined twice. For k = 1 the grain gets 1 + 3 + 3 + 1 + 1 = 9 terms.
        for (int y = k; y < Rows - k; ++y)
            for (int x = k; x < Cols - k; ++x) {
                const size_t i = At(x, y);
                const size_t up = i - static_cast<size_t>(k) * Cols;
                const size_t down = i + static_cast<size_t>(k) * Cols;
                double s = Combine(S[i], H[up]);
                s = Combine(s, H[down]);
                s = Combine(s, V[i - k]);
                S[i] = Combine(s, V[i + k]);
            }
        // Columns are lengthened last, ready for the next radius; done before the S loop, they
        // would add each corner a second time.
        for (int y = k; y < Rows - k; ++y)
            for (int x = 0; x < Cols; ++x) {
                const size_t i = At(x, y);
                V[i] = Combine(Combine(V[i], T[i - static_cast<size_t>(k) * Cols]), T[i + static_cast<size_t>(k) * Cols]);
            }
    }
    // The reduction of the grain centred on (x, y) at the current radius.
    double operator()(size_t i) const { return S[i]; }

  private:
    size_t At(int x, int y) const { return static_cast<size_t>(y) * Cols + x; }
    std::vector<double> T;
    std::vector<double> H;
    std::vector<double> V;
    std::vector<double> S;
    int Cols;
    int Rows;
    Op Combine;
};

struct Plus {
    double operator()(double a, double b) const { return a + b; }
};
struct Larger {
    double operator()(double a, double b) const { return std::max(a, b); }
};
struct Smaller {
    double operator()(double a, double b) const { return std::min(a, b); }
};

// a / b, 0 on a zero divisor: the exponent of such a grain is then 0.
double Ratio(double a, double b) { return b != 0.0 ? a / b : 0.0; }

// Rectangle sums from a summed-area table (exact for stored integers).
class AreaSums {
  public:
    // One extra row and column of zeros lets rectangles touching the left or top edge go without a
    // special case.
    AreaSums(const std::vector<double>& v, int cols, int rows) : Cols(cols), I(static_cast<size_t>(cols + 1) * (rows + 1), 0) {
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
        // Sum(1, 1, 3, 3) is I(3,3) - I(1,3) - I(3,1) + I(1,1): the corner shared by the two
        // removed strips is subtracted twice and added back once, leaving columns 1 to 2 of rows 1
        // to 2.
        return static_cast<double>(I[At(x1, y1)] - I[At(x0, y1)] - I[At(x1, y0)] + I[At(x0, y0)]);
    }

  private:
    size_t At(int x, int y) const { return static_cast<size_t>(y) * (Cols + 1) + x; }
    int Cols;
    std::vector<int64_t> I;
};

// Measures 1 to 9 on whole grains: plane k at every centre of radius k.
void WholeGrains(int type, const std::vector<double>& v, int cols, int rows, int levels, std::vector<double>& planes) {
    const size_t size = v.size();
    auto term = [&](auto f) {
        std::vector<double> t(size);
        for (size_t i = 0; i < size; ++i) t[i] = f(v[i]);
        return t;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Only the reductions the measure reads are built.
    const bool needSum = type != 1 && type != 3;
    const bool needSquares = type == 4 || type == 6 || type == 7;
    std::unique_ptr<GrainReduction<Plus>> sum;
    std::unique_ptr<GrainReduction<Plus>> squares;
    std::unique_ptr<GrainReduction<Plus>> cubes;
    std::unique_ptr<GrainReduction<Plus>> positive;
    std::unique_ptr<GrainReduction<Larger>> largest;
    std::unique_ptr<GrainReduction<Smaller>> smallest;
    if (needSum) sum = std::make_unique<GrainReduction<Plus>>(v, cols, rows, Plus{});
    if (needSquares)
        squares = std::make_unique<GrainReduction<Plus>>(term([](double a) { return a * a; }), cols, rows, Plus{});
    if (type == 6)
        cubes = std::make_unique<GrainReduction<Plus>>(term([](double a) { return a * a * a; }), cols, rows, Plus{});
    // Measures 8 and 9 share this pointer, for a sum of logarithms or of squares. Samples at or
    // below zero add 0 but still count in n.
    if (type == 8)
        positive = std::make_unique<GrainReduction<Plus>>(term([](double a) { return a > 0.0 ? std::log(a) : 0.0; }),
                                                          cols, rows, Plus{});
    if (type == 9)
        positive = std::make_unique<GrainReduction<Plus>>(term([](double a) { return a > 0.0 ? a * a : 0.0; }), cols,
                                                          rows, Plus{});
    if (type == 1) largest = std::make_unique<GrainReduction<Larger>>(v, cols, rows, Larger{});
    // Infinity is neutral for a minimum, so samples at or below 1e-7 drop out.
    if (type == 3)
        smallest = std::make_unique<GrainReduction<Smaller>>(term([inf](double a) { return a > 1e-7 ? a : inf; }), cols,
                                                             rows, Smaller{});
    for (int k = 0; k <= levels; ++k) {
        if (k > 0) {
            if (sum) sum->Grow(k);
            if (squares) squares->Grow(k);
            if (cubes) cubes->Grow(k);
            if (positive) positive->Grow(k);
            if (largest) largest->Grow(k);
            if (smallest) smallest->Grow(k);
        }
        const double n = static_cast<double>(2 * k + 1) * (2 * k + 1);
        double* plane = planes.data() + static_cast<size_t>(k) * size;
        // Centres with x or y below k, or as close to the far edges, keep 0 in this plane, which
        // the fit later treats as undefined.
        for (int y = k; y < rows - k; ++y)
            for (int x = k; x < cols - k; ++x) {
                const size_t i = static_cast<size_t>(y) * cols + x;
                double value = 0.0;
                switch (type) {
                    case 1:
                        value = (*largest)(i);
                        break;
                    case 2:
                        value = (*sum)(i) / n;
                        break;
                    case 3: {
                        // The grain's first (upper-left) sample, replaced only by smaller samples
                        // above 1e-7: a first sample at or below 1e-7 stays.
                        const double first = v[i - static_cast<size_t>(k) * cols - k];
                        value = first <= 1e-7 ? first : std::min(first, (*smallest)(i));
                        break;
                    }
                    case 4:
                        value = (*squares)(i) / n;
                        break;
                    case 5: {
                        // The mean differs from grain to grain, so this count cannot be grown by
                        // rings and the whole grain is rescanned. Eight samples of 10 and one of
                        // 19 have mean 11; eight lie within 2 of it, giving 8 / 9.
                        const double mean = (*sum)(i) / n;
                        int near = 0;
                        for (int gy = y - k; gy <= y + k; ++gy)
                            for (int gx = x - k; gx <= x + k; ++gx)
                                if (std::fabs(v[static_cast<size_t>(gy) * cols + gx] - mean) < 2.0) ++near;
                        value = near / n;
                        break;
                    }
                    case 6:
                        // The power 1.5 brings the mean square to the degree of the mean cube, so
                        // scaling all samples by a positive factor leaves the value unchanged.
                        value = Ratio((*cubes)(i) / n, std::pow((*squares)(i) / n, 1.5));
                        break;
                    case 7: {
                        const double mean = (*sum)(i) / n;
                        value = Ratio((*squares)(i) / n, mean * mean);
                        break;
                    }
                    case 8:
                        // With positive samples this is the arithmetic mean over the geometric
                        // mean, 1 for a constant grain. A sample at or below zero acts as a factor
                        // of 1 in the geometric mean.
                        value = ((*sum)(i) / n) / std::exp((*positive)(i) / n);
                        break;
                    case 9: {
                        const double mean = (*sum)(i) / n;
                        value = mean <= 0.0 ? 1.0 : ((*positive)(i) / n) / (mean * mean);
                        break;
                    }
                    default:
                        break;
                }
                plane[i] = value;
            }
    }
}

// Measures 10 to 15 on the four halves of the 2r x 2r square, r = k + 1.
void HalfWindows(int type, const std::vector<double>& v, int cols, int rows, int levels, std::vector<double>& planes) {
    const AreaSums sums(v, cols, rows);
    const size_t size = v.size();
    for (int k = 0; k <= levels; ++k) {
        const int r = k + 1;
        const double n = 2.0 * r * r;
        double* plane = planes.data() + static_cast<size_t>(k) * size;
        // The square spans x - r to x + r - 1, and likewise in y, so (x, y) lies just right of and
        // below its middle. The bounds leave a frame of r pixels at 0 on all four sides.
        for (int y = r; y <= rows - 1 - r; ++y)
            for (int x = r; x <= cols - 1 - r; ++x) {
                const double t = sums.Sum(x - r, y - r, x + r, y) / n;
                const double b = sums.Sum(x - r, y, x + r, y + r) / n;
                const double l = sums.Sum(x - r, y - r, x, y + r) / n;
                const double rr = sums.Sum(x, y - r, x + r, y + r) / n;
                // Means t = 30 and b = 10 give a contrast of 20 / 40 = 0.5 here, and the ratios 3
                // and 1 / 3 in measures 10 and 11.
                const double vert = Ratio(std::fabs(t - b), t + b);
                const double hori = Ratio(std::fabs(l - rr), l + rr);
                double value = 0.0;
                switch (type) {
                    case 10:
                        value = std::max(std::max(Ratio(t, b), Ratio(b, t)), std::max(Ratio(l, rr), Ratio(rr, l)));
                        // Ratio gives 0 on a zero divisor, but another ratio could still win the
                        // maximum; a single half with zero mean therefore voids the value.
                        if (b == 0.0 || t == 0.0 || l == 0.0 || rr == 0.0) value = 0.0;
                        break;
                    case 11:
                        value = std::min(std::min(Ratio(t, b), Ratio(b, t)), std::min(Ratio(l, rr), Ratio(rr, l)));
                        break;
                    case 12:
                        value = hori;
                        break;
                    case 13:
                        value = vert;
                        break;
                    case 14:
                        value = t + b == 0.0 || l + rr == 0.0 ? 0.0 : std::min(vert, hori);
                        break;
                    case 15:
                        value = t + b == 0.0 || l + rr == 0.0 ? 0.0 : std::max(vert, hori);
                        break;
                    default:
                        break;
                }
                plane[static_cast<size_t>(y) * cols + x] = value;
            }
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

int IPG_HOLDER::Apply() { return Tools == 1900 ? ComputeHolderByCapacityMeasure() : 0; }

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
    // WindowSize 7 gives levels = 3: radii 0 to 3, hence four planes of the image's size.
    const int levels = static_cast<int>(std::floor(WindowSize * 0.5));
    std::vector<double> v(pixels, pixels + size);
    std::vector<double> planes(static_cast<size_t>(levels + 1) * size, 0.0);
    if (MeasType >= 1 && MeasType <= 9)
        WholeGrains(MeasType, v, cols, rows, levels, planes);
    else if (MeasType >= 10 && MeasType <= 15)
        HalfWindows(MeasType, v, cols, rows, levels, planes);

    std::vector<double> x(levels + 1);
    double xMean = 0.0;
    for (int k = 0; k <= levels; ++k) {
        // Widths 1, 3 and 5 give 0, 1.099 and 1.609. At least two levels exist at this point, so
        // vx is above 0 and can be a divisor.
        x[k] = std::log(2.0 * k + 1.0);
        xMean += x[k];
    }
    xMean /= levels + 1;
    double vx = 0.0;
    for (int k = 0; k <= levels; ++k) vx += (x[k] - xMean) * (x[k] - xMean);
    vx /= levels + 1;

    std::unique_ptr<double[]> holder(new double[size]);
    std::vector<double> y(levels + 1);
    for (size_t i = 0; i < size; ++i) {
        double exponent = 0.0;
        bool defined = true;
        double yMean = 0.0;
        for (int k = 0; k <= levels && defined; ++k) {
            const double c = planes[static_cast<size_t>(k) * size + i];
            // A capacity at or below 1e-10 at any level has no usable logarithm.
            if (!(c > 1e-10)) {
                // One such level rejects the pixel, including when its largest window does not fit
                // in the image.
                defined = false;
                break;
            }
            y[k] = std::log(c);
            yMean += y[k];
        }
        if (defined) {
            yMean /= levels + 1;
            double c = 0.0;
            for (int k = 0; k <= levels; ++k) c += (y[k] - yMean) * (x[k] - xMean);
            // Covariance over variance is the least-squares slope. With two levels and capacities
            // 2 and 6, log capacity and log width both rise by ln 3, so the exponent is 1.
            exponent = c / (levels + 1) / vx;
        }
        holder[i] = exponent;
    }
    // Holder is replaced only after all pixels are done; the early returns above leave the
    // previous result in place.
    Holder = std::move(holder);
    return 1;
}
