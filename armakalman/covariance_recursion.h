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
//    1e-12 relative of the plain recursion, or, for models where rounding alone moves them
//    further, to four times the spread that nudging every prediction by one unit in the last
//    place makes of the plain recursion's own results (near unit roots, after runs of missing
//    values, it reaches 1e-11, and no form that rounds otherwise can stay closer). The fixed
//    points that 4. and 5. take to within rounding are first polished to the fixed point itself
//    in long double: where the double steps happen to stand is off by more than the spread.
// 4. Rank-one steps. From a start covariance P0 with P0 = T P0 T^T + Q, and while every step
//    updates with the same error sd, the change D(t) = Pp(t+1) - Pp(t) has rank one,
//    D(t) = mu w w^T, and it moves on in O(m):
//        v = w - (w[0] / f(t)) Pp(t)[0],   w' = T v,   mu' = mu f(t) / f(t+1),
//    (because P(t+1) - P(t) = mu (f(t) / f(t+1)) v v^T), so a step costs one rank-one addition
//    to Pp instead of T P T^T and the update of P. A stretch of updates that has neither
//    repeated nor settled after kRankOneAfter of them takes this form once D, read from two
//    plain steps, is rank one to within kRankOneFit of Pp; it lasts until a step without update
//    or with another error sd, and is replayed like a fixed point once D stops changing Pp at
//    all. This changes rounding only (within the bounds of 3.), and only with the settled hold
//    on.
// 5. Excursions from a fixed point. A step without update knocks a replayed fixed point Pp* off
//    by a rank-one term, and the updates after it carry the deviation E = Pp - Pp* (positive
//    semi-definite) on without raising its rank: with E = L M L^T, c = L^T h and u = M c,
//        f = f* + c^T u,   gain (Pp* h + L u) / f,   E' = A* L (M - u u^T / f) L^T A*^T,
//    where A* x = T (x - (x[0] / f*) Pp* h) is the fixed point's closed loop. A further step
//    without update appends the column T Pp* h (weight 1 / f*) to T L. A step then costs
//    O(m rank) instead of the full update, and once E is below the rounding of Pp* the fixed
//    point is replayed again; past rank m, E is factored afresh. This changes rounding only
//    (within the bounds of 3.), and only with the settled hold on.
#ifndef ARMAKALMAN_COVARIANCE_RECURSION_H
#define ARMAKALMAN_COVARIANCE_RECURSION_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "covariance_forms.h"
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
    } else if constexpr (M >= 5) {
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

// The sum of ln f over the updates of an excursion, where f differs at every step: ln of
// products of up to kFactors factors, one logarithm for each such product instead of one a
// step. Only factors within [2^-60, 2^60] are taken, so no product leaves the range of doubles.
struct LogSum {
    static constexpr int32_t kFactors = 16;
    double sum = 0.0;
    double product = 1.0;
    int32_t factors = 0;
    // False, adding nothing, for f outside the range.
    KALMAN_HOT bool add(double f) {
        if (!(f >= 0x1p-60 && f <= 0x1p60)) return false;
        product *= f;
        if (++factors == kFactors) {
            sum += std::log(product);
            product = 1.0;
            factors = 0;
        }
        return true;
    }
    double total() const { return factors == 0 ? sum : sum + std::log(product); }
};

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
    // Settled updates in a row, without an exact repeat, before the latest one is replayed, where
    // the closed loop forgets faster than kSettleRate a step.
    static constexpr int32_t kSettleSteps = 256;
    static constexpr double kSettleRate = 0.98;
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
    static constexpr double kRankOneRate = 0.92;
    static constexpr int32_t kRateIterations = 48;
    static constexpr int32_t kRateSpan = 16;
    // Rank-one steps in a row that left Pp bit for bit unchanged before it is replayed as fixed.
    static constexpr int32_t kRankOneFixed = 32;

    struct Step {
        double P[kSide * kSide];
        double Pp[kSide * kSide];
        double k[kSide];
        double f;
        double lnF;              // ln f, NaN until a sink asks
        bool excursion = false;  // an excursion update's: k and f hold for this step only
    };

    // holdSettled false: only exact repeats are replayed, every other step is the plain one.
    //
    // With a compile-time dimension, P, Pp and k of the StateSpace point into the slots while the
    // recursion runs, so that recording a step copies nothing: a prediction writes Pp into the slot
    // after the latest record, its update P and k beside it, and the record takes that slot. They
    // point back, with the latest values, at stop() or when the recursion ends.
    //
    // steps: the run's length. Searches and polishes of fixed points spend at most a share of it
    // (kOverheadShare plus kOverheadSteps, in plain steps); `counts`, when given, gets the steps
    // of each form at stop().
    CovarianceRecursion(StateSpace& ss, int64_t steps, bool holdSettled = true, FormSteps* counts = nullptr)
        : ss_(ss),
          holdSettled_(holdSettled),
          homeP_(ss.P),
          homePp_(ss.Pp),
          homeK_(ss.k),
          counts_(counts),
          budget_(kOverheadShare * static_cast<double>(steps) + kOverheadSteps) {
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
        if (excursion_) return r == r_ ? excursionUpdate() : nullptr;
        if (M == 0 || period_ == 0 || !(r == r_)) return nullptr;
        count(CovarianceForm::Replay);
        last_ = next_;
        next_ = next_ == head_ ? (head_ + kSlots - period_ + 1) % kSlots : (next_ + 1) % kSlots;
        return &slots_[last_];
    }

    // Pp = T P T^T + Q. Off a fixed point, or on an excursion, it waits for the step's kind.
    KALMAN_HOT bool predict() {
        if (excursion_ || (period_ == 1 && mayStartExcursion())) {
            predictionDue_ = true;
            return true;
        }
        return predictPlain();
    }

    // No update: s = a, P = Pp made symmetric.
    bool carry() {
        if (predictionDue_) {
            predictionDue_ = false;
            if (excursion_ ? excursionGap() : startExcursion()) {
                count(CovarianceForm::Excursion);
                for (int32_t j = 0; j < dimension<M>(ss_); ++j) ss_.s[j] = ss_.a[j];
                return true;
            }
            // Pp as the plain prediction would have it, then the plain step.
            if (excursion_) {
                materializePrediction(current_);
            } else if (!predictPlain()) {
                return false;
            }
        } else if (excursion_) {
            // Without a prediction P becomes the last one's Pp.
            materializePrediction(1 - current_);
        }
        if (!carryPlain()) return false;
        // Off the fixed point: the excursion runs from here, as the deviation of the next
        // prediction from a fixed point computed for it.
        if (mayStartExcursion() && fastP_ && haveR_) enterExcursion(false);
        return true;
    }

    // The update with observation y and error sd r.
    KALMAN_HOT bool update(double y, double r, double& e, double& f) {
        if (predictionDue_) {
            predictionDue_ = false;
            if (excursion_) {
                materializePrediction(current_);
            } else if (!predictPlain()) {
                return false;
            }
        }
        return updatePlain(y, r, e, f);
    }

    // At the end of the run: P, Pp and k those of the last step, where the StateSpace had them.
    void stop() {
        if (excursion_) finishExcursion();
        leaveReplay();
        if (rankOne_) leaveRankOne();
        goHome();
        if (counts_ != nullptr) {
            for (int32_t i = 0; i < kCovarianceForms; ++i) counts_->steps[i] += steps_.steps[i];
            counts_->searchSteps += steps_.searchSteps;
            counts_->polishSteps += steps_.polishSteps;
        }
    }

private:
    KALMAN_HOT void count(CovarianceForm form) { ++steps_.steps[static_cast<int32_t>(form)]; }

    // Spends `cost` plain steps of the budget; false, spending nothing, when it does not hold them.
    bool spend(double cost) {
        if (!(cost <= budget_)) return false;
        budget_ -= cost;
        return true;
    }

    KALMAN_HOT bool predictPlain() {
        leaveReplay();
        if (rankOne_) {
            if (rankOneStep()) {
                count(CovarianceForm::RankOne);
                return true;
            }
            // Pp would not be finite: back to the plain steps from the last update.
            leaveRankOne();
        }
        if constexpr (M > 0) ss_.Pp = slots_[(head_ + 1) % kSlots].Pp;
        if (fastP_) {
            count(CovarianceForm::Symmetric);
            fastPp_ = predictCovarianceSymmetric<M>(ss_);
            if (fastPp_ && holdSettled_ && sinceBreak_ >= nextTry_) enterRankOne();
            return true;
        }
        count(CovarianceForm::Dense);
        fastPp_ = false;
        return predictCovariance<M>(ss_);
    }

    bool carryPlain() {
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

    KALMAN_HOT bool updatePlain(double y, double r, double& e, double& f) {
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
        if (credit_ < 0.0) credit_ += 1.0;
        // A long stretch that neither repeats nor settles: the excursion from the fixed point
        // first, else the rank-one form at the next prediction.
        if (holdSettled_ && period_ == 0 && sinceBreak_ + 1 == nextTry_ && mayStartExcursion() && fastP_)
            enterExcursion(true);
        return true;
    }

    void restartStretch() {
        settleRate_ = -1.0;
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
        if (!(effect <= kRankOneBudget)) return;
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
        rankOne_ = true;
        unchanged_ = 0;
    }

    // The largest eigenvalue modulus of the filter's closed loop x -> T (x - x[0] Pp[0] / f), by
    // power iteration; 1 when it cannot tell.
    double closedLoopRate(const double* Pp, double f) const {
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

    // Excursions from a fixed point (5. above). Buffer b of L_ and Mx_ holds the deviation E of a
    // prediction: current_ that of the next one, 1 - current_ that of the last one made.
    bool mayStartExcursion() const { return M >= 2 && holdSettled_ && modelFast_; }

    // A step without update off the replayed fixed point: its record becomes Pp*, P*, k* and f*,
    // and the next prediction deviates by (T Pp* h) (T Pp* h)^T / f*. False, changing nothing,
    // when the record does not allow it.
    bool startExcursion() {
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
            excursion_ = true;
            return true;
        }
        return false;
    }

    // out = T x.
    KALMAN_HOT void timesTransition(const double* x, double* out) const {
        constexpr int32_t m = kSide;
        const double* last = ss_.T + cell(m - 1, m, 0);
        double sum = 0.0;
        for (int32_t l = 0; l < m; ++l) sum += last[l] * x[l];
        for (int32_t i = 0; i + 1 < m; ++i) out[i] = x[i + 1];
        out[m - 1] = sum;
    }

    // An update on the excursion, with the fixed point's error sd: f and the gain into devStep_,
    // the next deviation into the other buffer. Null, changing nothing, when they are not finite.
    KALMAN_HOT Step* excursionUpdate() {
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
    bool excursionGap() {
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
    bool factor(double (*E)[kSide], int32_t b) {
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
    void enterExcursion(bool updated) {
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
            if (fixedPoint_ != 1) return;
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
            excursion_ = true;
        }
    }

    // Iterates the symmetric steps from P with error sd r_ until P repeats bit for bit or Pp
    // stays within rounding: Pp*, P*, k* and f* into base_.
    bool findFixedPoint() {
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
    bool polishFixedPoint(const double* P0, double rate, Step& out) {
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

    // gStar_, fStarInverse_ and negligible_ of the fixed point `base`.
    void fixPoint(const Step& base) {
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
    void deviation(int32_t b, double (*E)[kSide]) const {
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
    bool deviationNegligible(int32_t b) const {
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

    static void copyStep(Step& to, const Step& from) {
        copyDoubles<kCells>(to.P, from.P);
        copyDoubles<kCells>(to.Pp, from.Pp);
        copyDoubles<kSide>(to.k, from.k);
        to.f = from.f;
        to.lnF = from.lnF;
    }

    // E is below rounding: the fixed point is replayed again.
    void backToFixedPoint() {
        if constexpr (M >= 2) {
            Step& record = slots_[head_];
            copyStep(record, base_);
            pointAt(record);
            excursion_ = false;
            recorded_ = 1;
            replayFrom(1);
        }
    }

    // Leaves the excursion for the plain steps with Pp = Pp* + E of buffer b as the prediction,
    // where the plain prediction puts it.
    void materializePrediction(int32_t b) {
        if constexpr (M >= 2) materializePredictionInto(b);
    }

    void materializePredictionInto(int32_t b) {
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
        excursion_ = false;
        fastPp_ = finite;
        recorded_ = 0;
        settled_ = 0;
        restartStretch();
    }

    // At the end of a run on an excursion: P, Pp and k of the last step.
    void finishExcursion() {
        if constexpr (M < 2) return;
        materializePrediction(1 - current_);
        if (lastUpdated_) {
            copyDoubles<kSide>(ss_.k, devStep_.k);
            filteredFromPredicted<M>(ss_);
        } else {
            copyDoubles<kCells>(ss_.P, ss_.Pp);
        }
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

    // P, Pp and k of the StateSpace are those of `step`. They point back home before the
    // recursion ends (goHome), which gcc cannot see through every inlined path.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
    void pointAt(Step& step) {
        ss_.P = step.P;
        ss_.Pp = step.Pp;
        ss_.k = step.k;
    }
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic pop
#endif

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
            if (settleRate_ < 0.0) settleRate_ = closedLoopRate(step.Pp, step.f);
            if (settleRate_ < kSettleRate) replayFrom(1);
        }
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
    bool fastP_ = false;      // P symmetric and finite, model finite
    bool fastPp_ = false;     // Pp from the symmetric prediction and finite
    Step slots_[M > 0 ? kSlots : 1];
    int32_t recorded_ = 0;             // updates recorded since the last break
    int32_t head_ = 0;                 // slot of the latest recorded update
    int32_t period_ = 0;               // nonzero: replaying
    int32_t next_ = 0;                 // slot replayed next
    int32_t last_ = -1;                // slot replayed last, -1 when none yet
    int32_t settled_ = 0;              // settled updates in a row
    int32_t sinceBreak_ = 0;           // updates since the start, a step without update or a new error sd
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
    // Excursion form: E = L M L^T in two buffers, L_[b][j] column j, Mx_[b] M.
    static constexpr int32_t kCols = kSide + 1;
    // E is below rounding of Pp* when its diagonal is below this fraction of Pp*'s largest one.
    static constexpr double kNegligible = 0x1p-53;
    // Excursion updates between the checks of E.
    static constexpr int32_t kCheckEvery = 8;
    // Closed loops that forget more slowly keep rounding too long: no excursions there; without
    // observation error, none from kExactRate.
    static constexpr double kExcursionRate = 0.9;
    static constexpr double kExactRate = 0.8;
    double excursionRate() const {
        return r_ == 0.0 ? kExactRate : kExcursionRate;
    }
    // Pivots below this fraction of E's largest diagonal element are rounding.
    static constexpr double kFactorRounding = 0x1p-50;
    bool excursion_ = false;
    bool predictionDue_ = false;  // predict() waits for the step's kind
    bool lastUpdated_ = false;    // the excursion's last step was an update
    int32_t current_ = 0;
    int32_t alpha_[2] = {0, 0};
    int32_t sinceCheck_ = 0;
    double L_[2][kCols][kSide];
    double Mx_[2][kCols][kCols];
    double gStar_[kSide] = {};
    double fStarInverse_ = 0.0;
    double negligible_ = 0.0;
    double baseRate_ = 1.0;     // the fixed point's closed-loop rate
    double settleRate_ = -1.0;  // the closed-loop rate where this stretch settled, once known
    // Steps in the search for a fixed point at most. Where the recursion wanders in its last bits
    // for good, kFixedStill steps in a row that move Pp by no more than kFixedSettled of its
    // largest element count as fixed.
    static constexpr int32_t kFixedSteps = 1024;
    static constexpr int32_t kFixedStill = 8;
    static constexpr double kFixedSettled = 0x1p-48;
    // Fixed points computed in one run at most (one per error sd).
    static constexpr int32_t kFixedTries = 4;
    // Budget: the share of the run's plain steps that searches and polishes may spend, plus a
    // fixed allowance; what a closed-loop rate costs; what a polish step costs (long double,
    // all of P); a search only for an error sd of at least kSearchRepeats updates in a row; the
    // search starts only where the rate is below the excursions' gate plus kRateMargin.
    static constexpr double kOverheadShare = 0.25;
    static constexpr double kOverheadSteps = 64.0;
    static constexpr double kRateCost = 4.0;
    static constexpr double kPolishCost = 4.0;
    static constexpr int32_t kSearchRepeats = 8;
    static constexpr double kRateMargin = 0.05;
    // Excursion credit, in plain steps: saved by its updates (at most kCreditCap held), spent by
    // its gaps; below 0 the excursions pause for kCreditPause plain updates.
    static constexpr double kCreditCap = 64.0;
    static constexpr double kCreditPause = 64.0;
    FormSteps* counts_;
    FormSteps steps_;
    double budget_;
    double credit_ = 0.0;
    int32_t sameR_ = 0;  // updates in a row with the error sd r_
    int32_t fixedPoint_ = 0;  // base_ holds one: 1; none found: -1; not looked for: 0
    int32_t fixedTries_ = 0;
    double fixedR_ = 0.0;
    bool haveR_ = false;  // r_ is some update's error sd
    double explicitPp_[kCells];
    // Polished fixed points: what is left of the way below this fraction of Pp's largest element,
    // within at most kPolishSteps steps.
    static constexpr double kPolished = 0x1p-56;
    static constexpr int32_t kPolishSteps = 512;
    Step base_;
    Step devStep_;
};

}  // namespace armakalman

#endif
