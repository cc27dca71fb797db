// IPG_DEFORMABLE_SURFACE: construction, copies, gradients and forces, the energy and the two
// deformation methods. The shape model's files are read in ipg_deformable_surface_model.cpp.
#include <Maths/mth_texture.h>
#include <Pixelmill/ipg_deformable_surface.h>
#include <Pixelmill/ipg_filter_processing.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace {

// Type code of the single-precision matrices. The per-pixel fields are accessed through
// GetFDataAddress, so they must be created with this type.
constexpr int kFloatMatrix = 1;
// The PDE scheme stops here when it is asked to run until convergence.
constexpr int kMaxPdeSteps = 5000;

// Gives a zeroed matrix with one entry per pixel, or null when its memory cannot be had. Callers
// store the null, and HasSize later turns it away.
std::unique_ptr<MTH_MATRIX> PixelMatrix(int rows, int cols) {
    auto m = std::make_unique<MTH_MATRIX>(rows, cols, kFloatMatrix);
    if (!m->IsAllocated()) return nullptr;
    m->SetZero();
    return m;
}

// Guards the loops that go through raw float pointers: they index entry (x, y) as y * width + x,
// which holds only for a float matrix of exactly this size.
bool HasSize(const MTH_MATRIX* m, int rows, int cols) {
    return m != nullptr && m->IsAllocated() && m->GetType() == kFloatMatrix && m->GetNbRows() == rows &&
           m->GetNbCols() == cols;
}

// The Deriche gradient (code 503) of the image: its magnitude, and on request copies of its x and y
// derivative images with their range recomputed. False, nothing kept, when the filter fails.
struct DericheGradient {
    std::unique_ptr<DCM_STRUCT> magnitude;
    std::unique_ptr<DCM_STRUCT> x;
    std::unique_ptr<DCM_STRUCT> y;
};

bool ComputeDeriche(DCM_STRUCT* image, bool derivatives, DericheGradient& out) {
    if (image == nullptr || Ipg_Pixels(image) == nullptr) return false;
    // A blank image with the input's header: the filter overwrites every pixel.
    auto magnitude = std::make_unique<DCM_STRUCT>(*image, false, -1, -1);
    if (Ipg_Pixels(magnitude.get()) == nullptr) return false;
    IPG_FILTER_PROCESSING filter(image);
    filter.SetImaOut(magnitude.get());
    filter.SetTools(503);
    if (!filter.Apply()) return false;
    if (derivatives) {
        DCM_STRUCT* gx = filter.GetGradientXGradient();
        DCM_STRUCT* gy = filter.GetGradientYGradient();
        if (gx == nullptr || gy == nullptr) return false;
        // The filter is local to this function, so its derivative images are copied into
        // structures that outlive it.
        out.x = std::make_unique<DCM_STRUCT>(*gx, false);
        out.y = std::make_unique<DCM_STRUCT>(*gy, false);
        for (DCM_STRUCT* d : {out.x.get(), out.y.get()}) {
            if (d->Data == nullptr) return false;
            d->Data->SetMax();
            d->Data->SetMin();
        }
    }
    out.magnitude = std::move(magnitude);
    return true;
}

// Walks the contour from its first point: f(previous, point, next) for n points round the ring. The
// cursor ends on the point after the last one visited.
template <typename F>
void WalkTriples(OBJ_OBJECT* contour, int n, F&& f) {
    contour->First();
    for (int i = 0; i < n; ++i) {
        OBJ_ELEMENT* p = contour->GetCurrent();
        // One step back and two forward make a net move of one, so the next pass starts on the
        // following point. On a ring A, B, C the first triple is C, A, B and the second A, B, C.
        contour->Prev();
        OBJ_ELEMENT* pm = contour->GetCurrent();
        contour->Next();
        contour->Next();
        OBJ_ELEMENT* pp = contour->GetCurrent();
        f(pm, p, pp);
    }
}

}  // namespace

IPG_DEFORMABLE_SURFACE::IPG_DEFORMABLE_SURFACE() = default;

// Only stores the image and allocates zeroed matrices. The name is ignored, no contour is looked
// up and no gradient is computed; SetImage does both of those.
IPG_DEFORMABLE_SURFACE::IPG_DEFORMABLE_SURFACE(DCM_STRUCT* image, const std::string& /*name*/) {
    ImaIn = image;
    if (image != nullptr && image->GetNbOfCols() > 0 && image->GetNbOfRows() > 0) {
        const int rows = image->GetNbOfRows();
        const int cols = image->GetNbOfCols();
        Fx = PixelMatrix(rows, cols);
        Fy = PixelMatrix(rows, cols);
        MakeFlowMatrices(rows, cols);
    }
}

