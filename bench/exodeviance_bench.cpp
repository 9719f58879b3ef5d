// exodeviance in the embedded host, called repeatedly as an optimiser calls it: an ARMA(2,1)
// series of N steps (1,000 to 100,000), and the growth with the orders p and q up to 6 at
// N = 10,000, also with a near-unit root, observation error and missing values (Hard), and the
// series particle tracks give (Tracking): short, an error sd for every step, gaps of every
// pattern, state sizes up to 13, each beside a 2-step call of the same model, and the plain
// steps' cost per state size (PlainSteps). covKalmanInit is the embedded host's C++ function.
//
// Run without make:
//   cmake --build build/default --target exodeviance_bench
//   build/default/bench/exodeviance_bench [--benchmark_filter=Orders] [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "cov_kalman_init_host.h"
#include "embedded_host.h"

namespace {

// The plug-in directory, or $EXODEVIANCE_PLUGIN_DIR to time another build's plug-in in the same run.
std::string pluginPath() {
    const char* dir = std::getenv("EXODEVIANCE_PLUGIN_DIR");
    return std::string(dir != nullptr ? dir : MEXPLUGINS_PLUGIN_DIR) + "/exodeviance.so";
}

// ARMA(2,1) with phi = (0.5, -0.3), theta = 0.4, unit noise; the same series as the peer script's.
std::vector<double> simulate(int N, int p, int q, std::uint64_t seed) {
    std::mt19937_64 engine(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<double> phi(p), theta(q);
    for (int i = 0; i < p; ++i) phi[i] = (i % 2 == 0 ? 0.5 : -0.3) / (1 + i / 2);
    for (int j = 0; j < q; ++j) theta[j] = 0.4 / (1 + j);
    std::vector<double> eps(N + 200), y(N + 200, 0.0);
    for (int t = 0; t < N + 200; ++t) {
        eps[t] = normal(engine);
        double v = eps[t];
        for (int l = 1; l <= p && l <= t; ++l) v += phi[l - 1] * y[t - l];
        for (int j = 1; j <= q && j <= t; ++j) v += theta[j - 1] * eps[t - j];
        y[t] = v;
    }
    return std::vector<double>(y.begin() + 200, y.end());
}

// sd empty: no error column (obsErrPresent 0); else TRAJ column 3 holds it.
mexhost::ArrayPtr model(int p, int q, const std::vector<double>& y, const std::vector<double>& sd = {}) {
    const auto N = static_cast<mwSize>(y.size());
    const std::size_t columns = sd.empty() ? 2 : 4;
    std::vector<double> traj(columns * y.size(), 0.0);
    std::copy(y.begin(), y.end(), traj.begin() + static_cast<std::ptrdiff_t>(y.size()));
    if (!sd.empty()) std::copy(sd.begin(), sd.end(), traj.begin() + static_cast<std::ptrdiff_t>(3 * y.size()));
    mexhost::ArrayPtr m =
        mexhost::structScalar({"arOrder", "maOrder", "xOrder", "TRAJ", "wnVariance", "obsErrPresent"});
    mexhost::setField(m.get(), "arOrder", mexhost::doubleScalar(p));
    mexhost::setField(m.get(), "maOrder", mexhost::doubleScalar(q));
    mexhost::setField(m.get(), "xOrder", mexhost::doubleScalar(-1));
    mexhost::setField(m.get(), "TRAJ", mexhost::doubleMatrix(N, static_cast<mwSize>(columns), traj));
    mexhost::setField(m.get(), "wnVariance", mexhost::doubleScalar(1));
    mexhost::setField(m.get(), "obsErrPresent", mexhost::doubleScalar(sd.empty() ? 0 : 1));
    return m;
}

// hard: the first partial autocorrelation at 0.98 (an AR root near the unit circle), observation
// error of sd 0.5 and 5 % of the observations missing, where the covariance never settles for long.
void run(benchmark::State& state, int p, int q, int N, bool hard = false) {
    armakalman::registerCovKalmanInit();
    mexhost::Plugin plugin(pluginPath());
    std::vector<double> y = simulate(N, p, q, 20261216);
    if (hard) {
        std::mt19937_64 engine(7);
        std::uniform_real_distribution<double> uniform(0.0, 1.0);
        for (double& v : y)
            if (uniform(engine) < 0.05) v = std::nan("");
    }
    const mexhost::ArrayPtr m = model(p, q, y);
    std::vector<double> z(static_cast<std::size_t>(p + q + 1), 0.0);
    for (int i = 0; i < p + q; ++i) z[i] = i % 2 == 0 ? -0.6 : 0.4;
    if (hard && p > 0) z[0] = std::log(0.02 / 1.98);
    if (hard) z.back() = 0.5;
    const mexhost::ArrayPtr params = mexhost::doubleMatrix(static_cast<mwSize>(z.size()), 1, z);
    const std::vector<const mxArray*> inputs{params.get(), m.get()};
    double deviance = 0;
    for (auto _ : state) {
        mexhost::CallResult result = plugin.call(3, inputs);
        if (!result.ok() || !result.faults.empty()) {
            state.SkipWithError(result.ok() ? result.faults.front().c_str() : result.error->c_str());
            return;
        }
        deviance = mxGetScalar(result.outputs[0].get()) + mxGetScalar(result.outputs[1].get());
        benchmark::DoNotOptimize(deviance);
    }
    state.SetItemsProcessed(state.iterations() * N);
    state.counters["m"] = std::max(p, q + 1);
    state.counters["ns_per_step"] = benchmark::Counter(static_cast<double>(state.iterations()) * N,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_exodeviance_ARMA21(benchmark::State& state) {
    run(state, 2, 1, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_exodeviance_ARMA21)
    ->Arg(1000)
    ->Arg(3000)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);

void BM_exodeviance_Orders(benchmark::State& state) {
    run(state, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), 10000);
}
BENCHMARK(BM_exodeviance_Orders)
    ->ArgsProduct({{0, 1, 2, 4, 6}, {0, 1, 2, 4, 6}})
    ->ArgNames({"p", "q"})
    ->Unit(benchmark::kMicrosecond);

void BM_exodeviance_Hard(benchmark::State& state) {
    run(state, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), 10000, true);
}
BENCHMARK(BM_exodeviance_Hard)
    ->ArgsProduct({{0, 2, 4, 6}, {0, 2, 4, 6}})
    ->ArgNames({"p", "q"})
    ->Unit(benchmark::kMicrosecond);

// The peer script's "hard" variant at the orders where excursions carry the run: partial
// autocorrelations 0.6 (-0.7)^k (the first at 0.98) and 0.5 (-0.6)^k, observation error of sd 0.5,
// 5 % missing, N = 10,000.
void BM_exodeviance_HardPeer(benchmark::State& state) {
    const int p = static_cast<int>(state.range(0));
    const int q = static_cast<int>(state.range(1));
    const int N = 10000;
    armakalman::registerCovKalmanInit();
    mexhost::Plugin plugin(pluginPath());
    std::vector<double> y = simulate(N, p, q, 20261216 + p * 10 + q);
    std::mt19937_64 engine(7);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    for (double& v : y)
        if (uniform(engine) < 0.05) v = std::nan("");
    const mexhost::ArrayPtr m = model(p, q, y);
    std::vector<double> z;
    for (int k = 0; k < p; ++k) {
        const double r = k == 0 ? 0.98 : 0.6 * std::pow(-0.7, k);
        z.push_back(std::log((1 - r) / (1 + r)));
    }
    for (int k = 0; k < q; ++k) {
        const double r = 0.5 * std::pow(-0.6, k);
        z.push_back(std::log((1 - r) / (1 + r)));
    }
    z.push_back(0.5);
    const mexhost::ArrayPtr params = mexhost::doubleMatrix(static_cast<mwSize>(z.size()), 1, z);
    const std::vector<const mxArray*> inputs{params.get(), m.get()};
    for (auto _ : state) {
        mexhost::CallResult result = plugin.call(3, inputs);
        if (!result.ok() || !result.faults.empty()) {
            state.SkipWithError(result.ok() ? result.faults.front().c_str() : result.error->c_str());
            return;
        }
        benchmark::DoNotOptimize(mxGetScalar(result.outputs[0].get()));
    }
    state.counters["m"] = std::max(p, q + 1);
}
BENCHMARK(BM_exodeviance_HardPeer)
    ->ArgsProduct({{0, 1, 2}, {1, 2, 3, 4, 5, 6}})
    ->ArgNames({"p", "q"})
    ->Unit(benchmark::kMicrosecond);

// Gap patterns of the tracking cases.
enum Gaps { kNoGaps, kFourGaps, kFifthMissing, kEverySecond };

// A tracking-like series: ARMA(p,q) of N steps, an error sd for every step when perStep (drawn
// from [0.2, 0.6], as localisation errors vary), the gaps of `gaps`; twoSteps: the same model
// on its first 2 steps only (the host's fixed cost).
void tracking(benchmark::State& state, int p, int q, int N, bool perStep, Gaps gaps, bool twoSteps) {
    armakalman::registerCovKalmanInit();
    mexhost::Plugin plugin(pluginPath());
    std::vector<double> y = simulate(N, p, q, 20270105);
    std::mt19937_64 engine(11);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::vector<double> sd;
    if (perStep)
        for (int t = 0; t < N; ++t) sd.push_back(0.2 + 0.4 * uniform(engine));
    for (int t = 0; t < N; ++t) {
        const bool gap = gaps == kFourGaps       ? (t + 1) % (N / 5) == 0 && t + 1 < N
                         : gaps == kFifthMissing ? uniform(engine) < 0.2
                         : gaps == kEverySecond  ? t % 2 == 1
                                                 : false;
        if (gap) y[t] = std::nan("");
    }
    if (twoSteps) {
        y.resize(2);
        if (perStep) sd.resize(2);
    }
    const mexhost::ArrayPtr m = model(p, q, y, sd);
    std::vector<double> z(static_cast<std::size_t>(p + q + (perStep ? 0 : 1)), 0.0);
    for (int i = 0; i < p + q; ++i) z[i] = i % 2 == 0 ? -0.6 : 0.4;
    const mexhost::ArrayPtr params = mexhost::doubleMatrix(static_cast<mwSize>(z.size()), 1, z);
    const std::vector<const mxArray*> inputs{params.get(), m.get()};
    for (auto _ : state) {
        mexhost::CallResult result = plugin.call(3, inputs);
        if (!result.ok() || !result.faults.empty()) {
            state.SkipWithError(result.ok() ? result.faults.front().c_str() : result.error->c_str());
            return;
        }
        benchmark::DoNotOptimize(mxGetScalar(result.outputs[0].get()));
    }
    state.counters["m"] = std::max(p, q + 1);
}

// Arguments: p, q, N, error sd per step, gap pattern, 2-step call.
void BM_exodeviance_Tracking(benchmark::State& state) {
    tracking(state, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), static_cast<int>(state.range(2)),
             state.range(3) != 0, static_cast<Gaps>(state.range(4)), state.range(5) != 0);
}
void trackingCases(benchmark::internal::Benchmark* b) {
    b->ArgNames({"p", "q", "N", "sd", "gaps", "two"});
    const std::vector<std::vector<int64_t>> cases{
        {1, 5, 300, 1, kFourGaps},    {1, 5, 300, 1, kNoGaps},    {1, 5, 1000, 1, kFourGaps},
        {1, 5, 1000, 1, kNoGaps},     {6, 6, 256, 0, kNoGaps},    {6, 6, 1600, 0, kNoGaps},
        {4, 4, 500, 1, kFifthMissing}, {4, 4, 500, 1, kNoGaps},   {7, 7, 20000, 0, kNoGaps},
        {3, 2, 2000, 1, kEverySecond}, {3, 2, 2000, 0, kEverySecond}, {3, 2, 2000, 1, kNoGaps},
        {8, 8, 1000, 1, kFifthMissing}, {8, 8, 1000, 1, kNoGaps}, {12, 12, 1000, 1, kFifthMissing},
        {12, 12, 1000, 1, kNoGaps},   {12, 12, 10000, 0, kNoGaps}, {12, 12, 2000, 0, kEverySecond},
        {10, 9, 500, 0, kFourGaps},   {10, 9, 500, 0, kNoGaps},
    };
    for (const auto& c : cases)
        for (int64_t two : {0, 1}) b->Args({c[0], c[1], c[2], c[3], c[4], two});
}
BENCHMARK(BM_exodeviance_Tracking)->Apply(trackingCases)->Unit(benchmark::kMicrosecond);

// The plain steps alone, state sizes 1 to 13: ARMA(m-1, m-1) with an error sd at every step
// (nothing repeats or settles), N = 1000 beside N = 2; ns_per_step of the pair's difference is
// (t(1000) - t(2)) / 998.
void BM_exodeviance_PlainSteps(benchmark::State& state) {
    const int m = static_cast<int>(state.range(0));
    tracking(state, m - 1, m - 1, static_cast<int>(state.range(1)), true, kNoGaps, false);
}
BENCHMARK(BM_exodeviance_PlainSteps)
    ->ArgsProduct({{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, {2, 1000}})
    ->ArgNames({"m", "N"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
