// assignsolve for Python: a square scipy.sparse matrix in, 0-based assignments and the duals out.
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "arguments.h"
#include "augmented_problem.h"
#include "functions.h"
#include "lap.h"
#include "problem_check.h"

namespace mexpy {

namespace {

// An index array of scipy's (int32 or int64) as the solver's 32-bit numbers, each plus `shift`;
// values outside 32 bits become 0, which the check refuses as a row end or column number.
std::vector<int32_t> solverNumbers(py::handle values, int64_t shift, size_t lead) {
    auto array = py::array_t<int64_t, py::array::c_style | py::array::forcecast>::ensure(values);
    if (!array) throw py::type_error("costs must be a scipy.sparse matrix with integer indices.");
    std::vector<int32_t> numbers(lead + static_cast<size_t>(array.size()), 0);
    const int64_t* v = array.data();
    for (py::ssize_t k = 0; k < array.size(); ++k) {
        const int64_t number = v[k] + shift;
        numbers[lead + static_cast<size_t>(k)] =
            number >= 0 && number <= kMaxInt32 ? static_cast<int32_t>(number) : 0;
    }
    return numbers;
}

// The solver's arrays: rows and columns from 1, rowStart read from its second element on.
struct Problem {
    int32_t n = 0;
    std::vector<double> costs;
    std::vector<int32_t> colIndex;
    std::vector<int32_t> rowStart;
};

int32_t side(py::handle shapeOf) {
    const auto shape = shapeOf.attr("shape").cast<std::vector<int64_t>>();
    if (shape.size() != 2 || shape[0] != shape[1])
        throw py::value_error(format("costs must be a square matrix; it has shape %s.",
                                     std::string(py::str(shapeOf.attr("shape"))).c_str()));
    if (shape[0] > 2147483645) throw py::value_error("costs must have at most 2147483645 rows.");
    return static_cast<int32_t>(shape[0]);
}

// A dense array is a full cost matrix, as scipy's linear_sum_assignment reads it: every element
// is a cost, zeros included; +inf marks a pair that cannot be assigned.
void denseProblem(py::handle given, Problem& problem) {
    py::object array = numpy().attr("asarray")(given);
    if (!isRealKind(kindOf(array)) || !convertsExactly(array))
        throw py::type_error("costs must be a scipy.sparse matrix or an array of real numbers that convert to float64 "
                             "exactly; it is " + describe(array) + ".");
    problem.n = side(array);
    const auto values = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(array);
    const double* a = values.data();
    const auto n = static_cast<size_t>(problem.n);
    problem.rowStart.assign(n + 2, 0);
    problem.costs.reserve(n * n);
    problem.colIndex.reserve(n * n);
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) {
            const double cost = a[i * n + j];
            if (cost == std::numeric_limits<double>::infinity()) continue;
            if (!std::isfinite(cost))
                throw py::value_error(format("costs[%zu, %zu] is %s; costs must be finite (np.inf marks a pair that "
                                             "cannot be assigned).", i, j, std::isnan(cost) ? "nan" : "-inf"));
            problem.costs.push_back(cost);
            problem.colIndex.push_back(static_cast<int32_t>(j) + 1);
        }
        if (problem.costs.size() > static_cast<size_t>(kMaxInt32))
            throw py::value_error("costs must have at most 2147483647 finite elements.");
        problem.rowStart[i + 2] = static_cast<int32_t>(problem.costs.size());
    }
}

// A sparse matrix: its stored entries are the pairs that may be assigned, explicit zeros
// included (as scipy's min_weight_full_bipartite_matching reads it).
void sparseProblem(py::object matrix, Problem& problem) {
    matrix = matrix.attr("tocsr")();
    problem.n = side(matrix);
    py::object data = matrix.attr("data");
    if (!isRealKind(kindOf(data)) || !convertsExactly(data))
        throw py::type_error("costs must hold real numbers that convert to float64 exactly; its entries are " +
                             describe(data) + ".");
    const auto costs = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(data);
    if (costs.size() > kMaxInt32) throw py::value_error("costs must have at most 2147483647 entries.");
    problem.costs.assign(costs.data(), costs.data() + costs.size());
    problem.rowStart = solverNumbers(matrix.attr("indptr"), 0, 1);
    problem.colIndex = solverNumbers(matrix.attr("indices"), 1, 0);
}