IPG_DEFORMABLE_SURFACE::IPG_DEFORMABLE_SURFACE(const IPG_DEFORMABLE_SURFACE* source, DCM_STRUCT* image) {
    ImaIn = image;
    if (source == nullptr) return;
    Parameters = source->Parameters;
    DericheGradient g;
    // The gradients belong to the image given here, so they are computed afresh rather than
    // copied. If that fails they stay null, and GetEnergy then returns 0.
    if (ComputeDeriche(image, true, g)) {
        Gradient = std::move(g.magnitude);
        GradientX = std::move(g.x);
        GradientY = std::move(g.y);
    }
    CopyContourFrom(source->Contour, source->nbPts, image);
    nbPts = source->nbPts;
    nbVP = source->nbVP;
    CenterX = source->CenterX;
    CenterY = source->CenterY;
    EigenValues = source->EigenValues;
    // Deep copy that lets a null matrix stay null, so the two objects share no matrix.
    auto copy = [](const std::unique_ptr<MTH_MATRIX>& m) {
        return m != nullptr ? std::make_unique<MTH_MATRIX>(*m) : nullptr;
    };
    EigenVectors = copy(source->EigenVectors);
    Fx = copy(source->Fx);
    Fy = copy(source->Fy);
    U = copy(source->U);
    V = copy(source->V);
}

IPG_DEFORMABLE_SURFACE& IPG_DEFORMABLE_SURFACE::operator=(const IPG_DEFORMABLE_SURFACE& source) {
    if (&source == this) return *this;
    CopyContourFrom(source.Contour, source.nbPts, source.ImaIn);
    ImaIn = source.ImaIn;
    DericheGradient g;
    // GetEnergy and MovePoint need just the magnitude, so the derivative images are not requested
    // here.
    Gradient = ComputeDeriche(ImaIn, false, g) ? std::move(g.magnitude) : nullptr;
    Parameters = source.Parameters;
    EigenVectors =
        source.EigenVectors != nullptr ? std::make_unique<MTH_MATRIX>(*source.EigenVectors) : nullptr;
    EigenValues = source.EigenValues;
    nbPts = source.nbPts;
    nbVP = source.nbVP;
    CenterX = source.CenterX;
    CenterY = source.CenterY;
    MinPixelSize = source.MinPixelSize;
    return *this;
}

IPG_DEFORMABLE_SURFACE::~IPG_DEFORMABLE_SURFACE() = default;

// Contour is the pointer the methods use, and OwnedContour is set only when this object built the
// contour itself. A borrowed contour, such as one from the image's list, is therefore just
// forgotten, while an owned one is freed. Clearing the pointer first keeps it from dangling.
void IPG_DEFORMABLE_SURFACE::DropContour() {
    Contour = nullptr;
    OwnedContour.reset();
}

void IPG_DEFORMABLE_SURFACE::SetContour(OBJ_OBJECT* contour) {
    // The current contour may be the owned one. Without this test DropContour would free it and
    // the freed address would be stored again.
    if (contour == Contour) return;
    DropContour();
    Contour = contour;
}

void IPG_DEFORMABLE_SURFACE::CopyContourFrom(OBJ_OBJECT* source, int count, DCM_STRUCT* image) {
    std::unique_ptr<OBJ_OBJECT> copy;
    if (source != nullptr) {
        copy = std::make_unique<OBJ_OBJECT>(image, source);
        if (source->GetCount() > 0) {
            // From the source's cursor round its ring, which brings the cursor back where it stood.
            for (int i = 0; i < count; ++i) {
                const OBJ_ELEMENT* p = source->GetCurrent();
                copy->Add(new OBJ_ELEMENT(p));
                source->Next();
            }
        }
        copy->SetLineColor(255, 255, 255);
        copy->SetElementColor(255, 255, 0);
    }
    // The new contour is built before the old one goes: the source may be this object's own.
    DropContour();
    OwnedContour = std::move(copy);
    // Contour is a plain alias of the owned object; both must change together, as here and in
    // DropContour.
    Contour = OwnedContour.get();
}

// Number of steps the contour loops may take. It is 0 without a contour, for an empty one or for a
// negative nbPts, so a positive result means the cursor has an element to stand on.
int IPG_DEFORMABLE_SURFACE::Walked() const {
    return Contour != nullptr && Contour->GetCount() > 0 ? std::max(nbPts, 0) : 0;
}

