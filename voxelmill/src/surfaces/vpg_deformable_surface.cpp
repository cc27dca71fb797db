// The deformable surface: the shape-model files, the construction, the gradients, the measures,
// Save and the copy.
#include <Standard/std_regular_file.h>
#include <Voxelmill/vpg_deformable_surface.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <new>
#include <string>
#include <system_error>

#include "vpg_deformable_surface_internal.h"

namespace {

// The white-space separated values of a model file, read whole.
struct ModelFile {
    std::string text;
    // Offsets into text, so text must stay unchanged once Read has filled this list.
    std::vector<std::pair<size_t, size_t>> tokens;  // offset, length

    // Loads the whole file into text, then records runs of non-blank characters as tokens. An
    // empty file succeeds with no tokens, so callers test Count() before asking for a value.
    // Tokens are appended without a clear: use a fresh object for another file.
    bool Read(const char* path) {
        if (path == nullptr || !Std_IsRegularFile(path)) return false;  // a pipe would wait for good
        std::ifstream in(path, std::ios::binary);
        if (!in) return false;
        try {
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } catch (const std::bad_alloc&) {
            return false;
        }
        if (in.bad()) return false;
        size_t i = 0;
        const size_t n = text.size();
        auto blank = [](char c) {
            return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
        };
        // One turn per token: skip blanks, then run to the next blank. "2 10" gives (0, 1) and (2,
        // 2).
        while (i < n) {
            while (i < n && blank(text[i])) ++i;
            // Trailing blanks end here; without this test they would add an empty token at the end
            // of the text.
            if (i >= n) break;
            const size_t start = i;
            while (i < n && !blank(text[i])) ++i;
            tokens.emplace_back(start, i - start);
        }
        return true;
    }

    size_t Count() const { return tokens.size(); }

    // A whole decimal integer.
    bool Integer(size_t k, long long& out) const {
        // k is not checked here; it must be below Count().
        const char* b = text.data() + tokens[k].first;
        const char* e = b + tokens[k].second;
        // std::from_chars does not accept a leading plus sign, so it is stepped over by hand.
        if (b != e && *b == '+') ++b;
        const auto r = std::from_chars(b, e, out);
        // Both tests are needed: the error code rejects values too large for long long, and the
        // end pointer rejects a token parsed in part, such as "12x" or "3.0".
        return r.ec == std::errc() && r.ptr == e;
    }

    // A whole finite real, rounded to single precision as the files were written; "," reads as ".".
    bool Real(size_t k, double& out) const {
        const size_t len = tokens[k].second;
        // Bounds the copy below to the local buffer; a longer token counts as invalid.
        if (len > 64) return false;
        char buf[65];
        std::copy_n(text.data() + tokens[k].first, len, buf);
        for (size_t i = 0; i < len; ++i)
            if (buf[i] == ',') buf[i] = '.';
        const char* b = buf;
        const char* e = buf + len;
        if (b != e && *b == '+') ++b;
        double v = 0.0;
        const auto r = std::from_chars(b, e, v);
        if (r.ec != std::errc() || r.ptr != e) return false;
        const float f = static_cast<float>(v);
        // std::from_chars accepts "inf" and "nan"; they are refused here, as is a double such as
        // 1e300 that has no finite float.
        if (!std::isfinite(f)) return false;
        out = static_cast<double>(f);
        return true;
    }
};

std::string Quoted(const char* path) {
    // A null path gives an empty pair of quotes, since a std::string must not be built from a null
    // pointer.
    return std::string("\"") + (path != nullptr ? path : "") + "\"";
}

}  // namespace

VPG_DEFORMABLE_SURFACE::VPG_DEFORMABLE_SURFACE() = default;

VPG_DEFORMABLE_SURFACE::~VPG_DEFORMABLE_SURFACE() = default;

// Stores the pointer itself, so the volume has to outlive its use here. Gradients already computed
// are left alone; they follow the new volume once ComputeGradient runs again.
void VPG_DEFORMABLE_SURFACE::SetVolume(VOL_STRUCT* volume) {
    VolIn = volume;
    Modality = volume != nullptr ? volume->GetModality() : 0;
}

