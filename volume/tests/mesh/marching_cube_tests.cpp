// The iso-surface extractor: its tables checked against rules computed here, the worked volumes,
// a sphere against its analytic volume and centre, the sweep against a plain transcription with
// ordered maps, the measures and Build_Display's run.
#include <StdForms/std_recording_handler.h>
#include <Volume/vol_marching_cube.h>
#include <Volume/vol_struct.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <utility>

#include "volume_test_util.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The cube as the extractor numbers it, written out here.
const int kCorner[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                           {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
// Edges 0 to 3 run round the bottom face, 4 to 7 round the top, and 8 to 11 rise from bottom to
// top. The order within a pair matters: an offset of 0 is at the first corner and 1 at the second.
const int kEdge[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                          {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

// An edge is cut when exactly one of its two corners is inside. For case 1 only corner 0 is
// inside, which cuts edges 0, 3 and 8: 1 + 8 + 256 = 0x109.
int MaskByRule(int cubeCase) {
    int mask = 0;
    for (int e = 0; e < 12; ++e)
        if (((cubeCase >> kEdge[e][0]) & 1) != ((cubeCase >> kEdge[e][1]) & 1)) mask |= 1 << e;
    return mask;
}

// Reads a table row up to its first negative entry; the bound of 16 also ends a row that has none.
// What remains is edge numbers, three per triangle.
std::vector<int> Row(int cubeCase) {
    std::vector<int> row;
    for (int n = 0; n < 16 && VOL_MARCHING_CUBE::Triangles[cubeCase][n] >= 0; ++n)
        row.push_back(VOL_MARCHING_CUBE::Triangles[cubeCase][n]);
    return row;
}

// A volume of unit axes, zero corner and the given voxel sizes whose voxel (i, j, k) is f(i, j, k).
std::unique_ptr<VOL_STRUCT> MakeVolume(unsigned int X, unsigned int Y, unsigned int Z,
                                       const std::function<int(int, int, int)>& f,
                                       MTH_3D_DOUBLE voxelSize = MTH_3D_DOUBLE(1, 1, 1)) {
    auto v = std::make_unique<VOL_STRUCT>(X, Y, Z);
    // With unit sizes, unit axes and the corner at 0, millimetres equal voxel coordinates, so the
    // tests can write expected points directly. Tests that need another placement change the
    // header afterwards.
    VOL_HEADER* h = v->GetHeaderAddress();
    h->voxelSize = voxelSize;
    h->axes[0] = MTH_3D_VECT_DOUBLE(1, 0, 0);
    h->axes[1] = MTH_3D_VECT_DOUBLE(0, 1, 0);
    h->axes[2] = MTH_3D_VECT_DOUBLE(0, 0, 1);
    *v->data = FilledData(X, Y, Z, f);
    return v;
}

// The extractor's sweep and measures on a volume, without the progress window.
struct Extracted {
    // The vertices before and after Coord: entry i of mm is entry i of voxelVertices in
    // millimetres, so the polygon indices serve both lists.
    std::vector<MTH_3D_DOUBLE> voxelVertices;
    std::vector<VOL_POLYGON> polygons;
    std::vector<MTH_3D_FLOAT> mm;
};

Extracted Extract(VOL_STRUCT& vol, short cubeSize, float level) {
    VOL_MARCHING_CUBE mc(&vol, cubeSize, false, level);
    // The sweep comes first because Coord converts the vertices it leaves behind. These are EXPECT
    // checks, as the fatal ASSERT forms cannot be used in a function that returns a value.
    EXPECT_TRUE(mc.MarchingCube());
    EXPECT_TRUE(mc.Coord());
    EXPECT_EQ(mc.pointCount, mc.voxelVertices.size());
    EXPECT_EQ(mc.polygonCount, mc.polygons.size());
    // The triangles counted before the sweep are those it makes: their array was had once.
    EXPECT_EQ(mc.polygons.capacity(), mc.polygons.size());
    return {mc.voxelVertices, mc.polygons, mc.mmVertices};
}

// Closedness, orientation and size of a triangle mesh.
struct Topology {
    bool closed = true;     // every directed edge once, its reverse once
    size_t edges = 0;       // undirected
    size_t components = 0;  // connected through edges, among the used vertices
    double enclosed = 0.0;  // -(sum of P . (Q x R)) / 6: positive when the normals face inward
};

template <typename Point>
Topology Inspect(const std::vector<Point>& p, const std::vector<VOL_POLYGON>& polygons) {
    // Collects each triangle's directed edges, joins its corners into connected sets and sums
    // signed volumes, all in one pass over the polygons; the edges and sets are evaluated after
    // it.
    Topology t;
    std::map<std::pair<uint32_t, uint32_t>, int> directed;
    std::vector<size_t> parent(p.size());
    for (size_t i = 0; i < parent.size(); ++i) parent[i] = i;
    // Finds the representative of a vertex's set and shortens the path on the way. It is a
    // std::function because the lambda has to call itself.
    const std::function<size_t(size_t)> root = [&](size_t i) {
        return parent[i] == i ? i : parent[i] = root(parent[i]);
    };
    // Vertices that no triangle names would each form a set of their own, so they are kept out of
    // the component count.
    std::set<uint32_t> used;
    double six = 0.0;
    for (const VOL_POLYGON& g : polygons) {
        for (int n = 0; n < 3; ++n) {
            // Two neighbours with the same orientation run along their common edge in opposite
            // directions. A closed, consistent mesh therefore holds each directed edge once and
            // its reverse once.
            const uint32_t a = g.vertex[n], b = g.vertex[(n + 1) % 3];
            ++directed[{a, b}];
            parent[root(a)] = root(b);
            used.insert(a);
        }
        const Point &P = p[g.vertex[0]], &Q = p[g.vertex[1]], &R = p[g.vertex[2]];
        // The coordinates are widened before they are multiplied, because Point may hold floats
        // and the differences of products would lose digits far from the origin.
        const double cx = double(Q.y) * R.z - double(Q.z) * R.y, cy = double(Q.z) * R.x - double(Q.x) * R.z,
                     cz = double(Q.x) * R.y - double(Q.y) * R.x;
        // P . (Q x R) is six times the signed volume of the tetrahedron from the origin to the
        // triangle; over a closed mesh the parts outside cancel.
        six += P.x * cx + P.y * cy + P.z * cz;
    }
    for (const auto& [edge, count] : directed) {
        const auto reverse = directed.find({edge.second, edge.first});
        if (count != 1 || reverse == directed.end() || reverse->second != 1) t.closed = false;
    }
    // Halving is exact for a closed mesh, where each edge was recorded in both directions; with a
    // border the number falls short.
    t.edges = directed.size() / 2;
    std::set<size_t> roots;
    for (uint32_t v : used) roots.insert(root(v));
    t.components = roots.size();
    // Triangles that face outward give a positive sum, so the minus makes the result positive for
    // the extractor's inward faces.
    t.enclosed = -six / 6.0;
    return t;
}

MTH_3D_DOUBLE Cross(const MTH_3D_DOUBLE& a, const MTH_3D_DOUBLE& b) {
    return MTH_3D_DOUBLE(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
MTH_3D_DOUBLE Minus(const MTH_3D_DOUBLE& a, const MTH_3D_DOUBLE& b) {
    return MTH_3D_DOUBLE(a.x - b.x, a.y - b.y, a.z - b.z);
}
double Dot(const MTH_3D_DOUBLE& a, const MTH_3D_DOUBLE& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// The sweep as the algorithm states it, with ordered maps under 64-bit keys: the reference the
// extractor's slice caches must match element by element.
struct Mesh {
    std::vector<MTH_3D_DOUBLE> vertices;
    std::vector<std::array<uint32_t, 3>> triangles;
};

// Plain reference sweep: cubes in the order z, y, x, edges in number order, and a vertex created
// the first time its edge is met. Vertex numbers depend on this order, so changing a loop would
// break the element by element comparison.
Mesh Transcription(const VOL_STRUCT& vol, float s, float level) {
    const int X = static_cast<int>(vol.data->GetXSize()), Y = static_cast<int>(vol.data->GetYSize()),
              Z = static_cast<int>(vol.data->GetZSize());
    const int16_t* voxels = vol.data->GetIDataAddress();
    // Points outside the box from s to size - s on each axis count as value 0, which gives -level.
    // With a positive level they are outside the surface, and this closes the mesh along the box.
    // The box also keeps the rounded indices within the voxels.
    const auto sample = [&](double x, double y, double z) -> double {
        const bool in = s <= x && x <= X - s && s <= y && y <= Y - s && s <= z && z <= Z - s;
        if (!in) return -level;
        const long xr = std::lround(x), yr = std::lround(y), zr = std::lround(z);
        return voxels[static_cast<size_t>(X) * Y * zr + static_cast<size_t>(X) * yr + xr] - level;
    };
    const float direction[12][3] = {{1, 0, 0},  {0, 1, 0},  {-1, 0, 0}, {0, -1, 0}, {1, 0, 0}, {0, 1, 0},
                                    {-1, 0, 0}, {0, -1, 0}, {0, 0, 1},  {0, 0, 1},  {0, 0, 1}, {0, 0, 1}};
    // Up to X cubes in a row have X + 1 corners, so corner strides need one more than the voxel
    // count to keep the keys distinct.
    const uint64_t X1 = X + 1u, Y1 = Y + 1u;
    // One map for each edge direction gives the vertex already made on an edge; cornerMap gives
    // the vertex that lies exactly on a grid corner.
    std::map<uint64_t, uint32_t> maps[3], cornerMap;
    Mesh m;
    int k = 0;
    for (float z = 0; z < Z; z += s, ++k) {
        int j = 0;
        for (float y = 0; y < Y; y += s, ++j) {
            int i = 0;
            // x is the position in voxels and i the cube's number. With s = 5 and X = 12, x takes
            // 0, 5 and 10 while i takes 0, 1 and 2; the keys use i.
            for (float x = 0; x < X; x += s, ++i) {
                float value[8];
                int cubeCase = 0;
                for (int n = 0; n < 8; ++n) {
                    value[n] = static_cast<float>(
                        sample(x + kCorner[n][0] * s, y + kCorner[n][1] * s, z + kCorner[n][2] * s));
                    // A value exactly on the level gives 0 and counts as inside.
                    if (value[n] >= 0) cubeCase |= 1 << n;
                }
                const int mask = MaskByRule(cubeCase);
                // A mask of 0 means that the eight corners are all inside or all outside, so the
                // cube holds no surface.
                if (mask == 0) continue;
                const auto cornerKey = [&](int n) {
                    return X1 * Y1 * (k + kCorner[n][2]) + X1 * (j + kCorner[n][1]) + (i + kCorner[n][0]);
                };
                uint32_t vertexOf[12];
                for (int e = 0; e < 12; ++e) {
                    if (!(mask & (1 << e))) continue;
                    const int a = kEdge[e][0], b = kEdge[e][1];
                    // The lower end identifies an edge whichever cube looks at it. Edge 2 of cube
                    // (i, j, k) runs backwards along x at j + 1; its lower end is (i, j + 1, k),
                    // the same as for edge 0 of the next cube in y.
                    const int i2 = i + std::min(kCorner[a][0], kCorner[b][0]);
                    const int j2 = j + std::min(kCorner[a][1], kCorner[b][1]);
                    const int k2 = k + std::min(kCorner[a][2], kCorner[b][2]);
                    int family;
                    uint64_t key;
                    // Each family has its own strides: a row holds X edges along x but X + 1 along
                    // y or z, and a layer has Y + 1 rows except for the edges along y, which have
                    // Y.
                    if (direction[e][0] != 0) {
                        family = 0;
                        key = uint64_t(X) * Y1 * k2 + uint64_t(X) * j2 + i2;
                    } else if (direction[e][1] != 0) {
                        family = 1;
                        key = X1 * Y * k2 + X1 * j2 + i2;
                    } else {
                        family = 2;
                        key = X1 * Y1 * k2 + X1 * j2 + i2;
                    }
                    const auto found = maps[family].find(key);
                    if (found != maps[family].end()) {
                        vertexOf[e] = found->second;
                        continue;
                    }
                    uint32_t index = static_cast<uint32_t>(m.vertices.size());
                    float t;
                    const float d = value[b] - value[a];
                    // The crossing is where the line between the two values reaches 0. With -1 at
                    // the first corner and 3 at the second, t = 1 / 4. The division is done in
                    // float, and t must be rounded in the same way as in the extractor for the
                    // exact comparison to hold.
                    t = d == 0 ? 0.5f : (0 - value[a]) / d;
                    m.vertices.emplace_back(x + (kCorner[a][0] + double(t) * direction[e][0]) * s,
                                            y + (kCorner[a][1] + double(t) * direction[e][1]) * s,
                                            z + (kCorner[a][2] + double(t) * direction[e][2]) * s);
                    // At 0 or 1 the vertex falls on a grid corner, where up to six edges meet. The
                    // first one is kept; later ones are taken off again and their edge is given
                    // the first one's number, so the numbering has no gaps.
                    if (t == 0 || t == 1) {
                        const uint64_t ck = cornerKey(t == 0 ? a : b);
                        const auto c = cornerMap.find(ck);
                        if (c != cornerMap.end()) {
                            m.vertices.pop_back();
                            index = c->second;
                        } else {
                            cornerMap[ck] = index;
                        }
                    }
                    // The edge is recorded even when its vertex came from cornerMap, so
                    // neighbouring cubes find the shared number without computing it again.
                    maps[family][key] = index;
                    vertexOf[e] = index;
                }
                // The row's edge numbers are replaced by vertex numbers. Triangles whose corners
                // were merged are kept, as the extractor keeps them.
                const std::vector<int> row = Row(cubeCase);
                for (size_t n = 0; n < row.size(); n += 3)
                    m.triangles.push_back({vertexOf[row[n]], vertexOf[row[n + 1]], vertexOf[row[n + 2]]});
            }
        }
    }
    return m;
}

}  // namespace

// ---- tables ----

TEST(VolMarchingCube, CubeTablesAndEdgeMasks) {
    for (int n = 0; n < 8; ++n)
        for (int a = 0; a < 3; ++a) EXPECT_EQ(VOL_MARCHING_CUBE::CornerOffsets[n][a], kCorner[n][a]);
    for (int e = 0; e < 12; ++e) {
        const VOL_MC_EDGE& edge = VOL_MARCHING_CUBE::Edges[e];
        EXPECT_EQ(edge.first, kEdge[e][0]) << e;
        EXPECT_EQ(edge.second, kEdge[e][1]) << e;
        for (int a = 0; a < 3; ++a)  // a unit step from the first corner to the second
            EXPECT_EQ(edge.direction[a], kCorner[edge.second][a] - kCorner[edge.first][a]) << e;
    }
    // The stored masks are compared with the rule for all 256 cases; the four literals below guard
    // the rule itself. For case 3 corners 0 and 1 are inside, so edge 0 is not cut and 1, 3, 8 and
    // 9 are: 2 + 8 + 256 + 512 = 0x30A.
    for (int c = 0; c < 256; ++c) EXPECT_EQ(VOL_MARCHING_CUBE::EdgeMasks[c], MaskByRule(c)) << c;
    EXPECT_EQ(VOL_MARCHING_CUBE::EdgeMasks[1], 0x109);
    EXPECT_EQ(VOL_MARCHING_CUBE::EdgeMasks[2], 0x203);
    EXPECT_EQ(VOL_MARCHING_CUBE::EdgeMasks[3], 0x30A);
    EXPECT_EQ(VOL_MARCHING_CUBE::EdgeMasks[255], 0);
}

TEST(VolMarchingCube, TriangleTableRowsAndCounts) {
    // Rows written out by hand pin the order of the edges within a triangle, which the general
    // checks below do not. Cases 1 and 254 cut the same edges with opposite orientation.
    const std::map<int, std::vector<int>> listed = {
        {0, {}},
        {1, {0, 8, 3}},
        {2, {0, 1, 9}},
        {3, {1, 8, 3, 9, 8, 1}},
        {7, {2, 8, 3, 2, 10, 8, 10, 9, 8}},
        {128, {7, 6, 11}},
        {254, {0, 3, 8}},
        {255, {}},
    };
    for (const auto& [c, row] : listed) EXPECT_EQ(Row(c), row) << c;

    // Counts the cases by number of triangles, 0 to 5. The ASSERT on at most 15 entries keeps the
    // index inside this array.
    int rowsWith[6] = {};
    int total = 0;
    for (int c = 0; c < 256; ++c) {
        const std::vector<int> row = Row(c);
        ASSERT_EQ(row.size() % 3, 0u) << c;
        ASSERT_LE(row.size(), 15u) << c;
        for (size_t n = row.size(); n < 16; ++n) EXPECT_EQ(VOL_MARCHING_CUBE::Triangles[c][n], -1) << c;
        const int mask = MaskByRule(c);
        for (size_t n = 0; n < row.size(); n += 3) {
            for (size_t m = n; m < n + 3; ++m)
                EXPECT_TRUE(row[m] < 12 && (mask >> row[m] & 1)) << c << " " << row[m];
            EXPECT_TRUE(row[n] != row[n + 1] && row[n + 1] != row[n + 2] && row[n] != row[n + 2]) << c;
        }
        // Every cut edge carries a vertex of the case's surface.
        int covered = 0;
        for (int e : row) covered |= 1 << e;
        EXPECT_EQ(covered, mask) << c;
        ++rowsWith[row.size() / 3];
        total += static_cast<int>(row.size() / 3);
    }
    // The two numbers support each other: 2 + 16 + 50 + 80 + 76 + 32 = 256 cases, and 16 x 1 + 50
    // x 2 + 80 x 3 + 76 x 4 + 32 x 5 = 820 triangles.
    EXPECT_EQ(std::vector<int>(rowsWith, rowsWith + 6), (std::vector<int>{2, 16, 50, 80, 76, 32}));
    EXPECT_EQ(total, 820);
}

// Each of the 256 cases alone in a volume (a 3^3 volume samples only voxels 1 and 2 per axis, one
// cube): its surface together with the box walls is closed, consistently oriented and faces the
// inside corners.
TEST(VolMarchingCube, EveryCaseGivesAClosedInwardSurface) {
    // The fixed seed makes the volumes repeatable. The random values move the crossings along
    // their edges, so closedness does not rest on midpoints alone.
    std::mt19937 random(73);
    for (int c = 0; c < 256; ++c) {
        // Bit n of c puts corner n, shifted by one voxel, at 101 to 200, or at 0 to 99 when it is
        // clear. The level 100.5 equals none of these, so no vertex falls on a corner.
        auto vol = MakeVolume(3, 3, 3, [&](int i, int j, int k) {
            if (i == 0 || j == 0 || k == 0) return 0;
            for (int n = 0; n < 8; ++n)
                if (kCorner[n][0] == i - 1 && kCorner[n][1] == j - 1 && kCorner[n][2] == k - 1)
                    return (c >> n & 1) ? 101 + static_cast<int>(random() % 100)
                                        : static_cast<int>(random() % 100);
            return 0;
        });
        const Extracted e = Extract(*vol, 1, 100.5f);
        const Topology t = Inspect(e.voxelVertices, e.polygons);
        EXPECT_TRUE(t.closed) << c;
        // Without any inside corner there is no triangle, and the empty mesh passes as closed; the
        // enclosed volume would be 0, hence the separate branch.
        if (c == 0) {
            EXPECT_TRUE(e.polygons.empty());
        } else {
            EXPECT_GT(t.enclosed, 0.0) << c;
        }
    }
}

// ---- the worked volumes ----

TEST(VolMarchingCube, FullBlocksCloseAlongTheSamplingBox) {
    // vertices and triangles are the expected counts; lo and hi are the smallest and largest
    // vertex coordinate on any axis, in voxels.
    struct Case {
        unsigned int size;
        short cubeSize;
        size_t vertices, triangles;
        double lo, hi;
    };
    // For size 7 and step 1 the samples inside the box are 1 to 6 on each axis, so six faces of 36
    // edges are cut: 216 vertices and 2 x 216 - 4 = 428 triangles. With step 2 in size 10 they are
    // 2, 4, 6 and 8: 6 x 16 = 96. Values 100 and -100 put the crossings halfway, at 0.5 and 6.5,
    // or 1 and 9.
    const Case cases[] = {{7, 1, 216, 428, 0.5, 6.5}, {10, 2, 96, 188, 1.0, 9.0}};
    for (const Case& c : cases) {
        auto vol = MakeVolume(c.size, c.size, c.size, [](int, int, int) { return 200; });
        const Extracted e = Extract(*vol, c.cubeSize, 100.0f);
        EXPECT_EQ(e.voxelVertices.size(), c.vertices) << c.size;
        EXPECT_EQ(e.polygons.size(), c.triangles) << c.size;
        double lo = 1e9, hi = -1e9;
        for (const MTH_3D_DOUBLE& p : e.voxelVertices)
            for (double v : {p.x, p.y, p.z}) lo = std::min(lo, v), hi = std::max(hi, v);
        EXPECT_EQ(lo, c.lo);
        EXPECT_EQ(hi, c.hi);
        const Topology t = Inspect(e.voxelVertices, e.polygons);
        EXPECT_TRUE(t.closed) << c.size;
        EXPECT_EQ(t.components, 1u);
        // Vertices minus edges plus faces is 2 for a surface of sphere type; for size 7 that is
        // 216 - 642 + 428.
        EXPECT_EQ(static_cast<long>(e.voxelVertices.size()) - static_cast<long>(t.edges) +
                      static_cast<long>(e.polygons.size()),
                  2);
        EXPECT_GT(t.enclosed, 0.0);
    }

    // The enclosed volume counts every voxel, not the mesh.
    StdRecordingDialogHandler ui;
    auto vol = MakeVolume(7, 7, 7, [](int, int, int) { return 200; });
    vol->Build_Display(1, 100);
    // 343 is 7 x 7 x 7 voxels of 1 cubic millimetre, including the outer layer that the mesh
    // leaves outside.
    EXPECT_FLOAT_EQ(vol->surface->GetVolume(), 343.0f);

    // With a level of 0 or below the outside of the sampling box counts as inside: the same shell,
    // facing outward.
    auto below = MakeVolume(7, 7, 7, [](int, int, int) { return -10; });
    // The voxels give -10 + 5 = -5 and the outside of the box 0 + 5 = 5, so inside and outside
    // change places while the crossings stay halfway.
    const Extracted inverted = Extract(*below, 1, -5.0f);
    EXPECT_EQ(inverted.voxelVertices.size(), 216u);
    const Topology t = Inspect(inverted.voxelVertices, inverted.polygons);
    EXPECT_TRUE(t.closed);
    const Extracted upright = Extract(*vol, 1, 100.0f);
    EXPECT_NEAR(t.enclosed, -Inspect(upright.voxelVertices, upright.polygons).enclosed, 1e-9);
    EXPECT_LT(t.enclosed, 0.0);
}

TEST(VolMarchingCube, SingleVoxelAndVoxelOnTheLevel) {
    // One voxel above the level: 6 vertices on its axes, 8 triangles facing it.
    auto one = MakeVolume(5, 5, 5, [](int i, int j, int k) { return i == 2 && j == 2 && k == 2 ? 100 : 0; });
    // The values around the voxel are 50 inside and -50 outside, so each of the six crossings lies
    // half a voxel from the centre.
    const Extracted e = Extract(*one, 1, 50.0f);
    ASSERT_EQ(e.voxelVertices.size(), 6u);
    ASSERT_EQ(e.polygons.size(), 8u);
    const MTH_3D_DOUBLE centre(2, 2, 2);
    std::set<std::array<double, 3>> expected = {{1.5, 2, 2}, {2.5, 2, 2}, {2, 1.5, 2},
                                                {2, 2.5, 2}, {2, 2, 1.5}, {2, 2, 2.5}};
    // Sets are compared, since the order in which the sweep makes the vertices is not the point
    // here.
    std::set<std::array<double, 3>> got;
    for (const MTH_3D_DOUBLE& p : e.voxelVertices) got.insert({p.x, p.y, p.z});
    EXPECT_EQ(got, expected);
    for (const VOL_POLYGON& g : e.polygons) {
        const MTH_3D_DOUBLE &P = e.voxelVertices[g.vertex[0]], &Q = e.voxelVertices[g.vertex[1]],
                            &R = e.voxelVertices[g.vertex[2]];
        const MTH_3D_DOUBLE mid((P.x + Q.x + R.x) / 3, (P.y + Q.y + R.y) / 3, (P.z + Q.z + R.z) / 3);
        // The triangle's normal and the direction from its middle to the voxel must point the same
        // way, which means that the face looks inward.
        EXPECT_GT(Dot(Cross(Minus(Q, P), Minus(R, P)), Minus(centre, mid)), 0.0);
    }

    // A voxel exactly on the level, its neighbours below: every crossing falls on it.
    auto on = MakeVolume(5, 5, 5, [](int i, int j, int k) { return i == 2 && j == 2 && k == 2 ? 50 : 0; });
    // The voxel gives exactly 0, which counts as inside, and the crossings on its six edges merge
    // into one vertex. The eight triangles are still produced, shrunk to that point.
    const Extracted f = Extract(*on, 1, 50.0f);
    ASSERT_EQ(f.voxelVertices.size(), 1u);
    EXPECT_EQ(f.voxelVertices[0], centre);
    ASSERT_EQ(f.polygons.size(), 8u);
    for (const VOL_POLYGON& g : f.polygons)
        EXPECT_TRUE(g.vertex[0] == 0 && g.vertex[1] == 0 && g.vertex[2] == 0);
}

TEST(VolMarchingCube, LevelAboveEverythingGivesAnEmptySurface) {
    StdRecordingDialogHandler ui;
    auto vol = MakeVolume(6, 5, 4, [](int i, int j, int k) { return i + j + k; });
    // Leftovers of an earlier run. The highest voxel is 5 + 4 + 3 = 12, so a level of 1000 finds
    // nothing, and the run must reset these measures and not leave them.
    vol->surface->SetGravityPoint(MTH_3D_DOUBLE(9, 9, 9));
    vol->surface->SetInferiorLimit(MTH_3D_DOUBLE(9, 9, 9));
    vol->surface->SetVolume(7.0f);
    vol->Build_Display(1, 1000);
    EXPECT_EQ(vol->surface->GetNbrOfPoints(), 0u);
    EXPECT_EQ(vol->surface->GetNbrOfPolygon(), 0u);
    EXPECT_EQ(vol->surface->GetVolume(), 0.0f);
    EXPECT_EQ(vol->surface->GetInferiorLimit(), MTH_3D_DOUBLE());
    EXPECT_EQ(vol->surface->GetSuperiorLimit(), MTH_3D_DOUBLE());
    EXPECT_EQ(vol->surface->GetGravityPoint(), MTH_3D_DOUBLE());
    EXPECT_TRUE(ui.messages.empty());
}

// A seeded sphere of radius 20 voxels on anisotropic voxels and oblique axes: a closed sphere
// whose enclosed volume and centre match the analytic ones.
TEST(VolMarchingCube, SphereOnObliqueAnisotropicVoxels) {
    std::mt19937 random(20261214);
    std::uniform_real_distribution<double> jitter(-0.5, 0.5);
    // The centre is moved off the grid by up to half a voxel on each axis. The expectations are
    // computed from the same centre, so they hold whatever numbers the distribution yields.
    const double r = 20.0, cx = 24 + jitter(random), cy = 25 + jitter(random), cz = 23 + jitter(random);
    const MTH_3D_DOUBLE voxel(0.8, 1.3, 2.0);
    // Voxels hold 100 x (r - distance) in voxel units, so the level 0.5 lies between stored values.
    auto vol = MakeVolume(
        49, 51, 47,
        [&](int i, int j, int k) {
            const double d = std::sqrt((i - cx) * (i - cx) + (j - cy) * (j - cy) + (k - cz) * (k - cz));
            return static_cast<int>(std::lround(std::clamp(100.0 * (r - d), -3000.0, 3000.0)));
        },
        voxel);
    // Axes: a rotation of about 30 degrees about (1, 2, 2) / 3; upper-left corner away from 0.
    const double ux = 1 / 3.0, uy = 2 / 3.0, uz = 2 / 3.0, c = std::cos(0.52), s = std::sin(0.52);
    // Rodrigues' formula for a rotation by 0.52 radians about a unit vector. A rotation preserves
    // volumes and orientation, so the enclosed volume must stay positive and match the unrotated
    // formula.
    const double R[3][3] = {{c + ux * ux * (1 - c), ux * uy * (1 - c) - uz * s, ux * uz * (1 - c) + uy * s},
                            {uy * ux * (1 - c) + uz * s, c + uy * uy * (1 - c), uy * uz * (1 - c) - ux * s},
                            {uz * ux * (1 - c) - uy * s, uz * uy * (1 - c) + ux * s, c + uz * uz * (1 - c)}};
    VOL_HEADER* h = vol->GetHeaderAddress();
    // Axis a of the volume is column a of the matrix, the image of the unit vector a, and not row
    // a.
    for (int a = 0; a < 3; ++a) h->axes[a] = MTH_3D_VECT_DOUBLE(R[0][a], R[1][a], R[2][a]);
    h->upperLeft.Set3DCoord(-120.5, 33.25, 410.0);
    h->fuzzy = true;

    StdRecordingDialogHandler ui;
    vol->Build_Display(1, 0.5f);
    VOL_DISP& mesh = *vol->surface;
    std::vector<MTH_3D_FLOAT> points(mesh.GetPoints(), mesh.GetPoints() + mesh.GetNbrOfPoints());
    std::vector<VOL_POLYGON> polygons(mesh.GetPolygon(), mesh.GetPolygon() + mesh.GetNbrOfPolygon());
    const Topology t = Inspect(points, polygons);
    EXPECT_TRUE(t.closed);
    EXPECT_EQ(t.components, 1u);
    EXPECT_EQ(
        static_cast<long>(points.size()) - static_cast<long>(t.edges) + static_cast<long>(polygons.size()),
        2);

    // The sphere's volume in voxels, about 33510, times a voxel of 0.8 x 1.3 x 2.0 = 2.08 cubic
    // millimetres.
    const double analytic = 4.0 / 3.0 * kPi * r * r * r * voxel.x * voxel.y * voxel.z;
    EXPECT_NEAR(t.enclosed, analytic, 0.02 * analytic);
    // Two independent measures: the volume inside the triangles and the count of voxels at or
    // above the level. Both must come within 2 percent of the formula and of each other.
    EXPECT_NEAR(t.enclosed, mesh.GetVolume(), 0.02 * mesh.GetVolume());
    EXPECT_NEAR(mesh.GetVolume(), analytic, 0.02 * analytic);

    MTH_3D_DOUBLE centre;
    // The centre is turned from voxel indices into millimetres along the axes, then placed by the
    // header's corner and axes, the frame in which the mesh points lie.
    vol->GetCoordinatesFromVolumeToImage(MTH_3D_DOUBLE(cx * voxel.x, cy * voxel.y, cz * voxel.z), &centre);
    const MTH_3D_DOUBLE g = mesh.GetGravityPoint();
    EXPECT_LT(g.Distance(centre), 0.1);
    // The box holds every point and touches the extremes.
    const MTH_3D_DOUBLE lo = mesh.GetInferiorLimit(), hi = mesh.GetSuperiorLimit();
    float minX = points[0].x, maxZ = points[0].z;
    for (const MTH_3D_FLOAT& p : points) minX = std::min(minX, p.x), maxZ = std::max(maxZ, p.z);
    EXPECT_EQ(lo.x, minX);
    EXPECT_EQ(hi.z, maxZ);
    EXPECT_TRUE(ui.messages.empty());
}

// Random volumes at levels that voxels hold exactly (crossings on corners, shared corners) and
// between values: the extractor equals the plain transcription element by element.
TEST(VolMarchingCube, SweepMatchesTheTranscription) {
    // cubeSize is a float because the transcription steps in float; the extractor is given the
    // same value as a short.
    struct Case {
        unsigned int seed;
        int values;  // voxels in 0 .. values - 1
        float level;
        float cubeSize;
    };
    // For seeds 4 and 7 the level is not above any voxel nor above the 0 assumed outside the box,
    // so everything counts as inside and both meshes are empty. With seed 8 and step 5 in 12
    // voxels, 5 is the one sample per axis inside the box.
    const Case cases[] = {{1, 4, 2.0f, 1},
                          {2, 3, 1.0f, 1},
                          {3, 5, 2.5f, 1},
                          {4, 4, 0.0f, 1},
                          {5, 4, 2.0f, 2},
                          {6, 6, 3.0f, 3},
                          {7, 3, -1.0f, 1},
                          {8, 2, 1.0f, 5},
                          // Mostly outside, mostly inside: runs of eight alike cubes are crossed at once.
                          {9, 40, 38.5f, 1},
                          {10, 40, 1.5f, 1}};
    // Shows that the cases really reach the merging of vertices on corners; without it the
    // comparison could pass and never test that part.
    bool sawSharedCorner = false;
    for (const Case& c : cases) {
        std::mt19937 random(c.seed);
        auto vol =
            MakeVolume(12, 12, 12, [&](int, int, int) { return static_cast<int>(random() % c.values); });
        const Mesh reference = Transcription(*vol, c.cubeSize, c.level);
        const Extracted e = Extract(*vol, static_cast<short>(c.cubeSize), c.level);
        ASSERT_EQ(e.voxelVertices.size(), reference.vertices.size()) << c.seed;
        ASSERT_EQ(e.polygons.size(), reference.triangles.size()) << c.seed;
        // Exact equality of the coordinates and of their order: the extractor must create the
        // vertices in the same sequence and round in the same way as the reference.
        for (size_t i = 0; i < reference.vertices.size(); ++i)
            ASSERT_EQ(e.voxelVertices[i], reference.vertices[i]) << c.seed << " vertex " << i;
        for (size_t i = 0; i < reference.triangles.size(); ++i)
            for (int n = 0; n < 3; ++n)
                ASSERT_EQ(e.polygons[i].vertex[n], reference.triangles[i][n]) << c.seed << " triangle " << i;
        for (const auto& tri : reference.triangles)
            if (tri[0] == tri[1] || tri[1] == tri[2]) sawSharedCorner = true;
        // Between stored values the surface is closed and oriented whatever the ambiguous faces.
        if (c.level != std::floor(c.level)) {
            EXPECT_TRUE(Inspect(e.voxelVertices, e.polygons).closed) << c.seed;
        }
    }
    EXPECT_TRUE(sawSharedCorner);
}

// ---- measures ----

TEST(VolMarchingCube, CoordPlacesVoxelVerticesInMillimetres) {
    auto vol = MakeVolume(
        4, 4, 4, [](int, int, int) { return 0; }, MTH_3D_DOUBLE(2, 2, 3));
    VOL_MARCHING_CUBE mc(vol.get(), 1, false, 1.0f);
    // The vertices are put in by hand, so Coord is tested without a sweep. The first becomes (1.5
    // x 2, 2 x 2, 0.5 x 3) = (3, 4, 1.5).
    mc.voxelVertices = {MTH_3D_DOUBLE(1.5, 2, 0.5), MTH_3D_DOUBLE(0, 0, 0)};
    ASSERT_TRUE(mc.Coord());
    ASSERT_EQ(mc.mmVertices.size(), 2u);
    EXPECT_EQ(mc.mmVertices[0], MTH_3D_FLOAT(3, 4, 1.5f));
    EXPECT_EQ(mc.mmVertices[1], MTH_3D_FLOAT(0, 0, 0));

    // Swapped axes and a corner: q = UL + (px vx) a1 + (py vy) a2 + (pz vz) a3.
    VOL_HEADER* h = vol->GetHeaderAddress();
    h->axes[0] = MTH_3D_VECT_DOUBLE(0, 1, 0);
    h->axes[1] = MTH_3D_VECT_DOUBLE(0, 0, -1);
    h->axes[2] = MTH_3D_VECT_DOUBLE(1, 0, 0);
    h->upperLeft.Set3DCoord(10, 20, 30);
    ASSERT_TRUE(mc.Coord());
    // (10, 20, 30) + 3 (0, 1, 0) + 4 (0, 0, -1) + 1.5 (1, 0, 0) = (11.5, 23, 26). Calling Coord
    // again is enough to follow a changed header.
    EXPECT_EQ(mc.mmVertices[0], MTH_3D_FLOAT(11.5f, 23, 26));
}

TEST(VolMarchingCube, EnclosedVolumeCountsVoxelsAtTheIntegerLevel) {
    // Values 90 .. 109 spread over the voxels, some without value (counted all the same).
    const auto value = [](int i, int j, int k) {
        return (i * 7 + j * 3 + k * 11) % 25 == 0 ? 32761 : 90 + (i + 2 * j + 3 * k) % 20;
    };
    auto vol = MakeVolume(9, 8, 7, value, MTH_3D_DOUBLE(0.5, 2, 3));
    // Counts from the formula and not from the stored voxels, as an independent reference for
    // Volume.
    const auto count = [&](int atLeast) {
        int n = 0;
        for (int k = 0; k < 7; ++k)
            for (int j = 0; j < 8; ++j)
                for (int i = 0; i < 9; ++i) n += value(i, j, k) >= atLeast ? 1 : 0;
        return n;
    };
    struct Case {
        float level;
        int atLeast;
    };
    // The level loses its fraction before the comparison: 100.7 counts from 100, 99.6 from 99 and
    // -0.5 from 0. A level of 40000 is more than a voxel can hold, so it must give 0 and not wrap
    // to a negative threshold.
    const Case cases[] = {{100.7f, 100}, {99.6f, 99},       {-0.5f, 0},
                          {100.0f, 100}, {32761.0f, 32761}, {40000.0f, 40000}};
    StdRecordingDialogHandler ui;
    for (const Case& c : cases) {
        VOL_MARCHING_CUBE mc(vol.get(), 1, false, c.level);
        ASSERT_TRUE(mc.Volume());
        // A voxel measures 0.5 x 2 x 3 = 3 cubic millimetres, hence the factor. Volume writes its
        // result straight into the volume's surface.
        EXPECT_FLOAT_EQ(vol->surface->GetVolume(), static_cast<float>(count(c.atLeast) * 3.0)) << c.level;
    }
    // A NaN level meshes nothing and counts nothing.
    vol->Build_Display(1, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(vol->surface->GetVolume(), 0.0f);
    EXPECT_EQ(vol->surface->GetNbrOfPolygon(), 0u);
}

TEST(VolMarchingCube, CubeSizesLevelsAndTheFuzzyFlag) {
    StdRecordingDialogHandler ui;
    // The integer arithmetic comes to 200 - 3 d², with d the distance from (6, 7, 5) in voxels, so
    // a voxel reaches the level 100.5 when d² is at most 33.
    const auto blob = [](int i, int j, int k) {
        return 200 - 12 * ((i - 6) * (i - 6) + (j - 7) * (j - 7) + (k - 5) * (k - 5)) / 4;
    };
    // Builds a new volume for each run, so that no surface from an earlier setting remains in the
    // comparison.
    auto run = [&](float cubeSize, float level, bool fuzzy) {
        auto vol = MakeVolume(13, 14, 11, blob, MTH_3D_DOUBLE(0.7, 0.9, 1.6));
        vol->SetFuzzy(fuzzy);
        vol->Build_Display(cubeSize, level);
        return vol;
    };
    // Exact comparison of points, corner indices and volume. The counts are compared first, since
    // the loops index both meshes with the sizes of one.
    const auto same = [](const VOL_STRUCT& a, const VOL_STRUCT& b) {
        const VOL_DISP &p = *a.surface, &q = *b.surface;
        if (p.GetNbrOfPoints() != q.GetNbrOfPoints() || p.GetNbrOfPolygon() != q.GetNbrOfPolygon())
            return false;
        for (unsigned long i = 0; i < p.GetNbrOfPoints(); ++i)
            if (!(p.GetPoints()[i] == q.GetPoints()[i])) return false;
        for (unsigned long i = 0; i < p.GetNbrOfPolygon(); ++i)
            for (int n = 0; n < 3; ++n)
                if (p.GetPolygon()[i].vertex[n] != q.GetPolygon()[i].vertex[n]) return false;
        return p.GetVolume() == q.GetVolume();
    };
    const auto one = run(1, 100.5f, false);
    const auto two = run(2, 100.5f, false);
    ASSERT_GT(one->surface->GetNbrOfPolygon(), 0u);
    // The volume is a count of voxels and does not depend on the cube size, while the number of
    // mesh points does.
    EXPECT_EQ(one->surface->GetVolume(), two->surface->GetVolume());
    EXPECT_NE(one->surface->GetNbrOfPoints(), two->surface->GetNbrOfPoints());
    EXPECT_TRUE(same(*run(2.9f, 100.5f, false), *two));
    // Zero, negative, below one and not a number all end as a cube size of 1, so the sweep
    // advances in each case.
    for (float size : {0.0f, -3.0f, 0.99f, std::numeric_limits<float>::quiet_NaN()})
        EXPECT_TRUE(same(*run(size, 100.5f, false), *one)) << size;
    EXPECT_TRUE(same(*run(1, 100.5f, true), *one));
    EXPECT_TRUE(ui.messages.empty());

    struct Case {
        float size;
        short expected;
    };
    // Fractions are dropped, and the result is held between 1 and 32767, the largest short, even
    // for an infinite size.
    const Case cases[] = {
        {1.0f, 1},         {2.9f, 2},     {0.5f, 1},  {-3.0f, 1},
        {32767.9f, 32767}, {1e9f, 32767}, {-1e9f, 1}, {std::numeric_limits<float>::infinity(), 32767}};
    for (const Case& c : cases) EXPECT_EQ(VOL_MARCHING_CUBE::CubeSizeFromReal(c.size), c.expected) << c.size;
    auto vol = MakeVolume(3, 3, 3, blob);
    // The constructor raises a size below 1 by itself, so callers that pass a short directly get
    // the same lower bound.
    EXPECT_EQ(VOL_MARCHING_CUBE(vol.get(), 0, false, 1).cubeSize, 1.0f);
    EXPECT_EQ(VOL_MARCHING_CUBE(vol.get(), -7, false, 1).cubeSize, 1.0f);
}

TEST(VolMarchingCube, ImplicitSurfaceAndGetOffset) {
    auto vol = MakeVolume(6, 5, 4, [](int i, int j, int k) { return 100 * k + 10 * j + i; });
    const VOL_MARCHING_CUBE mc(vol.get(), 1, false, 0.5f);
    struct Case {
        double x, y, z, expected;
    };
    // The result is the nearest voxel minus the level 0.5: (1, 1, 1) holds 111. The box runs from
    // 1 to 5, 4 and 3; outside it the value is 0, giving -0.5. (2.5, 1.5, 1.49) rounds to voxel
    // (3, 2, 1), which holds 123.
    const Case cases[] = {
        {1, 1, 1, 110.5},  {5, 4, 3, 344.5},  // box bounds included
        {0, 2, 2, -0.5},   {5.01, 2, 2, -0.5},
        {2, 2, 3.5, -0.5}, {2.5, 1.5, 1.49, 122.5},  // halves away from zero
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(mc.ImplicitSurface(c.x, c.y, c.z), c.expected) << c.x << " " << c.y << " " << c.z;
    // GetOffset returns (level - first) / (second - first): 1 / 4 for the first call and -3 / -8
    // for the third. Equal ends would divide by zero and give the middle instead.
    EXPECT_FLOAT_EQ(VOL_MARCHING_CUBE::GetOffset(-1.0f, 3.0f, 0.0f), 0.25f);
    EXPECT_FLOAT_EQ(VOL_MARCHING_CUBE::GetOffset(2.0f, 2.0f, 0.0f), 0.5f);
    EXPECT_FLOAT_EQ(VOL_MARCHING_CUBE::GetOffset(4.0f, -4.0f, 1.0f), 0.375f);
}

// ---- the run ----

TEST(VolMarchingCube, BuildDisplayKeepsTheSurfaceObjectAndReports) {
    StdRecordingDialogHandler ui;
    auto vol = MakeVolume(8, 8, 8, [](int i, int j, int k) {
        return (i - 4) * (i - 4) + (j - 4) * (j - 4) + (k - 4) * (k - 4) < 7 ? 300 : 0;
    });
    // The address is kept to show that a run refills the same surface object; pointers held by
    // others stay valid.
    VOL_DISP* surface = vol->surface.get();
    surface->GetProperties()->SetShininess(17.0f);
    surface->SetLines({VOL_LINE{{1, 2, 3}}});
    // This old point must give way to the new mesh, while the material and the line set above have
    // to survive the run.
    surface->SetPoints({MTH_3D_FLOAT(1, 2, 3)});

    vol->Build_Display(1.0f, 150.0f);
    EXPECT_EQ(vol->surface.get(), surface);
    EXPECT_EQ(surface->GetProperties()->GetShininess(), 17.0f);
    ASSERT_EQ(surface->GetNbrOfLines(), 1u);
    EXPECT_EQ(surface->GetLine(0)->value[2], 3);
    ASSERT_GT(surface->GetNbrOfPolygon(), 0u);
    // The run also builds the normals, one for each new point, without a separate call to Build
    // here.
    EXPECT_EQ(surface->GetNbrOfPointNormals(), surface->GetNbrOfPoints());
    const MTH_3D_DOUBLE n = *surface->GetPolygonNormal(0);
    EXPECT_GT(n.x * n.x + n.y * n.y + n.z * n.z, 0.0);

    ASSERT_EQ(ui.waitBars.size(), 1u);
    const auto& bar = *ui.waitBars[0];
    EXPECT_EQ(bar.title, "Marching Cube in progress");
    EXPECT_EQ(bar.maximum, 30);
    EXPECT_EQ(bar.position, 25);  // five steps of six: the bar closes short of the end
    const std::vector<std::string> steps = {"Volume calculation", "Facettisations",
                                            "Volume's real coordinates", "Volume limits",
                                            "Volume center of gravity"};
    // The size is checked before stepping back five entries from the end. Other entries may come
    // before the five steps, so the tail alone is compared.
    ASSERT_GE(bar.actions.size(), steps.size());
    EXPECT_EQ(std::vector<std::string>(bar.actions.end() - 5, bar.actions.end()), steps);
    EXPECT_FALSE(bar.alive);
    EXPECT_TRUE(ui.messages.empty());
}

TEST(VolMarchingCube, RefusalsWithoutVolumeHeaderVoxelsOrSurface) {
    StdRecordingDialogHandler ui;
    // An extractor without a volume: each step must return false instead of touching a null, and
    // Execute must end without opening a window or showing a message.
    VOL_MARCHING_CUBE none;
    EXPECT_FALSE(none.Volume());
    EXPECT_FALSE(none.MarchingCube());
    EXPECT_FALSE(none.Coord());
    EXPECT_FALSE(none.Limits());
    EXPECT_FALSE(none.Gravity());
    none.Execute();
    EXPECT_TRUE(ui.waitBars.empty());
    EXPECT_TRUE(ui.messages.empty());

    // Execute gives a volume without surface an empty one first.
    auto vol = MakeVolume(5, 5, 5, [](int i, int j, int k) { return i == 2 && j == 2 && k == 2 ? 100 : 0; });
    vol->surface.reset();
    // Built directly and not through Build_Display, so that its own members can be inspected after
    // Execute.
    VOL_MARCHING_CUBE mc(vol.get(), 1, false, 50.0f);
    mc.Execute();
    ASSERT_TRUE(vol->surface);
    EXPECT_EQ(vol->surface->GetNbrOfPoints(), 6u);
    EXPECT_EQ(vol->surface->GetNbrOfPolygon(), 8u);
    // One voxel of 1 cubic millimetre reaches the level. The gravity point is the mean of the six
    // vertices, which lie in pairs on either side of (2, 2, 2).
    EXPECT_FLOAT_EQ(vol->surface->GetVolume(), 1.0f);
    EXPECT_EQ(vol->surface->GetGravityPoint(), MTH_3D_DOUBLE(2, 2, 2));
    EXPECT_TRUE(mc.mmVertices.empty());  // moved to the surface
    EXPECT_FALSE(mc.waitBar);

    // Without voxels or header Build_Display changes nothing.
    auto noData = MakeVolume(4, 4, 4, [](int, int, int) { return 100; });
    noData->data.reset();
    VOL_DISP* surface = noData->surface.get();
    noData->Build_Display(1, 50);
    EXPECT_EQ(noData->surface.get(), surface);
    EXPECT_EQ(surface->GetNbrOfPoints(), 0u);
    auto noHeader = MakeVolume(4, 4, 4, [](int, int, int) { return 100; });
    noHeader->header.reset();
    noHeader->surface.reset();
    noHeader->Build_Display(1, 50);
    // The missing header is noticed before a surface is made, so the volume stays without one.
    EXPECT_FALSE(noHeader->surface);
    // The one window belongs to mc.Execute above; the two refused calls of Build_Display opened
    // none.
    EXPECT_EQ(ui.waitBars.size(), 1u);
    EXPECT_TRUE(ui.messages.empty());
}

// A step that fails is reported and the run goes on: a row of 2^24 voxels is beyond the
// single-precision sweep, so the triangulation refuses while the enclosed volume is still counted.
TEST(VolMarchingCube, AFailedStepIsShownAndTheRunGoesOn) {
    StdRecordingDialogHandler ui;
    // From 2^24 on a float can no longer hold each whole number: 16777216 + 1 rounds back to
    // 16777216, so positions advanced in float would stop moving.
    auto vol = std::make_unique<VOL_STRUCT>(1u << 24, 1u, 1u);
    ASSERT_TRUE(vol->data && vol->data->GetIDataAddress());
    vol->GetHeaderAddress()->voxelSize.Set3DCoord(1, 1, 1);
    // One voxel above the level gives the counting step a known result, 1 cubic millimetre,
    // although no mesh can be made.
    vol->data->GetIDataAddress()[5] = 100;
    // An old point that must be gone afterwards: a failed triangulation leaves an empty mesh and
    // not the previous one.
    vol->surface->SetPoints({MTH_3D_FLOAT(1, 2, 3)});
    vol->Build_Display(1, 50);
    // One failure gives one message; the steps after it run on the empty mesh without reporting
    // errors of their own.
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, "Marching cube error");
    EXPECT_EQ(ui.messages[0].kind, mtError);
    EXPECT_EQ(ui.messages[0].caption, "Error");
    EXPECT_EQ(vol->surface->GetVolume(), 1.0f);
    EXPECT_EQ(vol->surface->GetNbrOfPoints(), 0u);
    EXPECT_EQ(vol->surface->GetNbrOfPolygon(), 0u);
    ASSERT_EQ(ui.waitBars.size(), 1u);
    // The last step was still announced, which shows that the run did not stop at the failed
    // triangulation.
    EXPECT_EQ(ui.waitBars[0]->actions.back(), "Volume center of gravity");
}
