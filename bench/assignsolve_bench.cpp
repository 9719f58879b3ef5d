// assignsolve in the embedded host, on the problems its users solve and the peers are timed on:
//
// - point matching: n points uniform in a square of side sqrt(n) (one per unit area), each moved
//   by a Gaussian step of 0.3 per coordinate; a point's candidates are the moved points within the
//   cut-off 0.8 (about three), at their squared distance; one "no match" entry per point of either set
//   at the cut-off squared, and the transposed pattern at cost 0 in the corner block, so the 2n-by-2n
//   matrix always admits a complete assignment (about 8n entries);
// - a dense 2,000-by-2,000 problem with costs uniform in [0, 1).
//
// Each runs through the host's call (BM_points, BM_dense) and as the bare solver (solverOnly), so
// that the embedded host's checks of every call are seen apart from the solver's time.
//
// Run without make:
//   cmake --build build/default --target assignsolve_bench
//   build/default/bench/assignsolve_bench [--benchmark_filter=points] [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "embedded_host.h"
#include "lap.h"

namespace {

// Compressed rows in the plug-in's layout: positions from 0, rowStart with a leading unused 0.
struct Problem {
    int32_t n = 0;
    std::vector<double> costs;
    std::vector<int32_t> colIndex;
    std::vector<int32_t> rowStart{0, 0};

