// The prostate session's chainette maps: for every pixel inside a slice's contour, the curvature of
// the catenary through that pixel and the two lateral ends of the contour, median-filtered and
// weighted along the slice axis so that the zonal classifier receives a shape prior.
#include <Maths/mth_funct_cost.h>
#include <Pixelmill/ipg_filter_processing.h>
#include <Session/ses_prostatesegmentationsession.h>
#include <StdForms/std_wait_bar.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace {

constexpr int32_t kEmpty = -16777216;
constexpr int32_t kNoWeightedMin = 16777216;
constexpr short kChainetteLut = 10;
constexpr double kCostScale = 1e8;
// Mean squared residual (tenths of a pixel) below which a fit passes through its three points.
constexpr double kExactFit = 1e-9;

// The binary image of the image's objects when it matches the image's size; null otherwise.
std::unique_ptr<DCM_STRUCT> ContourMask(DCM_STRUCT* image) {
    if (!Dcm_HasObjects(image) || !Dcm_HasPixels(image)) return nullptr;
    std::unique_ptr<DCM_STRUCT> mask = image->Objects->GetBinaryImage();
    if (!Dcm_SameSize(mask.get(), image)) return nullptr;
    return mask;
}

// The per-slice geometry of the fits, taken from the contour's extent.
struct Landmarks {
    bool contoured = false;
    double mid = 0.0;
    double xl = 0.0;
    double xr = 0.0;
    int ly = 0;
};

Landmarks ComputeLandmarks(const DCM_STRUCT& mask) {
    Landmarks l;
    const int cols = static_cast<int>(mask.Data->GetNbOfCols());
    const int rows = static_cast<int>(mask.Data->GetNbOfRows());
    const int32_t* m = mask.Data->GetIDataAddress();
    int minX = cols, maxX = 0, minY = rows, maxY = 0;
    bool any = false;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            if (m[static_cast<size_t>(y) * cols + x] == 0) continue;
            any = true;
            // Both bounds are tested on every pixel: a one-pixel-wide contour needs its single
            // column as both minimum and maximum.
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
        }
    if (!any) return l;
    l.contoured = true;
    const double left = minX - (maxX - minX) * 0.125;
    const double right = maxX + (maxX - minX) * 0.125;
    l.mid = (left + right) * 0.5;
    l.xl = 0.1 * (left - l.mid);
    l.xr = 0.1 * (right - l.mid);
    l.ly = static_cast<int>(static_cast<int>(2 * minY + maxY) * (1.0 / 3.0));
    return l;
}

