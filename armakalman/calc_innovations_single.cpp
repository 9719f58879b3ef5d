#include <cmath>
#include <limits>

#include "calc_innovations.h"
#include "model_input.h"
#include "series_setup.h"
#include "single_node.h"

namespace armakalman {

void calcInnovations(const double* traj, const double* params, double* L, double* S, int32_t p, int32_t q, int32_t x,
                     int32_t N, double* M, const double* sigma2, int32_t obsErrSwitch) {
    // A NaN in any part of the parameters gives NaN terms the same way; no filter runs then, and
    // the missing observations are counted as it would count them.
    const double used = static_cast<double>(p) + q + x + (obsErrSwitch != 0 ? 1 : 2);
    const SingleNodeData data{traj, N, params, p, q, x, obsErrSwitch};
    if (holdsNaN(params, used)) {
        requireDimensions(seriesDeviance(data, true, nullptr, *L, *S, *M));
        return;
    }
    Series series = setUpSeries(params, params + p, p, q, Coefficients::Unconstrained, *sigma2, 0);
    requireDimensions(seriesDeviance(data, false, series.boundary ? nullptr : &series.ss, *L, *S, *M));
    mxFree(series.block);
}

void calcInnovations(const double* traj, const double* params, int32_t p, int32_t q, int32_t x, int32_t N,
                     const double* sigma2, int32_t obsErrSwitch, double* e, double* f, double* d) {
    Series series = setUpSeries(params, params + p, p, q, Coefficients::AsGiven, *sigma2, 0);
    const SingleNodeData data{traj, N, params, p, q, x, obsErrSwitch};
    requireDimensions(filterResiduals(data, series.ss, e, f, d));
    const int64_t row = firstNonPositive(f, N);
    if (row >= 0) refuseInnovationVariance(f[row], row);
    mxFree(series.block);
}

}  // namespace armakalman
