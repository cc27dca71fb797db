/*
 * Computes grey-level statistics over the pixels of an image that Counted accepts, with Tools
 * choosing the measure that Apply runs. Single figures are left in Result, while MinMaxGL and
 * BasicStats fill member fields. BasicStats does the full computation once, and the small read-out
 * methods trigger it when Variance still holds its starting mark of -1. The two noise measures
 * share FilteredSums, which compares the image with a filtered copy of itself.
 */
#include <Pixelmill/ipg_filter_processing.h>
#include <Pixelmill/ipg_statistic1.h>

#include <cmath>

IPG_STATISTIC1::IPG_STATISTIC1(DCM_STRUCT* image) {
    SetImaIn(image);
    SetDefaultParameters();
}

IPG_STATISTIC1::IPG_STATISTIC1(DCM_STRUCT* image, DCM_STRUCT* roi) {
    SetImaIn(image);
    SetRoi(roi);
    SetDefaultParameters();
}

// OwnedRoi keeps the binary image alive, since SetRoi is handed only its raw pointer. Without an
// image or its Objects, OwnedRoi stays empty and SetRoi receives null.
IPG_STATISTIC1::IPG_STATISTIC1(DCM_STRUCT* image, const std::string& objectName) {
    if (image != nullptr && image->Objects) OwnedRoi = image->Objects->GetBinaryImage(objectName);
    SetImaIn(image);
    SetRoi(OwnedRoi.get());
    SetDefaultParameters();
    // Has to follow SetDefaultParameters, which resets the flag to false.
    ROIOwned = true;
}

// Copies computed figures only, not the image, the ROI or Result. Variance comes along, so a copy
// of a computed object still counts as computed for ReadOut.
IPG_STATISTIC1::IPG_STATISTIC1(const IPG_STATISTIC1& other)
    : IPG_ONE_INPUT_NO_OUTPUT(),
      Min(other.Min),
      Max(other.Max),
      StdDev(other.StdDev),
      Variance(other.Variance),
      NbPixels(other.NbPixels),
      Mean(other.Mean) {}

IPG_STATISTIC1::~IPG_STATISTIC1() = default;

void IPG_STATISTIC1::SetDefaultParameters() {
    Tools = 0;
    ROIOwned = false;
    // Marks the statistics as not yet computed. A real variance is never negative, so no result
    // can be mistaken for the mark.
    Variance = -1;
}

int IPG_STATISTIC1::Apply() {
    switch (Tools) {
        case 0: return AverageGL();
        case 1: return EstimateNoisePercent();
        case 2: return SignalToNoiseRatio();
        case 4: return MinMaxGL();
        case 6: return BasicStats();
        case 9: return MinGL();
        case 10: return MaxGL();
        case 11: return ComputeVariance();
        case 12: return StdDeviation();
        case 13: return NumberOfPixels();
        case 7: return FractalDimensionByBoxMethod();
        case 8: return FractalDimensionByDBCMethod();
        case 14: return HolderSpectral();
        case 15: return MultiFractalDimension();
        case 16: return SumOfPixels();
        default: return 0;
    }
}

double IPG_STATISTIC1::Precision() const {
    return ImaIn->Data->GetPrecision();
}

bool IPG_STATISTIC1::AverageGL() {
    const int32_t* p = Ipg_Pixels(ImaIn);
    if (p == nullptr) return false;
    const unsigned cols = ImaIn->Data->GetNbOfCols();
    const unsigned rows = ImaIn->Data->GetNbOfRows();
    double sum = 0.0;
    double n = 0.0;
    for (unsigned y = 0; y < rows; ++y)
        for (unsigned x = 0; x < cols; ++x) {
            const int32_t v = p[static_cast<size_t>(y) * cols + x];
            if (!Counted(x, y, v)) continue;
            sum += v;
            n += 1.0;
        }
    // An image with no counted pixel starts from -1 instead of dividing by zero. Pixels are stored
    // as scaled integers: a stored mean of 250 at precision 100 becomes 2.5.
    double mean = n != 0.0 ? sum / n : -1.0;
    if (Precision() > 0) mean /= Precision();
    Result = mean;
    return true;
}

