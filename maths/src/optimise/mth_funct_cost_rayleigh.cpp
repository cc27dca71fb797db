// Shifted Rayleigh curve fitted to a histogram.
#include <Maths/mth_funct_cost.h>

#include <cmath>

MTH_FUNCT_AJUST_RAYLEIGH_COST::MTH_FUNCT_AJUST_RAYLEIGH_COST(const double* h, int bins)
    : MTH_FUNCT(3), histogram(h), nbBins(h != nullptr && bins > 0 ? bins : 0) {}

MTH_FUNCT_AJUST_RAYLEIGH_COST::~MTH_FUNCT_AJUST_RAYLEIGH_COST() = default;

void MTH_FUNCT_AJUST_RAYLEIGH_COST::Evaluate() {
    const double A = parameters[0];
    const double sigma = parameters[2];
    const double coef = A / (sigma * sigma);
    parameters[1] = std::fabs(parameters[1]);
    const double x0 = parameters[1];
    // The model starts at the shift rounded to a bin, never past the histogram's end; a shift that
    // is not a number starts it at 0 so that the cost is not a number either.
    int k0 = 0;
    if (!std::isnan(x0)) k0 = (x0 + 0.5 < nbBins) ? static_cast<int>(x0 + 0.5) : nbBins;
    double S = 0.0;
    for (int b = 0; b < k0; ++b) S += histogram[b] * histogram[b];
    for (int b = k0; b < nbBins; ++b) {
        const double d = b - x0;
        const double model = d * coef * std::exp(-d * d / (2.0 * sigma * sigma));
        S += (histogram[b] - model) * (histogram[b] - model);
    }
    value = std::sqrt(S);
    defined = true;
}
