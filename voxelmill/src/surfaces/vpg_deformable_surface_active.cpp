// The deformable surface as an active contour: drawn slice contours, the gradient vector flow, the
// semi-implicit deformation and the resampling of slice contours.
#include <Dicom/obj_object.h>
#include <Maths/mth_cyclic_pentadiagonal.h>
#include <Maths/mth_texture.h>
#include <StdForms/std_wait_bar.h>
#include <Voxelmill/vpg_deformable_surface.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "vpg_deformable_surface_internal.h"

namespace {

// Segment length in x and y; 0 when the squared length is not positive.
double PlanarLength(const MTH_3D_DOUBLE& a, const MTH_3D_DOUBLE& b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double d2 = dx * dx + dy * dy;
    // A NaN fails the comparison as well and gives 0.
    return d2 > 0.0 ? std::sqrt(d2) : 0.0;
}

MTH_3D_DOUBLE Midpoint(const MTH_3D_DOUBLE& a, const MTH_3D_DOUBLE& b) {
    // z is taken from the first point, not averaged.
    return MTH_3D_DOUBLE(a.x + 0.5 * (b.x - a.x), a.y + 0.5 * (b.y - a.y), a.z);
}

// The stored value v / precision as the voxel's real value, and back through the store rule.
inline int16_t StoreReal(float v, float precision) {
    return Vol_ToVoxel(static_cast<double>(v) * precision);
}

}  // namespace

// The first contour fixes the number of points per slice; later ones are brought to that number
// and inserted in ascending z. A null or empty contour changes nothing.
void VPG_DEFORMABLE_SURFACE::AddContour2D(OBJ_OBJECT* contour, int z) {
    if (contour == nullptr || contour->GetCount() < 1) return;
    const int32_t count = contour->GetCount();
    auto slice = [&](size_t n) {
        VPG_SLICE_CONTOUR s(n);
        for (size_t i = 0; i < n; ++i) {
            // Points are taken by index, not by spacing: with nbPts = 5 a contour of 3 points
            // yields 0, 1, 2, 0, 1, and a longer contour is cut after its first nbPts points.
            const OBJ_ELEMENT* e = contour->GetAt(static_cast<int32_t>(i % static_cast<size_t>(count)));
            s[i].Set3DCoord(e->x, e->y, z);
        }
        return s;
    };
    if (!HasLists) {
        nbPts = count;
        nbImages = 1;
        FirstZ = z;
        HasLists = true;
        Contours.clear();
        // The flat list is left empty here although nbTotalPts is set, which is why code that must
        // handle drawn contours walks Contours instead.
        Contour.clear();
        nbTotalPts = static_cast<size_t>(nbPts);
        Contours.push_back(slice(static_cast<size_t>(nbPts)));
        return;
    }
    ++nbImages;
    // Finds the first slice lying above z. A contour at a z already present therefore goes after
    // the existing one, and without a higher slice it goes at the end.
    auto at = std::find_if(Contours.begin(), Contours.end(),
                           [z](const VPG_SLICE_CONTOUR& s) { return !s.empty() && s.front().z > z; });
    Contours.insert(at, slice(static_cast<size_t>(std::max(nbPts, 0))));
    FirstZ = std::min(FirstZ, z);
    // A filled flat list lacks the new points and has to be rebuilt; an empty one stays empty.
    if (!Contour.empty()) RebuildFlat();
}

