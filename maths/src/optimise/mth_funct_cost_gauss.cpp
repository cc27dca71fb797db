// Sum of Gaussian densities fitted to a histogram.
#include <Maths/mth_funct_cost.h>

#include <cmath>

// Three parameters per Gaussian: weight, mean and width. A null histogram gets zero bins, so
// Evaluate never reads it.
MTH_FUNCT_AJUST_GAUSS_COST::MTH_FUNCT_AJUST_GAUSS_COST(const double* h, int bins, int nbGaussians)
    : MTH_FUNCT(3 * (nbGaussians > 0 ? nbGaussians : 0)),
      histogram(h),
      nbBins(h != nullptr && bins > 0 ? bins : 0) {}

MTH_FUNCT_AJUST_GAUSS_COST::~MTH_FUNCT_AJUST_GAUSS_COST() = default;

// The cost is the root of the summed squares, with the bin index as abscissa. A width of 0 makes
// it NaN once there is a bin, which the minimisers rank above finite costs.
void MTH_FUNCT_AJUST_GAUSS_COST::Evaluate() {
    const int G = nbParams / 3;
    const double root2pi = std::sqrt(2.0 * M_PI);
    double sum = 0.0;
    for (int b = 0; b < nbBins; ++b) {
        double model = 0.0;
        for (int k = 0; k < G; ++k) {
            const double w = parameters[3 * k], m = parameters[3 * k + 1], s = parameters[3 * k + 2];
            const double z = (b - m) / s;
            model += w / (root2pi * s) * std::exp(-z * z / 2.0);
        }
        const double r = histogram[b] - model;
        sum += r * r;
    }
    value = std::sqrt(sum);
    defined = true;
}
