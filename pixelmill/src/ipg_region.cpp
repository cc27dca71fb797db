/*
 * Grows a connected region from a seed over pixels whose grey level lies between MinGL and MaxGL.
 * Apply selects the neighbour pattern and one of three tools: a fixed range, a range widened until
 * the region's mean square drifts from the seed's, or a range fitted to the seed's surroundings.
 * The tools work through Reset, Grow and WriteOutput in that order. State marks a pixel 0 for
 * untouched, 1 for taken and 2 for a neighbour waiting outside the range; the waiting heaps let a
 * widened range continue a region instead of refilling it.
 */
#include <Pixelmill/ipg_histo.h>
#include <Pixelmill/ipg_region.h>

#include <algorithm>
#include <cmath>

namespace {

// Truncation toward zero, saturated to the int range (window statistics of extreme values).
int Trunc(double v) {
    // The negated test also catches NaN, which becomes 0. The limits are needed because converting
    // an out-of-range double to int is undefined.
    if (!(v > -2147483648.0)) return v != v ? 0 : INT32_MIN;
    if (v >= 2147483647.0) return INT32_MAX;
    return static_cast<int>(v);
}

using Waiting = std::pair<int32_t, size_t>;
// Below the range the highest value is admitted first, above it the lowest.
bool BelowOrder(const Waiting& a, const Waiting& b) { return a.first < b.first; }
bool AboveOrder(const Waiting& a, const Waiting& b) { return a.first > b.first; }

}  // namespace

IPG_REGION::IPG_REGION(DCM_STRUCT* image) {
    ImaIn = image;
    if (image != nullptr && image->Data) {
        NbCols = static_cast<int>(image->Data->GetNbOfCols());
        NbRows = static_cast<int>(image->Data->GetNbOfRows());
    }
    if (image != nullptr) WorkImage = std::make_unique<DCM_STRUCT>(*image, false);
}

// Settings and the last counters are copied, but not the images, WorkImage or the flood's State.
IPG_REGION::IPG_REGION(const IPG_REGION& source)
    : IPG_ONE_INPUT_ONE_OUTPUT(),
      MinGL(source.MinGL),
      MaxGL(source.MaxGL),
      XSeed(source.XSeed),
      YSeed(source.YSeed),
      Connectedness(source.Connectedness),
      Tolerance(source.Tolerance),
      NbCols(source.NbCols),
      NbRows(source.NbRows),
      NbRegionPixels(source.NbRegionPixels),
      SumOfSquares(source.SumOfSquares),
      FirstNeighbour(source.FirstNeighbour),
      NeighbourStep(source.NeighbourStep) {
    std::copy(source.NeighbourDx, source.NeighbourDx + 8, NeighbourDx);
    std::copy(source.NeighbourDy, source.NeighbourDy + 8, NeighbourDy);
}

IPG_REGION::~IPG_REGION() = default;

// In Flood, 401 visits entries 0, 2, 4, 6 of the offset tables, 402 entries 1, 3, 5, 7, and 403
// all eight. Another value makes Apply fail.
bool IPG_REGION::SetNeighbours() {
    switch (Connectedness) {
        case 401:
            FirstNeighbour = 0;
            NeighbourStep = 2;
            return true;
        case 402:
            FirstNeighbour = 1;
            NeighbourStep = 2;
            return true;
        case 403:
            FirstNeighbour = 0;
            NeighbourStep = 1;
            return true;
        default:
            return false;
    }
}

bool IPG_REGION::ImagesReady() const {
    return Ipg_SameSize(ImaIn, ImaOut) && WorkImage && Ipg_SameSize(ImaIn, WorkImage.get());
}