// Diffuses the force field GradientFx, GradientFy, GradientFz over the volume. The flow starts as
// a copy of the force, then 100 passes smooth it while a data term holds it to the force where
// that is strong. The gradients are recomputed first, so the result belongs to the current volume.
void VPG_DEFORMABLE_SURFACE::GradientVectorFlow3D() {
    ComputeGradient();
    if (Gradient == nullptr || GradientFx == nullptr) return;
    const unsigned X = Gradient->data->GetXSize();
    const unsigned Y = Gradient->data->GetYSize();
    const unsigned Z = Gradient->data->GetZSize();
    const size_t N = Gradient->data->GetNbOfVoxels();

    TSTD_WAIT_BAR bar;
    bar.SetTitle("Calcul du GVF en cours..");
    bar.SetNbOfSteps(100);
    bar.Step("  ");

    GradientGVFX = std::make_unique<VOL_STRUCT>(VolIn);
    GradientGVFY = std::make_unique<VOL_STRUCT>(VolIn);
    GradientGVFZ = std::make_unique<VOL_STRUCT>(VolIn);
    GradientGVF = std::make_unique<VOL_STRUCT>(X, Y, Z);
    VOL_STRUCT* flow[3] = {GradientGVFX.get(), GradientGVFY.get(), GradientGVFZ.get()};
    const VOL_STRUCT* force[3] = {GradientFx.get(), GradientFy.get(), GradientFz.get()};
    for (VOL_STRUCT* v : {GradientGVFX.get(), GradientGVFY.get(), GradientGVFZ.get(), GradientGVF.get()}) {
        if (v->data == nullptr || v->data->GetIDataAddress() == nullptr) return;
        v->SetModality(Modality);
        // Same precision as the force volumes, which lets the copy below move stored integers
        // without rescaling.
        v->data->SetPrecision(100.0f);
    }
    Gradient->data->SetPrecision(100.0f);
    for (int a = 0; a < 3; ++a)
        std::copy_n(force[a]->data->GetIDataAddress(), N, flow[a]->data->GetIDataAddress());
    std::copy_n(Gradient->data->GetIDataAddress(), N, GradientGVF->data->GetIDataAddress());
    bar.Step("  ");

    // The data term of every voxel is fixed by the derivative volumes: b = |f|^2 and c = b f, each
    // truncated to an integer, as the scheme has them.
    std::vector<double> oneMinusB(N);
    std::vector<double> c[3] = {std::vector<double>(N), std::vector<double>(N), std::vector<double>(N)};
    {
        const int16_t* f[3] = {force[0]->data->GetIDataAddress(), force[1]->data->GetIDataAddress(),
                               force[2]->data->GetIDataAddress()};
        const double p[3] = {force[0]->data->GetPrecision(), force[1]->data->GetPrecision(),
                             force[2]->data->GetPrecision()};
        for (size_t i = 0; i < N; ++i) {
            const double fx = f[0][i] / p[0], fy = f[1][i] / p[1], fz = f[2][i] / p[2];
            // Truncation removes the data term where the squared force is below 1: a force of 0.5
            // gives b = 0, and that voxel is purely smoothed. A force of 1.5 along x gives b = 2,
            // oneMinusB = -1 and c = 3.
            const double b = std::trunc(fx * fx + fy * fy + fz * fz);
            oneMinusB[i] = 1.0 - b;
            c[0][i] = std::trunc(b * fx);
            c[1][i] = std::trunc(b * fy);
            c[2][i] = std::trunc(b * fz);
        }
    }

    Lu.assign(N, 0.0f);
    Lv.assign(N, 0.0f);
    Lw.assign(N, 0.0f);
    std::vector<float> work(N);
    std::vector<float>* lap[3] = {&Lu, &Lv, &Lw};
    for (int iteration = 0; iteration < 100; ++iteration) {
        // The components do not depend on one another: a flow volume is updated from its own
        // values, its Laplacian and its fixed term.
        for (int a = 0; a < 3; ++a) {
            int16_t* g = flow[a]->data->GetIDataAddress();
            const double precision = flow[a]->data->GetPrecision();
            // The Laplacian is taken from this copy before the update starts, so all neighbours
            // come from the previous pass although g is overwritten in place.
            for (size_t i = 0; i < N; ++i) work[i] = static_cast<float>(g[i] / precision);
            Mth_ComputeLaplacien3DFloat(work.data(), lap[a]->data(), static_cast<int>(X), static_cast<int>(Y),
                                        static_cast<int>(Z));
            bar.Step("  ");
            const float* L = lap[a]->data();
            const double* ca = c[a].data();
            const float store = flow[a]->data->GetPrecision();
            for (size_t i = 0; i < N; ++i) {
                const double u = g[i] / precision;
                // With b = 0, c = 0, a value of 2 and a Laplacian of -5, the new value is 2 - 0.5
                // = 1.5, stored as 150. The flow is held in 16-bit integers between passes, so
                // fractions finer than a hundredth are not carried over.
                const double v = oneMinusB[i] * u + 0.1 * L[i] + ca[i];
                g[i] = StoreReal(static_cast<float>(v), store);
            }
        }
    }
    for (VOL_STRUCT* v : flow) v->data->SetMinMax();
    bar.Step("  ");
}

