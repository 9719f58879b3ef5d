// exoresiduals: innovations, their variances and the signal corrections of a Kalman filter over
// one series under an ARMAX model with observation error; coefficients as given.
//
//   [e, f, d] = exoresiduals(params, model)
#include "calc_innovations.h"
#include "exo_model.h"
#include "mex.h"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    using namespace armakalman;
    const ExoModel model = readExoModel(nlhs, nrhs, prhs, "e, f, d");
    const int outputs = nlhs > 1 ? nlhs : 1;
    // Columns the caller did not ask for go to scratch memory.
    double* columns[3];
    for (int i = 0; i < 3; ++i) {
        if (i < outputs) {
            plhs[i] = mxCreateDoubleMatrix(static_cast<mwSize>(model.N), 1, mxREAL);
            columns[i] = mxGetPr(plhs[i]);
        } else {
            columns[i] = static_cast<double*>(mxCalloc(static_cast<std::size_t>(model.N) + 1, sizeof(double)));
        }
    }
    calcInnovations(model.traj, model.params, model.p, model.q, model.x, model.N, model.sigma2, model.obsErrSwitch,
                    columns[0], columns[1], columns[2]);
    for (int i = outputs; i < 3; ++i) mxFree(columns[i]);
}
