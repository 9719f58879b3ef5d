// The covariance half of the Kalman step, shared by the single-node and multi-node cores. It reads
// only P, the error sd and whether the step updates, never the state, which is what lets it be
// cheap:
//
// 1. Symmetric steps. P is symmetric bit for bit after every step (P = 0.5 (U + U^T) adds the
//    same two values either way round), and so is Pp = T P T^T + Q. With the transition's
//    structure, Pp needs one product of T's last row with P plus shifts of P, and the update
//    P = 0.5 ((Pp - k Pp0) + (Pp - k Pp0)^T) needs only its upper triangle. Each element goes
//    through the very operations of the plain steps (the + 0.0 included, which turns -0 into +0
//    as the dense sums do), so for finite values the results are bit for bit the plain ones;
//    anything not finite, or a start covariance that is not exactly symmetric, takes the plain
//    steps.
// 2. Exact repeats. In floating point the recursion often settles into a fixed point or a short
//    cycle: once an update leaves P bit for bit as it was `period` updates before (same error
//    sd, no step without update between), every following update repeats the cycle's Pp, k, f
//    and P exactly, and the cores replay the recorded k and f.
// 3. Steady state to within rounding. Where the recursion converges but keeps wandering in its
//    last bits without ever repeating, an update whose Pp moved by no more than kSettled of
//    Pp's largest element, kSettleSteps times in a row with no exact repeat, is taken as a fixed
//    point and replayed like one. This changes rounding only: the tests hold the results to
//    1e-12 relative of the plain recursion.
#ifndef ARMAKALMAN_COVARIANCE_RECURSION_H
#define ARMAKALMAN_COVARIANCE_RECURSION_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "state_space.h"

// The hot steps are forced inline so that a core compiled a second time for AVX2 (below) gets
// them in AVX2 too.
#define KALMAN_HOT __attribute__((always_inline)) inline

