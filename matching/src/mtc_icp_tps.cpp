// ICP+TPS registration: the thin-plate spline between the floating and the reference points,
// estimated by a deterministic annealing of the regularised fit, and its application to the
// floating points.
#include <Matching/mtc_3d_3d.h>
#include <Maths/mth_eigen_results.h>
#include <Maths/mth_random.h>
#include <Standard/std_log.h>
#include <Standard/std_program.h>
#include <StdForms/std_dialogs.h>
#include <StdForms/std_wait_bar.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "mtc_tps_detail.h"

namespace mtc_tps {

std::string NumberText(double v) {
    if (std::isnan(v)) return "NAN";
    if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.9e", v);
    // buffer: [-]d.ddddddddde[+-]xx; the ten digits are written out directly so that no binary
    // noise shows beyond the tenth significant digit.
    const char* s = buffer;
    const bool negative = *s == '-';
    if (negative) ++s;
    std::string digits;
    digits.push_back(s[0]);
    digits.append(s + 2, 9);
    const int exponent = std::atoi(s + 12);
    if (exponent + 1 > 10) {
        std::snprintf(buffer, sizeof buffer, "%.9E", v);
        return buffer;
    }
    std::string text = negative ? "-" : "";
    if (exponent < 0) {
        text += '0';
    } else {
        text.append(digits, 0, static_cast<size_t>(exponent) + 1);
    }
    text += '.';
    for (int k = 1; k <= 10; ++k) {
        const int index = exponent + k;
        text += index >= 0 && index < 10 ? digits[static_cast<size_t>(index)] : '0';
    }
    return text;
}

}  // namespace mtc_tps

namespace {

constexpr float kAnnealing = 0.93f;
constexpr float kAffineWeight = 0.01f;
constexpr float kPairingLimit = 1e10f;
constexpr const char* kDiagnosticName = "IcpTpsRegistredSet.txt";

void AddToDiagonal(MTH_MATRIX& m, float v) {
    float* d = m.GetFDataAddress();
    const int n = m.GetNbRows();
    for (int i = 0; i < n; ++i) d[static_cast<size_t>(i) * n + i] += v;
}

// gamma = V diag(1 / (w + shift)) V^T b for the decomposition A = V diag(w) V^T (columns of V the
// eigenvectors). Shifted eigenvalues negligible against the largest are dropped, as the
// pseudo-inverse does for a singular system. z is scratch of w.size() x 4 doubles.
MTH_MATRIX SolveShifted(const std::vector<double>& w, const std::vector<double>& V, float shift,
                        const MTH_MATRIX& b, std::vector<double>& z) {
    const size_t N = w.size();
    double largest = 0.0;
    for (double v : w) largest = std::max(largest, std::fabs(v + shift));
    const double floor = largest * static_cast<double>(N) * 1e-15;
    const float* bd = b.GetFDataAddress();
    std::fill(z.begin(), z.end(), 0.0);
    for (size_t i = 0; i < N; ++i) {
        const double* vi = &V[i * N];
        const float* bi = bd + i * 4;
        for (size_t k = 0; k < N; ++k)
            for (int c = 0; c < 4; ++c) z[k * 4 + c] += vi[k] * bi[c];
    }
    for (size_t k = 0; k < N; ++k) {
        const double d = w[k] + shift;
        const double s = std::fabs(d) > floor ? 1.0 / d : 0.0;
        for (int c = 0; c < 4; ++c) z[k * 4 + c] *= s;
    }
    MTH_MATRIX gamma(static_cast<int>(N), 4, MTH_TYPE_FLOAT);
    float* g = gamma.GetFDataAddress();
    for (size_t i = 0; i < N; ++i) {
        const double* vi = &V[i * N];
        double acc[4] = {0, 0, 0, 0};
        for (size_t k = 0; k < N; ++k)
            for (int c = 0; c < 4; ++c) acc[c] += vi[k] * z[k * 4 + c];
        for (int c = 0; c < 4; ++c) g[i * 4 + c] = static_cast<float>(acc[c]);
    }
    return gamma;
}

}  // namespace

