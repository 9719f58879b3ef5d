// spangrid through the embedded host: distances against the plain formula bit for bit, the
// scaled distance where squares overflow or underflow, shapes, and every refusal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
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

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

class SpangridTest : public ::testing::Test {
protected:
    void SetUp() override { plugin_ = mextest::loadFresh("spangrid"); }

    // The M-by-N result of spangrid(X1, X2), checked for shape.
    std::vector<double> run(const ArrayPtr& X1, const ArrayPtr& X2) {
        auto result = plugin_->call(1, {X1.get(), X2.get()});
        EXPECT_TRUE(succeeded(result));
        if (!result.ok()) return {};
        const mxArray* D = result.outputs[0].get();
        EXPECT_FALSE(mxIsSparse(D));
        EXPECT_EQ(mxGetM(D), mxGetM(X1.get()));
        EXPECT_EQ(mxGetN(D), mxGetM(X2.get()));
        return values(D);
    }

    std::unique_ptr<mexhost::Plugin> plugin_;
};

// The plain formula, pair by pair, summed y, x, z.
std::vector<double> plain(const std::vector<double>& X1, mwSize M, const std::vector<double>& X2, mwSize N, mwSize D) {
    std::vector<double> out;
    for (mwSize j = 0; j < N; ++j) {
        for (mwSize i = 0; i < M; ++i) {
            double d[3] = {0, 0, 0};
            for (mwSize k = 0; k < D; ++k)
                d[k] = X2[static_cast<std::size_t>(j + k * N)] - X1[static_cast<std::size_t>(i + k * M)];
            if (D == 1) {
                out.push_back(std::fabs(d[0]));
            } else {
                double s = d[1] * d[1] + d[0] * d[0];
                if (D == 3) s = s + d[2] * d[2];
                out.push_back(std::sqrt(s));
            }
        }
    }
    return out;
}

