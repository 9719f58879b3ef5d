// spangridcut through the embedded host: entries, values and order, capacities, memory that
// follows the result from call to call, running out of memory, the kept helpers, and every
// refusal. The tests that force the grid's threads or refuse their memory load a build of the
// same source with hooks for that (tests/plugins/spangridcut_hooked.cpp).
#include <gtest/gtest.h>

#ifdef __linux__
#include <dirent.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "mex_test.h"
#include "points.h"

namespace {

using mexhost::ArrayPtr;
using mexhost::Triplet;
using mextest::args;
using mextest::sparseEquals;
using mextest::succeeded;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

class SpangridcutTest : public ::testing::Test {
protected:
    void SetUp() override { plugin_ = mextest::loadFresh("spangridcut"); }

    // Calls with X1, X2, the cut-off and, when given, the zero-distance value.
    mexhost::CallResult run(const ArrayPtr& X1, const ArrayPtr& X2, double cutoff,
                            std::optional<double> zeroValue = std::nullopt) {
        ArrayPtr c = mexhost::doubleScalar(cutoff);
        ArrayPtr z = mexhost::doubleScalar(zeroValue.value_or(0));
        std::vector<const mxArray*> in{X1.get(), X2.get(), c.get()};
        if (zeroValue) in.push_back(z.get());
        return plugin_->call(1, in);
    }

    // The hooked build of the plug-in in place of the shipped one, and its hook for the grid's
    // threads (and whether their memory is refused).
    using ThreadsHook = void (*)(int, int);
    ThreadsHook loadHooked() {
        plugin_.reset();
        plugin_ = mextest::loadFresh("spangridcut_hooked");
        return reinterpret_cast<ThreadsHook>(plugin_->symbol("spangridcutThreads"));
    }

