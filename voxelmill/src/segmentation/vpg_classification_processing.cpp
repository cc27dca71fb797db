/*
 * Fits a mixture of Gaussian classes to the voxel values of a volume by expectation maximisation,
 * then turns the middle class of a three-class fit into a binary output volume. Init supplies the
 * starting proportions, means and deviations, Apply runs the fit and overwrites these same arrays
 * with the fitted values, and CentralClassThreshold reads them back. Init must therefore precede
 * Apply, and CentralClassThreshold refuses to run until a fit has set Convergence. An optional
 * mask volume limits both the fit and the threshold to its object voxels.
 */
#include <StdForms/std_wait_bar.h>
#include <Voxelmill/vpg_classification_processing.h>

#include <cmath>
#include <cstdint>
#include <new>

VPG_CLASSIFICATION_PROCESSING::VPG_CLASSIFICATION_PROCESSING(VOL_STRUCT* volume) {
    SetVolIn(volume);
    SetDefaultParameters();
}

VPG_CLASSIFICATION_PROCESSING::VPG_CLASSIFICATION_PROCESSING(VOL_STRUCT* volume, VOL_STRUCT* voi) {
    SetVolIn(volume);
    SetVoi(voi);
    SetDefaultParameters();
}

// The three arrays must each hold n values. They are copied into temporaries and swapped in only
// once all copies succeeded, so a failed allocation leaves the earlier parameters and NbClasses
// untouched.
bool VPG_CLASSIFICATION_PROCESSING::Init(int n, const double* proportions, const double* means,
                                         const double* deviations) {
    if (n < 2) {
        Vpg_Message("nombre de classes invalide");
        return false;
    }
    if (proportions == nullptr || means == nullptr || deviations == nullptr) return false;
    std::vector<double> p, m, d;
    try {
        p.assign(proportions, proportions + n);
        m.assign(means, means + n);
        d.assign(deviations, deviations + n);
    } catch (const std::bad_alloc&) {
        Vpg_Message(VPG_TEXTS::NoMemory);
        return false;
    }
    Probabilites.swap(p);
    Moyennes.swap(m);
    EcartsType.swap(d);
    NbClasses = n;
    return true;
}

// Only tool code 13 starts the fit; another code returns false and leaves Convergence as it was.
bool VPG_CLASSIFICATION_PROCESSING::Apply() {
    if (Tools != 13) return false;
    return ExpectationMazimisationAlgorithm();
}

