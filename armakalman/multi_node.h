// Multi-node Kalman innovations core, without host types: one node of a network of series, each
// node an ARMA process driven through connections by the observed values of other series.
#ifndef ARMAKALMAN_MULTI_NODE_H
#define ARMAKALMAN_MULTI_NODE_H

#include <cstdint>

#include "state_space.h"

namespace armakalman {

// Series s = 1 .. nExoIn + nNodes has its values in TRAJ column s-1 and its observation-error sd in
// column nExoIn + nNodes + s - 1; node n is series nExoIn + n. Connection k feeds series
// connFrom[k] into node connTo[k] - nExoIn.
struct MeshData {
    const double* traj = nullptr;
    int32_t N = 0;
    const double* params = nullptr;
    const int32_t* connFrom = nullptr;
    const int32_t* connTo = nullptr;
    int32_t nConn = 0;
    int32_t p = 0;
    int32_t q = 0;
    int32_t x = -1;
    int32_t nExoIn = 0;
    int32_t nNodes = 0;
};

// The incoming connections of one node, in ascending connection order: each one's source column
// and the last row of its input matrix, B_k[m-1][j] = b_(k, x-j), x + 1 values per connection.
struct NodeLinks {
    int32_t count = 0;
    const double** source = nullptr;
    double* lastRows = nullptr;
};

// Number of connections k with connTo[k] = nExoIn + n.
int32_t countIncoming(const MeshData& data, int32_t n);
// Fills links.source and links.lastRows (sized for countIncoming) and sets links.count.
void buildLinks(const MeshData& data, int32_t n, NodeLinks& links);

// Deviance mode for node n: adds sum ln f and sum e^2/f; nonPositive tells whether some f was
// zero or negative.
bool filterNodeDeviance(const MeshData& data, int32_t n, StateSpace& ss, const NodeLinks& links, double& L, double& S,
                        bool& nonPositive);
// The deviance parts of node n as the entries give them: +Inf for L and S when the model is at the
// boundary (ss null) or some f was zero or negative.
bool nodeDeviance(const MeshData& data, int32_t n, StateSpace* ss, const NodeLinks& links, double& L, double& S);
// Residual mode for node n: writes column n-1 of e, f and d (N-by-nNodes, column by column);
// nonPositive is the first row whose f is zero or negative, or -1.
bool filterNodeResiduals(const MeshData& data, int32_t n, StateSpace& ss, const NodeLinks& links, double* e, double* f,
                         double* d, int32_t& nonPositive);

}  // namespace armakalman

#endif
