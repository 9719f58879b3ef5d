// The limits of the faster covariance forms, each from both sides: where a form is allowed it
// runs (the filter's step counts show it) and its results stay near the plain recursion's; just
// outside, it does not run. The plain recursion here is the filter with holdSettled off, which
// core_test holds bit for bit to the step-by-step recursion.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "cov_kalman_init.h"
#include "kalman_reference.h"
#include "single_node.h"
#include "state_space.h"

namespace {

using namespace armakalman;

const double kPi = std::acos(-1.0);

// An ARMA(p, q) model at its stationary start, with noise variance 1.
struct Model {
    int32_t p = 0;
    int32_t q = 0;
    int32_t m = 0;
    std::vector<double> ar, ma, R, block;

    Model(std::vector<double> phi, std::vector<double> theta)
        : p(static_cast<int32_t>(phi.size())), q(static_cast<int32_t>(theta.size())), ar(phi), ma(theta) {
        m = stateDimension(p, q);
        R.resize(static_cast<std::size_t>(m) * m);
        block.resize(stateSpaceDoubles(m));
        StateSpace ss = carveStateSpace(block.data(), m);
        buildLoading(ss, ar.data(), p, ma.data(), q);
        EXPECT_TRUE(stationaryCovariance(ar.data(), p, ss.psi, m, R.data()));
    }