// Scales the flow vectors to unit length and keeps their former strength in GradientGVF. Run it
// once per computed flow: a second run would find unit vectors and replace the strengths by about
// 0.58. Returns without effect if a volume is absent.
void VPG_DEFORMABLE_SURFACE::NormaliseGVF() {
    if (Gradient == nullptr || GradientGVF == nullptr || GradientGVFX == nullptr || GradientGVFY == nullptr ||
        GradientGVFZ == nullptr)
        return;
    VOL_DATA* g[3] = {GradientGVFX->data.get(), GradientGVFY->data.get(), GradientGVFZ->data.get()};
    VOL_DATA* m = GradientGVF->data.get();
    const size_t X = Gradient->data->GetXSize(), Y = Gradient->data->GetYSize(),
                 Z = Gradient->data->GetZSize();
    const float root3 = std::sqrt(3.0f);
    for (size_t z = 0; z < Z; ++z)
        for (size_t y = 0; y < Y; ++y)
            for (size_t x = 0; x < X; ++x) {
                // The three components are read before the first write, since the length needs the
                // old values of all of them.
                const float gx = static_cast<float>(g[0]->GetValueReal(x, y, z));
                const float gy = static_cast<float>(g[1]->GetValueReal(x, y, z));
                const float gz = static_cast<float>(g[2]->GetValueReal(x, y, z));
                const float m2 = gx * gx + gy * gy + gz * gz;
                if (m2 > 0.0f) {
                    const float n = std::sqrt(m2);
                    g[0]->SetValueReal(x, y, z, gx / n);
                    g[1]->SetValueReal(x, y, z, gy / n);
                    g[2]->SetValueReal(x, y, z, gz / n);
                    // The vector (3, 4, 0) has length 5: it becomes (0.6, 0.8, 0), and 5 / 1.732,
                    // about 2.89, is recorded as its strength.
                    m->SetValueReal(x, y, z, n / root3);
                } else {
                    // A zero vector has no direction; its components stay 0. The stored integer 0
                    // reads as 0 at any precision.
                    m->SetValue(x, y, z, 0);
                }
            }
    for (VOL_DATA* d : {m, g[0], g[1], g[2]}) {
        d->SetMin();
        d->SetMax();
    }
}

