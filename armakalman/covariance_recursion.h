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
// 4. Rank-one steps. From a start covariance P0 with P0 = T P0 T^T + Q, and while every step
//    updates with the same error sd, the change D(t) = Pp(t+1) - Pp(t) has rank one,
//    D(t) = mu w w^T, and it moves on in O(m):
//        v = w - (w[0] / f(t)) Pp(t)[0],   w' = T v,   mu' = mu f(t) / f(t+1),
//    (because P(t+1) - P(t) = mu (f(t) / f(t+1)) v v^T), so a step costs one rank-one addition
//    to Pp instead of T P T^T and the update of P. A stretch of updates that has neither
//    repeated nor settled after kRankOneAfter of them takes this form once D, read from two
//    plain steps, is rank one to within kRankOneFit of Pp; it lasts until a step without update
//    or with another error sd, and is replayed like a fixed point once D stops changing Pp at
//    all. This changes rounding only (1e-12 relative, as 3.), and only with the settled hold on.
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

// Copies N doubles in 16-byte moves. A plain memcpy of a few hundred bytes becomes `rep movs`,
// whose start-up costs more than the copy; the empty asm keeps the compiler from turning the
// loop back into one.
template <std::size_t N>
static KALMAN_HOT void copyDoubles(double* __restrict dst, const double* __restrict src) {
#if defined(__SSE2__)
    typedef double Pair __attribute__((vector_size(16), aligned(8)));
    std::size_t i = 0;
    for (; i + 2 <= N; i += 2) {
        Pair pair;
        std::memcpy(&pair, src + i, sizeof pair);
        __asm__("" : "+x"(pair));
        std::memcpy(dst + i, &pair, sizeof pair);
    }
    if (i < N) dst[i] = src[i];
#else
    std::memcpy(dst, src, N * sizeof(double));
#endif
}

#if defined(__SSE2__)
#define KALMAN_LANES 1
// Four doubles at any address; two SSE2 registers in the baseline build, one in the AVX2 one.
typedef double Lanes __attribute__((vector_size(32), aligned(8)));
typedef long long LaneFlags __attribute__((vector_size(32), aligned(8)));

// Calls body(c) for the starts c of four-lane chunks covering [0, n), n >= 4: the last chunk
// ends at n and may overlap the one before, which then computes some elements twice alike.
template <int32_t N, class Body>
static KALMAN_HOT void forChunks(Body&& body) {
    static_assert(N >= 4, "a chunk needs four elements");
    for (int32_t c = 0; c + 4 <= N; c += 4) body(c);
    if (N % 4 != 0) body(N - 4);
}
#endif