    StateSpace start() {
        StateSpace ss = carveStateSpace(block.data(), m);
        buildLoading(ss, ar.data(), p, ma.data(), q);
        EXPECT_TRUE(buildDynamics(ss, R.data(), 1.0));
        return ss;
    }
};

// A series of N steps: y in TRAJ column 1 (NaN where `gap`), the error sd in column 3.
struct Series {
    int32_t N;
    std::vector<double> traj;
    explicit Series(int32_t n, double sd = 0.5) : N(n), traj(4 * static_cast<std::size_t>(n), 0.0) {
        for (int32_t t = 0; t < N; ++t) {
            // kalmanref::sine: the 32-bit PowerPC C library's sin and cos die under qemu-ppc.
            traj[N + t] = kalmanref::sine(0.37 * t) + 0.5 * kalmanref::sine(1.91 * t + 0.5 * kPi);
            traj[3 * N + t] = sd;
        }
    }
    void gap(int32_t t) { traj[N + t] = std::nan(""); }
    // A different error sd at every step of [from, to).
    void sdPerStep(int32_t from, int32_t to) {
        for (int32_t t = from; t < to && t < N; ++t) traj[3 * N + t] = 0.3 + 0.0001 * t;
    }
};

struct FilterRun {
    std::vector<double> e, f;
    FormSteps steps;
    std::vector<double> Pp;  // the last prediction's
};

FilterRun filter(Model& model, const Series& series, bool holdSettled) {
    FilterRun run;
    run.e.assign(series.N, 0.0);
    run.f.assign(series.N, 0.0);
    std::vector<double> d(series.N, 0.0);
    std::vector<double> params(model.ar);
    params.insert(params.end(), model.ma.begin(), model.ma.end());
    SingleNodeData data{series.traj.data(), series.N, params.data(), model.p, model.q, -1, 1};
    data.holdSettled = holdSettled;
    data.formSteps = &run.steps;
    StateSpace ss = model.start();
    EXPECT_TRUE(filterResiduals(data, ss, run.e.data(), run.f.data(), d.data()));
    run.Pp.assign(ss.Pp, ss.Pp + static_cast<std::size_t>(model.m) * model.m);
    return run;
}

// The closed-loop rate x -> T (x - x[0] Pp[0] / f) of the steady filter with error sd r, from
// the plain recursion after `steps` updates: its largest eigenvalue modulus, by power iteration.
double steadyRate(Model& model, double r, int32_t steps = 4000) {
    const FilterRun run = filter(model, Series(steps, r), false);
    const int32_t m = model.m;
    StateSpace ss = model.start();
    const double* last = ss.T + static_cast<std::size_t>(m - 1) * m;
    const double f = r * r + run.Pp[0];
    std::vector<double> x(m), y(m);
    for (int32_t i = 0; i < m; ++i) x[i] = 1.0 + 0.375 * i;
    double size = 1.0, before = 1.0;
    for (int32_t iteration = 0; iteration < 4000; ++iteration) {
        const double c = x[0] / f;
        for (int32_t i = 0; i < m; ++i) y[i] = x[i] - c * run.Pp[i];
        double sum = 0.0;
        for (int32_t l = 0; l < m; ++l) sum += last[l] * y[l];
        for (int32_t i = 0; i + 1 < m; ++i) x[i] = y[i + 1];
        x[m - 1] = sum;
        before = size;
        size = 0.0;
        for (int32_t i = 0; i < m; ++i) size = std::fmax(size, std::fabs(x[i]));
        if (size == 0.0) return 0.0;
        for (int32_t i = 0; i < m; ++i) x[i] /= size;
    }
    // Two steps' growth, for a pair of complex eigenvalues.
    return std::sqrt(size * before);
}

// The filter's results against the plain recursion's, within 1e-12 relative.
void expectNearPlain(Model& model, const Series& series, const FilterRun& fast) {
    const FilterRun plain = filter(model, series, false);
    for (int32_t t = 0; t < series.N; ++t) {
        if (std::isnan(plain.f[t])) {
            EXPECT_TRUE(std::isnan(fast.f[t])) << "t " << t;
            continue;
        }
        const double sd = std::sqrt(plain.f[t]);
        ASSERT_NEAR(fast.e[t], plain.e[t], 1e-12 * std::fmax(sd, std::fabs(plain.e[t]))) << "t " << t;
        ASSERT_NEAR(fast.f[t], plain.f[t], 1e-12 * plain.f[t]) << "t " << t;
    }
}

int64_t excursionSteps(const FilterRun& run) {
    return run.steps.of(CovarianceForm::Excursion);
}

// A fixed point is looked for only for an error sd held for 8 updates in a row before a gap: 7
// start no search, 8 do, and the excursion after the gap runs on it.
TEST(CovarianceForms, SearchOnlyForAnErrorSdHeldEightUpdates) {
    Model model({0.5}, {0.3});
    for (const int32_t held : {7, 8}) {
        Series series(400);
        const int32_t at = 100;
        series.sdPerStep(0, at - held);
        series.gap(at);
        // After the gap the error sd keeps to 0.5 for a while, for the excursion to run on.
        const FilterRun run = filter(model, series, true);
        if (held < 8) {
            EXPECT_EQ(run.steps.searchSteps, 0);
            EXPECT_EQ(excursionSteps(run), 0);
        } else {
            EXPECT_GT(run.steps.searchSteps, 0);
            EXPECT_GT(excursionSteps(run), 0);
            expectNearPlain(model, series, run);
        }
    }
}

// With a different error sd at every step and isolated gaps (a particle track), only the plain
// symmetric steps run: no search, no polish, no excursion.
TEST(CovarianceForms, ErrorSdPerStepTakesOnlyThePlainSteps) {
    Model model({0.4}, {0.5, 0.2, 0.1, -0.1, 0.05});
    Series series(300);
    series.sdPerStep(0, 300);
    for (int32_t t : {59, 119, 179, 239}) series.gap(t);
    const FilterRun run = filter(model, series, true);
    EXPECT_EQ(run.steps.searchSteps + run.steps.polishSteps, 0);
    EXPECT_EQ(run.steps.of(CovarianceForm::Symmetric), 300);
    EXPECT_EQ(run.steps.of(CovarianceForm::Replay) + excursionSteps(run) + run.steps.of(CovarianceForm::RankOne), 0);
}

// Searches and polishes spend at most a quarter of the run's steps plus 64 (a polish step counts
// four, each closed-loop rate four). A search that needs more than that does not finish and no
// excursion runs; given just enough steps it runs.
TEST(CovarianceForms, SearchesStayWithinAQuarterOfTheRun) {
    // A closed loop just below the excursions' gate (0.9: AR 0.9 under a large error sd), which
    // forgets slowly: the search and polish take over 150 steps.
    Model model({0.9}, {0.1});
    auto series = [](int32_t N) {
        Series s(N, 30.0);
        s.gap(8);
        s.sdPerStep(9, N);
        for (int32_t t = 9; t < N; t += 2) s.traj[3 * N + t] = 30.0;
        return s;
    };
    // What the search costs where nothing limits it.
    const FilterRun unlimited = filter(model, series(100000), true);
    ASSERT_GT(unlimited.steps.searchSteps, 0);
    const double cost = static_cast<double>(unlimited.steps.searchSteps + 4 * unlimited.steps.polishSteps) + 8.0;
    ASSERT_GT(cost, 150.0) << "the model no longer needs a long search";
    // Inside: the run allows 1.1 times the cost; outside: 0.9 times.
    for (const double share : {1.1, 0.9}) {
        const int32_t N = static_cast<int32_t>(4.0 * (share * cost - 64.0));
        const Series s = series(N);
        const FilterRun run = filter(model, s, true);
        EXPECT_LE(static_cast<double>(run.steps.searchSteps + 4 * run.steps.polishSteps), 0.25 * N + 64.0) << "N " << N;
        if (share > 1.0) {
            EXPECT_EQ(run.steps.searchSteps, unlimited.steps.searchSteps) << "N " << N;
            EXPECT_EQ(run.steps.polishSteps, unlimited.steps.polishSteps) << "N " << N;
            expectNearPlain(model, s, run);
        } else {
            EXPECT_LT(run.steps.searchSteps + run.steps.polishSteps,
                      unlimited.steps.searchSteps + unlimited.steps.polishSteps)
                << "N " << N;
        }
    }
}

// Every second value missing: the excursions' gaps cost more than the updates between them
// save, so they pause for 64 plain updates at a time; a gap every 25 steps leaves them running
// most of the time, also soon (about 64 updates) after a stretch of dense gaps ends.
TEST(CovarianceForms, ExcursionsRunOnlyWhereTheUpdatesPayForTheirGaps) {
    Model model({0.5, -0.3}, {0.4});
    const int32_t N = 4000;
    for (const int32_t every : {2, 25}) {
        Series series(N);
        for (int32_t t = every - 1; t < N; t += every) series.gap(t);
        const FilterRun run = filter(model, series, true);
        if (every == 2) {
            EXPECT_LT(excursionSteps(run), N / 20);
        } else {
            EXPECT_GT(excursionSteps(run), N / 2);
            expectNearPlain(model, series, run);
        }
    }
    // 2,000 steps with every second value missing, then 1,000 with a gap every 25.
    const int32_t dense = 2000;
    Series mixed(dense + 1000);
    for (int32_t t = 1; t < dense; t += 2) mixed.gap(t);
    for (int32_t t = dense + 24; t < mixed.N; t += 25) mixed.gap(t);
    Series denseOnly(dense);
    for (int32_t t = 1; t < dense; t += 2) denseOnly.gap(t);
    const FilterRun first = filter(model, denseOnly, true);
    const FilterRun both = filter(model, mixed, true);
    EXPECT_LT(excursionSteps(first), dense / 20);
    EXPECT_GT(excursionSteps(both) - excursionSteps(first), 500);
    expectNearPlain(model, mixed, both);
}

// A stretch whose Pp has moved by no more than rounding for 256 updates is held as settled only
// where the closed loop forgets faster than 0.98 a step: an ARMA(4,4) that settles in a fast
// loop holds, an ARMA(6,6) that settles in a slower one does not.
TEST(CovarianceForms, SettledHoldOnlyWhereTheClosedLoopForgetsFast) {
    Model fast({-0.84764671682143555, 0.055257549781886628, 0.92539223155911643, 0.80577746601830036},
               {0.16021030896432165, -0.22254660307969865, -0.6299018082522424, -0.20522863866876637});
    Model slow({-0.81753083486633737, 0.10938699611743702, -0.11436350965867959, 0.0839437013260107,
                0.92084914905149584, 0.73566932210928238},
               {-0.22164300668123155, -0.52910707475902696, 0.67853792183628914, -0.22033074548458112,
                -0.67571210134192405, -0.005305651298359638});
    const Series series(3000, 0.7);
    const FilterRun held = filter(fast, series, true);
    EXPECT_EQ(held.steps.settledHolds, 1);
    EXPECT_EQ(held.steps.settledRefusals, 0);
    expectNearPlain(fast, series, held);
    const FilterRun refused = filter(slow, series, true);
    EXPECT_EQ(refused.steps.settledHolds, 0);
    EXPECT_EQ(refused.steps.settledRefusals, 1);
}

// The rank-one form runs only where its estimated change of the innovations stays within 6e-13
// relative: an ARMA(5,4) estimated at 5.1e-13 takes it at the first try; an ARMA(6,2) is
// refused at 6.2e-13 and takes it at the next try, at 3.1e-13.
TEST(CovarianceForms, RankOneFormOnlyWithinItsBudget) {
    Model first({-0.39814465899984525, 1.6484552361370381, 0.35739698185769447, -1.0146753065822862,
                 -0.277122003487553},
                {-0.27050270844599184, 0.4244442211063687, -0.5158746032981133, 0.11567269830318616});
    Model second({-1.721351160960678, -0.86288652162255763, 0.58029436696493097, 1.5184305020506392,
                  1.1337334513130357, 0.25450604613549727},
                 {-0.24399660586017505, 0.79982117440719347});
    const Series series(3000, 0.7);
    for (Model* model : {&first, &second}) {
        const FilterRun run = filter(*model, series, true);
        EXPECT_GT(run.steps.of(CovarianceForm::RankOne), 0);
        EXPECT_EQ(run.steps.rankOneRefusals, model == &first ? 0 : 1);
        expectNearPlain(*model, series, run);
    }
}

// State sizes 8 to 13 take the fixed-size paths: exact repeats are replayed, and the results are
// the plain recursion's to within 1e-12.
TEST(CovarianceForms, StateSizesToThirteenReplayRepeats) {
    for (int32_t m = 8; m <= 13; ++m) {
        std::vector<double> phi(m, 0.0), theta(m - 1, 0.0);
        phi[0] = 0.5;
        phi[m - 1] = 0.1;
        for (int32_t j = 0; j < m - 1; ++j) theta[j] = 0.3 / (1 + j);
        Model model(phi, theta);
        ASSERT_EQ(model.m, m);
        Series series(3000);
        series.gap(1500);
        const FilterRun run = filter(model, series, true);
        EXPECT_GT(run.steps.of(CovarianceForm::Replay), 1000) << "m " << m;
        EXPECT_EQ(run.steps.of(CovarianceForm::Dense), 0) << "m " << m;
        expectNearPlain(model, series, run);
    }
}

// Excursions run only where the fixed point's closed loop forgets faster than 0.8 a step
// without observation error (the rate is the MA coefficient there) and 0.9 with one: just inside
// each gate they run, near the plain recursion; just outside, none does.
TEST(CovarianceForms, ExcursionsOnlyBelowTheirRateGate) {
    struct Case {
        double phi, theta, sd, gate;
        bool runs;
    };
    const Case cases[] = {
        {0.5, 0.78, 0.0, 0.8, true},
        {0.5, 0.82, 0.0, 0.8, false},
        {0.88, 0.0, 30.0, 0.9, true},
        {0.92, 0.0, 30.0, 0.9, false},
    };
    for (const Case& c : cases) {
        Model model({c.phi}, {c.theta});
        const double rate = steadyRate(model, c.sd);
        ASSERT_NEAR(rate, c.gate, 0.03) << "phi " << c.phi << " theta " << c.theta;
        ASSERT_EQ(rate < c.gate, c.runs) << "phi " << c.phi << " theta " << c.theta;
        Series series(2000, c.sd);
        for (int32_t t : {500, 1000, 1500}) series.gap(t);
        const FilterRun run = filter(model, series, true);
        if (c.runs) {
            EXPECT_GT(excursionSteps(run), 150) << "phi " << c.phi << " theta " << c.theta;
            expectNearPlain(model, series, run);
        } else {
            EXPECT_EQ(excursionSteps(run), 0) << "phi " << c.phi << " theta " << c.theta;
        }
    }
}

// A fixed point is searched for only where the closed loop at the gap is below the excursions'
// gate plus 0.05: at 0.93 the search runs (and its fixed point is refused), at 0.96 none starts.
TEST(CovarianceForms, SearchOnlyWhereTheClosedLoopStartsNearTheGate) {
    for (const double phi : {0.94, 0.98}) {
        Model model({phi}, {0.0});
        const double rate = steadyRate(model, 30.0);
        ASSERT_GT(rate, 0.92) << "phi " << phi;
        ASSERT_EQ(rate < 0.95, phi < 0.95) << "phi " << phi;
        // A different sd at every step, then 20 updates with sd 30 before the gap.
        Series series(2000, 30.0);
        series.sdPerStep(0, 480);
        series.gap(500);
        const FilterRun run = filter(model, series, true);
        EXPECT_EQ(excursionSteps(run), 0) << "phi " << phi;
        if (phi < 0.95) {
            EXPECT_GT(run.steps.searchSteps, 50) << "phi " << phi;
        } else {
            EXPECT_EQ(run.steps.searchSteps, 0) << "phi " << phi;
        }
    }
}

// A long series with an AR root near the unit circle, observation error of sd 0.5 and 5 % of the
// values missing at random (a gap every 20 steps on average): the excursions carry nearly every
// step, paid for by the updates between the gaps; the plain steps take only the start and the
// searches stay within their budget.
TEST(CovarianceForms, ExcursionsCarryALongSeriesWithScatteredGaps) {
    for (const int32_t p : {0, 2}) {
        const int32_t q = 4;
        std::vector<double> zAr, zMa;
        for (int32_t k = 0; k < p; ++k) {
            const double r = k == 0 ? 0.98 : 0.6 * std::pow(-0.7, k);
            zAr.push_back(std::log((1 - r) / (1 + r)));
        }
        for (int32_t k = 0; k < q; ++k) {
            const double r = 0.5 * std::pow(-0.6, k);
            zMa.push_back(std::log((1 - r) / (1 + r)));
        }
        std::vector<double> phi(p), theta(q);
        if (p > 0) levinsonDurbinExpoAR(zAr.data(), p, phi.data());
        levinsonDurbinExpoMA(zMa.data(), q, theta.data());
        Model model(phi, theta);
        const int32_t N = 10000;
        Series series(N, 0.5);
        std::mt19937_64 engine(7);
        std::uniform_real_distribution<double> uniform(0.0, 1.0);
        int32_t gaps = 0;
        for (int32_t t = 0; t < N; ++t)
            if (uniform(engine) < 0.05) {
                series.gap(t);
                ++gaps;
            }
        ASSERT_GT(gaps, 400);
        const FilterRun run = filter(model, series, true);
        EXPECT_GT(excursionSteps(run), 3 * N / 4) << "p " << p;
        EXPECT_LT(run.steps.of(CovarianceForm::Symmetric) + run.steps.of(CovarianceForm::Dense), N / 20) << "p " << p;
        EXPECT_LE(static_cast<double>(run.steps.searchSteps + 4 * run.steps.polishSteps), 0.25 * N + 64.0);
        expectNearPlain(model, series, run);
    }
}

}  // namespace
