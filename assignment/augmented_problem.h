// The matching of an m-by-n matrix of pairs where leaving a row or a column unmatched costs
// `unmatched` (MATLAB's matchpairs), as the assignment of the augmented square problem of size
// m + n, in the solver's numbering (from 1):
//   row i (1 .. m):      its pairs (columns 1 .. n, ascending), then column n + i at `unmatched`;
//   row m + j (1 .. n):  column j at `unmatched`, then column n + i for each row i of column j,
//                        ascending, at cost 0,
// so that a row and a column both left unmatched pair up their spare entries at no cost. Every
// row has an entry and every matching of pairs extends to a complete assignment. Shared by the
// hosts' front ends (linkpoints' helper, the Python module), which hold no copy of it.
#ifndef MEXPLUGINS_ASSIGNMENT_AUGMENTED_PROBLEM_H
#define MEXPLUGINS_ASSIGNMENT_AUGMENTED_PROBLEM_H

#include <cstddef>
#include <cstdint>

namespace assignment {

// Which lines the compressed arrays run along: columns (MATLAB's sparse, scipy's csc) or rows.
enum class Compression { byColumns, byRows };

// An m-by-n matrix of pairs, compressed: line k holds positions start[k] .. start[k + 1] - 1 of
// `index` (the other coordinate, from 0, strictly ascending within a line: MATLAB's and
// scipy's canonical form) and `value`, each of `entries` elements.
template <typename Index>
struct PairMatrix {
    int64_t rows = 0;
    int64_t cols = 0;
    Compression order = Compression::byColumns;
    const Index* start = nullptr;
    const Index* index = nullptr;
    const double* value = nullptr;
    int64_t entries = 0;
};

enum class AugmentedStatus {
    solved,
    badLayout,  // starts not ascending from 0, or past the entries
    badPairs,   // an index outside the matrix or not ascending, a cost (or `unmatched`) not finite
    tooLarge,   // more than 32-bit row ends can hold
    outOfMemory
};

// Solves the augmented problem of `pairs` (costs: the values, or their squares when `squared`).
// colOfRow and rowOfCol have rows + cols + 1 elements and receive the solver's assignment
// (element 0 unused); what they hold is meant only when solved.
template <typename Index>
AugmentedStatus solveAugmented(const PairMatrix<Index>& pairs, double unmatched, bool squared, int32_t* colOfRow,
                               int32_t* rowOfCol);

}  // namespace assignment

#endif
