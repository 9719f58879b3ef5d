// offsetgrid through the embedded host: the two difference matrices, their storage order and
// antisymmetry, NaN confined to its row or column, and every refusal.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "mex_test.h"
#include "points.h"

namespace {

using geometrytest::points;
using geometrytest::values;
using mexhost::ArrayPtr;
using mextest::succeeded;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

class OffsetgridTest : public ::testing::Test {
protected:
    void SetUp() override { plugin_ = mextest::loadFresh("offsetgrid"); }

    // DX and DY, column by column, checked for shape.
    std::pair<std::vector<double>, std::vector<double>> run(const ArrayPtr& X1, const ArrayPtr& X2) {
        auto result = plugin_->call(2, {X1.get(), X2.get()});
        EXPECT_TRUE(succeeded(result));
        if (!result.ok()) return {};
        for (const auto& out : result.outputs) {
            EXPECT_EQ(mxGetM(out.get()), mxGetM(X1.get()));
            EXPECT_EQ(mxGetN(out.get()), mxGetM(X2.get()));
        }
        return {values(result.outputs[0].get()), values(result.outputs[1].get())};
    }

    std::unique_ptr<mexhost::Plugin> plugin_;
};

TEST_F(OffsetgridTest, GivesSecondSetMinusFirstSet) {
    struct Case {
        const char* name;
        std::vector<std::vector<double>> X1, X2;
        std::vector<double> DX, DY;
    };
    const Case cases[] = {
        {"two points against one", {{0, 0}, {1, 2}}, {{3, 5}}, {3, 2}, {5, 3}},
        {"one point against two", {{1, 1}}, {{1, 1}, {4, -1}}, {0, 3}, {0, -2}},
        {"storage order", {{0, 0}, {1, 10}}, {{2, 20}, {3, 30}}, {2, 1, 3, 2}, {20, 10, 30, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [DX, DY] = run(points(c.X1), points(c.X2));
        EXPECT_EQ(DX, c.DX);
        EXPECT_EQ(DY, c.DY);
    }
}

TEST_F(OffsetgridTest, SwappingTheSetsNegatesAndTransposes) {
    std::mt19937 random(3);
    std::uniform_real_distribution<double> coordinate(-5, 5);
    // Past a vector width, with a remainder; and outputs large enough for blocks of their own,
    // filled by several threads where the machine has the cores.
    const std::pair<mwSize, mwSize> sizes[] = {{37, 11}, {1100, 500}};
    for (auto [M, N] : sizes) {
        SCOPED_TRACE(std::to_string(M) + " by " + std::to_string(N));
        std::vector<double> a(static_cast<std::size_t>(M) * 2), b(static_cast<std::size_t>(N) * 2);
        for (double& v : a) v = coordinate(random);
        for (double& v : b) v = coordinate(random);
        auto [DX, DY] = run(mexhost::doubleMatrix(M, 2, a), mexhost::doubleMatrix(N, 2, b));
        auto [EX, EY] = run(mexhost::doubleMatrix(N, 2, b), mexhost::doubleMatrix(M, 2, a));
        ASSERT_EQ(DX.size(), static_cast<std::size_t>(M) * static_cast<std::size_t>(N));
        int wrong = 0;
        for (mwSize i = 0; i < M; ++i) {
            for (mwSize j = 0; j < N; ++j) {
                auto ij = static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * static_cast<std::size_t>(M);
                auto ji = static_cast<std::size_t>(j) + static_cast<std::size_t>(i) * static_cast<std::size_t>(N);
                wrong += DX[ij] != b[static_cast<std::size_t>(j)] - a[static_cast<std::size_t>(i)];
                wrong += DY[ij] != b[static_cast<std::size_t>(j + N)] - a[static_cast<std::size_t>(i + M)];
                wrong += DX[ij] != -EX[ji];
                wrong += DY[ij] != -EY[ji];
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(OffsetgridTest, NaNStaysInItsRowOrColumn) {
    auto [DX, DY] = run(points({{kNaN, 0}, {0, 0}}), points({{1, 1}, {2, kNaN}}));
    // DX: row 0 (the NaN x of X1) only; DY: column 1 (the NaN y of X2) only.
    EXPECT_TRUE(std::isnan(DX[0]) && std::isnan(DX[2]));
    EXPECT_EQ(DX[1], 1.0);
    EXPECT_EQ(DX[3], 2.0);
    EXPECT_EQ(DY[0], 1.0);
    EXPECT_EQ(DY[1], 1.0);
    EXPECT_TRUE(std::isnan(DY[2]) && std::isnan(DY[3]));
}

TEST_F(OffsetgridTest, EmptySets) {
    auto [DX, DY] = run(mexhost::doubleMatrix(0, 2), mexhost::doubleMatrix(3, 2));
    EXPECT_TRUE(DX.empty() && DY.empty());
    auto [EX, EY] = run(mexhost::doubleMatrix(2, 2), mexhost::doubleMatrix(0, 2));
    EXPECT_TRUE(EX.empty() && EY.empty());
}

// Results whose element or byte count exceeds the address space end with "Out of memory."
// before anything is written. On a 32-bit host the products wrap: 65536 by 65600 pairs are
// 2^32 + 2^22 elements, 4194304 in 32 bits; 32768 by 16385 elements fit 32 bits, their bytes do
// not. Elsewhere the host's allocation limit refuses them the same way.
TEST_F(OffsetgridTest, RefusesResultsBeyondTheAddressSpace) {
    const std::pair<mwSize, mwSize> sizes[] = {{65536, 65600}, {70000, 70000}, {32768, 16385}, {16385, 32768}};
    for (auto [M, N] : sizes) {
        SCOPED_TRACE(std::to_string(M) + " by " + std::to_string(N));
        ArrayPtr X1 = mexhost::doubleMatrix(M, 2);
        ArrayPtr X2 = mexhost::doubleMatrix(N, 2);
        const std::size_t inputs = (static_cast<std::size_t>(M) + static_cast<std::size_t>(N)) * 2 * sizeof(double);
        const std::size_t previous = mexhost::setAllocationLimit(inputs + (std::size_t{256} << 20));
        EXPECT_TRUE(mextest::failsWith(*plugin_, 2, {X1.get(), X2.get()}, "Out of memory."));
        mexhost::setAllocationLimit(previous);
    }
}

TEST_F(OffsetgridTest, RefusesBadArgumentsInOrder) {
    ArrayPtr X = points({{0, 0}, {1, 1}});
    ArrayPtr X3 = points({{0, 0, 0}});
    ArrayPtr X1col = points({{0}});
    ArrayPtr empty = mexhost::doubleMatrix(0, 0);
    ArrayPtr ints = mexhost::int32Matrix(2, 2);
    ArrayPtr text = mexhost::charArray("ab");
    ArrayPtr sparse = mexhost::sparseMatrix(2, 2, {{0, 0, 1.0}});
    ArrayPtr cube = geometrytest::array3d(2, 2, 2);
    ArrayPtr column3d = geometrytest::array3d(2, 1, 2);
    ArrayPtr text3 = mexhost::charArray("abc");
    const std::string nargs = "Two input parameters required.";
    const std::string nout = "Two output parameters required.";
    const std::string type = "Input argument must be of type double.";
    const std::string only2d = "Only 2D point coordinates are supported.";
    const std::vector<mextest::Refusal> cases = {
        {2, {X.get()}, nargs},
        {2, {X.get(), X.get(), X.get()}, nargs},
        {1, {X.get(), X.get(), X.get()}, nargs},
        {1, {X.get(), X.get()}, nout},
        {0, {X.get(), X.get()}, nout},
        {3, {X.get(), X.get()}, nout},
        {1, {ints.get(), X.get()}, nout},
        {2, {ints.get(), X.get()}, type},
        {2, {X.get(), text.get()}, type},
        {2, {X.get(), sparse.get()}, type},
        // An N-D set is refused for its shape before its columns are counted (a 2-by-2-by-2 array
        // would read as 4 columns); the plug-in's own column check comes before the other refusals
        // it adds: a text or int32 set with 3 columns is refused for its columns.
        {2,
         {cube.get(), X3.get()},
         "Point coordinates must be a matrix with one point per row: X1 is a 2-by-2-by-2 double array."},
        {2,
         {X.get(), cube.get()},
         "Point coordinates must be a matrix with one point per row: X2 is a 2-by-2-by-2 double array."},
        {2, {X.get(), text3.get()}, only2d},
        {2,
         {column3d.get(), X.get()},
         "Point coordinates must be a matrix with one point per row: X1 is a 2-by-1-by-2 double array."},
        {2, {X3.get(), X.get()}, only2d},
        {2, {X.get(), X1col.get()}, only2d},
        {2, {empty.get(), X.get()}, only2d},
    };
    mextest::expectRefusals(*plugin_, cases);
}

}  // namespace