bool IPG_REGION::Apply() {
    if (!SetNeighbours() || !ImagesReady()) return false;
    NbCols = static_cast<int>(ImaIn->Data->GetNbOfCols());
    NbRows = static_cast<int>(ImaIn->Data->GetNbOfRows());
    switch (Tools) {
        case 900:
            SeedValue = XSeed >= 0 && YSeed >= 0 ? ImaIn->Data->GetValue(XSeed, YSeed) : 0;
            return FillRangeInImage();
        case 901:
            return ManageRegionGrowingSegmentation();
        case 902:
            return CustomFill();
        default:
            return false;
    }
}

// The grey range is left alone, and clearing SeedStarted lets the next Grow plant the seed again.
// Pass keepWaiting when the range will be widened later; without it, rejected neighbours are not
// remembered.
void IPG_REGION::Reset(bool keepWaiting) {
    const size_t size = ImaIn->Data->GetSize();
    State.assign(size, 0);
    Stack.clear();
    Below.clear();
    Above.clear();
    NbRegionPixels = 0;
    SumOfSquares = 0;
    KeepWaiting = keepWaiting;
    SeedStarted = false;
}

// Callers test State first, since taking a pixel twice would count it twice. A pixel refused by
// the mask is not pushed, so the region cannot spread through it.
void IPG_REGION::Take(size_t index) {
    // A position where the mask holds 0 never enters (a mask without pixels holds 0 everywhere).
    if (Roi != nullptr) {
        const unsigned cols = ImaIn->Data->GetNbOfCols();
        if (!Roi->Data || Roi->Data->GetValue(index % cols, index / cols) == 0) return;
    }
    const int64_t v = ImaIn->Data->GetIDataAddress()[index];
    State[index] = 1;
    ++NbRegionPixels;
    SumOfSquares += v * v;
    Stack.push_back(index);
}

void IPG_REGION::Flood() {
    // Depth-first with an explicit stack: the region is the same set as the recursive traversal's,
    // and a region of any size is filled completely.
    const int32_t* pixels = ImaIn->Data->GetIDataAddress();
    const int cols = static_cast<int>(ImaIn->Data->GetNbOfCols());
    const int rows = static_cast<int>(ImaIn->Data->GetNbOfRows());
    // Take marks a pixel before pushing it, so no pixel enters the stack twice and the loop ends.
    while (!Stack.empty()) {
        const size_t index = Stack.back();
        Stack.pop_back();
        const int x = static_cast<int>(index % cols);
        const int y = static_cast<int>(index / cols);
        for (int k = FirstNeighbour; k < 8; k += NeighbourStep) {
            const int nx = x + NeighbourDx[k];
            const int ny = y + NeighbourDy[k];
            if (nx < 0 || ny < 0 || nx >= cols || ny >= rows) continue;
            const size_t n = static_cast<size_t>(ny) * cols + nx;
            const uint8_t state = State[n];
            if (state == 1) continue;
            const int32_t v = pixels[n];
            // A waiting pixel can be taken here once the range covers it; its heap entry stays
            // behind and Grow discards it by the State test.
            if (v >= MinGL && v <= MaxGL) {
                Take(n);
            } else if (KeepWaiting && state == 0) {
                State[n] = 2;
                if (v < MinGL) {
                    Below.emplace_back(v, n);
                    std::push_heap(Below.begin(), Below.end(), BelowOrder);
                } else {
                    Above.emplace_back(v, n);
                    std::push_heap(Above.begin(), Above.end(), AboveOrder);
                }
            }
        }
    }
}

