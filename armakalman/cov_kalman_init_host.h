// covKalmanInit as a host-side function of the embedded host, for tests, fuzzers and benchmarks:
//   R = covKalmanInit(phi, theta, psi, p, q, m)
// with the same behaviour as covKalmanInit.m in Octave and MATLAB.
#ifndef ARMAKALMAN_COV_KALMAN_INIT_HOST_H
#define ARMAKALMAN_COV_KALMAN_INIT_HOST_H

#include "mex.h"

namespace armakalman {

void covKalmanInitFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

// Registers covKalmanInitFunction under the name "covKalmanInit".
void registerCovKalmanInit();

}  // namespace armakalman

#endif
