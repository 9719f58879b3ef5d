// exodeviance and exoresiduals through the embedded host: the exact Gaussian likelihood and the
// innovations of ARMA and ARMAX series against the autocovariance-matrix reference, the NaN and
// start-row conventions, fewer outputs, and every refusal.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "cov_kalman_init.h"
#include "cov_kalman_init_host.h"
#include "kalman_reference.h"
#include "series_setup.h"
#include "mex_test.h"
#include "state_space.h"

namespace {

using kalmanref::column;
using kalmanref::exoModel;
using kalmanref::modelStruct;
using mexhost::ArrayPtr;
using mexhost::doubleMatrix;
using mexhost::doubleScalar;
using mextest::failsWith;
using mextest::succeeded;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kPi = std::acos(-1.0);
const double kTwoPi = 2.0 * kPi;

// TRAJ with columns u, y, unused, r (N rows).
struct Trajectory {
    std::vector<double> u, y, r;
    ArrayPtr matrix(int columns = 4) const {
        const std::size_t N = y.size();
        std::vector<double> data(N * columns, 0.0);
        for (std::size_t t = 0; t < N; ++t) {
            data[t] = u.empty() ? 0.0 : u[t];
            data[N + t] = y[t];
            if (columns > 3) data[3 * N + t] = r.empty() ? 0.0 : r[t];
        }
        return doubleMatrix(static_cast<mwSize>(N), columns, data);
    }
};

std::vector<double> simulateArma(const std::vector<double>& phi, const std::vector<double>& theta, double sigma, int N,
                                 unsigned seed) {
    std::mt19937_64 engine(seed);
    std::normal_distribution<double> normal(0.0, sigma);
    const int burn = 500;
    std::vector<double> eps(N + burn), y(N + burn, 0.0);
    for (int t = 0; t < N + burn; ++t) {
        eps[t] = normal(engine);
        double v = eps[t];
        for (std::size_t l = 1; l <= phi.size() && static_cast<int>(l) <= t; ++l) v += phi[l - 1] * y[t - l];
        for (std::size_t j = 1; j <= theta.size() && static_cast<int>(j) <= t; ++j) v += theta[j - 1] * eps[t - j];
        y[t] = v;
    }
    return std::vector<double>(y.begin() + burn, y.end());
}

std::vector<double> values(const mxArray* array) {
    const double* data = mxGetPr(array);
    return std::vector<double>(data, data + mxGetNumberOfElements(array));
}

// Relative closeness, tolerating an absolute floor for values near zero.
::testing::AssertionResult close(double actual, double expected, double relative, double floor = 1e-12) {
    if (std::fabs(actual - expected) <= relative * std::max(std::fabs(expected), floor))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual << " vs " << expected << " (difference " << actual - expected << ")";
}

// The reference for the rows t0 .. N-1 of traj.y that are observed (not NaN), less `mean` where
// given: their innovations under the covariance gamma(|s - t|), plus r_t^2 on the diagonal where
// traj.r is given (observation error). `observed` receives their rows.
kalmanref::Innovations observedReference(const std::vector<double>& gamma, const Trajectory& traj, int t0,
                                         const std::vector<double>& mean, std::vector<int>& observed) {
    std::vector<double> y;
    for (int t = t0; t < static_cast<int>(traj.y.size()); ++t)
        if (!std::isnan(traj.y[t])) {
            observed.push_back(t);
            y.push_back(mean.empty() ? traj.y[t] : traj.y[t] - mean[t]);
        }
    std::vector<std::vector<double>> Sigma(y.size(), std::vector<double>(y.size()));
    for (std::size_t i = 0; i < y.size(); ++i)
        for (std::size_t j = 0; j < y.size(); ++j) {
            Sigma[i][j] = gamma[std::abs(observed[i] - observed[j])];
            if (i == j && !traj.r.empty()) Sigma[i][j] += traj.r[observed[i]] * traj.r[observed[i]];
        }
    return kalmanref::innovations(Sigma, y);
}

class ExoTest : public ::testing::Test {
protected:
    void SetUp() override {
        armakalman::registerCovKalmanInit();
        deviance_ = mextest::loadFresh("exodeviance");
        residuals_ = mextest::loadFresh("exoresiduals");
    }
    void TearDown() override { mexhost::unregisterFunction("covKalmanInit"); }

    std::vector<std::vector<double>> run(const mexhost::Plugin& plugin, int nlhs, const std::vector<double>& params,
                                         const ArrayPtr& model) {
        ArrayPtr theta = column(params);
        mexhost::CallResult result = plugin.call(nlhs, {theta.get(), model.get()});
        EXPECT_TRUE(succeeded(result));
        std::vector<std::vector<double>> out;
        for (const ArrayPtr& output : result.outputs)
            out.push_back(output ? values(output.get()) : std::vector<double>{});
        return out;
    }
    std::vector<std::vector<double>> deviance(const std::vector<double>& params, const ArrayPtr& model) {
        return run(*deviance_, 3, params, model);
    }
    std::vector<std::vector<double>> residuals(const std::vector<double>& params, const ArrayPtr& model) {
        return run(*residuals_, 3, params, model);
    }

