// The grid search of the pairs within a cut-off, free of host types. Both sets are sorted by
// their keys on the grid (grid_plan.h); visited in key order, every run's start only moves
// forward, so each is found by a cursor, and its end by counting keys from there. Nothing
// depends on how many cells the box holds: clustered sets cost what uniform ones do. The
// columns are visited in key order (the first set's points stay in the cache); each column's
// passing rows are put in row order and staged, and once all are counted, every staged column
// moves to its place in the output. The queries come in chunks, so that several threads can
// take them as they go (grid_threads.h).
#ifndef MEXPLUGINS_GEOMETRY_GRID_SEARCH_H
#define MEXPLUGINS_GEOMETRY_GRID_SEARCH_H

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "distance.h"
#include "grid_plan.h"
#include "pair_filter.h"
#include "radix_sort.h"
#include "run_kernels.h"
#include "worker_pool.h"

namespace geometry {

template <int D>
class GridSearch {
public:
    static constexpr int kRuns = GridPlan<D>::kRuns;
    static constexpr int64_t kParts = GridPlan<D>::kParts;
    // Queries a thread takes at a time: few enough that threads finish together, enough that
    // placing the cursors anew (a binary search per run) costs little.
    static constexpr int32_t kChunkQueries = 256;
    // Columns with more entries than this many are sorted (64 with AVX2), the others put in row
    // order by ranking (detail::RankPlace); for estimates.
    static constexpr int32_t kFewEntries = 24;

    GridSearch(const pairfilter::Points& first, int32_t M, const pairfilter::Points& second, int32_t N,
               const CutoffTest<D>& test, double zeroValue)
        : first_(first), second_(second), M_(M), N_(N), test_(test), zeroValue_(zeroValue) {}

    typename GridPlan<D>::Outcome plan(double cutoff) { return plan_.plan(first_, M_, cutoff); }

    // Tests: the portable forms of the kernels in place of the fastest ones.
    void usePortableKernels() {
        runTest_ = detail::testRunsBaseline<D>;
        rankPlace_ = detail::placeByRankBaseline;
    }

    // Bytes of working memory that prepare() needs, after plan().
    size_t workBytes() const {
        const auto points = static_cast<size_t>(plan_.finite);
        const auto queries = static_cast<size_t>(N_);
        const size_t most = std::max(points, queries);
        return (points + kPad) * D * sizeof(double) +                      // coords_
               queries * D * sizeof(double) +                              // queryCoords_
               (points + kKeyPad) * sizeof(uint64_t) +                     // keys_
               queries * sizeof(uint64_t) +                                // queryKeys_
               (most + kKeyPad) * sizeof(uint64_t) +                       // sorting, then scratchValues_
               (points + kPad) * sizeof(int32_t) +                         // perm_
               queries * sizeof(int32_t) +                                 // order_
               (most + kKeyPad) * sizeof(int32_t) +                        // sorting, then scratchRows_
               2 * (kBuckets + 1) * sizeof(int32_t) +                      // the two histograms
               chunksFor(N_) * (sizeof(uint64_t) + 2 * sizeof(uint8_t)) +  // chunkOffset_, chunkOwner_, placed_
               queries * (sizeof(uint64_t) + sizeof(int32_t));             // sorting the queries
    }

