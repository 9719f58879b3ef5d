// A test program for the check of how the suite reports its tests (report_check.sh): one test
// that passes and one that skips itself, selected by the check with filters.
#include <gtest/gtest.h>

TEST(ReportProbe, Passes) {
    EXPECT_EQ(1 + 1, 2);
}

TEST(ReportProbe, SkipsItself) {
    GTEST_SKIP() << "as a test does that cannot run here";
}
