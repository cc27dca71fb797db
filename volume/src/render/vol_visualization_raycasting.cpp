// Ray casting: the first surface of the threshold window along each ray from the eye through the
// pixels of the screen rectangle, its normals from the depth map of hits, Phong shading.
#include <Volume/vol_data.h>
#include <Volume/vol_struct.h>
#include <Volume/vol_visualization_function.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "vol_visualization_internal.h"

// Renders in four passes over N x N arrays: cast a ray per pixel of the screen rectangle, derive
// normals from neighbouring hits, shade, then write colour bytes. The mask links the passes:
// CastRay's result sets it to 0 or 1, and ComputeNormalsForRayCasting changes it to 2 where a
// usable normal exists or back to 0 where none does.
std::unique_ptr<DCM_STRUCT> VOL_VISUALIZATION_FUNCTION::GetVolumeRenderingByRayCasting() {
    if (!CanRender(true)) return nullptr;
    VOL_HEADER* h = MainVolume->GetHeaderAddress();
    // Must be taken before InitRendering, which overwrites the header's corner and axes with the
    // turned ones. CastRay needs that turned header, so the guard lives until the end of the call
    // and restores the old geometry on every return.
    const VolRenderGeometryGuard restore(h);
    std::unique_ptr<DCM_STRUCT> image = InitRendering();
    if (!image) return nullptr;

    const size_t N = size_t(MatrixSize);
    std::vector<char> mask;
    std::vector<MTH_3D_DOUBLE> hits;
    std::vector<double> red, green, blue;
    std::vector<MTH_3D_VECT_DOUBLE> normals;
    // MatrixSize may be as large as 32767, over a thousand million elements per array, so running
    // out of memory is a real outcome and gives a null image.
    try {
        mask.assign(N * N, 0);
        hits.assign(N * N, MTH_3D_DOUBLE());
        // Starting from the background colour means that a hit which never gets a normal, such as
        // one on the rectangle's border, still comes out as background.
        red.assign(N * N, BackGroundColor[0] / 255.0);
        green.assign(N * N, BackGroundColor[1] / 255.0);
        blue.assign(N * N, BackGroundColor[2] / 255.0);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }

    // InitRendering clamps the rectangle to 0 .. N - 1, so the index stays in range. A box
    // projected wholly off the image leaves min above max, and no ray is cast.
    for (int r = ScreenYMin; r < ScreenYMax; ++r)
        for (int c = ScreenXMin; c < ScreenXMax; ++c) {
            const size_t at = size_t(c) + size_t(r) * N;
            mask[at] = CastRay(c, r, &hits[at]) ? 1 : 0;
        }

    try {
        normals = ComputeNormalsForRayCasting(hits.data(), mask.data());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }

    for (int r = ScreenYMin + 1; r < ScreenYMax - 1; ++r)
        for (int c = ScreenXMin + 1; c < ScreenXMax - 1; ++c) {
            const size_t at = size_t(c) + size_t(r) * N;
            if (mask[at] != 2) continue;
            float fr = 0, fg = 0, fb = 0;
            ComputeRGBComponent(&hits[at], &normals[at], fr, fg, fb);
            // Several lights add up and can exceed 1.0.
            red[at] = std::min(double(fr), 1.0);
            green[at] = std::min(double(fg), 1.0);
            blue[at] = std::min(double(fb), 1.0);
        }

    DCM_DATA& out = *image->Data;
    for (size_t r = 0; r < N; ++r)
        for (size_t c = 0; c < N; ++c) {
            const size_t at = c + r * N;
            if (mask[at] != 0)
                out.SetValue(unsigned(c), unsigned(r), Vol_RenderByte(red[at]), Vol_RenderByte(green[at]),
                             Vol_RenderByte(blue[at]));
            else
                out.SetValue(unsigned(c), unsigned(r), BackGroundColor[0], BackGroundColor[1],
                             BackGroundColor[2]);
        }
    return image;
}

