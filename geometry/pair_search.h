// The pairs of two point sets within a cut-off, as compressed columns (points of the second set),
// rows ascending within a column: the fill of spangridcut, free of host types.
//
// Two searches give the same entries, bit for bit:
//   - all pairs, column by column: every point of the first set is tested against each point of
//     the second (the vector filter of pair_filter.h marks candidates, the scalar test decides);
//   - a grid: both sets are sorted by one integer key, their row of cells (cells as wide as the
//     cut-off, a little more, across the first axis) and then a fine position along the first
//     axis (eighths of a cell). The rows a point's neighbours can lie in are its own and the
//     adjacent ones (3 in 2-D, 9 in 3-D), and in each the candidates are one run of keys, a
//     little more than twice the cut-off long. Visited in key order, every run's start only
//     moves forward, so each is found by a cursor, and its end by counting keys from there.
//     Nothing depends on how many cells the box holds: clustered sets cost what uniform ones
//     do. The columns are visited in key order (the first set's points stay in the cache);
//     each column's passing rows are sorted and staged, and once all are counted, every staged
//     column moves to its place in the output, which is then exactly as large as the result.
//     Large searches run both passes on several threads, which take chunks of the key-ordered
//     queries as they go (GridPasses).
// Both decide with CutoffTest, the one authority, on the same differences; the grid only skips
// pairs that provably fail. The grid is used where it is exact (finite cut-off below 2^511,
// a finite bounding box) and where its estimated cost is well below that of all pairs.
//
// Why the runs suffice: a passing pair has |x2 - x1| <= cutoff * (1 + 2^-50) on every axis (the
// distance is never below the largest difference by more than 2^-52 of it). On an axis divided
// into K parts per width w >= cutoff * (1 + 2^-20), with at most 2^24 parts, the rounding of the
// coordinate (x - low) * (K / w) is below 2^-26; so the two coordinates differ by less than K
// and their floors by at most K (K = 1 across the rows, K = kParts along them). The floor is
// monotone in x, so the first set's keys run from 0 to that of its largest coordinates. Each
// row holds kParts + 1 spare positions and each axis a spare row at either end, so a run that
// reaches past its row, or a row past the box, finds only positions without points.
#ifndef MEXPLUGINS_GEOMETRY_PAIR_SEARCH_H
#define MEXPLUGINS_GEOMETRY_PAIR_SEARCH_H

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <thread>

#include "column_threads.h"
#include "distance.h"
#include "huge_pages.h"
#include "pair_filter.h"
#include "worker_pool.h"

namespace geometry {

// One stored pair of a column: the row (point of the first set) and its value.
struct Entry {
    int32_t row;
    double value;
};

enum class SearchMode { Automatic, AllPairs, Grid };

// floor(u) for u within the 64-bit range, without a call into the maths library (the baseline
// instruction set has no rounding instruction).
inline int64_t floorToInt(double u) {
    const auto c = static_cast<int64_t>(u);
    return static_cast<double>(c) > u ? c - 1 : c;
}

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

// Sorts keys (below 2^bits) with their indices, least significant digit first, stable; the
// result ends in `keys` and `index`.
inline void radixSort(uint64_t* keys, int32_t* index, uint64_t* spareKeys, int32_t* spareIndex, int32_t n, int bits,
                      int32_t* histogram) {
    constexpr int kDigit = 11;
    constexpr int32_t kBuckets = 1 << kDigit;
    uint64_t* from = keys;
    int32_t* fromIndex = index;
    uint64_t* to = spareKeys;
    int32_t* toIndex = spareIndex;
    for (int shift = 0; shift < bits; shift += kDigit) {
        std::memset(histogram, 0, (kBuckets + 1) * sizeof(int32_t));
        for (int32_t i = 0; i < n; ++i) ++histogram[((from[i] >> shift) & (kBuckets - 1)) + 1];
        for (int32_t b = 0; b < kBuckets; ++b) histogram[b + 1] += histogram[b];
        for (int32_t i = 0; i < n; ++i) {
            const int32_t at = histogram[(from[i] >> shift) & (kBuckets - 1)]++;
            to[at] = from[i];
            toIndex[at] = fromIndex[i];
        }
        std::swap(from, to);
        std::swap(fromIndex, toIndex);
    }
    if (from != keys) {
        std::memcpy(keys, from, static_cast<size_t>(n) * sizeof(uint64_t));
        std::memcpy(index, fromIndex, static_cast<size_t>(n) * sizeof(int32_t));
    }
}

}  // namespace detail

