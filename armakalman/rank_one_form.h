// The rank-one form of CovarianceRecursion: Pp moved by a decaying rank-one change in O(m) a
// step. Included by covariance_recursion.h after the class.
//
// Rank-one steps. From a start covariance P0 with P0 = T P0 T^T + Q, and while every step
// updates with the same error sd, the change D(t) = Pp(t+1) - Pp(t) has rank one,
// D(t) = mu w w^T, and it moves on in O(m):
//     v = w - (w[0] / f(t)) Pp(t)[0],   w' = T v,   mu' = mu f(t) / f(t+1),
// (because P(t+1) - P(t) = mu (f(t) / f(t+1)) v v^T), so a step costs one rank-one addition
// to Pp instead of T P T^T and the update of P. A stretch of updates that has neither
// repeated nor settled after kRankOneAfter of them takes this form once D, read from two
// plain steps, is rank one to within kRankOneFit of Pp; it lasts until a step without update
// or with another error sd, and is replayed like a fixed point once D stops changing Pp at
// all. This changes rounding only (within the bounds of 3.), and only with the settled hold
// on.
#ifndef ARMAKALMAN_RANK_ONE_FORM_H
#define ARMAKALMAN_RANK_ONE_FORM_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace armakalman {

// Pp(t+1) and f(t) came from plain steps, Pp(t) and the update's f(t) are the latest record:
// takes D = Pp(t+1) - Pp(t) as mu w w^T when it is rank one, and moves w and mu on to D(t+1).
// A D no larger than rounding is taken as 0 (a fixed point). Either way the form must not
// change the results by more than kRankOneBudget (estimated below); a refusal doubles the
// wait before the next try.
template <int32_t M>
void CovarianceRecursion<M>::enterRankOne() {
    if (M == 0 || recorded_ < kRecords) return;
    constexpr int32_t m = M > 0 ? M : 1;
    nextTry_ = sinceBreak_ + (kRankOneRetry << (tries_ < 12 ? tries_ : 12));
    ++tries_;
    const Step& before = slots_[head_];
    double D[kSide * kSide];
    double largest = 0.0;
    double now = 0.0;
    int32_t pivot = 0;
    for (int32_t i = 0; i < m * m; ++i) {
        D[i] = ss_.Pp[i] - before.Pp[i];
        const double size = std::fabs(ss_.Pp[i]);
        largest = size > largest ? size : largest;
        now = std::fabs(D[i]) > now ? std::fabs(D[i]) : now;
    }
    // The largest change eight updates before.
    const Step& older = slots_[(head_ + kSlots - 8) % kSlots];
    const Step& after = slots_[(head_ + kSlots - 7) % kSlots];
    double earlier = 0.0;
    for (int32_t i = 0; i < m * m; ++i) {
        const double change = std::fabs(after.Pp[i] - older.Pp[i]);
        earlier = change > earlier ? change : earlier;
    }
    const bool still = now <= kRankOneStill * largest;
    if (!still && !(now <= kRankOneDecay * earlier)) return;
    fNow_ = r_ * r_ + ss_.Pp[0];
    if (!(fNow_ > 0.0)) return;
    const double rate = closedLoopRate(ss_.Pp, fNow_);
    // Without observation error (f = Pp[0][0], P's first row the difference of equal terms)
    // the plain steps round more, and moving rank-one steps stay near them only below
    // kExactRate; a still D is held as the polished fixed point.
    if (!(rate < (r_ == 0.0 && !still ? kExactRate : kRankOneRate))) return;
    double w[kSide];
    double mu = 0.0;
    // Error left in Pp: a fixed point taken within `now`; else rounding in w, which stays in Pp
    // for good, summed over the decay of D (rate^2 per step) and of the gain (rate).
    double error = now;
    if (!still) {
        for (int32_t i = 1; i < m; ++i)
            if (std::fabs(D[cell(i, m, i)]) > std::fabs(D[cell(pivot, m, pivot)])) pivot = i;
        const double diagonal = D[cell(pivot, m, pivot)];
        mu = diagonal < 0 ? -1.0 : 1.0;
        const double scale = diagonal == 0.0 ? 0.0 : 1.0 / std::sqrt(std::fabs(diagonal));
        for (int32_t i = 0; i < m; ++i) w[i] = D[cell(i, m, pivot)] * scale;
        double misfit = 0.0;
        for (int32_t i = 0; i < m * m; ++i) {
            const double off = std::fabs(D[i] - (w[i / m] * w[i % m]) * mu);
            misfit = off > misfit ? off : misfit;
        }
        const double noise = 0x1p-52 * largest;
        error = (misfit > noise ? misfit : noise) / (1.0 - rate * rate);
    }
    // A change dPp moves f by dPp, the gains by up to dPp (1 + largest / f) / f, and the
    // states by that over the 1 / (1 - rate) steps the filter remembers.
    const double effect = error / fNow_ * (1.0 + largest / fNow_) / (1.0 - rate);
    if (!(effect <= kRankOneBudget)) {
        ++steps_.rankOneRefusals;
        return;
    }
    if (still) {
        // The plain steps wander about the fixed point: the form holds the fixed point itself.
        Step polished;
        if (!polishFixedPoint(before.P, rate, polished)) return;
        copyDoubles<kCells>(ss_.Pp, polished.Pp);
        fNow_ = r_ * r_ + ss_.Pp[0];
        for (int32_t i = 0; i < m; ++i) w_[i] = 0.0;
        mu_ = 0.0;
    } else {
        // P(t+1) - P(t) = mu (f(t) / f(t+1)) v v^T with v = w - (w[0] / f(t)) Pp(t)[0].
        const double ratio = w[0] / before.f;
        for (int32_t i = 0; i < m; ++i) v_[i] = w[i] - ratio * before.Pp[i];
        mu_ = mu * (before.f / fNow_);
        moveW();
    }
    if (!(allFinite(w_, m) && mu_ - mu_ == 0.0)) return;
    form_ = CovarianceForm::RankOne;
    unchanged_ = 0;
}

