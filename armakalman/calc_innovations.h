// The Kalman cores as the entries call them: one series (single node) or one node of a network
// (multi-node), in deviance or residual mode. Each asks the host to run covKalmanInit once.
#ifndef ARMAKALMAN_CALC_INNOVATIONS_H
#define ARMAKALMAN_CALC_INNOVATIONS_H

#include <cstdint>

namespace armakalman {

// Single node, deviance mode: AR and MA parts unconstrained; adds to *L, *S and *M.
void calcInnovations(const double* traj, const double* params, double* L, double* S, int32_t p, int32_t q, int32_t x,
                     int32_t N, double* M, const double* sigma2, int32_t obsErrSwitch);

// Single node, residual mode: coefficients as given; writes e, f and d (N doubles each).
void calcInnovations(const double* traj, const double* params, int32_t p, int32_t q, int32_t x, int32_t N,
                     const double* sigma2, int32_t obsErrSwitch, double* e, double* f, double* d);

// Multi-node, deviance mode, node n (1-based), unit noise variance: adds to *L and *S.
void calcInnovations(const double* traj, const double* params, const int32_t* connFrom, const int32_t* connTo,
                     int32_t p, int32_t q, int32_t x, int32_t nExoIn, int32_t n, int32_t N, int32_t nConn,
                     int32_t nNodes, double* L, double* S);

// Multi-node, residual mode, node n: writes column n-1 of the N-by-nNodes e, f and d.
void calcInnovations(const double* traj, const double* params, double* e, double* f, double* d, const int32_t* connFrom,
                     const int32_t* connTo, int32_t p, int32_t q, int32_t x, int32_t nExoIn, int32_t n, int32_t N,
                     int32_t nConn, int32_t nNodes, const double* sigma2);

}  // namespace armakalman

#endif
