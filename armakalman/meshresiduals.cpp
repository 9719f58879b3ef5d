// meshresiduals: innovations, their variances and the signal corrections of the Kalman filter of
// every node of a network of coupled ARMA series; coefficients as given.
//
//   [e, f, d] = meshresiduals(params, model)
#include "calc_innovations.h"
#include "mesh_model.h"
#include "mex.h"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    using namespace armakalman;
    MeshModel model = readMeshModel(nlhs, nrhs, prhs, 3, "e, f, d", true);
    const int outputs = nlhs > 1 ? nlhs : 1;
    const std::size_t cells = static_cast<std::size_t>(model.N) * static_cast<std::size_t>(model.nNodes);
    // Matrices the caller did not ask for go to scratch memory.
    double* matrices[3];
    for (int i = 0; i < 3; ++i) {
        if (i < outputs) {
            plhs[i] = mxCreateDoubleMatrix(static_cast<mwSize>(model.N), static_cast<mwSize>(model.nNodes), mxREAL);
            matrices[i] = mxGetPr(plhs[i]);
        } else {
            matrices[i] = static_cast<double*>(mxCalloc(cells + 1, sizeof(double)));
        }
    }
    // Without rows there is nothing to filter: the node count alone must not cost time.
    const int32_t nodes = model.N == 0 ? 0 : model.nNodes;
    for (int32_t n = 1; n <= nodes; ++n)
        calcInnovations(model.traj, model.params, matrices[0], matrices[1], matrices[2], model.connFrom, model.connTo,
                        model.p, model.q, model.x, model.nExoIn, n, model.N, model.nConn, model.nNodes, model.sigma2);
    for (int i = outputs; i < 3; ++i) mxFree(matrices[i]);
    releaseMeshModel(model);
}
