#include "cov_kalman_init.h"

#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace armakalman {

bool isStationary(const double* phi, int32_t p) {
    std::vector<double> a(phi, phi + (p > 0 ? p : 0));
    std::vector<double> b(a.size());
    for (int32_t k = p; k >= 1; --k) {
        const double r = a[static_cast<std::size_t>(k - 1)];
        if (!(std::fabs(r) < 1.0)) return false;
        const double scale = 1.0 - r * r;
        for (int32_t j = 1; j < k; ++j)
            b[static_cast<std::size_t>(j - 1)] =
                (a[static_cast<std::size_t>(j - 1)] + r * a[static_cast<std::size_t>(k - 1 - j)]) / scale;
        std::swap(a, b);
    }
    return true;
}

namespace {

// Solves A g = rhs (n-by-n, row-major, overwritten) by elimination with partial pivoting.
void solve(std::vector<double>& A, std::vector<double>& rhs, std::size_t n) {
    for (std::size_t col = 0; col < n; ++col) {
        std::size_t pivot = col;
        for (std::size_t row = col + 1; row < n; ++row)
            if (std::fabs(A[row * n + col]) > std::fabs(A[pivot * n + col])) pivot = row;
        if (pivot != col) {
            for (std::size_t j = 0; j < n; ++j) std::swap(A[col * n + j], A[pivot * n + j]);
            std::swap(rhs[col], rhs[pivot]);
        }
        for (std::size_t row = col + 1; row < n; ++row) {
            const double factor = A[row * n + col] / A[col * n + col];
            if (factor == 0.0) continue;
            for (std::size_t j = col; j < n; ++j) A[row * n + j] -= factor * A[col * n + j];
            rhs[row] -= factor * rhs[col];
        }
    }
    for (std::size_t col = n; col-- > 0;) {
        double sum = rhs[col];
        for (std::size_t j = col + 1; j < n; ++j) sum -= A[col * n + j] * rhs[j];
        rhs[col] = sum / A[col * n + col];
    }
}

}  // namespace

bool stationaryCovariance(const double* phi, int32_t p, const double* psi, int32_t m, double* R) {
    if (!isStationary(phi, p)) return false;
    const std::size_t P = static_cast<std::size_t>(p > 0 ? p : 0);
    const std::size_t n = static_cast<std::size_t>(m);
    auto ar = [&](std::size_t l) { return l >= 1 && l <= P ? phi[l - 1] : 0.0; };  // phi_l

    // MA weights of the first component: theta'_j = c_j - sum_l phi_l c_(j-l), c_j = psi_j (j < m).
    std::vector<double> ma(n);
    for (std::size_t j = 0; j < n; ++j) {
        double value = psi[j];
        for (std::size_t l = 1; l <= j; ++l) value -= ar(l) * psi[j - l];
        ma[j] = value;
    }
    // E[x_t eps_(t-k)]-weighted right-hand sides: rhs_k = sum_(j >= k) theta'_j c_(j-k).
    auto rhsAt = [&](std::size_t k) {
        double sum = 0.0;
        for (std::size_t j = k; j < n; ++j) sum += ma[j] * psi[j - k];
        return sum;
    };

    // gamma(k) - sum_l phi_l gamma(|k-l|) = rhs_k for k = 0 .. p.
    const std::size_t size = P + 1;
    std::vector<double> A(size * size, 0.0);
    std::vector<double> gamma(size);
    for (std::size_t k = 0; k < size; ++k) {
        A[k * size + k] += 1.0;
        for (std::size_t l = 1; l <= P; ++l) {
            const std::size_t lag = k >= l ? k - l : l - k;
            A[k * size + lag] -= ar(l);
        }
        gamma[k] = rhsAt(k);
    }
    solve(A, gamma, size);
    gamma.resize(n > size ? n : size);
    for (std::size_t k = size; k < n; ++k) {
        double value = rhsAt(k);
        for (std::size_t l = 1; l <= P; ++l) value += ar(l) * gamma[k - l];
        gamma[k] = value;
    }

    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i; j < n; ++j) {
            double value = gamma[j - i];
            for (std::size_t k = 0; k < i; ++k) value -= psi[k] * psi[k + j - i];
            R[i * n + j] = value;
            R[j * n + i] = value;
        }
    }
    return true;
}

}  // namespace armakalman
