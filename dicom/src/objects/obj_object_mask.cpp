// Drawn objects as pixels: outline and filled masks of an object, the statistics and the CSV export
// of the image values inside it, and the union masks of an image's object list.
#include <Dicom/dcm_data.h>
#include <Dicom/dcm_modality.h>
#include <Dicom/dcm_number.h>
#include <Dicom/dcm_struct.h>
#include <Dicom/obj_object.h>
#include <Standard/std_files.h>
#include <StdForms/std_dialogs.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace {

// Writes the marker on the pixels of the segment a-b: the ends are clamped to [0, W] x [0, H], the
// longer axis advances one pixel per step (round(length) steps, ends included) and each sample sets
// the pixel holding it; samples outside the image are skipped. Ends that are not numbers draw
// nothing.
void DrawSegment(int32_t* pixels, int w, int h, double ax, double ay, double bx, double by) {
    if (std::isnan(ax) || std::isnan(ay) || std::isnan(bx) || std::isnan(by)) return;
    const double x1 = std::clamp(ax, 0.0, static_cast<double>(w));
    const double y1 = std::clamp(ay, 0.0, static_cast<double>(h));
    const double x2 = std::clamp(bx, 0.0, static_cast<double>(w));
    const double y2 = std::clamp(by, 0.0, static_cast<double>(h));
    const double dx = std::fabs(x1 - x2);
    const double dy = std::fabs(y1 - y2);
    double incX = 1.0;
    double incY = 1.0;
    double span = dy;
    if (dx < dy) {
        incX = dx / dy;
    } else if (dx > dy) {
        incY = dy / dx;
        span = dx;
    }
    const long steps = std::lround(span);
    if (x2 < x1) incX = -incX;
    if (y2 < y1) incY = -incY;
    for (long k = 0; k <= steps; ++k) {
        const double fx = std::floor(x1 + static_cast<double>(k) * incX);
        const double fy = std::floor(y1 + static_cast<double>(k) * incY);
        if (fx < 0.0 || fy < 0.0 || fx >= w || fy >= h) continue;
        pixels[static_cast<size_t>(fy) * static_cast<size_t>(w) + static_cast<size_t>(fx)] = DCM_BINARY_VALUE;
    }
}

// Union-find over the fill's labels; a root is always the smallest label of its class, so the
// background (label 1) stays its own root.
class LabelClasses {
  public:
    LabelClasses() { parent = {0, 1}; }
    int32_t Make() {
        const auto label = static_cast<int32_t>(parent.size());
        parent.push_back(label);
        return label;
    }
    int32_t Find(int32_t label) {
        while (parent[static_cast<size_t>(label)] != label) {
            const int32_t up = parent[static_cast<size_t>(parent[static_cast<size_t>(label)])];
            parent[static_cast<size_t>(label)] = up;
            label = up;
        }
        return label;
    }
    int32_t Join(int32_t a, int32_t b) {
        a = Find(a);
        b = Find(b);
        if (a == b) return a;
        if (a > b) std::swap(a, b);
        parent[static_cast<size_t>(b)] = a;
        return a;
    }

    // Points every label at its root: a root is never larger than its labels, so one ascending
    // pass suffices. Root() is then one look-up.
    void Flatten() {
        for (size_t i = 2; i < parent.size(); ++i) parent[i] = parent[static_cast<size_t>(parent[i])];
    }
    int32_t Root(int32_t label) const { return parent[static_cast<size_t>(label)]; }

  private:
    std::vector<int32_t> parent;
};

