// The skeleton on a seeded 48^3 tree of tubes against plain transcriptions: whole-volume chamfer
// passes until nothing changes, Euclidean cubes searched whole, the thinning with a queue sorted
// again after every removal and its own simple-point test, and the tracing with linear lists.
#include <StdForms/std_recording_handler.h>
#include <Voxelmill/vpg_skeleton.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "voxelmill_test_util.h"

namespace {

// Values are stored with x running fastest, then y, then z. operator() does no range check, so
// writers must stay inside the volume. at() reads 0 for a position outside, which makes everything
// beyond the faces count as background.
struct Grid {
    int X, Y, Z;
    std::vector<int> v;
    int& operator()(int x, int y, int z) { return v[x + X * (y + Y * z)]; }
    int at(int x, int y, int z) const {
        if (x < 0 || y < 0 || z < 0 || x >= X || y >= Y || z >= Z) return 0;
        return v[x + X * (y + Y * z)];
    }
    // True when the voxel is on no face, so all 26 neighbours exist and can be indexed without a
    // range check.
    bool interior(int x, int y, int z) const {
        return x >= 1 && y >= 1 && z >= 1 && x <= X - 2 && y <= Y - 2 && z <= Z - 2;
    }
};

Grid FromVolume(const VOL_STRUCT& vol) {
    const VOL_DATA& d = *vol.data;
    return Grid{int(d.GetXSize()), int(d.GetYSize()), int(d.GetZSize()), Voxels(vol)};
}

// Offsets in neighbour order.
const std::vector<std::array<int, 3>>& Order() {
    // z is the outer loop, so the 26 offsets run from (-1,-1,-1) to (1,1,1) with the centre left
    // out. The order decides ties in the thinning queue and in the propagation, so another order
    // could give another skeleton or other paths.
    static const std::vector<std::array<int, 3>> o = [] {
        std::vector<std::array<int, 3>> v;
        for (int dz = -1; dz <= 1; ++dz)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (dx || dy || dz) v.push_back({dx, dy, dz});
        return v;
    }();
    return o;
}

// Chamfer weight of one step: 3 across a face, 4 across an edge, 5 across a corner. For (1,1,0) it
// is 1 + 1 + 0 + 2 = 4.
int Step345(const std::array<int, 3>& o) {
    return std::abs(o[0]) + std::abs(o[1]) + std::abs(o[2]) + 2;
}

// Each pass reads a and writes b, so no voxel sees a value from its own pass. Values inside can
// only fall, which ends the loop. With background beside it an object voxel gets 3, and the next
// one inward 6 a pass later.
Grid ChamferMap(const Grid& in, Grid b) {
    Grid a = in;
    for (;;) {
        for (int z = 1; z < a.Z - 1; ++z)
            for (int y = 1; y < a.Y - 1; ++y)
                for (int x = 1; x < a.X - 1; ++x) {
                    int m = kObject;
                    for (const auto& o : Order())
                        m = std::min(m, Step345(o) + a.at(x + o[0], y + o[1], z + o[2]));
                    b(x, y, z) = std::min(a.at(x, y, z), m);
                }
        const bool changed = a.v != b.v;
        // The faces of b are never written, so from the second pass on the faces read are those of
        // the output as handed in, not those of the input. A face holding 7 then offers its inner
        // neighbour 7 + 3 = 10.
        a = b;
        if (!changed) return b;
    }
}

// For growing r, each object voxel without a distance searches its whole cube of half-width r. It
// takes the nearest background voxel in the first cube that holds one, with the root cut to an
// integer: a squared distance of 3 gives 1. Faces keep what out held.
Grid Euclidean(const Grid& in, Grid out) {
    for (int z = 1; z < in.Z - 1; ++z)
        for (int y = 1; y < in.Y - 1; ++y)
            for (int x = 1; x < in.X - 1; ++x) out(x, y, z) = in.at(x, y, z);
    for (int r = 1;; ++r) {
        int assigned = 0;
        // Only centres whose cube fits in the volume are visited, so a voxel close to a face is no
        // longer tried once r passes its distance to that face.
        for (int z = r; z <= in.Z - 1 - r; ++z)
            for (int y = r; y <= in.Y - 1 - r; ++y)
                for (int x = r; x <= in.X - 1 - r; ++x) {
                    // A voxel given a distance at a smaller r no longer holds kObject in out and
                    // is not searched again.
                    if (in.at(x, y, z) != kObject || out(x, y, z) != kObject) continue;
                    float best = 32761.0f;
                    int found = 0;
                    for (int dz = -r; dz <= r; ++dz)
                        for (int dy = -r; dy <= r; ++dy)
                            for (int dx = -r; dx <= r; ++dx) {
                                if (!dx && !dy && !dz) continue;
                                if (in.at(x + dx, y + dy, z + dz) != 0) continue;
                                ++found;
                                if (float(dx * dx + dy * dy + dz * dz) < best)
                                    best = float(dx * dx + dy * dy + dz * dz);
                            }
                    if (found) out(x, y, z) = int(std::sqrt(best)), ++assigned;
                }
        // The first radius that assigns nothing ends the search; object voxels without a distance
        // by then keep kObject. When no cube fits any more the loops are empty, so this always
        // ends.
        if (!assigned) return out;
    }
}

// Components of the cells of a 3 x 3 x 3 cube for which keep() holds, 26- or 6-connected.
template <typename Keep>
std::vector<std::vector<std::array<int, 3>>> CubeComponents(Keep keep, bool six) {
    // keep() is asked with cube indices 0 to 2, the centre being (1,1,1). Each component is a
    // breadth-first list that serves as its own queue.
    std::vector<std::vector<std::array<int, 3>>> comps;
    bool seen[3][3][3] = {};
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i) {
                if (!keep(i, j, k) || seen[i][j][k]) continue;
                std::vector<std::array<int, 3>> c{{i, j, k}};
                seen[i][j][k] = true;
                // The list grows while it is read, so it is walked by index; an iterator would not
                // survive a reallocation.
                for (size_t h = 0; h < c.size(); ++h)
                    for (const auto& o : Order()) {
                        if (six && std::abs(o[0]) + std::abs(o[1]) + std::abs(o[2]) != 1) continue;
                        const int a = c[h][0] + o[0], b = c[h][1] + o[1], d = c[h][2] + o[2];
                        if (a < 0 || b < 0 || d < 0 || a > 2 || b > 2 || d > 2 || seen[a][b][d] ||
                            !keep(a, b, d))
                            continue;
                        seen[a][b][d] = true;
                        c.push_back({a, b, d});
                    }
                comps.push_back(c);
            }
    return comps;
}