// The range is tested against SeedValue, which may be a window mean, not against the seed pixel's
// own level. The seed pixel then enters whatever its value, unless the mask refuses it.
void IPG_REGION::Grow() {
    if (!SeedStarted && MinGL <= SeedValue && SeedValue <= MaxGL) {
        SeedStarted = true;
        if (XSeed >= 0 && YSeed >= 0 && XSeed < static_cast<int>(ImaIn->Data->GetNbOfCols()) &&
            YSeed < static_cast<int>(ImaIn->Data->GetNbOfRows())) {
            const size_t seed = static_cast<size_t>(YSeed) * ImaIn->Data->GetNbOfCols() + XSeed;
            if (State[seed] != 1) Take(seed);
        }
    }
    // A widened range admits the waiting neighbours of the region it now covers.
    while (!Below.empty() && Below.front().first >= MinGL) {
        // With 98 and 95 waiting and MinGL lowered from 100 to 97, 98 is removed and 95 ends the
        // loop, since nothing left in the heap is higher.
        std::pop_heap(Below.begin(), Below.end(), BelowOrder);
        const Waiting w = Below.back();
        Below.pop_back();
        if (State[w.second] == 2 && w.first <= MaxGL) Take(w.second);
    }
    while (!Above.empty() && Above.front().first <= MaxGL) {
        std::pop_heap(Above.begin(), Above.end(), AboveOrder);
        const Waiting w = Above.back();
        Above.pop_back();
        if (State[w.second] == 2 && w.first >= MinGL) Take(w.second);
    }
    Flood();
}

void IPG_REGION::WriteOutput() {
    const int32_t* in = ImaIn->Data->GetIDataAddress();
    int32_t* out = ImaOut->Data->GetIDataAddress();
    int32_t* work = WorkImage->Data->GetIDataAddress();
    const size_t size = ImaIn->Data->GetSize();
    for (size_t i = 0; i < size; ++i) {
        const bool taken = State[i] == 1;
        // The work image keeps the source outside the region. The output is binary and also keeps
        // source pixels already equal to DCM_BINARY_VALUE, so it can hold more set pixels than
        // NbRegionPixels.
        work[i] = taken ? DCM_BINARY_VALUE : in[i];
        out[i] = taken || in[i] == DCM_BINARY_VALUE ? DCM_BINARY_VALUE : 0;
    }
}

bool IPG_REGION::FillRangeInImage() {
    if (!ImagesReady()) return false;
    Reset(false);
    Grow();
    WriteOutput();
    return true;
}

// Repeated calls add to the same region, because State is reset only when its size differs from
// the image's. The start pixel needs no grey level in range, and the output is not written here.
void IPG_REGION::SurfaceRangeIteration(int x, int y) {
    if (!ImagesReady()) return;
    if (State.size() != ImaIn->Data->GetSize()) Reset(false);
    if (x < 0 || y < 0 || x >= static_cast<int>(ImaIn->Data->GetNbOfCols()) ||
        y >= static_cast<int>(ImaIn->Data->GetNbOfRows()))
        return;
    const size_t index = static_cast<size_t>(y) * ImaIn->Data->GetNbOfCols() + x;
    if (State[index] != 1) Take(index);
    Flood();
}

// The window is clipped to the image and only positive pixels count. If there are none, the result
// is false and mean and variance are not set. With XSeed = 3, a start of XSeed - 7 and width 14
// read columns 0 to 9.
bool IPG_REGION::WindowStats(int x0, int y0, int w, int h, double& mean, double& variance, int& count) const {
    const int cols = static_cast<int>(ImaIn->Data->GetNbOfCols());
    const int rows = static_cast<int>(ImaIn->Data->GetNbOfRows());
    const int32_t* pixels = ImaIn->Data->GetIDataAddress();
    double sum = 0.0;
    double squares = 0.0;
    count = 0;
    for (int y = std::max(y0, 0); y < std::min(y0 + h, rows); ++y)
        for (int x = std::max(x0, 0); x < std::min(x0 + w, cols); ++x) {
            const int64_t v = pixels[static_cast<size_t>(y) * cols + x];
            if (v <= 0) continue;
            sum += static_cast<double>(v);
            squares += static_cast<double>(v * v);
            ++count;
        }
    if (count == 0) return false;
    mean = sum / count;
    variance = squares / count - mean * mean;
    return true;
}

