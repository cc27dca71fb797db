// Small costs for the minimiser tests: a cost given by a function of the parameters, counting its
// evaluations, and the usual test landscapes.
#pragma once

#include <Maths/mth_funct.h>

#include <functional>
#include <utility>

class LambdaCost : public MTH_FUNCT {
  public:
    using Function = std::function<double(const double*)>;
    LambdaCost(int n, Function f) : MTH_FUNCT(n), function(std::move(f)) {}
    void Evaluate() override {
        value = function(parameters.data());
        defined = true;
        ++evaluations;
    }
    int evaluations = 0;

  private:
    Function function;
};

// (x - 1)^2 + 2 (y + 2)^2: minimum 0 at (1, -2).
inline double Bowl(const double* p) {
    return (p[0] - 1) * (p[0] - 1) + 2 * (p[1] + 2) * (p[1] + 2);
}

// Rosenbrock's valley: minimum 0 at (1, 1).
inline double Rosenbrock(const double* p) {
    const double a = 1 - p[0], b = p[1] - p[0] * p[0];
    return a * a + 100 * b * b;
}
