// Full double matrices that the entry fills completely: large ones come from a block of the
// plug-in's own, advised to use huge pages where the system offers them on request, then given
// to the array. Filling a fresh matrix of tens of megabytes otherwise takes a page fault every
// 4 KiB, which costs more than computing its values (4000-by-4000 from Octave: about half the
// time of the call).
#ifndef MEXPLUGINS_GEOMETRY_FULL_OUTPUT_H
#define MEXPLUGINS_GEOMETRY_FULL_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <limits>

#include "error_id.h"
#include "huge_pages.h"
#include "mex.h"

namespace geometry {

// An M-by-N real double matrix in *out whose every element the caller writes; its values until
// then are undefined.
inline double* createFilledMatrix(mxArray** out, mwSize M, mwSize N) {
    const size_t bytes = pairBytes(M, N, sizeof(double));
    if (bytes == std::numeric_limits<size_t>::max())
        mexErrMsgIdAndTxt(mexplugins::errorId("outOfMemory").text, "%s", "Out of memory.");
    if (bytes < kHugeOutputBytes) {
        *out = mxCreateDoubleMatrix(M, N, mxREAL);
        return mxGetPr(*out);
    }
    auto* values = static_cast<double*>(mxMalloc(bytes));
    if (values == nullptr) mexErrMsgIdAndTxt(mexplugins::errorId("outOfMemory").text, "%s", "Out of memory.");
    adviseHugePages(values, bytes);
    *out = mxCreateDoubleMatrix(0, 0, mxREAL);
    mxSetPr(*out, values);
    mxSetM(*out, M);
    mxSetN(*out, N);
    return values;
}

}  // namespace geometry

#endif
