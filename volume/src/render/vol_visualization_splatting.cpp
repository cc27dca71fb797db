// Splatting: the voxels of the threshold window projected from the eye into a depth buffer, normals
// from neighbouring buffered points, Phong shading in patient coordinates and Gaussian splats
// composited front to back over the gaps.
#include <Volume/vol_data.h>
#include <Volume/vol_struct.h>
#include <Volume/vol_visualization_function.h>

#include <cmath>
#include <limits>
#include <new>

#include "vol_visualization_internal.h"

namespace {

// Marks a pixel no voxel has reached. Being larger than the depths met in practice, it also lets
// the first projected point win the nearest-depth test without a special case.
constexpr double kEmpty = 3.4028234663852886e+38;  // the largest float: no point buffered

// Only z decides, so writing kEmpty into z alone is enough to take a point out of the buffer.
bool Filled(const MTH_3D_DOUBLE& p) {
    return p.z < kEmpty;
}

}  // namespace

// Runs the passes in a fixed order: nearest voxel per pixel, normals, shading, splats, output.
// Each buffer is N x N, indexed row * N + column, and depth holds whole eye-frame points, not just
// distances. Returns null when rendering is not possible, the image cannot be set up or a buffer
// cannot be allocated.
std::unique_ptr<DCM_STRUCT> VOL_VISUALIZATION_FUNCTION::GetVolumeRenderingBySplatting() {
    if (!CanRender(false)) return nullptr;
    VOL_HEADER* h = MainVolume->GetHeaderAddress();
    // Held until the method ends, so its destructor runs on the early null returns as well.
    const VolRenderGeometryGuard restore(h);
    std::unique_ptr<DCM_STRUCT> image = InitRendering();
    if (!image) return nullptr;

    const int N = MatrixSize;
    const size_t NN = size_t(N) * size_t(N);
    std::vector<MTH_3D_DOUBLE> depth;
    std::vector<double> red, green, blue, opacity;
    std::vector<MTH_3D_VECT_DOUBLE> normals;
    try {
        depth.assign(NN, MTH_3D_DOUBLE(kEmpty, kEmpty, kEmpty));
        red.assign(NN, 0.0);
        green.assign(NN, 0.0);
        blue.assign(NN, 0.0);
        opacity.assign(NN, 0.0);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }

    // Projection-plane depth and centre in the eye frame.
    const MTH_3D_DOUBLE C = Vol_RenderApply(*ImageToEye, PixelPosition(N / 2, N / 2, pixelSize));

    ProjectVoxels(depth.data());

    try {
        // This call also edits depth: an isolated point is emptied, so the loops below must test
        // Filled again after it.
        normals = ComputeNormalsForSplatting(depth.data());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }

    // Shading in patient coordinates, as the eye and the lights are.
    for (size_t at = 0; at < NN; ++at) {
        if (!Filled(depth[at])) continue;
        // The buffer is in the eye frame, so both the point and its normal are brought back before
        // lighting.
        const MTH_3D_DOUBLE point = Vol_RenderApply(*EyeToImage, depth[at]);
        MTH_3D_VECT_DOUBLE normal = Vol_RenderTurn(*EyeToImage, normals[at]);
        float fr = 0, fg = 0, fb = 0;
        ComputeRGBComponent(&point, &normal, fr, fg, fb);
        red[at] = std::min(double(fr), 1.0);
        green[at] = std::min(double(fg), 1.0);
        blue[at] = std::min(double(fb), 1.0);
        // Full opacity marks a source pixel. The splat loop then adds (1 - 1) * w = 0 there, so
        // shaded pixels keep their own colour and only gaps are filled.
        opacity[at] = 1.0;
    }

    // Splats, sources in raster order.
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c) {
            const size_t s = size_t(r) * size_t(N) + size_t(c);
            if (!Filled(depth[s])) continue;
            // Perspective scales the disc: with the plane at depth 400, a point at 200 and
            // SplattingRadius 1.5, rad is 3 pixels. The division is sound because ProjectVoxels
            // buffers only points with z above 0.
            const double rad = C.z / depth[s].z * SplattingRadius;
            // No disc wider than the image adds anything; the bound keeps near points cheap.
            const int k = std::min(Vol_RenderNint(2.0 * rad + 1.0), N);
            const double rad2 = rad * rad;
            const double Ks[3] = {red[s], green[s], blue[s]};
            // The window is clipped to the image here, so t needs no range test: with r = 2 and k
            // = 7, dy starts at -2.
            for (int dy = std::max(-k, -r); dy <= std::min(k, N - 1 - r); ++dy)
                for (int dx = std::max(-k, -c); dx <= std::min(k, N - 1 - c); ++dx) {
                    const double d2 = double(dx) * dx + double(dy) * dy;
                    if (d2 > rad2) continue;
                    const size_t t = size_t(r + dy) * size_t(N) + size_t(c + dx);
                    const double w = std::exp(SplattingAlpha * d2);
                    // A splat gets only the transparency still left: at opacity 0.6 and w 0.5, a
                    // is 0.2 and the opacity becomes 0.8. The result therefore depends on the
                    // order of the sources.
                    const double a = (1.0 - opacity[t]) * w;
                    red[t] += a * Ks[0];
                    green[t] += a * Ks[1];
                    blue[t] += a * Ks[2];
                    opacity[t] += a;
                }
        }

    DCM_DATA& out = *image->Data;
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c) {
            const size_t at = size_t(r) * size_t(N) + size_t(c);
            // Exactly 0 means no shaded point and no splat touched the pixel. A partly covered
            // pixel keeps its accumulated colour, with no background mixed in.
            if (opacity[at] == 0.0)
                out.SetValue(unsigned(c), unsigned(r), BackGroundColor[0], BackGroundColor[1],
                             BackGroundColor[2]);
            else
                out.SetValue(unsigned(c), unsigned(r), Vol_RenderByte(red[at]), Vol_RenderByte(green[at]),
                             Vol_RenderByte(blue[at]));
        }
    return image;
}