// A voxel can go without changing the topology when its object neighbours form one 26-connected
// piece and exactly one 6-connected background piece touches it by a face. The middle of a
// straight line has two object pieces and stays; a voxel with object on all six faces has no
// touching background piece and stays too.
bool Simple(const Grid& g, int x, int y, int z) {
    if (g.at(x, y, z) != kObject) return true;
    auto cell = [&](int i, int j, int k) { return g.at(x + i - 1, y + j - 1, z + k - 1); };
    const auto fore = CubeComponents(
        [&](int i, int j, int k) { return !(i == 1 && j == 1 && k == 1) && cell(i, j, k) == kObject; },
        false);
    // Only the 18 face and edge neighbours count here, the corners being left out. The centre
    // passes the index test but holds kObject, so it never joins the background.
    const auto back = CubeComponents(
        [&](int i, int j, int k) { return (i == 1 || j == 1 || k == 1) && cell(i, j, k) == 0; }, true);
    // A background piece made only of edge cells does not touch the centre by a face and must not
    // be counted.
    int touching = 0;
    for (const auto& c : back)
        touching += std::any_of(c.begin(), c.end(), [](const std::array<int, 3>& p) {
            return std::abs(p[0] - 1) + std::abs(p[1] - 1) + std::abs(p[2] - 1) == 1;
        });
    return fore.size() == 1 && touching == 1;
}

