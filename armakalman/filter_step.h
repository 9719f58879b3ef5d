// One time step of the filter, shared by the single-node and the network core.
#ifndef ARMAKALMAN_FILTER_STEP_H
#define ARMAKALMAN_FILTER_STEP_H

#include <cmath>
#include <cstdint>

#include "covariance_recursion.h"
#include "state_space.h"

namespace armakalman {

// Step t with observation y (NaN: missing) and error sd r. advance false (the network core's
// incomplete inputs): the filter does not advance, a and Pp stay from the last prediction.
// Otherwise a = T s, then addInputs(a) adds B w_t as the core defines it (the network core also
// spreads an infinite input over every component there). Then a replayed covariance step when the
// recursion has one, else the fresh one; the sink records either. False when a matrix step
// refused its dimensions.
template <int32_t M, class Sink, class AddInputs>
KALMAN_HOT bool filterStep(CovarianceRecursion<M>& covariance, StateSpace& ss, Sink& sink, int32_t t, double y,
                           double r, bool advance, AddInputs&& addInputs) {
    const int32_t m = dimension<M>(ss);
    const bool observed = !std::isnan(y);
    if (advance) {
        if (!predictState<M>(ss)) return false;
        addInputs(ss.a);
        if (observed) {
            if (auto* step = covariance.replay(r)) {
                const double e = y - ss.a[0];
                for (int32_t j = 0; j < m; ++j) ss.v[j] = step->k[j] * e;
                for (int32_t j = 0; j < m; ++j) ss.s[j] = ss.a[j] + ss.v[j];
                if (step->excursion)
                    sink.excursion(t, e, step->f, ss.s[0] - ss.a[0]);
                else
                    sink.repeated(t, e, step->f, ss.s[0] - ss.a[0], step->lnF);
                return true;
            }
        }
        if (!covariance.predict()) return false;
    }
    if (!advance || !observed) {
        sink.missing(t);
        return covariance.carry();
    }
    double e;
    double f;
    if (!covariance.update(y, r, e, f)) return false;
    sink.updated(t, e, f, ss.s[0] - ss.a[0]);
    return true;
}

}  // namespace armakalman

#endif