// Pp = T P T^T + Q for a symmetric, finite P (T and Q finite, Q symmetric bit for bit). Returns
// whether Pp is finite.
template <int32_t M>
static KALMAN_HOT bool predictCovarianceSymmetric(StateSpace& ss) {
#if KALMAN_LANES
    // Every element where it lies, four lanes at a time: with P and Q symmetric bit for bit, the
    // lower triangle adds the same two values as the upper one the plain steps mirror.
    if constexpr (M == 4) {
        // Rows are four lanes, written and read whole. Row i < 3 of Pp is (E + 0.0) + Q[i] with
        // E = (P[i+1][1..3], v[i+1]): v is never -0 (its sums start at +0), so v + 0.0 is v.
        const double* __restrict P = ss.P;
        const double* __restrict Q = ss.Q;
        double* __restrict Pp = ss.Pp;
        const double* __restrict last = ss.T + cell(3, 4, 0);
        // v = (T P)[3], each element summed over the rows in order, as the dense product does.
        Lanes v = {0.0, 0.0, 0.0, 0.0};
        for (int32_t l = 0; l < 4; ++l) {
            Lanes row;
            std::memcpy(&row, P + cell(l, 4, 0), sizeof row);
            v += last[l] * row;
        }
        const Lanes zero = {0.0, 0.0, 0.0, 0.0};
        LaneFlags finite = {-1, -1, -1, -1};
        for (int32_t i = 0; i < 3; ++i) {
            Lanes below;
            Lanes q;
            std::memcpy(&below, P + cell(i + 1, 4, 0), sizeof below);
            std::memcpy(&q, Q + cell(i, 4, 0), sizeof q);
            const Lanes shifted = {below[1], below[2], below[3], v[i + 1]};
            const Lanes value = (shifted + zero) + q;
            std::memcpy(Pp + cell(i, 4, 0), &value, sizeof value);
            finite &= value - value == zero;
        }
        // Row 3: (v[1..3], sum_k v[k] last[k]) + Q[3], the corner summed as the plain steps do.
        double corner = 0.0;
        for (int32_t k = 0; k < 4; ++k) corner += v[k] * last[k];
        Lanes q;
        std::memcpy(&q, Q + cell(3, 4, 0), sizeof q);
        const Lanes shifted = {v[1], v[2], v[3], corner};
        const Lanes value = shifted + q;
        std::memcpy(Pp + cell(3, 4, 0), &value, sizeof value);
        finite &= value - value == zero;
        return finite[0] && finite[1] && finite[2] && finite[3];
    }
    else if constexpr (M >= 5) {
        const double* __restrict P = ss.P;
        const double* __restrict Q = ss.Q;
        double* __restrict Pp = ss.Pp;
        const double* __restrict last = ss.T + cell(M - 1, M, 0);
        double v[M];
        forChunks<M>([&](int32_t c) {
            Lanes sum = {0.0, 0.0, 0.0, 0.0};
            for (int32_t l = 0; l < M; ++l) {
                Lanes row;
                std::memcpy(&row, P + cell(l, M, c), sizeof row);
                sum += last[l] * row;
            }
            std::memcpy(v + c, &sum, sizeof sum);
        });
        const Lanes zero = {0.0, 0.0, 0.0, 0.0};
        LaneFlags finite = {-1, -1, -1, -1};
        for (int32_t i = 0; i + 1 < M; ++i) {
            forChunks<M - 1>([&](int32_t c) {
                Lanes below;
                Lanes q;
                std::memcpy(&below, P + cell(i + 1, M, c + 1), sizeof below);
                std::memcpy(&q, Q + cell(i, M, c), sizeof q);
                const Lanes value = (below + zero) + q;
                std::memcpy(Pp + cell(i, M, c), &value, sizeof value);
                finite &= value - value == zero;
            });
            // (T P Tt)[i][m-1] sums P[i+1][k] phi_(m-k), which by symmetry are the terms of v[i+1].
            Pp[cell(i, M, M - 1)] = v[i + 1] + Q[cell(i, M, M - 1)];
        }
        forChunks<M - 1>([&](int32_t c) {
            Lanes shifted;
            Lanes q;
            std::memcpy(&shifted, v + c + 1, sizeof shifted);
            std::memcpy(&q, Q + cell(M - 1, M, c), sizeof q);
            const Lanes value = shifted + q;
            std::memcpy(Pp + cell(M - 1, M, c), &value, sizeof value);
            finite &= value - value == zero;
        });
        double corner = 0.0;
        for (int32_t k = 0; k < M; ++k) corner += v[k] * last[k];
        corner += Q[cell(M - 1, M, M - 1)];
        Pp[cell(M - 1, M, M - 1)] = corner;
        bool allFinite = corner - corner == 0.0;
        for (int32_t i = 0; i + 1 < M; ++i) {
            const double value = Pp[cell(i, M, M - 1)];
            allFinite &= value - value == 0.0;
        }
        return allFinite && finite[0] && finite[1] && finite[2] && finite[3];
    }
#endif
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

// P = 0.5 ((Pp - k h Pp) + (Pp - k h Pp)^T) for a symmetric, finite Pp and the gain k of its
// update, upper triangle mirrored: each element is the plain update's ((k h)[i][0] = 0.0 + k[i]
// h[0], h[0] = 1). Returns whether P is finite.
template <int32_t M>
static KALMAN_HOT bool filteredFromPredicted(StateSpace& ss) {
#if KALMAN_LANES
    // Every element where it lies, four lanes at a time: the mirrored element adds the same two
    // values the other way round, so it equals the upper triangle's bit for bit.
    if constexpr (M >= 4) {
        const double* __restrict Pp = ss.Pp;
        const double* __restrict k = ss.k;
        double* __restrict P = ss.P;
        const Lanes zero = {0.0, 0.0, 0.0, 0.0};
        const Lanes half = {0.5, 0.5, 0.5, 0.5};
        LaneFlags finite = {-1, -1, -1, -1};
        for (int32_t i = 0; i < M; ++i) {
            const double ki = 0.0 + k[i];
            const double top = Pp[i];
            forChunks<M>([&](int32_t c) {
                Lanes pij;
                Lanes first;
                Lanes kj;
                std::memcpy(&pij, Pp + cell(i, M, c), sizeof pij);
                std::memcpy(&first, Pp + c, sizeof first);
                std::memcpy(&kj, k + c, sizeof kj);
                const Lanes value = ((pij - (zero + ki * first)) + (pij - (zero + (zero + kj) * top))) * half;
                std::memcpy(P + cell(i, M, c), &value, sizeof value);
                finite &= value - value == zero;
            });
        }
        return finite[0] && finite[1] && finite[2] && finite[3];
    }
#endif
    const int32_t m = dimension<M>(ss);
    const double* Pp = ss.Pp;
    const double* k = ss.k;
    double* P = ss.P;
    bool allFinite = true;
    for (int32_t i = 0; i < m; ++i) {
        const double ki = 0.0 + k[i];
        for (int32_t j = i; j < m; ++j) {
            const double kj = 0.0 + k[j];
            const double pij = Pp[cell(i, m, j)];
            const double value = ((pij - (0.0 + ki * Pp[j])) + (pij - (0.0 + kj * Pp[i]))) * 0.5;
            P[cell(i, m, j)] = value;
            P[cell(j, m, i)] = value;
            allFinite &= value - value == 0.0;
        }
    }
    return allFinite;
}

// The update for a symmetric, finite Pp: e, f, k, s and P as the plain update. Returns false,
// touching nothing but e and f, when the gain is not finite; else sets `finite` for P.
template <int32_t M>
static KALMAN_HOT bool updateSymmetric(StateSpace& ss, double y, double r, double& e, double& f, bool& finite) {
    const int32_t m = dimension<M>(ss);
    const double* Pp = ss.Pp;
    double* k = ss.k;
    e = y - ss.a[0];
    f = r * r + Pp[0];
    const double inverse = 1.0 / f;
#if KALMAN_LANES
    if constexpr (M == 4) {
        // The gain in four lanes, stored whole for filteredFromPredicted.
        Lanes first;
        std::memcpy(&first, Pp, sizeof first);
        const Lanes gain = first * inverse;
        const Lanes zero = {0.0, 0.0, 0.0, 0.0};
        const LaneFlags gainFinite = gain - gain == zero;
        if (!(gainFinite[0] && gainFinite[1] && gainFinite[2] && gainFinite[3])) return false;
        std::memcpy(k, &gain, sizeof gain);
        for (int32_t j = 0; j < 4; ++j) ss.s[j] = ss.a[j] + gain[j] * e;
        finite = filteredFromPredicted<M>(ss);
        return true;
    }
#endif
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
    finite = filteredFromPredicted<M>(ss);
    return true;
}

// The covariance recursion of one filter run, with the recorded updates for exact repeats.
template <int32_t M>
class CovarianceRecursion {
public:
    static constexpr int32_t kLongest = 8;
    // Updates kept for comparison; one more slot takes the step under way (see below).
    static constexpr int32_t kRecords = kLongest + 1;
    static constexpr int32_t kSlots = kRecords + 1;
    // Pp moved by at most this fraction of its largest element: settled to within rounding.
    static constexpr double kSettled = 0x1p-51;
    // Settled updates in a row, without an exact repeat, before the latest one is replayed.
    static constexpr int32_t kSettleSteps = 256;
    static constexpr int32_t kSide = M > 0 ? M : 1;
    static constexpr std::size_t kCells = static_cast<std::size_t>(kSide) * kSide;
    // Updates in a stretch before the rank-one form is tried; the wait between tries starts at
    // kRankOneRetry and doubles.
    static constexpr int32_t kRankOneAfter = 256;
    static constexpr int32_t kRankOneRetry = 16;
    // D is a decaying rank-one change when its largest element fell by this much in eight
    // updates, and as still as a fixed point when within kRankOneStill of Pp's largest element.
    static constexpr double kRankOneDecay = 0.25;
    static constexpr double kRankOneStill = 0x1p-46;
    // Estimated change of the innovations, relative, that the form may make.
    static constexpr double kRankOneBudget = 6e-13;
    // Closed-loop rates above this remember rounding too long for the estimate to hold.
    static constexpr double kRankOneRate = 0.95;
    static constexpr int32_t kRateIterations = 48;
    static constexpr int32_t kRateSpan = 16;
    // Rank-one steps in a row that left Pp bit for bit unchanged before it is replayed as fixed.
    static constexpr int32_t kRankOneFixed = 32;

    struct Step {
        double P[kSide * kSide];
        double Pp[kSide * kSide];
        double k[kSide];
        double f;
        double lnF;  // ln f, NaN until a sink asks
    };

    // holdSettled false: only exact repeats are replayed, every other step is the plain one.
    //
    // With a compile-time dimension, P, Pp and k of the StateSpace point into the slots while the
    // recursion runs, so that recording a step copies nothing: a prediction writes Pp into the slot
    // after the latest record, its update P and k beside it, and the record takes that slot. They
    // point back, with the latest values, at stop() or when the recursion ends.
    explicit CovarianceRecursion(StateSpace& ss, bool holdSettled = true)
        : ss_(ss), holdSettled_(holdSettled), homeP_(ss.P), homePp_(ss.Pp), homeK_(ss.k) {
        const int32_t m = dimension<M>(ss);
        const std::size_t cells = static_cast<std::size_t>(m) * static_cast<std::size_t>(m);
        modelFast_ = allFinite(ss.T, cells) && allFinite(ss.Q, cells) && symmetricBits(ss.Q, m);
        if constexpr (M > 0) {
            Step& start = slots_[head_];
            copyDoubles<kCells>(start.P, ss.P);
            copyDoubles<kCells>(start.Pp, ss.Pp);
            copyDoubles<kSide>(start.k, ss.k);
            pointAt(start);
        }
        noteP();
    }

    ~CovarianceRecursion() { goHome(); }

    CovarianceRecursion(const CovarianceRecursion&) = delete;
    CovarianceRecursion& operator=(const CovarianceRecursion&) = delete;

    // An update step with error sd r that repeats a recorded one: its record, else null.
    KALMAN_HOT Step* replay(double r) {
        if (M == 0 || period_ == 0 || !(r == r_)) return nullptr;
        last_ = next_;
        next_ = next_ == head_ ? (head_ + kSlots - period_ + 1) % kSlots : (next_ + 1) % kSlots;
        return &slots_[last_];
    }

    // Pp = T P T^T + Q.
    KALMAN_HOT bool predict() {
        leaveReplay();
        if (rankOne_) {
            if (rankOneStep()) return true;
            // Pp would not be finite: back to the plain steps from the last update.
            leaveRankOne();
        }
        if constexpr (M > 0) ss_.Pp = slots_[(head_ + 1) % kSlots].Pp;
        if (fastP_) {
            fastPp_ = predictCovarianceSymmetric<M>(ss_);
            if (fastPp_ && holdSettled_ && sinceBreak_ >= nextTry_) enterRankOne();
            return true;
        }
        fastPp_ = false;
        return predictCovariance<M>(ss_);
    }

    // No update: s = a, P = Pp made symmetric.
    bool carry() {
        leaveReplay();
        rankOne_ = false;  // P comes from Pp alone
        recorded_ = 0;
        settled_ = 0;
        restartStretch();
        if (fastPp_ && carrySymmetric()) return true;
        if (!carryPrediction<M>(ss_)) return false;
        noteP();
        return true;
    }

    // The update with observation y and error sd r.
    KALMAN_HOT bool update(double y, double r, double& e, double& f) {
        leaveReplay();
        if (rankOne_) {
            if (r == r_ && rankOneUpdate(y, r, e, f)) return true;
            // Pp is right for this step: the plain update takes it from here.
            rankOne_ = false;
            fastPp_ = true;
        }
        if constexpr (M > 0) {
            // P and k join Pp in the slot the record will take.
            Step& next = slots_[(head_ + 1) % kSlots];
            if (ss_.Pp != next.Pp) copyDoubles<kCells>(next.Pp, ss_.Pp);
            pointAt(next);
        }
        bool finite = false;
        if (fastPp_ && updateSymmetric<M>(ss_, y, r, e, f, finite)) {
            fastP_ = modelFast_ && finite;
        } else {
            if (!armakalman::update<M>(ss_, y, r, e, f)) return false;
            noteP();
        }
        record(r, f);
        return true;
    }

    // At the end of the run: P, Pp and k those of the last step, where the StateSpace had them.
    void stop() {
        leaveReplay();
        if (rankOne_) leaveRankOne();
        goHome();
    }

private:
    void restartStretch() {
        sinceBreak_ = 0;
        tries_ = 0;
        nextTry_ = kRankOneAfter;
    }

    // Leaves replay: P, Pp and k become those of the last replayed update.
    void leaveReplay() {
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

    // Pp(t+1) and f(t) came from plain steps, Pp(t) and the update's f(t) are the latest record:
    // takes D = Pp(t+1) - Pp(t) as mu w w^T when it is rank one, and moves w and mu on to D(t+1).
    // A D no larger than rounding is taken as 0 (a fixed point). Either way the form must not
    // change the results by more than kRankOneBudget (estimated below); a refusal doubles the
    // wait before the next try.
    void enterRankOne() {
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
        const double rate = closedLoopRate();
        if (!(rate < kRankOneRate)) return;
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
        if (!(effect <= kRankOneBudget)) return;
        if (still) {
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
        rankOne_ = true;
        unchanged_ = 0;
    }

    // The largest eigenvalue modulus of the filter's closed loop x -> T (x - x[0] Pp[0] / f), by
    // power iteration; 1 when it cannot tell.
    double closedLoopRate() {
        constexpr int32_t m = M > 0 ? M : 1;
        const double* last = ss_.T + cell(m - 1, m, 0);
        const double inverse = 1.0 / fNow_;
        double x[kSide];
        double y[kSide];
        for (int32_t i = 0; i < m; ++i) x[i] = 1.0 + 0.375 * i;
        double size = 1.0;
        for (int32_t iteration = 1; iteration <= kRateIterations + kRateSpan; ++iteration) {
            const double c = x[0] * inverse;
            for (int32_t i = 0; i < m; ++i) y[i] = x[i] - c * ss_.Pp[i];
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

    // w = T v.
    KALMAN_HOT void moveW() {
        constexpr int32_t m = M > 0 ? M : 1;
        const double* last = ss_.T + cell(m - 1, m, 0);
        double sum = 0.0;
        for (int32_t l = 0; l < m; ++l) sum += last[l] * v_[l];
        for (int32_t i = 0; i + 1 < m; ++i) w_[i] = v_[i + 1];
        w_[m - 1] = sum;
    }

    // Pp(t+1) = Pp(t) + mu w w^T, then w and mu for D(t+1). False, touching nothing, when Pp(t+1)
    // would not be finite.
    KALMAN_HOT bool rankOneStep() {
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
    KALMAN_HOT bool rankOneUpdate(double y, double r, double& e, double& f) {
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
    void leaveRankOne() {
        rankOne_ = false;
        filteredFromPredicted<M>(ss_);
        noteP();
        recorded_ = 0;
        settled_ = 0;
        restartStretch();
    }

    // carryPrediction for a symmetric, finite Pp: 0.5 (x + x) is x itself unless x + x overflows,
    // so P = Pp. False, with P partly written, when some element is too large for that.
    bool carrySymmetric() {
        const int32_t m = dimension<M>(ss_);
        for (int32_t j = 0; j < m; ++j) ss_.s[j] = ss_.a[j];
        const double* __restrict Pp = ss_.Pp;
        double* __restrict P = ss_.P;
        double largest = 0.0;
        for (int32_t i = 0; i < m * m; ++i) {
            P[i] = Pp[i];
            largest = std::fabs(Pp[i]) > largest ? std::fabs(Pp[i]) : largest;
        }
        if (!(largest <= std::numeric_limits<double>::max() / 2)) return false;
        fastP_ = modelFast_;
        fastPp_ = false;
        return true;
    }

    // P, Pp and k of the StateSpace are those of `step`.
    void pointAt(Step& step) {
        ss_.P = step.P;
        ss_.Pp = step.Pp;
        ss_.k = step.k;
    }

    // P, Pp and k back where the StateSpace had them, with the latest values.
    void goHome() {
        if (M == 0 || ss_.P == homeP_) return;
        copyDoubles<kCells>(homeP_, ss_.P);
        copyDoubles<kCells>(homePp_, ss_.Pp);
        copyDoubles<kSide>(homeK_, ss_.k);
        ss_.P = homeP_;
        ss_.Pp = homePp_;
        ss_.k = homeK_;
    }

    // After P came from elsewhere: whether the symmetric steps may take it.
    void noteP() {
        const int32_t m = dimension<M>(ss_);
        fastP_ = modelFast_ && symmetricBits(ss_.P, m) &&
                 allFinite(ss_.P, static_cast<std::size_t>(m) * static_cast<std::size_t>(m));
        fastPp_ = false;
    }

    static bool symmetricBits(const double* A, int32_t m) {
        bool symmetric = true;
        for (int32_t i = 0; i < m; ++i)
            for (int32_t j = i + 1; j < m; ++j)
                symmetric &= std::memcmp(&A[cell(i, m, j)], &A[cell(j, m, i)], sizeof(double)) == 0;
        return symmetric;
    }

    KALMAN_HOT void record(double r, double f) {
        if (M == 0) return;
        if (recorded_ > 0 && !(r == r_)) {
            recorded_ = 0;
            settled_ = 0;
            restartStretch();
        }
        ++sinceBreak_;
        r_ = r;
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
    double* homeP_;
    double* homePp_;
    double* homeK_;
    bool modelFast_ = false;  // T and Q finite, Q symmetric bit for bit
    bool fastP_ = false;   // P symmetric and finite, model finite
    bool fastPp_ = false;  // Pp from the symmetric prediction and finite
    Step slots_[M > 0 ? kSlots : 1];
    int32_t recorded_ = 0;  // updates recorded since the last break
    int32_t head_ = 0;      // slot of the latest recorded update
    int32_t period_ = 0;    // nonzero: replaying
    int32_t next_ = 0;      // slot replayed next
    int32_t last_ = -1;     // slot replayed last, -1 when none yet
    int32_t settled_ = 0;   // settled updates in a row
    int32_t sinceBreak_ = 0;  // updates since the start, a step without update or a new error sd
    int32_t nextTry_ = kRankOneAfter;  // value of sinceBreak_ at the next try of the rank-one form
    double r_ = 0.0;
    // Rank-one form: D(t) = mu_ w_ w_^T for the latest Pp(t), whose f(t) is fNow_.
    bool rankOne_ = false;
    int32_t tries_ = 0;      // refused tries in this stretch
    int32_t unchanged_ = 0;  // rank-one steps in a row that left Pp unchanged
    double w_[kSide] = {};
    double v_[kSide] = {};
    double mu_ = 0.0;
    double fNow_ = 0.0;
};

}  // namespace armakalman

#endif
