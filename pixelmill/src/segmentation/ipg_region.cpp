/*
 * Grows a region from a seed pixel by taking connected pixels whose value lies between MinGL and
 * MaxGL, and writes it as a binary image. Apply sets the neighbourhood, then runs a fixed range, a
 * range widened step by step, or one derived from the statistics around the seed. These share
 * State, the pending pixels and the running counts: Reset starts them afresh, Grow starts or
 * extends the region through Flood, and WriteOutput turns State into pixels, in that order.
 */
#include <Pixelmill/ipg_histo.h>
#include <Pixelmill/ipg_region.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Truncation toward zero, saturated to the int range (window statistics of extreme values).
int Trunc(double v) {
    // The negated test also catches NaN, for which every comparison is false: NaN becomes 0,
    // values at or below the lower bound INT32_MIN.
    if (!(v > -2147483648.0)) return v != v ? 0 : INT32_MIN;
    if (v >= 2147483647.0) return INT32_MAX;
    return static_cast<int>(v);
}

constexpr size_t kNone = SIZE_MAX;

}  // namespace

IPG_REGION::IPG_REGION(DCM_STRUCT* image) {
    ImaIn = image;
    if (image != nullptr && image->Data) {
        NbCols = static_cast<int>(image->Data->GetNbOfCols());
        NbRows = static_cast<int>(image->Data->GetNbOfRows());
    }
    if (image != nullptr) WorkImage = std::make_unique<DCM_STRUCT>(*image, false);
}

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

// Picks entries from the table of eight offsets: 401 the even ones, 402 the odd ones, 403 all of
// them.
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
        default: return false;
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
        case 901: return ManageRegionGrowingSegmentation();
        case 902: return CustomFill();
        default: return false;
    }
}

// State holds one byte per pixel: 0 untouched, 1 taken, 2 waiting for a wider range. WaitHead is
// emptied here, so a caller that wants waiting lists has to size them after this call.
void IPG_REGION::Reset(bool keepWaiting) {
    NbCols = static_cast<int>(ImaIn->Data->GetNbOfCols());
    NbRows = static_cast<int>(ImaIn->Data->GetNbOfRows());
    State.assign(ImaIn->Data->GetSize(), 0);
    Stack.clear();
    WaitHead.clear();
    Taken.clear();
    NextWidth = 0;
    NbRegionPixels = 0;
    SumOfSquares = 0;
    KeepWaiting = keepWaiting;
    SeedStarted = false;
}

// The scan takes whole runs of a row and so needs left and right neighbours to be connected, as
// with 401 and 403; the odd offsets of 402 go through the stack.
void IPG_REGION::Flood() {
    if (FirstNeighbour == 0)
        ScanFlood();
    else
        StackFlood();
}

void IPG_REGION::StackFlood() {
    // Depth-first with an explicit stack: the region is the same set as a recursive traversal's,
    // and a region of any size is filled completely.
    const int32_t* pixels = ImaIn->Data->GetIDataAddress();
    const int cols = NbCols;
    const int rows = NbRows;
    while (!Stack.empty()) {
        const Pixel p = Stack.back();
        Stack.pop_back();
        for (int k = FirstNeighbour; k < 8; k += NeighbourStep) {
            const int nx = p.x + NeighbourDx[k];
            const int ny = p.y + NeighbourDy[k];
            if (nx < 0 || ny < 0 || nx >= cols || ny >= rows) continue;
            const size_t n = static_cast<size_t>(ny) * cols + nx;
            const uint8_t state = State[n];
            // A waiting pixel, state 2, is not skipped, since the range may have widened over it;
            // it is only kept from joining a list twice.
            if (state == 1) continue;
            const int32_t v = pixels[n];
            if (v >= MinGL && v <= MaxGL) {
                Take(nx, ny);
            } else if (KeepWaiting && state == 0) {
                Wait(n, v, State.data(), WaitHead.data(), WaitNext.data());
            }
        }
    }
}