// Drops the shape and the modes together, so a failed load leaves no half-filled model. The
// volume, the parameters and the gradient volumes are kept.
void VPG_DEFORMABLE_SURFACE::Clear() {
    HasLists = false;
    nbTotalPts = 0;
    Contours.clear();
    Contour.clear();
    nbImages = 0;
    nbPts = 0;
    nbVP = 0;
    EigenValue.clear();
    EigenVectors.reset();
}

// Contour holds pointers to the points owned by Contours, slice after slice. With slices of nbPts
// points, point j of slice s is entry s * nbPts + j. Adding or removing points in Contours makes
// the list stale, so it has to be rebuilt after such a change.
void VPG_DEFORMABLE_SURFACE::RebuildFlat() {
    Contour.clear();
    for (VPG_SLICE_CONTOUR& s : Contours)
        for (MTH_3D_DOUBLE& p : s) Contour.push_back(&p);
    nbTotalPts = Contour.size();
}

// Loads in a fixed order: mean shape, conversion to voxel units, eigenvalues, eigenvectors,
// gradient. A bad file is reported through Vpg_Message and leaves HasLists false, which is how a
// caller can tell. Without a volume or its header, loading stops after the mean shape: the points
// exist, but there are no modes.
VPG_DEFORMABLE_SURFACE::VPG_DEFORMABLE_SURFACE(const char* meanShapeFile, const char* eigenValueFile,
                                               const char* eigenVectorFile, VOL_STRUCT* volume,
                                               int firstSlice, int lastSlice) {
    SetVolume(volume);
    SetParameters();
    MinVoxelSize = 0.01;

    // Mean shape: two positive counts, then exactly three values per point.
    ModelFile mean;
    long long images = 0;
    long long points = 0;
    const char* bad = nullptr;
    // The tests run in this order for a reason: Count() comes before Integer, which does not check
    // its index, and the product is bounded by the token count before it is multiplied by 3, so
    // that the last product cannot overflow. For example 2 images of 3 points need 2 + 18 = 20
    // tokens.
    if (!mean.Read(meanShapeFile) || mean.Count() < 2 || !mean.Integer(0, images) ||
        !mean.Integer(1, points) || images < 1 || points < 1 || images > std::numeric_limits<int>::max() ||
        points > std::numeric_limits<int>::max() ||
        static_cast<unsigned long long>(images) * static_cast<unsigned long long>(points) >
            (mean.Count() - 2) / 3 ||
        mean.Count() - 2 != 3 * static_cast<size_t>(images) * static_cast<size_t>(points))
        bad = meanShapeFile;
    const size_t total = bad == nullptr ? static_cast<size_t>(images) * static_cast<size_t>(points) : 0;
    std::vector<double> xy;
    if (bad == nullptr) {
        xy.resize(2 * total);
        for (size_t i = 0; i < total && bad == nullptr; ++i) {
            // The third value of a point must be a valid number but is not kept; z comes from the
            // slice range further down. Point 1 uses tokens 5, 6 and 7.
            double ignored = 0.0;
            if (!mean.Real(2 + 3 * i, xy[2 * i]) || !mean.Real(3 + 3 * i, xy[2 * i + 1]) ||
                !mean.Real(4 + 3 * i, ignored))
                bad = meanShapeFile;
        }
    }
    if (bad != nullptr) {
        Vpg_Message("Fichier de modèle invalide : " + Quoted(bad));
        // No shape member has been set yet, so there is nothing to clear.
        return;
    }
    nbImages = static_cast<int>(images);
    nbPts = static_cast<int>(points);
    Contours.assign(static_cast<size_t>(nbImages), VPG_SLICE_CONTOUR(static_cast<size_t>(nbPts)));
    // The file lists the points slice by slice: with 3 points per slice, value 4 is point 1 of
    // slice 1.
    for (size_t i = 0; i < total; ++i)
        Contours[i / static_cast<size_t>(nbPts)][i % static_cast<size_t>(nbPts)].Set3DCoord(
            xy[2 * i], xy[2 * i + 1], 0.0);
    HasLists = true;
    RebuildFlat();

    // Without a header there is no voxel size, so the points keep the units of the file and z = 0.
    if (volume == nullptr || volume->header == nullptr) return;

    const double vx = volume->GetXVoxelSize();
    const double vy = volume->GetYVoxelSize();
    // Converts x and y to voxel units: 10 with a voxel size of 0.5 becomes 20. If either size is
    // not above MinVoxelSize, both axes stay unscaled, which also avoids a division by zero.
    if (vx > MinVoxelSize && vy > MinVoxelSize)
        for (MTH_3D_DOUBLE* p : Contour) {
            p->x /= vx;
            p->y /= vy;
        }
    // Spreads the slices evenly, starting at 0.1 whatever firstSlice is. Slices 10 to 20 over 5
    // images give a step of 2 and z = 0.1, 2.1, 4.1, 6.1, 8.1. The conversion to double comes
    // before the subtraction, so extreme slice numbers cannot overflow an int.
    const double step = (static_cast<double>(lastSlice) - static_cast<double>(firstSlice)) / nbImages;
    float z = 0.1f;
    for (VPG_SLICE_CONTOUR& s : Contours) {
        for (MTH_3D_DOUBLE& p : s) p.z = z;
        z = static_cast<float>(z + step);
    }

    // Eigenvalues: a mode count of 1 .. 32767, then exactly that many values.
    ModelFile values;
    long long modes = 0;
    // The upper bound exists because the count is kept in nbVP, a short.
    if (!values.Read(eigenValueFile) || values.Count() < 1 || !values.Integer(0, modes) || modes < 1 ||
        modes > 32767 || values.Count() - 1 != static_cast<size_t>(modes)) {
        Clear();
        Vpg_Message("Fichier de modèle invalide : " + Quoted(eigenValueFile));
        return;
    }
    std::vector<double> sigma(static_cast<size_t>(modes));
    for (size_t k = 0; k < sigma.size(); ++k) {
        double v = 0.0;
        if (!values.Real(1 + k, v)) {
            Clear();
            Vpg_Message("Fichier de modèle invalide : " + Quoted(eigenValueFile));
            return;
        }
        // EigenValue holds the square root of the magnitude, not the file's value: 4 is kept as 2.
        // The model fitting uses it directly as the scale of a mode, so it must not be rooted
        // again.
        sigma[k] = std::sqrt(std::fabs(v));
    }

    // Eigenvectors: 3 rows per point, one value per mode each.
    ModelFile vectors;
    const size_t rows = 3 * total;
    const size_t cols = sigma.size();
    // The matrix takes int sizes, hence the bound on rows. Quotient and remainder replace the
    // product rows * cols, which could overflow: 18 rows of 4 modes need 72 tokens, 72 / 4 = 18
    // with remainder 0. The mode count is at least 1, so cols is not zero.
    if (!vectors.Read(eigenVectorFile) || rows > static_cast<size_t>(std::numeric_limits<int>::max()) ||
        vectors.Count() / cols != rows || vectors.Count() % cols != 0) {
        Clear();
        Vpg_Message("Fichier de modèle invalide : " + Quoted(eigenVectorFile));
        return;
    }
    auto m = std::make_unique<MTH_MATRIX>(static_cast<int>(rows), static_cast<int>(cols), MTH_TYPE_DOUBLE);
    if (!m->IsAllocated()) {
        Clear();
        Vpg_Message(VPG_TEXTS::NoMemory);
        return;
    }
    for (size_t r = 0; r < rows; ++r)
        for (size_t c = 0; c < cols; ++c) {
            double v = 0.0;
            // Values are stored row by row: with 4 modes, row 2 and column 1 is token 9. Rows 3i,
            // 3i + 1 and 3i + 2 belong to x, y and z of point i.
            if (!vectors.Real(r * cols + c, v)) {
                Clear();
                Vpg_Message("Fichier de modèle invalide : " + Quoted(eigenVectorFile));
                return;
            }
            m->Set(static_cast<int>(r), static_cast<int>(c), v);
        }
    // The three mode members are set together, after the last value has parsed, so their sizes
    // agree.
    nbVP = static_cast<short>(modes);
    EigenValue = std::move(sigma);
    EigenVectors = std::move(m);

    ComputeGradient();
}

