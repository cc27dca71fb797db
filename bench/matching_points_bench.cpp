// Point registration and thin-plate splines of Matching beside peers on the same data:
// - MTC_3D_3D::ComputeByICP, 20,000 points each, 20 iterations, beside an ICP loop doing the same
//   greedy one-to-one pairing through nanoflann's dynamic k-d index (the nearest point still in it,
//   then removePoint; the index made anew each iteration) with the same quaternion solve; the
//   pairing of ours is also checked against the exhaustive greedy search once (counter
//   pairing_identical);
// - MTC_3D_3D::ComputeByICPTPS, n = m = 1,000, temperatures (0.1, 500), beside the same annealing
//   written with Eigen (one symmetric eigendecomposition of the kernel block, O(n^2) per step);
// - Mtc_ApplyICP_TPS_Registration on 256 x 256 x 128 voxels with 500 control points beside the
//   same row products written with Eigen (kernel rows, two float products, the same mapping back).
// Each reports both CPU times and their ratio (ours / peer).
#include <Matching/mtc_3d_3d.h>
#include <Matching/mtc_functions.h>
#include <Maths/mth_matrix_chgref.h>
#include <Maths/mth_random.h>
#include <Volume/vol_struct.h>
#include <benchmark/benchmark.h>

#include <Eigen/Dense>

#include "bench_compare.h"
#include "bench_peer_headers.h"
#ifdef KESTRANO_HAVE_NANOFLANN
KESTRANO_PEER_HEADERS_BEGIN
#include <nanoflann.hpp>
KESTRANO_PEER_HEADERS_END
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace kestrano::bench;

std::vector<MTH_3D_DOUBLE> Cloud(size_t n, unsigned seed, double half) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-half, half);
    std::vector<MTH_3D_DOUBLE> c(n);
    for (auto& p : c) p.Set3DCoord(u(gen), u(gen), u(gen));
    return c;
}

// The floating cloud: the reference turned by a few degrees, shifted and jittered.
std::vector<MTH_3D_DOUBLE> Moved(const std::vector<MTH_3D_DOUBLE>& ref, unsigned seed) {
    // Turns about z, then shifts by (3, -2, 1): without jitter, (100, 0, 0) goes to about (102.8,
    // 5.0, 1). The order is kept, so point i of the result comes from ref[i].
    const double a = 4.0 * std::acos(-1.0) / 180.0, c = std::cos(a), s = std::sin(a);
    std::mt19937 gen(seed);
    std::normal_distribution<double> jitter(0.0, 0.3);
    std::vector<MTH_3D_DOUBLE> out;
    for (const auto& p : ref)
        out.emplace_back(c * p.x - s * p.y + 3 + jitter(gen), s * p.x + c * p.y - 2 + jitter(gen),
                         p.z + 1 + jitter(gen));
    return out;
}

#ifdef KESTRANO_HAVE_NANOFLANN
// Lets nanoflann read the cloud in place, without a copy. It holds just a pointer, so the vector
// must outlive the trees built on it and must not change meanwhile.
struct CloudAdaptor {
    const std::vector<MTH_3D_DOUBLE>* pts;
    size_t kdtree_get_point_count() const { return pts->size(); }
    double kdtree_get_pt(size_t i, size_t d) const {
        const MTH_3D_DOUBLE& p = (*pts)[i];
        return d == 0 ? p.x : d == 1 ? p.y : p.z;
    }
    // Returning false makes nanoflann work out the bounding box itself from the points.
    template <class B>
    bool kdtree_get_bbox(B&) const {
        return false;
    }
};
using KdTree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, CloudAdaptor>,
                                                   CloudAdaptor, 3, size_t>;
using DynamicKdTree =
    nanoflann::KDTreeSingleIndexDynamicAdaptor<nanoflann::L2_Simple_Adaptor<double, CloudAdaptor>,
                                               CloudAdaptor, 3>;

