// Symmetric steps. P is symmetric bit for bit after every step (P = 0.5 (U + U^T) adds the
// same two values either way round), and so is Pp = T P T^T + Q. With the transition's
// structure, Pp needs one product of T's last row with P plus shifts of P, and the update
// P = 0.5 ((Pp - k Pp0) + (Pp - k Pp0)^T) needs only its upper triangle. Each element goes
// through the very operations of the plain steps (the + 0.0 included, which turns -0 into +0
// as the dense sums do), so for finite values the results are bit for bit the plain ones;
// anything not finite, or a start covariance that is not exactly symmetric, takes the plain
// steps.
#ifndef ARMAKALMAN_SYMMETRIC_STEPS_H
#define ARMAKALMAN_SYMMETRIC_STEPS_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

}  // namespace armakalman

#endif