// Expects N x N entries preset to kEmpty, since it only ever replaces a point by a nearer one.
void VOL_VISUALIZATION_FUNCTION::ProjectVoxels(MTH_3D_DOUBLE* depth) const {
    if (!CanRender(false) || !ImageToEye) return;
    const VOL_HEADER* h = MainVolume->GetHeaderAddress();
    const VOL_DATA& data = *MainVolume->data;
    const int N = MatrixSize;
    const double ps = pixelSize;
    const double vx = h->voxelSize.x, vy = h->voxelSize.y, vz = h->voxelSize.z;
    // Projection-plane depth and centre in the eye frame.
    const MTH_3D_DOUBLE C = Vol_RenderApply(*ImageToEye, PixelPosition(N / 2, N / 2, pixelSize));

    // Volume position -> eye frame in one affine step: the turned header, then ImageToEye.
    MTH_3D_DOUBLE origin;
    MainVolume->GetCoordinatesFromVolumeToImage(MTH_3D_DOUBLE(0, 0, 0), &origin);
    const MTH_3D_DOUBLE O = Vol_RenderApply(*ImageToEye, origin);
    // Eye-frame displacement for one voxel step along each volume axis; voxel (x, y, z) then lies
    // at O + x ex + y ey + z ez, with no matrix applied per voxel.
    const MTH_3D_VECT_DOUBLE ex = Vol_RenderTurn(*ImageToEye, h->axes[0]) * vx;
    const MTH_3D_VECT_DOUBLE ey = Vol_RenderTurn(*ImageToEye, h->axes[1]) * vy;
    const MTH_3D_VECT_DOUBLE ez = Vol_RenderTurn(*ImageToEye, h->axes[2]) * vz;

    const int16_t* voxels = data.GetIDataAddress();
    const size_t X = data.GetXSize(), Y = data.GetYSize(), Z = data.GetZSize();
    for (size_t z = 0; z < Z; ++z)
        for (size_t y = 0; y < Y; ++y) {
            const int16_t* row = voxels + (z * Y + y) * X;
            for (size_t x = 0; x < X; ++x) {
                const int v = row[x];
                // The lower bound is excluded and the upper included: for a window of 100 to 300,
                // value 100 is dropped while 101 and 300 are kept.
                if (!(LowerThreshold < v && v <= UpperThreshold)) continue;
                const double fx = double(x), fy = double(y), fz = double(z);
                const MTH_3D_DOUBLE Q(O.x + fx * ex.x + fy * ey.x + fz * ez.x,
                                      O.y + fx * ex.y + fy * ey.y + fz * ez.y,
                                      O.z + fx * ex.z + fy * ey.z + fz * ez.z);
                // At or behind the eye nothing projects.
                if (!(Q.z > 0.0)) continue;
                // Similar triangles carry the point to the plane at depth C.z. With Q.x = 10, Q.z
                // = 200, C.z = 400, C.x = 0, ps = 0.5 and N = 512, the hit is at 20, 40 pixels
                // from the centre, so column 296.
                const int c = Vol_RenderNint((Q.x * C.z / Q.z + C.x) / ps) + N / 2;
                const int r = Vol_RenderNint((Q.y * C.z / Q.z + C.y) / ps) + N / 2;
                if (c < 0 || c >= N || r < 0 || r >= N) continue;
                MTH_3D_DOUBLE& slot = depth[size_t(r) * size_t(N) + size_t(c)];
                // At equal depth the voxel scanned first stays.
                if (Q.z < slot.z) slot = Q;
            }
        }
}

