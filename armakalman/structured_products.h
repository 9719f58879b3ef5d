// The filter's products with the transition matrix T (ones above the diagonal, the AR
// coefficients in the last row) and with the gain row h = (1, 0, .., 0), done in O(m^2) instead of
// O(m^3) with results bit for bit equal to the dense helper products.
//
// Why equal: a dense element sums from +0.0 in ascending k. Against a structural 0 every finite
// operand gives a product of +-0, which leaves a nonzero sum unchanged and turns a zero sum into
// +0; against a structural 1 the product is the operand itself. So a shift row of T X is
// X[i+1][j] + 0.0 (the + 0.0 turns -0 into +0, as the dense sum does), and the last row needs
// its full sum anyway. A NaN or infinite operand makes 0 * x NaN, which the dense product
// spreads: such operands go through the dense helper.
#ifndef ARMAKALMAN_STRUCTURED_PRODUCTS_H
#define ARMAKALMAN_STRUCTURED_PRODUCTS_H

#include <cstddef>
#include <cstdint>

#include "matrix.h"

namespace armakalman {

// True when none of the n values is NaN or infinite (x - x is 0 exactly for finite x); the tests
// are independent of each other, so they do not lengthen the filter's chain of dependent steps.
static inline bool allFinite(const double* x, std::size_t n) {
    bool finite = true;
    for (std::size_t i = 0; i < n; ++i) finite &= x[i] - x[i] == 0.0;
    return finite;
}

// Z = T X for the m-by-m transition T and an m-by-cols X.
template <int32_t M>
static inline bool transitionTimes(const double* T, int32_t mRuntime, const double* X, int32_t cols, double* Z) {
    const int32_t m = M > 0 ? M : mRuntime;
    if (!allFinite(X, static_cast<std::size_t>(m) * static_cast<std::size_t>(cols)))
        return matrixMultiply(T, m, m, X, m, cols, Z, m, cols);
    for (int32_t i = 0; i + 1 < m; ++i)
        for (int32_t j = 0; j < cols; ++j) Z[cell(i, cols, j)] = X[cell(i + 1, cols, j)] + 0.0;
    const double* last = T + cell(m - 1, m, 0);
    for (int32_t j = 0; j < cols; ++j) {
        double sum = 0.0;
        for (int32_t k = 0; k < m; ++k) sum += last[k] * X[cell(k, cols, j)];
        Z[cell(m - 1, cols, j)] = sum;
    }
    return true;
}

// Z = W Tt for an m-by-m W and the transpose Tt of the transition.
template <int32_t M>
static inline bool timesTransitionTransposed(const double* W, const double* Tt, int32_t mRuntime, double* Z) {
    const int32_t m = M > 0 ? M : mRuntime;
    if (!allFinite(W, static_cast<std::size_t>(m) * static_cast<std::size_t>(m)))
        return matrixMultiply(W, m, m, Tt, m, m, Z, m, m);
    for (int32_t i = 0; i < m; ++i) {
        const double* row = W + cell(i, m, 0);
        double* out = Z + cell(i, m, 0);
        for (int32_t j = 0; j + 1 < m; ++j) out[j] = row[j + 1] + 0.0;
        double sum = 0.0;
        for (int32_t k = 0; k < m; ++k) sum += row[k] * Tt[cell(k, m, m - 1)];
        out[m - 1] = sum;
    }
    return true;
}

// Z = (k h) Pp for the m-by-1 gain k, h = (1, 0, .., 0) and an m-by-m Pp; kh is scratch for the
// dense path.
template <int32_t M>
static inline bool gainTimes(const double* k, const double* h, const double* Pp, int32_t mRuntime, double* kh,
                             double* Z) {
    const int32_t m = M > 0 ? M : mRuntime;
    const std::size_t cells = static_cast<std::size_t>(m) * static_cast<std::size_t>(m);
    if (!allFinite(k, static_cast<std::size_t>(m)) || !allFinite(Pp, cells))
        return matrixMultiply(k, m, 1, h, 1, m, kh, m, m) && matrixMultiply(kh, m, m, Pp, m, m, Z, m, m);
    for (int32_t i = 0; i < m; ++i) {
        const double k0 = 0.0 + k[i] * h[0];
        for (int32_t j = 0; j < m; ++j) Z[cell(i, m, j)] = 0.0 + k0 * Pp[cell(0, m, j)];
    }
    return true;
}

}  // namespace armakalman

#endif
