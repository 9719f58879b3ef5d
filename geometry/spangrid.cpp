// spangrid: the full matrix of distances between two point sets.
//
//   D = spangrid(X1, X2)
//
// D(i, j) is the distance between point i of X1 and point j of X2: Euclidean in two and three
// dimensions, the absolute difference in one (a distance is never negative).
#include <cstdint>

#include "arguments.h"
#include "dense_fill.h"
#include "full_output.h"
#include "mex.h"

namespace {

void calcDistMatrix1D(double* out, const double* X1, const double* X2, int32_t M, int32_t N) {
    geometry::fillDistances<1>(out, X1, X2, M, N);
}

void calcDistMatrix2D(double* out, const double* X1, const double* X2, int32_t M, int32_t N) {
    geometry::fillDistances<2>(out, X1, X2, M, N);
}

void calcDistMatrix3D(double* out, const double* X1, const double* X2, int32_t M, int32_t N) {
    geometry::fillDistances<3>(out, X1, X2, M, N);
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs != 2) mexErrMsgIdAndTxt("mexplugins:spangrid:nargin", "%s", "Two input parameters required.");
    if (nlhs > 1) mexErrMsgIdAndTxt("mexplugins:spangrid:nargout", "%s", "One output parameter required.");
    geometry::checkDoublePointSets(prhs[0], prhs[1]);
    geometry::checkPointMatrices(prhs[0], prhs[1]);
    const auto [M, N, D1] = geometry::pointSetSizes(prhs[0], prhs[1]);
    geometry::checkRealPoints(prhs[0], prhs[1]);

    const double* X1 = mxGetPr(prhs[0]);
    const double* X2 = mxGetPr(prhs[1]);
    if (D1 == 0) {
        // No coordinates: all distances are zero.
        plhs[0] = mxCreateDoubleMatrix(static_cast<mwSize>(M), static_cast<mwSize>(N), mxREAL);
        return;
    }
    double* out = geometry::createFilledMatrix(&plhs[0], static_cast<mwSize>(M), static_cast<mwSize>(N));
    switch (D1) {
        case 1: calcDistMatrix1D(out, X1, X2, M, N); break;
        case 2: calcDistMatrix2D(out, X1, X2, M, N); break;
        case 3: calcDistMatrix3D(out, X1, X2, M, N); break;
        default: break;
    }
}
