// ICP point registration: the iterative closest-point loop of MTC_3D_3D, its nearest-point
// searches, the export of the registered points and the free pairing function Mtc_Appariate.
#include <Matching/mtc_3d_3d.h>
#include <Matching/mtc_functions.h>
#include <StdForms/std_dialogs.h>
#include <StdForms/std_wait_bar.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <locale>
#include <sstream>

#include "mtc_exported.h"

namespace {

constexpr const char* kEmptyLists = "Les listes de points sont vides ";

// Single-precision Euclidean distance: each squared difference rounded to float, summed in float.
float FloatDistance(const MTH_3D_FLOAT& a, const MTH_3D_FLOAT& b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    const float sum = dx * dx + dy * dy + dz * dz;
    return std::sqrt(sum);
}

// The reference points in a balanced k-d tree (an implicit one: the node of range [lo, hi) is
// its middle element, split on the axis of its depth), with the number of points of each subtree
// not yet taken in the current iteration. It gives exactly what the exhaustive greedy search gives
// (the nearest free point by MTH_3D_DOUBLE::Distance, ties to the lower index) without visiting
// every point: subtrees that are wholly taken, or that lie farther than the best so far, are
// skipped.
class ReferenceTree {
  public:
    ReferenceTree(const MTH_3D_DOUBLE* points, int n)
        : points_(points), n_(n), order_(static_cast<size_t>(n)) {
        for (int i = 0; i < n; ++i) order_[i] = i;
        Build(0, n, 0);
        free_.resize(static_cast<size_t>(n));
        slot_.resize(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) slot_[order_[i]] = i;
    }

    // Every point free again.
    void Reset() { Count(0, n_); }

    // Index of the nearest free point (ties: the lower index), or -1 when none is free; with
    // anyPoint, the nearest of all.
    int Nearest(const MTH_3D_DOUBLE& p, bool anyPoint) const {
        Best best;
        Search(p, 0, n_, 0, anyPoint, best);
        return best.index;
    }

    void Take(int index) {
        const int s = slot_[index];
        int lo = 0, hi = n_;
        while (lo < hi) {
            const int mid = lo + (hi - lo) / 2;
            --free_[mid];
            if (s == mid) return;
            if (s < mid)
                hi = mid;
            else
                lo = mid + 1;
        }
    }

  private:
    struct Best {
        int index = -1;
        double distance = 0.0;
    };

    static double Coordinate(const MTH_3D_DOUBLE& p, int axis) {
        return axis == 0 ? p.x : axis == 1 ? p.y : p.z;
    }

    void Build(int lo, int hi, int depth) {
        if (hi - lo <= 1) return;
        const int mid = lo + (hi - lo) / 2;
        const int axis = depth % 3;
        std::nth_element(order_.begin() + lo, order_.begin() + mid, order_.begin() + hi, [&](int a, int b) {
            return Coordinate(points_[a], axis) < Coordinate(points_[b], axis);
        });
        Build(lo, mid, depth + 1);
        Build(mid + 1, hi, depth + 1);
    }

    int Count(int lo, int hi) {
        if (lo >= hi) return 0;
        const int mid = lo + (hi - lo) / 2;
        free_[mid] = 1 + Count(lo, mid) + Count(mid + 1, hi);
        return free_[mid];
    }

    void Search(const MTH_3D_DOUBLE& p, int lo, int hi, int depth, bool anyPoint, Best& best) const {
        if (lo >= hi) return;
        const int mid = lo + (hi - lo) / 2;
        if (!anyPoint && free_[mid] == 0) return;
        const int index = order_[mid];
        const MTH_3D_DOUBLE& q = points_[index];
        // Free means: not taken itself. The subtree count also holds its children.
        const bool taken = !anyPoint && free_[mid] == SubtreeFree(lo, mid) + SubtreeFree(mid + 1, hi);
        if (!taken) {
            const double d = q.Distance(p);
            if (best.index < 0 || d < best.distance || (d == best.distance && index < best.index)) {
                best.index = index;
                best.distance = d;
            }
        }
        const int axis = depth % 3;
        const double delta = Coordinate(p, axis) - Coordinate(q, axis);
        const bool leftFirst = delta < 0;
        // The far side can hold a point only as far as the splitting plane; a small margin keeps
        // rounding from dropping an equally distant point of lower index.
        const double plane = std::fabs(delta);
        Search(p, leftFirst ? lo : mid + 1, leftFirst ? mid : hi, depth + 1, anyPoint, best);
        if (best.index < 0 || plane <= best.distance * (1.0 + 1e-12) + 1e-300)
            Search(p, leftFirst ? mid + 1 : lo, leftFirst ? hi : mid, depth + 1, anyPoint, best);
    }

    int SubtreeFree(int lo, int hi) const { return lo < hi ? free_[lo + (hi - lo) / 2] : 0; }

    const MTH_3D_DOUBLE* points_;
    int n_;
    std::vector<int> order_;  // point indices in tree order
    std::vector<int> free_;   // per node: free points of its subtree
    std::vector<int> slot_;   // tree position of each point index
};

}  // namespace