// Moves the points in x and y by repeated semi-implicit steps: the internal forces sit in a
// constant matrix, the image force on the right-hand side. Returns the number of steps made, or 0
// if the surface, the fields or the matrix do not allow one; the points have not moved in that
// case.
int VPG_DEFORMABLE_SURFACE::DeformContourByPDE() {
    if (!HasLists || Contours.empty()) return 0;
    auto hasVoxels = [](const std::unique_ptr<VOL_STRUCT>& v) {
        return v != nullptr && Vpg_HasVoxels(v.get()) && v->data->GetNbOfVoxels() > 0;
    };
    // The flow is computed on first use and reused later, so it has to be recomputed by the caller
    // if the volume changes.
    if (!hasVoxels(GradientGVFX) || !hasVoxels(GradientGVFY) || !hasVoxels(GradientGVFZ))
        GradientVectorFlow3D();
    if (GradientGVF == nullptr || !hasVoxels(GradientGVFX) || !hasVoxels(GradientGVFY)) return 0;
    if (!UseGVF && (!hasVoxels(GradientX) || !hasVoxels(GradientY))) return 0;
    const int X = static_cast<int>(GradientGVF->data->GetXSize());
    const int Y = static_cast<int>(GradientGVF->data->GetYSize());

    const double iterationsWanted = Parameters.nbIterations;
    TSTD_WAIT_BAR bar;
    bar.SetTitle("Déformation du snake en cours..");
    // The range test comes before the cast, because converting a double outside the int range is
    // undefined.
    bar.SetNbOfSteps(
        iterationsWanted > 20.0 && iterationsWanted < 2147483647.0 ? static_cast<int>(iterationsWanted) : 20);
    bar.Step("  ");

    // Collected from Contours because the flat list may be empty for drawn contours. The points of
    // all slices form a single chain, closed from the last to the first, so neighbouring slices
    // act on each other at their joins. The pointers hold as long as no slice is resized during
    // the loop.
    std::vector<MTH_3D_DOUBLE*> pts;
    for (VPG_SLICE_CONTOUR& s : Contours)
        for (MTH_3D_DOUBLE& p : s) pts.push_back(&p);
    const size_t n = pts.size();
    if (n == 0) return 0;
    const float alpha = static_cast<float>(Parameters.Alpha);
    const float beta = static_cast<float>(Parameters.Beta);
    const float gamma = static_cast<float>(Parameters.Gamma);
    const float kappa = static_cast<float>(Parameters.Kappa);
    // A matrix row sums to gamma: with Alpha = Beta = Gamma = 1 it holds 9, twice -5 and twice 1,
    // which makes 1. Without an image force the solution therefore keeps the mean position of a
    // chain of five or more points.
    const float diag = 2 * alpha + 6 * beta + gamma;
    const float off1 = -alpha - 4 * beta;
    const float off2 = beta;

    // The matrix is circulant from five points on: solved by its cyclic factors. Smaller chains
    // keep the dense matrix, whose entries then overlap as they are written.
    MTH_CYCLIC_PENTADIAGONAL banded;
    MTH_MATRIX inverse;
    if (n >= 5) {
        if (!banded.Factorise(n, diag, off1, off2, FLT_EPSILON)) return 0;
    } else {
        const int N = static_cast<int>(n);
        MTH_MATRIX A(N, N, MTH_TYPE_FLOAT);
        for (int i = 0; i < N; ++i)
            for (int j = 0; j < N; ++j) A.Set(i, j, 0.0);
        for (int i = 0; i < N; ++i) A.Set(i, i, diag);
        for (int i = 1; i < N; ++i) {
            A.Set(i, i - 1, off1);
            A.Set(i - 1, i, off1);
        }
        for (int i = 2; i < N; ++i) {
            A.Set(i, i - 2, off2);
            A.Set(i - 2, i, off2);
        }
        // These corner entries close the chain, and where positions coincide the later write wins,
        // so the order matters: with N = 3, entry (0, 2) was set to off2 above and becomes off1
        // here.
        A.Set(0, N - 1, off1);
        A.Set(N - 1, 0, off1);
        if (N >= 2) {
            A.Set(0, N - 2, off2);
            A.Set(1, N - 1, off2);
            A.Set(N - 2, 0, off2);
            A.Set(N - 1, 1, off2);
        }
        inverse = A.Inverse();
        if (!inverse.IsAllocated()) return 0;
    }
    bar.Step("  ");

    const VOL_DATA* fxv = UseGVF ? GradientGVFX->data.get() : GradientX->data.get();
    const VOL_DATA* fyv = UseGVF ? GradientGVFY->data.get() : GradientY->data.get();
    std::vector<double> bx(n), by(n);
    double Eprev = ContourEnergy();
    int iterations = 0;
    for (;;) {
        for (size_t i = 0; i < n; ++i) {
            const MTH_3D_DOUBLE& p = *pts[i];
            double Fx = 0.0, Fy = 0.0;
            int ix = 0, iy = 0, iz = 0;
            // Nearest voxel in x and y; z counts from the lowest slice, so a point at FirstZ + 2
            // reads index 2. Outside the field the force stays 0 and the internal forces alone
            // move the point.
            if (Vpg_TruncIndex(p.x + 0.5, ix) && Vpg_TruncIndex(p.y + 0.5, iy) &&
                Vpg_TruncIndex(p.z - FirstZ + 0.1, iz) && ix >= 0 && ix < X && iy >= 0 && iy < Y && iz >= 0 &&
                iz < nbImages) {
                Fx = fxv->GetValueReal(size_t(ix), size_t(iy), size_t(iz));
                Fy = fyv->GetValueReal(size_t(ix), size_t(iy), size_t(iz));
            }
            // With gamma = 1, x = 10, kappa = 0.5 and a force of 2, the entry is 11. Both vectors
            // are completed before a point moves, so the whole step uses the old positions.
            bx[i] = gamma * p.x + kappa * Fx;
            by[i] = gamma * p.y + kappa * Fy;
        }
        if (n >= 5) {
            banded.Solve(bx.data());
            banded.Solve(by.data());
        } else {
            // Separate sums are needed because bx and by are still being read while the product is
            // formed.
            std::vector<double> sx(n, 0.0), sy(n, 0.0);
            for (size_t i = 0; i < n; ++i)
                for (size_t j = 0; j < n; ++j) {
                    const double b = inverse.Get(static_cast<int>(i), static_cast<int>(j));
                    sx[i] += b * bx[j];
                    sy[i] += b * by[j];
                }
            bx.swap(sx);
            by.swap(sy);
        }
        for (size_t i = 0; i < n; ++i) {
            pts[i]->x = bx[i];
            pts[i]->y = by[i];
        }
        bar.Step("  ");
        ++iterations;
        // A non-zero iteration count sets the number of steps and the energy is not consulted: 2.5
        // runs 3 steps, a negative count or NaN runs one. A count of 0 selects the convergence
        // test below.
        if (iterationsWanted != 0.0) {
            if (!(iterations < iterationsWanted)) break;
            continue;
        }
        const double E = ContourEnergy();
        // The change is measured against the larger energy when the values are positive: 100 then
        // 90 gives 0.1.
        const double change = E > Eprev ? std::fabs(E - Eprev) / E : std::fabs(E - Eprev) / Eprev;
        // A change that cannot be formed (both energies 0) ends the run as a small one does.
        if (!(change >= Parameters.Tolerance) || iterations >= 50) break;
        Eprev = E;
    }
    return iterations;
}

