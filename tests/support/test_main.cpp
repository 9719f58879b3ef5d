// The main of every unit test program. A program that ran no test fails: a filter, a rename or
// a deletion that leaves nothing to run must not pass unnoticed. A program in which a test
// skipped itself, and none failed, ends with the skip code, so that ctest reports it as skipped
// and not as passed.
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int failed = RUN_ALL_TESTS();
    if (::testing::GTEST_FLAG(list_tests)) return failed;
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    if (failed != 0) return failed;
    if (unit.test_to_run_count() == 0) {
        std::fprintf(stderr, "No test ran: the program holds none, or none matched the filter.\n");
        return 1;
    }
    if (unit.skipped_test_count() > 0) {
        std::fprintf(stderr, "%d of %d tests skipped themselves.\n", unit.skipped_test_count(),
                     unit.test_to_run_count());
        return MEXPLUGINS_TEST_SKIP_CODE;
    }
    return 0;
}