// Adds up the squared filtered values as signal and the squared differences from them as noise. A
// pixel of 12 whose filtered value is 10 adds 100 to signal and 4 to noise. Both sums are zeroed
// first, so a false return leaves them at 0.
bool IPG_STATISTIC1::FilteredSums(double& signal, double& noise) const {
    signal = 0.0;
    noise = 0.0;
    const int32_t* p = Ipg_Pixels(ImaIn);
    if (p == nullptr) return false;
    const unsigned cols = ImaIn->Data->GetNbOfCols();
    const unsigned rows = ImaIn->Data->GetNbOfRows();
    // Below 3 x 3 there is no interior to compare with its mean.
    if (cols < 3 || rows < 3) return false;
    DCM_STRUCT filtered(*ImaIn, false, -1, -1);
    if (!filtered.Data) return false;
    {
        IPG_FILTER_PROCESSING mean(ImaIn, Roi);
        mean.SetImaOut(&filtered);
        mean.SetDefinedFilter(0);
        mean.SetMode(302);
        mean.SetTools(500);
        // A refusal leaves the copy of the input, whose noise sums to 0 and fails the measure, or, for a
        // colour image whose adjustment alone is refused, the convolved values the sums need.
        static_cast<void>(mean.Apply());
    }
    const DCM_DATA& f = *filtered.Data;
    // Without an ROI the outermost ring of pixels is left out; with one, Counted alone decides.
    // The size check above keeps the unsigned rows - border and cols - border from wrapping.
    const unsigned border = Roi == nullptr ? 1 : 0;
    for (unsigned y = border; y < rows - border; ++y)
        for (unsigned x = border; x < cols - border; ++x) {
            const int32_t v = p[static_cast<size_t>(y) * cols + x];
            if (!Counted(x, y, v)) continue;
            const double g = f.GetValue(x, y);
            signal += g * g;
            noise += (v - g) * (v - g);
        }
    return true;
}

bool IPG_STATISTIC1::SignalToNoiseRatio() {
    double signal = 0.0;
    double noise = 0.0;
    if (!FilteredSums(signal, noise) || noise == 0.0) {
        Result = 0.0;
        return false;
    }
    // Signal 100 and noise 4 give 5. The zero-noise case has already returned, so the division is
    // defined.
    Result = std::sqrt(signal / noise);
    return true;
}

bool IPG_STATISTIC1::EstimateNoisePercent() {
    double signal = 0.0;
    double noise = 0.0;
    if (!FilteredSums(signal, noise)) {
        Result = 0.0;
        return false;
    }
    // The area divides both terms and cancels in the final ratio, so the result equals 100 *
    // sqrt(noise / signal): signal 100 and noise 4 give 20 percent. FilteredSums has refused
    // anything below 3 x 3, which keeps the area at 1 or more.
    const double area = (ImaIn->Data->GetNbOfCols() - 2.0) * (ImaIn->Data->GetNbOfRows() - 2.0);
    const double noiseTerm = std::sqrt(noise / area);
    const double signalTerm = signal / area;
    if (signalTerm == 0.0) {
        Result = 1.0;
        return false;
    }
    Result = 100.0 * noiseTerm / std::sqrt(signalTerm);
    return true;
}

// Sets Min and Max without touching Variance, so a later MinGL or MaxGL may still run BasicStats.
// With no counted pixel the starting values stay and Min ends up above Max.
bool IPG_STATISTIC1::MinMaxGL() {
    const int32_t* p = Ipg_Pixels(ImaIn);
    if (p == nullptr) return false;
    const unsigned cols = ImaIn->Data->GetNbOfCols();
    const unsigned rows = ImaIn->Data->GetNbOfRows();
    int32_t lo = 16777217;
    int32_t hi = -16777215;
    for (unsigned y = 0; y < rows; ++y)
        for (unsigned x = 0; x < cols; ++x) {
            const int32_t v = p[static_cast<size_t>(y) * cols + x];
            if (!Counted(x, y, v)) continue;
            if (v < lo) lo = v;
            if (v > hi) hi = v;
        }
    const double precision = Precision();
    Min = precision > 0 ? lo / precision : lo;
    Max = precision > 0 ? hi / precision : hi;
    return true;
}

