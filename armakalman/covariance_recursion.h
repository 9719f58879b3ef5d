// The covariance half of the Kalman step, shared by the single-node and multi-node cores. It reads
// only P, the error sd and whether the step updates, never the state, which is what lets it be
// cheap:
//
// 1. the symmetric steps (symmetric_steps.h), 2. the exact-repeat ring (exact_repeat_ring.h),
// 3. the settled hold (settled_hold.h), 4. the rank-one form (rank_one_form.h), 5. excursions from
// a fixed point (excursion_form.h), with the fixed-point search (fixed_point_search.h); their
// tuning constants are in covariance_limits.h. Every form but 1. and 2. changes rounding only:
// the tests hold the results to 1e-12 relative of the plain recursion, or, where rounding alone
// moves them further, to four times the spread that nudging every prediction by one unit in the
// last place makes of the plain recursion's own results.
#ifndef ARMAKALMAN_COVARIANCE_RECURSION_H
#define ARMAKALMAN_COVARIANCE_RECURSION_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "covariance_forms.h"
#include "covariance_limits.h"
#include "state_space.h"
#include "symmetric_steps.h"

namespace armakalman {

// The sum of ln f over the updates of an excursion, where f differs at every step: ln of
// products of up to kLogFactors factors, one logarithm for each such product instead of one a
// step. Only factors within [2^-60, 2^60] are taken, so no product leaves the range of doubles.
struct LogSum {
    double sum = 0.0;
    double product = 1.0;
    int32_t factors = 0;
    // False, adding nothing, for f outside the range.
    KALMAN_HOT bool add(double f) {
        if (!(f >= 0x1p-60 && f <= 0x1p60)) return false;
        product *= f;
        if (++factors == kLogFactors) {
            sum += std::log(product);
            product = 1.0;
            factors = 0;
        }
        return true;
    }
    double total() const { return factors == 0 ? sum : sum + std::log(product); }
};

// The covariance recursion of one filter run, with the recorded updates for exact repeats.
template <int32_t M>
class CovarianceRecursion {
public:
    // Updates kept for comparison; one more slot takes the step under way (see below).
    static constexpr int32_t kRecords = kLongest + 1;
    static constexpr int32_t kSlots = kRecords + 1;
    static constexpr int32_t kSide = M > 0 ? M : 1;
    static constexpr std::size_t kCells = static_cast<std::size_t>(kSide) * kSide;

    struct Step {
        double P[kSide * kSide];
        double Pp[kSide * kSide];
        double k[kSide];
        double f;
        double lnF;              // ln f, NaN until a sink asks
        bool excursion = false;  // an excursion update's: k and f hold for this step only
    };

    // holdSettled false: only exact repeats are replayed, every other step is the plain one.
    //
    // With a compile-time dimension, P, Pp and k of the StateSpace point into the slots while the
    // recursion runs, so that recording a step copies nothing: a prediction writes Pp into the slot
    // after the latest record, its update P and k beside it, and the record takes that slot. They
    // point back, with the latest values, at stop() or when the recursion ends.
    //
    // steps: the run's length. Searches and polishes of fixed points spend at most a share of it
    // (kOverheadShare plus kOverheadSteps, in plain steps); `counts`, when given, gets the steps
    // of each form at stop().
    CovarianceRecursion(StateSpace& ss, int64_t steps, bool holdSettled = true, FormSteps* counts = nullptr)
        : ss_(ss),
          holdSettled_(holdSettled),
          homeP_(ss.P),
          homePp_(ss.Pp),
          homeK_(ss.k),
          counts_(counts),
          budget_(kOverheadShare * static_cast<double>(steps) + kOverheadSteps) {
        const int32_t m = dimension<M>(ss);
        const std::size_t cells = static_cast<std::size_t>(m) * static_cast<std::size_t>(m);
        modelFast_ = allFinite(ss.T, cells) && allFinite(ss.Q, cells) && symmetricBits(ss.Q, m);
        if constexpr (M > 0) {
            Step& start = slots_[head_];
            copyDoubles<kCells>(start.P, ss.P);
            copyDoubles<kCells>(start.Pp, ss.Pp);
            copyDoubles<kSide>(start.k, ss.k);
            pointAt(start);
        }
        noteP();
    }