// Marches in large steps until a voxel falls in the threshold window, then searches again in small
// steps around that sample for the first point inside. Returns false, leaving *hit untouched, when
// the ray meets nothing.
bool VOL_VISUALIZATION_FUNCTION::CastRay(int c, int r, MTH_3D_DOUBLE* hit) const {
    if (!CanRender(true)) return false;
    const VOL_HEADER* h = MainVolume->GetHeaderAddress();
    const VOL_DATA& data = *MainVolume->data;
    const int X = int(data.GetXSize()), Y = int(data.GetYSize()), Z = int(data.GetZSize());
    const double vx = h->voxelSize.x, vy = h->voxelSize.y, vz = h->voxelSize.z;
    const double small = double(RayCastingStep) * MainVolume->GetZVoxelSize();
    const double large = double(RayCastingLargeStep) * MainVolume->GetZVoxelSize();
    // The lower bound is excluded and the upper included: with thresholds 100 and 200, 100 fails
    // while 101 and 200 pass.
    const auto inside = [this](double v) { return LowerThreshold < v && v <= UpperThreshold; };
    // Volume coordinates in voxel units of a patient point, through the turned header.
    const auto voxelOf = [&](const MTH_3D_DOUBLE& q) {
        MTH_3D_DOUBLE w;
        MainVolume->GetCoordinatesFromImageToVolume(q, &w);
        return MTH_3D_DOUBLE(w.x / vx, w.y / vy, w.z / vz);
    };
    // The fine search spans two large steps; the bound holds whatever the ratio of the steps.
    const double fineSamples = std::floor(2.0 * large / small + 1e-9) + 1.0;
    // With large = 3 and small = 1 this is 7 samples, both ends included. The cap comes before the
    // conversion because a huge ratio would not fit a long.
    const long fineCount = fineSamples < 1e9 ? long(fineSamples) : 1000000000L;

    const MTH_3D_DOUBLE P = PixelPosition(c, r, pixelSize);
    MTH_3D_VECT_DOUBLE u(EyePosition, P);
    NormaliseVector(&u);
    const double length = EyePosition.Distance(P);
    if (!std::isfinite(length)) return false;

    // Coarse sample n lies at EyePosition + n large u, at voxel position w0 + n large du. The march
    // ends after sample n once sample n + 1 lies within one large step of P.
    const MTH_3D_DOUBLE w0 = voxelOf(EyePosition);
    // The change of reference is affine, so two points one unit apart give the slope per unit of
    // length, and the coarse march needs no matrix product per sample.
    const MTH_3D_DOUBLE w1 =
        voxelOf(MTH_3D_DOUBLE(EyePosition.x + u.x, EyePosition.y + u.y, EyePosition.z + u.z));
    const double du[3] = {w1.x - w0.x, w1.y - w0.y, w1.z - w0.z};
    const double start[3] = {w0.x, w0.y, w0.z};
    const int sizes[3] = {X, Y, Z};
    // Samples outside the voxel grid never count: skip to the stretch of the ray that crosses it.
    double tIn = 0.0, tOut = length + large;
    for (int a = 0; a < 3; ++a) {
        // Rounding accepts positions from about -0.5 to size - 0.5; the wider slab keeps border
        // voxels from being cut off.
        const double lo = -1.0, hi = sizes[a];
        // A ray parallel to this pair of faces is either between them all along or never, and
        // dividing by zero is avoided.
        if (du[a] == 0.0) {
            if (!(start[a] > lo && start[a] < hi)) return false;
            continue;
        }
        double t0 = (lo - start[a]) / du[a], t1 = (hi - start[a]) / du[a];
        if (t0 > t1) std::swap(t0, t1);
        tIn = std::max(tIn, t0);
        tOut = std::min(tOut, t1);
    }
    if (!(tIn <= tOut)) return false;
    const double firstStop = std::max(1.0, std::floor(length / large - 1.0) + 1.0);  // first n near P
    // Starts at least one sample early to absorb rounding, but on the same multiples of large as a
    // full march: tIn = 10 and large = 3 give n = 2, so t = 6.
    const double skip = std::max(0.0, std::floor(tIn / large) - 1.0);
    if (firstStop <= skip) return false;
    const double lastSample = std::min(firstStop - 1.0, std::ceil(tOut / large) + 1.0);
    for (double n = skip; n <= lastSample; n += 1.0) {
        // Computed from n rather than accumulated, so rounding errors do not build up along the
        // ray.
        const double t = n * large;
        const int i = Vol_RenderNint(start[0] + t * du[0]), j = Vol_RenderNint(start[1] + t * du[1]),
                  k = Vol_RenderNint(start[2] + t * du[2]);
        if (i >= 0 && i < X && j >= 0 && j < Y && k >= 0 && k < Z && inside(data.GetValue(i, j, k))) {
            const MTH_3D_DOUBLE q(EyePosition.x + u.x * t, EyePosition.y + u.y * t, EyePosition.z + u.z * t);
            // The surface may lie between the previous coarse sample and this one, so the search
            // backs up one large step: a coarse hit at t = 12 with large = 3 is searched from t =
            // 9 to 15.
            MTH_3D_DOUBLE f(q.x - u.x * large, q.y - u.y * large, q.z - u.z * large);
            for (long s = 0; s < fineCount; ++s) {
                const MTH_3D_DOUBLE fw = voxelOf(f);
                // Truncation makes an interpolated value compare like a whole voxel value: 100.7
                // becomes 100 and fails a lower threshold of 100.
                const double v = Interpol ? std::trunc(data.GetValue(float(fw.x), float(fw.y), float(fw.z)))
                                          : double(data.GetValue(Vol_RenderNint(fw.x), Vol_RenderNint(fw.y),
                                                                 Vol_RenderNint(fw.z)));
                if (inside(v)) {
                    *hit = f;
                    return true;
                }
                f = MTH_3D_DOUBLE(f.x + u.x * small, f.y + u.y * small, f.z + u.z * small);
            }
            // Nothing inside the window within one large step past the coarse sample.
            *hit = q;
            return true;
        }
    }
    return false;
}

