// The start covariance of the Kalman cores for unit white-noise variance: the R that solves
// R = T R T' + psi psi' for the transition T of AR coefficients phi_1 .. phi_p in dimension m.
// No host types; covKalmanInit (the host-side function) and covKalmanInit.m compute the same.
//
// Method: the first state component is the impulse response c_k = (T^k psi)[0] driven by unit
// noise, an ARMA(p, m-1) process whose MA weights follow from psi; its autocovariances gamma come
// from the (p+1)-by-(p+1) Yule-Walker-type system, and state component i is that process minus its
// first i future shocks, so R[i][j] = gamma(j-i) - sum_(k<i) c_k c_(k+j-i) for i <= j.
#ifndef ARMAKALMAN_COV_KALMAN_INIT_H
#define ARMAKALMAN_COV_KALMAN_INIT_H

#include <cstdint>

namespace armakalman {

constexpr const char* kNotStationary =
    "covKalmanInit: the AR coefficients are not stationary (a root of the AR polynomial lies on or inside the unit "
    "circle), so the state has no stationary covariance.";

// Partial autocorrelations of phi_1 .. phi_p by the reverse Durbin-Levinson recursion; true when
// all of them lie strictly inside (-1, 1), that is, when every root of 1 - phi_1 z - .. - phi_p z^p
// lies outside the unit circle. NaN coefficients are not stationary.
bool isStationary(const double* phi, int32_t p);

// R (m-by-m, symmetric) for p <= m; false, writing nothing, when phi is not stationary.
bool stationaryCovariance(const double* phi, int32_t p, const double* psi, int32_t m, double* R);

}  // namespace armakalman

#endif
