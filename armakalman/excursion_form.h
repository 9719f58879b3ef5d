// The excursions of CovarianceRecursion from a fixed point: the deviation E = L M L^T carried
// through updates and gaps in O(m rank). Included by covariance_recursion.h after the class.
//
// Excursions from a fixed point. A step without update knocks a replayed fixed point Pp* off
// by a rank-one term, and the updates after it carry the deviation E = Pp - Pp* (positive
// semi-definite) on without raising its rank: with E = L M L^T, c = L^T h and u = M c,
//     f = f* + c^T u,   gain (Pp* h + L u) / f,   E' = A* L (M - u u^T / f) L^T A*^T,
// where A* x = T (x - (x[0] / f*) Pp* h) is the fixed point's closed loop. A further step
// without update appends the column T Pp* h (weight 1 / f*) to T L. A step then costs
// O(m rank) instead of the full update, and once E is below the rounding of Pp* the fixed
// point is replayed again; past rank m, E is factored afresh. This changes rounding only
// (within the bounds of 3.), and only with the settled hold on.
#ifndef ARMAKALMAN_EXCURSION_FORM_H
#define ARMAKALMAN_EXCURSION_FORM_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace armakalman {

// A step without update off the replayed fixed point: its record becomes Pp*, P*, k* and f*,
// and the next prediction deviates by (T Pp* h) (T Pp* h)^T / f*. False, changing nothing,
// when the record does not allow it.
template <int32_t M>
bool CovarianceRecursion<M>::startExcursion() {
    if constexpr (M >= 2) {
        const Step& record = slots_[head_];
        if (!(record.f > 0.0) || !allFinite(record.Pp, kCells) || !(record.f - record.f == 0.0)) return false;
        // The same fixed point as the last excursion's needs no new rate.
        if (!(fixedPoint_ == 1 && fixedR_ == r_ && std::memcmp(base_.Pp, record.Pp, sizeof base_.Pp) == 0)) {
            copyStep(base_, record);
            fixPoint(base_);
            fixedPoint_ = 1;
            fixedR_ = r_;
        }
        if (!(baseRate_ < excursionRate()) || !(credit_ >= 0.0)) return false;
        pointAt(slots_[head_]);
        period_ = 0;
        last_ = -1;
        recorded_ = 0;
        settled_ = 0;
        restartStretch();
        alpha_[1 - current_] = 0;  // this step's prediction is Pp* itself
        alpha_[current_] = 1;
        timesTransition(gStar_, L_[current_][0]);
        Mx_[current_][0][0] = fStarInverse_;
        lastUpdated_ = false;
        sinceCheck_ = 0;
        form_ = CovarianceForm::Excursion;
        return true;
    }
    return false;
}

// out = T x.
template <int32_t M>
KALMAN_HOT void CovarianceRecursion<M>::timesTransition(const double* x, double* out) const {
    constexpr int32_t m = kSide;
    const double* last = ss_.T + cell(m - 1, m, 0);
    double sum = 0.0;
    for (int32_t l = 0; l < m; ++l) sum += last[l] * x[l];
    for (int32_t i = 0; i + 1 < m; ++i) out[i] = x[i + 1];
    out[m - 1] = sum;
}