template <int D>
class PairSearch {
public:
    // Problems smaller than this many pairs are not worth a grid.
    static constexpr double kSmallProblem = 4096.0;
    static constexpr double kMaxPartsPerAxis = 16777216.0;  // 2^24
    // Positions per cell width along the first axis: a run is (2 kParts + 1) / kParts widths.
    static constexpr int64_t kParts = 8;
    // Columns with more entries than this many are sorted (64 with AVX2), the others put in row
    // order by ranking (detail::RankPlace); for estimates.
    static constexpr int32_t kFewEntries = 24;
    // Runs a query looks in: one per neighbouring row.
    static constexpr int kRuns = detail::runsOf<D>();
    // Spare positions after the sorted points, read by the four-lane test.
    static constexpr int32_t kPad = detail::kLanes;
    // Spare keys after them (the four-lane test reads eight keys from where a run starts), and
    // spare room after a query's entries (ranking reads them eight at a time).
    static constexpr int32_t kKeyPad = 2 * detail::kLanes;
    // Queries a thread takes at a time: few enough that threads finish together, enough that
    // placing the cursors anew (a binary search per run) costs little.
    static constexpr int32_t kChunkQueries = 256;
    // Estimated work (in the units of gridPays) that pays for one more thread: about 0.4 ms of
    // searching, well above what starting one costs (tens of microseconds) on an idle core.
    static constexpr double kWorkPerThread = 262144.0;
    // Points of both sets from which they are sorted on two threads.
    static constexpr int64_t kSortApart = 32768;
    // Queries ahead whose column start is fetched early.
    static constexpr int32_t kAhead = 8;
    // Key after the sorted points, above every run's last key and below 2^63.
    static constexpr uint64_t kSentinel = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

    // Plans the search; nothing is allocated. `mode` forces a search for tests and benchmarks
    // (Grid still falls back to all pairs where the grid would not be exact).
    PairSearch(const double* X1, int32_t M, const double* X2, int32_t N, double cutoff, double zeroValue,
               SearchMode mode = SearchMode::Automatic)
        : M_(M), N_(N), zeroValue_(zeroValue), test_(cutoff), mode_(mode) {
        for (int d = 0; d < pairfilter::kMaxDims; ++d) {
            first_.c[d] = X1;
            second_.c[d] = X2;
        }
        for (int d = 0; d < D; ++d) {
            first_.c[d] = X1 + static_cast<size_t>(d) * static_cast<size_t>(M);
            second_.c[d] = X2 + static_cast<size_t>(d) * static_cast<size_t>(N);
        }
        none_ = M == 0 || N == 0 || std::isnan(cutoff) || cutoff < 0.0;
        if (!none_ && mode != SearchMode::AllPairs) planGrid(cutoff);
    }

    // Threads the grid's passes may take, before the search is planned: as many as the cores
    // and OMP_NUM_THREADS allow where the sets are large (from 4096 by 4096 points; smaller
    // searches rarely take helpers), else one.
    static unsigned mostThreads(int32_t M, int32_t N) {
        if (static_cast<double>(M) * static_cast<double>(N) < 0x1p24) return 1;
        return allowedThreads();
    }

    // Tests: the portable form of the candidate test in place of the fastest one.
    void usePortableTest() {
        runTest_ = detail::testRunsBaseline<D>;
        rankPlace_ = detail::placeByRankBaseline;
    }

    // Whether no pair can pass: every column is empty and nothing needs preparing.
    bool nonePass() const { return none_; }
    // After prepare(): the grid (stageColumns, placeColumns) or all pairs (column).
    bool usesGrid() const { return grid_; }

    // Bytes of working memory that prepare() needs; suitably aligned by any allocator.
    size_t workBytes() const {
        if (none_) return 0;
        size_t bytes = bitsWords() * sizeof(uint64_t);
        if (grid_) {
            const auto points = static_cast<size_t>(finite_);
            const auto queries = static_cast<size_t>(N_);
            const size_t most = std::max(points, queries);
            bytes += (points + kPad) * D * sizeof(double);            // coords_
            bytes += queries * D * sizeof(double);                    // queryCoords_
            bytes += (points + kKeyPad) * sizeof(uint64_t);           // keys_
            bytes += queries * sizeof(uint64_t);                      // queryKeys_
            bytes += (most + kKeyPad) * sizeof(uint64_t);             // sorting, then scratchValues_
            bytes += (points + kPad) * sizeof(int32_t);               // perm_
            bytes += queries * sizeof(int32_t);                       // order_
            bytes += (most + kKeyPad) * sizeof(int32_t);              // sorting, then scratchRows_
            bytes += (kBuckets + 1) * sizeof(int32_t);                // histogram
            bytes += chunksFor(N_) * sizeof(uint64_t);                // chunkOffset_
            bytes += chunksFor(N_) * sizeof(uint8_t);                 // chunkOwner_
            bytes += queries * (sizeof(uint64_t) + sizeof(int32_t));  // sorting the queries
            bytes += (kBuckets + 1) * sizeof(int32_t);                // their histogram
        }
        return bytes;
    }