namespace armakalman {

// The cores are built twice, for the baseline instruction set and for AVX2 (the same IEEE
// operations, four lanes wide; no fused multiply-add), and pick one when they run.
#if defined(__x86_64__) || defined(__i386__)
#define KALMAN_AVX2 __attribute__((target("avx2")))
inline bool haveAvx2() {
    return __builtin_cpu_supports("avx2") != 0;
}
#else
#define KALMAN_AVX2
inline bool haveAvx2() {
    return false;
}
#endif

// Pp = T P T^T + Q for a symmetric, finite P (and finite T, Q). Returns whether Pp is finite.
template <int32_t M>
static KALMAN_HOT bool predictCovarianceSymmetric(StateSpace& ss) {
    const int32_t m = dimension<M>(ss);
    const double* P = ss.P;
    const double* Q = ss.Q;
    double* Pp = ss.Pp;
    const double* last = ss.T + cell(m - 1, m, 0);
    // v = (T P)[m-1], the last row of T P, summed as the dense product does.
    double* v = ss.v;
    for (int32_t k = 0; k < m; ++k) v[k] = 0.0;
    for (int32_t l = 0; l < m; ++l) {
        const double c = last[l];
        const double* row = P + cell(l, m, 0);
        for (int32_t k = 0; k < m; ++k) v[k] += c * row[k];
    }
    bool finite = true;
    for (int32_t i = 0; i + 1 < m; ++i) {
        for (int32_t j = i; j + 1 < m; ++j) {
            const double value = (P[cell(i + 1, m, j + 1)] + 0.0) + Q[cell(i, m, j)];
            Pp[cell(i, m, j)] = value;
            Pp[cell(j, m, i)] = value;
            finite &= value - value == 0.0;
        }
        // (T P Tt)[i][m-1] sums P[i+1][k] phi_(m-k), which by symmetry are the terms of v[i+1].
        const double value = v[i + 1] + Q[cell(i, m, m - 1)];
        Pp[cell(i, m, m - 1)] = value;
        Pp[cell(m - 1, m, i)] = value;
        finite &= value - value == 0.0;
    }
    double corner = 0.0;
    for (int32_t k = 0; k < m; ++k) corner += v[k] * last[k];
    corner += Q[cell(m - 1, m, m - 1)];
    Pp[cell(m - 1, m, m - 1)] = corner;
    finite &= corner - corner == 0.0;
    return finite;
}

// The update for a symmetric, finite Pp: e, f, k, s and P as the plain update. Returns false,
// touching nothing but e and f, when the gain is not finite; else sets `finite` for P.
template <int32_t M>
static KALMAN_HOT bool updateSymmetric(StateSpace& ss, double y, double r, double& e, double& f, bool& finite) {
    const int32_t m = dimension<M>(ss);
    const double* Pp = ss.Pp;
    double* P = ss.P;
    double* k = ss.k;
    e = y - ss.a[0];
    f = r * r + Pp[0];
    const double inverse = 1.0 / f;
    double gain[M > 0 ? M : 1];
    double* g = M > 0 ? gain : ss.v;
    bool gainFinite = true;
    for (int32_t j = 0; j < m; ++j) {
        g[j] = Pp[j] * inverse;
        gainFinite &= g[j] - g[j] == 0.0;
    }
    if (!gainFinite) return false;
    for (int32_t j = 0; j < m; ++j) {
        k[j] = g[j];
        ss.s[j] = ss.a[j] + k[j] * e;
    }
    bool allFinite = true;
    for (int32_t i = 0; i < m; ++i) {
        // (k h)[i][0] = 0.0 + k[i] * h[0], h[0] = 1.
        const double ki = 0.0 + k[i];
        for (int32_t j = i; j < m; ++j) {
            const double kj = 0.0 + k[j];
            const double pij = Pp[cell(i, m, j)];
            const double upper = pij - (0.0 + ki * Pp[j]);
            const double lower = pij - (0.0 + kj * Pp[i]);
            const double value = (upper + lower) * 0.5;
            P[cell(i, m, j)] = value;
            P[cell(j, m, i)] = value;
            allFinite &= value - value == 0.0;
        }
    }
    finite = allFinite;
    return true;
}

// The covariance recursion of one filter run, with the recorded updates for exact repeats.
template <int32_t M>
class CovarianceRecursion {
public:
    static constexpr int32_t kLongest = 8;
    static constexpr int32_t kSlots = kLongest + 1;
    // Pp moved by at most this fraction of its largest element: settled to within rounding.
    static constexpr double kSettled = 0x1p-51;
    // Settled updates in a row, without an exact repeat, before the latest one is replayed.
    static constexpr int32_t kSettleSteps = 256;
    static constexpr int32_t kSide = M > 0 ? M : 1;

    struct Step {
        double P[kSide * kSide];
        double Pp[kSide * kSide];
        double k[kSide];
        double f;
        double lnF;  // ln f, NaN until a sink asks
    };

    // holdSettled false: only exact repeats are replayed, every other step is the plain one.
    explicit CovarianceRecursion(StateSpace& ss, bool holdSettled = true) : ss_(ss), holdSettled_(holdSettled) {
        const int32_t m = dimension<M>(ss);
        const std::size_t cells = static_cast<std::size_t>(m) * static_cast<std::size_t>(m);
        modelFinite_ = allFinite(ss.T, cells) && allFinite(ss.Q, cells);
        noteP();
    }

    // An update step with error sd r that repeats a recorded one: its record, else null.
    KALMAN_HOT Step* replay(double r) {
        if (M == 0 || period_ == 0 || !(r == r_)) return nullptr;
        last_ = next_;
        next_ = next_ == head_ ? (head_ + kSlots - period_ + 1) % kSlots : (next_ + 1) % kSlots;
        return &slots_[last_];
    }

    // Pp = T P T^T + Q.
    KALMAN_HOT bool predict() {
        stop();
        if (fastP_) {
            fastPp_ = predictCovarianceSymmetric<M>(ss_);
            return true;
        }
        fastPp_ = false;
        return predictCovariance<M>(ss_);
    }

