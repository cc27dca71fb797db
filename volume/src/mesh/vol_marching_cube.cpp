// The iso-surface extractor: the run behind its progress window, the sweep of cubes and the
// measures of the mesh; and VOL_STRUCT::Build_Display, which drives it.
#include <Volume/vol_marching_cube.h>
#include <Volume/vol_struct.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

// Sizes of 2^24 and more would stop the single-precision sweep positions from advancing.
constexpr int kLargestSize = (1 << 24) - 1;
// Vertex indices are 32-bit in the surface's triangles; this value marks "no vertex yet".
constexpr uint32_t kNoVertex = std::numeric_limits<uint32_t>::max();

int TruncatedLevel(float level) {
    if (std::isnan(level)) return std::numeric_limits<int>::max();
    return static_cast<int>(std::clamp(level, -40000.0f, 40000.0f));
}

// Positions of the sweep along one axis: 0, s, 2s, ... as single-precision sums while below the
// size, then one more (the far corners of the last cubes). For each the voxel index sampled, or
// -1 outside s <= p <= size - s.
struct Axis {
    std::vector<float> position;
    std::vector<int64_t> sample;
    size_t cubes = 0;
};

Axis SweepAxis(int size, float s) {
    Axis a;
    float p = 0.0f;
    while (p < static_cast<float>(size)) {
        a.position.push_back(p);
        p += s;
    }
    a.cubes = a.position.size();
    a.position.push_back(p);
    const double lo = s, hi = static_cast<double>(size) - static_cast<double>(s);
    for (const float q : a.position) {
        const double d = q;
        a.sample.push_back(d >= lo && d <= hi ? static_cast<int64_t>(std::round(d)) : -1);
    }
    return a;
}

// Where an edge's vertex is remembered: the family of its direction (0 x, 1 y, 2 z) and the grid
// point at its end with the smaller coordinate, relative to the cube.
struct EdgeSlot {
    int family;
    int di, dj, dk;
};

// Asks for large pages under an array of many megabytes that is about to be written once: a mesh's
// first writes otherwise fault in one small page at a time. Only a hint; nothing changes without it.
void AdviseLargePages(const void* data, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t kLarge = uintptr_t{2} << 20;
    if (data == nullptr || bytes < 4 * kLarge) return;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kLarge - 1) & ~(kLarge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kLarge - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

// True when the eight cubes from column i on are all outside or all inside: column i's four flags
// (bits, 0 or 15) and the next eight columns' flags in the four rows all alike. Lets the sweeps
// cross empty space eight cubes at a time; the caller keeps i + 8 within the row of cubes.
inline bool UniformRun(const uint8_t* b0, const uint8_t* b1, const uint8_t* t0, const uint8_t* t1, size_t i,
                       int bits) {
    if (bits != 0 && bits != 15) return false;
    const uint64_t same = bits == 0 ? 0 : 0x0101010101010101ull;
    uint64_t w[4];
    std::memcpy(&w[0], b0 + i + 1, 8);
    std::memcpy(&w[1], b1 + i + 1, 8);
    std::memcpy(&w[2], t0 + i + 1, 8);
    std::memcpy(&w[3], t1 + i + 1, 8);
    return ((w[0] ^ same) | (w[1] ^ same) | (w[2] ^ same) | (w[3] ^ same)) == 0;
}

EdgeSlot SlotOf(int e) {
    const VOL_MC_EDGE& edge = VOL_MARCHING_CUBE::Edges[e];
    const int* a = VOL_MARCHING_CUBE::CornerOffsets[edge.first];
    const int* b = VOL_MARCHING_CUBE::CornerOffsets[edge.second];
    const int family = edge.direction[0] != 0 ? 0 : edge.direction[1] != 0 ? 1 : 2;
    return {family, std::min(a[0], b[0]), std::min(a[1], b[1]), std::min(a[2], b[2])};
}

}  // namespace

VOL_MARCHING_CUBE::VOL_MARCHING_CUBE() = default;

VOL_MARCHING_CUBE::VOL_MARCHING_CUBE(VOL_STRUCT* vol, short size, bool fz, float lvl) {
    if (vol == nullptr) return;
    voxels = vol->data ? vol->data->GetIDataAddress() : nullptr;
    level = lvl;
    integerLevel = TruncatedLevel(lvl);
    volume = vol;
    header = vol->GetHeaderAddress();
    fuzzy = fz;
    cubeSize = size < 1 ? 1.0f : static_cast<float>(size);
    if (vol->data) {
        const auto fit = [](unsigned int n) {
            return static_cast<int>(std::min<unsigned int>(n, std::numeric_limits<int>::max()));
        };
        sizes = std::make_unique<MTH_3D_INTEGER>(fit(vol->data->GetXSize()), fit(vol->data->GetYSize()),
                                                 fit(vol->data->GetZSize()));
    }
}

