// Skeletons of binary volumes (object 32761, background 0): chamfer and Euclidean distance maps,
// the medial axis of local maxima, topological thinning ordered by distance with its point tests
// (simple, border, end and junction points), the junction map and the end-point and junction
// lists; on a finished skeleton, the trunk, branches and branches on branches of every connected
// component traced by one propagation of path costs, the pruning of short end branches, and the
// branch tree cut from the branches at their joining voxels.
//
// Conventions:
// - Neighbours are visited with dz outermost, then dy, then dx, each from -1 to 1; interior voxels
//   are those at least one voxel inside every face; whole-volume scans run z, then y, then x.
// - Reading a voxel outside a volume gives 0; writing one is ignored.
// - Every operation that writes VolOut (every code of Apply, the path operations and the pruning)
//   first checks VolIn and VolOut: false when one is missing, and false with "Taille du volume de
//   sortie invalide" when their sizes differ; nothing is written then. The point tests read a
//   missing volume as background.
// - The object owns everything it makes: the radius volume (GetVol and GetRadiusVolume lend it
//   until it is replaced or the object dies), the work cubes and labellings, every point list,
//   branch, piece and tree node. Lists handed out by the free functions belong to the caller.
// - Path costs propagate first in, first out with no re-queue (a voxel's cost may still drop while
//   it waits, but what was reached through it keeps its cost): not a shortest-path order. The
//   trunks and branches depend on that order, so it is kept.
#pragma once

#include <Voxelmill/vpg_connexity_processing.h>
#include <Voxelmill/vpg_filter.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

// A voxel position of three signed 16-bit coordinates.
struct MTH_3D_INTEGER_S {
    int16_t x = 0, y = 0, z = 0;
    MTH_3D_INTEGER_S() = default;
    MTH_3D_INTEGER_S(int px, int py, int pz)
        : x(static_cast<int16_t>(px)), y(static_cast<int16_t>(py)), z(static_cast<int16_t>(pz)) {}
    bool operator==(const MTH_3D_INTEGER_S& o) const { return x == o.x && y == o.y && z == o.z; }
    bool operator!=(const MTH_3D_INTEGER_S& o) const { return !(*this == o); }
};

// A point record: a voxel and a key (the distance in the thinning queue, the truncated path cost
// in some trunk lists; only the thinning reads it).
struct VPG_POINT {
    int32_t x = 0, y = 0, z = 0, key = 0;
};

// A list of point records in order, with a count per position beside it so that membership is
// answered without a scan. The first record with given coordinates is the one that counts.
class VPG_POINT_LIST {
  public:
    size_t size() const { return Points.size(); }
    bool empty() const { return Points.empty(); }
    const VPG_POINT& operator[](size_t i) const { return Points[i]; }
    const VPG_POINT& front() const { return Points.front(); }
    const VPG_POINT& back() const { return Points.back(); }
    std::vector<VPG_POINT>::const_iterator begin() const { return Points.begin(); }
    std::vector<VPG_POINT>::const_iterator end() const { return Points.end(); }

    void push_back(const VPG_POINT& p);
    void push_back(int x, int y, int z, int key = 0) { push_back(VPG_POINT{x, y, z, key}); }
    bool Contains(int x, int y, int z) const;
    // Index of the first record at (x, y, z); -1 when there is none.
    int IndexOf(int x, int y, int z) const;
    void EraseAt(size_t i);
    // Removes the first record at (x, y, z); false when there is none.
    bool EraseFirst(int x, int y, int z);

  private:
    static uint64_t Key(int x, int y, int z) {
        return (uint64_t(uint32_t(x) & 0x1FFFFF) << 42) | (uint64_t(uint32_t(y) & 0x1FFFFF) << 21) |
               uint64_t(uint32_t(z) & 0x1FFFFF);
    }
    std::vector<VPG_POINT> Points;
    std::unordered_map<uint64_t, uint32_t> Counts;
};

using VPG_POINT_LIST_PTR = std::shared_ptr<VPG_POINT_LIST>;

