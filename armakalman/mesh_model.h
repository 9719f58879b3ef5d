// The inputs shared by meshdeviance and meshresiduals, read and checked before any core runs.
#ifndef ARMAKALMAN_MESH_MODEL_H
#define ARMAKALMAN_MESH_MODEL_H

#include <cstdint>

#include "mex.h"
#include "model_input.h"

namespace armakalman {

// Holds two arrays of its own, connFrom and connTo. Copies share them, so release them once, after
// the last filter call.
struct MeshModel : ModelHead {
    const double* traj = nullptr;
    int32_t N = 0;
    int32_t nExoIn = 0;
    int32_t nNodes = 0;
    int32_t nConn = 0;
    int32_t* connFrom = nullptr;  // call memory, mxFree when done
    int32_t* connTo = nullptr;
    const double* sigma2 = nullptr;  // meshresiduals only
};

inline MeshModel readMeshModel(int nlhs, int nrhs, const mxArray* prhs[], int maxOutputs, const char* outputs,
                               bool readsVariance) {
    MeshModel model;
    static_cast<ModelHead&>(model) = readModelHead(nlhs, nrhs, prhs, maxOutputs, outputs);
    const mxArray* fields = prhs[1];
    // Both counts are read before TRAJ and the connections because they set the required columns
    // and the valid series numbers.
    model.nExoIn = integerField(fields, "nExoIn", 0);
    model.nNodes = integerField(fields, "nNodes", 0);
    // Widened to 64 bits so that neither the sum nor its double can overflow. Two inputs and three
    // nodes give 5 series and 10 columns.
    const int64_t series = static_cast<int64_t>(model.nExoIn) + model.nNodes;
    // Without nodes no column is read.
    model.traj =
        trajectoryField(fields, model.nNodes > 0 ? 2 * series : 0,
                        "2*(nExoIn+nNodes): the values of every series, then their observation-error sds", model.N);
    model.nConn = connectionFields(fields, model.nExoIn, model.nNodes, model.connFrom, model.connTo);
    if (readsVariance) model.sigma2 = varianceField(fields);
    // Each node has its own p + q values and each connection its own x + 1. With p = q = 1, 3
    // nodes, x = 0 and 4 connections the need is 6 + 4 = 10.
    const double needed =
        (static_cast<double>(model.p) + model.q) * model.nNodes + (static_cast<double>(model.x) + 1) * model.nConn;
    requireParameterCount(model.count, needed, "(p + q) * nNodes + (x + 1) * number of connections");
    return model;
}

inline void releaseMeshModel(MeshModel& model) {
    mxFree(model.connFrom);
    mxFree(model.connTo);
}

}  // namespace armakalman

#endif