void IPG_DEFORMABLE_SURFACE::MakeFlowMatrices(int rows, int cols) {
    for (auto* m : {&U, &V, &GvfNorm2, &GvfC1, &GvfC2, &GvfMagnitude, &LaplacianU, &LaplacianV})
        *m = PixelMatrix(rows, cols);
}

// Replaces just those matrices that exist with another size or type. Missing ones stay missing,
// and fitting ones keep their old values, which GradientVectorFlow clears before it uses them.
void IPG_DEFORMABLE_SURFACE::ResizeFlowMatrices(int rows, int cols) {
    for (auto* m : {&U, &V, &GvfNorm2, &GvfC1, &GvfC2, &GvfMagnitude, &LaplacianU, &LaplacianV})
        if (*m != nullptr && !HasSize(m->get(), rows, cols)) *m = PixelMatrix(rows, cols);
}

void IPG_DEFORMABLE_SURFACE::SetParameters(const IPG_SNAKE_PARAMETERS* p) {
    if (p != nullptr) Parameters = *p;
}

bool IPG_DEFORMABLE_SURFACE::SetImage(DCM_STRUCT* image, bool byName, const std::string& name) {
    // Everything tied to the former image is dropped before the first test that can fail, so a
    // false result leaves no contour, shape model or gradient of the old image behind.
    ImaIn = image;
    MinPixelSize = 0.01;
    DropContour();
    nbPts = 0;
    EigenVectors.reset();
    EigenValues.clear();
    nbVP = 0;
    Gradient.reset();
    GradientX.reset();
    GradientY.reset();
    GradientGVF.reset();
    // Sends DeformContourByPDE back to the plain forces Fx and Fy, since the flow field of the
    // former image no longer applies.
    GVF = false;
    Fx.reset();
    Fy.reset();
    if (image == nullptr) return false;
    const int rows = image->GetNbOfRows();
    const int cols = image->GetNbOfCols();
    if (rows > 0 && cols > 0) {
        // The force matrices must exist in the new size before InitGradient runs, because
        // ComputeGradient returns without writing when they do not fit the gradient image.
        Fx = PixelMatrix(rows, cols);
        Fy = PixelMatrix(rows, cols);
        ResizeFlowMatrices(rows, cols);
    }
    if (!FindContour(image, byName, name)) return false;
    InitGradient();
    return true;
}

// Takes the first object that is not null, or with byName the first one whose name matches
// exactly. The contour stays the property of the image's list, so deforming it changes the image's
// own object and the list must outlive its use here. When nothing matches, the contour is null and
// nbPts is 0.
bool IPG_DEFORMABLE_SURFACE::FindContour(DCM_STRUCT* image, bool byName, const std::string& name) {
    DropContour();
    nbPts = 0;
    if (image == nullptr || image->Objects == nullptr) return false;
    OBJ_OBJECTS_LIST& objects = *image->Objects;
    for (int32_t i = 0; i < objects.GetCount(); ++i) {
        OBJ_OBJECT* object = objects.GetAt(i);
        if (object == nullptr || (byName && object->GetName() != name)) continue;
        Contour = object;
        nbPts = object->GetCount();
        return true;
    }
    return false;
}

void IPG_DEFORMABLE_SURFACE::InitGradient() {
    Gradient.reset();
    GradientX.reset();
    GradientY.reset();
    GradientGVF.reset();
    DericheGradient g;
    if (!ComputeDeriche(ImaIn, true, g)) return;
    Gradient = std::move(g.magnitude);
    GradientX = std::move(g.x);
    GradientY = std::move(g.y);
    // Gives the flow magnitude an image of its own, which GradientVectorFlow fills later.
    GradientGVF = std::make_unique<DCM_STRUCT>(*ImaIn, false);
    ComputeGradient();
}