    ~CovarianceRecursion() { goHome(); }

    CovarianceRecursion(const CovarianceRecursion&) = delete;
    CovarianceRecursion& operator=(const CovarianceRecursion&) = delete;

    // An update step with error sd r that repeats a recorded one: its record, else null.
    KALMAN_HOT Step* replay(double r);

    // Pp = T P T^T + Q. Off a fixed point, or on an excursion, it waits for the step's kind.
    KALMAN_HOT bool predict() {
        if (in(CovarianceForm::Excursion) || (period_ == 1 && mayStartExcursion())) {
            predictionDue_ = true;
            return true;
        }
        return predictPlain();
    }

    // No update: s = a, P = Pp made symmetric.
    bool carry() {
        if (predictionDue_) {
            predictionDue_ = false;
            if (in(CovarianceForm::Excursion) ? excursionGap() : startExcursion()) {
                count(CovarianceForm::Excursion);
                for (int32_t j = 0; j < dimension<M>(ss_); ++j) ss_.s[j] = ss_.a[j];
                return true;
            }
            // Pp as the plain prediction would have it, then the plain step.
            if (in(CovarianceForm::Excursion)) {
                materializePrediction(current_);
            } else if (!predictPlain()) {
                return false;
            }
        } else if (in(CovarianceForm::Excursion)) {
            // Without a prediction P becomes the last one's Pp.
            materializePrediction(1 - current_);
        }
        if (!carryPlain()) return false;
        // Off the fixed point: the excursion runs from here, as the deviation of the next
        // prediction from a fixed point computed for it.
        if (mayStartExcursion() && fastP_ && haveR_) enterExcursion(false);
        return true;
    }

    // The update with observation y and error sd r.
    KALMAN_HOT bool update(double y, double r, double& e, double& f) {
        if (predictionDue_) {
            predictionDue_ = false;
            if (in(CovarianceForm::Excursion)) {
                materializePrediction(current_);
            } else if (!predictPlain()) {
                return false;
            }
        }
        return updatePlain(y, r, e, f);
    }

    // At the end of the run: P, Pp and k those of the last step, where the StateSpace had them.
    void stop() {
        if (in(CovarianceForm::Excursion)) finishExcursion();
        leaveReplay();
        if (in(CovarianceForm::RankOne)) leaveRankOne();
        goHome();
        if (counts_ != nullptr) {
            for (int32_t i = 0; i < kCovarianceForms; ++i) counts_->steps[i] += steps_.steps[i];
            counts_->searchSteps += steps_.searchSteps;
            counts_->polishSteps += steps_.polishSteps;
            counts_->settledHolds += steps_.settledHolds;
            counts_->settledRefusals += steps_.settledRefusals;
            counts_->rankOneRefusals += steps_.rankOneRefusals;
        }
    }

private:
    // The form in use: Symmetric (the plain steps, dense where they must be), RankOne or
    // Excursion; replaying (period_ nonzero) is the exact-repeat ring's own state.
    CovarianceForm form_ = CovarianceForm::Symmetric;
    bool in(CovarianceForm form) const { return form_ == form; }
    void leave(CovarianceForm form) {
        if (form_ == form) form_ = CovarianceForm::Symmetric;
    }

    KALMAN_HOT void count(CovarianceForm form) { ++steps_.steps[static_cast<int32_t>(form)]; }

    // Spends `cost` plain steps of the budget; false, spending nothing, when it does not hold them.
    bool spend(double cost) {
        if (!(cost <= budget_)) return false;
        budget_ -= cost;
        return true;
    }

    KALMAN_HOT bool predictPlain() {
        leaveReplay();
        if (in(CovarianceForm::RankOne)) {
            if (rankOneStep()) {
                count(CovarianceForm::RankOne);
                return true;
            }
            // Pp would not be finite: back to the plain steps from the last update.
            leaveRankOne();
        }
        if constexpr (M > 0) ss_.Pp = slots_[(head_ + 1) % kSlots].Pp;
        if (fastP_) {
            count(CovarianceForm::Symmetric);
            fastPp_ = predictCovarianceSymmetric<M>(ss_);
            if (fastPp_ && holdSettled_ && sinceBreak_ >= nextTry_) enterRankOne();
            return true;
        }
        count(CovarianceForm::Dense);
        fastPp_ = false;
        return predictCovariance<M>(ss_);
    }

