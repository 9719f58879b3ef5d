// Single-node ARMAX Kalman innovations core, without host types: the filter over one series once
// its model objects exist (buildLoading, the start covariance, buildDynamics).
#ifndef ARMAKALMAN_SINGLE_NODE_H
#define ARMAKALMAN_SINGLE_NODE_H

#include <cstdint>

#include "covariance_forms.h"
#include "state_space.h"

namespace armakalman {

// One series: TRAJ column by column (N rows: input u, observation y, unused, error sd r_t) and the
// parameter vector (p AR, q MA, x + 1 input coefficients b_0 .. b_x, error sd r).
struct SingleNodeData {
    const double* traj = nullptr;
    int32_t N = 0;
    const double* params = nullptr;
    int32_t p = 0;
    int32_t q = 0;
    int32_t x = -1;
    // Nonzero: r_t from TRAJ column 3; zero: r from parameter p+q+x+1.
    int32_t obsErrSwitch = 0;
    // False: replay only covariance steps that repeat exactly, never a steady state reached to
    // within rounding, so that every result is the plain recursion's bit for bit.
    bool holdSettled = true;
    // When given: the steps each covariance form took are added here.
    FormSteps* formSteps = nullptr;
};

// Deviance mode: adds sum ln f (f > 0 only), sum e^2/f and the count of missing observations;
// nonPositive tells whether some f was zero or negative. False when a matrix helper refused its
// dimensions.
bool filterDeviance(const SingleNodeData& data, StateSpace& ss, double& L, double& S, double& M, bool& nonPositive);

// The deviance parts as the entries give them, the missing observations counted in every case:
// L and S NaN when the parameters hold NaN (nanParameters; the model is not read), +Inf when the
// model is at the boundary (ss null) or some f was zero or negative. False when a matrix helper
// refused its dimensions.
bool seriesDeviance(const SingleNodeData& data, bool nanParameters, StateSpace* ss, double& L, double& S, double& M);

// Residual mode: writes e, f and d (N doubles each); rows 0 .. x are NaN first when x >= 0.
bool filterResiduals(const SingleNodeData& data, StateSpace& ss, double* e, double* f, double* d);

}  // namespace armakalman

#endif
