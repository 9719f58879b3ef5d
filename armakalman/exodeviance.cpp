// exodeviance: the terms of minus twice the Gaussian log-likelihood of one series under an ARMAX
// model with observation error, from a Kalman filter; AR and MA parts in unconstrained form.
//
//   [L, S, M] = exodeviance(params, model)
#include "calc_innovations.h"
#include "exo_model.h"
#include "mex.h"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    using namespace armakalman;
    const ExoModel model = readExoModel(nlhs, nrhs, prhs, "L, S, M");
    double sums[3] = {0.0, 0.0, 0.0};
    calcInnovations(model.traj, model.params, &sums[0], &sums[1], model.p, model.q, model.x, model.N, &sums[2],
                    model.sigma2, model.obsErrSwitch);
    const int outputs = nlhs > 1 ? nlhs : 1;
    for (int i = 0; i < outputs; ++i) plhs[i] = mxCreateDoubleScalar(sums[i]);
}