// Why the check refused a sparse problem, in the words of the Python call (rows and columns
// from 0, scipy's names); empty when it finds nothing (the check's own words are used then).
std::string refusal(const Problem& problem) {
    const int32_t n = problem.n;
    const std::vector<int32_t>& start = problem.rowStart;
    if (start.size() != static_cast<size_t>(n) + 2) return "costs.indptr must have n + 1 elements.";
    for (int32_t i = 1; i <= n + 1; ++i)
        if (start[i] < start[i - 1] && i > 1) return format("costs.indptr decreases at element %d.", i - 1);
    if (start[n + 1] > static_cast<int64_t>(problem.costs.size()) ||
        start[n + 1] > static_cast<int64_t>(problem.colIndex.size()))
        return "costs.indptr points past the ends of costs.data and costs.indices.";
    std::vector<int32_t> seenInRow(static_cast<size_t>(n) + 1, 0), entries(static_cast<size_t>(n) + 1, 0);
    for (int32_t i = 1; i <= n; ++i) {
        if (start[i + 1] == start[i])
            return format("costs row %d has no entries; every row needs one (rows count from 0).", i - 1);
        for (int32_t t = start[i]; t < start[i + 1]; ++t) {
            const int32_t j = problem.colIndex[static_cast<size_t>(t)];
            if (j < 1 || j > n) return format("costs.indices[%d] is outside 0 .. %d.", t, n - 1);
            if (seenInRow[j] == i)
                return format("costs holds the pair (%d, %d) twice; call sum_duplicates() to add such costs up.",
                              i - 1, j - 1);
            seenInRow[j] = i;
            ++entries[j];
            const double cost = problem.costs[static_cast<size_t>(t)];
            if (!std::isfinite(cost))
                return format("costs[%d, %d] is %s; costs must be finite.", i - 1, j - 1,
                              std::isnan(cost) ? "nan" : cost > 0 ? "inf" : "-inf");
        }
    }
    for (int32_t j = 1; j <= n; ++j)
        if (entries[j] == 0)
            return format("costs column %d has no entries; every column needs one (columns count from 0).", j - 1);
    return std::string();
}

// Finite duals for the solver's assignment: a row with a single entry leaves duals of about plus
// and minus the largest double, whose sum certifies nothing. Column prices are lowered, from the
// solver's finite ones, until no stored entry has a negative reduced cost (Bellman-Ford over the
// rows whose prices moved); each row's dual is then its assigned cost minus its column's price.
// A problem the tie tolerance left short of the optimum has no such duals: the passes stop after
// n rounds and leave the violation below that tolerance.
void makeDualsFinite(const Problem& problem, const std::vector<int32_t>& colOfRow, std::vector<double>& rowDual,
                     std::vector<double>& colDual) {
    const int32_t n = problem.n;
    const auto length = static_cast<size_t>(n) + 1;
    std::vector<double> assigned(length, 0.0);
    std::vector<int32_t> rowOfCol(length, 0);
    for (int32_t i = 1; i <= n; ++i) {
        for (int32_t t = problem.rowStart[i]; t < problem.rowStart[i + 1]; ++t)
            if (problem.colIndex[static_cast<size_t>(t)] == colOfRow[i]) assigned[i] = problem.costs[static_cast<size_t>(t)];
        rowOfCol[colOfRow[i]] = i;
    }
    for (int32_t j = 1; j <= n; ++j)
        if (!(std::fabs(colDual[j]) < 1e300)) colDual[j] = assigned[rowOfCol[j]];
    std::deque<int32_t> waiting;
    std::vector<char> queued(length, 1);
    std::vector<int64_t> rounds(length, 0);
    for (int32_t i = 1; i <= n; ++i) waiting.push_back(i);
    while (!waiting.empty()) {
        const int32_t i = waiting.front();
        waiting.pop_front();
        queued[i] = 0;
        if (++rounds[i] > n) continue;
        const double u = assigned[i] - colDual[colOfRow[i]];
        for (int32_t t = problem.rowStart[i]; t < problem.rowStart[i + 1]; ++t) {
            const int32_t j = problem.colIndex[static_cast<size_t>(t)];
            const double price = problem.costs[static_cast<size_t>(t)] - u;
            if (price < colDual[j]) {
                colDual[j] = price;
                const int32_t r = rowOfCol[j];
                if (!queued[r]) {
                    queued[r] = 1;
                    waiting.push_back(r);
                }
            }
        }
    }
    for (int32_t i = 1; i <= n; ++i) rowDual[i] = assigned[i] - colDual[colOfRow[i]];
}

}  // namespace