// The peer's ICP: centring, the greedy pairing through the dynamic index (each reference point
// removed once paired), the quaternion solve; the static tree only for a floating point left
// without a free reference point.
double PeerIcp(const std::vector<MTH_3D_DOUBLE>& ref, const std::vector<MTH_3D_DOUBLE>& flot, int iterations,
               const KdTree& tree) {
    const size_t n = flot.size(), m = ref.size();
    // t becomes the reference mean minus the floating mean; adding it to the floating points puts
    // both centroids together before the first pairing. Both clouds must be non-empty because of
    // the divisions.
    double t[3] = {0, 0, 0};
    for (const auto& p : ref) t[0] += p.x / m, t[1] += p.y / m, t[2] += p.z / m;
    for (const auto& p : flot) t[0] -= p.x / n, t[1] -= p.y / n, t[2] -= p.z / n;
    std::vector<MTH_3D_DOUBLE> centred(n), A(n), B, C(n);
    for (size_t i = 0; i < n; ++i)
        centred[i].Set3DCoord(flot[i].x + t[0], flot[i].y + t[1], flot[i].z + t[2]);
    B = centred;
    CloudAdaptor adaptor{&ref};
    MTH_MATRIX_CHGREF fit;
    fit.SetDimension(int(n));
    fit.SetRef1(centred.data());
    for (int it = 0; it < iterations; ++it) {
        // Built anew because the previous iteration removed its paired points. The pairing is
        // greedy in index order: a low i chooses first, and a later point has to take what is
        // left.
        DynamicKdTree free(3, adaptor, nanoflann::KDTreeSingleIndexAdaptorParams(10), m);
        for (size_t i = 0; i < n; ++i) {
            const double q[3] = {B[i].x, B[i].y, B[i].z};
            size_t chosen = m;
            double d2 = 0;
            nanoflann::KNNResultSet<double, size_t> nearest(1);
            nearest.init(&chosen, &d2);
            free.findNeighbors(nearest, q, nanoflann::SearchParams());
            // chosen starts at m, which is no valid index, and so doubles as the mark for nothing
            // found. With 5 floating and 3 reference points, the last two find the index empty and
            // take their nearest point from the full tree, so a reference point may then serve
            // twice.
            if (nearest.size() == 0 || chosen >= m) {
                tree.knnSearch(q, 1, &chosen, &d2);
            } else {
                free.removePoint(chosen);
            }
            A[i] = ref[chosen];
        }
        // The fit always goes from the centred cloud to the current partners, not from the points
        // already moved, so rounding does not build up over the iterations. The moved points in B
        // only steer the next pairing.
        fit.SetRef2(A.data());
        if (!fit.ComputeFromSetsByQuaternion()) return std::nan("");  // shown as the peer's cost
        fit.ChangeRefCost(true, C.data());
        B = C;
    }
    // A last solve with the final pairing but the floating points as given, so the returned cost
    // belongs to a transformation of the original cloud and not of the centred one.
    fit.SetRef1(const_cast<MTH_3D_DOUBLE*>(flot.data()));
    fit.SetRef2(A.data());
    if (!fit.ComputeFromSetsByQuaternion()) return std::nan("");
    fit.ChangeRefCost(false, nullptr);
    return fit.GetCost();
}
#endif

void BM_IcpPoints(benchmark::State& state) {
#ifdef KESTRANO_HAVE_NANOFLANN
    // The counts are passed as short, so n must not exceed 32,767.
    const size_t n = 20000;
    std::vector<MTH_3D_DOUBLE> ref = Cloud(n, 3, 100.0), flot = Moved(ref, 4);
    // Pairing check, once: ours after one iteration against the exhaustive greedy search.
    {
        MTC_3D_3D one(ref.data(), flot.data(), short(n), short(n), 1, 0.01, nullptr);
        one.SetCenter();
        if (!one.ComputeByICP()) state.SkipWithError("the ICP failed");
        std::vector<char> taken(n, 0);
        bool same = true;
        // Exhaustive greedy search: up to n distances for each point, which is why it runs once
        // and outside the timing. The strict comparison gives ties to the lowest index, and the
        // loop stops at the first mismatch.
        for (size_t i = 0; i < n && same; ++i) {
            size_t best = n;
            double bd = 0;
            for (size_t j = 0; j < n; ++j) {
                if (taken[j]) continue;
                const double d = ref[j].Distance(flot[i]);
                if (best == n || d < bd) best = j, bd = d;
            }
            // best is valid here: before step i exactly i of the n reference points are taken, so
            // at least one is still free.
            taken[best] = 1;
            const MTH_3D_DOUBLE& a = one.GetICPListOfReferenceAlignedPoints()[i];
            same = a.x == ref[best].x && a.y == ref[best].y && a.z == ref[best].z;
        }
        state.counters["pairing_identical"] = same ? 1 : 0;
    }
    CloudAdaptor adaptor{&ref};
    // This full tree is built outside the timing, whereas the dynamic index is rebuilt inside it,
    // in each iteration of the peer.
    KdTree tree(3, adaptor, nanoflann::KDTreeSingleIndexAdaptorParams(10));
    double oursCost = 0, peerCost = 0;
    bool fitted = true;
    CompareCpu(
        state,
        [&] {
            // Constructed within the timed part, so each run starts from a fresh state and our
            // set-up is part of the cost.
            MTC_3D_3D ours(ref.data(), flot.data(), short(n), short(n), 20, 0.01, nullptr);
            fitted = ours.ComputeByICP() && fitted;
            oursCost = ours.GetGeomtriqueRegistrationCost();
        },
        [&] { peerCost = PeerIcp(ref, flot, 20, tree); });
    if (!fitted) state.SkipWithError("the ICP failed");
    state.counters["ours_cost"] = oursCost;
    state.counters["peer_cost"] = peerCost;
#else
    state.SkipWithError("nanoflann not installed");
#endif
}

