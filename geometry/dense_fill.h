// The dense results of spangrid and offsetgrid, column ranges spread over the machine's cores: the
// whole fill free of host types, shared by the plug-ins and the Python module. Every element of the
// M-by-N results (column by column) is written.
#ifndef MEXPLUGINS_GEOMETRY_DENSE_FILL_H
#define MEXPLUGINS_GEOMETRY_DENSE_FILL_H

#include <cstddef>
#include <cstdint>

#include "column_threads.h"
#include "dense_kernels.h"
#include "huge_pages.h"

namespace geometry {

// Distances between the M points of X1 and the N points of X2 in D dimensions (1 to 3).
template <int D>
void fillDistances(double* out, const double* X1, const double* X2, int32_t M, int32_t N) {
    fillColumnRanges(N, pairBytes(M, N, sizeof(double)), [=](int32_t first, int32_t last) { distanceFill<D>(out, X1, X2, M, N, first, last); });
}

// DX(i, j) = X2(j, 1) - X1(i, 1) and DY(i, j) = X2(j, 2) - X1(i, 2), points in the plane.
inline void fillDifferences(double* DX, double* DY, const double* X1, const double* X2, int32_t M, int32_t N) {
    fillColumnRanges(N, pairBytes(M, N, 2 * sizeof(double)),
                     [=](int32_t first, int32_t last) { differenceFill(DX, DY, X1, X2, M, N, first, last); });
}

}  // namespace geometry

#endif
