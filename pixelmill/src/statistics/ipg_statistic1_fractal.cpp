// The fractal and multifractal measures of IPG_STATISTIC1 (codes 7, 8, 14 and 15).
#include <Maths/mth_fft.h>
#include <Pixelmill/ipg_generic_processing.h>
#include <Pixelmill/ipg_statistic1.h>
#include <StdForms/std_wait_bar.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// Half-up rounding of a slab index: floor, or ceil from a fraction of one half.
double HalfUp(double v) {
    // Ties go up on both sides of zero: 2.5 gives 3 and -2.5 gives -2. std::round would send -2.5
    // to -3 and so treat negative grey values differently.
    const double f = std::floor(v);
    return v - f >= 0.5 ? std::ceil(v) : f;
}

// Number of grey-level slabs of height h that the w x h box at (x0, y0) spans.
int64_t SlabCount(const int32_t* pixels, unsigned cols, unsigned x0, unsigned y0, unsigned side,
                  double height) {
    // The box must hold at least one pixel and lie wholly inside the image. Nothing is checked
    // here; the loop bounds of the callers ensure it.
    int32_t lo = pixels[static_cast<size_t>(y0) * cols + x0];
    int32_t hi = lo;
    for (unsigned y = y0; y < y0 + side; ++y) {
        const int32_t* row = pixels + static_cast<size_t>(y) * cols;
        for (unsigned x = x0; x < x0 + side; ++x) {
            lo = std::min(lo, row[x]);
            hi = std::max(hi, row[x]);
        }
    }
    // Both end slabs count, so with a positive height even a flat box gives 1. With height 10,
    // values 4 to 26 round to slabs 0 and 3, which makes 4.
    return static_cast<int64_t>(HalfUp(hi / height) - HalfUp(lo / height)) + 1;
}

}  // namespace

bool IPG_STATISTIC1::RefreshedRange(double& levels) const {
    if (ImaIn == nullptr || ImaIn->GetHeaderAddress() == nullptr || Ipg_Pixels(ImaIn) == nullptr)
        return false;
    // The cached minimum and maximum are renewed before they are read, so this const method still
    // changes the image's data object.
    ImaIn->Data->SetMinMax();
    // The cast comes before the subtraction so that a wide range cannot overflow int32_t. The 1
    // counts both end levels: 0 to 255 gives 256.
    levels = static_cast<double>(ImaIn->Data->GetMax()) - ImaIn->Data->GetMin() + 1.0;
    return true;
}

// Binarises the image into a local copy, counts for each box size the boxes with at least one
// IPG_MAX_VALUE pixel, and fits the logarithm of the count against that of the size. Result
// changes only on success.
bool IPG_STATISTIC1::FractalDimensionByBoxMethod() {
    if (Ipg_Pixels(ImaIn) == nullptr) return false;
    const unsigned cols = ImaIn->Data->GetNbOfCols();
    const unsigned rows = ImaIn->Data->GetNbOfRows();
    DCM_STRUCT binary(*ImaIn, false, -1, -1);
    if (Ipg_Pixels(&binary) == nullptr) return false;
    {
        IPG_GENERIC_PROCESSING otsu(ImaIn);
        otsu.SetImaOut(&binary);
        otsu.SetMode(302);
        otsu.SetTools(404);
        if (!otsu.Apply()) return false;
    }
    const int32_t* b = binary.Data->GetIDataAddress();
    std::vector<double> x;
    std::vector<double> y;
    // Sizes 29 to 32 are examined by the method but never fitted: only 2 .. 28 are counted.
    for (unsigned s = 2; s <= 28; ++s) {
        const unsigned t = s - 1;
        int64_t occupied = 0;
        // Boxes are s pixels wide but advance by s - 1, so neighbours share a border line: s = 3
        // covers rows 0-2, 2-4 and so on. Incomplete boxes at the edge are skipped, so an image
        // with a side under 28 has none at size 28 and the method fails.
        for (unsigned i = 0; i + t < rows; i += t)
            for (unsigned j = 0; j + t < cols; j += t) {
                bool found = false;
                for (unsigned r = i; r <= i + t && !found; ++r)
                    for (unsigned c = j; c <= j + t; ++c)
                        if (b[static_cast<size_t>(r) * cols + c] == IPG_MAX_VALUE) {
                            // The break leaves only the column loop; the row loop then stops
                            // through its own test of found.
                            found = true;
                            break;
                        }
                if (found) ++occupied;
            }
        // A size without an occupied box has no logarithm: no dimension can be fitted.
        if (occupied == 0) return false;
        x.push_back(std::log(static_cast<double>(s)));
        y.push_back(std::log(static_cast<double>(occupied)));
    }
    // The count normally falls as the boxes grow, so the slope is negative and is negated to give
    // a positive dimension.
    Result = -Mth_Pente(x, y);
    return true;
}