// Builds the forces Fx and Fy as central differences of the gradient magnitude, so they point
// towards stronger edges. A border pixel has no neighbour on one side, so it gets only the
// component that runs along the border.
void IPG_DEFORMABLE_SURFACE::ComputeGradient() {
    const int32_t* g = Ipg_Pixels(Gradient.get());
    if (g == nullptr) return;
    const int W = static_cast<int>(Gradient->Data->GetNbOfCols());
    const int H = static_cast<int>(Gradient->Data->GetNbOfRows());
    if (!HasSize(Fx.get(), H, W) || !HasSize(Fy.get(), H, W)) return;
    Fx->SetZero();
    Fy->SetZero();
    float* fx = Fx->GetFDataAddress();
    float* fy = Fy->GetFDataAddress();
    const size_t w = static_cast<size_t>(W);
    auto at = [&](int x, int y) {
        // Widened to 64 bits so that the difference of two extreme pixel values cannot overflow.
        return static_cast<int64_t>(g[static_cast<size_t>(y) * w + static_cast<size_t>(x)]);
    };
    auto half = [](int64_t d) { return static_cast<float>(static_cast<double>(d) * 0.5); };
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const bool borderColumn = x == 0 || x == W - 1;
            const bool borderRow = y == 0 || y == H - 1;
            const size_t i = static_cast<size_t>(y) * w + static_cast<size_t>(x);
            if (borderColumn && borderRow) continue;  // corners stay 0
            // Half the difference of the two neighbours: 10 on the left and 30 on the right give
            // (30 - 10) * 0.5 = 10. An image one column wide has border columns only, so nothing
            // outside it is read.
            if (!borderColumn) fx[i] = half(at(x + 1, y) - at(x - 1, y));
            if (!borderRow) fy[i] = half(at(x, y + 1) - at(x, y - 1));
        }
    }
    // Each component is scaled by its largest entry; a flat gradient leaves it 0.
    const size_t n = w * static_cast<size_t>(H);
    for (float* f : {fx, fy}) {
        float largest = -16777216.0f;
        for (size_t i = 0; i < n; ++i) largest = std::max(largest, f[i]);
        if (largest > 0.0f) {
            for (size_t i = 0; i < n; ++i) f[i] /= largest;
        } else {
            std::fill(f, f + n, 0.0f);
        }
    }
}

// Spreads the forces into flat regions by repeated diffusion, then keeps the direction in U and V
// and the strength in GvfMagnitude. All ten matrices must match the gradient image; if one does
// not, the method returns before it changes anything.
void IPG_DEFORMABLE_SURFACE::GradientVectorFlow() {
    if (Ipg_Pixels(Gradient.get()) == nullptr) return;
    const int W = static_cast<int>(Gradient->Data->GetNbOfCols());
    const int H = static_cast<int>(Gradient->Data->GetNbOfRows());
    for (const auto* m :
         {&Fx, &Fy, &U, &V, &GvfNorm2, &GvfC1, &GvfC2, &GvfMagnitude, &LaplacianU, &LaplacianV})
        if (!HasSize(m->get(), H, W)) return;
    for (const auto* m : {&U, &V, &GvfMagnitude, &GvfNorm2, &GvfC1, &GvfC2, &LaplacianU, &LaplacianV})
        (*m)->SetZero();
    const size_t n = static_cast<size_t>(W) * static_cast<size_t>(H);
    const float* fx = Fx->GetFDataAddress();
    const float* fy = Fy->GetFDataAddress();
    float* u = U->GetFDataAddress();
    float* v = V->GetFDataAddress();
    float* b = GvfNorm2->GetFDataAddress();
    float* c1 = GvfC1->GetFDataAddress();
    float* c2 = GvfC2->GetFDataAddress();
    float* mag = GvfMagnitude->GetFDataAddress();
    const float* lu = LaplacianU->GetFDataAddress();
    const float* lv = LaplacianV->GetFDataAddress();
    // b is the squared force and c1, c2 are b times the force; they stay fixed during the
    // iterations and tie the flow to the original field. Where b is 0 a pixel only diffuses, and
    // where b is 1 its old flow drops out and the force itself takes its place, plus the diffusion
    // term.
    for (size_t i = 0; i < n; ++i) {
        u[i] = fx[i];
        v[i] = fy[i];
        b[i] = fx[i] * fx[i] + fy[i] * fy[i];
        c1[i] = b[i] * fx[i];
        c2[i] = b[i] * fy[i];
    }
    // Every run that gets here writes 4 into the stored parameters, replacing a count given
    // through SetParameters.
    Parameters.GvfIterations = 4;
    const double mu4 = 4.0 * Parameters.GvfMu;
    for (int it = 0; it < Parameters.GvfIterations; ++it) {
        // Sizes and types were checked above: the Laplacians cannot be refused.
        static_cast<void>(Mth_ComputeLaplacien(U.get(), LaplacianU.get(), kFloatMatrix));
        static_cast<void>(Mth_ComputeLaplacien(V.get(), LaplacianV.get(), kFloatMatrix));
        // Both Laplacians were taken from the complete previous field, so u and v can be
        // overwritten in place without one pixel's new value leaking into its neighbour's.
        for (size_t i = 0; i < n; ++i) {
            u[i] = static_cast<float>((1.0 - b[i]) * u[i] + mu4 * lu[i] + c1[i]);
            v[i] = static_cast<float>((1.0 - b[i]) * v[i] + mu4 * lv[i] + c2[i]);
        }
    }
    // Splits the flow into a unit direction and a magnitude. For u = 3 and v = 4 the norm is 5,
    // the direction becomes (0.6, 0.8) and the magnitude 5 / sqrt(2), about 3.54. A zero vector
    // has no direction and is left as it is, which avoids dividing by zero.
    for (size_t i = 0; i < n; ++i) {
        const float n2 = u[i] * u[i] + v[i] * v[i];
        if (n2 == 0.0f) {
            mag[i] = 0.0f;
            continue;
        }
        const float norm = std::sqrt(n2);
        u[i] /= norm;
        v[i] /= norm;
        mag[i] = static_cast<float>(norm / std::sqrt(2.0));
    }
    // Images of other sizes (given through the setters) are left alone.
    auto write = [&](DCM_STRUCT* image, const float* values) {
        // Stores the floats in integer pixels at a scale of 1000, so 0.6 becomes 600. Values out
        // of range are clamped and non-finite ones become 0, because converting them to int32_t
        // directly would be undefined.
        int32_t* p = Ipg_Pixels(image);
        if (p == nullptr || image->Data->GetSize() != n) return;
        for (size_t i = 0; i < n; ++i) {
            const double s = static_cast<double>(values[i]) * 1000.0;
            p[i] = std::isfinite(s) ? static_cast<int32_t>(std::clamp(s, -2147483647.0, 2147483647.0)) : 0;
        }
        // The pixels were written directly, so the stored range has to be brought up to date.
        image->Data->SetMinMax();
    };
    // From here on GradientX and GradientY hold the unit flow instead of the Deriche derivatives.
    // Gradient itself is untouched, so the energy stays the same.
    write(GradientX.get(), u);
    write(GradientY.get(), v);
    write(GradientGVF.get(), mag);
}

