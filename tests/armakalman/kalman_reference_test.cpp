// The test references' own arithmetic: double-double sums, products and quotients keep what
// double drops, the exact AR autocovariances gain from it, and the sine for test series.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "double_double.h"
#include "kalman_reference.h"

namespace {

using kalmanref::DoubleDouble;

TEST(DoubleDouble, KeepsWhatDoubleRoundsAway) {
    struct Case {
        const char* what;
        DoubleDouble value;
        double hi, lo;  // exact
    };
    const Case cases[] = {
        {"1 + 2^-80", DoubleDouble(1.0) + DoubleDouble(0x1p-80), 1.0, 0x1p-80},
        {"(1e16 + 1) - 1e16", (DoubleDouble(1e16) + DoubleDouble(1.0)) - DoubleDouble(1e16), 1.0, 0.0},
        {"(1 + 2^-52)^2", DoubleDouble(1.0 + 0x1p-52) * DoubleDouble(1.0 + 0x1p-52), 1.0 + 0x1p-51, 0x1p-104},
        {"(1 + 2^-30)(1 - 2^-30)", DoubleDouble(1.0 + 0x1p-30) * DoubleDouble(1.0 - 0x1p-30), 1.0, -0x1p-60},
        {"(2^-40 + 2^-95) + 1", DoubleDouble(0x1p-40) + DoubleDouble(0x1p-95) + DoubleDouble(1.0), 1.0 + 0x1p-40,
         0x1p-95},
        {"(1 + 2^-60) / (1 + 2^-60)", (DoubleDouble(1.0) + DoubleDouble(0x1p-60)) / (DoubleDouble(1.0) + 0x1p-60), 1.0,
         0.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.value.hi(), c.hi) << c.what;
        EXPECT_EQ(c.value.lo(), c.lo) << c.what;
    }
    // 1/3 to about 106 bits: double's 1/3 is (1 - 2^-54) / 3, and the rest is what that misses.
    const DoubleDouble third = DoubleDouble(1.0) / DoubleDouble(3.0);
    EXPECT_EQ(third.hi(), 1.0 / 3.0);
    EXPECT_NEAR(third.lo(), 0x1p-54 / 3.0, 0x1p-106);
    EXPECT_LE(std::fabs(static_cast<double>(DoubleDouble(3.0) * third - DoubleDouble(1.0))), 0x1p-104);
    EXPECT_TRUE(DoubleDouble(1.0) + DoubleDouble(0x1p-80) > DoubleDouble(1.0));
    EXPECT_TRUE(DoubleDouble(1.0) - DoubleDouble(0x1p-80) < DoubleDouble(1.0));
    EXPECT_EQ(static_cast<double>(DoubleDouble(1.0) + DoubleDouble(0x1p-80)), 1.0);
}

// AR(1) with phi = 1 - 2^-40: gamma(0) = 1 / (1 - phi^2) = 1 / (2^-39 - 2^-80). In double,
// phi^2 rounds to 1 - 2^-39 and gamma(0) comes out 2^39, 2^-41 too small; the reference keeps it.
TEST(ExactAutocovariance, KeepsTheDigitsOfAlmostUnitRoots) {
    const double phi = 1.0 - 0x1p-40;
    const std::vector<double> gamma = kalmanref::exactArAutocovariance({phi}, 1.0, 2);
    const double exact0 = static_cast<double>(DoubleDouble(1.0) / (DoubleDouble(0x1p-39) - DoubleDouble(0x1p-80)));
    EXPECT_EQ(exact0, 0x1p39 * (1.0 + 0x1p-41));
    EXPECT_EQ(gamma[0], exact0);
    EXPECT_NE(1.0 / (1.0 - phi * phi), exact0);
    const double exact1 = static_cast<double>(DoubleDouble(phi) / (DoubleDouble(0x1p-39) - DoubleDouble(0x1p-80)));
    EXPECT_NEAR(gamma[1], exact1, 0x1p-52 * exact1);
}

TEST(Sine, KnownValuesAndIdentities) {
    const double pi = 3.14159265358979323846;
    struct Case {
        double x, sine;
    };
    const Case cases[] = {{0.0, 0.0},           {pi / 6, 0.5},         {pi / 2, 1.0},
                          {-pi / 2, -1.0},      {1.0, 0.8414709848078965}, {100.0, -0.5063656411097588},
                          {83.3, 0.9988580516952367}};
    for (const Case& c : cases) EXPECT_NEAR(kalmanref::sine(c.x), c.sine, 4e-15) << c.x;
    for (double x = -50.0; x < 90.0; x += 0.37) {
        const double s = kalmanref::sine(x), c = kalmanref::sine(x + 0.5 * pi);
        EXPECT_NEAR(s * s + c * c, 1.0, 1e-13) << x;
        EXPECT_NEAR(kalmanref::sine(-x), -s, 1e-15) << x;
    }
}

}  // namespace