// The 5 x 5 median of the map (frame 0) in place; false when the filter refused. The map is 0
// outside its contour, so the filter runs on the box of its non-zero pixels widened by 4: 2 for
// the window's reach and 2 for the filter's zeroed border, which then falls where the whole
// image's median is 0 as well (or on the image's own border). The result is the whole image's.
bool MedianInPlace(DCM_STRUCT* map) {
    const int cols = static_cast<int>(map->Data->GetNbOfCols());
    const int rows = static_cast<int>(map->Data->GetNbOfRows());
    int32_t* p = map->Data->GetIDataAddress();
    int x0 = cols, x1 = -1, y0 = rows, y1 = -1;
    for (int y = 0; y < rows; ++y) {
        const int32_t* row = p + static_cast<size_t>(y) * cols;
        for (int x = 0; x < cols; ++x)
            if (row[x] != 0)
                x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
    // An all-zero map is filtered whole.
    if (x1 < 0) x0 = 0, x1 = cols - 1, y0 = 0, y1 = rows - 1;
    constexpr int kMargin = 4;
    x0 = std::max(0, x0 - kMargin), y0 = std::max(0, y0 - kMargin);
    x1 = std::min(cols - 1, x1 + kMargin), y1 = std::min(rows - 1, y1 + kMargin);
    const int w = std::max(0, x1 - x0 + 1), h = std::max(0, y1 - y0 + 1);
    DCM_STRUCT box(static_cast<unsigned>(w), static_cast<unsigned>(h), nullptr);
    DCM_STRUCT filtered(static_cast<unsigned>(w), static_cast<unsigned>(h), nullptr);
    if (!Dcm_HasPixels(&box) || !Dcm_HasPixels(&filtered)) return false;
    int32_t* in = box.Data->GetIDataAddress();
    for (int y = 0; y < h; ++y)
        std::copy_n(p + static_cast<size_t>(y0 + y) * cols + x0, w, in + static_cast<size_t>(y) * w);
    IPG_FILTER_PROCESSING op(&box);
    op.SetImaOut(&filtered);
    const std::vector<int> kernel(25, 1);
    op.SetUserFilter(kernel.data(), 5, 5);
    op.SetTools(505);
    if (!op.Apply()) return false;
    std::fill_n(p, map->Data->GetSize(), 0);
    const int32_t* out = filtered.Data->GetIDataAddress();
    for (int y = 0; y < h; ++y)
        std::copy_n(out + static_cast<size_t>(y) * w, w, p + static_cast<size_t>(y0 + y) * cols + x0);
    return true;
}

// The catenary cost scaled up: Powell also stops once a pass gains less than 1e-6 in absolute
// terms, which on residuals of tenths of a pixel left fits near the contour ends several per cent
// off. Scaling the cost leaves its minimum where it is and lets the relative tolerance decide.
// One object serves fit after fit: only the middle point changes from pixel to pixel.
class ScaledChainette : public MTH_FUNCT_FIND_CHAINETTE {
  public:
    ScaledChainette() : MTH_FUNCT_FIND_CHAINETTE(3, kNoPoints, kNoPoints) {}
    void Evaluate() override {
        MTH_FUNCT_FIND_CHAINETTE::Evaluate();
        value *= kCostScale;
    }
    // The catenary through (xl, 0), (x, y) and (xr, 0) from start; see FitChainette.
    bool Fit(double xl, double xr, double x, double y, const double start[2], double result[2],
             double* cost) {
        xValues[0] = xl;
        xValues[1] = x;
        xValues[2] = xr;
        yValues[1] = y;
        short iterations = 0;
        if (!ComputeOptimumPowell(start, 10000, 1e-6, &iterations, false)) return false;
        result[0] = parameters[0];
        result[1] = parameters[1];
        if (cost != nullptr) *cost = value / kCostScale;
        return std::isfinite(result[0]) && std::isfinite(result[1]) && result[0] != 0.0;
    }

  private:
    static constexpr double kNoPoints[3] = {0.0, 0.0, 0.0};
};

}  // namespace

bool PROSTATE_SEGMENTATION_SESSION::FitChainette(double xl, double xr, double x, double y,
                                                 const double start[2], double result[2], double* cost) {
    ScaledChainette fit;
    return fit.Fit(xl, xr, x, y, start, result, cost);
}