    // Sorts both sets into `work` (workBytes(), 8-byte aligned), on `sortThreads` threads of
    // `pool`, and samples the queries for the estimates.
    void prepare(unsigned char* work, WorkerPool* pool, unsigned sortThreads) {
        const auto points = static_cast<size_t>(plan_.finite);
        const auto queries = static_cast<size_t>(N_);
        const size_t most = std::max(points, queries);
        auto take = [&work](size_t size) {
            unsigned char* at = work;
            work += size;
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
        placed_ = reinterpret_cast<uint8_t*>(take(chunksFor(N_) * sizeof(uint8_t)));
        // Each set is sorted by the first thread to take it, so that a helper slow to wake leaves
        // both to this one rather than keep it waiting.
        std::atomic<int> taken{0};
        auto sort = [&](unsigned) {
            for (int job; (job = taken.fetch_add(1, std::memory_order_relaxed)) < 2;) {
                if (job == 0) {
                    sortFirstSet(spareKeys, spareIndex, histogram);
                } else {
                    sortQueries(querySpareKeys, querySpareIndex, queryHistogram);
                }
            }
        };
        runOnThreads(pool, sortThreads, sort);
        sampleQueries();
        // The sorting's spare room holds each query's entries from now on.
        static_assert(sizeof(double) == sizeof(uint64_t), "a key's room holds a value");
        scratchValues_ = reinterpret_cast<double*>(spareKeys);
        scratchRows_ = spareIndex;
    }

    // After prepare(): the estimates from the sample.
    int32_t queries() const { return queries_; }
    int32_t finitePoints() const { return plan_.finite; }
    double candidatesPerQuery() const { return candidatesPerQuery_; }
    double expectedEntries() const { return entriesPerQuery_ * queries_; }
    int32_t chunks() const { return (queries_ + kChunkQueries - 1) / kChunkQueries; }

    // Room for one query's entries (the scratch of a thread of its own), and the calling
    // thread's scratch.
    size_t scratchEntries() const { return static_cast<size_t>(plan_.finite) + kKeyPad; }
    int32_t* scratchRows() const { return scratchRows_; }
    double* scratchValues() const { return scratchValues_; }

    // The first pass: chunks of the key-ordered queries, taken from `next` until none is left;
    // each column's entries, rows ascending, go to `stage` in the order visited, and their
    // number to counts[j] (counts start at 0; any integer type, so that the host's own column
    // starts can hold them). The stage gives room with `Entry* room(int32_t n)` (nullptr when it
    // has none), takes them with `commit(int32_t n)` and tells how many it holds with `used()`.
    // `owner` names the stage for placeChunks; `rows` and `values` hold scratchEntries() each.
    // False when the stage had no room.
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
            placed_[c] = 0;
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
                    for (int32_t e = 0; e < n; ++e) out[e] = Entry{rows[e], values[e]};
                    std::sort(out, out + n, [](const Entry& a, const Entry& b) { return a.row < b.row; });
                }
                stage.commit(n);
            }
        }
    }

    // The second pass: the staged entries of chunks moved to their columns, which start at
    // starts[j] (the prefix sums of the counts); staged[t] is what the stage of owner t holds.
    // Thread `owner` places the chunks it staged first (a stage read by another processor would
    // have to be taken back from it, line by line, when its owner next writes it), then any
    // still left, so that every chunk is placed once whichever threads take part.
    template <typename Count, typename Index>
    void placeChunks(const Count* starts, const Entry* const* staged, unsigned owner, double* __restrict values,
                     Index* __restrict rows) const {
        const int32_t total = chunks();
        for (const bool own : {true, false}) {
            for (int32_t c = 0; c < total; ++c) {
                if (own && chunkOwner_[c] != owner) continue;
                if (__atomic_exchange_n(&placed_[c], uint8_t{1}, __ATOMIC_RELAXED) != 0) continue;
                placeChunk(c, starts, staged[chunkOwner_[c]] + chunkOffset_[c], values, rows);
            }
        }
    }

