// covKalmanInit compiled for the real hosts: the same function as covKalmanInit.m beside it,
// which the hosts run only where this plug-in is missing. The Kalman plug-ins call it once per
// filtered series, and interpreting the .m costs more than a whole short filter.
//
//   R = covKalmanInit(phi, theta, psi, p, q, m)
#include "cov_kalman_init_host.h"
#include "mex.h"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    armakalman::covKalmanInitFunction(nlhs, plhs, nrhs, prhs);
}