// A node of the branch tree: one piece of skeleton between a tip or joining voxel and the next
// joining voxel or tip.
struct VPG_BRANCH_NODE {
    MTH_3D_INTEGER_S Start;  // the end nearer the root
    MTH_3D_INTEGER_S End;
    int TreeNumber = 0;
    int Number = 0;  // 0 for the root, then in order of creation
    int NbPoints = 0;
    float Radius = 0.0f;       // radius map at End
    VPG_POINT_LIST_PTR Piece;  // shared with the branch it was cut from
    int Reserved = 0;
    int Parent = -1;            // position of the parent in the node list; -1 for a root
    std::vector<int> Children;  // positions of the children in the node list
};

class VPG_SKELETON : public VPG_FILTER_VIRTUAL {
  public:
    explicit VPG_SKELETON(VOL_STRUCT* in);
    VPG_SKELETON(VOL_STRUCT* in, VOL_STRUCT* voi);
    ~VPG_SKELETON();
    VPG_SKELETON(const VPG_SKELETON&) = delete;
    VPG_SKELETON& operator=(const VPG_SKELETON&) = delete;

    // Code 7 (which Apply refuses), chamfer kernel 16, no work cubes or labellings, counts 0.
    void SetDefaultParameters();
    // 29 Chanfrein(0), 30 CarteChanfrein(0), 37 DOHT, 42 Junction, 43 Dijkstra, 44 EDT,
    // 45 AxeMedian; any other code false with VolOut untouched.
    [[nodiscard]] bool Apply();

    // ---- distance maps and thinning ----

    // One chamfer pass from VolIn into VolOut (interior voxels only) with the current kernel's
    // step costs truncated to integers. Modes 0 and 1 are the same pass; another mode gives false
    // with nothing written.
    [[nodiscard]] bool Chanfrein(int mode);
    // Chamfer passes until nothing changes (mode 0); any other mode gives false with nothing
    // written. The outer faces of VolOut keep their values.
    [[nodiscard]] bool CarteChanfrein(int mode);
    // Euclidean distance, in voxels, of every interior object voxel to the nearest background
    // voxel within the cube of the smallest radius that holds one; voxels whose cube would cross a
    // face of the volume keep 32761. Progress window "Map distance computing".
    [[nodiscard]] bool EDT();
    // 32761 at every interior voxel of VolIn above 0 that no neighbour exceeds; 0 elsewhere.
    [[nodiscard]] bool AxeMedian();
    // Peels VolOut from the smallest chamfer distance (kernel 21) upward, removing border voxels
    // that are simple and no end point; a voxel refused once stays. Outer faces are never
    // removed. The chamfer map becomes RadiusVolume.
    [[nodiscard]] bool DOHT();
    // 32761 at the junction points of the skeleton in VolIn, 0 at its other object voxels.
    [[nodiscard]] bool Junction();
    // Every voxel of VolOut becomes 32761.
    [[nodiscard]] bool ExtractSkel();

    // Point tests on VolOut (Is_Junction on VolIn).
    bool Is_Simple(int x, int y, int z);
    bool Is_Exterior(int x, int y, int z);
    bool Is_End_Point(int x, int y, int z);
    bool Is_Deletable(int x, int y, int z);
    bool Is_Junction(int x, int y, int z);

    // Interior object voxels of VolIn with exactly one object neighbour / more than two.
    [[nodiscard]] bool ListEndPoint();
    [[nodiscard]] bool ListJunction();
    const VPG_POINT_LIST* _EndPointList() const { return EndPointList.get(); }
    const VPG_POINT_LIST* _JunctionList() const { return JunctionList.get(); }

    // The radius volume, lent (null before DOHT or GetRadiusVolume, and after Dijkstra).
    VOL_STRUCT* GetVol() const { return RadiusVolume.get(); }
    // Replaces the radius volume by the Euclidean map of vol and lends it; VolIn and VolOut are
    // put back, the code stays 44. Null when vol has no voxels.
    [[nodiscard]] VOL_STRUCT* GetRadiusVolume(VOL_STRUCT* vol);

    // ---- paths and branches ----