    // Builds the grid (when planned) in `work` and settles on the search; the two sets are
    // sorted apart on `pool`'s helpers (without one, on a thread of its own).
    void prepare(void* work, WorkerPool* pool = nullptr) {
        if (none_) return;
        auto* bytes = static_cast<unsigned char*>(work);
        bits_ = reinterpret_cast<uint64_t*>(bytes);
        bytes += bitsWords() * sizeof(uint64_t);
        if (!grid_) return;
        const auto points = static_cast<size_t>(finite_);
        const auto queries = static_cast<size_t>(N_);
        const size_t most = std::max(points, queries);
        auto take = [&bytes](size_t size) {
            unsigned char* at = bytes;
            bytes += size;
            return at;
        };
        // Eight-byte arrays first, then four-byte ones, then bytes: each stays aligned.
        coords_ = reinterpret_cast<double*>(take((points + kPad) * D * sizeof(double)));
        queryCoords_ = reinterpret_cast<double*>(take(queries * D * sizeof(double)));
        keys_ = reinterpret_cast<uint64_t*>(take((points + kKeyPad) * sizeof(uint64_t)));
        queryKeys_ = reinterpret_cast<uint64_t*>(take(queries * sizeof(uint64_t)));
        auto* spareKeys = reinterpret_cast<uint64_t*>(take((most + kKeyPad) * sizeof(uint64_t)));
        auto* querySpareKeys = reinterpret_cast<uint64_t*>(take(queries * sizeof(uint64_t)));
        chunkOffset_ = reinterpret_cast<uint64_t*>(take(chunksFor(N_) * sizeof(uint64_t)));
        perm_ = reinterpret_cast<int32_t*>(take((points + kPad) * sizeof(int32_t)));
        order_ = reinterpret_cast<int32_t*>(take(queries * sizeof(int32_t)));
        auto* spareIndex = reinterpret_cast<int32_t*>(take((most + kKeyPad) * sizeof(int32_t)));
        auto* querySpareIndex = reinterpret_cast<int32_t*>(take(queries * sizeof(int32_t)));
        auto* histogram = reinterpret_cast<int32_t*>(take((kBuckets + 1) * sizeof(int32_t)));
        auto* queryHistogram = reinterpret_cast<int32_t*>(take((kBuckets + 1) * sizeof(int32_t)));
        chunkOwner_ = reinterpret_cast<uint8_t*>(take(chunksFor(N_) * sizeof(uint8_t)));
        // The two sets are sorted apart where that pays: each by the first thread to take it,
        // so that a helper slow to wake leaves both to this one rather than keep it waiting.
        std::atomic<int> taken{0};
        auto sort = [&](unsigned) {
            for (int job; (job = taken.fetch_add(1, std::memory_order_relaxed)) < 2;) {
                if (job == 0) {
                    buildGrid(spareKeys, spareIndex, histogram);
                } else {
                    orderQueries(querySpareKeys, querySpareIndex, queryHistogram);
                }
            }
        };
        runOnThreads(pool, sortThreads(), sort);
        sampleQueries();
        // The sorting's spare room holds each query's entries from now on.
        static_assert(sizeof(double) == sizeof(uint64_t), "a key's room holds a value");
        scratchValues_ = reinterpret_cast<double*>(spareKeys);
        scratchRows_ = spareIndex;
        if (mode_ == SearchMode::Automatic && !gridPays()) grid_ = false;
    }

    // Grid, after prepare(): about how many entries the result will hold (from a sample), for
    // reserving room; the result may hold more or fewer.
    double expectedEntries() const { return entriesPerQuery_ * queries_; }

    // All pairs: the entries of column j in ascending rows, written to `out` (room for M).
    int32_t column(int32_t j, Entry* out) const {
        if (none_) return 0;
        double p[pairfilter::kMaxDims] = {0.0, 0.0, 0.0};
        for (int d = 0; d < D; ++d) p[d] = second_.c[d][j];
        filter_(first_, p, M_, test_.filter, bits_);
        int32_t k = 0;
        const int32_t words = pairfilter::maskWords(M_);
        for (int32_t w = 0; w < words; ++w) {
            for (uint64_t word = bits_[w]; word != 0; word &= word - 1) {
                const int32_t i = w * 64 + __builtin_ctzll(word);
                double value;
                if (!passes(first_, i, p, value)) continue;
                out[k].row = i;
                out[k].value = value;
                ++k;
            }
        }
        return k;
    }

    // Grid: threads worth running its passes on, the calling one included: as many as the cores
    // and OMP_NUM_THREADS allow, one per kWorkPerThread of estimated work, at least one.
    unsigned gridThreads() const {
        if (forcedThreads_ > 0) return std::min(forcedThreads_, kMaxThreads);
        const double work = queries_ * (3.0 * candidatesPerQuery_ + 64.0);
        const double parts = std::fmin(std::floor(work / kWorkPerThread), static_cast<double>(chunks()));
        return std::max(1u, std::min(allowedThreads(), static_cast<unsigned>(std::fmax(parts, 1.0))));
    }
    // Tests and benchmarks: the grid's passes on exactly `threads` threads (0: automatic).
    void forceThreads(unsigned threads) { forcedThreads_ = threads; }

    // Grid: room for one query's entries, in entries (the scratch of a thread of its own).
    size_t scratchEntries() const { return static_cast<size_t>(finite_) + kKeyPad; }

