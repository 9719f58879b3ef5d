// assignsolve: optimal one-to-one assignment of the rows to the columns of a sparse square cost
// matrix, with the dual solution.
//
//   [colOfRow, rowOfCol, rowDual, colDual] = assignsolve(n, unused, costs, colIndex, rowStart)
//
// The matrix comes compressed by rows; the solver numbers rows and columns from 1 and indexes its
// arrays by that number, so the host's positions are the solver's plus one and every output has
// n + 1 elements with the first left 0. The input is checked in full before any output exists:
// the solver trusts it to stay inside its arrays.
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "lap.h"
#include "mex.h"
#include "problem_check.h"

namespace {

// n + 2 must still be a 32-bit row end.
const double kMaxN = 2147483645.0;

// Ends the call with a formatted message (the host's error operation does not return).
void refuse(const char* format, ...) __attribute__((format(printf, 1, 2)));

void refuse(const char* format, ...) {
    char message[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    mexErrMsgIdAndTxt("mexplugins:assignsolve:badInput", "%s", message);
}

bool isFullRealDouble(const mxArray* array) {
    return mxIsDouble(array) && !mxIsSparse(array) && !mxIsComplex(array);
}

int64_t elementCount(const mxArray* array) {
    return static_cast<int64_t>(mxGetNumberOfElements(array));
}

// n as the first element of input 0, truncated toward zero; everything below 0 is the empty
// problem of n = -1, whose outputs have no elements.
int32_t problemSize(const mxArray* input) {
    if (!isFullRealDouble(input) || mxIsEmpty(input))
        refuse("Error: n (input 1) must be a real double array with at least one element.");
    const double value = mxGetPr(input)[0];
    if (std::isnan(value)) refuse("Error: n (input 1) must be a number, not NaN.");
    if (value <= -1.0) return -1;
    const double n = std::trunc(value);
    if (n > kMaxN) refuse("Error: n (input 1) must be at most 2147483645; it is %.17g.", value);
    return static_cast<int32_t>(n);
}

// The whole problem, before any output exists: the solver trusts it to stay inside its arrays.
void checkMatrix(int32_t n, const mxArray* costsArray, const mxArray* colIndexArray, const mxArray* rowStartArray) {
    char message[512];
    const assignment::CheckStatus status = assignment::checkProblem(
        n, mxGetPr(costsArray), elementCount(costsArray), static_cast<const int32_t*>(mxGetData(colIndexArray)),
        elementCount(colIndexArray), static_cast<const int32_t*>(mxGetData(rowStartArray)), elementCount(rowStartArray),
        message, sizeof message);
    if (status == assignment::CheckStatus::refused)
        mexErrMsgIdAndTxt("mexplugins:assignsolve:badProblem", "%s", message);
    if (status == assignment::CheckStatus::outOfMemory)
        mexErrMsgIdAndTxt("mexplugins:assignsolve:outOfMemory", "%s", "Out of memory.");
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs != 5)
        mexErrMsgIdAndTxt("mexplugins:assignsolve:nargin", "%s", "Error: five input arguments are required.");
    if (nlhs != 4)
        mexErrMsgIdAndTxt("mexplugins:assignsolve:nargout", "%s", "Error: four output arguments are required.");

    const int32_t n = problemSize(prhs[0]);
    // An empty problem reads none of the three arrays, whatever they are.
    if (n >= 1) {
        if (!isFullRealDouble(prhs[2]))
            refuse("Error: costs (input 3) must be a real double array (full, not sparse).");
        if (!mxIsInt32(prhs[3]) || mxIsComplex(prhs[3])) refuse("Error: colIndex (input 4) must be an int32 array.");
        if (!mxIsInt32(prhs[4]) || mxIsComplex(prhs[4])) refuse("Error: rowStart (input 5) must be an int32 array.");
        checkMatrix(n, prhs[2], prhs[3], prhs[4]);
    }

    const mwSize length = static_cast<mwSize>(n + 1);
    plhs[0] = mxCreateNumericMatrix(length, 1, mxINT32_CLASS, mxREAL);
    plhs[1] = mxCreateNumericMatrix(length, 1, mxINT32_CLASS, mxREAL);
    plhs[2] = mxCreateNumericMatrix(length, 1, mxDOUBLE_CLASS, mxREAL);
    plhs[3] = mxCreateNumericMatrix(length, 1, mxDOUBLE_CLASS, mxREAL);
    if (n < 1) return;

    const assignment::LapResult result =
        assignment::lap(n, mxGetPr(prhs[2]), static_cast<const int32_t*>(mxGetData(prhs[3])),
                        static_cast<const int32_t*>(mxGetData(prhs[4])), static_cast<int32_t*>(mxGetData(plhs[0])),
                        static_cast<int32_t*>(mxGetData(plhs[1])), mxGetPr(plhs[2]), mxGetPr(plhs[3]));
    if (result.status == assignment::LapStatus::infeasible)
        mexErrMsgIdAndTxt("mexplugins:assignsolve:infeasible", "%s", assignment::kInfeasible);
    if (result.status == assignment::LapStatus::outOfMemory)
        mexErrMsgIdAndTxt("mexplugins:assignsolve:outOfMemory", "%s", "Out of memory.");
}
