// Finds, for one point of the second set, which points of the first set pass the cut-off test,
// as a bit mask over rows. Vector forms do the same IEEE operations as the scalar form, lane by
// lane and without fused multiply-add, so they pass exactly the same pairs; the fill re-checks
// every set bit with the scalar form anyway, which keeps that form the only authority.
//
// Test per dimension, with the key compared against `threshold`:
//   1-D: d = x2 - x1, passes when -threshold <= d <= threshold (that is, |d| <= threshold);
//   2-D, 3-D: s = dy*dy + dx*dx (+ dz*dz), passes when s <= threshold (a squared cut-off).
#ifndef MEXPLUGINS_GEOMETRY_PAIR_FILTER_H
#define MEXPLUGINS_GEOMETRY_PAIR_FILTER_H

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define PAIR_FILTER_X86 1
#endif

namespace pairfilter {

constexpr int kMaxDims = 3;

// Coordinates of a point set stored column by column: coordinate d of point i at c[d][i].
struct Points {
    const double* c[kMaxDims];
};

template <int D>
inline double scalarKey(const Points& X1, int32_t i, const double* p) {
    double dx = p[0] - X1.c[0][i];
    if (D == 1) return dx;
    double dy = p[1] - X1.c[1][i];
    if (D == 2) return dy * dy + dx * dx;
    double dz = p[2] - X1.c[2][i];
    return dy * dy + dx * dx + dz * dz;
}

template <int D>
inline bool scalarPasses(double key, double threshold) {
    return D == 1 ? (key <= threshold && key >= -threshold) : key <= threshold;
}

inline int32_t maskWords(int32_t M) {
    return (M + 63) / 64;
}

// Rows from `start` on, one at a time.
template <int D>
inline void filterTail(const Points& X1, const double* p, int32_t start, int32_t M, double threshold, uint64_t* bits) {
    for (int32_t i = start; i < M; ++i) {
        if (scalarPasses<D>(scalarKey<D>(X1, i, p), threshold)) bits[i >> 6] |= uint64_t{1} << (i & 63);
    }
}

template <int D>
void filterScalar(const Points& X1, const double* p, int32_t M, double threshold, uint64_t* bits) {
    std::memset(bits, 0, static_cast<size_t>(maskWords(M)) * sizeof(uint64_t));
    filterTail<D>(X1, p, 0, M, threshold, bits);
}

#ifdef PAIR_FILTER_X86

// SSE2 is part of every x86-64 processor: two rows per step, 64 rows per mask word.
template <int D>
void filterSse2(const Points& X1, const double* p, int32_t M, double threshold, uint64_t* bits) {
    std::memset(bits, 0, static_cast<size_t>(maskWords(M)) * sizeof(uint64_t));
    const __m128d t = _mm_set1_pd(threshold);
    const __m128d negT = _mm_set1_pd(-threshold);
    __m128d q[kMaxDims];
    for (int d = 0; d < D; ++d) q[d] = _mm_set1_pd(p[d]);
    int32_t i = 0;
    for (; i <= M - 64; i += 64) {
        uint64_t word = 0;
#pragma GCC unroll 32
        for (int g = 0; g < 64; g += 2) {
            __m128d dx = _mm_sub_pd(q[0], _mm_loadu_pd(X1.c[0] + i + g));
            int mask;
            if (D == 1) {
                mask = _mm_movemask_pd(_mm_and_pd(_mm_cmple_pd(dx, t), _mm_cmpge_pd(dx, negT)));
            } else {
                __m128d dy = _mm_sub_pd(q[1], _mm_loadu_pd(X1.c[1] + i + g));
                __m128d s = _mm_add_pd(_mm_mul_pd(dy, dy), _mm_mul_pd(dx, dx));
                if (D == 3) {
                    __m128d dz = _mm_sub_pd(q[2], _mm_loadu_pd(X1.c[2] + i + g));
                    s = _mm_add_pd(s, _mm_mul_pd(dz, dz));
                }
                mask = _mm_movemask_pd(_mm_cmple_pd(s, t));
            }
            word |= static_cast<uint64_t>(mask) << g;
        }
        bits[i >> 6] = word;
    }
    filterTail<D>(X1, p, i, M, threshold, bits);
}

// AVX2: four rows per step, chosen at run time where the processor has it.
template <int D>
__attribute__((target("avx2"))) void filterAvx2(const Points& X1, const double* p, int32_t M, double threshold,
                                                uint64_t* bits) {
    std::memset(bits, 0, static_cast<size_t>(maskWords(M)) * sizeof(uint64_t));
    const __m256d t = _mm256_set1_pd(threshold);
    const __m256d negT = _mm256_set1_pd(-threshold);
    __m256d q[kMaxDims];
    for (int d = 0; d < D; ++d) q[d] = _mm256_set1_pd(p[d]);
    int32_t i = 0;
    for (; i <= M - 64; i += 64) {
        uint64_t word = 0;
#pragma GCC unroll 16
        for (int g = 0; g < 64; g += 4) {
            __m256d dx = _mm256_sub_pd(q[0], _mm256_loadu_pd(X1.c[0] + i + g));
            int mask;
            if (D == 1) {
                mask = _mm256_movemask_pd(
                    _mm256_and_pd(_mm256_cmp_pd(dx, t, _CMP_LE_OQ), _mm256_cmp_pd(dx, negT, _CMP_GE_OQ)));
            } else {
                __m256d dy = _mm256_sub_pd(q[1], _mm256_loadu_pd(X1.c[1] + i + g));
                __m256d s = _mm256_add_pd(_mm256_mul_pd(dy, dy), _mm256_mul_pd(dx, dx));
                if (D == 3) {
                    __m256d dz = _mm256_sub_pd(q[2], _mm256_loadu_pd(X1.c[2] + i + g));
                    s = _mm256_add_pd(s, _mm256_mul_pd(dz, dz));
                }
                mask = _mm256_movemask_pd(_mm256_cmp_pd(s, t, _CMP_LE_OQ));
            }
            word |= static_cast<uint64_t>(mask) << g;
        }
        bits[i >> 6] = word;
    }
    filterTail<D>(X1, p, i, M, threshold, bits);
}

#endif

template <int D>
using Filter = void (*)(const Points&, const double*, int32_t, double, uint64_t*);

// The fastest form this processor runs.
template <int D>
Filter<D> bestFilter() {
#ifdef PAIR_FILTER_X86
    if (__builtin_cpu_supports("avx2")) return filterAvx2<D>;
    return filterSse2<D>;
#else
    return filterScalar<D>;
#endif
}

}  // namespace pairfilter

#endif