// Builds normals from buffered points alone, without voxel gradients, and may empty entries of D.
// Pixels on the image border are not visited and keep a zero normal. An allocation failure is left
// to the caller to catch.
std::vector<MTH_3D_VECT_DOUBLE> VOL_VISUALIZATION_FUNCTION::ComputeNormalsForSplatting(
    MTH_3D_DOUBLE* D) const {
    const int N = MatrixSize;
    std::vector<MTH_3D_VECT_DOUBLE> normals(size_t(N) * size_t(N), MTH_3D_VECT_DOUBLE(0.0, 0.0, 0.0));
    const auto at = [N](int c, int r) { return size_t(r) * size_t(N) + size_t(c); };
    const auto inImage = [N](int c, int r) { return c >= 0 && c < N && r >= 0 && r < N; };
    const auto diff = [](const MTH_3D_DOUBLE& a, const MTH_3D_DOUBLE& b) {
        return MTH_3D_VECT_DOUBLE(a.x - b.x, a.y - b.y, a.z - b.z);
    };
    // First non-empty pixel from (c, r) along (dx, dy), excluding (c, r); -1 when none.
    const auto walk = [&](int c, int r, int dx, int dy) -> long {
        // The search has no distance limit: it crosses gaps until it meets a point or leaves the
        // image.
        for (int x = c + dx, y = r + dy; inImage(x, y); x += dx, y += dy)
            if (Filled(D[at(x, y)])) return long(at(x, y));
        return -1;
    };

    // Pass 1: the first buffered point on each diagonal, taken in pairs TL-TR, TR-BR, BR-BL, BL-TL.
    static const int diagonals[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int r = 1; r < N - 1; ++r)
        for (int c = 1; c < N - 1; ++c) {
            if (!Filled(D[at(c, r)])) continue;
            const MTH_3D_DOUBLE& C = D[at(c, r)];
            long found[4];
            for (int d = 0; d < 4; ++d) found[d] = walk(c, r, diagonals[d][0], diagonals[d][1]);
            MTH_3D_VECT_DOUBLE sum(0.0, 0.0, 0.0);
            bool any = false;
            for (int d = 0; d < 4; ++d) {
                const long p1 = found[d], p2 = found[(d + 1) % 4];
                if (p1 < 0 || p2 < 0) continue;
                // Operand order sets the facing. On a flat patch TR and TL give (-1, 1, 0) ^ (1,
                // 1, 0) = (0, 0, -2), towards the eye at the origin; swapping them would turn the
                // normal away.
                MTH_3D_VECT_DOUBLE n = diff(C, D[p2]) ^ diff(C, D[p1]);
                // Unit length gives each pair the same say, however far away its points were
                // found.
                NormaliseVector(&n);
                sum = MTH_3D_VECT_DOUBLE(sum.x + n.x, sum.y + n.y, sum.z + n.z);
                any = true;
            }
            // The normal stays zero, but the point remains buffered and can still take one from
            // its neighbours in pass 2.
            if (!any) continue;
            sum.Normalise();
            normals[at(c, r)] = sum;
        }

    // Pass 2, in place: the nearest buffered point along each of the eight directions.
    for (int r = 1; r < N - 1; ++r)
        for (int c = 1; c < N - 1; ++c) {
            if (!Filled(D[at(c, r)])) continue;
            const MTH_3D_DOUBLE C = D[at(c, r)];
            double sx = 0, sy = 0, sz = 0, weights = 0;
            bool any = false;
            for (int dx = -1; dx <= 1; ++dx)
                for (int dy = -1; dy <= 1; ++dy) {
                    if (dx == 0 && dy == 0) continue;
                    // Points earlier in raster order already carry smoothed normals, later ones
                    // still those of pass 1. The pixel's own normal does not enter the average.
                    const long n = walk(c, r, dx, dy);
                    if (n < 0) continue;
                    double d = D[n].Distance(C);
                    // Nearly coincident points get weight 1 instead of a huge or infinite one.
                    if (d < 0.0001) d = 1.0;
                    sx += normals[n].x / d;
                    sy += normals[n].y / d;
                    sz += normals[n].z / d;
                    // Inverse-distance weights: neighbours at 1 and 4 weigh 1 and 0.25, that is
                    // 80% and 20% of the average.
                    weights += 1.0 / d;
                    any = true;
                }
            if (!any) {
                normals[at(c, r)] = MTH_3D_VECT_DOUBLE(0.0, 0.0, 0.0);
                // A point with no neighbour in any direction is removed, so the caller neither
                // shades nor splats it.
                D[at(c, r)].z = kEmpty;
                continue;
            }
            MTH_3D_VECT_DOUBLE n(sx / weights, sy / weights, sz / weights);
            n.Normalise();
            normals[at(c, r)] = n;
        }
    return normals;
}
