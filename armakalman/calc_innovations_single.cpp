#include "calc_innovations.h"
#include "series_setup.h"
#include "single_node.h"

namespace armakalman {

void calcInnovations(const double* traj, const double* params, double* L, double* S, int32_t p, int32_t q, int32_t x,
                     int32_t N, double* M, const double* sigma2, int32_t obsErrSwitch) {
    Series series = setUpSeries(params, params + p, p, q, Coefficients::Unconstrained, *sigma2, 0);
    const SingleNodeData data{traj, N, params, p, q, x, obsErrSwitch};
    requireDimensions(filterDeviance(data, series.ss, *L, *S, *M));
    mxFree(series.block);
}

void calcInnovations(const double* traj, const double* params, int32_t p, int32_t q, int32_t x, int32_t N,
                     const double* sigma2, int32_t obsErrSwitch, double* e, double* f, double* d) {
    Series series = setUpSeries(params, params + p, p, q, Coefficients::AsGiven, *sigma2, 0);
    const SingleNodeData data{traj, N, params, p, q, x, obsErrSwitch};
    requireDimensions(filterResiduals(data, series.ss, e, f, d));
    mxFree(series.block);
}

}  // namespace armakalman
