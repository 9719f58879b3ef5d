// meshdeviance: the deviance of a network of coupled ARMA series from one Kalman filter per node,
// sum over nodes of N ln S_n + L_n; AR and MA parts in unconstrained form.
//
//   D = meshdeviance(params, model)
#include <cmath>
#include <limits>

#include "calc_innovations.h"
#include "mesh_model.h"
#include "series_model.h"
#include "mex.h"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    using namespace armakalman;
    MeshModel model = readMeshModel(nlhs, nrhs, prhs, 1, "D", false);
    double D = 0.0;
    const double used =
        (static_cast<double>(model.p) + model.q) * model.nNodes + (static_cast<double>(model.x) + 1) * model.nConn;
    // A NaN in any part of the parameters gives NaN the same way. Without rows the likelihood is
    // empty: its deviance is 0, and no node needs filtering.
    const int32_t nodes = model.N == 0 ? 0 : model.nNodes;
    const bool nanParameters = holdsNaN(model.params, used);
    if (nanParameters) D = std::numeric_limits<double>::quiet_NaN();
    for (int32_t n = 1; n <= nodes && !nanParameters; ++n) {
        double L = 0.0;
        double S = 0.0;
        calcInnovations(model.traj, model.params, model.connFrom, model.connTo, model.p, model.q, model.x, model.nExoIn,
                        n, model.N, model.nConn, model.nNodes, &L, &S);
        D = D + (model.N * std::log(S) + L);
    }
    releaseMeshModel(model);
    plhs[0] = mxCreateDoubleScalar(D);
}
