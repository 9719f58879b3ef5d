// The fixed-point search and the long-double polish of CovarianceRecursion, on the budget.
// Included by covariance_recursion.h after the class.
#ifndef ARMAKALMAN_FIXED_POINT_SEARCH_H
#define ARMAKALMAN_FIXED_POINT_SEARCH_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace armakalman {

// Iterates the symmetric steps from P with error sd r_ until P repeats bit for bit or Pp
// stays within rounding: Pp*, P*, k* and f* into base_.
template <int32_t M>
bool CovarianceRecursion<M>::findFixedPoint() {
    double P[kCells];
    double Pp[kCells];
    double k[kSide];
    double s[kSide] = {};
    double a[kSide] = {};
    StateSpace scratch = ss_;
    scratch.P = P;
    scratch.Pp = Pp;
    scratch.k = k;
    scratch.s = s;
    scratch.a = a;
    copyDoubles<kCells>(P, ss_.P);
    // The gate first: a closed loop far above it where the search starts stays above it at
    // the fixed point, and the search would be thrown away.
    if (!spend(kRateCost)) return false;
    const double f0 = r_ * r_ + ss_.Pp[0];
    if (!(f0 > 0.0) || !(closedLoopRate(ss_.Pp, f0) < excursionRate() + kRateMargin)) return false;
    double previousPp[kCells] = {};
    int32_t still = 0;
    double rate = -1.0;  // the closed loop's, once Pp is still
    for (int32_t step = 0; step < kFixedSteps; ++step) {
        if (!spend(1.0)) return false;
        ++steps_.searchSteps;
        if (!predictCovarianceSymmetric<M>(scratch)) return false;
        double largest = 0.0;
        double moved = 0.0;
        for (std::size_t i = 0; i < kCells; ++i) {
            largest = std::fabs(Pp[i]) > largest ? std::fabs(Pp[i]) : largest;
            const double change = std::fabs(Pp[i] - previousPp[i]);
            moved = change > moved ? change : moved;
        }
        copyDoubles<kCells>(previousPp, Pp);
        double before[kCells];
        copyDoubles<kCells>(before, P);
        double e = 0.0;
        double f = 0.0;
        bool finite = false;
        if (!updateSymmetric<M>(scratch, 0.0, r_, e, f, finite) || !finite || !(f > 0.0)) return false;
        still = moved <= kFixedSettled * largest ? still + 1 : 0;
        const bool repeated = std::memcmp(before, P, sizeof before) == 0;
        bool fixed = repeated;
        if (!fixed && still >= kFixedStill) {
            // Moves this small may still add up to more while the loop forgets slowly: the
            // rest of the way is at most moved rate^2 / (1 - rate^2).
            if (rate < 0.0) {
                if (!spend(kRateCost)) return false;
                rate = closedLoopRate(Pp, f);
                // No polish for a fixed point the gate below refuses.
                if (!(rate < excursionRate())) return false;
            }
            fixed = moved <= (1.0 - rate * rate) * kFixedSettled * largest;
        }
        if (fixed) {
            if (repeated) {
                copyDoubles<kCells>(base_.P, P);
                copyDoubles<kCells>(base_.Pp, Pp);
                copyDoubles<kSide>(base_.k, k);
                base_.f = f;
            } else if (!polishFixedPoint(P, rate, base_)) {
                // Not an exact repeat: the fixed point itself, not where the steps wander.
                return false;
            }
            base_.lnF = std::numeric_limits<double>::quiet_NaN();
            fixPoint(base_);
            return baseRate_ < excursionRate();
        }
    }
    return false;
}

// The fixed point of the updates with error sd r_, from a filtered covariance P0 near it, into
// out (P, Pp, k, f). Steps in double wander about it by some units of rounding of Pp's
// largest element, and a fixed point taken where they happen to be keeps that offset for
// good: these steps run in long double, where it is wider than double, until what is left
// of the way (moved rate^2 / (1 - rate^2)) is below kPolished of Pp's largest element. False
// when they do not get there within kPolishSteps (always, where long double is double) or
// leave the finite numbers.
template <int32_t M>
bool CovarianceRecursion<M>::polishFixedPoint(const double* P0, double rate, Step& out) {
    using Wide = long double;
    constexpr int32_t m = kSide;
    const double* last = ss_.T + cell(m - 1, m, 0);
    const Wide r2 = static_cast<Wide>(r_) * static_cast<Wide>(r_);
    const Wide tolerance = static_cast<Wide>(kPolished) * (1.0 - rate * rate);
    Wide P[m][m];
    Wide Pp[m][m] = {};
    Wide W[m][m];
    for (int32_t i = 0; i < m; ++i)
        for (int32_t j = 0; j < m; ++j) P[i][j] = P0[cell(i, m, j)];
    for (int32_t step = 0; step < kPolishSteps; ++step) {
        if (!spend(kPolishCost)) return false;
        ++steps_.polishSteps;
        // W = T P (rows shifted up, T's last row times P), then Pp = W T^T + Q likewise.
        for (int32_t i = 0; i + 1 < m; ++i)
            for (int32_t j = 0; j < m; ++j) W[i][j] = P[i + 1][j];
        for (int32_t j = 0; j < m; ++j) {
            Wide sum = 0.0;
            for (int32_t l = 0; l < m; ++l) sum += static_cast<Wide>(last[l]) * P[l][j];
            W[m - 1][j] = sum;
        }
        Wide largest = 0.0;
        Wide moved = 0.0;
        for (int32_t i = 0; i < m; ++i)
            for (int32_t j = i; j < m; ++j) {
                Wide value = 0.0;
                if (j + 1 < m) {
                    value = W[i][j + 1];
                } else {
                    for (int32_t l = 0; l < m; ++l) value += W[i][l] * static_cast<Wide>(last[l]);
                }
                value += ss_.Q[cell(i, m, j)];
                const Wide change = std::fabs(value - Pp[i][j]);
                moved = change > moved ? change : moved;
                largest = std::fabs(value) > largest ? std::fabs(value) : largest;
                Pp[i][j] = value;
                Pp[j][i] = value;
            }
        const Wide f = r2 + Pp[0][0];
        if (!(f > 0.0) || !(largest - largest == 0.0)) return false;
        for (int32_t i = 0; i < m; ++i)
            for (int32_t j = i; j < m; ++j) {
                const Wide value = Pp[i][j] - Pp[i][0] * Pp[0][j] / f;
                P[i][j] = value;
                P[j][i] = value;
            }
        if (step > 0 && moved <= tolerance * largest) {
            for (int32_t i = 0; i < m; ++i) {
                for (int32_t j = 0; j < m; ++j) {
                    out.P[cell(i, m, j)] = static_cast<double>(P[i][j]);
                    out.Pp[cell(i, m, j)] = static_cast<double>(Pp[i][j]);
                }
                out.k[i] = static_cast<double>(Pp[i][0] / f);
            }
            out.f = static_cast<double>(f);
            return allFinite(out.Pp, kCells) && allFinite(out.P, kCells) && out.f - out.f == 0.0;
        }
    }
    return false;
}

}  // namespace armakalman

#endif