// Null gives null, so gradients that were not computed stay absent in the copy.
std::unique_ptr<VOL_STRUCT> VPG_DEFORMABLE_SURFACE::CopyOf(const VOL_STRUCT* v) {
    return v != nullptr ? std::make_unique<VOL_STRUCT>(v) : nullptr;
}

// Owned data is duplicated, while VolIn is shared: both surfaces point to the same volume
// afterwards.
VPG_DEFORMABLE_SURFACE& VPG_DEFORMABLE_SURFACE::operator=(const VPG_DEFORMABLE_SURFACE& source) {
    if (&source == this) return *this;
    HasLists = source.HasLists;
    Contours = source.Contours;
    // The source's flat list points into the source's own slices, so it cannot be copied; it is
    // rebuilt over the slices just assigned.
    Contour.clear();
    nbTotalPts = 0;
    if (HasLists) RebuildFlat();
    VolIn = source.VolIn;
    EigenVectors =
        source.EigenVectors != nullptr ? std::make_unique<MTH_MATRIX>(*source.EigenVectors) : nullptr;
    nbPts = source.nbPts;
    nbVP = source.nbVP;
    nbImages = source.nbImages;
    FirstZ = source.FirstZ;
    CenterX = source.CenterX;
    CenterY = source.CenterY;
    EigenValue = source.EigenValue;
    Parameters = source.Parameters;
    Gradient = CopyOf(source.Gradient.get());
    GradientX = CopyOf(source.GradientX.get());
    GradientY = CopyOf(source.GradientY.get());
    GradientZ = CopyOf(source.GradientZ.get());
    GradientGVF = CopyOf(source.GradientGVF.get());
    GradientGVFX = CopyOf(source.GradientGVFX.get());
    GradientGVFY = CopyOf(source.GradientGVFY.get());
    GradientGVFZ = CopyOf(source.GradientGVFZ.get());
    return *this;
}