// w = T v.
template <int32_t M>
KALMAN_HOT void CovarianceRecursion<M>::moveW() {
    constexpr int32_t m = M > 0 ? M : 1;
    const double* last = ss_.T + cell(m - 1, m, 0);
    double sum = 0.0;
    for (int32_t l = 0; l < m; ++l) sum += last[l] * v_[l];
    for (int32_t i = 0; i + 1 < m; ++i) w_[i] = v_[i + 1];
    w_[m - 1] = sum;
}

// Pp(t+1) = Pp(t) + mu w w^T, then w and mu for D(t+1). False, touching nothing, when Pp(t+1)
// would not be finite.
template <int32_t M>
KALMAN_HOT bool CovarianceRecursion<M>::rankOneStep() {
    constexpr int32_t m = M > 0 ? M : 1;
    double next[kSide * kSide];
    bool finite = true;
    bool changed = false;
    // (w_i w_j) mu is the same for (i, j) and (j, i): Pp stays symmetric bit for bit.
    for (int32_t i = 0; i < m; ++i)
        for (int32_t j = 0; j < m; ++j) {
            const double old = ss_.Pp[cell(i, m, j)];
            const double value = old + (w_[i] * w_[j]) * mu_;
            next[cell(i, m, j)] = value;
            finite &= value - value == 0.0;
            changed |= value != old;
        }
    if (!finite) return false;
    const double ratio = w_[0] / fNow_;
    for (int32_t i = 0; i < m; ++i) v_[i] = w_[i] - ratio * ss_.Pp[i];
    copyDoubles<kCells>(ss_.Pp, next);
    const double fNext = r_ * r_ + ss_.Pp[0];
    mu_ = mu_ * (fNow_ / fNext);
    fNow_ = fNext;
    moveW();
    unchanged_ = changed ? 0 : unchanged_ + 1;
    return true;
}

// The update in rank-one form: e, f, k and s as the plain update, P left for later. False,
// touching nothing but e and f, when the gain is not finite.
template <int32_t M>
KALMAN_HOT bool CovarianceRecursion<M>::rankOneUpdate(double y, double r, double& e, double& f) {
    constexpr int32_t m = M > 0 ? M : 1;
    e = y - ss_.a[0];
    f = r * r + ss_.Pp[0];
    const double inverse = 1.0 / f;
    double g[kSide];
    bool finite = true;
    for (int32_t j = 0; j < m; ++j) {
        g[j] = ss_.Pp[j] * inverse;
        finite &= g[j] - g[j] == 0.0;
    }
    if (!finite) return false;
    for (int32_t j = 0; j < m; ++j) {
        ss_.k[j] = g[j];
        ss_.s[j] = ss_.a[j] + g[j] * e;
    }
    if (unchanged_ >= kRankOneFixed && w_[0] - w_[0] == 0.0) {
        // D no longer moves Pp: this update repeats from here on.
        leaveRankOne();
        // P and k are the latest record's; Pp joins them.
        Step& step = slots_[head_];
        if (ss_.Pp != step.Pp) copyDoubles<kCells>(step.Pp, ss_.Pp);
        pointAt(step);
        step.f = f;
        step.lnF = std::numeric_limits<double>::quiet_NaN();
        recorded_ = 1;
        replayFrom(1);
    }
    return true;
}

// Back to the plain steps after a rank-one update: P from Pp and k.
template <int32_t M>
void CovarianceRecursion<M>::leaveRankOne() {
    leave(CovarianceForm::RankOne);
    filteredFromPredicted<M>(ss_);
    noteP();
    recorded_ = 0;
    settled_ = 0;
    restartStretch();
}

}  // namespace armakalman

#endif
