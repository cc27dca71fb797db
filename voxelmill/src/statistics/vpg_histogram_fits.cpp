// The model fits of the histogram class: the Rayleigh background mask, the sum of Gaussians and
// the mask of the middle of three Gaussians.
#include <Maths/mth_funct_cost.h>
#include <Maths/mth_matrix.h>
#include <StdForms/std_wait_bar.h>
#include <Voxelmill/vpg_histogram_processing.h>

#include <cmath>
#include <functional>
#include <locale>
#include <sstream>
#include <string>

namespace {

constexpr const char* kNoParameters = "Paramètres non initialisés";
constexpr const char* kNoThreshold = "Erreur détermmination du seuil dans vpg_histo";

// A number as the general floating format writes it: up to 15 significant digits, no trailing
// zeros, '.' whatever the locale.
std::string GeneralFloat(double v) {
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s.precision(15);
    s << v;
    return s.str();
}

// Model value at x for parameters a; the derivatives with respect to each parameter go to d.
using Model = std::function<double(double x, const double* a, double* d)>;

// Sums of one curvature pass: alpha (m x m, symmetric), beta (m) and chi2 at parameters a, every
// point with standard deviation 1.
void Curvature(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& a,
               const Model& model, std::vector<double>& alpha, std::vector<double>& beta, double& chi2) {
    const size_t m = a.size();
    alpha.assign(m * m, 0.0);
    beta.assign(m, 0.0);
    chi2 = 0.0;
    std::vector<double> d(m);
    for (size_t i = 0; i < x.size(); ++i) {
        const double dy = y[i] - model(x[i], a.data(), d.data());
        for (size_t j = 0; j < m; ++j) {
            for (size_t k = 0; k <= j; ++k) alpha[j * m + k] += d[j] * d[k];
            beta[j] += dy * d[j];
        }
        chi2 += dy * dy;
    }
    for (size_t j = 0; j < m; ++j)
        for (size_t k = j + 1; k < m; ++k) alpha[j * m + k] = alpha[k * m + j];
}

// Levenberg-Marquardt from a (overwritten with the result): lambda from 0.001, divided by ten at
// each accepted step; ends with success at the first step that does not lower chi2 or once lambda
// is below 1e-14; fails when a damped system cannot be solved.
bool LevenbergMarquardt(const std::vector<double>& x, const std::vector<double>& y, std::vector<double>& a,
                        const Model& model) {
    const int m = static_cast<int>(a.size());
    double lambda = 0.001;
    std::vector<double> alpha, beta, trialAlpha, trialBeta;
    double best = 0.0, trialChi2 = 0.0;
    Curvature(x, y, a, model, alpha, beta, best);
    for (;;) {
        MTH_MATRIX damped(m, m, 0), rhs(m, 1, 0);
        for (int j = 0; j < m; ++j) {
            for (int k = 0; k < m; ++k) damped.Set(j, k, alpha[j * m + k] * (j == k ? 1.0 + lambda : 1.0));
            rhs.Set(j, 0, beta[j]);
        }
        const MTH_MATRIX step = damped.SolveLinearSystemByLU(rhs);
        if (!step.IsAllocated()) return false;
        if (lambda < 1e-14) return true;
        std::vector<double> trial(a);
        for (int j = 0; j < m; ++j) trial[j] += step.Get(j, 0);
        Curvature(x, y, trial, model, trialAlpha, trialBeta, trialChi2);
        if (!(trialChi2 < best)) return true;
        lambda *= 0.1;
        best = trialChi2;
        alpha.swap(trialAlpha);
        beta.swap(trialBeta);
        a.swap(trial);
    }
}

// A x / sigma^2 exp(-x^2 / (2 sigma^2)).
double Rayleigh(double x, double A, double sigma) {
    return A * (x / (sigma * sigma)) * std::exp(-x * x / (2.0 * sigma * sigma));
}

}  // namespace

bool VPG_HISTOGRAM_PROCESSING::GaussThreshold(const double* lower, const double* upper, double& t) {
    const double a = lower[0], m = lower[1], s = lower[2];
    const double a2 = upper[0], m2 = upper[1], s2 = upper[2];
    const double root2pi = std::sqrt(2.0 * M_PI);
    // Equal log-densities of the two Gaussians: a quadratic in t whose terms carry the variances.
    const double v = s * s, v2 = s2 * s2;
    const double A = 1.0 / (2.0 * v2) - 1.0 / (2.0 * v);
    const double B = m / v - m2 / v2;
    const double C = std::log(a) - std::log(root2pi * s) - m * m / (2.0 * v) - std::log(a2) +
                     std::log(root2pi * s2) + m2 * m2 / (2.0 * v2);
    if (A == 0.0) {
        if (B == 0.0) {
            Vpg_Message(kNoThreshold);
            return false;
        }
        t = -C / B;
    } else {
        const double D = B * B - 4.0 * A * C;
        if (!(D >= 0.0)) return false;
        const double r1 = (-B - std::sqrt(D)) / (2.0 * A), r2 = (-B + std::sqrt(D)) / (2.0 * A);
        t = m <= r1 && r1 <= m2 ? r1 : r2;
    }
    return std::isfinite(t);
}