    // Code 43: for every 26-connected component of VolIn, the trunk from the voxel farthest from
    // the centre to the far end of the path costs, the side branches whose cost gain exceeds 10.0,
    // the branches on branches of more than 30 records, drawn into VolOut (cleared first), and the
    // branch tree of each component.
    [[nodiscard]] bool Dijkstra();
    // As Dijkstra, every pass starting at S (SetS); tips and joining voxels collected over all
    // passes.
    [[nodiscard]] bool NewDijkstraManual();
    // Trunk and side branches whose gain exceeds 8.0 of every component (at most 500) drawn into
    // VolOut; progress window; no lists kept.
    [[nodiscard]] bool NewDijkstra();
    // The component of S: trunk (costs 100 x, first discovery only) and branches drawn into VolOut;
    // one root node. The argument is not read.
    [[nodiscard]] bool Dijkstra_bis_skel(bool unused = false);
    // Branch searches from p, whose predecessor lies on path; cost and pred are per-voxel arrays
    // of VolIn (index x + X (y + Y z)); a predecessor (0, 0, 0) means none. The float is not read.
    bool DetectBranch(MTH_3D_INTEGER_S p, double* cost, const VPG_POINT_LIST* path, MTH_3D_INTEGER_S* pred,
                      float unused = 0.0f);
    bool DetectAttachedBranch(MTH_3D_INTEGER_S p, double* cost, const VPG_POINT_LIST* path,
                              MTH_3D_INTEGER_S* pred, float unused = 0.0f);
    bool NewDetectBranch(MTH_3D_INTEGER_S p, double* cost, const VPG_POINT_LIST* path,
                         MTH_3D_INTEGER_S* pred);
    // Sets to 0 in VolOut the end branches of the skeleton in VolIn of 20 voxels or fewer (the
    // junction stays) and isolated segments of 20 voxels or fewer; a walk that ends nowhere (a
    // closed loop) removes nothing.
    [[nodiscard]] bool DeleteBranch();

    void SetS(MTH_3D_INTEGER_S s) { S = s; }
    MTH_3D_INTEGER_S GetS() const { return S; }
    static double Dist(MTH_3D_INTEGER_S a, MTH_3D_INTEGER_S b);
    static bool IsInList(int x, int y, int z, const VPG_POINT_LIST* list);
    // Index of the first record at (x, y, z); -1 when there is none or no list.
    static int NbInList(int x, int y, int z, const VPG_POINT_LIST* list);
    // Labels the object voxels of VolIn with 26 neighbours; the node list becomes empty.
    void Recherche_composantes_connexes();

    // ---- state, for callers that read the results ----

    const std::vector<VPG_POINT_LIST_PTR>& GetBranchList() const { return BranchList; }
    const std::vector<VPG_BRANCH_NODE>& GetNodeList() const { return NodeList; }
    const VPG_POINT_LIST* GetTrunk() const { return Trunk.get(); }
    const VPG_POINT_LIST* GetTipList() const { return TipList.get(); }
    const VPG_POINT_LIST* GetJoinList() const { return JoinList.get(); }
    const VPG_CONNEXITY_PROCESSING::ComponentList* GetComponents() const { return Components; }
    int GetNbComp_fore() const { return NbComp_fore; }
    int GetNbComp_back() const { return NbComp_back; }
    int GetNbNodes() const { return NbNodes; }
    int GetParentBranch() const { return ParentBranch; }
    int GetCurrentComponent() const { return CurrentComponent; }
    const VOL_STRUCT* GetCube_fore() const { return Cube_fore.get(); }
    const VOL_STRUCT* GetCube_back() const { return Cube_back.get(); }

  private:
    // Per-voxel state of a propagation.
    struct PathMap {
        std::vector<double> cost;
        std::vector<MTH_3D_INTEGER_S> pred;
        std::vector<uint8_t> done, queued;
        void Reset(size_t n);
    };