py::tuple assignsolve(py::handle costsGiven, bool finiteDuals) {
    py::module_ sparse = py::module_::import("scipy.sparse");
    Problem problem;
    if (sparse.attr("issparse")(costsGiven).cast<bool>())
        sparseProblem(py::reinterpret_borrow<py::object>(costsGiven), problem);
    else
        denseProblem(costsGiven, problem);
    const int32_t n = problem.n;
    const std::vector<double>& costs = problem.costs;
    const std::vector<int32_t>& colIndex = problem.colIndex;
    const std::vector<int32_t>& rowStart = problem.rowStart;

    const auto length = static_cast<size_t>(n) + 1;
    std::vector<int32_t> colOfRow(length), rowOfCol(length);
    std::vector<double> rowDual(length), colDual(length);
    char message[512];
    assignment::CheckStatus check;
    assignment::LapResult result{assignment::LapStatus::solved, 0.0};
    {
        py::gil_scoped_release unlocked;
        check = assignment::checkProblem(n, costs.data(), static_cast<int64_t>(costs.size()), colIndex.data(),
                                         static_cast<int64_t>(colIndex.size()), rowStart.data(),
                                         static_cast<int64_t>(rowStart.size()), message, sizeof message);
        if (check == assignment::CheckStatus::fine && n >= 1)
            result = assignment::lap(n, costs.data(), colIndex.data(), rowStart.data(), colOfRow.data(),
                                     rowOfCol.data(), rowDual.data(), colDual.data());
    }
    if (check == assignment::CheckStatus::refused) {
        const std::string reason = refusal(problem);
        throw py::value_error(reason.empty() ? std::string(message) : reason);
    }
    if (check == assignment::CheckStatus::outOfMemory || result.status == assignment::LapStatus::outOfMemory)
        throw std::bad_alloc();
    if (result.status == assignment::LapStatus::infeasible)
        throw py::value_error("costs admit no complete assignment: no way to give every row a column of its own.");
    if (finiteDuals) {
        py::gil_scoped_release unlocked;
        makeDualsFinite(problem, colOfRow, rowDual, colDual);
    }

    py::array_t<py::ssize_t> col_of_row(n), row_of_col(n);
    py::array_t<double> row_dual(n), col_dual(n);
    for (int32_t k = 0; k < n; ++k) {
        const auto i = static_cast<size_t>(k) + 1;
        col_of_row.mutable_data()[k] = colOfRow[i] - 1;
        row_of_col.mutable_data()[k] = rowOfCol[i] - 1;
        row_dual.mutable_data()[k] = rowDual[i];
        col_dual.mutable_data()[k] = colDual[i];
    }
    return py::make_tuple(col_of_row, row_of_col, row_dual, col_dual);
}

// The matching of an m-by-n matrix given column by column (scipy's csc arrays), where leaving a row
// or a column unmatched costs `unmatched`, solved on the augmented square problem of size m + n
// (assignment/augmented_problem.h), so that no Python glue costs more than the kernel. `squared`:
// the costs are the squares of the values (linkpoints' distances). Returns the column of each row
// and the row of each column of the augmented problem, counted from 0.
py::tuple matchAugmented(py::handle indptrGiven, py::handle indicesGiven, py::handle dataGiven, int64_t m, int64_t n,
                         double unmatched, bool squared) {
    const auto indptr = py::array_t<int64_t, py::array::c_style | py::array::forcecast>::ensure(indptrGiven);
    const auto indices = py::array_t<int64_t, py::array::c_style | py::array::forcecast>::ensure(indicesGiven);
    const auto data = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(dataGiven);
    if (!indptr || !indices || !data || m < 0 || n < 0 || indptr.size() != n + 1 || indices.size() != data.size() ||
        indptr.data()[n] != data.size())
        throw py::value_error("the matrix of pairs must be csc arrays of matching lengths.");
    assignment::PairMatrix<int64_t> pairs;
    pairs.rows = m;
    pairs.cols = n;
    pairs.order = assignment::Compression::byColumns;
    pairs.start = indptr.data();
    pairs.index = indices.data();
    pairs.value = data.data();
    pairs.entries = data.size();
    const auto length = static_cast<size_t>(m + n) + 1;
    std::vector<int32_t> colOfRow(length), rowOfCol(length);
    assignment::AugmentedStatus status;
    {
        py::gil_scoped_release unlocked;
        status = assignment::solveAugmented(pairs, unmatched, squared, colOfRow.data(), rowOfCol.data());
    }
    switch (status) {
        case assignment::AugmentedStatus::solved: break;
        case assignment::AugmentedStatus::badLayout:
            throw py::value_error("the matrix of pairs must be csc arrays of matching lengths.");
        case assignment::AugmentedStatus::tooLarge:
            throw py::value_error("the augmented problem must have at most 2147483647 entries.");
        case assignment::AugmentedStatus::outOfMemory: throw std::bad_alloc();
        case assignment::AugmentedStatus::badPairs:
            throw py::value_error("the matrix of pairs must hold finite costs, each pair once in ascending order, rows within its shape.");
    }
    const auto size = static_cast<py::ssize_t>(m + n);
    py::array_t<py::ssize_t> col_of_row(size), row_of_col(size);
    for (py::ssize_t k = 0; k < size; ++k) {
        col_of_row.mutable_data()[k] = colOfRow[static_cast<size_t>(k) + 1] - 1;
        row_of_col.mutable_data()[k] = rowOfCol[static_cast<size_t>(k) + 1] - 1;
    }
    return py::make_tuple(col_of_row, row_of_col);
}

}  // namespace mexpy
