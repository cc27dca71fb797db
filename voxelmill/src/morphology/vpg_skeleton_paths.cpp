// Paths, branches and pruning on a finished skeleton.
#include <StdForms/std_wait_bar.h>
#include <Voxelmill/vpg_skeleton.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_set>

namespace {

// Traces skeleton lines through object voxels and prunes short branches. Propagate spreads path
// costs from a start voxel, lower where the radius map is high, and leaves a predecessor for each
// voxel it reaches. The costliest voxel ends the trunk, which is read back along the predecessors;
// subtrees that hang off the trunk are then searched for side branches. The searches share
// BranchList, TipList, JoinList and the member S, and draw into VolOut. TraceComponents hands its
// branches to BuildTrees, NewDijkstra only draws them, and DeleteBranch works on end points and
// junctions instead of costs.
constexpr int kObject = VPG_OBJECT;
// Marks "no predecessor". It is also the corner voxel of the volume, but Propagate records a voxel
// as predecessor only after it has passed IsInterior, so the corner cannot turn up as a real one.
const MTH_3D_INTEGER_S kNone(0, 0, 0);

// The 26 neighbour offsets, dz outermost, then dy, then dx.
struct Offset {
    int dx, dy, dz;
};
// Built on the first call and then shared. The order matters: it decides which voxel is queued
// first in Propagate.
const std::vector<Offset>& Neighbours() {
    static const std::vector<Offset> n = [] {
        std::vector<Offset> v;
        for (int dz = -1; dz <= 1; ++dz)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (dx || dy || dz) v.push_back({dx, dy, dz});
        return v;
    }();
    return n;
}

MTH_3D_INTEGER_S At(const VPG_POINT& p) {
    return MTH_3D_INTEGER_S(p.x, p.y, p.z);
}

MTH_3D_INTEGER_S Plus(MTH_3D_INTEGER_S p, const Offset& o) {
    return MTH_3D_INTEGER_S(p.x + o.dx, p.y + o.dy, p.z + o.dz);
}

bool Contains(const VPG_POINT_LIST& l, MTH_3D_INTEGER_S p) {
    return l.Contains(p.x, p.y, p.z);
}

// The Euclidean map of vol in a copy of vol; null when the copy got no voxels.
std::unique_ptr<VOL_STRUCT> RadiusMap(VOL_STRUCT* vol, VOL_STRUCT* into = nullptr) {
    // The map is written to r; into, when given, is merely the volume to copy from in place of
    // vol.
    auto r = std::make_unique<VOL_STRUCT>(into ? into : vol);
    VPG_SKELETON map(vol);
    map.SetVolOut(r.get());
    map.SetTools(44);
    if (!map.Apply()) return nullptr;
    return r;
}

}  // namespace

// Resets all n entries, so one PathMap can serve component after component. A cost of 0 then also
// stands for "not reached", which FarEnd relies on.
void VPG_SKELETON::PathMap::Reset(size_t n) {
    cost.assign(n, 0.0);
    pred.assign(n, kNone);
    done.assign(n, 0);
    queued.assign(n, 0);
}

