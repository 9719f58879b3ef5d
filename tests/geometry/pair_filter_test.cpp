// The vector forms of the cut-off filter against the scalar form, bit for bit, on seeded random
// sets whose thresholds sit exactly on, and one unit in the last place around, actual pair keys.
#include "pair_filter.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

namespace {

using namespace pairfilter;

// One vector form of the filter. The dimension is a template argument, so each instantiation needs
// a pointer of its own.
struct Variant {
    const char* name;
    bool available;
    Filter<1> f1;
    Filter<2> f2;
    Filter<3> f3;
};

// Without PAIR_FILTER_X86 the list is empty, and the comparing test then passes without comparing
// anything.
std::vector<Variant> variants() {
    std::vector<Variant> list;
#ifdef PAIR_FILTER_X86
    list.push_back({"sse2", true, filterSse2<1>, filterSse2<2>, filterSse2<3>});
    // Listed even where the processor lacks AVX2; the caller must check the flag first, since
    // running it there would be an illegal instruction.
    list.push_back({"avx2", __builtin_cpu_supports("avx2") != 0, filterAvx2<1>, filterAvx2<2>, filterAvx2<3>});
#endif
    return list;
}

template <int D>
void compareOn(const Variant& variant, Filter<D> fast, std::mt19937& random) {
    const double special[] = {
        0.0, -0.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e-300, 1e300};
    std::uniform_real_distribution<double> coordinate(-2, 2);
    for (int trial = 0; trial < 200; ++trial) {
        int32_t M = static_cast<int32_t>(random() % 200);
        std::vector<double> columns(static_cast<size_t>(M) * D);
        for (double& v : columns) {
            v = random() % 16 == 0 ? special[random() % 6] : coordinate(random);
            // Rounds to multiples of a half, so 0.74 becomes 0.5 and many rows share a key.
            if (trial % 2) v = std::round(v * 2) / 2;  // ties
        }
        Points X1{};
        for (int d = 0; d < D; ++d) X1.c[d] = columns.data() + static_cast<size_t>(d) * M;
        double p[kMaxDims] = {coordinate(random), coordinate(random), coordinate(random)};
        if (trial % 2) p[0] = std::round(p[0] * 2) / 2;
        // The key of a row in the set puts the threshold exactly on a pair; an empty set has no
        // row to draw, and random() % 0 would be undefined.
        double key = M > 0 ? scalarKey<D>(X1, static_cast<int32_t>(random() % M), p) : 1.0;
        double at = D == 1 ? std::fabs(key) : key;
        // -1 admits no row, as absolute and squared differences are never negative; infinity
        // admits every key but NaN.
        for (double threshold :
             {at, std::nextafter(at, 0.0), std::nextafter(at, 1e308), -1.0, std::numeric_limits<double>::infinity()}) {
            // Both masks start as all ones with one spare word, so a bit left uncleared or a write
            // past the mask shows up as a difference.
            std::vector<uint64_t> expected(static_cast<size_t>(maskWords(M)) + 1, ~0ull);
            std::vector<uint64_t> actual(expected);
            filterScalar<D>(X1, p, M, threshold, expected.data());
            fast(X1, p, M, threshold, actual.data());
            ASSERT_EQ(actual, expected) << variant.name << ", D " << D << ", M " << M << ", threshold " << threshold;
        }
    }
}

TEST(PairFilter, VectorFormsMarkExactlyTheRowsTheScalarFormMarks) {
    std::mt19937 random(99);
    for (const Variant& variant : variants()) {
        if (!variant.available) continue;
        compareOn<1>(variant, variant.f1, random);
        compareOn<2>(variant, variant.f2, random);
        compareOn<3>(variant, variant.f3, random);
    }
}

TEST(PairFilter, ScalarFormFollowsTheTestOfEachDimension) {
    const double x[] = {0.0, 1.0, 2.0, std::numeric_limits<double>::quiet_NaN()};
    const double y[] = {0.0, 0.0, 0.0, 0.0};
    Points X1{{x, y, nullptr}};
    double p[kMaxDims] = {1.0, 0.0, 0.0};
    uint64_t bits = 0;
    // Rows 0 to 2 differ by 1, 0 and 1 and pass; NaN compares false, leaving bit 3 clear.
    filterScalar<1>(X1, p, 4, 1.0, &bits);  // |1 - x| <= 1
    EXPECT_EQ(bits, 0b0111u);
    // The squares are 1, 0 and 1, so only row 1 stays; the bits of the call before must be
    // overwritten.
    filterScalar<2>(X1, p, 4, 0.5, &bits);  // squared distance <= 0.5
    EXPECT_EQ(bits, 0b0010u);
}

}  // namespace