    // No update: s = a, P = Pp made symmetric.
    bool carry() {
        stop();
        recorded_ = 0;
        settled_ = 0;
        if (!carryPrediction<M>(ss_)) return false;
        noteP();
        return true;
    }

    // The update with observation y and error sd r.
    KALMAN_HOT bool update(double y, double r, double& e, double& f) {
        stop();
        bool finite = false;
        if (fastPp_ && updateSymmetric<M>(ss_, y, r, e, f, finite)) {
            fastP_ = modelFinite_ && finite;
        } else {
            if (!armakalman::update<M>(ss_, y, r, e, f)) return false;
            noteP();
        }
        record(r, f);
        return true;
    }

    // Leaves replay: P, Pp and k become those of the last replayed update.
    void stop() {
        if (M == 0 || period_ == 0) return;
        if (last_ >= 0) {
            const Step& step = slots_[last_];
            std::memcpy(ss_.P, step.P, sizeof step.P);
            std::memcpy(ss_.Pp, step.Pp, sizeof step.Pp);
            std::memcpy(ss_.k, step.k, sizeof step.k);
            noteP();
        }
        period_ = 0;
        recorded_ = 0;
        settled_ = 0;
    }

private:
    // After P came from elsewhere: whether the symmetric steps may take it.
    void noteP() {
        const int32_t m = dimension<M>(ss_);
        bool symmetric = true;
        for (int32_t i = 0; i < m; ++i)
            for (int32_t j = i + 1; j < m; ++j)
                symmetric &= std::memcmp(&ss_.P[cell(i, m, j)], &ss_.P[cell(j, m, i)], sizeof(double)) == 0;
        fastP_ = modelFinite_ && symmetric &&
                 allFinite(ss_.P, static_cast<std::size_t>(m) * static_cast<std::size_t>(m));
        fastPp_ = false;
    }

    KALMAN_HOT void record(double r, double f) {
        if (M == 0) return;
        if (recorded_ > 0 && !(r == r_)) {
            recorded_ = 0;
            settled_ = 0;
        }
        r_ = r;
        const int32_t previous = head_;
        head_ = recorded_ == 0 ? 0 : (head_ + 1) % kSlots;
        Step& step = slots_[head_];
        std::memcpy(step.P, ss_.P, sizeof step.P);
        std::memcpy(step.Pp, ss_.Pp, sizeof step.Pp);
        std::memcpy(step.k, ss_.k, sizeof step.k);
        step.f = f;
        step.lnF = std::numeric_limits<double>::quiet_NaN();
        if (recorded_ < kSlots) ++recorded_;
        for (int32_t length = 1; length < recorded_; ++length) {
            const Step& earlier = slots_[(head_ + kSlots - length) % kSlots];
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
        if (holdSettled_ && settled_ >= kSettleSteps) replayFrom(1);
    }

    static KALMAN_HOT bool sameBits(double a, double b) {
        uint64_t x;
        uint64_t y;
        std::memcpy(&x, &a, sizeof x);
        std::memcpy(&y, &b, sizeof y);
        return x == y;
    }

    KALMAN_HOT bool settledSince(const Step& before, const Step& now) const {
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

    void replayFrom(int32_t length) {
        period_ = length;
        next_ = (head_ + kSlots - length + 1) % kSlots;
        last_ = -1;
    }

    StateSpace& ss_;
    bool holdSettled_ = true;
    bool modelFinite_ = false;
    bool fastP_ = false;   // P symmetric and finite, model finite
    bool fastPp_ = false;  // Pp from the symmetric prediction and finite
    Step slots_[M > 0 ? kSlots : 1];
    int32_t recorded_ = 0;  // updates recorded since the last break
    int32_t head_ = 0;      // slot of the latest recorded update
    int32_t period_ = 0;    // nonzero: replaying
    int32_t next_ = 0;      // slot replayed next
    int32_t last_ = -1;     // slot replayed last, -1 when none yet
    int32_t settled_ = 0;   // settled updates in a row
    double r_ = 0.0;
};

}  // namespace armakalman

#endif
