// Drawn objects: construction, style, copy and destruction, curves, hit tests and measures; the
// object list's hit tests, lookups and removal.
#include <Dicom/dcm_modality.h>
#include <Dicom/dcm_struct.h>
#include <Dicom/obj_object.h>

#include <algorithm>
#include <cmath>
#include <limits>

int32_t OBJ_OBJECT::maxNum = 0;

OBJ_OBJECT::OBJ_OBJECT() = default;

OBJ_OBJECT::OBJ_OBJECT(DCM_STRUCT* ima) : handle(maxNum++), image(ima) {
    SetDefaultParameters();
}

OBJ_OBJECT::OBJ_OBJECT(DCM_STRUCT* ima, const OBJ_OBJECT* model) : handle(maxNum++), image(ima) {
    SetParameters(model);
}

OBJ_OBJECT::OBJ_OBJECT(OBJ_OBJECT* model) : handle(model->handle), image(model->image) {
    SetParameters(model);
    model->First();
    for (int32_t i = 0; i < model->GetCount(); ++i) {
        Add(new OBJ_ELEMENT(model->GetCurrent()));
        model->Next();
    }
    // The ring brings the cursor back to the first point.
}

OBJ_OBJECT::~OBJ_OBJECT() {
    while (GetCount() > 0) {
        OBJ_ELEMENT* point = GetAt(0);
        RemoveFirst();
        delete point;
    }
}

void OBJ_OBJECT::SetDefaultParameters() {
    name = "Default";
    visible = true;
    control = 5;
    lineType = 1;
    lineWidth = 1.0f;
    lineStyle = 3;
    SetLineColor(255, 0, 0);
    SetElementColor(255, 255, 0);
    elementSize = 1;
    elementType = 1;
    sensitivity = 1.0f;
    lastSelected = nullptr;
}

void OBJ_OBJECT::SetParameters(const OBJ_OBJECT* model) {
    if (model == nullptr) return;
    name = model->name;
    visible = model->visible;
    control = model->control;
    lineType = model->lineType;
    lineWidth = model->lineWidth;
    lineStyle = model->lineStyle;
    for (int i = 0; i < 4; ++i) {
        lineColor[i] = model->lineColor[i];
        elementColor[i] = model->elementColor[i];
    }
    elementSize = model->elementSize;
    elementType = model->elementType;
    sensitivity = model->sensitivity;
}

void OBJ_OBJECT::SetLineColor(unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
    lineColor[0] = r;
    lineColor[1] = g;
    lineColor[2] = b;
    lineColor[3] = a;
}

void OBJ_OBJECT::SetElementColor(unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
    elementColor[0] = r;
    elementColor[1] = g;
    elementColor[2] = b;
    elementColor[3] = a;
}

void OBJ_OBJECT::SetElementSize(const float size) {
    elementSize = Dcm_TruncToInt32(size);
}

namespace {

float Squared(const float v) {
    return v * v;
}

// One Catmull-Rom segment from p1 to p2 (p0 and p3 its outer neighbours), sampled into out.
// Coefficients are floats and t is summed in float, so samples are those every caller has drawn.
void SampleSegment(const OBJ_ELEMENT* p0, const OBJ_ELEMENT* p1, const OBJ_ELEMENT* p2, const OBJ_ELEMENT* p3,
                   float step, std::vector<MTH_2D_DOUBLE>& out) {
    const float ends[4] = {p1->x, p1->y, p2->x, p2->y};
    for (float v : ends)
        if (!std::isfinite(v)) return;
    const double chord = std::hypot(static_cast<double>(p2->x) - p1->x, static_cast<double>(p2->y) - p1->y);
    const double wanted = std::ceil(chord / step);
    if (!(wanted >= 1.0)) return;
    const size_t room = OBJ_OBJECT::kMaxCurveSamples - out.size();
    const size_t m = wanted >= static_cast<double>(room) ? room : static_cast<size_t>(wanted);
    if (m == 0) return;
    const float ax = -p0->x + 3 * p1->x - 3 * p2->x + p3->x;
    const float bx = 2 * p0->x - 5 * p1->x + 4 * p2->x - p3->x;
    const float cx = -p0->x + p2->x;
    const float dx = 2 * p1->x;
    const float ay = -p0->y + 3 * p1->y - 3 * p2->y + p3->y;
    const float by = 2 * p0->y - 5 * p1->y + 4 * p2->y - p3->y;
    const float cy = -p0->y + p2->y;
    const float dy = 2 * p1->y;
    const float dt = 1.0f / static_cast<float>(m);
    float t = 0.0f;
    for (size_t i = 0; i < m; ++i) {
        const float xs = ((ax * t + bx) * t + cx) * t + dx;
        const float ys = ((ay * t + by) * t + cy) * t + dy;
        out.emplace_back(0.5 * xs, 0.5 * ys);
        t += dt;
    }
}

}  // namespace

