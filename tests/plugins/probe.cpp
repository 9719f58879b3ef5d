// A plug-in that exercises one host behaviour per command, for the embedded host's own tests.
//   probe("count")                     calls made since the plug-in was loaded
//   probe("leak")                      makes arrays and blocks it never frees; returns 1
//   probe("attach")                    returns a 1-by-3 double whose data is an mxMalloc block
//   probe("error", text)               makes an output and blocks, then raises text
//   probe("slot", k)                   writes output slot k and the slots below it asked for
//   probe("none")                      returns without writing any output
//   probe("call", name, args...)       returns what host function `name` gives for args
//   probe("print", text)               prints text and a number to the console
//   probe("modify", X)                 writes into its input
//   probe("destroy", X)                destroys its input
//   probe("free-foreign")              frees memory the host did not allocate
//   probe("bad-sparse")                returns a sparse matrix with a row index out of range
//   probe("oom")                       asks for more memory than the host allows
#include <cstring>
#include <string>

#include "mex.h"

namespace {

int calls = 0;

std::string command(const mxArray* array) {
    char buffer[64];
    mxGetString(array, buffer, sizeof buffer);
    return buffer;
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    ++calls;
    if (nrhs < 1 || !mxIsChar(prhs[0])) mexErrMsgTxt("probe: first input must be a command.");
    const std::string what = command(prhs[0]);
    if (what == "count") {
        plhs[0] = mxCreateDoubleScalar(calls);
    } else if (what == "leak") {
        mxCreateDoubleMatrix(10, 10, mxREAL);
        mxCreateSparse(5, 5, 7, mxREAL);
        mxCreateString("left behind");
        mxMalloc(100);
        mxCalloc(3, 8);
        plhs[0] = mxCreateDoubleScalar(1);
    } else if (what == "attach") {
        auto* values = static_cast<double*>(mxMalloc(3 * sizeof(double)));
        for (int i = 0; i < 3; ++i) values[i] = i + 1;
        mxArray* out = mxCreateDoubleMatrix(1, 3, mxREAL);
        mxSetPr(out, values);
        plhs[0] = out;
    } else if (what == "error") {
        plhs[0] = mxCreateDoubleMatrix(2, 2, mxREAL);
        mxMalloc(64);
        mexErrMsgTxt(command(prhs[1]).c_str());
    } else if (what == "slot") {
        int k = static_cast<int>(mxGetScalar(prhs[1]));
        for (int s = 0; s < k && s < (nlhs > 1 ? nlhs : 1); ++s) plhs[s] = mxCreateDoubleScalar(s);
        plhs[k] = mxCreateDoubleScalar(k);
    } else if (what == "none") {
        (void)nlhs;
    } else if (what == "call") {
        mxArray* args[8];
        int count = 0;
        for (int i = 2; i < nrhs && count < 8; ++i) args[count++] = const_cast<mxArray*>(prhs[i]);
        mxArray* result[1] = {nullptr};
        mexCallMATLAB(1, result, count, args, command(prhs[1]).c_str());
        plhs[0] = result[0];
    } else if (what == "print") {
        mexPrintf("%s %d\n", command(prhs[1]).c_str(), 42);
        plhs[0] = mxCreateDoubleScalar(0);
    } else if (what == "modify") {
        mxGetPr(prhs[1])[0] += 1.0;
        plhs[0] = mxCreateDoubleScalar(0);
    } else if (what == "destroy") {
        mxDestroyArray(const_cast<mxArray*>(prhs[1]));
        plhs[0] = mxCreateDoubleScalar(0);
    } else if (what == "free-foreign") {
        static double notFromHost[4];
        mxFree(notFromHost);
        plhs[0] = mxCreateDoubleScalar(0);
    } else if (what == "bad-sparse") {
        mxArray* out = mxCreateSparse(2, 1, 1, mxREAL);
        mxGetIr(out)[0] = 5;
        mxGetJc(out)[1] = 1;
        plhs[0] = out;
    } else if (what == "oom") {
        mxMalloc(static_cast<size_t>(1) << 40);
        plhs[0] = mxCreateDoubleScalar(0);
    } else {
        mexErrMsgTxt("probe: unknown command.");
    }
}