// A step costs 1 across a face, about 1.414 across an edge and 1.732 across a corner before
// Propagate divides it by the radii.
double VPG_SKELETON::Dist(MTH_3D_INTEGER_S a, MTH_3D_INTEGER_S b) {
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

bool VPG_SKELETON::IsInList(int x, int y, int z, const VPG_POINT_LIST* list) {
    return list != nullptr && list->Contains(x, y, z);
}

int VPG_SKELETON::NbInList(int x, int y, int z, const VPG_POINT_LIST* list) {
    return list ? list->IndexOf(x, y, z) : -1;
}

// Components is handed out by Labelling, so both are members and are dropped together at the end
// of TraceComponents. NodeList is emptied once per run here, because BuildTrees appends to it for
// one component after another.
void VPG_SKELETON::Recherche_composantes_connexes() {
    Labelling = std::make_unique<VPG_CONNEXITY_PROCESSING>(VolIn, kObject);
    Labelling->SetTools(10);
    // No object voxel (or a labelling that failed and said why) leaves no component to trace.
    Components = Labelling->Apply() ? Labelling->GetComponents() : nullptr;
    NodeList.clear();
}

// ---- propagation ----

void VPG_SKELETON::Propagate(PathMap& map, MTH_3D_INTEGER_S s, const VOL_STRUCT& r, bool hundred) const {
    // Spreads from s with a first-in, first-out queue that is not sorted by cost. The cost and
    // predecessor of a voxel can still improve while it waits and are fixed once it is taken out;
    // with hundred set they are fixed at first discovery.
    map.Reset(VolIn->data->GetNbOfVoxels());
    const VOL_DATA& rd = *r.data;
    std::vector<MTH_3D_INTEGER_S> queue;
    size_t head = 0;
    MTH_3D_INTEGER_S u = s;
    for (;;) {
        // Voxels on the border of the volume receive a cost but pass nothing on, which keeps the
        // neighbour indices below inside the arrays. A start on the border therefore reaches
        // nothing.
        if (IsInterior(u.x, u.y, u.z)) {
            const size_t iu = Index(u.x, u.y, u.z);
            const int ru = rd.GetValue(u.x, u.y, u.z);
            for (const Offset& o : Neighbours()) {
                const MTH_3D_INTEGER_S v = Plus(u, o);
                const size_t iv = Index(v.x, v.y, v.z);
                if (map.done[iv] || In(v.x, v.y, v.z) != kObject) continue;
                // Thick parts are cheap, which draws paths toward the middle. A face step between
                // radius values 2 and 3 costs 1 / (3 + 2 + 1) = 0.167, against 1 where both are 0;
                // the added 1 keeps the divisor above zero there.
                const float w = static_cast<float>(Dist(v, u) / (rd.GetValue(v.x, v.y, v.z) + ru + 1));
                // The start voxel is neither queued nor done at first, so a neighbour can queue it
                // again and give it a cost and a predecessor. Walks along the predecessors must
                // therefore test for the start instead of waiting for kNone.
                if (!map.queued[iv]) {
                    map.cost[iv] = map.cost[iu] + (hundred ? 100.0f * w : w);
                    map.pred[iv] = u;
                    queue.push_back(v);
                    map.queued[iv] = 1;
                } else if (!hundred && map.cost[iu] + w < map.cost[iv]) {
                    map.cost[iv] = map.cost[iu] + w;
                    map.pred[iv] = u;
                }
            }
        }
        if (head == queue.size()) break;
        u = queue[head++];
        map.done[Index(u.x, u.y, u.z)] = 1;
    }
}

// Scans the interior of the whole volume, not one component: voxels the propagation did not reach
// have cost 0 and cannot win. On equal costs the first in scan order stays. If no interior voxel
// has a cost above 0, s is returned as its own end.
MTH_3D_INTEGER_S VPG_SKELETON::FarEnd(const PathMap& map, MTH_3D_INTEGER_S s, bool hundred) const {
    const VOL_DATA& d = *VolIn->data;
    const int X = d.GetXSize(), Y = d.GetYSize(), Z = d.GetZSize();
    MTH_3D_INTEGER_S e = s;
    double best = 0.0;
    float bestf = 0.0f;
    for (int z = 1; z < Z - 1; ++z)
        for (int y = 1; y < Y - 1; ++y)
            for (int x = 1; x < X - 1; ++x) {
                if (d.GetValue(x, y, z) != kObject) continue;
                const double c = map.cost[Index(x, y, z)];
                if (hundred) {
                    // Takes the factor 100 out again and compares as float, so costs closer than
                    // float precision count as a tie and the earlier voxel stays.
                    const float f = static_cast<float>(0.01 * c);
                    if (f > bestf) bestf = f, e = MTH_3D_INTEGER_S(x, y, z);
                } else if (c > best) {
                    best = c, e = MTH_3D_INTEGER_S(x, y, z);
                }
            }
    return e;
}

// ---- branch searches ----

bool VPG_SKELETON::BestDescendant(MTH_3D_INTEGER_S p, const double* cost, const MTH_3D_INTEGER_S* pred,
                                  MTH_3D_INTEGER_S& best, float& gain) const {
    // Walks down the predecessor tree from p. best becomes the descendant whose cost exceeds that
    // of p the most, and gain is that excess. Without a costlier descendant best stays p, gain
    // stays 0 and the result is still true; false means missing data or a p outside the volume.
    best = p;
    gain = 0.0f;
    if (!Vpg_HasVoxels(VolIn) || !cost || !pred) return false;
    const VOL_DATA& d = *VolIn->data;
    if (p.x < 0 || p.y < 0 || p.z < 0 || p.x >= int(d.GetXSize()) || p.y >= int(d.GetYSize()) ||
        p.z >= int(d.GetZSize()))
        return false;
    const float base = static_cast<float>(cost[Index(p.x, p.y, p.z)]);
    // The start point can be rediscovered by a neighbour and so close a loop in the predecessors:
    // a voxel is visited once.
    std::unordered_set<size_t> seen{Index(p.x, p.y, p.z)};
    std::vector<MTH_3D_INTEGER_S> visit{p};
    // visit grows inside the loop, hence the index and the copy c: push_back can move the
    // elements.
    for (size_t h = 0; h < visit.size(); ++h) {
        const MTH_3D_INTEGER_S c = visit[h];
        if (!IsInterior(c.x, c.y, c.z)) continue;
        for (const Offset& o : Neighbours()) {
            const MTH_3D_INTEGER_S q = Plus(c, o);
            if (In(q.x, q.y, q.z) != kObject) continue;
            const size_t iq = Index(q.x, q.y, q.z);
            // A voxel is a child of c when its predecessor is c; this test keeps the walk inside
            // the subtree of p.
            if (pred[iq] != c || !seen.insert(iq).second) continue;
            visit.push_back(q);
            const float g = static_cast<float>(cost[iq]) - base;
            if (g > gain) gain = g, best = q;
        }
    }
    return true;
}

VPG_POINT_LIST_PTR VPG_SKELETON::WalkToPath(MTH_3D_INTEGER_S best, const VPG_POINT_LIST* path,
                                            const MTH_3D_INTEGER_S* pred) const {
    // The list runs from tip to joining voxel: its front is best and its back is the first voxel
    // found on path, which is included. DetectBranch and the loops over BranchList depend on this
    // order. With a null path the walk goes on until no predecessor is left.
    auto branch = std::make_shared<VPG_POINT_LIST>();
    branch->push_back(best.x, best.y, best.z);
    MTH_3D_INTEGER_S c = best;
    // Predecessors can form a loop through the start voxel, so the length is capped at the number
    // of voxels in the volume.
    const size_t limit = VolIn->data->GetNbOfVoxels();
    while (branch->size() <= limit) {
        const MTH_3D_INTEGER_S next = pred[Index(c.x, c.y, c.z)];
        if (next == kNone) break;
        c = next;
        branch->push_back(c.x, c.y, c.z);
        if (path && Contains(*path, c)) break;
    }
    return branch;
}

// Records at most one branch from the subtree of p, the one that ends at its costliest voxel. The
// result tells whether the search could run, not whether a branch was kept.
bool VPG_SKELETON::DetectBranch(MTH_3D_INTEGER_S p, double* cost, const VPG_POINT_LIST* path,
                                MTH_3D_INTEGER_S* pred, float) {
    MTH_3D_INTEGER_S best;
    float gain;
    if (!BestDescendant(p, cost, pred, best, gain)) return false;
    // The limit is a cost, so it depends on the scale of the map. Between radius values of 2 a
    // face step costs 1/5, and it takes about 50 steps to get past 10. With the costs times 100
    // used by Dijkstra_bis_skel the same step costs 20, so one is enough.
    if (gain > 10.0f) {
        VPG_POINT_LIST_PTR branch = WalkToPath(best, path, pred);
        if (!TipList) TipList = std::make_shared<VPG_POINT_LIST>();
        if (!JoinList) JoinList = std::make_shared<VPG_POINT_LIST>();
        TipList->push_back(branch->front());
        for (const VPG_POINT& q : *branch) SetOut(q.x, q.y, q.z, kObject);
        JoinList->push_back(branch->back());
        BranchList.push_back(branch);
    }
    return true;
}

bool VPG_SKELETON::DetectAttachedBranch(MTH_3D_INTEGER_S p, double* cost, const VPG_POINT_LIST* path,
                                        MTH_3D_INTEGER_S* pred, float) {
    MTH_3D_INTEGER_S best;
    float gain;
    if (!BestDescendant(p, cost, pred, best, gain)) return false;
    VPG_POINT_LIST_PTR branch = WalkToPath(best, path, pred);
    // Here the number of voxels decides, joining voxel included, and gain plays no part: 31 voxels
    // are kept, 30 are not.
    if (branch->size() > 30) {
        if (!TipList) TipList = std::make_shared<VPG_POINT_LIST>();
        if (!JoinList) JoinList = std::make_shared<VPG_POINT_LIST>();
        TipList->push_back(branch->front());
        JoinList->push_back(branch->back());
        BranchList.push_back(branch);
        for (const VPG_POINT& q : *branch) SetOut(q.x, q.y, q.z, kObject);
    }
    return true;
}

// Draws the branch into VolOut and leaves TipList, JoinList and BranchList untouched, so no
// further branches are searched along it.
bool VPG_SKELETON::NewDetectBranch(MTH_3D_INTEGER_S p, double* cost, const VPG_POINT_LIST* path,
                                   MTH_3D_INTEGER_S* pred) {
    MTH_3D_INTEGER_S best;
    float gain;
    if (!BestDescendant(p, cost, pred, best, gain)) return false;
    if (gain > 8.0f) {
        const VPG_POINT_LIST_PTR branch = WalkToPath(best, path, pred);
        for (const VPG_POINT& q : *branch) SetOut(q.x, q.y, q.z, kObject);
    }
    return true;
}

// ---- Dijkstra and NewDijkstraManual ----

bool VPG_SKELETON::Dijkstra() {
    return TraceComponents(false);
}

bool VPG_SKELETON::NewDijkstraManual() {
    return TraceComponents(true);
}

// With manual set, S is used as it stands and one pair of tip and join lists serves all
// components; otherwise S is chosen for each component and the lists start afresh. If the radius
// map fails, VolOut has already been cleared.
bool VPG_SKELETON::TraceComponents(bool manual) {
    if (!CheckVolumes()) return false;
    VolOut->data->Init(0);
    Recherche_composantes_connexes();
    RadiusVolume = RadiusMap(VolIn, VolOut);
    if (!RadiusVolume) return false;
    RadiusVolume->data->SetPrecision(1.0f);
    const VOL_STRUCT& r = *RadiusVolume;

    PathMap map;
    VPG_POINT_LIST gatheredTips, gatheredJoins;
    if (manual) {
        JoinList = std::make_shared<VPG_POINT_LIST>();
        TipList = std::make_shared<VPG_POINT_LIST>();
    }
    const size_t nbComponents = Components ? Components->size() : 0;
    for (size_t c = 0; c < nbComponents; ++c) {
        CurrentComponent = static_cast<int>(c);
        const VPG_CONNECTED_COMPONENT& component = (*Components)[c];
        if (!manual) {
            JoinList = std::make_shared<VPG_POINT_LIST>();
            TipList = std::make_shared<VPG_POINT_LIST>();
        }
        Trunk = std::make_shared<VPG_POINT_LIST>();
        BranchList.clear();
        NbNodes = 0;
        ParentBranch = -1;

        if (!manual) {
            // The centre is just a point to measure from; S is picked among the residents, of
            // which there must be at least one. For x values 1, 2, 2 the mean 1.67 rounds to 2. In
            // a bent or hollow component the mean can miss the object, and the nearest resident
            // replaces it.
            const MTH_3D_INTEGER* res = component.GetResidents();
            const int n = component.GetNbResidents();
            double sx = 0, sy = 0, sz = 0;
            for (int i = 0; i < n; ++i) sx += res[i].x, sy += res[i].y, sz += res[i].z;
            MTH_3D_INTEGER_S centre(int(std::lround(sx / n)), int(std::lround(sy / n)),
                                    int(std::lround(sz / n)));
            if (In(centre.x, centre.y, centre.z) != kObject) {
                double nearest = std::numeric_limits<double>::infinity();
                // Keeps the mean fixed while centre is overwritten by nearer and nearer voxels.
                MTH_3D_INTEGER_S c0 = centre;
                for (int i = 0; i < n; ++i) {
                    const MTH_3D_INTEGER_S q(res[i].x, res[i].y, res[i].z);
                    const double dq = Dist(q, c0);
                    if (dq < nearest) nearest = dq, centre = q;
                }
            }
            // Farthest interior voxel; ties go to the first in scan order. A component without
            // interior voxel starts at its first voxel.
            long best = -1;
            size_t bestIndex = 0;
            S = MTH_3D_INTEGER_S(res[0].x, res[0].y, res[0].z);
            for (int i = 0; i < n; ++i) {
                if (!IsInterior(res[i].x, res[i].y, res[i].z)) continue;
                // Integer squares keep ties exact. Since best starts at -1, a voxel at distance 0,
                // such as a lone one, is accepted too.
                const long dx = res[i].x - centre.x, dy = res[i].y - centre.y, dz = res[i].z - centre.z;
                const long d2 = dx * dx + dy * dy + dz * dz;
                const size_t idx = Index(res[i].x, res[i].y, res[i].z);
                if (d2 > best || (d2 == best && idx < bestIndex)) {
                    best = d2, bestIndex = idx;
                    S = MTH_3D_INTEGER_S(res[i].x, res[i].y, res[i].z);
                }
            }
        }
        // A copy is needed because the search for branches on branches below overwrites S with
        // joining voxels.
        const MTH_3D_INTEGER_S start = S;
        SetOut(start.x, start.y, start.z, kObject);
        TipList->push_back(start.x, start.y, start.z);
        Propagate(map, start, r, false);
        const MTH_3D_INTEGER_S E = FarEnd(map, start, false);
        TipList->push_back(E.x, E.y, E.z);

        // The trunk [S, ..., E].
        std::vector<MTH_3D_INTEGER_S> back{E};
        // Collects E back to S, with S included; the reverse loop below then puts the trunk in
        // order. For a lone voxel E equals start, and the trunk is that single voxel.
        for (MTH_3D_INTEGER_S u = E; u != start && back.size() <= map.cost.size();) {
            u = map.pred[Index(u.x, u.y, u.z)];
            if (u == kNone) break;
            back.push_back(u);
        }
        for (auto it = back.rbegin(); it != back.rend(); ++it) {
            Trunk->push_back(it->x, it->y, it->z);
            SetOut(it->x, it->y, it->z, kObject);
        }
        BranchList.push_back(Trunk);

        // Side branches of the trunk, from E back toward S.
        for (size_t i = Trunk->size(); i-- > 1;) {
            const MTH_3D_INTEGER_S u = At((*Trunk)[i]);
            if (!IsInterior(u.x, u.y, u.z) || map.pred[Index(u.x, u.y, u.z)] == start) continue;
            for (const Offset& o : Neighbours()) {
                const MTH_3D_INTEGER_S v = Plus(u, o);
                // A neighbour whose predecessor is u is a child of u, and off the trunk it heads a
                // side subtree. The costs and predecessors of the one propagation serve all these
                // searches.
                if (In(v.x, v.y, v.z) != kObject || map.pred[Index(v.x, v.y, v.z)] != u) continue;
                if (Contains(*Trunk, v) || v == start) continue;
                ParentBranch = 0;
                DetectBranch(v, map.cost.data(), Trunk.get(), map.pred.data());
            }
        }
        // Branches on branches, including those found on the way.
        for (size_t k = 1; k < BranchList.size(); ++k) {
            // The copied pointer keeps the list reachable while DetectAttachedBranch appends to
            // BranchList and may move its elements; a reference would not survive that.
            const VPG_POINT_LIST_PTR b = BranchList[k];
            S = At(b->back());
            MTH_3D_INTEGER_S u = At(b->front());
            // Goes from the tip and stops before the joining voxel. The step count ends the walk
            // if the predecessors form a loop.
            for (size_t steps = 0; u != S && u != kNone && u != E && steps <= map.cost.size(); ++steps) {
                if (IsInterior(u.x, u.y, u.z)) {
                    for (const Offset& o : Neighbours()) {
                        const MTH_3D_INTEGER_S v = Plus(u, o);
                        if (In(v.x, v.y, v.z) != kObject || map.pred[Index(v.x, v.y, v.z)] != u) continue;
                        if (Contains(*Trunk, v) || Contains(*b, v) || v == S || v == E) continue;
                        ParentBranch = static_cast<int>(k) + 1;
                        DetectAttachedBranch(v, map.cost.data(), b.get(), map.pred.data());
                    }
                }
                u = map.pred[Index(u.x, u.y, u.z)];
            }
        }
        for (const VPG_POINT_LIST_PTR& b : BranchList)
            for (const VPG_POINT& q : *b) SetOut(q.x, q.y, q.z, kObject);

        // BuildTrees empties TipList and takes entries out of JoinList, so copies are gathered
        // across the components and put in place of both members after the loop.
        BuildTrees(manual, gatheredTips, gatheredJoins, &r);
    }
    TipList = std::make_shared<VPG_POINT_LIST>(std::move(gatheredTips));
    JoinList = std::make_shared<VPG_POINT_LIST>(std::move(gatheredJoins));
    Components = nullptr;
    Labelling.reset();
    RadiusVolume.reset();
    return true;
}

// ---- NewDijkstra ----

bool VPG_SKELETON::NewDijkstra() {
    if (!CheckVolumes()) return false;
    VolOut->data->Init(0);
    // Has to stay in scope until the component loop ends, since components is a pointer obtained
    // from it.
    VPG_CONNEXITY_PROCESSING labelling(VolIn, kObject);
    labelling.SetTools(10);
    labelling.SetNbCompMax(500);
    // No object voxel (or a labelling that failed and said why) leaves no component to trace.
    const bool labelled = labelling.Apply() != 0;
    const std::unique_ptr<VOL_STRUCT> r = RadiusMap(VolIn);
    if (!r) return false;
    const VPG_CONNEXITY_PROCESSING::ComponentList* components =
        labelled ? labelling.GetComponents() : nullptr;
    const size_t nbComponents = components ? components->size() : 0;

    TSTD_WAIT_BAR bar;
    bar.SetTitle("Skeleton processing (vpg_skeleton->newDijkstra");
    bar.SetNbOfSteps(static_cast<int>(nbComponents));
    PathMap map;
    long processed = 0;
    char text[64];
    for (size_t c = 0; c < nbComponents; ++c) {
        CurrentComponent = static_cast<int>(c);
        const VPG_CONNECTED_COMPONENT& component = (*components)[c];
        Trunk = std::make_shared<VPG_POINT_LIST>();
        BranchList.clear();
        NbNodes = 1;
        ParentBranch = 0;
        processed += component.GetNbResidents();
        std::snprintf(text, sizeof text, "%ld voxels processed", processed);
        bar.Step(text);

        const MTH_3D_INTEGER* res = component.GetResidents();
        const int n = component.GetNbResidents();
        const MTH_3D_INTEGER_S first(res[0].x, res[0].y, res[0].z);
        // The start is the resident farthest from the first one. far begins at -1 so that a
        // component of one voxel still sets S.
        double far = -1.0;
        for (int i = 0; i < n; ++i) {
            const MTH_3D_INTEGER_S q(res[i].x, res[i].y, res[i].z);
            const double dq = Dist(q, first);
            if (dq > far) far = dq, S = q;
        }
        const MTH_3D_INTEGER_S start = S;
        SetOut(start.x, start.y, start.z, kObject);
        Trunk->push_back(start.x, start.y, start.z);
        Propagate(map, start, *r, false);
        MTH_3D_INTEGER_S E = start;
        double most = 0.0;
        // Looks at all residents, those on the border of the volume included, whereas FarEnd
        // considers interior voxels only.
        for (int i = 0; i < n; ++i) {
            const double ci = map.cost[Index(res[i].x, res[i].y, res[i].z)];
            if (ci > most) most = ci, E = MTH_3D_INTEGER_S(res[i].x, res[i].y, res[i].z);
        }
        // Trunk: S, then E back toward S.
        std::vector<MTH_3D_INTEGER_S> walk;
        // The stored order is S, E, then back to the voxel before S, so the first two entries need
        // not touch in space. The cast cuts the cost, so 7.9 is stored as 7. walk holds the same
        // voxels without S.
        for (MTH_3D_INTEGER_S u = E; u != start && walk.size() <= map.cost.size();) {
            const size_t iu = Index(u.x, u.y, u.z);
            Trunk->push_back(u.x, u.y, u.z, static_cast<int>(map.cost[iu]));
            walk.push_back(u);
            const MTH_3D_INTEGER_S p = map.pred[iu];
            if (p == kNone) break;
            SetOut(p.x, p.y, p.z, kObject);
            u = p;
        }
        BranchList.push_back(Trunk);
        for (const MTH_3D_INTEGER_S& u : walk) {
            if (!IsInterior(u.x, u.y, u.z) || map.pred[Index(u.x, u.y, u.z)] == start) continue;
            for (const Offset& o : Neighbours()) {
                const MTH_3D_INTEGER_S v = Plus(u, o);
                if (In(v.x, v.y, v.z) != kObject || map.pred[Index(v.x, v.y, v.z)] != u) continue;
                if (Contains(*Trunk, v) || v == start) continue;
                ParentBranch = 1;
                NewDetectBranch(v, map.cost.data(), Trunk.get(), map.pred.data());
            }
        }
        for (const VPG_POINT& q : *Trunk) SetOut(q.x, q.y, q.z, kObject);
        BranchList.clear();
    }
    return true;
}

// ---- Dijkstra_bis_skel ----

bool VPG_SKELETON::Dijkstra_bis_skel(bool) {
    // S and CurrentComponent must be set beforehand. VolOut, TipList, JoinList and NodeList are
    // added to, not cleared, so several calls accumulate. S is changed on the way to the joining
    // voxel of each branch handled.
    if (!CheckVolumes()) return false;
    if (!TipList) TipList = std::make_shared<VPG_POINT_LIST>();
    if (!JoinList) JoinList = std::make_shared<VPG_POINT_LIST>();
    auto trunk = std::make_shared<VPG_POINT_LIST>();
    NbNodes = 1;
    ParentBranch = 0;
    PathMap map;
    const MTH_3D_INTEGER_S start = S;
    SetOut(start.x, start.y, start.z, kObject);
    trunk->push_back(start.x, start.y, start.z);
    const std::unique_ptr<VOL_STRUCT> r = RadiusMap(VolIn);
    if (!r) return false;

    // Costs are times 100 here, so the integers stored in the trunk keep more detail: a step of
    // 0.167 goes in as 16 instead of 0.
    Propagate(map, start, *r, true);
    const MTH_3D_INTEGER_S E = FarEnd(map, start, true);
    std::vector<MTH_3D_INTEGER_S> walk;
    SetOut(E.x, E.y, E.z, kObject);
    for (MTH_3D_INTEGER_S u = E; u != start && walk.size() <= map.cost.size();) {
        const size_t iu = Index(u.x, u.y, u.z);
        trunk->push_back(u.x, u.y, u.z, static_cast<int>(map.cost[iu]));
        SetOut(u.x, u.y, u.z, kObject);
        walk.push_back(u);
        u = map.pred[iu];
        if (u == kNone) break;
    }
    // The trunk alone gets a node here, with Number 1 and the radius at E; side branches go to
    // TipList, JoinList and VolOut.
    VPG_BRANCH_NODE root;
    root.Start = start;
    root.End = E;
    root.TreeNumber = CurrentComponent;
    root.Number = NbNodes++;
    root.NbPoints = static_cast<int>(trunk->size());
    root.Radius = static_cast<float>(r->data->GetValue(E.x, E.y, E.z));
    root.Piece = trunk;
    NodeList.push_back(std::move(root));

    const VOL_DATA& d = *VolIn->data;
    for (int z = 1; z < int(d.GetZSize()) - 1; ++z)
        for (int y = 1; y < int(d.GetYSize()) - 1; ++y)
            for (int x = 1; x < int(d.GetXSize()) - 1; ++x) {
                const size_t i = Index(x, y, z);
                map.done[i] = map.queued[i] = 0;
            }

    for (const MTH_3D_INTEGER_S& u : walk) {
        if (!IsInterior(u.x, u.y, u.z) || map.pred[Index(u.x, u.y, u.z)] == start) continue;
        for (const Offset& o : Neighbours()) {
            const MTH_3D_INTEGER_S v = Plus(u, o);
            if (In(v.x, v.y, v.z) != kObject || map.pred[Index(v.x, v.y, v.z)] != u) continue;
            if (Contains(*trunk, v) || v == start) continue;
            ParentBranch = 1;
            DetectBranch(v, map.cost.data(), trunk.get(), map.pred.data());
        }
    }
    // BranchList serves as a queue: the front branch is searched, finds are appended at the back,
    // and the front is then removed, which leaves the list empty at the end.
    for (int taken = 0; !BranchList.empty(); ++taken) {
        // Held by its own pointer because DetectBranch appends to BranchList during the walk.
        const VPG_POINT_LIST_PTR b = BranchList.front();
        S = At(b->back());
        MTH_3D_INTEGER_S u = At(b->front());
        for (size_t steps = 0; u != S && u != kNone && steps <= map.cost.size(); ++steps) {
            const MTH_3D_INTEGER_S p = map.pred[Index(u.x, u.y, u.z)];
            if (IsInterior(u.x, u.y, u.z) && p != S) {
                for (const Offset& o : Neighbours()) {
                    const MTH_3D_INTEGER_S v = Plus(u, o);
                    if (In(v.x, v.y, v.z) != kObject || map.pred[Index(v.x, v.y, v.z)] != u) continue;
                    if (Contains(*trunk, v) || Contains(*b, v) || v == S) continue;
                    ParentBranch = taken + 1;
                    DetectBranch(v, map.cost.data(), b.get(), map.pred.data());
                }
            }
            u = p;
        }
        for (const VPG_POINT_LIST_PTR& br : BranchList)
            for (const VPG_POINT& q : *br) SetOut(q.x, q.y, q.z, kObject);
        BranchList.erase(BranchList.begin());
    }
    return true;
}

// ---- pruning ----

bool VPG_SKELETON::DeleteBranch() {
    // Lines are followed in VolIn while VolOut receives nothing but zeros, so the skeleton to be
    // pruned must already stand in VolOut.
    if (!CheckVolumes()) return false;
    // Separate objects leave the lists of this one alone. They must outlive E and J, which refer
    // to their lists.
    VPG_SKELETON ends(VolIn), joins(VolIn);
    if (!ends.ListEndPoint() || !joins.ListJunction()) return false;
    const VPG_POINT_LIST& E = *ends._EndPointList();
    const VPG_POINT_LIST& J = *joins._JunctionList();
    for (const VPG_POINT& e : E) {
        VPG_POINT_LIST P;
        P.push_back(e.x, e.y, e.z);
        MTH_3D_INTEGER_S c = At(e);
        bool remove = true;
        // P holds the branch from its end point onward. At 22 voxels it is clearly over the limit
        // of 20 tested below, so long lines are not walked to their end.
        while (!Contains(J, c) && P.size() < 22) {
            std::vector<MTH_3D_INTEGER_S> next;
            for (const Offset& o : Neighbours()) {
                const MTH_3D_INTEGER_S q = Plus(c, o);
                // Leaving out voxels already in P stops the walk from turning back.
                if (In(q.x, q.y, q.z) == kObject && !Contains(P, q)) next.push_back(q);
            }
            if (next.empty()) {
                // A closed loop without junction: nothing tells a branch from the rest.
                remove = false;
                break;
            }
            if (next.size() == 1) {
                c = next.front();
            } else {
                // With several ways on, the walk continues only onto a junction. If none is
                // adjacent the course is ambiguous and the branch is kept.
                bool found = false;
                for (const MTH_3D_INTEGER_S& q : next)
                    if (Contains(J, q)) c = q, found = true;
                if (!found) {
                    remove = false;
                    break;
                }
            }
            // Reaching another end point means a separate line without a junction; it goes into P
            // whole and is removed if it has at most 20 voxels.
            if (Contains(E, c)) {
                P.push_back(c.x, c.y, c.z);
                break;
            }
            // The junction is not put into P, so removing the branch does not clear it.
            if (Contains(J, c)) break;
            P.push_back(c.x, c.y, c.z);
        }
        // Three voxels before a junction give a P of 3 and are cleared; 21 voxels are kept.
        if (remove && P.size() <= 20)
            for (const VPG_POINT& q : P) SetOut(q.x, q.y, q.z, 0);
    }
    return true;
}