private:
    static constexpr int32_t kBuckets = 2048;
    // Spare positions after the sorted points, read by the four-lane test; spare keys after them
    // (it reads eight keys from where a run starts), and spare room after a query's entries
    // (ranking reads them eight at a time).
    static constexpr int32_t kPad = detail::kLanes;
    static constexpr int32_t kKeyPad = 2 * detail::kLanes;
    // Queries ahead whose column start is fetched early.
    static constexpr int32_t kAhead = 8;
    // Key after the sorted points, above every run's last key and below 2^63.
    static constexpr uint64_t kSentinel = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

    // The entries of chunk c, from `entries` on, moved to their columns.
    template <typename Count, typename Index>
    void placeChunk(int32_t c, const Count* starts, const Entry* entries, double* __restrict values,
                    Index* __restrict rows) const {
        const int32_t to = std::min((c + 1) * kChunkQueries, queries_);
        for (int32_t k = c * kChunkQueries; k < to; ++k) {
            const int32_t j = order_[k];
            if (k + kAhead < queries_) __builtin_prefetch(starts + order_[k + kAhead]);
            // The columns lie anywhere in the output: their first lines are fetched ahead too,
            // from the starts fetched before.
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

    // Where each neighbouring row's run starts in the sorted first set, for the last query that
    // looked in it; they only move forward.
    struct Cursors {
        int32_t start[kRuns];
    };

    static size_t chunksFor(int32_t queries) {
        return static_cast<size_t>((static_cast<int64_t>(queries) + kChunkQueries - 1) / kChunkQueries);
    }

    // Sorts the first set's finite points by key, with kKeyPad sentinel keys after the last, and
    // their coordinates in that order, axis by axis.
    void sortFirstSet(uint64_t* spareKeys, int32_t* spareIndex, int32_t* histogram) {
        int32_t n = 0;
        for (int32_t i = 0; i < M_; ++i) {
            uint64_t key;
            if (!GridPlan<D>::finiteOf(first_, i) || !plan_.keyOf(first_, i, key)) continue;
            keys_[n] = key;
            perm_[n] = i;
            ++n;
        }
        detail::radixSort(keys_, perm_, spareKeys, spareIndex, n, plan_.keyBits(), histogram);
        for (int32_t pos = n; pos < n + kKeyPad; ++pos) keys_[pos] = kSentinel;
        for (int d = 0; d < pairfilter::kMaxDims; ++d) sorted_.c[d] = coords_;
        for (int d = 0; d < D; ++d) {
            double* to = coords_ + static_cast<size_t>(d) * (static_cast<size_t>(plan_.finite) + kPad);
            const double* from = first_.c[d];
            for (int32_t pos = 0; pos < n; ++pos) to[pos] = from[perm_[pos]];
            for (int32_t pos = n; pos < n + kPad; ++pos) to[pos] = 0.0;
            sorted_.c[d] = to;
        }
        for (int32_t pos = n; pos < n + kPad; ++pos) perm_[pos] = 0;
    }

    // The second set's points that have candidates, sorted by key, and their coordinates in that
    // order, point by point: the visit reads them in sequence.
    void sortQueries(uint64_t* spareKeys, int32_t* spareIndex, int32_t* histogram) {
        int32_t n = 0;
        for (int32_t j = 0; j < N_; ++j) {
            uint64_t key;
            if (!plan_.keyOf(second_, j, key)) continue;
            queryKeys_[n] = key;
            order_[n] = j;
            ++n;
        }
        queries_ = n;
        detail::radixSort(queryKeys_, order_, spareKeys, spareIndex, n, plan_.keyBits(), histogram);
        for (int32_t k = 0; k < n; ++k) {
            for (int d = 0; d < D; ++d) {
                queryCoords_[static_cast<size_t>(k) * D + static_cast<size_t>(d)] = second_.c[d][order_[k]];
            }
        }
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
                const uint64_t* s = std::lower_bound(keys_, keys_ + plan_.finite, plan_.first(key, r));
                const uint64_t* e = std::upper_bound(keys_, keys_ + plan_.finite, plan_.last(key, r));
                candidates += static_cast<double>(e - s);
                for (auto pos = s - keys_; pos < e - keys_; ++pos) {
                    double value;
                    entries += passesAt(q, pos, value) ? 1.0 : 0.0;
                }
            }
        }
        candidatesPerQuery_ = candidates / samples;
        entriesPerQuery_ = entries / samples;
    }

    // The one test (CutoffTest) on query q against sorted position pos.
    bool passesAt(const double* q, int64_t pos, double& value) const {
        const double dx = q[0] - sorted_.c[0][pos];
        const double dy = D >= 2 ? q[1] - sorted_.c[1][pos] : 0.0;
        const double dz = D >= 3 ? q[2] - sorted_.c[2][pos] : 0.0;
        return test_.passes(dx, dy, dz, value);
    }

    // The cursors where gather would have moved them for the k-th query: the first key of each
    // run.
    void seek(int32_t k, Cursors& cursors) const {
        for (int r = 0; r < kRuns; ++r) {
            const uint64_t* at = std::lower_bound(keys_, keys_ + plan_.finite, plan_.first(queryKeys_[k], r));
            cursors.start[r] = static_cast<int32_t>(at - keys_);
        }
    }

    // The k-th query in key order: moves the cursors to its runs and writes its passing pairs to
    // `rows` and `values` in no particular order; returns their count. The kernel is free of
    // branches on the test; a query with a sum outside the range where the plain sum is exact
    // (rare) is taken again pair by pair with the full test.
    int32_t gather(int32_t k, Cursors& cursors, int32_t* __restrict rows, double* __restrict values) const {
        const uint64_t key = queryKeys_[k];
        uint64_t firsts[kRuns];
        uint64_t lasts[kRuns];
        for (int r = 0; r < kRuns; ++r) {
            firsts[r] = plan_.first(key, r);
            lasts[r] = plan_.last(key, r);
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
                    double value;
                    if (!passesAt(q, pos, value)) continue;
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

    pairfilter::Points first_;
    pairfilter::Points second_;
    int32_t M_;
    int32_t N_;
    CutoffTest<D> test_;
    double zeroValue_;
    GridPlan<D> plan_;
    detail::RunTest<D> runTest_ = detail::bestRunTest<D>();
    detail::RankPlace rankPlace_ = detail::bestRankPlace();

    // Working memory: the sorted first set, the queries in key order, and per chunk of queries
    // where its entries start in the stage of the thread that took it.
    pairfilter::Points sorted_{};
    double* coords_ = nullptr;
    double* queryCoords_ = nullptr;
    uint64_t* keys_ = nullptr;
    uint64_t* queryKeys_ = nullptr;
    int32_t* perm_ = nullptr;
    int32_t* order_ = nullptr;
    int32_t* scratchRows_ = nullptr;
    double* scratchValues_ = nullptr;
    uint64_t* chunkOffset_ = nullptr;
    uint8_t* chunkOwner_ = nullptr;
    uint8_t* placed_ = nullptr;  // per chunk: taken by a thread of the second pass
    int32_t queries_ = 0;
    double candidatesPerQuery_ = 0.0;
    double entriesPerQuery_ = 0.0;
};

}  // namespace geometry

#endif