// Works in three stages: the three directional derivatives of the volume, the squared length of
// that vector in Gradient, then the central differences of Gradient in GradientFx, GradientFy and
// GradientFz. Without voxels it returns and leaves earlier results as they are.
void VPG_DEFORMABLE_SURFACE::ComputeGradient() {
    if (!Vpg_HasVoxels(VolIn)) return;
    GradientX = std::make_unique<VOL_STRUCT>(VolIn);
    GradientY = std::make_unique<VOL_STRUCT>(VolIn);
    GradientZ = std::make_unique<VOL_STRUCT>(VolIn);
    GradientFilter = std::make_unique<VPG_FILTER_PROCESSING>(VolIn);
    GradientFilter->SetTools(31);
    VOL_STRUCT* outs[3] = {GradientX.get(), GradientY.get(), GradientZ.get()};
    for (short d = 0; d < 3; ++d) {
        GradientFilter->SetDericheDirection(d);
        GradientFilter->SetVolOut(outs[d]);
        if (!GradientFilter->Apply()) {
            // The filter said why; without its three derivatives the surface has no gradient to
            // follow, which every user of the gradient checks.
            GradientX.reset();
            GradientY.reset();
            GradientZ.reset();
            Gradient.reset();
            GradientFx.reset();
            GradientFy.reset();
            GradientFz.reset();
            return;
        }
    }
    for (VOL_STRUCT* g : outs) {
        g->data->SetMin();
        g->data->SetMax();
        g->SetModality(Modality);
    }

    const size_t X = VolIn->data->GetXSize();
    const size_t Y = VolIn->data->GetYSize();
    const size_t Z = VolIn->data->GetZSize();
    const size_t N = VolIn->data->GetNbOfVoxels();
    Gradient = std::make_unique<VOL_STRUCT>(VolIn);
    {
        const int16_t* gx = GradientX->data->GetIDataAddress();
        const int16_t* gy = GradientY->data->GetIDataAddress();
        const int16_t* gz = GradientZ->data->GetIDataAddress();
        int16_t* g = Gradient->data->GetIDataAddress();
        for (size_t i = 0; i < N; ++i) {
            // 64-bit arithmetic is required: three squares of 16-bit values can reach 3 * 2^30,
            // beyond a signed 32-bit integer. No root is taken, so derivatives 3, 4 and 0 give 25.
            const int64_t s = int64_t{gx[i]} * gx[i] + int64_t{gy[i]} * gy[i] + int64_t{gz[i]} * gz[i];
            g[i] = Vol_ValueToVoxel(s);
        }
        Gradient->data->SetPrecision(1.0f);
    }

    GradientFx = std::make_unique<VOL_STRUCT>(VolIn);
    GradientFy = std::make_unique<VOL_STRUCT>(VolIn);
    GradientFz = std::make_unique<VOL_STRUCT>(VolIn);
    // The zero fill supplies the border values, because the loops below visit interior voxels
    // alone.
    FxData.assign(N, 0.0f);
    FyData.assign(N, 0.0f);
    FzData.assign(N, 0.0f);
    const int16_t* g = Gradient->data->GetIDataAddress();
    const double precision = Gradient->data->GetPrecision();
    auto G = [&](size_t i) { return g[i] / precision; };
    const size_t XY = X * Y;
    // Written as z + 1 < Z because the sizes are unsigned: Z - 1 would wrap around for a size of
    // 0.
    for (size_t z = 1; z + 1 < Z; ++z)
        for (size_t y = 1; y + 1 < Y; ++y)
            for (size_t x = 1; x + 1 < X; ++x) {
                const size_t i = x + y * X + z * XY;
                // Half the difference of the two neighbours: 30 and 10 give 10. The offsets 1, X
                // and XY step along x, y and z.
                FxData[i] = static_cast<float>((G(i + 1) - G(i - 1)) * 0.5);
                FyData[i] = static_cast<float>((G(i + X) - G(i - X)) * 0.5);
                FzData[i] = static_cast<float>((G(i + XY) - G(i - XY)) * 0.5);
            }
    VOL_STRUCT* fs[3] = {GradientFx.get(), GradientFy.get(), GradientFz.get()};
    const std::vector<float>* data[3] = {&FxData, &FyData, &FzData};
    for (int a = 0; a < 3; ++a) {
        VOL_DATA* d = fs[a]->data.get();
        // Must precede the writes: the stored integers are read back divided by this precision,
        // and GradientVectorFlow3D copies them into volumes set to the same 100.
        d->SetPrecision(100.0f);
        for (size_t z = 0; z < Z; ++z)
            for (size_t y = 0; y < Y; ++y)
                for (size_t x = 0; x < X; ++x) d->SetValueReal(x, y, z, (*data[a])[x + y * X + z * XY]);
        d->SetMinMax();
    }
}

