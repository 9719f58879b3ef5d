#include "state_space.h"

#include <cmath>
#include <initializer_list>
#include <limits>

namespace armakalman {

namespace {

// The recursion prev -> cur of the Durbin-Levinson step, done in place: each pair (l, j-1-l) is
// read before either is written, so every new value comes from the same two old ones.
void levinsonDurbinExpo(const double* z, int32_t n, double* coefficients, double sign) {
    for (int32_t j = 0; j < n; ++j) {
        const double ez = std::exp(z[j]);
        const double r = (1.0 - ez) / (ez + 1.0);
        for (int32_t l = 0, u = j - 1; l <= u; ++l, --u) {
            const double low = coefficients[l];
            const double high = coefficients[u];
            if (l == u) {
                coefficients[l] = sign > 0 ? low + r * low : low - r * low;
            } else {
                coefficients[l] = sign > 0 ? low + r * high : low - r * high;
                coefficients[u] = sign > 0 ? high + r * low : high - r * low;
            }
        }
        coefficients[j] = r;
    }
}

}  // namespace

void levinsonDurbinExpoAR(const double* z, int32_t n, double* coefficients) {
    levinsonDurbinExpo(z, n, coefficients, -1.0);
}

void levinsonDurbinExpoMA(const double* z, int32_t n, double* coefficients) {
    levinsonDurbinExpo(z, n, coefficients, 1.0);
}

std::size_t stateSpaceDoubles(int32_t m) {
    if (m <= 0) return 0;
    const std::size_t side = static_cast<std::size_t>(m);
    // Eight vectors and seven matrices.
    const std::size_t limit = std::numeric_limits<std::size_t>::max() / sizeof(double) / 16;
    if (side > limit / side) return 0;
    return 8 * side + 7 * side * side;
}

StateSpace carveStateSpace(double* block, int32_t m) {
    const std::size_t total = stateSpaceDoubles(m);
    for (std::size_t i = 0; i < total; ++i) block[i] = 0.0;
    const std::size_t side = static_cast<std::size_t>(m);
    StateSpace ss;
    ss.m = m;
    double* next = block;
    for (double** vector : {&ss.phi, &ss.theta, &ss.psi, &ss.h, &ss.s, &ss.a, &ss.k, &ss.v}) {
        *vector = next;
        next += side;
    }
    for (double** matrix : {&ss.T, &ss.Tt, &ss.Q, &ss.P, &ss.Pp, &ss.W1, &ss.W2}) {
        *matrix = next;
        next += side * side;
    }
    return ss;
}

void buildLoading(StateSpace& ss, const double* ar, int32_t p, const double* ma, int32_t q) {
    const int32_t m = ss.m;
    for (int32_t i = 0; i < m; ++i) {
        ss.phi[i] = i < p ? ar[i] : 0.0;
        ss.theta[i] = i < q ? ma[i] : 0.0;
    }
    ss.psi[0] = 1.0;
    for (int32_t i = 1; i < m; ++i) {
        double sum = ss.theta[i - 1];
        for (int32_t l = 0; l < i; ++l) sum += ss.phi[l] * ss.psi[i - 1 - l];
        ss.psi[i] = sum;
    }
    for (int32_t j = 0; j < m; ++j) {
        ss.h[j] = j == 0 ? 1.0 : 0.0;
        ss.s[j] = 0.0;
        ss.a[j] = 0.0;
    }
}

bool buildDynamics(StateSpace& ss, const double* R, double sigma2) {
    const int32_t m = ss.m;
    matrixMultiplyConst(R, m, m, ss.P, sigma2);
    if (!matrixMultiply(ss.psi, m, 1, ss.psi, 1, m, ss.W1, m, m)) return false;
    matrixMultiplyConst(ss.W1, m, m, ss.Q, sigma2);
    for (int32_t i = 0; i < m; ++i)
        for (int32_t j = 0; j < m; ++j) ss.T[cell(i, m, j)] = j == i + 1 ? 1.0 : 0.0;
    for (int32_t j = 0; j < m; ++j) ss.T[cell(m - 1, m, j)] = ss.phi[m - 1 - j];
    matrixTranspose(ss.T, m, m, ss.Tt);
    // Pp has no value before the first prediction; steps whose inputs are incomplete before it
    // read P0, so they keep the state at its start.
    for (std::size_t i = 0; i < static_cast<std::size_t>(m) * static_cast<std::size_t>(m); ++i) ss.Pp[i] = ss.P[i];
    return true;
}

}  // namespace armakalman