// An update on the excursion, with the fixed point's error sd: f and the gain into devStep_,
// the next deviation into the other buffer. Null, changing nothing, when they are not finite.
template <int32_t M>
KALMAN_HOT auto CovarianceRecursion<M>::excursionUpdate() -> Step* {
    constexpr int32_t m = kSide;
    const int32_t alpha = alpha_[current_];
    count(CovarianceForm::Excursion);
    const double(*L)[kSide] = L_[current_];
    const double(*Mx)[kCols] = Mx_[current_];
    double u[kCols];
    double s = 0.0;
    for (int32_t j = 0; j < alpha; ++j) {
        double sum = 0.0;
        for (int32_t l = 0; l < alpha; ++l) sum += Mx[j][l] * L[l][0];
        u[j] = sum;
        s += L[j][0] * sum;
    }
    const double f = base_.f + s;
    const double inverse = 1.0 / f;
    double g[kSide];
    for (int32_t i = 0; i < m; ++i) g[i] = gStar_[i];
    for (int32_t j = 0; j < alpha; ++j)
        for (int32_t i = 0; i < m; ++i) g[i] += L[j][i] * u[j];
    bool finite = f > 0.0 && f - f == 0.0;
    for (int32_t i = 0; i < m; ++i) {
        g[i] *= inverse;
        finite &= g[i] - g[i] == 0.0;
    }
    if (!finite) return nullptr;
    copyDoubles<kSide>(devStep_.k, g);
    devStep_.f = f;
    devStep_.lnF = std::numeric_limits<double>::quiet_NaN();
    devStep_.excursion = true;
    const int32_t next = 1 - current_;
    for (int32_t j = 0; j < alpha; ++j) {
        for (int32_t l = 0; l < alpha; ++l) Mx_[next][j][l] = Mx[j][l] - (u[j] * u[l]) * inverse;
        // A* x = T (x - (x[0] / f*) Pp* h).
        double y[kSide];
        const double d = L[j][0] * fStarInverse_;
        for (int32_t i = 0; i < m; ++i) y[i] = L[j][i] - d * gStar_[i];
        timesTransition(y, L_[next][j]);
    }
    alpha_[next] = alpha;
    current_ = next;
    lastUpdated_ = true;
    // Against a plain update, this one saved all but about alpha / m of it.
    credit_ += 1.0 - static_cast<double>(alpha) / kSide;
    if (credit_ > kCreditCap) credit_ = kCreditCap;
    if (++sinceCheck_ >= kCheckEvery) {
        sinceCheck_ = 0;
        // The last prediction too: a step without prediction takes it as P.
        if (deviationNegligible(current_) && deviationNegligible(1 - current_)) backToFixedPoint();
    }
    return &devStep_;
}

// A step without update on the excursion: E' = T (E + Pp* h h^T Pp* / f*) T^T, as T L and the
// column T Pp* h, factored afresh. False, changing nothing, when E' is not semi-definite.
template <int32_t M>
bool CovarianceRecursion<M>::excursionGap() {
    const int32_t alpha = alpha_[current_];
    const int32_t next = 1 - current_;
    // The factorisation costs about (alpha + m) / 3 plain steps, the plain step it replaces
    // one: gaps too close for the updates between them to pay for it end the excursion, and
    // the excursions pause for kCreditPause plain updates.
    credit_ -= (alpha + kSide) / 3.0 - 1.0;
    if (!(credit_ >= 0.0)) {
        credit_ = -kCreditPause;
        return false;
    }
    for (int32_t j = 0; j < alpha; ++j) {
        timesTransition(L_[current_][j], L_[next][j]);
        for (int32_t l = 0; l < alpha; ++l) Mx_[next][j][l] = Mx_[current_][j][l];
        Mx_[next][j][alpha] = 0.0;
        Mx_[next][alpha][j] = 0.0;
    }
    timesTransition(gStar_, L_[next][alpha]);
    Mx_[next][alpha][alpha] = fStarInverse_;
    alpha_[next] = alpha + 1;
    // Factored afresh at every such step, so that the columns that have decayed below rounding
    // go and the rank stays that of E.
    {
        double E[kSide][kSide];
        deviation(next, E);
        if (!factor(E, next)) return false;
    }
    current_ = next;
    lastUpdated_ = false;
    return true;
}