// Fills the closed outlines of a w x h marker image in place: every pixel off the outline that is
// not 4-connected through pixels off the outline to a pixel of any image border gets the marker.
// The labels live in the image itself (outline -1, background 1): two raster passes with a
// union-find of the labels, then one writing pass. False, image unchanged, when the image is too
// large for 32-bit labels.
bool FillOutline(int32_t* pixels, size_t w, size_t h) {
    constexpr int32_t kOutline = -1;
    constexpr int32_t kBackground = 1;
    if (w * h >= static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
    auto border = [](int32_t& v) { v = v != 0 ? kOutline : kBackground; };
    for (size_t x = 0; x < w; ++x) border(pixels[x]);
    if (h > 1)
        for (size_t x = 0; x < w; ++x) border(pixels[(h - 1) * w + x]);
    LabelClasses classes;
    for (size_t y = 1; y + 1 < h; ++y) {
        int32_t* row = pixels + y * w;
        border(row[0]);
        if (w > 1) border(row[w - 1]);
        for (size_t x = 1; x + 1 < w; ++x) {
            if (row[x] != 0) {
                row[x] = kOutline;
                continue;
            }
            const int32_t up = row[x - w];
            const int32_t left = row[x - 1];
            int32_t label;
            if (up == kOutline) {
                label = left == kOutline ? classes.Make() : left;
            } else if (left == kOutline || left == up) {
                label = up;
            } else {
                label = classes.Join(up, left);
            }
            // The last column and the last row are background reached from the right and below.
            if (x + 2 == w && row[x + 1] != kOutline) label = classes.Join(label, kBackground);
            if (y + 2 == h && row[x + w] != kOutline) label = classes.Join(label, kBackground);
            row[x] = label;
        }
    }
    classes.Flatten();
    for (size_t i = 0; i < w * h; ++i) {
        const int32_t label = pixels[i];
        pixels[i] = label != kOutline && classes.Root(label) == kBackground ? 0 : DCM_BINARY_VALUE;
    }
    return true;
}

}  // namespace

std::unique_ptr<DCM_STRUCT> OBJ_OBJECT::GetEdgeFromObject() {
    std::unique_ptr<DCM_STRUCT> edge = DrawOutline();
    if (edge && edge->Data) {
        edge->Data->SetMin();
        edge->Data->SetMax();
    }
    return edge;
}

