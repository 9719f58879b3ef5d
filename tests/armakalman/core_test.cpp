// Host-free pieces of the Kalman models: the coefficient transforms, the model objects and the
// stationary start covariance that covKalmanInit returns.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "cov_kalman_init.h"
#include "state_space.h"

namespace {

using namespace armakalman;

TEST(Transforms, WorkedValues) {
    const double ln3 = std::log(3.0);
    double c[2] = {9, 9};
    levinsonDurbinExpoAR(std::vector<double>{0.0}.data(), 1, c);
    EXPECT_EQ(c[0], 0.0);
    levinsonDurbinExpoAR(&ln3, 1, c);
    EXPECT_DOUBLE_EQ(c[0], -0.5);
    levinsonDurbinExpoMA(&ln3, 1, c);
    EXPECT_DOUBLE_EQ(c[0], -0.5);
    const double both[2] = {ln3, ln3};
    levinsonDurbinExpoAR(both, 2, c);
    EXPECT_DOUBLE_EQ(c[0], -0.75);
    EXPECT_DOUBLE_EQ(c[1], -0.5);
    levinsonDurbinExpoMA(both, 2, c);
    EXPECT_DOUBLE_EQ(c[0], -0.25);
    EXPECT_DOUBLE_EQ(c[1], -0.5);

    // n <= 0 writes nothing; e^z overflowing makes r and everything built from it NaN.
    c[0] = c[1] = 9;
    levinsonDurbinExpoAR(both, 0, c);
    levinsonDurbinExpoMA(both, -1, c);
    EXPECT_EQ(c[0], 9);
    const double huge[2] = {0.3, 710.0};
    levinsonDurbinExpoAR(huge, 2, c);
    EXPECT_TRUE(std::isnan(c[0]) && std::isnan(c[1]));
}

// The transform against a plain two-array Durbin-Levinson recursion, and its purpose: AR
// coefficients always stationary, MA always invertible (the MA polynomial 1 + theta z maps to
// the AR test through a sign change).
TEST(Transforms, MatchTheTwoArrayRecursionAndStayStationary) {
    std::mt19937_64 engine(7);
    std::normal_distribution<double> normal(0.0, 1.5);
    for (int trial = 0; trial < 200; ++trial) {
        const int n = 1 + trial % 7;
        std::vector<double> z(n);
        for (double& value : z) value = normal(engine);
        for (double sign : {-1.0, 1.0}) {
            std::vector<double> prev(n), cur(n);
            for (int j = 0; j < n; ++j) {
                const double r = (1 - std::exp(z[j])) / (std::exp(z[j]) + 1);
                cur[j] = r;
                for (int l = 0; l < j; ++l) cur[l] = prev[l] + sign * r * prev[j - 1 - l];
                for (int l = 0; l <= j; ++l) prev[l] = cur[l];
            }
            std::vector<double> got(n);
            (sign < 0 ? levinsonDurbinExpoAR : levinsonDurbinExpoMA)(z.data(), n, got.data());
            EXPECT_EQ(got, cur) << "trial " << trial;
            std::vector<double> asAr(got);
            if (sign > 0)
                for (double& value : asAr) value = -value;
            EXPECT_TRUE(isStationary(asAr.data(), n)) << "trial " << trial;
        }
    }
}

TEST(StateSpace, DimensionsAndNoiseLoading) {
    EXPECT_EQ(stateDimension(0, 0), 1);
    EXPECT_EQ(stateDimension(2, 0), 2);
    EXPECT_EQ(stateDimension(1, 1), 2);
    EXPECT_EQ(stateDimension(0, 2), 3);
    EXPECT_EQ(stateDimension(6, 6), 7);

    std::vector<double> block(stateSpaceDoubles(2));
    StateSpace ss = carveStateSpace(block.data(), 2);
    const double phi = 0.5, theta = 0.3;
    buildLoading(ss, &phi, 1, &theta, 1);
    EXPECT_EQ(ss.psi[0], 1.0);
    EXPECT_DOUBLE_EQ(ss.psi[1], 0.8);
    EXPECT_EQ(ss.h[0], 1.0);
    EXPECT_EQ(ss.h[1], 0.0);

    // T: ones above the diagonal, phi_m .. phi_1 in the last row; Q = sigma2 psi psi'.
    std::vector<double> block3(stateSpaceDoubles(3));
    StateSpace s3 = carveStateSpace(block3.data(), 3);
    const double phis[3] = {0.1, 0.2, 0.3};
    buildLoading(s3, phis, 3, nullptr, 0);
    const std::vector<double> R(9, 0.0);
    ASSERT_TRUE(buildDynamics(s3, R.data(), 2.0));
    EXPECT_EQ(std::vector<double>(s3.T, s3.T + 9), (std::vector<double>{0, 1, 0, 0, 0, 1, 0.3, 0.2, 0.1}));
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
    ASSERT_TRUE(stationaryCovariance(&half, 1, &one, 1, &R1));
    EXPECT_NEAR(R1, 4.0 / 3.0, 1e-15);

    // ARMA(1, 1), phi 0.5, theta 0.3: psi = (1, 0.8).
    const double psi[2] = {1.0, 0.8};
    double R[4];
    ASSERT_TRUE(stationaryCovariance(&half, 1, psi, 2, R));
    EXPECT_NEAR(R[0], 1.39 / 0.75, 1e-14);
    EXPECT_NEAR(R[1], 0.8 + 0.32 / 0.75, 1e-14);
    EXPECT_EQ(R[1], R[2]);
    EXPECT_NEAR(R[3], 0.64 / 0.75, 1e-14);

    // White noise in dimension 1 and a pure MA(2): R[i][j] = sum_k psi_(i+k) psi_(j+k).
    ASSERT_TRUE(stationaryCovariance(nullptr, 0, &one, 1, &R1));
    EXPECT_EQ(R1, 1.0);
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
        const int m = 1 + trial % 9;
        const int p = trial % (m + 1);
        std::vector<double> z(p), phi(p), psi(m);
        for (double& value : z) value = normal(engine);
        levinsonDurbinExpoAR(z.data(), p, phi.data());
        for (double& value : psi) value = normal(engine);
        std::vector<double> R(m * m);
        ASSERT_TRUE(stationaryCovariance(phi.data(), p, psi.data(), m, R.data()));
        std::vector<double> T(m * m, 0.0);
        for (int i = 0; i + 1 < m; ++i) T[i * m + i + 1] = 1;
        for (int j = 0; j < m; ++j) T[(m - 1) * m + j] = m - 1 - j < p ? phi[m - 1 - j] : 0.0;
        double scale = 0;
        for (double value : R) scale = std::max(scale, std::fabs(value));
        for (int i = 0; i < m; ++i) {
            for (int j = 0; j < m; ++j) {
                double rhs = psi[i] * psi[j];
                for (int k = 0; k < m; ++k)
                    for (int l = 0; l < m; ++l) rhs += T[i * m + k] * R[k * m + l] * T[j * m + l];
                ASSERT_NEAR(R[i * m + j], rhs, 1e-10 * scale) << "trial " << trial << " (" << i << "," << j << ")";
                ASSERT_EQ(R[i * m + j], R[j * m + i]);
            }
        }
    }
}

TEST(StartCovariance, RefusesNonStationaryAutoregressions) {
    const double nan = std::nan("");
    const std::vector<std::vector<double>> refused{{1.0},      {-1.0},     {1.2}, {1.5, -0.5} /* root at 1 */,
                                                   {0.0, 1.0}, {0.5, 0.6}, {nan}, {0.2, 0.1, 0.95}};
    const double psi[3] = {1, 0, 0};
    for (const auto& phi : refused) {
        double R[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
        const int p = static_cast<int>(phi.size());
        EXPECT_FALSE(isStationary(phi.data(), p)) << phi[0];
        EXPECT_FALSE(stationaryCovariance(phi.data(), p, psi, 3, R)) << phi[0];
        EXPECT_EQ(R[0], 7) << "written although refused";
    }
    const std::vector<std::vector<double>> accepted{{0.99}, {1.5, -0.56}, {0.0, -0.9}, {0.2, 0.1, 0.6}};
    for (const auto& phi : accepted) EXPECT_TRUE(isStationary(phi.data(), static_cast<int>(phi.size()))) << phi[0];
}

}  // namespace
