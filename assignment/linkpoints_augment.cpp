// linkpoints_augment: internal to linkpoints. The optimal linking of the pairs of spangridcut's
// sparse distance matrix D (nA-by-nB), where a point left unlinked costs costUnmatched and a
// link the square of its distance, as the assignment of the augmented square problem of size
// nA + nB (assignment/augmented_problem.h) built here from D's own arrays:
//
//   [colOfRow, rowOfCol] = linkpoints_augment(D, costUnmatched)
//
// Rows 1 .. nB of that problem are the points of XB, rows nB + 1 .. those of XA; columns 1 .. nA
// the points of XA, nA + 1 .. those of XB. Both outputs are double columns of nA + nB elements,
// counted from 1. The problem is the one linkpoints gave assignsolve before, entry for entry,
// so that its choice among equal optima stays.
#include <cmath>
#include <cstdint>
#include <string>

#include "arguments.h"
#include "augmented_problem.h"
#include "mex.h"

namespace {

const char* const kTooLarge = "Error: the linking problem must have at most 2147483645 points and 2147483647 entries.";

[[noreturn]] void refuse(const char* reason, const std::string& message) {
    const std::string id = std::string("mexplugins:linkpoints_augment:") + reason;
    mexErrMsgIdAndTxt(id.c_str(), "%s", message.c_str());
    for (;;) {
    }
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs != 2) refuse("nargin", "Error: linkpoints_augment takes two inputs (D, costUnmatched).");
    if (nlhs > 2) refuse("nargout", "Error: linkpoints_augment gives at most two outputs.");
    const mxArray* D = prhs[0];
    if (!mxIsDouble(D) || !mxIsSparse(D) || mxIsComplex(D) || mxGetNumberOfDimensions(D) != 2)
        refuse("badInput",
               "Error: D (input 1) must be a real sparse double matrix; it is " + geometry::describe(D) + ".");
    const mxArray* cost = prhs[1];
    if (!mxIsDouble(cost) || mxIsSparse(cost) || mxIsComplex(cost) || mxGetNumberOfElements(cost) != 1)
        refuse("badInput", "Error: costUnmatched (input 2) must be a real finite double scalar; it is " +
                               geometry::describe(cost) + ".");
    if (!std::isfinite(mxGetPr(cost)[0]))
        refuse("badInput", std::string("Error: costUnmatched (input 2) must be a real finite double scalar; it is ") +
                               (std::isnan(mxGetPr(cost)[0]) ? "NaN."
                                : mxGetPr(cost)[0] > 0       ? "Inf."
                                                             : "-Inf."));

    // D by columns is the matrix of pairs with XB's points as rows, compressed by those rows.
    assignment::PairMatrix<mwIndex> pairs;
    pairs.rows = static_cast<int64_t>(mxGetN(D));
    pairs.cols = static_cast<int64_t>(mxGetM(D));
    pairs.order = assignment::Compression::byRows;
    pairs.start = mxGetJc(D);
    pairs.index = mxGetIr(D);
    pairs.value = mxGetPr(D);
    pairs.entries = static_cast<int64_t>(mxGetNzmax(D));
    const int64_t n = pairs.rows + pairs.cols;
    if (n > 2147483645) refuse("tooLarge", kTooLarge);

    int32_t* colOfRow = static_cast<int32_t*>(mxMalloc(static_cast<size_t>(n + 1) * sizeof(int32_t)));
    int32_t* rowOfCol = static_cast<int32_t*>(mxMalloc(static_cast<size_t>(n + 1) * sizeof(int32_t)));
    const assignment::AugmentedStatus status =
        assignment::solveAugmented(pairs, mxGetPr(cost)[0], true, colOfRow, rowOfCol);
    switch (status) {
        case assignment::AugmentedStatus::solved: break;
        case assignment::AugmentedStatus::badLayout:
            refuse("badInput", "Error: D (input 1) is a sparse matrix whose column starts do not fit its entries.");
        case assignment::AugmentedStatus::badPairs:
            refuse("badInput",
                   "Error: D (input 1) must hold each pair once, rows ascending within its size, each with a finite "
                   "square.");
        case assignment::AugmentedStatus::tooLarge: refuse("tooLarge", kTooLarge);
        case assignment::AugmentedStatus::outOfMemory: refuse("outOfMemory", "Out of memory.");
    }
    const auto length = static_cast<mwSize>(n);
    plhs[0] = mxCreateDoubleMatrix(length, 1, mxREAL);
    double* col = mxGetPr(plhs[0]);
    for (int64_t k = 0; k < n; ++k) col[k] = colOfRow[k + 1];
    if (nlhs == 2) {
        plhs[1] = mxCreateDoubleMatrix(length, 1, mxREAL);
        double* row = mxGetPr(plhs[1]);
        for (int64_t k = 0; k < n; ++k) row[k] = rowOfCol[k + 1];
    }
    mxFree(colOfRow);
    mxFree(rowOfCol);
}
