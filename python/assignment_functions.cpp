// assignsolve for Python: a square scipy.sparse matrix in, 0-based assignments and the duals out.
#include <cstdint>
#include <vector>

#include "arguments.h"
#include "functions.h"
#include "lap.h"
#include "problem_check.h"

namespace mexpy {

namespace {

// An index array of scipy's (int32 or int64) as the solver's 32-bit numbers, each plus `shift`;
// values outside 32 bits become 0, which the check refuses as a row end or column number.
std::vector<int32_t> solverNumbers(py::handle values, int64_t shift, size_t lead) {
    // Widening to int64 lets one loop serve both index types and leaves room to add the shift
    // before the range test.
    auto array = py::array_t<int64_t, py::array::c_style | py::array::forcecast>::ensure(values);
    if (!array) throw py::type_error("costs must be a scipy.sparse matrix or convertible to one.");
    // The first `lead` elements stay 0 as padding. An indptr of {0, 2, 3} with lead 1 and shift 0
    // becomes {0, 0, 2, 3}; indices {0, 2} with lead 0 and shift 1 become {1, 3}.
    std::vector<int32_t> numbers(lead + static_cast<size_t>(array.size()), 0);
    const int64_t* v = array.data();
    for (py::ssize_t k = 0; k < array.size(); ++k) {
        const int64_t number = v[k] + shift;
        numbers[lead + static_cast<size_t>(k)] =
            number >= 0 && number <= kMaxInt32 ? static_cast<int32_t>(number) : 0;
    }
    return numbers;
}

}  // namespace

// Brings the input to CSR, copies its index arrays into the solver's numbering, checks and solves,
// then shifts the answers back to 0-based. Each refusal is raised as a Python exception while the
// GIL is held.
py::tuple assignsolve(py::handle costsGiven) {
    py::module_ sparse = py::module_::import("scipy.sparse");
    py::object matrix = py::reinterpret_borrow<py::object>(costsGiven);
    if (!sparse.attr("issparse")(matrix).cast<bool>()) {
        try {
            matrix = sparse.attr("csr_matrix")(matrix);
        } catch (py::error_already_set&) {
            throw py::type_error("costs must be a scipy.sparse matrix or convertible to one.");
        }
    }
    matrix = matrix.attr("tocsr")();
    const auto shape = matrix.attr("shape").cast<std::vector<int64_t>>();
    // The dimension count is tested first, so shape[1] is not read for a one-dimensional input.
    if (shape.size() != 2 || shape[0] != shape[1])
        throw py::value_error(format("costs must be a square matrix; it is %s.",
                                     std::string(py::str(matrix.attr("shape"))).c_str()));
    // rowStart holds n + 2 elements, one of padding and n + 1 from indptr. At this largest n that
    // is 2147483647, which still fits 32 bits.
    if (shape[0] > 2147483645) throw py::value_error("costs must have at most 2147483645 rows.");
    const auto n = static_cast<int32_t>(shape[0]);

    py::object data = matrix.attr("data");
    if (!isRealKind(kindOf(data)) || !convertsExactly(data))
        throw py::type_error("costs must hold real numbers that convert to float64 exactly.");
    auto costs = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(data);
    // The solver's numbering: rows and columns from 1, rowStart read from its second element on.
    std::vector<int32_t> rowStart = solverNumbers(matrix.attr("indptr"), 0, 1);
    std::vector<int32_t> colIndex = solverNumbers(matrix.attr("indices"), 1, 0);
    if (costs.size() > kMaxInt32) throw py::value_error("costs must have at most 2147483647 entries.");

    // Element 0 of each result vector is unused, since the solver counts rows and columns from 1.
    const auto length = static_cast<size_t>(n) + 1;
    std::vector<int32_t> colOfRow(length), rowOfCol(length);
    std::vector<double> rowDual(length), colDual(length);
    char message[512];
    assignment::CheckStatus check;
    // Starts as solved so that an empty matrix, for which lap is not run, passes the status tests
    // below and returns four empty arrays.
    assignment::LapResult result{assignment::LapStatus::solved, 0.0};
    {
        // Nothing in this block may touch a Python object. The data pointer is borrowed from
        // costs, which stays alive in this scope, and failures are kept as status values to be
        // thrown once the GIL is held again.
        py::gil_scoped_release unlocked;
        check = assignment::checkProblem(n, costs.data(), costs.size(), colIndex.data(),
                                         static_cast<int64_t>(colIndex.size()), rowStart.data(),
                                         static_cast<int64_t>(rowStart.size()), message, sizeof message);
        // The solver runs only on input that passed the check, which is what catches the zeros
        // solverNumbers puts in place of numbers out of range.
        if (check == assignment::CheckStatus::fine && n >= 1)
            result = assignment::lap(n, costs.data(), colIndex.data(), rowStart.data(), colOfRow.data(),
                                     rowOfCol.data(), rowDual.data(), colDual.data());
    }
    if (check == assignment::CheckStatus::refused) throw py::value_error(message);
    if (check == assignment::CheckStatus::outOfMemory || result.status == assignment::LapStatus::outOfMemory)
        throw std::bad_alloc();
    if (result.status == assignment::LapStatus::infeasible) throw py::value_error(assignment::kInfeasible);

    py::array_t<py::ssize_t> col_of_row(n), row_of_col(n);
    py::array_t<double> row_dual(n), col_dual(n);
    for (int32_t k = 0; k < n; ++k) {
        // Moves from the solver's numbering to Python's, in both position and value: colOfRow {0,
        // 2, 1} becomes col_of_row {1, 0}. The duals are shifted in position only.
        const auto i = static_cast<size_t>(k) + 1;
        col_of_row.mutable_data()[k] = colOfRow[i] - 1;
        row_of_col.mutable_data()[k] = rowOfCol[i] - 1;
        row_dual.mutable_data()[k] = rowDual[i];
        col_dual.mutable_data()[k] = colDual[i];
    }
    return py::make_tuple(col_of_row, row_of_col, row_dual, col_dual);
}

}  // namespace mexpy