// ---- ICP+TPS ----

std::vector<MTH_3D_FLOAT> ToFloat(const std::vector<MTH_3D_DOUBLE>& v) {
    std::vector<MTH_3D_FLOAT> f;
    for (const auto& p : v) f.emplace_back(float(p.x), float(p.y), float(p.z));
    return f;
}

// The annealing written with Eigen, in double: centring, one-time pairing, X, K, Q2, one
// eigendecomposition of Q2^T K Q2, then per temperature the targets and the two solves.
void PeerIcpTps(const std::vector<MTH_3D_FLOAT>& ref, const std::vector<MTH_3D_FLOAT>& flot, double start,
                double ratio, int draw, Eigen::MatrixXd& C, Eigen::Matrix4d& D) {
    const int n = int(flot.size()), m = int(ref.size());
    Eigen::Vector3d fm = Eigen::Vector3d::Zero(), rm = Eigen::Vector3d::Zero();
    for (const auto& p : flot) fm += Eigen::Vector3d(p.x, p.y, p.z) / n;
    for (const auto& p : ref) rm += Eigen::Vector3d(p.x, p.y, p.z) / m;
    const Eigen::Vector3d s = fm - rm;
    // X holds the floating points in homogeneous form (1, x, y, z), moved by -s so that their
    // centroid falls on that of the reference.
    Eigen::MatrixXd X(n, 4), Y(m, 3);
    for (int i = 0; i < n; ++i) X.row(i) << 1, flot[i].x - s(0), flot[i].y - s(1), flot[i].z - s(2);
    for (int j = 0; j < m; ++j) Y.row(j) << ref[j].x, ref[j].y, ref[j].z;
    std::vector<int> a(n), b(m);
    // Two independent nearest-point searches, a from floating to reference and b the other way.
    // Neither is one-to-one: several points may share a partner, and a and b need not agree.
    for (int i = 0; i < n; ++i) {
        Eigen::Index best;
        (Y.rowwise() - X.row(i).tail<3>()).rowwise().squaredNorm().minCoeff(&best);
        a[i] = int(best);
    }
    for (int j = 0; j < m; ++j) {
        Eigen::Index best;
        (X.rightCols<3>().rowwise() - Y.row(j)).rowwise().squaredNorm().minCoeff(&best);
        b[j] = int(best);
    }
    Eigen::MatrixXd K(n, n);
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < n; ++k) K(i, k) = -(X.row(i) - X.row(k)).norm();
    // The last n - 4 columns of Q are orthogonal to the columns of X. Building C as Q2 * gamma
    // therefore keeps X^T C = 0, which separates the bending from the affine part D. This needs n
    // above 4.
    Eigen::HouseholderQR<Eigen::MatrixXd> qr(X);
    const Eigen::MatrixXd Q = qr.householderQ();
    const Eigen::MatrixXd Q2 = Q.rightCols(n - 4);
    const Eigen::MatrixXd KQ2 = K * Q2;
    const Eigen::MatrixXd A = Q2.transpose() * KQ2;
    // With A = V diag(w) V^T, solving (A + l1 I) for a new l1 only takes a division by w + l1. The
    // costly decomposition is thus done once, before the loop. The kernel -r is positive on the
    // space of Q2, so the divisors stay above zero.
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(A);
    const Eigen::MatrixXd& V = eig.eigenvectors();
    const Eigen::VectorXd& w = eig.eigenvalues();
    const Eigen::Matrix4d XtX = X.transpose() * X;
    const Eigen::Vector3d ySum = Y.colwise().sum().transpose();
    Eigen::MatrixXd Yhat(n, 4);
    const double end = start / ratio;
    double T = start;
    do {
        const double e = draw * 0.001 / n;  // the draw ours makes with the same seed
        for (int i = 0; i < n; ++i) {
            // Column 0 holds the running weight until the rows are normalised. Ignoring e, if
            // point i has partner j1 and is itself the nearest of j1 and j2, the weight is 0.5 +
            // 0.5 + 0.5 = 1.5 and the target is 2/3 j1 + 1/3 j2.
            double weight = e * m + 0.5;
            Eigen::Vector3d t = e * ySum + 0.5 * Y.row(a[i]).transpose();
            Yhat.row(i) << 1, 0, 0, 0;
            Yhat.row(i).tail<3>() = t.transpose();
            Yhat(i, 0) = weight;
        }
        for (int j = 0; j < m; ++j) {
            Yhat.row(b[j]).tail<3>() += 0.5 * Y.row(j);
            Yhat(b[j], 0) += 0.5;
        }
        // The division must come before column 0 is reset to 1, since that column still carries
        // the weight; afterwards the row is a homogeneous point again.
        for (int i = 0; i < n; ++i) {
            Yhat.row(i).tail<3>() /= Yhat(i, 0);
            Yhat(i, 0) = 1;
        }
        // l1 damps the bending, while l2, 100 times smaller per unit of T, pulls D towards the
        // identity. Both shrink with T, so the spline starts stiff and loosens. The targets do not
        // depend on T.
        const double l1 = n * T, l2 = n * 0.01 * T;
        const Eigen::MatrixXd z =
            (V.transpose() * (Q2.transpose() * Yhat)).array().colwise() / (w.array() + l1);
        const Eigen::MatrixXd gamma = V * z;
        C = Q2 * gamma;
        D = (XtX + l2 * Eigen::Matrix4d::Identity()).inverse() *
                (X.transpose() * (Yhat - KQ2 * gamma) - XtX) +
            Eigen::Matrix4d::Identity();
        // With start 0.1 and ratio 500 the end is 0.0002, and the loop makes 86 passes, since
        // 0.93^85 is still above 1/500 and 0.93^86 is below. It runs at least once, so C and D are
        // set, and they keep the result of the last temperature.
        T *= 0.93;
    } while (T >= end);
}