void IPG_REGION::ScanFlood() {
    // Runs of a row: every pixel of a run is connected to its neighbours in the run (4 and 8
    // neighbours), and the rows above and below are searched only beside each run. The counts are
    // kept in locals: the state bytes would otherwise force them through memory at every pixel.
    const int32_t* pixels = ImaIn->Data->GetIDataAddress();
    uint8_t* state = State.data();
    const DCM_DATA* mask = Roi != nullptr ? Roi->Data.get() : nullptr;
    // A Roi without pixel data still counts as a mask: open then refuses every pixel, so nothing
    // joins beyond those already taken.
    const bool masked = Roi != nullptr;
    const int32_t lo = MinGL;
    const int32_t hi = MaxGL;
    const int cols = NbCols;
    const int rows = NbRows;
    // With eight neighbours a run also touches the pixels diagonal to its ends, so the search in
    // the adjoining rows reaches one column further on both sides.
    const int reach = NeighbourStep == 1 ? 1 : 0;
    int64_t count = 0;
    int64_t squares = 0;
    const bool waiting = KeepWaiting;
    size_t* head = WaitHead.data();
    size_t* next = WaitNext.data();
    // Whether (x, y) joins the region now; a pixel met outside the range waits for its width.
    auto open = [&](int x, int y) {
        const size_t i = static_cast<size_t>(y) * cols + x;
        if (state[i] != 0) return false;
        const int32_t v = pixels[i];
        if (v < lo || v > hi) {
            if (waiting) Wait(i, v, state, head, next);
            return false;
        }
        return !masked || (mask != nullptr && mask->GetValue(x, y) != 0);
    };
    std::vector<size_t>& taken = Taken;
    auto mark = [&](int x, int y) {
        const size_t i = static_cast<size_t>(y) * cols + x;
        const int64_t v = pixels[i];
        state[i] = 1;
        ++count;
        squares += v * v;
        // This list lets Widen undo its last step, so it is kept only while the range is being
        // widened.
        if (waiting) taken.push_back(i);
    };
    // The run through the taken pixel (x, y), taken whole.
    auto run = [&](int x, int y) {
        int left = x;
        while (left > 0 && open(left - 1, y)) mark(--left, y);
        int right = x;
        while (right + 1 < cols && open(right + 1, y)) mark(++right, y);
        Runs.push_back({left, right, y});
        return right;
    };
    Runs.clear();
    // Pixels taken before the search (the seed) start their runs.
    while (!Stack.empty()) {
        const Pixel p = Stack.back();
        Stack.pop_back();
        run(p.x, p.y);
    }
    while (!Runs.empty()) {
        const Run r = Runs.back();
        Runs.pop_back();
        for (const int ny : {r.y - 1, r.y + 1}) {
            if (ny < 0 || ny >= rows) continue;
            const int from = std::max(r.left - reach, 0);
            const int to = std::min(r.right + reach, cols - 1);
            for (int x = from; x <= to; ++x) {
                if (!open(x, ny)) continue;
                mark(x, ny);
                // Unless the row ended there, run has just refused the column after its right end,
                // so that column can be skipped: a run ending at column 6 sets x to 7 and the
                // increment moves on to 8.
                x = run(x, ny) + 1;
            }
        }
    }
    NbRegionPixels += count;
    SumOfSquares += squares;
}

void IPG_REGION::Grow() {
    // The seed joins once per Reset, as soon as the range covers SeedValue. That may be a window
    // mean, so the seed pixel's own value is not what is tested here.
    if (!SeedStarted && MinGL <= SeedValue && SeedValue <= MaxGL) {
        SeedStarted = true;
        if (XSeed >= 0 && YSeed >= 0 && XSeed < static_cast<int>(ImaIn->Data->GetNbOfCols()) &&
            YSeed < static_cast<int>(ImaIn->Data->GetNbOfRows())) {
            const size_t seed = static_cast<size_t>(YSeed) * ImaIn->Data->GetNbOfCols() + XSeed;
            if (State[seed] != 1) Take(XSeed, YSeed);
        }
    }
    // A widened range admits the waiting neighbours of the region it now covers.
    // A wider range admits the waiting neighbours of the region whose width it reaches.
    if (KeepWaiting) {
        // Each list is visited once over the whole widening: after width 3, a width of 6 opens
        // lists 4, 5 and 6. A negative Width opens none.
        const size_t last = std::min(static_cast<size_t>(std::max<int64_t>(Width, -1) + 1), WaitHead.size());
        for (; NextWidth < last; ++NextWidth)
            for (size_t n = WaitHead[NextWidth]; n != kNone; n = WaitNext[n]) {
                const int32_t v = ImaIn->Data->GetIDataAddress()[n];
                if (State[n] == 2 && v >= MinGL && v <= MaxGL)
                    Take(static_cast<int>(n % NbCols), static_cast<int>(n / NbCols));
            }
    }
    Flood();
}

