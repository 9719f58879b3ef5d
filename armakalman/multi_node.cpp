#include "multi_node.h"

#include "filter_step.h"

#include <cmath>
#include <cstddef>
#include <limits>

namespace armakalman {

namespace {

// Offset of a 0-based column in a matrix stored column by column with N rows, computed in pointer
// width because the product can exceed 32 bits.
std::ptrdiff_t column(int64_t index, int32_t N) {
    return static_cast<std::ptrdiff_t>(index) * static_cast<std::ptrdiff_t>(N);
}

struct DevianceSink {
    double L;
    double S;
    bool nonPositive;  // some f <= 0: the entry reports the model as at the boundary
    void missing(int32_t) {}
    void updated(int32_t, double e, double f, double) {
        if (f <= 0) nonPositive = true;
        L += std::log(f);
        S += e * e / f;
    }
    LogSum logs;  // ln f of excursion updates, added to L at the end
    // An update of an excursion: its f is this step's alone.
    void excursion(int32_t t, double e, double f, double d) {
        if (!logs.add(f)) return updated(t, e, f, d);
        S += e * e / f;
    }
    // A replayed update: lnF caches ln f for its record (NaN until known).
    void repeated(int32_t, double e, double f, double, double& lnF) {
        if (std::isnan(lnF)) lnF = std::log(f);
        L += lnF;
        S += e * e / f;
    }
};

struct ResidualSink {
    double* e;
    double* f;
    double* d;
    int32_t nonPositive;  // first 0-based row with f <= 0, or -1
    void missing(int32_t) {}
    void updated(int32_t t, double et, double ft, double dt) {
        if (ft <= 0 && nonPositive < 0) nonPositive = t;
        e[t] = et;
        f[t] = ft;
        d[t] = dt;
    }
    void repeated(int32_t t, double et, double ft, double dt, double&) { updated(t, et, ft, dt); }
    void excursion(int32_t t, double et, double ft, double dt) { updated(t, et, ft, dt); }
};

// Whether rows first .. first+x of u (those below N) hold an infinity.
bool windowHasInfinity(const double* u, int64_t first, int32_t x, int32_t N) {
    for (int32_t j = 0; j <= x; ++j)
        if (first + j < N && std::isinf(u[first + j])) return true;
    return false;
}

template <int32_t M, class Sink>
KALMAN_HOT bool run(const MeshData& data, int32_t n, StateSpace& ss, const NodeLinks& links, Sink& sink) {
    const int32_t m = dimension<M>(ss);
    const int32_t N = data.N;
    const int32_t x = data.x;
    const int32_t t0 = x > 0 ? x : 0;
    const double* y = data.traj + column(static_cast<int64_t>(data.nExoIn) + n - 1, N);
    const double* r = data.traj + column(2 * static_cast<int64_t>(data.nExoIn) + data.nNodes + n - 1, N);
    const std::size_t width = static_cast<std::size_t>(static_cast<int64_t>(x) + 1);
    CovarianceRecursion<M> covariance(ss, N - t0);

    for (int32_t t = t0; t < N; ++t) {
        // Window of connection k: rows t+m-1-x .. t+m-1 of its source; rows past the end count as 0.
        const int64_t first = static_cast<int64_t>(t) + m - 1 - x;
        bool complete = true;
        for (int32_t k = 0; k < links.count && complete; ++k) {
            const double* u = links.source[k];
            for (int32_t j = 0; j <= x; ++j) {
                const int64_t row = first + j;
                if (row < N && std::isnan(u[row])) {
                    complete = false;
                    break;
                }
            }
        }
        auto addInputs = [&](double* a) {
            for (int32_t k = 0; k < links.count; ++k) {
                const double* u = links.source[k];
                const double* b = links.lastRows + static_cast<std::size_t>(k) * width;
                double sum = 0.0;
                for (int32_t j = 0; j <= x; ++j) {
                    const int64_t row = first + j;
                    sum += b[j] * (row < N ? u[row] : 0.0);
                }
                // The other rows of B_k are zero: for finite inputs their products add +0.0, which
                // changes no value, so only the last component is updated. An infinite input makes
                // those products 0 * Inf = NaN, as the full product would.
                a[m - 1] += sum;
                if (!std::isfinite(sum) && windowHasInfinity(u, first, x, N))
                    for (int32_t i = 0; i + 1 < m; ++i) a[i] += std::numeric_limits<double>::quiet_NaN();
            }
        };
        if (!filterStep<M>(covariance, ss, sink, t, y[t], r[t], complete, addInputs)) return false;
    }
    covariance.stop();
    return true;
}

template <int32_t M, class Sink>
bool runBaseline(const MeshData& data, int32_t n, StateSpace& ss, const NodeLinks& links, Sink& sink) {
    return run<M>(data, n, ss, links, sink);
}

template <int32_t M, class Sink>
KALMAN_AVX2 bool runAvx2(const MeshData& data, int32_t n, StateSpace& ss, const NodeLinks& links, Sink& sink) {
    return run<M>(data, n, ss, links, sink);
}

template <int32_t M, class Sink>
bool runBest(const MeshData& data, int32_t n, StateSpace& ss, const NodeLinks& links, Sink& sink) {
    // A function-local static, so the processor is queried on the first call and the answer kept
    // for later ones.
    static const bool avx2 = haveAvx2();
    return avx2 ? runAvx2<M>(data, n, ss, links, sink) : runBaseline<M>(data, n, ss, links, sink);
}

}  // namespace

// Uses the same test as buildLinks, so it gives the number of entries that function will fill.
// Unused connections, stored as 0, cannot match because n starts at 1.
int32_t countIncoming(const MeshData& data, int32_t n) {
    int32_t count = 0;
    for (int32_t k = 0; k < data.nConn; ++k)
        if (static_cast<int64_t>(data.connTo[k]) == static_cast<int64_t>(data.nExoIn) + n) ++count;
    return count;
}

void buildLinks(const MeshData& data, int32_t n, NodeLinks& links) {
    const int32_t x = data.x;
    const std::size_t width = static_cast<std::size_t>(static_cast<int64_t>(x) + 1);
    // Connection coefficients follow the p + q values of all nodes. They are indexed by k over all
    // connections, not by count: with p = q = 1, 3 nodes and x = 1, connection k = 2 starts at 6 +
    // 2 * 2 = 10.
    const double* coefficients =
        data.params + (static_cast<std::ptrdiff_t>(data.p) + data.q) * static_cast<std::ptrdiff_t>(data.nNodes);
    int32_t count = 0;
    for (int32_t k = 0; k < data.nConn; ++k) {
        if (static_cast<int64_t>(data.connTo[k]) != static_cast<int64_t>(data.nExoIn) + n) continue;
        links.source[count] = data.traj + column(static_cast<int64_t>(data.connFrom[k]) - 1, data.N);
        double* row = links.lastRows + static_cast<std::size_t>(count) * width;
        const double* b = coefficients + static_cast<std::ptrdiff_t>(k) * static_cast<std::ptrdiff_t>(width);
        // Reversed so that the filter can run forward through the rows: for x = 2, b0 b1 b2 is
        // stored as b2 b1 b0, and b0 meets the latest row.
        for (int32_t j = 0; j <= x; ++j) row[j] = b[x - j];
        ++count;
    }
    links.count = count;
}

bool filterNodeDeviance(const MeshData& data, int32_t n, StateSpace& ss, const NodeLinks& links, double& L, double& S,
                        bool& nonPositive) {
    DevianceSink sink{L, S, false, {}};
    const bool ok =
        dispatchDimension(ss.m, [&](auto dim) { return runBest<decltype(dim)::value>(data, n, ss, links, sink); });
    L = sink.L + sink.logs.total();
    S = sink.S;
    nonPositive = sink.nonPositive;
    return ok;
}

// A null ss is treated like a nonpositive variance: nothing is filtered and both results become
// infinity. That still returns true; false is kept for a filter step that failed.
bool nodeDeviance(const MeshData& data, int32_t n, StateSpace* ss, const NodeLinks& links, double& L, double& S) {
    bool nonPositive = ss == nullptr;
    if (!nonPositive && !filterNodeDeviance(data, n, *ss, links, L, S, nonPositive)) return false;
    if (nonPositive) L = S = std::numeric_limits<double>::infinity();
    return true;
}

bool filterNodeResiduals(const MeshData& data, int32_t n, StateSpace& ss, const NodeLinks& links, double* e, double* f,
                         double* d, int32_t& nonPositive) {
    // n is 1-based, so node 1 writes at offset 0 and node 3 with N = 100 at offset 200.
    const std::ptrdiff_t offset = column(n - 1, data.N);
    ResidualSink sink{e + offset, f + offset, d + offset, -1};
    const bool ok =
        dispatchDimension(ss.m, [&](auto dim) { return runBest<decltype(dim)::value>(data, n, ss, links, sink); });
    nonPositive = sink.nonPositive;
    return ok;
}

}  // namespace armakalman