// A constant in place of the clock makes the random seeding repeatable, so the peer can be given a
// draw known beforehand.
long FixedClock() {
    return 77;
}

void BM_IcpTps(benchmark::State& state) {
    const size_t n = 1000;
    const std::vector<MTH_3D_DOUBLE> refD = Cloud(n, 5, 60.0);
    std::vector<MTH_3D_DOUBLE> flotD = Moved(refD, 6);
    // Quadratic in x, so no affine transformation can undo it and the spline has real bending to
    // estimate: x = 60 raises z by 7.2.
    for (auto& p : flotD) p.z += 0.002 * p.x * p.x;  // a bend
    const std::vector<MTH_3D_FLOAT> ref = ToFloat(refD), flot = ToFloat(flotD);
    Mth_SetRandomClock(&FixedClock);
    Mth_InitRandom2(0, 0, 1);
    const int draw = Mth_Random2(0);
    Eigen::MatrixXd C;
    Eigen::Matrix4d D;
    double cDiff = 0;
    bool estimated = true;
    CompareCpu(
        state,
        [&] {
            MTC_3D_3D ours(const_cast<MTH_3D_FLOAT*>(ref.data()), const_cast<MTH_3D_FLOAT*>(flot.data()),
                           short(n), short(n), 1000, 0.01, nullptr);
            ours.SetTemperature(0.1, 500);
            estimated = ours.ComputeByICPTPS() && estimated;
            double scale = 0, diff = 0;
            // C is still empty until the peer has run once. Comparing with an earlier run is valid
            // because the inputs and the draw are the same each time. The result is the largest
            // entry difference over the largest entry of the peer's C.
            if (C.rows() == int(n))
                for (int i = 0; i < int(n); ++i)
                    for (int k = 0; k < 4; ++k) {
                        scale = std::max(scale, std::fabs(C(i, k)));
                        diff = std::max(diff, std::fabs(C(i, k) - ours.GetC_ICP()->Get(i, k)));
                    }
            cDiff = scale > 0 ? diff / scale : 0;
        },
        [&] { PeerIcpTps(ref, flot, 0.1, 500, draw, C, D); });
    if (!estimated) state.SkipWithError("the spline could not be estimated");
    state.counters["c_relative_difference"] = cDiff;  // of the previous run's peer (0 at first)
    Mth_SetRandomClock(nullptr);
}

// ---- resampling through a given spline ----