    std::unique_ptr<mexhost::Plugin> deviance_, residuals_;
};

struct ArmaCase {
    int p, q;
    std::vector<double> z;  // unconstrained AR then MA
    double sigma2;
};

// The exact Gaussian likelihood of ARMA series with missing values, from the autocovariance
// matrix of the observed rows, for every state dimension the cores are built for and beyond.
TEST_F(ExoTest, DevianceIsMinusTwiceTheExactLogLikelihood) {
    const ArmaCase cases[] = {
        {0, 0, {}, 1.3},
        {1, 0, {-1.2}, 0.7},
        {0, 1, {0.4}, 2.0},
        {1, 1, {-0.9, -0.6}, 1.0},
        {2, 1, {-1.1, 0.8, -0.5}, 1.7},
        {0, 2, {0.3, -0.7}, 0.5},
        {3, 2, {-0.4, 0.6, 0.9, -1.3, 0.2}, 1.1},
        {4, 0, {-1.0, 0.5, -0.3, 0.7}, 0.9},
        {6, 6, {-0.5, 0.4, -0.3, 0.6, 0.2, -0.4, 0.3, -0.2, 0.5, -0.6, 0.1, 0.2}, 1.2},
        {8, 2, {-0.8, 0.3, 0.2, -0.4, 0.5, 0.1, -0.2, 0.3, 0.4, -0.3}, 1.0},  // m = 8: the general core
        {1, 9, {-1.5, 0.2, -0.1, 0.3, 0.4, -0.2, 0.1, 0.2, -0.3, 0.1}, 0.8},  // m = 10
    };
    for (const ArmaCase& c : cases) {
        SCOPED_TRACE("p=" + std::to_string(c.p) + " q=" + std::to_string(c.q));
        std::vector<double> phi(c.p), theta(c.q);
        armakalman::levinsonDurbinExpoAR(c.z.data(), c.p, phi.data());
        armakalman::levinsonDurbinExpoMA(c.z.data() + c.p, c.q, theta.data());
        const int N = 90;
        Trajectory traj;
        traj.y = simulateArma(phi, theta, std::sqrt(c.sigma2), N, 17u + c.p * 10u + c.q);
        for (int t : {0, 7, 8, 30, 89}) traj.y[t] = kNaN;

        std::vector<int> observed;
        const kalmanref::Innovations ref =
            observedReference(kalmanref::armaAutocovariance(phi, theta, c.sigma2, N), traj, 0, {}, observed);

        std::vector<double> params = c.z;
        params.push_back(0.0);  // observation error sd
        const auto out = deviance(params, exoModel(c.p, c.q, -1, traj.matrix(2), c.sigma2, 0));
        ASSERT_EQ(out.size(), 3u);
        const double L = out[0][0], S = out[1][0], M = out[2][0];
        const double nObs = static_cast<double>(observed.size());
        EXPECT_EQ(M, 5.0);
        EXPECT_TRUE(close(nObs * std::log(kTwoPi) + L + S, nObs * std::log(kTwoPi) + ref.logDet + ref.quadratic, 1e-8));
        EXPECT_TRUE(close(L, ref.logDet, 1e-8, 1.0));
        EXPECT_TRUE(close(S, ref.quadratic, 1e-8));

        // exoresiduals takes the coefficients themselves.
        std::vector<double> coefficients = phi;
        coefficients.insert(coefficients.end(), theta.begin(), theta.end());
        coefficients.push_back(0.0);
        const auto res = residuals(coefficients, exoModel(c.p, c.q, -1, traj.matrix(2), c.sigma2, 0));
        ASSERT_EQ(res.size(), 3u);
        for (std::size_t i = 0, t = 0; t < static_cast<std::size_t>(N); ++t) {
            if (std::isnan(traj.y[t])) {
                EXPECT_TRUE(std::isnan(res[0][t]) && std::isnan(res[1][t])) << "t=" << t;
                EXPECT_EQ(res[2][t], 0.0) << "t=" << t;
                continue;
            }
            EXPECT_TRUE(close(res[0][t], ref.e[i], 1e-8, 1.0)) << "e t=" << t;
            EXPECT_TRUE(close(res[1][t], ref.f[i], 1e-8)) << "f t=" << t;
            // Without observation error the filtered signal is the observation: d = e.
            EXPECT_TRUE(close(res[2][t], ref.e[i], 1e-8, 1.0)) << "d t=" << t;
            ++i;
        }
    }
}

// The start covariance of persistent high-order AR parts: positive semi-definite (solving the
// stationary equation as one linear system gave eigenvalues of -6e13 against R(1,1) = 3.6e13 for
// AR(20)), and its first row, the autocovariances, close to the exact ones. The tolerance is what
// double precision allows from these rounded coefficients (0: not checked, the AR(15) and AR(18)
// parts lose most digits to the rounding of phi itself).
TEST_F(ExoTest, StartCovarianceOfPersistentArPartsIsAccurate) {
    struct Case {
        int p;
        double z;
        double tolerance;  // relative to gamma(0)
    };
    const Case cases[] = {{20, -3.0, 1e-4}, {12, 3.0, 1e-8}, {13, 2.5, 1e-8},
                          {16, 2.0, 1e-8},  {15, -2.9, 0},   {18, -2.0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("p=" + std::to_string(c.p) + " z=" + std::to_string(c.z));
        const int p = c.p;
        const std::vector<double> zs(p, c.z);
        std::vector<double> phi(p), psi(p, 0.0), R(p * p);
        armakalman::levinsonDurbinExpoAR(zs.data(), p, phi.data());
        psi[0] = 1.0;
        for (int i = 1; i < p; ++i)
            for (int l = 0; l < i; ++l) psi[i] += phi[l] * psi[i - 1 - l];
        ASSERT_TRUE(armakalman::stationaryCovariance(phi.data(), p, psi.data(), p, R.data()));
        EXPECT_TRUE(armakalman::isCovarianceWithinRounding(R.data(), p));
        if (c.tolerance == 0) continue;
        const std::vector<double> gamma = kalmanref::exactArAutocovariance(phi, 1.0, p);
        for (int h = 0; h < p; ++h) EXPECT_TRUE(close(R[h], gamma[h], c.tolerance, gamma[0])) << "lag " << h;
    }
}

// Persistent high-order AR parts (runs of same-sign partial autocorrelations, stationary variance
// up to 1e13 times the noise variance): the deviance is the exact likelihood, within what the
// filter's own rounding allows, and every innovation variance positive. Where that rounding drives
// an innovation variance to zero or below (AR(20), all values -3), the deviance is +Inf and
// exoresiduals refuses, instead of returning a wrong value.
TEST_F(ExoTest, PersistentHighOrderArMatchesTheExactLikelihood) {
    struct Case {
        int p;
        double z;
        double tolerance;  // 0: numerically at the boundary
    };
    const Case cases[] = {{10, -3.0, 1e-7}, {8, -4.0, 1e-7}, {11, 3.0, 2e-3}, {16, -2.5, 3e-3}, {20, -3.0, 0}};
    const int N = 50;
    Trajectory traj;
    for (int t = 0; t < N; ++t) traj.y.push_back(kalmanref::sine(0.3 * t) + 0.5 * kalmanref::sine(1.7 * t + 0.5 * kPi));
    for (const Case& c : cases) {
        SCOPED_TRACE("p=" + std::to_string(c.p) + " z=" + std::to_string(c.z));
        const std::vector<double> z(c.p, c.z);
        std::vector<double> phi(c.p);
        armakalman::levinsonDurbinExpoAR(z.data(), c.p, phi.data());
        const double sigma2 = 0.8;
        std::vector<double> params = z;
        params.push_back(0.0);
        const auto out = deviance(params, exoModel(c.p, 0, -1, traj.matrix(2), sigma2, 0));
        std::vector<double> coefficients = phi;
        coefficients.push_back(0.0);
        ArrayPtr model = exoModel(c.p, 0, -1, traj.matrix(2), sigma2, 0);
        if (c.tolerance == 0) {
            EXPECT_EQ(out[0][0], INFINITY);
            EXPECT_EQ(out[1][0], INFINITY);
            EXPECT_EQ(out[2][0], 0.0);
            ArrayPtr theta = column(coefficients);
            const mexhost::CallResult result = residuals_->call(3, {theta.get(), model.get()});
            ASSERT_TRUE(result.error.has_value());
            EXPECT_EQ(result.error->rfind("The model is numerically too close to non-stationary: the innovation "
                                          "variance at row ",
                                          0),
                      0u)
                << *result.error;
            continue;
        }
        const kalmanref::ExactTerms exact = kalmanref::exactArTerms(phi, sigma2, traj.y);
        const double exactDeviance = N * std::log(kTwoPi) + exact.logDet + exact.quadratic;
        EXPECT_TRUE(close(N * std::log(kTwoPi) + out[0][0] + out[1][0], exactDeviance, c.tolerance)) << exactDeviance;
        const auto res = residuals(coefficients, model);
        for (int t = 0; t < N; ++t) EXPECT_GT(res[1][t], 0.0) << t;
    }
}

// Observation error from TRAJ column 3 (obsErrPresent set): Sigma + diag(r_t^2), and the signal
// correction d = e (f - r_t^2) / f.
TEST_F(ExoTest, ObservationErrorFromTheTrajectory) {
    const std::vector<double> phi{0.6, -0.2}, theta{0.5};
    const double sigma2 = 1.4;
    const int N = 70;
    Trajectory traj;
    traj.y = simulateArma(phi, theta, std::sqrt(sigma2), N, 5);
    std::mt19937_64 engine(9);
    std::uniform_real_distribution<double> uniform(0.1, 1.5);
    for (int t = 0; t < N; ++t) {
        traj.r.push_back(uniform(engine));
        traj.y[t] += traj.r[t] * std::normal_distribution<double>(0, 1)(engine);
    }
    traj.y[12] = kNaN;
    std::vector<int> observed;
    const kalmanref::Innovations ref =
        observedReference(kalmanref::armaAutocovariance(phi, theta, sigma2, N), traj, 0, {}, observed);

    // The parameter vector needs no observation-error entry with the switch set.
    const auto res = residuals({0.6, -0.2, 0.5}, exoModel(2, 1, -1, traj.matrix(4), sigma2, 1));
    for (std::size_t i = 0; i < observed.size(); ++i) {
        const int t = observed[i];
        const double r2 = traj.r[t] * traj.r[t];
        EXPECT_TRUE(close(res[0][t], ref.e[i], 1e-8, 1.0)) << t;
        EXPECT_TRUE(close(res[1][t], ref.f[i], 1e-8)) << t;
        EXPECT_TRUE(close(res[2][t], ref.e[i] * (ref.f[i] - r2) / ref.f[i], 1e-8, 1.0)) << t;
    }
    // A constant sd in the parameter vector is the same as that sd in every row.
    Trajectory constant = traj;
    constant.r.assign(N, 0.8);
    const auto fromTraj = deviance({0.1, -0.3, 0.4}, exoModel(2, 1, -1, constant.matrix(4), sigma2, 1));
    const auto fromParams = deviance({0.1, -0.3, 0.4, 0.8}, exoModel(2, 1, -1, constant.matrix(2), sigma2, 0));
    EXPECT_EQ(fromTraj, fromParams);
}

// With inputs (x >= 0) the signal's mean is the state-space feed of the inputs from t0 on; the
// series minus that mean is the stationary ARMA series from t0.
TEST_F(ExoTest, ExogenousInputsShiftTheMean) {
    const std::vector<double> phi{0.5, 0.2}, theta{-0.4}, b{0.7, -1.1, 0.3};
    const int p = 2, q = 1, x = 2, m = 2, N = 60, t0 = x;
    const double sigma2 = 0.9;
    Trajectory traj;
    std::mt19937_64 engine(21);
    std::normal_distribution<double> normal(0.0, 1.0);
    for (int t = 0; t < N; ++t) traj.u.push_back(normal(engine));
    const std::vector<double> noise = simulateArma(phi, theta, std::sqrt(sigma2), N, 4);

    // Deterministic part: D_t = T D_(t-1) + B w_t from D_(t0-1) = 0.
    std::vector<double> mean(N, 0.0), D(m, 0.0);
    for (int t = t0; t < N; ++t) {
        std::vector<double> next(m);
        next[0] = D[1];
        next[1] = phi[1] * D[0] + phi[0] * D[1];
        for (int k = 0; k <= x; ++k) {
            const int row = t + m - 1 - k;
            next[m - 1] += b[k] * (row < N ? traj.u[row] : 0.0);
        }
        D = next;
        mean[t] = D[0];
    }
    traj.y.resize(N);
    for (int t = 0; t < N; ++t) traj.y[t] = mean[t] + noise[t];
    traj.y[20] = kNaN;
    traj.y[1] = kNaN;  // before t0: neither filtered nor counted

    std::vector<int> observed;
    const kalmanref::Innovations ref =
        observedReference(kalmanref::armaAutocovariance(phi, theta, sigma2, N), traj, t0, mean, observed);

    const std::vector<double> coefficients{phi[0], phi[1], theta[0], b[0], b[1], b[2], 0.0};
    const auto res = residuals(coefficients, exoModel(p, q, x, traj.matrix(2), sigma2, 0));
    for (int t = 0; t < t0; ++t)
        EXPECT_TRUE(std::isnan(res[0][t]) && std::isnan(res[1][t]) && std::isnan(res[2][t])) << t;
    for (std::size_t i = 0; i < observed.size(); ++i) {
        EXPECT_TRUE(close(res[0][observed[i]], ref.e[i], 1e-8, 1.0)) << observed[i];
        EXPECT_TRUE(close(res[1][observed[i]], ref.f[i], 1e-8)) << observed[i];
    }
    EXPECT_TRUE(std::isnan(res[0][20]) && res[2][20] == 0.0);

    // Deviance with the same model: unconstrained z mapped onto the same coefficients.
    const double r1 = theta[0];  // MA(1): r = theta, z = ln((1 - r) / (1 + r))
    const double a2 = phi[1];    // AR(2): r2 = phi_2, r1 = phi_1 / (1 - phi_2)
    const double a1 = phi[0] / (1 - a2);
    auto z = [](double r) { return std::log((1 - r) / (1 + r)); };
    const auto dev =
        deviance({z(a1), z(a2), z(r1), b[0], b[1], b[2], 0.0}, exoModel(p, q, x, traj.matrix(2), sigma2, 0));
    EXPECT_TRUE(close(dev[0][0] + dev[1][0], ref.logDet + ref.quadratic, 1e-8));
    EXPECT_EQ(dev[2][0], 1.0);  // row 20 only; row 1 lies before t0
}

TEST_F(ExoTest, StartRowsMissingRowsAndShortSeries) {
    // x = 2: rows 0 and 1 NaN in all three outputs, filtering from row 2.
    Trajectory traj{{1, 2, 3, 4, 5, 6}, {0.5, -1, 2, kNaN, 1, 0}, {}};
    auto res = residuals({0.3, 1, 0, 0, 0}, exoModel(1, 0, 2, traj.matrix(2), 1, 0));
    for (int t = 0; t < 2; ++t) EXPECT_TRUE(std::isnan(res[0][t]) && std::isnan(res[1][t]) && std::isnan(res[2][t]));
    EXPECT_FALSE(std::isnan(res[0][2]));
    EXPECT_TRUE(std::isnan(res[0][3]) && std::isnan(res[1][3]) && res[2][3] == 0.0);

    // N = 5, x = 1: row 0 NaN; row x keeps NaN in d only when its observation is missing.
    Trajectory five{{1, 1, 1, 1, 1}, {1, kNaN, 2, 3, 4}, {}};
    res = residuals({0.5, 0.5, 0.0}, exoModel(0, 0, 1, five.matrix(2), 1, 0));
    EXPECT_TRUE(std::isnan(res[0][0]) && std::isnan(res[1][0]) && std::isnan(res[2][0]));
    EXPECT_TRUE(std::isnan(res[0][1]) && std::isnan(res[1][1]) && std::isnan(res[2][1]));
    EXPECT_EQ(res[1][2], 1.0);  // p = q = 0: f = r^2 + sigma2

    // x >= N: nothing runs.
    res = residuals({0, 0, 0, 0, 0, 0, 0}, exoModel(0, 0, 5, five.matrix(2), 1, 0));
    for (const auto& output : res)
        for (double v : output) EXPECT_TRUE(std::isnan(v));
    EXPECT_EQ(deviance({0, 0, 0, 0, 0, 0, 0}, exoModel(0, 0, 5, five.matrix(2), 1, 0)),
              (std::vector<std::vector<double>>{{0}, {0}, {0}}));

    // Every observation missing: M = N - t0, L = S = 0; d NaN in rows 0 .. x, 0 after.
    Trajectory none{{1, 1, 1, 1, 1}, {kNaN, kNaN, kNaN, kNaN, kNaN}, {}};
    EXPECT_EQ(deviance({0.1, 0.2, 0.3, 0.5}, exoModel(1, 1, -1, none.matrix(2), 1, 0)),
              (std::vector<std::vector<double>>{{0}, {0}, {5}}));
    EXPECT_EQ(deviance({0.1, 1, 1, 0.5}, exoModel(1, 0, 1, none.matrix(2), 1, 0)),
              (std::vector<std::vector<double>>{{0}, {0}, {4}}));
    res = residuals({0.1, 1, 1, 0.5}, exoModel(1, 0, 1, none.matrix(2), 1, 0));
    EXPECT_TRUE(std::isnan(res[2][0]) && std::isnan(res[2][1]));
    EXPECT_EQ(std::vector<double>(res[2].begin() + 2, res[2].end()), std::vector<double>(3, 0.0));
    res = residuals({0.1, 0.5}, exoModel(1, 0, -1, none.matrix(2), 1, 0));
    EXPECT_EQ(res[2], std::vector<double>(5, 0.0));

    // p = q = 0, white noise: f = r^2 + sigma2 and e = y at every step.
    Trajectory white{{}, {1, -2, 3}, {}};
    res = residuals({0.5}, exoModel(0, 0, -1, white.matrix(2), 2, 0));
    EXPECT_EQ(res[0], (std::vector<double>{1, -2, 3}));
    EXPECT_EQ(res[1], std::vector<double>(3, 2.25));
}

TEST_F(ExoTest, OrdersTruncateAndUnreadColumnsStayUnread) {
    Trajectory traj{{}, {0.3, -0.2, 1.1, 0.4, -0.7, 0.2}, {}};
    const std::vector<double> params{0.2, -0.4, 0.3, 0.1};
    const auto whole = deviance(params, exoModel(2, 1, -1, traj.matrix(2), 1.5, 0));
    EXPECT_EQ(deviance(params, exoModel(2.7, 1.9, -1.5, traj.matrix(2), 1.5, 0.4)), whole);
    EXPECT_EQ(deviance({0.3, 0.1}, exoModel(-0.5, 1, -1, traj.matrix(2), 1.5, 0)),
              deviance({0.3, 0.1}, exoModel(0, 1, -1, traj.matrix(2), 1.5, 0)));
    // x = -1 never reads the input column; the switch off never reads column 3.
    Trajectory poisoned = traj;
    poisoned.u.assign(6, kNaN);
    poisoned.r.assign(6, kNaN);
    EXPECT_EQ(deviance(params, exoModel(2, 1, -1, poisoned.matrix(4), 1.5, 0)), whole);
}

TEST_F(ExoTest, NanInputsReachInnovationsButNotVariances) {
    Trajectory traj{{0, 0, 0, 0, 0, kNaN, 0, 0, 0, 0}, {1, 0.5, -0.2, 0.3, 0.1, 0.9, -0.4, 0.2, 0.6, -0.1}, {}};
    // p = 2, x = 0: m = 2, u(5) is fed at step 4 and reaches the first component at step 5.
    const auto res = residuals({0.5, -0.2, 1.0, 0.1}, exoModel(2, 0, 0, traj.matrix(2), 1, 0));
    for (int t = 0; t < 10; ++t) {
        EXPECT_TRUE(std::isfinite(res[1][t])) << t;
        EXPECT_EQ(std::isnan(res[0][t]), t >= 5) << t;
    }
    const auto dev = deviance({0.5, -0.2, 1.0, 0.1}, exoModel(2, 0, 0, traj.matrix(2), 1, 0));
    EXPECT_TRUE(std::isfinite(dev[0][0]));
    EXPECT_TRUE(std::isnan(dev[1][0]));
}

TEST_F(ExoTest, FewerOutputsFillOnlyTheSlotsAskedFor) {
    Trajectory traj{{}, {0.3, -0.2, 1.1, kNaN, -0.7}, {}};
    ArrayPtr model = exoModel(1, 1, -1, traj.matrix(2), 1, 0);
    const auto all = deviance({0.2, 0.3, 0.1}, model);
    const auto allResiduals = residuals({0.2, 0.3, 0.1}, model);
    for (int nlhs : {0, 1, 2}) {
        const auto some = run(*deviance_, nlhs, {0.2, 0.3, 0.1}, model);
        ASSERT_EQ(some.size(), static_cast<std::size_t>(std::max(nlhs, 1)));
        for (std::size_t i = 0; i < some.size(); ++i) EXPECT_EQ(some[i], all[i]);
        const auto someResiduals = run(*residuals_, nlhs, {0.2, 0.3, 0.1}, model);
        ASSERT_EQ(someResiduals.size(), some.size());
        for (std::size_t i = 0; i < some.size(); ++i) {
            ASSERT_EQ(someResiduals[i].size(), 5u);
            for (int t = 0; t < 5; ++t)
                EXPECT_TRUE(someResiduals[i][t] == allResiduals[i][t] ||
                            (std::isnan(someResiduals[i][t]) && std::isnan(allResiduals[i][t])));
        }
    }
}

TEST_F(ExoTest, CovKalmanInitErrorsEndTheCall) {
    Trajectory traj{{}, {0.3, -0.2, 1.1}, {}};
    ArrayPtr params = column({1.0, 0.0});
    ArrayPtr model = exoModel(1, 0, -1, traj.matrix(2), 1, 0);
    // exoresiduals passes the AR coefficient 1.0 as it is: no stationary covariance.
    EXPECT_TRUE(failsWith(*residuals_, 3, {params.get(), model.get()}, armakalman::kNotStationary));
    // A host-side function that returns too small a matrix is refused rather than read past its end.
    mexhost::registerFunction("covKalmanInit", [](int, mxArray* plhs[], int, const mxArray*[]) {
        plhs[0] = mxCreateDoubleMatrix(1, 1, mxREAL);
    });
    ArrayPtr arma = column({0.2, 0.3, 0.0});
    ArrayPtr model11 = exoModel(1, 1, -1, traj.matrix(2), 1, 0);
    EXPECT_TRUE(failsWith(*deviance_, 3, {arma.get(), model11.get()},
                          "covKalmanInit must return a real m-by-m double matrix."));
    mexhost::unregisterFunction("covKalmanInit");
    EXPECT_TRUE(failsWith(*deviance_, 3, {arma.get(), model11.get()}, "Undefined function 'covKalmanInit'."));
}

// For every finite parameter vector the deviance is a value an optimiser can compare: finite, or
// +Inf where the transform rounds onto or past the boundary of stationarity (|z| past ~37, a
// run of same-sign values, e^z overflowing past z ~ 709.78). A NaN in any part gives NaN terms.
TEST_F(ExoTest, DevianceIsFiniteOrInfiniteForFiniteParametersAndNaNForNaN) {
    Trajectory traj{{0.2, -0.1, 0.4, 0.3, -0.5, 0.1, 0.0, 0.6}, {0.3, -0.2, 1.1, kNaN, -0.7, 0.2, 0.5, -0.1}, {}};
    // p = 1, q = 1, x = 0: AR z, MA z, b_0, error sd.
    ArrayPtr model = exoModel(1, 1, 0, traj.matrix(2), 1.2, 0);
    const std::vector<double> base{0.4, -0.3, 0.7, 0.1};
    const auto finite = deviance(base, model);
    EXPECT_TRUE(std::isfinite(finite[0][0]) && std::isfinite(finite[1][0]));
    const struct {
        std::vector<double> params;
    } boundary[] = {{{40, 0, 0.7, 0.1}}, {{-40, 0, 0.7, 0.1}}, {{800, 0, 0.7, 0.1}}, {{-1e300, 0, 0.7, 0.1}},
                    {{0.4, 800, 0.7, 0.1}}};
    for (const auto& c : boundary) {
        const auto out = deviance(c.params, model);
        EXPECT_EQ(out[0][0], INFINITY) << c.params[0] << " " << c.params[1];
        EXPECT_EQ(out[1][0], INFINITY);
        EXPECT_EQ(out[2][0], 1.0);  // the missing row 3 still counts
    }
    // Long runs of same-sign values whose transform rounds to non-stationary coefficients.
    Trajectory longer;
    for (int t = 0; t < 40; ++t) longer.y.push_back(kalmanref::sine(0.7 * t));
    for (const auto& [p, z] : std::vector<std::pair<int, double>>{{15, -3.0}, {12, -3.5}}) {
        std::vector<double> params(p, z);
        params.push_back(0.0);
        const auto out = deviance(params, exoModel(p, 0, -1, longer.matrix(2), 1.0, 0));
        EXPECT_EQ(out[0][0], INFINITY) << p;
        EXPECT_EQ(out[1][0], INFINITY) << p;
    }
    // AR(2) with z_1 = +-40: r_1 rounds to -1 or +1, while the coefficients, sent back through
    // the reverse recursion, can look just inside the boundary.
    for (double z1 : {40.0, -40.0, 38.0}) {
        const auto out = deviance({z1, -0.2, 0.0}, exoModel(2, 0, -1, longer.matrix(2), 1.0, 0));
        EXPECT_EQ(out[0][0], INFINITY) << z1;
        EXPECT_EQ(out[1][0], INFINITY) << z1;
    }
    // NaN in the AR, MA, input or error-sd part: the same NaN terms, M as counted.
    for (std::size_t i = 0; i < base.size(); ++i) {
        std::vector<double> params = base;
        params[i] = kNaN;
        const auto out = deviance(params, model);
        EXPECT_TRUE(std::isnan(out[0][0]) && std::isnan(out[1][0])) << "NaN at " << i;
        EXPECT_EQ(out[2][0], 1.0) << "NaN at " << i;
    }
    // Random finite vectors over a wide range never fail and never give S < 0.
    std::mt19937_64 engine(77);
    std::uniform_real_distribution<double> wide(-60.0, 60.0);
    for (int trial = 0; trial < 300; ++trial) {
        std::vector<double> params{wide(engine), wide(engine), wide(engine), wide(engine), wide(engine), 0.3};
        const auto out = deviance(params, exoModel(3, 2, -1, longer.matrix(2), 1.0, 0));
        ASSERT_EQ(out.size(), 3u) << trial;
        EXPECT_FALSE(std::isnan(out[0][0]) || std::isnan(out[1][0])) << trial;
        EXPECT_GE(out[1][0], 0.0) << trial;
    }
}

// covKalmanInit must return exactly an m-by-m matrix of finite values: anything else is refused
// rather than read as if it were one.
TEST_F(ExoTest, CovKalmanInitResultMustBeExactlyMByMAndFinite) {
    Trajectory traj{{}, {0.3, -0.2, 1.1}, {}};
    ArrayPtr params = column({0.2, 0.3, 0.0});
    ArrayPtr model = exoModel(1, 1, -1, traj.matrix(2), 1, 0);  // m = 2
    static mxArray* (*make)();
    const struct {
        const char* what;
        mxArray* (*make)();
    } cases[] = {
        {"3-by-3", [] { return mxCreateDoubleMatrix(3, 3, mxREAL); }},
        {"eye(3000)", [] { return mxCreateDoubleMatrix(3000, 3000, mxREAL); }},
        {"4-by-1", [] { return mxCreateDoubleMatrix(4, 1, mxREAL); }},
        {"2-by-2 with NaN",
         [] {
             mxArray* R = mxCreateDoubleMatrix(2, 2, mxREAL);
             mxGetPr(R)[3] = std::numeric_limits<double>::quiet_NaN();
             return R;
         }},
        {"2-by-2 with Inf",
         [] {
             mxArray* R = mxCreateDoubleMatrix(2, 2, mxREAL);
             mxGetPr(R)[0] = INFINITY;
             return R;
         }},
    };
    for (const auto& c : cases) {
        make = c.make;
        mexhost::registerFunction("covKalmanInit", [](int, mxArray* plhs[], int, const mxArray*[]) { plhs[0] = make(); });
        for (const auto* plugin : {deviance_.get(), residuals_.get()})
            EXPECT_TRUE(failsWith(*plugin, 3, {params.get(), model.get()}, armakalman::kBadCovariance))
                << plugin->name() << ": " << c.what;
    }
    // Not positive semi-definite: the residual entry refuses, the deviance is +Inf.
    mexhost::registerFunction("covKalmanInit", [](int, mxArray* plhs[], int, const mxArray*[]) {
        plhs[0] = mxCreateDoubleMatrix(2, 2, mxREAL);
        double* R = mxGetPr(plhs[0]);
        R[0] = R[3] = 1.0;
        R[1] = R[2] = 2.0;
    });
    EXPECT_TRUE(failsWith(*residuals_, 3, {params.get(), model.get()}, armakalman::kTooCloseCovariance));
    EXPECT_EQ(deviance({0.2, 0.3, 0.0}, model), (std::vector<std::vector<double>>{{INFINITY}, {INFINITY}, {0}}));
}

// Orders whose model cannot be held fail at once, before the work that grows with the order
// (the transform alone is quadratic in it: minutes at 1e6).
TEST_F(ExoTest, AbsurdOrdersFailAtOnce) {
    Trajectory traj{{}, {0.3, -0.2, 1.1}, {}};
    const int order = 1000000;
    ArrayPtr params = column(std::vector<double>(order + 2, 0.1));
    for (const char* field : {"arOrder", "maOrder"}) {
        ArrayPtr model = exoModel(0, 0, -1, traj.matrix(2), 1, 0);
        kalmanref::replaceField(model.get(), field, doubleScalar(order));
        for (const auto* plugin : {deviance_.get(), residuals_.get()})
            EXPECT_TRUE(failsWith(*plugin, 3, {params.get(), model.get()}, "Out of memory.")) << plugin->name() << field;
    }
}

TEST_F(ExoTest, RefusesWhatWouldReadOutsideTheArrays) {
    Trajectory traj{{}, {0.3, -0.2, 1.1}, {}};
    auto good = [&] { return exoModel(1, 1, 0, traj.matrix(2), 1, 0); };
    auto without = [&](const std::string& missing) { return kalmanref::modelWithout(good().get(), missing); };
    auto with = [&](const std::string& name, ArrayPtr value) {
        ArrayPtr model = good();
        kalmanref::replaceField(model.get(), name, std::move(value));
        return model;
    };
    const ArrayPtr params = column({0.1, 0.2, 0.3, 0.0});

    struct Case {
        std::string what;
        int nlhs;
        std::vector<const mxArray*> inputs;
        std::string message;
    };
    std::vector<ArrayPtr> keep;
    auto hold = [&](ArrayPtr array) {
        keep.push_back(std::move(array));
        return keep.back().get();
    };
    const mxArray* model = hold(good());
    std::vector<Case> cases{
        {"no inputs", 3, {}, "Two inputs required: the parameter vector and the model structure."},
        {"one input", 3, {params.get()}, "Two inputs required: the parameter vector and the model structure."},
        {"four outputs", 4, {params.get(), model}, "Too many outputs: at most 3 (%s), 4 requested."},
        {"int32 parameters",
         3,
         {hold(mexhost::int32Matrix(4, 1, {0, 0, 0, 0})), model},
         "The parameter vector (input 1) must be a full real double array."},
        {"sparse parameters",
         3,
         {hold(mexhost::sparseMatrix(4, 1, {{0, 0, 1.0}})), model},
         "The parameter vector (input 1) must be a full real double array."},
        {"model not a structure", 3, {params.get(), hold(doubleScalar(1))}, "The model (input 2) must be a structure."},
        {"model a string",
         3,
         {params.get(), hold(mexhost::charArray("model"))},
         "The model (input 2) must be a structure."},
        {"no arOrder", 3, {params.get(), hold(without("arOrder"))}, "The model structure lacks the field 'arOrder'."},
        {"no maOrder", 3, {params.get(), hold(without("maOrder"))}, "The model structure lacks the field 'maOrder'."},
        {"no xOrder", 3, {params.get(), hold(without("xOrder"))}, "The model structure lacks the field 'xOrder'."},
        {"no obsErrPresent",
         3,
         {params.get(), hold(without("obsErrPresent"))},
         "The model structure lacks the field 'obsErrPresent'."},
        {"no TRAJ", 3, {params.get(), hold(without("TRAJ"))}, "The model structure lacks the field 'TRAJ'."},
        {"no wnVariance",
         3,
         {params.get(), hold(without("wnVariance"))},
         "The model structure lacks the field 'wnVariance'."},
        {"negative arOrder",
         3,
         {params.get(), hold(with("arOrder", doubleScalar(-1)))},
         "The model field 'arOrder' must be a finite number from 0 to 2147483647."},
        {"NaN maOrder",
         3,
         {params.get(), hold(with("maOrder", doubleScalar(kNaN)))},
         "The model field 'maOrder' must be a finite number from 0 to 2147483647."},
        {"infinite arOrder",
         3,
         {params.get(), hold(with("arOrder", doubleScalar(INFINITY)))},
         "The model field 'arOrder' must be a finite number from 0 to 2147483647."},
        {"huge maOrder",
         3,
         {params.get(), hold(with("maOrder", doubleScalar(3e9)))},
         "The model field 'maOrder' must be a finite number from 0 to 2147483647."},
        {"xOrder -2",
         3,
         {params.get(), hold(with("xOrder", doubleScalar(-2)))},
         "The model field 'xOrder' must be a finite number from -1 to 2147483647."},
        {"empty arOrder",
         3,
         {params.get(), hold(with("arOrder", doubleMatrix(0, 0)))},
         "The model field 'arOrder' must be a non-empty real number."},
        {"char arOrder",
         3,
         {params.get(), hold(with("arOrder", mexhost::charArray("2")))},
         "The model field 'arOrder' must be a non-empty real number."},
        {"NaN obsErrPresent",
         3,
         {params.get(), hold(with("obsErrPresent", doubleScalar(kNaN)))},
         "The model field 'obsErrPresent' must be a finite number."},
        {"int32 TRAJ",
         3,
         {params.get(), hold(with("TRAJ", mexhost::int32Matrix(3, 2)))},
         "The model field 'TRAJ' must be a real double matrix."},
        {"sparse TRAJ",
         3,
         {params.get(), hold(with("TRAJ", mexhost::sparseMatrix(3, 2, {})))},
         "The model field 'TRAJ' must be a real double matrix."},
        {"one TRAJ column",
         3,
         {params.get(), hold(with("TRAJ", doubleMatrix(3, 1)))},
         "The model field 'TRAJ' must have at least 2 columns (input, observation); it has 1."},
        {"no error column",
         3,
         {params.get(), hold(exoModel(1, 1, 0, traj.matrix(3), 1, 1))},
         "The model field 'TRAJ' must have at least 4 columns (input, observation, unused, observation-error sd); it "
         "has 3."},
        {"negative wnVariance",
         3,
         {params.get(), hold(with("wnVariance", doubleScalar(-1)))},
         "The model field 'wnVariance' must start with a finite variance of 0 or more; it holds -1."},
        {"NaN wnVariance",
         3,
         {params.get(), hold(with("wnVariance", doubleScalar(kNaN)))},
         "The model field 'wnVariance' must start with a finite variance of 0 or more; it holds nan."},
        {"infinite wnVariance",
         3,
         {params.get(), hold(with("wnVariance", doubleScalar(INFINITY)))},
         "The model field 'wnVariance' must start with a finite variance of 0 or more; it holds inf."},
        {"empty wnVariance",
         3,
         {params.get(), hold(with("wnVariance", doubleMatrix(1, 0)))},
         "The model field 'wnVariance' must be a non-empty real double array."},
        {"params one short",
         3,
         {hold(column({0.1, 0.2, 0.3})), model},
         "The parameter vector holds 3 values; the model needs 4 (p + q + x + 2: AR, MA and input coefficients, "
         "then the observation-error sd)."},
        {"params short with the switch set",
         3,
         {hold(column({0.1, 0.2})), hold(exoModel(1, 1, 0, traj.matrix(4), 1, 1))},
         "The parameter vector holds 2 values; the model needs 3 (p + q + x + 1: AR, MA and input coefficients)."},
        {"huge orders",
         3,
         {params.get(), hold(with("arOrder", doubleScalar(2147483647)))},
         "The parameter vector holds 4 values; the model needs 2147483650 (p + q + x + 2: AR, MA and input "
         "coefficients, then the observation-error sd)."},
    };
    // An empty structure array.
    const char* fieldNames[] = {"arOrder"};
    ArrayPtr emptyStruct(mxCreateStructMatrix(0, 1, 1, fieldNames));
    cases.push_back(
        {"empty structure array", 3, {params.get(), emptyStruct.get()}, "The model structure (input 2) is empty."});

    for (const auto* plugin : {deviance_.get(), residuals_.get()}) {
        const std::string outputs = plugin == deviance_.get() ? "L, S, M" : "e, f, d";
        for (const Case& c : cases) {
            std::string message = c.message;
            const auto at = message.find("%s");
            if (at != std::string::npos) message.replace(at, 2, outputs);
            EXPECT_TRUE(failsWith(*plugin, c.nlhs, c.inputs, message)) << plugin->name() << ": " << c.what;
        }
    }
}

// Orders whose state space (seven m-by-m matrices) exceeds the address space end with "Out of
// memory." before the coefficient transforms run. On a 32-bit host m*m wraps: 65536^2 is 2^32,
// 0 in 32 bits; m = 5793 needs 1.9 GB in one block, more than a 32-bit process can count on.
// Elsewhere the host's allocation limit refuses them the same way.
TEST_F(ExoTest, RefusesStateSpacesBeyondTheAddressSpace) {
    struct Case {
        double p, q;  // m = max(p, q + 1)
    };
    const Case cases[] = {{70000, 0}, {0, 69999}, {65536, 1}, {5793, 0}};
    const Trajectory traj{{}, {0.3, -0.2, 1.1}, {}};
    for (const Case& c : cases) {
        SCOPED_TRACE("p " + std::to_string(c.p) + ", q " + std::to_string(c.q));
        ArrayPtr model = exoModel(c.p, c.q, -1, traj.matrix(2), 1, 0);
        const auto count = static_cast<std::size_t>(c.p + c.q + 1);
        ArrayPtr params = column(std::vector<double>(count, 0.0));
        const std::size_t previous = mexhost::setAllocationLimit(std::size_t{256} << 20);
        for (const auto* plugin : {deviance_.get(), residuals_.get()})
            EXPECT_TRUE(failsWith(*plugin, 3, {params.get(), model.get()}, "Out of memory.")) << plugin->name();
        mexhost::setAllocationLimit(previous);
    }
}

}  // namespace
