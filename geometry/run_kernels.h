// The vector kernels of the grid search, free of host types: one query tested against runs of
// the sorted first set four candidates at a time, and a column's few entries put in row order by
// their ranks. Each has a portable form and an AVX2 form chosen at run time; the forms store the
// same entries (tests compare them).
#ifndef MEXPLUGINS_GEOMETRY_RUN_KERNELS_H
#define MEXPLUGINS_GEOMETRY_RUN_KERNELS_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "distance.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(_WIN32)
#include <immintrin.h>
#endif

namespace geometry {

// One stored pair of a column: the row (point of the first set) and its value.
struct Entry {
    int32_t row;
    double value;
};

namespace detail {

constexpr int kLanes = 4;

// Runs a query looks in: one per neighbouring row.
template <int D>
constexpr int runsOf() {
    return D == 3 ? 9 : (D == 2 ? 3 : 1);
}

// One query against runs of the first set's sorted points: every candidate is tested with the
// plain sum (2-D, 3-D) or difference (1-D), four at a time; the passing ones' rows and values
// (the root of the plain sum, or the difference) go to `rows` and `values`, in no particular
// order. A run is the keys from firsts[r] to lasts[r]; its cursor starts[r] stands at or before
// the first of them and is moved there. Reads and writes up to 3 positions past a run or the
// result, and up to 7 keys past a run's start (the arrays are padded, the keys with sentinels
// above every run). Sets `unsafe` when a candidate's sum lies outside the range where the plain
// sum decides (see CutoffTest).
struct RunQuery {
    const double* const* c;  // sorted coordinates of the first set
    const int32_t* perm;     // their rows
    const uint64_t* keys;    // their keys, all below 2^63
    int32_t* starts;
    const uint64_t* firsts;
    const uint64_t* lasts;
    const double* q;
    double squared;
    double cutoff;
};

// Portable form: four lanes as vectors of the compiler's own, each lane stored whether it
// passes or not.
template <int D>
int32_t testRunsBaseline(const RunQuery& t, int32_t* __restrict rows, double* __restrict values, bool& unsafe) {
    typedef double Lanes __attribute__((vector_size(32)));
    typedef int64_t LaneMask __attribute__((vector_size(32)));
    const Lanes q0 = {t.q[0], t.q[0], t.q[0], t.q[0]};
    const Lanes q1 = {t.q[1], t.q[1], t.q[1], t.q[1]};
    const Lanes q2 = {t.q[2], t.q[2], t.q[2], t.q[2]};
    const Lanes limit = {t.squared, t.squared, t.squared, t.squared};
    const Lanes high = {t.cutoff, t.cutoff, t.cutoff, t.cutoff};
    const Lanes low = -high;
    const double maxSum = std::numeric_limits<double>::max();
    const Lanes safeLow = {kSafeLow, kSafeLow, kSafeLow, kSafeLow};
    const Lanes safeHigh = {maxSum, maxSum, maxSum, maxSum};
    int32_t n = 0;
    int64_t outside = 0;
    for (int r = 0; r < runsOf<D>(); ++r) {
        int32_t pos = t.starts[r];
        while (t.keys[pos] < t.firsts[r]) ++pos;
        t.starts[r] = pos;
        const uint64_t last = t.lasts[r];
        for (;; pos += kLanes) {
            Lanes x, y, z;
            std::memcpy(&x, t.c[0] + pos, sizeof(Lanes));
            const Lanes dx = q0 - x;
            Lanes value;
            LaneMask pass;
            if (D == 1) {
                value = dx;
                pass = (dx <= high) & (dx >= low);
            } else {
                std::memcpy(&y, t.c[1] + pos, sizeof(Lanes));
                const Lanes dy = q1 - y;
                value = dy * dy + dx * dx;
                if (D == 3) {
                    std::memcpy(&z, t.c[2] + pos, sizeof(Lanes));
                    const Lanes dz = q2 - z;
                    value = value + dz * dz;
                }
                pass = value <= limit;
            }
            // The keys ascend: the lanes within the run are a prefix.
            int valid = 0;
            while (valid < kLanes && t.keys[pos + valid] <= last) ++valid;
            for (int l = 0; l < kLanes; ++l) {
                rows[n] = t.perm[pos + l];
                values[n] = D == 1 ? value[l] : std::sqrt(value[l]);
                n += static_cast<int32_t>(l < valid) & static_cast<int32_t>(pass[l] != 0);
            }
            if (D != 1) {
                const LaneMask safe = (value >= safeLow) & (value <= safeHigh);
                for (int l = 0; l < kLanes; ++l) outside |= (l < valid) & (safe[l] == 0);
            }
            if (valid < kLanes) break;
        }
    }
    unsafe = outside != 0;
    return n;
}

// Not on Windows: there GCC does not keep the stack aligned for spilled 32-byte registers.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(_WIN32)
#define PAIR_SEARCH_X86 1

// For each 4-bit mask of passing lanes, the 32-bit lanes that move the passing doubles (two
// each) and rows (one each) to the front, in order.
struct Compaction {
    alignas(32) int32_t doubles[16][8];
    alignas(32) int32_t rows[16][8];
    Compaction() {
        for (int mask = 0; mask < 16; ++mask) {
            int k = 0;
            for (int l = 0; l < kLanes; ++l) {
                if (!(mask >> l & 1)) continue;
                doubles[mask][2 * k] = 2 * l;
                doubles[mask][2 * k + 1] = 2 * l + 1;
                rows[mask][k] = l;
                ++k;
            }
            for (; k < kLanes; ++k) {
                doubles[mask][2 * k] = doubles[mask][2 * k + 1] = 0;
                rows[mask][k] = 0;
            }
            for (int l = kLanes; l < 8; ++l) rows[mask][l] = 0;
        }
    }
};

inline const Compaction& compaction() {
    static const Compaction table;
    return table;
}

// AVX2: the passing lanes are moved together and stored at once.
template <int D>
__attribute__((target("avx2,popcnt"))) int32_t testRunsAvx2(const RunQuery& t, int32_t* __restrict rows,
                                                            double* __restrict values, bool& unsafe) {
    const Compaction& table = compaction();
    const __m256d q0 = _mm256_set1_pd(t.q[0]);
    const __m256d q1 = _mm256_set1_pd(t.q[1]);
    const __m256d q2 = _mm256_set1_pd(t.q[2]);
    const __m256d limit = _mm256_set1_pd(t.squared);
    const __m256d high = _mm256_set1_pd(t.cutoff);
    const __m256d low = _mm256_set1_pd(-t.cutoff);
    const __m256d safeLow = _mm256_set1_pd(kSafeLow);
    const __m256d safeHigh = _mm256_set1_pd(std::numeric_limits<double>::max());
    int32_t n = 0;
    int outside = 0;
    // First every run's bounds, each from its own chain of loads that the processor can run
    // side by side: the cursor moves by the keys below the run's first, four at a time (mostly
    // once), and the run's length comes from the next eight keys (mostly enough); no branch on
    // either. The keys are below 2^63, so the signed comparisons hold.
    constexpr int kRuns = runsOf<D>();
    int32_t ends[kRuns];
    for (int r = 0; r < kRuns; ++r) {
        const __m256i first = _mm256_set1_epi64x(static_cast<long long>(t.firsts[r]));
        int32_t pos = t.starts[r];
        for (;;) {
            const __m256i k = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.keys + pos));
            const int below = _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(first, k)));
            pos += _mm_popcnt_u32(static_cast<unsigned>(below));
            if (below != 15) break;
        }
        t.starts[r] = pos;
        const __m256i last = _mm256_set1_epi64x(static_cast<long long>(t.lasts[r]));
        const __m256i near = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.keys + pos));
        const __m256i far = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.keys + pos + kLanes));
        const int above = _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(near, last))) |
                          _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(far, last))) << kLanes;
        int32_t end = pos + __builtin_ctz(static_cast<unsigned>(above) | 256u);
        if (__builtin_expect(above == 0, 0)) {
            while (t.keys[end] <= t.lasts[r]) ++end;
        }
        ends[r] = end;
    }
    for (int r = 0; r < kRuns; ++r) {
        const int32_t end = ends[r];
        for (int32_t pos = t.starts[r]; pos < end; pos += kLanes) {
            const __m256d dx = _mm256_sub_pd(q0, _mm256_loadu_pd(t.c[0] + pos));
            __m256d value;
            int pass;
            if (D == 1) {
                value = dx;
                pass = _mm256_movemask_pd(
                    _mm256_and_pd(_mm256_cmp_pd(dx, high, _CMP_LE_OQ), _mm256_cmp_pd(dx, low, _CMP_GE_OQ)));
            } else {
                const __m256d dy = _mm256_sub_pd(q1, _mm256_loadu_pd(t.c[1] + pos));
                value = _mm256_add_pd(_mm256_mul_pd(dy, dy), _mm256_mul_pd(dx, dx));
                if (D == 3) {
                    const __m256d dz = _mm256_sub_pd(q2, _mm256_loadu_pd(t.c[2] + pos));
                    value = _mm256_add_pd(value, _mm256_mul_pd(dz, dz));
                }
                pass = _mm256_movemask_pd(_mm256_cmp_pd(value, limit, _CMP_LE_OQ));
            }
            const int32_t valid = end - pos;
            const int lanes = valid >= kLanes ? 15 : (1 << valid) - 1;
            pass &= lanes;
            if (D != 1) {
                const int safe = _mm256_movemask_pd(_mm256_and_pd(_mm256_cmp_pd(value, safeLow, _CMP_GE_OQ),
                                                                  _mm256_cmp_pd(value, safeHigh, _CMP_LE_OQ)));
                outside |= ~safe & lanes;
            }
            const __m256i moveDoubles = _mm256_load_si256(reinterpret_cast<const __m256i*>(table.doubles[pass]));
            const __m256i moveRows = _mm256_load_si256(reinterpret_cast<const __m256i*>(table.rows[pass]));
            // The root here, not after the loop: reading back the overlapping stores would stall.
            const __m256d stored = D == 1 ? value : _mm256_sqrt_pd(value);
            const __m256i passed = _mm256_permutevar8x32_epi32(_mm256_castpd_si256(stored), moveDoubles);
            const __m256i perm =
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.perm + pos)));
            const __m256i passedRows = _mm256_permutevar8x32_epi32(perm, moveRows);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(values + n), passed);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(rows + n), _mm256_castsi256_si128(passedRows));
            n += _mm_popcnt_u32(static_cast<unsigned>(pass));
        }
    }
    unsafe = outside != 0;
    return n;
}

