// The forms a covariance step can take, and what a filter run reports of them.
#ifndef ARMAKALMAN_COVARIANCE_FORMS_H
#define ARMAKALMAN_COVARIANCE_FORMS_H

#include <cstdint>

namespace armakalman {

// The form that made a covariance step: the symmetric steps, the dense plain steps (anything not
// finite or not symmetric), a replayed record (exact repeat or settled hold), a rank-one step, an
// excursion step.
enum class CovarianceForm { Symmetric, Dense, Replay, RankOne, Excursion };
constexpr int32_t kCovarianceForms = 5;

// Steps each form took in a run, the steps spent looking for and polishing fixed points (the
// overhead the budget bounds), the stretches that settled to within rounding: held, or refused
// for a closed loop too slow, and the tries of the rank-one form its budget refused.
struct FormSteps {
    int64_t steps[kCovarianceForms] = {};
    int64_t searchSteps = 0;
    int64_t polishSteps = 0;
    int64_t settledHolds = 0;
    int64_t settledRefusals = 0;
    int64_t rankOneRefusals = 0;
    int64_t of(CovarianceForm form) const { return steps[static_cast<int32_t>(form)]; }
};

}  // namespace armakalman

#endif