// Length of the closed contour: the modulo joins the last point to the first. Four corners of a
// square of side 2 give 8. An empty slice skips the loop, so the modulo by zero is not reached.
double VPG_DEFORMABLE_SURFACE::LengthOneList(const VPG_SLICE_CONTOUR* slice) const {
    if (slice == nullptr) return 0.0;
    const size_t n = slice->size();
    double len = 0.0;
    for (size_t i = 0; i < n; ++i) len += (*slice)[i].Distance((*slice)[(i + 1) % n]);
    return len;
}

// Length of one open chain through the slices: a slice is not closed, but its last point is joined
// to the first point of the next. A lone square of side 2 gives 6 here, against 8 from
// LengthOneList.
double VPG_DEFORMABLE_SURFACE::Length() const {
    double len = 0.0;
    for (size_t s = 0; s < Contours.size(); ++s) {
        const VPG_SLICE_CONTOUR& c = Contours[s];
        for (size_t j = 0; j + 1 < c.size(); ++j) len += c[j].Distance(c[j + 1]);
        if (s + 1 < Contours.size() && !c.empty() && !Contours[s + 1].empty())
            len += c.back().Distance(Contours[s + 1].front());
    }
    return len;
}

namespace {

double TripleCurvature(const MTH_3D_DOUBLE& p0, const MTH_3D_DOUBLE& p1, const MTH_3D_DOUBLE& p2, double az,
                       double bz) {
    const double ax = p1.x - p0.x, ay = p1.y - p0.y;
    const double bx = p2.x - p1.x, by = p2.y - p1.y;
    // Sum of the three components of the cross product of the two segments. With az = bz = 0,
    // dividing by both lengths leaves the sine of the turning angle, so the result is its square:
    // 0 for a straight run, 1 for a right angle, and 0 again for a full reversal.
    const double c = (ax * by - bx * ay) + (ay * bz - by * az) + (az * bx - bz * ax);
    const double na = ax * ax + ay * ay + az * az;
    const double nb = bx * bx + by * by + bz * bz;
    // Coincident points have no direction and count as no curvature; the negated form also catches
    // NaN.
    if (!(na > 0.0 && nb > 0.0)) return 0.0;
    const double r = c / (std::sqrt(na) * std::sqrt(nb));
    return r * r;
}

}  // namespace