// Exactly one neighbour is not zero. An isolated voxel has 26 zeros and is no end point, but
// Simple() finds no object piece around it and so keeps it as well.
bool EndPoint(const Grid& g, int x, int y, int z) {
    if (g.at(x, y, z) != kObject) return false;
    int zeros = 0;
    for (const auto& o : Order()) zeros += g.at(x + o[0], y + o[1], z + o[2]) == 0;
    return zeros == 25;
}

// Removes border voxels in order of rising chamfer distance, the outermost first, so the object is
// peeled evenly towards its middle. End points and voxels that are not simple stay.
Grid Thin(const Grid& in, Grid out) {
    const Grid radius = ChamferMap(in, in);
    struct Rec {
        int x, y, z, key;
    };
    std::vector<Rec> queue;
    // 0 means not queued, 1 waiting, 255 examined and kept. Only 0 may enter the queue, so a kept
    // voxel is final even if its neighbours are removed later.
    std::vector<int> mark(in.v.size(), 0);
    auto idx = [&](int x, int y, int z) { return x + in.X * (y + in.Y * z); };
    auto byKey = [](const Rec& a, const Rec& b) { return a.key < b.key; };
    for (int z = 1; z < in.Z - 1; ++z)
        for (int y = 1; y < in.Y - 1; ++y)
            for (int x = 1; x < in.X - 1; ++x) {
                if (out(x, y, z) != kObject) continue;
                const bool border = out.at(x, y, z - 1) == 0 || out.at(x, y - 1, z) == 0 ||
                                    out.at(x - 1, y, z) == 0 || out.at(x + 1, y, z) == 0 ||
                                    out.at(x, y + 1, z) == 0 || out.at(x, y, z + 1) == 0;
                if (!border) continue;
                queue.push_back({x, y, z, radius.at(x, y, z)});
                mark[idx(x, y, z)] = 1;
            }
    std::stable_sort(queue.begin(), queue.end(), byKey);
    while (!queue.empty()) {
        const Rec p = queue.front();
        queue.erase(queue.begin());
        mark[idx(p.x, p.y, p.z)] = 0;
        // The test is made when the voxel is taken off, not when it is queued, because removals in
        // between may have changed its neighbourhood.
        if (EndPoint(out, p.x, p.y, p.z) || !Simple(out, p.x, p.y, p.z)) {
            mark[idx(p.x, p.y, p.z)] = 255;
            continue;
        }
        out(p.x, p.y, p.z) = 0;
        const size_t before = queue.size();
        for (const auto& o : Order()) {
            const int a = p.x + o[0], b = p.y + o[1], c = p.z + o[2];
            if (!in.interior(a, b, c) || out(a, b, c) != kObject || mark[idx(a, b, c)] != 0) continue;
            queue.push_back({a, b, c, radius.at(a, b, c)});
            mark[idx(a, b, c)] = 1;
        }
        // Sorting the whole queue again, stably: the new records go behind the equal keys.
        std::stable_sort(queue.begin() + long(before), queue.end(), byKey);
        // The merge needs both parts sorted: the front part still is from the round before, the
        // tail was sorted just above.
        std::inplace_merge(queue.begin(), queue.begin() + long(before), queue.end(), byKey);
    }
    return out;
}

// ---- tracing: one component traced by the path propagation, trunk and branches ----

using P = std::array<int, 3>;

// out gathers the paths of all components, while branches is overwritten for each and ends with
// those of the last. The first branch is the trunk, from start to end; the others run from their
// tip to the voxel where they join.
struct Trace {
    std::vector<std::vector<P>> branches;
    Grid out;
};

bool InList(const std::vector<P>& l, const P& p) {
    return std::find(l.begin(), l.end(), p) != l.end();
}

