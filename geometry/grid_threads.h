// The grid's two passes on several threads: the calling one and kept helpers (worker_pool.h),
// each staging into its own ThreadStage (stages[0] is the calling thread's), taking chunks of
// queries as they go, so that a thread slowed by other work takes fewer. A helper that cannot be
// had leaves its chunks to the others. Each column belongs to one query, so counts[j] and the
// column's place in the output are written by one thread alone. None of the threads calls the
// host.
#ifndef MEXPLUGINS_GEOMETRY_GRID_THREADS_H
#define MEXPLUGINS_GEOMETRY_GRID_THREADS_H

#include <algorithm>
#include <atomic>

#include "column_threads.h"
#include "grid_search.h"
#include "worker_pool.h"
#include "workspace.h"

namespace geometry {

template <int D>
class GridPasses {
public:
    GridPasses(const GridSearch<D>& search, ThreadStage* stages, unsigned threads, WorkerPool* pool = nullptr)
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
        const Entry* staged[kMaxThreads] = {};
        for (unsigned t = 0; t < threads_; ++t) staged[t] = stages_[t].data();
        auto run = [&](unsigned t) { search_.placeChunks(starts, staged, t, values, rows); };
        runOnThreads(pool_, threads_, run);
    }

private:
    const GridSearch<D>& search_;
    ThreadStage* stages_;
    unsigned threads_;
    WorkerPool* pool_;
};

}  // namespace geometry

#endif