// A symmetric E as L L^T into buffer b, at most m columns (pivoted Cholesky, pivots below
// negligible_ dropped), M the identity; false when E is not positive semi-definite to within
// negligible_ (then buffer b is not to be used).
template <int32_t M>
bool CovarianceRecursion<M>::factor(double (*E)[kSide], int32_t b) {
    constexpr int32_t m = kSide;
    // Rounding in the elimination goes with E's size, which can exceed Pp*'s.
    double size = 0.0;
    for (int32_t i = 0; i < m; ++i) size = E[i][i] > size ? E[i][i] : size;
    const double drop = negligible_ > kFactorRounding * size ? negligible_ : kFactorRounding * size;
    int32_t columns = 0;
    for (; columns < m; ++columns) {
        int32_t pivot = 0;
        for (int32_t i = 1; i < m; ++i)
            if (E[i][i] > E[pivot][pivot]) pivot = i;
        const double d = E[pivot][pivot];
        if (!(d > drop)) break;
        const double scale = 1.0 / std::sqrt(d);
        double column[kSide];
        for (int32_t i = 0; i < m; ++i) column[i] = E[i][pivot] * scale;
        for (int32_t i = 0; i < m; ++i)
            for (int32_t l = 0; l < m; ++l) E[i][l] -= column[i] * column[l];
        for (int32_t i = 0; i < m; ++i) L_[b][columns][i] = column[i];
    }
    for (int32_t j = 0; j < columns; ++j)
        for (int32_t l = 0; l < columns; ++l) Mx_[b][j][l] = j == l ? 1.0 : 0.0;
    alpha_[b] = columns;
    // What is left must be below rounding, as it is for a semi-definite E.
    const double left = 4.0 * drop;
    bool small = true;
    for (int32_t i = 0; i < m; ++i)
        for (int32_t l = 0; l < m; ++l) small &= std::fabs(E[i][l]) <= left;
    return small;
}

// From the plain steps, after a step without update or the update just made (`updated`):
// the fixed point of the updates with the latest error sd (computed once, or again for
// another sd), and the deviation of the next prediction from it.
template <int32_t M>
void CovarianceRecursion<M>::enterExcursion(bool updated) {
    if constexpr (M >= 2) {
        // At a gap the entry (a prediction and a factorisation) must be paid for by the
        // excursions so far.
        if (!updated && !(credit_ >= 0.0)) return;
        if (!(fixedR_ == r_) || fixedPoint_ == 0) {
            // An error sd the series has not repeated will not come back: no search for it.
            if (sameR_ < kSearchRepeats) return;
            if (fixedTries_ >= kFixedTries) return;
            ++fixedTries_;
            fixedR_ = r_;
            fixedPoint_ = findFixedPoint() ? 1 : -1;
        }
        // A fixed point taken from a replayed record has had its rate gated only there.
        if (fixedPoint_ != 1 || !(baseRate_ < excursionRate())) return;
        if (!updated) credit_ -= 1.0 + kSide / 3.0;
        double Pp[kCells];
        StateSpace scratch = ss_;
        scratch.Pp = Pp;
        if (!predictCovarianceSymmetric<M>(scratch)) return;
        double E[kSide][kSide];
        for (int32_t i = 0; i < M; ++i)
            for (int32_t l = 0; l < M; ++l) E[i][l] = Pp[cell(i, M, l)] - base_.Pp[cell(i, M, l)];
        if (!factor(E, current_)) return;
        // The last prediction stays as the plain steps made it.
        copyDoubles<kCells>(explicitPp_, ss_.Pp);
        alpha_[1 - current_] = -1;
        if (updated) copyDoubles<kSide>(devStep_.k, ss_.k);
        lastUpdated_ = updated;
        sinceCheck_ = 0;
        form_ = CovarianceForm::Excursion;
    }
}

// gStar_, fStarInverse_ and negligible_ of the fixed point `base`.
template <int32_t M>
void CovarianceRecursion<M>::fixPoint(const Step& base) {
    double largest = 0.0;
    for (int32_t i = 0; i < kSide; ++i) {
        gStar_[i] = base.Pp[i];
        const double diagonal = base.Pp[cell(i, kSide, i)];
        largest = diagonal > largest ? diagonal : largest;
    }
    fStarInverse_ = 1.0 / base.f;
    negligible_ = kNegligible * largest;
    baseRate_ = closedLoopRate(base.Pp, base.f);
}