bool IPG_STATISTIC1::FractalDimensionByDBCMethod() {
    if (ImaIn == nullptr || ImaIn->GetHeaderAddress() == nullptr || Ipg_Pixels(ImaIn) == nullptr)
        return false;
    // Without a grid size there is no point to fit.
    if (FDSizeBox < 8) return false;
    TSTD_WAIT_BAR bar;
    bar.SetTitle("Calcul de la dimension fractale via DBC");
    bar.SetProgressBarVisible(true);
    bar.SetNbOfSteps(FDSizeBox);
    double levels = 0.0;
    if (!RefreshedRange(levels)) return false;
    const unsigned cols = ImaIn->Data->GetNbOfCols();
    const unsigned rows = ImaIn->Data->GetNbOfRows();
    const int32_t* pixels = ImaIn->Data->GetIDataAddress();
    std::vector<double> x;
    std::vector<double> y;
    for (double s = 8.0; s <= FDSizeBox; s += 1.0) {
        bar.Step("  ");
        // The slab height grows in step with s: 256 levels, 512 rows and s = 8 give a height of 4.
        const double height = levels * s / rows;
        const unsigned side = static_cast<unsigned>(s - 1.0);
        int64_t count = 0;
        // Here the boxes are s - 1 wide and advance by the same amount, so they do not overlap: s
        // = 8 starts them at 0, 7, 14. Once s - 1 exceeds a side of the image no box fits, count
        // stays 0 and the method fails.
        for (unsigned i = 0; i + side <= rows; i += side)
            for (unsigned j = 0; j + side <= cols; j += side)
                count += SlabCount(pixels, cols, j, i, side, height);
        if (count <= 0) return false;
        x.push_back(std::log(rows / s));
        y.push_back(std::log(static_cast<double>(count)));
    }
    Result = std::fabs(Mth_Pente(x, y));
    return true;
}

bool IPG_STATISTIC1::HolderSpectral() {
    // Emptied before the checks, so a failed call leaves no values from an earlier one.
    FDHolderSpectrale.clear();
    if (ImaIn == nullptr || ImaIn->GetHeaderAddress() == nullptr || Ipg_Pixels(ImaIn) == nullptr)
        return false;
    const unsigned cols = ImaIn->Data->GetNbOfCols();
    // The grid lies on the square of the smaller side, so a narrow image is never read past its
    // last column; with 10 or fewer the scale term is 0 or no box exists.
    const unsigned m = std::min(cols, ImaIn->Data->GetNbOfRows());
    if (m <= 10) return false;
    double levels = 0.0;
    if (!RefreshedRange(levels)) return false;
    const int32_t* pixels = ImaIn->Data->GetIDataAddress();
    const double height = levels * 10.0 / m;
    const double scale = std::log10(m / 10.0);
    std::vector<int64_t> counts;
    int64_t total = 0;
    // Boxes of 10 pixels advance by 9 and share a border line; m = 28 gives starts 0, 9 and 18,
    // hence 9 boxes. SlabCount is at least 1 for each, which keeps the logarithms of the shares
    // below finite.
    for (unsigned i = 0; i + 9 < m; i += 9)
        for (unsigned j = 0; j + 9 < m; j += 9) {
            counts.push_back(SlabCount(pixels, cols, i, j, 10, height));
            total += counts.back();
        }
    std::vector<float> p(counts.size());
    for (size_t k = 0; k < counts.size(); ++k)
        p[k] = static_cast<float>(static_cast<double>(counts[k]) / static_cast<double>(total));
    for (int qi = 0; qi <= 30; ++qi) {
        const float q = static_cast<float>(qi);
        double s1 = 0.0;
        double s2 = 0.0;
        for (const float pk : p) {
            const double w = std::pow(static_cast<double>(pk), static_cast<double>(q));
            s1 += w * std::log10(static_cast<double>(pk));
            s2 += w;
        }
        // The box size is fixed, so the exponents come from dividing by the scale term instead of
        // from a slope. The terms in s1 cancel in tau, leaving log10(s2) / scale: 9 equal boxes
        // with m = 28 give about 2.13 for q = 0.
        const float alpha = static_cast<float>(s1 / (scale * s2));
        const float f = static_cast<float>((q * s1 - std::log10(s2) * s2) / (scale * s2));
        // The division by q - 1 has no value at q = 1, so that order is left out. The list holds
        // 30 entries: index 0 is q = 0, and index k from 1 on is q = k + 1.
        if (qi == 1) continue;
        const float tau = q * alpha - f;
        FDHolderSpectrale.push_back(-tau / (q - 1.0f));
    }
    return true;
}

