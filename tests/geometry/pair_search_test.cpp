// The grid search against the all-pairs pass, bit for bit, on seeded random point sets in one to
// three dimensions (uniform, clustered, on a coarse lattice with coincident points and pairs
// exactly at the cut-off; larger sets with clusters near and far and queries around the box),
// and on the inputs where the grid must step aside (non-finite coordinates, huge ranges, zero,
// tiny, huge and infinite cut-offs); the grid's passes on one, two and three threads started for
// the call and on kept helpers, and a thread without memory; the portable and the AVX2
// candidate tests against each other, and the grid's radix sort against a stable sort. Also the
// dense kernels' baseline and AVX2 forms against each other and the scalar distance, and the
// kept helpers themselves.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "column_threads.h"
#include "dense_kernels.h"
#include "pair_fill.h"
#include "worker_pool.h"

namespace {

using geometry::Entry;
using geometry::PairSearch;
using geometry::SearchMode;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

struct Result {
    std::vector<int32_t> starts;  // N + 1 column starts
    std::vector<Entry> entries;
    bool grid = false;
};

template <int D>
Result search(const std::vector<double>& X1, int32_t M, const std::vector<double>& X2, int32_t N, double cutoff,
              SearchMode mode, bool portable = false, unsigned threads = 1, geometry::WorkerPool* pool = nullptr) {
    geometry::VectorColumns<std::vector<int32_t>, std::vector<double>> out(N);
    geometry::Workspace workspace;
    const geometry::FillResult filled = geometry::findPairs<D>(X1.data(), M, X2.data(), N, cutoff, 1e-10, out,
                                                               workspace, pool, {mode, threads, portable});
    EXPECT_TRUE(filled.filled);
    Result r;
    r.grid = filled.usedGrid;
    r.starts = out.columnStarts;
    for (size_t k = 0; k < out.rowIndices.size(); ++k) r.entries.push_back({out.rowIndices[k], out.entryValues[k]});
    return r;
}

::testing::AssertionResult same(const Result& a, const Result& b) {
    if (a.starts != b.starts) return ::testing::AssertionFailure() << "column starts differ";
    for (size_t k = 0; k < a.entries.size(); ++k) {
        if (a.entries[k].row != b.entries[k].row ||
            std::memcmp(&a.entries[k].value, &b.entries[k].value, sizeof(double)) != 0)
            return ::testing::AssertionFailure()
                   << "entry " << k << ": row " << a.entries[k].row << " value " << a.entries[k].value
                   << " against row " << b.entries[k].row << " value " << b.entries[k].value;
    }
    return ::testing::AssertionSuccess();
}

// The plain formula with the plug-in's sums, for ordinary inputs.
template <int D>
Result plain(const std::vector<double>& X1, int32_t M, const std::vector<double>& X2, int32_t N, double cutoff) {
    Result r;
    for (int32_t j = 0; j < N; ++j) {
        r.starts.push_back(static_cast<int32_t>(r.entries.size()));
        for (int32_t i = 0; i < M; ++i) {
            double d[3] = {0, 0, 0};
            for (int k = 0; k < D; ++k) d[k] = X2[static_cast<size_t>(j + k * N)] - X1[static_cast<size_t>(i + k * M)];
            double value;
            bool passes;
            if (D == 1) {
                value = d[0];
                passes = std::fabs(value) <= cutoff;
            } else {
                double s = d[1] * d[1] + d[0] * d[0];
                if (D == 3) s = s + d[2] * d[2];
                value = std::sqrt(s);
                passes = value <= cutoff;
            }
            if (passes) r.entries.push_back({i, value == 0.0 ? 1e-10 : value});
        }
    }
    r.starts.push_back(static_cast<int32_t>(r.entries.size()));
    return r;
}

enum class Layout { Uniform, Clustered, Lattice };

std::vector<double> pointsOf(Layout layout, int32_t count, int D, std::mt19937& random) {
    std::uniform_real_distribution<double> uniform(0, 100);
    std::normal_distribution<double> spread(0, 1.5);
    std::vector<double> centres{20, 70, 45, 10, 80, 30};
    std::vector<double> X(static_cast<size_t>(count) * D);
    for (int32_t i = 0; i < count; ++i) {
        const double centre = centres[random() % centres.size()];
        for (int d = 0; d < D; ++d) {
            double& v = X[static_cast<size_t>(i + d * count)];
            switch (layout) {
                case Layout::Uniform: v = uniform(random); break;
                case Layout::Clustered: v = centre + spread(random); break;
                case Layout::Lattice: v = std::floor(uniform(random) / 5); break;  // 0..19
            }
        }
    }
    return X;
}

template <int D>
void compareRandom(std::mt19937& random) {
    for (Layout layout : {Layout::Uniform, Layout::Clustered, Layout::Lattice}) {
        for (int trial = 0; trial < 6; ++trial) {
            const auto M = static_cast<int32_t>(50 + random() % 400);
            const auto N = static_cast<int32_t>(50 + random() % 300);
            auto X1 = pointsOf(layout, M, D, random);
            auto X2 = pointsOf(layout, N, D, random);
            // Cut-offs: lattice distances hit exactly (1, 2, sqrt 2 ... land on the cut-off),
            // one unit in the last place either side, and plain values.
            const double base = layout == Layout::Lattice ? std::sqrt(static_cast<double>(1 + random() % 5))
                                                          : 0.5 + static_cast<double>(random() % 100) / 10.0;
            for (double cutoff : {base, std::nextafter(base, 0.0), std::nextafter(base, kInf), 0.0, 3 * base}) {
                SCOPED_TRACE("D " + std::to_string(D) + ", layout " + std::to_string(static_cast<int>(layout)) +
                             ", trial " + std::to_string(trial) + ", cut-off " + std::to_string(cutoff));
                Result grid = search<D>(X1, M, X2, N, cutoff, SearchMode::Grid);
                Result all = search<D>(X1, M, X2, N, cutoff, SearchMode::AllPairs);
                EXPECT_TRUE(grid.grid);
                EXPECT_FALSE(all.grid);
                EXPECT_TRUE(same(grid, all));
                EXPECT_TRUE(same(all, plain<D>(X1, M, X2, N, cutoff)));
                Result automatic = search<D>(X1, M, X2, N, cutoff, SearchMode::Automatic);
                EXPECT_TRUE(same(automatic, all));
            }
        }
    }
}

TEST(PairSearch, GridMatchesAllPairsOnRandomSets) {
    std::mt19937 random(606);
    compareRandom<1>(random);
    compareRandom<2>(random);
    compareRandom<3>(random);
}

// Sets and cut-offs where squares overflow or underflow, coordinates are not finite, or the
// range is huge: whatever the grid decides, the result is that of the all-pairs pass.
template <int D>
void compareExtremes(std::mt19937& random) {
    const double specials[] = {kNaN, kInf, -kInf, 1e308, -1e308, 1e-310, 0x1p-1074, 1e200, -1e-200, 0.0, -0.0};
    const double cutoffs[] = {0.0, -0.0, 1e-320, 1e-200, 1e-160, 1, 1e150, 1e160, 1e300, kInf, -1.0, kNaN};
    std::uniform_real_distribution<double> unit(-1, 1);
    for (int trial = 0; trial < 30; ++trial) {
        const int32_t M = 70 + static_cast<int32_t>(random() % 60);
        const int32_t N = 60 + static_cast<int32_t>(random() % 30);
        // A scale for the trial, so that tiny and huge sets are common, and a few specials.
        const double scale = std::ldexp(1.0, static_cast<int>(random() % 2000) - 1000);
        std::vector<double> X1(static_cast<size_t>(M) * D), X2(static_cast<size_t>(N) * D);
        for (auto* X : {&X1, &X2}) {
            for (double& v : *X) {
                v = random() % 20 == 0 ? specials[random() % std::size(specials)]
                                       : std::round(unit(random) * 8) * scale;
            }
        }
        for (double cutoff : cutoffs) {
            for (double c : {cutoff, cutoff * scale}) {
                SCOPED_TRACE("D " + std::to_string(D) + ", trial " + std::to_string(trial) + ", cut-off " +
                             std::to_string(c));
                EXPECT_TRUE(same(search<D>(X1, M, X2, N, c, SearchMode::Grid),
                                 search<D>(X1, M, X2, N, c, SearchMode::AllPairs)));
            }
        }
    }
}

TEST(PairSearch, GridMatchesAllPairsOnExtremeSets) {
    std::mt19937 random(707);
    compareExtremes<1>(random);
    compareExtremes<2>(random);
    compareExtremes<3>(random);
}

// Points a hair below and above the edges of the grid's cells, each with partners at exactly the
// cut-off: along the first axis the edges lie every eighth of a cell, across it every cell. The
// first set's lowest corner is the anchor, so the edges lie where the points are put; edges
// about 2^20 cells out are where a width narrower than the cut-off by its margin (2^-20) would
// round a partner one cell too far, and coordinates around 2^33 round the cell index itself.
// The partners lie in the second set (variant 0) or the boundary points do (variant 1).
struct BoundaryCase {
    double cutoff;
    double origin;   // the anchor's coordinates
    int64_t centre;  // edges around this index, in eighths of a cell along axis 0, cells across
};

template <int D>
void compareBoundaries() {
    const BoundaryCase cases[] = {
        {1.0, 0.0, 12},
        {1.0, 0.0, 1 << 20},
        {1.0, 0.0, 3 << 20},
        {5.0, 0.0, 1 << 20},
        {5.0, 0x1p33, 1 << 20},
        {0x1p-12 * 5, 0.0, 12},
        {0x1p-12 * 5, 0x1p33, 1 << 20},
        {1.0, 0x1p33, (1 << 21) - 7},
    };
    constexpr int kEdges = 24;
    for (const BoundaryCase& c : cases) {
        const double hair = std::fmax(0x1p-30 * c.cutoff, 2 * (std::nextafter(c.origin * 2, kInf) - c.origin * 2));
        // Partners along the axis, and with a cut-off of 5 times a power of two, at (3, 4) of
        // its fifths on the axis and the next one.
        const bool rightTriangle = std::ldexp(1.0, std::ilogb(c.cutoff / 5)) == c.cutoff / 5;
        for (int axis = 0; axis < D; ++axis) {
            const double unit = axis == 0 ? c.cutoff / 8 : c.cutoff;
            // The axis not tested stays near the anchor, so that the box (and the cells) stay.
            std::vector<std::vector<double>> edges, partners;
            edges.push_back(std::vector<double>(D, c.origin));
            for (int64_t k = c.centre - kEdges / 2; k < c.centre + kEdges / 2; ++k) {
                for (double side : {-hair, hair}) {
                    std::vector<double> p(D, c.origin + unit);
                    p[static_cast<size_t>(axis)] = c.origin + static_cast<double>(k) * unit + side;
                    edges.push_back(p);
                    for (double step : {c.cutoff, -c.cutoff}) {
                        std::vector<double> q = p;
                        q[static_cast<size_t>(axis)] += step;
                        partners.push_back(q);
                    }
                    if (D >= 2 && rightTriangle) {
                        std::vector<double> q = p;
                        q[static_cast<size_t>(axis)] += c.cutoff / 5 * 3;
                        q[static_cast<size_t>((axis + 1) % D)] += c.cutoff / 5 * 4;
                        partners.push_back(q);
                    }
                }
            }
            for (int variant = 0; variant < 2; ++variant) {
                // Partners below the anchor would move the box: in the first set, only those above.
                std::vector<std::vector<double>> first = edges, second = partners;
                if (variant == 1) {
                    first.assign(1, edges[0]);
                    for (const auto& q : partners)
                        if (*std::min_element(q.begin(), q.end()) >= c.origin) first.push_back(q);
                    second.assign(edges.begin() + 1, edges.end());
                }
                const auto M = static_cast<int32_t>(first.size());
                const auto N = static_cast<int32_t>(second.size());
                std::vector<double> X1(static_cast<size_t>(M) * D), X2(static_cast<size_t>(N) * D);
                for (int d = 0; d < D; ++d) {
                    for (int32_t i = 0; i < M; ++i)
                        X1[static_cast<size_t>(i + d * M)] = first[static_cast<size_t>(i)][d];
                    for (int32_t j = 0; j < N; ++j)
                        X2[static_cast<size_t>(j + d * N)] = second[static_cast<size_t>(j)][d];
                }
                SCOPED_TRACE("D " + std::to_string(D) + ", cut-off " + std::to_string(c.cutoff) + ", origin " +
                             std::to_string(c.origin) + ", edge " + std::to_string(c.centre) + ", axis " +
                             std::to_string(axis) + ", variant " + std::to_string(variant));
                const Result all = search<D>(X1, M, X2, N, c.cutoff, SearchMode::AllPairs);
                // Every pair built at exactly the cut-off is there: the sets test what they claim.
                int32_t atCutoff = 0;
                for (const Entry& e : all.entries) atCutoff += std::fabs(e.value) == c.cutoff;
                EXPECT_GE(atCutoff, variant == 0 ? N : M - 1);
                EXPECT_TRUE(same(all, plain<D>(X1, M, X2, N, c.cutoff)));
                for (bool portable : {false, true}) {
                    const Result grid = search<D>(X1, M, X2, N, c.cutoff, SearchMode::Grid, portable);
                    EXPECT_TRUE(grid.grid);
                    EXPECT_TRUE(same(grid, all)) << (portable ? "portable" : "fastest");
                }
            }
        }
    }
}

TEST(PairSearch, GridMatchesAllPairsAtCellEdges) {
    compareBoundaries<1>();
    compareBoundaries<2>();
    compareBoundaries<3>();
}

// Larger seeded sets, where the grid has many rows and the runs cross cell and row borders: the
// second set reaches past the first's box on every side (queries in the spare rows and
// positions), clusters lie far apart (rows with nothing between them), and half the pairs are
// tested by the portable form of the candidate test.
enum class Spread { Uniform, Clusters, FarClusters };

std::vector<double> spreadPoints(Spread spread, int32_t count, int D, double low, double high, std::mt19937& random) {
    std::uniform_real_distribution<double> uniform(low, high);
    std::normal_distribution<double> around(0, 2.0);
    std::vector<double> X(static_cast<size_t>(count) * D);
    for (int32_t i = 0; i < count; ++i) {
        const double centre = spread == Spread::FarClusters ? 1e4 * static_cast<double>(random() % 4)
                                                            : 20.0 + 20.0 * static_cast<double>(random() % 4);
        for (int d = 0; d < D; ++d) {
            double& v = X[static_cast<size_t>(i + d * count)];
            v = spread == Spread::Uniform ? uniform(random) : centre + around(random) + (d == 1 ? 7.0 : 0.0);
        }
    }
    return X;
}

template <int D>
void compareLarge(std::mt19937& random) {
    for (Spread spread : {Spread::Uniform, Spread::Clusters, Spread::FarClusters}) {
        for (int trial = 0; trial < 3; ++trial) {
            const auto M = static_cast<int32_t>(800 + random() % 800);
            const auto N = static_cast<int32_t>(500 + random() % 500);
            auto X1 = spreadPoints(spread, M, D, 0.0, 100.0, random);
            auto X2 = spreadPoints(spread, N, D, -8.0, 108.0, random);
            for (double cutoff : {0.7, 2.5, 6.0 + static_cast<double>(random() % 100) / 50.0}) {
                SCOPED_TRACE("D " + std::to_string(D) + ", spread " + std::to_string(static_cast<int>(spread)) +
                             ", trial " + std::to_string(trial) + ", cut-off " + std::to_string(cutoff));
                const Result all = search<D>(X1, M, X2, N, cutoff, SearchMode::AllPairs);
                const Result grid = search<D>(X1, M, X2, N, cutoff, SearchMode::Grid, trial % 2 == 1);
                EXPECT_TRUE(grid.grid);
                EXPECT_TRUE(same(grid, all));
                EXPECT_TRUE(same(search<D>(X1, M, X2, N, cutoff, SearchMode::Automatic), all));
            }
        }
    }
}

TEST(PairSearch, GridMatchesAllPairsOnLargeSets) {
    std::mt19937 random(1717);
    compareLarge<1>(random);
    compareLarge<2>(random);
    compareLarge<3>(random);
}

// The grid's passes on 2 and 3 threads started for the call, and on 2, 3 and 8 kept helpers
// (one pool for all, so that its helpers serve search after search and grow in number), which
// take chunks of queries as they come, give the entries of one thread and of all pairs, bit for
// bit: uniform and clustered sets with many chunks each, so that threads take turns.
template <int D>
void compareThreads(std::mt19937& random) {
    static geometry::WorkerPool pool;
    for (Spread spread : {Spread::Uniform, Spread::Clusters, Spread::FarClusters}) {
        const auto M = static_cast<int32_t>(3000 + random() % 1000);
        const auto N = static_cast<int32_t>(4000 + random() % 2000);
        auto X1 = spreadPoints(spread, M, D, 0.0, 100.0, random);
        auto X2 = spreadPoints(spread, N, D, -8.0, 108.0, random);
        for (double cutoff : {0.7, 3.0}) {
            SCOPED_TRACE("D " + std::to_string(D) + ", spread " + std::to_string(static_cast<int>(spread)) +
                         ", cut-off " + std::to_string(cutoff));
            const Result all = search<D>(X1, M, X2, N, cutoff, SearchMode::AllPairs);
            for (unsigned threads : {1u, 2u, 3u}) {
                SCOPED_TRACE("threads " + std::to_string(threads));
                const Result grid = search<D>(X1, M, X2, N, cutoff, SearchMode::Grid, threads == 3, threads);
                EXPECT_TRUE(grid.grid);
                EXPECT_TRUE(same(grid, all));
            }
            for (unsigned threads : {2u, 8u, 3u}) {
                SCOPED_TRACE("kept helpers " + std::to_string(threads));
                const Result grid = search<D>(X1, M, X2, N, cutoff, SearchMode::Grid, threads == 3, threads, &pool);
                EXPECT_TRUE(grid.grid);
                EXPECT_TRUE(same(grid, all));
            }
        }
    }
}

TEST(PairSearch, GridOnThreadsMatchesAllPairs) {
    std::mt19937 random(2929);
    compareThreads<1>(random);
    compareThreads<2>(random);
    compareThreads<3>(random);
}

// A problem worth several threads takes as many as OMP_NUM_THREADS allows, and a forced count
// overrides both.
TEST(PairSearch, OmpNumThreadsCapsTheGridThreads) {
    std::mt19937 random(3030);
    const int32_t M = 40000;
    auto X = spreadPoints(Spread::Uniform, M, 2, 0.0, 1000.0, random);
    PairSearch<2> s(X.data(), M, X.data(), M, 5.0, 1e-10, SearchMode::Grid);
    std::vector<uint64_t> work(s.workBytes() / sizeof(uint64_t) + 1);
    s.prepare(work.data());
    const char* before = std::getenv("OMP_NUM_THREADS");
    const std::string saved = before != nullptr ? before : "";
    setenv("OMP_NUM_THREADS", "1", 1);
    EXPECT_EQ(s.gridThreads(), 1u);
    setenv("OMP_NUM_THREADS", "2", 1);
    EXPECT_EQ(s.gridThreads(), std::min(2u, geometry::usableProcessors()));
    s.forceThreads(3);
    EXPECT_EQ(s.gridThreads(), 3u);
    if (before != nullptr) {
        setenv("OMP_NUM_THREADS", saved.c_str(), 1);
    } else {
        unsetenv("OMP_NUM_THREADS");
    }
}

// A thread whose stage cannot be had fails the first pass (the caller then reports it), on
// whichever thread it happens; with memory the same stages serve again.
TEST(PairSearch, GridPassesReportAThreadWithoutMemory) {
    std::mt19937 random(3131);
    const int32_t M = 3000;
    auto X = spreadPoints(Spread::Uniform, M, 3, 0.0, 100.0, random);
    PairSearch<3> s(X.data(), M, X.data(), M, 4.0, 1e-10, SearchMode::Grid);
    std::vector<uint64_t> work(s.workBytes() / sizeof(uint64_t) + 1);
    s.prepare(work.data());
    ASSERT_TRUE(s.usesGrid());
    const Result expected = search<3>(X, M, X, M, 4.0, SearchMode::AllPairs);
    geometry::WorkerPool pool;
    // Kept helpers that wake after the calling thread has done all the work are left out, so
    // only the calling thread's stage is refused there; threads started for the call all run.
    for (unsigned refused = 0; refused < 3; ++refused) {
        SCOPED_TRACE("refused stage " + std::to_string(refused % 2) + (refused == 2 ? ", kept helpers" : ""));
        geometry::ThreadStage stages[2];
        stages[refused % 2].refuse(true);
        geometry::GridPasses<3> passes(s.grid(), stages, 2, refused == 2 ? &pool : nullptr);
        std::vector<int32_t> counts(static_cast<size_t>(M) + 1, 0);
        EXPECT_FALSE(passes.stage(counts.data()));
        stages[refused % 2].refuse(false);
        std::fill(counts.begin(), counts.end(), 0);
        ASSERT_TRUE(passes.stage(counts.data()));
        int32_t total = 0;
        for (int32_t j = 0; j <= M; ++j) {
            const int32_t count = counts[static_cast<size_t>(j)];
            counts[static_cast<size_t>(j)] = total;
            total += count;
        }
        std::vector<double> values(static_cast<size_t>(total));
        std::vector<int32_t> rows(static_cast<size_t>(total));
        passes.place(counts.data(), values.data(), rows.data());
        Result r;
        r.starts = counts;
        for (int32_t k = 0; k < total; ++k)
            r.entries.push_back({rows[static_cast<size_t>(k)], values[static_cast<size_t>(k)]});
        EXPECT_TRUE(same(r, expected));
    }
}

// Both forms of the candidate test on the same sets, including sums outside the range where
// the plain sum decides.
template <int D>
void compareForms(std::mt19937& random) {
    const double specials[] = {1e200, -1e-200, 1e-170, 0.0};
    std::uniform_real_distribution<double> unit(0, 10);
    for (int trial = 0; trial < 20; ++trial) {
        const auto M = static_cast<int32_t>(100 + random() % 300);
        const auto N = static_cast<int32_t>(60 + random() % 100);
        const double scale = trial % 4 == 0 ? 1e-160 : 1.0;
        std::vector<double> X1(static_cast<size_t>(M) * D), X2(static_cast<size_t>(N) * D);
        for (auto* X : {&X1, &X2})
            for (double& v : *X) v = random() % 50 == 0 ? specials[random() % 4] * scale : unit(random) * scale;
        for (double cutoff : {0.5 * scale, 1.5 * scale, 4.0 * scale}) {
            SCOPED_TRACE("D " + std::to_string(D) + ", trial " + std::to_string(trial));
            const Result fast = search<D>(X1, M, X2, N, cutoff, SearchMode::Grid);
            const Result portable = search<D>(X1, M, X2, N, cutoff, SearchMode::Grid, true);
            EXPECT_TRUE(same(fast, portable));
            EXPECT_TRUE(same(fast, search<D>(X1, M, X2, N, cutoff, SearchMode::AllPairs)));
        }
    }
}

TEST(PairSearch, CandidateTestFormsAgree) {
    std::mt19937 random(1818);
    compareForms<1>(random);
    compareForms<2>(random);
    compareForms<3>(random);
}

// Runs of every length around the four lanes and the eight keys counted at once, and cursors
// that jump far: the first set's points each repeated 1 to 12 times (runs of up to hundreds of
// positions), queries few and spread (long moves between them) or many; both forms of the
// candidate test, one and two threads.
template <int D>
void compareCrowdedRuns(std::mt19937& random) {
    std::uniform_real_distribution<double> uniform(0, 40);
    for (int trial = 0; trial < 8; ++trial) {
        const auto distinct = static_cast<int32_t>(20 + random() % 200);
        std::vector<std::vector<double>> points;
        for (int32_t p = 0; p < distinct; ++p) {
            std::vector<double> point(D);
            for (double& v : point) v = trial % 2 == 0 ? uniform(random) : std::floor(uniform(random) / 4);
            const auto copies = 1 + random() % 12;
            for (unsigned c = 0; c < copies; ++c) points.push_back(point);
        }
        const auto M = static_cast<int32_t>(points.size());
        std::vector<double> X1(static_cast<size_t>(M) * D);
        for (int32_t i = 0; i < M; ++i)
            for (int d = 0; d < D; ++d)
                X1[static_cast<size_t>(i + d * M)] = points[static_cast<size_t>(i)][static_cast<size_t>(d)];
        const auto N = static_cast<int32_t>(trial < 4 ? 5 + random() % 20 : 300 + random() % 300);
        std::vector<double> X2(static_cast<size_t>(N) * D);
        for (double& v : X2) v = uniform(random) - 2.0;
        for (double cutoff : {0.5, 1.0, 2.0, 4.0, 9.0}) {
            SCOPED_TRACE("D " + std::to_string(D) + ", trial " + std::to_string(trial) + ", cut-off " +
                         std::to_string(cutoff));
            const Result all = search<D>(X1, M, X2, N, cutoff, SearchMode::AllPairs);
            for (bool portable : {false, true}) {
                for (unsigned threads : {1u, 2u}) {
                    const Result grid = search<D>(X1, M, X2, N, cutoff, SearchMode::Grid, portable, threads);
                    EXPECT_TRUE(grid.grid);
                    EXPECT_TRUE(same(grid, all)) << (portable ? "portable" : "fastest") << ", threads " << threads;
                }
            }
        }
    }
}

TEST(PairSearch, GridMatchesAllPairsOnCrowdedRuns) {
    std::mt19937 random(2323);
    compareCrowdedRuns<1>(random);
    compareCrowdedRuns<2>(random);
    compareCrowdedRuns<3>(random);
}

// Each form of the placing by rank puts 0 to 72 entries (rows distinct, some near the largest
// row there is) in row order with their values, as a sort does, and writes nothing past them;
// or declines, writing nothing, above the count it takes.
TEST(PairSearch, RankPlacementFormsSortByRow) {
    std::mt19937 random(2424);
    std::vector<std::pair<const char*, geometry::detail::RankPlace>> forms{
        {"portable", geometry::detail::placeByRankBaseline}, {"fastest", geometry::detail::bestRankPlace()}};
    const int32_t largest = std::numeric_limits<int32_t>::max() - 1;
    for (int32_t n = 0; n <= 72; ++n) {
        for (int trial = 0; trial < 20; ++trial) {
            std::vector<int32_t> rows;
            while (static_cast<int32_t>(rows.size()) < n) {
                const int32_t row = trial % 3 == 0 ? largest - static_cast<int32_t>(random() % 256)
                                                   : static_cast<int32_t>(random() % (trial % 3 == 1 ? 100 : 1000000));
                if (std::find(rows.begin(), rows.end(), row) == rows.end()) rows.push_back(row);
            }
            std::vector<double> values;
            for (int32_t row : rows) values.push_back(static_cast<double>(row) * 0.5 + 0.25);
            std::vector<Entry> expected;
            for (int32_t e = 0; e < n; ++e)
                expected.push_back({rows[static_cast<size_t>(e)], values[static_cast<size_t>(e)]});
            std::sort(expected.begin(), expected.end(), [](const Entry& a, const Entry& b) { return a.row < b.row; });
            // Read eight at a time: the scratch they come from has room past them.
            rows.resize(static_cast<size_t>(n) + 8, 7);
            values.resize(static_cast<size_t>(n) + 8, -1.0);
            for (const auto& form : forms) {
                SCOPED_TRACE(std::string(form.first) + ", n " + std::to_string(n) + ", trial " + std::to_string(trial));
                std::vector<Entry> out(static_cast<size_t>(n) + 8, Entry{-5, -5.0});
                if (!form.second(rows.data(), values.data(), n, out.data())) {
                    EXPECT_GT(n, 24);
                    for (const Entry& e : out) EXPECT_EQ(e.row, -5);
                    continue;
                }
                for (int32_t e = 0; e < n; ++e) {
                    EXPECT_EQ(out[static_cast<size_t>(e)].row, expected[static_cast<size_t>(e)].row);
                    EXPECT_EQ(out[static_cast<size_t>(e)].value, expected[static_cast<size_t>(e)].value);
                }
                for (size_t e = static_cast<size_t>(n); e < out.size(); ++e) EXPECT_EQ(out[e].row, -5);
            }
        }
    }
}

TEST(PairSearch, RadixSortIsAStableSortByKey) {
    std::mt19937_64 random(1919);
    for (int bits : {1, 11, 12, 23, 40, 62}) {
        const int32_t n = 3000;
        std::vector<uint64_t> keys(n), spareKeys(n);
        std::vector<int32_t> index(n), spareIndex(n), histogram(2049);
        std::vector<std::pair<uint64_t, int32_t>> expected;
        for (int32_t i = 0; i < n; ++i) {
            // Few distinct keys for the narrow widths, so that ties are common.
            keys[i] = random() >> (64 - bits);
            index[i] = i;
            expected.emplace_back(keys[i], i);
        }
        std::stable_sort(expected.begin(), expected.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        geometry::detail::radixSort(keys.data(), index.data(), spareKeys.data(), spareIndex.data(), n, bits,
                                    histogram.data());
        for (int32_t i = 0; i < n; ++i) {
            ASSERT_EQ(keys[i], expected[i].first) << "bits " << bits << ", position " << i;
            ASSERT_EQ(index[i], expected[i].second) << "bits " << bits << ", position " << i;
        }
    }
}

TEST(PairSearch, StepsAsideWhereTheGridWouldNotBeExact) {
    std::vector<double> X(200 * 2);
    for (size_t k = 0; k < X.size(); ++k) X[k] = static_cast<double>(k % 37);
    auto usesGrid = [](const std::vector<double>& X1, double cutoff) {
        PairSearch<2> s(X1.data(), 200, X1.data(), 200, cutoff, 1e-10, SearchMode::Grid);
        return s.usesGrid();
    };
    EXPECT_TRUE(usesGrid(X, 1.0));
    EXPECT_FALSE(usesGrid(X, kInf));
    EXPECT_FALSE(usesGrid(X, 1e160));  // a sum that overflowed might pass
    std::vector<double> wide(X);
    wide[0] = -1e308;
    wide[1] = 1e308;  // the box is wider than the largest double
    EXPECT_FALSE(usesGrid(wide, 1.0));
    std::vector<double> holes(X);
    holes[5] = kNaN;
    holes[7] = kInf;  // points that cannot pass are left out, the grid stays
    EXPECT_TRUE(usesGrid(holes, 1.0));
}

template <int D>
void compareDense(std::mt19937& random) {
    const double specials[] = {kNaN, kInf, 1e300, 1e-300, 0.0, -0.0, 1e-170, 1e200};
    std::uniform_real_distribution<double> unit(-5, 5);
    for (int trial = 0; trial < 40; ++trial) {
        const auto M = static_cast<int32_t>(1 + random() % 70);
        const auto N = static_cast<int32_t>(1 + random() % 6);
        std::vector<double> X1(static_cast<size_t>(M) * D), X2(static_cast<size_t>(N) * D);
        for (auto* X : {&X1, &X2})
            for (double& v : *X) v = random() % 10 == 0 ? specials[random() % std::size(specials)] : unit(random);
        std::vector<double> base(static_cast<size_t>(M) * N), wide(base.size()), scalar(base.size());
        geometry::distanceFillBaseline<D>(base.data(), X1.data(), X2.data(), M, N, 0, N);
        for (int32_t j = 0; j < N; ++j)
            for (int32_t i = 0; i < M; ++i) {
                double d[3] = {0, 0, 0};
                for (int k = 0; k < D; ++k)
                    d[k] = X2[static_cast<size_t>(j + k * N)] - X1[static_cast<size_t>(i + k * M)];
                scalar[static_cast<size_t>(i + j * M)] = geometry::distance<D>(d[0], d[1], d[2]);
            }
        EXPECT_EQ(std::memcmp(base.data(), scalar.data(), base.size() * sizeof(double)), 0) << "D " << D;
#ifdef DENSE_KERNELS_X86
        if (!geometry::hasAvx2()) continue;
        geometry::distanceFillAvx2<D>(wide.data(), X1.data(), X2.data(), M, N, 0, N);
        EXPECT_EQ(std::memcmp(base.data(), wide.data(), base.size() * sizeof(double)), 0) << "D " << D;
#endif
    }
}

TEST(DenseKernels, EveryFormWritesTheScalarDistance) {
    std::mt19937 random(808);
    compareDense<1>(random);
    compareDense<2>(random);
    compareDense<3>(random);
}

TEST(DenseKernels, DifferenceFormsAgree) {
    std::mt19937 random(909);
    std::uniform_real_distribution<double> unit(-5, 5);
    const int32_t M = 67, N = 5;
    std::vector<double> X1(M * 2), X2(N * 2);
    for (double& v : X1) v = unit(random);
    for (double& v : X2) v = unit(random);
    std::vector<double> DX(M * N), DY(M * N), EX(M * N), EY(M * N);
    geometry::differenceFillBaseline(DX.data(), DY.data(), X1.data(), X2.data(), M, N, 0, N);
    for (int32_t j = 0; j < N; ++j)
        for (int32_t i = 0; i < M; ++i) {
            EXPECT_EQ(DX[static_cast<size_t>(i + j * M)], X2[static_cast<size_t>(j)] - X1[static_cast<size_t>(i)]);
            EXPECT_EQ(DY[static_cast<size_t>(i + j * M)],
                      X2[static_cast<size_t>(j + N)] - X1[static_cast<size_t>(i + M)]);
        }
#ifdef DENSE_KERNELS_X86
    if (!geometry::hasAvx2()) return;
    geometry::differenceFillAvx2(EX.data(), EY.data(), X1.data(), X2.data(), M, N, 0, N);
    EXPECT_EQ(DX, EX);
    EXPECT_EQ(DY, EY);
#endif
}

// OMP_NUM_THREADS caps the threads of the large dense fills: its leading positive whole number.
TEST(ColumnThreads, OmpNumThreadsCapsTheThreads) {
    const struct {
        const char* setting;
        unsigned limit;
    } cases[] = {{nullptr, 8},
                 {"", 8},
                 {"1", 1},
                 {"3", 3},
                 {" 2", 2},
                 {"4,2", 4},
                 {"0", 8},
                 {"-1", 8},
                 {"x", 8},
                 {"64", 8},
                 {"99999999999999999999", 8}};
    for (const auto& c : cases)
        EXPECT_EQ(geometry::threadLimit(c.setting), c.limit) << (c.setting ? c.setting : "(unset)");
}

// Waits until `condition` holds, at most ten seconds (a helper woken on a busy machine may take
// milliseconds to run).
template <typename Condition>
void waitUntil(Condition condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
}

// A helper that wakes only after the calling thread has finished its part is left out: the run
// returns without waiting for it, and it never calls the task of a run that has returned.
TEST(WorkerPool, AHelperLateToWakeIsLeftOut) {
    geometry::WorkerPool pool;
    for (int round = 0; round < 200; ++round) {
        std::atomic<int> calls{0};
        std::atomic<bool> returned{false};
        std::atomic<int> lateCalls{0};
        auto task = [&](unsigned t) {
            if (returned.load()) ++lateCalls;
            ++calls;
            (void)t;
        };
        pool.run(4, task);
        returned = true;
        const int after = calls.load();
        EXPECT_GE(after, 1);
        EXPECT_LE(after, 4);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        EXPECT_EQ(calls.load(), after) << "a task ran after its run returned";
        EXPECT_EQ(lateCalls.load(), 0);
    }
}

// Kept helpers: every task of a run is called once, t = 0 on the calling thread and each other
// on a thread of its own; the helpers stay from run to run, their number growing to the most
// asked for, never beyond kMaxThreads - 1.
TEST(WorkerPool, EveryTaskRunsOnceOnAThreadOfItsOwn) {
    geometry::WorkerPool pool;
    unsigned most = 0;
    for (unsigned threads : {1u, 2u, 5u, 3u, 8u, 12u, 2u, 4u}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        // Roused helpers (fewer, as many or more than the run takes) take no task of their own.
        if (threads % 2 == 0) pool.rouse(threads + (threads % 4 == 0 ? 2 : -1));
        const unsigned expected = std::min(threads, geometry::kMaxThreads);
        std::vector<int> calls(geometry::kMaxThreads + 4, 0);
        std::vector<std::thread::id> ids(calls.size());
        std::atomic<unsigned> joined{0};
        auto task = [&](unsigned t) {
            ++calls[t];
            ids[t] = std::this_thread::get_id();
            ++joined;
            if (t == 0) waitUntil([&] { return joined.load() == expected; });
        };
        pool.run(threads, task);
        for (unsigned t = 0; t < calls.size(); ++t) EXPECT_EQ(calls[t], t < expected ? 1 : 0) << "task " << t;
        EXPECT_EQ(ids[0], std::this_thread::get_id());
        for (unsigned t = 1; t < expected; ++t)
            for (unsigned u = 0; u < t; ++u) EXPECT_NE(ids[t], ids[u]) << "tasks " << u << " and " << t;
        most = std::max(most, expected);
        EXPECT_EQ(pool.started(), most - 1);
    }
}

// A call while another holds the helpers runs its first task alone, at once, and both give
// their results; without a pool the tasks run on threads started for the call.
TEST(WorkerPool, ACallWhileAnotherHoldsTheHelpersRunsAlone) {
    geometry::WorkerPool pool;
    std::atomic<int> outer{0};
    std::atomic<int> inner{0};
    auto innerTask = [&](unsigned) { ++inner; };
    auto outerTask = [&](unsigned t) {
        ++outer;
        if (t != 0) return;
        waitUntil([&] { return outer.load() == 3; });
        std::thread other([&] {
            pool.rouse(4);
            pool.run(4, innerTask);
        });
        other.join();
    };
    pool.run(3, outerTask);
    EXPECT_EQ(outer.load(), 3);
    EXPECT_EQ(inner.load(), 1);
    inner = 0;
    auto allFour = [&](unsigned t) {
        ++inner;
        if (t == 0) waitUntil([&] { return inner.load() == 4; });
    };
    pool.run(4, allFour);
    EXPECT_EQ(inner.load(), 4);
    inner = 0;
    geometry::runOnThreads(nullptr, 4, innerTask);
    EXPECT_EQ(inner.load(), 4);
}

// ThreadSanitizer ends a child that starts threads after a fork.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PAIR_SEARCH_TEST_TSAN 1
#endif
#endif
#if !defined(__SANITIZE_THREAD__) && !defined(PAIR_SEARCH_TEST_TSAN)
// A forked child has none of its parent's helpers: it starts its own and runs every task.
// Not built under an emulator (qemu-user), which cannot start threads in a forked child: a
// skip there would report the whole program as skipped.
#ifndef MEXPLUGINS_TEST_EMULATED
TEST(WorkerPool, AForkedChildStartsHelpersOfItsOwn) {
    geometry::WorkerPool pool;
    std::atomic<int> calls{0};
    auto task = [&](unsigned t) {
        ++calls;
        if (t == 0) waitUntil([&] { return calls.load() == 3; });
    };
    pool.run(3, task);
    ASSERT_EQ(calls.load(), 3);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        calls = 0;
        pool.run(3, task);
        _exit(calls.load() == 3 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    calls = 0;
    pool.run(3, task);
    EXPECT_EQ(calls.load(), 3);
}
#endif
#endif

}  // namespace
