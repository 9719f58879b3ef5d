#include "cov_kalman_init_host.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "cov_kalman_init.h"
#include "model_input.h"

namespace armakalman {

namespace {

// Every message starts with the function's name. Octave's mexErrMsgTxt puts that name before the
// message itself, so a plug-in built for a real host leaves it out.
[[noreturn]] void refuse(const char* message, const char* identifier = "mexplugins:covKalmanInit:badInput") {
#ifdef MEXPLUGINS_REALHOST_MEX_COMPAT_H
    static constexpr char kName[] = "covKalmanInit: ";
    message += sizeof kName - 1;
#endif
    mexErrMsgIdAndTxt(identifier, "%s", message);
    // mexErrMsgIdAndTxt does not return; some hosts' headers do not say so.
    for (;;) {
    }
}

// A count given as a 1-by-1 real double holding a whole number from `low` up.
int32_t countInput(const mxArray* array, double low, const char* message) {
    if (!isRealDouble(array) || mxGetNumberOfElements(array) != 1) refuse(message);
    const double value = mxGetPr(array)[0];
    if (!(value >= low && value <= 2147483647.0) || value != std::trunc(value)) refuse(message);
    return static_cast<int32_t>(value);
}

}  // namespace

void covKalmanInitFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs != 6) refuse("covKalmanInit: six inputs required (phi, theta, psi, p, q, m).");
    if (nlhs > 1) refuse("covKalmanInit: one output only.");
    for (int i = 0; i < 3; ++i)
        if (!isRealDouble(prhs[i])) refuse("covKalmanInit: phi, theta and psi must be real double arrays.");
    const int32_t p = countInput(prhs[3], 0, "covKalmanInit: p must be a whole number of at least 0.");
    const int32_t q = countInput(prhs[4], 0, "covKalmanInit: q must be a whole number of at least 0.");
    const int32_t m = countInput(prhs[5], 1, "covKalmanInit: m must be a whole number of at least 1.");
    if (static_cast<int64_t>(m) < p || static_cast<int64_t>(m) < static_cast<int64_t>(q) + 1)
        refuse("covKalmanInit: m must be at least p and at least q + 1.");
    if (mxGetNumberOfElements(prhs[0]) < static_cast<std::size_t>(p) ||
        mxGetNumberOfElements(prhs[1]) < static_cast<std::size_t>(q) ||
        mxGetNumberOfElements(prhs[2]) < static_cast<std::size_t>(m))
        refuse("covKalmanInit: phi needs p values, theta q values and psi m values.");

    mxArray* R = mxCreateDoubleMatrix(static_cast<mwSize>(m), static_cast<mwSize>(m), mxREAL);
    // R is symmetric: row-major and column-major storage agree.
    if (!stationaryCovariance(mxGetPr(prhs[0]), p, mxGetPr(prhs[2]), m, mxGetPr(R))) {
        mxDestroyArray(R);
        refuse(kNotStationary, "mexplugins:covKalmanInit:notStationary");
    }
    plhs[0] = R;
}

}  // namespace armakalman
