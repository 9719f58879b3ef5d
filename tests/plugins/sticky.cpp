// A plug-in built the way plug-ins must not be: g++ makes the static below a GNU-unique symbol,
// and the dynamic loader then never unmaps the library, so its state survives unloading.
#include "mex.h"

inline double& calls() {
    static double count = 0;
    return count;
}

extern "C" void mexFunction(int, mxArray* plhs[], int, const mxArray**) {
    plhs[0] = mxCreateDoubleScalar(++calls());
}