std::vector<MTH_2D_DOUBLE> OBJ_OBJECT::GetBezierCoord(float step, int& count) {
    std::vector<MTH_2D_DOUBLE> samples;
    GetBezierCoord(step, samples);
    count = static_cast<int>(samples.size());
    return samples;
}

void OBJ_OBJECT::GetBezierCoord(float step, std::vector<MTH_2D_DOUBLE>& samples) {
    samples.clear();
    const int32_t n = GetCount();
    if ((lineType != 1 && lineType != 3) || n == 0 || !(step > 0.0f) || !std::isfinite(step)) return;
    // A window of the four points of a segment slides along the list one index at a time, which
    // the list's index cursor serves in one step each (no copy of the points per call).
    OBJ_ELEMENT* w[4];
    if (lineType == 1) {
        // Segment k runs from point k+1 to point k+2 round the ring.
        for (int32_t j = 0; j < 4; ++j) w[j] = GetAt(j % n);
        for (int32_t k = 0; k < n && samples.size() < kMaxCurveSamples; ++k) {
            SampleSegment(w[0], w[1], w[2], w[3], step, samples);
            w[0] = w[1], w[1] = w[2], w[2] = w[3];
            w[3] = GetAt((k + 4) % n);
        }
    } else {
        // From the first point to the last; the end points stand in for their missing neighbours.
        w[0] = w[1] = GetAt(0);
        w[2] = GetAt(std::min(1, n - 1));
        w[3] = GetAt(std::min(2, n - 1));
        for (int32_t k = 0; k + 1 < n && samples.size() < kMaxCurveSamples; ++k) {
            SampleSegment(w[0], w[1], w[2], w[3], step, samples);
            w[0] = w[1], w[1] = w[2], w[2] = w[3];
            w[3] = GetAt(std::min(k + 3, n - 1));
        }
    }
}

OBJ_ELEMENT* OBJ_OBJECT::GetElement(float x, float y) {
    const int32_t n = GetCount();
    if (n == 0) return nullptr;
    const float t2 = sensitivity * sensitivity;
    float best = t2 + 1.0f;
    OBJ_ELEMENT* candidate = nullptr;
    for (int32_t i = 0; i < n; ++i) {
        OBJ_ELEMENT* p = GetAt(i);
        const float d = Squared(p->x - x) + Squared(p->y - y);
        if (d < best) {
            best = d;
            candidate = p;
        }
    }
    if (candidate == nullptr || !(best <= t2)) return nullptr;
    lastSelected = candidate;
    return candidate;
}

bool OBJ_OBJECT::IsElement(float x, float y) {
    return GetElement(x, y) != nullptr;
}

bool OBJ_OBJECT::SegmentHit(const OBJ_ELEMENT* a, const OBJ_ELEMENT* b, double x, double y, double& best) {
    const double ex = static_cast<double>(b->x) - a->x;
    const double ey = static_cast<double>(b->y) - a->y;
    const double l2 = ex * ex + ey * ey;
    if (!(l2 > 0.0)) return false;
    const double px = x - a->x;
    const double py = y - a->y;
    const double dot = px * ex + py * ey;
    if (!(dot >= 0.0 && dot <= l2)) return false;
    const double cross = px * ey - py * ex;
    if (!(cross * cross < best * l2)) return false;
    best = cross * cross / l2;
    return true;
}

