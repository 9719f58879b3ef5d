/*
 * Runs the Kalman filter for one node of a network, either adding to deviance sums or writing
 * residual columns. Both entries pack their arguments into a MeshData, build the node's model and
 * incoming links with setUpNode, run the core, and then release the memory.
 */
#include <limits>

#include "calc_innovations.h"
#include "multi_node.h"
#include "series_setup.h"

namespace armakalman {

namespace {

// The node's model, its incoming connections and their input rows, all in call memory.
struct Node {
    Series series;
    NodeLinks links;
};

Node setUpNode(const MeshData& data, int32_t n, Coefficients form, double sigma2) {
    const int32_t p = data.p;
    const int32_t q = data.q;
    const double* block = nodeParameters(data, n);
    const int32_t incoming = countIncoming(data, n);
    Node node;
    // The node's parameter block holds the p AR values first, so the MA values start at block + p.
    node.series = setUpSeries(block, block + p, p, q, form, sigma2, nodeInputDoubles(data, incoming));
    // The extra byte keeps the request above zero for a node with no incoming connections.
    node.links.source = static_cast<const double**>(mxMalloc(static_cast<std::size_t>(incoming) * sizeof(double*) + 1));
    node.links.lastRows = node.series.extra;
    buildLinks(data, n, node.links);
    return node;
}

// lastRows is borrowed from the series, so it is not freed on its own.
void release(Node& node) {
    mxFree(node.links.source);
    mxFree(node.series.block);
}

}  // namespace

void calcInnovations(const double* traj, const double* params, const int32_t* connFrom, const int32_t* connTo,
                     int32_t p, int32_t q, int32_t x, int32_t nExoIn, int32_t n, int32_t N, int32_t nConn,
                     int32_t nNodes, double* L, double* S) {
    const MeshData data{traj, N, params, connFrom, connTo, nConn, p, q, x, nExoIn, nNodes};
    Node node = setUpNode(data, n, Coefficients::Unconstrained, 1.0);
    // A series flagged as boundary passes null instead of a state space.
    requireDimensions(nodeDeviance(data, n, node.series.boundary ? nullptr : &node.series.ss, node.links, *L, *S));
    release(node);
}

void calcInnovations(const double* traj, const double* params, double* e, double* f, double* d, const int32_t* connFrom,
                     const int32_t* connTo, int32_t p, int32_t q, int32_t x, int32_t nExoIn, int32_t n, int32_t N,
                     int32_t nConn, int32_t nNodes, const double* sigma2) {
    const MeshData data{traj, N, params, connFrom, connTo, nConn, p, q, x, nExoIn, nNodes};
    Node node = setUpNode(data, n, Coefficients::AsGiven, *sigma2);
    int32_t row = -1;
    requireDimensions(filterNodeResiduals(data, n, node.series.ss, node.links, e, f, d, row));
    // Columns are N long: n = 3, N = 100, row = 4 reads f[204]. Widening before the multiplication
    // avoids 32-bit overflow.
    if (row >= 0) refuseInnovationVariance(f[static_cast<std::ptrdiff_t>(n - 1) * N + row], row);
    release(node);
}

}  // namespace armakalman
