// Host-free pieces of the Kalman models: the coefficient transforms, the model objects and the
// stationary start covariance that covKalmanInit returns, and the single-node filter against the
// plain step-by-step recursion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "cov_kalman_init.h"
#include "multi_node.h"
#include "single_node.h"
#include "state_space.h"

namespace {

using namespace armakalman;

// Both transforms first map z to r = (1 - e^z) / (1 + e^z), so z = 0 gives exactly 0 and z = ln 3
// gives (1 - 3) / (1 + 3) = -0.5. With one value there is no earlier coefficient to combine, and
// AR and MA agree.
TEST(Transforms, WorkedValues) {
    const double ln3 = std::log(3.0);
    // The 9s are markers that no transform here produces, so a write that should not happen shows
    // up.
    double c[2] = {9, 9};
    levinsonDurbinExpoAR(std::vector<double>{0.0}.data(), 1, c);
    EXPECT_EQ(c[0], 0.0);
    levinsonDurbinExpoAR(&ln3, 1, c);
    EXPECT_DOUBLE_EQ(c[0], -0.5);
    levinsonDurbinExpoMA(&ln3, 1, c);
    EXPECT_DOUBLE_EQ(c[0], -0.5);
    const double both[2] = {ln3, ln3};
    // The second step keeps r2 = -0.5 as the last coefficient and corrects the first with it: -0.5
    // - (-0.5)(-0.5) = -0.75 for AR.
    levinsonDurbinExpoAR(both, 2, c);
    EXPECT_DOUBLE_EQ(c[0], -0.75);
    EXPECT_DOUBLE_EQ(c[1], -0.5);
    // The MA recursion adds the correction instead of subtracting it: -0.5 + 0.25 = -0.25.
    levinsonDurbinExpoMA(both, 2, c);
    EXPECT_DOUBLE_EQ(c[0], -0.25);
    EXPECT_DOUBLE_EQ(c[1], -0.5);

    // n <= 0 writes nothing; e^z overflowing makes r and everything built from it NaN.
    c[0] = c[1] = 9;
    levinsonDurbinExpoAR(both, 0, c);
    levinsonDurbinExpoMA(both, -1, c);
    EXPECT_EQ(c[0], 9);
    // e^710 lies beyond the largest double, so r becomes -inf / inf, which is NaN. It is the
    // second coefficient itself and also enters the correction of the first, so the ordinary value
    // 0.3 does not survive either.
    const double huge[2] = {0.3, 710.0};
    levinsonDurbinExpoAR(huge, 2, c);
    EXPECT_TRUE(std::isnan(c[0]) && std::isnan(c[1]));
}

// The transform against a plain two-array Durbin-Levinson recursion, and its purpose: AR
// coefficients always stationary, MA always invertible (the MA polynomial 1 + theta z maps to
// the AR test through a sign change).
TEST(Transforms, MatchTheTwoArrayRecursionAndStayStationary) {
    // The fixed seed makes a failing trial number reproducible with the same standard library.
    std::mt19937_64 engine(7);
    std::normal_distribution<double> normal(0.0, 1.5);
    for (int trial = 0; trial < 200; ++trial) {
        const int n = 1 + trial % 7;
        std::vector<double> z(n);
        for (double& value : z) value = normal(engine);
        // -1 gives the AR recursion and +1 the MA one; the sign of the correction is their sole
        // difference.
        for (double sign : {-1.0, 1.0}) {
            std::vector<double> prev(n), cur(n);
            // Step j needs prev[l] and prev[j - 1 - l] together, both from the step before.
            // Writing into cur and copying back afterwards keeps an updated value from being read
            // as an old one.
            for (int j = 0; j < n; ++j) {
                const double r = (1 - std::exp(z[j])) / (std::exp(z[j]) + 1);
                cur[j] = r;
                for (int l = 0; l < j; ++l) cur[l] = prev[l] + sign * r * prev[j - 1 - l];
                for (int l = 0; l <= j; ++l) prev[l] = cur[l];
            }
            std::vector<double> got(n);
            (sign < 0 ? levinsonDurbinExpoAR : levinsonDurbinExpoMA)(z.data(), n, got.data());
            // The vectors are compared exactly, so the reference has to round as the library does.
            // Rewriting the formula for r in an equivalent form, for instance with tanh, could
            // make this fail without any real error.
            EXPECT_EQ(got, cur) << "trial " << trial;
            std::vector<double> asAr(got);
            if (sign > 0)
                for (double& value : asAr) value = -value;
            EXPECT_TRUE(isStationary(asAr.data(), n)) << "trial " << trial;
        }
    }
}

// The dimension is max(p, q + 1): (2, 0) gives 2, (0, 2) gives 3 and (6, 6) gives 7. Even white
// noise keeps one state element.
TEST(StateSpace, DimensionsAndNoiseLoading) {
    EXPECT_EQ(stateDimension(0, 0), 1);
    EXPECT_EQ(stateDimension(2, 0), 2);
    EXPECT_EQ(stateDimension(1, 1), 2);
    EXPECT_EQ(stateDimension(0, 2), 3);
    EXPECT_EQ(stateDimension(6, 6), 7);

    // The vector owns the memory that the StateSpace works in, so it has to stay alive and keep
    // its size as long as ss is used.
    std::vector<double> block(stateSpaceDoubles(2));
    StateSpace ss = carveStateSpace(block.data(), 2);
    const double phi = 0.5, theta = 0.3;
    buildLoading(ss, &phi, 1, &theta, 1);
    EXPECT_EQ(ss.psi[0], 1.0);
    // The loading is the impulse response of the ARMA process: psi_0 = 1 and psi_1 = phi + theta =
    // 0.5 + 0.3.
    EXPECT_DOUBLE_EQ(ss.psi[1], 0.8);
    EXPECT_EQ(ss.h[0], 1.0);
    EXPECT_EQ(ss.h[1], 0.0);

    // T: ones above the diagonal, phi_m .. phi_1 in the last row; Q = sigma2 psi psi'.
    std::vector<double> block3(stateSpaceDoubles(3));
    StateSpace s3 = carveStateSpace(block3.data(), 3);
    const double phis[3] = {0.1, 0.2, 0.3};
    buildLoading(s3, phis, 3, nullptr, 0);
    const std::vector<double> R(9, 0.0);
    // A zero start covariance is enough, since the checks concern T, Tt and Q, which do not depend
    // on it.
    ASSERT_TRUE(buildDynamics(s3, R.data(), 2.0));
    EXPECT_EQ(std::vector<double>(s3.T, s3.T + 9), (std::vector<double>{0, 1, 0, 0, 0, 1, 0.3, 0.2, 0.1}));
    // Matrices are stored row by row. Tt must be the exact transpose of T, so both are checked
    // against written-out values.
    EXPECT_EQ(std::vector<double>(s3.Tt, s3.Tt + 9), (std::vector<double>{0, 0, 0.3, 1, 0, 0.2, 0, 1, 0.1}));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(s3.Q[i * 3 + j], 2.0 * (s3.psi[i] * s3.psi[j]));

    // m = 1: T is phi_1 alone.
    std::vector<double> block1(stateSpaceDoubles(1));
    StateSpace s1 = carveStateSpace(block1.data(), 1);
    buildLoading(s1, &phi, 1, nullptr, 0);
    ASSERT_TRUE(buildDynamics(s1, R.data(), 1.0));
    EXPECT_EQ(s1.T[0], 0.5);
}

TEST(StartCovariance, WorkedValues) {
    double R1 = 0;
    const double half = 0.5;
    const double one = 1.0;
    // For an AR(1) with unit noise the variance is 1 / (1 - 0.5^2) = 4/3.
    ASSERT_TRUE(stationaryCovariance(&half, 1, &one, 1, &R1));
    EXPECT_NEAR(R1, 4.0 / 3.0, 1e-15);

    // ARMA(1, 1), phi 0.5, theta 0.3: psi = (1, 0.8).
    const double psi[2] = {1.0, 0.8};
    // By hand from R = T R T' + psi psi' with T = (0 1; 0 0.5): R11 = 0.25 R11 + 0.64 gives 0.64 /
    // 0.75, R01 = 0.5 R11 + 0.8 gives 0.8 + 0.32 / 0.75, and R00 = R11 + 1 gives 1.39 / 0.75.
    double R[4];
    ASSERT_TRUE(stationaryCovariance(&half, 1, psi, 2, R));
    EXPECT_NEAR(R[0], 1.39 / 0.75, 1e-14);
    EXPECT_NEAR(R[1], 0.8 + 0.32 / 0.75, 1e-14);
    EXPECT_EQ(R[1], R[2]);
    EXPECT_NEAR(R[3], 0.64 / 0.75, 1e-14);

    // White noise in dimension 1 and a pure MA(2): R[i][j] = sum_k psi_(i+k) psi_(j+k).
    ASSERT_TRUE(stationaryCovariance(nullptr, 0, &one, 1, &R1));
    EXPECT_EQ(R1, 1.0);
    // Without an AR part the sum is finite: R00 = 1 + 0.16 + 0.04 = 1.2, R01 = 0.4 - 0.08 = 0.32
    // and R12 = 0.4 * -0.2 = -0.08.
    const double ma[3] = {1.0, 0.4, -0.2};
    double Rma[9];
    ASSERT_TRUE(stationaryCovariance(nullptr, 0, ma, 3, Rma));
    const double expected[9] = {1.2, 0.32, -0.2, 0.32, 0.2, -0.08, -0.2, -0.08, 0.04};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(Rma[i], expected[i], 1e-15) << i;
}

// R = T R T' + psi psi' for stationary AR parts (from the transform) and arbitrary loadings.
TEST(StartCovariance, SolvesTheStationaryEquation) {
    std::mt19937_64 engine(3);
    std::normal_distribution<double> normal(0.0, 1.0);
    for (int trial = 0; trial < 300; ++trial) {
        // m runs from 1 to 9 and p from 0 to m, so the draws include pure MA models, AR parts
        // shorter than the state and AR parts that fill it.
        const int m = 1 + trial % 9;
        const int p = trial % (m + 1);
        std::vector<double> z(p), phi(p), psi(m);
        for (double& value : z) value = normal(engine);
        // Passing the draws through the transform guarantees stationary coefficients, without
        // which the solver would refuse and the assertion below fail.
        levinsonDurbinExpoAR(z.data(), p, phi.data());
        for (double& value : psi) value = normal(engine);
        std::vector<double> R(m * m);
        ASSERT_TRUE(stationaryCovariance(phi.data(), p, psi.data(), m, R.data()));
        std::vector<double> T(m * m, 0.0);
        for (int i = 0; i + 1 < m; ++i) T[i * m + i + 1] = 1;
        // The last row holds the AR coefficients in reverse, phi_1 in the last column, with zeros
        // where the state is longer than p. For m = 3 and p = 1 it is (0, 0, phi_1).
        for (int j = 0; j < m; ++j) T[(m - 1) * m + j] = m - 1 - j < p ? phi[m - 1 - j] : 0.0;
        double scale = 0;
        // Near a unit root the entries of R grow large, so the tolerance is taken relative to the
        // largest of them.
        for (double value : R) scale = std::max(scale, std::fabs(value));
        for (int i = 0; i < m; ++i) {
            for (int j = 0; j < m; ++j) {
                // Element (i, j) of the right-hand side is summed straight from the definition,
                // without using symmetry or the sparsity of T, so it shares no shortcut with the
                // solver.
                double rhs = psi[i] * psi[j];
                for (int k = 0; k < m; ++k)
                    for (int l = 0; l < m; ++l) rhs += T[i * m + k] * R[k * m + l] * T[j * m + l];
                ASSERT_NEAR(R[i * m + j], rhs, 1e-10 * scale) << "trial " << trial << " (" << i << "," << j << ")";
                // Symmetry is required exactly, not to a tolerance.
                ASSERT_EQ(R[i * m + j], R[j * m + i]);
            }
        }
    }
}

TEST(StartCovariance, RefusesNonStationaryAutoregressions) {
    // NaN has to be refused as well. Comparisons with NaN are false, so a stationarity test
    // written as a search for values that are too large would let it through.
    const double nan = std::nan("");
    // {1.0} and {-1.0} put a root exactly on the unit circle, as does {0.0, 1.0}; {0.5, 0.6} and
    // {0.2, 0.1, 0.95} have coefficients summing to more than 1. The boundary itself counts as
    // non-stationary.
    const std::vector<std::vector<double>> refused{{1.0},      {-1.0},     {1.2}, {1.5, -0.5} /* root at 1 */,
                                                   {0.0, 1.0}, {0.5, 0.6}, {nan}, {0.2, 0.1, 0.95}};
    const double psi[3] = {1, 0, 0};
    for (const auto& phi : refused) {
        // The 7s show whether a refusal left the output alone. The size 3 by 3 fits the longest
        // coefficient list, since p must not exceed the dimension.
        double R[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
        const int p = static_cast<int>(phi.size());
        EXPECT_FALSE(isStationary(phi.data(), p)) << phi[0];
        EXPECT_FALSE(stationaryCovariance(phi.data(), p, psi, 3, R)) << phi[0];
        EXPECT_EQ(R[0], 7) << "written although refused";
    }
    // {1.5, -0.56} is the close counterpart of the refused {1.5, -0.5}: its characteristic roots
    // are 0.8 and 0.7, where the other has 1 and 0.5.
    const std::vector<std::vector<double>> accepted{{0.99}, {1.5, -0.56}, {0.0, -0.9}, {0.2, 0.1, 0.6}};
    for (const auto& phi : accepted) EXPECT_TRUE(isStationary(phi.data(), static_cast<int>(phi.size()))) << phi[0];
}

// Pp times 1 + 2^-52: one unit in the last place, the same for both triangles.
void nudgeUp(double* Pp, int32_t m) {
    for (int32_t i = 0; i < m * m; ++i) Pp[i] *= 1.0 + 0x1p-52;
}

// The single-node filter skips the covariance arithmetic once it repeats (a fixed point or a short
// cycle of P): its results must equal, bit for bit, every step of the plain recursion, also when
// missing rows or a changing error sd break a cycle and the filter has to pick up from it.
// nudge: every prediction Pp is moved up by one unit in the last place (see Spread below).
template <int32_t M>
void plainFilter(const SingleNodeData& d, StateSpace& ss, std::vector<double>& e, std::vector<double>& f,
                 std::vector<double>& dd, bool nudge = false) {
    const double* u = d.traj;
    const double* y = d.traj + d.N;
    for (int32_t t = d.x > 0 ? d.x : 0; t < d.N; ++t) {
        ASSERT_TRUE(predictState<M>(ss));
        if (d.x >= 0) {
            const int64_t first = static_cast<int64_t>(t) + ss.m - 1 - d.x;
            double sum = 0.0;
            for (int32_t j = 0; j <= d.x; ++j)
                sum += d.params[d.p + d.q + d.x - j] * (first + j < d.N ? u[first + j] : 0.0);
            ss.a[ss.m - 1] += sum;
        }
        ASSERT_TRUE(predictCovariance<M>(ss));
        if (nudge) nudgeUp(ss.Pp, ss.m);
        if (std::isnan(y[t])) {
            ASSERT_TRUE(carryPrediction<M>(ss));
            e[t] = f[t] = std::nan("");
            continue;
        }
        const double r = d.obsErrSwitch != 0 ? d.traj[3 * d.N + t] : d.params[d.p + d.q + d.x + 1];
        ASSERT_TRUE(update<M>(ss, y[t], r, e[t], f[t]));
        dd[t] = ss.s[0] - ss.a[0];
    }
}

// Stricter than ==: it tells 0.0 from -0.0, yet accepts a NaN against a NaN with the same bits,
// which the missing rows need.
bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(SingleNode, RepeatedCovarianceStepsEqualThePlainRecursion) {
    std::mt19937_64 engine(11);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    for (int trial = 0; trial < 160; ++trial) {
        const int32_t p = trial % 7, q = (trial / 7) % 7, x = trial % 3 - 1;
        const int32_t m = stateDimension(p, q), N = 400 + trial * 7;
        const int32_t obsErr = trial % 4 == 3;
        // Rare missing rows, or 5 %: then most steps follow a step without update.
        const double missing = (trial / 3) % 2 == 1 ? 0.05 : 0.004;
        std::vector<double> params(p + q + (x + 1) + 1);
        for (double& v : params) v = normal(engine);
        if (trial % 2 == 0) params.back() = 0.0;
        std::vector<double> traj(4 * N);
        for (double& v : traj) v = normal(engine);
        for (int32_t t = 0; t < N; ++t) {
            if (uniform(engine) < missing) traj[N + t] = std::nan("");
            // Error sd in runs: a cycle starts, then a new value breaks it.
            traj[3 * N + t] = 0.3 + 0.1 * ((t / 97) % 3);
        }
        std::vector<double> ar(p), ma(q), R(m * m);
        levinsonDurbinExpoAR(params.data(), p, ar.data());
        levinsonDurbinExpoMA(params.data() + p, q, ma.data());
        std::vector<double> blockA(stateSpaceDoubles(m)), blockB(stateSpaceDoubles(m));
        StateSpace a = carveStateSpace(blockA.data(), m), b = carveStateSpace(blockB.data(), m);
        buildLoading(a, ar.data(), p, ma.data(), q);
        buildLoading(b, ar.data(), p, ma.data(), q);
        ASSERT_TRUE(stationaryCovariance(ar.data(), p, a.psi, m, R.data()));
        ASSERT_TRUE(buildDynamics(a, R.data(), 1.3));
        ASSERT_TRUE(buildDynamics(b, R.data(), 1.3));
        SingleNodeData d{traj.data(), N, params.data(), p, q, x, obsErr};
        // Exact repeats only: a steady state held to within rounding has its own test below.
        d.holdSettled = false;

        std::vector<double> e(N, 0.0), f(N, 0.0), dd(N, 0.0), e2(N, 0.0), f2(N, 0.0), dd2(N, 0.0);
        dispatchDimension(m, [&](auto dim) {
            plainFilter<decltype(dim)::value>(d, a, e, f, dd);
            return true;
        });
        ASSERT_TRUE(filterResiduals(d, b, e2.data(), f2.data(), dd2.data()));
        double L = 0, S = 0, Mis = 0;
        for (int32_t t = x > 0 ? x : 0; t < N; ++t) {
            ASSERT_TRUE(sameBits(e[t], e2[t]) && sameBits(f[t], f2[t])) << "trial " << trial << " t " << t;
            if (std::isnan(traj[N + t])) {
                Mis += 1.0;
                continue;
            }
            ASSERT_TRUE(sameBits(dd[t], dd2[t])) << "trial " << trial << " t " << t;
            if (f[t] > 0) L += std::log(f[t]);
            S += e[t] * e[t] / f[t];
        }
        StateSpace c = carveStateSpace(blockB.data(), m);
        buildLoading(c, ar.data(), p, ma.data(), q);
        ASSERT_TRUE(buildDynamics(c, R.data(), 1.3));
        double L2 = 0, S2 = 0, M2 = 0;
        bool nonPositive = false;
        ASSERT_TRUE(filterDeviance(d, c, L2, S2, M2, nonPositive));
        EXPECT_TRUE(sameBits(L, L2) && sameBits(S, S2) && Mis == M2) << "trial " << trial;
        // The filter leaves the covariance where the plain recursion ends.
        for (int32_t i = 0; i < m * m; ++i) EXPECT_TRUE(sameBits(a.P[i], c.P[i])) << "trial " << trial;
    }
}

// A random model of the kind an optimiser visits: orders up to (6, 6), partial autocorrelations
// of the AR part up to +-0.98 (roots near the unit circle), observation error or none, missing
// observations or none.
struct RandomModel {
    int32_t p = 0;
    int32_t q = 0;
    int32_t m = 0;
    // randomModel leaves R empty; the tests size it to m * m before stationaryCovariance fills it.
    std::vector<double> ar, ma, R;
};

// p changes with each trial and q after seven, so any 49 consecutive trials cover all pairs of
// orders from 0 to 6.
RandomModel randomModel(std::mt19937_64& engine, int trial) {
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    RandomModel model;
    model.p = trial % 7;
    model.q = (trial / 7) % 7;
    model.m = stateDimension(model.p, model.q);
    std::vector<double> z(model.p + model.q);
    for (int32_t i = 0; i < model.p + model.q; ++i) {
        double r = i < model.p ? 0.98 * uniform(engine) : 0.8 * uniform(engine);
        // In every third trial the last AR value is forced to the edge of the range. The random
        // draw above still takes place, so the number of draws depends on the orders alone.
        if (i < model.p && trial % 3 == 0 && i == model.p - 1) r = trial % 2 == 0 ? 0.98 : -0.98;
        // Inverse of the map in the transforms: r = -0.5 gives ln(1.5 / 0.5) = ln 3, which leads
        // back to -0.5. It needs |r| < 1, which the factors 0.98 and 0.8 guarantee.
        z[i] = std::log((1.0 - r) / (1.0 + r));
    }
    model.ar.resize(model.p);
    model.ma.resize(model.q);
    levinsonDurbinExpoAR(z.data(), model.p, model.ar.data());
    levinsonDurbinExpoMA(z.data() + model.p, model.q, model.ma.data());
    return model;
}

// model.R, the stationary covariance for unit noise variance (block: scratch of the model's
// dimension); false when the AR part is not stationary.
bool findStationaryStart(RandomModel& model, std::vector<double>& block) {
    model.R.resize(static_cast<std::size_t>(model.m) * model.m);
    StateSpace ss = carveStateSpace(block.data(), model.m);
    buildLoading(ss, model.ar.data(), model.p, model.ma.data(), model.q);
    return stationaryCovariance(model.ar.data(), model.p, ss.psi, model.m, model.R.data());
}

// A fresh StateSpace of the model in `block`, at the stationary start with noise variance sigma2.
StateSpace startingState(const RandomModel& model, std::vector<double>& block, double sigma2) {
    StateSpace ss = carveStateSpace(block.data(), model.m);
    buildLoading(ss, model.ar.data(), model.p, model.ma.data(), model.q);
    EXPECT_TRUE(buildDynamics(ss, model.R.data(), sigma2));
    return ss;
}

bool withinRounding(double fast, double plain, double scale, double tolerance = 1e-12) {
    if (std::isnan(plain)) return std::isnan(fast);
    return std::fabs(fast - plain) <= tolerance * scale;
}

// Step results of one filter run: innovations, their variances, signal corrections.
struct StepResults {
    std::vector<double> e, f, d;
    explicit StepResults(int32_t N) : e(N, 0.0), f(N, 0.0), d(N, 0.0) {}
};

// How far rounding alone carries this model's results: the largest gaps, relative, between the
// plain recursion and the same with every prediction nudged by one unit in the last place.
// Near unit roots, after runs of missing values, the gap reaches 1e-11; a faster form, which
// rounds otherwise from step to step, may differ from the plain recursion as much, and no more.
struct Spread {
    double e = 0.0, f = 0.0, d = 0.0;
    Spread(const StepResults& plain, const StepResults& nudged) {
        for (std::size_t t = 0; t < plain.e.size(); ++t) {
            if (std::isnan(plain.f[t]) || plain.f[t] == 0.0) continue;
            const double sd = std::sqrt(plain.f[t]);
            e = std::fmax(e, std::fabs(nudged.e[t] - plain.e[t]) / std::fmax(std::fabs(plain.e[t]), sd));
            f = std::fmax(f, std::fabs(nudged.f[t] - plain.f[t]) / plain.f[t]);
            d = std::fmax(d, std::fabs(nudged.d[t] - plain.d[t]) / std::fmax(std::fabs(plain.d[t]), sd));
        }
    }
};

// Spreads a faster form may differ by.
constexpr double kSpreads = 4.0;

// A faster form's step results against the plain recursion's: within 1e-12 relative, or within
// four times the spread of this model (the largest ratio seen over many seeds is 2.6).
void expectWithinSpread(int trial, const StepResults& plain, const StepResults& fast, const Spread& spread) {
    const double te = std::fmax(1e-12, kSpreads * spread.e);
    const double tf = std::fmax(1e-12, kSpreads * spread.f);
    const double td = std::fmax(1e-12, kSpreads * spread.d);
    for (std::size_t t = 0; t < plain.e.size(); ++t) {
        if (std::isnan(plain.f[t])) {
            ASSERT_TRUE(std::isnan(fast.e[t]) && std::isnan(fast.f[t])) << "trial " << trial << " t " << t;
            continue;
        }
        if (plain.f[t] == 0.0) {
            ASSERT_TRUE(fast.e[t] == 0.0 && fast.f[t] == 0.0) << "trial " << trial << " t " << t;
            continue;
        }
        const double sd = std::sqrt(plain.f[t]);
        ASSERT_TRUE(withinRounding(fast.e[t], plain.e[t], std::fmax(std::fabs(plain.e[t]), sd), te))
            << "trial " << trial << " t " << t << ": " << fast.e[t] << " vs " << plain.e[t] << ", spread " << spread.e;
        ASSERT_TRUE(withinRounding(fast.f[t], plain.f[t], plain.f[t], tf))
            << "trial " << trial << " t " << t << ": " << fast.f[t] << " vs " << plain.f[t] << ", spread " << spread.f;
        ASSERT_TRUE(withinRounding(fast.d[t], plain.d[t], std::fmax(std::fabs(plain.d[t]), sd), td))
            << "trial " << trial << " t " << t << ", spread " << spread.d;
    }
}

// How a trial's observations go missing (runs of 1 to `longest` steps, each step starting one
// with probability `missing`) and whether its error sd changes now and then.
struct Gaps {
    double missing = 0.0;
    int32_t longest = 1;
    bool sdSteps = false;
};

// One random model's series through the filter and through the plain recursion: innovations,
// their variances and the deviance within 1e-12 relative or the model's spread. `differs`: some
// innovation is not the plain recursion's bit for bit, so a faster form ran.
void expectNearPlainRecursion(std::mt19937_64& engine, int trial, int32_t N, const Gaps& gaps, bool& differs) {
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::uniform_int_distribution<int32_t> runLength(1, gaps.longest);
    RandomModel model = randomModel(engine, trial);
    const int32_t p = model.p, q = model.q, m = model.m, x = -1;
    const int32_t obsErr = (trial / 49) % 2;
    std::vector<double> params(p + q + 1);
    for (int32_t i = 0; i < p; ++i) params[i] = model.ar[i];
    for (int32_t i = 0; i < q; ++i) params[p + i] = model.ma[i];
    params.back() = trial % 5 == 0 ? 0.0 : 0.7;
    std::vector<double> traj(4 * N, 0.0);
    // A trending series: the state grows large beside its innovations, as near unit roots do.
    double level = 0.0;
    int32_t gapLeft = 0;
    for (int32_t t = 0; t < N; ++t) {
        level = 0.98 * level + normal(engine);
        if (gapLeft == 0 && uniform(engine) < gaps.missing) gapLeft = runLength(engine);
        traj[N + t] = gapLeft > 0 ? std::nan("") : 10.0 + level;
        gapLeft -= gapLeft > 0;
        traj[3 * N + t] = gaps.sdSteps && (t / 1500) % 2 == 1 ? 0.5 : 0.4;
    }
    const SingleNodeData d{traj.data(), N, params.data(), p, q, x, obsErr};
    std::vector<double> block(stateSpaceDoubles(m));
    ASSERT_TRUE(findStationaryStart(model, block)) << "trial " << trial;
    auto start = [&]() { return startingState(model, block, 1.3); };
    StepResults plain(N), nudged(N), fast(N);
    for (StepResults* run : {&plain, &nudged}) {
        StateSpace ss = start();
        dispatchDimension(m, [&](auto dim) {
            plainFilter<decltype(dim)::value>(d, ss, run->e, run->f, run->d, run == &nudged);
            return true;
        });
    }
    StateSpace b = start();
    ASSERT_TRUE(filterResiduals(d, b, fast.e.data(), fast.f.data(), fast.d.data()));
    const Spread spread(plain, nudged);
    expectWithinSpread(trial, plain, fast, spread);
    if (::testing::Test::HasFatalFailure()) return;
    // The deviance sums, in the filter's order, for the plain and the nudged recursion.
    double sums[2][2] = {{0.0, 0.0}, {0.0, 0.0}};
    for (int32_t t = 0; t < N; ++t) {
        differs |= !std::isnan(plain.f[t]) && !sameBits(plain.e[t], fast.e[t]);
        if (std::isnan(plain.f[t])) continue;
        for (int k = 0; k < 2; ++k) {
            const StepResults& run = k == 0 ? plain : nudged;
            sums[k][0] += std::log(run.f[t]);
            sums[k][1] += run.e[t] * run.e[t] / run.f[t];
        }
    }
    const double plainL = sums[0][0], plainS = sums[0][1];
    // ln f of either sign: the scale is the sum of sizes.
    const double size = std::fabs(plainL) + std::fabs(plainS);
    const double tolerance =
        std::fmax(1e-12, kSpreads * std::fmax(std::fabs(sums[1][0] - plainL), std::fabs(sums[1][1] - plainS)) / size);
    StateSpace c = start();
    double L = 0, S = 0, Mis = 0;
    bool nonPositive = true;
    ASSERT_TRUE(filterDeviance(d, c, L, S, Mis, nonPositive));
    EXPECT_FALSE(nonPositive) << "trial " << trial;
    EXPECT_TRUE(withinRounding(L, plainL, size, tolerance) && withinRounding(S, plainS, size, tolerance))
        << "trial " << trial << ": " << L << " " << plainL << " " << S << " " << plainS << ", tolerance " << tolerance;
}

// Under an emulator (qemu-user: the 32-bit trees) these tests run 25 (i386) to 50 (PowerPC) times
// slower than on x86-64: the longest series are shorter there, long enough still to drift for
// thousands of steps past the fixed points; the x86-64 trees run them in full.
#if MEXPLUGINS_TEST_EMULATED
constexpr int32_t kLongestSeries = 20000;
#else
constexpr int32_t kLongestSeries = 100000;
#endif

// Where the covariance never repeats exactly, the filter may take a steady state reached to
// within rounding, or move Pp by rank-one changes: innovations, their variances and the deviance
// stay within 1e-12 relative. The long series (every order at N = 10,000, every third at
// kLongestSeries, none missing) give the rank-one steps time to drift.
TEST(SingleNode, SettledCovarianceStaysWithinRoundingOfThePlainRecursion) {
    // Without polished fixed points, some of the second seed's models leave the spread.
    for (const uint64_t seed : {19u, 35019u}) {
        std::mt19937_64 engine(seed);
        int settledTrials = 0;  // trials whose results are not the plain bits: the settled path ran
        const int shortTrials = 49 * 4;
        for (int trial = 0; trial < shortTrials + 49 * 2 + 17; ++trial) {
            const int32_t N = trial < shortTrials ? 3000 : trial < shortTrials + 98 ? 10000 : kLongestSeries;
            const Gaps gaps{trial < shortTrials && (trial / 98) % 2 == 1 ? 0.01 : 0.0};
            bool differs = false;
            expectNearPlainRecursion(engine, trial, N, gaps, differs);
            if (HasFatalFailure()) return;
            settledTrials += differs;
        }
        // Most long series without missing values leave the plain steps.
        EXPECT_GT(settledTrials, 49);
    }
}

// Steps without update every twenty steps or so knock the covariance off its fixed point again
// and again, and the excursion form carries the deviation: every order, with and without
// observation error and roots near the unit circle, single gaps and runs of up to six, and an
// error sd that changes every 1,500 steps in some.
TEST(SingleNode, ExcursionsFromTheFixedPointStayWithinRoundingOfThePlainRecursion) {
    // Without polished fixed points, some of the second seed's models leave the spread.
    for (const uint64_t seed : {29u, 92029u}) {
        std::mt19937_64 engine(seed);
        int trials = 0;
        int left = 0;  // trials whose results are not the plain bits
        for (int trial = 0; trial < 49 * 4; ++trial) {
            const Gaps gaps{trial < 98 ? 0.05 : 0.02, trial < 98 ? 1 : 6, trial % 4 == 3};
            bool differs = false;
            expectNearPlainRecursion(engine, trial, 5000, gaps, differs);
            if (HasFatalFailure()) return;
            if (stateDimension(trial % 7, (trial / 7) % 7) < 2) continue;
            ++trials;
            left += differs;
        }
        // Without the excursions, gaps this close keep every step a plain one.
        EXPECT_GT(left, trials / 2);
    }
}

// The multi-node core on the same kind of models, node by node, against the plain recursion
// with its incomplete-input steps (which take the last prediction, also on an excursion).
TEST(MultiNode, FastCovarianceStaysWithinRoundingOfThePlainRecursion) {
    // Without polished fixed points, some of the second seed's models leave the spread.
    for (const uint64_t seed : {23u, 16023u}) {
        std::mt19937_64 engine(seed);
        std::normal_distribution<double> normal(0.0, 1.0);
        std::uniform_real_distribution<double> uniform(0.0, 1.0);
        const double missingShares[] = {0.0, 0.01, 0.05, 0.1, 0.05};
        for (int trial = 0; trial < 49 * 5; ++trial) {
            RandomModel model = randomModel(engine, trial);
            const int32_t p = model.p, q = model.q, m = model.m, x = trial % 3 - 1;
            const int32_t N = trial < 49 * 4 ? 2000 : 6000;
            const int32_t nExoIn = 1, nNodes = 1, nConn = 1;
            const double missing = missingShares[trial / 49];
            // Series 1 the input, series 2 the node; then their error sd columns.
            std::vector<double> traj(4 * N, 0.0);
            for (int32_t t = 0; t < N; ++t) {
                traj[t] = uniform(engine) < missing ? std::nan("") : normal(engine);
                traj[N + t] = uniform(engine) < missing ? std::nan("") : 5.0 + normal(engine);
                traj[3 * N + t] = trial % 5 == 0 ? 0.0 : 0.6;
            }
            std::vector<double> params(p + q + (x + 1));
            for (int32_t i = 0; i < p; ++i) params[i] = model.ar[i];
            for (int32_t i = 0; i < q; ++i) params[p + i] = model.ma[i];
            for (int32_t i = 0; i <= x; ++i) params[p + q + i] = 0.5 - 0.2 * i;
            const int32_t connFrom[] = {1}, connTo[] = {2};
            const MeshData data{traj.data(), N, params.data(), connFrom, connTo, nConn, p, q, x, nExoIn, nNodes};
            const double* source[1];
            std::vector<double> lastRows(x + 2);
            NodeLinks links;
            links.source = source;
            links.lastRows = lastRows.data();
            buildLinks(data, 1, links);

            std::vector<double> block(stateSpaceDoubles(m));
            ASSERT_TRUE(findStationaryStart(model, block)) << "trial " << trial;
            auto start = [&]() { return startingState(model, block, 1.0); };

            // The plain recursion, step by step, and the same nudged.
            StepResults plain(N), nudged(N), fast(N);
            for (StepResults* run : {&plain, &nudged}) {
                StateSpace a = start();
                dispatchDimension(m, [&](auto dim) {
                    constexpr int32_t M = decltype(dim)::value;
                    for (int32_t t = x > 0 ? x : 0; t < N; ++t) {
                        const int64_t first = static_cast<int64_t>(t) + m - 1 - x;
                        bool complete = true;
                        for (int32_t j = 0; j <= x; ++j)
                            if (first + j < N && std::isnan(traj[static_cast<std::size_t>(first + j)]))
                                complete = false;
                        if (complete) {
                            EXPECT_TRUE(predictState<M>(a));
                            double sum = 0.0;
                            for (int32_t j = 0; j <= x; ++j)
                                sum += lastRows[j] * (first + j < N ? traj[static_cast<std::size_t>(first + j)] : 0.0);
                            if (x >= 0) a.a[m - 1] += sum;
                            EXPECT_TRUE(predictCovariance<M>(a));
                            if (run == &nudged) nudgeUp(a.Pp, m);
                        }
                        if (!complete || std::isnan(traj[N + t])) {
                            EXPECT_TRUE(carryPrediction<M>(a));
                            continue;
                        }
                        EXPECT_TRUE(update<M>(a, traj[N + t], traj[3 * N + t], run->e[t], run->f[t]));
                        run->d[t] = a.s[0] - a.a[0];
                    }
                    return true;
                });
            }
            StateSpace b = start();
            int32_t firstNonPositive = 0;
            ASSERT_TRUE(
                filterNodeResiduals(data, 1, b, links, fast.e.data(), fast.f.data(), fast.d.data(), firstNonPositive));
            const Spread spread(plain, nudged);
            expectWithinSpread(trial, plain, fast, spread);
            if (HasFatalFailure()) return;
            double deviance = 0, nudgedDeviance = 0;
            for (int32_t t = 0; t < N; ++t) {
                if (plain.f[t] == 0.0) continue;
                deviance += std::log(plain.f[t]) + plain.e[t] * plain.e[t] / plain.f[t];
                nudgedDeviance += std::log(nudged.f[t]) + nudged.e[t] * nudged.e[t] / nudged.f[t];
            }
            const double tolerance =
                std::fmax(1e-12, kSpreads * std::fabs(nudgedDeviance - deviance) / std::fabs(deviance));
            StateSpace c = start();
            double L = 0, S = 0;
            bool nonPositive = true;
            ASSERT_TRUE(filterNodeDeviance(data, 1, c, links, L, S, nonPositive));
            EXPECT_TRUE(withinRounding(L + S, deviance, std::fabs(deviance), tolerance)) << "trial " << trial;
        }
    }
}

}  // namespace
