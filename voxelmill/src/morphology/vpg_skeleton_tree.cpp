// The branch tree: the branches of a component cut at their joining voxels and hung from tips.
#include <Voxelmill/vpg_skeleton.h>

#include <algorithm>
#include <unordered_set>

namespace {

// Cuts the branches of a component into pieces at joining voxels and links the pieces into trees.
// BuildTrees makes a root from a piece that touches a tip, and Expand then hangs on each node the
// pieces that touch its end voxel. Both take pieces out of one vector, so a piece is used once,
// and erase used tips and joins from TipList and JoinList. Nodes are appended to NodeList, which
// is not cleared here.
MTH_3D_INTEGER_S At(const VPG_POINT& p) {
    return MTH_3D_INTEGER_S(p.x, p.y, p.z);
}

bool Has(const VPG_POINT_LIST* l, MTH_3D_INTEGER_S p) {
    return l != nullptr && l->Contains(p.x, p.y, p.z);
}

void Erase(VPG_POINT_LIST* l, MTH_3D_INTEGER_S p) {
    if (l) l->EraseFirst(p.x, p.y, p.z);
}

}  // namespace

// Returns the index in NodeList, which is what Parent and Children hold; Number is a separate
// count that BuildTrees sets back to 0. The append can move the nodes, so references into NodeList
// do not survive this call.
int VPG_SKELETON::AddNode(MTH_3D_INTEGER_S start, MTH_3D_INTEGER_S end, int tree,
                          const VPG_POINT_LIST_PTR& piece, int parent, const VOL_STRUCT* radius) {
    VPG_BRANCH_NODE node;
    node.Start = start;
    node.End = end;
    node.TreeNumber = tree;
    node.Number = NbNodes++;
    node.NbPoints = static_cast<int>(piece->size());
    node.Radius = radius ? static_cast<float>(radius->data->GetValue(end.x, end.y, end.z)) : 0.0f;
    node.Piece = piece;
    node.Parent = parent;
    NodeList.push_back(std::move(node));
    return static_cast<int>(NodeList.size()) - 1;
}

void VPG_SKELETON::Expand(bool manual, int& treeNumber, std::vector<VPG_POINT_LIST_PTR>& pieces,
                          const VPG_POINT_LIST& gatheredJoins, const VOL_STRUCT* radius) {
    for (size_t n = 0; n < NodeList.size(); ++n) {
        // Children appended below are visited later by this same loop, so one call grows the tree
        // to its leaves.
        const MTH_3D_INTEGER_S J = NodeList[n].End;
        if (manual && !gatheredJoins.Contains(J.x, J.y, J.z)) continue;
        for (size_t q = 0; q < pieces.size();) {
            const VPG_POINT_LIST_PTR piece = pieces[q];
            const bool forward = At(piece->front()) == J;
            const bool reversed = !forward && At(piece->back()) == J;
            if (!forward && !reversed) {
                ++q;
                continue;
            }
            // A reversed piece keeps its stored voxel order; Start and End of the node give the
            // direction.
            const MTH_3D_INTEGER_S end = forward ? At(piece->back()) : At(piece->front());
            const int child = AddNode(J, end, treeNumber, piece, static_cast<int>(n), radius);
            // A tip reached by a child must not become a root later.
            Erase(TipList.get(), end);
            Erase(JoinList.get(), J);
            NodeList[n].Children.push_back(child);
            pieces.erase(pieces.begin() + static_cast<long>(q));
            q = 0;  // the scan of n starts again from the first remaining piece
        }
    }
}

void VPG_SKELETON::BuildTrees(bool manual, VPG_POINT_LIST& gatheredTips, VPG_POINT_LIST& gatheredJoins,
                              const VOL_STRUCT* radius) {
    if (!TipList) TipList = std::make_shared<VPG_POINT_LIST>();
    if (!JoinList) JoinList = std::make_shared<VPG_POINT_LIST>();

    // 1. Pieces: each branch cut after every joining voxel.
    std::vector<VPG_POINT_LIST_PTR> pieces;
    for (const VPG_POINT_LIST_PTR& b : BranchList) {
        const size_t n = b->size();
        size_t i = 0;
        // Neighbouring pieces share the cut voxel: five voxels with a join at index 2 give 0 to 2
        // and 2 to 4. A branch of one voxel gives no piece.
        while (i + 1 < n) {
            auto piece = std::make_shared<VPG_POINT_LIST>();
            piece->push_back((*b)[i]);
            size_t j = i + 1;
            for (;; ++j) {
                piece->push_back((*b)[j]);
                if (Has(JoinList.get(), At((*b)[j])) || j == n - 1) break;
            }
            const bool whole = i == 0 && j == n - 1;
            i = j;
            const MTH_3D_INTEGER_S first = At(piece->front()), last = At(piece->back());
            // An uncut branch from tip to tip has nothing to hang on it. It gets no node, and its
            // tips are gone before the lists are gathered.
            if (whole && Has(TipList.get(), first) && Has(TipList.get(), last)) {
                Erase(TipList.get(), first);
                Erase(TipList.get(), last);
                continue;
            }
            pieces.push_back(piece);
        }
    }
    // 2. What the trees consume is kept for the end of the operation.
    for (const VPG_POINT& p : *TipList) gatheredTips.push_back(p);
    // Expand tests this copy in manual mode, because JoinList shrinks as children are added.
    for (const VPG_POINT& p : *JoinList) gatheredJoins.push_back(p);

    // 3, 4. Roots at tips, each followed by the expansion of the whole node list.
    int treeNumber = 0;
    NbNodes = 0;
    while (!TipList->empty()) {
        if (manual && JoinList->empty()) {
            while (!TipList->empty()) TipList->EraseAt(0);
            break;
        }
        const MTH_3D_INTEGER_S t = At(TipList->front());
        TipList->EraseAt(0);
        // Making a node changes pieces and invalidates iterators, so each search restarts at the
        // front; this set keeps one tip from looking at a piece twice.
        std::unordered_set<const VPG_POINT_LIST*> examined;
        for (;;) {
            auto it = std::find_if(pieces.begin(), pieces.end(),
                                   [&](const VPG_POINT_LIST_PTR& p) { return examined.count(p.get()) == 0; });
            if (it == pieces.end()) break;
            const VPG_POINT_LIST_PTR s = *it;
            examined.insert(s.get());
            // Gives a root Number 0, with its descendants counted on from there.
            NbNodes = 0;
            const MTH_3D_INTEGER_S first = At(s->front()), last = At(s->back());
            if (first == t) {
                AddNode(t, last, treeNumber, s, -1, radius);
                pieces.erase(it);
                if (Has(TipList.get(), last)) {
                    Erase(TipList.get(), last);
                    if (!manual) ++treeNumber;
                }
                if (Has(JoinList.get(), last)) Expand(manual, treeNumber, pieces, gatheredJoins, radius);
            } else if (last == t && Has(JoinList.get(), first)) {
                AddNode(t, first, treeNumber, s, -1, radius);
                pieces.erase(it);
                Expand(manual, treeNumber, pieces, gatheredJoins, radius);
            }
        }
        if (manual) ++treeNumber;
    }
    // 6. Pieces no root or child took are dropped with the vector.
}