bool MTC_3D_3D::ComputeByICP() {
    if (ListeRef_D == nullptr || ListeFlot_D == nullptr || NbRef <= 0 || NbFlot <= 0) {
        Std_MessageDialog(kEmptyLists, mtInformation, "Information");
        return false;
    }
    if (Parameters.size() < 6) return false;
    const size_t n = static_cast<size_t>(NbFlot);
    std::vector<MTH_3D_DOUBLE> A(n), B(n), C(n);
    ICPListOfReferenceAlignedPoints.reset();
    ICPListOfFloatingAlignedPoints.reset();

    // Centring on a private copy: adding and then subtracting t would not give the caller's
    // coordinates back bit for bit.
    double t[3] = {0.0, 0.0, 0.0};
    if (Center) {
        double r[3] = {0, 0, 0}, f[3] = {0, 0, 0};
        for (int j = 0; j < NbRef; ++j) {
            r[0] += ListeRef_D[j].x;
            r[1] += ListeRef_D[j].y;
            r[2] += ListeRef_D[j].z;
        }
        for (size_t i = 0; i < n; ++i) {
            f[0] += ListeFlot_D[i].x;
            f[1] += ListeFlot_D[i].y;
            f[2] += ListeFlot_D[i].z;
        }
        for (int k = 0; k < 3; ++k) t[k] = r[k] / NbRef - f[k] / static_cast<double>(n);
    }
    std::vector<MTH_3D_DOUBLE> centred(n);
    for (size_t i = 0; i < n; ++i)
        centred[i].Set3DCoord(ListeFlot_D[i].x + t[0], ListeFlot_D[i].y + t[1], ListeFlot_D[i].z + t[2]);
    B = centred;

    ChangeRefMatrix = std::make_unique<MTH_MATRIX_CHGREF>();
    ChangeRefMatrix->SetDimension(NbFlot);

    TSTD_WAIT_BAR bar;
    bar.SetTitle("Registration optimisation");
    bar.SetNbOfSteps(IterationMax);
    bar.Step("  ");

    AffectedRef = std::make_unique<char[]>(static_cast<size_t>(NbRef));
    ChangeRefMatrix->SetRef1(centred.data());
    ReferenceTree tree(ListeRef_D, NbRef);
    int done = 0;
    do {
        // The greedy pairing of ClosestPoint, served by the tree.
        std::memset(AffectedRef.get(), 0, static_cast<size_t>(NbRef));
        tree.Reset();
        for (size_t i = 0; i < n; ++i) {
            int j = tree.Nearest(B[i], false);
            if (j >= 0) {
                tree.Take(j);
                AffectedRef[j] = 1;
            } else {
                j = tree.Nearest(B[i], true);
            }
            A[i] = ListeRef_D[j];
        }
        ChangeRefMatrix->SetRef2(A.data());
        if (!ChangeRefMatrix->ComputeFromSetsByQuaternion()) {
            ChangeRefMatrix->SetRef1(nullptr);
            ChangeRefMatrix->SetRef2(nullptr);
            return false;
        }
        ChangeRefMatrix->ChangeRefCost(true, C.data());
        bar.Step("  ");
        B = C;
        ++done;
    } while (done < IterationMax);

    // The final solve on the caller's own points with the last pairing: the transform then holds
    // the centring translation too.
    ChangeRefMatrix->SetRef1(ListeFlot_D);
    ChangeRefMatrix->SetRef2(A.data());
    const bool solved = ChangeRefMatrix->ComputeFromSetsByQuaternion();
    if (!solved) {
        ChangeRefMatrix->SetRef1(nullptr);
        ChangeRefMatrix->SetRef2(nullptr);
        return false;
    }
    auto registered = std::make_unique<MTH_3D_DOUBLE[]>(n);
    ChangeRefMatrix->ChangeRefCost(true, registered.get());
    ICPListOfFloatingAlignedPoints = std::make_unique<MTH_3D_DOUBLE[]>(n);
    ICPListOfReferenceAlignedPoints = std::make_unique<MTH_3D_DOUBLE[]>(n);
    for (size_t i = 0; i < n; ++i) {
        ICPListOfFloatingAlignedPoints[i] = registered[i];
        ICPListOfReferenceAlignedPoints[i] = A[i];
    }
    RegistredSet = std::move(registered);
    GeomtriqueRegistrationCost = ChangeRefMatrix->GetCost();
    // The sets were this run's working arrays: the matrix must not keep pointing at them.
    ChangeRefMatrix->SetRef2(nullptr);
    ChangeRefMatrix->SetComputed(true);

    double r[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i][j] = ChangeRefMatrix->Get(i, j);
    double rz = 0, ry = 0, rx = 0;
    Mtc_AnglesFromRotation(r, rz, ry, rx);
    Parameters[0] = ChangeRefMatrix->Get(0, 3);
    Parameters[1] = ChangeRefMatrix->Get(1, 3);
    Parameters[2] = rz;
    Parameters[3] = rx;
    Parameters[4] = ry;
    Parameters[5] = ChangeRefMatrix->Get(2, 3);
    return true;
}