bool MTC_3D_3D::ComputeByICPTPS() {
    StartTemperatureF = static_cast<float>(StartTemperature);
    TemperatureRatioF = static_cast<float>(TemperatureRatio);
    if (ListeRef_F == nullptr || ListeFlot_F == nullptr || NbRef <= 0 || NbFlot <= 0) {
        Std_MessageDialog("Les listes de points sont vides", mtInformation, "Information");
        return false;
    }
    const int n = NbFlot, m = NbRef;

    // Centring, in single precision.
    if (Center) {
        float r[3] = {0, 0, 0}, f[3] = {0, 0, 0};
        for (int j = 0; j < m; ++j) {
            r[0] += ListeRef_F[j].x;
            r[1] += ListeRef_F[j].y;
            r[2] += ListeRef_F[j].z;
        }
        for (int i = 0; i < n; ++i) {
            f[0] += ListeFlot_F[i].x;
            f[1] += ListeFlot_F[i].y;
            f[2] += ListeFlot_F[i].z;
        }
        for (int k = 0; k < 3; ++k)
            GravityShift[k] = f[k] / static_cast<float>(n) - r[k] / static_cast<float>(m);
    } else {
        GravityShift[0] = GravityShift[1] = GravityShift[2] = 0.0f;
    }
    GravityTranslation = std::make_unique<MTH_3D_FLOAT>(GravityShift[0], GravityShift[1], GravityShift[2]);

    C_ICP = std::make_unique<MTH_MATRIX>(n, 4, MTH_TYPE_FLOAT);
    C_ICP->SetZero();
    D_ICP = std::make_unique<MTH_MATRIX>(4, 4, MTH_TYPE_FLOAT);
    D_ICP->SetIdentity();
    if (n <= 4) {
        // No room for the kernel part: the spline stays the centroid shift.
        PrepareForInterpolation();
        return false;
    }

    // The estimate needs n x n matrices: should memory run out on a very large set, the spline
    // stays the centroid shift and the result is false.
    const auto estimate = [&]() -> bool {
        MTH_MATRIX X = mtc_tps::ControlMatrix(ListeFlot_F, n, GravityShift);
        if (!X.IsAllocated()) return false;
        std::vector<MTH_3D_FLOAT> q(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) q[i] = MTH_3D_FLOAT(X.Get(i, 1), X.Get(i, 2), X.Get(i, 3));

        TSTD_WAIT_BAR bar;
        bar.SetTitle("Recalage ICP/TPS ...");
        {
            const float steps = (StartTemperatureF * kAnnealing) / (StartTemperatureF / TemperatureRatioF);
            bar.SetNbOfSteps(std::isfinite(steps) && steps >= 0.0f && steps < 1e6f ? static_cast<int>(steps)
                                                                                   : 0);
        }
        bar.Step("");

        // Pairing, once: the nearest reference point of each centred floating point and the nearest
        // centred floating point of each reference point.
        std::vector<int> a(static_cast<size_t>(n)), b(static_cast<size_t>(m));
        for (int i = 0; i < n; ++i) {
            MTH_3D_FLOAT nearest;
            a[i] = ClosestPointNOTAffectedPoint(q[i], &nearest);
            if (!(static_cast<float>(q[i].Distance(nearest)) <= kPairingLimit)) a[i] = -1;
        }
        for (int j = 0; j < m; ++j) {
            MTH_3D_FLOAT nearest;
            b[j] = ClosestPointNOTAffectedPoint1(ListeRef_F[j], q.data(), &nearest);
            if (!(static_cast<float>(ListeRef_F[j].Distance(nearest)) <= kPairingLimit)) b[j] = -1;
        }

        // The parts that do not depend on the temperature.
        const float* x = X.GetFDataAddress();
        MTH_MATRIX K(n, n, MTH_TYPE_FLOAT);
        if (!K.IsAllocated()) return false;
        float* k = K.GetFDataAddress();
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                k[static_cast<size_t>(i) * n + j] =
                    mtc_tps::Kernel(x + static_cast<size_t>(i) * 4, x + static_cast<size_t>(j) * 4);
        MTH_MATRIX Q, R;
        if (!X.QR(Q, R)) return false;
        const MTH_MATRIX Q1 = Q.GetExtract(0, 0, n, 4);
        const MTH_MATRIX Q2 = Q.GetExtract(0, 4, n, n - 4);
        MTH_MATRIX R1 = R.GetExtract(0, 0, 4, 4);
        for (int i = 1; i < 4; ++i)
            for (int j = 0; j < i; ++j) R1.Set(i, j, 0.0);  // reflection residues below the diagonal
        const MTH_MATRIX Q2t = Q2.Transpose();
        const MTH_MATRIX R1t = R1.Transpose();
        const MTH_MATRIX KQ2 = K * Q2;
        const MTH_MATRIX A = Q2t * KQ2;
        const MTH_MATRIX R1tR1 = R1t * R1;
        const MTH_MATRIX P = R1t * Q1.Transpose();
        for (const MTH_MATRIX* f : {&Q2, &Q2t, &KQ2, &A, &R1tR1, &P})
            if (!f->IsAllocated()) return false;

        // A is fixed and each step solves (A + lambda1 I) gamma = b: one symmetric eigendecomposition
        // A = V diag(w) V^T turns every solve into V diag(1 / (w + lambda1)) V^T b, O(n^2) instead of
        // a factorisation per temperature. Should the decomposition fail, each step factorises.
        const int nk = n - 4;
        const size_t NK = static_cast<size_t>(nk);
        std::vector<double> w, V;
        {
            MTH_MATRIX As(nk, nk, MTH_TYPE_DOUBLE);
            if (As.IsAllocated()) {
                for (int i = 0; i < nk; ++i)
                    for (int j = 0; j < nk; ++j) As.Set(i, j, 0.5 * (A.Get(i, j) + A.Get(j, i)));
                MTH_COMPLEX_ARRAY values, vectors;
                if (As.RealEigenvalueProblem(values, vectors) && values.Order() == NK) {
                    w.resize(NK);
                    V.resize(NK * NK);
                    for (size_t i = 0; i < NK; ++i) {
                        w[i] = values(i, i).re;
                        for (size_t j = 0; j < NK; ++j) V[i * NK + j] = vectors(i, j).re;
                    }
                }
            }
        }
        std::vector<double> z(NK * 4);

        Mth_InitRandom2(0, 0, 1);

        // Sums of the reference points' coordinates, for the uniform perturbation of the soft
        // correspondences.
        float ySum[3] = {0, 0, 0};
        for (int j = 0; j < m; ++j) {
            ySum[0] += ListeRef_F[j].x;
            ySum[1] += ListeRef_F[j].y;
            ySum[2] += ListeRef_F[j].z;
        }
        MTH_MATRIX Yhat(n, 4, MTH_TYPE_FLOAT);
        if (!Yhat.IsAllocated()) return false;
        float* yh = Yhat.GetFDataAddress();
        std::vector<float> weight(static_cast<size_t>(n)), target(static_cast<size_t>(n) * 3);
        MTH_MATRIX identity(4, 4, MTH_TYPE_FLOAT);
        identity.SetIdentity();

        const float end = StartTemperatureF / TemperatureRatioF;
        float T = StartTemperatureF;
        do {
            // Soft correspondences M[j][i] = (W1[i][j] + W2[i][j]) / 2 + e, summed sparsely: each
            // floating point gets half of its own nearest reference point, half of every reference
            // point that chose it, and e of every reference point.
            const int r = Mth_Random2(0);
            const float e = static_cast<float>(r) * 0.001f / static_cast<float>(n);
            for (int i = 0; i < n; ++i) {
                weight[i] = e * static_cast<float>(m);
                for (int c = 0; c < 3; ++c) target[static_cast<size_t>(i) * 3 + c] = e * ySum[c];
            }
            for (int i = 0; i < n; ++i) {
                if (a[i] < 0) continue;
                weight[i] += 0.5f;
                target[static_cast<size_t>(i) * 3] += 0.5f * ListeRef_F[a[i]].x;
                target[static_cast<size_t>(i) * 3 + 1] += 0.5f * ListeRef_F[a[i]].y;
                target[static_cast<size_t>(i) * 3 + 2] += 0.5f * ListeRef_F[a[i]].z;
            }
            for (int j = 0; j < m; ++j) {
                if (b[j] < 0) continue;
                weight[b[j]] += 0.5f;
                target[static_cast<size_t>(b[j]) * 3] += 0.5f * ListeRef_F[j].x;
                target[static_cast<size_t>(b[j]) * 3 + 1] += 0.5f * ListeRef_F[j].y;
                target[static_cast<size_t>(b[j]) * 3 + 2] += 0.5f * ListeRef_F[j].z;
            }
            for (int i = 0; i < n; ++i) {
                yh[static_cast<size_t>(i) * 4] = 1.0f;
                for (int c = 0; c < 3; ++c)
                    yh[static_cast<size_t>(i) * 4 + 1 + c] =
                        target[static_cast<size_t>(i) * 3 + c] / weight[i];
            }

            const float lambda1 = static_cast<float>(n) * 1.0f * T;
            const float lambda2 = static_cast<float>(n) * kAffineWeight * T;
            // Kernel part: gamma solves (A + lambda1 I) gamma = Q2t Yhat (pseudo-inverse when singular).
            const MTH_MATRIX rhs = Q2t * Yhat;
            if (!rhs.IsAllocated()) break;
            MTH_MATRIX gamma;
            if (!w.empty()) {
                gamma = SolveShifted(w, V, lambda1, rhs, z);
            } else {
                MTH_MATRIX S = A;
                AddToDiagonal(S, lambda1);
                gamma = S.SolveLinearSystemByLU(rhs);
                if (gamma.GetStatusError() != 0 || !gamma.IsAllocated()) gamma = S.PseudoInverse() * rhs;
            }
            MTH_MATRIX c = Q2 * gamma;
            // Affine part.
            MTH_MATRIX E = R1tR1;
            AddToDiagonal(E, lambda2);
            MTH_MATRIX Einv = E.Inverse();
            if (Einv.GetStatusError() != 0 || !Einv.IsAllocated()) Einv = E.PseudoInverse();
            MTH_MATRIX d = Einv * (P * (Yhat - KQ2 * gamma) - R1tR1) + identity;
            // A product that could not be formed ends the annealing on the last whole estimate.
            if (!c.IsAllocated() || !d.IsAllocated()) break;
            *C_ICP = std::move(c);
            *D_ICP = std::move(d);

            bar.Step("");
            T = T * kAnnealing;
            // A start at or below zero, or a ratio that makes the end temperature meaningless, runs
            // one iteration instead of never reaching the end.
        } while (!(T < end) && T > 0.0f && std::isfinite(end));
        return true;
    };

    bool estimated = false;
    try {
        estimated = estimate();
    } catch (const std::bad_alloc&) {
        estimated = false;
    }
    if (!estimated) {
        C_ICP->SetZero();
        D_ICP->SetIdentity();
    }
    PrepareForInterpolation();
    return estimated;
}