    std::unique_ptr<mexhost::Plugin> plugin_;
};

using geometrytest::points;

TEST_F(SpangridcutTest, StoresEveryPairWithinTheCutoff) {
    struct Case {
        const char* name;
        std::vector<std::vector<double>> X1, X2;
        double cutoff;
        std::optional<double> zeroValue;
        std::vector<Triplet> expected;
    };
    const Case cases[] = {
        {"2-D with a coincident pair",
         {{0, 0}, {1, 0}, {5, 5}},
         {{0, 0}, {1, 1}},
         1.5,
         std::nullopt,
         {{0, 0, 1e-10}, {1, 0, 1.0}, {0, 1, std::sqrt(2.0)}, {1, 1, 1.0}}},
        {"given zero-distance value", {{2, 2}}, {{2, 2}}, 1, 0.25, {{0, 0, 0.25}}},
        {"zero-distance value 0 is still stored", {{2, 2}}, {{2, 2}}, 1, 0.0, {{0, 0, 0.0}}},
        {"exactly at the cut-off, 2-D", {{0, 0}}, {{3, 4}}, 5, std::nullopt, {{0, 0, 5.0}}},
        {"exactly at the cut-off, 3-D", {{0, 0, 0}}, {{2, 3, 6}}, 7, std::nullopt, {{0, 0, 7.0}}},
        {"just past the cut-off", {{0, 0}}, {{3, 4}}, std::nextafter(5.0, 0.0), std::nullopt, {}},
        {"negative cut-off", {{0, 0}}, {{0, 0}}, -1, std::nullopt, {}},
        {"1-D signed difference", {{5}}, {{3}}, 2, std::nullopt, {{0, 0, -2.0}}},
        {"1-D positive difference", {{3}}, {{5}}, 2, std::nullopt, {{0, 0, 2.0}}},
        {"1-D outside", {{0}}, {{0.9}}, 0.5, std::nullopt, {}},
        {"NaN coordinate drops its pairs", {{0, kNaN}, {0, 0}}, {{0, 0}, {kNaN, 1}}, 10, std::nullopt, {{1, 0, 1e-10}}},
        {"NaN cut-off keeps nothing", {{0, 0}}, {{0, 0}}, kNaN, std::nullopt, {}},
        {"infinite cut-off keeps infinite differences",
         {{0}, {kInf}},
         {{1}},
         kInf,
         std::nullopt,
         {{0, 0, 1.0}, {1, 0, -kInf}}},
        {"1-by-3 row is one point in 3-D", {{1, 2, 3}}, {{1, 2, 4}, {9, 9, 9}}, 1, std::nullopt, {{0, 0, 1.0}}},
        {"squares that overflow", {{0, 0}}, {{1e200, 0}, {0, 2e300}}, 1e300, std::nullopt, {{0, 0, 1e200}}},
        {"squares that underflow are not coincident", {{0, 0}}, {{1e-170, 0}}, 1e-160, std::nullopt, {{0, 0, 1e-170}}},
        {"scaled exactly", {{0, 0, 0}}, {{0x3p-600, 0x4p-600, 0}}, 1, std::nullopt, {{0, 0, 0x5p-600}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArrayPtr X1 = points(c.X1);
        ArrayPtr X2 = points(c.X2);
        auto result = run(X1, X2, c.cutoff, c.zeroValue);
        ASSERT_TRUE(succeeded(result));
        auto nzmax = std::max<mwSize>(1, static_cast<mwSize>(c.expected.size()));
        EXPECT_TRUE(sparseEquals(result.outputs[0].get(), static_cast<mwSize>(c.X1.size()),
                                 static_cast<mwSize>(c.X2.size()), c.expected, nzmax));
    }
}

TEST_F(SpangridcutTest, EmptyPointSetsGiveAnEmptyMatrixOfCapacityOne) {
    for (auto [M, N] : {std::pair<mwSize, mwSize>{0, 5}, {4, 0}, {0, 0}}) {
        auto result = run(mexhost::doubleMatrix(M, 2), mexhost::doubleMatrix(N, 2), 1.0);
        ASSERT_TRUE(succeeded(result));
        const mxArray* D = result.outputs[0].get();
        EXPECT_TRUE(sparseEquals(D, M, N, {}, 1));
        const mwIndex* jc = mxGetJc(D);
        EXPECT_TRUE(std::all_of(jc, jc + N + 1, [](mwIndex start) { return start == 0; }));
    }
}

// Without coordinates no pair has a distance: no entries, and no reserve the caller would carry.
TEST_F(SpangridcutTest, ZeroColumnsGiveCapacityOne) {
    auto result = run(mexhost::doubleMatrix(30, 0), mexhost::doubleMatrix(40, 0), 1.0);
    ASSERT_TRUE(succeeded(result));
    EXPECT_TRUE(sparseEquals(result.outputs[0].get(), 30, 40, {}, 1));
}

TEST_F(SpangridcutTest, EveryPairWithinTheCutoffFillsEachColumnInRowOrder) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> coordinate(-1, 1);
    std::vector<double> a(7 * 3), b(9 * 3);
    for (double& v : a) v = coordinate(random);
    for (double& v : b) v = coordinate(random);
    auto result = run(mexhost::doubleMatrix(7, 3, a), mexhost::doubleMatrix(9, 3, b), 100.0);
    ASSERT_TRUE(succeeded(result));
    const mxArray* D = result.outputs[0].get();
    EXPECT_EQ(mxGetNzmax(D), 63);
    auto entries = mexhost::sparseEntries(D);
    ASSERT_EQ(entries.size(), 63u);
    for (std::size_t k = 0; k < entries.size(); ++k) {
        EXPECT_EQ(entries[k].row, static_cast<mwIndex>(k % 7));
        EXPECT_EQ(entries[k].col, static_cast<mwIndex>(k / 7));
    }
}

TEST_F(SpangridcutTest, ThreeInputsEqualFourWithTheDefaultZeroValue) {
    ArrayPtr X = points({{0, 0}, {1, 1}, {0, 0}});
    auto three = run(X, X, 2.0);
    auto four = run(X, X, 2.0, 1e-10);
    ASSERT_TRUE(succeeded(three));
    ASSERT_TRUE(succeeded(four));
    auto expected = mexhost::sparseEntries(three.outputs[0].get());
    EXPECT_TRUE(sparseEquals(four.outputs[0].get(), 3, 3, expected, static_cast<mwSize>(expected.size())));
}

TEST_F(SpangridcutTest, CutoffAndZeroValueAreReadAsScalarsOfAnyClass) {
    ArrayPtr X1 = points({{0}, {4}});
    ArrayPtr X2 = points({{0}, {3}});
    ArrayPtr cutoff = mexhost::int32Matrix(1, 1, {1});
    ArrayPtr zeroValue = mexhost::uint8Matrix(1, 1, {7});
    auto result = plugin_->call(1, {X1.get(), X2.get(), cutoff.get(), zeroValue.get()});
    ASSERT_TRUE(succeeded(result));
    EXPECT_TRUE(sparseEquals(result.outputs[0].get(), 2, 2, {{0, 0, 7.0}, {1, 1, -1.0}}, 2));

    // A logical scalar reads as 0 or 1.
    ArrayPtr yes = mexhost::logicalMatrix(1, 1, {true});
    auto logical = plugin_->call(1, {X1.get(), X2.get(), yes.get()});
    ASSERT_TRUE(succeeded(logical));
    EXPECT_TRUE(sparseEquals(logical.outputs[0].get(), 2, 2, {{0, 0, 1e-10}, {1, 1, -1.0}}, 2));

    // Sparse scalars: one holding 2, and one holding nothing (0).
    ArrayPtr two = mexhost::sparseMatrix(1, 1, {{0, 0, 2.0}});
    ArrayPtr zero = mexhost::sparseMatrix(1, 1, {});
    auto wide = plugin_->call(1, {X1.get(), X2.get(), two.get()});
    ASSERT_TRUE(succeeded(wide));
    EXPECT_TRUE(sparseEquals(wide.outputs[0].get(), 2, 2, {{0, 0, 1e-10}, {1, 1, -1.0}}, 2));
    auto tight = plugin_->call(1, {X1.get(), X2.get(), zero.get()});
    ASSERT_TRUE(succeeded(tight));
    EXPECT_TRUE(sparseEquals(tight.outputs[0].get(), 2, 2, {{0, 0, 1e-10}}, 1));
}

// The shipped plug-in exports its entry and version only: no hook of the tests.
TEST_F(SpangridcutTest, ShipsWithoutTestHooks) {
    EXPECT_NE(plugin_->symbol("mexFunction"), nullptr);
    for (const char* hook : {"spangridcutThreads", "spangridcutKeepWorkingMemory", "spangridcutStorageFraction"})
        EXPECT_EQ(plugin_->symbol(hook), nullptr) << hook;
}

TEST_F(SpangridcutTest, AcceptsZeroOutputs) {
    ArrayPtr X = points({{1}});
    ArrayPtr c = mexhost::doubleScalar(1);
    auto result = plugin_->call(0, {X.get(), X.get(), c.get()});
    ASSERT_TRUE(succeeded(result));
    EXPECT_TRUE(sparseEquals(result.outputs[0].get(), 1, 1, {{0, 0, 1e-10}}, 1));
}

// 100 points at the origin against 50 points within the cut-off and 50 beyond it: 5000 pairs,
// in a result exactly that large, call after call (nothing a call stored changes the next).
TEST_F(SpangridcutTest, RepeatedCallsGiveExactlySizedResults) {
    std::vector<double> near(200, 0.0), far(200, 0.0);
    for (int j = 0; j < 100; ++j) far[static_cast<std::size_t>(j)] = j < 50 ? 0.5 : 10.0;
    ArrayPtr X1 = mexhost::doubleMatrix(100, 2, near);
    ArrayPtr X2 = mexhost::doubleMatrix(100, 2, far);

    auto first = run(X1, X2, 1.0);
    ASSERT_TRUE(succeeded(first));
    EXPECT_EQ(mxGetNzmax(first.outputs[0].get()), 5000);
    EXPECT_EQ(mexhost::sparseEntries(first.outputs[0].get()).size(), 5000u);

    auto second = run(X1, X2, 1.0);
    ASSERT_TRUE(succeeded(second));
    EXPECT_EQ(mxGetNzmax(second.outputs[0].get()), 5000);
    const mxArray* A = first.outputs[0].get();
    const mxArray* B = second.outputs[0].get();
    EXPECT_TRUE(std::equal(mxGetJc(A), mxGetJc(A) + 101, mxGetJc(B)));
    EXPECT_TRUE(std::equal(mxGetIr(A), mxGetIr(A) + 5000, mxGetIr(B)));
}

// One point against ten coincident points: every column holds one entry, and the result all ten.
TEST_F(SpangridcutTest, OneEntryAColumnFillsEveryColumn) {
    auto result = run(points({{0}}), mexhost::doubleMatrix(10, 1), 1.0);
    ASSERT_TRUE(succeeded(result));
    std::vector<Triplet> expected;
    for (mwIndex j = 0; j < 10; ++j) expected.push_back({0, j, 1e-10});
    EXPECT_TRUE(sparseEquals(result.outputs[0].get(), 1, 10, expected, 10));
}

// More pairs than 32 bits can count: points 0, 1, 2, ... on a line against the same, cut-off 0.5,
// keep the min(M, N) coincident pairs, far fewer than one percent of all pairs. Counted in 32
// bits, 65536 * 65536 pairs would be 0 and 70000 * 61360 would be 232704.
TEST_F(SpangridcutTest, PairCountsBeyond32Bits) {
    const std::pair<mwSize, mwSize> sizes[] = {{65536, 65536}, {70000, 61360}};
    for (auto [M, N] : sizes) {
        SCOPED_TRACE(std::to_string(M) + " by " + std::to_string(N));
        plugin_.reset();
        plugin_ = mextest::loadFresh("spangridcut");
        std::vector<double> a(static_cast<std::size_t>(M)), b(static_cast<std::size_t>(N));
        for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<double>(i);
        for (std::size_t j = 0; j < b.size(); ++j) b[j] = static_cast<double>(j);
        auto result = run(mexhost::doubleMatrix(M, 1, a), mexhost::doubleMatrix(N, 1, b), 0.5);
        ASSERT_TRUE(succeeded(result));
        const mxArray* D = result.outputs[0].get();
        const mwSize kept = std::min(M, N);
        EXPECT_EQ(mxGetM(D), static_cast<std::size_t>(M));
        EXPECT_EQ(mxGetN(D), static_cast<std::size_t>(N));
        EXPECT_EQ(mxGetNzmax(D), kept);
        EXPECT_EQ(mxGetJc(D)[N], kept);
        int wrong = 0;
        for (mwSize j = 0; j < N; ++j) {
            const bool held = j < kept;
            wrong += mxGetJc(D)[j] != (held ? j : kept);
            if (held) wrong += mxGetIr(D)[j] != j || mxGetPr(D)[j] != 1e-10;
        }
        EXPECT_EQ(wrong, 0);
    }
}

// After a dense call, the storage of a sparse call still follows its result: 3000 by 3000
// points on two lines a little more than the cut-off apart keep 3 * 3000 - 2 pairs, within a
// host budget of the inputs and that result (the working memory is not the host's).
TEST_F(SpangridcutTest, StorageFollowsTheResultAfterADenseCall) {
    auto dense = run(mexhost::doubleMatrix(10, 2), mexhost::doubleMatrix(10, 2), 1.0);
    ASSERT_TRUE(succeeded(dense));

    const mwSize M = 3000, N = 3000;
    std::vector<double> a(M * 2, 0.0), b(N * 2, 1.0);
    for (mwSize i = 0; i < M; ++i) a[static_cast<std::size_t>(i)] = i;
    for (mwSize j = 0; j < N; ++j) b[static_cast<std::size_t>(j)] = j;
    ArrayPtr X1 = mexhost::doubleMatrix(M, 2, a);
    ArrayPtr X2 = mexhost::doubleMatrix(N, 2, b);
    const std::size_t inputs = (static_cast<std::size_t>(M) + N) * 2 * sizeof(double) + 2 * sizeof(double);
    const std::size_t entries = 3 * static_cast<std::size_t>(M) - 2;  // the diagonal and its two neighbours
    const std::size_t result = entries * (sizeof(double) + sizeof(mwIndex)) + (N + 1) * sizeof(mwIndex);
    // Beside them the dense call's result (1.2 KB) and the output's first capacity of one entry.
    const std::size_t previous = mexhost::setAllocationLimit(inputs + result + 4096);
    auto sparse = run(X1, X2, std::sqrt(2.0));
    mexhost::setAllocationLimit(previous);
    ASSERT_TRUE(succeeded(sparse));
    const mxArray* D = sparse.outputs[0].get();
    EXPECT_EQ(mxGetNzmax(D), static_cast<mwSize>(entries));
    EXPECT_EQ(mxGetJc(D)[N], static_cast<mwIndex>(entries));
}

// Whenever a host allocation fails, at every point of the call, the call ends with "Out of
// memory." and leaves nothing behind; with enough memory the same call succeeds. Both searches:
// 200 by 200 coincident points keep 40000 pairs by all pairs, the output grown in several steps;
// a 100-by-100 lattice against itself with cut-off 1.5 keeps each point's 3-by-3 neighbourhood,
// 298^2 = 88804 pairs, by the grid, and again on two threads. The working memory is not the
// host's (AThreadWithoutMemoryEndsTheCallCleanly refuses it).
TEST_F(SpangridcutTest, RunningOutOfMemoryLeavesNothingBehind) {
    std::vector<double> lattice(2 * 10000);
    for (int i = 0; i < 10000; ++i) {
        lattice[static_cast<std::size_t>(i)] = i % 100;
        lattice[static_cast<std::size_t>(10000 + i)] = i / 100;
    }
    struct Case {
        const char* name;
        mwSize points;
        std::vector<double> coordinates;
        double cutoff;
        mwSize entries;
        std::size_t step;
        int threads;  // of the grid's passes; 0: as many as pay
    };
    const Case cases[] = {
        {"all pairs, coincident", 200, std::vector<double>(2 * 200, 0.0), 1.0, 40000, 16 * 1024, 0},
        {"grid, lattice", 10000, lattice, 1.5, 88804, 32 * 1024, 0},
        {"grid, lattice, two threads", 10000, lattice, 1.5, 88804, 32 * 1024, 2},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        const ThreadsHook threads = loadHooked();
        ASSERT_NE(threads, nullptr);
        threads(t.threads, 0);
        ArrayPtr X1 = mexhost::doubleMatrix(t.points, 2, t.coordinates);
        ArrayPtr X2 = mexhost::doubleMatrix(t.points, 2, t.coordinates);
        ArrayPtr c = mexhost::doubleScalar(t.cutoff);
        const std::size_t inputs = 2 * t.points * 2 * sizeof(double) + sizeof(double);
        int failures = 0;
        for (std::size_t budget = 0;; budget += t.step) {
            SCOPED_TRACE("budget " + std::to_string(budget));
            const std::size_t arrays = mexhost::liveArrayCount();
            const std::size_t blocks = mexhost::liveBlockCount();
            const std::size_t previous = mexhost::setAllocationLimit(inputs + budget);
            auto result = plugin_->call(1, {X1.get(), X2.get(), c.get()});
            mexhost::setAllocationLimit(previous);
            EXPECT_TRUE(result.faults.empty()) << result.faults.front();
            if (!result.ok()) {
                EXPECT_EQ(*result.error, "Out of memory.");
                EXPECT_TRUE(result.outputs.empty());
                EXPECT_EQ(mexhost::liveArrayCount(), arrays);
                EXPECT_EQ(mexhost::liveBlockCount(), blocks);
                ++failures;
                continue;
            }
            ASSERT_TRUE(succeeded(result));
            EXPECT_EQ(mxGetNzmax(result.outputs[0].get()), t.entries);
            EXPECT_EQ(mxGetJc(result.outputs[0].get())[t.points], t.entries);
            break;
        }
        EXPECT_GT(failures, 20);
    }
}

// The grid's passes on several threads: when the threads' stages cannot be had, the call ends
// with "Out of memory." and leaves nothing behind; with memory, the same call stores what one
// thread stores.
TEST_F(SpangridcutTest, AThreadWithoutMemoryEndsTheCallCleanly) {
    const ThreadsHook threads = loadHooked();
    ASSERT_NE(threads, nullptr);
    std::mt19937 random(4242);
    std::uniform_real_distribution<double> coordinate(0, 30);
    std::vector<double> X(3 * 4000);
    for (double& v : X) v = coordinate(random);
    ArrayPtr X1 = mexhost::doubleMatrix(4000, 3, X);
    threads(1, 0);
    auto one = run(X1, X1, 1.5);
    ASSERT_TRUE(succeeded(one));
    for (int count : {2, 3}) {
        SCOPED_TRACE("threads " + std::to_string(count));
        const std::size_t arrays = mexhost::liveArrayCount();
        const std::size_t blocks = mexhost::liveBlockCount();
        threads(count, 1);
        auto failed = run(X1, X1, 1.5);
        EXPECT_TRUE(failed.faults.empty());
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(*failed.error, "Out of memory.");
        EXPECT_TRUE(failed.outputs.empty());
        EXPECT_EQ(mexhost::liveArrayCount(), arrays);
        EXPECT_EQ(mexhost::liveBlockCount(), blocks);
        threads(count, 0);
        auto result = run(X1, X1, 1.5);
        ASSERT_TRUE(succeeded(result));
        const mxArray* A = one.outputs[0].get();
        const mxArray* B = result.outputs[0].get();
        const mwIndex entries = mxGetJc(A)[4000];
        ASSERT_EQ(mxGetJc(B)[4000], entries);
        EXPECT_TRUE(std::equal(mxGetJc(A), mxGetJc(A) + 4001, mxGetJc(B)));
        EXPECT_TRUE(std::equal(mxGetIr(A), mxGetIr(A) + entries, mxGetIr(B)));
        EXPECT_EQ(std::memcmp(mxGetPr(A), mxGetPr(B), entries * sizeof(double)), 0);
    }
    threads(0, 0);
}

#ifdef __linux__
// Threads of this process, as the kernel lists them.
std::size_t processThreads() {
    std::size_t count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
        closedir(tasks);
    }
    return count;
}

// The helpers stay from call to call while the plug-in is loaded, and none is left once it is
// unloaded.
TEST_F(SpangridcutTest, UnloadingEndsTheKeptHelperThreads) {
    const ThreadsHook threads = loadHooked();
    ASSERT_NE(threads, nullptr);
    std::mt19937 random(99);
    std::uniform_real_distribution<double> coordinate(0, 100);
    std::vector<double> X(2 * 8000);
    for (double& v : X) v = coordinate(random);
    ArrayPtr X1 = mexhost::doubleMatrix(8000, 2, X);
    const std::size_t before = processThreads();
    threads(3, 0);
    ASSERT_TRUE(succeeded(run(X1, X1, 1.0)));
    const std::size_t during = processThreads();
    EXPECT_EQ(during, before + 2);
    ASSERT_TRUE(succeeded(run(X1, X1, 1.0)));
    EXPECT_EQ(processThreads(), during);  // kept, not started again
    EXPECT_TRUE(plugin_->unload().unloaded);
    EXPECT_EQ(processThreads(), before);
}
#endif

TEST_F(SpangridcutTest, RefusesBadArgumentsInOrder) {
    ArrayPtr X2d = points({{0, 0}, {1, 1}});
    ArrayPtr X3d = points({{0, 0, 0}});
    ArrayPtr X4d = points({{0, 0, 0, 0}});
    ArrayPtr c = mexhost::doubleScalar(1);
    ArrayPtr ints = mexhost::int32Matrix(2, 2, {0, 1, 0, 1});
    ArrayPtr text = mexhost::charArray("ab");
    ArrayPtr sparse = mexhost::sparseMatrix(2, 2, {{0, 0, 1.0}});
    ArrayPtr ints4d = mexhost::int32Matrix(1, 4);
    ArrayPtr column3d = geometrytest::array3d(2, 1, 2);
    ArrayPtr cube = geometrytest::array3d(2, 2, 2);
    ArrayPtr pair = mexhost::doubleMatrix(1, 2, {0, 5});
    ArrayPtr five = mexhost::charArray("5");
    ArrayPtr empty = mexhost::doubleMatrix(0, 0);
    ArrayPtr record = mexhost::structScalar({"cutoff"});
    ArrayPtr sparsePair = mexhost::sparseMatrix(1, 2, {{0, 1, 5.0}});
    ArrayPtr flags = mexhost::logicalMatrix(1, 2, {true, false});
    const std::string nargs = "Three input parameters required.";
    const std::string nout = "One output parameter required.";
    const std::string type = "Input argument must be of type double.";
    const std::string dims = "Point coordinates in more than 3 dimensions are not supported.";
    const std::string differ = "The points in the coordinate matrices have different number of dimensions.";
    const std::string scalar = "The cut-off must be a real numeric or logical scalar; it is ";
    const std::vector<mextest::Refusal> cases = {
        {1, {X2d.get(), X2d.get()}, nargs},
        {1, {X2d.get(), X2d.get(), c.get(), c.get(), c.get()}, nargs},
        {2, {X2d.get(), X2d.get()}, nargs},
        {2, {X2d.get(), X2d.get(), c.get()}, nout},
        {2, {ints.get(), X2d.get(), c.get()}, nout},
        {1, {ints.get(), X2d.get(), c.get()}, type},
        {1, {X2d.get(), text.get(), c.get()}, type},
        {1, {sparse.get(), X2d.get(), c.get()}, type},
        {1, {X2d.get(), sparse.get(), c.get()}, type},
        {1, {ints4d.get(), X4d.get(), c.get()}, type},
        {1,
         {X2d.get(), column3d.get(), c.get()},
         "Point coordinates must be a matrix with one point per row: X2 is a 2-by-1-by-2 double array."},
        // An N-D set is refused for its shape before its columns are counted (a 2-by-2-by-2
        // array would read as 4 columns); the plug-in's own dimension checks come before the
        // refusals of the cut-off: zeros(1, 4) with a vector cut-off is refused for its dimensions.
        {1,
         {cube.get(), X4d.get(), c.get()},
         "Point coordinates must be a matrix with one point per row: X1 is a 2-by-2-by-2 double array."},
        {1,
         {cube.get(), cube.get(), c.get()},
         "Point coordinates must be a matrix with one point per row: X1 is a 2-by-2-by-2 double array."},
        {1,
         {X2d.get(), cube.get(), c.get()},
         "Point coordinates must be a matrix with one point per row: X2 is a 2-by-2-by-2 double array."},
        {1, {X4d.get(), X4d.get(), pair.get()}, dims},
        {1, {X2d.get(), X2d.get(), pair.get()}, scalar + "a 1-by-2 double array."},
        {1, {X2d.get(), X2d.get(), five.get()}, scalar + "a 1-by-1 char array."},
        {1, {X2d.get(), X2d.get(), empty.get()}, scalar + "a 0-by-0 double array."},
        {1, {X2d.get(), X2d.get(), record.get()}, scalar + "a 1-by-1 struct array."},
        {1, {X2d.get(), X2d.get(), sparsePair.get()}, scalar + "a sparse 1-by-2 double array."},
        {1, {X2d.get(), X2d.get(), flags.get()}, scalar + "a 1-by-2 logical array."},
        {1, {X4d.get(), X4d.get(), pair.get(), pair.get()}, dims},
        {1, {X3d.get(), X2d.get(), pair.get()}, differ},
        {1,
         {X2d.get(), X2d.get(), c.get(), pair.get()},
         "The zero-distance value must be a real numeric or logical scalar; it is a 1-by-2 double array."},
        {1,
         {X2d.get(), X2d.get(), c.get(), empty.get()},
         "The zero-distance value must be a real numeric or logical scalar; it is a 0-by-0 double array."},
        {1, {X4d.get(), X4d.get(), c.get()}, dims},
        {1, {X2d.get(), X4d.get(), c.get()}, dims},
        {1, {X2d.get(), X3d.get(), c.get()}, differ},
        {1, {X3d.get(), X2d.get(), c.get(), c.get()}, differ},
    };
    mextest::expectRefusals(*plugin_, cases);
}

// The plain formula, pair by pair, as the reference for the fast fill.
std::vector<Triplet> reference(const std::vector<double>& X1, mwSize M, const std::vector<double>& X2, mwSize N,
                               mwSize D, double cutoff) {
    std::vector<Triplet> entries;
    for (mwIndex j = 0; j < N; ++j) {
        for (mwIndex i = 0; i < M; ++i) {
            auto at = [](const std::vector<double>& X, mwSize rows, mwIndex p, int d) {
                return X[static_cast<std::size_t>(p + d * rows)];
            };
            double d = 0;
            bool passes = false;
            if (D == 1) {
                d = at(X2, N, j, 0) - at(X1, M, i, 0);
                passes = std::fabs(d) <= cutoff;
            } else {
                double dx = at(X2, N, j, 0) - at(X1, M, i, 0);
                double dy = at(X2, N, j, 1) - at(X1, M, i, 1);
                double sum = dy * dy + dx * dx;
                if (D == 3) {
                    double dz = at(X2, N, j, 2) - at(X1, M, i, 2);
                    sum = sum + dz * dz;
                }
                d = std::sqrt(sum);
                passes = d <= cutoff;
            }
            if (passes) entries.push_back({i, j, d == 0.0 ? 1e-10 : d});
        }
    }
    return entries;
}

TEST_F(SpangridcutTest, MatchesThePlainFormulaOnRandomSetsAndBoundaryCutoffs) {
    std::mt19937 random(2024);
    std::uniform_real_distribution<double> coordinate(-3, 3);
    for (mwSize D = 1; D <= 3; ++D) {
        for (int trial = 0; trial < 40; ++trial) {
            mwSize M = 1 + static_cast<mwSize>(random() % 150);  // past 64 rows: the vector path
            mwSize N = 1 + static_cast<mwSize>(random() % 29);
            std::vector<double> X1(static_cast<std::size_t>(M * D)), X2(static_cast<std::size_t>(N * D));
            // A coarse grid makes coincident points and ties at the cut-off common.
            for (double& v : X1) v = trial % 2 ? std::round(coordinate(random) * 2) / 2 : coordinate(random);
            for (double& v : X2) v = trial % 2 ? std::round(coordinate(random) * 2) / 2 : coordinate(random);
            // Cut-offs at an actual pair distance and one unit in the last place either side.
            auto all = reference(X1, M, X2, N, D, kInf);
            double at = std::fabs(all[random() % all.size()].value);
            for (double cutoff : {at, std::nextafter(at, 0.0), std::nextafter(at, kInf), 1e-300, 1e300, -0.0}) {
                SCOPED_TRACE("D " + std::to_string(D) + ", trial " + std::to_string(trial) + ", cut-off " +
                             std::to_string(cutoff));
                auto result = run(mexhost::doubleMatrix(M, D, X1), mexhost::doubleMatrix(N, D, X2), cutoff);
                ASSERT_TRUE(succeeded(result));
                auto expected = reference(X1, M, X2, N, D, cutoff);
                EXPECT_TRUE(sparseEquals(result.outputs[0].get(), M, N, expected,
                                         std::max<mwSize>(1, static_cast<mwSize>(expected.size()))));
            }
        }
    }
}

// The working memory kept from call to call (and grown, and reused smaller) holds nothing a
// later call reads: calls of the grid's sizes in turn, larger, smaller and in other dimensions,
// give the plain formula's entries.
TEST_F(SpangridcutTest, KeptWorkingMemoryChangesNoResult) {
    std::mt19937 random(3131);
    std::uniform_real_distribution<double> coordinate(0, 20);
    const struct {
        mwSize M, N, D;
    } calls[] = {{900, 700, 3}, {80, 60, 2}, {1200, 900, 2}, {300, 200, 3}, {900, 700, 1}, {1500, 1100, 3}};
    for (const auto& call : calls) {
        SCOPED_TRACE("M " + std::to_string(call.M) + ", N " + std::to_string(call.N) + ", D " + std::to_string(call.D));
        std::vector<double> X1(static_cast<std::size_t>(call.M * call.D)),
            X2(static_cast<std::size_t>(call.N * call.D));
        for (double& v : X1) v = coordinate(random);
        for (double& v : X2) v = coordinate(random);
        const double cutoff = 1.5;
        auto result = run(mexhost::doubleMatrix(call.M, call.D, X1), mexhost::doubleMatrix(call.N, call.D, X2), cutoff);
        ASSERT_TRUE(succeeded(result));
        auto expected = reference(X1, call.M, X2, call.N, call.D, cutoff);
        EXPECT_TRUE(sparseEquals(result.outputs[0].get(), call.M, call.N, expected,
                                 std::max<mwSize>(1, static_cast<mwSize>(expected.size()))));
    }
}

}  // namespace