    void add(int32_t column, double cost) {
        colIndex.push_back(column);
        costs.push_back(cost);
    }
    void endRow() { rowStart.push_back(static_cast<int32_t>(costs.size())); }
};

Problem pointMatching(int32_t points, std::uint64_t seed) {
    const double side = std::sqrt(static_cast<double>(points));
    const double cutoff = 0.8;
    const double noMatch = cutoff * cutoff;
    std::mt19937_64 engine(seed);
    std::uniform_real_distribution<double> uniform(0.0, side);
    std::normal_distribution<double> step(0.0, 0.3);
    std::vector<double> x(static_cast<size_t>(points)), y(x.size()), u(x.size()), v(x.size());
    for (size_t k = 0; k < x.size(); ++k) {
        x[k] = uniform(engine);
        y[k] = uniform(engine);
        u[k] = x[k] + step(engine);
        v[k] = y[k] + step(engine);
    }
    // Moved points binned in cells of the cut-off's size.
    const int32_t cells = static_cast<int32_t>(std::ceil(side / cutoff)) + 2;
    auto cellOf = [&](double c) {
        int32_t k = static_cast<int32_t>(std::floor(c / cutoff)) + 1;
        return k < 0 ? 0 : k >= cells ? cells - 1 : k;
    };
    std::vector<std::vector<int32_t>> bins(static_cast<size_t>(cells) * static_cast<size_t>(cells));
    for (int32_t j = 0; j < points; ++j)
        bins[static_cast<size_t>(cellOf(u[static_cast<size_t>(j)]) * cells + cellOf(v[static_cast<size_t>(j)]))]
            .push_back(j);

    Problem P;
    P.n = 2 * points;
    std::vector<std::vector<int32_t>> candidatesOf(static_cast<size_t>(points));  // by moved point
    for (int32_t i = 0; i < points; ++i) {
        const size_t si = static_cast<size_t>(i);
        const int32_t cx = cellOf(x[si]), cy = cellOf(y[si]);
        for (int32_t a = cx - 1; a <= cx + 1; ++a) {
            for (int32_t b = cy - 1; b <= cy + 1; ++b) {
                if (a < 0 || b < 0 || a >= cells || b >= cells) continue;
                for (int32_t j : bins[static_cast<size_t>(a * cells + b)]) {
                    const double dx = u[static_cast<size_t>(j)] - x[si], dy = v[static_cast<size_t>(j)] - y[si];
                    const double d2 = dx * dx + dy * dy;
                    if (d2 > cutoff * cutoff) continue;
                    P.add(j + 1, d2);
                    candidatesOf[static_cast<size_t>(j)].push_back(i);
                }
            }
        }
        P.add(points + i + 1, noMatch);
        P.endRow();
    }
    for (int32_t j = 0; j < points; ++j) {
        P.add(j + 1, noMatch);
        for (int32_t i : candidatesOf[static_cast<size_t>(j)]) P.add(points + i + 1, 0.0);
        P.endRow();
    }
    return P;
}

Problem denseUniform(int32_t n, std::uint64_t seed) {
    std::mt19937_64 engine(seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    Problem P;
    P.n = n;
    for (int32_t i = 1; i <= n; ++i) {
        for (int32_t j = 1; j <= n; ++j) P.add(j, uniform(engine));
        P.endRow();
    }
    return P;
}

void run(benchmark::State& state, const Problem& P) {
    using namespace mexhost;
    const ArrayPtr n = doubleScalar(P.n);
    const ArrayPtr unused = doubleMatrix(0, 0);
    const ArrayPtr costs = doubleMatrix(static_cast<mwSize>(P.costs.size()), 1, P.costs);
    const ArrayPtr colIndex = int32Matrix(static_cast<mwSize>(P.colIndex.size()), 1, P.colIndex);
    const ArrayPtr rowStart = int32Matrix(static_cast<mwSize>(P.rowStart.size()), 1, P.rowStart);
    const std::vector<const mxArray*> inputs{n.get(), unused.get(), costs.get(), colIndex.get(), rowStart.get()};
    Plugin plugin(std::string(MEXPLUGINS_PLUGIN_DIR) + "/assignsolve.so");

    std::vector<int32_t> colOfRow;
    for (auto _ : state) {
        CallResult result = plugin.call(4, inputs);
        if (!result.ok() || !result.faults.empty()) {
            state.SkipWithError(result.ok() ? result.faults.front().c_str() : result.error->c_str());
            return;
        }
        const auto* data = static_cast<const int32_t*>(mxGetData(result.outputs[0].get()));
        colOfRow.assign(data, data + P.n + 1);
    }
    // The total from the last outputs, row by row, as the solver sums it.
    double total = 0;
    for (int32_t i = 1; i <= P.n; ++i) {
        int32_t t = P.rowStart[static_cast<size_t>(i)];
        while (P.colIndex[static_cast<size_t>(t)] != colOfRow[static_cast<size_t>(i)]) ++t;
        total += P.costs[static_cast<size_t>(t)];
    }
    state.counters["n"] = P.n;
    state.counters["entries"] = static_cast<double>(P.costs.size());
    state.counters["total"] = total;
}

// The solver alone, without the host's call frame and its checks of the inputs and outputs.
void runSolver(benchmark::State& state, const Problem& P) {
    const size_t size = static_cast<size_t>(P.n) + 1;
    std::vector<int32_t> colOfRow(size), rowOfCol(size);
    std::vector<double> rowDual(size), colDual(size);
    double total = 0;
    for (auto _ : state) {
        const assignment::LapResult result =
            assignment::lap(P.n, P.costs.data(), P.colIndex.data(), P.rowStart.data(), colOfRow.data(), rowOfCol.data(),
                            rowDual.data(), colDual.data());
        if (result.status != assignment::LapStatus::solved) {
            state.SkipWithError("not solved");
            return;
        }
        total = result.total;
        benchmark::DoNotOptimize(total);
    }
    state.counters["n"] = P.n;
    state.counters["entries"] = static_cast<double>(P.costs.size());
    state.counters["total"] = total;
}

const Problem& points(int32_t count) {
    static std::vector<std::pair<int32_t, Problem>> made;
    for (const auto& [size, problem] : made)
        if (size == count) return problem;
    made.emplace_back(count, pointMatching(count, 20240607));
    return made.back().second;
}

const Problem& dense() {
    static const Problem P = denseUniform(2000, 7);
    return P;
}

void BM_points(benchmark::State& state) {
    run(state, points(static_cast<int32_t>(state.range(0))));
}
void BM_dense(benchmark::State& state) {
    run(state, dense());
}
void BM_points_solverOnly(benchmark::State& state) {
    runSolver(state, points(static_cast<int32_t>(state.range(0))));
}
void BM_dense_solverOnly(benchmark::State& state) {
    runSolver(state, dense());
}

BENCHMARK(BM_points)->Arg(5000)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dense)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_points_solverOnly)->Arg(5000)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dense_solverOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