bool MTC_3D_3D::ApplyTPS_ICP_Registration() {
    if (ListeRef_F == nullptr || ListeFlot_F == nullptr || NbRef <= 0 || NbFlot <= 0) {
        Std_MessageDialog("Les listes de points sont vides", mtInformation, "Information");
        return false;
    }
    if (C_ICP == nullptr || D_ICP == nullptr) return false;
    const int n = NbFlot;
    const MTH_MATRIX X = mtc_tps::ControlMatrix(ListeFlot_F, n, GravityShift);
    auto moved = std::make_unique<MTH_3D_FLOAT[]>(static_cast<size_t>(n));
    if (!mtc_tps::Evaluate(ListeFlot_F, n, moved.get(), X, GravityShift, *C_ICP, *D_ICP)) return false;
    ListeRecale = std::move(moved);

    const std::string folder = DiagnosticFolder.empty() ? Std_GetUserFolder() : DiagnosticFolder;
    for (int i = 0; i < n; ++i) {
        const std::string line = mtc_tps::NumberText(ListeRecale[i].x) + ";" +
                                 mtc_tps::NumberText(ListeRecale[i].y) + ";" +
                                 mtc_tps::NumberText(ListeRecale[i].z);
        // The failure has been shown once: the next lines would fail the same way.
        if (!Std_WriteLogFile(folder, kDiagnosticName, line, true, false)) break;
    }
    ComputeCost();
    return true;
}
