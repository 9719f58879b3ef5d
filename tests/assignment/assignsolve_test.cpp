// The assignment solver lap (both path searches) and the assignsolve entry through the embedded
// host: the worked examples, the heap search against the linear-pass reference bit for bit on
// seeded random problems, the choice among equal optima, optimality against brute force,
// infeasible problems, and every refusal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <random>

#include "lap.h"
#include "mex_test.h"

namespace {

using assignment::lap;
using assignment::LapStatus;
using assignment::MinimumSearch;
using mexhost::ArrayPtr;
using mextest::failsWith;
using mextest::succeeded;

// As the worked example of one row shows, the solver's duals can reach this size: a column dual of
// -kMax makes the row dual 5 - (-kMax), which rounds back to kMax because 5 is far below the
// spacing of doubles there.
const double kMax = std::numeric_limits<double>::max();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const double kTolerance = 1.1920928955078125e-07;  // 2^-23
// The order matters to the worked examples test, which collects one solution per entry and then
// compares element 0 (heap) with element 1 (linear pass).
const MinimumSearch kSearches[] = {MinimumSearch::heap, MinimumSearch::linearPass};

const char* name(MinimumSearch search) {
    return search == MinimumSearch::heap ? "heap" : "linear pass";
}

// A cost matrix compressed by rows, in the solver's numbering: rowStart[1..n+1] used, positions
// from 0 in costs and colIndex.
struct Problem {
    // Rows and columns are numbered from 1 while positions in the arrays count from 0. Row i
    // occupies the positions rowStart[i] up to but not including rowStart[i + 1], so rowStart
    // holds n + 2 elements and its element 0 is a placeholder.
    int32_t n = 0;
    std::vector<double> costs;
    std::vector<int32_t> colIndex;
    std::vector<int32_t> rowStart;
};

using Row = std::vector<std::pair<int32_t, double>>;  // (column, cost) in storage order

// `offset` unused positions lead the arrays (the layout with a free first element when 1).
Problem fromRows(const std::vector<Row>& rows, int32_t offset = 0, double filler = 0.0) {
    Problem P;
    P.n = static_cast<int32_t>(rows.size());
    P.costs.assign(static_cast<size_t>(offset), filler);
    P.colIndex.assign(static_cast<size_t>(offset), 0);
    // Element 0 is the placeholder that lets rows count from 1. The rows (1, 2) and (3, 4) give
    // rowStart {0, 0, 2, 4} without an offset and {0, 1, 3, 5} with an offset of 1.
    P.rowStart = {0};
    for (const Row& row : rows) {
        // The start is recorded before the entries of the row are appended, so an empty row yields
        // two equal starts. The offset needs no extra arithmetic because the filler already counts
        // in the size of costs.
        P.rowStart.push_back(static_cast<int32_t>(P.costs.size()));
        for (auto [j, w] : row) {
            P.colIndex.push_back(j);
            P.costs.push_back(w);
        }
    }
    // This closing element is the end of the last row. Every loop here that walks row n reads it
    // as rowStart[n + 1].
    P.rowStart.push_back(static_cast<int32_t>(P.costs.size()));
    return P;
}

// Stores each element as an explicit entry, zeros included, with columns numbered from 1. An entry
// left out of a Problem is a forbidden pair, not a free one, so a zero cost must not be dropped.
Problem dense(const std::vector<std::vector<double>>& matrix) {
    std::vector<Row> rows;
    for (const auto& values : matrix) {
        Row row;
        for (size_t j = 0; j < values.size(); ++j) row.push_back({static_cast<int32_t>(j + 1), values[j]});
        rows.push_back(row);
    }
    return fromRows(rows);
}

// The vectors are indexed by row or column number from 1, so they hold n + 1 elements and element
// 0 belongs to no row or column. The total comes from lap alone; the host entry returns just the
// four arrays.
struct Solution {
    LapStatus status = LapStatus::solved;
    double total = 0;
    std::vector<int32_t> colOfRow, rowOfCol;
    std::vector<double> rowDual, colDual;
};

// Runs lap directly on fresh arrays filled with zeros. The fill makes the whole arrays comparable
// between runs, including element 0 and whatever an infeasible run leaves untouched. A negative n
// still gets arrays of one element instead of a huge size from the cast.
Solution solve(const Problem& P, MinimumSearch search) {
    Solution S;
    const size_t size = static_cast<size_t>(std::max(P.n, 0)) + 1;
    S.colOfRow.assign(size, 0);
    S.rowOfCol.assign(size, 0);
    S.rowDual.assign(size, 0.0);
    S.colDual.assign(size, 0.0);
    auto result = lap(P.n, P.costs.data(), P.colIndex.data(), P.rowStart.data(), S.colOfRow.data(), S.rowOfCol.data(),
                      S.rowDual.data(), S.colDual.data(), search);
    S.status = result.status;
    S.total = result.total;
    return S;
}

// Stricter than ==: 0.0 and -0.0 differ here, although they compare equal as numbers. It also lets
// a NaN match a NaN with the same bits, which == would reject, so two runs that both end in NaN
// can still agree.
bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Compares doubles by their bits and other types by ==, and stops at the first difference. The
// comparison covers element 0 too, which is why the expected vectors in this file start with a 0.
template <typename T>
::testing::AssertionResult sameArray(const char* what, const std::vector<T>& actual, const std::vector<T>& expected) {
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure()
               << what << ": " << actual.size() << " elements, expected " << expected.size();
    for (size_t k = 0; k < actual.size(); ++k) {
        bool same;
        if constexpr (std::is_same_v<T, double>) {
            same = sameBits(actual[k], expected[k]);
        } else {
            same = actual[k] == expected[k];
        }
        if (!same)
            return ::testing::AssertionFailure()
                   << what << "[" << k << "] = " << actual[k] << ", expected " << expected[k];
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult sameSolution(const Solution& actual, const Solution& expected) {
    // Nothing after this check depends on the status being solved: infeasible runs must also agree
    // in their total and in everything they left in the arrays.
    if (actual.status != expected.status) return ::testing::AssertionFailure() << "statuses differ";
    if (!sameBits(actual.total, expected.total))
        return ::testing::AssertionFailure() << "total " << actual.total << ", expected " << expected.total;
    // The braces build all four results before the loop starts, so every array is compared each
    // time. The loop merely picks the first failure to return.
    for (auto check : {sameArray("colOfRow", actual.colOfRow, expected.colOfRow),
                       sameArray("rowOfCol", actual.rowOfCol, expected.rowOfCol),
                       sameArray("rowDual", actual.rowDual, expected.rowDual),
                       sameArray("colDual", actual.colDual, expected.colDual)})
        if (!check) return check;
    return ::testing::AssertionSuccess();
}

// The results form a permutation over entries of the matrix, the total is their cost summed in
// row order, and each row dual is its assigned cost minus the column dual.
::testing::AssertionResult consistent(const Problem& P, const Solution& S) {
    if (S.status != LapStatus::solved) return ::testing::AssertionFailure() << "not solved";
    double total = 0.0;
    for (int32_t i = 1; i <= P.n; ++i) {
        const int32_t j = S.colOfRow[i];
        // The range test has to come first, since j is then used as an index into rowOfCol.
        // Requiring rowOfCol[j] == i for every row also rules out two rows sharing a column, as
        // one element cannot equal two row numbers.
        if (j < 1 || j > P.n || S.rowOfCol[j] != i)
            return ::testing::AssertionFailure() << "row " << i << " and column " << j << " disagree";
        // The entries of a row may be stored in any order, so the assigned column is looked for
        // one by one. Reaching the row end means the solver chose a pair the matrix does not hold.
        int32_t t = P.rowStart[i];
        while (t < P.rowStart[i + 1] && P.colIndex[t] != j) ++t;
        if (t == P.rowStart[i + 1]) return ::testing::AssertionFailure() << "row " << i << " has no column " << j;
        // The comparison is exact because the dual is expected to come from this very subtraction.
        // For cost 2 and column dual 1 it is 1; a formula equal on paper but rounded differently
        // would fail.
        if (!sameBits(S.rowDual[i], P.costs[t] - S.colDual[j]))
            return ::testing::AssertionFailure() << "row dual " << i << " is not its cost minus the column dual";
        // Floating-point addition depends on its order. Adding from row 1 to row n is what allows
        // the total to be compared by bits rather than within a tolerance.
        total = total + P.costs[t];
    }
    if (!sameBits(total, S.total)) return ::testing::AssertionFailure() << "total " << S.total << ", sum " << total;
    return ::testing::AssertionSuccess();
}

// The least total by dynamic programming over sets of columns (n up to about 12).
double bruteForceOptimum(const Problem& P) {
    // best[mask] is the least cost of giving the first popcount(mask) rows exactly the columns in
    // mask, where bit j - 1 stands for column j. For rows (1, 2) and (3, 4), best[1] = 1 and
    // best[2] = 2, so best[3] = min(1 + 4, 2 + 3) = 5. The table takes 2^n doubles, hence the
    // small n.
    const int32_t n = P.n;
    std::vector<double> best(size_t{1} << n, kInf);
    best[0] = 0;
    // Adding a column always gives a larger mask, so going upwards means best[mask] is final by
    // the time it is extended.
    for (uint32_t mask = 0; mask < (1u << n); ++mask) {
        if (best[mask] == kInf) continue;
        // The number of columns taken tells which row is next: mask 5 has two bits set, so rows 1
        // and 2 are placed and row 3 follows.
        const int32_t i = __builtin_popcount(mask) + 1;
        // The full mask has all n bits set and would ask for row n + 1, which does not exist;
        // reading its bounds would go past the end of rowStart.
        if (i > n) continue;
        for (int32_t t = P.rowStart[i]; t < P.rowStart[i + 1]; ++t) {
            const uint32_t bit = 1u << (P.colIndex[t] - 1);
            if (mask & bit) continue;
            best[mask | bit] = std::min(best[mask | bit], best[mask] + P.costs[t]);
        }
    }
    // Stays infinite when no complete assignment exists. The callers pass problems built around a
    // hidden permutation, so they get a finite optimum.
    return best[(size_t{1} << n) - 1];
}

// The kinds differ in how sums behave. The integers run from -5 to 10 and the coarse values are
// multiples of 1/8 below 5, so their sums are exact and ties are frequent; the reals in 0 to 100
// round and rarely tie. Tests pick a kind by casting trial % 3, so a new enumerator has to be
// matched there.
enum class Costs { smallIntegers, reals, coarseReals };

// A random problem that always admits a complete assignment (a hidden permutation), with rows
// stored in random order, some single-entry rows, and either layout of the first element.
Problem randomProblem(std::mt19937& random, int32_t n, double density, Costs kind) {
    // The permutation does two jobs: it guarantees a complete assignment, and it gives every
    // column at least one entry, without which the host entry would refuse the problem.
    std::vector<int32_t> permutation(static_cast<size_t>(n));
    std::iota(permutation.begin(), permutation.end(), 1);
    std::shuffle(permutation.begin(), permutation.end(), random);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    auto cost = [&]() {
        switch (kind) {
            case Costs::smallIntegers: return std::floor(uniform(random) * 16) - 5;
            case Costs::reals: return uniform(random) * 100;
            case Costs::coarseReals: return std::floor(uniform(random) * 40) / 8;
        }
        return 0.0;
    };
    std::vector<Row> rows(static_cast<size_t>(n));
    for (int32_t i = 1; i <= n; ++i) {
        Row& row = rows[static_cast<size_t>(i - 1)];
        // The guaranteed entry goes in first because the loop below reads row[0].first to avoid
        // storing that column twice. The shuffle therefore has to wait until the row is complete.
        row.push_back({permutation[static_cast<size_t>(i - 1)], cost()});
        // About one row in twenty keeps nothing but its guaranteed column. Such rows force an
        // assignment and can drive duals to the order of the largest double.
        if (uniform(random) < 0.05) continue;  // a single-entry row
        for (int32_t j = 1; j <= n; ++j)
            if (j != row[0].first && uniform(random) < density) row.push_back({j, cost()});
        std::shuffle(row.begin(), row.end(), random);
    }
    // The random bit chooses between no unused position and one, so both array layouts are
    // exercised with the same kind of problem.
    return fromRows(rows, static_cast<int32_t>(random() % 2), 0.0);
}

class AssignsolveTest : public ::testing::Test {
protected:
    // Runs before each test, so every test calls a plugin_ of its own.
    void SetUp() override { plugin_ = mextest::loadFresh("assignsolve"); }

    // Passes the arrays in the order the entry expects: n, an ignored input, costs, colIndex,
    // rowStart. The ignored one is text, so treating it as numbers would be noticed. The ArrayPtr
    // locals own the arrays and outlive the call, which receives bare pointers.
    mexhost::CallResult call(const Problem& P, int nlhs = 4) {
        ArrayPtr n = mexhost::doubleScalar(P.n);
        ArrayPtr unused = mexhost::charArray("not read");
        ArrayPtr costs = mexhost::doubleMatrix(static_cast<mwSize>(P.costs.size()), 1, P.costs);
        ArrayPtr colIndex = mexhost::int32Matrix(static_cast<mwSize>(P.colIndex.size()), 1, P.colIndex);
        ArrayPtr rowStart = mexhost::int32Matrix(static_cast<mwSize>(P.rowStart.size()), 1, P.rowStart);
        return plugin_->call(nlhs, {n.get(), unused.get(), costs.get(), colIndex.get(), rowStart.get()});
    }

    // The four outputs of a successful call, with their shapes and classes checked.
    ::testing::AssertionResult outputs(const mexhost::CallResult& result, int32_t n, Solution& S) {
        // A failed call is returned as it is, so the caller sees the entry's own error rather than
        // a complaint about absent outputs.
        if (auto ok = succeeded(result); !ok) return ok;
        const size_t length = static_cast<size_t>(n + 1);
        const mxClassID classes[] = {mxINT32_CLASS, mxINT32_CLASS, mxDOUBLE_CLASS, mxDOUBLE_CLASS};
        for (int k = 0; k < 4; ++k) {
            const mxArray* out = result.outputs[static_cast<size_t>(k)].get();
            if (out == nullptr) return ::testing::AssertionFailure() << "output " << k << " missing";
            // The class is verified before the lambdas below cast the raw data to int32_t or
            // double, and the length before they copy n + 1 elements from it.
            if (mxGetClassID(out) != classes[k] || mxGetM(out) != length || mxGetN(out) != 1)
                return ::testing::AssertionFailure() << "output " << k << " is not an (n+1)-by-1 column";
        }
        auto ints = [&](int k) {
            const auto* p = static_cast<const int32_t*>(mxGetData(result.outputs[static_cast<size_t>(k)].get()));
            return std::vector<int32_t>(p, p + length);
        };
        auto doubles = [&](int k) {
            const double* p = mxGetPr(result.outputs[static_cast<size_t>(k)].get());
            return std::vector<double>(p, p + length);
        };
        // Only the arrays are filled. S.status keeps its default of solved and S.total its 0, so a
        // caller that wants to use sameSolution has to set the total itself.
        S.colOfRow = ints(0);
        S.rowOfCol = ints(1);
        S.rowDual = doubles(2);
        S.colDual = doubles(3);
        return ::testing::AssertionSuccess();
    }

    std::unique_ptr<mexhost::Plugin> plugin_;
};

struct Example {
    const char* name;
    Problem problem;
    std::vector<int32_t> colOfRow, rowOfCol;
    std::vector<double> rowDual, colDual;  // empty: not fixed by the example
    double total;
};

std::vector<Example> workedExamples() {
    // The sum is exact in a double. Once column 1 has price 1, the second row sees 5 - 1 = 4 and
    // tieGap - 1 = 4 + 2^-23, a gap of exactly the tolerance.
    const double tieGap = 5 + kTolerance;
    // Expected duals are compared by bits, so the lowered price is written with the parentheses
    // that give the right rounding, not in a simplified form. The near-tie example shows the cost
    // of the tolerance: a gap of 1e-8 counts as a tie, so the total is 1.00000001 + 5 rather than
    // the optimum 1 + 5. A gap of 1e-6 is above it and reaches 6.
    return {
        {"n = 1", dense({{5}}), {0, 1}, {0, 1}, {0, kMax}, {0, -kMax}, 5},
        {"dense 2-by-2", dense({{1, 2}, {3, 4}}), {0, 2, 1}, {0, 2, 1}, {0, 0, 2}, {0, 1, 2}, 5},
        {"dense 2-by-2, free first element",
         fromRows({{{1, 1}, {2, 2}}, {{1, 3}, {2, 4}}}, 1, kNaN),
         {0, 2, 1},
         {0, 2, 1},
         {0, 0, 2},
         {0, 1, 2},
         5},
        {"dense 3-by-3",
         dense({{4, 1, 3}, {2, 0, 5}, {3, 2, 2}}),
         {0, 2, 1, 3},
         {0, 2, 1, 3},
         {0, 2, 1, 1},
         {0, 1, -1, 1},
         5},
        {"gap within the tolerance costs 1e-8",
         dense({{1, 1.00000001}, {5, 5}}),
         {0, 2, 1},
         {0, 2, 1},
         {0, 0, 4},
         {0, 1, 1.00000001},
         6.00000001},
        {"gap above the tolerance", dense({{1, 1.000001}, {5, 5}}), {0, 1, 2}, {0, 1, 2}, {}, {}, 6},
        // Row 2 sees the reduced costs 4 and 4 + 2^-23: a tie, so column 1's price stays.
        {"gap of exactly 2^-23 is a tie", dense({{1, 1}, {5, tieGap}}), {0, 2, 1}, {0, 2, 1}, {0, 0, 4}, {0, 1, 1}, 6},
        // Just above the tolerance the price of column 1 drops by the gap.
        {"gap just above 2^-23 lowers the price",
         dense({{1, 1}, {5, std::nextafter(tieGap, kInf)}}),
         {0, 2, 1},
         {0, 2, 1},
         {0, 0, 5 - ((1 - (std::nextafter(tieGap, kInf) - 1)) + 4)},
         {0, (1 - (std::nextafter(tieGap, kInf) - 1)) + 4, 1},
         6},
    };
}

// Among equal optima the solver's choice is fixed: the lowest-numbered row takes a column in the
// column reduction, the row that is cheapest for several columns keeps the highest-numbered, a
// free row takes the first of its tied columns, and a gap of exactly the tolerance is a tie.
std::vector<Example> tieExamples() {
    const double tieGap = 5 + kTolerance;
    const double aboveGap = std::nextafter(tieGap, kInf);
    const double delta = aboveGap - 5;
    return {
        {"all-equal 2-by-2", dense({{1, 1}, {1, 1}}), {0, 2, 1}, {0, 2, 1}, {0, 0, 0}, {0, 1, 1}, 2},
        {"all-equal 3-by-3",
         dense({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}),
         {0, 3, 1, 2},
         {0, 2, 3, 1},
         {0, 0, 0, 0},
         {0, 1, 1, 1},
         3},
        // The fourth row is pushed out twice and ends in a path search that finds column 3 free.
        {"all-equal 4-by-4",
         dense({{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}}),
         {0, 4, 1, 2, 3},
         {0, 2, 3, 4, 1},
         {0, 0, 0, 0, 0},
         {0, 1, 1, 1, 1},
         4},
        {"duplicate rows",
         dense({{2, 1, 3}, {2, 1, 3}, {1, 3, 3}}),
         {0, 3, 2, 1},
         {0, 3, 2, 1},
         {0, 0, 0, 0},
         {0, 1, 1, 3},
         5},
        {"duplicate columns",
         dense({{2, 2, 1}, {1, 1, 3}, {3, 3, 3}}),
         {0, 3, 2, 1},
         {0, 3, 2, 1},
         {0, 1, 0, 2},
         {0, 1, 1, 0},
         5},
        // Row 3 sees column 1 at 0 and column 2 at 2^-23: a tie, and column 1 is taken, so it
        // takes column 2 at a cost of 2^-23 above the optimum.
        {"3-by-3, a gap of exactly 2^-23",
         dense({{5, 5, 5}, {5, 5, 5}, {5, tieGap, tieGap}}),
         {0, 3, 1, 2},
         {0, 2, 3, 1},
         {0, 0, 0, kTolerance},
         {0, 5, 5, 5},
         (5.0 + 5.0) + tieGap},
        // Just above: row 3 lowers column 1's price and takes it; row 2, displaced, is tried again
        // at once and takes the first of its two tied columns.
        {"3-by-3, a gap just above 2^-23",
         dense({{5, 5, 5}, {5, 5, 5}, {5, aboveGap, aboveGap}}),
         {0, 3, 2, 1},
         {0, 3, 2, 1},
         {0, 0, 0, 5 - (5 - delta)},
         {0, 5 - delta, 5, 5},
         (5.0 + 5.0) + 5.0},
    };
}

// Each example in both searches and through the host: the exact assignment and duals.
void expectExamples(const std::vector<Example>& examples, const std::function<::testing::AssertionResult(const Problem&, Solution&)>& host) {
    for (const Example& e : examples) {
        SCOPED_TRACE(e.name);
        std::vector<Solution> solutions;
        for (MinimumSearch search : kSearches) solutions.push_back(solve(e.problem, search));
        Solution hosted;
        ASSERT_TRUE(host(e.problem, hosted));
        hosted.total = e.total;
        solutions.push_back(hosted);
        for (const Solution& S : solutions) {
            EXPECT_EQ(S.status, LapStatus::solved);
            EXPECT_TRUE(sameArray("colOfRow", S.colOfRow, e.colOfRow));
            EXPECT_TRUE(sameArray("rowOfCol", S.rowOfCol, e.rowOfCol));
            if (!e.rowDual.empty()) {
                EXPECT_TRUE(sameArray("rowDual", S.rowDual, e.rowDual));
            }
            if (!e.colDual.empty()) {
                EXPECT_TRUE(sameArray("colDual", S.colDual, e.colDual));
            }
            EXPECT_TRUE(sameBits(S.total, e.total)) << S.total;
            EXPECT_TRUE(consistent(e.problem, S));
        }
        EXPECT_TRUE(sameSolution(solutions[0], solutions[1]));
    }
}

TEST_F(AssignsolveTest, WorkedExamplesInBothSearchesAndThroughTheHost) {
    expectExamples(workedExamples(), [this](const Problem& P, Solution& S) { return outputs(call(P), P.n, S); });
}

TEST_F(AssignsolveTest, TiesAmongOptimaAreBrokenTheSameWayInBothSearches) {
    expectExamples(tieExamples(), [this](const Problem& P, Solution& S) { return outputs(call(P), P.n, S); });
}

TEST_F(AssignsolveTest, EmptyProblemsReadAndWriteNothing) {
    for (int32_t n : {0, -1}) {
        SCOPED_TRACE(n);
        // The 7s are markers that show any write. The same array can serve as both int outputs,
        // and likewise for the doubles, only because nothing may be written; the null inputs would
        // turn a read into a crash.
        std::vector<int32_t> ints{7, 7};
        std::vector<double> doubles{7.0, 7.0};
        for (MinimumSearch search : kSearches) {
            auto result =
                lap(n, nullptr, nullptr, nullptr, ints.data(), ints.data(), doubles.data(), doubles.data(), search);
            EXPECT_EQ(result.status, LapStatus::solved);
            EXPECT_EQ(result.total, 0.0);
        }
        EXPECT_EQ(ints, (std::vector<int32_t>{7, 7}));
        EXPECT_EQ(doubles, (std::vector<double>{7.0, 7.0}));
    }
}

TEST_F(AssignsolveTest, HeapSearchMakesTheLinearPassChoicesBitForBit) {
    // The fixed seed makes a failing trial repeatable with the same standard library. The
    // distributions and std::shuffle may give other problems under a different one, so a trial
    // number means little across platforms.
    std::mt19937 random(20240607);
    int compared = 0;
    for (int trial = 0; trial < 1500; ++trial) {
        const Costs kind = static_cast<Costs>(trial % 3);
        // Every fiftieth trial, 30 in all, has 150 to 299 rows; the others have 1 to 40.
        const int32_t n =
            trial % 50 == 0 ? 150 + static_cast<int32_t>(random() % 150) : 1 + static_cast<int32_t>(random() % 40);
        // At 0.02 a row of 40 columns gets less than one further entry on average, so long
        // searches through few choices arise. At 1.0 every row is full except the single-entry
        // ones.
        const double densities[] = {0.02, 0.1, 0.3, 1.0};
        const double density = densities[random() % 4];
        SCOPED_TRACE("trial " + std::to_string(trial) + ", n " + std::to_string(n) + ", density " +
                     std::to_string(density));
        const Problem P = randomProblem(random, n, density, kind);
        const Solution reference = solve(P, MinimumSearch::linearPass);
        const Solution fast = solve(P, MinimumSearch::heap);
        // The reference is validated first. Otherwise two searches making the same mistake would
        // pass the comparison that follows.
        ASSERT_TRUE(consistent(P, reference));
        ASSERT_TRUE(sameSolution(fast, reference));
        // One trial in ten also goes through the host, which shows that the entry hands the
        // solver's arrays on unchanged.
        if (trial % 10 == 0) {
            Solution hosted;
            ASSERT_TRUE(outputs(call(P), n, hosted));
            hosted.total = reference.total;
            ASSERT_TRUE(sameSolution(hosted, reference));
        }
        ++compared;
    }
    EXPECT_EQ(compared, 1500);
}

TEST_F(AssignsolveTest, OptimalAgainstBruteForce) {
    std::mt19937 random(99);
    for (int trial = 0; trial < 400; ++trial) {
        const Costs kind = static_cast<Costs>(trial % 3);
        // At most 10 rows, so the brute force table has no more than 1024 elements.
        const int32_t n = 1 + static_cast<int32_t>(random() % 10);
        const Problem P = randomProblem(random, n, trial % 2 ? 0.25 : 0.8, kind);
        SCOPED_TRACE("trial " + std::to_string(trial));
        const Solution S = solve(P, MinimumSearch::heap);
        ASSERT_TRUE(consistent(P, S));
        const double optimum = bruteForceOptimum(P);
        if (kind == Costs::reals) {
            // The two totals may belong to different assignments or round differently, so they are
            // compared within a margin that grows with the optimum: about 1e-7 for a total of 100.
            EXPECT_NEAR(S.total, optimum, 1e-9 * (1 + std::fabs(optimum)));
        } else {
            // Integer and coarse costs are exact in every sum: the optimum itself, and the
            // reduced costs are non-negative, zero on the assignment (up to the duals near the
            // largest double that single-entry rows bring).
            EXPECT_EQ(S.total, optimum);
            for (int32_t i = 1; i <= n; ++i) {
                for (int32_t t = P.rowStart[i]; t < P.rowStart[i + 1]; ++t) {
                    const int32_t j = P.colIndex[t];
                    // The order of the subtractions matters when duals are huge. With cost 5, row
                    // dual kMax and column dual -kMax, (5 - kMax) rounds to -kMax and subtracting
                    // -kMax gives exactly 0; adding the duals' effect in another order could lose
                    // the cancellation.
                    const double reduced = (P.costs[t] - S.rowDual[i]) - S.colDual[j];
                    EXPECT_GE(reduced, 0.0) << "row " << i << " column " << j;
                    if (S.colOfRow[i] == j) {
                        EXPECT_EQ(reduced, 0.0) << "row " << i;
                    }
                }
            }
        }
    }
}

// With every cost below 1 the tie tolerance shrinks with the costs: a problem scaled down by a
// power of two (costs down to 1e-10) is solved exactly as the original, optimum included; with
// the absolute 2^-23 every gap would be a tie.
TEST_F(AssignsolveTest, TinyCostsAreSolvedLikeTheirScaledUpCopies) {
    std::mt19937 random(123);
    // A power of two changes only the exponent, so each scaled cost is exact. The integers -5 to
    // 10 become multiples of about 9.1e-13, and even the largest, near 9.1e-12, lies far below
    // 2^-23, about 1.2e-7.
    const double scale = std::ldexp(1.0, -40);
    for (int trial = 0; trial < 200; ++trial) {
        const int32_t n = 2 + static_cast<int32_t>(random() % 9);
        const Problem P = randomProblem(random, n, trial % 2 ? 0.3 : 0.9, Costs::smallIntegers);
        Problem tiny = P;
        for (double& c : tiny.costs) c *= scale;
        SCOPED_TRACE("trial " + std::to_string(trial));
        for (MinimumSearch search : kSearches) {
            const Solution S = solve(P, search);
            const Solution T = solve(tiny, search);
            ASSERT_TRUE(consistent(tiny, T)) << name(search);
            // The same columns must be chosen, not merely an equally good set: scaling keeps every
            // comparison between costs, so the solver should take the same path.
            EXPECT_EQ(T.colOfRow, S.colOfRow) << name(search);
            EXPECT_EQ(T.total, S.total * scale) << name(search);
            EXPECT_EQ(T.total, bruteForceOptimum(P) * scale) << name(search);
        }
    }
    // Costs of 1 or more keep the absolute tolerance: the worked tie example stays as it was.
    const Solution S = solve(dense({{1, 1.00000001}, {5, 5}}), MinimumSearch::heap);
    EXPECT_EQ(S.total, 6.00000001);
}

TEST_F(AssignsolveTest, ReorderingEntriesWithinRowsKeepsTheTotal) {
    std::mt19937 random(5);
    for (int trial = 0; trial < 100; ++trial) {
        Problem P = randomProblem(random, 2 + static_cast<int32_t>(random() % 30), 0.3, Costs::smallIntegers);
        // Only the total is kept. With tied integer costs a new storage order may lead to another
        // optimal assignment, so the columns and duals are free to change.
        const double total = solve(P, MinimumSearch::heap).total;
        for (int32_t i = 1; i <= P.n; ++i) {
            // Holds the positions of row i in the arrays. Entries move only among these positions,
            // so rowStart stays valid throughout.
            std::vector<size_t> order(static_cast<size_t>(P.rowStart[i + 1] - P.rowStart[i]));
            std::iota(order.begin(), order.end(), static_cast<size_t>(P.rowStart[i]));
            std::vector<size_t> shuffled = order;
            std::shuffle(shuffled.begin(), shuffled.end(), random);
            std::vector<double> costs;
            std::vector<int32_t> cols;
            // The shuffled entries are copied out before any are written back; moving them in
            // place would overwrite some that are still to be read. Cost and column travel
            // together, so the problem itself is the same.
            for (size_t t : shuffled) {
                costs.push_back(P.costs[t]);
                cols.push_back(P.colIndex[t]);
            }
            for (size_t k = 0; k < order.size(); ++k) {
                P.costs[order[k]] = costs[k];
                P.colIndex[order[k]] = cols[k];
            }
        }
        for (MinimumSearch search : kSearches) {
            const Solution S = solve(P, search);
            EXPECT_TRUE(consistent(P, S)) << name(search);
            EXPECT_EQ(S.total, total) << name(search);
        }
    }
}

// Problems without a complete assignment that pass every check of the entry.
std::vector<std::pair<const char*, Problem>> infeasibleProblems() {
    // Each case has more rows than columns they can use, while every row and column has an entry
    // and no pair repeats. In the price war with equal costs, rows 1 to 4 hold only columns 1, 2
    // and 3 between them: rows 1 and 2 use up 1 and 2, and rows 3 and 4 both need 3.
    return {
        {"two rows share their only column", fromRows({{{1, 1}}, {{1, 1}}, {{1, 1}, {2, 1}, {3, 1}}})},
        // Three rows bid for two columns at ever lower prices: augmenting row reduction alone
        // would go on without end.
        {"price war of three rows over two columns",
         fromRows({{{1, 0}, {2, 5}}, {{1, 0}, {2, 7}}, {{1, 0}, {2, 9}}, {{3, 1}, {4, 1}}})},
        {"price war with equal costs",
         fromRows({{{1, 0}, {2, 0}}, {{2, 0}, {1, 0}}, {{1, 0}, {2, 0}, {3, 0}}, {{3, 2}}, {{3, 1}, {4, 3}, {5, 1}}})},
        {"three rows confined to two columns",
         fromRows({{{1, 3}, {2, 1}}, {{1, 2}}, {{2, 2}}, {{3, 1}, {4, 1}, {5, 1}}, {{3, 1}, {4, 1}, {1, 1}}})},
    };
}

TEST_F(AssignsolveTest, InfeasibleProblemsEndInAnErrorNotAHang) {
    const std::string message =
        "Error: the problem is infeasible: its entries admit no assignment of every row to a column of its own.";
    for (const auto& [what, P] : infeasibleProblems()) {
        SCOPED_TRACE(what);
        for (MinimumSearch search : kSearches)
            EXPECT_EQ(solve(P, search).status, LapStatus::infeasible) << name(search);
        // The inputs are built here because failsWith takes the plugin and the raw inputs, not a
        // finished result. The array for n also fills the ignored second place.
        ArrayPtr n = mexhost::doubleScalar(P.n);
        ArrayPtr costs = mexhost::doubleMatrix(static_cast<mwSize>(P.costs.size()), 1, P.costs);
        ArrayPtr colIndex = mexhost::int32Matrix(static_cast<mwSize>(P.colIndex.size()), 1, P.colIndex);
        ArrayPtr rowStart = mexhost::int32Matrix(static_cast<mwSize>(P.rowStart.size()), 1, P.rowStart);
        EXPECT_TRUE(failsWith(*plugin_, 4, {n.get(), n.get(), costs.get(), colIndex.get(), rowStart.get()}, message));
    }
    // Random ones: k + 1 rows confined to k columns, the rest random.
    std::mt19937 random(77);
    for (int trial = 0; trial < 300; ++trial) {
        const int32_t n = 3 + static_cast<int32_t>(random() % 30);
        Problem P = randomProblem(random, n, 0.3, static_cast<Costs>(trial % 3));
        // k runs from 1 to n - 2, so the k + 1 confined rows end at row n - 1 at the latest. Row n
        // is never confined and can take the extra columns below without making the problem
        // feasible.
        const int32_t k = 1 + static_cast<int32_t>(random() % static_cast<uint32_t>(n - 2));
        std::vector<Row> rows(static_cast<size_t>(n));
        for (int32_t i = 1; i <= n; ++i)
            for (int32_t t = P.rowStart[i]; t < P.rowStart[i + 1]; ++t)
                if (i > k + 1 || P.colIndex[t] <= k)
                    rows[static_cast<size_t>(i - 1)].push_back({P.colIndex[t], P.costs[t]});
        for (int32_t i = 1; i <= k + 1; ++i) {
            Row& row = rows[static_cast<size_t>(i - 1)];
            // Dropping the columns above k can leave a confined row with nothing. The replacement
            // is again drawn from 1..k, so the row stays confined and the shortage of columns
            // remains.
            if (row.empty()) row.push_back({1 + static_cast<int32_t>(random() % static_cast<uint32_t>(k)), 1.0});
        }
        // Columns k+1..n keep an entry in the last row so that no column is empty.
        Row& lastRow = rows.back();
        for (int32_t j = k + 1; j <= n; ++j)
            if (std::none_of(lastRow.begin(), lastRow.end(), [j](auto& e) { return e.first == j; }))
                lastRow.push_back({j, 2.0});
        const Problem Q = fromRows(rows);
        SCOPED_TRACE("trial " + std::to_string(trial));
        for (MinimumSearch search : kSearches)
            ASSERT_EQ(solve(Q, search).status, LapStatus::infeasible) << name(search);
    }
}

// Finite costs near the largest double break the solver's contract (sums overflow, duals meet
// infinity): it may then call a feasible problem infeasible, but it must end, stay inside its
// arrays, and both searches must still agree.
TEST_F(AssignsolveTest, ExtremeFiniteCostsEndInsideTheArrays) {
    std::mt19937 random(31337);
    // Mixes both signs of the largest double, so sums can overflow either way, with signed zeros
    // and the smallest subnormal, where relative precision is lost.
    const double extremes[] = {kMax, -kMax, 1e308, -1e308, 1e300, 0.0, -0.0, 1.0, 1e-300, 4.9e-324};
    for (int trial = 0; trial < 400; ++trial) {
        Problem P = randomProblem(random, 1 + static_cast<int32_t>(random() % 12), 0.5, Costs::smallIntegers);
        for (double& cost : P.costs)
            if (random() % 2) cost = extremes[random() % std::size(extremes)];
        SCOPED_TRACE("trial " + std::to_string(trial));
        const Solution reference = solve(P, MinimumSearch::linearPass);
        const Solution fast = solve(P, MinimumSearch::heap);
        ASSERT_NE(reference.status, LapStatus::outOfMemory);
        // This covers infeasible outcomes too: the arrays start as zeros in both runs, so whatever
        // each search wrote before giving up must match bit for bit.
        ASSERT_TRUE(sameSolution(fast, reference));
        if (reference.status == LapStatus::solved) {
            // Only the pairing is checked. The total may have overflowed, so the sums and duals
            // that consistent verifies are not demanded here.
            for (int32_t i = 1; i <= P.n; ++i) ASSERT_EQ(reference.rowOfCol[reference.colOfRow[i]], i);
        }
        auto result = call(P);
        EXPECT_TRUE(result.faults.empty());
        // The entry must succeed exactly when the solver does, so large but finite costs are not
        // refused as bad input.
        EXPECT_EQ(result.ok(), reference.status == LapStatus::solved);
    }
}

TEST_F(AssignsolveTest, EntryShapesAndLayouts) {
    // n = 2.9 is a 2-by-2 problem; the second input may be anything.
    const Problem P = dense({{1, 2}, {3, 4}});
    // The arrays come as a row, a square and a row instead of columns, so only the number of
    // elements and their storage order can matter.
    ArrayPtr costs = mexhost::doubleMatrix(1, 4, P.costs);
    ArrayPtr colIndex = mexhost::int32Matrix(2, 2, P.colIndex);
    ArrayPtr rowStart = mexhost::int32Matrix(1, 4, P.rowStart);
    ArrayPtr unusedInputs[] = {mexhost::doubleScalar(kNaN), mexhost::int32Matrix(0, 0),
                               mexhost::sparseMatrix(2, 2, {{0, 1, 3.0}}), mexhost::structScalar({"a"})};
    for (const ArrayPtr& unused : unusedInputs) {
        for (double n : {2.9, 2.0}) {
            // The second element, 100, must be ignored: n is taken from the first element alone,
            // and its fraction is cut off.
            ArrayPtr nArray = mexhost::doubleMatrix(1, 2, {n, 100});
            Solution S;
            ASSERT_TRUE(outputs(
                plugin_->call(4, {nArray.get(), unused.get(), costs.get(), colIndex.get(), rowStart.get()}), 2, S));
            EXPECT_EQ(S.colOfRow, (std::vector<int32_t>{0, 2, 1}));
            EXPECT_EQ(S.rowOfCol, (std::vector<int32_t>{0, 2, 1}));
            EXPECT_EQ(S.rowDual, (std::vector<double>{0, 0, 2}));
            EXPECT_EQ(S.colDual, (std::vector<double>{0, 1, 2}));
        }
    }
    // Empty problems: n = 0 gives one-element outputs, anything from -1 down none; nothing is read.
    ArrayPtr nothing = mexhost::doubleMatrix(0, 0);
    ArrayPtr noInts = mexhost::int32Matrix(0, 0);
    // The length is the truncated n plus 1, but not below 0: 0.7 and -0.5 both truncate to 0 and
    // give 1, while -1 gives 0 and so do -5.5 and minus infinity.
    for (auto [n, length] :
         {std::pair<double, size_t>{0.0, 1}, {0.7, 1}, {-0.5, 1}, {-1.0, 0}, {-5.5, 0}, {-kInf, 0}}) {
        SCOPED_TRACE(n);
        ArrayPtr nArray = mexhost::doubleScalar(n);
        auto result = plugin_->call(4, {nArray.get(), nothing.get(), nothing.get(), noInts.get(), noInts.get()});
        ASSERT_TRUE(succeeded(result));
        // Arrays of any class, as assignsolve(0, [], [], [], []) passes them: none is read.
        ArrayPtr text = mexhost::charArray("x");
        EXPECT_TRUE(succeeded(plugin_->call(4, {nArray.get(), nothing.get(), nothing.get(), nothing.get(), nothing.get()})));
        EXPECT_TRUE(succeeded(plugin_->call(4, {nArray.get(), text.get(), text.get(), nothing.get(), text.get()})));
        for (const auto& out : result.outputs) {
            EXPECT_EQ(mxGetM(out.get()), length);
            EXPECT_EQ(mxGetN(out.get()), 1u);
            if (length == 1) {
                EXPECT_EQ(mxGetPr(result.outputs[2].get())[0], 0.0);
            }
        }
    }
}

TEST_F(AssignsolveTest, RefusesEveryInputOutsideTheContract) {
    // The 2-by-2 problem with rows (1, 2) and (3, 4), and variations of it.
    auto n = [](double value) { return mexhost::doubleScalar(value); };
    auto d = [](std::vector<double> v) { return mexhost::doubleMatrix(static_cast<mwSize>(v.size()), 1, v); };
    auto i32 = [](std::vector<int32_t> v) { return mexhost::int32Matrix(static_cast<mwSize>(v.size()), 1, v); };
    // A case owns its input arrays, so they stay alive in the table until the loop at the end has
    // made the call.
    struct Case {
        const char* what;
        int nlhs;
        std::vector<ArrayPtr> inputs;
        std::string message;
    };
    // Supplies the ignored second input, so each case spells out just the four that count.
    auto valid = [&](ArrayPtr a0, ArrayPtr a2, ArrayPtr a3, ArrayPtr a4) {
        std::vector<ArrayPtr> inputs;
        inputs.push_back(std::move(a0));
        inputs.push_back(n(0));
        inputs.push_back(std::move(a2));
        inputs.push_back(std::move(a3));
        inputs.push_back(std::move(a4));
        return inputs;
    };
    // The accepted problem that the helpers below alter in one input at a time, so the expected
    // message can be traced to that input.
    auto good = [&]() { return valid(n(2), d({1, 2, 3, 4}), i32({1, 2, 1, 2}), i32({0, 0, 2, 4})); };
    auto withCosts = [&](std::vector<double> costs) {
        return valid(n(2), d(costs), i32({1, 2, 1, 2}), i32({0, 0, 2, 4}));
    };
    auto withCols = [&](std::vector<int32_t> cols) {
        return valid(n(2), d({1, 2, 3, 4}), i32(cols), i32({0, 0, 2, 4}));
    };
    auto withStarts = [&](std::vector<int32_t> starts) {
        return valid(n(2), d({1, 2, 3, 4}), i32({1, 2, 1, 2}), i32(starts));
    };
    auto withN = [&](ArrayPtr a0) {
        return valid(std::move(a0), d({1, 2, 3, 4}), i32({1, 2, 1, 2}), i32({0, 0, 2, 4}));
    };
    auto fewer = [&](size_t count) {
        auto inputs = good();
        inputs.resize(count);
        return inputs;
    };
    auto more = [&]() {
        auto inputs = good();
        inputs.push_back(n(1));
        return inputs;
    };

    const std::string nargs = "Error: five input arguments are required.";
    const std::string nout = "Error: four output arguments are required.";
    const std::string nClass = "Error: n (input 1) must be a real double array with at least one element.";
    std::vector<Case> cases;
    cases.push_back({"no inputs", 4, fewer(0), nargs});
    cases.push_back({"four inputs", 4, fewer(4), nargs});
    cases.push_back({"six inputs", 4, more(), nargs});
    // Both counts are wrong here, and the message about inputs is expected: the input count is
    // checked before the output count.
    cases.push_back({"four inputs, one output", 1, fewer(4), nargs});
    for (int nlhs : {0, 1, 2, 3, 5}) cases.push_back({"wrong output count", nlhs, good(), nout});
    cases.push_back({"n empty", 4, withN(mexhost::doubleMatrix(0, 1)), nClass});
    cases.push_back({"n int32", 4, withN(mexhost::int32Matrix(1, 1, {2})), nClass});
    cases.push_back({"n text", 4, withN(mexhost::charArray("2")), nClass});
    cases.push_back({"n sparse", 4, withN(mexhost::sparseMatrix(1, 1, {{0, 0, 2.0}})), nClass});
    cases.push_back({"n NaN", 4, withN(n(kNaN)), "Error: n (input 1) must be a number, not NaN."});
    // The limit is the largest int32 less 2, because rowStart needs n + 2 elements: 2147483645 + 2
    // = 2147483647.
    cases.push_back({"n Inf", 4, withN(n(kInf)), "Error: n (input 1) must be at most 2147483645; it is inf."});
    cases.push_back(
        {"n 2^31", 4, withN(n(2147483648.0)), "Error: n (input 1) must be at most 2147483645; it is 2147483648."});
    cases.push_back({"costs int32", 4, valid(n(2), i32({1, 2, 3, 4}), i32({1, 2, 1, 2}), i32({0, 0, 2, 4})),
                     "Error: costs (input 3) must be a real double array (full, not sparse)."});
    cases.push_back({"costs sparse", 4,
                     valid(n(2), mexhost::sparseMatrix(4, 1, {{0, 0, 1.0}, {1, 0, 2.0}, {2, 0, 3.0}, {3, 0, 4.0}}),
                           i32({1, 2, 1, 2}), i32({0, 0, 2, 4})),
                     "Error: costs (input 3) must be a real double array (full, not sparse)."});
    cases.push_back({"colIndex double", 4, valid(n(2), d({1, 2, 3, 4}), d({1, 2, 1, 2}), i32({0, 0, 2, 4})),
                     "Error: colIndex (input 4) must be an int32 array."});
    cases.push_back({"rowStart double", 4, valid(n(2), d({1, 2, 3, 4}), i32({1, 2, 1, 2}), d({0, 0, 2, 4})),
                     "Error: rowStart (input 5) must be an int32 array."});
    cases.push_back({"rowStart uint8", 4,
                     valid(n(2), d({1, 2, 3, 4}), i32({1, 2, 1, 2}), mexhost::uint8Matrix(4, 1, {0, 0, 2, 4})),
                     "Error: rowStart (input 5) must be an int32 array."});
    cases.push_back({"rowStart short", 4, withStarts({0, 0, 2}),
                     "Error: rowStart (input 5) must have at least n + 2 = 4 elements; it has 3."});
    // Messages count elements from 1, so rowStart[1] is element 2. Element 1 is the placeholder
    // and is exempt from the rules on sign and order.
    cases.push_back({"rowStart negative", 4, withStarts({0, -1, 2, 4}),
                     "Error: rowStart (input 5) must not be negative from its second element on; element 2 is -1."});
    cases.push_back({"rowStart last negative", 4, withStarts({0, 0, 2, -4}),
                     "Error: rowStart (input 5) must not be negative from its second element on; element 4 is -4."});
    cases.push_back({"rowStart decreasing", 4, withStarts({0, 2, 0, 4}),
                     "Error: rowStart (input 5) must not decrease from its second element on; element 3 is 0, "
                     "below the 2 before it."});
    // At the 32-bit limits: n + 2 and the last row end are counted without wrapping.
    cases.push_back({"n at its largest", 4, withN(n(2147483645)),
                     "Error: rowStart (input 5) must have at least n + 2 = 2147483647 elements; it has 4."});
    cases.push_back({"rows end at 2^31 - 1", 4, withStarts({0, 0, 2, 2147483647}),
                     "Error: costs (input 3) must have at least 2147483647 elements, the last row end rowStart(n + "
                     "2); it has 4."});
    cases.push_back({"costs short", 4, withCosts({1, 2, 3}),
                     "Error: costs (input 3) must have at least 4 elements, the last row end rowStart(n + 2); it "
                     "has 3."});
    cases.push_back({"colIndex short", 4, withCols({1, 2, 1}),
                     "Error: colIndex (input 4) must have at least 4 elements, the last row end rowStart(n + 2); "
                     "it has 3."});
    // The end 5 lies beyond both arrays, which have 4 elements each. The message names costs, so
    // that length is checked before the one of colIndex.
    cases.push_back({"rows end past the arrays", 4, withStarts({0, 0, 2, 5}),
                     "Error: costs (input 3) must have at least 5 elements, the last row end rowStart(n + 2); it "
                     "has 4."});
    // The row in the message follows from rowStart: row 2 covers positions 2 and 3, which are
    // elements 3 and 4 when counted from 1.
    cases.push_back({"column 0", 4, withCols({1, 2, 0, 2}),
                     "Error: colIndex (input 4) element 3, in row 2, is 0; column numbers must lie in 1..n = 1..2."});
    cases.push_back({"column n + 1", 4, withCols({3, 2, 1, 2}),
                     "Error: colIndex (input 4) element 1, in row 1, is 3; column numbers must lie in 1..n = 1..2."});
    cases.push_back({"negative column", 4, withCols({1, -7, 1, 2}),
                     "Error: colIndex (input 4) element 2, in row 1, is -7; column numbers must lie in 1..n = "
                     "1..2."});
    cases.push_back({"repeated pair", 4, withCols({1, 2, 2, 2}),
                     "Error: row 2 holds column 2 twice (colIndex elements 3 and 4); each (row, column) pair may "
                     "occur only once."});
    // With these starts row 2 holds all four entries and so repeats both columns, yet the empty
    // row 1 is the error expected.
    cases.push_back({"empty row", 4, withStarts({0, 0, 0, 4}),
                     "Error: row 1 has no entries (rowStart elements 2 and 3 are equal); every row needs at least "
                     "one."});
    cases.push_back({"a repeat is found before the empty column", 4, withCols({1, 1, 1, 1}),
                     "Error: row 1 holds column 1 twice (colIndex elements 1 and 2); each (row, column) pair may "
                     "occur only once."});
    // Needs arrays of its own: two rows with one entry each, both in column 1, leave column 2
    // empty without repeating a pair, which would be reported first.
    cases.push_back({"empty column", 4, valid(n(2), d({1, 3}), i32({1, 1}), i32({0, 0, 1, 2})),
                     "Error: column 2 has no entries; every column needs at least one."});
    cases.push_back({"NaN cost", 4, withCosts({1, 2, kNaN, 4}),
                     "Error: costs (input 3) element 3, in row 2, is NaN; costs must be finite."});
    cases.push_back({"Inf cost", 4, withCosts({kInf, 2, 3, 4}),
                     "Error: costs (input 3) element 1, in row 1, is Inf; costs must be finite."});
    cases.push_back({"-Inf cost", 4, withCosts({1, 2, 3, -kInf}),
                     "Error: costs (input 3) element 4, in row 2, is -Inf; costs must be finite."});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(failsWith(*plugin_, c.nlhs, mextest::args(c.inputs), c.message));
    }
}

TEST_F(AssignsolveTest, UnusedElementsAreNeitherCheckedNorRead) {
    // Before the first row and after the last row end: NaN costs and wild column numbers.
    const Problem P = fromRows({{{1, 1}, {2, 2}}, {{1, 3}, {2, 4}}}, 2, kNaN);
    // P has rowStart {0, 2, 4, 6}, so positions 0 and 1 precede the first row. The additions below
    // put position 6 after the last row end and a fifth element after the n + 2 = 4 that rowStart
    // needs.
    Problem Q = P;
    Q.colIndex[0] = -9;
    Q.colIndex[1] = 1000;
    Q.costs.push_back(kInf);
    Q.colIndex.push_back(0);
    Q.rowStart.push_back(-3);  // beyond n + 2 elements
    Solution S;
    ASSERT_TRUE(outputs(call(Q), 2, S));
    EXPECT_EQ(S.colOfRow, (std::vector<int32_t>{0, 2, 1}));
    EXPECT_EQ(S.colDual, (std::vector<double>{0, 1, 2}));
}

}  // namespace
