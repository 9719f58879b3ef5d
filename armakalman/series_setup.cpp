#include "series_setup.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <vector>

#include "cov_kalman_init.h"
#include "model_input.h"

namespace armakalman {

namespace {

mxArray* row(int32_t count) {
    return mxCreateDoubleMatrix(1, static_cast<mwSize>(count), mxREAL);
}

// Unconstrained values whose transform rounded onto or past the boundary (|r| = 1, or non-stationary
// coefficients from the recursion's rounding), overflowed (z above ~709.78 gives NaN), or whose
// stationary variance 1 / prod (1 - r_k^2), times the largest the MA part can make of it, is beyond
// what a double holds with room for the sums built on it.
bool atBoundary(const double* z, const double* ar, int32_t p, const double* ma, int32_t q) {
    // The transform's own partial autocorrelations first: one at exactly +-1 can come back
    // from the coefficients as just inside, through the rounding of the recursion.
    for (int32_t i = 0; i < p; ++i) {
        const double ez = std::exp(z[i]);
        if (!(std::fabs((1.0 - ez) / (ez + 1.0)) < 1.0)) return true;
    }
    std::vector<double> r(static_cast<std::size_t>(p));
    if (!partialAutocorrelations(ar, p, r.data())) return true;
    double weight = 1.0;
    for (int32_t i = 0; i < q; ++i) {
        if (std::isnan(ma[i])) return true;
        weight += std::fabs(ma[i]);
    }
    const double bound = arVariance(r.data(), p) * weight * weight;
    return !(bound < 1e300);
}

bool isExactlySquare(const mxArray* R, int32_t m) {
    const auto side = static_cast<std::size_t>(m);
    if (!isRealDouble(R) || mxGetNumberOfDimensions(R) != 2 || mxGetM(R) != side || mxGetN(R) != side) return false;
    const double* values = mxGetPr(R);
    for (std::size_t i = 0; i < side * side; ++i)
        if (!std::isfinite(values[i])) return false;
    return true;
}

}  // namespace

Series setUpSeries(const double* arPart, const double* maPart, int32_t p, int32_t q, Coefficients form, double sigma2,
                   std::size_t extraDoubles) {
    const int32_t m = stateDimension(p, q);
    // The state space first: orders too large for memory (m*m wraps where size_t has 32 bits)
    // are refused before the O(p^2 + q^2) coefficient transforms run.
    const std::size_t doubles = stateSpaceDoubles(m);
    if (doubles == 0 || extraDoubles > std::numeric_limits<std::size_t>::max() / sizeof(double) - doubles)
        mxErrMsgTxt("Out of memory.");
    Series series;
    series.block = static_cast<double*>(mxCalloc(doubles + extraDoubles, sizeof(double)));
    series.extra = series.block + doubles;
    series.ss = carveStateSpace(series.block, m);
    mxArray* inputs[6] = {row(p),
                          row(q),
                          mxCreateDoubleMatrix(static_cast<mwSize>(m), 1, mxREAL),
                          mxCreateDoubleScalar(p),
                          mxCreateDoubleScalar(q),
                          mxCreateDoubleScalar(m)};
    double* ar = mxGetPr(inputs[0]);
    double* ma = mxGetPr(inputs[1]);
    if (form == Coefficients::Unconstrained) {
        levinsonDurbinExpoAR(arPart, p, ar);
        levinsonDurbinExpoMA(maPart, q, ma);
        if (atBoundary(arPart, ar, p, ma, q)) {
            series.boundary = true;
            for (mxArray* input : inputs) mxDestroyArray(input);
            return series;
        }
    } else {
        for (int32_t i = 0; i < p; ++i) ar[i] = arPart[i];
        for (int32_t i = 0; i < q; ++i) ma[i] = maPart[i];
    }
    buildLoading(series.ss, ar, p, ma, q);
    double* psi = mxGetPr(inputs[2]);
    for (int32_t i = 0; i < m; ++i) psi[i] = series.ss.psi[i];

    mxArray* R = nullptr;
    mexCallMATLAB(1, &R, 6, inputs, "covKalmanInit");
    // The filter reads m*m values of R as an m-by-m matrix.
    if (R == nullptr || !isExactlySquare(R, m)) mxErrMsgTxt(kBadCovariance);
    if (!isCovarianceWithinRounding(mxGetPr(R), m)) {
        if (form == Coefficients::AsGiven) mxErrMsgTxt(kTooCloseCovariance);
        series.boundary = true;
    } else {
        requireDimensions(buildDynamics(series.ss, mxGetPr(R), sigma2));
    }
    mxDestroyArray(R);
    for (mxArray* input : inputs) mxDestroyArray(input);
    return series;
}

void refuseInnovationVariance(double f, int64_t row) {
    char message[200];
    std::snprintf(message, sizeof message,
                  "The model is numerically too close to non-stationary: the innovation variance at row %lld is %g, "
                  "not positive.",
                  static_cast<long long>(row + 1), f);
    mxErrMsgTxt(message);
    for (;;) {
    }
}

int64_t firstNonPositive(const double* f, int32_t N) {
    for (int32_t t = 0; t < N; ++t)
        if (f[t] <= 0.0) return t;
    return -1;
}

}  // namespace armakalman