    // Grid, the first pass: chunks of the key-ordered queries, taken from `next` until none is
    // left; each column's entries, rows ascending, go to `stage` in the order visited, and
    // their number to counts[j] (counts start at 0 and each column is visited once; any integer
    // type, so that the host's own column starts can hold them). The stage gives room with
    // `Entry* room(int32_t n)` (for n more entries; nullptr when it has none), takes them with
    // `commit(int32_t n)` and tells how many it holds with `used()`. `owner` names the stage for
    // placeChunks. `rows` and `values` hold scratchEntries() each. False when the stage had no
    // room.
    template <typename Count, typename Stage>
    bool stageChunks(Count* counts, Stage& stage, unsigned owner, std::atomic<int32_t>& next, int32_t* rows,
                     double* values) const {
        Cursors cursors;
        int32_t following = -1;  // the chunk the cursors stand before
        const int32_t total = chunks();
        for (;;) {
            const int32_t c = next.fetch_add(1, std::memory_order_relaxed);
            if (c >= total) return true;
            const int32_t from = c * kChunkQueries;
            const int32_t to = std::min(from + kChunkQueries, queries_);
            if (c != following) seek(from, cursors);
            following = c + 1;
            chunkOwner_[c] = static_cast<uint8_t>(owner);
            chunkOffset_[c] = static_cast<uint64_t>(stage.used());
            for (int32_t k = from; k < to; ++k) {
                const int32_t j = order_[k];
                // The columns come in no order: their counts are fetched ahead, and stored
                // rather than added to, so that a miss does not hold up the queries.
                if (k + kAhead < queries_) __builtin_prefetch(counts + order_[k + kAhead], 1);
                const int32_t n = gather(k, cursors, rows, values);
                if (n == 0) continue;
                counts[j] = static_cast<Count>(n);
                Entry* out = stage.room(n);
                if (out == nullptr) return false;
                if (!rankPlace_(rows, values, n, out)) {
                    for (int32_t e = 0; e < n; ++e) {
                        out[e].row = rows[e];
                        out[e].value = values[e];
                    }
                    sortByRow(out, n);
                }
                stage.commit(n);
            }
        }
    }

    // Grid, the second pass: the staged entries of the chunks taken from `next` moved to their
    // columns, which start at starts[j] (the prefix sums of the counts). staged[t] is what the
    // stage of owner t holds.
    template <typename Count, typename Index>
    void placeChunks(const Count* starts, const Entry* const* staged, std::atomic<int32_t>& next,
                     double* __restrict values, Index* __restrict rows) const {
        const int32_t total = chunks();
        for (;;) {
            const int32_t c = next.fetch_add(1, std::memory_order_relaxed);
            if (c >= total) return;
            const Entry* entries = staged[chunkOwner_[c]] + chunkOffset_[c];
            const int32_t to = std::min((c + 1) * kChunkQueries, queries_);
            for (int32_t k = c * kChunkQueries; k < to; ++k) {
                const int32_t j = order_[k];
                if (k + kAhead < queries_) __builtin_prefetch(starts + order_[k + kAhead]);
                // The columns lie anywhere in the output: their first lines are fetched ahead
                // too, from the starts fetched before.
                if (k + kAhead / 2 < queries_) {
                    const auto ahead = static_cast<int64_t>(starts[order_[k + kAhead / 2]]);
                    __builtin_prefetch(values + ahead, 1);
                    __builtin_prefetch(rows + ahead, 1);
                }
                const auto s = static_cast<int64_t>(starts[j]);
                const auto n = static_cast<int32_t>(static_cast<int64_t>(starts[j + 1]) - s);
                for (int32_t e = 0; e < n; ++e) {
                    values[s + e] = entries[e].value;
                    rows[s + e] = static_cast<Index>(entries[e].row);
                }
                entries += n;
            }
        }
    }

    // Both passes on the calling thread alone, with its own scratch.
    template <typename Count, typename Stage>
    bool stageColumns(Count* counts, Stage& stage) const {
        std::atomic<int32_t> next{0};
        return stageChunks(counts, stage, 0, next, scratchRows_, scratchValues_);
    }
    template <typename Count, typename Index>
    void placeColumns(const Count* starts, const Entry* staged, double* values, Index* rows) const {
        std::atomic<int32_t> next{0};
        placeChunks(starts, &staged, next, values, rows);
    }

    // The scratch of the calling thread.
    int32_t* scratchRows() const { return scratchRows_; }
    double* scratchValues() const { return scratchValues_; }

private:
    static constexpr int32_t kBuckets = 2048;

    // Where each neighbouring row's run starts in the sorted first set, for the last query that
    // looked in it; they only move forward.
    struct Cursors {
        int32_t start[kRuns];
    };

    int32_t chunks() const { return (queries_ + kChunkQueries - 1) / kChunkQueries; }

    // The cursors where gather would have moved them for the k-th query: the first key of each
    // run.
    void seek(int32_t k, Cursors& cursors) const {
        const uint64_t key = queryKeys_[k];
        for (int r = 0; r < kRuns; ++r) {
            cursors.start[r] =
                static_cast<int32_t>(std::lower_bound(keys_, keys_ + finite_, key + offsets_[r] - kParts) - keys_);
        }
    }

    // Threads sorting the two sets: two where both are large enough and threads are allowed.
    unsigned sortThreads() const {
        if (forcedThreads_ > 0) return std::min(forcedThreads_, 2u);
        if (static_cast<int64_t>(finite_) + N_ < kSortApart) return 1;
        return std::min(2u, allowedThreads());
    }

    // As many threads as the cores and OMP_NUM_THREADS allow.
    static unsigned allowedThreads() {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        return std::min(cores, threadLimit(std::getenv("OMP_NUM_THREADS")));
    }

    static size_t chunksFor(int32_t queries) {
        return static_cast<size_t>((static_cast<int64_t>(queries) + kChunkQueries - 1) / kChunkQueries);
    }

    // Marks for a column of the first set (all pairs).
    size_t bitsWords() const { return static_cast<size_t>(pairfilter::maskWords(std::max(M_, N_))) + 1; }

