#include "single_node.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace armakalman {

namespace {

// Deviance mode accumulates here; residual mode writes its three columns.
struct DevianceSink {
    double L;
    double S;
    double M;
    bool nonPositive;  // some f <= 0: the entry reports the model as at the boundary
    void missing(int32_t) { M += 1.0; }
    void updated(int32_t, double e, double f, double) {
        if (f > 0)
            L += std::log(f);
        else if (!std::isnan(f))
            nonPositive = true;
        S += e * e / f;
    }
    // A step of a repeating covariance cycle: lnF caches ln f for its slot (NaN until known).
    void repeated(int32_t, double e, double f, double, double& lnF) {
        if (f > 0) {
            if (std::isnan(lnF)) lnF = std::log(f);
            L += lnF;
        } else if (!std::isnan(f)) {
            nonPositive = true;
        }
        S += e * e / f;
    }
};

struct ResidualSink {
    double* e;
    double* f;
    double* d;
    void missing(int32_t t) {
        e[t] = std::numeric_limits<double>::quiet_NaN();
        f[t] = std::numeric_limits<double>::quiet_NaN();
    }
    void updated(int32_t t, double et, double ft, double dt) {
        e[t] = et;
        f[t] = ft;
        d[t] = dt;
    }
    void repeated(int32_t t, double et, double ft, double dt, double&) { updated(t, et, ft, dt); }
};

// The covariance recursion reads only P, the error sd and whether y_t is missing, never the
// state. In floating point it settles into a fixed point or a short cycle: once an update leaves
// P bit for bit as it was `period` updates before (same error sd, no missing step between), every
// following update repeats the cycle's Pp, k, f and P exactly. Those steps then run only the state
// part, with the very same operations, and take k and f from the recorded updates.
template <int32_t M>
struct CovarianceCycle {
    static constexpr int32_t kLongest = 8;
    static constexpr int32_t kSlots = kLongest + 1;
    struct Step {
        double P[M * M];
        double Pp[M * M];
        double k[M];
        double f;
        double lnF;
    };
    Step slots[kSlots];
    int32_t recorded = 0;  // updates recorded since the last reset
    int32_t head = 0;      // slot of the latest recorded update
    int32_t period = 0;    // nonzero: replaying
    int32_t next = 0;      // slot replayed next
    int32_t last = -1;     // slot replayed last, -1 when none yet
    double r = 0.0;