bool IPG_STATISTIC1::BasicStats() {
    Min = 16777217.0;
    Max = -16777215.0;
    // Clearing Variance also removes the -1 mark, so from here on the read-out methods take the
    // fields as they stand.
    Mean = StdDev = Variance = 0.0;
    NbPixels = 0;
    SNR = 0.0;
    // A ratio that cannot be formed leaves 0, the SNR of such an image.
    static_cast<void>(SignalToNoiseRatio());
    // SignalToNoiseRatio reports through Result, which has to be saved before a read-out method
    // overwrites it.
    SNR = Result;
    const int32_t* p = Ipg_Pixels(ImaIn);
    if (p == nullptr) return false;
    const unsigned cols = ImaIn->Data->GetNbOfCols();
    const unsigned rows = ImaIn->Data->GetNbOfRows();
    double sum = 0.0;
    for (unsigned y = 0; y < rows; ++y)
        for (unsigned x = 0; x < cols; ++x) {
            const int32_t v = p[static_cast<size_t>(y) * cols + x];
            if (!Counted(x, y, v)) continue;
            if (v < Min) Min = v;
            if (v > Max) Max = v;
            sum += v;
            ++NbPixels;
        }
    if (NbPixels == 0) return false;
    Mean = sum / NbPixels;
    // A second pass is needed because the deviations are taken from the finished mean.
    double squares = 0.0;
    for (unsigned y = 0; y < rows; ++y)
        for (unsigned x = 0; x < cols; ++x) {
            const int32_t v = p[static_cast<size_t>(y) * cols + x];
            if (Counted(x, y, v)) squares += (v - Mean) * (v - Mean);
        }
    // Divides by the pixel count, not by the count less one: 2, 4 and 6 have mean 4 and squares 8,
    // so the variance is about 2.67.
    Variance = squares / NbPixels;
    // Taken before the precision division, so afterwards StdDev squared no longer equals Variance:
    // at precision 10, a variance of 400 becomes 40 while the deviation of 20 becomes 2.
    StdDev = std::sqrt(Variance);
    const double precision = Precision();
    if (precision > 0) {
        // Each value divided once: the variance comes out in stored units / p, which the exports
        // and the speckle filters read as such.
        Min /= precision;
        Max /= precision;
        Mean /= precision;
        Variance /= precision;
        StdDev /= precision;
        SNR /= precision;
    }
    return true;
}

// The parameter must stay a reference: callers pass a member such as Min, BasicStats may fill it
// during this call, and only then is it read. Passed by value, it would deliver the figure from
// before the computation. Result is assigned last because BasicStats leaves the signal-to-noise
// ratio there.
bool IPG_STATISTIC1::ReadOut(const double& value) {
    const bool outcome = Variance == -1 ? BasicStats() : false;
    Result = value;
    return outcome;
}

bool IPG_STATISTIC1::MinGL() {
    return ReadOut(Min);
}
bool IPG_STATISTIC1::MaxGL() {
    return ReadOut(Max);
}
bool IPG_STATISTIC1::ComputeVariance() {
    return ReadOut(Variance);
}
bool IPG_STATISTIC1::StdDeviation() {
    return ReadOut(StdDev);
}

// Reads NbPixels after BasicStats instead of going through ReadOut, whose double reference would
// bind to an earlier temporary if the count is of another type.
bool IPG_STATISTIC1::NumberOfPixels() {
    const bool outcome = Variance == -1 ? BasicStats() : false;
    Result = NbPixels;
    return outcome;
}

// Works straight from the pixels and leaves the fields of BasicStats alone. Stored values 120 and
// 130 at precision 10 give 25, and no counted pixel gives 0.
bool IPG_STATISTIC1::SumOfPixels() {
    const int32_t* p = Ipg_Pixels(ImaIn);
    if (p == nullptr) return false;
    const unsigned cols = ImaIn->Data->GetNbOfCols();
    const unsigned rows = ImaIn->Data->GetNbOfRows();
    double sum = 0.0;
    for (unsigned y = 0; y < rows; ++y)
        for (unsigned x = 0; x < cols; ++x) {
            const int32_t v = p[static_cast<size_t>(y) * cols + x];
            if (Counted(x, y, v)) sum += v;
        }
    if (Precision() > 0) sum /= Precision();
    Result = sum;
    return true;
}