    // The one test, on the differences point j of the second set minus point i of the first
    // (coordinates in `X` at position i and `p`); the value with a zero replaced.
    inline bool passes(const pairfilter::Points& X, int32_t i, const double* p, double& value) const {
        const double dx = p[0] - X.c[0][i];
        const double dy = D >= 2 ? p[1] - X.c[1][i] : 0.0;
        const double dz = D >= 3 ? p[2] - X.c[2][i] : 0.0;
        if (!test_.passes(dx, dy, dz, value)) return false;
        if (value == 0.0) value = zeroValue_;
        return true;
    }

    // The k-th query in key order: moves the cursors to its runs and writes its passing pairs to
    // `rows` and `values` in no particular order. Returns their count. The first pass
    // is free of branches on the test; a query with a sum outside the range where the plain sum
    // is exact (rare) is taken again pair by pair with the full test.
    int32_t gather(int32_t k, Cursors& cursors, int32_t* __restrict rows, double* __restrict values) const {
        const uint64_t key = queryKeys_[k];
        uint64_t firsts[kRuns];
        uint64_t lasts[kRuns];
        for (int r = 0; r < kRuns; ++r) {
            firsts[r] = key + offsets_[r] - kParts;
            lasts[r] = key + offsets_[r] + kParts;
        }
        double q[pairfilter::kMaxDims] = {0.0, 0.0, 0.0};
        for (int d = 0; d < D; ++d) q[d] = queryCoords_[static_cast<size_t>(k) * D + static_cast<size_t>(d)];
        bool unsafe = false;
        const detail::RunQuery query{sorted_.c, perm_, keys_,         cursors.start, firsts,
                                     lasts,     q,     test_.squared, test_.cutoff};
        int32_t n = runTest_(query, rows, values, unsafe);
        if (__builtin_expect(unsafe, 0)) {
            n = 0;
            for (int r = 0; r < kRuns; ++r) {
                int32_t pos = cursors.start[r];
                while (keys_[pos] < firsts[r]) ++pos;
                for (; keys_[pos] <= lasts[r]; ++pos) {
                    const double dx = q[0] - sorted_.c[0][pos];
                    const double dy = D >= 2 ? q[1] - sorted_.c[1][pos] : 0.0;
                    const double dz = D >= 3 ? q[2] - sorted_.c[2][pos] : 0.0;
                    double value;
                    if (!test_.passes(dx, dy, dz, value)) continue;
                    rows[n] = perm_[pos];
                    values[n] = value == 0.0 ? zeroValue_ : value;
                    ++n;
                }
            }
            return n;
        }
        // 2-D, 3-D: the values are already the roots of sums of at least kSafeLow, never 0.
        if (D == 1) {
            for (int32_t m = 0; m < n; ++m) values[m] = values[m] == 0.0 ? zeroValue_ : values[m];
        }
        return n;
    }

    static void sortByRow(Entry* e, int32_t n) {
        std::sort(e, e + n, [](const Entry& a, const Entry& b) { return a.row < b.row; });
    }

    // Coordinate of x on axis d in parts of a cell, before the floor.
    inline double partCoordinate(int d, double x) const { return (x - low_[d]) * inverse_[d]; }

    bool finiteOf(const pairfilter::Points& X, int32_t i) const {
        for (int d = 0; d < D; ++d) {
            if (!std::isfinite(X.c[d][i])) return false;
        }
        return true;
    }

    // The key of point i of X: its row (with a spare row before the first on every axis) and its
    // position along the first axis (with kParts + 1 spare positions before the first), raised
    // by the bias. False
    // for a point with no part within reach of the box: it has no candidates.
    bool keyOf(const pairfilter::Points& X, int32_t i, uint64_t& key) const {
        uint64_t k = 0;
        for (int d = D - 1; d >= 0; --d) {
            const double x = X.c[d][i];
            const double reach = d == 0 ? static_cast<double>(kParts) + 1.0 : 1.0;
            const double u = partCoordinate(d, x);
            // Also false for NaN and infinite coordinates.
            if (!(u >= -reach && u < parts_[d] + reach)) return false;
            const auto spare = static_cast<int64_t>(reach);
            k = k * static_cast<uint64_t>(span_[d]) + static_cast<uint64_t>(floorToInt(u) + spare);
        }
        key = k + bias_;
        return true;
    }

