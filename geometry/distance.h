// The distance between two points as every geometry plug-in computes it, and the cut-off test.
//
// The plain formula sqrt(dy*dy + dx*dx (+ dz*dz)) loses the result when a square overflows
// (points 1e200 apart give infinity) or underflows (points 1e-170 apart give 0). Where it does
// neither, its bits are kept; elsewhere the differences are scaled by a power of two before
// squaring and the root scaled back, which is exact and gives what the plain formula would give
// with an unbounded exponent range. The plain sum is trusted when it is finite and at least
// kSafeLow: a square that underflowed is then below half a unit in the last place of the
// largest square and cannot change any rounding.
#ifndef MEXPLUGINS_GEOMETRY_DISTANCE_H
#define MEXPLUGINS_GEOMETRY_DISTANCE_H

#include <cmath>
#include <cstdint>
#include <limits>

namespace geometry {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Plain sums at least this large are exact; cut-offs at least kHugeCutoff may pass a sum that
// overflowed.
constexpr double kSafeLow = 0x1p-900;
constexpr double kHugeCutoff = 0x1p511;

// The distance from the differences, scaled so that the largest is in [1, 2): no square can
// overflow, and one that underflows is too small to matter.
template <int D>
double scaledDistance(double dx, double dy, double dz) {
    if (std::isnan(dx) || std::isnan(dy) || std::isnan(dz)) return std::numeric_limits<double>::quiet_NaN();
    double m = std::fmax(std::fabs(dx), std::fabs(dy));
    if (D == 3) m = std::fmax(m, std::fabs(dz));
    if (std::isinf(m)) return kInf;
    if (m == 0.0) return 0.0;
    const int e = std::ilogb(m);
    const double x = std::scalbn(dx, -e);
    const double y = std::scalbn(dy, -e);
    double s = y * y + x * x;
    if (D == 3) {
        const double z = std::scalbn(dz, -e);
        s = s + z * z;
    }
    return std::scalbn(std::sqrt(s), e);
}

// The distance of two points from their differences, summed y, x, z as the plug-ins always have.
template <int D>
inline double distance(double dx, double dy, double dz) {
    if (D == 1) return std::fabs(dx);
    double s = dy * dy + dx * dx;
    if (D == 3) s = s + dz * dz;
    if (s >= kSafeLow && s < kInf) return std::sqrt(s);
    return scaledDistance<D>(dx, dy, dz);
}

// The largest squared distance s with sqrt(s) <= cutoff. sqrt is correctly rounded and monotone,
// so "s <= threshold" passes exactly the plain sums whose root passes. NaN when nothing passes.
inline double squaredThreshold(double cutoff) {
    if (std::isnan(cutoff) || cutoff < 0.0) return std::numeric_limits<double>::quiet_NaN();
    double t = cutoff * cutoff;
    while (t > 0.0 && std::sqrt(t) > cutoff) t = std::nextafter(t, 0.0);
    while (t < kInf && std::sqrt(std::nextafter(t, kInf)) <= cutoff) t = std::nextafter(t, kInf);
    return t;
}

// The cut-off test of one dimension count, evaluated pair by pair: the only authority on which
// pairs pass and what value they store. Faster searches may skip pairs only where they can prove
// the test fails, and mark candidates with `filter`, a threshold on the plain key that every
// passing pair meets.
template <int D>
struct CutoffTest {
    double cutoff;
    double squared;  // squaredThreshold(cutoff); 1-D: unused
    double filter;   // 1-D: |d| <= filter; else plain sum <= filter

    explicit CutoffTest(double c) : cutoff(c), squared(D == 1 ? c : squaredThreshold(c)), filter(c) {
        if (D == 1) return;
        if (std::isnan(squared)) {
            filter = squared;
        } else if (cutoff >= kHugeCutoff) {
            filter = kInf;  // a sum that overflowed may still pass
        } else {
            filter = std::fmax(squared, kSafeLow);  // a sum that underflowed may still pass
        }
    }

    // Whether the pair with these differences passes; if so, its value (1-D: the signed
    // difference; else the distance). A value of exactly 0 is the caller's to replace.
    inline bool passes(double dx, double dy, double dz, double& value) const {
        if (D == 1) {
            value = dx;
            return dx <= cutoff && dx >= -cutoff;
        }
        double s = dy * dy + dx * dx;
        if (D == 3) s = s + dz * dz;
        if (s >= kSafeLow && s < kInf) {
            if (!(s <= squared)) return false;
            value = std::sqrt(s);
            return true;
        }
        value = scaledDistance<D>(dx, dy, dz);
        return value <= cutoff;
    }
};

}  // namespace geometry

#endif
