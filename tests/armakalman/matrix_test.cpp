// The row-major matrix helpers: results, strides, and refused dimensions that write nothing.
#include "matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using namespace armakalman;

// No expected result contains this value, so an element that still holds it was not written.
const double kSentinel = -777.0;

TEST(MatrixHelpers, MultiplyIsRowMajorAndSumsFromZero) {
    const std::vector<double> A{1, 2, 3, 4, 5, 6};     // 2-by-3
    const std::vector<double> B{7, 8, 9, 10, 11, 12};  // 3-by-2
    std::vector<double> Z(4, kSentinel);
    // The first element is 1*7 + 2*9 + 3*11 = 58; reading both arrays column by column would give
    // 76 there.
    ASSERT_TRUE(matrixMultiply(A.data(), 2, 3, B.data(), 3, 2, Z.data(), 2, 2));
    EXPECT_EQ(Z, (std::vector<double>{58, 64, 139, 154}));

    // m-by-1 times 1-by-m: the outer product.
    const std::vector<double> u{1, 2, 3};
    const std::vector<double> v{4, 5, 6};
    std::vector<double> outer(9, kSentinel);
    ASSERT_TRUE(matrixMultiply(u.data(), 3, 1, v.data(), 1, 3, outer.data(), 3, 3));
    EXPECT_EQ(outer, (std::vector<double>{4, 5, 6, 8, 10, 12, 12, 15, 18}));

    // No inner dimension: zeros over the whole result it is given.
    std::vector<double> zeros(6, kSentinel);
    // Null operands are accepted here because there is no element to read, yet the sentinels must
    // still be replaced by zeros.
    ASSERT_TRUE(matrixMultiply(nullptr, 2, 0, nullptr, 0, 3, zeros.data(), 2, 3));
    EXPECT_EQ(zeros, std::vector<double>(6, 0.0));

    // Each sum starts from +0.0: -0 * 1 alone gives +0, and NaN or 0 * inf propagate.
    const std::vector<double> negZero{-0.0};
    const std::vector<double> one{1.0};
    std::vector<double> z(1, kSentinel);
    ASSERT_TRUE(matrixMultiply(negZero.data(), 1, 1, one.data(), 1, 1, z.data(), 1, 1));
    // -0.0 compares equal to 0.0, so only the sign bit shows that the sum began at +0.0.
    EXPECT_FALSE(std::signbit(z[0]));
    const std::vector<double> row{0.0, 1.0};
    const std::vector<double> col{std::numeric_limits<double>::infinity(), 2.0};
    // 0 * inf is NaN and stays NaN after adding 1 * 2; skipping zero factors as a shortcut would
    // give 2.
    ASSERT_TRUE(matrixMultiply(row.data(), 1, 2, col.data(), 2, 1, z.data(), 1, 1));
    EXPECT_TRUE(std::isnan(z[0]));
}

TEST(MatrixHelpers, MultiplyLoopsOverTheResultDimensionsGiven) {
    const std::vector<double> A{1, 2, 3, 4};  // 2-by-2
    const std::vector<double> B{1, 0, 0, 1};
    std::vector<double> Z(4, kSentinel);
    // B is the identity, so the one result row asked for is the first row of A; the storage after
    // it must keep its sentinels.
    ASSERT_TRUE(matrixMultiply(A.data(), 2, 2, B.data(), 2, 2, Z.data(), 1, 2));
    EXPECT_EQ(Z, (std::vector<double>{1, 2, kSentinel, kSentinel}));
}

TEST(MatrixHelpers, AddSubtractScaleTranspose) {
    const std::vector<double> A{1, 2, 3, 4, 5, 6};  // 2-by-3
    const std::vector<double> B{6, 5, 4, 3, 2, 1};
    std::vector<double> Z(6, kSentinel);
    ASSERT_TRUE(matrixAdd(A.data(), 2, 3, B.data(), 2, 3, Z.data(), 2, 3));
    EXPECT_EQ(Z, std::vector<double>(6, 7.0));
    ASSERT_TRUE(matrixSubtract(A.data(), 2, 3, B.data(), 2, 3, Z.data(), 2, 3));
    EXPECT_EQ(Z, (std::vector<double>{-5, -3, -1, 1, 3, 5}));

    // Z is strided by its own column count; rowsZ is not consulted.
    std::vector<double> wide(8, kSentinel);
    // With four columns per row the second row starts at index 4, which leaves indexes 3 and 7
    // untouched.
    ASSERT_TRUE(matrixAdd(A.data(), 2, 3, B.data(), 2, 3, wide.data(), 0, 4));
    EXPECT_EQ(wide, (std::vector<double>{7, 7, 7, kSentinel, 7, 7, 7, kSentinel}));

    matrixMultiplyConst(A.data(), 2, 3, Z.data(), 0.5);
    EXPECT_EQ(Z, (std::vector<double>{0.5, 1, 1.5, 2, 2.5, 3}));

    // Element (i, j) goes to index 2*j + i, so the 4 at (1, 0) lands at index 1 and the 2 at (0,
    // 1) at index 2.
    matrixTranspose(A.data(), 2, 3, Z.data());
    EXPECT_EQ(Z, (std::vector<double>{1, 4, 2, 5, 3, 6}));
}

TEST(MatrixHelpers, MismatchedDimensionsAreRefusedAndWriteNothing) {
    // Nine elements hold even a 3-by-3 operand, so a wrongly accepted case shows up as a failed
    // expectation, not as an access out of bounds.
    const std::vector<double> A(9, 1.0);
    const std::vector<double> B(9, 2.0);
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; each one fixes
        // its own dimensions.
        bool (*run)(const double*, const double*, double*);
    };
    const Case cases[] = {
        {"3x2 times 3x2",
         [](const double* a, const double* b, double* z) { return matrixMultiply(a, 3, 2, b, 3, 2, z, 3, 2); }},
        {"2x3 plus 2x2",
         [](const double* a, const double* b, double* z) { return matrixAdd(a, 2, 3, b, 2, 2, z, 2, 3); }},
        {"2x3 plus 3x3",
         [](const double* a, const double* b, double* z) { return matrixAdd(a, 2, 3, b, 3, 3, z, 2, 3); }},
        {"2x3 minus 2x2",
         [](const double* a, const double* b, double* z) { return matrixSubtract(a, 2, 3, b, 2, 2, z, 2, 3); }},
        {"2x3 minus 3x3",
         [](const double* a, const double* b, double* z) { return matrixSubtract(a, 2, 3, b, 3, 3, z, 2, 3); }},
    };
    for (const Case& c : cases) {
        // A fresh result for each case keeps a write by one from being blamed on the next.
        std::vector<double> Z(9, kSentinel);
        EXPECT_FALSE(c.run(A.data(), B.data(), Z.data())) << c.name;
        EXPECT_EQ(Z, std::vector<double>(9, kSentinel)) << c.name;
    }
    EXPECT_STREQ(kDimensionMismatch, "matrix dimension mismatch!");
}

}  // namespace
