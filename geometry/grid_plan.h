// The grid over the first point set, free of host types: cells as wide as the cut-off (a little
// more) across every axis, and along the first axis parts of an eighth of a cell; every point
// gets one integer key, its row of cells and then its part along the first axis. A query's
// neighbours lie in its own row and the adjacent ones (3 in 2-D, 9 in 3-D), and in each row
// within one run of keys, kParts parts either side of its own.
//
// Why the runs suffice: a passing pair has |x2 - x1| <= cutoff * (1 + 2^-50) on every axis (the
// distance is never below the largest difference by more than 2^-52 of it). On an axis divided
// into K parts per width w >= cutoff * (1 + 2^-20), with at most 2^24 parts, the rounding of the
// coordinate (x - low) * (K / w) is below 2^-26; so the two coordinates differ by less than K
// and their floors by at most K (K = 1 across the rows, K = kParts along them). The floor is
// monotone in x, so the first set's keys run from 0 to that of its largest coordinates. Each
// row holds kParts + 1 spare positions and each axis a spare row at either end, so a run that
// reaches past its row, or a row past the box, finds only positions without points.
#ifndef MEXPLUGINS_GEOMETRY_GRID_PLAN_H
#define MEXPLUGINS_GEOMETRY_GRID_PLAN_H

#include <cmath>
#include <cstdint>

#include "distance.h"
#include "pair_filter.h"

namespace geometry {

// floor(u) for u within the 64-bit range, without a call into the maths library (the baseline
// instruction set has no rounding instruction).
inline int64_t floorToInt(double u) {
    const auto c = static_cast<int64_t>(u);
    return static_cast<double>(c) > u ? c - 1 : c;
}

template <int D>
class GridPlan {
public:
    // Parts per cell width along the first axis: a run is (2 kParts + 1) / kParts widths.
    static constexpr int64_t kParts = 8;
    static constexpr double kMaxPartsPerAxis = 16777216.0;  // 2^24
    // Runs a query looks in: one per neighbouring row.
    static constexpr int kRuns = D == 3 ? 9 : (D == 2 ? 3 : 1);
    // The margin of the cells over the cut-off (see above).
    static constexpr double kMargin = 0x1p-20;

    enum class Outcome { Grid, NoPoints, NotExact };

    // Plans the grid over the M points of `first` for `cutoff`: NotExact where the grid would not
    // be exact (a cut-off from kHugeCutoff up, or a box with an infinite extent), NoPoints where
    // no point of the first set has finite coordinates (no pair can pass).
    Outcome plan(const pairfilter::Points& first, int32_t M, double cutoff) {
        if (!(cutoff < kHugeCutoff)) return Outcome::NotExact;
        // 1. The bounding box of the points with finite coordinates; the others never pass.
        finite = 0;
        for (int d = 0; d < D; ++d) {
            low_[d] = kInf;
            high_[d] = -kInf;
        }
        for (int32_t i = 0; i < M; ++i) {
            if (!finiteOf(first, i)) continue;
            ++finite;
            for (int d = 0; d < D; ++d) {
                const double v = first.c[d][i];
                low_[d] = v < low_[d] ? v : low_[d];
                high_[d] = v > high_[d] ? v : high_[d];
            }
        }
        if (finite == 0) return Outcome::NoPoints;
        double extent[pairfilter::kMaxDims];
        for (int d = 0; d < D; ++d) {
            extent[d] = high_[d] - low_[d];
            if (!std::isfinite(extent[d])) return Outcome::NotExact;
        }
        // 2. The cell width: a little wider than the cut-off, doubled until every axis has at most
        // 2^24 parts and the keys stay below 2^62 (wider cells stay exact, they only test more).
        double width = std::fmax(cutoff * (1.0 + kMargin), 0x1p-1000);
        for (;;) {
            double keys = 1.0;
            bool fits = true;
            for (int d = 0; d < D; ++d) {
                const double parts = d == 0 ? static_cast<double>(kParts) : 1.0;
                inverse_[d] = parts / width;
                parts_[d] = std::floor(extent[d] * inverse_[d]) + 1.0;
                fits = fits && parts_[d] <= kMaxPartsPerAxis;
                keys *= parts_[d] + 2.0 * (d == 0 ? static_cast<double>(kParts) + 1.0 : 1.0) + 1.0;
            }
            if (fits && keys <= 0x1p62) break;
            width *= 2.0;
        }
        // 3. Positions per axis: the parts, reach spare ones before and reach + 1 after.
        for (int d = 0; d < D; ++d) span_[d] = static_cast<int64_t>(parts_[d]) + 2 * reachOf(d) + 1;
        // 4. Every key is raised by as much as a run can reach below it, so that no run's bounds
        // wrap around; the neighbouring rows lie whole rows and layers of keys apart.
        const int64_t row = span_[0];
        const int64_t layer = D >= 2 ? span_[0] * span_[1] : 0;
        bias_ = static_cast<uint64_t>((D >= 3 ? layer : 0) + (D >= 2 ? row : 0) + kParts);
        int r = 0;
        for (int b = (D >= 3 ? -1 : 0); b <= (D >= 3 ? 1 : 0); ++b) {
            for (int a = (D >= 2 ? -1 : 0); a <= (D >= 2 ? 1 : 0); ++a) {
                offsets_[r++] = static_cast<uint64_t>(b * layer + a * row);
            }
        }
        return Outcome::Grid;
    }

