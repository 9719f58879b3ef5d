#include "single_node.h"

#include "filter_step.h"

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
    LogSum logs;  // ln f of excursion updates, added to L at the end
    // An update of an excursion: its f is this step's alone.
    void excursion(int32_t t, double e, double f, double d) {
        if (!logs.add(f)) return updated(t, e, f, d);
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
    void excursion(int32_t t, double et, double ft, double dt) { updated(t, et, ft, dt); }
};

template <int32_t M, class Sink>
KALMAN_HOT bool run(const SingleNodeData& data, StateSpace& ss, Sink& sink) {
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

    CovarianceRecursion<M> covariance(ss, N - t0, data.holdSettled, data.formSteps);
    for (int32_t t = t0; t < N; ++t) {
        auto addInputs = [&](double* a) {
            if (x < 0) return;
            // B w_t touches only the last component: inputs u(t+m-1-x) .. u(t+m-1), zero past the end.
            const int64_t first = static_cast<int64_t>(t) + m - 1 - x;
            double sum = 0.0;
            for (int32_t j = 0; j <= x; ++j) {
                const int64_t row = first + j;
                sum += bReversed[x - j] * (row < N ? u[row] : 0.0);
            }
            a[m - 1] += sum;
        };
        const double rNow = data.obsErrSwitch != 0 ? rt[t] : r;
        if (!filterStep<M>(covariance, ss, sink, t, y[t], rNow, true, addInputs)) return false;
    }
    covariance.stop();
    return true;
}

template <int32_t M, class Sink>
bool runBaseline(const SingleNodeData& data, StateSpace& ss, Sink& sink) {
    return run<M>(data, ss, sink);
}

// Same body as runBaseline, but built for AVX2, so it may be called only where haveAvx2() holds.
template <int32_t M, class Sink>
KALMAN_AVX2 bool runAvx2(const SingleNodeData& data, StateSpace& ss, Sink& sink) {
    return run<M>(data, ss, sink);
}

template <int32_t M, class Sink>
bool runBest(const SingleNodeData& data, StateSpace& ss, Sink& sink) {
    // Static, so the processor is queried once per dimension and sink type.
    static const bool avx2 = haveAvx2();
    return avx2 ? runAvx2<M>(data, ss, sink) : runBaseline<M>(data, ss, sink);
}

}  // namespace

bool filterDeviance(const SingleNodeData& data, StateSpace& ss, double& L, double& S, double& M, bool& nonPositive) {
    DevianceSink sink{L, S, M, false, {}};
    const bool ok = dispatchDimension(ss.m, [&](auto dim) { return runBest<decltype(dim)::value>(data, ss, sink); });
    L = sink.L + sink.logs.total();
    S = sink.S;
    M = sink.M;
    nonPositive = sink.nonPositive;
    return ok;
}

bool seriesDeviance(const SingleNodeData& data, bool nanParameters, StateSpace* ss, double& L, double& S, double& M) {
    // Starts true so that a null ss, which skips the filter, ends in the +Inf branch.
    bool nonPositive = true;
    if (!nanParameters && ss != nullptr) {
        if (!filterDeviance(data, *ss, L, S, M, nonPositive)) return false;
    } else {
        // Counts from the same first row as the filter, so M does not depend on which path ran.
        const double* y = data.traj + data.N;
        for (int32_t t = data.x > 0 ? data.x : 0; t < data.N; ++t)
            if (std::isnan(y[t])) M += 1.0;
    }
    // NaN parameters take precedence over the boundary, and both cases replace whatever L and S
    // held.
    if (nanParameters)
        L = S = std::numeric_limits<double>::quiet_NaN();
    else if (nonPositive)
        L = S = std::numeric_limits<double>::infinity();
    return true;
}

bool filterResiduals(const SingleNodeData& data, StateSpace& ss, double* e, double* f, double* d) {
    // The filter starts at row x and overwrites e and f there, so with x = 2 only rows 0 and 1
    // keep NaN in them.
    for (int32_t t = 0; t <= data.x && t < data.N; ++t) {
        e[t] = std::numeric_limits<double>::quiet_NaN();
        f[t] = std::numeric_limits<double>::quiet_NaN();
        d[t] = std::numeric_limits<double>::quiet_NaN();
    }
    ResidualSink sink{e, f, d};
    return dispatchDimension(ss.m, [&](auto dim) { return runBest<decltype(dim)::value>(data, ss, sink); });
}

}  // namespace armakalman
