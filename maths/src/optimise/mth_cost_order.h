// How the minimisers compare costs: a cost that is not a finite number (NaN where the cost is not
// defined, an infinity) ranks above every finite one, so no minimiser ever prefers such a point,
// and a comparison with NaN never reads as "no worse".
#pragma once

#include <cmath>

namespace mth_cost {

inline double Rank(double cost) {
    return std::isfinite(cost) ? cost : HUGE_VAL;
}

// a is strictly better than b.
inline bool Below(double a, double b) {
    return Rank(a) < Rank(b);
}

}  // namespace mth_cost