bool OBJ_OBJECT::IsPointOfObject(float x, float y) {
    const int32_t n = GetCount();
    if (n == 0) return false;
    if (IsElement(x, y)) return true;
    const double t2 = static_cast<double>(sensitivity) * sensitivity;
    double best = t2 + 1.0;
    OBJ_ELEMENT* candidate = nullptr;
    switch (lineType) {
        case 0:
        case 2: {
            const int32_t segments = lineType == 0 ? n : n - 1;
            for (int32_t i = 0; i < segments; ++i) {
                OBJ_ELEMENT* a = GetAt(i);
                OBJ_ELEMENT* b = GetAt((i + 1) % n);
                if (SegmentHit(a, b, x, y, best)) candidate = a;
            }
            break;
        }
        case 4:
            for (int32_t k = 0; k < n; ++k) {
                OBJ_ELEMENT* a = GetAt(static_cast<int32_t>((2 * static_cast<int64_t>(k)) % n));
                OBJ_ELEMENT* b = GetAt(static_cast<int32_t>((2 * static_cast<int64_t>(k) + 1) % n));
                if (SegmentHit(a, b, x, y, best)) candidate = a;
            }
            break;
        case 1:
        case 3: {
            int count = 0;
            const std::vector<MTH_2D_DOUBLE> samples = GetBezierCoord(0.1f, count);
            if (samples.empty()) return false;
            lastSelected = GetAt(0);
            int32_t tracking = n > 1 ? 1 : 0;
            OBJ_ELEMENT* next = GetAt(tracking);
            for (const MTH_2D_DOUBLE& s : samples) {
                const double tx = s.x - next->x;
                const double ty = s.y - next->y;
                if (tx * tx + ty * ty <= 0.01) {
                    lastSelected = next;
                    tracking = (tracking + 1) % n;
                    next = GetAt(tracking);
                }
                const double hx = s.x - x;
                const double hy = s.y - y;
                if (hx * hx + hy * hy <= t2) return true;
            }
            return false;
        }
        default: return false;
    }
    if (candidate == nullptr || !(best <= t2)) return false;
    lastSelected = candidate;
    return true;
}

bool OBJ_OBJECT::IsObject(float x, float y) {
    if (GetCount() == 0) return false;
    return IsElement(x, y) || IsPointOfObject(x, y);
}

bool OBJ_OBJECT::AddElementOnObject(float x, float y) {
    if (!IsPointOfObject(x, y)) return false;
    First();
    for (int32_t i = 0; i < GetCount() && GetCurrent() != lastSelected; ++i) Next();
    InsertAfter(new OBJ_ELEMENT(x, y));
    return true;
}

OBJ_ELEMENT* OBJ_OBJECT::GetNearstElement(int x, int y) {
    const int32_t n = GetCount();
    if (n == 0) return nullptr;
    const float fx = static_cast<float>(x);
    const float fy = static_cast<float>(y);
    int32_t chosen = 0;
    float best = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        const OBJ_ELEMENT* p = GetAt(i);
        const float d = Squared(p->x - fx) + Squared(p->y - fy);
        if (i == 0 || d < best) {
            best = d;
            chosen = i;
        }
    }
    GoTo(chosen);
    return GetCurrent();
}

OBJ_ELEMENT* OBJ_OBJECT::GetElementAt(const int index) {
    return GetAt(index);
}

void OBJ_OBJECT::DeleteCurrentElement() {
    OBJ_ELEMENT* gone = GetCurrent();
    if (gone == nullptr) return;
    if (gone == lastSelected) lastSelected = nullptr;
    RemoveCurrent();
    delete gone;
}

void OBJ_OBJECT::TranslateObject(const double dx, const double dy) {
    if (control != 1 && control != 5) return;
    for (int32_t i = 0; i < GetCount(); ++i) {
        OBJ_ELEMENT* p = GetAt(i);
        p->x = static_cast<float>(p->x + dx);
        p->y = static_cast<float>(p->y + dy);
        p->is3D = false;
    }
}

bool OBJ_OBJECT::ScaleBy(const double factor) {
    if (GetCount() < 2) return false;
    double cx = 0.0;
    double cy = 0.0;
    GetObjectGravityCenter(&cx, &cy);
    for (int32_t i = 0; i < GetCount(); ++i) {
        OBJ_ELEMENT* p = GetAt(i);
        p->x = static_cast<float>(cx + factor * (p->x - cx));
        p->y = static_cast<float>(cy + factor * (p->y - cy));
    }
    return true;
}

