// The fill of spangridcut's result, free of host types: the pairs of two point sets within a
// cut-off, by whichever search pays (pair_search.h), into an output of compressed columns. The
// plug-in, the Python module, the tests and the benchmarks all fill through findPairs.
//
// The output is any type with
//   Count* starts();                 N + 1 column starts, any integer type;
//   bool resize(int64_t count);      room for exactly `count` entries, those stored kept (false,
//                                    the output unchanged, when there is no memory);
//   double* values(); Index* rows(); the entries, valid after resize.
// The grid stages every column's entries and counts them in the starts, then makes the output
// exactly as large as all of them; all pairs gathers columns in a buffer and grows the output
// by at least an eighth each time. Either way the output ends exactly as large as the result.
#ifndef MEXPLUGINS_GEOMETRY_PAIR_FILL_H
#define MEXPLUGINS_GEOMETRY_PAIR_FILL_H

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <type_traits>

#include "grid_threads.h"
#include "pair_search.h"
#include "worker_pool.h"
#include "workspace.h"

namespace geometry {

// How a fill runs: the plug-in's way by default; tests and benchmarks force a search, a number
// of the grid's threads, or the portable kernels.
struct SearchOptions {
    SearchMode mode = SearchMode::Automatic;
    unsigned threads = 0;  // 0: as many as pay
    bool portable = false;
};

struct FillResult {
    bool filled;    // false: there was no memory for the working storage or the output
    bool usedGrid;  // which search filled it
};

// An output in vectors, for the Python module, the tests and the benchmarks.
template <typename IndexVector, typename ValueVector>
struct VectorColumns {
    explicit VectorColumns(int32_t N) : columnStarts(static_cast<size_t>(N) + 1) {}
    auto* starts() { return columnStarts.data(); }
    bool resize(int64_t count) {
        try {
            rowIndices.resize(static_cast<size_t>(count));
            entryValues.resize(static_cast<size_t>(count));
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
    double* values() { return entryValues.data(); }
    auto* rows() { return rowIndices.data(); }

    IndexVector columnStarts;
    IndexVector rowIndices;
    ValueVector entryValues;
};

namespace detail {

constexpr int64_t kMaxEntries = std::numeric_limits<int32_t>::max();
// Entries gathered before the output grows to hold them: at least kChunkEntries, and an eighth
// of those stored so far.
constexpr int64_t kChunkEntries = 4096;

template <int D, typename Output>
bool fillByGrid(const PairSearch<D>& search, int32_t N, Output& out, Workspace& workspace, WorkerPool* pool) {
    auto* starts = out.starts();
    GridPasses<D> passes(search.grid(), workspace.stages, search.gridThreads(), pool);
    if (!passes.stage(starts)) return false;
    int64_t total = 0;
    for (int32_t j = 0; j < N; ++j) {
        const auto count = static_cast<int64_t>(starts[j]);
        starts[j] = static_cast<std::remove_reference_t<decltype(starts[j])>>(total);
        total += count;
        if (total > kMaxEntries) return false;
    }
    starts[N] = static_cast<std::remove_reference_t<decltype(starts[N])>>(total);
    if (!out.resize(total)) return false;
    passes.place(starts, out.values(), out.rows());
    return true;
}

template <int D, typename Output>
bool fillByColumns(const PairSearch<D>& search, int32_t M, int32_t N, Output& out, Workspace& workspace) {
    auto* starts = out.starts();
    auto* pending = static_cast<Entry*>(
        workspace.columns.reserve((static_cast<size_t>(kChunkEntries) + static_cast<size_t>(M)) * sizeof(Entry)));
    if (pending == nullptr) return false;
    int64_t stored = 0;
    int64_t held = 0;
    auto flush = [&]() {
        if (held == 0) return true;
        if (stored + held > kMaxEntries || !out.resize(stored + held)) return false;
        double* values = out.values();
        auto* rows = out.rows();
        for (int64_t k = 0; k < held; ++k) {
            values[stored + k] = pending[k].value;
            rows[stored + k] = static_cast<std::remove_reference_t<decltype(rows[0])>>(pending[k].row);
        }
        stored += held;
        held = 0;
        return true;
    };
    for (int32_t j = 0; j < N; ++j) {
        const int64_t room = std::max(kChunkEntries, stored / 8);
        if (held >= room) {
            if (!flush()) return false;
            const size_t wanted = static_cast<size_t>(std::max(kChunkEntries, stored / 8) + M) * sizeof(Entry);
            pending = static_cast<Entry*>(workspace.columns.reserve(wanted));
            if (pending == nullptr) return false;
        }
        starts[j] = static_cast<std::remove_reference_t<decltype(starts[j])>>(stored + held);
        held += search.column(j, pending + held);
    }
    if (!flush()) return false;
    starts[N] = static_cast<std::remove_reference_t<decltype(starts[N])>>(stored);
    return true;
}

}  // namespace detail

// The pairs of X1 (M points) and X2 (N points), D coordinates each column by column, within
// `cutoff`, into `out`; a pair at distance 0 is stored as `zeroValue`. The grid's threads are
// `pool`'s helpers, its working memory `workspace`'s. On failure the output is unspecified.
template <int D, typename Output>
FillResult findPairs(const double* X1, int32_t M, const double* X2, int32_t N, double cutoff, double zeroValue,
                     Output& out, Workspace& workspace, WorkerPool* pool, const SearchOptions& options = {}) {
    // Helpers that slept since the last call are woken first: they are up by the time the grid
    // has been planned.
    if (pool != nullptr) pool->rouse(options.threads > 0 ? options.threads : PairSearch<D>::mostThreads(M, N));
    PairSearch<D> search(X1, M, X2, N, cutoff, zeroValue, options.mode);
    search.forceThreads(options.threads);
    if (options.portable) search.usePortableKernels();
    auto* starts = out.starts();
    for (int32_t j = 0; j <= N; ++j) starts[j] = 0;
    if (search.nonePass()) return {true, false};
    void* work = workspace.work.reserve(search.workBytes());
    if (work == nullptr) return {false, false};
    search.prepare(work, pool);
    if (search.usesGrid()) return {detail::fillByGrid(search, N, out, workspace, pool), true};
    return {detail::fillByColumns(search, M, N, out, workspace), false};
}

}  // namespace geometry

#endif