double VPG_DEFORMABLE_SURFACE::Curvature() const {
    double sum = 0.0;
    for (size_t s = 0; s < Contours.size(); ++s) {
        const VPG_SLICE_CONTOUR& c = Contours[s];
        for (size_t j = 1; j + 1 < c.size(); ++j) sum += TripleCurvature(c[j - 1], c[j], c[j + 1], 0.0, 0.0);
        // At a join both z differences are passed as 1, whatever the real slice spacing. The size
        // test keeps c.size() - 2 from wrapping.
        if (s + 1 < Contours.size() && c.size() >= 2 && !Contours[s + 1].empty())
            sum += TripleCurvature(c[c.size() - 2], c.back(), Contours[s + 1].front(), 1.0, 1.0);
    }
    return sum;
}

// Combines length, curvature and the Gradient values under the points. Because of the absolute
// value, the result rises with S once Kappa * S exceeds the other terms: Gamma = 1, length 10,
// Beta = 0, Kappa = 1 and S = 50 give 40.
double VPG_DEFORMABLE_SURFACE::ContourEnergy() const {
    double S = 0.0;
    if (Gradient != nullptr && Gradient->data != nullptr)
        for (const VPG_SLICE_CONTOUR& c : Contours)
            for (const MTH_3D_DOUBLE& p : c) {
                int x = 0, y = 0, z = 0;
                // Adding 0.5 before truncation picks the nearest voxel in x and y for positive
                // coordinates (2.6 becomes 3); z gets 0.4, so 2.1 stays in slice 2. A point whose
                // index cannot be formed adds nothing.
                if (Vpg_TruncIndex(p.x + 0.5, x) && Vpg_TruncIndex(p.y + 0.5, y) &&
                    Vpg_TruncIndex(p.z + 0.4, z))
                    S += Gradient->data->GetValue(x, y, z);
            }
    return std::fabs(Parameters.Gamma * Length() + Parameters.Beta * Curvature() - Parameters.Kappa * S);
}

bool VPG_DEFORMABLE_SURFACE::Save(const char* path) const {
    if (path == nullptr || !HasLists || Contour.empty()) return false;
    // Append mode: saving twice to the same path keeps both sets of points, with no separator
    // between them.
    FILE* f = std::fopen(path, "a");
    if (f == nullptr) return false;
    bool ok = true;
    for (const MTH_3D_DOUBLE* p : Contour)
        if (std::fprintf(f, "%3.3f\t%3.3f\t%3.3f\n", p->x, p->y, p->z) < 0) ok = false;
    // Buffered output may reach the disk as late as the close, so a failure there also counts as a
    // failed save.
    if (std::fclose(f) != 0) ok = false;
    return ok;
}