// Per component: pick a start far from the centre, spread path costs from it, take the costliest
// voxel as the trunk's end, then follow the predecessors for side branches. r holds the radius at
// each voxel.
Trace Dijkstra(const Grid& in, const Grid& r) {
    const size_t N = in.v.size();
    auto idx = [&](const P& p) { return size_t(p[0] + in.X * (p[1] + in.Y * p[2])); };
    Trace t{{}, Grid{in.X, in.Y, in.Z, std::vector<int>(N, 0)}};
    // Components in the labelling's order: breadth first from each seed in scan order.
    std::vector<char> seen(N, 0);
    std::vector<std::vector<P>> comps;
    for (int z = 0; z < in.Z; ++z)
        for (int y = 0; y < in.Y; ++y)
            for (int x = 0; x < in.X; ++x) {
                if (in.at(x, y, z) != kObject || seen[idx({x, y, z})]) continue;
                std::vector<P> c{{x, y, z}};
                seen[idx({x, y, z})] = 1;
                for (size_t h = 0; h < c.size(); ++h)
                    for (const auto& o : Order()) {
                        const P q{c[h][0] + o[0], c[h][1] + o[1], c[h][2] + o[2]};
                        // at() would accept a position outside, but idx() would then address a
                        // wrong or missing entry of seen.
                        if (q[0] < 0 || q[1] < 0 || q[2] < 0 || q[0] >= in.X || q[1] >= in.Y || q[2] >= in.Z)
                            continue;
                        if (in.at(q[0], q[1], q[2]) != kObject || seen[idx(q)]) continue;
                        seen[idx(q)] = 1;
                        c.push_back(q);
                    }
                comps.push_back(c);
            }
    const P none{0, 0, 0};
    for (const auto& comp : comps) {
        std::vector<double> cost(N, 0.0);
        std::vector<P> pred(N, none);
        std::vector<char> done(N, 0), queued(N, 0);
        std::vector<std::vector<P>> branches;
        double sx = 0, sy = 0, sz = 0;
        for (const P& p : comp) sx += p[0], sy += p[1], sz += p[2];
        const double n = double(comp.size());
        P centre{int(std::lround(sx / n)), int(std::lround(sy / n)), int(std::lround(sz / n))};
        auto d2 = [](const P& a, const P& b) {
            return double(a[0] - b[0]) * (a[0] - b[0]) + double(a[1] - b[1]) * (a[1] - b[1]) +
                   double(a[2] - b[2]) * (a[2] - b[2]);
        };
        // The mean of a curved component can fall beside it; the nearest member then takes its
        // place. The distance is measured from the copy c0, since centre itself changes in the
        // loop.
        if (in.at(centre[0], centre[1], centre[2]) != kObject) {
            double best = 1e300;
            const P c0 = centre;
            for (const P& p : comp)
                if (d2(p, c0) < best) best = d2(p, c0), centre = p;
        }
        std::vector<char> member(N, 0);
        for (const P& p : comp) member[idx(p)] = 1;
        P S = comp[0];
        // Starting below zero lets a component of one voxel, at distance 0, be chosen. The strict
        // comparison gives ties to the first voxel in scan order.
        double far = -1;
        for (int z = 1; z < in.Z - 1; ++z)
            for (int y = 1; y < in.Y - 1; ++y)
                for (int x = 1; x < in.X - 1; ++x)
                    if (member[idx({x, y, z})] && d2({x, y, z}, centre) > far)
                        far = d2({x, y, z}, centre), S = {x, y, z};
        t.out(S[0], S[1], S[2]) = kObject;
        // Propagation.
        std::vector<P> queue;
        size_t head = 0;
        P u = S;
        // The queue is first in, first out, not sorted by cost. A waiting voxel can still get a
        // cheaper predecessor; one taken off is final. S is not marked at the start, so a
        // neighbour can give it a predecessor too, and walks back must stop on S itself.
        for (;;) {
            if (in.interior(u[0], u[1], u[2]))
                for (const auto& o : Order()) {
                    const P v{u[0] + o[0], u[1] + o[1], u[2] + o[2]};
                    if (done[idx(v)] || in.at(v[0], v[1], v[2]) != kObject) continue;
                    // Step length over the sum of both radii plus 1, so paths prefer thick places:
                    // a face step costs 1/3 between radii of 1 and 1/5 between radii of 2.
                    const float w =
                        float(std::sqrt(d2(v, u)) / (r.at(v[0], v[1], v[2]) + r.at(u[0], u[1], u[2]) + 1));
                    if (!queued[idx(v)]) {
                        cost[idx(v)] = cost[idx(u)] + w, pred[idx(v)] = u, queue.push_back(v),
                        queued[idx(v)] = 1;
                    } else if (cost[idx(u)] + w < cost[idx(v)]) {
                        cost[idx(v)] = cost[idx(u)] + w, pred[idx(v)] = u;
                    }
                }
            if (head == queue.size()) break;
            u = queue[head++];
            done[idx(u)] = 1;
        }
        P E = S;
        // Costs were reset to 0 for this component, so voxels of other components can never exceed
        // this start value.
        double most = 0;
        for (int z = 1; z < in.Z - 1; ++z)
            for (int y = 1; y < in.Y - 1; ++y)
                for (int x = 1; x < in.X - 1; ++x)
                    if (in.at(x, y, z) == kObject && cost[idx({x, y, z})] > most)
                        most = cost[idx({x, y, z})], E = {x, y, z};
        std::vector<P> trunk{E};
        while (trunk.back() != S) trunk.push_back(pred[idx(trunk.back())]);
        std::reverse(trunk.begin(), trunk.end());
        branches.push_back(trunk);
        // Visits everything whose predecessors lead to p, takes the voxel with the largest cost
        // gain and walks back until it meets path. p must therefore descend from a voxel of path.
        auto search = [&](const P& p, const std::vector<P>& path, bool attached) {
            P best = p;
            float gain = 0;
            std::vector<P> visit{p};
            for (size_t h = 0; h < visit.size(); ++h) {
                const P c = visit[h];
                if (!in.interior(c[0], c[1], c[2])) continue;
                for (const auto& o : Order()) {
                    const P q{c[0] + o[0], c[1] + o[1], c[2] + o[2]};
                    if (in.at(q[0], q[1], q[2]) != kObject || pred[idx(q)] != c) continue;
                    visit.push_back(q);
                    const float g = float(cost[idx(q)]) - float(cost[idx(p)]);
                    if (g > gain) gain = g, best = q;
                }
            }
            // Off the trunk a branch needs a cost gain above 10, about 30 face steps at radius 1.
            // Off another branch it needs at least 31 voxels, tip and joining voxel included.
            if (!attached && !(gain > 10.0f)) return;
            std::vector<P> b{best};
            do b.push_back(pred[idx(b.back())]);
            while (!InList(path, b.back()));
            if (attached && b.size() <= 30) return;
            branches.push_back(b);
        };
        // Runs from the trunk's end down to index 1, leaving out S; the voxel right after S is
        // skipped by the predecessor test.
        for (size_t i = trunk.size(); i-- > 1;) {
            const P uu = trunk[i];
            if (!in.interior(uu[0], uu[1], uu[2]) || pred[idx(uu)] == S) continue;
            for (const auto& o : Order()) {
                const P v{uu[0] + o[0], uu[1] + o[1], uu[2] + o[2]};
                if (in.at(v[0], v[1], v[2]) != kObject || pred[idx(v)] != uu || InList(trunk, v) || v == S)
                    continue;
                search(v, trunk, false);
            }
        }
        // Accepted side branches are appended and so get their own turn in this loop.
        for (size_t k = 1; k < branches.size(); ++k) {
            // A copy, because search() appends to branches and a reallocation would leave a
            // reference dangling.
            const std::vector<P> b = branches[k];
            const P join = b.back();
            for (P uu = b.front(); uu != join && uu != none && uu != E; uu = pred[idx(uu)]) {
                if (!in.interior(uu[0], uu[1], uu[2])) continue;
                for (const auto& o : Order()) {
                    const P v{uu[0] + o[0], uu[1] + o[1], uu[2] + o[2]};
                    if (in.at(v[0], v[1], v[2]) != kObject || pred[idx(v)] != uu) continue;
                    if (InList(trunk, v) || InList(b, v) || v == join || v == E) continue;
                    search(v, b, true);
                }
            }
        }
        for (const auto& b : branches)
            for (const P& p : b) t.out(p[0], p[1], p[2]) = kObject;
        t.branches = branches;
    }
    return t;
}

