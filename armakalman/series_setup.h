// Host side of one filtered series: the callback arrays, the coefficient transform or copy, the
// call of covKalmanInit and the model objects, in one block of call memory.
#ifndef ARMAKALMAN_SERIES_SETUP_H
#define ARMAKALMAN_SERIES_SETUP_H

#include <cstdint>

#include "error_id.h"
#include "mex.h"
#include "series_model.h"
#include "state_space.h"

namespace armakalman {

// The model of one series. `block` holds the StateSpace (mxCalloc) and `extra` doubles after it;
// release with mxFree(block). `boundary` (unconstrained coefficients only): the model is
// numerically at the edge of stationarity, so the filter has no meaningful start and the deviance
// is +Inf; the StateSpace is then not built.
struct Series {
    StateSpace ss;
    double* block = nullptr;
    double* extra = nullptr;
    bool boundary = false;
};

// Builds phi, theta, psi and h from the AR part (p values) and MA part (q values), asks the host's
// covKalmanInit for R and builds P = sigma2 R, Q, T and Tt. The memory of the model comes first,
// so that absurd orders fail at once instead of after the work that grows with them. Unconstrained
// coefficients that rounding left non-stationary, or too close to it for the start covariance to be
// represented, and a start covariance that is not positive semi-definite within rounding, give a
// boundary series; with coefficients as given the last ends the call (covKalmanInit refuses the
// first).
Series setUpSeries(const double* arPart, const double* maPart, int32_t p, int32_t q, Coefficients form, double sigma2,
                   std::size_t extraDoubles);

// Ends the call with the helpers' message when a core reports a dimension mismatch.
inline void requireDimensions(bool ok) {
    if (!ok) mexErrMsgIdAndTxt(mexplugins::errorId("dimensionMismatch").text, "%s", kDimensionMismatch);
}

// Ends the call when an innovation variance is not positive: `row` is its 0-based step.
[[noreturn]] void refuseInnovationVariance(double f, int64_t row);

}  // namespace armakalman

#endif
