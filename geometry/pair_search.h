// The pairs of two point sets within a cut-off, as compressed columns (points of the second set),
// rows ascending within a column: the search behind spangridcut, free of host types.
//
// Two searches give the same entries, bit for bit:
//   - all pairs, column by column: every point of the first set is tested against each point of
//     the second (the vector filter of pair_filter.h marks candidates, the scalar test decides);
//   - the grid (grid_plan.h, grid_search.h), which tests only the pairs in neighbouring cells.
// Both decide with CutoffTest, the one authority, on the same differences; the grid only skips
// pairs that provably fail. The grid is used where it is exact (finite cut-off below 2^511, a
// finite bounding box) and where its estimated cost is well below that of all pairs.
// pair_fill.h runs either into an output.
#ifndef MEXPLUGINS_GEOMETRY_PAIR_SEARCH_H
#define MEXPLUGINS_GEOMETRY_PAIR_SEARCH_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "column_threads.h"
#include "distance.h"
#include "grid_search.h"
#include "pair_filter.h"
#include "worker_pool.h"

namespace geometry {

enum class SearchMode { Automatic, AllPairs, Grid };

template <int D>
class PairSearch {
public:
    // Problems smaller than this many pairs are not worth a grid.
    static constexpr double kSmallProblem = 4096.0;
    // Estimated work (in the units of gridPays) that pays for one more thread: about 0.4 ms of
    // searching, well above what waking one costs (tens of microseconds) on an idle core.
    static constexpr double kWorkPerThread = 262144.0;
    // Points of both sets from which they are sorted on two threads.
    static constexpr int64_t kSortApart = 32768;

    // Plans the search; nothing is allocated. `mode` forces a search for tests and benchmarks
    // (Grid still falls back to all pairs where the grid would not be exact).
    PairSearch(const double* X1, int32_t M, const double* X2, int32_t N, double cutoff, double zeroValue,
               SearchMode mode = SearchMode::Automatic)
        : M_(M),
          N_(N),
          zeroValue_(zeroValue),
          test_(cutoff),
          mode_(mode),
          first_(pointsOf(X1, M)),
          second_(pointsOf(X2, N)),
          grid_(first_, M, second_, N, test_, zeroValue) {
        none_ = M == 0 || N == 0 || std::isnan(cutoff) || cutoff < 0.0;
        const bool small = static_cast<double>(M) * static_cast<double>(N) < kSmallProblem;
        if (none_ || mode == SearchMode::AllPairs || (mode == SearchMode::Automatic && small)) return;
        switch (grid_.plan(cutoff)) {
            case GridPlan<D>::Outcome::Grid: usesGrid_ = true; break;
            case GridPlan<D>::Outcome::NoPoints: none_ = true; break;
            case GridPlan<D>::Outcome::NotExact: break;
        }
    }

    // Threads a search of M by N points may take, before it is planned: as many as allowed
    // (allowedThreads) where the sets are large (from 4096 by 4096 points; smaller searches
    // rarely take helpers), else one.
    static unsigned mostThreads(int32_t M, int32_t N) {
        if (static_cast<double>(M) * static_cast<double>(N) < 0x1p24) return 1;
        return allowedThreads();
    }

    // Tests: the portable forms of the kernels in place of the fastest ones.
    void usePortableKernels() {
        filter_ = pairfilter::filterScalar<D>;
        grid_.usePortableKernels();
    }
    // Tests and benchmarks: the grid's passes on exactly `threads` threads (0: automatic).
    void forceThreads(unsigned threads) { forcedThreads_ = threads; }

    // Whether no pair can pass: every column is empty and nothing needs preparing.
    bool nonePass() const { return none_; }
    // After prepare(): the grid (grid()) or all pairs (column()).
    bool usesGrid() const { return usesGrid_; }
    const GridSearch<D>& grid() const { return grid_; }

    // Bytes of working memory that prepare() needs; suitably aligned by any allocator.
    size_t workBytes() const {
        if (none_) return 0;
        return bitsWords() * sizeof(uint64_t) + (usesGrid_ ? grid_.workBytes() : 0);
    }

    // Builds the grid (when planned) in `work` and settles on the search; the two sets are
    // sorted apart on `pool`'s helpers (without one, on a thread of their own).
    void prepare(void* work, WorkerPool* pool = nullptr) {
        if (none_) return;
        bits_ = static_cast<uint64_t*>(work);
        if (!usesGrid_) return;
        grid_.prepare(reinterpret_cast<unsigned char*>(bits_ + bitsWords()), pool, sortThreads());
        if (mode_ == SearchMode::Automatic && !gridPays()) usesGrid_ = false;
    }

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
                const double dx = p[0] - first_.c[0][i];
                const double dy = D >= 2 ? p[1] - first_.c[1][i] : 0.0;
                const double dz = D >= 3 ? p[2] - first_.c[2][i] : 0.0;
                double value;
                if (!test_.passes(dx, dy, dz, value)) continue;
                out[k].row = i;
                out[k].value = value == 0.0 ? zeroValue_ : value;
                ++k;
            }
        }
        return k;
    }

    // Grid: threads worth running its passes on, the calling one included: one per
    // kWorkPerThread of estimated work, at least one, at most as many as allowed.
    unsigned gridThreads() const {
        if (forcedThreads_ > 0) return std::min(forcedThreads_, kMaxThreads);
        const double work = grid_.queries() * (3.0 * grid_.candidatesPerQuery() + 64.0);
        const double parts = std::fmin(std::floor(work / kWorkPerThread), static_cast<double>(grid_.chunks()));
        return std::max(1u, std::min(allowedThreads(), static_cast<unsigned>(std::fmax(parts, 1.0))));
    }

private:
    static pairfilter::Points pointsOf(const double* X, int32_t count) {
        pairfilter::Points points{};
        for (int d = 0; d < pairfilter::kMaxDims; ++d)
            points.c[d] = X + (d < D ? static_cast<size_t>(d) * static_cast<size_t>(count) : 0);
        return points;
    }

    // Threads sorting the two sets: two where both are large enough and threads are allowed.
    unsigned sortThreads() const {
        if (forcedThreads_ > 0) return std::min(forcedThreads_, 2u);
        if (static_cast<int64_t>(grid_.finitePoints()) + N_ < kSortApart) return 1;
        return std::min(2u, allowedThreads());
    }

    // Marks for a column of the first set (all pairs).
    size_t bitsWords() const { return static_cast<size_t>(pairfilter::maskWords(std::max(M_, N_))) + 1; }

    // Estimated work of both searches, in units of one pair of the all-pairs pass: a candidate
    // of the grid costs a few units, a query some dozens (cursors, sorting, staging), and long
    // columns their sort.
    bool gridPays() const {
        const double perQuery = grid_.candidatesPerQuery();
        const double sorting = perQuery > GridSearch<D>::kFewEntries ? perQuery * std::log2(perQuery) : perQuery;
        const double grid = grid_.queries() * (3.0 * perQuery + sorting + 64.0) + 32.0 * (grid_.finitePoints() + N_);
        return grid < static_cast<double>(M_) * static_cast<double>(N_);
    }

    int32_t M_;
    int32_t N_;
    double zeroValue_;
    CutoffTest<D> test_;
    SearchMode mode_;
    pairfilter::Points first_;
    pairfilter::Points second_;
    pairfilter::Filter<D> filter_ = pairfilter::bestFilter<D>();
    GridSearch<D> grid_;
    bool none_ = false;
    bool usesGrid_ = false;
    uint64_t* bits_ = nullptr;
    unsigned forcedThreads_ = 0;
};

}  // namespace geometry

#endif
