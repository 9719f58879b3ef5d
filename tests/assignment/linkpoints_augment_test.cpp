// The augmented problem of a matrix of pairs (assignment/augmented_problem.h) and linkpoints'
// helper linkpoints_augment through the embedded host: optimal against brute force on seeded
// random matrices, the same assignment whichever way the matrix comes compressed and whatever
// its index type, the helper's outputs equal to the shared piece's on the same arrays, and every
// refusal of both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "augmented_problem.h"
#include "mex_test.h"

namespace {

using assignment::AugmentedStatus;
using assignment::Compression;
using assignment::PairMatrix;
using mexhost::ArrayPtr;

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A matrix of pairs as a dense table: NaN where there is no pair.
struct Pairs {
    int64_t m = 0;
    int64_t n = 0;
    std::vector<double> at;  // row-major, m * n
    double get(int64_t i, int64_t j) const { return at[static_cast<size_t>(i * n + j)]; }
};

// The compressed arrays of a table, along its columns or its rows, with indices of type Index.
template <typename Index>
struct Compressed {
    std::vector<Index> start, index;
    std::vector<double> value;
    PairMatrix<Index> view(const Pairs& p, Compression order) const {
        PairMatrix<Index> matrix;
        matrix.rows = p.m;
        matrix.cols = p.n;
        matrix.order = order;
        matrix.start = start.data();
        matrix.index = index.data();
        matrix.value = value.data();
        matrix.entries = static_cast<int64_t>(value.size());
        return matrix;
    }
};

template <typename Index>
Compressed<Index> compress(const Pairs& p, Compression order) {
    Compressed<Index> c;
    const bool byColumns = order == Compression::byColumns;
    const int64_t lines = byColumns ? p.n : p.m, across = byColumns ? p.m : p.n;
    c.start.push_back(0);
    for (int64_t k = 0; k < lines; ++k) {
        for (int64_t o = 0; o < across; ++o) {
            const double v = byColumns ? p.get(o, k) : p.get(k, o);
            if (std::isnan(v)) continue;
            c.index.push_back(static_cast<Index>(o));
            c.value.push_back(v);
        }
        c.start.push_back(static_cast<Index>(c.value.size()));
    }
    return c;
}

struct Solved {
    AugmentedStatus status = AugmentedStatus::badLayout;
    std::vector<int32_t> colOfRow, rowOfCol;
};

template <typename Index>
Solved solve(const PairMatrix<Index>& matrix, double unmatched, bool squared) {
    Solved s;
    s.colOfRow.assign(static_cast<size_t>(matrix.rows + matrix.cols) + 1, 0);
    s.rowOfCol = s.colOfRow;
    s.status = assignment::solveAugmented(matrix, unmatched, squared, s.colOfRow.data(), s.rowOfCol.data());
    return s;
}

double cost(const Pairs& p, int64_t i, int64_t j, bool squared) {
    return squared ? p.get(i, j) * p.get(i, j) : p.get(i, j);
}

// The matching an augmented assignment stands for, and its total: a row i <= m with column
// j <= n is the pair (i, j); every other row and column of the matrix is left unmatched.
double totalOf(const Pairs& p, const Solved& s, double unmatched, bool squared) {
    double total = 0;
    std::vector<bool> matchedCol(static_cast<size_t>(p.n), false);
    for (int64_t i = 0; i < p.m; ++i) {
        const int32_t j = s.colOfRow[static_cast<size_t>(i) + 1];
        if (j <= p.n) {
            EXPECT_FALSE(std::isnan(p.get(i, j - 1))) << "row " << i << " matched outside its pairs";
            total += cost(p, i, j - 1, squared);
            matchedCol[static_cast<size_t>(j - 1)] = true;
        } else {
            total += unmatched;
        }
    }
    for (int64_t j = 0; j < p.n; ++j)
        if (!matchedCol[static_cast<size_t>(j)]) total += unmatched;
    return total;
}

// The least total over every matching, by enumeration (rows in turn: unmatched or a free pair).
double cheapest(const Pairs& p, int64_t i, std::vector<bool>& used, double unmatched, bool squared) {
    if (i == p.m) {
        return unmatched * static_cast<double>(std::count(used.begin(), used.end(), false));
    }
    double best = unmatched + cheapest(p, i + 1, used, unmatched, squared);
    for (int64_t j = 0; j < p.n; ++j) {
        if (used[static_cast<size_t>(j)] || std::isnan(p.get(i, j))) continue;
        used[static_cast<size_t>(j)] = true;
        best = std::min(best, cost(p, i, j, squared) + cheapest(p, i + 1, used, unmatched, squared));
        used[static_cast<size_t>(j)] = false;
    }
    return best;
}

Pairs randomPairs(std::mt19937& random) {
    Pairs p;
    p.m = std::uniform_int_distribution<int64_t>(0, 5)(random);
    p.n = std::uniform_int_distribution<int64_t>(0, 5)(random);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    // Small integers make ties among optima common.
    const bool integers = uniform(random) < 0.5;
    for (int64_t k = 0; k < p.m * p.n; ++k) {
        const double v = integers ? std::floor(uniform(random) * 4) : uniform(random) * 3 - 0.5;
        p.at.push_back(uniform(random) < 0.45 ? kNaN : v);
    }
    return p;
}

TEST(AugmentedProblem, OptimalAgainstBruteForceWhicheverWayTheMatrixComes) {
    std::mt19937 random(26);
    for (int trial = 0; trial < 400; ++trial) {
        SCOPED_TRACE(trial);
        const Pairs p = randomPairs(random);
        const double unmatched = std::vector<double>{0.0, 0.5, 1.0, 2.5}[static_cast<size_t>(trial % 4)];
        const bool squared = trial % 3 == 0;
        const auto byColumns = compress<int64_t>(p, Compression::byColumns);
        const auto byRows = compress<int32_t>(p, Compression::byRows);
        const auto byRowsUnsigned = compress<std::size_t>(p, Compression::byRows);
        const Solved a = solve(byColumns.view(p, Compression::byColumns), unmatched, squared);
        const Solved b = solve(byRows.view(p, Compression::byRows), unmatched, squared);
        const Solved c = solve(byRowsUnsigned.view(p, Compression::byRows), unmatched, squared);
        ASSERT_EQ(a.status, AugmentedStatus::solved);
        // The same problem, entry for entry, so the same choice among equal optima.
        EXPECT_EQ(b.status, AugmentedStatus::solved);
        EXPECT_EQ(a.colOfRow, b.colOfRow);
        EXPECT_EQ(a.rowOfCol, b.rowOfCol);
        EXPECT_EQ(b.colOfRow, c.colOfRow);
        // A complete assignment of the m + n rows.
        for (int64_t r = 1; r <= p.m + p.n; ++r)
            EXPECT_EQ(a.rowOfCol[static_cast<size_t>(a.colOfRow[static_cast<size_t>(r)])], r);
        std::vector<bool> used(static_cast<size_t>(p.n), false);
        EXPECT_NEAR(totalOf(p, a, unmatched, squared), cheapest(p, 0, used, unmatched, squared), 1e-9);
    }
}

TEST(AugmentedProblem, TheSquareProblemIsLaidOutAsDocumented) {
    // One row, two columns: the pair (1, 2) at 0.5 is worth taking against 2 * 1.
    Pairs p{1, 2, {kNaN, 0.5}};
    const auto c = compress<int64_t>(p, Compression::byColumns);
    const Solved s = solve(c.view(p, Compression::byColumns), 1.0, false);
    ASSERT_EQ(s.status, AugmentedStatus::solved);
    // Row 1 takes column 2; row m + 1 (column 1 left) its column 1; row m + 2 the spare n + 1.
    EXPECT_EQ(s.colOfRow, (std::vector<int32_t>{0, 2, 1, 3}));
    // Unmatched at 0.1: leaving both apart (0.2) is cheaper than the pair.
    const Solved apart = solve(c.view(p, Compression::byColumns), 0.1, false);
    EXPECT_EQ(apart.colOfRow, (std::vector<int32_t>{0, 3, 1, 2}));
}

TEST(AugmentedProblem, RefusesWhatWouldLeaveItsArrays) {
    // The 2-by-2 matrix with pairs (0, 0) and (1, 1), by columns, and variations of it.
    struct Case {
        const char* what;
        std::vector<int64_t> start, index;
        std::vector<double> value;
        double unmatched;
        bool squared;
        AugmentedStatus status;
    };
    const std::vector<Case> cases = {
        {"sound", {0, 1, 2}, {0, 1}, {1, 2}, 1, false, AugmentedStatus::solved},
        {"first start not 0", {1, 1, 2}, {0, 1}, {1, 2}, 1, false, AugmentedStatus::badLayout},
        {"starts decrease", {0, 2, 1}, {0, 1}, {1, 2}, 1, false, AugmentedStatus::badLayout},
        {"last start past the entries", {0, 1, 3}, {0, 1}, {1, 2}, 1, false, AugmentedStatus::badLayout},
        {"start negative", {0, -1, 2}, {0, 1}, {1, 2}, 1, false, AugmentedStatus::badLayout},
        {"index past the rows", {0, 1, 2}, {0, 2}, {1, 2}, 1, false, AugmentedStatus::badPairs},
        {"index at the last row", {0, 1, 2}, {0, 1}, {1, 2}, 1, false, AugmentedStatus::solved},
        {"index negative", {0, 1, 2}, {-1, 1}, {1, 2}, 1, false, AugmentedStatus::badPairs},
        {"a pair twice", {0, 2, 2}, {0, 0}, {1, 2}, 1, false, AugmentedStatus::badPairs},
        {"descending in a column", {0, 2, 2}, {1, 0}, {1, 2}, 1, false, AugmentedStatus::badPairs},
        {"NaN cost", {0, 1, 2}, {0, 1}, {kNaN, 2}, 1, false, AugmentedStatus::badPairs},
        {"infinite cost", {0, 1, 2}, {0, 1}, {1, -kInf}, 1, false, AugmentedStatus::badPairs},
        {"a square beyond doubles", {0, 1, 2}, {0, 1}, {1, 1e155}, 1, true, AugmentedStatus::badPairs},
        {"a square within doubles", {0, 1, 2}, {0, 1}, {1, 1e154}, 1, true, AugmentedStatus::solved},
        {"the same value unsquared", {0, 1, 2}, {0, 1}, {1, 1e155}, 1, false, AugmentedStatus::solved},
        {"unmatched infinite", {0, 1, 2}, {0, 1}, {1, 2}, kInf, false, AugmentedStatus::badPairs},
        {"unmatched NaN", {0, 1, 2}, {0, 1}, {1, 2}, kNaN, false, AugmentedStatus::badPairs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PairMatrix<int64_t> matrix;
        matrix.rows = 2;
        matrix.cols = 2;
        matrix.start = c.start.data();
        matrix.index = c.index.data();
        matrix.value = c.value.data();
        matrix.entries = static_cast<int64_t>(c.value.size());
        EXPECT_EQ(solve(matrix, c.unmatched, c.squared).status, c.status);
    }
    // An unsigned index past the signed range, and sides past 32-bit row ends (no entries read).
    const std::vector<std::size_t> start = {0, 1}, huge = {std::numeric_limits<std::size_t>::max()};
    const std::vector<double> one = {1};
    PairMatrix<std::size_t> unsignedMatrix;
    unsignedMatrix.rows = 1;
    unsignedMatrix.cols = 1;
    unsignedMatrix.start = start.data();
    unsignedMatrix.index = huge.data();
    unsignedMatrix.value = one.data();
    unsignedMatrix.entries = 1;
    std::vector<int32_t> colOfRow(3), rowOfCol(3);
    EXPECT_EQ(assignment::solveAugmented(unsignedMatrix, 1.0, false, colOfRow.data(), rowOfCol.data()),
              AugmentedStatus::badPairs);
    const std::vector<int64_t> noStarts = {0};
    PairMatrix<int64_t> wide;
    wide.rows = 2147483646;
    wide.cols = 0;
    wide.start = noStarts.data();
    EXPECT_EQ(assignment::solveAugmented(wide, 1.0, false, colOfRow.data(), rowOfCol.data()),
              AugmentedStatus::tooLarge);
}

class LinkpointsAugmentTest : public ::testing::Test {
protected:
    void SetUp() override { plugin_ = mextest::loadFresh("linkpoints_augment"); }
    std::unique_ptr<mexhost::Plugin> plugin_;
};

std::vector<double> column(const mxArray* array) {
    const double* pr = mxGetPr(array);
    return std::vector<double>(pr, pr + mxGetNumberOfElements(array));
}

TEST_F(LinkpointsAugmentTest, GivesTheSharedPiecesAssignmentOfDsOwnArrays) {
    std::mt19937 random(6);
    for (int trial = 0; trial < 60; ++trial) {
        SCOPED_TRACE(trial);
        const Pairs p = randomPairs(random);
        // D is nA-by-nB with the points of XA as rows: the transpose of the pairs' table.
        std::vector<mexhost::Triplet> entries;
        for (int64_t i = 0; i < p.m; ++i)
            for (int64_t j = 0; j < p.n; ++j)
                if (!std::isnan(p.get(i, j)))
                    entries.push_back({static_cast<mwIndex>(j), static_cast<mwIndex>(i), p.get(i, j)});
        const ArrayPtr D = mexhost::sparseMatrix(static_cast<mwSize>(p.n), static_cast<mwSize>(p.m), entries);
        const ArrayPtr unmatched = mexhost::doubleScalar(trial % 2 ? 0.75 : 2.0);
        const mexhost::CallResult result = plugin_->call(2, {D.get(), unmatched.get()});
        ASSERT_TRUE(mextest::succeeded(result));
        const auto byColumns = compress<int64_t>(p, Compression::byColumns);
        const Solved s = solve(byColumns.view(p, Compression::byColumns), trial % 2 ? 0.75 : 2.0, true);
        ASSERT_EQ(s.status, AugmentedStatus::solved);
        EXPECT_EQ(column(result.outputs[0].get()), std::vector<double>(s.colOfRow.begin() + 1, s.colOfRow.end()));
        EXPECT_EQ(column(result.outputs[1].get()), std::vector<double>(s.rowOfCol.begin() + 1, s.rowOfCol.end()));
        EXPECT_EQ(mxGetN(result.outputs[0].get()), 1u);
        // One output asked for: the first alone.
        const mexhost::CallResult first = plugin_->call(1, {D.get(), unmatched.get()});
        ASSERT_TRUE(mextest::succeeded(first));
        EXPECT_EQ(column(first.outputs[0].get()), column(result.outputs[0].get()));
    }
}

TEST_F(LinkpointsAugmentTest, RefusesEveryInputOutsideTheContract) {
    const ArrayPtr D = mexhost::sparseMatrix(2, 2, {{0, 0, 1.0}, {1, 1, 2.0}});
    const ArrayPtr twice = mexhost::sparseMatrix(2, 1, {{0, 0, 1.0}, {0, 0, 2.0}});
    const ArrayPtr nan = mexhost::sparseMatrix(2, 1, {{1, 0, kNaN}});
    const ArrayPtr big = mexhost::sparseMatrix(1, 1, {{0, 0, 1e155}});
    ArrayPtr broken = mexhost::sparseMatrix(1, 2, {{0, 0, 1.0}}, 1);
    mxGetJc(broken.get())[2] = 2;  // past its one stored entry
    const ArrayPtr full = mexhost::doubleMatrix(2, 2, {0, 1, 1, 0});
    const ArrayPtr ints = mexhost::int32Matrix(1, 1, {1});
    const ArrayPtr c = mexhost::doubleScalar(1.0);
    const ArrayPtr pair = mexhost::doubleMatrix(1, 2, {1, 1});
    const ArrayPtr inf = mexhost::doubleScalar(kInf);
    const ArrayPtr notANumber = mexhost::doubleScalar(kNaN);
    const ArrayPtr sparseC = mexhost::sparseMatrix(1, 1, {{0, 0, 1.0}});
    const std::string id = "mexplugins:linkpoints_augment:";
    const std::string nargin = "Error: linkpoints_augment takes two inputs (D, costUnmatched).";
    const std::string costWords = "Error: costUnmatched (input 2) must be a real finite double scalar; it is ";
    const std::string pairWords =
        "Error: D (input 1) must hold each pair once, rows ascending within its size, each with a finite square.";
    mextest::expectRefusals(
        *plugin_, {{1, {D.get()}, nargin, id + "nargin"},
                   {1, {D.get(), c.get(), c.get()}, nargin, id + "nargin"},
                   {3, {D.get(), c.get()}, "Error: linkpoints_augment gives at most two outputs.", id + "nargout"},
                   {1,
                    {full.get(), c.get()},
                    "Error: D (input 1) must be a real sparse double matrix; it is a 2-by-2 double array.",
                    id + "badInput"},
                   {1,
                    {ints.get(), c.get()},
                    "Error: D (input 1) must be a real sparse double matrix; it is a 1-by-1 int32 array.",
                    id + "badInput"},
                   {1, {D.get(), pair.get()}, costWords + "a 1-by-2 double array.", id + "badInput"},
                   {1, {D.get(), sparseC.get()}, costWords + "a sparse 1-by-1 double array.", id + "badInput"},
                   {1, {D.get(), ints.get()}, costWords + "a 1-by-1 int32 array.", id + "badInput"},
                   {1, {D.get(), inf.get()}, costWords + "Inf.", id + "badInput"},
                   {1, {D.get(), notANumber.get()}, costWords + "NaN.", id + "badInput"},
                   {1, {twice.get(), c.get()}, pairWords, id + "badInput"},
                   {1, {nan.get(), c.get()}, pairWords, id + "badInput"},
                   {1, {big.get(), c.get()}, pairWords, id + "badInput"},
                   {1,
                    {broken.get(), c.get()},
                    "Error: D (input 1) is a sparse matrix whose column starts do not fit its entries.",
                    id + "badInput"}});
}

TEST_F(LinkpointsAugmentTest, EmptySetsGiveEmptyColumns) {
    const ArrayPtr c = mexhost::doubleScalar(1.0);
    for (auto [nA, nB] : {std::pair<mwSize, mwSize>{0, 0}, {0, 3}, {2, 0}}) {
        SCOPED_TRACE(testing::Message() << nA << " by " << nB);
        const ArrayPtr D = mexhost::sparseMatrix(nA, nB, {});
        const mexhost::CallResult result = plugin_->call(2, {D.get(), c.get()});
        ASSERT_TRUE(mextest::succeeded(result));
        // Each point its own "unlinked" entry: row j (XB) column nA + j, row nB + i column i.
        std::vector<double> expected;
        for (mwSize j = 1; j <= nB; ++j) expected.push_back(static_cast<double>(nA + j));
        for (mwSize i = 1; i <= nA; ++i) expected.push_back(static_cast<double>(i));
        EXPECT_EQ(column(result.outputs[0].get()), expected);
        EXPECT_EQ(mxGetM(result.outputs[0].get()), nA + nB);
        EXPECT_EQ(mxGetN(result.outputs[0].get()), 1u);
    }
}

}  // namespace
