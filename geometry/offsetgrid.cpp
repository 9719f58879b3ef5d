// offsetgrid: the coordinate differences between two point sets in the plane.
//
//   [DX, DY] = offsetgrid(X1, X2)
//
// DX(i, j) = X2(j, 1) - X1(i, 1) and DY(i, j) = X2(j, 2) - X1(i, 2).
#include <cstdint>

#include "arguments.h"
#include "dense_fill.h"
#include "full_output.h"
#include "mex.h"

namespace {

void calcDiffMatrix(double* DX, double* DY, const double* X1, const double* X2, int32_t M, int32_t N) {
    geometry::fillDifferences(DX, DY, X1, X2, M, N);
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs != 2) mexErrMsgIdAndTxt("mexplugins:offsetgrid:nargin", "%s", "Two input parameters required.");
    if (nlhs != 2) mexErrMsgIdAndTxt("mexplugins:offsetgrid:nargout", "%s", "Two output parameters required.");
    // The plug-in's own checks first: the counts, then two columns in each set (of a matrix:
    // the columns of an N-D array would be its trailing dimensions).
    geometry::checkPointMatrices(prhs[0], prhs[1]);
    const int32_t M = geometry::toCount(mxGetM(prhs[0]));
    const size_t c1 = mxGetN(prhs[0]);
    const int32_t N = geometry::toCount(mxGetM(prhs[1]));
    const size_t c2 = mxGetN(prhs[1]);
    if (c1 != 2 || c2 != 2)
        mexErrMsgIdAndTxt("mexplugins:offsetgrid:not2D", "%s", "Only 2D point coordinates are supported.");
    geometry::checkDoublePointSets(prhs[0], prhs[1]);
    geometry::checkRealPoints(prhs[0], prhs[1]);

    double* DX = geometry::createFilledMatrix(&plhs[0], static_cast<mwSize>(M), static_cast<mwSize>(N));
    double* DY = geometry::createFilledMatrix(&plhs[1], static_cast<mwSize>(M), static_cast<mwSize>(N));
    calcDiffMatrix(DX, DY, mxGetPr(prhs[0]), mxGetPr(prhs[1]), M, N);
}
