#include "series_setup.h"

#include <cstddef>
#include <limits>

#include "model_input.h"

namespace armakalman {

namespace {

mxArray* row(int32_t count) {
    return mxCreateDoubleMatrix(1, static_cast<mwSize>(count), mxREAL);
}

// The finite values are checked with the model (series_model.h).
bool isExactlySquare(const mxArray* R, int32_t m) {
    const auto side = static_cast<std::size_t>(m);
    return isRealDouble(R) && mxGetNumberOfDimensions(R) == 2 && mxGetM(R) == side && mxGetN(R) == side;
}

}  // namespace

Series setUpSeries(const double* arPart, const double* maPart, int32_t p, int32_t q, Coefficients form, double sigma2,
                   std::size_t extraDoubles) {
    const int32_t m = stateDimension(p, q);
    // The state space first: orders too large for memory (m*m wraps where size_t has 32 bits)
    // are refused before the O(p^2 + q^2) coefficient transforms run.
    const std::size_t doubles = stateSpaceDoubles(m);
    if (doubles == 0 || extraDoubles > std::numeric_limits<std::size_t>::max() / sizeof(double) - doubles)
        mexErrMsgIdAndTxt(mexplugins::errorId("outOfMemory").text, "%s", "Out of memory.");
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
    mxArray* R = nullptr;
    const SeriesBuild outcome =
        buildSeries(series.ss, arPart, maPart, p, q, form, sigma2, ar, ma, [&](const StateSpace& ss) {
            double* psi = mxGetPr(inputs[2]);
            for (int32_t i = 0; i < m; ++i) psi[i] = ss.psi[i];
            mexCallMATLAB(1, &R, 6, inputs, "covKalmanInit");
            // The filter reads m*m values of R as an m-by-m matrix.
            if (R == nullptr || !isExactlySquare(R, m))
                mexErrMsgIdAndTxt(mexplugins::errorId("badCovariance").text, "%s", kBadCovariance);
            return static_cast<const double*>(mxGetPr(R));
        });
    if (outcome == SeriesBuild::Boundary)
        series.boundary = true;
    else if (outcome != SeriesBuild::Built)
        mexErrMsgIdAndTxt(mexplugins::errorId(outcome == SeriesBuild::BadCovariance ? "badCovariance"
                                              : outcome == SeriesBuild::TooClose    ? "nearlyNonStationary"
                                                                                    : "dimensionMismatch")
                              .text,
                          "%s", seriesBuildMessage(outcome));
    if (R != nullptr) mxDestroyArray(R);
    for (mxArray* input : inputs) mxDestroyArray(input);
    return series;
}

void refuseInnovationVariance(double f, int64_t row) {
    Message message;
    innovationVarianceMessage(message, f, row);
    mexErrMsgIdAndTxt(mexplugins::errorId("nearlyNonStationary").text, "%s", message);
    for (;;) {
    }
}

}  // namespace armakalman
