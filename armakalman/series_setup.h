// Host side of one filtered series: the callback arrays, the coefficient transform or copy, the
// call of covKalmanInit and the model objects, in one block of call memory.
#ifndef ARMAKALMAN_SERIES_SETUP_H
#define ARMAKALMAN_SERIES_SETUP_H

#include <cstdint>

#include "mex.h"
#include "series_model.h"
#include "state_space.h"

namespace armakalman {

// The model of one series. `block` holds the StateSpace (mxCalloc) and `extra` doubles after it;
// release with mxFree(block).
struct Series {
    StateSpace ss;
    double* block = nullptr;
    double* extra = nullptr;
};

// Builds phi, theta, psi and h from the AR part (p values) and MA part (q values), asks the host's
// covKalmanInit for R and builds P = sigma2 R, Q, T and Tt.
Series setUpSeries(const double* arPart, const double* maPart, int32_t p, int32_t q, Coefficients form, double sigma2,
                   std::size_t extraDoubles);

// Ends the call with the helpers' message when a core reports a dimension mismatch.
inline void requireDimensions(bool ok) {
    if (!ok) mxErrMsgTxt(kDimensionMismatch);
}

}  // namespace armakalman

#endif
