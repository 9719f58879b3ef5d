// spangridcut in the embedded host, and its two searches (grid and all pairs) called directly.
//
//   BM_spangridcut/{1D,2D,3D}      2,000 by 2,000 uniform points in the unit cube, a cut-off whose
//                                  ball holds 1% of the cube (the plug-in through the host)
//   BM_issue/{1D,2D,3D}_{plugin,grid,allpairs}
//                                  20,000 by 20,000 uniform points, about 125,000 pairs kept:
//                                  2-D in a 1000-by-1000 square with cut-off 10; 1-D on [0, 1e6]
//                                  with cut-off 156.25; 3-D in a 1000-cube with cut-off 42
//   BM_clustered/{,3D_}{plugin,grid,allpairs}
//                                  20,000 by 20,000 points in 5 clusters of a few cells each, in
//                                  2-D (cut-off 2) and 3-D (cut-off 3.5)
//   BM_scaling/M                   M by M points at the density of the 2-D case (M from 1,000 to
//                                  100,000): the time should follow the result, not M*M
//   BM_scaling3D/M                 the grid alone in 3-D at the density of the 3-D case, M up to
//                                  1,000,000
// After the runs the ratios all-pairs time / plug-in time are printed.
//
// The plug-in's times include the embedded host's strictness: it fills every fresh block, moves
// every mxRealloc and checks every output, which for results of megabytes costs more than the
// search. The grid and all-pairs rows compare the searches themselves; the times users see come
// from Octave (bench/peers/spangridcut_peer.sh, CASES=scaling for the scaling series).
//
// Run without make:
//   cmake --build build/default --target spangridcut_bench
//   build/default/bench/spangridcut_bench [--benchmark_filter=issue] [--benchmark_repetitions=3]
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "embedded_host.h"
#include "pair_fill.h"
#include "ratio_reporter.h"

namespace {

constexpr mwSize kPoints = 2000;
constexpr double kKeptFraction = 0.01;
const double kPi = std::acos(-1.0);

// Radius of the ball (interval, disc, sphere) of volume kKeptFraction.
double cutoffFor(int dims) {
    switch (dims) {
        case 1: return kKeptFraction / 2.0;
        case 2: return std::sqrt(kKeptFraction / kPi);
        default: return std::cbrt(3.0 * kKeptFraction / (4.0 * kPi));
    }
}

// Column-major rows-by-dims points, uniform in [0, side)^dims; a fixed seed keeps runs comparable.
std::vector<double> uniformPoints(mwSize rows, int dims, double side, std::uint64_t seed) {
    std::mt19937_64 engine(seed);
    std::uniform_real_distribution<double> uniform(0.0, side);
    std::vector<double> data(static_cast<std::size_t>(rows) * static_cast<std::size_t>(dims));
    for (double& value : data) value = uniform(engine);
    return data;
}

// Points around 5 centres, normally spread by `spread` on every axis.
std::vector<double> clusteredPoints(mwSize rows, int dims, double spread, std::uint64_t seed) {
    std::mt19937_64 engine(seed);
    std::normal_distribution<double> around(0.0, spread);
    const double centres[5] = {100, 300, 500, 700, 900};
    std::vector<double> data(static_cast<std::size_t>(rows) * static_cast<std::size_t>(dims));
    for (mwSize i = 0; i < rows; ++i) {
        const double centre = centres[engine() % 5];
        for (int d = 0; d < dims; ++d) data[static_cast<std::size_t>(i + d * rows)] = centre + around(engine);
    }
    return data;
}

std::string pluginPath() {
    return std::string(MEXPLUGINS_PLUGIN_DIR) + "/spangridcut.so";
}

// Calls the plug-in; the stored entry count goes to the counters.
void runPlugin(benchmark::State& state, const std::vector<double>& a, const std::vector<double>& b, mwSize M, mwSize N,
               int dims, double cutoff) {
    const mexhost::ArrayPtr X1 = mexhost::doubleMatrix(M, static_cast<mwSize>(dims), a);
    const mexhost::ArrayPtr X2 = mexhost::doubleMatrix(N, static_cast<mwSize>(dims), b);
    const mexhost::ArrayPtr c = mexhost::doubleScalar(cutoff);
    const std::vector<const mxArray*> inputs{X1.get(), X2.get(), c.get()};
    // Loaded afresh for each run so that no earlier benchmark's storage fraction carries over.
    mexhost::Plugin plugin(pluginPath());
    mwSize stored = 0;
    for (auto _ : state) {
        mexhost::CallResult result = plugin.call(1, inputs);
        if (!result.ok() || !result.faults.empty()) {
            static std::string problem;
            problem = result.faults.empty() ? *result.error : result.faults.front();
            state.SkipWithError(problem.c_str());
            return;
        }
        stored = mxGetJc(result.outputs[0].get())[N];
        benchmark::DoNotOptimize(stored);
    }
    const double pairs = static_cast<double>(M) * static_cast<double>(N);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(pairs));
    state.counters["cutoff"] = cutoff;
    state.counters["stored"] = static_cast<double>(stored);
}