void PROSTATE_SEGMENTATION_SESSION::LoadChainettes() {
    if (T2Images.empty()) {
        Show_Message("Please load a T2 series first!");
        return;
    }
    // Whatever the lists hold goes: a single old map would no longer pair with T2Images by index.
    FreeImageSeries(&ChainetteImages);
    FreeImageSeries(&ChainetteImages2);
    ContourSliceCount = 0;
    FirstContourSlice = -1;
    if (Dcm_HasPixels(T2Images.front())) {
        ImageRows = static_cast<int>(T2Images.front()->Data->GetNbOfRows());
        ImageColumns = static_cast<int>(T2Images.front()->Data->GetNbOfCols());
    }

    std::vector<Landmarks> landmarks(T2Images.size());
    bool anyContour = false;
    {
        std::unique_ptr<TSTD_WAIT_BAR> bar;
        if (ShowProgress) {
            bar = std::make_unique<TSTD_WAIT_BAR>();
            bar->SetTitle("Building landmarks...");
            bar->SetNbOfSteps(static_cast<int>(T2Images.size()));
        }
        for (size_t s = 0; s < T2Images.size(); ++s) {
            if (bar) bar->Step("");
            DCM_STRUCT* image = T2Images[s];
            if (Dcm_HasPixels(image)) image->Data->SetMax();
            std::unique_ptr<DCM_STRUCT> mask = ContourMask(image);
            if (mask) landmarks[s] = ComputeLandmarks(*mask);
            anyContour = anyContour || landmarks[s].contoured;
        }
    }
    if (!anyContour) {
        Show_Message("No contours on the images, chainettes cannot be loaded!");
        return;
    }

    std::unique_ptr<TSTD_WAIT_BAR> bar;
    if (ShowProgress) {
        bar = std::make_unique<TSTD_WAIT_BAR>();
        bar->SetTitle("Calculating chainettes...");
        bar->SetNbOfSteps(static_cast<int>(T2Images.size()));
    }
    for (size_t s = 0; s < T2Images.size(); ++s) {
        if (bar) bar->Step("Slice " + std::to_string(s));
        DCM_STRUCT* image = T2Images[s];
        auto map = std::make_unique<DCM_STRUCT>(*image, false);
        if (Dcm_HasPixels(map.get())) std::fill_n(map->Data->GetIDataAddress(), map->Data->GetSize(), kEmpty);
        const Landmarks& l = landmarks[s];
        std::unique_ptr<DCM_STRUCT> mask = l.contoured ? ContourMask(image) : nullptr;
        if (mask && Dcm_HasPixels(map.get())) {
            if (FirstContourSlice == -1) FirstContourSlice = static_cast<int>(s);
            const int cols = static_cast<int>(map->Data->GetNbOfCols());
            const int rows = static_cast<int>(map->Data->GetNbOfRows());
            const int32_t* inside = mask->Data->GetIDataAddress();
            int32_t* out = map->Data->GetIDataAddress();
            double start[2] = {-5.0, 0.0};
            ScaledChainette fit;
            for (int y = 0; y < rows; ++y) {
                if (y > l.ly) start[0] = 5.0, start[1] = 0.0;
                int32_t* row = out + static_cast<size_t>(y) * cols;
                for (int x = 0; x < cols; ++x) {
                    if (inside[static_cast<size_t>(y) * cols + x] == 0 || row[x] != kEmpty) continue;
                    const double px = 0.1 * (x - l.mid), py = 0.1 * (l.ly - y);
                    double ac[2], cost = 0.0;
                    bool fitted = fit.Fit(l.xl, l.xr, px, py, start, ac, &cost);
                    // Three points always admit an exact catenary; a warm start that settled on
                    // a flat, inexact curve is fitted again from the row's cold start.
                    if (!fitted || cost > kExactFit) {
                        const double cold[2] = {y < l.ly ? -5.0 : 5.0, 0.0};
                        double again[2], againCost = 0.0;
                        if (fit.Fit(l.xl, l.xr, px, py, cold, again, &againCost) &&
                            (!fitted || againCost < cost)) {
                            ac[0] = again[0], ac[1] = again[1];
                            fitted = true;
                        }
                    }
                    if (!fitted) {
                        Show_Message("Error while optimizing chainette!");
                        return;
                    }
                    double v = 1000.0 / (ac[0] * ac[0]);
                    if (y < l.ly) {
                        v = -v;
                        start[0] = ac[0] - 1.0, start[1] = ac[1] - 1.0;
                    } else {
                        start[0] = ac[0] + 1.0, start[1] = ac[1] + 1.0;
                    }
                    const auto value = static_cast<int32_t>(v);
                    row[x] = value;
                    // The mirror of a pixel near a border may fall outside the image.
                    const double mirror = std::trunc(2.0 * l.mid - x);
                    if (mirror >= 0.0 && mirror < cols) {
                        const int mx = static_cast<int>(mirror);
                        if (row[mx] == kEmpty) row[mx] = value;
                    }
                }
            }
            std::replace(out, out + map->Data->GetSize(), kEmpty, 0);
            mask.reset();
            if (MedianInPlace(map.get())) ++ContourSliceCount;
        }
        if (map->Data) map->Data->SetMinMax();
        Ses_Append(ChainetteImages, std::move(map));
    }
    for (DCM_STRUCT* map : ChainetteImages) {
        if (!Dcm_HasPixels(map)) continue;
        map->Data->SetMinMax();
        map->ReBuild_Display(kChainetteLut, DisplayMin, DisplayMax);
    }
    bar.reset();

    if (ContourSliceCount > 0) {
        const double n = ContourSliceCount;
        if (UserLevel1 != 0 && FirstContourSlice + n * LevelFraction0 < UserLevel1)
            LevelFraction1 = (UserLevel1 - FirstContourSlice) / n;
        if (UserLevel2 != 0 && FirstContourSlice + n * LevelFraction1 < UserLevel2)
            LevelFraction2 = (UserLevel2 - FirstContourSlice) / n;
    }
    Regulate_Chainettes();
    ReferenceSeries = &T2Images;
    SecondSeries = &ChainetteImages;
}