VOL_MARCHING_CUBE::~VOL_MARCHING_CUBE() = default;

short VOL_MARCHING_CUBE::CubeSizeFromReal(float size) {
    if (!(size >= 1.0f)) return 1;  // below 1, or NaN
    if (size >= 32767.0f) return 32767;
    return static_cast<short>(size);
}

void VOL_MARCHING_CUBE::Execute() {
    if (volume == nullptr || header == nullptr || voxels == nullptr || !sizes) return;
    if (!volume->surface) volume->surface = std::make_unique<VOL_DISP>();

    waitBar = std::make_unique<TSTD_WAIT_BAR>();
    waitBar->SetTitle("Marching Cube in progress");
    waitBar->SetProgressBarVisible(true);
    waitBar->SetNbOfSteps(6);
    struct Step {
        const char* text;
        bool (VOL_MARCHING_CUBE::*run)();
        const char* failure;
    };
    static const Step steps[] = {
        {"Volume calculation", &VOL_MARCHING_CUBE::Volume, "Volume calculation error"},
        {"Facettisations", &VOL_MARCHING_CUBE::MarchingCube, "Marching cube error"},
        {"Volume's real coordinates", &VOL_MARCHING_CUBE::Coord, "Volume's real coordinates error"},
        {"Volume limits", &VOL_MARCHING_CUBE::Limits, "Volume limits error"},
        {"Volume center of gravity", &VOL_MARCHING_CUBE::Gravity, "Volume center of gravity error"},
    };
    for (const Step& step : steps) {
        waitBar->Step(step.text);
        if (!(this->*step.run)()) Std_MessageDialog(step.failure, mtError, "Error");
    }

    // Triangles only make sense with every vertex they name: a failed conversion hands over no
    // mesh rather than indices beyond the points.
    if (mmVertices.size() != pointCount) {
        pointCount = mmVertices.size();
        polygons.clear();
        polygonCount = 0;
    }
    // The arrays replace the surface's and with them its counts.
    VOL_DISP* surface = volume->surface.get();
    surface->SetPoints(std::move(mmVertices));
    surface->SetPolygon(std::move(polygons));
    mmVertices.clear();
    polygons.clear();

    waitBar.reset();
}

bool VOL_MARCHING_CUBE::Volume() {
    if (volume == nullptr || voxels == nullptr || header == nullptr || !sizes || !volume->surface)
        return false;
    const size_t n =
        static_cast<size_t>(sizes->x) * static_cast<size_t>(sizes->y) * static_cast<size_t>(sizes->z);
    size_t count = 0;
    for (size_t i = 0; i < n; ++i) count += voxels[i] >= integerLevel ? 1 : 0;
    const double mm3 =
        static_cast<double>(count) * header->voxelSize.x * header->voxelSize.y * header->voxelSize.z;
    volume->surface->SetVolume(static_cast<float>(mm3));
    return true;
}

double VOL_MARCHING_CUBE::ImplicitSurface(double x, double y, double z) const {
    if (voxels == nullptr || !sizes) return -static_cast<double>(level);
    const double s = cubeSize;
    const auto inside = [s](double p, int n) { return p >= s && p <= static_cast<double>(n) - s; };
    if (!inside(x, sizes->x) || !inside(y, sizes->y) || !inside(z, sizes->z))
        return -static_cast<double>(level);
    const size_t xr = static_cast<size_t>(std::round(x)), yr = static_cast<size_t>(std::round(y)),
                 zr = static_cast<size_t>(std::round(z));
    const size_t X = static_cast<size_t>(sizes->x), Y = static_cast<size_t>(sizes->y);
    return static_cast<double>(voxels[X * Y * zr + X * yr + xr]) - static_cast<double>(level);
}

float VOL_MARCHING_CUBE::GetOffset(float p, float q, float target) {
    const float d = q - p;
    if (d == 0.0f) return 0.5f;
    return (target - p) / d;
}