// E = L M L^T of buffer b, upper triangle mirrored so that it is symmetric bit for bit.
template <int32_t M>
void CovarianceRecursion<M>::deviation(int32_t b, double (*E)[kSide]) const {
    constexpr int32_t m = kSide;
    const int32_t alpha = alpha_[b];
    double W[kCols][kSide];
    for (int32_t j = 0; j < alpha; ++j)
        for (int32_t i = 0; i < m; ++i) {
            double sum = 0.0;
            for (int32_t l = 0; l < alpha; ++l) sum += Mx_[b][j][l] * L_[b][l][i];
            W[j][i] = sum;
        }
    for (int32_t i = 0; i < m; ++i)
        for (int32_t l = i; l < m; ++l) {
            double sum = 0.0;
            for (int32_t j = 0; j < alpha; ++j) sum += L_[b][j][i] * W[j][l];
            E[i][l] = sum;
            E[l][i] = sum;
        }
}

// Every diagonal element of E (its largest elements, E being semi-definite) below negligible_.
template <int32_t M>
bool CovarianceRecursion<M>::deviationNegligible(int32_t b) const {
    constexpr int32_t m = kSide;
    const int32_t alpha = alpha_[b];
    if (alpha < 0) return false;
    for (int32_t i = 0; i < m; ++i) {
        double diagonal = 0.0;
        for (int32_t j = 0; j < alpha; ++j) {
            double sum = 0.0;
            for (int32_t l = 0; l < alpha; ++l) sum += Mx_[b][j][l] * L_[b][l][i];
            diagonal += L_[b][j][i] * sum;
        }
        if (!(diagonal <= negligible_)) return false;
    }
    return true;
}

// E is below rounding: the fixed point is replayed again.
template <int32_t M>
void CovarianceRecursion<M>::backToFixedPoint() {
    if constexpr (M >= 2) {
        Step& record = slots_[head_];
        copyStep(record, base_);
        pointAt(record);
        leave(CovarianceForm::Excursion);
        recorded_ = 1;
        replayFrom(1);
    }
}

// Leaves the excursion for the plain steps with Pp = Pp* + E of buffer b as the prediction,
// where the plain prediction puts it.
template <int32_t M>
void CovarianceRecursion<M>::materializePrediction(int32_t b) {
    if constexpr (M >= 2) materializePredictionInto(b);
}

template <int32_t M>
void CovarianceRecursion<M>::materializePredictionInto(int32_t b) {
    constexpr int32_t m = kSide;
    Step& next = slots_[(head_ + 1) % kSlots];
    bool finite = true;
    if (alpha_[b] < 0) {
        copyDoubles<kCells>(next.Pp, explicitPp_);
        finite = allFinite(next.Pp, kCells);
    } else {
        double E[kSide][kSide];
        deviation(b, E);
        for (int32_t i = 0; i < m; ++i)
            for (int32_t l = 0; l < m; ++l) {
                const double value = base_.Pp[cell(i, m, l)] + E[i][l];
                next.Pp[cell(i, m, l)] = value;
                finite &= value - value == 0.0;
            }
    }
    ss_.P = slots_[head_].P;
    ss_.k = slots_[head_].k;
    ss_.Pp = next.Pp;
    leave(CovarianceForm::Excursion);
    fastPp_ = finite;
    recorded_ = 0;
    settled_ = 0;
    restartStretch();
}

// At the end of a run on an excursion: P, Pp and k of the last step.
template <int32_t M>
void CovarianceRecursion<M>::finishExcursion() {
    if constexpr (M < 2) return;
    materializePrediction(1 - current_);
    if (lastUpdated_) {
        copyDoubles<kSide>(ss_.k, devStep_.k);
        filteredFromPredicted<M>(ss_);
    } else {
        copyDoubles<kCells>(ss_.P, ss_.Pp);
    }
}

}  // namespace armakalman

#endif
