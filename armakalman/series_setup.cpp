#include "series_setup.h"

#include <cstddef>
#include <limits>

#include "model_input.h"

namespace armakalman {

namespace {

mxArray* row(int32_t count) {
    return mxCreateDoubleMatrix(1, static_cast<mwSize>(count), mxREAL);
}

}  // namespace

Series setUpSeries(const double* arPart, const double* maPart, int32_t p, int32_t q, Coefficients form, double sigma2,
                   std::size_t extraDoubles) {
    const int32_t m = stateDimension(p, q);
    mxArray* inputs[6] = {row(p),
                          row(q),
                          mxCreateDoubleMatrix(static_cast<mwSize>(m), 1, mxREAL),
                          mxCreateDoubleScalar(p),
                          mxCreateDoubleScalar(q),
                          mxCreateDoubleScalar(m)};
    double* ar = mxGetPr(inputs[0]);
    double* ma = mxGetPr(inputs[1]);
    seriesCoefficients(arPart, maPart, p, q, form, ar, ma);

    const std::size_t doubles = stateSpaceDoubles(m);
    if (doubles == 0 || extraDoubles > std::numeric_limits<std::size_t>::max() / sizeof(double) - doubles)
        mxErrMsgTxt("Out of memory.");
    Series series;
    series.block = static_cast<double*>(mxCalloc(doubles + extraDoubles, sizeof(double)));
    series.extra = series.block + doubles;
    series.ss = carveStateSpace(series.block, m);
    mxArray* R = nullptr;
    requireDimensions(buildSeries(series.ss, ar, p, ma, q, sigma2, [&](const StateSpace& ss) {
        double* psi = mxGetPr(inputs[2]);
        for (int32_t i = 0; i < m; ++i) psi[i] = ss.psi[i];
        mexCallMATLAB(1, &R, 6, inputs, "covKalmanInit");
        // The filter reads m*m values of R: anything else would read outside it.
        const std::size_t cells = static_cast<std::size_t>(m) * static_cast<std::size_t>(m);
        if (R == nullptr || !isRealDouble(R) || mxGetNumberOfElements(R) < cells)
            mxErrMsgTxt("covKalmanInit must return a real m-by-m double matrix.");
        return static_cast<const double*>(mxGetPr(R));
    }));
    mxDestroyArray(R);
    for (mxArray* input : inputs) mxDestroyArray(input);
    return series;
}

}  // namespace armakalman