    bool CheckVolumes() const;
    bool IsInterior(int x, int y, int z) const;
    int In(int x, int y, int z) const;
    int Out(int x, int y, int z) const;
    void SetOut(int x, int y, int z, int v);
    size_t Index(int x, int y, int z) const;
    // The cubes and the two labellings of a point test, filled from vol around p.
    void FillCubes(const VOL_STRUCT& vol, int x, int y, int z);
    // Components of the foreground cube, and of the background cube that touch p by a face.
    static int CountFore(const VPG_CONNEXITY_PROCESSING& fore);
    static int CountBack(const VPG_CONNEXITY_PROCESSING& back);
    // The chamfer step cost of each neighbour, from the current kernel.
    void StepCosts(int w[27]) const;
    // Path propagation from s with radius map r; hundred: costs 100 x and first discovery only.
    void Propagate(PathMap& map, MTH_3D_INTEGER_S s, const VOL_STRUCT& r, bool hundred) const;
    // The voxel of greatest cost (strictly, from 0) among the interior object voxels of VolIn;
    // s when none exceeds 0. hundred compares 0.01 x cost in single precision.
    MTH_3D_INTEGER_S FarEnd(const PathMap& map, MTH_3D_INTEGER_S s, bool hundred) const;
    // Collects best and its predecessors up to and including the first voxel of path.
    bool BestDescendant(MTH_3D_INTEGER_S p, const double* cost, const MTH_3D_INTEGER_S* pred,
                        MTH_3D_INTEGER_S& best, float& gain) const;
    VPG_POINT_LIST_PTR WalkToPath(MTH_3D_INTEGER_S best, const VPG_POINT_LIST* path,
                                  const MTH_3D_INTEGER_S* pred) const;
    // Dijkstra and NewDijkstraManual share everything but the start point and the tree rules.
    [[nodiscard]] bool TraceComponents(bool manual);
    // The branch tree of one component from BranchList, TipList and JoinList.
    void BuildTrees(bool manual, VPG_POINT_LIST& gatheredTips, VPG_POINT_LIST& gatheredJoins,
                    const VOL_STRUCT* radius);
    void Expand(bool manual, int& treeNumber, std::vector<VPG_POINT_LIST_PTR>& pieces,
                const VPG_POINT_LIST& gatheredJoins, const VOL_STRUCT* radius);
    // Appends the node for piece (start, end) to NodeList and returns its position.
    int AddNode(MTH_3D_INTEGER_S start, MTH_3D_INTEGER_S end, int tree, const VPG_POINT_LIST_PTR& piece,
                int parent, const VOL_STRUCT* radius);

    std::unique_ptr<VOL_STRUCT> Cube_fore;
    std::unique_ptr<VOL_STRUCT> Cube_back;
    std::unique_ptr<VPG_CONNEXITY_PROCESSING> Connexity_fore;
    std::unique_ptr<VPG_CONNEXITY_PROCESSING> Connexity_back;
    int NbComp_fore = 0;
    int NbComp_back = 0;
    std::unique_ptr<VPG_POINT_LIST> JunctionList;
    std::unique_ptr<VPG_POINT_LIST> EndPointList;
    std::vector<VPG_POINT_LIST_PTR> BranchList;
    std::vector<VPG_BRANCH_NODE> NodeList;
    int NbNodes = 0;
    int ParentBranch = 0;
    int CurrentComponent = 0;
    MTH_3D_INTEGER_S S;
    std::unique_ptr<VPG_CONNEXITY_PROCESSING> Labelling;  // keeps Components alive
    VPG_CONNEXITY_PROCESSING::ComponentList* Components = nullptr;
    VPG_POINT_LIST_PTR Trunk;
    VPG_POINT_LIST_PTR JoinList;
    VPG_POINT_LIST_PTR TipList;
    std::unique_ptr<VOL_STRUCT> RadiusVolume;
};

// The end points / junction points of the skeleton vol as a new list of new records (x, y, z); an
// empty list when vol has none, null when vol has no voxels.
[[nodiscard]] std::unique_ptr<VPG_POINT_LIST> GetEndPointList(VOL_STRUCT* vol);
[[nodiscard]] std::unique_ptr<VPG_POINT_LIST> GetJunctionList(VOL_STRUCT* vol);