// Perimeter of the closed contour: the last point's successor is the first one, so the closing
// side counts too. The corners of a 4 by 3 rectangle give 4 + 3 + 4 + 3 = 14. The walk moves the
// contour's cursor.
double IPG_DEFORMABLE_SURFACE::GetLength() {
    double length = 0.0;
    const int n = Walked();
    if (n == 0) return 0.0;
    WalkTriples(Contour, n, [&](const OBJ_ELEMENT*, const OBJ_ELEMENT* p, const OBJ_ELEMENT* pp) {
        const double dx = pp->x - p->x;
        const double dy = pp->y - p->y;
        const double d2 = dx * dx + dy * dy;
        if (d2 > 0.0) length += std::sqrt(d2);
    });
    return length;
}

// Sums the squared sine of the turning angle at each point, taken from the cross product of the
// two unit sides. It does not depend on scale: a square of any size gives 4, and points in the
// middle of a straight side add 0. A point that coincides with a neighbour has no angle and is
// skipped.
double IPG_DEFORMABLE_SURFACE::GetCurvature() {
    double curvature = 0.0;
    const int n = Walked();
    if (n == 0) return 0.0;
    WalkTriples(Contour, n, [&](const OBJ_ELEMENT* pm, const OBJ_ELEMENT* p, const OBJ_ELEMENT* pp) {
        const double d1x = p->x - pm->x;
        const double d1y = p->y - pm->y;
        const double d2x = pp->x - p->x;
        const double d2y = pp->y - p->y;
        const double n1 = d1x * d1x + d1y * d1y;
        const double n2 = d2x * d2x + d2y * d2y;
        if (n1 == 0.0 || n2 == 0.0) return;
        const double s = (d1x * d2y - d2x * d1y) / (std::sqrt(n1) * std::sqrt(n2));
        curvature += s * s;
    });
    return curvature;
}

// Absolute value of the weighted curvature and length minus the weighted gradient under the
// points. With weights 1.2, 3.7 and 5.8, a curvature of 4, a length of 14 and a gradient sum of
// 100 it is |4.8 + 51.8 - 580| = 523.4. MovePoint looks for larger values, which strong edges give
// once the gradient term dominates.
double IPG_DEFORMABLE_SURFACE::GetEnergy() {
    const int n = Walked();
    if (n == 0 || Gradient == nullptr || Gradient->Data == nullptr) return 0.0;
    const double C = GetCurvature();
    const double L = GetLength();
    double G = 0.0;
    const DCM_DATA& data = *Gradient->Data;
    // GetCurvature and GetLength have moved the cursor, so the walk starts over from the first
    // point. For the same reason callers must hold element pointers rather than rely on the cursor
    // across this method.
    Contour->First();
    for (int i = 0; i < n; ++i) {
        const OBJ_ELEMENT* p = Contour->GetCurrent();
        G += data.GetInterpolatedPoint(p->x, p->y);
        Contour->Next();
    }
    return std::fabs(Parameters.CurvatureWeight * C + Parameters.LengthWeight * L -
                     Parameters.ImageWeight * G);
}

