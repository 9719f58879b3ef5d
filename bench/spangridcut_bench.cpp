// spangridcut in the embedded host: 2,000 by 2,000 uniform random points in the unit cube of
// dimension 1, 2 and 3, with a cut-off whose ball holds 1% of the cube, so about 1% of the pairs
// are kept (less near the faces; the counter "kept" reports the actual fraction).
//
// Run without make:
//   cmake --build build/default --target spangridcut_bench
//   build/default/bench/spangridcut_bench [--benchmark_filter=2D] [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "embedded_host.h"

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

// Column-major M-by-dims points, uniform in the unit cube; a fixed seed per set keeps runs comparable.
mexhost::ArrayPtr randomPoints(mwSize rows, int dims, std::uint64_t seed) {
    std::mt19937_64 engine(seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::vector<double> data(static_cast<std::size_t>(rows) * static_cast<std::size_t>(dims));
    for (double& value : data) value = uniform(engine);
    return mexhost::doubleMatrix(rows, static_cast<mwSize>(dims), data);
}

void BM_spangridcut(benchmark::State& state, int dims) {
    const mexhost::ArrayPtr X1 = randomPoints(kPoints, dims, 1);
    const mexhost::ArrayPtr X2 = randomPoints(kPoints, dims, 2);
    const mexhost::ArrayPtr cutoff = mexhost::doubleScalar(cutoffFor(dims));
    const std::vector<const mxArray*> inputs{X1.get(), X2.get(), cutoff.get()};

    // Loaded afresh for each run so that no earlier benchmark's storage fraction carries over.
    // Within a run the plug-in keeps the fraction it learned, so only the first iteration can
    // grow its storage (at 1% kept it does not even then): the steady state of repeated calls.
    mexhost::Plugin plugin(std::string(MEXPLUGINS_PLUGIN_DIR) + "/spangridcut.so");

    mwSize stored = 0;
    for (auto _ : state) {
        mexhost::CallResult result = plugin.call(1, inputs);
        if (!result.ok() || !result.faults.empty()) {
            state.SkipWithError(result.ok() ? result.faults.front().c_str() : result.error->c_str());
            return;
        }
        stored = mxGetJc(result.outputs[0].get())[kPoints];
        benchmark::DoNotOptimize(stored);
    }

    const double pairs = static_cast<double>(kPoints) * static_cast<double>(kPoints);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(pairs));
    state.counters["cutoff"] = cutoffFor(dims);
    state.counters["kept"] = static_cast<double>(stored) / pairs;
    state.counters["stored"] = static_cast<double>(stored);
}

BENCHMARK_CAPTURE(BM_spangridcut, 1D, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_spangridcut, 2D, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_spangridcut, 3D, 3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