std::unique_ptr<DCM_STRUCT> OBJ_OBJECT::DrawOutline() {
    if (image == nullptr) return nullptr;
    std::unique_ptr<DCM_STRUCT> edge;
    try {
        edge = std::make_unique<DCM_STRUCT>(*image, false, -1, -1);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (!edge->IsOk()) return nullptr;
    if (lineType == 5 || !edge->Data || edge->Data->GetIDataAddress() == nullptr) return edge;
    int32_t* pixels = edge->Data->GetIDataAddress();
    const int w = static_cast<int>(edge->Data->GetNbOfCols());
    const int h = static_cast<int>(edge->Data->GetNbOfRows());
    const int32_t n = GetCount();
    auto segment = [&](int32_t a, int32_t b) {
        const OBJ_ELEMENT* p = GetAt(a);
        const OBJ_ELEMENT* q = GetAt(b);
        DrawSegment(pixels, w, h, p->x, p->y, q->x, q->y);
    };
    switch (lineType) {
        case 0:
            for (int32_t i = 0; i < n; ++i) segment(i, (i + 1) % n);
            break;
        case 2:
            for (int32_t i = 0; i + 1 < n; ++i) segment(i, i + 1);
            break;
        case 4:
            for (int32_t k = 0; k < n / 2; ++k) segment(2 * k, 2 * k + 1);
            break;
        case 1:
        case 3: {
            int count = 0;
            std::vector<MTH_2D_DOUBLE> samples;
            try {
                samples = GetBezierCoord(0.1f, count);
            } catch (const std::bad_alloc&) {
                return nullptr;
            }
            // Samples four apart: dense enough to leave no gap at 0.1 pixel spacing.
            for (size_t i = 0; i + 4 < samples.size(); ++i) {
                DrawSegment(pixels, w, h, samples[i].x, samples[i].y, samples[i + 4].x, samples[i + 4].y);
            }
            break;
        }
        default:
            Std_MessageDialog("Problème dans la fonction GetEdgeFromObject", mtInformation, "Information");
            break;
    }
    return edge;
}

std::unique_ptr<DCM_STRUCT> OBJ_OBJECT::GetBinaryImage() {
    if (lineType != 0 && lineType != 1) return GetEdgeFromObject();
    std::unique_ptr<DCM_STRUCT> mask = DrawOutline();
    if (!mask || !mask->Data || mask->Data->GetIDataAddress() == nullptr) return mask;
    try {
        if (!FillOutline(mask->Data->GetIDataAddress(), mask->Data->GetNbOfCols(), mask->Data->GetNbOfRows()))
            return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    mask->Data->SetMin();
    mask->Data->SetMax();
    return mask;
}

template <typename Visit>
bool OBJ_OBJECT::VisitInside(Visit&& visit) {
    if (image == nullptr || !image->Data) return false;
    std::unique_ptr<DCM_STRUCT> mask = GetBinaryImage();
    if (!mask || !mask->Data) return false;
    const DCM_DATA& inside = *mask->Data;
    const DCM_DATA& values = *image->Data;
    const unsigned int w = std::min(inside.GetNbOfCols(), values.GetNbOfCols());
    const unsigned int h = std::min(inside.GetNbOfRows(), values.GetNbOfRows());
    for (unsigned int y = 0; y < h; ++y) {
        for (unsigned int x = 0; x < w; ++x) {
            if (inside.GetValue(x, y) != 0) visit(x, y, values.GetValue(x, y));
        }
    }
    return true;
}

void OBJ_OBJECT::ValueMapping(bool keepZeroSlope, double& intercept, double& slope) const {
    intercept = 0.0;
    slope = 1.0;
    // Each modality block keeps its own rescale pair: a region is measured in the real unit (HU for
    // CT), never in stored values. Only MR's CSV keeps a stored slope of 0.
    if (image != nullptr) image->GetRescale(intercept, slope, keepZeroSlope);
}

double OBJ_OBJECT::GetArea() {
    size_t n = 0;
    if (!VisitInside([&](unsigned int, unsigned int, int32_t) { ++n; })) return 0.0;
    return static_cast<double>(n) * image->GetColPixelSize() * image->GetRowPixelSize();
}

double OBJ_OBJECT::GetValMoy() {
    size_t n = 0;
    double sum = 0.0;
    if (!VisitInside([&](unsigned int, unsigned int, int32_t v) {
            sum += v;
            ++n;
        }))
        return 0.0;
    return n > 0 ? sum / static_cast<double>(n) : std::numeric_limits<double>::quiet_NaN();
}

double OBJ_OBJECT::GetEc() {
    double mean, deviation, median, q1, q3, area, maximum, minimum;
    GetStats(mean, deviation, median, q1, q3, area, maximum, minimum);
    return deviation;
}

double OBJ_OBJECT::GetMedianValue() {
    double mean, deviation, median, q1, q3, area, maximum, minimum;
    GetStats(mean, deviation, median, q1, q3, area, maximum, minimum);
    return median;
}

int OBJ_OBJECT::GetStats(double& mean, double& standardDeviation, double& median, double& firstQuartile,
                         double& thirdQuartile, double& area, double& maximum, double& minimum) {
    mean = standardDeviation = median = firstQuartile = thirdQuartile = area = maximum = minimum = 0.0;
    double intercept = 0.0;
    double slope = 1.0;
    ValueMapping(false, intercept, slope);
    std::vector<double> v;
    if (!VisitInside(
            [&](unsigned int, unsigned int, int32_t stored) { v.push_back(stored * slope + intercept); }))
        return 0;
    const size_t n = v.size();
    if (n == 0) return 0;
    double sum = 0.0;
    for (double value : v) sum += value;
    mean = sum / static_cast<double>(n);
    if (n >= 2) {
        // Deviations from the mean: no cancellation between two large sums.
        double squares = 0.0;
        for (double value : v) squares += (value - mean) * (value - mean);
        standardDeviation = std::sqrt(squares / static_cast<double>(n - 1));
    }
    std::sort(v.begin(), v.end());
    median = n % 2 == 1 ? v[(n - 1) / 2] : (v[n / 2 - 1] + v[n / 2]) * 0.5;
    firstQuartile = v[(n + 3) / 4 - 1];
    thirdQuartile = v[(3 * n + 3) / 4 - 1];
    maximum = v[n - 1];
    minimum = v[0];
    area = static_cast<double>(n) * image->GetColPixelSize() * image->GetRowPixelSize();
    return static_cast<int>(std::min<size_t>(n, std::numeric_limits<int>::max()));
}

int OBJ_OBJECT::ExportAreaValuesToCSV(const std::string& fileName) {
    double intercept = 0.0;
    double slope = 1.0;
    ValueMapping(true, intercept, slope);
    std::string text = "X;Y;Value\r\n";
    size_t lines = 0;
    const bool made = VisitInside([&](unsigned int x, unsigned int y, int32_t stored) {
        text += std::to_string(x);
        text += ';';
        text += std::to_string(y);
        text += ';';
        text += Dcm_RealToText(stored * slope + intercept);
        text += "\r\n";
        ++lines;
    });
    if (!made || lines == 0) return 0;
    std::string error;
    if (!Std_SaveFileSafely(fileName, text, error)) return 0;
    return static_cast<int>(std::min<size_t>(lines, std::numeric_limits<int>::max()));
}

namespace {

// Writes every non-zero pixel of part into the union, within the union's size.
void AddToUnion(DCM_STRUCT& result, const DCM_STRUCT& part) {
    if (!result.Data || !part.Data) return;
    DCM_DATA& out = *result.Data;
    const DCM_DATA& in = *part.Data;
    const unsigned int w = std::min(out.GetNbOfCols(), in.GetNbOfCols());
    const unsigned int h = std::min(out.GetNbOfRows(), in.GetNbOfRows());
    for (unsigned int y = 0; y < h; ++y) {
        for (unsigned int x = 0; x < w; ++x) {
            const int32_t v = in.GetValue(x, y);
            if (v != 0) out.SetValue(x, y, v);
        }
    }
}

}  // namespace

std::unique_ptr<DCM_STRUCT> OBJ_OBJECTS_LIST::GetBinaryImage() {
    if (GetCount() == 0) return nullptr;
    std::unique_ptr<DCM_STRUCT> result = GetAt(0)->GetBinaryImage();
    if (!result) return nullptr;
    for (int32_t i = 1; i < GetCount(); ++i) {
        OBJ_OBJECT* object = GetAt(i);
        if (object->lineType != 0 && object->lineType != 1) continue;
        std::unique_ptr<DCM_STRUCT> part = object->GetBinaryImage();
        if (!part) return result;
        AddToUnion(*result, *part);
    }
    return result;
}

std::unique_ptr<DCM_STRUCT> OBJ_OBJECTS_LIST::GetBinaryImage(const std::string& name) {
    int32_t base = -1;
    for (int32_t i = 0; i < GetCount() && base < 0; ++i) {
        if (GetAt(i)->GetName() == name) base = i;
    }
    if (base < 0) return nullptr;
    std::unique_ptr<DCM_STRUCT> result = GetAt(base)->GetBinaryImage();
    if (!result) return nullptr;
    for (int32_t i = std::max(base + 1, 1); i < GetCount(); ++i) {
        OBJ_OBJECT* object = GetAt(i);
        if ((object->lineType != 0 && object->lineType != 1) || object->GetName() != name) continue;
        std::unique_ptr<DCM_STRUCT> part = object->GetBinaryImage();
        if (!part) return result;
        AddToUnion(*result, *part);
    }
    return result;
}