    bool carryPlain() {
        leaveReplay();
        leave(CovarianceForm::RankOne);  // P comes from Pp alone
        recorded_ = 0;
        settled_ = 0;
        restartStretch();
        if (fastPp_ && carrySymmetric()) return true;
        if (!carryPrediction<M>(ss_)) return false;
        noteP();
        return true;
    }

    KALMAN_HOT bool updatePlain(double y, double r, double& e, double& f) {
        leaveReplay();
        if (in(CovarianceForm::RankOne)) {
            if (r == r_ && rankOneUpdate(y, r, e, f)) return true;
            // Pp is right for this step: the plain update takes it from here.
            leave(CovarianceForm::RankOne);
            fastPp_ = true;
        }
        if constexpr (M > 0) {
            // P and k join Pp in the slot the record will take.
            Step& next = slots_[(head_ + 1) % kSlots];
            if (ss_.Pp != next.Pp) copyDoubles<kCells>(next.Pp, ss_.Pp);
            pointAt(next);
        }
        bool finite = false;
        if (fastPp_ && updateSymmetric<M>(ss_, y, r, e, f, finite)) {
            fastP_ = modelFast_ && finite;
        } else {
            if (!armakalman::update<M>(ss_, y, r, e, f)) return false;
            noteP();
        }
        record(r, f);
        if (credit_ < 0.0) credit_ += 1.0;
        // A long stretch that neither repeats nor settles: the excursion from the fixed point
        // first, else the rank-one form at the next prediction.
        if (holdSettled_ && period_ == 0 && sinceBreak_ + 1 == nextTry_ && mayStartExcursion() && fastP_)
            enterExcursion(true);
        return true;
    }

    void restartStretch() {
        settleRate_ = -1.0;
        sinceBreak_ = 0;
        tries_ = 0;
        nextTry_ = kRankOneAfter;
    }

    void leaveReplay();

    void enterRankOne();

    double closedLoopRate(const double* Pp, double f) const;

    KALMAN_HOT void moveW();

    KALMAN_HOT bool rankOneStep();

    KALMAN_HOT bool rankOneUpdate(double y, double r, double& e, double& f);

    void leaveRankOne();

    // Excursions from a fixed point (5. above). Buffer b of L_ and Mx_ holds the deviation E of a
    // prediction: current_ that of the next one, 1 - current_ that of the last one made.
    bool mayStartExcursion() const { return M >= 2 && holdSettled_ && modelFast_; }

    bool startExcursion();

    KALMAN_HOT void timesTransition(const double* x, double* out) const;

    KALMAN_HOT Step* excursionUpdate();

    bool excursionGap();

    bool factor(double (*E)[kSide], int32_t b);

    void enterExcursion(bool updated);

    bool findFixedPoint();

    bool polishFixedPoint(const double* P0, double rate, Step& out);

    void fixPoint(const Step& base);

    void deviation(int32_t b, double (*E)[kSide]) const;

    bool deviationNegligible(int32_t b) const;

    static void copyStep(Step& to, const Step& from);

    void backToFixedPoint();

    void materializePrediction(int32_t b);

    void materializePredictionInto(int32_t b);

    void finishExcursion();

    // carryPrediction for a symmetric, finite Pp: 0.5 (x + x) is x itself unless x + x overflows,
    // so P = Pp. False, with P partly written, when some element is too large for that.
    bool carrySymmetric() {
        const int32_t m = dimension<M>(ss_);
        for (int32_t j = 0; j < m; ++j) ss_.s[j] = ss_.a[j];
        const double* __restrict Pp = ss_.Pp;
        double* __restrict P = ss_.P;
        double largest = 0.0;
        for (int32_t i = 0; i < m * m; ++i) {
            P[i] = Pp[i];
            largest = std::fabs(Pp[i]) > largest ? std::fabs(Pp[i]) : largest;
        }
        if (!(largest <= std::numeric_limits<double>::max() / 2)) return false;
        fastP_ = modelFast_;
        fastPp_ = false;
        return true;
    }

    // P, Pp and k of the StateSpace are those of `step`. They point back home before the
    // recursion ends (goHome), which gcc cannot see through every inlined path.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
    void pointAt(Step& step) {
        ss_.P = step.P;
        ss_.Pp = step.Pp;
        ss_.k = step.k;
    }
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic pop
#endif