bool VPG_HISTOGRAM_PROCESSING::RayleighDistributionAdjustment() {
    if (!Vpg_HasVoxels(VolIn) || !Vpg_HasVoxels(VolOut) || !Histo) return false;
    if (!Vpg_SameSizes(VolIn, VolOut)) {
        Vpg_Message(VPG_TEXTS::OutputSize);
        return false;
    }
    const int mode = static_cast<int16_t>(ObjectMode);
    const double count = static_cast<int>(GetHistoValue(mode));
    std::vector<double> a = {count * mode / std::exp(-0.5), static_cast<double>(mode)};
    const int P = 2 * mode;
    std::vector<double> x(P > 0 ? P : 0), y(x.size());
    for (int i = 0; i < P; ++i) {
        x[i] = i;
        y[i] = GetHistoValue(i);  // levels past the last bin hold no voxel
    }
    if (MaxIndice == 0 && P > 0) y[0] = 0.0;
    const Model model = [](double xv, const double* p, double* d) {
        const double s2 = p[1] * p[1];
        const double shape = xv / s2 * std::exp(-xv * xv / (2.0 * s2));
        const double f = p[0] * shape;
        d[0] = shape;
        d[1] = (xv * xv / s2 - 2.0) * f / p[1];
        return f;
    };
    if (!LevenbergMarquardt(x, y, a, model)) return false;
    RayleighAmplitude = a[0];
    RayleighSigma = a[1];
    if (!(a[1] != 0.0) || !std::isfinite(a[0]) || !std::isfinite(a[1])) return false;

    // E(t): the residuals below t plus the model from t on; the first smallest below 1e11 wins.
    const int N = NbOfValues;
    std::vector<double> f(N), tail(N + 1, 0.0);
    for (int i = 0; i < N; ++i) f[i] = Rayleigh(i, a[0], a[1]);
    for (int i = N - 1; i >= 0; --i) tail[i] = tail[i + 1] + f[i];
    double best = 1e11, below = 0.0;
    int T = -1;
    for (int t = 0; t < N; ++t) {
        const double e = below + tail[t];
        if (e < best) best = e, T = t;
        below += std::fabs(Histo[t] - f[t]);
    }
    if (T < 0) return false;

    Vpg_Message("seuil=" + GeneralFloat(T) + "erreur=" + GeneralFloat(best));
    TSTD_WAIT_BAR bar;
    bar.SetTitle("Masque du fonds");
    const VOL_DATA& in = *VolIn->data;
    VOL_DATA& out = *VolOut->data;
    bar.SetNbOfSteps(static_cast<int>(in.GetZSize()));
    const size_t plane = size_t(in.GetXSize()) * in.GetYSize();
    const int16_t* src = in.GetIDataAddress();
    int16_t* dst = out.GetIDataAddress();
    for (size_t z = 0; z < in.GetZSize(); ++z) {
        bar.Step("  ");
        for (size_t i = plane * z; i < plane * (z + 1); ++i) dst[i] = src[i] <= T ? 0 : VPG_OBJECT;
    }
    out.SetMin(0);
    out.SetMax(1);
    return true;
}

bool VPG_HISTOGRAM_PROCESSING::SumGaussDistributionAdjustment() {
    if (!Histo || NbOfValues <= 0) return false;
    if (ParamInitGauss == nullptr || NbGauss <= 0) {
        Vpg_Message(kNoParameters);
        return false;
    }
    const std::vector<double> histogram(Histo.get(), Histo.get() + NbOfValues);
    MTH_FUNCT_AJUST_GAUSS_COST cost(histogram.data(), NbOfValues, NbGauss);
    cost.SetValue(1e11);
    cost.SetDefined(true);
    short iterations = 0;
    if (!cost.ComputeOptimumPowell(ParamInitGauss, 1000, 0.001, &iterations, true)) return false;
    ParamFinGauss.assign(cost.GetParam(), cost.GetParam() + 3 * NbGauss);
    return true;
}

bool VPG_HISTOGRAM_PROCESSING::KeepGreyMatterGauss() {
    if (!Vpg_HasVoxels(VolIn) || !Vpg_HasVoxels(VolOut) || !Histo) return false;
    if (!Vpg_SameSizes(VolIn, VolOut)) {
        Vpg_Message(VPG_TEXTS::OutputSize);
        return false;
    }
    if (ParamInitGauss == nullptr) {
        Vpg_Message(kNoParameters);
        return false;
    }
    if (NbGauss != 3 || !Vpg_MaskFits(VolIn, Voi)) return false;
    if (!SumGaussDistributionAdjustment()) return false;
    double* g = ParamFinGauss.data();
    for (int i = 0; i < 3; ++i) {
        g[3 * i + 2] = std::fabs(g[3 * i + 2]);
        if (g[3 * i + 2] == 0.0) return false;
    }
    double t1 = 0.0, t2 = 0.0;
    if (!GaussThreshold(g, g + 3, t1) || !GaussThreshold(g + 3, g + 6, t2)) return false;

    const size_t n = VolIn->data->GetNbOfVoxels();
    const int16_t* in = VolIn->data->GetIDataAddress();
    const int16_t* mask = Voi != nullptr ? Voi->data->GetIDataAddress() : nullptr;
    int16_t* out = VolOut->data->GetIDataAddress();
    for (size_t i = 0; i < n; ++i) {
        const int v = in[i];
        const bool taken = (mask == nullptr || mask[i] == VPG_OBJECT) && v < 32760;
        out[i] = taken && t1 <= v && v <= t2 ? VPG_OBJECT : 0;
    }
    VolOut->data->SetMin(0);
    VolOut->data->SetMax(1);
    return true;
}