    void planGrid(double cutoff) {
        if (!(cutoff < kHugeCutoff)) return;
        if (mode_ == SearchMode::Automatic && static_cast<double>(M_) * static_cast<double>(N_) < kSmallProblem) return;
        // Bounding box of the first set's points with finite coordinates; the others never pass
        // a finite cut-off.
        finite_ = 0;
        for (int d = 0; d < D; ++d) {
            low_[d] = kInf;
            high_[d] = -kInf;
        }
        for (int32_t i = 0; i < M_; ++i) {
            if (!finiteOf(first_, i)) continue;
            ++finite_;
            for (int d = 0; d < D; ++d) {
                const double v = first_.c[d][i];
                low_[d] = v < low_[d] ? v : low_[d];
                high_[d] = v > high_[d] ? v : high_[d];
            }
        }
        if (finite_ == 0) {
            none_ = true;
            return;
        }
        double extent[pairfilter::kMaxDims];
        for (int d = 0; d < D; ++d) {
            extent[d] = high_[d] - low_[d];
            if (!std::isfinite(extent[d])) return;
        }
        // Cells a little wider than the cut-off, at most 2^24 parts per axis and keys below
        // 2^62: wider cells stay exact, they only test more pairs.
        double width = std::fmax(cutoff * (1.0 + 0x1p-20), 0x1p-1000);
        for (;;) {
            double keys = 1.0;
            bool fits = true;
            for (int d = 0; d < D; ++d) {
                const double parts = d == 0 ? static_cast<double>(kParts) : 1.0;
                inverse_[d] = parts / width;
                parts_[d] = std::floor(extent[d] * inverse_[d]) + 1.0;
                fits = fits && parts_[d] <= kMaxPartsPerAxis;
                keys *= parts_[d] + 2.0 * (d == 0 ? static_cast<double>(kParts) + 1.0 : 1.0) + 1.0;
            }
            if (fits && keys <= 0x1p62) break;
            width *= 2.0;
        }
        // Positions per axis: the parts, reach spare ones before and reach + 1 after.
        for (int d = 0; d < D; ++d) {
            const int64_t reach = d == 0 ? kParts + 1 : 1;
            span_[d] = static_cast<int64_t>(parts_[d]) + 2 * reach + 1;
        }
        int r = 0;
        const int64_t row = span_[0];
        const int64_t layer = D >= 2 ? span_[0] * span_[1] : 0;
        // Every key is raised by as much as a run can reach below it, so that no run's bounds
        // wrap around.
        bias_ = static_cast<uint64_t>((D >= 3 ? layer : 0) + (D >= 2 ? row : 0) + kParts);
        for (int b = (D >= 3 ? -1 : 0); b <= (D >= 3 ? 1 : 0); ++b) {
            for (int a = (D >= 2 ? -1 : 0); a <= (D >= 2 ? 1 : 0); ++a) {
                offsets_[r++] = static_cast<uint64_t>(b * layer + a * row);
            }
        }
        grid_ = true;
    }

    // Sorts the first set's finite points by key, with kKeyPad sentinel keys after the last.
    void buildGrid(uint64_t* spareKeys, int32_t* spareIndex, int32_t* histogram) {
        int32_t n = 0;
        for (int32_t i = 0; i < M_; ++i) {
            uint64_t key;
            if (!finiteOf(first_, i) || !keyOf(first_, i, key)) continue;
            keys_[n] = key;
            perm_[n] = i;
            ++n;
        }
        detail::radixSort(keys_, perm_, spareKeys, spareIndex, n, keyBits(), histogram);
        for (int32_t pos = n; pos < n + kKeyPad; ++pos) keys_[pos] = kSentinel;
        for (int d = 0; d < pairfilter::kMaxDims; ++d) sorted_.c[d] = coords_;
        for (int d = 0; d < D; ++d) {
            double* to = coords_ + static_cast<size_t>(d) * (static_cast<size_t>(finite_) + kPad);
            const double* from = first_.c[d];
            for (int32_t pos = 0; pos < n; ++pos) to[pos] = from[perm_[pos]];
            for (int32_t pos = n; pos < n + kPad; ++pos) to[pos] = 0.0;
            sorted_.c[d] = to;
        }
        for (int32_t pos = n; pos < n + kPad; ++pos) perm_[pos] = 0;
    }

    // The second set's points that have candidates, sorted by key.
    void orderQueries(uint64_t* spareKeys, int32_t* spareIndex, int32_t* histogram) {
        int32_t n = 0;
        for (int32_t j = 0; j < N_; ++j) {
            uint64_t key;
            if (!keyOf(second_, j, key)) continue;
            queryKeys_[n] = key;
            order_[n] = j;
            ++n;
        }
        queries_ = n;
        detail::radixSort(queryKeys_, order_, spareKeys, spareIndex, n, keyBits(), histogram);
        // Their coordinates in that order, point by point: the visit reads them in sequence.
        for (int32_t k = 0; k < n; ++k) {
            for (int d = 0; d < D; ++d) {
                queryCoords_[static_cast<size_t>(k) * D + static_cast<size_t>(d)] = second_.c[d][order_[k]];
            }
        }
    }

    int keyBits() const {
        uint64_t largest = 1;
        for (int d = D - 1; d >= 0; --d) largest = largest * static_cast<uint64_t>(span_[d]);
        return 64 - __builtin_clzll(largest + bias_);
    }

    // A sample of the queries, spread over the key order, tested pair by pair: the candidates
    // and the entries a query has on average.
    void sampleQueries() {
        const int32_t samples = std::min<int32_t>(queries_, 64);
        if (samples == 0) return;
        double candidates = 0.0;
        double entries = 0.0;
        for (int32_t t = 0; t < samples; ++t) {
            const int64_t k = static_cast<int64_t>(t) * queries_ / samples;
            const uint64_t key = queryKeys_[k];
            const double* q = queryCoords_ + k * D;
            for (int r = 0; r < kRuns; ++r) {
                const uint64_t* s = std::lower_bound(keys_, keys_ + finite_, key + offsets_[r] - kParts);
                const uint64_t* e = std::upper_bound(keys_, keys_ + finite_, key + offsets_[r] + kParts);
                candidates += static_cast<double>(e - s);
                for (auto pos = s - keys_; pos < e - keys_; ++pos) {
                    const double dx = q[0] - sorted_.c[0][pos];
                    const double dy = D >= 2 ? q[1] - sorted_.c[1][pos] : 0.0;
                    const double dz = D >= 3 ? q[2] - sorted_.c[2][pos] : 0.0;
                    double value;
                    entries += test_.passes(dx, dy, dz, value) ? 1.0 : 0.0;
                }
            }
        }
        candidatesPerQuery_ = candidates / samples;
        entriesPerQuery_ = entries / samples;
    }

