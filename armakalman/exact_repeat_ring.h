// The exact-repeat ring of CovarianceRecursion: recorded updates, compared bit for bit, replayed
// once P repeats one of them. Included by covariance_recursion.h after the class.
//
// Exact repeats. In floating point the recursion often settles into a fixed point or a short
// cycle: once an update leaves P bit for bit as it was `period` updates before (same error
// sd, no step without update between), every following update repeats the cycle's Pp, k, f
// and P exactly, and the cores replay the recorded k and f.
#ifndef ARMAKALMAN_EXACT_REPEAT_RING_H
#define ARMAKALMAN_EXACT_REPEAT_RING_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace armakalman {

// An update step with error sd r that repeats a recorded one: its record, else null.
template <int32_t M>
KALMAN_HOT auto CovarianceRecursion<M>::replay(double r) -> Step* {
    if (in(CovarianceForm::Excursion)) return r == r_ ? excursionUpdate() : nullptr;
    if (M == 0 || period_ == 0 || !(r == r_)) return nullptr;
    count(CovarianceForm::Replay);
    last_ = next_;
    next_ = next_ == head_ ? (head_ + kSlots - period_ + 1) % kSlots : (next_ + 1) % kSlots;
    return &slots_[last_];
}

// Leaves replay: P, Pp and k become those of the last replayed update.
template <int32_t M>
void CovarianceRecursion<M>::leaveReplay() {
    if (M == 0 || period_ == 0) return;
    if (last_ >= 0) {
        head_ = last_;
        pointAt(slots_[last_]);
        noteP();
    }
    period_ = 0;
    recorded_ = 0;
    settled_ = 0;
    restartStretch();
}

template <int32_t M>
void CovarianceRecursion<M>::copyStep(Step& to, const Step& from) {
    copyDoubles<kCells>(to.P, from.P);
    copyDoubles<kCells>(to.Pp, from.Pp);
    copyDoubles<kSide>(to.k, from.k);
    to.f = from.f;
    to.lnF = from.lnF;
}

// P, Pp and k back where the StateSpace had them, with the latest values.
template <int32_t M>
void CovarianceRecursion<M>::goHome() {
    if (M == 0 || ss_.P == homeP_) return;
    copyDoubles<kCells>(homeP_, ss_.P);
    copyDoubles<kCells>(homePp_, ss_.Pp);
    copyDoubles<kSide>(homeK_, ss_.k);
    ss_.P = homeP_;
    ss_.Pp = homePp_;
    ss_.k = homeK_;
}

template <int32_t M>
KALMAN_HOT void CovarianceRecursion<M>::record(double r, double f) {
    if (M == 0) return;
    if (recorded_ > 0 && !(r == r_)) {
        recorded_ = 0;
        settled_ = 0;
        restartStretch();
    }
    sameR_ = haveR_ && r == r_ ? sameR_ + 1 : 1;
    ++sinceBreak_;
    r_ = r;
    haveR_ = true;
    const int32_t previous = head_;
    // The update wrote P, Pp and k into the slot after the latest record.
    head_ = (head_ + 1) % kSlots;
    Step& step = slots_[head_];
    step.f = f;
    step.lnF = std::numeric_limits<double>::quiet_NaN();
    if (recorded_ < kRecords) ++recorded_;
    int32_t slot = head_;
    for (int32_t length = 1; length < recorded_; ++length) {
        slot = slot == 0 ? kSlots - 1 : slot - 1;
        const Step& earlier = slots_[slot];
        // The last element first: P[0][0] is often 0 at every step.
        if (sameBits(earlier.P[kSide * kSide - 1], step.P[kSide * kSide - 1]) &&
            std::memcmp(earlier.P, step.P, sizeof step.P) == 0) {
            replayFrom(length);
            return;
        }
    }
    if (recorded_ < 2) return;
    // Pp[0][0] moving is the common case far from settling: it spares the whole comparison.
    const Step& before = slots_[previous];
    const bool cornerSettled = std::fabs(step.Pp[0] - before.Pp[0]) <= kSettled * std::fabs(step.Pp[0]);
    settled_ = fastP_ && cornerSettled && settledSince(before, step) ? settled_ + 1 : 0;
    if (holdSettled_ && settled_ >= kSettleSteps) {
        // Slow closed loops keep wandering farther than the moves show: no hold there.
        if (settleRate_ < 0.0) {
            settleRate_ = closedLoopRate(step.Pp, step.f);
            ++(settleRate_ < kSettleRate ? steps_.settledHolds : steps_.settledRefusals);
        }
        if (settleRate_ < kSettleRate) replayFrom(1);
    }
}

template <int32_t M>
KALMAN_HOT bool CovarianceRecursion<M>::sameBits(double a, double b) {
    uint64_t x;
    uint64_t y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

template <int32_t M>
void CovarianceRecursion<M>::replayFrom(int32_t length) {
    period_ = length;
    next_ = (head_ + kSlots - length + 1) % kSlots;
    last_ = -1;
}

}  // namespace armakalman

#endif
