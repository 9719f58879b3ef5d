// The O(m^2) products with the transition and gain structure against the dense helper products,
// bit for bit, on random operands seeded with signed zeros, infinities and NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "structured_products.h"

namespace {

using namespace armakalman;

// Same bits, except that any NaN equals any NaN: a compiler may swap the operands of + and *,
// which decides whose NaN sign and payload propagate (an -O3 build does).
bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::isnan(a[i]) && std::isnan(b[i])) continue;
        if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0) return false;
    }
    return true;
}

class Operands {
public:
    explicit Operands(unsigned seed) : engine_(seed) {}
    // Mostly ordinary values; zeros of both signs often; now and then inf, -inf or NaN.
    double value(bool special) {
        const int pick = std::uniform_int_distribution<int>(0, 19)(engine_);
        if (pick == 0) return 0.0;
        if (pick == 1) return -0.0;
        if (special && pick == 2) return std::numeric_limits<double>::infinity();
        if (special && pick == 3) return -std::numeric_limits<double>::infinity();
        if (special && pick == 4) return std::numeric_limits<double>::quiet_NaN();
        return std::normal_distribution<double>(0.0, 2.0)(engine_);
    }
    std::vector<double> values(std::size_t n, bool special) {
        std::vector<double> v(n);
        for (double& x : v) x = value(special);
        return v;
    }
    bool coin() { return std::uniform_int_distribution<int>(0, 2)(engine_) == 0; }

private:
    std::mt19937_64 engine_;
};

// The transition of dimension m with the given last row.
std::vector<double> transition(int m, const std::vector<double>& last) {
    std::vector<double> T(m * m, 0.0);
    for (int i = 0; i + 1 < m; ++i) T[i * m + i + 1] = 1.0;
    for (int j = 0; j < m; ++j) T[(m - 1) * m + j] = last[j];
    return T;
}

template <int32_t M>
void compareAll(int m, Operands& rng, int trials) {
    for (int trial = 0; trial < trials; ++trial) {
        const bool special = rng.coin();
        std::vector<double> last = rng.values(m, false);
        if (rng.coin()) last[0] = 0.0;  // AR order below m: zeros in the last row
        const std::vector<double> T = transition(m, last);
        std::vector<double> Tt(m * m);
        matrixTranspose(T.data(), m, m, Tt.data());
        const std::vector<double> X = rng.values(m * m, special);
        const std::vector<double> s = rng.values(m, special);
        const std::vector<double> k = rng.values(m, special);
        std::vector<double> h(m, 0.0);
        h[0] = 1.0;

        std::vector<double> dense(m * m), fast(m * m), scratch(m * m);
        ASSERT_TRUE(matrixMultiply(T.data(), m, m, X.data(), m, m, dense.data(), m, m));
        ASSERT_TRUE(transitionTimes<M>(T.data(), m, X.data(), m, fast.data()));
        EXPECT_TRUE(sameBits(dense, fast)) << "T X, m=" << m << " trial " << trial;

        std::vector<double> denseV(m), fastV(m);
        ASSERT_TRUE(matrixMultiply(T.data(), m, m, s.data(), m, 1, denseV.data(), m, 1));
        ASSERT_TRUE(transitionTimes<M>(T.data(), m, s.data(), 1, fastV.data()));
        EXPECT_TRUE(sameBits(denseV, fastV)) << "T s, m=" << m << " trial " << trial;

        ASSERT_TRUE(matrixMultiply(X.data(), m, m, Tt.data(), m, m, dense.data(), m, m));
        ASSERT_TRUE(timesTransitionTransposed<M>(X.data(), Tt.data(), m, fast.data()));
        EXPECT_TRUE(sameBits(dense, fast)) << "X Tt, m=" << m << " trial " << trial;

        std::vector<double> kh(m * m);
        ASSERT_TRUE(matrixMultiply(k.data(), m, 1, h.data(), 1, m, kh.data(), m, m));
        ASSERT_TRUE(matrixMultiply(kh.data(), m, m, X.data(), m, m, dense.data(), m, m));
        ASSERT_TRUE(gainTimes<M>(k.data(), h.data(), X.data(), m, scratch.data(), fast.data()));
        EXPECT_TRUE(sameBits(dense, fast)) << "(k h) Pp, m=" << m << " trial " << trial;
    }
}

TEST(StructuredProducts, EqualTheDenseProductsBitForBit) {
    Operands rng(2026);
    compareAll<1>(1, rng, 400);
    compareAll<2>(2, rng, 400);
    compareAll<3>(3, rng, 400);
    compareAll<7>(7, rng, 200);
    for (int m = 1; m <= 9; ++m) compareAll<0>(m, rng, 200);
}

TEST(StructuredProducts, FiniteTest) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> finite{0.0, -0.0, 1e308, -5e-324};
    EXPECT_TRUE(allFinite(finite.data(), finite.size()));
    for (double bad : {inf, -inf, std::numeric_limits<double>::quiet_NaN()}) {
        std::vector<double> v = finite;
        v[2] = bad;
        EXPECT_FALSE(allFinite(v.data(), v.size()));
    }
}

}  // namespace