void BM_ApplyTps(benchmark::State& state) {
    const int X = 256, Y = 256, Z = 128, n = 500;
    auto vol = std::make_unique<VOL_STRUCT>(X, Y, Z);
    VOL_HEADER* h = vol->GetHeaderAddress();
    h->voxelSize.Set3DCoord(1, 1, 1);
    h->axes[0] = MTH_3D_VECT_DOUBLE(1, 0, 0);
    h->axes[1] = MTH_3D_VECT_DOUBLE(0, 1, 0);
    h->axes[2] = MTH_3D_VECT_DOUBLE(0, 0, 1);
    int16_t* v = vol->data->GetIDataAddress();
    // Neighbouring voxels differ, so a source position off by one shows up in the comparison. The
    // values stay within 0 to 3999 and never equal the -1 that marks a position outside the
    // volume.
    for (size_t i = 0; i < size_t(X) * Y * Z; ++i) v[i] = int16_t(i % 4000);
    vol->data->SetMinMax();
    std::mt19937 gen(8);
    std::uniform_real_distribution<float> u(0, 256), small(-0.01f, 0.01f);
    std::vector<MTH_3D_FLOAT> ctrl(n);
    for (auto& p : ctrl) p = MTH_3D_FLOAT(u(gen), u(gen), u(gen) / 2);
    MTH_MATRIX c(n, 4, MTH_TYPE_FLOAT), d(4, 4, MTH_TYPE_FLOAT);
    // Column 0 of the weights stays zero, so with the identity in d the homogeneous coordinate of
    // a mapped point remains 1.
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 4; ++k) c.Set(i, k, k == 0 ? 0.0f : small(gen));
    d.SetIdentity();
    const MTH_3D_FLOAT t(1.5f, -2.0f, 0.5f);

    Eigen::MatrixXf L(n, 4), Cf(n, 4), Df(4, 4);
    for (int i = 0; i < n; ++i) {
        // The shift t is taken off the control points only; the voxel coordinates in P are used as
        // they are.
        L.row(i) << 1, ctrl[i].x - t.x, ctrl[i].y - t.y, ctrl[i].z - t.z;
        for (int k = 0; k < 4; ++k) Cf(i, k) = float(c.Get(i, k));
    }
    Df.setIdentity();
    std::vector<int16_t> peerOut(size_t(X) * Y * Z);
    std::unique_ptr<VOL_STRUCT> ours;
    CompareCpu(
        state,
        [&] {
            ours =
                Mtc_ApplyICP_TPS_Registration(vol.get(), nullptr, ctrl.data(), ctrl.data(), n, n, &c, &d, &t);
        },
        [&] {
            Eigen::MatrixXf P(X, 4), K(X, n), F(X, 4);
            for (int z = 0; z < Z; ++z)
                for (int y = 0; y < Y; ++y) {
                    for (int x = 0; x < X; ++x) P.row(x) << 1, float(x), float(y), float(z);
                    for (int x = 0; x < X; ++x)
                        for (int j = 0; j < n; ++j) {
                            double sum = 0;
                            for (int k = 0; k < 4; ++k) {
                                // The mix of precisions matters because the outputs are compared
                                // voxel by voxel: float difference and square, sum and root in
                                // double, then back to float. The term k = 0 adds nothing, both
                                // sides being 1.
                                const float e = P(x, k) - L(j, k);
                                sum += double(e * e);
                            }
                            K(x, j) = float(-std::sqrt(sum));
                        }
                    F.noalias() = P * Df;
                    F.noalias() += K * Cf;
                    for (int x = 0; x < X; ++x) {
                        // Truncation goes towards zero, so -0.4 becomes 0 and counts as inside,
                        // 255.9 becomes 255, and 256.0 is outside in x. Columns 1 to 3 are read
                        // because column 0 is the homogeneous one.
                        const long long i = (long long)std::trunc(double(F(x, 1)));
                        const long long j = (long long)std::trunc(double(F(x, 2)));
                        const long long k = (long long)std::trunc(double(F(x, 3)));
                        peerOut[(size_t(z) * Y + y) * X + x] =
                            (i >= 0 && i < X && j >= 0 && j < Y && k >= 0 && k < Z)
                                ? v[(size_t(k) * Y + size_t(j)) * X + size_t(i)]
                                : int16_t(-1);
                    }
                }
        });
    // Counts exact mismatches after the timing; 0 means both sides picked the same value for each
    // voxel.
    size_t differ = 0;
    for (int z = 0; z < Z; ++z)
        for (int y = 0; y < Y; ++y)
            for (int x = 0; x < X; ++x)
                differ += ours->data->GetValue(x, y, z) != peerOut[(size_t(z) * Y + y) * X + x];
    state.counters["voxels_differing"] = double(differ);
}

}  // namespace

BENCHMARK(BM_IcpPoints)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_IcpTps)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ApplyTps)->Unit(benchmark::kMillisecond)->Iterations(1);