// The sweep keeps the corner values of two planes of grid points (the bottom and the top of the
// current layer of cubes) and remembers the vertex of every cut edge and touched corner in those
// planes only: an edge or corner below the bottom plane is never met again. This numbers the
// vertices exactly as remembering every edge and corner of the volume would.
bool VOL_MARCHING_CUBE::MarchingCube() {
    voxelVertices.clear();
    polygons.clear();
    pointCount = 0;
    polygonCount = 0;
    if (voxels == nullptr || !sizes) return false;
    const int X = sizes->x, Y = sizes->y, Z = sizes->z;
    if (X > kLargestSize || Y > kLargestSize || Z > kLargestSize) return false;
    if (X <= 0 || Y <= 0 || Z <= 0) return true;
    const float s = cubeSize >= 1.0f ? cubeSize : 1.0f;

    try {
        const Axis ax = SweepAxis(X, s), ay = SweepAxis(Y, s), az = SweepAxis(Z, s);
        const size_t nx = ax.cubes, ny = ay.cubes, nz = az.cubes;
        const size_t W = nx + 1, plane = W * (ny + 1);
        const float outside = -level;

        // Inside flags and remembered vertices of the bottom and top planes (two buffers that swap
        // roles at each layer), and z edges of the layer (two buffers, one per layer parity). An
        // entry only counts when it is at least its buffer's base, the number of vertices when the
        // buffer took its plane: older entries belong to a plane two layers back and can never name
        // a vertex of these planes, so nothing is ever cleared.
        std::vector<uint8_t> in[2] = {std::vector<uint8_t>(plane), std::vector<uint8_t>(plane)};
        std::vector<uint32_t> xEdges[2] = {std::vector<uint32_t>(plane, kNoVertex),
                                           std::vector<uint32_t>(plane, kNoVertex)};
        std::vector<uint32_t> yEdges[2] = {std::vector<uint32_t>(plane, kNoVertex),
                                           std::vector<uint32_t>(plane, kNoVertex)};
        std::vector<uint32_t> corners[2] = {std::vector<uint32_t>(plane, kNoVertex),
                                            std::vector<uint32_t>(plane, kNoVertex)};
        std::vector<uint32_t> zEdges[2] = {std::vector<uint32_t>(plane, kNoVertex),
                                           std::vector<uint32_t>(plane, kNoVertex)};
        uint32_t base[2] = {0, 0};
        uint32_t previousLayerStart = 0;
        int b = 0;  // which of the two buffers is the bottom plane
        const auto known = [](uint32_t entry, uint32_t from) { return entry != kNoVertex && entry >= from; };

        const size_t XY = static_cast<size_t>(X) * static_cast<size_t>(Y);
        // The sample minus the level at grid point (ii, jj, kk). Voxel values are exact in single
        // precision, so this is the difference rounded once to single precision.
        const auto valueAt = [&](size_t ii, size_t jj, size_t kk) -> float {
            const int64_t xr = ax.sample[ii], yr = ay.sample[jj], zr = az.sample[kk];
            if (xr < 0 || yr < 0 || zr < 0) return outside;
            return static_cast<float>(
                       voxels[XY * static_cast<size_t>(zr) +
                              static_cast<size_t>(X) * static_cast<size_t>(yr) + static_cast<size_t>(xr)]) -
                   level;
        };
        const uint8_t outsideIn = outside >= 0.0f ? 1 : 0;
        const auto samplePlane = [&](size_t kk, int target) {
            uint8_t* f = in[target].data();
            const int64_t zr = az.sample[kk];
            for (size_t jj = 0; jj <= ny; ++jj) {
                const int64_t yr = ay.sample[jj];
                uint8_t* fr = f + jj * W;
                if (zr < 0 || yr < 0) {
                    std::fill(fr, fr + W, outsideIn);
                    continue;
                }
                const int16_t* row =
                    voxels + XY * static_cast<size_t>(zr) + static_cast<size_t>(X) * static_cast<size_t>(yr);
                for (size_t ii = 0; ii <= nx; ++ii) {
                    const int64_t xr = ax.sample[ii];
                    fr[ii] = xr < 0 ? outsideIn : (static_cast<float>(row[xr]) - level >= 0.0f ? 1 : 0);
                }
            }
        };
        // The four corners of a cube face across x, as corner bits: those at the cube's low x
        // (0, 3, 4, 7) and at its high x (1, 2, 5, 6), from the flags (y, y + 1) x (bottom, top).
        static const uint8_t lowX[16] = {0, 1, 8, 9, 16, 17, 24, 25, 128, 129, 136, 137, 144, 145, 152, 153};
        static const uint8_t highX[16] = {0, 2, 4, 6, 32, 34, 36, 38, 64, 66, 68, 70, 96, 98, 100, 102};

        EdgeSlot slots[12];
        for (int e = 0; e < 12; ++e) slots[e] = SlotOf(e);

        // The triangles are counted first, from the inside flags alone, so that their array is
        // had once at its size: grown by copies, a mesh of millions of triangles was moved several
        // times onto fresh pages. A closed surface has about half as many vertices.
        {
            static const std::array<uint8_t, 256> trianglesOf = [] {
                std::array<uint8_t, 256> t{};
                for (int c = 0; c < 256; ++c) {
                    int n = 0;
                    while (n < 15 && Triangles[c][n] >= 0) n += 3;
                    t[static_cast<size_t>(c)] = static_cast<uint8_t>(n / 3);
                }
                return t;
            }();
            size_t triangles = 0;
            int lower = 0;
            samplePlane(0, lower);
            for (size_t k = 0; k < nz; ++k) {
                const int upper = 1 - lower;
                samplePlane(k + 1, upper);
                for (size_t j = 0; j < ny; ++j) {
                    const uint8_t* b0 = in[lower].data() + j * W;
                    const uint8_t* b1 = b0 + W;
                    const uint8_t* t0 = in[upper].data() + j * W;
                    const uint8_t* t1 = t0 + W;
                    int right = b0[0] | b1[0] << 1 | t0[0] << 2 | t1[0] << 3;
                    for (size_t i = 0; i < nx; ++i) {
                        if (i + 8 <= nx && UniformRun(b0, b1, t0, t1, i, right)) {
                            i += 7;
                            continue;
                        }
                        const int left = right;
                        right = b0[i + 1] | b1[i + 1] << 1 | t0[i + 1] << 2 | t1[i + 1] << 3;
                        if ((left | right) == 0 || (left & right) == 15) continue;
                        triangles += trianglesOf[static_cast<size_t>(lowX[left] | highX[right])];
                    }
                }
                lower = upper;
            }
            if (triangles > polygons.max_size()) throw std::bad_alloc();
            polygons.reserve(triangles);
            voxelVertices.reserve(triangles / 2 + 64);
            AdviseLargePages(polygons.data(), polygons.capacity() * sizeof(VOL_POLYGON));
            AdviseLargePages(voxelVertices.data(), voxelVertices.capacity() * sizeof(MTH_3D_DOUBLE));
        }

        samplePlane(0, b);
        for (size_t k = 0; k < nz; ++k) {
            const int t = 1 - b;
            samplePlane(k + 1, t);
            const uint32_t layerStart = static_cast<uint32_t>(voxelVertices.size());
            base[t] = layerStart;
            std::vector<uint32_t>& zLayer = zEdges[k & 1];
            const uint32_t zBase = previousLayerStart;
            const float z = az.position[k];
            const uint8_t* inB = in[b].data();
            const uint8_t* inT = in[t].data();
            for (size_t j = 0; j < ny; ++j) {
                const float y = ay.position[j];
                const uint8_t* b0 = inB + j * W;
                const uint8_t* b1 = b0 + W;
                const uint8_t* t0 = inT + j * W;
                const uint8_t* t1 = t0 + W;
                int right = b0[0] | b1[0] << 1 | t0[0] << 2 | t1[0] << 3;
                for (size_t i = 0; i < nx; ++i) {
                    if (i + 8 <= nx && UniformRun(b0, b1, t0, t1, i, right)) {
                        i += 7;  // eight cubes all out or all in
                        continue;
                    }
                    const int left = right;
                    right = b0[i + 1] | b1[i + 1] << 1 | t0[i + 1] << 2 | t1[i + 1] << 3;
                    if ((left | right) == 0 || (left & right) == 15) continue;  // all out or all in
                    const int cubeCase = lowX[left] | highX[right];
                    const int mask = EdgeMasks[cubeCase];
                    const float x = ax.position[i];
                    const size_t cornerGrid[4][2] = {{i, j}, {i + 1, j}, {i + 1, j + 1}, {i, j + 1}};
                    float value[8];
                    for (int n = 0; n < 4; ++n) {
                        value[n] = valueAt(cornerGrid[n][0], cornerGrid[n][1], k);
                        value[n + 4] = valueAt(cornerGrid[n][0], cornerGrid[n][1], k + 1);
                    }

                    uint32_t vertexOf[12];
                    for (int e = 0; e < 12; ++e) {
                        if ((mask & (1 << e)) == 0) continue;
                        const EdgeSlot& slot = slots[e];
                        const size_t at = (j + slot.dj) * W + i + slot.di;
                        const int p = slot.dk ? t : b;
                        uint32_t& remembered = slot.family == 0   ? xEdges[p][at]
                                               : slot.family == 1 ? yEdges[p][at]
                                                                  : zLayer[at];
                        if (!known(remembered, slot.family == 2 ? zBase : base[p])) {
                            const VOL_MC_EDGE& edge = Edges[e];
                            const float f = GetOffset(value[edge.first], value[edge.second], 0.0f);
                            uint32_t* corner = nullptr;
                            if (f == 0.0f || f == 1.0f) {
                                const int c = f == 0.0f ? edge.first : edge.second;
                                const int* o = CornerOffsets[c];
                                corner = &corners[o[2] ? t : b][(j + o[1]) * W + i + o[0]];
                                if (!known(*corner, base[o[2] ? t : b])) *corner = kNoVertex;
                            }
                            if (corner != nullptr && *corner != kNoVertex) {
                                remembered = *corner;
                            } else {
                                if (voxelVertices.size() >= kNoVertex) throw std::bad_alloc();
                                remembered = static_cast<uint32_t>(voxelVertices.size());
                                if (corner != nullptr) *corner = remembered;
                                // In double: with whole cube sizes this is exact for the
                                // single-precision position and fraction.
                                const int* o = CornerOffsets[edge.first];
                                voxelVertices.emplace_back(
                                    static_cast<double>(x) +
                                        (o[0] + static_cast<double>(f) * edge.direction[0]) * s,
                                    static_cast<double>(y) +
                                        (o[1] + static_cast<double>(f) * edge.direction[1]) * s,
                                    static_cast<double>(z) +
                                        (o[2] + static_cast<double>(f) * edge.direction[2]) * s);
                            }
                        }
                        vertexOf[e] = remembered;
                    }

                    const int* row = Triangles[cubeCase];
                    for (int n = 0; n < 15 && row[n] >= 0; n += 3) {
                        VOL_POLYGON triangle;
                        triangle.vertex[0] = vertexOf[row[n]];
                        triangle.vertex[1] = vertexOf[row[n + 1]];
                        triangle.vertex[2] = vertexOf[row[n + 2]];
                        polygons.push_back(triangle);
                    }
                }
            }
            b = t;
            previousLayerStart = layerStart;
        }
    } catch (const std::bad_alloc&) {
        voxelVertices = std::vector<MTH_3D_DOUBLE>();
        polygons = std::vector<VOL_POLYGON>();
        return false;
    }
    pointCount = voxelVertices.size();
    polygonCount = polygons.size();
    return true;
}