// Builds normals in two passes and keeps its progress in M: 1 is a bare hit, 3 a normal from the
// stride grid, 2 a smoothed normal, 0 nothing to shade. H and M must both hold MatrixSize x
// MatrixSize entries.
std::vector<MTH_3D_VECT_DOUBLE> VOL_VISUALIZATION_FUNCTION::ComputeNormalsForRayCasting(
    const MTH_3D_DOUBLE* H, char* M) const {
    const int N = MatrixSize;
    std::vector<MTH_3D_VECT_DOUBLE> normals(size_t(N) * size_t(N), MTH_3D_VECT_DOUBLE(0.0, 0.0, 0.0));
    const unsigned int X = MainVolume && MainVolume->data ? MainVolume->data->GetXSize() : 0u;
    // When the image is finer than the volume, adjacent pixels hit the same voxel and their
    // differences say little about the slope. N = 512 and X = 128 give a stride of 4 and a
    // half-width of 2.
    int s = X > 0 ? int(unsigned(N) / X) : 1;
    if (s <= 1) s = 1;
    int half = s / 2;
    if (half <= 1) half = 1;
    const auto at = [N](int c, int r) { return size_t(c) + size_t(r) * size_t(N); };
    const auto diff = [](const MTH_3D_DOUBLE& a, const MTH_3D_DOUBLE& b) {
        return MTH_3D_VECT_DOUBLE(a.x - b.x, a.y - b.y, a.z - b.z);
    };

    // Pass 1 on the stride grid: the eight neighbours at distance s, taken in pairs.
    static const int pairs[8][2][2] = {{{-1, -1}, {1, -1}}, {{1, -1}, {1, 1}}, {{1, 1}, {-1, 1}},
                                       {{-1, 1}, {-1, -1}}, {{0, -1}, {1, 0}}, {{1, 0}, {0, 1}},
                                       {{0, 1}, {-1, 0}},   {{-1, 0}, {0, -1}}};
    // The margin of s keeps all eight neighbours within the rectangle.
    for (int r = ScreenYMin + s; r < ScreenYMax - s; r += s)
        for (int c = ScreenXMin + s; c < ScreenXMax - s; c += s) {
            if (M[at(c, r)] == 0) continue;
            const MTH_3D_DOUBLE& C = H[at(c, r)];
            MTH_3D_VECT_DOUBLE sum(0.0, 0.0, 0.0);
            bool any = false;
            for (const auto& pair : pairs) {
                const size_t p1 = at(c + pair[0][0] * s, r + pair[0][1] * s);
                const size_t p2 = at(c + pair[1][0] * s, r + pair[1][1] * s);
                if (M[p1] == 0 || M[p2] == 0) continue;
                // The pairs run round the centre in one direction, so the products agree in sign
                // on a flat patch. For offsets (0, -1) and (1, 0) the product is (1, 0) x (0, -1)
                // = -1, against AxisX x AxisY.
                MTH_3D_VECT_DOUBLE n = diff(C, H[p2]) ^ diff(C, H[p1]);
                // Unit length gives each pair the same say however far apart its hits are.
                NormaliseVector(&n);
                sum = MTH_3D_VECT_DOUBLE(sum.x + n.x, sum.y + n.y, sum.z + n.z);
                any = true;
            }
            if (!any) {
                // An isolated hit has no surface to orient; clearing it also removes it as a
                // neighbour for later grid points.
                M[at(c, r)] = 0;
                continue;
            }
            sum.Normalise();
            normals[at(c, r)] = sum;
            M[at(c, r)] = 3;
        }

    // Pass 2, in place: distance-weighted mean of the neighbours' normals within the half-width.
    for (int r = ScreenYMin + half; r < ScreenYMax - half; ++r)
        for (int c = ScreenXMin + half; c < ScreenXMax - half; ++c) {
            if (M[at(c, r)] == 0) continue;
            const MTH_3D_DOUBLE& C = H[at(c, r)];
            double sx = 0, sy = 0, sz = 0, weights = 0;
            bool any = false;
            for (int dx = -half; dx <= half; ++dx)
                for (int dy = -half; dy <= half; ++dy) {
                    // The pixel's own normal is left out, so a grid normal is replaced by the mean
                    // of those around it.
                    if (dx == 0 && dy == 0) continue;
                    const size_t n = at(c + dx, r + dy);
                    // Bare hits have no normal yet. Since the pass works in place, pixels already
                    // visited contribute their smoothed normals and later ones only their grid
                    // normals.
                    if (M[n] != 2 && M[n] != 3) continue;
                    double d = H[n].Distance(C);
                    // Coinciding hits would divide by almost zero and swamp the mean, so they get
                    // weight 1. Otherwise hits at distances 1 and 2 weigh 1 and 0.5.
                    if (d < 0.0001) d = 1.0;
                    sx += normals[n].x / d;
                    sy += normals[n].y / d;
                    sz += normals[n].z / d;
                    weights += 1.0 / d;
                    any = true;
                }
            if (!any) {
                normals[at(c, r)] = MTH_3D_VECT_DOUBLE(0.0, 0.0, 0.0);
                // The caller then paints this pixel as background.
                M[at(c, r)] = 0;
                continue;
            }
            MTH_3D_VECT_DOUBLE n(sx / weights, sy / weights, sz / weights);
            n.Normalise();
            normals[at(c, r)] = n;
            M[at(c, r)] = 2;
        }
    return normals;
}