TEST_F(SpangridTest, GivesTheDistanceOfEveryPair) {
    struct Case {
        const char* name;
        std::vector<std::vector<double>> X1, X2;
        std::vector<double> expected;  // column by column
    };
    const double big = std::ldexp(1.0, 600);
    const double tiny = std::ldexp(1.0, -600);
    const Case cases[] = {
        {"two points against one in 2-D", {{0, 0}, {3, 4}}, {{0, 0}}, {0, 5}},
        {"1-D stores the absolute difference", {{5}, {1}}, {{3}, {7}}, {2, 2, 2, 6}},
        {"3-D", {{0, 0, 0}}, {{2, 3, 6}, {1, 0, 0}}, {7, 1}},
        {"NaN coordinate gives NaN for its point only", {{0, kNaN}, {0, 0}}, {{3, 4}}, {kNaN, 5}},
        {"squares that overflow", {{0, 0}}, {{3 * big, 4 * big}}, {5 * big}},
        {"squares that underflow", {{0, 0}}, {{3 * tiny, 4 * tiny}}, {5 * tiny}},
        {"1e-170 apart is not coincident", {{0, 0, 0}}, {{1e-170, 0, 0}}, {1e-170}},
        {"1e200 apart", {{0, 0}}, {{1e200, 0}}, {1e200}},
        {"difference beyond the largest double",
         {{-1e308, 0}},
         {{1e308, 0}},
         {std::numeric_limits<double>::infinity()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(sameBits(run(points(c.X1), points(c.X2)), c.expected));
    }
}

TEST_F(SpangridTest, EmptyAndCoordinateFreeSets) {
    EXPECT_TRUE(run(mexhost::doubleMatrix(0, 2), mexhost::doubleMatrix(4, 2)).empty());
    EXPECT_TRUE(run(mexhost::doubleMatrix(3, 3), mexhost::doubleMatrix(0, 3)).empty());
    EXPECT_EQ(run(mexhost::doubleMatrix(3, 0), mexhost::doubleMatrix(4, 0)), std::vector<double>(12, 0.0));
}

// Ordinary points keep the plain formula's bits; at any scale, multiplying every coordinate by
// a power of two multiplies every distance by it exactly.
TEST_F(SpangridTest, MatchesThePlainFormulaAndScalesExactly) {
    std::mt19937 random(5);
    std::uniform_real_distribution<double> coordinate(-10, 10);
    for (mwSize D = 1; D <= 3; ++D) {
        for (int trial = 0; trial < 12; ++trial) {
            mwSize M = 1 + static_cast<mwSize>(random() % 70);
            mwSize N = 1 + static_cast<mwSize>(random() % 9);
            std::vector<double> X1(static_cast<std::size_t>(M * D)), X2(static_cast<std::size_t>(N * D));
            for (double& v : X1) v = trial % 3 ? coordinate(random) : std::round(coordinate(random));
            for (double& v : X2) v = trial % 3 ? coordinate(random) : std::round(coordinate(random));
            auto ordinary = run(mexhost::doubleMatrix(M, D, X1), mexhost::doubleMatrix(N, D, X2));
            EXPECT_TRUE(sameBits(ordinary, plain(X1, M, X2, N, D))) << "D " << D << ", trial " << trial;
            for (int e : {-1070, -700, -540, 400, 600, 1000}) {
                auto scale = [e](std::vector<double> v) {
                    for (double& x : v) x = std::ldexp(x, e);
                    return v;
                };
                auto scaled = run(mexhost::doubleMatrix(M, D, scale(X1)), mexhost::doubleMatrix(N, D, scale(X2)));
                // Below the normal range the coordinates themselves lose bits; compare there
                // against the scaled-up result of the same (rounded) coordinates.
                std::vector<double> expected = ordinary;
                if (e < -1000) {
                    auto back = [e](std::vector<double> v) {
                        for (double& x : v) x = std::ldexp(x, -e);
                        return v;
                    };
                    expected =
                        run(mexhost::doubleMatrix(M, D, back(scale(X1))), mexhost::doubleMatrix(N, D, back(scale(X2))));
                }
                for (double& v : expected) v = std::ldexp(v, e);
                EXPECT_TRUE(sameBits(scaled, expected)) << "D " << D << ", trial " << trial << ", 2^" << e;
            }
        }
    }
}

// Results of several megabytes come from a block of the plug-in's own, filled by several
// threads where the machine has the cores: the same values and shape; and when memory runs out,
// "Out of memory." with nothing left behind.
TEST_F(SpangridTest, LargeResults) {
    std::mt19937 random(8);
    std::uniform_real_distribution<double> coordinate(-100, 100);
    const mwSize M = 1500, N = 800;  // 9.6 MB of distances
    for (mwSize D = 1; D <= 3; ++D) {
        SCOPED_TRACE("D " + std::to_string(D));
        std::vector<double> X1(static_cast<std::size_t>(M * D)), X2(static_cast<std::size_t>(N * D));
        for (double& v : X1) v = coordinate(random);
        for (double& v : X2) v = coordinate(random);
        EXPECT_TRUE(sameBits(run(mexhost::doubleMatrix(M, D, X1), mexhost::doubleMatrix(N, D, X2)),
                             plain(X1, M, X2, N, D)));
    }
    ArrayPtr X1 = mexhost::doubleMatrix(M, 2);
    ArrayPtr X2 = mexhost::doubleMatrix(N, 2);
    const std::size_t arrays = mexhost::liveArrayCount();
    const std::size_t blocks = mexhost::liveBlockCount();
    const std::size_t previous = mexhost::setAllocationLimit(std::size_t{4} << 20);
    auto result = plugin_->call(1, {X1.get(), X2.get()});
    mexhost::setAllocationLimit(previous);
    EXPECT_TRUE(result.faults.empty());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(*result.error, "Out of memory.");
    EXPECT_EQ(mexhost::liveArrayCount(), arrays);
    EXPECT_EQ(mexhost::liveBlockCount(), blocks);
}

// Results whose element or byte count exceeds the address space end with "Out of memory."
// before anything is written. On a 32-bit host the products wrap: 65536 by 65600 pairs are
// 2^32 + 2^22 elements, 4194304 in 32 bits; 32768 by 16385 elements fit 32 bits, their bytes do
// not. Elsewhere the host's allocation limit refuses them the same way.
TEST_F(SpangridTest, RefusesResultsBeyondTheAddressSpace) {
    struct Case {
        mwSize M, N, D;
    };
    const Case cases[] = {{65536, 65600, 1}, {70000, 70000, 2}, {32768, 16385, 3}, {2, 2147483647, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.M) + " by " + std::to_string(c.N) + " in " + std::to_string(c.D) + "-D");
        // Points without coordinates hold no data: 2 by 2^31 - 1 zero distances from inputs
        // of no size.
        ArrayPtr X1 = mexhost::doubleMatrix(c.M, c.D);
        ArrayPtr X2 = mexhost::doubleMatrix(c.N, c.D);
        const std::size_t inputs = (static_cast<std::size_t>(c.M) + static_cast<std::size_t>(c.N)) *
                                   static_cast<std::size_t>(c.D) * sizeof(double);
        const std::size_t previous = mexhost::setAllocationLimit(inputs + (std::size_t{256} << 20));
        EXPECT_TRUE(mextest::failsWith(*plugin_, 1, {X1.get(), X2.get()}, "Out of memory."));
        mexhost::setAllocationLimit(previous);
    }
}

TEST_F(SpangridTest, RefusesBadArgumentsInOrder) {
    ArrayPtr X2d = points({{0, 0}, {1, 1}});
    ArrayPtr X3d = points({{0, 0, 0}});
    ArrayPtr X4d = points({{0, 0, 0, 0}});
    ArrayPtr ints = mexhost::int32Matrix(2, 2);
    ArrayPtr text = mexhost::charArray("ab");
    ArrayPtr sparse = mexhost::sparseMatrix(2, 2, {{0, 0, 1.0}});
    ArrayPtr cube = geometrytest::array3d(2, 1, 2);
    ArrayPtr cube2 = geometrytest::array3d(2, 2, 2);
    const std::string nargs = "Two input parameters required.";
    const std::string nout = "One output parameter required.";
    const std::string type = "Input argument must be of type double.";
    const std::string dims = "Point coordinates in more than 3 dimensions are not supported.";
    const std::string differ = "The points in the coordinate matrices have different number of dimensions.";
    const std::vector<mextest::Refusal> cases = {
        {1, {X2d.get()}, nargs},
        {1, {X2d.get(), X2d.get(), X2d.get()}, nargs},
        {2, {X2d.get(), X2d.get(), X2d.get()}, nargs},
        {2, {X2d.get(), X2d.get()}, nout},
        {2, {ints.get(), X2d.get()}, nout},
        {1, {ints.get(), X2d.get()}, type},
        {1, {X2d.get(), text.get()}, type},
        {1, {sparse.get(), X4d.get()}, type},
        {1,
         {X2d.get(), cube.get()},
         "Point coordinates must be a matrix with one point per row: X2 is a 2-by-1-by-2 double array."},
        // An N-D set is refused for its shape before its columns are counted (a 2-by-2-by-2
        // array would read as 4 columns), whichever set it is.
        {1,
         {cube2.get(), X4d.get()},
         "Point coordinates must be a matrix with one point per row: X1 is a 2-by-2-by-2 double array."},
        {1,
         {cube2.get(), cube2.get()},
         "Point coordinates must be a matrix with one point per row: X1 is a 2-by-2-by-2 double array."},
        {1,
         {X2d.get(), cube2.get()},
         "Point coordinates must be a matrix with one point per row: X2 is a 2-by-2-by-2 double array."},
        {1, {X4d.get(), X4d.get()}, dims},
        {1, {X2d.get(), X4d.get()}, dims},
        {1, {X2d.get(), X3d.get()}, differ},
    };
    mextest::expectRefusals(*plugin_, cases);
}

TEST_F(SpangridTest, AcceptsZeroOutputs) {
    ArrayPtr X = points({{1, 1}});
    auto result = plugin_->call(0, {X.get(), X.get()});
    ASSERT_TRUE(succeeded(result));
    EXPECT_EQ(values(result.outputs[0].get()), std::vector<double>{0.0});
}

}  // namespace