bool VPG_CLASSIFICATION_PROCESSING::ExpectationMazimisationAlgorithm() {
    Convergence = false;
    if (Probabilites.empty() || Moyennes.empty() || EcartsType.empty()) return false;
    const int K = NbClasses;
    if (K < 2 || static_cast<size_t>(K) > Probabilites.size()) {
        Vpg_Message("Nombre de classes invalide");
        return false;
    }
    if (!Vpg_HasVoxels(VolIn)) {
        Vpg_Message(VPG_TEXTS::NoInput);
        return false;
    }
    if (!Vpg_MaskFits(VolIn, Voi)) return false;

    // The memberships depend on the voxel value only: the fit runs over the counts of each value
    // taken into account, so no per-voxel membership array is needed.
    std::vector<uint64_t> counts(65536, 0);
    {
        const int16_t* in = VolIn->data->GetIDataAddress();
        const int16_t* mask = Voi != nullptr ? Voi->data->GetIDataAddress() : nullptr;
        const size_t N = VolIn->data->GetNbOfVoxels();
        for (size_t i = 0; i < N; ++i)
            if (in[i] < VOL_NO_VALUE && (mask == nullptr || mask[i] == VPG_OBJECT)) ++counts[in[i] + 32768];
    }
    std::vector<double> values;
    std::vector<double> weights;
    double n = 0.0;
    for (int v = 0; v < 65536; ++v)
        if (counts[v] != 0) {
            values.push_back(v - 32768.0);
            weights.push_back(static_cast<double>(counts[v]));
            n += static_cast<double>(counts[v]);
        }
    // With no voxel selected there is nothing to fit, and the division by n that gives the
    // proportions would have a zero divisor.
    if (n == 0.0) return false;

    TSTD_WAIT_BAR bar;
    bar.SetTitle("Classification des voxels");
    bar.SetNbOfSteps(50);

    // The limit applies to D, the sum of squared changes of the deviations. Three classes that
    // each move by 0.1 give D = 0.03, which ends the fit without a mask but not with one.
    const double threshold = Voi != nullptr ? 0.001 : 0.05;
    std::vector<double> pi(Probabilites.begin(), Probabilites.begin() + K);
    std::vector<double> mu(Moyennes.begin(), Moyennes.begin() + K);
    std::vector<double> sigma(EcartsType.begin(), EcartsType.begin() + K);
    std::vector<double> W(K), S(K), V(K), p(K);

    // The memberships of value x under parameters (pi, mu, sigma), normalised when their sum is at
    // least 0.00001.
    auto memberships = [&](double x) {
        double P = 0.0;
        for (int k = 0; k < K; ++k) {
            const double d = x - mu[k];
            // Gaussian density without its constant factor 1/sqrt(2*pi), which is the same for
            // each class and cancels in the normalisation.
            p[k] = pi[k] * std::exp(-0.5 * d * d / (sigma[k] * sigma[k])) / sigma[k];
            P += p[k];
        }
        if (P >= 0.00001)
            for (int k = 0; k < K; ++k) p[k] /= P;
    };

    for (int iteration = 0; iteration < 50; ++iteration) {
        // Written as a negated comparison so that NaN is rejected along with zero and negative
        // deviations, before memberships divides by them.
        for (int k = 0; k < K; ++k)
            if (!(sigma[k] > 0.0)) return false;
        std::fill(W.begin(), W.end(), 0.0);
        std::fill(S.begin(), S.end(), 0.0);
        std::fill(V.begin(), V.end(), 0.0);
        for (size_t i = 0; i < values.size(); ++i) {
            memberships(values[i]);
            for (int k = 0; k < K; ++k) {
                W[k] += weights[i] * p[k];
                S[k] += weights[i] * values[i] * p[k];
            }
        }
        for (int k = 0; k < K; ++k)
            if (!(W[k] > 0.0)) return false;
        std::vector<double> newMu(K);
        for (int k = 0; k < K; ++k) newMu[k] = S[k] / W[k];
        // The deviation pass reads this iteration's memberships: recomputed from the parameters
        // they were computed with.
        for (size_t i = 0; i < values.size(); ++i) {
            memberships(values[i]);
            for (int k = 0; k < K; ++k) {
                const double d = values[i] - newMu[k];
                V[k] += weights[i] * d * d * p[k];
            }
        }
        double D = 0.0;
        std::vector<double> newSigma(K);
        for (int k = 0; k < K; ++k) {
            newSigma[k] = std::sqrt(V[k] / W[k]);
            if (!(newSigma[k] > 0.0)) return false;
            D += (sigma[k] - newSigma[k]) * (sigma[k] - newSigma[k]);
        }
        // The members are updated after each complete pass. If a later pass fails, they hold the
        // last complete estimate while Convergence stays false.
        for (int k = 0; k < K; ++k) {
            pi[k] = W[k] / n;
            mu[k] = newMu[k];
            sigma[k] = newSigma[k];
            Probabilites[k] = pi[k];
            Moyennes[k] = mu[k];
            EcartsType[k] = sigma[k];
        }
        if (D < threshold) break;
        bar.Step("  ");
    }
    // Reached both when D fell below the threshold and when the 50 passes ran out, so the flag
    // means that a fit completed.
    Convergence = true;
    return true;
}

// The central class is the one at index 1, so the order given to Init decides which it is; the
// means are not sorted. The bounds are cut toward zero and both are included: mean 100, deviation
// 10, below 1.55 and above 2 give 84.5 and 120, so values 84 to 120 are selected.
bool VPG_CLASSIFICATION_PROCESSING::CentralClassThreshold(double below, double above) {
    if (!Convergence || NbClasses != 3) return false;
    if (!Vpg_HasVoxels(VolIn) || !Vpg_HasVoxels(VolOut)) return false;
    const double m = Moyennes[1], s = EcartsType[1];
    const double lowD = m - below * s, highD = m + above * s;
    if (!std::isfinite(lowD) || !std::isfinite(highD)) return false;
    const long low = static_cast<long>(std::trunc(std::max(-1e9, lowD)));
    const long high = static_cast<long>(std::trunc(std::min(1e9, highD)));
    if (!Vpg_SameSizes(VolIn, VolOut)) {
        Vpg_Message(VPG_TEXTS::OutputSize);
        return false;
    }
    if (!Vpg_MaskFits(VolIn, Voi)) return false;
    const int16_t* in = VolIn->data->GetIDataAddress();
    const int16_t* mask = Voi != nullptr ? Voi->data->GetIDataAddress() : nullptr;
    int16_t* out = VolOut->data->GetIDataAddress();
    const size_t N = VolIn->data->GetNbOfVoxels();
    for (size_t i = 0; i < N; ++i) {
        const int v = in[i];
        const bool selected =
            v < VOL_NO_VALUE && v >= low && v <= high && (mask == nullptr || mask[i] == VPG_OBJECT);
        out[i] = selected ? VPG_OBJECT : 0;
    }
    VolOut->data->SetMin(0);
    VolOut->data->SetMax(1);
    return true;
}
