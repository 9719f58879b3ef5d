#include "cov_kalman_init.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

namespace armakalman {

bool partialAutocorrelations(const double* phi, int32_t p, double* r) {
    std::vector<double> a(phi, phi + (p > 0 ? p : 0));
    std::vector<double> b(a.size());
    for (int32_t k = p; k >= 1; --k) {
        const double rk = a[static_cast<std::size_t>(k - 1)];
        if (!(std::fabs(rk) < 1.0)) return false;
        if (r != nullptr) r[k - 1] = rk;
        const double scale = 1.0 - rk * rk;
        for (int32_t j = 1; j < k; ++j)
            b[static_cast<std::size_t>(j - 1)] =
                (a[static_cast<std::size_t>(j - 1)] + rk * a[static_cast<std::size_t>(k - 1 - j)]) / scale;
        std::swap(a, b);
    }
    return true;
}

bool isStationary(const double* phi, int32_t p) {
    return partialAutocorrelations(phi, p, nullptr);
}

double arVariance(const double* r, int32_t p) {
    // (1 - r)(1 + r) keeps its relative precision for r near +-1, where 1 - r*r does not.
    double v = 1.0;
    for (int32_t k = 0; k < p; ++k) v *= (1.0 - r[k]) * (1.0 + r[k]);
    return 1.0 / v;
}

bool stationaryCovariance(const double* phi, int32_t p, const double* psi, int32_t m, double* R) {
    const std::size_t P = static_cast<std::size_t>(p > 0 ? p : 0);
    std::vector<double> r(P);
    if (!partialAutocorrelations(phi, p, r.data())) return false;
    const std::size_t n = static_cast<std::size_t>(m);
    auto ar = [&](std::size_t l) { return l >= 1 && l <= P ? phi[l - 1] : 0.0; };  // phi_l

    // Autocovariances g(0 .. 2n-2) of the AR part for unit noise. With v_(k-1) the innovation
    // variance of order k-1 and a its coefficients: g(k) = r_k v_(k-1) + sum_(j<k) a_j g(k-j).
    const std::size_t lags = 2 * n - 1 > P + 1 ? 2 * n - 1 : P + 1;
    std::vector<double> g(lags);
    std::vector<double> a(P + 1, 0.0), next(P + 1, 0.0);
    double v = arVariance(r.data(), p);
    g[0] = v;
    for (std::size_t k = 1; k <= P; ++k) {
        const double rk = r[k - 1];
        double value = rk * v;
        for (std::size_t j = 1; j < k; ++j) value += a[j] * g[k - j];
        g[k] = value;
        for (std::size_t j = 1; j < k; ++j) next[j] = a[j] - rk * a[k - j];
        for (std::size_t j = 1; j < k; ++j) a[j] = next[j];
        a[k] = rk;
        v *= (1.0 - rk) * (1.0 + rk);
    }
    for (std::size_t k = P + 1; k < lags; ++k) {
        double value = 0.0;
        for (std::size_t l = 1; l <= P; ++l) value += ar(l) * g[k - l];
        g[k] = value;
    }

    // MA weights of the first component, ma_j = c_j - sum_l phi_l c_(j-l) with c_j = psi_j, and
    // their autocovariances w(d) = sum_j ma_(j+d) ma_j.
    std::vector<double> ma(n), w(n);
    for (std::size_t j = 0; j < n; ++j) {
        double value = psi[j];
        for (std::size_t l = 1; l <= j; ++l) value -= ar(l) * psi[j - l];
        ma[j] = value;
    }
    for (std::size_t d = 0; d < n; ++d) {
        double sum = 0.0;
        for (std::size_t j = 0; j + d < n; ++j) sum += ma[j + d] * ma[j];
        w[d] = sum;
    }
    // gamma_x(h) = sum over d of w(|d|) g(|h + d|), d = -(n-1) .. n-1.
    std::vector<double> gamma(n);
    for (std::size_t h = 0; h < n; ++h) {
        double sum = w[0] * g[h];
        for (std::size_t d = 1; d < n; ++d) {
            const std::size_t below = h >= d ? h - d : d - h;
            sum += w[d] * (g[h + d] + g[below]);
        }
        gamma[h] = sum;
    }

    // Row 0 is gamma_x; each later cell drops one more known shock: R[i][j] = R[i-1][j-1] - c_(i-1) c_(j-1).
    for (std::size_t j = 0; j < n; ++j) R[j] = gamma[j];
    for (std::size_t i = 1; i < n; ++i)
        for (std::size_t j = i; j < n; ++j) R[i * n + j] = R[(i - 1) * n + (j - 1)] - psi[i - 1] * psi[j - 1];
    for (std::size_t i = 1; i < n; ++i)
        for (std::size_t j = 0; j < i; ++j) R[i * n + j] = R[j * n + i];
    return true;
}

bool isCovarianceWithinRounding(const double* R, int32_t m) {
    const std::size_t n = static_cast<std::size_t>(m);
    double largest = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(R[i * n + i])) return false;
        largest = std::fmax(largest, std::fabs(R[i * n + i]));
    }
    if (largest == 0.0) {
        // Only the zero matrix has a zero diagonal and is semi-definite.
        for (std::size_t i = 0; i < n * n; ++i)
            if (R[i] != 0.0) return false;
        return true;
    }
    const double delta = 16.0 * static_cast<double>(n) * std::numeric_limits<double>::epsilon() * largest;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
            if (!(std::fabs(R[i * n + j] - R[j * n + i]) <= delta)) return false;
    // Cholesky factor of R + delta I, lower triangle, row by row.
    std::vector<double> L(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j <= i; ++j) {
            double sum = 0.5 * (R[i * n + j] + R[j * n + i]) + (i == j ? delta : 0.0);
            for (std::size_t k = 0; k < j; ++k) sum -= L[i * n + k] * L[j * n + k];
            if (i == j) {
                if (!(sum > 0.0)) return false;
                L[i * n + i] = std::sqrt(sum);
            } else {
                L[i * n + j] = sum / L[j * n + j];
            }
        }
    }
    return true;
}

}  // namespace armakalman
