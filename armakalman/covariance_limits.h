// Every tuning constant of the covariance forms, each with what it trades. Faster forms change
// rounding only; forms_test and core_test hold each limit from both sides.
#ifndef ARMAKALMAN_COVARIANCE_LIMITS_H
#define ARMAKALMAN_COVARIANCE_LIMITS_H

#include <cstdint>

namespace armakalman {

// Exact-repeat ring.
// Longest covariance cycle recognised: longer catches more cycles, each update compares more.
constexpr int32_t kLongest = 8;

// Settled hold.
// Pp moving by at most this fraction of its largest element counts as settled: larger holds
// sooner, further from the plain recursion.
constexpr double kSettled = 0x1p-51;
// Settled updates in a row before the hold: fewer hold sooner, on less evidence.
constexpr int32_t kSettleSteps = 256;
// Closed-loop rate at most for the hold: higher holds where rounding lingers longer.
constexpr double kSettleRate = 0.98;

// Closed-loop rate estimate (power iteration): more iterations cost more, tell slow loops better.
constexpr int32_t kRateIterations = 48;
constexpr int32_t kRateSpan = 16;

// Rank-one form.
// Updates in a stretch before the first try: earlier saves more steps, tries on shorter series.
constexpr int32_t kRankOneAfter = 256;
// Wait before the second try, doubling after each refusal: shorter retries more often.
constexpr int32_t kRankOneRetry = 16;
// D must have fallen by this factor in eight updates to be a decaying rank-one change.
constexpr double kRankOneDecay = 0.25;
// D within this fraction of Pp's largest element is still (a fixed point): larger takes fixed
// points sooner, rougher.
constexpr double kRankOneStill = 0x1p-46;
// Estimated relative change of the innovations the form may make: larger runs it on more models,
// further from the plain recursion.
constexpr double kRankOneBudget = 6e-13;
// Closed-loop rate at most for moving rank-one steps: higher runs them where rounding lingers.
constexpr double kRankOneRate = 0.92;
// Without observation error, the rate at most for moving rank-one steps and excursions.
constexpr double kExactRate = 0.8;
// Rank-one steps in a row leaving Pp unchanged before it is replayed as fixed.
constexpr int32_t kRankOneFixed = 32;

// Excursions from a fixed point.
// E below this fraction of Pp*'s largest diagonal is rounding: larger returns to Pp* sooner.
constexpr double kNegligible = 0x1p-53;
// Excursion updates between checks of E: more checks cost more, return sooner.
constexpr int32_t kCheckEvery = 8;
// Closed-loop rate at most for excursions (with observation error): higher runs them on more
// models, where rounding lingers longer.
constexpr double kExcursionRate = 0.9;
// Pivots below this fraction of E's largest diagonal are dropped: larger keeps the rank lower.
constexpr double kFactorRounding = 0x1p-50;
// Excursion credit in plain steps: at most kCreditCap is saved up for later gaps; a gap the
// credit cannot pay pauses the excursions for kCreditPause plain updates.
constexpr double kCreditCap = 64.0;
constexpr double kCreditPause = 64.0;

// Fixed-point search and polish.
// Search steps at most: more finds slower fixed points, at a higher worst case.
constexpr int32_t kFixedSteps = 1024;
// Steps in a row moving Pp by at most kFixedSettled of its largest element count as fixed.
constexpr int32_t kFixedStill = 8;
constexpr double kFixedSettled = 0x1p-48;
// Fixed points searched in one run at most (one per error sd).
constexpr int32_t kFixedTries = 4;
// Polish (long double) until what is left of the way is below this fraction of Pp's largest
// element, within kPolishSteps steps: tighter is closer to the fixed point, costs more steps.
constexpr double kPolished = 0x1p-56;
constexpr int32_t kPolishSteps = 512;

// Budget of the searches and polishes, in plain steps.
// Share of the run's steps they may spend, plus a fixed allowance: more finds fixed points on
// shorter series, at a higher worst case.
constexpr double kOverheadShare = 0.25;
constexpr double kOverheadSteps = 64.0;
// What a closed-loop rate and a polish step cost, in plain steps.
constexpr double kRateCost = 4.0;
constexpr double kPolishCost = 4.0;
// Updates in a row with one error sd before a search for it: fewer search for sds that may not
// come back.
constexpr int32_t kSearchRepeats = 8;
// The search starts only where the closed loop starts below the excursions' gate plus this.
constexpr double kRateMargin = 0.05;

// ln f of excursion updates is taken once per this many factors.
constexpr int32_t kLogFactors = 16;

}  // namespace armakalman

#endif