bool IPG_STATISTIC1::MultiFractalDimension() {
    if (ImaIn == nullptr || ImaIn->GetHeaderAddress() == nullptr || Ipg_Pixels(ImaIn) == nullptr)
        return false;
    const unsigned cols = ImaIn->Data->GetNbOfCols();
    const unsigned rows = ImaIn->Data->GetNbOfRows();
    const unsigned smaller = std::min(cols, rows);
    // Two sizes at least (2 and 4) are needed for a slope.
    if (smaller <= 4) return false;
    double levels = 0.0;
    if (!RefreshedRange(levels)) return false;
    const int32_t* pixels = ImaIn->Data->GetIDataAddress();
    const double q = FDq;
    std::vector<double> x;
    std::vector<double> lnZ;
    std::vector<double> a;
    std::vector<double> c;
    std::vector<int64_t> counts;
    // Sizes double while they stay below the smaller side: 256 gives 2, 4, ... 128, seven points
    // for the fits.
    for (unsigned e = 2; e < smaller; e *= 2) {
        const double height = levels * e / smaller;
        counts.clear();
        int64_t total = 0;
        for (unsigned i = 0; i + (e - 1) < cols; i += e - 1)
            for (unsigned j = 0; j + (e - 1) < rows; j += e - 1) {
                counts.push_back(SlabCount(pixels, cols, i, j, e, height));
                total += counts.back();
            }
        double z = 0.0;
        double sumA = 0.0;
        for (const int64_t n : counts) {
            const double p = static_cast<double>(n) / static_cast<double>(total);
            z += std::pow(p, q);
            sumA += p * std::log(p);
        }
        double sumC = 0.0;
        // A second pass is needed because the weights p^q / z require the finished sum z.
        for (const int64_t n : counts) {
            const double p = static_cast<double>(n) / static_cast<double>(total);
            sumC += std::pow(p, q) / z * std::log(p);
        }
        x.push_back(std::log(static_cast<double>(e)));
        lnZ.push_back(std::log(z));
        a.push_back(sumA);
        c.push_back(sumC);
    }
    const double alpha = Mth_Pente(x, c);
    double d = 0.0;
    double f = 0.0;
    // At q = 1 the general formula would divide by zero, so the slope of the sums of p ln p is
    // used. The weights then reduce to p itself, which is why f equals d.
    if (FDq == 1) {
        d = Mth_Pente(x, a);
        f = d;
    } else {
        const double tau = Mth_Pente(x, lnZ);
        d = tau / (q - 1.0);
        f = q * alpha - tau;
    }
    // The three results are stored together at the end, so an early return leaves the previous
    // ones in place.
    MultiFractalAlpha = alpha;
    MultiFractalF = f;
    Result = d;
    return true;
}
