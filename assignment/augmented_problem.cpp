#include "augmented_problem.h"

#include <cmath>
#include <new>
#include <vector>

#include "lap.h"

namespace assignment {

namespace {

// Row ends of the solver are 32-bit, and its arrays have n + 2 row starts.
constexpr int64_t kMaxEntries = 2147483647;
constexpr int64_t kMaxSide = 2147483645;

// The solver's arrays: rowStart[1 .. n + 1] used, positions from 0.
struct Augmented {
    std::vector<double> costs;
    std::vector<int32_t> colIndex;
    std::vector<int32_t> rowStart;
};

template <typename Index>
int64_t at(const Index* array, int64_t k) {
    // An unsigned index past the signed range turns negative here, and so is refused.
    return static_cast<int64_t>(array[k]);
}

template <typename Index>
AugmentedStatus checkPairs(const PairMatrix<Index>& pairs, double unmatched, bool squared) {
    const bool byColumns = pairs.order == Compression::byColumns;
    const int64_t lines = byColumns ? pairs.cols : pairs.rows;
    const int64_t across = byColumns ? pairs.rows : pairs.cols;
    if (pairs.rows < 0 || pairs.cols < 0 || pairs.entries < 0 || at(pairs.start, 0) != 0)
        return AugmentedStatus::badLayout;
    for (int64_t k = 0; k < lines; ++k)
        if (at(pairs.start, k + 1) < at(pairs.start, k)) return AugmentedStatus::badLayout;
    const int64_t stored = at(pairs.start, lines);
    if (stored > pairs.entries) return AugmentedStatus::badLayout;
    if (pairs.rows + pairs.cols > kMaxSide || 2 * stored + pairs.rows + pairs.cols > kMaxEntries)
        return AugmentedStatus::tooLarge;
    if (!std::isfinite(unmatched)) return AugmentedStatus::badPairs;
    // Indices strictly ascending within each line (as both hosts keep them), so no pair twice.
    for (int64_t k = 0; k < lines; ++k) {
        int64_t previous = -1;
        for (int64_t t = at(pairs.start, k); t < at(pairs.start, k + 1); ++t) {
            const int64_t other = at(pairs.index, t);
            if (other <= previous || other >= across) return AugmentedStatus::badPairs;
            previous = other;
            const double cost = squared ? pairs.value[t] * pairs.value[t] : pairs.value[t];
            if (!std::isfinite(cost)) return AugmentedStatus::badPairs;
        }
    }
    return AugmentedStatus::solved;
}

// The augmented problem of checked pairs. Of the two groupings it needs, the one the arrays
// come in is copied in order, the other made by counting.
template <typename Index>
void build(const PairMatrix<Index>& pairs, double unmatched, bool squared, Augmented& problem) {
    const int64_t m = pairs.rows;
    const int64_t n = pairs.cols;
    const bool byColumns = pairs.order == Compression::byColumns;
    const int64_t stored = at(pairs.start, byColumns ? n : m);
    const auto entries = static_cast<size_t>(2 * stored + m + n);
    problem.costs.resize(entries);
    problem.colIndex.resize(entries);
    problem.rowStart.assign(static_cast<size_t>(m + n) + 2, 0);
    int32_t* rowStart = problem.rowStart.data();
    double* costs = problem.costs.data();
    int32_t* colIndex = problem.colIndex.data();
    const auto cost = [&](int64_t t) { return squared ? pairs.value[t] * pairs.value[t] : pairs.value[t]; };

    // Row ends: rows of the matrix one entry longer than their pairs, columns likewise.
    if (byColumns) {
        for (int64_t t = 0; t < stored; ++t) ++rowStart[at(pairs.index, t) + 2];
        for (int64_t j = 0; j < n; ++j)
            rowStart[m + j + 2] = static_cast<int32_t>(at(pairs.start, j + 1) - at(pairs.start, j));
    } else {
        for (int64_t i = 0; i < m; ++i)
            rowStart[i + 2] = static_cast<int32_t>(at(pairs.start, i + 1) - at(pairs.start, i));
        for (int64_t t = 0; t < stored; ++t) ++rowStart[m + at(pairs.index, t) + 2];
    }
    for (int64_t r = 0; r < m + n; ++r) rowStart[r + 2] += rowStart[r + 1] + 1;

    if (byColumns) {
        // Rows 1 .. m by counting (column by column, so ascending); rows m + j copied.
        std::vector<int32_t> fill(rowStart + 1, rowStart + 1 + m);
        for (int64_t j = 0; j < n; ++j) {
            int32_t place = rowStart[m + j + 1];
            colIndex[place] = static_cast<int32_t>(j + 1);
            costs[place++] = unmatched;
            for (int64_t t = at(pairs.start, j); t < at(pairs.start, j + 1); ++t) {
                const int64_t i = at(pairs.index, t);
                const int32_t slot = fill[static_cast<size_t>(i)]++;
                colIndex[slot] = static_cast<int32_t>(j + 1);
                costs[slot] = cost(t);
                colIndex[place] = static_cast<int32_t>(n + i + 1);
                costs[place++] = 0.0;
            }
        }
        for (int64_t i = 0; i < m; ++i) {
            colIndex[fill[static_cast<size_t>(i)]] = static_cast<int32_t>(n + i + 1);
            costs[fill[static_cast<size_t>(i)]] = unmatched;
        }
    } else {
        // Rows 1 .. m copied; rows m + j by counting (row by row, so ascending).
        std::vector<int32_t> fill(rowStart + m + 1, rowStart + m + n + 1);
        for (int64_t j = 0; j < n; ++j) {
            colIndex[fill[static_cast<size_t>(j)]] = static_cast<int32_t>(j + 1);
            costs[fill[static_cast<size_t>(j)]++] = unmatched;
        }
        for (int64_t i = 0; i < m; ++i) {
            int32_t place = rowStart[i + 1];
            for (int64_t t = at(pairs.start, i); t < at(pairs.start, i + 1); ++t) {
                const int64_t j = at(pairs.index, t);
                colIndex[place] = static_cast<int32_t>(j + 1);
                costs[place++] = cost(t);
                const int32_t slot = fill[static_cast<size_t>(j)]++;
                colIndex[slot] = static_cast<int32_t>(n + i + 1);
                costs[slot] = 0.0;
            }
            colIndex[place] = static_cast<int32_t>(n + i + 1);
            costs[place] = unmatched;
        }
    }
}

}  // namespace

template <typename Index>
AugmentedStatus solveAugmented(const PairMatrix<Index>& pairs, double unmatched, bool squared, int32_t* colOfRow,
                               int32_t* rowOfCol) {
    try {
        const AugmentedStatus check = checkPairs(pairs, unmatched, squared);
        if (check != AugmentedStatus::solved) return check;
        const auto n = static_cast<int32_t>(pairs.rows + pairs.cols);
        if (n == 0) return AugmentedStatus::solved;
        Augmented problem;
        build(pairs, unmatched, squared, problem);
        std::vector<double> rowDual(static_cast<size_t>(n) + 1), colDual(static_cast<size_t>(n) + 1);
        const LapResult result = lap(n, problem.costs.data(), problem.colIndex.data(), problem.rowStart.data(),
                                     colOfRow, rowOfCol, rowDual.data(), colDual.data());
        // Always feasible: the diagonal of `unmatched` entries is an assignment.
        if (result.status == LapStatus::outOfMemory) return AugmentedStatus::outOfMemory;
        return result.status == LapStatus::solved ? AugmentedStatus::solved : AugmentedStatus::badPairs;
    } catch (const std::bad_alloc&) {
        return AugmentedStatus::outOfMemory;
    }
}

// The index types of the hosts' sparse arrays: 32 and 64 bits signed, and size_t.
template AugmentedStatus solveAugmented<int32_t>(const PairMatrix<int32_t>&, double, bool, int32_t*, int32_t*);
template AugmentedStatus solveAugmented<int64_t>(const PairMatrix<int64_t>&, double, bool, int32_t*, int32_t*);
template AugmentedStatus solveAugmented<std::size_t>(const PairMatrix<std::size_t>&, double, bool, int32_t*, int32_t*);

}  // namespace assignment
