// spangrid and offsetgrid in the embedded host against writing as many doubles to fresh memory.
//
//   BM_spangrid/{1D,2D,3D}   4,000 by 4,000 uniform points: 16 million distances (128 MB)
//   BM_offsetgrid            4,000 by 4,000 points in the plane: two 16-million matrices
//   BM_freshWrite/{1,2}      the same number of doubles (one or two matrices) written to freshly
//                            allocated memory: the floor any dense fill stands on
// After the runs the ratios to writing fresh memory are printed.
//
// Run without make:
//   cmake --build build/default --target spangrid_bench
//   build/default/bench/spangrid_bench [--benchmark_repetitions=3]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "embedded_host.h"
#include "ratio_reporter.h"

namespace {

constexpr mwSize kPoints = 4000;

std::vector<double> uniformPoints(mwSize rows, int dims, std::uint64_t seed) {
    std::mt19937_64 engine(seed);
    std::uniform_real_distribution<double> uniform(0.0, 1000.0);
    std::vector<double> data(static_cast<std::size_t>(rows) * static_cast<std::size_t>(dims));
    for (double& value : data) value = uniform(engine);
    return data;
}

void runPlugin(benchmark::State& state, const char* name, int dims, int nlhs) {
    const mexhost::ArrayPtr X1 = mexhost::doubleMatrix(kPoints, dims, uniformPoints(kPoints, dims, 1));
    const mexhost::ArrayPtr X2 = mexhost::doubleMatrix(kPoints, dims, uniformPoints(kPoints, dims, 2));
    const std::vector<const mxArray*> inputs{X1.get(), X2.get()};
    mexhost::Plugin plugin(std::string(MEXPLUGINS_PLUGIN_DIR) + "/" + name + ".so");
    for (auto _ : state) {
        mexhost::CallResult result = plugin.call(nlhs, inputs);
        if (!result.ok() || !result.faults.empty()) {
            state.SkipWithError(result.ok() ? result.faults.front().c_str() : result.error->c_str());
            return;
        }
        benchmark::DoNotOptimize(mxGetPr(result.outputs[0].get()));
    }
    state.SetBytesProcessed(state.iterations() * nlhs * static_cast<std::int64_t>(kPoints) * kPoints * 8);
}

void BM_spangrid(benchmark::State& state, int dims) {
    runPlugin(state, "spangrid", dims, 1);
}
BENCHMARK_CAPTURE(BM_spangrid, 1D, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_spangrid, 2D, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_spangrid, 3D, 3)->Unit(benchmark::kMillisecond);

void BM_offsetgrid(benchmark::State& state) {
    runPlugin(state, "offsetgrid", 2, 2);
}
BENCHMARK(BM_offsetgrid)->Unit(benchmark::kMillisecond);

// Fresh memory each time (large blocks come straight from the system), every double written.
void BM_freshWrite(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(kPoints) * kPoints;
    const auto matrices = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::vector<double*> blocks;
        for (int m = 0; m < matrices; ++m) {
            auto* block = static_cast<double*>(std::malloc(count * sizeof(double)));
            for (std::size_t i = 0; i < count; ++i) block[i] = static_cast<double>(i);
            benchmark::DoNotOptimize(block);
            blocks.push_back(block);
        }
        for (double* block : blocks) std::free(block);
    }
    state.SetBytesProcessed(state.iterations() * matrices * static_cast<std::int64_t>(count) * 8);
}
BENCHMARK(BM_freshWrite)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nratios to writing fresh memory (the machine is shared: compare within one run only)\n");
    std::printf("  %-28s %8s %8s\n", "", "real", "cpu");
    auto ratio = [&](const std::string& name, const std::string& floor) {
        auto s = reporter.seconds.find(name);
        auto f = reporter.seconds.find(floor);
        if (s == reporter.seconds.end() || f == reporter.seconds.end()) return;
        std::printf("  %-28s %8.2f %8.2f\n", name.c_str(), s->second / f->second,
                    reporter.cpu[name] / reporter.cpu[floor]);
    };
    for (const char* d : {"1D", "2D", "3D"}) ratio(std::string("BM_spangrid/") + d, "BM_freshWrite/1");
    ratio("BM_offsetgrid", "BM_freshWrite/2");
    return 0;
}
