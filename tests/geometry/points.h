// Point sets for the geometry tests, written row by row (one point per row) for readability.
#ifndef MEXPLUGINS_TESTS_GEOMETRY_POINTS_H
#define MEXPLUGINS_TESTS_GEOMETRY_POINTS_H

#include <cstddef>
#include <vector>

#include "embedded_host.h"

namespace geometrytest {

inline mexhost::ArrayPtr points(const std::vector<std::vector<double>>& rows) {
    auto M = static_cast<mwSize>(rows.size());
    auto D = static_cast<mwSize>(rows.empty() ? 0 : rows[0].size());
    std::vector<double> data(static_cast<std::size_t>(M) * static_cast<std::size_t>(D));
    for (mwSize i = 0; i < M; ++i)
        for (mwSize d = 0; d < D; ++d)
            data[static_cast<std::size_t>(i + d * M)] = rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(d)];
    return mexhost::doubleMatrix(M, D, data);
}

// A zero-filled double array of three dimensions.
inline mexhost::ArrayPtr array3d(mwSize a, mwSize b, mwSize c) {
    const mwSize dims[3] = {a, b, c};
    return mexhost::ArrayPtr(mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxREAL));
}

// Column-major data of a full double array.
inline std::vector<double> values(const mxArray* array) {
    const double* pr = mxGetPr(array);
    return std::vector<double>(pr, pr + mxGetNumberOfElements(array));
}

}  // namespace geometrytest

#endif
