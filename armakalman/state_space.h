// The state-space form shared by the single-node and multi-node Kalman cores: the coefficient
// transforms, the model objects of one series and the filter steps. No host types.
//
// State dimension m = max(p, q + 1); the first state component is the noise-free signal:
//   state_t = T state_(t-1) + B w_t + psi eps_t,   y_t = state_t[0] + observation error,
// T with ones above the diagonal and phi_m .. phi_1 in its last row, psi the noise loading.
#ifndef ARMAKALMAN_STATE_SPACE_H
#define ARMAKALMAN_STATE_SPACE_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "matrix.h"
#include "structured_products.h"

namespace armakalman {

// Largest state dimension with a core built for it at compile time; larger ones run the general core.
constexpr int32_t kMaxFixedDimension = 13;

inline int32_t stateDimension(int32_t p, int32_t q) {
    return q + 1 >= p ? q + 1 : p;
}

// Durbin-Levinson maps of n unconstrained values onto AR (stationary) and MA (invertible)
// coefficients, through partial autocorrelations r = (1 - e^z) / (e^z + 1). Nothing is written
// when n <= 0.
void levinsonDurbinExpoAR(const double* z, int32_t n, double* coefficients);
void levinsonDurbinExpoMA(const double* z, int32_t n, double* coefficients);

// The model objects and filter state of one series, carved from one caller-owned block.
struct StateSpace {
    int32_t m = 0;
    double* phi = nullptr;    // m: phi_1 .. phi_p, then zeros
    double* theta = nullptr;  // m: theta_1 .. theta_q, then zeros
    double* psi = nullptr;    // m: noise loading
    double* h = nullptr;      // 1-by-m: (1, 0, .., 0)
    double* s = nullptr;      // m: filtered state
    double* a = nullptr;      // m: predicted state
    double* k = nullptr;      // m: gain
    double* v = nullptr;      // m: scratch
    double* T = nullptr;      // m-by-m transition
    double* Tt = nullptr;     // its transpose
    double* Q = nullptr;      // process noise covariance
    double* P = nullptr;      // filtered state covariance
    double* Pp = nullptr;     // predicted state covariance
    double* W1 = nullptr;     // m-by-m scratch
    double* W2 = nullptr;     // m-by-m scratch
};

// Doubles a StateSpace of dimension m takes; 0 when m is not positive or the count overflows.
std::size_t stateSpaceDoubles(int32_t m);
// Points the members into `block` (stateSpaceDoubles(m) doubles) and zero-fills it.
StateSpace carveStateSpace(double* block, int32_t m);

// phi, theta, psi and h from the p AR and q MA coefficients; s = a = 0.
void buildLoading(StateSpace& ss, const double* ar, int32_t p, const double* ma, int32_t q);

// P = sigma2 R (R row-major m-by-m, for unit noise variance), Q = sigma2 (psi psi^T), T and Tt.
// False when a helper refused its dimensions (never with the dimensions passed here).
bool buildDynamics(StateSpace& ss, const double* R, double sigma2);

// The filter steps have internal linkage so that every core inlines its own copy.
// Compile-time dimension when M > 0, else the run-time one.
template <int32_t M>
static inline int32_t dimension(const StateSpace& ss) {
    return M > 0 ? M : ss.m;
}

// a = T s.
template <int32_t M>
static inline bool predictState(StateSpace& ss) {
    const int32_t m = dimension<M>(ss);
    return transitionTimes<M>(ss.T, m, ss.s, 1, ss.a);
}

// Scratch of one filter step: with a compile-time dimension plain local arrays, which the
// compiler keeps in registers; otherwise the StateSpace's scratch matrices.
template <int32_t M>
struct StepScratch {
    double local1[M > 0 ? M* M : 1];
    double local2[M > 0 ? M* M : 1];
    double* W1;
    double* W2;
    explicit StepScratch(StateSpace& ss) : W1(M > 0 ? local1 : ss.W1), W2(M > 0 ? local2 : ss.W2) {}
};

// Pp = (T P) Tt + Q.
template <int32_t M>
static inline bool predictCovariance(StateSpace& ss) {
    const int32_t m = dimension<M>(ss);
    StepScratch<M> w(ss);
    return transitionTimes<M>(ss.T, m, ss.P, m, w.W1) && timesTransitionTransposed<M>(w.W1, ss.Tt, m, w.W2) &&
           matrixAdd(w.W2, m, m, ss.Q, m, m, ss.Pp, m, m);
}

// P = 0.5 (P + P^T).
template <int32_t M>
static inline bool symmetrize(StateSpace& ss) {
    const int32_t m = dimension<M>(ss);
    StepScratch<M> w(ss);
    matrixTranspose(ss.P, m, m, w.W1);
    if (!matrixAdd(ss.P, m, m, w.W1, m, m, w.W2, m, m)) return false;
    matrixMultiplyConst(w.W2, m, m, ss.P, 0.5);
    return true;
}

// No update: s = a, P = Pp, made symmetric.
template <int32_t M>
static inline bool carryPrediction(StateSpace& ss) {
    const int32_t m = dimension<M>(ss);
    for (int32_t j = 0; j < m; ++j) ss.s[j] = ss.a[j];
    const std::size_t cells = static_cast<std::size_t>(m) * static_cast<std::size_t>(m);
    for (std::size_t j = 0; j < cells; ++j) ss.P[j] = ss.Pp[j];
    return symmetrize<M>(ss);
}

// Update with observation y and error standard deviation r: innovation e, its variance f.
template <int32_t M>
static inline bool update(StateSpace& ss, double y, double r, double& e, double& f) {
    const int32_t m = dimension<M>(ss);
    StepScratch<M> w(ss);
    e = y - ss.a[0];
    f = r * r + ss.Pp[0];
    matrixMultiplyConst(ss.Pp, 1, m, ss.k, 1.0 / f);
    matrixMultiplyConst(ss.k, m, 1, ss.v, e);
    return matrixAdd(ss.a, m, 1, ss.v, m, 1, ss.s, m, 1) && gainTimes<M>(ss.k, ss.h, ss.Pp, m, w.W1, w.W2) &&
           matrixSubtract(ss.Pp, m, m, w.W2, m, m, ss.P, m, m) && symmetrize<M>(ss);
}

template <int32_t M>
using Dimension = std::integral_constant<int32_t, M>;

// Runs body(Dimension<M>()) with the compile-time dimension M equal to m when there is one, else
// with M = 0 (run-time dimension).
template <class Body>
auto dispatchDimension(int32_t m, Body&& body) {
    static_assert(kMaxFixedDimension == 13, "one case per fixed dimension");
    switch (m) {
        case 1: return body(Dimension<1>());
        case 2: return body(Dimension<2>());
        case 3: return body(Dimension<3>());
        case 4: return body(Dimension<4>());
        case 5: return body(Dimension<5>());
        case 6: return body(Dimension<6>());
        case 7: return body(Dimension<7>());
        case 8: return body(Dimension<8>());
        case 9: return body(Dimension<9>());
        case 10: return body(Dimension<10>());
        case 11: return body(Dimension<11>());
        case 12: return body(Dimension<12>());
        case 13: return body(Dimension<13>());
        default: return body(Dimension<0>());
    }
}

}  // namespace armakalman

#endif