void PROSTATE_SEGMENTATION_SESSION::Regulate_Chainettes() {
    if (ChainetteImages.empty() || ContourSliceCount < 1) return;
    FreeImageSeries(&ChainetteImages2);
    const double n = ContourSliceCount;
    const double l0 = n * LevelFraction0, l1 = n * LevelFraction1;
    const double l2 = n * LevelFraction2, l3 = n * LevelFraction3;
    const double m01 = (l0 + l1) / 2.0, m23 = (l2 + l3) / 2.0;
    const double w1 = std::fabs(m01 - l0), w2 = std::fabs(m23 - l2);
    const int i0 = static_cast<int>(l0), i1 = static_cast<int>(l1);
    const int i2 = static_cast<int>(l2), i3 = static_cast<int>(l3);
    const int im01 = static_cast<int>(m01), im23 = static_cast<int>(m23);
    const int f = FirstContourSlice;

    int32_t low = kNoWeightedMin, high = kEmpty;
    for (size_t index = 0; index < ChainetteImages.size(); ++index) {
        DCM_STRUCT* map = ChainetteImages[index];
        auto copy = std::make_unique<DCM_STRUCT>(*map, false);
        if (Dcm_HasPixels(copy.get())) copy->ReBuild_Display(kChainetteLut, -70, 80);
        Ses_Append(ChainetteImages2, std::move(copy));
        if (!Dcm_HasObjects(map) || !Dcm_HasPixels(map)) continue;
        const int s = static_cast<int>(index);
        const double r = s - f;
        double a = 0.0;
        if (s >= f + i1)
            a = 1.0;
        else if (s >= f + im01)
            a = 1.0 - (r - l1) * (r - l1) / (2.0 * w1 * w1);
        else if (s >= f + i0)
            a = (r - l0) * (r - l0) / (2.0 * w1 * w1);
        double b = 0.0;
        if (s <= f + i2)
            b = 1.0;
        else if (s <= f + im23)
            b = 1.0 - (r - l2) * (r - l2) / (2.0 * w2 * w2);
        else if (s <= f + i3)
            b = (r - l3) * (r - l3) / (2.0 * w2 * w2);
        const double weight = a + b - 1.0;
        int32_t* p = map->Data->GetIDataAddress();
        for (size_t k = 0; k < map->Data->GetSize(); ++k) {
            p[k] = static_cast<int32_t>(p[k] * weight);
            low = std::min(low, p[k]);
            high = std::max(high, p[k]);
        }
        map->Data->SetMinMax();
    }
    DisplayMin = low;
    DisplayMax = high;
    for (DCM_STRUCT* map : ChainetteImages)
        if (Dcm_HasPixels(map)) map->ReBuild_Display(kChainetteLut, DisplayMin, DisplayMax);
}