void VPG_DEFORMABLE_SURFACE::ResampleContour(int n) {
    if (n < 1 || n == nbPts) return;
    for (VPG_SLICE_CONTOUR& s : Contours) ResampleContourOneList(&s, n);
    // Set after the loop because slices drawn later are sampled with this count.
    nbPts = n;
}

// First evens out the spacing by splitting long segments and dropping points after short ones,
// then reaches exactly n points by merging the shortest or halving the longest segment. The
// contour is treated as closed throughout.
void VPG_DEFORMABLE_SURFACE::ResampleContourOneList(VPG_SLICE_CONTOUR* slice, int n) {
    if (slice == nullptr || slice->empty() || n < 1) return;
    VPG_SLICE_CONTOUR& L = *slice;
    const double len = LengthOneList(&L);
    // Without length there is no spacing to aim for, and hi would be 0 as a divisor; the slice is
    // left as it is.
    if (!(len > 0.0)) return;
    // A length of 100 for 10 points accepts segments from 8 to 12.
    const double lo = 0.8 * len / n;
    const double hi = 1.2 * len / n;
    const size_t limit = 10 * static_cast<size_t>(n);
    auto segment = [&L](size_t i) { return PlanarLength(L[i], L[(i + 1) % L.size()]); };

    for (int pass = 0; pass < 2; ++pass) {
        size_t i = 0, k = 0;
        // L can grow while it is walked, so the step count, which rises whether or not i moves,
        // guarantees that a pass ends.
        while (i < L.size() && k < limit) {
            const size_t c = L.size();
            const double d = segment(i);
            if (d > hi) {
                // Number of points to insert: d = 30.7 with hi = 12 gives trunc(30 / 12) = 2, that
                // is three parts of about 10.2.
                const size_t m = static_cast<size_t>(std::trunc(std::trunc(d) / hi));
                // Copies, not references: the insertions below may move the vector's storage.
                const MTH_3D_DOUBLE a = L[i];
                const MTH_3D_DOUBLE b = L[(i + 1) % c];
                const double dx = b.x - a.x, dy = b.y - a.y;
                // Inserting at one fixed position from the far end backwards leaves the points in
                // order: between 0 and 30, first 20 and then 10 go in, giving 0, 10, 20, 30.
                for (size_t t = m; t >= 1; --t)
                    L.insert(L.begin() + static_cast<std::ptrdiff_t>(i + 1),
                             MTH_3D_DOUBLE(a.x + t * dx / (m + 1), a.y + t * dy / (m + 1), a.z));
                i += m;
            } else if (d < lo && c > 1) {
                // i stays put, so the lengthened segment is measured again and several short ones
                // can merge. For the last point the modulo selects the first one. The size test
                // above keeps at least one point.
                L.erase(L.begin() + static_cast<std::ptrdiff_t>((i + 1) % c));
            } else {
                ++i;
            }
            ++k;
        }
    }

    const size_t target = static_cast<size_t>(n);
    // Each turn replaces both ends of the shortest segment by their midpoint, a net loss of one
    // point.
    while (L.size() > target) {
        const size_t c = L.size();
        size_t s = 0;
        double best = 1e15;
        for (size_t i = 0; i < c; ++i) {
            const double d = segment(i);
            if (d < best) {
                best = d;
                s = i;
            }
        }
        const MTH_3D_DOUBLE mid = Midpoint(L[s], L[(s + 1) % c]);
        L.erase(L.begin() + static_cast<std::ptrdiff_t>(s));
        // Once point s is gone, its partner has moved to index s. If s was the last point, the
        // partner is point 0: with c = 5 and s = 4 the modulo gives 0.
        const size_t at = s % (c - 1);
        L.erase(L.begin() + static_cast<std::ptrdiff_t>(at));
        L.insert(L.begin() + static_cast<std::ptrdiff_t>(at), mid);
    }
    while (L.size() < target) {
        const size_t c = L.size();
        size_t s = 0;
        double best = 0.0;
        for (size_t i = 0; i < c; ++i) {
            const double d = segment(i);
            if (d > best) {
                best = d;
                s = i;
            }
        }
        const MTH_3D_DOUBLE mid = Midpoint(L[s], L[(s + 1) % c]);
        // For the closing segment the index is 0: the midpoint becomes the first point, still
        // between the old last and first on the closed contour. If the segments all have zero
        // length, s stays 0 and duplicates fill the slice up to n.
        L.insert(L.begin() + static_cast<std::ptrdiff_t>((s + 1) % c), mid);
    }
    // The edits above leave the flat list with stale pointers and a wrong count.
    if (!Contour.empty()) RebuildFlat();
}
