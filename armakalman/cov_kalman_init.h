// The start covariance of the Kalman cores for unit white-noise variance: the R that solves
// R = T R T' + psi psi' for the transition T of AR coefficients phi_1 .. phi_p in dimension m.
// No host types; covKalmanInit (the host-side function) and covKalmanInit.m compute the same.
//
// Method: state component i is the forecast of the first component i steps ahead, an ARMA(p, m-1)
// process x whose MA weights follow from psi, so R[i][j] = gamma_x(j-i) - sum_(k<i) c_k c_(k+j-i).
// gamma_x comes from the autocovariances g of the pure AR part, and g from the partial
// autocorrelations by the Durbin-Levinson recursion: every step multiplies or adds quantities of
// one sign, so g keeps its relative precision even where the Yule-Walker system is nearly
// singular (long runs of same-sign partial autocorrelations).
#ifndef ARMAKALMAN_COV_KALMAN_INIT_H
#define ARMAKALMAN_COV_KALMAN_INIT_H

#include <cstdint>

namespace armakalman {

constexpr const char* kNotStationary =
    "covKalmanInit: the AR coefficients are not stationary (a root of the AR polynomial lies on or inside the unit "
    "circle), so the state has no stationary covariance.";

// Partial autocorrelations r_1 .. r_p of phi_1 .. phi_p by the reverse Durbin-Levinson recursion
// (r may be null); true when all of them lie strictly inside (-1, 1), that is, when every root of
// 1 - phi_1 z - .. - phi_p z^p lies outside the unit circle. NaN coefficients are not stationary.
bool partialAutocorrelations(const double* phi, int32_t p, double* r);
bool isStationary(const double* phi, int32_t p);

// Variance of the AR(p) process for unit noise, 1 / prod (1 - r_k^2), from the partial
// autocorrelations; +Inf when it overflows.
double arVariance(const double* r, int32_t p);

// R (m-by-m, symmetric) for p <= m; false, writing nothing, when phi is not stationary.
bool stationaryCovariance(const double* phi, int32_t p, const double* psi, int32_t m, double* R);

// True when R (m-by-m, finite) is symmetric and positive semi-definite within rounding: R + delta I
// has a Cholesky factor for delta = 16 m eps max_i |R_ii|.
bool isCovarianceWithinRounding(const double* R, int32_t m);

}  // namespace armakalman

#endif