void OBJ_OBJECT::GetObjectGravityCenter(double* x, double* y) {
    const size_t n = static_cast<size_t>(GetCount());
    double sx = 0.0;
    double sy = 0.0;
    // From the cursor round the ring, which brings the cursor back where it stood.
    for (size_t i = 0; i < n; ++i) {
        const OBJ_ELEMENT* p = GetCurrent();
        sx += p->x;
        sy += p->y;
        Next();
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (x != nullptr) *x = n > 0 ? sx / static_cast<double>(n) : nan;
    if (y != nullptr) *y = n > 0 ? sy / static_cast<double>(n) : nan;
}

void OBJ_OBJECT::GetObjectBox(float* xmin, float* ymin, float* xmax, float* ymax) {
    float lowX = image != nullptr ? static_cast<float>(image->GetNbOfCols()) : 0.0f;
    float lowY = image != nullptr ? static_cast<float>(image->GetNbOfRows()) : 0.0f;
    float highX = 0.0f;
    float highY = 0.0f;
    const size_t n = static_cast<size_t>(GetCount());
    for (size_t i = 0; i < n; ++i) {
        const OBJ_ELEMENT* p = GetCurrent();
        if (p->x < lowX) lowX = p->x;
        if (p->y < lowY) lowY = p->y;
        if (p->x > highX) highX = p->x;
        if (p->y > highY) highY = p->y;
        Next();
    }
    if (xmin != nullptr) *xmin = lowX;
    if (ymin != nullptr) *ymin = lowY;
    if (xmax != nullptr) *xmax = highX;
    if (ymax != nullptr) *ymax = highY;
}

double OBJ_OBJECT::GetLength() {
    const int32_t n = GetCount();
    First();
    if (n == 0) return 0.0;
    // Open outlines have no closing step.
    const int32_t steps = (lineType == 2 || lineType == 3) ? n - 1 : n;
    double length = 0.0;
    for (int32_t i = 0; i < steps; ++i) {
        const OBJ_ELEMENT* a = GetAt(i);
        const OBJ_ELEMENT* b = GetAt((i + 1) % n);
        length += std::hypot(static_cast<double>(b->x) - a->x, static_cast<double>(b->y) - a->y);
    }
    return length;
}

OBJ_OBJECTS_LIST::~OBJ_OBJECTS_LIST() {
    while (GetCount() > 0) {
        OBJ_OBJECT* object = GetAt(0);
        RemoveFirst();
        delete object;
    }
}

bool OBJ_OBJECTS_LIST::IsElement(float x, float y) {
    for (int32_t i = 0; i < GetCount(); ++i) {
        OBJ_OBJECT* object = GetAt(i);
        if (!object->visible) continue;
        if (object->IsElement(x, y)) {
            lastSelectedObject = object;
            return true;
        }
    }
    return false;
}

bool OBJ_OBJECTS_LIST::IsObject(float x, float y) {
    for (int32_t i = 0; i < GetCount(); ++i) {
        OBJ_OBJECT* object = GetAt(i);
        if (!object->visible) continue;
        if (object->IsPointOfObject(x, y)) {
            lastSelectedObject = object;
            return true;
        }
    }
    return false;
}

bool OBJ_OBJECTS_LIST::GetNameObjects(std::vector<std::string>* names) {
    if (names == nullptr) return false;
    for (int32_t i = 0; i < GetCount(); ++i) {
        const std::string& name = GetAt(i)->GetName();
        if (std::find(names->begin(), names->end(), name) == names->end()) names->push_back(name);
    }
    return true;
}

bool OBJ_OBJECTS_LIST::DeleteObject(const std::string& name) {
    if (GetCount() == 0) return false;
    for (int32_t i = 0; i < GetCount();) {
        OBJ_OBJECT* object = GetAt(i);
        if (object->GetName() != name) {
            ++i;
            continue;
        }
        // A removed object must not stay selected: the caller may delete it.
        if (object == lastSelectedObject) lastSelectedObject = nullptr;
        GoTo(i);
        RemoveCurrent();
    }
    First();
    return true;
}

OBJ_OBJECT* OBJ_OBJECTS_LIST::GetObject(const std::string& name) {
    for (int32_t i = 0; i < GetCount(); ++i) {
        if (GetAt(i)->GetName() == name) {
            GoTo(i);
            return GetCurrent();
        }
    }
    return nullptr;
}