void IPG_REGION::WriteOutput() {
    // Distinct arrays: told so, the compiler writes the output in vector steps.
    const int32_t* __restrict in = ImaIn->Data->GetIDataAddress();
    // __restrict is a promise to the compiler, so ImaIn and ImaOut must not share their pixels
    // when this runs.
    int32_t* __restrict out = ImaOut->Data->GetIDataAddress();
    const uint8_t* __restrict state = State.data();
    const size_t size = ImaIn->Data->GetSize();
    // Pixels that hold DCM_BINARY_VALUE in the input are marked in the output even outside the
    // region.
    for (size_t i = 0; i < size; ++i)
        out[i] = (state[i] == 1) | (in[i] == DCM_BINARY_VALUE) ? DCM_BINARY_VALUE : 0;
}

bool IPG_REGION::FillRangeInImage() {
    if (!ImagesReady()) return false;
    Reset(false);
    Grow();
    WriteOutput();
    return true;
}

// Adds to the current region instead of starting over, as long as State still fits the input, and
// does not write the output. The range is not checked here for the given pixel.
void IPG_REGION::SurfaceRangeIteration(int x, int y) {
    if (!ImagesReady()) return;
    if (State.size() != ImaIn->Data->GetSize()) Reset(false);
    if (x < 0 || y < 0 || x >= static_cast<int>(ImaIn->Data->GetNbOfCols()) ||
        y >= static_cast<int>(ImaIn->Data->GetNbOfRows()))
        return;
    const size_t index = static_cast<size_t>(y) * ImaIn->Data->GetNbOfCols() + x;
    if (State[index] != 1) Take(x, y);
    Flood();
}

// Uses only the positive values in the part of the window inside the image. Values 2 and 4 give a
// mean of 3 and a variance of 20 / 2 - 9 = 1. With no positive value it returns false and leaves
// mean and variance untouched.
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

// smallest is both input and output: it is only ever lowered, so the caller starts it at an upper
// bound. Zero and negative values are ignored.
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

// Grows the region at half-widths d around s, clipped to m and top, until the mean square of its
// pixels departs from s * s by more than Tolerance; it then goes back to width d - 1 and returns
// true. False means the tolerance was never crossed, though the last region grown is still
// written.
bool IPG_REGION::Widen(int m, int top, int s, const IPG_HISTO& histo, bool (*present)(int),
                       bool requireGrowth) {
    // The ranges only widen, so each region holds the previous one: the region grows by what the
    // new width admits instead of being filled again at every width.
    Reset(true);
    // One list of waiting pixels per width that can admit them (widths run below top).
    WaitSeed = s;
    WaitLow = m;
    WaitTop = top;
    // No value in range lies further from s than this. With s 100, m 10 and top 250 it is 150,
    // which makes lists 0 to 150.
    const int64_t widest = std::min<int64_t>(std::max<int64_t>({int64_t(s) - m, int64_t(top) - s, 0}), top);
    WaitHead.assign(static_cast<size_t>(widest) + 1, kNone);
    // A link is written whenever a pixel joins a list: the links need no clearing.
    WaitNext.resize(ImaIn->Data->GetSize());
    bool ran = false;
    int64_t previous = -1;
    const int64_t square = static_cast<int64_t>(s) * s;
    for (int64_t d = m; d < top; ++d) {
        if (!present(histo.GetHistoValueFromGreyLevel(static_cast<int>(d)))) continue;
        MinGL = static_cast<int>(std::max<int64_t>(s - d, m));
        MaxGL = static_cast<int>(std::min<int64_t>(s + d, top));
        Width = d;
        const size_t before = Taken.size();
        const int64_t countBefore = NbRegionPixels;
        const int64_t squaresBefore = SumOfSquares;
        Grow();
        ran = true;
        const int64_t last = previous;
        previous = d;
        // An empty region has no mean square: with requireGrowth the width is passed over,
        // otherwise 0 is compared with s * s.
        if (requireGrowth && NbRegionPixels == 0) continue;
        const int64_t t = NbRegionPixels != 0 ? SumOfSquares / NbRegionPixels : SumOfSquares;
        // With s 100 and a Tolerance of 500, a mean square of 10600 is 600 away from 10000 and
        // ends the growth.
        if (std::fabs(static_cast<double>(t - square)) > Tolerance) {
            MinGL = static_cast<int>(std::max<int64_t>(s - (d - 1), m));
            MaxGL = static_cast<int>(std::min<int64_t>(s + d - 1, top));
            // Undoing the last step is right only if width d - 1 was itself grown. If the widths
            // present are 4, 5 and 8, stopping at 5 undoes one step, while stopping at 8 has to
            // fill the range of width 7 afresh.
            if (last == d - 1) {
                // The region of the previous width is the one grown just before this width.
                for (size_t i = before; i < Taken.size(); ++i) State[Taken[i]] = 0;
                NbRegionPixels = countBefore;
                SumOfSquares = squaresBefore;
            } else {
                Reset(false);
                Grow();
            }
            WriteOutput();
            return true;
        }
    }
    if (ran) WriteOutput();
    return false;
}