void MTC_3D_3D::ClosestPoint(MTH_3D_DOUBLE p, MTH_3D_DOUBLE* out) {
    if (ListeRef_D == nullptr || NbRef <= 0 || out == nullptr) return;
    const bool flags = AffectedRef != nullptr;
    int best = -1;
    double bestDistance = 0.0;
    for (int j = 0; j < NbRef; ++j) {
        if (flags && AffectedRef[j]) continue;
        const double d = ListeRef_D[j].Distance(p);
        if (best < 0 || d < bestDistance) {
            best = j;
            bestDistance = d;
        }
    }
    if (best >= 0) {
        if (flags) AffectedRef[best] = 1;
    } else {
        // Every reference point is taken: the point goes to its nearest one all the same.
        for (int j = 0; j < NbRef; ++j) {
            const double d = ListeRef_D[j].Distance(p);
            if (best < 0 || d < bestDistance) {
                best = j;
                bestDistance = d;
            }
        }
    }
    *out = ListeRef_D[best];
}

int MTC_3D_3D::ClosestPointNOTAffectedPoint(MTH_3D_FLOAT p, MTH_3D_FLOAT* out) const {
    if (ListeRef_F == nullptr || NbRef <= 0) return -1;
    int best = 0;
    float bestDistance = FloatDistance(p, ListeRef_F[0]);
    for (int j = 0; j < NbRef; ++j) {
        const float d = FloatDistance(p, ListeRef_F[j]);
        if (d <= bestDistance) {
            best = j;
            bestDistance = d;
        }
    }
    if (out != nullptr) *out = ListeRef_F[best];
    return best;
}

int MTC_3D_3D::ClosestPointNOTAffectedPoint1(MTH_3D_FLOAT p, const MTH_3D_FLOAT* list,
                                             MTH_3D_FLOAT* out) const {
    if (list == nullptr || NbFlot <= 0) return -1;
    int best = 0;
    float bestDistance = FloatDistance(p, list[0]);
    for (int j = 1; j < NbFlot; ++j) {
        const float d = FloatDistance(p, list[j]);
        if (d < bestDistance) {
            best = j;
            bestDistance = d;
        }
    }
    if (out != nullptr) *out = list[best];
    return best;
}

bool MTC_3D_3D::WriteRegistredSet(const std::string& path) const {
    if (RegistredSet == nullptr) return false;
    std::ofstream file(path, std::ios::out | std::ios::trunc);
    if (!file) return false;
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text.setf(std::ios::fixed);
    text.precision(3);
    for (int i = 0; i < NbFlot; ++i)
        text << RegistredSet[i].x << ',' << RegistredSet[i].y << ',' << RegistredSet[i].z << '\n';
    file << text.str();
    file.close();
    return !file.fail();
}

std::vector<MTH_3D_DOUBLE> MTC_3D_3D::ListeApp() const {
    std::vector<MTH_3D_DOUBLE> list;
    if (RegistredSet == nullptr) return list;
    list.assign(RegistredSet.get(), RegistredSet.get() + NbFlot);
    return list;
}

std::vector<MTH_3D_FLOAT> Mtc_Appariate(const MTH_3D_FLOAT* first, int firstCount, const MTH_3D_FLOAT* second,
                                        int secondCount) {
    using Result = std::vector<MTH_3D_FLOAT>;
    return mtc_exported::Run<Result>("The points could not be paired.", [&](mtc_exported::Call& call) {
        std::vector<MTH_3D_FLOAT> result;
        if (first == nullptr || second == nullptr || firstCount <= 0 || secondCount <= 0) {
            call.Fail("The point lists to pair are missing or empty.");
            return result;
        }
        float c1[3] = {0, 0, 0}, c2[3] = {0, 0, 0};
        for (int i = 0; i < firstCount; ++i) {
            c1[0] += first[i].x;
            c1[1] += first[i].y;
            c1[2] += first[i].z;
        }
        for (int i = 0; i < secondCount; ++i) {
            c2[0] += second[i].x;
            c2[1] += second[i].y;
            c2[2] += second[i].z;
        }
        float d[3];
        for (int k = 0; k < 3; ++k)
            d[k] = c2[k] / static_cast<float>(secondCount) - c1[k] / static_cast<float>(firstCount);
        result.resize(static_cast<size_t>(secondCount));
        for (int i = 0; i < secondCount; ++i) {
            const MTH_3D_FLOAT q(second[i].x - d[0], second[i].y - d[1], second[i].z - d[2]);
            // The scan looks at first[0], then first[i ..]: kept as it is, callers pair ordered
            // contours with it.
            int best = 0;
            float bestDistance = static_cast<float>(q.Distance(first[0]));
            for (int j = i; j < firstCount; ++j) {
                const float dist = static_cast<float>(q.Distance(first[j]));
                if (dist < bestDistance) {
                    best = j;
                    bestDistance = dist;
                }
            }
            result[static_cast<size_t>(i)] = first[best];
        }
        return result;
    });
}