// One search called directly through the plug-in's own fill, its entries gathered into vectors
// and its working memory kept across iterations (so that the searches are timed, not the memory
// of the result); the grid's passes on threads started for each call.
template <int D>
void runSearch(benchmark::State& state, const std::vector<double>& a, const std::vector<double>& b, int32_t M,
               int32_t N, double cutoff, geometry::SearchMode mode) {
    std::size_t stored = 0;
    bool grid = false;
    geometry::Workspace workspace;
    geometry::VectorColumns<std::vector<int32_t>, std::vector<double>> out(N);
    for (auto _ : state) {
        const geometry::FillResult filled =
            geometry::findPairs<D>(a.data(), M, b.data(), N, cutoff, 1e-10, out, workspace, nullptr, {mode, 0, false});
        if (!filled.filled) state.SkipWithError("out of memory");
        grid = filled.usedGrid;
        stored = out.entryValues.size();
        benchmark::DoNotOptimize(out.entryValues.data());
    }
    state.counters["stored"] = static_cast<double>(stored);
    state.counters["grid"] = grid ? 1 : 0;
}

void BM_spangridcut(benchmark::State& state, int dims) {
    runPlugin(state, uniformPoints(kPoints, dims, 1.0, 1), uniformPoints(kPoints, dims, 1.0, 2), kPoints, kPoints, dims,
              cutoffFor(dims));
}

BENCHMARK_CAPTURE(BM_spangridcut, 1D, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_spangridcut, 2D, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_spangridcut, 3D, 3)->Unit(benchmark::kMillisecond);

// The cases of about 125,000 pairs among 20,000 by 20,000 points.
constexpr mwSize kIssuePoints = 20000;
struct IssueCase {
    double side;
    double cutoff;
};
IssueCase issueCase(int dims) {
    switch (dims) {
        case 1: return {1e6, 156.25};
        case 2: return {1000.0, 10.0};
        default: return {1000.0, 42.0};
    }
}

template <int D>
void issue(benchmark::State& state, int how) {
    const IssueCase c = issueCase(D);
    const auto a = uniformPoints(kIssuePoints, D, c.side, 11);
    const auto b = uniformPoints(kIssuePoints, D, c.side, 12);
    if (how == 0) return runPlugin(state, a, b, kIssuePoints, kIssuePoints, D, c.cutoff);
    runSearch<D>(state, a, b, kIssuePoints, kIssuePoints, c.cutoff,
                 how == 1 ? geometry::SearchMode::Grid : geometry::SearchMode::AllPairs);
}

// how: 0 the plug-in, 1 the grid called directly, 2 the all-pairs pass called directly.
void BM_issue(benchmark::State& state, int dims, int how) {
    switch (dims) {
        case 1: return issue<1>(state, how);
        case 2: return issue<2>(state, how);
        default: return issue<3>(state, how);
    }
}

BENCHMARK_CAPTURE(BM_issue, 1D_plugin, 1, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_issue, 1D_grid, 1, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_issue, 1D_allpairs, 1, 2)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_issue, 2D_plugin, 2, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_issue, 2D_grid, 2, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_issue, 2D_allpairs, 2, 2)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_issue, 3D_plugin, 3, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_issue, 3D_grid, 3, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_issue, 3D_allpairs, 3, 2)->Unit(benchmark::kMillisecond)->Iterations(2);

