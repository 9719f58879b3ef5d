// One series' model around its start covariance, free of host types: the coefficients (the
// Durbin-Levinson transforms or a copy) and their boundary check, the loading, R from the caller
// and its checks, then the dynamics; and the checks and refusals of the model's inputs that need
// no host. The plug-ins ask the host's covKalmanInit for R (series_setup.h); the Python module
// computes it or asks a Python function. Both go through these steps only.
#ifndef ARMAKALMAN_SERIES_MODEL_H
#define ARMAKALMAN_SERIES_MODEL_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "cov_kalman_init.h"
#include "multi_node.h"
#include "state_space.h"

namespace armakalman {

enum class Coefficients { Unconstrained, AsGiven };

constexpr const char* kBadCovariance = "covKalmanInit must return a real m-by-m double matrix.";
constexpr const char* kTooCloseCovariance =
    "The model is numerically too close to non-stationary: the start covariance from covKalmanInit is not "
    "symmetric positive semi-definite within rounding.";

// What became of one series' model.
enum class SeriesBuild {
    Built,
    Boundary,       // numerically at the edge of stationarity: the deviance is +Inf
    NoCovariance,   // startCovariance gave no R (it keeps its own reason)
    BadCovariance,  // R holds a value that is not finite
    TooClose,       // coefficients as given, R not positive semi-definite within rounding
    Mismatch,       // a helper refused its dimensions
};

// Unconstrained values whose transform rounded onto or past the boundary (|r| = 1, or non-stationary
// coefficients from the recursion's rounding), overflowed (z above ~709.78 gives NaN), or whose
// stationary variance 1 / prod (1 - r_k^2), times the largest the MA part can make of it, is beyond
// what a double holds with room for the sums built on it.
inline bool atBoundary(const double* z, const double* ar, int32_t p, const double* ma, int32_t q) {
    // The transform's own partial autocorrelations first: one at exactly +-1 can come back
    // from the coefficients as just inside, through the rounding of the recursion.
    for (int32_t i = 0; i < p; ++i) {
        const double ez = std::exp(z[i]);
        if (!(std::fabs((1.0 - ez) / (ez + 1.0)) < 1.0)) return true;
    }
    std::vector<double> r(static_cast<std::size_t>(p));
    if (!partialAutocorrelations(ar, p, r.data())) return true;
    double weight = 1.0;
    for (int32_t i = 0; i < q; ++i) {
        if (std::isnan(ma[i])) return true;
        weight += std::fabs(ma[i]);
    }
    const double bound = arVariance(r.data(), p) * weight * weight;
    return !(bound < 1e300);
}

// The p AR and q MA coefficients from the series' parts of the parameter vector; false when
// unconstrained values lie at the boundary (then the model is not built).
inline bool seriesCoefficients(const double* arPart, const double* maPart, int32_t p, int32_t q, Coefficients form,
                               double* ar, double* ma) {
    if (form == Coefficients::Unconstrained) {
        levinsonDurbinExpoAR(arPart, p, ar);
        levinsonDurbinExpoMA(maPart, q, ma);
        return !atBoundary(arPart, ar, p, ma, q);
    }
    for (int32_t i = 0; i < p; ++i) ar[i] = arPart[i];
    for (int32_t i = 0; i < q; ++i) ma[i] = maPart[i];
    return true;
}

// The model in `ss` (carved for stateDimension(p, q)) from the series' parts of the parameter
// vector: the coefficients into ar and ma (p and q values), phi, theta, psi and h, then
// R = startCovariance(ss) (m-by-m row-major for unit noise variance, read once psi exists; the
// caller checks its shape), then P = sigma2 R, Q, T and Tt. R must be finite, and symmetric positive
// semi-definite within rounding: otherwise unconstrained coefficients make a boundary series and
// coefficients as given are refused.
template <class StartCovariance>
SeriesBuild buildSeries(StateSpace& ss, const double* arPart, const double* maPart, int32_t p, int32_t q,
                        Coefficients form, double sigma2, double* ar, double* ma, StartCovariance&& startCovariance) {
    if (!seriesCoefficients(arPart, maPart, p, q, form, ar, ma)) return SeriesBuild::Boundary;
    buildLoading(ss, ar, p, ma, q);
    const double* R = startCovariance(static_cast<const StateSpace&>(ss));
    if (R == nullptr) return SeriesBuild::NoCovariance;
    const std::size_t cells = static_cast<std::size_t>(ss.m) * static_cast<std::size_t>(ss.m);
    for (std::size_t i = 0; i < cells; ++i)
        if (!std::isfinite(R[i])) return SeriesBuild::BadCovariance;
    if (!isCovarianceWithinRounding(R, ss.m))
        return form == Coefficients::AsGiven ? SeriesBuild::TooClose : SeriesBuild::Boundary;
    return buildDynamics(ss, R, sigma2) ? SeriesBuild::Built : SeriesBuild::Mismatch;
}

// The message that ends a call for a build that failed (not for Built, Boundary or NoCovariance).
inline const char* seriesBuildMessage(SeriesBuild outcome) {
    switch (outcome) {
        case SeriesBuild::BadCovariance: return kBadCovariance;
        case SeriesBuild::TooClose: return kTooCloseCovariance;
        default: return kDimensionMismatch;
    }
}

// True when one of the first `count` values is NaN.
inline bool holdsNaN(const double* values, double count) {
    for (std::size_t i = 0; static_cast<double>(i) < count; ++i)
        if (std::isnan(values[i])) return true;
    return false;
}

// The first step whose innovation variance is zero or negative (NaN is not), or -1.
inline int64_t firstNonPositive(const double* f, int32_t N) {
    for (int32_t t = 0; t < N; ++t)
        if (f[t] <= 0.0) return t;
    return -1;
}

// Refusals written into the caller's buffer (a host may leave the call without unwinding).
constexpr std::size_t kMessageSize = 256;
using Message = char[kMessageSize];

// The refusal of residuals whose innovation variance f at `row` (0-based) is not positive.
inline void innovationVarianceMessage(Message& message, double f, int64_t row) {
    std::snprintf(message, sizeof message,
                  "The model is numerically too close to non-stationary: the innovation variance at row %lld is %g, "
                  "not positive.",
                  static_cast<long long>(row + 1), f);
}

// False, with the refusal in `message`, when the white-noise variance (the first value of the
// wnVariance field) is negative, NaN or infinite: it would make innovation variances negative
// without a sign.
inline bool checkVariance(double sigma2, Message& message) {
    if (sigma2 >= 0.0 && std::isfinite(sigma2)) return true;
    std::snprintf(message, sizeof message,
                  "The model field 'wnVariance' must start with a finite variance of 0 or more; it holds %g.", sigma2);
    return false;
}

// The count connections as series numbers (truncated toward zero) into from and to; false, with
// the refusal in `message`, when a used connection's source is not a series number. A connection
// whose target is not a node number is never used, so nothing of it is read: 0 stands for it, as
// no node has that number.
inline bool connectionNumbers(const double* fromValues, const double* toValues, std::size_t count, int32_t nExoIn,
                              int32_t nNodes, int32_t* from, int32_t* to, Message& message) {
    const int64_t series = static_cast<int64_t>(nExoIn) + nNodes;
    for (std::size_t k = 0; k < count; ++k) {
        const double target = std::trunc(toValues[k]);
        if (!(target > static_cast<double>(nExoIn) && target <= static_cast<double>(series))) {
            from[k] = to[k] = 0;
            continue;
        }
        const double source = std::trunc(fromValues[k]);
        if (!(source >= 1.0 && source <= static_cast<double>(series))) {
            std::snprintf(message, sizeof message,
                          "The model field '%s' holds %g at position %llu, which is not a series number from 1 to %lld "
                          "(nExoIn + nNodes).",
                          "connFrom", fromValues[k], static_cast<unsigned long long>(k + 1),
                          static_cast<long long>(series));
            return false;
        }
        from[k] = static_cast<int32_t>(source);
        to[k] = static_cast<int32_t>(target);
    }
    return true;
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