bool VOL_MARCHING_CUBE::Coord() {
    mmVertices.clear();
    if (header == nullptr) return false;
    const VOL_HEADER& h = *header;
    try {
        mmVertices.resize(voxelVertices.size());
    } catch (const std::bad_alloc&) {
        mmVertices = std::vector<MTH_3D_FLOAT>();
        return false;
    }
    const MTH_3D_VECT_DOUBLE* a = h.axes;
    for (size_t i = 0; i < voxelVertices.size(); ++i) {
        const MTH_3D_DOUBLE& p = voxelVertices[i];
        const double u = p.x * h.voxelSize.x, v = p.y * h.voxelSize.y, w = p.z * h.voxelSize.z;
        mmVertices[i].Set3DCoord(static_cast<float>(h.upperLeft.x + u * a[0].x + v * a[1].x + w * a[2].x),
                                 static_cast<float>(h.upperLeft.y + u * a[0].y + v * a[1].y + w * a[2].y),
                                 static_cast<float>(h.upperLeft.z + u * a[0].z + v * a[1].z + w * a[2].z));
    }
    return true;
}

bool VOL_MARCHING_CUBE::Limits() {
    if (volume == nullptr || !volume->surface) return false;
    MTH_3D_DOUBLE lo, hi;
    Vol_PointsLimits(mmVertices, &lo, &hi);
    volume->surface->SetInferiorLimit(lo);
    volume->surface->SetSuperiorLimit(hi);
    return true;
}

bool VOL_MARCHING_CUBE::Gravity() {
    if (volume == nullptr || !volume->surface) return false;
    volume->surface->SetGravityPoint(Vol_PointsGravity(mmVertices));
    return true;
}

void VOL_STRUCT::Build_Display(float cubeSize, float level) {
    if (!header || !data || data->GetIDataAddress() == nullptr) return;
    if (!surface) surface = std::make_unique<VOL_DISP>();
    {
        VOL_MARCHING_CUBE extractor(this, VOL_MARCHING_CUBE::CubeSizeFromReal(cubeSize), header->fuzzy,
                                    level);
        extractor.Execute();
    }
    surface->Build();
}