bool IPG_REGION::ManageRegionGrowingSegmentation() {
    return VarianceControlRegionGrowing();
}

bool IPG_REGION::VarianceControlRegionGrowing() {
    if (!ImagesReady()) return false;
    IPG_HISTO histo(ImaIn);
    histo.SetTools(1400);
    if (!histo.Apply()) return false;
    int32_t m = 1410065408;
    double mean = 0.0;
    double variance = 0.0;
    if (!ImageStats(m, mean, variance)) return false;
    // The variance is a difference of rounded numbers and can come out slightly negative, for
    // which sqrt would give NaN. A standard deviation of 30 gives a tolerance of 600.
    Tolerance = static_cast<float>(20.0 * std::sqrt(std::max(variance, 0.0)));
    if (m < 1) m = 1;
    const int top = ImaIn->Data->GetMax();
    SeedValue = XSeed >= 0 && YSeed >= 0 ? ImaIn->Data->GetValue(XSeed, YSeed) : 0;
    if (top <= m) return false;
    return Widen(
        m, top, SeedValue, histo, [](int count) { return count != 0; }, false);
}

// When the variance around the seed exceeds the mean, only the variance fill is used. Otherwise
// the expansion is tried first, and if it fails the variance fill starts afresh and overwrites its
// output. The window runs from 7 pixels before the seed to 6 after it.
bool IPG_REGION::CustomFill() {
    if (!ImagesReady()) return false;
    double mean = 0.0;
    double variance = 0.0;
    int count = 0;
    if (!WindowStats(XSeed - 7, YSeed - 7, 14, 14, mean, variance, count)) return false;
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
    // With mean 100, sd 20 and k 2.5 the upper limit is 150. If the image's maximum is 140, one
    // deviation is used instead, 120; if it is 110, the maximum itself. The lower limit mirrors
    // this.
    if (MaxGL > top) MaxGL = mean + sd <= top ? Trunc(mean + sd) : top;
    MinGL = Trunc(mean - k * sd);
    if (MinGL < bottom) MinGL = mean - sd >= bottom ? Trunc(mean - sd) : bottom;
    const int cols = static_cast<int>(ImaIn->Data->GetNbOfCols());
    const int rows = static_cast<int>(ImaIn->Data->GetNbOfRows());
    const bool rowInside = YSeed >= 0 && YSeed < rows;
    const int v = XSeed >= 0 && rowInside ? ImaIn->Data->GetValue(XSeed, YSeed) : 0;
    // A seed not strictly inside the range is moved along its row. From column 50 the scan runs
    // from 57 down to 44; taking 52 makes it end at 46 unless another pixel fits. XSeed keeps the
    // new column after the call.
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
    if (!histo.Apply()) return false;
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
    if (WindowStats(XSeed - 5, YSeed - 5, 10, 10, windowMean, windowVariance, count))
        SeedValue = Trunc(windowMean);
    else
        SeedValue = XSeed >= 0 && YSeed >= 0 ? ImaIn->Data->GetValue(XSeed, YSeed) : 0;
    Tolerance = static_cast<float>(5.0 * sd);
    // The result is ignored because success is judged by the region's size below. Only grey levels
    // held by at least two pixels count as widths.
    Widen(
        m, top, SeedValue, histo, [](int n) { return n >= 2; }, true);
    // In a 512 x 512 image a tenth is 26214.4, cut to 26214, so at least 26215 pixels are needed;
    // a smaller region makes CustomFill fall back on the variance fill.
    const int64_t tenth = static_cast<int64_t>(static_cast<double>(NbCols) * 0.1 * NbRows);
    return NbRegionPixels > tenth;
}
