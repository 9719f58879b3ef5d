// What the solver relies on to stay inside its arrays, checked on plain arrays before it runs:
// rowStart, the array lengths, the column numbers, no repeated pair, no empty row or column,
// finite costs. Shared by the assignsolve entry and the Python module, so that both refuse the
// same problems with the same words. No host types.
#ifndef MEXPLUGINS_ASSIGNMENT_PROBLEM_CHECK_H
#define MEXPLUGINS_ASSIGNMENT_PROBLEM_CHECK_H

#include <cstddef>
#include <cstdint>

namespace assignment {

enum class CheckStatus { fine, refused, outOfMemory };

// The arrays in the solver's numbering (lap.h), with the number of elements each holds; the
// messages name positions as the host's 1-based elements of inputs 3 to 5. On `refused` the
// reason is in `message` (always terminated).
CheckStatus checkProblem(int32_t n, const double* costs, int64_t costCount, const int32_t* colIndex,
                         int64_t colIndexCount, const int32_t* rowStart, int64_t rowStartCount, char* message,
                         std::size_t messageSize);

constexpr const char* kInfeasible =
    "Error: the problem is infeasible: its entries admit no assignment of every row to a column of its own.";

}  // namespace assignment

#endif