    // Estimated work of both searches, in units of one pair of the all-pairs pass: a candidate
    // of the grid costs a few units, a query some dozens (cursors, sorting, staging), and long
    // columns their sort.
    bool gridPays() const {
        const double perQuery = candidatesPerQuery_;
        const double sorting = perQuery > kFewEntries ? perQuery * std::log2(perQuery) : perQuery;
        const double grid = queries_ * (3.0 * perQuery + sorting + 64.0) + 32.0 * (finite_ + N_);
        return grid < static_cast<double>(M_) * static_cast<double>(N_);
    }

    int32_t M_;
    int32_t N_;
    double zeroValue_;
    CutoffTest<D> test_;
    SearchMode mode_;
    pairfilter::Points first_{};
    pairfilter::Points second_{};
    pairfilter::Filter<D> filter_ = pairfilter::bestFilter<D>();
    detail::RunTest<D> runTest_ = detail::bestRunTest<D>();
    detail::RankPlace rankPlace_ = detail::bestRankPlace();
    bool none_ = false;
    bool grid_ = false;

    // The grid over the first set: box, parts per axis, spans of the keys, the offsets of the
    // neighbouring rows, and the finite points sorted by key.
    int32_t finite_ = 0;
    double low_[pairfilter::kMaxDims] = {0.0, 0.0, 0.0};
    double high_[pairfilter::kMaxDims] = {0.0, 0.0, 0.0};
    double inverse_[pairfilter::kMaxDims] = {0.0, 0.0, 0.0};
    double parts_[pairfilter::kMaxDims] = {1.0, 1.0, 1.0};
    int64_t span_[pairfilter::kMaxDims] = {1, 1, 1};
    uint64_t offsets_[kRuns] = {};
    uint64_t bias_ = 0;

    // Working memory.
    uint64_t* bits_ = nullptr;
    double* coords_ = nullptr;
    double* queryCoords_ = nullptr;
    uint64_t* keys_ = nullptr;
    uint64_t* queryKeys_ = nullptr;
    int32_t* perm_ = nullptr;
    int32_t* scratchRows_ = nullptr;
    double* scratchValues_ = nullptr;
    int32_t* order_ = nullptr;
    // Per chunk of queries: where its entries start in the stage of the thread that took it.
    uint64_t* chunkOffset_ = nullptr;
    uint8_t* chunkOwner_ = nullptr;
    unsigned forcedThreads_ = 0;
    int32_t queries_ = 0;
    double candidatesPerQuery_ = 0.0;
    double entriesPerQuery_ = 0.0;
    pairfilter::Points sorted_{};
};

// What a thread of the grid's passes stages into, with its own scratch for one query: memory
// from malloc, as threads other than the calling one never call the host. Its owner may keep it
// from call to call. A cache line of its own: each thread updates its stage with every query,
// and stages side by side would pass their line back and forth.
class alignas(64) ThreadStage {
public:
    ThreadStage() = default;
    ThreadStage(const ThreadStage&) = delete;
    ThreadStage& operator=(const ThreadStage&) = delete;
    ~ThreadStage() {
        std::free(entries_);
        std::free(scratch_);
    }

    // Tests: every allocation fails from now on.
    bool refuse = false;

    // Empty, with scratch for `scratch` entries (none for the calling thread, which has its own)
    // and room for about `expected` entries; false when malloc fails.
    bool prepare(size_t scratch, double expected) {
        used_ = 0;
        if (scratch > scratchEntries_) {
            std::free(scratch_);
            scratchEntries_ = 0;
            scratch_ = refuse ? nullptr : std::malloc(scratch * (sizeof(double) + sizeof(int32_t)));
            if (scratch_ == nullptr) return false;
            scratchEntries_ = scratch;
        }
        return reserve(static_cast<size_t>(std::fmin(std::fmax(expected, 0.0), 0x1p40)));
    }

    Entry* room(int32_t n) {
        const size_t needed = used_ + static_cast<size_t>(n);
        if (needed > capacity_ && !reserve(std::max<size_t>(2 * needed, 4096))) return nullptr;
        return entries_ + used_;
    }
    void commit(int32_t n) { used_ += static_cast<size_t>(n); }
    size_t used() const { return used_; }
    const Entry* data() const { return entries_; }

    double* values() const { return static_cast<double*>(scratch_); }
    int32_t* rows() const { return reinterpret_cast<int32_t*>(values() + scratchEntries_); }