// Tries positions for one point along the contour's normal and keeps the one with the highest
// energy. Returns 1 when the point moved, 0 when it stayed and -1 when memory ran out, in which
// case the point has not been touched.
short IPG_DEFORMABLE_SURFACE::MovePoint(int index) {
    if (Walked() == 0 || Gradient == nullptr || !Contour->GoTo(index)) return 0;
    OBJ_ELEMENT* P = Contour->GetCurrent();
    Contour->Prev();
    const OBJ_ELEMENT* Pm = Contour->GetCurrent();
    Contour->Next();
    Contour->Next();
    const OBJ_ELEMENT* Pp = Contour->GetCurrent();
    // The normal is the chord between the two neighbours turned by 90 degrees and scaled to length
    // 1: neighbours at (0, 0) and (4, 0) give (0, 1).
    const double dx = static_cast<double>(Pp->x - Pm->x);
    const double dy = static_cast<double>(Pp->y - Pm->y);
    const double d2 = dx * dx + dy * dy;
    // Coinciding neighbours define no normal: the point stays.
    if (!(d2 > 0.0)) return 0;
    const double d = std::sqrt(d2);
    const double nx = -dy / d;
    const double ny = dx / d;

    const double E0 = GetEnergy();
    const float x0 = P->x;
    const float y0 = P->y;
    const int range = Parameters.SearchRange;
    std::vector<float> cx, cy;
    std::vector<double> ce;
    try {
        // A range of 2 gives five candidates, at -2, -1, 0, 1 and 2 pixels. A negative range gives
        // none, the loop below does not run either and the point stays.
        const size_t count = range >= 0 ? static_cast<size_t>(2 * range + 1) : 0;
        cx.resize(count);
        cy.resize(count);
        ce.resize(count);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    for (int k = -range, j = 0; k <= range; ++k, ++j) {
        // The steps start from the saved x0 and y0, not from the last candidate, so offsets do not
        // add up. The energy covers the whole contour, so the point has to be really moved for
        // each trial.
        P->x = static_cast<float>(x0 + k * nx);
        P->y = static_cast<float>(y0 + k * ny);
        cx[j] = P->x;
        cy[j] = P->y;
        ce[j] = GetEnergy();
    }
    double best = E0;
    P->x = x0;
    P->y = y0;
    for (size_t j = 0; j < ce.size(); ++j) {
        // Strictly greater: a tie keeps the original position or the earlier candidate, so on a
        // flat energy the point does not drift.
        if (ce[j] > best) {
            best = ce[j];
            P->x = cx[j];
            P->y = cy[j];
        }
    }
    if (best == E0) {
        P->x = x0;
        P->y = y0;
        return 0;
    }
    return 1;
}

// Sweeps over the points with MovePoint until the energy settles or MaxIterations passes are done.
// With nextAfterMove each point gets one move per pass; otherwise it is moved again until it stays
// or reaches the repeat limit. Resampling, when asked for, happens only before and after the
// sweeps, and the method fails if fewer than three points are left.
bool IPG_DEFORMABLE_SURFACE::DeformContour(bool resample, bool nextAfterMove) {
    if (Contour == nullptr || nbPts < 3 || Gradient == nullptr) return false;
    if (resample) {
        ResampleContour();
        if (nbPts < 3) return false;
    }
    double Eprev = GetEnergy();
    int passes = 0;
    double change = 0.0;
    // The conditions are tested at the end, so one pass runs even when MaxIterations is 0.
    do {
        const double Estart = GetEnergy();
        const std::vector<MTH_2D_DOUBLE> snapshot = SaveConfiguration();
        // A point moved again until it stays can run away from a flat image for as long as the
        // measure keeps growing; no useful walk of one point is longer than the image's sides.
        const long maxRepeats = static_cast<long>(Gradient->Data->GetNbOfCols()) +
                                static_cast<long>(Gradient->Data->GetNbOfRows());
        // Counts the moves of the current point only and starts again at 0 for the next. On a 512
        // by 256 image the limit is 768.
        long repeats = 0;
        for (int i = 0; i < nbPts;) {
            const short r = MovePoint(i);
            // On a failed allocation the points moved so far stay where they are and the closing
            // resampling is skipped.
            if (r < 0) return false;
            if (r == 0 || nextAfterMove || ++repeats >= maxRepeats) {
                ++i;
                repeats = 0;
            }
        }
        // A pass that lowered the energy is undone as a whole. The energy is then measured again,
        // so the change is judged on the positions really kept.
        if (GetEnergy() < Estart) RestoreConfiguration(snapshot);
        const double E = GetEnergy();
        change = std::fabs(E - Eprev);
        Eprev = E;
        ++passes;
    } while (change > Parameters.Convergence && static_cast<double>(passes) < Parameters.MaxIterations);
    if (resample) {
        ResampleContour();
        if (nbPts < 3) return false;
    }
    return true;
}

// Records all positions from the first point on, using the list's own count. Float coordinates fit
// exactly in doubles, so a restore brings back the very same values.
std::vector<MTH_2D_DOUBLE> IPG_DEFORMABLE_SURFACE::SaveConfiguration() {
    std::vector<MTH_2D_DOUBLE> snapshot;
    if (Contour == nullptr) return snapshot;
    const int32_t n = Contour->GetCount();
    snapshot.reserve(static_cast<size_t>(n));
    Contour->First();
    for (int32_t i = 0; i < n; ++i) {
        const OBJ_ELEMENT* p = Contour->GetCurrent();
        snapshot.emplace_back(p->x, p->y);
        Contour->Next();
    }
    return snapshot;
}

void IPG_DEFORMABLE_SURFACE::RestoreConfiguration(const std::vector<MTH_2D_DOUBLE>& snapshot) {
    if (Contour == nullptr) return;
    // Positions are matched by order alone, so no point may be inserted or deleted between saving
    // and restoring. The smaller count keeps the walk inside both lists.
    const size_t n = std::min(snapshot.size(), static_cast<size_t>(Contour->GetCount()));
    Contour->First();
    for (size_t i = 0; i < n; ++i) {
        OBJ_ELEMENT* p = Contour->GetCurrent();
        p->x = static_cast<float>(snapshot[i].x);
        p->y = static_cast<float>(snapshot[i].y);
        Contour->Next();
    }
}

// Evens out the spacing by halving long sides and deleting points that are too close to their
// successor. It edits the contour in place, even a borrowed one, and updates nbPts, which the
// other loops depend on. The second pass catches sides whose length changed through the first.
void IPG_DEFORMABLE_SURFACE::ResampleContour() {
    if (Contour == nullptr) return;
    Contour->First();
    for (int pass = 0; pass < 2; ++pass) {
        for (int32_t k = 0; k < Contour->GetCount();) {
            OBJ_ELEMENT* A = Contour->GetCurrent();
            Contour->Next();
            const OBJ_ELEMENT* B = Contour->GetCurrent();
            Contour->Prev();
            const double dx = static_cast<double>(B->x) - A->x;
            const double dy = static_cast<double>(B->y) - A->y;
            const double d2 = dx * dx + dy * dy;
            const double d = d2 > 0.0 ? std::sqrt(d2) : 0.0;
            // A longest distance that is not positive would halve without end.
            if (d > Parameters.MaxDistance && Parameters.MaxDistance > 0.0) {
                // With a maximum of 7 a side of 10 is cut into two of 5. MinDistance should not
                // exceed half of MaxDistance, or a freshly cut side could count as too short and
                // lose a point again.
                Contour->InsertAfter(new OBJ_ELEMENT(static_cast<float>(A->x + 0.5 * (B->x - A->x)),
                                                     static_cast<float>(A->y + 0.5 * (B->y - A->y))));
                Contour->Next();
            } else if (d < Parameters.MinDistance) {
                // k is not advanced: the count has dropped by one, and k counts only the sides
                // already accepted.
                Contour->DeleteCurrentElement();
            } else {
                Contour->Next();
                ++k;
            }
        }
    }
    nbPts = Contour->GetCount();
}

// Moves all points together by solving a linear system in each step, and returns the number of
// steps done. A count of 0 means run until convergence. A result of 0 means nothing moved, for
// example without a contour, forces or an inverse.
int IPG_DEFORMABLE_SURFACE::DeformContourByPDE(int nbIterations) {
    if (Contour == nullptr) return 0;
    if (U == nullptr || V == nullptr) GradientVectorFlow();
    const MTH_MATRIX* FX = GVF ? U.get() : Fx.get();
    const MTH_MATRIX* FY = GVF ? V.get() : Fy.get();
    if (FX == nullptr || FY == nullptr || !FX->IsAllocated() || !FY->IsAllocated()) return 0;
    const int N = Contour->GetCount();
    if (N == 0) return 0;
    const double a = Parameters.Elasticity;
    const double b = Parameters.CurvatureWeight;
    const double c = Parameters.LengthWeight;
    const double w = Parameters.ImageWeight;

    // Stiffness matrix of the closed contour: each row links a point with two neighbours on either
    // side. With a = 13, b = 1.2 and c = 3.7 a row holds 36.9, twice -17.8 and twice 1.2, which
    // adds up to 3.7, that is c. As the right-hand side is c times the old position plus the
    // force, a zero force leaves the contour's mean position in place.
    MTH_MATRIX A(N, N, kFloatMatrix);
    if (!A.IsAllocated()) return 0;
    A.SetZero();
    // Written in this order, a later write replacing an earlier one where they meet (small N).
    for (int i = 0; i < N; ++i) A.Set(i, i, 2 * a + 6 * b + c);
    for (int i = 1; i < N; ++i) {
        A.Set(i, i - 1, -a - 4 * b);
        A.Set(i - 1, i, -a - 4 * b);
    }
    for (int i = 2; i < N; ++i) {
        A.Set(i, i - 2, b);
        A.Set(i - 2, i, b);
    }
    // The corner entries join the last points to the first ones, which closes the ring.
    A.Set(0, N - 1, -a - 4 * b);
    A.Set(N - 1, 0, -a - 4 * b);
    if (N >= 2) {
        A.Set(0, N - 2, b);
        A.Set(1, N - 1, b);
        A.Set(N - 2, 0, b);
        A.Set(N - 1, 1, b);
    }
    // The matrix depends only on the weights and the number of points, so one inverse serves all
    // steps. With c = 0 the rows add up to 0 and the matrix is singular.
    const MTH_MATRIX Ainv = A.Inverse();
    // A singular matrix gives no inverse: nothing moves.
    if (!Ainv.IsAllocated()) return 0;

    const size_t n = static_cast<size_t>(N);
    std::vector<double> X(n), Y(n), bx(n), by(n);
    // Reads the force at the nearest pixel: x = 3.6 becomes 4.1 and is cut to column 4. Outside
    // the image the force is 0, and the negated test sends NaN the same way. Get takes the row,
    // hence y, first.
    auto force = [](const MTH_MATRIX* m, double x, double y) {
        const double xr = x + 0.5;
        const double yr = y + 0.5;
        if (!(xr >= 0.0 && yr >= 0.0 && xr < m->GetNbCols() && yr < m->GetNbRows())) return 0.0;
        return m->Get(static_cast<int>(yr), static_cast<int>(xr));
    };
    double Eprev = GetEnergy();
    int steps = 0;
    for (;;) {
        // All old positions and forces are gathered before the second walk writes any point, so
        // each new point is computed from the same state.
        Contour->First();
        for (size_t i = 0; i < n; ++i) {
            const OBJ_ELEMENT* p = Contour->GetCurrent();
            X[i] = p->x;
            Y[i] = p->y;
            bx[i] = c * X[i] + w * force(FX, X[i], Y[i]);
            by[i] = c * Y[i] + w * force(FY, X[i], Y[i]);
            Contour->Next();
        }
        Contour->First();
        for (size_t i = 0; i < n; ++i) {
            double sx = 0.0;
            double sy = 0.0;
            for (size_t j = 0; j < n; ++j) {
                const double aij = Ainv.Get(static_cast<int>(i), static_cast<int>(j));
                sx += aij * bx[j];
                sy += aij * by[j];
            }
            OBJ_ELEMENT* p = Contour->GetCurrent();
            p->x = static_cast<float>(sx);
            p->y = static_cast<float>(sy);
            Contour->Next();
        }
        ++steps;
        // A non-zero count fixes the number of steps and ignores the energy. The test follows the
        // step, so a negative count still does one.
        if (nbIterations != 0) {
            if (steps >= nbIterations) break;
            continue;
        }
        const double E = GetEnergy();
        // Change relative to the new energy. If both energies are 0, as without a gradient image,
        // this is NaN, and the negated comparison below ends the loop.
        const double rel = std::fabs(E - Eprev) / E;
        if (!(rel >= Parameters.Convergence) || steps >= kMaxPdeSteps) break;
        Eprev = E;
    }
    return steps;
}