    // The keys of run r of a query with key `key`: from first(key, r) to last(key, r).
    uint64_t first(uint64_t key, int r) const { return key + offsets_[r] - kParts; }
    uint64_t last(uint64_t key, int r) const { return key + offsets_[r] + kParts; }

    // The key of point i of X: its row (with a spare row before the first on every axis) and its
    // position along the first axis (with kParts + 1 spare positions before the first), raised
    // by the bias. False for a point with no part within reach of the box: it has no candidates.
    bool keyOf(const pairfilter::Points& X, int32_t i, uint64_t& key) const {
        uint64_t k = 0;
        for (int d = D - 1; d >= 0; --d) {
            const double reach = static_cast<double>(reachOf(d));
            const double u = (X.c[d][i] - low_[d]) * inverse_[d];
            // Also false for NaN and infinite coordinates.
            if (!(u >= -reach && u < parts_[d] + reach)) return false;
            k = k * static_cast<uint64_t>(span_[d]) + static_cast<uint64_t>(floorToInt(u) + reachOf(d));
        }
        key = k + bias_;
        return true;
    }

    // Bits of the largest key.
    int keyBits() const {
        uint64_t largest = 1;
        for (int d = D - 1; d >= 0; --d) largest = largest * static_cast<uint64_t>(span_[d]);
        return 64 - __builtin_clzll(largest + bias_);
    }

    static bool finiteOf(const pairfilter::Points& X, int32_t i) {
        for (int d = 0; d < D; ++d) {
            if (!std::isfinite(X.c[d][i])) return false;
        }
        return true;
    }

    // Points of the first set with finite coordinates, once planned.
    int32_t finite = 0;

private:
    // Spare positions before the first part of axis d: as far as a run reaches.
    static constexpr int64_t reachOf(int d) { return d == 0 ? kParts + 1 : 1; }

    double low_[pairfilter::kMaxDims] = {0.0, 0.0, 0.0};
    double high_[pairfilter::kMaxDims] = {0.0, 0.0, 0.0};
    double inverse_[pairfilter::kMaxDims] = {0.0, 0.0, 0.0};
    double parts_[pairfilter::kMaxDims] = {1.0, 1.0, 1.0};
    int64_t span_[pairfilter::kMaxDims] = {1, 1, 1};
    uint64_t offsets_[kRuns] = {};
    uint64_t bias_ = 0;
};

}  // namespace geometry

#endif