// outInit fills the output beforehand, which matters because some operations keep its faces; it
// must have the volume's size.
Grid RunCode(VOL_STRUCT& in, int code, const Grid* outInit = nullptr) {
    auto out = MakeVolume(in.data->GetXSize(), in.data->GetYSize(), in.data->GetZSize());
    if (outInit) std::copy(outInit->v.begin(), outInit->v.end(), out->data->GetIDataAddress());
    VPG_SKELETON s(&in);
    s.SetVolOut(out.get());
    s.SetTools(code);
    EXPECT_TRUE(s.Apply()) << code;
    return FromVolume(*out);
}

}  // namespace

TEST(SkeletonTranscription, TreeOfTubes) {
    StdRecordingDialogHandler dialogs;
    auto tree = TreeOfTubes(48, 1, 2.5, 1.5, 2, 0.4, 1.0);
    const Grid in = FromVolume(*tree);
    // Guards against an almost empty tree, on which the comparisons below would pass without
    // testing much.
    ASSERT_GT(std::count(in.v.begin(), in.v.end(), kObject), 1000);

    EXPECT_EQ(RunCode(*tree, 30, &in).v, ChamferMap(in, in).v);
    // A chamfer map over an output holding something else keeps that output's faces.
    Grid sevens{in.X, in.Y, in.Z, std::vector<int>(in.v.size(), 7)};
    EXPECT_EQ(RunCode(*tree, 30, &sevens).v, ChamferMap(in, sevens).v);
    EXPECT_EQ(RunCode(*tree, 44, &sevens).v, Euclidean(in, sevens).v);

    // The output is preloaded with the input, matching Thin(in, in), which starts from a copy of
    // the object.
    const Grid thin = RunCode(*tree, 37, &in);
    EXPECT_EQ(thin.v, Thin(in, in).v);
    const long skeleton = std::count(thin.v.begin(), thin.v.end(), kObject);
    EXPECT_GT(skeleton, 40);
    EXPECT_LT(skeleton, 2000);

    // The tracing of the skeleton: VolOut and the last component's branches.
    auto skel = MakeVolume(48, 48, 48);
    std::copy(thin.v.begin(), thin.v.end(), skel->data->GetIDataAddress());
    auto out = MakeVolume(48, 48, 48);
    VPG_SKELETON d(skel.get());
    d.SetVolOut(out.get());
    d.SetTools(43);
    ASSERT_TRUE(d.Apply());
    const Grid zero{48, 48, 48, std::vector<int>(in.v.size(), 0)};
    // The reference radii are taken on the skeleton itself, not on the tree, and over zeroed
    // faces.
    const Trace t = Dijkstra(thin, Euclidean(thin, zero));
    EXPECT_EQ(Voxels(*out), t.out.v);
    // The sizes must agree before the lists are indexed together; the loop then checks branch
    // order, direction and every voxel.
    ASSERT_EQ(d.GetBranchList().size(), t.branches.size());
    for (size_t k = 0; k < t.branches.size(); ++k) {
        const VPG_POINT_LIST& b = *d.GetBranchList()[k];
        ASSERT_EQ(b.size(), t.branches[k].size()) << k;
        for (size_t i = 0; i < b.size(); ++i)
            EXPECT_EQ((P{b[i].x, b[i].y, b[i].z}), t.branches[k][i]) << k << " " << i;
    }
    // More than the trunk alone, so the side-branch search was really exercised.
    EXPECT_GT(t.branches.size(), 1u);
    EXPECT_FALSE(d.GetNodeList().empty());
}
