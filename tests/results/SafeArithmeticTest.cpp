// Arithmetic on sampled values: limits instead of overflow, no trap.
#include <gtest/gtest.h>
#include <stdint.h>

#include <cmath>
#include <limits>

#include "results/SafeArithmetic.h"

namespace {

// Converting a double outside the target's range to an integer is undefined in C++, so the cases
// sit at the limits and just past them. Inside the range the fraction is dropped toward zero:
// 12.99 gives 12 and -66.17 gives -66. NaN gives 0.
TEST(SafeArithmeticTest, ResultsAreLimitedToTheTargetRange) {
    EXPECT_EQ(clampToInt32(5000000000LL), INT32_MAX);
    EXPECT_EQ(clampToInt32(-5000000000LL), INT32_MIN);
    EXPECT_EQ(clampToInt32(-7), -7);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case32 {
        double value;
        int expected;
    } cases32[] = {{12.99, 12}, {-0.9, 0}, {-66.17, -66}, {2147483647.5, INT32_MAX}, {3e9, INT32_MAX},
                   {-2147483648.9, INT32_MIN}, {-3e9, INT32_MIN}, {inf, INT32_MAX}, {-inf, INT32_MIN}, {nan, 0}};
    for (const Case32& c : cases32) EXPECT_EQ(truncateToInt32(c.value), c.expected) << c.value;
    // INT64_MAX has no exact double; the nearest is 2^63, listed here, so a check using > against
    // the converted limit would let it through.
    struct Case64 {
        double value;
        long long expected;
    } cases64[] = {{5e9, 5000000000LL}, {-2.5, -2}, {1e19, INT64_MAX}, {-1e19, INT64_MIN},
                   {9223372036854775808.0, INT64_MAX}, {nan, 0}};
    for (const Case64& c : cases64) EXPECT_EQ(truncateToInt64(c.value), c.expected) << c.value;
    // Negative values are expected as their signed 64-bit result reinterpreted: -2.7 becomes -2,
    // then 2^64 - 2, and -1e30 stops at INT64_MIN, which reads as 2^63.
    struct CaseU64 {
        double value;
        unsigned long long expected;
    } casesU64[] = {{1.8e19, 18000000000000000000ULL}, {2e19, UINT64_MAX}, {inf, UINT64_MAX},
                    {-2.7, 18446744073709551614ULL}, {-1e30, 9223372036854775808ULL}, {nan, 0}};
    for (const CaseU64& c : casesU64) EXPECT_EQ(truncateToUInt64(c.value), c.expected) << c.value;
}

TEST(SafeArithmeticTest, DivisionNeverTraps) {
    // The true quotient, 2^31, is one more than an int holds.
    EXPECT_EQ(divideInt32(INT32_MIN, -1), INT32_MAX);
    EXPECT_EQ(divideInt32(7, 0), 0);
    EXPECT_EQ(divideInt32(-7, 2), -3);
    EXPECT_EQ(divideInt64(INT64_MIN, -1), INT64_MAX);
    EXPECT_EQ(divideInt64(7, 0), 0);
    EXPECT_EQ(divideInt64(-7, 2), -3);
    EXPECT_EQ(parseDecimal("  -42abc"), -42);
    EXPECT_EQ(parseDecimal("99999999999999999999"), INT32_MAX);
    EXPECT_EQ(parseDecimal("abc"), 0);
    EXPECT_EQ(parseDecimal(nullptr), 0);
}

}  // namespace
