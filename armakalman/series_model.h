// One series' model around its start covariance, free of host types: the coefficients (the
// Durbin-Levinson transforms or a copy), the loading, R from the caller, then the dynamics. The
// plug-ins ask the host's covKalmanInit for R (series_setup.h); the Python module computes it or
// asks a Python function. Both build the model through these steps only.
#ifndef ARMAKALMAN_SERIES_MODEL_H
#define ARMAKALMAN_SERIES_MODEL_H

#include <cstddef>
#include <cstdint>

#include "multi_node.h"
#include "state_space.h"

namespace armakalman {

enum class Coefficients { Unconstrained, AsGiven };

// The p AR and q MA coefficients from the series' parts of the parameter vector.
inline void seriesCoefficients(const double* arPart, const double* maPart, int32_t p, int32_t q, Coefficients form,
                               double* ar, double* ma) {
    if (form == Coefficients::Unconstrained) {
        levinsonDurbinExpoAR(arPart, p, ar);
        levinsonDurbinExpoMA(maPart, q, ma);
    } else {
        for (int32_t i = 0; i < p; ++i) ar[i] = arPart[i];
        for (int32_t i = 0; i < q; ++i) ma[i] = maPart[i];
    }
}

// The model in `ss` (carved for stateDimension(p, q)) from the coefficients: phi, theta, psi and h,
// then R = startCovariance(ss) (m-by-m row-major for unit noise variance, read once psi exists),
// then P = sigma2 R, Q, T and Tt. False when a helper refused its dimensions or startCovariance
// gave no R.
template <class StartCovariance>
bool buildSeries(StateSpace& ss, const double* ar, int32_t p, const double* ma, int32_t q, double sigma2,
                 StartCovariance&& startCovariance) {
    buildLoading(ss, ar, p, ma, q);
    const double* R = startCovariance(static_cast<const StateSpace&>(ss));
    return R != nullptr && buildDynamics(ss, R, sigma2);
}

// Node n's block of the parameter vector (its AR part, then its MA part).
inline const double* nodeParameters(const MeshData& data, int32_t n) {
    return data.params + (static_cast<std::ptrdiff_t>(data.p) + data.q) * static_cast<std::ptrdiff_t>(n - 1);
}

// Doubles for the last rows of node n's input matrices: x + 1 per incoming connection.
inline std::size_t nodeInputDoubles(const MeshData& data, int32_t incoming) {
    return static_cast<std::size_t>(incoming) * static_cast<std::size_t>(static_cast<int64_t>(data.x) + 1);
}

}  // namespace armakalman

#endif