// Clusters: most points within a few cells of a centre (2-D, cut-off 2; 3-D, cut-off 3.5).
template <int D>
void clustered(benchmark::State& state, int how) {
    const double cutoff = D == 2 ? 2.0 : 3.5;
    const auto a = clusteredPoints(kIssuePoints, D, 15.0, 21);
    const auto b = clusteredPoints(kIssuePoints, D, 15.0, 22);
    if (how == 0) return runPlugin(state, a, b, kIssuePoints, kIssuePoints, D, cutoff);
    runSearch<D>(state, a, b, kIssuePoints, kIssuePoints, cutoff,
                 how == 1 ? geometry::SearchMode::Grid : geometry::SearchMode::AllPairs);
}

// how: 0 the plug-in, 1 the grid called directly, 2 the all-pairs pass called directly.
void BM_clustered(benchmark::State& state, int dims, int how) {
    if (dims == 2) return clustered<2>(state, how);
    clustered<3>(state, how);
}

BENCHMARK_CAPTURE(BM_clustered, plugin, 2, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_clustered, grid, 2, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_clustered, allpairs, 2, 2)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_clustered, 3D_plugin, 3, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_clustered, 3D_grid, 3, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_clustered, 3D_allpairs, 3, 2)->Unit(benchmark::kMillisecond)->Iterations(2);

// M by M points at the density of the 2-D case: the side grows with sqrt(M), the pairs with M.
void BM_scaling(benchmark::State& state) {
    const auto M = static_cast<mwSize>(state.range(0));
    const double side = 1000.0 * std::sqrt(static_cast<double>(M) / 20000.0);
    runPlugin(state, uniformPoints(M, 2, side, 31), uniformPoints(M, 2, side, 32), M, M, 2, 10.0);
    state.counters["ns_per_point"] = benchmark::Counter(
        static_cast<double>(M), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_scaling)->Arg(1000)->Arg(3000)->Arg(10000)->Arg(30000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The same in 3-D at the density of the 3-D case (side 1000 * cbrt(M / 20000), cut-off 42), the
// grid called directly, up to 1,000,000 points a set.
void BM_scaling3D(benchmark::State& state) {
    const auto M = static_cast<int32_t>(state.range(0));
    const double side = 1000.0 * std::cbrt(static_cast<double>(M) / 20000.0);
    runSearch<3>(state, uniformPoints(static_cast<mwSize>(M), 3, side, 41),
                 uniformPoints(static_cast<mwSize>(M), 3, side, 42), M, M, 42.0, geometry::SearchMode::Automatic);
    state.counters["ns_per_point"] = benchmark::Counter(
        static_cast<double>(M), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_scaling3D)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nratios (the machine is shared: compare within one run only)\n");
    std::printf("  %-44s %8s %8s\n", "", "real", "cpu");
    auto ratio = [&](const std::string& slow, const std::string& fast, const char* what) {
        auto s = reporter.seconds.find(slow);
        auto f = reporter.seconds.find(fast);
        auto sc = reporter.cpu.find(slow);
        auto fc = reporter.cpu.find(fast);
        if (s == reporter.seconds.end() || f == reporter.seconds.end()) return;
        std::printf("  %-44s %8.1f %8.1f\n", what, s->second / f->second, sc->second / fc->second);
    };
    for (const char* d : {"1D", "2D", "3D"}) {
        const std::string base = std::string("BM_issue/") + d;
        ratio(base + "_allpairs/iterations:2", base + "_plugin",
              (std::string(d) + ": all-pairs pass / plug-in").c_str());
        ratio(base + "_allpairs/iterations:2", base + "_grid", (std::string(d) + ": all-pairs pass / grid").c_str());
    }
    ratio("BM_clustered/allpairs/iterations:2", "BM_clustered/plugin", "clustered: all-pairs pass / plug-in");
    ratio("BM_clustered/allpairs/iterations:2", "BM_clustered/grid", "clustered: all-pairs pass / grid");
    ratio("BM_clustered/3D_allpairs/iterations:2", "BM_clustered/3D_grid", "3-D clustered: all-pairs pass / grid");
    return 0;
}
