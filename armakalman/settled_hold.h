// The settled hold of CovarianceRecursion: Pp still to within rounding, in a closed loop that
// forgets fast enough. Included by covariance_recursion.h after the class.
//
// Steady state to within rounding. Where the recursion converges but keeps wandering in its
// last bits without ever repeating, an update whose Pp moved by no more than kSettled of
// Pp's largest element, kSettleSteps times in a row with no exact repeat, is taken as a fixed
// point and replayed like one. This changes rounding only: the tests hold the results to
// 1e-12 relative of the plain recursion, or, for models where rounding alone moves them
// further, to four times the spread that nudging every prediction by one unit in the last
// place makes of the plain recursion's own results (near unit roots, after runs of missing
// values, it reaches 1e-11, and no form that rounds otherwise can stay closer). The fixed
// points that 4. and 5. take to within rounding are first polished to the fixed point itself
// in long double: where the double steps happen to stand is off by more than the spread.
#ifndef ARMAKALMAN_SETTLED_HOLD_H
#define ARMAKALMAN_SETTLED_HOLD_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace armakalman {

// The largest eigenvalue modulus of the filter's closed loop x -> T (x - x[0] Pp[0] / f), by
// power iteration; 1 when it cannot tell.
template <int32_t M>
double CovarianceRecursion<M>::closedLoopRate(const double* Pp, double f) const {
    constexpr int32_t m = M > 0 ? M : 1;
    const double* last = ss_.T + cell(m - 1, m, 0);
    const double inverse = 1.0 / f;
    double x[kSide];
    double y[kSide];
    for (int32_t i = 0; i < m; ++i) x[i] = 1.0 + 0.375 * i;
    double size = 1.0;
    for (int32_t iteration = 1; iteration <= kRateIterations + kRateSpan; ++iteration) {
        const double c = x[0] * inverse;
        for (int32_t i = 0; i < m; ++i) y[i] = x[i] - c * Pp[i];
        double sum = 0.0;
        for (int32_t l = 0; l < m; ++l) sum += last[l] * y[l];
        for (int32_t i = 0; i + 1 < m; ++i) x[i] = y[i + 1];
        x[m - 1] = sum;
        size = 0.0;
        for (int32_t i = 0; i < m; ++i) size = std::fabs(x[i]) > size ? std::fabs(x[i]) : size;
        if (!(size - size == 0.0)) return 1.0;
        if (size == 0.0) return 0.0;
        if (iteration <= kRateIterations && iteration % 8 == 0)
            for (int32_t i = 0; i < m; ++i) x[i] /= size;
    }
    return std::pow(size, 1.0 / kRateSpan);
}

template <int32_t M>
KALMAN_HOT bool CovarianceRecursion<M>::settledSince(const Step& before, const Step& now) const {
    constexpr int32_t cells = kSide * kSide;
    double largest = 0.0;
    double moved = 0.0;
    for (int32_t i = 0; i < cells; ++i) {
        const double size = std::fabs(now.Pp[i]);
        const double change = std::fabs(now.Pp[i] - before.Pp[i]);
        largest = size > largest ? size : largest;
        moved = change > moved ? change : moved;
    }
    return moved <= kSettled * largest;
}

}  // namespace armakalman

#endif