// The caller must preset smallest to a high value, because it is only ever lowered here.
bool IPG_REGION::ImageStats(int32_t& smallest, double& mean, double& variance) const {
    const int32_t* pixels = ImaIn->Data->GetIDataAddress();
    const size_t size = ImaIn->Data->GetSize();
    double sum = 0.0;
    double squares = 0.0;
    size_t count = 0;
    for (size_t i = 0; i < size; ++i) {
        const int64_t v = pixels[i];
        if (v <= 0) continue;
        if (v < smallest) smallest = static_cast<int32_t>(v);
        sum += static_cast<double>(v);
        squares += static_cast<double>(v * v);
        ++count;
    }
    if (count == 0) return false;
    mean = sum / static_cast<double>(count);
    variance = squares / static_cast<double>(count) - mean * mean;
    return true;
}

// Tries half-widths d around s and stops at the first whose region has a mean square further than
// Tolerance from s * s. True means such a width was found; on false the output is still written if
// any width ran.
bool IPG_REGION::Widen(int m, int top, int s, const IPG_HISTO& histo, bool (*present)(int), bool requireGrowth) {
    // The ranges only widen, so each region holds the previous one: the region grows by what the
    // new width admits instead of being filled again at every width.
    Reset(true);
    bool ran = false;
    const int64_t square = static_cast<int64_t>(s) * s;
    for (int64_t d = m; d < top; ++d) {
        if (!present(histo.GetHistoValueFromGreyLevel(static_cast<int>(d)))) continue;
        MinGL = static_cast<int>(std::max<int64_t>(s - d, m));
        MaxGL = static_cast<int>(std::min<int64_t>(s + d, top));
        Grow();
        ran = true;
        // An empty region has mean square 0, which could exceed the tolerance and end the search
        // at once; requireGrowth passes over it.
        if (requireGrowth && NbRegionPixels == 0) continue;
        const int64_t t = NbRegionPixels != 0 ? SumOfSquares / NbRegionPixels : SumOfSquares;
        if (std::fabs(static_cast<double>(t - square)) > Tolerance) {
            MinGL = static_cast<int>(std::max<int64_t>(s - (d - 1), m));
            MaxGL = static_cast<int>(std::min<int64_t>(s + d - 1, top));
            // A grown region cannot shrink, so the previous width is filled again from the seed.
            // With s = 100, m = 1 and top = 200, a failure at d = 10 (90 to 110) leads back to 91
            // to 109.
            Reset(false);
            Grow();
            WriteOutput();
            return true;
        }
    }
    if (ran) WriteOutput();
    return false;
}

bool IPG_REGION::ManageRegionGrowingSegmentation() { return VarianceControlRegionGrowing(); }

bool IPG_REGION::VarianceControlRegionGrowing() {
    if (!ImagesReady()) return false;
    IPG_HISTO histo(ImaIn);
    histo.SetTools(1400);
    histo.Apply();
    int32_t m = 1410065408;
    double mean = 0.0;
    double variance = 0.0;
    if (!ImageStats(m, mean, variance)) return false;
    // The tolerance applies to squared levels: variance 25 gives 20 * 5 = 100, so with a seed
    // value of 100 the mean square may lie between 9900 and 10100.
    Tolerance = static_cast<float>(20.0 * std::sqrt(std::max(variance, 0.0)));
    if (m < 1) m = 1;
    const int top = ImaIn->Data->GetMax();
    SeedValue = XSeed >= 0 && YSeed >= 0 ? ImaIn->Data->GetValue(XSeed, YSeed) : 0;
    if (top <= m) return false;
    return Widen(m, top, SeedValue, histo, [](int count) { return count != 0; }, false);
}

bool IPG_REGION::CustomFill() {
    if (!ImagesReady()) return false;
    double mean = 0.0;
    double variance = 0.0;
    int count = 0;
    if (!WindowStats(XSeed - 7, YSeed - 7, 14, 14, mean, variance, count)) return false;
    // A variance above the mean goes straight to the variance fill. Otherwise expansion is tried
    // first, and if it reports failure the variance fill resets the region and replaces it.
    if (variance > mean) return CustomFillByVariance(2.5);
    if (CustomFillByExpansion()) return true;
    return CustomFillByVariance(2.5);
}