    void goHome();

    // After P came from elsewhere: whether the symmetric steps may take it.
    void noteP() {
        const int32_t m = dimension<M>(ss_);
        fastP_ = modelFast_ && symmetricBits(ss_.P, m) &&
                 allFinite(ss_.P, static_cast<std::size_t>(m) * static_cast<std::size_t>(m));
        fastPp_ = false;
    }

    static bool symmetricBits(const double* A, int32_t m) {
        bool symmetric = true;
        for (int32_t i = 0; i < m; ++i)
            for (int32_t j = i + 1; j < m; ++j)
                symmetric &= std::memcmp(&A[cell(i, m, j)], &A[cell(j, m, i)], sizeof(double)) == 0;
        return symmetric;
    }

    KALMAN_HOT void record(double r, double f);

    static KALMAN_HOT bool sameBits(double a, double b);

    KALMAN_HOT bool settledSince(const Step& before, const Step& now) const;

    void replayFrom(int32_t length);

    StateSpace& ss_;
    bool holdSettled_ = true;
    double* homeP_;
    double* homePp_;
    double* homeK_;
    bool modelFast_ = false;  // T and Q finite, Q symmetric bit for bit
    bool fastP_ = false;      // P symmetric and finite, model finite
    bool fastPp_ = false;     // Pp from the symmetric prediction and finite
    Step slots_[M > 0 ? kSlots : 1];
    int32_t recorded_ = 0;             // updates recorded since the last break
    int32_t head_ = 0;                 // slot of the latest recorded update
    int32_t period_ = 0;               // nonzero: replaying
    int32_t next_ = 0;                 // slot replayed next
    int32_t last_ = -1;                // slot replayed last, -1 when none yet
    int32_t settled_ = 0;              // settled updates in a row
    int32_t sinceBreak_ = 0;           // updates since the start, a step without update or a new error sd
    int32_t nextTry_ = kRankOneAfter;  // value of sinceBreak_ at the next try of the rank-one form
    double r_ = 0.0;
    // Rank-one form: D(t) = mu_ w_ w_^T for the latest Pp(t), whose f(t) is fNow_.
    int32_t tries_ = 0;      // refused tries in this stretch
    int32_t unchanged_ = 0;  // rank-one steps in a row that left Pp unchanged
    double w_[kSide] = {};
    double v_[kSide] = {};
    double mu_ = 0.0;
    double fNow_ = 0.0;
    // Excursion form: E = L M L^T in two buffers, L_[b][j] column j, Mx_[b] M.
    static constexpr int32_t kCols = kSide + 1;
    // The closed-loop rate gate of excursions and fixed-point searches.
    double excursionRate() const {
        return r_ == 0.0 ? kExactRate : kExcursionRate;
    }
    bool predictionDue_ = false;  // predict() waits for the step's kind
    bool lastUpdated_ = false;    // the excursion's last step was an update
    int32_t current_ = 0;
    int32_t alpha_[2] = {0, 0};
    int32_t sinceCheck_ = 0;
    double L_[2][kCols][kSide];
    double Mx_[2][kCols][kCols];
    double gStar_[kSide] = {};
    double fStarInverse_ = 0.0;
    double negligible_ = 0.0;
    double baseRate_ = 1.0;     // the fixed point's closed-loop rate
    double settleRate_ = -1.0;  // the closed-loop rate where this stretch settled, once known
    FormSteps* counts_;
    FormSteps steps_;
    double budget_;
    double credit_ = 0.0;
    int32_t sameR_ = 0;  // updates in a row with the error sd r_
    int32_t fixedPoint_ = 0;  // base_ holds one: 1; none found: -1; not looked for: 0
    int32_t fixedTries_ = 0;
    double fixedR_ = 0.0;
    bool haveR_ = false;  // r_ is some update's error sd
    double explicitPp_[kCells];
    Step base_;
    Step devStep_;
};

}  // namespace armakalman

// The forms, one file each.
#include "exact_repeat_ring.h"
#include "settled_hold.h"
#include "rank_one_form.h"
#include "excursion_form.h"
#include "fixed_point_search.h"

#endif
