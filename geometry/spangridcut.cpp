// spangridcut: sparse matrix of the distances between two point sets, kept only up to a cut-off.
//
//   D = spangridcut(X1, X2, cutoff)
//   D = spangridcut(X1, X2, cutoff, zeroValue)
//
// The output is exactly as large as the result (pair_fill.h); a failed allocation ends the call
// with "Out of memory." once the working memory has been given back. Working memory (at most
// 64 MiB) and helper threads are kept from call to call while the plug-in is loaded; `clear`
// gives both back.
#include <algorithm>
#include <cstdint>

#include "arguments.h"
#include "mex.h"
#include "pair_fill.h"
#include "worker_pool.h"
#include "workspace.h"

namespace {

const double kDefaultZeroValue = 1e-10;

// Declared before the helpers, so destroyed after them: no helper outlives its stages.
geometry::KeptWorkspaces kept;
geometry::WorkerPool helpers;
geometry::SearchOptions options;  // the automatic choices

// The host's sparse output, grown by mxRealloc; each block is attached as soon as it is valid
// and the capacity set last, so that a failure leaves a well-formed array for the host.
class HostColumns {
public:
    explicit HostColumns(mxArray* array) : array_(array) {}
    mwIndex* starts() { return mxGetJc(array_); }
    double* values() { return mxGetPr(array_); }
    mwIndex* rows() { return mxGetIr(array_); }
    bool resize(int64_t count) {
        const auto entries = static_cast<size_t>(std::max<int64_t>(count, 1));
        auto* pr = static_cast<double*>(mxRealloc(mxGetPr(array_), entries * sizeof(double)));
        if (pr == nullptr) return false;
        mxSetPr(array_, pr);
        auto* ir = static_cast<mwIndex*>(mxRealloc(mxGetIr(array_), entries * sizeof(mwIndex)));
        if (ir == nullptr) return false;
        mxSetIr(array_, ir);
        mxSetNzmax(array_, static_cast<mwSize>(entries));
        return true;
    }

private:
    mxArray* array_;
};

// The fill for D dimensions; false when there was no memory. The workspace is back before the
// caller raises the error.
template <int D>
bool fill(mxArray* out, const double* X1, const double* X2, int32_t M, int32_t N, double cutoff, double zeroValue) {
    HostColumns columns(out);
    geometry::WorkspaceLease workspace(kept);
    if (workspace.get() == nullptr) return false;
    return geometry::findPairs<D>(X1, M, X2, N, cutoff, zeroValue, columns, *workspace.get(), &helpers, options).filled;
}

bool calcDistMatrix1D(mxArray* out, const double* X1, const double* X2, int32_t M, int32_t N, double cutoff,
                      double zeroValue) {
    return fill<1>(out, X1, X2, M, N, cutoff, zeroValue);
}
bool calcDistMatrix2D(mxArray* out, const double* X1, const double* X2, int32_t M, int32_t N, double cutoff,
                      double zeroValue) {
    return fill<2>(out, X1, X2, M, N, cutoff, zeroValue);
}
bool calcDistMatrix3D(mxArray* out, const double* X1, const double* X2, int32_t M, int32_t N, double cutoff,
                      double zeroValue) {
    return fill<3>(out, X1, X2, M, N, cutoff, zeroValue);
}

// The helpers end when the host unloads the plug-in, before its static destructors run.
void stopHelpers() {
    helpers.stop();
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    static const bool atExit = (mexAtExit(stopHelpers), true);
    (void)atExit;
    if (nrhs != 3 && nrhs != 4)
        mexErrMsgIdAndTxt("mexplugins:spangridcut:nargin", "%s", "Three input parameters required.");
    if (nlhs > 1) mexErrMsgIdAndTxt("mexplugins:spangridcut:nargout", "%s", "One output parameter required.");
    // The plug-in's own checks first (class, then dimensions), then what it would misread.
    geometry::checkDoublePointSets(prhs[0], prhs[1]);
    geometry::checkPointMatrices(prhs[0], prhs[1]);
    const auto [M, N, D] = geometry::pointSetSizes(prhs[0], prhs[1]);
    geometry::checkRealPoints(prhs[0], prhs[1]);
    const double cutoff = geometry::scalarArgument(prhs[2], "The cut-off");
    const double zeroValue =
        nrhs == 3 ? kDefaultZeroValue : geometry::scalarArgument(prhs[3], "The zero-distance value");

    plhs[0] = mxCreateSparse(static_cast<mwSize>(M), static_cast<mwSize>(N), 1, mxREAL);
    const double* X1 = mxGetPr(prhs[0]);
    const double* X2 = mxGetPr(prhs[1]);
    bool filled = true;
    switch (D) {
        case 1: filled = calcDistMatrix1D(plhs[0], X1, X2, M, N, cutoff, zeroValue); break;
        case 2: filled = calcDistMatrix2D(plhs[0], X1, X2, M, N, cutoff, zeroValue); break;
        case 3: filled = calcDistMatrix3D(plhs[0], X1, X2, M, N, cutoff, zeroValue); break;
        default: break;  // no coordinates: no entries
    }
    if (!filled) mexErrMsgIdAndTxt("mexplugins:spangridcut:outOfMemory", "%s", "Out of memory.");
}