// AVX2: each entry's rank among the rows, eight rows to a comparison, up to 64 entries (about
// where sorting catches up). The rows past n in the last group of eight are taken as the
// largest row there is, which no row exceeds.
__attribute__((target("avx2,popcnt"))) inline bool placeByRankAvx2(const int32_t* rows, const double* values, int32_t n,
                                                                   Entry* out) {
    constexpr int32_t kMost = 64;
    if (n > kMost) return false;
    const int32_t groups = (n + 7) / 8;
    __m256i group[kMost / 8];
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i largest = _mm256_set1_epi32(std::numeric_limits<int32_t>::max());
    for (int32_t g = 0; g < groups; ++g) {
        const __m256i in = _mm256_cmpgt_epi32(_mm256_set1_epi32(n - 8 * g), lane);
        group[g] = _mm256_blendv_epi8(largest, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows + 8 * g)), in);
    }
    if (groups <= 1) {
        // Most columns: one comparison per entry.
        for (int32_t e = 0; e < n; ++e) {
            const __m256i row = _mm256_set1_epi32(rows[e]);
            const int below = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(row, group[0])));
            Entry& to = out[_mm_popcnt_u32(static_cast<unsigned>(below))];
            to.row = rows[e];
            to.value = values[e];
        }
        return true;
    }
    for (int32_t e = 0; e < n; ++e) {
        const __m256i row = _mm256_set1_epi32(rows[e]);
        int32_t rank = 0;
        for (int32_t g = 0; g < groups; ++g) {
            const int below = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(row, group[g])));
            rank += _mm_popcnt_u32(static_cast<unsigned>(below));
        }
        out[rank].row = rows[e];
        out[rank].value = values[e];
    }
    return true;
}
#endif

template <int D>
using RunTest = int32_t (*)(const RunQuery&, int32_t*, double*, bool&);

template <int D>
RunTest<D> bestRunTest() {
#ifdef PAIR_SEARCH_X86
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt")) {
        compaction();
        return testRunsAvx2<D>;
    }
#endif
    return testRunsBaseline<D>;
}

// Puts the n entries of a column (rows all distinct) in row order in `out`, each straight to
// its place, its rank among the rows counted without branches; false, with nothing written,
// when there are too many for that to pay (the caller sorts them).
using RankPlace = bool (*)(const int32_t*, const double*, int32_t, Entry*);

inline bool placeByRankBaseline(const int32_t* rows, const double* values, int32_t n, Entry* out) {
    if (n > 24) return false;
    for (int32_t e = 0; e < n; ++e) {
        const int32_t row = rows[e];
        int32_t rank = 0;
        for (int32_t m = 0; m < n; ++m) rank += rows[m] < row;
        out[rank].row = row;
        out[rank].value = values[e];
    }
    return true;
}

inline RankPlace bestRankPlace() {
#ifdef PAIR_SEARCH_X86
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt")) return placeByRankAvx2;
#endif
    return placeByRankBaseline;
}

}  // namespace detail
}  // namespace geometry

#endif
