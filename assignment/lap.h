// lap: the linear assignment problem on a sparse square cost matrix, by the shortest augmenting
// path method of Jonker and Volgenant in its sparse form. Plain arrays in, results and a status
// out; no host types.
//
// Rows and columns are numbered 1..n and every per-row or per-column array has n + 1 elements,
// indexed by that number (element 0 is left alone). Row i's entries lie at positions
// rowStart[i] .. rowStart[i+1]-1 of costs and colIndex (rowStart has n + 2 elements, 1..n+1 used).
//
// The caller guarantees: rowStart[1..n+1] is non-negative and non-decreasing, every column number
// of rows 1..n lies in 1..n, no (row, column) pair repeats, every row and column has an entry and
// the costs are finite. Costs should be small against the largest double, which serves as
// infinity. Beyond that the solver checks for itself: a problem without a complete assignment
// ends with LapStatus::infeasible, never a read past an array or a search without end.
#ifndef MEXPLUGINS_ASSIGNMENT_LAP_H
#define MEXPLUGINS_ASSIGNMENT_LAP_H

#include <cstdint>

namespace assignment {

enum class LapStatus { solved, infeasible, outOfMemory };

struct LapResult {
    LapStatus status;
    // Sum of the assigned costs in increasing row order; 0.0 unless solved.
    double total;
};

// How the path search finds the next minimum distance among the unscanned columns. Both make
// exactly the same choices, so every output is bit-identical; linearPass is the plain reference.
enum class MinimumSearch { heap, linearPass };

// colOfRow[i]: column of row i; rowOfCol[j]: row of column j; rowDual, colDual: the dual solution
// with rowDual[i] + colDual[colOfRow[i]] = cost of row i's entry. Elements 1..n are written when
// the status is solved; after another status their contents are unspecified. n below 1 is an
// empty problem: nothing is read or written.
LapResult lap(int32_t n, const double* costs, const int32_t* colIndex, const int32_t* rowStart, int32_t* colOfRow,
              int32_t* rowOfCol, double* rowDual, double* colDual, MinimumSearch search = MinimumSearch::heap);

}  // namespace assignment

#endif