    void record(const StateSpace& ss, double rNow, double f) {
        if (recorded > 0 && !(rNow == r)) recorded = 0;
        r = rNow;
        head = recorded == 0 ? 0 : (head + 1) % kSlots;
        Step& step = slots[head];
        std::memcpy(step.P, ss.P, sizeof step.P);
        std::memcpy(step.Pp, ss.Pp, sizeof step.Pp);
        std::memcpy(step.k, ss.k, sizeof step.k);
        step.f = f;
        step.lnF = std::numeric_limits<double>::quiet_NaN();
        if (recorded < kSlots) ++recorded;
        for (int32_t length = 1; length < recorded; ++length) {
            const Step& earlier = slots[(head + kSlots - length) % kSlots];
            if (std::memcmp(earlier.P, step.P, sizeof step.P) == 0) {
                period = length;
                next = (head + kSlots - length + 1) % kSlots;
                last = -1;
                return;
            }
        }
    }
    // A step without update breaks the sequence of recorded updates.
    void forget() { recorded = 0; }
    bool replays(double rNow) const { return period > 0 && rNow == r; }
    Step& advance() {
        last = next;
        next = next == head ? (head + kSlots - period + 1) % kSlots : (next + 1) % kSlots;
        return slots[last];
    }
    // Leaves replay: the filter's P, Pp and k become those of the last replayed update.
    void stop(StateSpace& ss) {
        if (period == 0) return;
        if (last >= 0) {
            std::memcpy(ss.P, slots[last].P, sizeof slots[last].P);
            std::memcpy(ss.Pp, slots[last].Pp, sizeof slots[last].Pp);
            std::memcpy(ss.k, slots[last].k, sizeof slots[last].k);
        }
        period = 0;
        recorded = 0;
    }
};

template <int32_t M, class Sink>
bool run(const SingleNodeData& data, StateSpace& ss, Sink& sink) {
    const int32_t m = dimension<M>(ss);
    const int32_t N = data.N;
    const int32_t x = data.x;
    const int32_t t0 = x > 0 ? x : 0;
    const double* u = data.traj;
    const double* y = data.traj + N;
    const double* rt = data.obsErrSwitch != 0 ? data.traj + static_cast<std::ptrdiff_t>(3) * N : nullptr;
    // b_(x-j) is parameter p+q+x-j: bReversed[j] multiplies the j-th value of the input window.
    const double* bReversed = data.params + data.p + data.q;
    const double r = data.obsErrSwitch != 0 ? 0.0 : data.params[data.p + data.q + x + 1];

    // Fixed dimensions only: the general core has no room for the recorded updates.
    CovarianceCycle<(M > 0 ? M : 1)> cycle;

    for (int32_t t = t0; t < N; ++t) {
        if (!predictState<M>(ss)) return false;
        if (x >= 0) {
            // B w_t touches only the last component: inputs u(t+m-1-x) .. u(t+m-1), zero past the end.
            const int64_t first = static_cast<int64_t>(t) + m - 1 - x;
            double sum = 0.0;
            for (int32_t j = 0; j <= x; ++j) {
                const int64_t row = first + j;
                sum += bReversed[x - j] * (row < N ? u[row] : 0.0);
            }
            ss.a[m - 1] += sum;
        }
        const bool observed = !std::isnan(y[t]);
        const double rNow = data.obsErrSwitch != 0 ? rt[t] : r;
        if (M > 0 && observed && cycle.replays(rNow)) {
            auto& step = cycle.advance();
            const double e = y[t] - ss.a[0];
            for (int32_t j = 0; j < m; ++j) ss.v[j] = step.k[j] * e;
            for (int32_t j = 0; j < m; ++j) ss.s[j] = ss.a[j] + ss.v[j];
            sink.repeated(t, e, step.f, ss.s[0] - ss.a[0], step.lnF);
            continue;
        }
        if (M > 0) cycle.stop(ss);
        if (!predictCovariance<M>(ss)) return false;
        if (!observed) {
            sink.missing(t);
            if (!carryPrediction<M>(ss)) return false;
            if (M > 0) cycle.forget();
        } else {
            double e;
            double f;
            if (!update<M>(ss, y[t], rNow, e, f)) return false;
            sink.updated(t, e, f, ss.s[0] - ss.a[0]);
            if (M > 0) cycle.record(ss, rNow, f);
        }
    }
    if (M > 0) cycle.stop(ss);
    return true;
}

}  // namespace

bool filterDeviance(const SingleNodeData& data, StateSpace& ss, double& L, double& S, double& M, bool& nonPositive) {
    DevianceSink sink{L, S, M, false};
    const bool ok = dispatchDimension(ss.m, [&](auto dim) { return run<decltype(dim)::value>(data, ss, sink); });
    L = sink.L;
    S = sink.S;
    M = sink.M;
    nonPositive = sink.nonPositive;
    return ok;
}

bool filterResiduals(const SingleNodeData& data, StateSpace& ss, double* e, double* f, double* d) {
    for (int32_t t = 0; t <= data.x && t < data.N; ++t) {
        e[t] = std::numeric_limits<double>::quiet_NaN();
        f[t] = std::numeric_limits<double>::quiet_NaN();
        d[t] = std::numeric_limits<double>::quiet_NaN();
    }
    ResidualSink sink{e, f, d};
    return dispatchDimension(ss.m, [&](auto dim) { return run<decltype(dim)::value>(data, ss, sink); });
}

}  // namespace armakalman