bool IPG_REGION::CustomFillByVariance(double k) {
    if (!ImagesReady()) return false;
    double mean = 0.0;
    double variance = 0.0;
    int count = 0;
    if (!WindowStats(XSeed - 7, YSeed - 7, 14, 14, mean, variance, count) || variance <= 0.0) return false;
    const double sd = std::sqrt(variance);
    SeedValue = Trunc(mean);
    const int top = ImaIn->Data->GetMax();
    const int bottom = ImaIn->Data->GetMin();
    MaxGL = Trunc(mean + k * sd);
    // A limit beyond the image's extreme falls back to one deviation, and to the extreme itself
    // only if that is also beyond. Mean 100, sd 4 and k = 2.5 give 110; a maximum of 105 turns it
    // into 104, one of 103 into 103.
    if (MaxGL > top) MaxGL = mean + sd <= top ? Trunc(mean + sd) : top;
    MinGL = Trunc(mean - k * sd);
    if (MinGL < bottom) MinGL = mean - sd >= bottom ? Trunc(mean - sd) : bottom;
    const int cols = static_cast<int>(ImaIn->Data->GetNbOfCols());
    const int rows = static_cast<int>(ImaIn->Data->GetNbOfRows());
    const bool rowInside = YSeed >= 0 && YSeed < rows;
    const int v = XSeed >= 0 && rowInside ? ImaIn->Data->GetValue(XSeed, YSeed) : 0;
    // The test is strict, so a seed exactly on a limit is moved as well. The scan runs right to
    // left and XSeed ends on the last column that fits, a change that stays in the object. If none
    // fits, the seed keeps its place.
    if (!(MinGL < v && v < MaxGL)) {
        // XSeed is read anew at every step: the scan reaches six columns past each pixel it takes.
        for (int x = XSeed + 7; x > XSeed - 7; --x) {
            if (x < 0 || x >= cols || !rowInside) continue;
            const int32_t value = ImaIn->Data->GetValue(x, YSeed);
            if (MinGL <= value && value <= MaxGL) XSeed = x;
        }
    }
    Reset(false);
    Grow();
    WriteOutput();
    return NbRegionPixels > 0;
}

bool IPG_REGION::CustomFillByExpansion() {
    if (!ImagesReady()) return false;
    IPG_HISTO histo(ImaIn);
    histo.SetTools(1400);
    histo.Apply();
    int32_t m = 1000000;
    double mean = 0.0;
    double variance = 0.0;
    if (!ImageStats(m, mean, variance) || variance <= 0.0) return false;
    if (m < 1) m = 1;
    const double sd = std::sqrt(variance);
    const int maximum = ImaIn->Data->GetMax();
    const int top = mean + 2.0 * sd > maximum ? maximum : Trunc(mean + 2.0 * sd);
    double windowMean = 0.0;
    double windowVariance = 0.0;
    int count = 0;
    // The seed pixel's own value is used only when the window holds no positive sample.
    if (WindowStats(XSeed - 5, YSeed - 5, 10, 10, windowMean, windowVariance, count))
        SeedValue = Trunc(windowMean);
    else
        SeedValue = XSeed >= 0 && YSeed >= 0 ? ImaIn->Data->GetValue(XSeed, YSeed) : 0;
    Tolerance = static_cast<float>(5.0 * sd);
    // Success is judged by region size below, not by Widen's result. Widen resets the count first,
    // so it is 0 if no width ran.
    Widen(m, top, SeedValue, histo, [](int n) { return n >= 2; }, true);
    // For 512 by 512 pixels this is 26214, so at least 26215 pixels must be taken.
    const int64_t tenth = static_cast<int64_t>(static_cast<double>(NbCols) * 0.1 * NbRows);
    return NbRegionPixels > tenth;
}