    // Gives back blocks larger than `bytes`, so that what is kept stays bounded.
    void trim(size_t bytes) {
        if (capacity_ * sizeof(Entry) > bytes) {
            std::free(entries_);
            entries_ = nullptr;
            capacity_ = used_ = 0;
        }
        if (scratchEntries_ * (sizeof(double) + sizeof(int32_t)) > bytes) {
            std::free(scratch_);
            scratch_ = nullptr;
            scratchEntries_ = 0;
        }
    }

private:
    bool reserve(size_t capacity) {
        if (capacity <= capacity_) return true;
        void* grown = refuse ? nullptr : std::realloc(entries_, capacity * sizeof(Entry));
        if (grown == nullptr) return false;
        entries_ = static_cast<Entry*>(grown);
        capacity_ = capacity;
        if (capacity * sizeof(Entry) >= kHugeOutputBytes) adviseHugePages(entries_, capacity * sizeof(Entry));
        return true;
    }

    Entry* entries_ = nullptr;
    size_t used_ = 0;
    size_t capacity_ = 0;
    void* scratch_ = nullptr;
    size_t scratchEntries_ = 0;
};

// The grid's two passes on several threads: the calling one and helpers, each staging into its
// own ThreadStage (stages[0] is the calling thread's), taking chunks of queries as they go, so
// that a thread slowed by other work takes fewer. A helper that cannot be started leaves its
// chunks to the others. Each column belongs to one query, so counts[j] and the column's place in
// the output are written by one thread alone.
template <int D>
class GridPasses {
public:
    GridPasses(const PairSearch<D>& search, ThreadStage* stages, unsigned threads, WorkerPool* pool = nullptr)
        : search_(search), stages_(stages), threads_(std::max(1u, std::min(threads, kMaxThreads))), pool_(pool) {}

    // The first pass; false when a thread's stage or scratch could not be had (nothing else is
    // then valid).
    template <typename Count>
    bool stage(Count* counts) {
        std::atomic<int32_t> next{0};
        const double expected = search_.expectedEntries() * 1.25 / threads_;
        // A helper left out stages nothing and fails nothing.
        bool ok[kMaxThreads];
        for (bool& each : ok) each = true;
        auto run = [&](unsigned t) {
            ThreadStage& stage = stages_[t];
            if (t == 0) {
                ok[t] = stage.prepare(0, expected) &&
                        search_.stageChunks(counts, stage, t, next, search_.scratchRows(), search_.scratchValues());
            } else {
                ok[t] = stage.prepare(search_.scratchEntries(), expected) &&
                        search_.stageChunks(counts, stage, t, next, stage.rows(), stage.values());
            }
        };
        runOnThreads(pool_, threads_, run);
        bool all = true;
        for (unsigned t = 0; t < threads_; ++t) all = all && ok[t];
        return all;
    }

    // The second pass, once counts have become the columns' starts.
    template <typename Count, typename Index>
    void place(const Count* starts, double* values, Index* rows) {
        std::atomic<int32_t> next{0};
        const Entry* staged[kMaxThreads] = {};
        for (unsigned t = 0; t < threads_; ++t) staged[t] = stages_[t].data();
        auto run = [&](unsigned) { search_.placeChunks(starts, staged, next, values, rows); };
        runOnThreads(pool_, threads_, run);
    }

private:
    const PairSearch<D>& search_;
    ThreadStage* stages_;
    unsigned threads_;
    WorkerPool* pool_;
};

// The whole result in compressed columns by whichever search `search` settled on: the driver of
// tests and benchmarks (the plug-in fills host arrays the same way). The grid's threads stage into
// `kept` (kMaxThreads stages the caller keeps between calls) or stages of their own, on the
// helpers of `pool` or threads of their own.
template <int D, typename Vector, typename IndexVector, typename EntryVector>
void searchAll(const PairSearch<D>& search, int32_t M, int32_t N, IndexVector& starts, IndexVector& rows,
               Vector& values, EntryVector& column, ThreadStage* kept = nullptr, WorkerPool* pool = nullptr) {
    starts.assign(static_cast<size_t>(N) + 1, 0);
    rows.clear();
    values.clear();
    if (search.nonePass()) return;
    if (search.usesGrid()) {
        ThreadStage own[kMaxThreads];
        GridPasses<D> passes(search, kept != nullptr ? kept : own, search.gridThreads(), pool);
        if (!passes.stage(starts.data())) throw std::bad_alloc();
        int32_t total = 0;
        for (int32_t j = 0; j < N; ++j) {
            const int32_t count = starts[static_cast<size_t>(j)];
            starts[static_cast<size_t>(j)] = total;
            total += count;
        }
        starts[static_cast<size_t>(N)] = total;
        rows.resize(static_cast<size_t>(total));
        values.resize(static_cast<size_t>(total));
        passes.place(starts.data(), values.data(), rows.data());
        return;
    }
    column.resize(static_cast<size_t>(M) + 1);
    for (int32_t j = 0; j < N; ++j) {
        starts[static_cast<size_t>(j)] = static_cast<int32_t>(rows.size());
        const int32_t n = search.column(j, column.data());
        for (int32_t k = 0; k < n; ++k) {
            rows.push_back(column[static_cast<size_t>(k)].row);
            values.push_back(column[static_cast<size_t>(k)].value);
        }
    }
    starts[static_cast<size_t>(N)] = static_cast<int32_t>(rows.size());
}

}  // namespace geometry

#endif
